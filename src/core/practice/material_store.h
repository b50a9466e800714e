#pragma once

// Stored practice material: guarded writes of generated sentences and word cards with their
// progress rows, the quarantine of sources, word-card coverage of saved words, and the purge of
// material that can no longer be practised.
//
// A guarded write carries the owner condition for the writer's boundary token (the given one,
// else the current one) inside its statement; a write that reads its row back raises
// data::LocalWriteRejectedError when the condition refused it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/data/boundary.h"
#include "core/data/sqlite_connection.h"
#include "core/practice/material_types.h"

namespace quorvo::practice {

using OptionalToken = std::optional<data::BoundaryToken>;

// Inserts a sentence material (with its progress row) and answers its id.
std::int64_t saveExerciseMaterial(data::Connection& db, std::int64_t profileId,
                                  const std::string& sourceType, std::int64_t sourceId,
                                  const std::string& pattern, const std::string& sentencesJson,
                                  const OptionalToken& token = std::nullopt);
// Inserts the card material of a saved word unless the profile has one; answers its id.
std::int64_t saveWordCardMaterial(data::Connection& db, std::int64_t profileId, std::int64_t gapId,
                                  const std::string& pattern, const std::string& cardJson,
                                  const OptionalToken& token = std::nullopt);
// The material's progress row of the profile, created when missing.
std::int64_t ensureProgressRow(data::Connection& db, std::int64_t profileId,
                               std::int64_t materialId, const OptionalToken& token = std::nullopt);
// Adds the missing progress rows of the profile's unsynchronised pending materials whose source
// still exists (only those of `sources` when given; an empty list adds nothing). Answers the count.
std::int64_t repairProgressRows(data::Connection& db, std::int64_t profileId,
                                const std::optional<std::vector<SourceRef>>& sources = std::nullopt,
                                const OptionalToken& token = std::nullopt);
// Keeps the sources out of generation for seven days from `now` (sqlDateTime form). A refused
// owner condition writes nothing and raises nothing.
void quarantineSources(data::Connection& db, std::int64_t profileId,
                       const std::vector<SourceRef>& sources, const std::string& now,
                       const OptionalToken& token = std::nullopt);
// A generation run that failed for these sources backs them off: the first failure keeps a source
// out of generation for twelve hours; a failure again while the source is still backed off or
// within seven days after, quarantines it for seven days. A refused owner condition writes nothing.
void backOffSources(data::Connection& db, std::int64_t profileId,
                    const std::vector<SourceRef>& sources, const std::string& now,
                    const OptionalToken& token = std::nullopt);
// The profile's sources that generation leaves out at `now` (backed off or quarantined).
std::vector<SourceRef> quarantinedSources(data::Connection& db, std::int64_t profileId,
                                          const std::string& now);
// Creates word cards for the profile's saved words that have none (only the saved words among
// `sources` when given). Answers how many were created.
std::int64_t coverVocabularyCards(
    data::Connection& db, std::int64_t profileId,
    const std::optional<std::vector<SourceRef>>& sources = std::nullopt,
    const OptionalToken& token = std::nullopt);

struct StoredMaterial {
  std::int64_t id = 0;
  std::int64_t profileId = 0;
  std::string kind;  // "sentence" or "card"
  std::string sentences;
};
std::vector<StoredMaterial> listAllMaterials(data::Connection& db);
// Also removes the material's progress row and reviews.
void deleteMaterial(data::Connection& db, std::int64_t id);
// Sets the sentences and marks the material for upload.
void rewriteMaterialSentences(data::Connection& db, std::int64_t id,
                              const std::string& sentencesJson);

struct PurgeResult {
  std::int64_t scanned = 0;
  std::vector<std::int64_t> removed;
  std::int64_t rewritten = 0;
};
// Over every profile: deletes sentence materials whose sentences do not read or are degenerate,
// drops their no-op sentences (deleting a material left with none). Card materials stay. Runs at
// start and after every sync run; not guarded.
PurgeResult purgeDegenerateMaterials(data::Connection& db);

}  // namespace quorvo::practice
