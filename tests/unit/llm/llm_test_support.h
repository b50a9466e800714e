/*
 * Shared test helpers: FakeTiming replaces the real clock, LogCapture with ScopedLogCapture
 * records everything logged, and validateVerdict with verdictSchema give a small response shape
 * for structured-call tests. ScopedLogCapture installs its capture on construction and reinstalls
 * the previous sink on destruction. Nested captures therefore restore correctly only when they are
 * destroyed in reverse order.
 */
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/llm/call/llm_types.h"
#include "core/llm/call/timing.h"
#include "core/llm/diag/diag_record.h"
#include "core/logs/log.h"

namespace quorvo::llm::testing {

// A clock that moves only when the code under test sleeps (or the test says so).
class FakeTiming : public Timing {
 public:
  double nowMs() override { return now; }
  std::chrono::system_clock::time_point wallNow() override {
    // Wall time is a fixed start plus the fake milliseconds, truncated to whole milliseconds.
    return wallStart + std::chrono::milliseconds(static_cast<long long>(now));
  }
  // Cancellation is checked both before and after onSleep, so a hook that cancels makes the sleep
  // throw before time advances. Each requested wait is recorded in waits first.
  void sleep(std::chrono::milliseconds duration, const CancellationTokenPtr& token) override {
    if (token) token->throwIfCancelled();
    waits.push_back(duration.count());
    if (onSleep) onSleep(duration);
    if (token) token->throwIfCancelled();
    now += static_cast<double>(duration.count());
  }

  double now = 0;
  std::chrono::system_clock::time_point wallStart =
      std::chrono::system_clock::from_time_t(1'750'000'000);
  std::vector<long long> waits;
  std::function<void(std::chrono::milliseconds)> onSleep;
};

struct CapturedLine {
  logs::Level level;
  std::string target;
  std::string message;
};

// Installs itself as the process's log sink for the life of the object.
class LogCapture : public logs::Sink {
 public:
  void write(logs::Level level, std::string_view target, std::string_view message) override {
    std::lock_guard lock(mutex_);
    lines_.push_back({level, std::string(target), std::string(message)});
  }
  std::vector<CapturedLine> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // The records of the diagnostic lines, in order, parsed back from the text.
  std::vector<nlohmann::ordered_json> diagRecords() const {
    std::vector<nlohmann::ordered_json> records;
    for (const auto& line : lines()) {
      // The prefix may appear anywhere in the message. Everything after it is parsed as an ordered
      // JSON object, so the member order written by the code is kept.
      auto at = line.message.find(diagLinePrefix);
      if (at == std::string::npos) continue;
      records.push_back(
          nlohmann::ordered_json::parse(line.message.substr(at + diagLinePrefix.size())));
    }
    return records;
  }
  // Matches a substring of the message at exactly the given level.
  bool contains(logs::Level level, const std::string& text) const {
    for (const auto& line : lines()) {
      if (line.level == level && line.message.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<CapturedLine> lines_;
};

struct ScopedLogCapture {
  // previous is captured in the initialiser list, before the new sink is installed in the body.
  ScopedLogCapture() : capture(std::make_shared<LogCapture>()), previous(logs::currentSink()) {
    logs::installSink(capture);
  }
  ~ScopedLogCapture() { logs::installSink(previous); }
  std::shared_ptr<LogCapture> capture;
  std::shared_ptr<logs::Sink> previous;
};

// A small judge-like shape: `verdict` is a required text, `note` defaults to "".
inline ValidationResult validateVerdict(const nlohmann::json& parsed) {
  if (!parsed.is_object())
    return ValidationResult::failure({ValidationIssue{{}, "expected object"}});
  auto verdict = parsed.find("verdict");
  if (verdict == parsed.end() || !verdict->is_string()) {
    return ValidationResult::failure(
        {ValidationIssue{{std::string("verdict")}, "expected string"}});
  }
  // The result is rebuilt from verdict and note only, so any other member is dropped and a missing
  // note becomes an empty string.
  nlohmann::json value = {{"verdict", *verdict}, {"note", parsed.value("note", "")}};
  return ValidationResult::success(value);
}

inline const nlohmann::json& verdictSchema() {
  // Parsed once on first use and then shared by every caller.
  static const nlohmann::json schema = nlohmann::json::parse(R"({
    "$schema": "http://json-schema.org/draft-07/schema#",
    "type": "object",
    "properties": {"verdict": {"type": "string"}, "note": {"type": "string"}},
    "required": ["verdict"],
    "additionalProperties": false
  })");
  return schema;
}

}  // namespace quorvo::llm::testing
