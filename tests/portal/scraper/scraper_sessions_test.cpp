// The session scraper against the fixture portal: calendars of two years, whole
// sessions with agenda, topic pages, files and downloads, repeated runs, listings
// that vanish and come back, failed topic and session pages, the download scope and
// the inventory check. Pages are a copy of tests/fixtures/portal/scraper, so a test
// may change them and restart the portal.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "analysis/document_evaluations/document_evaluations.h"
#include "analysis/quorvia_completeness/quorvia_completeness.h"
#include "portal/common/stop_request.h"
#include "portal/store/db.h"
#include "portal/scraper/http.h"
#include "portal/scraper/scraper.h"
#include "portal/store/settings.h"
#include "portal/common/text.h"
#include "support/fixture_portal.h"
#include "support/temp_project.h"
#include "quorvia_build_paths.h"

namespace fs = std::filesystem;
using namespace quorvia::portal;
using quorvia::test_support::TempProject;
using quorvia::testing::FixtureFault;
using quorvia::testing::FixturePortal;

namespace {

// Binary mode keeps the bytes as they are, so a page can be written back unchanged. A file that
// cannot be opened reads as empty text.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Replaces the whole file. The stream closes on return, so the content is written out before a
// portal is started on it.
void write_text(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

// The time is UTC; noon is the default so that a test moving the clock by an hour or two stays on
// the same day.
std::chrono::system_clock::time_point at(int y, unsigned m, unsigned d, int hour = 12) {
  return std::chrono::sys_days(std::chrono::year_month_day(std::chrono::year(y), std::chrono::month(m),
                                                           std::chrono::day(d))) +
         std::chrono::hours(hour);
}

// All rows of a table as text, keyed by `key`, without the columns that every read renews.
using TableSnapshot = std::map<std::string, std::map<std::string, std::string>>;

// NULL gets a text of its own so that a column changing between NULL and empty text shows up as a
// difference. The last line takes what is left for a Blob; std::get would throw on any other type.
std::string value_text(const Value& value) {
  if (std::holds_alternative<std::monostate>(value)) return "<NULL>";
  if (const auto* i = std::get_if<std::int64_t>(&value)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&value)) return std::to_string(*d);
  if (const auto* s = std::get_if<std::string>(&value)) return *s;
  return std::get<Blob>(value).bytes;
}

TableSnapshot snapshot(Connection& con, const std::string& table, const std::string& key) {
  // These columns change with every read even if the page did not. A new column of that sort has
  // to be added here, or the comparison of two runs over unchanged pages fails.
  static const std::set<std::string> renewed = {"last_seen_at", "last_seen_run_id", "text_extracted_at",
                                                 "updated_at"};
  TableSnapshot out;
  for (const Row& row : con.query("SELECT * FROM " + table)) {
    std::map<std::string, std::string> fields;
    for (std::size_t i = 0; i < row.size(); ++i) {
      const std::string& column = row.columns()[i];
      if (renewed.count(column) == 0) fields[column] = value_text(row.at(i));
    }
    // The key must be unique within the table: a second row with the same key would replace the
    // first, and the snapshot would lose a row without a sign.
    out[value_text(row[key])] = std::move(fields);
  }
  return out;
}

// Runs the scraper over HTTP against a local portal that serves a private copy of the pages. Tests
// reach the outcome through the database and through the portal's request log, and steer it with
// changed pages, injected faults and the clock.
class ScraperSessions : public ::testing::Test {
 protected:
  void SetUp() override {
    // Waits that go through this hook take no time, which keeps tests with failing pages fast.
    set_sleep_function([](double) {});
    set_clock([this] { return clock_; });
    project_ = std::make_unique<TempProject>();
    pages_ = project_->path("portal-pages");
    fs::copy(fs::path(QUORVIA_FIXTURE_DIR) / "portal" / "scraper", pages_, fs::copy_options::recursive);
    // Months without sessions answer with an empty calendar, as the portal does.
    for (int year : {2023, 2024}) {
      for (int month = 1; month <= 12; ++month) {
        char stem[32];
        std::snprintf(stem, sizeof stem, "si0040_%d_%02d.html", year, month);
        // Only gaps are filled, so the fixture's own calendars stay in place, and discovery over
        // both years finds all 24 pages. The filler has the title and layout class of a SessionNet
        // page, because a page without that frame is not taken for one of the portal's.
        if (!fs::exists(pages_ / stem)) {
          write_text(pages_ / stem,
                     "<!DOCTYPE html><html lang=\"de\"><head><title>SessionNet | Sitzungskalender</title></head>"
                     "<body><div id=\"wrapper\" class=\"smclayout smc_page_si0040_layout\"><h1>Sitzungskalender</h1>"
                     "<p>Keine Sitzungen.</p></div></body></html>");
        }
      }
    }
    // The portal starts only when its page directory is complete.
    start_portal();
    con_ = std::make_unique<Connection>(project_->connect());
  }

