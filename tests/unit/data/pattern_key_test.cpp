/*
 * Checks patternKey, which joins a category and a fixed fragment with a 0x1F separator after
 * normalising the fragment according to an optional language code. The pinned cases show the
 * normalisation: full lower-casing, runs of Unicode white space collapsed to one space and
 * trimmed, and shortened word forms only for some codes. The remaining tests show which inputs
 * give equal keys and that concurrent calls give the same result.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/data/pattern_key.h"

namespace quorvo::data {
namespace {

// Returns everything after the first 0x1F; with no separator find gives npos, npos + 1 wraps to 0,
// and the whole key comes back.
std::string fragmentOf(const std::string& key) {
  return key.substr(key.find('\x1f') + 1);
}

// Keys are stored and synchronised: these examples pin the format for every
// stemmer language and for codes without a stemmer.
TEST(PatternKey, PinnedExamples) {
  struct Case {
    // A null pointer is turned into std::nullopt below, so the no-language path is tested apart
    // from any code string.
    const char* lang;  // nullptr: no language code
    const char* fixed;
    const char* expected;
  };
  const Case cases[] = {
      {"en", "Running  houses\twent", "run hous went"},
      {"en", "home.", "home."},
      {"ru", "Красивые книги", "красив книг"},
      {"pt-PT", "As casas bonitas", "as cas bonit"},
      {"pt-BR", "As casas bonitas", "as cas bonit"},
      {"es", "Corriendo rápidamente", "corr rapid"},
      {"de", "Die Häuser", "die haus"},
      {"fr", "Les maisons", "le maison"},
      {"nl", "De huizen", "de huiz"},
      {"it", "  Le \u00a0CASE\n belle ", "le case belle"},
      {"en-GB", "Running houses", "running houses"},
      {nullptr, "Running houses", "running houses"},
      // Locale-independent full lower-casing, final sigma included.
      {"xx", "\u0130stanbul \u03a3\u039f\u03a6\u039f\u03a3",
       "i\u0307stanbul \u03c3\u03bf\u03c6\u03bf\u03c2"},
      {"en", "", ""},
      {"en", " \t\r\n\u2028\u3000\u0085", ""},
      // White space is Unicode's set: the next-line control separates, a byte-order mark does
      // not (other installations make the same keys).
      {"it", "La\u0085Casa\ufeff", "la casa\ufeff"},
  };
  for (const auto& c : cases) {
    // Labels each failure with its language and input, since all cases share one loop.
    SCOPED_TRACE(std::string(c.lang ? c.lang : "(none)") + " " + c.fixed);
    const auto lang = c.lang ? std::optional<std::string_view>(c.lang) : std::nullopt;
    EXPECT_EQ(patternKey("grammar", c.fixed, lang), std::string("grammar\x1f") + c.expected);
  }
}

TEST(PatternKey, WhatMakesKeysEqual) {
  EXPECT_EQ(patternKey("grammar", "went  to\nthe house", "en"),
            patternKey("grammar", " Went\tto the  HOUSE ", "en"));
  EXPECT_NE(patternKey("grammar", "the house", "en"), patternKey("word-choice", "the house", "en"));
  // A regional code is not treated as its base language; the "en-GB" case above likewise keeps
  // "running houses" unshortened.
  EXPECT_NE(patternKey("grammar", "houses", "en"), patternKey("grammar", "houses", "en-US"));
  // Trailing punctuation stays in the fragment, as the "home." case also shows.
  EXPECT_NE(fragmentOf(patternKey("style", "houses.", "en")),
            fragmentOf(patternKey("style", "houses", "en")));
  // Even an empty fragment with no language keeps the category and the separator.
  EXPECT_EQ(patternKey("meaning", "", std::nullopt), "meaning\x1f");
}

TEST(PatternKey, StemmersAreSharedSafelyAcrossThreads) {
  const std::string expected = patternKey("grammar", "running houses quickly", "en");
  std::vector<std::thread> threads;
  // Each of the 8 threads writes only its own slot, so the counters need no lock; the expected key
  // is computed once on the main thread before any thread starts.
  std::vector<int> mismatches(8, 0);
  for (std::size_t t = 0; t < mismatches.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        if (patternKey("grammar", "running houses quickly", "en") != expected) ++mismatches[t];
      }
    });
  }
  // All threads are joined before the counters are read, so every increment is visible to the
  // checks.
  for (auto& t : threads) t.join();
  for (int m : mismatches) EXPECT_EQ(m, 0);
}

}  // namespace
}  // namespace quorvo::data
