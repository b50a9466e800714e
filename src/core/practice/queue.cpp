#include "core/practice/queue.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "core/practice/due.h"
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

std::string join(const std::vector<std::string>& parts, const std::string& separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

// A material's exercises, built once per stored text; the word orders keep their sentence's
// tokens so that each draw shuffles them anew.
struct CachedMaterial {
  std::uint64_t fingerprint = 0;
  std::vector<Exercise> exercises;
  std::map<std::size_t, std::vector<std::string>> orderTokens;  // by exercise index
};

// What a material's exercises are built from, as one 64-bit hash: a preparation compares it
// with the cached build and so never has to carry every material's text out of the database.
// The database computes it through a function of the same name with the same arguments.
constexpr const char* kFingerprintFunction = "quorvo_material_fingerprint";
constexpr const char* kFingerprintArguments =
    "kind, pattern, sentences, source_type, source_id, target_lang, meaning_lang";

std::uint64_t fingerprintOf(std::string_view kind, std::string_view pattern,
                            std::string_view sentences, std::string_view sourceType,
                            std::int64_t sourceId, const std::string* targetLang,
                            const std::string* meaningLang) {
  std::uint64_t hash = 1469598103934665603ULL;
  auto mix = [&hash](std::uint64_t value) {
    hash ^= value + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2);
  };
  auto text = [&](std::string_view value) {
    mix(value.size());
    mix(std::hash<std::string_view>{}(value));
  };
  text(kind);
  text(pattern);
  text(sentences);
  text(sourceType);
  mix(static_cast<std::uint64_t>(sourceId));
  for (const auto* optional : {targetLang, meaningLang}) {
    mix(optional ? 1 : 0);
    if (optional) text(*optional);
  }
  return hash;
}

std::uint64_t fingerprintOf(const MaterialRow& row) {
  return fingerprintOf(row.kind, row.pattern, row.sentences, row.sourceType, row.sourceId,
                       row.targetLang ? &*row.targetLang : nullptr,
                       row.meaningLang ? &*row.meaningLang : nullptr);
}

SqlValue fingerprintFunction(const std::vector<SqlValue>& arguments) {
  auto text = [&](std::size_t i) -> std::string_view {
    const auto* value = std::get_if<std::string>(&arguments.at(i));
    return value ? std::string_view(*value) : std::string_view{};
  };
  const auto* sourceId = std::get_if<std::int64_t>(&arguments.at(4));
  return SqlValue(static_cast<std::int64_t>(fingerprintOf(
      text(0), text(1), text(2), text(3), sourceId ? *sourceId : 0,
      std::get_if<std::string>(&arguments.at(5)), std::get_if<std::string>(&arguments.at(6)))));
}

std::vector<std::string> sortedCopy(std::vector<std::string> tokens) {
  std::sort(tokens.begin(), tokens.end());
  return tokens;
}

CachedMaterial buildCached(const MaterialRow& row, const RandomSource& random) {
  CachedMaterial cached;
  cached.fingerprint = fingerprintOf(row);
  cached.exercises = expandMaterials({row}, random);
  if (row.kind == "card") return cached;
  std::vector<std::vector<std::string>> sentenceTokens;
  try {
    for (const auto& item : nlohmann::json::parse(row.sentences)) {
      sentenceTokens.push_back(wordOrderTokens(materialSentenceFromJson(item).correct));
    }
  } catch (const std::exception&) {
    return cached;
  }
  std::size_t next = 0;
  for (std::size_t i = 0; i < cached.exercises.size(); ++i) {
    const auto& e = cached.exercises[i];
    if (e.type != ExerciseType::WordOrder) continue;
    std::vector<std::string> shown;
    std::size_t start = 0;
    for (;;) {
      const auto at = e.prompt.find(" / ", start);
      shown.push_back(e.prompt.substr(start, at == std::string::npos ? at : at - start));
      if (at == std::string::npos) break;
      start = at + 3;
    }
    const auto key = sortedCopy(shown);
    while (next < sentenceTokens.size() && sortedCopy(sentenceTokens[next]) != key) ++next;
    if (next == sentenceTokens.size()) break;
    cached.orderTokens[i] = sentenceTokens[next++];
  }
  return cached;
}

