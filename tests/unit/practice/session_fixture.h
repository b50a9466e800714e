/*
 * Gives practice tests a migrated temporary database with one profile, helpers that write
 * corrections, errors and sentence materials into it, and session dependencies wired to state the
 * test controls. SetUp clears the boundary token, opens the database and inserts the profile;
 * TearDown drops the session and then clears the token again. dependencies() builds closures over
 * the fixture's own fields (nowMs, rng, currentProfile, generations, savedCaptures, captureAnswer,
 * events), so a test steers a running session by changing those fields and checks the results in
 * them afterwards. ManualTimer keeps every scheduled callback until the test calls fireAll.
 */
#pragma once

// A migrated learning database with one German profile and one error source, the chat-service
// fake on a free port standing in for the model, a clock the test moves and a seeded random
// source: what a practice session needs to run for real.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/correction/flow_requests.h"
#include "core/data/boundary.h"
#include "core/data/profiles.h"
#include "core/data/uuid.h"
#include "core/practice/session.h"
#include "data/temp_database.h"
#include "fakes/chat_service_fake.h"
#include "llm/llm_test_support.h"

namespace quorvo::practice::testing {

using nlohmann::json;

// Holds the time-outs until the test fires them.
class ManualTimer : public correction::FlowTimer {
 public:
  // The delay is ignored; the callback is only stored, under the lock, until fireAll.
  void schedule(std::chrono::milliseconds, std::function<void()> fire) override {
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(fire));
  }
  // Takes the pending list out under the lock and runs it after the lock is released, so a
  // callback that schedules again neither deadlocks on mutex_ nor grows the vector being walked;
  // such new callbacks wait for the next fireAll.
  void fireAll() {
    std::vector<std::function<void()>> due;
    {
      std::lock_guard lock(mutex_);
      due.swap(pending_);
    }
    for (auto& fire : due) fire();
  }

 private:
  std::mutex mutex_;
  std::vector<std::function<void()>> pending_;
};

