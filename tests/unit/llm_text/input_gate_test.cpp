/*
 * Tests the input gate. checkInputSize has a per-mode limit, inclusive and counted in UTF-16 code
 * units. screenInput rejects empty, too short, URL, structured and code-like text unless options
 * allow it, and names each rejection reason.
 */
#include "core/llm/text/input_gate.h"

#include <gtest/gtest.h>

namespace quorvo::llm::text {
namespace {

TEST(InputGate, SizeLimitIsInclusiveAndCountsUtf16) {
  struct Case {
    LlmMode mode;
    std::size_t limit;
  };
  // At exactly the limit there is no error; one unit over gives SizeExceeded with the actual
  // length first, then the limit.
  const Case cases[] = {{LlmMode::Check, 1000},
                        {LlmMode::Ask, 500},
                        {LlmMode::Exercise, 2000},
                        {LlmMode::Explain, 2000},
                        {LlmMode::VocabBatch, 6000}};
  for (const auto& c : cases) {
    EXPECT_FALSE(checkInputSize(std::string(c.limit, 'a'), c.mode).has_value());
    EXPECT_EQ(checkInputSize(std::string(c.limit + 1, 'a'), c.mode),
              (SizeExceeded{c.limit + 1, c.limit}));
  }
  // 500 emoji are 1,000 UTF-16 units: over the ask limit although 500 characters.
  std::string emoji;
  // Each emoji is a surrogate pair in UTF-16, so 500 make 1000 units: over Ask's 500 but exactly
  // Check's 1000, which passes.
  for (int i = 0; i < 500; ++i) emoji += "😀";
  EXPECT_EQ(checkInputSize(emoji, LlmMode::Ask), (SizeExceeded{1000, 500}));
  EXPECT_FALSE(checkInputSize(emoji, LlmMode::Check).has_value());
}

TEST(InputGate, ScreenInput) {
  using R = InputRejectionReason;
  struct Case {
    const char* text;
    std::size_t minLength;
    // Per the rows, setting the first flag lets a JSON object through and setting the second lets
    // the code sample through.
    ScreenOptions options;
    std::optional<R> reason;
  };
  // A URL is rejected only when the trimmed text is nothing else. Unparseable "{not json" and a
  // lone "<br>" pass. The code rows need three line patterns.
  const Case cases[] = {
      {"   ", 3, {}, R::empty},
      {"", 1, {}, R::empty},
      {"ok", 3, {}, R::too_short},
      {"ok", 1, {}, std::nullopt},
      {"  https://example.com/a?b=1  ", 3, {}, R::url},
      {"www.example.org", 3, {}, R::url},
      {"Example.RU/path", 3, {}, R::url},
      {"I read example.com every day", 3, {}, std::nullopt},
      {" {\"a\": [1, 2]} ", 3, {}, R::structured_data},
      {"[1, 2, 3]", 3, {}, R::structured_data},
      {"{\"a\": 1}", 1, {true, false}, std::nullopt},
      {"{not json", 3, {}, std::nullopt},
      {"<p>Hello there</p>", 3, {}, R::structured_data},
      {"<br>", 3, {}, std::nullopt},
      {"const x = 1;\nif (a) {\nfoo() {", 3, {}, R::code},
      {"const x = 1;\nif (a) {\nfoo() {", 3, {false, true}, std::nullopt},
      {"const x = 1;\nhello there", 3, {}, std::nullopt},  // two patterns are not enough
      {"def run():\n  return x;\n", 3, {}, R::code},
      {"I have a cat.", 3, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto result = screenInput(c.text, c.minLength, c.options);
    if (c.reason) {
      EXPECT_FALSE(result.ok) << c.text;
      EXPECT_EQ(result.reason, c.reason) << c.text;
    } else {
      EXPECT_TRUE(result.ok) << c.text;
      EXPECT_EQ(result.text, c.text) << "the text is passed on untrimmed";
    }
  }
  // Reason names write underscores as hyphens.
  EXPECT_EQ(inputRejectionReasonName(R::structured_data), "structured-data");
  EXPECT_EQ(inputRejectionReasonName(R::too_short), "too-short");
}

}  // namespace
}  // namespace quorvo::llm::text
