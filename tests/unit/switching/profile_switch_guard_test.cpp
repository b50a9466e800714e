/*
 * Tests ProfileSwitchGuard, which decides whether a profile switch happens at once, waits for
 * confirmation while a practice session runs, or is refused. FakeGate models the session with
 * plain flags and calls practiceChanged back from inside endEarlyForSwitch. Fixture gives the
 * guard three callbacks that read the current id, list the known ids and record each switch. A
 * pending request ends either through cancel or through confirm, which ends the session first and
 * switches only when that reaches its summary.
 */
#include "core/switching/profile_switch_guard.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace quorvo::switching {
namespace {

class FakeGate : public PracticeGate {
 public:
  bool active = true;
  bool finalizing = false;
  bool judging = false;
  bool saving = false;
  bool reachesSummary = true;
  bool throws = false;
  int endCalls = 0;
  // Set by Fixture to the guard it owns, so the pointer is valid for as long as the Fixture.
  ProfileSwitchGuard* guard = nullptr;  // calls back as a real session does

  bool hasActivePractice() const override { return active; }
  bool isFinalizing() const override { return finalizing; }
  bool judgeRunning() const override { return judging; }
  bool busy() const override { return saving; }
  bool endEarlyForSwitch() override {
    ++endCalls;
    // The guard is notified before the outcome is known, so confirm must cope with being
    // re-entered while it runs.
    if (guard) guard->practiceChanged();
    // Throws after the notification, so one call gives the guard both a change and a failure.
    if (throws) throw std::runtime_error("journal locked");
    // The practice ends only when the summary is reached; otherwise it stays active.
    if (reachesSummary) active = false;
    return reachesSummary;
  }
};

struct Fixture {
  std::int64_t current = 1;
  std::vector<std::int64_t> ids{1, 2, 3};
  std::vector<std::int64_t> switches;
  std::shared_ptr<ProfileSwitchGuard> guard;
  std::shared_ptr<FakeGate> gate = std::make_shared<FakeGate>();

  Fixture() {
    // The callbacks capture this, so the Fixture must stay where it was built; ids is copied on
    // each call, so editing it later changes what the guard sees.
    guard = std::make_shared<ProfileSwitchGuard>(ProfileSwitchGuard::Dependencies{
        [this] { return std::optional<std::int64_t>(current); }, [this] { return ids; },
        [this](std::int64_t id) {
          switches.push_back(id);
          current = id;
        }});
    gate->guard = guard.get();
  }
};

TEST(ProfileSwitchGuard, WithoutPracticeARequestSwitchesAtOnceAndTheCurrentProfileIsIgnored) {
  Fixture f;
  // Asking for the profile already current is ignored, not switched.
  EXPECT_EQ(f.guard->request(1), SwitchRequest::Ignored);
  EXPECT_EQ(f.guard->request(2), SwitchRequest::Switched);
  EXPECT_EQ(f.switches, std::vector<std::int64_t>{2});
  EXPECT_FALSE(f.guard->snapshot().pendingProfileId);
  EXPECT_FALSE(f.guard->hasActivePractice());
}

TEST(ProfileSwitchGuard, DuringPracticeTheRequestWaitsAndCancelKeepsTheProfile) {
  Fixture f;
  f.guard->setPracticeGate(f.gate);
  EXPECT_EQ(f.guard->request(2), SwitchRequest::Pending);
  EXPECT_TRUE(f.switches.empty());
  auto state = f.guard->current().second;
  EXPECT_EQ(state["pendingProfileId"], 2);
  EXPECT_EQ(state["hasActivePractice"], true);
  f.guard->cancel();
  EXPECT_FALSE(f.guard->snapshot().pendingProfileId);
  EXPECT_TRUE(f.switches.empty());
  EXPECT_EQ(f.current, 1);
}

// An id that no profile has is refused, with or without a practice running:
// nothing switches and nothing waits for a confirmation.
TEST(ProfileSwitchGuard, ARequestForAProfileThatDoesNotExistIsRefused) {
  // Run without a gate and with one, to show the refusal comes before any waiting.
  for (const bool practising : {false, true}) {
    SCOPED_TRACE(practising ? "during practice" : "without practice");
    Fixture f;
    if (practising) f.guard->setPracticeGate(f.gate);
    // None of -1, 0 and 999 is among the ids 1, 2 and 3; each throws invalid_argument naming the
    // id.
    for (const std::int64_t id : {-1, 0, 999}) {
      try {
        f.guard->request(id);
        ADD_FAILURE() << id << " was not refused";
      } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), "no profile with id " + std::to_string(id));
      }
    }
    EXPECT_TRUE(f.switches.empty());
    EXPECT_FALSE(f.guard->snapshot().pendingProfileId);
    EXPECT_EQ(f.current, 1);
  }
}

