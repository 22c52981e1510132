// Reading session pages without a portal: the heading, the fact table, the note of
// the last change, document kinds, and the agenda rules on small pages shaped like
// SessionNet's (parts, numbering across tables, headings, duplicate and empty links).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "portal/store/db.h"
#include "portal/common/html.h"
#include "portal/scraper/scraper.h"
#include "portal/store/settings.h"
#include "support/temp_project.h"

using namespace quorvia::portal;
using quorvia::test_support::TempProject;

namespace {

class ScraperParsing : public ::testing::Test {
 protected:
  void SetUp() override {
    project_ = std::make_unique<TempProject>();
    con_ = std::make_unique<Connection>(project_->connect());
    ScraperOptions options;
    options.polite_delay = 0;
    options.download_docs = false;
    scraper_ = std::make_unique<SessionNetScraper>(*con_, 7, options);
    const std::string now = now_iso();
    con_->execute("INSERT INTO sessions (id, url, first_seen_at, last_seen_at) VALUES (1, 'si1', ?, ?)", {now, now});
  }

  std::vector<std::string> agenda(const std::string& html) {
    html::Document tree = html::Document::parse(html);
    scraper_->parse_agenda_and_documents(tree, 1, "https://portal.example/bi/si0057.php?__ksinr=1",
                                         std::string("2024-05-02"), std::nullopt, std::string("Nicht ermittelbar"));
    std::vector<std::string> out;
    for (const Row& r : con_->query("SELECT sort_order, top_no, title, template_code, template_id, public_part "
                                    "FROM agenda_items ORDER BY sort_order")) {
      out.push_back(r.str("sort_order") + "|" + r.str("top_no") + "|" + r.str("title") + "|" +
                    r.str("template_code") + "|" + r.str("template_id") + "|" + r.str("public_part"));
    }
    return out;
  }
  std::vector<std::string> appearances() {
    std::vector<std::string> out;
    for (const Row& r : con_->query("SELECT appearance_key FROM document_appearances ORDER BY id")) {
      out.push_back(r.str("appearance_key"));
    }
    return out;
  }

  std::unique_ptr<TempProject> project_;
  std::unique_ptr<Connection> con_;
  std::unique_ptr<SessionNetScraper> scraper_;
};

TEST_F(ScraperParsing, TitleFromHeadingElseWindowTitle) {
  struct Case {
    const char* html;
    const char* title;
  };
  const std::vector<Case> cases = {
      {"<html><head><title>SessionNet | Rat</title></head><body><h1> Gemeinderat <br>- 1.2.2024</h1></body></html>",
       "Gemeinderat - 1.2.2024"},
      {"<html><head><title>SessionNet | Rat</title></head><body><h1><!-- leer --></h1></body></html>", ""},
      {"<html><head><title>SessionNet |   Haupt-  und Finanzausschuss </title></head><body></body></html>",
       "Haupt- und Finanzausschuss"},
      {"<html><body><p>ohne Titel</p></body></html>", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scraper_->parse_title(html::Document::parse(c.html)), c.title) << c.html;
  }
}

TEST_F(ScraperParsing, FactTableLabelsAndValues) {
  const char* page =
      "<div class='smccontenttable'>"
      "<div class='smc-table-row'><div class='smc-table-cell'>Sitzung:</div><div class='smc-table-cell'>A/1</div></div>"
      "<div class='smc-table-row'><div class='smc-table-cell'>Raum</div><div class='smc-table-cell'>alt</div></div>"
      "<div class='smc-table-row'><div class='smc-table-cell'>Nur Kopf</div></div>"
      "<div class='smc-table-row'><div class='smc-table-cell'>::</div><div class='smc-table-cell'>kein Name</div></div>"
      "<div class='smc-table-row'><div class='smc-table-cell'>Zeit</div><div class='smc-table-cell'>18:00</div>"
      "<div class='smc-table-cell'>-&nbsp;19:30 Uhr</div></div>"
      "<div class='smc-table-row'><div class='smc-table-cell'>Raum</div><div class='smc-table-cell'>Saal <b>1</b></div></div>"
      "</div>"
      "<div class='smc-table-row'><div class='smc-table-cell'>Außerhalb</div><div class='smc-table-cell'>x</div></div>";
  const PageFields facts = scraper_->parse_meta(html::Document::parse(page));
  EXPECT_EQ(facts, (PageFields{{"Sitzung", "A/1"}, {"Raum", "Saal 1"}, {"Zeit", "18:00 - 19:30 Uhr"}}));
}

TEST_F(ScraperParsing, LastChangeNote) {
  EXPECT_EQ(scraper_->parse_last_changed("Tagesordnung Letzte Änderung: 20.07.2026  10:36:44 Software"),
            "20.07.2026 10:36:44");
  EXPECT_EQ(scraper_->parse_last_changed("Letzte Änderung:09.02.2024"), "09.02.2024");
  // The blank after the colon is all the pattern finds here.
  EXPECT_EQ(scraper_->parse_last_changed("Letzte Änderung: unbekannt"), "");
  EXPECT_EQ(scraper_->parse_last_changed("Keine Angabe"), std::nullopt);
}

TEST_F(ScraperParsing, DocumentKinds) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"Niederschrift öffentlich", "Niederschrift"}, {"PROTOKOLL der Sitzung", "Niederschrift"},
      {"Einladung", "Einladung"},                    {"Einladung zur Niederschrift", "Niederschrift"},
      {"Bekanntmachung (Aushang)", "Aushang"},       {"Sitzungsvorlage", "Vorlage"},
      {"Anlage 1 - Lageplan", "Dokument"},           {"", "Dokument"},
  };
  for (const auto& [title, kind] : cases) EXPECT_EQ(SessionNetScraper::guess_kind(title), kind) << title;
}

