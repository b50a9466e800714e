/*
 * An HTTP fake of the backend that answers auth routes from in-memory state and REST routes from a
 * real PostgreSQL database reached through a `PgHarness`. On first use it installs the schema if
 * `auth_users` is absent. Auth requests work on sessions, sign-in flows and an outbox held under
 * one mutex; REST requests check the bearer token against those sessions, then run translated SQL
 * in a transaction as role `authenticated` with `request.user_id` set, so row policies confine
 * each user to their own rows. Test hooks set counters and modes that `handleRest` consumes under
 * the same mutex before any SQL, and every request is recorded with its final status.
 */
#include "fakes/backend/backend_fake.h"

#include <httplib.h>
#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stdexcept>

namespace quorvo::fakes {

using nlohmann::json;

namespace {

// The backend's copy of the synchronised tables: uuid keys, the owner in
// `user_id`, foreign keys holding backend ids, `updated_at` stamped by the server
// clock at the start of the writing transaction.
constexpr const char* kSchema = R"sql(
CREATE TABLE auth_users (
  id uuid PRIMARY KEY,
  email text NOT NULL UNIQUE,
  created_at timestamptz NOT NULL DEFAULT now()
);
CREATE ROLE authenticated NOLOGIN;
CREATE FUNCTION request_user() RETURNS uuid LANGUAGE sql STABLE AS
  $$ SELECT nullif(current_setting('request.user_id', true), '')::uuid $$;
CREATE FUNCTION stamp_updated_at() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  NEW.updated_at := now() + coalesce(nullif(current_setting('fake.clock_offset', true), ''), '0')::interval;
  RETURN NEW;
END $$;
CREATE TABLE language_profiles (
  id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
  lang_code text NOT NULL, level text, explanation_lang text);
CREATE TABLE corrections (
  id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
  profile_id uuid REFERENCES language_profiles(id), original text, corrected text, perceived text,
  confidence double precision, source_app text, source_event_id text);
CREATE TABLE vocabulary_gaps (
  id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
  profile_id uuid REFERENCES language_profiles(id), query_text text, query_lang text,
  translation text, target_lang text, context text, selected_formality text);
CREATE TABLE correction_errors (
  id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
  correction_id uuid REFERENCES corrections(id), original_fragment text, fixed_fragment text,
  category text, explanation text, pattern_key text);
CREATE TABLE correction_suggestions (
  id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
  correction_id uuid REFERENCES corrections(id), text text, selected boolean);
CREATE TABLE exercise_materials (
  id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
  profile_id uuid REFERENCES language_profiles(id), source_type text, source_id uuid,
  pattern text, sentences jsonb, kind text);
CREATE TABLE exercise_progress (
  id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
  profile_id uuid REFERENCES language_profiles(id), material_id uuid REFERENCES exercise_materials(id),
  state text, easiness double precision, interval integer, repetitions integer,
  next_review text, last_review text);
CREATE TABLE exercise_reviews (
  id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
  profile_id uuid REFERENCES language_profiles(id), material_id uuid REFERENCES exercise_materials(id),
  exercise_type text, prompt text, user_answer text, correct_answer text, is_correct boolean,
  response_time_ms integer);
DO $$
DECLARE t text;
BEGIN
  FOREACH t IN ARRAY ARRAY['language_profiles', 'corrections', 'vocabulary_gaps',
      'correction_errors', 'correction_suggestions', 'exercise_materials', 'exercise_progress',
      'exercise_reviews'] LOOP
    EXECUTE format('ALTER TABLE %I ADD COLUMN user_id uuid NOT NULL DEFAULT request_user() REFERENCES auth_users(id)', t);
    IF t NOT IN ('correction_errors', 'correction_suggestions', 'exercise_progress') THEN
      EXECUTE format('ALTER TABLE %I ADD COLUMN created_at timestamptz NOT NULL DEFAULT now()', t);
    END IF;
    EXECUTE format('ALTER TABLE %I ADD COLUMN updated_at timestamptz NOT NULL DEFAULT now()', t);
    EXECUTE format('CREATE INDEX ON %I (updated_at, id)', t);
    EXECUTE format('CREATE TRIGGER stamp BEFORE INSERT OR UPDATE ON %I FOR EACH ROW EXECUTE FUNCTION stamp_updated_at()', t);
    EXECUTE format('ALTER TABLE %I ENABLE ROW LEVEL SECURITY', t);
    EXECUTE format('CREATE POLICY own_rows ON %I TO authenticated USING (user_id = request_user()) WITH CHECK (user_id = request_user())', t);
    EXECUTE format('GRANT SELECT, INSERT, UPDATE, DELETE ON %I TO authenticated', t);
  END LOOP;
END $$;
)sql";

// The rows' media type as the REST service names it. Spelled with its charset,
// the answer also goes out uncompressed: the HTTP library would otherwise pack
// each page with brotli at its slowest level, which costs far more than the
// loopback it saves and is no part of what the backend does.
constexpr const char* kRowsType = "application/json; charset=utf-8";

// The only table names `handleRest` accepts; any other path is refused with 404 PGRST205 before
// SQL, so only these names are ever spliced into quoted identifiers.
const std::vector<std::string> kTables = {
    "language_profiles",      "corrections",        "vocabulary_gaps",   "correction_errors",
    "correction_suggestions", "exercise_materials", "exercise_progress", "exercise_reviews"};

// Converts byte by byte through `unsigned char` so bytes above 127 don't reach `tolower` as
// negative values; used for e-mail addresses and header names.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// `sodium_bin2hex` writes a terminating nul, hence the extra byte that `resize` then drops: 24
// random bytes give 48 hex characters.
std::string randomHex(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  randombytes_buf(raw.data(), raw.size());
  std::string hex(bytes * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), raw.data(), raw.size());
  hex.resize(bytes * 2);
  return hex;
}

// Forces the version character (first of the third group) to '4' and picks the variant character
// from "89ab" by the random character's code modulo 4, giving the layout of a random version-4
// UUID.
std::string randomUuid() {
  std::string h = randomHex(16);
  h[12] = '4';
  h[16] = "89ab"[h[16] % 4];
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) +
         "-" + h.substr(20);
}

