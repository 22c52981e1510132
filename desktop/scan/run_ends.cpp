// The dashboard's reading of ends: the state file restored and written, the end of a run saved as
// running read from its own scan runs, and the run the database recorded as ended last. Every
// read of the database is a job on its own connection; what it finds is shown only while the
// dashboard is still in the state it was read for.
#include "desktop/scan/run_ends.h"

#include <QDateTime>
#include <QString>
#include <algorithm>
#include <utility>

#include "desktop/jobs.h"
#include "desktop/project.h"
#include "desktop/scan/dashboard_source.h"
#include "desktop/scan/progress_reading.h"
#include "desktop/scan/scan_panel.h"
#include "desktop/shell_services.h"
#include "desktop/startup.h"
#include "portal/scan/writer_runs.h"
#include "portal/store/settings.h"
#include "ui_kit/qt_text.h"

namespace quorvia::desktop {

namespace fs = std::filesystem;

namespace {

using ui::q;

// The lines of a dashboard that shows no run while a writing run outside the window holds the
// writer lock: that run goes, under its name and since its start as the lock's record gives them.
std::pair<std::string, std::string> outside_run_lines(const WriterLockHolder& holder) {
  const std::optional<scan::WriterRunName> name = scan::writer_run_name(holder.action);
  const std::string summary =
      (name ? name->label : std::string("Schreibender Quorvia-Abruf")) + ": läuft außerhalb dieses Fensters";
  const std::optional<std::string> started = scan::writer_run_start_text(holder.started_at);
  return {summary, started ? "Gestartet " + *started + " | Status: läuft" : std::string("Status: läuft")};
}

// The detail line of a run that ended as its own records tell: its end and run time when its end
// was recorded, else its start, and for a run another process closed as left behind when that was
// (its process had died before, at a time nobody knows); after a failure the reason.
std::string stored_end_detail(const StoredEnd& end, const std::string& started_iso, const std::string& status,
                              bool ok, const std::string& result) {
  std::string detail;
  const QDateTime finished = QDateTime::fromString(q(end.finished_at), Qt::ISODate);
  const QDateTime began = QDateTime::fromString(q(started_iso.empty() ? end.started_at : started_iso), Qt::ISODate);
  if (end.closed_as_stale) {
    detail = "Gestartet " + (began.isValid() ? dashboard_stamp(began.toLocalTime()) : std::string("-")) +
             " | Status: " + status;
    if (finished.isValid()) detail += " | als abgebrochen erfasst am " + dashboard_stamp(finished.toLocalTime());
  } else if (finished.isValid()) {
    std::optional<double> seconds;
    if (began.isValid()) seconds = static_cast<double>(began.secsTo(finished));
    detail = end_detail(finished.toLocalTime(), seconds, status);
  } else {
    detail = "Gestartet " + (began.isValid() ? dashboard_stamp(began.toLocalTime()) : std::string("-")) +
             " | Status: " + status;
  }
  if (!ok && !result.empty()) detail += " | " + result;
  if (ok) detail += unread_end_detail(unread_ids(end.unread), end.unread);
  return detail;
}

// The summary line of such a run: after success with its result.
std::string stored_end_summary(const std::string& label, const std::string& status, bool ok, const std::string& result) {
  return label_or_scan(label) + ": " + (ok && !result.empty() ? result + " | " : "") + status;
}

}  // namespace

std::string label_or_scan(const std::string& label) { return label.empty() ? "Scan" : label; }

std::string dashboard_stamp(const QDateTime& when) { return when.toString("dd.MM.yyyy HH:mm:ss").toStdString(); }

std::string end_detail(const QDateTime& ended, std::optional<double> seconds, const std::string& status) {
  return "Beendet " + dashboard_stamp(ended) + " | Laufzeit " + format_scan_duration(seconds) + " | Status: " + status;
}

std::string phase_end_summary(const std::string& label, std::int64_t current, std::int64_t total,
                              const std::string& status) {
  return label_or_scan(label) + ": " + format_de_number(current) + " / " + format_de_number(total) + " | " + status;
}

struct RunEnds::Impl {
  ShellServices& shell;
  DashboardState& state;
  Hooks hooks;
  // While a writing run outside the window holds the writer lock: the dashboard's lines of no
  // run it replaced, and the lines it shows in their place (show_outside_run).
  struct OutsideLines {
    double percent = 0.0;
    QString summary, detail;
    QString shown_summary, shown_detail;
  };
  std::optional<OutsideLines> outside_lines;

