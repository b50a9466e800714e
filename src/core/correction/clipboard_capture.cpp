// The clipboard during a capture, as a state machine over the clipboard's events.
//
// Rules it keeps:
// - The user's content is put back only from Copied or Offered: nobody but the program,
//   and the pressed application in answer to Ctrl+C, has owned the clipboard since the
//   save. Anyone else's take (a copy or cut of the user's own) moves to Elsewhere, and
//   theirs stays.
// - A put-back is dated at the last owner change the state took in, the program's own
//   release included (the desktop judges a later take against it), so an owner who took
//   the clipboard after it, still unheard of, keeps it.
// - A take is the pressed application's copy only when it comes after the chord, while
//   that window still has the focus, and is dated no later than the chord plus the copy
//   cap. The focus is the one when the desktop reported the take; only when that is
//   unknown does the pressed window's own connection count as the copy, and anyone
//   else's take is judged by the focus when it is read (clipInputFor).
// - Another application's take while the pressed window has the focus may be a helper
//   process serving the pressed application's clipboard, or the learner's copy made
//   elsewhere: it is read at once, and when the pressed application itself copies
//   within the wait, that earlier take was the learner's new clipboard, and it is what
//   goes back at the restore.
// - A take dated after the cap is still the chord's own answer, late, when the pressed
//   application made it and the learner has pressed nothing since the chord: it is
//   undone, and the learner is told the application answered too slowly. Once they act,
//   such a take is their own copy and stays.
// - A take by someone else during a save means the learner copied meanwhile: the save
//   reads again, so that what goes back is their newest clipboard. A take between the
//   save and the program's chord or write is their new clipboard too: no chord or write
//   goes over it (ClipboardTakenMeanwhile).
// - The program's text is on offer only until the paste wait ends; after a paste that was
//   not taken, the application it was meant for is refused what that paste can be
//   (ClipboardPort::refuseRequestsFrom): a request dated at or before the paste's Ctrl+V
//   never gets the learner's content; any other (undated, or dated when a deferred
//   callback asks) gets it only once the learner has acted after the give-up, with no
//   limit in time while their acts can be seen. The learner's own Ctrl+V comes with a key
//   press and is served at once; the program's next paste offers its own text, which is
//   served; nothing is refused when the application never asks.
// - Each chord goes out only while the window it is meant for still has the focus.
// - A take reads as the copy only while a copy chord awaits its answer: during a paste
//   wait a cut in the target is the user's own, as anyone else's take is.
// - Another application's take after the program's write for a paste, before the target
//   asked the program for the text, ends the paste wait at once and theirs stays; the
//   paste reads as taken over (TakenOver), never as not taken: the target may have
//   pasted from that application, so the program cannot know that nothing was pasted.
// - A copy chord with no answer within its cap is watched for a while after the restore
//   (unless someone else took the clipboard): its late answer is undone, anyone else's
//   take ends the watch (watchForLateCopyAfter, lateCopyStepFor).
// - An owner that goes away leaves the state where it was: before the chord the user's
//   content is simply gone with its owner (the target's copy still counts), after the
//   target's copy the user's content still goes back, and after the put-back nobody
//   took it: the chord's late copy is still undone.
// - A save that cannot read the user's content whole (too large, or too slow to read)
//   takes nothing: no snapshot waits, no chord may follow, the clipboard stays its
//   owner's, and the caller tells the learner (ClipboardNotSaved).
// - An empty clipboard (no owner at the save) is given back empty, and so is an owner
//   that answered but offered nothing readable: no paste could get anything from it, so
//   nothing of the learner's is lost and nobody is told.
// - A save keeps the snapshot it has while the clipboard holds what the program or the
//   pressed application left there (keepSnapshotAtSave).
// - A restore with a snapshot waiting ends the capture: it leaves the clipboard as it
//   stands when only the user's owner or the program's put-back has held it (Leave);
//   with none waiting (never saved, or the exit already put it back) it touches nothing
//   and answers "empty" (Nothing).
// - At the exit (close) no chord goes out and no capture starts; the running capture
//   ends through its restore, so the program's text never outlives the program.
// - The state moves only in step(), by the table in nextClipState; a new snapshot
//   starts it again at User. Every decision reads the state and plain facts (what the
//   program is writing, which chord awaits, whether a snapshot waits) through the
//   functions beside the table.
#include "core/correction/clipboard_capture.h"

#include <algorithm>
#include <string>
#include <utility>

#include "core/logs/log.h"

