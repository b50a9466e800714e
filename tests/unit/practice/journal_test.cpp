#include "core/practice/journal.h"

#include <algorithm>
#include <random>

#include "core/practice/due.h"
#include "core/practice/queue.h"
#include "practice/session_fixture.h"
#include "practice/zone_scope.h"

namespace quorvo::practice::testing {
namespace {

class Journal : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    material = addStandardMaterial();
    progressId = scalar("SELECT id FROM exercise_progress WHERE material_id = $1", {material});
    const auto read = getPracticeMaterial(*db, profileId, material, token());
    ASSERT_TRUE(read);
    shown = *read;
  }
  data::BoundaryToken token() { return data::currentBoundaryToken(); }

  AttemptRecord attempt(const std::string& id, const std::string& answer = "Ich ging heim") {
    AttemptRecord a;
    a.attemptId = id;
    a.sessionId = "session-1";
    a.exerciseKey = "0:1:translate:Yesterday I went home";
    a.profileId = profileId;
    a.materialId = material;
    a.progressId = progressId;
    a.sourceType = shown.sourceType;
    a.sourceId = shown.sourceId;
    a.exercise.type = ExerciseType::Translate;
    a.exercise.prompt = "Yesterday I went home";
    a.exercise.correctAnswer = "Ich bin gestern nach Hause gegangen";
    a.pattern = shown.pattern;
    a.sentences = shown.sentences;
    a.userAnswer = answer;
    a.responseTimeMs = 1234.7;
    a.token = token();
    return a;
  }

  LocalReview review(const std::string& eventId, int grade) {
    return LocalReview{eventId, material, profileId, progressId, "translate", "p",
                       "a",     "c",      true,      grade,      100,         "session-1"};
  }

  std::int64_t material = 0;
  std::int64_t progressId = 0;
  PracticeMaterial shown;
};

TEST_F(Journal, ARepeatedAttemptMustMatchAndItsMaterialMustBeUnchanged) {
  const auto id = data::newUuid();
  journalPracticeAttempt(*db, attempt(id));
  journalPracticeAttempt(*db, attempt(id));  // the same write again
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM practice_attempts"), 1);
  EXPECT_EQ(scalar("SELECT response_time_ms FROM practice_attempts"), 1234);
  EXPECT_THROW(journalPracticeAttempt(*db, attempt(id, "another answer")),
               data::LocalWriteRejectedError);
  db->execute("UPDATE exercise_materials SET sentences = '[]' WHERE id = $1", {material});
  EXPECT_THROW(journalPracticeAttempt(*db, attempt(id)), data::LocalWriteRejectedError);
  // The snapshot is the browser's JSON text of the exercise.
  EXPECT_EQ(
      db->select("SELECT exercise_snapshot FROM practice_attempts")[0].text("exercise_snapshot"),
      R"({"type":"translate","prompt":"Yesterday I went home","correctAnswer":"Ich bin gestern nach Hause gegangen"})");
}

