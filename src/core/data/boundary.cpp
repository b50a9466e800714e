/*
 * Holds the process-wide boundary token behind one mutex and derives from it the owner markers and
 * the SQL guard used to stamp and check local writes. A writer takes the token when it starts and
 * compares it with the current one before writing, so a sign-in change in between makes
 * requireCurrentBoundaryToken throw.
 */
#include "core/data/boundary.h"

#include <mutex>

namespace quorvo::data {

namespace {

struct TokenSlot {
  std::mutex mutex;
  BoundaryToken token;
};

TokenSlot& tokenSlot() {
  // A function-local static is built on first use, and its initialisation is thread-safe.
  static TokenSlot slot;
  return slot;
}

bool isPlaceholder(std::string_view text) {
  // Accepts "$" followed only by digits, with no leading zero: "$4" and "$12" pass, while "$",
  // "$0", "$04" and "4" fail.
  if (text.size() < 2 || text.front() != '$' || text[1] == '0') return false;
  for (char c : text.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

void setBoundaryToken(std::optional<std::string> accountId, std::int64_t accountEpoch) {
  auto& slot = tokenSlot();
  std::lock_guard lock(slot.mutex);
  slot.token = BoundaryToken{std::move(accountId), accountEpoch};
}

BoundaryToken currentBoundaryToken() {
  auto& slot = tokenSlot();
  std::lock_guard lock(slot.mutex);
  return slot.token;
}

BoundaryToken writeTokenOrCurrent(const std::optional<BoundaryToken>& token) {
  return token ? *token : currentBoundaryToken();
}

bool isCurrentBoundaryToken(const BoundaryToken& token) {
  // Both the account and the epoch must match, so the same account under a newer sign-in epoch
  // fails.
  return token == currentBoundaryToken();
}

std::string ownerMarker(const BoundaryToken& token) {
  return token.accountId ? *token.accountId : std::string("guest");
}

std::string blockedOwnerMarker(const BoundaryToken& token) {
  return "blocked:" + ownerMarker(token);
}

std::string writeOwnerGuard(std::string_view placeholder) {
  // Only a placeholder may go into the SQL text; the marker itself is bound.
  if (!isPlaceholder(placeholder)) {
    throw std::invalid_argument("write owner guard needs a placeholder like $4");
  }
  const std::string p(placeholder);
  return "(NOT EXISTS (SELECT 1 FROM sync_meta WHERE key = 'local_write_owner') OR (SELECT value "
         "FROM sync_meta WHERE key = 'local_write_owner') = " +
         p + ")";
}

void requireCurrentBoundaryToken(const BoundaryToken& token) {
  if (!isCurrentBoundaryToken(token)) throw LocalWriteRejectedError();
}

}  // namespace quorvo::data
