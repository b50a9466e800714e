#include "host/windows.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "config/grants.h"
#include "core/app/link_policy.h"
#include "core/i18n/language.h"
#include "core/logs/log.h"
#include "host/asset_scheme.h"

namespace quorvo::host {

namespace {
constexpr const char* kHandlerName = "quorvo";
// How often the web process is asked for the pages still starting: well inside
// the watch's quiet limit, so that a page it still serves never looks stuck.
constexpr guint kProbeEveryMs = 3000;
constexpr auto kShutDownDrain = std::chrono::milliseconds(500);

void makeTransparent(GtkWindow* window) {
  GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window));
  // Without a compositor an RGBA visual only shows black where it is clear.
  if (!gdk_screen_is_composited(screen)) return;
  if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) {
    gtk_widget_set_visual(GTK_WIDGET(window), visual);
    gtk_widget_set_app_paintable(GTK_WIDGET(window), TRUE);
  }
}

std::vector<std::string> labelsOf(const config::AppContext& context) {
  std::vector<std::string> out;
  for (const auto& config : context.windows) out.push_back(config.label);
  return out;
}

std::chrono::steady_clock::time_point now() {
  return std::chrono::steady_clock::now();
}

// The page's title, once it has one, becomes the window's.
void onPageTitle(WebKitWebView* view, GParamSpec*, gpointer window) {
  const gchar* title = webkit_web_view_get_title(view);
  if (title != nullptr && *title != '\0') gtk_window_set_title(GTK_WINDOW(window), title);
}
}  // namespace

WindowManager::WindowManager(const config::AppContext& context, Options options)
    : context_(context),
      options_(std::move(options)),
      stateFile_(std::filesystem::path(options_.dataDir) / ".window-state.json"),
      watch_(labelsOf(context)) {
  saved_ = stateFile_.load();
  gate_ = [this](WebKitURISchemeRequest* request) { return gatePageRequest(request); };
}

WindowManager::~WindowManager() = default;

void WindowManager::shutDown() {
  // Destroying the views ends their web process: that is no crash to recover from.
  shuttingDown_ = true;
  apply(watch_.on(PageWatch::Event::ShutDown, now()));
  if (recovery_) {
    g_source_remove(recovery_);
    recovery_ = 0;
  }
  if (probe_) {
    g_source_remove(probe_);
    probe_ = 0;
  }
  for (auto& w : windows_) {
    if (w->window) gtk_widget_destroy(GTK_WIDGET(w->window));
    w->window = nullptr;
    w->view = nullptr;
  }
  windows_.clear();
  for (WebKitURISchemeRequest* request : heldRequests_) g_object_unref(request);
  heldRequests_.clear();
  if (webContext_) {
    g_object_unref(webContext_);
    webContext_ = nullptr;
  }
  // Let the views' last messages to their processes go out, for a short while only:
  // sources that keep coming (a worker's posts) must not hold the exit.
  const auto until = now() + kShutDownDrain;
  while (now() < until && g_main_context_iteration(nullptr, FALSE)) {
  }
}

std::string WindowManager::pageUri() const {
  return options_.pageScheme + "://localhost/index.html";
}

WebKitWebContext* WindowManager::webContext() {
  if (webContext_) return webContext_;
  const std::string data = options_.dataDir + "/webview";
  WebKitWebsiteDataManager* manager =
      webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                      options_.cacheDir.c_str(), nullptr);
  webContext_ = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  // The three views load the same page: with the memory cache on, they share
  // one decoded copy of its scripts, styles and fonts instead of three (the
  // document viewer model turns that cache off, and starts slower for it).
  webkit_web_context_set_cache_model(webContext_, WEBKIT_CACHE_MODEL_WEB_BROWSER);
  // The engine tells when it begins to launch a web process, not when the launch is
  // over: the process's first load signal says that.
  g_signal_connect(webContext_, "initialize-web-extensions", G_CALLBACK(onProcessLaunching), this);
  registerPageScheme(webContext_, options_.pageScheme,
                     options_.firstLoadFault.empty() ? nullptr : &gate_);
  return webContext_;
}

void WindowManager::createAll() {
  for (const auto& config : context_.windows) create(config);
  apply(watch_.on(PageWatch::Event::LoadsBegan, now()));
}

