// Credit metrics cache. Placeholder bodies until the cache lands.
#include "analysis/credit_analysis.h"

#include "portal/store/db.h"

namespace quorvia::analysis {

void ensure_credit_schema(portal::Connection&) {}

void refresh_credit_metrics(portal::Connection&, const std::string&, bool, const CreditProgress&) {}

}  // namespace quorvia::analysis
