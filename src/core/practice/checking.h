#pragma once

// The answer side of a practice session: grades from correctness and speed, and the attempt
// tracker that keeps one answer in flight at a time and reports each checked answer as one
// diagnostic operation ("practice_answer_check").

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

namespace quorvo::practice {

inline constexpr const char* kAnswerCheckPath = "practice_answer_check";

// Incorrect → 0; correct after more than 15,000 ms → 3; after 5,000 ms or more → 4; faster → 5.
int answerQuality(bool isCorrect, double responseTimeMs);
// Remembered → 4, forgotten → 0.
int cardGrade(bool remembered);

struct GradeResult {
  bool isCorrect = false;
  std::string correctAnswer;
  int grade = 0;
  std::int64_t progressId = 0;
  bool operator==(const GradeResult&) const = default;
};

struct AttemptEvent {
  std::string kind;   // operation_started, phase_completed, operation_succeeded, ...
  std::string phase;  // prepare, model_call, validate, persist, complete
  std::optional<std::string> failureCode;
  std::optional<double> durationMs;
  std::string attemptId;
  std::string requestId;
  int retryOrdinal = 1;
};

// Turns an event into its diagnostic record (durations floored and clamped to 0..600,000,
// ordinals to 1..100).
nlohmann::ordered_json attemptDiagRecord(const AttemptEvent& event);
// Logs an event's record at info; the Practice view installs it while mounted.
void practiceDiagObserver(const AttemptEvent& event);

struct TrackedAttempt {
  std::uint64_t number = 0;
  std::string key;
  std::string attemptId;
  std::string requestId;
  int retryOrdinal = 1;
  double responseTimeMs = 0;
};

// At most one active attempt; per exercise key an attempt id, a retry ordinal and a response
// time survive an unverified try, and a finished key cannot be answered again. Not thread-safe:
// the session calls it under its own lock.
class AttemptTracker {
 public:
  using Listener = std::function<void(const AttemptEvent&)>;
  AttemptTracker(Listener listener, std::function<std::string()> newId)
      : listener_(std::move(listener)), newId_(std::move(newId)) {}

  struct BeginOptions {
    std::optional<std::string> attemptId;
    std::optional<int> retryOrdinal;
  };
  std::optional<TrackedAttempt> begin(const std::string& key, double responseTimeMs,
                                      const BeginOptions& options = {});
  bool isActive(const TrackedAttempt& attempt) const;
  bool isFinished(const std::string& key) const { return finished_.count(key) != 0; }
  bool hasActive() const { return active_.has_value(); }
  bool markUnverified(const TrackedAttempt& attempt);
  bool complete(const TrackedAttempt& attempt);
  bool skip(const std::string& key);
  void reset();

  // Reports {operation_started, prepare} once per attempt.
  void startDiagnostic(const TrackedAttempt& attempt);
  // A terminal event, only after a start and only once; starts and phases are ignored.
  void finishDiagnostic(const TrackedAttempt& attempt, AttemptEvent event);
  void emitDiagnostic(const TrackedAttempt& attempt, AttemptEvent event);

 private:
  struct KeyState {
    std::string attemptId;
    int retryOrdinal = 0;
    std::optional<double> responseTimeMs;
  };
  void fill(const TrackedAttempt& attempt, AttemptEvent& event) const;

  Listener listener_;
  std::function<std::string()> newId_;
  std::uint64_t counter_ = 0;
  std::optional<TrackedAttempt> active_;
  std::map<std::string, KeyState> keys_;
  std::set<std::string> finished_;
  std::set<std::uint64_t> started_;
  std::set<std::uint64_t> terminated_;
};

}  // namespace quorvo::practice
