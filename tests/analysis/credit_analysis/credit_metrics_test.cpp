// The credit metrics cache (eligibility, digests, refresh with removal, progress and commits, the
// JSON columns) and the credit overview (grouping, conflicts, quality, warnings, filters, sorting,
// paging) with its read-layer forwarders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "analysis/credit_analysis/credit_analysis.h"
#include "portal/read/forwarders.h"
#include "portal/store/db.h"
#include "portal/setup/schema.h"
#include "support/temp_project.h"
#include "quorvia_build_paths.h"

namespace qa = quorvia::analysis;
namespace qp = quorvia::portal;
using quorvia::test_support::TempProject;

// Amounts use a point between thousands and a comma before the decimals and are rounded to two
// places, so 1234567.891 gives "1.234.567,89 €". The sign stays in front of the grouped digits. A
// missing value becomes an empty string, which keeps it apart from a real zero shown as "0,00 €".
TEST(CreditFormats, MoneyAndPercent) {
  EXPECT_EQ(qa::format_money(1234.5), "1.234,50 €");
  EXPECT_EQ(qa::format_money(-12500), "-12.500,00 €");
  EXPECT_EQ(qa::format_money(1234567.891), "1.234.567,89 €");
  EXPECT_EQ(qa::format_money(0.004), "0,00 €");
  EXPECT_EQ(qa::format_money(std::nullopt), "");
  // The double nearest to 9.95 lies slightly below it, so rounding to one decimal gives 9,9 and
  // not 10,0. A change of the rounding method would show up here.
  EXPECT_EQ(qa::format_percent(9.95), "9,9 %");
  EXPECT_EQ(qa::format_percent(10), "10,0 %");
  EXPECT_EQ(qa::format_percent(std::nullopt), "");
}

// The stored columns are compared as exact text, so key order, the spaces after colons and commas,
// and the trailing ".0" of whole numbers all belong to the format.
TEST(CreditFormats, JsonColumns) {
  EXPECT_EQ(qa::credit_metrics_json({}), "{}");
  // The input names interest_expense first, yet the output starts with credit_stock_end: keys are
  // written in alphabetical order, whatever order the caller used.
  EXPECT_EQ(qa::credit_metrics_json({{"interest_expense", 1500.0}, {"credit_stock_end", 1234567.89}}),
            R"({"credit_stock_end": 1234567.89, "interest_expense": 1500.0})");
  EXPECT_EQ(qa::credit_evidence_json({{"interest_expense", {"Zinsen 1.500,00 €", "Mittel"}}}),
            R"({"interest_expense": {"confidence": "Mittel", "text": "Zinsen 1.500,00 €"}})");
  // additions and fiscal_year are left unset on purpose. They must still appear in the output, as
  // 0.0 and null, so that a schedule entry carries the same keys whether or not a value was found.
  qa::LoanProfile overview;
  overview.loan_id = "Gesamtbestand";
  overview.lender = "Mehrere Darlehen";
  overview.opening_balance = 30000;
  overview.principal_repayment = 3000;
  overview.closing_balance = 27000;
  overview.basis = "Schuldenstandsübersicht";
  overview.evidence = "Summe";
  EXPECT_EQ(qa::loan_schedule_json({overview}),
            R"([{"additions": 0.0, "basis": "Schuldenstandsübersicht", "closing_balance": 27000.0, "evidence": "Summe", )"
            R"("fiscal_year": null, "lender": "Mehrere Darlehen", "loan_id": "Gesamtbestand", "opening_balance": 30000.0, )"
            R"("principal_repayment": 3000.0}])");
  EXPECT_EQ(qa::loan_schedule_json({}), "[]");
}

namespace {

// Gives each test its own project database. The helpers fill either the source tables, for tests
// of the refresh, or the cache table directly, for tests of the overview, so overview tests don't
// depend on what the parser finds in a text.
class CreditCache : public ::testing::Test {
 protected:
  void SetUp() override { con_ = std::make_unique<qp::Connection>(project_.connect()); }

