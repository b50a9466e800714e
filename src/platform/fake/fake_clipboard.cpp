/*
 * Implements an in-memory clipboard for tests. Other applications' takes (setText, setContents,
 * dropOwner) and the program's own writes (writeText, writeContents, clear) all go through
 * replace, which swaps the contents and keeps lastChange_ as the latest date seen, and then
 * through push, which appends a numbered event and wakes any waiter. One mutex guards all state,
 * and private helpers such as replace, push, takeIfRacing and failure expect it already held.
 * Readers follow the event stream by serial: sync gives the count, eventsAfter gives the tail, and
 * waitForEvent blocks until the count grows, running scheduled changes and moving a followed
 * FakeClock. Test hooks (racing take, between-wait change, during-read change, failNext) each act
 * once and are then cleared.
 */
#include "platform/fake/fake_clipboard.h"

#include <algorithm>
#include <utility>

namespace quorvo::platform::fake {

namespace {

// With no text part this answers nullopt, which callers pass on as nothing readable; otherwise it
// answers the text's str() form.
std::optional<std::string> textOf(const ClipboardContents& contents) {
  if (!contents.text) return std::nullopt;
  return contents.text->str();
}

}  // namespace

// The same bytes are offered under four target names, and the text field is also set so that
// textOf and readAllNow see it.
ClipboardContents textContents(const std::string& text) {
  ClipboardContents contents;
  for (const char* name : {"UTF8_STRING", "STRING", "TEXT", "text/plain"}) {
    contents.targets.push_back({name, text});
  }
  contents.text = text;
  return contents;
}

FakeClipboard::FakeClipboard() = default;

std::chrono::steady_clock::time_point FakeClipboard::clockNow() const {
  // Uses the real steady clock until useClock installs a FakeClock.
  return clock_ ? clock_->now() : std::chrono::steady_clock::now();
}

// Counts milliseconds since start_, plus one: 250 ms after start_ gives 251.
std::uint64_t FakeClipboard::now() const {
  // Never 0: that stands for "no time".
  return 1 +
         static_cast<std::uint64_t>(
             std::chrono::duration_cast<std::chrono::milliseconds>(clockNow() - start_).count());
}

void FakeClipboard::useClock(std::shared_ptr<FakeClock> clock) {
  std::lock_guard lock(mutex_);
  clock_ = std::move(clock);
  // start_ is reset to the fake clock's reading so that now() restarts near 1 instead of
  // subtracting a real time point from a fake one; `clock` must not be null, since it is
  // dereferenced here.
  start_ = clock_->now();
}

void FakeClipboard::schedule(std::chrono::milliseconds delay, std::function<void()> change) {
  std::lock_guard lock(mutex_);
  // Keyed by due time on whichever clock is followed; a multimap keeps changes due at the same
  // moment, and runDue runs them in the order they were inserted.
  scheduled_.emplace(clockNow() + delay, std::move(change));
}

void FakeClipboard::stampFocusFrom(std::shared_ptr<FocusPort> focus) {
  std::lock_guard lock(mutex_);
  focus_ = std::move(focus);
}

void FakeClipboard::takeBeforeNextWrite(const std::string& text, std::uint64_t ownerWindow) {
  std::lock_guard lock(mutex_);
  // Only one racing take is held; a second call before the next write replaces the first.
  racingTake_ = {text, ownerWindow};
}

// Called with the lock held, at the start of a write: the racing owner's take lands
// first, a millisecond later than anything heard before it.
void FakeClipboard::takeIfRacing() {
  if (!racingTake_) return;
  const auto [text, window] = *racingTake_;
  racingTake_.reset();
  // The take is dated at least one past lastChange_, so a put-back dated at the change the program
  // last heard compares as older and is dropped. With lastChange_ 500 and now() 420, the take gets
  // 501, and writeContents(…, 500) then writes nothing.
  const auto at = std::max(now(), lastChange_ + 1);
  replace(textContents(text), false, window, at);
  push(ClipboardEvent::Kind::Taken, window, at);
}

// Runs each due change, earliest first, with the lock dropped around the call because changes call
// public methods that lock the same mutex; the map's head is read again each time because a change
// may schedule more.
void FakeClipboard::runDue(std::unique_lock<std::mutex>& lock) {
  while (!scheduled_.empty() && scheduled_.begin()->first <= clockNow()) {
    auto change = std::move(scheduled_.begin()->second);
    scheduled_.erase(scheduled_.begin());
    lock.unlock();
    change();
    lock.lock();
  }
}

// Serials start at 1 and equal the event's index plus one, so sync's count is also the latest
// serial and eventsAfter(n) starts at index n. Only Taken events carry a focus, and it is 0 when
// the port names no window.
void FakeClipboard::push(ClipboardEvent::Kind kind, std::uint64_t window, std::uint64_t time) {
  ClipboardEvent event;
  event.serial = events_.size() + 1;
  event.kind = kind;
  event.window = window;
  event.client = applicationOf(window);
  event.time = time;
  if (kind == ClipboardEvent::Kind::Taken && focus_) {
    event.focus = focus_->focusedWindowId().value_or(0);
  }
  events_.push_back(event);
  changed_.notify_all();
}

// lastChange_ only moves forward: an older time, such as a setText dated in the past, changes the
// contents and owner but not the date that the writes compare against.
void FakeClipboard::replace(ClipboardContents contents, bool byProgram, std::uint64_t ownerWindow,
                            std::uint64_t time) {
  contents_ = std::move(contents);
  ownedByProgram_ = byProgram;
  ownerWindow_ = ownerWindow;
  lastChange_ = std::max(lastChange_, time);
}

// A window with no joined entry is its own application, so two unjoined windows match only when
// their ids are equal.
std::uint64_t FakeClipboard::applicationOf(std::uint64_t window) const {
  auto found = applications_.find(window);
  return found == applications_.end() ? window : found->second;
}

void FakeClipboard::setText(const std::string& text, std::uint64_t ownerWindow,
                            std::optional<std::uint64_t> time) {
  std::lock_guard lock(mutex_);
  // An explicit time lets a late copy carry the time of its chord, as FakeKeyboard's copyLate
  // does.
  const auto at = time.value_or(now());
  replace(textContents(text), false, ownerWindow, at);
  push(ClipboardEvent::Kind::Taken, ownerWindow, at);
}

void FakeClipboard::setContents(ClipboardContents contents, std::uint64_t ownerWindow) {
  std::lock_guard lock(mutex_);
  const auto at = now();
  replace(std::move(contents), false, ownerWindow, at);
  push(ClipboardEvent::Kind::Taken, ownerWindow, at);
}

void FakeClipboard::dropOwner() {
  std::lock_guard lock(mutex_);
  // The Emptied event carries window 0 and time 0 (undated), while lastChange_ still advances to
  // now.
  replace({}, false, 0, now());
  push(ClipboardEvent::Kind::Emptied, 0, 0);
}

ClipboardContents FakeClipboard::contents() const {
  std::lock_guard lock(mutex_);
  return contents_;
}

std::optional<std::string> FakeClipboard::text() const {
  std::lock_guard lock(mutex_);
  return textOf(contents_);
}

bool FakeClipboard::ownedByProgram() const {
  std::lock_guard lock(mutex_);
  return ownedByProgram_;
}

std::vector<std::string> FakeClipboard::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

void FakeClipboard::failNext(const std::string& operation, const std::string& error) {
  std::lock_guard lock(mutex_);
  failures_[operation] = error;
}

std::optional<std::string> FakeClipboard::serveRequest(std::uint64_t requestor,
                                                       std::optional<std::uint64_t> time) {
  std::lock_guard lock(mutex_);
  // While another application owns the clipboard, a request is answered without logging a Request
  // event and is never refused.
  if (!ownedByProgram_) return textOf(contents_);
  // at 0 (undated) skips the date clause below. With refusedUpTo_ 900, a request from the refused
  // application dated 850 is always refused, while one dated 950 is refused only until the user
  // acts or the program's content is its own writeText text.
  const std::uint64_t at = time.value_or(now());
  // As the desktop's program refuses: the given-up paste's application, dated no later
  // than its Ctrl+V, for ever; any other request of it for the user's content until the
  // user acts, however long that takes (every act is seen here: userActs).
  if (refused_ && applicationOf(requestor) == *refused_ &&
      ((at != 0 && at <= refusedUpTo_) || (!userActed_ && !ownText_))) {
    return std::nullopt;
  }
  // A served request is logged with its date, so a test can see who read the program's contents.
  push(ClipboardEvent::Kind::Request, requestor, at);
  return textOf(contents_);
}

void FakeClipboard::readsEveryOwner(std::uint64_t window) {
  std::lock_guard lock(mutex_);
  // Duplicates are kept: a window registered twice logs two requests for each write.
  historyTools_.push_back(window);
}

void FakeClipboard::joinApplication(std::uint64_t window, std::uint64_t other) {
  std::lock_guard lock(mutex_);
  // `other` is resolved first, so chains collapse to one root (joining 3 to 2 after 2 to 1 maps 3
  // to 1); windows already joined to `window` are not re-pointed.
  applications_[window] = applicationOf(other);
}

std::uint64_t FakeClipboard::clientOf(std::uint64_t window) {
  std::lock_guard lock(mutex_);
  return applicationOf(window);
}

bool FakeClipboard::sameApplication(std::uint64_t window, std::uint64_t other) {
  std::lock_guard lock(mutex_);
  return applicationOf(window) == applicationOf(other);
}

// Only one application is refused at a time. A new call replaces the old one and clears
// userActed_, so only acts after this call end the open-ended refusal. The span is ignored.
void FakeClipboard::refuseRequestsFrom(std::uint64_t window, std::uint64_t upTo,
                                       std::chrono::milliseconds /*span: acts are seen*/) {
  std::lock_guard lock(mutex_);
  refused_ = applicationOf(window);
  refusedUpTo_ = upTo;
  userActed_ = false;
}

void FakeClipboard::userActs() {
  std::lock_guard lock(mutex_);
  userActed_ = true;
}

// A scripted failure is consumed by its first matching call, and because each write checks it
// first, a failed write changes nothing and logs nothing.
std::optional<std::string> FakeClipboard::failure(const std::string& operation) {
  auto found = failures_.find(operation);
  if (found == failures_.end()) return std::nullopt;
  std::string error = found->second;
  failures_.erase(found);
  return error;
}

// The count of events is also the latest serial; passing it to eventsAfter or waitForEvent shows
// only later events.
std::uint64_t FakeClipboard::sync() {
  std::lock_guard lock(mutex_);
  return events_.size();
}

std::vector<ClipboardEvent> FakeClipboard::eventsAfter(std::uint64_t serial) {
  std::lock_guard lock(mutex_);
  // A serial at or past the end answers an empty list instead of slicing out of range.
  if (serial >= events_.size()) return {};
  return {events_.begin() + static_cast<std::ptrdiff_t>(serial), events_.end()};
}

bool FakeClipboard::waitForEvent(std::uint64_t serial, std::chrono::milliseconds cap) {
  std::unique_lock lock(mutex_);
  // The deadline is on the followed clock, so with a FakeClock and nothing scheduled, a 5000 ms
  // cap ends after one advanceTo and no real sleep.
  const auto end = clockNow() + cap;
  for (;;) {
    runDue(lock);
    // Checked after the due changes have run, so an event pushed by a scheduled change counts for
    // this wait.
    if (events_.size() > serial || waitsStopped_ || clockNow() >= end) break;
    auto next = end;
    if (!scheduled_.empty()) next = std::min(next, scheduled_.begin()->first);
    if (clock_) {
      // Nothing else moves a fake clock: the wait goes straight to its next moment.
      auto clock = clock_;
      // The shared_ptr copy keeps the clock alive while it is advanced without this lock, because
      // FakeClock has a mutex of its own.
      lock.unlock();
      clock->advanceTo(next);
      lock.lock();
    } else {
      // With the real clock this sleeps until the next due change or the deadline, and push or
      // stopWaits wakes it early.
      changed_.wait_until(lock, next, [&] { return events_.size() > serial || waitsStopped_; });
    }
  }
  const bool heard = events_.size() > serial;
  // Runs only on a wait that heard nothing, after `heard` is fixed, so whatever the hook pushes is
  // left for the waiter's next read of the stream.
  if (!heard && betweenWaitAndRead_) {
    auto change = std::move(betweenWaitAndRead_);
    betweenWaitAndRead_ = nullptr;
    lock.unlock();
    change();
  }
  return heard;
}

void FakeClipboard::betweenWaitAndRead(std::function<void()> change) {
  std::lock_guard lock(mutex_);
  betweenWaitAndRead_ = std::move(change);
}

void FakeClipboard::stopWaits() {
  {
    std::lock_guard lock(mutex_);
    // The flag is never cleared, so every later wait also returns at once.
    waitsStopped_ = true;
  }
  changed_.notify_all();
}

std::uint64_t FakeClipboard::serverTime() {
  std::lock_guard lock(mutex_);
  return now();
}

// The timeout is ignored and the text is answered at once.
std::optional<std::string> FakeClipboard::readText(std::chrono::milliseconds) {
  std::lock_guard lock(mutex_);
  return textOf(contents_);
}

void FakeClipboard::duringNextRead(std::function<void()> change) {
  std::lock_guard lock(mutex_);
  duringRead_ = std::move(change);
}

ClipboardContents FakeClipboard::readAll(std::size_t maxBytes, std::chrono::milliseconds timeout) {
  std::function<void()> during;
  {
    std::lock_guard lock(mutex_);
    // The hook is taken out under the lock and run after readAllNow has released it, so it may
    // call setText or dropOwner; the returned copy still shows the contents from before the
    // change.
    during = std::move(duringRead_);
    duringRead_ = nullptr;
  }
  if (!during) return readAllNow(maxBytes, timeout);
  auto out = readAllNow(maxBytes, timeout);
  during();
  return out;
}

ClipboardContents FakeClipboard::readAllNow(std::size_t maxBytes, std::chrono::milliseconds) {
  std::lock_guard lock(mutex_);
  ClipboardContents out;
  out.text = contents_.text;
  // An owner that offers nothing readable still owns it (setContents with no targets).
  out.owned = ownedByProgram_ || ownerWindow_ != 0 || !contents_.targets.empty() ||
              contents_.text.has_value();
  // An owner too slow to be read in full (setContents with `complete` false).
  out.complete = contents_.complete;
  out.notSaved = contents_.notSaved;
  // Targets are kept in order while they fit within maxBytes, and one that would overflow is
  // skipped and named in notSaved, while later, smaller targets can still fit. With maxBytes 10
  // and targets of 6, 6 and 3 bytes, the first and third are kept.
  std::size_t total = 0;
  for (const auto& target : contents_.targets) {
    if (total + target.bytes.size() > maxBytes) {
      out.complete = false;
      out.notSaved.push_back(target.name);
      continue;
    }
    total += target.bytes.size();
    out.targets.push_back(target);
  }
  return out;
}

std::optional<std::string> FakeClipboard::writeText(const std::string& text) {
  std::lock_guard lock(mutex_);
  // There is no racing take and no date check here: the text always replaces what is there.
  if (auto error = failure("writeText")) return error;
  const auto at = now();
  replace(textContents(text), true, 0, at);
  // Marks the program's own passing text, which ends serveRequest's open-ended refusal and which
  // handOverAtExit does not keep.
  ownText_ = true;
  push(ClipboardEvent::Kind::OwnTake, 0, at);
  // Each registered history tool reads the new content at the moment of the take.
  for (auto tool : historyTools_) push(ClipboardEvent::Kind::Request, tool, at);
  writes_.push_back(text);
  return std::nullopt;
}

std::optional<std::string> FakeClipboard::writeContents(const ClipboardContents& contents,
                                                        std::uint64_t lastChange) {
  std::lock_guard lock(mutex_);
  if (auto error = failure("writeContents")) return error;
  // The racing take lands before the date check below, so a put-back based on the change the
  // program last heard loses to it.
  takeIfRacing();
  // Dated before the last change: the owner who took it later keeps it.
  if (lastChange != 0 && lastChange < lastChange_) return std::nullopt;
  // An accepted put-back is dated at the change it was based on; lastChange 0 means undated, skips
  // the check and is dated now.
  const auto at = lastChange != 0 ? lastChange : now();
  replace(contents, true, 0, at);
  ownText_ = false;
  push(ClipboardEvent::Kind::OwnTake, 0, at);
  for (auto tool : historyTools_) push(ClipboardEvent::Kind::Request, tool, at);
  // A write without text is logged as its target count, such as "<4 targets>".
  writes_.push_back(contents.text ? contents.text->str()
                                  : "<" + std::to_string(contents.targets.size()) + " targets>");
  return std::nullopt;
}

std::optional<std::string> FakeClipboard::clear(std::uint64_t lastChange) {
  std::lock_guard lock(mutex_);
  if (auto error = failure("clear")) return error;
  takeIfRacing();
  // A stale clear is dropped quietly, answering no error, just like a stale writeContents.
  if (lastChange != 0 && lastChange < lastChange_) return std::nullopt;
  // The release is dated as the desktop dates it: at the time the clear gave.
  const auto at = lastChange != 0 ? lastChange : now();
  replace({}, false, 0, at);
  push(ClipboardEvent::Kind::OwnRelease, 0, at);
  writes_.push_back("<cleared>");
  return std::nullopt;
}

void FakeClipboard::handOverAtExit() {
  std::lock_guard lock(mutex_);
  // Only content from writeContents is kept; the program's own writeText text, or content owned by
  // another application, leaves keptAtExit as it was.
  handedOver = true;
  if (ownedByProgram_ && !ownText_) keptAtExit = contents_;
}

}  // namespace quorvo::platform::fake