TEST_F(Journal, SettlingTwiceAppliesOnceAndAPendingAttemptCannotSettle) {
  const auto id = data::newUuid();
  journalPracticeAttempt(*db, attempt(id));
  EXPECT_THROW(settleAttempt(*db, id, token()), data::LocalWriteRejectedError);
  commitAttemptGrade(*db, id, true, 4, token());
  commitAttemptGrade(*db, id, true, 4, token());  // a retried commit
  settleAttempt(*db, id, token());
  settleAttempt(*db, id, token());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM practice_progress_events"), 1);
  EXPECT_EQ(scalar("SELECT repetitions FROM exercise_progress WHERE id = $1", {progressId}), 0);
  // The session's end steps the schedule; a second end finds nothing waiting.
  EXPECT_EQ(stepWaitingSchedules(*db, profileId, token(), std::string("session-1")), 1u);
  EXPECT_EQ(stepWaitingSchedules(*db, profileId, token()), 0u);
  EXPECT_EQ(scalar("SELECT repetitions FROM exercise_progress WHERE id = $1", {progressId}), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM exercise_reviews"), 1);
}

// Over random sessions: each material of a session gets exactly one step however its grades
// arrive (one end, or an end and then resumed or recovered grades), and a material answered
// once and one answered up to seven times, equally right, end with the same schedule.
TEST_F(Journal, OneStepPerMaterialAndAGradeThatDoesNotDependOnTheDraw) {
  const auto other =
      addMaterial(addError("Sie hat gekommen", "Sie ist gekommen"), "Sie ist gestern spät gekommen",
                  "Sie hat gestern spät gekommen", "She came late yesterday");
  const auto otherProgress =
      scalar("SELECT id FROM exercise_progress WHERE material_id = $1", {other});
  std::mt19937 random(20260328);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  for (int trial = 0; trial < 150; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    const bool due = pick(0, 1) == 1;
    db->execute(
        "UPDATE exercise_progress SET easiness = $1, interval = 6, repetitions = 2, state = "
        "'learning', last_review = '2026-01-01T08:00:00.000Z', next_review = $2",
        {1.3 + 0.1 * pick(0, 15),
         std::string(due ? "2026-01-07T08:00:00.000Z" : "2999-01-01T00:00:00.000Z")});
    // Equally right: the same first grade, and every answer on the same side of 3.
    const int first = pick(0, 5);
    auto alike = [&] { return first >= 3 ? pick(3, 5) : pick(0, 2); };
    const int many = pick(1, 7);
    std::vector<int> rest{first};
    for (int i = 1; i < many; ++i) rest.push_back(alike());
    // The single answer goes anywhere among the other material's answers.
    const auto at = static_cast<std::size_t>(pick(0, many - 1));
    std::vector<std::pair<std::int64_t, int>> answers;
    for (std::size_t i = 0; i < rest.size(); ++i) {
      if (i == at) answers.emplace_back(progressId, first);
      answers.emplace_back(otherProgress, rest[i]);
    }
    const std::string sessionId = "session-p" + std::to_string(trial);
    // The session ends after a random prefix of its answers; the rest arrive later (a resumed
    // card, a recovery after a kill) and the session is stepped again.
    const auto endAt = static_cast<std::size_t>(pick(1, static_cast<int>(answers.size())));
    for (std::size_t i = 0; i < answers.size(); ++i) {
      recordProgressEvent(*db, sessionId + "-" + std::to_string(i), answers[i].first,
                          answers[i].second, sessionId, token());
      if (i + 1 == endAt) stepWaitingSchedules(*db, profileId, token(), sessionId);
    }
    stepWaitingSchedules(*db, profileId, token(),
                         pick(0, 1) ? std::optional(sessionId) : std::nullopt);
    for (const auto id : {progressId, otherProgress}) {
      EXPECT_EQ(scalar("SELECT COUNT(*) FROM practice_progress_steps WHERE session_id = $1 AND "
                       "progress_id = $2",
                       {sessionId, id}),
                1);
    }
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM practice_progress_events WHERE step_id IS NULL"), 0);
    const std::string schedule =
        "SELECT json_array(round(easiness, 9), interval, repetitions, state) FROM "
        "exercise_progress WHERE id = $1";
    EXPECT_EQ(data::testing::scalarText(*db, schedule, {progressId}),
              data::testing::scalarText(*db, schedule, {otherProgress}))
        << "first grade " << first << ", " << many << " answers";
  }
}

// Grades that waited from before sessions were recorded belong to no session record: they are
// due by today, so a right answer never steps material that was not due (40 days became 100).
TEST_F(Journal, AGradeWithoutASessionRecordStepsOnlyMaterialDueToday) {
  const struct {
    const char* name;
    const char* nextReview;
    int grade;
    std::int64_t interval;  // after the step
  } cases[] = {
      {"not due, right", "2999-01-01T00:00:00.000Z", 5, 40},
      {"not due, wrong", "2999-01-01T00:00:00.000Z", 1, 1},
      {"due, right", "2026-01-01T00:00:00.000Z", 5, 100},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    db->execute(
        "UPDATE exercise_progress SET easiness = 2.5, interval = 40, repetitions = 4, state = "
        "'mature', last_review = '2025-11-22T00:00:00.000Z', next_review = $1 WHERE id = $2",
        {std::string(c.nextReview), progressId});
    const std::string sessionId = "unknown-session-" + std::to_string(++n);
    recordProgressEvent(*db, sessionId + "-e", progressId, c.grade, sessionId, token());
    EXPECT_EQ(stepWaitingSchedules(*db, profileId, token()), 1u);
    EXPECT_EQ(scalar("SELECT interval FROM exercise_progress WHERE id = $1", {progressId}),
              c.interval);
  }
}

// Two answers of one material in one session give one schedule, whichever reaches the journal
// first and whether the second arrives before the session's step or after it (a card face
// resumed after a failed save, a run killed before its last write): the step takes the answer
// given first. A step made again for an earlier answer that arrives late counts from the
// step's own time, not from when that answer arrived.
TEST_F(Journal, TwoAnswersGiveOneScheduleInEveryOrder) {
  const struct {
    bool due;
    int first;  // the grade of the answer given first
    int second;
    double easiness;  // from easiness 2.5, interval 6, repetitions 2
    std::int64_t interval;
    std::int64_t repetitions;
  } cases[] = {
      {true, 5, 0, 2.6, 15, 3}, {true, 0, 5, 1.7, 1, 0},   {true, 5, 4, 2.6, 15, 3},
      {true, 1, 0, 1.96, 1, 0}, {false, 5, 0, 2.5, 6, 2},  {false, 0, 5, 1.7, 1, 0},
      {false, 5, 4, 2.5, 6, 2}, {false, 1, 0, 1.96, 1, 0},
  };
  // Written: both before the step, in either order; or one, the step, then the other.
  enum class Order { BothInOrder, BothReversed, FirstThenStep, SecondThenStep };
  const Order orders[] = {Order::BothInOrder, Order::BothReversed, Order::FirstThenStep,
                          Order::SecondThenStep};
  ZoneScope zone("Europe/Berlin");
  const auto end = std::chrono::system_clock::from_time_t(utc(2026, 3, 20, 9, 0));
  const auto nextDay = end + std::chrono::hours(25);
  int n = 0;
  for (const auto& c : cases) {
    std::optional<std::string> agreed;
    for (const auto order : orders) {
      const std::string sessionId = "orders-" + std::to_string(++n);
      SCOPED_TRACE(std::string(c.due ? "due " : "not due ") + std::to_string(c.first) + " then " +
                   std::to_string(c.second) + ", order " + std::to_string(static_cast<int>(order)));
      db->execute(
          "UPDATE exercise_progress SET easiness = 2.5, interval = 6, repetitions = 2, state = "
          "'learning', last_review = '2026-01-01T08:00:00.000Z', next_review = $1 WHERE id = $2",
          {std::string(c.due ? "2026-01-07T08:00:00.000Z" : "2999-01-01T00:00:00.000Z"),
           progressId});
      // A local grade keeps the time it was given until its event is written.
      const auto answer = [&](const std::string& suffix, int grade, const char* at) {
        const std::string id = sessionId + suffix;
        auto r = review(id, grade);
        r.sessionId = sessionId;
        insertLocalReview(*db, r, token());
        db->execute("UPDATE practice_pending_local_grades SET created_at = $1 WHERE event_id = $2",
                    {std::string(at), id});
        recordProgressEvent(*db, id, progressId, grade, sessionId, token());
      };
      const auto first = [&] { answer("-first", c.first, "2026-03-20T08:40:00.000Z"); };
      const auto second = [&] { answer("-second", c.second, "2026-03-20T08:45:00.000Z"); };
      const auto step = [&](std::chrono::system_clock::time_point at) {
        stepWaitingSchedules(*db, profileId, token(), sessionId, at);
      };
      switch (order) {
        case Order::BothInOrder:
          first();
          second();
          step(end);
          break;
        case Order::BothReversed:
          second();
          first();
          step(end);
          break;
        case Order::FirstThenStep:
          first();
          step(end);
          second();
          step(nextDay);
          break;
        case Order::SecondThenStep:
          second();
          step(end);
          first();
          step(nextDay);
          break;
      }
      EXPECT_EQ(
          scalar("SELECT COUNT(*) FROM practice_progress_steps WHERE session_id = $1", {sessionId}),
          1);
      const auto row = db->select(
          "SELECT easiness, interval, repetitions, json_array(easiness, interval, repetitions, "
          "state, last_review, next_review) AS schedule FROM exercise_progress WHERE id = $1",
          {progressId});
      EXPECT_NEAR(row[0].real("easiness"), c.easiness, 1e-9);
      EXPECT_EQ(row[0].integer("interval"), c.interval);
      EXPECT_EQ(row[0].integer("repetitions"), c.repetitions);
      if (!agreed) agreed = row[0].text("schedule");
      EXPECT_EQ(row[0].text("schedule"), *agreed);
    }
  }
}

// Answers of one material in two sessions reach its schedule in the order they were given, also
// when the earlier one arrives after the later session was stepped (a verdict that came back a
// session late): the later session's step is made again after it, and the material ends as if
// both had arrived in order.
TEST_F(Journal, ALateAnswerOfAnEarlierSessionIsSteppedInAnswerOrder) {
  const struct {
    int earlier;      // the grade of the answer given first, in the first session
    int later;        // the next session's grade, given after it
    double easiness;  // from easiness 2.5, interval 6, repetitions 2, due
    std::int64_t interval;
    std::int64_t repetitions;
  } cases[] = {
      {0, 5, 1.7, 1, 0},  // on top it would be 1.8: 5 first, then the lapse
      {5, 0, 1.8, 1, 0},  // on top it would be 1.7: the lapse, then 5 on material not due
      {4, 5, 2.5, 15, 3},
  };
  ZoneScope zone("Europe/Berlin");
  const auto stepAt = std::chrono::system_clock::from_time_t(utc(2026, 3, 20, 9, 0));
  int n = 0;
  for (const auto& c : cases) {
    std::optional<std::string> inOrder;
    for (const bool late : {false, true}) {
      SCOPED_TRACE(std::to_string(c.earlier) + " then " + std::to_string(c.later) +
                   (late ? ", the first arriving late" : ", in order"));
      db->execute(
          "UPDATE exercise_progress SET easiness = 2.5, interval = 6, repetitions = 2, state = "
          "'learning', last_review = '2026-01-01T08:00:00.000Z', next_review = "
          "'2026-01-07T08:00:00.000Z' WHERE id = $1",
          {progressId});
      const std::string first = "first-" + std::to_string(++n);
      const std::string second = "second-" + std::to_string(n);
      // A grade given at `at` in its own session, and that session's step.
      const auto answer = [&](const std::string& sessionId, int grade, const char* at) {
        auto r = review(sessionId + "-answer", grade);
        r.sessionId = sessionId;
        insertLocalReview(*db, r, token());
        db->execute("UPDATE practice_pending_local_grades SET created_at = $1 WHERE event_id = $2",
                    {std::string(at), r.eventId});
        recordProgressEvent(*db, r.eventId, progressId, grade, sessionId, token());
      };
      const auto step = [&](const std::string& sessionId, std::chrono::minutes after) {
        return stepWaitingSchedules(*db, profileId, token(), sessionId, stepAt + after);
      };
      if (late) {
        answer(second, c.later, "2026-03-20T08:50:00.000Z");
        EXPECT_EQ(step(second, std::chrono::minutes(0)), 1u);
        answer(first, c.earlier, "2026-03-20T08:40:00.000Z");
        EXPECT_EQ(step(first, std::chrono::minutes(30)), 1u);
      } else {
        answer(first, c.earlier, "2026-03-20T08:40:00.000Z");
        EXPECT_EQ(step(first, std::chrono::minutes(0)), 1u);
        answer(second, c.later, "2026-03-20T08:50:00.000Z");
        EXPECT_EQ(step(second, std::chrono::minutes(0)), 1u);
      }
      for (const auto& sessionId : {first, second}) {
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM practice_progress_steps WHERE session_id = $1",
                         {sessionId}),
                  1);
      }
      EXPECT_EQ(scalar("SELECT COUNT(*) FROM practice_progress_events WHERE step_id IS NULL"), 0);
      const auto row = db->select(
          "SELECT easiness, interval, repetitions, json_array(round(easiness, 9), interval, "
          "repetitions, state, next_review) AS schedule FROM exercise_progress WHERE id = $1",
          {progressId});
      EXPECT_NEAR(row[0].real("easiness"), c.easiness, 1e-9);
      EXPECT_EQ(row[0].integer("interval"), c.interval);
      EXPECT_EQ(row[0].integer("repetitions"), c.repetitions);
      if (!inOrder) inOrder = row[0].text("schedule");
      EXPECT_EQ(row[0].text("schedule"), *inOrder);
    }
  }
}

