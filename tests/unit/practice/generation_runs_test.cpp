#include "core/practice/generation_runs.h"

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "core/data/profile_store.h"
#include "core/practice/material_generation.h"
#include "core/practice/material_sources.h"
#include "practice/session_fixture.h"

namespace quorvo::practice {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// A job that says when it started and holds until its token fires or the test lets it go.
struct HeldJob {
  std::promise<void> started;
  std::promise<void> letGo;
  std::shared_future<void> released = letGo.get_future().share();
  std::atomic<bool> ran{false};
  std::atomic<bool> cancelled{false};
  GenerationRuns::Job job() {
    return [this](const CancellationTokenPtr& token) {
      ran = true;
      started.set_value();
      while (released.wait_for(5ms) != std::future_status::ready) {
        if (token->cancelled()) {
          cancelled = true;
          return;
        }
      }
    };
  }
};

struct ThreadExecutor {
  std::vector<std::thread> threads;
  GenerationRuns::Executor executor() {
    return [this](std::function<void()> job) { threads.emplace_back(std::move(job)); };
  }
  ~ThreadExecutor() {
    for (auto& t : threads) t.join();
  }
};

// The rules of the runs, each a row: what runs, what waits, what a start of a profile waits for.
TEST(GenerationRuns, OneRunAtATimeEachBelongingToItsProfile) {
  ThreadExecutor threads;
  GenerationRuns runs(threads.executor());
  HeldJob a;
  HeldJob b;
  ASSERT_TRUE(runs.submit(1, a.job()));
  a.started.get_future().wait();
  EXPECT_EQ(runs.runningProfile(), 1);
  EXPECT_FALSE(runs.submit(1, [](const auto&) { ADD_FAILURE() << "a second run of profile 1"; }))
      << "the run of the same profile is the one to wait for";

  // Another profile's run is queued behind, not skipped, and runs once the first ends.
  ASSERT_TRUE(runs.submit(2, b.job()));
  EXPECT_FALSE(runs.submit(2, [](const auto&) { ADD_FAILURE() << "a second run of profile 2"; }));
  EXPECT_FALSE(b.ran);

  // A start of a third profile waits for nothing; one of profile 2 waits for its own run.
  EXPECT_TRUE(runs.awaitProfile(3, nullptr));
  auto abort = CancellationToken::create();
  abort->cancel(kReasonCancelled);
  EXPECT_FALSE(runs.awaitProfile(2, abort)) << "a cancelled start stops waiting";

  // Profile 2 becomes the active one: 1's run stops without its answer, 2's runs.
  runs.keepOnly(2);
  b.started.get_future().wait();
  EXPECT_TRUE(a.cancelled);
  EXPECT_EQ(runs.runningProfile(), 2);
  std::thread letGo([&] { b.letGo.set_value(); });
  EXPECT_TRUE(runs.awaitProfile(2, nullptr));
  letGo.join();
  EXPECT_TRUE(runs.waitIdle(5s));
  EXPECT_FALSE(b.cancelled);
  EXPECT_FALSE(runs.running());
}

TEST(GenerationRuns, ARunLeftBehindIsDroppedAndAFailedOneLetsTheNextRun) {
  ThreadExecutor threads;
  GenerationRuns runs(threads.executor());
  HeldJob first;
  ASSERT_TRUE(runs.submit(1, first.job()));
  first.started.get_future().wait();
  bool waitingRan = false;
  ASSERT_TRUE(runs.submit(2, [&](const auto&) { waitingRan = true; }));
  // A switch to profile 1 drops the waiting run of 2; its sources are asked for again later.
  runs.keepOnly(1);
  ASSERT_TRUE(runs.submit(3, [](const auto&) { throw std::runtime_error("FOREIGN KEY failed"); }));
  ASSERT_TRUE(runs.submit(4, [](const auto&) {}));
  runs.keepOnly(std::nullopt);  // the program ends
  EXPECT_TRUE(runs.waitIdle(5s));
  EXPECT_TRUE(first.cancelled);
  EXPECT_FALSE(waitingRan);

  // A run that throws is logged; the one queued behind it still runs.
  llm::testing::ScopedLogCapture logs;
  bool nextRan = false;
  ASSERT_TRUE(runs.submit(5, [](const auto&) { throw std::runtime_error("FOREIGN KEY failed"); }));
  ASSERT_TRUE(runs.submit(6, [&](const auto&) { nextRan = true; }));
  EXPECT_TRUE(runs.waitIdle(5s));
  EXPECT_TRUE(nextRan);
  EXPECT_TRUE(logs.capture->contains(logs::Level::Warn, "FOREIGN KEY failed"));
}

// The session with the real profile store and the model behind the loopback fake, which holds
// its answer: generation follows the active profile whatever changes it.
class GenerationFollowsTheProfile : public testing::SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    other = data::insertProfile(*db, "fr", "A2", "en");
    data::ProfileStore::Dependencies pd;
    pd.database = [this] { return shared(); };
    profiles = std::make_shared<data::ProfileStore>(std::move(pd));
    profiles->load();
    ASSERT_EQ(profiles->id(), profileId);
    // Two recurring errors without material: what the run behind a session writes for.
    const auto first = addError("Ich habe gelaufen", "Ich bin gelaufen");
    const auto second = addError("Er hat gefahren", "Er ist gefahren");
    db->execute("UPDATE correction_errors SET pattern_key = 'grammar-sein' WHERE id IN ($1, $2)",
                {first, second});
    auto held = fakes::ChatServiceFake::completion(R"({"materials": []})");
    held.holdUntilReleased = true;
    service.enqueue(held);
  }
  void TearDown() override {
    service.release();
    if (session) session->stopBackgroundGeneration();
    for (auto& t : threads) t.join();
    SessionTest::TearDown();
  }

  std::shared_ptr<data::Connection> shared() {
    return std::shared_ptr<data::Connection>(db.get(), [](data::Connection*) {});
  }

  // As the host wires it: the store's changes reach the session with no view involved.
  void startWired() {
    auto d = dependencies();
    d.currentProfileId = [this] { return profiles->id(); };
    d.hasUncoveredSources = [this](std::int64_t profile) {
      return hasUncoveredSources(*db, profile, sqlDateTime(std::chrono::system_clock::now()));
    };
    d.generateForUncoveredSources = [this](const llm::ModelHandle& handle, std::int64_t profile,
                                           CancellationTokenPtr abort) {
      MaterialEnvironment env;
      env.db = db.get();
      env.llm.timing = timing;
      return generateForUncoveredSources(env, profile, handle, {"de", "B1", "en"}, std::move(abort))
          .llmError;
    };
    d.background = [this](std::function<void()> job) { threads.emplace_back(std::move(job)); };
    session = std::make_shared<PracticeSession>(std::move(d));
    std::weak_ptr<PracticeSession> weak = session;
    profiles->observeActive([weak](std::optional<std::int64_t> active) {
      if (auto s = weak.lock()) s->activeProfileChanged(active);
    });
    profiles->observeRemoval([weak](std::int64_t id) {
      if (auto s = weak.lock()) s->releaseProfile(id, 5s);
    });
    addStandardMaterial();
    session->mount(std::nullopt);
    ASSERT_EQ(session->phase(), Phase::Exercise);
    ASSERT_TRUE(service.waitForRequests(1)) << "the run behind the session asks the model";
    ASSERT_TRUE(session->backgroundGenerationRunning());
    session->unmount();  // Practice is closed: nothing of the view cancels anything
  }

  // Opens Practice on a worker; a start that waits for the held model never comes back, and the
  // test says so instead of hanging.
  bool opensWithoutTheModel() {
    auto opened = std::async(std::launch::async, [this] { session->mount(std::nullopt); });
    return opened.wait_for(20s) == std::future_status::ready;
  }

  std::int64_t other = 0;
  std::shared_ptr<data::ProfileStore> profiles;
  std::vector<std::thread> threads;
};

