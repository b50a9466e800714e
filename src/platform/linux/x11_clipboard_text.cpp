#include "platform/linux/x11_clipboard_text.h"

#include <glib.h>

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

}  // namespace

std::string cleanUtf8(const std::string& raw) {
  const std::size_t nul = raw.find('\0');
  const std::size_t length = nul == std::string::npos ? raw.size() : nul;
  // Valid text (nearly all of it) is taken as it is: one copy, where a large text would
  // otherwise be built again piece by piece.
  if (g_utf8_validate_len(raw.data(), length, nullptr)) return raw.substr(0, length);
  gchar* valid = g_utf8_make_valid(raw.data(), static_cast<gssize>(length));
  std::string out(valid);
  g_free(valid);
  return out;
}

std::string latin1ToUtf8(const std::string& raw) {
  // Every byte is a Latin-1 character: the conversion cannot fail.
  return converted(untilNul(raw), "UTF-8", "ISO-8859-1", nullptr);
}

std::string utf8ToLatin1(const std::string& text) {
  return converted(cleanUtf8(text), "ISO-8859-1", "UTF-8", "?");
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
    contents.text = latin1ToUtf8(s->bytes);
  }
}

}  // namespace quorvo::platform
