#pragma once

#include <cstdint>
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

  std::optional<GrabFailure> grab(const std::string& id, const hotkeys::Accelerator& accelerator,
                                  Options options, std::function<void()> onRelease) override;
  void release(const std::string& id) override;
  bool isGrabbed(const std::string& id) const override;

  // After a window of the program lost the focus: whether the keyboard's focus is
  // still `window` or inside it (a toolkit focuses a child of its top-level
  // window). It is while a keyboard grab holds the keys for a moment (a hotkey of
  // another program, or of this one, pressed); it is not once the learner has
  // gone to another window.
  bool keyboardFocusWithin(unsigned long window);
  // How many presses of the grabbed keys the server has sent so far, read by the
  // main loop or not yet (a round trip first): a count that grew since the window
  // got the focus tells the program's own hotkey from another program's grab.
  std::uint64_t pressCount();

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
  // Whether a key event (an XKeyEvent) is a press of a grabbed key.
  bool isGrabbedPress(const void* event) const;
  unsigned int lockMasks() const;
  void setGrabs(const Grab& grab, bool on);

  Display* display_;
  TerminalTest isTerminal_;
  std::map<std::string, Grab> grabs_;
  unsigned int watch_ = 0;
  unsigned int idle_ = 0;
  std::uint64_t presses_ = 0;
};

}  // namespace quorvo::platform
