// The document store changes together with the database. Issue 42: a real `quorvia
// scrape` is killed (SIGKILL) at named points of a first load and of a rescrape with
// changed and renamed files; the next run must leave the rows, the files on disk and
// the archived versions exactly as an uninterrupted run does. Also the planned view
// inside one transaction and the rollback of staged files.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "portal/common/files.h"
#include "portal/common/text.h"
#include "portal/store/db.h"
#include "portal/store/document_store.h"
#include "portal/store/file_journal.h"
#include "portal/store/schema.h"
#include "portal/store/settings.h"
#include "support/fixture_portal.h"
#include "support/quorvia_process.h"
#include "support/temp_project.h"
#include "quorvia_build_paths.h"

namespace fs = std::filesystem;
using namespace quorvia::portal;
using quorvia::test_support::TempProject;
using quorvia::testing::FixturePortal;

namespace {

// Exit status of `quorvia scrape` in project `home`; `kill_at` names the point where
// the program kills itself (empty: none). Output is discarded. Spawned without fork, so
// several runs can start from threads of this process.
int run_scrape(const fs::path& home, const std::string& base_url, const std::string& kill_at) {
  std::string program = std::string(QUORVIA_BIN_DIR) + "/quorvia";
  std::vector<std::string> args = {program, "scrape", "--years", "2024", "--months", "1", "--polite-delay", "0",
                                   "--quiet"};
  std::vector<std::string> env = {"QUORVIA_HOME=" + home.string(), "QUORVIA_BASE_URL=" + base_url,
                                  "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")};
  if (!kill_at.empty()) env.push_back("QUORVIA_TEST_KILL_AT=" + kill_at);
  return quorvia::testing::run_to_wait_status(args, env, true);
}

// The archive stamp (the archived file's modification time) differs between runs.
std::string without_stamps(std::string path) {
  for (std::size_t i = 0; i + 20 <= path.size(); ++i) {
    bool stamp = path[i] == '_';
    for (std::size_t k = 1; stamp && k < 20; ++k) {
      const char c = path[i + k];
      stamp = (k == 5 || k == 8 || k == 11 || k == 14 || k == 17) ? c == '-' : (c >= '0' && c <= '9');
    }
    if (stamp) path.replace(i, 20, "_<stamp>");
  }
  return path;
}

// Everything a scrape leaves that must not depend on where it was interrupted: rows
// without times and run ids, every file below data/documents with its digest, and
// every row whose file is missing or holds other bytes.
std::vector<std::string> project_state(const fs::path& home) {
  std::vector<std::string> lines;
  Connection con(home / "data" / "quorvia.sqlite", 30);
  auto dump = [&](const std::string& label, const std::string& sql) {
    for (const Row& row : con.query(sql)) {
      std::string line = label + ":";
      for (std::size_t i = 0; i < row.size(); ++i) line += " | " + without_stamps(row.str_at(i, "NULL"));
      lines.push_back(line);
    }
  };
  dump("session", "SELECT id, title, session_label, mandant, committee, room, session_date, start_time, end_time, "
                  "start_time_source, end_time_source, status, page_hash FROM sessions ORDER BY id");
  dump("agenda", "SELECT session_id, sort_order, top_no, title, template_id, topic_id, public_part, status, "
                 "length(detail_text) FROM agenda_items ORDER BY session_id, sort_order, top_no");
  dump("document", "SELECT id, url, title, filename, local_path, content_type, size_bytes, sha256, text_status, "
                   "status, length(text) FROM documents ORDER BY id");
  dump("appearance", "SELECT appearance_key, status FROM document_appearances ORDER BY appearance_key");
  dump("version", "SELECT document_id, filename, local_path, sha256, size_bytes, content_type, reason "
                  "FROM document_versions ORDER BY document_id, reason, sha256");
  dump("attendance", "SELECT attendance_key, status FROM session_attendance ORDER BY attendance_key");
  dump("queue", "SELECT session_id, status, next_scan_at FROM rescan_queue ORDER BY session_id");
  for (const Row& row : con.query("SELECT local_path, sha256 FROM documents WHERE COALESCE(local_path, '') <> '' "
                                  "UNION ALL SELECT local_path, sha256 FROM document_versions")) {
    const fs::path file = home / row.str("local_path");
    std::error_code ec;
    if (!fs::is_regular_file(file, ec) || sha256_file(file) != row.str("sha256")) {
      lines.push_back("broken: " + without_stamps(row.str("local_path")));
    }
  }
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(home / "data" / "documents")) {
    if (!entry.is_regular_file()) continue;
    files.push_back("file: " + without_stamps(fs::relative(entry.path(), home).generic_string()) + " " +
                    sha256_file(entry.path()));
  }
  std::sort(files.begin(), files.end());
  lines.insert(lines.end(), files.begin(), files.end());
  return lines;
}

void copy_project(const fs::path& from, const fs::path& to) {
  fs::remove_all(to);
  fs::copy(from, to, fs::copy_options::recursive);
}

std::string join_lines(const std::vector<std::string>& lines) { return quorvia::text::join(lines, "\n"); }

}  // namespace

