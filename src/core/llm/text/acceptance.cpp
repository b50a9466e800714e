/*
 * Decides which model-reported corrections the program keeps. acceptCorrectionErrors filters a
 * proofreading result's errors by category and word change. It then demands that every kept error
 * be found verbatim in the input and in the corrected text, and refuses the whole result if one is
 * not. acceptLearnerCorrection puts a chat answer's volunteered correction through a chain of
 * gates (operation, braces, translation requests, shape, certainty, presence in the message,
 * absence from earlier texts and from quoted passages) and ends with the same error check on the
 * corrected original. quotedPassages and answerTexts supply the quoted and earlier texts that
 * those gates compare against.
 */
#include "core/llm/text/acceptance.h"

#include <memory>

#include <unicode/uchar.h>

#include "core/llm/text/js_text.h"
#include "core/llm/text/word_compare.h"

namespace quorvo::llm::text {

namespace {

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

bool keepError(const CorrectionError& error) {
  // Style errors are never kept; punctuation needs a significant change, and every other category
  // needs a change of words.
  if (error.category == "style") return false;
  if (error.category == "punctuation") return isPunctuationSignificant(error.original, error.fixed);
  return !sameWords(error.original, error.fixed);
}

bool isTranslationRequest(std::string_view trimmedMessage) {
  // Anchored at the start, it matches requests to translate, or questions about what something
  // means, in English, Russian or Portuguese. The match must end at the end of the text, at white
  // space, at a colon or at a question mark.
  static const JsRegex request(
      "^(?:(?:(?:can|could|would|will)\\s+you\\s+)?(?:please\\s+)?translate"
      "|what\\s+does\\b.*\\bmean"
      "|(?:пожалуйста[,\\s]+)?(?:переведи|перевести)"
      "|(?:можешь|можете)\\s+(?:ли\\s+)?(?:ты\\s+|вы\\s+)?перевести"
      "|что\\s+значит"
      "|(?:por favor[,\\s]+)?(?:traduza|traduzir)"
      "|(?:podes|pode)\\s+traduzir)(?:$|[\\s:：?])",
      true);
  return request.test(trimmedMessage);
}

bool isCorrectionRequest(std::string_view original) {
  // The lookahead checks the next character without consuming it; unlike the translation test, a
  // question mark after the verb does not count.
  static const JsRegex request(
      "^(?:(?:(?:can|could|would|will)\\s+you\\s+)?(?:please\\s+)?(?:check|correct|review|"
      "translate)"
      "|(?:пожалуйста[,\\s]+)?(?:проверь|исправь|переведи)"
      "|(?:por favor[,\\s]+)?(?:corrige|verifica|traduza))(?=$|[\\s:：])",
      true);
  return request.test(original);
}

bool isLetterAt(const icu::UnicodeString& u, int32_t index) {
  // An index out of range reads as no letter, so an apostrophe at either end of the message is
  // never masked.
  if (index < 0 || index >= u.length()) return false;
  return u_isalpha(u.char32At(index)) != 0;
}

}  // namespace

std::optional<CheckResult> acceptCorrectionErrors(std::string_view input,
                                                  const CheckResult& result) {
  if (isBlank(input) || isBlank(result.corrected)) return std::nullopt;
  std::vector<CorrectionError> kept;
  for (const auto& error : result.errors) {
    if (keepError(error)) kept.push_back(error);
  }
  // When no error is worth keeping, there is no result at all rather than a result with an empty
  // list.
  if (kept.empty()) return std::nullopt;
  // All or nothing: a single kept error with a blank member, or with text not found verbatim,
  // refuses the whole result.
  for (const auto& error : kept) {
    if (isBlank(error.original) || isBlank(error.fixed) || isBlank(error.explanation)) {
      return std::nullopt;
    }
    if (!contains(input, error.original) || !contains(result.corrected, error.fixed)) {
      return std::nullopt;
    }
  }
  CheckResult accepted = result;
  accepted.errors = std::move(kept);
  return accepted;
}

std::vector<std::string> quotedPassages(std::string_view message) {
  // Example: in He said 'don't go' the apostrophe of don't sits between n and t and is masked, so
  // the passage found is don't go rather than don.
  static const JsRegex quoted("[\"“«‘'„]([^\"”»’'“]+)[\"”»’'“]");
  // Mask word-internal apostrophes with a private-use character of the same length, find the
  // passages in the masked text and read their contents from the message itself.
  const auto original = toUnicode(message);
  icu::UnicodeString masked = original;
  for (int32_t i = 0; i < masked.length(); ++i) {
    const char16_t c = masked.charAt(i);
    if ((c == u'\'' || c == u'\u2019') && isLetterAt(original, i - 1) &&
        isLetterAt(original, i + 1)) {
      // One UTF-16 unit replaces one, so match offsets in the masked text are also valid in the
      // original.
      masked.setCharAt(i, u'\uE000');
    }
  }
  std::vector<std::string> passages;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> m(quoted.pattern().matcher(masked, status));
  // If ICU cannot build the matcher, no passages are returned.
  if (U_FAILURE(status)) return passages;
  while (m->find(status) && U_SUCCESS(status)) {
    const int32_t start = m->start(1, status);
    const int32_t end = m->end(1, status);
    // Contents are copied from the original, so the masking character never appears in a passage.
    passages.push_back(toUtf8(icu::UnicodeString(original, start, end - start)));
  }
  return passages;
}

std::optional<AcceptedLearnerCorrection> acceptLearnerCorrection(
    std::string_view message, std::string_view operation, const nlohmann::json& learnerCorrection,
    const std::vector<std::string>& earlierTexts) {
  // Look-ups, and messages containing a brace, are never checked for a volunteered correction.
  if (operation == "lookup" || contains(message, "{") || contains(message, "}"))
    return std::nullopt;
  if (isTranslationRequest(jsTrim(message))) return std::nullopt;

  const auto validated = shape::validate(learnerCorrectionShape(), learnerCorrection);
  if (!validated.ok) return std::nullopt;
  const auto correction = learnerCorrectionFrom(validated.value);
  if (correction.status != "definite") return std::nullopt;

  const auto& original = correction.original;  // trimmed by the shape
  if (!contains(message, original)) return std::nullopt;
  // Text that already appeared in any earlier text is not taken as the learner's own new writing.
  for (const auto& earlier : earlierTexts) {
    if (contains(earlier, original)) return std::nullopt;
  }
  if (isCorrectionRequest(original)) return std::nullopt;
  for (const auto& passage : quotedPassages(message)) {
    // A passage inside quotes is text the learner cites rather than text the learner wrote.
    if (contains(passage, original)) return std::nullopt;
  }

  // The checked input is the original span, so each kept error must be found in it and its fix
  // must be found in the corrected text.
  CheckResult candidate{"", correction.corrected, correction.errors, std::nullopt, {}};
  auto accepted = acceptCorrectionErrors(original, candidate);
  if (!accepted) return std::nullopt;
  return AcceptedLearnerCorrection{original, std::move(*accepted)};
}

std::vector<std::string> answerTexts(const AskResult& answer) {
  std::vector<std::string> texts;
  const auto add = [&texts](const std::optional<std::string>& text) {
    // Absent and empty texts are skipped, so the list holds only texts that a gate can match
    // against.
    if (text && !text->empty()) texts.push_back(*text);
  };
  add(answer.reply);
  add(answer.translation);
  if (answer.learningUnit) {
    add(answer.learningUnit->text);
    add(answer.learningUnit->meaning);
  }
  add(answer.notes);
  for (const auto& variant : answer.variants) {
    add(variant.text);
    add(variant.translation);
    add(variant.note);
    add(variant.perceivedAs);
  }
  return texts;
}

}  // namespace quorvo::llm::text
