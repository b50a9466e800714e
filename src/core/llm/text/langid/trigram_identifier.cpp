/*
 * Identifies a text's language in two stages over precomputed data. First it counts, for each code
 * point, every script whose ranges contain it, and picks the script with the most hits; the
 * earliest script wins a tie. If that script has several languages, each is then scored by a rank
 * distance between the sample's trigram counts and the language's trigram list. The Model is built
 * once on first use. It holds a script bitmask for each BMP code point and, for each
 * multi-language script, a map from trigram to language and rank. Distances become scores relative
 * to the best language, which scores 1.
 */
#include "core/llm/text/langid/trigram_identifier.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "core/llm/text/js_text.h"
#include "core/llm/text/langid/trigram_data.h"

namespace quorvo::llm::text::langid {

namespace {

constexpr int32_t kMaxLength = 2048;
constexpr int32_t kMinLength = 10;
constexpr long long kMaxDifference = 300;

using TrigramKey = uint64_t;

// Packs three UTF-16 units into 16-bit fields of one key, so equal trigrams give equal keys and
// sorting groups them.
TrigramKey keyOf(const char16_t* p) {
  return (static_cast<TrigramKey>(p[0]) << 32) | (static_cast<TrigramKey>(p[1]) << 16) |
         static_cast<TrigramKey>(p[2]);
}

struct RankEntry {
  uint16_t language;  // index within the script
  uint16_t rank;      // position in the language's list (first occurrence)
};

// codes is indexed by RankEntry::language and follows languageTrigrams order within the script.
struct ScriptModel {
  std::vector<std::string> codes;
  std::unordered_map<TrigramKey, std::vector<RankEntry>> ranks;
};

struct Model {
  // Scripts may share code points (kanji belong to Chinese and to Japanese); each script counts
  // its own matches, so every BMP code point keeps the set of scripts it belongs to.
  std::vector<uint32_t> bmpScripts;
  std::vector<std::unique_ptr<ScriptModel>> byScript;  // null for single-language scripts

  uint32_t scriptsOf(UChar32 cp) const {
    // BMP code points use the table; others binary-search each script's ranges, which must be
    // sorted by lo for upper_bound. The range just before the first range with lo > cp holds cp
    // when cp <= its hi.
    if (cp <= 0xFFFF) return bmpScripts[static_cast<std::size_t>(cp)];
    uint32_t mask = 0;
    const auto& scripts = scriptExpressions();
    for (std::size_t s = 0; s < scripts.size(); ++s) {
      const auto* begin = scripts[s].ranges;
      const auto* end = begin + scripts[s].count;
      const auto it =
          std::upper_bound(begin, end, static_cast<char32_t>(cp),
                           [](char32_t c, const CodePointRange& r) { return c < r.lo; });
      if (it != begin && static_cast<char32_t>(cp) <= (it - 1)->hi) mask |= 1u << s;
    }
    return mask;
  }
};

const Model& model() {
  static const Model built = [] {
    Model m;
    const auto& scripts = scriptExpressions();
    m.bmpScripts.assign(0x10000, 0);
    for (std::size_t s = 0; s < scripts.size(); ++s) {
      for (std::size_t r = 0; r < scripts[s].count; ++r) {
        const auto& range = scripts[s].ranges[r];
        // The c <= 0xFFFF bound leaves ranges above the BMP to scriptsOf's search and stops a
        // range ending at 0xFFFF.
        for (char32_t c = range.lo; c <= range.hi && c <= 0xFFFF; ++c) m.bmpScripts[c] |= 1u << s;
      }
    }
    m.byScript.resize(scripts.size());
    for (const auto& language : languageTrigrams()) {
      std::size_t s = 0;
      while (s < scripts.size() && std::string_view(scripts[s].name) != language.script) ++s;
      // A language whose script name matches no script expression is skipped.
      if (s == scripts.size()) continue;
      if (!m.byScript[s]) m.byScript[s] = std::make_unique<ScriptModel>();
      auto& script = *m.byScript[s];
      const auto index = static_cast<uint16_t>(script.codes.size());
      script.codes.emplace_back(language.code);
      std::u16string_view list(language.model);
      uint16_t rank = 0;
      // Each entry is 3 units plus a '|' separator, hence a stride of 4; rank is the entry's
      // position from 0. A trigram listed twice for one language keeps only its first rank.
      for (std::size_t pos = 0; pos + 3 <= list.size(); pos += 4, ++rank) {
        auto& entries = script.ranks[keyOf(list.data() + pos)];
        const bool seen = std::any_of(entries.begin(), entries.end(),
                                      [index](const RankEntry& e) { return e.language == index; });
        if (!seen) entries.push_back({index, rank});
      }
    }
    return m;
  }();
  return built;
}

std::vector<LanguageCandidate> undetermined() {
  // One candidate "und" with score 1.
  return {{"und", 1.0}};
}

bool isAsciiPunctuationOrDigit(char16_t c) {
  // Covers '!' through '@' in ASCII: digits and punctuation or symbols, but no letters.
  return c >= 0x21 && c <= 0x40;
}

// The sample as the trigrams are taken from it: blanked, collapsed, trimmed, lower-cased, padded.
icu::UnicodeString cleanAndPad(const icu::UnicodeString& sample) {
  icu::UnicodeString collapsed;
  bool pendingSpace = false;
  for (int32_t i = 0; i < sample.length(); ++i) {
    const char16_t c = sample.charAt(i);
    if (isAsciiPunctuationOrDigit(c) || isJsSpace(c)) {
      pendingSpace = true;
      continue;
    }
    // Runs of blanked characters become one space, and the leading run is dropped while collapsed
    // is empty; a trailing run is never emitted. "Hi, 42 you!" becomes "hi you", which is padded
    // to " hi you ".
    if (pendingSpace && !collapsed.isEmpty()) collapsed.append(static_cast<char16_t>(u' '));
    pendingSpace = false;
    collapsed.append(c);
  }
  collapsed.toLower(icu::Locale::getRoot());
  icu::UnicodeString padded(static_cast<char16_t>(u' '));
  padded.append(collapsed).append(static_cast<char16_t>(u' '));
  return padded;
}

}  // namespace

std::vector<LanguageCandidate> identifyLanguages(std::string_view text) {
  const auto& m = model();
  const auto& scripts = scriptExpressions();
  icu::UnicodeString value = toUnicode(text);
  // Checks the UTF-16 length before truncation; fewer than 10 units gives "und".
  if (value.length() < kMinLength) return undetermined();
  if (value.length() > kMaxLength) value.truncate(kMaxLength);

  std::vector<int> counts(scripts.size(), 0);
  for (int32_t i = 0; i < value.length();) {
    const char16_t unit = value.charAt(i);
    UChar32 cp = unit;
    int32_t step = 1;
    // Decodes surrogate pairs by hand so supplementary code points find their scripts; an unpaired
    // surrogate is looked up as itself.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < value.length()) {
      const char16_t trail = value.charAt(i + 1);
      if (trail >= 0xDC00 && trail <= 0xDFFF) {
        cp = 0x10000 + ((unit - 0xD800) << 10) + (trail - 0xDC00);
        step = 2;
      }
    }
    // mask &= mask - 1 clears the lowest set bit and ctz gives its index, so each script in the
    // mask gains one hit; a code point shared by two scripts counts for both.
    for (uint32_t mask = m.scriptsOf(static_cast<UChar32>(cp)); mask != 0; mask &= mask - 1) {
      ++counts[static_cast<std::size_t>(__builtin_ctz(mask))];
    }
    i += step;
  }
  std::size_t top = 0;
  int topCount = -1;
  for (std::size_t s = 0; s < scripts.size(); ++s) {
    // The strict comparison keeps the earliest script on ties; starting at -1 makes script 0 the
    // choice when all counts are zero.
    if (counts[s] > topCount) {
      topCount = counts[s];
      top = s;
    }
  }
  const ScriptModel* script = m.byScript[top].get();
  if (script == nullptr) {
    // Zero hits answers "und" here, when the top script is a single-language one.
    if (topCount == 0) return undetermined();
    return {{scripts[top].name, 1.0}};
  }

