#include "core/practice/queue.h"

#include <cmath>
#include <condition_variable>
#include <stdexcept>
#include <unordered_set>

#include "core/practice/material_store.h"

namespace quorvo::practice {

using data::Connection;
using data::SqlValue;

namespace {

std::int64_t readLimit(const nlohmann::json& limit) {
  if (limit.is_number_integer() || limit.is_number_unsigned()) {
    const auto value = limit.get<std::int64_t>();
    if (value > 0) return value;
  } else if (limit.is_number_float()) {
    const double value = limit.get<double>();
    if (std::isfinite(value) && value > 0 && std::floor(value) == value && value < 9.0e15) {
      return static_cast<std::int64_t>(value);
    }
  }
  throw std::invalid_argument(kInvalidLaunchLimit);
}

std::string sourcesJson(const std::vector<SourceRef>& sources) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& s : sources) list.push_back({s.sourceType, s.sourceId});
  return list.dump();
}

void shuffle(std::vector<Exercise>& list, const RandomSource& random) {
  for (std::size_t i = list.size(); i > 1; --i) {
    auto j = static_cast<std::size_t>(std::floor(random() * static_cast<double>(i)));
    if (j >= i) j = i - 1;
    std::swap(list[i - 1], list[j]);
  }
}

}  // namespace

LaunchOptions normalizeLaunchOptions(const nlohmann::json& options) {
  LaunchOptions out;
  if (options.is_null()) return out;
  if (!options.is_object()) throw std::invalid_argument(kInvalidLaunchLimit);
  if (options.contains("limit") && !options["limit"].is_null()) {
    out.limit = readLimit(options["limit"]);
  }
  if (options.contains("sources") && !options["sources"].is_null()) {
    const auto& list = options["sources"];
    if (!list.is_array()) throw std::invalid_argument("Practice launch sources must be a list");
    std::vector<SourceRef> sources;
    for (const auto& item : list) {
      if (!item.is_object() || !item.contains("type") || !item["type"].is_string() ||
          !item.contains("id") || !item["id"].is_number_integer()) {
        throw std::invalid_argument("Practice launch sources must be a list");
      }
      const auto type = item["type"].get<std::string>();
      if (type != kSourceVocabularyGap && type != kSourceCorrectionError) {
        throw std::invalid_argument("Practice launch sources must be a list");
      }
      sources.push_back({type, item["id"].get<std::int64_t>()});
    }
    out.sources = std::move(sources);
  }
  return out;
}

nlohmann::json toJson(const LaunchOptions& options) {
  nlohmann::json out{{"limit", options.limit}};
  if (options.sources) {
    out["sources"] = nlohmann::json::array();
    for (const auto& s : *options.sources) {
      out["sources"].push_back({{"type", s.sourceType}, {"id", s.sourceId}});
    }
  }
  return out;
}

LaunchOptions launchFromSavedChat(const nlohmann::json& savedResults) {
  std::vector<SourceRef> sources;
  std::unordered_set<std::int64_t> seen;
  auto add = [&](const nlohmann::json& id) {
    if (!id.is_number_integer()) return;
    const auto value = id.get<std::int64_t>();
    if (seen.insert(value).second) sources.push_back({kSourceVocabularyGap, value});
  };
  if (savedResults.is_array()) {
    for (const auto& result : savedResults) {
      if (!result.is_object()) continue;
      if (result.contains("saved") && result["saved"].is_array()) {
        for (const auto& id : result["saved"]) add(id);
      }
      if (result.contains("savedWord")) add(result["savedWord"]);
    }
  }
  return LaunchOptions{kChatLaunchLimit, std::move(sources)};
}

std::vector<MaterialRow> listPracticeRows(Connection& db, std::int64_t profileId,
                                          const std::optional<std::vector<SourceRef>>& sources) {
  if (sources && sources->empty()) return {};
  std::string sql =
      "SELECT p.id AS progress_id, m.id AS material_id, p.state, p.easiness, p.interval, "
      "p.repetitions, p.next_review, m.pattern, m.sentences, m.source_type, m.source_id, m.kind, "
      "g.target_lang, CASE WHEN json_valid(g.context) THEN json_extract(g.context, "
      "'$.learningUnit.meaningLang') END AS meaning_lang "
      "FROM exercise_progress AS p JOIN exercise_materials AS m ON m.id = p.material_id "
      "LEFT JOIN vocabulary_gaps AS g ON m.source_type = 'vocabulary_gap' AND g.id = m.source_id "
      "AND g.profile_id = m.profile_id "
      "WHERE p.profile_id = $1 AND p.state <> 'suspended'";
  data::SqlValues values;
  values.emplace_back(profileId);
  if (sources) {
    sql +=
        " AND EXISTS (SELECT 1 FROM json_each($2) AS s WHERE json_extract(s.value, '$[0]') = "
        "m.source_type AND json_extract(s.value, '$[1]') = m.source_id)";
    values.emplace_back(std::in_place_type<std::string>, sourcesJson(*sources));
  }
  sql += " ORDER BY p.id";
  std::vector<MaterialRow> out;
  for (const auto& r : db.select(sql, values)) {
    MaterialRow row;
    row.progressId = r.integer("progress_id");
    row.materialId = r.integer("material_id");
    row.state = r.text("state");
    row.easiness = r.real("easiness");
    row.interval = r.integer("interval");
    row.repetitions = r.integer("repetitions");
    row.nextReview = r.optionalText("next_review");
    row.pattern = r.text("pattern");
    row.sentences = r.text("sentences");
    row.sourceType = r.text("source_type");
    row.sourceId = r.integer("source_id");
    row.kind = r.text("kind");
    row.targetLang = r.optionalText("target_lang");
    const auto& meaning = r.at("meaning_lang");
    if (const auto* text = std::get_if<std::string>(&meaning)) row.meaningLang = *text;
    out.push_back(std::move(row));
  }
  return out;
}

