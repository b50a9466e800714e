/*
 * Builds one "[scope] message extra" line and hands it to the logger under kLlmLogTarget,
 * swallowing every exception from formatting or logging.
 */
#include "core/llm/call/llm_log.h"

#include <string>

#include "core/llm/diag/diag_record.h"

namespace quorvo::llm {

void scopedLog(logs::Level level, std::string_view scope, std::string_view message,
               const nlohmann::json& extra) noexcept {
  try {
    std::string line;
    line.reserve(scope.size() + message.size() + 3);
    line.append("[").append(scope).append("] ").append(message);
    if (!extra.is_null()) {
      line += ' ';
      // The replace handler substitutes invalid UTF-8 instead of throwing during the dump.
      line += extra.is_string()
                  ? extra.get<std::string>()
                  : extra.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    logs::log(level, kLlmLogTarget, line);
  } catch (...) {
  }
}

}  // namespace quorvo::llm