  // The connection and the portal go before the project whose directory holds their files. The
  // clock hook is unset last; it refers to this fixture and must not outlive it.
  void TearDown() override {
    con_.reset();
    portal_.reset();
    project_.reset();
    set_sleep_function(nullptr);
    set_clock(nullptr);
  }

  // Also called in the middle of a test after a page was rewritten. The old portal is shut down
  // before the new one is built, and addresses must then be asked for again with url().
  void start_portal() {
    portal_.reset();
    FixturePortal::Options options;
    options.root = pages_.string();
    portal_ = std::make_unique<FixturePortal>(options);
  }

  // The id is read straight after the insert, since another insert on this connection would change
  // it. The commit leaves no transaction open, so a later rollback in a test does not take the
  // run's row with it.
  std::int64_t begin_run() {
    con_->execute("INSERT INTO scrape_runs (started_at, mode) VALUES (?, 'test')", {now_iso()});
    const std::int64_t id = con_->last_insert_rowid();
    con_->commit();
    return id;
  }

  // Each call stands for a run of its own when it is given a fresh id from begin_run(). Passing
  // downloads as false still stores documents and listings, only without fetching the files.
  SessionNetScraper scraper(std::int64_t run_id, bool downloads = true) {
    ScraperOptions options;
    options.polite_delay = 0;
    options.quiet = true;
    options.download_docs = downloads;
    return SessionNetScraper(*con_, run_id, options);
  }

