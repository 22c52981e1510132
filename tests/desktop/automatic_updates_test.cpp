// Automatic data updates: the small runner, the maintenance summary and the pre-scan state file,
// the crontab stand-in of the task query (with a fake crontab on PATH), the status texts, the
// installation's questions and outcomes, and the daily pre-scan's timer steps.

#include <gtest/gtest.h>

#include <QGroupBox>
#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <nlohmann/json.hpp>

#include "desktop/app_constants.h"
#include "desktop/database_check.h"
#include "desktop/scan/automatic_updates.h"
#include "desktop/scan/document_stock.h"
#include "desktop/tab_bar.h"
#include "desktop/scan/scan_panel.h"
#include "desktop_window_fixture.h"
#include "lock_holder.h"
#include "portal/common/files.h"
#include "portal/store/document_storage.h"
#include "portal/store/settings.h"
#include "desktop/scan/scan_runner.h"
#include "support/fixture_portal.h"
#include "quorvia_build_paths.h"
#include "ui_kit/tooltip.h"

namespace {

namespace fs = std::filesystem;
using namespace quorvia::desktop;

void write(const fs::path& file, const std::string& text, bool executable = false) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
  if (executable) fs::permissions(file, fs::perms::owner_all, fs::perm_options::add);
}

TEST(CommandRunner, EnvironmentStreamsExitCodesAndTimeOuts) {
  const fs::path dir = fs::temp_directory_path() / ("quorvia_runner_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  ::setenv("QUORVIA_RUNNER_KEPT", "geerbt", 1);
  ::setenv("QUORVIA_RUNNER_REPLACED", "alt", 1);
  Command command;
  command.argv = {"/bin/sh", "-c",
                  "pwd; echo \"$QUORVIA_RUNNER_KEPT $QUORVIA_RUNNER_REPLACED $QUORVIA_RUNNER_NEW\"; echo fehler >&2; "
                  "printf '\\377'; exit 3"};
  command.working_dir = dir;
  command.environment = {{"QUORVIA_RUNNER_REPLACED", "neu"}, {"QUORVIA_RUNNER_NEW", "'; touch x; '"}};
  const CommandResult result = run_command(command);
  EXPECT_EQ(result.exit_code, 3);
  EXPECT_EQ(result.out, fs::canonical(dir).string() + "\ngeerbt neu '; touch x; '\n\xEF\xBF\xBD");
  EXPECT_EQ(result.err, "fehler\n");
  EXPECT_FALSE(fs::exists(dir / "x"));

  // A time-out ends the program and what it started.
  command = {};
  command.argv = {"/bin/sh", "-c", "sleep 30 & sleep 30"};
  command.timeout_seconds = 0.3;
  const auto start = std::chrono::steady_clock::now();
  try {
    run_command(command);
    ADD_FAILURE() << "no time-out";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), "Zeitüberschreitung nach 0.3 s: /bin/sh");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

  int asked = 0;
  command.timeout_seconds = 20;
  EXPECT_THROW(run_command(command, [&asked] { return ++asked > 2; }), std::runtime_error);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

  command.argv = {(dir / "fehlt.sh").string()};
  try {
    run_command(command);
    ADD_FAILURE() << "started a missing program";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("fehlt.sh konnte nicht gestartet werden"), std::string::npos)
        << error.what();
  }
  fs::remove_all(dir);
}

TEST(AutomaticUpdatesFiles, SummaryAndPrescanState) {
  const fs::path root = fs::temp_directory_path() / ("quorvia_auto_files_" + std::to_string(::getpid()));
  fs::remove_all(root);
  EXPECT_EQ(scheduler_state_summary(root), "");
  EXPECT_FALSE(prescan_completed_on(root, "2026-05-10"));
  struct Case {
    std::string file;
    std::string summary;
  };
  for (const auto& c : std::vector<Case>{
           {"kaputt", ""},
           {"[]", ""},
           {R"({"next_rescan": "2026-05-12", "next_links": "2026-08-01"})",
            " Nächster Nachscan frühestens 2026-05-12, größerer Lauf noch offen, Linkprüfung 2026-08-01."},
           {R"({"next_rescan": "", "next_deep": null, "next_links": 5})",
            " Nächster Nachscan frühestens noch offen, größerer Lauf noch offen, Linkprüfung 5."},
       }) {
    write(root / "data" / "scheduled_maintenance_state.json", c.file);
    EXPECT_EQ(scheduler_state_summary(root), c.summary) << c.file;
  }
  struct StateCase {
    std::string file;
    bool today;
  };
  for (const auto& c : std::vector<StateCase>{{R"({"last_success_date": "2026-05-10"})", true},
                                              {R"({"last_success_date": "2026-05-09"})", false},
                                              {R"({"last_success_date": 20260510})", false},
                                              {"{kaputt", false},
                                              {"", false}}) {
    write(root / "data" / quorvia::portal::PRESCAN_STATE_NAME, c.file);
    EXPECT_EQ(prescan_completed_on(root, "2026-05-10"), c.today) << c.file;
  }
  fs::remove_all(root);
}

