// The storage migration and the maintenance report files: names without a stored file
// name, missing files, occupied targets, the document limit, a failure half-way through
// a batch, the repair after a run killed before its commit, and the quality report.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "portal/common/files.h"
#include "portal/common/text.h"
#include "portal/scan/maintenance.h"
#include "portal/scan/report_files.h"
#include "portal/scan/scan_status.h"
#include "portal/setup/database.h"
#include "portal/store/db.h"
#include "portal/store/document_store.h"
#include "portal/store/settings.h"
#include "support/temp_project.h"

namespace quorvia::portal {
namespace {

using test_support::TempProject;
namespace fs = std::filesystem;

// Each test places documents with document(), runs the migration on con and compares the stored
// paths with target(). The project is declared before the connection, which is therefore closed
// first.
class Migration : public ::testing::Test {
 protected:
  TempProject project;
  Connection con = project.connect();

  // A document whose file lies at `stored` (relative to the root) with `content`.
  void document(std::int64_t id, const std::string& filename, const std::string& stored,
                const std::string& content = "%PDF-1.4 x") {
    con.execute(
        "INSERT INTO documents (id, url, filename, local_path, content_type, first_seen_at, last_seen_at) "
        "VALUES (?, ?, ?, ?, 'application/pdf', 'x', 'x')",
        {id, "u" + std::to_string(id), filename, stored});
    // Needed because stored_path() reads through a second connection, which sees committed rows
    // only.
    con.commit();
    // Empty content means that no file is written: the row then names a file that is missing.
    if (!content.empty()) files::atomic_write(project.path(stored), content);
  }
  // Reads through a fresh connection on purpose: a path that the migration updated but did not
  // commit would not show up here. A missing row or a NULL path gives an empty string.
  std::string stored_path(std::int64_t id) {
    Connection other = connect(5);
    return other.scalar_text("SELECT local_path FROM documents WHERE id = ?", {id}).value_or("");
  }
  // Derives the expected path from document_storage_path, so the tests do not repeat the folder
  // layout.
  std::string target(std::int64_t id, const std::string& name) {
    return relative_to_root(document_storage_path(ROOT(), id, name, "application/pdf"), ROOT());
  }
};

TEST_F(Migration, MovesToTheStoragePathOnce) {
  // The row has no filename, so the name must come from the stored path: "123_Beschluss.pdf"
  // without its id prefix gives "Beschluss.pdf".
  document(123, "", "data/documents/alt/123_Beschluss.pdf");
  document(124, "", "data/documents/alt/fehlt.pdf", "");
  std::vector<DocumentMove> moves = migrate_document_storage(con);
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].document_id, 123);
  EXPECT_EQ(moves[0].filename, "Beschluss.pdf");
  EXPECT_EQ(moves[0].old_path, "data/documents/alt/123_Beschluss.pdf");
  EXPECT_EQ(moves[0].new_path, target(123, "Beschluss.pdf"));
  EXPECT_EQ(moves[0].archived_target, "");
  EXPECT_EQ(moves[0].action, "moved");
  EXPECT_FALSE(con.in_transaction());
  EXPECT_EQ(stored_path(123), target(123, "Beschluss.pdf"));
  EXPECT_TRUE(fs::is_regular_file(project.path(target(123, "Beschluss.pdf"))));
  EXPECT_FALSE(fs::exists(project.path("data/documents/alt/123_Beschluss.pdf")));
  // A missing file is skipped and keeps its path.
  EXPECT_EQ(stored_path(124), "data/documents/alt/fehlt.pdf");
  // A second run finds 123 in place and the file of 124 still missing, so it reports nothing.
  EXPECT_TRUE(migrate_document_storage(con).empty());
}

// A link out of the project at a stored path is no file of the project (issue 97): it is not
// moved into the store as one, and the row keeps its path, so a download fetches the file anew.
TEST_F(Migration, ALinkOutOfTheProjectIsNoFileToMove) {
  // This file lies beside the project folder, so the process id keeps test runs at the same time
  // from sharing it.
  const fs::path outside = project.path("../quorvia-draussen-" + std::to_string(::getpid()) + ".pdf");
  files::atomic_write(outside, "%PDF-1.4 fremd");
  document(125, "", "data/documents/alt/125_Link.pdf", "");
  // document() with empty content creates no folder, and a symlink cannot be made in a folder that
  // does not exist.
  fs::create_directories(project.path("data/documents/alt"));
  fs::create_symlink(outside, project.path("data/documents/alt/125_Link.pdf"));
  EXPECT_TRUE(migrate_document_storage(con).empty());
  EXPECT_EQ(stored_path(125), "data/documents/alt/125_Link.pdf");
  EXPECT_TRUE(fs::is_symlink(project.path("data/documents/alt/125_Link.pdf")));
  EXPECT_EQ(files::read_file(outside), "%PDF-1.4 fremd");
  // Lies outside the project folder, so it is removed by hand. The EXPECT checks above do not end
  // the test, so this line is reached even if one fails.
  fs::remove(outside);
}

