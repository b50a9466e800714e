/*
 * Records every log record written while it is installed so tests can assert on exact level and
 * message. install() makes a fresh capture, registers it as the sink and returns it; tests
 * reinstall a null sink afterwards, as the status fixture does in TearDown.
 */
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/logs/log.h"

namespace quorvo::testing {

// Collects every log record while it is installed.
class LogCapture : public logs::Sink {
 public:
  struct Record {
    logs::Level level;
    std::string target;
    std::string message;
  };
  static std::shared_ptr<LogCapture> install() {
    auto capture = std::make_shared<LogCapture>();
    logs::installSink(capture);
    return capture;
  }
  void write(logs::Level level, std::string_view target, std::string_view message) override {
    std::lock_guard lock(mutex_);
    records_.push_back({level, std::string(target), std::string(message)});
  }
  std::vector<Record> records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }
  // Takes a locked copy of the records first, so the scan runs without holding the mutex; the
  // message must match exactly.
  bool has(logs::Level level, const std::string& message) const {
    for (const auto& r : records()) {
      if (r.level == level && r.message == message) return true;
    }
    return false;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Record> records_;
};

}  // namespace quorvo::testing