  // The url is derived from the id, which keeps it distinct per session. A second call with the
  // same id replaces the row.
  void session(std::int64_t id, const std::string& mandant, const std::string& date) {
    con_->execute("INSERT OR REPLACE INTO sessions (id, url, mandant, session_date, first_seen_at, last_seen_at) "
                  "VALUES (?, ?, ?, ?, 't', 't')",
                  {static_cast<long long>(id), "s" + std::to_string(id), mandant, date});
  }

  // A finance document with its classification and one appearance in `session_id`.
  void document(std::int64_t id, const std::string& subtype, const std::string& text, std::int64_t session_id = 0,
                const std::string& title = "Jahresabschluss 2022") {
    con_->execute("INSERT INTO documents (id, url, title, sha256, text, text_extracted_at, first_seen_at, last_seen_at) "
                  "VALUES (?, ?, ?, 'sha', ?, 'x1', 't', 't')",
                  {static_cast<long long>(id), "https://portal/" + std::to_string(id), title, text});
    // This insert names no columns, so its eight values must match the table's column order and
    // count. A schema change to this table has to be followed here.
    con_->execute("INSERT INTO document_subject_classifications VALUES (?, 'finance', ?, 'Beschlossen', ?, '', 'h', '5', 't')",
                  {static_cast<long long>(id), subtype, title});
    // A session_id of 0 stands for a document without an appearance. The refresh then has no
    // session from which to take mandant and date.
    if (session_id)
      con_->execute("INSERT INTO document_appearances (appearance_key, document_id, session_id, url, first_seen_at, "
                    "last_seen_at) VALUES (?, ?, ?, 'x', 't', 't')",
                    {"a" + std::to_string(id), static_cast<long long>(id), static_cast<long long>(session_id)});
  }

  // A stored cache row, written directly for the overview.
  void metric_row(std::int64_t id, std::optional<int> year, const std::string& mandant, const std::string& metrics,
                  const std::string& evidence = "{}", const std::string& session_date = "",
                  const std::string& unit = "Kernhaushalt", const std::string& kind = "Ist",
                  const std::string& schedule = "[]", const std::string& status = "active") {
    // The document row is created only if the id is new. For an id that already exists the status
    // argument has no effect, because OR IGNORE keeps the old row.
    con_->execute("INSERT OR IGNORE INTO documents (id, url, title, status, first_seen_at, last_seen_at) "
                  "VALUES (?, ?, ?, ?, 't', 't')",
                  {static_cast<long long>(id), "https://portal/" + std::to_string(id), "Dok " + std::to_string(id), status});
    // session_id is stored as NULL and quality as "Hoch" in each row. Tests that expect "Mittel",
    // "Teilweise" or "Konflikt" therefore show that the overview works out quality itself and
    // doesn't pass the stored value on.
    con_->execute("INSERT INTO credit_document_metrics (document_id, fiscal_year, data_kind, unit_label, mandant, "
                  "committee, session_id, session_date, publication_date, source_title, metrics_json, evidence_json, "
                  "quality, source_hash, parser_version, analyzed_at, loan_schedule_json) "
                  "VALUES (?, ?, ?, ?, ?, '', NULL, ?, '', ?, ?, ?, 'Hoch', 'h', '6', 't', ?)",
                  {static_cast<long long>(id), year, kind, unit, mandant, session_date, "Dok " + std::to_string(id),
                   metrics, evidence, schedule});
  }

  // Returns the requested page and, separately, the number of matching rows before paging.
  std::pair<std::vector<qp::Record>, std::int64_t> rows(const qp::QueryParams& params = {}) {
    return qa::query_credit_rows(*con_, params);
  }

  // Declared before con_ so that it is destroyed after it: members go in reverse order, and the
  // connection must be closed before the project goes away.
  TempProject project_;
  std::unique_ptr<qp::Connection> con_;
};

// Each line holds two amounts. The first one is the value expected in the cache: 1.234.567,89 is
// stored as 1234567.89, while 1.300.000,00 is not taken as the closing stock. The text names no
// year.
const std::string ANNUAL_TEXT =
    "4.2 Verbindlichkeiten aus Krediten für Investitionen 1.234.567,89 1.300.000,00\n"
    "55 - Zinsen und sonstige Finanzaufwendungen   41.000,00   40.210,50\n";

}  // namespace

