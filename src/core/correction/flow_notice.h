#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/correction/flow_log.h"
#include "platform/ports/notifier_port.h"

namespace quorvo::correction {

inline constexpr const char* kNotificationTitle = "Quorvo";

// A call of the tray with a status or a reason; it may throw.
using TrayCall = std::function<void(const std::string&)>;

// Shows {"Quorvo", body}; a failure (no notifier, no service on the bus, a refused
// call) is logged at debug level and swallowed. Answers whether it was shown.
bool notifyFlowUser(const FlowLogger& logger, platform::NotifierPort* notifier,
                    const std::string& body);

// Shows a status on the tray; the tray only mirrors the flow, so a failure is
// logged and never stops it.
void setFlowTrayStatus(const FlowLogger& logger, const TrayCall& setTrayStatus,
                       const std::string& status);

// Tells the learner how a flow ended: `notice` (when there is one) in a
// notification and `trayStatus` on the tray. When the notification cannot be
// shown, the notice goes on the tray in place of the status (`showTrayNotice`),
// so a refusal is never told to nobody; without `showTrayNotice` the status stands.
void reportFlowEnd(const FlowLogger& logger, platform::NotifierPort* notifier,
                   const TrayCall& setTrayStatus, const TrayCall& showTrayNotice,
                   const std::optional<std::string>& notice, const std::string& trayStatus);

}  // namespace quorvo::correction
