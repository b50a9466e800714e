#pragma once

#include "platform/ports/notifier_port.h"

namespace quorvo::platform {

// Notifications through libnotify (the desktop's notification server on the
// session bus). The library is initialised once, under the program's name.
class LibnotifyNotifier : public NotifierPort {
 public:
  void notify(const std::string& title, const std::string& body) override;
};

}  // namespace quorvo::platform
