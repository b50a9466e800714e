#include <atomic>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "core/data/corrections.h"
#include "core/data/vocabulary.h"
#include "core/practice/due.h"
#include "core/practice/journal.h"
#include "core/practice/material_generation.h"
#include "core/practice/material_sources.h"
#include "core/practice/material_store.h"
#include "core/switching/profile_switch_guard.h"
#include "practice/session_fixture.h"
#include "practice/zone_scope.h"

namespace quorvo::practice::testing {
namespace {

struct ProgressRow {
  double easiness = 0;
  std::int64_t interval = 0;
  std::int64_t repetitions = 0;
};

class Sessions : public SessionTest {
 protected:
  ProgressRow progress(std::int64_t materialId) {
    const auto rows = db->select(
        "SELECT easiness, interval, repetitions FROM exercise_progress WHERE material_id = $1",
        {materialId});
    return {rows.at(0).real("easiness"), rows.at(0).integer("interval"),
            rows.at(0).integer("repetitions")};
  }
  std::int64_t reviews() { return scalar("SELECT COUNT(*) FROM exercise_reviews"); }
  std::int64_t attempts() { return scalar("SELECT COUNT(*) FROM practice_attempts"); }
  std::int64_t progressEvents() { return scalar("SELECT COUNT(*) FROM practice_progress_events"); }
  std::int64_t steps() { return scalar("SELECT COUNT(*) FROM practice_progress_steps"); }

  // A switch guard over the session between this profile and `other`; `switchTo` switches.
  std::unique_ptr<switching::ProfileSwitchGuard> switchGuard(
      std::int64_t other, std::function<void(std::int64_t)> switchTo) {
    auto guard =
        std::make_unique<switching::ProfileSwitchGuard>(switching::ProfileSwitchGuard::Dependencies{
            [this] { return currentProfile; },
            [this, other] {
              return std::vector<std::int64_t>{profileId, other};
            },
            std::move(switchTo)});
    guard->setPracticeGate(session);
    return guard;
  }
  // Submits a typed answer that is not the expected one; the fake judges it as scripted.
  void answerJudged(const json& judgeAnswer, const std::string& answer = "Ich ging heim") {
    service.enqueue(fakes::ChatServiceFake::completion(judgeAnswer.dump()));
    nowMs += 3000;
    session->handleSubmit(answer);
  }
  // Skips word orders and cards, which this test does not answer by typing.
  void advanceTo(std::initializer_list<ExerciseType> types) {
    for (int i = 0; i < 10; ++i) {
      const auto ex = session->current();
      ASSERT_TRUE(ex);
      if (std::find(types.begin(), types.end(), ex->type) != types.end()) return;
      const int graded = session->summary().graded;
      answerExactly(100);
      ASSERT_EQ(session->summary().graded, graded + 1) << "an exact answer is graded at once";
      session->handleNext();
    }
    FAIL() << "no exercise of the wanted type";
  }
};

TEST_F(Sessions, ExactAnswersAreGradedByTimeWithoutTheModel) {
  const struct {
    double ms;
    int grade;
  } cases[] = {{4999, 5}, {5000, 4}, {15000, 4}, {15001, 3}};
  addStandardMaterial();
  start();
  ASSERT_EQ(session->phase(), Phase::Exercise);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ms);
    answerExactly(c.ms);
    ASSERT_EQ(session->phase(), Phase::Feedback);
    EXPECT_EQ(session->lastResult()->grade, c.grade);
    session->handleNext();
  }
  EXPECT_TRUE(service.requests().empty());
  EXPECT_EQ(attempts(), 0);  // exact answers are never journaled
  EXPECT_EQ(session->phase(), Phase::Summary);
  EXPECT_EQ(session->summary().correct, 4);
  EXPECT_EQ(reviews(), 4);
}

// Answers minutes apart are not spaced: four right answers to one material in one session
// were four SM-2 steps (43 days, "mature", after one sitting). Now they are one step, with the
// grade of the material's first answer, when the session ends.
TEST_F(Sessions, ASessionStepsEachMaterialOnceWithItsFirstGrade) {
  const auto material = addStandardMaterial();
  start();
  const double times[] = {16000, 1000, 6000, 1000};  // grades 3, 5, 4, 5
  for (const double ms : times) {
    answerExactly(ms);
    EXPECT_DOUBLE_EQ(progress(material).easiness, 2.5) << "nothing moves before the end";
    session->handleNext();
  }
  ASSERT_EQ(session->phase(), Phase::Summary);
  const auto after = progress(material);
  EXPECT_NEAR(after.easiness, 2.36, 1e-9);  // SM-2 with 3, once
  EXPECT_EQ(after.interval, 1);
  EXPECT_EQ(after.repetitions, 1);
  EXPECT_EQ(progressEvents(), 4);  // every answer stays in the journal
  EXPECT_EQ(reviews(), 4);
  EXPECT_EQ(steps(), 1);
}