TEST_F(ScraperParsing, AgendaRowsPartsAndNumberingAcrossTables) {
  const std::string page =
      "<table class='smctablesitzung'>"
      "<tr><th>TOP</th><th>Betreff</th></tr>"
      "<tr><td class='tofnum'>Ö 1</td><td>Eröffnung</td></tr>"
      "<tr><td colspan='3'>Nicht öffentlicher Teil</td></tr>"
      "<tr><td>N 2</td><td>Personal</td><td>V/1</td></tr>"
      "<tr><td colspan='3'>Öffentlicher Teil</td></tr>"
      "<tr><td>3.</td><td>Haushalt</td><td></td><td><a href='vo0050.php?__kvonr=abc'>x</a></td></tr>"
      "<tr><td>Berichte</td><td>Zwischenüberschrift</td><td><a href='getfile.php?id=50'>Bericht</a></td></tr>"
      "<tr><td>n4 </td><td>Vertraulich</td></tr>"
      "</table>"
      "<table class='smctablesitzung'><tbody>"
      "<tr><td>Nicht öffentlich</td></tr>"
      "<tr><td>§ 12 a</td><td>Satzung</td></tr>"
      "<tr><td>-</td><td><a href='vo0050.php?__kvonr=77'>2024/9</a></td></tr>"
      "<tr><td>12abc</td><td>keine Nummer</td></tr>"
      "</tbody></table>";
  EXPECT_EQ(agenda(page), (std::vector<std::string>{
                              "1|TOP 1|Eröffnung|||1",
                              "2|TOP 2|Personal|V/1||0",
                              "3|TOP 3|Haushalt|x||1",  // a procedure number that is not a number stays empty
                              "4|TOP 4|Vertraulich|||1",
                              "5|§ 12 a|Satzung|||0",
                              "6|TOP 6|2024/9|2024/9|77|0",
                          }));
  // The intermediate heading's file is not processed.
  EXPECT_TRUE(appearances().empty());
}

TEST_F(ScraperParsing, RowFileLinksOnePerFileLaterTextWinsEmptyTextIgnored) {
  const std::string page =
      "<table class='smctablesitzung'><tr><td class='tofnum'>1</td><td>Punkt</td><td>"
      "<a href='getfile.php?id=5&type=do' class='btn'><i class='smc-download'></i></a>"
      "<a href='getfile.php?id=5&type=do'>Vorlage</a>"
      "<a href='getfile.php?id=6'>Anlage</a>"
      "<a href='getfile.php?id=5'>Vorlage (geändert)</a>"
      "<a href='getfile.php?id=x7'>kaputt</a>"
      "<a href='getfile.php?type=do'>ohne Nummer</a>"
      "</td></tr></table>"
      "<div class='card card-light'><a href='getfile.php?id=8'>Einladung</a></div>"
      "<div class='smc-pr-n'><table class='smctablesitzung'></table><a href='getfile.php?id=9'>Niederschrift</a></div>";
  agenda(page);
  EXPECT_EQ(appearances(), (std::vector<std::string>{"1|5||TOP 1|Vorlage|Vorlage (geändert)",
                                                     "1|6||TOP 1|Dokument|Anlage", "1|8|||Einladung|Einladung"}));
  Row doc = *con_->query_one("SELECT * FROM documents WHERE id = 5");
  EXPECT_EQ(doc.str("url"), "https://portal.example/bi/getfile.php?id=5");
  EXPECT_EQ(doc.str("publication_date"), "2024-05-02");
  EXPECT_EQ(doc.str("publication_source"), "Nicht ermittelbar");
  EXPECT_EQ(doc.int_or("last_seen_run_id"), 7);
}

