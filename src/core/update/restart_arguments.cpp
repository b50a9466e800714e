#include "core/update/restart_arguments.h"

#include <cctype>

namespace quorvo::update {

namespace {

// "<scheme>:" at the start, in any letter case, as a URL parser reads a scheme.
bool isLinkOf(std::string_view argument, std::string_view scheme) {
  if (scheme.empty() || argument.size() <= scheme.size()) return false;
  if (argument[scheme.size()] != ':') return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    const auto a = static_cast<unsigned char>(argument[i]);
    const auto b = static_cast<unsigned char>(scheme[i]);
    if (std::tolower(a) != std::tolower(b)) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> restartArguments(const std::vector<std::string>& started,
                                          std::string_view linkScheme) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < started.size(); ++i) {
    // The program itself always stays, whatever its name.
    if (i > 0 && isLinkOf(started[i], linkScheme)) continue;
    out.push_back(started[i]);
  }
  return out;
}

}  // namespace quorvo::update
