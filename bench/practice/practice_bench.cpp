// Practice at the size of a long-time learner: 5,000 materials (1,000 word cards,
// the rest five sentences each), half of them due, 2,000 saved words and 50,000
// reviews in one profile, and 1,000 journaled answers waiting at the next start.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "core/data/boundary.h"
#include "core/data/migrations.h"
#include "core/data/sqlite_connection.h"
#include "core/practice/journal.h"
#include "core/practice/material_store.h"
#include "core/practice/queue.h"

namespace {

using namespace quorvo;
using namespace quorvo::practice;

// Built once and shared by every benchmark in this file through database(). The shared_ptr lets
// SessionQueuePreparer receive a function that hands out the connection.
struct BenchDatabase {
  std::filesystem::path dir;
  std::shared_ptr<data::Connection> db;
  std::int64_t profile = 1;

  BenchDatabase() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "quorvo-practice-bench-XXXXXX").string();
    // mkdtemp fills in the X characters in the writable buffer. A failure throws before the
    // database is opened.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir = pattern;
    db = data::Connection::open((dir / "quorvo.db").string());
    data::runMigrations(*db, data::migrations());
    db->transaction([&] {
      db->execute("INSERT INTO language_profiles (id, lang_code, level) VALUES (1, 'de', 'B1')");
      // 2,000 saved words. Only words 1 to 1,000 get a card in the insert below, so the first
      // preparation has the rest to cover.
      db->execute(R"(
        WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)
        INSERT INTO vocabulary_gaps (profile_id, query_text, query_lang, translation, target_lang)
        SELECT 1, 'Wort' || i, 'de', 'word ' || i, 'de' FROM n)");
      db->execute(R"(
        WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4000)
        INSERT INTO corrections (profile_id, original, corrected, perceived)
        SELECT 1, 'Ich habe gegangen ' || i, 'Ich bin gegangen ' || i, '' FROM n)");
      // One error per correction: error ids line up with correction ids 1 to 4,000, and the
      // sentence materials below use them as source_id.
      db->execute(R"(
        INSERT INTO correction_errors (correction_id, original_fragment, fixed_fragment, category,
          explanation)
        SELECT id, 'habe', 'bin', 'grammar', 'Perfekt mit sein.' FROM corrections)");
      // Five sentences per error material.
      db->execute(R"(
        WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4000)
        INSERT INTO exercise_material_ingest (profile_id, source_type, source_id, pattern,
          sentences, kind)
        SELECT 1, 'correction_error', i, 'grammar: Perfekt mit sein',
          json_array(
            json_object('correct', 'Ich bin gestern nach Hause gegangen ' || i,
              'incorrect', 'Ich habe gestern nach Hause gegangen ' || i, 'translation', 'I went home'),
            json_object('correct', 'Wir sind am Montag in die Stadt gefahren',
              'incorrect', 'Wir haben am Montag in die Stadt gefahren', 'translation', 'We drove'),
            json_object('correct', 'Er ist sehr früh aufgestanden heute',
              'incorrect', 'Er hat sehr früh aufgestanden heute', 'translation', 'He got up early'),
            json_object('correct', 'Sie sind mit dem Zug gekommen',
              'incorrect', 'Sie haben mit dem Zug gekommen', 'translation', 'They came by train'),
            json_object('correct', 'Du bist lange geblieben gestern Abend',
              'incorrect', 'Du hast lange geblieben gestern Abend', 'translation', 'You stayed')),
          'sentence' FROM n)");
      // The progress update and the joins further down read exercise_materials and
      // exercise_progress. Together with the 4,000 sentence materials these 1,000 cards make the
      // 5,000 materials.
      db->execute(R"(
        WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000)
        INSERT INTO exercise_material_ingest (profile_id, source_type, source_id, pattern,
          sentences, kind)
        SELECT 1, 'vocabulary_gap', i, 'Wort' || i || ' → word ' || i,
          json_object('query', 'Wort' || i, 'translation', 'word ' || i, 'learningUnit', 0,
            'targetLang', 'de'),
          'card' FROM n)");
      // A schedule of a long-time learner: half the materials due, the rest spread over the
      // next month, so the queue both draws the due ones and orders the others.
      db->execute(R"(
        UPDATE exercise_progress SET next_review = strftime('%Y-%m-%dT%H:%M:%fZ', 'now',
          CASE WHEN id % 2 = 0 THEN '-' || (id % 7) || ' days' ELSE '+' || (1 + id % 30) ||
          ' days' END))");
      // Material id 1 + i % 5000 spreads the 50,000 reviews evenly, ten per material. is_correct
      // alternates between 0 and 1.
      db->execute(R"(
        WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50000)
        INSERT INTO exercise_reviews (material_id, profile_id, exercise_type, prompt, user_answer,
          correct_answer, is_correct, response_time_ms)
        SELECT 1 + (i % 5000), 1, 'translate', 'p', 'a', 'c', i % 2, 1000 FROM n)");
      // Joining n.i to material ids gives one attempt on each of materials 1 to 1,000. Each
      // attempt carries that material's progress row. The printf id is unique per i.
      db->execute(R"(
        WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000)
        INSERT INTO practice_attempts (attempt_id, account_marker, profile_id, session_id,
          exercise_key, material_id, progress_id, exercise_type, source_type, source_id,
          source_snapshot, exercise_snapshot, material_pattern, material_sentences, user_answer,
          response_time_ms)
        SELECT printf('%08x-0000-4000-8000-%012x', i, i), 'guest', 1, 's', 'k', m.id, p.id,
          'translate', m.source_type, m.source_id, '{}',
          '{"type":"translate","prompt":"p","correctAnswer":"c"}', m.pattern, m.sentences, 'a', 10
        FROM n JOIN exercise_materials AS m ON m.id = n.i JOIN exercise_progress AS p
          ON p.material_id = m.id)");
    });
  }
  ~BenchDatabase() {
    db.reset();
    std::filesystem::remove_all(dir);
  }
};

