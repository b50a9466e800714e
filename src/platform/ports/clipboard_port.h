#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace quorvo::platform {

// Bytes that never change once made, shared by every copy: a saved clipboard of many
// megabytes is held once however often it is copied, put back and served.
class SharedBytes {
 public:
  SharedBytes() = default;
  SharedBytes(std::string bytes)  // NOLINT: as a string is given
      : bytes_(std::make_shared<const std::string>(std::move(bytes))) {}
  SharedBytes(const char* bytes) : SharedBytes(std::string(bytes)) {}  // NOLINT
  explicit SharedBytes(std::shared_ptr<const std::string> bytes) : bytes_(std::move(bytes)) {}

  const std::string& str() const { return bytes_ ? *bytes_ : none(); }
  operator const std::string&() const { return str(); }  // NOLINT
  // The one string, for holding it beyond this object (never null).
  std::shared_ptr<const std::string> shared() const {
    return bytes_ ? bytes_ : std::make_shared<const std::string>();
  }
  const char* data() const { return str().data(); }
  std::size_t size() const { return str().size(); }
  bool empty() const { return str().empty(); }

  friend bool operator==(const SharedBytes& a, const SharedBytes& b) {
    return a.bytes_ == b.bytes_ || a.str() == b.str();
  }
  friend bool operator==(const SharedBytes& a, const std::string& b) { return a.str() == b; }
  friend bool operator==(const SharedBytes& a, const char* b) { return a.str() == b; }
  friend std::ostream& operator<<(std::ostream& out, const SharedBytes& b) {
    return out << b.str();
  }

 private:
  static const std::string& none() {
    static const std::string empty;
    return empty;
  }
  std::shared_ptr<const std::string> bytes_;
};

// One representation of the clipboard's content: the target's name as the
// desktop names it ("UTF8_STRING", "image/png", …) and its bytes.
struct ClipboardTarget {
  std::string name;
  SharedBytes bytes;
  // The type the owner answered with when it differs from the name (a "TEXT"
  // request answered as "UTF8_STRING"); empty means the name. Served back as is.
  std::string type = {};
  // A text name that carries the UTF8_STRING target's text rather than bytes of its own
  // (`bytes` then empty): the same bytes, or their Latin-1 form, made only when an
  // application asks for it. One text is held once, whatever names it is served as.
  enum class From { Itself, Utf8, Utf8AsLatin1 };
  From from = From::Itself;
};

// Everything the clipboard held at one moment, for putting it back later.
struct ClipboardContents {
  std::vector<ClipboardTarget> targets;
  // The Unicode text among them, decoded to UTF-8, when the owner offers text (the
  // text target's own bytes, shared, when they are valid UTF-8 already).
  std::optional<SharedBytes> text;
  // False when a size or time cap cut the read short (some targets are missing).
  // `notSaved` names the targets that could not be read, when the owner's list of them
  // was read: those too large or too slow (then `complete` is false), and those the
  // owner listed but refused to give, twice (the content is then all it gives).
  bool complete = true;
  std::vector<std::string> notSaved;
  // Whether anyone owned the clipboard when it was read: an empty clipboard (no owner)
  // is put back empty, an owner whose content could not be read is not.
  bool owned = false;
};

// One thing that happened to the clipboard, in the order the desktop did it. The
// program's own takes and releases are events of the same stream as everyone else's.
struct ClipboardEvent {
  enum class Kind {
    Taken,       // another application became the owner
    Emptied,     // the owner went away (or gave the clipboard up): nobody owns it
    OwnTake,     // the program became the owner (one of its writes)
    OwnRelease,  // the program gave the clipboard up (clear)
    Request,     // an application asked the program for content (not for the list of targets)
    Progress,    // a piece of a large transfer went out to an application
  };
  // 1, 2, 3, … in the order of the stream.
  std::uint64_t serial = 0;
  Kind kind = Kind::Taken;
  // The owner's window (Taken), or the requestor's (Request, Progress); 0 otherwise.
  std::uint64_t window = 0;
  // The connection that made `window` (two windows of one connection share it).
  std::uint64_t client = 0;
  // The server time of the change (the selection timestamp) or of the request; 0
  // when the desktop gave none.
  std::uint64_t time = 0;
  // The window with the input focus when the desktop reported the change (Taken), as
  // FocusPort names windows; 0 when unknown.
  std::uint64_t focus = 0;
};

