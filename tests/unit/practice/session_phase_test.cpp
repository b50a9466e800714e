/*
 * Tests the session phase table by folding SessionEvents through nextPhase, starting from a
 * default-constructed PhaseState that stands for no session, and comparing the state left after
 * the last event with an expected one. expectRows runs every row from its own fresh state, so rows
 * share nothing and their order does not matter. SCOPED_TRACE tags each failure with the row's
 * name, and the operator<< below prints a mismatched state as its phase, returnTo, wait and flags.
 * The tables cover answering and ending, the judge and grade-write waits, a word card's write, and
 * engagement, launch, switch, kill and resume. A last table checks holdsProfile directly on
 * hand-built states.
 */
#include "core/practice/session_phase.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace quorvo::practice {

// What a failing row prints.
std::ostream& operator<<(std::ostream& out, const PhaseState& s) {
  // Indexed by the integer of s.wait, so the entry at position n names the Wait whose value is n.
  // The five names must keep that order, and a Wait whose value is 5 or more would have no name
  // here.
  static const char* const waits[] = {"nothing", "judge", "saving", "unsaved", "card saving"};
  // Phase::None is printed as "none" without calling phaseName, for both the phase and returnTo.
  // The engaged and launched flags are printed only when set, so a state with both false shows
  // neither.
  return out << "{" << (s.phase == Phase::None ? "none" : phaseName(s.phase)) << ", returnTo "
             << (s.returnTo == Phase::None ? "none" : phaseName(s.returnTo)) << ", waits for "
             << waits[static_cast<int>(s.wait)] << (s.engaged ? ", engaged" : "")
             << (s.launched ? ", launched" : "") << "}";
}

