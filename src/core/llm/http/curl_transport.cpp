/*
 * Sends one HTTP request through libcurl, driving a single easy handle in a multi handle so the
 * loop can stop for cancellation, a stall timeout or an oversize body. The body and header
 * callbacks fill the HttpResponse through Arrival, and onProgress records upload bytes and checks
 * the token. A WakeSlot shared with the token's cancel callback lets a cancel wake multi_poll, and
 * the guards release the handles on every exit. After the loop, the outcome is checked in order:
 * cancellation, then body size, then curl's result, then the status.
 */
#include "core/llm/http/curl_transport.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <mutex>

#include "core/net/curl_library.h"

namespace quorvo::llm {

namespace {

// Upper bound on each poll wait, so the stall and cancel checks run at least this often even
// without a wakeup.
constexpr int kPollIntervalMs = 25;

std::string trim(std::string text) {
  auto notSpace = [](unsigned char c) { return !std::isspace(c); };
  text.erase(text.begin(), std::find_if(text.begin(), text.end(), notSpace));
  text.erase(std::find_if(text.rbegin(), text.rend(), notSpace).base(), text.end());
  return text;
}

// What has arrived of the answer, for the body cap and the stall time-out.
struct Arrival {
  HttpResponse* response = nullptr;
  std::size_t maxBody = 0;
  bool tooLarge = false;
  std::size_t bytes = 0;
};

// Bytes are counted before the cap check, so a rejected chunk still counts as movement. A maxBody
// of 0 means no cap; with a cap of 1000, 900 bytes held and a 200-byte chunk, 1100 > 1000 stops
// the transfer.
size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* arrival = static_cast<Arrival*>(user);
  arrival->bytes += size * count;
  auto& body = arrival->response->body;
  if (arrival->maxBody > 0 && body.size() + size * count > arrival->maxBody) {
    arrival->tooLarge = true;
    // Returning short ends the transfer at once: nothing past the limit is read.
    return 0;
  }
  body.append(data, size * count);
  return size * count;
}

// Names are lowercased and trimmed, and values trimmed, which also strips the CR LF. A repeated
// header keeps its last value, and lines without a colon, such as the blank end line, are ignored.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* arrival = static_cast<Arrival*>(user);
  arrival->bytes += size * count;
  auto* headers = &arrival->response->headers;
  std::string line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new status line (after 100 Continue or a redirect): only the last answer's headers count.
    headers->clear();
    return size * count;
  }
  auto colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    (*headers)[trim(name)] = trim(line.substr(colon + 1));
  }
  return size * count;
}

// The progress callback's view: the cancellation, and how much of the
// request's body has gone out (a slow uplink is no silent server).
struct Progress {
  CancellationToken* token = nullptr;
  curl_off_t sent = 0;
};

// A nonzero return makes libcurl abort the transfer with CURLE_ABORTED_BY_CALLBACK.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
  auto* progress = static_cast<Progress*>(user);
  progress->sent = ulnow;
  return progress->token != nullptr && progress->token->cancelled() ? 1 : 0;
}

// Shared with the token's cancel callback, which may run after send() returned.
struct WakeSlot {
  // Guards `multi`, so a cancel callback running after the guard cleared it sees null and does
  // nothing.
  std::mutex mutex;
  CURLM* multi = nullptr;
};

struct EasyGuard {
  explicit EasyGuard(const net::CurlLibrary& library) : c(library) {}
  const net::CurlLibrary& c;
  // Initialised after `c` because of declaration order; putting this member first would call
  // through an unbound reference.
  CURL* easy = c.easy_init();
  curl_slist* headers = nullptr;
  ~EasyGuard() {
    c.slist_free_all(headers);
    if (easy) c.easy_cleanup(easy);
  }
};

struct MultiGuard {
  explicit MultiGuard(const net::CurlLibrary& library) : c(library) {}
  const net::CurlLibrary& c;
  CURLM* multi = c.multi_init();
  CURL* attached = nullptr;
  std::shared_ptr<WakeSlot> slot;
  // The slot is cleared before cleanup, so a late cancel cannot wake a freed handle. This guard is
  // declared after EasyGuard, so it removes the easy handle before EasyGuard frees it.
  ~MultiGuard() {
    if (slot) {
      std::lock_guard lock(slot->mutex);
      slot->multi = nullptr;
    }
    if (attached) c.multi_remove_handle(multi, attached);
    if (multi) c.multi_cleanup(multi);
  }
};

// A failure to load the curl library surfaces as a connection error, like any other transport
// failure.
const net::CurlLibrary& library() {
  try {
    return net::curl();
  } catch (const std::runtime_error& error) {
    throw HttpConnectionError(error.what());
  }
}

}  // namespace

