/*
 * Writes account log lines to one target and swallows any failure from formatting or logging.
 */
#include "core/account/auth_log.h"

#include <string>

namespace quorvo::account {

void authLog(logs::Level level, std::string_view message, const nlohmann::json& extra) noexcept {
  try {
    std::string line = "[auth] ";
    line.append(message);
    if (!extra.is_null()) {
      line += ' ';
      // String extras are written unquoted, and invalid UTF-8 in other values is replaced instead
      // of throwing.
      line += extra.is_string()
                  ? extra.get<std::string>()
                  : extra.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    logs::log(level, kAccountLogTarget, line);
  } catch (...) {
  }
}

}  // namespace quorvo::account
