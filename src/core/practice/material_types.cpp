/*
 * Converts practice material values (teaching notes, material sentences and word cards) to and
 * from JSON under their stored member names. The writers always emit the required texts and add an
 * optional member only when it is set. The readers take the required texts with `at`, so a missing
 * or wrongly typed member throws. A missing or null optional member reads as empty. Reading also
 * tidies the model's text: a note's explanation is trimmed, its example pair survives only when
 * both halves pass `isExampleSentence`, and a sentence without `translation` falls back to `ru`.
 */
#include "core/practice/material_types.h"

#include "core/llm/text/js_text.h"
#include "core/llm/text/shapes/practice_shapes.h"

namespace quorvo::practice {

namespace {

// A missing or null member gives nothing, but a present member that is not a string throws from
// `get<std::string>`.
std::optional<std::string> optionalText(const nlohmann::json& value, const char* member) {
  const auto it = value.find(member);
  if (it == value.end() || it->is_null()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

nlohmann::json toJson(const TeachingNote& note) {
  nlohmann::json value = {
      {"original", note.original}, {"fixed", note.fixed}, {"explanation", note.explanation}};
  // The pair is written only together. A note with just one of the two writes neither, which
  // matches the reader keeping them only as a pair.
  if (note.example && note.exampleTranslation) {
    value["example"] = *note.example;
    value["exampleTranslation"] = *note.exampleTranslation;
  }
  return value;
}

nlohmann::json toJson(const MaterialSentence& sentence) {
  nlohmann::json value = {{"correct", sentence.correct},
                          {"incorrect", sentence.incorrect},
                          {"translation", sentence.translation}};
  // A set but empty feedback list is written as `[]`, so a later read gives back an empty list
  // rather than no list.
  if (sentence.teachingFeedback) {
    auto notes = nlohmann::json::array();
    for (const auto& note : *sentence.teachingFeedback) notes.push_back(toJson(note));
    value["teachingFeedback"] = std::move(notes);
  }
  if (sentence.teachingLanguage) value["teachingLanguage"] = *sentence.teachingLanguage;
  return value;
}

nlohmann::json toJson(const std::vector<MaterialSentence>& sentences) {
  auto value = nlohmann::json::array();
  for (const auto& sentence : sentences) value.push_back(toJson(sentence));
  return value;
}

nlohmann::json toJson(const WordCard& card) {
  nlohmann::json value = {{"query", card.query},
                          {"translation", card.translation},
                          {"learningUnit", card.learningUnit},
                          {"targetLang", card.targetLang}};
  // Unlike a note's pair, each of these optionals is written on its own.
  if (card.example) value["example"] = *card.example;
  if (card.exampleTranslation) value["exampleTranslation"] = *card.exampleTranslation;
  if (card.meaningLang) value["meaningLang"] = *card.meaningLang;
  return value;
}

TeachingNote teachingNoteFromJson(const nlohmann::json& value) {
  TeachingNote note;
  note.original = value.at("original").get<std::string>();
  note.fixed = value.at("fixed").get<std::string>();
  // Only the explanation is trimmed; `original` and `fixed` keep their exact text, including empty
  // for an insertion.
  note.explanation = llm::text::jsTrim(value.at("explanation").get<std::string>());
  const auto example = optionalText(value, "example");
  const auto translation = optionalText(value, "exampleTranslation");
  // Both halves are tested before trimming and stored trimmed. If either is missing or fails the
  // test, both are dropped.
  if (example && translation && llm::text::isExampleSentence(*example) &&
      llm::text::isExampleSentence(*translation)) {
    note.example = llm::text::jsTrim(*example);
    note.exampleTranslation = llm::text::jsTrim(*translation);
  }
  return note;
}

MaterialSentence materialSentenceFromJson(const nlohmann::json& value) {
  MaterialSentence sentence;
  sentence.correct = value.at("correct").get<std::string>();
  sentence.incorrect = value.at("incorrect").get<std::string>();
  // A null `translation` counts as missing and falls through to `ru`. With neither present, the
  // field stays the empty string.
  if (auto translation = optionalText(value, "translation")) {
    sentence.translation = *translation;
  } else if (auto ru = optionalText(value, "ru")) {
    sentence.translation = *ru;
  }
  const auto notes = value.find("teachingFeedback");
  // A non-array value such as null leaves the list unset, while an empty array sets it to empty. A
  // malformed element throws out of the whole read.
  if (notes != value.end() && notes->is_array()) {
    std::vector<TeachingNote> read;
    for (const auto& note : *notes) read.push_back(teachingNoteFromJson(note));
    sentence.teachingFeedback = std::move(read);
  }
  sentence.teachingLanguage = optionalText(value, "teachingLanguage");
  return sentence;
}

WordCard wordCardFromJson(const nlohmann::json& value) {
  WordCard card;
  card.query = value.at("query").get<std::string>();
  card.translation = value.at("translation").get<std::string>();
  card.example = optionalText(value, "example");
  card.exampleTranslation = optionalText(value, "exampleTranslation");
  const auto unit = value.find("learningUnit");
  // Only a JSON `true` counts. A missing value, `1` or the string `"true"` all give false.
  card.learningUnit = unit != value.end() && unit->is_boolean() && unit->get<bool>();
  // A missing or null target language reads as the empty string. `toJson` always writes this
  // member.
  card.targetLang = optionalText(value, "targetLang").value_or("");
  card.meaningLang = optionalText(value, "meaningLang");
  return card;
}

}  // namespace quorvo::practice
