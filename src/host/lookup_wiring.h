#pragma once

#include <functional>
#include <memory>

#include "core/correction/correction_flow.h"
#include "core/lookup/lookup_flow.h"
#include "core/switching/profile_switch_guard.h"
#include "host/host.h"

namespace quorvo::host {

// The profile switch guard: published as "profileSwitchGuard" with the commands
// profiles_request_switch, profiles_switch_cancel and profiles_switch_confirm. Needs
// the profile store (after installLearning).
void installProfileSwitch(Host& host);
std::shared_ptr<switching::ProfileSwitchGuard> switchGuardStore(const Host& host);

// The compose path of the correction flow, sharing everything the flow reaches.
std::function<void(const correction::ComposeHandOver&)> composePathFor(
    Host& host, const correction::CorrectionFlowDependencies& flow);
// The look-up flow, built from the correction flow's controller, capture, texts and
// tray call.
void installLookupFlow(Host& host, const correction::CorrectionFlowDependencies& flow);

// The chat state a look-up is tied to: the chat thread store's, set at install.
void setLookupChatState(lookup::LookupChatState state);

// Runs the look-up hotkey's flow for the current profile on a thread of its own.
void startLookup(Host& host);

}  // namespace quorvo::host