TEST_F(GenerationFollowsTheProfile, ASwitchWithPracticeClosedCancelsTheRunAndHoldsNoStart) {
  startWired();
  ASSERT_TRUE(profiles->switchProfile(other));  // from the tray or Settings
  EXPECT_TRUE(session->waitForBackgroundGeneration(5s)) << "the run stopped with its answer held";
  ASSERT_TRUE(opensWithoutTheModel());
  EXPECT_EQ(session->phase(), Phase::EmptyNoData) << "the other profile has nothing to write";
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM exercise_materials WHERE profile_id = $1", {profileId}),
            1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM llm_requests"), 0);

  // Back on the first profile its sources are still uncovered: its next start asks again.
  auto held = fakes::ChatServiceFake::completion(R"({"materials": []})");
  held.holdUntilReleased = true;
  service.enqueue(held);
  ASSERT_TRUE(profiles->switchProfile(profileId));
  ASSERT_TRUE(opensWithoutTheModel());
  EXPECT_EQ(session->phase(), Phase::Exercise);
  EXPECT_TRUE(service.waitForRequests(2));
}

TEST_F(GenerationFollowsTheProfile, ARemovedProfilesRunStopsBeforeItsRowsGo) {
  llm::testing::ScopedLogCapture logs;
  startWired();
  profiles->removeProfile(profileId);
  EXPECT_FALSE(session->backgroundGenerationRunning()) << "the removal waited for the run";
  service.release();
  EXPECT_EQ(profiles->id(), other);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM exercise_materials"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM llm_requests"), 0);
  EXPECT_FALSE(logs.capture->contains(logs::Level::Warn, "FOREIGN KEY"));
  EXPECT_FALSE(logs.capture->contains(logs::Level::Warn, "generation failed"));
  ASSERT_TRUE(opensWithoutTheModel());
  EXPECT_EQ(session->phase(), Phase::EmptyNoData);
}

