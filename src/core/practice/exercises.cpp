/*
 * Turns stored material rows into practice exercises. expandMaterials walks the rows, and
 * expandMaterial parses each row's JSON. Rows of kind "card" go to buildWordCards and every other
 * kind goes to buildSentenceExercises; the row's ids and schedule are then copied onto each
 * exercise. Sentence exercises rest on UTF-8 scanners (codePoints, letterWords, splitKeepingEdges)
 * that keep byte offsets into the original text, so a gap can be cut out exactly. The only
 * randomness is the caller's RandomSource, which the word-order shuffle draws from. exerciseKey
 * then names each exercise by its position within a session.
 */
#include "core/practice/exercises.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <algorithm>
#include <cmath>
#include <iterator>

#include "core/llm/call/llm_log.h"
#include "core/llm/text/js_text.h"
#include "core/llm/text/learning_unit.h"
#include "core/llm/text/shared_text.h"
#include "core/llm/text/word_compare.h"

namespace quorvo::practice {

namespace {

namespace text = llm::text;

// Stands in for the chosen word in a fill-the-gap prompt.
constexpr const char* kGapMarker = "[___]";
// Caps the reshuffles tried when a shuffle reproduces the sentence's own order, so a sentence
// whose tokens all read alike still ends the loop.
constexpr int kExtraShuffles = 10;
// This and the word cap bound an example sentence in isSingleExampleSentence; longer text is
// dropped from the card rather than cut.
constexpr std::size_t kExampleMaxCodePoints = 240;
constexpr std::size_t kExampleMaxWords = 30;

// One decoded code point with its byte range [start, end) in the source text; letterWords slices
// words out of the text with these offsets.
struct CodePoint {
  UChar32 c = 0;
  std::size_t start = 0;
  std::size_t end = 0;
};

// ICU's U8_NEXT advances i past one sequence and gives a negative c for an ill-formed one, which
// is why the category tests below require c >= 0. Each point's end is the next point's start, and
// empty input gives an empty list.
std::vector<CodePoint> codePoints(std::string_view utf8) {
  std::vector<CodePoint> points;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(utf8.data());
  const auto length = static_cast<std::int32_t>(utf8.size());
  std::int32_t i = 0;
  while (i < length) {
    const auto start = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    points.push_back({c, static_cast<std::size_t>(start), static_cast<std::size_t>(i)});
  }
  return points;
}

// True for every letter general category (upper, lower, title, modifier, other), through ICU's
// category mask.
bool isLetter(UChar32 c) {
  return c >= 0 && (U_GET_GC_MASK(c) & U_GC_L_MASK) != 0;
}

bool isMark(UChar32 c) {
  return c >= 0 && (U_GET_GC_MASK(c) & U_GC_M_MASK) != 0;
}

// The characters that may join two letter runs into one word, as in "don't" or "well-known", but
// only when a letter follows them.
bool isJoiner(UChar32 c) {
  return c == U'\'' || c == U'\u2019' || c == U'\u02BC' || c == U'\u2010' || c == U'\u2011' ||
         c == U'-';
}

// NFC first, then lower case, so a composed and a decomposed spelling, or two casings, fold to the
// same text in gapIndex.
std::string foldWord(std::string_view word) {
  return text::jsLowerCase(text::nfc(word));
}

// `split(/\s+/)`: white space at either end gives an empty piece.
std::vector<std::string> splitKeepingEdges(std::string_view utf8) {
  std::vector<std::string> pieces;
  std::string current;
  bool inSpace = false;
  for (const auto& point : codePoints(utf8)) {
    if (text::isJsSpace(point.c)) {
      if (!inSpace) {
        pieces.push_back(current);
        current.clear();
      }
      inSpace = true;
    } else {
      inSpace = false;
      current.append(utf8.substr(point.start, point.end - point.start));
    }
  }
  // The final push always happens: empty text gives [""], and " a b " traces to "", "a", "b", "".
  pieces.push_back(current);
  return pieces;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string joined;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) joined.append(separator);
    joined.append(parts[i]);
  }
  return joined;
}

