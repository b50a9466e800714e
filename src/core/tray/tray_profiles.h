#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvo::tray {

// One language profile as the tray shows it.
struct TrayProfileEntry {
  std::int64_t id = 0;
  std::string langCode;  // the target language, such as "en"
  std::string level;     // the CEFR level, such as "B1"

  bool operator==(const TrayProfileEntry&) const = default;
};

// Reads a list of entries, each an object {id, langCode, level} (other keys
// ignored) or an array of exactly those three. A failure answers the JSON
// reader's description of the first mismatch.
std::variant<std::vector<TrayProfileEntry>, std::string> readTrayProfiles(
    const nlohmann::json& value);

}  // namespace quorvo::tray