// A judged mistake is the material's grade when it is the first answer; after a right first
// answer it is feedback on relearning and leaves the step to that answer.
TEST_F(Sessions, AJudgedMistakeGradesTheMaterialWhenItIsTheFirstAnswer) {
  const struct {
    const char* name;
    bool judgedFirst;
    double easiness;
    std::int64_t repetitions;
  } cases[] = {{"judged first", true, 1.7, 0}, {"judged second", false, 2.6, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    db->execute("DELETE FROM exercise_materials");
    const auto material = addStandardMaterial();
    start();
    auto judgedWrong = [&] {
      answerJudged(verdict("wrong", json::array({{{"original", "ging"},
                                                  {"fixed", "bin gegangen"},
                                                  {"category", "grammar"},
                                                  {"explanation", "Perfekt mit sein."}}})),
                   "Ich ging gestern nach Hause");  // 0
      ASSERT_EQ(session->phase(), Phase::Feedback);
      EXPECT_EQ(session->lastResult()->grade, 0);
    };
    if (c.judgedFirst) {
      judgedWrong();
      session->handleNext();
      answerExactly(1000);  // 5
    } else {
      answerExactly(1000);  // 5
      session->handleNext();
      judgedWrong();
    }
    session->handleNext();
    answerExactly(15001);  // 3
    EXPECT_EQ(session->lastResult()->grade, 3);
    EXPECT_DOUBLE_EQ(progress(material).easiness, 2.5);

    EXPECT_TRUE(session->endEarly());
    const auto after = progress(material);
    EXPECT_NEAR(after.easiness, c.easiness, 1e-9);
    EXPECT_EQ(after.interval, 1);
    EXPECT_EQ(after.repetitions, c.repetitions);
    EXPECT_EQ(progressEvents(), 3);
    EXPECT_EQ(steps(), 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM practice_pending_local_grades"), 0);
    session.reset();
    db->execute("DELETE FROM practice_progress_steps");
    db->execute("DELETE FROM practice_progress_events");
  }
}

// Material that was not due and only filled the session keeps its schedule when every answer
// was right, and lapses as SM-2 says when one was wrong.
TEST_F(Sessions, FillerKeepsItsScheduleWhenRightAndLapsesWhenWrong) {
  const struct {
    const char* name;
    int wrongAt;  // the answer judged wrong; -1: none
    bool lapses;
  } cases[] = {{"all right", -1, false},
               {"first answer wrong", 0, true},
               {"a later answer wrong", 2, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    db->execute("DELETE FROM exercise_materials");
    const auto material = addStandardMaterial();
    db->execute(
        "UPDATE exercise_progress SET easiness = 2.5, interval = 6, repetitions = 2, state = "
        "'learning', last_review = strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-1 day'), next_review "
        "= strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '+5 days') WHERE material_id = $1",
        {material});
    const auto schedule = [&] {
      return data::testing::scalarText(
          *db,
          "SELECT json_array(easiness, interval, repetitions, state, next_review, last_review) "
          "FROM exercise_progress WHERE material_id = $1",
          {material});
    };
    const std::string before = schedule();
    const std::string tomorrow = practiceDayEnd();
    start();
    ASSERT_EQ(session->phase(), Phase::Exercise);  // the filler fills an empty session
    for (int i = 0; session->phase() == Phase::Exercise; ++i) {
      if (i == c.wrongAt) {
        answerJudged(verdict("wrong", json::array({{{"original", "ging"},
                                                    {"fixed", "bin gegangen"},
                                                    {"category", "grammar"},
                                                    {"explanation", "Perfekt mit sein."}}})),
                     "Ich ging gestern nach Hause");  // 0
        ASSERT_EQ(session->lastResult()->grade, 0);
      } else {
        answerExactly(1000);
      }
      session->handleNext();
    }
    ASSERT_EQ(session->phase(), Phase::Summary);
    EXPECT_EQ(reviews(), 4) << "every answer is kept";
    if (!c.lapses) {
      EXPECT_EQ(schedule(), before);
    } else {
      const auto after = progress(material);
      EXPECT_NEAR(after.easiness, 1.7, 1e-9);
      EXPECT_EQ(after.interval, 1);
      EXPECT_EQ(after.repetitions, 0);
      // Due from the start of the learner's next date (the step ran between these two reads).
      const auto next = data::testing::scalarText(
          *db, "SELECT next_review FROM exercise_progress WHERE material_id = $1", {material});
      EXPECT_TRUE(next == tomorrow || next == practiceDayEnd()) << next << " after " << tomorrow;
    }
    session.reset();
    db->execute("DELETE FROM exercise_reviews");
    db->execute("DELETE FROM practice_attempts");
  }
}

TEST_F(Sessions, JudgedAnswers) {
  struct Case {
    const char* name;
    json answer;  // the model's answer, or null for a time-out
    Phase phase;
    const char* failureCode;  // on the journal row; null when graded
    bool correct;
  };
  const json spanOutside = verdict("wrong", json::array({{{"original", "nicht im Satz"},
                                                          {"fixed", "bin gegangen"},
                                                          {"category", "grammar"},
                                                          {"explanation", "Perfekt mit sein."}}}));
  const Case cases[] = {
      {"equivalent", verdict("equivalent"), Phase::Feedback, nullptr, true},
      {"wrong",
       verdict("wrong", json::array({{{"original", "ging"},
                                      {"fixed", "bin gegangen"},
                                      {"category", "grammar"},
                                      {"explanation", "Perfekt mit sein."}}})),
       Phase::Feedback, nullptr, false},
      {"indeterminate", verdict("indeterminate"), Phase::Exercise, "unknown", false},
      {"span outside the answer", spanOutside, Phase::Exercise, "schema", false},
      {"time-out", nullptr, Phase::Exercise, "timeout", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    addStandardMaterial();
    start();
    advanceTo({ExerciseType::Translate, ExerciseType::Fix, ExerciseType::FillGap});
    const auto before = attempts();
    const std::string answer = "Ich ging gestern nach Hause";
    if (c.answer.is_null()) {
      auto held = fakes::ChatServiceFake::completion(verdict("equivalent").dump());
      held.holdUntilReleased = true;
      service.enqueue(held);
      // The service outlives the cases: wait for this case's own request.
      const auto sent = service.requests().size();
      std::thread fire([this, sent] {
        service.waitForRequests(sent + 1);
        timer->fireAll();
      });
      session->handleSubmit(answer);
      fire.join();
      service.release();
    } else {
      service.enqueue(fakes::ChatServiceFake::completion(c.answer.dump()));
      if (std::string(c.name) == "span outside the answer") {
        service.enqueue(fakes::ChatServiceFake::completion(c.answer.dump()));  // the repair
      }
      session->handleSubmit(answer);
    }
    EXPECT_EQ(session->phase(), c.phase);
    EXPECT_EQ(attempts(), before + 1);
    const auto row = db->select(
        "SELECT status, failure_code, retry_count FROM practice_attempts ORDER BY created_at "
        "DESC, rowid DESC LIMIT 1");
    if (c.failureCode) {
      EXPECT_TRUE(session->checkFailed());
      EXPECT_EQ(row.at(0).text("status"), "pending");
      EXPECT_EQ(row.at(0).optionalText("failure_code"), std::string(c.failureCode));
      EXPECT_EQ(row.at(0).integer("retry_count"), 1);
      EXPECT_EQ(session->summary().unverified, 1);
    } else {
      EXPECT_EQ(row.at(0).text("status"), "graded");
      EXPECT_EQ(session->lastResult()->isCorrect, c.correct);
    }
  }
}

TEST_F(Sessions, DontKnowGradesZeroAndIKnowThisSuspendsTheMaterial) {
  const auto material = addStandardMaterial();
  start();
  advanceTo({ExerciseType::Fix, ExerciseType::FillGap});
  session->handleDontKnow();
  ASSERT_EQ(session->phase(), Phase::Feedback);
  EXPECT_EQ(session->lastResult()->grade, 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM practice_pending_local_grades WHERE grade = 0"), 1);
  session->handleNext();
  if (session->phase() != Phase::Exercise) GTEST_SKIP() << "the draw ended the session";
  session->handleSuspend();
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM exercise_progress WHERE material_id = $1 AND state = "
                   "'suspended'",
                   {material}),
            1);
  // Its waiting grades went with it: the material leaves every later queue untouched.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM practice_pending_local_grades"), 0);
  EXPECT_TRUE(session->gradeEvents().empty());
}

TEST_F(Sessions, IKnowThisWaitsWhileTheJudgeRuns) {
  const auto material = addStandardMaterial();
  start();
  auto held = fakes::ChatServiceFake::completion(verdict("equivalent").dump());
  held.holdUntilReleased = true;
  service.enqueue(held);
  const auto key = session->currentKey();
  std::thread checking([&] { session->handleSubmit("Ich ging heim"); });
  for (int i = 0; i < 500 && !session->judgeRunning(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(session->judgeRunning());
  session->handleSuspend();
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM exercise_progress WHERE material_id = $1 AND state = "
                   "'suspended'",
                   {material}),
            0);
  service.release();
  checking.join();
  EXPECT_EQ(session->phase(), Phase::Feedback);
  ASSERT_TRUE(session->lastResult());
  EXPECT_TRUE(session->lastResult()->isCorrect) << key;
}

TEST_F(Sessions, WordCardsGradeFourAndZero) {
  const auto word = [&](const std::string& q, const std::string& t) {
    db->execute(
        "INSERT INTO vocabulary_gaps (profile_id, query_text, query_lang, translation, "
        "target_lang) VALUES ($1, $2, 'de', $3, 'de')",
        {profileId, q, t});
  };
  word("der Tisch", "the table");
  start();
  ASSERT_EQ(session->phase(), Phase::Exercise);
  ASSERT_EQ(session->current()->type, ExerciseType::WordCard);
  session->gradeCard(true);  // not before the answer is shown
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM practice_attempts"), 0);
  session->revealCardAnswer();
  session->gradeCard(true);
  ASSERT_EQ(session->phase(), Phase::Exercise);  // a committed card goes on by itself
  EXPECT_EQ(session->currentKey().rfind("1:", 0), 0u);
  session->revealCardAnswer();
  session->gradeCard(false);
  EXPECT_EQ(session->phase(), Phase::Summary);
  const auto grades = db->select(
      "SELECT c.grade, a.user_answer FROM practice_attempt_commits AS c JOIN practice_attempts AS "
      "a USING (attempt_id) ORDER BY c.created_at, a.rowid");
  ASSERT_EQ(grades.size(), 2u);
  EXPECT_EQ(grades[0].integer("grade"), 4);
  EXPECT_EQ(grades[0].text("user_answer"), "__quorvo_card_remembered__");
  EXPECT_EQ(grades[1].integer("grade"), 0);
  EXPECT_EQ(grades[1].text("user_answer"), "__quorvo_card_forgotten__");
  EXPECT_EQ(session->summary().remembered, 1);
  EXPECT_EQ(session->summary().notRemembered, 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM practice_attempts WHERE status = 'settled'"), 2);
}

// A card face whose grade could not be saved is resumed at the next start in its own session.
// Whether the learner ended practice or the program was killed, the material keeps one step for
// that session, and the same schedule as when nothing failed: the session's first answer (the
// remembered face) decides it, and the "forgot" given after it, saved late, does not lapse it.
TEST_F(Sessions, AResumedCardStepsAsIfItsSaveHadNotFailed) {
  const struct {
    const char* name;
    bool saveFails;
    bool ended;  // "End practice"; else killed
  } cases[] = {{"nothing failed", false, true},
               {"failed save, ended", true, true},
               {"failed save, killed", true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    db->execute("DELETE FROM exercise_materials");
    db->execute("DELETE FROM vocabulary_gaps");
    db->execute(
        "INSERT INTO vocabulary_gaps (profile_id, query_text, query_lang, translation, "
        "target_lang) VALUES ($1, 'der Tisch', 'de', 'the table', 'de')",
        {profileId});
    start();
    ASSERT_EQ(session->current()->type, ExerciseType::WordCard);
    const auto material = session->current()->materialId;
    session->revealCardAnswer();
    session->gradeCard(true);  // 4
    ASSERT_EQ(session->phase(), Phase::Exercise);
    if (c.saveFails) {
      db->execute(
          "CREATE TEMP TRIGGER fail_commit BEFORE INSERT ON practice_attempt_commits BEGIN "
          "SELECT RAISE(ABORT, 'disk full'); END");
    }
    session->revealCardAnswer();
    session->gradeCard(false);  // 0, journaled but not saved when the save fails
    if (c.saveFails) {
      EXPECT_TRUE(session->journalError());
      db->execute("DROP TRIGGER temp.fail_commit");
      if (c.ended) {
        EXPECT_TRUE(session->endEarly());
        EXPECT_EQ(steps(), 1);
      }
    } else {
      EXPECT_EQ(session->phase(), Phase::Summary);
    }
    session.reset();  // the program ends

    start();  // resumes a face left unsaved in its session, and ends that one-card session
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM practice_attempts WHERE status <> 'settled'"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM practice_progress_events WHERE step_id IS NULL"), 0);
    EXPECT_EQ(steps(), 1);
    const auto after = progress(material);
    EXPECT_NEAR(after.easiness, 2.5, 1e-9);  // the step with 4, once
    EXPECT_EQ(after.interval, 1);
    EXPECT_EQ(after.repetitions, 1);
    session.reset();
    start();  // and nothing more
    EXPECT_EQ(steps(), 1);
    session.reset();
    db->execute("DELETE FROM practice_progress_steps");
    db->execute("DELETE FROM practice_progress_events");
    db->execute("DELETE FROM practice_attempts");
  }
}

TEST_F(Sessions, AMaterialChangedSinceShownIsNotJournaled) {
  const auto material = addStandardMaterial();
  start();
  advanceTo({ExerciseType::Translate, ExerciseType::Fix, ExerciseType::FillGap});
  db->execute("UPDATE exercise_materials SET sentences = '[]' WHERE id = $1", {material});
  db->execute("DELETE FROM correction_errors");  // the source is gone too
  session->handleSubmit("Ich ging gestern nach Hause");
  EXPECT_EQ(session->phase(), Phase::Exercise);
  EXPECT_TRUE(session->journalError());
  EXPECT_EQ(attempts(), 0);
  EXPECT_TRUE(service.requests().empty());
}

// The program ends between the answers and the end of the session, before or after the grades
// were written: the next start applies one step per material, and the one after nothing more.
TEST_F(Sessions, AKillBeforeTheEndIsRecoveredAsOneStepPerMaterial) {
  const struct {
    const char* name;
    bool gradesWritten;  // the end wrote the grades, then the program ended before the steps
  } cases[] = {{"killed after the answers", false}, {"killed after the grades", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    db->execute("DELETE FROM exercise_materials");
    db->execute("DELETE FROM practice_attempts");
    const auto right = addStandardMaterial();
    const auto wrong = addMaterial(addError("Sie hat gekommen", "Sie ist gekommen"),
                                   "Sie ist gestern spät gekommen", "Sie hat gestern spät gekommen",
                                   "She came late yesterday");
    start();
    ASSERT_EQ(session->snapshot()["total"], 8);
    for (int i = 0; i < 8; ++i) {
      const auto ex = session->current();
      if (ex->materialId == wrong) {
        answerJudged(verdict("wrong", json::array({{{"original", "hat"},
                                                    {"fixed", "ist"},
                                                    {"category", "grammar"},
                                                    {"explanation", "Perfekt mit sein."}}})),
                     "Sie hat gestern spät gekommen");  // 0, journaled
      } else {
        answerExactly(1000);  // 5, local
      }
      ASSERT_EQ(session->phase(), Phase::Feedback);
      if (i < 7) session->handleNext();
    }
    if (c.gradesWritten) {
      db->execute(
          "CREATE TEMP TRIGGER kill_before_step BEFORE INSERT ON practice_progress_steps BEGIN "
          "SELECT RAISE(ABORT, 'killed'); END");
      session->handleNext();
      EXPECT_EQ(progressEvents(), 8);
      db->execute("DROP TRIGGER temp.kill_before_step");
    }
    session.reset();  // the program ends
    EXPECT_EQ(steps(), 0);
    EXPECT_DOUBLE_EQ(progress(right).easiness, 2.5);

    start();  // a new run recovers
    EXPECT_EQ(progressEvents(), 8);
    EXPECT_EQ(steps(), 2);
    EXPECT_NEAR(progress(right).easiness, 2.6, 1e-9);  // one step with 5
    EXPECT_EQ(progress(right).repetitions, 1);
    EXPECT_NEAR(progress(wrong).easiness, 1.7, 1e-9);  // one step with 0
    EXPECT_EQ(progress(wrong).repetitions, 0);
    session.reset();
    start();  // and again: nothing more
    EXPECT_EQ(steps(), 2);
    EXPECT_NEAR(progress(right).easiness, 2.6, 1e-9);
    EXPECT_NEAR(progress(wrong).easiness, 1.7, 1e-9);
    session.reset();
    db->execute("DELETE FROM practice_progress_steps");
    db->execute("DELETE FROM practice_progress_events");
  }
}

// An answer that the judge had not graded when the program was killed stays pending in the
// journal. A later start judges it again behind the learner (whether Practice opens or only the
// profiles load) and steps its material once for the session it belonged to; a re-check that
// cannot reach the model leaves it pending for the next start, and one killed on the way is
// finished by the next without a second step.
struct LeftWithTheJudge {
  const char* name = "";
  // The model's answer to the re-check at each later start; null: the model cannot be reached.
  std::vector<json> rechecks{};
  bool opensPractice = false;  // the later starts open Practice; else only the profiles load
  // The first re-check is killed before its "settlement" or its "step"; null: not killed.
  const char* killedBefore = nullptr;
  bool materialRewritten = false;  // the material's sentences were written anew after the kill
  double answeredAfterMs = 3000;   // how long the learner took over the answer
  // At the end: the attempt's status, its material's schedule and the steps it made.
  const char* status = "settled";
  double easiness = 2.6;
  std::int64_t repetitions = 1;
  std::int64_t steps = 1;
};

// A failing row prints its name.
void PrintTo(const LeftWithTheJudge& c, std::ostream* out) {
  *out << c.name;
}

class AnswersLeftWithTheJudge : public Sessions,
                                public ::testing::WithParamInterface<LeftWithTheJudge> {
 protected:
  // Kills the program while the judge holds a typed first answer given after 3 s: only the
  // journal remains.
  std::string killWhileJudging(double answeredAfterMs = 3000) {
    start();
    auto held = fakes::ChatServiceFake::completion(verdict("equivalent").dump());
    held.holdUntilReleased = true;
    service.enqueue(held);
    nowMs += answeredAfterMs;
    const auto sent = service.requests().size();
    std::thread checking([&] { session->handleSubmit("Ich ging gestern heim"); });
    EXPECT_TRUE(service.waitForRequests(sent + 1)) << "the judge holds the answer";
    EXPECT_TRUE(session->judgeRunning());
    session->reset();
    checking.join();
    session.reset();
    service.release();
    return db->select("SELECT attempt_id FROM practice_attempts")[0].text("attempt_id");
  }
  // The program starts again: Practice opens, or only the profiles load.
  void startAgain(bool opensPractice) {
    session = std::make_shared<PracticeSession>(dependencies());
    if (opensPractice) {
      session->open(std::nullopt);
    } else {
      session->activeProfileChanged(profileId);
    }
  }
  std::string status(const std::string& attemptId) {
    return db->select("SELECT status FROM practice_attempts WHERE attempt_id = $1", {attemptId})[0]
        .text("status");
  }
};

TEST_P(AnswersLeftWithTheJudge, AreJudgedAgainAndStepTheirMaterialOnce) {
  const auto& c = GetParam();
  const auto material = addStandardMaterial();
  const auto attemptId = killWhileJudging(c.answeredAfterMs);
  ASSERT_EQ(status(attemptId), "pending");
  nowMs += 60000;  // the program starts again a minute later
  ASSERT_EQ(steps(), 0);
  ASSERT_EQ(reviews(), 0);
  if (c.materialRewritten) {
    db->execute(
        "UPDATE exercise_materials SET sentences = json_array(json_object('correct', "
        "'Ich bin heim gegangen', 'incorrect', 'Ich habe heim gegangen', 'translation', "
        "'I went home')) WHERE id = $1",
        {material});
  }
  for (std::size_t i = 0; i < c.rechecks.size(); ++i) {
    SCOPED_TRACE("start " + std::to_string(i + 1));
    if (c.rechecks[i].is_string()) {
      // An answer that is no verdict at all, and again when asked to repair it.
      for (int n = 0; n < 2; ++n) {
        service.enqueue(fakes::ChatServiceFake::completion(c.rechecks[i].get<std::string>()));
      }
    } else if (!c.rechecks[i].is_null()) {
      service.enqueue(fakes::ChatServiceFake::completion(c.rechecks[i].dump()));
    }
    const bool kill = c.killedBefore && i == 0;
    const std::string killed = kill ? c.killedBefore : "";
    if (kill) {
      db->execute(std::string("CREATE TEMP TRIGGER killed BEFORE INSERT ON ") +
                  (killed == "step" ? "practice_progress_steps" : "practice_attempt_progress") +
                  " BEGIN SELECT RAISE(ABORT, 'killed'); END");
    }
    startAgain(c.opensPractice);
    if (c.opensPractice) {
      EXPECT_EQ(session->phase(), Phase::Exercise);
    }
    if (kill) {
      db->execute("DROP TRIGGER temp.killed");
      EXPECT_EQ(status(attemptId), killed == "step" ? "settled" : "graded");
      EXPECT_EQ(steps(), 0);
    }
    if (c.rechecks[i].is_null()) {
      EXPECT_EQ(status(attemptId), "pending");
      EXPECT_EQ(session->snapshot()["recheck"]["waiting"], 1) << "the view says it waits";
    }
    session.reset();
  }
  startAgain(c.opensPractice);  // and once more: nothing moves again
  session.reset();
  EXPECT_EQ(status(attemptId), c.status);
  const auto after = progress(material);
  EXPECT_NEAR(after.easiness, c.easiness, 1e-9);
  EXPECT_EQ(after.repetitions, c.repetitions);
  EXPECT_EQ(steps(), c.steps);
  EXPECT_EQ(reviews(), c.steps);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM practice_progress_events WHERE event_id = $1 AND "
                   "step_id IS NOT NULL",
                   {attemptId}),
            c.steps);
}

const json kWrongVerdict = verdict("wrong", json::array({{{"original", "ging"},
                                                          {"fixed", "bin gegangen"},
                                                          {"category", "grammar"},
                                                          {"explanation", "Perfekt mit sein."}}}));

INSTANTIATE_TEST_SUITE_P(
    Sessions, AnswersLeftWithTheJudge,
    ::testing::Values(
        LeftWithTheJudge{.name = "right, at the next Practice open",
                         .rechecks = {verdict("equivalent")},
                         .opensPractice = true},
        LeftWithTheJudge{.name = "wrong, at the next Practice open",
                         .rechecks = {kWrongVerdict},
                         .opensPractice = true,
                         .easiness = 1.7,
                         .repetitions = 0},
        LeftWithTheJudge{.name = "Practice never opened again: the start judges it",
                         .rechecks = {verdict("equivalent")}},
        LeftWithTheJudge{.name = "the model unreachable, then judged at the next Practice open",
                         .rechecks = {nullptr, kWrongVerdict},
                         .opensPractice = true,
                         .easiness = 1.7,
                         .repetitions = 0},
        LeftWithTheJudge{.name = "killed before its settlement, finished by the next start",
                         .rechecks = {verdict("equivalent")},
                         .killedBefore = "settlement"},
        LeftWithTheJudge{.name = "killed before its step, finished by the next start",
                         .rechecks = {verdict("equivalent")},
                         .killedBefore = "step"},
        LeftWithTheJudge{.name = "no verdict: closed, nothing stepped",
                         .rechecks = {verdict("indeterminate")},
                         .opensPractice = true,
                         .status = "abandoned",
                         .easiness = 2.5,
                         .repetitions = 0,
                         .steps = 0},
        LeftWithTheJudge{.name = "an answer of the model that cannot be read: closed",
                         .rechecks = {"the answer is fine, I think"},
                         .opensPractice = true,
                         .status = "abandoned",
                         .easiness = 2.5,
                         .repetitions = 0,
                         .steps = 0},
        LeftWithTheJudge{.name = "graded by the time the learner took, not the re-check's",
                         .rechecks = {verdict("equivalent")},
                         .opensPractice = true,
                         .answeredAfterMs = 8000,  // 4: the easiness stays
                         .easiness = 2.5},
        LeftWithTheJudge{.name = "its material written anew: closed unasked",
                         .materialRewritten = true,
                         .status = "abandoned",
                         .easiness = 2.5,
                         .repetitions = 0,
                         .steps = 0}));

// Yesterday the program was killed while the judge held a wrong answer; today the model is
// unavailable (503), so the answer stays pending, and the learner answers the same material
// right and ends; the next start judges yesterday's answer wrong. The material ends as if that
// verdict had come in time: the lapse dated yesterday, due today, and today's right answer
// stepped after it, so the next right answer is 6 days away, not 1.
TEST_F(AnswersLeftWithTheJudge, AWrongAnswerJudgedADayLateStepsBeforeTheRightAnswerAfterIt) {
  ZoneScope zone("Asia/Tokyo");
  const auto material = addStandardMaterial();
  const auto attemptId = killWhileJudging();
  const auto yesterday = std::time(nullptr) - 24 * 3600;
  rewritingJournaledAnswers([&] {
    db->execute(
        "UPDATE practice_attempts SET created_at = strftime('%Y-%m-%dT%H:%M:%fZ', created_at, "
        "'-1 days'), updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', updated_at, '-1 days')");
  });
  db->execute(
      "UPDATE practice_sessions SET due_before = $1, created_at = strftime('%Y-%m-%dT%H:%M:%fZ', "
      "created_at, '-1 days')",
      {practiceDayEnd(yesterday)});

  service.setDefaultAnswer(fakes::ChatServiceFake::status(503));
  startAgain(true);
  ASSERT_EQ(session->phase(), Phase::Exercise);
  EXPECT_EQ(session->snapshot()["recheck"]["waiting"], 1);
  while (session->phase() == Phase::Exercise) {
    answerExactly(100);  // 5
    ASSERT_EQ(session->phase(), Phase::Feedback);
    session->handleNext();
  }
  ASSERT_EQ(session->phase(), Phase::Summary);
  session.reset();
  ASSERT_EQ(status(attemptId), "pending");
  ASSERT_EQ(steps(), 1);

  service.enqueue(fakes::ChatServiceFake::completion(kWrongVerdict.dump()));
  startAgain(false);
  session.reset();
  EXPECT_EQ(status(attemptId), "settled");
  EXPECT_EQ(steps(), 2);
  const auto after = progress(material);
  EXPECT_NEAR(after.easiness, 1.8, 1e-9);  // 1.7 with the lapse dated today
  EXPECT_EQ(after.interval, 1);
  EXPECT_EQ(after.repetitions, 1);  // 0 with the lapse dated today
  EXPECT_EQ(
      data::testing::scalarText(
          *db, "SELECT next_review FROM exercise_progress WHERE material_id = $1", {material}),
      practiceDayEnd(std::time(nullptr)));
  EXPECT_EQ(scalar("SELECT pass_interval FROM practice_pass_intervals AS i JOIN "
                   "exercise_progress AS p ON p.id = i.progress_id WHERE p.material_id = $1",
                   {material}),
            6);
}

// A failed check of the session on screen stays the learner's ("Check again"): the re-check
// leaves it alone until the session ends, then judges it.
TEST_F(Sessions, AFailedCheckOnScreenIsTheLearnersUntilTheSessionEnds) {
  const auto material = addStandardMaterial();
  start();
  nowMs += 3000;
  session->handleSubmit("Ich ging gestern heim");  // the model fails: 500
  ASSERT_TRUE(session->checkFailed());
  const auto asked = service.requests().size();
  session->activeProfileChanged(profileId);  // a pass while the session is on screen
  EXPECT_EQ(service.requests().size(), asked) << "no second model call under the learner";
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM practice_attempts WHERE status = 'pending'"), 1);
  service.enqueue(fakes::ChatServiceFake::completion(verdict("equivalent").dump()));
  EXPECT_TRUE(session->endEarly());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM practice_attempts WHERE status = 'settled'"), 1);
  EXPECT_EQ(steps(), 1);
  EXPECT_NEAR(progress(material).easiness, 2.6, 1e-9);
}

// A re-check asked for while one runs is one more pass after it, never a second beside it.
TEST_F(AnswersLeftWithTheJudge, OneRecheckAtATimeAndOneMoreWhenAskedMeanwhile) {
  addStandardMaterial();
  killWhileJudging();
  std::vector<std::function<void()>> posted;
  auto deps = dependencies();
  deps.recheck = [&](std::function<void()> job) { posted.push_back(std::move(job)); };
  session = std::make_shared<PracticeSession>(std::move(deps));
  for (int i = 0; i < 3; ++i) session->recheckPendingAnswers();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_FALSE(session->waitForRecheck(std::chrono::milliseconds(0)));
  const auto asked = service.requests().size();
  posted[0]();  // the model cannot be reached: the answer stays pending, twice
  EXPECT_EQ(service.requests().size(), asked + 2);
  EXPECT_TRUE(session->waitForRecheck(std::chrono::milliseconds(0)));
  session->recheckPendingAnswers();
  EXPECT_EQ(posted.size(), 2u);
  posted[1]();
  EXPECT_EQ(service.requests().size(), asked + 3);
  EXPECT_EQ(scalar("SELECT retry_count FROM practice_attempts"), 3);
}

// "End practice" while the model judges a typed answer, at any moment before its verdict is
// written, ends the session at once. The model's answer is paid for: the call is let finish, even
// when the learner starts again or checks a new answer meanwhile, and its verdict goes into the
// journal for the ended session once (one commit, one progress event, one step). The re-check
// that the end runs leaves the answer to that call: the model is asked once for it.
struct EndWhileJudging {
  const char* name = "";
  // Where the check is when End is pressed: the model call runs, or its verdict is back in the
  // session and not yet written.
  bool verdictBack = false;
  bool practiceAgain = false;  // "Practice again" before the verdict is back
  bool newCheck = false;       // and a judged answer in the new session
};

void PrintTo(const EndWhileJudging& c, std::ostream* out) {
  *out << c.name;
}

class EndPracticeWhileTheModelJudges : public Sessions,
                                       public ::testing::WithParamInterface<EndWhileJudging> {
 protected:
  // Model requests whose prompt carries this answer.
  std::size_t judgeRequestsFor(const std::string& answer) {
    std::size_t n = 0;
    for (const auto& body : service.requestBodies()) {
      if (body.dump().find(answer) != std::string::npos) ++n;
    }
    return n;
  }
};

TEST_P(EndPracticeWhileTheModelJudges, AsksTheModelOnceAndJournalsItsVerdictOnce) {
  const auto& c = GetParam();
  const auto material = addStandardMaterial();
  const std::string answer = "Ich ging gestern heim";
  auto deps = dependencies();
  // In the window: End is pressed from the change that brings the verdict back into the
  // session, before the session writes it.
  bool armed = c.verdictBack;
  bool judgeSeen = false;
  bool ended = false;
  const auto testThread = std::this_thread::get_id();
  deps.onChanged = [&] {
    if (!armed || std::this_thread::get_id() != testThread) return;
    if (session->judgeRunning()) {
      judgeSeen = true;
      return;
    }
    if (!judgeSeen || session->phase() != Phase::Checking) return;
    armed = false;
    ended = session->endEarly();
  };
  start(std::move(deps));
  auto live = fakes::ChatServiceFake::completion(kWrongVerdict.dump());
  live.holdUntilReleased = !c.verdictBack;
  service.enqueue(live);
  // What the model would say if it were asked again (the new session's check takes it).
  service.enqueue(fakes::ChatServiceFake::completion(verdict("equivalent").dump()));
  nowMs += 3000;
  if (c.verdictBack) {
    session->handleSubmit(answer);
  } else {
    const auto sent = service.requests().size();
    std::thread checking([&] { session->handleSubmit(answer); });
    EXPECT_TRUE(service.waitForRequests(sent + 1)) << "the judge holds the answer";
    EXPECT_TRUE(session->judgeRunning());
    ended = session->endEarly();
    if (c.practiceAgain) {
      session->handlePracticeAgain();
      EXPECT_EQ(session->phase(), Phase::Exercise);
    }
    if (c.newCheck) {
      advanceTo({ExerciseType::Translate, ExerciseType::FillGap, ExerciseType::Fix});
      session->handleSubmit("Wir sind heim gegangen");
      EXPECT_EQ(session->phase(), Phase::Feedback) << "the new session's answer is judged";
    }
    service.release();
    checking.join();
  }
  ASSERT_TRUE(ended) << "End practice ends the session while the model judges";
  ASSERT_TRUE(session->waitForRecheck(std::chrono::seconds(10)));
  if (!c.practiceAgain) {
    EXPECT_EQ(session->phase(), Phase::Summary);
    EXPECT_EQ(session->summary().graded, 0) << "the ended session is not written into";
    EXPECT_EQ(session->summary().unverified, 1) << "not verified when the session ended";
  }
  EXPECT_EQ(judgeRequestsFor(answer), 1u) << "one model request for one answer";
  const auto row = db->select(
      "SELECT attempt_id, session_id, status FROM practice_attempts WHERE user_answer = $1",
      {answer});
  ASSERT_EQ(row.size(), 1u);
  const auto attemptId = row[0].text("attempt_id");
  EXPECT_EQ(row[0].text("status"), "settled");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM practice_attempt_commits WHERE attempt_id = $1 AND "
                   "is_correct = 0",
                   {attemptId}),
            1)
      << "the live call's verdict is the one journaled";
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM exercise_reviews WHERE user_answer = $1", {answer}), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM practice_progress_events WHERE event_id = $1 AND "
                   "step_id IS NOT NULL",
                   {attemptId}),
            1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM practice_progress_steps WHERE session_id = $1",
                   {row[0].text("session_id")}),
            1);
  EXPECT_NEAR(progress(material).easiness, 1.7, 1e-9);
  EXPECT_EQ(progress(material).repetitions, 0);
  EXPECT_EQ(session->snapshot()["recheck"]["waiting"], 0);
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, EndPracticeWhileTheModelJudges,
    ::testing::Values(
        EndWhileJudging{.name = "while the model call runs"},
        EndWhileJudging{.name = "with the verdict back and not yet written", .verdictBack = true},
        EndWhileJudging{.name = "then Practice again before the verdict is back",
                        .practiceAgain = true},
        EndWhileJudging{.name = "then Practice again and a new answer judged before it is back",
                        .practiceAgain = true,
                        .newCheck = true}));

