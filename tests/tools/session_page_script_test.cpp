// The session page in headless Chromium: address keys focus one target (the fragment
// wins, also when it changes), the search filters the sections and lists its hits with
// text context as plain text, jumps open closed disclosures, and the PDF viewer follows
// ?pdf=, its zoom limits, Escape and the document chips.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "portal/store/settings.h"
#include "support/browser.h"
#include "support/temp_project.h"
#include "tools/build_session_cache_page.h"

using namespace quorvia::tools;
namespace fs = std::filesystem;
using quorvia::test_support::TempProject;
using quorvia::testing::Browser;

namespace {

// Returns a PDF with one blank page of 200 by 200 units and no cross-reference table. That is
// enough here, because the tests look at the address given to the viewer's frame and not at what
// the frame draws.
std::string tiny_pdf() {
  return "%PDF-1.1\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
         "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n";
}

// One session with two minutes documents (812, 813), a submission (814), three PDF cards,
// two agenda items and one finding in the minutes.
class SessionPageScript : public ::testing::Test {
 protected:
  // Runs once for the whole suite: it fills a temporary project, builds page 40 from it and keeps
  // only the path. The tests change nothing but the loaded document in the browser, so the one
  // file serves them all and each open() starts from a clean state.
  static void SetUpTestSuite() {
    project_ = new TempProject();
    std::string filler;
    // 120 words of ten characters put 1200 characters on either side of the hit in document 814,
    // all on one line. The context window therefore has to cut at both ends.
    for (int i = 0; i < 120; ++i) filler += "Fuellwort ";
    // The doubled backslash leaves a literal \n in the C++ string, which replace(..., char(10)) in
    // the INSERT turns into real line breaks. The two vote labels, one in capitals with a blank
    // before the colon, become vote-812-1 and vote-812-2. Agenda entries are written "1 ." and
    // topic headings "1.", and the two forms must stay different.
    const std::string minutes =
        "Niederschrift\\nTagesordnung:\\n1 . Eröffnung der Sitzung\\n2 . Bebauungsplan Nr. 12 der Gemeinde\\n"
        "1. Eröffnung der Sitzung\\nAbstimmungsergebnis: Ja 5\\n2. Bebauungsplan Nr. 12\\nDer Plan wird beraten.\\n"
        "Protokollwort steht nur hier.\\nABSTIMMUNGSERGEBNIS : Ja 7";
    // Holds the odd search material: a sharp s, an umlaut capital, brackets and a piece of markup.
    // Both texts are pasted into SQL literals by concatenation, so neither may contain a single
    // quote.
    const std::string second =
        "Protokoll\\nZweiter Teil\\nBebauungsplan wird vertagt.\\nÄnderung der Satzung\\nGroße Runde (brutto) Kosten\\n"
        "<img src=x onerror=alert(1)> Schluss";
    auto db = project_->connect();
    db.execute_script(
        "INSERT INTO sessions (id, url, committee, session_date, start_time, end_time, first_seen_at, last_seen_at, "
        "raw_text) VALUES (40, 'https://portal.example/si0057.php?__ksinr=40', 'Gemeinderat', '2024-05-01', '19:00', "
        "'21:00', 'x', 'x', 'Sitzung des Gemeinderates');"
        "INSERT INTO documents (id, url, title, filename, content_type, size_bytes, text, local_path, first_seen_at, "
        "last_seen_at) VALUES "
        "(812, 'https://x/812', 'Niederschrift', 'n812.pdf', 'application/pdf', 1536, replace('" + minutes +
        "', '\\n', char(10)), 'data/docs/n812.pdf', 'x', 'x'),"
        "(813, 'https://x/813', 'Protokoll Teil 2', 'p813.pdf', 'application/pdf', 10, replace('" + second +
        "', '\\n', char(10)), NULL, 'x', 'x'),"
        "(814, 'https://x/814', 'Vorlage', 'v814.pdf', 'application/pdf', 10, 'Sachverhalt: " + filler +
        "Bebauungsplan Nr. 12 wird aufgestellt. " + filler + "', NULL, 'x', 'x');"
        "INSERT INTO document_appearances (appearance_key, document_id, session_id, agenda_top, kind, title, url, "
        "first_seen_at, last_seen_at) VALUES ('a', 812, 40, NULL, 'Niederschrift', 'Niederschrift öffentlich', "
        "'https://x/a', 'x', 'x'), ('b', 813, 40, NULL, 'Protokoll', NULL, 'https://x/b', 'x', 'x'),"
        "('c', 814, 40, 'Ö 2', 'Vorlage', 'Vorlage Planung', 'https://x/c', 'x', 'x');"
        "INSERT INTO agenda_items (id, session_id, sort_order, top_no, title, detail_text, first_seen_at, "
        "last_seen_at) VALUES (31, 40, 1, 'Ö 2', 'Bebauungsplan Nr. 12', '', 'x', 'x'),"
        "(32, 40, 2, 'Ö 3', 'Sonstiges', 'Verschiedenes und Anfragen', 'x', 'x');"
        "INSERT INTO logical_contradictions (contradiction_key, session_id, document_id, category, severity, "
        "summary, full_problem, match_text, detected_at) VALUES "
        "('k1', 40, 812, 'c', 'Warnung', 'Im Protokoll', 'p', 'Der Plan wird beraten.', 'x');");
    // The PDF is written before build_page runs, so the stored local_path names an existing file
    // while the page is being built.
    fs::create_directories(project_->path("data/docs"));
    std::ofstream(project_->path("data/docs/n812.pdf"), std::ios::binary) << tiny_pdf();
    SessionPageOptions options;
    options.project_root = project_->root();
    options.db_path = quorvia::portal::DB_PATH();
    // Without rendered previews the cards carry a substitute image, whose alt text "PDF ohne
    // Vorschau" the popover test expects.
    options.render_previews = false;
    page_ = new fs::path(build_page(40, options));
  }
  static void TearDownTestSuite() {
    delete page_;
    delete project_;
  }

