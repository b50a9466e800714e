/*
 * Runs the proofreading check and the chat or look-up answer, each as one structured model call.
 * Each operation first screens the learner's text and returns a rejection with the gate's reason
 * name before any call is made. Otherwise it builds an LlmCallRequest from the profile, history
 * and response shape, runs it, and passes any non-success outcome straight through. A successful
 * check is then cleaned of periods and errors the learner never wrote, and a successful look-up
 * must echo the selected text exactly before its practice candidates are filtered. Progress goes
 * to debug logs under one scope, and the check also writes a validate phase record when a
 * diagnostic context is given.
 */
#include "core/llm/ops/check_ask.h"

#include <algorithm>
#include <iterator>

#include "core/llm/call/llm_log.h"
#include "core/llm/text/input_gate.h"
#include "core/llm/text/js_text.h"
#include "core/llm/text/learning_unit.h"

namespace quorvo::llm {

namespace {

// The log scope shared by every message this file writes, including the validate phase record.
constexpr std::string_view kScope = "llm";
// Minimum input lengths given to the input gate; a check needs more text than a question.
constexpr std::size_t kCheckMinLength = 3;
constexpr std::size_t kAskMinLength = 1;
// How many of the most recent chat turns go with a question; older ones are dropped.
constexpr std::size_t kHistoryTurnsSent = 3;
// Shown to the learner when a look-up answer fails the selection check.
constexpr const char* kLookupUserMessage = "Could not process the lookup. Please try again.";

void debug(std::string_view message, const nlohmann::json& extra = nullptr) {
  scopedLog(logs::Level::Debug, kScope, message, extra);
}

// A run of one or more periods followed only by white space at the end of the text.
const text::JsRegex& finalPeriods() {
  // A function-local static, so it is compiled once on first use and shared by the test and the
  // replacement below.
  static const text::JsRegex pattern(R"(\.+\s*$)");
  return pattern;
}

bool endsInPeriods(std::string_view value) {
  return finalPeriods().test(value);
}

// The text without its final run of periods (and the white space after it), then without
// trailing white space.
std::string withoutFinalPeriods(std::string_view value) {
  // Example: "home .\n" loses ".\n" to the pattern and becomes "home ", then the trim leaves
  // "home".
  return text::jsTrimEnd(finalPeriods().replaceAll(value, ""));
}

// Example: " Hello" and "hello " count as the same, so an error reporting only that change is
// treated as none.
bool sameIgnoringCaseAndEdges(std::string_view a, std::string_view b) {
  return text::jsLowerCase(text::jsTrim(a)) == text::jsLowerCase(text::jsTrim(b));
}

std::string rejectionReason(const text::ScreenResult& screened) {
  // A failed screen that carries no reason reads as the empty reason.
  return std::string(
      text::inputRejectionReasonName(screened.reason.value_or(text::InputRejectionReason::empty)));
}

// Uses ordered_json so the fields keep this order in the line; the catch lets the noexcept hold
// whatever formatting or logging throws.
void writeValidatePhase(const DiagnosticContext& context, double durationMs) noexcept {
  try {
    nlohmann::ordered_json record = nlohmann::ordered_json::object();
    record["version"] = 1;
    record["operationId"] = context.operationId;
    record["path"] = context.path;
    record["kind"] = "phase";
    record["phase"] = "validate";
    record["status"] = "succeeded";
    record["durationMs"] = durationMs;
    scopedLog(logs::Level::Info, kScope, formatDiagLine(record));
  } catch (...) {
    // The record is a trace of the operation; failing to write it changes nothing.
  }
}

// Zero when the answer has no "variants" member or when that member is not an array.
std::size_t variantsCount(const nlohmann::json& answer) {
  const auto it = answer.find("variants");
  return it != answer.end() && it->is_array() ? it->size() : 0;
}

}  // namespace

bool isTrailingPeriodOnlyChange(std::string_view original, std::string_view fixed) {
  // The inequality matters, because two equal texts would otherwise count as a period-only change.
  // Example: "home." against "home" is true; "home." against "house" is false.
  return original != fixed && withoutFinalPeriods(original) == withoutFinalPeriods(fixed);
}

LlmOperationResult<text::CheckResult> checkText(const CheckTextRequest& request,
                                                const LlmCallEnvironment& given) {
  using Result = LlmOperationResult<text::CheckResult>;
  // Rejected input returns before any model call is made and before defaults are applied to the
  // environment.
  const auto screened = text::screenInput(request.text, kCheckMinLength);
  if (!screened.ok) {
    const auto reason = rejectionReason(screened);
    debug("input rejected", {{"reason", reason}});
    return Result::rejected(reason);
  }

  // This environment, with defaults filled in, is both what the call runs with and where the
  // cleaning step's clock comes from.
  const LlmCallEnvironment environment = withDefaults(given);
  const auto shape = text::checkResultShape();
  LlmCallRequest call;
  call.model = request.model;
  call.mode = LlmMode::Check;
  call.systemPrompt = text::checkSystemPrompt(request.profile.explanationLang);
  call.userPrompt = text::checkUserPrompt(screened.text);
  call.schema = shape.schema();
  call.validate = shape.validator();
  // The screened text, not the request's own text, is what the prompt and the raw input carry.
  call.rawInput = screened.text;
  call.abortSignal = request.abortSignal;
  call.diagnosticContext = request.diagnosticContext;

  const auto outcome = runStructuredLlmCall(call, environment);
  if (!std::holds_alternative<LlmCallSuccess>(outcome)) {
    // A non-success outcome is passed through; the mapper returns an empty CheckResult for
    // whatever data the outcome carries.
    return Result::fromOutcome(outcome, [](const nlohmann::json&) { return text::CheckResult{}; });
  }
  const auto& success = std::get<LlmCallSuccess>(outcome);

  // Times only the cleaning below; this is the duration the validate phase record reports.
  const double cleanStart = environment.timing->nowMs();
  text::CheckResult result = text::checkResultFrom(success.output);
  // A model tends to close every sentence with a period; one the learner never wrote is not a
  // correction worth pasting or teaching.
  const bool inputEndsInPeriods = endsInPeriods(screened.text);
  const std::string correctedBefore = result.corrected;
  if (!inputEndsInPeriods && endsInPeriods(result.corrected)) {
    result.corrected = withoutFinalPeriods(result.corrected);
  }
  const auto errorsBefore = result.errors.size();
  // Drops errors whose only change is case or surrounding white space. When the learner wrote no
  // final period, it also drops errors that only add or remove one, such as "home" to "home.".
  std::erase_if(result.errors, [&](const text::CorrectionError& error) {
    return sameIgnoringCaseAndEdges(error.original, error.fixed) ||
           (!inputEndsInPeriods && isTrailingPeriodOnlyChange(error.original, error.fixed));
  });
  const double cleanMs = environment.timing->nowMs() - cleanStart;

  // The sizes before and after the erase give the number of dropped errors for the log.
  if (const auto removed = errorsBefore - result.errors.size(); removed > 0) {
    debug("filtered hallucinated errors", {{"removed", removed}});
  }
  // Compares with the copy taken before stripping, so this logs only when a period was removed.
  if (result.corrected != correctedBefore) {
    debug("stripped added trailing period from corrected");
  }
  debug("correction complete",
        {{"confidence", result.confidence ? nlohmann::json(*result.confidence) : nullptr},
         {"errorsCount", result.errors.size()},
         {"usage", toJson(success.usage)}});

  // Written after cleaning, and only when the request carries a diagnostic context.
  if (request.diagnosticContext) writeValidatePhase(*request.diagnosticContext, cleanMs);
  return Result::ok(std::move(result), success.usage);
}

LlmOperationResult<nlohmann::json> askQuestion(const AskQuestionRequest& request,
                                               const LlmCallEnvironment& given) {
  using Result = LlmOperationResult<nlohmann::json>;
  // Only the exact operation "lookup" changes the gate, the shape and the prompts; any other value
  // takes the chat path.
  const bool lookup = request.operation == "lookup";
  // A look-up may quote a JSON fragment or a line of code; a chat question may not.
  const auto screened = text::screenInput(request.question, kAskMinLength,
                                          {.allowStructuredData = lookup, .allowCode = lookup});
  if (!screened.ok) {
    const auto reason = rejectionReason(screened);
    debug("input rejected", {{"reason", reason}});
    return Result::rejected(reason);
  }

  const auto& profile = request.profile;
  LlmCallRequest call;
  call.model = request.model;
  call.mode = LlmMode::Ask;
  call.rawInput = screened.text;
  call.abortSignal = request.abortSignal;

  const auto& turns = request.history;
  // Keeps the last three turns: with five turns, the third through fifth are sent; with three or
  // fewer, all of them are.
  const auto firstSent = turns.size() > kHistoryTurnsSent
                             ? turns.end() - static_cast<std::ptrdiff_t>(kHistoryTurnsSent)
                             : turns.begin();
  for (auto& message : text::chatHistoryMessages({firstSent, turns.end()})) {
    call.history.push_back({std::move(message.role), std::move(message.content)});
  }

  text::shape::ResponseShape shape;
  if (lookup) {
    shape = text::lookupResultShape();
    const std::optional<std::string_view> level =
        profile.level.empty() ? std::nullopt : std::optional<std::string_view>(profile.level);
    call.systemPrompt = text::lookupSystemPrompt(profile.explanationLang, profile.langCode, level);
    call.userPrompt = text::lookupUserPrompt(screened.text);
  } else {
    shape = text::askResultShape();
    call.systemPrompt = text::chatSystemPrompt(profile.explanationLang, profile.langCode);
    // Translate and check add their own directive to the chat prompt; every chat operation, plain
    // ask included, then gets the learner-correction text appended.
    if (request.operation == "translate") {
      call.systemPrompt += text::translateDirective(profile.langCode, profile.explanationLang);
    } else if (request.operation == "check") {
      call.systemPrompt += text::checkDirective(profile.langCode);
    }
    call.systemPrompt += text::learnerCorrectionText(profile.langCode, profile.explanationLang);
    call.userPrompt = text::chatUserPrompt(screened.text);
  }
  call.schema = shape.schema();
  call.validate = shape.validator();

  const auto outcome = runStructuredLlmCall(call, given);
  if (!std::holds_alternative<LlmCallSuccess>(outcome)) {
    // A failed outcome's JSON data, if any, passes through unchanged.
    return Result::fromOutcome(outcome, [](const nlohmann::json& value) { return value; });
  }
  const auto& success = std::get<LlmCallSuccess>(outcome);
  nlohmann::json answer = success.output;

  // Chat answers are returned as validated, with no further cleaning.
  if (!lookup) {
    debug("ask complete",
          {{"variantsCount", variantsCount(answer)}, {"usage", toJson(success.usage)}});
    return Result::ok(std::move(answer), success.usage);
  }

  // The answer must be about the very text the learner selected, not a tidied copy of it.
  const auto selection = answer.find("selection");
  // The comparison is exact, so a selection that differs from the screened text only in case,
  // spacing or punctuation fails the look-up.
  if (selection == answer.end() || !selection->is_string() ||
      selection->get_ref<const std::string&>() != screened.text) {
    debug("lookup response did not preserve selection");
    LlmValidationError error;
    error.kind = LlmValidationError::Kind::StructuredOutputFailed;
    error.userMessage = kLookupUserMessage;
    return Result::validation(std::move(error));
  }

  // A missing practiceCandidates member is read as an empty array; the extraction decides which
  // candidates survive.
  const auto candidates = text::extractPracticeCandidates(
      screened.text, answer.value("practiceCandidates", nlohmann::json::array()),
      {.targetLang = profile.langCode, .meaningLang = profile.explanationLang});
  nlohmann::json kept = nlohmann::json::array();
  for (const auto& candidate : candidates) {
    // Each kept candidate carries only its text and its meaning.
    kept.push_back({{"text", candidate.text}, {"meaning", candidate.meaning}});
  }
  // The operation and selection members served only the check above and are removed before the
  // answer is returned.
  answer.erase("operation");
  answer.erase("selection");
  answer["practiceCandidates"] = std::move(kept);
  debug("lookup complete",
        {{"variantsCount", variantsCount(answer)}, {"usage", toJson(success.usage)}});
  return Result::ok(std::move(answer), success.usage);
}

}  // namespace quorvo::llm