HttpResponse CurlHttpTransport::send(const HttpRequest& request,
                                     const CancellationTokenPtr& token) {
  if (token) token->throwIfCancelled();

  const net::CurlLibrary& c = library();
  EasyGuard easy{c};
  if (!easy.easy) throw HttpConnectionError("could not create a transfer");
  HttpResponse response;
  char errorBuffer[CURL_ERROR_SIZE] = {0};

  c.easy_setopt(easy.easy, CURLOPT_URL, request.url.c_str());
  // Keeps libcurl from using signals for timeouts, which would be unsafe outside the main thread.
  c.easy_setopt(easy.easy, CURLOPT_NOSIGNAL, 1L);
  c.easy_setopt(easy.easy, CURLOPT_USERAGENT, "Quorvo");
  c.easy_setopt(easy.easy, CURLOPT_ERRORBUFFER, errorBuffer);
  Arrival arrival{&response, request.maxResponseBytes};
  c.easy_setopt(easy.easy, CURLOPT_WRITEFUNCTION, onBody);
  c.easy_setopt(easy.easy, CURLOPT_WRITEDATA, &arrival);
  c.easy_setopt(easy.easy, CURLOPT_HEADERFUNCTION, onHeader);
  c.easy_setopt(easy.easy, CURLOPT_HEADERDATA, &arrival);
  if (request.connectTimeout.count() > 0)
    c.easy_setopt(easy.easy, CURLOPT_CONNECTTIMEOUT_MS,
                  static_cast<long>(request.connectTimeout.count()));
  if (request.totalTimeout.count() > 0)
    c.easy_setopt(easy.easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.totalTimeout.count()));
  c.easy_setopt(easy.easy, CURLOPT_NOPROGRESS, 0L);
  c.easy_setopt(easy.easy, CURLOPT_XFERINFOFUNCTION, onProgress);
  Progress progress{token.get()};
  c.easy_setopt(easy.easy, CURLOPT_XFERINFODATA, &progress);
  // An empty string asks for every encoding libcurl supports, and the body arrives decoded.
  c.easy_setopt(easy.easy, CURLOPT_ACCEPT_ENCODING, "");

  if (request.method == "POST") {
    c.easy_setopt(easy.easy, CURLOPT_POST, 1L);
    // libcurl reads the body in place, so request.body must live until send returns; the explicit
    // size also sends any embedded NUL bytes.
    c.easy_setopt(easy.easy, CURLOPT_POSTFIELDS, request.body.c_str());
    c.easy_setopt(easy.easy, CURLOPT_POSTFIELDSIZE_LARGE,
                  static_cast<curl_off_t>(request.body.size()));
  } else if (request.method != "GET") {
    c.easy_setopt(easy.easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  for (const auto& [name, value] : request.headers) {
    easy.headers = c.slist_append(easy.headers, (name + ": " + value).c_str());
  }
  // No "Expect: 100-continue" round trip for larger bodies.
  easy.headers = c.slist_append(easy.headers, "Expect:");
  c.easy_setopt(easy.easy, CURLOPT_HTTPHEADER, easy.headers);

  MultiGuard multi{c};
  if (!multi.multi) throw HttpConnectionError("could not create a transfer");
  c.multi_add_handle(multi.multi, easy.easy);
  multi.attached = easy.easy;
  if (token) {
    multi.slot = std::make_shared<WakeSlot>();
    multi.slot->multi = multi.multi;
    token->onCancel([slot = multi.slot, lib = &c] {
      std::lock_guard lock(slot->mutex);
      if (slot->multi) lib->multi_wakeup(slot->multi);
    });
  }

  CURLcode result = CURLE_OK;
  auto lastArrival = std::chrono::steady_clock::now();
  std::size_t moved = 0;
  for (;;) {
    if (token) token->throwIfCancelled();
    if (request.stallTimeout.count() > 0) {
      const auto now = std::chrono::steady_clock::now();
      // Any received header or body byte, or any uploaded byte, restarts the stall clock. With a
      // 30000 ms stall timeout, counters unchanged for 30 s raise HttpTimeout.
      const std::size_t movedNow = arrival.bytes + static_cast<std::size_t>(progress.sent);
      if (movedNow != moved) {
        moved = movedNow;
        lastArrival = now;
      } else if (now - lastArrival >= request.stallTimeout) {
        throw HttpTimeout("nothing was sent or received for " +
                          std::to_string(request.stallTimeout.count()) + " ms");
      }
    }
    int running = 0;
    CURLMcode mc = c.multi_perform(multi.multi, &running);
    if (mc != CURLM_OK) throw HttpConnectionError(c.multi_strerror(mc));
    int queued = 0;
    bool done = false;
    // Drains every queued message, keeping only the completion of this easy handle.
    while (CURLMsg* message = c.multi_info_read(multi.multi, &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy.easy) {
        result = message->data.result;
        done = true;
      }
    }
    if (done) break;
    mc = c.multi_poll(multi.multi, nullptr, 0, kPollIntervalMs, nullptr);
    if (mc != CURLM_OK) throw HttpConnectionError(c.multi_strerror(mc));
  }

  // Checked before the other outcomes, so a transfer cut short by a cancel raises the token's own
  // error rather than a curl error.
  if (token && (result == CURLE_ABORTED_BY_CALLBACK || token->cancelled())) {
    token->throwIfCancelled();
  }
  // The body callback's short return leaves curl with a write error; the size flag turns it into
  // HttpResponseTooLarge with whatever status had arrived.
  if (arrival.tooLarge) {
    c.easy_getinfo(easy.easy, CURLINFO_RESPONSE_CODE, &response.status);
    throw HttpResponseTooLarge(response.status, std::move(response.headers),
                               request.maxResponseBytes);
  }
  // Curl's message is extended with the error buffer's detail. A timeout becomes HttpTimeout;
  // every other curl error becomes HttpConnectionError.
  if (result != CURLE_OK) {
    std::string message = c.easy_strerror(result);
    if (errorBuffer[0] != '\0') message += std::string(": ") + errorBuffer;
    if (result == CURLE_OPERATION_TIMEDOUT) throw HttpTimeout(message);
    throw HttpConnectionError(message);
  }
  c.easy_getinfo(easy.easy, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

std::shared_ptr<HttpTransport> makeCurlHttpTransport() {
  return std::make_shared<CurlHttpTransport>();
}

}  // namespace quorvo::llm