// A project folder may come from elsewhere: the set-up runs only the installer the program
// ships. Whatever else stands at its name in the folder (an older copy, a link to a script
// elsewhere, a dangling link) is replaced by a plain copy, and nothing outside changes; a plain
// copy of the shipped bytes stays as it is.
TEST(AutomaticUpdatesFiles, TheSetUpRunsOnlyTheShippedInstaller) {
  const fs::path base = fs::temp_directory_path() / ("quorvia_installer_place_" + std::to_string(::getpid()));
  fs::remove_all(base);
  const fs::path shipped = base / "programm" / "install_quorvia_scheduled_task.sh";
  const fs::path outside = base / "fremd" / "skript.sh";
  const std::string shipped_text = "#!/bin/sh\necho mitgeliefert\n";
  const std::string outside_text = "#!/bin/sh\necho fremd\n";
  write(shipped, shipped_text, true);
  SchedulerBackend backend = default_scheduler_backend();
  backend.shipped_installer = [shipped] { return std::optional<fs::path>(shipped); };
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> plant;
    bool kept;  // the very file stays (same inode)
  };
  const std::vector<Case> cases = {
      {"nothing", [](const fs::path&) {}, false},
      {"the shipped bytes", [&](const fs::path& at) { write(at, shipped_text, true); }, true},
      {"an older copy", [&](const fs::path& at) { write(at, "#!/bin/sh\necho alt\n", true); }, false},
      {"a link to a script elsewhere", [&](const fs::path& at) { fs::create_symlink(outside, at); }, false},
      {"a dangling link", [&](const fs::path& at) { fs::create_symlink(base / "fremd" / "fehlt.sh", at); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path root = base / "projekt";
    fs::remove_all(root);
    fs::create_directories(root);
    write(outside, outside_text, true);
    const fs::path target = root / "install_quorvia_scheduled_task.sh";
    c.plant(target);
    const auto inode_before = [&]() -> std::uint64_t {
      struct stat info {};
      return ::lstat(target.c_str(), &info) == 0 ? info.st_ino : 0;
    }();
    EXPECT_EQ(place_installer(backend, target), "");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
    EXPECT_EQ(quorvia::files::read_file(target), shipped_text);
    struct stat info {};
    ASSERT_EQ(::lstat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_ino == inode_before, c.kept);
    EXPECT_EQ(quorvia::files::read_file(outside), outside_text);
    EXPECT_FALSE(fs::exists(base / "fremd" / "fehlt.sh"));
  }
  fs::remove_all(base);
}

// Every state of the query has its sentence; none of them names a scheduler this build does
// not use, and a missing crontab program reads as what to install, not as a failure.
TEST(AutomaticUpdatesFiles, StatusTexts) {
  struct Case {
    TaskState task;
    std::string summary;
    QString text;
  };
  for (const auto& c : std::vector<Case>{
           {{"current", ""}, " X.", "Automatische Daten-Updates sind eingerichtet. X."},
           {{"stale", ""},
            "",
            "Automatische Daten-Updates sind für diesen Ordner eingetragen, aber das eingetragene Programm fehlt oder "
            "ist nicht dieser Scan-Manager. Bitte mit „Update dem Aufgabenplaner hinzufügen“ neu einrichten."},
           {{"other", ""},
            "",
            "Es gibt bereits eine Quorvia-Aufgabe für einen anderen Ordner. Sie wird nicht automatisch überschrieben."},
           {{"missing", ""},
            "",
            "Automatische Daten-Updates sind noch nicht eingerichtet. Empfohlen: ein stiller Plan in der crontab für "
            "Nachscan, größeren Aktualisierungslauf und Linkprüfung; „Update dem Aufgabenplaner hinzufügen“ richtet "
            "ihn ein."},
           {{"unavailable", ""},
            "",
            "Für automatische Daten-Updates fehlt das Programm crontab; bitte das Paket cron installieren."},
           {{"error", "kaputt"}, "", "Automatische Daten-Updates konnten nicht geprüft werden: kaputt"},
           {{"foo", ""}, "", "Automatische Daten-Updates konnten nicht geprüft werden: "},
       }) {
    const QString text = scheduler_status_text(c.task, c.summary);
    EXPECT_EQ(text, c.text) << c.task.state;
    EXPECT_FALSE(text.contains("Windows")) << c.task.state;
  }
}

// A window (timers off) with the automatic updates of its project, a crontab on PATH that
// prints the file QUORVIA_TEST_CRONTAB (else says there is none) and replaces it with
// "crontab -", and scripted child runs.
class AutomaticUpdatesWindow : public quorvia::desktop::testing::DesktopWindow {
 protected:
  void SetUp() override {
    DesktopWindow::SetUp();
    options_.refresh_all = [] {};
    fake_bin_ = base_ / "bin";
    write(fake_bin_ / "crontab",
          "#!/bin/sh\nif [ \"$1\" = - ]; then cat > \"$QUORVIA_TEST_CRONTAB.neu\" && "
          "mv \"$QUORVIA_TEST_CRONTAB.neu\" \"$QUORVIA_TEST_CRONTAB\"; exit; fi\n"
          "[ \"$1\" = -l ] || exit 2\n"
          "if [ -f \"$QUORVIA_TEST_CRONTAB\" ]; then cat \"$QUORVIA_TEST_CRONTAB\"; "
          "else echo \"no crontab for $USER\" >&2; exit 1; fi\n",
          true);
    crontab_ = base_ / "crontab.txt";
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    ::setenv("PATH", (fake_bin_.string() + ":" + old_path_).c_str(), 1);
    ::setenv("QUORVIA_TEST_CRONTAB", crontab_.c_str(), 1);
    runs_.is_gui_process_running = [this] { return child_running_; };
    runs_.start_process = [this](const std::vector<std::string>& args, const std::string& label) {
      starts_.push_back({args, label});
      return true;
    };
    runs_.project_root_argument = [this] { return root_.string(); };
  }
  void TearDown() override {
    own_.reset();
    ::setenv("PATH", old_path_.c_str(), 1);
    ::unsetenv("QUORVIA_TEST_CRONTAB");
    DesktopWindow::TearDown();
  }

  // The window's own automatic updates (over `backend`), and a second one whose child runs
  // the test scripts (`own_`).
  AutomaticUpdates& start(SchedulerBackend backend = default_scheduler_backend()) {
    // Whether cron runs is the test's to say, not this machine's.
    backend.cron_running = [this] { return cron_running_; };
    options_.scheduler = std::make_shared<SchedulerBackend>(backend);
    app_ = std::make_unique<PortalDesktopApp>(options_);
    app_->set_project_root_text(QString::fromStdString(root_.string()));
    updates_ = &app_->automatic_updates();
    label_ = app_->tabs().tab_page("Update / Scan")->findChild<QLabel*>("scheduler_text");
    own_ = std::make_unique<AutomaticUpdates>(*app_, runs_, backend);
    return *updates_;
  }

  std::string marker() const { return std::string("# ") + TASK_PATH + TASK_NAME; }
  // The entry the installer writes for `root`: its comment line, then the job line that runs
  // `manager` (the window's scan manager when none is given).
  std::string entry(const fs::path& root, std::optional<fs::path> manager = std::nullopt) const {
    if (!manager) manager = app_->scans().manager_command();
    // Each word in single quotes as the installer writes it for cron.
    auto word = [](const std::string& text) {
      std::string quoted = "'";
      for (const char ch : text) {
        if (ch == '\'')
          quoted += "'\\''";
        else if (ch == '%')
          quoted += "\\%";
        else if (ch == '\\')
          quoted += "'\"\\\\\"'";
        else
          quoted += ch;
      }
      return quoted + "'";
    };
    return marker() + "; Projektordner: " + root.string() + "\n17 * * * * " +
           word(manager ? fs::absolute(*manager).string() : std::string("/p/ratssonde-cli")) +
           " scheduled-maintenance --project-root " + word(root.string()) + " >/dev/null 2>&1 " + marker() + "\n";
  }
  // A first load of the project that ended ok, as the command line's scrape records it.
  void first_load(quorvia::portal::Connection& con, const std::string& mode = "scrape") {
    con.execute("INSERT INTO scrape_runs (started_at, finished_at, mode, status) VALUES ('2026-01-02T10:00:00+01:00', "
                "'2026-01-02T11:00:00+01:00', ?, 'ok')",
                {mode});
    con.commit();
  }
  // One step of the daily pre-scan, to its decision (a step that asks the database decides when
  // the answer came; every decision but the update block arms the next step).
  PrescanDecision step(AutomaticUpdates& updates) {
    updates.start_daily_prescan_if_due();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return updates.prescan_step_armed() || updates.last_prescan_decision() == PrescanDecision::Blocked; },
        20000));
    return updates.last_prescan_decision();
  }
  void crontab(const std::string& lines) { write(crontab_, lines); }
  QString status_after_refresh() {
    const QString before = "Automatische Daten-Updates: Status wird geprüft...";
    EXPECT_EQ(updates_->scheduler_text(), before);
    updates_->refresh_scheduler_status_async();
    EXPECT_TRUE(QTest::qWaitFor([&] { return updates_->scheduler_text() != before; }, 20000));
    EXPECT_EQ(label_->text(), updates_->scheduler_text());
    return updates_->scheduler_text();
  }

  struct Start {
    std::vector<std::string> args;
    std::string label;
  };
  fs::path fake_bin_, crontab_;
  std::string old_path_;
  ChildRuns runs_;
  bool child_running_ = false;
  bool cron_running_ = true;
  std::vector<Start> starts_;
  AutomaticUpdates* updates_ = nullptr;
  std::unique_ptr<AutomaticUpdates> own_;
  QLabel* label_ = nullptr;
};

