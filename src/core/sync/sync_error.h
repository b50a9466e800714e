#pragma once

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace quorvo::sync {

// A failure the backend answered (status and its REST error body), or one the
// pass raised itself (no status). `code` is the body's code, a text or a number.
class SyncFailure : public std::runtime_error {
 public:
  SyncFailure(std::string message, std::optional<long> status = std::nullopt,
              nlohmann::json code = nullptr, std::string details = {}, std::string hint = {})
      : std::runtime_error(std::move(message)),
        status_(status),
        code_(std::move(code)),
        details_(std::move(details)),
        hint_(std::move(hint)) {}

  std::optional<long> status() const { return status_; }
  const nlohmann::json& code() const { return code_; }
  std::string codeText() const { return code_.is_string() ? code_.get<std::string>() : ""; }
  const std::string& details() const { return details_; }
  const std::string& hint() const { return hint_; }

 private:
  std::optional<long> status_;
  nlohmann::json code_;
  std::string details_;
  std::string hint_;
};

// The backend's answer outgrew what a request of that many rows may take: the
// transfer was cut off and nothing of it was read. Asked again with fewer rows
// it may fit; a single row that does not is too large for this program.
class AnswerTooLarge : public SyncFailure {
 public:
  explicit AnswerTooLarge(std::string message) : SyncFailure(std::move(message)) {}
};

// The pass ran for all the time one pass may take and ended before its next
// request. What it stored stays, each table's cursor stands after it, and the
// next pass goes on from there: a stop, not a fault.
class PassTimeUp : public SyncFailure {
 public:
  explicit PassTimeUp(std::string message) : SyncFailure(std::move(message)) {}
};

// The session the pass pinned is no longer the signed-in one.
SyncFailure notAuthenticated();

struct SyncError {
  std::string kind;  // "auth", "network", "schema" or "server"
  std::string message;
  nlohmann::json code;  // null when the failure carried none

  bool operator==(const SyncError&) const = default;
};

// The text shown for a failure: an exception's message; for a plain value
// (as the page hands one over) null -> "Unknown error", a text as it is, an
// object by its `message` and `code`.
std::string syncErrorMessage(const std::exception_ptr& failure);
std::string syncErrorMessage(const nlohmann::json& failure);

// The class of a failure. A transfer that never got an answer is "network",
// and so is every failure while the device reports itself offline.
SyncError classifySyncError(const std::exception_ptr& failure, bool offline = false);
SyncError classifySyncError(const nlohmann::json& failure, bool offline = false);

// True for a backend refusal that concerns the rows sent (a conflict, a value
// or constraint the backend rejects), not the request as a whole.
bool isRowRefusal(const SyncFailure& failure);

}  // namespace quorvo::sync
