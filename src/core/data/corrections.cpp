/*
 * Stores checked texts and reads back a profile's correction history. saveCorrection filters a
 * check result through the acceptance and writes one row into correction_ingest, carrying the kept
 * errors and the suggestions as JSON arrays. It then reads the id back from corrections and throws
 * when no such row is found there. One boundary token is checked before the profile read, before
 * the insert and before the read-back, so a writer whose token goes stale stops partway. The
 * listing and counting functions only read corrections and correction_errors by profile.
 * backfillPatternKeys fills in keys for stored errors that have none, using the same patternKey as
 * the save path.
 */
#include "core/data/corrections.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "core/data/pattern_key.h"
#include "core/data/uuid.h"
#include "core/llm/text/acceptance.h"
#include "core/llm/text/shared_text.h"
#include "core/logs/log.h"

namespace quorvo::data {

namespace {

// Log target for the backfill count message.
constexpr const char* kTarget = "db";

// Only errors that filterDisplayErrors keeps are looked at, and the first one with a category
// other than "style" answers true. A list with no displayable errors, or with only style errors,
// answers false.
bool hasDisplayErrorBesidesStyle(const std::vector<llm::text::CorrectionError>& errors) {
  for (const auto& e : llm::text::filterDisplayErrors(errors)) {
    if (e.category != "style") return true;
  }
  return false;
}

}  // namespace

// Both halves must hold. A refused result whose displayable errors are all style is not doubtful,
// so saveCorrection can still store its suggestions with no errors.
bool isDoubtfulCorrection(const std::string& original, const llm::text::CheckResult& result) {
  return !llm::text::acceptCorrectionErrors(original, result) &&
         hasDisplayErrorBesidesStyle(result.errors);
}

std::int64_t saveCorrection(Connection& db, const std::string& original,
                            const llm::text::CheckResult& result, std::int64_t profileId,
                            const SaveCorrectionOptions& options) {
  // The token is resolved once and reused, so every later check tests the same token, not whatever
  // is current at that moment.
  const BoundaryToken token = writeTokenOrCurrent(options.writeToken);
  requireCurrentBoundaryToken(token);

  // An empty answer means the acceptance refused the errors. A non-empty one carries the errors it
  // keeps.
  const auto accepted = llm::text::acceptCorrectionErrors(original, result);
  // An error worth showing that the acceptance does not believe makes the
  // whole result doubtful: store nothing, not even the suggestions.
  if (isDoubtfulCorrection(original, result)) return 0;
  // A refused but not doubtful result reaches this line with no kept errors, so only its
  // suggestions are stored.
  const std::vector<llm::text::CorrectionError> kept =
      accepted ? accepted->errors : std::vector<llm::text::CorrectionError>{};
  // 0 means nothing was stored. The function returns before creating an event id or reading the
  // profile.
  if (kept.empty() && result.suggestions.empty()) return 0;

  // A caller-given event id lets a repeated delivery resolve to the earlier stored row. A
  // generated one is new on every call.
  const std::string eventId = options.sourceEventId ? *options.sourceEventId : newUuid();
  // Both given and generated ids are checked, and the check runs before any database access.
  if (!isUuid(eventId)) throw std::runtime_error("Invalid correction event ID");

  const auto profile =
      db.select("SELECT lang_code FROM language_profiles WHERE id = $1", {profileId});
  // A profile id with no row is reported as a rejected write, not as a separate error.
  if (profile.empty()) throw LocalWriteRejectedError();
  // The profile's language picks the stemmer for the pattern keys. This is the same lookup the
  // backfill does through the correction's profile, so both paths key alike.
  const std::string langCode = profile.front().text("lang_code");
  requireCurrentBoundaryToken(token);

  nlohmann::json errors = nlohmann::json::array();
  for (const auto& e : kept) {
    // Each kept error gets its own new remoteId. Its key is built from category, fixed fragment
    // and profile language.
    errors.push_back({{"original", e.original},
                      {"fixed", e.fixed},
                      {"category", e.category},
                      {"explanation", e.explanation},
                      {"remoteId", newUuid()},
                      {"patternKey", patternKey(e.category, e.fixed, langCode)}});
  }
  nlohmann::json suggestions = nlohmann::json::array();
  for (const auto& text : result.suggestions) {
    // Suggestions keep the result's order, and each gets its own remoteId. Repeated texts are not
    // merged here.
    suggestions.push_back({{"text", text}, {"remoteId", newUuid()}});
  }
  // The marker is written with the ingest row and passed to the owner guard on read-back, so only
  // a row written under this token is answered.
  const std::string marker = ownerMarker(token);
  // A missing confidence is stored as SQL NULL, not as 0.
  db.execute(
      "INSERT INTO correction_ingest (profile_id, original, corrected, perceived, confidence, "
      "source_app, source_event_id, owner_marker, errors_json, suggestions_json) "
      "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10)",
      {profileId, original, result.corrected, result.perceived,
       result.confidence ? SqlValue(*result.confidence) : sqlNull(), options.sourceApp, eventId,
       marker, errors.dump(), suggestions.dump()});

  // Checked again after the insert, so a token that went stale during the write throws instead of
  // answering an id.
  requireCurrentBoundaryToken(token);
  const auto stored = db.select(
      "SELECT id FROM corrections WHERE profile_id = $1 AND source_app = $2 AND "
      "source_event_id = $3 AND " +
          writeOwnerGuard("$4"),
      {profileId, options.sourceApp, eventId, marker});
  // No row here means the ingest row did not reach corrections under this owner, so the write is
  // reported as rejected.
  if (stored.empty()) throw LocalWriteRejectedError();
  return stored.front().integer("id");
}

// Registers a three-argument SQL function wrapping patternKey. A non-text category or fixed
// fragment becomes an empty string. A non-text language, such as the NULL from a missing
// correction or profile, means no stemming.
std::int64_t backfillPatternKeys(Connection& db) {
  db.createFunction("quorvo_pattern_key", 3, [](const std::vector<SqlValue>& args) -> SqlValue {
    auto text = [&](std::size_t i) {
      const auto* s = std::get_if<std::string>(&args[i]);
      return s ? *s : std::string();
    };
    const auto* lang = std::get_if<std::string>(&args[2]);
    return patternKey(text(0), text(1),
                      lang ? std::optional<std::string_view>(*lang) : std::nullopt);
  });
  // Every row gets its key from the language of its correction's profile. A
  // bounded batch per statement keeps the write lock short on a large backlog.
  std::int64_t keyed = 0;
  // Each pass keys at most 5000 unkeyed rows in id order. patternKey always returns at least the
  // category and separator, so every updated row leaves the IS NULL set. The loop therefore ends
  // on the first pass that changes nothing. Example: 12,000 unkeyed rows give passes of 5000,
  // 5000, 2000 and 0, and the function answers 12,000.
  for (;;) {
    const auto changed =
        db.execute(
              "UPDATE correction_errors SET pattern_key = quorvo_pattern_key(category, "
              "fixed_fragment, (SELECT lp.lang_code FROM corrections c "
              "JOIN language_profiles lp ON lp.id = c.profile_id "
              "WHERE c.id = correction_errors.correction_id)) "
              "WHERE id IN (SELECT id FROM correction_errors WHERE pattern_key IS NULL "
              "ORDER BY id LIMIT 5000)")
            .rowsAffected;
    if (changed == 0) break;
    keyed += changed;
  }
  // Nothing is logged when there was no backlog.
  if (keyed > 0) {
    logs::info(kTarget, "backfilled correction-error pattern keys " +
                            nlohmann::json({{"count", keyed}}).dump());
  }
  return keyed;
}

// Counts errors per category over all of the profile's corrections. Equal counts are ordered by
// category name, so the top `limit` is stable.
std::vector<CategoryCount> topErrorCategories(Connection& db, std::int64_t profileId,
                                              std::int64_t limit) {
  std::vector<CategoryCount> out;
  for (const auto& row :
       db.select("SELECT ce.category AS category, COUNT(*) AS count FROM correction_errors ce "
                 "JOIN corrections c ON c.id = ce.correction_id WHERE c.profile_id = $1 "
                 "GROUP BY ce.category ORDER BY count DESC, category LIMIT $2",
                 {profileId, limit})) {
    out.push_back({row.text("category"), row.integer("count")});
  }
  return out;
}

// Unlike topErrorCategories this has no limit. Errors whose key is still NULL, not yet backfilled,
// are left out rather than counted under an empty key.
std::vector<PatternKeyCount> patternKeyCounts(Connection& db, std::int64_t profileId) {
  std::vector<PatternKeyCount> out;
  for (const auto& row : db.select(
           "SELECT ce.pattern_key AS pattern_key, COUNT(*) AS count FROM correction_errors ce "
           "JOIN corrections c ON c.id = ce.correction_id "
           "WHERE c.profile_id = $1 AND ce.pattern_key IS NOT NULL "
           "GROUP BY ce.pattern_key ORDER BY count DESC, pattern_key",
           {profileId})) {
    out.push_back({row.text("pattern_key"), row.integer("count")});
  }
  return out;
}

namespace {
// A confidence that is not a finite number (a text such as 'very high', which
// the column's affinity keeps as text) costs that row its confidence, not the
// whole list. Read without an exception: when a throwing read skipped its
// assignment, the optimised build showed the previous row's value (or stack
// bits) as that row's confidence.
std::optional<double> storedConfidence(const Row& row) {
  // The raw stored value is read without conversion, so each storage type can be handled on its
  // own below.
  const SqlValue& value = row.at("confidence");
  // A NaN or infinite double falls through to the warning below.
  if (const auto* d = std::get_if<double>(&value)) {
    if (std::isfinite(*d)) return *d;
  } else if (const auto* i = std::get_if<std::int64_t>(&value)) {
    // An integer such as 1 is shown as 1.0.
    return static_cast<double>(*i);
  } else if (const auto* text = std::get_if<std::string>(&value)) {
    // Text counts only when strtod consumes all of it. Example: "0.8" gives 0.8, while "0.8x"
    // stops at 'x' and "1e999" sets ERANGE, so both are warned about and shown without confidence.
    char* end = nullptr;
    // strtod only sets errno on failure, so a leftover ERANGE from an earlier call must be cleared
    // first.
    errno = 0;
    const double number = std::strtod(text->c_str(), &end);
    if (!text->empty() && end == text->c_str() + text->size() && errno != ERANGE &&
        std::isfinite(number))
      return number;
  } else {
    return std::nullopt;  // null: no confidence given
  }
  // Reached for a non-finite double or unparsable text. The row is still listed.
  logs::warn("history", "[history] correction " + std::to_string(row.integer("id")) +
                            " has an unreadable confidence; shown without one");
  return std::nullopt;
}
}  // namespace

// Pages with LIMIT and OFFSET. id DESC breaks ties between equal created_at values, so consecutive
// pages neither repeat nor skip a row.
std::vector<CorrectionListItem> listCorrections(Connection& db, std::int64_t profileId,
                                                std::int64_t limit, std::int64_t offset) {
  std::vector<CorrectionListItem> out;
  // "+profile_id" keeps the planner from the profile index, which would sort
  // every correction of the profile to return one page; walking the created_at
  // index backwards stops after the page.
  for (const auto& row : db.select(
           "SELECT id, original, corrected, perceived, confidence, created_at FROM corrections "
           "WHERE +profile_id = $1 ORDER BY created_at DESC, id DESC LIMIT $2 OFFSET $3",
           {profileId, limit, offset})) {
    // A bad confidence affects only this row. storedConfidence does not throw for it.
    const auto confidence = storedConfidence(row);
    out.push_back({row.integer("id"), row.text("original"), row.text("corrected"),
                   row.text("perceived"), confidence, row.text("created_at")});
  }
  return out;
}

// There is no ORDER BY, so errors come in whatever order the database returns. An unknown
// correction id answers an empty list.
std::vector<CorrectionErrorItem> listCorrectionErrors(Connection& db, std::int64_t correctionId) {
  std::vector<CorrectionErrorItem> out;
  for (const auto& row :
       db.select("SELECT original_fragment, fixed_fragment, category, explanation "
                 "FROM correction_errors WHERE correction_id = $1",
                 {correctionId})) {
    out.push_back({row.text("original_fragment"), row.text("fixed_fragment"), row.text("category"),
                   row.text("explanation")});
  }
  return out;
}

// Marks every suggestion of that correction whose text matches exactly and sets it to 'pending'
// for syncing. Other suggestions keep their flag. No match changes nothing and raises no error.
void markSuggestionSelected(Connection& db, std::int64_t correctionId, const std::string& text) {
  db.execute(
      "UPDATE correction_suggestions SET selected = 1, sync_status = 'pending' "
      "WHERE correction_id = $1 AND text = $2",
      {correctionId, text});
}

}  // namespace quorvo::data
