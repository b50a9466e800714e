#pragma once

// The practice session of the process: a published store ("practiceSession") that the Practice
// view renders and drives. It recovers the journal, prepares the queue (generating material when
// none is available), walks the learner through the exercises, checks and grades each answer,
// writes every grade at the end and steps each graded material's schedule once, and summarises.
//
// Every public member may be called from any worker; the model and the database are reached
// outside the store's lock. Each operation takes a SessionContext and re-checks it after every
// blocking step, dropping its result without a trace once it is no longer current.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/app/cancellation.h"
#include "core/app/store.h"
#include "core/data/boundary.h"
#include "core/data/sqlite_connection.h"
#include "core/llm/access/balance_tracker.h"
#include "core/llm/access/llm_access.h"
#include "core/llm/ops/check_ask.h"
#include "core/practice/checking.h"
#include "core/practice/exercises.h"
#include "core/practice/generation_runs.h"
#include "core/practice/journal.h"
#include "core/practice/judge.h"
#include "core/practice/mistakes.h"
#include "core/practice/queue.h"
#include "core/practice/session_phase.h"
#include "core/practice/teaching.h"
#include "core/switching/profile_switch_guard.h"

namespace quorvo::practice {

struct ExerciseOutcome {
  std::string key;
  ExerciseType type = ExerciseType::Translate;
  std::string outcome;  // correct, wrong, skipped, unverified
  bool wasUnverified = false;
};

struct PracticeSummary {
  int correct = 0;
  int wrong = 0;
  int graded = 0;
  int unverified = 0;
  int remembered = 0;
  int notRemembered = 0;
  bool operator==(const PracticeSummary&) const = default;
};
// Over the latest outcome of each key.
PracticeSummary summarizeOutcomes(const std::vector<ExerciseOutcome>& outcomes);

struct SessionContext {
  std::uint64_t generation = 0;
  std::int64_t profileId = 0;
  std::optional<std::string> accountId;
  std::int64_t accountEpoch = 0;
  data::BoundaryToken writeToken;
};

// The texts the session shows for failures it cannot take from the model layer.
struct SessionTexts {
  std::function<std::string()> noApiKey = [] { return std::string("errors.noApiKey"); };
  std::function<std::string()> noSession = [] { return std::string("errors.noSession"); };
  std::function<std::string()> keyringUnavailable = [] {
    return std::string("errors.keyringUnavailable");
  };
  std::function<std::string()> noProfile = [] { return std::string("practice.noProfile"); };
  std::function<std::string(const std::string& kind)> generationError =
      [](const std::string& kind) { return "practice.generationError." + kind; };
};

struct SessionDependencies {
  std::function<std::shared_ptr<data::Connection>()> database;
  // Milliseconds of a monotonic clock: response times and durations.
  std::function<double()> nowMs;
  WallClock wallClock = systemWallClock();
  RandomSource random;
  std::function<std::string()> newId;
  // Runs a job that the caller does not wait for (teaching, capture saves).
  std::function<void(std::function<void()>)> post;
  // Runs the material generation that a started session leaves behind it; unset runs it at once,
  // after the first exercise is shown.
  std::function<void(std::function<void()>)> background;

  std::function<std::optional<std::int64_t>()> currentProfileId;
  std::function<std::optional<llm::LlmProfile>()> currentLlmProfile;
  std::function<std::optional<std::string>()> profileLangCode;  // of the session profile
  std::function<std::optional<std::string>()> signedInAccountId;
  std::function<std::string()> explanationLang;

  // Model access with the configured model, and the forced credit refresh.
  std::function<llm::LlmAccess()> resolveAccess;
  std::function<llm::BalanceResult()> refreshBalance;
  // Generation runs; each answers the call error, if any.
  std::function<std::optional<llm::LlmCallError>(const llm::ModelHandle&, std::int64_t profileId,
                                                 CancellationTokenPtr)>
      generateForUncoveredSources;
  std::function<std::optional<llm::LlmCallError>(const llm::ModelHandle&, std::int64_t profileId,
                                                 const std::vector<SourceRef>&,
                                                 CancellationTokenPtr)>
      generateForChatSources;
  std::function<std::optional<llm::LlmCallError>(const llm::ModelHandle&, std::int64_t profileId,
                                                 CancellationTokenPtr)>
      regenerateMaterials;
  // Whether stored errors or saved words of the profile deserve material and have none.
  std::function<bool(std::int64_t profileId)> hasUncoveredSources;
  // The launch's saved words that come from a chat and have no sentence material.
  std::function<std::size_t(std::int64_t profileId, const std::vector<SourceRef>&)>
      countChatSourcesWithoutMaterial;

