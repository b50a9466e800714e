#pragma once

// Asking the model for practice sentences: rounds of generation with sentence-by-sentence
// acceptance, the quarantine of sources that keep failing, and the stored result.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/app/cancellation.h"
#include "core/app/clock.h"
#include "core/data/boundary.h"
#include "core/data/sqlite_connection.h"
#include "core/llm/call/llm_types.h"
#include "core/llm/call/model_client.h"
#include "core/llm/call/structured_call.h"
#include "core/llm/ops/check_ask.h"
#include "core/practice/material_sources.h"
#include "core/practice/material_types.h"

namespace quorvo::practice {

// Steps 1 to 4 of the teaching-note rule: the notes (example pairs in another language dropped)
// when every note quotes its sentence pair with a real change and the explanations are in the
// explanation language; else nothing. `notes` is the JSON as given (a list of 1 to 8 notes).
std::optional<std::vector<TeachingNote>> validateTeachingNotes(const nlohmann::json& notes,
                                                               std::string_view incorrect,
                                                               std::string_view correct,
                                                               std::string_view explanationLang);
// All six steps: also at most 400 characters and two sentences per explanation, with closing
// punctuation, and example members that are texts. For generated material and explanations.
std::optional<std::vector<TeachingNote>> acceptTeachingNotes(const nlohmann::json& notes,
                                                             std::string_view incorrect,
                                                             std::string_view correct,
                                                             std::string_view explanationLang);

struct GenerationRequest {
  std::vector<ExerciseSource> sources;
  llm::ModelHandle model;
  llm::LlmProfile profile;
  CancellationTokenPtr abortSignal;
};

struct GenerationResult {
  enum class Status { Empty, Ok, LlmError, ValidationError };
  Status status = Status::Empty;
  std::vector<GeneratedMaterial> data;
  llm::LlmUsage usage;
  std::vector<ExerciseSource> exhaustedSources;
  std::optional<llm::LlmCallError> callError;
  std::optional<llm::LlmValidationError> validationError;
};

// Up to three rounds of one call each for the sources still without accepted material. Throws
// OperationAborted when the signal fires.
GenerationResult generateExerciseMaterials(const GenerationRequest& request,
                                           const llm::LlmCallEnvironment& environment = {});

// What a generation run needs besides its sources.
struct MaterialEnvironment {
  data::Connection* db = nullptr;
  WallClock clock = systemWallClock();
  llm::LlmCallEnvironment llm;
};

using ErrorSourceQuery = std::function<std::vector<SourceRow>()>;
using VocabularySourceQuery = std::function<std::vector<SourceRow>()>;

struct GenerateOptions {
  CancellationTokenPtr abortSignal;
  std::string logTag = "sources";
  std::optional<std::vector<SourceRef>> repairSources;
  // Sources with the fewest materials first, and of those the ones whose newest material is
  // oldest, so that asking again moves on to the next sources instead of the same first ones.
  bool leastCoveredFirst = false;
};

struct GenerateOutcome {
  int saved = 0;
  std::optional<llm::LlmCallError> llmError;
};

// One generation run: repair progress rows, pick the first three eligible sources, generate,
// record usage, quarantine exhausted sources and store accepted material. Stops quietly with the
// count so far when the boundary token changes or the signal fires; a refused guarded write
// raises data::LocalWriteRejectedError.
GenerateOutcome generateMaterials(const MaterialEnvironment& env, std::int64_t profileId,
                                  const llm::ModelHandle& model, const llm::LlmProfile& profile,
                                  const ErrorSourceQuery& listErrors,
                                  const VocabularySourceQuery& listVocabulary,
                                  const GenerateOptions& options);

GenerateOutcome generateForUncoveredSources(const MaterialEnvironment& env, std::int64_t profileId,
                                            const llm::ModelHandle& model,
                                            const llm::LlmProfile& profile,
                                            CancellationTokenPtr abortSignal = nullptr);
// Only the saved words among `sources`, quarantine ignored; {0} at once without any.
GenerateOutcome generateForChatSources(const MaterialEnvironment& env, std::int64_t profileId,
                                       const std::vector<SourceRef>& sources,
                                       const llm::ModelHandle& model,
                                       const llm::LlmProfile& profile,
                                       CancellationTokenPtr abortSignal = nullptr);
GenerateOutcome regenerateMaterials(const MaterialEnvironment& env, std::int64_t profileId,
                                    const llm::ModelHandle& model, const llm::LlmProfile& profile,
                                    CancellationTokenPtr abortSignal = nullptr);

}  // namespace quorvo::practice
