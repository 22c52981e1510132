// The parser of the scan manager and its dispatch. Each subcommand binds its options to
// its own ManagerArgs; switch pairs write one setting in the order given on the command
// line (trigger_on_parse), so the last of a pair wins. Writers run under the project
// writer lock of the folder they work on; everything that fails maps to one exit code.
#include "scan_manager/command_line.h"

#include <CLI/CLI.hpp>
#include <signal.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <map>
#include <memory>

#include "portal/common/stop_request.h"
#include "portal/common/cli_german.h"
#include "portal/cli/portal_cli.h"
#include "portal/common/errors.h"
#include "portal/common/text.h"
#include "portal/scan/scan_runs.h"
#include "portal/scan/session_pass.h"
#include "portal/scan/writer_runs.h"
#include "portal/setup/database.h"
#include "portal/store/settings.h"
#include "scan_manager/command_record.h"
#include "scan_manager/deep_scan.h"
#include "scan_manager/document_stock_flows.h"
#include "scan_manager/gui_entry.h"
#include "scan_manager/internal_reports_server.h"
#include "scan_manager/rescans.h"
#include "scan_manager/run_environment.h"
#include "scan_manager/run_log.h"
#include "scan_manager/scheduled_maintenance.h"
#include "scan_manager/thin_commands.h"
#include "scan_manager/writer_lock.h"

