#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvo::account {

// What a sign-in link carries once it is accepted: the code to exchange, or
// the kind of failure to show in the sign-in dialog.
struct ParsedAuthCallback {
  // Two links with the same key are the same attempt: the code itself,
  // "invalid-code", "incomplete" or "error:<kind>:<raw error value>".
  std::string key;
  std::optional<std::string> code;
  // "expired-or-used", "rate-limited", "provider-denied", "invalid" or
  // "incomplete"; absent exactly when `code` is set.
  std::optional<std::string> error;
  bool operator==(const ParsedAuthCallback&) const = default;
};

// The longest code passed on to the exchange; a longer one is a broken link.
inline constexpr std::size_t kMaxAuthCodeLength = 4096;

// True for "quorvo://auth/callback" and "https://<siteHost>/auth/callback",
// matched exactly, with no port and no user information; query and fragment
// are free.
bool isAuthCallbackUrl(std::string_view url, std::string_view siteHost);

// The decoded parameter from the query when present there (even empty), else
// from the fragment read as a query string; absent when neither has it.
std::optional<std::string> readAuthParam(std::string_view url, std::string_view name);

// The kind of a link's error value, tested case-insensitively.
std::string authCallbackErrorKind(std::string_view error);

// Absent for text that is not an accepted sign-in link: such links are
// ignored without a message.
std::optional<ParsedAuthCallback> parseAuthCallback(std::string_view text,
                                                    std::string_view siteHost);

}  // namespace quorvo::account
