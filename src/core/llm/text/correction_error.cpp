/*
 * Converts a CorrectionError to and from JSON with the keys original, fixed, category and
 * explanation; reading tolerates a wrong shape, since any member that is not a text becomes empty.
 */
#include "core/llm/text/correction_error.h"

namespace quorvo::llm::text {

namespace {
std::string textMember(const nlohmann::json& j, const char* name) {
  // A non-object such as null, an array or a text yields four empty members rather than an error.
  if (!j.is_object()) return {};
  const auto it = j.find(name);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}
}  // namespace

void to_json(nlohmann::json& j, const CorrectionError& e) {
  j = nlohmann::json{{"original", e.original},
                     {"fixed", e.fixed},
                     {"category", e.category},
                     {"explanation", e.explanation}};
}

void from_json(const nlohmann::json& j, CorrectionError& e) {
  e.original = textMember(j, "original");
  e.fixed = textMember(j, "fixed");
  e.category = textMember(j, "category");
  e.explanation = textMember(j, "explanation");
}

}  // namespace quorvo::llm::text
