/*
 * Maps identifier output onto the language codes the program uses and resolves near-ties. Both
 * public functions go through mappedCandidates. It gives nothing when the trimmed text is under 20
 * UTF-16 units or the identifier answers "und"; otherwise it keeps, in score order, the candidates
 * that mapDetectorCode translates. detectLanguage prefers a caller's code when it scores within
 * 0.15 of the best. matchProfileLanguage reports whether any given code appears and which codes
 * lie within that window.
 */
#include "core/llm/text/language_detection.h"

#include <algorithm>

#include "core/llm/text/js_text.h"
#include "core/llm/text/langid/trigram_identifier.h"
#include "core/llm/text/language_names.h"

namespace quorvo::llm::text {

namespace {

constexpr std::size_t kMinDetectLength = 20;
constexpr double kScoreWindow = 0.15;

struct MappedCandidate {
  std::string code;
  double score;
};

// Steps shared by detection and matching: the identifier's candidates that the program
// understands, in order; empty when the text is too short or unknown.
std::vector<MappedCandidate> mappedCandidates(std::string_view text) {
  // This minimum applies to the trimmed text and is stricter than the identifier's own untrimmed
  // minimum of 10 units.
  if (utf16Length(jsTrim(text)) < kMinDetectLength) return {};
  const auto candidates = langid::identifyLanguages(text);
  if (candidates.empty() || candidates.front().code == "und") return {};
  std::vector<MappedCandidate> mapped;
  for (const auto& candidate : candidates) {
    // Codes without a mapping are dropped, so the first mapped candidate sets the best score;
    // several detector codes may map to one program code.
    if (auto code = mapDetectorCode(candidate.code)) mapped.push_back({*code, candidate.score});
  }
  return mapped;
}

bool withinWindow(double score, double best) {
  // The bound is inclusive: with best 0.9, a score of 0.8 is within the window and 0.7 is not.
  return best - score <= kScoreWindow;
}

}  // namespace

std::optional<std::string> detectLanguage(std::string_view text,
                                          std::optional<std::string_view> preferred) {
  const auto mapped = mappedCandidates(text);
  if (mapped.empty()) return std::nullopt;
  const double best = mapped.front().score;
  if (preferred) {
    for (const auto& candidate : mapped) {
      // The preferred code wins only when it lies in the window; otherwise the top candidate is
      // returned.
      if (candidate.code == *preferred && withinWindow(candidate.score, best))
        return candidate.code;
    }
  }
  return mapped.front().code;
}

LanguageMatch matchProfileLanguage(std::string_view text, const std::vector<std::string>& codes) {
  const auto mapped = mappedCandidates(text);
  LanguageMatch match;
  if (mapped.empty()) return match;
  const auto given = [&codes](const std::string& code) {
    return std::find(codes.begin(), codes.end(), code) != codes.end();
  };
  // present looks at every mapped candidate, even those outside the score window.
  match.present = std::any_of(mapped.begin(), mapped.end(),
                              [&given](const MappedCandidate& c) { return given(c.code); });
  const double best = mapped.front().score;
  for (const auto& candidate : mapped) {
    // Candidates come in falling score order, so the first one outside the window ends the scan; a
    // repeated code keeps its first place.
    if (!withinWindow(candidate.score, best)) break;
    if (std::find(match.ranked.begin(), match.ranked.end(), candidate.code) == match.ranked.end()) {
      match.ranked.push_back(candidate.code);
    }
  }
  for (const auto& code : match.ranked) {
    // matched is the highest-ranked in-window code that the caller listed; it keeps its default
    // when none is listed.
    if (given(code)) {
      match.matched = code;
      break;
    }
  }
  return match;
}

}  // namespace quorvo::llm::text
