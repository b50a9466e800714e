/*
 * Registers two commands through which windows set the interface language or seed it from the
 * profile. Each runs its work on the worker pool when one is given, and replies with the state's
 * answer or the exception's message.
 */
#include "core/i18n/i18n_commands.h"

namespace quorvo::i18n {

using commands::CommandResult;
using commands::CommandSpec;
using nlohmann::json;

namespace {
// With no pool the job runs on the caller's thread, so the reply is sent before the handler
// returns.
void run(WorkerPool* workers, std::function<void()> job) {
  if (workers) {
    workers->post(std::move(job));
  } else {
    job();
  }
}
}  // namespace

void addInterfaceLanguageCommands(commands::CommandTable& table,
                                  std::shared_ptr<InterfaceLanguageState> state,
                                  WorkerPool* workers) {
  table.add(
      CommandSpec{"interface_language_set",
                  {{"lang", commands::args::text()}},
                  [state, workers](const json& a, const commands::Caller&, commands::Reply reply) {
                    // The language is copied out of the arguments because the job may run after
                    // the handler and its arguments are gone.
                    run(workers, [state, lang = a["lang"].get<std::string>(), reply] {
                      try {
                        reply(CommandResult::success(state->set(lang)));
                      } catch (const std::exception& e) {
                        // A failed save of the setting reaches the window as its message instead
                        // of a silent drop.
                        reply(CommandResult::failure(e.what()));
                      }
                    });
                  }});
  table.add(
      CommandSpec{"interface_language_seed",
                  {{"lang", commands::args::text(), true}},
                  [state, workers](const json& a, const commands::Caller&, commands::Reply reply) {
                    std::optional<std::string> lang;
                    // An absent lang stays nullopt, for which seedFromProfileIfUnset answers false
                    // without touching settings.
                    if (a.contains("lang")) lang = a["lang"].get<std::string>();
                    run(workers, [state, lang, reply] {
                      try {
                        reply(CommandResult::success(state->seedFromProfileIfUnset(lang)));
                      } catch (const std::exception& e) {
                        reply(CommandResult::failure(e.what()));
                      }
                    });
                  }});
}

}  // namespace quorvo::i18n
