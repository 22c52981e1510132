// Subject evaluations. Placeholder bodies until the evaluators land.
#include "analysis/document_evaluations.h"

#include "portal/store/db.h"

namespace quorvia::analysis {

void ensure_subject_evaluation_schema(portal::Connection&) {}

}  // namespace quorvia::analysis