  // Loads the page with a query, a fragment or both appended. It returns the shared browser, so a
  // reference taken from an earlier call still works after the next one and then sees the newly
  // loaded page.
  Browser& open(const std::string& suffix = "") {
    auto& browser = Browser::shared();
    browser.open(Browser::file_url(*page_) + suffix);
    return browser;
  }
  // Assigning value from a script fires no event, so the input event is sent by hand to start the
  // page's search. Callers read the outcome straight afterwards.
  Browser& search(const std::string& query) {
    auto& browser = Browser::shared();
    browser.execute("const i = document.getElementById('localSearch'); i.value = arguments[0];"
                    "i.dispatchEvent(new Event('input'));",
                    {query});
    return browser;
  }
  // querySelectorAll yields document order, so expected lists must follow the page from top to
  // bottom: overview, agenda items, document cards.
  std::vector<std::string> matched() {
    return Browser::shared()
        .execute("return Array.from(document.querySelectorAll('.searchable.match')).map(e => e.id);")
        .get<std::vector<std::string>>();
  }
  // Asks for the class and for the computed style, so a class without a working style rule counts
  // as not hidden. An id that does not exist raises a script error instead of giving false.
  bool hidden(const std::string& id) {
    return Browser::shared()
        .execute("const e = document.getElementById(arguments[0]);"
                 "return e.classList.contains('hidden-by-search') && getComputedStyle(e).display === 'none';",
                 {id})
        .get<bool>();
  }
  // The focused element and whether it holds `id`.
  std::string focused_holding(const std::string& id) {
    // The answer is "count N" unless exactly one element is focused, "other" if that element does
    // not hold the id or the id is absent, and otherwise the tag name with the state of the
    // enclosing disclosure, such as TAG:true. Without a disclosure the state reads "undefined".
    return Browser::shared()
        .execute("const f = document.querySelectorAll('.vote-focus'); if (f.length !== 1) return 'count ' + f.length;"
                 "const t = document.getElementById(arguments[0]);"
                 "return f[0].contains(t) ? f[0].tagName + ':' + (f[0].closest('details') || {}).open : 'other';",
                 {id})
        .get<std::string>();
  }

