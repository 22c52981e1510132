// The scan manager as the window's child process and the local document stock controls: the
// pure readings (durations, pause, progress lines, PDF warnings, stock lines), then the window
// offscreen with a stand-in scan manager (a shell script in the program folder that records its
// arguments and working folder, prints given bytes, may start a long sleep and ends with a given
// code): the exact arguments of every start with the download scope, the dashboard, the state
// file, stop, the end of a run, closing, and the real scan manager's first load against the
// fixture portal.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTest>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "desktop/app_constants.h"
#include "desktop/jobs.h"
#include "desktop/portal_desktop_app.h"
#include "desktop/scan/automatic_updates.h"
#include "desktop/scan/deep_scan_texts.h"
#include "desktop/scan/document_stock.h"
#include "portal/scan/session_pass.h"
#include "portal/scan/writer_runs.h"
#include "desktop/scan/run_log_tail.h"
#include "desktop/scan/scan_runner.h"
#include "desktop/startup.h"
#include "desktop/tab_bar.h"
#include "desktop/table/table_view.h"
#include "desktop/tabs/tab_family.h"
#include "desktop/scan/scan_panel.h"
#include "desktop/tabs/views.h"
#include "portal/common/errors.h"
#include "portal/common/files.h"
#include "portal/common/regex.h"
#include "portal/common/text.h"
#include "portal/setup/database.h"
#include "portal/setup/schema.h"
#include "portal/store/db.h"
#include "portal/store/settings.h"
#include "portal/store/unread_sessions.h"
#include "process/process_tree.h"
#include "quorvia_build_paths.h"
#include "support/fixture_portal.h"
#include "scan_manager/ratssonde_child.h"
#include "lock_holder.h"

namespace fs = std::filesystem;
using namespace quorvia::desktop;
using namespace quorvia::scan;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using quorvia::process::ProcessTree;

namespace {

std::vector<std::string> lines_of(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

int next_year() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  return local.tm_year + 1900 + 1;
}

TEST(ScanReadings, DurationsPausesAndWarnings) {
  for (const auto& [seconds, text] : std::vector<std::pair<std::optional<double>, std::string>>{
           {150.0, "2 Min."},
           {90.0, "2 Min."},
           {10920.0, "3 Std. 2 Min."},
           {3570.0, "1 Std. 0 Min."},
           {29.0, "0 Min."},
           {-120.0, "0 Min."},
           {std::nullopt, "noch nicht berechenbar"}})
    EXPECT_EQ(format_scan_duration(seconds), text) << seconds.value_or(-1);

  for (const auto& [typed, delay] : std::vector<std::pair<std::string, std::string>>{
           {"0,25", "0.25"}, {"1.0", "1"}, {"0,30", "0.3"}, {"", "0.1"}, {" 0.1 ", "0.1"}, {"2.5", "2.5"}, {"0.1", "0.1"}})
    EXPECT_EQ(deep_scan_delay_text(typed), delay) << typed;
  for (const auto& [typed, refusal] : std::vector<std::pair<std::string, std::string>>{
           {"0.05", "Die Pause je Abruf darf nicht kleiner als 0.1 Sekunden sein."},
           {"-1", "Die Pause je Abruf darf nicht kleiner als 0.1 Sekunden sein."},
           {"abc", "Bitte bei 'Pause je Abruf' eine Zahl eintragen, zum Beispiel 0.1 oder 1.0."},
           {"0,1,5", "Bitte bei 'Pause je Abruf' eine Zahl eintragen, zum Beispiel 0.1 oder 1.0."},
           {"inf", "Bitte bei 'Pause je Abruf' eine Zahl eintragen, zum Beispiel 0.1 oder 1.0."},
           {"nan", "Bitte bei 'Pause je Abruf' eine Zahl eintragen, zum Beispiel 0.1 oder 1.0."}}) {
    try {
      deep_scan_delay_text(typed);
      ADD_FAILURE() << typed << " was accepted";
    } catch (const quorvia::UserError& error) {
      EXPECT_EQ(error.what(), refusal) << typed;
    }
  }

  EXPECT_TRUE(is_noisy_process_log_line("Ignoring wrong pointing object 12 0 (offset 0)"));
  EXPECT_TRUE(is_noisy_process_log_line("  Ignoring wrong pointing object 7 65535 (offset 1234)\r"));
  EXPECT_FALSE(is_noisy_process_log_line("Hinweis: Ignoring wrong pointing object 12 0 (offset 0)"));
  EXPECT_FALSE(is_noisy_process_log_line("Ignoring wrong pointing object 12 0 (offset 0) und mehr"));
  EXPECT_FALSE(is_noisy_process_log_line("Ignoring wrong pointing object x 0 (offset 0)"));

  const auto intro = quorvia::text::splitlines(deep_scan_intro_text("auto", "0.25", false));
  ASSERT_EQ(intro.size(), 11u);
  EXPECT_EQ(intro[4], "Was passiert:");
  EXPECT_TRUE(quorvia::text::starts_with(intro[10], "Abbrechen ist vorgesehen: "));
  EXPECT_EQ(intro[0], "Tiefenscan starten?");
  EXPECT_EQ(intro[2], "Einstellungen: Jahre=auto, Pause je Abruf=0.25s, Linkprüfung wird übersprungen.");
  EXPECT_EQ(quorvia::text::splitlines(deep_scan_intro_text("2020", "1", true))[2],
            "Einstellungen: Jahre=2020, Pause je Abruf=1s, ungeprüfte Links werden mitgeprüft.");
}

TEST(ScanReadings, ProgressLinesOfBothShapes) {
  auto timed = read_progress_line("Fortschritt: 5/20 (25.0 %) ETA=0:30; Ende=01.02.2026 10:00:00 | Nachscan: x");
  ASSERT_TRUE(timed);
  EXPECT_EQ(timed->current, 5);
  EXPECT_EQ(timed->total, 20);
  EXPECT_EQ(timed->remaining, "0:30");
  EXPECT_EQ(timed->end, "01.02.2026 10:00:00 | Nachscan: x");
  // Anywhere in a line, blanks around the slash, texts trimmed.
  timed = read_progress_line("12:00 | Fortschritt:7 / 9 ETA= 1:02:03 ;Ende= heute ");
  ASSERT_TRUE(timed);
  EXPECT_EQ(timed->current, 7);
  EXPECT_EQ(timed->remaining, "1:02:03");
  EXPECT_EQ(timed->end, "heute");

  struct Phase {
    const char* line;
    std::int64_t current, total;
  };
  for (const Phase& phase : {Phase{"Nachscan bekannte Sitzungen: 3/40 session_id=17", 3, 40},
                             Phase{"Vorscan Sitzung: 0 / 12", 0, 12}, Phase{"Seed-Sitzung:1/1", 1, 1},
                             Phase{"Sitzungen: 11/12", 11, 12}, Phase{"Logikprüfung: 1/5 Abstimmungen", 1, 5}}) {
    auto reading = read_progress_line(phase.line);
    ASSERT_TRUE(reading) << phase.line;
    EXPECT_EQ(reading->current, phase.current) << phase.line;
    EXPECT_EQ(reading->total, phase.total) << phase.line;
    EXPECT_FALSE(reading->remaining) << phase.line;
  }
  for (const char* other : {"Sitzungen=29 Dokumente=4", "Gremien: 3/4", "Fortschritt: 5/20 ohne Zeit", "",
                            "Sitzungen: 99999999999999999999999/2"})
    EXPECT_FALSE(read_progress_line(other)) << other;

  // Two lines read in one drain lie microseconds apart: the rate counts at least 0.1 s for them,
  // not a gap that would give millions per minute.
  PhaseProgress phase;
  phase.start();
  phase.update(0, 300, 100.0);
  const PhaseFigures quick = phase.update(1, 300, 100.00001);
  ASSERT_TRUE(quick.rate_per_minute);
  EXPECT_DOUBLE_EQ(*quick.rate_per_minute, 600.0);
}

TEST(ScanReadings, WriterLockRefusals) {
  const auto local = [](const char* iso) {
    return QDateTime::fromString(iso, Qt::ISODate).toLocalTime().toString("dd.MM.yyyy HH:mm:ss").toStdString();
  };
  const std::string head = "Es läuft bereits ein schreibender Quorvia-Abruf";
  const std::string tail = "; dieser Lauf wurde deshalb nicht gestartet.";
  const std::string refused = "Es läuft bereits ein schreibender Quorvia-Abruf. Der neue Lauf 'rescan' wurde nicht gestartet";
  for (const auto& [line, sentence] : std::vector<std::pair<std::string, std::string>>{
           {"Quorvia Tiefenscan-Manager: " + refused +
                R"( ({"pid": 8311, "action": "bootstrap", "started_at": "2026-03-01T12:45:03+01:00"}).)",
            head + " (Erstabruf, gestartet " + local("2026-03-01T12:45:03+01:00") + ")" + tail},
           {refused + R"( ({"pid": 1, "action": "continue", "started_at": "2026-07-31T23:59:59-04:00"}).)",
            head + " (Tiefenscan, gestartet " + local("2026-07-31T23:59:59-04:00") + ")" + tail},
           {refused + R"( ({"pid": 1, "action": "maintain", "started_at": "gestern"}).)", head + " (Wartung)" + tail},
           {refused + R"( ({"pid": 1, "action": "scheduled-maintenance", "started_at": "gestern"}).)",
            head + " (Automatische Wartung)" + tail},
           {refused + R"( ({"pid": 1, "action": "sync-all", "started_at": ""}).)", head + " ('sync-all')" + tail},
           {refused + R"( ({"pid": 1, "action": "{x}"}).)", head + tail},
           {refused + R"( ({"pid": 1, "act).)", head + tail},
           {refused + ".", head + tail},
           {refused + ". Bitte den laufenden Abruf erst stoppen oder abwarten.", head + tail}})
    EXPECT_EQ(writer_lock_refusal_text(line), sentence) << line;
  for (const char* other : {"", "Es läuft bereits ein Prozess.", "HTTP-Fehler 404 bei http://127.0.0.1/"})
    EXPECT_EQ(writer_lock_refusal_text(other), std::nullopt) << other;
}

TEST(ScanReadings, StockLinesAndSettingTexts) {
  EXPECT_EQ(storage_line("Amt A", 1234567890, 12345), "Amt A - 1,235 GB - 12.345 PDFs");
  EXPECT_EQ(storage_line("Amt B", 0, 0), "Amt B - 0,000 GB - 0 PDFs");
  EXPECT_EQ(storage_status_line("selected", 12000, 12345, 345),
            "Vollständiger Bestand ausgewählter Mandanten. Lokal vorhanden: 12.000 von 12.345 bekannten aktiven PDFs; "
            "fehlend: 345.");
  EXPECT_EQ(storage_status_line("on_demand", 0, 0, 0),
            "Laden erst beim Ansehen mit lokalem Cache. Lokal vorhanden: 0 von 0 bekannten aktiven PDFs; fehlend: 0.");
  EXPECT_TRUE(quorvia::text::starts_with(storage_status_line("complete", 1, 1, 0), "Vollständiger Bestand aller Mandanten. "));

  EXPECT_EQ(setting_as_text(""), std::nullopt);
  EXPECT_EQ(setting_as_text("null"), std::nullopt);
  EXPECT_EQ(setting_as_text("\"2010:2012\""), "2010:2012");
  EXPECT_EQ(setting_as_text("0.3"), "0.3");
  for (const auto& [stored, on] : std::vector<std::pair<std::string, bool>>{
           {"", true}, {"true", true}, {"false", false}, {"0", false}, {"1", true}, {"\"\"", false}, {"\"nein\"", true},
           {"null", false}, {"[]", false}})
    EXPECT_EQ(setting_as_switch(stored, true), on) << stored;
}

// A run log read while it grows: the name in its first line, whole lines only (the one being
// written waits for its end, or for the run's end), and of a log that grew by more than can be
// read at once its newest lines, never a cut one.
TEST(ScanReadings, RunLogsReadAsTheyGrow) {
  for (const auto& [line, named] : std::vector<std::pair<std::string, std::string>>{
           {"2026-12-16T10:00:00 | Log: /p/logs/scan-manager-deep-20261216-100000.log",
            "/p/logs/scan-manager-deep-20261216-100000.log"},
           {"2026-12-16T10:00:00 | Log: /p/x.log\r", "/p/x.log"},
           {"2026-12-16 10:00:00 | Log: /p/x.log", ""},
           {"Fortschritt: 2026-12-16T10:00:00 | Log: /p/x.log", ""},
           {"2026-12-16T10:00:00 | Log: ", ""}}) {
    const auto got = run_log_named(line);
    EXPECT_EQ(got ? got->string() : std::string(), named) << line;
  }

  const fs::path root = fs::temp_directory_path() / ("quorvia_run_log_tail_" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "logs");
  const fs::path file = root / "logs" / "scan-manager-rescan-20261216-100000.log";
  const auto append = [&file](const std::string& text) {
    std::ofstream out(file, std::ios::app | std::ios::binary);
    out << text;
  };
  append("eins\nzwei\r\ndr");
  EXPECT_EQ(stored_run_log(file, root), "logs/scan-manager-rescan-20261216-100000.log");
  auto tail = RunLogTail::open("logs/scan-manager-rescan-20261216-100000.log", root);
  ASSERT_NE(tail, nullptr);
  EXPECT_EQ(tail->read_lines(), (std::vector<std::string>{"eins", "zwei"}));
  EXPECT_EQ(tail->read_lines(), std::vector<std::string>{});
  append("ei\nvier");
  EXPECT_EQ(tail->read_lines(), std::vector<std::string>{"drei"});
  EXPECT_EQ(tail->read_rest(), std::vector<std::string>{"vier"});

  // More than one read takes: the newest lines, the one cut at the start left out.
  const std::string line(99, 'x');
  std::string many;
  while (many.size() < static_cast<std::size_t>(RunLogTail::MAX_READ_BYTES) + 1000) many += line + "\n";
  append("\n" + many + "letzte\n");
  const auto newest = tail->read_lines();
  ASSERT_FALSE(newest.empty());
  EXPECT_EQ(newest.back(), "letzte");
  EXPECT_EQ(newest.front(), line);
  EXPECT_LE(newest.size() * 100, static_cast<std::size_t>(RunLogTail::MAX_READ_BYTES));
  fs::remove_all(root);
}

// What the window says of a project that went, as the user reads it: the banner's sentences, the
// status line, the dashboard's headline, the question before a first load there, and the line of
// the deep scan's question in place of the one on the data already stored.
struct GoneTexts {
  std::string banner, status, dashboard, first_load_question, deep_scan_line;
};

GoneTexts folder_gone(const fs::path& folder) {
  const std::string went = "Der Ordner " + folder.string() + " wurde entfernt oder verschoben";
  return {went + "; dort wird nichts neu angelegt, bis im Tab Update / Scan Erstdaten abrufen / fortsetzen oder der "
                 "Tiefenscan gestartet wird, die das Projekt dort neu beginnen. Ein verschobenes Projekt bitte mit "
                 "\"...\" an seinem neuen Ort wählen.",
          "Projektordner entfernt oder verschoben",
          "Projektordner entfernt oder verschoben. Erstdaten abrufen / fortsetzen legt das Projekt dort neu an.",
          "Erstdaten abrufen?\n\n" + went +
              ". Der Erstabruf beginnt das Projekt dort neu, mit leerer Datenbank; vom bisherigen Projekt wird nichts "
              "übernommen.\n\nEin verschobenes Projekt bitte mit \"...\" an seinem neuen Ort wählen.",
          "- " + went +
              ". Der Tiefenscan beginnt das Projekt dort neu, mit leerer Datenbank; vom bisherigen Projekt wird nichts "
              "übernommen."};
}

GoneTexts database_gone(const fs::path& database) {
  const std::string went = "Die Datenbank " + database.string() + " wurde gelöscht oder verschoben";
  return {went + "; es wird keine neue angelegt, bis im Tab Update / Scan Erstdaten abrufen / fortsetzen oder der "
                 "Tiefenscan gestartet wird, die sie neu aufbauen. Eine verschobene Datenbank bitte an ihren Ort "
                 "zurücklegen oder eine Sicherung wiederherstellen.",
          "Datenbank gelöscht oder verschoben",
          "Datenbank gelöscht oder verschoben. Erstdaten abrufen / fortsetzen legt sie neu an.",
          "Erstdaten abrufen?\n\n" + went +
              ". Der Erstabruf legt dort eine neue, leere Datenbank an; von der bisherigen wird nichts übernommen.\n\n"
              "Eine verschobene Datenbank bitte an ihren Ort zurücklegen oder eine Sicherung wiederherstellen.",
          "- " + went + ". Der Tiefenscan legt dort eine neue, leere Datenbank an; von der bisherigen wird nichts "
                        "übernommen."};
}

// The names of everything below `folder`, sorted.
std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    names.push_back(fs::relative(it->path(), folder).string());
  std::sort(names.begin(), names.end());
  return names;
}

// The window with a stand-in scan manager in its program folder.
class ScanWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() / ("quorvia_scan_window_" + std::to_string(::getpid()));
    fs::remove_all(base_);
    bin_ = base_ / "bin";
    root_ = base_ / "projekt";
    fs::create_directories(bin_);
    fs::create_directories(root_);
    fs::create_directories(base_ / "appdata");
    ::setenv("APPDATA", (base_ / "appdata").c_str(), 1);
    ::setenv("QUORVIA_HOME", root_.c_str(), 1);
    quorvia::portal::set_project_root(root_);
    set_executable_dir_for_tests(bin_);
    write_stub(bin_ / "ratssonde-cli");
    options_.arm_timers = false;
    options_.monotonic = [this] { return clock_; };
    options_.refresh_all = [this] { events_.push_back("refresh_all"); };
    options_.prompts.warning = [this](QWidget*, const QString& text) { boxes_.push_back("warning: " + text.toStdString()); };
    options_.prompts.error_box = [this](QWidget*, const QString& text) { boxes_.push_back("error: " + text.toStdString()); };
    options_.prompts.information = [this](QWidget*, const QString& text) { boxes_.push_back("info: " + text.toStdString()); };
    options_.prompts.ask_yes_no = [this](QWidget*, const QString& text) {
      boxes_.push_back("question: " + text.toStdString());
      return answer_yes_;
    };
    options_.prompts.ask_warning_yes_no = [this](QWidget*, const QString& text) {
      boxes_.push_back("warning question: " + text.toStdString());
      return answer_yes_;
    };
    options_.prompts.ask_yes_no_cancel = [this](QWidget*, const QString& text) {
      boxes_.push_back("yes/no/cancel: " + text.toStdString());
      return close_answer_;
    };
  }
  void TearDown() override {
    if (app_ && app_->scans().is_gui_process_running()) ::kill(-*app_->scans().child_pid(), SIGKILL);
    app_.reset();
    set_executable_dir_for_tests(fs::path(QUORVIA_BIN_DIR));
    fs::remove_all(base_);
    ::unsetenv("QUORVIA_BASE_URL");
  }

  // Records its arguments, working folder and run token, prints the file "lines" as bytes, with
  // a file "sleep" starts `sleep 300` and waits for it, and ends with the code in the file "code".
  static void write_stub(const fs::path& path) {
    quorvia::files::atomic_write(path,
                                 "#!/bin/sh\n"
                                 "here=$(dirname \"$0\")\n"
                                 "printf '%s\\n' \"$@\" > \"$here/argv.txt\"\n"
                                 "pwd -P > \"$here/pwd.txt\"\n"
                                 "printf '%s' \"${QUORVIA_RUN_TOKEN-none}\" > \"$here/token.txt\"\n"
                                 "[ -f \"$here/lines\" ] && cat \"$here/lines\"\n"
                                 "if [ -f \"$here/sleep\" ]; then sleep 300 & echo $! > \"$here/sleep.pid\"; wait; fi\n"
                                 "exit $(cat \"$here/code\" 2>/dev/null || echo 0)\n");
    fs::permissions(path, fs::perms::owner_all);
  }
  void stub_prints(const std::string& bytes) { quorvia::files::atomic_write(bin_ / "lines", bytes); }
  void stub_exits(int code) { quorvia::files::atomic_write(bin_ / "code", std::to_string(code)); }
  void stub_sleeps() { quorvia::files::atomic_write(bin_ / "sleep", ""); }

  PortalDesktopApp& open() {
    app_ = std::make_unique<PortalDesktopApp>(options_);
    app_->set_project_root_text(QString::fromStdString(root_.string()));
    app_->scans().add_run_ended_listener([this] { events_.push_back("run ended"); });
    EXPECT_TRUE(QTest::qWaitFor([this] { return !app_->document_stock().pending(); }, 20000));
    return *app_;
  }
  ScanPanel& panel() { return app_->scan_panel(); }
  QWidget* page() { return app_->tabs().tab_page("Update / Scan"); }
  void click(const QString& label) {
    QPushButton* push = nullptr;
    for (QPushButton* button : page()->findChildren<QPushButton*>())
      if (button->text() == label) push = button;
    ASSERT_NE(push, nullptr) << label.toStdString();
    push->click();
  }
  QRadioButton* radio(const QString& label) {
    for (auto* choice : page()->findChildren<QRadioButton*>())
      if (choice->text() == label) return choice;
    return nullptr;
  }
  QListWidget* list() { return page()->findChild<QListWidget*>(); }
  void mark(const std::vector<int>& rows) {
    list()->clearSelection();
    for (int row : rows) list()->item(row)->setSelected(true);
  }
  // Drains the child's output until its run has ended (the listeners ran); false after `ms`.
  bool run_to_end(int ms = 20000) {
    const std::size_t before = std::count(events_.begin(), events_.end(), "run ended");
    return QTest::qWaitFor(
        [this, before] {
          app_->scans().drain_process_output();
          return static_cast<std::size_t>(std::count(events_.begin(), events_.end(), "run ended")) > before;
        },
        ms);
  }
  // The arguments of the run that `label` starts, after it ended; empty when nothing started.
  std::vector<std::string> started_by(const QString& label) {
    fs::remove(bin_ / "argv.txt");
    click(label);
    if (!app_->scans().is_gui_process_running() && !fs::exists(bin_ / "argv.txt") &&
        !QTest::qWaitFor([this] { return fs::exists(bin_ / "argv.txt"); }, 300))
      return {};
    EXPECT_TRUE(run_to_end());
    return lines_of(bin_ / "argv.txt");
  }
  Json state_file() { return Json::parse(quorvia::files::read_file(root_ / "data" / "scan_progress.json")); }
  // A process that passes for a scan manager at work, as one an earlier window started: a copy
  // of the shell under the scan manager's name whose command line names `project` (this test's
  // project when empty) after --project-root, as the desktop starts it, and which waits until
  // killed or, with `script`, runs that; in `folder` when one is given.
  pid_t start_stand_in_scan(const std::string& script = {}, const std::string& project = {},
                            const fs::path& folder = {}) {
    const fs::path programs = base_ / "stand-in";
    fs::create_directories(programs);
    const std::string program = (programs / "ratssonde-cli").string();
    if (!fs::exists(program)) fs::copy_file("/bin/sh", program);
    // Opening a pipe nobody writes to waits in the shell itself: no process below it.
    const fs::path never = base_ / "never-written";
    if (!fs::exists(never)) ::mkfifo(never.c_str(), 0600);
    const std::string body = script.empty() ? "read line < '" + never.string() + "'" : script;
    const std::string named = project.empty() ? root_.string() : project;
    const std::string cwd = folder.string();
    const pid_t child = ::fork();
    if (child == 0) {
      if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
      ::execl(program.c_str(), program.c_str(), "-c", body.c_str(), "ratssonde-cli", "--project-root", named.c_str(),
              nullptr);
      ::_exit(127);
    }
    // Until the child has exec'd the stand-in, it carries this test's name.
    EXPECT_TRUE(QTest::qWaitFor([child] { return command_of(child).find("ratssonde-cli") != std::string::npos; }, 10000));
    return child;
  }
  static std::string command_of(pid_t pid) {
    try {
      return quorvia::files::read_file("/proc/" + std::to_string(pid) + "/cmdline");
    } catch (const std::exception&) {
      return {};
    }
  }
  // The state file of a run an earlier window left going, started at `started` (now when
  // empty), with its run log when `log` names one and its run token when `token` is one.
  void save_running(const std::string& label, pid_t pid, const std::string& log = {},
                    const std::string& started = {}, const std::string& token = {}) {
    Json state = {{"status", "running"},
                  {"label", label},
                  {"percent", 63.0},
                  {"summary", label + ": 63 / 100 (63.0 %) | 20.0 Sitzungen/min"},
                  {"detail", "Gestartet 16.12.2026 10:00:00 | Rest 2 Min. | Voraussichtliches Ende 16.12.2026 10:05"},
                  {"updated_at", quorvia::portal::now_iso()},
                  {"started_at", started.empty() ? quorvia::portal::now_iso() : started},
                  {"pid", pid}};
    if (!log.empty()) state["log"] = log;
    if (!token.empty()) state["run_token"] = token;
    fs::create_directories(root_ / "data");
    quorvia::files::atomic_write(root_ / "data" / "scan_progress.json", state.dump());
  }
  // The detail of a followed run whose log cannot be read, saved as save_running saves it.
  std::string earlier_figures_detail() {
    const QString seen = QDateTime::fromString(QString::fromStdString(state_file()["updated_at"].get<std::string>()),
                                               Qt::ISODate)
                             .toLocalTime()
                             .toString("dd.MM.yyyy HH:mm:ss");
    return "Gestartet 16.12.2026 10:00:00 | Status: läuft | Zahlen zuletzt vom früheren Fenster gesehen am " +
           seen.toStdString() + " (kein lesbares Lauf-Log)";
  }
  // The start of the run saved as running, as the dashboard shows it.
  QString saved_start() {
    return QDateTime::fromString(QString::fromStdString(state_file()["started_at"].get<std::string>()), Qt::ISODate)
        .toLocalTime()
        .toString("dd.MM.yyyy HH:mm:ss");
  }
  std::string log() { return panel().log_text().toStdString(); }
  void write_catalogue(const Json& entries) {
    fs::create_directories(root_ / "config");
    quorvia::files::atomic_write(root_ / "config" / "mandant_storage_catalog.json", Json{{"mandants", entries}}.dump());
  }
  Json policy() { return Json::parse(quorvia::files::read_file(root_ / "config" / "document_storage_policy.json")); }

  // The real scan manager (the build's programs) against a generated portal of `sessions`
  // sessions, and the real readiness check; the portal ends with the returned object.
  std::unique_ptr<quorvia::testing::FixturePortal> real_programs(int sessions) {
    auto portal = quorvia::testing::generated_portal_for_programs((base_ / "portal").string(), sessions);
    set_executable_dir_for_tests(fs::path(QUORVIA_BIN_DIR));
    options_.refresh_all = {};
    return portal;
  }
  // A run of the real scan manager on this project started outside the window, as from a
  // terminal or by the crontab (no token in its environment).
  std::unique_ptr<quorvia::scan::testing::Child> outside(std::vector<std::string> args) {
    args.insert(args.end(), {"--project-root", root_.string(), "--delay", "0", "--quiet"});
    return std::make_unique<quorvia::scan::testing::Child>(quorvia::scan::testing::ratssonde_cli(), args,
                                                           quorvia::scan::testing::EnvChanges{});
  }
  // The window open on the project, which a first load from a terminal loaded, checked again.
  void load_from_a_terminal() {
    open();
    ASSERT_TRUE(check());
    ASSERT_EQ(outside({"bootstrap"})->wait().code, 0);
    ASSERT_TRUE(check());
  }
  // The readiness check and every read it and the dashboard started have ended.
  bool settled() const {
    return !app_->flags().database_busy && !app_->readiness().summary_pending() && app_->jobs().running() == 0;
  }
  // An outside run's release of the writer lock is seen at the next look, which checks the
  // database again; false after 30 s.
  bool release_seen() {
    return QTest::qWaitFor(
        [&] {
          app_->readiness().look_at_writer_lock();
          return !app_->readiness().outside_run() && settled() && !app_->status_text().contains(" läuft");
        },
        30000);
  }
  // "Status": the readiness check, waited for.
  bool check() {
    app_->refresh_all();
    return QTest::qWaitFor([this] { return settled(); }, 60000);
  }
  // The newest scan run of `mode`: its note, and the end of its process (the end its command
  // recorded, else its own).
  quorvia::portal::Row newest_run(const std::string& mode) {
    quorvia::portal::Connection con(root_ / "data" / "quorvia.sqlite", 5, quorvia::portal::Connection::Mode::ReadOnly);
    return con
        .query("SELECT note, COALESCE((SELECT manager_runs.finished_at FROM manager_runs WHERE manager_runs.run_token = "
               "scrape_runs.run_token), finished_at) AS finished_at FROM scrape_runs WHERE mode = ? "
               "ORDER BY id DESC LIMIT 1",
               {mode})
        .front();
  }
  // The dashboard shows the newest recorded run of `mode`, ended well, under `label`.
  void shows_recorded(const std::string& label, const std::string& mode) {
    const auto run = newest_run(mode);
    const std::string summary = label + ": " + run.str("note") + " | erfolgreich beendet";
    EXPECT_TRUE(QTest::qWaitFor([&] { return settled() && panel().transfer_text().toStdString() == summary; }, 20000))
        << panel().transfer_text().toStdString();
    const std::string ended = "Beendet " +
                              QDateTime::fromString(QString::fromStdString(run.str("finished_at")), Qt::ISODate)
                                  .toLocalTime()
                                  .toString("dd.MM.yyyy HH:mm:ss")
                                  .toStdString() +
                              " | Laufzeit ";
    EXPECT_TRUE(panel().transfer_detail().startsWith(QString::fromStdString(ended)))
        << panel().transfer_detail().toStdString();
    EXPECT_TRUE(panel().transfer_detail().endsWith(" | Status: erfolgreich beendet"))
        << panel().transfer_detail().toStdString();
    EXPECT_DOUBLE_EQ(panel().transfer_percent(), 100.0);
  }

  fs::path base_, bin_, root_;
  AppOptions options_;
  std::unique_ptr<PortalDesktopApp> app_;
  double clock_ = 1000.0;
  std::vector<std::string> events_;
  std::vector<std::string> boxes_;
  bool answer_yes_ = true;
  Prompts::Answer close_answer_ = Prompts::Answer::Cancel;
};

