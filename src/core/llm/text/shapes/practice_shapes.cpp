/*
 * Builds the answer shapes of the learning side from the shape library: plain objects for practice
 * material, vocabulary batches and compose answers, and two shapes with logic of their own.
 * Teaching notes pass through a transform that keeps the optional example pair only when both
 * halves read as single sentences. The judge shape picks an object by verdict and adds a
 * refinement that ties every annotation to the learner's own answer. Each function builds new
 * nodes on every call.
 */
#include "core/llm/text/shapes/practice_shapes.h"

#include "core/llm/text/correction_error.h"
#include "core/llm/text/js_text.h"

namespace quorvo::llm::text {

using namespace shape;

// The regexes are built once and shared by all calls, and length is counted in UTF-16 units of the
// trimmed text. For example "He left.)" passes, while "Hi" fails for lacking an ending mark.
bool isExampleSentence(std::string_view text) {
  static const JsRegex letterOrDigit("[\\p{L}\\p{N}]");
  static const JsRegex lineBreak("[\\n\\r\\u2028\\u2029]");
  static const JsRegex ending("[.!?…][\"'”’)]*$");
  const auto trimmed = jsTrim(text);
  const auto length = utf16Length(trimmed);
  return length >= 1 && length <= 250 && letterOrDigit.test(trimmed) && !lineBreak.test(trimmed) &&
         ending.test(trimmed);
}

Shape teachingNoteShape() {
  const auto note = object({
      required("original", text({.maxLength = 500})),
      required("fixed", text({.maxLength = 500})),
      required("explanation", text({.trim = true, .minLength = 1})),
      optional("example", text()),
      optional("exampleTranslation", text()),
  });
  // Runs only after the note object validated, so both members, when present, are strings. Both
  // are erased first and written back only as a pair: a lone example, or a pair with a half that
  // is not a sentence, leaves the note with neither.
  return transformed(note, [](nlohmann::json value) {
    const bool both = value.contains("example") && value.contains("exampleTranslation");
    const std::string example = both ? value["example"].get<std::string>() : std::string();
    const std::string translation =
        both ? value["exampleTranslation"].get<std::string>() : std::string();
    value.erase("example");
    value.erase("exampleTranslation");
    if (both && isExampleSentence(example) && isExampleSentence(translation)) {
      // The shape left these untrimmed, so trimming happens here; the sentence test trims for
      // itself and so judged the same text.
      value["example"] = jsTrim(example);
      value["exampleTranslation"] = jsTrim(translation);
    }
    return value;
  });
}

ResponseShape exerciseMaterialsShape() {
  const auto sentence = object({
      required("correct", text()),
      required("incorrect", text()),
      required("translation", text()),
      optional("teachingFeedback", list(teachingNoteShape())),
  });
  const auto material = object({
      required("pattern", text()),
      optional("focus", text()),
      required("sentences", list(sentence)),
  });
  return {object({required("materials", list(material))})};
}

ResponseShape explanationShape() {
  return {object({required("teachingFeedback", list(teachingNoteShape(), 1, 8))})};
}

ResponseShape judgeShape(std::string learnerAnswer) {
  const auto category = oneOf(correctionCategories());
  // An empty `original` passes here and in the span check below, while a text of only white space
  // fails.
  const auto error = object({
      required("original", text({.emptyOrNonBlank = true})),
      required("fixed", text({.trim = true, .minLength = 1})),
      required("category", category),
      required("explanation", text({.trim = true, .minLength = 1})),
  });
  const auto advice = object({
      required("original", text({.trim = true, .minLength = 1, .maxLength = 500})),
      required("fixed", text({.trim = true, .minLength = 1, .maxLength = 500})),
      required("explanation", text({.trim = true, .minLength = 1, .maxLength = 400})),
  });
  const auto deviation = object({
      required("category", category),
      required("original", text({.minLength = 1})),
      required("fixed", text({.minLength = 1})),
      required("isNewPattern", boolean()),
  });
  // Both settled verdicts share one form whose errors list must be empty (zero to zero items),
  // with up to eight pieces of advice.
  const auto settled = [&](const char* verdict) {
    return object({required("verdict", literal(verdict)), required("errors", list(error, 0, 0)),
                   optional("advice", list(advice, std::nullopt, 8))});
  };
  const auto wrong =
      object({required("verdict", literal("wrong")), required("errors", list(error, 1)),
              optional("advice", list(advice, std::nullopt, 8)), optional("deviation", deviation)});
  // Owns its copy of the learner answer, since the refinement lives on in the shape after this
  // call returns. It runs only once the chosen option parsed, so each `original` exists and is a
  // string. Any error or advice whose original is not a byte substring of the answer adds an issue
  // at a path such as errors.1.original.
  const auto spans = [answer = std::move(learnerAnswer)](const nlohmann::json& value,
                                                         const IssuePath& at,
                                                         std::vector<ValidationIssue>& issues) {
    const auto quotes = [&answer](const nlohmann::json& item) {
      const auto& original = item.at("original").get_ref<const std::string&>();
      return original.empty() || answer.find(original) != std::string::npos;
    };
    for (const char* member : {"errors", "advice"}) {
      const auto it = value.find(member);
      if (it == value.end()) continue;
      for (std::size_t i = 0; i < it->size(); ++i) {
        if (!quotes((*it)[i])) {
          IssuePath path = at;
          path.insert(path.end(), {std::string(member), i, std::string("original")});
          issues.push_back({path, "annotation is not a learner-answer span"});
        }
      }
    }
    const auto deviationIt = value.find("deviation");
    // Only the wrong option names `deviation`, and the other options drop members they do not
    // name. The deviation must equal one error on original, fixed and category together.
    if (value.at("verdict") == "wrong" && deviationIt != value.end()) {
      bool matches = false;
      for (const auto& e : value.at("errors")) {
        matches = matches || (e.at("original") == deviationIt->at("original") &&
                              e.at("fixed") == deviationIt->at("fixed") &&
                              e.at("category") == deviationIt->at("category"));
      }
      if (!matches) {
        IssuePath path = at;
        path.push_back(std::string("deviation"));
        issues.push_back({path, "deviation must exactly match an error annotation"});
      }
    }
  };
  // A missing or unknown verdict fails at the path verdict, and the span check then does not run.
  return {refined(discriminated("verdict", {{"equivalent", settled("equivalent")},
                                            {"wrong", wrong},
                                            {"indeterminate", settled("indeterminate")}}),
                  spans)};
}

ResponseShape vocabBatchShape() {
  return {object({required(
      "items", list(object({required("item", text()), required("translation", text())})))})};
}

ResponseShape composeResultShape() {
  const auto filled = TextRules{.minLength = 1};
  const auto gap = object({required("lemma", text(filled)), required("surface", text(filled)),
                           required("translation", text(filled))});
  // The sentence and every gap text need at least one character, and at least one gap is required.
  return {object({required("sentence", text(filled)), required("gaps", list(gap, 1))})};
}

}  // namespace quorvo::llm::text
