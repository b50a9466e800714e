#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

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

// A save that could not read the user's clipboard whole (too large, or too slow to
// read): nothing was saved, and the clipboard must stay its owner's. `formats` names
// the targets that could not be read (empty when not even their list could be).
// `ownerGone`: the owner went away in the middle of the read, so the clipboard is empty
// now rather than left as it was.
class ClipboardNotSaved : public CaptureError {
 public:
  explicit ClipboardNotSaved(std::vector<std::string> formats, bool ownerGone = false)
      : CaptureError(ownerGone ? "the clipboard's owner went away while it was saved; it is empty"
                               : "the clipboard could not be saved in full; it is left as it is"),
        formats_(std::move(formats)),
        ownerGone_(ownerGone) {}
  const std::vector<std::string>& formats() const { return formats_; }
  bool ownerGone() const { return ownerGone_; }

 private:
  std::vector<std::string> formats_;
  bool ownerGone_ = false;
};

// Another application took the clipboard during a capture, before the program's chord
// or write: that is the learner's newest clipboard, so no chord or write goes over it
// and it stays.
class ClipboardTakenMeanwhile : public CaptureError {
 public:
  ClipboardTakenMeanwhile()
      : CaptureError("another application took the clipboard during the capture; it is kept") {}
};

// The answer of a save: `items` is 1 when the saved clipboard held text (also an empty
// text), else 0; `changeCount` the serial of the clipboard's newest event when the
// save began.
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
  // After a paste that was not taken, the application it was meant for is refused the
  // learner's content until the learner acts, however long that takes; only where the
  // desktop cannot show their acts does the refusal end after this long instead.
  std::chrono::milliseconds refuseAfterNotTaken{10000};
  // Reading the clipboard's text after a copy.
  std::chrono::milliseconds readTimeout{1000};
  // Reading every target for the snapshot: the size cap, and how long a transfer may
  // go without progress. A give-up refuses the correction, so the wait leaves room for
  // a loaded owner's first answer to a large text (seconds of work, no byte sent yet).
  std::size_t snapshotMaxBytes = 64u * 1024u * 1024u;
  std::chrono::milliseconds snapshotTimeout{2000};
  // How long a save waits for an earlier capture to restore before it takes over.
  std::chrono::milliseconds captureLockWait{10000};
};

// Where the clipboard stands for the capture. The states and the one function that
// moves them are in clipboard_capture.cpp, with the rules they keep.
enum class ClipState {
  User,       // the user's content as saved, or nothing saved yet
  Copied,     // the pressed application's copy (the selection) replaced it
  Offered,    // the program's text is on offer for the paste
  Elsewhere,  // someone else took the clipboard since: theirs stays
  Restored,   // the program put the user's content back
};

// What moves the state: one owner change, as the capture reads it.
enum class ClipInput {
  TargetCopied,     // the pressed application took it in answer to Ctrl+C, in time
  OtherTook,        // anyone else took it, or it lost its owner
  ProgramWrote,     // the program's text for the paste went on
  ProgramRestored,  // the program put the user's content back (or cleared its own)
  OwnerGone,        // the owner went away: nobody owns it
  NewSnapshot,      // a save took the clipboard as the user's content
};

// The transition table.
ClipState nextClipState(ClipState state, ClipInput input);

// Which of the program's own writes is under way, so that its take reads as what it is:
// its text for the paste, or the user's content going back. None between writes.
enum class OwnWrite { None, Text, UserContent };

// Where the focus was, as against the window the copy chord was sent to.
enum class WindowFocus { Unknown, Pressed, Other };

// The plain facts about one clipboard event that decide what it means.
struct ClipEventFacts {
  platform::ClipboardEvent::Kind kind = platform::ClipboardEvent::Kind::Taken;
  OwnWrite ownWrite = OwnWrite::None;
  // For another application's take: it came after a copy chord that awaits its answer
  // (or a late one still undone), it is dated no later than that chord plus the copy
  // cap (or undated), and it came from the pressed window's own connection.
  bool afterCopyChord = false;
  bool inTime = true;
  bool fromPressedConnection = false;
  // For a take dated after the copy's cap: whether the pressed application made it, and
  // whether the learner pressed a key or a button since the chord (nothing: unknown).
  bool fromPressedApplication = false;
  std::optional<bool> learnerActed;
  // The focus when the desktop reported the take; the focus when the event was read,
  // only asked for when the take's is unknown.
  WindowFocus focusAtTake = WindowFocus::Unknown;
  WindowFocus focusWhenRead = WindowFocus::Unknown;
};

