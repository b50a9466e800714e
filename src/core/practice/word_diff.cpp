/*
 * Compares two texts word by word and turns the difference into highlighted tokens or into changes
 * still to explain. diffWords aligns lower-cased words with a longest common subsequence and
 * backtracks to mark the extra words in each text; wordDiff, answerDiff and
 * diffIgnoringFinalPeriods only pick its options and inputs. requestedChanges groups neighbouring
 * highlighted words into original and fixed pairs, then drops or trims each pair using the
 * covering notes, matched as contiguous runs of compared words.
 */
#include "core/practice/word_diff.h"

#include <algorithm>

#include "core/llm/text/js_text.h"
#include "core/llm/text/shared_text.h"

namespace quorvo::practice {

namespace {

namespace text = llm::text;

// Below this share of matched words a collapsing diff reports divergence: with 10 user and 8
// correct words, 2 matches give 2/10 = 0.2 and diverge, while 3 give 0.3 and do not.
constexpr double kDivergedRatio = 0.3;

std::vector<std::string> lowered(const std::vector<std::string>& words) {
  std::vector<std::string> result;
  result.reserve(words.size());
  for (const auto& word : words) result.push_back(text::jsLowerCase(word));
  return result;
}

nlohmann::json tokensJson(const std::vector<DiffToken>& tokens) {
  auto list = nlohmann::json::array();
  for (const auto& token : tokens) {
    list.push_back({{"text", token.text}, {"highlighted", token.highlighted}});
  }
  return list;
}

// Where `needle` occurs as a contiguous run in `haystack` (an empty needle at 0).
std::optional<std::size_t> findRun(const std::vector<std::string>& haystack,
                                   const std::vector<std::string>& needle) {
  if (needle.empty()) return 0;
  // std::search returns the first occurrence, so only the leftmost match is used.
  const auto it = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end());
  if (it == haystack.end()) return std::nullopt;
  return static_cast<std::size_t>(it - haystack.begin());
}

// A side of a change or note: its words as written and compared (lower-cased, final periods off).
struct Words {
  std::vector<std::string> written;
  std::vector<std::string> compared;
};

Words wordsOf(std::string_view value) {
  Words words;
  words.written = text::splitOnWhiteSpace(value);
  words.compared = lowered(text::splitOnWhiteSpace(text::stripFinalPeriods(value)));
  // If stripping changes the word count, compared falls back to the lowered written words, so both
  // lists keep one length and an index found in compared fits written.
  if (words.compared.size() != words.written.size()) words.compared = lowered(words.written);
  return words;
}

// Erases the same range from both lists, which relies on wordsOf keeping them aligned.
void removeRun(Words& words, std::size_t at, std::size_t length) {
  const auto first = static_cast<std::ptrdiff_t>(at);
  const auto last = static_cast<std::ptrdiff_t>(at + length);
  words.written.erase(words.written.begin() + first, words.written.begin() + last);
  words.compared.erase(words.compared.begin() + first, words.compared.begin() + last);
}

std::string joinWords(const std::vector<std::string>& words) {
  std::string joined;
  for (const auto& word : words) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  return joined;
}

}  // namespace

nlohmann::json toJson(const WordDiff& diff) {
  if (diff.kind == WordDiff::Kind::Diverged) {
    return {{"kind", "diverged"}, {"userText", diff.userText}, {"correctText", diff.correctText}};
  }
  return {{"kind", "diff"},
          {"userTokens", tokensJson(diff.userTokens)},
          {"correctTokens", tokensJson(diff.correctTokens)}};
}