namespace quorvo::correction {

namespace {

using Clock = std::chrono::steady_clock;
using Kind = platform::ClipboardEvent::Kind;

void debugLine(const std::string& message) {
  logs::debug(kClipboardLogTarget, message);
}

// Counted in place, in UTF-16 units as the page counts: the log line after restoring a
// large clipboard, which comes before the model is asked, must not build a converted
// copy of it. The texts counted here are valid UTF-8 (cleaned when read).
std::string chars(const std::string& text) {
  std::size_t units = 0;
  for (const char byte : text) {
    const auto c = static_cast<unsigned char>(byte);
    if ((c & 0xC0) != 0x80) ++units;  // the first byte of a character
    if (c >= 0xF0) ++units;           // beyond the basic plane: a surrogate pair
  }
  return std::to_string(units);
}

// The slices in which a late copy is watched for, so that a newer capture stops the
// watch without waiting for its whole grace time.
constexpr std::chrono::milliseconds kLateWatchSlice{50};
constexpr std::size_t kKnownReadersCap = 64;

}  // namespace

ClipState nextClipState(ClipState state, ClipInput input) {
  using S = ClipState;
  // Rows: the state; columns: TargetCopied, OtherTook, ProgramWrote, ProgramRestored,
  // OwnerGone, NewSnapshot.
  static constexpr S kTable[5][6] = {
      /* User      */ {S::Copied, S::Elsewhere, S::Offered, S::User, S::User, S::User},
      /* Copied    */ {S::Copied, S::Elsewhere, S::Offered, S::Restored, S::Copied, S::User},
      // A copy chord over what a failed restore left: the selection, as from User.
      /* Offered   */ {S::Copied, S::Elsewhere, S::Offered, S::Restored, S::Offered, S::User},
      /* Elsewhere */ {S::Elsewhere, S::Elsewhere, S::Offered, S::Restored, S::Elsewhere, S::User},
      // Only a late copy of the pressed application reads as TargetCopied here.
      /* Restored  */ {S::Copied, S::Elsewhere, S::Offered, S::Restored, S::Restored, S::User},
  };
  return kTable[static_cast<int>(state)][static_cast<int>(input)];
}

std::optional<ClipInput> clipInputFor(const ClipEventFacts& facts) {
  switch (facts.kind) {
    case Kind::OwnTake:
      switch (facts.ownWrite) {
        case OwnWrite::Text:
          return ClipInput::ProgramWrote;
        case OwnWrite::UserContent:
          return ClipInput::ProgramRestored;
        case OwnWrite::None:
          return std::nullopt;
      }
      return std::nullopt;
    case Kind::OwnRelease:
      return ClipInput::ProgramRestored;
    case Kind::Emptied:
      return ClipInput::OwnerGone;
    case Kind::Request:
    case Kind::Progress:
      return std::nullopt;
    case Kind::Taken:
      break;
  }
  if (!facts.afterCopyChord) return ClipInput::OtherTook;
  if (!facts.inTime) {
    // Past the cap only the learner's doing tells their own copy from the chord's late
    // answer; while that cannot be told, the date alone decides.
    return facts.fromPressedApplication && facts.learnerActed == false ? ClipInput::TargetCopied
                                                                       : ClipInput::OtherTook;
  }
  // The focus as of the take decides, whoever owns the clipboard: a helper process may
  // serve the pressed application's clipboard, and the pressed application's own
  // connection copies for the user too once they are in another window.
  if (facts.focusAtTake != WindowFocus::Unknown) {
    return facts.focusAtTake == WindowFocus::Pressed ? ClipInput::TargetCopied
                                                     : ClipInput::OtherTook;
  }
  // Unknown at the take: the pressed window's connection is the pressed application;
  // anyone else is judged by the focus as late as it can be read.
  if (facts.fromPressedConnection) return ClipInput::TargetCopied;
  return facts.focusWhenRead == WindowFocus::Other ? ClipInput::OtherTook : ClipInput::TargetCopied;
}

RestoreAction restoreActionFor(ClipState state, bool pending) {
  if (!pending) return RestoreAction::Nothing;
  switch (state) {
    case ClipState::User:
    case ClipState::Restored:
      return RestoreAction::Leave;
    case ClipState::Copied:
    case ClipState::Offered:
      return RestoreAction::PutBack;
    case ClipState::Elsewhere:
      return RestoreAction::KeepTheirs;
  }
  return RestoreAction::Leave;
}

bool watchForLateCopyAfter(ClipState state, bool copyUnanswered) {
  return copyUnanswered && state != ClipState::Elsewhere;
}

LateCopyStep lateCopyStepFor(ClipState state) {
  switch (state) {
    case ClipState::Elsewhere:
      return LateCopyStep::Stop;
    case ClipState::Copied:
      return LateCopyStep::PutBack;
    case ClipState::User:
    case ClipState::Offered:
    case ClipState::Restored:
      return LateCopyStep::Wait;
  }
  return LateCopyStep::Wait;
}

bool keepSnapshotAtSave(ClipState state, bool pending) {
  // A late copy the watch had no time to undo, or a capture that could not restore.
  return state == ClipState::Copied || (pending && state == ClipState::Offered);
}

PutBackKind putBackKindFor(const platform::ClipboardContents& saved) {
  if (!saved.targets.empty()) return PutBackKind::Write;
  return saved.owned ? PutBackKind::Unreadable : PutBackKind::Empty;
}

namespace {

const char* stateName(ClipState state) {
  switch (state) {
    case ClipState::User:
      return "user";
    case ClipState::Copied:
      return "copied";
    case ClipState::Offered:
      return "offered";
    case ClipState::Elsewhere:
      return "elsewhere";
    case ClipState::Restored:
      return "restored";
  }
  return "?";
}

}  // namespace

ClipboardCapture::ClipboardCapture(std::shared_ptr<platform::ClipboardPort> clipboard,
                                   std::shared_ptr<platform::KeyboardPort> keyboard,
                                   CaptureTimings timings,
                                   std::shared_ptr<platform::FocusPort> focus, SteadyNow now)
    : clipboard_(std::move(clipboard)),
      keyboard_(std::move(keyboard)),
      timings_(timings),
      focus_(std::move(focus)),
      now_(now ? std::move(now) : SteadyNow([] { return Clock::now(); })) {
  // Only what happens from now on is the capture's business.
  seen_ = clipboard_->sync();
}

ClipboardCapture::~ClipboardCapture() {
  stopLateWatch();
}

void ClipboardCapture::onNotPutBack(std::function<void()> tell) {
  std::lock_guard lock(mutex_);
  tellNotPutBack_ = std::move(tell);
}

void ClipboardCapture::onLateCopyUndone(std::function<void()> tell) {
  std::lock_guard lock(mutex_);
  tellLateCopyUndone_ = std::move(tell);
}

void ClipboardCapture::tellLateCopyUndone() {
  std::function<void()> tell;
  {
    std::lock_guard lock(mutex_);
    tell = tellLateCopyUndone_;
  }
  if (tell) tell();
}

bool ClipboardCapture::keptAnotherTake() const {
  std::lock_guard lock(mutex_);
  return keptAnotherTake_;
}

void ClipboardCapture::stopLearnerWatch() {
  bool watched = false;
  {
    std::lock_guard lock(mutex_);
    watched = std::exchange(learnerWatched_, false);
  }
  if (watched) keyboard_->stopWatchingLearnerInput();
}

void ClipboardCapture::tellNotPutBack() {
  std::function<void()> tell;
  {
    std::lock_guard lock(mutex_);
    tell = tellNotPutBack_;
  }
  if (tell) tell();
}

std::optional<std::uint64_t> ClipboardCapture::focusedWindow() {
  if (!focus_) return std::nullopt;
  auto window = focus_->focusedWindowId();
  if (!window || *window == 0) return std::nullopt;
  return window;
}

std::chrono::milliseconds ClipboardCapture::until(Clock::time_point end) const {
  return std::max(std::chrono::milliseconds::zero(),
                  std::chrono::duration_cast<std::chrono::milliseconds>(end - now_()));
}

ClipState ClipboardCapture::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

// ---- the state machine ----

void ClipboardCapture::step(ClipInput input, const std::string& why) {
  const ClipState before = state_;
  state_ = nextClipState(state_, input);
  if (state_ != before) {
    debugLine(std::string("[clipboard] ") + stateName(before) + " -> " + stateName(state_) + " (" +
              why + ")");
  }
}

std::optional<ClipInput> ClipboardCapture::classify(const platform::ClipboardEvent& event,
                                                    bool& pressedApplication) {
  pressedApplication = false;
  ClipEventFacts facts;
  facts.kind = event.kind;
  std::optional<Chord> chord;
  {
    std::lock_guard lock(mutex_);
    facts.ownWrite = ownWrite_;
    if (chord_ && chord_->letter == 'c') {
      chord = chord_;
    } else if (lateChord_) {
      chord = lateChord_;
    }
  }
  if (event.kind != Kind::Taken || !chord) return clipInputFor(facts);
  facts.afterCopyChord = event.serial > chord->serial;
  const auto cap = static_cast<std::uint64_t>(timings_.copyCap.count());
  facts.inTime = event.time == 0 || chord->time == 0 || event.time <= chord->time + cap;
  if (facts.afterCopyChord && chord->window) {
    pressedApplication = event.client == clipboard_->clientOf(*chord->window) ||
                         clipboard_->sameApplication(event.window, *chord->window);
    facts.fromPressedApplication = pressedApplication;
    if (!facts.inTime && pressedApplication && chord->learnerWatched) {
      facts.learnerActed = keyboard_->learnerActed();
    }
  }
  if (facts.afterCopyChord && facts.inTime && chord->window) {
    const auto pressed = *chord->window;
    auto judged = [&](std::optional<std::uint64_t> window) {
      if (!window || *window == 0) return WindowFocus::Unknown;
      return *window == pressed ? WindowFocus::Pressed : WindowFocus::Other;
    };
    facts.focusAtTake = judged(event.focus);
    facts.fromPressedConnection = event.client == clipboard_->clientOf(pressed);
    // Asked only when nothing else tells: it costs the desktop a question.
    if (facts.focusAtTake == WindowFocus::Unknown && !facts.fromPressedConnection && focus_) {
      facts.focusWhenRead = judged(focusedWindow());
    }
  }
  return clipInputFor(facts);
}

std::vector<ClipboardCapture::Seen> ClipboardCapture::advance() {
  std::lock_guard stream(streamMutex_);
  std::uint64_t from;
  {
    std::lock_guard lock(mutex_);
    from = seen_;
  }
  std::vector<Seen> seen;
  for (auto& event : clipboard_->eventsAfter(from)) {
    bool pressedApplication = false;
    auto input = classify(event, pressedApplication);
    std::lock_guard lock(mutex_);
    seen_ = event.serial;
    if (event.kind == Kind::Request) {
      const bool pasteRunning = chord_ && chord_->letter == 'v' && event.serial > chord_->serial;
      if (!pasteRunning && std::find(knownReaders_.begin(), knownReaders_.end(), event.client) ==
                               knownReaders_.end()) {
        if (knownReaders_.size() >= kKnownReadersCap) knownReaders_.erase(knownReaders_.begin());
        knownReaders_.push_back(event.client);
      }
    }
    if (input) {
      if (event.time != 0) lastChangeTime_ = event.time;
      // The write under way is heard: a later own take is not its.
      if (*input == ClipInput::ProgramWrote || *input == ClipInput::ProgramRestored) {
        ownWrite_ = OwnWrite::None;
      }
      const char* why = event.kind == Kind::OwnTake         ? "the program's write"
                        : event.kind == Kind::OwnRelease    ? "the program's release"
                        : event.kind == Kind::Emptied       ? "the owner went away"
                        : *input == ClipInput::TargetCopied ? "the pressed application's copy"
                                                            : "another owner";
      step(*input, why);
    }
    seen.push_back({event, input, pressedApplication});
  }
  return seen;
}

// ---- the capture's lock ----

void ClipboardCapture::acquireCapture() {
  std::unique_lock lock(mutex_);
  if (!captureFree_.wait_for(lock, timings_.captureLockWait,
                             [&] { return !captureBusy_ || closing_; })) {
    // A caller that saved and never restored must not block every later capture.
    logs::warn(kClipboardLogTarget,
               "[clipboard] an earlier capture did not finish in time; taking over");
  }
  if (closing_) {
    lock.unlock();
    refuseWhenClosing("cmd_clipboard_save");
  }
  captureBusy_ = true;
}

bool ClipboardCapture::closing() const {
  std::lock_guard lock(mutex_);
  return closing_;
}

void ClipboardCapture::refuseWhenClosing(const std::string& command) {
  if (!closing()) return;
  logs::info(kClipboardLogTarget,
             "[clipboard] " + command + ": the program is ending; nothing done");
  throw CaptureError("the program is ending");
}

void ClipboardCapture::releaseCapture() {
  {
    std::lock_guard lock(mutex_);
    captureBusy_ = false;
  }
  captureFree_.notify_all();
}

void ClipboardCapture::stopLateWatch() {
  std::thread watch;
  {
    std::lock_guard lock(mutex_);
    ++lateGeneration_;
    watch = std::move(lateWatch_);
  }
  captureFree_.notify_all();
  if (watch.joinable()) watch.join();
}

// ---- the commands ----

namespace {

// How often a save reads again when another application took the clipboard while it
// read: the learner copied meanwhile, and their newest copy is what must go back.
constexpr int kSaveReads = 3;

}  // namespace

// Reads the clipboard for a snapshot; answers it once no other owner took the
// clipboard while it was read. Throws as save() does.
platform::ClipboardContents ClipboardCapture::readSnapshot() {
  for (int read = 1;; ++read) {
    advance();
    auto contents = clipboard_->readAll(timings_.snapshotMaxBytes, timings_.snapshotTimeout);
    // Every change made during the read is in the stream after the round trip.
    clipboard_->sync();
    bool taken = false;
    bool ownerGone = false;
    for (const auto& seen : advance()) {
      if (seen.event.kind == Kind::Taken) {
        taken = true;
        ownerGone = false;
      } else if (seen.event.kind == Kind::Emptied) {
        ownerGone = true;
      }
    }
    if (taken) {
      if (read < kSaveReads) {
        logs::info(kClipboardLogTarget,
                   "[clipboard] another application took the clipboard while it was saved; "
                   "saving its content instead");
        continue;
      }
      logs::warn(kClipboardLogTarget,
                 "[clipboard] the clipboard kept changing while it was saved; it is left as it "
                 "is and nothing is copied");
      throw ClipboardTakenMeanwhile();
    }
    if (!contents.complete) {
      std::string formats;
      for (const auto& name : contents.notSaved) formats += (formats.empty() ? "" : ", ") + name;
      const std::string list = formats.empty() ? std::string() : " (" + formats + ")";
      if (ownerGone) {
        logs::warn(kClipboardLogTarget,
                   "[clipboard] the clipboard's owner went away while it was read" + list +
                       "; it is empty and nothing is copied");
      } else {
        logs::warn(kClipboardLogTarget,
                   "[clipboard] the clipboard's content is too large or too slow to read in "
                   "full" +
                       list + "; it is left with its owner and nothing is copied");
      }
      throw ClipboardNotSaved(std::move(contents.notSaved), ownerGone);
    }
    return contents;
  }
}

ClipboardSnapshotInfo ClipboardCapture::save() {
  acquireCapture();
  try {
    // Inside the capture, so that no watch started by an earlier restore outlives it.
    stopLateWatch();
    stopLearnerWatch();
    const std::uint64_t serial = clipboard_->sync();
    advance();
    bool keep = false;
    {
      std::lock_guard lock(mutex_);
      lateChord_.reset();
      chord_.reset();
      keptAnotherTake_ = false;
      keep = snapshot_ && keepSnapshotAtSave(state_, pending_);
    }
    ClipboardSnapshotInfo info{0, static_cast<std::uint32_t>(serial)};
    if (keep) {
      debugLine(
          "[clipboard] kept the pending snapshot: the clipboard still holds the program's "
          "content");
    } else {
      platform::ClipboardContents contents;
      try {
        contents = readSnapshot();
      } catch (const CaptureError&) {
        // Nothing waits to be put back: the clipboard was never the program's to take.
        std::lock_guard lock(mutex_);
        snapshot_.reset();
        pending_ = false;
        step(ClipInput::NewSnapshot, "a save that took nothing");
        throw;
      }
      std::lock_guard lock(mutex_);
      snapshot_ = std::make_shared<const platform::ClipboardContents>(std::move(contents));
      step(ClipInput::NewSnapshot, "a new snapshot");
    }
    {
      std::lock_guard lock(mutex_);
      pending_ = true;
      info.items = snapshot_->text ? 1 : 0;
    }
    debugLine("[clipboard] saved " + std::to_string(info.items) +
              " items, changeCount=" + std::to_string(info.changeCount));
    return info;
  } catch (...) {
    releaseCapture();
    throw;
  }
}

std::uint32_t ClipboardCapture::changeCount() {
  return static_cast<std::uint32_t>(clipboard_->sync());
}

std::optional<std::string> ClipboardCapture::readText() {
  return clipboard_->readText(timings_.readTimeout);
}

bool ClipboardCapture::hasSnapshot() const {
  std::lock_guard lock(mutex_);
  return pending_;
}

void ClipboardCapture::writeTransient(const std::string& text) {
  refuseWhenClosing("cmd_clipboard_write_transient");
  advance();
  {
    std::lock_guard lock(mutex_);
    if (pending_ && state_ == ClipState::Elsewhere) {
      logs::info(kClipboardLogTarget,
                 "[clipboard] cmd_clipboard_write_transient: another application took the "
                 "clipboard since the save; nothing written over it");
      throw ClipboardTakenMeanwhile();
    }
    ownWrite_ = OwnWrite::Text;
  }
  if (auto error = clipboard_->writeText(text)) {
    std::lock_guard lock(mutex_);
    ownWrite_ = OwnWrite::None;
    throw CaptureError(*error);
  }
  advance();
  debugLine("[clipboard] wrote transient text (" + chars(text) + " chars)");
}

void ClipboardCapture::putBack(const std::string& context) {
  std::shared_ptr<const platform::ClipboardContents> saved;
  std::uint64_t lastChange = 0;
  bool offered = false;
  {
    std::lock_guard lock(mutex_);
    saved = snapshot_ ? snapshot_ : std::make_shared<const platform::ClipboardContents>();
    lastChange = lastChangeTime_;
    offered = state_ == ClipState::Offered;
    ownWrite_ = OwnWrite::UserContent;
  }
  const platform::ClipboardContents& contents = *saved;
  std::optional<std::string> error;
  std::string line;
  switch (putBackKindFor(contents)) {
    case PutBackKind::Unreadable:
      logs::info(kClipboardLogTarget, "[clipboard] " + context +
                                          ": the owner at the save offered nothing readable; "
                                          "it is left empty");
      [[fallthrough]];
    case PutBackKind::Empty:
      // Neither the copied selection nor the program's text is the user's clipboard.
      error = clipboard_->clear(lastChange);
      line = offered ? "[clipboard] restored (cleared transient)"
                     : "[clipboard] restored (emptied, as it was)";
      break;
    case PutBackKind::Write:
      error = clipboard_->writeContents(contents, lastChange);
      line = contents.text ? "[clipboard] restored " + chars(*contents.text) + " chars"
                           : "[clipboard] restored (" + std::to_string(contents.targets.size()) +
                                 " non-text targets)";
      break;
  }
  if (error) {
    std::lock_guard lock(mutex_);
    ownWrite_ = OwnWrite::None;
    logs::warn(kClipboardLogTarget, "[clipboard] " + context +
                                        ": could not put the user's "
                                        "clipboard back: " +
                                        *error);
    throw CaptureError(*error);
  }
  advance();
  bool kept = false;
  {
    std::lock_guard lock(mutex_);
    ownWrite_ = OwnWrite::None;
    kept = state_ == ClipState::Elsewhere;
  }
  debugLine(kept ? "[clipboard] restored (another application took the clipboard first; kept)"
                 : line);
}

bool ClipboardCapture::close(std::chrono::milliseconds cap) {
  {
    std::lock_guard lock(mutex_);
    if (closing_) return true;
    closing_ = true;
  }
  // A wait for the copy or the paste ends now; the flow then restores as on any way out.
  clipboard_->stopWaits();
  captureFree_.notify_all();
  bool ended = false;
  {
    std::unique_lock lock(mutex_);
    ended = captureFree_.wait_for(lock, cap, [&] { return !captureBusy_; });
    // Held from here on: no late-copy watch and no new capture runs any more.
    captureBusy_ = true;
  }
  stopLateWatch();
  stopLearnerWatch();
  advance();
  bool putBackNow = false;
  {
    std::lock_guard lock(mutex_);
    putBackNow = restoreActionFor(state_, pending_) == RestoreAction::PutBack;
  }
  if (putBackNow) {
    // The capture is stuck in a step (a slow owner, held modifiers): its restore would
    // come after the exit. The content goes back now; that restore then finds nothing.
    try {
      putBack("exit");
      std::lock_guard lock(mutex_);
      pending_ = false;
    } catch (const CaptureError&) {
      // Logged by putBack; the hand-over never keeps the program's own text.
    }
  }
  logs::info(kClipboardLogTarget, ended ? "[clipboard] capture ended for the exit"
                                        : "[clipboard] capture ended for the exit (taken over)");
  return ended;
}

std::string ClipboardCapture::restore() {
  struct Release {
    ClipboardCapture* self;
    ~Release() { self->releaseCapture(); }
  } release{this};

  // What has been heard of is enough: a change still on its way is later than the
  // put-back's date and keeps the clipboard.
  advance();
  RestoreAction action;
  {
    std::lock_guard lock(mutex_);
    action = restoreActionFor(state_, pending_);
  }
  switch (action) {
    case RestoreAction::Nothing:
      debugLine("[clipboard] nothing to restore");
      return "empty";
    case RestoreAction::Leave:
      // Nobody but the user's owner (or the program's put-back) has held it since.
      debugLine("[clipboard] restored (clipboard unchanged)");
      break;
    case RestoreAction::KeepTheirs: {
      std::lock_guard lock(mutex_);
      keptAnotherTake_ = true;
      debugLine("[clipboard] restored (another application took the clipboard; kept)");
      break;
    }
    case RestoreAction::PutBack:
      putBack("restore");  // throws; the snapshot stays pending
      break;
  }

  bool watchLate = false;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    pending_ = false;
    watchLate =
        chord_ && chord_->letter == 'c' && watchForLateCopyAfter(state_, chord_->unanswered);
    if (watchLate) {
      lateChord_ = chord_;
      generation = ++lateGeneration_;
    }
    chord_.reset();
  }
  // The learner's presses matter only while a late copy may still come.
  if (!watchLate) stopLearnerWatch();
  if (watchLate) {
    captureFree_.notify_all();  // an older watch waiting for the capture sees it is over
    std::thread previous;
    {
      std::lock_guard lock(mutex_);
      previous = std::move(lateWatch_);
    }
    if (previous.joinable()) previous.join();
    std::thread watch(&ClipboardCapture::watchForLateCopy, this, generation);
    std::lock_guard lock(mutex_);
    lateWatch_ = std::move(watch);
  }
  return "restored";
}

