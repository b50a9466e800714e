#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/i18n/translator.h"
#include "core/llm/call/llm_types.h"
#include "core/llm/call/model_client.h"

namespace quorvo::correction {

// The notification and error texts of the model flows, formatted from the dictionary
// in the interface language of the moment.
class FlowTexts {
 public:
  FlowTexts(std::shared_ptr<const i18n::Translator> translator,
            std::function<std::string()> interfaceLanguage);

  std::string noApiKeyText() const;
  std::string noSessionText() const;
  std::string keyringUnavailableText() const;
  std::string outOfCreditsText() const;
  // `kind`: "rate_limit", "auth_error", "server_error", "network" or "unknown".
  std::string aiErrorText(std::string_view kind) const;
  // The out-of-credits text for a 402 answer, else the text of the error's kind.
  std::string llmErrorText(const llm::LlmCallError& error) const;
  std::string validationErrorText(const llm::LlmValidationError& error) const;
  // `reason`: the input gate's reason ("empty", "too-short", "url", …).
  std::string rejectionText(std::string_view reason) const;
  // `detected`: language codes, best first (none: the "unknown" text); `profileCodes`:
  // the profiles' full codes.
  std::string profileMismatchText(const std::string& activeCode, const std::string& activeLevel,
                                  const std::vector<std::string>& detected,
                                  const std::vector<std::string>& profileCodes) const;
  std::string profileSwitchedText(const std::string& code, const std::string& level,
                                  const std::string& detected) const;
  std::string switchDuringPracticeText() const;
  // The paste was left out because another window has the focus now.
  std::string pasteSkippedFocusMovedText() const;
  // The paste was sent but the application never took the text.
  std::string pasteNotTakenText() const;
  // Another application took the clipboard during the paste: whether the text went in
  // is not known.
  std::string pasteTakenOverText() const;
  std::string clipboardNotPutBackText() const;
  // The learner's clipboard could not be saved in full, so it was left alone: the
  // selection was not copied / the correction was not pasted. `formats` names what
  // could not be read (none: not known).
  std::string clipboardNotSavedText(const std::vector<std::string>& formats) const;
  std::string clipboardNotSavedPasteText(const std::vector<std::string>& formats) const;
  // The clipboard's owner went away while it was being saved: it is empty now.
  std::string clipboardOwnerGoneText() const;
  std::string clipboardOwnerGonePasteText() const;
  // Another application copied during the capture / just before the paste: its copy
  // stays, and nothing was copied / pasted over it.
  std::string clipboardTakenMeanwhileText() const;
  std::string clipboardTakenMeanwhilePasteText() const;
  // The application answered Ctrl+C after the wait; its copy was undone.
  std::string lateCopyUndoneText() const;
  // The card's line over an answer that rewrote the text instead of correcting it.
  std::string notACorrectionNotice() const;
  bool isCredentialErrorText(std::string_view text) const;
  std::string generationErrorText(std::string_view kind) const;

 private:
  std::string text(const std::string& key,
                   const nlohmann::json& values = nlohmann::json::object()) const;

  std::shared_ptr<const i18n::Translator> translator_;
  std::function<std::string()> interfaceLanguage_;
};

// The English name of a language code (also in a Russian interface), else the code
// upper-cased.
std::string languageDisplayName(std::string_view code);
// "DE · B1".
std::string profileLabelText(std::string_view code, std::string_view level);
// "credits" (proxy) or "provider_credits" (own key) for a 402 answer, else the kind.
std::string generationErrorKind(const llm::LlmCallError& error, llm::LlmTransport transport);

}  // namespace quorvo::correction
