// The database readiness check of the desktop: a fresh folder, older and newer formats with the
// user's answers, a refused removal while another writer holds the project, unreadable files,
// the status banner and line, and the stamp dates behind the update policy.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <QMainWindow>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "desktop/database_readiness.h"
#include "desktop/operation_bar.h"
#include "desktop/portal_desktop_app.h"
#include "desktop/tab_bar.h"
#include "desktop/scan/document_stock.h"
#include "desktop/scan/scan_panel.h"
#include "desktop/startup.h"
#include "portal/read/recorded_runs.h"
#include "portal/scan/manager_runs.h"
#include "portal/common/files.h"
#include "portal/setup/database.h"
#include "portal/store/db.h"
#include "portal/store/document_storage.h"
#include "portal/setup/schema.h"
#include "portal/store/settings.h"
#include "scan_manager/ratssonde_child.h"
#include "support/private_program.h"

namespace fs = std::filesystem;
using namespace quorvia::desktop;
using quorvia::portal::Connection;

namespace {

QTabWidget* notebook(PortalDesktopApp& app) { return app.window()->findChild<QTabWidget*>(); }

class Readiness : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() / ("quorvia_readiness_" + std::to_string(::getpid()));
    fs::remove_all(base_);
    fs::create_directories(base_ / "appdata");
    ::setenv("APPDATA", (base_ / "appdata").c_str(), 1);
    root_ = base_ / "projekt";
    ::setenv("QUORVIA_HOME", root_.c_str(), 1);
    fs::create_directories(root_);
    quorvia::portal::set_project_root(root_);
    options_.arm_timers = false;
    options_.prompts.ask_yes_no_cancel = [this](QWidget*, const QString& text) {
      questions_.push_back(text);
      return answer_;
    };
    options_.prompts.ask_warning_yes_no = [this](QWidget*, const QString& text) {
      questions_.push_back(text);
      return confirm_;
    };
    options_.prompts.error_box = [this](QWidget*, const QString& text) { errors_.push_back(text); };
  }
  void TearDown() override { fs::remove_all(base_); }

  std::unique_ptr<PortalDesktopApp> make_app() {
    auto app = std::make_unique<PortalDesktopApp>(options_);
    app->set_project_root_text(QString::fromStdString(root_.string()));
    return app;
  }
  static void read_summary(PortalDesktopApp& app) {
    app.readiness().load_summary();
    ASSERT_TRUE(QTest::qWaitFor([&app] { return !app.readiness().summary_pending(); }, 20000));
  }
  static void run_check(PortalDesktopApp& app) {
    app.refresh_all();
    ASSERT_TRUE(QTest::qWaitFor(
        [&app] { return !app.flags().database_busy && !app.readiness().summary_pending(); }, 60000));
  }
  // A set-up database with the given stored format.
  void make_database(int version) {
    fs::create_directories(root_ / "data");
    Connection con = quorvia::portal::connect(5);
    quorvia::portal::init_db(con);
    con.execute_script("PRAGMA user_version = " + std::to_string(version));
  }
  int stored_version() {
    Connection con(quorvia::portal::DB_PATH(), 5, Connection::Mode::ReadOnly);
    return static_cast<int>(con.scalar_int("PRAGMA user_version").value_or(-1));
  }
  std::string file_bytes() { return quorvia::files::read_file(quorvia::portal::DB_PATH()); }

  fs::path base_, root_;
  AppOptions options_;
  Prompts::Answer answer_ = Prompts::Answer::Yes;
  bool confirm_ = false;
  std::vector<QString> questions_, errors_;
};