// Every start with its exact arguments, the download scope of each storage mode, the working
// folder, and the folder field passed as typed when absolute and resolved when relative.
TEST_F(ScanWindow, StartsPassTheirArgumentsAndTheDownloadScope) {
  write_catalogue({{{"mandant", "b-Amt"}, {"documents", 3}, {"storage_bytes", 2000000}},
                   {{"mandant", "Amt A"}, {"documents", 12345}, {"storage_bytes", 1234567890}}});
  open();
  ASSERT_EQ(list()->count(), 2);
  EXPECT_EQ(list()->item(0)->text(), "Amt A - 1,235 GB - 12.345 PDFs");
  EXPECT_EQ(list()->item(1)->text(), "b-Amt - 0,002 GB - 3 PDFs");
  const std::string r = root_.string();

  radio("Dokumente erst beim Ansehen laden")->click();
  EXPECT_FALSE(list()->isEnabled());
  EXPECT_EQ(started_by("Nachscan jetzt starten"),
            (std::vector<std::string>{"rescan", "--project-root", r, "--scope", "recent", "--days", "56", "--limit", "0",
                                      "--delay", "0.1", "--quiet", "--no-download-docs"}));
  EXPECT_EQ(lines_of(bin_ / "pwd.txt"), std::vector<std::string>{r});
  EXPECT_EQ(app_->scans().active_process_label(), "Nachscan");
  EXPECT_EQ(policy(), Json::parse(R"({"mode": "on_demand", "selected_mandants": []})"));
  EXPECT_NE(log().find("\n>>> Nachscan: " + (bin_ / "ratssonde-cli").string() + " rescan --project-root " + r +
                       " --scope recent"),
            std::string::npos)
      << log();

  radio("Nur ausgewählte Mandanten vollständig speichern")->click();
  EXPECT_TRUE(list()->isEnabled());
  mark({1, 0});
  const std::vector<std::string> selected = {"--download-mandant", "Amt A", "--download-mandant", "b-Amt"};
  struct Start {
    const char* button;
    std::vector<std::string> arguments;
    const char* label;
  };
  const std::vector<Start> starts = {
      {"Erstdaten abrufen / fortsetzen",
       concat({"bootstrap", "--project-root", r, "--delay", "0.1", "--status-every", "10", "--quiet"}, selected),
       "Erstabruf"},
      {"Vorscan jetzt starten", concat({"prescan", "--project-root", r, "--delay", "0.1", "--quiet"}, selected),
       "Vorscan"},
      {"Nachscan jetzt starten",
       concat({"rescan", "--project-root", r, "--scope", "recent", "--days", "56", "--limit", "0", "--delay", "0.1",
               "--quiet"},
              selected),
       "Nachscan"},
      {"Vollscan Sitzungen",
       concat({"rescan", "--project-root", r, "--scope", "all", "--limit", "0", "--delay", "0.1", "--quiet"}, selected),
       "Vollscan"},
      {"PDF-Texte prüfen / fortsetzen", {"normalize-ocr", "--project-root", r}, "OCR-Bestandsprüfung"},
      {"Markierte jetzt laden",
       {"download-documents", "--project-root", r, "--delay", "0.1", "--mandant", "Amt A", "--mandant", "b-Amt"},
       "Dokumentbestand ausgewählter Mandanten"},
  };
  for (const Start& start : starts) {
    EXPECT_EQ(started_by(start.button), start.arguments) << start.button;
    EXPECT_EQ(app_->scans().active_process_label(), start.label);
  }
  EXPECT_EQ(policy(), Json::parse(R"({"mode": "selected", "selected_mandants": ["Amt A", "b-Amt"]})"));
  EXPECT_EQ(app_->tabs().current_page(), page());  // the OCR check brought the tab to the front

  // The deep scan: the pause checked and written back, the settings stored, the question asked.
  panel().deep_years_field()->setText("  ");
  panel().deep_delay_box()->setCurrentText("0,25");
  panel().deep_links_box()->setChecked(false);
  boxes_.clear();
  EXPECT_EQ(started_by("Tiefenscan starten"),
            concat(concat({"new", "--project-root", r, "--years", "2003:" + std::to_string(next_year()), "--months",
                           "all", "--delay", "0.25", "--refresh-variable-data", "--crawl-until-stable", "--quiet"},
                          selected),
                   {"--skip-link-check"}));
  EXPECT_EQ(panel().deep_delay_text(), "0.25");
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0], "question: " + deep_scan_intro_text("auto", "0.25", false));
  const Json settings = Json::parse(quorvia::files::read_file(app_settings_path()));
  EXPECT_EQ(settings["deep_years"], "auto");
  EXPECT_EQ(settings["deep_delay"], "0.25");
  EXPECT_EQ(settings["deep_check_links"], false);

  // Without a marked mandant a scan starts nothing and says why (every start:
  // AStartWithoutAMarkedMandantSaysWhy); the bulk download warns with its own sentence.
  mark({});
  boxes_.clear();
  EXPECT_TRUE(started_by("Nachscan jetzt starten").empty());
  EXPECT_EQ(boxes_, std::vector<std::string>{"warning: " + std::string(NO_MANDANT_MARKED_TEXT)});
  boxes_.clear();
  EXPECT_TRUE(started_by("Markierte jetzt laden").empty());
  EXPECT_EQ(boxes_, std::vector<std::string>{"warning: Bitte zuerst mindestens einen Mandanten markieren."});
  boxes_.clear();
  click("Auswahl speichern");
  EXPECT_EQ(boxes_, std::vector<std::string>{
                        "warning: Bitte mindestens einen Mandanten markieren oder eine andere Speicherart wählen."});

  // "Alle jetzt laden": everything marked, the policy "complete" without names.
  EXPECT_EQ(started_by("Alle jetzt laden"),
            (std::vector<std::string>{"download-documents", "--project-root", r, "--delay", "0.1", "--all-mandants"}));
  EXPECT_EQ(app_->scans().active_process_label(), "Dokumentbestand aller Mandanten");
  EXPECT_EQ(policy(), Json::parse(R"({"mode": "complete", "selected_mandants": []})"));
  EXPECT_TRUE(radio("Alle Mandanten vollständig speichern")->isChecked());
  EXPECT_EQ(list()->selectedItems().size(), 2);
  EXPECT_FALSE(list()->isEnabled());
  EXPECT_EQ(started_by("Vorscan jetzt starten"),
            (std::vector<std::string>{"prescan", "--project-root", r, "--delay", "0.1", "--quiet"}));

  // The historical crawl: the caller's period, none for "Alle".
  app_->tabs().set_current_tab(app_->tabs().tab_page("Dokumente"));
  fs::remove(bin_ / "argv.txt");
  app_->scans().start_historical_membership_scan("2018-2023");
  ASSERT_TRUE(run_to_end());
  EXPECT_EQ(lines_of(bin_ / "argv.txt"), (std::vector<std::string>{"historical-memberships", "--project-root", r,
                                                                    "--delay", "0.1", "--period", "2018-2023"}));
  EXPECT_EQ(app_->tabs().current_page(), page());
  app_->scans().start_historical_membership_scan("Alle");
  ASSERT_TRUE(run_to_end());
  EXPECT_EQ(lines_of(bin_ / "argv.txt"),
            (std::vector<std::string>{"historical-memberships", "--project-root", r, "--delay", "0.1"}));

  // A relative folder text is passed resolved: the child would resolve it below its own folder.
  app_->set_project_root_text(QString::fromStdString(fs::relative(root_, fs::current_path()).string()));
  EXPECT_EQ(started_by("Vorscan jetzt starten")[2], r);
  EXPECT_EQ(lines_of(bin_ / "pwd.txt"), std::vector<std::string>{r});
}

// The daily pre-scan the window starts by itself passes the scope the stock shows, as every
// start of the window does, the choice made in the stock saved first; without a marked mandant
// in the selected mode it starts nothing and looks again a minute later.
TEST_F(ScanWindow, TheDailyPrescanPassesTheScopeTheStockShows) {
  {
    quorvia::portal::Connection con = quorvia::portal::connect(5);
    quorvia::portal::init_db(con);
    con.execute("INSERT INTO scrape_runs (started_at, finished_at, mode, status) VALUES ('a', 'b', 'seed-scan', 'ok')");
    con.commit();
  }
  write_catalogue({{{"mandant", "b-Amt"}, {"documents", 3}, {"storage_bytes", 2000000}},
                   {{"mandant", "Amt A"}, {"documents", 12}, {"storage_bytes", 1234567}}});
  open();
  app_->flags().database_ready = true;
  AutomaticUpdates& updates = app_->automatic_updates();
  const std::string r = root_.string();
  auto daily_start = [&] {
    fs::remove(bin_ / "argv.txt");
    updates.start_daily_prescan_if_due();
    EXPECT_TRUE(QTest::qWaitFor([&] { return updates.prescan_step_armed(); }, 20000));
    if (updates.last_prescan_decision() != PrescanDecision::Started) return std::vector<std::string>{};
    EXPECT_TRUE(run_to_end());
    EXPECT_EQ(app_->scans().active_process_label(), "Automatischer täglicher Vorscan");
    return lines_of(bin_ / "argv.txt");
  };
  const std::vector<std::string> prescan = {"prescan", "--project-root", r, "--delay", "0.1", "--quiet", "--automatic"};

  radio("Dokumente erst beim Ansehen laden")->click();
  EXPECT_EQ(daily_start(), concat(prescan, {"--no-download-docs"}));
  EXPECT_EQ(policy(), Json::parse(R"({"mode": "on_demand", "selected_mandants": []})"));

  radio("Nur ausgewählte Mandanten vollständig speichern")->click();
  mark({1, 0});
  EXPECT_EQ(daily_start(), concat(prescan, {"--download-mandant", "Amt A", "--download-mandant", "b-Amt"}));
  EXPECT_EQ(policy(), Json::parse(R"({"mode": "selected", "selected_mandants": ["Amt A", "b-Amt"]})"));

  mark({});
  boxes_.clear();
  EXPECT_TRUE(daily_start().empty());
  EXPECT_EQ(updates.last_prescan_decision(), PrescanDecision::Waiting);
  EXPECT_EQ(updates.prescan_step_delay(), PRESCAN_RETRY_MS);
  EXPECT_TRUE(boxes_.empty());
  // No box from a timer; the status line says once what the run waits for.
  const QString waits = QString("Automatischer täglicher Vorscan wartet: ") + NO_MANDANT_MARKED_TEXT;
  EXPECT_EQ(app_->status_text(), waits);
  app_->set_status_text("Sitzungen 12 | PDF-Dokumente 3");
  EXPECT_TRUE(daily_start().empty());
  EXPECT_EQ(app_->status_text(), "Sitzungen 12 | PDF-Dokumente 3");
  EXPECT_TRUE(boxes_.empty());

  radio("Alle Mandanten vollständig speichern")->click();
  EXPECT_EQ(daily_start(), prescan);
  EXPECT_EQ(policy(), Json::parse(R"({"mode": "complete", "selected_mandants": []})"));
}

// Every start that passes the stock's scope, in the selected mode without a marked mandant:
// nothing starts, and the click says why in the stock's own sentence (once, after the start's
// own question where it has one). A silent click would leave the user guessing.
TEST_F(ScanWindow, AStartWithoutAMarkedMandantSaysWhy) {
  write_catalogue({{{"mandant", "b-Amt"}, {"documents", 3}, {"storage_bytes", 2000000}},
                   {{"mandant", "Amt A"}, {"documents", 12}, {"storage_bytes", 1234567}}});
  open();
  radio("Nur ausgewählte Mandanten vollständig speichern")->click();
  mark({});
  const QString dashboard = panel().transfer_text();
  const std::string warning = "warning: " + std::string(NO_MANDANT_MARKED_TEXT);
  struct Case {
    const char* button;
    bool asks_first;
  };
  for (const Case& c : {Case{"Erstdaten abrufen / fortsetzen", false}, Case{"Vorscan jetzt starten", false},
                        Case{"Nachscan jetzt starten", false}, Case{"Vollscan Sitzungen", true},
                        Case{"Tiefenscan starten", true}}) {
    SCOPED_TRACE(c.button);
    boxes_.clear();
    EXPECT_TRUE(started_by(c.button).empty());
    EXPECT_FALSE(app_->scans().is_gui_process_running());
    ASSERT_EQ(boxes_.size(), c.asks_first ? 2u : 1u);
    if (c.asks_first) {
      EXPECT_EQ(boxes_[0].rfind("question: ", 0), 0u) << boxes_[0];
    }
    EXPECT_EQ(boxes_.back(), warning);
    EXPECT_EQ(panel().transfer_text(), dashboard);
  }
  EXPECT_FALSE(fs::exists(root_ / "config" / "document_storage_policy.json"));
}

TEST_F(ScanWindow, DeepScanChecksComeFirst) {
  open();
  boxes_.clear();
  panel().deep_delay_box()->setCurrentText("0.05");
  EXPECT_TRUE(started_by("Tiefenscan starten").empty());
  EXPECT_EQ(boxes_, std::vector<std::string>{"error: Die Pause je Abruf darf nicht kleiner als 0.1 Sekunden sein."});
  panel().deep_delay_box()->setCurrentText("abc");
  boxes_.clear();
  EXPECT_TRUE(started_by("Tiefenscan starten").empty());
  EXPECT_EQ(boxes_,
            std::vector<std::string>{"error: Bitte bei 'Pause je Abruf' eine Zahl eintragen, zum Beispiel 0.1 oder 1.0."});
  EXPECT_EQ(panel().deep_delay_text(), "abc");
  // "Nein" to the question starts nothing; the checked pause stays written back.
  panel().deep_delay_box()->setCurrentText("1.0");
  answer_yes_ = false;
  EXPECT_TRUE(started_by("Tiefenscan starten").empty());
  EXPECT_EQ(panel().deep_delay_text(), "1");
  answer_yes_ = true;

  // While a child runs: the deep scan's own text before its checks, every other start refused.
  stub_sleeps();
  click("Vorscan jetzt starten");
  ASSERT_TRUE(app_->scans().is_gui_process_running());
  boxes_.clear();
  click("Tiefenscan starten");
  click("Nachscan jetzt starten");
  EXPECT_EQ(boxes_, (std::vector<std::string>{"warning: Es läuft bereits ein Abruf. Bitte zuerst beenden oder abwarten.",
                                              "warning: Es läuft bereits ein Prozess."}));
  EXPECT_EQ(app_->scans().active_process_label(), "Vorscan");
  click("Prozess stoppen");
  ASSERT_TRUE(run_to_end());
}

// The dashboard from both progress shapes, the phase timer, the state file at most every 5 s.
TEST_F(ScanWindow, ProgressLinesFillTheDashboard) {
  open();
  stub_sleeps();
  stub_prints("Fortschritt: 5/20 (25.0 %) ETA=0:30; Ende=01.02.2026 10:00:00 | Nachscan: x\n");
  click("Nachscan jetzt starten");
  ASSERT_TRUE(app_->scans().is_gui_process_running());
  const QString started = panel().transfer_detail();
  ASSERT_TRUE(started.startsWith("Gestartet ") && started.endsWith(" | Status: läuft")) << started.toStdString();
  const QString start = started.mid(10, 19);
  EXPECT_EQ(panel().transfer_text(), "Nachscan: wird gestartet...");
  EXPECT_EQ(state_file()["status"], "running");
  ASSERT_TRUE(QTest::qWaitFor(
      [this] {
        app_->scans().drain_process_output();
        return panel().transfer_percent() > 0;
      },
      10000));
  EXPECT_DOUBLE_EQ(panel().transfer_percent(), 25.0);
  // The first line of a phase says how far it is, not how fast it goes: no rate and no remaining
  // time yet, not even the one the line brings along; its phase and message stay.
  EXPECT_EQ(panel().transfer_detail(),
            "Gestartet " + start + " | Rest noch nicht berechenbar | Voraussichtliches Ende noch offen | Nachscan: x");
  EXPECT_EQ(panel().transfer_text(), "Nachscan: 5 / 20 (25.0 %)");

  ScanRunner& scans = app_->scans();
  // A new total restarts the phase; its first line has no rate and no remaining time.
  scans.update_transfer_progress("Nachscan bekannte Sitzungen: 0/4000 session_id=1");
  EXPECT_EQ(panel().transfer_text(), "Nachscan: 0 / 4.000 (0.0 %)");
  EXPECT_EQ(panel().transfer_detail(),
            "Gestartet " + start + " | Rest noch nicht berechenbar | Voraussichtliches Ende noch offen");
  clock_ += 60;
  scans.update_transfer_progress("Nachscan bekannte Sitzungen: 1000/4000 session_id=7");
  EXPECT_EQ(panel().transfer_text(), "Nachscan: 1.000 / 4.000 (25.0 %) | 1000.0 Sitzungen/min");
  EXPECT_TRUE(panel().transfer_detail().startsWith("Gestartet " + start + " | Rest 3 Min. | Voraussichtliches Ende "))
      << panel().transfer_detail().toStdString();
  // The state file followed (60 s since the last write), but not again within 5 s.
  EXPECT_EQ(state_file()["summary"], "Nachscan: 1.000 / 4.000 (25.0 %) | 1000.0 Sitzungen/min");
  clock_ += 4;
  scans.update_transfer_progress("Nachscan bekannte Sitzungen: 1100/4000");
  EXPECT_EQ(state_file()["summary"], "Nachscan: 1.000 / 4.000 (25.0 %) | 1000.0 Sitzungen/min");
  clock_ += 1;
  scans.update_transfer_progress("Logikprüfung: 1/5 Abstimmungen");
  EXPECT_EQ(state_file()["summary"], "Nachscan: 1 / 5 (20.0 %)");
  // A lower count within the same total also starts the phase anew.
  clock_ += 30;
  scans.update_transfer_progress("Logikprüfung: 0/5");
  clock_ += 30;
  scans.update_transfer_progress("Logikprüfung: 2/5");
  EXPECT_EQ(panel().transfer_text(), "Nachscan: 2 / 5 (40.0 %) | 4.0 Sitzungen/min");
  // The rate counts what the phase gained since its first line: 1 of 60 while the first
  // session loads says nothing; 20 ten seconds later are 19 sessions in 10 s.
  scans.update_transfer_progress("Sitzungen: 1/60");
  EXPECT_EQ(panel().transfer_text(), "Nachscan: 1 / 60 (1.7 %)");
  EXPECT_EQ(panel().transfer_detail(),
            "Gestartet " + start + " | Rest noch nicht berechenbar | Voraussichtliches Ende noch offen");
  clock_ += 10;
  scans.update_transfer_progress("Sitzungen: 20/60");
  EXPECT_EQ(panel().transfer_text(), "Nachscan: 20 / 60 (33.3 %) | 114.0 Sitzungen/min");
  EXPECT_TRUE(panel().transfer_detail().startsWith("Gestartet " + start + " | Rest 0 Min. | Voraussichtliches Ende "))
      << panel().transfer_detail().toStdString();
  // An absurd total gives absurd figures, in full and without an end date.
  scans.update_transfer_progress("Sitzungen: 1/9000000000000000000");
  clock_ += 60;
  scans.update_transfer_progress("Sitzungen: 2/9000000000000000000");
  EXPECT_EQ(panel().transfer_text(), "Nachscan: 2 / 9.000.000.000.000.000.000 (0.0 %) | 1.0 Sitzungen/min");
  EXPECT_EQ(panel().transfer_detail(), "Gestartet " + start +
                                         " | Rest 150000000000000000 Std. 0 Min. | Voraussichtliches Ende noch offen");
  clock_ += 30;
  scans.update_transfer_progress("Logikprüfung: 0/5");
  clock_ += 30;
  scans.update_transfer_progress("Logikprüfung: 2/5");

  // Stopped: "abgebrochen" whatever the code, with the last phase counts.
  click("Prozess stoppen");
  ASSERT_TRUE(run_to_end());
  EXPECT_EQ(panel().transfer_text(), "Nachscan: 2 / 5 | abgebrochen");
  EXPECT_TRUE(panel().transfer_detail().endsWith(" | Laufzeit 4 Min. | Status: abgebrochen"))
      << panel().transfer_detail().toStdString();
  EXPECT_EQ(state_file()["status"], "abgebrochen");
}

// The first load's calendar pass, as the scan manager prints it, moves the dashboard from its
// first page on, before any session line: its months read of its months to read, counted in
// months; the sessions after it are a phase of their own and count as sessions again.
TEST_F(ScanWindow, CalendarLinesMoveTheDashboardBeforeTheFirstSession) {
  open();
  stub_sleeps();
  stub_prints(
      "Sitzungskalender: Jahre 2003:2027, Monate all\n"
      "Fortschritt: 0/300 (0.0%) ETA=noch nicht schätzbar; Ende=noch nicht schätzbar | Kalender: 2003-01 bis "
      "2027-12\n"
      "Fortschritt: 1/300 (0.3%) ETA=noch nicht belastbar; Ende=noch nicht belastbar | Kalender: 2003-01\n");
  click("Erstdaten abrufen / fortsetzen");
  ASSERT_TRUE(app_->scans().is_gui_process_running());
  const QString start = panel().transfer_detail().mid(10, 19);
  ASSERT_TRUE(QTest::qWaitFor(
      [this] {
        app_->scans().drain_process_output();
        return panel().transfer_percent() > 0;
      },
      10000))
      << panel().transfer_text().toStdString();
  EXPECT_EQ(log().find("Seed-Sitzung"), std::string::npos);
  EXPECT_NEAR(panel().transfer_percent(), 100.0 / 300.0, 1e-9);
  EXPECT_EQ(panel().transfer_text(), "Erstabruf: 1 / 300 (0.3 %)");
  EXPECT_EQ(panel().transfer_detail(), "Gestartet " + start +
                                           " | Rest noch nicht belastbar | Voraussichtliches Ende noch nicht belastbar "
                                           "| Kalender: 2003-01");

  ScanRunner& scans = app_->scans();
  clock_ += 30;
  scans.update_transfer_progress(
      "Fortschritt: 25/300 (8.3%) ETA=5m 30s; Ende=2026-03-01T10:05:30+01:00 | Kalender: 2005-01");
  EXPECT_EQ(panel().transfer_text(), "Erstabruf: 25 / 300 (8.3 %) | 50.0 Monate/min");
  EXPECT_EQ(panel().transfer_detail(),
            "Gestartet " + start + " | Rest 5m 30s | Voraussichtliches Ende 2026-03-01T10:05:30+01:00 | Kalender: 2005-01");

  // The sessions: a phase of their own, counted as sessions.
  scans.update_transfer_progress("30 Sitzungen im Kalender gefunden, 0 bereits vorhandene Sitzungen übersprungen, 30 "
                                 "Sitzungen offen.");
  scans.update_transfer_progress("Fortschritt: 0/30 (0.0%) ETA=noch nicht schätzbar; Ende=noch nicht schätzbar");
  EXPECT_EQ(panel().transfer_text(), "Erstabruf: 0 / 30 (0.0 %)");
  clock_ += 60;
  scans.update_transfer_progress("Seed-Sitzung: 10/30 session_id=1009");
  EXPECT_EQ(panel().transfer_text(), "Erstabruf: 10 / 30 (33.3 %) | 10.0 Sitzungen/min");

  // The deep scan's calendar pass is read the same way.
  EXPECT_EQ(rate_unit("Tiefenscan", "2026-03-01T10:05:30+01:00 | Kalender: 2024-03"), "Monate/min");
  EXPECT_EQ(rate_unit("Tiefenscan", "noch offen"), "Sitzungen/min");
  click("Prozess stoppen");
  ASSERT_TRUE(run_to_end());
}

