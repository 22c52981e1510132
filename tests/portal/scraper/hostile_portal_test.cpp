// A portal that misbehaves must not damage the local copy nor fill the
// memory. Maintenance and garbage pages answered with status 200, an HTML error page in
// place of a file (whatever type it declares) or a maintenance notice in plain text, a file name longer than the file system
// allows, huge pages and files, compressed answers that inflate without end and answers
// that trickle: each fails cleanly, and the stored rows and files stay as they were.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "portal/common/stop_request.h"
#include "portal/common/files.h"
#include "portal/scraper/http.h"
#include "portal/scraper/scraper.h"
#include "portal/store/db.h"
#include "portal/store/document_store.h"
#include "portal/store/file_journal.h"
#include "portal/store/settings.h"
#include "support/fixture_portal.h"
#include "support/quorvia_process.h"
#include "support/sanitizers.h"
#include "support/temp_project.h"
#include "quorvia_build_paths.h"

namespace fs = std::filesystem;
using namespace quorvia::portal;
using quorvia::test_support::TempProject;
using quorvia::testing::FixtureFault;
using quorvia::testing::FixturePortal;

namespace {

constexpr std::int64_t SESSION = 812;
constexpr std::int64_t TOPIC_DOCUMENT = TOP_DOCUMENT_ID_OFFSET + 5001;

class HostilePortal : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { portal_ = new FixturePortal(); }
  static void TearDownTestSuite() {
    delete portal_;
    portal_ = nullptr;
  }
  void SetUp() override {
    portal_->reset();
    set_sleep_function([](double) {});
    project_ = std::make_unique<TempProject>();
    con_ = std::make_unique<Connection>(project_->connect());
    con_->execute("INSERT INTO scrape_runs (started_at, mode) VALUES ('x', 'test')");
    con_->commit();
  }
  void TearDown() override {
    con_.reset();
    project_.reset();
    set_sleep_function(nullptr);
    set_transfer_limits(TransferLimits{});
  }
  SessionNetScraper scraper(std::int64_t run_id) {
    ScraperOptions options;
    options.polite_delay = 0;
    options.quiet = true;
    return SessionNetScraper(*con_, run_id, options);
  }
  // Rows and files of the session, without the times every read renews.
  std::vector<std::string> state() {
    std::vector<std::string> lines;
    for (const char* sql :
         {"SELECT id, title, session_label, mandant, committee, room, session_date, start_time, end_time, status, "
          "raw_text FROM sessions",
          "SELECT appearance_key, status FROM document_appearances ORDER BY appearance_key",
          "SELECT id, status, filename, local_path, sha256, text_status, text FROM documents ORDER BY id",
          "SELECT document_id, local_path, reason FROM document_versions ORDER BY id",
          "SELECT attendance_key, status FROM session_attendance ORDER BY attendance_key"}) {
      for (const Row& row : con_->query(sql)) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) line += row.str_at(i, "NULL") + " | ";
        lines.push_back(line);
      }
    }
    for (const auto& entry : fs::recursive_directory_iterator(DOCUMENT_DIR())) {
      if (entry.is_regular_file()) lines.push_back(entry.path().string() + " " + sha256_file(entry.path()));
    }
    std::sort(lines.begin(), lines.end());
    return lines;
  }
  // A first scrape of the session in run 1, committed.
  void scrape_once() {
    auto s = scraper(1);
    s.scrape_session(SESSION);
    ASSERT_GT(con_->scalar_int("SELECT COUNT(*) FROM documents WHERE local_path <> ''"), 3);
  }

  static FixturePortal* portal_;
  std::unique_ptr<TempProject> project_;
  std::unique_ptr<Connection> con_;
};

FixturePortal* HostilePortal::portal_ = nullptr;

}  // namespace

// Fault 4: a session page without facts and agenda is a failed fetch; nothing changes.
TEST_F(HostilePortal, MaintenanceOrGarbageSessionPageChangesNothing) {
  scrape_once();
  const std::vector<std::string> before = state();
  for (const char* body : {"maintenance", "garbage"}) {
    SCOPED_TRACE(body);
    portal_->reset();
    portal_->set_fault("si0057.php?__ksinr=812", FixtureFault{.body = body});
    auto s = scraper(2);
    try {
      s.scrape_session(SESSION);
      ADD_FAILURE() << "no error for a page without facts and agenda";
    } catch (const HttpError& error) {
      EXPECT_EQ(error.kind(), HttpError::Kind::Content);
      EXPECT_NE(std::string(error.what()).find("ohne Faktentabelle und ohne Tagesordnung"), std::string::npos);
    }
    con_->rollback();
    // Asked again like any failed request: three attempts.
    EXPECT_EQ(portal_->requests_for("si0057.php?__ksinr=812").size(), 3u);
    EXPECT_EQ(state(), before);
  }
}

