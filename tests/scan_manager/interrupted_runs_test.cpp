// ratssonde-cli's first load and document download killed (SIGKILL) at named
// points, among them the steps that derive a stored document's rows, end after a second
// run exactly as an uninterrupted run does: sessions, agenda, rescan queue, documents,
// derived rows and files. A status after a writer killed between its commit and its
// file steps puts the files in place. Files that are no files (an HTML page or other
// bytes named a PDF, a compressed bomb) are refused with a German line and exit 1, and a
// download of any size keeps the program's memory small. The journal that a writer killed
// inside a transaction leaves, or one cut off from its folder, no longer stops the daily
// pre-scan: it is played back and the pre-scan ends as an uninterrupted one.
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
#include "portal/store/settings.h"
#include "portal/store/db.h"
#include "scan_manager/ratssonde_child.h"
#include "support/fixture_portal.h"
#include "support/project_state.h"
#include "support/quorvia_process.h"
#include "support/sanitizers.h"
#include "support/small_disk.h"
#include "support/temp_project.h"

namespace fs = std::filesystem;
using namespace quorvia;
using quorvia::test_support::TempProject;
using quorvia::testing::copy_project;
using quorvia::testing::FixtureFault;
using quorvia::testing::FixturePortal;
using quorvia::testing::joined;
using quorvia::testing::project_state;

namespace {

constexpr int SESSIONS = 4;  // the generated portal numbers its sessions from 1000

struct Outcome {
  int status = -1;  // raw wait status
  long peak_rss_kb = 0;
};

// ratssonde-cli with `args` in project `home`, its output discarded; `kill_at` names the
// point where it kills itself (empty: none).
Outcome ratssonde(const fs::path& home, const std::string& base_url, std::vector<std::string> args,
                  const std::string& kill_at = "") {
  args.insert(args.begin(), scan::testing::ratssonde_cli());
  args.insert(args.begin() + 2, {"--project-root", home.string()});
  std::vector<std::string> env = {"QUORVIA_BASE_URL=" + base_url, "HOME=" + home.string(),
                                  "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")};
  if (!kill_at.empty()) env.push_back("QUORVIA_TEST_KILL_AT=" + kill_at);
  Outcome outcome;
  outcome.status = quorvia::testing::run_to_wait_status(args, env, true, &outcome.peak_rss_kb);
  return outcome;
}

bool exited(const Outcome& outcome, int code) { return WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) == code; }
bool killed(const Outcome& outcome) { return WIFSIGNALED(outcome.status) && WTERMSIG(outcome.status) == SIGKILL; }

// The generated portal's sessions as a seed list.
fs::path write_seed_list(const fs::path& folder, const FixturePortal& portal) {
  const fs::path seeds = folder / "seeds.csv";
  std::ofstream out(seeds);
  out << "url\n";
  for (int i = 0; i < SESSIONS; ++i) out << portal.url("si0057.php?__ksinr=" + std::to_string(1000 + i)) << "\n";
  return seeds;
}

// Each case killed in a project of its own, side by side, then run again to its end.
struct KillCase {
  std::string kill_at{};
  bool killed = false;
  bool rerun_ok = false;
  std::vector<std::string> state{};
};

void run_cases(std::vector<KillCase>& cases, const fs::path& scratch, const fs::path& start,
               const std::function<Outcome(const fs::path&, const std::string&)>& run) {
  std::vector<std::thread> workers;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    workers.emplace_back([&, i] {
      const fs::path work = scratch / ("lauf-" + std::to_string(i));
      copy_project(start, work);
      cases[i].killed = killed(run(work, cases[i].kill_at));
      cases[i].rerun_ok = exited(run(work, ""), 0);
      cases[i].state = project_state(work);
    });
  }
  for (auto& worker : workers) worker.join();
}

class InterruptedRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    FixturePortal::Options options;
    options.generate = SESSIONS;
    options.set_base_url = false;
    portal_ = std::make_unique<FixturePortal>(options);
    empty_ = scratch_.path("leer");
    quorvia::testing::make_empty_project(empty_);
    seeds_ = write_seed_list(scratch_.root(), *portal_);
  }
  Outcome bootstrap(const fs::path& home, const std::string& kill_at, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"bootstrap", "--seed-file", seeds_.string(), "--delay", "0", "--quiet",
                                     "--status-every", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    return ratssonde(home, portal_->base_url(), args, kill_at);
  }

  TempProject scratch_;
  std::unique_ptr<FixturePortal> portal_;
  fs::path empty_;
  fs::path seeds_;
};

}  // namespace

// A first load skips the sessions it finds stored; a session stored in part (its search
// text short, its rescan-queue row, agenda items or documents missing) would stay so.
TEST_F(InterruptedRuns, KilledFirstLoadEndsAsAnUninterruptedOne) {
  const fs::path reference = scratch_.path("referenz");
  copy_project(empty_, reference);
  ASSERT_TRUE(exited(bootstrap(reference, ""), 0));
  const std::vector<std::string> whole = project_state(reference);
  ASSERT_EQ(std::count_if(whole.begin(), whole.end(), [](const std::string& l) { return l.rfind("sessions:", 0) == 0; }),
            SESSIONS);

  std::vector<KillCase> cases = {{"store-text@3"},         {"store-normalized@8"}, {"classify-evaluated@1"},
                                 {"store-classified@14"}, {"session-commit@2"},   {"journal-committed@2"},
                                 {"journal-step@9"}};
  run_cases(cases, scratch_.root(), empty_,
            [this](const fs::path& home, const std::string& kill_at) { return bootstrap(home, kill_at); });
  for (const auto& c : cases) {
    SCOPED_TRACE("kill at " + c.kill_at);
    EXPECT_TRUE(c.killed) << "the kill point was not reached";
    EXPECT_TRUE(c.rerun_ok);
    EXPECT_EQ(joined(c.state), joined(whole));
  }
}

// The download of missing files stores each file with its derived rows; a file stored
// without them would never be taken up again (the next download finds it present).
TEST_F(InterruptedRuns, KilledDownloadEndsAsAnUninterruptedOne) {
  const fs::path listed = scratch_.path("ohne-dateien");
  copy_project(empty_, listed);
  ASSERT_TRUE(exited(bootstrap(listed, "", {"--no-download-docs"}), 0));
  const auto download = [this](const fs::path& home, const std::string& kill_at) {
    return ratssonde(home, portal_->base_url(), {"download-documents", "--all-mandants", "--delay", "0"}, kill_at);
  };
  const fs::path reference = scratch_.path("referenz");
  copy_project(listed, reference);
  ASSERT_TRUE(exited(download(reference, ""), 0));
  const std::vector<std::string> whole = project_state(reference);
  ASSERT_NE(joined(whole).find("credit_document_metrics:"), std::string::npos);

  std::vector<KillCase> cases = {{"store-staged@2"},     {"store-normalized@4"}, {"classify-evaluated@1"},
                                 {"store-classified@7"}, {"journal-committed@5"}};
  run_cases(cases, scratch_.root(), listed, download);
  for (const auto& c : cases) {
    SCOPED_TRACE("kill at " + c.kill_at);
    EXPECT_TRUE(c.killed) << "the kill point was not reached";
    EXPECT_TRUE(c.rerun_ok);
    EXPECT_EQ(joined(c.state), joined(whole));
  }
}

