/*
 * Reads one JSON document per language into a flat table of texts keyed by dotted paths, and
 * answers lookups by language and key.
 */
#include "core/i18n/dictionary.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

namespace quorvo::i18n {

namespace {
void flatten(const nlohmann::json& node, const std::string& prefix,
             std::map<std::string, std::string>& out) {
  // Nested groups join with dots: {"a":{"b":"x"}} yields key "a.b". Arrays, numbers and nulls
  // throw, naming the key.
  for (const auto& [name, value] : node.items()) {
    const std::string key = prefix.empty() ? name : prefix + "." + name;
    if (value.is_object()) {
      flatten(value, key, out);
    } else if (value.is_string()) {
      out[key] = value.get<std::string>();
    } else {
      throw std::runtime_error("dictionary entry " + key + " is not a text");
    }
  }
}
}  // namespace

Dictionary::Dictionary(const std::map<std::string, std::string_view>& documents) {
  for (const auto& [lang, text] : documents) {
    // A parse failure gives a non-object value, so it is reported through the check below.
    auto doc = nlohmann::json::parse(text, nullptr, false);
    if (!doc.is_object()) throw std::runtime_error("dictionary " + lang + " is not a JSON object");
    flatten(doc, "", tables_[lang]);
  }
}

std::shared_ptr<const Dictionary> Dictionary::embedded() {
  // Built once on first call; later callers share the same instance.
  static const auto dictionary = std::make_shared<const Dictionary>(embeddedDictionaryTexts());
  return dictionary;
}

std::optional<std::string> Dictionary::text(const std::string& lang, const std::string& key) const {
  auto table = tables_.find(lang);
  // A missing language or key answers nothing; no other language is tried.
  if (table == tables_.end()) return std::nullopt;
  auto it = table->second.find(key);
  if (it == table->second.end()) return std::nullopt;
  return it->second;
}

}  // namespace quorvo::i18n
