#include "host/page_reply.h"

#include "host/main_thread.h"

#include <memory>

namespace quorvo::host {

namespace {
constexpr const char* kPageGone = "the page that asked is gone";

// The engine's script context of the latest message: the one the engine builds
// its own values in. A value for the engine must come from its context (a
// context of the program's own is another virtual machine, whose strings the
// engine then frees in its own, which corrupts the heap), and the context of an
// older message may be one the engine has let go and replaced since. Kept with
// a flag that the context's end clears.
struct EngineContext {
  JSCContext* context = nullptr;
  bool alive = false;
};
EngineContext& engine() {
  static EngineContext current;
  return current;
}
void contextEnded(gpointer, GObject*) {
  engine().alive = false;
}
}  // namespace

void noteEngineContext(JSCContext* context) {
  auto& current = engine();
  if (!context || (current.context == context && current.alive)) return;
  if (current.context) {
    if (current.alive) g_object_weak_unref(G_OBJECT(current.context), contextEnded, nullptr);
    g_object_unref(current.context);
  }
  current.context = JSC_CONTEXT(g_object_ref(context));
  current.alive = true;
  g_object_weak_ref(G_OBJECT(context), contextEnded, nullptr);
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

PageReply::PageReply(WebKitScriptMessageReply* reply, const DocumentCount& document)
    : reply_(webkit_script_message_reply_ref(reply)),
      document_(document),
      at_(document ? *document : 0) {}

PageReply::~PageReply() {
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
  if (!engine().alive) {
    // No context of the engine's to build the value in: the page hears of it
    // rather than waiting for ever.
    webkit_script_message_reply_return_error_message(reply_, "the answer could not be handed over");
    return false;
  }
  JSCValue* value = jsc_value_new_from_json(engine().context, json.c_str());
  if (!value) {
    webkit_script_message_reply_return_error_message(reply_, "unreadable answer");
    return false;
  }
  webkit_script_message_reply_return_value(reply_, value);
  g_object_unref(value);
  return true;
}

bool PageReply::answerError(const std::string& text) {
  if (!take()) return false;
  webkit_script_message_reply_return_error_message(reply_, text.c_str());
  return true;
}

}  // namespace quorvo::host
