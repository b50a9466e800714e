#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/tray/tray_menu.h"
#include "core/tray/tray_ports.h"

namespace quorvo::tray {

// What the tray shows and what it was told, as one consistent copy.
struct TraySnapshot {
  bool built = false;  // the icon exists
  TrayIcon icon = TrayIcon::Idle;
  std::string tooltip;
  std::string statusText;
  TrayMenu menu;
  TrayState state;
  std::uint64_t generation = 0;
};

// The tray's model: the state the page sends (labels, profiles), the status shown
// (icon, tooltip, status line) and the timed return to Ready. Every call that
// changes the tray runs on the main thread, the timer's callbacks too; no lock is
// held while the view is called, and nothing here ever waits for the main loop.
class Tray : public std::enable_shared_from_this<Tray> {
 public:
  Tray(std::shared_ptr<TrayView> view, std::shared_ptr<TrayTimer> timer);

  // Builds the icon "main" with the first menu, the idle image and "Quorvo — Ready",
  // the status line and tooltip in the labels held (set them first to start in the
  // interface language).
  std::optional<std::string> build();

  // Store the new labels or profiles, then rebuild the menu; the rebuild's error
  // is the answer, and what was stored stays stored.
  std::optional<std::string> setLabels(TrayLabels labels);
  std::optional<std::string> updateProfiles(std::vector<TrayProfileEntry> profiles,
                                            std::optional<std::int64_t> activeId);

  // Shows a reported status. "success" and "error" return to idle after their
  // delay unless a newer status was shown in the meantime.
  std::optional<std::string> setStatus(std::string_view status);

  // Tells on the tray why a flow stopped when no notification could say it: the
  // status line and the tooltip show `reason` until the next status (the next
  // flow's "processing"), and the icon shows the error glyph for as long as an
  // "error" would before it returns to the product mark.
  std::optional<std::string> showNotice(std::string_view reason);

  TraySnapshot snapshot() const;

 private:
  std::optional<std::string> rebuildMenu();
  // Shows `look` with `line` on the status line and in the tooltip; `notice` is the
  // reason held there, none for a plain status.
  std::optional<std::string> show(std::string_view status, const StatusLook& look,
                                  const std::string& line, std::optional<std::string> notice);
  void resetToIdle(std::uint64_t generation);

  std::shared_ptr<TrayView> view_;
  std::shared_ptr<TrayTimer> timer_;
  std::atomic<std::uint64_t> generation_{0};

  mutable std::mutex mutex_;
  TrayState state_;
  bool built_ = false;
  std::optional<std::string> statusText_;  // the status line as it reads now
  std::string status_ = "idle";            // the status it shows, to word it anew in other labels
  std::optional<std::string>
      notice_;  // a reason no notification showed, held until the next status
  TrayIcon icon_ = TrayIcon::Idle;
  std::string tooltip_;
  TrayMenu menu_;
};

}  // namespace quorvo::tray
