#include "core/llm/http/curl_transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>

namespace quorvo::llm {

namespace {

constexpr int kPollIntervalMs = 25;

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string trim(std::string text) {
  auto notSpace = [](unsigned char c) { return !std::isspace(c); };
  text.erase(text.begin(), std::find_if(text.begin(), text.end(), notSpace));
  text.erase(std::find_if(text.rbegin(), text.rend(), notSpace).base(), text.end());
  return text;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* headers = static_cast<std::map<std::string, std::string>*>(user);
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

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* token = static_cast<CancellationToken*>(user);
  return token != nullptr && token->cancelled() ? 1 : 0;
}

// Shared with the token's cancel callback, which may run after send() returned.
struct WakeSlot {
  std::mutex mutex;
  CURLM* multi = nullptr;
};

struct EasyGuard {
  CURL* easy = curl_easy_init();
  curl_slist* headers = nullptr;
  ~EasyGuard() {
    curl_slist_free_all(headers);
    if (easy) curl_easy_cleanup(easy);
  }
};

struct MultiGuard {
  CURLM* multi = curl_multi_init();
  CURL* attached = nullptr;
  std::shared_ptr<WakeSlot> slot;
  ~MultiGuard() {
    if (slot) {
      std::lock_guard lock(slot->mutex);
      slot->multi = nullptr;
    }
    if (attached) curl_multi_remove_handle(multi, attached);
    if (multi) curl_multi_cleanup(multi);
  }
};

}  // namespace

CurlHttpTransport::CurlHttpTransport() {
  globalInit();
}

HttpResponse CurlHttpTransport::send(const HttpRequest& request,
                                     const CancellationTokenPtr& token) {
  if (token) token->throwIfCancelled();

  EasyGuard easy;
  if (!easy.easy) throw HttpConnectionError("could not create a transfer");
  HttpResponse response;
  char errorBuffer[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(easy.easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy.easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy.easy, CURLOPT_USERAGENT, "Quorvo");
  curl_easy_setopt(easy.easy, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(easy.easy, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(easy.easy, CURLOPT_WRITEDATA, &response.body);
  curl_easy_setopt(easy.easy, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(easy.easy, CURLOPT_HEADERDATA, &response.headers);
  curl_easy_setopt(easy.easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy.easy, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(easy.easy, CURLOPT_XFERINFODATA, token.get());
  curl_easy_setopt(easy.easy, CURLOPT_ACCEPT_ENCODING, "");

  if (request.method == "POST") {
    curl_easy_setopt(easy.easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy.easy, CURLOPT_POSTFIELDS, request.body.c_str());
    curl_easy_setopt(easy.easy, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
  } else if (request.method != "GET") {
    curl_easy_setopt(easy.easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  for (const auto& [name, value] : request.headers) {
    easy.headers = curl_slist_append(easy.headers, (name + ": " + value).c_str());
  }
  // No "Expect: 100-continue" round trip for larger bodies.
  easy.headers = curl_slist_append(easy.headers, "Expect:");
  curl_easy_setopt(easy.easy, CURLOPT_HTTPHEADER, easy.headers);

  MultiGuard multi;
  if (!multi.multi) throw HttpConnectionError("could not create a transfer");
  curl_multi_add_handle(multi.multi, easy.easy);
  multi.attached = easy.easy;
  if (token) {
    multi.slot = std::make_shared<WakeSlot>();
    multi.slot->multi = multi.multi;
    token->onCancel([slot = multi.slot] {
      std::lock_guard lock(slot->mutex);
      if (slot->multi) curl_multi_wakeup(slot->multi);
    });
  }

  CURLcode result = CURLE_OK;
  for (;;) {
    if (token) token->throwIfCancelled();
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi.multi, &running);
    if (mc != CURLM_OK) throw HttpConnectionError(curl_multi_strerror(mc));
    int queued = 0;
    bool done = false;
    while (CURLMsg* message = curl_multi_info_read(multi.multi, &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy.easy) {
        result = message->data.result;
        done = true;
      }
    }
    if (done) break;
    mc = curl_multi_poll(multi.multi, nullptr, 0, kPollIntervalMs, nullptr);
    if (mc != CURLM_OK) throw HttpConnectionError(curl_multi_strerror(mc));
  }

  if (token && (result == CURLE_ABORTED_BY_CALLBACK || token->cancelled())) {
    token->throwIfCancelled();
  }
  if (result != CURLE_OK) {
    std::string message = curl_easy_strerror(result);
    if (errorBuffer[0] != '\0') message += std::string(": ") + errorBuffer;
    throw HttpConnectionError(message);
  }
  curl_easy_getinfo(easy.easy, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

std::shared_ptr<HttpTransport> makeCurlHttpTransport() {
  return std::make_shared<CurlHttpTransport>();
}

}  // namespace quorvo::llm
