// Work off the UI thread and what rests on it: the jobs service (receivers that go, newer loads
// of one key, interrupted queries, failures), the window that joins every job before it goes,
// the tab dispatch that counts a tab as loaded only once its rows arrived, and the readiness
// check's two hazards: closing the window during a long migration (in the test program and in
// the real program, which under an address-sanitizer build must report nothing) and choosing
// another folder while a check runs.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QMainWindow>
#include <QObject>
#include <QTest>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "desktop/database_readiness.h"
#include "desktop/jobs.h"
#include "desktop/operation_bar.h"
#include "desktop/portal_desktop_app.h"
#include "desktop/startup.h"
#include "desktop/tab_bar.h"
#include "portal/common/files.h"
#include "portal/setup/database.h"
#include "portal/store/db.h"
#include "portal/setup/schema.h"
#include "portal/store/settings.h"
#include "quorvia_build_paths.h"
#include "support/private_program.h"

namespace fs = std::filesystem;
using namespace quorvia::desktop;
using namespace std::chrono_literals;
using quorvia::portal::Connection;

namespace {

bool wait_until(const std::function<bool()>& condition, int milliseconds = 20000) {
  return QTest::qWaitFor(condition, milliseconds);
}

void spin_until(const std::atomic<bool>& flag) {
  while (!flag) std::this_thread::sleep_for(1ms);
}

TEST(Jobs, AReceiverDestroyedBeforeTheResultGetsNothing) {
  Jobs jobs;
  auto receiver = std::make_unique<QObject>();
  std::atomic<bool> release{false};
  int delivered = 0, progressed = 0;
  jobs.start(
      JobRequest{"TestEmpfaenger", {}, receiver.get()}, Project{},
      [&](JobContext& context) {
        context.post([&progressed] { ++progressed; });
        spin_until(release);
        context.post([&progressed] { ++progressed; });
        return 7;
      },
      [&delivered](int) { ++delivered; });
  receiver.reset();
  release = true;
  ASSERT_TRUE(wait_until([&jobs] { return jobs.running() == 0; }));
  QTest::qWait(20);
  EXPECT_EQ(delivered, 0);
  EXPECT_EQ(progressed, 0);
}

TEST(Jobs, OfThreeLoadsOfOneKeyOnlyTheNewestDelivers) {
  Jobs jobs;
  std::atomic<bool> release{false};
  std::atomic<int> saw_cancel{0};
  std::vector<int> delivered, other_key;
  for (int load = 1; load <= 3; ++load)
    jobs.start(
        JobRequest{"TestLaden", "documents"}, Project{},
        [&, load](JobContext& context) {
          spin_until(release);
          if (context.cancelled()) ++saw_cancel;
          return load;
        },
        [&delivered](int load) { delivered.push_back(load); });
  jobs.start(
      JobRequest{"TestLaden", "sessions"}, Project{}, [](JobContext&) { return 9; },
      [&other_key](int value) { other_key.push_back(value); });
  release = true;
  ASSERT_TRUE(wait_until([&jobs] { return jobs.running() == 0; }));
  EXPECT_EQ(delivered, std::vector<int>{3});
  EXPECT_EQ(saw_cancel, 2);
  EXPECT_EQ(other_key, std::vector<int>{9}) << "another key is no rival";
}

// A newer load of the key interrupts the older one's query, which would otherwise never end.
TEST(Jobs, ANewerLoadInterruptsTheOlderOnesQuery) {
  const fs::path dir = fs::temp_directory_path() / ("quorvia_jobs_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const Project project{dir, dir / "test.sqlite"};
  { Connection(project.db_path, 5).execute_script("CREATE TABLE t (x INTEGER)"); }
  Jobs jobs;
  std::atomic<bool> started{false};
  int outcomes = 0, second = 0;
  jobs.start(
      JobRequest{"TestAbfrage", "links"}, project,
      [&started](JobContext& context) {
        auto con = connect_readonly(context.project());
        auto interrupt = context.interrupt_on_cancel(*con);
        started = true;
        return con->scalar_int("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c")
            .value_or(0);
      },
      [&outcomes](std::int64_t) { ++outcomes; }, [&outcomes](std::exception_ptr) { ++outcomes; });
  spin_until(started);
  jobs.start(JobRequest{"TestAbfrage", "links"}, project, [](JobContext&) { return 2; }, [&second](int v) { second = v; });
  ASSERT_TRUE(wait_until([&jobs] { return jobs.running() == 0; }, 10000));
  EXPECT_EQ(outcomes, 0) << "the interrupted load hands over neither rows nor its failure";
  EXPECT_EQ(second, 2);
  fs::remove_all(dir);
}

TEST(Jobs, FailuresGoToTheirHandlerAndNothingStartsAfterShutdown) {
  Jobs jobs;
  std::string failure;
  bool done = false;
  jobs.start(
      JobRequest{.name = "TestFehler"}, Project{}, [](JobContext&) -> int { throw std::runtime_error("Platte voll"); },
      [&done](int) { done = true; }, [&failure](std::exception_ptr error) { failure = failure_text(error); });
  ASSERT_TRUE(wait_until([&jobs] { return jobs.running() == 0; }));
  EXPECT_FALSE(done);
  EXPECT_EQ(failure, "Platte voll");

  jobs.shutdown();
  std::atomic<bool> ran{false};
  jobs.start(JobRequest{.name = "TestSpaet"}, Project{}, [&ran](JobContext&) { ran = true; }, [] {});
  QTest::qWait(20);
  EXPECT_FALSE(ran);
  EXPECT_EQ(jobs.running(), 0u);
}

// Settings, project folders and answers of every window test live in temporary folders.
class ShellJobs : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() / ("quorvia_shell_jobs_" + std::to_string(::getpid()));
    fs::remove_all(base_);
    fs::create_directories(base_ / "appdata");
    ::setenv("APPDATA", (base_ / "appdata").c_str(), 1);
    root_ = base_ / "projekt_a";
    fs::create_directories(root_);
    ::setenv("QUORVIA_HOME", root_.c_str(), 1);
    quorvia::portal::set_project_root(root_);
    options_.arm_timers = false;
    options_.prompts.ask_yes_no_cancel = [](QWidget*, const QString&) { return Prompts::Answer::Yes; };
  }
  void TearDown() override { fs::remove_all(base_); }

