/*
 * Recognises sign-in callback links and pulls the code or the error out of them. parseAuthCallback
 * checks the link's form through GLib's URI parser, then reads error_code, error and code from the
 * query or the fragment with browser-like form decoding. It turns what it finds into a key plus
 * either a code or an error kind. Error values are classified by ordered patterns, and a code that
 * decoded lossily or is too long is refused.
 */
#include "core/account/auth_link.h"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <regex>
#include <vector>

namespace quorvo::account {

namespace {

struct UriDeleter {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};
using UriPtr = std::unique_ptr<GUri, UriDeleter>;

std::string lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Parses the way a browser reads the link: the text kept encoded, the default
// port of "https" dropped and dot segments resolved.
UriPtr parseUri(std::string_view text) {
  const std::string copy(text);
  // An embedded NUL would end the C string early, so such text is refused rather than parsed as a
  // shorter link.
  if (copy.find('\0') != std::string::npos) return nullptr;
  auto flags = static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_SCHEME_NORMALIZE);
  return UriPtr(g_uri_parse(copy.c_str(), flags, nullptr));
}

bool matchesCallbackForm(GUri* uri, std::string_view siteHost) {
  const char* scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  const char* path = g_uri_get_path(uri);
  if (scheme == nullptr || host == nullptr || path == nullptr) return false;
  const std::string lowScheme = lowered(scheme);
  // The normaliser states the default port of "https" even when the link
  // leaves it out; a browser drops it either way.
  const int port = g_uri_get_port(uri);
  if (port != -1 && !(lowScheme == "https" && port == 443)) return false;
  const char* userinfo = g_uri_get_userinfo(uri);
  // An empty userinfo is tolerated; any user or password part rejects the link.
  if (userinfo != nullptr && *userinfo != '\0') return false;
  // The custom scheme's host is compared as written; a web host is not case-sensitive.
  if (lowScheme == "quorvo") {
    return std::string_view(host) == "auth" && std::string_view(path) == "/callback";
  }
  if (lowScheme == "https") {
    return !siteHost.empty() && lowered(host) == lowered(siteHost) &&
           std::string_view(path) == "/auth/callback";
  }
  return false;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Form decoding as a browser's query reader does it: '+' is a blank, a
// broken escape stays as written, and bytes that are not UTF-8 become U+FFFD.
std::string formDecode(std::string_view raw) {
  std::string bytes;
  bytes.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '+') {
      bytes.push_back(' ');
    } else if (c == '%' && i + 2 < raw.size() && hexValue(raw[i + 1]) >= 0 &&
               hexValue(raw[i + 2]) >= 0) {
      // A valid escape such as %41 becomes one byte, while "%4" at the end or "%zz" is copied as
      // written.
      bytes.push_back(static_cast<char>(hexValue(raw[i + 1]) * 16 + hexValue(raw[i + 2])));
      i += 2;
    } else {
      bytes.push_back(c);
    }
  }
  // Invalid UTF-8 after decoding, such as %FF, is replaced by U+FFFD, which parseAuthCallback uses
  // to reject a code.
  if (g_utf8_validate_len(bytes.data(), bytes.size(), nullptr)) return bytes;
  gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

std::optional<std::string> findParam(std::string_view query, std::string_view name) {
  std::size_t start = 0;
  // The loop runs once more when start equals the size, so a trailing empty pair is visited and
  // skipped; the first pair whose decoded name matches wins, even when its value is empty.
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view pair = query.substr(start, end - start);
    if (!pair.empty()) {
      const std::size_t eq = pair.find('=');
      const std::string_view rawName = pair.substr(0, eq);
      const std::string_view rawValue =
          eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
      // A pair without "=" yields an empty value, so "?code" gives an empty string.
      if (formDecode(rawName) == name) return formDecode(rawValue);
    }
    start = end + 1;
  }
  return std::nullopt;
}

// Length as the page counts it: UTF-16 code units.
std::size_t utf16Length(const std::string& text) {
  std::size_t units = 0;
  for (const char* p = text.c_str(); *p != '\0'; p = g_utf8_next_char(p)) {
    // Code points above U+FFFF take a surrogate pair, so one emoji counts as 2.
    units += g_utf8_get_char(p) > 0xFFFF ? 2 : 1;
  }
  return units;
}

}  // namespace

bool isAuthCallbackUrl(std::string_view url, std::string_view siteHost) {
  auto uri = parseUri(url);
  return uri != nullptr && matchesCallbackForm(uri.get(), siteHost);
}

std::optional<std::string> readAuthParam(std::string_view url, std::string_view name) {
  auto uri = parseUri(url);
  if (uri == nullptr) return std::nullopt;
  // The fragment is read only when the query lacks the name, so "?code=&x#code=abc" gives an empty
  // code.
  if (const char* query = g_uri_get_query(uri.get())) {
    if (auto value = findParam(query, name)) return value;
  }
  if (const char* fragment = g_uri_get_fragment(uri.get())) {
    if (auto value = findParam(fragment, name)) return value;
  }
  return std::nullopt;
}

std::string authCallbackErrorKind(std::string_view error) {
  struct Rule {
    const char* pattern;
    const char* kind;
  };
  // A link's value is tested for expiry before the rate limit, and a bare
  // "denied" counts as the provider's refusal.
  static const std::vector<std::pair<std::regex, std::string>> rules = [] {
    const Rule table[] = {
        {"expired|already_used|otp_expired", "expired-or-used"},
        {"rate.?limit|over_email_send_rate_limit", "rate-limited"},
        {"access_denied|provider_disabled|signup_disabled|denied", "provider-denied"},
    };
    std::vector<std::pair<std::regex, std::string>> out;
    for (const auto& rule : table) {
      out.emplace_back(std::regex(rule.pattern, std::regex::ECMAScript | std::regex::icase),
                       rule.kind);
    }
    return out;
  }();
  const std::string text(error);
  for (const auto& [pattern, kind] : rules) {
    if (std::regex_search(text, pattern)) return kind;
  }
  return "invalid";
}

std::optional<ParsedAuthCallback> parseAuthCallback(std::string_view text,
                                                    std::string_view siteHost) {
  if (!isAuthCallbackUrl(text, siteHost)) return std::nullopt;
  const auto code = readAuthParam(text, "code");
  auto error = readAuthParam(text, "error_code");
  if (!error) error = readAuthParam(text, "error");
  // An error wins over a code in the same link, but an empty error value is ignored, so the code
  // is used instead.
  if (error && !error->empty()) {
    const std::string kind = authCallbackErrorKind(*error);
    return ParsedAuthCallback{"error:" + kind + ":" + *error, std::nullopt, kind};
  }
  if (code && !code->empty()) {
    // A U+FFFD in the decoded code means bytes that were not UTF-8 or a literal replacement
    // character; either way the result is invalid-code.
    if (code->find("\xEF\xBF\xBD") != std::string::npos ||
        utf16Length(*code) > kMaxAuthCodeLength) {
      return ParsedAuthCallback{"invalid-code", std::nullopt, "invalid"};
    }
    return ParsedAuthCallback{*code, *code, std::nullopt};
  }
  // A link with neither an error nor a usable code, such as a bare callback or "?code=", is
  // incomplete.
  return ParsedAuthCallback{"incomplete", std::nullopt, "incomplete"};
}

}  // namespace quorvo::account
