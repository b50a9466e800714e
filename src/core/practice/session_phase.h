#pragma once

// The phases of a practice session as a state machine over what happens to it.
//
// Rules it keeps:
// - A start (init, Generate more, a restart after a profile change) leads to Loading from
//   anywhere but Finalizing: grades being written are never dropped by a new start. A start
//   begins a new session: nothing waits, the learner has not engaged, and it is launched only
//   when it came with a chat's sources.
// - Loading ends in Exercise (a queue, or a card resumed from the journal), in one of the two
//   empty screens, or stays Loading with an error shown.
// - An answer that needs the model is Checking; a graded answer is Feedback; a check or journal
//   write that failed goes back to Exercise, where the answer can be tried again.
// - The learner's first typing or answer in an active phase makes the session theirs (engaged):
//   from then a profile switch asks first. An end that fails keeps it theirs.
// - While the judge runs or a grade is written (a typed answer's, a "Don't know"'s or a word
//   card's) the session waits for it. A grade write that fails goes back to Exercise and keeps
//   the decided grade waiting for "Save again"; saving it again waits for that write, and a grade
//   that can never be written is dropped. A card whose write fails shows its face again and is
//   graded anew. A wait ends only by its own event (or a start, a reset, a kill), in whatever
//   phase it ends; the judge only waits in Checking.
// - The learner's end (× or a switch) is refused while a typed answer's grade is written or waits
//   for "Save again". An end while the judge runs ends the session at once: the judge call is
//   let finish, and its verdict goes into the journal for the ended session (without a verdict
//   the answer stays pending and is judged again behind the learner). An end while a card's grade
//   is written waits for that write (the finish waits for it). The last Next and a launch over an
//   active session end it anyway (the finish waits for the write in flight).
// - Next waits while a card's grade is written.
// - Ending is Finalizing, which remembers the phase it left: grades applied lead to Summary; a
//   finish that failed returns to that phase (to Exercise from Checking); a card whose grade
//   did not commit while the end waited for it returns to Exercise.
// - Nothing that arrives late changes the phase in Finalizing or Summary but a reset: a judged
//   answer or a failed check that lands while the session ends is dropped.
// - A reset (a profile change that the view sees, Practice again, a finish gone stale) and a
//   kill leave no session; the next start recovers what the journal holds, and a card that
//   waited for its grade is resumed as a one-card session.
// - Material written behind the session (generation done) never moves the phase: the learner
//   stays where they are.
// - The phase state moves only through nextPhase; an event that does not apply leaves it as it
//   is.

#include <string_view>

namespace quorvo::practice {

enum class Phase {
  None,
  Loading,
  Exercise,
  Checking,
  Feedback,
  Finalizing,
  Summary,
  EmptyNoData,
  EmptyAllDone
};
std::string_view phaseName(Phase phase);  // null for None

// What the session waits for beside its phase.
enum class Wait {
  Nothing,
  Judge,       // the judge call of the answer runs
  Saving,      // a grade write of a typed answer or a "Don't know" runs
  Unsaved,     // a decided grade whose write failed waits for "Save again"
  CardSaving,  // a word card's grade write runs
};

enum class SessionEvent {
  Start,              // init without a chat's sources, Generate more
  StartLaunched,      // init with a chat's sources
  QueueReady,         // the start has exercises
  CardResumed,        // the start resumed a card from the journal
  NothingToDo,        // the start found no material at all
  AllDone,            // the start found nothing left for its sources
  Engaged,            // the learner typed, chose a word or answered
  NeedsJudge,         // an answer goes to the model
  JudgeAsked,         // the judge call starts
  JudgeAnswered,      // the judge call returned (with a verdict or not)
  GradeWriteStarted,  // a decided grade is being written (first time or "Save again")
  CardWriteStarted,   // a word card's grade is being written
  GradeWriteEnded,    // the grade write (or a card's) ended without keeping a grade to save again
  GradeWriteFailed,   // the grade write failed: the grade waits for "Save again"
  GradeDropped,       // a grade waiting for "Save again" can never be written
  Graded,             // an answer (or a card, a "Don't know") got its grade
  CheckFailed,        // the check or the journal write failed
  Next,               // Next, not on the last exercise
  End,                // the last Next, a launch over an active session
  EndEarly,           // ×, a confirmed profile switch
  EndRefused,         // the card grade the end waited for did not commit
  FinishFailed,       // writing the grades at the end failed
  GradesApplied,      // every grade of the session is written
  Reset,              // a profile change, Practice again, a stale finish
  Killed,             // the process ended; only the journal remains
  GenerationDone,     // material written behind the session is in
};

struct PhaseState {
  Phase phase = Phase::None;
  // While Finalizing: the phase it returns to when the end does not come about.
  Phase returnTo = Phase::None;
  Wait wait = Wait::Nothing;
  // The learner has typed or answered in this session.
  bool engaged = false;
  // The session was started with a chat's sources: opening Practice again starts afresh.
  bool launched = false;
  bool operator==(const PhaseState&) const = default;
};

PhaseState nextPhase(PhaseState state, SessionEvent event);

// Exercise, Checking or Feedback: a session the learner is in.
bool isActivePhase(Phase phase);
// A session the learner has engaged in: a profile switch asks before it ends it.
bool holdsProfile(const PhaseState& state);

}  // namespace quorvo::practice
