// The desktop shell's start-up services and main-window frame: number and time formats, the
// logo reduction, the long-operation bar with its tokens and learned durations, the settings
// file, root discovery, and the real program's help and smoke start.

#include <gtest/gtest.h>

#include <QApplication>
#include <QMainWindow>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "desktop/info_windows.h"
#include "desktop/operation_bar.h"
#include "desktop/portal_desktop_app.h"
#include "desktop/startup.h"
#include "portal/common/files.h"
#include "portal/store/settings.h"
#include "quorvia_build_paths.h"
#include "support/private_program.h"
#include "ui_kit/qt_translations.h"

namespace fs = std::filesystem;
using namespace quorvia::desktop;

namespace {

// The process id in the name keeps test programs running side by side apart. Whatever lies at the
// path is deleted first, so a folder left by an aborted run cannot leak in, and a second call with
// the same name in one process empties the first folder.
fs::path fresh_dir(const std::string& name) {
  fs::path dir = fs::temp_directory_path() / ("quorvia_desktop_" + name + "_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Settings and project of every test live in temporary folders.
class Shell : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both folders must exist before the environment names them. The variables are process-wide
    // and outlive the test, but names and process id stay the same, so the next test's folders
    // come back at the same paths, empty.
    appdata_ = fresh_dir("appdata");
    root_ = fresh_dir("root");
    ::setenv("APPDATA", appdata_.c_str(), 1);
    ::setenv("QUORVIA_HOME", root_.c_str(), 1);
  }
  void TearDown() override {
    fs::remove_all(appdata_);
    fs::remove_all(root_);
  }
  fs::path appdata_, root_;
};

// Each table row sits on a border where rounding, a change of unit or the sign decides the text.
TEST(Formats, EtaSizesCountsAndLogoFactors) {
  struct EtaCase {
    double seconds;
    const char* text;
  };
  // 3725 s is 1 h, 2 min and 5 s. Halves go to the even second (2.5 gives 0:02, 3.5 gives 0:04),
  // 59.6 rounds to 60 and carries into the minutes, and a negative remainder shows as zero.
  for (const auto& c : std::vector<EtaCase>{{65, "1:05"}, {3725, "1:02:05"}, {0, "0:00"}, {-4, "0:00"},
                                            {2.5, "0:02"}, {3.5, "0:04"}, {59.6, "1:00"}})
    EXPECT_EQ(OperationBar::format_eta(c.seconds), c.text) << c.seconds;
  // One byte below 2^30 still counts as MB and rounds up to 1024,0; from 2^30 on the text changes
  // to GB with two decimals, so 1.5 times 2^30 gives 1,50 GB.
  EXPECT_EQ(format_database_size(1073741823ULL), "1024,0 MB");
  EXPECT_EQ(format_database_size(1073741824ULL), "1,00 GB");
  EXPECT_EQ(format_database_size(0), "0,0 MB");
  EXPECT_EQ(format_database_size(1610612736ULL), "1,50 GB");
  EXPECT_EQ(format_de_number(-1234), "-1.234");
  EXPECT_EQ(format_de_number(1234567), "1.234.567");
  EXPECT_EQ(format_de_number(0), "0");
  EXPECT_EQ(format_de_number(999), "999");
  // The smallest 64-bit number has no positive counterpart of the same type, so a formatter that
  // simply negates its input would overflow here.
  EXPECT_EQ(format_de_number(INT64_MIN), "-9.223.372.036.854.775.808");
  // The three results agree with the longer side divided by 56 and rounded up: 200 / 56 is 3.57
  // and gives 4, 56 gives 1, 57 gives 2.
  EXPECT_EQ(logo_factor(200, 120), 4);
  EXPECT_EQ(logo_factor(56, 56), 1);
  EXPECT_EQ(logo_factor(57, 10), 2);
}

TEST_F(Shell, LongOperationsFollowTheNewestTokenAndLearnDurations) {
  // The app reads this variable through the lambda below, so the test moves time by hand and
  // expects exact values. It is declared before the app because the lambda holds a reference to
  // it.
  double clock = 1000.0;
  AppOptions options;
  options.arm_timers = false;
  options.monotonic = [&clock] { return clock; };
  PortalDesktopApp app(options);
  EXPECT_FALSE(app.operation_bar().visible());

  int first = app.begin_operation("Export", 30);
  EXPECT_TRUE(app.operation_bar().visible());
  // A total of 0 with 5 done must not divide by zero: the bar counts it as complete, with nothing
  // left to wait for.
  app.update_operation(first, 5, 0, "fertig?");
  EXPECT_DOUBLE_EQ(app.operation_bar().percent(), 100.0);
  EXPECT_TRUE(app.operation_bar().detail().contains("ETA 0:00")) << app.operation_bar().detail().toStdString();

  // Beginning a second operation makes the first token stale. The update, finish and failure sent
  // with it afterwards must leave the bar at 0 % of the new operation.
  int second = app.begin_operation("Datenbankprüfung", 45);
  app.update_operation(first, 50, 100, "alt");
  app.finish_operation(first, "alt fertig");
  app.fail_operation(first, "alt kaputt");
  EXPECT_DOUBLE_EQ(app.operation_bar().percent(), 0.0);
  EXPECT_EQ(app.operation_bar().text(), "Datenbankprüfung: 0 %");
  // Ten seconds for 50 of 100 steps leave another ten at the same pace, hence ETA 0:10.
  clock += 10;
  app.update_operation(second, 50, 100, "halb");
  EXPECT_TRUE(app.operation_bar().detail().startsWith("halb ETA 0:10 | Ende ")) << app.operation_bar().detail().toStdString();

  clock += 0.0;
  // This begins while the second operation is still open; no finish is needed before a newer one
  // takes over the bar.
  int third = app.begin_operation("Kurz", 30);
  // Durations are learned to a tenth of a second: 1.96 is kept as 2.0. The 0.04 s of the next
  // operation would round to 0.0, yet 0.1 is expected, so a very short run does not leave a
  // duration of zero.
  clock += 1.96;
  app.finish_operation(third);
  clock += 0;
  int fourth = app.begin_operation("Winzig", 30);
  clock += 0.04;
  app.finish_operation(fourth);
  auto settings = nlohmann::json::parse(app.settings_json());
  EXPECT_DOUBLE_EQ(settings["operation_durations"]["Kurz"].get<double>(), 2.0);
  EXPECT_DOUBLE_EQ(settings["operation_durations"]["Winzig"].get<double>(), 0.1);
  // Saved to the file as well.
  auto saved = nlohmann::json::parse(quorvia::files::read_file(app_settings_path()));
  EXPECT_DOUBLE_EQ(saved["operation_durations"]["Kurz"].get<double>(), 2.0);

  // The learned duration replaces the estimate while no progress is reported.
  int again = app.begin_operation("Kurz", 300);
  // The caller's estimate of 300 s gives way to the 2.0 s learned above under the same name.
  EXPECT_DOUBLE_EQ(app.operation_bar().expected_seconds(), 2.0);
  app.fail_operation(again, "Netz weg");
  EXPECT_EQ(app.operation_bar().text(), "Kurz: Fehler");
  EXPECT_EQ(app.operation_bar().detail(), "Netz weg");
}

TEST_F(Shell, FinishedOperationHidesOnlyWhenNoNewerOneBegan) {
  AppOptions options;
  options.arm_timers = false;
  PortalDesktopApp app(options);
  // A's finish starts its delayed hiding. B begins before the event loop runs again, so that
  // hiding is still pending and has to recognise that it no longer concerns the newest operation.
  int first = app.begin_operation("A", 30);
  app.finish_operation(first);
  // A timer due after A's own hiding (1.4 s after its end): once it has fired, so has that one,
  // however late a busy machine runs them.
  bool past_hiding = false;
  QTimer::singleShot(1600, app.window(), [&past_hiding] { past_hiding = true; });
  app.begin_operation("B", 30);
  ASSERT_TRUE(QTest::qWaitFor([&past_hiding] { return past_hiding; }, 20000));
  EXPECT_TRUE(app.operation_bar().visible());
  // B was never finished, yet the bar hides after C: what counts is whether the finished operation
  // is the newest, not whether older ones are still open.
  int third = app.begin_operation("C", 30);
  app.finish_operation(third);
  EXPECT_TRUE(QTest::qWaitFor([&app] { return !app.operation_bar().visible(); }, 20000));
}

TEST_F(Shell, ShowErrorWithoutLogPaneSetsTheStatusLine) {
  AppOptions options;
  options.arm_timers = false;
  PortalDesktopApp app(options);
  EXPECT_EQ(app.status_text(), "Status wird geladen...");
  app.show_error("Dokumente", "Datenbank nicht gefunden: /x");
  EXPECT_EQ(app.status_text(), "Fehler Dokumente: Datenbank nicht gefunden: /x");
  // The count is fixed on purpose, so adding or removing a tab means changing it here too.
  EXPECT_EQ(app.window()->findChild<QTabWidget*>()->count(), 24);
  EXPECT_EQ(app.window()->windowTitle(), "Sichtwerk der Bürgerinformationen (Keine Zusammenarbeit mit dem Amt)");
  // A picture of the whole window for a look by eye; kept beside the test programs.
  app.window()->resize(1280, 820);
  EXPECT_TRUE(app.window()->grab().save(QString(QUORVIA_BIN_DIR) + "/ratslupe-window.png"));
}

TEST_F(Shell, SettingsKeepUnknownKeysAndSurviveBrokenFiles) {
  const fs::path path = app_settings_path();
  EXPECT_EQ(path, appdata_ / "Ratslupe" / "settings.json");
  // An array and a bare string are valid JSON but not an object; they are treated like unreadable
  // text and give empty settings instead of an error.
  for (const char* broken : {"[1, 2]", "{nicht json", "\"text\""}) {
    quorvia::files::atomic_write(path, broken);
    EXPECT_EQ(load_settings_text(), "{}") << broken;
  }
  // One unknown key, a root with blanks around it and a limit that is no number: the app has to
  // start with all three and write the first and last back unchanged.
  quorvia::files::atomic_write(path, R"({"zukunft": {"x": [1, 2]}, "project_root": "  /tmp/ort  ", "limit": "abc"})");
  AppOptions options;
  options.arm_timers = false;
  {
    PortalDesktopApp app(options);
    EXPECT_EQ(app.project_root_text(), "  /tmp/ort  ");
    // Finishing an operation records its duration and saves the settings, which is what rewrites
    // the file compared below.
    int token = app.begin_operation("Test", 1);
    app.finish_operation(token);
  }
  auto saved = nlohmann::json::parse(quorvia::files::read_file(path));
  EXPECT_EQ(saved["zukunft"]["x"][1], 2);
  EXPECT_EQ(saved["limit"], "abc");
  EXPECT_TRUE(saved["operation_durations"].contains("Test"));
  // The window keeps the root as typed, blanks included, while this small file beside the settings
  // gets it trimmed.
  EXPECT_EQ(quorvia::files::read_file(path.parent_path() / "project_root.txt"), "/tmp/ort");
}

TEST_F(Shell, ChoosingAFolderRepointsSavesAndRefreshes) {
  AppOptions options;
  options.arm_timers = false;
  const fs::path other = fresh_dir("other");
  // This stands in for the folder dialog, which would otherwise wait for a user. It captures the
  // folder by reference, so the folder's variable has to outlive the app.
  options.prompts.choose_folder = [&other](QWidget*, const QString&, const QString&) -> std::optional<QString> {
    return QString::fromStdString(other.string());
  };
  int refreshed = 0;
  options.refresh_all = [&refreshed] { ++refreshed; };
  PortalDesktopApp app(options);
  app.choose_root();
  // Exactly one refresh: building the app has triggered none, and choosing the folder triggers
  // one.
  EXPECT_EQ(refreshed, 1);
  // The project holds the resolved path, which can differ from the chosen one when the temporary
  // folder lies behind a symbolic link; the saved file is compared with the path as chosen.
  EXPECT_EQ(app.current_project().root, fs::weakly_canonical(other));
  EXPECT_EQ(quorvia::files::read_file(app_settings_path().parent_path() / "project_root.txt"), other.string());
  fs::remove_all(other);
}

TEST_F(Shell, ProjectRootDiscovery) {
  ::unsetenv("QUORVIA_HOME");
  const fs::path base = fresh_dir("dist");
  fs::create_directories(base / "DIST");
  set_executable_dir_for_tests(base / "DIST");
  // SetUp has set QUORVIA_HOME, which takes precedence, so it was removed above to let the
  // program's own folder decide. Without a data folder next to DIST, DIST itself is the root; once
  // there is one, its parent is.
  EXPECT_EQ(default_project_root(executable_dir()), base / "DIST");  // no data beside it yet
  fs::create_directories(base / "data");
  EXPECT_EQ(default_project_root(executable_dir()), base);
  ::setenv("QUORVIA_HOME", root_.c_str(), 1);
  // The data folder still exists here, so this shows that the variable wins over it.
  EXPECT_EQ(default_project_root(executable_dir()), fs::weakly_canonical(root_));
  // The executable folder is process-wide state; it is pointed at the build's programs again so
  // that later tests do not inherit a deleted folder.
  set_executable_dir_for_tests(fs::path(QUORVIA_BIN_DIR));
  fs::remove_all(base);
  // Five characters are compared because the test fixes only the first year of the default range;
  // a given range is passed on trimmed.
  EXPECT_EQ(effective_years(std::nullopt).substr(0, 5), "2003:");
  EXPECT_EQ(effective_years(std::string(" 2010:2012 ")), "2010:2012");
}

struct ProgramRun {
  int status = -1;
  std::string out;
};

// The command goes through the shell, so variable assignments, pipes and redirections in it work.
// Standard output alone is collected, unless the caller adds 2>&1. Reading goes on to the end
// before pclose, and a shell ended by a signal leaves the status at -1.
ProgramRun run_program(const std::string& command) {
  ProgramRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  char buffer[4096];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) run.out.append(buffer, n);
  int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST_F(Shell, ProgramHelpAndSmokeStart) {
  // Through a link of its own: its log then holds only its own lines.
  const quorvia::test_support::PrivateProgram ratslupe("ratslupe");
  const std::string program = ratslupe.program().string();
  // Help wins over a smoke start named alongside it: both calls print the same eleven lines, and
  // the log stops after the libraries are loaded, with no entry about building the interface.
  for (const char* args : {" --help", " --smoke-start -h"}) {
    const auto before = ratslupe.log_size();
    ProgramRun help = run_program(program + args + " | cat");
    EXPECT_EQ(help.status, 0);
    std::istringstream lines(help.out);
    std::vector<std::string> all;
    for (std::string line; std::getline(lines, line);) all.push_back(line);
    ASSERT_EQ(all.size(), 11u) << help.out;
    EXPECT_EQ(all[0], "Sichtwerk der Bürgerinformationen");
    EXPECT_EQ(all[7], "-h, --help  Zeigt diese Hilfe und startet keine Oberfläche.");
    EXPECT_EQ(ratslupe.new_log_events(before),
              (std::vector<std::string>{"Prozess gestartet; Programmbibliotheken werden geladen.",
                                        "Programmbibliotheken geladen."}));
  }

  // The log's size is taken afresh, so the events compared below are those of the smoke start
  // alone.
  const auto before = ratslupe.log_size();
  const auto started = std::chrono::steady_clock::now();
  ProgramRun smoke = run_program("QT_QPA_PLATFORM=offscreen " + program + " --smoke-start 2>&1");
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_EQ(smoke.status, 0) << smoke.out;
  // The smoke start has to keep its event loop going for a while instead of quitting at once. The
  // steady clock keeps a change of the system time out of the measurement.
  EXPECT_GE(seconds, 1.4);
  EXPECT_EQ(ratslupe.new_log_events(before),
            (std::vector<std::string>{"Prozess gestartet; Programmbibliotheken werden geladen.",
                                      "Programmbibliotheken geladen.", "GUI-Aufbau gestartet.",
                                      "Tk-Hauptfenster erzeugt.", "Bedienoberfläche aufgebaut.",
                                      "Tk-Ereignisschleife gestartet.", "Programm regulär beendet."}));
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // As in the program: Qt's locale is German whatever the environment says.
  quorvia::ui::use_german_locale();
  ::testing::InitGoogleTest(&argc, argv);
  // The build lists the tests; that needs no application (whose platform would say its piece).
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  // Widgets need a live application object, so it is built before the tests run and goes away
  // after the last of them.
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
