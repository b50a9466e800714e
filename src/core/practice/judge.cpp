/*
 * Asks a language model whether a learner's practice answer is right and turns the outcome into a
 * JudgeResult. judgeContextOf builds the texts the model sees from an exercise and the answer,
 * judgeAnswer makes one structured call and sorts its outcome into a JudgeAnswer, and
 * mistakeCandidateFromJudge keeps a deviation only when the model's own error list and both texts
 * back it up. JudgeRunner::run wraps this for the app: through start it marks each request with a
 * generation and a cancellation token, so a newer request, cancel() or a timeout aborts the
 * earlier one, and a request that is no longer current answers nothing. journalFailureCode maps an
 * unverified result to the failure code stored for an attempt.
 */
#include "core/practice/judge.h"

#include <atomic>
#include <thread>

#include "core/data/pattern_key.h"
#include "core/llm/call/llm_log.h"
#include "core/llm/call/uuid.h"
#include "core/llm/text/js_text.h"
#include "core/llm/text/prompts/practice_prompts.h"
#include "core/llm/text/shapes/practice_shapes.h"
#include "core/llm/text/shared_text.h"

namespace quorvo::practice {

namespace {

namespace text = llm::text;

constexpr int kJudgeMaxTokens = 768;
constexpr const char* kGapMarker = "[___]";

std::string fillFirstGap(const std::string& prompt, const std::string& word) {
  const auto at = prompt.find(kGapMarker);
  if (at == std::string::npos) return prompt;
  return prompt.substr(0, at) + word +
         prompt.substr(at + std::char_traits<char>::length(kGapMarker));
}

// An empty pattern becomes nothing, so the prompt fields leave it out instead of sending an empty
// string.
std::optional<std::string> optionalNonEmpty(const std::string& value) {
  return value.empty() ? std::nullopt : std::optional<std::string>(value);
}

// The errorCategory key is written only when a category is given.
void writeRecord(const llm::DiagnosticContext& context, const char* phase, const char* status,
                 const char* errorCategory = nullptr) {
  nlohmann::ordered_json record = nlohmann::ordered_json::object();
  record["version"] = 1;
  record["operationId"] = context.operationId;
  record["path"] = context.path;
  record["kind"] = "phase";
  record["phase"] = phase;
  record["status"] = status;
  if (errorCategory) record["errorCategory"] = errorCategory;
  llm::logDiagRecord(record);
}

// A finished judgement that decides nothing. It is used without a call (blank inputs, empty usage)
// and after a call whose only errors are style ones, where the call's usage is kept.
JudgeAnswer settledIndeterminate(llm::LlmUsage usage) {
  JudgeAnswer answer;
  answer.status = JudgeAnswer::Status::Ok;
  answer.verdict = JudgeVerdict::Indeterminate;
  answer.usage = usage;
  return answer;
}

std::string newUuid() {
  return llm::randomUuidV4();
}

}  // namespace

// generation is compared with the runner's counter in isNewest; token is cancelled when the
// request is superseded, cancelled or timed out; owner is the owner at start, checked again in
// isCurrent.
struct JudgeRunner::Request {
  std::uint64_t generation = 0;
  CancellationTokenPtr token = CancellationToken::create();
  PracticeOwner owner;
  std::string operationId;
  // Set by the timer before it cancels, so run can tell a timeout from being superseded.
  std::atomic<bool> timedOut = false;
  // Set by finish, so a timer that fires later leaves the finished request alone.
  std::atomic<bool> finished = false;
  // Let finish on its own (under the runner's lock): no longer superseded.
  bool released = false;
};

// For FillGap the reference and learner contexts are the prompt with the correct answer or the
// learner's answer put into the gap: prompt "She [___] tea", correct "drinks", answer "drink" give
// "She drinks tea" and "She drink tea". For other types the correct answer and the answer stand
// alone.
JudgeContext judgeContextOf(const Exercise& exercise, const std::string& answer) {
  JudgeContext context;
  context.taskPrompt = exercise.prompt;
  if (exercise.translation) {
    context.sourceMeaning = exercise.translation;
  } else if (exercise.type == ExerciseType::Translate) {
    context.sourceMeaning = exercise.prompt;
  }
  const bool gap = exercise.type == ExerciseType::FillGap;
  context.sentenceContext =
      gap ? fillFirstGap(exercise.prompt, exercise.correctAnswer) : exercise.correctAnswer;
  context.referenceAnswer = context.sentenceContext;
  context.learnerSentenceContext = gap ? fillFirstGap(exercise.prompt, answer) : answer;
  context.expectedAnswerUnit = exercise.correctAnswer;
  context.userAnswer = answer;
  return context;
}

std::string_view judgeVerdictName(JudgeVerdict verdict) {
  switch (verdict) {
    case JudgeVerdict::Equivalent:
      return "equivalent";
    case JudgeVerdict::Wrong:
      return "wrong";
    case JudgeVerdict::Indeterminate:
      return "indeterminate";
  }
  // A value outside the listed enumerators falls back here; the same holds for the two functions
  // below.
  return "indeterminate";
}

std::string_view unverifiedReasonName(UnverifiedReason reason) {
  switch (reason) {
    case UnverifiedReason::Credentials:
      return "credentials";
    case UnverifiedReason::CreditsUnavailable:
      return "credits_unavailable";
    case UnverifiedReason::CreditsEmpty:
      return "credits_empty";
    case UnverifiedReason::Network:
      return "network";
    case UnverifiedReason::Service:
      return "service";
    case UnverifiedReason::InvalidResponse:
      return "invalid_response";
    case UnverifiedReason::Indeterminate:
      return "indeterminate";
  }
  return "service";
}

std::string_view judgeFailureCodeName(JudgeFailureCode code) {
  switch (code) {
    case JudgeFailureCode::Timeout:
      return "timeout";
    case JudgeFailureCode::Schema:
      return "schema";
    case JudgeFailureCode::Unknown:
      return "unknown";
  }
  return "unknown";
}

// An explicit failure code wins; otherwise the reason decides, and a missing reason counts as
// Service. A Timeout code gives "timeout", Credentials without a code gives "input", Network gives
// "transport".
std::string journalFailureCode(const JudgeResult& judged) {
  if (judged.failureCode) return std::string(judgeFailureCodeName(*judged.failureCode));
  switch (judged.unverifiedReason.value_or(UnverifiedReason::Service)) {
    case UnverifiedReason::InvalidResponse:
      return "schema";
    case UnverifiedReason::Network:
    case UnverifiedReason::Service:
      return "transport";
    case UnverifiedReason::CreditsEmpty:
    case UnverifiedReason::CreditsUnavailable:
    case UnverifiedReason::Credentials:
      return "input";
    case UnverifiedReason::Indeterminate:
      return "unknown";
  }
  return "unknown";
}

JudgeAnswer judgeAnswer(const JudgeRequest& request, const llm::LlmCallEnvironment& environment) {
  const auto& context = request.context;
  // Translate and FillGap answers can only be judged against the meaning they render, so they also
  // need a non-blank source meaning.
  const bool needsMeaning = request.exerciseType == ExerciseType::Translate ||
                            request.exerciseType == ExerciseType::FillGap;
  if (text::isBlank(context.taskPrompt) || text::isBlank(context.sentenceContext) ||
      text::isBlank(context.expectedAnswerUnit) ||
      (needsMeaning && (!context.sourceMeaning || text::isBlank(*context.sourceMeaning)))) {
    // Missing inputs settle as indeterminate without calling the model, with zero usage.
    return settledIndeterminate({});
  }

  text::JudgePromptFields fields;
  fields.exerciseType = std::string(exerciseTypeName(request.exerciseType));
  fields.targetLang = request.profile.langCode;
  fields.pattern = optionalNonEmpty(request.pattern);
  fields.taskPrompt = context.taskPrompt;
  fields.sourceMeaning = context.sourceMeaning;
  fields.sentenceContext = context.sentenceContext;
  fields.learnerSentenceContext = context.learnerSentenceContext;
  fields.expectedAnswerUnit = context.expectedAnswerUnit;
  fields.referenceAnswer = context.referenceAnswer;
  fields.userAnswer = context.userAnswer;

  // The shape depends on the learner's answer and supplies both the JSON schema and the validator
  // for the call.
  const auto shape = text::judgeShape(context.userAnswer);
  llm::LlmCallRequest call;
  call.model = request.model;
  call.mode = llm::LlmMode::Explain;
  call.systemPrompt =
      text::judgeSystemPrompt(request.profile.explanationLang, request.profile.langCode);
  call.userPrompt = text::judgeUserPrompt(fields);
  call.schema = shape.schema();
  call.validate = shape.validator();
  call.maxOutputTokens = kJudgeMaxTokens;
  call.maxRetries = request.maxRetries;
  call.abortSignal = request.abortSignal;
  call.diagnosticContext = request.diagnosticContext;
  const auto outcome = llm::runStructuredLlmCall(call, environment);

  JudgeAnswer answer;
  if (const auto* error = std::get_if<llm::LlmCallError>(&outcome)) {
    answer.status = JudgeAnswer::Status::LlmError;
    answer.callError = *error;
    return answer;
  }
  // Only StructuredOutputFailed counts as a technical refusal with a diagnostic; every other
  // validation error is passed on as ValidationError.
  if (const auto* error = std::get_if<llm::LlmValidationError>(&outcome)) {
    if (error->kind != llm::LlmValidationError::Kind::StructuredOutputFailed) {
      answer.status = JudgeAnswer::Status::ValidationError;
      answer.validationError = *error;
      return answer;
    }
    answer.status = JudgeAnswer::Status::TechnicalRefusal;
    answer.validationError = *error;
    std::string operationId = error->operationId;
    // The operation id comes from the error, else from the diagnostic context, else a fresh UUID;
    // an empty request id is likewise replaced by a fresh UUID.
    if (operationId.empty() && request.diagnosticContext) {
      operationId = request.diagnosticContext->operationId;
    }
    if (operationId.empty()) operationId = newUuid();
    answer.diagnostic = {{"code", "invalid_model_output"},
                         {"operationId", operationId},
                         {"requestId", error->requestId.empty() ? newUuid() : error->requestId},
                         {"retryOrdinal", 1}};
    if (error->fieldPath) answer.diagnostic["fieldPath"] = *error->fieldPath;
    return answer;
  }

  const auto& success = std::get<llm::LlmCallSuccess>(outcome);
  const auto& output = success.output;
  // at() throws when "verdict" or "errors" is missing, and that exception leaves judgeAnswer.
  const auto verdictName = output.at("verdict").get<std::string>();
  for (const auto& error : output.at("errors")) answer.errors.push_back(error.get<JudgeError>());
  // std::all_of is true on an empty range, so a "wrong" verdict with no errors also counts as
  // style-only and settles as indeterminate, as does one whose every error is style or changes
  // nothing.
  const bool onlyStyle =
      verdictName == "wrong" &&
      std::all_of(answer.errors.begin(), answer.errors.end(), [](const JudgeError& error) {
        return error.category == "style" || text::isNoOpChange(error.original, error.fixed);
      });
  // Written before the style-only return, so a validated output is logged on both paths.
  if (request.diagnosticContext) {
    writeRecord(*request.diagnosticContext, "validate", "succeeded");
  }
  if (onlyStyle) return settledIndeterminate(success.usage);

  answer.status = JudgeAnswer::Status::Ok;
  // Any verdict name other than "wrong" or "equivalent" becomes Indeterminate.
  answer.verdict = verdictName == "wrong"        ? JudgeVerdict::Wrong
                   : verdictName == "equivalent" ? JudgeVerdict::Equivalent
                                                 : JudgeVerdict::Indeterminate;
  // Advice is set only when the output has a non-empty list; otherwise it keeps its default.
  if (const auto it = output.find("advice"); it != output.end() && !it->empty()) {
    std::vector<JudgeAdvice> advice;
    for (const auto& item : *it) {
      advice.push_back({item.at("original").get<std::string>(), item.at("fixed").get<std::string>(),
                        item.at("explanation").get<std::string>()});
    }
    answer.advice = std::move(advice);
  }
  // A null or missing deviation leaves answer.deviation unset.
  if (const auto it = output.find("deviation"); it != output.end() && it->is_object()) {
    answer.deviation =
        JudgeDeviation{it->at("category").get<std::string>(), it->at("original").get<std::string>(),
                       it->at("fixed").get<std::string>(), it->at("isNewPattern").get<bool>()};
  }
  answer.usage = success.usage;
  return answer;
}

// Yields a candidate only for a non-blank Translate or FillGap answer judged Wrong with a
// new-pattern, non-style deviation. The same category, original and fixed must appear among the
// errors, the original must occur in the answer and the fix in the expected unit: answer "She
// drink tea", expected "drinks", deviation "drink"→"drinks" passes, while a fix that is not in
// "drinks" does not.
std::optional<MistakeCandidate> mistakeCandidateFromJudge(const Exercise& exercise,
                                                          const JudgeContext& context,
                                                          const JudgeAnswer& answer,
                                                          std::optional<std::string> langCode) {
  if (text::isBlank(context.userAnswer)) return std::nullopt;
  if (exercise.type != ExerciseType::Translate && exercise.type != ExerciseType::FillGap) {
    return std::nullopt;
  }
  if (answer.verdict != JudgeVerdict::Wrong || !answer.deviation) return std::nullopt;
  const auto& deviation = *answer.deviation;
  if (!deviation.isNewPattern || deviation.original.empty() || deviation.category == "style" ||
      text::isNoOpChange(deviation.original, deviation.fixed)) {
    return std::nullopt;
  }
  const auto matching =
      std::find_if(answer.errors.begin(), answer.errors.end(), [&](const JudgeError& error) {
        return error.category == deviation.category && error.original == deviation.original &&
               error.fixed == deviation.fixed;
      });
  if (matching == answer.errors.end() ||
      context.userAnswer.find(deviation.original) == std::string::npos ||
      context.expectedAnswerUnit.find(deviation.fixed) == std::string::npos) {
    return std::nullopt;
  }
  MistakeCandidate candidate;
  // The key is made from the category, the fixed text and the language code when one is given.
  candidate.key =
      data::patternKey(deviation.category, deviation.fixed,
                       langCode ? std::optional<std::string_view>(*langCode) : std::nullopt);
  candidate.category = deviation.category;
  candidate.original = deviation.original;
  candidate.fixed = deviation.fixed;
  candidate.explanation = matching->explanation;
  candidate.learnerContext = context.learnerSentenceContext;
  candidate.correctedContext = context.sentenceContext;
  return candidate;
}

JudgeRunner::JudgeRunner(PracticeModelServices services) : services_(std::move(services)) {}

// A request whose operation id was released before it started gets no generation, replaces no
// current request and cancels nothing. Any other request takes the next generation and becomes
// current, and the one it replaces is cancelled outside the lock.
std::shared_ptr<JudgeRunner::Request> JudgeRunner::start(const std::string& operationId) {
  auto request = std::make_shared<Request>();
  request->owner = services_.owner ? services_.owner() : PracticeOwner{};
  request->operationId = operationId;
  std::shared_ptr<Request> earlier;
  {
    std::lock_guard lock(mutex_);
    // Released before it started: it supersedes nothing and nothing supersedes it.
    request->released = releasedNext_ == operationId;
    releasedNext_.reset();
    if (!request->released) {
      request->generation = ++generation_;
      earlier = std::exchange(current_, request);
    }
  }
  if (earlier) earlier->token->cancel(kReasonNewRequest);
  if (services_.timer) {
    // The timer holds only a weak pointer, so a scheduled timeout does not keep a finished request
    // alive.
    std::weak_ptr<Request> weak = request;
    services_.timer->schedule(services_.timeout, [weak] {
      const auto alive = weak.lock();
      if (!alive || alive->finished) return;
      alive->timedOut = true;
      alive->token->cancel(kReasonTimeout);
    });
  }
  return request;
}

bool JudgeRunner::isNewest(const Request& request) const {
  std::lock_guard lock(mutex_);
  // A released request stays newest; any other request stops being newest once a later start or
  // cancel() raises the counter.
  return request.released || request.generation == generation_;
}

bool JudgeRunner::isCurrent(const Request& request) const {
  // When no owner service exists, only the generation matters.
  return isNewest(request) && (!services_.owner || services_.owner() == request.owner);
}

// finished is set before taking the lock so a timer firing now does nothing; current_ is cleared
// only if no later request replaced this one.
void JudgeRunner::finish(const std::shared_ptr<Request>& request) {
  request->finished = true;
  std::lock_guard lock(mutex_);
  if (current_ == request) current_.reset();
}

// Raising the counter makes the running request fail isNewest even if it is past every abort
// point; the token is cancelled outside the lock.
void JudgeRunner::cancel() {
  std::shared_ptr<Request> running;
  {
    std::lock_guard lock(mutex_);
    ++generation_;
    running = std::exchange(current_, nullptr);
  }
  if (running) running->token->cancel(kReasonCancelled);
}

// A running request with this id is marked released and dropped as current, so a later start will
// not cancel it. Otherwise the id is kept for the next start, which resets it whether or not it
// matches; only one id is kept at a time.
void JudgeRunner::release(const std::string& operationId) {
  std::lock_guard lock(mutex_);
  if (current_ && current_->operationId == operationId) {
    current_->released = true;
    current_.reset();
    return;
  }
  releasedNext_ = operationId;
}

std::optional<JudgeResult> JudgeRunner::run(const Exercise& exercise, const std::string& answer,
                                            const llm::DiagnosticContext& diagnosticContext) {
  const auto profile = services_.currentProfile ? services_.currentProfile() : std::nullopt;
  // Without a profile the answer is an empty result, not nothing: nothing is kept for a request
  // that was superseded or cancelled, or whose owner changed.
  if (!profile) return JudgeResult{};
  const auto request = start(diagnosticContext.operationId);
  const auto unverified = [](UnverifiedReason reason,
                             std::optional<JudgeFailureCode> code = std::nullopt) {
    JudgeResult result;
    result.unverifiedReason = reason;
    result.failureCode = code;
    return std::optional<JudgeResult>(result);
  };

  try {
    auto result = [&]() -> std::optional<JudgeResult> {
      const auto modelId = services_.modelId();
      const auto access = services_.resolveAccess(modelId);
      // resolveAccess may take time, so the request is checked again before going on.
      if (!isCurrent(*request)) return std::nullopt;
      if (access.kind != llm::LlmAccess::Kind::Ok || !access.model) {
        return unverified(UnverifiedReason::Credentials);
      }
      const bool proxy = llm::isProxyTransport(access.transport);
      if (proxy) {
        const auto balance = services_.refreshBalance();
        // After the balance refresh an owner change is reported as a credentials problem rather
        // than dropped.
        if (!isNewest(*request)) return std::nullopt;
        if (services_.owner && !(services_.owner() == request->owner)) {
          return unverified(UnverifiedReason::Credentials);
        }
        if (services_.setCreditNotice) {
          const auto previous =
              services_.getCreditNotice ? services_.getCreditNotice() : std::nullopt;
          services_.setCreditNotice(llm::creditNotice(previous, balance));
        }
        if (balance.kind == llm::BalanceResult::Kind::Unavailable) {
          return unverified(UnverifiedReason::CreditsUnavailable);
        }
        // Only an Available balance at or below zero stops the call; other balance kinds go on to
        // the model.
        if (balance.kind == llm::BalanceResult::Kind::Available && balance.balance <= 0) {
          return unverified(UnverifiedReason::CreditsEmpty);
        }
      }
      // The model id is read again and this one is charged for usage.
      const auto usedModelId = services_.modelId();
      if (!isCurrent(*request)) return std::nullopt;
      JudgeRequest judge;
      judge.model = *access.model;
      judge.profile = *profile;
      judge.exerciseType = exercise.type;
      judge.pattern = exercise.pattern;
      judge.context = judgeContextOf(exercise, answer);
      judge.correctAnswer = exercise.correctAnswer;
      judge.abortSignal = request->token;
      // No retries: a failed judgement is reported at once and the attempt keeps its failure code.
      judge.maxRetries = 0;
      judge.diagnosticContext = diagnosticContext;
      writeRecord(diagnosticContext, "prepare", "succeeded");

      const auto judged = judgeAnswer(judge, services_.llm);
      // ValidationError and TechnicalRefusal are both logged as schema failures.
      if (judged.status == JudgeAnswer::Status::Ok) {
        writeRecord(diagnosticContext, "model_call", "succeeded");
      } else if (judged.status == JudgeAnswer::Status::LlmError) {
        writeRecord(diagnosticContext, "model_call", "transport_failed", "transport");
      } else {
        writeRecord(diagnosticContext, "model_call", "schema_failed", "schema");
      }
      if (!isCurrent(*request)) return std::nullopt;

      if (judged.status == JudgeAnswer::Status::LlmError) {
        const auto& error = *judged.callError;
        // A 402 through the proxy means the credits ran out, not a service fault.
        if (proxy && error.statusCode == 402) return unverified(UnverifiedReason::CreditsEmpty);
        if (error.kind == llm::LlmErrorKind::Network) return unverified(UnverifiedReason::Network);
        return unverified(UnverifiedReason::Service);
      }
      // A technical refusal carries the Schema code; a plain validation error has only
      // InvalidResponse, which journalFailureCode also maps to "schema".
      if (judged.status == JudgeAnswer::Status::TechnicalRefusal) {
        return unverified(UnverifiedReason::InvalidResponse, JudgeFailureCode::Schema);
      }
      if (judged.status != JudgeAnswer::Status::Ok) {
        return unverified(UnverifiedReason::InvalidResponse);
      }

      if (services_.setCreditNotice) services_.setCreditNotice(std::nullopt);
      // Usage is recorded only when some token count is positive; the thread copies the services
      // and logs its own failures, since nothing waits for it.
      if (judged.usage.totalTokens > 0 || judged.usage.inputTokens > 0 ||
          judged.usage.outputTokens > 0) {
        // Neither the record nor the balance may hold up the learner's feedback.
        std::thread([services = services_, usedModelId, usage = judged.usage,
                     profileId = request->owner.profileId, proxy] {
          if (services.recordUsage && profileId) {
            try {
              services.recordUsage(usedModelId, usage, *profileId);
            } catch (const std::exception& error) {
              llm::scopedLog(logs::Level::Warn, "practice", "failed to save judge usage",
                             {{"error", error.what()}});
            }
          }
          if (proxy && services.refreshBalance) {
            try {
              services.refreshBalance();
            } catch (const std::exception& error) {
              llm::scopedLog(logs::Level::Debug, "practice", "failed to refresh credits",
                             {{"error", error.what()}});
            }
          }
        }).detach();
      }
      JudgeResult settled;
      settled.verdict = judged.verdict;
      settled.errors = judged.errors;
      settled.advice = judged.advice;
      // An indeterminate verdict is marked unverified, which journalFailureCode maps to "unknown".
      if (judged.verdict == JudgeVerdict::Indeterminate) {
        settled.unverifiedReason = UnverifiedReason::Indeterminate;
      }
      settled.mistakeCandidate =
          mistakeCandidateFromJudge(exercise, judge.context, judged, profile->langCode);
      return settled;
    }();
    // finish runs on every path so the timer stops and current_ is released.
    finish(request);
    return result;
  } catch (const OperationAborted&) {
    finish(request);
    // An abort from the timeout is reported as a Network timeout; an abort from a newer request or
    // cancel() answers nothing.
    if (request->timedOut) return unverified(UnverifiedReason::Network, JudgeFailureCode::Timeout);
    return std::nullopt;
  } catch (const std::exception& error) {
    finish(request);
    // A failure of a request that is no longer current is dropped without a log.
    if (!isCurrent(*request)) return std::nullopt;
    llm::scopedLog(logs::Level::Warn, "practice", "judgeAnswer failed",
                   {{"errorKind", "Error"}, {"error", error.what()}});
    return unverified(UnverifiedReason::Service, JudgeFailureCode::Unknown);
  }
}

}  // namespace quorvo::practice