TEST_F(Readiness, FreshFolderGetsAnEmptyDatabaseWithoutAQuestion) {
  auto app = make_app();
  run_check(*app);
  EXPECT_TRUE(questions_.empty());
  EXPECT_EQ(stored_version(), 15);
  EXPECT_EQ(app->policy_text(),
            "WICHTIG: Leere Datenbank wurde angelegt. Bitte im Tab Update / Scan den Erstabruf starten.");
  EXPECT_EQ(app->scan_panel().transfer_text(),
            "Leere Datenbank angelegt. Jetzt Erstdaten abrufen / fortsetzen starten.");
  EXPECT_EQ(app->tabs().current_page(), app->tabs().tab_page("Update / Scan"));
  EXPECT_EQ(notebook(*app)->tabText(notebook(*app)->currentIndex()), "Update / Scan");
  EXPECT_TRUE(app->status_text().startsWith("Sitzungen 0 | PDF-Dokumente 0 | TOP-Seiten 0 | Teilnahme 0 | "
                                            "Volltext 0 | Lauf -/- | DB "))
      << app->status_text().toStdString();
  EXPECT_EQ(quorvia::files::read_file(app_settings_path().parent_path() / "project_root.txt"), root_.string());
  EXPECT_EQ(app->operation_bar().percent(), 100.0);
  // Failures of loads go to the scan log of this tab, which keeps its end in view.
  app->show_error("Dokumente", "kaputt");
  EXPECT_TRUE(app->scan_panel().log_text().endsWith("Fehler Dokumente: kaputt\n"));

  // The new project's storage policy is the one its document stock shows: documents loaded when
  // they are opened, also for the scan manager, whose default for a project with a database
  // is the complete stock.
  EXPECT_EQ(quorvia::files::read_file(root_ / "config" / "document_storage_policy.json"),
            "{\n  \"mode\": \"on_demand\",\n  \"selected_mandants\": []\n}\n");
  EXPECT_EQ(app->document_stock().mode(), "on_demand");

  // A second check of the now current file asks nothing and counts it as not new.
  app->set_policy_text("");
  run_check(*app);
  EXPECT_TRUE(questions_.empty());
  EXPECT_TRUE(app->policy_text().startsWith("WICHTIG: Kein erfolgreicher Datenabruf bekannt."));
}

// A project that has a database keeps what it has: without a policy file it stays without one
// (its default, the complete stock, is what the window and the scan manager both show), and a
// policy the user saved is never replaced.
TEST_F(Readiness, AnExistingProjectKeepsItsPolicyOrItsDefault) {
  make_database(15);
  auto app = make_app();
  run_check(*app);
  EXPECT_FALSE(fs::exists(root_ / "config" / "document_storage_policy.json"));
  EXPECT_EQ(app->document_stock().mode(), "complete");

  // A project whose policy the user chose and whose database was removed by hand: the window
  // that had the database names it and makes none (the scan window's tests follow it to the
  // first load). A window that never had it, started with nothing remembered, makes the new
  // database with that policy.
  quorvia::portal::save_policy(root_, "selected", {"Amt Kelsand"});
  fs::remove(quorvia::portal::DB_PATH());
  run_check(*app);
  EXPECT_FALSE(fs::exists(quorvia::portal::DB_PATH()));
  EXPECT_EQ(app->status_text(), "Datenbank gelöscht oder verschoben");
  app.reset();
  fs::remove(app_settings_path());
  app = make_app();
  run_check(*app);
  EXPECT_EQ(stored_version(), 15);
  EXPECT_EQ(quorvia::portal::load_policy(root_), (quorvia::portal::StoragePolicy{"selected", {"Amt Kelsand"}}));
  EXPECT_EQ(app->document_stock().mode(), "selected");
}

// "Nein" to an older database removes it, and the project starts over as a new one: with the
// policy of a project without database, which its stock then shows.
TEST_F(Readiness, ADatabaseCreatedAnewGetsTheDefaultOfANewProject) {
  make_database(9);
  auto app = make_app();
  EXPECT_EQ(app->document_stock().mode(), "complete");
  answer_ = Prompts::Answer::No;
  confirm_ = true;
  run_check(*app);
  EXPECT_EQ(stored_version(), 15);
  EXPECT_EQ(quorvia::portal::load_policy(root_).mode, "on_demand");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !app->document_stock().pending(); }, 20000));
  EXPECT_EQ(app->document_stock().mode(), "on_demand");
}

