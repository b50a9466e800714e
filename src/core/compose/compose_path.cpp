/*
 * Carries a braced selection from the model back into the learner's window. composeGaps screens
 * the text, asks the model under a schema for a finished sentence and the resolved gap words, and
 * strips braces and outer spaces from the answer. ComposePath::run drives one hotkey press: it
 * resolves model access, calls the injected composeGaps inside a keepalive, and checks the
 * finished sentence. It then saves the correction and each gap word under one event id and write
 * token, and only after beginApplying succeeds does it paste the sentence and show the card. Each
 * path through run that returns normally reports a finish status and category through the
 * hand-over.
 */
#include "core/compose/compose_path.h"

#include <chrono>
#include <utility>

#include "core/correction/flow_results.h"
#include "core/correction/selection.h"
#include "core/llm/call/llm_log.h"
#include "core/llm/call/uuid.h"
#include "core/llm/text/input_gate.h"
#include "core/llm/text/js_text.h"
#include "core/llm/text/prompts/correction_prompts.h"
#include "core/llm/text/shapes/practice_shapes.h"
#include "core/llm/text/shared_text.h"

namespace quorvo::compose {

namespace {

using correction::ApplyingScope;
using correction::FlowLogger;
using correction::validationKindName;
using OJson = nlohmann::ordered_json;

}  // namespace

llm::LlmOperationResult<ComposeResult> composeGaps(const ComposeGapsRequest& request,
                                                   const llm::LlmCallEnvironment& given) {
  using Result = llm::LlmOperationResult<ComposeResult>;
  const auto debug = [](std::string_view message, const nlohmann::json& extra) {
    llm::scopedLog(logs::Level::Debug, "llm", message, extra);
  };
  // A text the gate refuses never reaches the model; when the gate gives no reason, the rejection
  // is named as an empty input.
  const auto screened = llm::text::screenInput(request.text, 3);
  if (!screened.ok) {
    const std::string reason(llm::text::inputRejectionReasonName(
        screened.reason.value_or(llm::text::InputRejectionReason::empty)));
    debug("input rejected", {{"reason", reason}});
    return Result::rejected(reason);
  }

  const llm::LlmCallEnvironment environment = llm::withDefaults(given);
  const auto shape = llm::text::composeResultShape();
  llm::LlmCallRequest call;
  call.model = request.model;
  call.mode = llm::LlmMode::Check;
  call.systemPrompt =
      llm::text::composeSystemPrompt(request.profile.explanationLang, request.profile.langCode);
  call.userPrompt = llm::text::composeUserPrompt(request.text);
  call.schema = shape.schema();
  call.validate = shape.validator();
  call.rawInput = screened.text;
  call.abortSignal = request.abortSignal;
  call.diagnosticContext = request.diagnosticContext;

  const auto outcome = llm::runStructuredLlmCall(call, environment);
  if (!std::holds_alternative<llm::LlmCallSuccess>(outcome)) {
    // A failed call is turned into the operation's own result; the mapper builds an empty
    // ComposeResult because there is no output to clean.
    return Result::fromOutcome(outcome, [](const nlohmann::json&) { return ComposeResult{}; });
  }
  const auto& success = std::get<llm::LlmCallSuccess>(outcome);

  // Only the cleaning of the answer is timed here. The record below logs it as the validate phase,
  // and only when the request carries a diagnostic context.
  const double cleanStart = environment.timing->nowMs();
  ComposeResult result;
  // A missing sentence or gaps key gives an empty sentence or no gaps rather than an error. Lemma
  // and surface are trimmed after their braces are removed; the translation is kept as sent.
  result.sentence = llm::text::stripBraces(success.output.value("sentence", std::string()));
  for (const auto& gap : success.output.value("gaps", nlohmann::json::array())) {
    result.gaps.push_back(
        {llm::text::jsTrim(llm::text::stripBraces(gap.value("lemma", std::string()))),
         llm::text::jsTrim(llm::text::stripBraces(gap.value("surface", std::string()))),
         gap.value("translation", std::string())});
  }
  const double cleanMs = environment.timing->nowMs() - cleanStart;
  debug("fill-gaps complete",
        {{"gapsCount", result.gaps.size()}, {"usage", llm::toJson(success.usage)}});
  if (request.diagnosticContext) {
    OJson record = OJson::object();
    record["version"] = 1;
    record["operationId"] = request.diagnosticContext->operationId;
    record["path"] = request.diagnosticContext->path;
    record["kind"] = "phase";
    record["phase"] = "validate";
    record["status"] = "succeeded";
    record["durationMs"] = cleanMs;
    llm::logDiagRecord(record);
  }
  return Result::ok(std::move(result), success.usage);
}

ComposedVocabulary composedGapToVocabulary(const ComposeGap& gap,
                                           const std::string& correctedSentence) {
  ComposedVocabulary record;
  // The lemma and the sentence are cleaned again, so a gap built elsewhere is also stored without
  // braces or outer spaces. The single variant is the whole corrected sentence, marked neutral.
  record.queryText = llm::text::jsTrim(llm::text::stripBraces(gap.lemma));
  record.translation = gap.translation;
  record.surface = gap.surface;
  record.sentence = llm::text::jsTrim(llm::text::stripBraces(correctedSentence));
  data::VocabularyVariant variant;
  variant.formality = "neutral";
  variant.text = record.sentence;
  record.variants.push_back(std::move(variant));
  return record;
}

std::string composedDedupeKey(const std::string& langCode, const std::string& queryText) {
  // Only the query text is lower-cased: ("de", "Haus") gives "composed:de:haus", so one word in
  // different letter case maps to a single key per language.
  return "composed:" + langCode + ":" + llm::text::jsLowerCase(queryText);
}

struct ComposePath::Run {
  // Points at the hand-over passed to composeSelection and is used only while run executes.
  const correction::ComposeHandOver* handOver = nullptr;
  std::string sourceEventId;
  data::BoundaryToken writeToken;
};

ComposePath::ComposePath(ComposeDependencies deps) : deps_(std::move(deps)) {
  auto& flow = deps_.flow;
  // Filled in here so that run can call monotonicMs and newUuid without checking them; the default
  // clock is steady-clock milliseconds, which never go backwards.
  if (!flow.monotonicMs) {
    flow.monotonicMs = [] {
      return std::chrono::duration<double, std::milli>(
                 std::chrono::steady_clock::now().time_since_epoch())
          .count();
    };
  }
  if (!flow.newUuid) flow.newUuid = llm::randomUuidV4;
}

void ComposePath::setTrayStatus(const FlowLogger& logger, const std::string& status) const {
  correction::setFlowTrayStatus(logger, deps_.flow.setTrayStatus, status);
}

void ComposePath::notifyUser(const FlowLogger& logger, const std::string& body) const {
  correction::notifyFlowUser(logger, deps_.flow.notifier.get(), body);
}

void ComposePath::report(const FlowLogger& logger, const std::string& notice,
                         const std::string& trayStatus) const {
  correction::reportFlowEnd(logger, deps_.flow.notifier.get(), deps_.flow.setTrayStatus,
                            deps_.flow.showTrayNotice, notice, trayStatus);
}

void ComposePath::emitDiagnostic(const llm::DiagnosticContext& context, OJson fields) const {
  OJson record = {{"version", 1}, {"operationId", context.operationId}, {"path", context.path}};
  // Fields are added after version, operationId and path, so a field with one of those keys
  // overwrites it; ordered_json keeps this insertion order in the record.
  for (auto& [key, value] : fields.items()) record[key] = value;
  llm::logDiagRecord(record);
}

void ComposePath::composeSelection(const correction::ComposeHandOver& handOver) {
  Run r;
  r.handOver = &handOver;
  try {
    // run handles most failures inside its main try; this catch takes standard exceptions that
    // escape it, such as one raised while making the event id or the write token.
    run(r);
  } catch (const std::exception& e) {
    handOver.logger.error("failed to compose:", e.what());
    if (handOver.finish) handOver.finish("transport_failed", "unknown");
  }
  // The flow request is ended here after every run that returns or throws a standard exception,
  // including paths where run has already ended it.
  deps_.flow.requests->endFlowRequest(handOver.signal);
}

void ComposePath::run(Run& r) {
  const auto& h = *r.handOver;
  const auto& d = deps_.flow;
  const FlowLogger& logger = h.logger;
  const CancellationTokenPtr& signal = h.signal;
  auto finish = [&](const std::string& status, const std::optional<std::string>& category) {
    if (h.finish) h.finish(status, category);
  };
  auto endRequest = [&] { d.requests->endFlowRequest(signal); };

  // One event id and one write token per run, shared by the correction, the gap words and the
  // usage records, so that all of them belong to the same press.
  r.sourceEventId = d.newUuid();
  r.writeToken = d.writeToken();

  std::exception_ptr failure;
  try {
    const std::string modelId = d.loadModel();
    const llm::LlmAccess access = d.resolveAccess(modelId);
    // NoApiKey and NoSession end the request and open the settings page; a keyring error only
    // reports and finishes.
    switch (access.kind) {
      case llm::LlmAccess::Kind::NoApiKey:
        logger.error("no API key configured");
        report(logger, d.texts->noApiKeyText(), "error");
        finish("input_rejected", "auth");
        endRequest();
        if (d.openSettingsPage) d.openSettingsPage();
        return;
      case llm::LlmAccess::Kind::KeyringError:
        logger.error("failed to read API key", {{"error", access.error}});
        report(logger, d.texts->keyringUnavailableText(), "error");
        finish("input_rejected", "auth");
        return;
      case llm::LlmAccess::Kind::NoSession:
        logger.error("no active session");
        report(logger, d.texts->noSessionText(), "error");
        finish("input_rejected", "auth");
        endRequest();
        if (d.openSettingsPage) d.openSettingsPage();
        return;
      case llm::LlmAccess::Kind::Ok:
        break;
    }
    if (!access.model) throw std::runtime_error("access resolved without a model");

    logger.debug("composing gaps",
                 {{"model", modelId},
                  {"textLength", static_cast<std::int64_t>(llm::text::utf16Length(h.text))}});
    emitDiagnostic(h.context, {{"kind", "phase"},
                               {"phase", "prepare"},
                               {"durationMs", d.monotonicMs() - h.startedAtMs},
                               {"status", "succeeded"}});

    // The background task captures the saver, model id, usage, token and logger by value because
    // it may run after run has returned; a failing save is only logged with failureLine.
    auto recordCall = [&](const llm::LlmUsage& usage, const std::string& status,
                          const char* failureLine) {
      d.runInBackground([save = d.saveLlmRequest, modelId, usage, status, profileId = h.profileId,
                         token = r.writeToken, logger, failureLine] {
        try {
          if (save) save(modelId, usage, status, profileId, token);
        } catch (const std::exception& e) {
          logger.error(failureLine, e.what());
        }
      });
    };

    llm::LlmOperationResult<ComposeResult> composed;
    // The keepalive is stopped on both the throwing and the normal path, so it never outlives the
    // compose call. A throw also records an error usage before it reaches the outer catch.
    if (d.startKeepalive) d.startKeepalive();
    try {
      composed = deps_.composeGaps({h.text, *access.model, h.profile, signal, h.context});
    } catch (...) {
      if (d.stopKeepalive) d.stopKeepalive();
      recordCall(llm::LlmUsage{}, "error", "failed to save llm request:");
      throw;
    }
    if (d.stopKeepalive) d.stopKeepalive();

    // The three failures map to the finish statuses input_rejected, schema_failed and
    // transport_failed. Rejections and invalid answers leave the tray idle; call errors set it to
    // error.
    switch (composed.status) {
      case llm::LlmOperationStatus::Rejected:
        logger.debug("input rejected by filter", {{"reason", composed.reason}});
        report(logger, d.texts->rejectionText(composed.reason), "idle");
        finish("input_rejected", "input");
        return;
      case llm::LlmOperationStatus::ValidationError: {
        const auto error = composed.validationError.value_or(llm::LlmValidationError{});
        logger.debug("input validation failed", {{"kind", validationKindName(error)}});
        report(logger, d.texts->validationErrorText(error), "idle");
        finish("schema_failed", "schema");
        return;
      }
      case llm::LlmOperationStatus::LlmError: {
        const auto error = composed.callError.value_or(llm::LlmCallError{});
        logger.warn("compose call failed",
                    {{"kind", llm::llmErrorKindName(error.kind)},
                     {"status", error.statusCode ? nlohmann::json(*error.statusCode) : nullptr}});
        report(logger, d.texts->llmErrorText(error), "error");
        finish("transport_failed", "transport");
        return;
      }
      case llm::LlmOperationStatus::Ok:
        break;
    }
    if (!composed.data) throw std::runtime_error("compose answered ok without data");
    const ComposeResult& composition = *composed.data;
    const llm::LlmUsage composeUsage = composed.usage.value_or(llm::LlmUsage{});
    logger.debug("compose response",
                 {{"gaps", composition.gaps.size()},
                  {"sentenceLength",
                   static_cast<std::int64_t>(llm::text::utf16Length(composition.sentence))},
                  {"usage", llm::toJson(composeUsage)}});
    // The compose usage is recorded before the check runs, so it is kept even when the check
    // fails.
    recordCall(composeUsage, "success", "failed to save llm request:");

    llm::LlmOperationResult<llm::text::CheckResult> checked;
    try {
      checked = d.checkText({composition.sentence, *access.model, h.profile, signal, h.context});
    } catch (...) {
      recordCall(llm::LlmUsage{}, "error", "failed to save LLM request:");
      throw;
    }
    // Unlike the compose failures above, each check failure also ends the flow request itself.
    switch (checked.status) {
      case llm::LlmOperationStatus::Rejected:
        logger.debug("composed text rejected by filter", {{"reason", checked.reason}});
        report(logger, d.texts->rejectionText(checked.reason), "idle");
        finish("input_rejected", "input");
        endRequest();
        return;
      case llm::LlmOperationStatus::ValidationError: {
        const auto error = checked.validationError.value_or(llm::LlmValidationError{});
        logger.debug("composed text validation failed", {{"kind", validationKindName(error)}});
        report(logger, d.texts->validationErrorText(error), "idle");
        finish("schema_failed", "schema");
        endRequest();
        return;
      }
      case llm::LlmOperationStatus::LlmError: {
        const auto error = checked.callError.value_or(llm::LlmCallError{});
        logger.warn("composed full-text check failed",
                    {{"kind", llm::llmErrorKindName(error.kind)},
                     {"status", error.statusCode ? nlohmann::json(*error.statusCode) : nullptr}});
        report(logger, d.texts->llmErrorText(error), "error");
        finish("transport_failed", "transport");
        endRequest();
        return;
      }
      case llm::LlmOperationStatus::Ok:
        break;
    }
    if (!checked.data) throw std::runtime_error("check answered ok without data");
    const llm::text::CheckResult& check = *checked.data;
    recordCall(checked.usage.value_or(llm::LlmUsage{}), "success", "failed to save llm request:");
    // Credits are refreshed in the background only after both calls succeed; a refresh error is
    // logged at debug level only.
    d.runInBackground([refresh = d.refreshCredits, logger] {
      try {
        if (refresh) refresh();
      } catch (const std::exception& e) {
        logger.debug("failed to refresh credits", {{"error", e.what()}});
      }
    });

    // The saves. A check with nothing worth storing stores nothing on purpose; only a
    // save that failed makes the persist phase a failure.
    const double saveStart = d.monotonicMs();
    bool saved = true;
    // Stays 0 when the correction could not be saved, and the card then receives 0 as the
    // correction's id.
    std::int64_t correctionId = 0;
    try {
      data::SaveCorrectionOptions options;
      options.sourceApp = "desktop-correction";
      options.sourceEventId = r.sourceEventId;
      options.writeToken = r.writeToken;
      correctionId = d.saveCorrection(composition.sentence, check, h.profileId, options);
    } catch (const std::exception& e) {
      logger.error("failed to save composed correction:", e.what());
      saved = false;
    }
    const std::string& langCode = h.profile.langCode;
    for (const auto& gap : composition.gaps) {
      // Each gap is stored with the checked sentence, not the composed one, so the practice
      // sentence matches what the card shows.
      const ComposedVocabulary record = composedGapToVocabulary(gap, check.corrected);
      // An empty word would be stored as a practice item nobody can answer.
      if (llm::text::jsTrim(record.queryText).empty()) {
        logger.error("failed to save composed gap:", "the lemma is empty without its braces");
        saved = false;
        continue;
      }
      try {
        data::VocabularyGapInput input;
        input.translation = record.translation;
        input.variants = record.variants;
        input.surface = record.surface;
        input.sentence = record.sentence;
        input.dedupeKey = composedDedupeKey(langCode, record.queryText);
        // The profile's language is passed both as the query language and as the target language.
        deps_.saveVocabularyGap(record.queryText, langCode, input, h.profileId, langCode,
                                r.writeToken);
      } catch (const std::exception& e) {
        logger.error("failed to save composed gap:", e.what());
        saved = false;
      }
    }
    // A failed save marks only this phase as transport_failed with category unknown; the flow
    // still goes on to the paste.
    OJson persist = {{"kind", "phase"},
                     {"phase", "persist"},
                     {"durationMs", d.monotonicMs() - saveStart},
                     {"status", saved ? "succeeded" : "transport_failed"}};
    if (!saved) persist["errorCategory"] = "unknown";
    emitDiagnostic(h.context, std::move(persist));
    // ask-result is emitted with no payload once the saves are done, whatever their outcome.
    d.events->emit("ask-result", nullptr);

    // From here no newer flow may start until the result is applied: the signal check
    // and the flag are one step, so a press cannot slip a capture into the paste.
    auto abortedAfterCompose = [&] {
      // Finishes as cancelled. The tray goes back to idle only while this flow is still the
      // current one, so a newer flow's status is not overwritten; a tray error is swallowed.
      logger.debug("aborted after compose, skipping paste");
      finish("cancelled", "cancelled");
      if (d.requests->isCurrentFlowRequest(signal)) {
        try {
          if (d.setTrayStatus) d.setTrayStatus("idle");
        } catch (...) {
        }
      }
    };
    // When beginApplying refuses, nothing is pasted or shown, but the saves above are kept.
    if (!d.requests->beginApplying(signal)) {
      abortedAfterCompose();
      return;
    }
    // Why the sentence did not go in, when it did not: the card then shows it.
    std::optional<std::string> notPasted;
    bool pasted = false;
    {
      ApplyingScope applying(*d.requests);
      const bool autoPaste = d.loadAutoPaste();
      const bool showPopup = d.loadShowPopup();
      if (autoPaste) {
        // A cancel that arrives after beginApplying still stops the paste here.
        if (signal->cancelled()) {
          abortedAfterCompose();
          return;
        }
        // The checked sentence goes in: the learner keeps the corrected form the card
        // and the saved words show. Only where the braced text came from: the two model
        // calls leave the user plenty of time to move on to another window.
        const std::string sentence =
            llm::text::jsTrim(check.corrected).empty() ? composition.sentence : check.corrected;
        // The sentence chosen just above falls back to the composed sentence when the corrected
        // text is blank, rather than pasting nothing.
        try {
          switch (correction::pasteBack(*d.capture, d.focus.get(), h.capturedFocus, logger,
                                        correction::keepSurroundingWhiteSpace(h.text, sentence),
                                        signal)) {
            case correction::PasteBack::Pasted:
              pasted = true;
              logger.debug("composed sentence pasted");
              break;
            case correction::PasteBack::FocusMoved:
              notPasted = d.texts->pasteSkippedFocusMovedText();
              break;
            case correction::PasteBack::NotTaken:
              notPasted = d.texts->pasteNotTakenText();
              break;
            case correction::PasteBack::TakenOver:
              notPasted = d.texts->pasteTakenOverText();
              break;
          }
        } catch (const correction::ClipboardNotSaved& e) {
          // The clipboard the learner filled meanwhile stays theirs: no paste over it.
          logger.warn("the clipboard could not be saved in full, nothing pasted");
          // An owner that is gone gets a text of its own; otherwise the message names the formats
          // that could not be saved.
          notPasted = e.ownerGone() ? d.texts->clipboardOwnerGonePasteText()
                                    : d.texts->clipboardNotSavedPasteText(e.formats());
        } catch (const correction::ClipboardTakenMeanwhile&) {
          logger.warn("another application took the clipboard before the paste, nothing pasted");
          notPasted = d.texts->clipboardTakenMeanwhilePasteText();
        }
      }
      // The card is shown whenever the sentence did not go in, even with popups turned off, so the
      // learner still sees it.
      if (showPopup || notPasted) {
        try {
          // If emitting or showing fails while nothing was pasted, the error reaches the outer
          // catch and the run finishes as transport_failed with category unknown.
          d.events->emit("correction-result", correction::correctionResultPayload(
                                                  check, correctionId, composition.sentence));
          d.showPopup();
          d.events->emit("popup-shown", nullptr);
          logger.debug("compose popup shown");
        } catch (const std::exception& e) {
          // The sentence is in place and stored: a card that cannot be shown does not
          // undo that.
          if (!pasted) throw;
          logger.warn("failed to show the popup:", e.what());
        }
      }
    }
    // With auto-paste off, notPasted stays empty, so the tray goes to success once the card is
    // shown.
    if (notPasted) notifyUser(logger, *notPasted);
    // Done means the sentence is in place: one that stayed in the card is not.
    setTrayStatus(logger, notPasted ? "idle" : "success");
    logger.debug("compose complete");
    // Finishes as succeeded only when every save worked; a failed save finishes as
    // transport_failed whatever happened to the paste.
    if (saved) {
      finish("succeeded", std::nullopt);
    } else {
      finish("transport_failed", "unknown");
    }
    return;
  } catch (...) {
    failure = std::current_exception();
  }

  // When the signal has fired, its reason decides the outcome instead of the exception. A timeout
  // is reported as a network error and finishes as timed_out; any other reason finishes as
  // cancelled without a notice.
  if (signal->cancelled()) {
    const std::string reason = signal->reason().value_or(kReasonCancelled);
    logger.debug("compose aborted", {{"reason", reason}});
    if (reason == kReasonTimeout) {
      report(logger, d.texts->aiErrorText("network"), "error");
      finish("timed_out", "timeout");
    } else {
      finish("cancelled", "cancelled");
    }
    return;
  }
  // Any other failure is logged with its text and reported as an unknown AI error.
  logger.error("failed to compose:", correction::exceptionText(failure));
  report(logger, d.texts->aiErrorText("unknown"), "error");
  finish("transport_failed", "unknown");
}

}  // namespace quorvo::compose
