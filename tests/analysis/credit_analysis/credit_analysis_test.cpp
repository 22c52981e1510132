// Credit figures parser: German amounts with OCR noise, the line and label readers,
// fiscal year and unit, annual accounts, business plans, loan schedules and the
// credit result of a whole document.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "analysis/credit_analysis/credit_analysis.h"
#include "portal/common/text.h"

namespace quorvia::analysis {
namespace {

using credit::amounts;
using credit::parse_amount;

// These checks pin positions, not just contents: the subtypes are read by index, the metric table
// is compared as a whole ordered list, and the label check uses index 5. Inserting or moving an
// entry therefore fails here even when nothing is lost.
TEST(CreditVocabulary, ConstantsKeepTheirBindingOrder) {
  EXPECT_EQ(PARSER_VERSION, "6");
  EXPECT_EQ(SUPPORTED_SUBTYPES[0], "Jahresabschluss");
  EXPECT_EQ(SUPPORTED_SUBTYPES[1], "Wirtschaftsplan");
  std::vector<std::string> keys;
  for (const auto& m : METRIC_LABELS) keys.emplace_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"credit_stock_start", "new_borrowing", "principal_repayment",
                                             "interest_expense", "debt_service", "operating_revenue",
                                             "net_borrowing", "credit_stock_end", "cash_credit_limit"}));
  EXPECT_EQ(METRIC_LABELS[5].label, "Ordentliche Erträge");
  // The ranks rise from 1 to 3, so two confidences can be compared as numbers. The lookup is
  // case-sensitive: "hoch" is unknown and gets 0, which sorts below "Niedrig".
  EXPECT_EQ(confidence_rank("Niedrig"), 1);
  EXPECT_EQ(confidence_rank("Mittel"), 2);
  EXPECT_EQ(confidence_rank("Hoch"), 3);
  EXPECT_EQ(confidence_rank("hoch"), 0);
}

// Repairs join digits only where the result has the German amount shape. "1 .234" and "234, 56"
// are closed up, while "3. Absatz" and "a, 12b" stay because no complete amount would result.
// Glued columns are split after the second decimal: "1.234,567.890,12" can only be "1.234,56"
// followed by "7.890,12".
TEST(CreditText, NormalisationRepairsSplitAmounts) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"1 .234", "1.234"},
      {"1. 234,56", "1.234,56"},
      {"234, 56 €", "234,56 €"},
      {"1.234,567.890,12", "1.234,56 7.890,12"},
      {"1.234,56-7,00", "1.234,56 -7,00"},
      {"Summe\t\t  1.000,00   €  ", "Summe 1.000,00 €"},
      {"Betrag\u00a0\u00a01.000,00", "Betrag 1.000,00"},
      {"12\n.345,00", "12.345,00"},        // split across a line break
      {"Zeile 1\n  Zeile 2", "Zeile 1\n Zeile 2"},  // line breaks stay
      {"Punkt 3. Absatz", "Punkt 3. Absatz"},
      {"a, 12b", "a, 12b"},
      {"", ""},
  };
  // The input is streamed as the failure message, since one loop runs all cases and the expected
  // text alone would not tell which one broke.
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(credit::normalize_text(input), expected) << input;
  }
}

// The limit counts characters, not bytes, although "ä" takes two bytes in UTF-8, and the ellipsis
// counts towards it. The default limit is 420.
TEST(CreditText, CompactCutsByCharactersWithEllipsis) {
  EXPECT_EQ(credit::compact("  a \n\t b  "), "a b");
  const std::string umlauts(500, 'x');
  std::string text;
  // This gives 600 characters, 599 after trimming. A cut to 420 keeps 419 of them plus the mark,
  // and since the odd positions hold the letter, the last one kept is "ä" and not a blank.
  for (int i = 0; i < 300; ++i) text += "ä ";
  const std::string cut = credit::compact(text);
  EXPECT_EQ(text::char_length(cut), 420u);
  EXPECT_TRUE(text::ends_with(cut, "ä…"));
  EXPECT_EQ(credit::compact(umlauts, 10), "xxxxxxxxx…");
  EXPECT_EQ(credit::compact("abcd efgh", 6), "abcd…");  // trailing blank removed before the mark
  // A text of exactly the limit stays whole; the mark appears only when something is really
  // dropped.
  EXPECT_EQ(credit::compact("abcdef", 6), "abcdef");
}

// The whole string has to be one amount, apart from blanks around it and a currency. Thousands
// come in groups of three or without any dots, and there are at most two decimals, so "1.23",
// "1234.567" and "12,345" are refused. Refusal is nullopt, which keeps an unreadable text apart
// from a real zero.
TEST(CreditAmounts, ParseAmountReadsGermanFormat) {
  const std::vector<std::pair<std::string, std::optional<double>>> cases = {
      {"1.234,56 €", 1234.56},
      {"1.234", 1234.0},
      {"1.234.567", 1234567.0},
      {"1.234,5", 1234.5},
      {"1.500,--", 1500.0},
      {" -12,5 EUR ", -12.5},
      {"+7", 7.0},
      {"1 234,00", 1234.0},
      {"1234", 1234.0},
      {"1.23", std::nullopt},
      {"12,345", std::nullopt},
      {"1234.567", std::nullopt},
      {"1.234 eur", std::nullopt},
      {"abc", std::nullopt},
      {"", std::nullopt},
      {"€", std::nullopt},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(parse_amount(input), expected) << input;
  }
}

// Unlike parse_amount, this reader searches inside running text, so it needs a sign that a number
// is money: two decimals, a ",--" ending or a currency. Years and account numbers have none and
// are skipped. It is also looser at the end of a match: "12,345" yields 12.34 here but nothing in
// parse_amount.
TEST(CreditAmounts, AmountsOfALineSkipBareNumbers) {
  const std::vector<std::pair<std::string, std::vector<double>>> cases = {
      {"1.234,56 €", {1234.56}},
      {"Haushaltsjahr 2024 Konto 69200000", {}},
      {"1234 €", {1234.0}},
      {"1234 EUR", {1234.0}},
      {"1234\n\n\n\n\n\n€", {}},  // the currency must begin within six characters
      {"1234 eur", {}},
      {"1234\n€", {1234.0}},
      {"12,345", {12.34}},
      {"1.500,--", {1500.0}},
      {"Zinssatz 4,50 auf 1.234.567,89 € und -3.000,00", {4.5, 1234567.89, -3000.0}},
      {"1.234.567,89 €1.000,00", {1234567.89, 1000.0}},
      {"Zeile 12.34", {}},
      {"2020-2021", {}},
      {"1 3.456.789,12", {3456789.12}},
      {"98. 765,43 und 1 .000,00", {98765.43, 1000.0}},
      {"1.234,567.890,12", {1234.56, 7890.12}},
      {"", {}},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(amounts(input), expected) << input;
  }
}

