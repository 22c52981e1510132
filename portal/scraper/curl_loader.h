// libcurl opened at the first request instead of at program start (see module_loader.h). This
// header is included by the HTTP layer alone, after <curl/curl.h>: the libcurl calls it makes
// keep their names and go through the table of the opened library.
#pragma once

#include <curl/curl.h>

namespace quorvia::portal::curl_loaded {

struct Api {
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  void (*easy_cleanup)(CURL*);
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  CURLcode (*easy_perform)(CURL*);
  const char* (*easy_strerror)(CURLcode);
};

// The table; throws the German error when libcurl can't be opened.
const Api& api();

}  // namespace quorvia::portal::curl_loaded

#undef curl_easy_setopt
#undef curl_easy_getinfo
#define curl_global_init(...) ::quorvia::portal::curl_loaded::api().global_init(__VA_ARGS__)
#define curl_easy_init(...) ::quorvia::portal::curl_loaded::api().easy_init(__VA_ARGS__)
#define curl_easy_cleanup(...) ::quorvia::portal::curl_loaded::api().easy_cleanup(__VA_ARGS__)
#define curl_easy_setopt(...) ::quorvia::portal::curl_loaded::api().easy_setopt(__VA_ARGS__)
#define curl_easy_getinfo(...) ::quorvia::portal::curl_loaded::api().easy_getinfo(__VA_ARGS__)
#define curl_easy_perform(...) ::quorvia::portal::curl_loaded::api().easy_perform(__VA_ARGS__)
#define curl_easy_strerror(...) ::quorvia::portal::curl_loaded::api().easy_strerror(__VA_ARGS__)
