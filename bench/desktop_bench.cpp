// Speed of the desktop window on the large synthetic project of read_bench (100,000 documents,
// 30,000 sessions): the time from starting ratslupe to the first Dokumente page, the readiness
// check armed 700 ms after the window is built included (each run a fresh process with empty
// settings, offscreen, ended by a preloaded probe once the page shows); the same to the first
// Teilnahme page for a window whose first shown tab is Teilnahme (the tabs before it hidden);
// and the time from a click on a tab to its first page (in this process, every tab unloaded
// before each switch, as after a mandant change): the record tabs, the people, attendance and
// election-period tabs, then (on the copy classified once, see classify_once) Bebauungspläne,
// Kredite and Berichte. Each start also reports the event loop's longest stall from its start
// until 1.5 s after the first page (the summary, option lists and stock figures arrived).
//
//   desktop_bench [project folder] [read_bench project folder] [abfragen | einordnen | dokumentgruppen]
// ("abfragen": only the single queries behind the people and attendance tabs; "einordnen": only
// the one-time classification of the copy, which a full run does before the subject tabs when
// it is missing; "dokumentgruppen": only that and the switches to Bebauungspläne, Kredite and
// Berichte.) Each switch also reports the process's CPU time over it.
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
#include <ctime>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "analysis/credit_analysis/credit_analysis.h"
#include "analysis/document_subjects/document_subjects.h"
#include "desktop/portal_desktop_app.h"
#include "desktop/project.h"
#include "portal/read/attendance_rankings.h"
#include "portal/read/office_holders.h"
#include "portal/read/sessions.h"
#include "portal/common/files.h"
#include "desktop/shell_services.h"
#include "desktop/tab_bar.h"
#include "desktop/table/table_view.h"
#include "desktop/tabs/tab_family.h"
#include "desktop/tabs/tab_list.h"
#include "desktop/tabs/views.h"
#include "portal/common/process.h"
#include "portal/setup/schema.h"
#include "portal/store/db.h"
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

// `first_tab`: the label of the tab the window shows first (the tabs before it hidden in the
// settings), `table` its table key.
struct StartFigures {
  std::vector<double> first_page_ms;
  std::vector<double> longest_stall_ms;  // the event loop's, from its start until the window settled
};

StartFigures start_runs(const fs::path& project, const std::string& first_tab = "Dokumente",
                        const std::string& table = "documents") {
  StartFigures figures;
  for (int run = 0; run < kStartRuns; ++run) {
    const fs::path appdata = fresh_dir("quorvia-desktop-bench-appdata");
    if (first_tab != "Dokumente") {
      std::string hidden;
      for (const auto& label : tab_labels()) {
        if (label == first_tab) break;
        hidden += (hidden.empty() ? "\"" : ", \"") + label + "\": false";
      }
      quorvia::files::atomic_write(appdata / "Ratslupe" / "settings.json", "{\"visible_tabs\": {" + hidden + "}}");
    }
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("APPDATA", QString::fromStdString(appdata.string()));
    env.insert("QUORVIA_HOME", QString::fromStdString(project.string()));
    env.insert("LD_PRELOAD", DESKTOP_BENCH_PROBE);
    env.insert("DESKTOP_BENCH_TABLE", QString::fromStdString(table));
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
    output += program.readAllStandardOutput();
    fs::remove_all(appdata);
    const QByteArray page = output.mid(output.indexOf("ERSTE_SEITE") + 12);
    std::printf("Start %2d: %7.1f ms  %s", run + 1, elapsed, page.left(page.indexOf('\n') + 1).constData());
    figures.first_page_ms.push_back(elapsed);
    if (const auto at = output.indexOf("LAENGSTE_PAUSE "); at >= 0)
      figures.longest_stall_ms.push_back(output.mid(at + 15, output.indexOf('\n', at) - at - 15).toDouble());
  }
  return figures;
}

double process_cpu_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Per tab label: the wall times of the switches and the process's CPU time over each (all its
// threads: the jobs' queries run on workers).
struct SwitchFigures {
  std::map<std::string, std::vector<double>> wall_ms, cpu_ms;
};

SwitchFigures switch_rounds(
    const fs::path& project, const std::vector<std::pair<std::string, std::string>>& tabs) {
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

  SwitchFigures figures;
  for (int round = 0; round < kSwitchRounds; ++round) {
    for (const auto& [label, key] : tabs) {
      QWidget* page = app.tabs().tab_page(label);
      const double cpu_before = process_cpu_ms();
      figures.wall_ms[label].push_back(wait_for_page(*family.tables().table(key), [&app, page] {
        app.tabs().forget_loaded_tabs();
        // The tab dispatch as a click; the bench project stores no files, so a click on a tab that
        // needs the complete document stock (Sitzungszeiten) would only show the reason.
        app.tabs().set_current_tab(page);
      }));
      figures.cpu_ms[label].push_back(process_cpu_ms() - cpu_before);
    }
  }
  fs::remove_all(appdata);
  return figures;
}

