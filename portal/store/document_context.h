// The document search's context of a document (the session date, mandant, kind and session
// title of its newest appearance, and its status) kept as a small table beside the documents,
// so a document list ordered by one of these fields walks an index instead of choosing the
// newest appearance of every filtered document and sorting them all. Triggers on documents,
// appearances and sessions keep the table equal to the choice the search makes itself.
#pragma once

namespace quorvia::portal {

class Connection;

// Creates the table, its indexes and triggers when missing and fills it once for the documents
// already stored. On a current file it only reads the schema (no write lock).
void ensure_document_context(Connection& con);

}  // namespace quorvia::portal
