// Publication dates of sessions, documents and listings, and their one-time backfills.
#pragma once

#include <functional>
#include <string>

namespace quorvia::portal {

class Connection;
using TextProgress = std::function<void(const std::string&)>;

// One-time repair of stored publication dates (run by init_db below format 1).
void backfill_publication_dates(Connection& con, const TextProgress& progress);

}  // namespace quorvia::portal