// Both documents share year, mandant, unit and data kind, so they collapse into one overview row.
// The values 100000 and 100400 differ by 0.4 percent, which is still tolerated.
TEST_F(CreditCache, ConflictsBetweenDocumentsOfOneGroup) {
  auto stock = [](const std::string& value) { return R"({"credit_stock_end": )" + value + "}"; };
  metric_row(1, 2022, "Amt X", stock("100000.0"));
  metric_row(2, 2022, "Amt X", stock("100400.0"));
  auto [calm, total] = rows();
  ASSERT_EQ(total, 1);
  EXPECT_NE(calm[0]["quality"], "Konflikt");
  EXPECT_EQ(calm[0]["source_count"], 2);
  EXPECT_EQ(calm[0]["_credit_stock_end_value"], 100400.0);  // same rank and date: the higher document id
  EXPECT_EQ(calm[0]["source_documents"], "Dok 1 | Dok 2");

  // Now the gap is 1000, or 1 percent, and counts as a conflict. The tolerance therefore ends
  // somewhere between these two gaps; the test doesn't pin the exact limit.
  con_->execute("UPDATE credit_document_metrics SET metrics_json = ? WHERE document_id = 2", {stock("101000.0")});
  auto [clash, clash_total] = rows();
  EXPECT_EQ(clash[0]["quality"], "Konflikt");
  // rfind with position 0 tests for a prefix only, since the note may go on with further remarks
  // after the conflict sentence.
  EXPECT_EQ(clash[0]["review_note"].get<std::string>().rfind(
                "Kreditbestand Ende: mehrere Dokumente enthalten abweichende Werte.", 0),
            0u);
  // A higher confidence wins over the later document.
  con_->execute("UPDATE credit_document_metrics SET evidence_json = ? WHERE document_id = 1",
                {R"({"credit_stock_end": {"confidence": "Hoch", "text": "Stand"}})"});
  // Document 2 has no evidence for its value, so the "Hoch" of document 1 outranks it and the
  // lower id wins, the reverse of the tie above. The evidence text names the document that
  // supplied the value.
  EXPECT_EQ(rows().first[0]["_credit_stock_end_value"], 100000.0);
  EXPECT_EQ(rows().first[0]["evidence_text"], "Kreditbestand Ende: Stand (Dok 1)");
}

