#pragma once

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/ports/clipboard_port.h"

namespace quorvo::platform {

// The keeper's file name, next to the program.
inline constexpr const char* kClipboardKeeperProgram = "quorvo-clipboard-keeper";

// A paste the program gave up on, which the keeper goes on refusing as the program did
// (given_up_pastes.h): what is dated at or before its Ctrl+V for ever, anything else of
// its application until the user acts.
struct KeptRefusal {
  std::uint64_t window = 0;
  // The server time of the given-up Ctrl+V.
  std::uint64_t upTo = 0;
  // Where the user's acts cannot be seen: how long the wait for one still had to run.
  std::uint64_t forMs = 0;
  // 1 when the user had acted after the give-up by the exit: only the paste's own
  // requests (dated at or before its Ctrl+V) are refused then.
  std::uint64_t userActed = 0;
  // How long ago it was given up.
  std::uint64_t ageMs = 0;
};

// What the program hands the keeper on its standard input, and the keeper reads back:
// the user's content, and the given-up pastes the keeper goes on refusing.
struct KeptClipboard {
  ClipboardContents contents;
  std::vector<KeptRefusal> refusals;
};
// Reads what the program hands the keeper (startKeeper) from `fd` to its end; nothing when
// it is cut short or is not that.
std::optional<KeptClipboard> readKeptContents(int fd);

// The CLIPBOARD selection of an X display, on a connection and a thread of its
// own: that thread counts owner changes (XFixes), runs every conversion and
// serves what the program owns, so callers may wait on any other thread while
// a paste is being served.
class X11Clipboard : public ClipboardPort {
 public:
  // Connects to `displayName` (the environment's display when empty); answers
  // the failure's text when there is no display or no XFixes on it.
  static std::variant<std::shared_ptr<X11Clipboard>, std::string> open(
      const std::string& displayName = {});
  ~X11Clipboard() override;
  X11Clipboard(const X11Clipboard&) = delete;
  X11Clipboard& operator=(const X11Clipboard&) = delete;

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

  // As refuseRequestsFrom, for a refusal carried on from the program by its keeper.
  void keepRefusing(const KeptRefusal& refusal);

  // The keeper program started at exit when no clipboard manager takes the clipboard
  // (by default the one next to the running program).
  void keepWith(std::string program);

  struct Impl;

 private:
  explicit X11Clipboard(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvo::platform