std::vector<Exercise> buildQueue(Connection& db, std::int64_t profileId, std::int64_t limit,
                                 const std::optional<std::vector<SourceRef>>& sources,
                                 const RandomSource& random) {
  if (limit <= 0) return {};
  auto exercises = expandMaterials(listPracticeRows(db, profileId, sources), random);
  shuffle(exercises, random);
  if (exercises.size() > static_cast<std::size_t>(limit)) {
    exercises.resize(static_cast<std::size_t>(limit));
  }
  return exercises;
}

QueueResult buildLaunchQueue(Connection& db, std::int64_t profileId, const LaunchOptions& launch,
                             const RandomSource& random, const data::BoundaryToken& token) {
  std::optional<std::vector<SourceRef>> words;
  if (launch.sources) {
    words.emplace();
    for (const auto& s : *launch.sources) {
      if (s.sourceType == kSourceVocabularyGap) words->push_back(s);
    }
  }
  coverVocabularyCards(db, profileId, words, token);
  QueueResult result;
  result.exercises = buildQueue(db, profileId, launch.limit, launch.sources, random);
  if (!result.exercises.empty()) {
    result.kind = QueueResult::Kind::Queue;
  } else {
    result.kind = launch.sources && !launch.sources->empty() ? QueueResult::Kind::EmptyAllDone
                                                             : QueueResult::Kind::EmptyNoData;
  }
  return result;
}

struct SessionQueuePreparer::Flight {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  std::optional<QueueResult> result;
  std::exception_ptr failure;
};

std::vector<Exercise> SessionQueuePreparer::readQueue(Connection& db, std::int64_t profileId,
                                                      std::int64_t limit,
                                                      const data::BoundaryToken& token) {
  if (!data::isCurrentBoundaryToken(token)) return {};
  repairProgressRows(db, profileId, std::nullopt, token);
  if (!data::isCurrentBoundaryToken(token)) return {};
  return buildQueue(db, profileId, limit, std::nullopt, env_.random);
}

QueueResult SessionQueuePreparer::prepare(std::int64_t profileId, std::int64_t limit,
                                          const data::BoundaryToken& token,
                                          const UncoveredGeneration& generate) {
  auto db = env_.database();
  coverVocabularyCards(*db, profileId, std::nullopt, token);
  QueueResult result;
  result.exercises = readQueue(*db, profileId, limit, token);
  if (!result.exercises.empty()) {
    result.kind = QueueResult::Kind::Queue;
    return result;
  }
  std::optional<llm::LlmCallError> callError;
  if (data::isCurrentBoundaryToken(token) && generate) callError = generate(token);
  result.exercises = readQueue(*db, profileId, limit, token);
  if (!result.exercises.empty()) {
    result.kind = QueueResult::Kind::Queue;
  } else if (callError) {
    result.kind = QueueResult::Kind::LlmError;
    result.error = callError;
  } else {
    result.kind = QueueResult::Kind::EmptyNoData;
  }
  return result;
}

QueueResult SessionQueuePreparer::prepareSessionQueue(std::int64_t profileId,
                                                      const PrepareOptions& options) {
  const std::int64_t limit = options.limit.value_or(kDefaultSessionLimit);
  const auto token = data::currentBoundaryToken();
  if (!options.allowGeneration) {
    auto db = env_.database();
    return buildLaunchQueue(*db, profileId, LaunchOptions{limit, std::nullopt}, env_.random, token);
  }
  const std::string key =
      nlohmann::json::array({token.accountId ? nlohmann::json(*token.accountId) : nullptr,
                             token.accountEpoch, profileId, limit})
          .dump();
  std::shared_ptr<Flight> flight;
  bool leader = false;
  {
    std::lock_guard lock(mutex_);
    auto& slot = flights_[key];
    if (!slot) {
      slot = std::make_shared<Flight>();
      leader = true;
    }
    flight = slot;
  }
  if (leader) {
    std::optional<QueueResult> result;
    std::exception_ptr failure;
    try {
      result = prepare(profileId, limit, token, options.generate);
    } catch (...) {
      failure = std::current_exception();
    }
    {
      std::lock_guard lock(mutex_);
      flights_.erase(key);
    }
    {
      std::lock_guard lock(flight->mutex);
      flight->result = std::move(result);
      flight->failure = failure;
      flight->finished = true;
    }
    flight->done.notify_all();
  } else {
    if (env_.onShare) env_.onShare();
    std::unique_lock lock(flight->mutex);
    flight->done.wait(lock, [&] { return flight->finished; });
  }
  const auto now = data::currentBoundaryToken();
  if (now.accountId != token.accountId || now.accountEpoch != token.accountEpoch) {
    return QueueResult{QueueResult::Kind::EmptyNoData, {}, std::nullopt};
  }
  if (options.abortSignal && options.abortSignal->cancelled()) {
    throw OperationAborted("Practice cancelled");
  }
  std::lock_guard lock(flight->mutex);
  if (flight->failure) std::rethrow_exception(flight->failure);
  return *flight->result;
}

void applyGradeEvents(std::deque<GradeEvent>& events,
                      const std::function<void(const GradeEvent&)>& settle,
                      const std::function<void(const GradeEvent&)>& record,
                      const std::function<bool()>& isCurrent) {
  while (!events.empty() && isCurrent()) {
    const GradeEvent event = events.front();
    if (event.kind == GradeEvent::Kind::Journal) {
      settle(event);
    } else {
      record(event);
    }
    if (!isCurrent()) return;
    events.pop_front();
  }
}

}  // namespace quorvo::practice
