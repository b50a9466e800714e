/*
 * Parses hotkey texts such as "CommandOrControl+Shift+C" into an Accelerator and writes them back
 * in one spelling. parseAccelerator splits on '+', trims spaces and lets each part set a modifier
 * or else name the single key. normalizeAccelerator joins the set modifiers in a fixed order with
 * the key last, so equal key sets give equal texts.
 */
#include "core/hotkeys/accelerator.h"

#include <array>
#include <cctype>
#include <vector>

namespace quorvo::hotkeys {
namespace {

// Chars pass through unsigned char because std::tolower is undefined for negative values other
// than EOF.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// Only blanks are trimmed; a tab keeps the part from matching any name.
std::string_view trim(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// Named keys in their one spelling; matched without regard to case.
constexpr std::array<std::string_view, 14> kNamedKeys = {
    "Space", "Enter",  "Escape",   "Backspace", "Tab",  "Delete", "Home",
    "End",   "PageUp", "PageDown", "Up",        "Down", "Left",   "Right"};

constexpr std::string_view kPunctuation = "-=[]\\;'`,./";

// The key's one spelling, or nothing when no key has that name.
std::optional<std::string> canonicalKey(std::string_view part) {
  // One character: letters are upper-cased, digits and the listed punctuation stay; '+' can never
  // be a key because it splits the parts.
  if (part.size() == 1) {
    char c = part.front();
    if (std::isalpha(static_cast<unsigned char>(c)))
      return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    if (std::isdigit(static_cast<unsigned char>(c))) return std::string(1, c);
    if (kPunctuation.find(c) != std::string_view::npos) return std::string(1, c);
    return std::nullopt;
  }
  // Function keys: "f5" gives "F5", while "F0", "F13", "F05" and "Fx" are refused. A lone "F" was
  // taken as a letter above, so part[1] exists here.
  if ((part.front() == 'F' || part.front() == 'f') && part.size() <= 3) {
    int number = 0;
    for (char c : part.substr(1)) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
      number = number * 10 + (c - '0');
    }
    if (part[1] == '0' || number < 1 || number > 12) return std::nullopt;
    return "F" + std::to_string(number);
  }
  for (std::string_view name : kNamedKeys) {
    if (equalsIgnoringCase(part, name)) return std::string(name);
  }
  return std::nullopt;
}

// Sets the modifier `part` names; false when it names none.
bool applyModifier(std::string_view part, Accelerator& accelerator) {
  for (std::string_view name : {"CommandOrControl", "Control", "Ctrl"}) {
    // The assignment's value is true, so a repeated modifier such as "Shift+Shift+A" is accepted.
    if (equalsIgnoringCase(part, name)) return accelerator.control = true;
  }
  for (std::string_view name : {"Command", "Cmd", "Meta", "Super"}) {
    if (equalsIgnoringCase(part, name)) return accelerator.super = true;
  }
  if (equalsIgnoringCase(part, "Shift")) return accelerator.shift = true;
  for (std::string_view name : {"Alt", "Option"}) {
    if (equalsIgnoringCase(part, name)) return accelerator.alt = true;
  }
  return false;
}

}  // namespace

std::optional<Accelerator> parseAccelerator(std::string_view text) {
  Accelerator accelerator;
  bool haveKey = false;
  std::size_t start = 0;
  // `<=` lets a trailing '+' produce one more, empty part, so "Ctrl+" and an empty text are
  // refused. Example: "ctrl + shift + a" gives control, shift and key "A".
  while (start <= text.size()) {
    std::size_t end = text.find('+', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view part = trim(text.substr(start, end - start));
    start = end + 1;
    if (part.empty()) return std::nullopt;
    if (applyModifier(part, accelerator)) continue;
    auto key = canonicalKey(part);
    // A modifier after the key is still accepted ("A+Shift"), but a second key is not.
    if (!key || haveKey) return std::nullopt;
    accelerator.key = *key;
    haveKey = true;
  }
  if (!haveKey) return std::nullopt;
  return accelerator;
}

// Fixed order Control, Super, Shift, Alt, key: "Shift+Cmd+f1" normalises to "Super+Shift+F1".
std::string normalizeAccelerator(const Accelerator& accelerator) {
  std::string text;
  auto add = [&text](std::string_view part) {
    if (!text.empty()) text += '+';
    text += part;
  };
  if (accelerator.control) add("Control");
  if (accelerator.super) add("Super");
  if (accelerator.shift) add("Shift");
  if (accelerator.alt) add("Alt");
  add(accelerator.key);
  return text;
}

}  // namespace quorvo::hotkeys
