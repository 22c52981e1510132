// Person memberships: cell cleaning, dates, spans and durations; the membership
// tables of a person page with the portal's doubled responsive cells; the upsert
// and the reconciliation per person and source page; the choice and naming of
// persons to read; and the two membership crawls against the fixture portal.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "portal/common/stop_request.h"
#include "portal/store/db.h"
#include "portal/scraper/http.h"
#include "portal/scan/membership_commands.h"
#include "portal/store/memberships.h"
#include "portal/scan/scan_commands.h"
#include "portal/scan/scan_options.h"
#include "portal/scan/scan_runs.h"
#include "portal/scraper/scraper.h"
#include "portal/store/settings.h"
#include "portal/common/text.h"
#include "portal/store/url_scheme.h"
#include "support/fixture_portal.h"
#include "support/fixture_portal_suite.h"
#include "support/temp_project.h"
#include "quorvia_build_paths.h"

namespace fs = std::filesystem;
using namespace quorvia::portal;
using quorvia::testing::FixturePortal;
using quorvia::test_support::TempProject;
namespace text = quorvia::text;

namespace {

const fs::path FIXTURES = fs::path(QUORVIA_FIXTURE_DIR) / "portal";

// The file is opened in binary mode so its bytes arrive unchanged. A file that cannot be opened
// gives an empty string, not an error, so a wrong fixture path shows up as a wrong row count in
// the calling test.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

std::optional<std::string> none() { return std::nullopt; }

// Noon UTC of the given day, so that the local date is that day in every usual zone.
void fix_today(int year, unsigned month, unsigned day) {
  const auto point = std::chrono::sys_days(std::chrono::year_month_day{
                         std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}}) +
                     std::chrono::hours(12);
  // The lambda holds the moment by value, so the clock stands still until set_clock(nullptr) is
  // called. The sum has only hour precision, hence the conversion to the system clock's own time
  // point type.
  set_clock([point] { return std::chrono::system_clock::time_point(point); });
}

// The first "tr" of the document is the outer row, even when one of its cells holds a nested table
// with a row of its own.
html::Node first_row(const html::Document& tree) { return tree.select_one("tr"); }

}  // namespace

TEST(MembershipValues, CleaningDatesSpansAndYears) {
  struct Clean {
    const char* cell;
    const char* cleaned;
    std::optional<std::string> date;
  };
  // A leading "von" or "bis" goes in any letter case, but only as a whole word with something
  // after it: "bis" alone and "vonseiten" stay. "seit" stays in the cleaned text, yet the date
  // behind it is found and padded, 1.7.2019 becoming 2019-07-01. The no-break space counts as
  // white space. 31.02.2020 is cleaned like a date but gives none, as that day does not exist.
  const Clean cleans[] = {
      {"von 01.06.2018", "01.06.2018", "2018-06-01"},
      {"  VON\u00a0 01.06.2018 ", "01.06.2018", "2018-06-01"},
      {"Bis\t30.06.2024", "30.06.2024", "2024-06-30"},
      {"bis", "bis", none()},
      {"vonseiten der Gemeinde", "vonseiten der Gemeinde", none()},
      {"Ausschuss  von\n Ostrel", "Ausschuss von Ostrel", none()},
      {"seit 1.7.2019", "seit 1.7.2019", "2019-07-01"},
      {"von 31.02.2020", "31.02.2020", none()},
      {"", "", none()},
  };
  for (const Clean& c : cleans) {
    EXPECT_EQ(clean_membership_value(c.cell), c.cleaned) << c.cell;
    EXPECT_EQ(membership_date(c.cell), c.date) << c.cell;
  }

  EXPECT_EQ(membership_period("2019-07-01", "2024-06-30"), "2019-07-01 bis 2024-06-30");
  EXPECT_EQ(membership_period("2019-07-01", none()), "seit 2019-07-01");
  EXPECT_EQ(membership_period(none(), "2024-06-30"), "bis 2024-06-30");
  EXPECT_EQ(membership_period(none(), none()), "");
  // An empty string counts as a missing date, just like an empty optional, so no lone "seit" or
  // "bis" is produced.
  EXPECT_EQ(membership_period(std::string(), std::string()), "");

  // A span without an end is counted up to today, so the clock must be fixed before the table is
  // run or the expected years would change with the calendar.
  fix_today(2026, 6, 1);
  struct Years {
    std::optional<std::string> from;
    std::optional<std::string> to;
    std::optional<std::int64_t> years;
  };
  // Years are days divided by 365.25 and rounded to the nearest whole number. 2020-06-01 to
  // 2023-05-31 is 1094 days, 2.995 years, so 3. The open span from 2019-07-01 is 2527 days, 6.92
  // years, so 7. A reversed span, a missing start, or a date that is not valid ISO gives no value,
  // which is different from the 0 of a span that starts and ends on one day.
  const Years spans[] = {
      {"2020-06-01", "2023-05-31", 3},
      {"2023-05-31", "2020-06-01", std::nullopt},
      {"2020-06-01", "2020-06-01", 0},
      {"2019-07-01", none(), 7},             // until today, 2026-06-01
      {"2026-06-02", none(), std::nullopt},  // starts after today
      {none(), "2023-05-31", std::nullopt},
      {"2020-13-01", "2023-05-31", std::nullopt},
      {"2020-06-01", "31.05.2023", std::nullopt},
      {"2023-06-01", "2024-11-30", 2},  // 548 days: 1.5003 years
      {"2023-06-01", "2024-11-29", 1},  // 547 days: 1.4976 years
  };
  for (const Years& s : spans) {
    EXPECT_EQ(membership_years(s.from, s.to), s.years) << s.from.value_or("-") << " " << s.to.value_or("-");
  }
  // The replaced clock is shared by the whole process, so it is put back for the tests that
  // follow. The checks above do not leave the test on failure, so this line is still reached.
  set_clock(nullptr);
}

