/*
 * Implements FakeTrayView and ManualTrayTimer. Every view setter first goes through `fails`, which
 * logs the call name in `calls` even when the call then fails. A configured error is returned
 * before any field changes. The timer keeps callbacks in a multimap keyed by due time and fires
 * them only from `advance`.
 */
#include "platform/fake/fake_tray.h"

namespace quorvo::platform::fake {

std::optional<std::string> FakeTrayView::fails(const std::string& call) {
  calls.push_back(call);
  auto it = failures_.find(call);
  if (it == failures_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> FakeTrayView::create(tray::TrayIcon i, const std::string& t,
                                                const tray::TrayMenu& m) {
  if (auto error = fails("create")) return error;
  created = true;
  icon = i;
  tooltip = t;
  menu = m;
  // The first menu entry is taken as the status line; an empty menu clears it.
  statusText = m.empty() ? std::string() : m.front().text;
  return std::nullopt;
}

std::optional<std::string> FakeTrayView::setIcon(tray::TrayIcon i) {
  if (auto error = fails("setIcon")) return error;
  icon = i;
  return std::nullopt;
}

std::optional<std::string> FakeTrayView::setTooltip(const std::string& t) {
  if (auto error = fails("setTooltip")) return error;
  tooltip = t;
  return std::nullopt;
}

std::optional<std::string> FakeTrayView::setMenu(const tray::TrayMenu& m) {
  if (auto error = fails("setMenu")) return error;
  menu = m;
  statusText = m.empty() ? std::string() : m.front().text;
  return std::nullopt;
}

std::optional<std::string> FakeTrayView::setStatusText(const std::string& t) {
  if (auto error = fails("setStatusText")) return error;
  statusText = t;
  // Keeps `menu` and `statusText` in step by rewriting the first entry's text.
  if (!menu.empty()) menu.front().text = t;
  return std::nullopt;
}

bool ManualTrayTimer::schedule(std::chrono::milliseconds delay, std::function<void()> fire) {
  if (refuse) return false;
  timers_.emplace(now_ + delay, std::move(fire));
  return true;
}

void ManualTrayTimer::advance(std::chrono::milliseconds by) {
  const auto until = now_ + by;
  // A multimap keeps equal due times in insertion order, so callbacks due at the same instant fire
  // in the order they were scheduled.
  while (!timers_.empty() && timers_.begin()->first <= until) {
    auto first = timers_.begin();
    // The clock moves to the due time and the entry is erased before firing, so a callback reads
    // the right time and cannot run twice. For example, from 0, advance(100) with a timer at 30
    // that schedules 50 more fires at 30, then at 80, then ends at 100.
    now_ = first->first;
    auto fire = std::move(first->second);
    timers_.erase(first);
    fire();  // may schedule more
  }
  now_ = until;
}

}  // namespace quorvo::platform::fake
