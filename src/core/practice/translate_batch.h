#pragma once

// Translation of a batch of words for bulk vocabulary entry.

#include <string>
#include <vector>

#include "core/app/cancellation.h"
#include "core/llm/call/llm_types.h"
#include "core/llm/call/structured_call.h"
#include "core/llm/ops/check_ask.h"

namespace quorvo::practice {

struct BatchTranslation {
  std::string item;
  std::string translation;  // empty when the model left the item out
  bool operator==(const BatchTranslation&) const = default;
};

struct TranslateBatchRequest {
  std::vector<std::string> items;
  llm::ModelHandle model;
  llm::LlmProfile profile;
  CancellationTokenPtr abortSignal;
};

// One call; every requested item, in order, gets the translation of its normalised form (trimmed,
// white space collapsed, lower-cased). Throws OperationAborted when the signal fires.
llm::LlmOperationResult<std::vector<BatchTranslation>> translateVocabularyBatch(
    const TranslateBatchRequest& request, const llm::LlmCallEnvironment& environment = {});

}  // namespace quorvo::practice
