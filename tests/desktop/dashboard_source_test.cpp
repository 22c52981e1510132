// The scan dashboard's sources without a window: which scan runs are a run's own when its state
// file saved it as running (by its token, or for a state file of an older version up to the
// first run that did not end ok), how that run ended, and the token kept in the state file.

#include "desktop/scan/dashboard_source.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "desktop/project.h"
#include "portal/common/files.h"
#include "portal/setup/schema.h"
#include "portal/store/db.h"

namespace fs = std::filesystem;
using namespace quorvia::desktop;

namespace {

class DashboardSource : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("quorvia_dashboard_source_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "data");
    project_ = project_at(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  struct Recorded {
    const char* mode;
    const char* status;
    const char* started;
    const char* finished;  // nullptr while running
    const char* note;
    const char* token;  // nullptr for a run of another origin
  };
  // A fresh database holding `runs` (ids from 1 in this order); no run marks were ever taken
  // beside it, so a run still "running" was left behind.
  void record(const std::vector<Recorded>& runs) {
    fs::remove(project_.db_path);
    quorvia::portal::Connection con = connect_writable(project_);
    quorvia::portal::init_db(con);
    const auto text_or_null = [](const char* text) { return text ? std::optional<std::string>(text) : std::nullopt; };
    for (const Recorded& run : runs)
      con.execute(
          "INSERT INTO scrape_runs (mode, status, started_at, finished_at, note, run_token) "
          "VALUES (?, ?, ?, ?, ?, ?)",
          {run.mode, run.status, run.started, text_or_null(run.finished), run.note, text_or_null(run.token)});
    con.commit();
  }

  fs::path root_;
  Project project_;
};

constexpr const char* TOKEN = "3c9a1f7e5b2d4c6a8e0f1a3b5c7d9e2f";
constexpr const char* STARTED = "2026-03-01T10:00:00+01:00";

// A killed Vollscan, its runs later closed as stale by the crontab's rescan, which ended ok: the
// Vollscan ended "abgebrochen" by its own runs alone, and the closer's runs are not its own; a
// state file of an older version keeps no token, so its own runs end at the first that did not
// end ok. Its own runs well, with another process's run between them, tell its own result.
TEST_F(DashboardSource, ARunSavedAsRunningIsSettledByItsOwnScanRuns) {
  const std::vector<Recorded> killed_then_closed = {
      {"prescan", "ok", "2026-03-01T10:00:01+01:00", "2026-03-01T10:00:40+01:00", "4 Zukunftssitzungen", TOKEN},
      {"managed-rescan", "stopped", "2026-03-01T10:00:41+01:00", "2026-03-02T03:00:02+01:00",
       "Vom Nachscan-Manager als stale geschlossen", TOKEN},
      {"prescan", "ok", "2026-03-02T03:00:03+01:00", "2026-03-02T03:00:30+01:00", "1 Zukunftssitzungen", nullptr},
      {"managed-rescan", "ok", "2026-03-02T03:00:31+01:00", "2026-03-02T03:20:00+01:00", "12 Nachscans", nullptr}};
  struct Case {
    const char* what;
    std::vector<Recorded> runs;
    std::string token;  // as the state file keeps it
    std::string status;
    std::string result;
    std::vector<std::int64_t> own;
    bool left_behind = false;
  };
  const std::vector<Case> cases = {
      {"closed as stale by the crontab's rescan", killed_then_closed, TOKEN, "abgebrochen", "", {1, 2}},
      {"the same, saved by an older version", killed_then_closed, "", "abgebrochen", "", {1, 2}},
      {"its own runs ok, another process's run between them",
       {{"prescan", "ok", "2026-03-01T10:00:01+01:00", "2026-03-01T10:00:40+01:00", "4 Zukunftssitzungen", TOKEN},
        {"crawl-historical-memberships", "error", "2026-03-01T10:00:20+01:00", "2026-03-01T10:00:50+01:00",
         "Portal nicht erreichbar", nullptr},
        {"managed-rescan", "ok", "2026-03-01T10:00:41+01:00", "2026-03-01T10:30:00+01:00", "40 Nachscans", TOKEN}},
       TOKEN,
       "erfolgreich beendet",
       "40 Nachscans",
       {1, 3}},
      {"its own run failed, another's ended ok after it",
       {{"managed-rescan", "error", "2026-03-01T10:00:01+01:00", "2026-03-01T10:05:00+01:00", "Datenträger voll",
         TOKEN},
        {"managed-rescan", "ok", "2026-03-01T10:06:00+01:00", "2026-03-01T10:10:00+01:00", "3 Nachscans", nullptr}},
       TOKEN,
       "mit Fehler beendet",
       "Datenträger voll",
       {1}},
      {"its own run left running by a killed process",
       {{"managed-rescan", "running", "2026-03-01T10:00:01+01:00", nullptr, "weekly follow-up", TOKEN},
        {"managed-rescan", "ok", "2026-03-01T11:00:00+01:00", "2026-03-01T11:10:00+01:00", "3 Nachscans", nullptr}},
       TOKEN,
       "abgebrochen",
       "",
       {1},
       true},
      {"a run that recorded no scan run of its own (a download)",
       {{"managed-rescan", "ok", "2026-03-01T10:06:00+01:00", "2026-03-01T10:10:00+01:00", "3 Nachscans", nullptr}},
       TOKEN,
       "beendet (Ergebnis nicht erfasst)",
       "",
       {}},
      {"saved by an older version, every run ok",
       {{"prescan", "ok", "2026-03-01T10:00:01+01:00", "2026-03-01T10:00:40+01:00", "4 Zukunftssitzungen", nullptr},
        {"managed-rescan", "ok", "2026-03-01T10:00:41+01:00", "2026-03-01T10:30:00+01:00", "40 Nachscans", nullptr}},
       "",
       "erfolgreich beendet",
       "40 Nachscans",
       {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    record(c.runs);
    StoredRun saved;
    saved.label = "Vollscan";
    saved.started_at = STARTED;
    saved.token = c.token;
    const StoredEnd end = read_stored_end(project_, saved);
    EXPECT_EQ(stored_end_status(end), c.status);
    EXPECT_EQ(end.result, c.result);
    EXPECT_EQ(end.run_ids, c.own);
    EXPECT_EQ(end.left_behind, c.left_behind);
    if (c.own.empty()) continue;
    // Its end is the newest own run's.
    const Recorded& newest = c.runs[static_cast<std::size_t>(c.own.back() - 1)];
    EXPECT_EQ(end.finished_at, newest.finished ? newest.finished : "");
  }
}

// The token stays in the state file while the run is saved as running, for the window after
// this one; an ended run keeps none.
TEST_F(DashboardSource, TheStateFileKeepsTheTokenOfARunningRun) {
  const fs::path path = root_ / "data" / "scan_progress.json";
  SavedDashboard saved;
  saved.status = "running";
  saved.run = {"Vollscan", STARTED, 4242, "logs/scan-manager-rescan-20260301-100000.log", "", TOKEN};
  write_saved_dashboard(path, saved);
  std::optional<SavedDashboard> read = read_saved_dashboard(root_);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->run.token, TOKEN);
  EXPECT_EQ(read->run.started_at, STARTED);
  EXPECT_EQ(read->run.pid, 4242);

  saved.status = "abgebrochen";
  saved.ended_at = "2026-03-01T10:30:00+01:00";
  write_saved_dashboard(path, saved);
  read = read_saved_dashboard(root_);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->run.token, "");
  EXPECT_EQ(quorvia::files::read_file(path).find("run_token"), std::string::npos);
}

}  // namespace