// The check speaks for the folder it checked: naming another folder lowers the readiness the
// window's own writers wait for, until that folder's check has run.
TEST_F(Readiness, AnotherFolderWaitsForItsOwnCheck) {
  auto app = make_app();
  run_check(*app);
  ASSERT_TRUE(app->flags().database_ready);
  app->set_project_root_text(QString::fromStdString(root_.string()));  // the same folder again
  EXPECT_TRUE(app->flags().database_ready);
  const fs::path other = base_ / "andere";
  fs::create_directories(other);
  app->set_project_root_text(QString::fromStdString(other.string()));
  EXPECT_FALSE(app->flags().database_ready);
  EXPECT_FALSE(fs::exists(other / "data"));
  run_check(*app);
  EXPECT_TRUE(app->flags().database_ready);
  EXPECT_TRUE(fs::exists(other / "data" / "quorvia.sqlite"));

  // A folder typed while a check runs: the check's end does not make it ready, and nothing is
  // created there before its own check.
  const fs::path typed = base_ / "getippt";
  app->set_project_root_text(QString::fromStdString(root_.string()));
  app->refresh_all();
  ASSERT_TRUE(app->flags().database_busy);
  app->set_project_root_text(QString::fromStdString(typed.string()));
  ASSERT_TRUE(QTest::qWaitFor([&app] { return !app->flags().database_busy; }, 60000));
  EXPECT_FALSE(app->flags().database_ready);
  EXPECT_FALSE(fs::exists(typed));
}

TEST_F(Readiness, SecondClickWhileBusyOnlySaysSo) {
  auto app = make_app();
  app->refresh_all();
  ASSERT_TRUE(app->flags().database_busy);
  app->refresh_all();
  EXPECT_EQ(app->status_text(), "Datenbank wird bereits vorbereitet...");
  ASSERT_TRUE(QTest::qWaitFor([&app] { return !app->flags().database_busy; }, 60000));
  EXPECT_EQ(stored_version(), 15);
}

TEST_F(Readiness, NewerFormatIsNeverChanged) {
  make_database(16);
  const std::string before = file_bytes();
  auto app = make_app();
  answer_ = Prompts::Answer::Yes;
  run_check(*app);
  ASSERT_EQ(questions_.size(), 1u);
  EXPECT_TRUE(questions_[0].contains("hat das neuere Format 16. Diese Programmversion unterstützt Format 16 nicht."));
  EXPECT_TRUE(questions_[0].endsWith("\n\nJa: Datenbank behalten und automatisch aktualisieren.\nNein: Datenbank "
                                     "löschen und leer neu anlegen.\nAbbrechen: Keine Änderung vornehmen."));
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0], "Diese Datenbank kann nur mit einer neueren Programmversion geöffnet werden.");
  EXPECT_FALSE(app->operation_bar().visible());

  answer_ = Prompts::Answer::Cancel;
  run_check(*app);
  EXPECT_EQ(app->policy_text(), "Die vorhandene Datenbank wurde nicht verändert.");
  EXPECT_EQ(app->status_text(), "Datenbankprüfung abgebrochen");
  EXPECT_EQ(file_bytes(), before);
}

TEST_F(Readiness, OlderFormatMigratesOrIsRecreatedOnlyWhenNobodyWrites) {
  make_database(14);
  auto app = make_app();
  answer_ = Prompts::Answer::No;
  confirm_ = false;
  run_check(*app);
  EXPECT_TRUE(questions_.at(0).contains("im älteren Format 14 wurde gefunden. Benötigt wird Format 15."));
  EXPECT_TRUE(questions_.at(1).startsWith("Soll die vorhandene Datenbank wirklich endgültig gelöscht werden?"));
  EXPECT_EQ(app->status_text(), "Datenbank blieb erhalten");
  EXPECT_EQ(stored_version(), 14);

  // A scan manager holding the project's writer lock keeps the file.
  {
    Connection con = quorvia::portal::connect(5);
    con.execute("INSERT INTO scrape_runs(started_at, mode, status) VALUES ('2024-01-01T00:00:00', 'scrape', 'ok')");
    con.commit();
  }
  confirm_ = true;
  const fs::path lock = quorvia::portal::LOG_DIR() / "scan-manager.lock";
  fs::create_directories(lock.parent_path());
  std::ofstream(lock) << "{}";
  const int fd = ::open(lock.c_str(), O_RDONLY);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  const std::string before = file_bytes();
  run_check(*app);
  ::close(fd);
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_TRUE(errors_[0].startsWith("Die Datenbank konnte nicht gelöscht werden. Möglicherweise verwendet noch ein "
                                    "anderer Prozess die Datei.\n\n"));
  EXPECT_EQ(file_bytes(), before);

  // So does an open write transaction of another connection.
  {
    Connection writer = quorvia::portal::connect(5);
    writer.execute("BEGIN IMMEDIATE");
    run_check(*app);
    EXPECT_EQ(errors_.size(), 2u);
  }
  EXPECT_EQ(file_bytes(), before);

  // Free again: removed and created empty.
  run_check(*app);
  EXPECT_EQ(errors_.size(), 2u);
  EXPECT_EQ(stored_version(), 15);
  Connection con(quorvia::portal::DB_PATH(), 5, Connection::Mode::ReadOnly);
  EXPECT_EQ(con.scalar_int("SELECT COUNT(*) FROM scrape_runs"), 0);
}