TEST_F(AutomaticUpdatesWindow, TheCrontabStandInTellsTheThreeStates) {
  start();
  const std::string root = fs::canonical(root_).string();
  std::string upper = root;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string crontab;  // empty: the user has none
    std::string state;
  };
  for (const auto& c : std::vector<Case>{
           {"", "missing"},
           {"MAILTO=x\n0 3 * * * /usr/bin/true\n", "missing"},
           {entry(root), "current"},
           {"MAILTO=x\n" + entry(root) + "0 3 * * * /usr/bin/true\n", "current"},
           // Exactly this folder: letter case counts, and a longer folder's prefix is another.
           {entry(upper), "other"},
           {entry(root + "x"), "other"},
           {entry("/anderswo"), "other"},
           // A line marked at its end only is a line of the user's, no entry.
           {"0 3 * * * cd '" + root + "' && ./wartung.sh " + marker() + "\n", "missing"},
           // This folder's entry whose program moved away.
           {entry(root, base_ / "verschoben" / "ratssonde-cli"), "stale"},
           {"0 3 * * * cd '" + root + "' && ./wartung.sh # \\Anderes\\Quorvia\n", "missing"},
       }) {
    fs::remove(crontab_);
    if (!c.crontab.empty()) crontab(c.crontab);
    const TaskState task = updates_->scheduled_task_state();
    EXPECT_EQ(task.state, c.state) << c.crontab;
    EXPECT_EQ(task.detail, "") << c.crontab;
  }

  // A crontab that refuses the user is a failure, told in German words, never in cron's
  // English, and never as a sentence that ends in a colon when cron said nothing.
  struct Refusal {
    std::string said;
    std::string detail;
  };
  for (const auto& r : std::vector<Refusal>{
           {"You (ich) are not allowed to use this program (crontab)",
            "Die crontab konnte nicht gelesen werden: Dieser Benutzer darf crontab nicht verwenden (siehe "
            "/etc/cron.allow und /etc/cron.deny)."},
           {"/var/spool/cron/crontabs/ich: Permission denied",
            "Die crontab konnte nicht gelesen werden: Zugriff verweigert (crontab -l endete mit Exit-Code 1)."},
           {"", "Die crontab konnte nicht gelesen werden (crontab -l endete mit Exit-Code 1)."},
       }) {
    write(base_ / "verweigert" / "crontab", "#!/bin/sh\nprintf '%s\\n' '" + r.said + "' >&2\nexit 1\n", true);
    ::setenv("PATH", ((base_ / "verweigert").string() + ":" + old_path_).c_str(), 1);
    const TaskState refused = updates_->scheduled_task_state();
    EXPECT_EQ(refused.state, "error");
    EXPECT_EQ(refused.detail, r.detail) << r.said;
  }

  // Without any crontab program there is nothing to ask: the box says what to install, and
  // no failure shows before the user asked for anything.
  fs::create_directories(base_ / "leer");
  ::setenv("PATH", (base_ / "leer").c_str(), 1);
  const TaskState none = updates_->scheduled_task_state();
  EXPECT_EQ(none.state, "unavailable");
  EXPECT_EQ(none.detail, "");
  EXPECT_EQ(status_after_refresh(),
            "Für automatische Daten-Updates fehlt das Programm crontab; bitte das Paket cron installieren.");
}

// A project folder the window names before its first check has made it (a fresh QUORVIA_HOME):
// the box's first look at start-up asks the crontab as for any folder, and makes nothing.
TEST_F(AutomaticUpdatesWindow, AFolderNotMadeYetIsAskedForAsAnyOther) {
  root_ = fs::canonical(root_) / "neu";
  start();
  ASSERT_FALSE(fs::exists(root_));
  EXPECT_EQ(status_after_refresh(),
            "Automatische Daten-Updates sind noch nicht eingerichtet. Empfohlen: ein stiller Plan in der crontab für "
            "Nachscan, größeren Aktualisierungslauf und Linkprüfung; „Update dem Aufgabenplaner hinzufügen“ richtet "
            "ihn ein.");
  crontab(entry(root_));
  const TaskState task = updates_->scheduled_task_state();
  EXPECT_EQ(task.state, "current") << task.detail;
  EXPECT_FALSE(fs::exists(root_));
}

TEST_F(AutomaticUpdatesWindow, CurrentTaskShowsTheMaintenanceSummary) {
  start();
  crontab(entry(fs::canonical(root_)));
  write(root_ / "data" / "scheduled_maintenance_state.json",
        R"({"next_rescan": "2026-05-12 04:15", "next_links": "2026-08-01"})");
  EXPECT_EQ(status_after_refresh(),
            "Automatische Daten-Updates sind eingerichtet. Nächster Nachscan frühestens 2026-05-12 04:15, größerer Lauf "
            "noch offen, Linkprüfung 2026-08-01.");
  auto* box = qobject_cast<QGroupBox*>(label_->parentWidget());
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->title(), "Automatische Daten-Updates");
  QPushButton* button = updates_->scheduler_button();
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->parentWidget(), box);
  EXPECT_EQ(button->text(), "Update dem Aufgabenplaner hinzufügen");
  EXPECT_EQ(quorvia::ui::ToolTip::of(button)->text(),
            "Die regelmäßigen Datenaktualisierungen in der crontab des Benutzers einrichten.");
}

TEST_F(AutomaticUpdatesWindow, AnUnknownLastLineIsAFailedQueryAndInstallationAsks) {
  SchedulerBackend backend = default_scheduler_backend();
  backend.query = [](const fs::path& root, const std::optional<fs::path>&) {
    Command command;
    command.argv = {"/bin/sh", "-c", "echo current; echo; echo ' foo '"};
    command.working_dir = root;
    return command;
  };
  start(backend);
  EXPECT_EQ(status_after_refresh(), "Automatische Daten-Updates konnten nicht geprüft werden: ");
  answer_yes_ = false;
  updates_->scheduler_button()->click();
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].kind, "question");
  EXPECT_TRUE(boxes_[0].text.starts_with("Automatische Daten-Updates einrichten?\n\nDie crontab startet dann"));
  EXPECT_TRUE(boxes_[0].text.ends_with("Die Suche bleibt währenddessen benutzbar."));
  EXPECT_EQ(boxes_[0].text.find("Windows"), std::string::npos);
}

// Where the scheduler cannot be asked, the button answers at once and runs no installer: a
// machine without crontab hears what to install, a crontab that fails shows its failure.
TEST_F(AutomaticUpdatesWindow, TheButtonWithoutAUsableCrontab) {
  start();
  write(root_ / "install_quorvia_scheduled_task.sh", "echo ok > installiert.txt\n");
  const std::string install =
      "Für automatische Daten-Updates fehlt das Programm crontab; bitte das Paket cron installieren.";
  fs::create_directories(base_ / "leer");
  ::setenv("PATH", (base_ / "leer").c_str(), 1);
  updates_->scheduler_button()->click();
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].kind, "warning");
  EXPECT_EQ(boxes_[0].text, install);
  EXPECT_EQ(updates_->scheduler_text().toStdString(), install);
  EXPECT_TRUE(updates_->scheduler_button()->isEnabled());

  write(base_ / "verweigert" / "crontab", "#!/bin/sh\necho 'crontab: kaputt' >&2\nexit 2\n", true);
  ::setenv("PATH", ((base_ / "verweigert").string() + ":" + old_path_).c_str(), 1);
  boxes_.clear();
  updates_->scheduler_button()->click();
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].kind, "error");
  EXPECT_EQ(boxes_[0].text,
            "Die Aufgabenplanung (crontab) konnte nicht geprüft werden:\n\nDie crontab konnte nicht gelesen werden "
            "(crontab -l endete mit Exit-Code 2).");
  EXPECT_FALSE(fs::exists(root_ / "installiert.txt"));
}