// A verdict that the learner's check brings back after "End practice" is not written into the
// finished session (its summary keeps the answer unverified) but into the journal, for that
// session, and stepped once. The re-check, run as the session ends, leaves the answer to that
// call: one answer goes to the model once.
TEST_F(Sessions, AVerdictBackAfterTheEndGoesIntoTheJournalNotIntoTheFinishedSession) {
  const auto material = addStandardMaterial();
  std::promise<void> verdictIn;
  std::promise<void> deliver;
  auto delivered = deliver.get_future().share();
  std::atomic<bool> hold{true};
  auto deps = dependencies();
  auto services = modelServices();
  // Called once the model's verdict is in hand, after the call's last look at whether it is
  // still wanted: held there, the verdict reaches the session only after the end.
  services.setCreditNotice = [&](std::optional<std::string> notice) {
    if (notice || !hold.exchange(false)) return;
    verdictIn.set_value();
    delivered.wait();
  };
  deps.judge = std::make_shared<JudgeRunner>(services);
  start(std::move(deps));
  service.enqueue(fakes::ChatServiceFake::completion(kWrongVerdict.dump()));
  nowMs += 3000;
  const auto sent = service.requests().size();
  std::thread checking([&] { session->handleSubmit("Ich ging gestern heim"); });
  verdictIn.get_future().wait();
  EXPECT_TRUE(session->endEarly());
  EXPECT_EQ(service.requests().size(), sent + 1) << "the re-check leaves the answer to its call";
  deliver.set_value();
  checking.join();
  ASSERT_TRUE(session->waitForRecheck(std::chrono::seconds(10)));
  EXPECT_EQ(service.requests().size(), sent + 1) << "one model call for one answer";
  EXPECT_EQ(session->phase(), Phase::Summary);
  EXPECT_EQ(session->summary().graded, 0) << "the finished session is not written into";
  EXPECT_EQ(session->summary().unverified, 1);
  EXPECT_TRUE(session->gradeEvents().empty());
  EXPECT_FALSE(session->lastResult());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM practice_attempts WHERE status = 'settled'"), 1);
  EXPECT_EQ(steps(), 1);
  EXPECT_NEAR(progress(material).easiness, 1.7, 1e-9);
  EXPECT_EQ(progress(material).repetitions, 0);
}

