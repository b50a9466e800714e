#pragma once

// What the Practice view renders, as JSON: the exercise being shown, the summary and the
// pieces of the feedback screen. Never SQL, never raw model output.

#include <nlohmann/json.hpp>

#include "core/practice/checking.h"
#include "core/practice/exercises.h"
#include "core/practice/judge.h"

namespace quorvo::practice {

struct PracticeSummary;

nlohmann::json exerciseJson(const Exercise& exercise);
nlohmann::json summaryJson(const PracticeSummary& summary);
nlohmann::json gradeResultJson(const GradeResult& result);
nlohmann::json judgeErrorJson(const JudgeError& error);
nlohmann::json adviceJson(const JudgeAdvice& advice);
// "grammar", "word-choice", "style" or "meaning" for a fix (or replayed error) exercise whose
// pattern starts with one of them before its first ":"; else nothing.
std::optional<std::string> categoryLabel(const Exercise& exercise);

}  // namespace quorvo::practice