std::string shuffledOrder(std::vector<std::string> tokens, const RandomSource& random) {
  const std::string original = join(tokens, " ");
  auto once = [&] {
    for (std::size_t i = tokens.size(); i > 1; --i) {
      auto j = static_cast<std::size_t>(std::floor(random() * static_cast<double>(i)));
      if (j >= i) j = i - 1;
      std::swap(tokens[i - 1], tokens[j]);
    }
  };
  once();
  for (int extra = 0; extra < 10 && join(tokens, " ") == original; ++extra) once();
  return join(tokens, " / ");
}

// `count` distinct exercises of the given materials, each equally likely, in the order drawn:
// the first steps of a shuffle over the exercises numbered material by material (only the
// displaced numbers are kept). Answers {material, exercise} pairs.
std::vector<std::pair<std::size_t, std::size_t>> drawSlots(
    const std::vector<std::shared_ptr<const CachedMaterial>>& materials,
    const std::vector<std::size_t>& from, std::size_t count, const RandomSource& random) {
  std::vector<std::size_t> ends(from.size());
  std::size_t total = 0;
  for (std::size_t i = 0; i < from.size(); ++i) {
    total += materials[from[i]]->exercises.size();
    ends[i] = total;
  }
  count = std::min(total, count);
  std::unordered_map<std::size_t, std::size_t> displaced;
  auto at = [&](std::size_t i) {
    auto it = displaced.find(i);
    return it == displaced.end() ? i : it->second;
  };
  std::vector<std::pair<std::size_t, std::size_t>> slots;
  slots.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t left = total - i;
    auto j = i + static_cast<std::size_t>(std::floor(random() * static_cast<double>(left)));
    if (j >= total) j = total - 1;
    const std::size_t drawn = at(j);
    displaced[j] = at(i);
    const auto k =
        static_cast<std::size_t>(std::upper_bound(ends.begin(), ends.end(), drawn) - ends.begin());
    slots.emplace_back(from[k], drawn - (k == 0 ? 0 : ends[k - 1]));
  }
  return slots;
}

std::mutex cacheMutex;
std::unordered_map<std::int64_t, std::shared_ptr<const CachedMaterial>> cache;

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