  // Static because the framework creates a new fixture object for each test, while project and
  // page have to outlive them all.
  static TempProject* project_;
  static fs::path* page_;
};
TempProject* SessionPageScript::project_ = nullptr;
fs::path* SessionPageScript::page_ = nullptr;

// The numbers come from the rows inserted in SetUpTestSuite: two agenda items and three documents.
// Adding a row there changes this text.
const char* READY = "Bereit · 2 TOPs · 3 PDF-Dokumente";
const char* NOT_FOUND = "Die angeforderte Fundstelle wurde in dieser Seitenfassung nicht gefunden.";

}  // namespace

TEST_F(SessionPageScript, AddressKeysFocusTheSameTarget) {
  auto& browser = open("?vote=vote-812-2");
  EXPECT_EQ(browser.text("#searchStatus"), READY);
  const std::string by_query = focused_holding("vote-812-2");
  // Compares the last five characters. The shortest possible answer, "other", has exactly five, so
  // the subtraction cannot wrap around.
  EXPECT_EQ(by_query.substr(by_query.size() - 5), ":true") << by_query;

  // Comparing with by_query demands the same kind of element and the same open state, not merely
  // that something was focused.
  open("#vote-812-2");
  EXPECT_EQ(focused_holding("vote-812-2"), by_query);

  // The fragment wins over the query keys.
  open("?vote=vote-812-1&problem=problem-k1#vote-812-2");
  EXPECT_EQ(focused_holding("vote-812-2"), by_query);

  open("?problem=problem-k1");
  // Of the possible answers only the tag form contains a colon, so this rejects both "count N" and
  // "other" while leaving the disclosure state open.
  EXPECT_NE(focused_holding("problem-k1").find(":"), std::string::npos) << focused_holding("problem-k1");

  // A later fragment change is followed and reopens a closed disclosure.
  browser.execute("document.getElementById('protocol-812').open = false; location.hash = 'vote-812-1';");
  // The browser reports a changed fragment asynchronously, so the test has to wait for the
  // disclosure before it reads the focus.
  browser.wait_for("return document.getElementById('protocol-812').open;", "Protokoll wieder geöffnet");
  EXPECT_NE(focused_holding("vote-812-1").find(":true"), std::string::npos) << focused_holding("vote-812-1");

  // Three ways to miss: an unknown id, vote 9 where the minutes have two, and a percent sequence
  // whose last escape is one digit short and cannot be decoded.
  for (const char* missing : {"#nope", "?vote=vote-812-9", "#%E0%A4%A"}) {
    open(missing);
    EXPECT_EQ(browser.text("#searchStatus"), NOT_FOUND) << missing;
    EXPECT_EQ(browser.count(".vote-focus"), 0) << missing;
  }
  // The page script still runs after an undecodable fragment.
  search("protokollwort");
  EXPECT_EQ(browser.text("#searchStatus"), "2 passende Bereiche auf dieser Sitzungsseite");
  search("  ");
  EXPECT_EQ(browser.text("#searchStatus"), READY);
}