// Two years of the same unit: 2023 has nearly complete figures, 2024 only flows. The pair is
// needed because the interest warning compares a year with the one before it.
TEST_F(CreditCache, OverviewRowFieldsQualityAndWarnings) {
  metric_row(1, 2023, "Amt X",
             R"({"credit_stock_end": 900000.0, "credit_stock_start": 1000000.0, "interest_expense": 10000.0, )"
             R"("new_borrowing": 0.0, "operating_revenue": 500000.0, "principal_repayment": 100000.0})",
             R"({"credit_stock_end": {"confidence": "Hoch", "text": "a"}, "credit_stock_start": {"confidence": "Hoch", "text": "b"}, )"
             R"("interest_expense": {"confidence": "Mittel", "text": "c"}, "new_borrowing": {"confidence": "Hoch", "text": "d"}, )"
             R"("operating_revenue": {"confidence": "Mittel", "text": "e"}, "principal_repayment": {"confidence": "Hoch", "text": "f"}})",
             "2023-05-01", "Kernhaushalt", "Ist", R"([{"maturity_year": 2025}, {"maturity_year": 2030}, "kein Profil"])");
  // Net borrowing is 50000 - 1000 = 49000, and interest doubles from 10000 to 20000, well past the
  // 25 percent mark. Both warnings for 2024 rest on these numbers.
  metric_row(2, 2024, "Amt X", R"({"interest_expense": 20000.0, "new_borrowing": 50000.0, "principal_repayment": 1000.0})");
  auto [all, total] = rows();
  ASSERT_EQ(total, 2);
  // Years are listed newest first, so 2023 is the second row.
  const auto& previous = all[1];
  std::vector<std::string> keys;
  for (const auto& item : previous.items()) keys.push_back(item.key());
  // The vector comparison fixes the order of the keys as well as their names. Amounts come in
  // pairs: the key with underscore and "_value" holds the number, the plain key the formatted
  // text. A new or moved field has to be entered here.
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "fiscal_year", "mandant", "unit_label", "data_kind", "quality", "source_count", "source_documents",
                      "review_note", "evidence_text", "document_id", "primary_document_id", "local_path", "source_url",
                      "session_id", "session_date", "publication_date", "loan_count", "next_maturity_year",
                      "_debt_service_ratio_value", "debt_service_ratio", "alerts", "_credit_stock_start_value",
                      "credit_stock_start", "_new_borrowing_value", "new_borrowing", "_principal_repayment_value",
                      "principal_repayment", "_interest_expense_value", "interest_expense", "_debt_service_value",
                      "debt_service", "_operating_revenue_value", "operating_revenue", "_net_borrowing_value",
                      "net_borrowing", "_credit_stock_end_value", "credit_stock_end", "_cash_credit_limit_value",
                      "cash_credit_limit"}));
  // The row is rated "Hoch" even though two of its six values have only "Mittel" and the cash
  // credit limit is missing, so one weaker value doesn't pull the whole row down.
  EXPECT_EQ(previous["quality"], "Hoch");
  // Debt service is repayment plus interest: 100000 + 10000. Net borrowing is new borrowing minus
  // repayment: 0 - 100000. The stored 0.0 counts as a known value here, not as a missing one.
  EXPECT_EQ(previous["_debt_service_value"], 110000.0);
  EXPECT_EQ(previous["debt_service"], "110.000,00 €");
  EXPECT_EQ(previous["_net_borrowing_value"], -100000.0);
  // 110000 of debt service divided by 500000 of operating revenue gives 22 percent, which also
  // triggers the 10 percent warning below.
  EXPECT_EQ(previous["_debt_service_ratio_value"], 22.0);
  EXPECT_EQ(previous["debt_service_ratio"], "22,0 %");
  // The schedule has three entries, but the plain string is not an object and is skipped without
  // an error. The earlier of the two maturities, 2025, is reported.
  EXPECT_EQ(previous["loan_count"], 2);
  EXPECT_EQ(previous["next_maturity_year"], 2025);
  EXPECT_EQ(previous["alerts"],
            "Schuldendienst erreicht mindestens 10 % der ordentlichen Erträge. Eine erkannte Darlehenslaufzeit endet "
            "2025; Anschlussbedarf im Original prüfen.");
  // The review note first names the figures that were not found, here only the cash credit limit,
  // and then repeats the alerts.
  EXPECT_EQ(previous["review_note"],
            "Nicht belastbar erkannt: Kassenkreditrahmen. " + previous["alerts"].get<std::string>());
  EXPECT_EQ(previous["session_id"], nullptr);
  EXPECT_EQ(previous["source_url"], "https://portal/1");

  const auto& latest = all[0];
  EXPECT_EQ(latest["quality"], "Mittel");
  EXPECT_EQ(latest["alerts"],
            "Hohe Nettoneuverschuldung im ausgewerteten Jahr. Kreditzinsen sind gegenüber dem Vorjahr um mindestens "
            "25 % gestiegen.");
  // A year filter leaves the previous year out, and with it the interest warning.
  auto only = rows(qp::make_params({{"year", "2024"}})).first;
  ASSERT_EQ(only.size(), 1u);
  EXPECT_EQ(only[0]["alerts"], "Hohe Nettoneuverschuldung im ausgewerteten Jahr.");
}

