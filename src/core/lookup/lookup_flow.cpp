/*
 * Runs one look-up from the hotkey to the popup. lookupSelection claims a flow request, which is
 * refused while a result is being applied, and runs runFlow. runFlow captures the selection, may
 * switch profile to the detected language, resolves LLM access, asks the question, emits the
 * result and shows the popup. Notifications, end-of-flow reports, idle resets and settings
 * openings go through runIfCurrentFlow, so a superseded flow does not touch them. The stale check
 * ends the run quietly once the chat origin captured at the start is no longer current.
 */
#include "core/lookup/lookup_flow.h"

#include <chrono>
#include <utility>

#include "core/correction/flow_results.h"
#include "core/correction/selection.h"
#include "core/llm/text/js_text.h"
#include "core/llm/text/language_detection.h"
#include "core/logs/utf8.h"

namespace quorvo::lookup {

using correction::baseLanguageTag;
using correction::FlowLogger;
using correction::validationKindName;

// State of one invocation. `origin` is set only after any profile switch has settled, and every
// later stale check compares against it.
struct LookupFlow::Run {
  std::int64_t profileId = 0;
  data::LlmProfile profile;
  CancellationTokenPtr request;
  FlowLogger logger{"lookup"};
  std::optional<LookupOrigin> origin;
};

LookupFlow::LookupFlow(LookupFlowDependencies deps) : deps_(std::move(deps)) {
  if (!deps_.wallClock) deps_.wallClock = systemWallClock();
}

void LookupFlow::setTrayStatus(const FlowLogger& logger, const std::string& status) const {
  correction::setFlowTrayStatus(logger, deps_.setTrayStatus, status);
}

void LookupFlow::notifyUser(const FlowLogger& logger, const std::string& body) const {
  correction::notifyFlowUser(logger, deps_.notifier.get(), body);
}

// Quiet exits call this to put the tray back to idle, but only while the flow is still current. A
// tray failure is logged at debug level and goes no further.
void LookupFlow::resetStaleLookupStatus(const Run& run) const {
  deps_.requests->runIfCurrentFlow(run.request, [&] {
    try {
      if (deps_.setTrayStatus) deps_.setTrayStatus("idle");
    } catch (const std::exception& e) {
      run.logger.debug("failed to reset stale lookup status:", e.what());
    }
  });
}

void LookupFlow::setStatusIfCurrent(const Run& run, const std::string& status) const {
  deps_.requests->runIfCurrentFlow(run.request, [&] { setTrayStatus(run.logger, status); });
}

void LookupFlow::notifyIfCurrent(const Run& run, const std::string& text) const {
  deps_.requests->runIfCurrentFlow(run.request, [&] { notifyUser(run.logger, text); });
}

void LookupFlow::reportIfCurrent(const Run& run, const std::string& text,
                                 const std::string& status) const {
  deps_.requests->runIfCurrentFlow(run.request, [&] {
    correction::reportFlowEnd(run.logger, deps_.notifier.get(), deps_.setTrayStatus,
                              deps_.showTrayNotice, text, status);
  });
}

void LookupFlow::lookupSelection(std::int64_t profileId, const data::LlmProfile& profile) {
  Run run;
  // The start time is logged as milliseconds since the epoch, read from the injected wall clock.
  run.logger.debug("flow started", {{"ts", std::chrono::duration_cast<std::chrono::milliseconds>(
                                               deps_.wallClock().time_since_epoch())
                                               .count()}});
  // The check and the start are one step: a press while a result is being pasted
  // must neither start nor cancel anything.
  run.request = deps_.requests->startFlowRequestUnlessApplying();
  if (!run.request) {
    run.logger.debug("a flow is applying, ignoring hotkey");
    return;
  }
  run.profileId = profileId;
  run.profile = profile;
  try {
    runFlow(run);
  } catch (const std::exception& e) {
    // runFlow answers every failure itself; this only keeps a fault from escaping.
    run.logger.error("failed to look up:", e.what());
  }
  // Reached after runFlow returns or throws a std::exception, so the request is ended on those
  // paths once it was started.
  deps_.requests->endFlowRequest(run.request);
}

void LookupFlow::runFlow(Run& run) {
  const FlowLogger& logger = run.logger;
  const CancellationTokenPtr& signal = run.request;
  // The chat origin is taken before the selection is read; comparing against it later detects a
  // chat that changed during the capture.
  const std::optional<LookupOrigin> startOrigin = deps_.chat.origin(run.profile);

  // The tray call logs and swallows its own failure: a tray that cannot show
  // "processing" must not end the look-up with its controller still current.
  setTrayStatus(logger, "processing");

  std::string text;
  try {
    text = correction::readSelection(*deps_.capture, logger, signal);
  } catch (const correction::ClipboardNotSaved& e) {
    // Nothing was copied: the learner's clipboard stays theirs, and they learn why.
    logger.warn("the clipboard could not be saved in full, nothing copied");
    resetStaleLookupStatus(run);
    // A cancelled flow tells the user nothing. notifyIfCurrent also requires the flow to still be
    // current.
    if (!signal->cancelled()) {
      notifyIfCurrent(run, e.ownerGone() ? deps_.texts->clipboardOwnerGoneText()
                                         : deps_.texts->clipboardNotSavedText(e.formats()));
    }
    return;
  } catch (const correction::ClipboardTakenMeanwhile&) {
    // The learner copied elsewhere meanwhile: their copy stays, and nothing was copied.
    logger.warn("another application took the clipboard during the capture, nothing copied");
    resetStaleLookupStatus(run);
    if (!signal->cancelled()) {
      notifyIfCurrent(run, deps_.texts->clipboardTakenMeanwhileText());
    }
    return;
  } catch (const std::exception& e) {
    // Cancellation during the capture is expected and is logged at debug level, not as an error.
    if (signal->cancelled()) {
      logger.debug("request aborted", {{"reason", signal->reason().value_or("cancelled")}});
    } else {
      logger.error("readSelection failed:", e.what());
    }
    resetStaleLookupStatus(run);
    return;
  }
  if (text.empty()) {
    logger.debug("no text selected, skipping");
    resetStaleLookupStatus(run);
    return;
  }
  // A selection copied from a program that wrote bytes that are not UTF-8 still gets
  // looked up: the torn bytes become U+FFFD instead of failing the prompt.
  text = toValidUtf8(text);

  // With no origin, or a chat that changed since the start, the look-up ends without a message.
  if (!startOrigin || !deps_.chat.isCurrent(*startOrigin)) {
    resetStaleLookupStatus(run);
    return;
  }

  // Language match: a text in none of the profiles' languages is looked up anyway.
  const auto rows = deps_.profiles();
  std::vector<std::string> bases;
  for (const auto& row : rows) bases.push_back(baseLanguageTag(row.langCode));
  const std::string activeBase = baseLanguageTag(run.profile.langCode);
  // `bases` is parallel to `rows`. When several profiles share a base language, the loop below
  // takes the first matching row.
  const auto match = llm::text::matchProfileLanguage(text, bases);
  logger.debug("language match",
               {{"activeBase", activeBase},
                {"matched", match.matched ? nlohmann::json(*match.matched) : nullptr},
                {"ranked", match.ranked}});
  if (match.matched && *match.matched != activeBase) {
    const data::ProfileRow* target = nullptr;
    for (const auto& row : rows) {
      if (baseLanguageTag(row.langCode) == *match.matched) {
        target = &row;
        break;
      }
    }
    // The switch happens only with no active practice and nothing finalizing. Otherwise the
    // look-up continues in the active profile. After a switch, the explanation language comes from
    // the interface language.
    if (target && !deps_.switchGuard->hasActivePractice() && !deps_.switchGuard->isFinalizing()) {
      deps_.switchProfile(target->id);
      run.profileId = target->id;
      run.profile = {target->langCode, target->level, deps_.interfaceLanguage()};
      notifyIfCurrent(
          run, deps_.texts->profileSwitchedText(target->langCode, target->level, *match.matched));
    }
  }

  std::vector<std::int64_t> ids;
  for (const auto& row : rows) ids.push_back(row.id);
  // canSave is checked against the origin taken at the start and the ids of all profiles.
  if (!deps_.chat.canSave(*startOrigin, ids)) {
    resetStaleLookupStatus(run);
    return;
  }
  run.origin = deps_.chat.origin(run.profile);
  // The origin is read again for the possibly switched profile; an origin for a different profile
  // id ends the run quietly.
  if (!run.origin || run.origin->profileId != run.profileId) {
    resetStaleLookupStatus(run);
    return;
  }
  const LookupOrigin& origin = *run.origin;
  auto stale = [&] { return !deps_.chat.isCurrent(origin); };

  std::exception_ptr failure;
  try {
    const std::string modelId = deps_.loadModel();
    const llm::LlmAccess access = deps_.resolveAccess(modelId);
    // Loading the model and resolving access can take time, so the chat is checked again before
    // anything is reported.
    if (stale()) {
      resetStaleLookupStatus(run);
      return;
    }
    switch (access.kind) {
      case llm::LlmAccess::Kind::NoApiKey:
        logger.error("no API key configured");
        reportIfCurrent(run, deps_.texts->noApiKeyText(), "error");
        // The settings page opens only if this flow is still current, like the report before it.
        deps_.requests->runIfCurrentFlow(signal, [&] {
          if (deps_.openSettingsPage) deps_.openSettingsPage();
        });
        return;
      case llm::LlmAccess::Kind::KeyringError:
        logger.error("failed to read API key", {{"error", access.error}});
        reportIfCurrent(run, deps_.texts->keyringUnavailableText(), "error");
        return;
      case llm::LlmAccess::Kind::NoSession:
        logger.error("no active session");
        reportIfCurrent(run, deps_.texts->noSessionText(), "error");
        deps_.requests->runIfCurrentFlow(signal, [&] {
          if (deps_.openSettingsPage) deps_.openSettingsPage();
        });
        return;
      case llm::LlmAccess::Kind::Ok:
        break;
    }
    // This throw, like the one after the call, lands in the outer catch and is reported as an
    // unknown error.
    if (!access.model) throw std::runtime_error("access resolved without a model");

    logger.debug("calling LLM",
                 {{"model", modelId},
                  {"textLength", static_cast<std::int64_t>(llm::text::utf16Length(text))}});
    const auto writeToken = deps_.writeToken();
    // Each save runs in the background with its values captured by copy, so it does not depend on
    // this frame. A save failure is only logged.
    auto recordCall = [&](const llm::LlmUsage& usage, const std::string& status) {
      deps_.runInBackground([save = deps_.saveLlmRequest, modelId, usage, status,
                             profileId = run.profileId, writeToken, logger] {
        try {
          if (save) save(modelId, usage, status, profileId, writeToken);
        } catch (const std::exception& e) {
          logger.error("failed to save llm request:", e.what());
        }
      });
    };

    llm::AskQuestionRequest request;
    request.question = text;
    request.operation = "lookup";
    request.model = *access.model;
    request.profile = {run.profile.langCode, run.profile.level, run.profile.explanationLang};
    request.abortSignal = signal;
    llm::LlmOperationResult<nlohmann::json> result;
    if (deps_.startKeepalive) deps_.startKeepalive();
    try {
      result = deps_.askQuestion(request);
    } catch (...) {
      // The keepalive is stopped on both paths. On a throw, an "error" call is recorded unless the
      // chat went stale, and the exception goes on to the outer catch.
      if (deps_.stopKeepalive) deps_.stopKeepalive();
      if (!stale()) recordCall(llm::LlmUsage{}, "error");
      throw;
    }
    if (deps_.stopKeepalive) deps_.stopKeepalive();

    if (stale()) {
      resetStaleLookupStatus(run);
      return;
    }
    switch (result.status) {
      case llm::LlmOperationStatus::Rejected:
        logger.debug("input rejected by filter", {{"reason", result.reason}});
        reportIfCurrent(run, deps_.texts->rejectionText(result.reason), "idle");
        return;
      case llm::LlmOperationStatus::ValidationError: {
        const auto error = result.validationError.value_or(llm::LlmValidationError{});
        logger.debug("input validation failed", {{"kind", validationKindName(error)}});
        reportIfCurrent(run, deps_.texts->validationErrorText(error), "idle");
        return;
      }
      case llm::LlmOperationStatus::LlmError: {
        const auto error = result.callError.value_or(llm::LlmCallError{});
        logger.warn("LLM call failed",
                    {{"kind", llm::llmErrorKindName(error.kind)},
                     {"status", error.statusCode ? nlohmann::json(*error.statusCode) : nullptr}});
        reportIfCurrent(run, deps_.texts->llmErrorText(error), "error");
        return;
      }
      case llm::LlmOperationStatus::Ok:
        break;
    }
    if (!result.data) throw std::runtime_error("look-up answered ok without data");
    const nlohmann::json& data = *result.data;
    const llm::LlmUsage usage = result.usage.value_or(llm::LlmUsage{});
    // A missing "variants" field becomes an empty array, both for the log and for the payload.
    const auto variants = data.value("variants", nlohmann::json::array());
    logger.debug("LLM response", {{"variants", variants.size()}, {"usage", llm::toJson(usage)}});
    // The call is recorded as successful even when the flow turns out to be cancelled just below;
    // only the popup is skipped.
    recordCall(usage, "success");
    deps_.runInBackground([refresh = deps_.refreshCredits, logger] {
      try {
        if (refresh) refresh();
      } catch (const std::exception& e) {
        logger.debug("failed to refresh credits", {{"error", e.what()}});
      }
    });

    if (signal->cancelled()) {
      logger.debug("aborted after LLM response, skipping popup");
      resetStaleLookupStatus(run);
      return;
    }
    nlohmann::json payload = {
        {"origin", origin.value},
        {"original", text},
        {"reply", data.value("reply", std::string())},
        {"translation", data.value("translation", std::string())},
        {"variants", variants},
        {"practiceCandidates", data.value("practiceCandidates", nlohmann::json::array())}};
    // "notes" is copied only when it is a string; anything else is left out of the payload.
    if (auto notes = data.find("notes"); notes != data.end() && notes->is_string()) {
      payload["notes"] = *notes;
    }
    payload["profileId"] = run.profileId;
    payload["targetLang"] = run.profile.langCode;
    payload["queryLang"] = run.profile.langCode;
    payload["meaningLang"] = run.profile.explanationLang;
    // The result event goes out before showPopup, and "popup-shown" after it, so listeners see the
    // data before the popup appears.
    deps_.events->emit("lookup-result", payload);
    deps_.showPopup();
    deps_.events->emit("popup-shown", nullptr);
    logger.debug("popup shown");
    setStatusIfCurrent(run, "success");
    logger.debug("flow complete");
    return;
  } catch (...) {
    // The exception is kept so that the stale and cancellation checks below run before any error
    // is reported.
    failure = std::current_exception();
  }

  // A stale chat takes precedence over any failure: the run ends without a message.
  if (stale()) {
    resetStaleLookupStatus(run);
    return;
  }
  if (signal->cancelled()) {
    const std::string reason = signal->reason().value_or(kReasonCancelled);
    logger.debug("request aborted", {{"reason", reason}});
    // Only a timeout reaches the user, reported as a network error; other cancellations end
    // without a report.
    if (reason == kReasonTimeout) {
      reportIfCurrent(run, deps_.texts->aiErrorText("network"), "error");
    }
    return;
  }
  std::string message = "unknown error";
  try {
    // Rethrown only to read its message; an exception not derived from std::exception leaves
    // "unknown error".
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
  }
  logger.error("failed to look up:", message);
  reportIfCurrent(run, deps_.texts->aiErrorText("unknown"), "error");
}

}  // namespace quorvo::lookup