TEST_F(Readiness, OlderFormatYesMigratesAndMissingIndexCountsAsNew) {
  make_database(15);
  {
    Connection con = quorvia::portal::connect(5);
    con.execute_script("DROP TABLE document_fts");
  }
  auto app = make_app();
  answer_ = Prompts::Answer::Yes;
  run_check(*app);
  ASSERT_EQ(questions_.size(), 1u);
  EXPECT_TRUE(questions_[0].contains("im älteren Format 15 wurde gefunden."));
  EXPECT_EQ(stored_version(), 15);
  EXPECT_TRUE(inspect_database(project_at(root_)).missing_objects.empty());
  EXPECT_TRUE(app->policy_text().startsWith("WICHTIG: Leere Datenbank wurde angelegt."));
}

TEST_F(Readiness, UnreadableFileEndsInTheFailureBanner) {
  fs::create_directories(root_ / "data");
  std::ofstream(quorvia::portal::DB_PATH()) << std::string(4096, 'x');
  auto app = make_app();
  run_check(*app);
  EXPECT_TRUE(questions_.empty());
  EXPECT_TRUE(app->policy_text().startsWith("WICHTIG: Datenbank kann nicht vorbereitet werden: Datenbankdatei ist "
                                            "vorhanden, aber nicht lesbar: "))
      << app->policy_text().toStdString();
  EXPECT_EQ(app->status_text(), "Datenbank nicht verfügbar");
  EXPECT_EQ(std::string(4096, 'x'), file_bytes());
}

std::string days_ago(int days) {
  using namespace std::chrono;
  const std::string today = quorvia::portal::today();
  const year_month_day ymd{year{std::stoi(today.substr(0, 4))}, month{unsigned(std::stoi(today.substr(5, 2)))},
                           day{unsigned(std::stoi(today.substr(8, 2)))}};
  const year_month_day then{sys_days{ymd} - std::chrono::days{days}};
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", int(then.year()), unsigned(then.month()),
                unsigned(then.day()));
  return buffer;
}

TEST_F(Readiness, SummaryBannerAndStatusLine) {
  make_database(15);
  {
    Connection con = quorvia::portal::connect(5);
    for (int i = 0; i < 2000; ++i)
      con.execute("INSERT INTO sessions(url, first_seen_at, last_seen_at) VALUES (?, 'x', 'x')",
                  {"https://example.invalid/s" + std::to_string(i)});
    // Loaded as a whole a month ago (the first load), updated since.
    con.execute("INSERT INTO scrape_runs(started_at, finished_at, mode, status) VALUES (?, ?, 'seed-scan', 'ok')",
                {days_ago(30) + "T08:00:00", days_ago(30) + "T09:00:00+02:00"});
    con.execute("INSERT INTO scrape_runs(started_at, finished_at, mode, status) VALUES (?, ?, 'rescan', 'ok')",
                {days_ago(7) + "T08:00:00", days_ago(7) + "T09:00:00+02:00"});
    // Runs that do not fetch data, or failed, do not count.
    con.execute("INSERT INTO scrape_runs(started_at, mode, status) VALUES (?, 'maintain', 'ok')", {days_ago(0)});
    con.execute("INSERT INTO scrape_runs(started_at, mode, status) VALUES (?, 'scrape', 'error')", {days_ago(1)});
    con.commit();
  }
  auto app = make_app();
  read_summary(*app);
  EXPECT_TRUE(app->status_text().startsWith("Sitzungen 2,000 | ")) << app->status_text().toStdString();
  EXPECT_TRUE(app->status_text().contains("| Lauf scrape/error | DB "));
  EXPECT_EQ(app->policy_text().toStdString(), "Update-Politik OK: letzter erfolgreicher Datenabruf am " + days_ago(7) +
                                                  " (7 Tage). Nachscan-Rückgriff: 8 Wochen.");
  {
    Connection con = quorvia::portal::connect(5);
    con.execute("UPDATE scrape_runs SET finished_at = ? WHERE mode = 'rescan'", {days_ago(8) + "T23:30:00Z"});
    con.commit();
  }
  read_summary(*app);
  EXPECT_EQ(app->policy_text().toStdString(), "WICHTIG: Letzter erfolgreicher Datenabruf am " + days_ago(8) +
                                                  " (8 Tage). Nach 7 Tagen bitte Nachscan/Update starten.");
  fs::remove(quorvia::portal::DB_PATH());
  read_summary(*app);
  EXPECT_EQ(app->status_text(), "Datenbank nicht lesbar");
  EXPECT_TRUE(app->policy_text().startsWith("WICHTIG: Datenbank nicht lesbar: Datenbank nicht gefunden: "));
}

