#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvo::data {

// The key under which recurring errors are grouped: the category, U+001F, and
// the corrected fragment with its white space collapsed, lower-cased
// (locale-independent full mapping) and, for a language with a Snowball
// stemmer, stemmed word by word. Keys are stored and synchronised, so this is
// a format: change nothing about it. Never fails; thread-safe.
std::string patternKey(std::string_view category, std::string_view fixed,
                       std::optional<std::string_view> langCode = std::nullopt);

// The Snowball algorithm used for a profile language code, matched exactly;
// empty when the code gets no stemming.
std::string_view stemmerAlgorithm(std::optional<std::string_view> langCode);

}  // namespace quorvo::data