PageRequest WindowManager::gatePageRequest(WebKitURISchemeRequest* request) {
  const std::string& fault = options_.firstLoadFault;
  const auto colon = fault.find(':');
  if (faultUsed_ || colon == std::string::npos) return PageRequest::Serve;
  AppWindow* w = byView(webkit_uri_scheme_request_get_web_view(request));
  const std::string path = webkit_uri_scheme_request_get_path(request);
  if (!w || w->label != fault.substr(colon + 1) || path != "/index.html") return PageRequest::Serve;
  faultUsed_ = true;
  if (fault.substr(0, colon) == "fail") return PageRequest::Fail;
  heldRequests_.push_back(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)));
  return PageRequest::Hold;
}

AppWindow& WindowManager::create(const config::WindowConfig& config) {
  auto owned = std::make_unique<AppWindow>();
  AppWindow& w = *owned;
  w.label = config.label;
  w.keepsGeometry = config.label != "popup";

  w.window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(w.window, config.title.c_str());
  gtk_window_set_default_size(w.window, config.width, config.height);
  gtk_window_set_resizable(w.window, config.resizable);
  gtk_window_set_decorated(w.window, config.decorations);
  gtk_window_set_keep_above(w.window, config.alwaysOnTop);
  gtk_window_set_skip_taskbar_hint(w.window, config.skipTaskbar);
  gtk_window_set_skip_pager_hint(w.window, config.skipTaskbar);
  gtk_window_set_role(w.window, config.label.c_str());
  if (config.label == "popup") {
    // The popup must never take the focus from the application the learner writes in.
    gtk_window_set_type_hint(w.window, GDK_WINDOW_TYPE_HINT_UTILITY);
    gtk_window_set_accept_focus(w.window, FALSE);
    gtk_window_set_focus_on_map(w.window, FALSE);
  }
  if (config.transparent) makeTransparent(w.window);

  if (w.keepsGeometry) {
    auto it = saved_.find(config.label);
    if (it != saved_.end()) {
      gtk_window_set_default_size(w.window, it->second.width, it->second.height);
      gtk_window_move(w.window, it->second.x, it->second.y);
      w.geometry = it->second;
    }
  }

  w.content = webkit_user_content_manager_new();
  // The page cannot see the user's locale (the web view ignores LANG), so it is
  // handed the one that dates are written in.
  const auto dateLocale = i18n::detectDateLocale();
  const std::string labelScript =
      "Object.defineProperty(window,'__QUORVO_LABEL__',{value:" +
      nlohmann::json(config.label).dump() + ",writable:false,configurable:false});" +
      "Object.defineProperty(window,'__QUORVO_DATE_LOCALE__',{value:" +
      (dateLocale ? nlohmann::json(*dateLocale) : nlohmann::json(nullptr)).dump() +
      ",writable:false,configurable:false});";
  WebKitUserScript* script =
      webkit_user_script_new(labelScript.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(w.content, script);
  webkit_user_script_unref(script);
  if (!options_.extraScript.empty()) {
    WebKitUserScript* extra =
        webkit_user_script_new(options_.extraScript.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
    webkit_user_content_manager_add_script(w.content, extra);
    webkit_user_script_unref(extra);
  }
  webkit_user_content_manager_register_script_message_handler_with_reply(w.content, kHandlerName,
                                                                         nullptr);
  g_signal_connect(w.content, "script-message-with-reply-received::quorvo",
                   G_CALLBACK(onMessageWithReply), this);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, g_getenv("QUORVO_DEVTOOLS") != nullptr);

  // The first view starts the one web process; the others join it as related views.
  AppWindow* first = windows_.empty() ? nullptr : windows_.front().get();
  if (first) {
    w.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", first->view,
                                          "user-content-manager", w.content, "settings", settings,
                                          nullptr));
  } else {
    w.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", webContext(),
                                          "user-content-manager", w.content, "settings", settings,
                                          nullptr));
  }
  g_object_unref(settings);
  w.document = countDocuments(w.view);
  g_signal_connect(w.view, "decide-policy", G_CALLBACK(onDecidePolicy), this);
  g_signal_connect(w.view, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), this);
  g_signal_connect(w.view, "load-failed", G_CALLBACK(onLoadFailed), this);
  g_signal_connect(w.view, "load-changed", G_CALLBACK(onLoadChanged), this);
  g_signal_connect(w.view, "notify::estimated-load-progress", G_CALLBACK(onLoadProgress), this);
  // The logs page titles its window in the interface language (the configured title
  // is the English one it starts with); the other pages keep their configured title.
  if (config.label == "logs") {
    g_signal_connect(w.view, "notify::title", G_CALLBACK(onPageTitle), w.window);
  }
  if (config.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(w.view, &clear);
  }

  gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
  gtk_widget_show(GTK_WIDGET(w.view));
  g_signal_connect(w.window, "delete-event", G_CALLBACK(onDelete), this);
  g_signal_connect(w.window, "configure-event", G_CALLBACK(onConfigure), this);

  webkit_web_view_load_uri(w.view, pageUri().c_str());
  windows_.push_back(std::move(owned));
  return w;
}

