// A session start of a learner with due material and two recurring errors that have none yet,
// while the model takes four seconds to write material: the time from practice_open (the view's
// mount) until the first exercise is shown. The model's writing goes on behind the session; each
// iteration ends it before the next starts.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "core/data/uuid.h"
#include "core/practice/material_generation.h"
#include "core/practice/material_sources.h"
#include "core/practice/session.h"
#include "fakes/chat_service_fake.h"
#include "practice/bench_folder.h"

namespace {

using namespace quorvo;
using namespace quorvo::practice;
using namespace std::chrono_literals;

constexpr auto kModelWrites = 4000ms;

struct OpenFixture {
  bench::BenchFolder folder{"quorvo-open-bench"};
  std::shared_ptr<data::Connection> db = folder.db;
  fakes::ChatServiceFake model;

  OpenFixture() {
    db->transaction([&] {
      db->execute("INSERT INTO language_profiles (id, lang_code, level) VALUES (1, 'de', 'B1')");
      // Forty errors with material, all due, and two recurring ones (one pattern key) without.
      db->execute(R"(
        WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 42)
        INSERT INTO corrections (profile_id, original, corrected, perceived)
        SELECT 1, 'Ich habe gegangen ' || i, 'Ich bin gegangen ' || i, '' FROM n)");
      db->execute(R"(
        INSERT INTO correction_errors (correction_id, original_fragment, fixed_fragment, category,
          explanation, pattern_key)
        SELECT id, 'habe', 'bin', 'grammar', 'Perfekt mit sein.',
          CASE WHEN id > 40 THEN 'grammar' || char(31) || 'ist' ELSE NULL END FROM corrections)");
      db->execute(R"(
        WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40)
        INSERT INTO exercise_material_ingest (profile_id, source_type, source_id, pattern,
          sentences, kind)
        SELECT 1, 'correction_error', i, 'grammar: Perfekt mit sein',
          json_array(json_object('correct', 'Ich bin gestern nach Hause gegangen ' || i,
            'incorrect', 'Ich habe gestern nach Hause gegangen ' || i,
            'translation', 'I went home')),
          'sentence' FROM n)");
    });
    auto slow = fakes::ChatServiceFake::completion(R"({"materials": []})");
    slow.delay = kModelWrites;
    model.setDefaultAnswer(slow);
  }

  SessionDependencies dependencies(std::vector<std::thread>& behind) {
    SessionDependencies d;
    auto shared = db;
    d.database = [shared] { return shared; };
    d.nowMs = [] {
      return std::chrono::duration<double, std::milli>(
                 std::chrono::steady_clock::now().time_since_epoch())
          .count();
    };
    auto rng = std::make_shared<std::mt19937_64>(42);
    d.random = [rng] { return std::uniform_real_distribution<double>(0, 1)(*rng); };
    d.newId = [] { return data::newUuid(); };
    d.currentProfileId = [] { return std::optional<std::int64_t>(1); };
    d.currentLlmProfile = [] {
      return std::optional<llm::LlmProfile>(llm::LlmProfile{"de", "B1", "en"});
    };
    const auto url = model.baseUrl();
    d.resolveAccess = [url] {
      llm::LlmAccess a;
      a.kind = llm::LlmAccess::Kind::Ok;
      a.model = llm::ModelHandle{"bench/model", url, "sk-bench", llm::LlmTransport::Direct};
      return a;
    };
    d.hasUncoveredSources = [shared](std::int64_t profile) {
      return hasUncoveredSources(*shared, profile, sqlDateTime(std::chrono::system_clock::now()));
    };
    d.generateForUncoveredSources = [shared](const llm::ModelHandle& handle, std::int64_t profile,
                                             CancellationTokenPtr abort) {
      MaterialEnvironment env;
      env.db = shared.get();
      return generateForUncoveredSources(env, profile, handle, llm::LlmProfile{"de", "B1", "en"},
                                         std::move(abort))
          .llmError;
    };
    d.background = [&behind](std::function<void()> job) { behind.emplace_back(std::move(job)); };
    return d;
  }
};

void BM_PracticeOpenToFirstExercise(benchmark::State& state) {
  OpenFixture fixture;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::thread> behind;
    auto session = std::make_unique<PracticeSession>(fixture.dependencies(behind));
    state.ResumeTiming();
    session->mount(std::nullopt);
    state.PauseTiming();
    if (session->phase() != Phase::Exercise) state.SkipWithError("no exercise was shown");
    if (behind.empty()) state.SkipWithError("no material was written behind the session");
    // Ending the program stops the model call behind the session.
    session->stopBackgroundGeneration();
    for (auto& thread : behind) thread.join();
    session.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PracticeOpenToFirstExercise)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