namespace {

// The words as compared: lower-cased and, when asked, the last one without the final run of
// punctuation that the exact-match rule ignores.
std::vector<std::string> comparedWords(const std::vector<std::string>& words, bool ignoreFinal) {
  static const text::JsRegex finalPunctuation("[.!?,;:]+$");
  auto result = lowered(words);
  if (ignoreFinal && !result.empty()) {
    auto last = finalPunctuation.replaceAll(result.back(), "");
    // A last word made only of punctuation, such as "?!", would become empty, so it is kept as it
    // was.
    if (!last.empty()) result.back() = std::move(last);
  }
  return result;
}

WordDiff diffWords(std::string_view userText, std::string_view correctText, bool collapse,
                   bool ignoreFinal) {
  // Tokens keep the words as written; only the lowered copies are compared.
  const auto user = text::splitOnWhiteSpace(text::jsTrim(userText));
  const auto correct = text::splitOnWhiteSpace(text::jsTrim(correctText));
  const auto userLower = comparedWords(user, ignoreFinal);
  const auto correctLower = comparedWords(correct, ignoreFinal);
  const auto n = user.size();
  const auto m = correct.size();
  // lcs[i][j]: the longest common subsequence of the first i user and first j correct words.
  std::vector<std::vector<std::size_t>> lcs(n + 1, std::vector<std::size_t>(m + 1, 0));
  for (std::size_t i = 1; i <= n; ++i) {
    for (std::size_t j = 1; j <= m; ++j) {
      lcs[i][j] = userLower[i - 1] == correctLower[j - 1] ? lcs[i - 1][j - 1] + 1
                                                          : std::max(lcs[i - 1][j], lcs[i][j - 1]);
    }
  }
  WordDiff diff;
  // Only a collapsing diff with words on both sides can diverge, and a diverged result carries the
  // untrimmed input texts.
  if (collapse && n > 0 && m > 0 &&
      static_cast<double>(lcs[n][m]) / static_cast<double>(std::max(n, m)) < kDivergedRatio) {
    diff.kind = WordDiff::Kind::Diverged;
    diff.userText = std::string(userText);
    diff.correctText = std::string(correctText);
    return diff;
  }
  auto i = n;
  auto j = m;
  while (i > 0 || j > 0) {
    if (i > 0 && j > 0 && userLower[i - 1] == correctLower[j - 1]) {
      diff.userTokens.push_back({user[i - 1], false});
      diff.correctTokens.push_back({correct[j - 1], false});
      --i;
      --j;
    } else if (j > 0 && (i == 0 || lcs[i][j - 1] >= lcs[i - 1][j])) {
      diff.correctTokens.push_back({correct[j - 1], true});
      --j;
    } else {
      diff.userTokens.push_back({user[i - 1], true});
      --i;
    }
  }
  // Tokens were gathered backwards and are put back in reading order.
  std::reverse(diff.userTokens.begin(), diff.userTokens.end());
  std::reverse(diff.correctTokens.begin(), diff.correctTokens.end());
  return diff;
}

}  // namespace

WordDiff wordDiff(std::string_view userText, std::string_view correctText, bool collapse) {
  return diffWords(userText, correctText, collapse, false);
}

WordDiff answerDiff(std::string_view userText, std::string_view correctText) {
  return diffWords(userText, correctText, true, true);
}

WordDiff diffIgnoringFinalPeriods(std::string_view userText, std::string_view correctText) {
  return wordDiff(text::stripFinalPeriods(userText), text::stripFinalPeriods(correctText));
}

std::vector<RequestedChange> requestedChanges(std::string_view compared,
                                              std::string_view correctAnswer,
                                              const std::vector<CoveringNote>& coveringNotes) {
  // Without collapse the diff always has token lists; final periods are removed from both texts
  // first.
  const auto diff =
      wordDiff(text::stripFinalPeriods(compared), text::stripFinalPeriods(correctAnswer), false);
  std::vector<RequestedChange> changes;
  std::size_t i = 0;
  std::size_t j = 0;
  const auto& user = diff.userTokens;
  const auto& correct = diff.correctTokens;
  while (i < user.size() || j < correct.size()) {
    std::vector<std::string> original;
    std::vector<std::string> fixed;
    while (i < user.size() && user[i].highlighted) original.push_back(user[i++].text);
    while (j < correct.size() && correct[j].highlighted) fixed.push_back(correct[j++].text);
    if (!original.empty() || !fixed.empty()) {
      changes.push_back({joinWords(original), joinWords(fixed)});
    }
    if (i < user.size()) ++i;
    if (j < correct.size()) ++j;
  }

  std::vector<std::pair<Words, Words>> notes;
  for (const auto& note : coveringNotes) {
    // Notes without an explanation cover nothing.
    if (text::isBlank(note.explanation)) continue;
    notes.emplace_back(wordsOf(note.original), wordsOf(note.fixed));
  }

  std::vector<RequestedChange> remaining;
  for (const auto& change : changes) {
    auto original = wordsOf(change.original);
    auto fixed = wordsOf(change.fixed);
    // A change is covered when its original is a run in a note's original and its fixed a run in
    // the note's fixed; an empty side matches at 0, so an insertion is covered by any note whose
    // fixed side contains it.
    const bool covered = std::any_of(notes.begin(), notes.end(), [&](const auto& note) {
      return findRun(note.first.compared, original.compared) &&
             findRun(note.second.compared, fixed.compared);
    });
    if (covered) continue;
    // Otherwise each note found inside the change on both sides is cut out at its first
    // occurrence, in note order, leaving the rest to be explained.
    for (const auto& [noteOriginal, noteFixed] : notes) {
      const auto inOriginal = findRun(original.compared, noteOriginal.compared);
      const auto inFixed = findRun(fixed.compared, noteFixed.compared);
      if (!inOriginal || !inFixed) continue;
      removeRun(original, *inOriginal, noteOriginal.compared.size());
      removeRun(fixed, *inFixed, noteFixed.compared.size());
    }
    // A change with nothing left on either side is fully explained and dropped.
    if (!original.written.empty() || !fixed.written.empty()) {
      remaining.push_back({joinWords(original.written), joinWords(fixed.written)});
    }
  }
  return remaining;
}

}  // namespace quorvo::practice
