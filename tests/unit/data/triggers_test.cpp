/*
 * Exercises the schema's triggers and ingest views on a migrated scratch database. JournalFixture
 * seeds one profile and one material. Its helpers then write the journal tables in the order the
 * program does: an attempt, its commit, its settlement, grade events, and a session step that
 * moves the SM-2 schedule on exercise_progress. Each test drives these writes and checks either
 * the resulting rows or the abort text that errorOf returns. CorrectionIngestFixture adds a helper
 * for the correction ingest view on the same setup.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "temp_database.h"

namespace quorvo::data {
namespace {

using testing::scalarInt;
using testing::scalarText;
using testing::TempDir;

// A migrated database with one profile, one material (inserted through its
// ingest view, so it has its progress row) and helpers for the journal.
class JournalFixture : public ::testing::Test {
 protected:
  // Runs before every test on a fresh directory, so the profile inserted here is the row with id 1
  // that the other helpers hard-code.
  void SetUp() override {
    db = testing::openMigrated(dir);
    db->execute("INSERT INTO language_profiles (lang_code, level) VALUES ('en', 'B1')");
    // Inserting through the ingest view rather than the table is what creates the matching
    // exercise_progress row, which the next lookups find.
    db->execute(
        "INSERT INTO exercise_material_ingest (profile_id, source_type, source_id, pattern, "
        "sentences, kind, remote_id) VALUES (1, 'correction_error', 7, 'p', '[]', 'sentence', "
        "'m-1')");
    materialId = scalarInt(*db, "SELECT id FROM exercise_materials WHERE remote_id = 'm-1'");
    progressId =
        scalarInt(*db, "SELECT id FROM exercise_progress WHERE material_id = $1", {materialId});
  }

  // The snapshot is fixed: exercise_snapshot gives prompt P and correct answer C, and
  // response_time_ms is 1200, values later checked in exercise_reviews. Placeholders are
  // positional, so $3 is materialId, $4 progressId and $5 session.
  void addAttempt(const std::string& id, const std::string& marker = "guest",
                  const std::string& session = "s") {
    db->execute(
        "INSERT INTO practice_attempts (attempt_id, account_marker, profile_id, session_id, "
        "exercise_key, material_id, progress_id, exercise_type, source_type, source_id, "
        "source_snapshot, exercise_snapshot, material_pattern, material_sentences, user_answer, "
        "response_time_ms) VALUES ($1, $2, 1, $5, 'k', $3, $4, 'fix', 'correction_error', 7, "
        "'{}', '{\"prompt\":\"P\",\"correctAnswer\":\"C\"}', 'p', '[]', 'answer', 1200)",
        {id, marker, materialId, progressId, session});
  }
  // The end of a session: one schedule step for the material, which the caller says was due
  // (or not) when the session started. The program puts the review dates in the learner's
  // calendar; whole days of UTC from now stand in for them here.
  void step(const std::string& session = "s", const std::string& marker = "guest",
            bool due = true) {
    // The INSERT ... SELECT reads this progress row's pass_interval from practice_pass_intervals.
    // After a pass it writes now plus that many days, and after a lapse now plus one day. If the
    // view has no row for the progress id, nothing is inserted.
    db->execute(
        "INSERT INTO practice_progress_steps (session_id, account_marker, progress_id, due, "
        "reviewed_at, pass_interval, review_after_pass, review_after_lapse) SELECT $1, $2, $3, "
        "$4, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), pass_interval, strftime('%Y-%m-%dT%H:%M:%fZ', "
        "'now', '+' || pass_interval || ' days'), strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '+1 "
        "days') FROM practice_pass_intervals WHERE progress_id = $3",
        {session, marker, progressId, std::int64_t(due ? 1 : 0)});
  }
  // An answer's grade event; `answeredAt` when the answer was given (else when it is written).
  void event(const std::string& id, std::int64_t grade, const std::string& session,
             const std::optional<std::string>& answeredAt = std::nullopt) {
    // Binds SQL NULL when answeredAt is absent, so the event row itself carries no answer time.
    db->execute(
        "INSERT INTO practice_progress_events (event_id, account_marker, progress_id, grade, "
        "session_id, answered_at) VALUES ($1, 'guest', $2, $3, $4, $5)",
        {id, progressId, grade, session, answeredAt ? SqlValue(*answeredAt) : sqlNull()});
  }
  // Packs the whole schedule into one JSON array, so a single string comparison catches any
  // change, dates included.
  std::string schedule() {
    return scalarText(*db,
                      "SELECT json_array(easiness, interval, repetitions, state, next_review, "
                      "last_review) FROM exercise_progress WHERE id = $1",
                      {progressId});
  }
  // Marks the attempt correct with the given grade. The triggers then set its status to graded and
  // write an exercise_reviews row, as CommitWithoutCaptureIsAccepted checks.
  void commit(const std::string& id, std::int64_t grade = 4) {
    db->execute(
        "INSERT INTO practice_attempt_commits (attempt_id, is_correct, grade) "
        "VALUES ($1, 1, $2)",
        {id, grade});
  }
  // Settling needs a prior commit. Settling twice or without a commit aborts, as AbortMessages
  // shows.
  void settle(const std::string& id, std::int64_t grade = 4) {
    db->execute("INSERT INTO practice_attempt_progress (attempt_id, grade) VALUES ($1, $2)",
                {id, grade});
  }
  // OR REPLACE lets a test switch the write owner more than once. A value with the blocked: prefix
  // rejects writes even for the account it names.
  void setOwner(const std::string& owner) {
    db->execute("INSERT OR REPLACE INTO sync_meta (key, value) VALUES ('local_write_owner', $1)",
                {owner});
  }
  // Turns an SqlError into its message and success into the literal 'no error', so tests assert on
  // either outcome with one string. Other exception types still propagate.
  std::string errorOf(const std::string& sql, const SqlValues& values = {}) {
    try {
      db->execute(sql, values);
    } catch (const SqlError& e) {
      return e.what();
    }
    return "no error";
  }

  // Declared before db, so the connection is destroyed first and the directory is removed only
  // after the database is closed.
  TempDir dir;
  std::unique_ptr<Connection> db;
  // Stay 0 until SetUp looks up the rows created by the ingest view.
  std::int64_t materialId = 0;
  std::int64_t progressId = 0;
};

// The ingest view must create exactly one progress row with the starting values, state new and
// easiness 2.5. A second progress row for the same material must hit a UNIQUE constraint.
TEST_F(JournalFixture, MaterialIngestAddsOnePendingProgressRow) {
  EXPECT_EQ(
      scalarText(*db, "SELECT sync_status FROM exercise_materials WHERE id = $1", {materialId}),
      "pending");
  auto rows = db->select("SELECT state, easiness, interval, repetitions FROM exercise_progress");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].text("state"), "new");
  EXPECT_DOUBLE_EQ(rows[0].real("easiness"), 2.5);
  EXPECT_THAT(errorOf("INSERT INTO exercise_progress (profile_id, material_id) VALUES (1, $1)",
                      {materialId}),
              ::testing::HasSubstr("UNIQUE"));
}

// Every abort message, each raised by the statement that should raise it and
// leaving nothing behind.
TEST_F(JournalFixture, AbortMessages) {
  // Three attempts in three states: graded is committed, pending is not, and settled is committed
  // and settled. Each abort case below targets one of them.
  addAttempt("graded");
  commit("graded");
  addAttempt("pending");
  addAttempt("settled");
  commit("settled");
  settle("settled");
  // Two practice-judge corrections give graded's acknowledgement a valid id 1 and provide a second
  // id, which the second-acknowledgement case tries to switch to.
  db->execute(
      "INSERT INTO corrections (profile_id, original, corrected, perceived, source_app, "
      "source_event_id) VALUES (1, 'o', 'c', '', 'practice-judge', 'graded'), "
      "(1, 'o', 'c', '', 'practice-judge', 'other')");
  db->execute(
      "UPDATE practice_attempt_commits SET capture_correction_id = 1 "
      "WHERE attempt_id = 'graded'");

  struct Case {
    const char* name;
    std::string sql;
    const char* message;
  };
  const Case cases[] = {
      {"correction for an unknown profile",
       "INSERT INTO correction_ingest (profile_id, original, corrected, perceived, source_app, "
       "source_event_id, owner_marker) VALUES (99, 'o', 'c', '', 'ask-check', 'e1', 'guest')",
       "Correction write rejected by account boundary"},
      {"snapshot column updated to its own value",
       "UPDATE practice_attempts SET user_answer = user_answer WHERE attempt_id = 'pending'",
       "Practice attempt snapshot is immutable"},
      {"commit of an attempt already graded",
       "INSERT INTO practice_attempt_commits (attempt_id, is_correct, grade) VALUES "
       "('settled', 1, 5)",
       "Practice attempt write rejected by account boundary"},
      {"capture on a correct answer",
       "INSERT INTO practice_attempt_commits (attempt_id, is_correct, grade, capture_original, "
       "capture_result_json) VALUES ('pending', 1, 5, 'I goes', '{}')",
       "Practice mistake capture payload is invalid"},
      {"capture without its result",
       "INSERT INTO practice_attempt_commits (attempt_id, is_correct, grade, capture_original) "
       "VALUES ('pending', 0, 1, 'I goes')",
       "Practice mistake capture payload is invalid"},
      {"capture with a blank sentence",
       "INSERT INTO practice_attempt_commits (attempt_id, is_correct, grade, capture_original, "
       "capture_result_json) VALUES ('pending', 0, 1, '   ', '{}')",
       "Practice mistake capture payload is invalid"},
      {"capture with malformed JSON",
       "INSERT INTO practice_attempt_commits (attempt_id, is_correct, grade, capture_original, "
       "capture_result_json) VALUES ('pending', 0, 1, 'I goes', '{oops')",
       "Practice mistake capture payload is invalid"},
      {"capture intent changed",
       "UPDATE practice_attempt_commits SET capture_original = 'x' WHERE attempt_id = 'graded'",
       "Practice mistake capture intent is immutable"},
      {"capture acknowledged a second time",
       "UPDATE practice_attempt_commits SET capture_correction_id = 2 WHERE attempt_id = "
       "'graded'",
       "Practice mistake capture acknowledgement rejected by account boundary"},
      {"settling an attempt that is not graded",
       "INSERT INTO practice_attempt_progress (attempt_id, grade) VALUES ('pending', 3)",
       "Practice progress write rejected by account boundary"},
      {"settling an attempt twice",
       "INSERT INTO practice_attempt_progress (attempt_id, grade) VALUES ('settled', 3)",
       "Practice progress write rejected by account boundary"},
      {"event for a missing progress row",
       "INSERT INTO practice_progress_events (event_id, account_marker, progress_id, grade) "
       "VALUES ('e', 'guest', 999, 3)",
       "Practice progress write rejected by account boundary"},
      {"step without its review dates",
       "INSERT INTO practice_progress_steps (session_id, account_marker, progress_id, due) "
       "VALUES ('s', 'guest', 1, 1)",
       "Practice progress step needs the review dates of its schedule"},
      {"step whose dates were computed for another interval",
       "INSERT INTO practice_progress_steps (session_id, account_marker, progress_id, due, "
       "reviewed_at, pass_interval, review_after_pass, review_after_lapse) VALUES ('s', "
       "'guest', 1, 1, '2026-03-28T22:20:00.000Z', 6, '2026-04-02T22:00:00.000Z', "
       "'2026-03-28T23:00:00.000Z')",
       "Practice progress step needs the review dates of its schedule"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Fingerprints every row an aborted statement could touch: counts of corrections, commits and
    // reviews, plus all attempt statuses and acknowledgement ids, joined with slashes. If the
    // fingerprint is unchanged after the statement, the abort rolled back everything it had
    // started.
    const std::string before = scalarText(
        *db,
        "SELECT (SELECT COUNT(*) FROM corrections) || '/' || (SELECT COUNT(*) FROM "
        "practice_attempt_commits) || '/' || (SELECT COUNT(*) FROM exercise_reviews) || '/' || "
        "(SELECT group_concat(status) FROM practice_attempts) || '/' || (SELECT "
        "group_concat(capture_correction_id) FROM practice_attempt_commits)");
    EXPECT_THAT(errorOf(c.sql), ::testing::HasSubstr(c.message));
    EXPECT_EQ(
        scalarText(*db,
                   "SELECT (SELECT COUNT(*) FROM corrections) || '/' || (SELECT COUNT(*) FROM "
                   "practice_attempt_commits) || '/' || (SELECT COUNT(*) FROM exercise_reviews) "
                   "|| '/' || (SELECT group_concat(status) FROM practice_attempts) || '/' || "
                   "(SELECT group_concat(capture_correction_id) FROM practice_attempt_commits)"),
        before);
  }
  // Setting the acknowledgement to the value it has fires nothing.
  EXPECT_EQ(errorOf("UPDATE practice_attempt_commits SET capture_correction_id = 1 WHERE "
                    "attempt_id = 'graded'"),
            "no error");
  // Status bookkeeping is not part of the snapshot.
  EXPECT_EQ(errorOf("UPDATE practice_attempts SET failure_code = 'x', retry_count = 2 WHERE "
                    "attempt_id = 'pending'"),
            "no error");
}

// json_valid(NULL) answers 0 on this SQLite: a plain commit without any capture
// must still pass, and a valid capture on a wrong answer too.
TEST_F(JournalFixture, CommitWithoutCaptureIsAccepted) {
  addAttempt("a1");
  EXPECT_EQ(errorOf("INSERT INTO practice_attempt_commits (attempt_id, is_correct, grade) "
                    "VALUES ('a1', 1, 5)"),
            "no error");
  addAttempt("a2");
  EXPECT_EQ(errorOf("INSERT INTO practice_attempt_commits (attempt_id, is_correct, grade, "
                    "capture_original, capture_result_json) VALUES ('a2', 0, 1, 'I goes', "
                    "'{\"corrected\":\"I go\"}')"),
            "no error");
  // ORDER BY id LIMIT 1 picks the review written for a1, the first commit. Its prompt, answer and
  // time come from the snapshot that addAttempt stored.
  auto review = db->select(
      "SELECT prompt, correct_answer, user_answer, is_correct, response_time_ms FROM "
      "exercise_reviews ORDER BY id LIMIT 1");
  ASSERT_EQ(review.size(), 1u);
  EXPECT_EQ(review[0].text("prompt"), "P");
  EXPECT_EQ(review[0].text("correct_answer"), "C");
  EXPECT_EQ(review[0].integer("response_time_ms"), 1200);
  EXPECT_EQ(scalarText(*db, "SELECT status FROM practice_attempts WHERE attempt_id = 'a1'"),
            "graded");
}

TEST_F(JournalFixture, OwnerChecksFollowTheWriteOwner) {
  // mine belongs to acct-1 and guest to the guest marker, so once acct-1 owns writes, only mine
  // may be committed.
  addAttempt("mine", "acct-1");
  addAttempt("guest", "guest");
  setOwner("acct-1");
  EXPECT_THAT(errorOf("INSERT INTO practice_attempt_commits (attempt_id, is_correct, grade) "
                      "VALUES ('guest', 1, 5)"),
              ::testing::HasSubstr("Practice attempt write rejected by account boundary"));
  commit("mine");
  // Under blocked:acct-1, progress writes are rejected even for the account's own, already
  // committed attempt.
  setOwner("blocked:acct-1");
  EXPECT_THAT(errorOf("INSERT INTO practice_attempt_progress (attempt_id, grade) VALUES "
                      "('mine', 5)"),
              ::testing::HasSubstr("Practice progress write rejected by account boundary"));
}

TEST_F(JournalFixture, Sm2FollowsTheStepsAndAStepAppliesOnce) {
  struct Step {
    std::int64_t grade;
    double easiness;
    std::int64_t interval;
    std::int64_t repetitions;
    const char* state;
  };
  // Each row is the schedule after one settled attempt, following SM-2 from 2.5 with nothing
  // learned. Grade 5 adds 0.1 (2.5 to 2.6), grade 4 keeps the easiness, grade 3 takes 0.14 (2.7 to
  // 2.56), and grade 0 takes 0.8 (2.56 to 1.76) and resets interval and repetitions. Later
  // intervals are the previous one times the easiness before the update: 6 × 2.6 = 15.6 → 16, and
  // 16 × 2.7 = 43.2 → 43.
  const Step steps[] = {{5, 2.6, 1, 1, "learning"},
                        {4, 2.6, 6, 2, "learning"},
                        {5, 2.7, 16, 3, "reviewing"},
                        {3, 2.56, 43, 4, "mature"},
                        {0, 1.76, 1, 0, "learning"}};
  int n = 0;
  for (const auto& s : steps) {
    const std::string id = "attempt-" + std::to_string(++n);
    SCOPED_TRACE(id);
    // Each attempt gets its own session, so every step closes a different session and moves the
    // schedule once.
    addAttempt(id, "guest", "session-" + id);
    commit(id, s.grade);
    settle(id, s.grade);
    EXPECT_EQ(scalarText(*db, "SELECT status FROM practice_attempts WHERE attempt_id = $1", {id}),
              "settled");
    step("session-" + id);
    auto row = db->select(
        "SELECT easiness, interval, repetitions, state, sync_status, next_review, "
        "last_review, julianday(next_review) - julianday(last_review) AS days FROM "
        "exercise_progress WHERE id = $1",
        {progressId});
    ASSERT_EQ(row.size(), 1u);
    EXPECT_NEAR(row[0].real("easiness"), s.easiness, 1e-9);
    EXPECT_EQ(row[0].integer("interval"), s.interval);
    EXPECT_EQ(row[0].integer("repetitions"), s.repetitions);
    EXPECT_EQ(row[0].text("state"), s.state);
    EXPECT_EQ(row[0].text("sync_status"), "pending");
    // The gap between last_review and next_review must equal the interval in days, within a
    // thousandth of a day.
    EXPECT_NEAR(row[0].real("days"), static_cast<double>(s.interval), 1e-3);
  }
  const std::string after = schedule();
  // The same grade again changes nothing: a repeated settlement fails its guard, a repeated
  // event id is skipped, and a step with nothing waiting is no step.
  EXPECT_THAT(errorOf("INSERT INTO practice_attempt_progress (attempt_id, grade) VALUES "
                      "('attempt-5', 5)"),
              ::testing::HasSubstr("Practice progress write rejected by account boundary"));
  // The counts of five show that each settlement wrote one event, keyed by its attempt id, and
  // that each session made one step. The ignored duplicate and the extra step added nothing.
  db->execute(
      "INSERT OR IGNORE INTO practice_progress_events (event_id, account_marker, progress_id, "
      "grade, session_id) VALUES ('attempt-5', 'guest', $1, 5, 'session-attempt-5')",
      {progressId});
  step("session-attempt-5");
  EXPECT_EQ(schedule(), after);
  EXPECT_EQ(scalarInt(*db, "SELECT COUNT(*) FROM practice_progress_events"), 5);
  EXPECT_EQ(scalarInt(*db, "SELECT COUNT(*) FROM practice_progress_steps"), 5);
}

// Answers minutes apart are one review: a session steps the material once, with the grade of
// its first answer (the later ones follow feedback on it); material that was not due when the
// session started keeps its schedule unless that grade is a failure.
TEST_F(JournalFixture, OneStepPerSessionWithTheFirstGradeAndFillerOnlyLapses) {
  struct Case {
    const char* name;
    bool fresh;  // never reviewed; else easiness 2.5, interval 6, repetitions 2
    bool due;
    std::vector<std::int64_t> grades;  // in answer order
    bool stepped;                      // the schedule moved
    double easiness;
    std::int64_t interval;
    std::int64_t repetitions;
  };
  // Non-fresh cases start from easiness 2.5, interval 6 and repetitions 2. When due with first
  // grade 4, the interval becomes 6 × 2.5 = 15, repetitions 3, easiness unchanged. First grade 1
  // gives 2.5 − 0.54 = 1.96 and interval 1. Not due with first grade 0 gives 2.5 − 0.8 = 1.7.
  // Later grades never count.
  const Case cases[] = {
      {"new, four answers", true, true, {5, 4, 3, 5}, true, 2.6, 1, 1},
      {"due, a later answer wrong", false, true, {4, 0}, true, 2.5, 15, 3},
      {"due, first answer wrong", false, true, {1, 5, 5}, true, 1.96, 1, 0},
      {"not due, all right", false, false, {5, 4, 5}, false, 2.5, 6, 2},
      {"not due, a later answer wrong", false, false, {5, 0, 5}, false, 2.5, 6, 2},
      {"not due, first answer wrong", false, false, {0, 5, 5}, true, 1.7, 1, 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string session = "session-" + std::to_string(++n);
    // The cases share one progress row, so each rewrites the schedule first. A fresh case clears
    // both review dates to NULL; any other case sets both to one fixed past timestamp.
    db->execute(
        "UPDATE exercise_progress SET easiness = 2.5, interval = $1, repetitions = $2, "
        "state = $3, last_review = $4, next_review = $4 WHERE id = $5",
        {std::int64_t(c.fresh ? 0 : 6), std::int64_t(c.fresh ? 0 : 2),
         std::string(c.fresh ? "new" : "learning"),
         c.fresh ? sqlNull() : SqlValue(std::string("2026-01-01T08:00:00.000Z")), progressId});
    const std::string before = schedule();
    int k = 0;
    // Event ids are numbered within the session in answer order.
    for (const auto grade : c.grades) event(session + "-" + std::to_string(++k), grade, session);
    EXPECT_EQ(schedule(), before) << "an answer alone moves nothing";
    step(session, "guest", c.due);
    // The repeated end must be absorbed: the checks below expect one step row and no event of the
    // session left without a step_id.
    step(session, "guest", c.due);  // a second end of the same session
    if (!c.stepped) {
      EXPECT_EQ(schedule(), before);
    } else {
      auto row = db->select("SELECT easiness, interval, repetitions FROM exercise_progress");
      EXPECT_NEAR(row[0].real("easiness"), c.easiness, 1e-9);
      EXPECT_EQ(row[0].integer("interval"), c.interval);
      EXPECT_EQ(row[0].integer("repetitions"), c.repetitions);
    }
    EXPECT_EQ(scalarInt(*db,
                        "SELECT COUNT(*) FROM practice_progress_events WHERE session_id = $1 AND "
                        "step_id IS NULL",
                        {session}),
              0);
    EXPECT_EQ(scalarInt(*db, "SELECT COUNT(*) FROM practice_progress_steps WHERE session_id = $1",
                        {session}),
              1);
  }
}

// A grade that reaches a material after its session stepped it (a card resumed after a failed
// save, a run killed between the end and its last write) folds into that step, never a second
// SM-2 step. Answered before the step's answer, it takes that answer's place: the schedule is
// the one the step would have made with it, at the step's own time. Answered after, it is only
// marked. A step that can no longer be made again (the material was reviewed or changed since,
// or the step predates what making it again needs) keeps its schedule.
TEST_F(JournalFixture, ALateGradeFoldsIntoTheStepByWhenItWasAnswered) {
  enum class Since { Nothing, ReviewedAgain, Suspended, OldStep };
  struct Case {
    const char* name;
    std::int64_t stepped;  // the grade the session stepped with
    std::int64_t late;
    bool earlier;  // the late answer was given before the stepped one
    Since since;
    bool replaced;
  };
  // replaced is true exactly when the late answer was given before the stepped one and nothing has
  // happened to the material since.
  const Case cases[] = {
      {"passed, a later failure", 5, 0, false, Since::Nothing, false},
      {"failed, a later success", 1, 5, false, Since::Nothing, false},
      {"passed, a later success", 5, 3, false, Since::Nothing, false},
      {"passed, an earlier failure", 5, 0, true, Since::Nothing, true},
      {"failed, an earlier success", 1, 5, true, Since::Nothing, true},
      {"passed, an earlier weaker success", 5, 3, true, Since::Nothing, true},
      {"failed, an earlier failure", 2, 0, true, Since::Nothing, true},
      {"reviewed again since", 5, 0, true, Since::ReviewedAgain, false},
      {"suspended since", 5, 0, true, Since::Suspended, false},
      {"a step from before the upgrade", 5, 0, true, Since::OldStep, false},
  };
  const auto reset = [&] {
    db->execute(
        "UPDATE exercise_progress SET easiness = 2.5, interval = 6, repetitions = 2, state = "
        "'learning', last_review = '2026-01-01T08:00:00.000Z', next_review = "
        "'2026-01-07T08:00:00.000Z' WHERE id = $1",
        {progressId});
  };
  // Steps run at different moments, so only the rounded easiness, interval, repetitions, state and
  // the day gap between review dates are compared, never absolute dates.
  const std::string shape =
      "SELECT json_array(round(easiness, 9), interval, repetitions, state, "
      "round(julianday(next_review) - julianday(last_review), 6)) FROM exercise_progress WHERE "
      "id = $1";
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // What a step with the late grade alone makes of the same schedule.
    reset();
    // A separate session with only the late grade, from the same reset schedule, gives the
    // expected schedule for the case where the late grade replaces the stepped one.
    const std::string alone = "alone-" + std::to_string(++n);
    event(alone, c.late, alone);
    step(alone);
    const std::string withLate = scalarText(*db, shape, {progressId});

    reset();
    const std::string session = "fold-" + std::to_string(n);
    // The stepped answer gets a fixed time. The late answer below comes one minute before or after
    // it, which decides whether it replaces that answer or is only marked.
    event(session + "-a", c.stepped, session, "2026-01-07T09:00:00.000Z");
    step(session);
    const std::string steppedAt = scalarText(
        *db, "SELECT reviewed_at FROM practice_progress_steps WHERE session_id = $1", {session});
    if (c.since == Since::ReviewedAgain) {
      event(session + "-next", 4, session + "-next", "2026-01-08T09:00:00.000Z");
      step(session + "-next");
    } else if (c.since == Since::Suspended) {
      db->execute("UPDATE exercise_progress SET state = 'suspended' WHERE id = $1", {progressId});
    } else if (c.since == Since::OldStep) {
      // Clearing before_easiness and schedule_after removes what the trigger needs to make the
      // step again.
      db->execute(
          "UPDATE practice_progress_steps SET before_easiness = NULL, schedule_after = NULL "
          "WHERE session_id = $1",
          {session});
    }
    const std::string afterStep = schedule();
    event(session + "-b", c.late, session,
          c.earlier ? "2026-01-07T08:59:00.000Z" : "2026-01-07T09:01:00.000Z");
    step(session);
    // Whether the step is replaced or not, the session keeps one step, and both of its events end
    // up linked to it.
    EXPECT_EQ(scalarInt(*db, "SELECT COUNT(*) FROM practice_progress_steps WHERE session_id = $1",
                        {session}),
              1);
    EXPECT_EQ(scalarInt(*db,
                        "SELECT COUNT(*) FROM practice_progress_events WHERE session_id = $1 AND "
                        "step_id = (SELECT id FROM practice_progress_steps WHERE session_id = $1)",
                        {session}),
              2);
    if (!c.replaced) {
      EXPECT_EQ(schedule(), afterStep);
      continue;
    }
    // The folded schedule must equal the lone-step schedule while keeping the step's own
    // reviewed_at as last_review. The step now records the late event and its grade.
    EXPECT_EQ(scalarText(*db, shape, {progressId}), withLate);
    EXPECT_EQ(
        scalarText(*db, "SELECT last_review FROM exercise_progress WHERE id = $1", {progressId}),
        steppedAt);
    EXPECT_EQ(scalarText(*db,
                         "SELECT event_id || ':' || grade FROM practice_progress_steps WHERE "
                         "session_id = $1",
                         {session}),
              session + "-b:" + std::to_string(c.late));
    EXPECT_EQ(
        scalarText(*db, "SELECT sync_status FROM exercise_progress WHERE id = $1", {progressId}),
        "pending");
  }
}

TEST_F(JournalFixture, EasinessNeverFallsBelowFloorAndSuspendedStaysSuspended) {
  // Grade 0 takes 0.8 from 1.4, giving 0.6, which the floor raises to 1.3. The lapse sets interval
  // 1, but the suspended state is kept.
  db->execute("UPDATE exercise_progress SET state = 'suspended', easiness = 1.4");
  db->execute(
      "INSERT INTO practice_progress_events (event_id, account_marker, progress_id, grade, "
      "session_id) VALUES ('e1', 'guest', $1, 0, 's')",
      {progressId});
  step();
  auto row = db->select("SELECT easiness, state, interval FROM exercise_progress");
  EXPECT_DOUBLE_EQ(row[0].real("easiness"), 1.3);
  EXPECT_EQ(row[0].text("state"), "suspended");
  EXPECT_EQ(row[0].integer("interval"), 1);
}

// Past about 2.9 million days strftime gives up and the date would be NULL.
TEST_F(JournalFixture, AHugeIntervalIsCappedAndAlwaysHasADate) {
  // Grade 5 on 3000000 days at easiness 2.5 would give about 7.5 million days. The step must cap
  // it at 36500 and still write a next_review.
  db->execute(
      "UPDATE exercise_progress SET easiness = 2.5, interval = 3000000, repetitions = 9, state = "
      "'mature', next_review = '2026-01-01T00:00:00.000Z' WHERE id = $1",
      {progressId});
  db->execute(
      "INSERT INTO practice_progress_events (event_id, account_marker, progress_id, grade, "
      "session_id) VALUES ('e1', 'guest', $1, 5, 's')",
      {progressId});
  step();
  auto row = db->select(
      "SELECT interval, state, next_review, julianday(next_review) - julianday(last_review) AS "
      "days FROM exercise_progress");
  EXPECT_EQ(row[0].integer("interval"), 36500);
  EXPECT_EQ(row[0].text("state"), "mature");
  ASSERT_FALSE(row[0].isNull("next_review"));
  EXPECT_NEAR(row[0].real("days"), 36500.0, 1e-3);
}

TEST_F(JournalFixture, TimestampTriggers) {
  // Setting only updated_at keeps the given value, while changing another column stamps a new one.
  // On insert, an explicit value is kept and a missing one is filled in.
  db->execute("UPDATE language_profiles SET updated_at = '2000-01-01 00:00:00'");
  EXPECT_EQ(scalarText(*db, "SELECT updated_at FROM language_profiles"), "2000-01-01 00:00:00");
  db->execute("UPDATE language_profiles SET level = 'C1'");
  EXPECT_NE(scalarText(*db, "SELECT updated_at FROM language_profiles"), "2000-01-01 00:00:00");
  db->execute(
      "INSERT INTO language_profiles (lang_code, level, updated_at) VALUES ('de', 'A1', "
      "'1999-01-01 00:00:00')");
  EXPECT_EQ(scalarText(*db, "SELECT updated_at FROM language_profiles WHERE lang_code = 'de'"),
            "1999-01-01 00:00:00");
  db->execute("INSERT INTO language_profiles (lang_code, level) VALUES ('fr', 'A1')");
  EXPECT_FALSE(
      scalarText(*db, "SELECT updated_at FROM language_profiles WHERE lang_code = 'fr'").empty());
}

class CorrectionIngestFixture : public JournalFixture {
 protected:
  // Every ingest uses the same sentence, confidence and single suggestion; only the event id,
  // owner marker and errors JSON vary. Failures come back as errorOf's text rather than as
  // exceptions.
  std::string ingest(const std::string& event, const std::string& marker,
                     const std::string& errors = "[]") {
    return errorOf(
        "INSERT INTO correction_ingest (profile_id, original, corrected, perceived, confidence, "
        "source_app, source_event_id, owner_marker, errors_json, suggestions_json) VALUES (1, "
        "'I goes', 'I go', '', 0.8, 'ask-check', $1, $2, $3, "
        "'[{\"text\":\"I am going\",\"remoteId\":\"s-1\"}]')",
        {event, marker, errors});
  }
};

TEST_F(CorrectionIngestFixture, StoresOnceAndRejectsForeignWriters) {
  const std::string errors =
      R"([{"original":"goes","fixed":"go","category":"grammar","explanation":"e","remoteId":"r-1","patternKey":"k1"},)"
      R"({"original":"I","fixed":"I,","category":"punctuation","explanation":"p","remoteId":"r-2","patternKey":"k2"}])";
  // Stored as guest before the test sets any write owner.
  EXPECT_EQ(ingest("ev-1", "guest", errors), "no error");
  setOwner("acct-1");
  // The same event again is a silent no-op, even for a writer that is no
  // longer admitted.
  EXPECT_EQ(ingest("ev-1", "guest", errors), "no error");
  EXPECT_EQ(scalarInt(*db, "SELECT COUNT(*) FROM corrections"), 1);
  // Each element of errors_json becomes one correction_errors row carrying its remoteId and
  // patternKey. The event id becomes the correction's remote_id, and the suggestion starts
  // unselected, hence the trailing 0.
  EXPECT_EQ(scalarText(*db,
                       "SELECT group_concat(remote_id || ':' || pattern_key) FROM "
                       "correction_errors"),
            "r-1:k1,r-2:k2");
  EXPECT_EQ(scalarText(*db, "SELECT remote_id FROM corrections"), "ev-1");
  EXPECT_EQ(scalarText(*db, "SELECT text || selected FROM correction_suggestions"), "I am going0");

  // A new event from guest is rejected while acct-1 owns writes, and again under blocked:guest.
  EXPECT_THAT(ingest("ev-2", "guest"),
              ::testing::HasSubstr("Correction write rejected by account boundary"));
  setOwner("blocked:guest");
  EXPECT_THAT(ingest("ev-2", "guest"),
              ::testing::HasSubstr("Correction write rejected by account boundary"));
  EXPECT_EQ(scalarInt(*db, "SELECT COUNT(*) FROM corrections"), 1);
}

TEST_F(CorrectionIngestFixture, OneBadErrorStoresNothing) {
  const std::string errors =
      R"([{"original":"a","fixed":"a,","category":"punctuation","explanation":"p","remoteId":"r-1","patternKey":"k"},)"
      R"({"original":"b","fixed":"c","category":"spelling","explanation":"x","remoteId":"r-2","patternKey":"k"}])";
  // One of the two error rows fails a CHECK constraint. The abort also undoes the correction and
  // the suggestion written by the same statement.
  EXPECT_THAT(ingest("ev-3", "guest", errors), ::testing::HasSubstr("CHECK"));
  EXPECT_EQ(scalarInt(*db, "SELECT COUNT(*) FROM corrections"), 0);
  EXPECT_EQ(scalarInt(*db, "SELECT COUNT(*) FROM correction_suggestions"), 0);
}

}  // namespace
}  // namespace quorvo::data
