/*
 * Runs one correction from a hotkey: it copies the selection out of the focused window through the
 * clipboard capture, matches the text against the learner's profiles (switching to another profile
 * when the text is in its language), asks the model, stores the answer and pastes the corrected
 * text back into the window the selection came from. correctSelection opens the flow request and
 * the start record, then runFlow chains steps that each answer either what the next step needs or
 * an Ended, which endWith turns into the notification, the tray status and the terminal record.
 * Model access is looked up in the background while the copy runs, and the correction is stored in
 * the background while the answer is judged and pasted.
 */
#include "core/correction/correction_flow.h"

#include <chrono>
#include <utility>

#include "core/correction/flow_results.h"
#include "core/correction/selection.h"
#include "core/llm/call/uuid.h"
#include "core/llm/text/js_text.h"
#include "core/llm/text/language_detection.h"
#include "core/llm/text/shared_text.h"

namespace quorvo::correction {

namespace {

using OJson = nlohmann::ordered_json;

// Whether the flow's own time ran out (not a newer flow's abort).
bool timedOutRequest(const CancellationTokenPtr& request) {
  // A request with no reason is read as kReasonCancelled, so an unnamed cancel never counts as the
  // flow's own timeout.
  return request->cancelled() && request->reason().value_or(kReasonCancelled) == kReasonTimeout;
}

}  // namespace

// The state of one flow, passed by reference through every step; matchProfileLanguage may replace
// profileId and profile, and finish is the once-only terminal reporter that every ending shares.
struct CorrectionFlow::Run {
  std::int64_t profileId = 0;
  llm::LlmProfile profile;
  CancellationTokenPtr request;
  FlowLogger logger{"correction"};
  llm::DiagnosticContext context;
  double startedAt = 0;
  FinishFlow finish;
  std::string sourceEventId;
  data::BoundaryToken writeToken;
};

CorrectionFlow::CorrectionFlow(CorrectionFlowDependencies deps) : deps_(std::move(deps)) {
  // The default clock gives steady-clock milliseconds as a double, so the durations in the
  // diagnostic records keep their fractions.
  if (!deps_.monotonicMs) {
    deps_.monotonicMs = [] {
      return std::chrono::duration<double, std::milli>(
                 std::chrono::steady_clock::now().time_since_epoch())
          .count();
    };
  }
  if (!deps_.newUuid) deps_.newUuid = llm::randomUuidV4;
  if (!deps_.wallClock) deps_.wallClock = systemWallClock();
  // The default compose step takes its own copy of the tray setter now, so it is built after
  // setTrayStatus is known.
  if (!deps_.composeSelection) deps_.composeSelection = composeNotYetAvailable(deps_.setTrayStatus);
}

bool CorrectionFlow::notifyUser(const FlowLogger& logger, const std::string& body) const {
  return notifyFlowUser(logger, deps_.notifier.get(), body);
}

void CorrectionFlow::report(const FlowLogger& logger, const std::optional<std::string>& notice,
                            const std::string& trayStatus) const {
  reportFlowEnd(logger, deps_.notifier.get(), deps_.setTrayStatus, deps_.showTrayNotice, notice,
                trayStatus);
}

void CorrectionFlow::setTrayStatus(const FlowLogger& logger, const std::string& status) const {
  setFlowTrayStatus(logger, deps_.setTrayStatus, status);
}

// A Settings page that fails to open is only logged at debug level: the flow's result is already
// reported by then.
void CorrectionFlow::openSettingsPage(const FlowLogger& logger) const {
  try {
    if (deps_.openSettingsPage) deps_.openSettingsPage();
  } catch (const std::exception& e) {
    logger.debug("failed to open settings:", e.what());
  }
}

void CorrectionFlow::emitDiagnostic(const llm::DiagnosticContext& context, OJson fields) const {
  // Every record carries the version, operation id and path; a key in `fields` with the same name
  // overwrites these.
  OJson record = {{"version", 1}, {"operationId", context.operationId}, {"path", context.path}};
  for (auto& [key, value] : fields.items()) record[key] = value;
  llm::logDiagRecord(record);
}

void CorrectionFlow::correctSelection(std::int64_t profileId, const data::LlmProfile& profile) {
  Run run;
  run.logger.debug("flow started", {{"ts", std::chrono::duration_cast<std::chrono::milliseconds>(
                                               deps_.wallClock().time_since_epoch())
                                               .count()}});
  // Null while an earlier correction is being applied: the hotkey is then dropped before any
  // diagnostic record is written.
  run.request = deps_.requests->startFlowRequestUnlessApplying();
  if (!run.request) {
    run.logger.debug("applying correction, ignoring hotkey");
    return;
  }
  run.profileId = profileId;
  run.profile = {profile.langCode, profile.level, profile.explanationLang};
  run.context = {deps_.newUuid(), kCorrectionPath};
  run.startedAt = deps_.monotonicMs();
  emitDiagnostic(run.context, {{"kind", "start"}, {"phase", "prepare"}, {"status", "started"}});

  // The flag lives on the heap so that every copy of finish (the compose hand-over gets one)
  // shares it and only the first call writes a terminal record.
  auto finished = std::make_shared<bool>(false);
  run.finish = [this, finished, context = run.context, startedAt = run.startedAt](
                   const std::string& status, const std::optional<std::string>& category) {
    // exchange sets the flag and answers its old value: a second call, such as the catch below
    // after a step already finished, writes nothing.
    if (std::exchange(*finished, true)) return;
    OJson fields = {{"kind", "terminal"},
                    {"phase", "complete"},
                    {"durationMs", deps_.monotonicMs() - startedAt},
                    {"status", status}};
    if (category) fields["errorCategory"] = *category;
    emitDiagnostic(context, std::move(fields));
  };

  try {
    runFlow(run);
  } catch (const std::exception& e) {
    // runFlow answers every failure itself; this only keeps a fault from escaping.
    run.logger.error("failed to correct:", e.what());
    // Reached only if a step threw past runFlow's own catch; the once-only finish keeps this from
    // adding a second terminal record.
    run.finish("transport_failed", "unknown");
  }
  // The request ends once runFlow has returned or thrown, whatever the path.
  deps_.requests->endFlowRequest(run.request);
}

// The flow's steps, in order. A step answers what the next one needs, or how the flow
// ends (`Ended`), which `endWith` turns into the notification, the tray and the record.
void CorrectionFlow::runFlow(Run& run) {
  // Both are fixed once per run, so the stored correction and the recorded model calls carry the
  // same write token.
  run.sourceEventId = deps_.newUuid();
  run.writeToken = deps_.writeToken();
  try {
    setTrayStatus(run.logger, "processing");
    // How to reach the model does not depend on the text (a keyring read, or the
    // session's token): it is looked up while the desktop copies.
    auto preparedAccess = prepareModelAccess();
    // The window the selection is in: the corrected text goes back only there.
    const auto capturedFocus = captureFocus(deps_.focus.get());

    const auto text = captureText(run, capturedFocus);
    if (const auto* ended = std::get_if<Ended>(&text)) return endWith(run, *ended);
    const std::string& selection = std::get<std::string>(text);

    // A braced selection goes to the compose step instead of the model; that step owns finishing
    // the run.
    if (llm::text::hasBraces(selection)) return handOverToCompose(run, selection, capturedFocus);

    // Runs before the model access is waited on, so a mismatched text ends without asking for the
    // key's outcome.
    if (const auto ended = matchProfileLanguage(run, selection)) return endWith(run, *ended);

    // Waits for the background lookup started before the capture.
    const auto access = resolveModelAccess(run, preparedAccess);
    if (const auto* ended = std::get_if<Ended>(&access)) return endWith(run, *ended);

    const auto answer = checkWithModel(run, selection, std::get<ModelChoice>(access));
    if (const auto* ended = std::get_if<Ended>(&answer)) return endWith(run, *ended);
    const llm::text::CheckResult& data = std::get<llm::text::CheckResult>(answer);

    // From here no newer flow may start until the result is applied; a flow that the
    // signal overtook while the answer arrived stores, pastes and shows nothing.
    if (!deps_.requests->beginApplying(run.request)) return abortAfterResponse(run);
    ApplyingScope applying(*deps_.requests);

    // The correction is stored while the answer is judged, and has ended before the
    // paste: a program killed during the paste has the row of what it pasted.
    HeadStart<Stored> stored = storeCorrectionAhead(run, selection, data);

    // An answer the acceptance does not believe as a correction of the selection (the
    // model rewrote it) is never pasted: the card shows what came back and why.
    if (!data.corrected.empty() && data::isDoubtfulCorrection(selection, data)) {
      return endWith(run, showRewrite(run, selection, data, stored.get().correctionId));
    }

    stored.get();
    const auto applied = applyResult(run, selection, data, stored, capturedFocus);
    if (!applied) {
      // The store is awaited before the abort is reported, so the row exists whatever way the flow
      // ends.
      stored.get();
      return abortAfterResponse(run);
    }
    finishApplied(run, *applied, stored.get());
  } catch (...) {
    // Any throw lands here, including the abort thrown by throwIfCancelled; endAfterFailure tells
    // a timeout, a newer flow's cancel and a real failure apart.
    endAfterFailure(run, std::current_exception());
  }
}

void CorrectionFlow::endWith(Run& run, const Ended& ended) {
  report(run.logger, ended.notice, ended.trayStatus);
  run.finish(ended.status, ended.category);
  // Only the missing key and missing session endings set openSettings.
  if (ended.openSettings) {
    // The request is over before Settings opens: the page may start another at once.
    deps_.requests->endFlowRequest(run.request);
    openSettingsPage(run.logger);
  }
}

std::variant<std::string, CorrectionFlow::Ended> CorrectionFlow::captureText(
    Run& run, const std::optional<platform::FocusedWindow>& capturedFocus) {
  const FlowLogger& logger = run.logger;
  std::optional<std::uint64_t> window;
  // A window id of 0 is treated as no window, so the copy then targets whatever window is focused
  // when it is sent.
  if (capturedFocus && capturedFocus->id != 0) window = capturedFocus->id;
  std::string text;
  try {
    // Exceptions below answer only while the request is still live; a cancelled request falls
    // through to the checks after the try, so a newer flow's cancel ends through throwIfCancelled
    // and a timeout ends as timed_out.
    text = readSelection(*deps_.capture, logger, run.request, window);
  } catch (const OperationAborted&) {
    // Handled with every other abort.
  } catch (const ClipboardNotSaved& e) {
    // Nothing was copied: the learner's clipboard stays theirs (or went with its owner),
    // and they learn why. Also when the save outlasted the flow's time: the model was
    // never asked, so it is no network's fault.
    if (!run.request->cancelled() || timedOutRequest(run.request)) {
      if (e.ownerGone()) {
        logger.warn("the clipboard's owner went away while it was saved, nothing copied");
        return Ended{deps_.texts->clipboardOwnerGoneText(), "idle", "input_rejected", "input"};
      }
      logger.warn("the clipboard could not be saved in full, nothing copied");
      return Ended{deps_.texts->clipboardNotSavedText(e.formats()), "idle", "input_rejected",
                   "input"};
    }
  } catch (const ClipboardTakenMeanwhile&) {
    if (!run.request->cancelled()) {
      logger.warn("another application took the clipboard during the capture, nothing copied");
      return Ended{deps_.texts->clipboardTakenMeanwhileText(), "idle", "input_rejected", "input"};
    }
  } catch (const std::exception& e) {
    if (!run.request->cancelled()) {
      logger.error("readSelection failed:", e.what());
      return Ended{std::nullopt, "error", "transport_failed", "unknown"};
    }
  }
  // Also reached after an abort or a swallowed failure: a timeout ends here even when the capture
  // threw, before throwIfCancelled would turn it into a plain cancel.
  if (timedOutRequest(run.request)) {
    // The capture alone took the flow's whole time (a clipboard so large that saving
    // and putting it back outlasted it): the model was never asked.
    logger.warn("the clipboard took too long to save and put back, nothing corrected");
    return Ended{deps_.texts->clipboardNotSavedText({}), "error", "timed_out", "timeout"};
  }
  // A flow overtaken during its capture stops here: the newer flow owns the tray.
  run.request->throwIfCancelled();
  // An empty selection is told apart from a copy that another application's take overrode, which
  // the capture records in keptAnotherTake.
  if (text.empty()) {
    if (deps_.capture->keptAnotherTake()) {
      logger.info("another application took the clipboard during the copy, nothing copied");
      return Ended{deps_.texts->clipboardTakenMeanwhileText(), "idle", "input_rejected", "input"};
    }
    logger.debug("no text selected, skipping");
    return Ended{std::nullopt, "idle", "input_rejected", "input"};
  }
  return text;
}

void CorrectionFlow::handOverToCompose(
    Run& run, const std::string& text,
    const std::optional<platform::FocusedWindow>& capturedFocus) {
  ComposeHandOver handOver{text,        run.profileId, run.profile, run.request,  run.logger,
                           run.context, run.startedAt, run.finish,  capturedFocus};
  deps_.composeSelection(handOver);
}

std::optional<CorrectionFlow::Ended> CorrectionFlow::matchProfileLanguage(Run& run,
                                                                          const std::string& text) {
  const FlowLogger& logger = run.logger;
  const auto rows = deps_.profiles();
  // Filled in the same order as rows, so bases, codes and rows line up by index.
  std::vector<std::string> bases;
  std::vector<std::string> codes;
  for (const auto& row : rows) {
    bases.push_back(baseLanguageTag(row.langCode));
    codes.push_back(row.langCode);
  }
  const std::string activeBase = baseLanguageTag(run.profile.langCode);
  const auto match = llm::text::matchProfileLanguage(text, bases);
  logger.debug("language match",
               {{"activeBase", activeBase},
                {"matched", match.matched ? nlohmann::json(*match.matched) : nullptr},
                {"ranked", match.ranked},
                {"present", match.present}});
  // Every language of the text's script is some candidate, so `present` alone
  // would let an English text through to a German profile's check. The text is
  // in a profile's language when one of the close candidates is; a text the
  // identifier could not place still never counts against the profiles.
  const bool inProfileLanguage = match.ranked.empty() ? match.present : match.matched.has_value();
  if (!inProfileLanguage) {
    return Ended{deps_.texts->profileMismatchText(run.profile.langCode, run.profile.level,
                                                  match.ranked, codes),
                 "idle", "input_rejected", "input"};
  }
  // No close match, or a match on the active profile's base language, keeps the active profile.
  if (!match.matched || *match.matched == activeBase) return std::nullopt;

  const data::ProfileRow* target = nullptr;
  // The first row in profiles() order with the matched base wins when two profiles share a base
  // language.
  for (const auto& row : rows) {
    if (baseLanguageTag(row.langCode) == *match.matched) {
      target = &row;
      break;
    }
  }
  // A matched base with no profile row continues with the active profile.
  if (!target) return std::nullopt;
  // The profile may not switch while a practice is running or being finalized, so the text is
  // refused instead.
  if (deps_.switchGuard->hasActivePractice() || deps_.switchGuard->isFinalizing()) {
    return Ended{deps_.texts->switchDuringPracticeText(), "idle", "input_rejected", "input"};
  }
  deps_.switchProfile(target->id);
  run.profileId = target->id;
  // After a switch, explanations come in the interface language rather than the switched profile's
  // own setting.
  run.profile = {target->langCode, target->level, deps_.interfaceLanguage()};
  notifyUser(logger,
             deps_.texts->profileSwitchedText(target->langCode, target->level, *match.matched));
  return std::nullopt;
}

HeadStart<CorrectionFlow::PreparedAccess> CorrectionFlow::prepareModelAccess() {
  return HeadStart<PreparedAccess>(
      [loadModel = deps_.loadModel, resolveAccess = deps_.resolveAccess] {
        std::string modelId = loadModel();
        llm::LlmAccess access = resolveAccess(modelId);
        return PreparedAccess{std::move(modelId), std::move(access)};
      },
      deps_.runInBackground);
}

std::variant<CorrectionFlow::ModelChoice, CorrectionFlow::Ended> CorrectionFlow::resolveModelAccess(
    Run& run, HeadStart<PreparedAccess>& prepared) {
  const FlowLogger& logger = run.logger;
  // Blocks until the background lookup is done; a throw in the lookup surfaces here and ends the
  // run through runFlow's catch.
  const auto [modelId, access] = prepared.get();
  switch (access.kind) {
    case llm::LlmAccess::Kind::NoApiKey:
      logger.error("no API key configured");
      return Ended{deps_.texts->noApiKeyText(), "error", "input_rejected", "auth", true};
    case llm::LlmAccess::Kind::KeyringError:
      logger.error("failed to read API key", {{"error", access.error}});
      return Ended{deps_.texts->keyringUnavailableText(), "error", "input_rejected", "auth"};
    case llm::LlmAccess::Kind::NoSession:
      logger.error("no active session");
      return Ended{deps_.texts->noSessionText(), "error", "input_rejected", "auth", true};
    case llm::LlmAccess::Kind::Ok:
      break;
  }
  // An Ok access with no model is a broken answer and ends as a generic failure.
  if (!access.model) throw std::runtime_error("access resolved without a model");
  return ModelChoice{modelId, *access.model};
}

std::variant<llm::text::CheckResult, CorrectionFlow::Ended> CorrectionFlow::checkWithModel(
    Run& run, const std::string& text, const ModelChoice& choice) {
  const FlowLogger& logger = run.logger;
  logger.debug("calling LLM",
               {{"model", choice.modelId},
                {"textLength", static_cast<std::int64_t>(llm::text::utf16Length(text))}});
  // Closes the prepare phase: capture, language match and access lookup all count toward it.
  emitDiagnostic(run.context, {{"kind", "phase"},
                               {"phase", "prepare"},
                               {"durationMs", deps_.monotonicMs() - run.startedAt},
                               {"status", "succeeded"}});

  // The model call, with the keepalive running however it ends.
  auto recordCall = [&](const llm::LlmUsage& usage, const std::string& status) {
    deps_.runInBackground([save = deps_.saveLlmRequest, modelId = choice.modelId, usage, status,
                           profileId = run.profileId, token = run.writeToken, logger] {
      try {
        save(modelId, usage, status, profileId, token);
      } catch (const std::exception& e) {
        logger.error("failed to save llm request:", e.what());
      }
    });
  };
  llm::LlmOperationResult<llm::text::CheckResult> result;
  deps_.startKeepalive();
  try {
    result = deps_.checkText({text, choice.model, run.profile, run.request, run.context});
  } catch (...) {
    deps_.stopKeepalive();
    recordCall(llm::LlmUsage{}, "error");
    throw;
  }
  deps_.stopKeepalive();

  switch (result.status) {
    case llm::LlmOperationStatus::Rejected:
      logger.debug("input rejected by filter", {{"reason", result.reason}});
      return Ended{deps_.texts->rejectionText(result.reason), "idle", "input_rejected", "input"};
    case llm::LlmOperationStatus::ValidationError: {
      const auto error = result.validationError.value_or(llm::LlmValidationError{});
      logger.debug("input validation failed", {{"kind", validationKindName(error)}});
      return Ended{deps_.texts->validationErrorText(error), "idle", "schema_failed", "schema"};
    }
    case llm::LlmOperationStatus::LlmError: {
      const auto error = result.callError.value_or(llm::LlmCallError{});
      logger.warn("LLM call failed",
                  {{"kind", llm::llmErrorKindName(error.kind)},
                   {"status", error.statusCode ? nlohmann::json(*error.statusCode) : nullptr}});
      return Ended{deps_.texts->llmErrorText(error), "error", "transport_failed", "transport"};
    }
    case llm::LlmOperationStatus::Ok:
      break;
  }
  // Ok without data is a broken answer and ends as a generic failure.
  if (!result.data) throw std::runtime_error("check answered ok without data");
  const llm::LlmUsage usage = result.usage.value_or(llm::LlmUsage{});
  logger.debug(
      "LLM response",
      {{"confidence", result.data->confidence ? nlohmann::json(*result.data->confidence) : nullptr},
       {"errors", result.data->errors.size()},
       {"correctedLength",
        static_cast<std::int64_t>(llm::text::utf16Length(result.data->corrected))},
       {"usage", llm::toJson(usage)}});
  recordCall(usage, "success");
  // The credits refresh is fire-and-forget; a missing refresher or its failure changes nothing.
  deps_.runInBackground([refresh = deps_.refreshCredits, logger] {
    try {
      if (refresh) refresh();
    } catch (const std::exception& e) {
      logger.debug("failed to refresh credits", {{"error", e.what()}});
    }
  });
  return std::move(*result.data);
}

void CorrectionFlow::abortAfterResponse(Run& run) {
  run.logger.debug("aborted after LLM response, skipping paste");
  run.finish("cancelled", "cancelled");
  // Only the current flow resets the tray, so an overtaken flow cannot overwrite a newer flow's
  // status; a failing tray setter is ignored.
  if (deps_.requests->isCurrentFlowRequest(run.request)) {
    try {
      deps_.setTrayStatus("idle");
    } catch (...) {
    }
  }
}

HeadStart<CorrectionFlow::Stored> CorrectionFlow::storeCorrectionAhead(
    Run& run, const std::string& text, const llm::text::CheckResult& data) {
  // The job copies the text and answer but refers to run by reference, so run must outlive it.
  return HeadStart<Stored>([this, &run, text, data] { return storeCorrection(run, text, data); },
                           deps_.runInBackground, Unasked::FinishOnExit);
}

CorrectionFlow::Stored CorrectionFlow::storeCorrection(Run& run, const std::string& text,
                                                       const llm::text::CheckResult& data) {
  const double saveStart = deps_.monotonicMs();
  Stored stored;
  try {
    data::SaveCorrectionOptions options;
    options.sourceApp = "desktop-correction";
    options.sourceEventId = run.sourceEventId;
    options.writeToken = run.writeToken;
    // A failed save does not throw: it is marked failed, the paste still goes ahead, and the flow
    // ends as transport_failed.
    stored.correctionId = deps_.saveCorrection(text, data, run.profileId, options);
  } catch (const std::exception& e) {
    run.logger.error("failed to save correction:", e.what());
    stored.failed = true;
  }
  // A check with nothing worth storing stored nothing on purpose: only a failed save
  // is a failure of this phase.
  OJson persist = {{"kind", "phase"},
                   {"phase", "persist"},
                   {"durationMs", deps_.monotonicMs() - saveStart},
                   {"status", stored.failed ? "transport_failed" : "succeeded"}};
  if (stored.failed) persist["errorCategory"] = "unknown";
  emitDiagnostic(run.context, std::move(persist));
  return stored;
}

CorrectionFlow::Ended CorrectionFlow::showRewrite(Run& run, const std::string& text,
                                                  const llm::text::CheckResult& data,
                                                  std::int64_t correctionId) {
  run.logger.warn("the answer is not a correction of the selection, nothing pasted");
  // The card shows the answer with the not-a-correction notice; nothing goes into the document.
  deps_.events->emit(
      "correction-result",
      correctionResultPayload(data, correctionId, text, deps_.texts->notACorrectionNotice()));
  deps_.showPopup();
  deps_.events->emit("popup-shown", nullptr);
  run.logger.debug("popup shown");
  return Ended{std::nullopt, "idle", "schema_failed", "schema"};
}

std::optional<CorrectionFlow::Applied> CorrectionFlow::applyResult(
    Run& run, const std::string& text, const llm::text::CheckResult& data,
    HeadStart<Stored>& stored, const std::optional<platform::FocusedWindow>& capturedFocus) {
  const FlowLogger& logger = run.logger;
  Applied applied;
  // Nothing to paste: answers an empty Applied, which finishApplied reports as success.
  if (data.corrected.empty()) return applied;
  const bool autoPaste = deps_.loadAutoPaste();
  const bool showPopup = deps_.loadShowPopup();
  bool pasted = false;
  if (autoPaste) {
    // A cancel after the answer but before the paste answers nothing, and runFlow then reports an
    // abort without pasting.
    if (run.request->cancelled()) return std::nullopt;
    try {
      // The corrected text keeps the selection's own leading and trailing white space, so pasting
      // over the selection does not shift the text around it.
      switch (pasteBack(*deps_.capture, deps_.focus.get(), capturedFocus, logger,
                        keepSurroundingWhiteSpace(text, data.corrected), run.request)) {
        case PasteBack::Pasted:
          pasted = true;
          logger.debug("text pasted");
          break;
        case PasteBack::FocusMoved:
          applied.notPasted = deps_.texts->pasteSkippedFocusMovedText();
          break;
        case PasteBack::NotTaken:
          applied.notPasted = deps_.texts->pasteNotTakenText();
          break;
        case PasteBack::TakenOver:
          // The document may well be corrected: no failure, but the learner checks it.
          applied.notPasted = deps_.texts->pasteTakenOverText();
          break;
      }
    } catch (const ClipboardNotSaved& e) {
      // The clipboard the learner filled meanwhile stays theirs: no paste over it.
      if (e.ownerGone()) {
        logger.warn("the clipboard's owner went away while it was saved, nothing pasted");
        applied.notPasted = deps_.texts->clipboardOwnerGonePasteText();
      } else {
        logger.warn("the clipboard could not be saved in full, nothing pasted");
        applied.notPasted = deps_.texts->clipboardNotSavedPasteText(e.formats());
      }
    } catch (const ClipboardTakenMeanwhile&) {
      logger.warn("another application took the clipboard before the paste, nothing pasted");
      applied.notPasted = deps_.texts->clipboardTakenMeanwhilePasteText();
    }
  }
  // The card appears when the learner wants it, or whenever the text did not go in, so the
  // correction is never lost.
  if (showPopup || applied.notPasted) {
    try {
      deps_.events->emit("correction-result",
                         correctionResultPayload(data, stored.get().correctionId, text));
      deps_.showPopup();
      deps_.events->emit("popup-shown", nullptr);
      logger.debug("popup shown");
    } catch (const std::exception& e) {
      // The text is corrected, in place and stored: a card that cannot be shown
      // does not undo that.
      if (!pasted) throw;
      logger.warn("failed to show the popup:", e.what());
    }
  }
  // The learner is told why the paste did not happen on top of the card.
  if (applied.notPasted) notifyUser(logger, *applied.notPasted);
  return applied;
}

void CorrectionFlow::finishApplied(Run& run, const Applied& applied, const Stored& stored) {
  // Done means the text is in place: a correction that stayed in the card is not, nor
  // one that may or may not have gone in.
  setTrayStatus(run.logger, applied.notPasted ? "idle" : "success");
  run.logger.debug("flow complete");
  // A failed store overrides a successful paste in the terminal record, but not the tray status.
  if (stored.failed) {
    run.finish("transport_failed", "unknown");
  } else {
    run.finish("succeeded", std::nullopt);
  }
}

void CorrectionFlow::endAfterFailure(Run& run, const std::exception_ptr& failure) {
  const FlowLogger& logger = run.logger;
  // A timeout is the network's fault for the learner; a newer flow's cancel reports nothing, since
  // that flow owns the tray.
  if (run.request->cancelled()) {
    const std::string reason = run.request->reason().value_or(kReasonCancelled);
    logger.debug("request aborted", {{"reason", reason}});
    if (reason == kReasonTimeout) {
      report(logger, deps_.texts->aiErrorText("network"), "error");
      run.finish("timed_out", "timeout");
    } else {
      run.finish("cancelled", "cancelled");
    }
    return;
  }
  logger.error("failed to correct:", exceptionText(failure));
  report(logger, deps_.texts->aiErrorText("unknown"), "error");
  run.finish("transport_failed", "unknown");
}

// The default compose step: it ends the braced selection at once as rejected input and resets the
// tray, logging a tray failure instead of throwing it.
std::function<void(const ComposeHandOver&)> composeNotYetAvailable(
    std::function<void(const std::string& status)> setTrayStatus) {
  return [setTrayStatus = std::move(setTrayStatus)](const ComposeHandOver& handOver) {
    handOver.logger.info("braced selection: composing is not available yet, nothing pasted");
    handOver.logger.debug("status \u2192", "idle");
    try {
      if (setTrayStatus) setTrayStatus("idle");
    } catch (const std::exception& e) {
      handOver.logger.warn("failed to set tray status:", e.what());
    }
    if (handOver.finish) handOver.finish("input_rejected", "input");
  };
}

// Example: selection "  helo wrld \n" with corrected "hello world": trimmedEnd is "  helo wrld",
// trimmed "helo wrld", leading the two spaces, trailing " \n", answer "  hello world \n". A
// selection of only white space answers the correction unchanged.
std::string keepSurroundingWhiteSpace(const std::string& selection, const std::string& corrected) {
  const std::string trimmedEnd = llm::text::jsTrimEnd(selection);
  const std::string trimmed = llm::text::jsTrim(selection);
  if (trimmed.empty()) return corrected;
  const std::string leading = trimmedEnd.substr(0, trimmedEnd.size() - trimmed.size());
  const std::string trailing = selection.substr(trimmedEnd.size());
  return leading + llm::text::jsTrim(corrected) + trailing;
}

}  // namespace quorvo::correction