namespace quorvia::scan {

namespace {

using Flow = std::function<int(const ManagerArgs&)>;

// One row of the command table, which drives three places: Parser turns it into a CLI11
// subcommand, subcommand() finds it by name, and scan_manager_main reads `writer` and calls `run`.
struct Subcommand {
  // Also the key that Parser's branches and scan_manager_main compare as text. Renaming a row
  // without them leaves the command with no option but --project-root and drops its special
  // handling at dispatch.
  const char* name;
  const char* help;
  // True makes scan_manager_main configure the project root, take the writer lock and keep a
  // CommandRecord around `run`; false calls `run` with none of these.
  bool writer;
  Flow run;
};

const std::vector<Subcommand>& subcommands() {
  // Built once, on the first call, and kept until the process ends, so the references subcommand()
  // hands out stay valid.
  static const std::vector<Subcommand> table = {
      {"gui", "GUI starten", false, [](const ManagerArgs& a) { return run_gui(a); }},
      {"deep-scan", "Tiefenscan starten oder fortsetzen", true, [](const ManagerArgs& a) { return managed_deep_scan(a); }},
      {"bootstrap", "Erstdaten aus einer URL-Liste oder dem Sitzungskalender abrufen oder fortsetzen", true,
       [](const ManagerArgs& a) { return managed_bootstrap(a); }},
      {"rescan", "Nachscan starten", true, [](const ManagerArgs& a) { return managed_rescan(a); }},
      {"prescan", "Alle bekannten und neu veröffentlichten zukünftigen Sitzungen prüfen", true,
       [](const ManagerArgs& a) { return managed_prescan(a); }},
      {"download-documents", "Fehlende PDF-Dokumente für ausgewählte oder alle Mandanten lokal laden", true,
       managed_download_documents},
      {"status", "Status als JSON ausgeben", false, managed_status},
      {"maintain", "Wartung nach beendetem Scan starten", true, managed_maintenance},
      {"reports", "Stabile Reports und Scanstand-Grafik aktualisieren", true, managed_export_reports},
      {"normalize-ocr", "PDF-Texte fortsetzbar normalisieren und interne Prüftabellen aktualisieren", true,
       managed_normalize_ocr},
      {"classify-documents", "Bebauungspläne, Finanzdokumente und Satzungen inkrementell einordnen", true,
       managed_classify_documents},
      {"historical-memberships", "Mandatsträgerseiten getrennt nach Wahlperiode abrufen", false,
       managed_historical_memberships},
      {"internal-reports", "Interne, nicht verlinkte Prüftabellen mit gespeicherten OCR-Ausnahmen öffnen", false,
       managed_internal_reports},
      {"serve", "Lokalen Webserver starten", false, managed_serve},
      // Not one of the writers run under the lock by the dispatch: it takes the lock itself,
      // so that a refusal is recorded in its state file instead of only ending the process.
      {SCHEDULED_MAINTENANCE_COMMAND, "Tägliche Prüfung der automatischen Daten-Updates (für die crontab)", false,
       managed_scheduled_maintenance},
  };
  return table;
}

// Finds the row for a command as typed, aliases included. It never returns a placeholder: a name
// outside the table throws.
const Subcommand& subcommand(const std::string& command) {
  // ManagerArgs::command keeps the typed word, so "continue" and "new" are mapped to their row
  // here. An alias added in Parser needs its counterpart in this line, or the command parses and
  // then fails in the lookup.
  const std::string name = command == "continue" || command == "new" ? "deep-scan" : command;
  for (const auto& item : subcommands())
    if (name == item.name) return item;
  // The parser accepts only names from the table and its aliases, so this points to a mismatch in
  // the program, not to a typing error of the user.
  throw std::logic_error("unbekannter Unterbefehl " + command);
}

constexpr const char* HELP_PROJECT_ROOT = "Projektordner; Standard: EXE-Ordner oder QUORVIA_HOME";
constexpr const char* HELP_DOWNLOAD_MANDANT = "PDFs nur für diesen Mandanten laden; mehrfach verwendbar";

// Called once for the top level and once per subcommand, each time with a different ManagerArgs,
// so the option is accepted on either side of the subcommand; parse_manager_args joins the two
// values.
void add_common_arguments(CLI::App* app, ManagerArgs& a) {
  app->add_option("--project-root", a.project_root, HELP_PROJECT_ROOT);
}

// Two switches that write one setting; the one given last wins.
void add_switch_pair(CLI::App* app, const std::string& on, const std::string& off, bool& target,
                     const std::string& on_help, const std::string& off_help) {
  // Without trigger_on_parse CLI11 runs the callbacks after parsing, in the order the options were
  // defined, and `off` would win whenever both are given. With it, "--keep-stale-runs
  // --close-stale-runs" sets false, then true, and ends as true. The callbacks hold `target` by
  // reference, so it must outlive the parse.
  app->add_flag_callback(on, [&target] { target = true; }, on_help)->trigger_on_parse();
  app->add_flag_callback(off, [&target] { target = false; }, off_help)->trigger_on_parse();
}

void add_repeatable(CLI::App* app, const std::string& name, std::vector<std::string>& target,
                    const std::string& help) {
  // A vector option would otherwise go on taking the words that follow it. Here each occurrence
  // takes exactly one value and take_all keeps them all: "--mandant A --mandant B" gives {A, B}.
  app->add_option(name, target, help)->expected(1)->allow_extra_args(false)->take_all();
}

void add_download_options(CLI::App* app, ManagerArgs& a) {
  app->add_flag("--quiet", a.quiet, "Weniger Fortschrittszeilen ausgeben");
  app->add_flag("--no-download-docs", a.no_download_docs, "PDFs nicht herunterladen");
  add_repeatable(app, "--download-mandant", a.download_mandant, HELP_DOWNLOAD_MANDANT);
}

// Offered only to commands that call this. For the others close_stale_runs keeps the value
// ManagerArgs starts with, and scan_manager_main acts on it for writers all the same.
void add_stale_switch(CLI::App* app, ManagerArgs& a) {
  add_switch_pair(app, "--close-stale-runs", "--keep-stale-runs", a.close_stale_runs,
                  "Als laufend markierte Scanläufe vorher schließen (Standard)",
                  "Als laufend markierte Scanläufe nicht schließen");
}

// Sets no defaults of its own: an option not given leaves the field as ManagerArgs initialises it.
// "(Standard)" in the help is only text and has to be kept in step with those initial values by
// hand.
void add_deep_arguments(CLI::App* app, ManagerArgs& a) {
  app->add_option("--years", a.years,
                  "Jahre, z. B. auto oder 2003:2027; auto=" + portal::default_scrape_years());
  app->add_option("--months", a.months, "Monate, z. B. all oder 1,2,3");
  app->add_option("--delay", a.delay, "Pause zwischen Portalabrufen in Sekunden");
  app->add_option("--status-every", a.status_every, "Statusmeldung alle N Sekunden; 0 = aus");
  app->add_option("--progress-every", a.progress_every, "Fortschritt alle N Einträge ausgeben");
  app->add_option("--crawl-progress-every", a.crawl_progress_every, "Crawl-Fortschritt alle N Seiten ausgeben");
  app->add_option("--max-crawl-rounds", a.max_crawl_rounds, "Höchstzahl der Public-Crawl-Runden");
  app->add_option("--link-batch", a.link_batch, "URLs je Linkprüfung");
  add_switch_pair(app, "--refresh-variable-data", "--skip-variable-refresh", a.refresh_variable_data,
                  "Alle Kalendersitzungen erneut einlesen (Standard)", "Vorhandene Sitzungen überspringen");
  add_switch_pair(app, "--crawl-until-stable", "--single-public-crawl", a.crawl_until_stable,
                  "Public-Crawl wiederholen, bis nichts Neues entsteht (Standard)", "Höchstens eine Crawl-Runde");
  // As the help says, this pair counts only together with --single-public-crawl. The parser does
  // not enforce that; both settings are passed on as given.
  add_switch_pair(app, "--run-public-crawl", "--skip-public-crawl", a.run_public_crawl,
                  "Mit --single-public-crawl: eine Crawl-Runde (Standard)",
                  "Mit --single-public-crawl: keinen Public-Crawl");
  app->add_flag("--check-all-unchecked-links", a.check_all_unchecked_links,
                "Alle noch ungeprüften URLs batchweise prüfen");
  app->add_flag("--skip-link-check", a.skip_link_check, "Keine Linkprüfung");
  app->add_flag("--only-problematic-links", a.only_problematic_links, "Nur problematische URLs prüfen");
  add_download_options(app, a);
  add_stale_switch(app, a);
}

// The CLI11 app together with the storage its options write into. The options hold references to
// `top` and to the objects in `per_command`, so a Parser is built in place, used for one parse and
// not copied; the result is copied out before it goes.
struct Parser {
  CLI::App app{"GUI- und CLI-Manager fuer den privaten Quorvia-Tiefenscan.", "Ratssonde"};
  // Receives what stands before the subcommand; only project_root is bound to it.
  ManagerArgs top;
  // Keyed by the same CLI::App pointers that get_subcommands() returns after the parse. Each
  // object is allocated on its own and must keep its address while options refer to it.
  std::map<const CLI::App*, std::unique_ptr<ManagerArgs>> per_command;

