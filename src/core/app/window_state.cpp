/*
 * Keeps each window's geometry as one JSON object keyed by window label, where every entry holds
 * integer x, y, width and height. load keeps whatever valid entries it finds. save writes the
 * whole map to a sibling ".tmp" file, then renames that file over the target.
 */
#include "core/app/window_state.h"

#include <fstream>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/app/json_limits.h"

namespace quorvo {

using nlohmann::json;

std::map<std::string, WindowGeometry> WindowStateFile::load() const {
  std::map<std::string, WindowGeometry> out;
  std::ifstream in(path_);
  if (!in) return out;
  std::stringstream text;
  text << in.rdbuf();
  json doc = parseBoundedJson(text.str());
  // A top level that is not an object (an array, a number, null) reads as no windows at all.
  if (!doc.is_object()) return out;
  for (const auto& [label, entry] : doc.items()) {
    if (!entry.is_object()) continue;
    auto field = [&](const char* key) -> std::optional<int> {
      auto it = entry.find(key);
      // A non-integer value such as 10.5 or "10" counts as absent, so the whole entry is dropped.
      if (it == entry.end() || !it->is_number_integer()) return std::nullopt;
      return it->get<int>();
    };
    auto x = field("x"), y = field("y"), w = field("width"), h = field("height");
    // Negative x and y are kept, but a zero or negative size drops the entry; for example, width 0
    // and height 300 is skipped.
    if (!x || !y || !w || !h || *w <= 0 || *h <= 0) continue;
    out[label] = {*x, *y, *w, *h};
  }
  return out;
}

bool WindowStateFile::save(const std::map<std::string, WindowGeometry>& windows) const {
  json doc = json::object();
  for (const auto& [label, g] : windows) {
    doc[label] = {{"x", g.x}, {"y", g.y}, {"width", g.width}, {"height", g.height}};
  }
  std::error_code ec;
  // The error is ignored here: if the folder is still missing, the open below fails and save
  // returns false.
  std::filesystem::create_directories(path_.parent_path(), ec);
  auto tmp = path_;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    if (!out) return false;
    out << doc.dump(2) << '\n';
    // A failed write or flush returns before the rename, so the existing file at path_ is left
    // unchanged.
    if (!out.flush()) return false;
  }
  std::filesystem::rename(tmp, path_, ec);
  return !ec;
}

}  // namespace quorvo
