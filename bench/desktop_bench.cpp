// Speed of the desktop window on the large synthetic project of read_bench (100,000 documents,
// 30,000 sessions): the time from starting ratslupe to the first Dokumente page, the readiness
// check armed 700 ms after the window is built included (each run a fresh process with empty
// settings, offscreen, ended by a preloaded probe once the page shows); and the time from a
// click on a record tab to its first page (in this process, every tab unloaded before each
// switch, as after a mandant change).
//
//   desktop_bench [project folder] [read_bench project folder]
// The project folder (default <tmp>/quorvia-desktop-bench) gets a copy of read_bench's database
// when it has none; run read_bench once first if that does not exist either.
#include <sqlite3.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QProcess>
#include <QTabWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "desktop/portal_desktop_app.h"
#include "desktop/shell_services.h"
#include "desktop/tab_bar.h"
#include "desktop/table/table_view.h"
#include "desktop/tabs/tab_family.h"
#include "desktop/tabs/views.h"
#include "portal/common/process.h"
#include "quorvia_build_paths.h"

namespace fs = std::filesystem;
using namespace quorvia::desktop;

namespace {

constexpr int kStartRuns = 10;
constexpr int kSwitchRounds = 20;

// A consistent copy of `from` (another process may be writing it), read-only on the source.
bool copy_database(const fs::path& from, const fs::path& to) {
  sqlite3* source = nullptr;
  sqlite3* target = nullptr;
  bool ok = sqlite3_open_v2(from.c_str(), &source, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
            sqlite3_open_v2(to.c_str(), &target, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK;
  if (ok) {
    sqlite3_busy_timeout(source, 60000);
    sqlite3_backup* backup = sqlite3_backup_init(target, "main", source, "main");
    ok = backup && sqlite3_backup_step(backup, -1) == SQLITE_DONE;
    if (backup) sqlite3_backup_finish(backup);
  }
  sqlite3_close(source);
  sqlite3_close(target);
  return ok;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

void print_figures(const std::string& what, const std::vector<double>& ms) {
  std::printf("%-34s n=%2zu  p50 %7.1f ms  p95 %7.1f ms  max %7.1f ms\n", what.c_str(), ms.size(),
              percentile(ms, 0.5), percentile(ms, 0.95), percentile(ms, 1.0));
}

fs::path fresh_dir(const std::string& name) {
  fs::path dir = fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

std::vector<double> start_runs(const fs::path& project) {
  std::vector<double> ms;
  for (int run = 0; run < kStartRuns; ++run) {
    const fs::path appdata = fresh_dir("quorvia-desktop-bench-appdata");
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("APPDATA", QString::fromStdString(appdata.string()));
    env.insert("QUORVIA_HOME", QString::fromStdString(project.string()));
    env.insert("LD_PRELOAD", DESKTOP_BENCH_PROBE);
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::SeparateChannels);
    QElapsedTimer clock;
    clock.start();
    program.start(QString(QUORVIA_BIN_DIR) + "/ratslupe", {});
    QByteArray output;
    while (!output.contains("ERSTE_SEITE") && clock.elapsed() < 30000 && program.state() != QProcess::NotRunning) {
      program.waitForReadyRead(50);
      output += program.readAllStandardOutput();
    }
    const double elapsed = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    if (!output.contains("ERSTE_SEITE")) {
      std::cerr << "Lauf " << run + 1 << ": keine erste Seite nach 30 s\n" << program.readAllStandardError().toStdString();
      program.kill();
      program.waitForFinished();
      std::exit(1);
    }
    program.waitForFinished(20000);
    fs::remove_all(appdata);
    std::printf("Start %2d: %7.1f ms  %s", run + 1, elapsed, output.mid(output.indexOf("ERSTE_SEITE") + 12).constData());
    ms.push_back(elapsed);
  }
  return ms;
}

std::map<std::string, std::vector<double>> switch_rounds(const fs::path& project) {
  const fs::path appdata = fresh_dir("quorvia-desktop-bench-appdata");
  ::setenv("APPDATA", appdata.c_str(), 1);
  ::setenv("QUORVIA_HOME", project.c_str(), 1);
  AppOptions options;
  options.arm_timers = false;
  PortalDesktopApp app(options);
  app.window()->show();
  TabFamily& family = app.views().family();
  auto wait_for_page = [](TableView& table, const std::function<void()>& start) {
    bool shown = false;
    auto connection = QObject::connect(&table, &TableView::page_shown, [&shown] { shown = true; });
    QElapsedTimer clock;
    clock.start();
    start();
    while (!shown && clock.elapsed() < 60000) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    table.viewport()->repaint();
    QObject::disconnect(connection);
    if (!shown) {
      std::cerr << "Keine Seite für " << table.key() << " nach 60 s\n";
      std::exit(1);
    }
    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
  };
  wait_for_page(*family.tables().table("documents"), [&app] { app.refresh_all(); });

  const std::vector<std::pair<std::string, std::string>> record_tabs = {
      {"Sitzungen", "sessions"}, {"Gremien", "committees"},   {"Links", "links"},
      {"Änderungen", "changes"}, {"Protokoll", "run_protocols"}, {"Dokumente", "documents"}};
  std::map<std::string, std::vector<double>> ms;
  for (int round = 0; round < kSwitchRounds; ++round) {
    for (const auto& [label, key] : record_tabs) {
      QWidget* page = app.tabs().tab_page(label);
      ms[label].push_back(wait_for_page(*family.tables().table(key), [&app, page] {
        app.tabs().forget_loaded_tabs();
        app.tabs().select_tab(page);
      }));
    }
  }
  fs::remove_all(appdata);
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  quorvia::portal::configure_process();  // as in the program the bench times
  const fs::path project = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "quorvia-desktop-bench";
  const fs::path read_bench =
      argc > 2 ? fs::path(argv[2])
               : (std::getenv("QUORVIA_BENCH_DIR") && *std::getenv("QUORVIA_BENCH_DIR")
                      ? fs::path(std::getenv("QUORVIA_BENCH_DIR"))
                      : fs::temp_directory_path()) /
                     "quorvia-read-bench-5";  // read_bench's folder and BUILD_VERSION
  const fs::path database = project / "data" / "quorvia.sqlite";
  if (!fs::exists(database)) {
    const fs::path source = read_bench / "data" / "quorvia.sqlite";
    if (!fs::exists(source)) {
      std::cerr << "Kein Testprojekt: " << source << " fehlt. Bitte zuerst read_bench laufen lassen.\n";
      return 1;
    }
    fs::create_directories(project / "data" / "documents");
    std::cerr << "Kopiere " << source << " nach " << database << " ...\n";
    if (!copy_database(source, database)) {
      std::cerr << "Kopieren fehlgeschlagen.\n";
      fs::remove(database);
      return 1;
    }
  }

  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication qt(argc, argv);
  print_figures("Programmstart bis Dokumente-Seite", start_runs(project));
  std::vector<double> all;
  for (const auto& [label, ms] : switch_rounds(project)) {
    print_figures("Wechsel zu " + label, ms);
    // In round order: a slow first switch (a list computed the first time) shows apart from noise.
    std::printf("  ");
    for (double value : ms) std::printf(" %.0f", value);
    std::printf("\n");
    all.insert(all.end(), ms.begin(), ms.end());
  }
  print_figures("Wechsel zu einem Datensatz-Register", all);
  return 0;
}
