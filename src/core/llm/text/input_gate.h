#pragma once

// The input gate: size limits per kind of model request, and the screen that refuses empty, too
// short, address-like, structured or source-code input before a request is spent on it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/llm/llm_mode.h"

namespace quorvo::llm::text {

// Limit in UTF-16 code units of the measured text.
std::size_t llmInputLimit(LlmMode mode);

struct SizeExceeded {
  std::size_t actual = 0;  // UTF-16 code units
  std::size_t limit = 0;
  static constexpr std::string_view kind = "size_exceeded";
  bool operator==(const SizeExceeded&) const = default;
};

// Nothing when the text fits the mode's limit (equal to the limit fits).
std::optional<SizeExceeded> checkInputSize(std::string_view text, LlmMode mode);

enum class InputRejectionReason { empty, too_short, url, structured_data, code };

// "empty", "too-short", "url", "structured-data", "code".
std::string_view inputRejectionReasonName(InputRejectionReason reason);

struct ScreenOptions {
  bool allowStructuredData = false;
  bool allowCode = false;
};

struct ScreenResult {
  bool ok = false;
  std::string text;                            // when ok: the text unchanged (not trimmed)
  std::optional<InputRejectionReason> reason;  // when not ok
};

ScreenResult screenInput(std::string_view text, std::size_t minLength = 3,
                         ScreenOptions options = {});

// The single checks of the screen, in the screen's order (exposed for their own tests).
bool looksLikeUrl(std::string_view trimmed);
bool looksLikeStructuredData(std::string_view trimmed);
bool looksLikeCode(std::string_view trimmed);

}  // namespace quorvo::llm::text
