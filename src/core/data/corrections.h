#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/data/boundary.h"
#include "core/data/sqlite_connection.h"
#include "core/llm/text/shapes/correction_shapes.h"

namespace quorvo::data {

struct SaveCorrectionOptions {
  std::string sourceApp = "desktop-correction";
  std::optional<std::string> sourceEventId;  // a new UUID when absent
  std::optional<BoundaryToken> writeToken;   // the current token when absent
};

// Stores a checked text with the errors the acceptance keeps and the result's
// suggestions, through one insert into correction_ingest. Answers the stored
// correction's id (the earlier one for a repeated event id), or 0 when nothing
// is worth storing. Throws LocalWriteRejectedError when the token is stale or
// the write owner refuses it, and "Invalid correction event ID" for an event id
// that is not a UUID.
// Whether a check result is not believed as a correction of `original` (an error
// worth showing that the acceptance refuses: the model rewrote the text rather than
// corrected it). Nothing of such a result is stored.
bool isDoubtfulCorrection(const std::string& original, const llm::text::CheckResult& result);

std::int64_t saveCorrection(Connection& db, const std::string& original,
                            const llm::text::CheckResult& result, std::int64_t profileId,
                            const SaveCorrectionOptions& options = {});

// Keys every stored error that has no pattern key yet; answers how many.
std::int64_t backfillPatternKeys(Connection& db);

struct CategoryCount {
  std::string category;
  std::int64_t count = 0;
  bool operator==(const CategoryCount&) const = default;
};
std::vector<CategoryCount> topErrorCategories(Connection& db, std::int64_t profileId,
                                              std::int64_t limit = 5);

struct PatternKeyCount {
  std::string patternKey;
  std::int64_t count = 0;
  bool operator==(const PatternKeyCount&) const = default;
};
std::vector<PatternKeyCount> patternKeyCounts(Connection& db, std::int64_t profileId);

struct CorrectionListItem {
  std::int64_t id = 0;
  std::string original;
  std::string corrected;
  std::string perceived;
  std::optional<double> confidence;
  std::string createdAt;
};
// Newest first.
std::vector<CorrectionListItem> listCorrections(Connection& db, std::int64_t profileId,
                                                std::int64_t limit = 50, std::int64_t offset = 0);

struct CorrectionErrorItem {
  std::string originalFragment;
  std::string fixedFragment;
  std::string category;
  std::string explanation;
};
std::vector<CorrectionErrorItem> listCorrectionErrors(Connection& db, std::int64_t correctionId);

void markSuggestionSelected(Connection& db, std::int64_t correctionId, const std::string& text);

}  // namespace quorvo::data
