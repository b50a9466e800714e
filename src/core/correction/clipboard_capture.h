#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/ports/clipboard_port.h"
#include "platform/ports/focus_port.h"
#include "platform/ports/keyboard_port.h"

namespace quorvo::correction {

// The native log target of the clipboard and key commands.
inline constexpr const char* kClipboardLogTarget = "app_lib::win";

// A clipboard or key command that failed; what() is the plain text the caller is answered.
class CaptureError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The answer of a save: `items` is 1 when the saved clipboard held text (also an empty
// text), else 0; `changeCount` the clipboard's change counter when the save began.
struct ClipboardSnapshotInfo {
  int items = 0;
  std::uint32_t changeCount = 0;
};

// The waits of a capture. Each stands for an event and ends as soon as it happens.
struct CaptureTimings {
  // The user's hotkey modifiers must be up before a chord, or the target sees them too.
  std::chrono::milliseconds modifiersCap{2000};
  // The target's copy: the clipboard owner changes after Ctrl+C.
  std::chrono::milliseconds copyCap{1000};
  // After a copy that did not land within its cap, how long a late one is still undone.
  std::chrono::milliseconds lateCopyGrace{2000};
  // The target's request for the pasted text, then this long without another request.
  std::chrono::milliseconds pasteQuiet{100};
  std::chrono::milliseconds pasteCap{2000};
  // After the cap, how long the text stays on offer to a slow target while the program
  // still owns the clipboard.
  std::chrono::milliseconds pasteLateGrace{1000};
  // Reading the clipboard's text after a copy.
  std::chrono::milliseconds readTimeout{1000};
  // Reading every target for the snapshot.
  std::size_t snapshotMaxBytes = 64u * 1024u * 1024u;
  std::chrono::milliseconds snapshotTimeout{1000};
  // How long a save waits for an earlier capture to restore before it takes over.
  std::chrono::milliseconds captureLockWait{10000};
};

// The process-wide clipboard snapshot and the simulated copy and paste chords behind
// the six clipboard and key commands. One capture (save … restore) runs at a time; the
// snapshot holds every target of the user's clipboard and is kept until it has been
// put back. Calls block for their waits: run them on a worker, never on the main thread.
class ClipboardCapture {
 public:
  // `focus` tells which application the chords reach: only that application's copy
  // or paste counts. Without it any application's does.
  ClipboardCapture(std::shared_ptr<platform::ClipboardPort> clipboard,
                   std::shared_ptr<platform::KeyboardPort> keyboard, CaptureTimings timings = {},
                   std::shared_ptr<platform::FocusPort> focus = nullptr);
  ~ClipboardCapture();
  ClipboardCapture(const ClipboardCapture&) = delete;
  ClipboardCapture& operator=(const ClipboardCapture&) = delete;

  // cmd_clipboard_save. Waits while another capture is between its save and its restore.
  // Keeps a snapshot still pending while the clipboard holds the program's own text.
  ClipboardSnapshotInfo save();
  // cmd_clipboard_change_count.
  std::uint32_t changeCount();
  // cmd_clipboard_write_transient. Throws CaptureError.
  void writeTransient(const std::string& text);
  // cmd_clipboard_restore: "restored" or "empty". Throws CaptureError; the snapshot then
  // stays for the next restore. Ends the capture that the save began either way.
  std::string restore();
  // simulate_copy: Ctrl+C once the modifiers are up, then the wait for the owner change.
  // Answers whether the focused application copied. Another application's copy in the
  // meantime (the user copied elsewhere) is no selection, and it is left on the clipboard.
  // `window` is the focused window when the caller already knows it (saves a look-up
  // right after the user lets go of the keys).
  bool simulateCopy(std::optional<std::uint64_t> window = std::nullopt);
  // simulate_paste: Ctrl+V once the modifiers are up, then the wait until the focused
  // application has read the text and gone quiet. Answers false when it never asked:
  // then nothing was pasted (other readers of the clipboard do not count). `window` as
  // for the copy.
  bool simulatePaste(std::optional<std::uint64_t> window = std::nullopt);
  // The clipboard's text after a copy, or nothing when it offers none.
  std::optional<std::string> readText();

  // Whether a snapshot is waiting to be put back.
  bool hasSnapshot() const;

 private:
  struct Snapshot {
    platform::ClipboardContents contents;
    // The counter at which the clipboard last held exactly these contents.
    std::uint32_t baseCount = 0;
    bool wroteTransient = false;
    // The counter while the clipboard holds what the program left there: its transient
    // text, or whatever a failed restore could not replace.
    std::optional<std::uint32_t> ownWriteCount;
  };

  void acquireCapture();
  void releaseCapture();
  void waitForModifiers(const std::string& command);
  void sendChord(char letter, const std::string& command);
  void keepAfterFailure(std::uint32_t count);
  void watchForLateCopy(std::uint64_t generation, Snapshot snapshot, std::uint32_t since,
                        std::optional<std::uint64_t> copyWindow);
  std::optional<std::uint64_t> focusedWindow();
  bool stillOwnsTransient();
  void stopLateWatch();

  std::shared_ptr<platform::ClipboardPort> clipboard_;
  std::shared_ptr<platform::KeyboardPort> keyboard_;
  CaptureTimings timings_;
  std::shared_ptr<platform::FocusPort> focus_;

  mutable std::mutex mutex_;
  std::condition_variable captureFree_;
  bool captureBusy_ = false;
  std::optional<Snapshot> slot_;
  // Set when the last copy's owner change did not come within its cap.
  bool copyUnconfirmed_ = false;
  // The window focused when the last copy chord went out: only its application's late
  // copy is undone.
  std::optional<std::uint64_t> copyWindow_;
  std::optional<std::uint64_t> lateCopyWindow_;
  // The user's clipboard while a late copy may still land on it.
  std::optional<Snapshot> lateGuard_;
  std::uint64_t lateGeneration_ = 0;
  std::thread lateWatch_;
};

}  // namespace quorvo::correction