AppWindow* WindowManager::find(const std::string& label) {
  for (auto& w : windows_) {
    if (w->label == label) return w.get();
  }
  return nullptr;
}

std::vector<AppWindow*> WindowManager::all() {
  std::vector<AppWindow*> out;
  for (auto& w : windows_) out.push_back(w.get());
  return out;
}

bool WindowManager::show(const std::string& label) {
  AppWindow* w = find(label);
  if (!w) return false;
  if (w->keepsGeometry && w->geometry) gtk_window_move(w->window, w->geometry->x, w->geometry->y);
  gtk_widget_show(GTK_WIDGET(w->window));
  return true;
}

bool WindowManager::hide(const std::string& label) {
  AppWindow* w = find(label);
  if (!w) return false;
  remember(*w);
  gtk_widget_hide(GTK_WIDGET(w->window));
  return true;
}

bool WindowManager::focus(const std::string& label) {
  AppWindow* w = find(label);
  if (!w) return false;
  gtk_window_present(w->window);
  return true;
}

void WindowManager::dispatch(const std::string& event, const std::string& payloadJson,
                             const std::optional<std::string>& label, bool many) {
  // The function text never changes, so the web process compiles it once; the
  // payload comes as a string argument. A script with the payload written into
  // it would be a new source each time, and the web process keeps sources it
  // has run until a full collection: a steady stream of events (the log's
  // records) then grows it by the size of what it was sent.
  // A batch (the log's records) is parsed only in a page that listens to it:
  // the stream would otherwise cost every page a parse of every record.
  static constexpr const char* kOne =
      "var d = window.__quorvoDispatch; if (d) d(e, JSON.parse(p));";
  static constexpr const char* kMany =
      "var d = window.__quorvoDispatch, l = window.__quorvoListens; if (!d || (l && !l(e))) return;"
      " var b = JSON.parse(p); for (var i = 0; i < b.length; i++) d(e, b[i]);";
  for (auto& w : windows_) {
    if (label && w->label != *label) continue;
    // Each event reaches only the windows it is for, whoever sent it.
    if (!config::isEventDeliveredTo(w->label, event)) continue;
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    g_variant_dict_insert(&args, "e", "s", event.c_str());
    g_variant_dict_insert(&args, "p", "s", payloadJson.c_str());
    GVariant* values = g_variant_ref_sink(g_variant_dict_end(&args));
    webkit_web_view_call_async_javascript_function(w->view, many ? kMany : kOne, -1, values,
                                                   nullptr, nullptr, nullptr, nullptr, nullptr);
    g_variant_unref(values);
  }
}

void WindowManager::remember(AppWindow& w) {
  if (!w.keepsGeometry || !gtk_widget_get_visible(GTK_WIDGET(w.window))) return;
  WindowGeometry g;
  gtk_window_get_position(w.window, &g.x, &g.y);
  gtk_window_get_size(w.window, &g.width, &g.height);
  w.geometry = g;
}

bool WindowManager::saveGeometry() {
  std::map<std::string, WindowGeometry> out = saved_;
  for (auto& w : windows_) {
    remember(*w);
    if (w->keepsGeometry && w->geometry) out[w->label] = *w->geometry;
  }
  saved_ = out;
  return stateFile_.save(out);
}

AppWindow* WindowManager::byWidget(GtkWidget* widget) {
  for (auto& w : windows_) {
    if (GTK_WIDGET(w->window) == widget) return w.get();
  }
  return nullptr;
}

AppWindow* WindowManager::byView(WebKitWebView* view) {
  for (auto& w : windows_) {
    if (w->view == view) return w.get();
  }
  return nullptr;
}

AppWindow* WindowManager::byContent(WebKitUserContentManager* content) {
  for (auto& w : windows_) {
    if (w->content == content) return w.get();
  }
  return nullptr;
}

gboolean WindowManager::onDelete(GtkWidget* widget, GdkEvent*, gpointer self) {
  auto* manager = static_cast<WindowManager*>(self);
  if (AppWindow* w = manager->byWidget(widget)) {
    if (manager->onCloseRequested) manager->onCloseRequested(*w);
  }
  return TRUE;  // windows are hidden, never destroyed, while the program runs
}

