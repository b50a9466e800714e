/*
 * Defines the validation shapes for check, chat (ask) and lookup answers, and the converters
 * between their JSON and the result structs. Each shape marks members as required, optional or
 * defaulted and sets text rules and allowed values. The *From readers are lenient: a missing or
 * non-string member becomes empty text or an absent optional, and a wrongly typed list is read as
 * empty. The toJson writers turn structs back into JSON, leaving out absent optionals but always
 * writing the list members.
 */
#include "core/llm/text/shapes/correction_shapes.h"

namespace quorvo::llm::text {

using namespace shape;

namespace {

// The allowed categories come from correctionCategories(), so this shape and any other user of
// that list stay in step.
Shape category() {
  return oneOf(correctionCategories());
}
Shape formality() {
  return oneOf({"formal", "neutral", "informal"});
}

// Returns nullopt both when the member is missing and when it is not a string, so a null or
// numeric value counts as absent instead of making get throw.
std::optional<std::string> optText(const nlohmann::json& j, const char* name) {
  const auto it = j.find(name);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string textOr(const nlohmann::json& j, const char* name) {
  return optText(j, name).value_or(std::string());
}

// Accepts only an array under "errors"; anything else gives an empty vector. Elements themselves
// are not checked here and are converted through CorrectionError's own JSON conversion.
std::vector<CorrectionError> errorsFrom(const nlohmann::json& j) {
  std::vector<CorrectionError> errors;
  if (const auto it = j.find("errors"); it != j.end() && it->is_array()) {
    for (const auto& e : *it) errors.push_back(e.get<CorrectionError>());
  }
  return errors;
}

// formality and text become empty strings when missing; translation, note and perceivedAs stay
// absent. This matches variantsJson, which writes those three only when set.
std::vector<AnswerVariant> variantsFrom(const nlohmann::json& j) {
  std::vector<AnswerVariant> variants;
  if (const auto it = j.find("variants"); it != j.end() && it->is_array()) {
    for (const auto& v : *it) {
      variants.push_back({textOr(v, "formality"), textOr(v, "text"), optText(v, "translation"),
                          optText(v, "note"), optText(v, "perceivedAs")});
    }
  }
  return variants;
}

// An empty vector gives an empty array, never null, so a written result always carries a variants
// list.
nlohmann::json variantsJson(const std::vector<AnswerVariant>& variants) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& v : variants) {
    nlohmann::json j{{"formality", v.formality}, {"text", v.text}};
    if (v.translation) j["translation"] = *v.translation;
    if (v.note) j["note"] = *v.note;
    if (v.perceivedAs) j["perceivedAs"] = *v.perceivedAs;
    out.push_back(std::move(j));
  }
  return out;
}

}  // namespace

// Plain text with no length limits, unlike the error entries of learnerCorrectionShape.
Shape correctionErrorShape() {
  return object({required("original", text()), required("fixed", text()),
                 required("category", category()), required("explanation", text())});
}

// Per-error original must be 1 to 500 characters and not blank, and is not trimmed. fixed needs 1
// to 500 characters but may be blank. explanation is trimmed to 1 to 1000. The top-level original
// and corrected are trimmed to 1 to 4000. The errors list gets no first bound and 30 as its
// second.
Shape learnerCorrectionShape() {
  const auto error = object({
      required("original", text({.minLength = 1, .maxLength = 500, .nonBlank = true})),
      required("fixed", text({.minLength = 1, .maxLength = 500})),
      required("category", category()),
      required("explanation", text({.trim = true, .minLength = 1, .maxLength = 1000})),
  });
  return object({
      required("status", oneOf({"definite", "equivalent", "uncertain"})),
      required("original", text({.trim = true, .minLength = 1, .maxLength = 4000})),
      required("corrected", text({.trim = true, .minLength = 1, .maxLength = 4000})),
      required("errors", list(error, std::nullopt, 30)),
  });
}

// confidence is required and numeric here, even though checkResultFrom also copes with it missing.
// A missing suggestions member defaults to an empty array.
ResponseShape checkResultShape() {
  return {object({
      required("perceived", text()),
      required("corrected", text()),
      required("errors", list(correctionErrorShape())),
      required("confidence", number()),
      defaulted("suggestions", list(text()), nlohmann::json::array()),
  })};
}

// learnerCorrection may be null as well as absent. askResultFrom reads it only when it is an
// object, so null leaves the struct's optional empty. learningUnit's text and meaning default to
// empty strings.
ResponseShape askResultShape() {
  const auto variant = object({
      required("formality", formality()),
      required("text", text()),
      optional("translation", text()),
      optional("note", text()),
      optional("perceivedAs", text()),
  });
  return {object({
      required("reply", text({.minLength = 1})),
      optional("learningUnit",
               object({defaulted("text", text(), ""), defaulted("meaning", text(), "")})),
      optional("translation", text()),
      defaulted("variants", list(variant), nlohmann::json::array()),
      optional("notes", text()),
      optional("learnerCorrection", nullable(learnerCorrectionShape())),
  })};
}

