// The document store changes together with the database. A real
// `quorvia scrape` is killed (SIGKILL) at named points of a first load and of a rescrape
// with changed and renamed files, among them the steps that derive a stored document's
// text normalisation, full-text row, classification and credit figures; the next run
// must leave the rows, the derived rows, the files on disk and the archived versions
// exactly as an uninterrupted run does. Also the planned view inside one transaction and
// the rollback of staged files.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "portal/common/failure_text.h"
#include "portal/common/files.h"
#include "portal/common/text.h"
#include "portal/store/db.h"
#include "portal/store/document_store.h"
#include "portal/store/file_journal.h"
#include "portal/setup/schema.h"
#include "portal/setup/database.h"
#include "portal/store/settings.h"
#include "support/fixture_portal.h"
#include "support/foreign_files.h"
#include "support/project_state.h"
#include "support/quorvia_process.h"
#include "support/small_disk.h"
#include "support/temp_project.h"
#include "quorvia_build_paths.h"

namespace fs = std::filesystem;
using namespace quorvia::portal;
using quorvia::test_support::TempProject;
using quorvia::testing::copy_project;
using quorvia::testing::FixturePortal;
using quorvia::testing::joined;
using quorvia::testing::project_state;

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

}  // namespace

// After a kill at any of these points, the next run ends as an uninterrupted one.
TEST(FileJournal, KilledScrapeEndsAsAnUninterruptedRun) {
  FixturePortal::Options options;
  options.generate = 4;  // four sessions in January 2024, 26 files
  FixturePortal portal(options);
  TempProject scratch;  // a folder of its own; the projects below live inside it
  const fs::path empty = scratch.path("leer");
  const fs::path reference = scratch.path("referenz");
  const fs::path loaded = scratch.path("erstladung");
  // A set-up empty project, copied for every first load (setting up a database costs
  // hundreds of synced writes).
  quorvia::testing::make_empty_project(empty);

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
  const auto count = [](const std::vector<std::string>& state, const std::string& prefix) {
    return std::count_if(state.begin(), state.end(), [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
  };
  ASSERT_GE(count(rescrape, "document_versions:"), 5) << "the rescrape must archive changed files";
  // Every derived step has rows to lose.
  for (const char* table : {"document_fts:", "document_text_normalizations:", "document_subject_classifications:",
                            "planning_document_cases:", "subject_entity_evaluations:", "credit_document_metrics:"}) {
    ASSERT_GE(count(first_load, table), 1) << table;
  }

  struct Case {
    int revision;  // 0: first load into an empty project; 1: rescrape of the first load
    const char* kill_at;
  };
  // The derived steps of storing a file: after its row (store-text), after its text
  // normalisation and full-text row (store-normalized), between its evaluations and its
  // credit figures (classify-evaluated), after its classification chain (store-classified).
  const Case cases[] = {
      {0, "store-staged@1"},      {0, "session-commit@3"},    {0, "journal-committed@1"},
      {0, "journal-step@10"},     {0, "journal-applied@2"},   {0, "store-text@4"},
      {0, "store-normalized@2"},  {0, "store-normalized@9"},  {0, "classify-evaluated@1"},
      {0, "store-classified@13"}, {1, "store-planned@1"},     {1, "store-staged@2"},
      {1, "session-commit@2"},    {1, "journal-committed@3"}, {1, "journal-step@2"},
      {1, "journal-step@5"},      {1, "journal-applied@1"},   {1, "store-normalized@3"},
      {1, "classify-evaluated@1"},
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
    EXPECT_EQ(joined(outcomes[i].state), joined(cases[i].revision == 0 ? first_load : rescrape));
  }
}

// Inside one transaction the store sees what it planned; a rollback drops staged files,
// a commit puts every file in place.
TEST(FileJournal, PlannedViewRollbackAndCommit) {
  TempProject project;
  Connection con = project.connect();
  const fs::path stored = document_shard_dir(ROOT(), 5) / "5_alt.pdf";
  quorvia::files::atomic_write(stored, "alt");
  const fs::path target = document_shard_dir(ROOT(), 5) / "5_neu.pdf";
  const fs::path archived = document_shard_dir(ROOT(), 5) / "5_alt_archiv.pdf";

  plan_move(con, stored, archived);
  const fs::path staged = stage_file(con, 5, "neu", target);
  EXPECT_EQ(staged.parent_path(), staging_dir(ROOT()));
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
  plan_move(con, target, document_shard_dir(ROOT(), 5) / "5_neu_2.pdf");
  stage_file(con, 5, "neuer", target);
  con.commit();
  EXPECT_EQ(quorvia::files::read_file(archived), "alt");
  EXPECT_EQ(quorvia::files::read_file(document_shard_dir(ROOT(), 5) / "5_neu_2.pdf"), "neu");
  EXPECT_EQ(quorvia::files::read_file(target), "neuer");
  EXPECT_FALSE(fs::exists(stored));
  EXPECT_TRUE(fs::is_empty(staging_dir(ROOT())));

  // A staged file that no committed step names is a leftover of a killed writer.
  quorvia::files::atomic_write(staging_dir(ROOT()) / "9_abc.part", "rest");
  recover_document_store(con);
  EXPECT_TRUE(fs::is_empty(staging_dir(ROOT())));
}

// A connection keeps to the project whose database it is open on (the desktop works on the
// project its folder field names, whatever the process-wide paths say): staged files, planned
// moves and the recovery of a killed writer's steps all happen below that project, and the
// process's own project is neither read nor changed.
TEST(FileJournal, AConnectionKeepsToTheProjectItIsOpenOn) {
  TempProject process;
  const fs::path other = fs::weakly_canonical(process.root()).parent_path() /
                         (process.root().filename().string() + "_anderes_projekt");
  fs::remove_all(other);
  {
    Connection con = connect(other, 5);
    init_db(con);
    EXPECT_EQ(project_root_of(con), other);
    const fs::path target = document_storage_path(other, 7, "Vorlage.pdf", "application/pdf");
    const fs::path staged = stage_file(con, 7, "neu", target);
    EXPECT_EQ(staged.parent_path(), staging_dir(other));
    EXPECT_EQ(con.scalar_text("SELECT target FROM document_file_journal"), "data/documents/000/007/7_Vorlage.pdf");
    con.commit();
    EXPECT_EQ(quorvia::files::read_file(target), "neu");
    EXPECT_TRUE(fs::is_empty(staging_dir(other)));

    // What a writer killed after its commit leaves: a step still waiting at its source.
    const fs::path left = staging_dir(other) / "8_abc.part";
    quorvia::files::atomic_write(left, "liegen geblieben");
    struct stat st {};
    ASSERT_EQ(::stat(left.c_str(), &st), 0);
    con.execute("INSERT INTO document_file_journal (source, target, device, inode) VALUES (?, ?, ?, ?)",
                {relative_to_root(left, other), "data/documents/000/008/8_Bericht.pdf",
                 static_cast<std::int64_t>(st.st_dev), static_cast<std::int64_t>(st.st_ino)});
    con.commit();
    EXPECT_TRUE(document_steps_pending(con));
    init_db(con);
    EXPECT_EQ(quorvia::files::read_file(other / "data/documents/000/008/8_Bericht.pdf"), "liegen geblieben");
    EXPECT_FALSE(document_steps_pending(con));
  }
  EXPECT_EQ(ROOT(), process.root());
  EXPECT_FALSE(fs::exists(process.path("data/documents/000")));
  // A database outside any project's folders belongs to the process's project.
  EXPECT_EQ(project_root_of(Connection(other / "lose.sqlite", 5)), ROOT());
  fs::remove_all(other);
}

// A folder of a project removed while a run writes in it: the project folder or its data folder is
// not made anew at the vanished place (the store made data/documents there again and left files in
// it), and both the store and the database say that the folder is gone, not that the database is
// write-protected (SQLite's SQLITE_READONLY_DBMOVED); the database file removed alone is named as
// such; the documents folder alone is made anew below the data folder, and the file is stored.
TEST(FileJournal, AFolderOfAProjectRemovedWhileItsRunWritesIsNamedAndNotMadeAnew) {
  TempProject process;
  const fs::path other = fs::weakly_canonical(process.root()).parent_path() /
                         (process.root().filename().string() + "_entferntes_projekt");
  const fs::path db = other / "data" / "quorvia.sqlite";
  const std::string db_gone = "Die Datenbank " + db.string() + " wurde gelöscht, verschoben oder ersetzt, während sie geöffnet war.";
  struct Case {
    const char* what;
    fs::path removed;
    std::string staging;   // what storing a file says; empty: it is stored
    std::string writing;   // what a row's write says; empty: it is written
  };
  const Case cases[] = {
      {"the project folder", other, quorvia::files::folder_gone_text(other), quorvia::files::folder_gone_text(other)},
      {"its data folder", other / "data", quorvia::files::folder_gone_text(other / "data"),
       quorvia::files::folder_gone_text(other / "data")},
      {"the database file alone", db, db_gone, db_gone},
      {"the documents folder alone", other / "data" / "documents", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(other);
    ensure_dirs(other);  // each case a project begun anew, as a first load begins it
    Connection con = connect(other, 5);
    init_db(con);
    fs::remove_all(c.removed);
    const fs::path target = document_storage_path(other, 7, "Vorlage.pdf", "application/pdf");
    try {
      stage_file(con, 7, "neu", target);
      con.commit();
      EXPECT_EQ(c.staging, "");
      EXPECT_EQ(quorvia::files::read_file(target), "neu");
    } catch (const std::exception& error) {
      EXPECT_EQ(quorvia::failure_text(error), c.staging);
      EXPECT_TRUE(dynamic_cast<const std::system_error*>(&error) || dynamic_cast<const DatabaseError*>(&error));
      con.rollback();
    }
    try {
      con.execute("INSERT INTO scrape_runs (started_at, mode) VALUES ('2026-03-01T10:00:00+01:00', 'scrape')");
      con.commit();
      EXPECT_EQ(c.writing, "");
    } catch (const DatabaseError& error) {
      EXPECT_EQ(quorvia::failure_text(error), c.writing);
      EXPECT_EQ(error.code(), SQLITE_READONLY_DBMOVED);
      EXPECT_TRUE(error.file_failure());
    }
    con.close();
    if (!c.staging.empty() && c.removed != db) {
      EXPECT_FALSE(fs::exists(c.removed));
    }
  }
  fs::remove_all(other);
}

// A shard folder on a file system of its own (a mounted disk): a committed file is copied
// there whole, over what a killed copy left, and only then leaves the staging folder; a full disk keeps the staged file and
// its step for a later run, with no half copy in the shard.
TEST(FileJournal, AFileMovesOntoAnotherFileSystemWhole) {
  TempProject project;
  Connection con = project.connect();
  const fs::path shard = document_shard_dir(ROOT(), 5).parent_path();
  quorvia::test_support::SmallDisk disk(shard, 1 << 20);
  if (!disk.mounted()) GTEST_SKIP() << "kein Recht, ein Dateisystem einzuhängen";

  const fs::path target = document_shard_dir(ROOT(), 5) / "5_Vorlage.pdf";
  // What a copy killed half-way left there: the next copy takes its place.
  quorvia::files::atomic_write(quorvia::files::retry_path_beside(target), "halb");
  const std::string bytes(300 * 1024, 'v');
  stage_file(con, 5, bytes, target);
  con.commit();
  EXPECT_EQ(quorvia::files::read_file(target), bytes);
  EXPECT_TRUE(fs::is_empty(staging_dir(ROOT())));
  EXPECT_FALSE(document_steps_pending(con));

  const fs::path big = document_shard_dir(ROOT(), 6) / "6_Haushalt.pdf";
  const fs::path staged = stage_file(con, 6, std::string(900 * 1024, 'h'), big);
  std::string failure;
  try {
    con.commit();
  } catch (const std::exception& error) {
    failure = error.what();
  }
  EXPECT_NE(failure.find("Datenträger voll"), std::string::npos) << failure;
  EXPECT_TRUE(document_steps_pending(con));
  EXPECT_FALSE(fs::exists(big));
  EXPECT_TRUE(fs::exists(staged));
  std::vector<std::string> left;
  for (const auto& entry : fs::recursive_directory_iterator(shard)) left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"005", "006", "5_Vorlage.pdf"}));
}