// What the loads of the attendance and people tabs cost on their own: each query five times on
// one read-only connection (the first call of a list computes it, later ones find it kept while
// the file is unchanged; the summaries are computed at every call).
void query_figures(const fs::path& project) {
  const Project at{project, project / "data" / "quorvia.sqlite"};
  auto con = connect_readonly(at);
  const auto params = quorvia::portal::make_params({{"quality", "clean"}, {"limit", "200"}});
  const std::vector<std::pair<std::string, std::function<void()>>> queries = {
      {"Teilnahme: Rangliste", [&] { quorvia::portal::query_attendance_rankings(*con, params); }},
      {"Teilnahme: Personen und Sitzungen", [&] { quorvia::portal::attendance_scope_summary(*con, params); }},
      {"Sitzungszeiten: Seite", [&] { quorvia::portal::query_session_times(*con, params); }},
      {"Sitzungszeiten: Zusammenfassung", [&] { quorvia::portal::session_time_summary(*con, params); }},
      {"Mandatsträger: Seite",
       [&] { quorvia::portal::query_people(*con, quorvia::portal::make_params({{"collapse", "1"}})); }},
      {"Wahlperioden: Seite", [&] { quorvia::portal::query_membership_timeline(*con, {}); }},
      {"Abdeckung der Wahlperioden", [&] { quorvia::portal::membership_history_coverage(*con); }},
  };
  for (const auto& [what, run] : queries) {
    std::vector<double> ms;
    for (int i = 0; i < 5; ++i) {
      QElapsedTimer clock;
      clock.start();
      run();
      ms.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
    }
    std::printf("%-34s erster Aufruf %7.1f ms, danach p50 %7.1f ms\n", what.c_str(), ms.front(),
                percentile(std::vector<double>(ms.begin() + 1, ms.end()), 0.5));
  }
}

// A one-time step on the bench copy: the documents sorted into the subject registers with their
// planning cases, evaluations and credit figures, as the window's first refresh would leave
// them, so the subject and credit tabs show rows instead of starting that refresh. Later runs
// find nothing waiting and skip it.
void classify_once(const fs::path& project) {
  quorvia::portal::Connection con(project / "data" / "quorvia.sqlite", 60);
  quorvia::portal::init_db(con);
  // Only stored PDFs are sorted in. read_bench stores none (their texts are in the database), so
  // the copy names a file for each; the files themselves are not needed to classify.
  if (!con.scalar_int("SELECT 1 FROM documents WHERE COALESCE(local_path, '') <> '' LIMIT 1")) {
    con.execute("UPDATE documents SET local_path = 'data/documents/' || COALESCE(filename, id || '.pdf')");
    con.commit();
  }
  const std::int64_t documents = quorvia::analysis::pending_document_subject_count(con);
  const std::int64_t credits = quorvia::analysis::pending_credit_metric_count(con);
  if (documents == 0 && credits == 0) return;
  std::cerr << "Einmalig: " << documents << " Dokumente werden eingeordnet ...\n";
  QElapsedTimer clock;
  clock.start();
  const auto result = quorvia::analysis::refresh_document_subjects(con, "2026-01-01T00:00:00+01:00");
  con.commit();
  std::cerr << "Eingeordnet: " << result.classifications << " Zuordnungen in " << clock.elapsed() / 1000.0 << " s\n";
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
                     "quorvia-read-bench-6";  // read_bench's folder and BUILD_VERSION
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
  const std::string only = argc > 3 ? argv[3] : "";
  if (only == "abfragen") {
    query_figures(project);
    return 0;
  }
  if (only == "einordnen") {
    classify_once(project);
    return 0;
  }
  // "dokumentgruppen": only the switches to the subject, credit and report tabs.
  const bool subject_switches_only = only == "dokumentgruppen";
  for (const auto& [tab, table] : std::vector<std::pair<std::string, std::string>>{{"Dokumente", "documents"},
                                                                                   {"Teilnahme", "attendance"}}) {
    if (subject_switches_only) break;
    const StartFigures figures = start_runs(project, tab, table);
    print_figures("Programmstart bis " + tab + "-Seite", figures.first_page_ms);
    print_figures("  längste Pause der Ereignisschleife", figures.longest_stall_ms);
  }
  const std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> groups = {
      {"einem Datensatz-Register",
       {{"Sitzungen", "sessions"},
        {"Gremien", "committees"},
        {"Links", "links"},
        {"Änderungen", "changes"},
        {"Protokoll", "run_protocols"},
        {"Dokumente", "documents"}}},
      {"einem Personen- oder Teilnahme-Register",
       {{"Teilnahme", "attendance"},
        {"Ranglisten", "attendance_ranking"},
        {"Sitzungszeiten", "session_times"},
        {"Mandatsträger", "entities"},
        {"Wahlperioden", "election_periods"}}},
      {"einem Dokumentgruppen-, Kredit- oder Berichte-Register",
       {{"Bebauungspläne", "planning_documents"}, {"Kredite", "credits"}, {"Berichte", "reports"}}},
  };
  for (const auto& [group, tabs] : groups) {
    if (subject_switches_only && tabs.front().first != "Bebauungspläne") continue;
    // The subject registers need the copy classified; the start and switch figures before are
    // taken on read_bench's data as it is (no stored files).
    if (tabs.front().first == "Bebauungspläne") classify_once(project);
    std::vector<double> all;
    const SwitchFigures figures = switch_rounds(project, tabs);
    for (const auto& [label, ms] : figures.wall_ms) {
      print_figures("Wechsel zu " + label, ms);
      print_figures("  CPU-Zeit", figures.cpu_ms.at(label));
      // In round order: a slow first switch (a list computed the first time) shows apart from noise.
      std::printf("  ");
      for (double value : ms) std::printf(" %.0f", value);
      std::printf("\n");
      all.insert(all.end(), ms.begin(), ms.end());
    }
    print_figures("Wechsel zu " + group, all);
  }
  return 0;
}
