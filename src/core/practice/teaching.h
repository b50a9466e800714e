#pragma once

// Teaching feedback after a graded answer: the explanation call (`explainChanges`) and the
// session's teaching state (`TeachingRunner`), which uses stored notes when they already cover the
// changes and otherwise asks the model, with a 15,000 ms time-out.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/app/cancellation.h"
#include "core/llm/call/llm_types.h"
#include "core/llm/call/structured_call.h"
#include "core/llm/diag/diag_record.h"
#include "core/llm/ops/check_ask.h"
#include "core/practice/exercises.h"
#include "core/practice/judge.h"
#include "core/practice/material_types.h"
#include "core/practice/word_diff.h"

namespace quorvo::practice {

inline constexpr std::chrono::milliseconds kTeachingTimeout{15000};

struct ExplainRequest {
  llm::ModelHandle model;
  llm::LlmProfile profile;
  std::optional<std::vector<RequestedChange>> requestedChanges;
  std::string incorrect;
  std::string correct;
  CancellationTokenPtr abortSignal;
  std::optional<llm::DiagnosticContext> diagnosticContext;
};

struct ExplainResult {
  enum class Kind { Ok, CallError, InvalidResponse };
  Kind kind = Kind::InvalidResponse;
  std::vector<TeachingNote> notes;
  llm::LlmUsage usage;
  std::optional<llm::LlmCallError> error;
};

// One structured call; the notes must pass the full teaching-note rule. Throws OperationAborted
// when the signal fires.
ExplainResult explainChanges(const ExplainRequest& request,
                             const llm::LlmCallEnvironment& environment = {});

// The text that the correct answer is compared with for a graded answer: nothing unless the
// answer was incorrect or the exercise is a fix; the prompt when the answer was correct or a fix
// was answered blank; else the answer.
std::optional<std::string> teachingComparedText(const Exercise& exercise, const std::string& answer,
                                                bool correct);

enum class TeachingState { Idle, Loading, Ready, Error };
std::string_view teachingStateName(TeachingState state);

// What the teaching run is about: the exercise just graded and the learner's answer.
struct TeachingSubject {
  Exercise exercise;
  std::string answer;
  bool correct = false;
  // The session's judge errors for this answer, when still current.
  std::vector<JudgeError> judgeErrors;
};

// The session's teaching state. `request` blocks its caller (a worker) until the explanation is
// settled; `isStillCurrent` (phase still feedback, same exercise) is asked after every step.
class TeachingRunner {
 public:
  explicit TeachingRunner(PracticeModelServices services);

  void request(const TeachingSubject& subject, const std::function<bool()>& isStillCurrent);
  // Aborts the running request; a loading state returns to idle with no notes.
  void cancel();
  // Resets to idle with no notes (a new exercise).
  void reset();

  TeachingState state() const;
  // The notes, while they belong to the current owner.
  std::vector<TeachingNote> notes() const;
  // The changes of `subject` that neither its judge errors nor the notes explain yet.
  std::vector<RequestedChange> missing(const TeachingSubject& subject) const;
  // Called (outside the lock) whenever the state or the notes change.
  void setOnChange(std::function<void()> listener);

 private:
  void setState(TeachingState state);
  void resetIfOwnerChanged();
  bool isNewest(std::uint64_t generation) const;
  std::vector<CoveringNote> coveringNotes(const TeachingSubject& subject) const;

  PracticeModelServices services_;
  mutable std::mutex mutex_;
  TeachingState state_ = TeachingState::Idle;
  std::vector<TeachingNote> notes_;
  PracticeOwner notesOwner_;
  std::uint64_t generation_ = 0;
  CancellationTokenPtr currentToken_;
  std::function<void()> onChange_;
};

// One change the feedback screen explains: a judge error, or a teaching note with its example
// pair (kept only when both are there).
struct FeedbackChange {
  std::string original;
  std::string fixed;
  std::string category;  // empty for a teaching note
  std::string explanation;
  std::optional<std::string> example;
  std::optional<std::string> exampleTranslation;
  bool operator==(const FeedbackChange&) const = default;
};

// The judge errors (each with the example of a note for the same change) followed by the teaching
// notes whose original and fixed pair is not among them.
std::vector<FeedbackChange> feedbackErrors(const std::vector<JudgeError>& judgeErrors,
                                           const std::vector<TeachingNote>& notes);

}  // namespace quorvo::practice
