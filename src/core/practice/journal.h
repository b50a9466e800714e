#pragma once

// The durable record of practice answers: every answer that needs the model's judgement or a
// learner's self-grade goes through these statements, from submission to the accepted grade to
// the spaced-repetition update, so that no crash, retry or second run applies a grade twice or
// to material that changed since it was shown.
//
// Guarded statements compare the caller's boundary token with the current one before and after,
// carry the owner condition for the token's owner marker inside the statement, and raise
// data::LocalWriteRejectedError for a refusal, a changed token or a repeat that does not match.
// A trigger refusal reaches the caller as data::SqlError with the trigger's message.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/data/boundary.h"
#include "core/data/sqlite_connection.h"
#include "core/practice/exercises.h"
#include "core/practice/mistakes.h"

namespace quorvo::practice {

inline constexpr const char* kCardRememberedAnswer = "__quorvo_card_remembered__";
inline constexpr const char* kCardForgottenAnswer = "__quorvo_card_forgotten__";
// A capture that saveCorrection will never store is closed with this failure code.
inline constexpr const char* kCaptureNotStorable = "capture_not_storable";

// {type, prompt, correctAnswer, then translation, example, exampleTranslation, promptLabel,
// answerLabel when present}: equal exercises give equal texts.
std::string exerciseSnapshotText(const Exercise& exercise);

// A material as the journal sees it, with its source's current snapshot (JSON text).
struct PracticeMaterial {
  std::string pattern;
  std::string sentences;
  std::string sourceType;
  std::int64_t sourceId = 0;
  std::string sourceSnapshot;
};
// Nothing when the material is not the profile's or its source is gone.
std::optional<PracticeMaterial> getPracticeMaterial(data::Connection& db, std::int64_t profileId,
                                                    std::int64_t materialId,
                                                    const data::BoundaryToken& token);

struct AttemptRecord {
  std::string attemptId;
  std::string sessionId;
  std::string exerciseKey;
  std::int64_t profileId = 0;
  std::int64_t materialId = 0;
  std::int64_t progressId = 0;
  std::string sourceType;
  std::int64_t sourceId = 0;
  Exercise exercise;
  std::string pattern;    // as getPracticeMaterial read it
  std::string sentences;  // as getPracticeMaterial read it
  std::string userAnswer;
  double responseTimeMs = 0;
  data::BoundaryToken token;
};
// Inserts the 'pending' attempt; a repeat succeeds only when it matches the stored row and the
// material is still exactly as it was.
void journalPracticeAttempt(data::Connection& db, const AttemptRecord& attempt);

struct CaptureColumns {
  std::string original;
  std::string resultJson;
};
void commitAttemptGrade(data::Connection& db, const std::string& attemptId, bool isCorrect,
                        int grade, const data::BoundaryToken& token,
                        const std::optional<CaptureColumns>& capture = std::nullopt);
// On the owner's pending attempt only; `nowIso` is the time with milliseconds.
void recordAttemptFailure(data::Connection& db, const std::string& attemptId,
                          const std::string& failureCode, const data::BoundaryToken& token,
                          const std::string& nowIso);
void settleAttempt(data::Connection& db, const std::string& attemptId,
                   const data::BoundaryToken& token);
// A grade's event waits in its session for the step that applies it to the schedule.
void recordProgressEvent(data::Connection& db, const std::string& eventId, std::int64_t progressId,
                         int grade, const std::string& sessionId, const data::BoundaryToken& token);
void acknowledgeCapture(data::Connection& db, const std::string& attemptId,
                        std::int64_t correctionId, const data::BoundaryToken& token);

struct PendingAttempt {
  std::string attemptId;
  std::int64_t profileId = 0;
  std::string sessionId;
  std::string exerciseKey;
  std::int64_t materialId = 0;
  std::int64_t progressId = 0;
  std::string exerciseType;
  std::string sourceType;
  std::int64_t sourceId = 0;
  std::string sourceSnapshot;
  std::string exerciseSnapshot;
  std::string materialPattern;
  std::string materialSentences;
  std::string userAnswer;
  std::int64_t responseTimeMs = 0;
  std::optional<std::string> failureCode;
  std::int64_t retryCount = 0;
  std::string createdAt;
  // The material as it is now; nothing when it is gone.
  std::optional<std::string> currentPattern;
  std::optional<std::string> currentSentences;
  std::optional<std::string> currentSourceSnapshot;
  std::optional<std::int64_t> currentProgressId;
};
// Whether the attempt's material is still exactly as it was shown (pattern, sentences, source
// snapshot, progress row): only then may the attempt be continued.
bool materialAsShown(const PendingAttempt& attempt);
// The exercise of the attempt's snapshot with its material, progress row, pattern and source;
// nothing when the snapshot does not read as an exercise.
std::optional<Exercise> exerciseOfAttempt(const PendingAttempt& attempt);

std::vector<PendingAttempt> listPendingAttempts(data::Connection& db, std::int64_t profileId,
                                                const data::BoundaryToken& token);

// A grade waiting to reach its progress row: a graded attempt, or a local grade kept since its
// review row was written.
struct WaitingGrade {
  enum class Kind { Journal, Local };
  Kind kind = Kind::Journal;
  std::string id;  // attempt id or event id
  std::int64_t progressId = 0;
  int grade = 0;
  std::string createdAt;
  // The progress row still belongs to the grade's material and profile.
  bool progressValid = true;
  std::string sessionId;
};
std::vector<WaitingGrade> listGradedAttempts(data::Connection& db, std::int64_t profileId,
                                             const data::BoundaryToken& token);
std::vector<WaitingGrade> listPendingLocalGrades(data::Connection& db, std::int64_t profileId,
                                                 const data::BoundaryToken& token);
// Both, oldest first.
std::vector<WaitingGrade> listWaitingGrades(data::Connection& db, std::int64_t profileId,
                                            const data::BoundaryToken& token);

std::vector<StoredCapture> listPendingCaptures(data::Connection& db, std::int64_t profileId,
                                               const data::BoundaryToken& token);
// Takes a capture out of listPendingCaptures for good.
void closeCapture(data::Connection& db, const std::string& attemptId,
                  const data::BoundaryToken& token);
// A graded attempt whose progress row no longer belongs to its material: never settled.
bool abandonAttempt(data::Connection& db, const std::string& attemptId,
                    const data::BoundaryToken& token);

// A pending attempt that can never be graded (the model answered without a verdict, or its
// material changed since it was shown) is closed with that failure code, keeping its snapshot;
// false when it was not pending.
bool closePendingAttempt(data::Connection& db, const std::string& attemptId,
                         const std::string& failureCode, const data::BoundaryToken& token);

struct LocalReview {
  std::string eventId;  // the attempt id the session gave the answer
  std::int64_t materialId = 0;
  std::int64_t profileId = 0;
  std::int64_t progressId = 0;
  std::string exerciseType;
  std::string prompt;
  std::string answer;
  std::string correctAnswer;
  bool isCorrect = false;
  int grade = 0;
  double responseTimeMs = 0;
  std::string sessionId;
};
// The review row and its waiting grade in one statement, only for the owner's material of the
// profile; answers the review id. A repeated event id writes nothing and answers the stored one.
std::int64_t insertLocalReview(data::Connection& db, const LocalReview& review,
                               const data::BoundaryToken& token);
// The owner's progress row of the profile leaves every later queue; its waiting local grades go.
void suspendProgress(data::Connection& db, std::int64_t progressId, std::int64_t profileId,
                     const data::BoundaryToken& token);
void dropPendingLocalGrade(data::Connection& db, const std::string& eventId,
                           const data::BoundaryToken& token);
// The session that the grades of a practice start belong to, with the end of its first day in
// local time (practiceDayEnd): material whose next review falls before it is due for the whole
// session. A repeat keeps the first record.
void recordPracticeSession(data::Connection& db, const std::string& sessionId,
                           std::int64_t profileId, const data::BoundaryToken& token);
// Sessions older than a month that hold nothing waiting go.
void pruneOldPracticeSessions(data::Connection& db, std::int64_t profileId,
                              const data::BoundaryToken& token);

// One schedule step per material per session: the grade events of the owner that no step took
// yet, for the profile (and that session, when given), each (session, material) applied once
// with the grade of its first answer in the session, at `now`: the next review is the start of
// the local date the interval's days after it (practiceDayStart). A material that was not due
// when its session started keeps its schedule unless that grade is below 3. Events of a
// (session, material) that was stepped already fold into that step: the first of them, when
// it was answered before the answer the step used, takes that answer's place and the step is
// made again from the schedule before it, at the step's own time; otherwise they are only
// marked as taken. Sessions step a material in the order of their answers: when other sessions
// stepped it already for answers given later (a verdict that came back a session late), and the
// material still has the schedule they left, their steps are taken back and made again, at their
// own times, after this session's. A step made late (before steps it takes back, or on a later
// local date than its first answer) counts from that answer instead of `now`, as the session's end
// would have, unless the material was reviewed after that answer. Answers the number of steps
// applied; a step that another writer applied first is skipped.
std::size_t stepWaitingSchedules(
    data::Connection& db, std::int64_t profileId, const data::BoundaryToken& token,
    const std::optional<std::string>& sessionId = std::nullopt,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The sessions of the profile whose grade events of the owner wait for their step.
std::vector<std::string> listSessionsWaitingForSteps(data::Connection& db, std::int64_t profileId,
                                                     const data::BoundaryToken& token);

// Whether the progress row exists for that profile (and material, when given).
bool progressRowBelongs(data::Connection& db, std::int64_t progressId, std::int64_t profileId,
                        std::optional<std::int64_t> materialId = std::nullopt);

}  // namespace quorvo::practice
