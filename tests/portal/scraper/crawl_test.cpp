// The public crawl and the link checker against the fixture portal: seeds and
// canonical URLs, the page rows with their full-text entries, the link register,
// duplicates, error pages and the reconciliation of a later walk, and the results
// of the link checker from the first 404 to a confirmed miss and back.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "portal/common/stop_request.h"
#include "portal/store/db.h"
#include "portal/scraper/http.h"
#include "portal/scan/scan_options.h"
#include "portal/scraper/scraper.h"
#include "portal/store/settings.h"
#include "portal/common/text.h"
#include "portal/common/url.h"
#include "portal/store/url_scheme.h"
#include "support/fixture_portal.h"
#include "support/fixture_portal_suite.h"
#include "support/temp_project.h"

using namespace quorvia::portal;
using quorvia::testing::FixtureFault;
using quorvia::testing::FixturePortal;
using quorvia::test_support::TempProject;

namespace {

// The committee page from which the small Kelsand part of the fixture portal is reached.
constexpr const char* KELSAND_SEED = "gr0054.php?__kgrnr=90&__cwpnr=4";
constexpr const char* FILE_HREF = "getfile.php?id=7010&type=do";

class PublicCrawl : public quorvia::testing::FixturePortalSuite {
 protected:
  void SetUp() override {
    portal_->reset();
    set_sleep_function([](double) {});
    project_ = std::make_unique<TempProject>();
    con_ = std::make_unique<Connection>(project_->connect());
  }
  void TearDown() override {
    con_.reset();
    project_.reset();
    set_sleep_function(nullptr);
    set_clock(nullptr);
  }

  std::unique_ptr<SessionNetScraper> scraper(std::int64_t run_id, bool quiet = true, int progress_every = 100) {
    ScraperOptions options;
    options.polite_delay = 0;
    options.quiet = quiet;
    options.progress_every = progress_every;
    options.download_docs = false;
    return std::make_unique<SessionNetScraper>(*con_, run_id, options);
  }
  int crawl(std::int64_t run_id, const std::vector<std::string>& seeds = {KELSAND_SEED}, int max_pages = 0) {
    std::vector<std::string> absolute;
    for (const std::string& seed : seeds) absolute.push_back(portal_->url(seed));
    return scraper(run_id)->crawl_public_pages(absolute, max_pages);
  }
  static std::string url(const std::string& relative) { return BASE_URL() + relative; }
  // The register's form of the committee page's file link.
  static std::string file_link() { return normalize_link_url(url("gr0054.php?__kgrnr=90"), FILE_HREF); }
  std::optional<Row> page(const std::string& relative) {
    return con_->query_one("SELECT rowid AS rid, * FROM public_pages WHERE url = ?", {url(relative)});
  }
  std::vector<std::string> column(const std::string& sql) {
    std::vector<std::string> out;
    for (const Row& row : con_->query(sql)) out.push_back(row.str_at(0));
    return out;
  }
  std::vector<std::string> fetched(const std::string& method = "GET") {
    std::vector<std::string> out;
    for (const auto& request : portal_->requests()) {
      if (request.method == method) out.push_back(request.url);
    }
    return out;
  }

  std::unique_ptr<TempProject> project_;
  std::unique_ptr<Connection> con_;
};

}  // namespace

TEST_F(PublicCrawl, SeedsAreStoredCanonically) {
  std::vector<std::string> seeds;
  for (const std::string& seed : PUBLIC_SEEDS) seeds.push_back(seed);
  seeds.insert(seeds.begin(), "getfile.php?id=7010&type=do");  // not a page: skipped without a request
  seeds.push_back("info.php#kontakt");                          // the first seed again, as another spelling

  testing::internal::CaptureStdout();
  std::vector<std::string> absolute;
  for (const std::string& seed : seeds) absolute.push_back(portal_->url(seed));
  int stored = scraper(1, true, 2)->crawl_public_pages(absolute, 5);
  std::string printed = testing::internal::GetCapturedStdout();

  EXPECT_EQ(stored, 5);
  EXPECT_EQ(printed, "Öffentliche Seiten: 1\nÖffentliche Seiten: 2\nÖffentliche Seiten: 4\n");
  EXPECT_EQ(column("SELECT url FROM public_pages ORDER BY rowid"),
            (std::vector<std::string>{url("info.php"), url("si0040.php?__cmandant=2"), url("kp0041.php"),
                                      url("gr0040.php"), url("recherche.php")}));
  EXPECT_EQ(fetched(), (std::vector<std::string>{"/sessionnet/bi/info.php", "/sessionnet/bi/si0040.php?__cmandant=2",
                                                 "/sessionnet/bi/kp0041.php", "/sessionnet/bi/gr0040.php",
                                                 "/sessionnet/bi/recherche.php"}));

  Row info = *page("info.php");
  EXPECT_EQ(info.str("title"), "Startseite");
  EXPECT_EQ(info.str("page_kind"), "organisation");
  EXPECT_EQ(info.int_or("status_code"), 200);
  EXPECT_EQ(info.str("content_type"), "text/html; charset=UTF-8");
  EXPECT_EQ(info.str("status"), "active");
  EXPECT_TRUE(info.is_null("duplicate_of_url"));
  EXPECT_EQ(info.int_or("last_seen_run_id"), 1);
  // The fetch log keeps the raw title.
  EXPECT_EQ(con_->scalar_text("SELECT title FROM pages WHERE url = ?", {url("info.php")}), "SessionNet | Startseite");
  EXPECT_EQ(con_->scalar_text("SELECT content_hash FROM pages WHERE url = ?", {url("info.php")}),
            info.str("content_hash"));
}