// A start of a profile whose own sources need material, right after a switch from a profile
// whose run is still winding down: its run goes behind that one, not skipped.
TEST_F(GenerationFollowsTheProfile, AStartsOwnRunQueuesBehindAnotherProfilesRun) {
  startWired();
  // The other profile has material and two recurring errors without.
  db->execute(
      "INSERT INTO corrections (profile_id, original, corrected, perceived) VALUES ($1, 'Je suis "
      "allé', 'Je suis allé', ''), ($1, 'Il a allé', 'Il est allé', '')",
      {other});
  db->execute(
      "INSERT INTO correction_errors (correction_id, original_fragment, fixed_fragment, category, "
      "explanation, pattern_key) SELECT id, 'a', 'est', 'grammar', 'Passé composé avec être', "
      "'grammar-etre' FROM corrections WHERE profile_id = $1",
      {other});
  const auto otherError = scalar(
      "SELECT max(e.id) FROM correction_errors e JOIN corrections c ON c.id = "
      "e.correction_id WHERE c.profile_id = $1",
      {other});
  db->execute(
      "INSERT INTO exercise_material_ingest (profile_id, source_type, source_id, pattern, "
      "sentences, kind) VALUES ($1, 'correction_error', $2, 'grammar: être', $3, 'sentence')",
      {other, otherError,
       json::array({{{"correct", "Il est allé au marché."},
                     {"incorrect", "Il a allé au marché."},
                     {"translation", "He went to the market."}}})
           .dump()});
  auto held = fakes::ChatServiceFake::completion(R"({"materials": []})");
  held.holdUntilReleased = true;
  service.enqueue(held);
  ASSERT_TRUE(profiles->switchProfile(other));
  ASSERT_TRUE(opensWithoutTheModel());
  EXPECT_EQ(session->phase(), Phase::Exercise);
  EXPECT_TRUE(service.waitForRequests(2)) << "the other profile's run asked the model";
}

}  // namespace
}  // namespace quorvo::practice