  // Call it once per subcommand: a second call would replace the object and leave the options
  // already bound to the first one dangling.
  ManagerArgs& args_of(CLI::App* sub) {
    auto& slot = per_command[sub];
    slot = std::make_unique<ManagerArgs>();
    return *slot;
  }

  Parser() {
    portal::cli::use_german_texts(app, "Ratssonde");
    // No subcommand is allowed and means the window; with at most one, the first entry of
    // get_subcommands() is the whole choice.
    app.require_subcommand(0, 1);
    add_common_arguments(&app, top);

    for (const auto& item : subcommands()) {
      CLI::App* sub = app.add_subcommand(item.name, item.help);
      sub->group("Unterbefehle");
      if (CLI::Option* help = sub->get_help_ptr()) help->group("Optionen");
      ManagerArgs& a = args_of(sub);
      add_common_arguments(sub, a);
      // Commands without a branch below, such as status or reports, take only --project-root.
      const std::string name = item.name;
      if (name == "deep-scan") {
        // CLI11 reports the primary name for an alias; typed_name recovers the word the user
        // wrote.
        sub->alias("continue");
        sub->alias("new");
        add_deep_arguments(sub, a);
      } else if (name == "bootstrap") {
        // Defaults that differ by command are set on that command's own ManagerArgs before the
        // parse; an option given on the command line then overwrites them. Here progress comes
        // every 25 sessions unless --progress-every says otherwise.
        a.progress_every = 25;
        sub->add_option("--seed-file", a.seed_file,
                        "CSV/TXT mit öffentlichen Sitzungs-URLs; leer = Liste im Projektordner, ohne Liste der "
                        "Sitzungskalender");
        sub->add_option("--years", a.years,
                        "Jahre des Sitzungskalenders, wenn keine Liste vorliegt, z. B. auto oder 2003:2027; auto=" +
                            portal::default_scrape_years());
        sub->add_option("--delay", a.delay, "Pause zwischen Portalabrufen in Sekunden");
        sub->add_option("--status-every", a.status_every, "Statusmeldung alle N Sekunden; 0 = aus");
        sub->add_option("--progress-every", a.progress_every, "Fortschritt alle N Sitzungen ausgeben");
        sub->add_option("--limit-sessions", a.limit_sessions, "Nur für Tests: Anzahl Sitzungen begrenzen");
        sub->add_flag("--refresh-existing", a.refresh_existing, "Bereits vorhandene Sitzungen erneut abrufen");
        add_download_options(sub, a);
        add_stale_switch(sub, a);
      } else if (name == "rescan") {
        // Any other word is a parse error, so the command ends with EXIT_USAGE before a flow
        // starts.
        sub->add_option("--scope", a.scope, "Umfang: due, recent oder all")
            ->check(CLI::IsMember({"due", "recent", "all"}));
        sub->add_option("--days", a.days, "Rückgriff in Tagen für scope recent");
        sub->add_option("--limit", a.limit, "0 bedeutet ohne Limit");
        sub->add_option("--delay", a.delay, "Pause zwischen Portalabrufen in Sekunden");
        sub->add_option("--status-every", a.status_every, "Statusmeldung alle N Sekunden; 0 = aus");
        sub->add_option("--progress-every", a.progress_every, "Fortschritt alle N Sitzungen ausgeben");
        sub->add_flag("--automatic", a.automatic, portal::automatic_option_help());
        add_download_options(sub, a);
        add_stale_switch(sub, a);
      } else if (name == "prescan") {
        a.progress_every = 25;
        sub->add_option("--delay", a.delay, "Pause zwischen Portalabrufen in Sekunden");
        sub->add_option("--progress-every", a.progress_every, "Fortschritt alle N Sitzungen ausgeben");
        sub->add_flag("--automatic", a.automatic, portal::automatic_option_help());
        add_download_options(sub, a);
      } else if (name == "download-documents") {
        // The parser neither demands one of these two options nor forbids both; the combination
        // reaches managed_download_documents as typed.
        add_repeatable(sub, "--mandant", a.mandant, "Zu ladender Mandant; mehrfach verwendbar");
        sub->add_flag("--all-mandants", a.all_mandants, "Dokumente aller Mandanten laden");
        sub->add_option("--delay", a.delay, "Pause zwischen Dokumenten in Sekunden");
        sub->add_flag("--skip-analysis", a.skip_analysis, "Fach- und Logikauswertungen danach nicht aktualisieren");
      } else if (name == "normalize-ocr") {
        // The field is shared with rescan, which keeps the initial value of ManagerArgs; here an
        // omitted --limit has to mean all texts.
        a.limit = 0;
        sub->add_flag("--force", a.force,
                      "Auch bereits mit der aktuellen Wörterbuch- und Profilversion bearbeitete PDFs erneut prüfen");
        sub->add_option("--limit", a.limit, "Nur die ersten N PDF-Texte prüfen; 0 bedeutet ohne Begrenzung");
        sub->add_flag("--skip-analysis", a.skip_analysis,
                      "Abstimmungen, Fristen und logische Befunde anschließend nicht neu berechnen");
      } else if (name == "classify-documents") {
        sub->add_flag("--force", a.force, "Auch unveränderte PDF-Dokumente erneut fachlich einordnen");
      } else if (name == "historical-memberships") {
        a.limit = 0;
        a.progress_every = 50;
        sub->add_option("--period", a.period, "Nur eine Wahlperiode, z. B. 2023-2028 oder 5");
        sub->add_option("--limit", a.limit, "Nur für Tests: maximale Personenzahl, 0 = alle");
        sub->add_option("--delay", a.delay, "Pause zwischen Portalabrufen in Sekunden");
        sub->add_option("--progress-every", a.progress_every, "Fortschritt alle N Seiten ausgeben");
        sub->add_flag("--quiet", a.quiet, "Nur das Endergebnis ausgeben");
        sub->add_flag("--refresh-existing", a.refresh_existing,
                      "Bereits gespeicherte historische Personenseiten erneut abrufen");
      } else if (name == "internal-reports") {
        a.port = 0;
        sub->add_option("--port", a.port, "Lokaler Port; 0 wählt automatisch einen freien Port");
        sub->add_flag("--no-browser", a.no_browser, "Übersicht nicht automatisch im Browser öffnen");
      } else if (name == "serve") {
        // The same number as DEFAULT_SERVER_PORT of the web server, written out again: change both
        // together. internal-reports shares the field but starts from 0.
        a.port = 8765;
        sub->add_option("--host", a.host, "Adresse des Webservers");
        sub->add_option("--port", a.port, "Port des Webservers");
      }
    }
    // Stands after the loop, so the app handed over already has every subcommand with its options.
    portal::cli::check_numbers(app);
  }
};

// The subcommand as typed: the first argument that is neither a top-level option nor
// its value. CLI11 keeps only the primary name of an alias.
std::string typed_name(const std::vector<std::string>& args, const CLI::App& sub) {
  // Example: for "--project-root continue new" the first word is an option and "continue" its
  // value, so both are skipped and "new" is returned. Without the skip, a folder named like an
  // alias would be taken for the command.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& token = args[i];
    if (token == "--project-root") {
      ++i;
      continue;
    }
    // Covers "--project-root=DIR" too, where option and value are one token. A new top-level
    // option that takes a separate value needs a skip like the one above.
    if (text::starts_with(token, "-")) continue;
    // check_name accepts the primary name as well as the aliases.
    if (sub.check_name(token)) return token;
  }
  return sub.get_name();
}

}  // namespace

