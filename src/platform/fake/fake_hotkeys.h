#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "platform/ports/hotkey_port.h"

namespace quorvo::platform {

// Records the grabs a test's code makes and plays the user's presses. Like a real
// desktop, a grab that fails has already let go of what its id held.
class FakeHotkeys : public HotkeyPort {
 public:
  struct Grab {
    hotkeys::Accelerator accelerator;
    Options options;
    std::function<void()> onRelease;
  };

  std::optional<GrabFailure> grab(const std::string& id, const hotkeys::Accelerator& accelerator,
                                  Options options, std::function<void()> onRelease) override;
  void release(const std::string& id) override;
  bool isGrabbed(const std::string& id) const override;

  // Another program holds `accelerator`: grabbing it fails with `error`.
  void takenByAnotherProgram(const hotkeys::Accelerator& accelerator, std::string error);
  // The user presses and releases what `id` holds; false when it holds nothing.
  bool press(const std::string& id);
  const Grab* held(const std::string& id) const;
  int grabCalls() const { return grabCalls_; }

 private:
  std::map<std::string, Grab> grabs_;
  std::map<std::string, std::string> taken_;  // normalised accelerator → error
  int grabCalls_ = 0;
};

}  // namespace quorvo::platform