TEST_F(ScraperParsing, DocumentKeepsFirstPublicationDateAndTitleListingTakesLatest) {
  scraper_->upsert_document(5, "u1", "Vorlage", std::string("2024-01-01"), std::string("Veröffentlichung"));
  con_->execute("UPDATE documents SET status = 'deleted', deleted_at = 'gestern' WHERE id = 5");
  scraper_->upsert_document(5, "u2", "", std::string("2024-02-02"), std::string("Nicht ermittelbar"));
  Row doc = *con_->query_one("SELECT * FROM documents WHERE id = 5");
  EXPECT_EQ(doc.str("url"), "u2");
  EXPECT_EQ(doc.str("title"), "Vorlage");
  EXPECT_EQ(doc.str("publication_date"), "2024-01-01");
  EXPECT_EQ(doc.str("publication_source"), "Veröffentlichung");
  EXPECT_EQ(doc.str("status"), "active");
  EXPECT_TRUE(doc.is_null("deleted_at"));

  scraper_->upsert_appearance(5, 1, 3, std::string("TOP 1"), "Vorlage", "Vorlage", "u1", std::string("2024-01-01"),
                              std::string("a"));
  scraper_->upsert_appearance(5, 1, 3, std::string("TOP 1"), "Vorlage", "Vorlage", "u2", std::string("2024-02-02"),
                              std::string("b"));
  Row listing = *con_->query_one("SELECT * FROM document_appearances");
  EXPECT_EQ(listing.str("appearance_key"), "1|5|3|TOP 1|Vorlage|Vorlage");
  EXPECT_EQ(listing.str("url"), "u2");
  EXPECT_EQ(listing.str("publication_date"), "2024-02-02");
  EXPECT_EQ(listing.str("publication_source"), "b");
  EXPECT_EQ(con_->scalar_int("SELECT COUNT(*) FROM document_appearances"), 1);
}

}  // namespace

