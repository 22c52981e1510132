// The scan manager's window, offscreen: the next-action panel from the history file, the
// argument lists and working folder of the start buttons (a stub child records them), the log
// of a run, start failures, Pause and Stop over the child's tree, closing during a run, the
// logo, the real console program's exit codes 2 and 3 in the log, runs left behind by killed
// processes, and Stop of a real deep scan followed by maintenance.
#include "scan_manager/window/scan_manager_app.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "ui_kit/screen_fit.h"
#include "ui_kit/tooltip.h"
#include "portal/common/files.h"
#include "portal/common/text.h"
#include "portal/store/settings.h"
#include "portal/scan/scan_runs.h"
#include "process/process_tree.h"
#include "scan_manager/run_environment.h"
#include "scan_manager/window/next_action.h"
#include "scan_manager/window/window_commands.h"
#include "scan_manager/writer_lock.h"
#include "support/fixture_portal.h"
#include "support/temp_project.h"
#include "quorvia_build_paths.h"

namespace fs = std::filesystem;
using namespace quorvia;
using namespace quorvia::scan;
using quorvia::process::ProcessTree;
using namespace std::chrono_literals;

namespace {

// Drives the window inside the test process and checks what a user would see: panel text, enabled
// buttons, log lines and the fate of the child processes. The fixture puts a shell script in the
// place of the console program; the script leaves its arguments and working folder in files that
// the tests read back. The window's timers are off, so a test clicks a button and then calls
// drain_output, update_next_action or blink itself to move things on. Panel states come from rows
// written into the project's history file beforehand. The later tests swap the script for the real
// console program or work on real database rows.
const char* NO_ROW =
    "Naechster Schritt: Status lesen. Noch kein Scanstand in reports/scan_status/scan_status.csv gefunden.";

// Built from the program's own field list, so the header follows any change to the columns. The
// byte order mark in front and the CRLF at the end are part of what the history reader has to cope
// with.
std::string header_line() {
  std::vector<std::string> names(portal::SCAN_STATUS_FIELDS.begin(), portal::SCAN_STATUS_FIELDS.end());
  return "\xEF\xBB\xBF" + text::join(names, ";") + "\r\n";
}

// Replaces whatever the file held. The stream is a temporary that closes at the end of its
// statement, so the content is out of its buffer before the caller goes on to read or execute the
// file.
void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// A file that does not exist gives an empty list, the same as an empty file. An argument
// containing a line break would come back as two entries.
std::vector<std::string> lines_of(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The default range of years ends one year after the current one, so the expected argument has to
// be worked out from the clock: during 2026 this gives "2027" and the range "2003:2027".
std::string next_year() {
  const auto now = std::chrono::system_clock::now();
  const std::chrono::year_month_day today{std::chrono::floor<std::chrono::days>(now)};
  return std::to_string(static_cast<int>(today.year()) + 1);
}

// A project folder, a stub child that records its arguments and working folder, and a window
// whose boxes are recorded instead of shown.
class Window : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test processes that run side by side out of each other's
    // folder.
    stub_dir_ = fs::temp_directory_path() / ("quorvia_window_stub_" + std::to_string(::getpid()));
    fs::remove_all(stub_dir_);
    fs::create_directories(stub_dir_);
    stub_ = stub_dir_ / "ratssonde-cli";
    // The default body covers what the log has to handle: a plain line, a line ending in CRLF, a
    // line on stderr and an exit code other than 0.
    write_stub("echo \"erste Zeile\"\nprintf 'zweite\\r\\ndritte\\n'\necho \"Fehlerzeile\" >&2\nexit 7\n");
  }
  void TearDown() override {
    // The window goes first, while its stub and project folder still exist.
    app_.reset();
    fs::remove_all(stub_dir_);
  }

  // The recording comes ahead of the body, so bodies that end with `exit` or replace the shell
  // with `exec` are still recorded. argv.txt is emptied at the start of a run; the loop appends to
  // it, and without that step the arguments of the previous run would remain in front.
  void write_stub(const std::string& body) {
    write_file(stub_, "#!/bin/sh\nd='" + stub_dir_.string() +
                          "'\n: > \"$d/argv.txt\"\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$d/argv.txt\"; "
                          "done\npwd > \"$d/cwd.txt\"\n" +
                          body);
    // The file is started directly as a program, which needs the execute bit that a freshly
    // written file lacks.
    fs::permissions(stub_, fs::perms::owner_all);
  }

