/*
 * Translates a batch of vocabulary items with one structured model call and lines the reply up
 * with the request. Reply items are keyed by a normalised form, and each requested item, in
 * request order, looks up its own normalised form, so case or spacing differences between request
 * and reply do not lose a translation.
 */
#include "core/practice/translate_batch.h"

#include <map>

#include "core/llm/call/llm_log.h"
#include "core/llm/text/js_text.h"
#include "core/llm/text/prompts/practice_prompts.h"
#include "core/llm/text/shapes/practice_shapes.h"

namespace quorvo::practice {

namespace {

namespace text = llm::text;

constexpr int kBatchMaxTokens = 4096;

// For example, "  Der   Hund " and "der hund" normalise to the same key.
std::string normalizedItem(std::string_view item) {
  return text::jsLowerCase(text::collapseWhiteSpace(text::jsTrim(item)));
}

}  // namespace

llm::LlmOperationResult<std::vector<BatchTranslation>> translateVocabularyBatch(
    const TranslateBatchRequest& request, const llm::LlmCallEnvironment& environment) {
  using Result = llm::LlmOperationResult<std::vector<BatchTranslation>>;
  const auto shape = text::vocabBatchShape();
  llm::LlmCallRequest call;
  call.model = request.model;
  call.mode = llm::LlmMode::VocabBatch;
  call.systemPrompt =
      text::vocabBatchSystemPrompt(request.profile.explanationLang, request.profile.langCode);
  call.userPrompt = text::vocabBatchUserPrompt(request.items, request.profile.langCode);
  call.schema = shape.schema();
  call.validate = shape.validator();
  call.maxOutputTokens = kBatchMaxTokens;
  call.abortSignal = request.abortSignal;
  const auto outcome = llm::runStructuredLlmCall(call, environment);
  // The lambda builds the result from the call's output; at() throws when items, item or
  // translation keys are missing.
  return Result::fromOutcome(outcome, [&](const nlohmann::json& output) {
    std::map<std::string, std::string> translations;
    for (const auto& entry : output.at("items")) {
      // emplace keeps the first translation when two reply items normalise to the same key.
      translations.emplace(normalizedItem(entry.at("item").get<std::string>()),
                           entry.at("translation").get<std::string>());
    }
    std::vector<BatchTranslation> matched;
    std::size_t resolved = 0;
    // Duplicate requested items each get an entry with the same translation.
    for (const auto& item : request.items) {
      const auto it = translations.find(normalizedItem(item));
      // An item the model left out, or whose translation trims to nothing, gets an empty
      // translation and is not counted as resolved.
      auto translation = it == translations.end() ? std::string() : text::jsTrim(it->second);
      if (!translation.empty()) ++resolved;
      matched.push_back({item, std::move(translation)});
    }
    // The usage field is null unless the outcome was a success.
    const auto* success = std::get_if<llm::LlmCallSuccess>(&outcome);
    llm::scopedLog(logs::Level::Debug, "llm", "vocab batch complete",
                   {{"requested", request.items.size()},
                    {"resolved", resolved},
                    {"usage", success ? llm::toJson(success->usage) : nlohmann::json()}});
    return matched;
  });
}

}  // namespace quorvo::practice
