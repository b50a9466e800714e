#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "core/logs/log.h"

namespace quorvo::llm {

// A record of a scoped page-style logger: "[scope] message" and, when given, the
// extra value after a blank (a text as it is, anything else as compact JSON).
// Never throws.
void scopedLog(logs::Level level, std::string_view scope, std::string_view message,
               const nlohmann::json& extra = nullptr) noexcept;

}  // namespace quorvo::llm