  std::unique_ptr<PortalDesktopApp> make_app() {
    auto app = std::make_unique<PortalDesktopApp>(options_);
    app->set_project_root_text(QString::fromStdString(root_.string()));
    return app;
  }

  // A set-up database in `root` with the given stored format and `rows` sessions whose titles
  // make it about `rows` × 2 KB large.
  static void make_database(const fs::path& root, int version, int rows = 0) {
    quorvia::portal::set_project_root(root);
    fs::create_directories(root / "data");
    Connection con = quorvia::portal::connect(5);
    quorvia::portal::init_db(con);
    const std::string title(2000, 'x');
    for (int i = 0; i < rows; ++i)
      con.execute("INSERT INTO sessions(url, title, first_seen_at, last_seen_at) VALUES (?, ?, 'x', 'x')",
                  {"https://example.invalid/s" + std::to_string(i), title});
    con.commit();
    con.execute_script("PRAGMA user_version = " + std::to_string(version));
  }
  static int stored_version(const fs::path& root) {
    Connection con(root / "data" / "quorvia.sqlite", 5, Connection::Mode::ReadOnly);
    return static_cast<int>(con.scalar_int("PRAGMA user_version").value_or(-1));
  }

  fs::path base_, root_;
  AppOptions options_;
};

TEST_F(ShellJobs, FiftyJobsEndBeforeTheWindowGoesAndNoneDeliversAfterwards) {
  auto app = make_app();
  ShellServices* shell = app.get();
  const int token = app->begin_operation("Fünfzig", 30);
  std::atomic<int> finished{0};
  std::atomic<bool> closing{false};
  int delivered = 0;
  for (int i = 0; i < 50; ++i) {
    // Every other job is slow: it still runs, and reports progress, while the window goes.
    const bool slow = i % 2 == 1;
    app->jobs().start(
        JobRequest{.name = "TestFuenfzig"}, app->current_project(),
        [shell, token, slow, i, &finished, &closing](JobContext& context) {
          if (slow) {
            spin_until(closing);
            std::this_thread::sleep_for(50ms);
            shell->post_operation_progress(token, i, 50, "läuft");
            context.post([] { ADD_FAILURE() << "progress after the window began to close"; });
          }
          ++finished;
        },
        [&delivered] { ++delivered; });
  }
  ASSERT_TRUE(wait_until([&delivered] { return delivered == 25; }));
  closing = true;
  app.reset();
  EXPECT_EQ(finished, 50) << "every job ended before the window was gone";
  QTest::qWait(50);
  EXPECT_EQ(delivered, 25) << "the slow half delivered nothing after the window was gone";
}

