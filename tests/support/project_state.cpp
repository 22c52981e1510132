// Project state for the kill tests (see project_state.h).
#include "support/project_state.h"

#include <algorithm>

#include "portal/common/text.h"
#include "portal/setup/database.h"
#include "portal/store/db.h"
#include "portal/setup/schema.h"
#include "portal/store/settings.h"

namespace quorvia::testing {

namespace fs = std::filesystem;

namespace {

// The scraped tables and those derived from stored documents.
constexpr const char* TABLES[] = {
    "sessions", "agenda_items", "documents", "document_appearances", "document_versions", "session_attendance",
    "session_absences", "rescan_queue", "document_context", "document_context_mandants",
    "document_text_normalizations", "ocr_hyphenation_occurrences", "document_subject_classifications",
    "document_subject_cache", "planning_document_cases", "subject_entity_evaluations",
    "subject_document_evaluation_links", "credit_document_metrics"};

// Columns that differ between two runs however they end: times (except the planned next
// scan, a date), run ids, row numbers (except the portal's ids of sessions and documents),
// the compressed copy of a text (its digest is kept) and the digests of inputs that take
// in the time a text was extracted.
bool compared(const std::string& table, const std::string& column) {
  if (text::ends_with(column, "_at")) return column == "next_scan_at";
  if (column == "id") return table == "sessions" || table == "documents";
  return column != "last_seen_run_id" && column != "original_mtime" && column != "original_text_zlib" &&
         column != "source_hash";
}

// The archive stamp (the archived file's modification time) differs between runs.
std::string without_stamps(std::string value) {
  for (std::size_t i = 0; i + 20 <= value.size(); ++i) {
    bool stamp = value[i] == '_';
    for (std::size_t k = 1; stamp && k < 20; ++k) {
      const char c = value[i + k];
      stamp = (k == 5 || k == 8 || k == 11 || k == 14 || k == 17) ? c == '-' : (c >= '0' && c <= '9');
    }
    if (stamp) value.replace(i, 20, "_<stamp>");
  }
  return value;
}

}  // namespace

std::vector<std::string> project_state(const fs::path& home) {
  std::vector<std::string> lines;
  portal::Connection con(home / "data" / "quorvia.sqlite", 30, portal::Connection::Mode::ReadOnly);
  auto dump = [&](const std::string& label, const std::string& sql) {
    for (const portal::Row& row : con.query(sql)) {
      std::string line = label + ":";
      for (std::size_t i = 0; i < row.size(); ++i) line += " | " + without_stamps(row.str_at(i, "NULL"));
      lines.push_back(std::move(line));
    }
  };
  for (const char* table : TABLES) {
    std::vector<std::string> columns;
    for (const std::string& column : portal::table_columns(con, table))
      if (compared(table, column)) columns.push_back(column);
    std::string order;
    for (std::size_t i = 1; i <= columns.size(); ++i) order += (i > 1 ? ", " : "") + std::to_string(i);
    dump(table, "SELECT " + text::join(columns, ", ") + " FROM " + table + " ORDER BY " + order);
  }
  dump("document_fts", "SELECT rowid, title, filename, text FROM document_fts ORDER BY rowid");

  for (const portal::Row& row : con.query("SELECT local_path, sha256 FROM documents WHERE COALESCE(local_path, '') <> '' "
                                          "UNION ALL SELECT local_path, sha256 FROM document_versions")) {
    const fs::path file = home / row.str("local_path");
    std::error_code ec;
    if (!fs::is_regular_file(file, ec) || portal::sha256_file(file) != row.str("sha256")) {
      lines.push_back("broken: " + without_stamps(row.str("local_path")));
    }
  }
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(home / "data" / "documents", ec)) {
    if (!entry.is_regular_file()) continue;
    files.push_back("file: " + without_stamps(fs::relative(entry.path(), home).generic_string()) + " " +
                    portal::sha256_file(entry.path()));
  }
  std::sort(files.begin(), files.end());
  lines.insert(lines.end(), files.begin(), files.end());
  return lines;
}

void make_empty_project(const fs::path& root) {
  const fs::path previous = portal::ROOT();
  portal::set_project_root(root);
  try {
    // Begun (anew) as a first load begins a project, also where this process had one that went.
    portal::ensure_dirs(root);
    portal::Connection con = portal::connect();
    portal::init_db(con);
  } catch (...) {
    portal::set_project_root(previous);
    throw;
  }
  portal::set_project_root(previous);
}

void copy_project(const fs::path& from, const fs::path& to) {
  fs::remove_all(to);
  fs::copy(from, to, fs::copy_options::recursive);
}

std::vector<std::string> public_crawl_state(const fs::path& home) {
  portal::Connection con(home / "data" / "quorvia.sqlite", 5.0, portal::Connection::Mode::ReadOnly);
  std::vector<std::string> rows;
  for (const portal::Row& row : con.query("SELECT url, status, COALESCE(text, '') FROM public_pages ORDER BY url"))
    rows.push_back(row.str_at(0) + "|" + row.str_at(1) + "|" + row.str_at(2));
  for (const char* table : {"public_links", "external_links", "public_entities", "person_memberships"})
    rows.push_back(table + std::string("|") +
                   std::to_string(con.scalar_int(std::string("SELECT COUNT(*) FROM ") + table +
                                                 " WHERE status = 'active'")
                                      .value_or(-1)));
  return rows;
}

std::string joined(const std::vector<std::string>& lines) { return text::join(lines, "\n"); }

}  // namespace quorvia::testing
