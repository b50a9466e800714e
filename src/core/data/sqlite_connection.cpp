#include "core/data/sqlite_connection.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace quorvo::data {

namespace {

// Leaves a cached statement ready for its next use, however the call ends.
struct StatementReset {
  // Reset ends any unfinished step, and clear_bindings sets every parameter back to NULL, so no
  // value carries over into the next call.
  void operator()(sqlite3_stmt* s) const {
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
  }
};
using StatementUse = std::unique_ptr<sqlite3_stmt, StatementReset>;

// The statements of the data layer are a fixed set; anything beyond this is
// not worth keeping prepared.
constexpr std::size_t kStatementCacheLimit = 128;

}  // namespace

// Linear search by name that returns the first matching column. An unknown name throws
// std::out_of_range.
const SqlValue& Row::at(std::string_view column) const {
  const auto& names = *names_;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == column) return values_[i];
  }
  throw std::out_of_range("no column " + std::string(column) + " in row");
}

namespace {
// A stored text where a number belongs: the error names the column and shows
// the start of the value, instead of the bare "stod" of the conversion.
std::invalid_argument notANumber(std::string_view column, const std::string& value) {
  // Only the first 40 characters of the value are shown, which keeps the message short.
  return std::invalid_argument("column " + std::string(column) + " holds \"" + value.substr(0, 40) +
                               "\", which is not a number");
}
}  // namespace

bool Row::isNull(std::string_view column) const {
  return std::holds_alternative<std::monostate>(at(column));
}

// An integer is returned as it is. A real is truncated toward zero (2.9 gives 2, -2.9 gives -2).
// Text must parse whole in base 10, with leading white space skipped by strtoll, so " 42" gives 42
// and "42x" throws. NULL gives 0.
std::int64_t Row::integer(std::string_view column) const {
  const auto& v = at(column);
  if (auto* i = std::get_if<std::int64_t>(&v)) return *i;
  if (auto* d = std::get_if<double>(&v)) return static_cast<std::int64_t>(*d);
  if (auto* s = std::get_if<std::string>(&v)) {
    char* end = nullptr;
    errno = 0;
    const long long n = std::strtoll(s->c_str(), &end, 10);
    if (s->empty() || end == nullptr || *end != '\0' || errno == ERANGE)
      throw notANumber(column, *s);
    return n;
  }
  return 0;
}

