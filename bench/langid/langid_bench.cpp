// Throughput of the trigram identifier on the texts that franc_side.mjs wrote, checking that
// every answer equals franc-min's (codes, order, scores within 1e-9).
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>

#include <nlohmann/json.hpp>

#include "core/llm/text/langid/trigram_identifier.h"

// Exit status is 2 without an argument, 1 if any result differs, and 0 otherwise.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FRANC_RESULTS.json\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1]);
  const auto data = nlohmann::json::parse(in);
  std::vector<std::string> texts;
  for (const auto& t : data.at("texts")) texts.push_back(t.get<std::string>());
  using quorvo::llm::text::langid::identifyLanguages;
  // The untimed first pass builds the tables, so the timed pass measures only identification.
  for (const auto& t : texts) identifyLanguages(t);  // warm-up and table build
  const auto began = std::chrono::steady_clock::now();
  std::vector<std::vector<quorvo::llm::text::langid::LanguageCandidate>> results;
  results.reserve(texts.size());
  for (const auto& t : texts) results.push_back(identifyLanguages(t));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  std::size_t mismatches = 0;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // Results are matched to texts by index. Each expected entry is a pair of code and score.
    const auto& expected = data.at("results")[i];
    bool same = expected.size() == results[i].size();
    for (std::size_t k = 0; same && k < results[i].size(); ++k) {
      // A text matches only when the lists have equal length and every candidate agrees in code
      // and in score to within 1e-9.
      same = expected[k][0] == results[i][k].code &&
             std::abs(expected[k][1].get<double>() - results[i][k].score) <= 1e-9;
    }
    if (!same) ++mismatches;
  }
  std::printf("ours: %zu texts in %.3f s = %.0f texts/s; %zu results differ from franc-min\n",
              texts.size(), seconds, static_cast<double>(texts.size()) / seconds, mismatches);
  return mismatches == 0 ? 0 : 1;
}