TEST_F(AutomaticUpdatesWindow, Installation) {
  // A program whose files hold no installer, so none reaches the project folder by itself.
  SchedulerBackend backend = default_scheduler_backend();
  backend.shipped_installer = [] { return std::optional<fs::path>(); };
  start(backend);
  // A running child comes first.
  child_running_ = true;
  own_->install_scheduled_update_task();
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].kind, "warning");
  EXPECT_EQ(boxes_[0].text, "Bitte zuerst den laufenden Abruf mit „Prozess stoppen“ beenden oder abwarten.");
  child_running_ = false;

  // Already set up for this folder.
  crontab(entry(fs::canonical(root_)));
  boxes_.clear();
  updates_->install_scheduled_update_task();
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].kind, "information");
  EXPECT_EQ(boxes_[0].text, "Automatische Daten-Updates sind bereits für diesen Ordner eingerichtet.");
  EXPECT_EQ(updates_->scheduler_text().toStdString(), boxes_[0].text);

  // Another folder: the question, and no ends it.
  crontab(entry("/anderswo"));
  boxes_.clear();
  answer_yes_ = false;
  updates_->install_scheduled_update_task();
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text,
            "Es gibt bereits eine Quorvia-Aufgabe für einen anderen Ordner.\n\nSoll die Aufgabe auf diesen Ordner "
            "umgestellt werden?");

  // Yes, but no installer script to be had: its full path and why, nothing runs.
  answer_yes_ = true;
  boxes_.clear();
  updates_->install_scheduled_update_task();
  ASSERT_EQ(boxes_.size(), 2u);
  EXPECT_EQ(boxes_[1].kind, "error");
  EXPECT_EQ(boxes_[1].text, "Das Installationsskript für automatische Daten-Updates fehlt:\n\n" +
                                (fs::canonical(root_) / "install_quorvia_scheduled_task.sh").string() +
                                "\n\nEs liegt auch den Programmdateien nicht bei "
                                "(assets/scheduler/install_quorvia_scheduled_task.sh neben dem Ordner des Programms).");
  EXPECT_FALSE(fs::exists(root_ / "install_quorvia_scheduled_task.sh"));
  EXPECT_TRUE(updates_->scheduler_button()->isEnabled());

  // A script that fails: its error output, the button usable again.
  fs::remove(crontab_);
  write(root_ / "install_quorvia_scheduled_task.sh", "echo teilweise; echo 'Kein Zugriff auf crontab' >&2; exit 4\n");
  boxes_.clear();
  updates_->install_scheduled_update_task();
  EXPECT_FALSE(updates_->scheduler_button()->isEnabled());
  EXPECT_EQ(updates_->scheduler_text(), "Automatische Daten-Updates werden eingerichtet...");
  ASSERT_TRUE(QTest::qWaitFor([&] { return boxes_.size() == 2; }, 20000));
  EXPECT_EQ(boxes_[1].kind, "error");
  EXPECT_EQ(boxes_[1].text, "Automatische Daten-Updates konnten nicht eingerichtet werden: Kein Zugriff auf crontab");
  EXPECT_EQ(updates_->scheduler_text().toStdString(), boxes_[1].text);
  EXPECT_TRUE(updates_->scheduler_button()->isEnabled());

  // A script that works: run in the project folder without arguments.
  write(root_ / "install_quorvia_scheduled_task.sh",
        "pwd > installiert.txt; echo \"$#\" >> installiert.txt; mkdir -p data; "
        "printf '{\"next_rescan\": \"morgen\", \"next_deep\": \"bald\", \"next_links\": \"später\"}' > "
        "data/scheduled_maintenance_state.json\n");
  boxes_.clear();
  updates_->install_scheduled_update_task();
  ASSERT_TRUE(QTest::qWaitFor([&] { return boxes_.size() == 2; }, 20000));
  const std::string done =
      "Automatische Daten-Updates sind eingerichtet. Nächster Nachscan frühestens morgen, größerer Lauf bald, "
      "Linkprüfung später.";
  EXPECT_EQ(boxes_[1].kind, "information");
  EXPECT_EQ(boxes_[1].text, done);
  EXPECT_EQ(updates_->scheduler_text().toStdString(), done);
  EXPECT_TRUE(updates_->scheduler_button()->isEnabled());
  EXPECT_EQ(quorvia::files::read_file(root_ / "installiert.txt"), fs::canonical(root_).string() + "\n0\n");
  EXPECT_TRUE(app_->scan_panel().log_text().endsWith("\nAutomatische Daten-Updates wurden eingerichtet.\n"));
}

// The box speaks of the folder shown: another project opened is asked about at once, and an
// answer for the folder before is not shown over it.
TEST_F(AutomaticUpdatesWindow, TheBoxFollowsTheProjectOpened) {
  start();
  crontab(entry(fs::canonical(root_)));
  EXPECT_EQ(status_after_refresh(), "Automatische Daten-Updates sind eingerichtet.");
  const fs::path other = base_ / "leerer Ordner";
  fs::create_directories(other);
  const QString other_folder =
      "Es gibt bereits eine Quorvia-Aufgabe für einen anderen Ordner. Sie wird nicht automatisch überschrieben.";
  app_->set_project_root_text(QString::fromStdString(other.string()));
  app_->scans().show_project_state();
  EXPECT_TRUE(QTest::qWaitFor([&] { return updates_->scheduler_text() == other_folder; }, 20000))
      << updates_->scheduler_text().toStdString();
  app_->set_project_root_text(QString::fromStdString(root_.string()));
  app_->scans().show_project_state();
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return updates_->scheduler_text() == "Automatische Daten-Updates sind eingerichtet."; }, 20000))
      << updates_->scheduler_text().toStdString();
}

// An entry of this folder whose program moved away (the build folder moved) is not set up: the
// button offers to renew it, which points the entry at this window's scan manager, and says it was
// renewed (issue 97: not "moved" to the folder it was for already).
TEST_F(AutomaticUpdatesWindow, AnEntryWhoseProgramIsGoneIsSetUpAnew) {
  start();
  const fs::path root = fs::canonical(root_);
  crontab("MAILTO=x\n" + entry(root, base_ / "verschoben" / "ratssonde-cli"));
  EXPECT_EQ(updates_->scheduled_task_state().state, "stale");
  answer_yes_ = true;
  updates_->scheduler_button()->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return boxes_.size() == 2; }, 20000));
  EXPECT_EQ(boxes_[0].kind, "question");
  EXPECT_EQ(boxes_[0].text,
            "Die Quorvia-Aufgabe für diesen Ordner startet ein Programm, das fehlt oder nicht dieser Scan-Manager "
            "ist.\n\nSoll die Aufgabe erneuert werden?");
  EXPECT_EQ(boxes_[1].kind, "information");
  EXPECT_NE(boxes_[1].text.find("\n\nAutomatische Daten-Updates wurden für " + root.string() + " erneuert: "),
            std::string::npos)
      << boxes_[1].text;
  EXPECT_EQ(boxes_[1].text.find("umgestellt"), std::string::npos) << boxes_[1].text;
  EXPECT_EQ(boxes_[1].text.find("cron-Dienst"), std::string::npos) << boxes_[1].text;
  EXPECT_TRUE(app_->scan_panel().log_text().endsWith("\nAutomatische Daten-Updates wurden erneuert.\n"));
  EXPECT_EQ(quorvia::files::read_file(crontab_), "MAILTO=x\n" + entry(root));
  EXPECT_EQ(updates_->scheduled_task_state().state, "current");
}

