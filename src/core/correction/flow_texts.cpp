/*
 * Formats the flows' notification and error texts by looking dictionary keys up through the
 * translator. The interface language is read fresh on each call, with "en" used when no language
 * getter was given. Most methods name a single key; some also fill in values, such as language
 * names, upper-cased profile codes, or the clipboard formats that could not be read. Free helpers
 * turn language codes into display names and profile labels, and pick the error kind for practice
 * generation.
 */
#include "core/correction/flow_texts.h"

#include <utility>

#include "core/llm/text/js_text.h"
#include "core/llm/text/language_names.h"

#include <unicode/locid.h>

namespace quorvo::correction {

namespace {

// Upper-casing goes through ICU with the root locale, so the result does not depend on any
// locale's special rules; "de-at" becomes "DE-AT".
std::string upper(std::string_view code) {
  auto text = llm::text::toUnicode(code);
  text.toUpper(icu::Locale::getRoot());
  return llm::text::toUtf8(text);
}

// Joins with ", " and puts nothing before the first part, so {"de", "fr"} gives "de, fr" and an
// empty list gives "".
std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += ", ";
    out += part;
  }
  return out;
}

}  // namespace

FlowTexts::FlowTexts(std::shared_ptr<const i18n::Translator> translator,
                     std::function<std::string()> interfaceLanguage)
    : translator_(std::move(translator)), interfaceLanguage_(std::move(interfaceLanguage)) {}

std::string FlowTexts::text(const std::string& key, const nlohmann::json& values) const {
  // The language is asked for on every call, so a change of interface language applies to the very
  // next text without rebuilding this object.
  return translator_->translate(interfaceLanguage_ ? interfaceLanguage_() : "en", key, values);
}

std::string FlowTexts::noApiKeyText() const {
  return text("errors.noApiKey");
}
std::string FlowTexts::noSessionText() const {
  return text("errors.noSession");
}
std::string FlowTexts::keyringUnavailableText() const {
  return text("errors.keyringUnavailable");
}
std::string FlowTexts::outOfCreditsText() const {
  return text("errors.outOfCredits");
}

std::string FlowTexts::aiErrorText(std::string_view kind) const {
  // The kind goes into the key unchanged: "network" looks up "errors.ai.network".
  return text("errors.ai." + std::string(kind));
}

std::string FlowTexts::llmErrorText(const llm::LlmCallError& error) const {
  // A 402 answer takes precedence over the error's kind and always gives the out-of-credits text.
  if (error.statusCode == 402) return outOfCreditsText();
  return aiErrorText(llm::llmErrorKindName(error.kind));
}

std::string FlowTexts::validationErrorText(const llm::LlmValidationError& error) const {
  // Any kind other than SizeExceeded gets the structured-output text.
  return text(error.kind == llm::LlmValidationError::Kind::SizeExceeded
                  ? "errors.validation.size_exceeded"
                  : "errors.validation.structured_output_failed");
}

std::string FlowTexts::rejectionText(std::string_view reason) const {
  return text("errors.rejection." + std::string(reason));
}

std::string FlowTexts::profileMismatchText(const std::string& activeCode,
                                           const std::string& activeLevel,
                                           const std::vector<std::string>& detected,
                                           const std::vector<std::string>& profileCodes) const {
  std::vector<std::string> names;
  // Detected codes are shown by language name and profiles by upper-cased code, so profiles {"de",
  // "es"} become "DE, ES".
  for (const auto& code : detected) names.push_back(languageDisplayName(code));
  std::vector<std::string> codes;
  for (const auto& code : profileCodes) codes.push_back(upper(code));
  return text("notifications.profileMismatch",
              {{"detected", names.empty() ? text("notifications.unknownLang") : joined(names)},
               {"profiles", joined(codes)},
               {"active", profileLabelText(activeCode, activeLevel)}});
}