namespace {

// The practice rows of a profile as the queue reads them, without ORDER BY; `materialIds`
// narrows them to those materials.
std::pair<std::string, data::SqlValues> practiceRowsQuery(
    std::int64_t profileId, const std::optional<std::vector<SourceRef>>& sources,
    const std::vector<std::int64_t>* materialIds) {
  std::string sql =
      "SELECT p.id AS progress_id, m.id AS material_id, p.state, p.easiness, p.interval, "
      "p.repetitions, p.next_review, m.created_at AS material_created_at, m.pattern, m.sentences, "
      "m.source_type, m.source_id, m.kind, g.target_lang, CASE WHEN json_valid(g.context) THEN "
      "json_extract(g.context, "
      "'$.learningUnit.meaningLang') END AS meaning_lang "
      "FROM exercise_progress AS p JOIN exercise_materials AS m ON m.id = p.material_id "
      "LEFT JOIN vocabulary_gaps AS g ON m.source_type = 'vocabulary_gap' AND g.id = m.source_id "
      "AND g.profile_id = m.profile_id "
      "WHERE p.profile_id = $1 AND p.state <> 'suspended'";
  data::SqlValues values;
  values.emplace_back(profileId);
  if (sources) {
    sql += " AND EXISTS (SELECT 1 FROM json_each($" + std::to_string(values.size() + 1) +
           ") AS s WHERE json_extract(s.value, '$[0]') = m.source_type AND "
           "json_extract(s.value, '$[1]') = m.source_id)";
    values.emplace_back(std::in_place_type<std::string>, sourcesJson(*sources));
  }
  if (materialIds) {
    sql += " AND m.id IN (SELECT value FROM json_each($" + std::to_string(values.size() + 1) + "))";
    values.emplace_back(std::in_place_type<std::string>, nlohmann::json(*materialIds).dump());
  }
  return {std::move(sql), std::move(values)};
}

std::vector<MaterialRow> readPracticeRows(Connection& db, std::int64_t profileId,
                                          const std::optional<std::vector<SourceRef>>& sources,
                                          const std::vector<std::int64_t>* materialIds) {
  if (sources && sources->empty()) return {};
  if (materialIds && materialIds->empty()) return {};
  auto [sql, values] = practiceRowsQuery(profileId, sources, materialIds);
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

// A practice row with what changes at every grade, and the fingerprint of the rest.
struct FingerprintRow {
  std::int64_t progressId = 0;
  std::int64_t materialId = 0;
  double easiness = 2.5;
  std::int64_t interval = 0;
  std::int64_t repetitions = 0;
  std::uint64_t fingerprint = 0;
  // Due: never reviewed, its review date on or before the end of today (local time), or a date
  // that does not read.
  bool due = true;
  // Julian day of the next review; for one never reviewed (or unreadable), of the material's
  // creation, so that it waits its turn among the overdue instead of jumping the line.
  double dueAt = 0;
};

std::vector<FingerprintRow> readFingerprintRows(
    Connection& db, std::int64_t profileId, const std::optional<std::vector<SourceRef>>& sources) {
  if (sources && sources->empty()) return {};
  auto [rows, values] = practiceRowsQuery(profileId, sources, nullptr);
  const std::string dayEnd = "$" + std::to_string(values.size() + 1);
  values.emplace_back(practiceDayEnd());
  const std::string sql =
      "SELECT progress_id, material_id, easiness, interval, repetitions, " +
      std::string(kFingerprintFunction) + "(" + kFingerprintArguments + ") AS fingerprint, " +
      dueCondition("next_review", dayEnd) +
      " AS due, coalesce(julianday(next_review), julianday(material_created_at), 0) AS "
      "due_at FROM (" +
      rows + ") ORDER BY progress_id";
  std::vector<data::Row> selected;
  try {
    selected = db.select(sql, values);
  } catch (const data::SqlError& error) {
    // A connection learns the function at its first preparation.
    if (std::string_view(error.what()).find(kFingerprintFunction) == std::string_view::npos) throw;
    db.createFunction(kFingerprintFunction, 7, fingerprintFunction);
    selected = db.select(sql, values);
  }
  std::vector<FingerprintRow> out;
  out.reserve(selected.size());
  for (const auto& r : selected) {
    FingerprintRow row{
        r.integer("progress_id"), r.integer("material_id"),
        r.real("easiness"),       r.integer("interval"),
        r.integer("repetitions"), static_cast<std::uint64_t>(r.integer("fingerprint"))};
    row.due = r.integer("due") != 0;
    row.dueAt = r.real("due_at");
    out.push_back(row);
  }
  return out;
}

using Slot = std::pair<std::size_t, std::size_t>;  // {material, exercise}

// How many exercises each material gives a session of `size`: the due materials (in the
// order given) one exercise each in turn up to kMaxExercisesPerMaterial, then the filler the
// same way; only when both leave the session short do the due materials, then the filler, give
// more. What a cap holds back stays with its material and comes up in a later session.
std::vector<std::size_t> shareSession(
    const std::vector<std::shared_ptr<const CachedMaterial>>& materials,
    const std::vector<std::size_t>& due, const std::vector<std::size_t>& later, std::size_t size) {
  std::vector<std::size_t> take(materials.size(), 0);
  std::size_t taken = 0;
  auto inTurn = [&](const std::vector<std::size_t>& group, std::size_t upTo) {
    for (bool more = true; more && taken < size;) {
      more = false;
      for (const auto m : group) {
        if (taken >= size) break;
        if (take[m] < std::min(upTo, materials[m]->exercises.size())) {
          ++take[m];
          ++taken;
          more = true;
        }
      }
    }
  };
  inTurn(due, kMaxExercisesPerMaterial);
  inTurn(later, kMaxExercisesPerMaterial);
  inTurn(due, SIZE_MAX);
  inTurn(later, SIZE_MAX);
  return take;
}

// The materials' shares, each material's exercises in a random order, one of each in turn.
void drawInTurn(const std::vector<std::shared_ptr<const CachedMaterial>>& materials,
                const std::vector<std::size_t>& order, const std::vector<std::size_t>& take,
                const RandomSource& random, std::vector<Slot>& slots) {
  std::vector<std::vector<Slot>> drawn(order.size());
  std::size_t count = 0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (take[order[i]] > 0) drawn[i] = drawSlots(materials, {order[i]}, take[order[i]], random);
    count += drawn[i].size();
  }
  const std::size_t end = slots.size() + count;
  for (std::size_t round = 0; slots.size() < end; ++round) {
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (round < drawn[i].size()) slots.push_back(drawn[i][round]);
    }
  }
}

