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

namespace {
// Thrown out of the parser to end a read as soon as its outcome is known.
struct EndOfRead {
  RowList::Status status;
};

// Watches a list of rows as the parser builds it: counts the rows, refuses
// what nests too deep and notes the members it cuts.
struct RowWatch {
  RowWatch(std::size_t rows, int depth, std::vector<std::pair<std::size_t, std::string>>& cut)
      : maxRows(rows), maxDepth(depth), dropped(cut) {}

  std::size_t maxRows;
  int maxDepth;
  std::vector<std::pair<std::size_t, std::string>>& dropped;
  std::size_t seen = 0;
  bool objectRow = false;
  std::string key;
  std::vector<std::string> rowDrops;

  bool operator()(int depth, json::parse_event_t event, json& parsed) {
    using Event = json::parse_event_t;
    const bool opens = event == Event::object_start || event == Event::array_start;
    if (depth == 0) {
      // An object is no list: its size says nothing about a page, so it is not read on.
      if (event == Event::object_start) throw EndOfRead{RowList::Status::NotList};
      return true;
    }
    if (depth == 1) {
      if (opens || event == Event::value) {
        if (++seen > maxRows) throw EndOfRead{RowList::Status::TooMany};
        objectRow = event == Event::object_start;
        rowDrops.clear();
      } else if (event == Event::object_end && objectRow) {
        // The member is cut short where it went too deep: it goes whole.
        for (const auto& name : rowDrops) {
          parsed.erase(name);
          dropped.emplace_back(seen - 1, name);
        }
        rowDrops.clear();
      }
      return true;
    }
    if (depth == 2 && event == Event::key && objectRow) {
      key = parsed.is_string() ? parsed.get<std::string>() : std::string();
      return true;
    }
    // `depth` counts the list and the row around a member's value.
    if (!opens || depth - 1 <= maxDepth) return true;
    if (objectRow && (rowDrops.empty() || rowDrops.back() != key)) rowDrops.push_back(key);
    return false;
  }
};
}  // namespace

RowList parseRowList(std::string_view text, std::size_t maxRows, int maxDepth) {
  RowList list;
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    list.status = RowList::Status::Rows;
    return list;
  }
  RowWatch watch(maxRows, maxDepth, list.dropped);
  json value;
  try {
    value = json::parse(text.begin(), text.end(), std::ref(watch), false);
  } catch (const EndOfRead& end) {
    list.status = end.status;
    list.dropped.clear();
    return list;
  }
  if (value.is_discarded()) {
    list.status = RowList::Status::NotJson;
    list.dropped.clear();
  } else if (value.is_null()) {
    list.status = RowList::Status::Rows;
  } else if (!value.is_array()) {
    list.status = RowList::Status::NotList;
  } else {
    list.status = RowList::Status::Rows;
    list.rows = std::move(value);
  }
  return list;
}

}  // namespace quorvo