// Three rules meet in put_metric: the sign is dropped, the value is rounded to cents, and the
// passage is compacted. 0.125 and 0.375 are exact in binary and thus true ties, going to the even
// cents 0.12 and 0.38. 2.675 is stored slightly below its decimal value, so it is no tie and
// becomes 2.67.
TEST(CreditAmounts, PutRoundsHalfToEvenOnTheExactDouble) {
  CreditMetrics metrics;
  CreditEvidenceMap evidence;
  const std::vector<std::pair<double, double>> cases = {
      {0.125, 0.12}, {0.375, 0.38}, {2.675, 2.67}, {-1234.565, 1234.57}, {-5.0, 5.0}, {1e9 + 0.005, 1e9}, {0.5, 0.5},
  };
  // All cases write the same key, so this also shows that a later put replaces the earlier figure.
  for (const auto& [value, expected] : cases) {
    credit::put_metric(metrics, evidence, "new_borrowing", value, "  Neu \n aufnahme ", "Mittel");
    EXPECT_DOUBLE_EQ(metrics.at("new_borrowing"), expected) << value;
  }
  EXPECT_EQ(evidence.at("new_borrowing"), (CreditEvidence{"Neu aufnahme", "Mittel"}));
  // A missing value leaves both maps untouched. Callers can rely on a key being absent when
  // nothing was read, instead of finding a zero or evidence without a figure.
  credit::put_metric(metrics, evidence, "interest_expense", std::nullopt, "x", "Hoch");
  EXPECT_EQ(metrics.count("interest_expense"), 0u);
  EXPECT_EQ(evidence.count("interest_expense"), 0u);
}

// Account figures often stand below their label. The block starts at the matching line and takes
// in further lines until one holds an amount; "Ansatz 2022   Ergebnis 2022" does not stop it,
// because bare years are no amounts.
TEST(CreditReaders, LineBlockJoinsFollowingLinesUntilAnAmount) {
  const std::string text =
      "692 + Einzahlungen aus der Aufnahme von Krediten\n"
      "Ansatz 2022   Ergebnis 2022\n"
      "800.000,00   756.789,12\n";
  const auto block = credit::line_block(text, R"(\b692\s*\+)");
  EXPECT_EQ(block.amounts, (std::vector<double>{800000.0, 756789.12}));
  EXPECT_EQ(block.passage,
            "692 + Einzahlungen aus der Aufnahme von Krediten Ansatz 2022 Ergebnis 2022 800.000,00 756.789,12");
  // The limit of 2 includes the label line itself, so the third line with the amounts is out of
  // reach. The passage is then empty, not a partial block.
  EXPECT_TRUE(credit::line_block(text, R"(\b692\s*\+)", 2).passage.empty());

  // A matching line without amounts does not end this search: the first "Zinsaufwand" line is
  // passed over and the third line supplies the values. The match ignores case. Contrast this with
  // the balance items of the annual account, where the first matching line is final.
  const std::string two = "Zinsaufwand (siehe unten)\nText\nZINSAUFWAND 12.000,00 13.000,00\n";
  const auto same = credit::same_line_values(two, R"(\bZinsaufwand\b)");
  EXPECT_EQ(same.amounts, (std::vector<double>{12000.0, 13000.0}));
  EXPECT_EQ(same.passage, "ZINSAUFWAND 12.000,00 13.000,00");
  EXPECT_TRUE(credit::same_line_values("nichts\n", "Zins").amounts.empty());
}

TEST(CreditReaders, LinesEndAtEveryLineBreakKind) {
  // A label at the start of a line after CR LF, a line separator or a record separator;
  // a match of the whole text that runs over a line break is no line match.
  const std::string pattern = R"((?:^|\s)\d*\.?\s*Tilgung\s+von\s+(?:Krediten|Darlehen))";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Vorspann 12\r\nTilgung von Krediten 1.000,00\r\n", "Tilgung von Krediten 1.000,00"},
      {"Vorspann\u2028Tilgung von Darlehen 2.000,00", "Tilgung von Darlehen 2.000,00"},
      {"Vorspann\x1eTilgung von Darlehen 3.000,00", "Tilgung von Darlehen 3.000,00"},
      {"Tilgung von\nKrediten 9.000,00\n2. Tilgung von Krediten 4.000,00", "2. Tilgung von Krediten 4.000,00"},
      {"Tilgung von\nKrediten 9.000,00", ""},
  };
  // An empty expected passage stands for no hit. In the last case the label exists only across a
  // line break, so its 9.000,00 must not be picked up.
  for (const auto& [text, passage] : cases) {
    EXPECT_EQ(credit::same_line_values(text, pattern).passage, passage) << text;
  }
}

// Searches forward from a label to the first real amount. The "2" in "von 2 Darlehen" is stepped
// over because it has neither decimals nor a currency. The passage runs from the label to the end
// of the amount and its currency, leaving out the rest of the sentence.
TEST(CreditReaders, ExplicitAmountAfterALabel) {
  struct Case {
    std::string text;
    std::string label;
    std::optional<double> value;
    std::string passage;
  };
  const std::vector<Case> cases = {
      {"Gesamtbetrag der Kredite von 2 Darlehen: 300.000 € wird festgesetzt.", R"(Gesamtbetrag\s+der\s+Kredite)",
       300000.0, "Gesamtbetrag der Kredite von 2 Darlehen: 300.000 €"},
      {"Der Kreditbestand beträgt rund 1.234.567,89 zum Stichtag.", "Kreditbestand", 1234567.89,
       "Kreditbestand beträgt rund 1.234.567,89"},
      {"Höchstbetrag der Kassenkredite wird auf 500.000,-- eur festgesetzt", R"(H[oö]chstbetrag\s+der\s+Kassenkredite)",
       500000.0, "Höchstbetrag der Kassenkredite wird auf 500.000,-- eur"},
      {"Gesamtbetrag der\nKredite wird auf\n1. 500.000,00 € festgesetzt", R"(Gesamtbetrag\s+der\s+Kredite)", 1500000.0,
       "Gesamtbetrag der Kredite wird auf 1.500.000,00 €"},
      {"Kreditbestand in Höhe von 2.000.000,00", "Kreditbestand", 2000000.0, "Kreditbestand in Höhe von 2.000.000,00"},
      {"Kreditbestand " + std::string(120, '.') + " 5.000,00 €", "Kreditbestand", std::nullopt, ""},
      {"Kreditbestand siehe Anlage", "Kreditbestand", std::nullopt, ""},
      {"Ohne Bezeichnung 5.000,00 €", "Kreditbestand", std::nullopt, ""},
  };
  // Value and passage are checked together: when no amount is found, or it lies too far behind the
  // label as after the 120 dots, both have to be empty.
  for (const auto& c : cases) {
    const auto found = credit::explicit_amount(c.text, c.label);
    EXPECT_EQ(found.value, c.value) << c.text;
    EXPECT_EQ(found.passage, c.passage) << c.text;
  }
}