// Same encoding as the PKCE check in the auth routes: the buffer has room for a nul, and trimming
// to the C-string length leaves 43 characters for the 32-byte digest.
std::string s256(const std::string& verifier) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(verifier.data()),
                     verifier.size());
  std::string out(
      sodium_base64_ENCODED_LEN(sizeof digest, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), digest, sizeof digest,
                    sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

// RFC 7231 date form in GMT via `gmtime_r`; the day and month names come from the C locale's
// `strftime`.
std::string httpDate(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
  return text;
}

void answer(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

// {code: status, error_code, msg}
void authErrorA(httplib::Response& res, int status, const std::string& code,
                const std::string& msg) {
  answer(res, status, {{"code", status}, {"error_code", code}, {"msg", msg}});
}
// {code: text, message}
void authErrorB(httplib::Response& res, int status, const std::string& code,
                const std::string& message) {
  answer(res, status, {{"code", code}, {"message", message}});
}
// {error, error_description}
void authErrorC(httplib::Response& res, int status, const std::string& error,
                const std::string& description) {
  answer(res, status, {{"error", error}, {"error_description", description}});
}

// The REST error body always has all four members; details and hint become JSON null unless given.
void restError(httplib::Response& res, int status, const std::string& code,
               const std::string& message, const json& details = nullptr,
               const json& hint = nullptr) {
  answer(res, status, {{"code", code}, {"message", message}, {"details", details}, {"hint", hint}});
}

// Values in an in.(...) filter, quoted ones read whole.
std::size_t idsNamed(const std::string& filter) {
  // A filter not starting with "in.(" names one value. Otherwise a value is counted at each
  // character that starts one; inside quotes a backslash skips the next character. in.(a,"b,c",d)
  // gives 3, and in.() gives 0.
  if (filter.rfind("in.(", 0) != 0) return 1;
  std::size_t values = 0;
  bool quoted = false;
  bool inValue = false;
  for (std::size_t i = 4; i < filter.size(); ++i) {
    const char c = filter[i];
    if (quoted) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        quoted = false;
      continue;
    }
    if (c == ',' || c == ')') {
      inValue = false;
      continue;
    }
    if (!inValue) ++values;
    inValue = true;
    if (c == '"') quoted = true;
  }
  return values;
}

// PostgREST's mapping of SQLSTATE classes to HTTP statuses.
int statusForSqlState(const std::string& state) {
  // Unique and foreign-key violations give 409, insufficient privilege 403, an undefined table
  // 404, other class 22, 23 and 42 states 400, and anything else 500; the 42703 that `checkColumn`
  // throws therefore becomes 400.
  if (state == "23505" || state == "23503") return 409;
  if (state == "42501") return 403;
  if (state == "42P01") return 404;
  if (state.rfind("22", 0) == 0 || state.rfind("23", 0) == 0 || state.rfind("42", 0) == 0) {
    return 400;
  }
  return 500;
}

// Thrown by `execParams` and by column checks; carries the SQLSTATE, detail and hint so
// `restError` can echo them.
struct SqlError : std::runtime_error {
  SqlError(std::string sqlState, const std::string& message, std::string detailText,
           std::string hintText)
      : std::runtime_error(message),
        state(std::move(sqlState)),
        details(std::move(detailText)),
        hint(std::move(hintText)) {}
  std::string state;
  std::string details;
  std::string hint;
};

// A request that the fake refuses before SQL runs.
struct RestRefusal : std::runtime_error {
  // Carries the HTTP status and error code directly, bypassing `statusForSqlState`.
  RestRefusal(int httpStatus, std::string errorCode, const std::string& message)
      : std::runtime_error(message), status(httpStatus), code(std::move(errorCode)) {}
  int status;
  std::string code;
};

json nullableText(const char* text) {
  // `execParams` substitutes "" for a missing detail or hint, so an empty string here means
  // PostgreSQL gave none and the field becomes null.
  if (text == nullptr || *text == '\0') return nullptr;
  return text;
}

std::vector<std::string> execParams(PGconn* conn, const std::string& sql,
                                    const std::vector<std::string>& params) {
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const auto& p : params) values.push_back(p.c_str());
  PGresult* result = PQexecParams(conn, sql.c_str(), static_cast<int>(values.size()), nullptr,
                                  values.data(), nullptr, nullptr, 0);
  const auto status = PQresultStatus(result);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
    const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
    const char* detail = PQresultErrorField(result, PG_DIAG_MESSAGE_DETAIL);
    const char* hint = PQresultErrorField(result, PG_DIAG_MESSAGE_HINT);
    // A failure with no SQLSTATE becomes XX000 and falls back to the connection's error message;
    // the result is cleared before throwing, so callers only see the `SqlError`.
    SqlError error(state ? state : "XX000", primary ? primary : PQerrorMessage(conn),
                   detail ? detail : "", hint ? hint : "");
    PQclear(result);
    throw error;
  }
  std::vector<std::string> rows;
  for (int i = 0; i < PQntuples(result); ++i) {
    // SQL NULL comes back as the text "null", so JSON-producing queries can be concatenated into a
    // body as they are.
    rows.emplace_back(PQgetisnull(result, i, 0) ? "null" : PQgetvalue(result, i, 0));
  }
  PQclear(result);
  return rows;
}

// ---- REST filters, as PostgREST reads them

// Splits at top-level commas, honouring parentheses and double quotes.
std::vector<std::string> splitTopLevel(const std::string& text) {
  // Quoted text is kept with its quotes and escapes for `unquote` to strip.
  // a.eq.1,and(b.gt.2,c.lt.3) splits into "a.eq.1" and "and(b.gt.2,c.lt.3)"; empty input yields
  // one empty part.
  std::vector<std::string> parts;
  std::string current;
  int depth = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      current += c;
      if (c == '\\' && i + 1 < text.size()) {
        current += text[++i];
      } else if (c == '"') {
        quoted = false;
      }
      continue;
    }
    if (c == '"') quoted = true;
    if (c == '(') ++depth;
    if (c == ')') --depth;
    if (c == ',' && depth == 0) {
      parts.push_back(current);
      current.clear();
      continue;
    }
    current += c;
  }
  parts.push_back(current);
  return parts;
}

std::string unquote(const std::string& value) {
  // Strips one pair of enclosing quotes and the backslash before an escaped character, so "a\"b"
  // becomes a"b; an unquoted value is returned unchanged.
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return value;
  std::string out;
  for (std::size_t i = 1; i + 1 < value.size(); ++i) {
    if (value[i] == '\\' && i + 2 < value.size()) ++i;
    out += value[i];
  }
  return out;
}

// Turns filter syntax into SQL fragments. Each literal is appended to the shared `params` and
// referenced as $n, where n is the vector's size after the push, so placeholders stay numbered in
// order across every condition of one request.
class FilterBuilder {
 public:
  FilterBuilder(const std::set<std::string>& columns, const std::string& table,
                std::vector<std::string>& params)
      : columns_(columns), table_(table), params_(params) {}

  // column + "op.value"
  std::string condition(const std::string& column, const std::string& expression) {
    // Column names are checked against the table's real columns before being quoted into SQL. With
    // an empty `params`, ("lang_code", "eq.x") pushes x and returns "lang_code" = $1.
    checkColumn(column);
    const auto dot = expression.find('.');
    if (dot == std::string::npos) refuse("\"failed to parse filter (" + expression + ")\"");
    const std::string op = expression.substr(0, dot);
    const std::string value = expression.substr(dot + 1);
    static const std::map<std::string, std::string> kCompare = {
        {"eq", "="}, {"neq", "<>"}, {"gt", ">"}, {"gte", ">="}, {"lt", "<"}, {"lte", "<="}};
    const std::string quotedColumn = "\"" + column + "\"";
    if (auto it = kCompare.find(op); it != kCompare.end()) {
      params_.push_back(unquote(value));
      return quotedColumn + " " + it->second + " $" + std::to_string(params_.size());
    }
    if (op == "in") {
      if (value.size() < 2 || value.front() != '(' || value.back() != ')') {
        refuse("failed to parse filter (in." + value + ")");
      }
      // Builds a PostgreSQL array literal with each item unquoted, then re-quoted with its quotes
      // and backslashes escaped: in.(a,"b,c") becomes {"a","b,c"} compared with = ANY.
      std::string array = "{";
      bool first = true;
      for (const auto& item : splitTopLevel(value.substr(1, value.size() - 2))) {
        if (!first) array += ",";
        first = false;
        array += "\"";
        for (char c : unquote(item)) {
          if (c == '"' || c == '\\') array += '\\';
          array += c;
        }
        array += "\"";
      }
      array += "}";
      params_.push_back(array);
      return quotedColumn + " = ANY($" + std::to_string(params_.size()) + ")";
    }
    // Only null, true and false are accepted after is; any other value falls through to the
    // refusal.
    if (op == "is") {
      if (value == "null") return quotedColumn + " IS NULL";
      if (value == "true") return quotedColumn + " IS TRUE";
      if (value == "false") return quotedColumn + " IS FALSE";
    }
    refuse("failed to parse filter (" + expression + ")");
  }

