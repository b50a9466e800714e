#include "core/practice/queue.h"

#include <algorithm>
#include <set>
#include <thread>

#include "practice/session_fixture.h"

namespace quorvo::practice::testing {
namespace {

class Queue : public SessionTest {
 protected:
  RandomSource random() {
    return [this] { return std::uniform_real_distribution<double>(0, 1)(rng); };
  }
};

TEST_F(Queue, DueMaterialComesFirstAndTheRestOnlyFillsNearestDueFirst) {
  // Four exercises per material: two due (never reviewed, review date passed), one due in two
  // days, one tomorrow, one whose date does not read (due).
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 5; ++i) {
    ids.push_back(addMaterial(
        addError("Ich habe " + std::to_string(i), "Ich bin " + std::to_string(i)),
        "Wir sind gestern nach Hause " + std::to_string(i) + " gegangen",
        "Wir haben gestern nach Hause " + std::to_string(i) + " gegangen", "We went home"));
  }
  auto setReview = [&](std::int64_t material, const std::string& when) {
    db->execute("UPDATE exercise_progress SET next_review = " + when + " WHERE material_id = $1",
                {material});
  };
  setReview(ids[1], "strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-1 day')");
  setReview(ids[2], "strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '+2 days')");
  setReview(ids[3], "strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '+1 day')");
  setReview(ids[4], "'not a date'");
  const std::set<std::int64_t> due{ids[0], ids[1], ids[4]};

