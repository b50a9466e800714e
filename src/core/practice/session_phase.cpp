/*
 * Names each practice phase and moves a PhaseState through the session's state machine, one event
 * at a time. nextPhase takes the state by value and returns the changed copy, so the caller must
 * keep the result. An event that does not fit the current phase or wait comes back unchanged. Of
 * the two helpers, `to` sets the phase and clears returnTo, while `waiting` sets only the wait.
 * holdsProfile adds the engaged flag on top of isActivePhase.
 */
#include "core/practice/session_phase.h"

namespace quorvo::practice {

std::string_view phaseName(Phase phase) {
  switch (phase) {
    case Phase::None:
      return "";
    case Phase::Loading:
      return "loading";
    case Phase::Exercise:
      return "exercise";
    case Phase::Checking:
      return "checking";
    case Phase::Feedback:
      return "feedback";
    case Phase::Finalizing:
      return "finalizing";
    case Phase::Summary:
      return "summary";
    case Phase::EmptyNoData:
      return "empty_no_data";
    case Phase::EmptyAllDone:
      return "empty_all_done";
  }
  // Reached only for a value outside the named cases; it gives the same empty name as None.
  return "";
}

bool isActivePhase(Phase phase) {
  return phase == Phase::Exercise || phase == Phase::Checking || phase == Phase::Feedback;
}

bool holdsProfile(const PhaseState& state) {
  return isActivePhase(state.phase) && state.engaged;
}

PhaseState nextPhase(PhaseState state, SessionEvent event) {
  using E = SessionEvent;
  using P = Phase;
  using W = Wait;
  const P phase = state.phase;
  // The phase moves; what the session waits for, its engagement and its launch stay.
  auto to = [&state](P next) {
    PhaseState moved = state;
    moved.phase = next;
    moved.returnTo = P::None;
    return moved;
  };
  auto waiting = [&state](W wait) {
    PhaseState moved = state;
    moved.wait = wait;
    return moved;
  };
  switch (event) {
    case E::Start:
    case E::StartLaunched:
      if (phase == P::Finalizing) return state;
      // A start builds a fresh state. For example, Feedback with wait Saving and engaged true
      // becomes Loading with no wait and not engaged; only StartLaunched sets launched.
      return PhaseState{P::Loading, P::None, W::Nothing, false, event == E::StartLaunched};
    case E::QueueReady:
    case E::CardResumed:
      return phase == P::Loading ? to(P::Exercise) : state;
    case E::NothingToDo:
      return phase == P::Loading ? to(P::EmptyNoData) : state;
    case E::AllDone:
      return phase == P::Loading ? to(P::EmptyAllDone) : state;
    case E::Engaged:
      // Set in place, so the phase is untouched. Once true, engaged stays until a start, a reset
      // or a kill.
      if (isActivePhase(phase)) state.engaged = true;
      return state;
    case E::NeedsJudge:
      return phase == P::Exercise ? to(P::Checking) : state;
    case E::JudgeAsked:
      // An answer whose session ended before its judge was asked stays for the re-check.
      return phase == P::Checking && state.wait == W::Nothing ? waiting(W::Judge) : state;
    case E::JudgeAnswered:
      return state.wait == W::Judge ? waiting(W::Nothing) : state;
    case E::GradeWriteStarted:
      if (phase != P::Exercise && phase != P::Checking) return state;
      // Unsaved is accepted so that "Save again" puts the kept grade back into Saving.
      return state.wait == W::Nothing || state.wait == W::Unsaved ? waiting(W::Saving) : state;
    case E::CardWriteStarted:
      return phase == P::Exercise && state.wait == W::Nothing ? waiting(W::CardSaving) : state;
    case E::GradeWriteEnded:
      return state.wait == W::Saving || state.wait == W::CardSaving ? waiting(W::Nothing) : state;
    case E::GradeWriteFailed:
      if (state.wait != W::Saving) return state;
      // Set before `to` copies the state, so the Unsaved wait travels into Exercise. In other
      // phases only the wait changes.
      state.wait = W::Unsaved;
      return phase == P::Checking || phase == P::Exercise ? to(P::Exercise) : state;
    case E::GradeDropped:
      return state.wait == W::Unsaved ? waiting(W::Nothing) : state;
    case E::Graded:
      return phase == P::Exercise || phase == P::Checking ? to(P::Feedback) : state;
    case E::CheckFailed:
      return phase == P::Checking || phase == P::Exercise ? to(P::Exercise) : state;
    case E::Next:
      if (state.wait == W::CardSaving) return state;
      return phase == P::Exercise || phase == P::Feedback ? to(P::Exercise) : state;
    case E::EndEarly:
      if (state.wait == W::Saving || state.wait == W::Unsaved) return state;
      // The judge's answer is not waited for: its call journals it for the ended session.
      if (state.wait == W::Judge && isActivePhase(phase)) state.wait = W::Nothing;
      [[fallthrough]];
    case E::End:
      if (!isActivePhase(phase)) return state;
      state.phase = P::Finalizing;
      // Set directly rather than through `to`, which would clear returnTo.
      state.returnTo = phase;
      return state;
    case E::EndRefused:
      return phase == P::Finalizing ? to(P::Exercise) : state;
    case E::FinishFailed:
      if (phase != P::Finalizing) return state;
      // For example, returnTo Checking leads to Exercise, Feedback leads to Feedback, and None
      // leads to Exercise.
      return to(state.returnTo == P::None || state.returnTo == P::Checking ? P::Exercise
                                                                           : state.returnTo);
    case E::GradesApplied:
      return phase == P::Finalizing ? to(P::Summary) : state;
    case E::Reset:
    case E::Killed:
      // A default PhaseState: phase None, no wait, not engaged, not launched.
      return PhaseState{};
    case E::GenerationDone:
      return state;
  }
  return state;
}

}  // namespace quorvo::practice
