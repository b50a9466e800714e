#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include <gtk/gtk.h>

#include "core/tray/tray_ports.h"

typedef struct _AppIndicator AppIndicator;

namespace quorvo::platform {

// The tray icon as a StatusNotifier item (ayatana AppIndicator), or, on a desktop
// whose tray only embeds icons (XEmbed, such as tint2's), the GtkStatusIcon the
// indicator falls back to. A StatusNotifier host reads the tooltip from the
// indicator's title; the fallback icon carries it as its own tooltip. A click on
// the icon opens the menu.
class AppIndicatorTrayView : public tray::TrayView {
 public:
  using MenuHandler = std::function<void(const std::string& id)>;

  // `iconDir`: where the glyphs are written at creation.
  AppIndicatorTrayView(std::filesystem::path iconDir, MenuHandler onMenu);
  ~AppIndicatorTrayView() override;
  AppIndicatorTrayView(const AppIndicatorTrayView&) = delete;
  AppIndicatorTrayView& operator=(const AppIndicatorTrayView&) = delete;

  std::optional<std::string> create(tray::TrayIcon icon, const std::string& tooltip,
                                    const tray::TrayMenu& menu) override;
  std::optional<std::string> setIcon(tray::TrayIcon icon) override;
  std::optional<std::string> setTooltip(const std::string& text) override;
  std::optional<std::string> setMenu(const tray::TrayMenu& menu) override;
  std::optional<std::string> setStatusText(const std::string& text) override;

  // The fallback icon as an XEmbed tray has it, for end-to-end tests: none while the
  // indicator is a StatusNotifier item.
  struct EmbeddedIcon {
    bool embedded = false;
    std::string tooltip;
  };
  std::optional<EmbeddedIcon> embeddedIcon() const;

  // Called by the indicator when it falls back to a GtkStatusIcon (`icon`) and when
  // it leaves it again (null).
  void adoptFallback(GtkStatusIcon* icon);

 private:
  GtkWidget* makeMenu(const tray::TrayMenu& menu, GtkWidget** statusItem);
  static void setFallbackTooltip(GtkStatusIcon* icon, const std::string& text);
  static void onActivate(GtkMenuItem* item, gpointer self);

  std::filesystem::path iconDir_;
  MenuHandler onMenu_;
  std::filesystem::path themePath_;              // where the glyphs were written
  std::map<tray::TrayIcon, std::string> icons_;  // their names in that folder
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  GtkWidget* statusItem_ = nullptr;
  tray::TrayMenu lastMenu_;  // what menu_ shows, its status line included
  std::string tooltip_;
  GtkStatusIcon* fallback_ = nullptr;  // owned by the indicator
};

}  // namespace quorvo::platform
