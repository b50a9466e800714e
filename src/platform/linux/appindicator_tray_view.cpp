#include "platform/linux/appindicator_tray_view.h"

#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include "core/logs/log.h"

#include "platform/linux/tray_icons.h"

namespace quorvo::platform {

namespace {
constexpr const char* kIdKey = "quorvo-tray-id";
constexpr const char* kCheckedKey = "quorvo-tray-checked";
constexpr const char* kIndicatorId = "quorvo";
constexpr const char* kStockIcon = "application-x-executable";
constexpr const char* kViewKey = "quorvo-tray-view";

// The indicator with its fallback watched: the GtkStatusIcon it makes for an XEmbed
// tray is handed to the view, which gives it the tooltip the indicator never sets.
AppIndicatorClass* indicatorParent = nullptr;

AppIndicatorTrayView* viewOf(AppIndicator* indicator) {
  return static_cast<AppIndicatorTrayView*>(g_object_get_data(G_OBJECT(indicator), kViewKey));
}

GtkStatusIcon* fallbackWatched(AppIndicator* indicator) {
  GtkStatusIcon* icon = indicatorParent->fallback(indicator);
  if (auto* view = viewOf(indicator)) view->adoptFallback(icon);
  return icon;
}

void unfallbackWatched(AppIndicator* indicator, GtkStatusIcon* icon) {
  if (auto* view = viewOf(indicator)) view->adoptFallback(nullptr);
  indicatorParent->unfallback(indicator, icon);
}

GType watchedIndicatorType() {
  static const GType type = [] {
    GTypeQuery query;
    g_type_query(APP_INDICATOR_TYPE, &query);
    return g_type_register_static_simple(
        APP_INDICATOR_TYPE, "QuorvoTrayIndicator", query.class_size,
        [](gpointer klass, gpointer) {
          indicatorParent = APP_INDICATOR_CLASS(g_type_class_peek_parent(klass));
          APP_INDICATOR_CLASS(klass)->fallback = fallbackWatched;
          APP_INDICATOR_CLASS(klass)->unfallback = unfallbackWatched;
        },
        query.instance_size, nullptr, GTypeFlags(0));
  }();
  return type;
}
}  // namespace

AppIndicatorTrayView::AppIndicatorTrayView(std::filesystem::path iconDir, MenuHandler onMenu)
    : iconDir_(std::move(iconDir)), onMenu_(std::move(onMenu)) {}

AppIndicatorTrayView::~AppIndicatorTrayView() {
  if (indicator_) {
    g_object_set_data(G_OBJECT(indicator_), kViewKey, nullptr);
    g_object_unref(indicator_);
  }
  if (menu_) g_object_unref(menu_);
}

void AppIndicatorTrayView::onActivate(GtkMenuItem* item, gpointer self) {
  auto* view = static_cast<AppIndicatorTrayView*>(self);
  if (GTK_IS_CHECK_MENU_ITEM(item)) {
    // GTK moves the mark at the click; the mark belongs to the active profile,
    // which the switch (if it happens) reports by rebuilding the menu.
    const bool checked = g_object_get_data(G_OBJECT(item), kCheckedKey) != nullptr;
    g_signal_handlers_block_by_func(item, reinterpret_cast<gpointer>(onActivate), self);
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), checked);
    g_signal_handlers_unblock_by_func(item, reinterpret_cast<gpointer>(onActivate), self);
  }
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kIdKey));
  if (id && view->onMenu_) view->onMenu_(id);
}

GtkWidget* AppIndicatorTrayView::makeMenu(const tray::TrayMenu& menu, GtkWidget** statusItem) {
  GtkWidget* shell = gtk_menu_new();
  *statusItem = nullptr;
  for (const auto& entry : menu) {
    GtkWidget* item = nullptr;
    if (entry.separator) {
      item = gtk_separator_menu_item_new();
    } else if (entry.checkable) {
      // The desktop's own mark, in the column it keeps for marks: the texts of
      // marked and unmarked items start at the same place.
      item = gtk_check_menu_item_new_with_label(entry.text.c_str());
      gtk_check_menu_item_set_draw_as_radio(GTK_CHECK_MENU_ITEM(item), TRUE);
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry.checked);
      if (entry.checked) g_object_set_data(G_OBJECT(item), kCheckedKey, GINT_TO_POINTER(1));
    } else {
      item = gtk_menu_item_new_with_label(entry.text.c_str());
    }
    if (!entry.separator) {
      g_object_set_data_full(G_OBJECT(item), kIdKey, g_strdup(entry.id.c_str()), g_free);
      g_signal_connect(item, "activate", G_CALLBACK(onActivate), this);
      if (entry.id == "status") *statusItem = item;
    }
    gtk_widget_show(item);
    gtk_menu_shell_append(GTK_MENU_SHELL(shell), item);
  }
  g_object_ref_sink(shell);
  return shell;
}

