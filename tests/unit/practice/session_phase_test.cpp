#include "core/practice/session_phase.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvo::practice::testing {
namespace {

using E = SessionEvent;
using P = Phase;

// Each row: events from no session, and the phase they leave.
TEST(SessionPhases, EventSequences) {
  const struct {
    const char* name;
    std::vector<E> events;
    P phase;
  } rows[] = {
      {"exact answer", {E::Start, E::QueueReady, E::Graded}, P::Feedback},
      {"judged answer", {E::Start, E::QueueReady, E::NeedsJudge, E::Graded}, P::Feedback},
      {"grade fails to save",
       {E::Start, E::QueueReady, E::NeedsJudge, E::CheckFailed},
       P::Exercise},
      {"saved on retry",
       {E::Start, E::QueueReady, E::NeedsJudge, E::CheckFailed, E::Graded},
       P::Feedback},
      {"next, then the last next",
       {E::Start, E::QueueReady, E::Graded, E::Next, E::Graded, E::End, E::GradesApplied},
       P::Summary},
      {"end whose finish fails goes back",
       {E::Start, E::QueueReady, E::Graded, E::End, E::FinishFailed},
       P::Feedback},
      {"end before answering fails back",
       {E::Start, E::QueueReady, E::End, E::FinishFailed},
       P::Exercise},
      {"end waiting for a card that did not save",
       {E::Start, E::QueueReady, E::Graded, E::End, E::EndRefused},
       P::Exercise},
      {"a judgement landing during the end is dropped",
       {E::Start, E::QueueReady, E::NeedsJudge, E::End, E::Graded},
       P::Finalizing},
      {"a failed check landing during the end is dropped",
       {E::Start, E::QueueReady, E::NeedsJudge, E::End, E::CheckFailed, E::GradesApplied},
       P::Summary},
      {"nothing late moves the summary",
       {E::Start, E::QueueReady, E::End, E::GradesApplied, E::Graded, E::Next, E::CheckFailed},
       P::Summary},
      {"a start waits while grades are written",
       {E::Start, E::QueueReady, E::End, E::Start},
       P::Finalizing},
      {"resume after End practice",
       {E::Start, E::QueueReady, E::End, E::GradesApplied, E::Start, E::CardResumed},
       P::Exercise},
      {"resumed card graded",
       {E::Start, E::QueueReady, E::End, E::GradesApplied, E::Start, E::CardResumed, E::Graded},
       P::Feedback},
      {"kill mid-session, then a start resumes",
       {E::Start, E::QueueReady, E::Graded, E::Killed, E::Start, E::CardResumed},
       P::Exercise},
      {"kill while grades are written", {E::Start, E::QueueReady, E::End, E::Killed}, P::None},
      {"switch while loading starts again", {E::Start, E::Reset, E::Start}, P::Loading},
      {"switch after the confirmed end",
       {E::Start, E::QueueReady, E::Graded, E::End, E::GradesApplied, E::Reset, E::Start,
        E::QueueReady},
       P::Exercise},
      {"a queue that comes after a switch is dropped",
       {E::Start, E::Reset, E::QueueReady},
       P::None},
      {"generation done mid-exercise keeps the exercise",
       {E::Start, E::QueueReady, E::NeedsJudge, E::GenerationDone},
       P::Checking},
      {"generation done while loading, then the queue",
       {E::Start, E::GenerationDone, E::QueueReady},
       P::Exercise},
      {"nothing to practise", {E::Start, E::NothingToDo, E::Next, E::End}, P::EmptyNoData},
      {"all done, then Generate more", {E::Start, E::AllDone, E::Start}, P::Loading},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    PhaseState state;
    for (const auto event : row.events) state = nextPhase(state, event);
    EXPECT_EQ(phaseName(state.phase), phaseName(row.phase));
    if (state.phase != P::Finalizing) {
      EXPECT_EQ(state.returnTo, P::None);
    }
  }
}

}  // namespace
}  // namespace quorvo::practice::testing
