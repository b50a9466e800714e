#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "core/logs/log.h"

namespace quorvo::account {

inline constexpr std::string_view kAccountLogTarget = "app_lib::account";

// "[auth] message" and, when given, the extra value as compact JSON. Callers
// never pass an address, a code or a token. Never throws.
void authLog(logs::Level level, std::string_view message,
             const nlohmann::json& extra = nullptr) noexcept;

}  // namespace quorvo::account
