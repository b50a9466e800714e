#pragma once

// A trigram language identifier: the languages of the text's dominant script ranked by how far
// the text's trigram counts lie from each language's trigram ranks.
//
// The best candidate scores 1 and another 1 - (distance - best) / (300 * sample length - best),
// where a language's distance sums, over the distinct trigrams of the sample, |count - rank - 1|
// or 300 for a trigram the language lacks. The sample is the first 2,048 UTF-16 units; trigrams
// are taken from the sample with ASCII punctuation, symbols and digits blanked, white space
// collapsed, trimmed, lower-cased and padded with one blank at each end. A script that only one
// language uses answers that language alone; a text shorter than 10 units, or with no letter of a
// known script, answers "und".

#include <string>
#include <string_view>
#include <vector>

namespace quorvo::llm::text::langid {

struct LanguageCandidate {
  std::string code;  // ISO 639-3, or "und"
  double score = 0;
};

std::vector<LanguageCandidate> identifyLanguages(std::string_view text);

}  // namespace quorvo::llm::text::langid
