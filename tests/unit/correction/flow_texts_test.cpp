/*
 * Checks the user-facing texts of the correction flow built by FlowTexts and a few free helpers.
 * The fixture's FlowTexts reads the interface language through a lambda returning lang_, so a test
 * switches language by assigning lang_ before the next call. Expectations cover placeholder
 * filling, how model-call and validation errors map to messages, and clipboard notices with and
 * without format names. They also cover which helpers stay in English whatever the interface
 * language.
 */
#include <gtest/gtest.h>

#include "core/correction/flow_texts.h"

namespace quorvo::correction {
namespace {

class FlowTextsTest : public ::testing::Test {
 protected:
  std::string lang_ = "en";
  // The lambda captures this, so each text call reads lang_ as it is at that moment rather than
  // the value at construction.
  FlowTexts texts_{std::make_shared<i18n::Translator>(), [this] { return lang_; }};
};

TEST_F(FlowTextsTest, ProfileTextsFillTheirPlaceholders) {
  EXPECT_EQ(texts_.profileSwitchedText("de", "B1", "de"),
            "Switched to DE \u00b7 B1 (detected German).");
  // Language codes are shown upper-cased, and detected languages by their English name. An unknown
  // code such as xx falls back to its upper-cased form, and an empty detected list reads as
  // unknown.
  EXPECT_EQ(texts_.profileMismatchText("de", "B1", {"en"}, {"de", "es"}),
            "Detected English \u2014 not in your profiles (DE, ES). Active: DE \u00b7 B1.");
  EXPECT_EQ(texts_.profileMismatchText("pt-BR", "A2", {}, {"pt-BR", "fr"}),
            "Detected unknown \u2014 not in your profiles (PT-BR, FR). Active: PT-BR \u00b7 A2.");
  EXPECT_EQ(texts_.profileMismatchText("de", "B1", {"en", "xx"}, {"de"}),
            "Detected English, XX \u2014 not in your profiles (DE). Active: DE \u00b7 B1.");
}

TEST_F(FlowTextsTest, ModelErrorsNameTheirKindAnd402IsOutOfCredits) {
  struct Case {
    llm::LlmCallError error;
    std::string text;
  };
  // Status 402 gives the out-of-credits text even with kind Unknown. The other cases pair each
  // kind with its own text, and Unknown with no status gets the generic failure text.
  const std::vector<Case> cases = {
      {{llm::LlmErrorKind::Unknown, 402, ""},
       "Out of credits. Buy more from Settings \u2192 Credits."},
      {{llm::LlmErrorKind::RateLimit, 429, ""}, "Daily limit reached. Try again later."},
      {{llm::LlmErrorKind::AuthError, 401, ""}, "API key is invalid. Check Settings."},
      {{llm::LlmErrorKind::ServerError, 503, ""},
       "AI service is having issues. Try again in a moment."},
      {{llm::LlmErrorKind::Network, std::nullopt, ""},
       "No connection. Check your network and try again."},
      {{llm::LlmErrorKind::Unknown, std::nullopt, ""}, "AI request failed. Try again."},
  };
  for (const auto& c : cases) EXPECT_EQ(texts_.llmErrorText(c.error), c.text);
  EXPECT_EQ(texts_.validationErrorText(llm::LlmValidationError::sizeExceeded(2, 1)),
            "Text is too long. Please shorten it.");
  // A default-constructed validation error gets the generic text rather than the size text.
  EXPECT_EQ(texts_.validationErrorText(llm::LlmValidationError{}),
            "Could not process the request. Please try again.");
  EXPECT_EQ(texts_.rejectionText("too-short"), "Text is too short to process.");
}

// The formats that could not be saved are named when known, in either language.
TEST_F(FlowTextsTest, AClipboardNotSavedNamesTheFormatsWhenKnown) {
  // Format names that are given are listed in parentheses; with an empty list the parenthesis is
  // left out entirely.
  EXPECT_EQ(texts_.clipboardNotSavedText({"UTF8_STRING", "image/png"}),
            "Your clipboard was too large or too slow to save in full (UTF8_STRING, image/png), "
            "so it was left as it is and the selection was not copied.");
  EXPECT_EQ(texts_.clipboardNotSavedPasteText({}),
            "Your clipboard was too large or too slow to save in full, so the correction was not "
            "pasted over it. It is shown in the card.");
  lang_ = "ru";
  EXPECT_EQ(texts_.clipboardNotSavedText({"image/png"}),
            "Буфер обмена оказался слишком большим или читался слишком медленно, чтобы сохранить "
            "его целиком (image/png), поэтому он оставлен как есть, а выделенный текст не "
            "скопирован.");
}

TEST_F(FlowTextsTest, GenerationErrorsTellTheProxysCreditsFromTheProviders) {
  llm::LlmCallError credits{llm::LlmErrorKind::Unknown, 402, ""};
  // The same 402 error counts as the app's own credits through the proxy, and as the provider's
  // credits when called directly.
  EXPECT_EQ(generationErrorKind(credits, llm::LlmTransport::Proxy), "credits");
  EXPECT_EQ(generationErrorKind(credits, llm::LlmTransport::Direct), "provider_credits");
  EXPECT_EQ(
      generationErrorKind({llm::LlmErrorKind::Network, std::nullopt, ""}, llm::LlmTransport::Proxy),
      "network");
  EXPECT_EQ(texts_.generationErrorText("credits"),
            "You're out of credits. Buy more to keep practising.");
}

TEST_F(FlowTextsTest, TextsFollowTheInterfaceLanguageButLanguageNamesStayEnglish) {
  // isCredentialErrorText compares against the texts of the current language, so the English text
  // stops matching once lang_ is ru.
  const std::string english = texts_.noApiKeyText();
  EXPECT_TRUE(texts_.isCredentialErrorText(english));
  EXPECT_TRUE(texts_.isCredentialErrorText(texts_.keyringUnavailableText()));
  EXPECT_FALSE(texts_.isCredentialErrorText(texts_.outOfCreditsText()));
  lang_ = "ru";
  EXPECT_NE(texts_.noApiKeyText(), english);
  EXPECT_FALSE(texts_.isCredentialErrorText(english));
  EXPECT_TRUE(texts_.isCredentialErrorText(texts_.noSessionText()));
  EXPECT_NE(texts_.pasteSkippedFocusMovedText().find("\u043a\u0430\u0440\u0442\u043e\u0447\u043a"),
            std::string::npos);
  EXPECT_NE(texts_.profileSwitchedText("de", "B1", "de").find("German"), std::string::npos);
  // These helpers take no language, so they return English names or upper-cased codes whatever
  // lang_ is.
  EXPECT_EQ(languageDisplayName("de"), "German");
  EXPECT_EQ(languageDisplayName("xx"), "XX");
  EXPECT_EQ(profileLabelText("pt-PT", "C1"), "PT-PT \u00b7 C1");
}

}  // namespace
}  // namespace quorvo::correction
