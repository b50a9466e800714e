#include "host/bridge.h"

#include <glib.h>

#include <cstring>
#include <memory>
#include <string_view>

#include "config/grants.h"
#include "core/app/json_limits.h"
#include "host/main_thread.h"
#include "host/page_reply.h"

namespace quorvo::host {

namespace {
// Overwrites every text inside a value (keys stay): the parse bounded its depth.
void wipeTexts(nlohmann::json& value) {
  if (value.is_string()) {
    auto& text = value.get_ref<std::string&>();
    explicit_bzero(text.data(), text.size());
  } else if (value.is_structured()) {
    for (auto& item : value) wipeTexts(item);
  }
}

struct Answer {
  std::shared_ptr<PageReply> pending;
  commands::CommandResult result;
};

void sendOnMainThread(std::shared_ptr<PageReply> pending, commands::CommandResult result) {
  auto* answer = new Answer{std::move(pending), std::move(result)};
  invokeOnMainThread(
      [](gpointer data) -> gboolean {
        auto* a = static_cast<Answer*>(data);
        if (a->result.ok) {
          a->pending->answerJson(
              a->result.value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        } else {
          a->pending->answerError(a->result.error);
        }
        return G_SOURCE_REMOVE;
      },
      answer, [](gpointer data) { delete static_cast<Answer*>(data); });
}
}  // namespace

void connectBridge(WindowManager& windows, const commands::CommandTable& table) {
  windows.setMessageHandler(
      [&table](AppWindow& window, JSCValue* value, WebKitScriptMessageReply* reply) {
        char* raw = jsc_value_to_json(value, 0);
        nlohmann::json message;
        if (raw) {
          const std::size_t length = std::strlen(raw);
          message = parseBoundedJson(std::string_view(raw, length));
          // The call may carry the API key: our copies of it are wiped, not just freed.
          explicit_bzero(raw, length);
          g_free(raw);
        }
        // Only the engine's reply is kept: the message's value and its script
        // context are the engine's. Answers are built in its latest context.
        noteEngineContext(jsc_value_get_context(value));
        auto pending = std::make_shared<PageReply>(reply, window.document, window.view);
        if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
          sendOnMainThread(pending, commands::CommandResult::failure("malformed command call"));
          wipeTexts(message);
          return;
        }
        const auto command = message["cmd"].get<std::string>();
        if (!config::isCommandGranted(window.label, command)) {
          sendOnMainThread(pending, commands::CommandResult::failure(config::refusedCommandText(
                                        window.label, commands::quoteInError(command))));
          wipeTexts(message);
          return;
        }
        static const nlohmann::json kNoArgs = nlohmann::json::object();
        auto args = message.find("args");
        table.dispatch(command, args == message.end() ? kNoArgs : *args,
                       commands::Caller{window.label}, [pending](commands::CommandResult result) {
                         sendOnMainThread(pending, std::move(result));
                       });
        // The bodies took what they keep; nothing of the call stays behind in memory.
        wipeTexts(message);
      });
}

}  // namespace quorvo::host