TEST_F(PublicCrawl, WalkStoresPagesLinksAndContacts) {
  testing::internal::CaptureStdout();
  int stored = scraper(1, false)->crawl_public_pages({portal_->url(KELSAND_SEED)});
  std::string printed = testing::internal::GetCapturedStdout();

  // Committee, two persons, two identical submissions and the topic page; the missing
  // member page is an error row and does not count.
  EXPECT_EQ(stored, 6);
  // The failed page does not count, so the page after it is announced with the same number;
  // its retries are announced in between. No other page of its kind is known, so at the walk's
  // end the probe asks the portal's page read last, which answers: the portal does not serve that
  // kind (here its only page), and the walk names it.
  const std::string missing = url("kp0050.php?__kpenr=99");
  EXPECT_EQ(printed, "Öffentliche Seiten: 1\nÖffentliche Seiten: 2\n"
                     "Versuch 1 von 3 fehlgeschlagen: HTTP-Fehler 404 bei " + missing + ". Nächster Versuch in 10 s.\n"
                     "Versuch 2 von 3 fehlgeschlagen: HTTP-Fehler 404 bei " + missing + ". Nächster Versuch in 15 s.\n"
                     "Öffentliche Seiten: 2\nÖffentliche Seiten: 3\n"
                     "Öffentliche Seiten: 4\nÖffentliche Seiten: 5\nÖffentliche Seiten: 6\n"
                     "Gegenprobe bei " + url("pe0051.php?__kpenr=91") + ": das Portal antwortet.\n"
                     "Das Portal liefert keine Personenseiten (kp0050.php) mehr, seine übrigen Seiten schon: der Lauf "
                     "geht ohne sie weiter.\n");
  EXPECT_EQ(column("SELECT url FROM public_pages ORDER BY url"),
            (std::vector<std::string>{url("gr0054.php?__kgrnr=90"), url("kp0050.php?__kpenr=99"),
                                      url("pe0051.php?__kpenr=90"), url("pe0051.php?__kpenr=91"),
                                      url("to0050.php?__ktonr=9001"), url("vo0050.php?__kvonr=90"),
                                      url("vo0050.php?__kvonr=91")}));
  // Each page is fetched once; the missing one three times (the polite retries); files never.
  EXPECT_EQ(portal_->requests_for("vo0050.php?__kvonr=90").size(), 1u);
  EXPECT_EQ(portal_->requests_for("kp0050.php?__kpenr=99").size(), 3u);
  for (const auto& request : portal_->requests()) EXPECT_EQ(request.url.find("getfile.php"), std::string::npos);

  Row error = *page("kp0050.php?__kpenr=99");
  EXPECT_EQ(error.str("title"), "Abruffehler");
  EXPECT_EQ(error.str("page_kind"), "fehler");
  EXPECT_TRUE(quorvia::text::starts_with(error.str("text"), "Abruffehler: "));
  EXPECT_NE(error.str("text").find("404"), std::string::npos);
  EXPECT_TRUE(error.is_null("status_code"));
  EXPECT_FALSE(con_->scalar_int("SELECT COUNT(*) FROM pages WHERE url = ?", {url("kp0050.php?__kpenr=99")}).value());

  // The second of two identical pages is the duplicate; the first one's links are followed.
  EXPECT_TRUE(page("vo0050.php?__kvonr=90")->is_null("duplicate_of_url"));
  EXPECT_EQ(page("vo0050.php?__kvonr=91")->str("duplicate_of_url"), url("vo0050.php?__kvonr=90"));
  EXPECT_EQ(page("vo0050.php?__kvonr=91")->str("page_kind"), "vorlage");

  // A word found only on the topic page leads through the full-text index to that page's row.
  Row topic = *page("to0050.php?__ktonr=9001");
  EXPECT_EQ(con_->query("SELECT rowid FROM public_page_fts WHERE public_page_fts MATCH 'Zauneidechsenhabitat'").size(),
            1u);
  EXPECT_EQ(con_->scalar_int("SELECT rowid FROM public_page_fts WHERE public_page_fts MATCH 'Zauneidechsenhabitat'"),
            topic.int_or("rid"));
  EXPECT_EQ(con_->scalar_text("SELECT title FROM public_page_fts WHERE rowid = ?", {topic.int_or("rid")}),
            "TOP Ö 3 Biotopverbund am Kelsbach");
  EXPECT_EQ(con_->scalar_int("SELECT COUNT(*) FROM public_page_fts"), 7 - 1);

  // The link register of the committee page.
  const std::string committee = url("gr0054.php?__kgrnr=90");
  EXPECT_EQ(column("SELECT target_url || ' | ' || link_text FROM public_links WHERE source_url = '" + committee +
                   "' ORDER BY target_url"),
            (std::vector<std::string>{
                file_link() + " | Geschäftsordnung (PDF)",
                committee + " | Gremium",
                url("kp0050.php?__kpenr=99") + " | Ausgeschiedenes Mitglied",
                url("pe0051.php?__kpenr=90") + " | Kröger, Wiebke",
                url("to0050.php?__ktonr=9001") + " | TOP Ö 3 Biotopverbund am Kelsbach",
                url("vo0050.php?__kvonr=90") + " | Vorlage 2024/090 Dorfteich",
                url("vo0050.php?__kvonr=91") + " | Vorlage 2024/091 Dorfteich (Zweitfassung)",
            }));
  EXPECT_EQ(column("SELECT target_url || ' | ' || link_text FROM external_links WHERE source_url = '" + committee +
                   "' AND legacy_public_link = 0 ORDER BY target_url"),
            (std::vector<std::string>{
                "https://www.kelsand.example/ortsbeirat | Ortsbeirat im Internet",
                "mailto:ortsbeirat@kelsand.example?subject=Anfrage | Schreiben Sie uns",
                "tel:+4912347100 | Telefon Geschäftsstelle",
            }));
  EXPECT_EQ(con_->scalar_int("SELECT COUNT(*) FROM external_links WHERE lower(target_url || link_text) "
                             "LIKE '%somacos%'"),
            0);
  // Every portal URL a page links to is registered for the checker, files included; files are no pages.
  Row file_check = *con_->query_one("SELECT * FROM url_checks WHERE url = ?", {file_link()});
  EXPECT_EQ(file_check.str("result"), "unverified");
  EXPECT_EQ(file_check.str("last_source_url"), committee);
  EXPECT_EQ(file_check.str("last_link_text"), "Geschäftsordnung (PDF)");
  EXPECT_TRUE(file_check.is_null("last_checked_at"));
  EXPECT_EQ(con_->scalar_int("SELECT COUNT(*) FROM public_pages WHERE url LIKE '%getfile.php%'"), 0);
  EXPECT_EQ(con_->scalar_int("SELECT COUNT(*) FROM url_checks"), 8);

  // Contacts of the person page: hidden addresses, phone and postal address.
  Row person = *con_->query_one("SELECT * FROM public_entities WHERE source_url = ? AND name = ?",
                                {url("pe0051.php?__kpenr=90"), "Kröger, Wiebke"});
  EXPECT_EQ(person.str("entity_type"), "mandatstraeger");
  EXPECT_EQ(person.str("email"), "beirat@kelsand.example, wiebke.kröger@kelsand.example");
  EXPECT_EQ(person.str("phone"), "012347 55-12");
  // The address pattern takes along the words around it, as far as it allows.
  EXPECT_EQ(person.str("address"), "Wiebke Anschrift Am Kelsbach 12a 12347 Kelsand Telefon Tel.");
  // The committee page links the person under the same name: the page's own record, read later,
  // replaces the organisation the link gave; a linked person without a page keeps it.
  EXPECT_EQ(con_->scalar_text("SELECT organization FROM public_entities WHERE source_url = ? AND name = ?",
                              {url("pe0051.php?__kpenr=90"), "Kröger, Wiebke"}),
            std::nullopt);
  EXPECT_EQ(con_->scalar_int("SELECT COUNT(*) FROM public_entities WHERE source_url = ? AND "
                             "organization = 'Ortsbeirat Kelsand'",
                             {url("kp0050.php?__kpenr=99")}),
            1);
}