  // Builds the window on the temporary project, with the stub as child unless a program is given.
  // Fields that a test needs changed are set afterwards through the returned reference, which
  // stays valid until app_ is reset.
  ScanManagerApp& open(const fs::path& program = {}) {
    WindowOptions options;
    options.project_root = project_.root();
    options.child_program = program.empty() ? stub_ : program;
    // With timers running, output could be drained or the panel repainted between two checks; the
    // tests make these calls themselves at fixed points.
    options.arm_timers = false;
    // A real message box would wait for a click that no one makes here. Each entry reads
    // kind|title|text, so a test can compare the whole list, including its order.
    options.dialogs.information = [this](QWidget*, const QString& title, const QString& text) {
      boxes_.push_back("info|" + title.toStdString() + "|" + text.toStdString());
    };
    options.dialogs.error = [this](QWidget*, const QString& title, const QString& text) {
      boxes_.push_back("error|" + title.toStdString() + "|" + text.toStdString());
    };
    // chosen_folder_ starts without a value, which stands for a picker the user cancelled.
    options.dialogs.choose_folder = [this](QWidget*, const QString& start) {
      boxes_.push_back("folder|" + start.toStdString());
      return chosen_folder_;
    };
    app_ = std::make_unique<ScanManagerApp>(std::move(options));
    return *app_;
  }

  // Drains the output until the end marker made the window idle again.
  bool run_to_end(std::chrono::milliseconds limit = 20s) {
    // A steady clock keeps the limit right even if the system time is changed during the run.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      app_->drain_output();
      if (!app_->child_running()) return true;
      std::this_thread::sleep_for(10ms);
    }
    // Time ran out with the child still counted as running. Callers assert on this, because log
    // and button checks made now would describe an unfinished run.
    return false;
  }

  std::string log() const { return app_->log_pane()->toPlainText().toStdString(); }
  std::vector<std::string> recorded_argv() const { return lines_of(stub_dir_ / "argv.txt"); }
  std::string recorded_cwd() const {
    auto lines = lines_of(stub_dir_ / "cwd.txt");
    return lines.empty() ? "" : lines.front();
  }
  bool enabled(const char* label) const { return app_->button(QString::fromUtf8(label))->isEnabled(); }
  fs::path history() const { return project_.path("reports/scan_status/scan_status.csv"); }

  test_support::TempProject project_;
  fs::path stub_dir_, stub_;
  std::vector<std::string> boxes_;
  std::optional<QString> chosen_folder_;
  // Declared last and therefore destroyed first, ahead of the boxes and the chosen folder that its
  // dialog callbacks reach through `this`.
  std::unique_ptr<ScanManagerApp> app_;
};

// Calls next_action_for directly on the project folder, without opening a window. Each case
// replaces the history file and compares the text as well as both flags.
TEST_F(Window, PanelFollowsTheNewestHistoryRow) {
  // Follows five leading fields, of which the third to fifth are run number, mode and status. The
  // panel takes its figures from this tail: 200 documents are its second value, 180 in the index
  // its fourth and 300 public links its seventh.
  const std::string row_tail = ";100;200;150;180;5;5;300;7;8;1;2;3;2026-12-14T09:00:00\r\n";
  struct Case {
    std::string content;  // empty: no file
    std::string text;
    bool important;
    bool running;
  };
  // The status field picks the sentence: "running" warns against parallel work, "stopped" and
  // "error" send the reader to the log, and "ok" or an empty status suggests maintenance. Blank
  // lines after the last row are skipped, and the first field need not be a time, as the rows
  // starting with "x" show.
  std::vector<Case> cases = {
      {"", NO_ROW, false, false},
      {header_line(), NO_ROW, false, false},
      {header_line() + "2026-12-14T10:00:00+01:00;status;12;deep;running" + row_tail,
       "WICHTIG: Lauf #12 laeuft (deep). Keine Wartung/Reports parallel starten. Naechster Schritt: warten oder den "
       "laufenden Prozess bewusst pausieren/stoppen. Stand: Dokumente 200, Index 180, Public-Links 300.",
       true, true},
      // Position counts, not the header's names; empty fields read "?" and "unbekannt".
      {"a;b;c;d;e\r\n2026-12-14T10:00:00+01:00;status;;;running\r\n",
       "WICHTIG: Lauf #? laeuft (unbekannt). Keine Wartung/Reports parallel starten. Naechster Schritt: warten oder "
       "den laufenden Prozess bewusst pausieren/stoppen. Stand: Dokumente ?, Index ?, Public-Links ?.",
       true, true},
      {header_line() + "x;status;9;rescan;stopped" + row_tail,
       "WICHTIG: Letzter Lauf #9 ist stopped (rescan). Naechster Schritt: Log pruefen, dann Tiefenscan fortsetzen "
       "oder bewusst Wartung/Reports starten.",
       true, false},
      {header_line() + "x;status;9;rescan;error" + row_tail + "\r\n\r\n",
       "WICHTIG: Letzter Lauf #9 ist error (rescan). Naechster Schritt: Log pruefen, dann Tiefenscan fortsetzen oder "
       "bewusst Wartung/Reports starten.",
       true, false},
      {header_line() + "x;status;9;deep;running" + row_tail + "y;status;10;maintain;ok" + row_tail,
       "WICHTIG: Kein Scan laeuft. Naechster Schritt: Wartung starten, danach Reports aktualisieren und die Webseite "
       "testen. Letzter Lauf #10: maintain/ok.",
       true, false},
      {header_line() + "x;status;9;deep;;1\r\n",
       "WICHTIG: Kein Scan laeuft. Naechster Schritt: Wartung starten, danach Reports aktualisieren und die Webseite "
       "testen. Letzter Lauf #9: deep/unbekannt.",
       true, false},
      // A last line still being written (or cut off by a kill) is no row to go by.
      {header_line() + "x;status;9;rescan;ok" + row_tail + "y;status;10;deep;runn", NO_ROW, false, false},
      {header_line() + "x;status;9;rescan;ok;\"open quote\r\n", NO_ROW, false, false},
  };
  // A long history: only its tail is read, and its newest row counts.
  std::string long_history = header_line();
  while (long_history.size() < 200 * 1024) long_history += "x;status;1;deep;running" + row_tail;
  // The filler rows all say run 1 is running, so a reader that stopped at any of them would give a
  // different number and a different sentence.
  long_history += "y;status;77;rescan;stopped" + row_tail;
  cases.push_back({long_history,
                   "WICHTIG: Letzter Lauf #77 ist stopped (rescan). Naechster Schritt: Log pruefen, dann Tiefenscan "
                   "fortsetzen oder bewusst Wartung/Reports starten.",
                   true, false});
  for (const auto& c : cases) {
    // Removes the folder too, so that the case with empty content really runs without a file
    // instead of meeting the one from the case before.
    fs::remove_all(history().parent_path());
    if (!c.content.empty()) write_file(history(), c.content);
    const NextAction action = next_action_for(project_.root());
    EXPECT_EQ(action.text, c.text) << c.content;
    EXPECT_EQ(action.important, c.important) << c.content;
    EXPECT_EQ(action.data_run_running, c.running) << c.content;
  }
  // A history that cannot be read at all.
  fs::remove_all(history().parent_path());
  // A folder under the file's name can be found but not read as a file; the answer must be the
  // same as for no history.
  fs::create_directories(history());
  EXPECT_EQ(next_action_for(project_.root()).text, NO_ROW);
}

