#include "core/correction/selection.h"

#include "core/llm/text/js_text.h"

namespace quorvo::correction {

namespace {

nlohmann::json infoJson(const ClipboardSnapshotInfo& info) {
  return {{"items", info.items}, {"changeCount", info.changeCount}};
}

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
    if (done_) return;
    try {
      capture_.restore();
    } catch (const std::exception& e) {
      logger_.error("clipboard restore failed:", e.what());
    }
  }
  std::string restore() {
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
                          const CancellationTokenPtr& signal) {
  checkSignal(signal);
  const ClipboardSnapshotInfo saved = capture.save();
  RestoreOnExit guard(capture, logger);
  logger.debug("clipboard saved", infoJson(saved));
  checkSignal(signal);
  capture.simulateCopy();
  if (capture.changeCount() == saved.changeCount) {
    logger.debug("clipboard unchanged after Cmd+C \u2014 no selection");
    guard.restore();
    return "";
  }
  checkSignal(signal);
  std::string text = capture.readText().value_or("");
  logger.debug("clipboard read",
               {{"length", static_cast<std::int64_t>(llm::text::utf16Length(text))}});
  guard.restore();
  logger.debug("clipboard restored after read");
  return text;
}

void pasteText(ClipboardCapture& capture, const FlowLogger& logger, const std::string& text,
               const CancellationTokenPtr& signal) {
  checkSignal(signal);
  const ClipboardSnapshotInfo saved = capture.save();
  RestoreOnExit guard(capture, logger);
  logger.debug("clipboard saved before paste", infoJson(saved));
  capture.writeTransient(text);
  capture.simulatePaste();
  guard.restore();
  logger.debug("clipboard restored after paste");
}

}  // namespace quorvo::correction
