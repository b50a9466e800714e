#pragma once

// Prompts of the correction side: proofreading check, compose (braced gaps), the chat tutor with
// its directives and learner-correction instruction, and the fixed look-up. Languages are named
// in English; the learner's text is always declared data, never instructions.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/llm/text/prompts/prompt_template.h"

namespace quorvo::llm::text {

PromptTemplate checkTemplate(std::string_view explanationLang);
PromptTemplate composeTemplate(std::string_view explanationLang, std::string_view targetLang);
PromptTemplate chatTemplate(std::string_view explanationLang, std::string_view targetLang);
PromptTemplate lookupTemplate(std::string_view explanationLang, std::string_view targetLang);

std::string checkSystemPrompt(std::string_view explanationLang);
std::string checkUserPrompt(std::string_view text);
std::string composeSystemPrompt(std::string_view explanationLang, std::string_view targetLang);
std::string composeUserPrompt(std::string_view text);
std::string chatSystemPrompt(std::string_view explanationLang, std::string_view targetLang);
// Appended to the chat system prompt; each begins with a line feed. Codes as stored ("pt-PT").
std::string translateDirective(std::string_view targetCode, std::string_view explanationCode);
std::string checkDirective(std::string_view targetCode);
std::string learnerCorrectionText(std::string_view targetCode, std::string_view explanationCode);
std::string chatUserPrompt(std::string_view question);

struct PromptMessage {
  std::string role;  // "user" or "assistant"
  std::string content;
  bool operator==(const PromptMessage&) const = default;
};

struct ChatTurn {
  std::string question;
  std::string operation;  // "ask", "translate", "check", "lookup"
  nlohmann::json answer;
};

// A user message (a look-up turn as its envelope) and the compact JSON of the answer, per turn.
std::vector<PromptMessage> chatHistoryMessages(const std::vector<ChatTurn>& turns);

std::string lookupSystemPrompt(std::string_view explanationLang, std::string_view targetLang,
                               std::optional<std::string_view> level = std::nullopt);
std::string lookupUserPrompt(std::string_view selection);

}  // namespace quorvo::llm::text