// The verdict comes back while "End practice" still writes the session's grades: it waits for
// that finish, then goes into the journal once. Written into the session being finished it would
// be refused, and the re-check that the finish runs would ask the model again.
TEST_F(Sessions, AVerdictBackWhileTheEndStillWritesWaitsForTheFinish) {
  const auto material = addStandardMaterial();
  auto deps = dependencies();
  const auto endThread = std::this_thread::get_id();
  std::atomic<std::thread::id> checkThread{};
  std::atomic<bool> finishing{false};
  std::promise<void> verdictBack;
  auto verdictIn = verdictBack.get_future();
  // The finish's first write, in Finalizing: the model answers now, and the finish goes on once
  // the check has taken the verdict back.
  auto database = deps.database;
  deps.database = [&, database] {
    if (std::this_thread::get_id() == endThread && !finishing &&
        session->phase() == Phase::Finalizing) {
      finishing = true;
      service.release();
      EXPECT_EQ(verdictIn.wait_for(std::chrono::seconds(10)), std::future_status::ready)
          << "the check took the verdict back";
    }
    return database();
  };
  deps.onChanged = [&] {
    if (finishing && std::this_thread::get_id() == checkThread.load()) {
      finishing = false;
      verdictBack.set_value();
    }
  };
  start(std::move(deps));
  auto held = fakes::ChatServiceFake::completion(kWrongVerdict.dump());
  held.holdUntilReleased = true;
  service.enqueue(held);
  service.enqueue(fakes::ChatServiceFake::completion(verdict("equivalent").dump()));
  nowMs += 3000;
  const auto sent = service.requests().size();
  std::thread checking([&] {
    checkThread = std::this_thread::get_id();
    session->handleSubmit("Ich ging gestern heim");
  });
  EXPECT_TRUE(service.waitForRequests(sent + 1));
  EXPECT_TRUE(session->endEarly());
  checking.join();
  ASSERT_TRUE(session->waitForRecheck(std::chrono::seconds(10)));
  EXPECT_EQ(service.requests().size(), sent + 1) << "one model call for one answer";
  EXPECT_EQ(session->phase(), Phase::Summary);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM practice_attempts WHERE status = 'settled'"), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM practice_attempt_commits WHERE is_correct = 0"), 1);
  EXPECT_EQ(steps(), 1);
  EXPECT_NEAR(progress(material).easiness, 1.7, 1e-9);
}

