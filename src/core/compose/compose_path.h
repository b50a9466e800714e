#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/correction/correction_flow.h"
#include "core/data/vocabulary.h"
#include "core/llm/call/structured_call.h"
#include "core/llm/ops/check_ask.h"

namespace quorvo::compose {

// One braced placeholder as the model resolved it.
struct ComposeGap {
  std::string lemma;        // the dictionary form
  std::string surface;      // the form used in the sentence
  std::string translation;  // its meaning in the explanation language
};

// The answer of composeGaps, braces removed.
struct ComposeResult {
  std::string sentence;
  std::vector<ComposeGap> gaps;
};

struct ComposeGapsRequest {
  std::string text;
  llm::ModelHandle model;
  llm::LlmProfile profile;
  CancellationTokenPtr abortSignal;
  std::optional<llm::DiagnosticContext> diagnosticContext;
};

// Resolves the braced words of `text` into the profile's language and finishes the
// sentence. Rejected by the input gate, a call or validation error, or the cleaned
// answer. Throws OperationAborted when the signal fires.
llm::LlmOperationResult<ComposeResult> composeGaps(const ComposeGapsRequest& request,
                                                   const llm::LlmCallEnvironment& environment = {});

// What a resolved word is saved as.
struct ComposedVocabulary {
  std::string queryText;
  std::string translation;
  std::string surface;
  std::string sentence;
  std::vector<data::VocabularyVariant> variants;
};

ComposedVocabulary composedGapToVocabulary(const ComposeGap& gap,
                                           const std::string& correctedSentence);

// "composed:" + language code + ":" + the query text lower-cased.
std::string composedDedupeKey(const std::string& langCode, const std::string& queryText);

struct ComposeDependencies {
  // The correction flow's own: controller, capture, tray, notifications, stores.
  correction::CorrectionFlowDependencies flow;
  std::function<llm::LlmOperationResult<ComposeResult>(const ComposeGapsRequest&)> composeGaps;
  // Answers the saved word's id; may throw.
  std::function<std::int64_t(const std::string& queryText, const std::string& queryLang,
                             const data::VocabularyGapInput& input, std::int64_t profileId,
                             const std::string& targetLang, const data::BoundaryToken& writeToken)>
      saveVocabularyGap;
};

// The correct hotkey's path for a braced selection: the model finishes the sentence,
// the finished sentence is checked and stored as a correction, each resolved word is
// saved for practice, and the sentence replaces the selection. Runs inside the
// correction flow's request and reports its own failures.
class ComposePath {
 public:
  explicit ComposePath(ComposeDependencies deps);

  void composeSelection(const correction::ComposeHandOver& handOver);

 private:
  struct Run;
  void run(Run& run);
  void setTrayStatus(const correction::FlowLogger& logger, const std::string& status) const;
  void notifyUser(const correction::FlowLogger& logger, const std::string& body) const;
  void report(const correction::FlowLogger& logger, const std::string& notice,
              const std::string& trayStatus) const;
  void emitDiagnostic(const llm::DiagnosticContext& context, nlohmann::ordered_json fields) const;

  ComposeDependencies deps_;
};

}  // namespace quorvo::compose