// The sources are tried from strongest to weakest: title, text, session date. A title year beside
// a document type rates "Hoch", a looser title year or one from the text "Mittel", and a year
// derived from the session date "Niedrig". "Niedrig" is also reported when no year is found at
// all, so callers have to test the year itself.
TEST(CreditReaders, FiscalYearRulesAndConfidence) {
  struct Case {
    std::string title;
    std::string text;
    std::string subtype;
    std::string session_date;
    std::optional<int> year;
    std::string confidence;
  };
  // The session date means different years by subtype: an annual account is taken to cover the
  // year before, so 2023-05-01 gives 2022, while a plan takes the same year, so 2024-03-05 gives
  // 2024. The date has to be written with two-digit month and day. Years such as 1899 and 2100 are
  // out of range.
  const std::vector<Case> cases = {
      {"Jahresabschluss 2022 des Kurbetriebs", "", "Jahresabschluss", "", 2022, "Hoch"},
      {"Jahresabschluss Kurbetrieb 2022", "", "Jahresabschluss", "", 2022, "Hoch"},
      {"JA 2021 Stadt Ostrel", "", "Jahresabschluss", "2024-01-01", 2021, "Hoch"},
      {"Wirtschaftsplan für das Wirtschaftsjahr 2025", "", "Wirtschaftsplan", "", 2025, "Hoch"},
      {"Bericht 2019 über Prüfung", "Wirtschaftsjahr 2020", "Jahresabschluss", "", 2019, "Mittel"},
      {"Anlage", "Jahresabschluss für das Haushaltsjahr 2020\nBilanz 2021\n", "Jahresabschluss", "", 2021,
       "Mittel"},
      {"Anlage", "Bilanz 2021\nWirtschaftsjahr 2018", "Wirtschaftsplan", "", 2018, "Mittel"},
      {"Anlage", "Jahresabschluss zum 31.12.2020", "Jahresabschluss", "2023-05-01", 2022, "Niedrig"},
      {"Anlage", "Jahresabschluss für 2020", "Jahresabschluss", "", 2020, "Mittel"},
      {"Haushalt", "", "Jahresabschluss", "2024-03-05", 2023, "Niedrig"},
      {"Haushalt", "", "Wirtschaftsplan", "2024-03-05", 2024, "Niedrig"},
      {"Plan 2100", "Bilanz 1899", "Wirtschaftsplan", "", std::nullopt, "Niedrig"},
      {"Haushalt", "", "Wirtschaftsplan", "2024-3-5", std::nullopt, "Niedrig"},
  };
  for (const auto& c : cases) {
    const auto found = credit::fiscal_year(c.title, c.text, c.subtype, c.session_date);
    EXPECT_EQ(found.year, c.year) << c.title << " / " << c.text;
    EXPECT_EQ(found.confidence, c.confidence) << c.title << " / " << c.text;
  }
  // The text is searched only in its first 80,000 characters.
  EXPECT_EQ(credit::fiscal_year("x", std::string(80000, ' ') + "Bilanz 2021", "Wirtschaftsplan", "").year,
            std::nullopt);
}