TEST(MembershipValues, CellOfARowTakesTheLastDistinctValue) {
  html::Document tree = html::Document::parse(
      "<table><tr>"
      "<td class=\"smc-t-cn991 pepartei\">SPD</td><td class=\"smc-table-cell-block-991 pepartei\">SPD</td>"
      "<td class=\"pepartei\">SPD-Fraktion</td><td class=\"pepartei\"> </td><td class=\"pepartei\">SPD</td>"
      "<td class=\"mgadat\">01.06.2018</td><td class=\"mgadat\">von\u00a001.06.2018</td>"
      "<td class=\"pagel\">Gemeinde Ostrel</td><td class=\"smc_field_yymandant\">Amt Ostrel-Kelsand</td>"
      "<td class=\"grname\"><a href=\"kp0040.php?__kgrnr=1\"> Gemeinde-\n rat </a></td>"
      "<td><table><tr><td class=\"mgfunk\">Vorsitz</td></tr></table></td>"
      "</tr></table>");
  const html::Node row = first_row(tree);
  // The cells read SPD, SPD, SPD-Fraktion, blank, SPD. Blanks and repeats are dropped, which
  // leaves SPD and SPD-Fraktion, and the last of these wins. Taking simply the last filled cell
  // would give SPD.
  EXPECT_EQ(membership_cell_value(row, {"pepartei"}), "SPD-Fraktion");
  // The two cells differ only in "von" and a no-break space. They are equal after cleaning, so
  // they count as one value.
  EXPECT_EQ(membership_cell_value(row, {"mgadat"}), "01.06.2018");
  // Both class names are searched together: the second one supplies the result although a cell of
  // the first is filled too.
  EXPECT_EQ(membership_cell_value(row, {"pagel", "smc_field_yymandant"}), "Amt Ostrel-Kelsand");
  // The line break and the spaces around it shrink to one space. The hyphen is not taken as a word
  // division, so the two halves stay apart.
  EXPECT_EQ(membership_cell_value(row, {"grname"}), "Gemeinde- rat");
  EXPECT_EQ(membership_cell_value(row, {"mgfunk"}), "Vorsitz");  // every td inside the row
  // A class that no cell carries gives an empty string.
  EXPECT_EQ(membership_cell_value(row, {"amname"}), "");
}

TEST(MembershipValues, KeyAndRawText) {
  MembershipFields fields;
  fields.person_key = "78";
  fields.person_name = "Müller, Anna";
  fields.source_url = "https://portal.example/kp0050.php?__kpenr=78";
  fields.committee = "Gemeinderat";
  fields.date_from = "2019-07-01";
  fields.function = "Vorsitz";
  // The key hashes ten slots joined by "|", and an empty field keeps its slot, so a value cannot
  // slide into its neighbour's place and produce the same key. The person's name is set above but
  // is not part of the input: a renamed person keeps the same rows. The source address is part of
  // it, so the same committee on two pages makes two rows.
  EXPECT_EQ(membership_unique_key(fields),
            sha256_bytes("78|https://portal.example/kp0050.php?__kpenr=78||Gemeinderat|||2019-07-01||Vorsitz|"));
  // Unlike the key, the raw text leaves empty fields out together with their separators.
  EXPECT_EQ(membership_raw_text(fields), "Müller, Anna | Gemeinderat | 2019-07-01 | Vorsitz");
  // Uncut, the text would have 6027 characters. The limit counts characters, not bytes: "ä" takes
  // two bytes in UTF-8, so cutting at 5000 bytes would leave only 4999 characters.
  fields.person_name = std::string(3000, 'a') + "ä";
  fields.committee = std::string(3000, 'b');
  EXPECT_EQ(text::char_length(membership_raw_text(fields)), 5000u);
}

namespace {

// Runs the scraper's membership extraction on page text held in memory, with no portal behind it.
// Each test gets a new project directory and database, and one test can read several pages in turn
// to see how a later reading changes the rows of an earlier one.
class MembershipStore : public ::testing::Test {
 protected:
  void SetUp() override {
    project_ = std::make_unique<TempProject>();
    con_ = std::make_unique<Connection>(project_->connect());
  }
  void TearDown() override {
    // The connection is closed first, while the project that holds its database file still exists.
    con_.reset();
    project_.reset();
  }

