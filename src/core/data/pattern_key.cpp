/*
 * Builds the key that groups correction errors: the category, a separator byte, then the fixed
 * fragment normalised and, when the language maps to a Snowball algorithm, stemmed word by word.
 * Normalising collapses whitespace runs to single spaces, trims both ends and lowercases. Stemmers
 * are created on first use, one per algorithm name, and shared across threads, each behind its own
 * mutex.
 */
#include "core/data/pattern_key.h"

#include <libstemmer.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace quorvo::data {

namespace {

// Unicode's White_Space set: the learners' other installations compute the same
// keys, so one character more or less here splits one pattern in two.
bool isKeyWhitespace(UChar32 c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Whitespace at the start is dropped, because pendingBlank stays false while nothing is collected.
// Trailing whitespace is dropped, because a pending blank is only written before a later
// character. Inner runs become one space. Example: "  Has been  " becomes "has been".
std::string normalise(std::string_view fragment) {
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(fragment.data(), static_cast<int32_t>(fragment.size())));
  icu::UnicodeString collapsed;
  bool pendingBlank = false;
  for (int32_t i = 0; i < text.length();) {
    const UChar32 c = text.char32At(i);
    i += U16_LENGTH(c);
    if (isKeyWhitespace(c)) {
      pendingBlank = !collapsed.isEmpty();
      continue;
    }
    if (pendingBlank) collapsed.append(static_cast<UChar>(0x20));
    pendingBlank = false;
    collapsed.append(c);
  }
  // The root locale keeps lowercasing the same whatever the user's locale is, so keys match across
  // installations.
  collapsed.toLower(icu::Locale::getRoot());
  std::string out;
  collapsed.toUTF8String(out);
  return out;
}

// One stemmer per algorithm for the life of the process. A libstemmer object
// keeps per-call state, so each is used by one thread at a time.
class StemmerCache {
 public:
  // stemmer stays null when libstemmer does not offer the algorithm. The entry deletes its stemmer
  // when destroyed.
  struct Entry {
    std::mutex mutex;
    sb_stemmer* stemmer = nullptr;
    ~Entry() {
      if (stemmer) sb_stemmer_delete(stemmer);
    }
  };

  // The cache mutex guards only lookup and creation. Entries are never erased and live behind
  // unique_ptr, so the returned pointer stays valid. An algorithm that produced no stemmer is
  // cached as null and not retried.
  Entry* entry(std::string_view algorithm) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(std::string(algorithm));
    if (it != entries_.end()) return it->second.get();
    auto created = std::make_unique<Entry>();
    created->stemmer = sb_stemmer_new(std::string(algorithm).c_str(), "UTF_8");
    Entry* raw = created.get();
    entries_.emplace(std::string(algorithm), std::move(created));
    return raw;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<Entry>> entries_;
};

StemmerCache& stemmers() {
  static StemmerCache cache;
  return cache;
}

// Without a stemmer the text is returned unchanged. The entry lock is held for the whole text
// because the stemmed result is read from the stemmer after each call, before the next one.
std::string stemWords(std::string_view algorithm, const std::string& text) {
  StemmerCache::Entry* entry = stemmers().entry(algorithm);
  if (entry->stemmer == nullptr) return text;
  std::lock_guard lock(entry->mutex);
  std::string out;
  std::size_t start = 0;
  // `<=` lets the last token, after the final space, be stemmed. Example: "a b" yields tokens "a"
  // and "b", then start becomes 4, past the size of 3, and the loop ends.
  while (start <= text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view token(text.data() + start, end - start);
    const sb_symbol* stem =
        sb_stemmer_stem(entry->stemmer, reinterpret_cast<const sb_symbol*>(token.data()),
                        static_cast<int>(token.size()));
    // Words are joined with one space, which restores the single spaces normalise left between
    // them.
    if (!out.empty() || start > 0) out.push_back(' ');
    if (stem == nullptr) {
      // When the stemmer answers null, the word is kept as it was.
      out.append(token);
    } else {
      out.append(reinterpret_cast<const char*>(stem),
                 static_cast<std::size_t>(sb_stemmer_length(entry->stemmer)));
    }
    start = end + 1;
  }
  return out;
}

}  // namespace

// Lookup is exact and case-sensitive. Both Portuguese codes share one algorithm. An absent or
// unlisted code gives an empty view, meaning no stemming. The views point at literals that live
// for the whole program.
std::string_view stemmerAlgorithm(std::optional<std::string_view> langCode) {
  if (!langCode) return {};
  static const std::map<std::string_view, std::string_view> kAlgorithms = {
      {"en", "english"}, {"ru", "russian"}, {"pt-PT", "portuguese"}, {"pt-BR", "portuguese"},
      {"es", "spanish"}, {"de", "german"},  {"fr", "french"},        {"nl", "dutch"},
  };
  auto it = kAlgorithms.find(*langCode);
  return it == kAlgorithms.end() ? std::string_view{} : it->second;
}

// Stemming is skipped for empty text, and the key still holds the category and separator. Example:
// category "grammar" with fixed " Went " and no language gives "grammar", the separator, then
// "went".
std::string patternKey(std::string_view category, std::string_view fixed,
                       std::optional<std::string_view> langCode) {
  std::string text = normalise(fixed);
  const std::string_view algorithm = stemmerAlgorithm(langCode);
  if (!algorithm.empty() && !text.empty()) text = stemWords(algorithm, text);
  std::string key(category);
  // The separator keeps category and text apart, so "ab" with "c" and "a" with "bc" give different
  // keys, as long as no category contains that byte.
  key.push_back('\x1f');
  key.append(text);
  return key;
}

}  // namespace quorvo::data