// The title is searched first, then the beginning of the text, and a hit is mapped to a fixed unit
// name, so "Abwasserwerk" becomes "Abwasserbetrieb". Without a hit the subtype decides:
// "Kernhaushalt" for an annual account, "Wirtschaftsplan" for a plan.
TEST(CreditReaders, ReportingUnitFromTitleThenTextHead) {
  struct Case {
    std::string title;
    std::string text;
    std::string subtype;
    std::string unit;
  };
  // Names match as whole words regardless of case. The genitive "Kurbetriebs" is therefore no hit
  // and falls back to "Kernhaushalt", while "Kurbetrieb" is one. The 2000 blanks push
  // "Hafenbetrieb" out of the part of the text that is searched.
  const std::vector<Case> cases = {
      {"Jahresabschluss 2022 des Kurbetriebs", "", "Jahresabschluss", "Kernhaushalt"},
      {"Jahresabschluss Kurbetrieb 2022", "", "Jahresabschluss", "Kurbetrieb"},
      {"Wirtschaftsplan 2024", "", "Wirtschaftsplan", "Wirtschaftsplan"},
      {"Wirtschaftsplan 2024", "Eigenbetrieb Abwasserwerk Ostrel", "Wirtschaftsplan", "Abwasserbetrieb"},
      {"Plan Stadtwerke", "Kurbetrieb", "Wirtschaftsplan", "Stadtwerke"},
      {"Plan", "Der städtische Bauhof", "Wirtschaftsplan", "Städtischer Bauhof"},
      {"Plan", "WOHNUNGSBAU GmbH", "Wirtschaftsplan", "Wohnungswirtschaft"},
      {"Plan", std::string(2000, ' ') + "Hafenbetrieb", "Jahresabschluss", "Kernhaushalt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(credit::unit_label(c.title, c.text, c.subtype), c.unit) << c.title << " / " << c.text;
  }
}

// An annual account as extracted from a scanned PDF: balance items with an OCR
// split, several year columns under accounts 692/792 and interest accounts.
const char* const ANNUAL_ACCOUNT =
    "Gemeinde Ostrel\n"
    "Jahresabschluss zum 31.12.2022\n"
    "Bilanz 2022\n"
    "Passiva                                        31.12.2022 EUR      31.12.2021 EUR\n"
    "4.2 Verbindlichkeiten aus Krediten für Investitionen   1 3.506.789,12    14.000.000,00\n"
    "4.3 Verbindlichkeiten aus Kassenkrediten     250.000,00    250.000,00\n"
    "4.4 Verbindlichkeiten aus Vorgängen, die Kreditaufnahmen wirtschaftlich gleichkommen   0,--   0,--\n"
    "4.2 Verbindlichkeiten aus Krediten für Investitionen  (Vorjahresspalte)  9.999.999,00\n"
    "Finanzrechnung 2022\n"
    "692 + Einzahlungen aus der Aufnahme von Krediten für Investitionen\n"
    "    Ansatz 2022     Ergebnis 2022     Vergleich\n"
    "    800.000,00      756.789,12        -43.210,88\n"
    "792 - Tilgung von Krediten für Investitionen   1.300.000,00   1.250.000,00   50.000,00\n"
    "Ergebnisrechnung\n"
    "1.234.567,89   2.345.678,90   10 = ordentliche Erträge\n"
    "55121000 Zinsaufwendungen an Kreditinstitute     120.000,00    98. 765,43\n"
    "55121000 Zinsaufwendungen an Kreditinstitute (Nachtrag)   101.000,00\n"
    "55171000 Zinsaufwendungen an sonstige Bereiche    1.234,57\n"
    "55 - Zinsen und sonstige Finanzaufwendungen   99.999,00\n";

// The balance lines carry the closing stock first and the opening stock second. Both are summed
// over the items, and the two sums then decide which column of accounts 692 and 792 is the result.
TEST(CreditAnnualAccount, BalanceItemsAccountsAndColumnChoice) {
  const auto figures = credit::parse_annual_account(ANNUAL_ACCOUNT);
  // Reading with at() throws on a missing key, so a figure that was not parsed fails the test
  // instead of showing up as a default zero.
  const auto& m = figures.metrics;
  // 13.506.789,12 + 250.000,00 = 13.756.789,12. The OCR split "1 3.506.789,12" is joined for a
  // balance item, whereas amounts() drops the lone 1 and returns 3.456.789,12 for a similar text.
  // The second 4.2 line with 9.999.999,00 does not count, as the item was already found.
  EXPECT_DOUBLE_EQ(m.at("credit_stock_end"), 13756789.12);
  EXPECT_DOUBLE_EQ(m.at("credit_stock_start"), 14250000.0);
  // Defaults (last columns) would be 43.210,88 / 50.000,00; the stock change picks the result column.
  EXPECT_DOUBLE_EQ(m.at("new_borrowing"), 756789.12);
  EXPECT_DOUBLE_EQ(m.at("principal_repayment"), 1250000.0);
  EXPECT_DOUBLE_EQ(m.at("interest_expense"), 100000.0);
  // Five figures only: the line with the ordinary revenue is in the text too, but this parser
  // leaves it alone. The document level adds it together with the derived figures.
  EXPECT_EQ(m.size(), 5u);
  const auto& e = figures.evidence;
  EXPECT_EQ(e.at("credit_stock_end").text,
            "4.2 Verbindlichkeiten aus Krediten für Investitionen 1 3.506.789,12 14.000.000,00 | "
            "4.3 Verbindlichkeiten aus Kassenkrediten 250.000,00 250.000,00");
  // Opening and closing stock come from the same lines, one column each, so they share one
  // passage. It keeps the OCR split as printed, which lets a reader compare it with the source.
  EXPECT_EQ(e.at("credit_stock_start").text, e.at("credit_stock_end").text);
  EXPECT_TRUE(text::ends_with(e.at("new_borrowing").text,
                              "-43.210,88 Spaltenwahl durch Abgleich mit Anfangs- und Endbestand."));
  EXPECT_TRUE(text::ends_with(e.at("principal_repayment").text,
                              "50.000,00 Spaltenwahl durch Abgleich mit Anfangs- und Endbestand."));
  EXPECT_EQ(e.at("interest_expense").text,
            "55121000 Zinsaufwendungen an Kreditinstitute 120.000,00 98. 765,43 | "
            "55171000 Zinsaufwendungen an sonstige Bereiche 1.234,57");
  for (const auto& [key, ev] : e) EXPECT_EQ(ev.confidence, "Hoch") << key;
}

// Covers what happens when parts of the account are absent: one balance item, no interest
// accounts, only one side of the loan flows, or no figures at all.
TEST(CreditAnnualAccount, SingleItemAndFallbacks) {
  const std::string item =
      "4.2 Verbindlichkeiten aus Krediten für Investitionen 1.234.567,89 1.300.000,00\n"
      "55 - Zinsen und sonstige Finanzaufwendungen   41.000,00   40.210,50\n";
  const auto figures = credit::parse_annual_account(item);
  EXPECT_DOUBLE_EQ(figures.metrics.at("credit_stock_end"), 1234567.89);
  EXPECT_DOUBLE_EQ(figures.metrics.at("credit_stock_start"), 1300000.0);
  EXPECT_DOUBLE_EQ(figures.metrics.at("interest_expense"), 40210.5);
  EXPECT_EQ(figures.evidence.at("interest_expense").confidence, "Mittel");

  // Defaults that already explain the stock change stay, without a note.
  const std::string explained =
      "4.2 Verbindlichkeiten aus Krediten für Investitionen 1.100.000,00 1.000.000,00\n"
      "692 + Aufnahme von Krediten 150.000,00 300.000,00\n"
      "792 - Tilgung von Krediten 999.999,00 200.000,00\n";
  // The stock rises by 100.000,00, and the last columns already give 300.000,00 - 200.000,00 =
  // 100.000,00. Other columns are then not tried, and the passage stays free of the note about the
  // column choice.
  const auto kept = credit::parse_annual_account(explained);
  EXPECT_DOUBLE_EQ(kept.metrics.at("new_borrowing"), 300000.0);
  EXPECT_DOUBLE_EQ(kept.metrics.at("principal_repayment"), 200000.0);
  EXPECT_EQ(kept.evidence.at("new_borrowing").text, "692 + Aufnahme von Krediten 150.000,00 300.000,00");

  // Only a repayment block: the candidate that explains the decrease.
  const std::string repay_only =
      "4.2 Verbindlichkeiten aus Krediten für Investitionen 800.000,00 1.000.000,00\n"
      "792 - Tilgung von Krediten 200.000,00 55.000,00\n";
  // The stock falls by 200.000,00, so the first column is taken although the last one, 55.000,00,
  // would be the default. Borrowing stays absent and is not set to zero, since the text says
  // nothing about it.
  const auto repaid = credit::parse_annual_account(repay_only);
  EXPECT_DOUBLE_EQ(repaid.metrics.at("principal_repayment"), 200000.0);
  EXPECT_EQ(repaid.metrics.count("new_borrowing"), 0u);

  // A first matching item line without amounts ends the search for that item.
  const std::string no_amount =
      "4.2 Verbindlichkeiten aus Krediten für Investitionen (siehe Anhang)\n"
      "4.2 Verbindlichkeiten aus Krediten für Investitionen 1.000,00 2.000,00\n";
  EXPECT_TRUE(credit::parse_annual_account(no_amount).metrics.empty());
  EXPECT_TRUE(credit::parse_annual_account("").metrics.empty());
}

// A business plan with the statute paragraphs, a plan table and the loan stock.
const char* const BUSINESS_PLAN =
    "Wirtschaftsplan 2024 der Stadtwerke Ostrel\n"
    "§ 2 Der Gesamtbetrag der Kredite für Investitionen und Investitionsförderungsmaßnahmen\n"
    "wird festgesetzt auf 1.500.000 €.\n"
    "§ 3 Der Höchstbetrag der Kassenkredite wird auf 500.000,-- EUR festgesetzt.\n"
    "Erfolgsplan                      Plan 2024    Plan 2023    Ist 2022\n"
    "Zinsen und ähnliche Aufwendungen   45.000,00   47.500,00   50.000,00   52.500,00\n"
    "Finanzplan\n"
    "5. Tilgung von Darlehen   310.000,00   295.000,00\n"
    "Darlehensbestand zum Jahresende: 4.190.000,00 €\n";

// Plan figures come from two kinds of source: sentences of the statute, where the amount follows
// its label even over a line break, and table rows, where the number of columns decides which
// amount counts.
TEST(CreditBusinessPlan, StatuteFiguresPlanTableAndStock) {
  const auto figures = credit::parse_business_plan(BUSINESS_PLAN);
  const auto& m = figures.metrics;
  EXPECT_DOUBLE_EQ(m.at("new_borrowing"), 1500000.0);
  EXPECT_DOUBLE_EQ(m.at("cash_credit_limit"), 500000.0);
  // With two amounts in the row the first one is the plan year. The interest row below has four,
  // and there the last is taken.
  EXPECT_DOUBLE_EQ(m.at("principal_repayment"), 310000.0);
  EXPECT_DOUBLE_EQ(m.at("interest_expense"), 52500.0);  // more than three amounts: the last
  EXPECT_DOUBLE_EQ(m.at("credit_stock_end"), 4190000.0);
  const auto& e = figures.evidence;
  // The passage begins at the label, so "§ 2 Der" is missing, and the line break inside the
  // sentence has become a blank.
  EXPECT_EQ(e.at("new_borrowing"),
            (CreditEvidence{"Gesamtbetrag der Kredite für Investitionen und Investitionsförderungsmaßnahmen wird "
                            "festgesetzt auf 1.500.000 €",
                            "Hoch"}));
  EXPECT_EQ(e.at("cash_credit_limit").text, "Höchstbetrag der Kassenkredite wird auf 500.000,-- EUR");
  EXPECT_EQ(e.at("principal_repayment"),
            (CreditEvidence{"5. Tilgung von Darlehen 310.000,00 295.000,00", "Hoch"}));
  EXPECT_EQ(e.at("interest_expense").confidence, "Mittel");
  EXPECT_EQ(e.at("credit_stock_end"),
            (CreditEvidence{"Darlehensbestand zum Jahresende: 4.190.000,00 €", "Mittel"}));
}

// The approval lists its figures without usable labels, so position gives them meaning: the first
// numbered line is the borrowing, the fourth the cash-credit ceiling. "12 Stellen" therefore has
// to keep its place as the third entry, or 800.000,00 would move out of the fourth. Lines of plain
// words between the figures do not count.
TEST(CreditBusinessPlan, FixingBlockOfTheApproval) {
  const std::string text =
      "Wirtschaftsplan des Kurbetriebs\n"
      "Die kommunalaufsichtliche Genehmigung wird erteilt für\n"
      "1.200.000 €\n"
      "den Gesamtbetrag der Verpflichtungsermächtigungen\n"
      "350.000,-- E\n"
      "12 Stellen\n"
      "800. 000,00 FUR\n"
      "Der Bürgermeister\n"
      "999.999 €\n";
  const auto figures = credit::parse_business_plan(text);
  EXPECT_DOUBLE_EQ(figures.metrics.at("new_borrowing"), 1200000.0);
  EXPECT_DOUBLE_EQ(figures.metrics.at("cash_credit_limit"), 800000.0);
  // The misread currencies "E" and "FUR" are accepted and kept as read, while the split "800.
  // 000,00" appears repaired. The 999.999 € below the signature line is not part of the block.
  const std::string passage = "Festsetzungsblock: 1.200.000 € | 350.000,-- E | 12 Stellen | 800.000,00 FUR";
  EXPECT_EQ(figures.evidence.at("new_borrowing"), (CreditEvidence{passage, "Hoch"}));
  EXPECT_EQ(figures.evidence.at("cash_credit_limit"), (CreditEvidence{passage, "Hoch"}));

  // The block ends at the mayor's signature: three amounts give no cash-credit ceiling.
  const std::string short_block =
      "kommunalaufsichtliche Genehmigung\n1.000 €\n2.000 €\n3.000 €\nBürgermeister\n4.000 €\n";
  const auto partial = credit::parse_business_plan(short_block);
  EXPECT_DOUBLE_EQ(partial.metrics.at("new_borrowing"), 1000.0);
  EXPECT_EQ(partial.metrics.count("cash_credit_limit"), 0u);

  // An explicit total wins over the block, which still fills the missing ceiling.
  const std::string mixed =
      "Gesamtbetrag der Kredite: 90.000 €\n"
      "kommunalaufsichtliche Genehmigung\n1.000 €\n2.000 €\n3.000 €\n4.000 EUR\n5.000 €\n6.000 €\n";
  const auto both = credit::parse_business_plan(mixed);
  EXPECT_DOUBLE_EQ(both.metrics.at("new_borrowing"), 90000.0);
  EXPECT_DOUBLE_EQ(both.metrics.at("cash_credit_limit"), 4000.0);
  // The block holds at most five entries, so the sixth amount is left out of the passage. The
  // passage still lists 1.000 €, although the borrowing came from the explicit total.
  EXPECT_EQ(both.evidence.at("cash_credit_limit").text,
            "Festsetzungsblock: 1.000 € | 2.000 € | 3.000 € | 4.000 EUR | 5.000 €");
}

TEST(CreditBusinessPlan, NoBorrowingAndFallbacks) {
  const std::string none = "Im Wirtschaftsjahr ist keine Kreditaufnahme\nvorgesehen.\n";
  // An explicit statement that no loans are taken up is a figure in its own right: zero with
  // "Hoch". This differs from a missing key, which means the document gives no information. The
  // sentence is recognised across the line break.
  const auto figures = credit::parse_business_plan(none);
  EXPECT_DOUBLE_EQ(figures.metrics.at("new_borrowing"), 0.0);
  EXPECT_EQ(figures.evidence.at("new_borrowing"), (CreditEvidence{"keine Kreditaufnahme vorgesehen", "Hoch"}));

  // Figures above their label: the two lines before give the principal with "Mittel".
  const std::string above =
      "Finanzplan\n120.000,00\n130.000,00 140.000,00\nzur Tilgung von Krediten\n"
      "Stand der Kredite: rund 2.500.000,00\n";
  // The label line has no amount and none follows in the block, so the two lines before it are
  // read. "Finanzplan" is three lines up and stays out of the passage. The first amount counts,
  // 120.000,00, and the weaker position lowers the confidence.
  const auto plan = credit::parse_business_plan(above);
  EXPECT_DOUBLE_EQ(plan.metrics.at("principal_repayment"), 120000.0);
  EXPECT_EQ(plan.evidence.at("principal_repayment"),
            (CreditEvidence{"120.000,00 130.000,00 140.000,00 zur Tilgung von Krediten", "Mittel"}));
  EXPECT_DOUBLE_EQ(plan.metrics.at("credit_stock_end"), 2500000.0);

  const std::string interest = "Zinsaufwand 10.000,00 11.000,00 12.000,00\n";
  // Three amounts still count as plan columns, so the first is used; this is the boundary to the
  // row with four amounts in the business plan above.
  EXPECT_DOUBLE_EQ(credit::parse_business_plan(interest).metrics.at("interest_expense"), 10000.0);
  EXPECT_TRUE(credit::parse_business_plan("").metrics.empty());
}

// Builds one table row on a single line: the number, lender and term in front, then the amount
// columns separated by blanks.
std::string loan_row(const std::string& head, const std::vector<std::string>& amounts_text) {
  return head + " " + text::join(amounts_text, " ");
}

// After the term this header names ten numeric columns, from the original amount to the interest.
// The rows in the tests below list their amounts in this order, and the parser assigns them by
// position.
const char* const LOAN_HEADER =
    "Nr. Darlehensgeber Laufzeit Ursprungsbetrag Zinssatz Stand 01.01. Zugang Tilgung Stand 31.12. "
    "bis 1 Jahr 1-5 Jahre über 5 Jahre Zinsen";

// A row counts as a loan only if opening balance + additions - repayment comes close to the
// closing balance. The tolerance grows with the size of the loan: 4,00 off is accepted and 10,00
// refused at a balance of 2.000,00, while 150,00 off passes at 100.000,00.
TEST(CreditLoans, LoanTableRowsWithBalanceTest) {
  struct Case {
    std::string row;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {loan_row("1 KfW Bankengruppe 2010 - 2030", {"500.000,00", "2,15", "2.000,00", "0,00", "1.000,00",
                                                  "1.004,00", "0,00", "0,00", "0,00", "0,00"}),
       true},
      {loan_row("1 KfW 2010 - 2030", {"500.000,00", "2,15", "2.000,00", "0,00", "1.000,00", "1.010,00", "0,00",
                                      "0,00", "0,00", "0,00"}),
       false},
      {loan_row("1 KfW 2010 - 2030", {"500.000,00", "2,15", "100.000,00", "0,00", "10.000,00", "90.150,00",
                                      "0,00", "0,00", "0,00", "0,00"}),
       true},
      {loan_row("1 KfW 2010 - 2030", {"500.000,00", "2,15", "100.000,00", "0", "10.000,00", "90.000,00",
                                      "10.000,00", "40.000,00", "40.000,00", "2.150,00"}),
       false},  // bare "0": nine amounts
      {loan_row("1 KfW 2010 2030", {"500.000,00", "2,15", "100.000,00", "0,00", "10.000,00", "90.000,00",
                                    "10.000,00", "40.000,00", "40.000,00", "2.150,00"}),
       false},  // no dash between the years
  };
  for (const auto& c : cases) {
    // The header line is necessary, because rows are read only below a recognised table head. Each
    // case gets its own table, so the count is one or zero.
    const std::string text = std::string(LOAN_HEADER) + "\n" + c.row + "\n";
    EXPECT_EQ(credit::detailed_loan_schedule(text, 2022).size(), c.accepted ? 1u : 0u) << c.row;
  }
}

TEST(CreditLoans, LoanTableProfileFields) {
  const std::string text = std::string("Anlage Darlehensübersicht\n") + LOAN_HEADER + "\n" +
                           "1  KfW   Bankengruppe 2010 - 2030 500.000,00 2,15 300.000,00 0,00 25.000,00 275.000,00 "
                           "25.000,00 100.000,00 150.000,00 6.450,00 999,00\n" +
                           "Zwischenzeile ohne Darlehen\n" +
                           "2 Sparkasse Ostrel-Kelsand 2015–2035 1.000.000,00 4,50 800.000,00 0,00 50.000,00 "
                           "750.000,00 50.000,00 200.000,00 500.000,00 36.000,00\n" +
                           "Darlehensverbindlichkeiten insgesamt 1.025.000,00\n" +
                           "3 Nach der Tabelle 2016 - 2036 1.000,00 1,00 1.000,00 0,00 0,00 1.000,00 0,00 0,00 "
                           "1.000,00 10,00\n";
  const auto profiles = credit::detailed_loan_schedule(text, 2022);
  // The third row balances in itself (1.000,00 + 0,00 - 0,00 = 1.000,00), but it stands after the
  // total line, which closes the table. The line without a loan between the rows is skipped and
  // does not end the table.
  ASSERT_EQ(profiles.size(), 2u);
  const LoanProfile& first = profiles[0];
  EXPECT_EQ(first.loan_id, "1");
  EXPECT_EQ(first.lender, "KfW Bankengruppe");
  EXPECT_EQ(first.start_year, 2010);
  EXPECT_EQ(first.maturity_year, 2030);
  // The fiscal year is the argument handed in, not something read from the row; the years in the
  // row are only the start and the maturity.
  EXPECT_EQ(first.fiscal_year, 2022);
  EXPECT_EQ(first.original_amount, 500000.0);
  EXPECT_EQ(first.interest_rate, 2.15);
  EXPECT_EQ(first.opening_balance, 300000.0);
  EXPECT_EQ(first.additions, 0.0);
  EXPECT_EQ(first.principal_repayment, 25000.0);
  EXPECT_EQ(first.closing_balance, 275000.0);
  EXPECT_EQ(first.next_principal, 25000.0);
  EXPECT_EQ(first.due_one_to_five_years, 100000.0);
  EXPECT_EQ(first.due_after_five_years, 150000.0);
  // The tenth amount is the interest. The row has an eleventh, 999,00, which is assigned to no
  // field and survives only in the evidence.
  EXPECT_EQ(first.interest_expense, 6450.0);
  EXPECT_EQ(first.basis, "Darlehenstabelle");
  EXPECT_EQ(first.evidence,
            "1 KfW Bankengruppe 2010 - 2030 500.000,00 2,15 300.000,00 0,00 25.000,00 275.000,00 25.000,00 "
            "100.000,00 150.000,00 6.450,00 999,00");
  EXPECT_EQ(profiles[1].lender, "Sparkasse Ostrel-Kelsand");
  EXPECT_EQ(profiles[1].interest_rate, 4.5);
  // The term of this row is written with an en dash, which is accepted like a plain hyphen.
  EXPECT_EQ(profiles[1].maturity_year, 2035);

  // A first table without a valid row: the profiles come from the second.
  const std::string two_tables = std::string(LOAN_HEADER) + "\nkeine Darlehen\n" + LOAN_HEADER + "\n" +
                                 "7 Landesbank 2001 - 2031 10.000,00 3,00 5.000,00 0,00 500,00 4.500,00 500,00 "
                                 "2.000,00 2.000,00 150,00\n";
  // The first table has a head but no usable row, so the search goes on to the next head instead
  // of giving up. A missing fiscal year is passed through and does not prevent the profiles.
  const auto second = credit::detailed_loan_schedule(two_tables, std::nullopt);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].loan_id, "7");
  EXPECT_EQ(second[0].fiscal_year, std::nullopt);
}

