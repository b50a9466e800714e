#pragma once

// Judged mistakes that show a new error pattern, saved as corrections so they can become practice
// material: the candidate, the capture intent journaled with the attempt, and the single-flight
// saves per attempt.

#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/data/boundary.h"
#include "core/llm/text/shapes/correction_shapes.h"

namespace quorvo::practice {

struct MistakeCandidate {
  std::string key;  // the pattern key
  std::string category;
  std::string original;
  std::string fixed;
  std::string explanation;
  std::string learnerContext;
  std::string correctedContext;
  int count = 1;
  bool operator==(const MistakeCandidate&) const = default;
};
nlohmann::json toJson(const MistakeCandidate& candidate);

// Stored with the attempt's commit: the learner's sentence and the correction to save for it.
struct CaptureIntent {
  std::string original;
  llm::text::CheckResult result;
  std::string sourceApp = "practice-judge";
};
CaptureIntent captureIntentOf(const MistakeCandidate& candidate);
// The intent's `result` as stored in capture_result_json.
std::string captureResultJson(const CaptureIntent& intent);

// A stored capture as the journal reads it back at recovery.
struct StoredCapture {
  std::string attemptId;
  std::int64_t profileId = 0;
  std::string original;
  std::string resultJson;
};
// The candidate of a stored capture; nothing when it lacks the texts a candidate needs or its
// result does not read. `langCode`: the profile's language, for the pattern key.
std::optional<MistakeCandidate> mistakeCandidateFromCapture(const StoredCapture& capture,
                                                            std::optional<std::string> langCode);
// The intent of a stored capture; nothing when its result does not read.
std::optional<CaptureIntent> captureIntentFromStored(const StoredCapture& capture);

// "practice.nothingEntered" for a blank answer, else "practice.missingText".
std::string missingAnswerKey(const std::string& answer);

enum class CaptureSaveState { Idle, Saving, Saved, Error };
std::string_view captureSaveStateName(CaptureSaveState state);

// What saving a capture needs from the data layer.
struct CaptureStorage {
  // saveCorrection with sourceApp "practice-judge" and the attempt id as event id: the
  // correction's id, 0 when nothing was worth storing; throws on failure.
  std::function<std::int64_t(const std::string& attemptId, const CaptureIntent& intent,
                             std::int64_t profileId, const data::BoundaryToken& token)>
      saveCorrection;
  // Marks the attempt's capture as saved under that correction id; throws on failure.
  std::function<void(const std::string& attemptId, std::int64_t correctionId)> acknowledge;
  // Closes a capture that can never be stored (a save answered 0), so it is not retried at every
  // start; may be empty.
  std::function<void(const std::string& attemptId)> closeNotStorable;
};

// The session's captured mistakes: candidates merged by key, and one save state per attempt.
// Saves run on the caller's thread; a save of an attempt already in flight waits for it and
// shares its outcome. Safe to use from any thread.
class MistakeCaptures {
 public:
  explicit MistakeCaptures(CaptureStorage storage);

  // Registers the attempt's candidate once; candidates of one key add up their counts.
  void registerCandidate(const std::string& attemptId, const MistakeCandidate& candidate,
                         std::int64_t profileId);
  // Saves the attempt's capture unless it is saved; answers the state after the save.
  CaptureSaveState save(const std::string& attemptId, const CaptureIntent& intent,
                        std::int64_t profileId, const data::BoundaryToken& token);
  // Saves again every unsaved attempt of the key, with the given token.
  void retry(const std::string& key, const data::BoundaryToken& token,
             std::optional<std::int64_t> sessionProfileId = std::nullopt);
  // Forgets everything; saves still running keep their late states out.
  void reset();

  std::vector<MistakeCandidate> candidates() const;
  std::vector<MistakeCandidate> failedCandidates() const;
  CaptureSaveState stateOfKey(const std::string& key) const;
  CaptureSaveState stateOfAttempt(const std::string& attemptId) const;
  int savedCount() const;
  int unsavedCount() const;
  // Called (outside the lock) whenever a state or the candidate list changes.
  void setOnChange(std::function<void()> listener);

 private:
  struct Attempt {
    MistakeCandidate candidate;  // as registered, before any merge
    std::int64_t profileId = 0;
    CaptureSaveState state = CaptureSaveState::Idle;
    std::optional<std::int64_t> correctionId;
    std::optional<CaptureIntent> intent;
    std::shared_future<CaptureSaveState> flight;
    bool flying = false;
  };
  CaptureSaveState stateOfKeyLocked(const std::string& key) const;
  void forgetLocked(const std::string& attemptId);
  void changed();

  CaptureStorage storage_;
  mutable std::mutex mutex_;
  std::uint64_t epoch_ = 0;
  std::vector<MistakeCandidate> candidates_;  // registration order
  std::map<std::string, std::vector<std::string>> keyAttempts_;
  std::map<std::string, Attempt> attempts_;
  std::function<void()> onChange_;
};

}  // namespace quorvo::practice
