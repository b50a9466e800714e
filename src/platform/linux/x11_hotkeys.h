#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <variant>

#include "platform/ports/hotkey_port.h"

typedef struct _XDisplay Display;

namespace quorvo::platform {

// True when a window of this WM_CLASS ("instance.Class") is a terminal
// emulator the program knows (xterm, gnome-terminal, konsole, kitty, …).
bool isTerminalWindowClass(const std::string& windowClass);

// Hotkeys grabbed on the root window (each Caps Lock, Num Lock and Scroll Lock
// variant), on a connection of their own that the GLib main loop watches:
// handlers run on the main thread, once per press, at the key's release.
// Main thread only.
class X11Hotkeys : public HotkeyPort {
 public:
  using TerminalTest = std::function<bool(const std::string& windowClass)>;

  // `isTerminal` tells terminal emulators by their focused window's class (for
  // grabs that pass presses on to terminals).
  static std::variant<std::shared_ptr<X11Hotkeys>, std::string> open(
      TerminalTest isTerminal = isTerminalWindowClass, const std::string& displayName = {});
  ~X11Hotkeys() override;
  X11Hotkeys(const X11Hotkeys&) = delete;
  X11Hotkeys& operator=(const X11Hotkeys&) = delete;

  std::optional<std::string> grab(const std::string& id, const hotkeys::Accelerator& accelerator,
                                  Options options, std::function<void()> onRelease) override;
  void release(const std::string& id) override;
  bool isGrabbed(const std::string& id) const override;

 private:
  struct Grab {
    unsigned int keycode = 0;
    unsigned int modifiers = 0;
    std::string name;
    Options options;
    std::function<void()> onRelease;
    bool pressed = false;
  };

  friend struct X11HotkeysLoop;
  X11Hotkeys(Display* display, TerminalTest isTerminal);
  void processEvents();
  void scheduleDrain();
  void pressed(void* event);
  void released(void* event);
  unsigned int lockMasks() const;
  void setGrabs(const Grab& grab, bool on);

  Display* display_;
  TerminalTest isTerminal_;
  std::map<std::string, Grab> grabs_;
  unsigned int watch_ = 0;
  unsigned int idle_ = 0;
};

}  // namespace quorvo::platform
