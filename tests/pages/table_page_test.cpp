/*
 * Runs the generated sortable table page in a real browser and checks what a user would see and
 * what the page stores, downloads or sends. Tests render rows to a file through open_page, act
 * through the shared Browser with clicks or injected script, and read the result back with
 * column_texts and heading_keys. Layout choices persist in browser storage, so open_page clears it
 * before a test starts. The decision tests cover both ways of opening the page: from a file, where
 * saving is refused, and through a local TestServer that records the requests.
 */
#include "pages/table_page.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <mutex>

#include "pages/report_kit.h"
#include "portal/common/regex.h"
#include "portal/common/text.h"
#include "support/browser.h"

namespace quorvia::pages {
namespace {

using Json = nlohmann::ordered_json;
using testing::Browser;

// Keeps the pages of one test in a directory named after the process and the test. The browser, by
// contrast, is shared between tests, so its storage and downloads can outlive a single test.
class TablePageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::filesystem::temp_directory_path() /
           ("quorvia-table-" + std::to_string(::getpid()) + "-" + info->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Writes the page and opens it from its file.
  std::filesystem::path open_page(std::string_view title, const Columns& columns, const Rows& rows,
                                  const TablePageOptions& options = {}, const std::string& name = "index.html") {
    const auto path = dir_ / name;
    write_file(path, render_sortable_table_page(title, columns, rows, options));
    auto& browser = Browser::shared();
    browser.open(Browser::file_url(path));
    // Storage belongs to the loaded page, so the page has to be open before it can be cleared. The
    // reload is needed because stored sizes and column layouts are applied while loading; without
    // it, the first load could still show an earlier layout.
    browser.storage_clear();
    browser.reload();
    return path;
  }

  // Returns the displayed text at one cell position for the rows currently in the table body, so
  // just the current page of a longer table. The index counts cells as placed now, after moving
  // and hiding. A row without that cell yields null, which cannot convert to a string and makes
  // the call throw instead of passing as an empty text.
  std::vector<std::string> column_texts(int index) {
    return Browser::shared()
        .execute("return Array.from(document.querySelectorAll('#data-table tbody tr'))"
                 ".map(r => r.cells[arguments[0]] ? r.cells[arguments[0]].innerText : null);",
                 {index})
        .get<std::vector<std::string>>();
  }

  // Lists the keys of the visible headings from left to right, leaving out those marked hidden, so
  // one comparison covers both order and visibility.
  std::vector<std::string> heading_keys() {
    return Browser::shared()
        .execute("return Array.from(document.querySelectorAll('#data-table thead th')).filter(t => !t.hidden)"
                 ".map(t => t.dataset.key);")
        .get<std::vector<std::string>>();
  }

  std::filesystem::path dir_;
};

// Builds rows numbered from 1 to count; a count of zero or less gives an empty table.
Rows numbered_rows(int count) {
  Rows rows;
  for (int i = 1; i <= count; ++i) rows.push_back({{"n", i}, {"name", "Zeile " + std::to_string(i)}});
  return rows;
}

TEST_F(TablePageTest, HostileTextsStayTextAndNumbersShowGerman) {
  const std::string long_cell(10000, 'x');
  // The texts would change the page if they were inserted as markup. The amounts sit on both sides
  // of the grouping limit, and the last row has a null amount and lacks the other keys, which must
  // all show as empty cells.
  Rows rows = {
      {{"text", "x</script>y"}, {"amount", 999999}, {"link", "siehe (https://example.org/a), danach"}},
      {{"text", "<!--<script>alert(1)</script>"}, {"amount", 1000000}, {"link", "\"Zitat\" & 'so'"}},
      {{"text", "Steuer\x02zeichen\tund\nUmbruch"}, {"amount", -1000000.5}, {"link", long_cell}},
      {{"amount", nullptr}},
  };
  open_page("Titel </script><b>fett</b>",
            {{"text", "Text"}, {"amount", "Betrag"}, {"link", "Verweis"}, {"text", "Text doppelt"}}, rows);
  auto& browser = Browser::shared();

  EXPECT_EQ(browser.execute("return document.title;").get<std::string>(), "Titel </script><b>fett</b>");
  // The title's tags must show as characters; a b element inside the heading would mean they had
  // been parsed.
  EXPECT_EQ(browser.count("h1 b"), 0);
  EXPECT_EQ(column_texts(0), (std::vector<std::string>{"x</script>y", "<!--<script>alert(1)</script>",
                                                       "Steuer\x02zeichen und Umbruch", ""}));
  // 999999 stays ungrouped while 1000000 gets German points, and the negative amount shows that
  // grouping goes by magnitude. The null does not stop the column from counting as numeric.
  EXPECT_EQ(column_texts(1), (std::vector<std::string>{"999999", "1.000.000", "-1.000.000,5", ""}));
  EXPECT_EQ(browser.attribute("#data-table thead th[data-key='amount']", "data-numeric"), "1");
  EXPECT_EQ(browser.attribute("#data-table thead th[data-key='text']", "data-numeric"), "");

  // The address alone is the link; the parenthesis and comma follow as text.
  EXPECT_EQ(browser.attribute("#data-table tbody tr:first-child td:nth-child(3) a", "href"), "https://example.org/a");
  EXPECT_EQ(browser.text("#data-table tbody tr:first-child td:nth-child(3) a"), "https://example.org/a");
  EXPECT_EQ(browser.attribute("#data-table tbody tr:first-child td:nth-child(3) a", "rel"), "noopener noreferrer");
  EXPECT_EQ(column_texts(2)[0], "siehe (https://example.org/a), danach");
  EXPECT_EQ(column_texts(2)[1], "\"Zitat\" & 'so'");
  EXPECT_EQ(column_texts(2)[2].size(), 10000u);
  // Two columns may share a key; the repeated one shows the same cells under its own label.
  EXPECT_EQ(column_texts(3), column_texts(0));
  EXPECT_FALSE(browser.alert_open());
}

// The order ignores case, compares digit runs as numbers, so 9 comes before 10, and files Ä with
// A. Plain byte order would give "Vorlage 10", "vorlage 9", "Änderung" instead, so the first click
// tells the two apart.
TEST_F(TablePageTest, SortsGermanWithNumbersAndFlipsDirection) {
  Rows rows = {{{"t", "Vorlage 10"}}, {{"t", "vorlage 9"}}, {{"t", "Änderung"}}};
  open_page("Sortierung", {{"t", "Titel"}}, rows);
  auto& browser = Browser::shared();
  browser.click("#data-table thead th[data-key='t'] .col-label");
  EXPECT_EQ(column_texts(0), (std::vector<std::string>{"Änderung", "vorlage 9", "Vorlage 10"}));
  EXPECT_NE(browser.attribute("#data-table thead th[data-key='t']", "class").find("sorted-asc"), std::string::npos);
  browser.click("#data-table thead th[data-key='t'] .col-label");
  EXPECT_EQ(column_texts(0), (std::vector<std::string>{"Vorlage 10", "vorlage 9", "Änderung"}));
  // A click on the drag handle never sorts.
  browser.click("#data-table thead th[data-key='t'] .drag-handle");
  EXPECT_EQ(column_texts(0), (std::vector<std::string>{"Vorlage 10", "vorlage 9", "Änderung"}));
}

// Without rows the page count stays at 1 rather than 0, the placeholder cell spans both columns,
// and no heading is marked numeric because there are no values to judge by.
TEST_F(TablePageTest, EmptyTableDisablesPaging) {
  open_page("Leer", {{"a", "A"}, {"b", "B"}}, {});
  auto& browser = Browser::shared();
  EXPECT_NE(browser.text(".page-header .meta").find("Einträge: 0"), std::string::npos);
  EXPECT_EQ(browser.text("#data-table tbody"), "Keine Einträge.");
  EXPECT_EQ(browser.attribute("#data-table tbody td", "colspan"), "2");
  EXPECT_EQ(browser.text("#page-info"), "0–0 von 0 · Seite 1 von 1");
  for (const char* id : {"#page-first", "#page-prev", "#page-next", "#page-last"})
    EXPECT_TRUE(browser.execute("return document.querySelector(arguments[0]).disabled;", {id}).get<bool>()) << id;
  EXPECT_EQ(browser.count("#data-table thead th[data-numeric]"), 0);
}

TEST_F(TablePageTest, PagingCountsAndStoredSizes) {
  const auto path = open_page("Seiten", {{"n", "Nummer"}, {"name", "Name"}}, numbered_rows(1234));
  auto& browser = Browser::shared();
  // The page header groups the count with a comma, while the pager below uses the German point;
  // both forms are expected.
  EXPECT_NE(browser.text(".page-header .meta").find("Einträge: 1,234"), std::string::npos);
  // 1234 rows at 200 per page need 7 pages. The last one starts at 6 * 200 + 1 = 1201 and holds 34
  // rows.
  EXPECT_EQ(browser.text("#page-info"), "1–200 von 1.234 · Seite 1 von 7");
  EXPECT_EQ(browser.count("#data-table tbody tr"), 200);
  browser.click("#page-last");
  EXPECT_EQ(browser.text("#page-info"), "1.201–1.234 von 1.234 · Seite 7 von 7");
  EXPECT_TRUE(browser.execute("return document.querySelector('#page-next').disabled;").get<bool>());

  // Storage keys combine the page's path and its title, so different tables keep separate
  // settings. The test must build the same prefix, or its values would go unread.
  const std::string prefix = "quorvia-table:" + browser.execute("return location.pathname;").get<std::string>() + ":Seiten";
  // Three unusable values are planted at once: a page size that is not accepted, so 200 remains; a
  // hidden list naming both columns, of which the first is kept visible; and an order that is not
  // valid JSON, which is removed from storage.
  browser.storage_set(prefix + ":page-size", "75");
  browser.storage_set(prefix + ":hidden", "[\"n\",\"name\"]");
  browser.storage_set(prefix + ":order", "{kaputt");
  browser.reload();
  EXPECT_EQ(browser.count("#data-table tbody tr"), 200);
  EXPECT_EQ(heading_keys(), (std::vector<std::string>{"n"}));
  EXPECT_EQ(browser.storage_get(prefix + ":order"), "");  // unreadable value removed

  // Setting a select's value from script fires no event, so change is dispatched by hand. The new
  // size is stored and the pager starts again at page 1: 1234 / 50 rounds up to 25 pages.
  browser.execute("const s = document.querySelector('#page-size'); s.value = '50';"
                  "s.dispatchEvent(new Event('change'));");
  EXPECT_EQ(browser.storage_get(prefix + ":page-size"), "50");
  EXPECT_EQ(browser.text("#page-info"), "1–50 von 1.234 · Seite 1 von 25");
  (void)path;
}

TEST_F(TablePageTest, MovedAndHiddenColumnsSurviveReload) {
  open_page("Layout", {{"a", "A"}, {"b", "B"}, {"c", "C"}}, {{{"a", 1}, {"b", 2}, {"c", 3}}});
  auto& browser = Browser::shared();
  // Drag "a" by its handle onto "c": moving right places it after the target.
  browser.execute(R"(
    const handle = document.querySelector("th[data-key='a'] .drag-handle");
    const target = document.querySelector("th[data-key='c']");
    const data = new DataTransfer();
    handle.dispatchEvent(new DragEvent('dragstart', {bubbles: true, dataTransfer: data}));
    target.dispatchEvent(new DragEvent('dragover', {bubbles: true, cancelable: true, dataTransfer: data}));
    target.dispatchEvent(new DragEvent('drop', {bubbles: true, cancelable: true, dataTransfer: data}));
    handle.dispatchEvent(new DragEvent('dragend', {bubbles: true, dataTransfer: data}));
  )");
  EXPECT_EQ(heading_keys(), (std::vector<std::string>{"b", "c", "a"}));
  // The value 1 belongs to "a" and now sits at the third position, so the cells moved along with
  // their heading.
  EXPECT_EQ(column_texts(2), (std::vector<std::string>{"1"}));

  // Hide "b" through the header menu; the last visible column cannot be hidden.
  browser.context_click("th[data-key='b'] .col-label");
  EXPECT_FALSE(browser.execute("return document.querySelector('#header-menu').hidden;").get<bool>());
  browser.click("#header-menu input[data-key='b']");
  EXPECT_EQ(heading_keys(), (std::vector<std::string>{"c", "a"}));

  browser.reload();
  EXPECT_EQ(heading_keys(), (std::vector<std::string>{"c", "a"}));
  // "a" is found at index 1, directly after "c", so rows carry no cell for the hidden "b";
  // otherwise index 1 would read "3". Both the move and the hiding have survived the reload.
  EXPECT_EQ(column_texts(1), (std::vector<std::string>{"1"}));

  browser.context_click("th[data-key='c'] .col-label");
  browser.click("#header-menu input[data-key='c']");
  browser.click("#header-menu input[data-key='a']");
  // With "b" and "c" hidden, "a" is the last visible column. The click on it has no effect on the
  // table, and its box must end up checked again to match.
  EXPECT_EQ(heading_keys(), (std::vector<std::string>{"a"}));
  EXPECT_TRUE(browser.execute("return document.querySelector(\"#header-menu input[data-key='a']\").checked;").get<bool>());

  // Resetting restores the original order and visibility by loading the page again, so the
  // headings are read after a wait.
  browser.click("#menu-reset");
  browser.wait_for("return document.readyState === 'complete' && document.querySelectorAll('thead th').length === 3;",
                   "neu geladene Seite");
  EXPECT_EQ(heading_keys(), (std::vector<std::string>{"a", "b", "c"}));
}

// A javascript address leaves its row without the has-url mark, and a double click there does
// nothing: had it run, the title would have changed. The relative address resolves against the
// page's own location, which is why ziel.html is written beside it.
TEST_F(TablePageTest, RowAddressesOpenOnlyWhenSafe) {
  write_file(dir_ / "ziel.html", "<!DOCTYPE html><title>Ziel</title><p id='ziel'>angekommen</p>");
  Rows rows = {{{"t", "böse"}, {"url", "javascript:document.title='gehackt'"}}, {{"t", "gut"}, {"url", "ziel.html"}}};
  TablePageOptions options;
  options.row_url_field = "url";
  open_page("Adressen", {{"t", "Titel"}}, rows, options);
  auto& browser = Browser::shared();
  EXPECT_EQ(browser.count("#data-table tbody tr.has-url"), 1);
  browser.double_click("#data-table tbody tr:nth-child(1) td");
  EXPECT_EQ(browser.execute("return document.title;").get<std::string>(), "Adressen");
  browser.double_click("#data-table tbody tr:nth-child(2) td");
  browser.wait_for("return document.getElementById('ziel') !== null;", "Zielseite");
}

// Describes a checkbox per row that posts a decision. For the first row of decision_rows the body
// becomes word "Haus-halt", decision "join" and profile "p1". The field named in enabled_field
// decides whether the box can be used and is not sent itself.
TablePageOptions decision_options() {
  TablePageOptions options;
  CheckboxAction action;
  action.row_key = "word";
  action.decision = "join";
  action.endpoint = "/api/hyphenation-decision";
  action.enabled_field = "current";
  action.payload_fields = {{"profile", "profile"}};
  options.checkbox_action = action;
  return options;
}

// One row of each kind: "ja" makes its box usable, while "0" disables it and shows a status text
// instead.
Rows decision_rows() {
  return {{{"word", "Haus-halt"}, {"current", "ja"}, {"profile", "p1"}},
          {{"word", "alt"}, {"current", "0"}, {"profile", "p2"}}};
}

// A page opened from disk has no server to post to, so a click brings up an alert and the row
// notes that nothing was saved.
TEST_F(TablePageTest, DecisionFromFileIsRefused) {
  open_page("Entscheidungen", {{"word", "Wort"}}, decision_rows(), decision_options());
  auto& browser = Browser::shared();
  EXPECT_EQ(browser.text("#data-table tbody tr:nth-child(2) .decision-status"), "Nicht der aktuelle Stand.");
  EXPECT_TRUE(browser.execute("return document.querySelector('#data-table tbody tr:nth-child(2) input').disabled;")
                  .get<bool>());
  browser.click("#data-table tbody tr:nth-child(1) input[type=checkbox]");
  EXPECT_EQ(browser.accept_alert(), "Diese Änderung muss über den internen Berichtserver geöffnet werden.");
  EXPECT_EQ(browser.text("#data-table tbody tr:nth-child(1) .decision-status"), "Nicht gespeichert.");
  // The box must be unchecked and enabled again, so the row does not look decided and can still be
  // used.
  EXPECT_FALSE(browser.execute("const b = document.querySelector('#data-table tbody tr:nth-child(1) input');"
                               "return b.checked || b.disabled;")
                   .get<bool>());
}

TEST_F(TablePageTest, DecisionThroughServer) {
  write_file(dir_ / "index.html",
             render_sortable_table_page("Entscheidungen", {{"word", "Wort"}}, decision_rows(), decision_options()));
  testing::TestServer server(dir_);
  std::mutex mutex;
  std::vector<std::string> bodies;
  std::atomic<int> calls{0};
  server.on_post("/api/hyphenation-decision", [&](const std::string& body) {
    std::lock_guard lock(mutex);
    bodies.push_back(body);
    // Both replies carry status 200 and differ in the ok field, so the page has to judge success
    // by the body. The first request succeeds and later ones are refused, which makes the order of
    // the clicks below matter.
    return ++calls == 1 ? testing::TestServer::Reply{200, R"({"ok":true,"queued_documents":2})"}
                        : testing::TestServer::Reply{200, R"({"ok":false})"};
  });
  auto& browser = Browser::shared();
  browser.open(server.url("/index.html"));

  browser.click("#data-table tbody tr:nth-child(1) input[type=checkbox]");
  // The answer arrives after the click returns, so the status text is awaited before it is
  // compared.
  browser.wait_for("return document.querySelector('#data-table tbody tr:nth-child(1) .decision-status')"
                   ".innerText.startsWith('Geändert');",
                   "gespeicherte Entscheidung");
  EXPECT_EQ(browser.text("#data-table tbody tr:nth-child(1) .decision-status"),
            "Geändert. 2 PDF(s) werden im Hintergrund aktualisiert.");
  EXPECT_NE(browser.attribute("#data-table tbody tr:nth-child(1)", "class").find("changed"), std::string::npos);
  {
    // The handler writes to the list under the same mutex. The inner block releases the lock
    // before the next request, which would otherwise wait for it.
    std::lock_guard lock(mutex);
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(bodies[0]),
              nlohmann::json({{"word", "Haus-halt"}, {"decision", "join"}, {"profile", "p1"}}));
  }
  // The marks live in the row list: they survive sorting.
  browser.click("#data-table thead th[data-key='word'] .col-label");
  // Ascending order puts "alt" first; the second click reverses it and brings "Haus-halt" back to
  // the first row, where the status is read again.
  browser.click("#data-table thead th[data-key='word'] .col-label");
  EXPECT_EQ(browser.text("#data-table tbody tr:nth-child(1) .decision-status"),
            "Geändert. 2 PDF(s) werden im Hintergrund aktualisiert.");

