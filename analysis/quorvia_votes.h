// Vote extraction from minutes.
#pragma once

#include <string>

namespace quorvia::portal { class Connection; }

namespace quorvia::analysis {

// Rebuilds vote_results from the stored minutes.
void refresh_vote_results(portal::Connection& con, const std::string& extracted_at);

}  // namespace quorvia::analysis