void ClipboardCapture::watchForLateCopy(std::uint64_t generation) {
  const auto end = now_() + timings_.lateCopyGrace;
  auto current = [&] {
    std::lock_guard lock(mutex_);
    return generation == lateGeneration_;
  };
  while (current() && now_() < end) {
    std::uint64_t from;
    {
      std::lock_guard lock(mutex_);
      from = seen_;
    }
    if (closing()) break;
    // The state is judged after every slice, event or not: another reader of the stream
    // (a restore with nothing to end) may have taken the late copy in already.
    clipboard_->waitForEvent(from, std::min(kLateWatchSlice, until(end)));
    advance();
    ClipState state;
    {
      std::lock_guard lock(mutex_);
      state = state_;
    }
    const auto next = lateCopyStepFor(state);
    if (next == LateCopyStep::Stop) {
      debugLine("[clipboard] another application took the clipboard after an empty copy; kept");
      break;
    }
    if (next == LateCopyStep::Wait) continue;
    {
      // The restore that started this watch may still be finishing; a newer capture
      // ends the watch instead.
      std::unique_lock lock(mutex_);
      captureFree_.wait(lock, [&] { return generation != lateGeneration_ || !captureBusy_; });
      if (generation != lateGeneration_) return;
      captureBusy_ = true;
    }
    try {
      putBack("late copy");
      debugLine("[clipboard] a late copy replaced the clipboard; put the saved content back");
      tellLateCopyUndone();
    } catch (const CaptureError& e) {
      logs::warn(kClipboardLogTarget,
                 std::string("[clipboard] a late copy replaced the clipboard and it could not be "
                             "put back: ") +
                     e.what());
      tellNotPutBack();
    }
    releaseCapture();
    break;
  }
  bool stillCurrent = false;
  {
    std::lock_guard lock(mutex_);
    stillCurrent = generation == lateGeneration_;
    if (stillCurrent) lateChord_.reset();
  }
  if (stillCurrent) stopLearnerWatch();
}