// The status line names the newest run's end as the dashboard does: a first load that
// a full disk ended, whose scan run could not be closed on that disk but whose process recorded
// the failure of its command, ended with an error, not "abgebrochen" (nor "running").
TEST_F(Readiness, TheStatusLineNamesAnEndOnlyTheCommandCouldRecord) {
  make_database(15);
  {
    Connection con = quorvia::portal::connect(5);
    con.execute("INSERT INTO scrape_runs(started_at, mode, status, note, run_token) VALUES (?, 'seed-scan', "
                "'running', 'calendar years=2024', 'f00d')",
                {days_ago(0) + "T08:00:01+01:00"});
    quorvia::portal::ensure_manager_runs(con);
    con.execute("INSERT INTO manager_runs(command, run_token, pid, started_at, finished_at, status, exit_code, "
                "reason) VALUES ('bootstrap', 'f00d', 4242, ?, ?, 'error', 1, 'Datenträger voll')",
                {days_ago(0) + "T08:00:00+01:00", days_ago(0) + "T08:05:00+01:00"});
    con.commit();
  }
  auto app = make_app();
  read_summary(*app);
  EXPECT_TRUE(app->status_text().contains("| Lauf seed-scan/error | DB ")) << app->status_text().toStdString();
}

// Until the project holds a first load that ended ok, the banner asks for it, however fresh the
// pre-scans and rescans that fetched a few sessions are; a first load of the command line counts
// as one of the window.
TEST_F(Readiness, TheBannerAsksForTheFirstLoadUntilOneEndedOk) {
  make_database(15);
  auto app = make_app();
  auto add_run = [](const std::string& mode, const std::string& status) {
    Connection con = quorvia::portal::connect(5);
    con.execute("INSERT INTO scrape_runs(started_at, finished_at, mode, status) VALUES (?, ?, ?, ?)",
                {days_ago(0) + "T08:00:00+01:00", days_ago(0) + "T08:01:00+01:00", mode, status});
    con.commit();
  };
  const QString ask =
      "WICHTIG: Noch kein vollständiger Erstabruf. Bitte im Tab Update / Scan Erstdaten abrufen / fortsetzen starten.";
  add_run("prescan", "ok");
  read_summary(*app);
  EXPECT_EQ(app->policy_text(), ask);
  add_run("rescan", "ok");
  add_run("seed-scan", "stopped");
  add_run("scrape", "error");
  read_summary(*app);
  EXPECT_EQ(app->policy_text(), ask);
  add_run("scrape", "ok");  // `quorvia scrape` on the command line, or a deep scan
  read_summary(*app);
  EXPECT_EQ(app->policy_text().toStdString(), "Update-Politik OK: letzter erfolgreicher Datenabruf am " + days_ago(0) +
                                                  " (0 Tage). Nachscan-Rückgriff: 8 Wochen.");
}

TEST(ParseDate, StampsGiveTheirWrittenDate) {
  struct Case {
    std::optional<std::string> text;
    std::optional<std::string> date;
  };
  for (const auto& c : std::vector<Case>{{"2024-05-01T23:30:00+02:00", "2024-05-01"},
                                         {"2024-05-01T23:30:00Z", "2024-05-01"},
                                         {"2024-05-01", "2024-05-01"},
                                         {"2024-05-01 kaputt", "2024-05-01"},
                                         {"2024-02-30", std::nullopt},
                                         {"01.05.2024", std::nullopt},
                                         {"", std::nullopt},
                                         {std::nullopt, std::nullopt}})
    EXPECT_EQ(quorvia::portal::stamp_date(c.text), c.date) << c.text.value_or("<nichts>");
  EXPECT_EQ(days_between("2024-02-28", "2024-03-01"), 2);
}