TEST_F(PublicCrawl, LaterWalkMarksVanishedPagesDeleted) {
  ASSERT_EQ(crawl(1), 6);
  const std::int64_t topic_rowid = page("to0050.php?__ktonr=9001")->int_or("rid");

  // A walk cut short by the page cap leaves everything of earlier runs as it is.
  EXPECT_EQ(crawl(2, {KELSAND_SEED}, 1), 1);
  EXPECT_EQ(con_->scalar_int("SELECT COUNT(*) FROM public_pages WHERE status = 'deleted'"), 0);
  EXPECT_EQ(con_->scalar_int("SELECT COUNT(*) FROM public_entities WHERE status = 'deleted'"), 0);

  // The topic page is gone from the portal.
  portal_->set_fault("to0050.php?__ktonr=9001", FixtureFault{404});
  EXPECT_EQ(crawl(3), 5);

  Row topic = *page("to0050.php?__ktonr=9001");
  EXPECT_EQ(topic.str("status"), "deleted");
  EXPECT_FALSE(topic.is_null("deleted_at"));
  EXPECT_EQ(topic.int_or("last_seen_run_id"), 1);
  EXPECT_EQ(topic.str("title"), "TOP Ö 3 Biotopverbund am Kelsbach");  // kept from the last good read
  EXPECT_TRUE(quorvia::text::starts_with(topic.str("text"), "Abruffehler: "));
  // Its full-text entry keeps the last good text.
  EXPECT_EQ(con_->scalar_int("SELECT rowid FROM public_page_fts WHERE public_page_fts MATCH 'Zauneidechsenhabitat'"),
            topic_rowid);
  // What only that page linked to is deleted with it; the rest is active and of this run.
  EXPECT_EQ(con_->scalar_text("SELECT status FROM external_links WHERE target_url = ?",
                              {std::string("https://www.naturschutz-kelsand.example/eidechsen")}),
            "deleted");
  EXPECT_EQ(column("SELECT url FROM public_pages WHERE status = 'deleted' ORDER BY url"),
            (std::vector<std::string>{url("kp0050.php?__kpenr=99"), url("to0050.php?__ktonr=9001")}));
  EXPECT_EQ(con_->scalar_int("SELECT COUNT(*) FROM public_pages WHERE status = 'active' AND last_seen_run_id <> 3"),
            0);
  EXPECT_EQ(con_->scalar_int("SELECT COUNT(*) FROM public_links WHERE status = 'active' AND last_seen_run_id <> 3"),
            0);

  // Back on the portal, it is active again.
  portal_->reset();
  EXPECT_EQ(crawl(4), 6);
  topic = *page("to0050.php?__ktonr=9001");
  EXPECT_EQ(topic.str("status"), "active");
  EXPECT_TRUE(topic.is_null("deleted_at"));
  EXPECT_EQ(topic.int_or("rid"), topic_rowid);
}

TEST_F(PublicCrawl, IdenticalPagesNeverPointAtEachOther) {
  ASSERT_EQ(crawl(1), 6);
  // Stored again, the earlier page stays the original and its links are followed, so the
  // person only it links to is still reached.
  ASSERT_EQ(crawl(2), 6);
  EXPECT_TRUE(page("vo0050.php?__kvonr=90")->is_null("duplicate_of_url"));
  EXPECT_EQ(page("vo0050.php?__kvonr=91")->str("duplicate_of_url"), url("vo0050.php?__kvonr=90"));
  EXPECT_EQ(page("pe0051.php?__kpenr=91")->str("status"), "active");
  EXPECT_EQ(page("pe0051.php?__kpenr=91")->int_or("last_seen_run_id"), 2);

  // The later page crawled alone: the earlier one is still active, so it is the duplicate.
  scraper(3)->crawl_public_page(url("vo0050.php?__kvonr=91"));
  EXPECT_EQ(page("vo0050.php?__kvonr=91")->str("duplicate_of_url"), url("vo0050.php?__kvonr=90"));
  // The earlier page crawled alone never becomes a duplicate of the later one.
  EXPECT_EQ(scraper(3)->crawl_public_page(url("vo0050.php?__kvonr=90")),
            std::vector<std::string>{url("pe0051.php?__kpenr=91")});
  EXPECT_TRUE(page("vo0050.php?__kvonr=90")->is_null("duplicate_of_url"));
}