const char* const DEBT_OVERVIEW =
    "Übersicht über den Schuldenstand\n"
    "Darlehen      Stand 01.01.2023     Tilgung     Stand 31.12.2023\n"
    "Darlehen A 10.000,00 1.000,00 9.000,00\n"
    "Darlehen B 20.000,00 2.000,00 18.000,00\n"
    "Summe 30.000,00 3.000,00 27.000,00\n";

TEST(CreditLoans, DebtOverviewTotalByRowsThatAddUp) {
  const auto profiles = credit::balanced_schedule_triples(DEBT_OVERVIEW, 2023);
  ASSERT_EQ(profiles.size(), 1u);
  const LoanProfile& p = profiles[0];
  EXPECT_EQ(p.loan_id, "Gesamtbestand");
  EXPECT_EQ(p.lender, "Mehrere Darlehen");
  EXPECT_EQ(p.fiscal_year, 2023);
  EXPECT_EQ(p.opening_balance, 30000.0);
  EXPECT_EQ(p.additions, 0.0);
  EXPECT_EQ(p.principal_repayment, 3000.0);
  EXPECT_EQ(p.closing_balance, 27000.0);
  EXPECT_EQ(p.basis, "Schuldenstandsübersicht");
  EXPECT_EQ(p.evidence, "Summe 30.000,00 3.000,00 27.000,00");
  // These fields have no column in the overview and must stay unset. The check is for presence, so
  // even a stored 0.0 would fail it.
  EXPECT_FALSE(p.interest_expense || p.interest_rate || p.maturity_year || p.next_principal);

  const std::string head = "Schuldenstand\nStand Tilgung Stand\n";
  // Without the word "Summe" the total needs parts that add up; the order of lines does not matter.
  EXPECT_EQ(credit::balanced_schedule_triples(head + "Gesamt 30.000,00 3.000,00 27.000,00\n"
                                                     "A 10.000,00 1.000,00 9.000,00\nB 20.000,00 2.000,00 18.000,00\n",
                                              std::nullopt)
                .size(),
            1u);
  // A lone row that is not marked "Summe" could be a single loan, so it is not taken as the total.
  // With the word, as in the next check, the same figures are enough.
  EXPECT_TRUE(credit::balanced_schedule_triples(head + "Darlehen A 10.000,00 1.000,00 9.000,00\n", 2023).empty());
  EXPECT_EQ(credit::balanced_schedule_triples(head + "Summe 10.000,00 1.000,00 9.000,00\n", 2023).size(), 1u);
  // Here the marked line only repeats the single loan row above it, and no profile is returned,
  // although the "Summe" line alone gave one.
  EXPECT_TRUE(credit::balanced_schedule_triples(
                  head + "Darlehen A 10.000,00 1.000,00 9.000,00\nSumme 10.000,00 1.000,00 9.000,00\n", 2023)
                  .empty());
  // Rows that do not balance, or below 1.000, are no candidates.
  EXPECT_TRUE(credit::balanced_schedule_triples(head + "A 5.000,00 100,00 4.900,00\nB 6.000,00 100,00 5.000,00\n"
                                                       "Gesamt 11.000,00 200,00 9.900,00\nSumme 900,00 100,00 800,00\n",
                                                2023)
                  .empty());
  // No column heads "Stand ... Tilgung ... Stand" near the word: nothing.
  EXPECT_TRUE(credit::balanced_schedule_triples("Schuldenstand\nSumme 10.000,00 1.000,00 9.000,00\n", 2023).empty());
  // Of two sections the total with the larger opening wins.
  const std::string far = std::string(7000, ' ') + "\n";
  const auto two = credit::balanced_schedule_triples(
      head + "Summe 10.000,00 1.000,00 9.000,00\n" + far + DEBT_OVERVIEW, 2023);
  ASSERT_EQ(two.size(), 1u);
  EXPECT_EQ(two[0].opening_balance, 30000.0);
}

