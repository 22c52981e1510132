// Subject evaluators (stage, completeness, version changes, budget totals, statute elements), the
// entity identity, and the evaluation refresh with its links and readers on a project database.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "analysis/document_evaluations/document_evaluations.h"
#include "portal/common/json_writer.h"
#include "portal/common/text.h"
#include "portal/store/db.h"
#include "support/temp_project.h"

namespace qa = quorvia::analysis;
namespace qp = quorvia::portal;
using quorvia::test_support::TempProject;

namespace {

// Builds the smallest row an evaluator accepts. Fields not named here keep their defaults, so a
// test sets component or session_date afterwards when it needs them.
qa::EvaluationRow row(std::int64_t id, std::string stage, std::string date = {}, std::string text = {}) {
  qa::EvaluationRow out;
  out.document_id = id;
  out.stage = std::move(stage);
  out.publication_date = std::move(date);
  out.text = std::move(text);
  return out;
}

// Adds the case a planning document belongs to and the part of the file it represents. The text
// stays empty, so rows built here never count as comparable versions.
qa::EvaluationRow planning_row(std::int64_t id, std::string stage, std::string case_key, std::string case_label,
                               std::string component, std::string date) {
  auto out = row(id, std::move(stage), std::move(date));
  out.case_key = std::move(case_key);
  out.case_label = std::move(case_label);
  out.component = std::move(component);
  return out;
}

std::string words(int from, int count) {
  // Distinct four-letter tokens made of letters only.
  std::string out;
  // Token i ends in two letters, i / 26 and i % 26: 0 gives "wortaa", 27 "wortbb" and 100
  // "wortdw". The scheme holds for i from 0 to 675; beyond that the first letter would leave a to
  // z. Digits are avoided because they end a token. The trailing blank lets two results be joined
  // without merging tokens.
  for (int i = from; i < from + count; ++i) {
    out += "wort";
    out.push_back(static_cast<char>('a' + i / 26));
    out.push_back(static_cast<char>('a' + i % 26));
    out += " ";
  }
  return out;
}


}  // namespace

// The order of dates makes the finding: in the same case a draft from 2022 follows the adoption of
// 2021. The reported stage is that of the latest document, so it falls back to "Entwurf".
TEST(SubjectEvaluators, PlanningDraftAfterAdoptionIsAHint) {
  std::vector<qa::EvaluationRow> rows = {
      planning_row(1, "Entwurf", "k1", "Bebauungsplan Nr. 5", "Planzeichnung", "2020-01-01"),
      planning_row(2, "Beschlossen", "k1", "Bebauungsplan Nr. 5", "Beschluss", "2021-01-01"),
      planning_row(3, "Entwurf", "k1", "Bebauungsplan Nr. 5", "Begründung", "2022-01-01"),
  };
  auto result = qa::evaluate_planning(rows);
  EXPECT_EQ(result.status, "Prüfhinweis");
  EXPECT_EQ(result.stage, "Entwurf");
  ASSERT_EQ(result.issues.size(), 1u);
  EXPECT_EQ(result.issues[0],
            "Bebauungsplan Nr. 5: Nach einem als beschlossen erkannten Dokument folgt in derselben Akte wieder ein "
            "Entwurf.");
  // Three of the six expected components are present, hence 50 %. Both figures agree because there
  // is only one case.
  EXPECT_EQ(result.coverage, "gesamt 50 %, jüngste Akte 50 %");
  EXPECT_EQ(result.development,
            "Entwicklung 2020-01-01 bis 2022-01-01; erkannte Stände: Entwurf, Beschlossen. In der jüngsten Akte "
            "fehlen: Umwelt und Artenschutz, Beteiligung und Auslegung, Abwägung.");
}