// Exit code 3, the state file's six keys, the end line, the listeners before the readiness
// check; an OCR run counts PDFs; the notice from 60 s of run time on.
TEST_F(ScanWindow, TheEndOfARunIsShownAndStored) {
  open();
  stub_exits(3);
  clock_ = 5000;
  click("Vorscan jetzt starten");
  clock_ += 59;
  ASSERT_TRUE(run_to_end());
  EXPECT_NE(log().find("\nProzess beendet mit ExitCode 3\n"), std::string::npos) << log();
  EXPECT_EQ(panel().transfer_text(), "Vorscan: mit Fehler beendet (ExitCode 3)");
  EXPECT_TRUE(panel().transfer_detail().startsWith("Beendet ")) << panel().transfer_detail().toStdString();
  EXPECT_TRUE(panel().transfer_detail().endsWith(" | Laufzeit 1 Min. | Status: mit Fehler beendet (ExitCode 3)"));
  const Json state = state_file();
  std::vector<std::string> keys;
  for (const auto& [key, value] : state.items()) keys.push_back(key);
  // An ended run keeps its token (which scan runs were its own), not its process.
  EXPECT_EQ(keys, (std::vector<std::string>{"detail", "ended_at", "label", "percent", "run_token", "status", "summary",
                                            "updated_at"}));
  EXPECT_EQ(state["status"], "mit Fehler beendet (ExitCode 3)");
  EXPECT_EQ(state["label"], "Vorscan");
  EXPECT_EQ(state["summary"], "Vorscan: mit Fehler beendet (ExitCode 3)");
  EXPECT_TRUE(state["percent"].is_number());
  EXPECT_EQ(events_, (std::vector<std::string>{"run ended", "refresh_all"}));
  EXPECT_EQ(app_->scans().notice(), nullptr);  // 59 s: no notice

  // 60 s and success: 100 %, the notice with label and status.
  stub_exits(0);
  stub_prints("Logikprüfung: 5/5\n");
  answer_yes_ = true;
  click("PDF-Texte prüfen / fortsetzen");
  clock_ += 60;
  ASSERT_TRUE(run_to_end());
  // A success shows no count of its last phase (here the logical checks after the OCR): this run
  // printed no result of its own and recorded none, so its status stands alone.
  EXPECT_EQ(panel().transfer_text(), "OCR-Bestandsprüfung: erfolgreich beendet");
  EXPECT_DOUBLE_EQ(panel().transfer_percent(), 100.0);
  ASSERT_NE(app_->scans().notice(), nullptr);
  const auto labels = app_->scans().notice()->findChildren<QLabel*>();
  ASSERT_EQ(labels.size(), 2);
  EXPECT_EQ(labels[0]->text(), "OCR-Bestandsprüfung erfolgreich beendet");
  EXPECT_EQ(labels[1]->text(), panel().transfer_detail());
  EXPECT_EQ(app_->scans().notice()->windowTitle(), "Sichtwerk der Bürgerinformationen");

  // A new window shows the last run's dashboard from the state file.
  const QString summary = panel().transfer_text(), detail = panel().transfer_detail();
  app_.reset();
  open();
  EXPECT_EQ(panel().transfer_text(), summary);
  EXPECT_EQ(panel().transfer_detail(), detail);
  EXPECT_DOUBLE_EQ(panel().transfer_percent(), 100.0);
}

// A document-stock run counts files, gives no rate for the analyses after the download, and ends
// with its own result rather than the count of its last analysis. A failed run puts its last
// line, the scan manager's reason, into the status line and the notice.
TEST_F(ScanWindow, ARunEndsWithItsResultOrItsReason) {
  open();
  ScanRunner& scans = app_->scans();
  stub_sleeps();
  click("Alle jetzt laden");
  ASSERT_TRUE(scans.is_gui_process_running());
  const std::string label = "Dokumentbestand aller Mandanten";
  scans.update_transfer_progress("Fortschritt: 0/333 (0.0 %) ETA=noch nicht belastbar; Ende=noch nicht belastbar | "
                                 "Dokumentenbestand: 12 von 80 KB");
  EXPECT_EQ(panel().transfer_text().toStdString(), label + ": 0 / 333 (0.0 %)");
  clock_ += 60;
  scans.update_transfer_progress("Fortschritt: 120/333 (36.0 %) ETA=1:46; Ende=16.12.2026 10:00:00 | "
                                 "Dokumentenbestand: PDF 120 von 333 gespeichert.");
  EXPECT_EQ(panel().transfer_text().toStdString(), label + ": 120 / 333 (36.0 %) | 120.0 Dateien/min");
  EXPECT_TRUE(panel().transfer_detail().endsWith(" | Rest 1:46 | Voraussichtliches Ende 16.12.2026 10:00:00 | "
                                               "Dokumentenbestand: PDF 120 von 333 gespeichert."))
      << panel().transfer_detail().toStdString();
  scans.update_transfer_progress("Fortschritt: 1/100 (1.0 %) ETA=0:09; Ende=16.12.2026 10:00:09 | Abstimmungen: a");
  clock_ += 10;
  scans.update_transfer_progress("Fortschritt: 50/100 (50.0 %) ETA=0:02; Ende=16.12.2026 10:00:11 | Abstimmungen: b");
  EXPECT_EQ(panel().transfer_text().toStdString(), label + ": 50 / 100 (50.0 %)");
  click("Prozess stoppen");
  ASSERT_TRUE(run_to_end());

  fs::remove(bin_ / "sleep");
  stub_prints("Dokumentabruf: 333 fehlende von 400 bekannten PDFs für alle Mandanten.\n"
              "Fortschritt: 333/333 (100.0 %) ETA=0:00; Ende=x | Dokumentenbestand: PDF 333 von 333 gespeichert.\n"
              "Fortschritt: 98/100 (98.0 %) ETA=0:00; Ende=x | Logikprüfung: c\n"
              "Dokumentabruf abgeschlossen: 333 PDF(s) neu lokal gespeichert.\n");
  click("Alle jetzt laden");
  ASSERT_TRUE(run_to_end());
  EXPECT_EQ(panel().transfer_text().toStdString(), label + ": 333 PDF(s) neu lokal gespeichert | erfolgreich beendet");
  EXPECT_DOUBLE_EQ(panel().transfer_percent(), 100.0);

  stub_prints("Dokumentabruf: 2 fehlende von 2 bekannten PDFs für alle Mandanten.\n"
              "Versuch 3 von 3 fehlgeschlagen.\n"
              "HTTP-Fehler 404 bei http://127.0.0.1/getfile.php?id=7\n\n");
  stub_exits(1);
  click("Alle jetzt laden");
  clock_ += 60;
  ASSERT_TRUE(run_to_end());
  const std::string reason = "HTTP-Fehler 404 bei http://127.0.0.1/getfile.php?id=7";
  EXPECT_EQ(panel().transfer_text().toStdString(), label + ": mit Fehler beendet (ExitCode 1)");
  EXPECT_EQ(app_->status_text().toStdString(), label + " mit Fehler beendet (ExitCode 1): " + reason);
  // The dashboard keeps the reason after the readiness check has taken the status line.
  EXPECT_TRUE(panel().transfer_detail().endsWith(QString::fromStdString(" | Status: mit Fehler beendet (ExitCode 1) | " + reason)))
      << panel().transfer_detail().toStdString();
  ASSERT_NE(scans.notice(), nullptr);
  const auto labels = scans.notice()->findChildren<QLabel*>();
  ASSERT_EQ(labels.size(), 3);
  EXPECT_EQ(labels[0]->text().toStdString(), label + " mit Fehler beendet (ExitCode 1)");
  EXPECT_EQ(labels[2]->text().toStdString(), reason);
}

// A disk so full that the first load could close neither its scan run nor its command: the
// database holds no end, but the window saw its child fail, and the status line says so as the
// dashboard does ("error", not "abgebrochen").
TEST_F(ScanWindow, AChildThatFailedWithoutARecordedEndFailedInTheStatusLineToo) {
  {
    quorvia::portal::Connection con = quorvia::portal::connect(5);
    quorvia::portal::init_db(con);
    con.commit();
  }
  options_.refresh_all = {};
  open();
  ASSERT_TRUE(check());
  stub_prints("Systemfehler: Datenträger voll.\n");
  stub_exits(1);
  click("Erstdaten abrufen / fortsetzen");
  ASSERT_TRUE(run_to_end());
  EXPECT_EQ(panel().transfer_text().toStdString(), "Erstabruf: mit Fehler beendet (ExitCode 1)");
  {
    // What the child could write before the disk was full.
    quorvia::portal::Connection con = quorvia::portal::connect(5);
    con.execute("INSERT INTO scrape_runs(started_at, mode, status, note, run_token) VALUES (?, 'seed-scan', "
                "'running', 'calendar years=2024', ?)",
                {quorvia::portal::now_iso(), quorvia::files::read_file(bin_ / "token.txt")});
    con.commit();
  }
  ASSERT_TRUE(check());
  EXPECT_TRUE(app_->status_text().contains(" | Lauf seed-scan/error | ")) << app_->status_text().toStdString();
  EXPECT_EQ(panel().transfer_text().toStdString(), "Erstabruf: mit Fehler beendet (ExitCode 1)");
}

TEST_F(ScanWindow, StateFilesThatCannotBeReadAreIgnored) {
  fs::create_directories(root_ / "data");
  struct Case {
    const char* file;
    double percent;
    const char* summary;
    const char* detail;
  };
  for (const Case& c :
       {Case{R"({"percent": 42.5, "summary": "Vorscan: 3 / 4", "detail": ""})", 42.5, "Vorscan: 3 / 4",
             "Noch kein Scan gestartet."},
        Case{R"({"summary": 7, "detail": "Beendet"})", 0, "Noch kein Erstabruf gestartet.", "Beendet"},
        Case{R"({"percent": "abc"})", 0, "Noch kein Erstabruf gestartet.", "Noch kein Scan gestartet."},
        Case{"{kaputt", 0, "Noch kein Erstabruf gestartet.", "Noch kein Scan gestartet."},
        Case{"[1, 2]", 0, "Noch kein Erstabruf gestartet.", "Noch kein Scan gestartet."}}) {
    quorvia::files::atomic_write(root_ / "data" / "scan_progress.json", c.file);
    open();
    EXPECT_DOUBLE_EQ(panel().transfer_percent(), c.percent) << c.file;
    EXPECT_EQ(panel().transfer_text(), c.summary) << c.file;
    EXPECT_EQ(panel().transfer_detail(), c.detail) << c.file;
    app_.reset();
  }
}

// Stop ends the whole tree, a sleeping grandchild included; a child ended by a signal shows
// its negative code.
TEST_F(ScanWindow, StopEndsTheWholeTree) {
  open();
  stub_sleeps();
  click("Nachscan jetzt starten");
  ASSERT_TRUE(QTest::qWaitFor([this] { return fs::exists(bin_ / "sleep.pid"); }, 10000));
  QTest::qWait(50);
  const auto tree = ProcessTree(*app_->scans().child_pid()).members();
  ASSERT_EQ(tree.size(), 2u);
  const auto stopped = std::chrono::steady_clock::now();
  click("Prozess stoppen");
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, 6s);
  for (pid_t pid : tree) EXPECT_FALSE(ProcessTree::alive(pid)) << pid;
  ASSERT_TRUE(run_to_end());
  EXPECT_NE(log().find("\nStop angefordert. Der Abruf wird vollständig beendet.\n"), std::string::npos) << log();
  EXPECT_EQ(panel().transfer_text(), "Nachscan: abgebrochen");

  // Ended from outside by SIGTERM: a failure with the signal's negative number.
  fs::remove(bin_ / "sleep.pid");
  click("Vorscan jetzt starten");
  ASSERT_TRUE(QTest::qWaitFor([this] { return fs::exists(bin_ / "sleep.pid"); }, 10000));
  ::kill(-*app_->scans().child_pid(), SIGTERM);
  ASSERT_TRUE(run_to_end());
  EXPECT_NE(log().find("\nProzess beendet mit ExitCode -15\n"), std::string::npos) << log();
  EXPECT_EQ(panel().transfer_text(), "Vorscan: mit Fehler beendet (ExitCode -15)");
}

// Output bytes reach the log as text: invalid UTF-8 replaced, a lone CR ends a line, the PDF
// library's warnings folded into one notice per run.
TEST_F(ScanWindow, OutputReachesTheLogAsLines) {
  open();
  std::string bytes = "erste\xff Zeile\rzweite\r\nDritte\n";
  for (int i = 0; i < 100; ++i) bytes += "Ignoring wrong pointing object " + std::to_string(i) + " 0 (offset 17)\n";
  bytes += "Ende";
  stub_prints(bytes);
  click("Vorscan jetzt starten");
  ASSERT_TRUE(run_to_end());
  const std::string notice =
      "Hinweis: Einige technische PDF-Strukturwarnungen wurden ausgeblendet; der Abruf läuft weiter.\n";
  EXPECT_NE(log().find("erste\uFFFD Zeile\nzweite\nDritte\n" + notice + "Ende\n\nProzess beendet mit ExitCode 0\n"),
            std::string::npos)
      << log();
  EXPECT_EQ(log().find("Ignoring"), std::string::npos);
  // Once per run.
  click("Vorscan jetzt starten");
  ASSERT_TRUE(run_to_end());
  const std::string all = log();
  std::size_t notices = 0;
  for (auto at = all.find(notice); at != std::string::npos; at = all.find(notice, at + 1)) ++notices;
  EXPECT_EQ(notices, 2u);
}

// Without a scan manager nothing starts, with a box naming both programs and both places; the
// second name and the project folder are looked in too.
TEST_F(ScanWindow, TheScanManagerIsLookedForBesideTheProgramThenInTheProject) {
  fs::remove(bin_ / "ratssonde-cli");
  open();
  boxes_.clear();
  EXPECT_TRUE(started_by("Vorscan jetzt starten").empty());
  EXPECT_EQ(boxes_, std::vector<std::string>{"error: Der Scan-Manager wurde nicht gefunden: ratssonde-cli oder ratssonde "
                                             "fehlt neben dem Programm und im Projektordner."});
  EXPECT_FALSE(fs::exists(root_ / "data" / "scan_progress.json"));
  write_stub(root_ / "ratssonde");
  EXPECT_EQ(app_->scans().manager_command(), root_ / "ratssonde");
  write_stub(bin_ / "ratssonde");
  EXPECT_EQ(app_->scans().manager_command(), bin_ / "ratssonde");
  write_stub(bin_ / "ratssonde-cli");
  EXPECT_EQ(app_->scans().manager_command(), bin_ / "ratssonde-cli");
}

// A policy file that cannot be written is reported and stops the start, it never escapes the
// button's handler.
TEST_F(ScanWindow, AnUnwritablePolicyStopsTheStart) {
  quorvia::files::atomic_write(root_ / "config", "kein Ordner");
  open();
  boxes_.clear();
  EXPECT_TRUE(started_by("Nachscan jetzt starten").empty());
  EXPECT_TRUE(started_by("Alle jetzt laden").empty());
  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(app_->status_text().toStdString(), "Fehler Lokaler Dokumentbestand: Dateisystemfehler bei " +
                                                  (root_ / "config").string() +
                                                  ": ein Teil des Pfades ist kein Ordner.");
  click("Auswahl speichern");
  EXPECT_TRUE(boxes_.empty());
}

// The list and the status line from the database when no catalogue is there; the status line
// follows every full refill of the option lists.
TEST_F(ScanWindow, WithoutCatalogueTheDatabaseGivesTheFigures) {
  {
    quorvia::portal::Connection con = quorvia::portal::connect(5);
    quorvia::portal::init_db(con);
    const std::string seen = "2026-01-10T10:00:00+01:00";
    con.execute("INSERT INTO sessions (id, url, mandant, committee, session_date, first_seen_at, last_seen_at) VALUES "
                "(1, 'u1', 'amt b', 'Rat', '2024-01-01', ?, ?), (2, 'u2', 'Amt A', 'Rat', '2024-01-02', ?, ?)",
                {seen, seen, seen, seen});
    for (int id = 1; id <= 5; ++id) {
      con.execute(
          "INSERT INTO documents (id, url, local_path, size_bytes, status, first_seen_at, last_seen_at) VALUES "
          "(?, ?, ?, 1500000, 'active', ?, ?)",
          {id, "https://portal.example/getfile.php?id=" + std::to_string(id), "data/documents/" + std::to_string(id) + ".pdf",
           seen, seen});
      con.execute(
          "INSERT INTO document_appearances (appearance_key, document_id, session_id, kind, title, url, first_seen_at, "
          "last_seen_at) VALUES (?, ?, ?, 'Vorlage', 'Vorlage', 'u', ?, ?)",
          {std::to_string(id), id, id <= 2 ? 1 : 2, seen, seen});
    }
    con.commit();
  }
  fs::create_directories(root_ / "data" / "documents");
  for (int id : {1, 3}) quorvia::files::atomic_write(root_ / "data" / "documents" / (std::to_string(id) + ".pdf"), "%PDF");
  // A catalogue and a policy that cannot be read count as absent.
  fs::create_directories(root_ / "config");
  quorvia::files::atomic_write(root_ / "config" / "mandant_storage_catalog.json", "{kaputt");
  quorvia::files::atomic_write(root_ / "config" / "document_storage_policy.json", "\xff\xfe[");
  open();
  EXPECT_TRUE(radio("Alle Mandanten vollständig speichern")->isChecked());  // a database and no readable policy
  ASSERT_EQ(list()->count(), 2);
  EXPECT_EQ(list()->item(0)->text(), "Amt A - 0,002 GB - 3 PDFs");
  EXPECT_EQ(list()->item(1)->text(), "amt b - 0,002 GB - 2 PDFs");
  const auto status = [this] { return page()->findChild<QLabel*>("stock_status")->text().toStdString(); };
  EXPECT_EQ(status(),
            "Vollständiger Bestand aller Mandanten. Lokal vorhanden: 2 von 5 bekannten aktiven PDFs; fehlend: 3.");
  quorvia::files::atomic_write(root_ / "data" / "documents" / "5.pdf", "%PDF");
  app_->refill_options();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !app_->document_stock().pending() && status().find(": 3 von 5") != std::string::npos; }, 20000))
      << status();
  // A document stored on demand: the stock's listeners run.
  quorvia::files::atomic_write(root_ / "data" / "documents" / "4.pdf", "%PDF");
  app_->document_stock_changed();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !app_->document_stock().pending() && status().find(": 4 von 5") != std::string::npos; }, 20000))
      << status();
  mark({0});
  radio("Nur ausgewählte Mandanten vollständig speichern")->click();
  boxes_.clear();
  click("Auswahl speichern");
  EXPECT_EQ(boxes_, std::vector<std::string>{"info: Die Auswahl für den lokalen Dokumentbestand wurde gespeichert."});
  EXPECT_EQ(policy(), Json::parse(R"({"mode": "selected", "selected_mandants": ["Amt A"]})"));
  ASSERT_TRUE(QTest::qWaitFor([this] { return !app_->document_stock().pending(); }, 20000));
  EXPECT_EQ(status(),
            "Vollständiger Bestand ausgewählter Mandanten. Lokal vorhanden: 4 von 5 bekannten aktiven PDFs; fehlend: 1.");
  // The marks of a new window come from the saved selection.
  app_.reset();
  open();
  EXPECT_TRUE(radio("Nur ausgewählte Mandanten vollständig speichern")->isChecked());
  EXPECT_TRUE(list()->item(0)->isSelected());
  EXPECT_FALSE(list()->item(1)->isSelected());
}

// The mandant list follows the data: a run's end and every full refill of the option lists
// (after each readiness check) fill it anew, and the marks the user set stay.
TEST_F(ScanWindow, TheMandantListFollowsTheDataKeepingTheMarks) {
  const std::string seen = "2026-01-10T10:00:00+01:00";
  auto add_document = [&](int id, const std::string& mandant) {
    quorvia::portal::Connection con = quorvia::portal::connect(5);
    quorvia::portal::init_db(con);
    con.execute("INSERT INTO sessions (id, url, mandant, committee, session_date, first_seen_at, last_seen_at) VALUES "
                "(?, ?, ?, 'Rat', '2024-01-01', ?, ?)",
                {id, "u" + std::to_string(id), mandant, seen, seen});
    con.execute("INSERT INTO documents (id, url, status, first_seen_at, last_seen_at) VALUES (?, ?, 'active', ?, ?)",
                {id, "https://portal.example/getfile.php?id=" + std::to_string(id), seen, seen});
    con.execute("INSERT INTO document_appearances (appearance_key, document_id, session_id, kind, title, url, "
                "first_seen_at, last_seen_at) VALUES (?, ?, ?, 'Vorlage', 'Vorlage', 'u', ?, ?)",
                {std::to_string(id), id, id, seen, seen});
    con.commit();
  };
  options_.refresh_all = nullptr;  // a run's end runs the readiness check and its refill
  open();
  EXPECT_EQ(list()->count(), 0);  // a new project: no mandant known yet
  add_document(1, "Amt A");
  add_document(2, "amt b");
  click("Vorscan jetzt starten");
  ASSERT_TRUE(run_to_end());
  ASSERT_TRUE(QTest::qWaitFor([this] { return !app_->document_stock().pending() && list()->count() == 2; }, 20000));
  radio("Nur ausgewählte Mandanten vollständig speichern")->click();
  mark({1});  // marked, not saved

  add_document(3, "Amt C");
  app_->refill_options();
  ASSERT_TRUE(QTest::qWaitFor([this] { return !app_->document_stock().pending() && list()->count() == 3; }, 20000));
  EXPECT_EQ(list()->item(2)->text(), "Amt C - 0,000 GB - 1 PDFs");
  EXPECT_EQ(app_->document_stock().selected_storage_mandants(), std::vector<std::string>{"amt b"});
  EXPECT_TRUE(list()->isEnabled());
}

// Another folder named in the field has its own storage choice: the controls take it, and a
// scan started there neither carries the previous project's choice over nor writes it there.
TEST_F(ScanWindow, AnotherFolderKeepsItsOwnStorageChoice) {
  auto write_policy = [](const fs::path& project, const std::string& mode) {
    quorvia::files::atomic_write(project / "config" / "document_storage_policy.json",
                                 Json{{"mode", mode}, {"selected_mandants", Json::array()}}.dump());
  };
  const fs::path other = base_ / "zweites";
  write_policy(root_, "complete");
  write_policy(other, "on_demand");
  const std::string saved_other = quorvia::files::read_file(other / "config" / "document_storage_policy.json");
  options_.refresh_all = nullptr;
  open();
  EXPECT_TRUE(radio("Alle Mandanten vollständig speichern")->isChecked());

  // Typed, not yet checked: a scan started now uses that folder's own choice.
  app_->set_project_root_text(QString::fromStdString(other.string()));
  EXPECT_EQ(app_->document_stock().document_scan_arguments(), std::vector<std::string>{"--no-download-docs"});
  EXPECT_TRUE(radio("Dokumente erst beim Ansehen laden")->isChecked());
  EXPECT_EQ(quorvia::files::read_file(other / "config" / "document_storage_policy.json"), saved_other);
  EXPECT_EQ(policy()["mode"], "complete");

  // Back to the first folder and checked: its choice comes back with the list.
  app_->set_project_root_text(QString::fromStdString(root_.string()));
  app_->refresh_all();
  EXPECT_TRUE(QTest::qWaitFor([this] { return app_->document_stock().mode() == "complete"; }, 20000));
  EXPECT_TRUE(radio("Alle Mandanten vollständig speichern")->isChecked());
}

// Closing: the questions while the database is updated and while a run goes on.
TEST_F(ScanWindow, ClosingAsksAndMayLeaveTheRunGoing) {
  open();
  QMainWindow* window = app_->window();
  window->show();
  app_->flags().database_busy = true;
  answer_yes_ = false;
  EXPECT_FALSE(window->close());
  EXPECT_EQ(boxes_.back(),
            "warning question: Die Datenbank wird gerade aktualisiert. Soll das Programm trotzdem beendet werden?\n\n"
            "SQLite schützt die vorhandenen Daten. Eine unvollständige Aktualisierung wird beim nächsten Start erneut "
            "angeboten.");
  app_->flags().database_busy = false;

  stub_sleeps();
  click("Vorscan jetzt starten");
  ASSERT_TRUE(QTest::qWaitFor([this] { return fs::exists(bin_ / "sleep.pid"); }, 10000));
  const pid_t child = *app_->scans().child_pid();
  const auto tree = ProcessTree(child).members();
  close_answer_ = Prompts::Answer::Cancel;
  EXPECT_FALSE(window->close());
  EXPECT_EQ(boxes_.back(),
            "yes/no/cancel: Ein Abruf läuft noch.\n\nJa: Abruf beenden und App schließen.\nNein: Abruf im Hintergrund "
            "weiterlaufen lassen und App schließen.\nAbbrechen: App geöffnet lassen.");
  // "Nein": the window closes, the run goes on after the window is gone.
  close_answer_ = Prompts::Answer::No;
  EXPECT_TRUE(window->close());
  app_.reset();
  QTest::qWait(300);
  for (pid_t pid : tree) EXPECT_TRUE(ProcessTree::alive(pid)) << pid;
  ::kill(-child, SIGKILL);

  // "Ja": the run's tree is ended before the window closes; with the database busy the user's
  // choice is written to the start-up log.
  open();
  app_->window()->show();
  click("Vorscan jetzt starten");
  ASSERT_TRUE(app_->scans().is_gui_process_running());
  QTest::qWait(200);
  const auto second = ProcessTree(*app_->scans().child_pid()).members();
  app_->flags().database_busy = true;
  answer_yes_ = true;
  close_answer_ = Prompts::Answer::Yes;
  EXPECT_TRUE(app_->window()->close());
  for (pid_t pid : second) EXPECT_FALSE(ProcessTree::alive(pid)) << pid;
  const auto events = lines_of(bin_ / "logs" / "startup.log");
  ASSERT_FALSE(events.empty());
  EXPECT_TRUE(quorvia::text::ends_with(events.back(), "Programm während laufender Datenbankaktualisierung durch Anwender beendet."))
      << events.back();
}