TEST_F(PublicCrawl, FailedPageLeavesOnlyItsErrorRow) {
  // The outside link of the topic page cannot be stored: everything that page wrote before
  // is rolled back, and only the error row remains.
  con_->execute_script(
      "CREATE TRIGGER refuse_topic BEFORE INSERT ON external_links WHEN NEW.source_url LIKE '%to0050.php%' "
      "BEGIN SELECT RAISE(ABORT, 'Eintrag abgelehnt'); END");
  EXPECT_EQ(crawl(1), 5);
  const std::string topic = url("to0050.php?__ktonr=9001");
  Row row = *page("to0050.php?__ktonr=9001");
  EXPECT_EQ(row.str("title"), "Abruffehler");
  EXPECT_TRUE(quorvia::text::starts_with(row.str("text"), "Abruffehler: "));
  EXPECT_NE(row.str("text").find("Eintrag abgelehnt"), std::string::npos);
  EXPECT_TRUE(row.is_null("content_hash"));
  EXPECT_EQ(con_->scalar_int("SELECT COUNT(*) FROM pages WHERE url = ?", {topic}), 0);
  EXPECT_EQ(con_->scalar_int("SELECT COUNT(*) FROM public_page_fts WHERE public_page_fts MATCH 'Zauneidechsenhabitat'"),
            0);
  EXPECT_EQ(con_->scalar_int("SELECT COUNT(*) FROM external_links WHERE source_url = ?", {topic}), 0);
  // The other pages are complete.
  EXPECT_EQ(con_->scalar_int("SELECT COUNT(*) FROM pages"), 5);
  EXPECT_FALSE(con_->in_transaction());
}

// A maintenance or error page answered with status 200 in place of a public page is no page of
// the portal: on a healthy portal it is that page's failure, and the page, which has not changed,
// keeps its text, its links and its contacts, and is not marked deleted (issue 110: it became an
// error row and was deleted by the reconciliation); in place of every page it is the portal's, and
// the walk ends before its reconciliation with nothing stored changed, no page text replaced
// (before, the maintenance text was stored and every page the walk did not reach was marked
// deleted).
TEST_F(PublicCrawl, AMaintenancePageIsThePagesFailureOrThePortals) {
  FixtureFault maintenance;
  maintenance.body = "maintenance";
  const auto texts = [&] { return column("SELECT url || '|' || status || '|' || text FROM public_pages ORDER BY url"); };
  const auto active = [&](const char* table) {
    return *con_->scalar_int(std::string("SELECT COUNT(*) FROM ") + table + " WHERE status = 'active'");
  };
  // The member page that answers 404 is gone from the walk (deleted by the second one); the others
  // stay as they were.
  const auto others = [&] {
    return column("SELECT url || '|' || status || '|' || text FROM public_pages WHERE url NOT LIKE '%__kpenr=99' "
                  "ORDER BY url");
  };
  ASSERT_EQ(crawl(1), 6);
  const std::vector<std::string> first = others();
  const auto links = active("public_links");
  const auto outside = active("external_links");
  const auto entities = active("public_entities");

  portal_->set_fault("to0050.php?__ktonr=9001", maintenance);
  EXPECT_EQ(crawl(2), 5);
  EXPECT_EQ(others(), first);
  EXPECT_EQ(active("public_links"), links);
  EXPECT_EQ(active("external_links"), outside);
  EXPECT_EQ(active("public_entities"), entities);
  EXPECT_EQ(con_->scalar_int("SELECT COUNT(*) FROM public_page_fts WHERE public_page_fts MATCH 'Zauneidechsenhabitat'"),
            1);
  EXPECT_EQ(con_->scalar_int("SELECT COUNT(*) FROM public_page_fts WHERE public_page_fts MATCH 'Wartungsarbeiten'"), 0);

  portal_->reset();
  ASSERT_EQ(crawl(3), 6);
  const std::vector<std::string> stored = texts();
  portal_->set_fault("*", maintenance);
  try {
    crawl(4);
    FAIL() << "the walk ended well in maintenance";
  } catch (const PortalFailure& failure) {
    EXPECT_TRUE(quorvia::text::starts_with(failure.what(), "Das Portal liefert keine Seite mehr: 1 Seite nicht lesbar, auch "))
        << failure.what();
  }
  EXPECT_EQ(texts(), stored);
  EXPECT_EQ(con_->scalar_int("SELECT COUNT(*) FROM public_links WHERE status = 'deleted'"), 0);
  EXPECT_EQ(con_->scalar_int("SELECT COUNT(*) FROM public_entities WHERE status = 'deleted'"), 0);
  EXPECT_EQ(con_->scalar_int("SELECT COUNT(*) FROM public_pages WHERE last_seen_run_id = 4"), 0);
}

// The contacts a page's links name (a committee, an office holder) are stored under the linked
// address. A page kept as stored keeps them too, also one whose links the walk does not follow (a
// duplicate of a page it read); before, they were marked deleted unless the walk reached the
// linked pages some other way, so that the outcome hung on which of two identical pages was first
// seen in the same second.
TEST_F(PublicCrawl, APageKeptAsStoredKeepsTheContactsItsLinksName) {
  ASSERT_EQ(crawl(1), 6);
  const std::string committee = url("gr0054.php?__kgrnr=90");
  const auto named = [&](const char* status) {
    return column(std::string("SELECT e.entity_type || '|' || e.name FROM public_entities e JOIN public_links l "
                              "ON l.target_url = e.source_url AND l.link_text = e.name WHERE l.source_url = '") +
                  committee + "' AND e.status = '" + status + "' ORDER BY 1");
  };
  const std::vector<std::string> before = named("active");
  ASSERT_FALSE(before.empty());
  // The committee page is taken for a duplicate of a page the next walk has read already.
  con_->execute("UPDATE public_pages SET duplicate_of_url = ? WHERE url = ?", {url("vo0050.php?__kvonr=90"), committee});
  con_->execute("UPDATE public_pages SET last_seen_run_id = 2 WHERE url = ?", {url("vo0050.php?__kvonr=90")});
  con_->commit();

  FixtureFault maintenance;
  maintenance.body = "maintenance";
  portal_->set_fault("gr0054.php?__kgrnr=90", maintenance);
  crawl(2);
  EXPECT_EQ(page("gr0054.php?__kgrnr=90")->str("status"), "active");
  EXPECT_EQ(named("active"), before);
  EXPECT_TRUE(named("deleted").empty());
}

