/*
 * Declares the learning-side template and prompt builders, and JudgePromptFields, the record
 * judgeUserPrompt lays out as labelled lines.
 */
#pragma once

// Prompts of the learning side: the vocabulary batch translation, practice sentence generation,
// the explanation of changes and the judging of a practice answer.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/llm/text/prompts/prompt_template.h"

namespace quorvo::llm::text {

PromptTemplate vocabBatchTemplate(std::string_view targetLang);
// exerciseTemplate and exerciseSystemPrompt take the target language before the explanation
// language, unlike the others. Both parameters are string_view, so swapping them still compiles
// and silently swaps the two languages.
PromptTemplate exerciseTemplate(std::string_view targetLang, std::string_view explanationLang);
PromptTemplate explainTemplate(std::string_view explanationLang, std::string_view targetLang);
PromptTemplate judgeTemplate(std::string_view explanationLang, std::string_view targetLang);

std::string vocabBatchSystemPrompt(std::string_view explanationLang, std::string_view targetLang);
std::string vocabBatchUserPrompt(const std::vector<std::string>& items,
                                 std::string_view targetLang);
std::string exerciseSystemPrompt(std::string_view targetLang, std::string_view level,
                                 std::string_view explanationLang);
std::string exerciseUserPrompt(const std::vector<std::string>& patterns, int count,
                               std::string_view targetLang);
std::string explainSystemPrompt(std::string_view explanationLang, std::string_view targetLang);
std::string judgeSystemPrompt(std::string_view explanationLang, std::string_view targetLang);

// Only exerciseType and targetLang always reach the prompt as given. Each absent optional becomes
// a placeholder or an empty value. targetLang is a language code that is turned into a name.
struct JudgePromptFields {
  std::string exerciseType;  // translate, fix, fill_gap, word_order, error_replay
  std::string targetLang;
  std::optional<std::string> pattern;
  std::optional<std::string> taskPrompt;
  std::optional<std::string> sourceMeaning;
  std::optional<std::string> sentenceContext;
  // When this is absent, the learner's context line shows userAnswer instead.
  std::optional<std::string> learnerSentenceContext;
  std::optional<std::string> expectedAnswerUnit;
  std::optional<std::string> referenceAnswer;
  std::optional<std::string> userAnswer;
};

std::string judgeUserPrompt(const JudgePromptFields& fields);

}  // namespace quorvo::llm::text