gboolean WindowManager::onConfigure(GtkWidget* widget, GdkEventConfigure*, gpointer self) {
  auto* manager = static_cast<WindowManager*>(self);
  if (AppWindow* w = manager->byWidget(widget)) manager->remember(*w);
  return FALSE;
}

gboolean WindowManager::onDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                       WebKitPolicyDecisionType type, gpointer self) {
  auto* manager = static_cast<WindowManager*>(self);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const std::string uri = webkit_uri_request_get_uri(request);
  const std::string own = manager->options_.pageScheme + ":";
  const bool isOwn = uri.starts_with(own) || uri == "about:blank";

  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && isOwn) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Nothing else is ever loaded inside a view. A user's link click that asks for
  // a new window, or any link click with Ctrl or Shift, goes to the system opener
  // when the link is of a scheme that may leave the program.
  webkit_policy_decision_ignore(decision);
  const bool userClick =
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
      webkit_navigation_action_is_user_gesture(action);
  const guint modifiers = webkit_navigation_action_get_modifiers(action);
  const guint button = webkit_navigation_action_get_mouse_button(action);
  const bool wantsOutside = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                            (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0;
  const bool plainButton =
      button <= 1 && (modifiers & (GDK_META_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK)) == 0;
  if (userClick && wantsOutside && plainButton && isExternallyOpenable(uri) &&
      manager->openExternal_) {
    manager->openExternal_(uri);
  }
  (void)view;
  return TRUE;
}

void WindowManager::onWebProcessTerminated(WebKitWebView* view,
                                           WebKitWebProcessTerminationReason reason,
                                           gpointer self) {
  auto* manager = static_cast<WindowManager*>(self);
  if (AppWindow* w = manager->byView(view)) w->committed = false;
  // Each of the three views reports the one process; the watch joins the
  // reports into one reload. An end the watch asked for is no news.
  if (manager->shuttingDown_ || manager->endingProcess_) return;
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED ? "it crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                        ? "it exceeded the memory limit"
                        : "it was terminated";
  manager->apply(manager->watch_.on(PageWatch::Event::ProcessEnded, now(), {}, why));
}

gboolean WindowManager::onLoadFailed(WebKitWebView* view, WebKitLoadEvent, gchar* uri,
                                     GError* error, gpointer self) {
  auto* manager = static_cast<WindowManager*>(self);
  AppWindow* w = manager->byView(view);
  const std::string own = manager->options_.pageScheme + ":";
  // A load that a newer one replaced (a reload of the pages interrupts the loads
  // under way), and anything but the program's own page, are none of the
  // watch's business.
  if (manager->shuttingDown_ || !w || !uri || !std::string(uri).starts_with(own) ||
      g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR,
                      WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
    return FALSE;
  }
  manager->apply(manager->watch_.on(PageWatch::Event::LoadFailed, now(), w->label,
                                    error ? error->message : "no reason given"));
  return TRUE;  // no error page: the page is loaded again
}

void WindowManager::progressed(WebKitWebView* view) {
  if (shuttingDown_) return;
  if (AppWindow* w = byView(view))
    apply(watch_.on(PageWatch::Event::PageProgressed, now(), w->label));
}

void WindowManager::onProcessLaunching(WebKitWebContext*, gpointer self) {
  auto* manager = static_cast<WindowManager*>(self);
  if (manager->shuttingDown_) return;
  manager->apply(manager->watch_.on(PageWatch::Event::ProcessLaunching, now()));
}

void WindowManager::onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto* manager = static_cast<WindowManager*>(self);
  AppWindow* w = manager->byView(view);
  if (!w) return;
  // Every load event comes from the web process (the load's progress does not: its first
  // step is the view's own), so the first one ends the process's launch.
  if (!manager->shuttingDown_)
    manager->apply(manager->watch_.on(PageWatch::Event::ProcessLaunched, now()));
  if (event == WEBKIT_LOAD_STARTED) w->committed = false;
  if (event == WEBKIT_LOAD_COMMITTED) w->committed = true;
  manager->progressed(view);
}

void WindowManager::onLoadProgress(WebKitWebView* view, GParamSpec*, gpointer self) {
  static_cast<WindowManager*>(self)->progressed(view);
}

