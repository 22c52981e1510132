// The steps of the first load and the deep scan in their fixed order. Counts are read
// on short-lived connections between the portal steps, never across one.
#include "scan_manager/deep_scan.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <optional>

#include "portal/scan/scan_options.h"
#include "portal/scan/session_pass.h"
#include "portal/store/file_journal.h"
#include "portal/store/settings.h"
#include "scan_manager/command_line.h"
#include "scan_manager/progress_lines.h"
#include "scan_manager/run_log.h"

namespace quorvia::scan {

namespace {

void add_download_args(std::vector<std::string>& out, const ManagerArgs& args) {
  if (args.no_download_docs) out.push_back("--no-download-docs");
  for (const auto& name : args.download_mandant) out.insert(out.end(), {"--download-mandant", name});
}

// Growth of one crawl round: the rule looks at pages, links and URL checks only.
std::int64_t crawl_growth(const Counts& before, const Counts& after) {
  std::int64_t growth = 0;
  for (const char* key : {"public_pages", "public_links", "url_checks"})
    growth += count_of(after, key) - count_of(before, key);
  return growth;
}

void public_crawl(const ManagerArgs& args, const FlowSteps& steps) {
  if (args.crawl_until_stable) {
    std::cout << std::endl
              << "Public-Crawl laeuft bis keine neuen Seiten/Links/URL-Pruefeintraege mehr entstehen." << std::endl;
    for (std::int64_t round = 1; round <= args.max_crawl_rounds; ++round) {
      const std::string name = "Crawl-Runde " + std::to_string(round);
      const Counts before = steps.crawl_counts();
      print_counts(name + " vorher", before);
      steps.run_portal(crawl_args(args));
      const Counts after = steps.crawl_counts();
      print_counts(name + " nachher", after);
      const std::int64_t growth = crawl_growth(before, after);
      std::cout << name << ": neue Linkraum-Eintraege=" << growth << std::endl;
      if (growth <= 0) {
        std::cout << "Crawl ist stabil: keine neuen Links/Seiten/URL-Pruefeintraege." << std::endl;
        return;
      }
    }
    std::cout << "Maximale Crawl-Runden erreicht (" << args.max_crawl_rounds << "); ggf. erneut starten."
              << std::endl;
  } else if (args.run_public_crawl) {
    steps.run_portal(crawl_args(args));
  } else {
    std::cout << "Public-Crawl wurde uebersprungen." << std::endl;
  }
}

void link_check(const ManagerArgs& args, const FlowSteps& steps) {
  const std::int64_t batch = std::max<std::int64_t>(1, args.link_batch);
  if (args.skip_link_check) {
    std::cout << "Linkpruefung wurde uebersprungen." << std::endl;
  } else if (args.check_all_unchecked_links) {
    std::cout << std::endl << "Linkpruefung: alle noch ungeprueften URLs werden batchweise geprueft." << std::endl;
    std::int64_t previous = -1;
    for (;;) {
      const std::int64_t open = steps.unchecked_links();
      std::cout << "Noch ungepruefte URLs: " << open << std::endl;
      if (open <= 0) break;
      // A batch that cannot reach the unchecked rows (--only-problematic-links with an
      // unchecked row outside that set) would otherwise repeat for ever.
      if (previous >= 0 && open >= previous) {
        std::cout << "Noch ungepruefte URLs unveraendert (" << open << "); Linkpruefung wird beendet." << std::endl;
        break;
      }
      previous = open;
      steps.run_portal(check_links_args(args, batch, true));
    }
  } else {
    steps.run_portal(check_links_args(args, batch));
  }
}

}  // namespace

std::vector<std::string> bootstrap_args(const ManagerArgs& args) {
  std::vector<std::string> out = {"seed-scan", "--polite-delay", number_arg(args.delay), "--progress-every",
                                  number_arg(args.progress_every)};
  if (!args.seed_file.empty()) out.insert(out.end(), {"--seed-file", args.seed_file});
  if (args.limit_sessions != 0) out.insert(out.end(), {"--limit-sessions", number_arg(args.limit_sessions)});
  if (args.refresh_existing) out.push_back("--refresh-existing");
  if (args.quiet) out.push_back("--quiet");
  add_download_args(out, args);
  return out;
}

std::vector<std::string> scrape_args(const ManagerArgs& args) {
  std::vector<std::string> out = {"scrape", "--years", effective_years(args.years), "--months", args.months,
                                  "--polite-delay", number_arg(args.delay), "--progress-every",
                                  number_arg(args.progress_every)};
  if (args.quiet) out.push_back("--quiet");
  add_download_args(out, args);
  if (!args.refresh_variable_data) out.push_back("--skip-existing-sessions");
  return out;
}

std::vector<std::string> crawl_args(const ManagerArgs& args) {
  std::vector<std::string> out = {"crawl-public", "--max-pages", "0", "--polite-delay", number_arg(args.delay),
                                  "--progress-every", number_arg(args.crawl_progress_every)};
  if (args.quiet) out.push_back("--quiet");
  return out;
}

std::vector<std::string> people_memberships_args(const ManagerArgs& args) {
  std::vector<std::string> out = {"crawl-people-memberships", "--polite-delay", number_arg(args.delay),
                                  "--progress-every", number_arg(args.progress_every)};
  if (args.quiet) out.push_back("--quiet");
  return out;
}

std::vector<std::string> historical_memberships_args(const ManagerArgs& args) {
  std::vector<std::string> out = {"crawl-historical-memberships", "--polite-delay", number_arg(args.delay),
                                  "--progress-every", number_arg(args.progress_every)};
  if (args.quiet) out.push_back("--quiet");
  return out;
}

std::vector<std::string> check_links_args(const ManagerArgs& args, std::int64_t limit, bool unchecked_only) {
  std::vector<std::string> out = {"check-links", "--limit", number_arg(limit), "--polite-delay",
                                  number_arg(args.delay), "--progress-every", number_arg(args.progress_every)};
  if (args.quiet) out.push_back("--quiet");
  if (args.only_problematic_links) out.push_back("--only-problematic");
  if (unchecked_only) out.push_back("--unchecked-only");
  return out;
}

std::vector<std::string> bootstrap_calendar_args(const ManagerArgs& args) {
  // The seed scan with its session list read from the calendar: the run is recorded as the first
  // load's, goes on with the sessions still missing when started again, and prints the seed
  // scan's lines.
  std::vector<std::string> out = bootstrap_args(args);
  const auto after_progress = std::find(out.begin(), out.end(), "--progress-every") + 2;
  out.insert(after_progress, {"--calendar-years", effective_years(args.years), "--calendar-months", args.months});
  return out;
}

namespace {

// The places where a session list is looked for, when none of them holds one and none was
// named; nothing otherwise.
std::optional<std::vector<std::string>> missing_seed_list_places(const ManagerArgs& args) {
  if (!args.seed_file.empty()) return std::nullopt;
  std::vector<std::string> places;
  for (const auto& place : portal::bootstrap_seed_file_places()) {
    std::error_code ec;
    if (std::filesystem::exists(place, ec)) return std::nullopt;
    places.push_back(place.string());
  }
  return places;
}

// What a closing line adds when sessions the flow's own scan runs (the process's: a flow is one
// process) left unread are still unread: they were named as they were skipped, and when they are
// tried again. Sessions another process failed meanwhile are not the flow's.
std::string unread_addition() {
  const std::vector<portal::UnreadSession> unread = sessions_left_unread(own_scan_runs());
  if (unread.empty()) return {};
  return "; " + portal::sessions_count_text(unread.size()) + " nicht lesbar (oben genannt), " +
         portal::retried_later_clause(unread);
}

}  // namespace

int managed_bootstrap(const ManagerArgs& args, const FlowSteps& steps) {
  const auto root = configure_project_root(args.project_root, portal::ProjectStart::Begin);
  return with_run_log("bootstrap", [&] {
    std::cout << APP_TITLE << ": Erstabruf startet in " << root.string() << std::endl;
    std::cout << "Die Datenbank wird beim Anwender aus öffentlichen Portal-URLs aufgebaut; keine Datenbank wird "
                 "mitgeliefert."
              << std::endl;
    // No list of the portal's session addresses ships with the program: without one of the
    // user's own, the first load takes the sessions from the portal's calendar, as the deep
    // scan does, and otherwise goes on as with a list.
    const std::optional<std::vector<std::string>> looked_in = missing_seed_list_places(args);
    if (looked_in)
      std::cout << "Keine Seed-URL-Liste gefunden (gesucht: " << (*looked_in)[0] << ", " << (*looked_in)[1]
                << " und " << (*looked_in)[2]
                << "); es wird keine Liste mitgeliefert. Die Sitzungen werden aus dem Sitzungskalender des "
                   "Portals gelesen (Jahre "
                << effective_years(args.years) << ")." << std::endl;
    if (args.close_stale_runs) close_stale_runs("Vom Erstabruf-Manager als stale geschlossen");
    StatusTicker ticker(args.status_every, "Erstabruf");  // stopped on every way out
    ticker.start();
    steps.run_portal(looked_in ? bootstrap_calendar_args(args) : bootstrap_args(args));
    portal::kill_point("first-load-closing");
    std::cout << "Erstabruf abgeschlossen" << unread_addition()
              << ". Für Namen/Gremien und Linkraum kann anschließend bewusst ein Tiefenscan gestartet werden."
              << std::endl;
    return 0;
  });
}

int managed_deep_scan(const ManagerArgs& args, const FlowSteps& steps) {
  const auto root = configure_project_root(args.project_root, portal::ProjectStart::Begin);
  return with_run_log("deep", [&] {
    std::cout << APP_TITLE << ": Tiefenscan startet in " << root.string() << std::endl;
    std::cout << "Pause: " << number_arg(args.delay) << "s, Jahre: " << effective_years(args.years)
              << ", Monate: " << args.months << std::endl;
    if (args.close_stale_runs) close_stale_runs("Vom Tiefenscan-Manager als stale geschlossen");
    StatusTicker ticker(args.status_every, "Tiefenscan");  // stopped on every way out
    ticker.start();
    print_counts("Vorher", steps.crawl_counts());
    std::cout << (args.refresh_variable_data ? "Variable Daten werden vollstaendig neu eingelesen."
                                             : "Vorhandene Sitzungen werden beim Sitzungsscrape uebersprungen.")
              << std::endl;
    steps.run_portal(scrape_args(args));
    public_crawl(args, steps);
    steps.run_portal(people_memberships_args(args));
    steps.run_portal(historical_memberships_args(args));
    link_check(args, steps);
    print_counts("Nachher", steps.crawl_counts());
    std::cout << "Tiefenscan-Manager abgeschlossen" << unread_addition() << "." << std::endl;
    return 0;
  });
}

}  // namespace quorvia::scan