// Builds the judge payload {"verdict": kind, "errors": errors}, with an empty error list by
// default.
inline json verdict(const std::string& kind, json errors = json::array()) {
  return {{"verdict", kind}, {"errors", std::move(errors)}};
}

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears any boundary token an earlier test set, as the account-change test does through
    // setBoundaryToken.
    data::setBoundaryToken(std::nullopt, 0);
    db = data::testing::openMigrated(dir);
    profileId = data::insertProfile(*db, "de", "B1", "en");
    // Starts equal to profileId; a test can change or clear it to alter what currentProfileId
    // reports.
    currentProfile = profileId;
    // Anything the test did not script is a failing service.
    service.setDefaultAnswer(fakes::ChatServiceFake::status(500));
  }
  void TearDown() override {
    // The session holds the database through a non-owning pointer, so it is released here while db
    // is still open.
    session.reset();
    data::setBoundaryToken(std::nullopt, 0);
  }

  std::int64_t addError(const std::string& original = "Ich habe gegangen",
                        const std::string& fixed = "Ich bin gegangen") {
    db->execute(
        "INSERT INTO corrections (profile_id, original, corrected, perceived) VALUES ($1, $2, $3, "
        "'')",
        {profileId, original, fixed});
    // max(id) picks the row just inserted, which holds while only this connection writes.
    const auto correction = scalar("SELECT max(id) FROM corrections");
    db->execute(
        "INSERT INTO correction_errors (correction_id, original_fragment, fixed_fragment, "
        "category, explanation) VALUES ($1, $2, $3, 'grammar', 'Perfekt mit sein')",
        {correction, original, fixed});
    // The error id is what addMaterial and the ingest rows take as source_id.
    return scalar("SELECT max(id) FROM correction_errors");
  }

  // One sentence material of the error source (with its progress row); answers the material id.
  std::int64_t addMaterial(std::int64_t sourceId, const std::string& correct,
                           const std::string& incorrect, const std::string& translation) {
    const json sentences = json::array(
        {{{"correct", correct}, {"incorrect", incorrect}, {"translation", translation}}});
    db->execute(
        "INSERT INTO exercise_material_ingest (profile_id, source_type, source_id, pattern, "
        "sentences, kind) VALUES ($1, 'correction_error', $2, 'grammar: Perfekt mit sein', $3, "
        "'sentence')",
        {profileId, sourceId, sentences.dump()});
    // Reads the newest exercise_materials id right after writing to the ingest table, so that
    // insert must be what creates the material row.
    return scalar("SELECT max(id) FROM exercise_materials");
  }

  std::int64_t addStandardMaterial() {
    return addMaterial(addError(), "Ich bin gestern nach Hause gegangen",
                       "Ich habe gestern nach Hause gegangen", "Yesterday I went home");
  }

  // Runs `change` with the guard that keeps journaled answers as written lifted, and puts the
  // guard back: a test that dates an answer in the past rewrites when it was journaled, which
  // the program never does.
  void rewritingJournaledAnswers(const std::function<void()>& change) {
    // Keeps the trigger's own CREATE text from sqlite_master, so that running it again restores
    // the guard exactly as it was.
    const std::string guard = "trg_practice_attempt_snapshot_immutable";
    const auto sql = data::testing::scalarText(
        *db, "SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = $1", {guard});
    db->execute("DROP TRIGGER " + guard);
    change();
    db->execute(sql);
  }

  std::int64_t scalar(const std::string& sql, const data::SqlValues& values = {}) {
    return data::testing::scalarInt(*db, sql, values);
  }

  PracticeModelServices modelServices() {
    PracticeModelServices s;
    s.currentProfile = [] {
      return std::optional<llm::LlmProfile>(llm::LlmProfile{"de", "B1", "en"});
    };
    s.owner = [this] { return PracticeOwner{profileId, std::nullopt, "en"}; };
    s.modelId = [] { return std::string("test/model"); };
    s.resolveAccess = [this](const std::string& id) { return access(id); };
    s.refreshBalance = [] { return llm::BalanceResult::available(5); };
    s.getCreditNotice = [] { return std::optional<std::string>(); };
    s.setCreditNotice = [](std::optional<std::string>) {};
    s.recordUsage = [](const std::string&, const llm::LlmUsage&, std::int64_t) {};
    s.llm.timing = timing;
    s.timer = timer;
    return s;
  }

  llm::LlmAccess access(const std::string& id = "test/model") {
    llm::LlmAccess a;
    a.kind = llm::LlmAccess::Kind::Ok;
    a.transport = llm::LlmTransport::Direct;
    a.model = llm::ModelHandle{id, service.baseUrl(), "sk-test", a.transport};
    return a;
  }

  SessionDependencies dependencies() {
    SessionDependencies d;
    // The no-op deleter leaves ownership with the db unique_ptr; every copy handed out must be
    // gone before the fixture destroys db.
    auto shared = std::shared_ptr<data::Connection>(db.get(), [](data::Connection*) {});
    d.database = [shared] { return shared; };
    d.nowMs = [this] { return nowMs; };
    // A fixed wall clock, unlike nowMs, which the test advances by hand.
    d.wallClock = [] { return std::chrono::system_clock::from_time_t(1'750'000'000); };
    // Draws from rng seeded with 7, so each test sees the same sequence on every run.
    d.random = [this] { return std::uniform_real_distribution<double>(0, 1)(rng); };
    d.newId = [] { return data::newUuid(); };
    d.currentProfileId = [this] { return currentProfile; };
    d.currentLlmProfile = [] {
      return std::optional<llm::LlmProfile>(llm::LlmProfile{"de", "B1", "en"});
    };
    d.profileLangCode = [] { return std::optional<std::string>("de"); };
    d.explanationLang = [] { return std::string("en"); };
    d.resolveAccess = [this] { return access(); };
    d.refreshBalance = [] { return llm::BalanceResult::available(5); };
    // Counts the calls and reports success without writing any material.
    d.generateForUncoveredSources = [this](const llm::ModelHandle&, std::int64_t,
                                           CancellationTokenPtr) {
      ++generations;
      return std::optional<llm::LlmCallError>();
    };
    d.judge = std::make_shared<JudgeRunner>(modelServices());
    d.recheckJudge = std::make_shared<JudgeRunner>(modelServices());
    d.saveCorrection = [this](const std::string& attemptId, const CaptureIntent&, std::int64_t,
                              const data::BoundaryToken&) -> std::int64_t {
      savedCaptures.push_back(attemptId);
      // Every capture answers captureAnswer, which a test may set beforehand.
      return captureAnswer;
    };
    d.emit = [this](const std::string& event, const json& payload) {
      events.emplace_back(event, payload);
    };
    return d;
  }

  PracticeSession& start(SessionDependencies deps) {
    session = std::make_shared<PracticeSession>(std::move(deps));
    // Opening the session is part of start, so the returned session is already open.
    session->open(std::nullopt);
    return *session;
  }
  PracticeSession& start() { return start(dependencies()); }

  // Answers the current exercise exactly after `ms` milliseconds.
  void answerExactly(double ms) {
    const auto ex = session->current();
    ASSERT_TRUE(ex);
    // nowMs is advanced before the submit, so the session measures exactly ms for this answer.
    nowMs += ms;
    session->handleSubmit(ex->correctAnswer);
  }

  data::testing::TempDir dir;
  std::unique_ptr<data::Connection> db;
  std::int64_t profileId = 0;
  std::optional<std::int64_t> currentProfile;
  fakes::ChatServiceFake service;
  std::shared_ptr<llm::testing::FakeTiming> timing = std::make_shared<llm::testing::FakeTiming>();
  std::shared_ptr<ManualTimer> timer = std::make_shared<ManualTimer>();
  // Starts at 1000 ms and only moves when a test changes it, as answerExactly does.
  double nowMs = 1000;
  std::mt19937 rng{7};
  int generations = 0;
  std::vector<std::string> savedCaptures;
  std::int64_t captureAnswer = 1;
  std::vector<std::pair<std::string, json>> events;
  std::shared_ptr<PracticeSession> session;
};

}  // namespace quorvo::practice::testing
