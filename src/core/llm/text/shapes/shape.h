#pragma once

// A small shape library for model answers. One shape both renders the strict JSON schema that a
// request sends as its response format (draft-07, input form: members that are optional, have a
// default or a fall-back are not required; no references) and validates the parsed answer:
// members not named are dropped, defaults fill absent members, a fall-back replaces a member or
// element that fails its own rule, and every other failure is reported as issues with the path
// of keys and indices where it happened (the repair retry names that path to the model).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/llm/call/llm_types.h"

namespace quorvo::llm::text::shape {

using quorvo::llm::AnswerValidator;
using quorvo::llm::IssuePathSegment;
using quorvo::llm::ValidationIssue;
using quorvo::llm::ValidationResult;
using IssuePath = std::vector<IssuePathSegment>;

struct Node;
using Shape = std::shared_ptr<const Node>;

struct TextRules {
  bool trim = false;  // trimmed before the other rules, and answered trimmed
  std::optional<std::size_t> minLength = std::nullopt;  // UTF-16 code units
  std::optional<std::size_t> maxLength = std::nullopt;
  bool nonBlank = false;         // holds a character that is not white space
  bool emptyOrNonBlank = false;  // empty, or holds a non-white character
};

// Extra checks of a value that already matched its shape; issues carry paths relative to it.
using Refinement = std::function<void(const nlohmann::json& value, const IssuePath& at,
                                      std::vector<ValidationIssue>& issues)>;
// A change applied to a value that matched its shape (for example dropping unusable members).
using Transform = std::function<nlohmann::json(nlohmann::json value)>;

struct Field {
  std::string name;
  Shape shape;
  bool optional = false;
  std::optional<nlohmann::json> defaultValue;
};

Shape text(TextRules rules = {});
Shape number();
Shape boolean();
Shape oneOf(std::vector<std::string> values);
Shape literal(std::string value);
Shape list(Shape element, std::optional<std::size_t> minItems = std::nullopt,
           std::optional<std::size_t> maxItems = std::nullopt);
Shape object(std::vector<Field> fields);
Shape nullable(Shape inner);
// A value (or an absent member) that fails `inner` becomes `value` instead of failing.
Shape withFallback(Shape inner, nlohmann::json value);
// One object shape per value of the member `key`.
Shape discriminated(std::string key, std::vector<std::pair<std::string, Shape>> options);
Shape refined(Shape inner, Refinement refinement);
Shape transformed(Shape inner, Transform transform);

Field required(std::string name, Shape shape);
Field optional(std::string name, Shape shape);
Field defaulted(std::string name, Shape shape, nlohmann::json value);

// The request's JSON schema of a shape (the document, with "$schema"), object members listed in
// the shape's order.
nlohmann::ordered_json renderSchema(const Shape& shape);
ValidationResult validate(const Shape& shape, const nlohmann::json& parsed);

// The member tree of a shape: for each object member its name and, for an object or a list of
// objects, its own members; used to hold prompt templates to their shapes.
nlohmann::json memberTree(const Shape& shape);

// A shape ready for the model call: its schema and its validator.
struct ResponseShape {
  Shape root;
  nlohmann::ordered_json schema() const { return renderSchema(root); }
  AnswerValidator validator() const {
    return [root = root](const nlohmann::json& parsed) { return validate(root, parsed); };
  }
};

// "errors.0.fixed"-style text of a path, for messages and tests.
std::string pathText(const IssuePath& path);

}  // namespace quorvo::llm::text::shape
