/*
 * Loads libcurl at run time with dlopen, binds each entry point the program calls into a
 * CurlLibrary, then runs curl_global_init, so only the first caller of curl() pays for loading. A
 * missing library, a missing symbol or a failed initialisation throws std::runtime_error naming
 * the cause.
 */
#include "core/net/curl_library.h"

#include <dlfcn.h>

#include <stdexcept>
#include <string>

namespace quorvo::net {

namespace {

// The soname of libcurl's ABI, unchanged since 2006.
constexpr const char* kSoname = "libcurl.so.4";

// Resolves one symbol into its function-pointer slot; throwing on a missing name keeps open from
// returning a table with a null entry.
template <typename Function>
void bind(void* handle, const char* name, Function& slot) {
  void* symbol = dlsym(handle, name);
  if (!symbol) throw std::runtime_error(std::string("libcurl lacks ") + name);
  slot = reinterpret_cast<Function>(symbol);
}

CurlLibrary open() {
  // RTLD_NOW resolves every symbol at load, so a broken library fails here and not at the first
  // transfer; RTLD_LOCAL keeps its symbols out of the global namespace.
  void* handle = dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    throw std::runtime_error(std::string("cannot open ") + kSoname + ": " +
                             (why ? why : "unknown"));
  }
  // The handle stays open for the life of the process, as a linked library would.
  CurlLibrary lib{};
  CURLcode (*globalInit)(long) = nullptr;
  bind(handle, "curl_global_init", globalInit);
  bind(handle, "curl_easy_init", lib.easy_init);
  bind(handle, "curl_easy_setopt", lib.easy_setopt);
  bind(handle, "curl_easy_perform", lib.easy_perform);
  bind(handle, "curl_easy_getinfo", lib.easy_getinfo);
  bind(handle, "curl_easy_cleanup", lib.easy_cleanup);
  bind(handle, "curl_easy_strerror", lib.easy_strerror);
  bind(handle, "curl_slist_append", lib.slist_append);
  bind(handle, "curl_slist_free_all", lib.slist_free_all);
  bind(handle, "curl_getdate", lib.getdate);
  bind(handle, "curl_multi_init", lib.multi_init);
  bind(handle, "curl_multi_add_handle", lib.multi_add_handle);
  bind(handle, "curl_multi_remove_handle", lib.multi_remove_handle);
  bind(handle, "curl_multi_perform", lib.multi_perform);
  bind(handle, "curl_multi_poll", lib.multi_poll);
  bind(handle, "curl_multi_wakeup", lib.multi_wakeup);
  bind(handle, "curl_multi_info_read", lib.multi_info_read);
  bind(handle, "curl_multi_cleanup", lib.multi_cleanup);
  bind(handle, "curl_multi_strerror", lib.multi_strerror);
  // Runs after all symbols are bound, so easy_strerror can describe a failing code.
  if (CURLcode code = globalInit(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
    throw std::runtime_error(std::string("libcurl failed to initialise: ") +
                             lib.easy_strerror(code));
  }
  return lib;
}

}  // namespace

const CurlLibrary& curl() {
  // A throwing initialiser leaves the static unset, so the next caller tries again.
  static const CurlLibrary lib = open();
  return lib;
}

}  // namespace quorvo::net