  // "(a.eq.1,and(b.gt.2,c.lt.3))" joined by `glue`
  std::string tree(const std::string& text, const std::string& glue) {
    // The "and(" and "or(" prefixes are cut before their parenthesis, so the recursive call
    // receives parenthesised text again. (a.eq.1,and(b.gt.2,c.lt.3)) with " OR " gives ("a" = $1
    // OR ("b" > $2 AND "c" < $3)).
    if (text.size() < 2 || text.front() != '(' || text.back() != ')') {
      refuse("failed to parse logic tree (" + text + ")");
    }
    std::string sql;
    for (const auto& item : splitTopLevel(text.substr(1, text.size() - 2))) {
      std::string part;
      if (item.rfind("and(", 0) == 0) {
        part = tree(item.substr(3), " AND ");
      } else if (item.rfind("or(", 0) == 0) {
        part = tree(item.substr(2), " OR ");
      } else {
        const auto dot = item.find('.');
        if (dot == std::string::npos) refuse("failed to parse logic tree (" + text + ")");
        part = condition(item.substr(0, dot), item.substr(dot + 1));
      }
      if (!sql.empty()) sql += glue;
      sql += part;
    }
    return "(" + sql + ")";
  }

  // Throws the same SQLSTATE PostgreSQL uses for an undefined column, so an unknown column maps to
  // 400 either way.
  void checkColumn(const std::string& column) {
    if (!columns_.contains(column)) {
      throw SqlError("42703", "column " + table_ + "." + column + " does not exist", "", "");
    }
  }

  // `[[noreturn]]` lets `condition` end on this call without a return value.
  [[noreturn]] static void refuse(const std::string& message) {
    throw RestRefusal(400, "PGRST100", message);
  }

 private:
  // References only: the builder must not outlive the column set, table name and parameter vector
  // it was given.
  const std::set<std::string>& columns_;
  const std::string& table_;
  std::vector<std::string>& params_;
};

}  // namespace

struct BackendFake::Session {
  // `accessToken` and `refreshToken` are the current pair. Used refresh tokens are kept so a
  // replay is answered "already used" rather than "not found", and `revoked` hides the session
  // from every lookup.
  std::string userId;
  std::string accessToken;
  std::string refreshToken;
  std::set<std::string> usedRefreshTokens;
  // Every access token of the session with its end: a refresh leaves the older
  // ones valid until they expire, as signed tokens are.
  std::map<std::string, std::chrono::steady_clock::time_point> accessDeadlines;
  bool revoked = false;
};

struct BackendFake::Flow {
  // One flow per address, replaced on each OTP request. `authCode` and `challenge` are set only
  // when a code challenge was sent, and `used` blocks both verify and the PKCE grant after the
  // first success.
  std::string code;
  std::string authCode;
  std::string challenge;
  bool used = false;
};

// Idle superuser connections, reused across requests.
class BackendFake::Pool {
 public:
  explicit Pool(PgHarness& postgres) : postgres_(postgres) {}
  // Pops the newest idle connection under the lock and opens a new one outside it when none is
  // idle.
  PgConn take() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        PgConn conn = std::move(idle_.back());
        idle_.pop_back();
        return conn;
      }
    }
    return postgres_.connect();
  }
  void give(PgConn conn) {
    // A broken connection, or one still inside or aborted in a transaction (for instance after a
    // failed ROLLBACK), is not pooled again, so no request inherits another's transaction.
    if (PQstatus(conn.get()) != CONNECTION_OK || PQtransactionStatus(conn.get()) != PQTRANS_IDLE) {
      return;
    }
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(conn));
  }

 private:
  PgHarness& postgres_;
  std::mutex mutex_;
  std::vector<PgConn> idle_;
};

BackendFake::BackendFake(PgHarness& postgres)
    : postgres_(postgres),
      pool_(std::make_unique<Pool>(postgres)),
      server_(std::make_unique<httplib::Server>()) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium failed to start");
  // `to_jsonb` of a NULL regclass is SQL NULL, which `execParams` reports as "null"; the schema is
  // therefore installed once per database and reused by later fakes.
  if (query("SELECT to_jsonb(to_regclass('auth_users'))").front() == "null") {
    postgres_.exec(kSchema);
  }
  // Held and silent-mode requests each occupy a worker while parked, so sixteen workers leave room
  // for other requests to be answered meanwhile.
  server_->new_task_queue = [] { return new httplib::ThreadPool(16); };
  server_->Post(R"(/auth/v1/.*)", [this](const httplib::Request& req, httplib::Response& res) {
    handleAuth(req, res);
  });
  server_->Get(R"(/auth/v1/.*)", [this](const httplib::Request& req, httplib::Response& res) {
    handleAuth(req, res);
  });
  server_->Get(R"(/rest/v1/.*)", [this](const httplib::Request& req, httplib::Response& res) {
    handleRest(req, res);
  });
  server_->Post(R"(/rest/v1/.*)", [this](const httplib::Request& req, httplib::Response& res) {
    handleRest(req, res);
  });
  server_->Delete(R"(/rest/v1/.*)", [this](const httplib::Request& req, httplib::Response& res) {
    handleRest(req, res);
  });
  // Every answer carries the server's time, as the hosted gateway's do.
  server_->set_post_routing_handler([this](const httplib::Request&, httplib::Response& res) {
    // The offset is read under the mutex, so a Date header reflects the offset set at the time of
    // that answer.
    std::chrono::milliseconds offset;
    {
      std::lock_guard lock(mutex_);
      offset = clockOffset_;
    }
    res.set_header("Date", httpDate(std::chrono::system_clock::now() + offset));
  });
  // Loopback only, on an OS-chosen port; the spin below makes `origin()` usable once the
  // constructor returns.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("no free loopback port");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::yield();
}

