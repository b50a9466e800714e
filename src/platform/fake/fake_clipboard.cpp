#include "platform/fake/fake_clipboard.h"

#include <utility>

namespace quorvo::platform::fake {

ClipboardContents textContents(const std::string& text) {
  ClipboardContents contents;
  for (const char* name : {"UTF8_STRING", "STRING", "TEXT", "text/plain"}) {
    contents.targets.push_back({name, text});
  }
  contents.text = text;
  return contents;
}

FakeClipboard::FakeClipboard() = default;

void FakeClipboard::replace(ClipboardContents contents, bool byProgram, std::uint64_t ownerWindow) {
  contents_ = std::move(contents);
  ++count_;
  ownedByProgram_ = byProgram;
  ownerWindow_ = ownerWindow;
  served_ = 0;
  countedApplication_.reset();
}

std::uint64_t FakeClipboard::applicationOf(std::uint64_t window) const {
  auto found = applications_.find(window);
  return found == applications_.end() ? window : found->second;
}

void FakeClipboard::setText(const std::string& text, std::uint64_t ownerWindow) {
  std::lock_guard lock(mutex_);
  replace(textContents(text), false, ownerWindow);
}

void FakeClipboard::setContents(ClipboardContents contents) {
  std::lock_guard lock(mutex_);
  replace(std::move(contents), false);
}

void FakeClipboard::dropOwner() {
  std::lock_guard lock(mutex_);
  replace({}, false);
}

ClipboardContents FakeClipboard::contents() const {
  std::lock_guard lock(mutex_);
  return contents_;
}

std::optional<std::string> FakeClipboard::text() const {
  std::lock_guard lock(mutex_);
  return contents_.text;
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

void FakeClipboard::onWait(std::function<void(int)> hook) {
  std::lock_guard lock(mutex_);
  waitHook_ = std::move(hook);
}

void FakeClipboard::onServeWait(std::function<void(int)> hook) {
  std::lock_guard lock(mutex_);
  serveWaitHook_ = std::move(hook);
}

void FakeClipboard::serveRequest(std::uint64_t requestor) {
  std::lock_guard lock(mutex_);
  if (!ownedByProgram_) return;
  if (!countedApplication_ || applicationOf(requestor) == *countedApplication_) ++served_;
}

void FakeClipboard::sameApplication(std::uint64_t window, std::uint64_t other) {
  std::lock_guard lock(mutex_);
  applications_[window] = applicationOf(other);
}

void FakeClipboard::expectRequestsFrom(std::uint64_t window) {
  std::lock_guard lock(mutex_);
  if (window == 0) {
    countedApplication_.reset();
  } else {
    countedApplication_ = applicationOf(window);
  }
  served_ = 0;
}

bool FakeClipboard::ownedByApplicationOf(std::uint64_t window) {
  std::lock_guard lock(mutex_);
  return !ownedByProgram_ && ownerWindow_ != 0 &&
         applicationOf(ownerWindow_) == applicationOf(window);
}

std::optional<std::string> FakeClipboard::failure(const std::string& operation) {
  auto found = failures_.find(operation);
  if (found == failures_.end()) return std::nullopt;
  std::string error = found->second;
  failures_.erase(found);
  return error;
}

std::uint32_t FakeClipboard::changeCount() {
  std::lock_guard lock(mutex_);
  return count_;
}

std::uint32_t FakeClipboard::changeCountSeen() {
  return changeCount();
}

std::uint32_t FakeClipboard::changeCountAtLastWrite() {
  std::lock_guard lock(mutex_);
  return countAtWrite_;
}

std::uint32_t FakeClipboard::waitForChange(std::uint32_t, std::chrono::milliseconds) {
  std::function<void(int)> hook;
  int index = 0;
  {
    std::lock_guard lock(mutex_);
    hook = waitHook_;
    index = waits_++;
  }
  if (hook) hook(index);
  std::lock_guard lock(mutex_);
  return count_;
}

std::optional<std::string> FakeClipboard::readText(std::chrono::milliseconds) {
  std::lock_guard lock(mutex_);
  return contents_.text;
}

ClipboardContents FakeClipboard::readAll(std::size_t maxBytes, std::chrono::milliseconds) {
  std::lock_guard lock(mutex_);
  ClipboardContents out;
  out.text = contents_.text;
  std::size_t total = 0;
  for (const auto& target : contents_.targets) {
    if (total + target.bytes.size() > maxBytes) {
      out.complete = false;
      continue;
    }
    total += target.bytes.size();
    out.targets.push_back(target);
  }
  return out;
}

std::optional<std::string> FakeClipboard::writeText(const std::string& text) {
  std::lock_guard lock(mutex_);
  if (auto error = failure("writeText")) return error;
  replace(textContents(text), true);
  countAtWrite_ = count_;
  writes_.push_back(text);
  return std::nullopt;
}

std::optional<std::string> FakeClipboard::writeContents(const ClipboardContents& contents) {
  std::lock_guard lock(mutex_);
  if (auto error = failure("writeContents")) return error;
  replace(contents, true);
  countAtWrite_ = count_;
  writes_.push_back(
      contents.text.value_or("<" + std::to_string(contents.targets.size()) + " targets>"));
  return std::nullopt;
}

std::optional<std::string> FakeClipboard::clear() {
  std::lock_guard lock(mutex_);
  if (auto error = failure("clear")) return error;
  replace({}, true);
  writes_.push_back("<cleared>");
  return std::nullopt;
}

std::uint64_t FakeClipboard::servedSinceWrite() {
  std::lock_guard lock(mutex_);
  return served_;
}

bool FakeClipboard::waitServedThenQuiet(std::chrono::milliseconds, std::chrono::milliseconds) {
  std::function<void(int)> hook;
  int index = 0;
  {
    std::lock_guard lock(mutex_);
    hook = serveWaitHook_;
    index = serveWaits_++;
  }
  if (hook) hook(index);
  std::lock_guard lock(mutex_);
  return served_ > 0;
}

void FakeClipboard::handOverAtExit() {
  std::lock_guard lock(mutex_);
  handedOver = true;
}

}  // namespace quorvo::platform::fake