  // Reads `page` as if fetched from `url` in a new scan run; returns the rows stored.
  int read_page(const std::string& url, const std::string& page) {
    // Each reading gets a run of its own, so last_seen_run_id shows which reading last met a row.
    const std::int64_t run_id = begin_run(*con_, "crawl-people-memberships");
    SessionNetScraper scraper(*con_, run_id, ScraperOptions{0.0, false, std::nullopt, true, 50, false});
    html::Document tree = html::Document::parse(page);
    const int stored = scraper.extract_person_memberships(url, tree, tree.title().value_or(""), tree.text());
    con_->commit();
    return stored;
  }

  // The condition is pasted into the SQL as it stands, so it must be fixed text from the tests,
  // without values that need quoting.
  std::vector<Row> rows(const std::string& where = "1 = 1") {
    return con_->query("SELECT * FROM person_memberships WHERE " + where + " ORDER BY source_url, id");
  }
  Row row_of(const std::string& committee, const std::string& source_url) {
    // The result is dereferenced directly, so callers may ask only for a row that exists. A row
    // that may be missing is looked for with query_one itself, as the last check of the next test
    // does.
    return *con_->query_one("SELECT * FROM person_memberships WHERE committee = ? AND source_url = ?",
                            {committee, source_url});
  }

  // Declared before the connection, so that it is destroyed after it even without TearDown.
  std::unique_ptr<TempProject> project_;
  std::unique_ptr<Connection> con_;
};

const std::string ALL_MANDANTS = "https://portal.example/bi/kp0050.php?__cmandant=2&__kpenr=78&__cselect=0";
// The added __cwpnr parameter is what turns a current page into a historical one. This constant is
// built from the one above and must stay below it, since constants of one source file are
// initialised in the order they are written.
const std::string PERIOD_5 = ALL_MANDANTS + "&__cwpnr=5";

}  // namespace

TEST_F(MembershipStore, TablesFoundByHeadingsAndCellsByClass) {
  EXPECT_EQ(read_page(ALL_MANDANTS, read_file(FIXTURES / "kp0050_78.html")), 3);
  std::vector<Row> stored = rows();
  ASSERT_EQ(stored.size(), 3u);

  Row council = row_of("Gemeinderat", ALL_MANDANTS);
  EXPECT_EQ(council.str("person_key"), "78");
  EXPECT_EQ(council.str("person_name"), "Müller, Anna");
  // The stored person address is the detail page built from the key, not the address the
  // memberships were read from.
  EXPECT_EQ(council.str("person_url"), person_detail_url("78"));
  EXPECT_EQ(council.str("mandant"), "Gemeinde Ostrel");
  EXPECT_EQ(council.str("membership"), "BÜNDNIS 90/DIE GRÜNEN");
  EXPECT_EQ(council.str("collaboration_type"), "stimmberechtigtes Mitglied");
  EXPECT_EQ(council.text("date_from"), "2019-07-01");
  EXPECT_TRUE(council.is_null("date_to"));
  EXPECT_EQ(council.str("function"), "Fraktionsvorsitzende");
  // The address has no __cwpnr parameter, so both period columns stay NULL and the source kind is
  // "current".
  EXPECT_TRUE(council.is_null("election_period_id"));
  EXPECT_TRUE(council.is_null("election_period_label"));
  EXPECT_EQ(council.str("source_kind"), "current");
  EXPECT_EQ(council.str("status"), "active");
  EXPECT_EQ(council.str("raw_text"),
            "Müller, Anna | Gemeinde Ostrel | Gemeinderat | BÜNDNIS 90/DIE GRÜNEN | stimmberechtigtes Mitglied | "
            "2019-07-01 | Fraktionsvorsitzende");

  Row finance = row_of("Haupt- und Finanzausschuss", ALL_MANDANTS);
  EXPECT_EQ(finance.text("date_from"), "2019-09-15");
  EXPECT_EQ(finance.text("date_to"), "2024-06-30");
  EXPECT_EQ(finance.str("function"), "");
  // The mandant of the office's committees sits in a cell of the other mandant class.
  EXPECT_EQ(row_of("Amtsausschuss", ALL_MANDANTS).str("mandant"), "Amt Ostrel-Kelsand");
  // The committee list of the page lacks a "Funktion" heading and is no membership table.
  EXPECT_FALSE(con_->query_one("SELECT 1 FROM person_memberships WHERE committee LIKE 'Wahlpr%'"));
}

TEST_F(MembershipStore, PagesWithoutPersonKeyOrMembershipsStoreNothing) {
  // The page text is the same that gave three rows above. Only the address differs: without
  // __kpenr there is no person to attach the rows to.
  EXPECT_EQ(read_page("https://portal.example/bi/kp0041.php", read_file(FIXTURES / "kp0050_78.html")), 0);
  // Here the address names a person, but the detail page has no membership table.
  EXPECT_EQ(read_page("https://portal.example/bi/pe0051.php?__kpenr=78", read_file(FIXTURES / "pe0051_78.html")), 0);
  EXPECT_TRUE(rows().empty());
}