std::optional<std::string> AppIndicatorTrayView::create(tray::TrayIcon icon,
                                                        const std::string& tooltip,
                                                        const tray::TrayMenu& menu) {
  themePath_ = iconDir_;
  auto written = writeTrayIcons(themePath_);
  if (auto* error = std::get_if<std::string>(&written)) {
    // A cache folder that cannot be written must not cost the tray: the glyphs
    // go to the per-user runtime folder, which lives in memory.
    logs::warn("app_lib", "[tray] " + *error);
    themePath_ = std::filesystem::path(g_get_user_runtime_dir()) /
                 (std::string(kIndicatorId) + "-tray-" + std::to_string(::getuid()));
    written = writeTrayIcons(themePath_);
  }
  if (auto* error = std::get_if<std::string>(&written)) {
    logs::warn("app_lib", "[tray] " + *error + "; the tray shows a stock icon");
    icons_.clear();
  } else {
    icons_ = std::get<0>(std::move(written));
  }

  // The icons go by name through the indicator's icon theme path, so that a host
  // that recolours symbolic icons finds the "-symbolic" form beside each one; a
  // host without a watcher (the XEmbed fallback) looks them up the same way.
  const bool own = icons_.contains(icon);
  const std::string first = own ? icons_[icon] : kStockIcon;
  // As app_indicator_new_with_path makes it, of the type that watches the fallback.
  indicator_ =
      APP_INDICATOR(own ? g_object_new(watchedIndicatorType(), "id", kIndicatorId, "category",
                                       "ApplicationStatus", "icon-name", first.c_str(),
                                       "icon-theme-path", themePath_.c_str(), nullptr)
                        : g_object_new(watchedIndicatorType(), "id", kIndicatorId, "category",
                                       "ApplicationStatus", "icon-name", first.c_str(), nullptr));
  if (!indicator_) return std::string("cannot create the tray icon");
  g_object_set_data(G_OBJECT(indicator_), kViewKey, this);
  tooltip_ = tooltip;
  app_indicator_set_title(indicator_, tooltip.c_str());
  lastMenu_ = menu;
  menu_ = makeMenu(menu, &statusItem_);
  app_indicator_set_menu(indicator_, GTK_MENU(menu_));
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  return std::nullopt;
}

std::optional<std::string> AppIndicatorTrayView::setIcon(tray::TrayIcon icon) {
  if (icons_.empty()) return std::nullopt;  // the stock icon, told at creation
  const std::string& name = icons_[icon];
  const auto path = themePath_ / (name + ".png");
  std::error_code ec;
  if (name.empty() || !std::filesystem::is_regular_file(path, ec)) {
    return "cannot load the tray icon " + path.string() + ": No such file";
  }
  app_indicator_set_icon_full(indicator_, name.c_str(),
                              std::string(tray::trayIconName(icon)).c_str());
  return std::nullopt;
}

std::optional<std::string> AppIndicatorTrayView::setTooltip(const std::string& text) {
  tooltip_ = text;
  app_indicator_set_title(indicator_, text.c_str());
  if (fallback_) setFallbackTooltip(fallback_, text);
  return std::nullopt;
}

// An XEmbed tray is reached only through GtkStatusIcon, which GTK 3 marks deprecated.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS
void AppIndicatorTrayView::setFallbackTooltip(GtkStatusIcon* icon, const std::string& text) {
  gtk_status_icon_set_tooltip_text(icon, text.c_str());
}

std::optional<AppIndicatorTrayView::EmbeddedIcon> AppIndicatorTrayView::embeddedIcon() const {
  if (!fallback_) return std::nullopt;
  EmbeddedIcon icon;
  icon.embedded = gtk_status_icon_is_embedded(fallback_);
  gchar* text = gtk_status_icon_get_tooltip_text(fallback_);
  icon.tooltip = text ? text : "";
  g_free(text);
  return icon;
}
G_GNUC_END_IGNORE_DEPRECATIONS

void AppIndicatorTrayView::adoptFallback(GtkStatusIcon* icon) {
  fallback_ = icon;
  if (fallback_) setFallbackTooltip(fallback_, tooltip_);
}

std::optional<std::string> AppIndicatorTrayView::setMenu(const tray::TrayMenu& menu) {
  lastMenu_ = menu;
  GtkWidget* statusItem = nullptr;
  GtkWidget* fresh = makeMenu(menu, &statusItem);
  app_indicator_set_menu(indicator_, GTK_MENU(fresh));
  if (menu_) {
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
  menu_ = fresh;
  statusItem_ = statusItem;
  return std::nullopt;
}

std::optional<std::string> AppIndicatorTrayView::setStatusText(const std::string& text) {
  if (!statusItem_) return std::nullopt;
  for (auto& entry : lastMenu_) {
    if (entry.id == "status") entry.text = text;
  }
  // The fallback icon opens this very GTK menu. Hidden, it can keep the size it
  // measured before a label changed and is then placed by that size (a longer line
  // ran off the screen's edge): a new menu is measured afresh. An open menu resizes
  // itself; a StatusNotifier host draws the menu itself from the label.
  if (fallback_ && !gtk_widget_get_visible(menu_)) return setMenu(lastMenu_);
  gtk_menu_item_set_label(GTK_MENU_ITEM(statusItem_), text.c_str());
  return std::nullopt;
}

}  // namespace quorvo::platform
