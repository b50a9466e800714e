/*
 * Keeps the named global hotkeys on top of a platform grab port. A registration is parsed, checked
 * for a modifier and for a clash with another name, then grabbed, and only a successful grab is
 * recorded. Suspending moves an entry aside and releases its grab. resumeSuspended sends every
 * set-aside entry through registration again. Error codes become short strings for command
 * replies, and accelerators become display text.
 */
#include "host/hotkey_registry.h"

#include <array>
#include <utility>

namespace quorvo::host {

namespace {
bool hasModifier(const hotkeys::Accelerator& a) {
  return a.control || a.shift || a.alt || a.super;
}
}  // namespace

HotkeyRegistry::HotkeyRegistry(std::shared_ptr<platform::HotkeyPort> port)
    : port_(std::move(port)) {}

std::optional<HotkeyError> HotkeyRegistry::registerHotkey(const std::string& name,
                                                          const std::string& accelerator,
                                                          platform::HotkeyPort::Options options,
                                                          std::function<void()> onRelease) {
  using Code = HotkeyError::Code;
  auto parsed = hotkeys::parseAccelerator(accelerator);
  if (!parsed) {
    return HotkeyError{Code::Invalid,
                       "\"" + accelerator + "\" is not a key combination that can be a hotkey"};
  }
  // Only the popup's Escape is a bare key; a bare letter grabbed for the whole
  // desktop could no longer be typed anywhere.
  if (name != "escape" && !hasModifier(*parsed)) {
    return HotkeyError{Code::NeedsModifier,
                       "\"" + accelerator + "\" has no modifier key (Ctrl, Shift, Alt or Super)"};
  }
  // Registering a name again with its own combination passes; only another name holding an equal
  // parsed combination is a conflict.
  for (const auto& [other, entry] : entries_) {
    if (other != name && entry.accelerator == *parsed) {
      return HotkeyError{Code::Conflict, "That shortcut is already used by the other hotkey."};
    }
  }

  if (auto failure = port_->grab(name, *parsed, options, onRelease)) {
    // The desktop may have let go of the old grab while trying the new one.
    auto previous = entries_.find(name);
    // When the failed attempt also cost the old grab, the old combination is grabbed again. If
    // that fails too, the entry is dropped, so entries_ does not keep a hotkey that is no longer
    // held. The new error is returned either way.
    if (previous != entries_.end() && !port_->isGrabbed(name)) {
      const auto& old = previous->second;
      if (port_->grab(name, old.accelerator, old.options, old.onRelease)) entries_.erase(previous);
    }
    using Reason = platform::HotkeyPort::GrabFailure::Reason;
    const Code code = failure->reason == Reason::Taken       ? Code::Taken
                      : failure->reason == Reason::NoSuchKey ? Code::NoSuchKey
                                                             : Code::Failed;
    return HotkeyError{code, std::move(failure->text)};
  }
  // Recorded only after the grab succeeded: the raw text serves display and resume, the parsed
  // form the conflict check. A fresh registration also replaces any suspended entry of that name.
  entries_[name] = Entry{accelerator, *parsed, options, std::move(onRelease)};
  suspended_.erase(name);
  return std::nullopt;
}

void HotkeyRegistry::unregisterHotkey(const std::string& name) {
  port_->release(name);
  entries_.erase(name);
  suspended_.erase(name);
}

void HotkeyRegistry::suspend(const std::string& name) {
  auto it = entries_.find(name);
  if (it == entries_.end()) {
    port_->release(name);
    return;
  }
  // Moved aside before the release, so a resume grabs again with the same text, options and
  // callback.
  suspended_.insert_or_assign(name, std::move(it->second));
  entries_.erase(it);
  port_->release(name);
}

bool HotkeyRegistry::isSuspended(const std::string& name) const {
  return suspended_.count(name) > 0;
}

HotkeyRegistry::Resumed HotkeyRegistry::resumeSuspended() {
  Resumed resumed;
  // Moved out and cleared before the loop, because registerHotkey erases from suspended_ and must
  // not change the map being walked.
  auto waiting = std::move(suspended_);
  suspended_.clear();
  for (auto& [name, entry] : waiting) {
    // Each entry passes every check again. If another name took its combination meanwhile, it
    // fails with a conflict and ends neither registered nor suspended.
    if (auto error = registerHotkey(name, entry.text, entry.options, std::move(entry.onRelease))) {
      resumed.failures.emplace_back(name, error->text);
    } else {
      resumed.names.push_back(name);
    }
  }
  return resumed;
}

bool HotkeyRegistry::isRegistered(const std::string& name) const {
  // The port is asked as well, since the desktop can lose a grab the registry still lists.
  return entries_.count(name) > 0 && port_->isGrabbed(name);
}

std::optional<std::string> HotkeyRegistry::accelerator(const std::string& name) const {
  auto it = entries_.find(name);
  if (it == entries_.end()) return std::nullopt;
  return it->second.text;
}

std::string_view hotkeyErrorCode(HotkeyError::Code code) {
  using Code = HotkeyError::Code;
  switch (code) {
    case Code::Invalid:
      return "invalid";
    case Code::NeedsModifier:
      return "needsModifier";
    case Code::Conflict:
      return "conflict";
    case Code::NoSuchKey:
      return "noSuchKey";
    case Code::Taken:
      return "taken";
    case Code::Unavailable:
      return "unavailable";
    case Code::Failed:
      break;
  }
  // Failed, and any value the switch does not name, answer "failed".
  return "failed";
}

std::string commandErrorText(const HotkeyError& error) {
  return std::string(hotkeyErrorCode(error.code)) + ": " + error.text;
}

std::string displayAccelerator(const std::string& accelerator) {
  static const std::array<std::pair<const char*, const char*>, 15> kNames{{
      {"CommandOrControl", "Ctrl"},
      {"Command", "Super"},
      {"Cmd", "Super"},
      {"Meta", "Super"},
      {"Super", "Super"},
      {"Control", "Ctrl"},
      {"Ctrl", "Ctrl"},
      {"Alt", "Alt"},
      {"Option", "Alt"},
      {"Escape", "Esc"},
      {"Up", "\u2191"},
      {"Down", "\u2193"},
      {"Left", "\u2190"},
      {"Right", "\u2192"},
      {"Shift", "Shift"},
  }};
  // Splits on '+' and maps each part by exact, case-sensitive match; unknown parts pass through
  // unchanged. For example, "CommandOrControl+Shift+Up" becomes "Ctrl+Shift+↑", and an empty
  // accelerator yields an empty string.
  std::string out;
  std::size_t start = 0;
  for (;;) {
    const auto end = accelerator.find('+', start);
    std::string part = accelerator.substr(start, end == std::string::npos ? end : end - start);
    for (const auto& [from, to] : kNames) {
      if (part == from) {
        part = to;
        break;
      }
    }
    if (start > 0) out += '+';
    out += part;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

}  // namespace quorvo::host
