// The document search's context of a document (the session date, mandant, kind and session
// title of its newest appearance, and its status) kept as a small table beside the documents,
// so a document list ordered by one of these fields walks an index instead of choosing the
// newest appearance of every filtered document and sorting them all. The same table holds which
// kind and period filters the document passes, and a second one the mandants it appears at, so
// the total of a filtered list is counted from narrow indexes instead of every appearance.
// Triggers on documents, appearances and sessions keep both equal to what the search computes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvia::portal {

class Connection;

// Creates the tables, their indexes and triggers when missing or built differently, and fills
// them once for the documents already stored. On a current file it only reads the schema (no
// write lock).
void ensure_document_context(Connection& con);

// The kind filters of the document search; `document_context.kinds` holds one bit per filter
// that some appearance of the document passes (`kind_bit`). "reste" is the document with none.
enum class KindFilter { Notice, Invitation, Minutes };
int kind_bit(KindFilter kind);
// The test of one appearance `a` for a kind filter, as the search and the context both use it.
std::string appearance_kind_test(KindFilter kind);

// Bit of the election period at `index` of ELECTION_PERIODS in `document_context.periods`: set
// when some appearance of the document lies at a session within that period.
int period_bit(std::size_t index);

}  // namespace quorvia::portal