BackendFake::~BackendFake() {
  {
    // Setting both flags first wakes handlers parked in `holdNext` or silent mode, so they can
    // finish before the server thread is joined.
    std::lock_guard lock(mutex_);
    stopping_ = true;
    heldReleased_ = true;
  }
  changed_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string BackendFake::origin() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

// Takes `mutex_` itself, so callers must not hold it. Repeated query parameters are all kept, and
// header names are lower-cased so tests can look them up in one spelling.
void BackendFake::record(const httplib::Request& req, int status) {
  BackendRequest recorded;
  recorded.method = req.method;
  recorded.path = req.path;
  for (const auto& [name, value] : req.params) recorded.params.emplace(name, value);
  for (const auto& [name, value] : req.headers) recorded.headers[lower(name)] = value;
  recorded.body = req.body;
  recorded.status = status;
  std::lock_guard lock(mutex_);
  requests_.push_back(std::move(recorded));
  changed_.notify_all();
}

// ---------------------------------------------------------------- auth/v1

std::string BackendFake::ensureUserLocked(const std::string& email) {
  // Caller holds `mutex_`. A known address returns its cached id; a new one is inserted into
  // `auth_users` on its own autocommitted statement so REST rows can reference it, and a failed
  // insert throws out of the caller.
  if (auto it = usersByEmail_.find(email); it != usersByEmail_.end()) return it->second;
  const std::string id = randomUuid();
  PgConn conn = pool_->take();
  execParams(conn.get(), "INSERT INTO auth_users (id, email) VALUES ($1, $2)", {id, email});
  pool_->give(std::move(conn));
  usersByEmail_[email] = id;
  emailsById_[id] = email;
  return id;
}

IssuedSession BackendFake::issueLocked(const std::string& userId) {
  // Every sign-in gets a new session; the access deadline uses the steady clock, so `clockOffset_`
  // never changes when a token expires.
  auto session = std::make_unique<Session>();
  session->userId = userId;
  session->accessToken = "at-" + randomHex(24);
  session->refreshToken = "rt-" + randomHex(12);
  session->accessDeadlines[session->accessToken] =
      std::chrono::steady_clock::now() + accessLifetime_;
  IssuedSession issued{userId, session->accessToken, session->refreshToken};
  sessions_.push_back(std::move(session));
  return issued;
}

std::string BackendFake::sessionJsonLocked(const IssuedSession& issued) {
  // `expires_at` uses the shifted wall clock while the real deadline is on the steady clock: with
  // a 60000 ms offset and a 3600 s lifetime, the client sees an expiry an hour after the server's
  // shifted now.
  const auto now = std::chrono::system_clock::now() + clockOffset_;
  const auto nowSeconds =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  const json user = {{"id", issued.userId},
                     {"aud", "authenticated"},
                     {"role", "authenticated"},
                     {"email", emailsById_[issued.userId]},
                     {"app_metadata", {{"provider", "email"}}},
                     {"user_metadata", json::object()}};
  return json{
      {"access_token", issued.accessToken},    {"token_type", "bearer"},
      {"expires_in", accessLifetime_.count()}, {"expires_at", nowSeconds + accessLifetime_.count()},
      {"refresh_token", issued.refreshToken},  {"user", user}}
      .dump();
}

// Searches every session's deadline map, so older access tokens of a refreshed session still
// resolve. Revoked sessions are skipped, and an empty token never matches because all keys start
// with "at-".
BackendFake::Session* BackendFake::accessSessionLocked(const std::string& token, bool* expired) {
  *expired = false;
  for (auto& session : sessions_) {
    auto deadline = session->accessDeadlines.find(token);
    if (deadline == session->accessDeadlines.end() || session->revoked) continue;
    if (std::chrono::steady_clock::now() >= deadline->second) {
      *expired = true;
      return nullptr;
    }
    return session.get();
  }
  return nullptr;
}

namespace {

// "Bearer " is seven characters; the prefix match is case-sensitive.
std::string bearerOf(const httplib::Request& req) {
  const std::string value = req.get_header_value("Authorization");
  if (value.rfind("Bearer ", 0) != 0) return {};
  return value.substr(7);
}

}  // namespace

void BackendFake::handleAuth(const httplib::Request& req, httplib::Response& res) {
  // "/auth/v1/token" becomes "/token".
  const std::string route = req.path.substr(std::string("/auth/v1").size());
  // An immediately called lambda lets every branch return early while `record` still runs once
  // afterwards, after the lambda's lock has been released.
  [&] {
    if (req.get_header_value("apikey") != kPublishableKey) {
      return authErrorC(res, 401, "invalid_api_key", "Invalid API key");
    }
    // GET requests and empty POST bodies leave an empty object, so `text` yields "" for every key.
    json body = json::object();
    if (req.method == "POST" && !req.body.empty()) {
      body = json::parse(req.body, nullptr, false);
      if (!body.is_object()) {
        return authErrorA(res, 400, "bad_json", "Could not parse request body as JSON");
      }
    }
    // A missing or non-string member reads as "".
    auto text = [&](const char* key) {
      return body.contains(key) && body[key].is_string() ? body[key].get<std::string>()
                                                         : std::string();
    };
    std::unique_lock lock(mutex_);
    if (req.method == "POST" && route == "/otp") {
      const std::string email = lower(text("email"));
      // Testing for '@' first keeps `front()` and `back()` off an empty string; "a@b" passes,
      // while "@b" and "a@" are refused. Validation comes before the rate limit.
      if (email.find('@') == std::string::npos || email.front() == '@' || email.back() == '@') {
        return authErrorA(res, 400, "validation_failed",
                          "Unable to validate email address: invalid format");
      }
      if (otpRateLimited_) {
        return authErrorA(res, 429, "over_email_send_rate_limit", "email rate limit exceeded");
      }
      // Only an absent member or a literal true allows creating the user; false, or any other
      // value, limits sign-in to known addresses.
      const bool create = !body.contains("create_user") || body["create_user"] == true;
      if (!create && !usersByEmail_.contains(email)) {
        return authErrorA(res, 422, "otp_disabled", "Signups not allowed for otp");
      }
      // The user is created before the challenge method is checked, so it stays created even when
      // that check refuses the request.
      ensureUserLocked(email);
      Flow flow;
      // A uniform draw below 900000 plus 100000 always gives six digits.
      flow.code = std::to_string(100000 + randombytes_uniform(900000));
      const std::string method = text("code_challenge_method");
      if (!text("code_challenge").empty()) {
        if (lower(method) != "s256") {
          return authErrorA(res, 400, "validation_failed", "Code challenge method must be s256");
        }
        flow.challenge = text("code_challenge");
        flow.authCode = randomUuid();
      }
      OutboxMail mail;
      mail.email = email;
      mail.code = flow.code;
      mail.redirectTo = req.get_param_value("redirect_to");
      // The link is `redirect_to` plus the auth code, joined with ? or & depending on whether the
      // target already has a query: "x" becomes "x?code=…", "x?a=1" becomes "x?a=1&code=…".
      mail.link = mail.redirectTo;
      if (!flow.authCode.empty()) {
        mail.link += (mail.link.find('?') == std::string::npos ? "?" : "&");
        mail.link += "code=" + flow.authCode;
      }
      // Replacing the flow means only the newest code and auth code of an address work; the notify
      // wakes `waitForMail`.
      flows_[email] = flow;
      outbox_.push_back(mail);
      changed_.notify_all();
      return answer(res, 200, json::object());
    }
    if (req.method == "POST" && route == "/verify") {
      const std::string email = lower(text("email"));
      const std::string type = text("type");
      auto flow = flows_.find(email);
      // Every failure reason shares one 403, and success marks the flow used, which also retires
      // its PKCE auth code.
      if ((type != "email" && type != "magiclink" && type != "signup") || flow == flows_.end() ||
          flow->second.used || flow->second.code != text("token")) {
        return authErrorA(res, 403, "otp_expired", "Token has expired or is invalid");
      }
      flow->second.used = true;
      const IssuedSession issued = issueLocked(usersByEmail_[email]);
      return res.set_content(sessionJsonLocked(issued), "application/json");
    }
    if (req.method == "POST" && route == "/token") {
      const std::string grant = req.get_param_value("grant_type");
      if (grant == "pkce") {
        // Looks across every address's flow; flows without a challenge have an empty auth code and
        // are skipped, so an empty `auth_code` never matches.
        auto flow = std::find_if(flows_.begin(), flows_.end(), [&](const auto& entry) {
          return !entry.second.authCode.empty() && entry.second.authCode == text("auth_code");
        });
        if (flow == flows_.end() || flow->second.used) {
          return authErrorB(res, 404, "flow_state_not_found",
                            "invalid flow state, no valid flow state found");
        }
        // A wrong verifier leaves the flow unused, so a retry with the right verifier still
        // succeeds.
        if (s256(text("code_verifier")) != flow->second.challenge) {
          return authErrorB(res, 403, "bad_code_verifier",
                            "code challenge does not match previously saved code verifier");
        }
        flow->second.used = true;
        const IssuedSession issued = issueLocked(usersByEmail_[flow->first]);
        return res.set_content(sessionJsonLocked(issued), "application/json");
      }
      if (grant == "refresh_token") {
        const std::string token = text("refresh_token");
        // Revoked sessions are passed over, so their tokens end in "not found". The replay check
        // runs before the current-token check, and rotation adds the new access token to the
        // deadline map without removing the old ones.
        for (auto& session : sessions_) {
          if (session->revoked) continue;
          if (session->usedRefreshTokens.contains(token)) {
            return authErrorA(res, 400, "refresh_token_already_used",
                              "Invalid Refresh Token: Already Used");
          }
          if (session->refreshToken != token || token.empty()) continue;
          session->usedRefreshTokens.insert(token);
          session->accessToken = "at-" + randomHex(24);
          session->refreshToken = "rt-" + randomHex(12);
          session->accessDeadlines[session->accessToken] =
              std::chrono::steady_clock::now() + accessLifetime_;
          const IssuedSession issued{session->userId, session->accessToken, session->refreshToken};
          return res.set_content(sessionJsonLocked(issued), "application/json");
        }
        return authErrorC(res, 400, "invalid_grant",
                          "Invalid Refresh Token: Refresh Token Not Found");
      }
      return authErrorB(res, 400, "unsupported_grant_type", "unsupported_grant_type: " + grant);
    }
    if (route == "/user" || route == "/logout") {
      bool expired = false;
      Session* session = accessSessionLocked(bearerOf(req), &expired);
      if (session == nullptr) {
        return authErrorB(res, 403, "bad_jwt",
                          expired ? "invalid JWT: unable to parse or verify signature, token "
                                    "has invalid claims: token is expired"
                                  : "invalid JWT: unable to parse or verify signature");
      }
      if (route == "/user" && req.method == "GET") {
        const std::string id = session->userId;
        return answer(res, 200,
                      {{"id", id},
                       {"aud", "authenticated"},
                       {"role", "authenticated"},
                       {"email", emailsById_[id]}});
      }
      if (route == "/logout" && req.method == "POST") {
        // With no scope the logout is global; "local" revokes only the presenting session,
        // "others" every other session of the user, and an unknown scope revokes nothing yet still
        // answers 204.
        const std::string scope =
            req.has_param("scope") ? req.get_param_value("scope") : std::string("global");
        for (auto& other : sessions_) {
          if (other->userId != session->userId) continue;
          const bool self = other.get() == session;
          if (scope == "global" || (scope == "local" && self) || (scope == "others" && !self)) {
            other->revoked = true;
          }
        }
        res.status = 204;
        return;
      }
    }
    // Reached by unknown routes and by /user or /logout called with the other method.
    authErrorB(res, 404, "not_found", "no route " + req.method + " " + route);
  }();
  record(req, res.status);
}

// Test shortcut that skips the OTP exchange; the address is lower-cased as the routes do.
IssuedSession BackendFake::signIn(const std::string& email) {
  std::lock_guard lock(mutex_);
  return issueLocked(ensureUserLocked(lower(email)));
}

std::optional<std::string> BackendFake::userIdOf(const std::string& email) const {
  std::lock_guard lock(mutex_);
  auto it = usersByEmail_.find(lower(email));
  if (it == usersByEmail_.end()) return std::nullopt;
  return it->second;
}

std::vector<OutboxMail> BackendFake::outbox() const {
  std::lock_guard lock(mutex_);
  return outbox_;
}

// The predicate runs first, so an existing mail for the address is returned at once. On timeout
// the result is empty; otherwise it is the newest mail for that address.
std::optional<OutboxMail> BackendFake::waitForMail(const std::string& email,
                                                   std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  std::optional<OutboxMail> found;
  changed_.wait_for(lock, timeout, [&] {
    for (auto it = outbox_.rbegin(); it != outbox_.rend(); ++it) {
      if (it->email == lower(email)) {
        found = *it;
        return true;
      }
    }
    return false;
  });
  return found;
}

void BackendFake::expireOtps() {
  std::lock_guard lock(mutex_);
  // Marking every flow used makes both verify and the PKCE grant refuse codes already sent.
  for (auto& [email, flow] : flows_) flow.used = true;
}

void BackendFake::expireAccessTokens(const std::string& userId) {
  std::lock_guard lock(mutex_);
  for (auto& session : sessions_) {
    if (session->userId != userId) continue;
    // A deadline equal to now already fails the `>=` test, so the tokens expire at once; the
    // sessions stay unrevoked, so a refresh still works.
    for (auto& entry : session->accessDeadlines) entry.second = std::chrono::steady_clock::now();
  }
}

void BackendFake::setAccessTokenLifetime(std::chrono::seconds lifetime) {
  std::lock_guard lock(mutex_);
  // Applies to tokens issued or refreshed afterwards; existing deadlines keep their length.
  accessLifetime_ = lifetime;
}

void BackendFake::setOtpRateLimited(bool on) {
  std::lock_guard lock(mutex_);
  otpRateLimited_ = on;
}

// ---------------------------------------------------------------- rest/v1

void BackendFake::handleRest(const httplib::Request& req, httplib::Response& res) {
  // The first phase runs under `mutex_`: key check, injected failures, token, revocation
  // countdown, consuming the drop and hold counters, and copying the offset, row cap and hostile
  // mode. The lock is released before SQL, so slow or held queries never block auth or other
  // requests.
  const std::string table = req.path.substr(std::string("/rest/v1/").size());
  bool dropAfter = false;
  bool hold = false;
  std::string userId;
  std::string offset;
  int rowCap = 0;
  bool unfiltered = false;
  bool lastFirst = false;
  {
    std::unique_lock lock(mutex_);
    if (req.get_header_value("apikey") != kPublishableKey) {
      lock.unlock();
      restError(res, 401, "PGRST000", "Invalid API key", nullptr,
                "Double check the `apikey` header.");
      return record(req, res.status);
    }
    // Injected failures come before the token check, so they also hit unauthenticated requests and
    // are recorded with the injected status.
    if (failCount_ > 0) {
      --failCount_;
      const int status = failStatus_;
      lock.unlock();
      restError(res, status, "PGRST000", "the backend is unavailable (injected fault)");
      return record(req, status);
    }
    const std::string token = bearerOf(req);
    bool expired = false;
    Session* session = accessSessionLocked(token, &expired);
    if (session == nullptr) {
      lock.unlock();
      // The publishable key presented as a bearer token is answered as a permission error, an
      // expired token with PGRST303, and anything else with PGRST301.
      if (token == kPublishableKey) {
        restError(res, 401, "42501", "permission denied for table " + table);
      } else if (expired) {
        restError(res, 401, "PGRST303", "JWT expired");
      } else {
        restError(res, 401, "PGRST301", "No suitable key or wrong key type");
      }
      return record(req, res.status);
    }
    userId = session->userId;
    // The counter allows that many more requests: after `revokeUserAfter(u, 2)` it goes 2→1 and
    // 1→0 with both served, then 0→-1 revokes every session of the user and refuses the third.
    if (auto it = revokeAfter_.find(userId); it != revokeAfter_.end()) {
      if (--it->second < 0) {
        revokeAfter_.erase(it);
        for (auto& s : sessions_) {
          if (s->userId == userId) s->revoked = true;
        }
        lock.unlock();
        restError(res, 401, "PGRST301", "No suitable key or wrong key type");
        return record(req, res.status);
      }
    }
    // Drop and hold counters are consumed by every authenticated request that gets this far,
    // whether or not its SQL later succeeds.
    if (dropCount_ > 0) {
      --dropCount_;
      dropAfter = true;
    }
    if (holdCount_ > 0) {
      --holdCount_;
      hold = true;
    }
    // For example "1500 milliseconds", which the update trigger casts to an interval.
    offset = std::to_string(clockOffset_.count()) + " milliseconds";
    rowCap = rowCap_;
    const auto hostile = hostile_.find(table);
    unfiltered = hostile != hostile_.end() && hostile->second.mode == "unfiltered";
    lastFirst = hostile != hostile_.end() && hostile->second.mode == "lastfirst";
  }
  // Hostile answers apply to GET only and come before the table check, so they can serve any path
  // name.
  if (req.method == "GET" && hostileAnswer(req, res, table, userId)) return record(req, res.status);

  PgConn conn;
  std::vector<std::string> rows;
  int status = req.method == "GET" ? 200 : 201;
  bool representation = true;
  try {
    if (std::find(kTables.begin(), kTables.end(), table) == kTables.end()) {
      throw RestRefusal(404, "PGRST205",
                        "Could not find the table 'public." + table + "' in the schema cache");
    }
    conn = pool_->take();
    // Fetched per request, outside the transaction; the set validates select, order, filter,
    // conflict and insert columns.
    const std::vector<std::string> columnList =
        execParams(conn.get(),
                   "SELECT attname FROM pg_attribute WHERE attrelid = $1::regclass "
                   "AND attnum > 0 AND NOT attisdropped ORDER BY attnum",
                   {table});
    const std::set<std::string> columns(columnList.begin(), columnList.end());
    // The role and both settings are local to this transaction, so after COMMIT or ROLLBACK the
    // pooled connection is back to its own role with no user id set.
    execParams(conn.get(), "BEGIN", {});
    execParams(conn.get(), "SET LOCAL ROLE authenticated", {});
    execParams(conn.get(),
               "SELECT set_config('request.user_id', $1, true), "
               "set_config('fake.clock_offset', $2, true)",
               {userId, offset});

    if (req.method == "GET" || req.method == "DELETE") {
      std::vector<std::string> params;
      FilterBuilder filters(columns, table, params);
      std::vector<std::string> where;
      std::string order;
      std::string limit;
      std::string selected;
      // Every other parameter name is read as a column filter, and repeated filters each add an
      // AND condition.
      for (const auto& [name, value] : req.params) {
        // "*" keeps whole rows; a column list becomes `jsonb_build_object('a', r."a", …)` after
        // each column is checked.
        if (name == "select") {
          if (value != "*") {
            // A list of plain columns, as PostgREST answers it: each row an
            // object of those columns only.
            for (const auto& column : splitTopLevel(value)) {
              filters.checkColumn(column);
              selected +=
                  (selected.empty() ? "" : ", ") + ("'" + column + "', r.\"" + column + "\"");
            }
          }
        } else if (unfiltered && (name == "or" || name == "updated_at")) {
          // A backend that ignores the keyset filter serves rows behind it.
        } else if (name == "order") {
          // A term without a direction sorts ascending: "updated_at.desc,id" gives "updated_at"
          // desc, "id" asc; any other suffix is refused.
          for (const auto& term : splitTopLevel(value)) {
            const auto dot = term.find('.');
            const std::string column = term.substr(0, dot);
            const std::string direction = dot == std::string::npos ? "asc" : term.substr(dot + 1);
            filters.checkColumn(column);
            if (direction != "asc" && direction != "desc") {
              FilterBuilder::refuse("failed to parse order (" + value + ")");
            }
            order += (order.empty() ? "" : ", ") + ("\"" + column + "\" " + direction);
          }
        } else if (name == "limit") {
          // Digits only, so a limit is spliced into SQL only as a plain number.
          if (value.empty() || !std::all_of(value.begin(), value.end(), ::isdigit)) {
            FilterBuilder::refuse("failed to parse limit (" + value + ")");
          }
          limit = value;
        } else if (name == "or" || name == "and") {
          where.push_back(filters.tree(value, name == "or" ? " OR " : " AND "));
        } else {
          where.push_back(filters.condition(name, value));
        }
      }
      // A positive cap lowers or supplies the limit: with a cap of 100, limit=500 or no limit both
      // become LIMIT 100.
      if (rowCap > 0 && (limit.empty() || std::stoll(limit) > rowCap)) {
        limit = std::to_string(rowCap);
      }
      std::string sql = (selected.empty() ? std::string("SELECT to_jsonb(r)")
                                          : "SELECT jsonb_build_object(" + selected + ")") +
                        " FROM \"" + table + "\" r";
      // A delete keeps the collected filters but ignores select, order and limit, and always
      // returns full rows through RETURNING.
      if (req.method == "DELETE") {
        // As the hosted service is set up: a delete without a filter is refused.
        if (where.empty()) throw RestRefusal(400, "21000", "DELETE requires a WHERE clause");
        sql = "DELETE FROM \"" + table + "\" r";
        status = 200;
        // Without return=representation the status becomes 204 and no body is sent.
        representation =
            req.get_header_value("Prefer").find("return=representation") != std::string::npos;
      }
      for (std::size_t i = 0; i < where.size(); ++i)
        sql += (i == 0 ? " WHERE " : " AND ") + where[i];
      if (req.method == "DELETE") {
        sql += " RETURNING to_jsonb(r)";
        if (!representation) status = 204;
      } else {
        if (!order.empty()) sql += " ORDER BY " + order;
        if (!limit.empty()) sql += " LIMIT " + limit;
      }
      rows = execParams(conn.get(), sql, params);
      // The extra query runs inside the same transaction and role, so the row moved to the front
      // is the newest the user can see, ordered by updated_at and id.
      if (lastFirst && req.method == "GET" && rows.size() > 1) {
        // The table's last row leads the page in place of the page's own last.
        auto last = execParams(
            conn.get(),
            "SELECT to_jsonb(r) FROM \"" + table + "\" r ORDER BY updated_at DESC, id DESC LIMIT 1",
            {});
        rows.pop_back();
        rows.insert(rows.begin(), last.front());
      }
    } else {
      json payload = json::parse(req.body, nullptr, false);
      // A single object is treated as a one-row array; anything else that is not an array is
      // refused.
      if (payload.is_object()) payload = json::array({payload});
      if (!payload.is_array()) throw RestRefusal(400, "PGRST102", "Empty or invalid json");
      const std::string prefer = req.get_header_value("Prefer");
      const bool merge = prefer.find("resolution=merge-duplicates") != std::string::npos;
      const bool ignore = prefer.find("resolution=ignore-duplicates") != std::string::npos;
      representation = prefer.find("return=representation") != std::string::npos;
      // The conflict target defaults to id; each named column must exist, or the request fails
      // with 42703 and 400.
      std::string conflict =
          req.has_param("on_conflict") ? req.get_param_value("on_conflict") : "id";
      std::string conflictSql;
      const std::vector<std::string> conflictColumns = splitTopLevel(conflict);
      for (const auto& column : conflictColumns) {
        if (!columns.contains(column)) {
          throw SqlError("42703", "column " + table + "." + column + " does not exist", "", "");
        }
        conflictSql += (conflictSql.empty() ? "" : ", ") + ("\"" + column + "\"");
      }
      // A non-object row or an unknown column is refused. The library's objects keep their keys
      // sorted, so two rows with the same columns in any order give equal key lists.
      const auto keysOf = [&](const json& row) {
        if (!row.is_object()) throw RestRefusal(400, "PGRST102", "All object keys must match");
        std::vector<std::string> keys;
        for (const auto& [key, value] : row.items()) {
          if (!columns.contains(key)) {
            throw RestRefusal(
                400, "PGRST204",
                "Could not find the '" + key + "' column of '" + table + "' in the schema cache");
          }
          if (key != "updated_at") keys.push_back(key);  // stamped by the server clock
        }
        return keys;
      };
      // Each conflict column's value is serialised and joined with a 0x1f byte; a row missing any
      // of them has no value and is never treated as a repeat.
      const auto conflictValueOf = [&](const json& row) -> std::optional<std::string> {
        std::string value;
        for (const auto& column : conflictColumns) {
          const auto it = row.find(column);
          if (it == row.end()) return std::nullopt;  // a default never repeats
          value += it->dump() + '\x1f';
        }
        return value;
      };
      // Consecutive rows with the same keys go in one set-based statement. A row
      // that repeats a conflict key of its group starts the next one: a single
      // statement may not touch a row twice, and the rows apply in their order.
      std::size_t at = 0;
      // Payload rows with ids 1, 2, 1 and then different columns form groups [1, 2], [1] and the
      // last row alone: the repeated id ends the first group, and the change of columns ends the
      // second.
      while (at < payload.size()) {
        const std::vector<std::string> keys = keysOf(payload[at]);
        std::set<std::string> seen;
        std::size_t end = at;
        json group = json::array();
        while (end < payload.size()) {
          if (end > at) {
            // A row refused before SQL runs is refused after the rows before it ran.
            if (keys.empty()) break;
            bool same = true;
            try {
              same = keysOf(payload[end]) == keys;
            } catch (const RestRefusal&) {
              same = false;
            }
            if (!same) break;
          }
          if (const auto value = conflictValueOf(payload[end])) {
            if (!seen.insert(*value).second) break;
          }
          group.push_back(payload[end]);
          ++end;
        }
        // id is never assigned in the update list, so a merge cannot move a row to another key.
        std::string names;
        std::string updates;
        for (const auto& key : keys) {
          names += (names.empty() ? "" : ", ") + ("\"" + key + "\"");
          if (key != "id")
            updates +=
                (updates.empty() ? "" : ", ") + ("\"" + key + "\" = EXCLUDED.\"" + key + "\"");
        }
        std::string sql = "INSERT INTO \"" + table + "\" AS r ";
        if (names.empty()) {
          sql += "DEFAULT VALUES";
        } else {
          // The whole group goes as one jsonb parameter; WITH ORDINALITY and the ORDER BY insert
          // the rows in payload order.
          sql += "(" + names + ") SELECT " + names + " FROM jsonb_populate_recordset(NULL::\"" +
                 table + "\", $1::jsonb) WITH ORDINALITY AS given ORDER BY given.ordinality";
        }
        if (merge) {
          // An update that changes nothing still moves updated_at, as the trigger fires.
          sql += " ON CONFLICT (" + conflictSql + ") DO UPDATE SET " +
                 (updates.empty() ? std::string("\"id\" = EXCLUDED.\"id\"") : updates);
        } else if (ignore) {
          sql += " ON CONFLICT (" + conflictSql + ") DO NOTHING";
        }
        sql += " RETURNING to_jsonb(r)";
        auto stored = execParams(
            conn.get(), sql,
            names.empty() ? std::vector<std::string>{} : std::vector<std::string>{group.dump()});
        rows.insert(rows.end(), stored.begin(), stored.end());
        at = end;
      }
    }
    // Held after the SQL and before COMMIT, so the writes stay uncommitted and their row locks
    // held until `releaseHeld`.
    if (hold) {
      std::unique_lock lock(mutex_);
      ++heldArrived_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return heldReleased_; });
    }
    execParams(conn.get(), "COMMIT", {});
  } catch (const SqlError& error) {
    // Rolls back so the connection returns to the pool idle, and cancels the drop so the error
    // reaches the client.
    if (conn) PQexec(conn.get(), "ROLLBACK");
    status = statusForSqlState(error.state);
    restError(res, status, error.state, error.what(), nullableText(error.details.c_str()),
              nullableText(error.hint.c_str()));
    dropAfter = false;
  } catch (const RestRefusal& refusal) {
    if (conn) PQexec(conn.get(), "ROLLBACK");
    status = refusal.status;
    restError(res, status, refusal.code, refusal.what());
    dropAfter = false;
  }
  if (conn) pool_->give(std::move(conn));
  if (status < 300 && req.method == "GET") {
    std::lock_guard lock(mutex_);
    auto hostile = hostile_.find(table);
    if (hostile != hostile_.end() && hostile->second.mode == "member") {
      // Splices the member right after each row's opening brace: {"id":…} becomes {"extra": X,
      // "id":…}, with `rowsJson` inserted as raw text.
      for (auto& row : rows) row.insert(1, "\"extra\": " + hostile->second.rowsJson + ", ");
    }
  }
  if (status < 300) {
    std::string body = "[";
    for (std::size_t i = 0; i < rows.size(); ++i) body += (i ? "," : "") + rows[i];
    body += "]";
    res.status = status;
    if (req.method == "GET") {
      res.set_header("Content-Range",
                     rows.empty() ? "*/*" : "0-" + std::to_string(rows.size() - 1) + "/*");
    }
    // The provider writes nothing and returns false, so the response ends short of its declared
    // length even though the rows are committed.
    if (dropAfter) {
      // The rows are committed; promise the answer and close the connection instead.
      res.set_content_provider(body.size() + 64, kRowsType,
                               [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
    } else if (req.method != "GET" && !representation) {
      // For a POST without return=representation the status stays 201 with an empty body.
      res.set_content("", kRowsType);
    } else {
      res.set_content(body, kRowsType);
    }
  }
  record(req, res.status);
}

// Replaces the pending count rather than adding to it.
void BackendFake::failNext(int count, int status) {
  std::lock_guard lock(mutex_);
  failCount_ = count;
  failStatus_ = status;
}

void BackendFake::dropAfterCommitNext(int count) {
  std::lock_guard lock(mutex_);
  dropCount_ = count;
}

// Resets the arrival count and the release flag, so a `releaseHeld` before this call doesn't
// release later requests.
void BackendFake::holdNext(int count) {
  std::lock_guard lock(mutex_);
  holdCount_ = count;
  heldArrived_ = 0;
  heldReleased_ = false;
}

// Counts arrivals since the last `holdNext`; false if fewer arrived within the timeout.
bool BackendFake::waitForHeld(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return heldArrived_ >= count; });
}