// ---- the chords ----

void ClipboardCapture::waitForModifiers(const std::string& command) {
  if (keyboard_->waitModifiersReleased(timings_.modifiersCap)) return;
  std::string text =
      "modifier keys still held after " + std::to_string(timings_.modifiersCap.count()) + " ms";
  logs::error(kClipboardLogTarget, "[keyboard] " + command + " failed: " + text);
  throw CaptureError(text);
}

bool ClipboardCapture::focusStayed(const std::optional<std::uint64_t>& window,
                                   const std::string& command) {
  if (!window || !focus_) return true;
  // Read again after the modifier wait: the learner may be in the middle of Alt+Tab.
  const auto now = focus_->focusedWindowId();
  if (now && *now == *window) return true;
  logs::info(kClipboardLogTarget,
             "[keyboard] " + command + ": the focus moved before the chord; nothing sent");
  return false;
}

void ClipboardCapture::sendChord(char letter, const std::string& command) {
  refuseWhenClosing(command);
  debugLine("[keyboard] " + command + ": sending Ctrl+" +
            std::string(1, static_cast<char>(letter - 'a' + 'A')));
  if (auto error = keyboard_->sendControlChord(letter)) {
    logs::error(kClipboardLogTarget, "[keyboard] " + command + " failed: " + *error);
    throw CaptureError(*error);
  }
}