// In this layout the figures stand in front of the label. The last one before it is taken,
// 1.100.000,00, and the 9,00 behind it is ignored. The first matching line, with only -5,00, is
// passed over in favour of the next.
TEST(CreditLoans, OperatingRevenueIsTheLastAmountBeforeTheLabel) {
  const auto found = credit::operating_revenue(
      "Ergebnisplan\n-5,00 10 = ordentliche Erträge\n1.234.567,89 1.100.000,00 10 = ordentliche Erträge 9,00\n");
  EXPECT_EQ(found.value, 1100000.0);
  EXPECT_EQ(found.passage, "1.234.567,89 1.100.000,00 10 = ordentliche Erträge 9,00");
  EXPECT_FALSE(credit::operating_revenue("10 = ordentliche Erträge 5.000,00").value);
}

// A loan schedule is the stronger source, so its totals overwrite what the text parsers found, but
// only for figures it contains. Apply it before deriving debt service and net borrowing, or these
// would rest on the replaced values.
TEST(CreditLoans, ApplyingProfilesReplacesParserFigures) {
  CreditMetrics metrics{{"new_borrowing", 250000.0}, {"interest_expense", 1.0}};
  CreditEvidenceMap evidence{{"new_borrowing", {"x", "Mittel"}}, {"interest_expense", {"y", "Mittel"}}};
  const auto overview = credit::balanced_schedule_triples(DEBT_OVERVIEW, 2023);
  credit::apply_loan_schedule_metrics(metrics, evidence, overview);
  // The overview reports no additions, which counts as a zero and displaces the 250.000,00 read
  // earlier. The confidence rises to "Hoch" along with it.
  EXPECT_EQ(metrics.at("new_borrowing"), 0.0);
  EXPECT_EQ(evidence.at("new_borrowing"), (CreditEvidence{"Summe 30.000,00 3.000,00 27.000,00", "Hoch"}));
  EXPECT_EQ(metrics.at("interest_expense"), 1.0);  // the overview has no interest
  EXPECT_EQ(metrics.at("credit_stock_start"), 30000.0);
  EXPECT_EQ(metrics.at("credit_stock_end"), 27000.0);

  LoanProfile a;
  a.opening_balance = 100.0;
  a.interest_expense = 5.0;
  a.evidence = "A";
  LoanProfile b;
  b.opening_balance = 200.5;
  CreditMetrics m2;
  CreditEvidenceMap e2;
  // Balances are added up over the profiles: 100,00 + 200,50 = 300,50. Only one profile has
  // interest, and the other adds nothing to that sum instead of blocking it.
  credit::apply_loan_schedule_metrics(m2, e2, {a, b});
  EXPECT_EQ(m2.at("credit_stock_start"), 300.5);
  EXPECT_EQ(m2.at("interest_expense"), 5.0);
  EXPECT_EQ(e2.at("interest_expense").text, "A |");  // the empty piece, compacted
  // An empty list changes nothing, so the call needs no check beforehand. The five entries are
  // those of the previous call; they include figures the two profiles never set.
  credit::apply_loan_schedule_metrics(m2, e2, {});
  EXPECT_EQ(m2.size(), 5u);
}

