// Whole-list results of the views that walk entire tables on every call (attendance
// rankings and quality, office holders), kept in the process while the database file
// stays unchanged. A result is found again only for the same file content, the same
// day and the same parameters apart from paging, so turning pages and repeating a
// request cost one page of records instead of a walk over hundreds of thousands of rows.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "portal/read/paging.h"

namespace quorvia::portal {

class Connection;

// One computed list in its final order; `record_at` builds the record of a position and
// must only read the state it holds (several threads may page the same result).
struct CachedList {
  std::int64_t total = 0;
  std::function<Record(std::size_t position)> record_at;
};

// The committed content of the connection's database file as a comparable text: its
// name and file header, whose change counter moves with every committed write of any
// connection. Nothing when that cannot be told: a memory database, a write-ahead log,
// or uncommitted changes on this connection (only it sees them).
std::optional<std::string> database_state(Connection& con);

// The kept result `name` of the database state, today's date, the portal address and
// the parameters (limit and offset only when `by_page`), else the result of `compute`,
// kept for the next call. The result must not change once computed.
std::shared_ptr<const void> cached_result_of(Connection& con, std::string_view name, const QueryParams& params,
                                             bool by_page, const std::function<std::shared_ptr<const void>()>& compute);

template <class T, class Compute>
std::shared_ptr<const T> cached_result(Connection& con, std::string_view name, const QueryParams& params,
                                       bool by_page, Compute compute) {
  return std::static_pointer_cast<const T>(
      cached_result_of(con, name, params, by_page, [&]() -> std::shared_ptr<const void> {
        return std::make_shared<const T>(compute());
      }));
}

// The page that `params` asks for (default 200 rows, at most 5000, plus the look-ahead
// row, with the total count) from the list `name`: a kept result when the database
// state, today's date, the portal address and every parameter but limit and offset are
// the same, else the result of `compute`, kept for the next call.
PageRows cached_list_page(Connection& con, std::string_view name, const QueryParams& params,
                          const std::function<std::shared_ptr<const CachedList>()>& compute);

}  // namespace quorvia::portal
