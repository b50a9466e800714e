#pragma once

#include <string>

namespace quorvo::platform {

// Operating-system notifications (the desktop's notification server).
class NotifierPort {
 public:
  virtual ~NotifierPort() = default;
  // Shows {title, body}. Throws std::runtime_error when it cannot.
  virtual void notify(const std::string& title, const std::string& body) = 0;
};

}  // namespace quorvo::platform
