// Logical contradiction engine.
#pragma once

#include <string>

namespace quorvia::portal { class Connection; }

namespace quorvia::analysis {

// Re-checks changed sessions and documents and stores the findings.
void refresh_logical_contradictions(portal::Connection& con, const std::string& detected_at);

}  // namespace quorvia::analysis
