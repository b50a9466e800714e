#pragma once

// Which exercises a session gets. Material is due as practiceDayEnd and dueCondition say (due.h).
// Due materials come first, most overdue first (one never reviewed counts from its creation),
// one exercise of each in turn, at most kMaxExercisesPerMaterial each; the rest of the materials
// that are not suspended fill what the due ones leave, those due soonest first, under the same
// cap; only a session that all of them leave short takes more of one material. A session steps
// a material by its first answer, so more of its exercises add practice, not weight. The queue
// is then ordered so that no two exercises of one material stand side by side while another
// material can go between them. Also the launch options of a session and the ordered
// application of its grades at the end.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app/cancellation.h"
#include "core/data/boundary.h"
#include "core/data/sqlite_connection.h"
#include "core/llm/call/llm_types.h"
#include "core/practice/exercises.h"
#include "core/practice/material_types.h"

namespace quorvo::practice {

inline constexpr std::int64_t kDefaultSessionLimit = 20;
inline constexpr std::int64_t kChatLaunchLimit = 5;
// A material's exercises in one session while other material or filler can take the places;
// the ones held back come up in later sessions.
inline constexpr std::size_t kMaxExercisesPerMaterial = 3;
inline constexpr const char* kInvalidLaunchLimit =
    "Practice launch limit must be a positive integer";

struct LaunchOptions {
  std::int64_t limit = kDefaultSessionLimit;
  std::optional<std::vector<SourceRef>> sources;
  bool operator==(const LaunchOptions&) const = default;
};
// Null → {limit 20}; throws std::invalid_argument(kInvalidLaunchLimit) for a limit that is not a
// positive integer, and for sources that do not read.
LaunchOptions normalizeLaunchOptions(const nlohmann::json& options);
nlohmann::json toJson(const LaunchOptions& options);
// The distinct saved-word ids of saved chat results ({saved: [id|null...], savedWord: id|null}),
// first seen first, as a launch of at most five exercises.
LaunchOptions launchFromSavedChat(const nlohmann::json& savedResults);

std::vector<MaterialRow> listPracticeRows(
    data::Connection& db, std::int64_t profileId,
    const std::optional<std::vector<SourceRef>>& sources = std::nullopt);
std::vector<Exercise> buildQueue(data::Connection& db, std::int64_t profileId, std::int64_t limit,
                                 const std::optional<std::vector<SourceRef>>& sources,
                                 const RandomSource& random);

struct QueueResult {
  enum class Kind { Queue, EmptyAllDone, EmptyNoData, LlmError };
  Kind kind = Kind::EmptyNoData;
  std::vector<Exercise> exercises;
  std::optional<llm::LlmCallError> error;
};

QueueResult buildLaunchQueue(data::Connection& db, std::int64_t profileId,
                             const LaunchOptions& launch, const RandomSource& random,
                             const data::BoundaryToken& token);

struct QueueEnvironment {
  std::function<std::shared_ptr<data::Connection>()> database;
  RandomSource random;
  // Told when a call joins a preparation that is already running.
  std::function<void()> onShare;
};

// Generates material for the uncovered sources of the profile (nothing when none deserves any);
// answers the call error, if any.
using UncoveredGeneration =
    std::function<std::optional<llm::LlmCallError>(const data::BoundaryToken& token)>;

struct PrepareOptions {
  std::optional<std::int64_t> limit;
  bool allowGeneration = true;
  CancellationTokenPtr abortSignal;
  // Run by the preparation that the call starts (a shared one runs its starter's).
  UncoveredGeneration generate;
};

// Single flight per [account, epoch, profile, limit]: a second call while one runs shares it.
class SessionQueuePreparer {
 public:
  explicit SessionQueuePreparer(QueueEnvironment env) : env_(std::move(env)) {}
  // Throws OperationAborted("Practice cancelled") when the caller's signal fired meanwhile.
  QueueResult prepareSessionQueue(std::int64_t profileId, const PrepareOptions& options);

 private:
  struct Flight;
  QueueResult prepare(std::int64_t profileId, std::int64_t limit, const data::BoundaryToken& token,
                      const UncoveredGeneration& generate);
  std::vector<Exercise> readQueue(data::Connection& db, std::int64_t profileId, std::int64_t limit,
                                  const data::BoundaryToken& token);

  QueueEnvironment env_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Flight>> flights_;
};

// A grade waiting in the session for the end.
struct GradeEvent {
  enum class Kind { Journal, Local };
  Kind kind = Kind::Journal;
  std::string id;  // attempt id (journal) or event id (local)
  std::int64_t progressId = 0;
  int grade = 0;
  std::string sessionId;  // the session whose step takes the grade
  bool operator==(const GradeEvent&) const = default;
};

// Applies the events in order while `isCurrent`; each applied event leaves the queue. A failure
// raises, leaving the failed event and the later ones queued.
void applyGradeEvents(std::deque<GradeEvent>& events,
                      const std::function<void(const GradeEvent&)>& settle,
                      const std::function<void(const GradeEvent&)>& record,
                      const std::function<bool()>& isCurrent);

}  // namespace quorvo::practice
