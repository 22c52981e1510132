/*
 * Builds the credit forecast and scenario pages from rows in a temporary project's database and
 * checks the written HTML, then tests the chart fragment on its own. The fixture creates the
 * credit schema, stores document rows and builds the page; the tests search the HTML text or open
 * the page in the shared browser. Refused input must raise UserError and leave the cache folder as
 * it was. The chart tests pass history rows and forecast rows straight to _chart_svg and compare
 * coordinates to a tenth of a unit, so a change to the plot's size or scaling shows up there.
 */
#include "pages/credit_forecast_report.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/credit_analysis/credit_analysis.h"
#include "portal/common/errors.h"
#include "portal/common/regex.h"
#include "portal/store/db.h"
#include "support/browser.h"
#include "support/temp_project.h"

namespace quorvia::pages {
namespace {

namespace fs = std::filesystem;
using testing::Browser;

const std::string EXAMPLE_METRICS =
    R"({"credit_stock_end": 100000.0, "interest_expense": 2100.0, "principal_repayment": 10000.0})";
// The angle brackets in the lender's name are there for the escaping checks: the page has to show
// them as &lt; and &gt;. The end year 2040 lies after the computed repayment in 2034, so it adds a
// line of assumptions without shortening the loan.
const std::string EXAMPLE_SCHEDULE =
    R"([{"loan_id": "D-1", "lender": "Sparkasse <Nord>", "closing_balance": 100000.0, "interest_rate": 2.0,)"
    R"( "principal_repayment": 10000.0, "interest_expense": 2100.0, "maturity_year": 2040, "basis": "Darlehenstabelle"}])";

// Binary mode keeps the bytes as written, which the before-and-after comparisons of a page rely
// on. A file that cannot be opened reads as an empty string, so a search that expects no match
// would pass on it; pair such a search with one that expects a match.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The search resumes one byte after the last match, so overlapping matches count too: "aa" is
// found twice in "aaa". The tags and attributes counted here cannot overlap themselves, which
// makes the result the number of elements.
std::size_t occurrences(const std::string& haystack, const std::string& needle) {
  std::size_t count = 0;
  for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++count;
  return count;
}

// One document together with its analysed credit figures. The defaults describe a document that
// yields a full forecast, so a test sets just the fields it is about. Two rows in one database
// need different ids, as the default is 7 for both.
struct CreditRow {
  std::int64_t id = 7;
  std::optional<int> year = 2024;
  std::string mandant = "Stadt Beispiel";
  std::string unit = "Kernhaushalt";
  std::string kind = "Ist";
  std::string metrics = EXAMPLE_METRICS;
  std::string schedule = EXAMPLE_SCHEDULE;
  std::string title = "Jahresabschluss 2024";
  std::string status = "active";
  // Path relative to the project root, as in files/fehlt.pdf; empty means that no stored file is
  // known.
  std::string local_path;
  std::string url;  // https://portal.example/doc/<id>.pdf when empty
};

// Gives each test its own project folder and database connection. add() stores what a page is
// built from, and forecast() builds the page for document 7 unless told otherwise.
class CreditPages : public ::testing::Test {
 protected:
  void SetUp() override {
    con_ = std::make_unique<portal::Connection>(project_.connect());
    // add() writes to credit_document_metrics, so the schema has to be in place before the first
    // row is stored.
    analysis::ensure_credit_schema(*con_);
  }

  // Writes the documents row and the metrics row that refers to it by document_id. An empty url is
  // replaced by one made from the id, so a page without a source link needs an unusable url and
  // not an empty one. The fixed source_title 'Quelle' is what the page shows when the document's
  // own title is empty.
  void add(const CreditRow& row) {
    con_->execute("INSERT INTO documents (id, url, title, status, local_path, first_seen_at, last_seen_at) "
                  "VALUES (?, ?, ?, ?, ?, 't', 't')",
                  {static_cast<long long>(row.id),
                   row.url.empty() ? "https://portal.example/doc/" + std::to_string(row.id) + ".pdf" : row.url,
                   row.title, row.status, row.local_path});
    con_->execute("INSERT INTO credit_document_metrics (document_id, fiscal_year, data_kind, unit_label, mandant, "
                  "committee, session_id, session_date, publication_date, source_title, metrics_json, evidence_json, "
                  "quality, source_hash, parser_version, analyzed_at, loan_schedule_json) "
                  "VALUES (?, ?, ?, ?, ?, '', NULL, '', '', 'Quelle', ?, '{}', 'Hoch', 'h', '6', 't', ?)",
                  {static_cast<long long>(row.id), row.year, row.kind, row.unit, row.mandant, row.metrics,
                   row.schedule});
  }