// Sessions on days of their own, as the learner lives them: each session's record, a judged
// answer that the judge can hold, and exact answers with their session's end.
class JournalDays : public Journal {
 protected:
  static std::chrono::system_clock::time_point at(std::time_t t) {
    return std::chrono::system_clock::from_time_t(t);
  }
  static std::string iso(std::time_t t) { return practiceInstant(at(t)); }

  // A material never practised, and nothing in the journal.
  void freshMaterial() {
    for (const char* table :
         {"practice_progress_steps", "practice_progress_events", "practice_attempts",
          "practice_sessions", "exercise_reviews", "practice_pending_local_grades"}) {
      db->execute(std::string("DELETE FROM ") + table);
    }
    db->execute(
        "UPDATE exercise_progress SET easiness = 2.5, interval = 0, repetitions = 0, state = "
        "'new', last_review = NULL, next_review = NULL WHERE id = $1",
        {progressId});
  }
  // The session's record, as its start writes it in the learner's zone.
  void startSession(const std::string& sessionId, std::time_t start) {
    db->execute(
        "INSERT INTO practice_sessions (session_id, account_marker, profile_id, due_before, "
        "created_at) VALUES ($1, $2, $3, $4, $5)",
        {sessionId, data::ownerMarker(token()), profileId, practiceDayEnd(start), iso(start)});
  }
  // A typed answer journaled at `answered` for the judge; answers its attempt id.
  std::string typedAnswer(const std::string& sessionId, std::time_t answered) {
    const auto id = sessionId + "-typed";
    auto a = attempt(id);
    a.sessionId = sessionId;
    journalPracticeAttempt(*db, a);
    rewritingJournaledAnswers([&] {
      db->execute(
          "UPDATE practice_attempts SET created_at = $1, updated_at = $1 WHERE attempt_id = $2",
          {iso(answered), id});
    });
    return id;
  }
  // The judge's grade written, and the attempt's session stepped, at `when`.
  void judged(const std::string& attemptId, const std::string& sessionId, int grade,
              std::time_t when) {
    commitAttemptGrade(*db, attemptId, grade >= 3, grade, token());
    settleAttempt(*db, attemptId, token());
    stepWaitingSchedules(*db, profileId, token(), sessionId, at(when));
  }
  // An exact answer (or "Don't know") at `answered`; its session ends, and steps, ten minutes on.
  void answerAndEnd(const std::string& sessionId, int grade, std::time_t answered) {
    auto r = review(sessionId + "-exact", grade);
    r.sessionId = sessionId;
    insertLocalReview(*db, r, token());
    db->execute("UPDATE practice_pending_local_grades SET created_at = $1 WHERE event_id = $2",
                {iso(answered), r.eventId});
    recordProgressEvent(*db, r.eventId, progressId, grade, sessionId, token());
    stepWaitingSchedules(*db, profileId, token(), sessionId, at(answered + 600));
  }
  std::string schedule() {
    return data::testing::scalarText(
        *db,
        "SELECT json_array(round(easiness, 9), interval, repetitions, state, next_review) FROM "
        "exercise_progress WHERE id = $1",
        {progressId});
  }
  // The review dates of the material's steps in the order of the answers they took.
  std::vector<std::string> reviewDatesInAnswerOrder() {
    std::vector<std::string> dates;
    for (const auto& r :
         db->select("SELECT s.reviewed_at FROM practice_progress_steps AS s JOIN "
                    "practice_progress_events AS e ON e.event_id = s.event_id WHERE "
                    "s.progress_id = $1 ORDER BY coalesce(e.answered_at, e.created_at)",
                    {progressId})) {
      dates.push_back(r.text("reviewed_at"));
    }
    return dates;
  }
};

