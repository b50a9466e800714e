#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/app/cancellation.h"
#include "core/correction/clipboard_capture.h"
#include "core/correction/flow_log.h"
#include "platform/ports/focus_port.h"

namespace quorvo::correction {

// The selected text of the focused application, "" when nothing is selected: the
// user's clipboard is saved, Ctrl+C copies the selection, the clipboard comes back.
// Throws CaptureError when a step fails and OperationAborted when `signal` fires
// between steps; the clipboard is put back on every way out after the save.
// `window`, when the caller already looked it up, is the window the copy is for.
std::string readSelection(ClipboardCapture& capture, const FlowLogger& logger,
                          const CancellationTokenPtr& signal,
                          std::optional<std::uint64_t> window = std::nullopt);

// Replaces the selection of the focused application by `text` through the clipboard,
// and puts the user's clipboard back on every way out after the save. NotTaken when
// the application never took the text (nothing was pasted), TakenOver when another
// application took the clipboard first (whether it pasted is not known), FocusMoved
// when the window lost the focus before the chord (nothing sent). Throws as
// readSelection does; `window` as there.
PasteResult pasteText(ClipboardCapture& capture, const FlowLogger& logger, const std::string& text,
                      const CancellationTokenPtr& signal,
                      std::optional<std::uint64_t> window = std::nullopt);

// The window that had the focus when the selection was captured: the result goes back
// only there. Nothing when it could not be told (then the paste is never held back).
std::optional<platform::FocusedWindow> captureFocus(platform::FocusPort* focus);

enum class PasteBack { Pasted, FocusMoved, NotTaken, TakenOver };

// Pastes `text` over the captured selection unless another window has the focus now
// than at the capture; answers what happened. Throws as pasteText does.
PasteBack pasteBack(ClipboardCapture& capture, platform::FocusPort* focus,
                    const std::optional<platform::FocusedWindow>& captured,
                    const FlowLogger& logger, const std::string& text,
                    const CancellationTokenPtr& signal);

}  // namespace quorvo::correction
