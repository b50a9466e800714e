#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "core/i18n/dictionary.h"

namespace quorvo::i18n {

// Formats one ICU message with named values (an object of numbers and texts) in
// the plural rules and number format of `lang`. A pattern that does not parse
// answers the pattern itself.
std::string formatMessage(const std::string& pattern, const std::string& lang,
                          const nlohmann::json& values = nlohmann::json::object());

// The core's own texts (tray labels, notifications, error texts): a key looked up
// in the language asked for, else in English, else the key itself. A text is
// formatted with the rules of the language it was written in.
class Translator {
 public:
  explicit Translator(std::shared_ptr<const Dictionary> dictionary = Dictionary::embedded());

  std::string translate(const std::string& lang, const std::string& key,
                        const nlohmann::json& values = nlohmann::json::object()) const;

 private:
  std::shared_ptr<const Dictionary> dictionary_;
};

}  // namespace quorvo::i18n