void BackendFake::releaseHeld() {
  {
    std::lock_guard lock(mutex_);
    // The flag stays set, so requests that reach the hold afterwards pass straight through until
    // the next `holdNext`.
    heldReleased_ = true;
  }
  changed_.notify_all();
}

// Shifts Date headers, the advertised `expires_at` and server-stamped `updated_at`, but not token
// deadlines.
void BackendFake::setClockOffset(std::chrono::milliseconds offset) {
  std::lock_guard lock(mutex_);
  clockOffset_ = offset;
}

void BackendFake::revokeUser(const std::string& userId) {
  std::lock_guard lock(mutex_);
  // Both access and refresh tokens of those sessions stop resolving; a refresh then answers "not
  // found".
  for (auto& session : sessions_) {
    if (session->userId == userId) session->revoked = true;
  }
}

// Counted down in `handleRest` by each authenticated REST request of that user.
void BackendFake::revokeUserAfter(const std::string& userId, int requests) {
  std::lock_guard lock(mutex_);
  revokeAfter_[userId] = requests;
}

void BackendFake::setHostile(const std::string& table, const std::string& mode,
                             const std::string& rowsJson) {
  {
    std::lock_guard lock(mutex_);
    // An empty mode removes the table's entry; the notify wakes silent-mode handlers, which then
    // answer 503.
    if (mode.empty())
      hostile_.erase(table);
    else
      hostile_[table] = {mode, rowsJson};
  }
  changed_.notify_all();
}

