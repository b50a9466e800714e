#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quorvo::data {

// Who the local data is being written for: the signed-in account (or nobody)
// and the epoch of that sign-in, so a write begun under one sign-in and
// finished under another is caught even when the account is the same.
struct BoundaryToken {
  std::optional<std::string> accountId;
  std::int64_t accountEpoch = 0;
  bool operator==(const BoundaryToken&) const = default;
};

// The core keeps one current token for the process; it starts as
// {no account, epoch 0}. Safe to call from any thread.
void setBoundaryToken(std::optional<std::string> accountId, std::int64_t accountEpoch);
BoundaryToken currentBoundaryToken();
BoundaryToken writeTokenOrCurrent(const std::optional<BoundaryToken>& token = std::nullopt);
bool isCurrentBoundaryToken(const BoundaryToken& token);

// The account id, or 'guest' when nobody is signed in.
std::string ownerMarker(const BoundaryToken& token);
// 'blocked:' + the owner marker: while stored as the write owner, no writer
// matches it.
std::string blockedOwnerMarker(const BoundaryToken& token);

// SQL predicate that admits a write when no write owner is stored, or the
// stored one equals the marker bound to `placeholder` (of the form $N).
std::string writeOwnerGuard(std::string_view placeholder);

// The one error of a refused or unverifiable local write.
class LocalWriteRejectedError : public std::runtime_error {
 public:
  LocalWriteRejectedError() : std::runtime_error(kMessage) {}
  static constexpr const char* kName = "LocalWriteRejectedError";
  static constexpr const char* kMessage = "Local vocabulary write rejected by account boundary";
  const char* name() const noexcept { return kName; }
};

// Throws LocalWriteRejectedError unless `token` is the current one.
void requireCurrentBoundaryToken(const BoundaryToken& token);

}  // namespace quorvo::data