// "Nein" at closing, with the real program and the real scan manager: the program ends, the
// deep scan runs on although nobody reads its output any more, and its run ends "ok". A window
// opened meanwhile shows the run as running, follows it, and within 5 s of its end shows how it
// ended: the bar full and the run's own result, and the state file says so too.
TEST_F(ScanWindow, ARunLeftGoingAtClosingRunsToItsEnd) {
  quorvia::testing::FixturePortal::Options portal_options;
  portal_options.set_base_url = false;
  portal_options.generate = 6;
  quorvia::testing::FixturePortal portal(portal_options);
  // Slow session pages keep the scan going well past the window's next start.
  portal.set_fault("si0057.php", quorvia::testing::FixtureFault{.delay_ms = 700});
  ::setenv("QUORVIA_BASE_URL", portal.base_url().c_str(), 1);
  const std::string command = std::string("QT_QPA_PLATFORM=offscreen ") + QUORVIA_BIN_DIR + "/desktop_close_probe " +
                              root_.string() + " 'Sitzungen: 1/' deep-scan --project-root " + root_.string() +
                              " --years 2024 --months 1,2 --delay 0.2 --skip-link-check --single-public-crawl "
                              "--skip-public-crawl --no-download-docs 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  const int status = ::pclose(pipe);
  ::unsetenv("QUORVIA_BASE_URL");
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  pid_t scan = 0;
  for (const auto& line : quorvia::text::splitlines(output))
    if (auto pid = quorvia::text::parse_int(line)) scan = static_cast<pid_t>(*pid);
  ASSERT_GT(scan, 0) << output;
  ASSERT_TRUE(ProcessTree::alive(scan)) << "the scan ended with the program";
  // The closed window saved the run as running, with the run log its child named.
  EXPECT_EQ(state_file()["status"], "running");
  EXPECT_TRUE(quorvia::text::starts_with(state_file().value("log", ""), "logs/scan-manager-deep-"))
      << state_file().dump();

  open();
  ASSERT_TRUE(ProcessTree::alive(scan)) << "the scan ended before the window looked";
  EXPECT_TRUE(app_->scans().follows_stored_run());
  // The dashboard reads on in that log: the sessions of the run so far, not the closed
  // window's last figures.
  EXPECT_TRUE(panel().transfer_text().startsWith("Tiefenscan: ") && panel().transfer_text().contains(" / "))
      << panel().transfer_text().toStdString();
  EXPECT_TRUE(panel().transfer_detail().startsWith("Gestartet ")) << panel().transfer_detail().toStdString();
  EXPECT_FALSE(panel().transfer_detail().contains("früheren Fenster")) << panel().transfer_detail().toStdString();
  ASSERT_TRUE(QTest::qWaitFor([scan] { return !ProcessTree::alive(scan); }, 120000));
  const auto ended = std::chrono::steady_clock::now();
  const QString summary = "Tiefenscan: 6 Sitzungen verarbeitet | erfolgreich beendet";
  ASSERT_TRUE(QTest::qWaitFor([this, &summary] { return panel().transfer_text() == summary; }, 20000))
      << panel().transfer_text().toStdString();
  EXPECT_LE(std::chrono::duration<double>(std::chrono::steady_clock::now() - ended).count(), 5.0);
  EXPECT_FALSE(app_->scans().follows_stored_run());
  EXPECT_DOUBLE_EQ(panel().transfer_percent(), 100.0);

  quorvia::portal::Connection con(root_ / "data" / "quorvia.sqlite", 5, quorvia::portal::Connection::Mode::ReadOnly);
  EXPECT_EQ(con.scalar_text("SELECT mode || '|' || status || '|' || note FROM scrape_runs WHERE mode = 'scrape'")
                .value_or(""),
            "scrape|ok|6 Sitzungen verarbeitet");
  EXPECT_EQ(con.scalar_int("SELECT COUNT(*) FROM sessions").value_or(0), 6);
  // Its end is its command's, which ended after its last scan run.
  const std::string finished =
      con.scalar_text("SELECT finished_at FROM manager_runs ORDER BY id DESC LIMIT 1").value_or("");
  con.close();
  const QString end = QDateTime::fromString(QString::fromStdString(finished), Qt::ISODate)
                          .toLocalTime()
                          .toString("dd.MM.yyyy HH:mm:ss");
  EXPECT_TRUE(panel().transfer_detail().startsWith("Beendet " + end + " | Laufzeit "))
      << panel().transfer_detail().toStdString();
  EXPECT_TRUE(panel().transfer_detail().endsWith(" | Status: erfolgreich beendet"))
      << panel().transfer_detail().toStdString();
  const Json state = state_file();
  EXPECT_EQ(state["status"], "erfolgreich beendet");
  EXPECT_EQ(state["summary"], summary.toStdString());
  EXPECT_FALSE(state.contains("pid"));

  // The next start shows that end as it was stored.
  app_.reset();
  open();
  EXPECT_EQ(panel().transfer_text(), summary);
  EXPECT_DOUBLE_EQ(panel().transfer_percent(), 100.0);
}

// A run an earlier window started and left going (that window was killed during a rescan): the
// next window shows it running without the estimate nobody follows any more, starts no daily
// pre-scan or backup beside it, and within 5 s of its end shows its stored end (the rescan's own
// result rather than its pre-scan's, the bar full, the state file no longer "running") and
// checks its views again.
TEST_F(ScanWindow, ARunOfAnEarlierWindowIsFollowedToItsEnd) {
  // The record's start is taken right after the process started, as the window takes it.
  const pid_t scan = start_stand_in_scan();
  const std::string started = quorvia::portal::now_iso();
  std::int64_t rescan = 0;
  {
    quorvia::portal::Connection con = quorvia::portal::connect(5);
    quorvia::portal::init_db(con);
    con.execute("INSERT INTO scrape_runs (mode, status, started_at, finished_at, note) VALUES "
                "('prescan', 'ok', ?, ?, '3 Zukunftssitzungen geprueft; 0 Sitzungen, 2 Dokumente und 0 Zuordnungen neu')",
                quorvia::portal::Params{started, started});
    con.execute("INSERT INTO scrape_runs (mode, status, started_at, note) VALUES "
                "('managed-rescan', 'running', ?, 'scope=recent days=56 limit=0')",
                quorvia::portal::Params{started});
    rescan = con.last_insert_rowid();
    con.commit();
  }
  quorvia::files::atomic_write(
      root_ / "data" / "scan_progress.json",
      Json{{"status", "running"},
           {"label", "Nachscan"},
           {"percent", 63.0},
           {"summary", "Nachscan: 63 / 100 (63.0 %) | 20.0 Sitzungen/min"},
           {"detail", "Gestartet 16.12.2026 10:00:00 | Rest 2 Min. | Voraussichtliches Ende 16.12.2026 10:05"},
           {"updated_at", started},
           {"started_at", started},
           {"pid", scan}}
          .dump());
  open();
  EXPECT_TRUE(app_->scans().follows_stored_run());
  // No run log recorded: the figures stay those the earlier window saw last, and say so.
  EXPECT_EQ(panel().transfer_text(), "Nachscan: 63 / 100 (63.0 %) | 20.0 Sitzungen/min");
  EXPECT_EQ(panel().transfer_detail().toStdString(), earlier_figures_detail());
  // The daily pre-scan waits for it as for a run of this window.
  app_->flags().database_ready = true;
  app_->automatic_updates().start_daily_prescan_if_due();
  EXPECT_FALSE(app_->scans().is_gui_process_running());
  EXPECT_EQ(app_->automatic_updates().prescan_step_delay(), PRESCAN_RETRY_MS);
  // So does a backup, which would copy a database the run still writes to.
  click("Sicherung erstellen");
  EXPECT_EQ(boxes_.back(), "warning: Während eines laufenden Datenvorgangs kann keine Sicherung gestartet werden.");
  QTest::qWait(2500);  // more than one look at the process: it goes on, so nothing changes
  EXPECT_EQ(panel().transfer_detail().toStdString(), earlier_figures_detail());
  EXPECT_EQ(state_file()["status"], "running");

  {
    quorvia::portal::Connection con = quorvia::portal::connect(5);
    con.execute("UPDATE scrape_runs SET status = 'ok', finished_at = ?, note = '12 bekannte Sitzungen nachgescannt' "
                "WHERE id = ?",
                quorvia::portal::Params{quorvia::portal::now_iso(), static_cast<long long>(rescan)});
    con.commit();
  }
  ::kill(scan, SIGKILL);
  ::waitpid(scan, nullptr, 0);
  const auto ended = std::chrono::steady_clock::now();
  const QString summary = "Nachscan: 12 bekannte Sitzungen nachgescannt | erfolgreich beendet";
  ASSERT_TRUE(QTest::qWaitFor([this, &summary] { return panel().transfer_text() == summary; }, 20000))
      << panel().transfer_text().toStdString();
  EXPECT_LE(std::chrono::duration<double>(std::chrono::steady_clock::now() - ended).count(), 5.0);
  EXPECT_DOUBLE_EQ(panel().transfer_percent(), 100.0);
  EXPECT_TRUE(panel().transfer_detail().startsWith("Beendet ")) << panel().transfer_detail().toStdString();
  EXPECT_TRUE(panel().transfer_detail().endsWith(" | Status: erfolgreich beendet"))
      << panel().transfer_detail().toStdString();
  EXPECT_FALSE(app_->scans().follows_stored_run());
  // Its data changed while the window was open: the views are checked again, as after a run of
  // the window's own.
  EXPECT_EQ(events_, (std::vector<std::string>{"run ended", "refresh_all"}));
  const Json state = state_file();
  EXPECT_EQ(state["status"], "erfolgreich beendet");
  EXPECT_EQ(state["summary"], summary.toStdString());
  EXPECT_DOUBLE_EQ(state["percent"].get<double>(), 100.0);
  EXPECT_FALSE(state.contains("pid"));
  EXPECT_FALSE(state.contains("started_at"));
}

// While a run of an earlier window goes on, every start the window offers is refused as one
// beside a child of its own would be, and the refusal leaves that run in the dashboard and the
// state file; "Prozess stoppen" ends its whole tree and shows it stopped, and then starts go
// ahead again.
TEST_F(ScanWindow, ARunOfAnEarlierWindowHoldsEveryStartUntilItIsStopped) {
  {
    quorvia::portal::Connection con = quorvia::portal::connect(5);
    quorvia::portal::init_db(con);
    con.commit();
  }
  const pid_t scan = start_stand_in_scan("sleep 300 & wait");
  ASSERT_TRUE(QTest::qWaitFor([scan] { return ProcessTree(scan).members().size() == 2; }, 10000));
  const auto tree = ProcessTree(scan).members();
  save_running("Erstabruf", scan);
  open();
  ASSERT_TRUE(app_->scans().follows_stored_run());
  const QString summary = panel().transfer_text();
  const QString detail = panel().transfer_detail();
  const std::string saved = quorvia::files::read_file(root_ / "data" / "scan_progress.json");

  struct Start {
    std::function<void()> start;
    std::string refusal;
  };
  const std::string busy = "warning: Es läuft bereits ein Prozess.";
  for (const auto& [start, refusal] : std::vector<Start>{
           {[this] { click("Erstdaten abrufen / fortsetzen"); }, busy},
           {[this] { click("Vorscan jetzt starten"); }, busy},
           {[this] { click("Nachscan jetzt starten"); }, busy},
           {[this] { click("Alle jetzt laden"); }, busy},
           {[this] { app_->scans().start_historical_membership_scan(""); }, busy},
           {[this] { click("Tiefenscan starten"); },
            "warning: Es läuft bereits ein Abruf. Bitte zuerst beenden oder abwarten."}}) {
    boxes_.clear();
    start();
    EXPECT_EQ(boxes_, std::vector<std::string>{refusal});
    EXPECT_FALSE(app_->scans().is_gui_process_running());
    EXPECT_TRUE(app_->scans().follows_stored_run());
    EXPECT_EQ(panel().transfer_text(), summary);
    EXPECT_EQ(panel().transfer_detail(), detail);
    EXPECT_EQ(quorvia::files::read_file(root_ / "data" / "scan_progress.json"), saved);
  }
  EXPECT_FALSE(fs::exists(bin_ / "argv.txt")) << "a scan manager was started beside the running one";
  for (pid_t pid : tree) EXPECT_TRUE(ProcessTree::alive(pid)) << pid;

  click("Prozess stoppen");
  for (pid_t pid : tree) EXPECT_FALSE(ProcessTree::alive(pid)) << pid;
  ::waitpid(scan, nullptr, 0);
  EXPECT_FALSE(app_->scans().follows_stored_run());
  EXPECT_NE(log().find("\nStop angefordert. Der Abruf wird vollständig beendet.\n"), std::string::npos) << log();
  EXPECT_EQ(panel().transfer_text(), "Erstabruf: abgebrochen");
  EXPECT_TRUE(panel().transfer_detail().startsWith("Beendet ")) << panel().transfer_detail().toStdString();
  EXPECT_TRUE(panel().transfer_detail().endsWith(" | Status: abgebrochen")) << panel().transfer_detail().toStdString();
  const Json state = state_file();
  EXPECT_EQ(state["status"], "abgebrochen");
  EXPECT_EQ(state["summary"], "Erstabruf: abgebrochen");
  EXPECT_FALSE(state.contains("pid"));
  EXPECT_EQ(events_, (std::vector<std::string>{"run ended", "refresh_all"}));
  // No read of its stored end comes later and says otherwise.
  QTest::qWait(500);
  EXPECT_EQ(panel().transfer_text(), "Erstabruf: abgebrochen");

  const auto next = started_by("Vorscan jetzt starten");
  ASSERT_FALSE(next.empty());
  EXPECT_EQ(next.front(), "prescan");
}

// "Prozess stoppen" kills no process that is not the scan manager: not one recorded as the run's
// whose program was never the scan manager's (it is not followed), and not one whose pid names
// another program by the time of the stop (here the stand-in becomes sleep in place, as a pid
// handed on would); that run counts as ended by itself.
TEST_F(ScanWindow, StopKillsNoProcessThatIsNoScanManager) {
  const fs::path mark = base_ / "become-sleep";
  const pid_t scan = start_stand_in_scan("while [ ! -e '" + mark.string() + "' ]; do sleep 0.05; done; exec sleep 300");
  save_running("Nachscan", scan);
  open();
  ASSERT_TRUE(app_->scans().follows_stored_run());
  quorvia::files::atomic_write(mark, "");
  ASSERT_TRUE(QTest::qWaitFor([scan] { return quorvia::text::starts_with(command_of(scan), std::string("sleep\0", 6)); },
                              10000))
      << command_of(scan);
  click("Prozess stoppen");
  EXPECT_TRUE(ProcessTree::alive(scan));
  EXPECT_EQ(log().find("Stop angefordert"), std::string::npos) << log();
  ASSERT_TRUE(QTest::qWaitFor([this] { return !app_->scans().follows_stored_run(); }, 20000));
  EXPECT_TRUE(ProcessTree::alive(scan));
  app_.reset();

  save_running("Nachscan", scan);
  open();
  EXPECT_FALSE(app_->scans().follows_stored_run());
  click("Prozess stoppen");
  EXPECT_TRUE(ProcessTree::alive(scan));
  ::kill(scan, SIGKILL);
  ::waitpid(scan, nullptr, 0);
}

// A child's first line names its run log: the state file keeps it while the run goes, so a
// later window can follow the run by it; a first line naming a file outside the project's logs
// folder is not kept.
TEST_F(ScanWindow, TheChildsRunLogIsKeptWhileItRuns) {
  open();
  stub_sleeps();
  fs::create_directories(root_ / "logs");
  const fs::path log_file = root_ / "logs" / "scan-manager-prescan-20261216-100000.log";
  const fs::path outside = base_ / "scan-manager-prescan-20261216-100000.log";
  for (const auto& [named, kept] : std::vector<std::pair<fs::path, std::string>>{
           {log_file, "logs/scan-manager-prescan-20261216-100000.log"}, {outside, ""}}) {
    quorvia::files::atomic_write(named, "2026-12-16T10:00:00 | Log: " + named.string() + "\n");
    stub_prints("2026-12-16T10:00:00 | Log: " + named.string() + "\nVorscan Sitzung: 1/5\n");
    click("Vorscan jetzt starten");
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
          app_->scans().drain_process_output();
          return panel().transfer_text() == "Vorscan: 1 / 5 (20.0 %)";
        },
        10000))
        << panel().transfer_text().toStdString();
    EXPECT_EQ(state_file()["status"], "running");
    EXPECT_EQ(state_file().value("log", ""), kept) << named;
    click("Prozess stoppen");
    ASSERT_TRUE(run_to_end());
    EXPECT_FALSE(state_file().contains("log"));
  }
}

// Seen after a restart during a first load: the dashboard stood on the earlier window's last
// figures for minutes while the run went on. A followed run whose run log can be read moves as a
// run of the window's own does: the log read from its start gives the phase and count at once
// (no rate from lines read all at once; a timed line's own estimate stands), the lines it gains
// move bar, rate and remaining time and reach the log pane, the state file keeps the log and the
// run token for the next window, and the end is shown from its scan runs beside the log.
TEST_F(ScanWindow, AFollowedRunMovesWithItsRunLog) {
  const pid_t scan = start_stand_in_scan();
  const std::string started = quorvia::portal::now_iso();
  const std::string token = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
  {
    quorvia::portal::Connection con = quorvia::portal::connect(5);
    quorvia::portal::init_db(con);
    con.execute("INSERT INTO scrape_runs (mode, status, started_at, note, run_token) "
                "VALUES ('scrape', 'running', ?, '', ?)",
                quorvia::portal::Params{started, token});
    con.commit();
  }
  fs::create_directories(root_ / "logs");
  const std::string stored = "logs/scan-manager-bootstrap-20261216-100000.log";
  const fs::path log_file = root_ / stored;
  const auto append = [&log_file](const std::string& text) {
    std::ofstream out(log_file, std::ios::app | std::ios::binary);
    out << text;
  };
  append("2026-12-16T10:00:00 | Log: " + log_file.string() +
         "\n"
         "Fortschritt: 3/12 (25.0 %) ETA=0:45; Ende=16.12.2026 10:01:00 | Kalender: Monat 2024-03\n"
         "Fortschritt: 6/12 (50.0 %) ETA=0:30; Ende=16.12.2026 10:00:50 | Kalender: Monat 2024-06\n");
  save_running("Erstabruf", scan, stored, started, token);
  const QString start = saved_start();
  open();
  ASSERT_TRUE(app_->scans().follows_stored_run());
  EXPECT_EQ(panel().transfer_text(), "Erstabruf: 6 / 12 (50.0 %)");
  EXPECT_DOUBLE_EQ(panel().transfer_percent(), 50.0);
  EXPECT_EQ(panel().transfer_detail(),
            "Gestartet " + start + " | Rest 0:30 | Voraussichtliches Ende 16.12.2026 10:00:50 | Kalender: Monat 2024-06");

  // The sessions begin: a new phase, whose first line tells no pace.
  append("Sitzungen: 26/60 session_id=4711\n");
  ASSERT_TRUE(QTest::qWaitFor([this] { return panel().transfer_text() == "Erstabruf: 26 / 60 (43.3 %)"; }, 10000))
      << panel().transfer_text().toStdString();
  EXPECT_EQ(panel().transfer_detail(),
            "Gestartet " + start + " | Rest noch nicht berechenbar | Voraussichtliches Ende noch offen");
  // A minute later 20 sessions more: 20 a minute, 14 left.
  clock_ += 60;
  append("Sitzungen: 46/60 session_id=4730\n");
  ASSERT_TRUE(QTest::qWaitFor(
      [this] { return panel().transfer_text() == "Erstabruf: 46 / 60 (76.7 %) | 20.0 Sitzungen/min"; }, 10000))
      << panel().transfer_text().toStdString();
  EXPECT_NEAR(panel().transfer_percent(), 76.67, 0.01);
  EXPECT_TRUE(panel().transfer_detail().startsWith("Gestartet " + start + " | Rest 1 Min. | Voraussichtliches Ende "))
      << panel().transfer_detail().toStdString();
  EXPECT_NE(log().find("Sitzungen: 46/60 session_id=4730\n"), std::string::npos) << log();
  EXPECT_EQ(log().find("Kalender: Monat 2024-03"), std::string::npos) << "the lines read back belong to the log file";
  const Json running = state_file();
  EXPECT_EQ(running["status"], "running");
  EXPECT_EQ(running["summary"], "Erstabruf: 46 / 60 (76.7 %) | 20.0 Sitzungen/min");
  EXPECT_EQ(running["log"], stored);
  EXPECT_EQ(running["pid"], scan);
  EXPECT_EQ(running["started_at"], started);
  // For the window after this one, which reads its end from the scan runs carrying it.
  EXPECT_EQ(running["run_token"], token);

  // Its last lines and its scan run tell its end.
  append("Sitzungen: 60/60 session_id=4744\nErstabruf abgeschlossen.");
  {
    quorvia::portal::Connection con = quorvia::portal::connect(5);
    con.execute("UPDATE scrape_runs SET status = 'ok', finished_at = ?, note = '60 Sitzungen verarbeitet'",
                quorvia::portal::Params{quorvia::portal::now_iso()});
    con.commit();
  }
  ::kill(scan, SIGKILL);
  ::waitpid(scan, nullptr, 0);
  const QString summary = "Erstabruf: 60 Sitzungen verarbeitet | erfolgreich beendet";
  ASSERT_TRUE(QTest::qWaitFor([this, &summary] { return panel().transfer_text() == summary; }, 20000))
      << panel().transfer_text().toStdString();
  EXPECT_DOUBLE_EQ(panel().transfer_percent(), 100.0);
  EXPECT_FALSE(app_->scans().follows_stored_run());
  EXPECT_NE(log().find("Erstabruf abgeschlossen.\n"), std::string::npos) << log();
  const Json ended = state_file();
  EXPECT_EQ(ended["status"], "erfolgreich beendet");
  EXPECT_FALSE(ended.contains("log"));
}

// The end of a followed run as its log and its scan runs tell it together: a download records
// no scan run, and its result line (the last one, still without its line end) says it ended
// well; a rescan that failed shows how far its phase came and the reason its run recorded.
TEST_F(ScanWindow, AFollowedRunEndsAsItsLogAndItsRunsTell) {
  {
    quorvia::portal::Connection con = quorvia::portal::connect(5);
    quorvia::portal::init_db(con);
    con.commit();
  }
  fs::create_directories(root_ / "logs");
  struct End {
    std::string label, kind, lines, run_status, run_note, summary, detail_end;
    double percent;
  };
  for (const End& end : std::vector<End>{
           {"Dokumentbestand aller Mandanten", "document-download",
            "Fortschritt: 2000/3000 (66.7 %) ETA=0:05; Ende=16.12.2026 10:00:10 | Dokumentenbestand: b.pdf\n"
            "Dokumentabruf abgeschlossen: 3 PDF(s) neu lokal gespeichert.",
            "", "", "Dokumentbestand aller Mandanten: 3 PDF(s) neu lokal gespeichert | erfolgreich beendet",
            " | Status: erfolgreich beendet", 100.0},
           {"Nachscan", "rescan", "Nachscan bekannte Sitzungen: 12/40 session_id=3\nPortal nicht erreichbar\n", "error",
            "Portal nicht erreichbar", "Nachscan: 12 / 40 | mit Fehler beendet",
            " | Status: mit Fehler beendet | Portal nicht erreichbar", 30.0}}) {
    SCOPED_TRACE(end.label);
    const pid_t scan = start_stand_in_scan();
    const std::string started = quorvia::portal::now_iso();
    if (!end.run_status.empty()) {
      quorvia::portal::Connection con = quorvia::portal::connect(5);
      con.execute("INSERT INTO scrape_runs (mode, status, started_at, finished_at, note) VALUES "
                  "('managed-rescan', ?, ?, ?, ?)",
                  quorvia::portal::Params{end.run_status, started, started, end.run_note});
      con.commit();
    }
    const std::string stored = "logs/scan-manager-" + end.kind + "-20261216-100000.log";
    quorvia::files::atomic_write(root_ / stored, "2026-12-16T10:00:00 | Log: " + (root_ / stored).string() + "\n");
    save_running(end.label, scan, stored, started);
    open();
    ASSERT_TRUE(app_->scans().follows_stored_run());
    {
      std::ofstream out(root_ / stored, std::ios::app | std::ios::binary);
      out << end.lines;
    }
    ::kill(scan, SIGKILL);
    ::waitpid(scan, nullptr, 0);
    ASSERT_TRUE(QTest::qWaitFor([this, &end] { return panel().transfer_text().toStdString() == end.summary; }, 20000))
        << panel().transfer_text().toStdString();
    EXPECT_TRUE(panel().transfer_detail().startsWith("Beendet ")) << panel().transfer_detail().toStdString();
    EXPECT_TRUE(panel().transfer_detail().endsWith(QString::fromStdString(end.detail_end)))
        << panel().transfer_detail().toStdString();
    EXPECT_DOUBLE_EQ(panel().transfer_percent(), end.percent);
    EXPECT_FALSE(app_->scans().follows_stored_run());
    app_.reset();
  }
}

// The state file is outside input: the run log it names is read only when it is a run log of
// the scan manager in this project's logs folder, by its path and its real location. Any other
// (a file elsewhere, one reached by "..", a link leading out, a logs folder that is itself a
// link out), and one that cannot be read, leaves the earlier window's figures, which the detail
// says are such.
TEST_F(ScanWindow, AFollowedRunReadsNoLogOutsideTheProjectsLogs) {
  const std::string lines = "2026-12-16T10:00:00 | Log: x\nSitzungen: 59/60\n";
  const fs::path away = base_ / "anderswo";
  fs::create_directories(away);
  quorvia::files::atomic_write(away / "scan-manager-bootstrap-1.log", lines);
  fs::create_directories(root_ / "logs");
  fs::create_directories(root_ / "data");
  quorvia::files::atomic_write(root_ / "data" / "scan-manager-bootstrap-1.log", lines);
  quorvia::files::atomic_write(root_ / "logs" / "notizen.txt", lines);
  fs::create_symlink(away / "scan-manager-bootstrap-1.log", root_ / "logs" / "scan-manager-bootstrap-2.log");
  const pid_t scan = start_stand_in_scan();
  const std::string started = quorvia::portal::now_iso();
  const auto look = [&](const std::string& log) {
    save_running("Erstabruf", scan, log, started);
    open();
    ASSERT_TRUE(app_->scans().follows_stored_run());
    EXPECT_EQ(panel().transfer_text(), "Erstabruf: 63 / 100 (63.0 %) | 20.0 Sitzungen/min");
    EXPECT_EQ(panel().transfer_detail().toStdString(), earlier_figures_detail());
    app_.reset();
  };
  for (const std::string& log :
       {std::string(), (away / "scan-manager-bootstrap-1.log").string(), std::string("logs/../data/scan-manager-bootstrap-1.log"),
        std::string("data/scan-manager-bootstrap-1.log"), std::string("logs/notizen.txt"),
        std::string("logs/scan-manager-bootstrap-2.log"), std::string("logs/scan-manager-bootstrap-3.log"),
        std::string("../anderswo/scan-manager-bootstrap-1.log")}) {
    SCOPED_TRACE(log);
    look(log);
  }
  // The logs folder itself a link out of the project.
  fs::remove_all(root_ / "logs");
  fs::create_directory_symlink(away, root_ / "logs");
  {
    SCOPED_TRACE("logs is a link");
    look("logs/scan-manager-bootstrap-1.log");
  }
  ::kill(scan, SIGKILL);
  ::waitpid(scan, nullptr, 0);
}

