/*
 * Lists a profile's correction errors and saved words (vocabulary gaps) as SourceRow candidates
 * for practice material, and decides which of them are eligible. The SQL builders share column
 * text (kErrorColumns, vocabularyColumns, kChatSource) and a quarantine clause bound to `$1`
 * (profile) and `$2` (now). Rows go through readErrors or readVocabulary into SourceRow.
 * filterEligibleSources keeps every saved word, but keeps an error only when its pattern key
 * recurs often enough. That count discounts the error itself when isNearTypo finds its fix to be a
 * one-edit change to a single word.
 */
#include "core/practice/material_sources.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <ctime>

#include "core/llm/text/js_text.h"

namespace quorvo::practice {

namespace {

namespace text = llm::text;

// Binds only `$1` and ends inside the WHERE clause, so callers append further conditions with "
// AND ...".
constexpr const char* kErrorColumns =
    "SELECT 'correction_error' AS source_type, ce.id AS source_id, "
    "ce.category || ': ' || ce.explanation AS pattern, ce.pattern_key AS pattern_key, "
    "ce.original_fragment AS original_fragment, ce.fixed_fragment AS fixed_fragment "
    "FROM correction_errors ce JOIN corrections c ON c.id = ce.correction_id "
    "WHERE c.profile_id = $1";

// A context that is not JSON has no member, and a missing member is no chat source.
constexpr const char* kChatSource =
    "(CASE WHEN json_valid(v.context) THEN IFNULL(json_extract(v.context, '$.chatSource') = 1, 0) "
    "ELSE 0 END)";

// A chat-sourced word reads e.g. "Chat source: tard", newline (char(10)), "Meaning: late", with no
// meaning line when the translation is empty. Any other word reads "tard → late". source_text is
// NULL for non-chat words because its CASE has no ELSE. There is no WHERE here, so callers start
// with " WHERE".
std::string vocabularyColumns() {
  return std::string("SELECT 'vocabulary_gap' AS source_type, v.id AS source_id, CASE WHEN ") +
         kChatSource +
         " THEN 'Chat source: ' || v.query_text || CASE WHEN v.translation <> '' THEN char(10) || "
         "'Meaning: ' || v.translation ELSE '' END ELSE v.query_text || ' → ' || v.translation END "
         "AS pattern, CASE WHEN " +
         kChatSource + " THEN v.query_text END AS source_text FROM vocabulary_gaps v";
}

// Correlates with the outer row through `idColumn` and uses `$1`/`$2` of the enclosing statement.
// The text comparison of expires_at with `$2` orders by time because both are in the fixed-width
// sqlDateTime form.
std::string notQuarantined(const char* type, const char* idColumn) {
  return std::string(
             "NOT EXISTS (SELECT 1 FROM exercise_source_quarantine q WHERE q.profile_id = "
             "$1 AND q.source_type = '") +
         type + "' AND q.source_id = " + idColumn + " AND q.expires_at > $2)";
}

// patternKey stays empty when the column is NULL; filterEligibleSources later drops such errors.
std::vector<SourceRow> readErrors(const std::vector<data::Row>& rows) {
  std::vector<SourceRow> sources;
  sources.reserve(rows.size());
  for (const auto& row : rows) {
    SourceRow source;
    source.sourceType = kSourceCorrectionError;
    source.sourceId = row.integer("source_id");
    source.pattern = row.text("pattern");
    source.patternKey = row.optionalText("pattern_key");
    source.originalFragment = row.text("original_fragment");
    source.fixedFragment = row.text("fixed_fragment");
    sources.push_back(std::move(source));
  }
  return sources;
}

// sourceText is set only for chat-sourced words, as vocabularyColumns yields NULL otherwise.
std::vector<SourceRow> readVocabulary(const std::vector<data::Row>& rows) {
  std::vector<SourceRow> sources;
  sources.reserve(rows.size());
  for (const auto& row : rows) {
    SourceRow source;
    source.sourceType = kSourceVocabularyGap;
    source.sourceId = row.integer("source_id");
    source.pattern = row.text("pattern");
    source.sourceText = row.optionalText("source_text");
    sources.push_back(std::move(source));
  }
  return sources;
}

// NFKD without combining marks, lower-cased, split into runs of letters and digits.
std::vector<icu::UnicodeString> typoTokens(std::string_view fragment) {
  UErrorCode status = U_ZERO_ERROR;
  const auto* nfkd = icu::Normalizer2::getNFKDInstance(status);
  icu::UnicodeString decomposed = text::toUnicode(fragment);
  // If the NFKD instance cannot be had, the text stays undecomposed, and precomposed accented
  // letters then keep their accents.
  if (U_SUCCESS(status)) decomposed = nfkd->normalize(decomposed, status);
  icu::UnicodeString stripped;
  for (std::int32_t i = 0; i < decomposed.length();) {
    const UChar32 c = decomposed.char32At(i);
    // Drops every mark category, so "é", decomposed to "e" plus a combining acute, becomes "e".
    if ((U_GET_GC_MASK(c) & U_GC_M_MASK) == 0) stripped.append(c);
    i += U16_LENGTH(c);
  }
  const auto folded = text::toUnicode(text::jsLowerCase(text::toUtf8(stripped)));
  std::vector<icu::UnicodeString> tokens;
  icu::UnicodeString current;
  for (std::int32_t i = 0; i < folded.length();) {
    const UChar32 c = folded.char32At(i);
    // Any character that is not a letter or number ends the current token, and runs of separators
    // add no empty tokens: "Don't go!" gives "don", "t", "go".
    if ((U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0) {
      current.append(c);
    } else if (!current.isEmpty()) {
      tokens.push_back(current);
      current.remove();
    }
    i += U16_LENGTH(c);
  }
  // Flushes a token that runs to the end of the text.
  if (!current.isEmpty()) tokens.push_back(current);
  return tokens;
}

// One edit apart, counted in UTF-16 code units: one changed unit, two adjacent units swapped, or
// one unit inserted.
bool oneEditApart(const icu::UnicodeString& a, const icu::UnicodeString& b) {
  // Equal strings are zero edits apart, not one.
  if (a == b) return false;
  const auto la = a.length();
  const auto lb = b.length();
  if (la == lb) {
    std::vector<std::int32_t> differ;
    for (std::int32_t i = 0; i < la; ++i) {
      if (a[i] != b[i]) differ.push_back(i);
    }
    if (differ.size() == 1) return true;
    // A swap needs exactly two adjacent differing units holding each other's value: "form" and
    // "from" differ at 1 and 2, where 'o' and 'r' are exchanged.
    return differ.size() == 2 && differ[1] == differ[0] + 1 && a[differ[0]] == b[differ[1]] &&
           a[differ[1]] == b[differ[0]];
  }
  // Lengths must differ by exactly one; the subtraction is on signed int32, so it cannot wrap.
  if (la - lb != 1 && lb - la != 1) return false;
  const auto& longer = la > lb ? a : b;
  const auto& shorter = la > lb ? b : a;
  // Tries deleting each unit of the longer string: deleting index 2 of "cart" gives "cat".
  for (std::int32_t skip = 0; skip < longer.length(); ++skip) {
    icu::UnicodeString without(longer);
    without.remove(skip, 1);
    if (without == shorter) return true;
  }
  return false;
}

}  // namespace

// Has whole-second precision and produces 19 characters, well within the buffer. It uses POSIX
// gmtime_r, so the result is UTC regardless of the local zone.
std::string sqlDateTime(std::chrono::system_clock::time_point time) {
  const auto seconds = std::chrono::system_clock::to_time_t(time);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &utc);
  return buffer;
}

std::vector<SourceRow> listUncoveredErrorSources(data::Connection& db, std::int64_t profileId,
                                                 const std::string& now) {
  // Material of any kind covers an error, and quarantine is judged at `now` as `$2`.
  const auto sql = std::string(kErrorColumns) +
                   " AND NOT EXISTS (SELECT 1 FROM exercise_materials m WHERE m.source_type = "
                   "'correction_error' AND m.source_id = ce.id) AND " +
                   notQuarantined("correction_error", "ce.id");
  return readErrors(db.select(sql, {profileId, now}));
}

std::vector<SourceRow> listAllErrorSources(data::Connection& db, std::int64_t profileId) {
  // Ignores coverage and quarantine, so only `$1` is bound.
  return readErrors(db.select(kErrorColumns, {profileId}));
}

std::vector<SourceRow> listVocabularySources(data::Connection& db, std::int64_t profileId,
                                             const std::string& now,
                                             const VocabularySourceOptions& options) {
  // An empty id list answers nothing without querying; nullopt means no id filter at all.
  if (options.sourceIds && options.sourceIds->empty()) return {};
  // Only sentence material covers a word, so a word that has only a card is still listed.
  auto sql = vocabularyColumns() +
             " WHERE v.profile_id = $1 AND NOT EXISTS (SELECT 1 FROM exercise_materials m WHERE "
             "m.source_type = 'vocabulary_gap' AND m.source_id = v.id AND m.kind = 'sentence')";
  data::SqlValues values = {profileId, now};
  if (options.sourceIds) {
    // The ids travel as one JSON array text in `$3`, which json_each expands.
    sql += " AND v.id IN (SELECT value FROM json_each($3))";
    values.emplace_back(nlohmann::json(*options.sourceIds).dump());
  }
  if (options.chatOnly) sql += std::string(" AND ") + kChatSource;
  // Quarantined words are kept but sorted after the others, then by id. Without this option they
  // are filtered out, and the SQL sets no order.
  if (options.ignoreQuarantine) {
    sql += " ORDER BY CASE WHEN " + notQuarantined("vocabulary_gap", "v.id") +
           " THEN 0 ELSE 1 END, v.id";
  } else {
    sql += " AND " + notQuarantined("vocabulary_gap", "v.id");
  }
  return readVocabulary(db.select(sql, values));
}

std::vector<SourceRow> listChatVocabularySources(data::Connection& db, std::int64_t profileId,
                                                 const std::vector<std::int64_t>& ids,
                                                 const std::string& now) {
  // An empty list returns early, before the options are built.
  if (ids.empty()) return {};
  return listVocabularySources(db, profileId, now,
                               {.sourceIds = ids, .chatOnly = true, .ignoreQuarantine = true});
}

std::vector<SourceRow> listAllVocabularySources(data::Connection& db, std::int64_t profileId) {
  // Every saved word of the profile, regardless of coverage or quarantine; no `now` is needed.
  return readVocabulary(db.select(vocabularyColumns() + " WHERE v.profile_id = $1", {profileId}));
}

bool isNearTypo(std::string_view originalFragment, std::string_view fixedFragment) {
  if (originalFragment.empty() || fixedFragment.empty()) return false;
  const auto original = typoTokens(originalFragment);
  const auto fixed = typoTokens(fixedFragment);
  // The two fragments must split into the same non-zero number of tokens.
  if (original.empty() || original.size() != fixed.size()) return false;
  std::optional<std::size_t> differing;
  for (std::size_t i = 0; i < original.size(); ++i) {
    if (original[i] == fixed[i]) continue;
    // A second differing token position means more than one word changed.
    if (differing) return false;
    differing = i;
  }
  return differing && oneEditApart(original[*differing], fixed[*differing]);
}

std::vector<SourceRow> filterEligibleSources(const std::vector<SourceRow>& sources,
                                             const std::vector<data::PatternKeyCount>& counts) {
  std::vector<SourceRow> eligible;
  for (const auto& source : sources) {
    // Saved words are always eligible.
    if (source.sourceType == kSourceVocabularyGap) {
      eligible.push_back(source);
      continue;
    }
    // An error without a pattern key is never eligible.
    if (!source.patternKey) continue;
    std::int64_t count = 0;
    for (const auto& entry : counts) {
      // A missing key counts 0; if a key appears more than once, the last entry wins.
      if (entry.patternKey == *source.patternKey) count = entry.count;
    }
    // A near-typo does not count toward its own key. A count of 2 with a typo becomes 1 and is
    // dropped, while 2 without a typo is kept.
    if (isNearTypo(source.originalFragment, source.fixedFragment)) --count;
    if (count >= 2) eligible.push_back(source);
  }
  return eligible;
}

bool hasUncoveredSources(data::Connection& db, std::int64_t profileId, const std::string& now) {
  auto sources = listUncoveredErrorSources(db, profileId, now);
  // Default options: every uncovered, non-quarantined word.
  const auto words = listVocabularySources(db, profileId, now);
  sources.insert(sources.end(), words.begin(), words.end());
  // Skips the pattern-key count query when there is nothing to filter. Since every word is
  // eligible, any listed word makes the answer true.
  if (sources.empty()) return false;
  return !filterEligibleSources(sources, data::patternKeyCounts(db, profileId)).empty();
}

std::map<SourceRef, SourceCoverage> sourceCoverage(data::Connection& db, std::int64_t profileId) {
  std::map<SourceRef, SourceCoverage> coverage;
  // Only sentence material counts; newest is the highest material id per source.
  for (const auto& row : db.select(
           "SELECT source_type, source_id, count(*) AS materials, max(id) AS newest FROM "
           "exercise_materials WHERE profile_id = $1 AND kind = 'sentence' GROUP BY source_type, "
           "source_id",
           {profileId})) {
    coverage[SourceRef{row.text("source_type"), row.integer("source_id")}] = {
        row.integer("materials"), row.integer("newest")};
  }
  return coverage;
}

}  // namespace quorvo::practice