// Issue 42: after a kill at any of these points, the next run ends as an uninterrupted one.
TEST(FileJournal, KilledScrapeEndsAsAnUninterruptedRun) {
  FixturePortal::Options options;
  options.generate = 4;  // four sessions in January 2024, 26 files
  FixturePortal portal(options);
  TempProject scratch;  // a folder of its own; the projects below live inside it
  const fs::path empty = scratch.path("leer");
  const fs::path reference = scratch.path("referenz");
  const fs::path loaded = scratch.path("erstladung");
  {
    // A set-up empty project, copied for every first load (setting up a database costs
    // hundreds of synced writes).
    fs::path previous = ROOT();
    set_project_root(empty);
    Connection con = connect();
    init_db(con);
    con.close();
    set_project_root(previous);
  }

  // The uninterrupted runs: a first load, then a rescrape after the portal changed files.
  // Each followed by a second run, as every killed run below is: what a repeated scrape
  // of unchanged files rewrites is not the store's concern here.
  copy_project(empty, reference);
  ASSERT_EQ(run_scrape(reference, portal.base_url(), ""), 0);
  copy_project(reference, loaded);
  ASSERT_EQ(run_scrape(reference, portal.base_url(), ""), 0);
  const std::vector<std::string> first_load = project_state(reference);
  copy_project(loaded, reference);
  portal.set_revision(1);
  ASSERT_EQ(run_scrape(reference, portal.base_url(), ""), 0);
  ASSERT_EQ(run_scrape(reference, portal.base_url(), ""), 0);
  const std::vector<std::string> rescrape = project_state(reference);
  ASSERT_NE(first_load, rescrape);
  std::size_t versions = 0;
  for (const auto& line : rescrape) versions += line.rfind("version:", 0) == 0 ? 1 : 0;
  ASSERT_GE(versions, 5u) << "the rescrape must archive changed files";

  struct Case {
    int revision;  // 0: first load into an empty project; 1: rescrape of the first load
    const char* kill_at;
  };
  const Case cases[] = {
      {0, "store-staged@1"},      {0, "session-commit@3"},    {0, "journal-committed@1"},
      {0, "journal-step@10"},     {0, "journal-applied@2"},   {1, "store-planned@1"},
      {1, "store-staged@2"},      {1, "session-commit@2"},    {1, "journal-committed@3"},
      {1, "journal-step@2"},      {1, "journal-step@5"},      {1, "journal-applied@1"},
  };
  // Each case in a project of its own; the cases of one portal revision run side by side.
  struct Outcome {
    bool killed = false;
    int rerun = -1;
    std::vector<std::string> state;
  };
  std::vector<Outcome> outcomes(std::size(cases));
  for (int revision : {0, 1}) {
    portal.set_revision(revision);
    std::vector<std::thread> workers;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      if (cases[i].revision != revision) continue;
      workers.emplace_back([&, i] {
        const fs::path work = scratch.path("lauf-" + std::to_string(i));
        copy_project(revision == 0 ? empty : loaded, work);
        const int killed = run_scrape(work, portal.base_url(), cases[i].kill_at);
        outcomes[i].killed = WIFSIGNALED(killed) && WTERMSIG(killed) == SIGKILL;
        outcomes[i].rerun = run_scrape(work, portal.base_url(), "");
        outcomes[i].state = project_state(work);
      });
    }
    for (auto& worker : workers) worker.join();
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(std::string("revision ") + std::to_string(cases[i].revision) + ", kill at " + cases[i].kill_at);
    EXPECT_TRUE(outcomes[i].killed) << "the kill point was not reached";
    EXPECT_EQ(outcomes[i].rerun, 0);
    EXPECT_EQ(join_lines(outcomes[i].state), join_lines(cases[i].revision == 0 ? first_load : rescrape));
  }
}

// Inside one transaction the store sees what it planned; a rollback drops staged files,
// a commit puts every file in place.
TEST(FileJournal, PlannedViewRollbackAndCommit) {
  TempProject project;
  Connection con = project.connect();
  const fs::path stored = document_shard_dir(5) / "5_alt.pdf";
  quorvia::files::atomic_write(stored, "alt");
  const fs::path target = document_shard_dir(5) / "5_neu.pdf";
  const fs::path archived = document_shard_dir(5) / "5_alt_archiv.pdf";

  plan_move(con, stored, archived);
  const fs::path staged = stage_file(con, 5, "neu", target);
  EXPECT_EQ(staged.parent_path(), staging_dir());
  EXPECT_LT(staged.filename().string().size(), 40u);
  EXPECT_FALSE(planned_file(con, stored));
  EXPECT_EQ(planned_file(con, archived), stored);
  EXPECT_EQ(planned_file(con, target), staged);
  // Nothing on disk has moved yet.
  EXPECT_TRUE(fs::exists(stored));
  EXPECT_FALSE(fs::exists(target));
  con.rollback();
  EXPECT_FALSE(fs::exists(staged));
  EXPECT_TRUE(fs::exists(stored));
  EXPECT_FALSE(fs::exists(archived));
  EXPECT_EQ(planned_file(con, stored), stored);

  plan_move(con, stored, archived);
  stage_file(con, 5, "neu", target);
  // The same path archived again within the transaction: its staged bytes move on.
  plan_move(con, target, document_shard_dir(5) / "5_neu_2.pdf");
  stage_file(con, 5, "neuer", target);
  con.commit();
  EXPECT_EQ(quorvia::files::read_file(archived), "alt");
  EXPECT_EQ(quorvia::files::read_file(document_shard_dir(5) / "5_neu_2.pdf"), "neu");
  EXPECT_EQ(quorvia::files::read_file(target), "neuer");
  EXPECT_FALSE(fs::exists(stored));
  EXPECT_TRUE(fs::is_empty(staging_dir()));

  // A staged file that no committed step names is a leftover of a killed writer.
  quorvia::files::atomic_write(staging_dir() / "9_abc.part", "rest");
  recover_document_store(con);
  EXPECT_TRUE(fs::is_empty(staging_dir()));
}
