/*
 * Keeps the local practice journal in SQL. It covers attempts, their grade commits, settlement
 * into progress, progress events, captures, local reviews and sessions, and turns waiting progress
 * events into schedule steps. Every statement goes through guardedSelect or guardedExecute, which
 * check the boundary token before and after. Every write carries the account marker and
 * writeOwnerGuard. Writes can be repeated: an insert or update that touches no row is followed by
 * a read-back that accepts only an identical stored result and otherwise throws
 * LocalWriteRejectedError. stepWaitingSchedules applies answers in the order they were given,
 * taking back and remaking other sessions' later steps when an earlier answer arrives late.
 */
#include "core/practice/journal.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "core/llm/diag/js_json.h"
#include "core/practice/due.h"

namespace quorvo::practice {

using data::BoundaryToken;
using data::Connection;
using data::LocalWriteRejectedError;
using data::requireCurrentBoundaryToken;
using data::Row;
using data::SqlValue;
using data::writeOwnerGuard;

namespace {

// The source snapshot of the material aliased `m`, within the material's profile; NULL when the
// source is gone (or `m` is).
const std::string kSourceSnapshot =
    "(CASE m.source_type "
    "WHEN 'correction_error' THEN (SELECT json_object('original', c.original, 'corrected', "
    "c.corrected, 'errorOriginal', e.original_fragment, 'errorFixed', e.fixed_fragment, "
    "'category', e.category, 'explanation', e.explanation) FROM correction_errors AS e JOIN "
    "corrections AS c ON c.id = e.correction_id WHERE e.id = m.source_id AND c.profile_id = "
    "m.profile_id) "
    "WHEN 'vocabulary_gap' THEN (SELECT json_object('query', g.query_text, 'translation', "
    "g.translation, 'context', g.context, 'targetLang', g.target_lang) FROM vocabulary_gaps AS g "
    "WHERE g.id = m.source_id AND g.profile_id = m.profile_id) "
    "END)";

std::int64_t storedResponseTime(double ms) {
  if (!std::isfinite(ms) || ms <= 0) return 0;
  return static_cast<std::int64_t>(std::floor(ms));
}

std::string marker(const BoundaryToken& token) {
  return data::ownerMarker(token);
}

// The token is compared before and after each statement: an account change while it
// ran makes the caller stop instead of acting on rows of the account that is gone.
std::vector<Row> guardedSelect(Connection& db, const BoundaryToken& token, std::string_view sql,
                               const data::SqlValues& values = {}) {
  requireCurrentBoundaryToken(token);
  auto rows = db.select(sql, values);
  requireCurrentBoundaryToken(token);
  return rows;
}

data::ExecuteResult guardedExecute(Connection& db, const BoundaryToken& token, std::string_view sql,
                                   const data::SqlValues& values = {}) {
  requireCurrentBoundaryToken(token);
  auto result = db.execute(sql, values);
  requireCurrentBoundaryToken(token);
  return result;
}

}  // namespace

// ordered_json keeps insertion order, so the same exercise always yields the same text;
// journalPracticeAttempt compares that text byte for byte on a repeat. Ids and schedule are left
// out, and exerciseOfAttempt takes them from the attempt row.
std::string exerciseSnapshotText(const Exercise& exercise) {
  nlohmann::ordered_json snapshot;
  snapshot["type"] = std::string(exerciseTypeName(exercise.type));
  snapshot["prompt"] = exercise.prompt;
  snapshot["correctAnswer"] = exercise.correctAnswer;
  if (exercise.translation) snapshot["translation"] = *exercise.translation;
  if (exercise.example) snapshot["example"] = *exercise.example;
  if (exercise.exampleTranslation) snapshot["exampleTranslation"] = *exercise.exampleTranslation;
  if (exercise.promptLabel)
    snapshot["promptLabel"] = std::string(cardFaceName(*exercise.promptLabel));
  if (exercise.answerLabel)
    snapshot["answerLabel"] = std::string(cardFaceName(*exercise.answerLabel));
  return llm::jsJsonText(snapshot);
}

std::optional<PracticeMaterial> getPracticeMaterial(Connection& db, std::int64_t profileId,
                                                    std::int64_t materialId,
                                                    const BoundaryToken& token) {
  const auto rows = guardedSelect(
      db, token,
      "SELECT m.pattern, m.sentences, m.source_type, m.source_id, " + kSourceSnapshot +
          " AS snapshot FROM exercise_materials AS m WHERE m.id = $1 AND m.profile_id = $2",
      {materialId, profileId});
  // A material whose source is gone reads as absent, even though its own row still exists.
  if (rows.empty() || rows.front().isNull("snapshot")) return std::nullopt;
  const auto& r = rows.front();
  return PracticeMaterial{r.text("pattern"), r.text("sentences"), r.text("source_type"),
                          r.integer("source_id"), r.text("snapshot")};
}

// The insert happens only when all of these hold: the material still has the given source (a
// non-null snapshot), the profile exists, and the progress row belongs to both the profile and the
// material. ON CONFLICT turns a repeated attempt id into a no-op.
void journalPracticeAttempt(Connection& db, const AttemptRecord& a) {
  const std::string snapshot = exerciseSnapshotText(a.exercise);
  const std::string type(exerciseTypeName(a.exercise.type));
  const std::int64_t responseTime = storedResponseTime(a.responseTimeMs);
  const std::string owner = marker(a.token);

  const auto inserted = guardedExecute(
      db, a.token,
      "INSERT INTO practice_attempts (attempt_id, account_marker, profile_id, session_id, "
      "exercise_key, material_id, progress_id, exercise_type, source_type, source_id, "
      "source_snapshot, exercise_snapshot, material_pattern, material_sentences, user_answer, "
      "response_time_ms) "
      "SELECT $1, $2, $3, $4, $5, $6, $7, $8, $9, $10, s.snap, $11, $12, $13, $14, $15 FROM "
      "(SELECT " +
          kSourceSnapshot +
          " AS snap FROM exercise_materials AS m WHERE m.id = $6 AND m.profile_id = $3 AND "
          "m.source_type = $9 AND m.source_id = $10) AS s "
          "WHERE s.snap IS NOT NULL "
          "AND EXISTS (SELECT 1 FROM language_profiles WHERE id = $3) "
          "AND EXISTS (SELECT 1 FROM exercise_progress AS p WHERE p.id = $7 AND p.profile_id = "
          "$3 AND p.material_id = $6) AND " +
          writeOwnerGuard("$2") + " ON CONFLICT(attempt_id) DO NOTHING",
      {a.attemptId, owner, a.profileId, a.sessionId, a.exerciseKey, a.materialId, a.progressId,
       type, a.sourceType, a.sourceId, snapshot, a.pattern, a.sentences, a.userAnswer,
       responseTime});
  // A new attempt was written; anything else is a repeat or a refusal.
  if (inserted.rowsAffected == 1) return;

  // A repeat: only the same answer to the same, unchanged material continues.
  const auto rows = guardedSelect(
      db, a.token,
      "SELECT a.*, m.pattern AS current_pattern, m.sentences AS current_sentences, " +
          kSourceSnapshot +
          " AS current_snapshot, p.id AS current_progress_id FROM practice_attempts AS a "
          "LEFT JOIN exercise_materials AS m ON m.id = a.material_id AND m.profile_id = "
          "a.profile_id LEFT JOIN exercise_progress AS p ON p.material_id = m.id "
          "WHERE a.attempt_id = $1 AND a.account_marker = $2 AND a.status = 'pending'",
      {a.attemptId, owner});
  // No pending attempt with this id under this account: the insert was refused, or the attempt
  // already moved past pending.
  if (rows.empty()) throw LocalWriteRejectedError();
  const Row& r = rows.front();
  // Every stored field must match the call. The material, source and progress as they are now must
  // also equal what was stored, so an edit since the first write is refused. The current values
  // come from LEFT JOINs and are null when their row is gone, hence the optional comparisons.
  const bool same =
      r.integer("profile_id") == a.profileId && r.text("session_id") == a.sessionId &&
      r.text("exercise_key") == a.exerciseKey && r.integer("material_id") == a.materialId &&
      r.integer("progress_id") == a.progressId && r.text("exercise_type") == type &&
      r.text("source_type") == a.sourceType && r.integer("source_id") == a.sourceId &&
      r.text("exercise_snapshot") == snapshot && r.text("material_pattern") == a.pattern &&
      r.text("material_sentences") == a.sentences && r.text("user_answer") == a.userAnswer &&
      r.integer("response_time_ms") == responseTime &&
      r.optionalText("current_snapshot") == r.optionalText("source_snapshot") &&
      r.optionalText("current_pattern") == r.optionalText("material_pattern") &&
      r.optionalText("current_sentences") == r.optionalText("material_sentences") &&
      r.optionalInteger("current_progress_id") == r.optionalInteger("progress_id");
  if (!same) throw LocalWriteRejectedError();
}

// The commit is inserted only while the attempt is still pending under this account and the owner
// guard passes.
void commitAttemptGrade(Connection& db, const std::string& attemptId, bool isCorrect, int grade,
                        const BoundaryToken& token, const std::optional<CaptureColumns>& capture) {
  const std::string owner = marker(token);
  const auto inserted = guardedExecute(
      db, token,
      "INSERT INTO practice_attempt_commits (attempt_id, is_correct, grade, capture_original, "
      "capture_result_json) SELECT $1, $2, $3, $4, $5 WHERE EXISTS (SELECT 1 FROM "
      "practice_attempts WHERE attempt_id = $1 AND account_marker = $6 AND status = 'pending') "
      "AND " +
          writeOwnerGuard("$6"),
      {attemptId, std::int64_t(isCorrect ? 1 : 0), std::int64_t(grade),
       capture ? SqlValue(capture->original) : data::sqlNull(),
       capture ? SqlValue(capture->resultJson) : data::sqlNull(), owner});
  // A repeat is accepted once the attempt is graded or settled, and, when a capture is given, only
  // if the stored capture is the same. A call without a capture does not compare capture columns.
  if (inserted.rowsAffected == 1) return;

  const auto rows = guardedSelect(
      db, token,
      "SELECT a.status, c.capture_original, c.capture_result_json FROM practice_attempts AS a "
      "LEFT JOIN practice_attempt_commits AS c ON c.attempt_id = a.attempt_id "
      "WHERE a.attempt_id = $1 AND a.account_marker = $2",
      {attemptId, owner});
  if (rows.empty()) throw LocalWriteRejectedError();
  const auto status = rows.front().text("status");
  if (status != "graded" && status != "settled") throw LocalWriteRejectedError();
  if (capture && (rows.front().optionalText("capture_original") != capture->original ||
                  rows.front().optionalText("capture_result_json") != capture->resultJson)) {
    throw LocalWriteRejectedError();
  }
}

// Counts one more retry and records the code, only while the attempt is pending. The result is not
// checked, so on any other status nothing changes and nothing is thrown.
void recordAttemptFailure(Connection& db, const std::string& attemptId,
                          const std::string& failureCode, const BoundaryToken& token,
                          const std::string& nowIso) {
  const std::string owner = marker(token);
  guardedExecute(
      db, token,
      "UPDATE practice_attempts SET failure_code = $2, retry_count = retry_count + 1, "
      "updated_at = $4 WHERE attempt_id = $1 AND account_marker = $3 AND status = 'pending' "
      "AND " +
          writeOwnerGuard("$3"),
      {attemptId, failureCode, owner, nowIso});
}

// Writes the grade to progress only for a graded attempt whose progress row still matches its
// material and profile. Otherwise the call succeeds only when the attempt is already settled.
void settleAttempt(Connection& db, const std::string& attemptId, const BoundaryToken& token) {
  const std::string owner = marker(token);
  const auto inserted = guardedExecute(
      db, token,
      "INSERT INTO practice_attempt_progress (attempt_id, grade) "
      "SELECT a.attempt_id, c.grade FROM practice_attempts AS a "
      "JOIN practice_attempt_commits AS c ON c.attempt_id = a.attempt_id "
      "JOIN exercise_progress AS p ON p.id = a.progress_id AND p.material_id = a.material_id "
      "AND p.profile_id = a.profile_id "
      "WHERE a.attempt_id = $1 AND a.account_marker = $2 AND a.status = 'graded' AND " +
          writeOwnerGuard("$2"),
      {attemptId, owner});
  if (inserted.rowsAffected == 1) return;
  const auto rows = guardedSelect(
      db, token,
      "SELECT status FROM practice_attempts WHERE attempt_id = $1 AND account_marker = $2",
      {attemptId, owner});
  if (rows.empty() || rows.front().text("status") != "settled") throw LocalWriteRejectedError();
}

// Repeats of an event id are accepted only when the stored event has the same progress row and
// grade.
void recordProgressEvent(Connection& db, const std::string& eventId, std::int64_t progressId,
                         int grade, const std::string& sessionId, const BoundaryToken& token) {
  const std::string owner = marker(token);
  const auto inserted = guardedExecute(
      db, token,
      "INSERT INTO practice_progress_events (event_id, account_marker, progress_id, grade, "
      "session_id) SELECT $1, $2, $3, $4, $5 WHERE EXISTS (SELECT 1 FROM exercise_progress WHERE "
      "id = $3) AND " +
          writeOwnerGuard("$2") + " ON CONFLICT(event_id) DO NOTHING",
      {eventId, owner, progressId, std::int64_t(grade), sessionId});
  if (inserted.rowsAffected == 1) return;
  const auto rows = guardedSelect(
      db, token,
      "SELECT progress_id, grade FROM practice_progress_events WHERE event_id = $1 AND "
      "account_marker = $2",
      {eventId, owner});
  if (rows.empty() || rows.front().integer("progress_id") != progressId ||
      rows.front().integer("grade") != grade) {
    throw LocalWriteRejectedError();
  }
}

// The correction id is written once, while it is still null. A repeat passes only with the same
// id, and a different id is refused.
void acknowledgeCapture(Connection& db, const std::string& attemptId, std::int64_t correctionId,
                        const BoundaryToken& token) {
  const std::string owner = marker(token);
  const auto updated = guardedExecute(
      db, token,
      "UPDATE practice_attempt_commits SET capture_correction_id = $2 WHERE attempt_id = $1 AND "
      "capture_correction_id IS NULL AND EXISTS (SELECT 1 FROM practice_attempts WHERE "
      "attempt_id = $1 AND account_marker = $3) AND " +
          writeOwnerGuard("$3"),
      {attemptId, correctionId, owner});
  if (updated.rowsAffected == 1) return;
  const auto rows = guardedSelect(
      db, token,
      "SELECT c.capture_correction_id FROM practice_attempt_commits AS c JOIN practice_attempts "
      "AS a ON a.attempt_id = c.attempt_id WHERE c.attempt_id = $1 AND a.account_marker = $2",
      {attemptId, owner});
  if (rows.empty() || rows.front().optionalInteger("capture_correction_id") != correctionId) {
    throw LocalWriteRejectedError();
  }
}

// A material or progress row that is gone gives nullopt current values, which never equal the
// stored ones, so the result is false.
bool materialAsShown(const PendingAttempt& p) {
  return p.currentPattern == p.materialPattern && p.currentSentences == p.materialSentences &&
         p.currentSourceSnapshot == p.sourceSnapshot && p.currentProgressId == p.progressId;
}

// Rebuilds the shown exercise from its snapshot. Missing or non-string required fields, a type
// that does not parse or does not match the attempt's type column, and any JSON error all give
// nullopt. A label other than "word" reads as the translation face, and the schedule fields keep
// their defaults.
std::optional<Exercise> exerciseOfAttempt(const PendingAttempt& p) {
  Exercise ex;
  try {
    const auto snap = nlohmann::json::parse(p.exerciseSnapshot);
    if (!snap.is_object() || !snap.contains("type") || !snap["type"].is_string() ||
        !snap.contains("prompt") || !snap["prompt"].is_string() ||
        !snap.contains("correctAnswer") || !snap["correctAnswer"].is_string()) {
      return std::nullopt;
    }
    const auto type = parseExerciseType(snap["type"].get<std::string>());
    if (!type || exerciseTypeName(*type) != p.exerciseType) return std::nullopt;
    ex.type = *type;
    ex.prompt = snap["prompt"];
    ex.correctAnswer = snap["correctAnswer"];
    auto text = [&](const char* name) -> std::optional<std::string> {
      if (snap.contains(name) && snap[name].is_string()) return snap[name].get<std::string>();
      return std::nullopt;
    };
    ex.translation = text("translation");
    ex.example = text("example");
    ex.exampleTranslation = text("exampleTranslation");
    if (auto label = text("promptLabel")) {
      ex.promptLabel = *label == "word" ? CardFace::Word : CardFace::Translation;
    }
    if (auto label = text("answerLabel")) {
      ex.answerLabel = *label == "word" ? CardFace::Word : CardFace::Translation;
    }
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  ex.materialId = p.materialId;
  ex.progressId = p.progressId;
  ex.pattern = p.materialPattern;
  ex.sourceType = p.sourceType;
  ex.sourceId = p.sourceId;
  return ex;
}

// Ordered by creation and then id, so attempts created in the same millisecond still come out in a
// fixed order.
std::vector<PendingAttempt> listPendingAttempts(Connection& db, std::int64_t profileId,
                                                const BoundaryToken& token) {
  const auto rows = guardedSelect(
      db, token,
      "SELECT a.*, m.pattern AS current_pattern, m.sentences AS current_sentences, " +
          kSourceSnapshot +
          " AS current_snapshot, p.id AS current_progress_id FROM practice_attempts AS a "
          "LEFT JOIN exercise_materials AS m ON m.id = a.material_id AND m.profile_id = "
          "a.profile_id LEFT JOIN exercise_progress AS p ON p.material_id = m.id "
          "WHERE a.profile_id = $1 AND a.account_marker = $2 AND a.status = 'pending' "
          "ORDER BY a.created_at, a.attempt_id",
      {profileId, marker(token)});
  std::vector<PendingAttempt> out;
  out.reserve(rows.size());
  for (const auto& r : rows) {
    PendingAttempt p;
    p.attemptId = r.text("attempt_id");
    p.profileId = r.integer("profile_id");
    p.sessionId = r.text("session_id");
    p.exerciseKey = r.text("exercise_key");
    p.materialId = r.integer("material_id");
    p.progressId = r.integer("progress_id");
    p.exerciseType = r.text("exercise_type");
    p.sourceType = r.text("source_type");
    p.sourceId = r.integer("source_id");
    p.sourceSnapshot = r.text("source_snapshot");
    p.exerciseSnapshot = r.text("exercise_snapshot");
    p.materialPattern = r.text("material_pattern");
    p.materialSentences = r.text("material_sentences");
    p.userAnswer = r.text("user_answer");
    p.responseTimeMs = r.integer("response_time_ms");
    p.failureCode = r.optionalText("failure_code");
    p.retryCount = r.integer("retry_count");
    p.createdAt = r.text("created_at");
    p.currentPattern = r.optionalText("current_pattern");
    p.currentSentences = r.optionalText("current_sentences");
    p.currentSourceSnapshot = r.optionalText("current_snapshot");
    p.currentProgressId = r.optionalInteger("current_progress_id");
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<WaitingGrade> listGradedAttempts(Connection& db, std::int64_t profileId,
                                             const BoundaryToken& token) {
  // progress_valid tells the caller whether the progress row still matches the attempt's material
  // and profile.
  const auto rows = guardedSelect(
      db, token,
      "SELECT a.attempt_id, a.progress_id, c.grade, c.created_at, a.session_id, EXISTS (SELECT 1 "
      "FROM exercise_progress AS p WHERE p.id = a.progress_id AND p.material_id = a.material_id "
      "AND p.profile_id = a.profile_id) AS progress_valid FROM practice_attempts AS a JOIN "
      "practice_attempt_commits AS c ON c.attempt_id = a.attempt_id WHERE a.profile_id = $1 AND "
      "a.account_marker = $2 AND a.status = 'graded' ORDER BY a.created_at, a.attempt_id",
      {profileId, marker(token)});
  std::vector<WaitingGrade> out;
  for (const auto& r : rows) {
    out.push_back({WaitingGrade::Kind::Journal, r.text("attempt_id"), r.integer("progress_id"),
                   static_cast<int>(r.integer("grade")), r.text("created_at"),
                   r.integer("progress_valid") != 0, r.text("session_id")});
  }
  return out;
}

std::vector<WaitingGrade> listPendingLocalGrades(Connection& db, std::int64_t profileId,
                                                 const BoundaryToken& token) {
  const auto rows = guardedSelect(
      db, token,
      "SELECT g.event_id, g.progress_id, g.grade, g.created_at, g.session_id, EXISTS (SELECT 1 "
      "FROM exercise_progress AS p WHERE p.id = g.progress_id AND p.profile_id = g.profile_id) AS "
      "progress_valid FROM practice_pending_local_grades AS g WHERE g.profile_id = $1 AND "
      "g.account_marker = $2 ORDER BY g.created_at, g.rowid",
      {profileId, marker(token)});
  std::vector<WaitingGrade> out;
  for (const auto& r : rows) {
    out.push_back({WaitingGrade::Kind::Local, r.text("event_id"), r.integer("progress_id"),
                   static_cast<int>(r.integer("grade")), r.text("created_at"),
                   r.integer("progress_valid") != 0,
                   r.optionalText("session_id").value_or(std::string())});
  }
  return out;
}

std::vector<WaitingGrade> listWaitingGrades(Connection& db, std::int64_t profileId,
                                            const BoundaryToken& token) {
  auto out = listGradedAttempts(db, profileId, token);
  auto local = listPendingLocalGrades(db, profileId, token);
  out.insert(out.end(), local.begin(), local.end());
  // The text comparison orders the stored UTC times chronologically. The stable sort keeps each
  // list's own order for equal times, with journal grades before local ones.
  std::stable_sort(out.begin(), out.end(), [](const WaitingGrade& a, const WaitingGrade& b) {
    return a.createdAt < b.createdAt;
  });
  return out;
}

std::vector<StoredCapture> listPendingCaptures(Connection& db, std::int64_t profileId,
                                               const BoundaryToken& token) {
  // IS NOT lets a null failure code through but excludes attempts that closeCapture marked as not
  // storable.
  const auto rows = guardedSelect(
      db, token,
      "SELECT a.attempt_id, a.profile_id, c.capture_original, c.capture_result_json FROM "
      "practice_attempts AS a JOIN practice_attempt_commits AS c ON c.attempt_id = a.attempt_id "
      "WHERE a.profile_id = $1 AND a.account_marker = $2 AND c.capture_original IS NOT NULL AND "
      "c.capture_correction_id IS NULL AND a.failure_code IS NOT $3 "
      "ORDER BY a.created_at, a.attempt_id",
      {profileId, marker(token), std::string(kCaptureNotStorable)});
  std::vector<StoredCapture> out;
  for (const auto& r : rows) {
    out.push_back({r.text("attempt_id"), r.integer("profile_id"), r.text("capture_original"),
                   r.text("capture_result_json")});
  }
  return out;
}

void closeCapture(Connection& db, const std::string& attemptId, const BoundaryToken& token) {
  const std::string owner = marker(token);
  const auto updated = guardedExecute(
      db, token,
      "UPDATE practice_attempts SET failure_code = $3, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', "
      "'now') WHERE attempt_id = $1 AND account_marker = $2 AND status IN ('graded', 'settled') "
      "AND " +
          writeOwnerGuard("$2"),
      {attemptId, owner, std::string(kCaptureNotStorable)});
  // Exactly one graded or settled attempt must be marked; anything else throws, including a repeat
  // on an attempt that is no longer graded or settled.
  if (updated.rowsAffected != 1) throw LocalWriteRejectedError();
}

// Abandons a pending or graded attempt only when its progress row no longer matches its material
// and profile. The result tells whether it did.
bool abandonAttempt(Connection& db, const std::string& attemptId, const BoundaryToken& token) {
  const std::string owner = marker(token);
  const auto updated = guardedExecute(
      db, token,
      "UPDATE practice_attempts SET status = 'abandoned', updated_at = "
      "strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE attempt_id = $1 AND account_marker = $2 AND "
      "status IN ('pending', 'graded') AND NOT EXISTS (SELECT 1 FROM exercise_progress AS p WHERE "
      "p.id = practice_attempts.progress_id AND p.material_id = practice_attempts.material_id "
      "AND p.profile_id = practice_attempts.profile_id) AND " +
          writeOwnerGuard("$2"),
      {attemptId, owner});
  return updated.rowsAffected == 1;
}

// Closes only a pending attempt, recording why; false when it was not pending, not this account's,
// or refused by the guard.
bool closePendingAttempt(Connection& db, const std::string& attemptId,
                         const std::string& failureCode, const BoundaryToken& token) {
  const std::string owner = marker(token);
  const auto updated = guardedExecute(
      db, token,
      "UPDATE practice_attempts SET status = 'abandoned', failure_code = $3, updated_at = "
      "strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE attempt_id = $1 AND account_marker = $2 AND "
      "status = 'pending' AND " +
          writeOwnerGuard("$2"),
      {attemptId, owner, failureCode});
  return updated.rowsAffected == 1;
}

// Inserts only when the material and progress row belong to the profile and the event id is in
// neither the pending local grades nor the progress events.
std::int64_t insertLocalReview(Connection& db, const LocalReview& r, const BoundaryToken& token) {
  const std::string owner = marker(token);
  // Changes made through the view's trigger are not counted, so the write is read back.
  guardedExecute(
      db, token,
      "INSERT INTO practice_local_grade_ingest (material_id, profile_id, exercise_type, prompt, "
      "user_answer, correct_answer, is_correct, response_time_ms, event_id, account_marker, "
      "progress_id, grade, session_id) SELECT $1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, "
      "$13 "
      "WHERE EXISTS (SELECT 1 FROM exercise_materials AS m JOIN exercise_progress AS p ON "
      "p.material_id = m.id AND p.profile_id = m.profile_id WHERE m.id = $1 AND m.profile_id = "
      "$2 AND p.id = $11) "
      "AND NOT EXISTS (SELECT 1 FROM practice_pending_local_grades WHERE event_id = $9) "
      "AND NOT EXISTS (SELECT 1 FROM practice_progress_events WHERE event_id = $9) AND " +
          writeOwnerGuard("$10"),
      {r.materialId, r.profileId, r.exerciseType, r.prompt, r.answer, r.correctAnswer,
       std::int64_t(r.isCorrect ? 1 : 0), storedResponseTime(r.responseTimeMs), r.eventId, owner,
       r.progressId, std::int64_t(r.grade), r.sessionId});
  // Counts a matching row in either table: a repeat whose event has already moved on to progress
  // events still passes, while a refused write with no stored match throws.
  const auto rows = guardedSelect(
      db, token,
      "SELECT (SELECT COUNT(*) FROM practice_pending_local_grades WHERE event_id = $1 AND "
      "account_marker = $2 AND progress_id = $3 AND grade = $4) + (SELECT COUNT(*) FROM "
      "practice_progress_events WHERE event_id = $1 AND account_marker = $2 AND progress_id = $3 "
      "AND grade = $4) AS stored",
      {r.eventId, owner, r.progressId, std::int64_t(r.grade)});
  if (rows.front().integer("stored") == 0) throw LocalWriteRejectedError();
  return 1;
}

void suspendProgress(Connection& db, std::int64_t progressId, std::int64_t profileId,
                     const BoundaryToken& token) {
  const std::string owner = marker(token);
  // The token is checked around the whole transaction rather than each statement.
  requireCurrentBoundaryToken(token);
  db.transaction([&] {
    const auto updated = db.execute(
        "UPDATE exercise_progress SET state = 'suspended', sync_status = 'pending' WHERE id = $1 "
        "AND profile_id = $2 AND " +
            writeOwnerGuard("$3"),
        {progressId, profileId, owner});
    // A progress row of another profile or account throws here, before the delete runs.
    if (updated.rowsAffected != 1) throw LocalWriteRejectedError();
    // Suspended material drops the local grades still waiting for it.
    db.execute(
        "DELETE FROM practice_pending_local_grades WHERE progress_id = $1 AND profile_id = $2 AND "
        "account_marker = $3",
        {progressId, profileId, owner});
  });
  requireCurrentBoundaryToken(token);
}

void dropPendingLocalGrade(Connection& db, const std::string& eventId, const BoundaryToken& token) {
  const std::string owner = marker(token);
  guardedExecute(
      db, token,
      "DELETE FROM practice_pending_local_grades WHERE event_id = $1 AND account_marker = $2 AND " +
          writeOwnerGuard("$2"),
      {eventId, owner});
}

void recordPracticeSession(Connection& db, const std::string& sessionId, std::int64_t profileId,
                           const BoundaryToken& token) {
  const std::string owner = marker(token);
  const auto inserted = guardedExecute(
      db, token,
      "INSERT INTO practice_sessions (session_id, account_marker, profile_id, due_before) "
      "SELECT $1, $2, $3, $4 WHERE EXISTS (SELECT 1 FROM language_profiles WHERE id = $3) AND " +
          writeOwnerGuard("$2") + " ON CONFLICT(session_id) DO NOTHING",
      {sessionId, owner, profileId, practiceDayEnd()});
  if (inserted.rowsAffected == 1) return;
  const auto rows = guardedSelect(
      db, token,
      "SELECT 1 FROM practice_sessions WHERE session_id = $1 AND account_marker = $2 AND "
      "profile_id = $3",
      {sessionId, owner, profileId});
  // A repeat passes only when the existing session has the same account and profile.
  if (rows.empty()) throw LocalWriteRejectedError();
}

void pruneOldPracticeSessions(Connection& db, std::int64_t profileId, const BoundaryToken& token) {
  const std::string owner = marker(token);
  // Only sessions older than 30 days with nothing left to step or grade are removed: no unstepped
  // events, no pending local grades, and no pending or graded attempts.
  guardedExecute(
      db, token,
      "DELETE FROM practice_sessions WHERE profile_id = $1 AND account_marker = $2 AND "
      "created_at < strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-30 days') AND NOT EXISTS (SELECT 1 "
      "FROM practice_progress_events AS e WHERE e.session_id = practice_sessions.session_id AND "
      "e.step_id IS NULL) AND NOT EXISTS (SELECT 1 FROM practice_pending_local_grades AS g WHERE "
      "g.session_id = practice_sessions.session_id) AND NOT EXISTS (SELECT 1 FROM "
      "practice_attempts AS a WHERE a.session_id = practice_sessions.session_id AND a.status IN "
      "('pending', 'graded')) AND " +
          writeOwnerGuard("$2"),
      {profileId, owner});
}

namespace {

// A step of a material that an answer given later made before the one being stepped came in.
struct LaterStep {
  // Id of the step in practice_progress_steps.
  std::int64_t id = 0;
  std::string sessionId;
  // When the step's answer was given, as stored text; it orders the remade steps.
  std::string answeredAt;
  std::string reviewedAt;
  // reviewed_at as Unix seconds, the day insertStep counts the remade step from.
  std::time_t reviewedDay = 0;
};

// Writes one session's step of a material at `reviewedAt` (on the local date of `day`); answers
// whether a step was written. Part of the caller's transaction.
bool insertStep(Connection& db, const BoundaryToken& token, const std::string& owner,
                const std::string& session, std::int64_t progressId, std::time_t day,
                const std::string& reviewedAt) {
  // The review date of a passing grade depends on the interval it gives, which the row decides;
  // it is read in the step's transaction so that the date fits the row.
  const auto pass = guardedSelect(
      db, token, "SELECT pass_interval FROM practice_pass_intervals WHERE progress_id = $1",
      {progressId});
  if (pass.empty()) return false;  // the material went meanwhile
  // The interval, in days, that a passing grade gives this row.
  const std::int64_t days = pass.front().integer("pass_interval");
  // Due by the day the session started on; a session that left no record (grades kept from
  // before sessions were recorded, or one pruned) by the step's day, so that an old grade never
  // steps material that nobody would have been asked about. The step's triggers take the first
  // answer's grade and the events, fold later ones into a step the session already made, and
  // skip a step that finds nothing waiting (applied meanwhile).
  const std::string dayEnd = practiceDayEnd(day);
  // $4 is both the fallback end of day and the review date after a lapse, and $7 the review date
  // after a pass. For example, a pass interval of 3 stepped on local day D reviews from the first
  // instant of local day D+3. The insert needs an unstepped event of this session.
  return guardedExecute(
             db, token,
             "INSERT INTO practice_progress_steps (session_id, account_marker, progress_id, due, "
             "reviewed_at, pass_interval, review_after_pass, review_after_lapse) SELECT $1, $2, "
             "$3, (SELECT " +
                 dueCondition("p.next_review", "coalesce(s.due_before, $4)") +
                 " FROM exercise_progress AS p LEFT JOIN practice_sessions AS s ON s.session_id "
                 "= $1 WHERE p.id = $3), $5, $6, $7, $4 WHERE EXISTS (SELECT 1 FROM "
                 "practice_progress_events WHERE session_id = $1 AND progress_id = $3 AND "
                 "account_marker = $2 AND step_id IS NULL) AND " +
                 writeOwnerGuard("$2"),
             {session, owner, progressId, dayEnd, reviewedAt, days,
              practiceDayStart(day, static_cast<int>(days))})
             .rowsAffected == 1;
}

using Clock = std::chrono::system_clock;

// A stored time of practice, read by SQL as whole seconds and milliseconds; nothing when the
// stored text does not read as a time.
std::optional<Clock::time_point> storedInstant(const Row& r, const std::string& seconds,
                                               const std::string& milliseconds) {
  // Either part null means the stored text did not read as a time.
  if (r.isNull(seconds) || r.isNull(milliseconds)) return std::nullopt;
  return Clock::from_time_t(static_cast<std::time_t>(r.integer(seconds))) +
         std::chrono::milliseconds(r.integer(milliseconds));
}

// The SQL that reads a stored time `column` as the columns storedInstant takes.
std::string instantColumns(const std::string& column, const std::string& name) {
  // strftime('%f') gives seconds as "SS.SSS", so the substring from the fourth character is the
  // milliseconds, e.g. "05.250" gives 250.
  return "CAST(strftime('%s', " + column + ") AS INTEGER) AS " + name +
         "_s, CAST(substr(strftime('%f', " + column + "), 4) AS INTEGER) AS " + name + "_ms";
}

// The first answer of a session that waits for its step of a material.
struct WaitingAnswer {
  std::string answeredAt;  // as stored
  // Unset when the stored text does not read as a time.
  std::optional<Clock::time_point> time;
  bool stepped = false;  // the session stepped the material already
};

std::optional<WaitingAnswer> firstWaitingAnswer(Connection& db, const BoundaryToken& token,
                                                const std::string& owner,
                                                const std::string& session,
                                                std::int64_t progressId) {
  // An aggregate always yields one row, so a null at, not an empty result, is what means no answer
  // is waiting.
  const auto rows = guardedSelect(
      db, token,
      "SELECT f.at, " + instantColumns("f.at", "at") +
          ", f.stepped FROM (SELECT MIN(coalesce(answered_at, created_at)) AS at, EXISTS (SELECT "
          "1 FROM practice_progress_steps WHERE session_id = $1 AND progress_id = $2 AND "
          "account_marker = $3) AS stepped FROM practice_progress_events WHERE session_id = $1 "
          "AND progress_id = $2 AND account_marker = $3 AND step_id IS NULL) AS f",
      {session, progressId, owner});
  if (rows.empty() || rows.front().isNull("at")) return std::nullopt;
  const Row& r = rows.front();
  return WaitingAnswer{r.text("at"), storedInstant(r, "at_s", "at_ms"), r.integer("stepped") != 0};
}

// The steps of the material that other sessions made for answers given after `answered` (the
// first waiting answer of `session`), latest first, when the material still has the schedule the
// last of them left (nothing else changed it since) and each kept the schedule it started from.
// Empty when there are none or they cannot be made again.
std::vector<LaterStep> laterSteps(Connection& db, const BoundaryToken& token,
                                  const std::string& owner, const std::string& session,
                                  std::int64_t progressId, const std::string& answered) {
  // Read newest first; the loop keeps only the unbroken run of steps answered after `answered`.
  const auto rows = guardedSelect(
      db, token,
      "SELECT s.id, s.session_id, s.reviewed_at, CAST(strftime('%s', s.reviewed_at) AS INTEGER) "
      "AS reviewed_day, s.before_easiness IS NOT NULL AND s.reviewed_at IS NOT NULL AS remade, "
      "s.schedule_after, json_array(s.before_easiness, s.before_interval, s.before_repetitions, "
      "s.before_state, s.before_last_review, s.before_next_review) AS before, "
      "s.schedule_after IS (SELECT json_array(p.easiness, p.interval, p.repetitions, p.state, "
      "p.last_review, p.next_review) FROM exercise_progress AS p WHERE p.id = s.progress_id) AS "
      "current, (SELECT coalesce(e.answered_at, e.created_at) FROM practice_progress_events AS e "
      "WHERE e.event_id = s.event_id) AS answered_at FROM practice_progress_steps AS s WHERE "
      "s.progress_id = $1 AND s.account_marker = $2 ORDER BY s.id DESC",
      {progressId, owner});
  std::vector<LaterStep> later;
  std::optional<std::string> startedFrom;  // the schedule the step after this one started from
  for (const auto& r : rows) {
    const auto at = r.optionalText("answered_at");
    // Stops at the first step whose answer is not later, by text order of the stored times, or
    // whose answer event is gone.
    if (!at || *at <= answered) break;
    // Only the steps that followed one another: a schedule changed in between ends the chain.
    if (startedFrom && r.optionalText("schedule_after") != startedFrom) break;
    // A step without its before-schedule or review time cannot be remade, and one of the same
    // session would be undone by itself, so the whole set is given up.
    if (r.integer("remade") == 0 || r.text("session_id") == session) return {};
    // The newest step must still be the schedule the material holds, otherwise something else
    // changed it since.
    if (later.empty() && r.integer("current") == 0) return {};
    startedFrom = r.text("before");
    later.push_back({r.integer("id"), r.text("session_id"), *at, r.text("reviewed_at"),
                     static_cast<std::time_t>(r.integer("reviewed_day"))});
  }
  return later;
}

// Takes the later steps back: the material returns to the schedule the earliest of them started
// from, and their answers wait again.
void undoSteps(Connection& db, const BoundaryToken& token, const std::string& owner,
               std::int64_t progressId, const std::vector<LaterStep>& later) {
  // later.back() is the oldest step taken, so the material returns to the schedule before all of
  // them.
  const auto restored = guardedExecute(
      db, token,
      "UPDATE exercise_progress SET easiness = s.before_easiness, interval = s.before_interval, "
      "repetitions = s.before_repetitions, state = s.before_state, last_review = "
      "s.before_last_review, next_review = s.before_next_review, sync_status = 'pending' FROM "
      "practice_progress_steps AS s WHERE s.id = $1 AND exercise_progress.id = $2 AND " +
          writeOwnerGuard("$3"),
      {later.back().id, progressId, owner});
  if (restored.rowsAffected != 1) throw LocalWriteRejectedError();
  // Each step's events are unlinked before the step is deleted, so they wait again and the remade
  // step can claim them.
  for (const auto& step : later) {
    guardedExecute(db, token,
                   "UPDATE practice_progress_events SET step_id = NULL WHERE step_id = $1",
                   {step.id});
    guardedExecute(db, token, "DELETE FROM practice_progress_steps WHERE id = $1", {step.id});
  }
}

// When a step counts from: the day whose calendar its review dates follow, and its review time.
struct StepDate {
  std::time_t day = 0;
  std::string at;
};

StepDate stepDateAt(Clock::time_point time) {
  // The day is whole seconds; the text keeps the milliseconds.
  return {Clock::to_time_t(std::chrono::floor<std::chrono::seconds>(time)), practiceInstant(time)};
}

// A step made late counts from the answer it takes, as its session's end would have counted: at
// that answer's time, by its local date (with the offset the zone had then). Late is made before
// steps it took back (a verdict that came back after a newer session), or on a later local date
// than the answer (a kill before the end, a verdict back days later). It is never dated before
// the review its schedule comes from (a review after that answer that stays: a step that cannot
// be taken back, a synchronised one), nor after `now`, nor after the first step made again after
// it, so that the review dates keep their order.
StepDate stepDate(Connection& db, const BoundaryToken& token, std::int64_t progressId,
                  const std::optional<WaitingAnswer>& answer, const std::vector<LaterStep>& later,
                  Clock::time_point now) {
  // An on-time step is dated now.
  StepDate date = stepDateAt(now);
  // Dating from the answer applies only to an unstepped answer with a readable time before now,
  // and only when it is late: later steps were taken back, or now is at or after the end of the
  // answer's local day.
  if (answer && !answer->stepped && answer->time && *answer->time < now &&
      (!later.empty() ||
       date.at >= practiceDayEnd(
                      Clock::to_time_t(std::chrono::floor<std::chrono::seconds>(*answer->time))))) {
    auto from = *answer->time;
    const auto reviewed = guardedSelect(
        db, token,
        "SELECT " + instantColumns("last_review", "last") + " FROM exercise_progress WHERE id = $1",
        {progressId});
    const auto last =
        reviewed.empty() ? std::nullopt : storedInstant(reviewed.front(), "last_s", "last_ms");
    // Never earlier than the row's last review, so review dates keep their order.
    if (last && *last > from) from = *last;
    if (from < now) date = stepDateAt(from);
  }
  const auto earliest = std::min_element(
      later.begin(), later.end(),
      [](const LaterStep& a, const LaterStep& b) { return a.reviewedAt < b.reviewedAt; });
  // Never later than the earliest remade step, which is re-inserted after this one.
  if (earliest != later.end() && earliest->reviewedAt < date.at) {
    date = {earliest->reviewedDay, earliest->reviewedAt};
  }
  return date;
}

}  // namespace

std::size_t stepWaitingSchedules(Connection& db, std::int64_t profileId, const BoundaryToken& token,
                                 const std::optional<std::string>& sessionId,
                                 std::chrono::system_clock::time_point now) {
  const std::string owner = marker(token);
  // One row per session and material with unstepped events, ordered by first answer, so earlier
  // answers are stepped first.
  const auto waiting = guardedSelect(
      db, token,
      "SELECT e.session_id, e.progress_id, MIN(coalesce(e.answered_at, e.created_at)) AS first "
      "FROM practice_progress_events AS e JOIN exercise_progress AS p ON p.id = e.progress_id "
      "WHERE e.step_id IS NULL AND e.session_id IS NOT NULL AND e.account_marker = $1 AND "
      "p.profile_id = $2 AND ($3 IS NULL OR e.session_id = $3) GROUP BY e.session_id, "
      "e.progress_id ORDER BY first, e.session_id, e.progress_id",
      {owner, profileId, sessionId ? SqlValue(*sessionId) : data::sqlNull()});
  std::size_t applied = 0;
  for (const auto& row : waiting) {
    const std::string session = row.text("session_id");
    const std::int64_t progressId = row.integer("progress_id");
    // The step, the steps made again after it and the re-read of a step that wrote nothing are
    // one transaction: a settlement on another thread in between (the re-check's) cannot make a
    // step that was applied meanwhile look refused.
    db.transaction([&] {
      // Answers reach the schedule in the order they were given, also when one comes back a
      // session late (a re-check behind a newer session): the newer sessions' steps of the
      // material are taken back and made again, at their own times, after this one.
      const auto answer = firstWaitingAnswer(db, token, owner, session, progressId);
      std::vector<LaterStep> later;
      // A session stepped already folds its late answers into its own step.
      if (answer && !answer->stepped) {
        later = laterSteps(db, token, owner, session, progressId, answer->answeredAt);
      }
      if (!later.empty()) {
        undoSteps(db, token, owner, progressId, later);
        // The steps were collected newest first: reversing restores id order, and the stable sort
        // by answer time keeps that order for equal times.
        std::reverse(later.begin(), later.end());
        std::stable_sort(later.begin(), later.end(), [](const LaterStep& a, const LaterStep& b) {
          return a.answeredAt < b.answeredAt;
        });
      }
      const auto [day, at] = stepDate(db, token, progressId, answer, later, now);
      if (insertStep(db, token, owner, session, progressId, day, at)) {
        ++applied;
      } else {
        // Nothing written while the events still wait means the owner guard refused; if they are
        // gone, the step was applied meanwhile and is not an error.
        const auto still = guardedSelect(
            db, token,
            "SELECT 1 FROM practice_progress_events WHERE session_id = $1 AND progress_id = $2 AND "
            "account_marker = $3 AND step_id IS NULL",
            {session, progressId, owner});
        if (!still.empty()) throw LocalWriteRejectedError();  // refused by the owner condition
      }
      // Remade in answer order at their own review times; each insert's result is not checked.
      for (const auto& step : later) {
        insertStep(db, token, owner, step.sessionId, progressId, step.reviewedDay, step.reviewedAt);
      }
    });
  }
  return applied;
}

std::vector<std::string> listSessionsWaitingForSteps(Connection& db, std::int64_t profileId,
                                                     const BoundaryToken& token) {
  // Orders sessions by their earliest unstepped event's creation time.
  const auto rows = guardedSelect(
      db, token,
      "SELECT e.session_id, MIN(e.created_at) AS first FROM practice_progress_events AS e JOIN "
      "exercise_progress AS p ON p.id = e.progress_id WHERE e.step_id IS NULL AND e.session_id "
      "IS NOT NULL AND e.account_marker = $1 AND p.profile_id = $2 GROUP BY e.session_id "
      "ORDER BY first, e.session_id",
      {marker(token), profileId});
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.text("session_id"));
  return out;
}

bool progressRowBelongs(Connection& db, std::int64_t progressId, std::int64_t profileId,
                        std::optional<std::int64_t> materialId) {
  // No boundary token is checked here; a null material id matches any material.
  const auto rows = db.select(
      "SELECT 1 FROM exercise_progress WHERE id = $1 AND profile_id = $2 AND ($3 IS NULL OR "
      "material_id = $3)",
      {progressId, profileId, materialId ? SqlValue(*materialId) : data::sqlNull()});
  return !rows.empty();
}

}  // namespace quorvo::practice
