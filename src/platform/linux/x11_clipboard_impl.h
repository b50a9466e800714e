#pragma once

// The state of the X clipboard connection and the parts that work on it, each in a file
// of its own: the ordered event stream (x11_clipboard_events.cpp), serving what the
// program owns (x11_clipboard_serve.cpp), reading what another client owns
// (x11_clipboard_read.cpp), and the thread that drives them all
// (x11_clipboard.cpp). Everything below runs on that thread unless it says otherwise.

#include <X11/Xlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/given_up_pastes.h"
#include "platform/linux/x11_atoms.h"
#include "platform/linux/x11_clients.h"
#include "platform/linux/x11_clipboard.h"
#include "platform/linux/x11_own_presses.h"

namespace quorvo::platform::x11clip {

using Clock = std::chrono::steady_clock;

// Served data above this size goes in increments: one request stays small, so
// the server never refuses it and the receiving side can show progress.
inline constexpr std::size_t kLargestPiece = 256 * 1024;
// Reads given up whose owners may still answer or send increments: each keeps its own
// window until its owner is done, and beyond this many the oldest is let go.
inline constexpr std::size_t kGivenUpKept = 16;
// The hint clipboard histories on Linux honour: the program's passing text is not kept.
inline constexpr const char* kPasswordManagerHint = "x-kde-passwordManagerHint";

// Targets that are about the selection rather than its content, or that would
// make the owner act (delete, insert) when asked.
inline bool isProtocolTarget(const std::string& name) {
  static const char* const kNames[] = {
      "TARGETS",          "MULTIPLE",        "TIMESTAMP",         "SAVE_TARGETS", "DELETE",
      "INSERT_SELECTION", "INSERT_PROPERTY", "CLIPBOARD_MANAGER", "INCR"};
  return std::any_of(std::begin(kNames), std::end(kNames),
                     [&name](const char* n) { return name == n; });
}

// Read order: text and the common image first, so a cap cuts the rarer
// representations before the ones users paste.
inline int readPriority(const std::string& name) {
  if (name == "UTF8_STRING") return 0;
  if (name == "text/plain;charset=utf-8") return 1;
  if (name == "STRING" || name == "TEXT" || name == "text/plain") return 2;
  if (name == "image/png") return 3;
  return 4;
}

struct Offered {
  Atom target = None;
  Atom type = None;
  // Shared by every name of one text: it is held, and counted, once.
  std::shared_ptr<const std::string> bytes;
  // The names the content was written under, so that reading it back asks the
  // server for no atom's name.
  std::string name;
  std::string typeName;
  // Utf8AsLatin1: `bytes` is the UTF-8 text, and the Latin-1 form served is `made`
  // the first time an application asks for it (null until then).
  ClipboardTarget::From from = ClipboardTarget::From::Itself;
  std::shared_ptr<const std::string> made = {};
};

// What `offered` serves: its bytes, or its Latin-1 form, made now if not yet.
const std::shared_ptr<const std::string>& servedBytes(Offered& offered);

struct ReadResult {
  enum class Outcome { Ok, NoOwner, Refused, TooBig, TimedOut };
  Outcome status = Outcome::TimedOut;
  Atom type = None;
  int format = 8;
  std::string bytes;
};

}  // namespace quorvo::platform::x11clip

namespace quorvo::platform {

struct X11Clipboard::Impl {
  using Clock = x11clip::Clock;
  using Offered = x11clip::Offered;
  using ReadResult = x11clip::ReadResult;

  Display* display = nullptr;
  Window root = None;
  Window window = None;
  int fixesEventBase = 0;
  std::size_t incrChunk = x11clip::kLargestPiece;
  int wakeFd = -1;

  Atom clipboard = None, targets = None, timestamp = None, incr = None, utf8 = None, text = None,
       textPlainUtf8 = None, manager = None, saveTargets = None, stampProperty = None,
       readProperty = None, multiple = None, atomPair = None, passwordHint = None;
  // When the running read last made progress (steady clock ticks), for the caller's wait.
  std::atomic<Clock::rep> readProgress{0};
  // When the clipboard manager last asked the program for content or for a transfer's next
  // piece during the hand-over at exit (steady clock ticks), for that hand-over's wait.
  std::atomic<Clock::rep> serveProgress{0};
  std::string keeperProgram;

  std::thread thread;
  std::thread::id threadId;