// Same rules as integer, but parsed with strtod, and NULL gives 0.0.
double Row::real(std::string_view column) const {
  const auto& v = at(column);
  if (auto* d = std::get_if<double>(&v)) return *d;
  if (auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
  if (auto* s = std::get_if<std::string>(&v)) {
    char* end = nullptr;
    errno = 0;
    const double d = std::strtod(s->c_str(), &end);
    if (s->empty() || end == nullptr || *end != '\0' || errno == ERANGE)
      throw notANumber(column, *s);
    return d;
  }
  return 0.0;
}

// Numbers are turned into text: 5 becomes "5", and 1.5 becomes "1.500000" through to_string. NULL
// becomes an empty string.
std::string Row::text(std::string_view column) const {
  const auto& v = at(column);
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  if (auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
  if (auto* d = std::get_if<double>(&v)) return std::to_string(*d);
  return {};
}

// The optional accessors are how callers tell NULL apart from 0 or an empty string.
std::optional<std::int64_t> Row::optionalInteger(std::string_view column) const {
  if (isNull(column)) return std::nullopt;
  return integer(column);
}

std::optional<double> Row::optionalReal(std::string_view column) const {
  if (isNull(column)) return std::nullopt;
  return real(column);
}

std::optional<std::string> Row::optionalText(std::string_view column) const {
  if (isNull(column)) return std::nullopt;
  return text(column);
}

std::unique_ptr<Connection> Connection::open(const std::string& path, Options options) {
  sqlite3* db = nullptr;
  // FULLMUTEX makes SQLite serialise use of the handle too, in addition to mutex_.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    // sqlite3_open_v2 can hand back a handle even when it fails, so the handle is closed before
    // throwing.
    sqlite3_close(db);
    throw SqlError(rc, "unable to open database file " + path + ": " + message);
  }
  std::unique_ptr<Connection> connection(new Connection(db, path));
  // Extended codes make the rc values in SqlError carry the detailed SQLite code.
  sqlite3_extended_result_codes(db, 1);
  // Other processes (a second instance handing over its arguments) may hold
  // the file briefly; wait for them rather than fail.
  sqlite3_busy_timeout(db, 5000);
  // foreign_keys is set per connection, so it has to be set again on every open.
  connection->executeScript(options.foreignKeys ? "PRAGMA foreign_keys = ON;"
                                                : "PRAGMA foreign_keys = OFF;");
  // The timestamp triggers update their own table; that inner update must not
  // fire them again.
  connection->executeScript("PRAGMA recursive_triggers = OFF;");
  if (options.wal) {
    // journal_mode answers with a row naming the mode, which select reads and discards.
    connection->select("PRAGMA journal_mode = WAL");
    connection->executeScript("PRAGMA synchronous = NORMAL;");
  }
  {
    // A long-time learner's history outgrows SQLite's default 2 MiB page
    // cache; the history queries and the key backfill read all of it.
    connection->executeScript("PRAGMA cache_size = -32768;");
  }
  return connection;
}

// Cached statements are finalised before the handle is closed.
Connection::~Connection() {
  for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
  sqlite3_close_v2(db_);
}

// Caller holds mutex_. The exact SQL text is the key, so the same string reuses one statement.
// Preparing comes before the size check, so a prepare that fails never empties the cache. When the
// cache is full, every entry is dropped, not just the oldest: the 129th distinct text clears the
// other 128, and they are prepared again on their next use.
sqlite3_stmt* Connection::prepared(std::string_view sql) {
  std::string key(sql);
  if (auto it = statements_.find(key); it != statements_.end()) return it->second;
  sqlite3_stmt* raw = nullptr;
  const int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                                    SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
  if (rc != SQLITE_OK) fail(rc);
  if (statements_.size() >= kStatementCacheLimit) {
    for (auto& [text, stmt] : statements_) sqlite3_finalize(stmt);
    statements_.clear();
  }
  statements_.emplace(std::move(key), raw);
  return raw;
}

// The message is the connection's most recent SQLite error.
void Connection::fail(int code) const {
  throw SqlError(code, sqlite3_errmsg(db_));
}

namespace {

// Every parameter must be named $n, so "?" and ":name" throw SQLITE_RANGE. $n binds values[n-1], a
// repeated $1 binds the same value each time, and "$2" with one value throws. Values beyond the
// highest placeholder are ignored. SQLITE_TRANSIENT makes SQLite copy the text.
void bindValues(sqlite3* db, sqlite3_stmt* stmt, const SqlValues& values) {
  const int parameters = sqlite3_bind_parameter_count(stmt);
  for (int index = 1; index <= parameters; ++index) {
    const char* name = sqlite3_bind_parameter_name(stmt, index);
    if (name == nullptr || name[0] != '$') {
      throw SqlError(SQLITE_RANGE, "statements take only the placeholders $1..$n");
    }
    std::size_t number = 0;
    try {
      number = std::stoul(name + 1);
    } catch (const std::exception&) {
      throw SqlError(SQLITE_RANGE, std::string("unknown placeholder ") + name);
    }
    if (number == 0 || number > values.size()) {
      throw SqlError(SQLITE_RANGE, std::string("no value bound to placeholder ") + name);
    }
    const SqlValue& value = values[number - 1];
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::monostate>(value)) {
      rc = sqlite3_bind_null(stmt, index);
    } else if (auto* i = std::get_if<std::int64_t>(&value)) {
      rc = sqlite3_bind_int64(stmt, index, *i);
    } else if (auto* d = std::get_if<double>(&value)) {
      rc = sqlite3_bind_double(stmt, index, *d);
    } else {
      const auto& s = std::get<std::string>(value);
      rc = sqlite3_bind_text64(stmt, index, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    if (rc != SQLITE_OK) throw SqlError(rc, sqlite3_errmsg(db));
  }
}

// TEXT and BLOB both come back as std::string holding the column's bytes.
SqlValue columnValue(sqlite3_stmt* stmt, int column) {
  switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER:
      return sqlite3_column_int64(stmt, column);
    case SQLITE_FLOAT:
      return sqlite3_column_double(stmt, column);
    case SQLITE_NULL:
      return SqlValue{};
    default: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
      const int size = sqlite3_column_bytes(stmt, column);
      return std::string(text ? text : "", static_cast<std::size_t>(size));
    }
  }
}

}  // namespace