TEST_F(SessionPageScript, SearchFiltersSectionsAndListsHits) {
  auto& browser = open();
  search("bebauungsplan 12");
  // All terms must occur. Card 813 mentions the Bebauungsplan but has no 12, so it drops out. Card
  // 814 qualifies through its text and top-31 through its title.
  EXPECT_EQ(matched(), (std::vector<std::string>{"session-overview", "top-31", "doc-812", "doc-814"}));
  EXPECT_TRUE(hidden("top-32"));
  EXPECT_TRUE(hidden("doc-813"));
  EXPECT_TRUE(hidden("protocol-812"));
  EXPECT_EQ(browser.text("#searchStatus"), "4 passende Bereiche auf dieser Sitzungsseite");
  EXPECT_EQ(browser.text("#searchResultsTitle"), "4 Treffer mit Textzusammenhang");
  // The hit list has its own order: agenda items, then PDFs, then the session, although the
  // overview comes first among the matched sections.
  EXPECT_EQ(browser.texts(".search-result-meta"),
            (std::vector<std::string>{"TOP · Ö 2 Bebauungsplan Nr. 12", "PDF · Niederschrift öffentlich",
                                      "PDF · Vorlage Planung",
                                      "Sitzung · Gemeinderat · 01.05.2024 · 19:00-21:00"}));
  // A one-line text: a window around the first term, cut at blanks and marked.
  const std::string one_line = browser.texts(".search-result-context")[2];
  // rfind with position 0 is a prefix test: the excerpt starts with the mark, a blank and a whole
  // filler word.
  EXPECT_EQ(one_line.rfind("… Fuellwort", 0), 0u) << one_line;
  // The ellipsis takes three bytes in UTF-8, so with its blank the ending is four bytes long.
  EXPECT_EQ(one_line.substr(one_line.size() - 4), " …") << one_line;
  // The stored text has more than 2400 characters, so staying within 700 bytes shows that the
  // window was cut.
  EXPECT_LE(one_line.size(), 700u);
  EXPECT_EQ(browser.texts(".search-result-context mark")[0], "Bebauungsplan");

  // Terms in any order, AND-combined; a term only in minutes finds the card and the session.
  search("12 BEBAUUNGSPLAN");
  EXPECT_EQ(matched().size(), 4u);
  search("Protokollwort");
  // The minutes sections stay hidden even when the word stands in them; the card and the session
  // overview represent their text in the search.
  EXPECT_EQ(matched(), (std::vector<std::string>{"session-overview", "doc-812"}));
  EXPECT_TRUE(hidden("protocol-812"));
  EXPECT_TRUE(hidden("protocol-813"));

  // A multi-line text: the hit line with two lines either side.
  search("vertagt");
  // The card's own labels run into the first line of the text, which is why that line begins
  // "Protokoll Sitzung". The hit is in line three, so lines one to five appear and the sixth, with
  // the markup, is left out.
  EXPECT_EQ(browser.texts(".search-result-context")[0],
            "Protokoll Sitzung Protokoll Teil 2 p813.pdf Protokoll\nZweiter Teil\nBebauungsplan wird vertagt.\n"
            "Änderung der Satzung\nGroße Runde (brutto) Kosten");

  // Stored texts stay text: no element comes from them.
  search("onerror");
  EXPECT_EQ(browser.count("#searchResultsList img"), 0);
  EXPECT_EQ(browser.texts("#searchResultsList mark")[0], "onerror");

  struct Case {
    const char* query;
    int hits;
    const char* mark;
  };
  // Two hits mean card 813 and the session overview. The capital sharp s finds "Große", and the
  // mark keeps the stored spelling. The last three queries would match as patterns or wildcards
  // but occur nowhere literally; the backslashes of the fixture texts became line breaks when they
  // were stored.
  for (const Case& c : {Case{"(brutto)", 2, "(brutto)"}, Case{"GROẞE", 2, "Große"}, Case{"ÄNDERUNG", 2, "Änderung"},
                        Case{"(", 2, "("}, Case{"*", 0, ""}, Case{"\\", 0, ""}, Case{"[a-z]+", 0, ""}}) {
    search(c.query);
    EXPECT_EQ(browser.text("#searchStatus"), std::to_string(c.hits) + " passende Bereiche auf dieser Sitzungsseite")
        << c.query;
    if (c.hits) {
      EXPECT_EQ(browser.texts(".search-result-context mark")[0], c.mark) << c.query;
    } else {
      EXPECT_TRUE(browser.execute("return document.getElementById('searchResults').hidden;").get<bool>()) << c.query;
    }
  }

  // Tabs and blanks count as an empty query, which must undo everything a search leaves behind:
  // status, result box, list entries and both classes.
  search(" \t ");
  EXPECT_EQ(browser.text("#searchStatus"), READY);
  EXPECT_TRUE(browser.execute("return document.getElementById('searchResults').hidden;").get<bool>());
  EXPECT_EQ(browser.count("#searchResultsList li"), 0);
  EXPECT_EQ(browser.count(".hidden-by-search, .match"), 0);
}