// Each row covers one irregular case: no mandant, a unit with ß, empty metrics, a deleted
// document, values of the wrong type, and metrics that are an array.
TEST_F(CreditCache, FiltersAndBadStoredValues) {
  metric_row(1, 2024, "", R"({"credit_stock_end": 1.0})");
  metric_row(2, 2023, "Amt X", R"({"credit_stock_end": 1.0})", "{}", "", "Straßenbau");
  metric_row(3, 2022, "Amt X", "{}");
  metric_row(4, 2021, "Amt X", R"({"credit_stock_end": 1.0})", "{}", "", "Kernhaushalt", "Ist", "[]", "deleted");
  metric_row(5, std::nullopt, "Amt X", R"({"credit_stock_end": "x"})", "[]", "", "Kernhaushalt", "Plan", "kein json");
  metric_row(6, 2020, "Amt Y", "[]");

  auto [all, total] = rows();
  // Rows 1, 2, 5 and 6 remain. Row 6 stays although its "[]" holds no figures, because it is not
  // the "{}" that marks a document without metrics.
  EXPECT_EQ(total, 4);  // neither "{}" nor the deleted document
  // The year list reads more widely than the overview: 2022 comes from the "{}" row and 2021 from
  // the deleted document. Only the row without a year adds nothing.
  EXPECT_EQ(qa::query_credit_years(*con_), (std::vector<std::int64_t>{2024, 2023, 2022, 2021, 2020}));
  // "Unbekannt" is a label put in for display. The mandant filter compares the stored value, which
  // is why filtering by that word finds nothing in the cases below.
  EXPECT_EQ(all[0]["mandant"], "Unbekannt");
  EXPECT_EQ(all[3]["fiscal_year"], "");  // no year: last
  EXPECT_EQ(all[3]["quality"], "Teilweise");
  // A schedule that isn't JSON counts as no loans, unlike unreadable metrics or evidence, which
  // throw at the end of this test.
  EXPECT_EQ(all[3]["loan_count"], 0);

  // The year filter ignores surrounding blanks and treats "alle" and "ALL" as no filter, but
  // "2024x" matches nothing instead of being read as 2024. The search ignores case and equates ß
  // with ss, so "STRASSE" finds "Straßenbau". An unknown sort key is accepted and drops no rows.
  struct Case {
    std::vector<std::pair<std::string, std::string>> params;
    std::int64_t total;
  } cases[] = {
      {{{"mandant", "Unbekannt"}}, 0},      {{{"mandant", "Amt X"}}, 2},      {{{"year", "alle"}}, 4},
      {{{"year", "ALL"}}, 4},               {{{"year", "2024x"}}, 0},         {{{"year", " 2023 "}}, 1},
      {{{"data_kind", "Plan"}}, 1},         {{{"q", "STRASSE"}}, 1},          {{{"q", "straße"}}, 1},
      {{{"quality", "Teilweise"}}, 4},      {{{"quality", "Hoch"}}, 0},       {{{"sort", "unbekannt"}}, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params.front().first + "=" + c.params.front().second);
    EXPECT_EQ(rows(qp::make_params(c.params)).second, c.total);
  }

  // Invalid stored JSON is our own fault and fails loudly.
  con_->execute("UPDATE credit_document_metrics SET metrics_json = '' WHERE document_id = 1");
  EXPECT_THROW(rows(), std::runtime_error);
  // The metrics are made valid again in the same statement, so the second exception can come only
  // from the evidence column.
  con_->execute("UPDATE credit_document_metrics SET metrics_json = '{\"credit_stock_end\": 1.0}', evidence_json = '' "
                "WHERE document_id = 1");
  EXPECT_THROW(rows(), std::runtime_error);

  // Without the cache table the queries return empty results and don't throw, so a database that
  // lacks it can still be read.
  con_->execute("DROP TABLE credit_document_metrics");
  EXPECT_EQ(rows().second, 0);
  EXPECT_TRUE(qa::query_credit_years(*con_).empty());
  EXPECT_EQ(qa::pending_credit_metric_count(*con_), 0);
}

