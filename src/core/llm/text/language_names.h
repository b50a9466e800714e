#pragma once

// English names of the languages that the prompts name, and the identifier's three-letter codes
// that the program understands.

#include <optional>
#include <string>
#include <string_view>

namespace quorvo::llm::text {

// The English name of a language code, or the code itself when it has none.
std::string languageName(std::string_view code);

// The two-letter code that an identifier code (ISO 639-3) stands for, or nothing when the
// program does not understand that code.
std::optional<std::string> mapDetectorCode(std::string_view iso6393);

}  // namespace quorvo::llm::text
