/*
 * Builds every subsystem against one Host by calling each installer in a fixed sequence, starting
 * with the native, window and plugin command tables. Each installer adds its services, stores and
 * commands to the same Host, so later installers may read what earlier ones left there.
 */
#include "host/subsystems.h"

#include "host/account_wiring.h"
#include "host/card_commands.h"
#include "host/chat_wiring.h"
#include "host/correction_wiring.h"
#include "host/desktop_wiring.h"
#include "host/frame_wiring.h"
#include "host/history_wiring.h"
#include "host/layout_commands.h"
#include "host/learning_wiring.h"
#include "host/llm_wiring.h"
#include "host/lookup_wiring.h"
#include "host/logs_wiring.h"
#include "host/native_commands.h"
#include "host/practice_wiring.h"
#include "host/plugin_commands.h"
#include "host/practice_material_wiring.h"
#include "host/resilience_wiring.h"
#include "host/settings_wiring.h"
#include "host/sync_wiring.h"
#include "host/tray_wiring.h"
#include "host/update_wiring.h"
#include "host/window_commands.h"

namespace quorvo::host {

void installSubsystems(Host& host) {
  registerNativeCommands(host);
  registerWindowCommands(host);
  registerPluginCommands(host);
  installFrame(host);
  installResilience(host);
  // The tray reads the frame's language when it is built, so installFrame must come before it.
  installTray(host);
  installLlm(host);
  installLearning(host);
  installProfileSwitch(host);
  installAccount(host);
  installPractice(host);
  // Sync reads the account's session and switch guard, so it follows installAccount.
  installSync(host);
  installPracticeMaterial(host);
  installCorrection(host);
  installDesktop(host);
  installCardCommands(host);
  installChat(host);
  installLayoutCommands(host);
  installLogs(host);
  installUpdates(host);
  installHistory(host);
  installSettings(host);
  // One line per subsystem, in the order they depend on one another.
}

}  // namespace quorvo::host