TEST_F(MembershipStore, CurrentAndPeriodPagesGiveSeparateRows) {
  read_page(ALL_MANDANTS, read_file(FIXTURES / "kp0050_78.html"));
  EXPECT_EQ(read_page(PERIOD_5, read_file(FIXTURES / "kp0050_78_wp5.html")), 2);
  Row current = row_of("Gemeinderat", ALL_MANDANTS);
  Row historical = row_of("Gemeinderat", PERIOD_5);
  // The committee and person are the same on both pages. The keys differ because the source
  // address is hashed into them, so neither page overwrites the other's row.
  EXPECT_NE(current.str("unique_key"), historical.str("unique_key"));
  EXPECT_EQ(historical.str("source_kind"), "historical");
  EXPECT_EQ(historical.str("election_period_id"), "5");
  EXPECT_EQ(historical.str("election_period_label"), "2023-2028");

  // An id the period list does not know keeps the id and has no label.
  read_page(ALL_MANDANTS + "&__cwpnr=9", read_file(FIXTURES / "kp0050_78_wp5.html"));
  Row unknown = row_of("Gemeinderat", ALL_MANDANTS + "&__cwpnr=9");
  EXPECT_EQ(unknown.str("election_period_id"), "9");
  EXPECT_TRUE(unknown.is_null("election_period_label"));
  EXPECT_EQ(unknown.str("source_kind"), "historical");
}

TEST_F(MembershipStore, DroppedCommitteeIsDeletedOnlyForItsPageAndComesBack) {
  const std::string page = read_file(FIXTURES / "kp0050_78.html");
  read_page(ALL_MANDANTS, page);
  read_page(PERIOD_5, read_file(FIXTURES / "kp0050_78_wp5.html"));
  // Taken before the committee disappears, to compare id, first sighting and run number once it is
  // back.
  const Row before = row_of("Amtsausschuss", ALL_MANDANTS);

  // The same page without the office's committee.
  const std::size_t start = page.find("<tr class=\"smc-t-r-l\"><td data-label=\"Gremium\" class=\"smc-t-cl991 grname\">"
                                      "<a href=\"kp0040.php?__kgrnr=7\"");
  // Without this stop, a changed fixture would make the substr calls below throw or cut out the
  // wrong piece.
  ASSERT_NE(start, std::string::npos);
  // The 5 is the length of "</tr>", so the cut takes the whole row with its closing tag.
  const std::size_t end = page.find("</tr>", start) + 5;
  const std::string without = page.substr(0, start) + page.substr(end);
  EXPECT_EQ(read_page(ALL_MANDANTS, without), 2);

  // A row missing from a later reading is kept and only marked, so its history survives and it can
  // be revived.
  Row dropped = row_of("Amtsausschuss", ALL_MANDANTS);
  EXPECT_EQ(dropped.str("status"), "deleted");
  EXPECT_FALSE(dropped.is_null("deleted_at"));
  EXPECT_EQ(row_of("Gemeinderat", ALL_MANDANTS).str("status"), "active");
  // Reconciliation covers one person and one source page. The period page was not read again, so
  // its row for the same committee must not be touched.
  EXPECT_EQ(row_of("Amtsausschuss", PERIOD_5).str("status"), "active");
  EXPECT_EQ(rows("status = 'deleted'").size(), 1u);

  // A page without any membership row (a broken answer) changes nothing.
  const std::string empty_table = page.substr(0, page.find("<tbody>\n<tr")) + "<tbody></tbody></table></body></html>";
  EXPECT_EQ(read_page(ALL_MANDANTS, empty_table), 0);
  EXPECT_EQ(row_of("Gemeinderat", ALL_MANDANTS).str("status"), "active");

  // Shown again: active, deleted_at cleared, first seen kept.
  read_page(ALL_MANDANTS, page);
  Row back = row_of("Amtsausschuss", ALL_MANDANTS);
  EXPECT_EQ(back.str("status"), "active");
  EXPECT_TRUE(back.is_null("deleted_at"));
  EXPECT_EQ(back.str("first_seen_at"), before.str("first_seen_at"));
  // The same id shows that the old row was updated, not replaced by a new one.
  EXPECT_EQ(back.integer("id"), before.integer("id"));
  EXPECT_GT(back.int_or("last_seen_run_id"), before.int_or("last_seen_run_id"));
}