// A typed answer that the judge held when the program was killed, and that the next session
// could not get judged (the model answered 503), is graded a session late. Its grade reaches the
// schedule as it would have in time: at its answer's time and local date, with the newer answers
// of the material stepped again after it. The late run ends with the schedule of its in-time twin.
TEST_F(JournalDays, ALateGradeStepsAsItWouldHaveInTime) {
  const struct {
    const char* name;
    const char* zone;
    std::time_t answered;  // the held answer, at its session's start
    int grade;             // the judge's grade of it
    std::time_t newer;     // the material's next answer, exact, at its own session's start
    int newerGrade;
    std::time_t verdict;   // when the late verdict comes back
    bool newerStepsFirst;  // the newer session ended before the verdict came back
    // The in-time schedule, from a material never practised.
    double easiness;
    std::int64_t interval;
    std::int64_t repetitions;
    const char* nextReview;
  } cases[] = {
      // Mon, Tue, Wed 08:00 in Tokyo. Late, it was 1.7 with no repetition: the lapse was dated
      // Tuesday, so Tuesday's right answer found the material not due.
      {"wrong, then right the next day", "Asia/Tokyo", utc(2026, 3, 15, 23, 0), 0,
       utc(2026, 3, 16, 23, 0), 5, utc(2026, 3, 17, 23, 0), true, 1.8, 1, 1,
       "2026-03-17T15:00:00.000Z"},
      {"right, then right the next day", "Asia/Tokyo", utc(2026, 3, 15, 23, 0), 5,
       utc(2026, 3, 16, 23, 0), 5, utc(2026, 3, 17, 23, 0), true, 2.7, 6, 2,
       "2026-03-22T15:00:00.000Z"},
      {"right, then wrong the next day", "Asia/Tokyo", utc(2026, 3, 15, 23, 0), 5,
       utc(2026, 3, 16, 23, 0), 0, utc(2026, 3, 17, 23, 0), true, 1.8, 1, 0,
       "2026-03-17T15:00:00.000Z"},
      // The verdict comes back as Wednesday's session starts, before its right answer.
      {"wrong, judged before the next right answer", "Asia/Tokyo", utc(2026, 3, 15, 23, 0), 0,
       utc(2026, 3, 17, 23, 5), 5, utc(2026, 3, 17, 23, 0), false, 1.8, 1, 1,
       "2026-03-18T15:00:00.000Z"},
      // Saturday 23:30 in winter time, the clocks go forward that night: the lapse is due from
      // Sunday 00:00, and Sunday's session finds the material due.
      {"wrong at night before the clocks change", "Europe/Berlin", utc(2026, 3, 28, 22, 30), 0,
       utc(2026, 3, 29, 6, 0), 5, utc(2026, 3, 30, 6, 0), true, 1.8, 1, 1,
       "2026-03-29T22:00:00.000Z"},
      // Samoa crossed the date line: Thursday 29 December 2011 was followed by Saturday 31.
      {"wrong on the day before the date line moved", "Pacific/Apia", utc(2011, 12, 29, 18, 0), 0,
       utc(2011, 12, 30, 18, 0), 5, utc(2011, 12, 31, 18, 0), true, 1.8, 1, 1,
       "2011-12-31T10:00:00.000Z"},
  };
  for (const auto& c : cases) {
    ZoneScope zone(c.zone);
    std::optional<std::string> inTime;
    for (const bool late : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (late ? ", judged late" : ", judged in time"));
      freshMaterial();
      startSession("first", c.answered);
      const auto held = typedAnswer("first", c.answered);
      if (!late) judged(held, "first", c.grade, c.answered + 300);
      startSession("newer", std::min(c.newer, c.verdict));
      if (late) {
        recordAttemptFailure(*db, held, "transport", token(), iso(c.newer));  // 503
        if (!c.newerStepsFirst) judged(held, "first", c.grade, c.verdict);
      }
      answerAndEnd("newer", c.newerGrade, c.newer);
      if (late && c.newerStepsFirst) judged(held, "first", c.grade, c.verdict);

      EXPECT_EQ(scalar("SELECT COUNT(*) FROM practice_progress_steps"), 2);
      EXPECT_EQ(scalar("SELECT COUNT(*) FROM practice_progress_events WHERE step_id IS NULL"), 0);
      const auto row = db->select(
          "SELECT easiness, interval, repetitions, next_review FROM exercise_progress WHERE id = "
          "$1",
          {progressId});
      EXPECT_NEAR(row[0].real("easiness"), c.easiness, 1e-9);
      EXPECT_EQ(row[0].integer("interval"), c.interval);
      EXPECT_EQ(row[0].integer("repetitions"), c.repetitions);
      EXPECT_EQ(row[0].text("next_review"), c.nextReview);
      if (!inTime) inTime = schedule();
      EXPECT_EQ(schedule(), *inTime);
      const auto dates = reviewDatesInAnswerOrder();
      EXPECT_TRUE(std::is_sorted(dates.begin(), dates.end())) << "review dates in answer order";
    }
  }
}

