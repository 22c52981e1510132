// Vote extraction. Placeholder body until the vote extraction lands.
#include "analysis/quorvia_votes.h"

#include "portal/store/db.h"

namespace quorvia::analysis {

void refresh_vote_results(portal::Connection&, const std::string&) {}

}  // namespace quorvia::analysis
