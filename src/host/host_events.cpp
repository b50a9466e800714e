/*
 * Fans each event out to native observers, on the emitting thread, then queues a copy as JSON text
 * for the window manager on the GTK main thread. One mutex guards the window pointer and the
 * observer list. Once close clears the pointer, later emits deliver nothing to the pages, and
 * deliveries already queued are dropped when they arrive.
 */
#include "host/host_events.h"

#include <glib.h>

#include "host/main_thread.h"
#include "host/windows.h"

namespace quorvo::host {

namespace {
struct Delivery {
  HostEvents* events;
  WindowManager* windows;
  std::string event;
  std::string payload;
  std::optional<std::string> label;
};
}  // namespace

void HostEvents::emit(std::string_view event, const nlohmann::json& payload,
                      std::optional<std::string> label) {
  WindowManager* windows;
  std::vector<Observer> observers;
  {
    std::lock_guard lock(mutex_);
    windows = windows_;
    // Matching observers are copied under the lock and called outside it, so an observer can
    // itself call emit or observe without deadlocking on the non-recursive mutex.
    for (const auto& [name, observer] : observers_) {
      if (name == event) observers.push_back(observer);
    }
  }
  for (const auto& observer : observers) observer(event, payload);
  if (!windows) return;
  // The payload travels as JSON text (invalid UTF-8 replaced) and is parsed in
  // the page: nothing in it is ever run.
  const auto replace = nlohmann::json::error_handler_t::replace;
  auto* d = new Delivery{this, windows, std::string(event), payload.dump(-1, ' ', false, replace),
                         std::move(label)};
  invokeOnMainThread(
      [](gpointer data) -> gboolean {
        auto* delivery = static_cast<Delivery*>(data);
        {
          std::lock_guard lock(delivery->events->mutex_);
          // Checked again on the main thread: a delivery queued before close but run after it must
          // not reach windows that are going away.
          if (!delivery->events->windows_) return G_SOURCE_REMOVE;
        }
        delivery->windows->dispatch(delivery->event, delivery->payload, delivery->label);
        return G_SOURCE_REMOVE;
      },
      d, [](gpointer data) { delete static_cast<Delivery*>(data); });
}

void HostEvents::observe(std::string event, Observer observer) {
  std::lock_guard lock(mutex_);
  observers_.emplace_back(std::move(event), std::move(observer));
}

void HostEvents::close() {
  std::lock_guard lock(mutex_);
  windows_ = nullptr;
}

}  // namespace quorvo::host
