/*
 * Points the learning database at a file in the app data directory and builds the language-profile
 * store, then registers the commands that load, switch, add, edit, count and remove profiles.
 * installLearning fills a function-local static slot with the store before publishing it, so
 * learningProfiles answers null until installLearning has run. The store reaches the database, the
 * tray, the chat thread store and the frame language only through the closures in its
 * dependencies, most of which look their target up at call time. Each command reads its arguments
 * on the calling side, copies them into a closure and hands that closure, which returns json, to
 * replyFromWorker.
 */
#include "host/learning_wiring.h"

#include <glib.h>

#include "core/app/paths.h"
#include "core/data/corrections.h"
#include "core/data/database.h"
#include "core/data/file_key_value_store.h"
#include "core/data/profiles.h"
#include "core/logs/log.h"
#include "core/tray/tray.h"
#include "host/chat_wiring.h"
#include "host/frame_wiring.h"
#include "host/main_thread.h"
#include "host/worker_reply.h"

namespace quorvo::host {

using commands::CommandSpec;
using nlohmann::json;
namespace args = commands::args;

namespace {
// Empty until installLearning assigns it; learningProfiles answers from here, whatever Host it is
// given.
std::shared_ptr<data::ProfileStore>& profilesSlot() {
  static std::shared_ptr<data::ProfileStore> slot;
  return slot;
}
}  // namespace

// The function is moved to the heap so that it outlives this call. The first callback runs it and
// returns G_SOURCE_REMOVE so it runs once, and the second callback deletes it.
void onMainThread(std::function<void()> fn) {
  auto* job = new std::function<void()>(std::move(fn));
  invokeOnMainThread(
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

std::shared_ptr<data::ProfileStore> learningProfiles(const Host&) {
  return profilesSlot();
}

void installLearning(Host& host) {
  // Only the path is set here; nothing is opened.
  const auto dir = appDataDir(host.context.identity.identifier);
  data::configureDatabasePath((dir / "quorvo.db").string());

  data::ProfileStore::Dependencies deps;
  // Resolved at each call, so the store never holds the database itself.
  deps.database = [] { return data::getDatabase(); };
  deps.storage = std::make_shared<data::FileKeyValueStore>(dir / "local-storage.json");
  auto language = frameLanguage(host);
  // Read at each call; with no frame language the explanations fall back to "en".
  deps.explanationLang = [language] { return language ? language->value() : std::string("en"); };
  auto tray = host.tray;
  deps.updateTrayProfiles = [tray](const std::vector<data::TrayProfileEntry>& entries,
                                   std::optional<std::int64_t> activeId) {
    // Without a tray the profile list is dropped, not queued.
    if (!tray) return;
    std::vector<tray::TrayProfileEntry> items;
    // The entries are copied into the tray's own type on the calling thread, so the main-thread
    // job owns everything it touches.
    for (const auto& e : entries) items.push_back({e.id, e.langCode, e.level});
    // The tray's view is GTK: it changes on the main thread only.
    onMainThread([tray, items = std::move(items), activeId]() mutable {
      // A non-empty answer is the failure text; it is logged and the tray keeps what it showed.
      if (auto failure = tray->updateProfiles(std::move(items), activeId)) {
        logs::warn("app_lib", "[tray] failed to update profiles: " + *failure);
      }
    });
  };
  // Passes the surviving profile ids, so the chat threads of other profiles can be pruned.
  deps.retainChatThreads = [](const std::vector<std::int64_t>& ids) {
    chatThreadStore()->pruneProfiles(ids);
  };
  deps.selectChatThread = [](std::optional<std::int64_t> id) {
    chatThreadStore()->selectProfile(id);
  };

  auto store = std::make_shared<data::ProfileStore>(std::move(deps));
  // Set before the store is published and the commands are added, so any command or later install
  // step sees the same store.
  profilesSlot() = store;
  publishStore(host, store);

  auto& table = host.commands;
  table.add(CommandSpec{"profiles_load", {}, [&host, store](const json&, const auto&, auto reply) {
                          replyFromWorker(host, std::move(reply), [store] {
                            store->load();
                            return json(nullptr);
                          });
                        }});
  // Older rows get their pattern keys in the background at start; a failure only
  // means they are grouped later.
  table.add(CommandSpec{
      "history_backfill_pattern_keys", {}, [&host](const json&, const auto&, auto reply) {
        replyFromWorker(host, std::move(reply), [] {
          auto db = data::getDatabase();
          return json(data::backfillPatternKeys(*db));
        });
      }});
  table.add(CommandSpec{"profiles_switch",
                        {{"id", args::i64()}},
                        [&host, store](const json& a, const auto&, auto reply) {
                          // Parsed here so the worker closure captures plain values, not the
                          // request json.
                          const auto id = a["id"].get<std::int64_t>();
                          replyFromWorker(host, std::move(reply), [store, id] {
                            // An unknown id is reported by throwing, with the text from
                            // noSuchProfileText.
                            if (!store->switchProfile(id)) {
                              throw std::invalid_argument(data::noSuchProfileText(id));
                            }
                            return json(nullptr);
                          });
                        }});
  table.add(CommandSpec{"profiles_add",
                        {{"langCode", args::text()}, {"level", args::text()}},
                        [&host, store](const json& a, const auto&, auto reply) {
                          auto lang = a["langCode"].get<std::string>();
                          auto level = a["level"].get<std::string>();
                          replyFromWorker(host, std::move(reply), [store, lang, level] {
                            return json(store->addProfile(lang, level));
                          });
                        }});
  table.add(CommandSpec{"profiles_edit",
                        {{"id", args::i64()}, {"level", args::text()}},
                        [&host, store](const json& a, const auto&, auto reply) {
                          const auto id = a["id"].get<std::int64_t>();
                          auto level = a["level"].get<std::string>();
                          replyFromWorker(host, std::move(reply), [store, id, level] {
                            store->editProfile(id, level);
                            return json(nullptr);
                          });
                        }});
  // Read before the learner confirms a removal, so the question can say what goes.
  table.add(CommandSpec{"profiles_removal_counts",
                        {{"id", args::i64()}},
                        [&host](const json& a, const auto&, auto reply) {
                          const auto id = a["id"].get<std::int64_t>();
                          replyFromWorker(host, std::move(reply), [id] {
                            auto db = data::getDatabase();
                            // Only counts; nothing is removed until profiles_remove.
                            const auto counts = data::countProfileContent(*db, id);
                            return json{{"corrections", counts.corrections},
                                        {"words", counts.words},
                                        {"exercises", counts.exercises}};
                          });
                        }});
  table.add(CommandSpec{"profiles_remove",
                        {{"id", args::i64()}},
                        [&host, store](const json& a, const auto&, auto reply) {
                          const auto id = a["id"].get<std::int64_t>();
                          replyFromWorker(host, std::move(reply), [store, id] {
                            store->removeProfile(id);
                            return json(nullptr);
                          });
                        }});
}

}  // namespace quorvo::host
