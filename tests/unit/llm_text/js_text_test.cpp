#include "core/llm/text/js_text.h"

#include <gtest/gtest.h>

namespace quorvo::llm::text {
namespace {

TEST(JsText, LengthsCountUtf16CodeUnits) {
  struct Case {
    const char* text;
    std::size_t units;
    std::size_t codePoints;
  };
  const Case cases[] = {
      {"", 0, 0},        {"abc", 3, 3},
      {"привет", 6, 6},  {"😀", 2, 1},  // outside the BMP: a surrogate pair
      {"e\u0301", 2, 2}, {"日本語", 3, 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf16Length(c.text), c.units) << c.text;
    EXPECT_EQ(codePointCount(c.text), c.codePoints) << c.text;
  }
}

TEST(JsText, WhiteSpaceIsTheEcmaScriptSet) {
  // \v and U+FEFF are white space in JavaScript but not in ICU's \s; U+0085 is the reverse.
  EXPECT_EQ(jsTrim("\v\uFEFF\u00A0 a b \u2028\u3000"), "a b");
  EXPECT_EQ(jsTrim("\u0085a\u0085"), "\u0085a\u0085");
  EXPECT_EQ(jsTrim("\u200Ba"), "\u200Ba");  // zero-width space is no white space
  EXPECT_EQ(collapseWhiteSpace("a \t\v\n b\u00A0\u00A0c"), "a b c");
  EXPECT_EQ(splitOnWhiteSpace("  one\u2029two   three "),
            (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_TRUE(isBlank(" \u3000\uFEFF"));
  EXPECT_FALSE(isBlank(" x "));
}

TEST(JsText, LowerCaseAndNormalisationMatchJavaScript) {
  struct Case {
    const char* in;
    const char* lower;
  };
  const Case cases[] = {
      {"ÀÉÎ", "àéî"},
      {"ΟΔΟΣ ΟΔΟΣ.", "οδος οδος."},  // final sigma in context
      {"İ", "i\u0307"},              // no Turkish tailoring
      {"STRASSE ß", "strasse ß"},
  };
  for (const auto& c : cases) EXPECT_EQ(jsLowerCase(c.in), c.lower) << c.in;
  EXPECT_EQ(jsLowerCase("ΟΔΟΣ"), "οδος");  // standalone word ends in final sigma
  EXPECT_EQ(nfc("e\u0301"), "\u00E9");
  EXPECT_EQ(nfkc("ﬁ①"), "fi1");
}

TEST(JsText, RegexUsesEcmaScriptMeaningOfDotDollarAndWordBoundary) {
  // `$` is the end of input only, not before a final line break.
  EXPECT_FALSE(JsRegex("a$").test("a\n"));
  EXPECT_TRUE(JsRegex("a$").test("a"));
  // `.` matches \v, \f and U+0085 in JavaScript.
  EXPECT_TRUE(JsRegex("^a.b$").test("a\vb"));
  EXPECT_TRUE(JsRegex("^a.b$").test("a\u0085b"));
  EXPECT_FALSE(JsRegex("^a.b$").test("a\nb"));
  // `\b` is an ASCII word boundary: "é" is no word character.
  EXPECT_TRUE(JsRegex("^if\\b").test("ifé"));
  EXPECT_FALSE(JsRegex("^if\\b").test("ifx"));
  // `\s` inside and outside a class.
  EXPECT_TRUE(JsRegex("^[\\sx]+$").test("x\v\uFEFFx"));
  EXPECT_EQ(JsRegex("\\S+").matchAll("ab \u00A0cd"), (std::vector<std::string>{"ab", "cd"}));
  EXPECT_EQ(JsRegex("[{}]").replaceAll("{a}{b}", ""), "ab");
}

TEST(JsText, SplitLinesOnEveryLineTerminator) {
  EXPECT_EQ(splitLines("a\r\nb\u2028c"), (std::vector<std::string>{"a", "", "b", "c"}));
}

}  // namespace
}  // namespace quorvo::llm::text
