#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "config/app_config.h"
#include "core/app/window_state.h"
#include "host/asset_scheme.h"
#include "host/page_reply.h"
#include "host/page_watch.h"

namespace quorvo::host {

// One program window: a GTK toplevel holding the web view that loads the page.
struct AppWindow {
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  std::optional<WindowGeometry> geometry;  // last known, for the windows that keep it
  bool keepsGeometry = false;
  // The document the view shows; answers to an earlier one are not sent.
  DocumentCount document;
  bool committed = false;  // the page's own document has replaced the one before
};

// Creates the three windows hidden, hides instead of closing, keeps the size and
// position of "main" and "logs", and keeps every view on the program's own pages.
class WindowManager {
 public:
  struct Options {
    std::string pageScheme;
    std::string dataDir;  // web view storage and ".window-state.json"
    std::string cacheDir;
    std::string extraScript;  // test builds: injected into every page after load
    // Test sessions: "hold:LABEL" or "fail:LABEL" makes the first request for
    // that page's document hang or fail; empty in a normal session.
    std::string firstLoadFault;
  };
  using MessageHandler = std::function<void(AppWindow&, JSCValue*, WebKitScriptMessageReply*)>;
  using ExternalOpener = std::function<void(const std::string& uri)>;

  WindowManager(const config::AppContext& context, Options options);
  ~WindowManager();

  void setMessageHandler(MessageHandler handler) { onMessage_ = std::move(handler); }
  void setExternalOpener(ExternalOpener opener) { openExternal_ = std::move(opener); }

  // Creates every configured window, hidden, in configuration order, and loads the page.
  void createAll();

  AppWindow* find(const std::string& label);
  std::vector<AppWindow*> all();
  bool show(const std::string& label);
  bool hide(const std::string& label);
  bool focus(const std::string& label);

  // Hands an event to the pages' dispatcher in every window it is for (see
  // config::isEventDeliveredTo), or in the one labelled if it is for that one:
  // `payloadJson` is one payload, or with `many` a JSON array of payloads
  // dispatched in turn.
  void dispatch(const std::string& event, const std::string& payloadJson,
                const std::optional<std::string>& label, bool many = false);

  // Destroys every window and its view at exit, so that the web processes are
  // told the pages are gone before the program leaves.
  void shutDown();

  // Writes the geometry of the windows that keep it; false when it could not.
  bool saveGeometry();

  // Called on every close request; the close is always prevented.
  std::function<void(AppWindow&)> onCloseRequested;
  // Called when the pages' web process keeps ending and the reloads are paused.
  std::function<void()> onPagesLost;

 private:
  AppWindow& create(const config::WindowConfig& config);
  WebKitWebContext* webContext();
  static gboolean onDelete(GtkWidget* widget, GdkEvent* event, gpointer self);
  static gboolean onConfigure(GtkWidget* widget, GdkEventConfigure* event, gpointer self);
  static gboolean onDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer self);
  static gboolean onMessageWithReply(WebKitUserContentManager* manager, JSCValue* value,
                                     WebKitScriptMessageReply* reply, gpointer self);
  static void onWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                     gpointer self);
  static gboolean onLoadFailed(WebKitWebView* view, WebKitLoadEvent event, gchar* uri,
                               GError* error, gpointer self);
  static void onProcessLaunching(WebKitWebContext* context, gpointer self);
  static void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static void onLoadProgress(WebKitWebView* view, GParamSpec*, gpointer self);
  static gboolean onStartTimeUp(gpointer self);
  static gboolean onProbe(gpointer self);
  static gboolean recoverPages(gpointer self);
  // Carries out what the page watch decided.
  void apply(const PageWatch::Decision& decision);
  void armStartCheck(std::optional<std::chrono::milliseconds> after);
  void progressed(WebKitWebView* view);
  PageRequest gatePageRequest(WebKitURISchemeRequest* request);
  void remember(AppWindow& w);
  AppWindow* byWidget(GtkWidget* widget);
  AppWindow* byView(WebKitWebView* view);
  AppWindow* byContent(WebKitUserContentManager* content);
  std::string pageUri() const;

  const config::AppContext& context_;
  Options options_;
  std::vector<std::unique_ptr<AppWindow>> windows_;
  WebKitWebContext* webContext_ = nullptr;
  WindowStateFile stateFile_;
  std::map<std::string, WindowGeometry> saved_;
  MessageHandler onMessage_;
  ExternalOpener openExternal_;
  bool shuttingDown_ = false;
  PageWatch watch_;
  guint recovery_ = 0;  // the pending reload of `reloading_`
  std::vector<std::string> reloading_;
  guint startCheck_ = 0;        // fires when the pages have had their time to start
  guint probe_ = 0;             // asks the web process, now and then, for the pages still starting
  bool endingProcess_ = false;  // the process ends because the watch asked it to
  PageRequestGate gate_;
  bool faultUsed_ = false;
  std::vector<WebKitURISchemeRequest*> heldRequests_;  // test sessions only
};

}  // namespace quorvo::host
