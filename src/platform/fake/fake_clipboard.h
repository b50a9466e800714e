#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ports/clipboard_port.h"

namespace quorvo::platform::fake {

// A clipboard in memory with an owner-change counter. Another application's copy is
// setText/setContents; what the program writes is recorded. Waits never block: they
// answer the state as it is after the hook below has run.
// Windows stand for applications: each window is an application of its own unless
// sameApplication() joins it to another; window 0 is one the test does not name.
class FakeClipboard : public ClipboardPort {
 public:
  FakeClipboard();

  // Another application (the one of `ownerWindow`) takes the clipboard with `text`
  // (as UTF8_STRING).
  void setText(const std::string& text, std::uint64_t ownerWindow = 0);
  // Another application takes the clipboard with these targets.
  void setContents(ClipboardContents contents);
  // Nobody owns the clipboard any more (the owner exited).
  void dropOwner();

  ClipboardContents contents() const;
  std::optional<std::string> text() const;
  bool ownedByProgram() const;
  // Every text the program wrote, in order.
  std::vector<std::string> writes() const;

  // The next call of the named operation ("writeText", "writeContents", "clear") fails.
  void failNext(const std::string& operation, const std::string& error);
  // Runs at the start of every waitForChange, with the number of earlier waits.
  void onWait(std::function<void(int waitIndex)> hook);
  // Runs at the start of every waitServedThenQuiet, with the number of earlier ones.
  void onServeWait(std::function<void(int waitIndex)> hook);
  // The application of `requestor` read the program's text (what Ctrl+V does in a
  // real target, or what a clipboard history tool does on every new owner).
  void serveRequest(std::uint64_t requestor);
  // `window` belongs to the application of `other`.
  void sameApplication(std::uint64_t window, std::uint64_t other);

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

  bool handedOver = false;

 private:
  std::optional<std::string> failure(const std::string& operation);
  void replace(ClipboardContents contents, bool byProgram, std::uint64_t ownerWindow = 0);
  std::uint64_t applicationOf(std::uint64_t window) const;

  mutable std::mutex mutex_;
  ClipboardContents contents_;
  std::uint32_t count_ = 0;
  std::uint32_t countAtWrite_ = 0;
  bool ownedByProgram_ = false;
  std::uint64_t ownerWindow_ = 0;
  std::uint64_t served_ = 0;
  std::optional<std::uint64_t> countedApplication_;
  std::map<std::uint64_t, std::uint64_t> applications_;
  std::vector<std::string> writes_;
  std::map<std::string, std::string> failures_;
  std::function<void(int)> waitHook_;
  int waits_ = 0;
  std::function<void(int)> serveWaitHook_;
  int serveWaits_ = 0;
};

// The text targets that a text write offers.
ClipboardContents textContents(const std::string& text);

}  // namespace quorvo::platform::fake
