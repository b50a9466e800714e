#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "core/app/events.h"

namespace quorvo::host {

class WindowManager;

// Delivers events to the pages. Callable from any thread: the script runs on
// the GTK main thread, in every window or in the one named.
class HostEvents : public EventSink {
 public:
  explicit HostEvents(WindowManager* windows) : windows_(windows) {}
  void emit(std::string_view event, const nlohmann::json& payload,
            std::optional<std::string> label = std::nullopt) override;
  // No events are delivered after this (the windows are going away).
  void close();

 private:
  std::mutex mutex_;
  WindowManager* windows_;
};

}  // namespace quorvo::host