// Two cases are needed to tell overall coverage from the coverage of the latest case. The older
// one is complete, so whatever the newer one lacks shows up only in the second figure, and the
// status goes by that one.
TEST(SubjectEvaluators, PlanningStatusByLatestCase) {
  const std::vector<std::string> all = {"Planzeichnung", "Begründung", "Umwelt und Artenschutz",
                                        "Beteiligung und Auslegung", "Abwägung", "Beschluss"};
  // Returns 12 rows, or 11 when "Abwägung" is left out of the newer case. The ids run on across
  // both cases, so no two rows share one.
  auto build = [&](std::string last_stage, bool latest_complete) {
    std::vector<qa::EvaluationRow> rows;
    int id = 1;
    // An older complete case ...
    for (const auto& component : all) rows.push_back(planning_row(id++, "Entwurf", "old", "Alt", component, "2019-01-01"));
    // ... and a newer one, complete or missing "Abwägung".
    for (const auto& component : all) {
      if (!latest_complete && component == "Abwägung") continue;
      rows.push_back(planning_row(id++, "Entwurf", "new", "Neu", component, "2024-01-01"));
    }
    // The last row is the "Beschluss" of the newer case, so its stage decides whether that case
    // ends as adopted.
    rows.back().stage = last_stage;
    return rows;
  };
  // Complete and adopted is "Plausibel"; complete but still a draft is only "Teilprüfung".
  EXPECT_EQ(qa::evaluate_planning(build("Beschlossen", true)).status, "Plausibel");
  EXPECT_EQ(qa::evaluate_planning(build("Entwurf", true)).status, "Teilprüfung");
  // Five of six components make 83 % for the newer case. The overall figure stays at 100 % because
  // the older case supplies "Abwägung". The gap outweighs the adopted stage in the status.
  auto gap = qa::evaluate_planning(build("Beschlossen", false));
  EXPECT_EQ(gap.status, "Bestand lückenhaft");
  EXPECT_EQ(gap.coverage, "gesamt 100 %, jüngste Akte 83 %");
  EXPECT_EQ(gap.summary,
            "11 Dokumente; Bestandsabdeckung über alle Fassungen 100 %, jüngste Akte Neu 83 %. Als Endzustand ist ein "
            "Beschluss dokumentiert. Keine zwei textlich vergleichbaren Fassungen desselben Aktenbestandteils "
            "vorhanden.");
  // The overall list of missing components is built across the cases and is empty here. The gap is
  // found only under the newer case, the second entry of case_coverages.
  EXPECT_EQ(gap.metrics["missing_components"], nlohmann::json::array());
  EXPECT_EQ(gap.metrics["case_coverages"][1]["missing"], nlohmann::json({"Abwägung"}));
  // Equal last dates: the greater case label is the latest case.
  std::vector<qa::EvaluationRow> tie = {planning_row(1, "Entwurf", "a", "Zeta", "Planzeichnung", "2024-01-01"),
                                        planning_row(2, "Entwurf", "b", "Alpha", "Begründung", "2024-01-01")};
  // One of six components rounds to 17 %. "Zeta" wins the tie although its row comes first and has
  // the smaller id.
  EXPECT_NE(qa::evaluate_planning(tie).summary.find("jüngste Akte Zeta 17 %"), std::string::npos);
}

// Similarity is the number of shared tokens divided by the tokens in either text. With 49 of 50
// tokens this is 49 / 50 = 98 %, which still counts as unchanged. With 48 shared and one new token
// it is 48 / 51, or 94 %, and counts as changed.
TEST(SubjectEvaluators, VersionComparisonThreshold) {
  // 49 of 50 tokens shared: similarity 0.98, not changed; 48 of 50 (plus two new ones) changed.
  std::string base = words(0, 50);
  struct Case {
    std::string other;
    std::int64_t changed;
    std::int64_t lowest;
  } cases[] = {{words(0, 49), 0, 98}, {words(0, 48) + words(100, 1), 1, 94}};
  for (const auto& c : cases) {
    std::vector<qa::EvaluationRow> rows = {row(1, "Entwurf", "", base), row(2, "Entwurf", "", c.other)};
    // Only rows of the same component are compared, so without this shared value there would be no
    // comparison.
    rows[0].component = rows[1].component = "Begründung";
    auto comparison = qa::version_comparison(rows);
    EXPECT_EQ(comparison["comparisons"], 1);
    EXPECT_EQ(comparison["changed"], c.changed);
    EXPECT_EQ(comparison["lowest_similarity"], c.lowest);
  }
  // Three versions of one component: two comparisons; a textless row between them drops out;
  // another component is never compared with these.
  std::vector<qa::EvaluationRow> rows = {row(1, "", "", "alpha beta gamma delta"), row(2, "", "", "   "),
                                         row(3, "", "", "alpha beta gamma"), row(4, "", "", "alpha gamma"),
                                         row(5, "", "", "ganz anderer text")};
  // The blank row 2 is skipped, so row 1 is compared with row 3 (3 of 4 tokens) and row 3 with row
  // 4 (2 of 3). Both lie well under the threshold, which makes two comparisons and two changes.
  for (auto& r : rows) r.component = "Begründung";
  rows[4].component = "Planzeichnung";
  auto comparison = qa::version_comparison(rows);
  EXPECT_EQ(comparison["comparisons"], 2);
  EXPECT_EQ(comparison["changed"], 2);
  // With nothing to compare the lowest similarity is null; a number such as 0 would read as two
  // entirely different texts.
  EXPECT_EQ(qa::version_comparison({row(1, "", "", "")})["lowest_similarity"], nullptr);
  // Token rules: four letters of A-Z, umlauts and ß; folded; a digit or é ends a token.
  EXPECT_EQ(qa::token_set("Straße STRASSE café3Wort Ab Äpfel"),
            (std::set<std::string>{"strasse", "wort", "äpfel"}));
}

// An empty or unknown stage does not displace a known one, even if its row comes later. With no
// rows at all the stage is "Unklar".
TEST(SubjectEvaluators, StageSummaryAndDateSpan) {
  auto summary = qa::stage_summary({row(1, ""), row(2, "Beschlossen"), row(3, "Sonstwas")});
  EXPECT_EQ(summary.stage, "Beschlossen");
  EXPECT_TRUE(summary.issues.empty());
  EXPECT_EQ(qa::stage_summary({}).stage, "Unklar");
  // A single date is printed alone, not as a range from and to the same day.
  EXPECT_EQ(qa::date_span({row(1, "", "2024-01-01")}), "2024-01-01");
  EXPECT_EQ(qa::date_span({row(1, ""), row(2, "")}), "ohne belastbare Datumsangabe");
  auto with_session = row(2, "");
  // The session date stands in when a row has no publication date, both for the span and for the
  // sort key.
  with_session.session_date = "2024-05-01";
  EXPECT_EQ(qa::date_span({row(1, "", "2023-01-01"), with_session}), "2023-01-01 bis 2024-05-01");
  // The id is the second part of the key, so documents of the same day keep a fixed order.
  EXPECT_EQ(qa::document_sort_key(with_session), (std::pair<std::string, std::int64_t>{"2024-05-01", 2}));
}