// Fisher–Yates from the last index down, with drawn = floor(r × (i+1)), so it lies in [0, i]. For
// example, i = 3 and r = 0.6 give floor(2.4) = 2, which swaps items[3] and items[2]. The min
// clamps drawn to i.
void shuffle(std::vector<std::string>& items, const RandomSource& random) {
  for (std::size_t i = items.size(); i-- > 1;) {
    const auto drawn = static_cast<std::size_t>(std::floor(random() * static_cast<double>(i + 1)));
    std::swap(items[i], items[std::min(drawn, i)]);
  }
}

// Prompt is the translation and the answer is the correct sentence without final periods. It also
// fills the slot of a fill-gap or word-order exercise that cannot be built, so each usable
// sentence yields three or four exercises.
Exercise translateExercise(const MaterialSentence& sentence) {
  Exercise exercise;
  exercise.type = ExerciseType::Translate;
  exercise.prompt = sentence.translation;
  exercise.correctAnswer = text::stripFinalPeriods(sentence.correct);
  return exercise;
}

// Gaps the first word of the sentence whose folded form equals any folded word of the pattern.
std::size_t gapIndex(const std::vector<LetterWord>& words, std::string_view pattern) {
  std::vector<std::string> patternWords;
  for (const auto& word : letterWords(pattern)) patternWords.push_back(foldWord(word.text));
  for (std::size_t i = 0; i < words.size(); ++i) {
    const auto folded = foldWord(words[i].text);
    if (std::find(patternWords.begin(), patternWords.end(), folded) != patternWords.end()) return i;
  }
  // With no match, takes the middle of the sentence's middle third. For n = 5: a = 1, b = min(4,
  // 12/3 = 4) = 4, giving 1 + 3/2 = 2. For n = 3: a = 1, b = 2, giving 1. Callers pass n >= 3, so
  // the index is never the first word.
  const auto n = static_cast<long>(words.size());
  const long a = std::max(1L, n / 3);
  const long b = std::min(n - 1, (2 * n + 2) / 3);
  return static_cast<std::size_t>(a + (b - a) / 2);
}

// A single example sentence: one closing run of . ! ? … (behind which only closing quotes or
// brackets may stand) that ends the text.
bool isSingleExampleSentence(const std::string& value) {
  // Built once. closing counts runs of terminal punctuation followed by white space or the end,
  // and exactly one run is allowed. "Hi. Bye." has two runs and is refused, while the dot in "e.g"
  // is followed by a letter and is not counted.
  static const text::JsRegex lineBreak("[\\n\\r\\u2028\\u2029]");
  static const text::JsRegex closing("[.!?…]+[\"'”’»)}\\]]*(?=\\s|$)");
  static const text::JsRegex ending("[.!?…]+[\"'”’»)}\\]]*$");
  const auto trimmed = text::jsTrim(value);
  return !trimmed.empty() && !lineBreak.test(trimmed) &&
         text::codePointCount(trimmed) <= kExampleMaxCodePoints &&
         text::splitOnWhiteSpace(trimmed).size() <= kExampleMaxWords &&
         closing.matchAll(trimmed).size() == 1 && ending.test(trimmed);
}

}  // namespace

std::string_view exerciseTypeName(ExerciseType type) {
  switch (type) {
    case ExerciseType::Translate:
      return "translate";
    case ExerciseType::Fix:
      return "fix";
    case ExerciseType::FillGap:
      return "fill_gap";
    case ExerciseType::WordOrder:
      return "word_order";
    case ExerciseType::ErrorReplay:
      return "error_replay";
    case ExerciseType::WordCard:
      return "word_card";
  }
  // Reached only for a value outside the enumerators.
  return "translate";
}

// The inverse of exerciseTypeName; an unknown name, including an empty one, gives nullopt.
std::optional<ExerciseType> parseExerciseType(std::string_view name) {
  for (auto type : {ExerciseType::Translate, ExerciseType::Fix, ExerciseType::FillGap,
                    ExerciseType::WordOrder, ExerciseType::ErrorReplay, ExerciseType::WordCard}) {
    if (exerciseTypeName(type) == name) return type;
  }
  return std::nullopt;
}

bool isDontKnowType(ExerciseType type) {
  return type == ExerciseType::FillGap || type == ExerciseType::Fix;
}

std::string_view cardFaceName(CardFace face) {
  return face == CardFace::Word ? "word" : "translation";
}