  // A second page whose only row is usable meets the refusing server.
  Rows second = {{{"word", "Lauf-zeit"}, {"current", "true"}, {"profile", "p3"}}};
  write_file(dir_ / "zwei.html", render_sortable_table_page("Zwei", {{"word", "Wort"}}, second, decision_options()));
  // The same server is used, so this post is the second call and gets the refusal. That reply
  // names no reason, and the page shows its general message.
  browser.open(server.url("/zwei.html"));
  browser.click("#data-table tbody tr:nth-child(1) input[type=checkbox]");
  EXPECT_EQ(browser.accept_alert(), "Speichern fehlgeschlagen.");
  EXPECT_EQ(browser.text("#data-table tbody tr:nth-child(1) .decision-status"), "Nicht gespeichert.");
}

TEST_F(TablePageTest, CsvExportDownloadsQuotedFile) {
  Rows rows = {{{"a", "x;y"}, {"b", "sagt \"ja\""}}, {{"a", 7}}};
  open_page("Fristen 2026/27", {{"a", "Spalte A"}, {"b", "Spalte B"}}, rows);
  auto& browser = Browser::shared();
  // Earlier downloads are cleared so that a file of the same name from another test is not taken
  // for this one.
  browser.clear_downloads();
  browser.click("#export-csv");
  // The file name comes from the title, with the space and the slash replaced by underscores.
  const std::string csv = browser.wait_for_download("Fristen_2026_27.csv");
  ASSERT_TRUE(text::starts_with(csv, "\xEF\xBB\xBF"));
  const auto lines = text::split(csv.substr(3), "\r\n");
  // Date, title, blank line, headings and two rows make six lines. A final line break would add an
  // empty seventh, and the check further down rules it out directly.
  ASSERT_EQ(lines.size(), 6u);
  // The page stamps the download with the browser's clock, so just the German date and time
  // pattern can be checked.
  EXPECT_TRUE(text::Regex(R"(^"Exportdatum";"\d\d\.\d\d\.\d{4}, \d\d:\d\d:\d\d"$)").contains(lines[0])) << lines[0];
  EXPECT_EQ(lines[1], "\"Titel\";\"Fristen 2026/27\"");
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3], "\"Spalte A\";\"Spalte B\"");
  EXPECT_EQ(lines[4], "\"x;y\";\"sagt \"\"ja\"\"\"");
  // Every cell is quoted here, including numbers, and the missing "b" becomes an empty quoted
  // cell.
  EXPECT_EQ(lines[5], "\"7\";\"\"");
  EXPECT_FALSE(text::ends_with(csv, "\n"));

  browser.click("#export-json");
  const auto json = nlohmann::ordered_json::parse(browser.wait_for_download("Fristen_2026_27.json"));
  // The JSON download names columns by label instead of key, and its row objects use the same
  // labels. The number 7 arrives as text.
  EXPECT_EQ(json["columns"], nlohmann::ordered_json({"Spalte A", "Spalte B"}));
  EXPECT_EQ(json["rows"][1]["Spalte A"], "7");
}

}  // namespace
}  // namespace quorvia::pages