// Where the box asks the user to do something (set the entry up, renew it, end the running fetch
// first), it names a button the Update / Scan tab has, by its label (issue 100: an entry whose
// program was gone ended "Bitte neu einrichten.", and no button had that name).
TEST_F(AutomaticUpdatesWindow, EveryRequestOfTheBoxNamesAButtonOfTheTab) {
  start();
  const QWidget* tab = app_->tabs().tab_page("Update / Scan");
  ASSERT_NE(tab, nullptr);
  QStringList labels;
  for (const QPushButton* button : tab->findChildren<QPushButton*>()) labels << button->text();
  ASSERT_TRUE(labels.contains(updates_->scheduler_button()->text()));
  const auto named_buttons = [](const QString& text) {
    QStringList names;
    for (qsizetype open = text.indexOf(u'„'); open >= 0; open = text.indexOf(u'„', open + 1)) {
      const qsizetype close = text.indexOf(u'“', open);
      if (close > open) names << text.mid(open + 1, close - open - 1);
    }
    return names;
  };
  const fs::path root = fs::canonical(root_);
  std::vector<QString> requests;
  crontab(entry(root, base_ / "verschoben" / "ratssonde-cli"));  // the entry's program is gone
  requests.push_back(status_after_refresh());
  fs::remove(crontab_);
  requests.push_back(scheduler_status_text(updates_->scheduled_task_state(), ""));
  child_running_ = true;
  own_->install_scheduled_update_task();
  ASSERT_EQ(boxes_.size(), 1u);
  requests.push_back(QString::fromStdString(boxes_[0].text));
  for (const QString& request : requests) {
    const QStringList names = named_buttons(request);
    EXPECT_FALSE(names.isEmpty()) << request.toStdString();
    for (const QString& name : names) EXPECT_TRUE(labels.contains(name)) << name.toStdString();
  }
}

// Without a cron service the entry runs never: the status and the box of a set-up say so, and
// how to start it.
TEST_F(AutomaticUpdatesWindow, WithoutACronServiceTheBoxSaysHowToStartIt) {
  cron_running_ = false;
  start();
  const std::string sentence =
      " Achtung: Der cron-Dienst läuft nicht, daher startet die stündliche Prüfung nicht; bitte mit „sudo service "
      "cron start“ (oder „sudo systemctl start cron“) starten.";
  crontab(entry(fs::canonical(root_)));
  EXPECT_EQ(status_after_refresh().toStdString(), "Automatische Daten-Updates sind eingerichtet." + sentence);
  fs::remove(crontab_);
  answer_yes_ = true;
  updates_->scheduler_button()->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return boxes_.size() == 2; }, 20000));
  EXPECT_EQ(boxes_[1].kind, "information");
  EXPECT_TRUE(boxes_[1].text.starts_with("Automatische Daten-Updates sind eingerichtet." + sentence + "\n\n"))
      << boxes_[1].text;
  // The installer's sentence names the hour of the first check, which holds only once cron runs
  // (issue 97).
  EXPECT_NE(boxes_[1].text.find(":17 Uhr, wenn der cron-Dienst bis dahin gestartet ist; Protokoll in "),
            std::string::npos)
      << boxes_[1].text;
  EXPECT_EQ(updates_->scheduler_text().toStdString(), "Automatische Daten-Updates sind eingerichtet." + sentence);
}

TEST_F(AutomaticUpdatesWindow, AHostileFolderNameRunsNothing) {
  root_ = base_ / "'; touch pwned; '";
  fs::create_directories(root_);
  // A program without its own installer runs the plain script the folder holds, which here
  // notes that it ran.
  SchedulerBackend backend = default_scheduler_backend();
  backend.shipped_installer = [] { return std::optional<fs::path>(); };
  start(backend);
  crontab(entry(fs::canonical(root_)));
  EXPECT_EQ(updates_->scheduled_task_state().state, "current");
  fs::remove(crontab_);
  write(root_ / "install_quorvia_scheduled_task.sh", "echo ok > installiert.txt\n");
  updates_->install_scheduled_update_task();
  ASSERT_TRUE(QTest::qWaitFor([&] { return boxes_.size() == 2; }, 20000));
  EXPECT_EQ(boxes_[1].kind, "information");
  EXPECT_TRUE(fs::exists(root_ / "installiert.txt"));
  for (const auto& entry : fs::recursive_directory_iterator(base_))
    EXPECT_NE(entry.path().filename(), "pwned") << entry.path();
  EXPECT_FALSE(fs::exists("pwned"));
}

TEST_F(AutomaticUpdatesWindow, DailyPrescanSteps) {
  std::optional<std::vector<std::string>> scope = std::vector<std::string>{"--no-download-docs"};
  runs_.download_scope = [&scope] { return scope; };
  start();
  AutomaticUpdates& updates = *own_;
  const fs::path state = root_ / "data" / quorvia::portal::PRESCAN_STATE_NAME;
  write(state, R"({"last_success_date": "1999-01-01"})");
  EXPECT_EQ(updates.last_prescan_decision(), PrescanDecision::None);

  // No database yet: every minute.
  EXPECT_EQ(step(updates), PrescanDecision::Waiting);
  EXPECT_EQ(updates.prescan_step_delay(), PRESCAN_RETRY_MS);
  EXPECT_TRUE(starts_.empty());

  quorvia::portal::Connection con = database();
  // No readiness check has ended with a database the user agreed to: every minute.
  EXPECT_EQ(step(updates), PrescanDecision::Waiting);
  EXPECT_EQ(updates.prescan_step_delay(), PRESCAN_RETRY_MS);
  app_->flags().database_ready = true;
  child_running_ = true;
  EXPECT_EQ(step(updates), PrescanDecision::Waiting);
  EXPECT_EQ(updates.prescan_step_delay(), PRESCAN_RETRY_MS);
  child_running_ = false;
  app_->flags().database_busy = true;
  EXPECT_EQ(step(updates), PrescanDecision::Waiting);
  EXPECT_EQ(updates.prescan_step_delay(), PRESCAN_RETRY_MS);
  app_->flags().database_busy = false;
  EXPECT_TRUE(starts_.empty());

  // A project never loaded as a whole, even one a pre-scan or a rescan has written to: the
  // first load stays the way in, and the step looks again every minute.
  EXPECT_EQ(step(updates), PrescanDecision::NoFirstLoad);
  con.execute("INSERT INTO scrape_runs (started_at, finished_at, mode, status) VALUES ('a', 'b', 'prescan', 'ok'), "
              "('a', 'b', 'rescan', 'ok'), ('a', NULL, 'scrape', 'running'), ('a', 'b', 'seed-scan', 'error')");
  con.commit();
  EXPECT_EQ(step(updates), PrescanDecision::NoFirstLoad);
  EXPECT_EQ(updates.prescan_step_delay(), PRESCAN_RETRY_MS);
  EXPECT_TRUE(starts_.empty());

  // Loaded (the first load of a session list records a seed scan): due. Without a download scope
  // the stock allows (selected mode, nothing marked) it waits a minute as well.
  first_load(con, "seed-scan");
  scope.reset();
  EXPECT_EQ(step(updates), PrescanDecision::Waiting);
  EXPECT_EQ(updates.prescan_step_delay(), PRESCAN_RETRY_MS);
  EXPECT_TRUE(starts_.empty());

  // A writing run outside the window (the crontab's maintenance) holds the writer lock: a
  // pre-scan would only be refused, so it waits a minute as for a child.
  scope = std::vector<std::string>{"--no-download-docs"};
  {
    quorvia::desktop::testing::OutsideLockHolder outside(root_ / "logs" / "scan-manager.lock");
    ASSERT_TRUE(outside.held());
    EXPECT_EQ(step(updates), PrescanDecision::Waiting);
    EXPECT_EQ(updates.prescan_step_delay(), PRESCAN_RETRY_MS);
    EXPECT_TRUE(starts_.empty());
  }

  // The pre-scan starts with the scope the stock shows; the next look is in an hour.
  EXPECT_EQ(step(updates), PrescanDecision::Started);
  ASSERT_EQ(starts_.size(), 1u);
  EXPECT_EQ(starts_[0].args, (std::vector<std::string>{"prescan", "--project-root", root_.string(), "--delay", "0.1",
                                                         "--quiet", "--automatic", "--no-download-docs"}));
  EXPECT_EQ(starts_[0].label, "Automatischer täglicher Vorscan");
  EXPECT_EQ(updates.prescan_step_delay(), PRESCAN_DAILY_CHECK_MS);

  // Done today: only the hourly look.
  write(state, R"({"last_success_date": ")" + quorvia::portal::today() + R"("})");
  EXPECT_TRUE(updates.prescan_completed_today());
  EXPECT_EQ(step(updates), PrescanDecision::DoneToday);
  EXPECT_EQ(starts_.size(), 1u);
  EXPECT_EQ(updates.prescan_step_delay(), PRESCAN_DAILY_CHECK_MS);

  // The update block ends the chain for good.
  write(state, "{}");
  app_->flags().software_update_blocked = true;
  EXPECT_EQ(step(updates), PrescanDecision::Blocked);
  EXPECT_FALSE(updates.prescan_step_armed());
  EXPECT_EQ(starts_.size(), 1u);
}