// Fault 4: a topic page answered with a maintenance page keeps the stored topic and
// the listings that only it shows.
TEST_F(HostilePortal, MaintenanceTopicPageKeepsTheTopic) {
  scrape_once();
  const std::string text = *con_->scalar_text("SELECT text FROM documents WHERE id = ?", {TOPIC_DOCUMENT});
  const auto active = con_->scalar_int("SELECT COUNT(*) FROM document_appearances WHERE status = 'active'");
  portal_->set_fault("to0050.php?__ktonr=5001", FixtureFault{.body = "maintenance"});
  auto s = scraper(2);
  s.scrape_session(SESSION);
  EXPECT_EQ(con_->scalar_text("SELECT text FROM documents WHERE id = ?", {TOPIC_DOCUMENT}), text);
  EXPECT_EQ(con_->scalar_int("SELECT COUNT(*) FROM document_appearances WHERE status = 'active'"), active);
  EXPECT_EQ(con_->scalar_int("SELECT COUNT(*) FROM documents WHERE status = 'deleted'"), 0);
}

// Fault 5: an HTML error page where a file is stored is a failed download, whatever type it
// declares (a PDF's among them), and so is the web server's notice in plain text, in place of the
// stored PDFs and of the stored text file alike (before, the notice replaced each stored file,
// archived as an old version, and its text). The output says so in German.
TEST_F(HostilePortal, ANoticeInPlaceOfAStoredFileKeepsIt) {
  scrape_once();
  const std::vector<std::string> before = state();
  struct Case {
    const char* name;
    FixtureFault fault;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"an HTML page", FixtureFault{.body = "html_error"}, "Das Portal lieferte eine HTML-Seite statt der Datei."},
      {"an HTML page named a PDF", FixtureFault{.body = "html_error", .type = "application/pdf"},
       "Das Portal lieferte eine HTML-Seite statt der Datei."},
      {"a notice in plain text", FixtureFault{.body = "maintenance", .type = "text/plain; charset=UTF-8"},
       "Das Portal lieferte einen Hinweistext statt der Datei (Wartungs- oder Fehlermeldung?)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    portal_->reset();
    for (std::int64_t id : {7001, 7002, 7003, 7010, 7011})
      portal_->set_fault("getfile.php?id=" + std::to_string(id) + "&type=do", c.fault);
    auto s = scraper(1);  // the same run: a changed row would show at once
    ::testing::internal::CaptureStdout();
    s.scrape_session(SESSION);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(state(), before);
    for (std::int64_t id : {7001, 7003}) {
      EXPECT_NE(out.find("Download fehlgeschlagen, gespeicherte Datei bleibt: " +
                         portal_->url("getfile.php?id=" + std::to_string(id)) + "&type=do: " + c.reason),
                std::string::npos)
          << out;
    }
    // Not the file: asked once.
    EXPECT_EQ(portal_->requests_for("getfile.php?id=7001&type=do").size(), 1u);
  }
  EXPECT_EQ(con_->scalar_int("SELECT COUNT(*) FROM document_versions"), 0);
}

// Fault 3: a file name far beyond 255 bytes is stored under a name that fits, keeps its
// extension, and the session goes through every time.
TEST_F(HostilePortal, OverlongFileNameIsCutToFit) {
  portal_->set_fault("getfile.php?id=7001&type=do", FixtureFault{.body = "long_name", .size = 400});
  for (std::int64_t run : {1, 2}) {
    auto s = scraper(run);
    ASSERT_NO_THROW(s.scrape_session(SESSION));
  }
  const std::string local = *con_->scalar_text("SELECT local_path FROM documents WHERE id = 7001");
  const fs::path file = project_->path(local);
  ASSERT_TRUE(fs::is_regular_file(file)) << local;
  EXPECT_LE(file.filename().string().size(), 255u);
  EXPECT_EQ(file.extension(), ".pdf");
  EXPECT_EQ(con_->scalar_int("SELECT COUNT(*) FROM document_versions"), 0);
  EXPECT_TRUE(fs::is_empty(staging_dir(ROOT())));
}

