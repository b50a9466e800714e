/*
 * Generates practice material by asking the model for sentences on each source's pattern and
 * checking every returned material before keeping it. Checks cover differing sentence pairs,
 * teaching notes, a focus quoted from chat text, the detected languages and degenerate sentences.
 * generateExerciseMaterials retries rejected or unanswered patterns for up to three rounds and
 * reports the rest as exhausted. generateMaterials reads sources from the database, runs that
 * generation, backs off or quarantines failing sources and stores accepted material with its
 * progress rows. It checks the boundary token and abort signal between steps. The three wrappers
 * at the end only differ in which source lists they supply.
 */
#include "core/practice/material_generation.h"

#include <algorithm>
#include <map>
#include <set>

#include "core/data/corrections.h"
#include "core/data/llm_requests.h"
#include "core/llm/call/llm_log.h"
#include "core/llm/text/degenerate_text.h"
#include "core/llm/text/js_text.h"
#include "core/llm/text/language_detection.h"
#include "core/llm/text/prompts/practice_prompts.h"
#include "core/llm/text/shapes/practice_shapes.h"
#include "core/llm/text/word_compare.h"
#include "core/practice/material_store.h"

namespace quorvo::practice {

namespace {

namespace text = llm::text;

// At most three calls per run; a source still without accepted material after the third round is
// reported as exhausted and then quarantined.
constexpr int kRounds = 3;
constexpr int kSentencesPerPattern = 5;
// generateMaterials sends only the first three eligible sources, after any coverage sort.
constexpr int kMaxSourcesPerRun = 3;
constexpr int kExerciseMaxTokens = 4096;
constexpr double kExerciseFrequencyPenalty = 0.5;
// Explanation limits for isClosedExplanation; the length is counted in UTF-16 code units, not
// bytes.
constexpr std::size_t kExplanationMaxLength = 400;
constexpr std::size_t kExplanationMaxSentences = 2;
// Focus limits for passesFocusRule, counted in code points and whitespace-separated words.
constexpr std::size_t kFocusMaxCodePoints = 160;
constexpr std::size_t kFocusMaxWords = 20;
// A pattern starting with this prefix but arriving without source text fails the focus rule.
constexpr const char* kChatSourcePrefix = "Chat source:";

void logLine(logs::Level level, std::string_view scope, std::string_view message,
             const nlohmann::json& extra = nullptr) {
  llm::scopedLog(level, scope, message, extra);
}

// Keeps the part before the first hyphen, lowercased: "pt-BR" gives "pt". With no hyphen, find
// returns npos and substr keeps the whole code.
std::string baseCode(std::string_view code) {
  return text::jsLowerCase(code.substr(0, code.find('-')));
}

// Detected as `code`, or not determined at all.
bool detectedAsOrUndetermined(const std::string& value, const std::string& code,
                              std::optional<std::string_view> preferred) {
  // An undetermined language counts as a pass, so text too short or mixed to detect is not
  // rejected; `preferred` is only a hint to the detector.
  const auto detected = text::detectLanguage(value, preferred);
  return !detected || text::jsLowerCase(*detected) == code;
}

const text::JsRegex& finalPeriods() {
  static const text::JsRegex pattern(R"(\.+\s*$)");
  return pattern;
}

// Tries a plain substring first, then again with trailing periods (and whitespace after them)
// removed from both ends. For example, needle "goes home." is found in "He goes home today" once
// its final period is stripped.
bool containsQuote(std::string_view haystack, std::string_view needle) {
  if (haystack.find(needle) != std::string_view::npos) return true;
  const auto strippedHaystack = finalPeriods().replaceAll(haystack, "");
  const auto strippedNeedle = finalPeriods().replaceAll(needle, "");
  return strippedHaystack.find(strippedNeedle) != std::string::npos;
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += lines[i];
  }
  return joined;
}

// Passes only a trimmed explanation of at most 400 UTF-16 units that ends in . ! ? or …
// (optionally followed by closing quotes or a bracket). It may contain at most one sentence break
// (punctuation, whitespace, then more text). "A. B." has one break and passes; "A. B. C." has two
// breaks, counts three sentences and fails.
bool isClosedExplanation(const std::string& explanation) {
  static const text::JsRegex ending("[.!?…][\"'”’)]*$");
  static const text::JsRegex sentenceEnd("[.!?…]\\s+(?=\\S)");
  const auto trimmed = text::jsTrim(explanation);
  return text::utf16Length(trimmed) <= kExplanationMaxLength && ending.test(trimmed) &&
         sentenceEnd.matchAll(trimmed).size() + 1 <= kExplanationMaxSentences;
}

// A non-array fails, including the null that acceptedSentences passes when teachingFeedback is
// missing. Every element must be an object, and example and exampleTranslation must be strings
// when present. An empty array passes here; validateTeachingNotes then rejects it.
bool examplesAreTexts(const nlohmann::json& notes) {
  if (!notes.is_array()) return false;
  return std::all_of(notes.begin(), notes.end(), [](const nlohmann::json& note) {
    if (!note.is_object()) return false;
    for (const char* member : {"example", "exampleTranslation"}) {
      const auto it = note.find(member);
      if (it != note.end() && !it->is_string()) return false;
    }
    return true;
  });
}

// NFKC, lowercase, collapsed and trimmed whitespace, so the focus match ignores case, spacing and
// compatibility forms.
std::string normalizedForFocus(std::string_view value) {
  return text::jsTrim(text::collapseWhiteSpace(text::jsLowerCase(text::nfkc(value))));
}

// Without chat text a source passes unless its pattern starts with the chat prefix (rfind at 0
// tests the start only). With chat text the model must return a focus of at most 160 code points
// and 20 words that occurs in the normalized source text.
bool passesFocusRule(const ExerciseSource& source, const std::optional<std::string>& focus) {
  const bool chatText = source.sourceText && !source.sourceText->empty();
  if (!chatText) return source.pattern.rfind(kChatSourcePrefix, 0) != 0;
  if (!focus) return false;
  if (text::codePointCount(*focus) > kFocusMaxCodePoints ||
      text::splitOnWhiteSpace(*focus).size() > kFocusMaxWords) {
    return false;
  }
  return normalizedForFocus(*source.sourceText).find(normalizedForFocus(*focus)) !=
         std::string::npos;
}

// A single blank translation fails the whole material. Correct sentences are detected together
// without a hint and translations with the explanation language as hint. The degeneration check
// runs over the full sentence list.
bool passesLanguageRule(const std::vector<MaterialSentence>& sentences,
                        const std::string& targetBase, const std::string& explanationBase) {
  std::vector<std::string> corrects;
  std::vector<std::string> translations;
  for (const auto& sentence : sentences) {
    if (text::isBlank(sentence.translation)) return false;
    corrects.push_back(sentence.correct);
    translations.push_back(sentence.translation);
  }
  return detectedAsOrUndetermined(joinLines(corrects), targetBase, std::nullopt) &&
         detectedAsOrUndetermined(joinLines(translations), explanationBase, explanationBase) &&
         !text::hasDegenerateSentence(toJson(sentences));
}

// Tokens and durations are summed. Cost stays absent only while both sides lack it; once either
// has one, the missing side counts as zero, so absent plus 0.002 gives 0.002.
void addUsage(llm::LlmUsage& total, const llm::LlmUsage& usage) {
  total.inputTokens += usage.inputTokens;
  total.outputTokens += usage.outputTokens;
  total.totalTokens += usage.totalTokens;
  total.durationMs += usage.durationMs;
  if (total.costUsd || usage.costUsd)
    total.costUsd = total.costUsd.value_or(0) + usage.costUsd.value_or(0);
}

nlohmann::json sourceLog(const ExerciseSource& source, const std::string& targetBase,
                         const std::string& explanationBase) {
  return {{"sourceType", source.sourceType},
          {"sourceId", source.sourceId},
          {"expectedTarget", targetBase},
          {"expectedExpl", explanationBase}};
}

// The returned sentences of one material that can be practised, with their accepted notes, or
// nothing when any of them fails.
std::optional<std::vector<MaterialSentence>> acceptedSentences(const nlohmann::json& returned,
                                                               const std::string& explanationLang,
                                                               const std::string& explanationBase) {
  // A pair whose incorrect and correct forms have the same words is skipped alone. Rejected
  // teaching notes fail the whole material, which is then retried.
  std::vector<MaterialSentence> sentences;
  for (const auto& value : returned) {
    const auto correct = value.at("correct").get<std::string>();
    const auto incorrect = value.at("incorrect").get<std::string>();
    if (text::sameWords(incorrect, correct)) continue;
    const auto notesIt = value.find("teachingFeedback");
    const auto notes = notesIt == value.end() ? nlohmann::json(nullptr) : *notesIt;
    auto accepted = acceptTeachingNotes(notes, incorrect, correct, explanationBase);
    if (!accepted) return std::nullopt;
    MaterialSentence sentence;
    sentence.correct = correct;
    sentence.incorrect = incorrect;
    sentence.translation = value.at("translation").get<std::string>();
    sentence.teachingFeedback = std::move(accepted);
    sentence.teachingLanguage = explanationLang;
    sentences.push_back(std::move(sentence));
  }
  return sentences;
}

}  // namespace

