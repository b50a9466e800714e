/*
 * Captures the selected text and pastes results back through the user's clipboard, saving the
 * clipboard first each time and putting it back however the step ends. readSelection and pasteText
 * both save the clipboard, let a RestoreOnExit guard hold the restore, and simulate the copy or
 * paste chord. On the normal paths they restore explicitly, so a restore failure there reaches the
 * caller. pasteBack first compares the focused window with the one captureFocus saw at capture
 * time, only then pastes, and maps the paste result to what the flow reports.
 */
#include "core/correction/selection.h"

#include "core/llm/text/js_text.h"

namespace quorvo::correction {

namespace {

nlohmann::json infoJson(const ClipboardSnapshotInfo& info) {
  return {{"items", info.items}, {"changeCount", info.changeCount}};
}

// A null signal means the step cannot be cancelled.
void checkSignal(const CancellationTokenPtr& signal) {
  if (signal) signal->throwIfCancelled();
}

// Puts the user's clipboard back when the capture ends early; a restore that fails
// there is logged so the first failure stays the one reported.
class RestoreOnExit {
 public:
  RestoreOnExit(ClipboardCapture& capture, const FlowLogger& logger)
      : capture_(capture), logger_(logger) {}
  ~RestoreOnExit() {
    // After an explicit restore the destructor does nothing, so the clipboard is never restored
    // twice.
    if (done_) return;
    try {
      capture_.restore();
    } catch (const std::exception& e) {
      // The failure is logged rather than thrown so that it does not replace the error already
      // unwinding the stack.
      logger_.error("clipboard restore failed:", e.what());
    }
  }
  std::string restore() {
    // done_ is set before the call, so if restore throws, the guard does not try again during
    // unwinding and the caller sees this failure.
    done_ = true;
    return capture_.restore();
  }

 private:
  ClipboardCapture& capture_;
  const FlowLogger& logger_;
  bool done_ = false;
};

}  // namespace

std::string readSelection(ClipboardCapture& capture, const FlowLogger& logger,
                          const CancellationTokenPtr& signal, std::optional<std::uint64_t> window) {
  checkSignal(signal);
  const ClipboardSnapshotInfo saved = capture.save();
  // The guard is created only after save has returned, so a save that throws leaves nothing to put
  // back.
  RestoreOnExit guard(capture, logger);
  logger.debug("clipboard saved", infoJson(saved));
  checkSignal(signal);
  const PasteResult copied = capture.simulateCopy(window);
  if (copied == PasteResult::FocusMoved) {
    logger.info("focus moved before the copy, nothing copied");
    guard.restore();
    return "";
  }
  // NotTaken and TakenOver are both treated as no selection, and the capture answers "".
  if (copied != PasteResult::Taken) {
    logger.debug("clipboard unchanged after Cmd+C \u2014 no selection");
    guard.restore();
    return "";
  }
  checkSignal(signal);
  // A clipboard without text after the copy reads as "".
  std::string text = capture.readText().value_or("");
  logger.debug("clipboard read",
               {{"length", static_cast<std::int64_t>(llm::text::utf16Length(text))}});
  guard.restore();
  logger.debug("clipboard restored after read");
  return text;
}

PasteResult pasteText(ClipboardCapture& capture, const FlowLogger& logger, const std::string& text,
                      const CancellationTokenPtr& signal, std::optional<std::uint64_t> window) {
  checkSignal(signal);
  const ClipboardSnapshotInfo saved = capture.save();
  RestoreOnExit guard(capture, logger);
  logger.debug("clipboard saved before paste", infoJson(saved));
  // The text is written only after the guard exists, so the user's clipboard comes back even when
  // the write or the paste throws.
  capture.writeTransient(text);
  const PasteResult taken = capture.simulatePaste(window);
  guard.restore();
  logger.debug("clipboard restored after paste");
  return taken;
}

std::optional<platform::FocusedWindow> captureFocus(platform::FocusPort* focus) {
  if (!focus) return std::nullopt;
  return focus->focusedWindow();
}

PasteBack pasteBack(ClipboardCapture& capture, platform::FocusPort* focus,
                    const std::optional<platform::FocusedWindow>& captured,
                    const FlowLogger& logger, const std::string& text,
                    const CancellationTokenPtr& signal) {
  std::optional<std::uint64_t> window;
  // Without a captured window or a focus port, the check is skipped and the paste goes ahead.
  if (captured && focus) {
    const auto now = focus->focusedWindowId();
    // A current window that cannot be told counts as moved, so the paste is held back.
    if (!now || *now != captured->id) {
      logger.info("focus moved since the capture, not pasting");
      return PasteBack::FocusMoved;
    }
    // Just checked: the paste need not look the focus up again.
    if (*now != 0) window = *now;
  }
  switch (pasteText(capture, logger, text, signal, window)) {
    case PasteResult::Taken:
      return PasteBack::Pasted;
    case PasteResult::FocusMoved:
      logger.info("focus moved before the paste, not pasting");
      return PasteBack::FocusMoved;
    case PasteResult::TakenOver:
      logger.warn(
          "another application took the clipboard during the paste, whether the text went in "
          "is not known");
      return PasteBack::TakenOver;
    case PasteResult::NotTaken:
      break;
  }
  logger.warn("the focused application did not take the text, nothing pasted");
  return PasteBack::NotTaken;
}

}  // namespace quorvo::correction
