#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/app/cancellation.h"

namespace quorvo::update {

// A failure of the update path; its text is what the user reads.
class UpdateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct DownloadEvents {
  // The package's announced size, none when the server does not say.
  std::function<void(std::optional<std::uint64_t> contentLength)> started;
  std::function<void(std::uint64_t chunkLength)> progress;
};

// Where manifests and packages come from. Both calls throw UpdateError on failure
// and OperationAborted when the token is cancelled.
class UpdateSource {
 public:
  virtual ~UpdateSource() = default;
  // The manifest's text, at most kMaxManifestBytes.
  virtual std::string fetchManifest(const std::string& url, const CancellationTokenPtr& token) = 0;
  // Streams the package into `file`; a failed or cancelled download leaves no file.
  virtual void download(const std::string& url, const std::filesystem::path& file,
                        const DownloadEvents& events, const CancellationTokenPtr& token) = 0;
};

inline constexpr std::uint64_t kMaxPackageBytes = 512ull * 1024 * 1024;

// A download that brings fewer than `minBytes` within `window` has stalled: it
// ends with an error instead of holding the updater in "downloading" for good
// (a server that trickles a few bytes a second never trips a plain time-out).
// One that passes the stall rule (a few dozen bytes a second) still ends, with an
// error, once it has taken `deadline` in all.
struct DownloadStall {
  std::chrono::milliseconds window{30'000};
  std::uint64_t minBytes = 1024;
  std::chrono::milliseconds deadline{std::chrono::minutes(30)};
};

// HTTP(S) through libcurl; other schemes and redirects to them are refused.
class CurlUpdateSource : public UpdateSource {
 public:
  explicit CurlUpdateSource(std::uint64_t maxPackageBytes = kMaxPackageBytes,
                            DownloadStall stall = {});
  std::string fetchManifest(const std::string& url, const CancellationTokenPtr& token) override;
  void download(const std::string& url, const std::filesystem::path& file,
                const DownloadEvents& events, const CancellationTokenPtr& token) override;

 private:
  std::uint64_t maxPackageBytes_;
  DownloadStall stall_;
};

}  // namespace quorvo::update