TEST_F(Readiness, RemovalFailingPartWayKeepsWhatWasRemoved) {
  make_database(15);
  const fs::path wal = fs::path(quorvia::portal::DB_PATH().string() + "-wal");
  fs::create_directories(wal);  // a folder in its place cannot be removed as a file
  std::ofstream(wal / "inhalt") << "x";
  EXPECT_THROW(delete_database_files(project_at(root_)), fs::filesystem_error);
  EXPECT_FALSE(fs::exists(quorvia::portal::DB_PATH()));
  EXPECT_TRUE(fs::exists(wal));
}

// The program as the user starts it, three times with the same settings. The first start
// remembers no project: it begins one in the folder QUORVIA_HOME names, which does not exist yet.
// Between the first and the second start the project folder is moved away (a disk not mounted, a
// folder moved): the second start's check names the folder and nothing is made there, in the check
// or until the window is closed. Once the folder is back, the third start opens it as it was.
TEST(ReadinessProgram, AProjectMovedAwayBetweenTwoStartsIsNamedAndNotMadeAnew) {
  using namespace std::chrono_literals;
  const fs::path base = fs::temp_directory_path() / ("quorvia_readiness_program_" + std::to_string(::getpid()));
  fs::remove_all(base);
  const fs::path root = base / "projekt";
  const fs::path elsewhere = base / "anderswo";
  const quorvia::test_support::PrivateProgram ratslupe("ratslupe", "gone");
  const auto checked = [&](std::uintmax_t from) {
    for (const std::string& event : ratslupe.new_log_events(from))
      if (event == "Datenbank bereit; Format=15." || event.starts_with("Datenbankprüfung: ") ||
          event.starts_with("FEHLER bei Datenbankprüfung"))
        return event;
    return std::string();
  };
  // One start until its check has ended, then closed as an orderly close does; its check's event.
  const auto start = [&]() -> std::string {
    const auto before = ratslupe.log_size();
    quorvia::scan::testing::Child window(
        ratslupe.program().string(), {},
        {{"QT_QPA_PLATFORM", "offscreen"}, {"QUORVIA_HOME", root.string()}, {"APPDATA", (base / "appdata").string()}});
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (checked(before).empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    const std::string event = checked(before);
    if (event.empty()) {
      window.kill_group();
      return "(keine Datenbankprüfung)";
    }
    EXPECT_EQ(::kill(window.pid(), SIGTERM), 0);
    const quorvia::scan::testing::ChildResult result = window.wait(30s);
    EXPECT_EQ(result.code, 0) << result.out << result.err;
    EXPECT_EQ(ratslupe.new_log_events(before).back(), "Programm regulär beendet.");
    return event;
  };

  EXPECT_EQ(start(), "Datenbank bereit; Format=15.");
  const fs::path database = root / "data" / "quorvia.sqlite";
  ASSERT_TRUE(fs::is_regular_file(database));
  // What the project holds, found again at the third start.
  const auto runs = [&database] {
    Connection con(database, 5, Connection::Mode::ReadOnly);
    return con.scalar_int("SELECT COUNT(*) FROM scrape_runs WHERE mode = 'seed-scan'").value_or(-1);
  };
  {
    Connection con(database, 5);
    con.execute("INSERT INTO scrape_runs(started_at, mode, status) VALUES ('2026-01-02T10:00:00+01:00', 'seed-scan', 'ok')");
    con.commit();
  }

  fs::rename(root, elsewhere);
  EXPECT_EQ(start(), "Datenbankprüfung: Der Ordner " + root.string() +
                         " wurde entfernt oder verschoben; dort wird nichts neu angelegt, bis im Tab Update / Scan "
                         "Erstdaten abrufen / fortsetzen oder der Tiefenscan gestartet wird, die das Projekt dort neu "
                         "beginnen. Ein verschobenes Projekt bitte mit \"...\" an seinem neuen Ort wählen.");
  EXPECT_FALSE(fs::exists(root));

  fs::rename(elsewhere, root);
  EXPECT_EQ(start(), "Datenbank bereit; Format=15.");
  EXPECT_EQ(runs(), 1);
  fs::remove_all(base);
}

}  // namespace