  // One run over every session of the portal; with `discover`, found through the
  // calendars of 2023 and 2024 first.
  std::vector<std::int64_t> full_run(bool downloads = true, bool discover = false) {
    SessionNetScraper s = scraper(begin_run(), downloads);
    // The fixed list holds the same ids in the same order as discovery returns, so runs with and
    // without calendars read the same sessions.
    std::vector<std::int64_t> ids = {4101, 4102, 4103};
    if (discover) ids = s.discover_sessions({2023, 2024}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    for (std::int64_t id : ids) s.scrape_session(id);
    return ids;
  }

  // Throws with the SQL in the message when nothing is found, so a wrong key ends the test with a
  // readable reason instead of dereferencing an empty result. Of several rows it takes the first.
  Row row(const std::string& sql, const Params& params = {}) {
    auto found = con_->query_one(sql, params);
    if (!found) throw std::runtime_error("keine Zeile: " + sql);
    return *found;
  }
  Row appearance(const std::string& key) {
    return row("SELECT * FROM document_appearances WHERE appearance_key = ?", {key});
  }
  Row document(std::int64_t id) { return row("SELECT * FROM documents WHERE id = ?", {static_cast<long long>(id)}); }

  // The tables a repeated run over unchanged pages must leave alone. scrape_runs is not among
  // them, since begin_run() adds a row each time. Listings are keyed by their appearance_key, but
  // their id is a compared column too, so a listing deleted and inserted anew would be noticed.
  std::map<std::string, TableSnapshot> stored_rows() {
    return {{"sessions", snapshot(*con_, "sessions", "id")},
            {"agenda_items", snapshot(*con_, "agenda_items", "id")},
            {"documents", snapshot(*con_, "documents", "id")},
            {"document_appearances", snapshot(*con_, "document_appearances", "appearance_key")},
            {"document_versions", snapshot(*con_, "document_versions", "id")},
            {"rescan_queue", snapshot(*con_, "rescan_queue", "session_id")}};
  }

  // On this day session 4101 of May 2023 is long past its 56 days of rescans, while 4102 of
  // February 2024 is still within them, so one run covers both outcomes.
  std::chrono::system_clock::time_point clock_ = at(2024, 2, 20);
  std::unique_ptr<TempProject> project_;
  fs::path pages_;
  std::unique_ptr<FixturePortal> portal_;
  std::unique_ptr<Connection> con_;
};

TEST_F(ScraperSessions, CalendarsOfTwoYearsAreReadInOrderAndCommittedPageByPage) {
  SessionNetScraper s = scraper(begin_run());
  // With quiet off every calendar prints its line, which shows the order of reading.
  s.quiet = false;
  std::vector<int> months;
  for (int m = 1; m <= 12; ++m) months.push_back(m);
  ::testing::internal::CaptureStdout();
  std::vector<std::int64_t> ids = s.discover_sessions({2023, 2024}, months);
  const std::string printed = ::testing::internal::GetCapturedStdout();

  // A session linked from two months comes once; "__ksinr=abc" and other scripts are ignored.
  EXPECT_EQ(ids, (std::vector<std::int64_t>{4101, 4102, 4103}));
  // Nothing is left open after the last calendar; the test of a failing calendar page shows that
  // earlier pages are committed on the way.
  EXPECT_FALSE(con_->in_transaction());
  EXPECT_EQ(con_->scalar_int("SELECT COUNT(*) FROM pages WHERE url LIKE '%si0040.php%'"), 24);

  std::vector<std::string> lines = quorvia::text::splitlines(printed);
  ASSERT_EQ(lines.size(), 24u);
  EXPECT_EQ(lines.front(), "Kalender 1: 2023-01");
  // The years form the outer loop and the months the inner one, so index 12, the thirteenth line,
  // is January of the second year.
  EXPECT_EQ(lines[12], "Kalender 13: 2024-01");
  EXPECT_EQ(lines.back(), "Kalender 24: 2024-12");

  std::vector<std::string> asked;
  for (const auto& request : portal_->requests()) asked.push_back(request.url);
  ASSERT_EQ(asked.size(), 24u);
  // The month goes into the address without a leading zero, though the progress line prints it
  // with two digits.
  EXPECT_EQ(asked[0], "/sessionnet/bi/si0040.php?__cjahr=2023&__cmonat=1&__canz=1&__cmandant=2&__cselect=0");
  EXPECT_EQ(asked[23], "/sessionnet/bi/si0040.php?__cjahr=2024&__cmonat=12&__canz=1&__cmandant=2&__cselect=0");
}

TEST_F(ScraperSessions, QuietDiscoveryPrintsEveryNthCalendarOnly) {
  SessionNetScraper s = scraper(begin_run());
  s.progress_every = 10;
  ::testing::internal::CaptureStdout();
  s.discover_sessions({2023, 2024}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  // With a step of 10 only the 10th and 20th of 24 calendars print. The 20th is month 8 of the
  // second year, as 20 - 12 = 8.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Kalender 10: 2023-10\nKalender 20: 2024-08\n");
}

TEST_F(ScraperSessions, AFailedCalendarPageEndsDiscoveryKeepingEarlierPages) {
  // The fault must name the whole query, since it should hit March and leave the other months
  // alone.
  portal_->set_fault("si0040.php?__cjahr=2023&__cmonat=3&__canz=1&__cmandant=2&__cselect=0", {.status = 500});
  SessionNetScraper s = scraper(begin_run());
  EXPECT_THROW(s.discover_sessions({2023}, {1, 2, 3, 4}), HttpError);
  // Throws away whatever was not committed. That January and February are still there afterwards
  // proves that each was committed before the next page was asked for.
  con_->rollback();
  EXPECT_EQ(con_->scalar_int("SELECT COUNT(*) FROM pages WHERE url LIKE '%si0040.php%'"), 2);
}

TEST_F(ScraperSessions, FullRunStoresSessionsAgendaTopicPagesFilesAndListings) {
  EXPECT_EQ(full_run(true, true), (std::vector<std::int64_t>{4101, 4102, 4103}));
  EXPECT_FALSE(con_->in_transaction());

  // --- sessions ---
  Row gr = row("SELECT * FROM sessions WHERE id = 4101");
  // Expected addresses come from portal_->url(), never from a literal, as the address belongs to
  // the running portal.
  EXPECT_EQ(gr.str("url"), portal_->url("si0057.php?__ksinr=4101"));
  EXPECT_EQ(gr.str("title"), "Gemeinderat - 16.05.2023 - 18:00 Uhr");
  EXPECT_EQ(gr.str("session_label"), "GR/005/2023");
  EXPECT_EQ(gr.str("mandant"), "Gemeinde Ostrel");  // label "Mandant:" loses its colon
  EXPECT_EQ(gr.str("committee"), "Gemeinderat");
  EXPECT_EQ(gr.str("room"), "Rathaus Ostrel, Großer Sitzungssaal, Marktplatz 1");
  EXPECT_EQ(gr.str("session_date"), "2023-05-16");
  // Start and end time may be refined from the downloaded minutes afterwards.
  EXPECT_FALSE(gr.str("start_time").empty());
  EXPECT_EQ(gr.str("last_changed"), "20.05.2023 10:36:44");
  EXPECT_EQ(gr.str("status"), "active");
  EXPECT_TRUE(gr.is_null("deleted_at"));
  const std::string raw = gr.str("raw_text");
  EXPECT_NE(raw.find("Gemeinderat - 16.05.2023"), std::string::npos);
  EXPECT_NE(raw.find("beschließt die Aufstellung des Bebauungsplans"), std::string::npos);  // topic page
  EXPECT_NE(raw.find("1.250.000,00 €"), std::string::npos);
  // raw_text of 4101 also takes in its topic pages, so its hash must differ from page_hash.
  // Session 4102 below is the counterpart: without topic pages the two agree.
  EXPECT_NE(gr.str("page_hash"), sha256_bytes(raw));
  EXPECT_EQ(gr.str("page_hash").size(), 64u);

  Row hufa = row("SELECT * FROM sessions WHERE id = 4102");
  EXPECT_EQ(hufa.str("mandant"), "Amt Kelsand");
  EXPECT_EQ(hufa.str("room"), "im großen Ratssaal (1. OG) des Rathauses");  // a repeated label keeps its last value
  EXPECT_EQ(hufa.str("publication_date"), "2024-02-01");
  EXPECT_EQ(hufa.str("publication_source"), "Veröffentlichung");
  EXPECT_EQ(hufa.str("start_time"), "09:30");
  EXPECT_EQ(hufa.str("start_time_source"), "Sitzungsseite");
  EXPECT_TRUE(hufa.is_null("end_time"));
  EXPECT_TRUE(hufa.is_null("end_time_source"));
  EXPECT_EQ(hufa.str("last_changed"), "09.02.2024");
  EXPECT_EQ(hufa.str("page_hash"), sha256_bytes(hufa.str("raw_text")));  // no topic pages: raw text is the page text

  Row damaged = row("SELECT * FROM sessions WHERE id = 4103");
  EXPECT_EQ(damaged.str("title"), "");  // an empty heading still wins over the window title
  EXPECT_EQ(damaged.str("committee"), "Ortsbeirat Kelsand-Süd");
  EXPECT_TRUE(damaged.is_null("session_date"));  // 31.02.2024 is no date
  EXPECT_TRUE(damaged.is_null("start_time"));
  EXPECT_TRUE(damaged.is_null("mandant"));

  // --- agenda items: numbered across tables, paragraph rows, public and non-public parts ---
  std::vector<std::string> items;
  for (const Row& r : con_->query(
           "SELECT session_id, sort_order, top_no, title, template_code, template_id, topic_id, public_part, "
           "source_url FROM agenda_items ORDER BY session_id, sort_order")) {
    // Every field is joined into one line, so a single comparison covers the number of rows, their
    // order and all their values.
    items.push_back(r.str("session_id") + "|" + r.str("sort_order") + "|" + r.str("top_no") + "|" + r.str("title") +
                    "|" + r.str("template_code") + "|" + r.str("template_id") + "|" + r.str("topic_id") + "|" +
                    r.str("public_part") + "|" + r.str("source_url"));
  }
  const std::string topic1 = portal_->url("to0050.php?__ktonr=6001");
  const std::string topic2 = portal_->url("to0050.php?__ktonr=6002");
  // The paragraph row keeps its own label "§ 5" while it takes place 4 of its session, and the row
  // after it is TOP 5. TOP 2 of session 4102 carries two template codes but a single template id.
  // Only items with a topic page have a topic_id and a source_url.
  EXPECT_EQ(items, (std::vector<std::string>{
                       "4101|1|TOP 1|Eröffnung der Sitzung||||1|",
                       "4101|2|TOP 2|Bebauungsplan Nr. 12 „Am Mühlenbach“ hier: Aufstellungsbeschluss|2023/041|310|"
                       "6001|1|" + topic1,
                       "4101|3|TOP 3|Radverkehrskonzept hier: Vortrag zum Sachstand||||1|",
                       "4101|4|TOP 4|Kreditaufnahme für Investitionen im Straßenbau|||6002|1|" + topic2,
                       "4101|5|TOP 5|Grundstücksangelegenheiten||||0|",
                       "4102|1|TOP 1|Fragestunde für Einwohnerinnen und Einwohner||||1|",
                       "4102|2|TOP 2|Haushaltsplan 2024|0472/2024 0473/2024|19912||1|",
                       "4102|3|TOP 3|Personalangelegenheiten||||0|",
                       "4102|4|§ 5|Bauvoranfrage Flurstück 12/3||||1|",
                       "4102|5|TOP 5|Verschiedenes||||1|",
                       "4103|1|TOP 1|Punkt ohne Nummer|Anlage|||1|",
                   }));
  Row top2 = row("SELECT detail_text FROM agenda_items WHERE session_id = 4101 AND sort_order = 2");
  EXPECT_NE(top2.str("detail_text").find("Der Gemeinderat beschließt"), std::string::npos);

  // --- listings: exactly these appearances ---
  std::vector<std::string> keys;
  // A key reads session, document, template id, agenda number, kind and title, with empty parts
  // kept. It is sorted as text, so 900000006001 comes before 9101.
  for (const Row& r : con_->query("SELECT appearance_key, status FROM document_appearances ORDER BY appearance_key")) {
    EXPECT_EQ(r.str("status"), "active") << r.str("appearance_key");
    keys.push_back(r.str("appearance_key"));
  }
  const std::string top_title = "Bebauungsplan Nr. 12 „Am Mühlenbach“ hier: Aufstellungsbeschluss";
  // File 9110 is there twice because its two links have different texts and the title is part of
  // the key. Session 4101 has 11 listings, two of them for topic pages; 4102 has four and 4103
  // one.
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "4101|900000006001|310|TOP 2|TOP-Seite|" + top_title,
                      "4101|900000006002||TOP 4|TOP-Seite|Kreditaufnahme für Investitionen im Straßenbau",
                      "4101|9101|||Einladung|Einladung",
                      "4101|9102|||Niederschrift|Niederschrift öffentlich",
                      "4101|9103|||Aushang|Bekanntmachung (Aushang)",
                      "4101|9110|310|TOP 2|Vorlage|Beschlussvorlage",
                      "4101|9110|310|TOP 2|Vorlage|Sitzungsvorlage",
                      "4101|9111|310|TOP 2|Dokument|Anlage 1 – Lageplan",
                      "4101|9112||TOP 4|Dokument|Anlage A (neu)",
                      "4101|9113|310|TOP 2|Dokument|Stellungnahme UNB",
                      "4101|9120||TOP 4|Niederschrift|Protokollauszug",
                      "4102|9201|||Einladung|Einladung",
                      "4102|9210|19912|TOP 2|Vorlage|Vorlage 0473/2024",
                      "4102|9211|19912|TOP 2|Dokument|Anlage Stellenplan",
                      "4102|9212||§ 5|Dokument|Bauvoranfrage",
                      "4103|9304||TOP 1|Dokument|Anlage",
                  }));
  // None of these ids may reach the document table. The page of session 4101 does link 9199 and
  // 9114, as the inventory check at the end of this fixture shows.
  EXPECT_EQ(con_->scalar_int("SELECT COUNT(*) FROM documents WHERE id IN (9199, 9114, 9301, 9302, 9303)"), 0);