// Shape validation first demands a list of 1 to 8 notes. One note whose original is not quoted in
// the incorrect sentence, whose fixed part is not quoted in the correct one, or whose change has
// the same words rejects every note.
std::optional<std::vector<TeachingNote>> validateTeachingNotes(const nlohmann::json& notes,
                                                               std::string_view incorrect,
                                                               std::string_view correct,
                                                               std::string_view explanationLang) {
  const auto read =
      text::shape::validate(text::shape::list(text::teachingNoteShape(), 1, 8), notes);
  if (!read.ok) return std::nullopt;
  const auto explanationBase = baseCode(explanationLang);
  std::vector<TeachingNote> accepted;
  std::vector<std::string> explanations;
  for (const auto& value : read.value) {
    auto note = teachingNoteFromJson(value);
    if (!containsQuote(incorrect, note.original) || !containsQuote(correct, note.fixed) ||
        text::sameWords(note.original, note.fixed)) {
      return std::nullopt;
    }
    // An example translation detected as another language drops both the example and its
    // translation but keeps the note itself.
    if (note.exampleTranslation &&
        !detectedAsOrUndetermined(*note.exampleTranslation, explanationBase, explanationBase)) {
      note.example.reset();
      note.exampleTranslation.reset();
    }
    explanations.push_back(note.explanation);
    accepted.push_back(std::move(note));
  }
  // All explanations are detected together as one text, so a single short note in another language
  // may not be caught alone.
  if (!detectedAsOrUndetermined(joinLines(explanations), explanationBase, explanationBase)) {
    return std::nullopt;
  }
  return accepted;
}