// A word must start with a letter (a lone combining mark cannot start one) and extends over
// letters and marks. Non-letters between words are skipped.
std::vector<LetterWord> letterWords(std::string_view utf8) {
  const auto points = codePoints(utf8);
  std::vector<LetterWord> words;
  std::size_t i = 0;
  while (i < points.size()) {
    if (!isLetter(points[i].c)) {
      ++i;
      continue;
    }
    const auto first = i;
    for (;;) {
      while (i < points.size() && (isLetter(points[i].c) || isMark(points[i].c))) ++i;
      // Crosses a joiner only when a letter follows it. The i + 1 bound keeps points[i + 1] valid,
      // so a trailing "-" in "well-" stays outside the word.
      if (i + 1 < points.size() && isJoiner(points[i].c) && isLetter(points[i + 1].c)) {
        ++i;
        continue;
      }
      break;
    }
    const auto start = points[first].start;
    // i > first here because the first point was a letter, so points[i - 1] is the word's last
    // code point.
    const auto end = points[i - 1].end;
    words.push_back({std::string(utf8.substr(start, end - start)), start, end});
  }
  return words;
}

std::vector<Exercise> buildSentenceExercises(const std::vector<MaterialSentence>& sentences,
                                             std::string_view pattern, const RandomSource& random) {
  std::vector<Exercise> exercises;
  for (const auto& sentence : sentences) {
    // A sentence with a blank translation or with no letter word gives no exercise at all.
    if (text::isBlank(sentence.translation)) continue;
    const auto words = letterWords(sentence.correct);
    if (words.empty()) continue;

    exercises.push_back(translateExercise(sentence));

    // The fix exercise is offered only when the incorrect and correct texts differ by sameWords.
    if (!text::sameWords(sentence.incorrect, sentence.correct)) {
      Exercise fix;
      fix.type = ExerciseType::Fix;
      fix.prompt = sentence.incorrect;
      fix.correctAnswer = text::stripFinalPeriods(sentence.correct);
      fix.translation = sentence.translation;
      fix.teachingFeedback = sentence.teachingFeedback;
      fix.teachingLanguage = sentence.teachingLanguage;
      exercises.push_back(std::move(fix));
    }

    // Fewer than three letter words leave no word to gap, so a translate exercise takes the slot.
    if (words.size() < 3) {
      exercises.push_back(translateExercise(sentence));
    } else {
      const auto& gap = words[gapIndex(words, pattern)];
      Exercise fill;
      fill.type = ExerciseType::FillGap;
      // gap.start and gap.end are byte offsets into this same sentence.correct, so the cut keeps
      // everything around the word byte for byte.
      fill.prompt =
          sentence.correct.substr(0, gap.start) + kGapMarker + sentence.correct.substr(gap.end);
      fill.correctAnswer = gap.text;
      fill.translation = sentence.translation;
      exercises.push_back(std::move(fill));
    }

    auto tokens = wordOrderTokens(sentence.correct);
    // Counted on raw pieces, empty edge pieces included.
    if (tokens.size() <= 2) {
      exercises.push_back(translateExercise(sentence));
    } else {
      const auto original = join(tokens, " ");
      shuffle(tokens, random);
      // Compares the joined text, so duplicate tokens that only trade places still count as
      // unchanged and trigger another shuffle.
      for (int extra = 0; extra < kExtraShuffles && join(tokens, " ") == original; ++extra) {
        shuffle(tokens, random);
      }
      Exercise order;
      order.type = ExerciseType::WordOrder;
      order.prompt = join(tokens, " / ");
      order.correctAnswer = text::stripFinalPeriods(sentence.correct);
      order.translation = sentence.translation;
      exercises.push_back(std::move(order));
    }
  }
  return exercises;
}

std::vector<std::string> wordOrderTokens(std::string_view correct) {
  return splitKeepingEdges(correct);
}

