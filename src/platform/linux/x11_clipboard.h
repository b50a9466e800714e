#pragma once

#include <memory>
#include <string>
#include <variant>

#include "platform/ports/clipboard_port.h"

namespace quorvo::platform {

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

  std::uint32_t changeCount() override;
  std::uint32_t changeCountAtLastWrite() override;
  std::uint32_t changeCountSeen() override;
  std::uint32_t waitForChange(std::uint32_t since, std::chrono::milliseconds cap) override;
  std::optional<std::string> readText(std::chrono::milliseconds timeout) override;
  ClipboardContents readAll(std::size_t maxBytes, std::chrono::milliseconds timeout) override;
  std::optional<std::string> writeText(const std::string& text) override;
  std::optional<std::string> writeContents(const ClipboardContents& contents) override;
  std::optional<std::string> clear() override;
  std::uint64_t servedSinceWrite() override;
  void expectRequestsFrom(std::uint64_t window) override;
  bool ownedByApplicationOf(std::uint64_t window) override;
  bool waitServedThenQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds cap) override;
  void handOverAtExit() override;

  struct Impl;

 private:
  explicit X11Clipboard(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvo::platform
