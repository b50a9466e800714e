/*
 * Shapes are immutable shared nodes of one struct, where the kind decides which fields matter, and
 * this code walks them three ways. `parse` validates an answer from the top down, builds a new
 * value from only the named members, and appends issues with their paths to one shared list.
 * `render` turns the same tree into an ordered draft-07 schema. `membersOfValue` and
 * `collectMembers` reduce it to a tree of member names. The builders only fill a node and wrap it,
 * so one node, such as the category enum, can sit under several parents.
 */
#include "core/llm/text/shapes/shape.h"

#include <variant>

#include "core/llm/text/js_text.h"

namespace quorvo::llm::text::shape {

enum class Kind {
  Text,
  Number,
  Boolean,
  OneOf,
  Literal,
  List,
  Object,
  Nullable,
  Fallback,
  Discriminated,
  Refined,
  Transformed
};

// Every kind uses this one struct: a node reads only the fields its kind needs and leaves the rest
// empty.
struct Node {
  explicit Node(Kind k) : kind(k) {}
  Kind kind;
  TextRules textRules;
  std::vector<std::string> values;  // OneOf, Literal (one value)
  Shape inner;                      // List element, Nullable, Fallback, Refined, Transformed
  std::optional<std::size_t> minItems, maxItems;
  std::vector<Field> fields;
  nlohmann::json fallback;
  std::string key;
  std::vector<std::pair<std::string, Shape>> options;
  Refinement refinement;
  Transform transform;
};

namespace {

// Nodes are const once wrapped, so one shape can be reused in several places and captured by
// validators that outlive the builder.
Shape make(Node node) {
  return std::make_shared<const Node>(std::move(node));
}

void issue(std::vector<ValidationIssue>& issues, const IssuePath& at, std::string message) {
  issues.push_back({at, std::move(message)});
}

IssuePath child(const IssuePath& at, IssuePathSegment segment) {
  IssuePath path = at;
  path.push_back(std::move(segment));
  return path;
}

// Integers and floating values both read as number, and any value not caught earlier is named
// object.
std::string typeName(const nlohmann::json& v) {
  if (v.is_null()) return "null";
  if (v.is_string()) return "string";
  if (v.is_boolean()) return "boolean";
  if (v.is_number()) return "number";
  if (v.is_array()) return "array";
  return "object";
}

// Parses `in` (nullptr when absent) against `node`; answers the output, or nothing with issues.
std::optional<nlohmann::json> parse(const Node& node, const nlohmann::json* in, const IssuePath& at,
                                    std::vector<ValidationIssue>& issues);

// Trimming comes before the length and blank checks, so with trim and minLength 1 the text "  a "
// becomes "a", length 1, and passes. Each broken rule adds its own issue, and the issue count
// before and after decides failure.
std::optional<nlohmann::json> parseText(const Node& node, const nlohmann::json& in,
                                        const IssuePath& at, std::vector<ValidationIssue>& issues) {
  if (!in.is_string()) {
    issue(issues, at, "Expected string, received " + typeName(in));
    return std::nullopt;
  }
  const auto& rules = node.textRules;
  std::string value = rules.trim ? jsTrim(in.get_ref<const std::string&>()) : in.get<std::string>();
  const auto length = utf16Length(value);
  const auto before = issues.size();
  if (rules.minLength && length < *rules.minLength) {
    issue(issues, at,
          "String must contain at least " + std::to_string(*rules.minLength) + " character(s)");
  }
  if (rules.maxLength && length > *rules.maxLength) {
    issue(issues, at,
          "String must contain at most " + std::to_string(*rules.maxLength) + " character(s)");
  }
  // With emptyOrNonBlank the blank test is skipped for an empty text, so only texts such as "   "
  // fail.
  if ((rules.nonBlank || (rules.emptyOrNonBlank && !value.empty())) && isBlank(value)) {
    issue(issues, at, "String must contain a non-white character");
  }
  if (issues.size() != before) return std::nullopt;
  return nlohmann::json(std::move(value));
}

std::optional<nlohmann::json> parseObject(const Node& node, const nlohmann::json& in,
                                          const IssuePath& at,
                                          std::vector<ValidationIssue>& issues) {
  if (!in.is_object()) {
    issue(issues, at, "Expected object, received " + typeName(in));
    return std::nullopt;
  }
  // Only members the shape names are copied into `out`, so extra members of the answer disappear.
  // Every field is checked even after one fails, so all issues of an object come back in one pass.
  nlohmann::json out = nlohmann::json::object();
  bool ok = true;
  for (const auto& field : node.fields) {
    const auto it = in.find(field.name);
    const nlohmann::json* member = it == in.end() ? nullptr : &*it;
    const auto path = child(at, field.name);
    // A default is used only for an absent member; a present member, even null, is parsed against
    // the field's shape.
    if (member == nullptr && field.defaultValue) {
      out[field.name] = *field.defaultValue;
      continue;
    }
    if (member == nullptr && field.optional) continue;
    auto value = parse(*field.shape, member, path, issues);
    if (value) {
      out[field.name] = std::move(*value);
    } else {
      ok = false;
    }
  }
  if (!ok) return std::nullopt;
  return out;
}

std::optional<nlohmann::json> parse(const Node& node, const nlohmann::json* in, const IssuePath& at,
                                    std::vector<ValidationIssue>& issues) {
  // Fallback is the only kind that accepts an absent member, and it passes nullptr on to its inner
  // shape.
  if (in == nullptr && node.kind != Kind::Fallback) {
    issue(issues, at, "Required");
    return std::nullopt;
  }
  switch (node.kind) {
    case Kind::Text:
      return parseText(node, *in, at, issues);
    case Kind::Number:
      if (!in->is_number()) {
        issue(issues, at, "Expected number, received " + typeName(*in));
        return std::nullopt;
      }
      return *in;
    case Kind::Boolean:
      if (!in->is_boolean()) {
        issue(issues, at, "Expected boolean, received " + typeName(*in));
        return std::nullopt;
      }
      return *in;
    case Kind::OneOf:
    case Kind::Literal:
      // A non-string value never matches, whatever its content.
      for (const auto& value : node.values) {
        if (in->is_string() && in->get_ref<const std::string&>() == value) return *in;
      }
      issue(issues, at, "Invalid enum value");
      return std::nullopt;
    case Kind::List: {
      if (!in->is_array()) {
        issue(issues, at, "Expected array, received " + typeName(*in));
        return std::nullopt;
      }
      bool ok = true;
      // Size failures do not stop the element loop, so element issues are reported alongside them.
      if (node.minItems && in->size() < *node.minItems) {
        issue(issues, at,
              "Array must contain at least " + std::to_string(*node.minItems) + " element(s)");
        ok = false;
      }
      if (node.maxItems && in->size() > *node.maxItems) {
        issue(issues, at,
              "Array must contain at most " + std::to_string(*node.maxItems) + " element(s)");
        ok = false;
      }
      nlohmann::json out = nlohmann::json::array();
      for (std::size_t i = 0; i < in->size(); ++i) {
        auto value = parse(*node.inner, &(*in)[i], child(at, i), issues);
        if (value) {
          out.push_back(std::move(*value));
        } else {
          ok = false;
        }
      }
      if (!ok) return std::nullopt;
      return out;
    }
    case Kind::Object:
      return parseObject(node, *in, at, issues);
    case Kind::Nullable:
      if (in->is_null()) return nlohmann::json(nullptr);
      return parse(*node.inner, in, at, issues);
    case Kind::Fallback: {
      // Inner issues go to a local list that is thrown away, so a failing or absent value (the
      // inner shape reports Required) becomes the fallback without any issue.
      std::vector<ValidationIssue> ignored;
      auto value = parse(*node.inner, in, at, ignored);
      if (value) return value;
      return node.fallback;
    }
    case Kind::Discriminated: {
      if (!in->is_object()) {
        issue(issues, at, "Expected object, received " + typeName(*in));
        return std::nullopt;
      }
      // The key must be a string equal to one option's value; the whole object, key included, is
      // then parsed by that option, whose literal checks the key again.
      const auto it = in->find(node.key);
      if (it != in->end() && it->is_string()) {
        for (const auto& [value, option] : node.options) {
          if (it->get_ref<const std::string&>() == value) return parse(*option, in, at, issues);
        }
      }
      issue(issues, child(at, node.key), "Invalid discriminator value");
      return std::nullopt;
    }
    case Kind::Refined: {
      auto value = parse(*node.inner, in, at, issues);
      if (!value) return std::nullopt;
      // The shared list may already hold issues of sibling members, so only issues the refinement
      // adds count as its failure.
      const auto before = issues.size();
      node.refinement(*value, at, issues);
      if (issues.size() != before) return std::nullopt;
      return value;
    }
    case Kind::Transformed: {
      auto value = parse(*node.inner, in, at, issues);
      if (!value) return std::nullopt;
      // The transform sees the parsed value, with defaults filled in and unnamed members gone.
      return node.transform(std::move(*value));
    }
  }
  return std::nullopt;
}

// Ordered so that the schema lists each object's members in the shape's own order: the model
// reads the schema as a template and tends to answer in the order it is given.
nlohmann::ordered_json render(const Node& node) {
  using OJson = nlohmann::ordered_json;
  switch (node.kind) {
    case Kind::Text: {
      OJson s{{"type", "string"}};
      if (node.textRules.minLength) s["minLength"] = *node.textRules.minLength;
      if (node.textRules.maxLength) s["maxLength"] = *node.textRules.maxLength;
      // If both blank rules are set, the second pattern replaces the first.
      if (node.textRules.nonBlank) s["pattern"] = "\\S";
      if (node.textRules.emptyOrNonBlank) s["pattern"] = "^$|\\S";
      return s;
    }
    case Kind::Number:
      return {{"type", "number"}};
    case Kind::Boolean:
      return {{"type", "boolean"}};
    case Kind::OneOf:
      return {{"type", "string"}, {"enum", node.values}};
    case Kind::Literal:
      return {{"type", "string"}, {"const", node.values.front()}};
    case Kind::List: {
      OJson s{{"type", "array"}, {"items", render(*node.inner)}};
      if (node.minItems) s["minItems"] = *node.minItems;
      if (node.maxItems) s["maxItems"] = *node.maxItems;
      return s;
    }
    case Kind::Object: {
      OJson properties = OJson::object();
      OJson required = OJson::array();
      for (const auto& field : node.fields) {
        auto property = render(*field.shape);
        if (field.defaultValue) property["default"] = OJson(*field.defaultValue);
        properties[field.name] = std::move(property);
        // Optional, defaulted and fallback members are left out of required, matching parse, which
        // lets each of them be absent.
        const bool needed =
            !field.optional && !field.defaultValue && field.shape->kind != Kind::Fallback;
        if (needed) required.push_back(field.name);
      }
      OJson s{{"type", "object"}, {"properties", std::move(properties)}};
      if (!required.empty()) s["required"] = std::move(required);
      // The schema forbids extra members, while parse drops them without an issue.
      s["additionalProperties"] = false;
      return s;
    }
    case Kind::Nullable:
      return {{"anyOf", OJson::array({render(*node.inner), {{"type", "null"}}})}};
    case Kind::Fallback:
    case Kind::Refined:
    case Kind::Transformed:
      return render(*node.inner);
    case Kind::Discriminated: {
      OJson anyOf = OJson::array();
      // Options are offered as alternatives; the key is constrained only by each option's own
      // literal member.
      for (const auto& [value, option] : node.options) anyOf.push_back(render(*option));
      return {{"anyOf", std::move(anyOf)}};
    }
  }
  return OJson::object();
}

void collectMembers(const Node& node, nlohmann::json& into);

// Objects give a map of member names; lists and wrappers pass through to what they hold, so a list
// of objects yields its element's members, and any other leaf gives null.
nlohmann::json membersOfValue(const Node& node) {
  switch (node.kind) {
    case Kind::Object:
    case Kind::Discriminated: {
      nlohmann::json members = nlohmann::json::object();
      collectMembers(node, members);
      return members;
    }
    case Kind::List:
    case Kind::Nullable:
    case Kind::Fallback:
    case Kind::Refined:
    case Kind::Transformed:
      return membersOfValue(*node.inner);
    default:
      return nullptr;
  }
}

void collectMembers(const Node& node, nlohmann::json& into) {
  switch (node.kind) {
    case Kind::Object:
      for (const auto& field : node.fields) into[field.name] = membersOfValue(*field.shape);
      return;
    case Kind::Discriminated:
      // Members of all options merge into one map; a name shared by options keeps the last
      // option's subtree.
      for (const auto& [value, option] : node.options) collectMembers(*option, into);
      return;
    case Kind::Nullable:
    case Kind::Fallback:
    case Kind::Refined:
    case Kind::Transformed:
      collectMembers(*node.inner, into);
      return;
    default:
      return;
  }
}

}  // namespace

Shape text(TextRules rules) {
  Node n(Kind::Text);
  n.textRules = rules;
  return make(std::move(n));
}
Shape number() {
  return make(Node(Kind::Number));
}
Shape boolean() {
  return make(Node(Kind::Boolean));
}
Shape oneOf(std::vector<std::string> values) {
  Node n(Kind::OneOf);
  n.values = std::move(values);
  return make(std::move(n));
}
Shape literal(std::string value) {
  Node n(Kind::Literal);
  n.values = {std::move(value)};
  return make(std::move(n));
}
Shape list(Shape element, std::optional<std::size_t> minItems,
           std::optional<std::size_t> maxItems) {
  Node n(Kind::List);
  n.inner = std::move(element);
  n.minItems = minItems;
  n.maxItems = maxItems;
  return make(std::move(n));
}
Shape object(std::vector<Field> fields) {
  Node n(Kind::Object);
  n.fields = std::move(fields);
  return make(std::move(n));
}
Shape nullable(Shape inner) {
  Node n(Kind::Nullable);
  n.inner = std::move(inner);
  return make(std::move(n));
}
Shape withFallback(Shape inner, nlohmann::json value) {
  Node n(Kind::Fallback);
  n.inner = std::move(inner);
  n.fallback = std::move(value);
  return make(std::move(n));
}
Shape discriminated(std::string key, std::vector<std::pair<std::string, Shape>> options) {
  Node n(Kind::Discriminated);
  n.key = std::move(key);
  n.options = std::move(options);
  return make(std::move(n));
}
Shape refined(Shape inner, Refinement refinement) {
  Node n(Kind::Refined);
  n.inner = std::move(inner);
  n.refinement = std::move(refinement);
  return make(std::move(n));
}
Shape transformed(Shape inner, Transform transform) {
  Node n(Kind::Transformed);
  n.inner = std::move(inner);
  n.transform = std::move(transform);
  return make(std::move(n));
}

Field required(std::string name, Shape shape) {
  return {std::move(name), std::move(shape), false, {}};
}
Field optional(std::string name, Shape shape) {
  return {std::move(name), std::move(shape), true, {}};
}
Field defaulted(std::string name, Shape shape, nlohmann::json value) {
  return {std::move(name), std::move(shape), false, std::move(value)};
}

nlohmann::ordered_json renderSchema(const Shape& shape) {
  // The `$schema` key is set first so that it leads the ordered document, and the rendered root's
  // keys follow it.
  nlohmann::ordered_json schema{{"$schema", "http://json-schema.org/draft-07/schema#"}};
  schema.update(render(*shape));
  return schema;
}

ValidationResult validate(const Shape& shape, const nlohmann::json& parsed) {
  std::vector<ValidationIssue> issues;
  auto value = parse(*shape, &parsed, {}, issues);
  if (value && issues.empty()) return ValidationResult::success(std::move(*value));
  // Ensures that a failure carries at least one issue, at the root, even when parsing declined
  // without reporting.
  if (issues.empty()) issues.push_back({{}, "Invalid input"});
  return ValidationResult::failure(std::move(issues));
}

nlohmann::json memberTree(const Shape& shape) {
  return membersOfValue(*shape);
}

// Segments are joined with dots and indices written in decimal: {"errors", 0, "fixed"} gives
// errors.0.fixed, and an empty path gives an empty text.
std::string pathText(const IssuePath& path) {
  std::string out;
  for (const auto& segment : path) {
    if (!out.empty()) out += '.';
    if (const auto* name = std::get_if<std::string>(&segment)) {
      out += *name;
    } else {
      out += std::to_string(std::get<std::size_t>(segment));
    }
  }
  return out;
}

}  // namespace quorvo::llm::text::shape