// A duplicate's links are left to the page it duplicates only where this walk read that page. A
// person page that the membership crawl stored first under its own address (a copy whose links no
// walk follows), or a page no longer linked, leads nowhere: before, the pages behind the duplicate
// were marked deleted, and which page counted as the original hung on which was first seen (in
// the same second: the smaller address).
TEST_F(PublicCrawl, TheLinksOfADuplicateAreFollowedWhereTheWalkDidNotReadItsOriginal) {
  ASSERT_EQ(crawl(1), 6);
  const std::string committee = url("gr0054.php?__kgrnr=90");
  const std::string copy = url("gr0054.php?__cselect=0&__kgrnr=90");
  // A copy of the committee page, as a crawl that stores no links leaves it, seen before it.
  con_->execute("INSERT INTO public_pages (url, fetched_at, status_code, content_type, content_hash, title, page_kind, "
                "text, status, first_seen_at, last_seen_at, last_seen_run_id) SELECT ?, fetched_at, status_code, "
                "content_type, content_hash, title, page_kind, text, 'active', '2000-01-01T00:00:00', "
                "'2000-01-01T00:00:00', 1 FROM public_pages WHERE url = ?",
                {copy, committee});
  con_->commit();
  // Every page but the copy and the person page the portal says is gone (404).
  const std::string read_pages = "SELECT url FROM public_pages WHERE status = 'active' AND url <> '" + copy +
                                 "' AND url <> '" + url("kp0050.php?__kpenr=99") + "' ORDER BY url";
  const std::vector<std::string> active = column(read_pages);
  ASSERT_EQ(active.size(), 6u);

  EXPECT_EQ(crawl(2), 6);
  EXPECT_EQ(page("gr0054.php?__kgrnr=90")->str("duplicate_of_url"), copy);
  EXPECT_EQ(column(read_pages), active);
  EXPECT_EQ(con_->scalar_int("SELECT COUNT(*) FROM public_links WHERE status = 'deleted'"), 0);
  EXPECT_EQ(con_->scalar_int("SELECT COUNT(*) FROM public_entities WHERE status = 'deleted'"), 0);
}

// A full disk is no page's fault: the walk ends with its sentence at the first page it cannot
// store, instead of writing an error row for every page (which still fit) and then marking every
// page of the last walk deleted by its reconciliation (issue 103).
TEST_F(PublicCrawl, AFullDiskEndsTheWalkWithoutErrorRowsOrDeletions) {
  ASSERT_EQ(crawl(1), 6);
  const auto active = *con_->scalar_int("SELECT COUNT(*) FROM public_pages WHERE status = 'active'");
  const auto error_rows = *con_->scalar_int("SELECT COUNT(*) FROM public_pages WHERE title = 'Abruffehler'");
  // The file may not grow any more: every page's new full-text entry needs room it cannot get.
  con_->execute_script("VACUUM");
  const std::int64_t pages = *con_->scalar_int("PRAGMA page_count");
  con_->execute_script("PRAGMA max_page_count = " + std::to_string(pages));
  try {
    crawl(2);
    FAIL() << "the walk went on past a full disk";
  } catch (const DatabaseError& full) {
    EXPECT_TRUE(full.file_failure()) << full.what();
    EXPECT_NE(std::string(full.what()).find("Datenträger voll"), std::string::npos) << full.what();
  }
  con_->rollback();
  EXPECT_EQ(con_->scalar_int("SELECT COUNT(*) FROM public_pages WHERE title = 'Abruffehler'"), error_rows);
  EXPECT_EQ(con_->scalar_int("SELECT COUNT(*) FROM public_pages WHERE status = 'deleted'"), 0);
  EXPECT_EQ(con_->scalar_int("SELECT COUNT(*) FROM public_pages WHERE status = 'active'"), active);
}

TEST_F(PublicCrawl, LinksOfOnePage) {
  const std::string source = url("gr0054.php?__kgrnr=5");
  html::Document tree = html::Document::parse(
      "<html><body>"
      "<a href=\"info.php\">Startseite</a>"                                         // global navigation
      "<a href=\"si0040.php?__cjahr=2024&amp;__cmonat=3&amp;__canz=1&amp;__cselect=0\">März</a>"
      "<a href=\"si0046.php?__kgrnr=5\">Sitzungen</a>"                              // no page, but checked
      "<a href=\"vo0050.php?__kvonr=1&amp;voselect=1\">Vorlage</a>"
      "<a href=\"vo0050.php?__kvonr=1\">Vorlage</a>"
      "<a href=\"\">leer</a><a>ohne Adresse</a>"
      "<a href=\"file:///C:/Akten/plan.pdf\">Plan</a>"
      "<a href=\"https://www.somacos.de\">Hersteller</a>"
      "</body></html>");
  std::vector<std::string> targets = scraper(1)->store_public_links(source, tree);
  // The month view loses its volatile keys and is the plain calendar page (navigation) then.
  EXPECT_EQ(targets, (std::vector<std::string>{url("info.php"), url("si0040.php"), url("vo0050.php?__kvonr=1")}));
  EXPECT_EQ(column("SELECT target_url FROM public_links ORDER BY target_url"),
            (std::vector<std::string>{url("si0046.php?__kgrnr=5"), url("vo0050.php?__kvonr=1")}));
  EXPECT_EQ(column("SELECT url FROM url_checks ORDER BY url"),
            (std::vector<std::string>{url("info.php"), url("si0040.php"), url("si0046.php?__kgrnr=5"),
                                      url("vo0050.php?__kvonr=1")}));
  EXPECT_EQ(column("SELECT target_url FROM external_links"), std::vector<std::string>{"file:///C:/Akten/plan.pdf"});

  // The two writers repeat their own filters.
  auto s = scraper(1);
  s->upsert_external_link("https://www.SOMACOS.de/x", source, "x");
  s->upsert_url_check(url("si0040.php?__cselect=0"), source, "x");
  s->upsert_url_check(url("vo0050.php?__kvonr=2"), source, "Somatos-Vorlage");
  EXPECT_EQ(con_->scalar_int("SELECT COUNT(*) FROM external_links"), 1);
  EXPECT_EQ(con_->scalar_int("SELECT COUNT(*) FROM url_checks"), 4);
}