  std::shared_ptr<JudgeRunner> judge;
  // The judge of answers checked again behind the learner: a runner of its own, so the re-check
  // and the learner's check never supersede one another. Unset: nothing is checked again.
  std::shared_ptr<JudgeRunner> recheckJudge;
  // Runs the re-check of pending answers (one at a time) off the caller's thread; unset runs it
  // at once.
  std::function<void(std::function<void()>)> recheck;
  std::shared_ptr<TeachingRunner> teaching;
  // saveCorrection of a capture; the session supplies the journal's acknowledgement.
  std::function<std::int64_t(const std::string& attemptId, const CaptureIntent& intent,
                             std::int64_t profileId, const data::BoundaryToken& token)>
      saveCorrection;

  SessionTexts texts;
  std::function<bool(const std::string& text)> isCredentialErrorText;
  // Emits an event to the windows ("navigate" with "ask").
  std::function<void(const std::string& event, const nlohmann::json& payload)> emit;
  std::function<void()> openCheckout;
  // Whether local data may be read for the signed-in account; until the account binding is
  // wired, always.
  std::function<bool()> prepareLocalDataAccess = [] { return true; };
  std::function<void()> runSync = [] {};
  // Whether the device reports itself offline.
  std::function<bool()> offline = [] { return false; };
  // Called after every published change (the switch guard republishes).
  std::function<void()> onChanged;
};

class PracticeSession : public PublishedStore, public switching::PracticeGate {
 public:
  explicit PracticeSession(SessionDependencies deps);
  ~PracticeSession() override;

  // The view's mount: installs the diagnostic observer, asks for local data access, starts a
  // sync run (not waited for) and opens the session unless access was refused.
  void mount(const std::optional<LaunchOptions>& launch);
  // The view's unmount: removes the observer, cancels a preparation and the teaching.
  void unmount();
  // The current profile changed while the view is shown.
  void profileChanged();
  // The profile store changed, wherever it was changed from (tray, Settings, the layout, a
  // removal, the profiles loaded at start), with the view shown or not: work for another profile
  // stops, and the answers that the profile's earlier sessions left pending are checked again.
  void activeProfileChanged(std::optional<std::int64_t> active);

  // Judges again, behind the learner, every answer that the journal holds pending for the current
  // profile outside the session on screen (the program ended while the judge ran, or the
  // learner's check brought no verdict or failed), and steps its material once for the session
  // it belongs to. A re-check that cannot reach the model leaves the answer pending for the next
  // start or Practice open and counts it in the view; an answer the model answers without a
  // verdict, or whose material changed since it was shown, is closed. One pass at a time; a call
  // during a pass runs one more after it.
  void recheckPendingAnswers();
  // Tests and benchmarks: waits (at most `timeout`) until no re-check runs or is asked for.
  bool waitForRecheck(std::chrono::milliseconds timeout);
  // The program is ending: the re-check's model call is aborted (its answer stays pending) and
  // the pass is waited for.
  void stopRecheck();
  // The profile's rows are about to be deleted: its runs stop first. False when one did not stop
  // within `timeout` (its writes then fail and are logged).
  bool releaseProfile(std::int64_t profileId, std::chrono::milliseconds timeout);

  void open(const std::optional<LaunchOptions>& launch);
  void init(const std::optional<LaunchOptions>& launch);
  void reset();
  bool endEarly();
  // Goes on after feedback or a committed card. With the position the learner saw, only from
  // that exercise's feedback, so a repeated key press never skips the next exercise unseen.
  void handleNext(std::optional<std::size_t> shownIndex = std::nullopt);
  // Leaves an exercise whose check failed and could be asked again (it counts as unverified).
  void skipFailedCheck();
  void handlePracticeAgain();
  void handleGenerateMore();
  void retryInit();
  void cancelPreparation();
  void returnFromPreparation();
  void openAsk();
  void openCreditCheckout();

  // Answers.
  void setUserAnswer(const std::string& answer);
  // Checks the answer shown (the typed text, or the word order's preview).
  void handleSubmit(const std::optional<std::string>& answerShown = std::nullopt);
  void retryConfirmedGradeWrite();
  void handleDontKnow();
  void handleSuspend();
  void revealCardAnswer();
  void gradeCard(bool remembered);
  void toggleWord(const std::string& word, std::size_t index);
  bool isWordSelected(const std::string& word, std::size_t index) const;
  void retryMistakeCandidate(const std::string& key);
  void cancelTeaching();
  void setDiagnosticObserver(std::function<void(const AttemptEvent&)> observer);