// Takes one window through three states of the history file: none, a running row, a finished row.
// No child is started, so the changes to the buttons come from the file alone.
TEST_F(Window, CalmPanelDoesNotBlinkAndARunningRowHoldsBackMaintenance) {
  auto& app = open();
  EXPECT_EQ(app.windowTitle().toStdString(), "Quorvia Tiefenscan-Manager");
  // Its full size where the screen holds it (the offscreen platform's screen is narrower), else
  // what the screen holds; screens of laptop size are the window fit test's.
  EXPECT_EQ(app.size(), QSize(980, 780).boundedTo(ui::available_area(&app).size()));
  EXPECT_EQ(app.panel_label()->text().toStdString(), NO_ROW);
  EXPECT_FALSE(app.important());
  // Several blinks in a row, because a colour change that alternates would show up at the second
  // one at the latest.
  for (int i = 0; i < 3; ++i) {
    app.blink();
    EXPECT_EQ(app.panel_background().toStdString(), "#fff3cd");
    EXPECT_EQ(app.panel_foreground().toStdString(), "#242625");
  }
  EXPECT_TRUE(enabled("Wartung"));
  EXPECT_TRUE(enabled("Reports aktualisieren"));

  write_file(history(), header_line() + "x;status;12;deep;running;1;2;3;4;5;6;7;8;9;10;11;12;13\r\n");
  // The window does not notice the new file by itself here; this call rereads it and sets both the
  // panel and the buttons.
  app.update_next_action();
  EXPECT_TRUE(text::starts_with(app.panel_label()->text().toStdString(), "WICHTIG: Lauf #12 laeuft (deep). "));
  EXPECT_TRUE(app.important());
  std::vector<std::string> colours;
  for (int i = 0; i < 3; ++i) {
    app.blink();
    colours.push_back(app.panel_background().toStdString());
    EXPECT_EQ(app.panel_foreground().toStdString(), "white");
  }
  // The first blink gives the dark red, the second the bright one, the third the dark one again;
  // the text stays white throughout.
  EXPECT_EQ(colours, (std::vector<std::string>{"#b00020", "#ff3b30", "#b00020"}));
  EXPECT_FALSE(app.child_running());
  EXPECT_FALSE(enabled("Wartung"));
  EXPECT_FALSE(enabled("Reports aktualisieren"));
  // The running row holds back maintenance and reports, not the scans.
  EXPECT_TRUE(enabled("Nachscan starten"));

  write_file(history(), header_line() + "x;status;12;deep;ok;1;2;3;4;5;6;7;8;9;10;11;12;13\r\n");
  app.update_next_action();
  EXPECT_TRUE(enabled("Wartung"));
  EXPECT_TRUE(enabled("Reports aktualisieren"));
}