// The argument's type picks the form. A plain int converts equally well to double and to
// std::int64_t, so between these two overloads it needs a cast.
std::string number_arg(double value) { return text::python_float(value); }
std::string number_arg(std::int64_t value) { return std::to_string(value); }

// Takes aliases as well, and throws std::logic_error for a name that is not in the table.
bool is_writer_command(const std::string& command) { return subcommand(command).writer; }

// Returns only when there is a command to run. Help and usage errors leave as ExitRequest after
// their text was printed, and the caller turns that into the exit code.
ManagerArgs parse_manager_args(const std::vector<std::string>& args) {
  Parser parser;
  try {
    // CLI11 takes the arguments of a vector from its back, so the first one has to stand last.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    parser.app.parse(reversed);
  } catch (const CLI::CallForHelp& e) {
    throw ExitRequest(parser.app.exit(e, std::cout, std::cerr));
  } catch (const CLI::CallForAllHelp& e) {
    throw ExitRequest(parser.app.exit(e, std::cout, std::cerr));
  } catch (const CLI::ParseError& e) {
    // The help requests above derive from ParseError and must be caught before it, or asking for
    // help would count as wrong usage. CLI11's own code, which differs by kind of error, is
    // dropped in favour of one.
    parser.app.exit(e, std::cout, std::cerr);
    throw ExitRequest(EXIT_USAGE);
  }
  // A --project-root before the subcommand names the folder as much as one after it, which
  // wins when both are given. Dropping it would make the command work in the program's
  // own folder instead of the one the user named.
  auto chosen = parser.app.get_subcommands();
  if (chosen.empty()) {
    // Without a subcommand the window opens with every other default.
    ManagerArgs gui;
    // "gui" is an ordinary row of the table, so the dispatch needs no special case for a call
    // without a subcommand.
    gui.command = "gui";
    gui.project_root = parser.top.project_root;
    return gui;
  }
  // A copy, because the parser and its ManagerArgs end with this function.
  ManagerArgs result = *parser.per_command.at(chosen.front());
  result.command = typed_name(args, *chosen.front());
  if (result.project_root.empty()) result.project_root = parser.top.project_root;
  return result;
}

