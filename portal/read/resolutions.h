// Resolutions: the vote list with the stored implementation tracking, an automatic
// plausibility status for each vote, and the deadline view that derives each
// resolution's deadline class and sorts the whole filtered list in memory.
#pragma once

#include "portal/read/paging.h"

namespace quorvia::portal {

class Connection;

// The parameters of query_votes; each vote row gains implementation_status,
// implementation_due_date, implementation_responsible, implementation_note,
// implementation_due_source, automatic_status, automatic_reason and manual_status.
PageRows query_resolutions(Connection& con, const QueryParams& params);

// The parameters of query_votes (confidence and review ignored) plus deadline_scope
// (default "open_due"); sort (default implementation_due_date) and dir (ascending unless
// "desc") order all kept rows in memory. Each row gains the six deadline values.
PageRows query_resolution_deadlines(Connection& con, const QueryParams& params);

}  // namespace quorvia::portal
