// A larger SQLite page cache for the length of one bulk pass over the project
// database. Passes that insert keys in random order into a large index (hashes,
// occurrence keys) would otherwise spill and re-read that index's pages for every
// row once it outgrows SQLite's default of 2 MB. The connection's own setting comes
// back when the pass ends, so later work on it keeps its usual memory use.
#pragma once

#include <cstdint>

namespace quorvia::portal {

class Connection;

class LargerPageCache {
 public:
  // Raises the cache to `kib` KiB unless it is already at least that large.
  explicit LargerPageCache(Connection& con, std::int64_t kib = 65536);
  ~LargerPageCache();
  LargerPageCache(const LargerPageCache&) = delete;
  LargerPageCache& operator=(const LargerPageCache&) = delete;

 private:
  Connection& con_;
  std::int64_t previous_ = 0;
  bool raised_ = false;
};

}  // namespace quorvia::portal
