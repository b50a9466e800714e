/*
 * Decides whether a request to switch profile happens at once, waits for confirmation, or is
 * ignored, depending on the state of an optional practice gate. request() switches directly when
 * no practice is active and otherwise stores the id as pending. confirm() then ends the session
 * early and switches, while finishing_ keeps new requests and cancels from changing the target
 * meanwhile. The gate state is read outside mutate and copied into shown_, so snapshotLocked
 * publishes it without calling into the gate.
 */
#include "core/switching/profile_switch_guard.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "core/data/profile_store.h"
#include "core/logs/log.h"

namespace quorvo::switching {

namespace {

void logWarn(const std::string& message) {
  logs::warn("webview::practice", "[practice] " + message);
}

}  // namespace

ProfileSwitchGuard::ProfileSwitchGuard(Dependencies deps)
    : PublishedStore("profileSwitchGuard"), deps_(std::move(deps)) {}

// The gate is replaced under its own mutex and handed out as a shared_ptr, so a caller keeps the
// gate it got even if setPracticeGate replaces it meanwhile.
std::shared_ptr<PracticeGate> ProfileSwitchGuard::gate() const {
  std::lock_guard lock(gateMutex_);
  return gate_;
}

// With no gate every field stays false, and nothing in the gate blocks a switch.
ProfileSwitchGuard::GateState ProfileSwitchGuard::readGate() const {
  GateState state;
  if (auto g = gate()) {
    state.active = g->hasActivePractice();
    state.finalizing = g->isFinalizing();
    state.judging = g->judgeRunning();
    state.busy = g->busy();
  }
  return state;
}

// The gate is read before mutate, so no gate call runs inside it; shown_ and the change are
// applied in the same update.
void ProfileSwitchGuard::publish(const std::function<void()>& change) {
  const GateState state = readGate();
  mutate([&] {
    shown_ = state;
    change();
  });
}

bool ProfileSwitchGuard::hasActivePractice() const {
  auto g = gate();
  return g && g->hasActivePractice();
}

bool ProfileSwitchGuard::isFinalizing() const {
  auto g = gate();
  return g && g->isFinalizing();
}

bool ProfileSwitchGuard::disabled() const {
  const GateState state = readGate();
  std::lock_guard lock(mutex_);
  return finishing_ || state.finalizing || state.judging || state.busy;
}

SwitchRequest ProfileSwitchGuard::request(std::int64_t id) {
  // The current profile is checked first, so asking for it is ignored and never reaches the
  // existence check.
  if (deps_.currentProfileId && deps_.currentProfileId() == id) return SwitchRequest::Ignored;
  // A profile that does not exist is neither switched to nor held for later.
  if (deps_.profileIds) {
    const auto ids = deps_.profileIds();
    if (std::find(ids.begin(), ids.end(), id) == ids.end())
      throw std::invalid_argument(data::noSuchProfileText(id));
  }
  const GateState state = readGate();
  if (state.judging || disabled()) return SwitchRequest::Ignored;
  // With practice active, the id replaces any earlier pending one and clears a previous failure.
  if (state.active) {
    bool held = false;
    mutate([&] {
      shown_ = state;
      // A confirmation that began meanwhile keeps its own target.
      if (finishing_) return;
      pending_ = id;
      failed_ = false;
      held = true;
    });
    return held ? SwitchRequest::Pending : SwitchRequest::Ignored;
  }
  // With no active practice, the switch happens right away on the calling thread.
  deps_.switchProfile(id);
  return SwitchRequest::Switched;
}

// Has no effect while a confirmation is finishing, because that confirmation keeps its target.
void ProfileSwitchGuard::cancel() {
  publish([&] {
    if (finishing_) return;
    pending_.reset();
    failed_ = false;
  });
}

void ProfileSwitchGuard::confirm() {
  std::optional<std::int64_t> target;
  // The blocked state and the id list are read before publish. A pending id whose profile no
  // longer exists is dropped without switching.
  const bool blocked = disabled();
  const auto ids = deps_.profileIds ? deps_.profileIds() : std::vector<std::int64_t>{};
  publish([&] {
    if (!pending_ || blocked || finishing_) return;
    if (std::find(ids.begin(), ids.end(), *pending_) == ids.end()) {
      pending_.reset();
      failed_ = false;
      return;
    }
    target = pending_;
    finishing_ = true;
    failed_ = false;
  });
  if (!target) return;

  // If endEarlyForSwitch returns false or throws, no switch happens: failed_ is set and pending_
  // stays, so the user can confirm again.
  bool switched = false;
  try {
    auto g = gate();
    // With no session left to end there is nothing to wait for.
    const bool ended = !g || g->endEarlyForSwitch();
    if (ended) {
      deps_.switchProfile(*target);
      switched = true;
    }
  } catch (const std::exception& e) {
    logWarn(std::string("failed to finish session before profile switch: ") + e.what());
  }
  publish([&] {
    finishing_ = false;
    if (switched) {
      if (pending_ == target) pending_.reset();
      failed_ = false;
    } else {
      failed_ = true;
    }
  });
}

// Setting or clearing the gate republishes, so shown_ follows the new gate.
void ProfileSwitchGuard::setPracticeGate(std::shared_ptr<PracticeGate> gate) {
  {
    std::lock_guard lock(gateMutex_);
    gate_ = std::move(gate);
  }
  practiceChanged();
}

void ProfileSwitchGuard::practiceChanged() {
  publish([] {});
}

// Reads the gate live rather than shown_, so the result can differ from the published state until
// the next publish.
ProfileSwitchGuard::Snapshot ProfileSwitchGuard::snapshot() const {
  const GateState state = readGate();
  std::lock_guard lock(mutex_);
  return {pending_,         finishing_,
          failed_,          state.active,
          state.finalizing, finishing_ || state.finalizing || state.judging || state.busy};
}

// Uses shown_ instead of the gate, so the JSON shows the gate as it was at the last publish.
nlohmann::json ProfileSwitchGuard::snapshotLocked() const {
  return {{"pendingProfileId", pending_ ? nlohmann::json(*pending_) : nlohmann::json(nullptr)},
          {"finishing", finishing_},
          {"failed", failed_},
          {"hasActivePractice", shown_.active},
          {"isFinalizing", shown_.finalizing},
          {"disabled", finishing_ || shown_.finalizing || shown_.judging || shown_.busy}};
}

}  // namespace quorvo::switching