TEST_F(MembershipStore, TargetsScoredNamedAndOrdered) {
  const std::string now = now_iso();
  // Adds a crawled page. Its status and the kind of page in its address decide the score, and its
  // title is the candidate for the name.
  auto page = [&](const std::string& url, const std::optional<std::string>& title, const std::string& status) {
    con_->execute(
        "INSERT INTO public_pages (url, fetched_at, title, status, first_seen_at, last_seen_at) "
        "VALUES (?, ?, ?, ?, ?, ?)",
        {url, now, title, status, now, now});
  };
  // Adds an entity. Type, address and name are hashed together so that every entity of the test
  // gets a distinct unique key.
  auto entity = [&](const std::string& url, const std::string& name, const std::string& status,
                    const std::string& type = "mandatstraeger") {
    con_->execute(
        "INSERT INTO public_entities (unique_key, source_url, entity_type, name, status, first_seen_at, "
        "last_seen_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
        {sha256_bytes(type + url + name), url, type, name, status, now, now});
  };
  const std::string base = "https://portal.example/bi/";
  // 11: a tab title names nobody; 12: detail page; 13: office-holder entity wins.
  page(base + "kp0050.php?__kpenr=77&__cmandant=2", "Aktuell", "active");
  page(base + "pe0051.php?__kpenr=77", "SessionNet | Informationen", "active");
  entity(base + "kp0050.php?__kpenr=77&__cmandant=2", "Schäfer, Jürgen", "active");
  // A deleted entity (3) loses against an active page (11); the tab title keeps the first name.
  page(base + "kp0050.php?__kpenr=80&__cmandant=2", "Zander, Paul", "active");
  // The detail page scores 12 and beats the 11 of the page above, but its title is only a tab
  // label. The better score therefore does not replace the name already found.
  page(base + "pe0051.php?__kpenr=80", "Historisch", "active");
  entity(base + "kp0050.php?__kpenr=80", "Falscher Name", "deleted");
  // Only junk names: the fallback name.
  page(base + "kp0050.php?__kpenr=81&__cwpnr=4", "TOP 3 Bericht", "deleted");
  // Equal scores: the first stays.
  page(base + "kp0050.php?__kpenr=82", "Berg, Ida", "active");
  // It scores 11 like the page above it. Only a higher score replaces a name, so "Berg, Ida"
  // stays.
  page(base + "kp0050.php?__kpenr=82&__cwpnr=5", "Berg-Neu, Ida", "active");
  // No usable key, or not an office holder.
  page(base + "kp0050.php?__kpenr=abc", "Niemand", "active");
  // The address has a usable key, but the entity type is not an office holder, so 83 does not
  // become a target.
  entity(base + "kp0050.php?__kpenr=83", "Gremium X", "active", "gremium");
  page(base + "kp0041.php", "Mandatsträger", "active");
  // Lower scores after a higher one change nothing.
  page(base + "kp0050.php?__kpenr=77&__cwpnr=3", "Schäfer (alt)", "deleted");

  // The inserts are not committed. The search sees them because it uses the same connection.
  std::vector<MembershipTarget> targets = discover_person_membership_targets(*con_);
  // The order is by name, not by key: Berg, Person, Schäfer, Zander. Whatever page or entity
  // supplied the name, the target's address is the all-mandants page of that person.
  std::vector<MembershipTarget> expected = {
      {"82", "Berg, Ida", person_all_mandants_url("82")},
      {"81", "Person 81", person_all_mandants_url("81")},
      {"77", "Schäfer, Jürgen", person_all_mandants_url("77")},
      {"80", "Zander, Paul", person_all_mandants_url("80")},
  };
  EXPECT_EQ(targets, expected);
}

namespace {

// The whole path: the public crawl, then the membership crawls, against the fixture portal.
class MembershipCrawl : public quorvia::testing::FixturePortalSuite {
 protected:
  // One public crawl for the whole suite; every test starts from a copy of its database.
  static void SetUpTestSuite() {
    start_portal();
    // Replaces waiting with nothing, so the crawl does not spend real time between requests.
    set_sleep_function([](double) {});
    TempProject project;
    ScanOptions options;
    options.polite_delay = 0;
    options.quiet = true;
    ::testing::internal::CaptureStdout();
    run_crawl_public(options);
    ::testing::internal::GetCapturedStdout();
    // The process id in the name keeps test processes that run at the same time from overwriting
    // each other's copy.
    crawled_ = new fs::path(fs::temp_directory_path() /
                            ("quorvia_memberships_crawled_" + std::to_string(::getpid()) + ".sqlite"));
    // The project is local to this function and ends with it, so the database must be copied out
    // before the function returns.
    fs::copy_file(DB_PATH(), *crawled_, fs::copy_options::overwrite_existing);
    set_sleep_function(nullptr);
  }
  static void TearDownTestSuite() {
    fs::remove(*crawled_);
    delete crawled_;
    crawled_ = nullptr;
    stop_portal();
  }
  void SetUp() override {
    // Tests that set a fault do not take it back themselves; they rely on this reset. Otherwise a
    // page made to fail in one test would also fail in the next.
    portal_->reset();
    set_sleep_function([](double) {});
    // The project comes first, since DB_PATH() lies inside it. The copy must be in place before
    // the connection opens: an opened connection could create the file, and copy_file without the
    // overwrite option fails when the target exists.
    project_ = std::make_unique<TempProject>();
    fs::create_directories(DB_PATH().parent_path());
    fs::copy_file(*crawled_, DB_PATH());
    con_ = std::make_unique<Connection>(project_->connect());
  }
  void TearDown() override {
    con_.reset();
    project_.reset();
    set_sleep_function(nullptr);
  }

  // Returns the run with the highest id. The copied database already holds the run of the public
  // crawl, so a row exists even before the test starts a crawl.
  Row last_run() { return *con_->query_one("SELECT * FROM scrape_runs ORDER BY id DESC LIMIT 1"); }

