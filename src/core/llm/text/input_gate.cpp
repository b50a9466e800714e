/*
 * Screens user text before a model request and checks its size per request mode. screenInput trims
 * with the JavaScript white-space rules, then tests in a fixed order: empty, shorter than
 * minLength UTF-16 units, address-like, structured data, then code. It returns the first reason
 * that applies. The last two tests can be switched off through ScreenOptions. checkInputSize is
 * separate and compares the untrimmed UTF-16 length with the limit from llmInputLimit. The
 * looksLike helpers are heuristics built on JsRegex, so their patterns keep their ECMAScript
 * meaning.
 */
#include "core/llm/text/input_gate.h"

#include <array>

#include <nlohmann/json.hpp>

#include "core/llm/text/js_text.h"

namespace quorvo::llm::text {

std::size_t llmInputLimit(LlmMode mode) {
  switch (mode) {
    case LlmMode::Check:
      return 1000;
    case LlmMode::Ask:
      return 500;
    case LlmMode::Exercise:
      return 2000;
    case LlmMode::Explain:
      return 2000;
    case LlmMode::VocabBatch:
      return 6000;
  }
  // Reached only for a value outside the listed enumerators; a limit of 0 makes checkInputSize
  // report any non-empty text.
  return 0;
}

std::optional<SizeExceeded> checkInputSize(std::string_view text, LlmMode mode) {
  // Measured on the text as given, so surrounding white space counts; in Ask mode a 501-unit text
  // returns {501, 500}.
  const auto actual = utf16Length(text);
  const auto limit = llmInputLimit(mode);
  if (actual > limit) return SizeExceeded{actual, limit};
  return std::nullopt;
}

std::string_view inputRejectionReasonName(InputRejectionReason reason) {
  switch (reason) {
    case InputRejectionReason::empty:
      return "empty";
    case InputRejectionReason::too_short:
      return "too-short";
    case InputRejectionReason::url:
      return "url";
    case InputRejectionReason::structured_data:
      return "structured-data";
    case InputRejectionReason::code:
      return "code";
  }
  return "empty";
}

bool looksLikeUrl(std::string_view trimmed) {
  static const JsRegex url(
      "^\\s*(https?:\\/\\/\\S+|www\\.\\S+|[a-z0-9-]+\\.(com|org|net|io|dev|ru)\\S*)\\s*$", true);
  return url.test(trimmed);
}

bool looksLikeStructuredData(std::string_view trimmed) {
  static const JsRegex jsonStart("^\\s*[{\\[]");
  static const JsRegex markupStart("^\\s*<[a-z!?/]", true);
  static const JsRegex closingTag("<\\/[a-z][a-z0-9]*>", true);
  // Text opening with { or [ counts only if it parses as complete JSON, so "[note] buy milk"
  // passes; markup needs both an opening tag start and some closing tag anywhere.
  if (jsonStart.test(trimmed)) {
    return nlohmann::json::accept(trimmed);
  }
  return markupStart.test(trimmed) && closingTag.test(trimmed);
}

bool looksLikeCode(std::string_view trimmed) {
  static const JsRegex lineEnd("[{};]\\s*$");
  static const JsRegex keywordStart(
      "^\\s*(function|const|let|var|class|import|export|return|if|for|while)\\b");
  static const JsRegex arrow("=>\\s*[{(]");
  static const JsRegex emptyCall("\\(\\s*\\)\\s*[{:]");
  static const JsRegex definitionStart("^\\s*(def |fn |pub |async fn |impl )");

  // Line-based checks run on each line, so `$` there means the end of that line; the arrow and
  // empty-call checks scan the whole text. For "const f = () => {", lineEnd, keywordStart and
  // arrow hit, which makes three and rejects it.
  const auto lines = splitLines(trimmed);
  const auto anyLine = [&lines](const JsRegex& re) {
    for (const auto& line : lines) {
      if (re.test(line)) return true;
    }
    return false;
  };
  const std::array<bool, 5> hits = {anyLine(lineEnd), anyLine(keywordStart), arrow.test(trimmed),
                                    emptyCall.test(trimmed), anyLine(definitionStart)};
  int count = 0;
  for (const bool hit : hits) count += hit ? 1 : 0;
  return count >= 3;
}

ScreenResult screenInput(std::string_view text, std::size_t minLength, ScreenOptions options) {
  const auto reject = [](InputRejectionReason reason) { return ScreenResult{false, {}, reason}; };
  const auto trimmed = jsTrim(text);
  if (trimmed.empty()) return reject(InputRejectionReason::empty);
  // The minimum applies to the trimmed length; with the default of 3, "  hi  " is too short.
  if (utf16Length(trimmed) < minLength) return reject(InputRejectionReason::too_short);
  if (looksLikeUrl(trimmed)) return reject(InputRejectionReason::url);
  if (!options.allowStructuredData && looksLikeStructuredData(trimmed)) {
    return reject(InputRejectionReason::structured_data);
  }
  if (!options.allowCode && looksLikeCode(trimmed)) return reject(InputRejectionReason::code);
  // On success the original untrimmed text is returned.
  return ScreenResult{true, std::string(text), std::nullopt};
}

}  // namespace quorvo::llm::text