  const auto padded = cleanAndPad(value);
  const char16_t* units = padded.getBuffer();
  std::vector<TrigramKey> trigrams;
  // Takes overlapping trigrams at each offset, so a padded length of L gives L - 2 trigrams;
  // sorting puts duplicates together for counting.
  for (int32_t i = 0; i + 3 <= padded.length(); ++i) trigrams.push_back(keyOf(units + i));
  std::sort(trigrams.begin(), trigrams.end());

  const auto languageCount = script->codes.size();
  std::vector<long long> distances(languageCount, 0);
  long long missing = 0;
  for (std::size_t i = 0; i < trigrams.size();) {
    std::size_t j = i;
    while (j < trigrams.size() && trigrams[j] == trigrams[i]) ++j;
    const auto count = static_cast<long long>(j - i);
    // Every distinct trigram adds 300 to missing, which is later added to every language; a
    // language that lists the trigram subtracts those 300 and adds |count - rank - 1|. A trigram
    // seen twice at rank 0 costs 1 instead of 300.
    missing += kMaxDifference;
    if (const auto it = script->ranks.find(trigrams[i]); it != script->ranks.end()) {
      for (const auto& entry : it->second) {
        distances[entry.language] += std::llabs(count - entry.rank - 1) - kMaxDifference;
      }
    }
    i = j;
  }

  std::vector<std::size_t> order(languageCount);
  for (std::size_t l = 0; l < languageCount; ++l) {
    distances[l] += missing;
    order[l] = l;
  }
  // The stable sort keeps data order among equal distances, which decides ties between languages.
  std::stable_sort(order.begin(), order.end(), [&distances](std::size_t a, std::size_t b) {
    return distances[a] < distances[b];
  });
  if (order.empty()) return undetermined();

  const long long best = distances[order.front()];
  // The sample length is the truncated UTF-16 length before cleaning. With length 100 and best
  // 5000, max is 25000, so a distance of 8000 scores 1 - 3000/25000 = 0.88.
  const double max =
      static_cast<double>(static_cast<long long>(value.length()) * kMaxDifference - best);
  std::vector<LanguageCandidate> candidates;
  candidates.reserve(languageCount);
  for (const auto l : order) {
    double score = 1.0 - static_cast<double>(distances[l] - best) / max;
    // A 0/0 division, possible only when max is 0, gives NaN, which is turned into 0.
    if (std::isnan(score)) score = 0;
    candidates.push_back({script->codes[l], score});
  }
  return candidates;
}

}  // namespace quorvo::llm::text::langid
