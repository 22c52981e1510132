// Timed progress lines, the logic-check line, status snapshots and the status ticker.
// Numbers print without locale (a decimal point always), and every line goes out with
// one `<<` chain ending in std::endl, so the run log's tee keeps it whole.
#include "scan_manager/progress_lines.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <mutex>
#include <thread>

#include "portal/common/failure_text.h"
#include "portal/common/text.h"
#include "portal/read/status_summary.h"
#include "portal/scan/scan_status.h"
#include "portal/setup/database.h"
#include "portal/store/db.h"
#include "portal/store/file_journal.h"
#include "portal/store/settings.h"
#include "scan_manager/run_environment.h"

namespace quorvia::scan {

namespace {

// Turns counters and database state into printed lines. A TimedProgress estimates one phase from
// the clock reading taken when it was made, while status_snapshot_line opens its own read-only
// connection on each call and answers failures with a line of text. StatusTicker calls its
// snapshot function from a detached thread; both sides hold the Shared block by shared_ptr, so the
// thread may outlive the ticker. stop() waits at most two seconds for that thread and otherwise
// sets this flag, which nothing here clears.
std::atomic<bool> g_left_behind{false};

// A duration in double seconds does not convert to the system clock's whole ticks by itself, hence
// the cast.
std::string end_time_after(double seconds) {
  return portal::local_time_text(portal::clock_now() + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                                           std::chrono::duration<double>(seconds)));
}

// One decimal with a decimal point, whatever the C locale says.
std::string one_decimal(double value) {
  // Rounds before splitting, so 99.96 becomes 1000 tenths and prints as "100.0". The split needs a
  // value that is not negative; the one caller clamps its percentage to 0..100.
  const auto tenths = static_cast<long long>(std::llround(value * 10.0));
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

}  // namespace

double steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Rounds to whole seconds before splitting them, so 59.6 gives "1:00" and not "0:60". Negative
// times count as 0.
std::string format_duration(double seconds) {
  const long long total = std::max(0LL, static_cast<long long>(std::llround(seconds)));
  const long long hours = total / 3600, minutes = (total % 3600) / 60, secs = total % 60;
  char out[48];
  if (hours > 0) std::snprintf(out, sizeof out, "%lld:%02lld:%02lld", hours, minutes, secs);
  else std::snprintf(out, sizeof out, "%lld:%02lld", minutes, secs);
  return out;
}

std::string general_number(double value) {
  std::string text = text::python_float(value);
  if (text::ends_with(text, ".0")) text.resize(text.size() - 2);
  return text;
}

// started_ reads clock_, so the class must keep declaring clock_ before it: members are
// initialised in declaration order.
TimedProgress::TimedProgress(std::string phase, MonotonicClock clock)
    : phase_(std::move(phase)), clock_(std::move(clock)), started_(clock_()) {}

std::string TimedProgress::line(std::int64_t current, std::int64_t total, const std::string& message) const {
  // An empty phase counts as one step, which keeps the percentage from dividing by zero: 0 of 0
  // prints as "0/1 (0.0 %)".
  total = std::max<std::int64_t>(1, total);
  const double elapsed = std::max(0.01, clock_() - started_);
  std::string eta = "noch nicht belastbar";
  std::string end = "noch nicht belastbar";
  if (current > 0) {
    // Linear over this phase alone: each phase makes its own reporter.
    const double remaining = elapsed * static_cast<double>(total - current) / static_cast<double>(current);
    // 25 of 100 steps after 50 s leave 50 * 75 / 25 = 150 s, printed as "2:30". A current above
    // total makes the remainder negative; format_duration cuts that itself, the end time needs the
    // max below.
    eta = format_duration(remaining);
    end = end_time_after(std::max(0.0, remaining));
  }
  const double percent = std::clamp(static_cast<double>(current) * 100.0 / static_cast<double>(total), 0.0, 100.0);
  return "Fortschritt: " + std::to_string(current) + "/" + std::to_string(total) + " (" + one_decimal(percent) +
         " %) ETA=" + eta + "; Ende=" + end + " | " + phase_ + ": " + message;
}

std::string TimedProgress::operator()(std::int64_t current, std::int64_t total, const std::string& message) const {
  std::string text = line(current, total, message);
  std::cout << text << std::endl;
  // Kill tests stop a flow at the n-th printed line of a phase, as a user's kill would land
  // right after what the output last showed.
  portal::kill_point(phase_);
  return text;
}

void print_logical_progress(std::int64_t current, std::int64_t total, const std::string& message) {
  std::cout << "Logikprüfung: " << current << "/" << total << " " << message << std::endl;
}

namespace {

// A missing or non-integer value prints as "0", so the line cannot tell it from a real zero.
std::string summary_number(const portal::StatusSummary& summary, const char* key) {
  if (!summary.contains(key) || !summary[key].is_number_integer()) return "0";
  return std::to_string(summary[key].get<std::int64_t>());
}

// Strings are taken without the quotes that dump() would put around them; a number such as an id
// goes through dump().
std::string summary_text(const portal::Record& record, const char* key) {
  if (!record.contains(key) || record[key].is_null()) return "";
  if (record[key].is_string()) return record[key].get<std::string>();
  return record[key].dump();
}

}  // namespace

std::string status_snapshot_line(const std::string& prefix) {
  // The time is taken before the database is read, so a slow read shows when it began.
  const std::string head = now_local_seconds() + " | " + prefix + ": ";
  try {
    portal::Connection con = connect_readonly();
    const portal::StatusSummary summary = portal::summary(con);
    con.close();
    // A failure while recording also ends in the handlers below; the counts are then not printed
    // although they were read.
    portal::record_scan_status_data(summary, prefix);
    std::string line = head + "Sitzungen=" + summary_number(summary, "sessions") +
                       ", Dokumente=" + summary_number(summary, "documents") +
                       ", Dateien=" + summary_number(summary, "downloaded_documents") +
                       ", Versionen=" + summary_number(summary, "document_versions") +
                       ", Index=" + summary_number(summary, "indexed_documents") +
                       ", Public-Seiten=" + summary_number(summary, "public_pages") + " (echt " +
                       summary_number(summary, "public_pages_unique") + ")" +
                       ", Public-Links=" + summary_number(summary, "public_links") +
                       ", externe Links=" + summary_number(summary, "external_links") +
                       ", URL-Pruefungen=" + summary_number(summary, "checked_urls");
    if (summary.contains("latest_run") && summary["latest_run"].is_object()) {
      const portal::Record& run = summary["latest_run"];
      line += ", letzter Lauf=" + summary_text(run, "mode") + "/" + summary_text(run, "status") + "#" +
              summary_text(run, "id");
    }
    return line;
  } catch (const portal::DatabaseError& e) {
    if (e.busy())
      return head + "Status wird aktualisiert, sobald der laufende Abruf die Datenbank freigibt.";
    return head + "Statusfehler: " + failure_text(e);
  } catch (const std::exception& e) {
    return head + "Statusfehler: " + failure_text(e);
  }
}

// One condition variable serves both directions: stop() announces stop_signal, the thread answers
// with finished. The mutex guards the three flags but not the snapshot call, which a left-behind
// thread and stop() may make at the same time.
struct StatusTicker::Shared {
  std::mutex mutex;
  std::condition_variable wake;
  bool stop_signal = false;
  bool finished = false;  // the thread's loop has ended
  bool silenced = false;  // stop() is past its wait: nothing prints from the thread any more
  Snapshot snapshot;
};

StatusTicker::StatusTicker(double interval, std::string label, Snapshot snapshot)
    : interval_(std::isfinite(interval) ? std::max(0.0, interval) : 0.0),
      label_(std::move(label)),
      shared_(std::make_shared<Shared>()) {
  shared_->snapshot = std::move(snapshot);
}

StatusTicker::~StatusTicker() {
  try {
    stop();
  } catch (...) {
    // A destructor on the way out of a failed flow must not throw again.
  }
}

void StatusTicker::start() {
  if (interval_ <= 0 || started_) return;
  started_ = true;
  std::cout << shared_->snapshot(label_ + " Start") << std::endl;
  std::cout << "Statusmeldung alle ca. " << general_number(interval_) << " Sekunden aktiv." << std::endl;
  // Captures copies and the shared block, never `this`, because the ticker may be gone while the
  // thread still reads.
  std::thread([shared = shared_, interval = interval_, label = label_] {
    std::unique_lock lock(shared->mutex);
    for (;;) {
      if (shared->wake.wait_for(lock, std::chrono::duration<double>(interval), [&] { return shared->stop_signal; }))
        break;
      // Reading without the lock lets stop() take the mutex and begin its two-second wait during a
      // slow snapshot.
      lock.unlock();
      std::string line = shared->snapshot(label);
      lock.lock();
      // Checked and printed under the lock, so a line whose read was overtaken by stop() is
      // dropped and cannot follow the "Ende" line.
      if (shared->silenced || shared->stop_signal) break;
      std::cout << line << std::endl;
    }
    shared->finished = true;
    shared->wake.notify_all();
  }).detach();
}

void StatusTicker::stop() {
  if (interval_ <= 0 || !started_ || stopped_) return;
  // Set before anything that can throw, so the destructor does not repeat a stop() that failed.
  stopped_ = true;
  {
    std::unique_lock lock(shared_->mutex);
    shared_->stop_signal = true;
    shared_->wake.notify_all();
    if (!shared_->wake.wait_for(lock, std::chrono::seconds(2), [&] { return shared_->finished; }))
      g_left_behind.store(true);
    shared_->silenced = true;
  }
  std::cout << shared_->snapshot(label_ + " Ende") << std::endl;
}

bool status_thread_left_behind() { return g_left_behind.load(); }

}  // namespace quorvia::scan