  static fs::path* crawled_;
  std::unique_ptr<TempProject> project_;
  std::unique_ptr<Connection> con_;
};

fs::path* MembershipCrawl::crawled_ = nullptr;

// Keeps the order of the output, so index 0 is the first line printed and the last index the final
// one.
std::vector<std::string> lines_starting(const std::string& output, const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& line : text::splitlines(output)) {
    if (text::starts_with(line, prefix)) found.push_back(line);
  }
  return found;
}

}  // namespace

TEST_F(MembershipCrawl, PeopleCrawlStoresCurrentMemberships) {
  const std::vector<MembershipTarget> targets = discover_person_membership_targets(*con_);
  // The second progress line is read below, which needs at least two persons.
  ASSERT_GE(targets.size(), 2u);
  const std::size_t n = targets.size();

  PeopleMembershipArgs args;
  args.polite_delay = 0;
  ::testing::internal::CaptureStdout();
  run_crawl_people_memberships(args);
  const std::string out = ::testing::internal::GetCapturedStdout();

  EXPECT_NE(out.find(std::to_string(n) + " Mandatsträger für Mitgliedschafts-Nachtrag gefunden.\n"),
            std::string::npos);
  std::vector<std::string> progress = lines_starting(out, "Mandatsträger-Mitgliedschaften: ");
  ASSERT_EQ(progress.size(), n);
  // Before the first person is finished there is no measured time to estimate from, so both fields
  // say so. The two spellings of the word are part of the printed text and must match exactly.
  EXPECT_EQ(progress[0], "Mandatsträger-Mitgliedschaften: 1/" + std::to_string(n) + " person=" +
                             targets[0].person_key + " ETA=noch nicht schätzbar; Ende=noch nicht schaetzbar");
  EXPECT_NE(progress[1].find(" ETA="), std::string::npos);
  // From the second person on, an estimate is printed in both fields.
  EXPECT_EQ(progress[1].find("noch nicht"), std::string::npos) << progress[1];

  Row run = last_run();
  EXPECT_EQ(run.str("mode"), "crawl-people-memberships");
  EXPECT_EQ(run.str("status"), "ok");
  EXPECT_EQ(run.str("note"), std::to_string(n) + " Mandatsträger-Mitgliedschaften verarbeitet");

  const std::string source = person_all_mandants_url("78");
  // Sorting by committee fixes the indexes below: Amtsausschuss, Gemeinderat, Haupt- und
  // Finanzausschuss.
  std::vector<Row> rows =
      con_->query("SELECT * FROM person_memberships WHERE source_url = ? ORDER BY committee", {source});
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].str("committee"), "Amtsausschuss");
  EXPECT_EQ(rows[0].text("date_from"), "2024-07-01");
  EXPECT_EQ(rows[1].str("committee"), "Gemeinderat");
  EXPECT_EQ(rows[2].text("date_to"), "2024-06-30");
  for (const Row& row : rows) {
    EXPECT_EQ(row.str("person_url"), portal_->url("pe0051.php?__kpenr=78"));
    EXPECT_EQ(row.str("source_kind"), "current");
    EXPECT_TRUE(row.is_null("election_period_id"));
    EXPECT_EQ(row.int_or("last_seen_run_id"), run.int_or("id"));
  }
  // Both pages of a person were asked for, the detail page after the all-mandants page.
  EXPECT_EQ(portal_->requests_for("pe0051.php?__kpenr=78").size(), 1u);
  EXPECT_EQ(con_->scalar_int("SELECT COUNT(*) FROM person_memberships WHERE person_key = '77' AND source_url = ?",
                             {person_all_mandants_url("77")}),
            2);
}

TEST_F(MembershipCrawl, QuietPeopleCrawlPrintsFirstEveryNthAndLast) {
  const std::size_t n = discover_person_membership_targets(*con_).size();
  // With three or more persons, printing only the first and last leaves at least one out, so the
  // second half of the test can tell thinning from full output.
  ASSERT_GE(n, 3u);
  PeopleMembershipArgs args;
  args.polite_delay = 0;
  args.quiet = true;
  args.progress_every = 0;  // counts as 1
  args.limit = 2;
  ::testing::internal::CaptureStdout();
  run_crawl_people_memberships(args);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(lines_starting(out, "Mandatsträger-Mitgliedschaften: ").size(), 2u);
  // The note counts the persons processed under the limit, not all those found.
  EXPECT_EQ(last_run().str("note"), "2 Mandatsträger-Mitgliedschaften verarbeitet");

  // A limit of 0 means no limit. With a step of 1000 no item in between is due, which leaves the
  // first and the last, and the last line carries the full count.
  args.limit = 0;
  args.progress_every = 1000;
  ::testing::internal::CaptureStdout();
  run_crawl_people_memberships(args);
  out = ::testing::internal::GetCapturedStdout();
  std::vector<std::string> progress = lines_starting(out, "Mandatsträger-Mitgliedschaften: ");
  ASSERT_EQ(progress.size(), 2u);
  EXPECT_TRUE(text::starts_with(progress[1], "Mandatsträger-Mitgliedschaften: " + std::to_string(n) + "/"));
}

