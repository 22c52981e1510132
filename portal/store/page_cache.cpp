// Raising and restoring the page cache of one connection around a bulk pass; the
// pragma is the connection's own, so other connections to the file are untouched.
#include "portal/store/page_cache.h"

#include <string>

#include "portal/store/db.h"

namespace quorvia::portal {

LargerPageCache::LargerPageCache(Connection& con, std::int64_t kib) : con_(con) {
  previous_ = con.scalar_int("PRAGMA cache_size").value_or(-2000);
  // cache_size counts pages when positive and KiB when negative.
  const std::int64_t page_kib = con.scalar_int("PRAGMA page_size").value_or(4096) / 1024;
  const std::int64_t previous_kib = previous_ < 0 ? -previous_ : previous_ * page_kib;
  raised_ = previous_kib < kib;
  if (raised_) con.execute("PRAGMA cache_size = -" + std::to_string(kib));
}

LargerPageCache::~LargerPageCache() {
  if (!raised_) return;
  try {
    con_.execute("PRAGMA cache_size = " + std::to_string(previous_));
  } catch (...) {
    // A closed connection takes its cache with it.
  }
}

}  // namespace quorvia::portal
