// Publication dates of sessions, documents and listings: read from the session
// page's fields and text, checked against the headers of notices and
// invitations, and the one-time backfills for older databases. Nothing here
// commits; callers commit.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvia::portal {

class Connection;
using TextProgress = std::function<void(const std::string&)>;
// Field names and values of a session page, in page order.
using PageFields = std::vector<std::pair<std::string, std::string>>;

inline constexpr const char* PUBLICATION_SOURCE_UNKNOWN = "Nicht ermittelbar";

// (date or nothing, source) for a session page; `fallback_date` is not used.
std::pair<std::optional<std::string>, std::string> parse_publication_date(
    const PageFields& meta, std::string_view text, const std::optional<std::string>& fallback_date = {});
// A date from a document's header that lies before the meeting and at most 366 days before it.
std::optional<std::string> parse_document_header_date(std::string_view text, std::string_view session_date);
// Decides and stores the session's publication date from its notice and invitation when the page gave none.
std::optional<std::string> derive_session_publication_date(Connection& con, std::int64_t session_id);
// Rule above for every session that needs it; returns how many received a date.
std::int64_t backfill_session_publication_dates_from_documents(Connection& con, const TextProgress& progress);
// One-time repair of stored publication dates (run by init_db below format 1).
void backfill_publication_dates(Connection& con, const TextProgress& progress);

}  // namespace quorvia::portal
