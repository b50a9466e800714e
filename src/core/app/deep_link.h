#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quorvo {

// A launch or hand-over argument list is a link only when it is exactly the
// program path and one absolute URL of `scheme`; answers that URL.
std::optional<std::string> acceptedDeepLink(const std::vector<std::string>& arguments,
                                            const std::string& scheme);

// The link as it may be logged: scheme, authority and path; never the query or
// fragment, which carry the sign-in code.
std::string linkWithoutQuery(const std::string& url);

}  // namespace quorvo
