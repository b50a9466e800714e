#pragma once

// The model's judgement of a practice answer that did not match exactly: the single call
// (`judgeAnswer`) and its run for a session (`JudgeRunner`), which resolves access, checks the
// credits, times the call out after 15,000 ms and keeps superseded answers out.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/app/cancellation.h"
#include "core/correction/flow_requests.h"
#include "core/data/sqlite_connection.h"
#include "core/llm/access/balance_tracker.h"
#include "core/llm/access/credits_store.h"
#include "core/llm/access/llm_access.h"
#include "core/llm/call/llm_types.h"
#include "core/llm/call/structured_call.h"
#include "core/llm/diag/diag_record.h"
#include "core/llm/ops/check_ask.h"
#include "core/llm/text/correction_error.h"
#include "core/practice/exercises.h"
#include "core/practice/mistakes.h"

namespace quorvo::practice {

inline constexpr std::chrono::milliseconds kJudgeTimeout{15000};

// What an exercise and an answer give the judge.
struct JudgeContext {
  std::string taskPrompt;
  std::optional<std::string> sourceMeaning;
  std::string sentenceContext;
  std::string referenceAnswer;
  std::string learnerSentenceContext;
  std::string expectedAnswerUnit;
  std::string userAnswer;
};
JudgeContext judgeContextOf(const Exercise& exercise, const std::string& answer);

enum class JudgeVerdict { Equivalent, Wrong, Indeterminate };
std::string_view judgeVerdictName(JudgeVerdict verdict);

using JudgeError = llm::text::CorrectionError;  // {original, fixed, category, explanation}

struct JudgeAdvice {
  std::string original;
  std::string fixed;
  std::string explanation;
  bool operator==(const JudgeAdvice&) const = default;
};

struct JudgeDeviation {
  std::string category;
  std::string original;
  std::string fixed;
  bool isNewPattern = false;
  bool operator==(const JudgeDeviation&) const = default;
};

struct JudgeRequest {
  llm::ModelHandle model;
  llm::LlmProfile profile;
  ExerciseType exerciseType = ExerciseType::Translate;
  std::string pattern;
  JudgeContext context;
  std::string correctAnswer;
  CancellationTokenPtr abortSignal;
  std::optional<int> maxRetries;
  std::optional<llm::DiagnosticContext> diagnosticContext;
};

struct JudgeAnswer {
  enum class Status { Ok, LlmError, ValidationError, TechnicalRefusal };
  Status status = Status::Ok;
  JudgeVerdict verdict = JudgeVerdict::Indeterminate;
  std::vector<JudgeError> errors;
  std::optional<std::vector<JudgeAdvice>> advice;  // only when non-empty
  std::optional<JudgeDeviation> deviation;
  llm::LlmUsage usage;
  std::optional<llm::LlmCallError> callError;
  std::optional<llm::LlmValidationError> validationError;
  // technical_refusal: {code, fieldPath?, operationId, requestId, retryOrdinal}.
  nlohmann::json diagnostic;
};

// One structured call, or a settled "indeterminate" without a call when the context is too thin
// to judge. Throws OperationAborted when the signal fires.
JudgeAnswer judgeAnswer(const JudgeRequest& request,
                        const llm::LlmCallEnvironment& environment = {});

// The candidate of a judged translate or fill-gap answer that shows a new pattern of the learner's
// own; `langCode` is the profile's language, for the pattern key.
std::optional<MistakeCandidate> mistakeCandidateFromJudge(const Exercise& exercise,
                                                          const JudgeContext& context,
                                                          const JudgeAnswer& answer,
                                                          std::optional<std::string> langCode);

// Why an answer stays unverified.
enum class UnverifiedReason {
  Credentials,
  CreditsUnavailable,
  CreditsEmpty,
  Network,
  Service,
  InvalidResponse,
  Indeterminate
};
std::string_view unverifiedReasonName(UnverifiedReason reason);

// Timeout: no answer within the time-out; Schema: the answer never matched its shape; Unknown: an
// unexpected failure.
enum class JudgeFailureCode { Timeout, Schema, Unknown };
std::string_view judgeFailureCodeName(JudgeFailureCode code);

struct JudgeResult {
  std::optional<JudgeVerdict> verdict;
  std::vector<JudgeError> errors;
  std::optional<std::vector<JudgeAdvice>> advice;
  std::optional<UnverifiedReason> unverifiedReason;
  std::optional<JudgeFailureCode> failureCode;
  std::optional<MistakeCandidate> mistakeCandidate;
};

// The journal's failure code of an answer the judge did not decide: the judge's own
// failure when it had one, else what kept the answer unverified.
std::string journalFailureCode(const JudgeResult& judged);

// Whose practice it is: a request stays current while these stay the same.
struct PracticeOwner {
  std::optional<std::int64_t> profileId;
  std::optional<std::string> accountId;
  std::string explanationLang;
  bool operator==(const PracticeOwner&) const = default;
};

// What the session gives the judge and the teaching runs.
struct PracticeModelServices {
  // The learner's current model profile; nothing when there is none.
  std::function<std::optional<llm::LlmProfile>()> currentProfile;
  std::function<PracticeOwner()> owner;
  std::function<std::string()> modelId;  // the configured model
  std::function<llm::LlmAccess(const std::string& modelId)> resolveAccess;
  std::function<llm::BalanceResult()> refreshBalance;  // forced
  // The practice screen's credit notice (nothing, "zero" or "unavailable").
  std::function<std::optional<std::string>()> getCreditNotice;
  std::function<void(std::optional<std::string>)> setCreditNotice;
  // Records a judge call's usage; may throw (logged).
  std::function<void(const std::string& modelId, const llm::LlmUsage& usage,
                     std::int64_t profileId)>
      recordUsage;
  llm::LlmCallEnvironment llm;
  std::shared_ptr<correction::FlowTimer> timer;
  std::chrono::milliseconds timeout = kJudgeTimeout;
};

// Runs the judge for the session: one request at a time, a newer one (or `cancel`) superseding
// the earlier. `run` blocks its caller (a worker) and answers nothing when superseded.
class JudgeRunner {
 public:
  explicit JudgeRunner(PracticeModelServices services);

  std::optional<JudgeResult> run(const Exercise& exercise, const std::string& answer,
                                 const llm::DiagnosticContext& diagnosticContext);
  // Aborts the running request (the check clears its feedback first).
  void cancel();
  // The request of that operation (running, or the next to start) is let finish: the model has
  // been paid to answer it, and its verdict is still wanted after its session ended. Neither a
  // newer request nor `cancel` aborts it; its time-out and a change of owner still end it.
  void release(const std::string& operationId);

 private:
  struct Request;
  std::shared_ptr<Request> start(const std::string& operationId);
  bool isNewest(const Request& request) const;
  bool isCurrent(const Request& request) const;
  void finish(const std::shared_ptr<Request>& request);

  PracticeModelServices services_;
  mutable std::mutex mutex_;
  std::uint64_t generation_ = 0;
  std::shared_ptr<Request> current_;
  // Released before its request started (the end came between the ask and the call); kept for
  // the next start only.
  std::optional<std::string> releasedNext_;
};

}  // namespace quorvo::practice
