#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace quorvo::data {

// A value bound to or read from a statement.
using SqlValue = std::variant<std::monostate, std::int64_t, double, std::string>;
using SqlValues = std::vector<SqlValue>;

inline SqlValue sqlNull() {
  return SqlValue{};
}

// SQLite's own error text, as the callers of the data layer receive it.
class SqlError : public std::runtime_error {
 public:
  SqlError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

// One result row, columns in statement order and found by name or alias.
class Row {
 public:
  Row(std::shared_ptr<const std::vector<std::string>> names, std::vector<SqlValue> values)
      : names_(std::move(names)), values_(std::move(values)) {}

  const SqlValue& at(std::string_view column) const;
  bool isNull(std::string_view column) const;
  std::int64_t integer(std::string_view column) const;
  double real(std::string_view column) const;
  std::string text(std::string_view column) const;
  std::optional<std::int64_t> optionalInteger(std::string_view column) const;
  std::optional<double> optionalReal(std::string_view column) const;
  std::optional<std::string> optionalText(std::string_view column) const;

  const std::vector<std::string>& names() const { return *names_; }
  const std::vector<SqlValue>& values() const { return values_; }

 private:
  std::shared_ptr<const std::vector<std::string>> names_;
  std::vector<SqlValue> values_;
};

struct ExecuteResult {
  std::int64_t rowsAffected = 0;
  std::int64_t lastInsertId = 0;
};

// One SQLite connection. Statements take the placeholders $1..$n, bound from
// `values` by number, so one value may appear twice under two numbers and the
// order of appearance in the text does not matter. Calls from several threads
// are serialised; a transaction holds the connection for its whole body.
class Connection {
 public:
  struct Options {
    bool foreignKeys = true;
    bool wal = true;
  };

  // Opens (creating when missing) the file and applies the connection
  // settings every caller relies on: foreign keys enforced, recursive
  // triggers off.
  static std::unique_ptr<Connection> open(const std::string& path, Options options);
  static std::unique_ptr<Connection> open(const std::string& path) { return open(path, Options{}); }
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  ExecuteResult execute(std::string_view sql, const SqlValues& values = {});
  std::vector<Row> select(std::string_view sql, const SqlValues& values = {});
  // Runs a script of several statements without bound values.
  void executeScript(std::string_view sql);

  // Makes a C++ function callable from this connection's SQL (deterministic,
  // and only from top-level statements, never from the schema).
  using ScalarFunction = std::function<SqlValue(const std::vector<SqlValue>&)>;
  void createFunction(const std::string& name, int arguments, ScalarFunction function);

  // Runs `body` inside BEGIN IMMEDIATE ... COMMIT; any exception rolls back
  // and is rethrown.
  void transaction(const std::function<void()>& body);

  const std::string& path() const { return path_; }

 private:
  Connection(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}
  [[noreturn]] void fail(int code) const;
  // A prepared statement for `sql`, reused across calls; the caller resets it.
  sqlite3_stmt* prepared(std::string_view sql);

  sqlite3* db_;
  std::unordered_map<std::string, sqlite3_stmt*> statements_;
  std::vector<std::unique_ptr<ScalarFunction>> functions_;
  std::string path_;
  std::recursive_mutex mutex_;
};

}  // namespace quorvo::data
