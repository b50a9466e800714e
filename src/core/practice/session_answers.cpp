// The answer side of the practice session: checking, grading, "Don't know", "I know this",
// word order and word cards.

#include <algorithm>
#include <chrono>

#include "core/llm/text/shared_text.h"
#include "core/logs/log.h"
#include "core/practice/due.h"
#include "core/practice/session.h"

namespace quorvo::practice {

namespace {

// The operation's context went stale on the way: its result is dropped.
struct StaleContext : std::exception {
  // Thrown by journal when the session context changed while the practice material was being read.
  // checkAnswer turns it into a cancelled diagnostic, and gradeCard swallows it without logging.
  const char* what() const noexcept override { return "practice context is no longer current"; }
};

// Logs on the "webview" channel. When fields are given they are appended as compact JSON after a
// space, so warn("x", {{"error", "e"}}) logs `x {"error":"e"}`; with the null default only the
// message is logged.
void warn(const std::string& message, const nlohmann::json& fields = nullptr) {
  logs::warn("webview", fields.is_null() ? message : message + " " + fields.dump());
}

// An empty string counts as blank, because all_of over no characters is true. Whitespace here
// means space plus the range tab through carriage return (tab, LF, VT, FF, CR). Bytes are read as
// unsigned char, so any non-ASCII byte makes the text non-blank.
bool isBlank(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

// Builds the closing diagnostic event for an attempt: its kind, the phase it ended in, an optional
// failure code and an optional duration.
AttemptEvent terminal(const std::string& kind, const std::string& phase,
                      std::optional<std::string> code, std::optional<double> durationMs) {
  AttemptEvent e;
  e.kind = kind;
  e.phase = phase;
  e.failureCode = std::move(code);
  e.durationMs = durationMs;
  return e;
}

}  // namespace

void PracticeSession::setUserAnswer(const std::string& answer) {
  update([&] {
    // Typing is refused outside the exercise phase, and also while a failed check that cannot be
    // retried is showing, so that answer stays frozen on screen.
    if (phaseState_.phase != Phase::Exercise || (checkFailure_ && !checkFailure_->canRetry)) return;
    userAnswer_ = answer;
    // Typing makes the session the learner's: a profile switch now asks first.
    if (!answer.empty()) movePhaseLocked(SessionEvent::Engaged);
  });
}

// Toggles one word tile of a word-order exercise and rebuilds the answer from the selected tiles,
// in the order they were picked.
void PracticeSession::toggleWord(const std::string& word, std::size_t index) {
  update([&] {
    if (phaseState_.phase != Phase::Exercise || (checkFailure_ && !checkFailure_->canRetry)) return;
    // A tap counts only if the index still holds the same word, so a click that arrives after the
    // word list changed does nothing.
    if (index >= availableWords_.size() || availableWords_[index] != word) return;
    movePhaseLocked(SessionEvent::Engaged);
    // Entries are keyed "index:word", so the same word at two positions can be selected
    // separately. For tiles ["I","am","I"], tapping index 2 and then index 0 gives ["2:I","0:I"]
    // and the answer "I I".
    const std::string entry = std::to_string(index) + ":" + word;
    auto it = std::find(selectedWords_.begin(), selectedWords_.end(), entry);
    if (it != selectedWords_.end()) {
      selectedWords_.erase(it);
    } else {
      selectedWords_.push_back(entry);
    }
    std::string answer;
    for (const auto& e : selectedWords_) {
      if (!answer.empty()) answer += ' ';
      // The index part holds no colon, so the first colon is always the separator, and a word that
      // itself contains a colon is kept whole.
      answer += e.substr(e.find(':') + 1);
    }
    userAnswer_ = answer;
  });
}

// Uses the same "index:word" key as toggleWord, so the answer is per position and not per word.
bool PracticeSession::isWordSelected(const std::string& word, std::size_t index) const {
  std::lock_guard lock(mutex_);
  const std::string entry = std::to_string(index) + ":" + word;
  return std::find(selectedWords_.begin(), selectedWords_.end(), entry) != selectedWords_.end();
}

// Snapshots the exercise and answer under the lock, then runs checkAnswer outside it, so the
// database and the judge run without holding the mutex.
void PracticeSession::handleSubmit(const std::optional<std::string>& answerShown) {
  // A grade left unsaved that can no longer be written is dropped first, and the session may move
  // on before this submit is looked at.
  dropUnwritableConfirmedGrade(true);
  std::optional<Exercise> ex;
  std::string key;
  std::string answer;
  double responseTime = 0;
  update([&] {
    if (phaseState_.phase != Phase::Exercise || phaseState_.wait != Wait::Nothing) return;
    const auto current = currentLocked();
    if (!current) return;
    // An answer passed in by the view replaces the stored typed answer before it is checked.
    if (answerShown) userAnswer_ = *answerShown;
    const bool wordOrder = current->type == ExerciseType::WordOrder;
    // Word-order answers may be submitted with no words selected; any other type needs some
    // non-whitespace text.
    if (!wordOrder && isBlank(userAnswer_)) return;
    ex = current;
    key = currentKeyLocked();
    answer = userAnswer_;
    // Response time is measured from exerciseStart_ to this submit, in the units of deps_.nowMs().
    responseTime = deps_.nowMs() - exerciseStart_;
  });
  if (ex) checkAnswer(*ex, key, answer, responseTime);
}

// Writes the attempt to the journal before the judge is asked, so the answer is kept even if the
// session ends while the verdict is pending.
void PracticeSession::journal(const SessionContext& ctx, const Exercise& ex, const std::string& key,
                              const std::string& attemptId, const std::string& sessionId,
                              const std::string& answer, double responseTimeMs) {
  auto db = deps_.database();
  const auto material = getPracticeMaterial(*db, ctx.profileId, ex.materialId, ctx.writeToken);
  // Staleness is checked after the read, so a profile or session change during the read drops the
  // write instead of journaling into the wrong context.
  if (!isCurrent(ctx)) throw StaleContext();
  if (!material) throw std::runtime_error("practice material unavailable");
  AttemptRecord record;
  record.attemptId = attemptId;
  record.sessionId = sessionId;
  record.exerciseKey = key;
  record.profileId = ctx.profileId;
  record.materialId = ex.materialId;
  record.progressId = ex.progressId;
  record.sourceType = material->sourceType;
  record.sourceId = material->sourceId;
  record.exercise = ex;
  record.pattern = material->pattern;
  record.sentences = material->sentences;
  record.userAnswer = answer;
  record.responseTimeMs = responseTimeMs;
  record.token = ctx.writeToken;
  journalPracticeAttempt(*db, record);
}

// Computes the grade and writes it. It returns nullopt when the context is stale, either before
// the write or when recording the outcome after it, and database exceptions propagate to the
// caller.
std::optional<GradeResult> PracticeSession::recordGrade(
    const Exercise& ex, const std::string& key, const std::string& answer, double responseTimeMs,
    bool isCorrect, const SessionContext& ctx, const std::optional<std::string>& attemptId,
    const std::string& eventId, const std::optional<CaptureIntent>& capture) {
  std::string sessionId;
  {
    std::lock_guard lock(mutex_);
    // A stale context writes nothing and returns nullopt. Callers treat this as a cancelled or
    // unwritten grade.
    if (!isCurrentLocked(ctx)) return std::nullopt;
    sessionId = sessionId_;
  }
  // Word cards are graded only by whether they were remembered; other types also weigh the
  // response time through answerQuality.
  const int grade = ex.type == ExerciseType::WordCard ? cardGrade(isCorrect)
                                                      : answerQuality(isCorrect, responseTimeMs);
  auto db = deps_.database();
  // A journaled attempt gets its grade committed onto the existing journal row, together with any
  // mistake-capture columns. Otherwise a standalone local review is inserted, keyed by eventId.
  if (attemptId) {
    std::optional<CaptureColumns> columns;
    if (capture) columns = CaptureColumns{capture->original, captureResultJson(*capture)};
    commitAttemptGrade(*db, *attemptId, isCorrect, grade, ctx.writeToken, columns);
  } else {
    LocalReview review;
    review.eventId = eventId;
    review.materialId = ex.materialId;
    review.profileId = ctx.profileId;
    review.progressId = ex.progressId;
    review.exerciseType = std::string(exerciseTypeName(ex.type));
    review.prompt = ex.prompt;
    review.answer = answer;
    review.correctAnswer = ex.correctAnswer;
    review.isCorrect = isCorrect;
    review.grade = grade;
    review.responseTimeMs = responseTimeMs;
    review.sessionId = sessionId;
    insertLocalReview(*db, review, ctx.writeToken);
  }
  std::optional<GradeResult> result;
  update([&] {
    // If the context went stale during the write, the row is in the database, but no grade event,
    // result or outcome is recorded in the session.
    if (!isCurrentLocked(ctx)) return;
    if (attemptId) {
      gradeEvents_.push_back(
          {GradeEvent::Kind::Journal, *attemptId, ex.progressId, grade, sessionId});
    } else {
      gradeEvents_.push_back({GradeEvent::Kind::Local, eventId, ex.progressId, grade, sessionId});
    }
    result = GradeResult{isCorrect, ex.correctAnswer, grade, ex.progressId};
    lastResult_ = result;
    recordOutcomeLocked(key, ex.type, isCorrect ? "correct" : "wrong");
  });
  return result;
}

// Checks one answer. An exact text match or a word card is graded directly. Any other answer is
// journaled, sent to the judge, and then graded from the verdict. Each path closes the attempt's
// diagnostic as succeeded, failed, rejected or cancelled.
void PracticeSession::checkAnswer(const Exercise& ex, const std::string& key,
                                  const std::string& answer, double responseTimeMs) {
  std::optional<TrackedAttempt> attempt;
  SessionContext ctx;
  std::string sessionId;
  bool alreadyJournaled = false;
  // Computed before taking the lock; the match decides whether the judge is needed at all.
  const bool exact = llm::text::answersMatch(answer, ex.correctAnswer);
  const bool card = ex.type == ExerciseType::WordCard;
  update([&] {
    if (phaseState_.phase != Phase::Exercise || phaseState_.wait != Wait::Nothing) return;
    attempt = tracker_.begin(key, responseTimeMs);
    // Without an attempt from the tracker the call ends here, before any phase change.
    if (!attempt) return;
    movePhaseLocked(SessionEvent::Engaged);
    // The grade write or the judge is the table's wait from the moment the answer is taken, so
    // no end slips in between.
    if (exact || card) {
      // A card that did not match has its attempt completed before the write. This is why
      // writeGrade returns early for cards after persisting.
      if (!exact) tracker_.complete(*attempt);
      clearFeedbackLocked();
      movePhaseLocked(SessionEvent::GradeWriteStarted);
    } else {
      movePhaseLocked(SessionEvent::NeedsJudge);
      clearFeedbackLocked();
    }
    // "Check again" after a failed check: the same exercise, asked anew.
    checkFailure_.reset();
    tracker_.startDiagnostic(*attempt);
    ctx = contextLocked();
    lastUserAnswer_ = answer;
    lastExercise_ = ex;
    journalError_ = false;
    sessionId = sessionId_;
    // A "Check again" reuses the attempt id, so an answer already journaled on the earlier try is
    // not journaled twice.
    alreadyJournaled = journaledIds_.count(attempt->attemptId) != 0;
  });
  if (!attempt) return;
  const double started = deps_.nowMs();
  const std::string attemptId = attempt->attemptId;
  const double rt = attempt->responseTimeMs;
  // Durations in diagnostics run from the moment the state was taken, not from exerciseStart_.
  auto elapsed = [&] { return deps_.nowMs() - started; };
  auto finish = [&](const std::string& kind, const std::string& phase,
                    std::optional<std::string> code) {
    std::lock_guard lock(mutex_);
    tracker_.finishDiagnostic(*attempt, terminal(kind, phase, std::move(code), elapsed()));
  };
  auto cancelled = [&] { finish("operation_cancelled", "complete", "cancelled"); };

  // The grade write of either path, written once: what the learner sees when it fails, and the
  // attempt's record. A failure keeps the grade decided for "Save again" with the exercise on
  // screen (a card's failure is told by its own face instead). Answers whether the grade is in
  // and the check goes on to its feedback; otherwise the attempt's record is closed.
  auto writeGrade = [&](const ConfirmedGrade& confirmed,
                        const std::optional<CaptureIntent>& capture, const char* failedAt) {
    // Catches any exception from recordGrade. Only non-card failures are kept for "Save again"; a
    // card failure falls through to the unwritten-result branch below.
    std::optional<GradeResult> result;
    bool failed = false;
    try {
      result =
          recordGrade(ex, key, answer, rt, confirmed.isCorrect, ctx,
                      confirmed.journaled ? std::optional<std::string>(attemptId) : std::nullopt,
                      attemptId, capture);
    } catch (const std::exception& e) {
      warn("practice grade write failed", {{"error", e.what()}});
      failed = !card;
    }
    bool kept = false;
    update([&] {
      // The grade is kept only if the context is still current and the tracker accepts marking the
      // attempt unverified. confirmed_ then holds everything retryConfirmedGradeWrite needs.
      kept = failed && isCurrentLocked(ctx) && tracker_.markUnverified(*attempt);
      if (kept) {
        journalError_ = true;
        confirmed_ = confirmed;
        movePhaseLocked(SessionEvent::GradeWriteFailed);
      } else {
        movePhaseForLocked(ctx, SessionEvent::GradeWriteEnded);
      }
    });
    if (failed) {
      if (kept) {
        finish("operation_failed", failedAt, "unknown");
      } else {
        cancelled();
      }
      return false;
    }
    // No result means recordGrade found the context stale, or a card write threw. The attempt
    // closes as cancelled when stale and as failed otherwise.
    if (!result) {
      emitPhase(*attempt, "persist", "transport_failed", elapsed(), "unknown");
      if (!isCurrent(ctx)) {
        cancelled();
      } else {
        finish("operation_failed", "complete", "unknown");
      }
      return false;
    }
    emitPhase(*attempt, "persist", "succeeded", elapsed());
    // A card's attempt was completed before its write.
    if (card) return true;
    bool completed = false;
    // For non-card paths the attempt is completed only after the grade is in. A tracker refusal at
    // this point cancels instead of going on to feedback.
    update([&] { completed = tracker_.complete(*attempt); });
    if (!completed) cancelled();
    return completed;
  };

  emitPhase(*attempt, "validate", "succeeded", elapsed());

  std::optional<JudgeResult> judged;
  if (exact || card) {
    // Exact answers are graded correct; a card reaching here without a match is graded wrong.
    // Fields not named keep their default initializers.
    const ConfirmedGrade decided{.key = key,
                                 .exercise = ex,
                                 .answer = answer,
                                 .responseTimeMs = rt,
                                 .isCorrect = exact,
                                 .attemptId = attemptId,
                                 .reportContext = ctx};
    if (!writeGrade(decided, std::nullopt, "complete")) return;
  } else {
    // Non-exact answers are journaled first, so the judge's verdict has a row to commit onto.
    if (!alreadyJournaled) {
      try {
        journal(ctx, ex, key, attemptId, sessionId, answer, rt);
      } catch (const StaleContext&) {
        return cancelled();
      } catch (const std::exception& e) {
        // Any other journal error on a stale context is also just cancelled. On a current one the
        // check fails visibly with the attempt left unverified.
        if (!isCurrent(ctx)) return cancelled();
        warn("practice journal write failed", {{"error", e.what()}});
        update([&] {
          tracker_.markUnverified(*attempt);
          journalError_ = true;
          movePhaseLocked(SessionEvent::CheckFailed);
        });
        return finish("operation_failed", "persist", "unknown");
      }
      update([&] {
        journaledIds_.insert(attemptId);
        AttemptEvent e;
        e.kind = "phase_completed";
        e.phase = "prepare";
        e.durationMs = elapsed();
        tracker_.emitDiagnostic(*attempt, e);
      });
    }
    // The learner may have ended the session while the answer was journaled: it is not asked
    // here then, but judged again behind the learner like any answer left pending.
    bool asked = false;
    update([&] {
      movePhaseForLocked(ctx, SessionEvent::JudgeAsked);
      // asked is true only if this session generation still waits on the judge after JudgeAsked.
      // Otherwise the journaled answer is left to recheckPendingAnswers.
      asked = ctx.generation == generation_ && phaseState_.wait == Wait::Judge;
      if (asked) {
        // judging_ marks the answer as held by this call, and judgeAttempt_ names the attempt the
        // wait belongs to.
        judging_[attemptId] = false;
        judgeAttempt_ = attemptId;
      }
    });
    if (!asked) {
      recheckPendingAnswers();
      return cancelled();
    }
    // The answer is this call's until its verdict is written or the call gives it up: a re-check
    // pass leaves it alone meanwhile (the model is asked once per answer), and one that left it
    // is run again when this call does not write it.
    struct AnswerHold {
      PracticeSession& self;
      const std::string& attemptId;
      bool held = true;
      void letGo(bool written) {
        if (!std::exchange(held, false)) return;
        if (self.letGoOfAnswer(attemptId) && !written) self.recheckPendingAnswers();
      }
      ~AnswerHold() {
        if (!held) return;
        try {
          self.letGoOfAnswer(attemptId);
        } catch (...) {
          // Only the map entry is at stake; the next start checks the answer again.
        }
      }
    } hold{*this, attemptId};
    try {
      // With no judge configured, judged stays empty. That is handled below like an ended session:
      // nothing is written and the re-check may take the answer.
      if (deps_.judge) {
        judged = deps_.judge->run(ex, answer, llm::DiagnosticContext{attemptId, kAnswerCheckPath});
      }
    } catch (const std::exception& e) {
      warn("judgeAnswer failed", {{"error", e.what()}});
      // A throwing judge is turned into an unverified Service failure with an Unknown code, so it
      // follows the retryable check-failure path.
      judged = JudgeResult{};
      judged->unverifiedReason = UnverifiedReason::Service;
      judged->failureCode = JudgeFailureCode::Unknown;
    }
    update([&] {
      movePhaseForLocked(ctx, SessionEvent::JudgeAnswered);
      if (judgeAttempt_ == attemptId) judgeAttempt_.clear();
    });
    // Ended or left while the model judged it: a verdict goes into the journal for its session;
    // without one, the re-check that left the answer to this call takes it now.
    if (!judged || !isCurrent(ctx)) {
      // A late verdict is written to the journal under the session it belongs to; with no verdict
      // at all, written is false.
      const bool written = judged && journalLateVerdict(ctx, attemptId, sessionId, rt, *judged);
      hold.letGo(written);
      return cancelled();
    }

    if (!judged->verdict || *judged->verdict == JudgeVerdict::Indeterminate) {
      // A missing reason counts as Service, which keeps the check retryable.
      const auto reason = judged->unverifiedReason.value_or(UnverifiedReason::Service);
      const std::string code = journalFailureCode(*judged);
      bool marked = false;
      update([&] { marked = tracker_.markUnverified(*attempt); });
      if (!marked) return cancelled();
      // What the learner is told: which credential is missing, or whether the device is offline.
      std::optional<std::string> credentialText;
      if (reason == UnverifiedReason::Credentials && deps_.resolveAccess) {
        const auto access = deps_.resolveAccess();
        // Only a non-Ok access result produces text for the learner. A Credentials failure whose
        // access resolves Ok shows none.
        if (access.kind != llm::LlmAccess::Kind::Ok) credentialText = accessErrorText(access);
      }
      const bool offline =
          reason == UnverifiedReason::Network || (deps_.offline && deps_.offline());
      // A check that failed for want of the network, the service or model access can be asked
      // again once that is back; an answer the model could not judge cannot.
      const bool canRetry =
          reason != UnverifiedReason::InvalidResponse && reason != UnverifiedReason::Indeterminate;
      // Recording the failure is best effort: an error is only logged and the check-failure
      // handling goes on.
      try {
        recordAttemptFailure(*deps_.database(), attemptId, code, ctx.writeToken,
                             practiceInstant(deps_.wallClock()));
      } catch (const std::exception& e) {
        warn("practice attempt failure not recorded", {{"error", e.what()}});
      }
      bool skipped = false;
      bool stop = false;
      update([&] {
        // A session that went stale or is finishing gets no failure state. The answer is released
        // for re-check, and the diagnostic is left to whatever ended the session.
        if (!isCurrentLocked(ctx) || phaseState_.phase == Phase::Finalizing ||
            phaseState_.phase == Phase::Summary) {
          stop = true;
          return;
        }
        movePhaseLocked(SessionEvent::CheckFailed);
        // The attempt already ended unverified, keeping its id for the next try; only an answer
        // that cannot be checked again ends the exercise.
        skipped = canRetry || tracker_.skip(key);
        if (!skipped) return;
        recordOutcomeLocked(key, ex.type, "skipped", true);
        if (reason == UnverifiedReason::CreditsEmpty) creditNotice_ = "zero";
        if (reason == UnverifiedReason::CreditsUnavailable) creditNotice_ = "unavailable";
        // checkFailure_ is what setUserAnswer and toggleWord consult: when canRetry is false, the
        // answer can no longer be edited.
        checkFailure_ = CheckFailure{offline, canRetry, credentialText};
      });
      if (stop) {
        hold.letGo(false);
        return;
      }
      if (!skipped) return cancelled();
      // Answers the model could not judge close as rejected in the validate phase; service,
      // network and access failures close as failed in the model_call phase.
      const bool rejected =
          reason == UnverifiedReason::InvalidResponse || reason == UnverifiedReason::Indeterminate;
      return finish(rejected ? "operation_rejected" : "operation_failed",
                    rejected ? "validate" : "model_call", code);
    }

    // Only Equivalent counts as correct. Wrong, or any other verdict, grades the answer incorrect.
    const bool isCorrect = *judged->verdict == JudgeVerdict::Equivalent;
    std::optional<CaptureIntent> capture;
    if (judged->mistakeCandidate) capture = captureIntentOf(*judged->mistakeCandidate);
    // A verdict that lands after the learner ended the session is not written into it: it goes
    // into the journal for the session it belongs to, as the re-check would have written it.
    bool writing = false;
    update([&] {
      // The verdict is written into the session only while this generation is still in the
      // Checking phase. Otherwise it goes to the journal as a late verdict.
      if (ctx.generation != generation_ || phaseState_.phase != Phase::Checking) return;
      movePhaseLocked(SessionEvent::GradeWriteStarted);
      judgeAdvice_ = judged->advice;
      writing = true;
    });
    if (!writing) {
      hold.letGo(journalLateVerdict(ctx, attemptId, sessionId, rt, *judged));
      return cancelled();
    }
    // journaled is true here because the answer was journaled above or on an earlier try, so
    // recordGrade commits onto the attempt row.
    const bool written =
        writeGrade(ConfirmedGrade{key, ex, answer, rt, isCorrect, attemptId, ctx, judged->verdict,
                                  true, judged->errors, judged->advice, judged->mistakeCandidate},
                   capture, "persist");
    hold.letGo(written);
    if (!written) return;
    // A mistake candidate is registered only after its grade is written, so a capture never exists
    // without its graded attempt.
    if (judged->mistakeCandidate) {
      registerAndSave(attemptId, *judged->mistakeCandidate, ctx.profileId, ctx.writeToken, false);
    }
  }

  if (!isCurrent(ctx)) return cancelled();
  update([&] {
    if (!exact) {
      // Error details are shown only for a Wrong verdict. Cards and other non-exact outcomes get
      // an empty list.
      judgeErrors_ = judged && judged->verdict == JudgeVerdict::Wrong ? judged->errors
                                                                      : std::vector<JudgeError>{};
    }
    movePhaseLocked(SessionEvent::Graded);
  });
  finish("operation_succeeded", "complete", std::nullopt);
  requestTeaching();
}

// Lets the learner skip past a failed check that could be retried. Non-retryable failures were
// already skipped inside checkAnswer.
void PracticeSession::skipFailedCheck() {
  bool skipped = false;
  update([&] {
    if (phaseState_.phase != Phase::Exercise || !checkFailure_ || !checkFailure_->canRetry) return;
    const auto ex = currentLocked();
    const auto key = currentKeyLocked();
    if (!ex || !tracker_.skip(key)) return;
    recordOutcomeLocked(key, ex->type, "skipped", true);
    skipped = true;
  });
  if (skipped) handleNext();
}

// Writes a kept grade again under its original attempt id. It runs only while the session waits on
// an unsaved grade from a still-current context.
void PracticeSession::retryConfirmedGradeWrite() {
  dropUnwritableConfirmedGrade(true);
  std::optional<ConfirmedGrade> c;
  std::optional<TrackedAttempt> attempt;
  update([&] {
    if (phaseState_.phase != Phase::Exercise || phaseState_.wait != Wait::Unsaved || !confirmed_ ||
        !isCurrentLocked(confirmed_->reportContext)) {
      return;
    }
    attempt = tracker_.begin(confirmed_->key, confirmed_->responseTimeMs,
                             {confirmed_->attemptId, std::nullopt});
    if (!attempt) return;
    c = confirmed_;
    tracker_.startDiagnostic(*attempt);
    movePhaseLocked(SessionEvent::GradeWriteStarted);
  });
  if (!c) return;
  std::optional<CaptureIntent> capture;
  if (c->mistakeCandidate) capture = captureIntentOf(*c->mistakeCandidate);
  std::optional<GradeResult> result;
  try {
    // A throw leaves result empty, and that is handled exactly like a write that returned nothing.
    result = recordGrade(c->exercise, c->key, c->answer, c->responseTimeMs, c->isCorrect,
                         c->reportContext,
                         c->journaled ? std::optional<std::string>(c->attemptId) : std::nullopt,
                         c->attemptId, capture);
  } catch (const std::exception& e) {
    warn("practice grade write failed", {{"error", e.what()}});
  }
  bool ok = false;
  update([&] {
    if (!result) {
      tracker_.markUnverified(*attempt);
      journalError_ = true;
      // The duration is 0 because this path does not time the write.
      tracker_.finishDiagnostic(*attempt, terminal("operation_failed", "persist", "unknown", 0));
    } else if (tracker_.complete(*attempt)) {
      ok = true;
      confirmed_.reset();
      // On success the feedback state checkAnswer would have set is restored from the kept grade,
      // so the feedback screen and teaching see the same answer and errors.
      movePhaseForLocked(c->reportContext, SessionEvent::GradeWriteEnded);
      journalError_ = false;
      judgeAdvice_ = c->advice;
      if (!c->isCorrect) {
        judgeErrors_ = c->verdict == JudgeVerdict::Wrong ? c->errors : std::vector<JudgeError>{};
      }
      lastExercise_ = c->exercise;
      lastUserAnswer_ = c->answer;
      movePhaseLocked(SessionEvent::Graded);
      tracker_.finishDiagnostic(*attempt,
                                terminal("operation_succeeded", "complete", std::nullopt, 0));
    }
    // Not written: the grade waits for "Save again" once more.
    if (!ok) movePhaseForLocked(c->reportContext, SessionEvent::GradeWriteFailed);
  });
  if (!ok) return;
  if (c->mistakeCandidate) {
    registerAndSave(c->attemptId, *c->mistakeCandidate, c->reportContext.profileId,
                    c->reportContext.writeToken, false);
  }
  requestTeaching();
}

// Drops a kept grade that can never be written, either because its context is stale or because its
// progress row no longer belongs to that profile and material. The exercise is then skipped.
void PracticeSession::dropUnwritableConfirmedGrade(bool advance) {
  std::optional<ConfirmedGrade> c;
  {
    std::lock_guard lock(mutex_);
    if (!confirmed_) return;
    c = confirmed_;
  }
  bool never = !isCurrent(c->reportContext);
  if (!never) {
    try {
      never = !progressRowBelongs(*deps_.database(), c->exercise.progressId,
                                  c->reportContext.profileId, c->exercise.materialId);
    } catch (const std::exception&) {
      // A failing lookup keeps the grade rather than dropping it on a transient error.
      return;  // the database cannot tell now; the grade waits for its retry
    }
  }
  if (!never) return;
  bool dropped = false;
  bool onScreen = false;
  update([&] {
    // A grade being written again is left to that write.
    if (!confirmed_ || confirmed_->attemptId != c->attemptId || phaseState_.wait != Wait::Unsaved) {
      return;
    }
    confirmed_.reset();
    movePhaseLocked(SessionEvent::GradeDropped);
    dropped = true;
    tracker_.skip(c->key);
    recordOutcomeLocked(c->key, c->exercise.type, "skipped", true);
    onScreen = phaseState_.phase == Phase::Exercise && currentKeyLocked() == c->key;
  });
  if (!dropped) return;
  warn("practice grade dropped: it can no longer be written", {{"attemptId", c->attemptId}});
  // The session advances only when asked to and when the dropped exercise is still the one on
  // screen.
  if (advance && onScreen) handleNext();
}

// Grades the current exercise as not known: an empty answer graded incorrect. It is written as a
// local review and not onto a journaled attempt.
void PracticeSession::handleDontKnow() {
  dropUnwritableConfirmedGrade(true);
  std::optional<Exercise> ex;
  std::optional<TrackedAttempt> attempt;
  std::string key;
  SessionContext ctx;
  double rt = 0;
  update([&] {
    if (phaseState_.phase != Phase::Exercise || phaseState_.wait != Wait::Nothing) return;
    const auto current = currentLocked();
    // Only exercise types that offer "Don't know" take this path.
    if (!current || !isDontKnowType(current->type)) return;
    key = currentKeyLocked();
    rt = deps_.nowMs() - exerciseStart_;
    attempt = tracker_.begin(key, rt);
    if (!attempt) return;
    movePhaseLocked(SessionEvent::Engaged);
    ex = current;
    ctx = contextLocked();
    lastUserAnswer_.clear();
    lastExercise_ = ex;
    clearFeedbackLocked();
    movePhaseLocked(SessionEvent::GradeWriteStarted);
  });
  if (!attempt) return;
  std::optional<GradeResult> result;
  try {
    // No attempt id is passed, so a local review is inserted with the attempt id as its event id.
    result = recordGrade(*ex, key, "", attempt->responseTimeMs, false, ctx, std::nullopt,
                         attempt->attemptId, std::nullopt);
  } catch (const std::exception& e) {
    warn("practice grade write failed", {{"error", e.what()}});
  }
  bool done = false;
  update([&] {
    const bool current = isCurrentLocked(ctx);
    if (current && !result && tracker_.markUnverified(*attempt)) {
      // The attempt stays open, so the grade is written by the retry, as for an exact answer.
      confirmed_ = ConfirmedGrade{key,          *ex,
                                  "",           attempt->responseTimeMs,
                                  false,        attempt->attemptId,
                                  ctx,          std::nullopt,
                                  false,        {},
                                  std::nullopt, std::nullopt};
      journalError_ = true;
      movePhaseLocked(SessionEvent::GradeWriteFailed);
      return;
    }
    movePhaseForLocked(ctx, SessionEvent::GradeWriteEnded);
    // A stale context or an unwritten grade ends the wait without grading the exercise.
    if (!current || !result) return;
    tracker_.complete(*attempt);
    // If the session is finalizing or at its summary, the exercise is not moved to feedback and no
    // teaching is requested.
    if (phaseState_.phase != Phase::Finalizing && phaseState_.phase != Phase::Summary) {
      movePhaseLocked(SessionEvent::Graded);
      done = true;
    }
  });
  if (done) requestTeaching();
}

// Suspends the current item's progress and moves on. Any local grade events this session already
// holds for that progress id are removed.
void PracticeSession::handleSuspend() {
  dropUnwritableConfirmedGrade(true);
  std::optional<Exercise> ex;
  SessionContext ctx;
  update([&] {
    const auto current = currentLocked();
    // While the judge runs the answer is not decided yet: it is not skipped under it.
    if (!current || phaseState_.wait != Wait::Nothing) return;
    if (!activeLocked()) return;
    const auto key = currentKeyLocked();
    if (!tracker_.skip(key)) return;
    movePhaseLocked(SessionEvent::Engaged);
    ex = current;
    ctx = contextLocked();
    recordOutcomeLocked(key, current->type, "skipped");
    const auto progressId = current->progressId;
    // Only Local grade events are removed; Journal events for the same progress stay.
    gradeEvents_.erase(std::remove_if(gradeEvents_.begin(), gradeEvents_.end(),
                                      [&](const GradeEvent& e) {
                                        return e.kind == GradeEvent::Kind::Local &&
                                               e.progressId == progressId;
                                      }),
                       gradeEvents_.end());
  });
  if (!ex) return;
  try {
    suspendProgress(*deps_.database(), ex->progressId, ctx.profileId, ctx.writeToken);
  } catch (const std::exception& e) {
    warn("practice suspend failed", {{"progressId", ex->progressId}, {"error", e.what()}});
    update([&] {
      if (isCurrentLocked(ctx)) journalError_ = true;
    });
  }
  handleNext();
}

// Moves a word card only from Hidden to Revealed; later steps are never rolled back here.
void PracticeSession::revealCardAnswer() {
  update([&] {
    const auto current = currentLocked();
    if (phaseState_.phase == Phase::Exercise && current &&
        current->type == ExerciseType::WordCard && cardStep_ == CardStep::Hidden) {
      cardStep_ = CardStep::Revealed;
    }
  });
}

// Grades a revealed word card. The card is journaled and then graded on its attempt, and the
// session advances after a commit.
void PracticeSession::gradeCard(bool remembered) {
  std::optional<Exercise> ex;
  std::optional<TrackedAttempt> attempt;
  std::string key;
  std::string sessionId;
  SessionContext ctx;
  bool journaled = false;
  const std::string marker = remembered ? kCardRememberedAnswer : kCardForgottenAnswer;
  update([&] {
    const auto current = currentLocked();
    if (phaseState_.phase != Phase::Exercise || !current || current->type != ExerciseType::WordCard)
      return;
    if (cardStep_ != CardStep::Revealed || phaseState_.wait != Wait::Nothing) return;
    // The first choice is fixed: tapping the other button afterwards does nothing, while repeating
    // the same choice retries the save.
    if (cardChoice_ && *cardChoice_ != remembered) return;
    cardChoice_ = remembered;
    // A card resumed from an earlier session keeps that attempt's id, response time and session
    // id. For example, retryCount 2 gives retryOrdinal 3.
    const double rt = resumed_ ? double(resumed_->responseTimeMs) : deps_.nowMs() - exerciseStart_;
    key = currentKeyLocked();
    AttemptTracker::BeginOptions options;
    if (resumed_) {
      options.attemptId = resumed_->attemptId;
      options.retryOrdinal = static_cast<int>(resumed_->retryCount + 1);
    }
    attempt = tracker_.begin(key, rt, options);
    if (!attempt) return;
    movePhaseLocked(SessionEvent::Engaged);
    ex = current;
    ctx = contextLocked();
    lastUserAnswer_ = marker;
    lastExercise_ = ex;
    journalError_ = false;
    cardStep_ = CardStep::Saving;
    movePhaseLocked(SessionEvent::CardWriteStarted);
    tracker_.startDiagnostic(*attempt);
    sessionId = resumed_ ? resumed_->sessionId : sessionId_;
    journaled = journaledIds_.count(attempt->attemptId) != 0;
  });
  if (!attempt) return;
  bool committed = false;
  try {
    if (!journaled) {
      journal(ctx, *ex, key, attempt->attemptId, sessionId, marker, attempt->responseTimeMs);
      update([&] {
        journaledIds_.insert(attempt->attemptId);
        AttemptEvent e;
        e.kind = "phase_completed";
        e.phase = "prepare";
        tracker_.emitDiagnostic(*attempt, e);
      });
    }
    // The attempt id is passed as journaled, so the grade is committed onto the journal row
    // written above.
    const auto result = recordGrade(*ex, key, marker, attempt->responseTimeMs, remembered, ctx,
                                    attempt->attemptId, attempt->attemptId, std::nullopt);
    update([&] {
      // A stale context, an unwritten grade or a refused completion leaves the card uncommitted,
      // with no diagnostic closed here.
      if (!result || !isCurrentLocked(ctx) || !tracker_.complete(*attempt)) return;
      AttemptEvent e;
      e.kind = "phase_completed";
      e.phase = "persist";
      tracker_.emitDiagnostic(*attempt, e);
      cardStep_ = CardStep::Committed;
      journalError_ = false;
      resumed_.reset();
      tracker_.finishDiagnostic(*attempt,
                                terminal("operation_succeeded", "complete", std::nullopt, {}));
      committed = true;
    });
  } catch (const StaleContext&) {
    // Dropped without a trace.
  } catch (const std::exception& e) {
    warn("practice card grade write failed", {{"error", e.what()}});
    update([&] {
      if (!isCurrentLocked(ctx)) return;
      tracker_.markUnverified(*attempt);
      journalError_ = true;
      tracker_.finishDiagnostic(*attempt, terminal("operation_failed", "persist", "unknown", {}));
    });
  }
  update([&] {
    // A save that did not commit returns the card to Revealed, so the learner can tap again.
    if (isCurrentLocked(ctx) && cardStep_ == CardStep::Saving) cardStep_ = CardStep::Revealed;
    movePhaseForLocked(ctx, SessionEvent::GradeWriteEnded);
  });
  bool next = false;
  {
    std::lock_guard lock(mutex_);
    // The session advances only after a commit, and only if it is still showing exercises.
    next = committed && phaseState_.phase == Phase::Exercise;
  }
  if (next) handleNext();
}

// Asks the teaching service for notes on the graded exercise. It applies only in the Feedback
// phase, with a result and an exercise recorded.
void PracticeSession::requestTeaching() {
  if (!deps_.teaching) return;
  std::optional<TeachingSubject> subject;
  std::uint64_t generation = 0;
  std::size_t index = 0;
  {
    std::lock_guard lock(mutex_);
    if (phaseState_.phase != Phase::Feedback || !lastResult_ || !lastExercise_) return;
    subject =
        TeachingSubject{*lastExercise_, lastUserAnswer_, lastResult_->isCorrect, judgeErrors_};
    generation = generation_;
    index = currentIndex_;
  }
  auto teaching = deps_.teaching;
  // The service calls stillCurrent to check that the learner is still on the same feedback, same
  // generation and same exercise index, before its output is used.
  auto stillCurrent = [this, generation, index] {
    std::lock_guard lock(mutex_);
    return phaseState_.phase == Phase::Feedback && generation_ == generation &&
           currentIndex_ == index;
  };
  auto job = [teaching, subject = *subject, stillCurrent] {
    try {
      teaching->request(subject, stillCurrent);
    } catch (const std::exception& e) {
      warn("practice teaching failed", {{"error", e.what()}});
    }
  };
  refreshTeachingView();
  // With a post hook the request runs on that hook's executor; otherwise it runs inline on this
  // thread. Either way, exceptions are logged and not rethrown.
  if (deps_.post) {
    deps_.post(job);
  } else {
    job();
  }
}

// Copies the teaching service's state and notes into the session. The service is queried outside
// the mutex, and only the copy is taken under it.
void PracticeSession::refreshTeachingView() {
  if (!deps_.teaching) return;
  const auto state = deps_.teaching->state();
  const auto notes = deps_.teaching->notes();
  std::optional<TeachingSubject> subject;
  {
    std::lock_guard lock(mutex_);
    if (lastExercise_ && lastResult_) {
      subject =
          TeachingSubject{*lastExercise_, lastUserAnswer_, lastResult_->isCorrect, judgeErrors_};
    }
  }
  // missing is true only when there is a graded subject and the service reports something missing
  // for it.
  const bool missing = subject && !deps_.teaching->missing(*subject).empty();
  update([&] {
    teachingState_ = state;
    teachingNotes_ = notes;
    missingFeedback_ = missing;
  });
}

// Builds the mistake-capture view: each candidate with its save state, the failed candidates, and
// the saved and unsaved counts. The result is stored under the lock.
void PracticeSession::refreshCaptureView() {
  nlohmann::json view = nlohmann::json::object();
  nlohmann::json list = nlohmann::json::array();
  for (const auto& c : captures_->candidates()) {
    auto item = toJson(c);
    item["saveState"] = std::string(captureSaveStateName(captures_->stateOfKey(c.key)));
    list.push_back(std::move(item));
  }
  nlohmann::json failed = nlohmann::json::array();
  for (const auto& c : captures_->failedCandidates()) failed.push_back(toJson(c));
  view["mistakeCandidates"] = std::move(list);
  view["failedMistakeCandidates"] = std::move(failed);
  view["savedMistakeCandidateCount"] = captures_->savedCount();
  view["unsavedMistakeCandidateCount"] = captures_->unsavedCount();
  update([&] { captureView_ = std::move(view); });
}

// Retries saving one mistake candidate for the session's profile, using the current boundary
// token.
void PracticeSession::retryMistakeCandidate(const std::string& key) {
  std::int64_t profile = 0;
  {
    std::lock_guard lock(mutex_);
    profile = sessionProfile_;
  }
  captures_->retry(key, data::currentBoundaryToken(), profile);
}

void PracticeSession::cancelTeaching() {
  if (deps_.teaching) deps_.teaching->cancel();
}

}  // namespace quorvo::practice
