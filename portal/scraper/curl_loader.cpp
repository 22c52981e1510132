// Opens libcurl and reads the addresses of the calls the HTTP layer makes.
#include "portal/scraper/curl_loader.h"

#include <string>

#include "portal/common/errors.h"
#include "portal/common/module_loader.h"

namespace quorvia::portal::curl_loaded {

namespace {

Api load() {
  std::string error;
  void* library = open_library_once("libcurl.so.4", error);
  if (!library) throw UserError("Die HTTP-Bibliothek libcurl konnte nicht geladen werden: " + error);
  Api api{};
  std::string missing;
  bind_symbol(library, "curl_global_init", api.global_init, missing);
  bind_symbol(library, "curl_easy_init", api.easy_init, missing);
  bind_symbol(library, "curl_easy_cleanup", api.easy_cleanup, missing);
  bind_symbol(library, "curl_easy_setopt", api.easy_setopt, missing);
  bind_symbol(library, "curl_easy_getinfo", api.easy_getinfo, missing);
  bind_symbol(library, "curl_easy_perform", api.easy_perform, missing);
  bind_symbol(library, "curl_easy_strerror", api.easy_strerror, missing);
  if (!missing.empty()) throw UserError("Die HTTP-Bibliothek libcurl ist unvollständig: " + missing + " fehlt.");
  return api;
}

}  // namespace

const Api& api() {
  // A failed load throws out of the initialiser, so the next call tries again.
  static const Api table = load();
  return table;
}

}  // namespace quorvia::portal::curl_loaded
