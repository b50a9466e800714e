#pragma once

// The phases of a practice session as a state machine over what happens to it.
//
// Rules it keeps:
// - A start (init, Generate more, a restart after a profile change) leads to Loading from
//   anywhere but Finalizing: grades being written are never dropped by a new start.
// - Loading ends in Exercise (a queue, or a card resumed from the journal), in one of the two
//   empty screens, or stays Loading with an error shown.
// - An answer that needs the model is Checking; a graded answer is Feedback; a check, journal
//   or grade write that failed goes back to Exercise, where the answer can be tried again.
// - Ending (the last Next, × or a launch over an active session) is Finalizing, which remembers
//   the phase it left: grades applied lead to Summary; a finish that failed returns to that
//   phase (to Exercise from Checking); a card whose grade did not commit while the end waited
//   for it returns to Exercise.
// - Nothing that arrives late changes Finalizing or Summary but a reset: a judged answer or a
//   failed check that lands while the session ends is dropped.
// - A reset (a profile change that the view sees, Practice again, a finish gone stale) and a
//   kill leave no session; the next start recovers what the journal holds, and a card that
//   waited for its grade is resumed as a one-card session.
// - Material written behind the session (generation done) never moves the phase: the learner
//   stays where they are.
// - The phase moves only through nextPhase; an event that does not apply leaves it as it is.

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

enum class SessionEvent {
  Start,           // init, Generate more
  QueueReady,      // the start has exercises
  CardResumed,     // the start resumed a card from the journal
  NothingToDo,     // the start found no material at all
  AllDone,         // the start found nothing left for its sources
  NeedsJudge,      // an answer goes to the model
  Graded,          // an answer (or a card, a "Don't know") got its grade
  CheckFailed,     // the check, the journal write or the grade write failed
  Next,            // Next, not on the last exercise
  End,             // the last Next, ×, a launch over an active session
  EndRefused,      // the card grade the end waited for did not commit
  FinishFailed,    // writing the grades at the end failed
  GradesApplied,   // every grade of the session is written
  Reset,           // a profile change, Practice again, a stale finish
  Killed,          // the process ended; only the journal remains
  GenerationDone,  // material written behind the session is in
};

struct PhaseState {
  Phase phase = Phase::None;
  // While Finalizing: the phase it returns to when the end does not come about.
  Phase returnTo = Phase::None;
  bool operator==(const PhaseState&) const = default;
};

PhaseState nextPhase(PhaseState state, SessionEvent event);

// Exercise, Checking or Feedback: a session the learner is in.
bool isActivePhase(Phase phase);

}  // namespace quorvo::practice