// The database's answer comes later than the step: a run begun or a folder chosen meanwhile
// keeps the pre-scan back, and the chain goes on a minute later.
TEST_F(AutomaticUpdatesWindow, ADailyPrescanStepLooksAgainWhenTheDatabaseHasAnswered) {
  start();
  AutomaticUpdates& updates = *own_;
  quorvia::portal::Connection con = database();
  first_load(con);
  app_->flags().database_ready = true;
  updates.start_daily_prescan_if_due();
  EXPECT_FALSE(updates.prescan_step_armed());
  child_running_ = true;  // begun while the database answered
  ASSERT_TRUE(QTest::qWaitFor([&] { return updates.prescan_step_armed(); }, 20000));
  EXPECT_EQ(updates.last_prescan_decision(), PrescanDecision::Waiting);
  EXPECT_EQ(updates.prescan_step_delay(), PRESCAN_RETRY_MS);
  child_running_ = false;

  const fs::path other = base_ / "anderes";
  fs::create_directories(other);
  updates.start_daily_prescan_if_due();
  app_->set_project_root_text(QString::fromStdString(other.string()));
  ASSERT_TRUE(QTest::qWaitFor([&] { return updates.prescan_step_armed(); }, 20000));
  EXPECT_EQ(updates.last_prescan_decision(), PrescanDecision::Waiting);
  EXPECT_TRUE(starts_.empty());
}

// The Update / Scan tab itself: showing it loads nothing and leaves the counts; the scan log
// keeps its end in view as it grows; a taller window gives its height to the log alone.
TEST_F(AutomaticUpdatesWindow, TheUpdateTabLoadsNothingAndOnlyItsLogGrows) {
  int loads = 0;
  app_ = std::make_unique<PortalDesktopApp>(options_);
  app_->tabs().register_tab_loader("documents", [&loads](TabBar::TabLoaded loaded) {
    ++loads;
    loaded(true);
  });
  app_->tabs().update_tab_count("documents", 1234);
  app_->tabs().update_tab_count("sessions", 56);
  // Tall enough that the tab's rows fit above the log with the tab bar's three rows at 1400 px
  // (room for the entry counts is kept from the start).
  app_->window()->resize(1400, 930);
  app_->window()->show();
  app_->tabs().select_tab(app_->tabs().tab_page("Update / Scan"));
  QTest::qWait(50);
  EXPECT_EQ(app_->tabs().current_tab_key(), "");
  EXPECT_EQ(loads, 0);
  EXPECT_EQ(app_->tabs().tab_count("documents"), 1234);
  EXPECT_EQ(app_->tabs().tab_count("sessions"), 56);
  EXPECT_TRUE(app_->tabs().loaded_tabs().empty());

  auto* log = app_->tabs().tab_page("Update / Scan")->findChild<QPlainTextEdit*>("scan_log");
  ASSERT_NE(log, nullptr);
  for (int i = 0; i < 300; ++i) app_->write_log(QString("Zeile %1\n").arg(i));
  app_->show_error("Export", "kaputt");
  QTest::qWait(20);
  EXPECT_GT(log->verticalScrollBar()->maximum(), 0);
  EXPECT_EQ(log->verticalScrollBar()->value(), log->verticalScrollBar()->maximum());
  EXPECT_TRUE(app_->scan_panel().log_text().endsWith("Zeile 299\n\nFehler Export: kaputt\n"));

  // The groups' heights once the window's first layout has settled: the document stock's status
  // line comes from a job and may wrap to another line, and the layout follows it through several
  // posted requests, so until then a group can stand squeezed below its own minimum.
  const auto groups = app_->tabs().tab_page("Update / Scan")->findChildren<QGroupBox*>();
  ASSERT_FALSE(groups.empty());
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return !app_->document_stock().pending() &&
               std::all_of(groups.begin(), groups.end(),
                           [](QGroupBox* group) { return group->height() >= group->minimumSizeHint().height(); });
      },
      20000));
  QApplication::processEvents();
  std::vector<std::pair<QWidget*, int>> others;
  for (auto* group : groups) others.emplace_back(group, group->height());
  const int log_height = log->height();
  // Only the height changes: a wider window may legitimately reflow a group's wrapped texts.
  app_->window()->resize(1400, 1180);
  EXPECT_TRUE(QTest::qWaitFor([&] { return log->height() >= log_height + 200; }, 20000));
  QApplication::processEvents();
  for (const auto& [group, height] : others)
    EXPECT_EQ(group->height(), height) << static_cast<QGroupBox*>(group)->title().toStdString();
}