TEST_F(MembershipCrawl, HistoricalCrawlFetchesOncePerPersonAndPeriod) {
  const std::vector<MembershipTarget> targets = discover_person_membership_targets(*con_);
  const std::size_t n = targets.size();

  HistoricalMembershipArgs args;
  args.polite_delay = 0;
  // The period may be given by its label, as here, or by its id, as in the second run below. Both
  // lead to __cwpnr=5.
  args.period = "2023-2028";
  ::testing::internal::CaptureStdout();
  run_crawl_historical_memberships(args);
  std::string out = ::testing::internal::GetCapturedStdout();

  Row first = last_run();
  EXPECT_EQ(first.str("mode"), "crawl-historical-memberships");
  EXPECT_EQ(first.str("status"), "ok");
  // Persons without a page for the period (fixture answers 404) get an error row, not a stored page.
  const std::int64_t stored_pages =
      *con_->scalar_int("SELECT COUNT(*) FROM public_pages WHERE url LIKE '%__cwpnr=5' AND status_code = 200");
  EXPECT_EQ(stored_pages, 2);
  // "abgerufen" counts requests made, so the persons whose page answers 404 are included: n are
  // fetched although only two pages are stored.
  EXPECT_EQ(first.str("note"), std::to_string(n) + " historische Person/Wahlperiode-Seiten geprüft; " +
                                   std::to_string(n) + " abgerufen; 0 bereits vorhanden");
  // Only the first, every 50th and the last item are shown.
  std::vector<std::string> progress = lines_starting(out, "Mandatshistorie: ");
  // Two lines hold for 2 to 50 persons. With 51 the output would show items 1, 50 and 51.
  ASSERT_EQ(progress.size(), 2u);
  EXPECT_EQ(progress[0], "Mandatshistorie: 1/" + std::to_string(n) + "; Person=" + targets[0].person_key +
                             "; Wahlperiode=2023-2028");

  const std::string source = person_period_memberships_url("78", "5");
  std::vector<Row> rows = con_->query("SELECT * FROM person_memberships WHERE source_url = ?", {source});
  ASSERT_EQ(rows.size(), 2u);
  for (const Row& row : rows) {
    EXPECT_EQ(row.str("source_kind"), "historical");
    EXPECT_EQ(row.str("election_period_id"), "5");
    EXPECT_EQ(row.str("election_period_label"), "2023-2028");
  }

  // Again: the pages already stored are skipped; by id it is the same period.
  portal_->clear_log();
  args.period = "5";
  args.quiet = true;
  ::testing::internal::CaptureStdout();
  run_crawl_historical_memberships(args);
  out = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(lines_starting(out, "Mandatshistorie: ").empty());
  // Only the two pages stored with success count as present. An error row does not, so the other n
  // - 2 persons are asked for again.
  EXPECT_EQ(last_run().str("note"), std::to_string(n) + " historische Person/Wahlperiode-Seiten geprüft; " +
                                        std::to_string(n - 2) + " abgerufen; 2 bereits vorhanden");
  // The portal's log is searched by page name and query, so the host and directory are cut off the
  // address first.
  EXPECT_TRUE(portal_->requests_for(source.substr(source.find("kp0050.php"))).empty());

  // --refresh-existing asks again for every page.
  args.refresh_existing = true;
  ::testing::internal::CaptureStdout();
  run_crawl_historical_memberships(args);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(last_run().str("note"), std::to_string(n) + " historische Person/Wahlperiode-Seiten geprüft; " +
                                        std::to_string(n) + " abgerufen; 0 bereits vorhanden");
  // The log was cleared before the second run, which skipped this page, so the single request
  // comes from the refresh.
  EXPECT_EQ(portal_->requests_for(source.substr(source.find("kp0050.php"))).size(), 1u);
}

TEST_F(MembershipCrawl, AllPeriodsNewestFirstAndUnknownPeriodIsAnEmptyRun) {
  const std::vector<MembershipTarget> targets = discover_person_membership_targets(*con_);
  const std::size_t n = targets.size();
  HistoricalMembershipArgs args;
  args.polite_delay = 0;
  // No period has this id. The run still ends as "ok" with zero items instead of failing.
  args.period = "9";
  ::testing::internal::CaptureStdout();
  run_crawl_historical_memberships(args);
  std::string out = ::testing::internal::GetCapturedStdout();
  Row empty = last_run();
  EXPECT_EQ(empty.str("status"), "ok");
  EXPECT_EQ(empty.str("note"), "0 historische Person/Wahlperiode-Seiten geprüft; 0 abgerufen; 0 bereits vorhanden");
  EXPECT_TRUE(lines_starting(out, "Mandatshistorie: ").empty());

  // An empty period selects all periods. The limit counts persons, not pages: one person times
  // five periods gives the five items below.
  args.period = "";
  args.limit = 1;
  args.progress_every = 2;
  ::testing::internal::CaptureStdout();
  run_crawl_historical_memberships(args);
  out = ::testing::internal::GetCapturedStdout();
  std::vector<std::string> progress = lines_starting(out, "Mandatshistorie: ");
  const std::string person = targets[0].person_key;
  ASSERT_EQ(progress.size(), 4u);  // items 1, 2, 4 and the last, 5
  EXPECT_EQ(progress[0], "Mandatshistorie: 1/5; Person=" + person + "; Wahlperiode=2023-2028");
  EXPECT_EQ(progress[1], "Mandatshistorie: 2/5; Person=" + person + "; Wahlperiode=2018-2023");
  EXPECT_EQ(progress[3], "Mandatshistorie: 5/5; Person=" + person + "; Wahlperiode=2003-2008");
  EXPECT_EQ(last_run().str("note"),
            "5 historische Person/Wahlperiode-Seiten geprüft; 5 abgerufen; 0 bereits vorhanden");
  (void)n;
}

