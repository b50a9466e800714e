/*
 * Wires the chat into the host. It builds one `ChatOperations` whose dependency hooks reach the
 * frame settings, learning profiles, model access, database, credits and host events. It publishes
 * the shared thread store and keeps that store bound to the current account. It then registers the
 * chat commands. `installChat` must run before any chat command is dispatched, because the
 * handlers capture the operations it creates. Sends run on a dedicated two-thread pool, writes run
 * on the shared workers through `replyFromWorker`, and the light calls answer at once on the
 * dispatching thread.
 */
#include "host/chat_wiring.h"

#include "core/chat/chat_operations.h"
#include "core/correction/flow_texts.h"
#include "core/data/corrections.h"
#include "core/data/database.h"
#include "core/data/llm_requests.h"
#include "core/data/uuid.h"
#include "core/data/vocabulary.h"
#include "core/i18n/translator.h"
#include "core/logs/log.h"
#include "core/settings/settings.h"
#include "host/account_wiring.h"
#include "host/frame_wiring.h"
#include "host/host_events.h"
#include "host/learning_wiring.h"
#include "host/llm_wiring.h"
#include "host/worker_reply.h"

namespace quorvo::host {

using commands::CommandResult;
using commands::CommandSpec;
using nlohmann::json;
namespace args = commands::args;

namespace {

// Process-wide state filled by `installChat`. `chat_send` reaches the pool through `services()` at
// the moment it is dispatched.
struct ChatServices {
  std::shared_ptr<chat::ChatOperations> operations;
  // A send waits for the model for up to half a minute: it has threads of its own,
  // so the shared workers stay free for saves and reads meanwhile.
  std::unique_ptr<WorkerPool> sends;
};

ChatServices& services() {
  static ChatServices s;
  return s;
}

// The host objects are fetched once here and captured by value, while model access and the
// database are looked up anew on each call.
chat::ChatDependencies chatDependencies(Host& host) {
  chat::ChatDependencies d;
  d.store = chatThreadStore();
  auto language = frameLanguage(host);
  d.texts = std::make_shared<correction::FlowTexts>(
      std::make_shared<i18n::Translator>(),
      [language] { return language ? language->value() : std::string("en"); });
  auto profiles = learningProfiles(host);
  d.llmProfile = [profiles] {
    // With no learning profiles, no model profile is reported.
    return profiles ? profiles->llmProfile() : std::optional<data::LlmProfile>();
  };
  d.profileIds = [profiles] {
    // With no learning profiles, the list of profile ids stays empty.
    std::vector<std::int64_t> ids;
    if (profiles) {
      for (const auto& row : profiles->profiles()) ids.push_back(row.id);
    }
    return ids;
  };
  auto settings = frameSettings(host);
  d.loadModel = [settings] { return settings->loadModel(); };
  d.saveChatAction = [settings](const std::string& action) { settings->saveChatAction(action); };
  d.loadChatAction = [settings] { return settings->loadChatAction(); };
  // `host` is captured by reference, so the access is resolved at call time for the model asked
  // for.
  d.resolveAccess = [&host](const std::string& modelId) {
    return llm::resolveLlmAccess(llmAccess(host), modelId);
  };
  d.askQuestion = [](const llm::AskQuestionRequest& request) { return llm::askQuestion(request); };
  d.saveCorrection = [](const std::string& original, const llm::text::CheckResult& result,
                        std::int64_t profileId, const data::SaveCorrectionOptions& options) {
    // Each database hook fetches the database when it is called rather than holding a connection.
    auto db = data::getDatabase();
    return data::saveCorrection(*db, original, result, profileId, options);
  };
  d.saveChatSource = [](const data::ChatSourceMessage& target, std::int64_t profileId,
                        const std::string& targetLang, const std::string& meaningLang,
                        const std::string& key, const data::BoundaryToken& token) {
    auto db = data::getDatabase();
    return data::saveChatSource(*db, target, profileId, targetLang, meaningLang, key, token);
  };
  d.deleteVocabularyGap = [](std::int64_t id) {
    auto db = data::getDatabase();
    data::deleteVocabularyGap(*db, id);
  };
  d.saveLlmRequest = [](const std::string& model, const llm::LlmUsage& usage,
                        std::int64_t profileId, const data::BoundaryToken& token) {
    auto db = data::getDatabase();
    // Only completed requests come through this hook, so each one is recorded with the status
    // "success".
    data::saveLlmRequest(*db, model, usage, "success", profileId, token);
  };
  auto credits = llmCredits(host);
  d.refreshCredits = [credits] {
    // When no credits object exists, nothing is refreshed.
    if (credits) credits->refresh(true);
  };
  auto events = host.events;
  // Chat events are emitted by name only, with a null payload.
  d.emit = [events](const std::string& event) { events->emit(event, nullptr); };
  // Background jobs go to the host's shared workers, not to the send pool.
  d.runInBackground = [&host](std::function<void()> job) { host.workers->post(std::move(job)); };
  d.newUuid = [] { return data::newUuid(); };
  return d;
}

// The chat's own refusals (an unknown action or slot, a question over the limit) and
// failures answer as the command's error text.
template <typename Work>
void answer(commands::Reply reply, Work work) {
  // Any `std::exception` thrown by the work becomes the command's error text, taken from `what()`;
  // anything else propagates.
  try {
    reply(CommandResult::success(work()));
  } catch (const std::exception& e) {
    reply(CommandResult::failure(e.what()));
  }
}

}  // namespace

std::shared_ptr<chat::ChatThreadStore> chatThreadStore() {
  // The store is created on the first call and shared by every caller after that, including the
  // dependencies built before `installChat` publishes it.
  static const auto store = std::make_shared<chat::ChatThreadStore>();
  return store;
}

void installChat(Host& host) {
  auto& s = services();
  // Two threads allow two sends at once; further sends queue behind them.
  s.sends = std::make_unique<WorkerPool>(2);
  s.operations = std::make_shared<chat::ChatOperations>(chatDependencies(host));
  // Only the main window draws the chat: its changes reach no other page.
  publishStore(host, chatThreadStore());
  // The chat follows the account holder: another account (or none) drops every
  // thread, and answers begun for the former account are dropped with them. The
  // holder tells the account it already has, so a session restored before this
  // line ran is not missed.
  accountEpoch(host).follow([](const account::AccountEpoch::Snapshot& now) {
    // A new account id or epoch resets the store, so answers tagged with the earlier epoch no
    // longer land.
    chatThreadStore()->setAccount(now.accountId, now.accountEpoch);
  });

  // The shared pointer is copied into each handler, which keeps the operations alive as long as
  // the table holds the handlers.
  auto ops = s.operations;
  auto& table = host.commands;
  table.add(CommandSpec{
      "chat_send", {{"action", args::text()}}, [ops](const json& a, const auto&, auto reply) {
        auto action = a["action"].get<std::string>();
        // The reply is moved into the job and answered from a send thread once the model returns.
        services().sends->post([ops, action, reply = std::move(reply)] {
          answer(reply, [&] { return ops->send(action).toJson(); });
        });
      }});
  table.add(CommandSpec{"chat_stop", {}, [ops](const json&, const auto&, auto reply) {
                          // Stop, close and the draft update are answered inline on the thread
                          // that dispatched them.
                          answer(reply, [&] {
                            ops->stop();
                            return json(nullptr);
                          });
                        }});
  table.add(CommandSpec{"chat_close", {}, [ops](const json&, const auto&, auto reply) {
                          answer(reply, [&] {
                            ops->close();
                            return json(nullptr);
                          });
                        }});
  table.add(CommandSpec{
      "chat_set_draft", {{"draft", args::text()}}, [ops](const json& a, const auto&, auto reply) {
        answer(reply, [&] {
          ops->setDraft(a["draft"].get<std::string>());
          return json(nullptr);
        });
      }});
  table.add(CommandSpec{"chat_toggle_save",
                        {{"messageId", args::i64()}, {"slot", args::any()}},
                        [&host, ops](const json& a, const auto&, auto reply) {
                          const auto id = a["messageId"].get<std::int64_t>();
                          auto slot = a["slot"];
                          // `slot` is passed through unchecked as any JSON; the chat rejects
                          // unknown slots itself.
                          replyFromWorker(host, std::move(reply), [ops, id, slot] {
                            return ops->toggleSave(id, slot).toJson();
                          });
                        }});
  table.add(CommandSpec{"chat_retry_correction_save",
                        {{"messageId", args::i64()}},
                        [&host, ops](const json& a, const auto&, auto reply) {
                          const auto id = a["messageId"].get<std::int64_t>();
                          replyFromWorker(host, std::move(reply), [ops, id] {
                            // This retries the correction save for a message whose earlier save
                            // did not land.
                            ops->saveCorrection(id);
                            return json(nullptr);
                          });
                        }});
  // The action the Ask page starts with: the one chosen last.
  auto settings = frameSettings(host);
  table.add(CommandSpec{"chat_action", {}, [settings](const json&, const auto&, auto reply) {
                          // This reads the chat action that `saveChatAction` stored when a chat
                          // action was last chosen.
                          answer(reply, [&] { return json(settings->loadChatAction()); });
                        }});
  // The main window's answer to "Discuss in chat": true when the chat took the look-up.
  table.add(CommandSpec{"chat_start_from_lookup",
                        {{"question", args::any(), true},
                         {"result", args::any(), true},
                         {"origin", args::any(), true},
                         {"saved", args::any(), true}},
                        [ops](const json& a, const auto&, auto reply) {
                          // Each of the four fields is optional; a missing one is passed on as
                          // JSON null.
                          answer(reply, [&] {
                            return json(
                                ops->startFromLookup({{"question", a.value("question", json())},
                                                      {"result", a.value("result", json())},
                                                      {"origin", a.value("origin", json())},
                                                      {"saved", a.value("saved", json())}}));
                          });
                        }});
}

}  // namespace quorvo::host