// A step that kept no schedule from before it cannot be made again: a late grade behind it is
// stepped on top of it, dated no earlier than that step's review, and the step stays as it was.
TEST_F(JournalDays, AStepWithoutItsScheduleBeforeIsNeverTakenBack) {
  ZoneScope zone("Asia/Tokyo");
  freshMaterial();
  startSession("first", utc(2026, 3, 15, 23, 0));
  const auto held = typedAnswer("first", utc(2026, 3, 15, 23, 0));
  startSession("newer", utc(2026, 3, 16, 23, 0));
  answerAndEnd("newer", 5, utc(2026, 3, 16, 23, 0));
  db->execute(
      "UPDATE practice_progress_steps SET before_easiness = NULL, before_interval = NULL, "
      "before_repetitions = NULL, before_state = NULL, before_last_review = NULL, "
      "before_next_review = NULL");
  const auto kept = db->select("SELECT * FROM practice_progress_steps");
  ASSERT_EQ(kept.size(), 1u);

  judged(held, "first", 0, utc(2026, 3, 17, 23, 0));
  const auto steps = db->select("SELECT * FROM practice_progress_steps ORDER BY id");
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].integer("id"), kept[0].integer("id"));
  EXPECT_EQ(steps[0].text("reviewed_at"), kept[0].text("reviewed_at"));
  EXPECT_EQ(steps[0].text("schedule_after"), kept[0].text("schedule_after"));
  // The lapse on top of Tuesday's review: dated then, due Wednesday.
  EXPECT_EQ(steps[1].text("reviewed_at"), "2026-03-16T23:10:00.000Z");
  const auto row = db->select(
      "SELECT easiness, repetitions, last_review, next_review FROM exercise_progress WHERE id = "
      "$1",
      {progressId});
  EXPECT_NEAR(row[0].real("easiness"), 1.8, 1e-9);  // 2.6 from Tuesday's 5, then the lapse
  EXPECT_EQ(row[0].integer("repetitions"), 0);
  EXPECT_EQ(row[0].text("last_review"), "2026-03-16T23:10:00.000Z");
  EXPECT_EQ(row[0].text("next_review"), "2026-03-17T15:00:00.000Z");
}

