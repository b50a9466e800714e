/*
 * Serves the sync remote's select, upsert and remove from tables held in memory, parsing the same
 * filter strings the REST wire carries. Each of these requests is appended to requests, passed to
 * beforeRequest, and moves the clock on by 1000 microseconds. select turns each filter into a
 * predicate through Parser, keeps matching rows, then sorts and trims them; upsert stamps all rows
 * of one request with a single time and merges them by id. put and row read and write the tables
 * directly, without recording a request or moving the clock.
 */
#include "memory_remote.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "core/sync/conversions.h"
#include "core/sync/sync_error.h"

namespace quorvo::sync::testing {

namespace {

using nlohmann::json;

// Strings compare by their raw text, anything else by its JSON text: the number 5 becomes "5".
std::string cellText(const json& v) {
  return v.is_string() ? v.get<std::string>() : v.dump();
}

bool isTime(const std::string& column) {
  return column == "updated_at" || column == "created_at";
}

// <0, 0, >0 as the database orders the column's values.
int compare(const std::string& column, const json& cell, const std::string& value) {
  // Time columns compare as parsed timestamps; a non-string cell or text on either side that does
  // not parse throws a 400 failure.
  if (isTime(column)) {
    auto a = cell.is_string() ? parseTimestamp(cell.get<std::string>()) : std::nullopt;
    auto b = parseTimestamp(value);
    if (!a || !b) throw SyncFailure("invalid input syntax for type timestamp", 400, "22007");
    return *a < *b ? -1 : (*a > *b ? 1 : 0);
  }
  // Other columns compare as text, so numbers order by characters: cell 5 against "10" gives 1,
  // since "5" > "10".
  const std::string text = cellText(cell);
  return text < value ? -1 : (text > value ? 1 : 0);
}

class Parser {
 public:
  explicit Parser(const std::string& text) : text_(text) {}

  // A quoted value runs to the next unescaped quote, a backslash keeping the next character, so a
  // quoted a,b keeps its comma; an unquoted value stops at a comma or closing parenthesis.
  std::string value() {
    std::string out;
    if (peek() == '"') {
      ++at_;
      while (at_ < text_.size() && text_[at_] != '"') {
        if (text_[at_] == '\\' && at_ + 1 < text_.size()) ++at_;
        out.push_back(text_[at_++]);
      }
      expect('"');
      return out;
    }
    while (at_ < text_.size() && text_[at_] != ',' && text_[at_] != ')')
      out.push_back(text_[at_++]);
    return out;
  }

  // Reads a column, operator or and/or keyword, stopping at any of . ( , ).
  std::string word() {
    std::string out;
    while (at_ < text_.size() && text_[at_] != '.' && text_[at_] != '(' && text_[at_] != ',' &&
           text_[at_] != ')')
      out.push_back(text_[at_++]);
    return out;
  }

  char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
  void expect(char c) {
    // Any unexpected character fails the whole request with a 400 parse failure.
    if (peek() != c) throw SyncFailure("failed to parse filter", 400, "PGRST100");
    ++at_;
  }
  bool done() const { return at_ >= text_.size(); }