// A pass while the session on screen holds a graded answer not yet settled (its grade waits for
// the session's end) leaves it alone: the end settles and steps it, once.
TEST_F(Sessions, ARecheckPassLeavesAGradedAnswerOfTheSessionOnScreenToItsEnd) {
  const auto material = addStandardMaterial();
  start();
  answerJudged(verdict("equivalent"), "Ich ging gestern heim");
  ASSERT_EQ(session->phase(), Phase::Feedback);
  ASSERT_EQ(scalar("SELECT COUNT(*) FROM practice_attempts WHERE status = 'graded'"), 1);
  session->activeProfileChanged(profileId);  // a pass while the session is on screen
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM practice_attempts WHERE status = 'graded'"), 1);
  EXPECT_EQ(progressEvents(), 0);
  EXPECT_EQ(steps(), 0);
  EXPECT_TRUE(session->endEarly());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM practice_attempts WHERE status = 'settled'"), 1);
  EXPECT_EQ(steps(), 1);
  EXPECT_NEAR(progress(material).easiness, 2.6, 1e-9);
}

// The re-check asks the model about an answer of an ended session; meanwhile a start resumes a
// card of that same session, which makes it live. The verdict is not written into the live
// session: the answer waits for that session's end and is judged then, and its material steps
// once.
TEST_F(AnswersLeftWithTheJudge, AVerdictForASessionThatWentLiveMeanwhileWaitsForItsEnd) {
  addStandardMaterial();
  const auto typed = killWhileJudging();
  const auto sessionId =
      db->select("SELECT session_id FROM practice_attempts")[0].text("session_id");
  // A card of the same session whose grade was never saved.
  db->execute(
      "INSERT INTO vocabulary_gaps (profile_id, query_text, query_lang, translation, "
      "target_lang) VALUES ($1, 'der Tisch', 'de', 'the table', 'de')",
      {profileId});
  const auto token = data::currentBoundaryToken();
  const auto queue = buildLaunchQueue(
      *db, profileId, LaunchOptions{},
      [this] { return std::uniform_real_distribution<double>(0, 1)(rng); }, token);
  const auto card =
      std::find_if(queue.exercises.begin(), queue.exercises.end(),
                   [](const Exercise& e) { return e.type == ExerciseType::WordCard; });
  ASSERT_NE(card, queue.exercises.end());
  const auto shown = getPracticeMaterial(*db, profileId, card->materialId, token);
  ASSERT_TRUE(shown);
  AttemptRecord record;
  record.attemptId = data::newUuid();
  record.sessionId = sessionId;
  record.exerciseKey = exerciseKey(*card, 1);
  record.profileId = profileId;
  record.materialId = card->materialId;
  record.progressId = card->progressId;
  record.sourceType = shown->sourceType;
  record.sourceId = shown->sourceId;
  record.exercise = *card;
  record.pattern = shown->pattern;
  record.sentences = shown->sentences;
  record.userAnswer = kCardRememberedAnswer;
  record.responseTimeMs = 2000;
  record.token = token;
  journalPracticeAttempt(*db, record);

  std::mutex postedMutex;
  std::vector<std::thread> passes;
  auto deps = dependencies();
  // The re-check's model of its own: the killed check released the held answers of the first,
  // and the verdict must wait until the card's session is live.
  fakes::ChatServiceFake recheckModel;
  auto recheckServices = modelServices();
  recheckServices.resolveAccess = [&recheckModel](const std::string& id) {
    llm::LlmAccess a;
    a.kind = llm::LlmAccess::Kind::Ok;
    a.transport = llm::LlmTransport::Direct;
    a.model = llm::ModelHandle{id, recheckModel.baseUrl(), "sk-test", a.transport};
    return a;
  };
  deps.recheckJudge = std::make_shared<JudgeRunner>(recheckServices);
  deps.recheck = [&](std::function<void()> job) {
    std::lock_guard lock(postedMutex);
    passes.emplace_back(std::move(job));
  };
  // When the resumed card's grade is written, its session is live: the re-check's verdict comes
  // back then, and the pass is waited for.
  const auto main = std::this_thread::get_id();
  std::optional<std::string> statusWhileLive;
  std::int64_t stepsWhileLive = -1;
  auto database = deps.database;
  deps.database = [&, database] {
    if (std::this_thread::get_id() == main && !statusWhileLive && session &&
        session->sessionId() == sessionId) {
      statusWhileLive = "";
      recheckModel.release();
      EXPECT_TRUE(session->waitForRecheck(std::chrono::seconds(10)));
      statusWhileLive = status(typed);
      stepsWhileLive = steps();
    }
    return database();
  };
  auto held = fakes::ChatServiceFake::completion(verdict("equivalent").dump());
  held.holdUntilReleased = true;
  recheckModel.enqueue(held);
  recheckModel.enqueue(fakes::ChatServiceFake::completion(verdict("equivalent").dump()));
  session = std::make_shared<PracticeSession>(std::move(deps));
  session->activeProfileChanged(profileId);  // the profiles loaded: a pass asks the model
  ASSERT_TRUE(recheckModel.waitForRequests(1));
  session->open(std::nullopt);  // resumes the card, which ends its one-card session
  ASSERT_TRUE(session->waitForRecheck(std::chrono::seconds(10)));
  {
    std::lock_guard lock(postedMutex);
    for (auto& pass : passes) pass.join();
  }
  ASSERT_TRUE(statusWhileLive);
  EXPECT_EQ(*statusWhileLive, "pending") << "not written while its session was live";
  EXPECT_EQ(stepsWhileLive, 0);
  EXPECT_EQ(status(typed), "settled");
  EXPECT_EQ(recheckModel.requests().size(), 2u) << "judged again once its session ended";
  EXPECT_EQ(steps(), 2) << "one step for each material of the session";
  session.reset();
}

TEST_F(Sessions, AFailingFinishReturnsToTheScreenAndIsRetried) {
  addStandardMaterial();
  start();
  const auto total = 4;
  for (int i = 0; i < total - 1; ++i) {
    answerExactly(1000);
    session->handleNext();
  }
  answerExactly(1000);
  db->execute("INSERT INTO sync_meta (key, value) VALUES ('local_write_owner', 'someone-else')");
  session->handleNext();  // the last Next: finishing fails
  EXPECT_EQ(session->phase(), Phase::Feedback);
  EXPECT_TRUE(session->journalError());
  EXPECT_EQ(session->gradeEvents().size(), 4u);
  db->execute("DELETE FROM sync_meta WHERE key = 'local_write_owner'");
  session->handleNext();
  EXPECT_EQ(session->phase(), Phase::Summary);
  EXPECT_EQ(progressEvents(), 4);
}