// What an event feeds the table (nothing: it changes no owner, or it is an own take
// with no write under way).
std::optional<ClipInput> clipInputFor(const ClipEventFacts& facts);

// What a restore does: end the capture leaving the clipboard as it stands (Leave), put
// the user's content back, keep another owner's take, or, with no snapshot waiting (no
// capture to end, or the exit already put it back), touch nothing and answer "empty".
enum class RestoreAction { Leave, PutBack, KeepTheirs, Nothing };
RestoreAction restoreActionFor(ClipState state, bool pending);

// Whether a copy chord that had no answer within its cap is watched for after the
// restore: its late answer would replace the user's content.
bool watchForLateCopyAfter(ClipState state, bool copyUnanswered);

// What the watch for a late copy does after each event it hears.
enum class LateCopyStep { Wait, PutBack, Stop };
LateCopyStep lateCopyStepFor(ClipState state);

// Whether a save keeps the snapshot it has rather than reading the clipboard: what is
// there is what the program or the pressed application left, not the user's content.
bool keepSnapshotAtSave(ClipState state, bool pending);

// The steady clock the capture's waits are measured on.
using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

// What putting the user's content back means for what was saved: their content written
// again, an empty clipboard left empty, or an owner that offered nothing readable (no
// content a paste could get): left empty too.
enum class PutBackKind { Write, Empty, Unreadable };
PutBackKind putBackKindFor(const platform::ClipboardContents& saved);

// How a simulated chord ended. TakenOver (a paste only): another application took the
// clipboard while the paste waited and the target had not asked the program: the target
// may have pasted from that application (a clipboard history that takes every copy
// over serves the same text), so whether it pasted is not known.
enum class PasteResult { Taken, NotTaken, FocusMoved, TakenOver };

// The process-wide clipboard snapshot and the simulated copy and paste chords behind
// the six clipboard and key commands. One capture (save … restore) runs at a time; the
// snapshot holds every target of the user's clipboard and is kept until it has been
// put back. Calls block for their waits: run them on a worker, never on the main thread.
class ClipboardCapture {
 public:
  // `focus` tells which application the chords reach: only that application's copy
  // or paste counts, and a chord goes out only while it still has the focus. `now` is
  // the clock of the waits (the steady clock unless a test drives one).
  ClipboardCapture(std::shared_ptr<platform::ClipboardPort> clipboard,
                   std::shared_ptr<platform::KeyboardPort> keyboard, CaptureTimings timings = {},
                   std::shared_ptr<platform::FocusPort> focus = nullptr, SteadyNow now = {});
  ~ClipboardCapture();
  ClipboardCapture(const ClipboardCapture&) = delete;
  ClipboardCapture& operator=(const ClipboardCapture&) = delete;

  // Told when the user's content could not be put back (a late copy replaced it).
  void onNotPutBack(std::function<void()> tell);
  // Told when the pressed application answered Ctrl+C after the wait and its copy was
  // undone: the learner's clipboard is back, and nothing was corrected.
  void onLateCopyUndone(std::function<void()> tell);

  // cmd_clipboard_save. Waits while another capture is between its save and its restore.
  // Keeps a snapshot still pending while the clipboard holds what the program left there.
  // Throws ClipboardNotSaved when the user's content cannot be read whole: then no
  // capture runs and nothing waits to be restored.
  ClipboardSnapshotInfo save();
  // cmd_clipboard_change_count: the serial of the clipboard's newest event.
  std::uint32_t changeCount();
  // cmd_clipboard_write_transient. Throws CaptureError.
  void writeTransient(const std::string& text);
  // cmd_clipboard_restore: "restored" or "empty". Throws CaptureError; the snapshot then
  // stays for the next restore. Ends the capture that the save began either way.
  std::string restore();
  // simulate_copy: Ctrl+C once the modifiers are up, then the wait for the owner change.
  // Answers whether the pressed application copied; FocusMoved when `window` (or the
  // window focused at the call) lost the focus before the chord: nothing was sent. A
  // copy made after the focus left it (the user copied elsewhere) is no selection, and
  // it is left on the clipboard.
  PasteResult simulateCopy(std::optional<std::uint64_t> window = std::nullopt);
  // simulate_paste: Ctrl+V once the modifiers are up, then the wait until the focused
  // application has read the text and gone quiet. NotTaken when it never asked while the
  // program held the text: then nothing was pasted (other readers of the clipboard do not
  // count); TakenOver when another application took the clipboard before it asked (the
  // wait ends there, and their clipboard stays); FocusMoved as for the copy.
  PasteResult simulatePaste(std::optional<std::uint64_t> window = std::nullopt);
  // The clipboard's text after a copy, or nothing when it offers none.
  std::optional<std::string> readText();