namespace testing {
namespace {

using E = SessionEvent;
using P = Phase;
using W = Wait;

// One table row: a label, the events fed in order, and the state expected after the last of them.
struct Row {
  // Passed to SCOPED_TRACE, so a failing EXPECT_EQ names the row it came from.
  const char* name;
  // Applied front to back. The same events in another order can end elsewhere: Engaged before
  // QueueReady leaves the session unengaged.
  std::vector<E> events;
  // Written with designated initializers. Fields left out take PhaseState's member defaults, the
  // same values as the start state, so {} expects the state of no session.
  PhaseState state;
};

// Runs every row independently and keeps going after a mismatch.
void expectRows(const std::vector<Row>& rows) {
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Declared inside the loop, so each row starts from no session and never inherits the previous
    // row's phase, wait or flags.
    PhaseState state;
    // Each event maps the current state to the next through nextPhase, and the result replaces the
    // state. The state compared is therefore the one the whole sequence leaves, not any step
    // between.
    for (const auto event : row.events) state = nextPhase(state, event);
    // EXPECT rather than ASSERT, so one wrong row does not hide the rows after it. The comparison
    // needs PhaseState's operator==, and a failure prints both states through the operator<<
    // above.
    EXPECT_EQ(state, row.state);
  }
}

// Each row: events from no session, and the state they leave.
TEST(SessionPhases, AnsweringAndEnding) {
  // Several rows check that events arriving after an end leave it alone. In "a judgement landing
  // during a launch's end is dropped", JudgeAnswered and Graded come after End. The expected state
  // stays Finalizing with returnTo Checking, with no wait left.
  expectRows({
      {"exact answer",
       {E::Start, E::QueueReady, E::Engaged, E::GradeWriteStarted, E::GradeWriteEnded, E::Graded},
       {.phase = P::Feedback, .engaged = true}},
      {"judged answer",
       {E::Start, E::QueueReady, E::Engaged, E::NeedsJudge, E::JudgeAsked, E::JudgeAnswered,
        E::GradeWriteStarted, E::GradeWriteEnded, E::Graded},
       {.phase = P::Feedback, .engaged = true}},
      {"the journal write fails",
       {E::Start, E::QueueReady, E::NeedsJudge, E::CheckFailed},
       {.phase = P::Exercise}},
      {"the judge gives no verdict, then the check is asked again",
       {E::Start, E::QueueReady, E::NeedsJudge, E::JudgeAsked, E::JudgeAnswered, E::CheckFailed,
        E::NeedsJudge, E::JudgeAsked, E::JudgeAnswered, E::GradeWriteStarted, E::GradeWriteEnded,
        E::Graded},
       {.phase = P::Feedback}},
      {"next, then the last next",
       {E::Start, E::QueueReady, E::Graded, E::Next, E::Graded, E::End, E::GradesApplied},
       {.phase = P::Summary}},
      {"an end whose finish fails goes back, still the learner's",
       {E::Start, E::QueueReady, E::Engaged, E::Graded, E::EndEarly, E::FinishFailed},
       {.phase = P::Feedback, .engaged = true}},
      {"an end before answering fails back",
       {E::Start, E::QueueReady, E::EndEarly, E::FinishFailed},
       {.phase = P::Exercise}},
      {"a launch over a check whose finish fails goes back to the exercise",
       {E::Start, E::QueueReady, E::NeedsJudge, E::End, E::FinishFailed},
       {.phase = P::Exercise}},
      {"a judgement landing during a launch's end is dropped",
       {E::Start, E::QueueReady, E::NeedsJudge, E::JudgeAsked, E::End, E::JudgeAnswered, E::Graded},
       {.phase = P::Finalizing, .returnTo = P::Checking}},
      {"a failed check landing during the end is dropped",
       {E::Start, E::QueueReady, E::NeedsJudge, E::End, E::CheckFailed, E::GradesApplied},
       {.phase = P::Summary}},
      {"nothing late moves the summary",
       {E::Start, E::QueueReady, E::End, E::GradesApplied, E::Graded, E::Next, E::CheckFailed,
        E::EndEarly, E::EndRefused, E::FinishFailed},
       {.phase = P::Summary}},
      {"a start waits while grades are written",
       {E::Start, E::QueueReady, E::End, E::StartLaunched},
       {.phase = P::Finalizing, .returnTo = P::Exercise}},
      {"nothing to practise",
       {E::Start, E::NothingToDo, E::Next, E::End, E::EndEarly},
       {.phase = P::EmptyNoData}},
      {"all done, then Generate more", {E::Start, E::AllDone, E::Start}, {.phase = P::Loading}},
      {"generation done mid-check keeps the check",
       {E::Start, E::QueueReady, E::NeedsJudge, E::JudgeAsked, E::GenerationDone},
       {.phase = P::Checking, .wait = W::Judge}},
      {"generation done while loading keeps loading",
       {E::Start, E::GenerationDone},
       {.phase = P::Loading}},
  });
}

// What the session waits for refuses the learner's end, and each wait ends by its own event.
TEST(SessionPhases, WaitsForTheJudgeAndTheGradeWrite) {
  // A judged answer whose grade write failed; the row that feeds it alone expects Exercise waiting
  // for Unsaved. The rows built with `then` continue from that state.
  const std::vector<E> unsaved = {E::Start,           E::QueueReady,    E::NeedsJudge,
                                  E::JudgeAsked,      E::JudgeAnswered, E::GradeWriteStarted,
                                  E::GradeWriteFailed};
  // Appends the row's own events to the unsaved prefix. `more` is taken by value, and the prefix
  // is copied into a new vector.
  auto then = [&](std::vector<E> more) {
    // A copy, so the shared prefix stays unchanged for every other row that extends it.
    std::vector<E> events = unsaved;
    events.insert(events.end(), more.begin(), more.end());
    return events;
  };
  // The rows show which event ends which wait. A judge wait ignores GradeWriteEnded, GradeDropped
  // and GradeWriteFailed, and stays Checking with the Judge wait. An Unsaved grade refuses
  // EndEarly until GradeDropped or a successful rewrite.
  expectRows({
      {"the learner ends while the judge runs: ended, the answer left to its judge call",
       {E::Start, E::QueueReady, E::Engaged, E::NeedsJudge, E::JudgeAsked, E::EndEarly},
       {.phase = P::Finalizing, .returnTo = P::Checking, .engaged = true}},
      {"... its late judgement and grade write change nothing, and the end reaches the summary",
       {E::Start, E::QueueReady, E::Engaged, E::NeedsJudge, E::JudgeAsked, E::EndEarly,
        E::JudgeAnswered, E::GradeWriteStarted, E::Graded, E::GradesApplied},
       {.phase = P::Summary, .engaged = true}},
      {"... and an end whose finish fails goes back to the exercise, nothing waiting",
       {E::Start, E::QueueReady, E::NeedsJudge, E::JudgeAsked, E::EndEarly, E::FinishFailed},
       {.phase = P::Exercise}},
      {"an answer whose session ended before its judge was asked is not waited for",
       {E::Start, E::QueueReady, E::NeedsJudge, E::EndEarly, E::JudgeAsked},
       {.phase = P::Finalizing, .returnTo = P::Checking}},
      {"the learner ends while a grade is written: refused",
       {E::Start, E::QueueReady, E::GradeWriteStarted, E::EndEarly},
       {.phase = P::Exercise, .wait = W::Saving}},
      {"a launch ends while the judge runs",
       {E::Start, E::QueueReady, E::NeedsJudge, E::JudgeAsked, E::End},
       {.phase = P::Finalizing, .returnTo = P::Checking, .wait = W::Judge}},
      {"a grade write that fails keeps the grade for Save again",
       unsaved,
       {.phase = P::Exercise, .wait = W::Unsaved}},
      {"the learner ends while a grade waits for Save again: refused",
       then({E::EndEarly}),
       {.phase = P::Exercise, .wait = W::Unsaved}},
      {"saved again",
       then({E::GradeWriteStarted, E::GradeWriteEnded, E::Graded}),
       {.phase = P::Feedback}},
      {"saved again fails again",
       then({E::GradeWriteStarted, E::GradeWriteFailed}),
       {.phase = P::Exercise, .wait = W::Unsaved}},
      {"a grade that can never be written is dropped, then the end goes on",
       then({E::GradeDropped, E::EndEarly}),
       {.phase = P::Finalizing, .returnTo = P::Exercise}},
      {"a grade being written again is not dropped under its write",
       then({E::GradeWriteStarted, E::GradeDropped}),
       {.phase = P::Exercise, .wait = W::Saving}},
      {"a write that keeps nothing ends its wait",
       {E::Start, E::QueueReady, E::GradeWriteStarted, E::GradeWriteEnded, E::EndEarly},
       {.phase = P::Finalizing, .returnTo = P::Exercise}},
      {"a grade write failing while a launch ends waits in the phase it returns to",
       {E::Start, E::QueueReady, E::GradeWriteStarted, E::End, E::GradeWriteFailed,
        E::FinishFailed},
       {.phase = P::Exercise, .wait = W::Unsaved}},
      {"a wait ends only by its own event",
       {E::Start, E::QueueReady, E::NeedsJudge, E::JudgeAsked, E::GradeWriteEnded, E::GradeDropped,
        E::GradeWriteFailed},
       {.phase = P::Checking, .wait = W::Judge}},
      {"a grade waiting for Save again outlasts a late judge's end",
       then({E::JudgeAnswered}),
       {.phase = P::Exercise, .wait = W::Unsaved}},
      {"a new start leaves nothing waiting",
       {E::Start, E::QueueReady, E::NeedsJudge, E::JudgeAsked, E::Start},
       {.phase = P::Loading}},
      {"no session, nothing waits", {E::JudgeAsked, E::GradeWriteStarted, E::CardWriteStarted}, {}},
  });
}

// A word card's grade write is a wait of the table like any other: Next waits for it, the
// learner's end waits for it (and goes back when it did not commit), and no other write starts
// beside it.
TEST(SessionPhases, ACardsGradeWriteIsAWait) {
  // An engaged exercise whose card write has started. Fed alone, it expects Exercise waiting for
  // CardSaving, with engaged still set.
  const std::vector<E> saving = {E::Start, E::QueueReady, E::Engaged, E::CardWriteStarted};
  // Same pattern as the helper above: the row's events are added after a copy of the card-saving
  // prefix.
  auto then = [&](std::vector<E> more) {
    std::vector<E> events = saving;
    events.insert(events.end(), more.begin(), more.end());
    return events;
  };
  // A CardSaving wait behaves like the typed waits. Next and GradeWriteStarted leave it unchanged,
  // and GradeWriteFailed does not turn it into Unsaved. EndEarly moves to Finalizing but keeps the
  // wait until GradeWriteEnded. After that, EndRefused returns to Exercise and GradesApplied
  // reaches Summary.
  expectRows({
      {"a card's write is waited for",
       saving,
       {.phase = P::Exercise, .wait = W::CardSaving, .engaged = true}},
      {"Next waits for the card's write",
       then({E::Next}),
       {.phase = P::Exercise, .wait = W::CardSaving, .engaged = true}},
      {"the write ends the wait",
       then({E::GradeWriteEnded, E::Next}),
       {.phase = P::Exercise, .engaged = true}},
      {"the learner's end waits for the card's write",
       then({E::EndEarly}),
       {.phase = P::Finalizing, .returnTo = P::Exercise, .wait = W::CardSaving, .engaged = true}},
      {"... which committed: the summary",
       then({E::EndEarly, E::GradeWriteEnded, E::GradesApplied}),
       {.phase = P::Summary, .engaged = true}},
      {"... which did not commit: back to the card",
       then({E::EndEarly, E::GradeWriteEnded, E::EndRefused}),
       {.phase = P::Exercise, .engaged = true}},
      {"no typed grade write starts beside it",
       then({E::GradeWriteStarted}),
       {.phase = P::Exercise, .wait = W::CardSaving, .engaged = true}},
      {"a failed card write keeps nothing for Save again",
       then({E::GradeWriteFailed}),
       {.phase = P::Exercise, .wait = W::CardSaving, .engaged = true}},
      {"no card write starts beside the judge",
       {E::Start, E::QueueReady, E::NeedsJudge, E::JudgeAsked, E::CardWriteStarted},
       {.phase = P::Checking, .wait = W::Judge}},
      {"no card write starts beside a grade waiting for Save again",
       {E::Start, E::QueueReady, E::GradeWriteStarted, E::GradeWriteFailed, E::CardWriteStarted},
       {.phase = P::Exercise, .wait = W::Unsaved}},
      {"a resumed card's write",
       {E::Start, E::CardResumed, E::CardWriteStarted, E::EndEarly},
       {.phase = P::Finalizing, .returnTo = P::Exercise, .wait = W::CardSaving}},
      {"a kill while a card is written leaves nothing", then({E::Killed}), {}},
  });
}

// Whose session it is, how it started, and what a switch, a kill and a resume leave of it.
TEST(SessionPhases, EngagementLaunchSwitchKillAndResume) {
  // Engagement is set only by Engaged after the queue is shown and survives Graded and Next.
  // Start, Reset and Killed all drop it. Launched is set by StartLaunched and kept to the summary,
  // while a later plain Start or a Reset clears it.
  expectRows({
      {"typing makes the session the learner's",
       {E::Start, E::QueueReady, E::Engaged},
       {.phase = P::Exercise, .engaged = true}},
      {"typing before the exercises are shown engages nothing",
       {E::Start, E::Engaged, E::QueueReady},
       {.phase = P::Exercise}},
      {"the engagement stays through the next exercise",
       {E::Start, E::QueueReady, E::Engaged, E::Graded, E::Next},
       {.phase = P::Exercise, .engaged = true}},
      {"a new start forgets the engagement",
       {E::Start, E::QueueReady, E::Engaged, E::Start},
       {.phase = P::Loading}},
      {"a switch's reset forgets the session", {E::Start, E::QueueReady, E::Engaged, E::Reset}, {}},
      {"a switch after the confirmed end starts a fresh session",
       {E::Start, E::QueueReady, E::Engaged, E::Graded, E::EndEarly, E::GradesApplied, E::Reset,
        E::Start, E::QueueReady},
       {.phase = P::Exercise}},
      {"switch while loading starts again", {E::Start, E::Reset, E::Start}, {.phase = P::Loading}},
      {"a queue that comes after a switch is dropped", {E::Start, E::Reset, E::QueueReady}, {}},
      {"a chat's session stays launched to its summary",
       {E::StartLaunched, E::QueueReady, E::End, E::GradesApplied},
       {.phase = P::Summary, .launched = true}},
      {"a reset forgets the launch", {E::StartLaunched, E::QueueReady, E::Reset}, {}},
      {"Generate more after a chat's empty screen starts the profile's session",
       {E::StartLaunched, E::AllDone, E::Start},
       {.phase = P::Loading}},
      {"a kill while the judge runs leaves nothing",
       {E::StartLaunched, E::QueueReady, E::Engaged, E::NeedsJudge, E::JudgeAsked, E::Killed},
       {}},
      {"a kill while grades are written leaves nothing",
       {E::Start, E::QueueReady, E::GradeWriteStarted, E::GradeWriteFailed, E::End, E::Killed},
       {}},
      {"after a kill, a start resumes the waiting card",
       {E::Start, E::QueueReady, E::Engaged, E::Graded, E::Killed, E::Start, E::CardResumed},
       {.phase = P::Exercise}},
      {"after End practice, a start resumes the waiting card",
       {E::Start, E::QueueReady, E::EndEarly, E::GradesApplied, E::Start, E::CardResumed},
       {.phase = P::Exercise}},
      {"a resumed card whose save fails while the end waits goes back to it",
       {E::Start, E::CardResumed, E::Engaged, E::CardWriteStarted, E::EndEarly, E::GradeWriteEnded,
        E::EndRefused},
       {.phase = P::Exercise, .engaged = true}},
      {"... and the next End reaches the summary",
       {E::Start, E::CardResumed, E::Engaged, E::CardWriteStarted, E::EndEarly, E::GradeWriteEnded,
        E::EndRefused, E::EndEarly, E::GradesApplied},
       {.phase = P::Summary, .engaged = true}},
  });
}

// Checks holdsProfile directly on constructed states rather than event sequences. Among these rows
// it is true only when engaged and in Exercise or Checking. Engagement in Finalizing or Summary,
// or Exercise without engagement, returns false.
TEST(SessionPhases, OnlyAnEngagedActiveSessionHoldsTheProfile) {
  // A const array of an unnamed local struct pairs each state with the answer expected from
  // holdsProfile.
  const struct {
    PhaseState state;
    bool holds;
  } rows[] = {
      {{.phase = P::Exercise, .engaged = true}, true},
      {{.phase = P::Checking, .wait = W::Judge, .engaged = true}, true},
      {{.phase = P::Exercise}, false},
      {{.phase = P::Finalizing, .returnTo = P::Feedback, .engaged = true}, false},
      {{.phase = P::Summary, .engaged = true}, false},
  };
  // Streams the state through the operator<< above, so a failing row shows which state gave the
  // wrong answer.
  for (const auto& row : rows) EXPECT_EQ(holdsProfile(row.state), row.holds) << row.state;
}

}  // namespace
}  // namespace testing
}  // namespace quorvo::practice
