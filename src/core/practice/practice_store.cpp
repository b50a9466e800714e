/*
 * Builds the JSON views the practice screen reads: one exercise, the outcome summary, a grade
 * result, judge errors and advice, and the whole session snapshot. Optional texts become JSON null
 * rather than being left out, so every key is always present. `snapshotLocked` reads the session's
 * fields directly, together with the `currentLocked`, `activeLocked` and `currentKeyLocked`
 * helpers. It derives the screen flags from the phase, the wait, the card step and the check
 * failure. The mistake-capture lists and counts come from the cached `captureView_` JSON, with
 * defaults for members it lacks.
 */
#include "core/practice/practice_store.h"

#include <algorithm>
#include <cctype>

#include "core/practice/session.h"
#include "core/practice/word_diff.h"

namespace quorvo::practice {

namespace {

nlohmann::json optionalText(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

// Only spaces, tabs, CR and LF are stripped, and an all-whitespace text gives empty. For example,
// "  Grammar " gives "Grammar".
std::string trimmed(const std::string& text) {
  const auto start = text.find_first_not_of(" \t\r\n");
  if (start == std::string::npos) return {};
  return text.substr(start, text.find_last_not_of(" \t\r\n") - start + 1);
}

}  // namespace

// Only Fix and ErrorReplay exercises get a label. The text before the first colon is trimmed and
// lowercased, so "Grammar: past tense" gives "grammar". A pattern without a colon is tested whole,
// and any head outside the four known labels gives nothing.
std::optional<std::string> categoryLabel(const Exercise& exercise) {
  if (exercise.type != ExerciseType::Fix && exercise.type != ExerciseType::ErrorReplay) {
    return std::nullopt;
  }
  std::string head = trimmed(exercise.pattern.substr(0, exercise.pattern.find(':')));
  std::transform(head.begin(), head.end(), head.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (head == "grammar" || head == "word-choice" || head == "style" || head == "meaning") {
    return head;
  }
  return std::nullopt;
}

// `category` is null for other exercise types and unknown pattern heads. The card labels are null
// when unset.
nlohmann::json exerciseJson(const Exercise& e) {
  nlohmann::json out{{"type", std::string(exerciseTypeName(e.type))},
                     {"prompt", e.prompt},
                     {"correctAnswer", e.correctAnswer},
                     {"translation", optionalText(e.translation)},
                     {"example", optionalText(e.example)},
                     {"exampleTranslation", optionalText(e.exampleTranslation)},
                     {"materialId", e.materialId},
                     {"progressId", e.progressId},
                     {"category", optionalText(categoryLabel(e))}};
  out["promptLabel"] =
      e.promptLabel ? nlohmann::json(std::string(cardFaceName(*e.promptLabel))) : nullptr;
  out["answerLabel"] =
      e.answerLabel ? nlohmann::json(std::string(cardFaceName(*e.answerLabel))) : nullptr;
  return out;
}

nlohmann::json summaryJson(const PracticeSummary& s) {
  return {{"correct", s.correct},       {"wrong", s.wrong},
          {"graded", s.graded},         {"unverified", s.unverified},
          {"remembered", s.remembered}, {"notRemembered", s.notRemembered}};
}

nlohmann::json gradeResultJson(const GradeResult& r) {
  return {{"isCorrect", r.isCorrect},
          {"correctAnswer", r.correctAnswer},
          {"grade", r.grade},
          {"progressId", r.progressId}};
}

nlohmann::json judgeErrorJson(const JudgeError& e) {
  return {{"original", e.original},
          {"fixed", e.fixed},
          {"category", e.category},
          {"explanation", e.explanation}};
}

nlohmann::json adviceJson(const JudgeAdvice& a) {
  return {{"original", a.original}, {"fixed", a.fixed}, {"explanation", a.explanation}};
}

nlohmann::json PracticeSession::snapshotLocked() const {
  const auto ex = currentLocked();
  const bool active = activeLocked();
  nlohmann::json s;
  // Phase::None is shown as null rather than as a name.
  s["phase"] = phaseState_.phase == Phase::None
                   ? nlohmann::json(nullptr)
                   : nlohmann::json(std::string(phaseName(phaseState_.phase)));
  s["currentIndex"] = currentIndex_;
  s["total"] = queue_.size();
  s["current"] = ex ? exerciseJson(*ex) : nlohmann::json(nullptr);
  s["currentKey"] = ex ? nlohmann::json(currentKeyLocked()) : nlohmann::json(nullptr);
  s["summary"] = summaryJson(summarizeOutcomes(outcomes_));
  s["error"] = optionalText(error_);
  s["generationFailureKind"] = optionalText(generationFailureKind_);
  s["creditNotice"] = optionalText(creditNotice_);
  // The credential-text callback may be empty, so it is checked before the call. An auth failure
  // shows from either the failure kind or the error text.
  s["authError"] = generationFailureKind_ == "auth_error" ||
                   (error_ && deps_.isCredentialErrorText && deps_.isCredentialErrorText(*error_));
  s["hasActiveSession"] = active;
  s["isFinalizing"] = phaseState_.phase == Phase::Finalizing;
  s["userAnswer"] = userAnswer_;
  s["selectedWords"] = selectedWords_;
  s["availableWords"] = availableWords_;
  s["lastResult"] = lastResult_ ? gradeResultJson(*lastResult_) : nlohmann::json(nullptr);
  s["lastExercise"] = lastExercise_ ? exerciseJson(*lastExercise_) : nlohmann::json(nullptr);
  s["lastUserAnswer"] = lastUserAnswer_;
  // Without a check failure, all of these flags are false and `checkFailedCredentials` is null.
  s["checkFailed"] = checkFailure_.has_value();
  s["checkFailedOffline"] = checkFailure_ && checkFailure_->offline;
  s["checkFailedCredentials"] =
      optionalText(checkFailure_ ? checkFailure_->credentials : std::nullopt);
  s["checkCanRetry"] = checkFailure_ && checkFailure_->canRetry;
  s["journalError"] = journalError_;
  s["judgePending"] = phaseState_.wait == Wait::Judge;
  s["gradeWriteSaving"] = phaseState_.wait == Wait::Saving;
  s["pendingConfirmedGrade"] = confirmed_.has_value();
  // `cardRevealed` stays true through Saving and Committed, because it means any step past Hidden.
  s["cardRevealed"] = cardStep_ != CardStep::Hidden;
  s["cardChoice"] = cardChoice_ ? nlohmann::json(*cardChoice_) : nlohmann::json(nullptr);
  s["cardGradeCommitted"] = cardStep_ == CardStep::Committed;
  s["cardSaving"] = cardStep_ == CardStep::Saving;
  s["isWordOrder"] = ex && ex->type == ExerciseType::WordOrder;
  s["isFillGap"] = ex && ex->type == ExerciseType::FillGap;
  s["isCard"] = ex && ex->type == ExerciseType::WordCard;
  s["canUseDontKnow"] = ex && isDontKnowType(ex->type);

  // The feedback screen.
  nlohmann::json errors = nlohmann::json::array();
  // Each entry of `feedbackErrors` (built from the judge's errors and the teaching notes) gets a
  // null example pair when it has none.
  for (const auto& e : feedbackErrors(judgeErrors_, teachingNotes_)) {
    auto change = nlohmann::json{{"original", e.original},
                                 {"fixed", e.fixed},
                                 {"category", e.category},
                                 {"explanation", e.explanation}};
    change["example"] = optionalText(e.example);
    change["exampleTranslation"] = optionalText(e.exampleTranslation);
    errors.push_back(std::move(change));
  }
  s["feedbackErrors"] = std::move(errors);
  nlohmann::json advice = nlohmann::json::array();
  // Unset advice and empty advice both show as `[]`.
  if (judgeAdvice_) {
    for (const auto& a : *judgeAdvice_) advice.push_back(adviceJson(a));
  }
  s["judgeAdvice"] = std::move(advice);
  s["teachingState"] = std::string(teachingStateName(teachingState_));
  s["hasMissingFeedback"] = missingFeedback_;
  nlohmann::json notes = nlohmann::json::array();
  for (const auto& n : teachingNotes_) notes.push_back(toJson(n));
  s["teachingNotes"] = std::move(notes);
  // Diffs need both the last exercise and its result. `promptDiff` exists only for Fix, where it
  // compares the prompt with the correct answer while ignoring final periods.
  if (lastExercise_ && lastResult_) {
    s["answerDiff"] = toJson(answerDiff(lastUserAnswer_, lastResult_->correctAnswer));
    s["promptDiff"] =
        lastExercise_->type == ExerciseType::Fix
            ? toJson(diffIgnoringFinalPeriods(lastExercise_->prompt, lastResult_->correctAnswer))
            : nlohmann::json(nullptr);
  } else {
    s["answerDiff"] = nullptr;
    s["promptDiff"] = nullptr;
  }
  // A member that `captureView_` lacks falls back to an empty list or 0, so the screen never sees
  // a missing key.
  s["mistakeCandidates"] = captureView_.value("mistakeCandidates", nlohmann::json::array());
  s["failedMistakeCandidates"] =
      captureView_.value("failedMistakeCandidates", nlohmann::json::array());
  s["savedMistakeCandidateCount"] = captureView_.value("savedMistakeCandidateCount", 0);
  s["unsavedMistakeCandidateCount"] = captureView_.value("unsavedMistakeCandidateCount", 0);
  // Answers of earlier sessions: being judged again now, and still waiting for a check.
  s["recheck"] = {{"checking", recheck_.checking}, {"waiting", recheck_.waiting}};
  return s;
}

}  // namespace quorvo::practice
