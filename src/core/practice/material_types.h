#pragma once

// The values practice material is made of: the sources that deserve material, the sentences and
// word cards stored for them, and the teaching notes that explain each change.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvo::practice {

inline constexpr const char* kSourceCorrectionError = "correction_error";
inline constexpr const char* kSourceVocabularyGap = "vocabulary_gap";

// A stored error or saved word as the source queries answer it.
struct SourceRow {
  std::string sourceType;  // kSourceCorrectionError or kSourceVocabularyGap
  std::int64_t sourceId = 0;
  std::string pattern;  // the text the model is given
  // Error sources.
  std::optional<std::string> patternKey;
  std::string originalFragment;
  std::string fixedFragment;
  // Vocabulary sources: the query text of a chat source, else nothing.
  std::optional<std::string> sourceText;
};

// What generation is given for one source.
struct ExerciseSource {
  std::string sourceType;
  std::int64_t sourceId = 0;
  std::string pattern;
  std::optional<std::string> sourceText;  // only for a chat source with a non-empty text
  bool operator==(const ExerciseSource&) const = default;
};

// {source_type, source_id}: a source named for repair or quarantine.
struct SourceRef {
  std::string sourceType;
  std::int64_t sourceId = 0;
  bool operator==(const SourceRef&) const = default;
  auto operator<=>(const SourceRef&) const = default;
};

// One explained change.
struct TeachingNote {
  std::string original;  // may be empty (an insertion)
  std::string fixed;
  std::string explanation;
  std::optional<std::string> example;
  std::optional<std::string> exampleTranslation;
  bool operator==(const TeachingNote&) const = default;
};

// One sentence of a sentence material.
struct MaterialSentence {
  std::string correct;
  std::string incorrect;
  std::string translation;
  std::optional<std::vector<TeachingNote>> teachingFeedback;
  std::optional<std::string> teachingLanguage;
  bool operator==(const MaterialSentence&) const = default;
};

// The single object stored in a card material's `sentences`.
struct WordCard {
  std::string query;
  std::string translation;
  std::optional<std::string> example;
  std::optional<std::string> exampleTranslation;
  bool learningUnit = false;
  std::string targetLang;
  std::optional<std::string> meaningLang;
  bool operator==(const WordCard&) const = default;
};

// What generation answers per accepted source.
struct GeneratedMaterial {
  std::string sourceType;
  std::int64_t sourceId = 0;
  std::string pattern;  // as the model echoed it
  std::optional<std::string> focus;
  std::vector<MaterialSentence> sentences;
};

// JSON forms with the stored member names. Reading a note keeps its example pair only when both
// are example sentences; reading throws nlohmann::json::exception for a value of the wrong type.
nlohmann::json toJson(const TeachingNote& note);
nlohmann::json toJson(const MaterialSentence& sentence);
nlohmann::json toJson(const WordCard& card);
nlohmann::json toJson(const std::vector<MaterialSentence>& sentences);
TeachingNote teachingNoteFromJson(const nlohmann::json& value);
// `translation`, else `ru` (older rows), else the empty text.
MaterialSentence materialSentenceFromJson(const nlohmann::json& value);
WordCard wordCardFromJson(const nlohmann::json& value);

}  // namespace quorvo::practice