// The first caller builds the database. That call sits outside every timed loop.
BenchDatabase& database() {
  static BenchDatabase instance;
  return instance;
}

// The fixed seed makes every run draw the same sequence. The generator sits behind a shared_ptr,
// so copies of the returned function advance one shared state.
RandomSource seeded() {
  auto rng = std::make_shared<std::mt19937_64>(42);
  return [rng] { return std::uniform_real_distribution<double>(0, 1)(*rng); };
}

void BM_PrepareSessionQueue(benchmark::State& state) {
  auto& b = database();
  auto db = b.db;
  SessionQueuePreparer preparer({[db] { return db; }, seeded(), nullptr});
  // The first preparation of a run creates the missing word cards and builds every material
  // once; the figure is the one of every later session.
  preparer.prepareSessionQueue(b.profile, PrepareOptions{});
  for (auto _ : state) {
    // The same preparer and random source are reused, so each iteration draws on from where the
    // last one stopped.
    auto result = preparer.prepareSessionQueue(b.profile, PrepareOptions{});
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_PrepareSessionQueue)->Unit(benchmark::kMillisecond);

void BM_ListPracticeRows(benchmark::State& state) {
  auto& b = database();
  for (auto _ : state) benchmark::DoNotOptimize(listPracticeRows(*b.db, b.profile));
}
BENCHMARK(BM_ListPracticeRows)->Unit(benchmark::kMillisecond);

void BM_ExpandEveryMaterial(benchmark::State& state) {
  auto& b = database();
  // The rows are read once outside the loop, so only the expansion is timed.
  const auto rows = listPracticeRows(*b.db, b.profile);
  auto random = seeded();
  for (auto _ : state) benchmark::DoNotOptimize(expandMaterials(rows, random));
}
BENCHMARK(BM_ExpandEveryMaterial)->Unit(benchmark::kMillisecond);

void BM_RecoveryReads(benchmark::State& state) {
  auto& b = database();
  // One boundary token is read once and passed to all three reads.
  const auto token = data::currentBoundaryToken();
  for (auto _ : state) {
    benchmark::DoNotOptimize(listWaitingGrades(*b.db, b.profile, token));
    benchmark::DoNotOptimize(listPendingAttempts(*b.db, b.profile, token));
    benchmark::DoNotOptimize(listPendingCaptures(*b.db, b.profile, token));
  }
}
BENCHMARK(BM_RecoveryReads)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// The draw and the two writes every preparation runs before it, apart.
void BM_CoverVocabularyCards(benchmark::State& state) {
  auto& b = database();
  // This runs on the shared database, so it sees whatever the preparations in the benchmarks
  // before it have already written.
  for (auto _ : state) benchmark::DoNotOptimize(coverVocabularyCards(*b.db, b.profile));
}
BENCHMARK(BM_CoverVocabularyCards)->Unit(benchmark::kMillisecond);

// The draw alone, its materials built by an earlier one.
void BM_BuildQueue(benchmark::State& state) {
  auto& b = database();
  auto random = seeded();
  // The untimed first call builds the materials. The timed calls share its random source and keep
  // drawing from it.
  buildQueue(*b.db, b.profile, kDefaultSessionLimit, std::nullopt, random);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        buildQueue(*b.db, b.profile, kDefaultSessionLimit, std::nullopt, random));
  }
}
BENCHMARK(BM_BuildQueue)->Unit(benchmark::kMillisecond);

void BM_RepairProgressRows(benchmark::State& state) {
  auto& b = database();
  // Each iteration runs against the same rows that the earlier benchmarks left behind.
  for (auto _ : state) benchmark::DoNotOptimize(repairProgressRows(*b.db, b.profile));
}
BENCHMARK(BM_RepairProgressRows)->Unit(benchmark::kMillisecond);

}  // namespace
