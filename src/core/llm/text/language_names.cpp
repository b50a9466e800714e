/*
 * Two fixed tables, each built once on first use: one turns a language code into the English name
 * that prompt text uses, and the other turns the identifier's three-letter codes into the
 * two-letter codes used elsewhere.
 */
#include "core/llm/text/language_names.h"

#include <string>
#include <unordered_map>

namespace quorvo::llm::text {

std::string languageName(std::string_view code) {
  static const std::unordered_map<std::string, std::string> names = {
      {"en", "English"},
      {"ru", "Russian"},
      {"pt", "Portuguese"},
      {"pt-PT", "European Portuguese"},
      {"pt-BR", "Brazilian Portuguese"},
      {"es", "Spanish"},
      {"de", "German"},
      {"fr", "French"},
      {"it", "Italian"},
      {"ja", "Japanese"},
      {"da", "Danish"},
      {"ko", "Korean"},
      {"zh", "Chinese"},
      {"uk", "Ukrainian"},
      {"pl", "Polish"},
      {"nl", "Dutch"},
      {"cs", "Czech"},
      {"ro", "Romanian"},
      {"el", "Greek"},
      {"hu", "Hungarian"},
      {"sv", "Swedish"},
      {"ar", "Arabic"},
      {"fi", "Finnish"},
      {"no", "Norwegian"},
      {"vi", "Vietnamese"},
      {"th", "Thai"},
      {"id", "Indonesian"},
      {"ms", "Malay"},
      {"ca", "Catalan"},
      {"he", "Hebrew"},
      {"fa", "Persian"},
      {"tr", "Turkish"},
      {"hi", "Hindi"},
  };
  // The lookup is exact and case-sensitive. "pt-BR" has its own name, while "pt-br" or an unlisted
  // code such as "sw" comes back unchanged as its own name.
  const auto it = names.find(std::string(code));
  return it != names.end() ? it->second : std::string(code);
}

std::optional<std::string> mapDetectorCode(std::string_view iso6393) {
  static const std::unordered_map<std::string, std::string> map = {
      {"eng", "en"}, {"rus", "ru"}, {"spa", "es"}, {"fra", "fr"}, {"deu", "de"}, {"ita", "it"},
      {"por", "pt"}, {"jpn", "ja"}, {"zho", "zh"}, {"kor", "ko"}, {"ara", "ar"}, {"hin", "hi"},
      {"tur", "tr"}, {"pol", "pl"}, {"nld", "nl"}, {"ukr", "uk"}, {"ces", "cs"}, {"ron", "ro"},
      {"ell", "el"}, {"hun", "hu"}, {"swe", "sv"}, {"dan", "da"}, {"fin", "fi"}, {"nor", "no"},
      {"vie", "vi"}, {"tha", "th"}, {"ind", "id"}, {"msa", "ms"}, {"cat", "ca"}, {"heb", "he"},
      {"fas", "fa"},
  };
  const auto it = map.find(std::string(iso6393));
  // Only listed codes map. "por" yields plain "pt", so no identifier code ever reaches the "pt-PT"
  // or "pt-BR" names above.
  if (it == map.end()) return std::nullopt;
  return it->second;
}

}  // namespace quorvo::llm::text