namespace {

// A non-zero code leaves as an exception, so a flow made of several portal calls stops at the
// first that fails without checking each one. A normal return is therefore always 0.
int run_portal_code(const std::vector<std::string>& args) {
  int code = portal::cli::run_portal_cli(args);
  if (code != 0) throw ExitRequest(code);
  return code;
}

}  // namespace

// Prints the command as a heading first; std::endl flushes it, so it stands before the portal
// command's own output. call_portal does the same work without the heading.
void run_portal(const std::vector<std::string>& args) {
  std::cout << std::endl << ">>> quorvia " << text::join(args, " ") << std::endl;
  run_portal_code(args);
}

void call_portal(const std::vector<std::string>& args) { run_portal_code(args); }

// Turns every outcome into an exit code: parsing and dispatch both lie inside the try, so help,
// usage errors and failing flows end in the one handler at the bottom.
int scan_manager_main(const std::vector<std::string>& args) {
  portal::cli::configure_stdio();
  // A reader that left the pipe must not end the run: writes to it fail and the run log goes on.
  ::signal(SIGPIPE, SIG_IGN);
  portal::install_interrupt_handler();
  try {
    const ManagerArgs parsed = parse_manager_args(args);
    const Subcommand& command = subcommand(parsed.command);
    // Commands that are no writers go no further: the steps below, from the project root to the
    // record, are not done for them here.
    if (!command.writer) return command.run(parsed);
    const auto root =
        configure_project_root(parsed.project_root, begins_project(parsed.command) ? portal::ProjectStart::Begin
                                                                                   : portal::ProjectStart::Existing);
    // The report export works on the database as it is found: without one it makes nothing, not
    // the lock's folder, not its run log.
    if (command.name == std::string("reports")) portal::require_database();
    // Taken before stale runs are closed and before the record is opened. Being declared before
    // `record`, it is destroyed after it, so the record's last entry is written while the lock is
    // still held.
    ProjectWriterLock lock(root, parsed.command);
    // A run left "running" by a killed process would keep maintenance out for good. The
    // first load, the deep scan and the rescan close stale runs in their own first step.
    const bool closes_stale_itself = command.name == std::string("deep-scan") ||
                                     command.name == std::string("bootstrap") || command.name == std::string("rescan");
    if (parsed.close_stale_runs && !closes_stale_itself) {
      // Says nothing when no run had to be closed.
      if (const std::int64_t closed = close_dead_runs(); closed > 0)
        std::cout << stale_runs_closed_line(closed) << std::endl;
    }
    // Whether the process reaches the end of its command is recorded beside its scan runs: a
    // process killed after its last scan run ended "ok" (in the analyses, between two steps) has
    // not done its work.
    CommandRecord record(parsed.command);
    int code = 0;
    try {
      code = command.run(parsed);
    } catch (...) {
      // Recorded here and rethrown unchanged, so the outer handler derives its message and code
      // from the same exception.
      const std::exception_ptr failure = std::current_exception();
      record.end(describe_failure(failure).code, failure_report_text(failure));
      throw;
    }
    // Reached with a non-zero code too: a flow may report failure by its return value instead of
    // throwing.
    record.end(code, {});
    return code;
  } catch (...) {
    FailureReport report = describe_failure(std::current_exception());
    // The message may be empty; then the exit code alone tells the outcome.
    if (!report.message.empty()) std::cerr << report.message << std::endl;
    return report.code;
  }
}

}  // namespace quorvia::scan
