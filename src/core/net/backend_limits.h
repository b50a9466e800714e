#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>

namespace quorvo::net {

// How long one request to the account backend may take and how much it may
// answer. A backend that stops answering, or answers without end, costs one
// failed request, never a sync or a sign-in that hangs until restart.
struct BackendLimits {
  std::chrono::milliseconds connect{10'000};
  std::chrono::milliseconds total{60'000};
  // Without a byte of the answer for this long, the request has failed.
  std::chrono::milliseconds stall{20'000};
  // No answer of the backend is larger than this.
  std::size_t maxBody = 32u * 1024 * 1024;
  // The most one honest row takes on the wire: a practice material's sentences
  // from the longest model answer, or a correction of the longest text in three
  // forms, with room to spare. An answer of rows may take this much per row it
  // can hold, and `rowSlack` more.
  std::size_t maxRowBytes = 32u * 1024;
  // Also the largest single row that crosses in either direction: a larger
  // one is set aside by the sync pass, and an answer of one row always has
  // room for any smaller one.
  std::size_t rowSlack = 1024u * 1024;

  // The most an answer of at most `rows` rows may take: a page of 200 rows is
  // refused past a few MiB, whatever it holds.
  std::size_t bodyLimitForRows(std::size_t rows) const {
    const std::size_t room = maxBody - std::min(maxBody, rowSlack);
    if (maxRowBytes == 0 || rows >= room / maxRowBytes) return maxBody;
    return rowSlack + rows * maxRowBytes;
  }
};

// The limits above. A build with the tests also reads
// QUORVO_E2E_BACKEND_TIMEOUT_MS, with which the end-to-end tests shorten the
// times (a whole request, and the longest silence); a build without them
// ignores it, so nothing outside the tests can loosen or tighten the limits.
BackendLimits backendLimitsFromEnvironment();

}  // namespace quorvo::net