// The filled rules require reply, translation and each variant's text and translation to be
// non-empty and not blank. operation must be the literal "lookup". Each candidate and its members,
// and the candidate list itself, are wrapped in withFallback, with empty-text and empty-meaning
// values and an empty array as fallbacks.
ResponseShape lookupResultShape() {
  const auto filled = TextRules{.minLength = 1, .nonBlank = true};
  const auto variant = object({
      required("formality", formality()),
      required("text", text(filled)),
      required("translation", text(filled)),
      optional("note", text()),
      optional("perceivedAs", text()),
  });
  const auto candidate = withFallback(object({required("text", withFallback(text(), "")),
                                              required("meaning", withFallback(text(), ""))}),
                                      nlohmann::json{{"text", ""}, {"meaning", ""}});
  return {object({
      required("operation", literal("lookup")),
      required("selection", text({.minLength = 1})),
      required("reply", text(filled)),
      required("translation", text(filled)),
      defaulted("variants", list(variant), nlohmann::json::array()),
      optional("notes", text()),
      required("practiceCandidates", withFallback(list(candidate), nlohmann::json::array())),
  })};
}

// confidence is set only for a numeric value and otherwise stays absent. Non-string suggestions
// are dropped one by one instead of failing the whole list.
CheckResult checkResultFrom(const nlohmann::json& j) {
  CheckResult r;
  r.perceived = textOr(j, "perceived");
  r.corrected = textOr(j, "corrected");
  r.errors = errorsFrom(j);
  if (const auto it = j.find("confidence"); it != j.end() && it->is_number()) {
    r.confidence = it->get<double>();
  }
  if (const auto it = j.find("suggestions"); it != j.end() && it->is_array()) {
    for (const auto& s : *it) {
      if (s.is_string()) r.suggestions.push_back(s.get<std::string>());
    }
  }
  return r;
}

LearnerCorrection learnerCorrectionFrom(const nlohmann::json& j) {
  return {textOr(j, "status"), textOr(j, "original"), textOr(j, "corrected"), errorsFrom(j)};
}

// learningUnit is read only from an object; any other value leaves it absent.
AskResult askResultFrom(const nlohmann::json& j) {
  AskResult r;
  r.reply = textOr(j, "reply");
  if (const auto it = j.find("learningUnit"); it != j.end() && it->is_object()) {
    r.learningUnit = PracticeCandidate{textOr(*it, "text"), textOr(*it, "meaning")};
  }
  r.translation = optText(j, "translation");
  r.variants = variantsFrom(j);
  r.notes = optText(j, "notes");
  if (const auto it = j.find("learnerCorrection"); it != j.end() && it->is_object()) {
    r.learnerCorrection = learnerCorrectionFrom(*it);
  }
  return r;
}

LookupResult lookupResultFrom(const nlohmann::json& j) {
  LookupResult r;
  r.operation = textOr(j, "operation");
  r.selection = textOr(j, "selection");
  r.reply = textOr(j, "reply");
  r.translation = textOr(j, "translation");
  r.variants = variantsFrom(j);
  r.notes = optText(j, "notes");
  // Each element goes through textOr. For a non-object element, find returns end(), so it becomes
  // a candidate with empty text and meaning.
  if (const auto it = j.find("practiceCandidates"); it != j.end() && it->is_array()) {
    for (const auto& c : *it)
      r.practiceCandidates.push_back({textOr(c, "text"), textOr(c, "meaning")});
  }
  return r;
}

// confidence is always written, as null when it is absent, so the member is present in every
// result. errors go through CorrectionError's JSON conversion.
nlohmann::json toJson(const CheckResult& r) {
  nlohmann::json j{{"perceived", r.perceived}, {"corrected", r.corrected}, {"errors", r.errors}};
  j["confidence"] = r.confidence ? nlohmann::json(*r.confidence) : nlohmann::json(nullptr);
  j["suggestions"] = r.suggestions;
  return j;
}

// variants is always written, even when empty. translation, notes, learningUnit and
// learnerCorrection appear only when set.
nlohmann::json toJson(const AskResult& r) {
  nlohmann::json j{{"reply", r.reply}};
  if (r.learningUnit) {
    j["learningUnit"] = {{"text", r.learningUnit->text}, {"meaning", r.learningUnit->meaning}};
  }
  if (r.translation) j["translation"] = *r.translation;
  j["variants"] = variantsJson(r.variants);
  if (r.notes) j["notes"] = *r.notes;
  if (r.learnerCorrection) {
    j["learnerCorrection"] = {{"status", r.learnerCorrection->status},
                              {"original", r.learnerCorrection->original},
                              {"corrected", r.learnerCorrection->corrected},
                              {"errors", r.learnerCorrection->errors}};
  }
  return j;
}

// practiceCandidates is always written as an array, empty when there are no candidates, and
// variants is always present. Only notes is optional.
nlohmann::json toJson(const LookupResult& r) {
  nlohmann::json j{{"operation", r.operation},
                   {"selection", r.selection},
                   {"reply", r.reply},
                   {"translation", r.translation},
                   {"variants", variantsJson(r.variants)}};
  if (r.notes) j["notes"] = *r.notes;
  nlohmann::json candidates = nlohmann::json::array();
  for (const auto& c : r.practiceCandidates)
    candidates.push_back({{"text", c.text}, {"meaning", c.meaning}});
  j["practiceCandidates"] = std::move(candidates);
  return j;
}

}  // namespace quorvo::llm::text