// Killed between the commit of a session and its file steps, the rows name files that
// still wait in the staging folder; the status, which reads only, puts them in place first.
TEST_F(InterruptedRuns, StatusPutsFilesOfAKilledWriterInPlace) {
  const fs::path home = scratch_.path("projekt");
  copy_project(empty_, home);
  ASSERT_TRUE(killed(bootstrap(home, "journal-committed@1")));
  const std::string waiting = joined(project_state(home));
  ASSERT_NE(waiting.find("broken: "), std::string::npos) << waiting;
  ASSERT_NE(waiting.find(".staging/"), std::string::npos) << waiting;

  ASSERT_TRUE(exited(ratssonde(home, portal_->base_url(), {"status"}), 0));
  const std::string placed = joined(project_state(home));
  EXPECT_EQ(placed.find("broken: "), std::string::npos) << placed;
  EXPECT_EQ(placed.find(".staging/"), std::string::npos) << placed;
}

// Answers that are no files fail the download with a German reason, whatever type they
// declare; a file of any size streams to disk, so the program stays small.
TEST_F(InterruptedRuns, HostileFilesAreRefusedAndMemoryStaysSmall) {
  const fs::path listed = scratch_.path("ohne-dateien");
  copy_project(empty_, listed);
  ASSERT_TRUE(exited(bootstrap(listed, "", {"--no-download-docs"}), 0));
#if QUORVIA_ADDRESS_SANITIZER
  // An AddressSanitizer build holds freed memory in quarantine: its size says nothing here.
  constexpr long MEMORY_CAP_KB = 1024 * 1024;
#else
  constexpr long MEMORY_CAP_KB = 100 * 1024;
#endif
  constexpr long long HUGE_BYTES = 150ll << 20;

  // The first file of the download for this mandant (the first session's invitation)
  // answers as each case says.
  const std::string first = "getfile.php?id=200000&type=do";
  struct Case {
    const char* name;
    FixtureFault fault;
    const char* reason;  // empty: stored
  } cases[] = {
      {"HTML-Fehlerseite als PDF", {.body = "html_error", .type = "application/pdf"},
       "Das Portal lieferte eine HTML-Seite statt der Datei."},
      {"300 MB ohne PDF-Kopf als PDF", {.body = "huge", .size = 300ll << 20, .type = "application/pdf"},
       "Das Portal lieferte keine PDF-Datei, obwohl die Antwort eine ankündigt."},
      {"komprimierte Bombe als PDF", {.body = "gzip_bomb", .size = 256ll << 20, .type = "application/pdf"},
       "Das Portal lieferte keine PDF-Datei, obwohl die Antwort eine ankündigt."},
      {"150 MB PDF", {.body = "huge_pdf", .size = HUGE_BYTES}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    portal_->reset();
    portal_->set_fault(first, c.fault);
    const fs::path home = scratch_.path("projekt");
    copy_project(listed, home);
    const scan::testing::ChildResult printed = scan::testing::run_ratssonde(
        {"download-documents", "--project-root", home.string(), "--mandant", "Gemeinde Ostrel", "--delay", "0",
         "--skip-analysis"},
        {{"QUORVIA_BASE_URL", portal_->base_url()}});
    EXPECT_LT(printed.peak_rss_kb, MEMORY_CAP_KB);
    portal::Connection con(home / "data/quorvia.sqlite", 5.0);
    const portal::Row row = *con.query_one("SELECT * FROM documents WHERE id = 200000");
    if (std::string(c.reason).empty()) {
      EXPECT_EQ(printed.code, 0) << printed.err;
      EXPECT_EQ(row.int_or("size_bytes"), HUGE_BYTES);
      EXPECT_EQ(row.str("text_status"), "kein extrahierbarer PDF-Text");
      EXPECT_EQ(fs::file_size(home / row.str("local_path")), static_cast<std::uintmax_t>(HUGE_BYTES));
    } else {
      EXPECT_EQ(printed.code, 1);
      EXPECT_NE(printed.err.find(c.reason), std::string::npos) << printed.err;
      EXPECT_EQ(row.str("text_status"), std::string("Downloadfehler: ") + c.reason);
      EXPECT_EQ(row.str("local_path"), "");
    }
    EXPECT_TRUE(fs::is_empty(home / "data/documents/.staging"));
  }
}

namespace {

constexpr const char* KILLED_WRITER_DB = "QUORVIA_TEST_KILLED_WRITER_DB";

// Sessions of a past year that no pre-scan reads, so many that the transaction outgrows the page
// cache of 20 pages: SQLite writes changed pages into the database file, their old content
// synced into the journal, long before the commit (as a large write of a real project does).
void write_past_sessions(portal::Connection& con) {
  con.execute("PRAGMA cache_size = 20");
  con.execute(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
      "INSERT INTO sessions (id, url, session_date, first_seen_at, last_seen_at, raw_text) "
      "SELECT 900000 + i, 'halb-geschrieben-' || i, '2001-01-01', 't', 't', printf('%.*c', 900, 'x') FROM n");
}

}  // namespace

// Run only as the child of the tests below: the project's writer, killed with the write above
// half done.
TEST(KilledWriter, ChildKilledMidTransaction) {
  const char* path = std::getenv(KILLED_WRITER_DB);
  if (!path) GTEST_SKIP() << "only as the child process of the tests of a killed writer";
  portal::Connection con(path, 5);
  con.execute("PRAGMA journal_mode = DELETE");
  write_past_sessions(con);
  raise(SIGKILL);
}

namespace {

// The writer above, killed on the project at `home`; whether it died so and left its journal.
bool kill_writer_mid_transaction(const fs::path& home) {
  const fs::path db = home / "data/quorvia.sqlite";
  const int status = quorvia::testing::run_to_wait_status(
      {"/proc/self/exe", "--gtest_filter=KilledWriter.ChildKilledMidTransaction"},
      {std::string(KILLED_WRITER_DB) + "=" + db.string()}, false);
  return killed(Outcome{status}) && fs::exists(db.string() + "-journal");
}

// A portal of sessions in the coming year, which every pre-scan reads.
class InterruptedWrites : public ::testing::Test {
 protected:
  void SetUp() override {
    FixturePortal::Options options;
    options.generate = SESSIONS;
    options.start_year = std::stoi(portal::today().substr(0, 4)) + 1;
    options.set_base_url = false;
    portal_ = std::make_unique<FixturePortal>(options);
    start_ = scratch_.path("start");
    quorvia::testing::make_empty_project(start_);
    EXPECT_EQ(prescan(start_).code, 0);
    const fs::path reference = scratch_.path("referenz");
    copy_project(start_, reference);
    EXPECT_EQ(prescan(reference).code, 0);
    whole_ = project_state(reference);
    EXPECT_EQ(std::count_if(whole_.begin(), whole_.end(),
                            [](const std::string& l) { return l.rfind("sessions:", 0) == 0; }),
              SESSIONS);
  }
  // A copy of the project after the first pre-scan, without its state file: the next pre-scan
  // that succeeds writes it.
  fs::path copy_of_start() {
    const fs::path home = scratch_.path("projekt");
    copy_project(start_, home);
    fs::remove(home / "data/prescan_state.json");
    return home;
  }
  scan::testing::ChildResult prescan(const fs::path& home) {
    return scan::testing::run_ratssonde({"prescan", "--project-root", home.string(), "--delay", "0", "--quiet"},
                                        {{"QUORVIA_BASE_URL", portal_->base_url()}});
  }
  // What an uninterrupted pre-scan leaves, and that it left its state file today.
  void expect_uninterrupted(const fs::path& home, const scan::testing::ChildResult& printed) {
    EXPECT_EQ(printed.code, 0) << printed.err;
    EXPECT_EQ(printed.err, "");
    EXPECT_FALSE(fs::exists(home / "data/quorvia.sqlite-journal"));
    EXPECT_EQ(joined(project_state(home)), joined(whole_));
    EXPECT_NE(files::read_file(home / "data/prescan_state.json")
                  .find("\"last_success_date\": \"" + portal::today() + "\""),
              std::string::npos);
  }

  TempProject scratch_;
  std::unique_ptr<FixturePortal> portal_;
  fs::path start_;
  std::vector<std::string> whole_;
};

}  // namespace

// A writer killed inside a transaction leaves its journal beside the database: the pre-scan,
// which looks at the format on a read-only connection first, plays it back as a writer would
// and runs; it no longer calls the database write-protected.
TEST_F(InterruptedWrites, APrescanAfterAWriterKilledMidTransactionRunsAsAnUninterruptedOne) {
  const fs::path home = copy_of_start();
  ASSERT_TRUE(kill_writer_mid_transaction(home));
  expect_uninterrupted(home, prescan(home));
}

// data/ moved away while a writer's transaction was open and moved back: the commit could not
// remove the journal from the folder it no longer found, so the journal waits there as after a kill.
TEST_F(InterruptedWrites, APrescanAfterTheDataFolderWasMovedAwayFromAWriterAndBackRuns) {
  const fs::path home = copy_of_start();
  const fs::path data = home / "data";
  const fs::path moved = home / "data-verschoben";
  {
    portal::Connection writer(data / "quorvia.sqlite", 5);
    writer.execute("PRAGMA journal_mode = DELETE");
    write_past_sessions(writer);
    fs::rename(data, moved);
    EXPECT_THROW(writer.commit(), portal::DatabaseError);
  }
  fs::rename(moved, data);
  ASSERT_TRUE(fs::exists(data / "quorvia.sqlite-journal"));
  expect_uninterrupted(home, prescan(home));
}

// The journal is played back whatever the file's format: a rollback changes no format, and the
// pre-scan still refuses a newer one by its format, with the file as it was before the write.
TEST_F(InterruptedWrites, ANewerFormatWithTheJournalOfAKilledWriterIsRefusedForItsFormat) {
  const fs::path home = copy_of_start();
  const fs::path db = home / "data/quorvia.sqlite";
  portal::Connection(db, 5).execute_script("PRAGMA user_version = 16");
  const std::string before = files::read_file(db);
  ASSERT_TRUE(kill_writer_mid_transaction(home));
  const scan::testing::ChildResult printed = prescan(home);
  EXPECT_EQ(printed.code, 1);
  EXPECT_EQ(printed.err,
            "Quorvia Tiefenscan-Manager: Vorscan nicht gestartet. Datenbankformat 16 ist neuer als das unterstützte "
            "Format 15. Ein Vorscan ändert das Format der Datenbank nicht; bitte zuerst ihre Aktualisierung im "
            "Hauptfenster bestätigen (Schaltfläche „Status“) oder einen Tiefenscan starten.\n");
  EXPECT_TRUE(files::read_file(db) == before) << "the file is not as it was before the killed write";
  EXPECT_FALSE(fs::exists(db.string() + "-journal"));
}

// On a medium this process cannot write the journal cannot be played back: the status says what
// waits, not that the database is write-protected, and changes nothing.
TEST_F(InterruptedWrites, OnAReadOnlyMediumTheUnfinishedWriteIsNamed) {
  const fs::path medium = scratch_.path("nur-lesen");
  test_support::SmallDisk disk(medium, 64 << 20);
  if (!disk.mounted()) GTEST_SKIP() << "no right to mount a file system";
  fs::copy(start_, medium, fs::copy_options::recursive);
  ASSERT_TRUE(kill_writer_mid_transaction(medium));
  ASSERT_TRUE(disk.make_read_only());
  const fs::path db = medium / "data/quorvia.sqlite";
  const std::string before = files::read_file(db);
  const scan::testing::ChildResult r =
      scan::testing::run_ratssonde({"status", "--project-root", medium.string()}, {});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Die Datenbank " + db.string() +
                       " enthält einen unvollendeten Schreibvorgang eines unterbrochenen Laufs; er kann nur "
                       "abgeschlossen werden, wo die Datenbank beschrieben werden darf.\n");
  EXPECT_TRUE(files::read_file(db) == before) << "the file was changed";
  EXPECT_TRUE(fs::exists(db.string() + "-journal"));
}
