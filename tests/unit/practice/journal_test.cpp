#include "core/practice/journal.h"

#include "core/practice/queue.h"
#include "practice/session_fixture.h"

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
