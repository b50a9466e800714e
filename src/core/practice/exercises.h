#pragma once

// Turning stored practice material into exercises. Deterministic but for the word-order shuffle;
// no model and no database. Repeated for every queue, so what the learner sees always follows the
// stored sentences.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/practice/material_types.h"

namespace quorvo::practice {

enum class ExerciseType { Translate, Fix, FillGap, WordOrder, ErrorReplay, WordCard };
std::string_view exerciseTypeName(ExerciseType type);  // "translate", "fill_gap", ...
std::optional<ExerciseType> parseExerciseType(std::string_view name);
// Fill the gap and fix: the exercises that offer "Don't know".
bool isDontKnowType(ExerciseType type);

enum class CardFace { Word, Translation };
std::string_view cardFaceName(CardFace face);  // "word", "translation"

struct Exercise {
  ExerciseType type = ExerciseType::Translate;
  std::string prompt;
  std::string correctAnswer;
  std::optional<std::string> translation;  // the hint of fix, fill_gap and word_order
  std::optional<std::vector<TeachingNote>> teachingFeedback;  // fix only
  std::optional<std::string> teachingLanguage;                // fix only
  std::optional<std::string> example;                         // word cards only
  std::optional<std::string> exampleTranslation;
  std::optional<CardFace> promptLabel;  // word cards only
  std::optional<CardFace> answerLabel;
  // From the material and its progress row when the queue was built.
  std::int64_t materialId = 0;
  std::int64_t progressId = 0;
  std::string pattern;
  std::string sourceType;
  std::int64_t sourceId = 0;
  double easiness = 2.5;
  std::int64_t interval = 0;
  std::int64_t repetitions = 0;
  bool operator==(const Exercise&) const = default;
};

// A material row as the queue queries read it.
struct MaterialRow {
  std::int64_t progressId = 0;
  std::int64_t materialId = 0;
  std::string state;
  double easiness = 2.5;
  std::int64_t interval = 0;
  std::int64_t repetitions = 0;
  std::optional<std::string> nextReview;
  std::string pattern;
  std::string sentences;
  std::string sourceType;
  std::int64_t sourceId = 0;
  std::string kind;  // "sentence" or "card"
  std::optional<std::string> targetLang;
  std::optional<std::string> meaningLang;
};

// A uniform random number in [0, 1).
using RandomSource = std::function<double()>;

// A maximal run of letters and combining marks, possibly joined to further runs by one
// apostrophe or hyphen. Positions are byte offsets into the UTF-8 text.
struct LetterWord {
  std::string text;
  std::size_t start = 0;
  std::size_t end = 0;
  bool operator==(const LetterWord&) const = default;
};
std::vector<LetterWord> letterWords(std::string_view text);

// The pieces a word-order exercise shuffles: the sentence split at every run of white space,
// a non-breaking one included, so an edge of white space gives an empty piece.
std::vector<std::string> wordOrderTokens(std::string_view correct);

std::vector<Exercise> buildSentenceExercises(const std::vector<MaterialSentence>& sentences,
                                             std::string_view pattern, const RandomSource& random);
// None or two cards (one per direction); none when the card fails the learning-unit check.
std::vector<Exercise> buildWordCards(const WordCard& card);

// Throws nlohmann::json::exception when the sentences do not read as the material's kind.
std::vector<Exercise> expandMaterial(const MaterialRow& row, const RandomSource& random);

// Every readable material's exercises, in row order; a material whose sentences do not read is
// skipped with a warning naming its id.
std::vector<Exercise> expandMaterials(const std::vector<MaterialRow>& rows,
                                      const RandomSource& random);

// "<position>:<material id>:<type>:<prompt>": one shown exercise within a session.
std::string exerciseKey(const Exercise& exercise, std::size_t position);

}  // namespace quorvo::practice
