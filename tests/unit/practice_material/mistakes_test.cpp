/*
 * Tests MistakeCaptures, which groups learner mistakes by pattern key into candidates and saves
 * each attempt as a correction through injected CaptureStorage callbacks. The fixture's storage
 * writes real corrections, counts calls and can throw once on demand. It also records
 * acknowledgements and closings, so tests can check how many writes happen and what state each
 * attempt or key ends in. Further tests cover concurrent saves of one attempt, a reset during a
 * save, and reading stored captures back into candidates.
 */
#include "core/practice/mistakes.h"

#include <atomic>
#include <condition_variable>
#include <thread>

#include <gtest/gtest.h>

#include "core/data/corrections.h"
#include "core/data/uuid.h"
#include "llm/llm_test_support.h"
#include "practice_material/practice_fixture.h"

namespace quorvo::practice {
namespace {

// Only the learner context varies, so every candidate shares one pattern key. candidate("") is
// used just to obtain that key.
MistakeCandidate candidate(const std::string& learner) {
  MistakeCandidate c;
  c.key = data::patternKey("grammar", "bin", "de");
  c.category = "grammar";
  c.original = "habe";
  c.fixed = "bin";
  c.explanation = "Gehen takes sein.";
  c.learnerContext = learner;
  c.correctedContext = "Ich bin gestern gegangen.";
  return c;
}

class MistakeCapturesTest : public testing::PracticeDatabase {
 protected:
  // Captures saved as real corrections; acknowledgements and closings recorded.
  CaptureStorage storage() {
    CaptureStorage s;
    s.saveCorrection = [this](const std::string& attemptId, const CaptureIntent& intent,
                              std::int64_t profile, const data::BoundaryToken& token) {
      // Counted before the forced failure, so a thrown attempt still counts as a storage call.
      ++saves;
      // exchange clears the flag as it reads it, so only the next save throws.
      if (failNext.exchange(false)) throw std::runtime_error("database is locked");
      return data::saveCorrection(*db, intent.original, intent.result, profile,
                                  {intent.sourceApp, attemptId, token});
    };
    s.acknowledge = [this](const std::string& attemptId, std::int64_t correctionId) {
      // Guarded because the concurrent test can reach these callbacks from two threads.
      std::lock_guard lock(mutex);
      acknowledged.emplace_back(attemptId, correctionId);
    };
    s.closeNotStorable = [this](const std::string& attemptId) {
      std::lock_guard lock(mutex);
      closed.push_back(attemptId);
    };
    return s;
  }