  // Listings carry the session's publication date, else the meeting day with the page's source.
  Row invitation = appearance("4101|9101|||Einladung|Einladung");
  EXPECT_EQ(invitation.str("publication_date"), "2023-05-16");
  EXPECT_EQ(invitation.str("publication_source"), "Nicht ermittelbar");
  EXPECT_EQ(invitation.str("url"), portal_->url("getfile.php?id=9101&type=do"));
  Row plan = appearance("4102|9210|19912|TOP 2|Vorlage|Vorlage 0473/2024");
  EXPECT_EQ(plan.str("publication_date"), "2024-02-01");
  EXPECT_EQ(plan.str("publication_source"), "Veröffentlichung");

  // --- documents ---
  Row topic = document(900000006001);
  EXPECT_EQ(topic.str("url"), topic1);
  EXPECT_EQ(topic.str("title"), top_title);
  EXPECT_EQ(topic.str("content_type"), "text/html; charset=utf-8");
  EXPECT_EQ(topic.str("text_status"), "HTML/TOP");
  EXPECT_EQ(topic.str("filename"), "");
  EXPECT_EQ(topic.str("local_path"), "");
  // A topic page has no file, so size and hash are those of its stored text. size() counts bytes,
  // so an umlaut in UTF-8 counts as two.
  EXPECT_EQ(topic.int_or("size_bytes"), static_cast<std::int64_t>(topic.str("text").size()));
  EXPECT_EQ(topic.str("sha256"), sha256_bytes(topic.str("text")));
  // The search index uses the document's id as its rowid, so this row belongs to the topic page
  // just checked.
  EXPECT_EQ(con_->scalar_int("SELECT COUNT(*) FROM document_fts WHERE rowid = 900000006001"), 1);
  // The topic without a heading takes the agenda's title; the query key "toselect" is dropped.
  EXPECT_EQ(document(900000006002).str("url"), topic2);

