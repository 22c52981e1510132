// The inventory check of a scraped session page: which files it links and whether
// each of them is stored as an active listing of that session. Topic pages are
// stored by the scraper itself and never count as a stored file.
#include "analysis/quorvia_completeness/quorvia_completeness.h"

#include "portal/store/db.h"
#include "portal/common/text.h"
#include "portal/common/url.h"

namespace quorvia::analysis {

// Collects the file ids a session page links and checks them against the active documents stored
// for that session. Links are resolved against the page address first, so relative ones count, and
// repeated ids collapse in the set. mark_session_inventory takes that set, writes the outcome to
// the session row and returns it; committing is left to the caller.
std::set<std::int64_t> source_document_ids(const portal::html::Document& page, std::string_view page_url) {
  static const portal::html::Selector links("a[href]");
  std::set<std::int64_t> ids;
  for (const portal::html::Node& link : page.select(links)) {
    const text::UrlParts parts = text::url_parse(text::url_join(page_url, link.attr_or("href")));
    if (!text::ends_with(text::lower(parts.path), "getfile.php")) continue;
    for (const auto& [key, value] : text::parse_query_pairs(parts.query, false)) {
      if (key != "id" || value.empty()) continue;
      if (std::optional<std::int64_t> id = text::parse_int(value)) ids.insert(*id);
    }
  }
  return ids;
}

// Linked {1, 2} and stored {2, 3} give two equal counts, yet 1 is missing and the session is not
// confirmed. A page without file links is confirmed.
InventoryResult mark_session_inventory(portal::Connection& con, std::int64_t session_id, std::string_view checked_at,
                                       const std::set<std::int64_t>& source_ids) {
  std::set<std::int64_t> stored;
  // COALESCE keeps rows without a kind, since comparing NULL with <> would drop them.
  for (const portal::Row& row : con.query(
           "SELECT DISTINCT a.document_id FROM document_appearances a JOIN documents d ON d.id = a.document_id "
           "WHERE a.session_id = ? AND a.status = 'active' AND d.status = 'active' "
           "AND COALESCE(a.kind, '') <> 'TOP-Seite'",
           {static_cast<long long>(session_id)})) {
    stored.insert(row.int_at(0));
  }
  InventoryResult result;
  result.session_id = session_id;
  for (std::int64_t id : source_ids) {
    if (stored.count(id) == 0) result.missing_source_ids.push_back(id);
  }
  result.confirmed = result.missing_source_ids.empty();
  result.source_document_count = static_cast<std::int64_t>(source_ids.size());
  result.stored_document_count = static_cast<std::int64_t>(stored.size());
  // Stays empty when confirmed, which clears the note of an earlier check.
  std::string note;
  if (!result.confirmed) {
    std::vector<std::string> missing;
    for (std::int64_t id : result.missing_source_ids) missing.push_back(std::to_string(id));
    note = "Fehlende Quelldokumente: " + text::join(missing, ", ");
  }
  con.execute(
      "UPDATE sessions SET full_check_at = ?, document_inventory_confirmed = ?, source_document_count = ?, "
      "stored_document_count = ?, document_check_note = ? WHERE id = ?",
      {checked_at, result.confirmed ? 1 : 0, static_cast<long long>(result.source_document_count),
       static_cast<long long>(result.stored_document_count), note, static_cast<long long>(session_id)});
  return result;
}

}  // namespace quorvia::analysis