TEST_F(CreditCache, DefaultSortAndPaging) {
  metric_row(1, 2023, "Amt B", R"({"credit_stock_end": 5.0})");
  metric_row(2, 2024, "amt a", R"({"credit_stock_end": 3.0})", "{}", "", "Zweckbetrieb");
  metric_row(3, 2024, "Amt A", R"({"credit_stock_end": 4.0})", "{}", "", "Eigenbetrieb");
  metric_row(4, std::nullopt, "Amt A", R"({"credit_stock_end": 1.0})");
  metric_row(5, 2024, "Amt C", R"({"credit_stock_end": 2.0})");
  auto ids = [](const std::vector<qp::Record>& page) {
    std::vector<std::int64_t> out;
    for (const auto& row : page) out.push_back(row["document_id"].get<std::int64_t>());
    return out;
  };
  // Newest year first, then mandant without regard to case: "amt a" stands before "Amt C", which a
  // plain byte comparison would reverse. The Eigenbetrieb row precedes the Zweckbetrieb row, and
  // the row without a year comes last.
  EXPECT_EQ(ids(rows().first), (std::vector<std::int64_t>{3, 2, 5, 1, 4}));
  EXPECT_EQ(ids(rows(qp::make_params({{"sort", "credit_stock_end"}, {"dir", "ASC"}})).first),
            (std::vector<std::int64_t>{4, 5, 2, 3, 1}));
  // The missing year stays last in ascending order too; it is not treated as the smallest value.
  // Rows of the same year appear here by document id.
  EXPECT_EQ(ids(rows(qp::make_params({{"sort", "fiscal_year"}, {"dir", "asc"}})).first),
            (std::vector<std::int64_t>{1, 2, 3, 5, 4}));

  // A page holds one row more than the limit, if there is one, which lets a caller see that more
  // follow. Limit 2 with offset -5 starts at 0 and gives 3 rows; with offset 3 only 2 are left.
  // Limit 0 is raised to 1 and gives 2. A limit that isn't a whole number ("abc", "1.5") turns
  // paging off, offset included, so all 5 rows return.
  struct Case {
    std::string limit, offset;
    std::size_t rows;
  } cases[] = {{"abc", "40", 5}, {"0", "0", 2}, {"99999", "0", 5}, {"2", "-5", 3}, {"2", "3", 2}, {"2", "4", 1},
               {"1.5", "4", 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit + "/" + c.offset);
    auto [page, total] = rows(qp::make_params({{"limit", c.limit}, {"offset", c.offset}}));
    EXPECT_EQ(page.size(), c.rows);
    EXPECT_EQ(total, 5);
  }
}

// The period runs from 2018-06-01 to 2023-05-31, both days included: Amt X and Amt W sit on the
// edges, Amt Y is one day early. Where a session date exists it decides, as the fiscal year 2030
// lies far outside. Amt Z has no date but a fiscal year within the period and is kept.
TEST_F(CreditCache, OverviewForwarderTakesTheElectionPeriod) {
  metric_row(1, 2030, "Amt X", R"({"credit_stock_end": 1234.5})", "{}", "2018-06-01");
  metric_row(2, 2030, "Amt Y", R"({"credit_stock_end": 1.0})", "{}", "2018-05-31");
  metric_row(3, 2020, "Amt Z", R"({"credit_stock_end": 1.0})", "{}", "");
  metric_row(4, 2030, "Amt W", R"({"credit_stock_end": 1.0})", "{}", "2023-05-31");
  auto page = qp::query_credit_overview(*con_, qp::make_params({{"period", "2018-2023"}, {"sort", "mandant"}, {"dir", "asc"}}));
  ASSERT_EQ(page.total_count, 3);
  EXPECT_EQ(page[0]["mandant"], "Amt W");
  EXPECT_EQ(page[1]["mandant"], "Amt X");
  EXPECT_EQ(page[1]["_credit_stock_end_value"], 1234.5);
  EXPECT_EQ(page[1]["credit_stock_end"], "1.234,50 €");
  EXPECT_EQ(page[2]["mandant"], "Amt Z");
  EXPECT_EQ(qp::query_credit_overview(*con_, {}).total_count, 4);
  EXPECT_EQ(qp::query_credit_year_options(*con_), (std::vector<std::int64_t>{2030, 2020}));
}

