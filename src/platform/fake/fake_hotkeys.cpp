/*
 * Keeps grabs in a map by id, and accelerators held by other programs in a second map keyed by
 * their normalised form, so that differently written chords match. press runs a grab's handler as
 * the user's key release would.
 */
#include "platform/fake/fake_hotkeys.h"

namespace quorvo::platform {

std::optional<HotkeyPort::GrabFailure> FakeHotkeys::grab(const std::string& id,
                                                         const hotkeys::Accelerator& accelerator,
                                                         Options options,
                                                         std::function<void()> onRelease) {
  // Counts every call, failed ones included.
  ++grabCalls_;
  // The old grab is dropped before the conflict check, so a grab that fails leaves its id holding
  // nothing.
  grabs_.erase(id);
  if (auto it = taken_.find(hotkeys::normalizeAccelerator(accelerator)); it != taken_.end()) {
    return GrabFailure{GrabFailure::Reason::Taken, it->second};
  }
  grabs_[id] = Grab{accelerator, options, std::move(onRelease)};
  return std::nullopt;
}

void FakeHotkeys::release(const std::string& id) {
  grabs_.erase(id);
}

bool FakeHotkeys::isGrabbed(const std::string& id) const {
  return grabs_.count(id) > 0;
}

void FakeHotkeys::takenByAnotherProgram(const hotkeys::Accelerator& accelerator,
                                        std::string error) {
  taken_[hotkeys::normalizeAccelerator(accelerator)] = std::move(error);
}

bool FakeHotkeys::press(const std::string& id) {
  auto it = grabs_.find(id);
  if (it == grabs_.end()) return false;
  // The handler may release or replace its own grab.
  auto handler = it->second.onRelease;
  if (handler) handler();
  return true;
}

const FakeHotkeys::Grab* FakeHotkeys::held(const std::string& id) const {
  auto it = grabs_.find(id);
  // The pointer becomes invalid on any later grab or release of the same id, since both erase the
  // map entry.
  return it == grabs_.end() ? nullptr : &it->second;
}

}  // namespace quorvo::platform
