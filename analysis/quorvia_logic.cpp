// Logical contradiction engine. Placeholder body until the engine lands.
#include "analysis/quorvia_logic.h"

#include "portal/store/db.h"

namespace quorvia::analysis {

void refresh_logical_contradictions(portal::Connection&, const std::string&) {}

}  // namespace quorvia::analysis
