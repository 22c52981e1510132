// Bodies of `crawl-people-memberships` and `crawl-historical-memberships`: each
// chooses the office holders to read, records one scan run, reads their pages
// through the public page crawl (which stores the pages, their memberships and
// contact records, and commits per page) and closes the run with its counts.
#include "portal/scan/membership_commands.h"

#include <algorithm>
#include <map>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <iostream>

#include "portal/common/stop_request.h"
#include "analysis/person_identity/person_identity.h"
#include "portal/setup/database.h"
#include "portal/store/db.h"
#include "portal/common/errors.h"
#include "portal/store/election_periods.h"
#include "portal/scan/scan_options.h"
#include "portal/scan/scan_runs.h"
#include "portal/setup/schema.h"
#include "portal/scraper/scraper.h"
#include "portal/store/settings.h"
#include "portal/store/url_scheme.h"

namespace quorvia::portal {

namespace {

// The ASCII spelling is what the desktop and older logs read in the end field.
constexpr const char* END_NOT_ESTIMABLE = "noch nicht schaetzbar";

void print_line(const std::string& line) { std::cout << line << std::endl; }

std::vector<MembershipTarget> limited_targets(Connection& con, std::int64_t limit) {
  std::vector<MembershipTarget> targets = discover_person_membership_targets(con);
  if (limit > 0 && static_cast<std::size_t>(limit) < targets.size()) targets.resize(static_cast<std::size_t>(limit));
  return targets;
}

int clamp_int(std::int64_t value) {
  return static_cast<int>(std::clamp<std::int64_t>(value, 1, 1'000'000'000));
}

ScraperOptions membership_scraper_options(double polite_delay, bool quiet, std::int64_t progress_every) {
  ScraperOptions options;
  options.polite_delay = polite_delay;
  options.download_docs = false;
  options.quiet = quiet;
  options.progress_every = clamp_int(progress_every);
  return options;
}

// Crawls the pages in order without following or recording their links. The first
// failure of a page is recorded (an earlier page of the person, already stored, keeps its text)
// and the person's remaining pages are left out, unless the portal does not serve the failed
// page's kind now: then the person's pages of other kinds are read. As in the public crawl, what
// is recorded waits until the portal is known to serve such pages (`failures` runs over persons):
// a portal without answer, or in maintenance, ends the run and changes nothing stored. A page
// answered by one that is not its own, or of a kind not served while the portal does not say it
// is gone, keeps what is stored of it; any other failure becomes its error row.
void crawl_person_pages(SessionNetScraper& scraper, const std::vector<std::string>& urls, HeldFailures& failures) {
  for (const std::string& url : urls) {
    const bool read = failures.walk(
        url, [&] { scraper.crawl_public_page_with_options(url, false, false); },
        [&scraper, url](const std::string& reason, bool unchanged) {
          if (!unchanged || !scraper.keep_public_page(url)) scraper.store_public_page_error(url, reason);
        });
    if (!read && !failures.unserved(url)) return;
  }
}

}  // namespace

void run_crawl_people_memberships(const PeopleMembershipArgs& args) {
  Connection con = connect();
  init_db(con);
  const std::vector<MembershipTarget> targets = limited_targets(con, args.limit);
  const std::int64_t total = static_cast<std::int64_t>(targets.size());
  const std::int64_t every = progress_interval(args.progress_every);

  run_scan_frame_on(con, "crawl-people-memberships", "people=" + std::to_string(total), [&](Connection&, std::int64_t run_id) {
    SessionNetScraper scraper(con, run_id, membership_scraper_options(args.polite_delay, args.quiet, every));
    print_line(std::to_string(total) + " Mandatsträger für Mitgliedschafts-Nachtrag gefunden.");
    const auto started = std::chrono::steady_clock::now();
    ProgressMarks marks(total, every);
    HeldFailures failures(scraper, HeldFailures::Subject::Pages);
    for (std::int64_t i = 1; i <= total; ++i) {
      check_stop();
      const MembershipTarget& target = targets[static_cast<std::size_t>(i - 1)];
      if (marks.due(i) || !args.quiet) {
        const double elapsed = std::max(
            0.001, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        const double rate = static_cast<double>(i - 1) / elapsed;
        std::optional<double> remaining;
        if (rate > 0) remaining = static_cast<double>(total - i + 1) / rate;
        print_line("Mandatsträger-Mitgliedschaften: " + std::to_string(i) + "/" + std::to_string(total) +
                   " person=" + target.person_key + " ETA=" + format_remaining(remaining) +
                   "; Ende=" + (remaining ? iso_in(*remaining) : std::string(END_NOT_ESTIMABLE)));
      }
      crawl_person_pages(scraper, {target.url, person_detail_url(target.person_key)}, failures);
    }
    failures.finish();
    return std::to_string(total) + " Mandatsträger-Mitgliedschaften verarbeitet" + scraper.unserved_note();
  });
}

void run_crawl_historical_memberships(const HistoricalMembershipArgs& args) {
  Connection con = connect();
  init_db(con);
  const std::vector<MembershipTarget> targets = limited_targets(con, args.limit);
  std::vector<ElectionPeriod> periods;
  for (const ElectionPeriod& period : ELECTION_PERIODS) {
    if (args.period.empty() || period.id == args.period || period.label == args.period) periods.push_back(period);
  }
  const std::int64_t total = static_cast<std::int64_t>(targets.size() * periods.size());
  const std::int64_t every = progress_interval(args.progress_every);
  const std::string note =
      "people=" + std::to_string(targets.size()) + "; periods=" + std::to_string(periods.size());

  run_scan_frame_on(con, "crawl-historical-memberships", note, [&](Connection&, std::int64_t run_id) {
    SessionNetScraper scraper(con, run_id, membership_scraper_options(args.polite_delay, args.quiet, every));
    std::int64_t processed = 0;
    std::int64_t fetched = 0;
    std::int64_t skipped = 0;
    HeldFailures failures(scraper, HeldFailures::Subject::Pages);
    for (const MembershipTarget& target : targets) {
      for (const ElectionPeriod& period : periods) {
        check_stop();
        ++processed;
        const std::string url = person_period_memberships_url(target.person_key, period.id);
        if (!args.quiet && is_progress_position(processed, total, every)) {
          print_line("Mandatshistorie: " + std::to_string(processed) + "/" + std::to_string(total) +
                     "; Person=" + target.person_key + "; Wahlperiode=" + std::string(period.label));
        }
        if (!args.refresh_existing &&
            con.scalar_int("SELECT 1 FROM public_pages WHERE url = ? AND status = 'active' AND status_code = 200",
                           {url})) {
          ++skipped;
          continue;
        }
        ++fetched;
        crawl_person_pages(scraper, {url}, failures);
      }
    }
    failures.finish();
    return std::to_string(processed) + " historische Person/Wahlperiode-Seiten geprüft; " + std::to_string(fetched) +
           " abgerufen; " + std::to_string(skipped) + " bereits vorhanden" + scraper.unserved_note();
  });
}

std::vector<MembershipTarget> discover_person_membership_targets(Connection& con) {
  struct Candidate {
    std::string url;
    std::string name;
    std::string status;
    int score = 0;
  };
  std::vector<Candidate> candidates;
  for (const Row& row : con.query("SELECT url, title, status FROM public_pages WHERE url LIKE '%__kpenr=%' "
                                  "ORDER BY rowid")) {
    std::string url = row.str("url");
    const int score = url_script_name(url) == "pe0051.php" ? 2 : 1;
    candidates.push_back({std::move(url), row.str("title"), row.str("status"), score});
  }
  for (const Row& row : con.query("SELECT source_url, name, status FROM public_entities "
                                  "WHERE entity_type = 'mandatstraeger' AND source_url LIKE '%__kpenr=%' "
                                  "ORDER BY rowid")) {
    candidates.push_back({row.str("source_url"), row.str("name"), row.str("status"), 3});
  }

  struct Chosen {
    MembershipTarget target;
    int score = 0;
  };
  std::map<std::string, Chosen> chosen;
  for (const Candidate& candidate : candidates) {
    const std::string person_key = person_key_from_url(candidate.url);
    if (person_key.empty()) continue;
    std::string name = clean_sessionnet_title(candidate.name);
    if (is_excluded_person_title(name)) name.clear();
    const int score = candidate.score + (candidate.status == "active" ? 10 : 0);
    auto found = chosen.find(person_key);
    if (found == chosen.end()) {
      MembershipTarget target{person_key, name.empty() ? "Person " + person_key : name,
                              person_all_mandants_url(person_key)};
      chosen.emplace(person_key, Chosen{std::move(target), score});
    } else if (score > found->second.score) {
      if (!name.empty()) found->second.target.name = name;
      found->second.score = score;
    }
  }

  std::vector<std::pair<std::pair<std::string, std::string>, MembershipTarget>> keyed;
  keyed.reserve(chosen.size());
  for (auto& [key, entry] : chosen) {
    keyed.emplace_back(analysis::person_name_sort_key(entry.target.name), std::move(entry.target));
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& left, const auto& right) {
    if (left.first != right.first) return left.first < right.first;
    return left.second.person_key < right.second.person_key;
  });
  std::vector<MembershipTarget> targets;
  targets.reserve(keyed.size());
  for (auto& entry : keyed) targets.push_back(std::move(entry.second));
  return targets;
}

}  // namespace quorvia::portal
