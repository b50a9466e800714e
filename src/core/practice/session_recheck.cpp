// Answers the journal still holds pending, judged again behind the learner.
//
// Rules it keeps:
// - An answer is pending while the judge has not graded it: the program ended while the judge
//   ran, the learner's check brought no verdict, or its check failed and it was skipped. It is
//   judged again at the next start (the profiles loaded), at the next Practice open and after a
//   session ends, on a thread of its own: the first exercise never waits for it.
// - The session on screen (or being finished) keeps its own answers: "Check again" is the
//   learner's there, and its end writes its grades. Whether a session is live is read again under
//   the store's lock right before each write into it (the model call takes long enough for a
//   card to be resumed into it), and a card waits while the re-check writes into its session.
// - An answer whose learner's check is still with the model is that call's, from the ask until
//   its verdict is written: the re-check takes it only once the call has ended without writing
//   one. A session that ends while the model judges lets the call finish (neither the end nor
//   what follows it, Practice again or a new session's check, aborts it), and the verdict it
//   brings back goes into the journal after the session's finish, as the re-check would write
//   it. So one answer goes to the model once. The call is still bounded by its time-out; a
//   reset before the session ends (a profile change) aborts it, and a kill leaves the answer
//   pending.
// - A verdict commits the answer's grade as its check would have (the quality of its stored
//   response time), settles it and steps its material once for the session it belongs to; the
//   grades that session left waiting are applied first, so the step sees its answers in order.
//   A verdict that comes back after a newer session stepped the same material is stepped in
//   answer order: the newer step is made again after it.
//   Every write is keyed by the attempt id: a kill anywhere in between (before the settlement,
//   before the step) is finished by the next pass, and nothing steps twice.
// - A re-check that cannot reach the model (no access, offline, no credits, a model error, a
//   time-out, another profile or account meanwhile) leaves the answer pending with its failure
//   counted, for the next pass; the view shows how many wait, and the log says why.
// - An answer the model answers without a verdict (indeterminate, or an answer that never
//   matched its shape), or whose material changed since it was shown, can never be graded: it
//   is closed, keeping its snapshot.
// - One pass at a time; a call during a pass runs one more after it.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "core/logs/log.h"
#include "core/practice/due.h"
#include "core/practice/session.h"