gboolean WindowManager::onProbe(gpointer self) {
  auto* manager = static_cast<WindowManager*>(self);
  const auto starting = manager->watch_.starting();
  if (starting.empty() || manager->shuttingDown_) {
    manager->probe_ = 0;
    return G_SOURCE_REMOVE;
  }
  // A page busy running its scripts gives no load signals; its web process
  // answering for its document is the sign that it is served, not lost. Before
  // the page's document has committed there is nothing of it to ask.
  struct Probe {
    WindowManager* manager;
    std::weak_ptr<std::uint64_t> document;
    std::uint64_t at;
  };
  for (const auto& label : starting) {
    AppWindow* w = manager->find(label);
    if (!w || !w->committed) continue;
    webkit_web_view_evaluate_javascript(
        w->view, "0", -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Probe> probe(static_cast<Probe*>(data));
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (value) g_object_unref(value);
          if (error) {
            g_error_free(error);
            return;
          }
          const auto document = probe->document.lock();
          if (document && *document == probe->at)
            probe->manager->progressed(WEBKIT_WEB_VIEW(source));
        },
        new Probe{manager, w->document, *w->document});
  }
  return G_SOURCE_CONTINUE;
}

gboolean WindowManager::onStartTimeUp(gpointer self) {
  auto* manager = static_cast<WindowManager*>(self);
  manager->startCheck_ = 0;
  manager->apply(manager->watch_.on(PageWatch::Event::StartTimeUp, now()));
  return G_SOURCE_REMOVE;
}

void WindowManager::armStartCheck(std::optional<std::chrono::milliseconds> after) {
  if (startCheck_) {
    g_source_remove(startCheck_);
    startCheck_ = 0;
  }
  if (!after) return;
  startCheck_ = g_timeout_add(static_cast<guint>(after->count()), onStartTimeUp, this);
  if (!probe_) probe_ = g_timeout_add(kProbeEveryMs, onProbe, this);
}

void WindowManager::apply(const PageWatch::Decision& decision) {
  using Kind = PageWatch::Decision::Kind;
  if (decision.kind == Kind::Nothing) return;
  if (decision.kind == Kind::ArmStartCheck) return armStartCheck(decision.after);
  if (decision.kind == Kind::StopStartCheck) return armStartCheck(std::nullopt);
  // A reload: the pages still starting keep their own check.
  armStartCheck(decision.checkAfter);
  logs::error("app_lib", decision.line);
  reloading_ = decision.pages;
  if (decision.terminate) {
    endingProcess_ = true;
    for (auto& w : windows_) webkit_web_view_terminate_web_process(w->view);
    endingProcess_ = false;
  }
  if (recovery_) g_source_remove(recovery_);
  if (decision.after.count() > 0) {
    logs::error("app_lib", "[app] the pages keep failing; reloading them in " +
                               std::to_string(decision.after.count() / 1000) + " s");
    if (decision.tellLearner && onPagesLost) onPagesLost();
    recovery_ = g_timeout_add(static_cast<guint>(decision.after.count()), recoverPages, this);
  } else {
    recovery_ = g_idle_add(recoverPages, this);
  }
}

gboolean WindowManager::recoverPages(gpointer self) {
  auto* manager = static_cast<WindowManager*>(self);
  manager->recovery_ = 0;
  const auto pages = std::move(manager->reloading_);
  manager->reloading_.clear();
  if (pages.empty()) return G_SOURCE_REMOVE;
  std::string named;
  for (const auto& label : pages) named += (named.empty() ? "" : ", ") + label;
  logs::info("app_lib",
             pages.size() == manager->windows_.size()
                 ? std::string("[app] reloading the pages")
                 : "[app] reloading the " + named + (pages.size() == 1 ? " page" : " pages"));
  const std::string uri = manager->pageUri();
  for (const auto& label : pages) {
    if (AppWindow* w = manager->find(label)) webkit_web_view_load_uri(w->view, uri.c_str());
  }
  for (const auto& label : pages) {
    manager->apply(manager->watch_.on(PageWatch::Event::LoadsBegan, now(), label));
  }
  return G_SOURCE_REMOVE;
}

gboolean WindowManager::onMessageWithReply(WebKitUserContentManager* content, JSCValue* value,
                                           WebKitScriptMessageReply* reply, gpointer self) {
  auto* manager = static_cast<WindowManager*>(self);
  AppWindow* w = manager->byContent(content);
  const char* current = w ? webkit_web_view_get_uri(w->view) : nullptr;
  const std::string own = manager->options_.pageScheme + "://";
  // Only the program's own pages may call: never a page that got in some other way.
  if (!w || !current || !std::string(current).starts_with(own) || !manager->onMessage_) {
    webkit_script_message_reply_return_error_message(reply, "forbidden");
    return TRUE;
  }
  manager->apply(manager->watch_.on(PageWatch::Event::PageSpoke, now(), w->label));
  manager->onMessage_(*w, value, reply);
  return TRUE;
}

}  // namespace quorvo::host
