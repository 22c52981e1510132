// Subject evaluations of planning, finance and statute documents.
#pragma once

namespace quorvia::portal { class Connection; }

namespace quorvia::analysis {

void ensure_subject_evaluation_schema(portal::Connection& con);

}  // namespace quorvia::analysis
