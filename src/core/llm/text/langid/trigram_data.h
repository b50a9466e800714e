#pragma once

// The language identifier's data: which code points make up each script, and each language's
// trigrams from the most to the least frequent. Generated from franc-min (see trigram_data.cpp).

#include <cstddef>
#include <vector>

namespace quorvo::llm::text::langid {

struct CodePointRange {
  char32_t lo;
  char32_t hi;
};

// A script, or a language that is the only one written in its script (named by its code).
struct ScriptExpression {
  const char* name;
  const CodePointRange* ranges;
  std::size_t count;
};

struct LanguageTrigrams {
  const char* script;
  const char* code;       // ISO 639-3
  const char16_t* model;  // trigrams separated by '|', most frequent first
};

// In the order that decides ties between scripts and between languages.
const std::vector<ScriptExpression>& scriptExpressions();
const std::vector<LanguageTrigrams>& languageTrigrams();

}  // namespace quorvo::llm::text::langid
