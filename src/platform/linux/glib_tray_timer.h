#pragma once

#include "core/tray/tray_ports.h"

namespace quorvo::platform {

// Fires on the GLib main loop of the main thread; never blocks a thread to wait.
class GlibTrayTimer : public tray::TrayTimer {
 public:
  bool schedule(std::chrono::milliseconds delay, std::function<void()> fire) override;
};

}  // namespace quorvo::platform