// Orders the slots so that no two of one material are neighbours wherever the others allow it,
// keeping the given order as far as that goes. With R slots left and the previous material p,
// the rest can still be spread when p has at most R/2 of them and no other material more than
// (R+1)/2. While that holds, the next place takes the first slot in order whose material is
// not p, unless one material must go now to stay spreadable; when it no longer holds (one
// material has more than half), the material with the most slots left goes, so that the others
// separate it for as long as they last. Each material's own slots keep their order.
std::vector<Slot> spreadMaterials(const std::vector<Slot>& slots) {
  std::map<std::size_t, std::deque<std::size_t>> queued;  // material → its slots, in order
  for (std::size_t i = 0; i < slots.size(); ++i) queued[slots[i].first].push_back(i);
  // By the material's next slot; and by most slots left, then next slot.
  std::set<std::pair<std::size_t, std::size_t>> byOrder;
  std::set<std::tuple<std::size_t, std::size_t, std::size_t>, std::greater<>> bySize;
  auto sizeKey = [&](std::size_t material) {
    const auto& q = queued[material];
    // Greater first: more slots, then the earlier next slot (stored negated as its complement).
    return std::make_tuple(q.size(), ~q.front(), material);
  };
  for (const auto& [material, q] : queued) {
    byOrder.emplace(q.front(), material);
    bySize.insert(sizeKey(material));
  }
  auto countOf = [&](std::optional<std::size_t> material) -> std::size_t {
    if (!material) return 0;
    auto it = queued.find(*material);
    return it == queued.end() ? 0 : it->second.size();
  };
  // The material with the most slots left that is not `except`.
  auto largestBut = [&](std::optional<std::size_t> except) -> std::optional<std::size_t> {
    for (const auto& [count, order, material] : bySize) {
      if (material != except) return material;
    }
    return std::nullopt;
  };
  auto firstBut = [&](std::optional<std::size_t> except) -> std::optional<std::size_t> {
    for (const auto& [order, material] : byOrder) {
      if (material != except) return material;
    }
    return std::nullopt;
  };

  std::vector<Slot> out;
  out.reserve(slots.size());
  std::optional<std::size_t> previous;
  for (std::size_t left = slots.size(); left > 0; --left) {
    const auto largest = largestBut(previous);
    const std::size_t largestCount = countOf(largest);
    const bool spreadable = countOf(previous) <= left / 2 && largestCount <= (left + 1) / 2;
    std::optional<std::size_t> pick;
    if (spreadable) {
      const std::size_t rest = left - 1;
      pick = largestCount > (rest + 1) / 2 ? largest : firstBut(previous);
    } else {
      pick = largest;
    }
    if (!pick) pick = previous;  // nothing else is left
    auto& q = queued[*pick];
    byOrder.erase({q.front(), *pick});
    bySize.erase(sizeKey(*pick));
    out.push_back(slots[q.front()]);
    q.pop_front();
    if (q.empty()) {
      queued.erase(*pick);
    } else {
      byOrder.emplace(q.front(), *pick);
      bySize.insert(sizeKey(*pick));
    }
    previous = pick;
  }
  return out;
}

}  // namespace

