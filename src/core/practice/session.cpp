/*
 * Runs one practice session on screen, from its start through its exercises to the end that writes
 * its grades. A start runs beginInit, recover, startSessionId, a launch or profile queue
 * preparation and applyQueueResult. Answers and Next move the phase through nextPhase. An end or
 * the last Next leads to finalizeSession, which applies the queued GradeEvents in order, steps
 * each graded material's schedule and may start a pending launch. All mutable state sits behind
 * mutex_; the *Locked helpers expect that lock and are called inside update lambdas or lock_guard
 * blocks. generation_ grows with every start, reset and resumed card, so a SessionContext taken
 * earlier fails isCurrent and its late results are dropped.
 */
#include "core/practice/session.h"

#include <algorithm>
#include <map>

#include "core/correction/flow_texts.h"
#include "core/logs/log.h"
#include "core/practice/practice_store.h"

namespace quorvo::practice {

namespace {

// The fields are appended as compact JSON only when given; with the default null the message is
// logged on the "webview" channel unchanged.
void warn(const std::string& message, const nlohmann::json& fields = nullptr) {
  logs::warn("webview", fields.is_null() ? message : message + " " + fields.dump());
}

// What a start reports when the device is offline and the model would have to write material.
llm::LlmCallError offlineError() {
  return llm::LlmCallError{llm::LlmErrorKind::Network, std::nullopt, "the device is offline"};
}

}  // namespace

// Each outcome lands in at most one counter. An unverified answer, or a skip of one that was
// unverified, counts only as unverified. Word cards count as remembered or not remembered; every
// other type counts as correct or wrong. A plain skip counts nowhere. For {card correct,
// translation wrong, translation skipped, translation unverified} this gives remembered 1, wrong
// 1, unverified 1, and graded 1, because graded adds only correct and wrong and so leaves cards
// out.
PracticeSummary summarizeOutcomes(const std::vector<ExerciseOutcome>& outcomes) {
  PracticeSummary s;
  for (const auto& o : outcomes) {
    const bool card = o.type == ExerciseType::WordCard;
    const bool unverified =
        o.outcome == "unverified" || (o.outcome == "skipped" && o.wasUnverified);
    if (unverified) {
      ++s.unverified;
    } else if (o.outcome == "correct") {
      ++(card ? s.remembered : s.correct);
    } else if (o.outcome == "wrong") {
      ++(card ? s.notRemembered : s.wrong);
    }
  }
  s.graded = s.correct + s.wrong;
  return s;
}

// The preparer gets no onShare callback. The tracker sends each attempt event back through
// emitEvent.
PracticeSession::PracticeSession(SessionDependencies deps)
    : PublishedStore("practiceSession"),
      deps_(std::move(deps)),
      runs_(std::make_unique<GenerationRuns>(deps_.background)),
      preparer_(QueueEnvironment{deps_.database, deps_.random, nullptr}),
      tracker_([this](const AttemptEvent& e) { emitEvent(e); }, deps_.newId) {
  CaptureStorage storage;
  storage.saveCorrection = deps_.saveCorrection;
  auto database = deps_.database;
  // Captures the database factory and not this. The boundary token is read when the callback runs,
  // not when the session is built.
  storage.acknowledge = [database](const std::string& attemptId, std::int64_t correctionId) {
    acknowledgeCapture(*database(), attemptId, correctionId, data::currentBoundaryToken());
  };
  // A failing close is logged here and goes no further, so whoever calls closeNotStorable never
  // sees the exception.
  storage.closeNotStorable = [database](const std::string& attemptId) {
    try {
      closeCapture(*database(), attemptId, data::currentBoundaryToken());
      warn("practice mistake capture not storable, closed", {{"attemptId", attemptId}});
    } catch (const std::exception& e) {
      warn("failed to close practice mistake capture",
           {{"attemptId", attemptId}, {"error", e.what()}});
    }
  };
  // recheckCaptures_ takes a copy of storage before captures_ takes the moved original. Swapping
  // these two lines would hand the re-check empty callbacks.
  recheckCaptures_ = std::make_shared<MistakeCaptures>(storage);
  captures_ = std::make_shared<MistakeCaptures>(std::move(storage));
  // Only captures_ refreshes the view; the re-check's captures have no change callback set here.
  captures_->setOnChange([this] { refreshCaptureView(); });
  if (deps_.teaching) deps_.teaching->setOnChange([this] { refreshTeachingView(); });
}

// Background runs are cancelled with no profile to keep, and the re-check is stopped. The change
// callbacks that capture this are then cleared so they cannot run into a destroyed session.
PracticeSession::~PracticeSession() {
  cancelBackgroundGeneration(std::nullopt);
  stopRecheck();
  captures_->setOnChange(nullptr);
  if (deps_.teaching) deps_.teaching->setOnChange(nullptr);
}

// ---- context -------------------------------------------------------------------------------

SessionContext PracticeSession::contextLocked() const {
  // A snapshot of what a start belongs to. The account comes from the signed-in callback when one
  // is given, otherwise from the boundary token's account.
  const auto token = data::currentBoundaryToken();
  SessionContext ctx;
  ctx.generation = generation_;
  ctx.profileId = sessionProfile_;
  ctx.accountId = deps_.signedInAccountId ? deps_.signedInAccountId() : token.accountId;
  ctx.accountEpoch = token.accountEpoch;
  ctx.writeToken = token;
  return ctx;
}

SessionContext PracticeSession::context() const {
  std::lock_guard lock(mutex_);
  return contextLocked();
}

// A context stays current only while all of these still hold: same generation and session profile,
// the app's current profile (0 when there is none) equal to it, the signed-in account equal to the
// token's account, and the same epoch and whole token. A sign-out, an account switch, an epoch
// change or a new start each make the late result of an older call drop.
bool PracticeSession::isCurrentLocked(const SessionContext& ctx) const {
  if (ctx.generation != generation_ || ctx.profileId != sessionProfile_) return false;
  const auto profile = deps_.currentProfileId ? deps_.currentProfileId() : std::nullopt;
  if (ctx.profileId != profile.value_or(0)) return false;
  const auto token = data::currentBoundaryToken();
  const auto signedIn = deps_.signedInAccountId ? deps_.signedInAccountId() : token.accountId;
  return ctx.accountId == signedIn && ctx.accountId == token.accountId &&
         ctx.accountEpoch == token.accountEpoch && ctx.writeToken == token;
}

bool PracticeSession::isCurrent(const SessionContext& ctx) const {
  std::lock_guard lock(mutex_);
  return isCurrentLocked(ctx);
}

bool PracticeSession::activeLocked() const {
  return isActivePhase(phaseState_.phase);
}

// Returns a copy. It returns nullopt once the index passes the end, for example on an empty queue
// or after the last exercise.
std::optional<Exercise> PracticeSession::currentLocked() const {
  if (currentIndex_ < queue_.size()) return queue_[currentIndex_];
  return std::nullopt;
}

// The key combines the exercise with its position. The result is empty when there is no current
// exercise.
std::string PracticeSession::currentKeyLocked() const {
  const auto ex = currentLocked();
  return ex ? exerciseKey(*ex, currentIndex_) : std::string();
}

// Keeps one record per key, and a later outcome replaces an earlier one. The unverified flag
// survives a skip: a key first recorded "unverified" and then "skipped" stays unverified, so
// summarizeOutcomes still counts it as unverified rather than as nothing.
void PracticeSession::recordOutcomeLocked(const std::string& key, ExerciseType type,
                                          const std::string& outcome, bool wasUnverified) {
  auto it = std::find_if(outcomes_.begin(), outcomes_.end(),
                         [&](const ExerciseOutcome& o) { return o.key == key; });
  bool unverified = wasUnverified || outcome == "unverified";
  if (outcome == "skipped" && it != outcomes_.end() && it->wasUnverified) unverified = true;
  ExerciseOutcome record{key, type, outcome, unverified};
  if (it != outcomes_.end()) {
    *it = record;
  } else {
    outcomes_.push_back(record);
  }
}

// Clears every per-exercise state, even when there is no current exercise. For a word-order
// exercise the prompt is split on " / " into chips: "I / have / a cat" gives ["I", "have", "a
// cat"]. A prompt with no separator gives one chip holding the whole prompt, and an empty prompt
// gives one empty chip.
void PracticeSession::prepareExerciseLocked() {
  userAnswer_.clear();
  lastResult_.reset();
  checkFailure_.reset();
  cardStep_ = CardStep::Hidden;
  cardChoice_.reset();
  exerciseStart_ = deps_.nowMs();
  selectedWords_.clear();
  availableWords_.clear();
  const auto ex = currentLocked();
  if (ex && ex->type == ExerciseType::WordOrder) {
    const std::string& prompt = ex->prompt;
    std::size_t start = 0;
    for (;;) {
      const auto at = prompt.find(" / ", start);
      // For the last piece, at is npos and substr(start, npos) takes the rest of the prompt;
      // otherwise the length is at - start.
      availableWords_.push_back(prompt.substr(start, at == std::string::npos ? at : at - start));
      if (at == std::string::npos) break;
      // Steps past the three characters of " / ".
      start = at + 3;
    }
  }
}

// The judge and teaching calls are not touched under the lock. Setting cancelFeedback_ asks
// afterChange to cancel them once the lock is released.
void PracticeSession::clearFeedbackLocked() {
  judgeErrors_.clear();
  judgeAdvice_.reset();
  teachingState_ = TeachingState::Idle;
  teachingNotes_.clear();
  missingFeedback_ = false;
  cancelFeedback_ = true;
}

void PracticeSession::afterChange() {
  // Read together: the end that releases a judge call also clears the feedback, and the call
  // must be released before the clear's cancel could reach it.
  std::optional<std::string> release;
  bool cancel = false;
  {
    std::lock_guard lock(mutex_);
    // Both requests are taken and cleared in one locked step, so each release or cancel is carried
    // out once, however many changes follow.
    release = std::exchange(releaseJudge_, std::nullopt);
    cancel = cancelFeedback_.exchange(false);
  }
  if (release && deps_.judge) deps_.judge->release(*release);
  if (cancel) {
    if (deps_.judge) deps_.judge->cancel();
    if (deps_.teaching) deps_.teaching->reset();
  }
  // The captures are reset outside the lock, and only when a reset or a start asked for it.
  if (resetCaptures_.exchange(false)) captures_->reset();
  // Whoever waits for a grade write reads the phase table again.
  waitChanged_.notify_all();
  // Waiters are woken before the observer is told, so a thread blocked on a grade write rechecks
  // the phase first.
  if (deps_.onChanged) deps_.onChanged();
}

// The phase table alone decides the next phase; this method only records a judge call to release
// when a judged exercise ends.
void PracticeSession::movePhaseLocked(SessionEvent event) {
  const PhaseState before = phaseState_;
  phaseState_ = nextPhase(phaseState_, event);
  // An end while the judge runs (×, a switch, the last Next, a launch) lets the call finish: its
  // verdict is journaled for the ended session, and the re-check leaves the answer to it.
  if (before.wait == Wait::Judge && before.phase != Phase::Finalizing &&
      phaseState_.phase == Phase::Finalizing && !judgeAttempt_.empty()) {
    // afterChange releases this attempt instead of cancelling it.
    releaseJudge_ = judgeAttempt_;
  }
}

// An event for a context from an older generation is ignored, so a late callback cannot move the
// phase of a newer session.
void PracticeSession::movePhaseForLocked(const SessionContext& ctx, SessionEvent event) {
  if (ctx.generation == generation_) movePhaseLocked(event);
}

// Cancels a start that is still running and clears all session and exercise state. generation_ is
// raised last, so every context taken before the reset fails isCurrent. The captures are reset
// later, in afterChange.
void PracticeSession::resetLocked() {
  if (initToken_) initToken_->cancel(kReasonCancelled);
  initToken_.reset();
  movePhaseLocked(SessionEvent::Reset);
  queue_.clear();
  currentIndex_ = 0;
  error_.reset();
  generationFailureKind_.reset();
  creditNotice_.reset();
  lastLaunch_.reset();
  pendingLaunch_.reset();
  gradeEvents_.clear();
  resumed_.reset();
  sessionId_.clear();
  journaledIds_.clear();
  tracker_.reset();
  outcomes_.clear();
  confirmed_.reset();
  journalError_ = false;
  lastExercise_.reset();
  lastUserAnswer_.clear();
  prepareExerciseLocked();
  clearFeedbackLocked();
  resetCaptures_ = true;
  ++generation_;
}

void PracticeSession::emitEvent(const AttemptEvent& event) {
  // Called under the store's lock by the tracker; the observer only logs.
  if (!observer_) return;
  AttemptEvent e = event;
  // The copy is clamped so the tracker's own event is untouched. A duration of 612345.7 ms becomes
  // 600000, and -3 becomes 0; a retry ordinal of 0 becomes 1 and 250 becomes 100.
  if (e.durationMs) e.durationMs = std::clamp(std::floor(*e.durationMs), 0.0, 600000.0);
  e.retryOrdinal = std::clamp(e.retryOrdinal, 1, 100);
  try {
    observer_(e);
  } catch (...) {
    // An observer's failure never reaches the answer it reports.
  }
}

// Writes one diagnostic record for the answer-check path, keyed by the attempt id. The duration is
// cut to whole milliseconds, with negative values written as 0.
void PracticeSession::emitPhase(const TrackedAttempt& attempt, const std::string& phase,
                                const std::string& status, std::optional<double> durationMs,
                                std::optional<std::string> errorCategory) {
  nlohmann::ordered_json record;
  record["version"] = 1;
  record["kind"] = "phase";
  record["operationId"] = attempt.attemptId;
  record["path"] = kAnswerCheckPath;
  record["phase"] = phase;
  record["status"] = status;
  if (durationMs) record["durationMs"] = static_cast<std::int64_t>(std::max(0.0, *durationMs));
  if (errorCategory) record["errorCategory"] = *errorCategory;
  llm::logDiagRecord(record);
}

// ---- mount -----------------------------------------------------------------------------------

void PracticeSession::mount(const std::optional<LaunchOptions>& launch) {
  // The observer is set and sync runs even when local data access is refused; only the session's
  // opening depends on the answer.
  setDiagnosticObserver(practiceDiagObserver);
  const bool allowed = deps_.prepareLocalDataAccess();
  deps_.runSync();
  if (!allowed) return;
  open(launch);
}

// Only a preparation in Loading is reset. A session with exercises stays as it is for the
// learner's return.
void PracticeSession::unmount() {
  setDiagnosticObserver(nullptr);
  cancelPreparation();
  cancelTeaching();
}

// The learner stays on Practice: whatever it showed for the old profile (a preparation, an
// untouched session, the empty or summary screen) gives way to a start for the new one.
void PracticeSession::profileChanged() {
  // Restarts only outside None and Finalizing, and only for a preparation or for a session of
  // another profile. A finishing session is left alone so its grades still get written.
  const auto current = deps_.currentProfileId ? deps_.currentProfileId() : std::nullopt;
  // Material written for the profile left behind is no longer what the learner waits for.
  cancelBackgroundGeneration(current);
  bool restart = false;
  {
    std::lock_guard lock(mutex_);
    restart = phaseState_.phase != Phase::None && phaseState_.phase != Phase::Finalizing &&
              (phaseState_.phase == Phase::Loading || sessionProfile_ != current.value_or(0));
  }
  if (!restart) return;
  reset();
  init(std::nullopt);
}

// The learner may switch from the tray or Settings with Practice closed: nothing of the view
// runs then, so the store's change itself stops what was being written for another profile.
void PracticeSession::activeProfileChanged(std::optional<std::int64_t> active) {
  // Background writing for any profile other than the active one is stopped. A start still loading
  // for another profile is cancelled through its token, not reset.
  cancelBackgroundGeneration(active);
  {
    std::lock_guard lock(mutex_);
    if (phaseState_.phase == Phase::Loading && sessionProfile_ != active.value_or(0) &&
        initToken_) {
      initToken_->cancel(kReasonCancelled);
    }
  }
  // The profiles loaded at start, or another profile chosen: what its earlier sessions left
  // pending is judged now, whether or not Practice is opened.
  if (active) recheckPendingAnswers();
}

// Cancels a start loading for this profile, then waits up to timeout for the profile's background
// runs. The result is whatever the runs report for that wait.
bool PracticeSession::releaseProfile(std::int64_t profileId, std::chrono::milliseconds timeout) {
  {
    std::lock_guard lock(mutex_);
    if (phaseState_.phase == Phase::Loading && sessionProfile_ == profileId && initToken_) {
      initToken_->cancel(kReasonCancelled);
    }
  }
  return runs_->release(profileId, timeout);
}

void PracticeSession::setDiagnosticObserver(std::function<void(const AttemptEvent&)> observer) {
  std::lock_guard lock(mutex_);
  observer_ = std::move(observer);
}

// ---- life cycle ------------------------------------------------------------------------------

void PracticeSession::open(const std::optional<LaunchOptions>& launch) {
  // There are three cases. While Finalizing, a launch is only remembered. A launch during an
  // active session ends that session first; finalizeSession then starts the remembered launch.
  // Otherwise the store is reset for a launch, for a launched session, or for an active session of
  // another profile, and a start follows.
  bool finalize = false;
  bool doReset = false;
  bool doInit = false;
  update([&] {
    if (phaseState_.phase == Phase::Finalizing) {
      if (launch) pendingLaunch_ = launch;
      return;
    }
    if (launch && activeLocked()) {
      pendingLaunch_ = launch;
      clearFeedbackLocked();
      movePhaseLocked(SessionEvent::End);
      finalize = true;
      return;
    }
    // A session left behind by a profile switch is no session of the current profile.
    const auto profile = deps_.currentProfileId ? deps_.currentProfileId() : std::nullopt;
    // Without a launch, an active session of the current profile is kept, so the learner returns
    // to the same exercise.
    doReset = launch.has_value() || phaseState_.launched ||
              (activeLocked() && sessionProfile_ != profile.value_or(0));
    doInit = true;
  });
  if (finalize) {
    finalizeSession();
    return;
  }
  if (doReset) reset();
  // Only the Finalizing case leaves doInit false, so no re-check runs while grades are being
  // written.
  if (!doInit) return;
  bool active;
  {
    std::lock_guard lock(mutex_);
    active = activeLocked();
  }
  // Coming back without a launch finds the same exercise.
  if (!active) init(launch);
  // Behind the first exercise: answers that earlier sessions left with the judge.
  recheckPendingAnswers();
}

void PracticeSession::init(const std::optional<LaunchOptions>& launch) {
  runInit(launch);
}

// A session start: take the session's profile, recover what an earlier run left in the journal,
// then prepare the queue (for a launch from a chat, or for the whole profile) and show it. Only a
// start with nothing to practise waits for the model; otherwise the uncovered sources get their
// material behind the first exercise.
void PracticeSession::runInit(const std::optional<LaunchOptions>& launchIn, bool generate) {
  // With no launch, the default options apply: limit 20 and no sources. generate is false only on
  // the restart after handleGenerateMore, which has just written material.
  const LaunchOptions launch = launchIn.value_or(LaunchOptions{});
  const auto start = beginInit(launchIn, launch);
  if (!start) return;
  const SessionContext& ctx = start->context;
  try {
    // recover returns true once it has resumed a card or the start has gone stale; either way this
    // start stops here.
    if (recover(ctx) || !isCurrent(ctx)) return;
    startSessionId(ctx);
    // A launch with at least one source takes the launch path; an empty source list counts as the
    // whole profile.
    const auto prepared = launch.sources && !launch.sources->empty()
                              ? prepareLaunchQueue(ctx, launch, start->abort)
                              : prepareProfileQueue(ctx, launch, start->abort, generate);
    if (!prepared) return;
    applyQueueResult(ctx, *prepared);
    if (prepared->generateBehind && isCurrent(ctx)) startBackgroundGeneration(ctx.profileId);
  } catch (const OperationAborted& e) {
    // A cancelled call is reported with the "network" failure kind; any other exception with
    // "unknown".
    failInit(ctx, e, true);
  } catch (const std::exception& e) {
    failInit(ctx, e, false);
  }
}

// Refused while Finalizing. Otherwise a new generation begins: outcomes clear, the previous
// start's token is cancelled with kReasonNewRequest and a fresh one is handed to this start. When
// there is no current profile or no LLM profile, error_ is set and nullopt is returned, so the
// caller stops with the error on screen.
std::optional<PracticeSession::InitStart> PracticeSession::beginInit(
    const std::optional<LaunchOptions>& launchIn, const LaunchOptions& launch) {
  CancellationTokenPtr abort;
  bool refused = false;
  std::optional<std::int64_t> profile;
  update([&] {
    if (phaseState_.phase == Phase::Finalizing) {
      refused = true;
      return;
    }
    ++generation_;
    outcomes_.clear();
    confirmed_.reset();
    resetCaptures_ = true;
    if (initToken_) initToken_->cancel(kReasonNewRequest);
    initToken_ = CancellationToken::create();
    abort = initToken_;
    const bool launched = launch.sources && !launch.sources->empty();
    movePhaseLocked(launched ? SessionEvent::StartLaunched : SessionEvent::Start);
    lastLaunch_ = launchIn;
    generationFailureKind_.reset();
    error_.reset();
    creditNotice_.reset();
    profile = deps_.currentProfileId ? deps_.currentProfileId() : std::nullopt;
    sessionProfile_ = profile.value_or(0);
    if (!profile || !deps_.currentLlmProfile || !deps_.currentLlmProfile())
      error_ = deps_.texts.noProfile();
  });
  if (refused || !profile) return std::nullopt;
  {
    std::lock_guard lock(mutex_);
    if (error_) return std::nullopt;
  }
  // The context is read after the update, so it carries the generation this start just raised.
  return InitStart{context(), abort};
}

void PracticeSession::startSessionId(const SessionContext& ctx) {
  const std::string id = deps_.newId();
  // Recorded before any grade, so the step at the end knows what was due when it started.
  recordPracticeSession(*deps_.database(), id, ctx.profileId, ctx.writeToken);
  update([&] {
    sessionId_ = id;
    journalError_ = false;
  });
}

// Every kind other than NoSession and KeyringError maps to the missing-API-key text, including Ok
// with no model.
std::string PracticeSession::accessErrorText(const llm::LlmAccess& access) const {
  switch (access.kind) {
    case llm::LlmAccess::Kind::NoSession:
      return deps_.texts.noSession();
    case llm::LlmAccess::Kind::KeyringError:
      return deps_.texts.keyringUnavailable();
    default:
      return deps_.texts.noApiKey();
  }
}

// The launch's saved words, with sentences written first for those from a chat that have none.
std::optional<PracticeSession::PreparedQueue> PracticeSession::prepareLaunchQueue(
    const SessionContext& ctx, const LaunchOptions& launch, const CancellationTokenPtr& abort) {
  // Builds the queue first. If no chat source lacks material, that result is used as it is.
  // Otherwise: without access, a non-empty queue is still shown and an empty one becomes the
  // access error. Offline, an empty queue becomes the offline error. With credits, sentences are
  // written and the queue is built again, unless the call failed and the first queue was empty.
  // With no credits, the first result stands.
  auto db = deps_.database();
  QueueResult result = buildLaunchQueue(*db, ctx.profileId, launch, deps_.random, ctx.writeToken);
  const std::size_t chatWithout =
      deps_.countChatSourcesWithoutMaterial
          ? deps_.countChatSourcesWithoutMaterial(ctx.profileId, *launch.sources)
          : 0;
  if (chatWithout == 0) return PreparedQueue{std::move(result)};
  const auto access = deps_.resolveAccess();
  if (access.kind != llm::LlmAccess::Kind::Ok || !access.model) {
    if (result.kind != QueueResult::Kind::Queue) {
      const std::string text = accessErrorText(access);
      update([&] {
        if (isCurrentLocked(ctx)) error_ = text;
      });
      // nullopt tells runInit to stop; the error text is already on the session.
      return std::nullopt;
    }
  } else if (deps_.offline && deps_.offline()) {
    if (result.kind != QueueResult::Kind::Queue) {
      result = QueueResult{QueueResult::Kind::LlmError, {}, offlineError()};
    }
  } else if (creditsAllowGeneration(access) && deps_.generateForChatSources) {
    if (!isCurrent(ctx)) return std::nullopt;
    const auto callError =
        deps_.generateForChatSources(*access.model, ctx.profileId, *launch.sources, abort);
    if (callError && result.kind != QueueResult::Kind::Queue) {
      result = QueueResult{QueueResult::Kind::LlmError, {}, callError};
    } else {
      result = buildLaunchQueue(*db, ctx.profileId, launch, deps_.random, ctx.writeToken);
    }
  }
  // All-done is reported as no data while chat sources still have no material, so the learner is
  // not told everything is finished.
  if (result.kind == QueueResult::Kind::EmptyAllDone &&
      deps_.countChatSourcesWithoutMaterial(ctx.profileId, *launch.sources) > 0) {
    result.kind = QueueResult::Kind::EmptyNoData;
  }
  return PreparedQueue{std::move(result), access.transport};
}

// The whole profile's material. What can be practised now is shown now, and the stored errors and
// saved words that deserve material and have none get it while the learner practises (it joins the
// next session). Only an empty queue waits for the model.
std::optional<PracticeSession::PreparedQueue> PracticeSession::prepareProfileQueue(
    const SessionContext& ctx, const LaunchOptions& launch, const CancellationTokenPtr& abort,
    bool generate) {
  // Keeps the launch's limit and drops its sources. A non-empty queue is shown at once, with
  // writing behind it when allowed. Only an empty queue waits for a background run, then for the
  // single-flight preparer with the uncovered-source generation attached.
  auto db = deps_.database();
  const LaunchOptions wholeProfile{launch.limit, std::nullopt};
  auto result = buildLaunchQueue(*db, ctx.profileId, wholeProfile, deps_.random, ctx.writeToken);
  if (result.kind == QueueResult::Kind::Queue || !generate) {
    // behind is true only when generation is allowed and there are exercises to show.
    const bool behind = generate && result.kind == QueueResult::Kind::Queue;
    return PreparedQueue{std::move(result), llm::LlmTransport::Direct, behind};
  }
  // A run behind the last session may be writing this very material: wait for it, not ask twice.
  if (!awaitBackgroundGeneration(ctx.profileId, abort) || !isCurrent(ctx)) return std::nullopt;
  const auto access = deps_.resolveAccess ? deps_.resolveAccess() : llm::LlmAccess{};
  if (access.kind != llm::LlmAccess::Kind::Ok || !access.model ||
      (deps_.offline && deps_.offline())) {
    // The queue is built again because the background run just awaited may have written material.
    return cannotGenerate(
        ctx, access,
        buildLaunchQueue(*db, ctx.profileId, wholeProfile, deps_.random, ctx.writeToken));
  }
  const bool allow = creditsAllowGeneration(access);
  if (!isCurrent(ctx)) return std::nullopt;
  PrepareOptions options;
  options.limit = launch.limit;
  options.allowGeneration = allow;
  options.abortSignal = abort;
  const auto model = *access.model;
  const auto profileId = ctx.profileId;
  // Without a generation callback, options.generate stays empty.
  if (deps_.generateForUncoveredSources) {
    options.generate = [this, model, profileId, abort](const data::BoundaryToken&) {
      return deps_.generateForUncoveredSources(model, profileId, abort);
    };
  }
  return PreparedQueue{preparer_.prepareSessionQueue(ctx.profileId, options), access.transport};
}

// A queue built after the background run wins. An empty one with nothing waiting for material
// leads to the empty screens. When material is waiting, missing access gives its error text; if
// access was fine, the reason was offline, so the offline error is reported.
std::optional<PracticeSession::PreparedQueue> PracticeSession::cannotGenerate(
    const SessionContext& ctx, const llm::LlmAccess& access, QueueResult empty) {
  if (empty.kind == QueueResult::Kind::Queue) return PreparedQueue{std::move(empty)};
  // The learner has corrected texts or saved words that wait for material: say why none came.
  const bool waiting = deps_.hasUncoveredSources && deps_.hasUncoveredSources(ctx.profileId);
  if (!waiting) return PreparedQueue{std::move(empty)};
  if (access.kind != llm::LlmAccess::Kind::Ok || !access.model) {
    const std::string text = accessErrorText(access);
    update([&] {
      if (isCurrentLocked(ctx)) error_ = text;
    });
    return std::nullopt;
  }
  return PreparedQueue{QueueResult{QueueResult::Kind::LlmError, {}, offlineError()},
                       access.transport};
}

// The job captures copies of the callbacks and not this. On the proxy transport it writes only for
// the same signed-in account and a positive balance, and unlike creditsAllowGeneration it leaves
// creditNotice_ as it was. It rechecks for uncovered sources and cancellation before writing.
void PracticeSession::startBackgroundGeneration(std::int64_t profileId) {
  if (!deps_.generateForUncoveredSources || !deps_.hasUncoveredSources || !deps_.resolveAccess) {
    return;
  }
  if (deps_.offline && deps_.offline()) {
    logs::info("webview", "practice material generation skipped: offline");
    return;
  }
  auto job = [profileId, hasUncovered = deps_.hasUncoveredSources, resolve = deps_.resolveAccess,
              refresh = deps_.refreshBalance, signedIn = deps_.signedInAccountId,
              generate = deps_.generateForUncoveredSources](const CancellationTokenPtr& token) {
    if (!hasUncovered(profileId)) return;
    const auto access = resolve();
    bool allowed = access.kind == llm::LlmAccess::Kind::Ok && access.model;
    if (allowed && llm::isProxyTransport(access.transport)) {
      // Behind a session the credit notice stays the start's: no balance, no writing.
      const auto balance = refresh ? refresh() : llm::BalanceResult::unavailable("no balance");
      allowed = access.accountId == (signedIn ? signedIn() : std::nullopt) &&
                balance.kind == llm::BalanceResult::Kind::Available && balance.balance > 0;
    }
    if (allowed && !token->cancelled()) generate(*access.model, profileId, token);
  };
  // Runs are grouped per profile, which is what keepOnly, awaitProfile and release act on.
  runs_->submit(profileId, std::move(job));
}

void PracticeSession::cancelBackgroundGeneration(std::optional<std::int64_t> keepProfile) {
  runs_->keepOnly(keepProfile);
}

bool PracticeSession::awaitBackgroundGeneration(std::int64_t profileId,
                                                const CancellationTokenPtr& abort) {
  return runs_->awaitProfile(profileId, abort);
}

bool PracticeSession::backgroundGenerationRunning() const {
  return runs_->running();
}

bool PracticeSession::waitForBackgroundGeneration(std::chrono::milliseconds timeout) {
  return runs_->waitIdle(timeout);
}

// A direct transport is allowed and leaves the notice as it is. On the proxy, an account mismatch
// or an unreadable balance gives "unavailable" and a balance of 0 or less gives "zero", both
// refusing; a positive balance clears the notice. For example, a balance of 0 sets "zero" and
// returns false.
bool PracticeSession::creditsAllowGeneration(const llm::LlmAccess& access) {
  if (!llm::isProxyTransport(access.transport)) return true;
  const auto balance =
      deps_.refreshBalance ? deps_.refreshBalance() : llm::BalanceResult::unavailable("no balance");
  const auto signedIn = deps_.signedInAccountId ? deps_.signedInAccountId() : std::nullopt;
  std::optional<std::string> notice;
  bool allow = true;
  if (access.accountId != signedIn || balance.kind != llm::BalanceResult::Kind::Available) {
    notice = "unavailable";
    allow = false;
  } else if (balance.balance <= 0) {
    notice = "zero";
    allow = false;
  }
  update([&] { creditNotice_ = notice; });
  return allow;
}

// A stale context changes nothing. A Queue result replaces the exercises, starts at index 0 and
// clears the grade events and tracker. An LlmError result without an error falls back to a default
// LlmCallError, which is mapped to a failure kind and text.
void PracticeSession::applyQueueResult(const SessionContext& ctx, const PreparedQueue& prepared) {
  const QueueResult& result = prepared.result;
  update([&] {
    if (!isCurrentLocked(ctx)) return;
    switch (result.kind) {
      case QueueResult::Kind::EmptyNoData:
        movePhaseLocked(SessionEvent::NothingToDo);
        return;
      case QueueResult::Kind::EmptyAllDone:
        movePhaseLocked(SessionEvent::AllDone);
        return;
      case QueueResult::Kind::LlmError: {
        const auto error = result.error.value_or(llm::LlmCallError{});
        const auto kind = correction::generationErrorKind(error, prepared.transport);
        warn("session init failed", {{"kind", kind},
                                     {"status", error.statusCode ? nlohmann::json(*error.statusCode)
                                                                 : nlohmann::json(nullptr)}});
        generationFailureKind_ = kind;
        error_ = deps_.texts.generationError(kind);
        return;
      }
      case QueueResult::Kind::Queue:
        queue_ = result.exercises;
        currentIndex_ = 0;
        gradeEvents_.clear();
        tracker_.reset();
        movePhaseLocked(SessionEvent::QueueReady);
        prepareExerciseLocked();
        return;
    }
  });
}

// Only a current start shows the failure; a stale one fails silently.
void PracticeSession::failInit(const SessionContext& ctx, const std::exception& e, bool aborted) {
  update([&] {
    if (!isCurrentLocked(ctx)) return;
    logs::error("webview", std::string("practice init failed: ") + e.what());
    const std::string kind = aborted ? "network" : "unknown";
    generationFailureKind_ = kind;
    error_ = deps_.texts.generationError(kind);
  });
}

// Each step is ordered: waiting grades first, then schedule steps for earlier sessions, then
// pruning, then pending attempts. Captures that cannot be read are closed; the others are
// registered and saved in the background. After each step that touches the database, a stale start
// stops. The first card that can be resumed takes the screen and ends this start.
bool PracticeSession::recover(const SessionContext& ctx) {
  auto db = deps_.database();
  const auto& token = ctx.writeToken;
  applyWaitingGrades(
      *db, ctx.profileId, token, [&] { return isCurrent(ctx); }, false);
  if (!isCurrent(ctx)) return true;
  // An earlier run that ended between its answers and its end steps each of its materials
  // once now, as its own end would have.
  stepWaitingSchedules(*db, ctx.profileId, token);
  pruneOldPracticeSessions(*db, ctx.profileId, token);
  if (!isCurrent(ctx)) return true;
  const auto pending = listPendingAttempts(*db, ctx.profileId, token);
  if (!isCurrent(ctx)) return true;
  const auto langCode = deps_.profileLangCode ? deps_.profileLangCode() : std::nullopt;
  for (const auto& capture : listPendingCaptures(*db, ctx.profileId, token)) {
    auto candidate = mistakeCandidateFromCapture(capture, langCode);
    auto intent = captureIntentFromStored(capture);
    if (!candidate || !intent) {
      try {
        closeCapture(*db, capture.attemptId, token);
        warn("practice mistake capture unreadable, closed", {{"attemptId", capture.attemptId}});
      } catch (const std::exception& e) {
        warn("failed to close practice mistake capture",
             {{"attemptId", capture.attemptId}, {"error", e.what()}});
      }
      continue;
    }
    // false lets the save be posted instead of run inline.
    registerAndSave(capture.attemptId, *candidate, capture.profileId, token, false);
  }
  if (!isCurrent(ctx)) return true;
  for (const auto& attempt : pending) {
    if (resumeCard(attempt)) return true;
  }
  return false;
}

// The candidate is registered at once, so the view sees it before the save finishes. The save runs
// inline when wait is set or there is no post callback, otherwise it is posted. The job holds the
// captures through a shared pointer, and its failures are logged only.
void PracticeSession::registerAndSave(const std::string& attemptId,
                                      const MistakeCandidate& candidate, std::int64_t profileId,
                                      const data::BoundaryToken& token, bool wait) {
  captures_->registerCandidate(attemptId, candidate, profileId);
  auto captures = captures_;
  auto intent = captureIntentOf(candidate);
  auto job = [captures, attemptId, intent, profileId, token] {
    try {
      captures->save(attemptId, intent, profileId, token);
    } catch (const std::exception& e) {
      warn("practice mistake save failed", {{"attemptId", attemptId}, {"error", e.what()}});
    }
  };
  if (wait || !deps_.post) {
    job();
  } else {
    deps_.post(job);
  }
}

// Only a word card answered "remembered" or "forgotten" whose material is unchanged can be
// resumed. If a re-check is writing into that session, the loop waits on waitChanged_ until it
// stops and then tries again. Only after that does the card become live, revealed with the stored
// choice, and its grade written.
bool PracticeSession::resumeCard(const PendingAttempt& p) {
  if (p.exerciseType != "word_card") return false;
  if (p.userAnswer != kCardRememberedAnswer && p.userAnswer != kCardForgottenAnswer) return false;
  if (!materialAsShown(p)) return false;
  const auto card = exerciseOfAttempt(p);
  if (!card || card->type != ExerciseType::WordCard) return false;
  const bool remembered = p.userAnswer == kCardRememberedAnswer;
  // The card makes its session live; a re-check writing into that session finishes first, so it
  // never writes into the session on screen.
  for (bool writing = true; writing;) {
    update([&] {
      writing = recheck_.writing.count(p.sessionId) != 0;
      if (writing) return;
      resumed_ = p;
      sessionId_ = p.sessionId;
      queue_ = {*card};
      currentIndex_ = 0;
      gradeEvents_.clear();
      tracker_.reset();
      journaledIds_.insert(p.attemptId);
      ++generation_;
      outcomes_.clear();
      movePhaseLocked(SessionEvent::CardResumed);
      prepareExerciseLocked();
      cardStep_ = CardStep::Revealed;
      cardChoice_ = remembered;
      lastUserAnswer_ = p.userAnswer;
    });
    if (writing) {
      std::unique_lock lock(mutex_);
      waitChanged_.wait(lock, [&] { return recheck_.writing.count(p.sessionId) == 0; });
    }
  }
  gradeCard(remembered);
  return true;
}

// The teaching call is cancelled after the lock is released.
void PracticeSession::reset() {
  update([&] { resetLocked(); });
  if (deps_.teaching) deps_.teaching->cancel();
}

void PracticeSession::advanceLocked() {
  ++currentIndex_;
  movePhaseLocked(SessionEvent::Next);
  prepareExerciseLocked();
}

// shownIndex guards clicks made on an old screen: with it set, Next acts only in Feedback and only
// on that same index. A card must be committed unless it is in Feedback. On the last exercise
// (queue size 3, index 2, so 3 >= 3) the session ends and finalizes instead of advancing.
void PracticeSession::handleNext(std::optional<std::size_t> shownIndex) {
  bool finalize = false;
  update([&] {
    if (phaseState_.phase == Phase::Finalizing || phaseState_.phase == Phase::Summary) return;
    if (!activeLocked()) return;
    if (shownIndex && (phaseState_.phase != Phase::Feedback || *shownIndex != currentIndex_))
      return;
    const auto ex = currentLocked();
    if (ex && ex->type == ExerciseType::WordCard && cardStep_ != CardStep::Committed &&
        phaseState_.phase != Phase::Feedback) {
      return;
    }
    clearFeedbackLocked();
    if (currentIndex_ + 1 >= queue_.size()) {
      movePhaseLocked(SessionEvent::End);
      finalize = true;
    } else {
      advanceLocked();
    }
  });
  if (finalize) finalizeSession();
}

// A confirmed grade that cannot be written is dropped first. When the phase table does not reach
// Finalizing, the end is refused and false is returned. A card still saving is waited for; if it
// did not commit, the end is refused. After finalizing, an unfinished current exercise is recorded
// as unverified when it was still being checked, or as skipped when it had no outcome. The return
// value tells whether the summary is showing.
bool PracticeSession::endEarly() {
  dropUnwritableConfirmedGrade(false);
  std::string key;
  std::optional<Exercise> ex;
  bool waitCard = false;
  bool leftToRecheck = false;
  bool ending = false;
  // The phase table decides: refused while a typed answer's grade is written or waits for "Save
  // again"; an answer still with the judge is left to its call, whose verdict goes into the
  // journal after the end; a card's grade write is waited for.
  update([&] {
    if (!activeLocked()) return;
    const Wait wait = phaseState_.wait;
    // Checking: journaled, with the judge, or its verdict back and not yet written.
    const bool checking = phaseState_.phase == Phase::Checking;
    movePhaseLocked(SessionEvent::EndEarly);
    if (phaseState_.phase != Phase::Finalizing) return;
    ending = true;
    key = currentKeyLocked();
    ex = currentLocked();
    waitCard = wait == Wait::CardSaving;
    leftToRecheck = checking;
    // While the card is saving, the feedback stays until the write result is known.
    if (!waitCard) clearFeedbackLocked();
  });
  if (!ending) return false;
  if (waitCard) {
    const auto ctx = context();
    waitForGradeWrites(ctx);
    if (!isCurrent(ctx)) return false;
    bool committed = false;
    update([&] {
      committed = cardStep_ == CardStep::Committed;
      if (!committed) {
        movePhaseLocked(SessionEvent::EndRefused);
      } else {
        clearFeedbackLocked();
      }
    });
    if (!committed) return false;
  }
  finalizeSession();
  bool summary = false;
  update([&] {
    summary = phaseState_.phase == Phase::Summary;
    if (summary && ex && !tracker_.isFinished(key)) {
      tracker_.skip(key);
      auto it = std::find_if(outcomes_.begin(), outcomes_.end(),
                             [&](const ExerciseOutcome& o) { return o.key == key; });
      // An answer still being checked is not verified yet: its verdict is journaled behind the
      // learner.
      if (leftToRecheck) {
        recordOutcomeLocked(key, ex->type, "unverified");
      } else if (it == outcomes_.end()) {
        recordOutcomeLocked(key, ex->type, "skipped");
      }
    }
  });
  return summary;
}

// Wakes on every afterChange and returns once no grade write is pending or a reset has raised the
// generation.
void PracticeSession::waitForGradeWrites(const SessionContext& ctx) {
  std::unique_lock lock(mutex_);
  waitChanged_.wait(lock, [&] {
    return generation_ != ctx.generation ||
           (phaseState_.wait != Wait::Saving && phaseState_.wait != Wait::CardSaving);
  });
}

// A rejected write is turned into an abandoned attempt. If even that fails, the error is rethrown
// so the event stays queued.
void PracticeSession::settleEvent(const SessionContext& ctx, const GradeEvent& event) {
  auto db = deps_.database();
  try {
    settleAttempt(*db, event.id, ctx.writeToken);
  } catch (const data::LocalWriteRejectedError&) {
    if (!abandonAttempt(*db, event.id, ctx.writeToken)) throw;
    warn("practice attempt abandoned: its progress row no longer belongs to its material",
         {{"attemptId", event.id}});
  }
}

// A grade whose progress row has left the profile is dropped from storage and returns normally, so
// applyGradeEvents counts it as applied.
void PracticeSession::recordLocalEvent(const SessionContext& ctx, const GradeEvent& event) {
  auto db = deps_.database();
  if (!progressRowBelongs(*db, event.progressId, ctx.profileId)) {
    dropPendingLocalGrade(*db, event.id, ctx.writeToken);
    warn("practice grade dropped: its progress row no longer belongs to the profile",
         {{"eventId", event.id}});
    return;
  }
  recordProgressEvent(*db, event.id, event.progressId, event.grade, event.sessionId,
                      ctx.writeToken);
}

// Works on a copy of the events. Because they are applied in order, the applied ones are the front
// of gradeEvents_. Schedules step only when every event went in, the context is still current and
// there is a session id. A failure keeps the rest queued, sets journalError_ and moves to
// FinishFailed. A pending launch resets and starts. Example: 5 events with a failure on the fourth
// leaves 2, and 3 are popped.
void PracticeSession::finalizeSession() {
  const SessionContext ctx = context();
  waitForGradeWrites(ctx);
  auto staleReset = [&] {
    bool doReset = false;
    {
      std::lock_guard lock(mutex_);
      // A stale finish is reset only if no newer start has already replaced it.
      doReset = generation_ == ctx.generation && phaseState_.phase == Phase::Finalizing;
    }
    if (doReset) reset();
  };
  if (!isCurrent(ctx)) {
    staleReset();
    return;
  }
  std::deque<GradeEvent> events;
  std::string sessionId;
  {
    std::lock_guard lock(mutex_);
    events = gradeEvents_;
    sessionId = sessionId_;
  }
  const std::size_t before = events.size();
  try {
    applyGradeEvents(
        events, [&](const GradeEvent& e) { settleEvent(ctx, e); },
        [&](const GradeEvent& e) { recordLocalEvent(ctx, e); }, [&] { return isCurrent(ctx); });
    // Every grade of the session is in; each material it graded steps its schedule once.
    if (events.empty() && isCurrent(ctx) && !sessionId.empty()) {
      stepWaitingSchedules(*deps_.database(), ctx.profileId, ctx.writeToken, sessionId);
    }
  } catch (const std::exception& e) {
    warn("practice finalize failed", {{"error", e.what()}});
    update([&] {
      // What was applied leaves the queue; the rest waits for Next or × to try again.
      const std::size_t applied = before - events.size();
      // The emptiness check covers a reset that cleared the queue while the events were being
      // applied.
      for (std::size_t i = 0; i < applied && !gradeEvents_.empty(); ++i) gradeEvents_.pop_front();
      if (isCurrentLocked(ctx) && phaseState_.phase == Phase::Finalizing) {
        movePhaseLocked(SessionEvent::FinishFailed);
        journalError_ = true;
      }
    });
    return;
  }
  {
    std::lock_guard lock(mutex_);
    const std::size_t applied = before - events.size();
    for (std::size_t i = 0; i < applied && !gradeEvents_.empty(); ++i) gradeEvents_.pop_front();
  }
  if (!isCurrent(ctx)) {
    staleReset();
    return;
  }
  std::optional<LaunchOptions> pending;
  update([&] {
    pending = pendingLaunch_;
    if (!pending) {
      movePhaseLocked(SessionEvent::GradesApplied);
      journalError_ = false;
    }
  });
  if (pending) {
    // The launch that arrived during the session starts only now that its grades are written.
    reset();
    init(pending);
  }
  // An answer this session left with the judge (an end while it ran) is judged now.
  recheckPendingAnswers();
}

void PracticeSession::handlePracticeAgain() {
  reset();
  init(std::nullopt);
}

// Reuses the last start's launch, or none, after clearing the error.
void PracticeSession::retryInit() {
  std::optional<LaunchOptions> launch;
  update([&] {
    error_.reset();
    launch = lastLaunch_;
  });
  init(launch);
}

// Only a preparation in Loading is dropped; a session with exercises stays.
void PracticeSession::cancelPreparation() {
  bool loading;
  {
    std::lock_guard lock(mutex_);
    loading = phaseState_.phase == Phase::Loading;
  }
  if (loading) reset();
}

void PracticeSession::returnFromPreparation() {
  cancelPreparation();
  openAsk();
}

void PracticeSession::openAsk() {
  if (deps_.emit) deps_.emit("navigate", "ask");
}

void PracticeSession::openCreditCheckout() {
  if (deps_.openCheckout) deps_.openCheckout();
}

// Writes material for the next sources, then starts again. It belongs to the preparation it
// shows: "Back to chat", a profile change or a new start aborts its model calls and drops it.
void PracticeSession::handleGenerateMore() {
  std::int64_t profileId = 0;
  std::uint64_t generation = 0;
  CancellationTokenPtr abort;
  update([&] {
    if (initToken_) initToken_->cancel(kReasonNewRequest);
    initToken_ = CancellationToken::create();
    abort = initToken_;
    generation = generation_;
    confirmed_.reset();
    movePhaseLocked(SessionEvent::Start);
    generationFailureKind_.reset();
    error_.reset();
    profileId = deps_.currentProfileId ? deps_.currentProfileId().value_or(0) : 0;
  });
  auto liveLocked = [&] {
    const auto profile = deps_.currentProfileId ? deps_.currentProfileId() : std::nullopt;
    return generation_ == generation && !abort->cancelled() &&
           phaseState_.phase == Phase::Loading && profile.value_or(0) == profileId;
  };
  auto live = [&] {
    std::lock_guard lock(mutex_);
    return liveLocked();
  };
  auto fail = [&](const std::string& kind, const std::string& text) {
    update([&] {
      if (!liveLocked()) return;
      if (!kind.empty()) generationFailureKind_ = kind;
      error_ = text;
    });
  };
  try {
    const auto access = deps_.resolveAccess ? deps_.resolveAccess() : llm::LlmAccess{};
    if (!live()) return;
    if (access.kind == llm::LlmAccess::Kind::KeyringError) {
      logs::error("webview",
                  "failed to read API key " + nlohmann::json{{"error", access.error}}.dump());
    }
    // An access failure sets only the text; the failure kind stays empty.
    if (access.kind != llm::LlmAccess::Kind::Ok) return fail("", accessErrorText(access));
    if (deps_.offline && deps_.offline()) {
      return fail("network", deps_.texts.generationError("network"));
    }
    if (llm::isProxyTransport(access.transport) && !creditsAllowGeneration(access)) {
      update([&] {
        if (liveLocked()) movePhaseLocked(SessionEvent::AllDone);
      });
      return;
    }
    if (!deps_.currentLlmProfile || !deps_.currentLlmProfile() || profileId == 0) {
      return fail("", deps_.texts.noProfile());
    }
    // A run behind the session may be writing for the same sources.
    if (!awaitBackgroundGeneration(profileId, abort) || !live()) return;
    std::optional<llm::LlmCallError> callError;
    if (deps_.regenerateMaterials && access.model) {
      callError = deps_.regenerateMaterials(*access.model, profileId, abort);
    }
    if (!live()) return;
    if (callError) {
      const auto kind = correction::generationErrorKind(*callError, access.transport);
      warn("regenerate material failed",
           {{"kind", kind},
            {"status", callError->statusCode ? nlohmann::json(*callError->statusCode)
                                             : nlohmann::json(nullptr)}});
      return fail(kind, deps_.texts.generationError(kind));
    }
    bool restart = false;
    update([&] {
      restart = liveLocked();
      if (restart) resetLocked();
    });
    if (!restart) return;
    if (deps_.teaching) deps_.teaching->cancel();
    // The material just written is the learner's: no second model call for the same start.
    runInit(std::nullopt, false);
  } catch (const OperationAborted& e) {
    // An exception from a generation that is no longer live is dropped without a log.
    if (!live()) return;
    logs::error("webview", std::string("regenerate material failed: ") + e.what());
    fail("network", deps_.texts.generationError("network"));
  } catch (const std::exception& e) {
    if (!live()) return;
    logs::error("webview", std::string("regenerate material failed: ") + e.what());
    fail("unknown", deps_.texts.generationError("unknown"));
  }
}

// ---- reads -----------------------------------------------------------------------------------

Phase PracticeSession::phase() const {
  std::lock_guard lock(mutex_);
  return phaseState_.phase;
}

// Recomputed from the outcomes on every call.
PracticeSummary PracticeSession::summary() const {
  std::lock_guard lock(mutex_);
  return summarizeOutcomes(outcomes_);
}

std::optional<Exercise> PracticeSession::current() const {
  std::lock_guard lock(mutex_);
  return currentLocked();
}

std::optional<GradeResult> PracticeSession::lastResult() const {
  std::lock_guard lock(mutex_);
  return lastResult_;
}

std::optional<std::string> PracticeSession::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

bool PracticeSession::journalError() const {
  std::lock_guard lock(mutex_);
  return journalError_;
}

bool PracticeSession::checkFailed() const {
  std::lock_guard lock(mutex_);
  return checkFailure_.has_value();
}

bool PracticeSession::pendingConfirmedGrade() const {
  std::lock_guard lock(mutex_);
  return confirmed_.has_value();
}

std::deque<GradeEvent> PracticeSession::gradeEvents() const {
  std::lock_guard lock(mutex_);
  return gradeEvents_;
}

std::optional<std::string> PracticeSession::creditNotice() const {
  std::lock_guard lock(mutex_);
  return creditNotice_;
}

void PracticeSession::setCreditNotice(std::optional<std::string> notice) {
  update([&] { creditNotice_ = std::move(notice); });
}

std::string PracticeSession::currentKey() const {
  std::lock_guard lock(mutex_);
  return currentKeyLocked();
}

std::string PracticeSession::sessionId() const {
  std::lock_guard lock(mutex_);
  return sessionId_;
}

// Returns the JSON part of what the store last published.
nlohmann::json PracticeSession::snapshot() const {
  return PublishedStore::current().second;
}

bool PracticeSession::hasActivePractice() const {
  // Only a session the learner has answered or typed in holds the profile; an untouched one and
  // a preparation restart for the new profile, and a finish waits through the guard's refusal.
  std::lock_guard lock(mutex_);
  return holdsProfile(phaseState_);
}

bool PracticeSession::isFinalizing() const {
  std::lock_guard lock(mutex_);
  return phaseState_.phase == Phase::Finalizing;
}

bool PracticeSession::judgeRunning() const {
  std::lock_guard lock(mutex_);
  return phaseState_.wait == Wait::Judge;
}

// Unsaved counts as busy too, so a grade waiting for "Save again" blocks like one being written.
bool PracticeSession::busy() const {
  std::lock_guard lock(mutex_);
  return phaseState_.wait == Wait::Saving || phaseState_.wait == Wait::CardSaving ||
         phaseState_.wait == Wait::Unsaved;
}

// Ends the session with the same phase rules as endEarly.
bool PracticeSession::endEarlyForSwitch() {
  return endEarly();
}

}  // namespace quorvo::practice