// The desktop clipboard (CLIPBOARD selection). Implementations serve what the
// program owns from a thread of their own, so callers may block in the waits
// below on any thread except the one that serves. All calls are thread-safe.
class ClipboardPort {
 public:
  virtual ~ClipboardPort() = default;

  // The serial of the newest event after a round trip with the desktop: every change
  // made before the call has its event in the stream by then.
  virtual std::uint64_t sync() = 0;

  // The events after `serial`, oldest first (the stream keeps the last few thousand).
  virtual std::vector<ClipboardEvent> eventsAfter(std::uint64_t serial) = 0;

  // Waits until there is an event after `serial`, at most `cap`. False at the cap.
  virtual bool waitForEvent(std::uint64_t serial, std::chrono::milliseconds cap) = 0;

  // For the program's exit: every wait running now, and every later one, answers at
  // once (false when no event came), so that nothing holds the exit up.
  virtual void stopWaits() = 0;

  // The desktop's time now, on the clock of the events' `time`.
  virtual std::uint64_t serverTime() = 0;

  // The connection that made `window`, as events name it in `client`. Asks nothing.
  virtual std::uint64_t clientOf(std::uint64_t window) = 0;

  // Whether two windows belong to one application: one connection, or two
  // connections of one process (a toolkit may serve the clipboard from its own).
  virtual bool sameApplication(std::uint64_t window, std::uint64_t other) = 0;

  // The clipboard's text, or nothing (no owner, no text target, no answer within `timeout`).
  virtual std::optional<std::string> readText(std::chrono::milliseconds timeout) = 0;

  // Every target the owner offers, up to `maxBytes` in all (one text counts once, however
  // many names it is served as). `timeout` is the time a transfer may go without
  // progress; a read that keeps making progress goes on.
  virtual ClipboardContents readAll(std::size_t maxBytes, std::chrono::milliseconds timeout) = 0;

  // Takes the clipboard and serves `text` (as UTF8_STRING, STRING, TEXT and
  // text/plain targets, large text in increments) as the program's own passing text:
  // clipboard histories are asked to skip it, and it is never kept after the exit.
  // Answers an error text on failure.
  virtual std::optional<std::string> writeText(const std::string& text) = 0;

  // Takes the clipboard and serves the given targets as they were read. With
  // `lastChange` (a server time, 0: none) the take is dated then, so that an owner
  // who took the clipboard after it keeps it: nothing is written, no error is
  // answered, and that owner's event is in the stream when the call returns.
  virtual std::optional<std::string> writeContents(const ClipboardContents& contents,
                                                   std::uint64_t lastChange) = 0;

  // Leaves the clipboard without content; `lastChange` as for writeContents.
  virtual std::optional<std::string> clear(std::uint64_t lastChange) = 0;

  // A paste that was given up must not land later with the user's content, however late
  // it comes. From now on the application of `window` is refused:
  // - every request dated at or before `upTo` (a server time: that of the given-up
  //   Ctrl+V), whatever the program offers, for ever: it can only be the given-up paste;
  // - every other request (undated, or dated later) while the program serves the user's
  //   content, until the user has acted after this call: pressed a key or a button that
  //   the program did not press itself. A late paste cannot be told by its date (a toolkit
  //   asking from a deferred callback dates it when it asks, or not at all); the user's
  //   own Ctrl+V comes with an act, and is served at once. There is no limit in time while
  //   the user's acts can be seen; only where they cannot does this refusal end after
  //   `span`.
  // The program's own passing text (writeText) is any other request's to take. Nothing is
  // refused when the target never asks; the refusal ends when `window` is destroyed (the
  // paste can land nowhere then). It goes to the keeper with the content at exit.
  virtual void refuseRequestsFrom(std::uint64_t window, std::uint64_t upTo,
                                  std::chrono::milliseconds span) = 0;

  // At exit: hands what the program owns to a running clipboard manager, and when
  // none takes it, to a small process of the program's own that serves it until
  // another owner takes the clipboard. Only the user's content is handed over: the
  // program's own text (writeText) ends with the program.
  virtual void handOverAtExit() = 0;
};

}  // namespace quorvo::platform
