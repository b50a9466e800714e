/*
 * Grades practice answers and tracks their checking attempts, turning attempt events into
 * versioned diagnostic records. AttemptTracker holds at most one active attempt: markUnverified
 * frees it while keeping the key's state for a retry, and complete or skip finish the key for
 * good. Diagnostics reach the listener, with fill supplying ids an event lacks.
 */
#include "core/practice/checking.h"

#include <algorithm>
#include <cmath>

#include "core/llm/diag/diag_record.h"

namespace quorvo::practice {

// A correct answer at exactly 5000 ms or 15000 ms gets 4; at 15001 ms it gets 3.
int answerQuality(bool isCorrect, double responseTimeMs) {
  if (!isCorrect) return 0;
  if (responseTimeMs > 15000) return 3;
  if (responseTimeMs >= 5000) return 4;
  return 5;
}

int cardGrade(bool remembered) {
  return remembered ? 4 : 0;
}

namespace {

// A succeeded kind wins over any failure code, and an unrecognised code falls to transport_failed.
std::string terminalStatus(const AttemptEvent& e) {
  if (e.kind == "operation_succeeded") return "succeeded";
  if (e.kind == "operation_cancelled" || e.failureCode == "cancelled") return "cancelled";
  if (e.failureCode == "input") return "input_rejected";
  if (e.failureCode == "schema") return "schema_failed";
  if (e.failureCode == "timeout") return "timed_out";
  return "transport_failed";
}

}  // namespace

nlohmann::ordered_json attemptDiagRecord(const AttemptEvent& e) {
  nlohmann::ordered_json record;
  record["version"] = 1;
  const bool start = e.kind == "operation_started";
  const bool phase = e.kind == "phase_completed";
  record["kind"] = start ? "start" : phase ? "phase" : "terminal";
  record["operationId"] = e.attemptId;
  record["path"] = kAnswerCheckPath;
  record["phase"] = e.phase;
  if (!e.requestId.empty()) record["requestId"] = e.requestId;
  if (e.durationMs) {
    // A NaN or infinite duration is recorded as 0; 1234.9 ms becomes 1234, and anything past ten
    // minutes becomes 600000.
    const double d = std::isfinite(*e.durationMs) ? std::floor(*e.durationMs) : 0;
    record["durationMs"] = static_cast<std::int64_t>(std::clamp(d, 0.0, 600000.0));
  }
  record["retryOrdinal"] = std::clamp(e.retryOrdinal, 1, 100);
  if (start) {
    record["status"] = "started";
  } else if (!phase) {
    const auto status = terminalStatus(e);
    record["status"] = status;
    if (status != "succeeded") record["errorCategory"] = e.failureCode.value_or("unknown");
  }
  return record;
}

void practiceDiagObserver(const AttemptEvent& event) {
  llm::logDiagRecord(attemptDiagRecord(event));
}

std::optional<TrackedAttempt> AttemptTracker::begin(const std::string& key, double responseTimeMs,
                                                    const BeginOptions& options) {
  // Refuses while another attempt is in flight, or when the key was already completed or skipped.
  if (active_ || finished_.count(key)) return std::nullopt;
  auto& state = keys_[key];
  if (options.attemptId) {
    state.attemptId = *options.attemptId;
  } else if (state.attemptId.empty()) {
    state.attemptId = newId_();
  }
  // Without an explicit ordinal, a fresh key starts at 1 because KeyState starts at 0; each later
  // begin adds 1.
  state.retryOrdinal = options.retryOrdinal ? *options.retryOrdinal : state.retryOrdinal + 1;
  TrackedAttempt attempt;
  attempt.number = ++counter_;
  attempt.key = key;
  attempt.attemptId = state.attemptId;
  attempt.requestId = newId_();
  attempt.retryOrdinal = state.retryOrdinal;
  // Once markUnverified has stored a time, retries are graded with that first time, not the new
  // one.
  attempt.responseTimeMs = state.responseTimeMs.value_or(responseTimeMs);
  active_ = attempt;
  return attempt;
}

bool AttemptTracker::isActive(const TrackedAttempt& attempt) const {
  return active_ && active_->number == attempt.number;
}

bool AttemptTracker::markUnverified(const TrackedAttempt& attempt) {
  if (!isActive(attempt)) return false;
  keys_[attempt.key].responseTimeMs = attempt.responseTimeMs;
  active_.reset();
  return true;
}

bool AttemptTracker::complete(const TrackedAttempt& attempt) {
  if (!isActive(attempt)) return false;
  active_.reset();
  keys_.erase(attempt.key);
  finished_.insert(attempt.key);
  return true;
}

// Finishes a key even if it was never begun, dropping any active attempt on it; a second skip
// returns false.
bool AttemptTracker::skip(const std::string& key) {
  if (finished_.count(key)) return false;
  if (active_ && active_->key == key) active_.reset();
  keys_.erase(key);
  finished_.insert(key);
  return true;
}

void AttemptTracker::reset() {
  active_.reset();
  keys_.clear();
  finished_.clear();
  started_.clear();
  terminated_.clear();
}

void AttemptTracker::fill(const TrackedAttempt& attempt, AttemptEvent& event) const {
  if (event.attemptId.empty()) event.attemptId = attempt.attemptId;
  if (event.requestId.empty()) event.requestId = attempt.requestId;
  // Only an ordinal of 1 or less counts as unset and takes the attempt's.
  if (event.retryOrdinal <= 1) event.retryOrdinal = attempt.retryOrdinal;
}

void AttemptTracker::startDiagnostic(const TrackedAttempt& attempt) {
  if (!started_.insert(attempt.number).second) return;
  AttemptEvent event;
  event.kind = "operation_started";
  event.phase = "prepare";
  fill(attempt, event);
  if (listener_) listener_(event);
}

void AttemptTracker::finishDiagnostic(const TrackedAttempt& attempt, AttemptEvent event) {
  if (event.kind == "operation_started" || event.kind == "phase_completed") return;
  // Drops a terminal event for an attempt never started, or one already terminated.
  if (!started_.count(attempt.number)) return;
  if (!terminated_.insert(attempt.number).second) return;
  fill(attempt, event);
  if (listener_) listener_(event);
}

void AttemptTracker::emitDiagnostic(const TrackedAttempt& attempt, AttemptEvent event) {
  fill(attempt, event);
  if (listener_) listener_(event);
}

}  // namespace quorvo::practice