namespace {

class LinkCheck : public PublicCrawl {
 protected:
  void SetUp() override {
    PublicCrawl::SetUp();
    set_clock([this] { return clock_; });
  }
  void tick() { clock_ += std::chrono::hours(1); }
  int check(int limit = 500, bool only_problematic = false, bool unchecked_only = false) {
    tick();
    return scraper(1)->check_link_urls(limit, only_problematic, unchecked_only);
  }
  Row url_check(const std::string& relative) {
    return *con_->query_one("SELECT * FROM url_checks WHERE url = ?", {url(relative)});
  }
  void add_check(const std::string& target, const std::string& link_text = "") {
    const std::string now = now_iso();
    con_->execute("INSERT INTO url_checks (url, first_seen_at, last_seen_at, last_link_text) VALUES (?, ?, ?, ?)",
                  {target, now, now, link_text});
    con_->commit();
  }

  std::chrono::system_clock::time_point clock_ =
      std::chrono::system_clock::time_point(std::chrono::sys_days(std::chrono::year{2026} / 3 / 2));
};

}  // namespace

TEST_F(LinkCheck, ResultsFromAnswers) {
  ASSERT_EQ(crawl(1), 6);
  add_check(url("si0040.php?__cjahr=2024&__cmonat=3&__canz=1&__cselect=0"));
  add_check(url("recherche.php?q=Somacos"));
  add_check(url("vo0050.php?__kvonr=300"), "Handbuch von SOMATOS");
  portal_->clear_log();

  testing::internal::CaptureStdout();
  EXPECT_EQ(check(), 11);
  std::string printed = testing::internal::GetCapturedStdout();
  // The missing member page is the only one of its kind: at the end the portal's page read last
  // is asked whether the portal still answers.
  EXPECT_EQ(printed, "Links: 1/11\nLinks: 11/11\nGegenprobe bei " + url("vo0050.php?__kvonr=91") +
                         ": das Portal antwortet.\nDas Portal liefert keine Personenseiten (kp0050.php) mehr, seine "
                         "übrigen Seiten schon: der Lauf geht ohne sie weiter.\n");

  // Vendor links and empty calendar views are ignored without a request.
  for (const char* ignored : {"si0040.php?__cjahr=2024&__cmonat=3&__canz=1&__cselect=0", "recherche.php?q=Somacos",
                              "vo0050.php?__kvonr=300"}) {
    Row row = url_check(ignored);
    EXPECT_EQ(row.str("result"), "ignored") << ignored;
    EXPECT_FALSE(row.is_null("last_checked_at"));
    EXPECT_TRUE(portal_->requests_for(ignored).empty()) << ignored;
  }
  // A page of the portal is read with one GET (a HEAD cannot tell the portal's page from a
  // maintenance page put in its place); a file is asked with one HEAD, its body never read.
  Row person = url_check("pe0051.php?__kpenr=90");
  EXPECT_EQ(person.str("result"), "ok");
  EXPECT_EQ(person.int_or("status_code"), 200);
  EXPECT_EQ(person.str("content_type"), "text/html; charset=UTF-8");
  EXPECT_EQ(person.int_or("missing_checks"), 0);
  EXPECT_TRUE(person.is_null("last_error"));
  const Row file = *con_->query_one("SELECT * FROM url_checks WHERE url = ?", {file_link()});
  EXPECT_EQ(file.str("result"), "ok");
  EXPECT_EQ(file.str("content_type"), "application/pdf");
  EXPECT_EQ(fetched("HEAD"), std::vector<std::string>{file_link().substr(portal_->origin().size())});
  EXPECT_EQ(fetched("GET").size(), 7u + 1u);

  Row missing = url_check("kp0050.php?__kpenr=99");
  EXPECT_EQ(missing.str("result"), "missing_once");
  EXPECT_EQ(missing.int_or("missing_checks"), 1);
  EXPECT_EQ(missing.str("last_error"), "HTTP 404");
  const std::string first_miss = missing.str("missing_since");
  EXPECT_EQ(first_miss, missing.str("last_checked_at"));

  // The second 404 confirms the miss; the first one's time stays.
  std::int64_t problematic = con_->scalar_int(
      "SELECT COUNT(*) FROM url_checks WHERE result IN ('unverified', 'missing_once', 'missing_confirmed', 'error')").value();
  EXPECT_GE(problematic, 1);
  EXPECT_EQ(check(500, true), problematic);
  missing = url_check("kp0050.php?__kpenr=99");
  EXPECT_EQ(missing.str("result"), "missing_confirmed");
  EXPECT_EQ(missing.int_or("missing_checks"), 2);
  EXPECT_EQ(missing.str("missing_since"), first_miss);
  EXPECT_NE(missing.str("last_checked_at"), first_miss);
}

TEST_F(LinkCheck, MissingConfirmedAndBackToOk) {
  ASSERT_EQ(crawl(1), 6);
  const std::string person = "pe0051.php?__kpenr=90";
  portal_->set_fault(person, FixtureFault{410});
  check();
  EXPECT_EQ(url_check(person).str("result"), "missing_once");
  check();
  Row row = url_check(person);
  EXPECT_EQ(row.str("result"), "missing_confirmed");
  EXPECT_EQ(row.int_or("missing_checks"), 2);
  EXPECT_EQ(row.str("last_error"), "HTTP 410");

  portal_->reset();
  check();
  row = url_check(person);
  EXPECT_EQ(row.str("result"), "ok");
  EXPECT_EQ(row.int_or("missing_checks"), 0);
  EXPECT_TRUE(row.is_null("missing_since"));
  EXPECT_TRUE(row.is_null("last_error"));

  // A 404 after a good answer starts counting again; any other error leaves the count alone.
  portal_->set_fault(person, FixtureFault{404});
  check();
  portal_->set_fault(person, FixtureFault{500});
  check();
  row = url_check(person);
  EXPECT_EQ(row.str("result"), "error");
  EXPECT_EQ(row.str("last_error"), "HTTP 500");
  EXPECT_EQ(row.int_or("missing_checks"), 1);
  EXPECT_FALSE(row.is_null("missing_since"));
}

