#pragma once

// The JSON templates that prompts show the model: each member's value describes what to put
// there. Kept as data so that a template can be held to the shape that validates the answer.

#include <string>

#include <nlohmann/json.hpp>

namespace quorvo::llm::text {

using PromptTemplate = nlohmann::ordered_json;

// The template as the prompt shows it (indented by two blanks, members in template order).
std::string renderTemplate(const PromptTemplate& tmpl);
// The member tree of a template, in the form of `shape::memberTree`.
nlohmann::json templateMembers(const PromptTemplate& tmpl);
// The English name of a language in capitals.
std::string languageNameCaps(std::string_view code);

}  // namespace quorvo::llm::text
