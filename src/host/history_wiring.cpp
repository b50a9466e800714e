/*
 * Registers the History view's commands. Each handler copies its arguments and answers through
 * replyFromWorker, which is given the work that reads the database. The two repair commands share
 * one OpenRepair. Beginning captures the current profile's chat origin and owner under a fresh id.
 * Saving uses them only when the page sends that same id back, and checks the origin through the
 * ChatOrigins callbacks. Bulk entry is wired as a set of service callbacks over the profile, the
 * language, the model, the database, model access and the credits.
 */
#include "host/history_wiring.h"

#include <atomic>
#include <map>
#include <mutex>

#include "core/chat/chat_origin.h"
#include "core/data/database.h"
#include "core/data/llm_requests.h"
#include "core/history/bulk_entry.h"
#include "core/history/history_lists.h"
#include "core/history/unit_repair.h"
#include "core/practice/translate_batch.h"
#include "host/chat_wiring.h"
#include "host/frame_wiring.h"
#include "host/host_events.h"
#include "host/learning_wiring.h"
#include "host/llm_wiring.h"
#include "host/worker_reply.h"

namespace quorvo::host {

using commands::CommandSpec;
using nlohmann::json;
namespace args = commands::args;

namespace {

// The chat origin of the current profile, as the chat thread store keeps it: a
// repair begun for one profile, account or thread never lands in another.
history::ChatOrigins chatOrigins(std::shared_ptr<data::ProfileStore> profiles,
                                 std::shared_ptr<chat::ChatThreadStore> threads) {
  // Both callbacks ask the thread store each time they run, so they follow a change of profile or
  // thread made between a repair's begin and its save.
  history::ChatOrigins origins;
  origins.current = [profiles, threads]() -> std::optional<history::ChatOrigin> {
    auto profile = profiles ? profiles->llmProfile() : std::nullopt;
    // Without an LLM profile or a thread store there is no origin, and a repair's begin then
    // answers null.
    if (!profile || !threads) return std::nullopt;
    auto origin = threads->origin(*profile);
    if (!origin) return std::nullopt;
    return history::ChatOrigin{origin->profileId, chat::writeToken(*origin), chat::toJson(*origin)};
  };
  // The origin's JSON is parsed back here; a value that no longer parses counts as not current.
  origins.isCurrent = [threads](const history::ChatOrigin& origin) {
    auto value = chat::chatOriginFrom(origin.value);
    return threads && value && threads->isCurrent(*value);
  };
  return origins;
}

// The repair dialog open now: the origin taken when it opened, under an id the
// page sends back. Opening another replaces it.
struct OpenRepair {
  // Guards id, origin and owner, which begin and save read and write from their worker jobs.
  std::mutex mutex;
  // Starts at 0 with no origin, so a save naming 0 before any begin finds no origin and is
  // answered "stale".
  std::uint64_t id = 0;
  std::optional<history::ChatOrigin> origin;
  history::LearningUnitOwner owner;
};

std::vector<std::string> textItems(const json& list) {
  std::vector<std::string> items;
  for (const auto& item : list) items.push_back(item.get<std::string>());
  return items;
}

}  // namespace

void installHistory(Host& host) {
  auto profiles = learningProfiles(host);
  auto language = frameLanguage(host);
  auto settings = frameSettings(host);
  auto origins = chatOrigins(profiles, chatThreadStore());
  auto repair = std::make_shared<OpenRepair>();
  auto& table = host.commands;

  table.add(
      CommandSpec{"history_lists", {}, [&host, profiles](const json&, const auto&, auto reply) {
                    replyFromWorker(host, std::move(reply), [profiles] {
                      // With no current profile id the answer is an empty set of lists with a null
                      // profileId, not an error.
                      auto id = profiles ? profiles->id() : std::nullopt;
                      if (!id) {
                        return json{{"profileId", nullptr},
                                    {"corrections", json::array()},
                                    {"categories", json::array()},
                                    {"vocabulary", json::array()}};
                      }
                      return history::historyLists(*data::getDatabase(), *id);
                    });
                  }});

  table.add(CommandSpec{"history_correction_errors",
                        {{"id", args::i64()}},
                        [&host](const json& a, const auto&, auto reply) {
                          // Arguments are copied out of the request before the worker job is
                          // queued, so the job never reads the request itself.
                          const auto id = a["id"].get<std::int64_t>();
                          replyFromWorker(host, std::move(reply), [id] {
                            return history::correctionErrors(*data::getDatabase(), id);
                          });
                        }});

  table.add(CommandSpec{
      "history_check_unit",
      {{"unit", args::any()}, {"targetLang", args::text()}, {"meaningLang", args::text()}},
      [&host](const json& a, const auto&, auto reply) {
        auto unit = a["unit"];
        auto target = a["targetLang"].get<std::string>();
        auto meaning = a["meaningLang"].get<std::string>();
        replyFromWorker(host, std::move(reply), [unit, target, meaning] {
          return history::checkRepairUnit(unit, target, meaning);
        });
      }});

  table.add(CommandSpec{
      "history_repair_begin",
      {},
      [&host, profiles, language, origins, repair](const json&, const auto&, auto reply) {
        replyFromWorker(host, std::move(reply), [profiles, language, origins, repair] {
          auto origin = origins.current();
          auto profile = profiles ? profiles->current() : std::nullopt;
          // Answers null when there is no origin or profile, or when the selected profile differs
          // from the origin's, so one repair never mixes two profiles.
          if (!origin || !profile || profile->id != origin->profileId) return json(nullptr);
          std::lock_guard lock(repair->mutex);
          // Each begin takes a new id and replaces the open repair: after two begins (ids 1 and
          // 2), a save still naming 1 is answered "stale".
          repair->id += 1;
          repair->origin = origin;
          repair->owner = {origin->profileId, profile->langCode,
                           language ? language->value() : std::string("en")};
          return json{{"repairId", repair->id},
                      {"owner",
                       {{"profileId", repair->owner.profileId},
                        {"targetLang", repair->owner.targetLang},
                        {"meaningLang", repair->owner.meaningLang}}}};
        });
      }});

  table.add(CommandSpec{"history_repair_save",
                        {{"repairId", args::i64()}, {"unit", args::any()}},
                        [&host, origins, repair](const json& a, const auto&, auto reply) {
                          const auto id = a["repairId"].get<std::int64_t>();
                          auto unit = a["unit"];
                          replyFromWorker(host, std::move(reply), [origins, repair, id, unit] {
                            std::optional<history::ChatOrigin> origin;
                            history::LearningUnitOwner owner;
                            {
                              std::lock_guard lock(repair->mutex);
                              // Origin and owner are copied out under the lock, so the database
                              // work below runs without holding the mutex.
                              if (static_cast<std::int64_t>(repair->id) == id) {
                                origin = repair->origin;
                                owner = repair->owner;
                              }
                            }
                            // An id that does not match leaves the origin empty.
                            if (!origin) return json{{"status", "stale"}};
                            auto outcome = history::repairLearningUnit(*data::getDatabase(), unit,
                                                                       owner, *origin, origins);
                            // Stale, and any outcome the switch does not name, both answer
                            // "stale".
                            switch (outcome) {
                              case history::RepairOutcome::Saved:
                                return json{{"status", "saved"}};
                              case history::RepairOutcome::SavedElsewhere:
                                return json{{"status", "saved-elsewhere"}};
                              case history::RepairOutcome::Stale:
                                break;
                            }
                            return json{{"status", "stale"}};
                          });
                        }});

  history::BulkEntryServices bulk;
  // Absent services fall back to an empty profile, "en" and an empty model name, so bulk entry
  // decides what to do without them.
  bulk.currentProfile = [profiles] {
    return profiles ? profiles->current() : std::optional<data::ProfileRow>();
  };
  bulk.interfaceLanguage = [language] { return language ? language->value() : std::string("en"); };
  bulk.model = [settings] { return settings ? settings->loadModel() : std::string(); };
  // The callbacks hold a reference to the host, which also owns the command table these commands
  // live in.
  bulk.resolveAccess = [&host](const std::string& model) {
    return llm::resolveLlmAccess(llmAccess(host), model);
  };
  bulk.savedQueryTexts = [](std::int64_t profileId, const std::string& targetLang) {
    return data::listSavedQueryTexts(*data::getDatabase(), profileId, targetLang);
  };
  bulk.translate = [](const practice::TranslateBatchRequest& request) {
    return practice::translateVocabularyBatch(request);
  };
  bulk.saveBatch = [](std::int64_t profileId, const std::string& queryLang,
                      const std::string& targetLang,
                      const std::vector<data::VocabularyBatchItem>& items) {
    return data::saveVocabularyBatch(*data::getDatabase(), profileId, queryLang, targetLang, items);
  };
  bulk.runInBackground = [&host](std::function<void()> work) {
    host.workers->post(std::move(work));
  };
  bulk.saveLlmRequest = [](const std::string& model, const llm::LlmUsage& usage,
                           std::int64_t profileId) {
    // Every request recorded through this callback is saved with the status "success".
    data::saveLlmRequest(*data::getDatabase(), model, usage, "success", profileId);
  };
  bulk.refreshCredits = [&host] {
    // Credits are refreshed only when they are wired.
    if (auto credits = llmCredits(host)) credits->refresh(true);
  };
  auto events = host.events;
  // The callback captures the event sink itself, not the host.
  bulk.emitAskResult = [events] { events->emit("ask-result", nullptr); };

  table.add(CommandSpec{"bulk_add",
                        {{"items", args::list(args::text())}},
                        [&host, bulk](const json& a, const auto&, auto reply) {
                          auto list = a["items"];
                          // The list goes to the worker as JSON, and textItems reads each item as
                          // a string there.
                          replyFromWorker(host, std::move(reply), [bulk, list] {
                            return history::toJson(history::runBulkEntry(textItems(list), bulk));
                          });
                        }});
}

}  // namespace quorvo::host
