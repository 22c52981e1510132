// Classification refresh chain: classify a stored document and refresh what
// hangs on it. The chain's body arrives with the refresh issue.
#include "analysis/document_subjects.h"

#include "portal/store/db.h"

namespace quorvia::analysis {

void classify_document_by_id(portal::Connection&, std::int64_t, const std::string&, bool) {}

}  // namespace quorvia::analysis
