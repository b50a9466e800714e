#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorvo::i18n {

// The interface languages, in order; the first is the initial and fallback one.
inline constexpr std::array<std::string_view, 2> supportedInterfaceLanguages = {"en", "ru"};

// "en" or "ru" for any language code or locale name: an exact supported code
// ignoring case, else one whose primary subtag matches, else "en".
std::string resolveInterfaceLanguage(std::string_view code);

// Reads one environment variable; empty or unset answers nothing.
using EnvironmentReader = std::function<std::optional<std::string>(const char* name)>;
EnvironmentReader processEnvironment();

// The operating system's language from LC_ALL, LC_MESSAGES, LANG (the first one
// set), resolved; "C" and "POSIX" and no locale at all give "en". Never fails.
std::string detectSystemLanguage(const EnvironmentReader& env = processEnvironment());

// The locale that dates and times are written in, as a language tag ("de_DE.UTF-8"
// gives "de-DE"): LC_ALL, else LC_TIME, else LANG, the first one set. "C", "POSIX"
// and no locale at all give none (the page then writes dates in the interface
// language). A name that cannot be a tag gives none as well.
std::optional<std::string> detectDateLocale(const EnvironmentReader& env = processEnvironment());

}  // namespace quorvo::i18n