TEST_F(Migration, OccupiedTargetIsArchivedFirst) {
  const std::string occupied = target(5, "Plan.pdf");
  document(5, "Plan.pdf", "data/documents/alt/5_Plan.pdf", "neu");
  // Puts a different file where document 5 has to go; "alt" and "neu" tell the two apart after the
  // move.
  files::atomic_write(project.path(occupied), "alt");
  std::vector<DocumentMove> moves = migrate_document_storage(con);
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].action, "target_archived_then_moved");
  ASSERT_FALSE(moves[0].archived_target.empty());
  EXPECT_EQ(files::read_file(project.path(moves[0].archived_target)), "alt");
  EXPECT_EQ(files::read_file(project.path(occupied)), "neu");
  // The displaced file stays traceable: a version row ties it to the document, with its archive
  // path and the reason.
  auto version = con.query_one("SELECT document_id, local_path, reason FROM document_versions");
  ASSERT_TRUE(version);
  EXPECT_EQ(version->int_or("document_id"), 5);
  EXPECT_EQ(version->str("local_path"), moves[0].archived_target);
  EXPECT_EQ(version->str("reason"), "storage_migration_collision");
}

TEST_F(Migration, LimitCountsExaminedDocuments) {
  document(1, "A.pdf", target(1, "A.pdf"));  // already in place
  document(2, "B.pdf", "data/documents/alt/2_B.pdf");
  // The limit is used up by document 1, which needs no move. If it counted moves instead, document
  // 2 would be moved in this call.
  EXPECT_TRUE(migrate_document_storage(con, 1).empty());
  EXPECT_EQ(migrate_document_storage(con, 2).size(), 1u);
}

TEST_F(Migration, AFailureHalfWayKeepsTheFinishedMovesRecorded) {
  document(1, "A.pdf", "data/documents/alt/1_A.pdf");
  document(2, "B.pdf", "data/documents/alt/2_B.pdf");
  document(3, "C.pdf", "data/documents/alt/3_C.pdf");
  // Document 2's target folder cannot be created.
  fs::create_directories(document_shard_dir(ROOT(), 2).parent_path());
  // A plain file stands where the folder is needed, so creating the folder fails for document 2
  // while document 1 can still be moved.
  files::atomic_write(document_shard_dir(ROOT(), 2), "kein Ordner");
  EXPECT_THROW(migrate_document_storage(con), std::exception);
  EXPECT_FALSE(con.in_transaction());
  // File and row must agree at every point of failure: document 1 is moved and committed, 2 has
  // neither moved nor changed its row, and 3 was not reached.
  EXPECT_EQ(stored_path(1), target(1, "A.pdf"));
  EXPECT_TRUE(fs::is_regular_file(project.path(target(1, "A.pdf"))));
  EXPECT_EQ(stored_path(2), "data/documents/alt/2_B.pdf");
  EXPECT_TRUE(fs::is_regular_file(project.path("data/documents/alt/2_B.pdf")));
  EXPECT_EQ(stored_path(3), "data/documents/alt/3_C.pdf");
}

TEST_F(Migration, AMoveWhoseCommitWasLostIsRepaired) {
  // A killed run moved the file, but its row still names the old place.
  document(7, "G.pdf", "data/documents/alt/7_G.pdf", "");
  files::atomic_write(project.path(target(7, "G.pdf")), "%PDF");
  // The repair only corrects the row, since the file is already at its target; it is therefore not
  // reported as a move.
  EXPECT_TRUE(migrate_document_storage(con).empty());
  EXPECT_EQ(stored_path(7), target(7, "G.pdf"));
}

TEST(MaintenanceReports, StampCsvAndQualityReport) {
  TempProject project;
  Connection con = project.connect();
  const std::string stamp = report_stamp();
  // A four-digit year and five two-digit parts, joined by five dashes: 4 + 10 + 5 = 19.
  EXPECT_EQ(stamp.size(), 19u);
  EXPECT_EQ(text::split(stamp, "-").size(), 6u);

  Record row = Record::object();
  // The keys are set out of order, one is not a column and "c" is missing, so the file must follow
  // the column list and not the record.
  row["b"] = "x;y";
  row["a"] = 5;
  row["ignored"] = "z";
  fs::path csv = write_csv_report("document_moves", stamp, {"a", "b", "c"}, {row});
  EXPECT_EQ(csv, REPORT_DIR() / ("document_moves_" + stamp + ".csv"));
  // "ignored" is dropped, the value with a semicolon is quoted, and the missing "c" leaves an
  // empty last field.
  EXPECT_EQ(files::read_file(csv), "\xEF\xBB\xBF" "a;b;c\r\n5;\"x;y\";\r\n");

  // The 3 and 2 are this run's counts of storage moves and backfilled links; the report cannot
  // read them from the database and takes them from the caller.
  fs::path quality = export_quality_report(con, stamp, 3, 2);
  EXPECT_EQ(quality, REPORT_DIR() / ("crawl_quality_" + stamp + ".json"));
  std::string json = files::read_file(quality);
  EXPECT_EQ(json.front(), '{');
  EXPECT_EQ(json.back(), '}');
  Record parsed = Record::parse(json);
  EXPECT_EQ(parsed.size(), 39u);
  EXPECT_EQ(parsed["document_storage_moves_this_run"], 3);
  EXPECT_EQ(parsed["external_links_backfilled_this_run"], 2);
  // The loop ends with the last key in the record's own order, so this check needs a Record that
  // keeps the order of the file.
  std::string last_key;
  for (const auto& item : parsed.items()) last_key = item.key();
  EXPECT_EQ(last_key, "generated_at");
  // Exporting the report also leaves a maintenance entry in the scan status file.
  EXPECT_NE(files::read_file(scan_status_path()).find(";maintenance;"), std::string::npos);
}

}  // namespace
}  // namespace quorvia::portal