// Follows the cache through its life in one sequence: first fill, unchanged run, changed input,
// removal, new parser version, force. Each step builds on the rows left by the one before, so the
// order of the blocks matters.
TEST_F(CreditCache, RefreshParsesOnlyWhatChanged) {
  session(1, "Amt X", "2023-04-01");
  document(1, "Jahresabschluss", ANNUAL_TEXT, 1);
  document(2, "Wirtschaftsplan", "", 1, "Wirtschaftsplan");
  document(3, "Haushaltsplan", ANNUAL_TEXT, 1);  // not a supported subtype
  document(4, "Jahresabschluss", ANNUAL_TEXT);   // without appearance
  con_->commit();

  // Documents 1, 2 and 4 are pending. A missing appearance doesn't exclude a document, an
  // unsupported subtype does.
  EXPECT_EQ(qa::pending_credit_metric_count(*con_), 3);
  auto first = qa::refresh_credit_metrics(*con_, "2025-01-01T00:00:00+01:00");
  EXPECT_EQ(first.documents, 3);
  EXPECT_EQ(first.processed, 3);
  EXPECT_EQ(first.with_metrics, 2);
  EXPECT_EQ(qa::pending_credit_metric_count(*con_), 0);
  auto stored = con_->query_one("SELECT * FROM credit_document_metrics WHERE document_id = 1");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->str("mandant"), "Amt X");
  EXPECT_EQ(stored->str("session_date"), "2023-04-01");
  EXPECT_EQ(stored->str("source_title"), "Jahresabschluss 2022");
  // The year 2022 appears only in the title; the text has none and the session is dated 2023.
  EXPECT_EQ(stored->integer("fiscal_year"), 2022);
  EXPECT_EQ(stored->str("metrics_json").rfind(R"({"credit_stock_end": 1234567.89, )", 0), 0u);
  // A document without any figures still gets a row with "{}". Without that row it would stay
  // pending and be parsed again on each run.
  EXPECT_EQ(con_->scalar_text("SELECT metrics_json FROM credit_document_metrics WHERE document_id = 2"), "{}");
  EXPECT_EQ(con_->scalar_text("SELECT mandant FROM credit_document_metrics WHERE document_id = 4"), "");
  EXPECT_FALSE(con_->query_one("SELECT session_id FROM credit_document_metrics WHERE document_id = 4")->integer("session_id"));

  auto second = qa::refresh_credit_metrics(*con_, "later");
  EXPECT_EQ(second.processed, 0);
  EXPECT_EQ(second.skipped, 3);
  // with_metrics also counts skipped documents, so it stays at 2 although nothing was parsed.
  EXPECT_EQ(second.with_metrics, 2);

  // A changed input: only that document.
  con_->execute("UPDATE documents SET text_extracted_at = 'x2' WHERE id = 4");
  EXPECT_EQ(qa::pending_credit_metric_count(*con_), 0);  // digests are not counted
  // The extraction time is part of the digest, so this change alone causes a new parse. The
  // pending count misses it because it doesn't compute digests. The repeated id is handled once
  // and the unknown id 999 is ignored.
  EXPECT_EQ(qa::refresh_credit_metrics(*con_, "later", false, std::vector<std::int64_t>{4, 4, 999}).processed, 1);

  // No longer eligible: removed and counted.
  con_->execute("UPDATE document_subject_classifications SET subtype = 'Haushaltsplan' WHERE document_id = 4");
  con_->execute("INSERT INTO document_subject_overrides (document_id, category, excluded, updated_at) "
                "VALUES (2, 'finance', 1, 't')");
  // Document 4 drops out through its subtype, document 2 through an override that excludes it.
  // Only ids passed in are named here, and both rows go; the row of document 1 remains.
  auto removal = qa::refresh_credit_metrics(*con_, "later", false, std::vector<std::int64_t>{4, 2});
  EXPECT_EQ(removal.removed, 2);
  EXPECT_EQ(removal.documents, 0);
  EXPECT_EQ(con_->scalar_int("SELECT COUNT(*) FROM credit_document_metrics"), 1);

  // Another parser version: pending until the next unforced run rewrites the row.
  con_->execute("UPDATE credit_document_metrics SET parser_version = '5'");
  EXPECT_EQ(qa::pending_credit_metric_count(*con_), 1);
  // An empty id list still rewrites the row with the outdated parser version, so a run started for
  // other reasons also brings such rows up to date.
  auto rerun = qa::refresh_credit_metrics(*con_, "after update", false, std::vector<std::int64_t>{});
  EXPECT_EQ(rerun.processed, 1);
  EXPECT_EQ(qa::pending_credit_metric_count(*con_), 0);
  EXPECT_EQ(con_->scalar_text("SELECT analyzed_at FROM credit_document_metrics"), "after update");
  // An override with an earlier time stamp changes the digest as well.
  con_->execute("INSERT INTO document_subject_overrides (document_id, category, subject_title, updated_at) "
                "VALUES (1, 'finance', 'Neu', 't2')");
  EXPECT_EQ(qa::refresh_credit_metrics(*con_, "x").processed, 1);
  // Nothing has changed since the previous line; only the force flag makes the document count as
  // processed again.
  EXPECT_EQ(qa::refresh_credit_metrics(*con_, "x", true).processed, 1);
}

