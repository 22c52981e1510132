// Publication dates. Placeholder until the publication-date rules land.
#include "portal/publication_dates.h"

#include "portal/db.h"

namespace quorvia::portal {

void backfill_publication_dates(Connection&, const TextProgress&) {}

}  // namespace quorvia::portal
