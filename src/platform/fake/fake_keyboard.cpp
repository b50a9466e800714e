/*
 * Simulates the focused target application. sendControlChord records each chord, and Ctrl+C and
 * Ctrl+V act on the shared FakeClipboard: Ctrl+C makes the selection the target window's take,
 * either at once or through the clipboard's schedule, and Ctrl+V asks for the text through
 * serveRequest, so the clipboard's refusal rules apply. Test hooks run outside the keyboard's lock
 * so that they can call back into it.
 */
#include "platform/fake/fake_keyboard.h"

#include <utility>

namespace quorvo::platform::fake {

FakeKeyboard::FakeKeyboard(std::shared_ptr<FakeClipboard> clipboard)
    : clipboard_(std::move(clipboard)) {}

void FakeKeyboard::select(std::string text) {
  std::lock_guard lock(mutex_);
  selection_ = std::move(text);
}

void FakeKeyboard::copyLate(std::chrono::milliseconds after) {
  std::lock_guard lock(mutex_);
  copyLate_ = after;
}

void FakeKeyboard::ignorePaste(bool ignore) {
  std::lock_guard lock(mutex_);
  ignorePaste_ = ignore;
}

void FakeKeyboard::targetWindow(std::uint64_t window) {
  std::lock_guard lock(mutex_);
  targetWindow_ = window;
}

void FakeKeyboard::holdModifiers(bool held) {
  std::lock_guard lock(mutex_);
  modifiersHeld_ = held;
}

void FakeKeyboard::failNext(char letter, std::string error) {
  std::lock_guard lock(mutex_);
  failures_[letter] = std::move(error);
}

void FakeKeyboard::afterChord(std::function<void(char)> hook) {
  std::lock_guard lock(mutex_);
  afterChord_ = std::move(hook);
}

void FakeKeyboard::onModifierWait(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  modifierWait_ = std::move(hook);
}

bool FakeKeyboard::waitModifiersReleased(std::chrono::milliseconds) {
  std::function<void()> hook;
  {
    std::lock_guard lock(mutex_);
    // The hook is copied and run unlocked, so it can change modifiersHeld_ or the focus before the
    // answer is read.
    hook = modifierWait_;
  }
  if (hook) hook();
  std::lock_guard lock(mutex_);
  return !modifiersHeld_;
}

std::optional<std::string> FakeKeyboard::sendControlChord(char letter) {
  std::function<void(char)> hook;
  {
    std::lock_guard lock(mutex_);
    // A scripted failure sends nothing, records no chord and runs no hook, and only this one call
    // consumes it.
    if (auto found = failures_.find(letter); found != failures_.end()) {
      std::string error = found->second;
      failures_.erase(found);
      return error;
    }
    chords_.push_back(std::string("ctrl+") + letter);
    if (letter == 'c' && !selection_.empty()) {
      if (copyLate_.count() == 0) {
        clipboard_->setText(selection_, targetWindow_);
      } else {
        // Dated at the chord as toolkits date it (the key press's time).
        auto selection = selection_;
        auto clipboard = clipboard_.get();
        auto window = targetWindow_;
        // The time is read at the chord, so the late take carries it through setText into the
        // clipboard's dating rules.
        auto time = clipboard_->serverTime();
        clipboard_->schedule(copyLate_, [clipboard, selection, window, time] {
          clipboard->setText(selection, window, time);
        });
      }
    }
    if (letter == 'v' && !ignorePaste_) {
      // A refused or empty request pastes nothing, so pasted() holds only what actually arrived.
      if (auto got = clipboard_->serveRequest(targetWindow_)) pasted_.push_back(*got);
    }
    hook = afterChord_;
  }
  // Runs after the lock is released, so the hook may call select or send another chord.
  if (hook) hook(letter);
  return std::nullopt;
}

void FakeKeyboard::learnerPresses() {
  std::lock_guard lock(mutex_);
  // A press counts only while watching, and each watchLearnerInput call clears earlier presses.
  if (watching_) learnerActed_ = true;
}

void FakeKeyboard::tellsLearnerInput(bool tells) {
  std::lock_guard lock(mutex_);
  tellsLearnerInput_ = tells;
}

bool FakeKeyboard::watchLearnerInput() {
  std::lock_guard lock(mutex_);
  // Watching starts only when tellsLearnerInput allows it; otherwise learnerActed answers nullopt,
  // meaning unknown.
  watching_ = tellsLearnerInput_;
  learnerActed_ = false;
  return watching_;
}

std::optional<bool> FakeKeyboard::learnerActed() {
  std::lock_guard lock(mutex_);
  if (!watching_) return std::nullopt;
  return learnerActed_;
}

void FakeKeyboard::stopWatchingLearnerInput() {
  std::lock_guard lock(mutex_);
  watching_ = false;
}

std::vector<std::string> FakeKeyboard::chords() const {
  std::lock_guard lock(mutex_);
  return chords_;
}

std::vector<std::string> FakeKeyboard::pasted() const {
  std::lock_guard lock(mutex_);
  return pasted_;
}

}  // namespace quorvo::platform::fake