  Row shared = document(9110);  // listed on the topic page first, then on the agenda row
  // The title follows the link read last, so the agenda row's text replaces "Beschlussvorlage"
  // from the topic page. Both listings keep their own titles.
  EXPECT_EQ(shared.str("title"), "Sitzungsvorlage");
  EXPECT_EQ(shared.str("status"), "active");
  EXPECT_FALSE(shared.str("local_path").empty());
  // local_path is relative to the project's root and has to be joined to it before use.
  EXPECT_TRUE(fs::exists(project_->root() / shared.str("local_path")));
  EXPECT_FALSE(document(9212).str("local_path").empty());

  // --- rescan queue (today is 2024-02-20) ---
  Row old = row("SELECT * FROM rescan_queue WHERE session_id = 4101");
  // The meeting was on 2023-05-16, and 56 days later is 2023-07-11, long before today, so the
  // entry is finished at once and has no plan.
  EXPECT_EQ(old.str("status"), "done");
  EXPECT_TRUE(old.is_null("next_scan_at"));
  Row recent = row("SELECT * FROM rescan_queue WHERE session_id = 4102");
  EXPECT_EQ(recent.str("status"), "active");
  // The end of 2024-04-04 lies 56 days after 8 February. A week after that day, 15 February, is
  // already past, so the scan is due today.
  EXPECT_EQ(recent.str("next_scan_at"), "2024-02-20");
  EXPECT_EQ(recent.str("max_until"), "2024-04-04");
  // Session 4103 has no readable date, and without one there is nothing to plan from.
  EXPECT_EQ(con_->scalar_int("SELECT COUNT(*) FROM rescan_queue WHERE session_id = 4103"), 0);
}