  // The last argument is the same text on each call, so two builds from unchanged rows do not
  // differ because of it.
  fs::path forecast(std::int64_t id = 7) { return build_credit_forecast_report(*con_, project_.root(), id, "STAMP"); }

  // Declared before the connection on purpose of order: members are destroyed in reverse, so the
  // connection goes before the project folder its database belongs to.
  test_support::TempProject project_;
  std::unique_ptr<portal::Connection> con_;
};

// Checks the page as text first and then as the browser renders it, since the table's rows are
// read from the live document.
TEST_F(CreditPages, ForecastPageOfTheExampleDocument) {
  add({});
  const auto path = forecast();
  EXPECT_EQ(path, project_.root() / "cache/credit_forecasts/7/index.html");
  const std::string html = read_text(path);
  EXPECT_NE(html.find("<title>Kreditvorschau: Jahresabschluss 2024</title>"), std::string::npos);
  EXPECT_NE(html.find("Stadt Beispiel · Kernhaushalt · Ist 2024"), std::string::npos);
  EXPECT_NE(html.find("<span>Rechnerisch getilgt</span><strong>2034</strong>"), std::string::npos);
  EXPECT_NE(html.find("<span>Tilgung gesamt</span><strong>100.000,00 €</strong>"), std::string::npos);
  EXPECT_NE(html.find("<span>Ausgangsjahr</span><strong>2024</strong>"), std::string::npos);
  EXPECT_NE(html.find("• Erkannte Endjahre der Darlehen begrenzen die jeweilige Resttilgung."), std::string::npos);
  EXPECT_NE(html.find("<li>Sparkasse &lt;Nord&gt; · Restbestand 100.000,00 € · Zins 2,000 % · Endjahr 2040</li>"),
            std::string::npos);
  // The quote at the end limits the search to an attribute value, so a bare mention of the class
  // name elsewhere, as in a style rule, would not count as a warning.
  EXPECT_EQ(html.find("credit-warning\""), std::string::npos);
  EXPECT_NE(html.find("href=\"https://portal.example/doc/7.pdf\""), std::string::npos);
  EXPECT_NE(html.find("id=\"credit-stock-chart\""), std::string::npos);
  EXPECT_NE(html.find("id=\"debt-service-chart\""), std::string::npos);
  EXPECT_EQ(html.find("Sparkasse <Nord>"), std::string::npos);

  // Building again replaces the same file.
  EXPECT_EQ(forecast(), path);

  auto& browser = Browser::shared();
  browser.open(Browser::file_url(path));
  const auto first = browser
                         .execute("return Array.from(document.querySelector('#data-table tbody tr').cells)"
                                  ".map(c => c.innerText);")
                         .get<std::vector<std::string>>();
  // Traced by hand: 2 % of 100,000 is 2,000 interest. The yearly payment is 10,000 principal plus
  // 2,100 interest from the base year, 12,100 in total, which leaves 10,100 for principal and a
  // closing balance of 89,900.
  EXPECT_EQ(first, (std::vector<std::string>{"2025", "100.000,00 €", "10.100,00 €", "2.000,00 €", "12.100,00 €",
                                             "89.900,00 €", "", "Darlehenstabelle"}));
}

// Runs four unusable rows through both page builders, then checks that a refusal after a
// successful build leaves the finished page untouched.
TEST_F(CreditPages, RefusalsWriteNothingAndKeepAnEarlierPage) {
  struct Case {
    const char* name;
    CreditRow row;
    std::string message;
  };
  CreditRow no_year;
  no_year.year = std::nullopt;
  CreditRow year_zero;
  year_zero.year = 0;
  CreditRow inactive;
  inactive.status = "deleted";
  CreditRow damaged;
  damaged.metrics = "{kaputt";
  const std::vector<Case> cases = {
      {"no fiscal year", no_year, "Das Haushaltsjahr des ausgewählten Dokuments ist nicht belastbar erkannt."},
      {"fiscal year 0", year_zero, "Das Haushaltsjahr des ausgewählten Dokuments ist nicht belastbar erkannt."},
      {"inactive document", inactive, "Für das ausgewählte Dokument liegen keine Kreditdaten vor."},
      {"damaged figures", damaged, "Die gespeicherten Kreditdaten des ausgewählten Dokuments sind nicht lesbar."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one database and one id, so the previous case's rows have to go before add()
    // can insert document 7 again.
    con_->execute("DELETE FROM credit_document_metrics");
    con_->execute("DELETE FROM documents");
    add(c.row);
    // Pass 0 builds the forecast and pass 1 the scenario. The scenario's own inputs are all zero,
    // which is valid, so the refusal has to come from the document's data and carry the same
    // message.
    for (int page = 0; page < 2; ++page) {
      try {
        if (page == 0) forecast();
        else build_credit_scenario_report(*con_, project_.root(), 7, 0, 0, 0, 0, "STAMP");
        ADD_FAILURE() << "keine Ablehnung";
      } catch (const UserError& error) {
        // c.message is a std::string, so this compares the text and not two pointers.
        EXPECT_EQ(error.what(), c.message);
      }
    }
    // Even the cache folder must be missing, so the data has to be checked before a directory is
    // created. This holds across the loop just because no build has succeeded yet; a successful
    // build placed earlier would break it.
    EXPECT_FALSE(fs::exists(project_.root() / "cache"));
  }
  EXPECT_THROW(forecast(99), UserError);

  // A later failure leaves the earlier page whole.
  con_->execute("DELETE FROM credit_document_metrics");
  con_->execute("DELETE FROM documents");
  add({});
  const auto path = forecast();
  const std::string before = read_text(path);
  // Takes the year away from a document whose page already exists; the rebuild must fail before it
  // opens the old page for writing.
  con_->execute("UPDATE credit_document_metrics SET fiscal_year = NULL");
  EXPECT_THROW(forecast(), UserError);
  EXPECT_EQ(read_text(path), before);
  try {
    // The year is still NULL here and the special repayment is -1, so there are two grounds for
    // refusal. Which one is reported does not matter; the missing folder is what counts.
    build_credit_scenario_report(*con_, project_.root(), 7, 0, -1, 0, 0, "STAMP");
  } catch (const UserError&) {
  }
  EXPECT_FALSE(fs::exists(project_.root() / "cache/credit_scenarios"));
}

// Covers a document with no figures and no loans, and then the rules for the source link: a
// javascript: address is not linked, a stored file is linked once it exists, and a symlink leading
// out of the project is not.
TEST_F(CreditPages, ForecastWithoutRowsAndWithoutSourceLink) {
  CreditRow row;
  row.metrics = "{}";
  row.schedule = "";
  row.url = "javascript:alert(1)";
  row.local_path = "files/fehlt.pdf";
  row.title = "";
  add(row);
  const std::string html = read_text(forecast());
  EXPECT_NE(html.find("Keine belastbare Vorschau möglich"), std::string::npos);
  EXPECT_NE(html.find("<span>Tilgung gesamt</span><strong>0,00 €</strong>"), std::string::npos);
  EXPECT_NE(html.find("<span>Rechnerisch getilgt</span><strong>nicht bestimmbar</strong>"), std::string::npos);
  EXPECT_NE(html.find("<span>Zinsen der Vorschau</span><strong>nicht trennbar</strong>"), std::string::npos);
  EXPECT_NE(html.find("<title>Kreditvorschau: Quelle</title>"), std::string::npos);
  EXPECT_EQ(html.find("Quelldokument öffnen"), std::string::npos);
  EXPECT_EQ(html.find("Erkannte Darlehen"), std::string::npos);
  // One message for the credit stock chart and one for the debt service chart.
  EXPECT_EQ(occurrences(html, "Keine Werte für diese Grafik erkannt."), 2u);
  EXPECT_EQ(html.find("data-chart-action=\""), std::string::npos);

  // A stored file under the project root becomes a file link.
  fs::create_directories(project_.path("files"));
  // The temporary stream closes at the end of the statement, so the file is on disk before the
  // page is built again.
  std::ofstream(project_.path("files/fehlt.pdf")) << "%PDF";
  const std::string linked = read_text(forecast());
  EXPECT_NE(linked.find("href=\"file://" + project_.path("files/fehlt.pdf").string() + "\""), std::string::npos);

  // A stored file that is a link out of the project is none of its documents: no link.
  const fs::path outside = project_.root().string() + "-aussen.pdf";
  std::ofstream(outside) << "%PDF";
  // create_symlink fails if the path already exists, so the regular file has to go first.
  fs::remove(project_.path("files/fehlt.pdf"));
  fs::create_symlink(outside, project_.path("files/fehlt.pdf"));
  const std::string refused = read_text(forecast());
  // The target lies beside the project folder and not in it, so it is removed by hand. The link
  // must still resolve while the page is built, hence not earlier.
  fs::remove(outside);
  EXPECT_EQ(refused.find("Quelldokument öffnen"), std::string::npos);
  EXPECT_EQ(refused.find("file://"), std::string::npos);
}

// An empty mandant in the source matches rows of any mandant, while the unit has to agree in both
// cases. With unit Kernhaushalt that gives 2020, 2021 and the source's own 2024, but not the
// Eigenbetrieb row of 2022. The source was stored first and comes out last, so the order follows
// the year and not the insertion.
TEST_F(CreditPages, HistoryKeepsTheSourceMandantAndUnit) {
  CreditRow source;
  source.id = 1;
  source.mandant = "";
  add(source);
  auto other = [](std::int64_t id, const std::string& mandant, const std::string& unit, int year) {
    CreditRow row;
    row.id = id;
    row.mandant = mandant;
    row.unit = unit;
    row.year = year;
    row.schedule = "[]";
    return row;
  };
  add(other(2, "Amt A", "Kernhaushalt", 2020));
  add(other(3, "Amt B", "Kernhaushalt", 2021));
  add(other(4, "Amt B", "Eigenbetrieb", 2022));
  auto years = [&](const RowRecord& src) {
    std::vector<std::string> out;
    for (const auto& row : _history(*con_, src)) out.push_back(field_text(row, "fiscal_year"));
    return out;
  };
  const auto row = _document_row(*con_, 1);
  ASSERT_TRUE(row);
  EXPECT_EQ(field_text(*row, "document_title"), "Jahresabschluss 2024");
  EXPECT_EQ(years(*row), (std::vector<std::string>{"2020", "2021", "2024"}));
  RowRecord amt_b = *row;
  // With a mandant set, the match is exact: the source's stored row still has an empty one, so its
  // year 2024 drops out as well.
  amt_b["mandant"] = "Amt B";
  EXPECT_EQ(years(amt_b), (std::vector<std::string>{"2021"}));
}

TEST_F(CreditPages, ScenarioPage) {
  add({});
  // The four numbers are the interest change in percentage points, the yearly special repayment,
  // the new borrowing and its year. A change of 0.5 turns 2 % into 2.5 % but leaves the principal
  // alone, so the end stays at 2034.
  const auto path = build_credit_scenario_report(*con_, project_.root(), 7, 0.5, 0, 0, 0, "STAMP");
  EXPECT_EQ(path, project_.root() / "cache/credit_scenarios/7/index.html");
  const std::string html = read_text(path);
  EXPECT_NE(html.find("• Zinsänderung gegenüber der erkannten Ausgangslage: +0.50 Prozentpunkte."), std::string::npos);
  EXPECT_NE(html.find("<span>Zins Grundvorschau</span><strong>2,000 %</strong>"), std::string::npos);
  EXPECT_NE(html.find("<span>Zins Szenario</span><strong>2,500 %</strong>"), std::string::npos);
  EXPECT_NE(html.find("<span>Tilgungsende Szenario</span><strong>2034</strong>"), std::string::npos);
  EXPECT_NE(html.find("Stadt Beispiel · Kernhaushalt · Ausgangsjahr 2024"), std::string::npos);
  EXPECT_NE(html.find("Quelldokument öffnen"), std::string::npos);
  EXPECT_EQ(html.find("<svg"), std::string::npos);

  try {
    // The borrowing is dated in the base year 2024 itself, the nearest year that must be refused;
    // 2025 would be the first one allowed.
    build_credit_scenario_report(*con_, project_.root(), 7, 0, 0, 1000, 2024, "STAMP");
    ADD_FAILURE() << "keine Ablehnung";
  } catch (const UserError& error) {
    // Both sides are C strings here, so EXPECT_EQ would compare addresses.
    EXPECT_STREQ(error.what(), "Das Jahr der Neuaufnahme muss nach dem Ausgangsjahr liegen.");
  }
  EXPECT_EQ(read_text(path), html);
}

// --- the chart fragment ---

RowRecord history_row(int year, const char* kind, std::optional<double> stock) {
  RowRecord row = {{"fiscal_year", year}, {"data_kind", kind}};
  // Null stands for a year whose stock is unknown, which the chart must leave out and not draw as
  // zero. Both branches are wrapped in RowRecord because the conditional operator needs a common
  // type.
  row["_credit_stock_end_value"] = stock ? RowRecord(*stock) : RowRecord(nullptr);
  return row;
}

// The Ist years 2019 and 2020 form one line, while 2022 stands alone after the gap and gets just a
// dot. With the forecast line that makes two polylines, and three Ist dots plus three forecast
// dots make six circles. The Plan row without a stock and the row without a year draw nothing.
TEST(CreditChart, SeriesBreakOnGapsAndForecastDoesNot) {
  const std::vector<RowRecord> history = {history_row(2019, "Ist", 500000), history_row(2020, "Ist", 400000),
                                          history_row(2022, "Ist", 300000), history_row(2021, "Plan", std::nullopt),
                                          {{"fiscal_year", ""}, {"data_kind", "Plan"}, {"_credit_stock_end_value", 1.0}}};
  // Gives 2023, 2025 and 2027 with balances of 200,000, 100,000 and 0.
  std::vector<CreditYearRow> forecast(3);
  for (int i = 0; i < 3; ++i) {
    forecast[i].year = 2023 + i * 2;  // gaps do not break the forecast line
    forecast[i].closing_balance = 200000.0 - i * 100000.0;
  }
  const std::string svg = _chart_svg("credit-stock-chart", "Kredit <Bestand>", history, forecast, "credit_stock_end");
  EXPECT_EQ(occurrences(svg, "<polyline"), 2u);
  EXPECT_EQ(occurrences(svg, "<circle"), 6u);
  EXPECT_EQ(occurrences(svg, "stroke=\"#00796b\""), 1u);
  EXPECT_EQ(occurrences(svg, "r=\"4\" fill=\"#00796b\""), 3u);
  EXPECT_EQ(occurrences(svg, "fill=\"#c06b24\""), 1u);  // the legend only
  // 2019..2027, top 540,000: 2019 at x 92, 2020 at 92 + 960 / 8.
  EXPECT_NE(svg.find("<polyline points=\"92.0,66.9 212.0,119.1\" fill=\"none\" stroke=\"#00796b\" stroke-width=\"3\"/>"),
            std::string::npos);
  EXPECT_NE(svg.find("<title>Ist 2022: 300.000,00 €</title>"), std::string::npos);
  // The same scale for the forecast: 2023 is four steps of 120 from x 92, so 572. The plot runs
  // from y 46 to 328, and 200,000 of 540,000 takes up 104.4 of those 282 units, giving 223.6.
  EXPECT_NE(svg.find("<polyline points=\"572.0,223.6 812.0,275.8 1052.0,328.0\""), std::string::npos);
  EXPECT_NE(svg.find("<text x=\"82.0\" y=\"51.0\" text-anchor=\"end\">540 Tsd. €</text>"), std::string::npos);
  EXPECT_NE(svg.find("<text x=\"82.0\" y=\"333.0\" text-anchor=\"end\">0,00 €</text>"), std::string::npos);
  EXPECT_NE(svg.find("<rect x=\"352.0\" y=\"14.0\" width=\"18\" height=\"4\" fill=\"#315f8c\"/>"), std::string::npos);
  EXPECT_NE(svg.find("<text x=\"377.0\" y=\"21.0\">Vorschau</text>"), std::string::npos);
  EXPECT_NE(svg.find("aria-label=\"Kredit &lt;Bestand&gt;\""), std::string::npos);
  EXPECT_EQ(svg.find("<Bestand>"), std::string::npos);
  // Five buttons: bmp, png, jpg, svg and copy.
  EXPECT_EQ(occurrences(svg, "data-chart-action="), 5u);
  EXPECT_NE(svg.find("Grafik fokussieren und Strg+C kopiert sie ebenfalls als PNG."), std::string::npos);
}

// Three edge cases of the scale: a long run of years, amounts that are all zero, and amounts whose
// span exceeds what a double can hold.
TEST(CreditChart, YearLabelsZeroValuesAndEmptySeries) {
  std::vector<RowRecord> history;
  for (int year = 2001; year <= 2020; ++year) history.push_back(history_row(year, "Plan", 0.0));
  const std::string svg = _chart_svg("c", "T", history, {}, "credit_stock_end");
  const auto labels = text::Regex(R"(y="362.0" text-anchor="middle">(\d+)<)").find_all_u8(svg, 1);
  // Twenty years get a label at every third one, counted from the first, and the last year is
  // labelled even though it follows 2019 directly.
  EXPECT_EQ(labels, (std::vector<std::string>{"2001", "2004", "2007", "2010", "2013", "2016", "2019", "2020"}));
  // Every value 0: the top is 1 and the points lie on the lower grid line.
  EXPECT_EQ(occurrences(svg, "cy=\"328.0\""), 20u);
  EXPECT_NE(svg.find(">1,00 €</text>"), std::string::npos);

  // Amounts near the largest double keep finite coordinates.
  const std::string huge = _chart_svg("c", "T", {history_row(2020, "Ist", 1.7e308), history_row(2021, "Ist", -1e308)},
                                      {}, "credit_stock_end");
  EXPECT_EQ(huge.find("nan"), std::string::npos);
  EXPECT_EQ(huge.find("inf"), std::string::npos);
  EXPECT_EQ(occurrences(huge, "<circle"), 2u);

  // The row holds no debt service, so the panel has just a heading and a message, without an svg
  // or buttons.
  const std::string empty = _chart_svg("c", "Schuldendienst", {history_row(2020, "Ist", std::nullopt)}, {},
                                       "debt_service");
  EXPECT_EQ(empty, "<section class=\"chart-panel\">\n<h2>Schuldendienst</h2>\n<p>Keine Werte für diese Grafik "
                   "erkannt.</p>\n</section>\n");
}

// --- the chart script in the browser ---

TEST_F(CreditPages, ChartDownloadsAndCopyInTheBrowser) {
  // The second document shares the mandant and unit of the first, so its Plan figure for 2023
  // appears in the history of document 7's chart.
  add({});
  CreditRow plan;
  plan.id = 8;
  plan.kind = "Plan";
  plan.year = 2023;
  add(plan);
  auto& browser = Browser::shared();
  browser.open(Browser::file_url(forecast()));
  // The browser is shared between tests, so downloads from earlier use are cleared before waiting
  // for files by name.
  browser.clear_downloads();

  browser.click("[data-chart='credit-stock-chart'][data-chart-action='bmp']");
  const std::string bmp = browser.wait_for_download("credit-stock-chart.bmp");
  // A BMP header of 54 bytes leaves 2,774,400 bytes of pixels. The size is fixed by the export's
  // dimensions and changes with them.
  EXPECT_EQ(bmp.size(), 2774454u);
  EXPECT_EQ(bmp.substr(0, 2), "BM");
  // Bottom-up rows: the first pixel of the file is the white lower left corner.
  EXPECT_EQ(bmp.substr(54, 3), std::string(3, '\xff'));

  browser.click("[data-chart='debt-service-chart'][data-chart-action='png']");
  // The first bytes identify the real format: 0x89 PNG here and 0xFF 0xD8 for the JPEG below, so a
  // wrongly encoded file with the right name fails.
  EXPECT_EQ(browser.wait_for_download("debt-service-chart.png").substr(0, 4), "\x89PNG");
  browser.click("[data-chart='credit-stock-chart'][data-chart-action='jpg']");
  EXPECT_EQ(browser.wait_for_download("credit-stock-chart.jpg").substr(0, 2), "\xff\xd8");
  browser.click("[data-chart='credit-stock-chart'][data-chart-action='svg']");
  const std::string svg = browser.wait_for_download("credit-stock-chart.svg");
  EXPECT_NE(svg.find("<svg"), std::string::npos);
  EXPECT_NE(svg.find("<title>Plan 2023: 100.000,00 €</title>"), std::string::npos);

  // Clipboard refused: the page says so.
  browser.execute("navigator.clipboard.write = () => Promise.reject(new DOMException('verweigert', "
                  "'NotAllowedError'));");
  browser.click("[data-chart='credit-stock-chart'][data-chart-action='copy']");
  EXPECT_EQ(browser.accept_alert(), "Die Grafik konnte nicht in die Zwischenablage kopiert werden.");

  // Ctrl+C on a focused chart puts that chart on the clipboard as PNG.
  browser.execute("window.copied = []; navigator.clipboard.write = items => { window.copied.push(items[0].types); "
                  "return Promise.resolve(); };"
                  "const svg = document.getElementById('debt-service-chart'); svg.focus();"
                  "svg.dispatchEvent(new KeyboardEvent('keydown', {key: 'c', ctrlKey: true, bubbles: true}));");
  // Waits until exactly one write has been recorded and returns its types, so a second copy from
  // the same key press would fail too. The recording stub resolves, which is why no alert may
  // follow.
  EXPECT_EQ(browser.wait_for("return window.copied.length === 1 && window.copied[0].join();", "Kopie"),
            "image/png");
  EXPECT_FALSE(browser.alert_open());
}

}  // namespace
}  // namespace quorvia::pages
