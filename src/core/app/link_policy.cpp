/*
 * Finds a URI's scheme by its character rules and lets only the http, https, mailto and tel
 * schemes out to the system opener.
 */
#include "core/app/link_policy.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace quorvo {

std::string_view uriScheme(std::string_view uri) {
  auto colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  auto scheme = uri.substr(0, colon);
  // Letter first, then letters, digits, '+', '-' or '.'; the case is kept and the colon included.
  if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return {};
  for (char c : scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return {};
  }
  return uri.substr(0, colon + 1);
}

bool isExternallyOpenable(std::string_view uri) {
  // Lowered so "HTTPS:" matches; an empty scheme matches nothing.
  std::string scheme(uriScheme(uri));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static constexpr std::array<std::string_view, 4> allowed{"http:", "https:", "mailto:", "tel:"};
  return std::find(allowed.begin(), allowed.end(), scheme) != allowed.end();
}

}  // namespace quorvo
