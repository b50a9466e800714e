#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvo {

// Every value the program keeps or receives has a shallow, known shape; nothing
// legitimate nests deeper than this. Deeper input is refused while it is read, so
// no later step (printing, logging, writing, freeing) recurses on its depth.
inline constexpr int kMaxJsonDepth = 16;

// What another service answers (the account backend, the model service, the
// update server) has a shallow shape as well; the bound leaves room for shapes
// to grow and still keeps every later recursive step (copying, printing,
// writing back, freeing) a few dozen frames deep.
inline constexpr int kMaxAnswerDepth = 64;

// Reads JSON text from a file or a socket. Answers a discarded value (see
// `is_discarded()`) when the text is not JSON or any value nests deeper than
// `maxDepth` (a scalar has depth 0, `[1]` depth 1).
nlohmann::json parseBoundedJson(std::string_view text, int maxDepth = kMaxJsonDepth);

// Reads a JSON object whose members are read one by one: a member nested deeper
// than `maxDepth` (counted from the member's own value) is left out and its key
// added to `dropped`, the others are kept. Answers a discarded value when the text
// is not JSON or not an object.
nlohmann::json parseObjectDroppingDeepMembers(std::string_view text, int maxDepth,
                                              std::vector<std::string>& dropped);

// Thrown by a parser callback that meets a container opening past its bound.
class JsonTooDeep : public std::runtime_error {
 public:
  explicit JsonTooDeep(int maxDepth)
      : std::runtime_error("nested deeper than " + std::to_string(maxDepth) + " levels") {}
};

// For a caller that reads with its own parser callback: throws JsonTooDeep when
// the event opens a container past `maxDepth` (`depth` as the callback has it).
inline void refuseDeeperThan(int maxDepth, int depth, nlohmann::json::parse_event_t event) {
  const bool opens = event == nlohmann::json::parse_event_t::object_start ||
                     event == nlohmann::json::parse_event_t::array_start;
  if (opens && depth + 1 > maxDepth) throw JsonTooDeep(maxDepth);
}

// A list of rows as a service answers it, read with its own limits.
struct RowList {
  enum class Status {
    Rows,     // `rows` holds the list (empty for an empty text or a JSON null)
    NotJson,  // the text is not JSON
    NotList,  // the text is JSON but not a list
    TooMany,  // the list holds more than the rows allowed; reading stopped there
  };
  Status status = Status::NotJson;
  nlohmann::json rows = nlohmann::json::array();
  // Members left out of a row because something in them nests deeper than the
  // bound: the row's position in the list and the member's key.
  std::vector<std::pair<std::size_t, std::string>> dropped;
};

// Reads a JSON list of rows without ever holding more than `maxRows` of them:
// the row after that stops the read (a page of more rows than asked for is no
// page, and its size is not known until it has been read). Each member of a row
// object is measured from its own value: one with anything nested deeper than
// `maxDepth` is left out whole and noted in `dropped`; the rest of the row stays.
// A row that is no object is cut at the same depth and kept as it is, for the
// caller to judge.
RowList parseRowList(std::string_view text, std::size_t maxRows, int maxDepth = kMaxAnswerDepth);

}  // namespace quorvo
