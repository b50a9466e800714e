/*
 * Picks a lone launch argument that is a URL of the program's scheme, and cuts queries and
 * fragments from links for logging.
 */
#include "core/app/deep_link.h"

#include <algorithm>
#include <cctype>

#include "core/app/link_policy.h"

namespace quorvo {

std::optional<std::string> acceptedDeepLink(const std::vector<std::string>& arguments,
                                            const std::string& scheme) {
  if (arguments.size() != 2) return std::nullopt;
  const std::string& url = arguments[1];
  std::string found(uriScheme(url));
  if (found.empty()) return std::nullopt;
  // The colon goes and the case is lowered, so `scheme` must be in lower case to match.
  found.pop_back();
  std::transform(found.begin(), found.end(), found.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (found != scheme) return std::nullopt;
  // A bare "scheme:" with nothing after it is refused.
  if (url.size() <= found.size() + 1) return std::nullopt;
  for (char c : url) {
    if (std::iscntrl(static_cast<unsigned char>(c)) || c == ' ') return std::nullopt;
  }
  return url;
}

std::string linkWithoutQuery(const std::string& url) {
  auto cut = url.find_first_of("?#");
  return cut == std::string::npos ? url : url.substr(0, cut);
}

}  // namespace quorvo