// The window's own chain, timers armed: a pre-scan state of yesterday starts the real scan
// manager's pre-scan about 5 s after start-up; once it has succeeded the state file holds today
// and the next step starts nothing.
TEST_F(AutomaticUpdatesWindow, TheDailyPrescanRunsTheRealScanManager) {
  quorvia::testing::FixturePortal::Options portal_options;
  portal_options.set_base_url = false;
  quorvia::testing::FixturePortal portal(portal_options);
  ::setenv("QUORVIA_BASE_URL", portal.base_url().c_str(), 1);
  {
    quorvia::portal::Connection con = database();
    first_load(con);
  }
  const fs::path state = root_ / "data" / quorvia::portal::PRESCAN_STATE_NAME;
  write(state, R"({"last_success_date": "2000-01-01"})");
  options_.arm_timers = true;
  options_.refresh_all = nullptr;  // the window's own readiness check finds the database current
  options_.update_manifest = "http://127.0.0.1:1/update.json";
  const auto started = std::chrono::steady_clock::now();
  start();
  ScanRunner& scans = app_->scans();
  ASSERT_TRUE(QTest::qWaitFor([&] { return scans.is_gui_process_running(); }, 15000));
  const double after = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_GE(after, 4.5);  // a coarse timer may fire a little early
  EXPECT_LT(after, 9.0);
  EXPECT_EQ(scans.active_process_label(), "Automatischer täglicher Vorscan");
  EXPECT_EQ(updates_->prescan_step_delay(), PRESCAN_DAILY_CHECK_MS);
  ASSERT_TRUE(QTest::qWaitFor([&] { return app_->scan_panel().log_text().contains("Prozess beendet mit ExitCode"); },
                              120000))
      << app_->scan_panel().log_text().toStdString();
  ::unsetenv("QUORVIA_BASE_URL");
  EXPECT_TRUE(app_->scan_panel().log_text().contains("Prozess beendet mit ExitCode 0"))
      << app_->scan_panel().log_text().toStdString();
  const auto written = nlohmann::json::parse(quorvia::files::read_file(state));
  EXPECT_EQ(written["last_success_date"], quorvia::portal::today());
  EXPECT_TRUE(updates_->prescan_completed_today());
  const auto pid = scans.child_pid();
  updates_->start_daily_prescan_if_due();
  EXPECT_FALSE(scans.is_gui_process_running());
  EXPECT_EQ(scans.child_pid(), pid);
  EXPECT_EQ(updates_->prescan_step_delay(), PRESCAN_DAILY_CHECK_MS);
}

// The user's answer holds: an older-format database without pre-scan state. While the question
// before the migration stays open (10 s, past the pre-scan's first step at 5 s) and after
// "Abbrechen", no scan manager starts and the file stays as it was; after "Ja" the database is
// migrated and the pre-scan's next step runs the real scan manager.
TEST_F(AutomaticUpdatesWindow, TheDailyPrescanWaitsForTheUsersAnswerToTheDatabaseQuestion) {
  quorvia::testing::FixturePortal::Options portal_options;
  portal_options.set_base_url = false;
  quorvia::testing::FixturePortal portal(portal_options);
  ::setenv("QUORVIA_BASE_URL", portal.base_url().c_str(), 1);
  {
    quorvia::portal::Connection con = database();
    first_load(con);
    con.execute_script("PRAGMA user_version = 9");
  }
  const fs::path db = root_ / "data" / "quorvia.sqlite";
  const fs::path state = root_ / "data" / quorvia::portal::PRESCAN_STATE_NAME;
  const std::string before = quorvia::files::read_file(db);
  Prompts::Answer answer = Prompts::Answer::Cancel;
  int asked = 0;
  bool started_while_asked = false;
  options_.prompts.ask_yes_no_cancel = [&](QWidget*, const QString& text) {
    EXPECT_TRUE(text.contains("im älteren Format 9 wurde gefunden.")) << text.toStdString();
    if (++asked == 1) {
      QTest::qWait(10000);
      started_while_asked = app_->scans().is_gui_process_running();
    }
    return answer;
  };
  options_.arm_timers = true;
  options_.refresh_all = nullptr;
  options_.update_manifest = "http://127.0.0.1:1/update.json";
  start();
  ScanRunner& scans = app_->scans();
  ASSERT_TRUE(QTest::qWaitFor([&] { return asked == 1 && app_->status_text() == "Datenbankprüfung abgebrochen"; },
                              30000));
  EXPECT_FALSE(started_while_asked);
  EXPECT_EQ(app_->policy_text(), "Die vorhandene Datenbank wurde nicht verändert.");
  EXPECT_FALSE(app_->flags().database_ready);
  // The pre-scan's step came during the question and waits for the database minute by minute;
  // its next step after "Abbrechen" starts nothing either.
  EXPECT_TRUE(updates_->prescan_step_armed());
  EXPECT_EQ(updates_->prescan_step_delay(), PRESCAN_RETRY_MS);
  updates_->start_daily_prescan_if_due();
  EXPECT_FALSE(scans.is_gui_process_running());
  EXPECT_FALSE(app_->scan_panel().log_text().contains(">>> Automatischer täglicher Vorscan"))
      << app_->scan_panel().log_text().toStdString();
  EXPECT_EQ(quorvia::files::read_file(db), before);
  EXPECT_FALSE(fs::exists(state));

  // "Ja": migrated; the pre-scan's next step runs it.
  answer = Prompts::Answer::Yes;
  app_->refresh_all();
  ASSERT_TRUE(QTest::qWaitFor([&] { return app_->flags().database_ready; }, 60000)) << app_->policy_text().toStdString();
  {
    quorvia::portal::Connection con(db, 5, quorvia::portal::Connection::Mode::ReadOnly);
    EXPECT_EQ(con.scalar_int("PRAGMA user_version"), 15);
  }
  updates_->start_daily_prescan_if_due();
  ASSERT_TRUE(QTest::qWaitFor([&] { return scans.is_gui_process_running(); }, 20000));
  EXPECT_EQ(scans.active_process_label(), "Automatischer täglicher Vorscan");
  ASSERT_TRUE(QTest::qWaitFor([&] { return app_->scan_panel().log_text().contains("Prozess beendet mit ExitCode"); },
                              120000))
      << app_->scan_panel().log_text().toStdString();
  ::unsetenv("QUORVIA_BASE_URL");
  EXPECT_TRUE(app_->scan_panel().log_text().contains("Prozess beendet mit ExitCode 0"))
      << app_->scan_panel().log_text().toStdString();
  EXPECT_TRUE(updates_->prescan_completed_today());
}

