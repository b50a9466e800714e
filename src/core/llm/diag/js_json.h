#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace quorvo::llm {

// Compact JSON text with numbers written as a browser's JSON.stringify writes
// them: whole doubles without a fraction, small and large ones in plain decimal
// (0.000001, not 1e-06). Records read by other tools stay byte-identical.
std::string jsJsonText(const nlohmann::ordered_json& value);

}  // namespace quorvo::llm
