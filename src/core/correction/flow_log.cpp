/*
 * Builds a FlowLogger line and passes it to the logs module; any exception is swallowed, which
 * keeps write noexcept.
 */
#include "core/correction/flow_log.h"

namespace quorvo::correction {

void FlowLogger::write(logs::Level level, std::string_view message,
                       const nlohmann::json& extra) const noexcept {
  try {
    std::string line = "[" + scope_ + "] ";
    line.append(message);
    if (!extra.is_null()) {
      line += ' ';
      // Strings go in unquoted; other values dump compactly, with invalid UTF-8 replaced.
      line += extra.is_string()
                  ? extra.get<std::string>()
                  : extra.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    logs::log(level, "webview::" + scope_, line);
  } catch (...) {
  }
}

}  // namespace quorvo::correction