// The whole path on one text: year and unit, the annual account, the loan table that replaces its
// figures, the revenue and finally the derived figures. Both rows pass the balance test, the
// second with 800.000 + 100.000 - 50.000 = 850.000.
TEST(CreditDocument, AnnualAccountWithLoanTable) {
  const std::string text = std::string(ANNUAL_ACCOUNT) + LOAN_HEADER + "\n" +
                           "1 KfW 2010 - 2030 500.000,00 2,15 300.000,00 0,00 25.000,00 275.000,00 25.000,00 "
                           "100.000,00 150.000,00 6.450,00\n" +
                           "2 Sparkasse 2015 - 2035 1.000.000,00 4,50 800.000,00 100.000,00 50.000,00 850.000,00 "
                           "50.000,00 200.000,00 600.000,00 36.000,00\n";
  const auto r = parse_credit_document("Jahresabschluss 2022", text, "Jahresabschluss", "2023-06-01");
  EXPECT_EQ(r.fiscal_year, 2022);
  EXPECT_EQ(r.year_confidence, "Hoch");
  EXPECT_EQ(r.data_kind, "Ist");
  EXPECT_EQ(r.unit_label, "Kernhaushalt");
  ASSERT_EQ(r.loan_profiles.size(), 2u);
  const auto& m = r.metrics;
  // The sums of the loan table have replaced the balance sheet: 300.000 + 800.000 = 1.100.000 at
  // the start instead of 14.250.000, and 6.450 + 36.000 = 42.450 interest instead of 100.000.
  EXPECT_EQ(m.at("credit_stock_start"), 1100000.0);
  EXPECT_EQ(m.at("new_borrowing"), 100000.0);
  EXPECT_EQ(m.at("principal_repayment"), 75000.0);
  EXPECT_EQ(m.at("credit_stock_end"), 1125000.0);
  EXPECT_EQ(m.at("interest_expense"), 42450.0);
  EXPECT_EQ(m.at("operating_revenue"), 2345678.9);
  // The derived figures use the replaced values: 75.000 + 42.450 = 117.450 for debt service and
  // 100.000 - 75.000 = 25.000 for net borrowing.
  EXPECT_EQ(m.at("debt_service"), 117450.0);
  EXPECT_EQ(m.at("net_borrowing"), 25000.0);
  EXPECT_EQ(r.evidence.at("debt_service"), (CreditEvidence{"Schuldendienst = Tilgung + Kreditzinsen.", "Hoch"}));
  EXPECT_EQ(r.evidence.at("operating_revenue").confidence, "Mittel");
  EXPECT_EQ(r.evidence.at("credit_stock_start").confidence, "Hoch");
  // The revenue rates only "Mittel", which pulls the grade of the whole result down although the
  // loan figures are "Hoch".
  EXPECT_EQ(r.quality, "Mittel");
}