TEST_F(ScraperSessions, SecondRunOverUnchangedPagesRenewsOnlyLastSeen) {
  full_run();
  const auto first = stored_rows();
  // An hour between the runs makes a time that was wrongly written anew differ from the first one;
  // with the clock standing still it would go unnoticed.
  clock_ += std::chrono::hours(1);
  full_run();
  const auto second = stored_rows();
  for (const auto& [table, rows] : first) {
    EXPECT_EQ(rows, second.at(table)) << table;
  }
  // A single run id over all listings means that the second run met every one of them again, and
  // none still carries the id of the first.
  EXPECT_EQ(con_->scalar_int("SELECT COUNT(DISTINCT last_seen_run_id) FROM document_appearances"), 1);
  EXPECT_EQ(con_->scalar_int("SELECT COUNT(*) FROM document_appearances WHERE status <> 'active'"), 0);
}

TEST_F(ScraperSessions, ScrapingASessionTwiceInOneRunDeletesNothing) {
  SessionNetScraper s = scraper(begin_run(), false);
  s.scrape_session(4101);
  // Reconciling goes by the run id, and both readings share one, so the second finds no listing of
  // an earlier run. The count of 11 shows that it adds no duplicates either.
  s.scrape_session(4101);
  EXPECT_EQ(con_->scalar_int("SELECT COUNT(*) FROM document_appearances WHERE status <> 'active'"), 0);
  EXPECT_EQ(con_->scalar_int("SELECT COUNT(*) FROM document_appearances"), 11);
}

TEST_F(ScraperSessions, RemovedFileLinkIsMarkedDeletedAndRestoredLinkReactivated) {
  full_run();
  const std::string original = read_text(pages_ / "si0057_4101.html");
  const std::string key = "4101|9111|310|TOP 2|Dokument|Anlage 1 – Lageplan";
  const std::string first_seen = appearance(key).str("first_seen_at");
  const std::string doc_first_seen = document(9111).str("first_seen_at");

  // Drop both links of the card that lists file 9111.
  std::string changed = original;
  // The loop ends because the replacement no longer contains the text searched for. Inside it, at
  // is the position found and hides the helper function of that name.
  for (std::size_t at = changed.find("getfile.php?id=9111"); at != std::string::npos;
       at = changed.find("getfile.php?id=9111")) {
    changed.replace(at, std::string("getfile.php?id=9111").size(), "getfile.php?id=0");
  }
  write_text(pages_ / "si0057_4101.html", changed);
  start_portal();
  clock_ += std::chrono::hours(1);
  // Taken after the clock was moved and before the scrape. As the clock then stands still,
  // deleted_at must equal it exactly.
  const std::string removal_time = now_iso();
  scraper(begin_run(), false).scrape_session(4101);

  Row gone = appearance(key);
  EXPECT_EQ(gone.str("status"), "deleted");
  EXPECT_EQ(gone.str("deleted_at"), removal_time);
  // This was the only listing of file 9111, so the document is deleted along with it and at the
  // same time. File 9110, on the same agenda item, is untouched.
  EXPECT_EQ(document(9111).str("status"), "deleted");
  EXPECT_EQ(document(9111).str("deleted_at"), removal_time);
  EXPECT_EQ(con_->scalar_int("SELECT COUNT(*) FROM document_appearances WHERE status = 'deleted'"), 1);
  EXPECT_EQ(document(9110).str("status"), "active");
  EXPECT_FALSE(con_->in_transaction());

  write_text(pages_ / "si0057_4101.html", original);
  start_portal();
  clock_ += std::chrono::hours(1);
  scraper(begin_run(), false).scrape_session(4101);
  // The same key finds the old row, so the listing is revived rather than created: the deletion
  // time is cleared and the first sighting kept, for the document as well.
  Row back = appearance(key);
  EXPECT_EQ(back.str("status"), "active");
  EXPECT_TRUE(back.is_null("deleted_at"));
  EXPECT_EQ(back.str("first_seen_at"), first_seen);
  EXPECT_EQ(document(9111).str("status"), "active");
  EXPECT_TRUE(document(9111).is_null("deleted_at"));
  EXPECT_EQ(document(9111).str("first_seen_at"), doc_first_seen);
}