  // What tests and the wiring read.
  Phase phase() const;
  PracticeSummary summary() const;
  std::optional<Exercise> current() const;
  std::optional<GradeResult> lastResult() const;
  std::optional<std::string> error() const;
  bool journalError() const;
  bool checkFailed() const;
  bool pendingConfirmedGrade() const;
  std::deque<GradeEvent> gradeEvents() const;
  std::string sessionId() const;
  std::string currentKey() const;
  // Whether material is being written behind a running session; waits (at most `timeout`) until
  // it is not.
  bool backgroundGenerationRunning() const;
  bool waitForBackgroundGeneration(std::chrono::milliseconds timeout);
  // Stops a background run (the program is ending).
  void stopBackgroundGeneration() { cancelBackgroundGeneration(std::nullopt); }
  // The credit notice the judge also sets (nothing, "zero" or "unavailable").
  std::optional<std::string> creditNotice() const;
  void setCreditNotice(std::optional<std::string> notice);
  nlohmann::json snapshot() const;

  // The switch guard's view of the session.
  bool hasActivePractice() const override;
  bool isFinalizing() const override;
  bool judgeRunning() const override;
  bool busy() const override;
  bool endEarlyForSwitch() override;

 protected:
  nlohmann::json snapshotLocked() const override;

 private:
  struct ConfirmedGrade {
    std::string key;
    Exercise exercise;
    std::string answer;
    double responseTimeMs = 0;
    bool isCorrect = false;
    std::string attemptId;
    SessionContext reportContext;
    std::optional<JudgeVerdict> verdict{};
    bool journaled = false;
    std::vector<JudgeError> errors{};
    std::optional<std::vector<JudgeAdvice>> advice{};
    std::optional<MistakeCandidate> mistakeCandidate{};
  };

  template <typename F>
  void update(F&& change) {
    mutate(std::forward<F>(change));
    afterChange();
  }
  // Work that a change asked for and that must not run under the store's lock.
  void afterChange();

  SessionContext contextLocked() const;
  SessionContext context() const;
  bool isCurrentLocked(const SessionContext& ctx) const;
  bool isCurrent(const SessionContext& ctx) const;
  bool activeLocked() const;
  std::optional<Exercise> currentLocked() const;
  std::string currentKeyLocked() const;
  void prepareExerciseLocked();
  void clearFeedbackLocked();
  void resetLocked();
  void recordOutcomeLocked(const std::string& key, ExerciseType type, const std::string& outcome,
                           bool wasUnverified = false);
  void emitEvent(const AttemptEvent& event);
  void emitPhase(const TrackedAttempt& attempt, const std::string& phase, const std::string& status,
                 std::optional<double> durationMs = std::nullopt,
                 std::optional<std::string> errorCategory = std::nullopt);