// Steps made again keep their review dates in the order of their answers, also when the clock
// was set back between an answer and its session's end: a late step is dated no later than the
// first step made again after it, and the material's last review is the last step's.
TEST_F(JournalDays, StepsMadeAgainKeepTheirReviewDatesInOrder) {
  ZoneScope zone("Asia/Tokyo");
  freshMaterial();
  // Monday 08:00 the held answer; 08:30 the next session's right answer, and its end at 07:55
  // by a clock set back an hour meanwhile.
  startSession("first", utc(2026, 3, 15, 23, 0));
  const auto held = typedAnswer("first", utc(2026, 3, 15, 23, 0));
  startSession("newer", utc(2026, 3, 15, 23, 30));
  auto r = review("newer-exact", 5);
  r.sessionId = "newer";
  insertLocalReview(*db, r, token());
  db->execute("UPDATE practice_pending_local_grades SET created_at = $1 WHERE event_id = $2",
              {iso(utc(2026, 3, 15, 23, 30)), r.eventId});
  recordProgressEvent(*db, r.eventId, progressId, 5, "newer", token());
  stepWaitingSchedules(*db, profileId, token(), std::string("newer"), at(utc(2026, 3, 15, 22, 55)));

  judged(held, "first", 0, utc(2026, 3, 16, 23, 0));
  const auto dates = reviewDatesInAnswerOrder();
  ASSERT_EQ(dates.size(), 2u);
  EXPECT_LE(dates[0], dates[1]);
  EXPECT_EQ(dates[1], "2026-03-15T22:55:00.000Z");
  EXPECT_EQ(data::testing::scalarText(
                *db, "SELECT last_review FROM exercise_progress WHERE id = $1", {progressId}),
            dates[1]);
}

