// Batch analyses that a flow owes after work it has already committed. A flow that commits
// its fetched work piece by piece and runs its analyses once at the end records the debt in
// the same transaction as each piece, and clears it only in the commit that ends those
// analyses; so a run stopped in between leaves a mark that the next run of the flow reads,
// however little that run has to fetch. What the analyses are stays the flow's own concern.
#pragma once

#include <string_view>

namespace quorvia::portal {

class Connection;

// Creates the table of marks when it is missing; on a file that has it, only reads the schema.
void ensure_owed_analyses(Connection& con);

// Records that `flow` owes its analyses, in the transaction open on `con` (no commit). Once is
// enough: a second mark of the same flow keeps the first one's time.
void owe_analyses(Connection& con, std::string_view flow);

// Whether `flow` owes its analyses; false on a file without the table.
bool analyses_owed(Connection& con, std::string_view flow);

// Clears the mark of `flow` in the transaction open on `con`; the caller commits it together
// with what its analyses wrote last.
void settle_analyses(Connection& con, std::string_view flow);

}  // namespace quorvia::portal