TEST_F(SessionPageScript, JumpOpensDisclosureAndShowsContext) {
  auto& browser = open();
  // The agenda article inside a closed disclosure element.
  browser.execute("const d = document.createElement('details'); const t = document.getElementById('top-31');"
                  "t.parentNode.insertBefore(d, t); d.appendChild(t);");
  search("bebauungsplan");
  // The first result is the agenda item, because agenda hits lead the list; the click therefore
  // has to open the new disclosure around it.
  browser.click(".search-result");
  EXPECT_TRUE(browser.execute("return document.getElementById('top-31').closest('details').open;").get<bool>());
  EXPECT_EQ(browser.count(".jump-context"), 1);
  EXPECT_EQ(browser.text("#top-31 .top-body .jump-context strong"), "Fundstelle in TOP");
  // A second jump replaces the box.
  browser.execute("document.querySelectorAll('.search-result')[1].click();");
  // Result [1] is card 812. A count of one shows that the box in top-31 was removed when the new
  // one appeared.
  EXPECT_EQ(browser.count(".jump-context"), 1);
  EXPECT_EQ(browser.text("#doc-812 .doc-meta .jump-context strong"), "Fundstelle in PDF");
  EXPECT_FALSE(hidden("doc-812"));
}

TEST_F(SessionPageScript, PdfViewerFollowsRequestAndTools) {
  auto& browser = open("?pdf=812");
  EXPECT_TRUE(browser.exists("#pdfModal.open"));
  const std::string address = browser.attribute("#doc-812 [data-pdf]", "data-pdf");
  // The address is relative to the page's folder, three levels below the project root.
  EXPECT_EQ(address, "../../../data/docs/n812.pdf");
  EXPECT_EQ(browser.attribute("#pdfFrame", "src"), address + "#zoom=page-width");
  EXPECT_EQ(browser.text("#modalTitle"), "Niederschrift öffentlich");
  EXPECT_EQ(browser.text("#pdfZoomLabel"), "Breite");

  browser.click("#pdfZoomOut");
  // The width view counts as 100, so one step of 25 down gives 75.
  EXPECT_EQ(browser.text("#pdfZoomLabel"), "75 %");
  // From 75 the four clicks give 50 and 25 and then stay there, the lower limit.
  browser.execute("for (let i = 0; i < 4; ++i) document.getElementById('pdfZoomOut').click();");
  EXPECT_EQ(browser.text("#pdfZoomLabel"), "25 %");
  EXPECT_EQ(browser.attribute("#pdfFrame", "src"), address + "#zoom=25");
  // Sixteen steps of 25 from 25 would reach 425. The limit of 400 is met at the fifteenth, and the
  // last click changes nothing.
  browser.execute("for (let i = 0; i < 16; ++i) document.getElementById('pdfZoomIn').click();");
  EXPECT_EQ(browser.text("#pdfZoomLabel"), "400 %");
  browser.click("#pdfFitPage");
  EXPECT_EQ(browser.attribute("#pdfFrame", "src"), address + "#zoom=page-fit");

  // Maximise from the minimised state fills the window; maximising again restores.
  const std::string geometry = "const r = document.getElementById('pdfPanel').getBoundingClientRect();"
                               "return [Math.round(r.left), Math.round(r.top), Math.round(r.width)].join(',');";
  const std::string opened = browser.execute(geometry).get<std::string>();
  browser.click("#minimizeModal");
  EXPECT_TRUE(browser.exists("#pdfModal.minimized"));
  EXPECT_EQ(browser.execute("return document.querySelector('.pdf-stage').offsetHeight;").get<int>(), 0);
  browser.click("#maximizeModal");
  // clientWidth leaves out a vertical scroll bar, so this is the width really available to the
  // panel.
  EXPECT_EQ(browser.execute(geometry).get<std::string>(),
            "0,0," + browser.execute("return String(document.documentElement.clientWidth);").get<std::string>());
  browser.click("#maximizeModal");
  // Restoring leads back to the size measured before minimising, not to the minimised state.
  EXPECT_EQ(browser.execute(geometry).get<std::string>(), opened);

  // A click inside the panel keeps it open; Escape closes.
  browser.click("#modalTitle");
  EXPECT_TRUE(browser.exists("#pdfModal.open"));
  browser.execute("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}));");
  EXPECT_FALSE(browser.exists("#pdfModal.open"));
  // Closing also empties the frame, so the document does not stay loaded behind the page.
  EXPECT_EQ(browser.attribute("#pdfFrame", "src"), "about:blank");

  // A new opening starts at the width view with the zoom back at 100.
  browser.execute("document.querySelector('#protocol-813 .text-button').click();");
  EXPECT_EQ(browser.text("#pdfZoomLabel"), "Breite");
  EXPECT_EQ(browser.attribute("#pdfFrame", "src"), "https://x/b#zoom=page-width");
  browser.click("#pdfZoomIn");
  // The earlier viewing had gone up to 400. If that value had survived, one more step would still
  // show 400 and not 125.
  EXPECT_EQ(browser.text("#pdfZoomLabel"), "125 %");
  browser.click("#closeModal");
  EXPECT_FALSE(browser.exists("#pdfModal.open"));

  // Document chips are plain links.
  browser.click("#top-31 .doc-chip");
  EXPECT_FALSE(browser.exists("#pdfModal.open"));

  // A value that is not a number is ignored without a message, whereas 999, a well-formed but
  // unknown id, is reported in the status line.
  open("?pdf=abc");
  EXPECT_FALSE(browser.exists("#pdfModal.open"));
  EXPECT_EQ(browser.text("#searchStatus"), READY);
  open("?pdf=999");
  EXPECT_FALSE(browser.exists("#pdfModal.open"));
  EXPECT_EQ(browser.text("#searchStatus"), "Das angeforderte PDF wurde in dieser Seitenfassung nicht gefunden.");
  // The desktop's launcher address: the fragment focuses the card, then the viewer opens.
  open("?pdf=814#doc-814");
  EXPECT_TRUE(browser.exists("#pdfModal.open"));
  EXPECT_EQ(browser.attribute("#pdfFrame", "src"), "https://x/c#zoom=page-width");
}

