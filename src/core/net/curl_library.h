#pragma once

#include <curl/curl.h>

#include <ctime>

namespace quorvo::net {

// libcurl's entry points as the program uses them. libcurl brings a dozen TLS,
// directory and protocol libraries whose loading and set-up would cost every
// start tens of milliseconds before the windows are made, although no transfer
// runs until a page asks for one; so the library is opened when the first
// transfer needs it.
struct CurlLibrary {
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  void (*easy_cleanup)(CURL*);
  const char* (*easy_strerror)(CURLcode);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
  time_t (*getdate)(const char*, const time_t*);
  CURLM* (*multi_init)();
  CURLMcode (*multi_add_handle)(CURLM*, CURL*);
  CURLMcode (*multi_remove_handle)(CURLM*, CURL*);
  CURLMcode (*multi_perform)(CURLM*, int*);
  CURLMcode (*multi_poll)(CURLM*, curl_waitfd[], unsigned int, int, int*);
  CURLMcode (*multi_wakeup)(CURLM*);
  CURLMsg* (*multi_info_read)(CURLM*, int*);
  CURLMcode (*multi_cleanup)(CURLM*);
  const char* (*multi_strerror)(CURLMcode);
};

// The library, opened and globally initialised once for the whole process; safe
// to call from any thread. Throws std::runtime_error saying what is missing when
// libcurl cannot be opened; a later call tries again.
const CurlLibrary& curl();

}  // namespace quorvo::net