  // Ends capturing for the program's exit: no chord goes out from now on and no new
  // capture starts, a running wait ends at once, and the running capture's restore
  // withdraws the program's text and puts the user's content back. Waits for that at
  // most `cap`; after it, puts the content back itself. Answers whether the capture
  // ended within the cap.
  bool close(std::chrono::milliseconds cap);

  // Whether the last capture's restore kept another application's take (the learner
  // copied elsewhere meanwhile).
  bool keptAnotherTake() const;

  // Whether a snapshot is waiting to be put back.
  bool hasSnapshot() const;
  ClipState state() const;

 private:
  // The chord whose answer is awaited: who was pressed, where in the stream and when.
  struct Chord {
    char letter = 'c';
    std::optional<std::uint64_t> window;
    std::uint64_t serial = 0;
    std::uint64_t time = 0;
    // A copy chord whose owner change did not come within its cap.
    bool unanswered = false;
    // The learner's presses are watched from the chord on.
    bool learnerWatched = false;
  };
  struct Seen {
    platform::ClipboardEvent event;
    std::optional<ClipInput> input;
    // A take made by the pressed window's own application.
    bool pressedApplication = false;
  };

  void acquireCapture();
  void releaseCapture();
  void waitForModifiers(const std::string& command);
  bool focusStayed(const std::optional<std::uint64_t>& window, const std::string& command);
  void sendChord(char letter, const std::string& command);
  std::vector<Seen> advance();
  std::optional<ClipInput> classify(const platform::ClipboardEvent& event,
                                    bool& pressedApplication);
  platform::ClipboardContents readSnapshot();
  void stopLearnerWatch();
  void tellLateCopyUndone();
  void step(ClipInput input, const std::string& why);
  void putBack(const std::string& context);
  bool closing() const;
  void refuseWhenClosing(const std::string& command);
  void watchForLateCopy(std::uint64_t generation);
  std::optional<std::uint64_t> focusedWindow();
  std::chrono::milliseconds until(std::chrono::steady_clock::time_point end) const;
  void stopLateWatch();
  void tellNotPutBack();

  std::shared_ptr<platform::ClipboardPort> clipboard_;
  std::shared_ptr<platform::KeyboardPort> keyboard_;
  CaptureTimings timings_;
  std::shared_ptr<platform::FocusPort> focus_;
  SteadyNow now_;
  std::function<void()> tellNotPutBack_;
  std::function<void()> tellLateCopyUndone_;

  mutable std::mutex mutex_;
  std::condition_variable captureFree_;
  bool captureBusy_ = false;
  // One reader of the event stream at a time.
  std::mutex streamMutex_;

  // Guarded by mutex_.
  // The state; it moves only in step(). Everything else below is a plain fact the
  // rules read (who waits, what was written, which chord awaits), never a decision.
  ClipState state_ = ClipState::User;
  // Set by close(): the program is ending, no chord and no new capture.
  bool closing_ = false;
  std::uint64_t seen_ = 0;
  // The server time of the newest owner change the state has taken in.
  std::uint64_t lastChangeTime_ = 0;
  // The user's content as last saved, and whether it still waits to be put back (set
  // by a save, cleared when a restore or the exit ended the capture).
  // Shared, so that putting it back (after every read, before the model is asked) hands
  // the content on without copying it; a save replaces it whole, never changes it.
  std::shared_ptr<const platform::ClipboardContents> snapshot_;
  bool pending_ = false;
  bool keptAnotherTake_ = false;
  bool learnerWatched_ = false;
  // The program's write under way until its take is heard.
  OwnWrite ownWrite_ = OwnWrite::None;
  // Clients that asked the program for content before the running paste's chord (a
  // clipboard history tool reads every new owner): their reads are no paste.
  std::vector<std::uint64_t> knownReaders_;
  std::optional<Chord> chord_;
  // The copy's chord whose late answer is still undone after the restore.
  std::optional<Chord> lateChord_;
  std::uint64_t lateGeneration_ = 0;
  std::thread lateWatch_;
};

}  // namespace quorvo::correction