TEST(SubjectEvaluators, ParseAmount) {
  struct Case {
    std::string input;
    // nullopt means that no amount could be read, which must stay distinct from an amount of 0.
    // The run of 400 nines is in this group because it exceeds the range of a double and must not
    // come back as infinity.
    std::optional<double> expected;
  } cases[] = {
      {"(1.234,50)", -1234.5}, {"1.234", 1234.0},  {"1.5", 1.5},          {"1.234.567", 1234567.0},
      {"1,2,3", std::nullopt}, {"", std::nullopt}, {"-12,5", -12.5},      {"1\u00a0234,00", 1234.0},
      {"abc", std::nullopt},   {"1.2.3", std::nullopt},
      {"1234567890123456789012345", 1234567890123456789012345.0},
      {"١٢٣", 123.0},  // Arabic-Indic digits read by value
      {std::string(400, '9'), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    // Exact comparison works here because both sides are the double nearest to the same decimal
    // number; the 25-digit row relies on that as well.
    EXPECT_EQ(qa::parse_amount(c.input), c.expected);
  }
}

// Halves go to the even neighbour, so 12.5 becomes 12 and 13.5 becomes 14. A small negative amount
// that rounds to zero loses its sign. For 1e24 the exact value of the stored double is printed,
// not a 1 with 24 zeros.
TEST(SubjectEvaluators, MoneyAndDifference) {
  EXPECT_EQ(qa::money(-1234567.5), "-1.234.568 €");
  EXPECT_EQ(qa::money(12.5), "12 €");
  EXPECT_EQ(qa::money(13.5), "14 €");
  EXPECT_EQ(qa::money(-0.4), "0 €");
  EXPECT_EQ(qa::money(1e24), "999.999.999.999.999.983.222.784 €");
  // Small totals get a fixed allowance: a gap of 2 passes at 100 although 0.5 % would be only 0.5,
  // and a gap of 3 is reported. From the larger total below on, the percentage takes over.
  EXPECT_EQ(qa::difference_issue("Ergebnisplan", 100, 102), std::nullopt);
  EXPECT_EQ(qa::difference_issue("Ergebnisplan", 100, 103), "Ergebnisplan: rechnerisch 100 €, ausgewiesen 103 €.");
  EXPECT_EQ(qa::difference_issue("X", 10000, 10050), std::nullopt);  // 0.5 % of 10000
}

// The checked relation is income minus expenditure against the stated result: 1.000 - 900 = 100. A
// stated 102 lies within the tolerance, and 103 does not.
TEST(SubjectEvaluators, FinanceMetricsAndChecks) {
  auto finance = [](std::string text) { return row(1, "Beschlossen", "2024-01-01", std::move(text)); };
  const std::string base =
      "Gesamtbetrag der Erträge auf 1.000 EUR\nGesamtbetrag der Aufwendungen auf 900 EUR\n";
  auto plausible = qa::evaluate_finance({finance(base + "Jahresergebnis von 102 EUR")});
  EXPECT_EQ(plausible.status, "Plausibel");
  EXPECT_TRUE(plausible.issues.empty());
  EXPECT_EQ(plausible.summary,
            "Zuletzt belastbar gelesene Gesamtwerte: Erträge 1.000 €; Aufwendungen 900 €; Jahresergebnis 102 €. 1 "
            "Rechenbeziehung(en) stimmen innerhalb der Toleranz.");
  auto off = qa::evaluate_finance({finance(base + "Jahresergebnis von 103 EUR")});
  EXPECT_EQ(off.status, "Auffällig");
  EXPECT_EQ(off.issues, std::vector<std::string>{"Ergebnisplan: rechnerisch 100 €, ausgewiesen 103 €."});
  // The dump pins the stored form: keys in sorted order, the document id as a string key, and
  // amounts written as decimals even when they are whole.
  EXPECT_EQ(quorvia::text::dump_json(off.metrics, {-1, false, true}),
            R"({"checks": 1, "documents": {"1": {"Aufwendungen": 900.0, "Erträge": 1000.0, "Jahresergebnis": 103.0}}})");

  // The word "Jahresfehlbetrag" makes the amount negative although the text writes no minus sign.
  // The surplus of 300 that follows does not replace it.
  auto metrics = qa::finance_metrics("Jahresfehlbetrag von 500 EUR und Jahresüberschuss von 300 EUR");
  EXPECT_EQ(metrics["Jahresergebnis"], -500.0);
  // A plain run of digits is read whole.
  metrics = qa::finance_metrics("Gesamtbetrag der Erträge von 1234567 EUR");
  EXPECT_EQ(metrics["Erträge"], 1234567.0);
  // Likewise a "Finanzmittelfehlbetrag" is stored as a negative balance, and the operating balance
  // behind it does not take its place.
  metrics = qa::finance_metrics("Finanzmittelfehlbetrag von 20 EUR; Saldo aus laufender Verwaltungstätigkeit von 5");
  EXPECT_EQ(metrics["Finanzsaldo"], -20.0);
  // Digit groups split by a line break are no amount.
  EXPECT_EQ(qa::amount_after("Jahresergebnis von 1.\n234", R"(Jahresergebnis\s+von)"), 1.0);

  // If no row has text, the status says so instead of calling the figures implausible, and the
  // coverage still counts all three rows.
  auto textless = qa::evaluate_finance({row(1, ""), row(2, ""), row(3, "")});
  EXPECT_EQ(textless.status, "Ohne Text");
  EXPECT_EQ(textless.coverage, "0/3 Texte");
  // Text without readable totals is a different case from no text: the status is "Teilprüfung",
  // with zero relations checked.
  auto unreadable = qa::evaluate_finance({finance("Nur Prosa ohne Zahlen.")});
  EXPECT_EQ(unreadable.status, "Teilprüfung");
  EXPECT_EQ(unreadable.summary,
            "Aus dem lokalen Text konnten keine belastbaren Gesamtwerte automatisch gelesen werden. 0 "
            "Rechenbeziehung(en) wurden geprüft.");
  EXPECT_EQ(unreadable.development,
            "1 Dokumente aus 2024-01-01; Verfahrensstand Beschlossen. Die Prüfung vergleicht erkannte Gesamterträge "
            "und Gesamtaufwendungen mit dem Ergebnis sowie Ein- und Auszahlungen mit dem Finanzsaldo.");
}

// Text features are looked for only in the four latest versions. Version 1 is the only one with
// paragraphs and a commencement clause, and versions 2 to 5 push it out of that range.
TEST(SubjectEvaluators, StatuteFeaturesInTheLastFourVersions) {
  std::vector<qa::EvaluationRow> rows = {row(1, "Beschlossen", "2020-01-01", "§ 1 Geltung\n§ 2 Inhalt\nDiese Satzung tritt am Tage nach der Bekanntmachung in Kraft.")};
  // The dates rise from 2021-01-02 to 2021-01-05, so the 2020 row is the oldest whatever the ids
  // are.
  for (int i = 2; i <= 5; ++i) rows.push_back(row(i, "Beschlossen", "2021-01-0" + std::to_string(i), "Nur Text"));
  auto result = qa::evaluate_statute(rows);
  // Zero, although row 1 has two paragraphs: it is the fifth version counted from the end.
  EXPECT_EQ(result.metrics["sections"], 0);
  EXPECT_EQ(result.metrics["effective_date"], false);
  EXPECT_EQ(result.status, "Prüfhinweis");
  EXPECT_EQ(result.issues.size(), 2u);

  // On its own the same row falls within the four versions, so its two paragraph signs and the
  // commencement clause are found.
  result = qa::evaluate_statute({rows[0]});
  EXPECT_EQ(result.metrics["sections"], 2);
  EXPECT_EQ(result.status, "Prüfhinweis");  // no decision word
  EXPECT_EQ(result.summary,
            "1 Dokumente; Stand Beschlossen; 2 erkannte Paragraphen. Inkrafttretensregel erkannt, "
            "Ausfertigung/Unterschrift nicht erkannt.");

  // A statute without text still gets the full set of metric keys, with zeros, false and null. The
  // stored JSON therefore has the same shape for textless statutes.
  auto empty = qa::evaluate_statute({row(1, "Entwurf")});
  EXPECT_EQ(empty.status, "Ohne Text");
  EXPECT_EQ(quorvia::text::dump_json(empty.metrics, {-1, false, true}),
            R"({"changed": 0, "comparisons": 0, "decision": false, "effective_date": false, "lowest_similarity": null, "sections": 0, "signature": false})");
}

// An empty group gives an empty result for all three categories, not a status such as "Ohne Text",
// which would claim that documents exist.
TEST(SubjectEvaluators, NoRowsAndHugeTexts) {
  for (const char* category : {"planning", "finance", "statutes"}) {
    auto result = qa::evaluate_group(category, {});
    EXPECT_TRUE(result.status.empty());
    EXPECT_TRUE(result.metrics.empty());
  }
  // Ten MiB of one letter, with the only useful words behind it. This shows that the evaluators
  // read a limited stretch of a text and get through a very long one.
  std::string huge(10 * 1024 * 1024, 'a');
  huge += " Gesamtbetrag der Erträge auf 5 EUR";
  EXPECT_TRUE(qa::finance_metrics(huge).empty());  // beyond the window
  // The run of a is one token. "Gesamtbetrag" and "Erträge" behind it would add more if the whole
  // text were split.
  EXPECT_EQ(qa::token_set(huge).size(), 1u);
  EXPECT_EQ(qa::evaluate_statute({row(1, "Beschlossen", "", huge)}).status, "Prüfhinweis");
}

// The key decides which documents are evaluated together, so its parts are folded to lower case,
// base vowels, "ss" for ß, and single hyphens without any at the ends. Input made only of
// separators folds to an empty string.
TEST(EvaluationEntities, Identity) {
  EXPECT_EQ(qa::fold("Amt Süd-Ost"), "amt-sud-ost");
  EXPECT_EQ(qa::fold("Straße"), "strasse");
  EXPECT_EQ(qa::fold("  --  "), "");
  // The constant has to be changed together with the word list. The list shapes the statute keys,
  // so a word added or removed can also move documents to other entities.
  EXPECT_EQ(qa::STATUTE_STOPWORDS.size(), qa::STATUTE_STOPWORD_COUNT);

  // Planning keys drop the amendment part and end in "gesamt": "amt x|bplan|12a|aend-1" becomes
  // "amt x|bplan|12a|gesamt", which joins a plan with its amendments. Finance keys use the year in
  // the title, then that of the session date, then "ohne Jahr"; the first four digits suffice, so
  // "2024-13-40" gives 2024. Statute keys drop numbers, years and filler words from the title, and
  // if nothing is left the subtype takes that place.
  struct Case {
    std::string category, mandant, case_key, case_label, subject, title, subtype, session_date;
    std::string key, label;
  } cases[] = {
      {"planning", "Amt X", "amt x|bplan|12a|aend-1", "", "", "", "", "", "amt x|bplan|12a|gesamt",
       "Bebauungsplan Nr. 12A einschließlich Änderungen"},
      {"planning", "Amt X", "amt x|fnp|aend-3", "", "", "", "", "", "amt x|fnp|gesamt",
       "Flächennutzungsplan einschließlich Änderungen"},
      {"planning", "Amt X", "amt x|sonstig", "", "Dorfmitte", "", "", "", "amt x|sonstig", "Dorfmitte"},
      {"planning", "Amt X", "einteilig", "", "", "", "", "", "einteilig", "Bauleitplanverfahren"},
      {"planning", "", "", "", "", "Titel", "", "", "ohne-mandant|planung|dokument-7", "Titel"},
      {"finance", "Amt X", "", "", "Haushaltssatzung 2024", "", "", "", "amt-x|finanzen|2024|haushalt", "Haushalt 2024"},
      {"finance", "Amt X", "", "", "Haushaltssatzung", "", "", "2019-03-01", "amt-x|finanzen|2019|haushalt",
       "Haushalt 2019"},
      {"finance", "Amt X", "", "", "Haushaltssatzung", "", "", "", "amt-x|finanzen|ohne Jahr|haushalt",
       "Haushalt ohne Jahr"},
      {"finance", "Amt X", "", "", "Haushaltssatzung", "", "", "2024-13-40", "amt-x|finanzen|2024|haushalt",
       "Haushalt 2024"},
      {"finance", "Amt Süd-Ost", "", "", "", "Wirtschaftsplan 2024 Eigenbetrieb Wasserwerk", "", "",
       "amt-sud-ost|finanzen|2024|eigenbetrieb-eigenbetrieb-wasserwerk", "Eigenbetrieb Eigenbetrieb Wasserwerk 2024"},
      {"finance", "Amt X", "", "", "Wirtschaftsplan KelsandTouristik der Gemeinde Ostrel", "", "", "",
       "amt-x|finanzen|ohne Jahr|kelsandtouristik-ostrel", "KelsandTouristik Ostrel ohne Jahr"},
      {"statutes", "Amt X", "", "", "Satzung über die Erhebung von Hundesteuer 2024", "", "Steuersatzung", "",
       "amt-x|satzung|steuersatzung|erhebung-hundesteuer", "Satzung über die Erhebung von Hundesteuer 2024"},
      {"statutes", "Amt X", "", "", "1. Satzung zur Änderung der Hundesteuersatzung", "", "Steuersatzung", "",
       "amt-x|satzung|steuersatzung|hundesteuersatzung", "1. Satzung zur Änderung der Hundesteuersatzung"},
      {"statutes", "Amt X", "", "", "Satzung der Gemeinde", "", "Straßen Satzung", "",
       "amt-x|satzung|strassen-satzung|strassen-satzung", "Satzung der Gemeinde"},
      {"statutes", "Amt X", "", "", "", "", "", "", "amt-x|satzung||satzung", "Satzung"},
  };
  for (const auto& c : cases) {
    // The expected key names the failing row, since a loop gives its rows no test names.
    SCOPED_TRACE(c.key);
    qa::EvaluationRow r;
    // The id shows up only in the row without a case key, whose document becomes an entity of its
    // own: "ohne-mandant|planung|dokument-7".
    r.document_id = 7;
    r.category = c.category;
    r.mandant = c.mandant;
    r.case_key = c.case_key;
    r.case_label = c.case_label;
    r.subject_title = c.subject;
    // The document title is the fallback for an empty subject title, as in the "Titel" and
    // "Eigenbetrieb Wasserwerk" rows.
    r.document_title = c.title;
    r.subtype = c.subtype;
    r.session_date = c.session_date;
    EXPECT_EQ(qa::evaluation_entity_identity(r), (std::pair<std::string, std::string>{c.key, c.label}));
  }
}

// --- the refresh on a project database ---

namespace {

// Gives each test its own project database and an open connection. Refreshes run on this
// connection and leave the final commit to the test, as the callers of the real function must do.
class EvaluationRefresh : public ::testing::Test {
 protected:
  void SetUp() override { con_ = std::make_unique<qp::Connection>(project_.connect()); }

  // A stored document with one appearance in a session of `mandant`, classified in `category`.
  void add(std::int64_t id, std::string category, std::string subtype, std::string stage, std::string subject,
           std::string text = {}, std::string mandant = "Amt X", std::string session_date = "2024-03-01",
           std::string case_key = {}, std::string case_label = {}, std::string component = {}) {
    // OR IGNORE lets the same id be added again for another category without a second document
    // row. The url is derived from the id, so different documents do not collide.
    con_->execute("INSERT OR IGNORE INTO documents (id, url, title, sha256, text, first_seen_at, last_seen_at) "
                  "VALUES (?, ?, ?, 'sha', ?, 't', 't')",
                  {static_cast<long long>(id), "u" + std::to_string(id), subject, text});
    // Each document gets its own session under the same id, so mandant and session date can differ
    // from one document to the next.
    con_->execute("INSERT OR IGNORE INTO sessions (id, url, mandant, session_date, first_seen_at, last_seen_at) "
                  "VALUES (?, ?, ?, ?, 't', 't')",
                  {static_cast<long long>(id), "s" + std::to_string(id), mandant, session_date});
    // The appearance joins document and session. Mandant and session date reach a document only
    // along this path.
    con_->execute("INSERT OR IGNORE INTO document_appearances (appearance_key, document_id, session_id, url, "
                  "first_seen_at, last_seen_at) VALUES (?, ?, ?, 'x', 't', 't')",
                  {"a" + std::to_string(id), static_cast<long long>(id), static_cast<long long>(id)});
    // The values are given by position without column names, so a change in the order or number of
    // columns of this table must be carried over here.
    con_->execute("INSERT INTO document_subject_classifications VALUES (?, ?, ?, ?, ?, '', 'hash', '5', 't')",
                  {static_cast<long long>(id), category, subtype, stage, subject});
    if (!case_key.empty())
      con_->execute("INSERT INTO planning_document_cases VALUES (?, ?, ?, ?, 't')",
                    {static_cast<long long>(id), case_key, case_label, component});
  }

  // An empty result becomes -1, so it cannot pass for a count of 0 in the tests that expect none.
  std::int64_t count(const std::string& sql) { return con_->scalar_int(sql).value_or(-1); }

  // Members are destroyed in reverse order, so the connection closes before the temporary project
  // goes away. Swapping these two lines would turn that round.
  TempProject project_;
  std::unique_ptr<qp::Connection> con_;
};

}  // namespace

// Six documents form four entities: the plan with its two amendments (1 to 3), the budget, the
// statute, and document 6, which has no case and so stands alone. Each document has one link,
// hence 6 links.
TEST_F(EvaluationRefresh, EntitiesOfAFixtureDatabase) {
  add(1, "planning", "Bebauungsplan", "Entwurf", "Bebauungsplan Nr. 12", "", "Amt X", "2023-01-01",
      "amt x|bplan|12", "Bebauungsplan Nr. 12", "Planzeichnung");
  add(2, "planning", "Bebauungsplan", "Entwurf", "1. Änderung Bebauungsplan Nr. 12", "", "Amt X", "2023-06-01",
      "amt x|bplan|12|aend-1", "Bebauungsplan Nr. 12, 1. Änderung", "Begründung");
  add(3, "planning", "Bebauungsplan", "Beschlossen", "2. Änderung Bebauungsplan Nr. 12", "", "Amt X", "2024-06-01",
      "amt x|bplan|12|aend-2", "Bebauungsplan Nr. 12, 2. Änderung", "Beschluss");
  add(4, "finance", "Haushaltssatzung", "Beschlossen", "Haushaltssatzung 2024");
  add(5, "statutes", "Hauptsatzung", "Beschlossen", "Hauptsatzung der Gemeinde Ostrel");
  add(6, "planning", "Bebauungsplan", "Entwurf", "Ohne Akte", "", "");

  std::vector<std::int64_t> reported;
  // The two nullopt arguments mean that nothing is targeted, so the refresh covers the whole
  // database.
  auto result = qa::refresh_subject_evaluations(*con_, "2025-01-01T00:00:00+01:00", false, std::nullopt, std::nullopt,
                                                [&](std::int64_t current, std::int64_t, const std::string&) {
                                                  reported.push_back(current);
                                                });
  EXPECT_EQ(result.entities, 4);
  EXPECT_EQ(result.processed, 4);
  EXPECT_EQ(result.links, 6);

  auto plan = qa::query_subject_evaluation(*con_, "planning", "amt x|bplan|12|gesamt");
  EXPECT_EQ(plan["entity_label"], "Bebauungsplan Nr. 12 einschließlich Änderungen");
  EXPECT_EQ(plan["document_count"], 3);
  EXPECT_EQ(plan["mandant"], "Amt X");
  EXPECT_EQ(plan["stage"], "Beschlossen");
  EXPECT_EQ(plan["evaluator_version"], "1");
  // The metrics come back as stored JSON text and have to be parsed before single values can be
  // read.
  auto coverages = nlohmann::json::parse(plan["metrics_json"].get<std::string>())["case_coverages"];
  EXPECT_EQ(coverages.size(), 3u);  // the three cases stay apart

  auto budget = qa::query_subject_evaluation(*con_, "finance", "amt-x|finanzen|2024|haushalt");
  EXPECT_EQ(budget["entity_label"], "Haushalt 2024");
  // No document has text, so there is nothing to check, but both keys are still written.
  EXPECT_EQ(budget["metrics_json"], R"({"checks": 0, "documents": {}})");
  EXPECT_EQ(budget["status"], "Ohne Text");
  // Looks the evaluation up by document id through its link, while the calls above need the entity
  // key.
  auto statute = qa::query_document_evaluation(*con_, "statutes", 5);
  EXPECT_EQ(statute["metrics_json"],
            R"({"changed": 0, "comparisons": 0, "decision": false, "effective_date": false, "lowest_similarity": null, "sections": 0, "signature": false})");
  // An empty mandant becomes "ohne-mandant" in the key, and the missing case key brings in the
  // document id.
  EXPECT_EQ(qa::query_subject_evaluation(*con_, "planning", "ohne-mandant|planung|dokument-6")["document_count"], 1);
  // A document of another category and an unknown key both give an empty object and not an error,
  // so callers test with empty().
  EXPECT_TRUE(qa::query_document_evaluation(*con_, "finance", 1).empty());
  EXPECT_TRUE(qa::query_subject_evaluation(*con_, "finance", "nichts").empty());

  // The documents come in order of date, the last one being the amendment of June 2024.
  auto documents = qa::query_subject_evaluation_documents(*con_, "planning", "amt x|bplan|12|gesamt");
  ASSERT_EQ(documents.size(), 3u);
  EXPECT_EQ(documents[0]["document_id"], 1);
  EXPECT_EQ(documents[0]["component"], "Planzeichnung");
  EXPECT_EQ(documents[2]["session_date"], "2024-06-01");
  EXPECT_EQ(documents[2]["publication_date"], "");  // the session date is no publication date
  EXPECT_EQ(documents[2]["session_label"], "");

  // Unchanged: nothing evaluated, all links written again.
  con_->commit();
  // The new timestamp serves as a marker: an entity that was evaluated again would carry "later".
  // The count below finds none, so skipped rows keep their old time.
  auto again = qa::refresh_subject_evaluations(*con_, "later", false);
  EXPECT_EQ(again.processed, 0);
  EXPECT_EQ(again.skipped, 4);
  EXPECT_EQ(again.links, 6);
  EXPECT_EQ(count("SELECT COUNT(*) FROM subject_entity_evaluations WHERE evaluated_at = 'later'"), 0);
  // Forced: everything again.
  EXPECT_EQ(qa::refresh_subject_evaluations(*con_, "forced", true).processed, 4);

  EXPECT_EQ(qa::pending_subject_evaluation_count(*con_), 0);
  // Pretends that the rows come from an older rule set. A stored version that differs is enough to
  // make an entity due again, without any change to its documents.
  con_->execute("UPDATE subject_entity_evaluations SET evaluator_version = '0'");
  // The pending count is in documents, here 6, while the refresh after it counts the 4 entities
  // they belong to.
  EXPECT_EQ(qa::pending_subject_evaluation_count(*con_), 6);
  EXPECT_EQ(qa::refresh_subject_evaluations(*con_, "new rules").processed, 4);
  EXPECT_EQ(qa::pending_subject_evaluation_count(*con_), 0);

  // Unknown documents: nothing targeted, nothing deleted.
  auto unknown = qa::refresh_subject_evaluations(*con_, "x", false, std::vector<std::int64_t>{999});
  EXPECT_EQ(unknown.entities, 0);
  // A target that matches nothing must not be taken for a full refresh or for an entity that has
  // run empty, so all six links remain.
  EXPECT_EQ(count("SELECT COUNT(*) FROM subject_document_evaluation_links"), 6);
}

// Excluding a document has two outcomes: an entity that loses its last document is deleted, and
// one with others left is evaluated again without it.
TEST_F(EvaluationRefresh, ExcludingTheOnlyDocumentDeletesTheEntity) {
  add(1, "statutes", "Hauptsatzung", "Beschlossen", "Hauptsatzung");
  add(2, "statutes", "Hauptsatzung", "Beschlossen", "Hauptsatzung der Gemeinde");  // same signature
  add(3, "finance", "Haushaltssatzung", "Entwurf", "Haushaltssatzung 2025");
  qa::refresh_subject_evaluations(*con_, "t");
  EXPECT_EQ(qa::query_subject_evaluation(*con_, "statutes", "amt-x|satzung|hauptsatzung|hauptsatzung")["document_count"], 2);

  // The references must be read before the exclusion. Afterwards document 3 no longer leads to an
  // entity, and without the old reference the refresh could not find the one to remove.
  auto refs = qa::evaluation_refs_for_document(*con_, 3);
  ASSERT_EQ(refs.size(), 1u);
  // Both documents are excluded at once, but each refresh below touches only its own targets, so
  // the statute entity stays as it was until the second call.
  con_->execute("INSERT INTO document_subject_overrides (document_id, category, excluded, updated_at) "
                "VALUES (3, 'finance', 1, 't'), (2, 'statutes', 1, 't')");
  auto result = qa::refresh_subject_evaluations(*con_, "t2", false, std::vector<std::int64_t>{3},
                                                std::vector<qa::EntityRef>(refs.begin(), refs.end()));
  // The entity counts as targeted but not as processed, because with no documents left it is
  // removed and not evaluated.
  EXPECT_EQ(result.entities, 1);
  EXPECT_EQ(result.processed, 0);
  EXPECT_TRUE(qa::query_subject_evaluation(*con_, "finance", "amt-x|finanzen|2025|haushalt").empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM subject_document_evaluation_links WHERE document_id = 3"), 0);
  // The statute entity is re-evaluated without the excluded document.
  qa::refresh_subject_evaluations(*con_, "t3", false, std::vector<std::int64_t>{2},
                                  std::vector<qa::EntityRef>{{"statutes", "amt-x|satzung|hauptsatzung|hauptsatzung"}});
  EXPECT_EQ(qa::query_subject_evaluation(*con_, "statutes", "amt-x|satzung|hauptsatzung|hauptsatzung")["document_count"], 1);
  // Only the link of document 1 is left of the original three.
  EXPECT_EQ(count("SELECT COUNT(*) FROM subject_document_evaluation_links"), 1);
}

TEST_F(EvaluationRefresh, ProgressEvery25AndCommitsEvery100) {
  // The generated word makes each title unique, so 250 documents become 250 entities. With numbers
  // alone the titles would fold to the same statute key.
  for (int i = 1; i <= 250; ++i) add(i, "statutes", "Sonstige Satzung", "Entwurf", "Satzung Nummer " + words(i, 1));
  con_->commit();
  // A second connection sees only committed rows, so reading through it inside the progress
  // callback shows when commits happen.
  qp::Connection reader = project_.connect(false);
  std::vector<std::pair<std::int64_t, std::int64_t>> seen;  // (position, committed rows seen by another connection)
  std::string last_message;
  qa::refresh_subject_evaluations(*con_, "t", false, std::nullopt, std::nullopt,
                                  [&](std::int64_t current, std::int64_t total, const std::string& message) {
                                    EXPECT_EQ(total, 250);
                                    seen.emplace_back(current, reader.scalar_int("SELECT COUNT(*) FROM subject_entity_evaluations").value_or(-1));
                                    last_message = message;
                                  });
  EXPECT_EQ(last_message, "Bewertung 250 von 250");
  // Progress comes at position 1, at multiples of 25 and at the end. At position 100 the reader
  // still sees 0 rows and at 125 it sees 100, so a batch is committed only after its last position
  // has been reported.
  std::vector<std::pair<std::int64_t, std::int64_t>> expected = {{1, 0},     {25, 0},    {50, 0},    {75, 0},
                                                                 {100, 0},   {125, 100}, {150, 100}, {175, 100},
                                                                 {200, 100}, {225, 200}, {250, 200}};
  EXPECT_EQ(seen, expected);
  // The last 50 rows are still pending, since the loop itself commits only full batches in an
  // untargeted run.
  EXPECT_TRUE(con_->in_transaction());  // the last commit is the caller's

  std::vector<std::int64_t> positions;
  // Two empty lists behave like nullopt: the run covers all 250 entities and does not stop at zero
  // targets.
  qa::refresh_subject_evaluations(*con_, "t", true, std::vector<std::int64_t>{}, std::vector<qa::EntityRef>{},
                                  [&](std::int64_t current, std::int64_t, const std::string&) { positions.push_back(current); });
  // Position 1 plus the ten multiples of 25 up to 250.
  EXPECT_EQ(positions.size(), 11u);

  // 60 targets by document id: 1, 25, 50, 60.
  std::vector<std::int64_t> ids;
  for (int i = 1; i <= 60; ++i) ids.push_back(i);
  positions.clear();
  std::string message;
  // Nothing has changed since the forced run, yet progress is still reported, so skipped entities
  // count as positions. 60 is no multiple of 25 and appears because it is the last.
  qa::refresh_subject_evaluations(*con_, "t", false, ids, std::nullopt,
                                  [&](std::int64_t current, std::int64_t, const std::string& text) {
                                    positions.push_back(current);
                                    message = text;
                                  });
  EXPECT_EQ(positions, (std::vector<std::int64_t>{1, 25, 50, 60}));
  EXPECT_EQ(message, "Bewertung 60 von 60");

  // A targeted refresh is part of its caller's transaction (a scraped session's): past 100
  // targets too, nothing is committed on the way, and a rollback takes all of it back.
  con_->commit();
  std::vector<std::int64_t> many;
  for (int i = 1; i <= 150; ++i) many.push_back(i);
  // Counts only rows stamped by the targeted call, which keeps them apart from the rows of the
  // earlier runs.
  const char* rewritten = "SELECT COUNT(*) FROM subject_entity_evaluations WHERE evaluated_at = 'targeted'";
  std::vector<std::int64_t> committed;
  qa::refresh_subject_evaluations(*con_, "targeted", true, many, std::nullopt,
                                  [&](std::int64_t, std::int64_t, const std::string&) {
                                    committed.push_back(reader.scalar_int(rewritten).value_or(-1));
                                  });
  // The list is compared with zeros of the same length, so the check does not depend on how often
  // progress is reported, only on the reader never seeing a new row.
  EXPECT_EQ(committed, std::vector<std::int64_t>(committed.size(), 0));
  // The writing connection does see its own 150 uncommitted rows, which proves that the work was
  // done and not merely skipped.
  EXPECT_EQ(con_->scalar_int(rewritten), 150);
  // The commit before the targeted call set the starting point, so this rollback undoes that call
  // alone and leaves the earlier evaluations in place.
  con_->rollback();
  EXPECT_EQ(con_->scalar_int(rewritten), 0);
}