// Seen: project A's window, whose state file named a pid that now belonged to a first load of
// project B, refused A's pre-scan and ended B's run on "Prozess stoppen". A pid counts as the
// recorded run only when its process started when the record says and its command line names
// this project's folder (the same folder however written); any other is neither followed nor
// stopped, and starts go ahead.
TEST_F(ScanWindow, AFollowedRunIsThatRunForSure) {
  const fs::path other = base_ / "projekt-b";
  fs::create_directories(other);
  fs::create_directory_symlink(root_, base_ / "verweis");
  const auto an_hour_ago = [] { return QDateTime::currentDateTimeUtc().addSecs(-3600).toString(Qt::ISODate).toStdString(); };
  struct Case {
    std::string what;
    std::string project;  // as its command line names it
    fs::path folder;      // the folder it runs in
    bool earlier_start;
    bool followed;
  };
  for (const Case& c : std::vector<Case>{
           {"this project", root_.string(), {}, false, true},
           {"started an hour before the recorded start", root_.string(), {}, true, false},
           {"another project's scan manager", other.string(), {}, false, false},
           {"a folder whose name begins with this one's", root_.string() + "-b", {}, false, false},
           {"this folder written otherwise", (root_ / "data" / "..").string(), {}, false, true},
           {"this folder through a link", (base_ / "verweis").string(), {}, false, true},
           {"this folder relative to where it runs", ".", root_, false, true},
           {"another folder relative to where it runs", ".", other, false, false}}) {
    SCOPED_TRACE(c.what);
    fs::create_directories(c.project == "." ? c.folder : fs::path(c.project));
    const pid_t scan = start_stand_in_scan({}, c.project, c.folder);
    save_running("Erstabruf", scan, {}, c.earlier_start ? an_hour_ago() : quorvia::portal::now_iso());
    open();
    EXPECT_EQ(app_->scans().follows_stored_run(), c.followed);
    if (!c.followed) {
      click("Prozess stoppen");
      EXPECT_TRUE(ProcessTree::alive(scan));
      EXPECT_EQ(log().find("Stop angefordert"), std::string::npos) << log();
      const auto next = started_by("Vorscan jetzt starten");
      ASSERT_FALSE(next.empty()) << "a start was refused beside a run that is not this project's";
      EXPECT_EQ(next.front(), "prescan");
      EXPECT_TRUE(ProcessTree::alive(scan));
    }
    app_.reset();
    ::kill(scan, SIGKILL);
    ::waitpid(scan, nullptr, 0);
    fs::remove(bin_ / "argv.txt");
  }
}

// A stop the system refuses (the run's process belongs to another user) says so in German and
// leaves the run followed: nothing reads "abgebrochen", the state file still says it runs; a
// later stop that goes through ends it.
TEST_F(ScanWindow, AStopTheSystemRefusesSaysSo) {
  struct Seam {
    Seam() {
      set_followed_run_stop_for_tests([](pid_t) { return quorvia::process::TreeStop{true, EPERM}; });
    }
    ~Seam() { set_followed_run_stop_for_tests({}); }
  };
  auto seam = std::make_unique<Seam>();
  const pid_t scan = start_stand_in_scan();
  save_running("Erstabruf", scan);
  open();
  ASSERT_TRUE(app_->scans().follows_stored_run());
  const QString summary = panel().transfer_text();
  const std::string refusal = "Der Lauf konnte nicht gestoppt werden: Das System lässt das Beenden des Prozesses " +
                              std::to_string(scan) + " nicht zu (keine Berechtigung). Der Lauf geht weiter.";
  boxes_.clear();
  click("Prozess stoppen");
  EXPECT_EQ(boxes_, std::vector<std::string>{"warning: " + refusal});
  EXPECT_EQ(app_->status_text().toStdString(), refusal);
  EXPECT_NE(log().find(refusal + "\n"), std::string::npos) << log();
  EXPECT_EQ(log().find("Stop angefordert"), std::string::npos) << log();
  EXPECT_TRUE(ProcessTree::alive(scan));
  EXPECT_TRUE(app_->scans().follows_stored_run());
  EXPECT_EQ(panel().transfer_text(), summary);
  EXPECT_FALSE(panel().transfer_detail().contains("abgebrochen")) << panel().transfer_detail().toStdString();
  EXPECT_EQ(state_file()["status"], "running");

  seam.reset();
  click("Prozess stoppen");
  EXPECT_FALSE(ProcessTree::alive(scan));
  ::waitpid(scan, nullptr, 0);
  EXPECT_EQ(panel().transfer_text(), "Erstabruf: abgebrochen");
  EXPECT_FALSE(app_->scans().follows_stored_run());
}

// The scan manager refuses a run because another one writes: the dashboard, the status line and
// the notice say so in one sentence with the running run and its start in local time, never with
// the lock's record; the log keeps the scan manager's line as it was.
// A start the writer lock refuses anyway (a writing run began between the look and the click) is
// no run: the dashboard and its state file stay as they were (none stays none), the log pane and
// the status line carry the German sentence instead of the lock's record, and no end notice shows.
TEST_F(ScanWindow, AStartTheWriterLockRefusesIsNotStarted) {
  const std::string line =
      "Quorvia Tiefenscan-Manager: Es läuft bereits ein schreibender Quorvia-Abruf. Der neue Lauf 'prescan' wurde "
      "nicht gestartet ({\"pid\": 8311, \"action\": \"bootstrap\", \"started_at\": \"2026-03-01T12:45:03+01:00\"}).";
  const std::string sentence =
      "Es läuft bereits ein schreibender Quorvia-Abruf (Erstabruf, gestartet " +
      QDateTime::fromString("2026-03-01T12:45:03+01:00", Qt::ISODate).toLocalTime().toString("dd.MM.yyyy HH:mm:ss").toStdString() +
      "); dieser Lauf wurde deshalb nicht gestartet.";
  open();
  const auto refused_start = [&] {
    stub_prints("\n" + line + "\n");
    stub_exits(3);
    boxes_.clear();
    click("Vorscan jetzt starten");
    clock_ += 60;  // long enough for a notice
    ASSERT_TRUE(run_to_end());
  };
  // Without a state file before: none after.
  const QString start_summary = panel().transfer_text(), start_detail = panel().transfer_detail();
  refused_start();
  EXPECT_EQ(panel().transfer_text(), start_summary);
  EXPECT_EQ(panel().transfer_detail(), start_detail);
  EXPECT_FALSE(fs::exists(root_ / "data" / "scan_progress.json"));
  EXPECT_EQ(app_->status_text().toStdString(), sentence);
  EXPECT_EQ(boxes_, std::vector<std::string>{"warning: " + sentence});
  EXPECT_EQ(app_->scans().notice(), nullptr);
  EXPECT_NE(log().find("\n" + sentence + "\n"), std::string::npos) << log();
  EXPECT_EQ(log().find('{'), std::string::npos) << log();

  // After a run that ended well: its dashboard and state file stay.
  stub_prints("");
  stub_exits(0);
  click("Nachscan jetzt starten");
  ASSERT_TRUE(run_to_end());
  const QString summary = panel().transfer_text(), detail = panel().transfer_detail();
  ASSERT_TRUE(summary.startsWith("Nachscan:")) << summary.toStdString();
  const Json saved = state_file();
  refused_start();
  EXPECT_EQ(panel().transfer_text(), summary);
  EXPECT_EQ(panel().transfer_detail(), detail);
  EXPECT_EQ(state_file()["summary"], saved["summary"]);
  EXPECT_EQ(state_file()["status"], saved["status"]);
  EXPECT_EQ(state_file()["label"], "Nachscan");
  EXPECT_EQ(app_->scans().active_process_label(), "Nachscan");
}

// While a writing run outside the window holds the writer lock, every start of a writing run the
// user makes is answered with the one sentence that names that run and its start: no scan manager
// starts, no question is asked, the dashboard, its state file and the stock's choice stay as they
// were. (The crawl of historical memberships takes no lock and starts: see below.)
TEST_F(ScanWindow, StartsBesideAWritingRunOutsideAreAnsweredNotMade) {
  {
    quorvia::portal::Connection con = quorvia::portal::connect(5);
    quorvia::portal::init_db(con);
    con.commit();
  }
  open();
  quorvia::desktop::testing::OutsideLockHolder holder(root_ / "logs" / "scan-manager.lock");
  ASSERT_TRUE(holder.held());
  holder.write_own_record(R"({"pid": <pid>, "action": "rescan", "started_at": "2026-12-16T10:00:00+01:00"})");
  const std::string sentence =
      "Es läuft bereits ein schreibender Quorvia-Abruf (Nachscan, gestartet " +
      QDateTime::fromString("2026-12-16T10:00:00+01:00", Qt::ISODate).toLocalTime().toString("dd.MM.yyyy HH:mm:ss").toStdString() +
      "); dieser Lauf wurde deshalb nicht gestartet.";
  // The window's look at the writer lock names the run outside on the dashboard; the refused
  // starts below leave those lines as they are, however long they take on a busy machine.
  ASSERT_TRUE(QTest::qWaitFor([this] { return panel().transfer_text() == "Nachscan: läuft außerhalb dieses Fensters"; },
                              20000))
      << panel().transfer_text().toStdString();
  const QString summary = panel().transfer_text(), detail = panel().transfer_detail();
  const std::string policy_before =
      fs::exists(root_ / "config" / "document_storage_policy.json") ? policy().dump() : std::string();
  struct Start {
    std::string name;
    std::function<void()> start;
  };
  const std::vector<Start> starts = {
      {"Erstabruf", [this] { click("Erstdaten abrufen / fortsetzen"); }},
      {"Vorscan", [this] { click("Vorscan jetzt starten"); }},
      {"Nachscan", [this] { click("Nachscan jetzt starten"); }},
      {"Vollscan", [this] { click("Vollscan Sitzungen"); }},
      {"Tiefenscan", [this] { click("Tiefenscan starten"); }},
      {"OCR", [this] { click("PDF-Texte prüfen / fortsetzen"); }},
      {"Alle laden", [this] { click("Alle jetzt laden"); }},
      {"Markierte laden", [this] { click("Markierte jetzt laden"); }},
  };
  for (const Start& start : starts) {
    SCOPED_TRACE(start.name);
    boxes_.clear();
    fs::remove(bin_ / "argv.txt");
    start.start();
    EXPECT_EQ(boxes_, std::vector<std::string>{"warning: " + sentence});
    EXPECT_FALSE(app_->scans().is_gui_process_running());
    EXPECT_FALSE(QTest::qWaitFor([this] { return fs::exists(bin_ / "argv.txt"); }, 200));
    EXPECT_EQ(app_->status_text().toStdString(), sentence);
    EXPECT_EQ(panel().transfer_text(), summary);
    EXPECT_EQ(panel().transfer_detail(), detail);
    EXPECT_FALSE(fs::exists(root_ / "data" / "scan_progress.json"));
    EXPECT_EQ(fs::exists(root_ / "config" / "document_storage_policy.json") ? policy().dump() : std::string(),
              policy_before);
  }
  // Once the run outside ended, a start goes ahead.
  holder.release();
  EXPECT_EQ(started_by("Vorscan jetzt starten").front(), "prescan");
}

// Issue 97: the crawl of historical memberships takes no writer lock, so the real scan manager's
// crawl starts and runs to its end while a writing run outside the window holds the lock; the
// window's one child at a time still holds.
TEST_F(ScanWindow, HistoricalMembershipsStartBesideAWritingRunOutside) {
  quorvia::testing::FixturePortal::Options portal_options;
  portal_options.set_base_url = false;
  quorvia::testing::FixturePortal portal(portal_options);
  ::setenv("QUORVIA_BASE_URL", portal.base_url().c_str(), 1);
  set_executable_dir_for_tests(fs::path(QUORVIA_BIN_DIR));
  {
    quorvia::portal::Connection con = quorvia::portal::connect(5);
    quorvia::portal::init_db(con);
    con.execute("INSERT INTO public_pages (url, fetched_at, title, status, first_seen_at, last_seen_at) "
                "VALUES (?, 'x', 'SessionNet | Max Mustermann', 'active', 'x', 'x')",
                {portal.url("kp0050.php?__kpenr=78")});
    con.commit();
  }
  open();
  quorvia::desktop::testing::OutsideLockHolder holder(root_ / "logs" / "scan-manager.lock");
  ASSERT_TRUE(holder.held());
  holder.write_own_record(R"({"pid": <pid>, "action": "rescan", "started_at": "2026-12-16T10:00:00+01:00"})");
  app_->scans().start_historical_membership_scan("2018-2023");
  EXPECT_TRUE(boxes_.empty()) << quorvia::text::join(boxes_, "\n");
  ASSERT_TRUE(app_->scans().is_gui_process_running());
  // A second start while it goes: the window's own rule, not the lock's sentence.
  app_->scans().start_historical_membership_scan("");
  EXPECT_EQ(boxes_, std::vector<std::string>{"warning: Es läuft bereits ein Prozess."});
  ASSERT_TRUE(run_to_end()) << log();
  ::unsetenv("QUORVIA_BASE_URL");
  EXPECT_NE(log().find("\nProzess beendet mit ExitCode 0\n"), std::string::npos) << log();
  EXPECT_TRUE(panel().transfer_text().startsWith("Historische Mandatsträgerseiten: ")) << panel().transfer_text().toStdString();
  EXPECT_TRUE(panel().transfer_text().endsWith("erfolgreich beendet")) << panel().transfer_text().toStdString();
  quorvia::portal::Connection con(root_ / "data" / "quorvia.sqlite", 5, quorvia::portal::Connection::Mode::ReadOnly);
  EXPECT_EQ(con.scalar_text("SELECT status FROM scrape_runs WHERE mode = 'crawl-historical-memberships'"), "ok");
  EXPECT_EQ(::kill(holder.pid(), 0), 0);  // the run outside goes on
}

// Issue 97: "Prozess stoppen" while no run of the window goes but a writing run outside it holds
// the writer lock answers with one sentence, in the status line and a warning box, that names the
// run as the banner does and says where it can be stopped; nothing is stopped. Without such a run
// the click stays unanswered, as before.
TEST_F(ScanWindow, StopBesideAWritingRunOutsideSaysWhereItCanBeStopped) {
  open();
  const auto local = [](const char* iso) {
    return QDateTime::fromString(iso, Qt::ISODate).toLocalTime().toString("dd.MM.yyyy HH:mm:ss").toStdString();
  };
  struct Case {
    std::string record;  // "<pid>" stands for the holder's pid
    std::string sentence;  // the same
  };
  const std::string where =
      " und lässt sich nur dort stoppen, wo er gestartet wurde: im Terminal mit Strg+C, im Fenster, das ihn gestartet "
      "hat, mit 'Prozess stoppen' oder 'Stop'.";
  const std::vector<Case> cases = {
      {R"({"pid": <pid>, "action": "rescan", "started_at": "2026-12-16T10:00:00+01:00"})",
       "Der Lauf 'Nachscan' läuft außerhalb dieses Fensters (gestartet " + local("2026-12-16T10:00:00+01:00") +
           ", Prozess <pid>)" + where},
      {R"({"pid": <pid>, "action": "scheduled-maintenance", "started_at": "2026-12-16T03:00:01+01:00"})",
       "Der Lauf 'Automatische Wartung' läuft außerhalb dieses Fensters (gestartet " +
           local("2026-12-16T03:00:01+01:00") +
           ", Prozess <pid>); der Aufgabenplaner hat ihn gestartet, und er endet von selbst, früher nur mit 'kill "
           "<pid>' im Terminal."},
      {R"({"pid": <pid>, "action": "sync-all", "started_at": ""})",
       "Der Lauf 'sync-all' läuft außerhalb dieses Fensters (Prozess <pid>)" + where},
      {"", "Ein schreibender Quorvia-Abruf läuft außerhalb dieses Fensters (Prozess <pid>)" + where},
  };
  const auto with_pid = [](std::string text, pid_t pid) {
    for (auto at = text.find("<pid>"); at != std::string::npos; at = text.find("<pid>"))
      text.replace(at, 5, std::to_string(pid));
    return text;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    quorvia::desktop::testing::OutsideLockHolder holder(root_ / "logs" / "scan-manager.lock");
    ASSERT_TRUE(holder.held());
    holder.write_own_record(c.record);
    const std::string sentence = with_pid(c.sentence, holder.pid());
    boxes_.clear();
    click("Prozess stoppen");
    EXPECT_EQ(boxes_, std::vector<std::string>{"warning: " + sentence});
    EXPECT_EQ(app_->status_text().toStdString(), sentence);
    EXPECT_EQ(::kill(holder.pid(), 0), 0);
    EXPECT_EQ(log().find("Stop angefordert"), std::string::npos) << log();
  }
  boxes_.clear();
  app_->set_status_text("unverändert");
  click("Prozess stoppen");
  EXPECT_TRUE(boxes_.empty()) << quorvia::text::join(boxes_, "\n");
  EXPECT_EQ(app_->status_text(), "unverändert");
}

// A project without a state file (restored into an empty folder, loaded by the command line)
// shows the newest run its database recorded as ended, with its label, end and outcome; the
// start texts only where no run ended.
TEST_F(ScanWindow, WithoutAStateFileTheNewestRecordedRunShows) {
  {
    quorvia::portal::Connection con = quorvia::portal::connect(5);
    quorvia::portal::init_db(con);
    con.commit();
  }
  open();
  EXPECT_FALSE(QTest::qWaitFor([this] { return panel().transfer_text() != "Noch kein Erstabruf gestartet."; }, 300));
  EXPECT_EQ(panel().transfer_detail(), "Noch kein Scan gestartet.");
  app_.reset();
  {
    quorvia::portal::Connection con = quorvia::portal::connect(5);
    con.execute(
        "INSERT INTO scrape_runs (started_at, finished_at, mode, status, note) VALUES "
        "('2026-12-01T10:00:00+01:00', '2026-12-01T10:30:00+01:00', 'seed-scan', 'ok', '120 Sitzungen gespeichert'), "
        "('2026-12-02T10:00:00+01:00', NULL, 'rescan', 'running', '')");
    con.commit();
  }
  open();
  const QString ended =
      QDateTime::fromString("2026-12-01T10:30:00+01:00", Qt::ISODate).toLocalTime().toString("dd.MM.yyyy HH:mm:ss");
  ASSERT_TRUE(QTest::qWaitFor(
      [this] { return panel().transfer_text() == "Erstabruf: 120 Sitzungen gespeichert | erfolgreich beendet"; }, 20000))
      << panel().transfer_text().toStdString();
  EXPECT_EQ(panel().transfer_detail(), "Beendet " + ended + " | Laufzeit 30 Min. | Status: erfolgreich beendet");
  EXPECT_EQ(panel().transfer_percent(), 100.0);
  EXPECT_FALSE(fs::exists(root_ / "data" / "scan_progress.json"));

  app_.reset();
  {
    quorvia::portal::Connection con = quorvia::portal::connect(5);
    con.execute(
        "INSERT INTO scrape_runs (started_at, finished_at, mode, status, note) VALUES "
        "('2026-12-03T10:00:00+01:00', '2026-12-03T10:02:00+01:00', 'managed-rescan', 'error', 'Portal nicht erreichbar')");
    con.commit();
  }
  open();
  const QString failed =
      QDateTime::fromString("2026-12-03T10:02:00+01:00", Qt::ISODate).toLocalTime().toString("dd.MM.yyyy HH:mm:ss");
  ASSERT_TRUE(QTest::qWaitFor([this] { return panel().transfer_text() == "Nachscan: mit Fehler beendet"; }, 20000))
      << panel().transfer_text().toStdString();
  EXPECT_EQ(panel().transfer_detail(),
            "Beendet " + failed + " | Laufzeit 2 Min. | Status: mit Fehler beendet | Portal nicht erreichbar");

  // Issue 103: a run another process closed as stale hours after it died shows when that was,
  // not as its end and run time.
  app_.reset();
  {
    quorvia::portal::Connection con = quorvia::portal::connect(5);
    con.execute(
        "INSERT INTO scrape_runs (started_at, finished_at, mode, status, note) VALUES "
        "('2026-12-04T10:00:00+01:00', '2026-12-05T03:00:00+01:00', 'managed-rescan', 'stopped', "
        "'Vom Nachscan-Manager als stale geschlossen')");
    con.commit();
  }
  open();
  const auto local = [](const char* iso) {
    return QDateTime::fromString(iso, Qt::ISODate).toLocalTime().toString("dd.MM.yyyy HH:mm:ss");
  };
  ASSERT_TRUE(QTest::qWaitFor([this] { return panel().transfer_text() == "Nachscan: abgebrochen"; }, 20000))
      << panel().transfer_text().toStdString();
  EXPECT_EQ(panel().transfer_detail(), "Gestartet " + local("2026-12-04T10:00:00+01:00") +
                                           " | Status: abgebrochen | als abgebrochen erfasst am " +
                                           local("2026-12-05T03:00:00+01:00"));
}

// Issue 97: runs of the real scan manager that end outside the window (a terminal) show in the
// dashboard as the newer of the state file's run and the newest run the database recorded, with
// their label, end and outcome: a first load seen holding the writer lock shows once the lock is
// released, in place of the new database's headline; a rescan too short for the look at the lock
// shows after "Status"; and so at the next start. The window's own run, which records several
// scan runs of its own, keeps its own texts after "Status" and at the next start.
TEST_F(ScanWindow, RunsThatEndedOutsideTheWindowShowInTheDashboard) {
  const auto portal = real_programs(5);
  open();
  ASSERT_TRUE(check());
  ASSERT_EQ(panel().transfer_text(), "Leere Datenbank angelegt. Jetzt Erstdaten abrufen / fortsetzen starten.");
  {
    SCOPED_TRACE("a first load from a terminal, seen holding the writer lock");
    const auto bootstrap = outside({"bootstrap"});
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
          app_->readiness().look_at_writer_lock();
          return app_->readiness().outside_run().has_value();
        },
        30000));
    ASSERT_EQ(bootstrap->wait().code, 0);
    ASSERT_TRUE(release_seen());
    shows_recorded("Erstabruf", "seed-scan");
    EXPECT_TRUE(app_->policy_text().startsWith("Update-Politik OK: ")) << app_->policy_text().toStdString();
    EXPECT_TRUE(app_->status_text().contains(" | Lauf seed-scan/ok | ")) << app_->status_text().toStdString();
  }

  std::string own_summary, own_detail;
  {
    SCOPED_TRACE("the window's own run keeps its texts");
    click("Vollscan Sitzungen");
    ASSERT_TRUE(run_to_end()) << log();
    ASSERT_TRUE(QTest::qWaitFor([this] { return settled(); }, 20000));
    own_summary = panel().transfer_text().toStdString();
    own_detail = panel().transfer_detail().toStdString();
    ASSERT_TRUE(quorvia::text::starts_with(own_summary, "Vollscan: ")) << own_summary;
    ASSERT_TRUE(quorvia::text::ends_with(own_summary, " | erfolgreich beendet")) << own_summary;
    ASSERT_TRUE(check());
    EXPECT_EQ(panel().transfer_text().toStdString(), own_summary);
    EXPECT_EQ(panel().transfer_detail().toStdString(), own_detail);
    app_.reset();
    open();
    ASSERT_TRUE(QTest::qWaitFor([this] { return settled(); }, 20000));
    EXPECT_EQ(panel().transfer_text().toStdString(), own_summary);
    EXPECT_EQ(panel().transfer_detail().toStdString(), own_detail);
  }
  {
    SCOPED_TRACE("a short rescan from a terminal, after \"Status\"");
    // Stamps count whole seconds: the rescan begins in a second after the window's run ended.
    const std::string own_end = state_file()["updated_at"].get<std::string>();
    ASSERT_TRUE(QTest::qWaitFor([&] { return quorvia::portal::now_iso() != own_end; }, 5000));
    ASSERT_EQ(outside({"rescan", "--scope", "recent", "--limit", "0"})->wait().code, 0);
    ASSERT_TRUE(check());
    shows_recorded("Nachscan", "managed-rescan");
    EXPECT_TRUE(app_->status_text().contains(" | Lauf managed-rescan/ok | ")) << app_->status_text().toStdString();
  }
  {
    SCOPED_TRACE("a window opened afresh");
    app_.reset();
    open();
    shows_recorded("Nachscan", "managed-rescan");
  }
  ::unsetenv("QUORVIA_BASE_URL");
}

// Each start hands its scan manager a fresh run token in the environment, which the state file
// keeps while the run goes: the run's own scan runs carry it, so a later window tells them from
// another process's whatever pid the system hands out meanwhile. An ended run keeps none.
TEST_F(ScanWindow, EachStartHandsItsScanManagerAFreshRunToken) {
  open();
  stub_sleeps();
  const quorvia::text::Regex hex(R"([0-9a-f]{32})");
  std::vector<std::string> tokens;
  for (int start = 0; start < 2; ++start) {
    fs::remove(bin_ / "token.txt");
    click("Vorscan jetzt starten");
    ASSERT_TRUE(app_->scans().is_gui_process_running());
    std::string token;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          token = fs::exists(bin_ / "token.txt") ? quorvia::files::read_file(bin_ / "token.txt") : "";
          return token.size() >= 4;
        },
        10000));
    EXPECT_TRUE(hex.fullmatch(quorvia::text::to_u32(token)).has_value()) << token;
    EXPECT_EQ(state_file()["status"], "running");
    EXPECT_EQ(state_file().value("run_token", ""), token);
    tokens.push_back(token);
    click("Prozess stoppen");
    ASSERT_TRUE(run_to_end());
    // Stopped, it keeps its own token as an ended run, and nothing of its process.
    EXPECT_EQ(state_file().value("run_token", ""), token);
    EXPECT_FALSE(state_file().contains("pid"));
  }
  EXPECT_NE(tokens[0], tokens[1]);
}

