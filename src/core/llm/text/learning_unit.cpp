/*
 * Decides whether a word-and-meaning pair may become a practice card, and turns a model's
 * suggested fragments into a short list of non-overlapping candidates. Each face passes the same
 * ordered checks (blank, paragraph break, length, request shape, language), and the first failure
 * becomes the reason. validateLearningUnit checks text before meaning, and
 * extractPracticeCandidates runs it on every candidate before locating it in the selection.
 */
#include "core/llm/text/learning_unit.h"

#include <unicode/locid.h>

#include "core/llm/text/js_text.h"
#include "core/llm/text/language_detection.h"

namespace quorvo::llm::text {

namespace {

// These limits apply to one trimmed card face. kMaxCandidates caps the extracted list.
constexpr std::size_t kMaxFaceCodePoints = 160;
constexpr std::size_t kMaxFaceWords = 20;
constexpr std::size_t kMaxCandidates = 3;

// Drops any region or script part, so "pt-BR" gives "pt". A code without a hyphen comes back
// whole, because npos makes substr take everything.
std::string primarySubtag(const std::string& code) {
  return code.substr(0, code.find('-'));
}

// Whether the language is written in Latin script by default; nothing when ICU cannot read the
// code.
std::optional<bool> likelyLatin(const std::string& code) {
  UErrorCode status = U_ZERO_ERROR;
  auto locale = icu::Locale::forLanguageTag(code, status);
  if (U_FAILURE(status) || locale.isBogus() || std::string_view(locale.getLanguage()).empty()) {
    return std::nullopt;
  }
  // Filling in likely subtags gives, for example, Latn for "pt" and Cyrl for "ru". A script
  // already in the tag is kept.
  locale.addLikelySubtags(status);
  if (U_FAILURE(status)) return std::nullopt;
  return std::string_view(locale.getScript()) == "Latn";
}

struct FaceResult {
  std::optional<std::string> reason;
  std::string cleaned;
};

FaceResult checkFace(const nlohmann::json& value, bool isText,
                     const std::optional<std::string>& language, bool legacy) {
  static const JsRegex blankLine("\\n\\s*\\n|\\r\\s*\\r");
  static const JsRegex optionLabel("^[A-Z]\\)\\s");
  static const JsRegex requestPhrase(
      "^(?:how (?:can|do|would) (?:i|you) (?:say|translate|reply)"
      "|(?:могу|можно) (?:ли )?я.*(?:ответить|сказать)"
      "|как (?:мне )?(?:сказать|ответить)|переведи|объясни)(?=\\s|[?!:,.…]|$)",
      true);
  static const JsRegex cyrillicRun("\\p{Script=Cyrillic}{3,}");
  static const JsRegex latinRun("\\p{Script=Latin}{3,}");

  if (!value.is_string() || isBlank(value.get_ref<const std::string&>())) return {"empty", {}};
  const auto& raw = value.get_ref<const std::string&>();
  // Tested on the raw value before trimming: two line breaks of the same kind, with only white
  // space between them, count as a paragraph break.
  if (blankLine.test(raw)) return {"paragraphs", {}};
  const auto trimmed = jsTrim(raw);
  if (codePointCount(trimmed) > kMaxFaceCodePoints ||
      splitOnWhiteSpace(trimmed).size() > kMaxFaceWords) {
    return {"too-long", {}};
  }
  if (optionLabel.test(trimmed) || (legacy && requestPhrase.test(trimmed))) return {"request", {}};
  // Only the primary subtag is compared. Short or unidentified text always counts as present, so
  // this fails only when the identifier finds candidates and none is that language.
  if (language && !matchProfileLanguage(trimmed, {primarySubtag(*language)}).present) {
    return {"language", {}};
  }
  // Applies to the text face only. A run of three or more Cyrillic letters beside one of three or
  // more Latin letters fails when the target is usually written in Latin; an unreadable code lets
  // it pass.
  if (isText && language && cyrillicRun.test(trimmed) && latinRun.test(trimmed)) {
    if (likelyLatin(*language).value_or(false)) return {"language", {}};
  }
  return {std::nullopt, collapseWhiteSpace(trimmed)};
}

std::optional<std::string> trimmedMember(const nlohmann::json& unit, const char* name) {
  const auto it = unit.find(name);
  if (it == unit.end() || !it->is_string()) return std::nullopt;
  auto value = jsTrim(it->get_ref<const std::string&>());
  if (value.empty()) return std::nullopt;
  return value;
}

}  // namespace

void to_json(nlohmann::json& j, const LearningUnit& unit) {
  j = nlohmann::json{{"text", unit.text}, {"meaning", unit.meaning}};
  if (unit.example) j["example"] = *unit.example;
  if (unit.exampleTranslation) j["exampleTranslation"] = *unit.exampleTranslation;
}

LearningUnitCheck validateLearningUnit(const nlohmann::json& unit,
                                       const LearningUnitOptions& options) {
  // Missing members and non-object units resolve to this shared null, which checkFace reports as
  // "empty".
  static const nlohmann::json missing;
  const auto member = [&unit](const char* name) -> const nlohmann::json& {
    if (!unit.is_object()) return missing;
    const auto it = unit.find(name);
    return it == unit.end() ? missing : *it;
  };
  const auto text = checkFace(member("text"), true, options.targetLang, options.legacy);
  if (text.reason) return {false, {}, *text.reason, "text"};
  const auto meaning = checkFace(member("meaning"), false, options.meaningLang, options.legacy);
  if (meaning.reason) return {false, {}, *meaning.reason, "meaning"};

  LearningUnit cleaned{text.cleaned, meaning.cleaned, std::nullopt, std::nullopt};
  cleaned.example = trimmedMember(unit, "example");
  // An example translation is kept only beside a non-blank example. Examples are trimmed but not
  // checked for length or language.
  if (cleaned.example) cleaned.exampleTranslation = trimmedMember(unit, "exampleTranslation");
  return {true, std::move(cleaned), {}, {}};
}

std::vector<PracticeCandidate> extractPracticeCandidates(std::string_view selection,
                                                         const nlohmann::json& candidates,
                                                         const CandidateLanguages& languages) {
  struct Added {
    PracticeCandidate candidate;
    std::size_t start;
    std::size_t end;
  };
  std::vector<Added> added;
  if (!candidates.is_array()) return {};
  for (const auto& candidate : candidates) {
    if (added.size() >= kMaxCandidates) break;
    if (!candidate.is_object()) continue;
    nlohmann::json unit = nlohmann::json::object();
    if (const auto it = candidate.find("text"); it != candidate.end()) unit["text"] = *it;
    if (const auto it = candidate.find("meaning"); it != candidate.end()) unit["meaning"] = *it;
    // Only text and meaning are copied into the unit, and legacy is false, so request phrases are
    // not refused here.
    const auto check =
        validateLearningUnit(unit, {languages.targetLang, languages.meaningLang, false});
    if (!check.ok) continue;
    // Byte offsets order spans exactly as UTF-16 offsets would.
    const auto start = selection.find(check.unit.text);
    // Only the first occurrence counts. A candidate that is not found in the selection byte for
    // byte is dropped.
    if (start == std::string_view::npos) continue;
    const auto end = start + check.unit.text.size();
    bool skip = false;
    for (auto it = added.begin(); it != added.end(); ++it) {
      // Spans are half-open. In "take off the coat", "take off" is [0,8). A later "take" at [0,4)
      // lies inside it and is skipped, while a later "take off the coat" at [0,17) covers it,
      // erases it and is appended at the end.
      if (start < it->end && it->start < end) {
        if (start <= it->start && end >= it->end) {
          added.erase(it);
        } else {
          skip = true;
        }
        break;
      }
    }
    if (skip) continue;
    added.push_back({{check.unit.text, check.unit.meaning}, start, end});
  }
  std::vector<PracticeCandidate> out;
  for (auto& a : added) out.push_back(std::move(a.candidate));
  return out;
}

}  // namespace quorvo::llm::text
