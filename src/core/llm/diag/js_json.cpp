/*
 * Writes ordered JSON compactly by walking objects and arrays itself, so that every floating-point
 * number goes through numberText. Keys, strings, integers, booleans and null use nlohmann's dump,
 * which replaces invalid UTF-8.
 */
#include "core/llm/diag/js_json.h"

#include <charconv>
#include <cmath>
#include <string_view>
#include <system_error>

namespace quorvo::llm {

namespace {

// Non-finite values give "null", and zero of either sign gives "0". Magnitudes of at least 1e21 or
// below 1e-6 use exponent form; all others use the shortest fixed text that reads back to the same
// double, so 3.0 gives "3" and 0.000001 gives "0.000001".
std::string numberText(double value) {
  if (!std::isfinite(value)) return "null";
  if (value == 0) return "0";
  char buffer[400];
  const double magnitude = std::fabs(value);
  if (magnitude >= 1e21 || magnitude < 1e-6) {
    auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    if (ec != std::errc()) return "null";
    // "1e-07" -> "1e-7", "1e+21" -> "1e+21": the exponent without leading zeros.
    std::string text(buffer, end);
    auto e = text.find('e');
    std::string mantissa = text.substr(0, e);
    char sign = text[e + 1];
    std::string digits = text.substr(e + 2);
    while (digits.size() > 1 && digits.front() == '0') digits.erase(0, 1);
    return mantissa + "e" + sign + digits;
  }
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec != std::errc()) return "null";
  return std::string(buffer, end);
}

void write(const nlohmann::ordered_json& value, std::string& out) {
  switch (value.type()) {
    case nlohmann::ordered_json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out += ',';
        first = false;
        out += nlohmann::ordered_json(key).dump(-1, ' ', false,
                                                nlohmann::ordered_json::error_handler_t::replace);
        out += ':';
        write(member, out);
      }
      out += '}';
      return;
    }
    case nlohmann::ordered_json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ',';
        first = false;
        write(element, out);
      }
      out += ']';
      return;
    }
    case nlohmann::ordered_json::value_t::number_float:
      out += numberText(value.get<double>());
      return;
    default:
      // Integers take this path and never get a fraction.
      out += value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
      return;
  }
}

}  // namespace

std::string jsJsonText(const nlohmann::ordered_json& value) {
  std::string out;
  write(value, out);
  return out;
}

}  // namespace quorvo::llm
