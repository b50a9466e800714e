#pragma once

// Word-by-word comparison of an answer with the correct answer, for the feedback screen and for
// the changes that the explanation is asked about.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/practice/material_types.h"

namespace quorvo::practice {

struct DiffToken {
  std::string text;
  bool highlighted = false;
  bool operator==(const DiffToken&) const = default;
};

struct WordDiff {
  enum class Kind { Diverged, Diff };
  Kind kind = Kind::Diff;
  std::string userText;  // diverged
  std::string correctText;
  std::vector<DiffToken> userTokens;  // diff
  std::vector<DiffToken> correctTokens;
  bool operator==(const WordDiff&) const = default;
};

// {kind "diverged", userText, correctText} or {kind "diff", userTokens, correctTokens}.
nlohmann::json toJson(const WordDiff& diff);

// With `collapse`, two texts that share less than 0.3 of their words come back whole.
WordDiff wordDiff(std::string_view userText, std::string_view correctText, bool collapse = true);
// The learner's answer against the correct answer on the feedback screen: a final run of
// punctuation on either side (the learner's "Meer." or a word-order chip's "gefahren.") is no
// difference, as it is none to the exact-match rule.
WordDiff answerDiff(std::string_view userText, std::string_view correctText);
// Both texts without a final run of periods first.
WordDiff diffIgnoringFinalPeriods(std::string_view userText, std::string_view correctText);

// The words of a learner's (or prompt's) text and the words of the correct answer that replace
// them.
struct RequestedChange {
  std::string original;
  std::string fixed;
  bool operator==(const RequestedChange&) const = default;
};

// A note that explains some change: original and fixed of a judge error or teaching note, with
// its explanation (a note with a blank explanation covers nothing).
struct CoveringNote {
  std::string original;
  std::string fixed;
  std::string explanation;
};

// The changes between `text` and `correctAnswer` that no covering note explains yet.
std::vector<RequestedChange> requestedChanges(std::string_view text, std::string_view correctAnswer,
                                              const std::vector<CoveringNote>& coveringNotes);

}  // namespace quorvo::practice