  const struct {
    std::int64_t limit;
    std::vector<std::int64_t> fillers;  // after the due ones, in this order
  } cases[] = {{8, {}},
               {12, {}},
               {14, {ids[3], ids[3]}},
               {20, {ids[3], ids[3], ids[3], ids[3], ids[2], ids[2], ids[2], ids[2]}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    std::set<std::int64_t> drawnDue;
    for (int round = 0; round < 10; ++round) {
      const auto queue = buildQueue(*db, profileId, c.limit, std::nullopt, random());
      const std::size_t dueCount = std::min<std::size_t>(12, static_cast<std::size_t>(c.limit));
      ASSERT_EQ(queue.size(), dueCount + c.fillers.size());
      for (std::size_t i = 0; i < dueCount; ++i) {
        EXPECT_TRUE(due.contains(queue[i].materialId)) << i;
        drawnDue.insert(queue[i].materialId);
      }
      std::vector<std::int64_t> fillers;
      for (std::size_t i = dueCount; i < queue.size(); ++i) fillers.push_back(queue[i].materialId);
      EXPECT_EQ(fillers, c.fillers);
    }
    EXPECT_EQ(drawnDue, due);  // the due ones are drawn from all of them
  }
  EXPECT_TRUE(buildQueue(*db, profileId, 0, std::nullopt, random()).empty());
}

TEST_F(Queue, AWordOrderWithANonBreakingSpaceIsShuffledAnewEachDraw) {
  db->execute("UPDATE language_profiles SET lang_code = 'fr' WHERE id = $1", {profileId});
  addMaterial(addError(), "Tu es venu hier avec ton frère\u00a0?",
              "Tu as venu hier avec ton frère\u00a0?", "Did you come yesterday with your brother?");
  std::set<std::string> prompts;
  for (int round = 0; round < 10; ++round) {
    for (const auto& e : buildQueue(*db, profileId, 20, std::nullopt, random())) {
      if (e.type == ExerciseType::WordOrder) prompts.insert(e.prompt);
    }
  }
  EXPECT_GT(prompts.size(), 1u);
}

TEST_F(Queue, EachDrawShufflesTheWordOrderAnew) {
  addMaterial(addError(), "Ich bin gestern mit dem Zug nach Hause gekommen.",
              "Ich habe gestern mit dem Zug nach Hause gekommen.", "I came home by train");
  std::set<std::string> prompts;
  for (int round = 0; round < 10; ++round) {
    for (const auto& e : buildQueue(*db, profileId, 20, std::nullopt, random())) {
      if (e.type != ExerciseType::WordOrder) continue;
      prompts.insert(e.prompt);
      EXPECT_NE(e.prompt.find("gekommen."), std::string::npos);  // tokens keep their period
      EXPECT_EQ(std::count(e.prompt.begin(), e.prompt.end(), '/'), 8);
    }
  }
  EXPECT_GT(prompts.size(), 1u);
}

TEST_F(Queue, ADrawFollowsTheStoredTextAndProgressOfThatMoment) {
  addMaterial(addError(), "Wir sind gestern nach Hause gegangen",
              "Wir haben gestern nach Hause gegangen", "We went home");
  ASSERT_FALSE(buildQueue(*db, profileId, 20, std::nullopt, random()).empty());
  // A text of the same length, and progress moved by a grade, between two draws.
  db->execute("UPDATE exercise_materials SET sentences = replace(sentences, 'gestern', 'spaeter')");
  db->execute("UPDATE exercise_progress SET easiness = 1.7, interval = 6, repetitions = 2");
  const auto queue = buildQueue(*db, profileId, 20, std::nullopt, random());
  ASSERT_FALSE(queue.empty());
  for (const auto& e : queue) {
    EXPECT_EQ((e.prompt + e.correctAnswer).find("gestern"), std::string::npos) << e.prompt;
    EXPECT_EQ(e.easiness, 1.7);
    EXPECT_EQ(e.interval, 6);
    EXPECT_EQ(e.repetitions, 2);
  }
  db->execute("UPDATE exercise_progress SET state = 'suspended'");
  EXPECT_TRUE(buildQueue(*db, profileId, 20, std::nullopt, random()).empty());
}

TEST_F(Queue, LaunchesWithoutMaterialAnswerAllDoneOrNoData) {
  const auto token = data::currentBoundaryToken();
  const auto launch =
      launchFromSavedChat(json::array({{{"saved", {7, nullptr, 8}}, {"savedWord", 7}},
                                       {{"saved", json::array()}, {"savedWord", 9}}}));
  EXPECT_EQ(launch.limit, 5);
  ASSERT_TRUE(launch.sources);
  ASSERT_EQ(launch.sources->size(), 3u);
  EXPECT_EQ(launch.sources->at(2).sourceId, 9);
  EXPECT_EQ(buildLaunchQueue(*db, profileId, launch, random(), token).kind,
            QueueResult::Kind::EmptyAllDone);
  EXPECT_EQ(buildLaunchQueue(*db, profileId, LaunchOptions{}, random(), token).kind,
            QueueResult::Kind::EmptyNoData);
}

TEST_F(Queue, TwoPreparationsOfOneKeyGenerateOnce) {
  auto shared = std::shared_ptr<data::Connection>(db.get(), [](data::Connection*) {});
  std::atomic<bool> release{false};
  SessionQueuePreparer preparer({[shared] { return shared; }, random(), [&] { release = true; }});
  std::atomic<int> generated{0};
  std::atomic<int> started{0};
  PrepareOptions options;
  options.generate = [&](const data::BoundaryToken&) {
    ++generated;
    ++started;
    while (!release) std::this_thread::yield();
    return std::optional<llm::LlmCallError>();
  };
  QueueResult a, b;
  std::thread first([&] { a = preparer.prepareSessionQueue(profileId, options); });
  while (started == 0) std::this_thread::yield();
  std::thread second([&] { b = preparer.prepareSessionQueue(profileId, options); });
  // The generation ends only once the second call has joined it.
  first.join();
  second.join();
  EXPECT_EQ(generated.load(), 1);
  EXPECT_EQ(a.kind, QueueResult::Kind::EmptyNoData);
  EXPECT_EQ(b.kind, QueueResult::Kind::EmptyNoData);
}

TEST_F(Queue, AnAccountChangeDuringPreparationAnswersNoData) {
  auto shared = std::shared_ptr<data::Connection>(db.get(), [](data::Connection*) {});
  SessionQueuePreparer preparer({[shared] { return shared; }, random(), nullptr});
  PrepareOptions options;
  options.generate = [&](const data::BoundaryToken&) {
    addStandardMaterial();  // written for the former account
    data::setBoundaryToken(std::string("user-2"), 3);
    return std::optional<llm::LlmCallError>();
  };
  EXPECT_EQ(preparer.prepareSessionQueue(profileId, options).kind, QueueResult::Kind::EmptyNoData);
}

}  // namespace
}  // namespace quorvo::practice::testing
