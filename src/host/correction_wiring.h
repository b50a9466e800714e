#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "core/correction/correction_flow.h"
#include "host/host.h"
#include "platform/ports/notifier_port.h"

namespace quorvo::host {

// The correction road: one desktop clipboard for the process, the simulated keys,
// the notifier and the correction flow with everything it reaches; registers the
// six clipboard and key commands, each answered from a worker.
void installCorrection(Host& host);

// Runs the correct hotkey's flow for the current profile on a flow thread of its
// own: flows wait for the desktop and the model, and a newer press must be able to
// start (and cancel the older flow) while an older one still waits.
void startCorrection(Host& host);

// The notifier of the hotkey flows; nothing when the desktop offers none.
std::shared_ptr<platform::NotifierPort> correctionNotifier(const Host& host);
// The guard a profile switch consults while a practice session runs.
std::shared_ptr<const correction::ProfileSwitchGuard> profileSwitchGuard(const Host& host);

// At exit: the running capture ends (the user's content back, the program's text
// withdrawn), then what the program still owns goes to a clipboard manager or the keeper.
void handOverClipboardAtExit(Host& host);

// The X server is gone: the running capture ends as at a quit, so that no chord goes out
// and a flow that has its answer stores it; nothing is put back or handed over, as the
// clipboard went with the server. Returns within a bounded time even when the capture's
// own restore waits on the lost connection for good.
void endCaptureAfterDisplayLost(Host& host);

// Runs `fn` on the GTK main thread and waits for it (at most `cap`), rethrowing what
// it threw. For workers only: the main thread must never wait on itself.
void runOnMainThreadAndWait(std::function<void()> fn,
                            std::chrono::milliseconds cap = std::chrono::seconds(10));

}  // namespace quorvo::host