  // Init steps.
  struct InitStart {
    SessionContext context;
    CancellationTokenPtr abort;
  };
  // `generate` false: no model call for the uncovered sources (Generate more has just made one).
  void runInit(const std::optional<LaunchOptions>& launch, bool generate = true);
  // Loading with the session profile; nothing when the init was refused or has no profile.
  std::optional<InitStart> beginInit(const std::optional<LaunchOptions>& launchIn,
                                     const LaunchOptions& launch);
  // A new session id, recorded with the day it started.
  void startSessionId(const SessionContext& ctx);
  // A prepared queue and the transport its generation used (a failure's text depends on it).
  struct PreparedQueue {
    QueueResult result;
    llm::LlmTransport transport = llm::LlmTransport::Direct;
    // The queue was read without waiting for the uncovered sources: write theirs behind it.
    bool generateBehind = false;
  };
  // The queue, or nothing when the start ended on its own (an error shown, or overtaken).
  std::optional<PreparedQueue> prepareLaunchQueue(const SessionContext& ctx,
                                                  const LaunchOptions& launch,
                                                  const CancellationTokenPtr& abort);
  std::optional<PreparedQueue> prepareProfileQueue(const SessionContext& ctx,
                                                   const LaunchOptions& launch,
                                                   const CancellationTokenPtr& abort,
                                                   bool generate);
  // What the start says when there is nothing to practise and the model cannot write it.
  std::optional<PreparedQueue> cannotGenerate(const SessionContext& ctx,
                                              const llm::LlmAccess& access, QueueResult empty);
  // Material for the uncovered sources, written while the learner practises; one run at a time,
  // joined by the next session of the same profile.
  void startBackgroundGeneration(std::int64_t profileId);
  void cancelBackgroundGeneration(std::optional<std::int64_t> keepProfile);
  // Waits while a background run of the profile writes; false when `abort` fired first.
  bool awaitBackgroundGeneration(std::int64_t profileId, const CancellationTokenPtr& abort);
  std::string accessErrorText(const llm::LlmAccess& access) const;
  bool recover(const SessionContext& ctx);
  // Settles the graded attempts and records the kept local grades of the profile in answer
  // order (but the live session's, when asked); answers the sessions they belong to. Stops when
  // `current` turns false.
  std::set<std::string> applyWaitingGrades(data::Connection& db, std::int64_t profileId,
                                           const data::BoundaryToken& token,
                                           const std::function<bool()>& current,
                                           bool skipLiveSession);
  // The re-check.
  // Left: its session went live meanwhile, which keeps its answers.
  enum class RecheckOutcome { Graded, Closed, Waiting, Left, Stopped };
  void runRecheckPass();
  RecheckOutcome recheckAttempt(data::Connection& db, const PendingAttempt& attempt,
                                const data::BoundaryToken& token);
  // Commits a verdict of a pending answer (the quality of its stored response time), settles
  // it and saves its capture; Left when its session is live. The step is the pass's.
  RecheckOutcome commitVerdict(data::Connection& db, const std::string& attemptId,
                               const std::string& sessionId, std::int64_t profileId,
                               double responseTimeMs, const JudgeResult& judged,
                               const data::BoundaryToken& token);
  // Writes into a session the re-check does not leave to its owner: false when the session is
  // live (or the re-check stops). While held, the session cannot become live (a card resumed
  // into it waits), so the write never lands in a session on screen.
  bool holdSessionForRecheck(const std::string& sessionId);
  void releaseSessionForRecheck(const std::string& sessionId);
  // A verdict of the learner's check that came back after its session ended (or was left): it
  // goes into the journal and steps its session as the re-check would, once the session's own
  // finish is done. False when it was not written (no verdict, another owner, its session live,
  // a failed write).
  bool journalLateVerdict(const SessionContext& ctx, const std::string& attemptId,
                          const std::string& sessionId, double responseTimeMs,
                          const JudgeResult& judged);
  // The session whose answers the re-check leaves alone: the one on screen or being finished.
  std::string liveSessionIdLocked() const;
  // The learner's check lets go of its answer (judging_); answers whether a re-check pass left
  // the answer to it meanwhile.
  bool letGoOfAnswer(const std::string& attemptId);
  bool resumeCard(const PendingAttempt& attempt);
  void applyQueueResult(const SessionContext& ctx, const PreparedQueue& prepared);
  void failInit(const SessionContext& ctx, const std::exception& e, bool aborted);
  // Over the proxy: refreshes the balance and answers whether generation may run.
  bool creditsAllowGeneration(const llm::LlmAccess& access);

  // Ending.
  void finalizeSession();
  void settleEvent(const SessionContext& ctx, const GradeEvent& event);
  void recordLocalEvent(const SessionContext& ctx, const GradeEvent& event);
  // Until no grade write of the context's session runs (the phase table's Saving or CardSaving).
  void waitForGradeWrites(const SessionContext& ctx);

  // Checking.
  void checkAnswer(const Exercise& exercise, const std::string& key, const std::string& answer,
                   double responseTimeMs);
  std::optional<GradeResult> recordGrade(const Exercise& exercise, const std::string& key,
                                         const std::string& answer, double responseTimeMs,
                                         bool isCorrect, const SessionContext& ctx,
                                         const std::optional<std::string>& attemptId,
                                         const std::string& eventId,
                                         const std::optional<CaptureIntent>& capture);
  void journal(const SessionContext& ctx, const Exercise& exercise, const std::string& key,
               const std::string& attemptId, const std::string& sessionId,
               const std::string& answer, double responseTimeMs);
  // A confirmed grade that can never be written is dropped: its answer counts as unverified.
  void requestTeaching();
  // Copies what the view shows of the teaching and the captures into the store (outside their
  // locks, so no lock is ever taken inside another).
  void refreshTeachingView();
  void refreshCaptureView();
  void dropUnwritableConfirmedGrade(bool advance);
  void registerAndSave(const std::string& attemptId, const MistakeCandidate& candidate,
                       std::int64_t profileId, const data::BoundaryToken& token, bool wait);
  void advanceLocked();

  SessionDependencies deps_;
  std::unique_ptr<GenerationRuns> runs_;
  SessionQueuePreparer preparer_;
  std::shared_ptr<MistakeCaptures> captures_;

