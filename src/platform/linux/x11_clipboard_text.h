#pragma once

#include <string>

#include "platform/ports/clipboard_port.h"

namespace quorvo::platform {

// Clipboard text as the program handles it: up to the first NUL, each malformed
// sequence replaced by U+FFFD, so no later step meets invalid UTF-8. Valid text (nearly
// all of it) is the given string itself, moved through, or the same shared bytes.
std::string cleanUtf8(std::string raw);
SharedBytes cleanUtf8(const SharedBytes& raw);

// STRING is Latin-1 by definition: to UTF-8 (up to the first NUL), and back with
// characters beyond Latin-1 as '?'.
std::string latin1ToUtf8(const std::string& raw);
std::string utf8ToLatin1(const std::string& text);

// Sets `contents.text` from the first text target it has (UTF8_STRING, the UTF-8
// MIME name, STRING), cleaned: the target's own bytes when they are clean already.
void pickText(ClipboardContents& contents);

}  // namespace quorvo::platform