namespace {

// An answer of the portal's software wears its frame on every page and in every version (a title
// that begins with "SessionNet", the layout classes of its templates); a maintenance or error page
// put in place of the portal's pages wears neither (before, a portal in maintenance had its public
// pages replaced by the maintenance text and marked deleted). A page address answers HTML: an
// answer of another type is no page of the portal either, a maintenance notice sent as plain text
// among them (before, any other type passed, and such a notice replaced the stored pages too); an
// answer without a type is judged by its frame.
TEST_F(ScraperParsing, APageOfThePortalWearsItsFrame) {
  struct Case {
    const char* name;
    std::string content_type;
    std::string body;
    bool portal;
  };
  const std::vector<Case> cases = {
      {"the software's title", "text/html; charset=UTF-8",
       "<html><head><title>SessionNet | Gremien</title></head><body><h1>Gremien</h1></body></html>", true},
      {"the layout of its templates, no title", "text/html",
       "<html><body id=\"smc_body\" class=\"smc-body\"><div id=\"wrapper\" class=\"smclayout "
       "smc_page_kp0041_layout\"><h1 class=\"smc_h1\">Mandatsträger</h1></div></body></html>",
       true},
      {"an older layout", "text/html", "<html><body class=\"smc_body\"><p>Sitzungen</p></body></html>", true},
      {"a maintenance page", "text/html; charset=UTF-8",
       "<!DOCTYPE html><html><head><title>Wartung</title></head><body><h1>Wartungsarbeiten</h1><p>Das "
       "Ratsinformationssystem ist vorübergehend nicht erreichbar.</p></body></html>",
       false},
      {"a web server's error page", "text/html",
       "<html><head><title>503 Service Unavailable</title></head><body><h1>Service Unavailable</h1></body></html>",
       false},
      {"no type and no frame", "", "<html><body><h1>Fehler</h1></body></html>", false},
      {"no type, the software's title", "", "<html><head><title>SessionNet | Gremien</title></head></html>", true},
      {"a maintenance notice as plain text", "text/plain; charset=UTF-8",
       "Wartungsarbeiten\nDas Ratsinformationssystem ist vorübergehend nicht erreichbar.\n", false},
      {"plain text that names the software", "text/plain", "SessionNet | Wartung", false},
      {"a calendar file", "text/calendar; charset=utf-8", "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n", false},
      {"the software's page as XHTML", "application/xhtml+xml",
       "<html><head><title>SessionNet | Gremien</title></head></html>", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResponse answer;
    answer.status = 200;
    answer.url = "https://portal.example/bi/kp0041.php";
    if (!c.content_type.empty()) answer.headers.emplace_back("Content-Type", c.content_type);
    answer.body = c.body;
    EXPECT_EQ(scraper_->is_portal_page(parse_fetched_page(std::move(answer))), c.portal);
  }
}


// An address answers as it did: the scripts the portal builds its pages with answer HTML in its
// frame, and so does a script whose pages answered HTML before; the portal's other addresses, its
// RSS feed and the calendar's iCal export among them, answer types of their own and are taken so,
// but an HTML page there must wear the frame too, and plain text is the web server's notice where
// the script answered another type before or where it reads as one (before, "a page address
// answers HTML" held for every address, and the feed and the export failed as maintenance pages).
TEST_F(ScraperParsing, AnAddressAnswersAsItDid) {
  const std::string notice = "Wartungsarbeiten\nDas Ratsinformationssystem ist vorübergehend nicht erreichbar.\n";
  const std::string agenda_text = "Tagesordnung\nÖ 1 Eröffnung der Sitzung\n";
  const std::string framed = "<html><head><title>SessionNet | Gremien</title></head><body></body></html>";
  const std::string unframed = "<html><head><title>Wartung</title></head><body><h1>Wartungsarbeiten</h1></body></html>";
  const std::string feed = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Neu</title></channel></rss>";
  struct Case {
    const char* name;
    std::string script;
    std::string type;
    std::string body;
    std::string before;  // the type the fetch log holds of the script's last good answer
    bool answers;
  };
  const std::vector<Case> cases = {
      {"a page of the portal", "kp0041.php", "text/html; charset=UTF-8", framed, "", true},
      {"a notice in plain text for a page", "kp0041.php", "text/plain", notice, "", false},
      {"plain text for a page, whatever it says", "si0057.php", "text/plain", agenda_text, "", false},
      {"the feed, never read before", "rssfeed.php", "application/rss+xml; charset=UTF-8", feed, "", true},
      {"the feed as before", "rssfeed.php", "application/rss+xml", feed, "application/rss+xml; charset=UTF-8", true},
      {"the feed in a type the portal switched to", "rssfeed.php", "application/xml", feed, "application/rss+xml",
       true},
      {"a notice in plain text for the feed", "rssfeed.php", "text/plain", notice, "application/rss+xml", false},
      {"plain text for the feed that answered its type before", "rssfeed.php", "text/plain", agenda_text,
       "application/rss+xml", false},
      {"a maintenance page for the feed", "rssfeed.php", "text/html", unframed, "application/rss+xml", false},
      {"the calendar export", "yvcs.php", "text/calendar; charset=utf-8", "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n", "",
       true},
      {"a maintenance page for the export", "yvcs.php", "text/html; charset=UTF-8", unframed, "", false},
      {"plain text of a script never read that reads as no notice", "liste.php", "text/plain", agenda_text, "", true},
      {"a notice in plain text of a script never read", "liste.php", "text/plain", notice, "", false},
      {"another type of a script whose pages answered HTML", "liste.php", "text/calendar", "BEGIN:VCALENDAR", "text/html",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string url = "https://portal.example/bi/" + c.script;
    con_->execute("DELETE FROM pages");
    if (!c.before.empty())
      con_->execute("INSERT INTO pages (url, fetched_at, status_code, content_type) VALUES (?, ?, 200, ?)",
                    {url + "?__kgrnr=1", now_iso(), c.before});
    ScraperOptions options;
    options.polite_delay = 0;
    options.download_docs = false;
    SessionNetScraper scraper(*con_, 7, options);
    HttpResponse answer;
    answer.status = 200;
    answer.url = url;
    answer.headers.emplace_back("Content-Type", c.type);
    answer.body = c.body;
    EXPECT_EQ(scraper.is_portal_answer(parse_fetched_page(std::move(answer))), c.answers);
  }
}

}  // namespace
