/*
 * Turns a graded answer into teaching notes. explainChanges sends the still-unexplained changes to
 * one structured model call and accepts the returned notes. TeachingRunner keeps the session's
 * notes and state under one mutex. request first reuses notes stored on the exercise, then calls
 * the model only for changes that neither judge errors nor notes cover. Each model run takes a new
 * generation and cancellation token, so a newer request, cancel or owner switch makes an older
 * run's outcome be dropped, and a time-out aborts it. Listeners run after the lock is released,
 * and each run writes start, phase and terminal diagnostic records.
 */
#include "core/practice/teaching.h"

#include <algorithm>
#include <atomic>

#include "core/llm/call/llm_log.h"
#include "core/llm/call/uuid.h"
#include "core/llm/diag/js_json.h"
#include "core/llm/text/js_text.h"
#include "core/llm/text/prompts/practice_prompts.h"
#include "core/llm/text/shapes/practice_shapes.h"
#include "core/practice/material_generation.h"

namespace quorvo::practice {

namespace {

namespace text = llm::text;

constexpr int kExplainMaxTokens = 1200;
// Diagnostic path shared by every record of an explanation run; each run pairs it with a fresh
// operation id.
constexpr const char* kExplanationPath = "correction_explanation";

// Common fields of each diagnostic record; ordered_json keeps insertion order, so these keys lead
// the logged object.
nlohmann::ordered_json baseRecord(const llm::DiagnosticContext& context, const char* kind,
                                  const char* phase) {
  nlohmann::ordered_json record = nlohmann::ordered_json::object();
  record["version"] = 1;
  record["operationId"] = context.operationId;
  record["path"] = context.path;
  record["kind"] = kind;
  record["phase"] = phase;
  return record;
}

// errorCategory is written only when given, so success records carry none.
void writePhase(const llm::DiagnosticContext& context, const char* phase, const char* status,
                const char* errorCategory = nullptr) {
  auto record = baseRecord(context, "phase", phase);
  record["status"] = status;
  if (errorCategory) record["errorCategory"] = errorCategory;
  llm::logDiagRecord(record);
}

const char* categoryOfKind(llm::LlmErrorKind kind) {
  switch (kind) {
    case llm::LlmErrorKind::AuthError:
      return "auth";
    case llm::LlmErrorKind::Network:
      return "network";
    case llm::LlmErrorKind::RateLimit:
      return "rate_limit";
    case llm::LlmErrorKind::ServerError:
      return "server";
    case llm::LlmErrorKind::Unknown:
      return "unknown";
  }
  // Reached only for a value outside the listed enumerators.
  return "unknown";
}

// Explanations are not compared, so during merges the first note kept for a pair wins.
bool sameChange(const TeachingNote& a, const TeachingNote& b) {
  return a.original == b.original && a.fixed == b.fixed;
}

}  // namespace

ExplainResult explainChanges(const ExplainRequest& request,
                             const llm::LlmCallEnvironment& environment) {
  nlohmann::ordered_json input = nlohmann::ordered_json::object();
  // With a list of requested changes the model sees only those pairs; without one it gets the
  // whole incorrect and correct texts.
  if (request.requestedChanges) {
    auto changes = nlohmann::ordered_json::array();
    for (const auto& change : *request.requestedChanges) {
      nlohmann::ordered_json item = nlohmann::ordered_json::object();
      item["original"] = change.original;
      item["fixed"] = change.fixed;
      changes.push_back(std::move(item));
    }
    input["requestedChanges"] = std::move(changes);
  } else {
    input["incorrect"] = request.incorrect;
    input["correct"] = request.correct;
  }
  const auto shape = text::explanationShape();
  llm::LlmCallRequest call;
  call.model = request.model;
  call.mode = llm::LlmMode::Explain;
  call.systemPrompt =
      text::explainSystemPrompt(request.profile.explanationLang, request.profile.langCode);
  // The input object travels as JSON text in the user prompt, while the shape's schema and
  // validator constrain the reply.
  call.userPrompt = llm::jsJsonText(input);
  call.schema = shape.schema();
  call.validate = shape.validator();
  call.maxOutputTokens = kExplainMaxTokens;
  call.abortSignal = request.abortSignal;
  call.diagnosticContext = request.diagnosticContext;
  const auto outcome = llm::runStructuredLlmCall(call, environment);

  ExplainResult result;
  // The call's error is kept so the caller can map its kind to a diagnostic category.
  if (const auto* error = std::get_if<llm::LlmCallError>(&outcome)) {
    result.kind = ExplainResult::Kind::CallError;
    result.error = *error;
    return result;
  }
  // A reply that failed the shape's validator; no notes and no usage are returned.
  if (std::holds_alternative<llm::LlmValidationError>(outcome)) {
    result.kind = ExplainResult::Kind::InvalidResponse;
    return result;
  }
  const auto& success = std::get<llm::LlmCallSuccess>(outcome);
  // Beyond the schema, the notes must pass acceptTeachingNotes against both texts and the
  // explanation language; at() throws when the key is absent.
  auto notes = acceptTeachingNotes(success.output.at("teachingFeedback"), request.incorrect,
                                   request.correct, request.profile.explanationLang);
  if (!notes) {
    if (request.diagnosticContext) {
      // Only this second check is logged as a validate phase; an empty optional rejects the notes
      // as a whole.
      writePhase(*request.diagnosticContext, "validate", "schema_failed", "schema");
    }
    result.kind = ExplainResult::Kind::InvalidResponse;
    return result;
  }
  if (request.diagnosticContext) writePhase(*request.diagnosticContext, "validate", "succeeded");
  result.kind = ExplainResult::Kind::Ok;
  result.notes = std::move(*notes);
  result.usage = success.usage;
  return result;
}

// A correct fix exercise yields the prompt so its errors can still be taught, and a blank fix
// answer falls back to the prompt; a blank answer to another type is compared as written.
std::optional<std::string> teachingComparedText(const Exercise& exercise, const std::string& answer,
                                                bool correct) {
  const bool fix = exercise.type == ExerciseType::Fix;
  if (correct && !fix) return std::nullopt;
  if (correct || (fix && text::isBlank(answer))) return exercise.prompt;
  return answer;
}

std::string_view teachingStateName(TeachingState state) {
  switch (state) {
    case TeachingState::Idle:
      return "idle";
    case TeachingState::Loading:
      return "loading";
    case TeachingState::Ready:
      return "ready";
    case TeachingState::Error:
      return "error";
  }
  return "idle";
}

std::vector<FeedbackChange> feedbackErrors(const std::vector<JudgeError>& judgeErrors,
                                           const std::vector<TeachingNote>& notes) {
  std::vector<FeedbackChange> changes;
  for (const auto& e : judgeErrors) {
    // Each judge error becomes one entry, in the judge's order, with its own category and
    // explanation.
    FeedbackChange change{e.original,    e.fixed,      e.category,
                          e.explanation, std::nullopt, std::nullopt};
    // The judge's error keeps the example of the note that explains the same change.
    for (const auto& note : notes) {
      if (note.original != e.original || note.fixed != e.fixed) continue;
      // A matching note without both example halves is skipped, so a later note for the same pair
      // can still supply them.
      if (!note.example || !note.exampleTranslation) continue;
      change.example = note.example;
      change.exampleTranslation = note.exampleTranslation;
      break;
    }
    changes.push_back(std::move(change));
  }
  // Notes for pairs the judge did not list follow in note order; duplicate unlisted notes each get
  // an entry.
  for (const auto& note : notes) {
    const bool listed = std::any_of(judgeErrors.begin(), judgeErrors.end(), [&](const auto& e) {
      return e.original == note.original && e.fixed == note.fixed;
    });
    if (listed) continue;
    FeedbackChange change{note.original,    note.fixed,   "",
                          note.explanation, std::nullopt, std::nullopt};
    if (note.example && note.exampleTranslation) {
      change.example = note.example;
      change.exampleTranslation = note.exampleTranslation;
    }
    changes.push_back(std::move(change));
  }
  return changes;
}

// The notes start out belonging to the owner at construction; without an owner callback they are
// never filtered by owner.
TeachingRunner::TeachingRunner(PracticeModelServices services) : services_(std::move(services)) {
  if (services_.owner) notesOwner_ = services_.owner();
}

void TeachingRunner::setOnChange(std::function<void()> listener) {
  std::lock_guard lock(mutex_);
  onChange_ = std::move(listener);
}

// The listener is copied under the lock and called after release, so a listener that reads state()
// or notes() does not deadlock on mutex_.
void TeachingRunner::setState(TeachingState state) {
  std::function<void()> listener;
  {
    std::lock_guard lock(mutex_);
    state_ = state;
    listener = onChange_;
  }
  if (listener) listener();
}

// On an owner change the previous owner's notes are dropped and the state returns to idle; a
// running request is not cancelled here, but its own owner check discards its result.
void TeachingRunner::resetIfOwnerChanged() {
  if (!services_.owner) return;
  const auto owner = services_.owner();
  std::function<void()> listener;
  {
    std::lock_guard lock(mutex_);
    if (owner == notesOwner_) return;
    notesOwner_ = owner;
    state_ = TeachingState::Idle;
    notes_.clear();
    listener = onChange_;
  }
  if (listener) listener();
}

// Each started model run and each cancel bumps generation_, so only the latest run's generation
// matches.
bool TeachingRunner::isNewest(std::uint64_t generation) const {
  std::lock_guard lock(mutex_);
  return generation == generation_;
}

TeachingState TeachingRunner::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

std::vector<TeachingNote> TeachingRunner::notes() const {
  const auto owner = services_.owner ? services_.owner() : PracticeOwner{};
  std::lock_guard lock(mutex_);
  // Notes of another owner are hidden, not cleared; resetIfOwnerChanged clears them on the next
  // request.
  if (services_.owner && !(owner == notesOwner_)) return {};
  return notes_;
}

std::vector<CoveringNote> TeachingRunner::coveringNotes(const TeachingSubject& subject) const {
  std::vector<CoveringNote> covering;
  // Judge errors come first, then notes; both count as explanations, and requestedChanges ignores
  // entries with a blank explanation.
  for (const auto& error : subject.judgeErrors) {
    covering.push_back({error.original, error.fixed, error.explanation});
  }
  for (const auto& note : notes())
    covering.push_back({note.original, note.fixed, note.explanation});
  return covering;
}

std::vector<RequestedChange> TeachingRunner::missing(const TeachingSubject& subject) const {
  const auto compared = teachingComparedText(subject.exercise, subject.answer, subject.correct);
  // No compared text, as for a correct answer to a non-fix exercise, means nothing to explain.
  if (!compared) return {};
  return requestedChanges(*compared, subject.exercise.correctAnswer, coveringNotes(subject));
}

void TeachingRunner::cancel() {
  CancellationTokenPtr running;
  std::function<void()> listener;
  {
    std::lock_guard lock(mutex_);
    // Bumping the generation makes a running request see itself as stale even before its token is
    // cancelled.
    ++generation_;
    running = std::exchange(currentToken_, nullptr);
    // Only a loading state is undone; ready or error states keep their notes.
    if (state_ == TeachingState::Loading) {
      state_ = TeachingState::Idle;
      notes_.clear();
    }
    listener = onChange_;
  }
  // Token and listener run outside the lock, so code they trigger may lock mutex_ without
  // deadlock.
  if (running) running->cancel(kReasonCancelled);
  if (listener) listener();
}

void TeachingRunner::reset() {
  // cancel already notifies, so reset calls the listener twice; the second call reports the
  // cleared idle state.
  cancel();
  std::function<void()> listener;
  {
    std::lock_guard lock(mutex_);
    state_ = TeachingState::Idle;
    notes_.clear();
    listener = onChange_;
  }
  if (listener) listener();
}

void TeachingRunner::request(const TeachingSubject& subject,
                             const std::function<bool()>& isStillCurrent) {
  resetIfOwnerChanged();
  // One run at a time: a request arriving while loading is ignored, not queued.
  if (!isStillCurrent() || state() == TeachingState::Loading) return;
  const auto compared = teachingComparedText(subject.exercise, subject.answer, subject.correct);
  const auto profile = services_.currentProfile ? services_.currentProfile() : std::nullopt;
  // Without a profile no call can be made; the state turns to error only when some change is still
  // unexplained.
  if (!profile) {
    if (!missing(subject).empty()) setState(TeachingState::Error);
    return;
  }
  if (state() != TeachingState::Ready) {
    const auto& exercise = subject.exercise;
    // Stored notes are reused only when written in the current explanation language and still
    // valid against the exercise's prompt and correct answer.
    if (exercise.teachingFeedback && exercise.teachingLanguage &&
        *exercise.teachingLanguage == profile->explanationLang) {
      auto stored = nlohmann::json::array();
      for (const auto& note : *exercise.teachingFeedback) stored.push_back(toJson(note));
      if (auto accepted = validateTeachingNotes(stored, exercise.prompt, exercise.correctAnswer,
                                                profile->explanationLang)) {
        {
          std::lock_guard lock(mutex_);
          // Notes already held win over stored ones for the same pair.
          for (auto& note : *accepted) {
            const bool known = std::any_of(notes_.begin(), notes_.end(),
                                           [&](const auto& n) { return sameChange(n, note); });
            if (!known) notes_.push_back(std::move(note));
          }
        }
        setState(TeachingState::Ready);
        // When the stored notes leave changes uncovered, the code goes on to ask the model for
        // only those.
        if (missing(subject).empty()) return;
      }
    }
  }
  const auto changes = missing(subject);
  // missing is already empty without compared text; the check also guards the dereference of
  // compared below.
  if (changes.empty() || !compared) return;

  const llm::DiagnosticContext context{llm::randomUuidV4(), kExplanationPath};
  auto token = CancellationToken::create();
  std::uint64_t generation = 0;
  CancellationTokenPtr earlier;
  {
    std::lock_guard lock(mutex_);
    // Claiming the generation and installing the token in one locked step lets a concurrent cancel
    // see either the old or the new token.
    generation = ++generation_;
    earlier = std::exchange(currentToken_, token);
  }
  {
    auto record = baseRecord(context, "start", "prepare");
    record["status"] = "started";
    llm::logDiagRecord(record);
  }
  // The previous run is cancelled outside the lock; its current() check also fails because its
  // generation is old.
  if (earlier) earlier->cancel(kReasonNewRequest);
  setState(TeachingState::Loading);
  const auto started = std::chrono::steady_clock::now();
  // Shared with the timer callback, which may outlive this call; once set, a late timer does
  // nothing.
  auto finished = std::make_shared<std::atomic<bool>>(false);
  if (services_.timer) {
    std::weak_ptr<CancellationToken> weak = token;
    // The callback holds only a weak token, so it neither keeps the token alive nor cancels one
    // already released.
    services_.timer->schedule(services_.timeout, [weak, finished] {
      if (*finished) return;
      if (auto alive = weak.lock()) alive->cancel(kReasonTimeout);
    });
  }
  const auto owner = services_.owner ? services_.owner() : PracticeOwner{};
  const auto current = [&] {
    return isNewest(generation) && isStillCurrent() &&
           (!services_.owner || services_.owner() == owner);
  };

  // Defaults describe an unexpected failure; each early return below overwrites them with its own
  // status and category.
  std::string status = "transport_failed";
  std::string category = "unknown";
  bool cancelled = false;
  auto outcome = TeachingState::Error;
  try {
    // An immediately called lambda lets each failed step return early and still reach the common
    // bookkeeping after the try.
    [&] {
      const auto access = services_.resolveAccess(services_.modelId());
      if (access.kind != llm::LlmAccess::Kind::Ok || !access.model) {
        status = "input_rejected";
        category = "auth";
        return;
      }
      if (llm::isProxyTransport(access.transport)) {
        const auto balance = services_.refreshBalance();
        // On proxy transports an unavailable balance, or one at or below zero, rejects the run;
        // other balance results let it proceed.
        if (balance.kind == llm::BalanceResult::Kind::Unavailable ||
            (balance.kind == llm::BalanceResult::Kind::Available && balance.balance <= 0)) {
          status = "input_rejected";
          category = "unknown";
          return;
        }
      }
      writePhase(context, "prepare", "succeeded");
      ExplainRequest explain;
      explain.model = *access.model;
      explain.profile = *profile;
      explain.requestedChanges = changes;
      explain.incorrect = *compared;
      explain.correct = subject.exercise.correctAnswer;
      explain.abortSignal = token;
      explain.diagnosticContext = context;
      const auto explained = explainChanges(explain, services_.llm);
      // A result arriving after the run was superseded is discarded without touching the notes.
      if (!current()) {
        cancelled = true;
        return;
      }
      if (explained.kind == ExplainResult::Kind::CallError) {
        // error is set whenever kind is CallError; an auth error counts as rejected input, every
        // other kind as a transport failure.
        category = categoryOfKind(explained.error->kind);
        status = explained.error->kind == llm::LlmErrorKind::AuthError ? "input_rejected"
                                                                       : "transport_failed";
        return;
      }
      if (explained.kind == ExplainResult::Kind::InvalidResponse) {
        status = "schema_failed";
        category = "schema";
        return;
      }
      {
        std::lock_guard lock(mutex_);
        for (const auto& note : explained.notes) {
          const bool known = std::any_of(notes_.begin(), notes_.end(),
                                         [&](const auto& n) { return sameChange(n, note); });
          if (!known) notes_.push_back(note);
        }
      }
      status = "succeeded";
      // Even a successful call ends in error when the notes still leave a change unexplained.
      outcome = missing(subject).empty() ? TeachingState::Ready : TeachingState::Error;
    }();
  } catch (const OperationAborted&) {
    cancelled = true;
    status = "cancelled";
    category = "cancelled";
  } catch (const std::exception& error) {
    status = "transport_failed";
    category = "unknown";
    llm::scopedLog(logs::Level::Warn, "practice", "explanation failed", {{"error", error.what()}});
  }
  *finished = true;

  // A superseded run leaves the state to whatever superseded it.
  const bool superseded = !current();
  if (!superseded) setState(outcome);
  {
    std::lock_guard lock(mutex_);
    // Only this run's own token is cleared; a newer request may already have installed its own.
    if (currentToken_ == token) currentToken_.reset();
  }
  auto record = baseRecord(context, "terminal", "complete");
  record["durationMs"] =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  // A superseded run is logged as cancelled even when its call succeeded, with category cancelled.
  if (superseded || cancelled) status = "cancelled";
  record["status"] = status;
  if (status != "succeeded")
    record["errorCategory"] = status == "cancelled" ? "cancelled" : category;
  llm::logDiagRecord(record);
}

}  // namespace quorvo::practice