// The scan manager's requests for session pages, as the fixture portal logged them.
bool asked_for_a_session(const quorvia::testing::FixturePortal& portal) {
  for (const auto& request : portal.requests())
    if (request.url.find("si0057.php") != std::string::npos) return true;
  return false;
}

// A window killed during its "Vollscan" (a laptop switched off) left its state file saved as
// running; the crontab's rescan closed the killed run's scan runs as stale and ended ok. The next
// window settles the Vollscan by its own scan runs alone: "abgebrochen", also in the state file,
// not "erfolgreich beendet" under the closer's note, and (issue 103) with when it was closed as
// such, not as its end and run time; the crontab's rescan, which ended after it, then shows under
// its own label, also after "Status" and in a window opened afresh.
TEST_F(ScanWindow, AKilledRunIsSettledByItsOwnScanRuns) {
  const auto portal = real_programs(5);
  ASSERT_NO_FATAL_FAILURE(load_from_a_terminal());
  // Session pages answer only after 40 s: the Vollscan waits inside its first session.
  portal->set_fault("si0057.php", {.delay_ms = 40000});
  portal->clear_log();
  click("Vollscan Sitzungen");
  ASSERT_TRUE(app_->scans().is_gui_process_running());
  const pid_t child = *app_->scans().child_pid();
  ASSERT_TRUE(QTest::qWaitFor([&] { return asked_for_a_session(*portal); }, 60000)) << log();
  // The laptop is switched off: the scan manager and the window end at once, nothing written.
  ::kill(-child, SIGKILL);
  app_.reset();
  ASSERT_EQ(state_file()["status"], "running");
  portal->reset();
  // The crontab's rescan, later: it closes the killed run's scan runs as stale and ends ok, in a
  // later second (stamps count whole seconds; its first calendar page takes a while).
  portal->set_fault("si0040.php", {.times = 1, .delay_ms = 1500});
  const quorvia::scan::testing::ChildResult cron = outside({"rescan", "--scope", "recent", "--limit", "0"})->wait();
  ASSERT_EQ(cron.code, 0) << cron.err << cron.out;
  ASSERT_NE(cron.out.find(" stale laufende Datenbankmarkierung(en) geschlossen."), std::string::npos) << cron.out;
  const QString started = saved_start();
  const QString closed = [this] {
    quorvia::portal::Connection con(root_ / "data" / "quorvia.sqlite", 5, quorvia::portal::Connection::Mode::ReadOnly);
    return QDateTime::fromString(QString::fromStdString(
                                     con.scalar_text("SELECT finished_at FROM scrape_runs WHERE note LIKE "
                                                     "'%als stale geschlossen%'")
                                         .value_or("")),
                                 Qt::ISODate)
        .toLocalTime()
        .toString("dd.MM.yyyy HH:mm:ss");
  }();

  open();
  ASSERT_TRUE(QTest::qWaitFor([this] { return state_file()["status"] != "running"; }, 20000));
  EXPECT_EQ(state_file()["status"], "abgebrochen");
  EXPECT_EQ(state_file()["label"], "Vollscan");
  EXPECT_EQ(state_file()["summary"], "Vollscan: abgebrochen");
  EXPECT_EQ(state_file()["detail"],
            ("Gestartet " + started + " | Status: abgebrochen | als abgebrochen erfasst am " + closed).toStdString());
  shows_recorded("Nachscan", "managed-rescan");
  ASSERT_TRUE(check());
  shows_recorded("Nachscan", "managed-rescan");
  app_.reset();
  open();
  shows_recorded("Nachscan", "managed-rescan");
  EXPECT_EQ(state_file()["status"], "abgebrochen");
}

// Issue 103: the window's "Vollscan" whose scan manager is killed (SIGKILL) after its rescan's
// scan run ended ok, in its analyses (completeness report, votes, logical checks), or inside a
// session, and the window with it, so that its state file still says it runs. The next window
// reads it "abgebrochen" (since its start, no end and run time of its own), never "erfolgreich
// beendet"; one that reached its end still reads "erfolgreich beendet" with its result. The status
// line says "abgebrochen" of the newest scan run too when its process never reached its end, also
// when that scan run itself ended ok before the kill.
TEST_F(ScanWindow, AVollscanEndsWellOnlyWhenItsProcessReachedItsEnd) {
  const auto portal = real_programs(5);
  ASSERT_NO_FATAL_FAILURE(load_from_a_terminal());
  enum class Kill { InItsAnalyses, InsideASession, Never };
  struct Case {
    const char* what;
    Kill kill;
    std::string summary;
    std::string run_in_status_line;
  };
  const std::vector<Case> cases = {
      {"killed in its analyses after its scan run ended ok", Kill::InItsAnalyses, "Vollscan: abgebrochen",
       "managed-rescan/abgebrochen"},
      {"killed inside a session", Kill::InsideASession, "Vollscan: abgebrochen", "managed-rescan/abgebrochen"},
      {"reached its end", Kill::Never, "Vollscan: 5 bekannte Sitzungen nachgescannt | erfolgreich beendet",
       "managed-rescan/ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!app_) open();
    if (c.kill == Kill::InItsAnalyses) ::setenv("QUORVIA_TEST_KILL_AT", "full-rescan-analyses", 1);
    if (c.kill == Kill::InsideASession) {
      // Session pages answer only after 40 s: the Vollscan waits inside its first session.
      portal->set_fault("si0057.php", {.delay_ms = 40000});
      portal->clear_log();
    }
    click("Vollscan Sitzungen");
    ::unsetenv("QUORVIA_TEST_KILL_AT");
    ASSERT_TRUE(app_->scans().is_gui_process_running());
    const pid_t child = *app_->scans().child_pid();
    if (c.kill == Kill::InsideASession) {
      ASSERT_TRUE(QTest::qWaitFor([&] { return asked_for_a_session(*portal); }, 60000)) << log();
      ::kill(-child, SIGKILL);
    }
    // The window ends with its run before it read the run's end (nothing drains its output here).
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app_->scans().is_gui_process_running(); }, 120000));
    app_.reset();
    portal->reset();
    ASSERT_EQ(state_file()["status"], "running");
    const QString started = saved_start();

    open();
    ASSERT_TRUE(QTest::qWaitFor([this] { return state_file()["status"] != "running"; }, 20000));
    ASSERT_TRUE(check());
    EXPECT_EQ(panel().transfer_text().toStdString(), c.summary);
    EXPECT_EQ(state_file()["summary"], c.summary);
    if (c.kill != Kill::Never) {
      EXPECT_EQ(panel().transfer_detail(), "Gestartet " + started + " | Status: abgebrochen");
      EXPECT_EQ(state_file()["status"], "abgebrochen");
    } else {
      EXPECT_TRUE(panel().transfer_detail().endsWith(" | Status: erfolgreich beendet"))
          << panel().transfer_detail().toStdString();
      EXPECT_DOUBLE_EQ(panel().transfer_percent(), 100.0);
    }
    EXPECT_TRUE(app_->status_text().contains(QString::fromStdString(" | Lauf " + c.run_in_status_line + " | ")))
        << app_->status_text().toStdString();
  }
}

// A first load from a terminal into an empty folder, its scan manager killed (SIGKILL) after its
// seed scan's run ended ok and before the command's own end: the window opened afterwards reads it
// "abgebrochen", also in its status line, never as ended well. Its command began before the
// database existed, so nothing but the ended scan run spoke for it (seen 2 of some 100 kills).
TEST_F(ScanWindow, AFirstLoadIntoAnEmptyFolderKilledAfterItsScanRunEndedReadsAbgebrochen) {
  const auto portal = real_programs(3);
  ASSERT_FALSE(fs::exists(root_ / "data"));
  ::setenv("QUORVIA_TEST_KILL_AT", "first-load-closing", 1);
  const quorvia::scan::testing::ChildResult killed = outside({"bootstrap"})->wait();
  ::unsetenv("QUORVIA_TEST_KILL_AT");
  ASSERT_EQ(killed.code, -SIGKILL) << killed.err << killed.out;
  {
    quorvia::portal::Connection con(root_ / "data" / "quorvia.sqlite", 5, quorvia::portal::Connection::Mode::ReadOnly);
    ASSERT_EQ(con.scalar_text("SELECT group_concat(mode || '/' || status) FROM scrape_runs"), "seed-scan/ok");
  }

  open();
  EXPECT_TRUE(QTest::qWaitFor([this] { return settled() && panel().transfer_text() == "Erstabruf: abgebrochen"; }, 20000))
      << panel().transfer_text().toStdString();
  EXPECT_TRUE(panel().transfer_detail().endsWith(" | Status: abgebrochen")) << panel().transfer_detail().toStdString();
  ASSERT_TRUE(check());
  EXPECT_EQ(panel().transfer_text(), "Erstabruf: abgebrochen");
  EXPECT_TRUE(app_->status_text().contains(" | Lauf seed-scan/abgebrochen | ")) << app_->status_text().toStdString();
}

// Issues 109 and 3: the database file, the data folder or the whole project folder removed while
// a first load of the window writes in it (a download on its way). The run ends with exit code 1
// and names what went; after it neither the state file written at the child's end nor the
// readiness check makes anything at the vanished place (they made data/scan_progress.json, an
// empty data/quorvia.sqlite, data/documents and with the whole folder config/, logs/, website/ and
// reports/, and the banner said "Leere Datenbank wurde angelegt"). The banner, the status line and
// the dashboard say what went; "Status" and a pre-scan make nothing either; the deep scan and the
// first load say that they begin it anew there, and only a first load the user starts makes it.
TEST_F(ScanWindow, ARemovalDuringAFirstLoadIsNamedAndMadeAnewOnlyByTheNextFirstLoad) {
  const auto portal = real_programs(3);
  const auto write_seeds = [&] {
    fs::create_directories(root_ / "bootstrap");
    std::ofstream(root_ / "bootstrap" / "bootstrap_session_urls.csv")
        << "url\n" << portal->url("si0057.php?__ksinr=1000") << "\n" << portal->url("si0057.php?__ksinr=1001") << "\n"
        << portal->url("si0057.php?__ksinr=1002") << "\n";
  };
  const fs::path database = root_ / "data" / "quorvia.sqlite";
  const std::string folder_went_in_use = " wurde entfernt oder verschoben, während er in Gebrauch war; er wird nicht "
                                         "neu angelegt.";
  struct Case {
    fs::path removed;
    std::string run_says;
    GoneTexts texts;
  };
  for (const Case& c :
       {Case{database,
             "Die Datenbank " + database.string() + " wurde gelöscht, verschoben oder ersetzt, während sie geöffnet war.",
             database_gone(database)},
        Case{root_ / "data", "Der Ordner " + (root_ / "data").string() + folder_went_in_use, folder_gone(root_ / "data")},
        Case{root_, "Der Ordner " + root_.string() + folder_went_in_use, folder_gone(root_)}}) {
    SCOPED_TRACE(c.removed.string());
    // A fresh project, checked by a fresh window, so that the first load has its sessions to read.
    app_.reset();
    fs::remove_all(root_);
    fs::create_directories(root_);
    write_seeds();
    // Every document is downloaded, so the first load waits inside a download.
    fs::create_directories(root_ / "config");
    quorvia::files::atomic_write(root_ / "config" / "document_storage_policy.json",
                                 R"({"mode": "complete", "selected_mandants": []})");
    open();
    ASSERT_TRUE(check());
    ASSERT_TRUE(fs::is_regular_file(database));
    portal->reset();
    // The first download waits; what the run stores after it meets the removal.
    quorvia::testing::FixtureFault late;
    late.delay_ms = 8000;
    late.times = 1;
    portal->set_fault("getfile.php", late);
    click("Erstdaten abrufen / fortsetzen");
    ASSERT_TRUE(app_->scans().is_gui_process_running());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          app_->scans().drain_process_output();
          for (const auto& request : portal->requests())
            if (request.url.find("getfile.php") != std::string::npos) return true;
          return false;
        },
        60000))
        << log();
    fs::remove_all(c.removed);
    // What is left of the project, which nothing may add to. Without its database the run goes on
    // storing its download in the data folder until it writes to the database.
    std::vector<std::string> left = listing(root_);

    ASSERT_TRUE(run_to_end(60000)) << log();
    ASSERT_TRUE(QTest::qWaitFor([this] { return settled(); }, 60000));
    if (c.removed == database) left = listing(root_);
    EXPECT_NE(log().find(c.run_says), std::string::npos) << log();
    EXPECT_TRUE(panel().transfer_detail().contains(" | Status: mit Fehler beendet (ExitCode 1)"))
        << panel().transfer_detail().toStdString();
    const auto tells_it_went = [&] {
      EXPECT_EQ(app_->policy_text().toStdString(), "WICHTIG: " + c.texts.banner);
      EXPECT_EQ(panel().transfer_text().toStdString(), c.texts.dashboard);
      EXPECT_EQ(app_->status_text().toStdString(), c.texts.status);
      EXPECT_FALSE(app_->flags().database_ready);
      EXPECT_FALSE(fs::exists(c.removed));
      EXPECT_EQ(listing(root_), left);
    };
    tells_it_went();
    // "Status", and a pre-scan asked for: nothing is made, nothing started.
    ASSERT_TRUE(check());
    tells_it_went();
    boxes_.clear();
    click("Vorscan jetzt starten");
    EXPECT_FALSE(app_->scans().is_gui_process_running());
    EXPECT_EQ(boxes_, std::vector<std::string>{"error: " + c.texts.banner});
    tells_it_went();
    // The deep scan and the first load say that they begin the project anew there; "Nein" starts
    // and makes nothing.
    answer_yes_ = false;
    boxes_.clear();
    click("Tiefenscan starten");
    ASSERT_EQ(boxes_.size(), 1u);
    const std::vector<std::string> deep = quorvia::text::splitlines(boxes_[0]);
    EXPECT_NE(std::find(deep.begin(), deep.end(), c.texts.deep_scan_line), deep.end()) << boxes_[0];
    EXPECT_EQ(boxes_[0].find("Bereits gespeicherte Daten bleiben erhalten"), std::string::npos) << boxes_[0];
    boxes_.clear();
    click("Erstdaten abrufen / fortsetzen");
    EXPECT_EQ(boxes_, std::vector<std::string>{"question: " + c.texts.first_load_question});
    EXPECT_FALSE(app_->scans().is_gui_process_running());
    tells_it_went();
    answer_yes_ = true;

    // The first load the user starts there makes the project anew. (Where the whole folder went,
    // its seeds come back first, in a folder that is then another one at the place, which the
    // first load takes as it is.)
    portal->reset();
    if (c.removed == root_) write_seeds();
    boxes_.clear();
    click("Erstdaten abrufen / fortsetzen");
    ASSERT_TRUE(app_->scans().is_gui_process_running());
    EXPECT_EQ(boxes_.size(), c.removed == root_ ? 0u : 1u);
    ASSERT_TRUE(run_to_end(120000)) << log();
    ASSERT_TRUE(QTest::qWaitFor([this] { return settled(); }, 60000));
    EXPECT_TRUE(fs::is_regular_file(database));
    EXPECT_TRUE(app_->flags().database_ready);
    EXPECT_EQ(state_file()["label"], "Erstabruf");
    EXPECT_FALSE(app_->policy_text().contains("verschoben")) << app_->policy_text().toStdString();
  }
}

// Issue 3: a project loaded in the window, the window closed, then its folder, its data folder or
// its database moved away (a disk not mounted, a folder moved), and the window started again with
// the same settings: its readiness check names what went and makes nothing there (it made
// config/, data/quorvia.sqlite, logs/, reports/ and website/ at the old place, and the banner
// asked for a first load as of a new project), nor does "Status", the daily pre-scan's step or a
// pre-scan asked for; the first load the user starts there makes it anew. A folder the user then
// chooses or types begins as a new project, as it did; a remembered folder that holds nothing of
// a project begins as one the user chose.
TEST_F(ScanWindow, AProjectGoneSinceTheLastWindowIsNamedAndMadeAnewOnlyByAFirstLoad) {
  const auto portal = real_programs(3);
  fs::create_directories(root_ / "bootstrap");
  std::ofstream(root_ / "bootstrap" / "bootstrap_session_urls.csv")
      << "url\n" << portal->url("si0057.php?__ksinr=1000") << "\n" << portal->url("si0057.php?__ksinr=1001") << "\n";
  ASSERT_NO_FATAL_FAILURE(load_from_a_terminal());
  app_.reset();
  const fs::path loaded = base_ / "geladen";
  fs::copy(root_, loaded, fs::copy_options::recursive);
  const fs::path database = root_ / "data" / "quorvia.sqlite";
  const fs::path away = base_ / "weg";

  struct Case {
    std::string what;
    fs::path moved;
    std::optional<GoneTexts> texts;  // nothing: the window begins a project there
  };
  for (const Case& c : {Case{"the project folder", root_, folder_gone(root_)},
                        Case{"the data folder", root_ / "data", folder_gone(root_ / "data")},
                        Case{"the database", database, database_gone(database)},
                        Case{"everything in the folder", root_ / "data", std::nullopt}}) {
    SCOPED_TRACE(c.what);
    // The loaded project, which a window had and remembers.
    fs::remove_all(root_);
    fs::remove_all(away);
    fs::copy(loaded, root_, fs::copy_options::recursive);
    open();
    ASSERT_TRUE(check());
    ASSERT_TRUE(app_->flags().database_ready);
    app_.reset();

    fs::rename(c.moved, away);
    if (!c.texts) {
      // Emptied: a new folder at the place, as a process that never had the project sees the old one.
      fs::remove_all(root_);
      fs::create_directories(root_);
    }
    const std::vector<std::string> left = listing(root_);
    open();
    ASSERT_TRUE(check());
    if (!c.texts) {
      EXPECT_TRUE(fs::is_regular_file(database));
      EXPECT_TRUE(app_->flags().database_ready);
      EXPECT_EQ(app_->policy_text(),
                "WICHTIG: Leere Datenbank wurde angelegt. Bitte im Tab Update / Scan den Erstabruf starten.");
      app_.reset();
      continue;
    }
    const GoneTexts& texts = *c.texts;
    const auto tells_it_went = [&] {
      EXPECT_EQ(app_->policy_text().toStdString(), "WICHTIG: " + texts.banner);
      EXPECT_EQ(panel().transfer_text().toStdString(), texts.dashboard);
      EXPECT_EQ(app_->status_text().toStdString(), texts.status);
      EXPECT_FALSE(app_->flags().database_ready);
      EXPECT_FALSE(fs::exists(c.moved));
      EXPECT_EQ(listing(root_), left);
    };
    tells_it_went();
    // A write of the window (a review saved on a row still shown) makes no database either.
    EXPECT_THROW(write_project(app_->current_project(), [](quorvia::portal::Connection&) {}), std::runtime_error);
    // The timers after the check: the daily pre-scan waits for a database, and the child's
    // output has nothing to add.
    app_->automatic_updates().start_daily_prescan_if_due();
    EXPECT_EQ(app_->automatic_updates().last_prescan_decision(), PrescanDecision::Waiting);
    app_->scans().drain_process_output();
    ASSERT_TRUE(check());
    tells_it_went();
    boxes_.clear();
    click("Vorscan jetzt starten");
    EXPECT_FALSE(app_->scans().is_gui_process_running());
    EXPECT_EQ(boxes_, std::vector<std::string>{"error: " + texts.banner});
    answer_yes_ = false;
    boxes_.clear();
    click("Erstdaten abrufen / fortsetzen");
    EXPECT_EQ(boxes_, std::vector<std::string>{"question: " + texts.first_load_question});
    EXPECT_FALSE(app_->scans().is_gui_process_running());
    tells_it_went();
    answer_yes_ = true;

    if (c.moved == root_) {
      // Another folder, chosen with "..." or typed, begins a new project as it did, and the
      // folder that went is named again when it is typed back.
      const fs::path chosen = base_ / "gewählt";
      fs::create_directories(chosen);
      options_.prompts.choose_folder = [&chosen](QWidget*, const QString&, const QString&) -> std::optional<QString> {
        return QString::fromStdString(chosen.string());
      };
      app_.reset();
      open();
      ASSERT_TRUE(check());
      tells_it_went();
      app_->choose_root();
      ASSERT_TRUE(QTest::qWaitFor([this] { return settled(); }, 60000));
      EXPECT_TRUE(fs::is_regular_file(chosen / "data" / "quorvia.sqlite"));
      EXPECT_TRUE(app_->flags().database_ready);
      auto* field = app_->window()->findChild<QLineEdit*>("project_root");
      ASSERT_NE(field, nullptr);
      for (const fs::path& typed : {base_ / "getippt", root_}) {
        field->selectAll();
        QTest::keyClicks(field, QString::fromStdString(typed.string()));
        QTest::keyClick(field, Qt::Key_Return);
        ASSERT_TRUE(QTest::qWaitFor([this] { return settled(); }, 60000));
      }
      EXPECT_TRUE(fs::is_regular_file(base_ / "getippt" / "data" / "quorvia.sqlite"));
      tells_it_went();
      options_.prompts.choose_folder = {};
    }

    // The first load the user starts there makes the project anew. The session list went with
    // the project folder, and a first load without one reads the portal's calendar of twenty
    // years: there the stand-in scan manager runs, in the folder made for it, and the check after
    // it begins the project with its empty database.
    portal->reset();
    if (c.moved == root_) set_executable_dir_for_tests(bin_);
    boxes_.clear();
    click("Erstdaten abrufen / fortsetzen");
    ASSERT_TRUE(app_->scans().is_gui_process_running());
    EXPECT_EQ(boxes_, std::vector<std::string>{"question: " + texts.first_load_question});
    ASSERT_TRUE(run_to_end(120000)) << log();
    ASSERT_TRUE(QTest::qWaitFor([this] { return settled(); }, 60000));
    EXPECT_TRUE(fs::is_regular_file(database));
    EXPECT_TRUE(app_->flags().database_ready);
    EXPECT_FALSE(app_->policy_text().contains("verschoben")) << app_->policy_text().toStdString();
    if (c.moved == root_) {
      EXPECT_EQ(lines_of(bin_ / "pwd.txt"), std::vector<std::string>{root_.string()});
      EXPECT_EQ(app_->policy_text(),
                "WICHTIG: Leere Datenbank wurde angelegt. Bitte im Tab Update / Scan den Erstabruf starten.");
      set_executable_dir_for_tests(fs::path(QUORVIA_BIN_DIR));
    }
    app_.reset();
  }
}

// Issue 103: after a first load that could not read a session page (a planted 404), the crontab's
// scheduled check tries it again in its pre-scan, and it stays unread. The check is no success:
// its state file names the session in its rescan step ("unvollständig") and in its result, and the
// dashboard shows the check under its own name with the session it left unread, never
// "erfolgreich": at once (when its writer lock is released), after "Status" and in a window opened
// afresh.
TEST_F(ScanWindow, AScheduledCheckThatLeftASessionUnreadIsNoSuccess) {
  const auto portal = real_programs(4);
  portal->set_fault("si0057.php?__ksinr=1002", {404});
  open();
  ASSERT_TRUE(check());
  ASSERT_EQ(outside({"bootstrap"})->wait().code, 0);
  ASSERT_TRUE(check());
  quorvia::scan::testing::Child scheduled(quorvia::scan::testing::ratssonde_cli(),
                                          {"scheduled-maintenance", "--project-root", root_.string()});
  // The failing page costs its attempts with their pauses: the check is seen holding the lock.
  ASSERT_TRUE(QTest::qWaitFor(
      [this] {
        app_->readiness().look_at_writer_lock();
        return app_->readiness().outside_run().has_value();
      },
      30000));
  const quorvia::scan::testing::ChildResult check_result = scheduled.wait();
  ASSERT_EQ(check_result.code, 0) << check_result.err << check_result.out;

  const Json state = Json::parse(quorvia::files::read_file(root_ / "data" / "scheduled_maintenance_state.json"));
  const std::string result = state["last_result"];
  EXPECT_EQ(result.find("rfolgreich"), std::string::npos) << result;
  EXPECT_NE(result.find("1 Sitzung nicht lesbar: Sitzung 1002"), std::string::npos) << result;
  EXPECT_EQ(state["steps"]["rescan"]["result"], "unvollständig");
  EXPECT_NE(std::string(state["steps"]["rescan"]["detail"]).find("1 Sitzung nicht lesbar: Sitzung 1002"),
            std::string::npos)
      << state.dump();

  const auto shows_the_check = [this] {
    EXPECT_TRUE(QTest::qWaitFor(
        [this] {
          return settled() && panel().transfer_text().startsWith("Automatische Wartung: ") &&
                 panel().transfer_text().endsWith(" | beendet, 1 Sitzung nicht lesbar");
        },
        20000))
        << panel().transfer_text().toStdString();
    EXPECT_FALSE(panel().transfer_text().contains("erfolgreich")) << panel().transfer_text().toStdString();
    EXPECT_TRUE(panel().transfer_detail().endsWith(QString::fromStdString(
        " | Nicht lesbar: Sitzung 1002; der nächste Vorscan oder Nachscan versucht sie erneut")))
        << panel().transfer_detail().toStdString();
  };
  {
    SCOPED_TRACE("at once");
    ASSERT_TRUE(release_seen());
    shows_the_check();
  }
  {
    SCOPED_TRACE("after \"Status\"");
    ASSERT_TRUE(check());
    shows_the_check();
  }
  {
    SCOPED_TRACE("in a window opened afresh");
    app_.reset();
    open();
    shows_the_check();
  }
}