std::optional<std::vector<TeachingNote>> acceptTeachingNotes(const nlohmann::json& notes,
                                                             std::string_view incorrect,
                                                             std::string_view correct,
                                                             std::string_view explanationLang) {
  // Order matters: the cheap type check of example members runs before shape validation, and the
  // closed-explanation limits are applied only to notes that already passed validation.
  if (!examplesAreTexts(notes)) return std::nullopt;
  auto accepted = validateTeachingNotes(notes, incorrect, correct, explanationLang);
  if (!accepted) return std::nullopt;
  for (const auto& note : *accepted) {
    if (!isClosedExplanation(note.explanation)) return std::nullopt;
  }
  return accepted;
}

GenerationResult generateExerciseMaterials(const GenerationRequest& request,
                                           const llm::LlmCallEnvironment& environment) {
  GenerationResult result;
  // No sources means no call and a result left in Status::Empty.
  if (request.sources.empty()) return result;
  const auto targetBase = baseCode(request.profile.langCode);
  const auto explanationBase = baseCode(request.profile.explanationLang);
  const auto shape = text::exerciseMaterialsShape();

  std::vector<ExerciseSource> remaining = request.sources;
  std::vector<GeneratedMaterial> accepted;
  llm::LlmUsage usage;
  // Each round makes one call covering the patterns of every source still without accepted
  // material.
  for (int round = 1; round <= kRounds && !remaining.empty(); ++round) {
    std::vector<std::string> patterns;
    for (const auto& source : remaining) patterns.push_back(source.pattern);
    llm::LlmCallRequest call;
    call.model = request.model;
    call.mode = llm::LlmMode::Exercise;
    call.systemPrompt = text::exerciseSystemPrompt(request.profile.langCode, request.profile.level,
                                                   request.profile.explanationLang);
    call.userPrompt =
        text::exerciseUserPrompt(patterns, kSentencesPerPattern, request.profile.langCode);
    call.schema = shape.schema();
    call.validate = shape.validator();
    call.maxOutputTokens = kExerciseMaxTokens;
    call.frequencyPenalty = kExerciseFrequencyPenalty;
    call.abortSignal = request.abortSignal;
    const auto outcome = llm::runStructuredLlmCall(call, environment);
    // A call or validation error ends the whole run at once. Material accepted in earlier rounds
    // and their usage are discarded with it.
    if (const auto* error = std::get_if<llm::LlmCallError>(&outcome)) {
      GenerationResult failed;
      failed.status = GenerationResult::Status::LlmError;
      failed.callError = *error;
      return failed;
    }
    if (const auto* error = std::get_if<llm::LlmValidationError>(&outcome)) {
      GenerationResult failed;
      failed.status = GenerationResult::Status::ValidationError;
      failed.validationError = *error;
      return failed;
    }
    const auto& success = std::get<llm::LlmCallSuccess>(outcome);
    // Usage grows only from successful calls; failed calls return before reaching this point.
    addUsage(usage, success.usage);

    std::vector<ExerciseSource> retry;
    std::set<std::string> carried;
    for (const auto& material : success.output.at("materials")) {
      const auto pattern = material.at("pattern").get<std::string>();
      // If the model repeats a pattern, only its first material is judged and later copies are
      // ignored.
      if (!carried.insert(pattern).second) continue;
      std::optional<std::string> focus;
      if (const auto it = material.find("focus"); it != material.end() && it->is_string()) {
        auto trimmed = text::jsTrim(it->get<std::string>());
        if (!trimmed.empty()) focus = std::move(trimmed);
      }
      // Every remaining source with that pattern is judged against the same material and accepted
      // or retried on its own. A returned pattern matching no remaining source is ignored.
      for (const auto& source : remaining) {
        if (source.pattern != pattern) continue;
        auto sentences = acceptedSentences(material.at("sentences"),
                                           request.profile.explanationLang, explanationBase);
        const bool ok = sentences && passesFocusRule(source, focus) &&
                        passesLanguageRule(*sentences, targetBase, explanationBase);
        if (ok) {
          accepted.push_back(
              {source.sourceType, source.sourceId, pattern, focus, std::move(*sentences)});
        } else {
          retry.push_back(source);
          auto extra = sourceLog(source, targetBase, explanationBase);
          extra["attempt"] = round;
          logLine(logs::Level::Warn, "llm",
                  "exercise material rejected (language/degeneration), will retry", extra);
        }
      }
    }
    // Sources whose pattern the model never returned are retried as well, like rejected ones.
    for (const auto& source : remaining) {
      if (!carried.contains(source.pattern)) retry.push_back(source);
    }
    remaining = std::move(retry);
  }

  // What is left after the last round is exhausted; the status is still Ok even when every source
  // was dropped.
  for (const auto& source : remaining) {
    auto extra = sourceLog(source, targetBase, explanationBase);
    extra["attempts"] = kRounds;
    logLine(logs::Level::Warn, "llm", "dropped exercise material after exhausting retries", extra);
  }
  logLine(logs::Level::Debug, "llm", "material generation complete",
          {{"requestedPatterns", request.sources.size()},
           {"generatedPatterns", accepted.size()},
           {"droppedPatterns", remaining.size()},
           {"usage", llm::toJson(usage)}});
  result.status = GenerationResult::Status::Ok;
  result.data = std::move(accepted);
  result.usage = usage;
  result.exhaustedSources = std::move(remaining);
  return result;
}