std::vector<MaterialRow> listPracticeRows(Connection& db, std::int64_t profileId,
                                          const std::optional<std::vector<SourceRef>>& sources) {
  return readPracticeRows(db, profileId, sources, nullptr);
}

std::vector<Exercise> buildQueue(Connection& db, std::int64_t profileId, std::int64_t limit,
                                 const std::optional<std::vector<SourceRef>>& sources,
                                 const RandomSource& random) {
  if (limit <= 0) return {};
  // The rows come with a fingerprint of their text instead of the text: a material is built
  // again only when it is new or its text changed, and only those texts are read.
  const auto rows = readFingerprintRows(db, profileId, sources);
  std::vector<std::shared_ptr<const CachedMaterial>> materials(rows.size());
  std::vector<std::int64_t> missing;
  std::unordered_map<std::int64_t, std::size_t> missingAt;
  {
    std::lock_guard lock(cacheMutex);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      auto it = cache.find(rows[i].materialId);
      if (it != cache.end() && it->second->fingerprint == rows[i].fingerprint) {
        materials[i] = it->second;
      } else {
        missing.push_back(rows[i].materialId);
        missingAt.emplace(rows[i].materialId, i);
      }
    }
  }
  if (!missing.empty()) {
    for (const auto& full : readPracticeRows(db, profileId, sources, &missing)) {
      auto at = missingAt.find(full.materialId);
      if (at == missingAt.end()) continue;
      auto entry = std::make_shared<const CachedMaterial>(buildCached(full, random));
      {
        std::lock_guard lock(cacheMutex);
        cache[full.materialId] = entry;
      }
      materials[at->second] = std::move(entry);
    }
  }
  std::vector<std::size_t> due;
  std::vector<std::size_t> later;
  for (std::size_t m = 0; m < materials.size(); ++m) {
    if (!materials[m] || materials[m]->exercises.empty()) continue;  // gone between the reads
    (rows[m].due ? due : later).push_back(m);
  }
  // Both most overdue (or due soonest) first; rows come by progress id, which breaks ties.
  auto byDueAt = [&](std::size_t a, std::size_t b) { return rows[a].dueAt < rows[b].dueAt; };
  std::stable_sort(due.begin(), due.end(), byDueAt);
  std::stable_sort(later.begin(), later.end(), byDueAt);
  const auto size = static_cast<std::size_t>(limit);
  const auto take = shareSession(materials, due, later, size);
  std::vector<Slot> slots;
  slots.reserve(size);
  drawInTurn(materials, due, take, random, slots);
  drawInTurn(materials, later, take, random, slots);
  slots = spreadMaterials(slots);
  std::vector<Exercise> exercises;
  exercises.reserve(slots.size());
  for (const auto& [m, e] : slots) {
    Exercise exercise = materials[m]->exercises[e];
    // The progress figures move with every grade; the cached copy keeps those of its build.
    const auto& row = rows[m];
    exercise.progressId = row.progressId;
    exercise.easiness = row.easiness;
    exercise.interval = row.interval;
    exercise.repetitions = row.repetitions;
    auto tokens = materials[m]->orderTokens.find(e);
    if (tokens != materials[m]->orderTokens.end()) {
      exercise.prompt = shuffledOrder(tokens->second, random);
    }
    exercises.push_back(std::move(exercise));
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
  // Recurring errors and saved words without material get theirs before the queue is read, so
  // that what the learner keeps getting wrong becomes practice even beside older material.
  std::optional<llm::LlmCallError> callError;
  if (data::isCurrentBoundaryToken(token) && generate) callError = generate(token);
  QueueResult result;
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
