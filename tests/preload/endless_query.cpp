// Preloaded into quorvia by a test to play a query that runs far longer than anyone waits:
// with QUORVIA_TEST_ENDLESS_SQL set, a statement whose SQL contains that text first runs, on
// its own connection, a query without end (a recursive count), which only sqlite3_interrupt
// ends; the statement then fails as interrupted. QUORVIA_TEST_ENDLESS_MARK names a file created
// when the endless query starts. Every other statement goes straight through.
#include <dlfcn.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

using StepFunction = int (*)(sqlite3_stmt*);

StepFunction real_step() {
  static const StepFunction step = reinterpret_cast<StepFunction>(dlsym(RTLD_NEXT, "sqlite3_step"));
  return step;
}

bool held(sqlite3_stmt* statement) {
  const char* wanted = std::getenv("QUORVIA_TEST_ENDLESS_SQL");
  const char* sql = sqlite3_sql(statement);
  return wanted != nullptr && *wanted != '\0' && sql != nullptr && std::strstr(sql, wanted) != nullptr;
}

void mark_start() {
  const char* mark = std::getenv("QUORVIA_TEST_ENDLESS_MARK");
  if (mark == nullptr || *mark == '\0') return;
  const int fd = ::open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) ::close(fd);
}

}  // namespace

extern "C" int sqlite3_step(sqlite3_stmt* statement) {
  if (held(statement)) {
    sqlite3_stmt* endless = nullptr;
    const char* count = "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n) SELECT max(x) FROM n";
    if (sqlite3_prepare_v2(sqlite3_db_handle(statement), count, -1, &endless, nullptr) == SQLITE_OK) {
      mark_start();
      const int result = real_step()(endless);
      // Finalizing leaves the interrupt as the connection's error, as the real statement would.
      sqlite3_finalize(endless);
      if (result != SQLITE_ROW && result != SQLITE_DONE) return result;
    }
  }
  return real_step()(statement);
}