TEST_F(Window, RescanWithDefaultsRunsInTheResolvedFolderAndLogsTheExitCode) {
  // A relative folder as typed: resolved once, so working folder and --project-root agree.
  const std::string relative = "quorvia_window_relative_" + std::to_string(::getpid());
  const fs::path folder = fs::current_path() / relative;
  fs::create_directories(folder);
  auto& app = open();
  app.entry("project_folder")->setText(QString::fromStdString(relative));
  // The window becomes idle when drain_output reaches the end marker. Nothing drains before
  // run_to_end, so the button checks below hold even if the stub has already exited.
  app.button("Nachscan starten")->click();
  EXPECT_TRUE(app.child_running());
  for (const char* label : {"Tiefenscan fortsetzen", "Neuen Tiefenscan starten",
                            "Erstdaten aus URL-Liste abrufen / fortsetzen", "Nachscan starten", "Status", "Wartung",
                            "Reports aktualisieren"})
    EXPECT_FALSE(enabled(label)) << label;
  EXPECT_TRUE(enabled("Pause"));
  EXPECT_TRUE(enabled("Stop"));
  // A second start is refused with a box and leaves the first run alone: the arguments recorded
  // further down are still those of the rescan, and the log shows one command line.
  app.start_process({"status"});
  EXPECT_EQ(boxes_, std::vector<std::string>{"info|Quorvia Tiefenscan-Manager|Es laeuft bereits ein Vorgang."});
  ASSERT_TRUE(run_to_end());

  const std::vector<std::string> expected = {"rescan", "--project-root", folder.string(), "--scope", "due",
                                             "--days", "56", "--limit", "200", "--delay", "0.1",
                                             "--status-every", "10", "--quiet"};
  EXPECT_EQ(recorded_argv(), expected);
  EXPECT_EQ(recorded_cwd(), fs::canonical(folder).string());
  // The carriage return after "zweite" is gone, and the stderr line stands in the same log behind
  // the stdout lines. Code 7 is the stub's own, passed on unchanged.
  EXPECT_EQ(log(), "\n$ " + stub_.string() + " " + text::join(expected, " ") +
                       "\nerste Zeile\nzweite\ndritte\nFehlerzeile\n\nProzess beendet mit ExitCode 7\n");
  for (const char* label : {"Tiefenscan fortsetzen", "Nachscan starten", "Status", "Wartung"})
    EXPECT_TRUE(enabled(label)) << label;
  EXPECT_FALSE(enabled("Pause"));
  EXPECT_FALSE(enabled("Stop"));
  fs::remove_all(folder);
}

