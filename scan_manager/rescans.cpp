// Pre-scan and rescans. Both own their scan runs: a failure (an interrupt included)
// rolls back what is open, closes the run as "error" or "stopped" with the failure's
// text and travels on, so the command ends with exit code 1 and the state file keeps
// the last successful pre-scan.
#include "scan_manager/rescans.h"

#include <algorithm>
#include <iostream>
#include <nlohmann/json.hpp>

#include "portal/common/errors.h"
#include "portal/common/failure_text.h"
#include "portal/common/files.h"
#include "portal/common/json_writer.h"
#include "portal/common/stop_request.h"
#include "portal/common/text.h"
#include "portal/scan/scan_options.h"
#include "portal/scan/scan_runs.h"
#include "portal/scan/session_pass.h"
#include "portal/scraper/scraper.h"
#include "portal/setup/database.h"
#include "portal/setup/schema.h"
#include "portal/store/db.h"
#include "portal/store/document_storage.h"
#include "portal/store/file_journal.h"
#include "portal/store/settings.h"
#include "portal/store/unread_sessions.h"
#include "scan_manager/command_line.h"
#include "scan_manager/progress_lines.h"
#include "scan_manager/run_log.h"

namespace quorvia::scan {

namespace {

// Scrapes council sessions in two flows: a pre-scan of the coming months, and a rescan that runs
// this pre-scan first and then either hands the due queue to the portal command or scrapes stored
// past sessions itself. Where sessions are scraped here, a run row is begun, a SessionPass plans
// the ids, scan_sessions works through them, and guarded closes the row if anything throws. The
// logical checks follow the scraping. FlowSteps supplies those checks, the portal command and the
// analyses of a full rescan as callables, and the pre-scan's state file is written only after its
// run has closed as "ok".
portal::ScraperOptions scraper_options(const ManagerArgs& args, bool verify_inventory) {
  // An empty list means the option was not given, which is passed on as nullopt and not as a
  // choice of no names.
  const std::optional<std::vector<std::string>> names =
      args.download_mandant.empty() ? std::nullopt : std::optional(args.download_mandant);
  const portal::DownloadScope scope =
      portal::resolve_scan_download_scope(portal::ROOT(), args.no_download_docs, names);
  portal::ScraperOptions options;
  options.polite_delay = args.delay;
  options.download_docs = scope.download_documents;
  if (scope.mandants) options.download_mandants = std::vector<std::string>(scope.mandants->begin(), scope.mandants->end());
  options.quiet = args.quiet;
  // Clamped while still 64 bits wide: an interval of 5000000000 becomes 1000000000, where the bare
  // cast to int would change its value.
  options.progress_every = static_cast<int>(std::clamp<std::int64_t>(portal::progress_interval(args.progress_every), 1,
                                                                     1000000000));
  options.verify_document_inventory = verify_inventory;
  return options;
}

// Scrapes `ids` (a pass's plan) in order with one "<label>: i/N session_id=<id>" line where the
// quiet rule allows (the first, every Nth, the last, and one at least every 10 s). A session
// whose page cannot be read is skipped and named (session_pass.h); the pass's closing lines name
// them all.
void scan_sessions(portal::SessionPass& pass, const std::vector<std::int64_t>& ids, const std::string& label,
                   const ManagerArgs& args) {
  const auto total = static_cast<std::int64_t>(ids.size());
  portal::ProgressMarks marks(total, args.progress_every);
  for (std::int64_t i = 1; i <= total; ++i) {
    // Asked before each session, so a stop request is noticed between two sessions and not only at
    // the end of a long list.
    portal::check_stop();
    const std::int64_t id = ids[static_cast<std::size_t>(i - 1)];
    if (marks.due(i) || !args.quiet)
      std::cout << label << ": " << i << "/" << total << " session_id=" << id << std::endl;
    pass.scrape(id);
  }
  // Callers read skipped(), the retry counts and the notes of the pass only after this call.
  pass.finish();
}

// The full rescan does not come through here: it calls the checks itself, with the time stamp its
// vote rebuild used and without progress lines.
void run_logical_checks(portal::Connection& con, const FlowSteps& steps) {
  const std::int64_t found = steps.logical_checks(con, portal::now_iso(), print_logical_progress);
  std::cout << "Logische Widersprüche aktualisiert: " << found << " neue Befunde." << std::endl;
}

// The rollback comes first so that half-done work is no longer open when finish_run writes the
// closing status.
void close_failed_run(portal::Connection& con, std::int64_t run_id, const std::string& status,
                      const std::string& note) {
  try {
    con.rollback();
  } catch (const portal::DatabaseError&) {
    // Nothing open to roll back.
  }
  portal::finish_run(con, run_id, status, note);
}

// Runs `body`; a failure closes the run first, then travels on.
template <class Body>
void guarded(portal::Connection& con, std::int64_t run_id, Body&& body) {
  // Closes the run only on failure; on success the body or its caller must call finish_run. The
  // Interrupted handler has to stand first, or a stop by the user would be recorded as an error.
  try {
    body();
  } catch (const portal::Interrupted&) {
    close_failed_run(con, run_id, "stopped", "");
    throw;
  } catch (const std::exception& e) {
    close_failed_run(con, run_id, "error", failure_text(e));
    throw;
  } catch (...) {
    close_failed_run(con, run_id, "error", "Unbekannter Fehler");
    throw;
  }
}

std::string two_digits(unsigned value) { return (value < 10 ? "0" : "") + std::to_string(value); }

}  // namespace

// Unites three sources in one set, so an id found twice is scraped once and the result is
// ascending: sessions unread so far, stored sessions from the reference day on, and calendar
// entries that are new or may lie ahead.
std::vector<std::int64_t> prescan_target_ids(portal::Connection& con, const std::set<std::int64_t>& discovered_ids,
                                             const Date& reference) {
  const std::string reference_text = iso_date(reference);
  // Sessions whose page a run could not read are targets of every pre-scan, and so of every
  // rescan, until they are stored; the pass tries them last and, when it is automatic, those
  // that seem gone for good only rarely (session_pass.h).
  std::set<std::int64_t> targets;
  for (const portal::UnreadSession& unread : portal::unread_sessions(con)) targets.insert(unread.session_id);
  std::map<std::int64_t, std::string> stored;
  for (const auto& row : con.query("SELECT id, COALESCE(session_date, '') FROM sessions")) {
    const std::string date = row.str_at(1);
    stored.emplace(row.int_at(0), date);
    // ISO dates sort as text in calendar order, so no parsing is needed. A stored session without
    // a date is not a target by this rule; it becomes one below if the calendar lists it.
    if (!date.empty() && date >= reference_text) targets.insert(row.int_at(0));
  }
  for (std::int64_t id : discovered_ids) {
    auto found = stored.find(id);
    if (found == stored.end()) {
      targets.insert(id);
      continue;
    }
    // The calendar is read by whole months, so it also lists days already past. With the 10th as
    // reference, a stored session of the 3rd is left out and one of the 10th is kept. A date that
    // does not parse counts as possibly ahead.
    const auto date = parse_iso_date(found->second);
    if (!date || *date >= reference) targets.insert(id);
  }
  return {targets.begin(), targets.end()};
}

std::filesystem::path write_prescan_state(const std::filesystem::path& root, const std::string& reference_date,
                                          const std::string& finished_at, const PrescanResult& result) {
  // ordered_json keeps the keys in the order of these assignments; the plain json type would sort
  // them by name.
  nlohmann::ordered_json state;
  state["last_success_date"] = reference_date;
  state["last_success_at"] = finished_at;
  state["calendar_sessions"] = result.calendar_sessions;
  state["scanned_sessions"] = result.scanned_sessions;
  state["new_sessions"] = result.new_sessions;
  state["new_documents"] = result.new_documents;
  state["new_appearances"] = result.new_appearances;
  const std::filesystem::path path = root / "data" / PRESCAN_STATE_NAME;
  portal::make_project_folder(root, path.parent_path());
  files::atomic_write(path, text::dump_json(state));
  return path;
}

PrescanResult prescan_future_sessions(const ManagerArgs& args, const FlowSteps& steps) {
  const auto root = configure_project_root(args.project_root, portal::ProjectStart::Existing);
  portal::Connection con = connect();
  const std::int64_t run_id = portal::begin_run(con, "prescan", "future sessions and documents");
  PrescanResult result;
  // Taken once, so a pre-scan running past midnight uses the same day for its months, its targets
  // and the state file.
  const Date reference = today_date();
  std::string success_note;
  std::string retried_line;
  guarded(con, run_id, [&] {
    // Lives inside the body, so it is destroyed before the run is closed and the connection goes,
    // on success and on failure alike.
    portal::SessionNetScraper scraper(con, run_id, scraper_options(args, false));
    // The known ids and both table counts are the baseline for "new" and must be read before
    // anything is scraped; afterwards the fresh rows would already be in them.
    std::set<std::int64_t> known;
    for (const auto& row : con.query("SELECT id FROM sessions")) known.insert(row.int_at(0));
    const std::int64_t documents_before = table_count(con, "documents");
    const std::int64_t appearances_before = table_count(con, "document_appearances");

    const int year = static_cast<int>(reference.year());
    const auto month = static_cast<unsigned>(reference.month());
    // Runs from the current month to December, followed by the whole next year: in November that
    // is 2 + 12 = 14 months, in January 24.
    std::vector<int> months_this_year;
    for (unsigned m = month; m <= 12; ++m) months_this_year.push_back(static_cast<int>(m));
    std::set<std::int64_t> discovered;
    for (auto id : scraper.discover_sessions({year}, months_this_year)) discovered.insert(id);
    for (auto id : scraper.discover_sessions({year + 1}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})) discovered.insert(id);

    std::int64_t new_ids = 0;
    for (auto id : discovered)
      if (!known.count(id)) ++new_ids;
    portal::SessionPass pass(scraper, args.automatic);
    const auto targets = prescan_target_ids(con, discovered, reference);
    // The future and new calendar sessions are the pre-scan's own; the sessions unread before
    // are tried again apart from them, and counted apart.
    std::int64_t future = 0;
    // Counted over the targets and not over the plan, so it covers the pre-scan's own sessions
    // whatever plan() does with those unread before.
    for (auto id : targets)
      if (!pass.was_unread(id)) ++future;
    const std::vector<std::int64_t> planned = pass.plan(targets);
    std::cout << "Zukunftskalender geprueft: " << year << "-" << two_digits(month) << " bis " << year + 1
              << "-12; " << discovered.size() << " Kalendereintraege, " << new_ids << " neue und " << future
              << " zu pruefende Sitzung(en)." << std::endl;
    pass.print_plan(planned);
    scan_sessions(pass, planned, "Vorscan Sitzung", args);

    // Only sessions that were not already unread count against the pre-scan's own total: 40 of
    // them with 3 skipped give "37 von 40 Zukunftssitzungen gelesen" in the note.
    std::int64_t future_unread = 0;
    for (const auto& skipped : pass.skipped())
      if (!pass.was_unread(skipped.session_id)) ++future_unread;
    result.calendar_sessions = static_cast<std::int64_t>(discovered.size());
    result.scanned_sessions = future;
    result.new_sessions = new_ids;
    // A difference of row counts and so a net figure: rows removed meanwhile lower it, and if more
    // go than come it is held at 0.
    result.new_documents = std::max<std::int64_t>(0, table_count(con, "documents") - documents_before);
    result.new_appearances =
        std::max<std::int64_t>(0, table_count(con, "document_appearances") - appearances_before);
    // Still inside the guarded body: if the checks fail, the run closes as "error" and no state
    // file is written, although the sessions were scraped.
    run_logical_checks(con, steps);
    success_note = (future_unread == 0 ? std::to_string(future) + " Zukunftssitzungen geprueft; "
                                       : std::to_string(future - future_unread) + " von " + std::to_string(future) +
                                             " Zukunftssitzungen gelesen; ") +
                   std::to_string(result.new_sessions) + " Sitzungen, " + std::to_string(result.new_documents) +
                   " Dokumente und " + std::to_string(result.new_appearances) + " Zuordnungen neu" +
                   pass.retried_note() + pass.deferred_note() + pass.note();
    if (pass.retried() > 0 || !pass.deferred().empty())
      retried_line = ", bisher nicht lesbare: erneut versucht=" + std::to_string(pass.retried()) +
                     ", gelesen=" + std::to_string(pass.retried_read()) +
                     ", zurückgestellt=" + std::to_string(pass.deferred().size());
  });
  // Reached only when the body returned normally. The state file follows last, so it cannot name a
  // success whose run was not closed.
  portal::finish_run(con, run_id, "ok", success_note);
  con.close();
  write_prescan_state(root, iso_date(reference), portal::now_iso(), result);
  std::cout << "Vorscan fertig: Sitzungen=" << result.scanned_sessions << ", neu=" << result.new_sessions
            << ", Dokumente neu=" << result.new_documents << ", Zuordnungen neu=" << result.new_appearances
            << retried_line << "." << std::endl;
  return result;
}