// A topic page that fails while the portal serves the session keeps the topic's text read before
// (issue 110: "Abruffehler TOP …" replaced it in the agenda item and in the session's searched
// text) and the listings only it shows; a topic never read gets the error text.
TEST_F(ScraperSessions, TopicPageThatFailsDoesNotMakeItsFilesLookRemoved) {
  full_run(false);
  const std::string topic_sql = "SELECT detail_text FROM agenda_items WHERE session_id = 4101 AND sort_order = 2";
  const std::string topic_text = row(topic_sql).str("detail_text");
  const std::string raw_text = row("SELECT raw_text FROM sessions WHERE id = 4101").str("raw_text");
  // Guards the comparison further down: if the first run had stored no topic text, an unchanged
  // value would prove nothing.
  ASSERT_NE(topic_text.find("Aufstellung des Bebauungsplans"), std::string::npos) << topic_text;
  // Only this topic page fails; the session page and the other topic are still served.
  portal_->set_fault("to0050.php?__ktonr=6001", {.status = 503});
  scraper(begin_run(), false).scrape_session(4101);

  const std::string url = portal_->url("to0050.php?__ktonr=6001");
  EXPECT_EQ(row(topic_sql).str("detail_text"), topic_text);
  EXPECT_EQ(row("SELECT raw_text FROM sessions WHERE id = 4101").str("raw_text"), raw_text);
  // Listed only on the unread topic page, yet neither the listing nor the document is deleted.
  EXPECT_EQ(appearance("4101|9113|310|TOP 2|Dokument|Stellungnahme UNB").str("status"), "active");
  EXPECT_EQ(appearance("4101|900000006001|310|TOP 2|TOP-Seite|Bebauungsplan Nr. 12 „Am Mühlenbach“ hier: "
                       "Aufstellungsbeschluss")
                .str("status"),
            "active");
  EXPECT_EQ(document(9113).str("status"), "active");
  EXPECT_EQ(con_->scalar_int("SELECT COUNT(*) FROM document_appearances WHERE status <> 'active'"), 0);

  // The next readable scrape finds the listings again.
  portal_->reset();
  scraper(begin_run(), false).scrape_session(4101);
  EXPECT_EQ(con_->scalar_int("SELECT COUNT(*) FROM document_appearances WHERE status <> 'active'"), 0);
  // After a full reading every listing of the session carries the newest run id, those that only
  // the topic page shows included.
  EXPECT_EQ(con_->scalar_int("SELECT COUNT(DISTINCT last_seen_run_id) FROM document_appearances WHERE session_id = 4101"),
            1);

  // A topic never read: the error text stands in for it.
  con_->execute("UPDATE agenda_items SET detail_text = NULL WHERE session_id = 4101 AND sort_order = 2");
  con_->execute("UPDATE documents SET text = '' WHERE id = 900000006001");
  // Ends the transaction these updates opened, so the scraper starts without one.
  con_->commit();
  portal_->set_fault("to0050.php?__ktonr=6001", {.status = 503});
  scraper(begin_run(), false).scrape_session(4101);
  EXPECT_TRUE(quorvia::text::starts_with(row(topic_sql).str("detail_text"), "Abruffehler TOP " + url + ": "))
      << row(topic_sql).str("detail_text");
  EXPECT_NE(row("SELECT raw_text FROM sessions WHERE id = 4101").str("raw_text").find("Abruffehler TOP"),
            std::string::npos);
}

TEST_F(ScraperSessions, SessionPageThatCannotBeFetchedLeavesStoredRowsAlone) {
  full_run(false);
  const auto before = stored_rows();
  // Drops the requests of the first run, so the count at the end holds only those for the failing
  // page.
  portal_->clear_log();
  portal_->set_fault("si0057.php?__ksinr=4101", {.status = 500});
  SessionNetScraper s = scraper(begin_run(), false);
  EXPECT_THROW(s.scrape_session(4101), HttpError);
  // Discards anything the broken scrape left uncommitted before the rows are compared. They must
  // be equal in status too: a page that was not read must not mark its listings as deleted.
  con_->rollback();
  EXPECT_EQ(stored_rows(), before);
  // An answer of 500 is asked for three times in all before HttpError is thrown.
  EXPECT_EQ(portal_->requests_for("si0057.php?__ksinr=4101").size(), 3u);
}

TEST_F(ScraperSessions, DownloadsLimitedToOneMandantStillStoreOtherListings) {
  ScraperOptions options;
  options.polite_delay = 0;
  options.quiet = true;
  // The stray blanks and capitals are intended: the scope has to match the stored "Gemeinde
  // Ostrel" all the same. Session 4102 belongs to "Amt Kelsand" and falls outside it.
  options.download_mandants = std::vector<std::string>{"  GEMEINDE Ostrel "};
  SessionNetScraper s(*con_, begin_run(), options);
  s.scrape_session(4101);
  s.scrape_session(4102);
  EXPECT_FALSE(document(9101).str("local_path").empty());
  EXPECT_TRUE(document(9210).str("local_path").empty());
  EXPECT_EQ(document(9210).str("status"), "active");
  // The log shows that the file was never asked for, which an empty local_path alone would not
  // tell from a failed download.
  EXPECT_EQ(portal_->requests_for("getfile.php?id=9210&type=do").size(), 0u);
  EXPECT_FALSE(portal_->requests_for("getfile.php?id=9101&type=do").empty());
}