// Silent mode parks the request until the table's mode is cleared or the fake is stopping. member,
// unfiltered and lastfirst are applied around the real query instead. "rows" serves its body once
// and then clears itself. Every mode not named here serves generated rows.
bool BackendFake::hostileAnswer(const httplib::Request& req, httplib::Response& res,
                                const std::string& table, const std::string& userId) {
  std::unique_lock lock(mutex_);
  auto it = hostile_.find(table);
  if (it == hostile_.end()) return false;
  const Hostile hostile = it->second;
  if (hostile.mode == "silent") {
    changed_.wait(lock, [&] { return stopping_ || !hostile_.contains(table); });
    lock.unlock();
    restError(res, 503, "PGRST000", "the backend is unavailable (injected fault)");
    return true;
  }
  if (hostile.mode == "member" || hostile.mode == "unfiltered" || hostile.mode == "lastfirst")
    return false;
  if (hostile.mode == "emptygroups" || hostile.mode == "refusealone") {
    // id=eq.x counts as one id, and so does in.(x); a request without an id filter counts as none.
    const std::size_t ids = req.has_param("id") ? idsNamed(req.get_param_value("id")) : 0;
    if (hostile.mode == "emptygroups" && ids > 1) {
      lock.unlock();
      res.status = 200;
      res.set_content("[]", "application/json");
      return true;
    }
    if (hostile.mode == "refusealone" && ids == 1) {
      lock.unlock();
      json refusal = json::parse(hostile.rowsJson, nullptr, false);
      if (!refusal.is_object()) refusal = json::object();
      // Only that row's read is refused; every other one is served.
      if (refusal.contains("id") && refusal["id"].is_string() &&
          req.get_param_value("id").find(refusal["id"].get<std::string>()) == std::string::npos)
        return false;
      // The injected status defaults to 409; with a code the refusal is a REST error body,
      // otherwise an HTML page.
      const int status = refusal.value("status", 409);
      if (refusal.contains("code")) {
        restError(res, status, refusal.value("code", ""), "refused (injected fault)");
      } else {
        res.status = status;
        res.set_content("<html><body>Conflict</body></html>", "text/html");
      }
      return true;
    }
    return false;
  }
  if (hostile.mode == "rows") {
    hostile_.erase(it);
    lock.unlock();
    res.status = 200;
    res.set_content(hostile.rowsJson, "application/json");
    return true;
  }
  const json given = json::parse(hostile.rowsJson, nullptr, false);
  // Rows are copies of the first element of `rowsJson`, or empty objects when it is not a
  // non-empty array.
  const json model = given.is_array() && !given.empty() ? given[0] : json::object();
  long long limit = 200;
  // A non-numeric limit reads as 0 and yields an empty page; oversized multiplies the limit, so
  // limit=50 serves 250 rows.
  if (req.has_param("limit")) limit = std::atoll(req.get_param_value("limit").c_str());
  if (hostile.mode == "oversized") limit *= 5;
  json rows = json::array();
  for (long long i = 0; i < limit; ++i) {
    // The counter runs across requests, so generated ids and timestamps never repeat while the
    // fake lives.
    const auto n = hostileServed_++;
    json row = model;
    char id[64];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012lld", static_cast<long long>(n));
    row["id"] = id;
    row["user_id"] = userId;
    // Later and later times, a millisecond apart, from a day before the
    // backend started: every one of them already past on its clock.
    const long long ms = hostileEpochMs_ + n;
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char stamp[64];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
    char full[80];
    // Milliseconds go in as three digits after the seconds, e.g. 45 becomes .045.
    std::snprintf(full, sizeof full, "%s.%03lld+00:00", stamp, ms % 1000);
    row["updated_at"] = full;
    rows.push_back(std::move(row));
  }
  lock.unlock();
  res.status = 200;
  res.set_content(rows.dump(), "application/json");
  return true;
}

void BackendFake::setRowCap(int rows) {
  std::lock_guard lock(mutex_);
  // 0 or less disables the cap, since `handleRest` applies it only when positive.
  rowCap_ = rows;
}

std::vector<BackendRequest> BackendFake::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// Runs on a pooled connection outside any role switch, so it sees every user's rows; only each
// row's first column is returned, and a failure throws `SqlError` without returning the connection
// to the pool.
std::vector<std::string> BackendFake::query(const std::string& sql) const {
  PgConn conn = pool_->take();
  auto rows = execParams(conn.get(), sql, {});
  pool_->give(std::move(conn));
  return rows;
}

}  // namespace quorvo::fakes
