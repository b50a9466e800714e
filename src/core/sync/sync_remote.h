#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvo::sync {

// One read of a backend table in the REST interface's own terms. Each filter
// is a query parameter as it goes on the wire: {"updated_at", "gt.<time>"},
// {"id", "in.(\"a\",\"b\")"}, {"or", "(a.gt.1,and(a.eq.1,id.gt.\"x\"))"}.
struct SelectQuery {
  std::string table;
  std::vector<std::pair<std::string, std::string>> filters;
  std::string order;  // "updated_at.asc,id.asc"; empty for none
  std::optional<int> limit;
  // The columns answered; empty for all of them (select=*).
  std::vector<std::string> columns{};
};

// The backend as the sync pass sees it. Both calls throw SyncFailure with the
// backend's answer, or the transport's error when no answer came; an answer
// larger than its request may take throws AnswerTooLarge.
class SyncRemote {
 public:
  virtual ~SyncRemote() = default;
  // The rows selected, with the query's columns (all of them by default).
  virtual nlohmann::json select(const SelectQuery& query) = 0;
  // Inserts `rows` (a JSON array), merging into the row of the same `id` on a
  // conflict (on_conflict=id), and answers the stored rows with all columns.
  virtual nlohmann::json upsert(const std::string& table, const nlohmann::json& rows) = 0;
  // Deletes the rows of `table` with these ids; an id the backend does not
  // hold is no error. A backend that cannot delete refuses it as a failure.
  virtual void remove(const std::string& table, const std::vector<std::string>& ids);
};

// A filter value as PostgREST reads it inside in.(...) and or=(...): in double
// quotes, with quotes and backslashes escaped.
std::string quoteFilterValue(const std::string& value);

}  // namespace quorvo::sync
