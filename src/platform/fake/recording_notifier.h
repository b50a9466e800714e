#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/ports/notifier_port.h"

namespace quorvo::platform::fake {

// Records every notification; can be made to fail like a missing notification server.
class RecordingNotifier : public NotifierPort {
 public:
  struct Notification {
    std::string title;
    std::string body;
    bool operator==(const Notification&) const = default;
  };

  void notify(const std::string& title, const std::string& body) override;
  std::vector<Notification> shown() const;
  std::vector<std::string> bodies() const;
  void failAll(bool fail);

 private:
  mutable std::mutex mutex_;
  std::vector<Notification> shown_;
  bool fail_ = false;
};

}  // namespace quorvo::platform::fake
