/*
 * Turns a sync failure, whether a caught exception or a JSON error object, into a SyncError of
 * kind schema, network, auth or server, with its message text, and says whether a failure refuses
 * a single row. Both classifySyncError overloads first pull out the message, status and code, then
 * hand them to classify, whose checks run in a fixed order.
 */
#include "core/sync/sync_error.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>

#include "core/app/cancellation.h"
#include "core/llm/http/http_transport.h"

namespace quorvo::sync {

namespace {

constexpr const char* kSchemaMessage = "Server schema is incompatible; repair it before retrying.";

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool containsAny(const std::string& text, std::initializer_list<const char*> needles) {
  return std::any_of(needles.begin(), needles.end(),
                     [&](const char* n) { return text.find(n) != std::string::npos; });
}

SyncError classify(const std::string& message, std::optional<long> status,
                   const nlohmann::json& code, bool offline, bool transport) {
  const std::string low = lower(message);
  const std::string codeText = code.is_string() ? code.get<std::string>() : "";
  // Checked first, so this code wins over a lost network or an auth status, and the message is
  // replaced by the fixed schema text.
  if (codeText == "PGRST204") return {"schema", kSchemaMessage, code};
  // Network comes before auth: an offline device that got a 401 is classed as network, not auth.
  if (transport || offline || containsAny(low, {"failed to fetch", "network", "load failed"}))
    return {"network", message, code};
  // The words are matched against the lowercased message, so "JWT expired" and "jwt expired" both
  // count.
  if ((status && (*status == 401 || *status == 403)) || codeText == "PGRST301" ||
      codeText == "PGRST302" ||
      containsAny(low, {"jwt", "not authenticated", "invalid token", "token expired"}))
    return {"auth", message, code};
  return {"server", message, code};
}

}  // namespace

SyncFailure notAuthenticated() {
  return SyncFailure("Not authenticated");
}

std::string syncErrorMessage(const std::exception_ptr& failure) {
  if (!failure) return "Unknown error";
  try {
    // Rethrown only to read what(); a thrown non-std value gets its own fixed text.
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown sync error";
  }
}

std::string syncErrorMessage(const nlohmann::json& failure) {
  if (failure.is_null()) return "Unknown error";
  if (failure.is_string()) return failure.get<std::string>();
  if (failure.is_object()) {
    std::string out;
    // Message comes before code, joined by a dash: {"message":"bad","code":"x1"} gives "bad — x1";
    // empty or non-text values are passed over.
    for (const char* key : {"message", "code"}) {
      auto it = failure.find(key);
      if (it == failure.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
        continue;
      if (!out.empty()) out += " \u2014 ";
      out += it->get<std::string>();
    }
    if (!out.empty()) return out;
    auto code = failure.find("code");
    // A numeric code alone is written as JSON, so {"code":500} gives "500".
    if (code != failure.end() && code->is_number()) return code->dump();
    return "unknown sync error";
  }
  return failure.dump();
}

SyncError classifySyncError(const std::exception_ptr& failure, bool offline) {
  const std::string message = syncErrorMessage(failure);
  // With no failure, there is no status or code, but offline still makes it network.
  if (!failure) return classify(message, std::nullopt, nullptr, offline, false);
  try {
    std::rethrow_exception(failure);
  } catch (const SyncFailure& e) {
    return classify(message, e.status(), e.code(), offline, false);
  } catch (const llm::HttpConnectionError&) {
    return classify(message, std::nullopt, nullptr, offline, true);
  } catch (const OperationAborted& e) {
    // A request that outlived its time got no answer, as with a lost connection.
    return classify(message, std::nullopt, nullptr, offline, e.reason() == kReasonTimeout);
  } catch (...) {
    return classify(message, std::nullopt, nullptr, offline, false);
  }
}

SyncError classifySyncError(const nlohmann::json& failure, bool offline) {
  const std::string message = syncErrorMessage(failure);
  std::optional<long> status;
  nlohmann::json code = nullptr;
  if (failure.is_object()) {
    auto s = failure.find("status");
    // Status is taken only when it is an integer; a numeric code is kept, but classify reads it as
    // empty code text.
    if (s != failure.end() && s->is_number_integer()) status = s->get<long>();
    auto c = failure.find("code");
    if (c != failure.end() && (c->is_string() || c->is_number())) code = *c;
  }
  return classify(message, status, code, offline, false);
}

bool isRowRefusal(const SyncFailure& failure) {
  const auto status = failure.status();
  // No status, a server error or an auth status is never a row refusal.
  if (!status || *status >= 500 || *status == 401 || *status == 403) return false;
  if (*status == 409) return true;
  const std::string code = failure.codeText();
  // Apart from 409, only a five-character code starting with "22" or "23" counts, so status 400
  // with "23abc" is true and with "42abc" is false.
  return code.size() == 5 && (code.rfind("22", 0) == 0 || code.rfind("23", 0) == 0);
}

}  // namespace quorvo::sync
