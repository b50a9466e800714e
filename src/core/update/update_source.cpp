/*
 * Fetches the update manifest and downloads update packages with libcurl, reached through
 * net::curl. makeEasy sets up each transfer with redirect, protocol and timeout limits and hooks
 * onProgress to a TransferWatch. The watch aborts on cancellation and, for packages only, on a
 * stall or an overall deadline. fetchManifest collects the body in memory up to kMaxManifestBytes.
 * download streams to a file through PackageSink, which announces the start, reports progress and
 * refuses bytes beyond the limit or the announced length; its flags then become one UpdateError,
 * and the partial file is removed.
 */
#include "core/update/update_source.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>

#include "core/net/curl_library.h"
#include "core/update/manifest.h"

namespace quorvo::update {

namespace {
struct EasyDeleter {
  void operator()(CURL* easy) const { net::curl().easy_cleanup(easy); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

// What the progress callback watches: the caller's token and, for a package,
// the stall rule.
struct TransferWatch {
  // Borrowed from the caller's token pointer; null when no token was given.
  CancellationToken* token = nullptr;
  std::optional<DownloadStall> stall;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  // markTime and markBytes record the last moment at least minBytes had arrived since the previous
  // mark; the stall window counts from there.
  std::chrono::steady_clock::time_point markTime = started;
  curl_off_t markBytes = 0;
  bool stalled = false;
  bool overdue = false;
};

// libcurl calls it at least once a second, also while no byte arrives.
int onProgress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
  auto* watch = static_cast<TransferWatch*>(user);
  // Any nonzero return makes libcurl abort the transfer.
  if (watch->token != nullptr && watch->token->cancelled()) return 1;
  // The manifest transfer sets no stall rule, so only cancellation stops it here.
  if (!watch->stall) return 0;
  const auto now = std::chrono::steady_clock::now();
  if (now - watch->started >= watch->stall->deadline) {
    watch->overdue = true;
    return 1;
  }
  // With minBytes 1024 and a 30 s window, a transfer that gains fewer than 1024 bytes in the 30 s
  // after its last mark is called stalled; reaching 1024 moves the mark forward.
  if (static_cast<std::uint64_t>(received - watch->markBytes) >= watch->stall->minBytes) {
    watch->markTime = now;
    watch->markBytes = received;
    return 0;
  }
  if (now - watch->markTime < watch->stall->window) return 0;
  watch->stalled = true;
  return 1;
}

std::string durationText(std::chrono::milliseconds duration, bool inMinutes = false) {
  const auto ms = duration.count();
  // 120000 ms in minutes gives "2 min", 30000 ms gives "30 s" and 1500 ms gives "1500 ms".
  if (inMinutes && ms % 60'000 == 0) return std::to_string(ms / 60'000) + " min";
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

std::string stallText(const DownloadStall& stall) {
  return "update download stalled: less than " + std::to_string(stall.minBytes) +
         " bytes arrived in " + durationText(stall.window);
}

const net::CurlLibrary& library() {
  try {
    return net::curl();
  } catch (const std::runtime_error& error) {
    // A failing curl library load reaches callers as UpdateError, like every other failure here.
    throw UpdateError(error.what());
  }
}

// A transfer that gives up on a dead server instead of hanging the update for good.
Easy makeEasy(const std::string& url, TransferWatch& watch, char* errors) {
  const net::CurlLibrary& c = library();
  Easy easy(c.easy_init());
  if (!easy) throw UpdateError("could not create a transfer");
  CURL* e = easy.get();
  c.easy_setopt(e, CURLOPT_URL, url.c_str());
  // NOSIGNAL keeps libcurl from using signals for its timeouts, as use from several threads
  // requires.
  c.easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  c.easy_setopt(e, CURLOPT_USERAGENT, "Quorvo");
  c.easy_setopt(e, CURLOPT_ERRORBUFFER, errors);
  c.easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  c.easy_setopt(e, CURLOPT_MAXREDIRS, 5L);
  // Redirects are limited to five and, like the first request, to http and https.
  c.easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  c.easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // HTTP answers of 400 and above count as failures instead of bodies.
  c.easy_setopt(e, CURLOPT_FAILONERROR, 1L);
  c.easy_setopt(e, CURLOPT_CONNECTTIMEOUT, 30L);
  // Besides the 30 s connection limit, a transfer slower than 1 byte per second for 60 s is
  // aborted.
  c.easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
  c.easy_setopt(e, CURLOPT_LOW_SPEED_TIME, 60L);
  // Progress reporting must be on for onProgress to be called at all.
  c.easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  c.easy_setopt(e, CURLOPT_XFERINFOFUNCTION, onProgress);
  c.easy_setopt(e, CURLOPT_XFERINFODATA, &watch);
  return easy;
}

[[noreturn]] void fail(CURLcode code, const char* errors, const CancellationTokenPtr& token,
                       const std::string& what) {
  // A transfer aborted by cancellation gives the token the first chance to throw, before curl's
  // own text is used.
  if (token) token->throwIfCancelled();
  // The error buffer's message is preferred when curl filled it; otherwise the code's generic text
  // is used.
  std::string detail = errors[0] ? errors : net::curl().easy_strerror(code);
  throw UpdateError(what + ": " + detail);
}

struct ManifestSink {
  std::string body;
  bool tooLarge = false;
};

size_t onManifest(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<ManifestSink*>(user);
  const std::size_t n = size * count;
  if (sink->body.size() + n > kMaxManifestBytes) {
    sink->tooLarge = true;
    // Returning fewer bytes than given makes libcurl end the transfer with a write error; the flag
    // lets the caller name the real reason.
    return 0;
  }
  sink->body.append(data, n);
  return n;
}

struct PackageSink {
  std::FILE* file = nullptr;
  CURL* easy = nullptr;
  const DownloadEvents* events = nullptr;
  std::uint64_t received = 0;
  std::uint64_t max = 0;
  std::optional<std::uint64_t> announced;
  bool started = false;
  bool tooLarge = false;
  bool writeFailed = false;

  // Runs once, at the first body bytes or after the transfer ends; the Content-Length, when known,
  // becomes the announced size.
  void start() {
    if (started) return;
    started = true;
    curl_off_t length = -1;
    if (net::curl().easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length >= 0) {
      announced = static_cast<std::uint64_t>(length);
    }
    if (events->started) events->started(announced);
  }
};

size_t onPackage(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<PackageSink*>(user);
  const std::size_t n = size * count;
  sink->start();
  // A body longer than maxPackageBytes or than the announced length is refused mid-transfer.
  if (sink->received + n > sink->max ||
      (sink->announced && sink->received + n > *sink->announced)) {
    sink->tooLarge = true;
    return 0;
  }
  if (std::fwrite(data, 1, n, sink->file) != n) {
    sink->writeFailed = true;
    return 0;
  }
  sink->received += n;
  if (sink->events->progress) sink->events->progress(n);
  return n;
}
}  // namespace

CurlUpdateSource::CurlUpdateSource(std::uint64_t maxPackageBytes, DownloadStall stall)
    : maxPackageBytes_(maxPackageBytes), stall_(stall) {}

std::string CurlUpdateSource::fetchManifest(const std::string& url,
                                            const CancellationTokenPtr& token) {
  if (token) token->throwIfCancelled();
  char errors[CURL_ERROR_SIZE] = {0};
  TransferWatch watch;
  watch.token = token.get();
  Easy easy = makeEasy(url, watch, errors);
  ManifestSink sink;
  net::curl().easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, onManifest);
  net::curl().easy_setopt(easy.get(), CURLOPT_WRITEDATA, &sink);
  // The whole manifest transfer must end within 60 s.
  net::curl().easy_setopt(easy.get(), CURLOPT_TIMEOUT, 60L);
  CURLcode code = net::curl().easy_perform(easy.get());
  // Checked before the curl code, which in this case only reports a write error.
  if (sink.tooLarge) throw UpdateError("update manifest is too large");
  if (code != CURLE_OK) fail(code, errors, token, "cannot fetch the update manifest");
  return std::move(sink.body);
}

void CurlUpdateSource::download(const std::string& url, const std::filesystem::path& file,
                                const DownloadEvents& events, const CancellationTokenPtr& token) {
  if (token) token->throwIfCancelled();
  char errors[CURL_ERROR_SIZE] = {0};
  TransferWatch watch;
  watch.token = token.get();
  watch.stall = stall_;
  Easy easy = makeEasy(url, watch, errors);
  // The "e" mode is a glibc extension that opens the file close-on-exec.
  std::FILE* out = std::fopen(file.c_str(), "wbe");
  if (!out) throw UpdateError("cannot write the update package to " + file.string());
  PackageSink sink{out, easy.get(), &events, 0, maxPackageBytes_, std::nullopt};
  net::curl().easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, onPackage);
  net::curl().easy_setopt(easy.get(), CURLOPT_WRITEDATA, &sink);
  CURLcode code = net::curl().easy_perform(easy.get());
  const bool closed = std::fclose(out) == 0;
  auto discard = [&] {
    std::error_code ec;
    std::filesystem::remove(file, ec);
  };
  try {
    if (sink.tooLarge) throw UpdateError("update package is larger than announced or allowed");
    // When the token was cancelled, the stall and deadline flags are ignored, and fail below lets
    // the token report the cancellation.
    if (watch.stalled && !(token && token->cancelled())) throw UpdateError(stallText(stall_));
    if (watch.overdue && !(token && token->cancelled()))
      throw UpdateError("update download did not finish within " +
                        durationText(stall_.deadline, true));
    if (sink.writeFailed || !closed) {
      throw UpdateError("cannot write the update package to " + file.string());
    }
    if (code != CURLE_OK) fail(code, errors, token, "update download failed");
    // A body shorter than its announced length counts as a broken download.
    if (sink.announced && sink.received != *sink.announced) {
      throw UpdateError("update download ended early");
    }
  } catch (...) {
    // Any failure removes the partial file before passing the error on.
    discard();
    throw;
  }
  // An empty body never calls onPackage, so this fires the started event; after any bytes have
  // arrived it does nothing.
  sink.start();
}

}  // namespace quorvo::update
