#include "host/page_reply.h"

#include "host/main_thread.h"

#include <memory>

namespace quorvo::host {

namespace {
constexpr const char* kPageGone = "the page that asked is gone";
constexpr const char* kNotHandedOver = "the answer could not be handed over";

// How long after the engine last used its script context a value built in it
// is still read there. The engine lets a context go once it has been unused
// for 10 s and makes a new one, in a virtual machine of its own, the next time
// it needs one; it reads an answer's value in its context of that moment, so a
// value from the one before would be read by a virtual machine that does not
// own it. The margin covers the engine's timer and ours.
constexpr gint64 kFreshForUs = 8 * G_USEC_PER_SEC;

// The engine's script context of the latest message: the one the engine builds
// its own values in. A value for the engine must come from its context (a
// context of the program's own is another virtual machine, whose strings the
// engine then frees in its own, which corrupts the heap). Kept with a flag that
// the context's end clears, and the time the engine was last seen using it.
struct EngineContext {
  JSCContext* context = nullptr;
  bool alive = false;
  gint64 seenAt = 0;
  guint letGo = 0;  // the timer that lets a stale context go
};
EngineContext& engine() {
  static EngineContext current;
  return current;
}
void contextEnded(gpointer, GObject*) {
  engine().alive = false;
}
bool engineContextFresh() {
  const auto& current = engine();
  return current.alive && g_get_monotonic_time() - current.seenAt < kFreshForUs;
}

void releaseContext() {
  auto& current = engine();
  if (!current.context) return;
  if (current.alive) g_object_weak_unref(G_OBJECT(current.context), contextEnded, nullptr);
  g_object_unref(current.context);
  current.context = nullptr;
  current.alive = false;
}

gboolean letGoIfStale(gpointer) {
  auto& held = engine();
  held.letGo = 0;
  const gint64 left = kFreshForUs - (g_get_monotonic_time() - held.seenAt);
  if (left > 0) {
    held.letGo = g_timeout_add(static_cast<guint>(left / 1000) + 1, letGoIfStale, nullptr);
  } else {
    releaseContext();
  }
  return G_SOURCE_REMOVE;
}

// The engine used its context now. Once no answer may be built in it any more,
// the program lets it go: holding it would keep the engine's virtual machine,
// with everything the pages' messages left in it, after the engine let it go.
void seenNow() {
  auto& current = engine();
  current.seenAt = g_get_monotonic_time();
  if (!current.letGo)
    current.letGo = g_timeout_add(static_cast<guint>(kFreshForUs / 1000), letGoIfStale, nullptr);
}

// Main thread, with a fresh engine context. Handing a value over is a use of
// the engine's context, which keeps it for another 10 s.
void sendValue(WebKitScriptMessageReply* reply, const std::string& json) {
  JSCValue* value = jsc_value_new_from_json(engine().context, json.c_str());
  if (!value) {
    webkit_script_message_reply_return_error_message(reply, "unreadable answer");
    return;
  }
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
  seenNow();
}

// An answer waiting for the engine to name its context of now.
struct Handover {
  WebKitScriptMessageReply* reply;
  std::weak_ptr<std::uint64_t> document;
  std::uint64_t at;
  std::string json;
};

// Any value the engine hands the program is built in its context of that
// moment: a trivial script's result names it, and the answer is built in it
// within the same turn of the main loop, before the engine can let it go.
void handOverLater(WebKitWebView* view, WebKitScriptMessageReply* reply,
                   const std::weak_ptr<std::uint64_t>& document, std::uint64_t at,
                   const std::string& json) {
  webkit_web_view_evaluate_javascript(
      view, "0", -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Handover> handover(static_cast<Handover*>(data));
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value) {
          noteEngineContext(jsc_value_get_context(value));
          g_object_unref(value);
        }
        if (error) g_error_free(error);
        const auto shown = handover->document.lock();
        if (!shown || *shown != handover->at)
          webkit_script_message_reply_return_error_message(handover->reply, kPageGone);
        else if (!value || !engineContextFresh())
          webkit_script_message_reply_return_error_message(handover->reply, kNotHandedOver);
        else
          sendValue(handover->reply, handover->json);
        webkit_script_message_reply_unref(handover->reply);
      },
      new Handover{webkit_script_message_reply_ref(reply), document, at, json});
}
}  // namespace

void noteEngineContext(JSCContext* context) {
  auto& current = engine();
  if (!context) return;
  // The engine hands a value over only in its context of the moment.
  seenNow();
  if (current.context == context && current.alive) return;
  releaseContext();
  current.context = JSC_CONTEXT(g_object_ref(context));
  current.alive = true;
  g_object_weak_ref(G_OBJECT(context), contextEnded, nullptr);
}

JSCContext* latestEngineContext() {
  return engine().alive ? engine().context : nullptr;
}

DocumentCount countDocuments(WebKitWebView* view) {
  auto count = std::make_shared<std::uint64_t>(0);
  // Each handler holds the count until the view drops its handlers.
  const auto hold = [&count] { return new DocumentCount(count); };
  const auto release = [](gpointer data, GClosure*) { delete static_cast<DocumentCount*>(data); };
  g_signal_connect_data(view, "load-changed",
                        G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                          if (event == WEBKIT_LOAD_COMMITTED) ++**static_cast<DocumentCount*>(data);
                        }),
                        hold(), release, G_CONNECT_DEFAULT);
  g_signal_connect_data(view, "web-process-terminated",
                        G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason,
                                       gpointer data) { ++**static_cast<DocumentCount*>(data); }),
                        hold(), release, G_CONNECT_DEFAULT);
  return count;
}

PageReply::PageReply(WebKitScriptMessageReply* reply, const DocumentCount& document,
                     WebKitWebView* view)
    : reply_(webkit_script_message_reply_ref(reply)),
      document_(document),
      at_(document ? *document : 0) {
  g_weak_ref_init(&view_, view);
}

PageReply::~PageReply() {
  g_weak_ref_clear(&view_);
  // The last holder may be a worker that completed the command: the engine's
  // reply is let go on the main thread, as everything of the engine is.
  invokeOnMainThread(
      [](gpointer reply) -> gboolean {
        webkit_script_message_reply_unref(static_cast<WebKitScriptMessageReply*>(reply));
        return G_SOURCE_REMOVE;
      },
      reply_, nullptr);
}

bool PageReply::pageLives() const {
  const auto document = document_.lock();
  return document && *document == at_;
}

bool PageReply::take() {
  if (answered_) return false;
  answered_ = true;
  if (pageLives()) return true;
  // The engine still expects its reply completed once; a text needs no script
  // context, and no page is left to read it.
  webkit_script_message_reply_return_error_message(reply_, kPageGone);
  return false;
}

bool PageReply::answerJson(const std::string& json) {
  if (!take()) return false;
  if (engineContextFresh()) {
    sendValue(reply_, json);
    return true;
  }
  auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&view_));
  if (!view) {
    webkit_script_message_reply_return_error_message(reply_, kPageGone);
    return false;
  }
  handOverLater(view, reply_, document_, at_, json);
  g_object_unref(view);
  return true;
}

bool PageReply::answerError(const std::string& text) {
  if (!take()) return false;
  webkit_script_message_reply_return_error_message(reply_, text.c_str());
  return true;
}

}  // namespace quorvo::host
