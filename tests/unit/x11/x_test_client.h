#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvo::testing {

// One key event a test window received.
struct KeyRecord {
  bool press = false;
  // The Latin keysym of the key in the event's own group ("c", "Control_L", …).
  std::string key;
  bool control = false;
  bool shift = false;
  bool alt = false;
  // The layout group the event was typed in.
  int group = 0;
};

// How a played clipboard manager goes about a save.
struct ClipboardManagerScript {
  // Asked to save, it first asks the clipboard's owner for its TARGETS this many times,
  // `askEvery` apart (a manager at work on a large content).
  int asks = 0;
  std::chrono::milliseconds askEvery{0};
  // Then it saves; false: it goes silent and never answers (a stuck manager).
  bool saves = true;
};

// Another X client of the test, on its own connection: a window that records
// the keys it gets, the keyboard as a user would press it (XTest), an owner
// that never answers, a program holding a key. Xlib stays inside.
class XTestClient {
 public:
  explicit XTestClient(const std::string& display);
  ~XTestClient();
  XTestClient(const XTestClient&) = delete;
  XTestClient& operator=(const XTestClient&) = delete;

  bool connected() const;

  // A mapped top-level window with WM_CLASS instance.className that records
  // key events and holds the keyboard focus. Answers its id.
  std::uint64_t showFocusedWindow(const std::string& instance, const std::string& className);
  // A child window inside the last shown one takes the focus (as a toolkit's
  // inner widget window would). Answers its id.
  std::uint64_t focusChild();
  // Plays a window manager that names `window` the active one.
  void announceActiveWindow(std::uint64_t window);
  // The window manager dies: its check window goes, its properties on the root stay.
  void endWindowManager();
  // The keyboard's locked layout group.
  int lockedGroup();
  void lockGroup(int group);

  // Key events received so far, waiting up to `cap` until at least `count`.
  std::vector<KeyRecord> keys(std::size_t count, std::chrono::milliseconds cap);

  // Presses (or releases) the key of `keysymName` ("Control_L", "c").
  void key(const std::string& keysymName, bool press);

  // Presses (or releases) the key of `keysymName` on a keyboard device of the server's
  // own, as a user's key comes, rather than through XTest's device as key() does.
  void deviceKey(const std::string& keysymName, bool press);

  // The XInput device id of the first slave keyboard the server marks as XTest's
  // (`simulated`) or not (a keyboard of its own, as a user's is); -1 when there is none.
  int keyboardDevice(bool simulated);

  // Presses (or releases) the pointer's button `number` (4 to 7: the wheel).
  void button(unsigned int number, bool press);

  // Takes the clipboard and never answers a request.
  void takeClipboardSilently();

  // The window that owns the named selection ("PRIMARY"), or 0.
  std::uint64_t selectionOwner(const std::string& selection);

  // Reads the clipboard's UTF8_STRING from a window of this client, as an
  // application pasting would, the request dated `time` (0: CurrentTime, undated);
  // nothing when no answer came within `cap`.
  std::optional<std::string> readClipboard(std::chrono::milliseconds cap, std::uint64_t time = 0);

  // Grabs Control+Shift+`keysymName` on the root window, as another program would.
  void grabControlShift(const std::string& keysymName);

  // Plays a clipboard manager on a thread of its own until this client goes:
  // asked to save, it copies the listed targets and then owns the clipboard
  // with them (as `script` has it). Answers how many saves it has done so far.
  void startClipboardManager(ClipboardManagerScript script = {});
  int clipboardManagerSaves() const;

  // Sets the keyboard's layouts (setxkbmap), for example "ru,us" or "us(dvorak)",
  // with the keyboard options given and no others.
  static bool setLayouts(const std::string& display, const std::string& layouts,
                         const std::string& options = {});
  // Swaps what the keys of two keysyms type, through the core keyboard mapping
  // as xmodmap would.
  void swapKeys(const std::string& first, const std::string& second);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// An application owning the clipboard on a connection and a thread of its own, written
// for the rare roads of a transfer: it serves its names whole, or in increments above
// `piece` bytes, several transfers at once; it can stand still in the middle of its first
// incremental transfers, and refuse a name the first times it is asked.
class ScriptedOwner {
 public:
  struct Script {
    // Names and their bytes, served with the name as their type.
    std::vector<std::pair<std::string, std::string>> targets;
    std::size_t piece = 64 * 1024;
    // The first `pausedTransfers` incremental transfers stand still for `pause` once
    // `pauseAfter` pieces have gone (the owner serves everything else meanwhile).
    int pausedTransfers = 0;
    int pauseAfter = 2;
    std::chrono::milliseconds pause{0};
    // Names refused this many times before they are served.
    std::map<std::string, int> refusals;
    // The first `lateAnswers` requests for content are answered `answerDelay` after they
    // came (the owner serves everything else meanwhile).
    int lateAnswers = 0;
    std::chrono::milliseconds answerDelay{0};
    // The size an incremental transfer announces (0: its content's own).
    std::size_t announce = 0;
  };
  // Takes the clipboard; owns() says whether it could.
  ScriptedOwner(const std::string& display, Script script);
  ~ScriptedOwner();
  ScriptedOwner(const ScriptedOwner&) = delete;
  ScriptedOwner& operator=(const ScriptedOwner&) = delete;

  bool owns() const;
  // Incremental transfers begun, and those that went to their end.
  int transfersBegun() const;
  int transfersEnded() const;
  // Late answers sent so far.
  int lateAnswered() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvo::testing