TEST_F(Sessions, TheSwitchGuardKeepsTheProfileWhenFinishingFails) {
  addStandardMaterial();
  const auto other = data::insertProfile(*db, "fr", "A2", "en");
  start();
  std::vector<std::int64_t> switched;
  const auto guard = switchGuard(other, [&](std::int64_t id) { switched.push_back(id); });
  answerExactly(1000);
  EXPECT_EQ(guard->request(other), switching::SwitchRequest::Pending);
  db->execute("INSERT INTO sync_meta (key, value) VALUES ('local_write_owner', 'someone-else')");
  guard->confirm();
  EXPECT_TRUE(guard->snapshot().failed);
  EXPECT_TRUE(switched.empty());
  EXPECT_EQ(session->phase(), Phase::Feedback);
  db->execute("DELETE FROM sync_meta WHERE key = 'local_write_owner'");
  guard->confirm();
  EXPECT_EQ(switched, std::vector<std::int64_t>{other});
  EXPECT_EQ(session->phase(), Phase::Summary);
}

TEST_F(Sessions, AGradeThatCannotBeWrittenWaitsForItsRetry) {
  addStandardMaterial();
  start();
  advanceTo({ExerciseType::Fix, ExerciseType::FillGap});
  db->execute("INSERT INTO sync_meta (key, value) VALUES ('local_write_owner', 'someone-else')");
  session->handleDontKnow();  // the write fails: reported, kept for the retry
  EXPECT_EQ(session->phase(), Phase::Exercise);
  EXPECT_TRUE(session->journalError());
  EXPECT_TRUE(session->pendingConfirmedGrade());
  EXPECT_FALSE(session->endEarly());
  db->execute("DELETE FROM sync_meta WHERE key = 'local_write_owner'");
  session->retryConfirmedGradeWrite();
  EXPECT_EQ(session->phase(), Phase::Feedback);
  EXPECT_FALSE(session->pendingConfirmedGrade());
  EXPECT_EQ(session->lastResult()->grade, 0);
}

// While the judge runs a profile switch does not go through (an End does: see
// EndPracticeWhileTheModelJudges); while a judged grade waits for "Save
// again", neither End nor a switch goes through; once the grade is saved, both do.
TEST_F(Sessions, AJudgedGradeThatFailsToSaveHoldsTheEndAndTheSwitchUntilSavedAgain) {
  const auto other = data::insertProfile(*db, "fr", "A2", "en");
  addStandardMaterial();
  start();
  std::vector<std::int64_t> switched;
  const auto guard = switchGuard(other, [&](std::int64_t id) { switched.push_back(id); });
  advanceTo({ExerciseType::Translate, ExerciseType::Fix, ExerciseType::FillGap});
  auto held = fakes::ChatServiceFake::completion(verdict("equivalent").dump());
  held.holdUntilReleased = true;
  service.enqueue(held);
  std::thread checking([&] { session->handleSubmit("Ich ging gestern nach Hause"); });
  for (int i = 0; i < 500 && !session->judgeRunning(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(session->judgeRunning());
  EXPECT_EQ(session->snapshot()["judgePending"], true);
  EXPECT_EQ(guard->request(other), switching::SwitchRequest::Ignored);
  // The verdict comes back, but its grade cannot be written.
  db->execute("INSERT INTO sync_meta (key, value) VALUES ('local_write_owner', 'someone-else')");
  service.release();
  checking.join();
  EXPECT_EQ(session->phase(), Phase::Exercise);
  EXPECT_TRUE(session->pendingConfirmedGrade());
  EXPECT_TRUE(session->journalError());
  const auto shown = session->snapshot();
  EXPECT_EQ(shown["judgePending"], false);
  EXPECT_EQ(shown["gradeWriteSaving"], false);
  EXPECT_FALSE(session->endEarly());
  EXPECT_EQ(guard->request(other), switching::SwitchRequest::Ignored);
  EXPECT_EQ(session->phase(), Phase::Exercise);

  db->execute("DELETE FROM sync_meta WHERE key = 'local_write_owner'");
  session->retryConfirmedGradeWrite();
  EXPECT_EQ(session->phase(), Phase::Feedback);
  EXPECT_FALSE(session->pendingConfirmedGrade());
  EXPECT_TRUE(session->lastResult()->isCorrect);
  EXPECT_EQ(guard->request(other), switching::SwitchRequest::Pending);
  guard->confirm();
  EXPECT_EQ(session->phase(), Phase::Summary);
  EXPECT_EQ(switched, std::vector<std::int64_t>{other});
}

TEST_F(Sessions, AConfirmedGradeWhoseMaterialWasPurgedIsDropped) {
  const auto material = addStandardMaterial();
  start();
  db->execute("INSERT INTO sync_meta (key, value) VALUES ('local_write_owner', 'someone-else')");
  answerExactly(1000);
  ASSERT_TRUE(session->pendingConfirmedGrade());
  db->execute("DELETE FROM sync_meta WHERE key = 'local_write_owner'");
  db->execute("DELETE FROM exercise_materials WHERE id = $1", {material});
  // Ending is no longer blocked: the answer counts as unverified.
  EXPECT_TRUE(session->endEarly());
  EXPECT_FALSE(session->pendingConfirmedGrade());
  EXPECT_EQ(session->summary().unverified, 1);
}

TEST_F(Sessions, ABadProgressRowIsAbandonedWithAWarning) {
  const auto first = addStandardMaterial();
  start();
  advanceTo({ExerciseType::Translate, ExerciseType::Fix, ExerciseType::FillGap});
  answerJudged(verdict("equivalent"), "Gestern bin ich nach Hause gegangen");
  ASSERT_EQ(scalar("SELECT COUNT(*) FROM practice_attempts WHERE status = 'graded'"), 1);
  session.reset();
  // The progress row now belongs to another material.
  const auto second = addMaterial(addError("Er habe", "Er hat"), "Er hat heute ein Buch gelesen",
                                  "Er habe heute ein Buch gelesen", "He read a book today");
  db->execute("PRAGMA foreign_keys = OFF");
  db->execute("DELETE FROM exercise_progress WHERE material_id = $1", {second});
  db->execute("UPDATE exercise_progress SET material_id = $1 WHERE material_id = $2",
              {second, first});
  db->execute("PRAGMA foreign_keys = ON");
  llm::testing::ScopedLogCapture logs;
  start();
  EXPECT_NE(session->phase(), Phase::Loading);
  EXPECT_FALSE(session->error());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM practice_attempts WHERE status = 'abandoned'"), 1);
  EXPECT_TRUE(logs.capture->contains(logs::Level::Warn, "abandoned"));
}

TEST_F(Sessions, CapturesThatCannotBeStoredAreClosedOnce) {
  addStandardMaterial();
  start();
  const auto ex = session->current();
  const std::string attemptId = data::newUuid();
  const json result = {{"perceived", ""},
                       {"corrected", "Ich bin gegangen"},
                       {"confidence", nullptr},
                       {"errors", json::array({{{"category", "grammar"},
                                                {"original", "habe"},
                                                {"fixed", "bin"},
                                                {"explanation", "Perfekt mit sein."}}})}};
  db->execute(
      "INSERT INTO practice_attempts (attempt_id, account_marker, profile_id, session_id, "
      "exercise_key, material_id, progress_id, exercise_type, source_type, source_id, "
      "source_snapshot, exercise_snapshot, material_pattern, material_sentences, user_answer, "
      "response_time_ms) VALUES ($1, 'guest', $2, 's', 'k', $3, $4, 'translate', "
      "'correction_error', 1, '{}', '{\"prompt\":\"p\",\"correctAnswer\":\"c\"}', 'p', '[]', "
      "'Ich habe gegangen', 10)",
      {attemptId, profileId, ex->materialId, ex->progressId});
  db->execute(
      "INSERT INTO practice_attempt_commits (attempt_id, is_correct, grade, capture_original, "
      "capture_result_json) VALUES ($1, 0, 0, 'Ich habe gegangen', $2)",
      {attemptId, result.dump()});
  captureAnswer = 0;  // nothing worth storing
  session->reset();
  session->open(std::nullopt);
  EXPECT_EQ(savedCaptures.size(), 1u);
  EXPECT_TRUE(listPendingCaptures(*db, profileId, data::currentBoundaryToken()).empty());
  session->reset();
  session->open(std::nullopt);
  EXPECT_EQ(savedCaptures.size(), 1u);  // not retried at every start
}

TEST_F(Sessions, AnInvalidLaunchIsRefused) {
  for (const json& limit : {json(0), json(-1), json(2.5), json("5")}) {
    try {
      normalizeLaunchOptions({{"limit", limit}});
      ADD_FAILURE() << limit;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "Practice launch limit must be a positive integer");
    }
  }
  EXPECT_EQ(normalizeLaunchOptions(nullptr).limit, 20);
}

TEST_F(Sessions, AnEmptyQueueGeneratesOnceAndShowsReady) {
  start();
  EXPECT_EQ(generations, 1);
  EXPECT_EQ(session->phase(), Phase::EmptyNoData);
}

// A learner's own database: corrections stored as the correction flow stores them, a saved word,
// and material written by the real generation from what the model answers.
class Learner : public Sessions {
 protected:
  void storeCorrection(const std::string& original, const std::string& corrected,
                       const std::string& from, const std::string& to,
                       const std::string& explanation) {
    llm::text::CheckResult result;
    result.perceived = "Sounds a little off";
    result.corrected = corrected;
    result.confidence = 0.8;
    result.errors = {{from, to, "grammar", explanation}};
    ASSERT_GT(data::saveCorrection(*db, original, result, profileId), 0);
  }

  static json sentence(const std::string& correct, const std::string& incorrect,
                       const std::string& from, const std::string& to,
                       const std::string& translation) {
    return {
        {"correct", correct},
        {"incorrect", incorrect},
        {"translation", translation},
        {"teachingFeedback",
         json::array({{{"original", from},
                       {"fixed", to},
                       {"explanation",
                        "Verbs of movement build their perfect tense with this helper verb."}}})}};
  }
  void modelWrites(const json& materials) {
    service.enqueue(fakes::ChatServiceFake::completion(json{{"materials", materials}}.dump()));
  }

  SessionDependencies learnerDependencies() {
    auto d = dependencies();
    d.hasUncoveredSources = [this](std::int64_t profile) {
      return hasUncoveredSources(*db, profile, sqlDateTime(std::chrono::system_clock::now()));
    };
    d.generateForUncoveredSources = [this](const llm::ModelHandle& model, std::int64_t profile,
                                           CancellationTokenPtr abort) {
      ++generations;
      MaterialEnvironment env;
      env.db = db.get();
      env.llm.timing = timing;
      return generateForUncoveredSources(env, profile, model, llm::LlmProfile{"de", "B1", "en"},
                                         std::move(abort))
          .llmError;
    };
    return d;
  }

  // Walks the whole session: every card remembered, every other exercise answered exactly.
  // Answers the kinds of sources the exercises came from, and whether a card was among them.
  std::pair<std::set<std::string>, int> practiseEverything() {
    std::set<std::string> sources;
    int cards = 0;
    const auto total = session->snapshot()["total"].get<std::size_t>();
    for (std::size_t i = 0; i < total && session->phase() == Phase::Exercise; ++i) {
      const auto ex = session->current();
      sources.insert(ex->sourceType);
      if (ex->type == ExerciseType::WordCard) {
        ++cards;
        session->revealCardAnswer();
        session->gradeCard(true);  // goes on by itself once written
        continue;
      }
      answerExactly(2000);
      session->handleNext();
    }
    return {sources, cards};
  }
};

TEST_F(Learner, RecurringErrorsAndSavedWordsBecomePracticeAndTheScheduleDecides) {
  const std::string movement = "Perfect tense of verbs of movement with sein.";
  storeCorrection("Ich habe nach Hause gegangen.", "Ich bin nach Hause gegangen.", "habe", "bin",
                  movement);
  storeCorrection("Gestern habe ich spät gegangen.", "Gestern bin ich spät gegangen.", "habe",
                  "bin", movement);
  data::VocabularyGapInput word;
  word.translation = "the table";
  data::saveVocabularyGap(*db, "der Tisch", "de", word, profileId, "de");
  // A card for the word exists before anything is generated: it is practised while the material
  // is written.
  coverVocabularyCards(*db, profileId, std::nullopt, data::currentBoundaryToken());

  modelWrites(json::array(
      {{{"pattern", "grammar: " + movement},
        {"sentences",
         json::array({sentence("Ich bin gestern mit meinem Bruder nach Hause gegangen.",
                               "Ich habe gestern mit meinem Bruder nach Hause gegangen.", "habe",
                               "bin", "Yesterday I walked home together with my brother.")})}},
       {{"pattern", "der Tisch → the table"},
        {"sentences", json::array({sentence(
                          "Der Tisch in unserer Küche ist aus dunklem Holz gemacht.",
                          "Der Tische in unserer Küche ist aus dunklem Holz gemacht.", "Tische",
                          "Tisch", "The table in our kitchen is made of dark wood.")})}}}));
  start(learnerDependencies());
  ASSERT_EQ(session->phase(), Phase::Exercise);
  EXPECT_EQ(service.requests().size(), 1u);
  // Both errors share the pattern's material; the word has its sentences and its card.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM exercise_materials WHERE source_type = "
                   "'correction_error'"),
            2);
  // The card was there to practise: the session showed it at once and the model wrote the rest
  // behind it.
  const auto [first, cards] = practiseEverything();
  EXPECT_EQ(first, std::set<std::string>{"vocabulary_gap"});
  EXPECT_EQ(cards, 2);
  ASSERT_EQ(session->phase(), Phase::Summary);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM exercise_progress AS p JOIN exercise_materials AS m ON "
                   "m.id = p.material_id WHERE m.kind = 'card' AND julianday(p.next_review) > "
                   "julianday('now')"),
            1);

  // A new recurring error after the first session gets its material at the next start, and the
  // remembered card, not due, stays out while due material fills the session.
  const std::string sein = "Verbs of movement take sein in the perfect tense.";
  storeCorrection("Er hat gefahren.", "Er ist gefahren.", "hat", "ist", sein);
  storeCorrection("Sie hat gekommen.", "Sie ist gekommen.", "hat", "ist", sein);
  modelWrites(json::array(
      {{{"pattern", "grammar: " + sein},
        {"sentences",
         json::array(
             {sentence("Wir sind am Wochenende mit dem Zug in die Berge gefahren.",
                       "Wir haben am Wochenende mit dem Zug in die Berge gefahren.", "haben",
                       "sind", "At the weekend we travelled to the mountains by train."),
              sentence("Er ist gestern Abend sehr spät nach Hause gekommen.",
                       "Er hat gestern Abend sehr spät nach Hause gekommen.", "hat", "ist",
                       "He came home very late yesterday evening."),
              sentence("Sie ist letzte Woche mit ihrer Mutter nach Berlin gefahren.",
                       "Sie hat letzte Woche mit ihrer Mutter nach Berlin gefahren.", "hat", "ist",
                       "Last week she drove to Berlin with her mother."),
              sentence("Ich bin heute Morgen sehr früh in die Stadt gelaufen.",
                       "Ich habe heute Morgen sehr früh in die Stadt gelaufen.", "habe", "bin",
                       "This morning I walked into town very early."),
              sentence("Ihr seid im letzten Sommer oft über den See geschwommen.",
                       "Ihr habt im letzten Sommer oft über den See geschwommen.", "habt", "seid",
                       "Last summer you often swam across the lake.")})}}}));
  // The next start shows what is there at once (the material written behind the first session
  // among it); the new error's material is written behind this one and comes in the one after
  // it, with the word's material and card, not due, standing in for the places a due material
  // would otherwise fill past its share.
  session->handlePracticeAgain();
  ASSERT_EQ(session->phase(), Phase::Exercise);
  EXPECT_EQ(service.requests().size(), 2u);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM exercise_materials WHERE source_type = "
                   "'correction_error'"),
            4);
  EXPECT_TRUE(practiseEverything().first.contains("correction_error"));
  ASSERT_EQ(session->phase(), Phase::Summary);
  session->handlePracticeAgain();
  ASSERT_EQ(session->phase(), Phase::Exercise);
  EXPECT_EQ(service.requests().size(), 2u);
  const auto [third, thirdCards] = practiseEverything();
  EXPECT_TRUE(third.contains("correction_error"));
  EXPECT_TRUE(third.contains("vocabulary_gap")) << "the filler stands in";
}