GenerateOutcome generateMaterials(const MaterialEnvironment& env, std::int64_t profileId,
                                  const llm::ModelHandle& model, const llm::LlmProfile& profile,
                                  const ErrorSourceQuery& listErrors,
                                  const VocabularySourceQuery& listVocabulary,
                                  const GenerateOptions& options) {
  auto& db = *env.db;
  // The token is captured once. live() turns false when the boundary changes (for example a
  // profile removal or account switch) or the signal fires, and each failed check returns an empty
  // outcome.
  const auto token = data::currentBoundaryToken();
  const auto live = [&] {
    return data::isCurrentBoundaryToken(token) &&
           !(options.abortSignal && options.abortSignal->cancelled());
  };
  if (!live()) return {};
  repairProgressRows(db, profileId, options.repairSources, token);
  if (!live()) return {};

  // A null query gives no rows. Error sources come before vocabulary, and that order decides which
  // three are chosen when no sort runs or the sort ties.
  auto sources = listErrors ? listErrors() : std::vector<SourceRow>{};
  auto vocabulary = listVocabulary ? listVocabulary() : std::vector<SourceRow>{};
  const auto counts = data::patternKeyCounts(db, profileId);
  if (!live()) return {};
  sources.insert(sources.end(), vocabulary.begin(), vocabulary.end());
  auto eligible = filterEligibleSources(sources, counts);
  // The stable sort orders by material count, then by newest material. A source missing from the
  // coverage map gets a default SourceCoverage.
  if (options.leastCoveredFirst) {
    const auto coverage = sourceCoverage(db, profileId);
    auto of = [&](const SourceRow& row) {
      const auto it = coverage.find(SourceRef{row.sourceType, row.sourceId});
      return it == coverage.end() ? SourceCoverage{} : it->second;
    };
    std::stable_sort(eligible.begin(), eligible.end(), [&](const auto& a, const auto& b) {
      const auto ca = of(a);
      const auto cb = of(b);
      return std::pair(ca.materials, ca.newest) < std::pair(cb.materials, cb.newest);
    });
  }
  std::vector<ExerciseSource> chosen;
  for (const auto& row : eligible) {
    if (chosen.size() == kMaxSourcesPerRun) break;
    ExerciseSource source{row.sourceType, row.sourceId, row.pattern, std::nullopt};
    // Empty source text is dropped, so the focus rule treats that source as having no chat text.
    if (row.sourceText && !row.sourceText->empty()) source.sourceText = row.sourceText;
    chosen.push_back(std::move(source));
  }
  if (chosen.empty()) {
    logLine(logs::Level::Debug, "practice", "no " + options.logTag + " sources");
    return {};
  }
  logLine(logs::Level::Debug, "practice", "generating material for " + options.logTag + " sources",
          {{"count", chosen.size()}});

  const auto generated =
      generateExerciseMaterials({chosen, model, profile, options.abortSignal}, env.llm);
  // A run made stale during the model call writes nothing, not even its usage.
  if (!live()) return {};
  int saved = 0;
  try {
    // A failed run is not sent again at the next start: its sources wait, and a second failure
    // quarantines them. Missing credentials or credits say nothing about the sources.
    const auto backOff = [&] {
      std::vector<SourceRef> sent;
      for (const auto& source : chosen) sent.push_back({source.sourceType, source.sourceId});
      backOffSources(db, profileId, sent, sqlDateTime(env.clock()), token);
      logLine(logs::Level::Info, "practice", "material generation backed off",
              {{"count", sent.size()}});
    };
    if (generated.status == GenerationResult::Status::LlmError) {
      const auto& error = *generated.callError;
      logLine(
          logs::Level::Warn, "practice", "material generation failed",
          {{"kind", llm::llmErrorKindName(error.kind)},
           {"status", error.statusCode ? nlohmann::json(*error.statusCode) : nlohmann::json()}});
      // An auth error or status 402 leaves the sources untouched. Any other call error backs them
      // off, and the error is returned to the caller with nothing saved.
      if (error.kind != llm::LlmErrorKind::AuthError && error.statusCode != 402) backOff();
      return {0, error};
    }
    // A validation error backs the sources off but returns no error to the caller.
    if (generated.status == GenerationResult::Status::ValidationError) {
      backOff();
      return {};
    }
    if (generated.status != GenerationResult::Status::Ok) return {};

    // Usage is recorded as a success before the quarantine and the stores, so it stays recorded
    // even if a later step stops.
    data::saveLlmRequest(db, model.modelId, generated.usage, "success", profileId, token);
    if (!live()) return {};
    std::vector<SourceRef> exhausted;
    for (const auto& source : generated.exhaustedSources) {
      exhausted.push_back({source.sourceType, source.sourceId});
    }
    // Only sources that used up every round are quarantined; the list may be empty.
    quarantineSources(db, profileId, exhausted, sqlDateTime(env.clock()), token);
    if (!live()) return {};

    for (const auto& material : generated.data) {
      if (!live()) return {saved, std::nullopt};
      // The stored pattern key is the focus when the model gave one, else the source pattern.
      const auto materialId = saveExerciseMaterial(
          db, profileId, material.sourceType, material.sourceId,
          material.focus.value_or(material.pattern), toJson(material.sentences).dump(), token);
      // Only the boundary token is checked here, so a material saved just before an abort still
      // gets its progress row.
      if (!data::isCurrentBoundaryToken(token)) return {saved, std::nullopt};
      ensureProgressRow(db, profileId, materialId, token);
      ++saved;
    }
  } catch (const std::exception& e) {
    // A run stopped while it wrote lost a race with its profile's removal or an account switch:
    // the rows it would have written belong to nobody now. Anything else is a real failure.
    if (live()) throw;
    logLine(logs::Level::Info, "practice", "material generation stopped while writing",
            {{"error", e.what()}, {"saved", saved}});
    return {saved, std::nullopt};
  }
  logLine(logs::Level::Debug, "practice", "saved materials", {{"saved", saved}});
  return {saved, std::nullopt};
}

