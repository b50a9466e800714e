/*
 * All access to the recorded list and the fail flag goes through one mutex, so `notify` can run on
 * other threads while a test reads copies through `shown` and `bodies`.
 */
#include "platform/fake/recording_notifier.h"

#include <stdexcept>

namespace quorvo::platform::fake {

void RecordingNotifier::notify(const std::string& title, const std::string& body) {
  std::lock_guard lock(mutex_);
  // A failing call records nothing.
  if (fail_) throw std::runtime_error("no notification server");
  shown_.push_back({title, body});
}

std::vector<RecordingNotifier::Notification> RecordingNotifier::shown() const {
  std::lock_guard lock(mutex_);
  return shown_;
}

std::vector<std::string> RecordingNotifier::bodies() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& n : shown_) out.push_back(n.body);
  return out;
}

void RecordingNotifier::failAll(bool fail) {
  std::lock_guard lock(mutex_);
  fail_ = fail;
}

}  // namespace quorvo::platform::fake