// A server that refuses HEAD (405) is asked with GET; a page of the portal is read with one GET
// anyway.
TEST_F(LinkCheck, HeadRefusedThenGet) {
  ASSERT_EQ(crawl(1), 6);
  struct Case {
    const char* name;
    std::string address;
    std::vector<std::string> methods;
    std::string content_type;
  };
  const std::vector<Case> cases = {
      {"a page", url("pe0051.php?__kpenr=91"), {"GET"}, "text/html; charset=UTF-8"},
      {"a file", file_link(), {"HEAD", "GET"}, "application/pdf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string requested = c.address.substr(portal_->origin().size());
    FixtureFault head405;
    head405.head405 = true;
    portal_->reset();
    portal_->set_fault(requested, head405);
    check();
    Row row = *con_->query_one("SELECT * FROM url_checks WHERE url = ?", {c.address});
    EXPECT_EQ(row.str("result"), "ok");
    EXPECT_EQ(row.int_or("status_code"), 200);
    EXPECT_EQ(row.str("content_type"), c.content_type);
    std::vector<std::string> methods;
    for (const auto& request : portal_->requests()) {
      if (request.url == requested) methods.push_back(request.method);
    }
    EXPECT_EQ(methods, c.methods);
  }
}

// A file of the portal that comes in its own type without a file name (the portal names its
// downloads) does not show that the portal answers. Its check waits until the portal is known to
// answer, here asked at the end: on a healthy portal it is stored then. In maintenance, a notice
// sent as plain text in its place is read as far as it goes and is no file: the check ends with
// the portal's sentence and the file's row stays as it was (before, it read "ok" with the notice's
// type; later, the check waited for the probe as for a file without a name, one HEAD, and ended
// "Das Portal antwortet nicht: 1 Datei ohne Dateinamen beantwortet, …").
TEST_F(LinkCheck, AFileWithoutANameWaitsUntilThePortalIsKnownToAnswer) {
  ASSERT_EQ(crawl(1), 6);
  const std::string file = url("getfile.php?id=7012");  // served without Content-Disposition
  struct Case {
    const char* name;
    std::string maintenance_type;  // empty: a healthy portal
    std::string failure;           // how the check ends in maintenance
    std::size_t requests;          // for the file
    std::string result;            // of the file's row afterwards
  };
  const std::vector<Case> cases = {
      {"a healthy portal", "", "", 1, "ok|application/pdf"},
      {"a maintenance notice as plain text", "text/plain", "Das Portal liefert keine Seite mehr: 1 Seite nicht lesbar, auch ",
       2, "unverified|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    con_->execute("DELETE FROM url_checks");
    add_check(file);
    portal_->reset();
    if (!c.maintenance_type.empty()) {
      FixtureFault maintenance;
      maintenance.body = "maintenance";
      maintenance.type = c.maintenance_type;
      portal_->set_fault("*", maintenance);
    }
    testing::internal::CaptureStdout();
    try {
      check();
      EXPECT_TRUE(c.maintenance_type.empty()) << "the check ended well in maintenance";
    } catch (const PortalFailure& failure) {
      EXPECT_FALSE(c.maintenance_type.empty()) << failure.what();
      EXPECT_TRUE(quorvia::text::starts_with(failure.what(), c.failure)) << failure.what();
      con_->rollback();
    }
    const std::string printed = testing::internal::GetCapturedStdout();
    // The file's request (its HEAD, and a GET of the notice's few lines), and the probe's.
    EXPECT_EQ(portal_->requests_for("getfile.php?id=7012").size(), c.requests);
    EXPECT_NE(printed.find("Gegenprobe bei "), std::string::npos) << printed;
    EXPECT_EQ(con_->scalar_text("SELECT result || '|' || COALESCE(content_type, '') FROM url_checks"), c.result);
  }
}

// One rule tells the web server's notice from the portal's own answers, as the downloads apply it:
// the portal's files in their types (a PDF, an office file, an image, a text it names as a file or
// that does not read as a notice) and its feed and calendar export, which answer types of their
// own, are good answers; a notice in plain text or an HTML page in place of a file (known as a
// PDF, or never stored), in place of a page, or in place of the feed that answered its own type
// before is a failed check. Before, a plain-text notice in place of a file was "ok" with the
// notice's type, and the feed and the export were errors ("keine Seite des Portals").
TEST_F(LinkCheck, TheWebServersNoticeIsToldFromThePortalsFilesAndFeeds) {
  ASSERT_EQ(crawl(1), 6);
  const std::string not_ours = "Unerwartete Antwort bei {}: keine Seite des Portals (Wartungs- oder Fehlerseite?)";
  FixtureFault text_notice;
  text_notice.body = "maintenance";
  text_notice.type = "text/plain; charset=UTF-8";
  FixtureFault html_notice;
  html_notice.body = "maintenance";
  struct Case {
    const char* name;
    std::string address;
    std::optional<FixtureFault> fault;
    std::string stored_type;  // of the document's stored file; empty: none stored
    std::string check;        // "result|status|type|error" afterwards
    std::string methods;      // the requests of the check
  };
  const std::vector<Case> cases = {
      {"a PDF", "getfile.php?id=7010&type=do", {}, "", "ok|200|application/pdf|", "HEAD"},
      {"an office file", "getfile.php?id=7020",
       {}, "", "ok|200|application/vnd.openxmlformats-officedocument.wordprocessingml.document|", "HEAD"},
      {"an image", "getfile.php?id=7021", {}, "", "ok|200|image/png|", "HEAD"},
      {"a text named as a file", "getfile.php?id=7003", {}, "", "ok|200|text/plain; charset=utf-8|", "HEAD"},
      {"a text not named that reads as none", "getfile.php?id=7022", {}, "", "ok|200|text/plain; charset=utf-8|",
       "HEAD GET"},
      {"a plain-text notice for a stored PDF", "getfile.php?id=7001", text_notice, "application/pdf",
       "error|200|text/plain; charset=UTF-8|" + not_ours, "HEAD"},
      {"a plain-text notice for a file never stored", "getfile.php?id=7002", text_notice, "",
       "error|200|text/plain; charset=UTF-8|" + not_ours, "HEAD GET"},
      {"an HTML notice for a file", "getfile.php?id=7011", html_notice, "",
       "error|200|text/html; charset=UTF-8|" + not_ours, "HEAD GET"},
      {"a plain-text notice for a page", "kp0041.php", text_notice, "",
       "error|200|text/plain; charset=UTF-8|" + not_ours, "GET"},
      {"the RSS feed", "rssfeed.php", {}, "", "ok|200|application/rss+xml; charset=UTF-8|", "GET"},
      {"the calendar's iCal export", "yvcs.php", {}, "", "ok|200|text/calendar; charset=utf-8|", "GET"},
  };
  con_->execute("DELETE FROM url_checks");
  for (const Case& c : cases) {
    add_check(url(c.address));
    if (c.fault) portal_->set_fault(c.address, *c.fault);
    if (!c.stored_type.empty()) {
      const std::optional<std::int64_t> id = extract_id(url(c.address), "id");
      con_->execute("INSERT INTO documents (id, url, title, filename, content_type, status, first_seen_at, "
                    "last_seen_at) VALUES (?, ?, ?, ?, ?, 'active', 'x', 'x')",
                    {static_cast<long long>(*id), url(c.address), c.name, std::string(c.name) + ".pdf", c.stored_type});
    }
  }
  con_->commit();
  portal_->clear_log();
  testing::internal::CaptureStdout();
  EXPECT_EQ(check(), static_cast<int>(cases.size()));
  testing::internal::GetCapturedStdout();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string expected = c.check;
    if (const std::size_t at = expected.find("{}"); at != std::string::npos) expected.replace(at, 2, url(c.address));
    EXPECT_EQ(con_->scalar_text("SELECT result || '|' || COALESCE(status_code, '') || '|' || "
                                "COALESCE(content_type, '') || '|' || COALESCE(last_error, '') FROM url_checks "
                                "WHERE url = ?",
                                {url(c.address)}),
              expected);
    std::vector<std::string> methods;
    for (const auto& request : portal_->requests())
      if (request.url == url(c.address).substr(portal_->origin().size())) methods.push_back(request.method);
    // A probe at the end may ask a page that answered once more; files it never asks.
    if (c.address.find("getfile.php") == std::string::npos)
      methods.resize(std::min(methods.size(), quorvia::text::split(c.methods, " ").size()));
    EXPECT_EQ(quorvia::text::join(methods, " "), c.methods);
  }
}

TEST_F(LinkCheck, TransportFailureIsRecorded) {
  add_check("http://127.0.0.1:1/sessionnet/bi/info.php");
  check();
  Row row = *con_->query_one("SELECT * FROM url_checks");
  EXPECT_EQ(row.str("result"), "error");
  EXPECT_FALSE(row.str("last_error").empty());
  EXPECT_TRUE(row.is_null("status_code"));
  EXPECT_TRUE(row.is_null("content_type"));
  EXPECT_EQ(row.int_or("missing_checks"), 0);
}

TEST_F(LinkCheck, SelectionOrderAndLimits) {
  const char* rows[][3] = {
      // url, result, last_checked_at
      {"a.php", "ok", "2026-01-01T00:00:00+00:00"},
      {"b.php", "missing_confirmed", "2026-01-01T00:00:00+00:00"},
      {"c.php", "unverified", nullptr},
      {"d.php", "error", "2026-01-02T00:00:00+00:00"},
      {"e.php", "error", "2026-01-01T00:00:00+00:00"},
      {"f.php", "missing_once", "2026-01-01T00:00:00+00:00"},
      {"g.php", "ignored", nullptr},
  };
  for (const auto& r : rows) {
    con_->execute("INSERT INTO url_checks (url, first_seen_at, last_seen_at, result, last_checked_at) "
                  "VALUES (?, 'x', 'x', ?, ?)",
                  {url(r[0]) + "?q=Somacos", r[1], r[2] == nullptr ? Param() : Param(r[2])});
  }
  con_->commit();
  EXPECT_EQ(check(0), 0);
  EXPECT_EQ(con_->scalar_int("SELECT COUNT(*) FROM url_checks WHERE result = 'ignored'"), 1);
  // The selection order shows in the check times: each row is checked an hour after the one before.
  std::int64_t step = 0;
  set_clock([this, &step] { return clock_ + std::chrono::minutes(step++); });
  EXPECT_EQ(check(-1), 7);
  std::vector<std::string> order = column("SELECT url FROM url_checks ORDER BY last_checked_at");
  std::vector<std::string> expected;
  for (const char* name : {"f", "e", "d", "b", "c", "g", "a"}) expected.push_back(url(std::string(name) + ".php?q=Somacos"));
  EXPECT_EQ(order, expected);
  EXPECT_EQ(check(500, true), 0);  // all are "ignored" now
  EXPECT_EQ(check(500, false, true), 0);
}

TEST_F(PublicCrawl, SessionPagesAlsoUpdateTheirSession) {
  std::vector<std::string> links = scraper(1)->crawl_public_page(url("si0057.php?__ksinr=812"));
  EXPECT_EQ(con_->scalar_int("SELECT COUNT(*) FROM sessions WHERE id = 812"), 1);
  EXPECT_EQ(page("si0057.php?__ksinr=812")->str("page_kind"), "sitzung");
  EXPECT_FALSE(links.empty());
  EXPECT_FALSE(con_->in_transaction());
}
