/*
 * Talks to a REST backend under /rest/v1/: it builds GET, POST and DELETE requests for selects,
 * upserts and deletes, sends them with the session's token, and reads each answer as a bounded
 * list of rows. Every request gets its response-size limit from the number of rows it can get
 * back, and send parses with the same count as a row cap. An answer with more rows than that fails
 * as a whole. A non-2xx status becomes a SyncFailure built by restFailure from the backend's error
 * body. The base SyncRemote::remove only accepts an empty id list.
 */
#include "core/sync/rest_sync_remote.h"

#include <array>

#include "core/app/json_limits.h"
#include "core/logs/log.h"
#include "core/sync/sync_error.h"

namespace quorvo::sync {

namespace {
// A read without a limit names its rows (by id or natural key, a few dozen at
// a time): more than this is no answer to it.
constexpr std::size_t kMaxRowsUnasked = 1000;

// A limit of zero or less expects no rows at all, so any row in the answer makes it too many.
std::size_t rowsExpected(const SelectQuery& query) {
  if (!query.limit) return kMaxRowsUnasked;
  return *query.limit > 0 ? static_cast<std::size_t>(*query.limit) : 0;
}

void logDroppedMember(const std::string& table, const nlohmann::json& row, const std::string& key) {
  // Swallows everything: logging a dropped member must never fail the read it reports on.
  try {
    const auto id = row.is_object() ? row.find("id") : row.end();
    nlohmann::json extra = {{"table", table},
                            {"id", id != row.end() && id->is_string() ? *id : nlohmann::json()},
                            {"member", key},
                            {"maxDepth", kMaxAnswerDepth}};
    logs::warn("sync", "[sync] pulled row member nested too deep, left out " +
                           extra.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  } catch (...) {
  }
}
}  // namespace

void SyncRemote::remove(const std::string& table, const std::vector<std::string>& ids) {
  // An empty list is a no-op; any id at all fails, since this base class deletes nothing.
  if (!ids.empty()) throw SyncFailure("This backend cannot delete " + table + " rows");
}

// Quotes a value for an in.(...) filter: a"b becomes "a\"b", so commas and parentheses in an id
// stay inside the quotes.
std::string quoteFilterValue(const std::string& value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string encodeQueryComponent(const std::string& text) {
  static constexpr std::array<char, 16> kHex = {'0', '1', '2', '3', '4', '5', '6', '7',
                                                '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};
  std::string out;
  for (const char raw : text) {
    // The unsigned cast keeps bytes above 127 from indexing kHex with a negative value: 0xC3
    // becomes %C3.
    const auto c = static_cast<unsigned char>(raw);
    // Only the unreserved characters pass as they are; "in.(" becomes "in.%28".
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0f]);
    }
  }
  return out;
}

SyncFailure restFailure(long status, const std::string& body) {
  auto parsed = parseBoundedJson(body, kMaxAnswerDepth);
  if (parsed.is_object()) {
    auto text = [&](const char* key) {
      auto it = parsed.find(key);
      return it != parsed.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    nlohmann::json code = nullptr;
    // A code is kept only when it is text or a number; any other form is left as null.
    if (auto it = parsed.find("code"); it != parsed.end() && (it->is_string() || it->is_number()))
      code = *it;
    std::string message = text("message");
    // An error body without a message still yields a readable text, such as "HTTP 404".
    if (message.empty()) message = "HTTP " + std::to_string(status);
    return SyncFailure(message, status, code, text("details"), text("hint"));
  }
  return SyncFailure("HTTP " + std::to_string(status), status);
}

RestSyncRemote::RestSyncRemote(std::shared_ptr<llm::HttpTransport> transport, std::string origin,
                               std::string publishableKey, std::string accessToken,
                               CancellationTokenPtr token, net::BackendLimits limits)
    : transport_(std::move(transport)),
      origin_(std::move(origin)),
      publishableKey_(std::move(publishableKey)),
      accessToken_(std::move(accessToken)),
      token_(std::move(token)),
      limits_(limits) {
  while (!origin_.empty() && origin_.back() == '/') origin_.pop_back();
}

void RestSyncRemote::addHeaders(llm::HttpRequest& request) const {
  request.headers.emplace_back("apikey", publishableKey_);
  request.headers.emplace_back("Authorization", "Bearer " + accessToken_);
  request.headers.emplace_back("Accept", "application/json");
  request.connectTimeout = limits_.connect;
  request.totalTimeout = limits_.total;
  request.stallTimeout = limits_.stall;
  // A general cap only; select, upsert and remove overwrite it after this call with a limit sized
  // by rows, so addHeaders must run before that override.
  request.maxResponseBytes = limits_.maxBody;
}

llm::HttpRequest RestSyncRemote::selectRequest(const SelectQuery& query) const {
  llm::HttpRequest request;
  request.method = "GET";
  std::string columns;
  for (const auto& column : query.columns)
    columns += (columns.empty() ? "" : ",") + encodeQueryComponent(column);
  request.url = origin_ + "/rest/v1/" + encodeQueryComponent(query.table) +
                "?select=" + (columns.empty() ? std::string("*") : columns);
  // Filters are sent as name=value pairs, so each value carries its operator, as removeRequest's
  // "in.(...)" does.
  for (const auto& [name, value] : query.filters)
    request.url += "&" + encodeQueryComponent(name) + "=" + encodeQueryComponent(value);
  if (!query.order.empty()) request.url += "&order=" + encodeQueryComponent(query.order);
  if (query.limit) request.url += "&limit=" + std::to_string(*query.limit);
  addHeaders(request);
  request.maxResponseBytes = limits_.bodyLimitForRows(rowsExpected(query));
  return request;
}

llm::HttpRequest RestSyncRemote::upsertRequest(const std::string& table,
                                               const nlohmann::json& rows) const {
  llm::HttpRequest request;
  request.method = "POST";
  request.url = origin_ + "/rest/v1/" + encodeQueryComponent(table) + "?on_conflict=id";
  addHeaders(request);
  request.headers.emplace_back("Content-Type", "application/json");
  // Asks for a merge on id conflict and for the stored rows back, which the caller compares with
  // the rows it sent.
  request.headers.emplace_back("Prefer", "return=representation,resolution=merge-duplicates");
  request.body = rows.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // The answer holds the stored rows, one for each row sent.
  request.maxResponseBytes = limits_.bodyLimitForRows(rows.is_array() ? rows.size() : 0);
  return request;
}

llm::HttpRequest RestSyncRemote::removeRequest(const std::string& table,
                                               const std::vector<std::string>& ids) const {
  llm::HttpRequest request;
  request.method = "DELETE";
  std::string in = "in.(";
  // Builds in.("a","b") and encodes the whole filter at once.
  for (std::size_t i = 0; i < ids.size(); ++i) in += (i ? "," : "") + quoteFilterValue(ids[i]);
  request.url =
      origin_ + "/rest/v1/" + encodeQueryComponent(table) + "?id=" + encodeQueryComponent(in + ")");
  addHeaders(request);
  // The answer names the rows deleted, at most one for each id sent.
  request.headers.emplace_back("Prefer", "return=representation");
  request.maxResponseBytes = limits_.bodyLimitForRows(ids.size());
  return request;
}

nlohmann::json RestSyncRemote::send(const llm::HttpRequest& request, const std::string& table,
                                    std::size_t maxRows) {
  // Never fall back to the publishable key as the bearer: a pass without the
  // session's token would read or write as nobody.
  if (accessToken_.empty()) throw notAuthenticated();
  llm::HttpResponse response;
  try {
    // The request goes out with the remote's cancellation token.
    response = transport_->send(request, token_);
  } catch (const llm::HttpResponseTooLarge& e) {
    // An oversized answer becomes AnswerTooLarge, so it is reported apart from other failures.
    throw AnswerTooLarge(std::string("The backend's answer was refused: ") + e.what());
  }
  if (response.status < 200 || response.status >= 300)
    throw restFailure(response.status, response.body);
  // Read with the answer's own bounds: no more rows than the request can have
  // asked for, and nothing nested deeper than a row's columns ever are.
  RowList list = parseRowList(response.body, maxRows);
  switch (list.status) {
    case RowList::Status::Rows:
      break;
    case RowList::Status::NotJson:
      throw SyncFailure("The backend answered something that is not JSON", response.status);
    case RowList::Status::NotList:
      throw SyncFailure("The backend answered something that is not a list of rows",
                        response.status);
    case RowList::Status::TooMany:
      // More rows than asked for is no page of this wire: none of it is used.
      throw SyncFailure("The backend answered more than " + std::to_string(maxRows) + " " + table +
                        " rows where at most " + std::to_string(maxRows) + " were asked for");
  }
  for (const auto& [index, key] : list.dropped) logDroppedMember(table, list.rows[index], key);
  return std::move(list.rows);
}

nlohmann::json RestSyncRemote::select(const SelectQuery& query) {
  // The same expected count sizes both the body limit and the row cap.
  return send(selectRequest(query), query.table, rowsExpected(query));
}

nlohmann::json RestSyncRemote::upsert(const std::string& table, const nlohmann::json& rows) {
  // An empty or non-array payload sends no request and returns an empty list.
  if (!rows.is_array() || rows.empty()) return nlohmann::json::array();
  return send(upsertRequest(table, rows), table, rows.size());
}

void RestSyncRemote::remove(const std::string& table, const std::vector<std::string>& ids) {
  // A filter without ids would delete every row of the table.
  if (ids.empty()) return;
  // The answer is still parsed and row-capped, but its contents are not used.
  send(removeRequest(table, ids), table, ids.size());
}

}  // namespace quorvo::sync
