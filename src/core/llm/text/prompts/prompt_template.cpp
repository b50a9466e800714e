/*
 * Renders templates as indented JSON, reduces a template to its member tree, and capitalises
 * language names.
 */
#include "core/llm/text/prompts/prompt_template.h"

#include <cctype>

#include "core/llm/text/language_names.h"

namespace quorvo::llm::text {

std::string renderTemplate(const PromptTemplate& tmpl) {
  return tmpl.dump(2);
}

// Object keys are kept and each value becomes its own member tree. An array becomes the tree of
// its first element. Strings, empty arrays and other scalars become null. Example:
// {"items":[{"item":"..","translation":".."}]} gives {"items":{"item":null,"translation":null}}.
nlohmann::json templateMembers(const PromptTemplate& tmpl) {
  if (tmpl.is_object()) {
    nlohmann::json members = nlohmann::json::object();
    for (const auto& [key, value] : tmpl.items()) members[key] = templateMembers(value);
    return members;
  }
  if (tmpl.is_array() && !tmpl.empty()) return templateMembers(tmpl.front());
  return nullptr;
}

std::string languageNameCaps(std::string_view code) {
  auto name = languageName(code);
  // The cast to unsigned char keeps std::toupper defined for bytes above 127.
  for (auto& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

}  // namespace quorvo::llm::text
