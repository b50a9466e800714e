#include "host/bridge.h"

#include <glib.h>

#include <memory>

#include "config/grants.h"

namespace quorvo::host {

namespace {
// A pending answer: holds the reply and its script context until it is sent.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
};

struct Answer {
  std::shared_ptr<PendingReply> pending;
  commands::CommandResult result;
};

void sendOnMainThread(std::shared_ptr<PendingReply> pending, commands::CommandResult result) {
  auto* answer = new Answer{std::move(pending), std::move(result)};
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* a = static_cast<Answer*>(data);
        if (a->result.ok) {
          const std::string json =
              a->result.value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
          JSCValue* value = jsc_value_new_from_json(a->pending->context, json.c_str());
          webkit_script_message_reply_return_value(a->pending->reply, value);
          g_object_unref(value);
        } else {
          webkit_script_message_reply_return_error_message(a->pending->reply,
                                                           a->result.error.c_str());
        }
        return G_SOURCE_REMOVE;
      },
      answer, [](gpointer data) { delete static_cast<Answer*>(data); });
}
}  // namespace

void connectBridge(WindowManager& windows, const commands::CommandTable& table) {
  windows.setMessageHandler([&table](AppWindow& window, JSCValue* value,
                                     WebKitScriptMessageReply* reply) {
    char* raw = jsc_value_to_json(value, 0);
    nlohmann::json message = raw ? nlohmann::json::parse(raw, nullptr, false) : nlohmann::json();
    g_free(raw);
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
      sendOnMainThread(pending, commands::CommandResult::failure("malformed command call"));
      return;
    }
    const auto command = message["cmd"].get<std::string>();
    if (!config::isCommandGranted(window.label, command)) {
      sendOnMainThread(pending, commands::CommandResult::failure(
                                    config::refusedCommandText(window.label, command)));
      return;
    }
    nlohmann::json args = message.value("args", nlohmann::json::object());
    table.dispatch(command, args, commands::Caller{window.label},
                   [pending](commands::CommandResult result) {
                     sendOnMainThread(pending, std::move(result));
                   });
  });
}

}  // namespace quorvo::host
