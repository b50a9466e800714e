/*
 * Maps language codes and POSIX locale variables to the app's interface language and to a
 * date-locale tag. resolveInterfaceLanguage trims and lowercases the code, then tries an exact
 * match, then a primary-subtag match, and otherwise falls back to the first supported language.
 * The two detectors read the environment through an injected reader, drop the codeset and
 * modifier, and stop at "C" or "POSIX".
 */
#include "core/i18n/language.h"

#include <cctype>
#include <cstdlib>

namespace quorvo::i18n {

namespace {
// Lowercases only ASCII A-Z and leaves every other byte (UTF-8 included) as it is, so matching
// ignores case for Latin letters only.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view trim(std::string_view text) {
  const char* blanks = " \t\r\n\f\v";
  auto first = text.find_first_not_of(blanks);
  // An empty or all-blank input gives an empty view, which resolveInterfaceLanguage treats as no
  // code at all.
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

std::string primarySubtag(std::string_view code) {
  // Takes the text before the first "-" or "_", lowercased. With no separator, find_first_of gives
  // npos and substr keeps the whole code: "PT_br" gives "pt" and "RU" gives "ru".
  return lower(code.substr(0, code.find_first_of("-_")));
}
}  // namespace

std::string resolveInterfaceLanguage(std::string_view code) {
  auto trimmed = trim(code);
  if (trimmed.empty()) return std::string(supportedInterfaceLanguages[0]);
  const auto wanted = lower(trimmed);
  for (auto supported : supportedInterfaceLanguages) {
    if (wanted == supported) return std::string(supported);
  }
  // For example, "ru-RU" has no exact match, but its primary subtag "ru" matches "ru". "de"
  // matches nothing and falls through to the first language.
  const auto primary = primarySubtag(trimmed);
  for (auto supported : supportedInterfaceLanguages) {
    if (primary == primarySubtag(supported)) return std::string(supported);
  }
  return std::string(supportedInterfaceLanguages[0]);
}

EnvironmentReader processEnvironment() {
  return [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    // An empty value counts as unset, so an empty LC_ALL lets the next variable decide.
    if (!value || !*value) return std::nullopt;
    return std::string(value);
  };
}

std::string detectSystemLanguage(const EnvironmentReader& env) {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    auto value = env(name);
    if (!value || value->empty()) continue;
    // "ru_RU.UTF-8@euro": the codeset and modifier are not part of the language.
    std::string locale = value->substr(0, value->find_first_of(".@"));
    // "C" or "POSIX" ends the search instead of skipping to the next variable, so LC_ALL=C hides a
    // set LANG.
    if (locale == "C" || locale == "POSIX") break;
    return resolveInterfaceLanguage(locale);
  }
  return std::string(supportedInterfaceLanguages[0]);
}

std::optional<std::string> detectDateLocale(const EnvironmentReader& env) {
  for (const char* name : {"LC_ALL", "LC_TIME", "LANG"}) {
    auto value = env(name);
    if (!value || value->empty()) continue;
    std::string locale = value->substr(0, value->find_first_of(".@"));
    // An empty name, as left by a value like ".UTF-8", also gives no date locale.
    if (locale.empty() || locale == "C" || locale == "POSIX") return std::nullopt;
    // Letters and digits in parts joined by "-" or "_"; anything else is no locale
    // name, and the tag goes into a page script.
    bool partStart = true;
    for (char& c : locale) {
      if (c == '_' || c == '-') {
        // A separator at the start or right after another one rejects the name ("_DE", "de__DE").
        // Each "_" becomes "-", so "de_DE" gives "de-DE".
        if (partStart) return std::nullopt;
        c = '-';
        partStart = true;
      } else if (std::isalnum(static_cast<unsigned char>(c))) {
        partStart = false;
      } else {
        return std::nullopt;
      }
    }
    // A trailing separator, as in "de_", also rejects the name.
    if (partStart) return std::nullopt;
    return locale;
  }
  return std::nullopt;
}

}  // namespace quorvo::i18n
