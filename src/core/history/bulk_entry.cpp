/*
 * Turns a list of typed words into saved vocabulary entries through the injected services.
 * runBulkEntry checks the list, finds the profile and model access, and drops items already saved
 * (ignoring case and spacing). It translates the rest in one request and saves the batch. Each
 * outcome is a BulkAddAnswer with either counts or an error key, which toJson renders. Logging the
 * call, refreshing credits and announcing the result run after the save, and their failures are
 * only logged.
 */
#include "core/history/bulk_entry.h"

#include <set>
#include <stdexcept>

#include "core/llm/call/llm_log.h"
#include "core/llm/text/js_text.h"

namespace quorvo::history {

using nlohmann::json;

namespace {
constexpr std::string_view kScope = "bulk-add";

// Runs an optional follow-up so a std::exception becomes a debug log entry instead of reaching the
// caller; an empty function is skipped.
void quietly(const std::function<void()>& work, const char* failure) {
  try {
    if (work) work();
  } catch (const std::exception& error) {
    llm::scopedLog(logs::Level::Debug, kScope, failure, {{"error", error.what()}});
  }
}
}  // namespace

std::string normalizeBulkItem(std::string_view item) {
  // Trim, collapse, then lower-case, so "  Big   Cat " and "big cat" give the same key.
  return llm::text::jsLowerCase(llm::text::collapseWhiteSpace(llm::text::jsTrim(item)));
}

std::vector<std::string> dropSavedBulkItems(const std::vector<std::string>& items,
                                            const std::vector<std::string>& savedQueryTexts) {
  // Only the comparison uses normalised forms; kept items keep their spelling and order, and two
  // equal unsaved items are both kept.
  std::set<std::string> saved;
  for (const auto& text : savedQueryTexts) saved.insert(normalizeBulkItem(text));
  std::vector<std::string> out;
  for (const auto& item : items) {
    if (!saved.contains(normalizeBulkItem(item))) out.push_back(item);
  }
  return out;
}

json toJson(const BulkAddAnswer& answer) {
  if (!answer.summary) return {{"errorKey", answer.errorKey}};
  const auto& s = *answer.summary;
  return {{"summary",
           {{"saved", s.saved},
            {"duplicates", s.duplicates},
            {"empty", s.empty},
            {"failed", s.failed}}}};
}

void requireBulkItems(const std::vector<std::string>& items) {
  if (items.empty()) throw std::invalid_argument("bulk entry needs at least one item");
  if (items.size() > kMaxBulkItems) {
    throw std::invalid_argument("bulk entry takes at most " + std::to_string(kMaxBulkItems) +
                                " items");
  }
  for (const auto& item : items) {
    if (llm::text::isBlank(item)) throw std::invalid_argument("bulk entry item is empty");
  }
}

BulkAddAnswer runBulkEntry(const std::vector<std::string>& items, const BulkEntryServices& s,
                           const CancellationTokenPtr& token) {
  // This throws before the try block, so a bad list escapes as std::invalid_argument instead of an
  // error key.
  requireBulkItems(items);
  auto profile = s.currentProfile();
  if (!profile) return {std::nullopt, "ask.noProfile"};

  // The deadline is the dialog's: it ends the whole run, not just the request.
  auto own = CancellationToken::create();
  own->setDeadline(CancellationToken::Clock::now() + s.timeout);
  if (token) {
    // A weak pointer keeps the caller's token from holding `own` alive; a cancel arriving after
    // this run has ended finds nothing and does nothing.
    token->onCancel([weak = std::weak_ptr<CancellationToken>(own)] {
      if (auto linked = weak.lock()) linked->cancel(kReasonCancelled);
    });
  }

  try {
    const std::string model = s.model();
    auto access = s.resolveAccess(model);
    switch (access.kind) {
      case llm::LlmAccess::Kind::Ok:
        break;
      case llm::LlmAccess::Kind::NoApiKey:
        return {std::nullopt, "errors.noApiKey"};
      case llm::LlmAccess::Kind::KeyringError:
        llm::scopedLog(logs::Level::Error, kScope, "failed to read API key", access.error);
        return {std::nullopt, "errors.keyringUnavailable"};
      case llm::LlmAccess::Kind::NoSession:
        return {std::nullopt, "errors.noSession"};
    }

    // Example: 5 items of which 2 are saved already give duplicates 2 and 3 items to translate;
    // when all are saved the summary returns without any model call.
    const auto remaining =
        dropSavedBulkItems(items, s.savedQueryTexts(profile->id, profile->langCode));
    BulkAddSummary summary;
    summary.duplicates = static_cast<std::int64_t>(items.size() - remaining.size());
    if (remaining.empty()) return {summary, ""};

    // A cancellation here throws into the catch below and answers bulkAdd.errorGeneric before the
    // request is sent.
    own->throwIfCancelled();
    practice::TranslateBatchRequest request;
    request.items = remaining;
    request.model = *access.model;
    request.profile = {profile->langCode, profile->level, s.interfaceLanguage()};
    request.abortSignal = own;
    auto result = s.translate(request);
    if (result.status == llm::LlmOperationStatus::ValidationError && result.validationError) {
      const bool size = result.validationError->kind == llm::LlmValidationError::Kind::SizeExceeded;
      return {std::nullopt, std::string("errors.validation.") +
                                (size ? "size_exceeded" : "structured_output_failed")};
    }
    if (result.status == llm::LlmOperationStatus::LlmError && result.callError) {
      if (result.callError->statusCode == 402) return {std::nullopt, "errors.outOfCredits"};
      return {std::nullopt,
              "errors.ai." + std::string(llm::llmErrorKindName(result.callError->kind))};
    }
    if (result.status != llm::LlmOperationStatus::Ok || !result.data) {
      throw std::runtime_error("translation answered no result");
    }
    // Checked again so nothing is saved once the run was cancelled during the translation.
    own->throwIfCancelled();

    std::vector<data::VocabularyBatchItem> batch;
    for (std::size_t i = 0; i < remaining.size(); ++i) {
      // Translations pair with items by index: if the answer is shorter, the remaining items are
      // saved with an empty translation, and extra answers are ignored.
      std::string translation = i < result.data->size() ? (*result.data)[i].translation : "";
      batch.push_back({remaining[i], std::move(translation)});
    }
    // Explanations are written in the interface language, so that is the query language.
    auto saved = s.saveBatch(profile->id, s.interfaceLanguage(), profile->langCode, batch);

    const auto usage = result.usage.value_or(llm::LlmUsage{});
    const auto profileId = profile->id;
    const bool announce = saved.saved > 0;
    // Everything is captured by value, the services included, so the job stays valid when it runs
    // after this function has returned.
    auto after = [s, model, usage, profileId, announce] {
      quietly([&] { s.saveLlmRequest(model, usage, profileId); }, "failed to log llm request");
      quietly(s.refreshCredits, "failed to refresh credits");
      if (announce) quietly(s.emitAskResult, "failed to emit ask-result");
    };
    if (s.runInBackground) {
      s.runInBackground(after);
    } else {
      after();
    }

    summary.saved = saved.saved;
    summary.empty = static_cast<std::int64_t>(saved.skippedEmpty.size());
    summary.failed = static_cast<std::int64_t>(saved.failed.size());
    return {summary, ""};
  } catch (const std::exception& error) {
    // Cancellation, a missing translation result and failures thrown by the services all end here
    // as one generic key.
    llm::scopedLog(logs::Level::Warn, kScope, "bulk add failed", error.what());
    return {std::nullopt, "bulkAdd.errorGeneric"};
  }
}

}  // namespace quorvo::history