  std::mutex tasksMutex;
  std::deque<std::function<void()>> tasks;
  bool stopping = false;

  // Shared with callers.
  std::mutex stateMutex;
  std::condition_variable stateChanged;
  std::deque<ClipboardEvent> events;
  std::uint64_t lastSerial = 0;
  // Set at the exit: no wait holds it up any more.
  bool waitsStopped = false;

  // X thread only.
  bool owning = false;
  // The owner the server's last notify named (None: nobody, or not known).
  Window knownOwner = None;
  // The window manager's check window the focus look-ups at a take trust (None: not
  // yet named, or destroyed).
  Window focusWm = None;
  // The newest server time seen (every PropertyNotify carries one), and the time the
  // clipboard last changed hands, as its notifies tell.
  Time seenServerTime = CurrentTime;
  Time selectionChangedAt = CurrentTime;
  // The program's clear is under way: the owner change to nobody is its release.
  bool releasing = false;
  // The pastes given up, and what each still refuses its application (given_up_pastes.h).
  // The window each was meant for has its destruction selected, which forgets the paste.
  GivenUpPastes givenUpPastes{false};
  // The user's input as XInput 2 raw events show it, with no grab: its major opcode (0:
  // the server has none, and no act of the user's can be seen).
  int inputOpcode = 0;
  // Raw presses are selected while a given-up paste awaits an act: the connection is not
  // woken at every key the user types all day.
  bool watchingInput = false;
  // Which of them are the user's acts, and not the program's own keys.
  std::optional<UserPresses> userPresses;
  // What the program owns is its own passing text (writeText), not the user's content.
  bool ownText = false;
  // Asked once for the connection; empty while not asked yet.
  std::optional<std::optional<int>> resourceOpcode;
  X11AtomCache atomCache;
  Time ownedSince = CurrentTime;
  std::vector<Offered> offered;
  struct IncrSend {
    Window requestor = None;
    Atom property = None;
    Atom type = None;
    std::shared_ptr<const std::string> bytes;
    std::size_t offset = 0;
    bool finished = false;
    Clock::time_point lastActivity;
  };
  std::list<IncrSend> incrSends;
  // A conversion asks for the content on a window of its own: the owner's answer and
  // every increment of it name that window, so a piece is taken only into the transfer
  // it belongs to, whatever an owner of a given-up read sends meanwhile.
  // Bytes as Xlib read them from a property, kept rather than copied.
  struct XFreed {
    void operator()(unsigned char* data) const { XFree(data); }
  };
  struct Piece {
    std::unique_ptr<unsigned char, XFreed> data;
    std::size_t size = 0;
  };
  struct Transfer {
    Window requestor = None;
    Atom target = None;
    std::size_t limit = 0;
    bool incremental = false;
    bool answered = false;
    ReadResult result;
    // Increments beyond the room made in `result.bytes`, in order, and their size: the
    // content is put together once, at its end, rather than moved as it grows.
    std::vector<Piece> pieces;
    std::size_t piecesSize = 0;
    std::promise<ReadResult> promise;
  };
  std::optional<Transfer> transfer;
  // A read given up, whose owner may still answer or send its increments: its window
  // is used for no other read until the owner is done, and what it sends is taken off
  // and dropped, so that an incremental owner reaches the end and can serve others.
  struct GivenUp {
    Window requestor = None;
    // The owner answered: with increments to follow, or not.
    bool answered = false;
    bool incremental = false;
  };
  std::list<GivenUp> givenUp;
  // Given-up reads whose owners are sending increments, and when one last arrived
  // (steady clock ticks): a read waits for them to end while they make progress, so
  // that an owner that serves one transfer at a time is free again when it returns.
  std::mutex drainMutex;
  std::condition_variable drainChanged;
  int draining = 0;
  std::atomic<Clock::rep> drainProgress{0};
  // Windows whose reads are over, for the next ones.
  std::vector<Window> freeRequestors;
  std::optional<std::promise<bool>> handOver;
  // The clipboard manager's window while the hand-over waits for it (None otherwise), and
  // the requestor windows already judged whether they are of its application.
  Window handOverManager = None;
  std::vector<std::pair<Window, bool>> handOverRequestors;

  // Serialises conversions: one transfer at a time keeps the property's
  // increments apart.
  std::mutex readMutex;

