/*
 * Turns judged captures into mistake candidates and converts between candidates, capture intents
 * and the stored result JSON. `MistakeCaptures` keeps three structures under one mutex.
 * `candidates_` holds one merged candidate per pattern key, `keyAttempts_` maps each key to its
 * attempt ids, and `attempts_` holds each attempt's save state. An attempt must be registered
 * before `save` or `retry` can act on it. `save` runs the storage calls outside the lock, joins
 * concurrent saves of one attempt through a shared future, and uses `epoch_` to drop results that
 * finish after `reset`. Each mutation ends with `changed()`, which notifies the listener outside
 * the lock.
 */
#include "core/practice/mistakes.h"

#include <algorithm>

#include "core/data/pattern_key.h"
#include "core/llm/call/llm_log.h"
#include "core/llm/text/js_text.h"

namespace quorvo::practice {

namespace {

namespace text = llm::text;

// The object check matters because this is applied to an array element that may not be an object.
// A non-string or blank member gives nothing.
std::optional<std::string> nonBlankMember(const nlohmann::json& object, const char* member) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(member);
  if (it == object.end() || !it->is_string() || text::isBlank(it->get<std::string>())) {
    return std::nullopt;
  }
  return it->get<std::string>();
}

// A missing or non-string member reads as the empty text instead of throwing.
std::string memberText(const nlohmann::json& object, const char* member) {
  const auto it = object.find(member);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

nlohmann::json toJson(const MistakeCandidate& candidate) {
  return {{"key", candidate.key},
          {"category", candidate.category},
          {"original", candidate.original},
          {"fixed", candidate.fixed},
          {"explanation", candidate.explanation},
          {"learnerContext", candidate.learnerContext},
          {"correctedContext", candidate.correctedContext},
          {"count", candidate.count}};
}

// Rebuilds an intent from the candidate alone, with no perceived text and no confidence, and with
// a single error made from the candidate's four fields. `retry` uses this when an attempt never
// stored its own intent.
CaptureIntent captureIntentOf(const MistakeCandidate& candidate) {
  CaptureIntent intent;
  intent.original = candidate.learnerContext;
  intent.result.perceived = "";
  intent.result.corrected = candidate.correctedContext;
  intent.result.confidence = std::nullopt;
  intent.result.errors = {
      {candidate.original, candidate.fixed, candidate.category, candidate.explanation}};
  return intent;
}

// Confidence is always present as a key and written as null when unset. `captureIntentFromStored`
// reads a non-number there as unset.
std::string captureResultJson(const CaptureIntent& intent) {
  auto errors = nlohmann::json::array();
  for (const auto& error : intent.result.errors) errors.push_back(error);
  return nlohmann::json{
      {"perceived", intent.result.perceived},
      {"corrected", intent.result.corrected},
      {"confidence", intent.result.confidence ? nlohmann::json(*intent.result.confidence)
                                              : nlohmann::json(nullptr)},
      {"errors", errors}}
      .dump();
}

std::optional<CaptureIntent> captureIntentFromStored(const StoredCapture& capture) {
  // With exceptions disabled, malformed text yields a discarded value instead of throwing, and
  // that gives nothing.
  const auto result = nlohmann::json::parse(capture.resultJson, nullptr, false);
  if (result.is_discarded() || !result.is_object()) return std::nullopt;
  CaptureIntent intent;
  intent.original = capture.original;
  intent.result.perceived = memberText(result, "perceived");
  intent.result.corrected = memberText(result, "corrected");
  if (const auto it = result.find("confidence"); it != result.end() && it->is_number()) {
    intent.result.confidence = it->get<double>();
  }
  // Elements that are not objects are skipped, so one stray value does not lose the rest of the
  // errors.
  if (const auto it = result.find("errors"); it != result.end() && it->is_array()) {
    for (const auto& error : *it) {
      if (error.is_object()) intent.result.errors.push_back(error.get<text::CorrectionError>());
    }
  }
  return intent;
}

// Only the first error of the stored result becomes the candidate. For example, errors
// `[{"original":"goed","fixed":"went","category":"grammar"}]` with a non-blank corrected text give
// the candidate goed→went in category grammar, with count 1. A blank learner sentence, a blank
// corrected text, an empty errors list or a blank first original or fixed gives nothing.
std::optional<MistakeCandidate> mistakeCandidateFromCapture(const StoredCapture& capture,
                                                            std::optional<std::string> langCode) {
  const auto result = nlohmann::json::parse(capture.resultJson, nullptr, false);
  if (result.is_discarded() || !result.is_object() || text::isBlank(capture.original)) {
    return std::nullopt;
  }
  const auto corrected = nonBlankMember(result, "corrected");
  const auto errors = result.find("errors");
  if (!corrected || errors == result.end() || !errors->is_array() || errors->empty()) {
    return std::nullopt;
  }
  const auto& first = errors->front();
  const auto original = nonBlankMember(first, "original");
  const auto fixed = nonBlankMember(first, "fixed");
  if (!original || !fixed) return std::nullopt;
  MistakeCandidate candidate;
  candidate.category = memberText(first, "category");
  candidate.original = *original;
  candidate.fixed = *fixed;
  candidate.explanation = memberText(first, "explanation");
  // The key is built from the category, the fixed text and the language, not from the original.
  // `registerCandidate` merges candidates by this key.
  candidate.key =
      data::patternKey(candidate.category, candidate.fixed,
                       langCode ? std::optional<std::string_view>(*langCode) : std::nullopt);
  candidate.learnerContext = capture.original;
  candidate.correctedContext = *corrected;
  return candidate;
}

std::string missingAnswerKey(const std::string& answer) {
  return text::isBlank(answer) ? "practice.nothingEntered" : "practice.missingText";
}

std::string_view captureSaveStateName(CaptureSaveState state) {
  switch (state) {
    case CaptureSaveState::Idle:
      return "idle";
    case CaptureSaveState::Saving:
      return "saving";
    case CaptureSaveState::Saved:
      return "saved";
    case CaptureSaveState::Error:
      return "error";
  }
  // Reached only for a value outside the four enumerators.
  return "idle";
}

MistakeCaptures::MistakeCaptures(CaptureStorage storage) : storage_(std::move(storage)) {}

// A repeated attempt id is ignored whole, so its count is never added twice. Otherwise the count
// joins the existing candidate of the same key, and the attempt keeps its own unmerged copy. For
// example, attempts A and B of key k, each with count 1, give one candidate of count 2 and
// `keyAttempts_[k]` = [A, B].
void MistakeCaptures::registerCandidate(const std::string& attemptId,
                                        const MistakeCandidate& candidate, std::int64_t profileId) {
  {
    std::lock_guard lock(mutex_);
    if (attempts_.contains(attemptId)) return;
    auto merged = std::find_if(candidates_.begin(), candidates_.end(),
                               [&](const auto& c) { return c.key == candidate.key; });
    if (merged == candidates_.end()) {
      candidates_.push_back(candidate);
    } else {
      merged->count += candidate.count;
    }
    keyAttempts_[candidate.key].push_back(attemptId);
    Attempt attempt;
    attempt.candidate = candidate;
    attempt.profileId = profileId;
    attempts_.emplace(attemptId, std::move(attempt));
  }
  // This runs after the lock is released because `changed()` takes the same non-recursive mutex.
  changed();
}

CaptureSaveState MistakeCaptures::save(const std::string& attemptId, const CaptureIntent& intent,
                                       std::int64_t profileId, const data::BoundaryToken& token) {
  std::promise<CaptureSaveState> promise;
  std::uint64_t epoch = 0;
  {
    std::unique_lock lock(mutex_);
    auto it = attempts_.find(attemptId);
    // An attempt that was never registered, or was forgotten or reset, gives Idle without touching
    // storage.
    if (it == attempts_.end()) return CaptureSaveState::Idle;
    auto& attempt = it->second;
    if (attempt.state == CaptureSaveState::Saved) return CaptureSaveState::Saved;
    // The shared future is copied and the lock is released before waiting, so the running save can
    // take the mutex again to finish. Waiting under the lock would deadlock.
    if (attempt.flying) {
      auto flight = attempt.flight;
      lock.unlock();
      return flight.get();
    }
    // The flight is marked before the storage calls so that concurrent saves join it. The epoch is
    // noted so the result can be dropped if `reset` runs meanwhile.
    attempt.flying = true;
    attempt.flight = promise.get_future().share();
    attempt.state = CaptureSaveState::Saving;
    attempt.intent = intent;
    epoch = epoch_;
  }
  changed();

  auto outcome = CaptureSaveState::Error;
  bool notStorable = false;
  std::optional<std::int64_t> correctionId;
  // An exception from either storage call is only logged and leaves the outcome Error, with no
  // correction id.
  try {
    const auto id = storage_.saveCorrection(attemptId, intent, profileId, token);
    // A non-positive id means nothing was worth storing. That is not a failure to retry, and it
    // leads to the close below.
    if (id > 0) {
      storage_.acknowledge(attemptId, id);
      correctionId = id;
      outcome = CaptureSaveState::Saved;
    } else {
      notStorable = true;
    }
  } catch (const std::exception& error) {
    llm::scopedLog(logs::Level::Warn, "practice", "failed to save practice mistake",
                   {{"attemptId", attemptId}, {"error", error.what()}});
  }
  if (notStorable) {
    // Nothing in it is worth storing, so retrying can never help: close it for good.
    llm::scopedLog(logs::Level::Warn, "practice", "practice mistake capture not storable",
                   {{"attemptId", attemptId}});
    // `closeNotStorable` may be empty, so it is checked first, and its failure is only logged.
    try {
      if (storage_.closeNotStorable) storage_.closeNotStorable(attemptId);
    } catch (const std::exception& error) {
      llm::scopedLog(logs::Level::Warn, "practice", "failed to close practice mistake capture",
                     {{"attemptId", attemptId}, {"error", error.what()}});
    }
  }
  {
    std::lock_guard lock(mutex_);
    // After a reset the epoch differs and this late result is not written back. The attempt may
    // also be gone already.
    if (epoch == epoch_) {
      if (auto it = attempts_.find(attemptId); it != attempts_.end()) {
        it->second.flying = false;
        it->second.state = outcome;
        it->second.correctionId = correctionId;
        // Removing a non-storable attempt takes its count off the merged candidate, so it leaves
        // the candidate lists and counts.
        if (notStorable) forgetLocked(attemptId);
      }
    }
  }
  // The promise is fulfilled whether or not the state was written back, so callers that joined
  // this flight are released even after a reset.
  promise.set_value(outcome);
  changed();
  return outcome;
}

// The caller must hold `mutex_`. The attempt's own registered count is taken off the merged
// candidate, which is removed at zero or when the key has no attempts left. For example, key k
// with count 2 from A and B: forgetting A leaves count 1 and [B], and forgetting B as well removes
// the candidate.
void MistakeCaptures::forgetLocked(const std::string& attemptId) {
  const auto it = attempts_.find(attemptId);
  if (it == attempts_.end()) return;
  const auto key = it->second.candidate.key;
  const auto count = it->second.candidate.count;
  attempts_.erase(it);
  // `operator[]` would insert an empty list for an unknown key; the emptiness check below erases
  // it again.
  auto& ids = keyAttempts_[key];
  ids.erase(std::remove(ids.begin(), ids.end(), attemptId), ids.end());
  if (ids.empty()) keyAttempts_.erase(key);
  auto merged = std::find_if(candidates_.begin(), candidates_.end(),
                             [&](const auto& c) { return c.key == key; });
  if (merged != candidates_.end()) {
    merged->count -= count;
    if (merged->count <= 0 || !keyAttempts_.contains(key)) candidates_.erase(merged);
  }
}

// Pending saves are collected under the lock and run after it, because `save` takes the lock
// itself and calls storage. Saved attempts are skipped. An attempt still in flight joins the
// running save inside `save`.
void MistakeCaptures::retry(const std::string& key, const data::BoundaryToken& token,
                            std::optional<std::int64_t> sessionProfileId) {
  std::vector<std::tuple<std::string, CaptureIntent, std::int64_t>> pending;
  {
    std::lock_guard lock(mutex_);
    const auto ids = keyAttempts_.find(key);
    if (ids == keyAttempts_.end()) return;
    for (const auto& attemptId : ids->second) {
      // `at` relies on every id in `keyAttempts_` existing in `attempts_`. `forgetLocked` and
      // `reset` keep this by updating both together.
      const auto& attempt = attempts_.at(attemptId);
      if (attempt.state == CaptureSaveState::Saved) continue;
      // The profile falls back from the attempt's own profile to the session's profile when the
      // attempt's is 0, and to 0 when neither is known.
      const auto profileId =
          attempt.profileId != 0 ? attempt.profileId : sessionProfileId.value_or(0);
      pending.emplace_back(attemptId, attempt.intent.value_or(captureIntentOf(attempt.candidate)),
                           profileId);
    }
  }
  for (const auto& [attemptId, intent, profileId] : pending)
    save(attemptId, intent, profileId, token);
}

void MistakeCaptures::reset() {
  {
    std::lock_guard lock(mutex_);
    // Bumping the epoch makes saves still running skip their write-back when they finish.
    ++epoch_;
    candidates_.clear();
    keyAttempts_.clear();
    attempts_.clear();
  }
  changed();
}

std::vector<MistakeCandidate> MistakeCaptures::candidates() const {
  std::lock_guard lock(mutex_);
  return candidates_;
}

std::vector<MistakeCandidate> MistakeCaptures::failedCandidates() const {
  std::lock_guard lock(mutex_);
  std::vector<MistakeCandidate> failed;
  for (const auto& candidate : candidates_) {
    if (stateOfKeyLocked(candidate.key) == CaptureSaveState::Error) failed.push_back(candidate);
  }
  return failed;
}

// A key's state follows a fixed priority: any Error wins, then any Saving, then the first other
// unsaved state (Idle), and Saved only when every attempt is Saved. For example, Saved plus Error
// gives Error, Saved plus Idle gives Idle, and a key with no attempts gives Idle.
CaptureSaveState MistakeCaptures::stateOfKeyLocked(const std::string& key) const {
  const auto ids = keyAttempts_.find(key);
  if (ids == keyAttempts_.end() || ids->second.empty()) return CaptureSaveState::Idle;
  for (auto wanted : {CaptureSaveState::Error, CaptureSaveState::Saving}) {
    for (const auto& id : ids->second) {
      if (attempts_.at(id).state == wanted) return wanted;
    }
  }
  for (const auto& id : ids->second) {
    if (attempts_.at(id).state != CaptureSaveState::Saved) return attempts_.at(id).state;
  }
  return CaptureSaveState::Saved;
}

CaptureSaveState MistakeCaptures::stateOfKey(const std::string& key) const {
  std::lock_guard lock(mutex_);
  return stateOfKeyLocked(key);
}

CaptureSaveState MistakeCaptures::stateOfAttempt(const std::string& attemptId) const {
  std::lock_guard lock(mutex_);
  const auto it = attempts_.find(attemptId);
  return it == attempts_.end() ? CaptureSaveState::Idle : it->second.state;
}

// This counts attempts, not merged candidates. `unsavedCount` likewise counts every Idle, Saving
// and Error attempt.
int MistakeCaptures::savedCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(std::count_if(attempts_.begin(), attempts_.end(), [](const auto& entry) {
    return entry.second.state == CaptureSaveState::Saved;
  }));
}

int MistakeCaptures::unsavedCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(std::count_if(attempts_.begin(), attempts_.end(), [](const auto& entry) {
    return entry.second.state != CaptureSaveState::Saved;
  }));
}

void MistakeCaptures::setOnChange(std::function<void()> listener) {
  std::lock_guard lock(mutex_);
  onChange_ = std::move(listener);
}

// The listener is copied under the lock and called without it, so the listener may call the query
// methods without deadlocking.
void MistakeCaptures::changed() {
  std::function<void()> listener;
  {
    std::lock_guard lock(mutex_);
    listener = onChange_;
  }
  if (listener) listener();
}

}  // namespace quorvo::practice