TEST(CreditDocument, AnnualAccountWithoutSchedules) {
  const auto r = parse_credit_document("Jahresabschluss 2022", ANNUAL_ACCOUNT, "Jahresabschluss");
  EXPECT_TRUE(r.loan_profiles.empty());
  EXPECT_EQ(r.metrics.at("debt_service"), 1350000.0);
  // Net borrowing keeps its sign, 756.789,12 - 1.250.000,00 = -493.210,88, whereas put_metric
  // stores absolute values. Storing it that way would turn a reduction of debt into new debt.
  EXPECT_EQ(r.metrics.at("net_borrowing"), -493210.88);
  EXPECT_EQ(r.evidence.at("net_borrowing"),
            (CreditEvidence{"Nettoneuverschuldung = Neuaufnahme - Tilgung.", "Hoch"}));
  // The five figures of the annual account plus operating revenue, debt service and net borrowing.
  EXPECT_EQ(r.metrics.size(), 8u);
}

// The overview replaces the loan figures of the plan but leaves those it does not cover, namely
// interest and the cash-credit ceiling. The document year stays 2024 from the title, although the
// overview is dated 2023.
TEST(CreditDocument, BusinessPlanWithDebtOverview) {
  const std::string text = std::string(BUSINESS_PLAN) + DEBT_OVERVIEW;
  const auto r = parse_credit_document("Wirtschaftsplan 2024 Stadtwerke", text, "Wirtschaftsplan");
  EXPECT_EQ(r.data_kind, "Plan");
  EXPECT_EQ(r.unit_label, "Stadtwerke");
  EXPECT_EQ(r.fiscal_year, 2024);
  ASSERT_EQ(r.loan_profiles.size(), 1u);
  // The statute's 1.500.000 gives way to the zero additions of the overview, and the repayment of
  // 310.000 to 3.000.
  EXPECT_EQ(r.metrics.at("new_borrowing"), 0.0);
  EXPECT_EQ(r.evidence.at("new_borrowing").confidence, "Hoch");
  EXPECT_EQ(r.metrics.at("principal_repayment"), 3000.0);
  EXPECT_EQ(r.metrics.at("net_borrowing"), -3000.0);
  EXPECT_EQ(r.metrics.at("interest_expense"), 52500.0);
  EXPECT_EQ(r.metrics.at("debt_service"), 55500.0);
  // The interest comes from the plan table with "Mittel" and the repayment from the overview with
  // "Hoch". The sum, 3.000 + 52.500 = 55.500, takes the lower of the two.
  EXPECT_EQ(r.evidence.at("debt_service").confidence, "Mittel");
  EXPECT_EQ(r.metrics.at("cash_credit_limit"), 500000.0);
  EXPECT_EQ(r.quality, "Mittel");
}

// Missing figures are checked before a missing year: with neither, the grade is "Ohne Werte". With
// both, the confidence of the figures decides. The confidence of the year plays no part, since a
// year taken from the session date still allows "Hoch".
TEST(CreditDocument, QualityGrades) {
  struct Case {
    std::string title;
    std::string text;
    std::string subtype;
    std::string session_date;
    std::string quality;
  };
  const std::string ceiling = "Der Höchstbetrag der Kassenkredite wird auf 500.000 € festgesetzt.";
  const std::vector<Case> cases = {
      {"Wirtschaftsplan 2024", ceiling, "Wirtschaftsplan", "", "Hoch"},
      {"Haushaltssatzung", ceiling, "Wirtschaftsplan", "", "Ohne Jahr"},
      {"Haushaltssatzung", ceiling, "Wirtschaftsplan", "2024-02-01", "Hoch"},
      {"Wirtschaftsplan 2024", "Kein Zahlenwerk.", "Wirtschaftsplan", "", "Ohne Werte"},
      {"Haushaltssatzung", "", "Wirtschaftsplan", "", "Ohne Werte"},
      {"Wirtschaftsplan 2024", "Zinsaufwand 1.000,00", "Wirtschaftsplan", "", "Mittel"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_credit_document(c.title, c.text, c.subtype, c.session_date).quality, c.quality)
        << c.title << " / " << c.text;
  }
}

// The 80 repeated words push the amount far beyond the 420th character. The figure is still read,
// because the value comes from the full line and only the stored passage is cut.
TEST(CreditDocument, EvidenceNeverExceedsTheLimit) {
  std::string long_line = "55 - Zinsen und sonstige Finanzaufwendungen";
  for (int i = 0; i < 80; ++i) long_line += " Zeilentext";
  long_line += " 1.000,00\n";
  const auto r = parse_credit_document("Jahresabschluss 2020", long_line, "Jahresabschluss");
  const std::string& text = r.evidence.at("interest_expense").text;
  EXPECT_EQ(text::char_length(text), 420u);
  EXPECT_TRUE(text::ends_with(text, "…"));
}

}  // namespace
}  // namespace quorvia::analysis