  // ---- the thread (x11_clipboard.cpp) ----
  ~Impl();
  void run();

  void wake() {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wakeFd, &one, sizeof one);
  }

  // Runs `f` on the X thread and answers its result.
  template <typename F>
  auto call(F f) -> decltype(f()) {
    if (std::this_thread::get_id() == threadId) return f();
    std::packaged_task<decltype(f())()> task(std::move(f));
    auto future = task.get_future();
    {
      std::lock_guard lock(tasksMutex);
      tasks.emplace_back([&task] { task(); });
    }
    wake();
    return future.get();
  }

  XID clientOf(XID resource) const { return x11ClientOf(display, resource); }

  std::optional<int> resourceExtension() {
    if (!resourceOpcode) resourceOpcode = x11ResourceOpcode(display);
    return *resourceOpcode;
  }

  // ---- the ordered event stream (x11_clipboard_events.cpp) ----
  void drainEvents();
  void handle(XEvent& event);
  void handleUpTo(unsigned long serial);
  void push(ClipboardEvent::Kind kind, Window about, Time time, std::uint64_t focus = 0);
  Time serverTime();
  Time takingTime(bool& asked);

  // ---- the user's acts (x11_clipboard_events.cpp) ----
  void watchInput(bool on);
  void noteInput(XGenericEventCookie& cookie);

  // ---- serving what the program owns (x11_clipboard_serve.cpp) ----
  void refuseFrom(XID requestor, Time upTo, std::chrono::milliseconds limit, bool acted,
                  Clock::duration age = Clock::duration::zero());
  bool refuses(const XSelectionRequestEvent& request);
  void givenUpWindowGone(Window gone);
  void selectEventsOn(Window other);
  bool serveTarget(Window requestor, Atom target, Atom property);
  bool serveMultiple(Window requestor, Atom property);
  void answer(const XSelectionRequestEvent& request);
  void startSend(Window requestor, Atom property, Atom type,
                 std::shared_ptr<const std::string> bytes);
  void continueSend(const XPropertyEvent& event);
  void finishSend(std::list<IncrSend>::iterator it);
  void dropStalledSends();
  std::optional<std::string> own(std::vector<Offered> what, Time lastChange = CurrentTime);
  struct OwnTarget {
    std::string name;
    std::string type;
    std::shared_ptr<const std::string> bytes;
    // Utf8 / Utf8AsLatin1: `bytes` is the text of the UTF8_STRING target it is made from.
    ClipboardTarget::From from = ClipboardTarget::From::Itself;
  };
  std::vector<OwnTarget> ownTargets(std::size_t maxBytes, bool& complete,
                                    std::vector<std::string>& notSaved) const;
  // A request, or a transfer's next piece, asked for on `requestor`'s behalf: progress of
  // the hand-over when the clipboard manager asked. Run with an error trap in place.
  void noteHandOverProgress(Window requestor);
  // On the caller's thread.
  bool awaitHandOver(std::future<bool>& done, Clock::duration idle, Clock::duration cap);

  // ---- reading what another client owns (x11_clipboard_read.cpp) ----
  Window currentOwner();
  std::optional<ReadResult> startTransfer(Atom target, std::size_t limit,
                                          std::future<ReadResult>& future);
  std::optional<ReadResult> startTransfer(Window owner, Atom target, std::size_t limit,
                                          std::future<ReadResult>& future);
  Window requestorWindow();
  void abandonTransfer();
  void complete(ReadResult::Outcome status);
  bool takeProperty(Window requestor, std::string& bytes, Atom& type, int& format,
                    std::vector<Piece>* pieces = nullptr);
  void received(const XSelectionEvent& event);
  void nextIncrement(const XPropertyEvent& event);
  void givenUpAnswered(std::list<GivenUp>::iterator it, const XSelectionEvent& event);
  void givenUpIncrement(std::list<GivenUp>::iterator it);
  void endGivenUp(std::list<GivenUp>::iterator it);
  void drainMoved(int change, bool progress);
  // On the caller's thread.
  void awaitDrains(Clock::duration idle, Clock::time_point end);
  // On the caller's thread.
  ReadResult convert(Atom target, std::size_t limit, Clock::duration idle, Clock::time_point end);
  ReadResult awaitTransfer(std::future<ReadResult>& future, Clock::duration idle,
                           Clock::time_point end);
};

}  // namespace quorvo::platform
