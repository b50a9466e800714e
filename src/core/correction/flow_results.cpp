/*
 * Builds the payload for the popup card's result, along with small shared helpers that turn errors
 * and language codes into the strings the flows log and show.
 */
#include "core/correction/flow_results.h"

#include "core/llm/text/shared_text.h"

namespace quorvo::correction {

nlohmann::json correctionResultPayload(const llm::text::CheckResult& result,
                                       std::int64_t correctionId, const std::string& original,
                                       const std::optional<std::string>& notice) {
  nlohmann::json errors = nlohmann::json::array();
  // Only the errors that filterDisplayErrors keeps reach the card.
  for (const auto& error : llm::text::filterDisplayErrors(result.errors)) errors.push_back(error);
  nlohmann::json payload = {
      {"perceived", result.perceived},
      {"corrected", result.corrected},
      {"errors", errors},
      {"confidence", result.confidence ? nlohmann::json(*result.confidence) : nullptr},
      {"suggestions", result.suggestions},
      {"correctionId", correctionId},
      {"original", original}};
  if (notice) payload["notice"] = *notice;
  return payload;
}

std::string exceptionText(const std::exception_ptr& error) {
  try {
    // A null pointer skips the rethrow and reaches "unknown error", as does any thrown value that
    // is not a std::exception.
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "unknown error";
}

std::string validationKindName(const llm::LlmValidationError& error) {
  return error.kind == llm::LlmValidationError::Kind::SizeExceeded ? "size_exceeded"
                                                                   : "structured_output_failed";
}

std::string baseLanguageTag(const std::string& code) {
  // A code without '-' comes back whole, because find gives npos and substr then takes everything;
  // "de-AT" gives "de", and "" gives "".
  return code.substr(0, code.find('-'));
}

}  // namespace quorvo::correction
