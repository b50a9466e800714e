#include "core/app/json_limits.h"

#include <algorithm>

namespace quorvo {

using nlohmann::json;

namespace {
// Watches the library's parser, which keeps its own stack, so deep text never
// recurses: a container that opens past the bound is refused before it is
// built, and so is everything inside it. `memberBase` 1 measures each member of
// the top object from its own value; 0 measures the whole document.
struct DepthWatch {
  DepthWatch(int max, int base) : maxDepth(max), memberBase(base) {}

  int maxDepth;
  int memberBase;
  bool tooDeep = false;
  bool notObject = false;
  std::string key;
  std::vector<std::string>* dropped = nullptr;

  bool operator()(int depth, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::key && depth == 1) {
      key = parsed.is_string() ? parsed.get<std::string>() : std::string();
      return true;
    }
    const bool opens =
        event == json::parse_event_t::object_start || event == json::parse_event_t::array_start;
    if (!opens) return true;
    // `depth` counts the containers already open around this one.
    if (depth == 0 && memberBase == 1 && event == json::parse_event_t::array_start) {
      notObject = true;
      return false;
    }
    if (depth + 1 - memberBase <= maxDepth) return true;
    if (dropped && (dropped->empty() || dropped->back() != key)) dropped->push_back(key);
    tooDeep = true;
    return false;
  }
};
}  // namespace

json parseBoundedJson(std::string_view text, int maxDepth) {
  DepthWatch watch(maxDepth, 0);
  json value = json::parse(text.begin(), text.end(), std::ref(watch), false);
  if (watch.tooDeep) return json(json::value_t::discarded);
  return value;
}

json parseObjectDroppingDeepMembers(std::string_view text, int maxDepth,
                                    std::vector<std::string>& dropped) {
  dropped.clear();
  DepthWatch watch(maxDepth, 1);
  watch.dropped = &dropped;
  json value = json::parse(text.begin(), text.end(), std::ref(watch), false);
  if (watch.notObject || !value.is_object()) return json(json::value_t::discarded);
  // A refused member is left cut short at the bound: it goes whole.
  std::sort(dropped.begin(), dropped.end());
  dropped.erase(std::unique(dropped.begin(), dropped.end()), dropped.end());
  for (const auto& key : dropped) value.erase(key);
  return value;
}

}  // namespace quorvo
