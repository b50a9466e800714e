/*
 * Checks the code that turns stored practice material into exercises. It covers splitting text
 * into letter words, building four exercise kinds from each sentence, building two flash-card
 * faces from a saved word, and expanding stored rows into exercises that carry their progress
 * fields. Sentences come from the sentence helper and randomness from a seeded Mersenne Twister,
 * so shuffles repeat from run to run. typesOf and ofType read a built list back by kind. The last
 * test joins the pieces: rows hold JSON written by toJson, expandMaterial throws on a broken row,
 * and expandMaterials logs a warning and skips that row.
 */
#include "core/practice/exercises.h"

#include <random>

#include <gtest/gtest.h>

#include "llm/llm_test_support.h"

namespace quorvo::practice {
namespace {

// A seeded uniform source, so every shuffle is reproducible.
RandomSource seeded(unsigned seed = 7) {
  // The engine sits behind a shared_ptr, so every copy of the returned RandomSource advances one
  // shared sequence instead of each copy restarting from the seed.
  auto engine = std::make_shared<std::mt19937>(seed);
  // Each call draws one double in [0, 1) from the shared engine.
  return [engine] { return std::uniform_real_distribution<double>(0.0, 1.0)(*engine); };
}

// Builds a MaterialSentence with a default translation, so most tests only state the correct and
// incorrect forms.
MaterialSentence sentence(std::string correct, std::string incorrect,
                          std::string translation = "The meaning of the sentence.") {
  MaterialSentence s;
  s.correct = std::move(correct);
  s.incorrect = std::move(incorrect);
  s.translation = std::move(translation);
  return s;
}

// Lists the kinds in build order, so a test can compare the whole sequence in one assertion.
std::vector<ExerciseType> typesOf(const std::vector<Exercise>& exercises) {
  std::vector<ExerciseType> types;
  for (const auto& e : exercises) types.push_back(e.type);
  return types;
}

// Returns the first exercise of the given kind. A missing kind throws, which fails the test
// instead of leaving a reference to nothing.
const Exercise& ofType(const std::vector<Exercise>& exercises, ExerciseType type) {
  for (const auto& e : exercises) {
    if (e.type == type) return e;
  }
  throw std::runtime_error("no exercise of that type");
}

// The cases spell out the splitting rules. Digits split words and are dropped. A straight or curly
// apostrophe, or a single hyphen, stays inside a word. A double hyphen or a hyphen at a word's end
// splits the word. A combining accent stays with its letter. Quotes around a word are dropped.
// Text with no letters gives no words.
TEST(LetterWords, FollowLettersMarksAndSingleJoiners) {
  struct Case {
    std::string text;
    std::vector<std::string> words;
  };
  const std::vector<Case> cases = {
      {"Ich habe 3 Katzen.", {"Ich", "habe", "Katzen"}},
      {"l'homme d’affaires", {"l'homme", "d’affaires"}},
      {"well-known -- x--y", {"well-known", "x", "y"}},
      {"cafe\u0301 ok", {"cafe\u0301", "ok"}},  // combining acute stays in its word
      {"abc123def", {"abc", "def"}},
      {"'quoted' end-", {"quoted", "end"}},
      {"42 !?", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> words;
    for (const auto& w : letterWords(c.text)) {
      // start and end are byte offsets into the original string, so the slice must equal the word
      // even for the multi-byte curly apostrophe and combining accent.
      EXPECT_EQ(c.text.substr(w.start, w.end - w.start), w.text) << c.text;
      words.push_back(w.text);
    }
    EXPECT_EQ(words, c.words) << c.text;
  }
}

// One good sentence gives Translate, Fix, FillGap and WordOrder, in that order. Every
// correctAnswer loses the sentence's final period.
TEST(SentenceExercises, ASentenceGivesOneExerciseOfEachKindInOrder) {
  const auto built = buildSentenceExercises(
      {sentence("Ich bin gestern nach Hause gegangen.", "Ich habe gestern nach Hause gegangen.")},
      "grammar: sein im Perfekt", seeded());
  ASSERT_EQ(typesOf(built), (std::vector{ExerciseType::Translate, ExerciseType::Fix,
                                         ExerciseType::FillGap, ExerciseType::WordOrder}));
  const auto& translate = built[0];
  EXPECT_EQ(translate.prompt, "The meaning of the sentence.");
  EXPECT_EQ(translate.correctAnswer, "Ich bin gestern nach Hause gegangen");
  // The translate prompt already is the translation, so that exercise carries no separate
  // translation hint, while the fix exercise below does.
  EXPECT_FALSE(translate.translation);

  const auto& fix = built[1];
  EXPECT_EQ(fix.prompt, "Ich habe gestern nach Hause gegangen.");
  EXPECT_EQ(fix.correctAnswer, "Ich bin gestern nach Hause gegangen");
  EXPECT_EQ(fix.translation, "The meaning of the sentence.");

  const auto& gap = built[2];
  EXPECT_EQ(gap.correctAnswer, "nach");  // six words, no shared word: a = 2, b = 4 → index 3
  // Only the chosen word is blanked. Its neighbours and the final period stay where they were.
  EXPECT_EQ(gap.prompt, "Ich bin gestern [___] Hause gegangen.");

  const auto& order = built[3];
  EXPECT_EQ(order.correctAnswer, "Ich bin gestern nach Hause gegangen");
  // With seed 7 the shuffled order must differ from the original one. The prompt joins its tokens
  // with " / ".
  EXPECT_NE(order.prompt, "Ich / bin / gestern / nach / Hause / gegangen.");
  auto tokens = order.prompt;
  EXPECT_NE(tokens.find("gegangen."), std::string::npos) << "tokens keep their punctuation";
  // Six tokens joined by " / " give exactly five slashes, so no token was lost or split.
  EXPECT_EQ(std::count(tokens.begin(), tokens.end(), '/'), 5);
}

// Two sources seeded alike must give the same word-order prompt. The other tests rely on this to
// get fixed expectations.
TEST(SentenceExercises, FixedSeedGivesTheSameShuffle) {
  const std::vector s = {sentence("Der Hund spielt gern im grünen Garten.",
                                  "Der Hund spielen gern im grünen Garten.")};
  const auto first = buildSentenceExercises(s, "", seeded(42));
  const auto second = buildSentenceExercises(s, "", seeded(42));
  EXPECT_EQ(ofType(first, ExerciseType::WordOrder).prompt,
            ofType(second, ExerciseType::WordOrder).prompt);
}

// A two-word sentence gets Translate in place of FillGap and WordOrder. Three words are already
// enough for both kinds.
TEST(SentenceExercises, TwoWordsFallBackToTranslateForGapAndOrder) {
  const auto built = buildSentenceExercises({sentence("Ich gehe.", "Ich gehen.")}, "", seeded());
  EXPECT_EQ(typesOf(built), (std::vector{ExerciseType::Translate, ExerciseType::Fix,
                                         ExerciseType::Translate, ExerciseType::Translate}));
  const auto three =
      buildSentenceExercises({sentence("Ich gehe heim.", "Ich gehen heim.")}, "", seeded());
  EXPECT_EQ(typesOf(three), (std::vector{ExerciseType::Translate, ExerciseType::Fix,
                                         ExerciseType::FillGap, ExerciseType::WordOrder}));
}

TEST(SentenceExercises, GapFallsOnThePatternWordElseTheMiddleOfSevenWords) {
  const std::string correct = "Wir haben am Montag einen neuen Tisch.";
  const auto saved = buildSentenceExercises(
      {sentence(correct, "Wir haben am Montag ein neuen Tisch.")}, "Tisch → table", seeded());
  // The pattern "Tisch → table" names Tisch, which appears in the sentence, so Tisch becomes the
  // gap even though it is the last word.
  EXPECT_EQ(ofType(saved, ExerciseType::FillGap).correctAnswer, "Tisch");
  EXPECT_EQ(ofType(saved, ExerciseType::FillGap).prompt, "Wir haben am Montag einen neuen [___].");

  // Seven words, nothing shared with the pattern: a = 2, b = 5, the word at 3.
  const auto plain = buildSentenceExercises(
      {sentence(correct, "Wir haben am Montag ein neuen Tisch.")}, "grammar: Akkusativ", seeded());
  EXPECT_EQ(ofType(plain, ExerciseType::FillGap).correctAnswer, "Montag");
  EXPECT_EQ(ofType(plain, ExerciseType::FillGap).prompt, "Wir haben am [___] einen neuen Tisch.");
}

// Only the third sentence yields exercises, and it loses its Fix because its incorrect form
// differs only in case and punctuation. The first two sentences yield nothing at all.
TEST(SentenceExercises, UnusableSentencesAndNoOpFixesAreLeftOut) {
  const auto built = buildSentenceExercises(
      {sentence("Ich gehe heim.", "Ich gehen heim.", "  "),  // blank translation
       sentence("12, 13!", "12 13"),                         // no letter word
       sentence("Ich gehe heim.", "ich gehe heim")},         // only case and punctuation differ
      "", seeded());
  EXPECT_EQ(typesOf(built),
            (std::vector{ExerciseType::Translate, ExerciseType::FillGap, ExerciseType::WordOrder}));
}

TEST(SentenceExercises, EqualTokensKeepTheirOrderAfterTheExtraShuffles) {
  int draws = 0;
  // Always returns 0.5 and counts its calls, so the test sees how many draws the word-order
  // shuffling makes.
  const RandomSource counting = [&draws] {
    ++draws;
    return 0.5;
  };
  const auto built = buildSentenceExercises({sentence("ja ja ja", "ja ja ja ja")}, "", counting);
  // All three tokens are equal, so no shuffle can change the order. The prompt therefore still
  // reads in the original order after every extra attempt.
  EXPECT_EQ(ofType(built, ExerciseType::WordOrder).prompt, "ja / ja / ja");
  EXPECT_EQ(draws, 2 * 11);  // the first shuffle and ten more, two draws each
}

// A saved word that passes the learning-unit check, with German as the target and English as the
// meaning. Tests change single fields of it.
WordCard card() {
  WordCard c;
  c.query = "der Tisch";
  c.translation = "the table";
  c.learningUnit = true;
  c.targetLang = "de";
  c.meaningLang = "en";
  return c;
}

// Every card gives two faces: translation to word, and word to translation. The example pair comes
// along only in these cases: both parts are present, the example is one sentence on one line, it
// ends in a final mark (possibly followed by a closing quote), and it is more than the bare word.
TEST(WordCards, TwoFacesWithTheExampleOnlyWhenItIsOneRealSentence) {
  struct Case {
    std::string name;
    std::optional<std::string> example;
    std::optional<std::string> translation;
    bool used;
  };
  const std::vector<Case> cases = {
      {"one sentence", "Der Tisch ist neu.", "The table is new.", true},
      {"same as the word", "Der Tisch.", "The table.", false},
      {"two sentences", "Der Tisch ist neu. Er ist groß.", "The table is new.", false},
      {"no final mark", "Der Tisch ist neu", "The table is new.", false},
      {"line break", "Der Tisch\nist neu.", "The table is new.", false},
      {"closing quote", "Er sagt: \"Der Tisch ist neu.\"", "He says: \"The table is new.\"", true},
      {"no translation", "Der Tisch ist neu.", std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto value = card();
    value.example = c.example;
    value.exampleTranslation = c.translation;
    const auto built = buildWordCards(value);
    ASSERT_EQ(built.size(), 2u) << c.name;
    EXPECT_EQ(built[0].prompt, "the table");
    EXPECT_EQ(built[0].correctAnswer, "der Tisch");
    EXPECT_EQ(built[0].promptLabel, CardFace::Translation);
    EXPECT_EQ(built[1].prompt, "der Tisch");
    EXPECT_EQ(built[1].answerLabel, CardFace::Translation);
    // Face 0 is checked for the example and face 1 for its translation, so both faces follow the
    // same rule.
    EXPECT_EQ(built[0].example.has_value(), c.used) << c.name;
    EXPECT_EQ(built[1].exampleTranslation.has_value(), c.used) << c.name;
  }
}

// A long question in place of a word fails the learning-unit check, and such a card gives no faces
// at all.
TEST(WordCards, ACardThatFailsTheLearningUnitCheckGivesNothing) {
  auto value = card();
  value.query =
      "Wie sagt man auf Deutsch, dass ich morgen leider nicht kommen kann, weil ich "
      "krank bin und zu Hause bleiben muss?";
  EXPECT_TRUE(buildWordCards(value).empty());
}

// The input is one readable sentence row, one row with cut-off JSON and one card row. The list
// form skips the broken row and copies each row's progress fields onto its exercises.
TEST(ExpandMaterial, FillsMaterialFieldsAndSkipsUnreadableRows) {
  MaterialRow sentenceRow;
  sentenceRow.progressId = 11;
  sentenceRow.materialId = 5;
  sentenceRow.kind = "sentence";
  sentenceRow.pattern = "grammar: sein";
  sentenceRow.sourceType = "correction_error";
  sentenceRow.sourceId = 9;
  sentenceRow.easiness = 2.1;
  sentenceRow.interval = 3;
  sentenceRow.repetitions = 2;
  sentenceRow.sentences =
      nlohmann::json::array(
          {toJson(sentence("Ich bin gestern gegangen.", "Ich habe gestern gegangen."))})
          .dump();
  // Copying sentenceRow keeps every progress field, so only materialId and the JSON text differ
  // between the rows.
  MaterialRow broken = sentenceRow;
  broken.materialId = 6;
  broken.sentences = "[{\"correct\": ";
  MaterialRow cardRow = sentenceRow;
  cardRow.materialId = 7;
  cardRow.kind = "card";
  auto stored = card();
  stored.targetLang = "fr";
  cardRow.sentences = toJson(stored).dump();
  cardRow.targetLang = "de";  // the saved word's language wins

  // On its own, the broken row throws the JSON library's exception. expandMaterials below must
  // contain that exception per row.
  EXPECT_THROW(expandMaterial(broken, seeded()), nlohmann::json::exception);
  llm::testing::ScopedLogCapture logs;
  const auto all = expandMaterials({sentenceRow, broken, cardRow}, seeded());
  EXPECT_TRUE(logs.capture->contains(logs::Level::Warn, "skipped unreadable practice material"));
  // The warning carries the skipped row's materialId in JSON form.
  EXPECT_TRUE(logs.capture->contains(logs::Level::Warn, "\"materialId\":6"));
  // Four sentence exercises plus two card faces give six. The broken row adds none.
  ASSERT_EQ(all.size(), 6u);
  for (const auto& e : all) {
    EXPECT_NE(e.materialId, 6);
    EXPECT_EQ(e.progressId, 11);
    EXPECT_EQ(e.easiness, 2.1);
    EXPECT_EQ(e.repetitions, 2);
  }
  // Index 4 is the first card face, right after the four sentence exercises, because rows expand
  // in input order.
  EXPECT_EQ(all[4].type, ExerciseType::WordCard);
  // all[1] is the Fix exercise, whose prompt is the incorrect sentence. The key joins the given
  // prefix 3, materialId 5, the kind and that prompt.
  EXPECT_EQ(exerciseKey(all[1], 3), "3:5:fix:Ich habe gestern gegangen.");
}

}  // namespace
}  // namespace quorvo::practice
