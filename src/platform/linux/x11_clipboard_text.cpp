#include "platform/linux/x11_clipboard_text.h"

#include <glib.h>

#include <cstdint>

namespace quorvo::platform {

namespace {

std::string untilNul(const std::string& raw) {
  return raw.substr(0, raw.find('\0'));
}

// Converts with GLib; characters the target set lacks become `fallback`.
std::string converted(const std::string& text, const char* to, const char* from,
                      const char* fallback) {
  gsize written = 0;
  GError* error = nullptr;
  gchar* out = g_convert_with_fallback(text.data(), static_cast<gssize>(text.size()), to, from,
                                       fallback, nullptr, &written, &error);
  if (out == nullptr) {
    if (error != nullptr) g_error_free(error);
    return {};
  }
  std::string result(out, written);
  g_free(out);
  return result;
}

// The length of the text up to its first NUL, and whether that much is valid UTF-8.
std::size_t textLength(const std::string& raw, bool& valid) {
  const std::size_t nul = raw.find('\0');
  const std::size_t length = nul == std::string::npos ? raw.size() : nul;
  valid = g_utf8_validate_len(raw.data(), length, nullptr);
  return length;
}

std::string madeValid(const std::string& raw, std::size_t length) {
  gchar* valid = g_utf8_make_valid(raw.data(), static_cast<gssize>(length));
  std::string out(valid);
  g_free(valid);
  return out;
}

}  // namespace

std::string cleanUtf8(std::string raw) {
  bool valid = false;
  const std::size_t length = textLength(raw, valid);
  if (!valid) return madeValid(raw, length);
  raw.resize(length);
  return raw;
}

SharedBytes cleanUtf8(const SharedBytes& raw) {
  bool valid = false;
  const std::size_t length = textLength(raw.str(), valid);
  if (!valid) return SharedBytes(madeValid(raw.str(), length));
  if (length == raw.size()) return raw;
  return SharedBytes(raw.str().substr(0, length));
}

std::string latin1ToUtf8(const std::string& raw) {
  // Every byte is a Latin-1 character: the conversion cannot fail.
  return converted(untilNul(raw), "UTF-8", "ISO-8859-1", nullptr);
}

std::string utf8ToLatin1(const std::string& text) {
  // One pass, by hand: a large text of letters beyond Latin-1 costs the converter a
  // fallback call each, many times this. Up to the first NUL, as cleanUtf8 cuts; every
  // character beyond Latin-1, and every byte that starts no valid sequence, is "?".
  std::string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  auto continuation = [&](std::size_t k) { return p + k < end && (p[k] & 0xC0) == 0x80; };
  while (p < end && *p != 0) {
    const unsigned char c = *p;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++p;
      continue;
    }
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (c >= 0xC2 && c <= 0xDF && continuation(1)) {
      length = 2;
      code = ((c & 0x1Fu) << 6) | (p[1] & 0x3Fu);
    } else if (c >= 0xE0 && c <= 0xEF && continuation(1) && continuation(2)) {
      const bool overlong = c == 0xE0 && p[1] < 0xA0;
      const bool surrogate = c == 0xED && p[1] >= 0xA0;
      if (!overlong && !surrogate) length = 3;
    } else if (c >= 0xF0 && c <= 0xF4 && continuation(1) && continuation(2) && continuation(3)) {
      const bool overlong = c == 0xF0 && p[1] < 0x90;
      const bool beyond = c == 0xF4 && p[1] >= 0x90;
      if (!overlong && !beyond) length = 4;
    }
    if (length == 0) {
      // Not a character: one "?" for the byte, as the text is made valid elsewhere.
      out.push_back('?');
      ++p;
      continue;
    }
    out.push_back(length == 2 && code < 0x100 ? static_cast<char>(code) : '?');
    p += length;
  }
  return out;
}

void pickText(ClipboardContents& contents) {
  auto find = [&contents](const char* name) -> const ClipboardTarget* {
    for (const auto& t : contents.targets) {
      if (t.name == name) return &t;
    }
    return nullptr;
  };
  if (const auto* t = find("UTF8_STRING")) {
    contents.text = cleanUtf8(t->bytes);
  } else if (const auto* u = find("text/plain;charset=utf-8")) {
    contents.text = cleanUtf8(u->bytes);
  } else if (const auto* s = find("STRING")) {
    contents.text = SharedBytes(latin1ToUtf8(s->bytes));
  }
}

}  // namespace quorvo::platform
