#pragma once

#include <memory>
#include <string>

#include "core/app/cancellation.h"
#include "core/llm/http/http_transport.h"
#include "core/net/backend_limits.h"
#include "core/sync/sync_error.h"
#include "core/sync/sync_remote.h"

namespace quorvo::sync {

// SyncRemote over the backend's REST interface (`<origin>/rest/v1/<table>`).
// Every request carries the publishable key as `apikey` and an access token as
// the bearer; there is no anonymous form. The token given here is the one the
// pass started with: the pass's transport puts the pinned user's current token
// in its place on each request, so a pass may outlive one token.
// Each request has its time and size limits: an answer may take what the rows
// it can hold need, a read answers at most the rows its limit asked for (read
// no further than one past them), and a member of a row nested too deep is
// left out of the row it came in, with a log line.
class RestSyncRemote : public SyncRemote {
 public:
  RestSyncRemote(std::shared_ptr<llm::HttpTransport> transport, std::string origin,
                 std::string publishableKey, std::string accessToken,
                 CancellationTokenPtr token = CancellationToken::create(),
                 net::BackendLimits limits = {});

  nlohmann::json select(const SelectQuery& query) override;
  nlohmann::json upsert(const std::string& table, const nlohmann::json& rows) override;
  void remove(const std::string& table, const std::vector<std::string>& ids) override;

  // The requests as they go out, for the wire's own tests.
  llm::HttpRequest selectRequest(const SelectQuery& query) const;
  llm::HttpRequest upsertRequest(const std::string& table, const nlohmann::json& rows) const;
  llm::HttpRequest removeRequest(const std::string& table,
                                 const std::vector<std::string>& ids) const;

 private:
  nlohmann::json send(const llm::HttpRequest& request, const std::string& table,
                      std::size_t maxRows);
  void addHeaders(llm::HttpRequest& request) const;

  std::shared_ptr<llm::HttpTransport> transport_;
  std::string origin_;
  std::string publishableKey_;
  std::string accessToken_;
  CancellationTokenPtr token_;
  net::BackendLimits limits_;
};

// Percent-encodes a query parameter's name or value.
std::string encodeQueryComponent(const std::string& text);

// The failure a REST error answer stands for: its body's {code, message,
// details, hint} when it has one, else the status alone.
SyncFailure restFailure(long status, const std::string& body);

}  // namespace quorvo::sync