TEST_F(Window, StartButtonsBuildTheirArgumentLists) {
  write_stub("exit 0\n");
  auto& app = open();
  const std::string root = project_.root().string();
  const std::string years = "2003:" + next_year();
  // One click, one finished run, one recorded list. The window must be idle again before the next
  // click, since the start buttons are disabled during a run.
  auto run = [&](const char* label) {
    app.button(QString::fromUtf8(label))->click();
    EXPECT_TRUE(run_to_end()) << label;
    return recorded_argv();
  };
  EXPECT_EQ(run("Tiefenscan fortsetzen"),
            (std::vector<std::string>{"continue", "--project-root", root, "--years", years, "--months", "all",
                                      "--delay", "0.1", "--status-every", "10", "--max-crawl-rounds", "20",
                                      "--link-batch", "500", "--refresh-variable-data", "--crawl-until-stable",
                                      "--check-all-unchecked-links", "--quiet"}));
  // An emptied field falls back to the default range, so the list expected below still carries the
  // same --years value.
  app.entry("years")->setText("");
  // Two of the boxes swap one flag for another: --refresh-variable-data becomes
  // --skip-variable-refresh, and --crawl-until-stable becomes --single-public-crawl. The third,
  // --check-all-unchecked-links, simply drops out.
  for (const char* box : {"Termine und variable Daten vollstaendig neu einlesen",
                          "Public-Crawl bis keine neuen Links mehr entstehen",
                          "Alle noch ungeprueften Links nach dem Crawl pruefen"})
    app.check_box(QString::fromUtf8(box))->setChecked(false);
  EXPECT_EQ(run("Neuen Tiefenscan starten"),
            (std::vector<std::string>{"deep-scan", "--project-root", root, "--years", years, "--months", "all",
                                      "--delay", "0.1", "--status-every", "10", "--max-crawl-rounds", "20",
                                      "--link-batch", "500", "--skip-variable-refresh", "--single-public-crawl",
                                      "--quiet"}));
  app.scope_choice()->setCurrentText(QString::fromUtf8("Letzter Zeitraum"));
  // Limit and pause reach the child as typed: "0" is not treated as an empty field, and "1.0" is
  // not shortened to "1".
  app.entry("rescan_limit")->setText("0");
  app.entry("pause")->setText("1.0");
  EXPECT_EQ(run("Nachscan starten"),
            (std::vector<std::string>{"rescan", "--project-root", root, "--scope", "recent", "--days", "56", "--limit",
                                      "0", "--delay", "1.0", "--status-every", "10", "--quiet"}));
  // Bootstrap takes the pause and the status interval but neither years nor months. The pause is
  // still the 1.0 entered for the rescan.
  EXPECT_EQ(run("Erstdaten aus URL-Liste abrufen / fortsetzen"),
            (std::vector<std::string>{"bootstrap", "--project-root", root, "--delay", "1.0", "--status-every", "10",
                                      "--quiet"}));
  EXPECT_EQ(run("Status"), (std::vector<std::string>{"status", "--project-root", root}));
  EXPECT_EQ(run("Wartung"), (std::vector<std::string>{"maintain", "--project-root", root}));
  EXPECT_EQ(run("Reports aktualisieren"), (std::vector<std::string>{"reports", "--project-root", root}));
  // None of these starts asks for confirmation or reports anything in a box, the new deep scan
  // included.
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(Window, FolderPickerStartsAtTheFieldAndTakesTheChosenFolder) {
  auto& app = open();
  // The picker returns no folder this time, as after Cancel, and the field must keep its text.
  app.button("...")->click();
  EXPECT_EQ(app.entry("project_folder")->text().toStdString(), project_.root().string());
  chosen_folder_ = "/tmp/anderer Ordner";
  app.button("...")->click();
  EXPECT_EQ(app.entry("project_folder")->text().toStdString(), "/tmp/anderer Ordner");
  // Both pickers opened at the project folder: the field still held it at the second click,
  // because the choice is entered after the picker returns.
  EXPECT_EQ(boxes_, (std::vector<std::string>{"folder|" + project_.root().string(), "folder|" + project_.root().string()}));
}

TEST_F(Window, EveryControlCarriesItsTipAndAnInnerTipReplacesTheOuterOne) {
  auto& app = open();
  app.show();
  QLabel* label = nullptr;
  // The label has no accessor of its own, so it is found by its text; its parent is the group that
  // carries the outer tip.
  for (auto* candidate : app.findChildren<QLabel*>())
    if (candidate->text() == "Status alle Sek.") label = candidate;
  ASSERT_NE(label, nullptr);
  QWidget* group = label->parentWidget();
  QEvent enter(QEvent::Enter);
  // Sent straight to the widget, so the test depends neither on a mouse pointer nor on a delay
  // before the tip.
  QApplication::sendEvent(group, &enter);
  ASSERT_NE(ui::ToolTip::of(group)->tip_window(), nullptr);
  EXPECT_TRUE(text::starts_with(ui::ToolTip::of(group)->tip_window()->text().toStdString(),
                                "Intervall für automatische Statusmeldungen"));
  // The pointer moves from the group onto a label inside it. The group's tip has to close,
  // otherwise two tips would be open at once.
  QApplication::sendEvent(label, &enter);
  EXPECT_EQ(ui::ToolTip::of(group)->tip_window(), nullptr);
  ASSERT_NE(ui::ToolTip::of(label)->tip_window(), nullptr);
  EXPECT_EQ(ui::ToolTip::of(label)->tip_window()->text().toStdString(),
            "Statusmeldungen während langer Läufe; Standard sind etwa 10 Sekunden.");
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  // A mouse press closes the tip as well.
  QApplication::sendEvent(label, &press);
  EXPECT_EQ(ui::ToolTip::of(label)->tip_window(), nullptr);

  for (const char* name : {"Tiefenscan fortsetzen", "Neuen Tiefenscan starten", "Nachscan starten", "Status", "Pause",
                           "Stop", "Wartung", "Reports aktualisieren", "Erstdaten aus URL-Liste abrufen / fortsetzen",
                           "..."})
    EXPECT_NE(ui::ToolTip::of(app.button(QString::fromUtf8(name))), nullptr) << name;
  for (const char* name : {"project_folder", "years", "months", "pause", "status_every", "max_crawl_rounds",
                           "link_batch", "rescan_days", "rescan_limit"})
    EXPECT_NE(ui::ToolTip::of(app.entry(name)), nullptr) << name;
  EXPECT_TRUE(text::starts_with(ui::ToolTip::of(app.scope_choice())->text().toStdString(),
                                "Fällige Warteschlange: nutzt die Nachscan-Warteschlange"));
  EXPECT_NE(ui::ToolTip::of(app.scope_choice())->text().toStdString().find("\n\nAlle bekannten Sitzungen: "),
            std::string::npos);
  EXPECT_NE(ui::ToolTip::of(app.panel_box()), nullptr);
  EXPECT_EQ(ui::ToolTip::of(app.panel_label())->text().toStdString(), "Zeigt konkret, was als naechstes zu tun ist.");
}

// The working folder is missing, so the start fails before any child exists. The log keeps the
// command line and adds the reason in place of an exit code, and the window is idle straight after
// the click, without a drain.
TEST_F(Window, AChildThatCannotStartLeavesTheWindowIdle) {
  auto& app = open();
  app.entry("project_folder")->setText("/nonexistent/quorvia-project");
  app.button("Status")->click();
  EXPECT_FALSE(app.child_running());
  EXPECT_EQ(log(), "\n$ " + stub_.string() +
                       " status --project-root /nonexistent/quorvia-project\nProzess konnte nicht gestartet werden: "
                       "Arbeitsordner /nonexistent/quorvia-project: nicht gefunden\n");
  EXPECT_TRUE(enabled("Status"));
  EXPECT_FALSE(enabled("Stop"));
}

TEST_F(Window, PauseSuspendsTheTreeAndStopEndsItEvenWhilePaused) {
  // Without `exec` the shell stays and waits for `sleep`, which gives a tree of two processes.
  // Pause and Stop have to reach both.
  write_stub("sleep 300\n");
  auto& app = open();
  app.button("Status")->click();
  ASSERT_TRUE(app.child_running());
  const pid_t root = app.child_pid();
  std::vector<pid_t> tree;
  // The shell needs a moment to record its arguments and start `sleep`; this polls for at least 3
  // s (300 rounds of 10 ms) until both processes are there.
  for (int i = 0; i < 300 && tree.size() < 2; ++i) {
    tree = ProcessTree(root).members();
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(tree.size(), 2u);
  // Signals take effect with a delay, so the state is polled, for at least 20 s (2000 rounds of 10
  // ms). The letters are process states as Linux reports them: S is sleeping, T is stopped.
  auto all_in = [&](char state) {
    for (int i = 0; i < 2000; ++i) {
      bool all = true;
      for (pid_t pid : tree) all = all && ProcessTree::state(pid) == state;
      if (all) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  };
  // The shell starts `sleep` with vfork(): until it has exec'd, the shell waits uninterruptibly
  // and cannot stop, so the pause comes once the sleep runs.
  auto runs_sleep = [&] {
    // Relies on members() listing the child ahead of the shell, so that the front entry is the
    // process that becomes `sleep`.
    std::ifstream comm("/proc/" + std::to_string(tree.front()) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name == "sleep";
  };
  for (int i = 0; i < 2000 && !runs_sleep(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(all_in('S'));

  app.button("Pause")->click();
  EXPECT_TRUE(app.paused());
  EXPECT_EQ(app.button("Pause")->text().toStdString(), "Fortsetzen");
  EXPECT_TRUE(all_in('T'));
  app.button("Pause")->click();
  EXPECT_FALSE(app.paused());
  EXPECT_EQ(app.button("Pause")->text().toStdString(), "Pause");
  EXPECT_TRUE(all_in('S'));

  // Pauses once more so that Stop meets a suspended tree. A stopped process does not act on
  // SIGTERM until it is continued, so a Stop that merely sent that signal would hang here.
  app.button("Pause")->click();
  ASSERT_TRUE(all_in('T'));
  const auto before = std::chrono::steady_clock::now();
  app.button("Stop")->click();
  // The button returns to its normal label with the click on Stop, before the end of the child has
  // been drained.
  EXPECT_EQ(app.button("Pause")->text().toStdString(), "Pause");
  EXPECT_FALSE(app.paused());
  ASSERT_TRUE(run_to_end(6s));
  EXPECT_LT(std::chrono::steady_clock::now() - before, 6s);
  for (pid_t pid : tree) EXPECT_FALSE(ProcessTree::alive(pid)) << pid;
  // The log holds the requests in the order of the clicks, with no extra "Fortsetzen" entry for
  // the Stop of a paused run. ExitCode -15 is a death by signal 15, SIGTERM, shown as a negative
  // number.
  EXPECT_TRUE(text::ends_with(log(), "\nPause angefordert.\n\nFortsetzen angefordert.\n\nPause angefordert.\n"
                                     "\nStop angefordert. Prozess wird beendet.\n\nProzess beendet mit ExitCode -15\n"))
      << log();
  EXPECT_EQ(app.button("Pause")->text().toStdString(), "Pause");
  EXPECT_TRUE(enabled("Status"));
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(Window, AChildKilledFromOutsideShowsItsSignal) {
  // `exec` turns the shell itself into `sleep`, so child_pid() is the process that gets killed and
  // no sleeping grandchild is left behind.
  write_stub("exec sleep 300\n");
  auto& app = open();
  app.button("Status")->click();
  ASSERT_TRUE(app.child_running());
  ::kill(app.child_pid(), SIGKILL);
  ASSERT_TRUE(run_to_end(2s));
  // SIGKILL is signal 9, hence -9; the window had no part in this end and still reports it.
  EXPECT_TRUE(text::ends_with(log(), "\nProzess beendet mit ExitCode -9\n")) << log();
}

TEST_F(Window, ClosingDuringARunReturnsAtOnceAndLeavesTheChildRunning) {
  write_stub("sleep 300\n");
  auto& app = open();
  app.button("Status")->click();
  // Taken before the window is gone, since the process id is needed afterwards to check on the
  // child and to end it.
  const pid_t child = app.child_pid();
  const auto before = std::chrono::steady_clock::now();
  app_.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);  // waiting would take the child's 300 s
  // The clean-up that follows passes the negated id, which addresses a whole process group. It
  // reaches the shell and its `sleep` together and relies on the child leading a group of its own.
  EXPECT_TRUE(ProcessTree::alive(child));
  ::kill(-child, SIGKILL);
}

TEST_F(Window, LogoIsTheFirstImageThatLoadsShrunkByAPowerOfTwo) {
  // The factor doubles until both sides fit into 64 pixels. For 200 by 130, factor 2 leaves 100 by
  // 65 and factor 4 leaves 50 by 32. For 129, half is 64 after rounding down and fits; for 130,
  // half is 65 and needs factor 4.
  EXPECT_EQ(logo_shrink_factor(200, 130), 4);
  EXPECT_EQ(logo_shrink_factor(64, 64), 1);
  EXPECT_EQ(logo_shrink_factor(65, 10), 2);
  EXPECT_EQ(logo_shrink_factor(129, 64), 2);  // the remainder is dropped
  EXPECT_EQ(logo_shrink_factor(130, 64), 4);
  // A file that exists but does not decode as an image must not end the search; the next candidate
  // is the real logo.
  write_file(project_.path("assets/logo/quorvia-tiefenscan-icon.png"), "no image");
  fs::copy_file(fs::path(QUORVIA_SOURCE_DIR) / "assets/logo/quorvia-logo.png",
                project_.path("assets/logo/quorvia-logo.png"));
  auto& app = open();
  // 50 by 32 is what a 200 by 130 picture gives at factor 4, with the remainder of 130 / 4
  // dropped. The window icon has the same reduced size.
  EXPECT_EQ(app.logo_label()->pixmap().size(), QSize(50, 32));
  EXPECT_FALSE(app.windowIcon().isNull());
  EXPECT_EQ(app.windowIcon().availableSizes().value(0), QSize(50, 32));
}

TEST_F(Window, TheRealConsoleProgramReportsUsageErrorsAndAHeldLock) {
  auto& app = open(fs::path(QUORVIA_BIN_DIR) / "ratssonde-cli");
  // The window passes the text on without checking it; the console program rejects it, names the
  // option and ends with code 2.
  app.entry("rescan_days")->setText("abc");
  app.button("Nachscan starten")->click();
  ASSERT_TRUE(run_to_end());
  EXPECT_TRUE(text::ends_with(log(), "\nProzess beendet mit ExitCode 2\n")) << log();
  EXPECT_NE(log().find("--days"), std::string::npos) << log();

  // Held by this test until the end of the scope, so the maintenance child finds the project taken
  // and ends with code 3 instead of waiting.
  ProjectWriterLock held(project_.root(), "rescan");
  // Clears the output of the first run, so the text searched for below can come from the second
  // run alone.
  app.log_pane()->clear();
  app.button("Wartung")->click();
  ASSERT_TRUE(run_to_end());
  EXPECT_NE(log().find("Quorvia Tiefenscan-Manager: Es läuft bereits ein schreibender Quorvia-Abruf. Der neue Lauf "
                       "'maintain' wurde nicht gestartet"),
            std::string::npos)
      << log();
  EXPECT_TRUE(text::ends_with(log(), "\nProzess beendet mit ExitCode 3\n")) << log();
}

// Runs a killed process left "running" are closed when the window opens; a run of a live
// process (this test) stays open. The panel then no longer holds maintenance back.
TEST_F(Window, OpeningClosesRunsThatAKilledProcessLeftRunning) {
  portal::Connection con = project_.connect();
  // Begun by the test process, which stays alive, so opening the window must leave this run open.
  const std::int64_t live = portal::begin_run(con, "crawl-historical-memberships");
  // Written by plain SQL past begin_run, so no live process stands behind it. It becomes id 2, the
  // number that the history row below also names as running.
  con.execute("INSERT INTO scrape_runs (started_at, mode, status, note) VALUES ('2026-12-14T10:00:00+01:00', "
              "'scrape', 'running', 'years=2024 months=all')");
  // Rows that are not committed would be invisible to any other connection, and the window would
  // find nothing to close.
  con.commit();
  write_file(history(), header_line() + "x;Tiefenscan;2;scrape;running;1;2;3;4;5;6;7;8;9;10;11;12;13\r\n");
  auto& app = open();
  // The count of 1 already shows that the live run was passed over.
  EXPECT_EQ(log(), "\n1 stale laufende Datenbankmarkierung(en) geschlossen.\n");
  const auto status = [&con](std::int64_t id) {
    return con.query_one("SELECT status || '|' || note FROM scrape_runs WHERE id = ?", {static_cast<long long>(id)})
        ->str_at(0);
  };
  // The closed run's note is replaced: "years=2024 months=all" gives way to the text that marks a
  // run whose process died.
  EXPECT_EQ(status(2), "stopped|" + std::string(DEAD_RUN_NOTE));
  EXPECT_EQ(status(live), "running|");
  // The history file was written with run 2 as running, yet once that run is closed the window no
  // longer counts it as such.
  EXPECT_FALSE(app.data_run_running());
  EXPECT_TRUE(enabled("Wartung"));
  portal::finish_run(con, live);
}

// The window's Stop ends a real deep scan the way Ctrl+C does: its run is closed "stopped", the
// writer lock is free, and maintenance starts at once and ends with 0.
TEST_F(Window, StopEndsARealDeepScanStoppedAndMaintenanceRunsAfterIt) {
  quorvia::testing::FixturePortal::Options options;
  // The test sets the address itself in the environment. This has to happen before the click,
  // because the child inherits the environment as it is when it starts.
  options.set_base_url = false;
  options.generate = 12;
  quorvia::testing::FixturePortal portal(options);
  ::setenv("QUORVIA_BASE_URL", portal.base_url().c_str(), 1);
  auto& app = open(fs::path(QUORVIA_BIN_DIR) / "ratssonde-cli");
  // The twelve generated sessions lie in January and February 2024.
  app.entry("years")->setText("2024");
  app.entry("months")->setText("1,2");
  // A pause per request keeps the scrape of the first step running well past the 2 s below,
  // however fast the machine: the stop has to land in the scrape, not in a later step.
  app.entry("pause")->setText("0.5");
  app.button("Neuen Tiefenscan starten")->click();
  ASSERT_TRUE(app.child_running());
  const auto started = std::chrono::steady_clock::now();
  // Leaves the loop once the first session is logged and 2 s have passed, or after 30 s at the
  // latest. If the line appears after 0.8 s, the loop still goes on to 2 s.
  while (std::chrono::steady_clock::now() - started < 30s &&
         (log().find("\nSitzungen: 1/12\n") == std::string::npos || std::chrono::steady_clock::now() - started < 2s)) {
    app.drain_output();
    std::this_thread::sleep_for(20ms);
  }
  // Tells a reached first session from a loop that ran into its 30 s limit; a Stop without it
  // would test something else.
  ASSERT_NE(log().find("\nSitzungen: 1/12\n"), std::string::npos) << log();
  app.button("Stop")->click();
  ASSERT_TRUE(run_to_end(10s));
  ::unsetenv("QUORVIA_BASE_URL");
  // Code 1 together with the message means that the program caught the request and ended by
  // itself. A child simply killed by the signal would show -15, as the stub does in the pause
  // test.
  EXPECT_TRUE(text::ends_with(log(), "Abgebrochen (Beenden angefordert).\n\nProzess beendet mit ExitCode 1\n")) << log();
  portal::Connection con = project_.connect(false);
  // The newest run is still the scrape, so the stop landed in the first step, and its note keeps
  // the years and months that were asked for.
  EXPECT_EQ(con.scalar_text("SELECT mode || '|' || status || '|' || note FROM scrape_runs ORDER BY id DESC LIMIT 1")
                .value_or(""),
            "scrape|stopped|years=2024 months=1,2");
  con.close();
  // The lock is a temporary, taken and released within this statement. Held any longer, it would
  // make the maintenance run below end with code 3.
  EXPECT_NO_THROW(ProjectWriterLock(project_.root(), "maintain"));
  EXPECT_FALSE(app.data_run_running());
  // A click on a disabled button does nothing, and run_to_end would then return true at once
  // without any run.
  ASSERT_TRUE(enabled("Wartung"));
  app.log_pane()->clear();
  app.button("Wartung")->click();
  ASSERT_TRUE(run_to_end(60s));
  EXPECT_TRUE(text::ends_with(log(), "\nProzess beendet mit ExitCode 0\n")) << log();
}

}  // namespace

// Sets the offscreen platform before the application is built, as Qt reads the variable at that
// point. The last argument of setenv, 0, keeps a value that is already set, so a caller can choose
// another platform.
int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::testing::InitGoogleTest(&argc, argv);
  // The build lists the tests; that needs no application (whose platform would say its piece).
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  // Widgets need an application object, so one is created ahead of the tests and shared by all of
  // them.
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
