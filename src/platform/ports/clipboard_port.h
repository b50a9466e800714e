#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvo::platform {

// One representation of the clipboard's content: the target's name as the
// desktop names it ("UTF8_STRING", "image/png", …) and its bytes.
struct ClipboardTarget {
  std::string name;
  std::string bytes;
  // The type the owner answered with when it differs from the name (a "TEXT"
  // request answered as "UTF8_STRING"); empty means the name. Served back as is.
  std::string type = {};
};

// Everything the clipboard held at one moment, for putting it back later.
struct ClipboardContents {
  std::vector<ClipboardTarget> targets;
  // The Unicode text among them, decoded to UTF-8, when the owner offers text.
  std::optional<std::string> text;
  // False when a size or time cap cut the read short (some targets are missing).
  bool complete = true;
};

// The desktop clipboard (CLIPBOARD selection). Implementations serve what the
// program owns from a thread of their own, so callers may block in the waits
// below on any thread except the one that serves. All calls are thread-safe.
class ClipboardPort {
 public:
  virtual ~ClipboardPort() = default;

  // How many times the clipboard's owner changed since start, counted after a
  // round trip with the desktop, so every change made before the call is in it.
  // The program's own writes count too.
  virtual std::uint32_t changeCount() = 0;

  // changeCount() as the program's last successful writeText or writeContents left
  // it: that write's own change is in it, no later change is. Asks the desktop nothing.
  virtual std::uint32_t changeCountAtLastWrite() = 0;

  // changeCount() as far as the program has heard, asking the desktop nothing: a
  // change still on its way is not in it yet.
  virtual std::uint32_t changeCountSeen() = 0;

  // Waits until changeCount() differs from `since`, at most `cap`; answers the
  // count at the end of the wait.
  virtual std::uint32_t waitForChange(std::uint32_t since, std::chrono::milliseconds cap) = 0;

  // The clipboard's text, or nothing (no owner, no text target, no answer within `timeout`).
  virtual std::optional<std::string> readText(std::chrono::milliseconds timeout) = 0;

  // Every target the owner offers, up to `maxBytes` in all and `timeout` in all.
  virtual ClipboardContents readAll(std::size_t maxBytes, std::chrono::milliseconds timeout) = 0;

  // Takes the clipboard and serves `text` (as UTF8_STRING, STRING, TEXT and
  // text/plain targets, large text in increments). Answers an error text on failure.
  virtual std::optional<std::string> writeText(const std::string& text) = 0;

  // Takes the clipboard and serves the given targets as they were read.
  virtual std::optional<std::string> writeContents(const ClipboardContents& contents) = 0;

  // Leaves the clipboard without content (the program gives up what it owns,
  // or takes the clipboard with nothing to offer).
  virtual std::optional<std::string> clear() = 0;

  // How many content requests (not the TARGETS list) the program has answered
  // since its last write, or since expectRequestsFrom, that count.
  virtual std::uint64_t servedSinceWrite() = 0;

  // From now until the next write, only content requests made by the application
  // that owns `window` count as served (0: any requestor); the count starts again.
  // Other requestors (a clipboard history tool reads every new owner at once) are
  // still answered.
  virtual void expectRequestsFrom(std::uint64_t window) = 0;

  // Whether the clipboard's owner is a window of the application that owns `window`
  // (false when nobody or the program owns it), as of the last change the program has
  // heard of: ask after a change count or a wait for a change.
  virtual bool ownedByApplicationOf(std::uint64_t window) = 0;

  // Waits until at least one counted content request was answered and then `quiet`
  // passed without another, at most `cap` in all. False at the cap.
  virtual bool waitServedThenQuiet(std::chrono::milliseconds quiet,
                                   std::chrono::milliseconds cap) = 0;

  // At exit: hands what the program owns to a running clipboard manager, if any.
  virtual void handOverAtExit() = 0;
};

}  // namespace quorvo::platform