TEST_F(CreditCache, ProgressOf2310DocumentsAndCommitsEvery100) {
  for (int id = 1; id <= 2310; ++id) document(id, "Wirtschaftsplan", "", 0, "Wirtschaftsplan 2024");
  con_->commit();
  // A second connection sees only committed rows, so it can tell what has been saved while the
  // refresh is still running.
  qp::Connection reader = project_.connect(false);
  std::vector<std::int64_t> positions;
  std::vector<std::string> messages;
  std::int64_t committed_at_1025 = -1;
  qa::refresh_credit_metrics(*con_, "t", false, std::nullopt,
                             [&](std::int64_t current, std::int64_t total, const std::string& message) {
                               EXPECT_EQ(total, 2310);
                               positions.push_back(current);
                               messages.push_back(message);
                               if (current == 1025)
                                 committed_at_1025 =
                                     reader.scalar_int("SELECT COUNT(*) FROM credit_document_metrics").value_or(-1);
                             });
  // Progress is reported for the first document, for each multiple of 25 and for the last: 2310 /
  // 25 is 92 in whole numbers, plus 2 gives 94. The last report is extra because 2310 is not a
  // multiple of 25.
  EXPECT_EQ(positions.size(), 2310u / 25 + 2);
  EXPECT_EQ(positions.front(), 1);
  EXPECT_EQ(positions.back(), 2310);
  EXPECT_NE(std::find(messages.begin(), messages.end(), "Kreditdaten 1,025 von 2,310 Dokumenten"), messages.end());
  // At document 1025 the commits have reached 1000; the 25 rows after that are still invisible to
  // the reader.
  EXPECT_EQ(committed_at_1025, 1000);
  // The final rows after the commit at 2300 are left in an open transaction. The caller has to
  // commit them, otherwise they are lost when the connection closes.
  EXPECT_TRUE(con_->in_transaction());
}

// Puts the database back to format 12 without the cache table and then runs the real program, to
// show that the upgrade both creates the table and fills it from documents already present.
TEST_F(CreditCache, StatusAtFormat12FillsTheTable) {
  session(1, "Amt X", "2023-04-01");
  document(1, "Jahresabschluss", ANNUAL_TEXT, 1);
  document(2, "Wirtschaftsplan", "", 1, "Wirtschaftsplan");
  document(3, "Haushaltsplan", ANNUAL_TEXT, 1);
  con_->execute_script("DROP TABLE credit_document_metrics; PRAGMA user_version = 12");
  // The test's own connection is closed first, so that it holds no lock while the other process
  // changes the schema.
  con_.reset();
  // The home variable points the program at the temporary project. Its output is discarded, so
  // only the exit code and the database are checked.
  std::string command = "QUORVIA_HOME='" + project_.root().string() + "' '" + QUORVIA_BIN_DIR +
                        "/quorvia' status > /dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  con_ = std::make_unique<qp::Connection>(project_.connect(false));
  // Documents 1 and 2 get rows, the second one although its text is empty; the Haushaltsplan is
  // left out as in a normal refresh.
  EXPECT_EQ(con_->scalar_int("SELECT COUNT(*) FROM credit_document_metrics"), 2);
  EXPECT_EQ(qp::database_schema_version(*con_), qp::DB_SCHEMA_VERSION);
}
