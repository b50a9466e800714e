#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include <gtk/gtk.h>

#include "core/tray/tray_ports.h"

typedef struct _AppIndicator AppIndicator;

namespace quorvo::platform {

// The tray icon as a StatusNotifier item (ayatana AppIndicator). It has no
// tooltip of its own: the tooltip text is carried as the indicator's title.
// A click on the icon opens the menu.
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

 private:
  GtkWidget* makeMenu(const tray::TrayMenu& menu, GtkWidget** statusItem);
  static void onActivate(GtkMenuItem* item, gpointer self);

  std::filesystem::path iconDir_;
  MenuHandler onMenu_;
  std::filesystem::path themePath_;              // where the glyphs were written
  std::map<tray::TrayIcon, std::string> icons_;  // their names in that folder
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  GtkWidget* statusItem_ = nullptr;
};

}  // namespace quorvo::platform