namespace quorvo::practice {

namespace {

void warn(const std::string& message, const nlohmann::json& fields = nullptr) {
  logs::warn("webview", fields.is_null() ? message : message + " " + fields.dump());
}

void info(const std::string& message, const nlohmann::json& fields) {
  logs::info("webview", message + " " + fields.dump());
}

}  // namespace

std::set<std::string> PracticeSession::applyWaitingGrades(data::Connection& db,
                                                          std::int64_t profileId,
                                                          const data::BoundaryToken& token,
                                                          const std::function<bool()>& current,
                                                          bool skipLiveSession) {
  std::set<std::string> sessions;
  const auto waiting = listWaitingGrades(db, profileId, token);
  for (const auto& grade : waiting) {
    if (!current()) break;
    // Read at each grade: a session that started (or a card resumed) since the list is live.
    if (skipLiveSession && !holdSessionForRecheck(grade.sessionId)) continue;
    struct Release {
      PracticeSession* self;
      const std::string* session;
      ~Release() {
        if (self) self->releaseSessionForRecheck(*session);
      }
    } release{skipLiveSession ? this : nullptr, &grade.sessionId};
    if (grade.kind == WaitingGrade::Kind::Journal) {
      if (!grade.progressValid) {
        abandonAttempt(db, grade.id, token);
        warn("practice attempt abandoned: its progress row no longer belongs to its material",
             {{"attemptId", grade.id}});
        continue;
      }
      settleAttempt(db, grade.id, token);
    } else {
      if (!grade.progressValid) {
        dropPendingLocalGrade(db, grade.id, token);
        warn("practice grade dropped: its progress row no longer belongs to the profile",
             {{"eventId", grade.id}});
        continue;
      }
      recordProgressEvent(db, grade.id, grade.progressId, grade.grade, grade.sessionId, token);
    }
    if (!grade.sessionId.empty()) sessions.insert(grade.sessionId);
  }
  return sessions;
}

bool PracticeSession::holdSessionForRecheck(const std::string& sessionId) {
  bool held = false;
  update([&] {
    if (recheck_.stopping) return;
    if (!sessionId.empty() && liveSessionIdLocked() == sessionId) return;
    recheck_.writing.insert(sessionId);
    held = true;
  });
  return held;
}

void PracticeSession::releaseSessionForRecheck(const std::string& sessionId) {
  update([&] {
    const auto it = recheck_.writing.find(sessionId);
    if (it != recheck_.writing.end()) recheck_.writing.erase(it);
  });
}

std::string PracticeSession::liveSessionIdLocked() const {
  switch (phaseState_.phase) {
    case Phase::Loading:
    case Phase::Exercise:
    case Phase::Checking:
    case Phase::Feedback:
    case Phase::Finalizing:
      return sessionId_;
    default:
      return std::string();
  }
}

void PracticeSession::recheckPendingAnswers() {
  if (!deps_.recheckJudge) return;
  bool begin = false;
  update([&] {
    if (recheck_.stopping) return;
    if (recheck_.running) {
      recheck_.again = true;
      return;
    }
    recheck_.running = true;
    begin = true;
  });
  if (!begin) return;
  auto job = [this] {
    for (;;) {
      try {
        runRecheckPass();
      } catch (const std::exception& e) {
        warn("practice answer re-check failed", {{"error", e.what()}});
      }
      bool again = false;
      update([&] {
        again = std::exchange(recheck_.again, false) && !recheck_.stopping;
        recheck_.checking = 0;
        if (!again) recheck_.running = false;
      });
      if (!again) return;
    }
  };
  if (deps_.recheck) {
    deps_.recheck(std::move(job));
  } else {
    job();
  }
}

bool PracticeSession::waitForRecheck(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return waitChanged_.wait_for(lock, timeout, [&] { return !recheck_.running && !recheck_.again; });
}

void PracticeSession::stopRecheck() {
  {
    std::lock_guard lock(mutex_);
    recheck_.stopping = true;
  }
  if (deps_.recheckJudge) deps_.recheckJudge->cancel();
  std::unique_lock lock(mutex_);
  waitChanged_.wait(lock, [&] { return !recheck_.running; });
}

void PracticeSession::runRecheckPass() {
  const auto profile = deps_.currentProfileId ? deps_.currentProfileId() : std::nullopt;
  if (!profile) return;
  const auto token = data::currentBoundaryToken();
  auto live = [&](const std::string& sessionId) {
    std::lock_guard lock(mutex_);
    return !sessionId.empty() && liveSessionIdLocked() == sessionId;
  };
  // The learner's own check of it is still with the model: that call finishes it.
  auto judging = [&](const std::string& attemptId) {
    std::lock_guard lock(mutex_);
    const auto it = judging_.find(attemptId);
    if (it == judging_.end()) return false;
    it->second = true;
    return true;
  };
  // Whose answers these are: another profile or account meanwhile stops the pass.
  auto stillOwner = [&] {
    std::lock_guard lock(mutex_);
    if (recheck_.stopping) return false;
    const auto now = deps_.currentProfileId ? deps_.currentProfileId() : std::nullopt;
    return now == profile && data::currentBoundaryToken() == token;
  };
  auto db = deps_.database();
  // The grades the answers' sessions left waiting go first, in answer order.
  auto sessions = applyWaitingGrades(*db, *profile, token, stillOwner, true);
  // Listed before the live session is read: an answer of a session that started meanwhile is
  // that session's.
  std::vector<PendingAttempt> pending;
  for (auto& p : listPendingAttempts(*db, *profile, token)) {
    if (p.exerciseType == "word_card" || live(p.sessionId) || judging(p.attemptId)) continue;
    pending.push_back(std::move(p));
  }
  int waiting = static_cast<int>(pending.size());
  int graded = 0;
  int closed = 0;
  update([&] { recheck_.checking = waiting; });
  if (!pending.empty() && deps_.offline && deps_.offline()) {
    info("practice answers wait for a check: offline", {{"waiting", waiting}});
    pending.clear();
  }
  for (const auto& attempt : pending) {
    if (!stillOwner()) break;
    // A resumed card makes its session live again: its answers wait for its end. Read here
    // and again before the write, since the model call takes time.
    if (live(attempt.sessionId) || judging(attempt.attemptId)) {
      --waiting;
      update([&] { recheck_.checking = std::max(0, recheck_.checking - 1); });
      continue;
    }
    auto outcome = RecheckOutcome::Waiting;
    try {
      outcome = recheckAttempt(*db, attempt, token);
    } catch (const std::exception& e) {
      // A write refused (another account meanwhile) or failed: the next pass finishes it.
      warn("practice answer re-check not written",
           {{"attemptId", attempt.attemptId}, {"error", e.what()}});
    }
    if (outcome == RecheckOutcome::Stopped) break;
    if (outcome == RecheckOutcome::Graded) {
      ++graded;
      sessions.insert(attempt.sessionId);
    }
    if (outcome == RecheckOutcome::Closed) ++closed;
    if (outcome != RecheckOutcome::Waiting) --waiting;
    update([&] { recheck_.checking = std::max(0, recheck_.checking - 1); });
  }
  // Each material of each session steps once, as that session's end would have stepped it; so
  // does a session that a kill stopped between its grades and its steps.
  for (const auto& waitingSession : listSessionsWaitingForSteps(*db, *profile, token)) {
    if (!live(waitingSession)) sessions.insert(waitingSession);
  }
  for (const auto& session : sessions) {
    if (!stillOwner()) break;
    if (!holdSessionForRecheck(session)) continue;
    try {
      stepWaitingSchedules(*db, *profile, token, session);
    } catch (...) {
      releaseSessionForRecheck(session);
      throw;
    }
    releaseSessionForRecheck(session);
  }
  if (graded > 0 || closed > 0 || waiting > 0) {
    info("practice answers checked again",
         {{"graded", graded}, {"closed", closed}, {"waiting", waiting}});
  }
  update([&] { recheck_.waiting = waiting; });
}

PracticeSession::RecheckOutcome PracticeSession::recheckAttempt(data::Connection& db,
                                                                const PendingAttempt& p,
                                                                const data::BoundaryToken& token) {
  const auto exercise = materialAsShown(p) ? exerciseOfAttempt(p) : std::nullopt;
  if (!exercise) {
    if (closePendingAttempt(db, p.attemptId, "material_changed", token)) {
      warn("practice answer closed: its material changed since it was shown",
           {{"attemptId", p.attemptId}});
    }
    return RecheckOutcome::Closed;
  }
  std::optional<JudgeResult> judged;
  try {
    judged = deps_.recheckJudge->run(*exercise, p.userAnswer,
                                     llm::DiagnosticContext{p.attemptId, kAnswerCheckPath});
  } catch (const std::exception& e) {
    warn("judgeAnswer failed", {{"error", e.what()}});
    judged = JudgeResult{};
    judged->unverifiedReason = UnverifiedReason::Service;
    judged->failureCode = JudgeFailureCode::Unknown;
  }
  // Superseded: the profile, the account or the language changed, or the program is ending.
  if (!judged) return RecheckOutcome::Stopped;
  if (!judged->verdict || *judged->verdict == JudgeVerdict::Indeterminate) {
    const auto reason = judged->unverifiedReason.value_or(UnverifiedReason::Service);
    const std::string code = journalFailureCode(*judged);
    if (reason == UnverifiedReason::Indeterminate || reason == UnverifiedReason::InvalidResponse) {
      if (!holdSessionForRecheck(p.sessionId)) return RecheckOutcome::Left;
      try {
        closePendingAttempt(db, p.attemptId, code, token);
      } catch (...) {
        releaseSessionForRecheck(p.sessionId);
        throw;
      }
      releaseSessionForRecheck(p.sessionId);
      info("practice answer closed: the model gave no verdict",
           {{"attemptId", p.attemptId}, {"reason", unverifiedReasonName(reason)}});
      return RecheckOutcome::Closed;
    }
    try {
      recordAttemptFailure(db, p.attemptId, code, token, practiceInstant(deps_.wallClock()));
    } catch (const std::exception& e) {
      warn("practice attempt failure not recorded", {{"error", e.what()}});
    }
    warn("practice answer still waits for a check",
         {{"attemptId", p.attemptId}, {"reason", unverifiedReasonName(reason)}});
    return RecheckOutcome::Waiting;
  }
  return commitVerdict(db, p.attemptId, p.sessionId, p.profileId, double(p.responseTimeMs), *judged,
                       token);
}

PracticeSession::RecheckOutcome PracticeSession::commitVerdict(
    data::Connection& db, const std::string& attemptId, const std::string& sessionId,
    std::int64_t profileId, double responseTimeMs, const JudgeResult& judged,
    const data::BoundaryToken& token) {
  if (!holdSessionForRecheck(sessionId)) {
    info("practice answer left to its session: it is live again", {{"attemptId", attemptId}});
    return RecheckOutcome::Left;
  }
  struct Release {
    PracticeSession* self;
    const std::string& session;
    ~Release() { self->releaseSessionForRecheck(session); }
  } release{this, sessionId};
  const bool isCorrect = *judged.verdict == JudgeVerdict::Equivalent;
  const int grade = answerQuality(isCorrect, responseTimeMs);
  std::optional<CaptureColumns> columns;
  std::optional<CaptureIntent> capture;
  if (judged.mistakeCandidate) {
    capture = captureIntentOf(*judged.mistakeCandidate);
    columns = CaptureColumns{capture->original, captureResultJson(*capture)};
  }
  commitAttemptGrade(db, attemptId, isCorrect, grade, token, columns);
  try {
    settleAttempt(db, attemptId, token);
  } catch (const data::LocalWriteRejectedError&) {
    if (!abandonAttempt(db, attemptId, token)) throw;
    warn("practice attempt abandoned: its progress row no longer belongs to its material",
         {{"attemptId", attemptId}});
    return RecheckOutcome::Closed;
  }
  if (judged.mistakeCandidate) {
    recheckCaptures_->registerCandidate(attemptId, *judged.mistakeCandidate, profileId);
    recheckCaptures_->save(attemptId, *capture, profileId, token);
  }
  return RecheckOutcome::Graded;
}

bool PracticeSession::letGoOfAnswer(const std::string& attemptId) {
  bool left = false;
  update([&] {
    const auto it = judging_.find(attemptId);
    if (it == judging_.end()) return;
    left = it->second;
    judging_.erase(it);
  });
  return left;
}

bool PracticeSession::journalLateVerdict(const SessionContext& ctx, const std::string& attemptId,
                                         const std::string& sessionId, double responseTimeMs,
                                         const JudgeResult& judged) {
  if (!judged.verdict || *judged.verdict == JudgeVerdict::Indeterminate) return false;
  // The session's own finish goes first (its grades, then its steps): the verdict lands after it,
  // as the re-check's would. A finish only writes, so the wait is short.
  {
    std::unique_lock lock(mutex_);
    waitChanged_.wait(
        lock, [&] { return phaseState_.phase != Phase::Finalizing || sessionId_ != sessionId; });
  }
  // Only for whom it was asked: another profile or account meanwhile leaves it to the re-check.
  const auto profile = deps_.currentProfileId ? deps_.currentProfileId() : std::nullopt;
  if (profile.value_or(0) != ctx.profileId || !data::isCurrentBoundaryToken(ctx.writeToken)) {
    return false;
  }
  try {
    auto db = deps_.database();
    if (commitVerdict(*db, attemptId, sessionId, ctx.profileId, responseTimeMs, judged,
                      ctx.writeToken) != RecheckOutcome::Graded) {
      return false;
    }
    info("practice answer judged after its session ended", {{"attemptId", attemptId}});
    // Its session ended: it steps now, as its end would have stepped it.
    if (holdSessionForRecheck(sessionId)) {
      struct Release {
        PracticeSession* self;
        const std::string& session;
        ~Release() { self->releaseSessionForRecheck(session); }
      } release{this, sessionId};
      stepWaitingSchedules(*db, ctx.profileId, ctx.writeToken, sessionId);
    }
    return true;
  } catch (const std::exception& e) {
    // Still pending, or graded and waiting for its step: the re-check finishes it.
    warn("practice answer re-check not written", {{"attemptId", attemptId}, {"error", e.what()}});
    return false;
  }
}

}  // namespace quorvo::practice
