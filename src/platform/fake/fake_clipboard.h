#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/fake/fake_clock.h"
#include "platform/ports/clipboard_port.h"
#include "platform/ports/focus_port.h"

namespace quorvo::platform::fake {

// A clipboard in memory with its stream of events. Another application's copy is
// setText/setContents; what the program writes is recorded. The server's clock is the
// real one (milliseconds since the fake was made) unless the fake follows a FakeClock.
// waitForEvent runs the changes a test scheduled as their time comes, and waits for an
// event as the desktop's does.
// Windows stand for applications and their connections: each window is an application
// of its own unless sameApplication() joins it to another; window 0 is one the test
// does not name.
class FakeClipboard : public ClipboardPort {
 public:
  FakeClipboard();

  // Another application (the one of `ownerWindow`) takes the clipboard with `text`
  // (as UTF8_STRING), dated `time` (the server's time now when not given).
  void setText(const std::string& text, std::uint64_t ownerWindow = 0,
               std::optional<std::uint64_t> time = std::nullopt);
  // Another application takes the clipboard with these targets (with none and a named
  // window: an owner that offers nothing readable; with `complete` false: an owner too
  // slow to be read in full, `notSaved` naming what a read misses).
  void setContents(ClipboardContents contents, std::uint64_t ownerWindow = 0);
  // Nobody owns the clipboard any more (the owner exited).
  void dropOwner();

  ClipboardContents contents() const;
  std::optional<std::string> text() const;
  bool ownedByProgram() const;
  // Every text the program wrote, in order.
  std::vector<std::string> writes() const;

  // The next call of the named operation ("writeText", "writeContents", "clear") fails.
  void failNext(const std::string& operation, const std::string& error);
  // The server's clock and every wait follow `clock` from now on: a wait moves it to
  // the wait's end, or to the next scheduled change, at once.
  void useClock(std::shared_ptr<FakeClock> clock);
  // Another application's `change` (a copy, a request, a focus switch) happens `delay`
  // from now on the clipboard's clock: whoever waits on the clipboard then runs it.
  void schedule(std::chrono::milliseconds delay, std::function<void()> change);
  // Every take by another application is stamped with the window `focus` names at
  // that moment, as the desktop's are; without it the focus is unknown (0).
  void stampFocusFrom(std::shared_ptr<FocusPort> focus);
  // The application of `ownerWindow` takes the clipboard with `text` just before the
  // program's next put-back (writeContents or clear), too late for the program to have
  // heard of it.
  void takeBeforeNextWrite(const std::string& text, std::uint64_t ownerWindow);
  // The application of `requestor` asks for the clipboard's text (what Ctrl+V does in a
  // real target, or what a clipboard history tool does on every new owner), its request
  // dated `time` (the server's time now when not given; 0: undated). Answers what it
  // got: nothing when the program refuses it.
  std::optional<std::string> serveRequest(std::uint64_t requestor,
                                          std::optional<std::uint64_t> time = {});
  // The user presses a key or a button (not one of the program's own chords).
  void userActs();
  // `change` runs once, when the next wait ends without an event, before the waiter
  // reads the stream again: what happens then may be taken in by another reader of the
  // stream first, as on the desktop.
  void betweenWaitAndRead(std::function<void()> change);
  // `change` runs once, during the next readAll, after the owner has answered (an owner
  // that stalled until another application took the clipboard, or went away).
  void duringNextRead(std::function<void()> change);
  // `window` belongs to the application of `other`.
  void joinApplication(std::uint64_t window, std::uint64_t other);
  // The application of `window` reads every content the program puts on the clipboard
  // as soon as it is there (a clipboard history tool).
  void readsEveryOwner(std::uint64_t window);

  std::uint64_t sync() override;
  std::vector<ClipboardEvent> eventsAfter(std::uint64_t serial) override;
  bool waitForEvent(std::uint64_t serial, std::chrono::milliseconds cap) override;
  void stopWaits() override;
  std::uint64_t serverTime() override;
  std::uint64_t clientOf(std::uint64_t window) override;
  bool sameApplication(std::uint64_t window, std::uint64_t other) override;
  std::optional<std::string> readText(std::chrono::milliseconds timeout) override;
  ClipboardContents readAll(std::size_t maxBytes, std::chrono::milliseconds timeout) override;
  std::optional<std::string> writeText(const std::string& text) override;
  std::optional<std::string> writeContents(const ClipboardContents& contents,
                                           std::uint64_t lastChange) override;
  std::optional<std::string> clear(std::uint64_t lastChange) override;
  void refuseRequestsFrom(std::uint64_t window, std::uint64_t upTo,
                          std::chrono::milliseconds span) override;
  void handOverAtExit() override;

  bool handedOver = false;
  // What went to the keeper at the exit: nothing when the program owned nothing, or
  // only its own passing text.
  std::optional<ClipboardContents> keptAtExit;

 private:
  std::optional<std::string> failure(const std::string& operation);
  ClipboardContents readAllNow(std::size_t maxBytes, std::chrono::milliseconds timeout);
  void replace(ClipboardContents contents, bool byProgram, std::uint64_t ownerWindow,
               std::uint64_t time);
  void push(ClipboardEvent::Kind kind, std::uint64_t window, std::uint64_t time);
  std::uint64_t applicationOf(std::uint64_t window) const;
  std::uint64_t now() const;
  std::chrono::steady_clock::time_point clockNow() const;
  void runDue(std::unique_lock<std::mutex>& lock);
  void takeIfRacing();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  ClipboardContents contents_;
  bool ownedByProgram_ = false;
  std::uint64_t ownerWindow_ = 0;
  std::uint64_t lastChange_ = 0;
  std::vector<ClipboardEvent> events_;
  std::map<std::uint64_t, std::uint64_t> applications_;
  std::vector<std::uint64_t> historyTools_;
  std::optional<std::uint64_t> refused_;
  std::uint64_t refusedUpTo_ = 0;
  bool userActed_ = false;
  bool ownText_ = false;
  bool waitsStopped_ = false;
  std::vector<std::string> writes_;
  std::map<std::string, std::string> failures_;
  std::shared_ptr<FakeClock> clock_;
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> scheduled_;
  std::shared_ptr<FocusPort> focus_;
  std::optional<std::pair<std::string, std::uint64_t>> racingTake_;
  std::function<void()> betweenWaitAndRead_;
  std::function<void()> duringRead_;
};

// The text targets that a text write offers.
ClipboardContents textContents(const std::string& text);

}  // namespace quorvo::platform::fake
