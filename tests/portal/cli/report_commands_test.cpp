// `status`, `export-reports` and `maintain` as the real program runs them: their JSON,
// the scan-status history they append to, the maintenance refusal, a maintenance whose
// target folder is blocked, and a maintenance killed before its batch commit.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "portal/common/files.h"
#include "portal/common/text.h"
#include "portal/store/db.h"
#include "portal/store/document_store.h"
#include "portal/store/settings.h"
#include "support/quorvia_process.h"
#include "support/temp_project.h"

namespace quorvia::portal {
namespace {

using test_support::TempProject;
using testing::QuorviaProcess;
using testing::QuorviaResult;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Each test prepares a fresh project through a direct database connection and plain file writes,
// runs the real program on it as a child process, and then judges the exit code, the two output
// streams and what is left on disk and in the database. The child sees only what was committed or
// written before it started, so setup commits its rows first. Reports are read back through a
// helper that splits at CRLF and drops the empty piece after the last line end, so a file with a
// header and one row counts as two lines.
std::vector<std::string> csv_lines(const fs::path& path) {
  std::vector<std::string> lines = text::split(files::read_file(path), "\r\n");
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

class ReportCommands : public ::testing::Test {
 protected:
  TempProject project;
  QuorviaResult run(const std::vector<std::string>& args) {
    return testing::run_quorvia_program(args, project.root());
  }
  fs::path history() const { return project.path("reports/scan_status/scan_status.csv"); }
  // Documents whose files lie outside their storage path.
  void stray_documents(Connection& con, int count) {
    // Ids run from 1 to count, and each file's content carries its id: document 7 is
    // data/alt/7_Vorlage.pdf holding "%PDF 7". A later check can therefore tell whether a row
    // points at its own file or at another document's.
    for (int id = 1; id <= count; ++id) {
      const std::string stored = "data/alt/" + std::to_string(id) + "_Vorlage.pdf";
      con.execute(
          "INSERT INTO documents (id, url, local_path, content_type, first_seen_at, last_seen_at) "
          "VALUES (?, ?, ?, 'application/pdf', 'x', 'x')",
          {id, "u" + std::to_string(id), stored});
      files::atomic_write(project.path(stored), "%PDF " + std::to_string(id));
    }
    // Without this commit the program, running as another process, would not see the rows.
    con.commit();
  }
};

TEST_F(ReportCommands, StatusPrintsTheSummaryAndAppendsToTheHistory) {
  QuorviaResult first = run({"status"});
  ASSERT_EQ(first.code, 0) << first.err;
  Json status = Json::parse(first.out);
  ASSERT_EQ(status.size(), 36u);
  // The ordered JSON type keeps the keys as printed, so the first and last key checked here are
  // really the first and last in the output. A plain json object would sort them by name.
  EXPECT_EQ(status.begin().key(), "sessions");
  std::string last;
  for (const auto& item : status.items()) last = item.key();
  EXPECT_EQ(last, "db_path");
  EXPECT_TRUE(status["latest_run"].is_null());
  EXPECT_TRUE(status["scrape_progress"].is_null());
  EXPECT_NE(first.out.find("\n  \"sessions\": 0,\n"), std::string::npos);  // indentation 2

  std::vector<std::string> lines = csv_lines(history());
  // The header and the row of the one run so far. The second run below adds a row but no second
  // header, which makes three.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("\xEF\xBB\xBF" "observed_at;source;run_id;", 0), 0u);
  EXPECT_EQ(text::split(lines[1], ";")[1], "status");
  EXPECT_EQ(run({"status"}).code, 0);
  EXPECT_EQ(csv_lines(history()).size(), 3u);
  const std::string chart = files::read_file(project.path("reports/scan_status/scan_status_scatter.svg"));
  EXPECT_NE(chart.find("width=\"1552\" height=\"480\""), std::string::npos);

  // The history cannot be written: the command still succeeds and logs why.
  fs::remove(history());
  // A directory in the file's place makes the write fail whatever rights the test runs with. The
  // file has to be removed first, because a directory cannot be created over it.
  fs::create_directory(history());
  QuorviaResult blocked = run({"status"});
  EXPECT_EQ(blocked.code, 0) << blocked.err;
  EXPECT_NE(files::read_file(project.path("logs/scan-status-report.log")).find(" | "), std::string::npos);
}

TEST_F(ReportCommands, ExportReportsWritesLinkSetsAndAHistoryRow) {
  // This run leaves a row with the source "status", so the last row checked at the end must come
  // from the export and carry the name given to --source.
  ASSERT_EQ(run({"status"}).code, 0);
  QuorviaResult r = run({"export-reports", "--source", "manager-gui"});
  ASSERT_EQ(r.code, 0) << r.err;
  Json out = Json::parse(r.out);
  std::vector<std::string> keys;
  for (const auto& item : out.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"scan_status_csv", "scan_status_chart", "external_links"}));
  EXPECT_EQ(out["scan_status_csv"], history().string());
  EXPECT_EQ(out["external_links"].size(), 13u);
  // With no links in the project the text list is wholly empty, with not even a byte order mark,
  // while the CSV below still has its header line.
  EXPECT_EQ(fs::file_size(out["external_links"]["text_email_txt"].get<std::string>()), 0u);
  EXPECT_EQ(csv_lines(out["external_links"]["all"].get<std::string>()).size(), 1u);
  EXPECT_EQ(text::split(csv_lines(history()).back(), ";")[1], "manager-gui");
}

TEST_F(ReportCommands, MaintainMovesFilesAndIsRepeatable) {
  {
    // The inner scope closes this connection before the program opens the same database.
    Connection con = project.connect();
    con.execute(
        "INSERT INTO documents (id, url, local_path, content_type, first_seen_at, last_seen_at) "
        "VALUES (123, 'u', 'data/alt/123_Beschluss.pdf', 'application/pdf', 'x', 'x')");
    con.commit();
    files::atomic_write(project.path("data/alt/123_Beschluss.pdf"), "%PDF");
  }
  QuorviaResult first = run({"maintain"});
  ASSERT_EQ(first.code, 0) << first.err;
  Json out = Json::parse(first.out);
  EXPECT_EQ(out["document_moves"], 1);
  EXPECT_EQ(out["new_external_links"], 0);
  std::vector<std::string> moves = csv_lines(out["reports"]["moved_files"].get<std::string>());
  ASSERT_EQ(moves.size(), 2u);
  // The expected path is built from the bare name "Beschluss.pdf": the "123_" in front of the old
  // file name is not part of the name that the report lists in its second column.
  const std::string target =
      relative_to_root(document_storage_path(ROOT(), 123, "Beschluss.pdf", "application/pdf"), ROOT());
  // The empty field between the two semicolons is archived_target, as nothing was archived in this
  // move.
  EXPECT_EQ(moves[1], "123;Beschluss.pdf;data/alt/123_Beschluss.pdf;" + target + ";;moved");
  EXPECT_EQ(out["reports"]["external_links"].size(), 13u);
  EXPECT_TRUE(fs::exists(out["reports"]["changed_files"].get<std::string>()));
  EXPECT_TRUE(fs::exists(out["reports"]["quality"].get<std::string>()));
  EXPECT_EQ(text::split(csv_lines(history()).back(), ";")[1], "maintenance");

  QuorviaResult second = run({"maintain"});
  ASSERT_EQ(second.code, 0) << second.err;
  // The file now lies at its storage path, so the second run finds nothing to move and its report
  // holds only the header.
  EXPECT_NE(second.out.find("\"document_moves\": 0"), std::string::npos);
  // The literal is split after the byte order mark because "d" is a hex digit: written together,
  // \xBF would swallow it.
  EXPECT_EQ(csv_lines(Json::parse(second.out)["reports"]["moved_files"].get<std::string>()),
            (std::vector<std::string>{"\xEF\xBB\xBF" "document_id;filename;old_path;new_path;archived_target;action"}));
}

TEST_F(ReportCommands, MaintainIsRefusedWhileAScrapeRuns) {
  {
    Connection con = project.connect();
    // Gives maintenance something to move, so the unchanged local_path below shows that it stopped
    // before its work.
    stray_documents(con, 1);
    // No scrape process exists here; the row with status 'running' alone causes the refusal, and
    // its id, mode and start time reappear in the message.
    con.execute("INSERT INTO scrape_runs (started_at, mode, status) VALUES ('2026-06-01T10:00:00+02:00', 'scrape', 'running')");
    con.commit();
  }
  QuorviaResult r = run({"maintain"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "maintain nicht gestartet: laufender Datenlauf in der Datenbank (#1 scrape seit 2026-06-01T10:00:00+02:00). "
            "Wartung erst nach Scan-Ende ausfuehren oder stale Runs vorher bewusst schliessen.\n");
  EXPECT_EQ(r.out, "");
  Connection con = project.connect(false);
  EXPECT_EQ(con.scalar_text("SELECT local_path FROM documents WHERE id = 1"), "data/alt/1_Vorlage.pdf");
  // Folders may exist under reports, but no file: a refused run leaves neither a report nor a
  // history row.
  for (const auto& entry : fs::recursive_directory_iterator(project.path("reports")))
    EXPECT_TRUE(entry.is_directory()) << entry.path();
}

TEST_F(ReportCommands, MaintainWithABlockedTargetFolderKeepsFinishedMoves) {
  {
    Connection con = project.connect();
    stray_documents(con, 3);
  }
  fs::create_directories(document_shard_dir(ROOT(), 2).parent_path());
  // A regular file now stands where the folder for document 2 belongs, so creating that folder
  // must fail. Its parent was made first so that the file could be written.
  files::atomic_write(document_shard_dir(ROOT(), 2), "kein Ordner");
  QuorviaResult r = run({"maintain"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err.rfind("Ordner kann nicht angelegt werden: ", 0), 0u) << r.err;
  Connection con = project.connect(false);
  // The move of document 1 stays recorded although the run ended with code 1, while document 2
  // keeps its old path.
  EXPECT_EQ(con.scalar_text("SELECT local_path FROM documents WHERE id = 1"),
            relative_to_root(document_storage_path(ROOT(), 1, "Vorlage.pdf", "application/pdf"), ROOT()));
  EXPECT_EQ(con.scalar_text("SELECT local_path FROM documents WHERE id = 2"), "data/alt/2_Vorlage.pdf");
}

TEST_F(ReportCommands, MaintainKilledBeforeItsBatchCommitEndsWholeOnTheNextRun) {
  // More than one batch of 250, so a complete run has to commit a full batch and then the
  // remaining 150.
  constexpr int COUNT = 400;
  {
    Connection con = project.connect();
    stray_documents(con, COUNT);
  }
  // Counts files at their target paths without asking the database, so a file moved ahead of its
  // row would show up.
  auto moved_files = [&] {
    int n = 0;
    for (int id = 1; id <= COUNT; ++id)
      if (fs::exists(document_storage_path(ROOT(), id, "Vorlage.pdf", "application/pdf"))) ++n;
    return n;
  };
  {
    // An open read keeps the first batch commit (after 250 moves) waiting.
    Connection reader = project.connect(false);
    reader.execute_script("BEGIN");
    // In SQLite a plain BEGIN takes no lock yet; this first SELECT starts the read that holds back
    // the commit.
    reader.scalar_int("SELECT COUNT(*) FROM documents");
    QuorviaProcess maintain({"maintain"}, project.root());
    // The moves are planned with their rows and happen with the commit, which the open
    // read holds back: killed meanwhile, the run has moved nothing.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    maintain.signal(SIGKILL);
    // SIGKILL cannot be caught, so the program gets no chance to clean up. The expected code is
    // 128 + 9 = 137.
    EXPECT_EQ(maintain.wait(), 128 + SIGKILL);
    EXPECT_EQ(moved_files(), 0);
    // Ends the read, which would otherwise hold back the next run's commit as well.
    reader.rollback();
  }
  QuorviaResult again = run({"maintain"});
  ASSERT_EQ(again.code, 0) << again.err;
  // All 400 are counted again, so the killed run left none of them half done.
  EXPECT_EQ(Json::parse(again.out)["document_moves"], COUNT);
  Connection con = project.connect(false);
  for (const Row& row : con.query("SELECT id, local_path FROM documents ORDER BY id")) {
    const auto id = row.int_or("id");
    // Row and file are checked together: the row must name the storage path, and the file there
    // must hold that id's own content. ASSERT stops at the first mismatch instead of reporting up
    // to 400.
    ASSERT_EQ(row.str("local_path"),
              relative_to_root(document_storage_path(ROOT(), id, "Vorlage.pdf", "application/pdf"), ROOT()));
    ASSERT_EQ(files::read_file(project.path(row.str("local_path"))), "%PDF " + std::to_string(id));
  }
}

}  // namespace
}  // namespace quorvia::portal
