// Workflow state. Placeholder bodies until the workflow unit lands.
#include "analysis/workflow_features.h"

#include "portal/store/db.h"

namespace quorvia::analysis {

void ensure_workflow_schema(portal::Connection&) {}

}  // namespace quorvia::analysis