// Issue 103: a session unread from an earlier run; the window's "Vollscan Sitzungen": its pre-scan
// tries the page while it still fails and skips it, then its pass over the known sessions stores
// it. The end reads from the database which sessions its own scan runs left unread that are still
// unread, not from its lines: it names none, in the dashboard, the state file and the end notice.
TEST_F(ScanWindow, ASessionTheSameRunStoredLaterIsNotNamedUnread) {
  const auto portal = real_programs(5);
  ASSERT_NO_FATAL_FAILURE(load_from_a_terminal());
  // Session 1000 is the oldest: the pass over the known sessions, newest first, comes to it last.
  // An earlier run (here the first load, as a rescan would have recorded it) could not read its
  // page, which still fails.
  const std::string page = "si0057.php?__ksinr=1000";
  portal->set_fault(page, {404});
  {
    quorvia::portal::Connection con(root_ / "data" / "quorvia.sqlite", 5);
    const std::int64_t first_load = con.scalar_int("SELECT MAX(id) FROM scrape_runs").value_or(0);
    quorvia::portal::record_unread_session(con, 1000, portal->url(page), "HTTP-Fehler 404", first_load);
    con.commit();
  }
  const auto unread = [this] {
    quorvia::portal::Connection con(root_ / "data" / "quorvia.sqlite", 5, quorvia::portal::Connection::Mode::ReadOnly);
    return con.scalar_int("SELECT COUNT(*) FROM unread_sessions").value_or(-1);
  };
  // The other pages answer slowly, so the page answers again well before that pass asks for it.
  for (int id = 1001; id <= 1004; ++id) portal->set_fault("si0057.php?__ksinr=" + std::to_string(id), {.delay_ms = 1500});
  portal->clear_log();
  click("Vollscan Sitzungen");
  ASSERT_TRUE(app_->scans().is_gui_process_running());
  // Once the pass over the known sessions began, its pre-scan is over.
  ASSERT_TRUE(QTest::qWaitFor(
      [this] {
        app_->scans().drain_process_output();
        quorvia::portal::Connection con(root_ / "data" / "quorvia.sqlite", 5,
                                        quorvia::portal::Connection::Mode::ReadOnly);
        return con.scalar_int("SELECT COUNT(*) FROM scrape_runs WHERE mode = 'managed-rescan'").value_or(0) > 0;
      },
      120000))
      << log();
  ASSERT_FALSE(portal->requests_for(page).empty()) << "the pre-scan did not try the page";
  portal->set_fault(page, {.times = 0});
  clock_ += 60;  // long enough for the end notice
  ASSERT_TRUE(run_to_end(120000)) << log();

  EXPECT_EQ(unread(), 0);
  EXPECT_EQ(panel().transfer_text(), "Vollscan: 5 bekannte Sitzungen nachgescannt | erfolgreich beendet");
  EXPECT_TRUE(panel().transfer_detail().endsWith(" | Status: erfolgreich beendet"))
      << panel().transfer_detail().toStdString();
  EXPECT_EQ(state_file()["status"], "erfolgreich beendet");
  ASSERT_NE(app_->scans().notice(), nullptr);
  const auto labels = app_->scans().notice()->findChildren<QLabel*>();
  ASSERT_GE(labels.size(), 2);
  EXPECT_EQ(labels[0]->text(), "Vollscan erfolgreich beendet");
  EXPECT_EQ(labels[1]->text(), panel().transfer_detail());
}

// A first load that skipped a session page failing for good ends ok, and so counts as the
// project's first load, but the dashboard calls it no plain success: its status says how many
// sessions could not be read and its detail which, as the window read the run's lines, in the state
// file and in a window opened afresh; a first load from a terminal, read from the runs the database
// recorded, says so too (issue 100: "erfolgreich beendet" hid them).
TEST_F(ScanWindow, SessionsARunCouldNotReadAreNamedOnTheDashboard) {
  const auto portal = real_programs(4);
  fs::create_directories(root_ / "bootstrap");
  std::ofstream(root_ / "bootstrap" / "bootstrap_session_urls.csv")
      << "url\n" << portal->url("si0057.php?__ksinr=1000") << "\n" << portal->url("si0057.php?__ksinr=1001") << "\n"
      << portal->url("si0057.php?__ksinr=1002") << "\n" << portal->url("si0057.php?__ksinr=1003") << "\n";
  portal->set_fault("si0057.php?__ksinr=1002", {404});
  open();
  ASSERT_TRUE(check());
  click("Erstdaten abrufen / fortsetzen");
  ASSERT_TRUE(app_->scans().is_gui_process_running());
  // The failing page costs its three attempts with their pauses (10 s and 15 s).
  ASSERT_TRUE(run_to_end(120000)) << log();
  const std::string status = "beendet, 1 Sitzung nicht lesbar";
  const std::string named = " | Status: " + status +
                            " | Nicht lesbar: Sitzung 1002; der nächste Vorscan oder Nachscan versucht sie erneut";
  const std::string summary = "Erstabruf: 3 von 4 Seed-Sitzungen gelesen; 0 bereits vorhandene übersprungen | " + status;
  const auto shows = [&](const std::string& expected_summary) {
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return settled() && panel().transfer_text().toStdString() == expected_summary; }, 20000))
        << panel().transfer_text().toStdString();
    EXPECT_TRUE(panel().transfer_detail().endsWith(QString::fromStdString(named)))
        << panel().transfer_detail().toStdString();
  };
  shows(summary);
  EXPECT_EQ(state_file()["status"], status);
  EXPECT_EQ(state_file()["summary"], summary);
  // Its end is the one its process recorded, not the later moment the window saw it exit.
  EXPECT_EQ(state_file()["ended_at"], *quorvia::portal::Connection(root_ / "data" / "quorvia.sqlite", 5)
                                           .scalar_text("SELECT finished_at FROM manager_runs ORDER BY id DESC LIMIT 1"));
  app_.reset();
  open();
  shows(summary);

  // The first load continued from a terminal: the page still fails, and the run it recorded shows.
  // Asking that page once, it ends within a second; the dashboard takes a run as newer when it
  // ended in a later second than the window's run recorded its end (its command ends after its
  // scan run, and the window sees it exit later still on a busy machine).
  const std::string window_end =
      *quorvia::portal::Connection(root_ / "data" / "quorvia.sqlite", 5)
           .scalar_text("SELECT MAX(e) FROM (SELECT MAX(finished_at) AS e FROM scrape_runs "
                        "UNION ALL SELECT MAX(finished_at) FROM manager_runs)");
  ASSERT_TRUE(QTest::qWaitFor([&] { return quorvia::portal::now_iso() > window_end; }, 5000));
  ASSERT_EQ(outside({"bootstrap"})->wait().code, 0);
  ASSERT_TRUE(check());
  shows("Erstabruf: 0 von 1 Seed-Sitzungen gelesen; 3 bereits vorhandene übersprungen | " + status);
}

// A busy machine sees a child's exit late: a run from a terminal that began after the window's
// child had ended and ended itself before the window read that end is still the newer run. The
// window's run ended when its process recorded its end, not when the window saw it.
TEST_F(ScanWindow, ARunThatEndedBeforeTheWindowSawItsOwnChildEndIsNewer) {
  const auto portal = real_programs(3);
  fs::create_directories(root_ / "bootstrap");
  const fs::path seeds = root_ / "bootstrap" / "bootstrap_session_urls.csv";
  std::ofstream(seeds) << "url\n"
                       << portal->url("si0057.php?__ksinr=1000") << "\n"
                       << portal->url("si0057.php?__ksinr=1001") << "\n";
  open();
  ASSERT_TRUE(check());
  click("Erstdaten abrufen / fortsetzen");
  ASSERT_TRUE(app_->scans().is_gui_process_running());
  const pid_t child = *app_->scans().child_pid();
  // From here the window's thread does nothing until the terminal's run has ended: its child's
  // end waits in the queue, as on a machine too busy to read it.
  const auto waited_for = [](const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  };
  ASSERT_TRUE(waited_for([child] { return ::kill(child, 0) != 0 && errno == ESRCH; }, std::chrono::seconds(120)));
  const std::string child_end = *quorvia::portal::Connection(root_ / "data" / "quorvia.sqlite", 5)
                                     .scalar_text("SELECT finished_at FROM manager_runs ORDER BY id DESC LIMIT 1");
  // Ends are told apart by the second.
  ASSERT_TRUE(waited_for([&] { return quorvia::portal::now_iso() > child_end; }, std::chrono::seconds(5)));
  std::ofstream(seeds, std::ios::app) << portal->url("si0057.php?__ksinr=1002") << "\n";
  ASSERT_EQ(outside({"bootstrap"})->wait().code, 0);
  ASSERT_TRUE(waited_for([&] { return quorvia::portal::now_iso() > child_end; }, std::chrono::seconds(5)));

  ASSERT_TRUE(run_to_end()) << log();
  EXPECT_EQ(state_file()["ended_at"], child_end);
  ASSERT_TRUE(check());
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        return settled() && panel().transfer_text().toStdString() ==
                                "Erstabruf: 1 Seed-Sitzungen verarbeitet; 2 übersprungen | "
                                "erfolgreich beendet";
      },
      20000))
      << panel().transfer_text().toStdString();
}

// A terminal's "rescan --scope all" goes; the window's "Historische Daten abrufen" (no writer
// lock) starts beside it and ends; the terminal's run ends after it. The newer run is the one
// that ended later, whenever it began: once the lock is released, after "Status" and in a window
// opened afresh the dashboard shows the terminal's Nachscan, not the window's crawl.
TEST_F(ScanWindow, TheNewerRunIsTheOneThatEndedLater) {
  const auto portal = real_programs(5);
  ASSERT_NO_FATAL_FAILURE(load_from_a_terminal());
  // The terminal's rescan waits 15 s for its first session page.
  portal->set_fault("si0057.php", {.times = 1, .delay_ms = 15000});
  portal->clear_log();
  const auto terminal = outside({"rescan", "--scope", "all", "--limit", "0"});
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        quorvia::portal::Connection con(root_ / "data" / "quorvia.sqlite", 5,
                                        quorvia::portal::Connection::Mode::ReadOnly);
        return asked_for_a_session(*portal) &&
               con.scalar_int("SELECT COUNT(*) FROM scrape_runs WHERE mode = 'managed-rescan' AND status = 'running'")
                       .value_or(0) == 1;
      },
      60000));
  app_->scans().start_historical_membership_scan("");
  ASSERT_TRUE(run_to_end()) << log();
  ASSERT_TRUE(QTest::qWaitFor([this] { return settled(); }, 20000));
  const std::string crawl = panel().transfer_text().toStdString();
  ASSERT_TRUE(quorvia::text::starts_with(crawl, std::string(HISTORICAL_MEMBERSHIP_LABEL) + ": ")) << crawl;
  // The terminal's run is still at work: it ends after the crawl.
  ASSERT_TRUE(held_writer_lock(root_).has_value());
  ASSERT_EQ(terminal->wait().code, 0);
  ASSERT_TRUE(release_seen());
  shows_recorded("Nachscan", "managed-rescan");
  ASSERT_TRUE(check());
  shows_recorded("Nachscan", "managed-rescan");
  app_.reset();
  open();
  shows_recorded("Nachscan", "managed-rescan");
}

// While a run goes, the banner names it and where its progress shows instead of asking for the
// first load, and the status line's run is it, also when "Status" reads the figures again: the
// run of an earlier window the dashboard follows, as the readiness check finds it, and after its
// end the banner asks again.
TEST_F(ScanWindow, AFollowedRunIsNamedNotAskedFor) {
  {
    quorvia::portal::Connection con = quorvia::portal::connect(5);
    quorvia::portal::init_db(con);
    con.commit();
  }
  const pid_t scan = start_stand_in_scan();
  const std::string started = quorvia::portal::now_iso();
  quorvia::files::atomic_write(root_ / "data" / "scan_progress.json",
                               Json{{"status", "running"},
                                    {"label", "Erstabruf"},
                                    {"percent", 10.0},
                                    {"summary", "Erstabruf: 6 / 60 (10.0 %) | 20.0 Sitzungen/min"},
                                    {"detail", "Gestartet 16.12.2026 10:00:00 | Status: läuft"},
                                    {"updated_at", started},
                                    {"started_at", started},
                                    {"pid", scan}}
                                   .dump());
  options_.refresh_all = {};  // the real readiness check
  open();
  ASSERT_TRUE(app_->scans().follows_stored_run());
  const auto check = [this] {
    app_->refresh_all();
    return QTest::qWaitFor([this] { return !app_->flags().database_busy && !app_->readiness().summary_pending(); },
                           60000);
  };
  for (int click = 0; click < 2; ++click) {
    ASSERT_TRUE(check());
    EXPECT_EQ(app_->policy_text(),
              "Der Lauf 'Erstabruf' läuft; seinen Fortschritt zeigt der Tab Update / Scan unter 'Scanfortschritt'.");
    EXPECT_TRUE(app_->status_text().contains(" | Lauf Erstabruf läuft | DB ")) << app_->status_text().toStdString();
  }

  ::kill(scan, SIGKILL);
  ::waitpid(scan, nullptr, 0);
  ASSERT_TRUE(QTest::qWaitFor(
      [this] {
        return !app_->scans().follows_stored_run() && !app_->flags().database_busy &&
               !app_->readiness().summary_pending() && app_->policy_text().startsWith("WICHTIG: Kein erfolgreicher");
      },
      20000))
      << app_->policy_text().toStdString();
  EXPECT_TRUE(app_->status_text().contains(" | Lauf -/- | DB ")) << app_->status_text().toStdString();
}

// A writing run this window neither started nor follows (a ratssonde-cli run from a terminal or
// the crontab) is named while it holds the project's writer lock, from the lock's record: the
// banner says it runs outside this window and since when, the status line's run is it, also when
// "Status" reads the figures again; once the lock is released the check runs again by itself and
// the usual banner comes back.
TEST_F(ScanWindow, AWritingRunOutsideTheWindowIsNamedWhileItHoldsTheLock) {
  {
    quorvia::portal::Connection con = quorvia::portal::connect(5);
    quorvia::portal::init_db(con);
    con.commit();
  }
  options_.refresh_all = {};  // the real readiness check
  open();
  const auto settled = [this] {
    return QTest::qWaitFor([this] { return !app_->flags().database_busy && !app_->readiness().summary_pending(); },
                           60000);
  };
  app_->refresh_all();
  ASSERT_TRUE(settled());
  const QString usual = app_->policy_text();
  ASSERT_TRUE(usual.startsWith("WICHTIG: Kein erfolgreicher Datenabruf bekannt.")) << usual.toStdString();
  const auto local = [](const char* iso) {
    return QDateTime::fromString(iso, Qt::ISODate).toLocalTime().toString("dd.MM.yyyy HH:mm:ss").toStdString();
  };
  const std::string tail =
      "; sein Fortschritt ist hier nicht zu sehen. Bis zu seinem Ende wird jeder weitere schreibende Quorvia-Abruf "
      "abgewiesen.";
  struct Case {
    std::string record;  // "<pid>" stands for the holder's pid
    std::string banner;
    std::string run;
  };
  const std::vector<Case> cases = {
      {R"({"pid": <pid>, "action": "rescan", "started_at": "2026-12-16T10:00:00+01:00"})",
       "Der Lauf 'Nachscan' läuft außerhalb dieses Fensters (gestartet " + local("2026-12-16T10:00:00+01:00") + ")" +
           tail,
       "Nachscan"},
      {R"({"pid": <pid>, "action": "sync-all", "started_at": ""})",
       "Der Lauf 'sync-all' läuft außerhalb dieses Fensters" + tail, "sync-all"},
      {"", "Ein schreibender Quorvia-Abruf läuft außerhalb dieses Fensters" + tail, "Scan"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.run);
    quorvia::desktop::testing::OutsideLockHolder holder(root_ / "logs" / "scan-manager.lock");
    ASSERT_TRUE(holder.held());
    holder.write_own_record(c.record);
    // Seen within a few seconds, without a click.
    ASSERT_TRUE(QTest::qWaitFor([&] { return app_->policy_text().toStdString() == c.banner; }, 20000))
        << app_->policy_text().toStdString();
    EXPECT_TRUE(app_->status_text().contains(QString::fromStdString(" | Lauf " + c.run + " läuft | DB ")))
        << app_->status_text().toStdString();
    app_->refresh_all();
    ASSERT_TRUE(settled());
    EXPECT_EQ(app_->policy_text().toStdString(), c.banner);
    EXPECT_TRUE(app_->status_text().contains(QString::fromStdString(" | Lauf " + c.run + " läuft | DB ")))
        << app_->status_text().toStdString();

    holder.release();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          return !app_->flags().database_busy && !app_->readiness().summary_pending() && app_->policy_text() == usual;
        },
        20000))
        << app_->policy_text().toStdString();
    EXPECT_TRUE(app_->status_text().contains(" | Lauf -/- | DB ")) << app_->status_text().toStdString();
  }
  // The window's own run is named as its own, never as one outside.
  stub_sleeps();
  click("Vorscan jetzt starten");
  ASSERT_TRUE(app_->scans().is_gui_process_running());
  quorvia::desktop::testing::OutsideLockHolder holder(root_ / "logs" / "scan-manager.lock");
  app_->readiness().look_at_writer_lock();
  EXPECT_EQ(app_->policy_text(),
            "Der Lauf 'Vorscan' läuft; seinen Fortschritt zeigt der Tab Update / Scan unter 'Scanfortschritt'.");
  app_->scans().stop_process();
  ASSERT_TRUE(QTest::qWaitFor([this] { app_->scans().drain_process_output(); return !app_->scans().is_gui_process_running(); }, 20000));
}

// While a writing run outside the window holds the writer lock (the banner names it), a dashboard
// that shows no run neither invites a start the lock would refuse ("Leere Datenbank angelegt.
// Jetzt Erstdaten abrufen / fortsetzen starten.") nor says that no scan was started: it says that
// run goes. Once the lock is released and nothing newer was recorded, its lines come back; a
// dashboard that shows a run keeps it throughout.
TEST_F(ScanWindow, AWritingRunOutsideTheWindowIsNeitherInvitedNorDenied) {
  const auto local = [](const char* iso) {
    return QDateTime::fromString(iso, Qt::ISODate).toLocalTime().toString("dd.MM.yyyy HH:mm:ss").toStdString();
  };
  const std::string first_load = R"({"pid": <pid>, "action": "bootstrap", "started_at": "2026-12-16T10:00:00+01:00"})";
  const std::string held_first_load = "Erstabruf: läuft außerhalb dieses Fensters";
  const std::string held_since = "Gestartet " + local("2026-12-16T10:00:00+01:00") + " | Status: läuft";
  const Json ended_run = {{"status", "erfolgreich beendet"},
                          {"label", "Vorscan"},
                          {"percent", 100.0},
                          {"summary", "Vorscan: 3 Sitzungen | erfolgreich beendet"},
                          {"detail", "Beendet 15.12.2026 10:02:00 | Laufzeit 2 Min. | Status: erfolgreich beendet"},
                          {"updated_at", "2026-12-15T10:02:00+01:00"},
                          {"ended_at", "2026-12-15T10:02:00+01:00"}};
  struct Lines {
    std::string summary, detail;
  };
  struct Case {
    const char* what;
    bool database = true;        // a set-up database is there before the window opens
    std::optional<Json> state;   // the state file
    bool held_at_start = false;  // the lock is held before the first check
    std::string record;          // the holder's record ("<pid>" its pid)
    Lines before, held;          // the lines before the lock is seen and while it is held
  };
  const Lines new_database = {"Leere Datenbank angelegt. Jetzt Erstdaten abrufen / fortsetzen starten.",
                              "Noch kein Scan gestartet."};
  const Lines start = {"Noch kein Erstabruf gestartet.", "Noch kein Scan gestartet."};
  const Lines ended = {ended_run["summary"], ended_run["detail"]};
  const std::vector<Case> cases = {
      {"a new database, a first load from a terminal",
       false,
       std::nullopt,
       false,
       first_load,
       new_database,
       {held_first_load, held_since}},
      {"no run yet, the lock held when the window opens",
       true,
       std::nullopt,
       true,
       first_load,
       start,
       {held_first_load, held_since}},
      {"no run yet, a record that names no run",
       true,
       std::nullopt,
       false,
       "",
       start,
       {"Schreibender Quorvia-Abruf: läuft außerhalb dieses Fensters", "Status: läuft"}},
      {"the state file's run", true, ended_run, false, first_load, ended, ended},
  };
  options_.refresh_all = {};  // the real readiness check
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    app_.reset();
    fs::remove_all(root_ / "data");
    fs::create_directories(root_ / "data");
    if (c.database) {
      quorvia::portal::Connection con = quorvia::portal::connect(5);
      quorvia::portal::init_db(con);
      con.commit();
    }
    if (c.state) quorvia::files::atomic_write(root_ / "data" / "scan_progress.json", c.state->dump());
    const auto lines = [this] {
      return Lines{panel().transfer_text().toStdString(), panel().transfer_detail().toStdString()};
    };
    const auto shows = [&](const Lines& expected) {
      return QTest::qWaitFor(
          [&] { return settled() && lines().summary == expected.summary && lines().detail == expected.detail; }, 20000);
    };
    std::optional<quorvia::desktop::testing::OutsideLockHolder> holder;
    const auto hold = [&] {
      holder.emplace(root_ / "logs" / "scan-manager.lock");
      ASSERT_TRUE(holder->held());
      holder->write_own_record(c.record);
    };
    if (c.held_at_start) hold();
    open();
    ASSERT_TRUE(check());
    if (!c.held_at_start) {
      EXPECT_TRUE(shows(c.before)) << lines().summary << " / " << lines().detail;
      hold();
      // Seen within a few seconds, without a click.
      ASSERT_TRUE(QTest::qWaitFor([this] { return app_->readiness().outside_run().has_value(); }, 20000));
    }
    EXPECT_TRUE(shows(c.held)) << lines().summary << " / " << lines().detail;
    EXPECT_TRUE(app_->policy_text().contains(" läuft außerhalb dieses Fensters")) << app_->policy_text().toStdString();
    ASSERT_TRUE(check());
    EXPECT_TRUE(shows(c.held)) << lines().summary << " / " << lines().detail;
    EXPECT_EQ(panel().transfer_percent(), c.state ? 100.0 : 0.0);

    holder->release();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !app_->readiness().outside_run() && settled(); }, 20000));
    EXPECT_TRUE(shows(c.before)) << lines().summary << " / " << lines().detail;
  }
}

// The dashboard speaks of the project the window has open: another folder, chosen or typed,
// shows that project's last run from its state file, or the start texts when it has none, and
// the readiness check reads that project; a run that goes keeps the dashboard to its end.
TEST_F(ScanWindow, TheDashboardShowsTheLastRunOfTheProjectInView) {
  const auto project = [](const fs::path& root, const Json& state) {
    fs::create_directories(root / "data");
    quorvia::portal::Connection con(root / "data" / "quorvia.sqlite", 5);
    quorvia::portal::init_db(con);
    con.commit();
    if (!state.is_null()) quorvia::files::atomic_write(root / "data" / "scan_progress.json", state.dump());
  };
  const fs::path a = root_, b = base_ / "projekt-b", c = base_ / "projekt-c";
  project(a, Json{{"status", "erfolgreich beendet"},
                  {"label", "Nachscan"},
                  {"percent", 100.0},
                  {"summary", "Nachscan: 12 Sitzungen geprüft | erfolgreich beendet"},
                  {"detail", "Beendet 16.12.2026 10:02:00 | Laufzeit 2 Min. | Status: erfolgreich beendet"}});
  project(b, nullptr);
  project(c, Json{{"status", "abgebrochen"},
                  {"label", "Erstabruf"},
                  {"percent", 50.0},
                  {"summary", "Erstabruf: 30 / 60 | abgebrochen"},
                  {"detail", "Beendet 15.12.2026 09:00:00 | Laufzeit 30 Min. | Status: abgebrochen"}});
  std::deque<fs::path> chosen;
  options_.prompts.choose_folder = [&chosen](QWidget*, const QString&, const QString&) -> std::optional<QString> {
    const fs::path next = chosen.front();
    chosen.pop_front();
    return QString::fromStdString(next.string());
  };
  options_.refresh_all = {};  // the real readiness check
  open();
  const auto settled = [this] {
    return QTest::qWaitFor([this] { return !app_->flags().database_busy && !app_->readiness().summary_pending(); },
                           60000);
  };
  const auto shows = [this](double percent, const std::string& summary, const std::string& detail) {
    EXPECT_EQ(panel().transfer_percent(), percent);
    EXPECT_EQ(panel().transfer_text().toStdString(), summary);
    EXPECT_EQ(panel().transfer_detail().toStdString(), detail);
  };
  const auto shows_a = [&] {
    shows(100.0, "Nachscan: 12 Sitzungen geprüft | erfolgreich beendet",
          "Beendet 16.12.2026 10:02:00 | Laufzeit 2 Min. | Status: erfolgreich beendet");
  };
  const auto shows_nothing = [&] { shows(0.0, "Noch kein Erstabruf gestartet.", "Noch kein Scan gestartet."); };
  app_->refresh_all();
  ASSERT_TRUE(settled());
  shows_a();

  {
    SCOPED_TRACE("chosen: a project without a run");
    chosen = {b};
    app_->choose_root();
    ASSERT_TRUE(settled());
    shows_nothing();
  }
  {
    SCOPED_TRACE("chosen: a project with a stopped run");
    chosen = {c};
    app_->choose_root();
    ASSERT_TRUE(settled());
    shows(50.0, "Erstabruf: 30 / 60 | abgebrochen",
          "Beendet 15.12.2026 09:00:00 | Laufzeit 30 Min. | Status: abgebrochen");
  }
  {
    SCOPED_TRACE("typed: the check runs once the typing is done");
    auto* field = app_->window()->findChild<QLineEdit*>("project_root");
    ASSERT_NE(field, nullptr);
    field->selectAll();
    QTest::keyClicks(field, QString::fromStdString(a.string()));
    ASSERT_EQ(field->text().toStdString(), a.string());
    shows(50.0, "Erstabruf: 30 / 60 | abgebrochen",
          "Beendet 15.12.2026 09:00:00 | Laufzeit 30 Min. | Status: abgebrochen");
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(settled());
    shows_a();
    EXPECT_EQ(Json::parse(quorvia::files::read_file(app_settings_path()))["project_root"], a.string());
    EXPECT_TRUE(app_->status_text().startsWith("Sitzungen 0 | ")) << app_->status_text().toStdString();
    // Typing done again on the same folder checks nothing anew, nor does a text the program set.
    app_->set_status_text("unverändert");
    field->selectAll();
    QTest::keyClicks(field, QString::fromStdString(a.string()));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(app_->status_text(), "unverändert");
    app_->set_project_root_text(QString::fromStdString(b.string()));
    emit field->editingFinished();
    EXPECT_EQ(app_->status_text(), "unverändert");
    app_->set_project_root_text(QString::fromStdString(a.string()));
  }
  {
    SCOPED_TRACE("a run that goes keeps the dashboard");
    stub_sleeps();
    click("Vorscan jetzt starten");
    ASSERT_TRUE(app_->scans().is_gui_process_running());
    chosen = {b};
    app_->choose_root();
    ASSERT_TRUE(settled());
    EXPECT_EQ(panel().transfer_text(), "Vorscan: wird gestartet...");
    // Its end is the project's own (its state file); then the dashboard shows the project open.
    app_->scans().stop_process();
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
          app_->scans().drain_process_output();
          return !app_->scans().is_gui_process_running() && !app_->flags().database_busy &&
                 !app_->readiness().summary_pending() && panel().transfer_text() == "Noch kein Erstabruf gestartet.";
        },
        20000))
        << panel().transfer_text().toStdString();
    shows_nothing();
    EXPECT_EQ(Json::parse(quorvia::files::read_file(a / "data" / "scan_progress.json"))["status"], "abgebrochen");
  }
}

