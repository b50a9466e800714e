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
  return "";
}

bool isActivePhase(Phase phase) {
  return phase == Phase::Exercise || phase == Phase::Checking || phase == Phase::Feedback;
}

PhaseState nextPhase(PhaseState state, SessionEvent event) {
  using E = SessionEvent;
  using P = Phase;
  const P phase = state.phase;
  auto to = [](P next) { return PhaseState{next, P::None}; };
  switch (event) {
    case E::Start:
      return phase == P::Finalizing ? state : to(P::Loading);
    case E::QueueReady:
    case E::CardResumed:
      return phase == P::Loading ? to(P::Exercise) : state;
    case E::NothingToDo:
      return phase == P::Loading ? to(P::EmptyNoData) : state;
    case E::AllDone:
      return phase == P::Loading ? to(P::EmptyAllDone) : state;
    case E::NeedsJudge:
      return phase == P::Exercise ? to(P::Checking) : state;
    case E::Graded:
      return phase == P::Exercise || phase == P::Checking ? to(P::Feedback) : state;
    case E::CheckFailed:
      return phase == P::Checking || phase == P::Exercise ? to(P::Exercise) : state;
    case E::Next:
      return phase == P::Exercise || phase == P::Feedback ? to(P::Exercise) : state;
    case E::End:
      return isActivePhase(phase) ? PhaseState{P::Finalizing, phase} : state;
    case E::EndRefused:
      return phase == P::Finalizing ? to(P::Exercise) : state;
    case E::FinishFailed:
      if (phase != P::Finalizing) return state;
      return to(state.returnTo == P::None || state.returnTo == P::Checking ? P::Exercise
                                                                           : state.returnTo);
    case E::GradesApplied:
      return phase == P::Finalizing ? to(P::Summary) : state;
    case E::Reset:
    case E::Killed:
      return to(P::None);
    case E::GenerationDone:
      return state;
  }
  return state;
}

}  // namespace quorvo::practice