// Returns the reason not to start, or nothing when the pre-scan may go ahead. A database file that
// does not exist is no reason to refuse.
std::optional<std::string> prescan_refusal() {
  const std::filesystem::path db = portal::DB_PATH();
  portal::DatabaseFileState state;
  try {
    state = portal::inspect_database_file(db, 5.0);
  } catch (const std::exception& error) {
    // No question of its format: an update the user confirms would meet the same failure.
    return failure_text(error);
  }
  if (!state.exists || state.current()) return std::nullopt;
  std::string reason;
  // The order of the tests matters: what reaches the last branch is neither newer nor of a lower
  // version and still not current, which leaves missing tables as the reason.
  if (state.newer) {
    reason = portal::newer_format_text(state.version);
  } else if (state.version < portal::DB_SCHEMA_VERSION) {
    reason = "Die Datenbank " + db.string() + " hat das ältere Format " + std::to_string(state.version) +
             "; benötigt wird Format " + std::to_string(portal::DB_SCHEMA_VERSION) + ".";
  } else {
    reason = "Der Datenbank " + db.string() + " fehlen Tabellen: " + text::join(state.missing_objects, ", ") + ".";
  }
  return reason +
         " Ein Vorscan ändert das Format der Datenbank nicht; bitte zuerst ihre Aktualisierung im "
         "Hauptfenster bestätigen (Schaltfläche „Status“) oder einen Tiefenscan starten.";
}