TEST_F(MembershipCrawl, UnreachablePersonPageBecomesAnErrorRowAndTheCrawlGoesOn) {
  quorvia::testing::FixtureFault fault;
  fault.status = 500;
  // The fault is set for this exact page name and query, so the parameters must stand in the same
  // order as in person_all_mandants_url.
  portal_->set_fault("kp0050.php?__cmandant=2&__kpenr=78&__cselect=0", fault);
  PeopleMembershipArgs args;
  args.polite_delay = 0;
  args.quiet = true;
  ::testing::internal::CaptureStdout();
  run_crawl_people_memberships(args);
  ::testing::internal::GetCapturedStdout();
  // A single failed page does not fail the run; it is recorded only in the row of that page.
  EXPECT_EQ(last_run().str("status"), "ok");
  Row error = *con_->query_one("SELECT * FROM public_pages WHERE url = ?", {person_all_mandants_url("78")});
  EXPECT_EQ(error.str("title"), "Abruffehler");
  EXPECT_EQ(*con_->scalar_int("SELECT COUNT(*) FROM person_memberships WHERE source_url = ?",
                              {person_all_mandants_url("78")}),
            0);
  // The detail page is not asked for after its all-mandants page failed; the next person follows.
  EXPECT_TRUE(portal_->requests_for("pe0051.php?__kpenr=78").empty());
  // Person 77's rows show that the crawl still read the others after the failure.
  EXPECT_EQ(*con_->scalar_int("SELECT COUNT(*) FROM person_memberships WHERE source_url = ?",
                              {person_all_mandants_url("77")}),
            2);
}

TEST_F(MembershipCrawl, InterruptStopsTheRunAndKeepsItsStartNote) {
  const std::size_t n = discover_person_membership_targets(*con_).size();
  HistoricalMembershipArgs args;
  args.polite_delay = 0;
  args.quiet = true;
  // The stop is requested before the crawl starts. The crawl still finds its persons and periods
  // and writes its start note, then gives up with Interrupted.
  request_stop();
  ::testing::internal::CaptureStdout();
  EXPECT_THROW(run_crawl_historical_memberships(args), Interrupted);
  ::testing::internal::GetCapturedStdout();
  // The request is a process-wide flag. Left set, it would also interrupt the crawls of later
  // tests.
  clear_stop_request();
  Row run = last_run();
  EXPECT_EQ(run.str("status"), "stopped");
  // The closing summary never replaces the start note, so the note still tells how much work was
  // planned: n persons and five periods.
  EXPECT_EQ(run.str("note"), "people=" + std::to_string(n) + "; periods=5");
  EXPECT_FALSE(run.is_null("finished_at"));
}

TEST_F(MembershipCrawl, FailedDetailPageIsRecordedUnderItsOwnAddress) {
  quorvia::testing::FixtureFault fault;
  fault.status = 500;
  portal_->set_fault("pe0051.php?__kpenr=78", fault);
  PeopleMembershipArgs args;
  args.polite_delay = 0;
  args.quiet = true;
  ::testing::internal::CaptureStdout();
  run_crawl_people_memberships(args);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(last_run().str("status"), "ok");
  // The all-mandants page keeps what it was read as; the error belongs to the detail page.
  Row memberships = *con_->query_one("SELECT * FROM public_pages WHERE url = ?", {person_all_mandants_url("78")});
  // This page was fetched and stored before the detail page failed. Recording the error under the
  // wrong address would overwrite its title, status code and text.
  EXPECT_EQ(memberships.str("title"), "Mitgliedschaften - Müller, Anna");
  EXPECT_EQ(memberships.int_or("status_code"), 200);
  EXPECT_FALSE(text::starts_with(memberships.str("text"), "Abruffehler"));
  Row detail = *con_->query_one("SELECT * FROM public_pages WHERE url = ?", {person_detail_url("78")});
  EXPECT_TRUE(text::starts_with(detail.str("text"), "Abruffehler: ")) << detail.str("text");
  // The three memberships also stay active: a failed detail page does not mark rows read from the
  // other page as deleted.
  EXPECT_EQ(*con_->scalar_int("SELECT COUNT(*) FROM person_memberships WHERE source_url = ? AND status = 'active'",
                              {person_all_mandants_url("78")}),
            3);
}