  // Moves the phase state by the session's state machine (session_phase.h); the only writer of
  // it. The second form moves it only for an operation of the session still shown (a reset or a
  // new start since leaves the newer session's state alone).
  void movePhaseLocked(SessionEvent event);
  void movePhaseForLocked(const SessionContext& ctx, SessionEvent event);

  // Under the store's lock.
  // Where the session is, what it waits for, whether the learner engaged and how it started.
  PhaseState phaseState_;
  std::vector<Exercise> queue_;
  std::size_t currentIndex_ = 0;
  std::int64_t sessionProfile_ = 0;
  std::string sessionId_;
  std::uint64_t generation_ = 0;
  std::vector<ExerciseOutcome> outcomes_;
  std::deque<GradeEvent> gradeEvents_;
  std::set<std::string> journaledIds_;
  std::optional<LaunchOptions> lastLaunch_;
  std::optional<LaunchOptions> pendingLaunch_;
  std::optional<std::string> error_;
  std::optional<std::string> generationFailureKind_;
  std::optional<std::string> creditNotice_;
  CancellationTokenPtr initToken_;
  std::uint64_t initNumber_ = 0;

  std::string userAnswer_;
  double exerciseStart_ = 0;
  std::vector<std::string> selectedWords_;
  std::vector<std::string> availableWords_;
  std::optional<GradeResult> lastResult_;
  std::optional<Exercise> lastExercise_;
  std::string lastUserAnswer_;
  // The last check of the exercise on screen failed: why, and whether it may be asked again.
  struct CheckFailure {
    bool offline = false;
    // The field stays open with "Check again" and "Skip".
    bool canRetry = false;
    // The text of the missing credential when the check failed for want of one.
    std::optional<std::string> credentials;
  };
  std::optional<CheckFailure> checkFailure_;
  // View data: the last journal or grade write failed. The view shows the error; it never
  // decides a move.
  bool journalError_ = false;
  // The grade that waits for "Save again" (the phase state's Wait::Unsaved, or Saving while it is
  // written again): what the retry writes, never whether it may.
  std::optional<ConfirmedGrade> confirmed_;
  // A word card on screen: its answer hidden, shown, its grade being saved, or saved.
  enum class CardStep { Hidden, Revealed, Saving, Committed };
  CardStep cardStep_ = CardStep::Hidden;
  std::optional<bool> cardChoice_;  // kept across a failed save: the same grade is tried again
  // Notified after every change: the waits of the phase table may have ended.
  std::condition_variable waitChanged_;
  std::vector<JudgeError> judgeErrors_;
  std::optional<std::vector<JudgeAdvice>> judgeAdvice_;
  std::optional<PendingAttempt> resumed_;
  TeachingState teachingState_ = TeachingState::Idle;
  std::vector<TeachingNote> teachingNotes_;
  // View data: the teaching has explanations still to write. It never decides a move.
  bool missingFeedback_ = false;
  nlohmann::json captureView_ = nlohmann::json::object();
  // Work that a change asked for, run by afterChange once the store's lock is released (the
  // judge, the teaching and the captures take their own locks). Requests, not state: they never
  // decide a move.
  std::atomic<bool> cancelFeedback_{false};
  std::atomic<bool> resetCaptures_{false};
  AttemptTracker tracker_;
  std::function<void(const AttemptEvent&)> observer_;
  // The re-check of pending answers: whether a pass runs or is asked for again, how many earlier
  // answers it is checking now, and how many still wait for a check after the last pass (the
  // view's line). The captures of re-checked answers are saved apart from the session's view.
  struct Recheck {
    bool running = false;
    bool again = false;
    bool stopping = false;
    int checking = 0;
    int waiting = 0;
    // Sessions the re-check writes into now.
    std::multiset<std::string> writing;
  };
  // Answers whose learner's check is with the model, from the ask until its verdict is written
  // (or the call gave it up): the re-check leaves them to it, so one answer never goes to the
  // model twice. True once a pass left one: the check asks for another pass when it does not
  // write the answer itself.
  std::map<std::string, bool> judging_;
  // The answer whose judge call the session waits for (the phase table's Wait::Judge).
  std::string judgeAttempt_;
  // A session that ended while the judge ran lets its call finish: afterChange releases it from
  // the runner before any cancel, so neither the end nor what follows it aborts a paid call.
  std::optional<std::string> releaseJudge_;
  Recheck recheck_;
  std::shared_ptr<MistakeCaptures> recheckCaptures_;
};

}  // namespace quorvo::practice
