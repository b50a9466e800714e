// The learning database at the size of a long-time learner: 100,000 corrections
// with 250,000 errors in one profile.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/data/corrections.h"
#include "core/data/migrations.h"
#include "core/data/pattern_key.h"
#include "core/data/sqlite_connection.h"

namespace {

using namespace quorvo::data;

// One database for every benchmark in this file, filled once. Rows that BM_SaveCorrection adds
// stay in it, so the benchmarks that run after it read those rows too.
struct BenchDatabase {
  std::filesystem::path dir;
  std::unique_ptr<Connection> db;
  std::int64_t profile = 1;

  BenchDatabase() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "quorvo-data-bench-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so it needs the writable buffer from data().
    // A failure throws before any connection is opened, which leaves nothing to clean up.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir = pattern;
    db = Connection::open((dir / "quorvo.db").string());
    runMigrations(*db, migrations());
    // Both bulk inserts run in one transaction, so a failure in either leaves no half-filled
    // tables.
    db->transaction([&] {
      db->execute("INSERT INTO language_profiles (id, lang_code, level) VALUES (1, 'en', 'B1')");
      // The recursive CTE counts i from 1 to 100,000. The ids are formatted from i, so each one is
      // unique, and each timestamp is one minute after the last. In the error insert that follows,
      // i=1 and 2 both map to correction 1 and i=200,000 to correction 100,000; after that,
      // i=200,001 maps to correction 2 and i=250,000 to correction 100,000.
      db->execute(R"(
        WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000)
        INSERT INTO corrections (profile_id, original, corrected, perceived, confidence,
          source_app, source_event_id, remote_id, created_at)
        SELECT 1, 'I goes to the houses number ' || i, 'I go to the house number ' || i, '', 0.8,
          'desktop-correction', printf('%08x-0000-4000-8000-%012x', i, i),
          printf('%08x-0000-4000-8000-%012x', i, i),
          datetime('2020-01-01', '+' || i || ' minutes')
        FROM n)");
      // Two errors per correction and a third on every other one: 250,000.
      db->execute(R"(
        WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 250000)
        INSERT INTO correction_errors (correction_id, original_fragment, fixed_fragment, category,
          explanation, remote_id)
        SELECT CASE WHEN i <= 200000 THEN (i + 1) / 2 ELSE (i - 200000) * 2 END,
          'goes', CASE i % 7 WHEN 0 THEN 'went' WHEN 1 THEN 'houses' WHEN 2 THEN 'running'
            WHEN 3 THEN 'the house' WHEN 4 THEN 'quickly' WHEN 5 THEN 'go' ELSE 'better' END
            || ' ' || (i % 50),
          CASE i % 5 WHEN 0 THEN 'grammar' WHEN 1 THEN 'word-choice' WHEN 2 THEN 'style'
            WHEN 3 THEN 'meaning' ELSE 'punctuation' END,
          'explanation ' || i, printf('e%07d-0000-4000-8000-000000000000', i)
        FROM n)");
    });
  }
  // The connection is reset before the folder is removed, so the database files are closed when
  // they are deleted. The error_code overload keeps a failed removal from throwing inside a
  // destructor.
  ~BenchDatabase() {
    db.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

// Function-local static: the database is built on the first call, once per process. Each benchmark
// makes that call before its timed loop, so the build is never timed.
BenchDatabase& bench() {
  static BenchDatabase instance;
  return instance;
}

// One error and one suggestion: the same result is saved on every iteration.
quorvo::llm::text::CheckResult sampleResult() {
  quorvo::llm::text::CheckResult r;
  r.perceived = "A little off";
  r.corrected = "I go home every day";
  r.confidence = 0.8;
  r.errors = {{"goes", "go", "grammar", "After I the verb has no -s."}};
  r.suggestions = {"I walk home daily"};
  return r;
}

void BM_SaveCorrection(benchmark::State& state) {
  auto& b = bench();
  const auto result = sampleResult();
  for (auto _ : state) {
    benchmark::DoNotOptimize(saveCorrection(*b.db, "I goes home every day", result, b.profile));
  }
  // kIsRate divides the iteration count by elapsed time, which gives saves per second.
  state.counters["saves/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// MinTime(2.0) keeps the benchmark saving for at least two seconds, and each save adds a row to
// the shared database.
BENCHMARK(BM_SaveCorrection)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_TopErrorCategories(benchmark::State& state) {
  auto& b = bench();
  for (auto _ : state) benchmark::DoNotOptimize(topErrorCategories(*b.db, b.profile));
}
BENCHMARK(BM_TopErrorCategories)->Unit(benchmark::kMillisecond);

void BM_ListCorrections(benchmark::State& state) {
  auto& b = bench();
  for (auto _ : state) benchmark::DoNotOptimize(listCorrections(*b.db, b.profile));
}
BENCHMARK(BM_ListCorrections)->Unit(benchmark::kMillisecond);

void BM_ListCorrectionsDeepPage(benchmark::State& state) {
  auto& b = bench();
  // The extra arguments 50 and 50000, which BM_ListCorrections leaves at their defaults, ask for a
  // page far into the list.
  for (auto _ : state) benchmark::DoNotOptimize(listCorrections(*b.db, b.profile, 50, 50000));
}
BENCHMARK(BM_ListCorrectionsDeepPage)->Unit(benchmark::kMillisecond);

void BM_BackfillPatternKeys(benchmark::State& state) {
  auto& b = bench();
  for (auto _ : state) {
    state.PauseTiming();
    // Clearing every key while the timer is paused means each timed backfill starts with no
    // pattern keys set.
    b.db->execute("UPDATE correction_errors SET pattern_key = NULL");
    state.ResumeTiming();
    benchmark::DoNotOptimize(backfillPatternKeys(*b.db));
  }
}
// Each pass rewrites every error row, so the run is held to three iterations.
BENCHMARK(BM_BackfillPatternKeys)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

namespace {

void BM_PatternKey(benchmark::State& state) {
  std::int64_t i = 0;
  // i % 50 cycles through 50 distinct fragments.
  for (auto _ : state) {
    benchmark::DoNotOptimize(quorvo::data::patternKey(
        "grammar", "the Running houses " + std::to_string(i++ % 50), "en"));
  }
}
BENCHMARK(BM_PatternKey);

}  // namespace
