#include "core/tray/tray.h"

#include "core/logs/log.h"

namespace quorvo::tray {

namespace {
constexpr const char* kTarget = "app_lib";
}

Tray::Tray(std::shared_ptr<TrayView> view, std::shared_ptr<TrayTimer> timer)
    : view_(std::move(view)), timer_(std::move(timer)) {}

std::optional<std::string> Tray::build() {
  // Labels given before the icon exists (the interface language's, known at start)
  // make its first status line: a later rebuild keeps that line's text, so an
  // English "Ready" would stay until the first status change.
  TrayMenu menu = firstTrayMenu();
  std::string ready;
  {
    std::lock_guard lock(mutex_);
    ready = state_.labels.statusReady;
  }
  menu.front().text = ready;
  const std::string tooltip = trayTooltip(ready, std::nullopt);
  if (auto error = view_->create(TrayIcon::Idle, tooltip, menu)) return error;
  std::lock_guard lock(mutex_);
  built_ = true;
  menu_ = menu;
  statusText_ = menu.front().text;
  icon_ = TrayIcon::Idle;
  tooltip_ = tooltip;
  return std::nullopt;
}

std::optional<std::string> Tray::setLabels(TrayLabels labels) {
  // New labels come with a change of the interface language: the status line
  // shown now is worded again at once, not left in the old language until the
  // next status.
  std::optional<std::string> reworded;
  {
    std::lock_guard lock(mutex_);
    state_.labels = std::move(labels);
    // A held reason is the flow's own text, already in the language it was told in.
    if (built_ && !notice_) {
      reworded = statusLook(status_, state_.labels).label;
      statusText_ = reworded;
    }
  }
  if (auto error = rebuildMenu()) return error;
  if (reworded) return view_->setStatusText(*reworded);
  return std::nullopt;
}

std::optional<std::string> Tray::updateProfiles(std::vector<TrayProfileEntry> profiles,
                                                std::optional<std::int64_t> activeId) {
  logs::debug(kTarget,
              "[tray] update profiles: count=" + std::to_string(profiles.size()) +
                  " active_id=" + (activeId ? "Some(" + std::to_string(*activeId) + ")" : "None"));
  {
    std::lock_guard lock(mutex_);
    state_.profiles = std::move(profiles);
    state_.activeId = activeId;
  }
  return rebuildMenu();
}

std::optional<std::string> Tray::rebuildMenu() {
  TrayMenu menu;
  std::string tooltip;
  bool built;
  {
    std::lock_guard lock(mutex_);
    menu = buildTrayMenu(state_, statusText_.value_or(state_.labels.statusReady));
    // A held reason stays in the tooltip too: it is the only place besides the
    // status line that says why the last flow stopped.
    tooltip = trayTooltip(notice_.value_or(state_.labels.statusReady), activeProfileText(state_));
    built = built_;
  }
  if (built) {
    // A failure before the menu is set leaves the previous menu in the tray.
    if (auto error = view_->setMenu(menu)) return error;
    {
      std::lock_guard lock(mutex_);
      menu_ = menu;
    }
    if (auto error = view_->setTooltip(tooltip)) return error;
    std::lock_guard lock(mutex_);
    tooltip_ = tooltip;
  } else {
    std::lock_guard lock(mutex_);
    menu_ = menu;
  }
  return std::nullopt;
}

std::optional<std::string> Tray::setStatus(std::string_view status) {
  logs::debug(kTarget, "[tray] status \u2192 " + std::string(status));
  StatusLook look;
  {
    std::lock_guard lock(mutex_);
    if (!built_) return std::nullopt;
    look = statusLook(status, state_.labels);
  }
  return show(status, look, look.label, std::nullopt);
}

std::optional<std::string> Tray::showNotice(std::string_view reason) {
  logs::debug(kTarget, "[tray] notice \u2192 " + std::string(reason));
  StatusLook look;
  {
    std::lock_guard lock(mutex_);
    if (!built_) return std::nullopt;
    look = statusLook("error", state_.labels);
  }
  // The reason is shown; the status underneath is Ready, which a rewording keeps.
  return show("idle", look, std::string(reason), std::string(reason));
}

std::optional<std::string> Tray::show(std::string_view status, const StatusLook& look,
                                      const std::string& line, std::optional<std::string> notice) {
  std::optional<std::string> profile;
  {
    std::lock_guard lock(mutex_);
    profile = activeProfileText(state_);
  }

  if (auto error = view_->setIcon(look.icon)) return error;
  {
    std::lock_guard lock(mutex_);
    icon_ = look.icon;
  }
  const std::string tooltip = trayTooltip(line, profile);
  if (auto error = view_->setTooltip(tooltip)) return error;
  {
    std::lock_guard lock(mutex_);
    tooltip_ = tooltip;
  }
  if (auto error = view_->setStatusText(line)) return error;
  {
    std::lock_guard lock(mutex_);
    statusText_ = line;
    status_ = std::string(status);
    notice_ = std::move(notice);
    if (!menu_.empty()) menu_.front().text = line;
  }

  const std::uint64_t generation = ++generation_;
  if (look.resetAfter) {
    std::weak_ptr<Tray> self = weak_from_this();
    const bool scheduled = timer_->schedule(*look.resetAfter, [self, generation] {
      if (auto tray = self.lock()) tray->resetToIdle(generation);
    });
    if (!scheduled) {
      logs::warn(kTarget, "[tray] failed to schedule the return to idle; the status stays");
    }
  }
  return std::nullopt;
}

void Tray::resetToIdle(std::uint64_t generation) {
  // A newer status came after this one: it decides what the tray shows.
  if (generation_.load() != generation) return;
  bool holdsNotice = false;
  {
    std::lock_guard lock(mutex_);
    holdsNotice = notice_.has_value();
  }
  // Only the glyph returns: the reason stays readable until the next flow.
  if (holdsNotice) {
    if (auto error = view_->setIcon(TrayIcon::Idle)) {
      logs::warn(kTarget, "[tray] failed to reset status to idle: " + *error);
      return;
    }
    std::lock_guard lock(mutex_);
    icon_ = TrayIcon::Idle;
    ++generation_;
    return;
  }
  if (auto error = setStatus("idle")) {
    logs::warn(kTarget, "[tray] failed to reset status to idle: " + *error);
  }
}

TraySnapshot Tray::snapshot() const {
  std::lock_guard lock(mutex_);
  return TraySnapshot{
      built_, icon_,  tooltip_,          statusText_.value_or(state_.labels.statusReady),
      menu_,  state_, generation_.load()};
}

}  // namespace quorvo::tray
