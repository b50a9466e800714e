/*
 * Formats ICU MessageFormat patterns with named JSON values and picks a dictionary text by
 * language. translate looks the key up in the requested language, then in the first supported
 * language. It formats with the locale of the language whose text was found, so plural and number
 * rules always match the text's own language.
 */
#include "core/i18n/translator.h"

#include <unicode/fmtable.h>
#include <unicode/locid.h>
#include <unicode/msgfmt.h>
#include <unicode/unistr.h>

#include <vector>

#include "core/i18n/language.h"
#include "core/logs/log.h"

namespace quorvo::i18n {

namespace {
// Turns one JSON value into an ICU argument. Integers pass as int64 and floats as double. Strings
// pass as text, and any other value passes as its JSON dump, so true becomes "true".
icu::Formattable formattable(const nlohmann::json& value) {
  if (value.is_number_integer()) return icu::Formattable(value.get<std::int64_t>());
  if (value.is_number_unsigned()) {
    return icu::Formattable(static_cast<std::int64_t>(value.get<std::uint64_t>()));
  }
  if (value.is_number_float()) return icu::Formattable(value.get<double>());
  const std::string text = value.is_string() ? value.get<std::string>() : value.dump();
  return icu::Formattable(icu::UnicodeString::fromUTF8(text));
}
}  // namespace

std::string formatMessage(const std::string& pattern, const std::string& lang,
                          const nlohmann::json& values) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError;
  icu::MessageFormat format(icu::UnicodeString::fromUTF8(pattern), icu::Locale(lang.c_str()),
                            parseError, status);
  if (U_FAILURE(status)) {
    logs::warn("app_lib", "[i18n] message does not parse: " + pattern);
    return pattern;
  }
  std::vector<icu::UnicodeString> names;
  std::vector<icu::Formattable> arguments;
  // Values that are not an object pass no arguments at all.
  if (values.is_object()) {
    for (const auto& [name, value] : values.items()) {
      names.push_back(icu::UnicodeString::fromUTF8(name));
      arguments.push_back(formattable(value));
    }
  }
  icu::UnicodeString result;
  format.format(names.data(), arguments.data(), static_cast<int32_t>(names.size()), result, status);
  // A formatting failure also answers the raw pattern, but without a log line.
  if (U_FAILURE(status)) return pattern;
  std::string out;
  result.toUTF8String(out);
  return out;
}

Translator::Translator(std::shared_ptr<const Dictionary> dictionary)
    : dictionary_(std::move(dictionary)) {}

std::string Translator::translate(const std::string& lang, const std::string& key,
                                  const nlohmann::json& values) const {
  const std::string fallback(supportedInterfaceLanguages[0]);
  if (auto text = dictionary_->text(lang, key)) return formatMessage(*text, lang, values);
  // The fallback text is formatted with the fallback language's rules, not those of lang.
  if (auto text = dictionary_->text(fallback, key)) return formatMessage(*text, fallback, values);
  logs::warn("app_lib", "[i18n] no text for " + key);
  // Answering the key itself leaves the missing text visible instead of blank.
  return key;
}

}  // namespace quorvo::i18n