// "Tomorrow" is the learner's next date, also on the nights the clocks change: N days on is
// the start of the local date N days later, and a session later that day does not find the
// material due again.
TEST_F(Journal, TheNextReviewIsTheStartOfALocalDate) {
  const struct {
    const char* name;
    const char* zone;
    std::time_t now;
    std::int64_t interval;
    std::int64_t repetitions;
    int grade;
    const char* nextReview;
    std::time_t laterThatDay;  // a session then does not count it due
  } cases[] = {
      // Sat 23:20, the clocks go forward that night: due Sunday, not Monday 00:20.
      {"spring forward, wrong", "Europe/Berlin", utc(2026, 3, 28, 22, 20), 6, 2, 0,
       "2026-03-28T23:00:00.000Z", utc(2026, 3, 28, 22, 50)},
      // Sun 00:20, the clocks go back that night: due Monday, not Sunday 23:20.
      {"fall back, right", "Europe/Berlin", utc(2026, 10, 24, 22, 20), 0, 0, 5,
       "2026-10-25T23:00:00.000Z", utc(2026, 10, 25, 17, 0)},
      // Fifteen days across the change: 00:00 summer time.
      {"fifteen days", "Europe/Berlin", utc(2026, 3, 20, 9, 0), 6, 2, 5, "2026-04-03T22:00:00.000Z",
       utc(2026, 3, 20, 20, 0)},
      {"half-hour zone", "Asia/Kolkata", utc(2026, 3, 28, 18, 20), 1, 1, 4,
       "2026-04-02T18:30:00.000Z", utc(2026, 3, 28, 18, 29)},
      // Half an hour off UTC and leaving summer time on the way.
      {"half-hour zone, fall back", "Australia/Adelaide", utc(2026, 4, 4, 11, 30), 6, 2, 5,
       "2026-04-18T14:30:00.000Z", utc(2026, 4, 4, 13, 0)},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZoneScope zone(c.zone);
    db->execute(
        "UPDATE exercise_progress SET easiness = 2.5, interval = $1, repetitions = $2, state = "
        "'learning', last_review = '2026-01-01T08:00:00.000Z', next_review = "
        "'2026-01-01T08:00:00.000Z' WHERE id = $3",
        {c.interval, c.repetitions, progressId});
    const std::string sessionId = "zone-" + std::to_string(++n);
    recordProgressEvent(*db, sessionId + "-e", progressId, c.grade, sessionId, token());
    const auto now = std::chrono::system_clock::from_time_t(c.now);
    ASSERT_EQ(stepWaitingSchedules(*db, profileId, token(), sessionId, now), 1u);
    const auto row =
        db->select("SELECT last_review, next_review, " + dueCondition("next_review", "$2") +
                       " AS due_later FROM exercise_progress WHERE id = $1",
                   {progressId, practiceDayEnd(c.laterThatDay)});
    EXPECT_EQ(row[0].text("next_review"), c.nextReview);
    EXPECT_EQ(row[0].text("last_review"), practiceInstant(now));
    EXPECT_EQ(row[0].integer("due_later"), 0);
  }
}

TEST_F(Journal, LocalReviewsAndSuspensionsAreGuardedByOwnerAndProfile) {
  const auto other = data::insertProfile(*db, "fr", "A2", "en");
  auto foreign = review(data::newUuid(), 5);
  foreign.profileId = other;  // the material is not this profile's
  EXPECT_THROW(insertLocalReview(*db, foreign, token()), data::LocalWriteRejectedError);
  EXPECT_THROW(suspendProgress(*db, progressId, other, token()), data::LocalWriteRejectedError);

  db->execute("INSERT INTO sync_meta (key, value) VALUES ('local_write_owner', 'someone-else')");
  EXPECT_THROW(insertLocalReview(*db, review(data::newUuid(), 5), token()),
               data::LocalWriteRejectedError);
  EXPECT_THROW(suspendProgress(*db, progressId, profileId, token()), data::LocalWriteRejectedError);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM exercise_reviews"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM exercise_progress WHERE state = 'suspended'"), 0);

  // A stale token is refused before anything is written.
  db->execute("DELETE FROM sync_meta");
  const auto stale = token();
  data::setBoundaryToken(std::string("user-2"), 1);
  EXPECT_THROW(insertLocalReview(*db, review(data::newUuid(), 5), stale),
               data::LocalWriteRejectedError);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM exercise_reviews"), 0);
}

