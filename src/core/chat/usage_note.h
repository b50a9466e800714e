#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvo::chat {

// The usage note shown under a chat answer: the answer's notes, trimmed, unless they
// are empty or merely repeat the reply, praise the question or point at the interface
// (which the learner sees for themselves). Nothing when the note is hidden.
std::optional<std::string> visibleUsageNote(std::string_view notes, std::string_view reply);

// NFKC, lower case, every run of characters that are neither letters nor digits made
// one blank, trimmed: how a note and its reply are compared.
std::string normalizedForNote(std::string_view text);

}  // namespace quorvo::chat