int managed_prescan(const ManagerArgs& args, const FlowSteps& steps) {
  const auto root = configure_project_root(args.project_root, portal::ProjectStart::Existing);
  return with_run_log("prescan", [&] {
    // Asked before prescan_future_sessions opens its connection, and inside the run log. The
    // function itself does not ask, so a rescan that calls it directly runs without this question.
    if (auto reason = prescan_refusal())
      throw UserError(std::string(APP_TITLE) + ": Vorscan nicht gestartet. " + *reason);
    std::cout << APP_TITLE << ": Vorscan zukünftiger Sitzungen startet in " << root.string() << std::endl;
    prescan_future_sessions(args, steps);
    return 0;
  });
}

namespace {

void rescan_due(const ManagerArgs& args, const FlowSteps& steps) {
  std::int64_t limit = args.limit;
  // The queue command is given a number in any case, so 0 or less is replaced by the sentinel; a
  // limit of 200 is passed on unchanged.
  if (limit <= 0) {
    limit = NO_LIMIT_SENTINEL;
    std::cout << "Limit 0 bedeutet ohne Limit; fuer die fällige Warteschlange wird " << NO_LIMIT_SENTINEL
              << " verwendet." << std::endl;
  }
  // The queue runs through a command line, so only options spelled out here reach it. A new option
  // in ManagerArgs that should apply to due sessions has to be added to this list too.
  std::vector<std::string> portal_args = {"rescan", "--limit", number_arg(limit), "--polite-delay",
                                          number_arg(args.delay), "--progress-every", number_arg(args.progress_every)};
  if (args.quiet) portal_args.push_back("--quiet");
  if (args.no_download_docs) portal_args.push_back("--no-download-docs");
  for (const auto& name : args.download_mandant) portal_args.insert(portal_args.end(), {"--download-mandant", name});
  // The rule of the automatic passes holds for the queue too: a due session that seems gone for
  // good, which the pre-scan has just left for later, is not asked here either.
  if (args.automatic) portal_args.push_back("--automatic");
  // No connection of this function is open while the portal command works; the one for the checks
  // is made afterwards. No run is begun here either, so a failure of the checks has no run row to
  // close.
  steps.run_portal(portal_args);
  portal::Connection con = connect();
  run_logical_checks(con, steps);
  con.close();
}

void rescan_known(const ManagerArgs& args, const FlowSteps& steps) {
  portal::Connection con = connect();
  const std::string start_note = "scope=" + args.scope + " days=" + std::to_string(args.days) +
                                 " limit=" + std::to_string(args.limit);
  const std::int64_t run_id = portal::begin_run(con, "managed-rescan", start_note);
  guarded(con, run_id, [&] {
    portal::SessionNetScraper scraper(con, run_id, scraper_options(args, args.scope == "all"));
    const std::string today = portal::today();
    // Strictly before today, because sessions from today on belong to the pre-scan that has just
    // run. Sessions without a date are left out.
    std::string sql =
        "SELECT id FROM sessions WHERE COALESCE(session_date, '') <> '' AND session_date < ?";
    portal::Params params = {today};
    if (args.scope == "recent") {
      // A cutoff comes back in either case; basis is empty when no earlier successful fetch was
      // found, and only the printed explanation differs. The other scopes set no lower bound and
      // use args.days only in the start note.
      const auto [cutoff, basis] = recent_rescan_cutoff(con, args.days);
      if (basis)
        std::cout << "Letzter erfolgreicher Datenabruf: " << iso_date(*basis) << "; Nachscan ab " << iso_date(cutoff)
                  << " (" << args.days << " Tage Rueckgriff)." << std::endl;
      else
        std::cout << "Kein letzter erfolgreicher Datenabruf gefunden; Nachscan ab " << iso_date(cutoff) << "."
                  << std::endl;
      sql += " AND session_date >= ?";
      params.emplace_back(iso_date(cutoff));
    }
    // Newest first, so the limit below keeps the latest sessions; the id settles the order among
    // sessions of one day.
    sql += " ORDER BY session_date DESC, id DESC";
    std::vector<std::int64_t> ids;
    for (const auto& row : con.query(sql, params)) ids.push_back(row.int_at(0));
    // With 500 matches and a limit of 200, the 300 oldest are dropped. 0 or less means no limit.
    if (args.limit > 0 && static_cast<std::int64_t>(ids.size()) > args.limit)
      ids.resize(static_cast<std::size_t>(args.limit));
    portal::SessionPass pass(scraper, args.automatic);
    // Planned after the cut, so sessions the pass defers are not replaced by older ones, and the
    // counts below refer to what the plan kept.
    ids = pass.plan(ids);
    std::cout << ids.size() << " bekannte Sitzungen werden nachgescannt (scope=" << args.scope << ")." << std::endl;
    pass.print_plan(ids);
    scan_sessions(pass, ids, "Nachscan bekannte Sitzungen", args);
    // Relies on each skipped session coming from the plan, which holds as scan_sessions scrapes
    // nothing else: 120 planned and 3 skipped give 117 read.
    const std::size_t read = ids.size() - pass.skipped().size();
    // Closed as "ok" before the analyses. If one of the steps below throws, guarded calls
    // finish_run for this run again, now with "error" or "stopped".
    portal::finish_run(con, run_id, "ok",
                       (pass.skipped().empty()
                            ? std::to_string(ids.size()) + " bekannte Sitzungen nachgescannt"
                            : std::to_string(read) + " von " + std::to_string(ids.size()) +
                                  " bekannten Sitzungen nachgescannt") +
                           pass.deferred_note() + pass.note());

    if (args.scope == "all") {
      portal::kill_point("full-rescan-analyses");
      // Votes before the logical checks, which read them.
      const std::string at = portal::now_iso();
      const std::string folder = (portal::REPORT_DIR() / "completeness").string();
      // Receives the planned ids, including those whose page was skipped, and one time stamp
      // shared with the votes and the checks.
      const CompletenessSummary report = steps.completeness_report(con, folder, run_id, ids, at);
      const std::int64_t votes = steps.vote_rebuild(con, at);
      // The empty callback means no "Logikprüfung" lines, and the number of findings is not
      // printed here.
      steps.logical_checks(con, at, {});
      std::cout << "Vollständigkeitsbericht: " << report.confirmed << "/" << report.sessions << " bestätigt; "
                << report.incomplete << " unvollständig; " << report.unchecked << " nicht geprüft." << std::endl;
      std::cout << "Abstimmungsauswertung aktualisiert: " << votes << " Ergebnisse." << std::endl;
    } else {
      run_logical_checks(con, steps);
    }
  });
  con.close();
}

}  // namespace

int managed_rescan(const ManagerArgs& args, const FlowSteps& steps) {
  const auto root = configure_project_root(args.project_root, portal::ProjectStart::Existing);
  return with_run_log("rescan", [&] {
    std::cout << APP_TITLE << ": Nachscan startet in " << root.string() << std::endl;
    // Done before the pre-scan begins a run, so that this command's own run is not among the open
    // ones.
    if (args.close_stale_runs) close_stale_runs("Vom Nachscan-Manager als stale geschlossen");
    StatusTicker ticker(args.status_every, "Nachscan");  // stopped on every way out
    ticker.start();
    // Runs for every scope. If it throws, the rescan ends here and no known session is scraped
    // again.
    prescan_future_sessions(args, steps);
    // Only "due" goes to the queue; any other scope lands in rescan_known, which treats "recent"
    // and "all" specially.
    if (args.scope == "due") rescan_due(args, steps);
    else rescan_known(args, steps);
    return 0;
  });
}

}  // namespace quorvia::scan