// A new user's first minutes without a click: a fresh settings folder, an empty project folder
// and the portal at hand, the window's timers armed. The readiness check creates the database
// and asks for the first load; the daily pre-scan's first step (5 s after the start) finds no
// first load and waits, so no scan manager starts, nothing is asked of the portal, no document
// is stored, and the banner keeps asking for the first load. The project's storage policy is the
// one the stock shows: documents loaded when opened.
TEST_F(AutomaticUpdatesWindow, AnUntouchedNewProjectWaitsForItsFirstLoad) {
  const auto portal = quorvia::testing::generated_portal_for_programs((base_ / "portal").string(), 6);
  portal->clear_log();
  options_.arm_timers = true;
  options_.refresh_all = nullptr;
  options_.update_manifest = "http://127.0.0.1:1/update.json";
  start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return updates_->last_prescan_decision() != PrescanDecision::None; }, 30000));
  EXPECT_EQ(updates_->last_prescan_decision(), PrescanDecision::NoFirstLoad);
  EXPECT_TRUE(updates_->prescan_step_armed());
  EXPECT_EQ(updates_->prescan_step_delay(), PRESCAN_RETRY_MS);
  // The next step, a minute later, decides the same.
  updates_->start_daily_prescan_if_due();
  ASSERT_TRUE(QTest::qWaitFor([&] { return updates_->prescan_step_armed(); }, 20000));
  EXPECT_EQ(updates_->last_prescan_decision(), PrescanDecision::NoFirstLoad);
  ::unsetenv("QUORVIA_BASE_URL");

  EXPECT_FALSE(app_->scans().is_gui_process_running());
  EXPECT_FALSE(app_->scans().child_pid().has_value());
  EXPECT_FALSE(app_->scan_panel().log_text().contains(">>> ")) << app_->scan_panel().log_text().toStdString();
  EXPECT_TRUE(portal->requests().empty());
  EXPECT_TRUE(fs::exists(root_ / "data" / "quorvia.sqlite"));
  std::vector<std::string> stored;
  if (fs::exists(root_ / "data" / "documents"))
    for (const auto& entry : fs::recursive_directory_iterator(root_ / "data" / "documents"))
      if (entry.is_regular_file()) stored.push_back(entry.path().string());
  EXPECT_TRUE(stored.empty()) << stored.front();
  EXPECT_EQ(app_->policy_text(),
            "WICHTIG: Leere Datenbank wurde angelegt. Bitte im Tab Update / Scan den Erstabruf starten.");
  EXPECT_EQ(quorvia::portal::load_policy(root_).mode, "on_demand");
  EXPECT_EQ(app_->document_stock().mode(), "on_demand");
  // The banner of a later readiness check asks for the first load as well.
  app_->refresh_all();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return !app_->flags().database_busy && !app_->readiness().summary_pending(); }, 20000));
  EXPECT_EQ(app_->policy_text(),
            "WICHTIG: Kein erfolgreicher Datenabruf bekannt. Bitte im Tab Update / Scan Erstdaten abrufen / fortsetzen "
            "starten.");
}

// A new user's click on a fresh, empty project folder: "Ja" puts the installer the program ships
// into the folder (whole and executable), and it sets up the entry for this folder, the window's
// own scan manager and the portal the window reads; the box says so, and once the maintenance
// has written its state file, also when it acts next.
TEST_F(AutomaticUpdatesWindow, TheButtonOnAFreshFolderPlacesTheInstallerAndSetsUpTheEntry) {
  start();
  const fs::path root = fs::canonical(root_);
  const fs::path script = root / "install_quorvia_scheduled_task.sh";
  const fs::path shipped = fs::path(QUORVIA_BIN_DIR).parent_path() / "assets" / "scheduler" / script.filename();
  ASSERT_TRUE(fs::is_regular_file(shipped));
  ASSERT_FALSE(fs::exists(script));
  const std::optional<fs::path> manager = app_->scans().manager_command();
  ASSERT_TRUE(manager.has_value());
  const std::string base_url = "http://127.0.0.1:1/sessionnet/bi/";
  ::setenv("QUORVIA_BASE_URL", base_url.c_str(), 1);
  answer_yes_ = true;
  updates_->scheduler_button()->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return boxes_.size() == 2; }, 20000));
  ::unsetenv("QUORVIA_BASE_URL");
  EXPECT_EQ(boxes_[0].kind, "question");
  EXPECT_EQ(boxes_[1].kind, "information") << boxes_[1].text;
  // The installer's sentence tells when the first check runs and where its log is.
  std::string told = boxes_[1].text;
  if (const std::size_t at = told.find(":17 Uhr;"); at != std::string::npos && at >= 2) told.replace(at - 2, 2, "HH");
  EXPECT_EQ(told, "Automatische Daten-Updates sind eingerichtet.\n\nAutomatische Daten-Updates wurden für " +
                      root.string() +
                      " eingerichtet: stündliche Prüfung in der crontab, die erste um HH:17 Uhr; "
                      "Protokoll in " +
                      root.string() + "/logs/scheduled-maintenance.log.");
  EXPECT_EQ(updates_->scheduler_text(), "Automatische Daten-Updates sind eingerichtet.");
  EXPECT_TRUE(updates_->scheduler_button()->isEnabled());

  EXPECT_EQ(quorvia::files::read_file(script), quorvia::files::read_file(shipped));
  EXPECT_EQ(fs::status(script).permissions() & fs::perms::all,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                fs::perms::others_exec);
  for (const auto& item : fs::directory_iterator(root))
    EXPECT_FALSE(item.path().filename().string().ends_with(".part")) << item.path();
  EXPECT_EQ(quorvia::files::read_file(crontab_),
            marker() + "; Projektordner: " + root.string() + "\n17 * * * * QUORVIA_BASE_URL='" + base_url + "' '" +
                fs::absolute(*manager).string() + "' scheduled-maintenance --project-root '" + root.string() +
                "' >/dev/null 2>&1 " + marker() + "\n");
  EXPECT_EQ(updates_->scheduled_task_state().state, "current");

  // The maintenance has run: the next click finds the task and tells its dates; the installer
  // in the folder stays as it is.
  write(root / "data" / "scheduled_maintenance_state.json",
        R"({"next_rescan": "19.05.2026", "next_deep": "01.06.2026", "next_links": "10.08.2026"})");
  write(script, "exit 9\n");
  boxes_.clear();
  updates_->scheduler_button()->click();
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].kind, "information");
  EXPECT_EQ(boxes_[0].text,
            "Automatische Daten-Updates sind bereits für diesen Ordner eingerichtet. Nächster Nachscan frühestens "
            "19.05.2026, größerer Lauf 01.06.2026, Linkprüfung 10.08.2026.");
  EXPECT_EQ(quorvia::files::read_file(script), "exit 9\n");
}

// A folder the installer cannot be placed in keeps the box of the missing installer, with the
// reason; nothing runs and nothing is left behind.
TEST_F(AutomaticUpdatesWindow, AFolderTheInstallerCannotBePlacedInShowsWhy) {
  start();
  const fs::path root = fs::canonical(root_);
  const fs::path script = root / "install_quorvia_scheduled_task.sh";
  fs::create_directories(script / "belegt");  // a folder stands where the installer would
  answer_yes_ = true;
  updates_->install_scheduled_update_task();
  ASSERT_EQ(boxes_.size(), 2u);
  EXPECT_EQ(boxes_[1].kind, "error");
  EXPECT_EQ(boxes_[1].text, "Das Installationsskript für automatische Daten-Updates fehlt:\n\n" + script.string() +
                                "\n\nEs konnte nicht dorthin kopiert werden: Dateisystemfehler bei " + script.string() +
                                ": ist ein Ordner.");
  EXPECT_TRUE(updates_->scheduler_button()->isEnabled());
  EXPECT_FALSE(fs::exists(crontab_));
  std::vector<std::string> left;
  for (const auto& item : fs::directory_iterator(root)) left.push_back(item.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{script.filename().string()});

  // A folder the user may not write to (the test's user is not the superuser, who may).
  if (::geteuid() != 0) {
    fs::remove_all(script);
    fs::permissions(root, fs::perms::owner_read | fs::perms::owner_exec);
    boxes_.clear();
    updates_->install_scheduled_update_task();
    fs::permissions(root, fs::perms::owner_all);
    ASSERT_EQ(boxes_.size(), 2u);
    EXPECT_EQ(boxes_[1].text, "Das Installationsskript für automatische Daten-Updates fehlt:\n\n" + script.string() +
                                  "\n\nEs konnte nicht dorthin kopiert werden: Dateisystemfehler bei " +
                                  script.string() + ": keine Berechtigung.");
  }
}

}  // namespace
