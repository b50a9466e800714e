#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorvo::i18n {

// The interface texts of every language, by dotted key ("settings.authModal.retryIn").
class Dictionary {
 public:
  // Builds the tables from JSON documents of nested groups; throws on a document
  // that is not an object of objects and texts.
  explicit Dictionary(const std::map<std::string, std::string_view>& documents);

  // The dictionary compiled into the program (i18n/en.json, i18n/ru.json).
  static std::shared_ptr<const Dictionary> embedded();

  // The text of `key` in `lang`, if that table has it.
  std::optional<std::string> text(const std::string& lang, const std::string& key) const;

  const std::map<std::string, std::map<std::string, std::string>>& tables() const {
    return tables_;
  }

 private:
  std::map<std::string, std::map<std::string, std::string>> tables_;
};

// Generated from i18n/*.json at build time.
const std::map<std::string, std::string_view>& embeddedDictionaryTexts();

}  // namespace quorvo::i18n