// A card is validated as a learning unit; the legacy rules apply when the card is not flagged as
// one. A failed check gives no cards.
std::vector<Exercise> buildWordCards(const WordCard& card) {
  text::LearningUnitOptions options;
  if (!card.targetLang.empty()) options.targetLang = card.targetLang;
  options.meaningLang = card.meaningLang;
  options.legacy = !card.learningUnit;
  const auto check = text::validateLearningUnit(
      nlohmann::json{{"text", card.query}, {"meaning", card.translation}}, options);
  if (!check.ok) return {};

  std::optional<std::string> example;
  std::optional<std::string> exampleTranslation;
  // The example is kept only when both texts are present and the example is not blank. It must
  // also differ, after normalizeAnswer, from both the word and its translation, and each text must
  // read as a single sentence. Otherwise both cards carry no example.
  if (card.example && card.exampleTranslation && !text::isBlank(*card.example)) {
    const auto normalized = text::normalizeAnswer(*card.example);
    if (normalized != text::normalizeAnswer(card.query) &&
        normalized != text::normalizeAnswer(card.translation) &&
        isSingleExampleSentence(*card.example) &&
        isSingleExampleSentence(*card.exampleTranslation)) {
      example = text::jsTrim(*card.example);
      exampleTranslation = text::jsTrim(*card.exampleTranslation);
    }
  }

  const auto face = [&](const std::string& prompt, const std::string& answer, CardFace shown,
                        CardFace asked) {
    Exercise exercise;
    exercise.type = ExerciseType::WordCard;
    exercise.prompt = prompt;
    exercise.correctAnswer = answer;
    exercise.example = example;
    exercise.exampleTranslation = exampleTranslation;
    exercise.promptLabel = shown;
    exercise.answerLabel = asked;
    return exercise;
  };
  // The first card asks for the word from its translation, the second for the translation from the
  // word.
  return {face(card.translation, card.query, CardFace::Translation, CardFace::Word),
          face(card.query, card.translation, CardFace::Word, CardFace::Translation)};
}

std::vector<Exercise> expandMaterial(const MaterialRow& row, const RandomSource& random) {
  // nlohmann::json::parse throws on text that is not JSON; expandMaterials catches that.
  const auto parsed = nlohmann::json::parse(row.sentences);
  std::vector<Exercise> exercises;
  if (row.kind == "card") {
    auto card = wordCardFromJson(parsed);
    if (row.targetLang) card.targetLang = *row.targetLang;
    // A blank meaning language on the row leaves the card's own, while any target language on the
    // row replaces it.
    if (row.meaningLang && !text::isBlank(*row.meaningLang)) card.meaningLang = *row.meaningLang;
    exercises = buildWordCards(card);
  } else {
    if (!parsed.is_array()) {
      throw nlohmann::json::type_error::create(302, "sentences must be a list", &parsed);
    }
    std::vector<MaterialSentence> sentences;
    for (const auto& element : parsed) sentences.push_back(materialSentenceFromJson(element));
    exercises = buildSentenceExercises(sentences, row.pattern, random);
  }
  // Every exercise carries the row's ids and schedule, which the journal and grading read back.
  for (auto& exercise : exercises) {
    exercise.materialId = row.materialId;
    exercise.progressId = row.progressId;
    exercise.pattern = row.pattern;
    exercise.sourceType = row.sourceType;
    exercise.sourceId = row.sourceId;
    exercise.easiness = row.easiness;
    exercise.interval = row.interval;
    exercise.repetitions = row.repetitions;
  }
  return exercises;
}

std::vector<Exercise> expandMaterials(const std::vector<MaterialRow>& rows,
                                      const RandomSource& random) {
  // Built per material first, then moved once into a list of the exact size: exercises are
  // large, and a growing list would move them again at every doubling.
  std::vector<std::vector<Exercise>> built;
  built.reserve(rows.size());
  std::size_t total = 0;
  for (const auto& row : rows) {
    try {
      built.push_back(expandMaterial(row, random));
      total += built.back().size();
    } catch (const nlohmann::json::exception& error) {
      llm::scopedLog(logs::Level::Warn, "practice", "skipped unreadable practice material",
                     {{"materialId", row.materialId}, {"error", error.what()}});
    }
  }
  std::vector<Exercise> exercises;
  exercises.reserve(total);
  for (auto& part : built) std::move(part.begin(), part.end(), std::back_inserter(exercises));
  return exercises;
}

// The position comes first, so the same exercise shown twice in a session keys differently, e.g.
// "3:42:fill_gap:I [___] home".
std::string exerciseKey(const Exercise& exercise, std::size_t position) {
  return std::to_string(position) + ":" + std::to_string(exercise.materialId) + ":" +
         std::string(exerciseTypeName(exercise.type)) + ":" + exercise.prompt;
}

}  // namespace quorvo::practice