// The learner stays on Practice across a switch: a preparation for the old profile gives way to
// a start for the new one, and so does the empty screen that start ends on.
TEST_F(Sessions, ASwitchWhileLoadingRestartsPracticeForTheNewProfile) {
  const auto other = data::insertProfile(*db, "fr", "A2", "en");
  std::promise<void> started;
  std::promise<void> release;
  auto released = release.get_future().share();
  auto deps = dependencies();
  deps.generateForUncoveredSources = [&](const llm::ModelHandle&, std::int64_t profile,
                                         CancellationTokenPtr) {
    if (profile == profileId) {
      started.set_value();
      released.wait();
      addStandardMaterial();  // what the model wrote arrives after the switch
    }
    return std::optional<llm::LlmCallError>();
  };
  session = std::make_shared<PracticeSession>(std::move(deps));
  std::vector<std::int64_t> switched;
  switching::ProfileSwitchGuard guard({[this] { return currentProfile; },
                                       [&] {
                                         return std::vector<std::int64_t>{profileId, other};
                                       },
                                       [&](std::int64_t id) {
                                         currentProfile = id;
                                         switched.push_back(id);
                                       }});
  guard.setPracticeGate(session);

  std::thread opening([&] { session->open(std::nullopt); });
  started.get_future().wait();
  EXPECT_EQ(session->phase(), Phase::Loading);
  // Loading holds nothing: neither the layout's switch nor the hotkey's automatic one waits.
  EXPECT_FALSE(guard.hasActivePractice());
  EXPECT_EQ(guard.request(other), switching::SwitchRequest::Switched);
  EXPECT_EQ(switched, std::vector<std::int64_t>{other});
  session->profileChanged();  // the view saw the new profile
  EXPECT_EQ(session->phase(), Phase::EmptyNoData) << "the new profile has nothing yet";
  EXPECT_TRUE(events.empty()) << "the learner stays on Practice";
  release.set_value();
  opening.join();
  EXPECT_EQ(session->phase(), Phase::EmptyNoData) << "the old preparation's queue is dropped";

  EXPECT_EQ(guard.request(profileId), switching::SwitchRequest::Switched);
  session->profileChanged();
  EXPECT_EQ(session->phase(), Phase::Exercise) << "the empty screen gave way to a session";
}

// Opening Practice is not yet practising: a switch asks first only once the learner has typed or
// answered.
TEST_F(Sessions, OnlyAnAnsweredOrTypedSessionHoldsASwitch) {
  const auto other = data::insertProfile(*db, "fr", "A2", "en");
  addStandardMaterial();
  start();
  switching::ProfileSwitchGuard guard({[this] { return currentProfile; },
                                       [&] {
                                         return std::vector<std::int64_t>{profileId, other};
                                       },
                                       [&](std::int64_t id) { currentProfile = id; }});
  guard.setPracticeGate(session);
  ASSERT_EQ(session->phase(), Phase::Exercise);
  EXPECT_FALSE(guard.hasActivePractice());
  EXPECT_EQ(guard.request(other), switching::SwitchRequest::Switched);
  session->profileChanged();
  EXPECT_EQ(session->phase(), Phase::EmptyNoData);

  EXPECT_EQ(guard.request(profileId), switching::SwitchRequest::Switched);
  session->profileChanged();
  ASSERT_EQ(session->phase(), Phase::Exercise);
  session->setUserAnswer("Ich");
  EXPECT_TRUE(guard.hasActivePractice());
  EXPECT_EQ(guard.request(other), switching::SwitchRequest::Pending);
  EXPECT_EQ(currentProfile, profileId);
}