// Each state of the session that holds the switch back, and what `request` does then.
TEST(ProfileSwitchGuard, BusySessionsDisableTheSwitch) {
  struct Case {
    const char* name;
    // A plain function pointer; the captureless lambdas below convert to it.
    void (*set)(FakeGate&);
  };
  const Case cases[] = {
      {"finalizing", [](FakeGate& g) { g.finalizing = true; }},
      {"judge", [](FakeGate& g) { g.judging = true; }},
      {"saving a grade", [](FakeGate& g) { g.saving = true; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.guard->setPracticeGate(f.gate);
    c.set(*f.gate);
    EXPECT_TRUE(f.guard->disabled());
    EXPECT_EQ(f.guard->request(2), SwitchRequest::Ignored);
    EXPECT_FALSE(f.guard->snapshot().pendingProfileId);
    // After practiceChanged, the published state reports disabled too, not only the disabled()
    // query.
    f.guard->practiceChanged();
    EXPECT_EQ(f.guard->current().second["disabled"], true);
  }
}

TEST(ProfileSwitchGuard, ConfirmEndsTheSessionThenSwitches) {
  Fixture f;
  f.guard->setPracticeGate(f.gate);
  f.guard->request(3);
  f.guard->confirm();
  EXPECT_EQ(f.gate->endCalls, 1);
  EXPECT_EQ(f.switches, std::vector<std::int64_t>{3});
  const auto s = f.guard->snapshot();
  EXPECT_FALSE(s.pendingProfileId);
  EXPECT_FALSE(s.failed);
  EXPECT_FALSE(s.finishing);
}

TEST(ProfileSwitchGuard, AConfirmThatCannotFinishKeepsTheDialogWithItsError) {
  for (bool throws : {false, true}) {
    SCOPED_TRACE(throws ? "throws" : "no summary");
    Fixture f;
    f.guard->setPracticeGate(f.gate);
    f.guard->request(2);
    // Set after request, so the request still goes to pending and only the ending fails.
    f.gate->reachesSummary = false;
    f.gate->throws = throws;
    f.guard->confirm();
    const auto s = f.guard->snapshot();
    EXPECT_EQ(s.pendingProfileId, 2);
    EXPECT_TRUE(s.failed);
    EXPECT_FALSE(s.finishing);
    EXPECT_TRUE(f.switches.empty());
    // Keep practising clears the error with the dialog.
    f.guard->cancel();
    EXPECT_FALSE(f.guard->snapshot().failed);
  }
}

TEST(ProfileSwitchGuard, APendingProfileDeletedMeanwhileIsClearedWithoutEndingTheSession) {
  Fixture f;
  f.guard->setPracticeGate(f.gate);
  f.guard->request(3);
  // Profile 3 disappears between request and confirm; confirm clears the request without calling
  // endEarlyForSwitch.
  f.ids = {1, 2};
  f.guard->confirm();
  EXPECT_EQ(f.gate->endCalls, 0);
  EXPECT_FALSE(f.guard->snapshot().pendingProfileId);
  EXPECT_TRUE(f.switches.empty());
}

TEST(ProfileSwitchGuard, ConfirmWithoutPendingOrWhileDisabledDoesNothing) {
  Fixture f;
  f.guard->setPracticeGate(f.gate);
  f.guard->confirm();
  EXPECT_EQ(f.gate->endCalls, 0);
  f.guard->request(2);
  // Saving makes the guard disabled, so confirm keeps the pending id and does not end the session.
  f.gate->saving = true;
  f.guard->confirm();
  EXPECT_EQ(f.gate->endCalls, 0);
  EXPECT_EQ(f.guard->snapshot().pendingProfileId, 2);
}

}  // namespace
}  // namespace quorvo::switching
