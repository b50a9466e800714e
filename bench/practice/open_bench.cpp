// A session start of a learner with due material and two recurring errors that have none yet,
// while the model takes four seconds to write material: the time from practice_open (the view's
// mount) until the first exercise is shown. The model's writing goes on behind the session; each
// iteration ends it before the next starts.
//
// Beside it, the same start on a second profile while the first profile's material is being
// written by a model that takes 30 seconds: the learner closed Practice and switched profiles in
// the profile store (the tray or Settings), then opened Practice again. Once for a second profile
// with material (to its first exercise), once for one with nothing to write (to its empty
// screen). Goal for both: under 300 ms.
//
// And the same start with answers that earlier sessions left with the judge (the program was
// killed, or the learner ended the session, while the model judged them): they are judged again
// behind the first exercise by a model that takes four seconds. Without and with pending answers,
// side by side in one run. Goal: under 300 ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "core/data/profile_store.h"
#include "core/data/uuid.h"
#include "core/practice/journal.h"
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
constexpr auto kSlowModelWrites = 30000ms;

struct OpenFixture {
  bench::BenchFolder folder{"quorvo-open-bench"};
  std::shared_ptr<data::Connection> db = folder.db;
  fakes::ChatServiceFake model;

  explicit OpenFixture(std::chrono::milliseconds modelWrites = kModelWrites) {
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
    slow.delay = modelWrites;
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
    d.currentProfileId = [this] {
      return profiles ? profiles->id() : std::optional<std::int64_t>(1);
    };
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

  // A second profile, with one material of its own or with nothing at all, and the profile store
  // that switches between them, wired to the session as the host wires it.
  void addSecondProfile(bool withMaterial) {
    db->execute("INSERT INTO language_profiles (id, lang_code, level) VALUES (2, 'fr', 'A2')");
    if (withMaterial) {
      db->execute(
          "INSERT INTO corrections (profile_id, original, corrected, perceived) VALUES (2, 'Il a "
          "allé', 'Il est allé', '')");
      db->execute(R"(
        INSERT INTO correction_errors (correction_id, original_fragment, fixed_fragment, category,
          explanation) SELECT max(id), 'a', 'est', 'grammar', 'Passé composé avec être.'
        FROM corrections)");
      db->execute(R"(
        INSERT INTO exercise_material_ingest (profile_id, source_type, source_id, pattern,
          sentences, kind)
        SELECT 2, 'correction_error', max(id), 'grammar: être',
          json_array(json_object('correct', 'Il est allé au marché.',
            'incorrect', 'Il a allé au marché.', 'translation', 'He went to the market.')),
          'sentence' FROM correction_errors)");
    }
    data::ProfileStore::Dependencies pd;
    auto shared = db;
    pd.database = [shared] { return shared; };
    profiles = std::make_shared<data::ProfileStore>(std::move(pd));
    profiles->load();
    profiles->switchProfile(1);
  }
  void wire(const std::shared_ptr<PracticeSession>& session) {
    std::weak_ptr<PracticeSession> weak = session;
    profiles->observeActive([weak](std::optional<std::int64_t> active) {
      if (auto s = weak.lock()) s->activeProfileChanged(active);
    });
  }

  // `count` answers of an earlier session that the judge had not graded: pending in the journal.
  void leavePendingAnswers(int count) {
    db->execute("DELETE FROM practice_attempts WHERE status = 'pending'");
    const auto token = data::currentBoundaryToken();
    for (int material = 1; material <= count; ++material) {
      const auto read = getPracticeMaterial(*db, 1, material, token);
      if (!read) continue;
      AttemptRecord a;
      a.attemptId = data::newUuid();
      a.sessionId = "earlier-session";
      a.exerciseKey = "0:" + std::to_string(material) + ":translate";
      a.profileId = 1;
      a.materialId = material;
      a.progressId = db->select("SELECT id FROM exercise_progress WHERE material_id = $1",
                                {std::int64_t(material)})
                         .at(0)
                         .integer("id");
      a.sourceType = read->sourceType;
      a.sourceId = read->sourceId;
      a.exercise.type = ExerciseType::Translate;
      a.exercise.prompt = "I went home";
      a.exercise.correctAnswer = "Ich bin gestern nach Hause gegangen " + std::to_string(material);
      a.pattern = read->pattern;
      a.sentences = read->sentences;
      a.userAnswer = "Gestern ging ich heim";
      a.responseTimeMs = 3000;
      a.token = token;
      journalPracticeAttempt(*db, a);
    }
  }
  // The re-check's judge, on the same slow model.
  std::shared_ptr<JudgeRunner> recheckJudge() {
    PracticeModelServices s;
    s.currentProfile = [] {
      return std::optional<llm::LlmProfile>(llm::LlmProfile{"de", "B1", "en"});
    };
    s.owner = [] { return PracticeOwner{1, std::nullopt, "en"}; };
    s.modelId = [] { return std::string("bench/model"); };
    const auto url = model.baseUrl();
    s.resolveAccess = [url](const std::string& id) {
      llm::LlmAccess a;
      a.kind = llm::LlmAccess::Kind::Ok;
      a.model = llm::ModelHandle{id, url, "sk-bench", llm::LlmTransport::Direct};
      return a;
    };
    s.refreshBalance = [] { return llm::BalanceResult::available(5); };
    return std::make_shared<JudgeRunner>(s);
  }

  std::shared_ptr<data::ProfileStore> profiles;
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

// range(0) answers of an earlier session wait for the judge; they are judged again on a thread of
// their own while the first exercise is shown.
void BM_PracticeOpenWithPendingAnswersJudgedBehind(benchmark::State& state) {
  const int pending = static_cast<int>(state.range(0));
  OpenFixture fixture;
  for (auto _ : state) {
    state.PauseTiming();
    fixture.leavePendingAnswers(pending);
    std::vector<std::thread> behind;
    std::vector<std::thread> rechecks;
    auto deps = fixture.dependencies(behind);
    deps.recheckJudge = fixture.recheckJudge();
    deps.recheck = [&rechecks](std::function<void()> job) {
      rechecks.emplace_back(std::move(job));
    };
    auto session = std::make_unique<PracticeSession>(std::move(deps));
    state.ResumeTiming();
    session->mount(std::nullopt);
    state.PauseTiming();
    if (session->phase() != Phase::Exercise) state.SkipWithError("no exercise was shown");
    if (pending > 0 && rechecks.empty()) state.SkipWithError("nothing was judged behind");
    // Ending the program stops the model calls behind the session; the answers stay pending.
    session->stopBackgroundGeneration();
    session->stopRecheck();
    for (auto& thread : behind) thread.join();
    for (auto& thread : rechecks) thread.join();
    session.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PracticeOpenWithPendingAnswersJudgedBehind)
    ->Arg(0)
    ->Arg(20)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// Practice opened on profile 2 while profile 1's material is being written behind a session
// that the learner left; range(0) is 1 when profile 2 has material of its own.
void BM_PracticeOpenWhileAnotherProfileGenerates(benchmark::State& state) {
  const bool withMaterial = state.range(0) == 1;
  OpenFixture fixture(kSlowModelWrites);
  fixture.addSecondProfile(withMaterial);
  std::size_t asked = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::thread> behind;
    auto session = std::make_shared<PracticeSession>(fixture.dependencies(behind));
    fixture.wire(session);
    fixture.profiles->switchProfile(1);
    session->mount(std::nullopt);
    if (session->phase() != Phase::Exercise) state.SkipWithError("profile 1 showed no exercise");
    // Profile 1's run has sent its request and holds the model.
    if (!fixture.model.waitForRequests(++asked)) state.SkipWithError("no model call behind");
    session->unmount();
    fixture.profiles->switchProfile(2);
    state.ResumeTiming();
    session->mount(std::nullopt);
    state.PauseTiming();
    const auto expected = withMaterial ? Phase::Exercise : Phase::EmptyNoData;
    if (session->phase() != expected) state.SkipWithError("profile 2 did not show its screen");
    session->stopBackgroundGeneration();
    for (auto& thread : behind) thread.join();
    session.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PracticeOpenWhileAnotherProfileGenerates)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
