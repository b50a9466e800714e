// Every exercise of 5,000 materials (1,000 word cards, 4,000 of five sentences each), built the
// way a queue builds them, with a fresh word-order shuffle each time.

#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/practice/exercises.h"

namespace {

using quorvo::practice::MaterialRow;

// Every fifth row, with i = 0, 5, …, 4995, becomes a card, so 1,000 cards and 4,000 sentence rows;
// ids run from 1 to 5,000, none zero.
std::vector<MaterialRow> materials() {
  const char* sentences[][3] = {
      {"Ich bin gestern mit meinem Bruder ins Kino gegangen.",
       "Ich habe gestern mit meinem Bruder ins Kino gegangen.",
       "Yesterday I went to the cinema with my brother."},
      {"Wir sind am Wochenende nach Berlin gefahren.",
       "Wir haben am Wochenende nach Berlin gefahren.", "We drove to Berlin at the weekend."},
      {"Sie ist sehr früh aufgestanden.", "Sie hat sehr früh aufgestanden.",
       "She got up very early."},
      {"Der Zug ist pünktlich angekommen.", "Der Zug hat pünktlich angekommen.",
       "The train arrived on time."},
      {"Bist du schon einmal geflogen?", "Hast du schon einmal geflogen?", "Have you ever flown?"},
  };
  std::vector<MaterialRow> rows;
  for (int i = 0; i < 5000; ++i) {
    MaterialRow row;
    row.materialId = i + 1;
    row.progressId = i + 1;
    row.sourceType = "vocabulary_gap";
    row.sourceId = i + 1;
    if (i % 5 == 0) {
      row.kind = "card";
      // The index in the pattern keeps each card's pattern distinct.
      row.pattern = "der Tisch " + std::to_string(i) + " → the table";
      // The card's fields are serialized to a JSON string, since sentences holds text.
      row.sentences = nlohmann::json{
          {"query", "der Tisch"},
          {"translation", "the table"},
          {"example", "Der Tisch ist neu."},
          {"exampleTranslation", "The table is new."},
          {"learningUnit", true},
          {"targetLang", "de"},
          {"meaningLang",
           "en"}}.dump();
    } else {
      row.kind = "sentence";
      row.pattern = "grammar: Perfekt mit sein " + std::to_string(i);
      auto list = nlohmann::json::array();
      // Each sentence row gets the same five correct, incorrect and translation triples.
      for (const auto& s : sentences) {
        list.push_back({{"correct", s[0]}, {"incorrect", s[1]}, {"translation", s[2]}});
      }
      row.sentences = list.dump();
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

void ExpandEveryMaterial(benchmark::State& state) {
  // Rows are built once, outside the timed loop, so only the expansion is measured.
  const auto rows = materials();
  // Seed 1 makes runs repeatable; the engine keeps advancing across iterations rather than
  // restarting.
  std::mt19937 engine(1);
  // Yields doubles in [0, 1); engine is captured by reference and must outlive every call.
  const quorvo::practice::RandomSource random = [&engine] {
    return std::uniform_real_distribution<double>(0.0, 1.0)(engine);
  };
  for (auto _ : state) {
    auto exercises = quorvo::practice::expandMaterials(rows, random);
    // Touching the result's data keeps the expansion from being optimized away as unused.
    benchmark::DoNotOptimize(exercises.data());
  }
}
BENCHMARK(ExpandEveryMaterial)->Unit(benchmark::kMillisecond);

}  // namespace