PasteResult ClipboardCapture::simulateCopy(std::optional<std::uint64_t> knownWindow) {
  waitForModifiers("simulate_copy");
  const auto window = knownWindow ? knownWindow : focusedWindow();
  if (!focusStayed(window, "simulate_copy")) return PasteResult::FocusMoved;
  advance();
  {
    std::lock_guard lock(mutex_);
    if (pending_ && state_ == ClipState::Elsewhere) {
      // The learner copied since the save: Ctrl+C would replace their new copy.
      logs::info(kClipboardLogTarget,
                 "[keyboard] simulate_copy: another application took the clipboard since the "
                 "save; nothing sent");
      throw ClipboardTakenMeanwhile();
    }
  }
  const bool learnerWatched = keyboard_->watchLearnerInput();
  {
    std::lock_guard lock(mutex_);
    learnerWatched_ = learnerWatched;
    // Dated only when a late copy is to be judged by it (below), off the fast road.
    chord_ = Chord{'c', window, seen_, 0, false, learnerWatched};
  }
  const auto chordAt = now_();
  sendChord('c', "simulate_copy");
  const auto end = now_() + timings_.copyCap;
  ClipState state = ClipState::User;
  // Whether the pressed application's own take was heard; a copy seen only from
  // another application (a helper, or the learner elsewhere) waits for it until the cap.
  bool ownCopy = !window;
  // Another application's take while the pressed window had the focus, read at once:
  // the learner's new clipboard should the pressed application copy after it.
  std::optional<platform::ClipboardContents> otherCopy;
  std::uint64_t otherCopySerial = 0;
  auto take = [&](const std::vector<Seen>& seen) {
    for (const auto& heard : seen) {
      if (heard.input != ClipInput::TargetCopied) continue;
      if (heard.pressedApplication) {
        ownCopy = true;
        continue;
      }
      if (ownCopy) continue;
      otherCopySerial = heard.event.serial;
      otherCopy = clipboard_->readAll(timings_.snapshotMaxBytes, timings_.snapshotTimeout);
      // A read that another take overlapped may hold part of that one: not theirs.
      clipboard_->sync();
      for (const auto& later : clipboard_->eventsAfter(otherCopySerial)) {
        if (later.kind == Kind::Taken || later.kind == Kind::Emptied) otherCopy.reset();
      }
      if (otherCopy && !otherCopy->complete) otherCopy.reset();
    }
  };
  for (;;) {
    take(advance());
    std::uint64_t from;
    {
      std::lock_guard lock(mutex_);
      state = state_;
      from = seen_;
    }
    if ((state == ClipState::Copied && ownCopy) || state == ClipState::Elsewhere || closing()) {
      break;
    }
    if (now_() >= end || !clipboard_->waitForEvent(from, until(end))) {
      take(advance());
      std::lock_guard lock(mutex_);
      state = state_;
      break;
    }
  }
  if (state == ClipState::Copied && otherCopySerial != 0 && ownCopy && window) {
    // The pressed application copied after another application's take: that take was
    // the learner's copy elsewhere, their newest clipboard.
    std::lock_guard lock(mutex_);
    if (otherCopy) {
      snapshot_ = std::make_shared<const platform::ClipboardContents>(std::move(*otherCopy));
      debugLine(
          "[clipboard] another application copied before the pressed one answered; its copy is "
          "what goes back");
    } else {
      logs::warn(kClipboardLogTarget,
                 "[clipboard] another application copied before the pressed one answered, and "
                 "its copy could not be read before it was replaced");
    }
  }
  const bool unconfirmed = state != ClipState::Copied && state != ClipState::Elsewhere;
  if (unconfirmed) {
    // The server's clock runs with this one: the chord's time on it is now less the
    // time that passed since.
    const auto passed = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now_() - chordAt).count());
    const std::uint64_t now = clipboard_->serverTime();
    std::lock_guard lock(mutex_);
    if (chord_) {
      chord_->time = now > passed ? now - passed : 1;
      chord_->unanswered = true;
    }
  }
  if (state == ClipState::Elsewhere) {
    debugLine("[clipboard] another application took the clipboard during the copy; kept");
  }
  debugLine("[keyboard] simulate_copy done");
  return state == ClipState::Copied ? PasteResult::Taken : PasteResult::NotTaken;
}