TEST_F(ShellJobs, ATabCountsAsLoadedOnlyOnceItsRowsArrived) {
  auto app = make_app();
  TabBar& tabs = app->tabs();
  std::vector<TabBar::TabLoaded> answers;
  tabs.register_tab_loader("sessions", [&answers](TabBar::TabLoaded loaded) { answers.push_back(loaded); });
  auto loaded = [&tabs] { return tabs.loaded_tabs().count("sessions") > 0; };
  auto visit = [&tabs] {
    tabs.select_tab(tabs.tab_page("Dokumente"));
    tabs.select_tab(tabs.tab_page("Sitzungen"));
  };

  visit();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_FALSE(loaded()) << "the loader has begun, no rows have arrived";
  visit();
  EXPECT_EQ(answers.size(), 1u) << "a tab being loaded is not loaded a second time";
  answers[0](true);
  EXPECT_TRUE(loaded());
  visit();
  EXPECT_EQ(answers.size(), 1u);

  // A failed load leaves the tab unloaded: the next visit loads again.
  tabs.load_current_tab(true);
  answers[1](false);
  EXPECT_FALSE(loaded());
  visit();
  ASSERT_EQ(answers.size(), 3u);

  // Rows that arrive after a readiness check forgot the loaded tabs were asked for before it.
  tabs.forget_loaded_tabs();
  answers[2](true);
  EXPECT_FALSE(loaded());
  // An older load of the tab answering after a newer one began counts for nothing either.
  visit();
  tabs.load_current_tab(true);
  ASSERT_EQ(answers.size(), 5u);
  answers[3](true);
  EXPECT_FALSE(loaded());
  answers[4](true);
  EXPECT_TRUE(loaded());
  // A loader that throws reports through show_error and leaves the tab unloaded.
  tabs.register_tab_loader("sessions", [](TabBar::TabLoaded) { throw std::runtime_error("kaputt"); });
  tabs.load_current_tab(true);
  EXPECT_FALSE(loaded());
  EXPECT_EQ(app->status_text(), "Fehler Sitzungen: kaputt");
}

std::uintmax_t log_size() {
  std::error_code ec;
  auto size = fs::file_size(std::string(QUORVIA_BIN_DIR) + "/logs/startup.log", ec);
  return ec ? 0 : size;
}

std::vector<std::string> new_log_events(std::uintmax_t from) {
  std::ifstream log(std::string(QUORVIA_BIN_DIR) + "/logs/startup.log");
  log.seekg(static_cast<std::streamoff>(from));
  std::vector<std::string> events;
  for (std::string line; std::getline(log, line);) events.push_back(line.substr(line.rfind(" | ") + 3));
  return events;
}

bool contains(const std::vector<std::string>& events, const std::string& event) {
  return std::find(events.begin(), events.end(), event) != events.end();
}

// The window goes while the migration of an older database runs: the destructor waits for the
// set-up, and its result (and its progress) reach nothing afterwards.
TEST_F(ShellJobs, ClosingDuringAMigrationWaitsForItAndRunsNothingAfterwards) {
  make_database(root_, 14);
  std::atomic<bool> setup_returned{false};
  options_.database_setup = [&setup_returned](const Project& project,
                                              const std::function<void(const std::string&)>& progress) {
    const bool created = ensure_database_available(project, [&progress](const std::string& message) {
      progress(message);
      std::this_thread::sleep_for(100ms);
    });
    setup_returned = true;
    return created;
  };
  const auto before = log_size();
  auto app = make_app();
  app->refresh_all();
  ASSERT_TRUE(app->flags().database_busy);
  ASSERT_TRUE(wait_until([&app] { return app->operation_bar().percent() > 0; }));
  app.reset();
  EXPECT_TRUE(setup_returned);
  EXPECT_EQ(stored_version(root_), 15);
  QTest::qWait(100);
  const auto events = new_log_events(before);
  EXPECT_TRUE(contains(events, "Datenbankformat 15 ist bereit."));
  EXPECT_FALSE(contains(events, "Datenbank bereit; Format=15.")) << "the finish ran on no window";
}

