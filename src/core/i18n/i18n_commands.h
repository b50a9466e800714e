#pragma once

#include <memory>

#include "core/app/worker_pool.h"
#include "core/commands/command_table.h"
#include "core/i18n/interface_language.h"

namespace quorvo::i18n {

// `interface_language_set` {lang}: answers the resolved code, or the save's failure.
// `interface_language_seed` {lang?}: the profile's explanation language while the
// user has chosen none; answers whether it was applied.
void addInterfaceLanguageCommands(commands::CommandTable& table,
                                  std::shared_ptr<InterfaceLanguageState> state,
                                  WorkerPool* workers);

}  // namespace quorvo::i18n