// Session 4103 names no mandant: the stock lists its files under "Ohne Mandant", and a scope of
// that name (as a mark in the stock passes it) downloads them, and only them.
TEST_F(ScraperSessions, DownloadsLimitedToOhneMandantTakeTheSessionsThatNameNone) {
  ScraperOptions options;
  options.polite_delay = 0;
  options.quiet = true;
  // Written with a small "o" to show that this name is compared without regard to case as well.
  options.download_mandants = std::vector<std::string>{"ohne Mandant"};
  SessionNetScraper s(*con_, begin_run(), options);
  s.scrape_session(4101);
  s.scrape_session(4103);
  // COALESCE makes NULL and empty text alike, since either means that the session names no
  // mandant.
  EXPECT_EQ(row("SELECT COALESCE(mandant, '') AS mandant FROM sessions WHERE id = 4103").str("mandant"), "");
  EXPECT_FALSE(document(9304).str("local_path").empty());
  EXPECT_TRUE(document(9101).str("local_path").empty());
  EXPECT_TRUE(portal_->requests_for("getfile.php?id=9101&type=do").empty());
}

TEST_F(ScraperSessions, InventoryCheckRecordsFilesThePageLinksButTheStoreLacks) {
  ScraperOptions options;
  options.polite_delay = 0;
  options.quiet = true;
  options.download_docs = false;
  // The check compares links with stored documents, not with files on disk, so it also works with
  // downloads switched off.
  options.verify_document_inventory = true;
  SessionNetScraper s(*con_, begin_run(), options);
  s.scrape_session(4101);
  s.scrape_session(4102);
  // 9199 hangs on an intermediate heading, 9114 has no link text: linked, but never stored.
  Row gr = row("SELECT * FROM sessions WHERE id = 4101");
  EXPECT_EQ(gr.int_or("document_inventory_confirmed", -1), 0);
  // Equal counts do not mean a match. The session page links eight files, but 9114 and 9199 are
  // not stored, while the eight stored ones include files listed only on topic pages, such as
  // 9113. Confirmation therefore rests on comparing the ids.
  EXPECT_EQ(gr.int_or("source_document_count"), 8);
  EXPECT_EQ(gr.int_or("stored_document_count"), 8);
  EXPECT_EQ(gr.str("document_check_note"), "Fehlende Quelldokumente: 9114, 9199");
  EXPECT_EQ(gr.str("full_check_at"), now_iso());
  Row hufa = row("SELECT * FROM sessions WHERE id = 4102");
  EXPECT_EQ(hufa.int_or("document_inventory_confirmed", -1), 1);
  EXPECT_EQ(hufa.str("document_check_note"), "");
}

}  // namespace


// A session's files are classified as they are stored and the entities they belong to are
// evaluated once after all of them. The entities then stand as a full refresh leaves them,
// though each file is stored twice (from the agenda and from its topic page) and an entity
// collects the files of many sessions.
TEST(ScraperGeneratedPortal, TheEntitiesOfStoredFilesStandAsAFullRefreshLeavesThem) {
  set_sleep_function([](double) {});
  // Project, portal and connection are destroyed in reverse order of declaration, so the
  // connection closes first and the project goes last, as in the fixture's TearDown.
  TempProject project;
  FixturePortal::Options options;
  options.generate = 24;  // sessions 1000 to 1023
  FixturePortal portal(options);
  Connection con = project.connect();
  con.execute("INSERT INTO scrape_runs (started_at, mode) VALUES (?, 'test')", {now_iso()});
  const std::int64_t run_id = con.last_insert_rowid();
  con.commit();
  ScraperOptions scraper_options;
  scraper_options.polite_delay = 0;
  scraper_options.quiet = true;
  SessionNetScraper scraper(con, run_id, scraper_options);
  for (std::int64_t id = 1000; id < 1024; ++id) scraper.scrape_session(id);
  set_sleep_function(nullptr);

  // Puts entities and their links to documents into one sorted list of lines, so a single
  // comparison covers both tables. evaluated_at is part of the line, so an entity evaluated again
  // at another time would differ even with the same result.
  auto rows = [&] {
    std::vector<std::string> out;
    for (const Row& row : con.query("SELECT category || '|' || entity_key || '|' || document_count || '|' || "
                                    "source_hash || '|' || evaluated_at AS line FROM subject_entity_evaluations "
                                    "UNION ALL SELECT document_id || '|' || category || '|' || entity_key "
                                    "FROM subject_document_evaluation_links ORDER BY 1"))
      out.push_back(row.str("line"));
    return out;
  };
  // Makes sure that some entity collects more than one file; otherwise the case this test is about
  // would not occur. MAX over an empty table is NULL, which value_or turns into 0.
  EXPECT_GT(con.scalar_int("SELECT MAX(document_count) FROM subject_entity_evaluations").value_or(0), 1);
  const auto scraped = rows();
  auto full = quorvia::analysis::refresh_subject_evaluations(con, "full");
  EXPECT_GT(full.entities, 0);
  // The full refresh looks at the entities but finds none to evaluate anew, so the scrape had
  // already left each one up to date.
  EXPECT_EQ(full.processed, 0);
  EXPECT_EQ(rows(), scraped);
}