// The copy onto another file system goes to a fixed working name; whatever a copied or shared
// project folder holds there (a pipe, a link out, dangling or to /dev/zero, another name of a
// file elsewhere) is replaced, and the file it led to keeps its bytes.
TEST(FileJournal, AMoveOntoAnotherFileSystemWritesThroughNothingAtItsWorkingName) {
  TempProject project;
  Connection con = project.connect();
  const fs::path shard = document_shard_dir(ROOT(), 5).parent_path();
  quorvia::test_support::SmallDisk disk(shard, 1 << 20);
  if (!disk.mounted()) GTEST_SKIP() << "kein Recht, ein Dateisystem einzuhängen";
  // On the same file system, so that a hard link can lead to it.
  const fs::path outside = shard / "fremd" / "fremd.bin";
  fs::create_directories(outside.parent_path());
  quorvia::files::atomic_write(outside, "fremde Bytes");
  std::int64_t id = 5;
  for (const auto& thing : quorvia::test_support::foreign_things()) {
    if (thing.what == "Ordner") continue;  // no file to replace: the copy fails, as any failed copy
    SCOPED_TRACE(thing.what);
    const fs::path target = document_shard_dir(ROOT(), id) / (std::to_string(id) + "_Vorlage.pdf");
    fs::create_directories(target.parent_path());
    thing.put(quorvia::files::retry_path_beside(target), outside);
    stage_file(con, id, "eigene Bytes", target);
    con.commit();
    EXPECT_EQ(quorvia::files::read_file(target), "eigene Bytes");
    EXPECT_FALSE(fs::exists(fs::symlink_status(quorvia::files::retry_path_beside(target))));
    EXPECT_EQ(quorvia::files::read_file(outside), "fremde Bytes");
    EXPECT_FALSE(fs::exists(fs::symlink_status(quorvia::test_support::dangling_target(outside))));
    ++id;
  }
}