// A start the user makes brings the tab "Update / Scan" to the front; the daily pre-scan, which
// the window starts by itself, leaves the open tab alone. The banner and the status line name
// either run at once.
TEST_F(ScanWindow, AUsersStartComesToTheFrontTheDailyPrescanNot) {
  {
    quorvia::portal::Connection con = quorvia::portal::connect(5);
    quorvia::portal::init_db(con);
    con.execute("INSERT INTO scrape_runs (started_at, finished_at, mode, status) VALUES ('a', 'b', 'seed-scan', 'ok')");
    con.commit();
  }
  open();
  app_->flags().database_ready = true;
  stub_sleeps();
  QWidget* documents = app_->tabs().tab_page("Dokumente");
  struct Case {
    const char* label;
    std::function<void()> start;
    QWidget* front;
  };
  for (const Case& c : {Case{"Automatischer täglicher Vorscan",
                             [this] { app_->automatic_updates().start_daily_prescan_if_due(); }, documents},
                        Case{"Nachscan", [this] { click("Nachscan jetzt starten"); }, page()}}) {
    SCOPED_TRACE(c.label);
    app_->tabs().set_current_tab(documents);
    c.start();
    ASSERT_TRUE(QTest::qWaitFor([this] { return app_->scans().is_gui_process_running(); }, 20000));
    EXPECT_EQ(app_->tabs().current_page(), c.front);
    EXPECT_EQ(app_->status_text(), QString("Lauf %1 läuft").arg(QString::fromUtf8(c.label)));
    EXPECT_EQ(app_->policy_text(), QString("Der Lauf '%1' läuft; seinen Fortschritt zeigt der Tab Update / Scan unter "
                                           "'Scanfortschritt'.")
                                       .arg(QString::fromUtf8(c.label)));
    app_->scans().stop_process();
    ASSERT_TRUE(run_to_end());
  }
}

// A failed run's reason of 300 characters (the scan manager's sentence with the address it could
// not reach) wraps within the tab: neither the tab's nor the window's minimum width grows, also
// when the next window restores the line from the state file, and the report buttons beside the
// dashboard stay in view.
TEST_F(ScanWindow, ALongFailureLineWrapsWithinTheTab) {
  // The tab shown in a window of the full size: only a shown layout follows its texts at once.
  const auto show = [this] {
    open();
    app_->window()->resize(1280, 820);
    app_->window()->show();
    app_->tabs().select_tab(page());
    EXPECT_TRUE(QTest::qWaitForWindowExposed(app_->window()));
  };
  const auto tab_width = [this] {
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    return page()->findChild<QScrollArea*>()->widget()->minimumSizeHint().width();
  };
  const auto window_width = [this] {
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    return app_->window()->minimumSizeHint().width();
  };
  show();
  const int tab_before = tab_width();
  const int window_before = window_width();
  std::string reason = "Sitzung 5058 konnte nach 3 Versuchen nicht gelesen werden:";
  while (reason.size() < 180) reason += " Versuch fehlgeschlagen;";
  reason += " Verbindungsfehler bei http://127.0.0.1:8790/sessionnet/bi/si0057.php?__ksinr=5058: Verbindung nicht möglich";
  ASSERT_GE(reason.size(), 300u);
  stub_prints("Nachscan startet.\n" + reason + "\n");
  stub_exits(1);
  click("Nachscan jetzt starten");
  ASSERT_TRUE(run_to_end());
  const QString detail = panel().transfer_detail();
  ASSERT_TRUE(detail.endsWith(QString::fromStdString(" | " + reason))) << detail.toStdString();
  EXPECT_TRUE(app_->status_text().endsWith(QString::fromStdString(reason))) << app_->status_text().toStdString();
  EXPECT_EQ(tab_width(), tab_before);
  EXPECT_EQ(window_width(), window_before);
  const auto in_view = [this, &detail] {
    QLabel* line = nullptr;
    for (QLabel* label : page()->findChildren<QLabel*>())
      if (label->text() == detail) line = label;
    ASSERT_NE(line, nullptr);
    // Wrapped, and as high as its wrapped text needs at its width: nothing of it is cut.
    EXPECT_TRUE(QTest::qWaitFor(
        [line] {
          return line->height() >= 2 * line->fontMetrics().lineSpacing() &&
                 line->height() >= line->heightForWidth(line->width());
        },
        5000))
        << "not wrapped: " << line->height() << " of " << line->heightForWidth(line->width());
    for (const char* label : {"Vollständigkeitsbericht öffnen", "Übersicht öffnen", "Änderungen öffnen"}) {
      QPushButton* button = nullptr;
      for (QPushButton* push : page()->findChildren<QPushButton*>())
        if (push->text() == QString::fromUtf8(label)) button = push;
      ASSERT_NE(button, nullptr) << label;
      const QRect on_page(button->mapTo(page(), QPoint(0, 0)), button->size());
      EXPECT_LE(on_page.right(), page()->width()) << label;
    }
  };
  in_view();

  // The next window restores the line from the state file.
  app_.reset();
  show();
  EXPECT_EQ(panel().transfer_detail(), detail);
  EXPECT_EQ(tab_width(), tab_before);
  EXPECT_EQ(window_width(), window_before);
  in_view();
}

// Something else than the writer lock's own file at its name (a pipe, here): the real scan manager
// refuses the start, and the window shows its sentence, what to do included, in the status line
// and on the dashboard (issue 97).
TEST_F(ScanWindow, AForeignLockFileIsShownWithWhatToDo) {
  set_executable_dir_for_tests(fs::path(QUORVIA_BIN_DIR));
  const fs::path lock = root_ / "logs" / "scan-manager.lock";
  fs::create_directories(lock.parent_path());
  ASSERT_EQ(::mkfifo(lock.c_str(), 0644), 0);
  open();
  click("Vorscan jetzt starten");
  ASSERT_TRUE(run_to_end());
  const std::string sentence = "Die Sperrdatei " + lock.string() +
                               " kann nicht geöffnet werden: ist eine Pipe oder ein Socket, keine gewöhnliche Datei; "
                               "bitte die Datei entfernen, wenn kein Scan läuft.";
  EXPECT_TRUE(app_->status_text().endsWith(QString::fromStdString(": " + sentence)))
      << app_->status_text().toStdString();
  EXPECT_TRUE(panel().transfer_detail().endsWith(QString::fromStdString(" | " + sentence)))
      << panel().transfer_detail().toStdString();
}

// A deep scan of 60 sessions over a slow portal, as the window starts it (quiet: the scan manager
// prints a session line only every 100 sessions, and one at least every 10 s): the first line
// of the session phase gives no rate and no remaining time, and a new line comes at least every
// 10 s (and one session) while the phase advances.
TEST_F(ScanWindow, ADeepScanOverASlowPortalReportsHonestly) {
  const auto portal = quorvia::testing::generated_portal_for_programs((base_ / "portal").string(), 60);
  portal->set_fault("si0057.php", quorvia::testing::FixtureFault{.delay_ms = 200});
  set_executable_dir_for_tests(fs::path(QUORVIA_BIN_DIR));
  options_.monotonic = nullptr;  // the rate needs time to pass
  open();
  radio("Dokumente erst beim Ansehen laden")->click();
  panel().deep_years_field()->setText("2024");
  panel().deep_delay_box()->setCurrentText("0.1");
  panel().deep_links_box()->setChecked(false);
  click("Tiefenscan starten");
  ASSERT_TRUE(app_->scans().is_gui_process_running());

  struct Seen {
    double at;
    std::string line, summary, detail;
  };
  std::vector<Seen> lines;
  const auto began = std::chrono::steady_clock::now();
  const auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(); };
  const quorvia::text::Regex session_line(R"(^Sitzungen: \d+/60$)");
  std::size_t read = 0;
  std::vector<std::string> details_before_second;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        app_->scans().drain_process_output();
        const std::string text = log();
        const auto all = quorvia::text::splitlines(text.substr(read));
        read = text.rfind('\n') == std::string::npos ? read : text.rfind('\n') + 1;
        for (const auto& line : all)
          if (session_line.contains(line))
            lines.push_back(
                {seconds(), line, panel().transfer_text().toStdString(), panel().transfer_detail().toStdString()});
        if (lines.size() == 1) details_before_second.push_back(panel().transfer_detail().toStdString());
        const bool all_done = !lines.empty() && lines.back().line == "Sitzungen: 60/60";
        return all_done || (lines.size() >= 4 && seconds() - lines.front().at >= 25.0) ||
               !app_->scans().is_gui_process_running();
      },
      180000))
      << log();
  click("Prozess stoppen");
  ASSERT_TRUE(run_to_end());
  ::unsetenv("QUORVIA_BASE_URL");

  ASSERT_GE(lines.size(), 3u) << log();
  EXPECT_EQ(lines[0].line, "Sitzungen: 1/60");
  EXPECT_EQ(lines[0].summary, "Tiefenscan: 1 / 60 (1.7 %)");
  EXPECT_NE(lines[0].detail.find(" | Rest noch nicht berechenbar | Voraussichtliches Ende noch offen"),
            std::string::npos)
      << lines[0].detail;
  for (const auto& detail : details_before_second) EXPECT_EQ(detail.find("Rest 0 Min."), std::string::npos) << detail;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    // Ten seconds, plus the session under way when they were over, plus a busy machine.
    EXPECT_LE(lines[i].at - lines[i - 1].at, 15.0) << lines[i].line;
    if (lines[i].line != "Sitzungen: 60/60") {
      EXPECT_NE(lines[i].summary.find(" Sitzungen/min"), std::string::npos)
          << lines[i].summary << " / " << lines[i].detail << " @" << lines[i].at;
    }
  }
}

// A run saved as running whose scan runs were left behind (its process killed with the window)
// ends "abgebrochen" at the next start; one that recorded no scan run of its own says that its
// result was not recorded; one that ended well shows its result beside a full bar; one that
// still runs keeps its texts.
TEST_F(ScanWindow, ARunSavedAsRunningShowsItsRealEndAtTheNextStart) {
  {
    quorvia::portal::Connection con = quorvia::portal::connect(5);
    quorvia::portal::init_db(con);
    con.execute("INSERT INTO scrape_runs (mode, status, started_at, note) VALUES "
                "('prescan', 'running', '2026-03-01T10:00:05+01:00', '')");
    con.commit();
  }
  const auto saved = [this](const std::string& started, long long pid) {
    Json state = {{"status", "running"}, {"label", "Automatischer täglicher Vorscan"}, {"percent", 40.0},
                  {"summary", "Automatischer täglicher Vorscan: 4 / 10 (40.0 %)"},
                  {"detail", "Gestartet 01.03.2026 10:00:00 | Status: läuft"}, {"updated_at", started},
                  {"started_at", started}, {"pid", pid}};
    quorvia::files::atomic_write(root_ / "data" / "scan_progress.json", state.dump());
  };
  // Nobody works on the run any more (no run marks were ever taken beside this database).
  saved("2026-03-01T10:00:00+01:00", 999999999);
  open();
  ASSERT_TRUE(QTest::qWaitFor(
      [this] { return panel().transfer_text() == "Automatischer täglicher Vorscan: abgebrochen"; }, 20000))
      << panel().transfer_text().toStdString();
  EXPECT_EQ(panel().transfer_detail(), "Gestartet " +
                                         QDateTime::fromString("2026-03-01T10:00:00+01:00", Qt::ISODate)
                                             .toLocalTime()
                                             .toString("dd.MM.yyyy HH:mm:ss") +
                                         " | Status: abgebrochen");
  EXPECT_DOUBLE_EQ(panel().transfer_percent(), 40.0);
  // It ended before this window: the start-up check reads its data anyway.
  EXPECT_TRUE(events_.empty());
  app_.reset();

  // A run that recorded nothing after its start (a download records no scan run).
  saved("2026-03-02T10:00:00+01:00", 999999999);
  open();
  ASSERT_TRUE(QTest::qWaitFor(
      [this] {
        return panel().transfer_text() == "Automatischer täglicher Vorscan: beendet (Ergebnis nicht erfasst)";
      },
      20000))
      << panel().transfer_text().toStdString();
  app_.reset();

  // One that ended well: the bar stands full beside the run's own result.
  {
    quorvia::portal::Connection con = quorvia::portal::connect(5);
    con.execute("INSERT INTO scrape_runs (mode, status, started_at, finished_at, note) VALUES "
                "('prescan', 'ok', '2026-03-03T10:00:05+01:00', '2026-03-03T10:02:05+01:00', "
                "'4 Zukunftssitzungen geprueft; 1 Sitzungen, 3 Dokumente und 2 Zuordnungen neu')");
    con.commit();
  }
  saved("2026-03-03T10:00:00+01:00", 999999999);
  open();
  ASSERT_TRUE(QTest::qWaitFor(
      [this] {
        return panel().transfer_text() ==
               "Automatischer täglicher Vorscan: 4 Zukunftssitzungen geprueft; 1 Sitzungen, 3 Dokumente und 2 "
               "Zuordnungen neu | erfolgreich beendet";
      },
      20000))
      << panel().transfer_text().toStdString();
  EXPECT_DOUBLE_EQ(panel().transfer_percent(), 100.0);
  EXPECT_EQ(panel().transfer_detail(), "Beendet " +
                                         QDateTime::fromString("2026-03-03T10:02:05+01:00", Qt::ISODate)
                                             .toLocalTime()
                                             .toString("dd.MM.yyyy HH:mm:ss") +
                                         " | Laufzeit 2 Min. | Status: erfolgreich beendet");
  EXPECT_EQ(state_file()["status"], "erfolgreich beendet");
  app_.reset();

  // Its scan manager still at work (this stand-in carries the name, started when the record
  // says, on this project): the figures stay, said to be the earlier window's.
  const pid_t child = start_stand_in_scan();
  const std::string now = quorvia::portal::now_iso();
  saved(now, child);
  open();
  QTest::qWait(500);  // time for a wrong settling to show
  EXPECT_EQ(panel().transfer_text(), "Automatischer täglicher Vorscan: 4 / 10 (40.0 %)");
  EXPECT_EQ(panel().transfer_detail(),
            "Gestartet 01.03.2026 10:00:00 | Status: läuft | Zahlen zuletzt vom früheren Fenster gesehen am " +
                QDateTime::fromString(QString::fromStdString(now), Qt::ISODate).toLocalTime().toString("dd.MM.yyyy HH:mm:ss") +
                " (kein lesbares Lauf-Log)");
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

// The real scan manager's first load against the fixture portal as a new user meets it: no
// session list anywhere, so the run reads the portal's calendar; the project database is filled,
// the dashboard ends "erfolgreich beendet", and after the readiness check the sessions tab shown
// before the run shows the new sessions.
TEST_F(ScanWindow, FirstLoadWithTheRealScanManager) {
  // A generated portal alone: six sessions in January 2024, every calendar month answers.
  const auto portal = quorvia::testing::generated_portal_for_programs((base_ / "portal").string(), 6);
  set_executable_dir_for_tests(fs::path(QUORVIA_BIN_DIR));
  options_.refresh_all = nullptr;
  open();
  ASSERT_TRUE(QTest::qWaitFor([this] { return !app_->flags().database_busy; }, 20000));
  app_->refresh_all();
  ASSERT_TRUE(QTest::qWaitFor([this] { return !app_->flags().database_busy; }, 20000));
  app_->tabs().select_tab(app_->tabs().tab_page("Sitzungen"));
  TableView& sessions = *app_->views().family().tables().table("sessions");
  const int before = sessions.model()->rowCount();
  ASSERT_TRUE(QTest::qWaitFor([this] { return !app_->document_stock().pending(); }, 20000));
  EXPECT_EQ(list()->count(), 0);

  click("Erstdaten abrufen / fortsetzen");
  // What the dashboard showed before the first session line: the calendar's months advancing.
  const std::string months = " / " + std::to_string((next_year() - 2003 + 1) * 12) + " (";
  std::vector<std::string> before_sessions;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        app_->scans().drain_process_output();
        const std::string summary = panel().transfer_text().toStdString();
        if (log().find("Seed-Sitzung:") == std::string::npos &&
            (before_sessions.empty() || before_sessions.back() != summary))
          before_sessions.push_back(summary);
        return !app_->scans().is_gui_process_running() && panel().transfer_text().contains("beendet");
      },
      240000))
      << log();
  ::unsetenv("QUORVIA_BASE_URL");
  EXPECT_TRUE(std::any_of(before_sessions.begin(), before_sessions.end(), [&](const std::string& summary) {
    return summary.rfind("Erstabruf: ", 0) == 0 && summary.find(months) != std::string::npos &&
           summary.rfind("Erstabruf: 0 /", 0) != 0;
  })) << quorvia::text::join(before_sessions, "\n");
  EXPECT_NE(log().find("Keine Seed-URL-Liste gefunden (gesucht: "), std::string::npos) << log();
  EXPECT_NE(log().find("\nProzess beendet mit ExitCode 0\n"), std::string::npos) << log();
  std::string result;
  {
    quorvia::portal::Connection con(root_ / "data" / "quorvia.sqlite", 5, quorvia::portal::Connection::Mode::ReadOnly);
    EXPECT_EQ(con.scalar_int("SELECT COUNT(*) FROM sessions").value_or(0), 6);
    result = con.scalar_text("SELECT note FROM scrape_runs ORDER BY id LIMIT 1").value_or("");
  }
  // The run's own result as its scan run recorded it, not the count of its last phase.
  ASSERT_FALSE(result.empty());
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return panel().transfer_text().toStdString() == "Erstabruf: " + result + " | erfolgreich beendet"; }, 20000))
      << panel().transfer_text().toStdString();
  EXPECT_DOUBLE_EQ(panel().transfer_percent(), 100.0);
  // The run brought its tab to the front; the sessions shown before it are read anew when their
  // tab is shown again after the readiness check.
  EXPECT_EQ(app_->tabs().current_page(), page());
  ASSERT_TRUE(QTest::qWaitFor([this] { return !app_->flags().database_busy; }, 20000));
  app_->tabs().select_tab(app_->tabs().tab_page("Sitzungen"));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return !app_->flags().database_busy && app_->tabs().loaded_tabs().count("sessions") && sessions.model()->rowCount() > before; },
      20000));
  EXPECT_EQ(before, 0);
  // The stock's mandant list shows the mandants of the first load, without a restart.
  ASSERT_TRUE(QTest::qWaitFor([this] { return !app_->document_stock().pending() && list()->count() == 2; }, 20000))
      << list()->count();
  EXPECT_TRUE(list()->item(0)->text().startsWith("Amt Kelsand - ")) << list()->item(0)->text().toStdString();
  EXPECT_TRUE(list()->item(1)->text().startsWith("Gemeinde Ostrel - ")) << list()->item(1)->text().toStdString();

  // The new project loads documents only when they are looked at; "Alle jetzt laden" then
  // fetches every file, counting files, and ends with the run's own result.
  std::int64_t files = 0;
  {
    quorvia::portal::Connection con(root_ / "data" / "quorvia.sqlite", 5, quorvia::portal::Connection::Mode::ReadOnly);
    files = con.scalar_int("SELECT COUNT(*) FROM documents WHERE url LIKE '%getfile.php%'").value_or(0);
  }
  ASSERT_GT(files, 0);
  ::setenv("QUORVIA_BASE_URL", portal->base_url().c_str(), 1);
  click("Alle jetzt laden");
  std::vector<std::string> summaries;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        app_->scans().drain_process_output();
        const std::string summary = panel().transfer_text().toStdString();
        if (summaries.empty() || summaries.back() != summary) summaries.push_back(summary);
        return !app_->scans().is_gui_process_running() && panel().transfer_text().contains("beendet");
      },
      240000))
      << log();
  ::unsetenv("QUORVIA_BASE_URL");
  const std::string label = "Dokumentbestand aller Mandanten";
  const std::string of_all = " / " + std::to_string(files) + " (";
  EXPECT_TRUE(std::any_of(summaries.begin(), summaries.end(), [&](const std::string& summary) {
    return summary.rfind(label + ": ", 0) == 0 && summary.find(of_all) != std::string::npos;
  })) << quorvia::text::join(summaries, "\n");
  for (const auto& summary : summaries) {
    EXPECT_EQ(summary.find("Sitzungen/min"), std::string::npos) << summary;
    EXPECT_EQ(summary.find(".000 ("), std::string::npos) << summary;  // no thousand units per file
  }
  EXPECT_EQ(panel().transfer_text().toStdString(),
            label + ": " + std::to_string(files) + " PDF(s) neu lokal gespeichert | erfolgreich beendet");
  EXPECT_DOUBLE_EQ(panel().transfer_percent(), 100.0);
}

// A portal whose sessions name no mandant, as a new user meets it: the stock lists them as
// "Ohne Mandant" with their files, a mark on that line loads exactly them, and once every file
// is stored the stock reads complete and the analysis tabs open. A file gone missing greys them
// again until "Alle jetzt laden" has stored it. The real scan manager runs every download.
TEST_F(ScanWindow, SessionsWithoutAMandantAreAStockOfTheirOwn) {
  quorvia::testing::FixturePortal::Options portal_options;
  portal_options.set_base_url = false;
  portal_options.generate = 3;
  quorvia::testing::FixturePortal portal(portal_options);
  {
    quorvia::portal::Connection con = quorvia::portal::connect(5);
    quorvia::portal::init_db(con);
    const std::string seen = "2026-01-10T10:00:00+01:00";
    con.execute("INSERT INTO sessions (id, url, mandant, committee, session_date, first_seen_at, last_seen_at) VALUES "
                "(1, 'u1', NULL, 'Rat', '2024-01-01', ?, ?), (2, 'u2', '', 'Rat', '2024-01-02', ?, ?)",
                {seen, seen, seen, seen});
    con.execute("INSERT INTO scrape_runs (started_at, finished_at, mode, status) VALUES (?, ?, 'scrape', 'ok')",
                {seen, seen});
    const std::pair<int, int> files[] = {{10, 200000}, {11, 200001}, {12, 200020}};
    for (const auto& [id, file] : files) {
      con.execute("INSERT INTO documents (id, url, title, status, first_seen_at, last_seen_at) VALUES "
                  "(?, ?, ?, 'active', ?, ?)",
                  {id, portal.url("getfile.php?id=" + std::to_string(file) + "&type=do"),
                   "Vorlage " + std::to_string(id), seen, seen});
      con.execute("INSERT INTO document_appearances (appearance_key, document_id, session_id, kind, title, url, "
                  "first_seen_at, last_seen_at) VALUES (?, ?, ?, 'Vorlage', 'Vorlage', 'u', ?, ?)",
                  {std::to_string(id), id, id == 12 ? 2 : 1, seen, seen});
    }
    con.commit();
  }
  ::setenv("QUORVIA_BASE_URL", portal.base_url().c_str(), 1);
  set_executable_dir_for_tests(fs::path(QUORVIA_BIN_DIR));
  options_.refresh_all = nullptr;  // a run's end runs the real readiness check
  open();
  const auto status = [this] { return page()->findChild<QLabel*>("stock_status")->text().toStdString(); };
  QWidget* votes = app_->tabs().tab_page("Abstimmungen");
  // The window has settled on `line` as the stock's status line, the tabs' availability answered.
  const auto settled_on = [&](const std::string& line) {
    return QTest::qWaitFor(
        [&] {
          app_->scans().drain_process_output();
          return !app_->scans().is_gui_process_running() && !app_->flags().database_busy &&
                 !app_->document_stock().pending() && !app_->tabs().availability_pending() && status() == line;
        },
        120000);
  };
  app_->refresh_all();
  ASSERT_TRUE(settled_on("Vollständiger Bestand aller Mandanten. Lokal vorhanden: 0 von 3 bekannten aktiven PDFs; "
                         "fehlend: 3."))
      << status();
  ASSERT_EQ(list()->count(), 1);
  EXPECT_EQ(list()->item(0)->text(), "Ohne Mandant - 0,000 GB - 3 PDFs");
  EXPECT_EQ(app_->tabs().tab_disabled_reason(votes),
            QString("Die Auswertung wartet auf den vollständigen lokalen Dokumentbestand für Ohne Mandant."));

  // The mark means what it says: "Ohne Mandant" loads the files of the sessions that name none.
  radio("Nur ausgewählte Mandanten vollständig speichern")->click();
  mark({0});
  click("Markierte jetzt laden");
  ASSERT_TRUE(settled_on("Vollständiger Bestand ausgewählter Mandanten. Lokal vorhanden: 3 von 3 bekannten aktiven "
                         "PDFs; fehlend: 0."))
      << status() << "\n" << log();
  EXPECT_NE(log().find(" download-documents --project-root " + root_.string() +
                       " --delay 0.1 --mandant Ohne Mandant\n"),
            std::string::npos)
      << log();
  EXPECT_NE(log().find("Dokumentabruf: 3 fehlende von 3 bekannten PDFs für Ohne Mandant."), std::string::npos)
      << log();
  EXPECT_EQ(policy(), Json::parse(R"({"mode": "selected", "selected_mandants": ["Ohne Mandant"]})"));
  EXPECT_FALSE(app_->tabs().tab_disabled_reason(votes).has_value());
  app_->tabs().select_tab(votes);
  EXPECT_EQ(app_->tabs().current_page(), votes);

  // A stored file gone: grey again, until "Alle jetzt laden" has stored it.
  std::string gone;
  {
    quorvia::portal::Connection con(root_ / "data" / "quorvia.sqlite", 5, quorvia::portal::Connection::Mode::ReadOnly);
    gone = con.scalar_text("SELECT local_path FROM documents WHERE id = 12").value_or("");
  }
  ASSERT_TRUE(fs::remove(root_ / gone)) << gone;
  app_->refresh_all();
  ASSERT_TRUE(settled_on("Vollständiger Bestand ausgewählter Mandanten. Lokal vorhanden: 2 von 3 bekannten aktiven "
                         "PDFs; fehlend: 1."))
      << status();
  EXPECT_TRUE(app_->tabs().tab_disabled_reason(votes).has_value());
  click("Alle jetzt laden");
  ASSERT_TRUE(settled_on("Vollständiger Bestand aller Mandanten. Lokal vorhanden: 3 von 3 bekannten aktiven PDFs; "
                         "fehlend: 0."))
      << status() << "\n" << log();
  ::unsetenv("QUORVIA_BASE_URL");
  EXPECT_FALSE(app_->tabs().tab_disabled_reason(votes).has_value());
  EXPECT_TRUE(fs::is_regular_file(root_ / gone));
}

}  // namespace