TEST_F(Journal, ALocalGradeWaitsWithItsReviewUntilItsProgressEvent) {
  const auto first = data::newUuid();
  insertLocalReview(*db, review(first, 5), token());
  insertLocalReview(*db, review(first, 5), token());  // a repeat writes nothing more
  const auto second = data::newUuid();
  insertLocalReview(*db, review(second, 3), token());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM exercise_reviews"), 2);
  const auto waiting = listWaitingGrades(*db, profileId, token());
  ASSERT_EQ(waiting.size(), 2u);
  EXPECT_EQ(waiting[0].id, first);
  recordProgressEvent(*db, first, progressId, 5, "session-1", token());
  recordProgressEvent(*db, first, progressId, 5, "session-1", token());
  EXPECT_THROW(recordProgressEvent(*db, first, progressId, 4, "session-1", token()),
               data::LocalWriteRejectedError);
  EXPECT_EQ(listWaitingGrades(*db, profileId, token()).size(), 1u);
  // "I know this" takes the rest with the suspension.
  suspendProgress(*db, progressId, profileId, token());
  EXPECT_TRUE(listWaitingGrades(*db, profileId, token()).empty());
}

// What the re-check of a pending answer reads: its exercise from the snapshot, whether its
// material is as shown; and closing touches a pending attempt only.
TEST_F(Journal, APendingAttemptReadsBackItsExerciseAndOnlyAPendingOneCloses) {
  const auto pendingId = data::newUuid();
  auto a = attempt(pendingId);
  a.exercise.translation = "Yesterday I went home";
  journalPracticeAttempt(*db, a);
  const auto graded = data::newUuid();
  journalPracticeAttempt(*db, attempt(graded));
  commitAttemptGrade(*db, graded, true, 4, token());

  const auto pending = listPendingAttempts(*db, profileId, token());
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_TRUE(materialAsShown(pending[0]));
  const auto ex = exerciseOfAttempt(pending[0]);
  ASSERT_TRUE(ex);
  EXPECT_EQ(ex->type, ExerciseType::Translate);
  EXPECT_EQ(ex->prompt, a.exercise.prompt);
  EXPECT_EQ(ex->correctAnswer, a.exercise.correctAnswer);
  EXPECT_EQ(ex->translation, a.exercise.translation);
  EXPECT_EQ(ex->materialId, material);
  EXPECT_EQ(ex->progressId, progressId);
  EXPECT_EQ(ex->pattern, shown.pattern);

  db->execute("UPDATE exercise_materials SET sentences = '[]' WHERE id = $1", {material});
  EXPECT_FALSE(materialAsShown(listPendingAttempts(*db, profileId, token()).at(0)));

  EXPECT_FALSE(closePendingAttempt(*db, graded, "unknown", token()));
  EXPECT_TRUE(closePendingAttempt(*db, pendingId, "material_changed", token()));
  EXPECT_FALSE(closePendingAttempt(*db, pendingId, "material_changed", token()));
  EXPECT_TRUE(listPendingAttempts(*db, profileId, token()).empty());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM practice_attempts WHERE status = 'abandoned' AND "
                   "failure_code = 'material_changed'"),
            1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM practice_attempts WHERE status = 'graded'"), 1);
}

TEST_F(Journal, AClosedCaptureLeavesThePendingList) {
  const auto id = data::newUuid();
  journalPracticeAttempt(*db, attempt(id));
  commitAttemptGrade(*db, id, false, 0, token(),
                     CaptureColumns{"Ich ging heim", R"({"corrected":"x","errors":[]})"});
  ASSERT_EQ(listPendingCaptures(*db, profileId, token()).size(), 1u);
  closeCapture(*db, id, token());
  EXPECT_TRUE(listPendingCaptures(*db, profileId, token()).empty());
}

TEST(GradeEvents, ApplyingStopsWhenStaleAndLeavesTheRestQueued) {
  std::deque<GradeEvent> events{{GradeEvent::Kind::Journal, "a", 1, 4, "s"},
                                {GradeEvent::Kind::Local, "b", 1, 5, "s"},
                                {GradeEvent::Kind::Local, "c", 1, 3, "s"}};
  std::vector<std::string> applied;
  bool current = true;
  applyGradeEvents(
      events, [&](const GradeEvent& e) { applied.push_back("settle " + e.id); },
      [&](const GradeEvent& e) {
        applied.push_back("record " + e.id);
        if (e.id == "b") current = false;
      },
      [&] { return current; });
  EXPECT_EQ(applied, (std::vector<std::string>{"settle a", "record b"}));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events.front().id, "b");

  current = true;
  EXPECT_THROW(applyGradeEvents(
                   events, [](const GradeEvent&) {},
                   [](const GradeEvent& e) {
                     if (e.id == "c") throw std::runtime_error("disk full");
                   },
                   [] { return true; }),
               std::runtime_error);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events.front().id, "c");
}

}  // namespace
}  // namespace quorvo::practice::testing