PasteResult ClipboardCapture::simulatePaste(std::optional<std::uint64_t> knownWindow) {
  waitForModifiers("simulate_paste");
  const auto window = knownWindow ? knownWindow : focusedWindow();
  if (!focusStayed(window, "simulate_paste")) return PasteResult::FocusMoved;
  advance();
  std::vector<std::uint64_t> readers;
  std::uint64_t chordSerial = 0;
  {
    std::lock_guard lock(mutex_);
    chord_ = Chord{'v', window, seen_, 0};
    chordSerial = seen_;
    readers = knownReaders_;
  }
  sendChord('v', "simulate_paste");
  // The chord's time on the desktop's clock, read once the keys are through: a request
  // dated no later can only be this paste's (or an older one's).
  const std::uint64_t chordTime = clipboard_->serverTime();

  const auto chordAt = now_();
  auto lastActivity = chordAt;
  bool targetAsked = false;
  bool freshAsked = false;
  // Waits until the target has asked and gone quiet (with the target unknown: until the
  // quiet time after the chord and after every request), the clipboard leaves the
  // program, or `end`.
  auto waitUntil = [&](Clock::time_point end) {
    for (;;) {
      for (const auto& seen : advance()) {
        const auto& e = seen.event;
        if ((e.kind != Kind::Request && e.kind != Kind::Progress) || e.serial <= chordSerial) {
          continue;
        }
        if (!window) {
          lastActivity = now_();
        } else if (clipboard_->sameApplication(e.window, *window)) {
          targetAsked = true;
          lastActivity = now_();
        } else if (e.kind == Kind::Request &&
                   std::find(readers.begin(), readers.end(), e.client) == readers.end()) {
          freshAsked = true;
        }
      }
      std::uint64_t from;
      {
        std::lock_guard lock(mutex_);
        if (state_ != ClipState::Offered || closing_) return;
        from = seen_;
      }
      const auto now = now_();
      const bool quiet = now - lastActivity >= timings_.pasteQuiet;
      if ((targetAsked || !window) && quiet) return;
      if (now >= end) return;
      auto next = end;
      if (targetAsked || !window) next = std::min(end, lastActivity + timings_.pasteQuiet);
      clipboard_->waitForEvent(from, std::max(std::chrono::milliseconds(1), until(next)));
    }
  };
  waitUntil(chordAt + timings_.pasteCap);
  // A helper process may read for the target: a client that never read before counts
  // when the target itself never asked.
  bool taken = !window || targetAsked || freshAsked;
  if (!taken) {
    bool elsewhere = false;
    {
      std::lock_guard lock(mutex_);
      elsewhere = state_ == ClipState::Elsewhere;
    }
    // A take by another application ends the wait early: the cap did not run out.
    logs::warn(kClipboardLogTarget,
               elsewhere ? std::string("[keyboard] simulate_paste: another application took the "
                                       "clipboard before the target asked for the text")
                         : "[keyboard] simulate_paste: the target did not take the text within " +
                               std::to_string(timings_.pasteCap.count()) + " ms");
    // A target that is only slow may still ask; the text stays on offer a little
    // longer, as long as nobody else has taken the clipboard.
    waitUntil(now_() + timings_.pasteLateGrace);
    taken = targetAsked;
    if (!taken) {
      clipboard_->refuseRequestsFrom(*window, chordTime, timings_.refuseAfterNotTaken);
      bool lostClipboard = false;
      {
        std::lock_guard lock(mutex_);
        lostClipboard = state_ == ClipState::Elsewhere;
      }
      // Another owner serves a late request of the target, which the program cannot
      // refuse: the log says so rather than that nothing was pasted.
      logs::warn(kClipboardLogTarget,
                 lostClipboard ? "[keyboard] simulate_paste: the text was not taken before "
                                 "another application took the clipboard; a late paste there "
                                 "gets that application's content"
                               : "[keyboard] simulate_paste: nothing was pasted");
    }
  }
  bool takenOver = false;
  {
    std::lock_guard lock(mutex_);
    chord_.reset();
    // The target may have pasted from the new owner (a history that takes every copy
    // over serves this very text): nobody can tell that it did not.
    takenOver = !taken && state_ == ClipState::Elsewhere;
  }
  debugLine("[keyboard] simulate_paste done");
  if (taken) return PasteResult::Taken;
  return takenOver ? PasteResult::TakenOver : PasteResult::NotTaken;
}

}  // namespace quorvo::correction
