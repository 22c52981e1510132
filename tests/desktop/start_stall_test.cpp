// The window's start as the program runs it (timers armed: the window shown, the readiness
// check, the summary, the option lists, the stock figures, the first page), with the event
// loop's longest stall measured. On this small project every statement is quick, so the stall
// itself tells little (the desktop bench measures it on a large one); what makes it grow with a
// project is a statement over the data on the UI thread, and the test finds each statement the
// UI thread runs: during the start only the readiness check's look at the schema may run there.
#include <sqlite3.h>

#include <QTest>
#include <QTimer>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "desktop/database_check.h"
#include "desktop/scan/document_stock.h"
#include "desktop_window_fixture.h"
#include "portal/common/files.h"
#include "portal/store/settings.h"
#include "support/stall_meter.h"

namespace quorvia::desktop::testing {
namespace {

std::thread::id ui_thread;
std::mutex ui_statements_mutex;
std::vector<std::string> ui_statements;  // run on the UI thread since the hook was set

int note_ui_statement(unsigned, void*, void*, void* sql) {
  if (std::this_thread::get_id() != ui_thread) return 0;
  std::lock_guard lock(ui_statements_mutex);
  ui_statements.emplace_back(static_cast<const char*>(sql));
  return 0;
}

int trace_connection(sqlite3* db, const char**, const struct sqlite3_api_routines*) {
  sqlite3_trace_v2(db, SQLITE_TRACE_STMT, note_ui_statement, nullptr);
  return SQLITE_OK;
}

bool reads_schema_only(const std::string& sql) {
  return sql.find("sqlite_master") != std::string::npos || sql.rfind("PRAGMA", 0) == 0;
}

class StartStall : public DesktopWindow {
 protected:
  void SetUp() override {
    DesktopWindow::SetUp();
    options_.arm_timers = true;
    options_.update_manifest = "http://127.0.0.1:9/keine-aktualisierung.json";
    portal::Connection con = database();
    for (int i = 0; i < 200; ++i) {
      con.execute("INSERT INTO sessions(url, first_seen_at, last_seen_at, mandant, committee, session_date) "
                  "VALUES (?, 'x', 'x', ?, ?, '2024-01-01')",
                  {"https://example.invalid/s" + std::to_string(i), "Mandant " + std::to_string(i % 3),
                   "Gremium " + std::to_string(i % 40)});
      con.execute("INSERT INTO documents(url, title, text, text_status, first_seen_at, last_seen_at) "
                  "VALUES (?, 'Vorlage', 'Text', ?, 'x', 'x')",
                  {"https://example.invalid/getfile.php?id=" + std::to_string(i), i % 4 ? "PDF" : "HTML/TOP"});
    }
    con.commit();
    // Today's pre-scan is done: the step armed for 5 s after the start starts no child.
    files::atomic_write(root_ / "data" / portal::PRESCAN_STATE_NAME,
                        "{\"last_success_date\": \"" + portal::today() + "\"}");
    ui_thread = std::this_thread::get_id();
    ui_statements.clear();
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(trace_connection));
  }
  void TearDown() override {
    app_.reset();  // its jobs end before the hook goes
    sqlite3_reset_auto_extension();
    DesktopWindow::TearDown();
  }
};

TEST_F(StartStall, OnlyTheSchemaIsReadOnTheUiThreadWhileTheWindowStarts) {
  quorvia::testing::StallMeter stalls;
  app_ = std::make_unique<PortalDesktopApp>(options_);
  bool page = false;
  QObject::connect(&table("documents"), &TableView::page_shown, [&page] { page = true; });
  // Settled: the readiness check ended with its summary, the first page, lists and figures shown.
  auto settled = [&] {
    return page && !app_->flags().database_busy && !app_->readiness().summary_pending() &&
           app_->status_text().startsWith("Sitzungen 200 | ") && !app_->tabs().availability_pending() &&
           !family().options_pending() && !app_->document_stock().pending();
  };
  ASSERT_TRUE(QTest::qWaitFor(settled, 30000)) << app_->status_text().toStdString();
  std::cout << "Längste Pause der Ereignisschleife: " << stalls.longest_ms() << " ms\n";
  RecordProperty("longest_stall_ms", static_cast<int>(stalls.longest_ms()));
  std::lock_guard lock(ui_statements_mutex);
  EXPECT_FALSE(ui_statements.empty());  // the hook sees the UI thread's statements
  for (const auto& sql : ui_statements) EXPECT_TRUE(reads_schema_only(sql)) << sql;
}

}  // namespace
}  // namespace quorvia::desktop::testing
