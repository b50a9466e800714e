#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/app/events.h"

namespace quorvo::host {

class WindowManager;

// Delivers events to the pages. Callable from any thread: the delivery runs on
// the GTK main thread, in every window or in the one named.
class HostEvents : public EventSink {
 public:
  // Sees every event on its way to the pages, the core's and those a page emits,
  // on the emitting thread, before the pages; it must not block.
  using Observer = std::function<void(std::string_view event, const nlohmann::json& payload)>;

  explicit HostEvents(WindowManager* windows) : windows_(windows) {}
  void emit(std::string_view event, const nlohmann::json& payload,
            std::optional<std::string> label = std::nullopt) override;
  // No events are delivered after this (the windows are going away).
  void close();
  // The native side listens to an event the pages also get.
  void observe(std::string event, Observer observer);

 private:
  std::mutex mutex_;
  WindowManager* windows_;
  std::vector<std::pair<std::string, Observer>> observers_;
};

}  // namespace quorvo::host