GenerateOutcome generateForUncoveredSources(const MaterialEnvironment& env, std::int64_t profileId,
                                            const llm::ModelHandle& model,
                                            const llm::LlmProfile& profile,
                                            CancellationTokenPtr abortSignal) {
  // One timestamp serves both queries. The lambdas capture by reference, which holds only because
  // generateMaterials calls them before returning.
  const auto now = sqlDateTime(env.clock());
  return generateMaterials(
      env, profileId, model, profile,
      [&] { return listUncoveredErrorSources(*env.db, profileId, now); },
      [&] { return listVocabularySources(*env.db, profileId, now); },
      {std::move(abortSignal), "uncovered", std::nullopt});
}

GenerateOutcome generateForChatSources(const MaterialEnvironment& env, std::int64_t profileId,
                                       const std::vector<SourceRef>& sources,
                                       const llm::ModelHandle& model,
                                       const llm::LlmProfile& profile,
                                       CancellationTokenPtr abortSignal) {
  // Only vocabulary-gap sources are used. Error sources are skipped by passing a null query, and
  // the full list still goes to generateMaterials as repairSources.
  std::vector<std::int64_t> ids;
  for (const auto& source : sources) {
    if (source.sourceType == kSourceVocabularyGap) ids.push_back(source.sourceId);
  }
  if (ids.empty()) return {};
  const auto now = sqlDateTime(env.clock());
  return generateMaterials(env, profileId, model, profile, nullptr,
                           [&] { return listChatVocabularySources(*env.db, profileId, ids, now); },
                           {std::move(abortSignal), "chat sources", sources});
}

GenerateOutcome regenerateMaterials(const MaterialEnvironment& env, std::int64_t profileId,
                                    const llm::ModelHandle& model, const llm::LlmProfile& profile,
                                    CancellationTokenPtr abortSignal) {
  // Asking for more moves on past the sources that generation keeps failing on.
  const auto now = sqlDateTime(env.clock());
  // Reads the quarantine list on each call, once per source list, and drops rows matching one of
  // its references.
  const auto withoutQuarantined = [&](std::vector<SourceRow> rows) {
    const auto left = quarantinedSources(*env.db, profileId, now);
    std::erase_if(rows, [&](const SourceRow& row) {
      return std::find(left.begin(), left.end(), SourceRef{row.sourceType, row.sourceId}) !=
             left.end();
    });
    return rows;
  };
  return generateMaterials(
      env, profileId, model, profile,
      [&] { return withoutQuarantined(listAllErrorSources(*env.db, profileId)); },
      [&] { return withoutQuarantined(listAllVocabularySources(*env.db, profileId)); },
      {std::move(abortSignal), "regenerate", std::nullopt, true});
}

}  // namespace quorvo::practice