// Fault 6: caps on pages, decoded sizes and documents, and a trickling answer.
TEST_F(HostilePortal, OversizedAndTricklingAnswersFail) {
  TransferLimits limits;
  limits.page_bytes = 1 << 20;
  limits.document_bytes = 1 << 20;
  set_transfer_limits(limits);
  scrape_once();
  const std::vector<std::string> before = state();

  // A huge page and a compressed bomb fail at once, without asking again.
  for (const char* body : {"huge", "gzip_bomb"}) {
    SCOPED_TRACE(body);
    portal_->reset();
    portal_->set_fault("si0057.php?__ksinr=812", FixtureFault{.body = body, .size = 64ll << 20});
    auto s = scraper(2);
    try {
      s.scrape_session(SESSION);
      ADD_FAILURE() << "no error for an oversized answer";
    } catch (const HttpError& error) {
      EXPECT_EQ(error.kind(), HttpError::Kind::TooLarge) << error.what();
      EXPECT_NE(std::string(error.what()).find("Antwort zu groß"), std::string::npos) << error.what();
    }
    con_->rollback();
    EXPECT_EQ(portal_->requests_for("si0057.php?__ksinr=812").size(), 1u);
    EXPECT_EQ(state(), before);
  }

  // An oversized file is a failed download that keeps the stored one; so is a compressed
  // one that begins like a PDF: the cap counts the bytes as they are decoded.
  portal_->reset();
  portal_->set_fault("getfile.php?id=7003&type=do", FixtureFault{.body = "huge", .size = 3 << 20});
  portal_->set_fault("getfile.php?id=7001&type=do", FixtureFault{.body = "gzip_bomb",
                                                                 .size = 64ll << 20,
                                                                 .type = "application/pdf",
                                                                 .prefix = "%PDF-1.4\n"});
  auto s = scraper(1);
  ::testing::internal::CaptureStdout();
  s.scrape_session(SESSION);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(state(), before);
  EXPECT_NE(out.find("getfile.php?id=7001&type=do: Antwort zu groß"), std::string::npos) << out;
  EXPECT_NE(out.find("getfile.php?id=7003&type=do: Antwort zu groß"), std::string::npos) << out;

  // Two bytes every 100 ms stay below the minimum rate: a time-out (here after 1 s).
  limits.slow_seconds = 1;
  set_transfer_limits(limits);
  portal_->set_fault("si0057.php?__ksinr=999", FixtureFault{.body = "trickle"});
  HttpSession session;
  try {
    session.request(portal_->url("si0057.php?__ksinr=999"));
    ADD_FAILURE() << "a trickle never timed out";
  } catch (const HttpError& error) {
    EXPECT_EQ(error.kind(), HttpError::Kind::Timeout) << error.what();
    EXPECT_EQ(std::string(error.what()).rfind("Zeitüberschreitung bei ", 0), 0u) << error.what();
  }
}

// a scrape whose files are a PDF of 150 MB and a compressed bomb named a PDF
// stays small (below 100 MB): files stream to the staging folder and are never held
// whole, and the bomb is refused on its first bytes. The real program, its peak memory as
// the system counts it.
TEST(HostileFiles, ScrapeMemoryStaysSmallWhateverAFileSize) {
  FixturePortal::Options options;
  options.generate = 1;  // session 1000 with files 200000 to 200004
  options.set_base_url = false;
  FixturePortal portal(options);
  TempProject project;
  constexpr long long HUGE_BYTES = 150ll << 20;
  portal.set_fault("getfile.php?id=200002&type=do",
                   FixtureFault{.body = "huge_pdf", .size = HUGE_BYTES});
  portal.set_fault("getfile.php?id=200004&type=do",
                   FixtureFault{.body = "gzip_bomb", .size = 256ll << 20, .type = "application/pdf"});
  const std::vector<std::string> args = {std::string(QUORVIA_BIN_DIR) + "/quorvia", "scrape", "--years", "2024",
                                         "--months", "1", "--polite-delay", "0", "--quiet"};
  const std::vector<std::string> env = {"QUORVIA_HOME=" + project.root().string(),
                                        "QUORVIA_BASE_URL=" + portal.base_url(),
                                        "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/bin")};
  long peak_kb = 0;
  const int status = quorvia::testing::run_to_wait_status(args, env, true, &peak_kb);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
#if !QUORVIA_ADDRESS_SANITIZER  // an AddressSanitizer build keeps freed memory in quarantine
  EXPECT_LT(peak_kb, 100 * 1024);
#endif

  Connection con = project.connect(false);
  const Row huge = *con.query_one("SELECT * FROM documents WHERE id = 200002");
  EXPECT_EQ(huge.int_or("size_bytes"), HUGE_BYTES);
  EXPECT_EQ(fs::file_size(project.path(huge.str("local_path"))), static_cast<std::uintmax_t>(HUGE_BYTES));
  EXPECT_EQ(con.scalar_text("SELECT text_status FROM documents WHERE id = 200004"),
            "Downloadfehler: Das Portal lieferte keine PDF-Datei, obwohl die Antwort eine ankündigt.");
  EXPECT_TRUE(fs::is_empty(staging_dir(ROOT())));
}
