#pragma once

#include <string>

#include "core/app/cancellation.h"
#include "core/correction/clipboard_capture.h"
#include "core/correction/flow_log.h"

namespace quorvo::correction {

// The selected text of the focused application, "" when nothing is selected: the
// user's clipboard is saved, Ctrl+C copies the selection, the clipboard comes back.
// Throws CaptureError when a step fails and OperationAborted when `signal` fires
// between steps; the clipboard is put back on every way out after the save.
std::string readSelection(ClipboardCapture& capture, const FlowLogger& logger,
                          const CancellationTokenPtr& signal);

// Replaces the selection of the focused application by `text` through the clipboard,
// and puts the user's clipboard back on every way out after the save. Throws as
// readSelection does.
void pasteText(ClipboardCapture& capture, const FlowLogger& logger, const std::string& text,
               const CancellationTokenPtr& signal);

}  // namespace quorvo::correction
