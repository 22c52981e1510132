// Opens libcurl and reads the addresses of the calls the HTTP layer makes.
#include "portal/scraper/curl_loader.h"

#include <string>

#include "portal/common/module_loader.h"

namespace quorvia::portal::curl_loaded {

namespace {

Api load() {
  LibraryBinder library("libcurl.so.4", "Die HTTP-Bibliothek libcurl");
  Api api{};
  library.bind("curl_global_init", api.global_init);
  library.bind("curl_easy_init", api.easy_init);
  library.bind("curl_easy_cleanup", api.easy_cleanup);
  library.bind("curl_easy_setopt", api.easy_setopt);
  library.bind("curl_easy_getinfo", api.easy_getinfo);
  library.bind("curl_easy_perform", api.easy_perform);
  library.bind("curl_easy_strerror", api.easy_strerror);
  library.require_all();
  return api;
}

}  // namespace

const Api& api() {
  // A failed load throws out of the initialiser, so the next call tries again.
  static const Api table = load();
  return table;
}

}  // namespace quorvia::portal::curl_loaded
