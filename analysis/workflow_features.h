// Stored workflow state: work lists, resolution tracking, saved report profiles.
#pragma once

namespace quorvia::portal { class Connection; }

namespace quorvia::analysis {

void ensure_workflow_schema(portal::Connection& con);

}  // namespace quorvia::analysis