TEST_F(SessionPageScript, PreviewPopoverFollowsFocus) {
  auto& browser = open();
  browser.execute("document.querySelector('#doc-812 .preview').dispatchEvent(new MouseEvent('mouseenter'));");
  // The opening is awaited rather than read at once, so the test does not depend on the popover
  // appearing within the event itself.
  browser.wait_for("return document.getElementById('previewPopover').classList.contains('open');", "Vorschau");
  EXPECT_EQ(browser.attribute("#previewPopover", "aria-hidden"), "false");
  // The popover shows the card's own image, so both addresses must be equal; on blur the address
  // is emptied again.
  EXPECT_EQ(browser.attribute("#previewPopoverImage", "src"), browser.attribute("#doc-812 .preview img", "src"));
  EXPECT_EQ(browser.attribute("#previewPopoverImage", "alt"), "PDF ohne Vorschau");
  browser.execute("document.querySelector('#doc-812 .preview').dispatchEvent(new FocusEvent('blur'));");
  EXPECT_EQ(browser.attribute("#previewPopover", "aria-hidden"), "true");
  EXPECT_EQ(browser.attribute("#previewPopoverImage", "src"), "");
  // Opening the viewer closes the popover.
  browser.execute("document.querySelector('#doc-812 .preview').dispatchEvent(new FocusEvent('focus'));");
  // The popover belongs to card 812 and the click goes to card 813, so it is the opening of the
  // viewer that has to close it.
  browser.click("#doc-813 .preview");
  EXPECT_TRUE(browser.exists("#pdfModal.open"));
  EXPECT_FALSE(browser.exists("#previewPopover.open"));
}