 private:
  // Held by reference, so the text must outlive the Parser, as filter's value argument does.
  const std::string& text_;
  std::size_t at_ = 0;
};

using Predicate = std::function<bool(const json&)>;

Predicate opPredicate(const std::string& column, const std::string& op, Parser& p) {
  // in.(a,b) gathers each value up to the closing parenthesis and matches a row whose cell equals
  // any of them.
  if (op == "in") {
    p.expect('(');
    std::vector<std::string> values;
    while (p.peek() != ')') {
      values.push_back(p.value());
      if (p.peek() == ',') p.expect(',');
    }
    p.expect(')');
    return [=](const json& row) {
      const json cell = row.value(column, json());
      return std::any_of(values.begin(), values.end(),
                         [&](const std::string& v) { return compare(column, cell, v) == 0; });
    };
  }
  // The value is read before the operator is checked; only eq and gt are served, anything else
  // fails with 400.
  const std::string v = p.value();
  if (op != "eq" && op != "gt") throw SyncFailure("unknown operator " + op, 400, "PGRST100");
  return [=](const json& row) {
    const json cell = row.value(column, json());
    // A missing or null cell matches neither eq nor gt.
    if (cell.is_null()) return false;
    const int c = compare(column, cell, v);
    return op == "eq" ? c == 0 : c > 0;
  };
}

Predicate logical(bool all, Parser& p);

Predicate condition(Parser& p) {
  const std::string head = p.word();
  // and( or or( opens a nested group; any other word is a column followed by .op.value.
  if ((head == "and" || head == "or") && p.peek() == '(') return logical(head == "and", p);
  p.expect('.');
  const std::string op = p.word();
  p.expect('.');
  return opPredicate(head, op, p);
}

// Parts are separated by commas up to the closing parenthesis; and needs every part to match, or
// needs any one.
Predicate logical(bool all, Parser& p) {
  p.expect('(');
  std::vector<Predicate> parts;
  while (p.peek() != ')') {
    parts.push_back(condition(p));
    if (p.peek() == ',') p.expect(',');
  }
  p.expect(')');
  return [=](const json& row) {
    if (all) return std::all_of(parts.begin(), parts.end(), [&](auto& f) { return f(row); });
    return std::any_of(parts.begin(), parts.end(), [&](auto& f) { return f(row); });
  };
}

Predicate filter(const std::string& name, const std::string& value) {
  Parser p(value);
  // The parameter name gives the kind: or and and take a parenthesised list such as
  // (id.eq.a,and(x.gt.1,y.eq.2)); any other name is a column whose value reads op.value, such as
  // in.(a,b).
  if (name == "or" || name == "and") return logical(name == "and", p);
  const std::string op = p.word();
  p.expect('.');
  return opPredicate(name, op, p);
}

}  // namespace

std::string MemoryRemote::stamp() const {
  std::string iso = formatIsoMicros(clock);
  // Drops the last character of the formatted time and appends the +00:00 offset the stamps carry.
  iso.pop_back();
  return iso + "+00:00";
}

json MemoryRemote::select(const SelectQuery& query) {
  // Recorded before beforeRequest runs, so a request it fails still appears in requests, with the
  // clock unmoved.
  requests.push_back({"GET", query, 0});
  if (beforeRequest) beforeRequest("GET", query.table);
  clock += 1000;
  std::vector<Predicate> predicates;
  // Every filter is parsed before any row is read, so a malformed filter fails even on an empty
  // table.
  for (const auto& [name, value] : query.filters) predicates.push_back(filter(name, value));
  std::vector<json> out;
  for (const auto& row : tables_[query.table])
    if (std::all_of(predicates.begin(), predicates.end(), [&](auto& f) { return f(row); }))
      out.push_back(row);
  if (!query.order.empty()) {
    std::vector<std::string> columns;
    std::string order = query.order;
    std::size_t start = 0;
    while (start < order.size()) {
      auto end = order.find(',', start);
      if (end == std::string::npos) end = order.size();
      std::string part = order.substr(start, end - start);
      // Only the text before the first dot is kept, so a direction suffix is ignored and every
      // column sorts ascending; stable_sort keeps stored order among ties.
      columns.push_back(part.substr(0, part.find('.')));
      start = end + 1;
    }
    std::stable_sort(out.begin(), out.end(), [&](const json& a, const json& b) {
      for (const auto& c : columns) {
        const int r = compare(c, a.value(c, json()), cellText(b.value(c, json())));
        if (r != 0) return r < 0;
      }
      return false;
    });
  }
  std::size_t keep = out.size();
  // The smaller of limit and rowCap wins: limit 5 with rowCap 3 answers 3 rows.
  if (query.limit) keep = std::min(keep, static_cast<std::size_t>(*query.limit));
  if (rowCap > 0) keep = std::min(keep, rowCap);
  out.resize(keep);
  return json(out);
}

void MemoryRemote::remove(const std::string& table, const std::vector<std::string>& ids) {
  requests.push_back({"DELETE", SelectQuery{table, {}, {}, {}}, ids.size()});
  if (beforeRequest) beforeRequest("DELETE", table);
  clock += 1000;
  // Only rows whose string id is listed are erased; ids not found are skipped without error.
  std::erase_if(tables_[table], [&](const json& r) {
    return r.contains("id") && r["id"].is_string() &&
           std::find(ids.begin(), ids.end(), r["id"].get<std::string>()) != ids.end();
  });
}

json MemoryRemote::upsert(const std::string& table, const json& rows) {
  requests.push_back({"POST", SelectQuery{table, {}, {}, {}}, rows.size()});
  if (beforeRequest) beforeRequest("POST", table);
  clock += 1000;
  // Every row is checked before any is stored, so one refused row refuses the whole request.
  if (refuse)
    for (const auto& row : rows)
      if (refuse(table, row)) throw SyncFailure("new row violates check constraint", 400, "23514");
  // One stamp per request, so all its rows share updated_at.
  const std::string now = stamp();
  json answer = json::array();
  auto& stored = tables_[table];
  for (json row : rows) {
    if (!row.contains("id")) {
      char id[40];
      // Generated ids carry the counter zero-padded to twelve digits in the last group, so each is
      // unique within this remote.
      std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012lld",
                    static_cast<long long>(nextId_++));
      row["id"] = id;
    }
    // Whatever updated_at the client sent is replaced by the server stamp.
    row["updated_at"] = now;
    auto it = std::find_if(stored.begin(), stored.end(),
                           [&](const json& r) { return r["id"] == row["id"]; });
    if (it == stored.end()) {
      // A new row keeps a non-null created_at it brings; otherwise it gets the request's stamp.
      if (!row.contains("created_at") || row["created_at"].is_null()) row["created_at"] = now;
      stored.push_back(row);
      answer.push_back(row);
    } else {
      // An existing row is merged key by key: keys in the request overwrite, others stay, so a
      // stored created_at survives an update that omits it.
      it->update(row);
      answer.push_back(*it);
    }
  }
  // Runs after the rows are stored; if it throws, the rows stay but the caller gets no answer.
  if (afterCommit) afterCommit(table);
  return answer;
}

// Replaces a whole row by id with its stamps as given.
void MemoryRemote::put(const std::string& table, json row) {
  auto& stored = tables_[table];
  auto it = std::find_if(stored.begin(), stored.end(),
                         [&](const json& r) { return r["id"] == row["id"]; });
  if (it == stored.end())
    stored.push_back(std::move(row));
  else
    *it = std::move(row);
}

json MemoryRemote::row(const std::string& table, const std::string& id) {
  for (const auto& r : tables_[table])
    if (r["id"] == id) return r;
  // An id not found answers JSON null.
  return nullptr;
}

}  // namespace quorvo::sync::testing
