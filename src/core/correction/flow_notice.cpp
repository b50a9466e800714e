/*
 * Shows a flow's notification and tray status without letting a std::exception escape; each
 * failure is logged instead. reportFlowEnd tries the notification first and uses the tray notice
 * only when the notification fails.
 */
#include "core/correction/flow_notice.h"

#include <stdexcept>

namespace quorvo::correction {

bool notifyFlowUser(const FlowLogger& logger, platform::NotifierPort* notifier,
                    const std::string& body) {
  try {
    // A missing notifier becomes an exception, so it takes the same logged, false-returning path
    // as a failed notify.
    if (!notifier) throw std::runtime_error("no notification service");
    notifier->notify(kNotificationTitle, body);
    return true;
  } catch (const std::exception& e) {
    logger.debug("notification failed:", e.what());
    return false;
  }
}

void setFlowTrayStatus(const FlowLogger& logger, const TrayCall& setTrayStatus,
                       const std::string& status) {
  logger.debug("status \u2192", status);
  try {
    if (setTrayStatus) setTrayStatus(status);
  } catch (const std::exception& e) {
    logger.warn("failed to set tray status:", e.what());
  }
}

void reportFlowEnd(const FlowLogger& logger, platform::NotifierPort* notifier,
                   const TrayCall& setTrayStatus, const TrayCall& showTrayNotice,
                   const std::optional<std::string>& notice, const std::string& trayStatus) {
  // No notice, a shown notification, or no tray fallback each end with the plain tray status;
  // otherwise the notice replaces it.
  if (!notice || notifyFlowUser(logger, notifier, *notice) || !showTrayNotice) {
    setFlowTrayStatus(logger, setTrayStatus, trayStatus);
    return;
  }
  // Light desktops often run no notification service: the reason would reach nobody.
  logger.debug("notice on the tray:", *notice);
  try {
    showTrayNotice(*notice);
  } catch (const std::exception& e) {
    logger.warn("failed to set tray status:", e.what());
  }
}

}  // namespace quorvo::correction