std::string FlowTexts::profileSwitchedText(const std::string& code, const std::string& level,
                                           const std::string& detected) const {
  return text("notifications.profileSwitched", {{"profile", profileLabelText(code, level)},
                                                {"detected", languageDisplayName(detected)}});
}

std::string FlowTexts::switchDuringPracticeText() const {
  return text("notifications.profileSwitchDuringPractice");
}

std::string FlowTexts::pasteSkippedFocusMovedText() const {
  return text("notifications.pasteSkippedFocusMoved");
}

std::string FlowTexts::pasteNotTakenText() const {
  return text("notifications.pasteNotTaken");
}

std::string FlowTexts::pasteTakenOverText() const {
  return text("notifications.pasteTakenOver");
}

std::string FlowTexts::clipboardNotPutBackText() const {
  return text("notifications.clipboardNotPutBack");
}

namespace {

// " (image/png, STRING)", or nothing when the formats are not known.
std::string formatList(const std::vector<std::string>& formats) {
  std::string list;
  // Builds "a, b" with no leading separator; the space and parentheses are added only when there
  // is at least one name, so {"image/png", "STRING"} gives " (image/png, STRING)".
  for (const auto& name : formats) list += (list.empty() ? "" : ", ") + name;
  return list.empty() ? list : " (" + list + ")";
}

}  // namespace

std::string FlowTexts::clipboardNotSavedText(const std::vector<std::string>& formats) const {
  return text("notifications.clipboardNotSaved", {{"formats", formatList(formats)}});
}

std::string FlowTexts::clipboardNotSavedPasteText(const std::vector<std::string>& formats) const {
  return text("notifications.clipboardNotSavedPaste", {{"formats", formatList(formats)}});
}

std::string FlowTexts::clipboardOwnerGoneText() const {
  return text("notifications.clipboardOwnerGone");
}

std::string FlowTexts::clipboardOwnerGonePasteText() const {
  return text("notifications.clipboardOwnerGonePaste");
}

std::string FlowTexts::clipboardTakenMeanwhileText() const {
  return text("notifications.clipboardTakenMeanwhile");
}

std::string FlowTexts::clipboardTakenMeanwhilePasteText() const {
  return text("notifications.clipboardTakenMeanwhilePaste");
}

std::string FlowTexts::lateCopyUndoneText() const {
  return text("notifications.lateCopyUndone");
}

std::string FlowTexts::notACorrectionNotice() const {
  return text("popup.notACorrection");
}

bool FlowTexts::isCredentialErrorText(std::string_view value) const {
  // The comparison uses the texts in the current interface language, so a credential text
  // formatted before a language switch no longer matches.
  return value == noApiKeyText() || value == noSessionText() || value == keyringUnavailableText();
}

std::string FlowTexts::generationErrorText(std::string_view kind) const {
  return text("practice.generationError." + std::string(kind));
}

std::string languageDisplayName(std::string_view code) {
  std::string name = llm::text::languageName(code);
  // When languageName answers the code unchanged, the upper-cased code is shown instead, so "xx"
  // answered as "xx" shows as "XX".
  return name == code ? upper(code) : name;
}

std::string profileLabelText(std::string_view code, std::string_view level) {
  // The separator is a middle dot with a space on each side, and the level is kept as given, so
  // ("de", "B1") gives "DE · B1".
  return upper(code) + " \u00b7 " + std::string(level);
}

std::string generationErrorKind(const llm::LlmCallError& error, llm::LlmTransport transport) {
  if (error.statusCode == 402) {
    // A 402 is split by transport: over the proxy it means the account's credits, and with the
    // learner's own key it means the provider's.
    return transport == llm::LlmTransport::Proxy ? "credits" : "provider_credits";
  }
  // Other errors use the name of the error's kind, the same name llmErrorText passes to
  // aiErrorText.
  return std::string(llm::llmErrorKindName(error.kind));
}

}  // namespace quorvo::correction
