/*
 * Registers the card commands on the host's command table. Each handler copies its already
 * validated arguments out of the request JSON on the calling thread. `replyFromWorker` then runs
 * the database or language work on a worker and answers with the JSON that work returns. For the
 * save command, `checkWriteToken` validates the `writeToken` argument before the handler runs.
 * `readWriteToken` then reads that argument on the assumption that its shape was already checked.
 */
#include "host/card_commands.h"

#include <stdexcept>

#include "core/data/corrections.h"
#include "core/data/database.h"
#include "core/data/vocabulary.h"
#include "core/llm/text/learning_unit.h"
#include "host/worker_reply.h"

namespace quorvo::host {

using commands::CommandSpec;
using nlohmann::json;
namespace args = commands::args;

namespace {

// The account a save was begun for ({accountId, accountEpoch}); the data layer's
// account guard decides whether the write may still land.
std::optional<std::string> checkWriteToken(const json& value) {
  if (!value.is_object()) return "invalid type: " + args::describe(value) + ", expected a map";
  const auto account = value.find("accountId");
  // `accountId` may be absent, null or a string; both absent and null leave `token.accountId`
  // unset.
  if (account != value.end() && !account->is_null() && !account->is_string()) {
    return "invalid type: " + args::describe(*account) + ", expected a string or null";
  }
  const auto epoch = value.find("accountEpoch");
  // `accountEpoch` is required and must be an integer: {"accountEpoch": 3} passes, while
  // {"accountEpoch": 3.5} is refused with "expected i64".
  if (epoch == value.end()) return "missing field `accountEpoch`";
  if (!epoch->is_number_integer()) {
    return "invalid type: " + args::describe(*epoch) + ", expected i64";
  }
  return std::nullopt;
}

data::BoundaryToken readWriteToken(const json& value) {
  data::BoundaryToken token;
  if (auto account = value.find("accountId"); account != value.end() && account->is_string()) {
    token.accountId = account->get<std::string>();
  }
  // `at` does not throw here because `checkWriteToken` has already required an integer epoch.
  token.accountEpoch = value.at("accountEpoch").get<std::int64_t>();
  return token;
}

}  // namespace

void installCardCommands(Host& host) {
  auto& table = host.commands;

  table.add(CommandSpec{"corrections_mark_suggestion_selected",
                        {{"correctionId", args::i64()}, {"text", args::text()}},
                        [&host](const json& a, const auto&, auto reply) {
                          // The values are copied out because the worker lambda outlives the `a`
                          // reference passed to this handler.
                          const auto id = a["correctionId"].get<std::int64_t>();
                          auto text = a["text"].get<std::string>();
                          replyFromWorker(host, std::move(reply), [id, text] {
                            auto db = data::getDatabase();
                            // The answer carries no data, only JSON null, once the mark has been
                            // written.
                            data::markSuggestionSelected(*db, id, text);
                            return json(nullptr);
                          });
                        }});

  table.add(CommandSpec{"learning_save_unit",
                        {{"unit", args::object()},
                         {"profileId", args::i64()},
                         {"targetLang", args::text()},
                         {"meaningLang", args::text()},
                         {"idempotencyKey", args::text()},
                         {"writeToken", checkWriteToken}},
                        [&host](const json& a, const auto&, auto reply) {
                          // The whole unit object is copied so that the worker owns it.
                          auto unit = a["unit"];
                          const auto profileId = a["profileId"].get<std::int64_t>();
                          auto targetLang = a["targetLang"].get<std::string>();
                          auto meaningLang = a["meaningLang"].get<std::string>();
                          auto key = a["idempotencyKey"].get<std::string>();
                          auto token = readWriteToken(a["writeToken"]);
                          // `[=]` copies every local, including the token, so the save is checked
                          // against the account the page named when it began.
                          replyFromWorker(host, std::move(reply), [=] {
                            auto db = data::getDatabase();
                            // The result of `saveLearningUnit` is converted to JSON as the
                            // command's answer.
                            return json(data::saveLearningUnit(*db, unit, profileId, targetLang,
                                                               meaningLang, key, token));
                          });
                        }});

  // The validation runs language detection, so it stays off the main thread too.
  table.add(
      CommandSpec{"lookup_practice_candidates",
                  {{"selection", args::text()},
                   {"candidates", args::any()},
                   {"targetLang", args::text()},
                   {"meaningLang", args::text()}},
                  [&host](const json& a, const auto&, auto reply) {
                    auto selection = a["selection"].get<std::string>();
                    auto candidates = a["candidates"];
                    llm::text::CandidateLanguages languages{a["targetLang"].get<std::string>(),
                                                            a["meaningLang"].get<std::string>()};
                    replyFromWorker(host, std::move(reply), [=] {
                      json list = json::array();
                      // Each surviving candidate becomes a {text, meaning} pair; if none survive,
                      // the answer is an empty array.
                      for (const auto& c :
                           llm::text::extractPracticeCandidates(selection, candidates, languages)) {
                        list.push_back({{"text", c.text}, {"meaning", c.meaning}});
                      }
                      return list;
                    });
                  }});
}

}  // namespace quorvo::host