  // Atomic for the same reason: saveCorrection can run on two threads at once.
  std::atomic<int> saves = 0;
  std::atomic<bool> failNext = false;
  std::mutex mutex;
  std::vector<std::pair<std::string, std::int64_t>> acknowledged;
  std::vector<std::string> closed;
};

TEST_F(MistakeCapturesTest, TheSamePatternTwiceIsOneCandidateAndTwoCorrections) {
  MistakeCaptures captures(storage());
  const auto first = data::newUuid();
  const auto second = data::newUuid();
  captures.registerCandidate(first, candidate("Ich habe gestern gegangen."), profileId);
  captures.registerCandidate(second, candidate("Du habe gestern gegangen."), profileId);
  // Registering the same attempt again does not raise the candidate's count.
  captures.registerCandidate(second, candidate("Du habe gestern gegangen."), profileId);  // once
  ASSERT_EQ(captures.candidates().size(), 1u);
  EXPECT_EQ(captures.candidates()[0].count, 2);
  EXPECT_EQ(captures.unsavedCount(), 2);

  const auto token = data::currentBoundaryToken();
  // Saving the first attempt leaves the key Idle, because the key's other attempt is still
  // unsaved.
  EXPECT_EQ(captures.save(first, captureIntentOf(candidate("Ich habe gestern gegangen.")),
                          profileId, token),
            CaptureSaveState::Saved);
  EXPECT_EQ(captures.stateOfKey(candidate("").key), CaptureSaveState::Idle)
      << "the second attempt is not saved yet";
  // Retrying by key saves the remaining unsaved attempts of that key.
  captures.retry(candidate("").key, token);
  EXPECT_EQ(captures.stateOfKey(candidate("").key), CaptureSaveState::Saved);
  EXPECT_EQ(captures.savedCount(), 2);
  EXPECT_EQ(count("SELECT count(*) FROM corrections WHERE source_app = 'practice-judge'"), 2);
  EXPECT_EQ(acknowledged.size(), 2u);
  // A saved attempt is not saved again.
  captures.retry(candidate("").key, token);
  // Still two writes, so retry skips attempts that are already saved.
  EXPECT_EQ(saves.load(), 2);
}

// A thrown save reports Error and shows up among the failed candidates, but is not closed. A retry
// then saves it and empties the failed list.
TEST_F(MistakeCapturesTest, AThrownSaveStaysRetryable) {
  MistakeCaptures captures(storage());
  const auto attempt = data::newUuid();
  const auto c = candidate("Ich habe gestern gegangen.");
  captures.registerCandidate(attempt, c, profileId);
  failNext = true;
  EXPECT_EQ(captures.save(attempt, captureIntentOf(c), profileId, data::currentBoundaryToken()),
            CaptureSaveState::Error);
  EXPECT_EQ(captures.failedCandidates().size(), 1u);
  EXPECT_TRUE(closed.empty());
  captures.retry(c.key, data::currentBoundaryToken());
  EXPECT_EQ(captures.stateOfAttempt(attempt), CaptureSaveState::Saved);
  EXPECT_TRUE(captures.failedCandidates().empty());
}

// When the store keeps nothing, save reports Error, closes the attempt once and drops its
// candidate. Later retries never reach storage again, and exactly one warning is logged.
TEST_F(MistakeCapturesTest, ACaptureWithNothingWorthStoringIsClosedOnce) {
  llm::testing::ScopedLogCapture logs;
  MistakeCaptures captures(storage());
  const auto attempt = data::newUuid();
  auto c = candidate("Ich habe gestern gegangen.");
  c.original = "gestern gegangen.";  // only punctuation changes: the store keeps nothing
  c.fixed = "gestern gegangen";
  c.category = "punctuation";
  captures.registerCandidate(attempt, c, profileId);
  EXPECT_EQ(captures.save(attempt, captureIntentOf(c), profileId, data::currentBoundaryToken()),
            CaptureSaveState::Error);
  EXPECT_EQ(closed, std::vector<std::string>{attempt});
  EXPECT_TRUE(captures.candidates().empty());
  EXPECT_EQ(captures.unsavedCount(), 0);
  captures.retry(c.key, data::currentBoundaryToken());
  EXPECT_EQ(saves.load(), 1);
  int warnings = 0;
  for (const auto& line : logs.capture->lines()) {
    if (line.message.find("practice mistake capture not storable") != std::string::npos) ++warnings;
  }
  EXPECT_EQ(warnings, 1);
}

// The wrapped save blocks until the gate opens. The second save therefore arrives while the first
// is still Saving, and it must wait for and share that result rather than write again.
TEST_F(MistakeCapturesTest, ConcurrentSavesOfOneAttemptShareOneWrite) {
  std::mutex gate;
  std::condition_variable opened;
  bool open = false;
  auto s = storage();
  auto save = s.saveCorrection;
  s.saveCorrection = [&, save](const std::string& id, const CaptureIntent& intent,
                               std::int64_t profile, const data::BoundaryToken& token) {
    std::unique_lock lock(gate);
    opened.wait(lock, [&] { return open; });
    return save(id, intent, profile, token);
  };
  MistakeCaptures captures(s);
  const auto attempt = data::newUuid();
  const auto c = candidate("Ich habe gestern gegangen.");
  captures.registerCandidate(attempt, c, profileId);
  const auto token = data::currentBoundaryToken();
  std::thread first([&] { captures.save(attempt, captureIntentOf(c), profileId, token); });
  while (captures.stateOfAttempt(attempt) != CaptureSaveState::Saving) std::this_thread::yield();
  std::thread second([&] {
    EXPECT_EQ(captures.save(attempt, captureIntentOf(c), profileId, token),
              CaptureSaveState::Saved);
  });
  {
    // Set under the lock so the waiting predicate cannot miss the change.
    std::lock_guard lock(gate);
    open = true;
  }
  opened.notify_all();
  first.join();
  second.join();
  // One storage call for two saves proves the write was shared.
  EXPECT_EQ(saves.load(), 1);
}

TEST_F(MistakeCapturesTest, AResetKeepsALateStateOut) {
  auto s = storage();
  // Set only after construction, since the callback needs the finished object.
  MistakeCaptures* target = nullptr;
  auto save = s.saveCorrection;
  s.saveCorrection = [&, save](const std::string& id, const CaptureIntent& intent,
                               std::int64_t profile, const data::BoundaryToken& token) {
    // A reset from inside the save means the save's later completion must not restore any state,
    // so the attempt reads Idle and nothing counts as saved.
    target->reset();
    return save(id, intent, profile, token);
  };
  MistakeCaptures captures(s);
  target = &captures;
  const auto attempt = data::newUuid();
  const auto c = candidate("Ich habe gestern gegangen.");
  captures.registerCandidate(attempt, c, profileId);
  captures.save(attempt, captureIntentOf(c), profileId, data::currentBoundaryToken());
  EXPECT_EQ(captures.stateOfAttempt(attempt), CaptureSaveState::Idle);
  EXPECT_EQ(captures.savedCount(), 0);
}

TEST(StoredCaptures, ReadBackIntoCandidatesWhenComplete) {
  const auto intent = captureIntentOf(candidate("Ich habe gestern gegangen."));
  // Round trip: an intent turned into result JSON and read back must equal the original candidate.
  const StoredCapture stored{"id", 1, intent.original, captureResultJson(intent)};
  const auto read = mistakeCandidateFromCapture(stored, std::string("de"));
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, candidate("Ich habe gestern gegangen."));
  EXPECT_EQ(captureIntentFromStored(stored)->result.corrected, "Ich bin gestern gegangen.");

  // A blank original, unparsable result JSON or an empty fixed fragment each yield no candidate.
  EXPECT_FALSE(mistakeCandidateFromCapture({"id", 1, " ", stored.resultJson}, std::string("de")));
  EXPECT_FALSE(
      mistakeCandidateFromCapture({"id", 1, stored.original, "{broken"}, std::string("de")));
  auto noFixed = nlohmann::json::parse(stored.resultJson);
  noFixed["errors"][0]["fixed"] = "";
  EXPECT_FALSE(
      mistakeCandidateFromCapture({"id", 1, stored.original, noFixed.dump()}, std::string("de")));
  // Whitespace-only input maps to the nothing-entered key, and any other text maps to the
  // missing-text key.
  EXPECT_EQ(missingAnswerKey("  "), "practice.nothingEntered");
  EXPECT_EQ(missingAnswerKey("x"), "practice.missingText");
}

}  // namespace
}  // namespace quorvo::practice