// Folder B chosen while A's check runs: A's check ends on A and leaves it as it was, then B is
// checked (and created); each set-up runs on its own project, and the window leaves the core's
// process-wide paths where they were.
TEST_F(ShellJobs, AFolderChosenDuringACheckIsCheckedAfterIt) {
  make_database(root_, 15, 3);
  const fs::path other = base_ / "projekt_b";
  fs::create_directories(other);
  quorvia::portal::set_project_root(root_);
  const std::string before = quorvia::files::read_file(root_ / "data" / "quorvia.sqlite");

  std::atomic<bool> release{false};
  std::mutex mutex;
  std::vector<fs::path> seen;  // the projects the set-up ran on
  options_.database_setup = [&](const Project& project, const std::function<void(const std::string&)>& progress) {
    if (project.root == fs::weakly_canonical(root_)) spin_until(release);
    {
      std::lock_guard lock(mutex);
      seen.push_back(project.root);
    }
    return ensure_database_available(project, progress);
  };
  options_.prompts.choose_folder = [&other](QWidget*, const QString& title, const QString&) -> std::optional<QString> {
    EXPECT_EQ(title, "Datenordner auswählen");
    return QString::fromStdString(other.string());
  };
  auto app = make_app();
  app->refresh_all();
  ASSERT_TRUE(app->flags().database_busy);
  app->choose_root();
  EXPECT_EQ(app->project_root_text().toStdString(), other.string());
  EXPECT_EQ(app->status_text(), "Datenbank wird bereits vorbereitet...");
  EXPECT_EQ(app->current_project().root, fs::weakly_canonical(other)) << "the next action runs on B";
  app->tabs().update_analysis_tab_availability();  // an action meanwhile moves nothing of A's check

  release = true;
  ASSERT_TRUE(wait_until([&] { return !app->flags().database_busy && fs::exists(other / "data" / "quorvia.sqlite"); }));
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], fs::weakly_canonical(root_));
    EXPECT_EQ(seen[1], fs::weakly_canonical(other));
  }
  EXPECT_EQ(quorvia::files::read_file(root_ / "data" / "quorvia.sqlite"), before) << "A was checked, not changed";
  EXPECT_EQ(stored_version(other), 15);
  EXPECT_EQ(quorvia::portal::ROOT(), root_) << "the process-wide paths stay where the test put them";
  EXPECT_EQ(quorvia::files::read_file(app_settings_path().parent_path() / "project_root.txt"), other.string());
  EXPECT_EQ(app->policy_text(),
            "WICHTIG: Leere Datenbank wurde angelegt. Bitte im Tab Update / Scan den Erstabruf starten.");
}

// "Status" clicked again while the same folder is checked queues no second check.
TEST_F(ShellJobs, AStatusClickDuringACheckOfTheSameFolderQueuesNothing) {
  std::atomic<int> setups{0};
  options_.database_setup = [&setups](const Project& project, const std::function<void(const std::string&)>& progress) {
    ++setups;
    return ensure_database_available(project, progress);
  };
  auto app = make_app();
  app->refresh_all();
  app->refresh_all();
  EXPECT_EQ(app->status_text(), "Datenbank wird bereits vorbereitet...");
  ASSERT_TRUE(wait_until([&app] { return !app->flags().database_busy; }));
  QTest::qWait(50);
  EXPECT_FALSE(app->flags().database_busy);
  EXPECT_EQ(setups, 1);
}

// The real program, closed by its user while it migrates a format-14 database of some MB (and
// the close confirmed): it waits for the migration, ends with 0, and nothing of the check runs
// on the destroyed window.
// The preloaded library plays the user and slows the set-up's SQLite steps down. Built with
// -fsanitize=address, the program must also report nothing.
TEST_F(ShellJobs, TheProgramClosedDuringAMigrationEndsCleanly) {
  make_database(root_, 14, 1500);
  ASSERT_GT(fs::file_size(root_ / "data" / "quorvia.sqlite"), 3u << 20);
  quorvia::files::atomic_write(app_settings_path(), "{\"project_root\": \"" + root_.string() + "\"}");
  // Through a link of its own: its log then holds only its own lines.
  const quorvia::test_support::PrivateProgram ratslupe("ratslupe");
  const auto before = ratslupe.log_size();
  const std::string command = "QT_QPA_PLATFORM=offscreen QUORVIA_TEST_SLOW_STEP_MS=5 "
                              "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 timeout 300 env LD_PRELOAD=" +
                              std::string(QUORVIA_SLOW_SETUP_PRELOAD) + " " + ratslupe.program().string() + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string output;
  char buffer[4096];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  const int status = ::pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  EXPECT_EQ(output.find("AddressSanitizer"), std::string::npos) << output;

  const auto events = ratslupe.new_log_events(before);
  ASSERT_FALSE(events.empty());
  auto at = [&events](const std::string& event) { return std::find(events.begin(), events.end(), event); };
  EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const std::string& event) {
    return event.rfind("Datenbankformat 14 wird auf 15 aktualisiert; Größe ", 0) == 0;
  }));
  ASSERT_NE(at("Datenbankformat 15 ist bereit."), events.end()) << "the migration ran to its end";
  EXPECT_LT(at("Datenbankformat 15 ist bereit."), at("Programm regulär beendet."));
  EXPECT_NE(at("Programm während laufender Datenbankaktualisierung durch Anwender beendet."), events.end());
  EXPECT_EQ(events.back(), "Programm regulär beendet.");
  EXPECT_EQ(at("Datenbank bereit; Format=15."), events.end()) << "the finish ran on no window";
  EXPECT_EQ(stored_version(root_), 15);
}

}  // namespace