// Column names are read once and shared by every row. StatementUse resets the statement on every
// exit, including a throw from bindValues or fail.
std::vector<Row> Connection::select(std::string_view sql, const SqlValues& values) {
  std::lock_guard lock(mutex_);
  sqlite3_stmt* raw = prepared(sql);
  StatementUse use(raw);
  bindValues(db_, raw, values);
  int rc = SQLITE_OK;
  const int columns = sqlite3_column_count(raw);
  auto names = std::make_shared<std::vector<std::string>>();
  for (int c = 0; c < columns; ++c) names->emplace_back(sqlite3_column_name(raw, c));
  std::vector<Row> rows;
  while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
    std::vector<SqlValue> row;
    row.reserve(static_cast<std::size_t>(columns));
    for (int c = 0; c < columns; ++c) row.push_back(columnValue(raw, c));
    rows.emplace_back(names, std::move(row));
  }
  if (rc != SQLITE_DONE) fail(rc);
  return rows;
}

// Steps past any rows the statement yields. The change count and the rowid are read under the same
// lock, so no other call on this Connection can change them in between.
ExecuteResult Connection::execute(std::string_view sql, const SqlValues& values) {
  std::lock_guard lock(mutex_);
  sqlite3_stmt* raw = prepared(sql);
  StatementUse use(raw);
  bindValues(db_, raw, values);
  int rc = SQLITE_OK;
  while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) fail(rc);
  return ExecuteResult{sqlite3_changes64(db_), sqlite3_last_insert_rowid(db_)};
}

// sqlite3_exec runs each statement in the text. Nothing is bound or cached.
void Connection::executeScript(std::string_view sql) {
  std::lock_guard lock(mutex_);
  const std::string text(sql);
  char* error = nullptr;
  const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &error);
  if (rc != SQLITE_OK) {
    std::string message = error ? error : sqlite3_errstr(rc);
    sqlite3_free(error);
    throw SqlError(rc, message);
  }
}

namespace {

// Arguments are converted the same way as columnValue does. An exception from the function becomes
// an SQL error carrying its message, instead of passing through SQLite's C callback.
void callScalar(sqlite3_context* context, int argc, sqlite3_value** argv) {
  auto* function = static_cast<Connection::ScalarFunction*>(sqlite3_user_data(context));
  std::vector<SqlValue> arguments;
  arguments.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) {
    sqlite3_value* v = argv[i];
    switch (sqlite3_value_type(v)) {
      case SQLITE_INTEGER:
        arguments.emplace_back(sqlite3_value_int64(v));
        break;
      case SQLITE_FLOAT:
        arguments.emplace_back(sqlite3_value_double(v));
        break;
      case SQLITE_NULL:
        arguments.emplace_back();
        break;
      default: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(v));
        arguments.emplace_back(
            std::string(text ? text : "", static_cast<std::size_t>(sqlite3_value_bytes(v))));
      }
    }
  }
  try {
    const SqlValue result = (*function)(arguments);
    if (std::holds_alternative<std::monostate>(result)) {
      sqlite3_result_null(context);
    } else if (auto* i = std::get_if<std::int64_t>(&result)) {
      sqlite3_result_int64(context, *i);
    } else if (auto* d = std::get_if<double>(&result)) {
      sqlite3_result_double(context, *d);
    } else {
      const auto& text = std::get<std::string>(result);
      sqlite3_result_text64(context, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
  } catch (const std::exception& e) {
    sqlite3_result_error(context, e.what(), -1);
  }
}

}  // namespace

// functions_ owns each function for the life of the connection, because SQLite keeps only the raw
// pointer. DIRECTONLY limits the function to top-level SQL, so triggers, views and the schema
// cannot call it.
void Connection::createFunction(const std::string& name, int arguments, ScalarFunction function) {
  std::lock_guard lock(mutex_);
  auto owned = std::make_unique<ScalarFunction>(std::move(function));
  const int rc = sqlite3_create_function_v2(db_, name.c_str(), arguments,
                                            SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY,
                                            owned.get(), callScalar, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) fail(rc);
  functions_.push_back(std::move(owned));
}

// BEGIN IMMEDIATE takes the write lock at the start, so a busy database waits or fails here rather
// than at the body's first write. ROLLBACK runs only if a transaction is still open, and the
// exception is rethrown unchanged.
void Connection::transaction(const std::function<void()>& body) {
  std::lock_guard lock(mutex_);
  executeScript("BEGIN IMMEDIATE;");
  try {
    body();
  } catch (...) {
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK;", nullptr, nullptr, nullptr);
    throw;
  }
  try {
    // A failed COMMIT is rolled back the same way and rethrown.
    executeScript("COMMIT;");
  } catch (...) {
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK;", nullptr, nullptr, nullptr);
    throw;
  }
}

}  // namespace quorvo::data
