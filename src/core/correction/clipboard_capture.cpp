#include "core/correction/clipboard_capture.h"

#include <algorithm>
#include <string>
#include <utility>

#include "core/llm/text/js_text.h"
#include "core/logs/log.h"

namespace quorvo::correction {

namespace {

void debugLine(const std::string& message) {
  logs::debug(kClipboardLogTarget, message);
}

std::string chars(const std::string& text) {
  return std::to_string(llm::text::utf16Length(text));
}

// The slices in which a late copy is watched for, so that a newer capture stops the
// watch without waiting for its whole grace time.
constexpr std::chrono::milliseconds kLateWatchSlice{50};

}  // namespace

ClipboardCapture::ClipboardCapture(std::shared_ptr<platform::ClipboardPort> clipboard,
                                   std::shared_ptr<platform::KeyboardPort> keyboard,
                                   CaptureTimings timings,
                                   std::shared_ptr<platform::FocusPort> focus)
    : clipboard_(std::move(clipboard)),
      keyboard_(std::move(keyboard)),
      timings_(timings),
      focus_(std::move(focus)) {}

std::optional<std::uint64_t> ClipboardCapture::focusedWindow() {
  if (!focus_) return std::nullopt;
  auto window = focus_->focusedWindowId();
  if (!window || *window == 0) return std::nullopt;
  return window;
}

ClipboardCapture::~ClipboardCapture() {
  stopLateWatch();
}

void ClipboardCapture::acquireCapture() {
  std::unique_lock lock(mutex_);
  if (!captureFree_.wait_for(lock, timings_.captureLockWait, [&] { return !captureBusy_; })) {
    // A caller that saved and never restored must not block every later capture.
    logs::warn(kClipboardLogTarget,
               "[clipboard] an earlier capture did not finish in time; taking over");
  }
  captureBusy_ = true;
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

ClipboardSnapshotInfo ClipboardCapture::save() {
  acquireCapture();
  try {
    // Inside the capture, so that no watch started by an earlier restore outlives it.
    stopLateWatch();
    const std::uint32_t count = clipboard_->changeCount();
    // A change after an empty press is the late copy only when the pressed window's
    // application made it; a copy the user made elsewhere is the user's clipboard now.
    std::optional<std::uint64_t> lateWindow;
    bool guarding = false;
    {
      std::lock_guard lock(mutex_);
      lateWindow = lateCopyWindow_;
      guarding = lateGuard_.has_value();
    }
    const bool lateCopyIsTheTargets =
        !guarding || !lateWindow || clipboard_->ownedByApplicationOf(*lateWindow);
    std::optional<Snapshot> kept;
    {
      std::lock_guard lock(mutex_);
      if (slot_) {
        // The clipboard still holds what the program left there (its own text, or
        // what a failed restore could not replace): the pending snapshot is still the
        // user's clipboard, a new one would be the program's.
        auto keepWhile = slot_->ownWriteCount.value_or(slot_->baseCount);
        if (count == keepWhile) kept = slot_;
      } else if (lateGuard_ && count != lateGuard_->baseCount && lateCopyIsTheTargets) {
        // A copy that came too late replaced the user's clipboard after its restore.
        kept = lateGuard_;
      }
      lateGuard_.reset();
      lateCopyWindow_.reset();
      copyUnconfirmed_ = false;
    }

    Snapshot snapshot;
    if (kept) {
      snapshot = std::move(*kept);
      debugLine(
          "[clipboard] kept the pending snapshot: the clipboard still holds the program's "
          "content");
    } else {
      snapshot.contents = clipboard_->readAll(timings_.snapshotMaxBytes, timings_.snapshotTimeout);
      snapshot.baseCount = count;
      if (!snapshot.contents.complete) {
        logs::warn(kClipboardLogTarget,
                   "[clipboard] the clipboard's content is too large or too slow to read in "
                   "full; only part of it will be put back");
      }
    }
    const int items = snapshot.contents.text ? 1 : 0;
    {
      std::lock_guard lock(mutex_);
      slot_ = std::move(snapshot);
    }
    debugLine("[clipboard] saved " + std::to_string(items) +
              " items, changeCount=" + std::to_string(count));
    return {items, count};
  } catch (...) {
    releaseCapture();
    throw;
  }
}

std::uint32_t ClipboardCapture::changeCount() {
  return clipboard_->changeCount();
}

std::optional<std::string> ClipboardCapture::readText() {
  return clipboard_->readText(timings_.readTimeout);
}

bool ClipboardCapture::hasSnapshot() const {
  std::lock_guard lock(mutex_);
  return slot_.has_value();
}

void ClipboardCapture::writeTransient(const std::string& text) {
  if (auto error = clipboard_->writeText(text)) throw CaptureError(*error);
  // The count the write itself left: a change made by someone else right after it
  // must not pass for the program's own.
  const std::uint32_t count = clipboard_->changeCountAtLastWrite();
  {
    std::lock_guard lock(mutex_);
    if (slot_) {
      slot_->wroteTransient = true;
      slot_->ownWriteCount = count;
    }
  }
  debugLine("[clipboard] wrote transient text (" + chars(text) + " chars)");
}

std::string ClipboardCapture::restore() {
  struct Release {
    ClipboardCapture* self;
    ~Release() { self->releaseCapture(); }
  } release{this};

  std::optional<Snapshot> taken;
  bool watchLate = false;
  std::optional<std::uint64_t> copyWindow;
  {
    std::lock_guard lock(mutex_);
    taken = slot_;
    watchLate = copyUnconfirmed_;
    copyWindow = copyWindow_;
    copyUnconfirmed_ = false;
  }
  if (!taken) {
    debugLine("[clipboard] nothing to restore");
    return "empty";
  }
  const Snapshot& snapshot = *taken;

  // A change still on its way is newer than what is put back: seen as unchanged, the
  // clipboard stays with it; else the saved content goes back, as it would anyway.
  const std::uint32_t count = clipboard_->changeCountSeen();
  std::string line;
  if (count == snapshot.baseCount) {
    // Nothing changed since the save: the owner that holds the user's content keeps it.
    line = "[clipboard] restored (clipboard unchanged)";
  } else if (snapshot.contents.targets.empty()) {
    if (snapshot.wroteTransient) {
      if (auto error = clipboard_->clear()) {
        keepAfterFailure(count);
        throw CaptureError(*error);
      }
      line = "[clipboard] restored (cleared transient)";
    } else {
      line = "[clipboard] restored (left non-text clipboard intact)";
    }
  } else {
    if (auto error = clipboard_->writeContents(snapshot.contents)) {
      keepAfterFailure(count);
      throw CaptureError(*error);
    }
    line = snapshot.contents.text
               ? "[clipboard] restored " + chars(*snapshot.contents.text) + " chars"
               : "[clipboard] restored (" + std::to_string(snapshot.contents.targets.size()) +
                     " non-text targets)";
  }

  std::uint64_t generation = 0;
  std::uint32_t since = 0;
  if (watchLate) since = clipboard_->changeCount();
  {
    std::lock_guard lock(mutex_);
    slot_.reset();
    if (watchLate) {
      generation = ++lateGeneration_;
      lateGuard_ = snapshot;
      lateGuard_->baseCount = since;
      lateCopyWindow_ = copyWindow;
    }
  }
  debugLine(line);
  if (watchLate) {
    captureFree_.notify_all();  // an older watch waiting for the capture sees it is over
    std::thread previous;
    {
      std::lock_guard lock(mutex_);
      previous = std::move(lateWatch_);
    }
    if (previous.joinable()) previous.join();
    std::thread watch(&ClipboardCapture::watchForLateCopy, this, generation, snapshot, since,
                      copyWindow);
    std::lock_guard lock(mutex_);
    lateWatch_ = std::move(watch);
  }
  return "restored";
}

void ClipboardCapture::keepAfterFailure(std::uint32_t count) {
  std::lock_guard lock(mutex_);
  // Whatever the clipboard holds now is the program's doing; the snapshot stays until
  // a restore puts it back.
  if (slot_) slot_->ownWriteCount = count;
}

void ClipboardCapture::watchForLateCopy(std::uint64_t generation, Snapshot snapshot,
                                        std::uint32_t since,
                                        std::optional<std::uint64_t> copyWindow) {
  const auto slices = std::max<std::int64_t>(1, timings_.lateCopyGrace / kLateWatchSlice);
  for (std::int64_t i = 0; i < slices; ++i) {
    {
      std::lock_guard lock(mutex_);
      if (generation != lateGeneration_) return;
    }
    if (clipboard_->waitForChange(since, kLateWatchSlice) == since) continue;
    if (copyWindow && !clipboard_->ownedByApplicationOf(*copyWindow)) {
      // The user copied in another application meanwhile: that is their clipboard now.
      debugLine("[clipboard] another application took the clipboard after an empty copy; kept");
      std::lock_guard lock(mutex_);
      if (generation == lateGeneration_) {
        lateGuard_.reset();
        lateCopyWindow_.reset();
      }
      return;
    }
    {
      // The restore that started this watch may still be finishing; a newer capture
      // ends the watch instead.
      std::unique_lock lock(mutex_);
      captureFree_.wait(lock, [&] { return generation != lateGeneration_ || !captureBusy_; });
      if (generation != lateGeneration_) return;
      captureBusy_ = true;
      lateGuard_.reset();
      lateCopyWindow_.reset();
    }
    if (!snapshot.contents.targets.empty()) {
      if (auto error = clipboard_->writeContents(snapshot.contents)) {
        logs::warn(kClipboardLogTarget,
                   "[clipboard] a late copy replaced the clipboard and it could not be put back: " +
                       *error);
      } else {
        debugLine("[clipboard] a late copy replaced the clipboard; put the saved content back");
      }
    }
    releaseCapture();
    return;
  }
  std::lock_guard lock(mutex_);
  if (generation == lateGeneration_) {
    lateGuard_.reset();
    lateCopyWindow_.reset();
  }
}

void ClipboardCapture::waitForModifiers(const std::string& command) {
  if (keyboard_->waitModifiersReleased(timings_.modifiersCap)) return;
  std::string text =
      "modifier keys still held after " + std::to_string(timings_.modifiersCap.count()) + " ms";
  logs::error(kClipboardLogTarget, "[keyboard] " + command + " failed: " + text);
  throw CaptureError(text);
}

void ClipboardCapture::sendChord(char letter, const std::string& command) {
  debugLine("[keyboard] " + command + ": sending Ctrl+" +
            std::string(1, static_cast<char>(letter - 'a' + 'A')));
  if (auto error = keyboard_->sendControlChord(letter)) {
    logs::error(kClipboardLogTarget, "[keyboard] " + command + " failed: " + *error);
    throw CaptureError(*error);
  }
}

bool ClipboardCapture::simulateCopy(std::optional<std::uint64_t> knownWindow) {
  waitForModifiers("simulate_copy");
  const auto window = knownWindow ? knownWindow : focusedWindow();
  // What the program has heard of is enough: a change still on its way would be as
  // early as one right after the chord, and either is judged by who made it.
  const std::uint32_t before = clipboard_->changeCountSeen();
  sendChord('c', "simulate_copy");
  const std::uint32_t after = clipboard_->waitForChange(before, timings_.copyCap);
  const bool foreign = after != before && window && !clipboard_->ownedByApplicationOf(*window);
  {
    std::lock_guard lock(mutex_);
    // What another application copied is the user's clipboard from now on: the
    // restore leaves it, and no late copy is watched for.
    if (foreign && slot_) slot_->baseCount = after;
    copyUnconfirmed_ = after == before;
    copyWindow_ = window;
  }
  if (foreign) {
    debugLine("[clipboard] another application took the clipboard during the copy; kept");
  }
  debugLine("[keyboard] simulate_copy done");
  return after != before && !foreign;
}

bool ClipboardCapture::stillOwnsTransient() {
  std::optional<std::uint32_t> own;
  {
    std::lock_guard lock(mutex_);
    if (slot_) own = slot_->ownWriteCount;
  }
  return own && clipboard_->changeCount() == *own;
}

bool ClipboardCapture::simulatePaste(std::optional<std::uint64_t> knownWindow) {
  waitForModifiers("simulate_paste");
  // Only the application the text goes into ends the wait: a clipboard history tool
  // reads every new owner at once, long before a slow target asks.
  clipboard_->expectRequestsFrom((knownWindow ? knownWindow : focusedWindow()).value_or(0));
  sendChord('v', "simulate_paste");
  bool taken = clipboard_->waitServedThenQuiet(timings_.pasteQuiet, timings_.pasteCap);
  if (!taken) {
    logs::warn(kClipboardLogTarget,
               "[keyboard] simulate_paste: the target did not take the text "
               "within " +
                   std::to_string(timings_.pasteCap.count()) + " ms");
    // A target that is only slow may still ask; the text stays on offer a little
    // longer, as long as nobody else has taken the clipboard.
    const auto graceEnd = std::chrono::steady_clock::now() + timings_.pasteLateGrace;
    while (!taken && stillOwnsTransient()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          graceEnd - std::chrono::steady_clock::now());
      if (left <= std::chrono::milliseconds::zero()) break;
      taken =
          clipboard_->waitServedThenQuiet(timings_.pasteQuiet, std::min(left, timings_.pasteQuiet));
    }
    if (!taken) logs::warn(kClipboardLogTarget, "[keyboard] simulate_paste: nothing was pasted");
  }
  debugLine("[keyboard] simulate_paste done");
  return taken;
}

}  // namespace quorvo::correction
