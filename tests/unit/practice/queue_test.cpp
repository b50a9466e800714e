#include "core/practice/queue.h"

#include <algorithm>
#include <map>
#include <set>
#include <thread>

#include "core/practice/material_store.h"
#include "practice/session_fixture.h"

namespace quorvo::practice::testing {
namespace {

class Queue : public SessionTest {
 protected:
  RandomSource random() {
    return [this] { return std::uniform_real_distribution<double>(0, 1)(rng); };
  }
};

// How many exercises of each material, and how many neighbours share a material.
struct Draw {
  std::map<std::int64_t, int> perMaterial;
  int neighbours = 0;
};
Draw describe(const std::vector<Exercise>& queue) {
  Draw d;
  for (std::size_t i = 0; i < queue.size(); ++i) {
    ++d.perMaterial[queue[i].materialId];
    if (i > 0 && queue[i].materialId == queue[i - 1].materialId) ++d.neighbours;
  }
  return d;
}
// The fewest neighbours of one material that any order of these exercises has.
int fewestNeighbours(const Draw& d) {
  int total = 0, most = 0;
  for (const auto& [material, count] : d.perMaterial) {
    total += count;
    most = std::max(most, count);
  }
  return std::max(0, most - 1 - (total - most));
}

// Due materials one exercise each in turn up to the cap of three, then the filler the same way;
// only a session that both leave short takes a due material's fourth exercise.
TEST_F(Queue, DueByTheDayMostOverdueFirstOneOfEachInTurnUpToTheCapThenTheFiller) {
  // Four exercises per material.
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 6; ++i) {
    ids.push_back(addMaterial(
        addError("Ich habe " + std::to_string(i), "Ich bin " + std::to_string(i)),
        "Wir sind gestern nach Hause " + std::to_string(i) + " gegangen",
        "Wir haben gestern nach Hause " + std::to_string(i) + " gegangen", "We went home"));
  }
  auto setReview = [&](std::int64_t material, const std::string& when) {
    db->execute("UPDATE exercise_progress SET next_review = " + when + " WHERE material_id = $1",
                {material});
  };
  // 0: never reviewed (counts from its creation, now); 1: a day overdue; 4: a date that does not
  // read (due, counted like 0); 5: due in the last second of today, local time. 3 is due in a
  // day and 2 in two: the filler, soonest first.
  setReview(ids[1], "strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-1 day')");
  setReview(ids[2], "strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '+2 days')");
  setReview(ids[3], "strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '+1 day')");
  setReview(ids[4], "'not a date'");
  setReview(ids[5],
            "strftime('%Y-%m-%dT%H:%M:%fZ', 'now', 'localtime', 'start of day', '+1 day', "
            "'-1 second', 'utc')");

  const struct {
    std::int64_t limit;
    std::map<std::int64_t, int> perMaterial;
  } cases[] = {
      {1, {{ids[1], 1}}},
      {3, {{ids[1], 1}, {ids[0], 1}, {ids[4], 1}}},
      {4, {{ids[1], 1}, {ids[0], 1}, {ids[4], 1}, {ids[5], 1}}},
      {8, {{ids[1], 2}, {ids[0], 2}, {ids[4], 2}, {ids[5], 2}}},
      {12, {{ids[1], 3}, {ids[0], 3}, {ids[4], 3}, {ids[5], 3}}},
      {16, {{ids[1], 3}, {ids[0], 3}, {ids[4], 3}, {ids[5], 3}, {ids[3], 2}, {ids[2], 2}}},
      {20, {{ids[1], 4}, {ids[0], 4}, {ids[4], 3}, {ids[5], 3}, {ids[3], 3}, {ids[2], 3}}},
      {22, {{ids[1], 4}, {ids[0], 4}, {ids[4], 4}, {ids[5], 4}, {ids[3], 3}, {ids[2], 3}}},
      {30, {{ids[1], 4}, {ids[0], 4}, {ids[4], 4}, {ids[5], 4}, {ids[3], 4}, {ids[2], 4}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    for (int round = 0; round < 5; ++round) {
      const auto queue = buildQueue(*db, profileId, c.limit, std::nullopt, random());
      const auto draw = describe(queue);
      EXPECT_EQ(draw.perMaterial, c.perMaterial);
      EXPECT_EQ(draw.neighbours, 0);
    }
  }
  EXPECT_TRUE(buildQueue(*db, profileId, 0, std::nullopt, random()).empty());
}

// A word card and a long material both due: a draw by exercise gave the card one chance in
// ten; a draw by material takes both, and the card's two directions never stand together.
TEST_F(Queue, ADueCardAndADueLongMaterialShareTheSessionSpreadApart) {
  db->execute(
      "INSERT INTO vocabulary_gaps (profile_id, query_text, query_lang, translation, "
      "target_lang) VALUES ($1, 'der Tisch', 'de', 'the table', 'de')",
      {profileId});
  coverVocabularyCards(*db, profileId, std::nullopt, data::currentBoundaryToken());
  const auto card = scalar("SELECT id FROM exercise_materials WHERE kind = 'card'");
  json sentences = json::array();
  for (const auto* place : {"Berlin", "Hamburg", "Bremen", "Köln", "Essen"}) {
    sentences.push_back(
        {{"correct", std::string("Wir sind gestern nach ") + place + " gefahren"},
         {"incorrect", std::string("Wir haben gestern nach ") + place + " gefahren"},
         {"translation", std::string("We went to ") + place + " yesterday"}});
  }
  db->execute(
      "INSERT INTO exercise_material_ingest (profile_id, source_type, source_id, pattern, "
      "sentences, kind) VALUES ($1, 'correction_error', $2, 'grammar: Perfekt mit sein', $3, "
      "'sentence')",
      {profileId, addError(), sentences.dump()});
  const auto longOne = scalar("SELECT max(id) FROM exercise_materials");

  auto check = [&](const std::map<std::int64_t, int>& expected) {
    for (int round = 0; round < 10; ++round) {
      const auto queue = buildQueue(*db, profileId, 20, std::nullopt, random());
      auto draw = describe(queue);
      for (const auto& [material, count] : expected) EXPECT_EQ(draw.perMaterial[material], count);
      EXPECT_EQ(draw.neighbours, fewestNeighbours(draw));
      std::vector<std::size_t> cardAt;
      for (std::size_t i = 0; i < queue.size(); ++i) {
        if (queue[i].materialId == card) cardAt.push_back(i);
      }
      ASSERT_EQ(cardAt.size(), 2u);
      EXPECT_GT(cardAt[1] - cardAt[0], 1u);
    }
  };
  // Alone together, the long one's exercises must meet; the card still separates some.
  check({{card, 2}, {longOne, 18}});
  // With three more due materials there is room to keep every exercise from its own kind.
  for (int i = 0; i < 3; ++i) {
    addMaterial(addError("Er hat " + std::to_string(i), "Er ist " + std::to_string(i)),
                "Er ist gestern " + std::to_string(i) + " gekommen",
                "Er hat gestern " + std::to_string(i) + " gekommen", "He came yesterday");
  }
  check({{card, 2}, {longOne, 6}});
  EXPECT_EQ(describe(buildQueue(*db, profileId, 20, std::nullopt, random())).neighbours, 0);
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
