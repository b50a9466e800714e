#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/correction/flow_requests.h"
#include "core/llm/call/llm_types.h"
#include "core/llm/text/shapes/correction_shapes.h"

namespace quorvo::correction {

// What the hotkey flows (correct, compose, look-up) share once the model has answered.

// The "correction-result" payload the popup card renders.
// `notice`: a line the card shows above the result (why it was not pasted).
nlohmann::json correctionResultPayload(const llm::text::CheckResult& result,
                                       std::int64_t correctionId, const std::string& original,
                                       const std::optional<std::string>& notice = std::nullopt);

// The message of a captured error, "unknown error" for anything that is no exception.
std::string exceptionText(const std::exception_ptr& error);

// "size_exceeded" or "structured_output_failed", as the flow logs name them.
std::string validationKindName(const llm::LlmValidationError& error);

// "de" of "de-AT".
std::string baseLanguageTag(const std::string& code);

// Clears the applying flag however the paste and popup step ends.
class ApplyingScope {
 public:
  explicit ApplyingScope(FlowRequests& requests) : requests_(requests) {}
  ~ApplyingScope() { requests_.setApplying(false); }
  ApplyingScope(const ApplyingScope&) = delete;
  ApplyingScope& operator=(const ApplyingScope&) = delete;

 private:
  FlowRequests& requests_;
};

}  // namespace quorvo::correction