// A start with material shows it at once; the uncovered sources get theirs behind it, one run at
// a time, and never while the device is offline.
TEST_F(Sessions, AStartWithMaterialShowsItWhileTheModelWritesBehind) {
  addStandardMaterial();
  for (const bool offline : {false, true}) {
    SCOPED_TRACE(offline ? "offline" : "online");
    generations = 0;
    std::vector<std::function<void()>> behind;
    auto deps = dependencies();
    deps.hasUncoveredSources = [](std::int64_t) { return true; };
    deps.background = [&](std::function<void()> job) { behind.push_back(std::move(job)); };
    deps.offline = [offline] { return offline; };
    start(std::move(deps));
    ASSERT_EQ(session->phase(), Phase::Exercise);
    EXPECT_EQ(generations, 0) << "nothing waited for the model";
    if (offline) {
      EXPECT_TRUE(behind.empty());
      continue;
    }
    ASSERT_EQ(behind.size(), 1u);
    EXPECT_TRUE(session->backgroundGenerationRunning());
    session->handlePracticeAgain();
    ASSERT_EQ(session->phase(), Phase::Exercise);
    EXPECT_EQ(behind.size(), 1u) << "a second start while it writes asks nothing more";
    behind[0]();
    EXPECT_EQ(generations, 1);
    EXPECT_FALSE(session->backgroundGenerationRunning());
  }
}

// With nothing to practise the start waits for the model, and says why when it cannot write.
TEST_F(Sessions, AnEmptyStartSaysWhyNoMaterialCanBeWritten) {
  const struct {
    const char* name;
    llm::LlmAccess::Kind access;
    bool offline;
    bool sourcesWait;
    std::optional<std::string> error;
    Phase phase;
  } cases[] = {
      {"no key", llm::LlmAccess::Kind::NoApiKey, false, true, "errors.noApiKey", Phase::Loading},
      {"signed out", llm::LlmAccess::Kind::NoSession, false, true, "errors.noSession",
       Phase::Loading},
      {"offline", llm::LlmAccess::Kind::Ok, true, true, "practice.generationError.network",
       Phase::Loading},
      {"no key and nothing corrected", llm::LlmAccess::Kind::NoApiKey, false, false, std::nullopt,
       Phase::EmptyNoData},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    generations = 0;
    auto deps = dependencies();
    const auto kind = c.access;
    deps.resolveAccess = [this, kind] {
      auto a = access();
      a.kind = kind;
      if (kind != llm::LlmAccess::Kind::Ok) a.model.reset();
      return a;
    };
    deps.offline = [offline = c.offline] { return offline; };
    deps.hasUncoveredSources = [waits = c.sourcesWait](std::int64_t) { return waits; };
    deps.isCredentialErrorText = [](const std::string& text) {
      return text.rfind("errors.", 0) == 0;
    };
    start(std::move(deps));
    EXPECT_EQ(generations, 0);
    EXPECT_EQ(session->error(), c.error);
    EXPECT_EQ(session->phase(), c.phase);
    EXPECT_EQ(session->snapshot()["authError"], c.error && c.error->rfind("errors.", 0) == 0);
  }
}

TEST_F(Sessions, GenerateMoreRunsNoSecondGenerationAfterItsOwn) {
  int regenerated = 0;
  auto deps = dependencies();
  deps.hasUncoveredSources = [](std::int64_t) { return true; };
  std::vector<std::function<void()>> behind;
  deps.background = [&](std::function<void()> job) { behind.push_back(std::move(job)); };
  deps.regenerateMaterials = [&](const llm::ModelHandle&, std::int64_t, CancellationTokenPtr) {
    ++regenerated;
    addStandardMaterial();
    return std::optional<llm::LlmCallError>();
  };
  start(std::move(deps));
  ASSERT_EQ(session->phase(), Phase::EmptyNoData);
  ASSERT_EQ(generations, 1);
  session->handleGenerateMore();
  EXPECT_EQ(regenerated, 1);
  EXPECT_EQ(session->phase(), Phase::Exercise);
  EXPECT_EQ(generations, 1);
  EXPECT_TRUE(behind.empty());
}

TEST_F(Sessions, GenerateMoreThenBackToChatLoadsNothing) {
  std::promise<void> started;
  std::promise<void> release;
  auto released = release.get_future().share();
  CancellationTokenPtr signal;
  auto deps = dependencies();
  deps.regenerateMaterials = [&](const llm::ModelHandle&, std::int64_t,
                                 CancellationTokenPtr abort) {
    signal = abort;
    started.set_value();
    released.wait();
    addStandardMaterial();
    return std::optional<llm::LlmCallError>();
  };
  start(std::move(deps));
  ASSERT_EQ(session->phase(), Phase::EmptyNoData);
  ASSERT_EQ(generations, 1);

  std::thread more([&] { session->handleGenerateMore(); });
  started.get_future().wait();
  EXPECT_EQ(session->phase(), Phase::Loading);
  session->returnFromPreparation();
  ASSERT_TRUE(signal);
  EXPECT_TRUE(signal->cancelled()) << "the model calls are aborted";
  release.set_value();
  more.join();
  EXPECT_EQ(session->phase(), Phase::None);
  EXPECT_EQ(generations, 1) << "no session started behind the learner";
  EXPECT_EQ(session->error(), std::nullopt);
}

// A check that failed for the network keeps the exercise open: checked again it is graded once,
// skipped it counts as unverified.
TEST_F(Sessions, AFailedCheckCanBeCheckedAgainOrSkipped) {
  addStandardMaterial();
  addStandardMaterial();
  start();
  advanceTo({ExerciseType::Translate, ExerciseType::Fix, ExerciseType::FillGap});
  const auto index = session->snapshot()["currentIndex"].get<std::size_t>();
  nowMs += 3000;
  session->handleSubmit("Ich ging heim");  // the fake service answers 500
  ASSERT_TRUE(session->checkFailed());
  EXPECT_EQ(session->snapshot()["checkCanRetry"], true);
  session->setUserAnswer("Ich bin heim gegangen");
  EXPECT_EQ(session->snapshot()["userAnswer"], "Ich bin heim gegangen") << "the field is open";

  service.enqueue(fakes::ChatServiceFake::completion(verdict("equivalent").dump()));
  session->handleSubmit("Ich bin heim gegangen");
  ASSERT_EQ(session->phase(), Phase::Feedback);
  EXPECT_TRUE(session->lastResult()->isCorrect);
  EXPECT_EQ(attempts(), 1) << "the same attempt, checked again";
  EXPECT_EQ(session->summary().unverified, 0);

  // Next acts only from the feedback of the exercise the learner saw.
  session->handleNext(index + 1);
  EXPECT_EQ(session->phase(), Phase::Feedback);
  session->handleNext(index);
  ASSERT_EQ(session->snapshot()["currentIndex"], index + 1);
  session->handleNext(index);
  EXPECT_EQ(session->snapshot()["currentIndex"], index + 1) << "a held key skips nothing unseen";

  advanceTo({ExerciseType::Translate, ExerciseType::Fix, ExerciseType::FillGap});
  const auto second = session->snapshot()["currentIndex"].get<std::size_t>();
  session->handleSubmit("Ich ging heim");
  ASSERT_TRUE(session->checkFailed());
  session->skipFailedCheck();
  EXPECT_TRUE(session->phase() == Phase::Summary ||
              session->snapshot()["currentIndex"].get<std::size_t>() != second);
  EXPECT_EQ(session->summary().unverified, 1);
}

TEST_F(Sessions, AFailedCheckSaysWhatIsMissing) {
  const struct {
    const char* name;
    llm::LlmAccess::Kind access;
    bool offline;
    std::optional<std::string> credentials;
    bool offlineShown;
  } cases[] = {
      {"no key", llm::LlmAccess::Kind::NoApiKey, false, "errors.noApiKey", false},
      {"no session", llm::LlmAccess::Kind::NoSession, false, "errors.noSession", false},
      {"service down while offline", llm::LlmAccess::Kind::Ok, true, std::nullopt, true},
      {"service down", llm::LlmAccess::Kind::Ok, false, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    db->execute("DELETE FROM exercise_materials");
    addStandardMaterial();
    auto deps = dependencies();
    auto services = modelServices();
    const auto kind = c.access;
    auto withKind = [this, kind] {
      auto a = access();
      a.kind = kind;
      if (kind != llm::LlmAccess::Kind::Ok) a.model.reset();
      return a;
    };
    services.resolveAccess = [withKind](const std::string&) { return withKind(); };
    deps.judge = std::make_shared<JudgeRunner>(services);
    deps.resolveAccess = withKind;
    deps.offline = [offline = c.offline] { return offline; };
    start(std::move(deps));
    ASSERT_EQ(session->phase(), Phase::Exercise);
    nowMs += 3000;
    session->handleSubmit("Ich ging heim");  // the fake service answers 500
    EXPECT_TRUE(session->checkFailed());
    const auto shown = session->snapshot();
    EXPECT_EQ(shown["checkFailedCredentials"].is_null()
                  ? std::nullopt
                  : std::optional<std::string>(shown["checkFailedCredentials"]),
              c.credentials);
    EXPECT_EQ(shown["checkFailedOffline"], c.offlineShown);
  }
}

}  // namespace
}  // namespace quorvo::practice::testing

namespace quorvo::practice::testing {
namespace {

class Mistakes : public Sessions {};

TEST_F(Mistakes, TheSameNewPatternTwiceIsOneCandidateWithTwoCorrections) {
  addStandardMaterial();
  addMaterial(addError("Ich habe gekommen", "Ich bin gekommen"), "Ich bin heute sehr früh gekommen",
              "Ich habe heute sehr früh gekommen", "I came very early today");
  start();
  json wrong = verdict("wrong", json::array({{{"original", "habe"},
                                              {"fixed", "bin"},
                                              {"category", "grammar"},
                                              {"explanation", "Perfekt mit sein."}}}));
  wrong["deviation"] = {
      {"category", "grammar"}, {"original", "habe"}, {"fixed", "bin"}, {"isNewPattern", true}};
  int judged = 0;
  for (int i = 0; i < 12 && session->phase() == Phase::Exercise; ++i) {
    const auto ex = session->current();
    if (ex->type == ExerciseType::Translate) {
      std::string answer = ex->correctAnswer;
      answer.replace(answer.find("bin"), 3, "habe");
      answerJudged(wrong, answer);
      ++judged;
    } else {
      answerExactly(100);
    }
    session->handleNext();
  }
  ASSERT_EQ(judged, 2);
  const auto snapshot = session->snapshot();
  ASSERT_EQ(snapshot["mistakeCandidates"].size(), 1u);
  EXPECT_EQ(snapshot["mistakeCandidates"][0]["count"], 2);
  EXPECT_EQ(savedCaptures.size(), 2u);  // one correction per answer
}

}  // namespace
}  // namespace quorvo::practice::testing
