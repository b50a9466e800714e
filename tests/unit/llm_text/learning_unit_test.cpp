/*
 * Tests validateLearningUnit, which checks a JSON card's text and meaning faces and returns ok, a
 * reason string, the failing face and the cleaned unit. It also tests extractPracticeCandidates,
 * which keeps valid cards whose text occurs in a source sentence, dropping shorter cards covered
 * by a longer one and capping the list.
 */
#include "core/llm/text/learning_unit.h"

#include <gtest/gtest.h>

namespace quorvo::llm::text {
namespace {

using nlohmann::json;

TEST(LearningUnit, Validation) {
  struct Case {
    json unit;
    // The rows set a language code first and a request-phrasing check third; an unrecognised code
    // such as "zz-!!" lets mixed scripts through.
    LearningUnitOptions options;
    const char* reason;  // nullptr: valid
    const char* face;
  };
  // 21 space-separated words, which the table expects to be too long for a meaning.
  const std::string twentyOne =
      "one two three four five six seven eight nine ten eleven twelve "
      "thirteen fourteen fifteen sixteen seventeen eighteen nineteen "
      "twenty twentyone";
  const Case cases[] = {
      {json{{"text", "cat"}, {"meaning", "кот"}}, {}, nullptr, ""},
      {json{{"text", "  "}, {"meaning", "кот"}}, {}, "empty", "text"},
      {json{{"text", 5}, {"meaning", "кот"}}, {}, "empty", "text"},
      {json::array(), {}, "empty", "text"},
      {json{{"text", "cat"}}, {}, "empty", "meaning"},
      {json{{"text", "cat\n \nand dog"}, {"meaning", "кот"}}, {}, "paragraphs", "text"},
      {json{{"text", "cat\nand dog"}, {"meaning", "кот"}}, {}, nullptr, ""},
      {json{{"text", "cat"}, {"meaning", twentyOne}}, {}, "too-long", "meaning"},
      {json{{"text", std::string(161, 'a')}, {"meaning", "x"}}, {}, "too-long", "text"},
      {json{{"text", std::string(160, 'a')}, {"meaning", "x"}}, {}, nullptr, ""},
      {json{{"text", "A) cat"}, {"meaning", "кот"}}, {}, "request", "text"},
      {json{{"text", "how do I say cat"}, {"meaning", "кот"}}, {}, nullptr, ""},
      {json{{"text", "how do I say cat"}, {"meaning", "кот"}}, {{}, {}, true}, "request", "text"},
      {json{{"text", "cat"}, {"meaning", "Как сказать кот?"}},
       {{}, {}, true},
       "request",
       "meaning"},
      // A whole English sentence as the text of a Russian card.
      {json{{"text", "I would like to know whether the train leaves before lunch today"},
            {"meaning", "поезд"}},
       {"ru", "en", false},
       "language",
       "text"},
      // Mixed Cyrillic and Latin runs in the text of a Latin-script language.
      {json{{"text", "Haus дом"}, {"meaning", "house"}},
       {"de", std::nullopt, false},
       "language",
       "text"},
      {json{{"text", "дом Haus"}, {"meaning", "house"}}, {"ru", std::nullopt, false}, nullptr, ""},
      {json{{"text", "Haus дом"}, {"meaning", "house"}},
       {"zz-!!", std::nullopt, false},
       nullptr,
       ""},
  };
  for (const auto& c : cases) {
    const auto check = validateLearningUnit(c.unit, c.options);
    if (c.reason == nullptr) {
      EXPECT_TRUE(check.ok) << c.unit.dump() << " " << check.reason;
    } else {
      EXPECT_FALSE(check.ok) << c.unit.dump();
      EXPECT_EQ(check.reason, c.reason) << c.unit.dump();
      EXPECT_EQ(check.face, c.face) << c.unit.dump();
    }
  }
}

TEST(LearningUnit, CleansFacesAndExample) {
  // Faces are trimmed and inner white space, including no-break spaces, collapses to one space; a
  // blank example translation becomes nullopt.
  const auto check = validateLearningUnit(json{{"text", "  big \t dog "},
                                               {"meaning", "большая\u00A0 собака"},
                                               {"example", " A big dog. "},
                                               {"exampleTranslation", "  "}},
                                          {});
  ASSERT_TRUE(check.ok);
  EXPECT_EQ(check.unit, (LearningUnit{"big dog", "большая собака", "A big dog.", std::nullopt}));
  // A translation with no example is dropped too.
  const auto noExample = validateLearningUnit(
      json{{"text", "dog"}, {"meaning", "собака"}, {"exampleTranslation", "Собака."}}, {});
  EXPECT_EQ(noExample.unit.exampleTranslation, std::nullopt);
}

TEST(LearningUnit, PracticeCandidates) {
  const CandidateLanguages languages{"en", "ru"};
  const auto bigDog = json{{"text", "big dog"}, {"meaning", "большая собака"}};
  const auto dog = json{{"text", "dog"}, {"meaning", "собака"}};
  const std::vector<PracticeCandidate> expected = {{"big dog", "большая собака"}};
  // Both input orders keep only "big dog": "dog", contained in it, is left out.
  EXPECT_EQ(extractPracticeCandidates("a big dog barks", json::array({dog, bigDog}), languages),
            expected);
  EXPECT_EQ(extractPracticeCandidates("a big dog barks", json::array({bigDog, dog}), languages),
            expected);

  const auto many = json::array(
      {json{{"text", "The"}, {"meaning", "это"}}, json{{"text", "cat"}, {"meaning", "кот"}},
       "not an object", json{{"text", "absent"}, {"meaning", "нет"}},
       json{{"text", "sat"}, {"meaning", "сидел"}}, json{{"text", "mat"}, {"meaning", "коврик"}}});
  // The non-object and the card whose text is absent from the sentence are skipped without using
  // up the cap of three, so the third kept is "sat" and "mat" is cut.
  const auto kept = extractPracticeCandidates("The cat sat on the mat", many, languages);
  ASSERT_EQ(kept.size(), 3u);  // the fourth valid one is ignored
  EXPECT_EQ(kept[2].text, "sat");
  // A value that is not an array yields no candidates.
  EXPECT_TRUE(extractPracticeCandidates("text", json("no list"), languages).empty());
  // Case-sensitive: "the cat" does not occur in "The cat".
  EXPECT_TRUE(
      extractPracticeCandidates(
          "The cat", json::array({json{{"text", "the cat"}, {"meaning", "кот"}}}), languages)
          .empty());
}

}  // namespace
}  // namespace quorvo::llm::text
