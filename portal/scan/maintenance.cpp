// The maintenance run and the report export. File moves and their database rows must
// never disagree: each move is planned in the document store's journal together with
// its row and happens with the commit (file_journal.h), and a failure commits what
// finished before it instead of rolling finished moves back onto stale paths.
#include "portal/scan/maintenance.h"

#include <cerrno>
#include <iostream>
#include <system_error>

#include "portal/common/files.h"
#include "portal/common/json_writer.h"
#include "portal/read/status_summary.h"
#include "portal/scan/link_reports.h"
#include "portal/scan/report_files.h"
#include "portal/scan/scan_runs.h"
#include "portal/scan/scan_status.h"
#include "portal/setup/database.h"
#include "portal/store/db.h"
#include "portal/store/document_store.h"
#include "portal/store/file_journal.h"
#include "portal/setup/schema.h"
#include "portal/store/settings.h"

namespace quorvia::portal {

namespace fs = std::filesystem;

namespace {

// Counts finished moves between commits, not examined documents: 600 moves commit after 250, after
// 500 and once more at the end. As files move only with the commit, this also bounds how many
// moves are pending at once.
constexpr std::size_t MOVE_BATCH = 250;

// Compares the spelled-out paths only: "a/./b" equals "a/b", neither file has to exist, and
// symbolic links are not resolved.
bool same_path(const fs::path& a, const fs::path& b) {
  return fs::absolute(a).lexically_normal() == fs::absolute(b).lexically_normal();
}

void print_json(const Record& value) {
  std::cout << text::dump_json(value) << std::endl;
}

}  // namespace

// The keys must stay the names in DOCUMENT_MOVE_FIELDS, which run_maintenance passes as the
// columns of the moves report.
Record document_move_record(const DocumentMove& move) {
  Record row = Record::object();
  row["document_id"] = move.document_id;
  row["filename"] = move.filename;
  row["old_path"] = move.old_path;
  row["new_path"] = move.new_path;
  row["archived_target"] = move.archived_target;
  row["action"] = move.action;
  return row;
}

std::vector<DocumentMove> migrate_document_storage(Connection& con, std::int64_t limit) {
  std::string sql = "SELECT * FROM documents WHERE COALESCE(local_path, '') <> '' ORDER BY id";
  Params params;
  // Documents already in place use up the limit too, since it cuts the id-ordered list before any
  // path is compared. Zero or a negative value examines all of them.
  if (limit > 0) {
    sql += " LIMIT ?";
    params.emplace_back(static_cast<long long>(limit));
  }
  const std::vector<Row> documents = con.query(sql, params);
  const fs::path root = project_root_of(con);
  std::vector<DocumentMove> moves;
  try {
    for (const Row& row : documents) {
      const std::int64_t id = row.int_or("id");
      const auto old_path = resolve_stored_path(row.str("local_path"), root);
      if (!old_path) continue;
      std::string filename = row.str("filename");
      // Without a recorded name, the name on disk serves, minus a leading id: for document 42,
      // "42_plan.pdf" gives "plan.pdf". Otherwise the id would count as part of the name when the
      // target path is built.
      if (filename.empty()) {
        filename = old_path->filename().string();
        const std::string prefix = std::to_string(id) + "_";
        if (filename.rfind(prefix, 0) == 0) filename.erase(0, prefix.size());
      }
      const fs::path target = document_storage_path(root, id, filename, row.str("content_type"));
      // Has to come before the collision check below, which would otherwise find the document's
      // own file at the target and archive it.
      if (same_path(*old_path, target)) continue;
      if (!planned_file(con, *old_path)) {
        // A run killed between a move and its batch commit left the file at its target
        // (named after this document's id) while the row kept the old path.
        if (planned_file(con, target))
          con.execute("UPDATE documents SET local_path = ? WHERE id = ?", {relative_to_root(target, root), id});
        // With no file at either place the row stays as it is. A row corrected here is not added
        // to the moves, so it is missing from the report and the count, and is committed with the
        // next batch or the final commit.
        continue;
      }

      DocumentMove move;
      move.document_id = id;
      move.filename = filename;
      move.old_path = relative_to_root(*old_path, root);
      move.action = "moved";
      // The moves are planned in the document store's journal and happen with the
      // commit of the rows that name the new places.
      if (planned_file(con, target)) {
        // The file in the way is archived before the move onto its path is planned. If nothing was
        // archived, the action stays "moved".
        if (auto archived = archive_document_file(con, id, &row, target, "storage_migration_collision")) {
          move.archived_target = relative_to_root(archived->archived_path, root);
          move.action = "target_archived_then_moved";
        }
      }
      plan_move(con, *old_path, target);
      move.new_path = relative_to_root(target, root);
      con.execute("UPDATE documents SET local_path = ? WHERE id = ?", {move.new_path, id});
      moves.push_back(std::move(move));
      // Tested only right after a move was added, so the size is never 0 here and no batch is
      // committed twice.
      if (moves.size() % MOVE_BATCH == 0) con.commit();
    }
    // Covers the last incomplete batch and corrected rows, even when no document was moved.
    con.commit();
  } catch (...) {
    // The moved files already stand at their new paths: keep their rows.
    try {
      con.commit();
    } catch (...) {
      // The original failure is the one to report.
    }
    // The caller gets the exception instead of the list, so run_maintenance ends here without
    // writing its moves report, although the finished moves may be committed.
    throw;
  }
  return moves;
}

std::filesystem::path export_document_versions(Connection& con, std::string_view stamp) {
  std::vector<Record> rows;
  for (const Row& row : con.query(
           "SELECT id, document_id, filename, local_path, sha256, size_bytes, content_type, original_mtime, "
           "archived_at, reason FROM document_versions ORDER BY id")) {
    rows.push_back(record_from_row(row));
  }
  // This column list repeats the one in the query; a column added to one belongs in the other as
  // well.
  return write_csv_report("document_versions", stamp,
                          {"id", "document_id", "filename", "local_path", "sha256", "size_bytes", "content_type",
                           "original_mtime", "archived_at", "reason"},
                          rows);
}

std::filesystem::path export_quality_report(Connection& con, std::string_view stamp, std::int64_t moves,
                                            std::int64_t new_external_links) {
  Record report = summary(con);
  // The run's counts join the summary before it is recorded, so the history call and the JSON file
  // receive the same record. The link count can be negative, as backfill_external_links returns
  // net growth.
  report["document_storage_moves_this_run"] = moves;
  report["external_links_backfilled_this_run"] = new_external_links;
  report["generated_at"] = now_iso();
  record_scan_status_data(report, "maintenance");
  const fs::path path = REPORT_DIR() / ("crawl_quality_" + std::string(stamp) + ".json");
  files::atomic_write(path, text::dump_json(report));
  return path;
}

int run_maintenance(std::int64_t limit_documents) {
  Connection con = connect();
  refuse_if_active_data_run(con, "maintain");
  init_db(con);
  // Asked again because a data run may have begun while the database was being set up; the first
  // check keeps the set-up itself from starting during one.
  refuse_if_active_data_run(con, "maintain");
  // Taken once, so that the moves, versions and quality reports of one run share the same stamp.
  const std::string stamp = report_stamp();

  std::vector<Record> move_rows;
  const std::vector<DocumentMove> moves = migrate_document_storage(con, limit_documents);
  for (const auto& move : moves) move_rows.push_back(document_move_record(move));
  const fs::path moves_report = write_csv_report("document_moves", stamp, DOCUMENT_MOVE_FIELDS, move_rows);

  const std::int64_t new_links = backfill_external_links(con);
  // Runs after the migration, so that versions archived there because of a collision are listed;
  // likewise the link sets are written only after the backfill has changed external_links.
  const fs::path versions_report = export_document_versions(con, stamp);
  const ReportPaths link_reports = export_external_link_sets(con);
  // Lets SQLite refresh the query planner's statistics where it finds that useful, after the run's
  // larger changes.
  con.execute_script("PRAGMA optimize");
  const fs::path quality = export_quality_report(con, stamp, static_cast<std::int64_t>(moves.size()), new_links);

  Record out = Record::object();
  out["document_moves"] = static_cast<std::int64_t>(moves.size());
  out["new_external_links"] = new_links;
  Record reports = Record::object();
  reports["moved_files"] = fs::absolute(moves_report).string();
  reports["changed_files"] = fs::absolute(versions_report).string();
  reports["external_links"] = report_paths_json(link_reports);
  reports["quality"] = fs::absolute(quality).string();
  out["reports"] = std::move(reports);
  // Printed only once every report is written, so a run that fails earlier prints no JSON result.
  print_json(out);
  con.close();
  return 0;
}

// Unlike run_maintenance, it neither checks for an open data run nor moves files or backfills
// links: the link sets show external_links as it stands. `source` labels the entry in the
// scan-status history.
int run_export_reports(std::string_view source) {
  Connection con = connect_report();
  record_scan_status_data(summary(con), source);
  const ReportPaths link_reports = export_external_link_sets(con);
  Record out = Record::object();
  out["scan_status_csv"] = fs::absolute(scan_status_path()).string();
  out["scan_status_chart"] = fs::absolute(scan_status_chart_path()).string();
  out["external_links"] = report_paths_json(link_reports);
  print_json(out);
  con.close();
  return 0;
}

}  // namespace quorvia::portal