  // The boxes and jobs of the dashboard belong to the scan panel.
  QWidget* page() { return shell.scan_panel().dialog_parent(); }
};

RunEnds::RunEnds(ShellServices& shell, DashboardState& state, Hooks hooks)
    : impl_(std::make_unique<Impl>(Impl{shell, state, std::move(hooks), std::nullopt})) {}

RunEnds::~RunEnds() = default;

void RunEnds::dashboard(double percent, const std::string& summary, const std::string& detail) {
  ScanPanel& panel = impl_->shell.scan_panel();
  panel.set_transfer_percent(percent);
  panel.set_transfer_text(q(summary));
  panel.set_transfer_detail(q(detail));
}

fs::path RunEnds::state_root() const {
  const DashboardState& d = impl_->state;
  return d.run_root.empty() ? impl_->shell.current_project().root : d.run_root;
}

fs::path RunEnds::state_file_path() const { return scan_progress_path(state_root()); }

void RunEnds::save(const std::string& status, const StoredRun* running) {
  DashboardState& d = impl_->state;
  d.saved_status = status;
  ScanPanel& tab = impl_->shell.scan_panel();
  SavedDashboard saved;
  saved.status = status;
  saved.run.label = d.label;
  saved.percent = tab.transfer_percent();
  saved.summary = tab.transfer_text().toStdString();
  saved.detail = tab.transfer_detail().toStdString();
  if (status != "running") saved.ended_at = d.ended_iso;
  // While a run goes on: what a later start needs to tell whether it still runs, which scan
  // runs are its own and where its lines go on (the window may close, or be killed, before it
  // ends).
  if (status == "running" && running) {
    saved.run = *running;
    saved.run.label = d.label;
  } else if (running) {
    // An ended child's token: the status line names the end the window saw where the database
    // holds none (run_end_beyond_its_status).
    saved.run.token = running->token;
  }
  write_saved_dashboard(state_root(), saved);
}

std::optional<StoredRun> RunEnds::restore() {
  DashboardState& d = impl_->state;
  const Project project = impl_->shell.current_project();
  const std::optional<SavedDashboard> saved = read_saved_dashboard(project.root);
  if (!saved) {
    show_recorded_end(project, {});
    return std::nullopt;
  }
  d.saved_status = saved->status;
  d.ended_iso = saved->run_end();
  ScanPanel& tab = impl_->shell.scan_panel();
  tab.set_transfer_percent(saved->percent);
  if (saved->summary) tab.set_transfer_text(q(*saved->summary));
  if (saved->detail) tab.set_transfer_detail(q(*saved->detail));
  if (saved->status == "running") return saved->run;
  show_newest_run();
  return std::nullopt;
}

void RunEnds::show_newest_run() {
  DashboardState& d = impl_->state;
  if (impl_->hooks.run_in_progress()) return;
  const Project project = impl_->shell.current_project();
  // Another project's dashboard is show_project_state's to show.
  if (project.root != d.dashboard_root) return;
  if (!d.saved_status) return show_recorded_end(project, {});
  // A run saved as running is settled by its own reading first (which comes back here); of a
  // state file that keeps no end nothing is known to be newer.
  if (*d.saved_status == "running" || d.ended_iso.empty()) return;
  show_recorded_end(project, d.ended_iso);
}

void RunEnds::forget_outside_lines() { impl_->outside_lines.reset(); }

void RunEnds::show_outside_run(const std::optional<WriterLockHolder>& holder) {
  // A run of the window has the dashboard; the lines it replaced are not brought back over it.
  if (impl_->hooks.run_in_progress()) return;
  ScanPanel& panel = impl_->shell.scan_panel();
  std::optional<Impl::OutsideLines>& lines = impl_->outside_lines;
  // Lines written since the outside run's were shown (its recorded end, another project's
  // dashboard) are newer news and stay.
  const bool shows_outside_lines =
      lines && panel.transfer_text() == lines->shown_summary && panel.transfer_detail() == lines->shown_detail;
  if (lines && !shows_outside_lines) lines.reset();
  if (!holder) {
    if (lines) panel.show_no_run_lines(lines->percent, lines->summary, lines->detail);
    lines.reset();
    return;
  }
  if (!lines) {
    // A run's texts say nothing a run outside would contradict.
    if (!panel.shows_no_run()) return;
    lines = Impl::OutsideLines{panel.transfer_percent(), panel.transfer_text(), panel.transfer_detail(), {}, {}};
  }
  const auto [summary, detail] = outside_run_lines(*holder);
  lines->shown_summary = q(summary);
  lines->shown_detail = q(detail);
  panel.set_transfer_percent(0.0);
  panel.set_transfer_text(lines->shown_summary);
  panel.set_transfer_detail(lines->shown_detail);
}

void RunEnds::show_recorded_end(const Project& project, const std::string& ended_after) {
  const std::uint64_t generation = impl_->state.generation;
  impl_->shell.jobs().start(
      JobRequest{"QuorviaScanState", "scan:recorded-run", impl_->page()}, project,
      [ended_after](JobContext& context) { return newest_recorded_end(context.project(), ended_after); },
      [this, generation](std::optional<RecordedEnd> recorded) {
        DashboardState& d = impl_->state;
        // A run started meanwhile, or another project, has the dashboard now.
        if (!recorded || generation != d.generation || impl_->hooks.run_in_progress()) return;
        // The recorded run is newer than the state file's: the dashboard shows no state file now
        // (a start the writer lock refuses leaves none), and whatever was read for the state
        // file's run shows nothing over it.
        ++d.generation;
        d.saved_status.reset();
        d.ended_iso.clear();
        const StoredEnd& end = recorded->end;
        const bool ok = end.status == "ok";
        const std::string status = stored_end_status(end);
        dashboard(ok ? 100.0 : 0.0, stored_end_summary(recorded->label, status, ok, end.result),
                  stored_end_detail(end, {}, status, ok, end.result));
      },
      [](std::exception_ptr) {
        // No readable database: the start texts stay; the readiness check says why.
      });
}

void RunEnds::show_stored_end(const StoredRun& stored, const Project& project, bool ended_meanwhile,
                              const LogEnd& log) {
  const std::uint64_t generation = impl_->state.generation;
  auto show = [this, stored, generation, ended_meanwhile, log, root = project.root](const StoredEnd& end) {
    DashboardState& d = impl_->state;
    // The followed run's end is read: the window may start runs again.
    if (ended_meanwhile) impl_->hooks.followed_end_read();
    // A run started meanwhile has the dashboard now.
    if (generation != d.generation) return;
    if (end.recorded && end.status == "running" && !end.left_behind) return;  // it runs on
    ++d.generation;
    d.label = stored.label;
    d.run_root = root;
    std::string status = stored_end_status(end);
    bool ok = end.recorded && end.status == "ok";
    // A run that records no scan run (a document download) ended well when its log holds its result.
    if (!end.recorded && log.result) {
      ok = true;
      status = "erfolgreich beendet";
    }
    const std::string result = ok && log.result ? *log.result : end.result;
    std::string detail;
    const QDateTime began =
        QDateTime::fromString(q(stored.started_at.empty() ? end.started_at : stored.started_at), Qt::ISODate);
    if (!QDateTime::fromString(q(end.finished_at), Qt::ISODate).isValid() && log.read) {
      // It ended within the last look at it.
      std::optional<double> seconds;
      if (began.isValid()) seconds = std::max<double>(0.0, static_cast<double>(began.secsTo(QDateTime::currentDateTime())));
      detail = end_detail(QDateTime::currentDateTime(), seconds, status);
      if (!ok && !result.empty()) detail += " | " + result;
    } else {
      detail = stored_end_detail(end, stored.started_at, status, ok, result);
    }
    std::string summary = stored_end_summary(stored.label, status, ok, result);
    if (!ok && log.total > 0) summary = phase_end_summary(stored.label, log.current, log.total, status);
    // After success the bar stands full; a run that ended otherwise keeps where it was seen.
    dashboard(ok ? 100.0 : impl_->shell.scan_panel().transfer_percent(), summary, detail);
    // Its end as recorded; one seen only now ended by now.
    d.ended_iso =
        QDateTime::fromString(q(end.finished_at), Qt::ISODate).isValid() ? end.finished_at : portal::now_iso();
    save(status);
    // Another process may have ended later (the crontab's rescan that closed this run as stale):
    // that run is the newer one, and shows under its own label.
    show_newest_run();
    // A run that ended while this window was open changed the data it shows, as a run of
    // its own does; one that ended before is what the start-up check reads anyway.
    if (ended_meanwhile) impl_->hooks.data_changed();
  };
  impl_->shell.jobs().start(
      JobRequest{"QuorviaScanState", "scan:stored-run", impl_->page()}, project,
      [stored](JobContext& context) { return read_stored_end(context.project(), stored); }, show,
      [this, ended_meanwhile, show, from_log = log.read](std::exception_ptr) {
        // No readable database: a run whose log was read ends as its log tells; otherwise the
        // stored texts stay as they are.
        if (from_log) return show(StoredEnd{});
        if (ended_meanwhile) impl_->hooks.followed_end_read();
      });
}

void RunEnds::show_own_end(const OwnRunEnd& own, bool from_lines,
                           std::function<void(const std::string& status, const std::string& detail)> shown) {
  const std::uint64_t generation = impl_->state.generation;
  // `unread`, `result` and the end as the run's own records (with the rows of the unread sessions)
  // or, failing them, its lines tell.
  auto show = [this, own, generation, shown](const std::vector<std::int64_t>& unread,
                                             const std::vector<portal::UnreadSession>& rows,
                                             const std::optional<std::string>& result, const std::string& ended_at) {
    const std::string status = unread.empty() ? "erfolgreich beendet" : unread_end_status(unread.size());
    const QDateTime ended = QDateTime::fromString(q(ended_at), Qt::ISODate);
    const std::string detail =
        end_detail(ended.toLocalTime(), own.seconds, status) + unread_end_detail(unread, rows);
    // A start or a project change that came meanwhile has the dashboard now.
    if (generation == impl_->state.generation) {
      // A successful run shows its own result, never the count of its last phase (the analyses
      // after the work count what they count).
      dashboard(100.0, label_or_scan(own.run.label) + ": " + (result ? *result + " | " : std::string()) + status,
                detail);
      impl_->state.ended_iso = ended_at;
      save(status);
    }
    shown(status, detail);
  };
  if (from_lines || own.run.started_at.empty()) return show(own.unread, {}, own.result, own.ended_at);
  impl_->shell.jobs().start(
      JobRequest{"QuorviaScanState", "scan:own-end", impl_->page()},
      impl_->state.run_root.empty() ? impl_->shell.current_project() : project_at(impl_->state.run_root),
      [stored = own.run](JobContext& context) { return read_stored_end(context.project(), stored); },
      [show, own](const StoredEnd& end) {
        std::optional<std::string> result = own.result;
        if (!result && end.status == "ok" && !end.result.empty()) result = end.result;
        // The end its process recorded, not the moment the window saw it exit: on a busy machine
        // that comes seconds later, and a run from a terminal that ended in between is newer
        // than this one (show_newest_run compares recorded ends).
        const bool recorded_end = end.recorded && QDateTime::fromString(q(end.finished_at), Qt::ISODate).isValid();
        // A run that recorded nothing of its own (a download) is known by its lines alone.
        if (end.recorded)
          show(unread_ids(end.unread), end.unread, result, recorded_end ? end.finished_at : own.ended_at);
        else
          show(own.unread, {}, result, own.ended_at);
      },
      [show, own](std::exception_ptr) { show(own.unread, {}, own.result, own.ended_at); });
}

}  // namespace quorvia::desktop
