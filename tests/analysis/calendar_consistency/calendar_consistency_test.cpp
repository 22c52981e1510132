// Calendar checks: which written dates are found, and which wording next to a date
// turns it into a reported problem (and which does not).
#include "analysis/calendar_consistency/calendar_consistency.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quorvia::analysis {
namespace {

// Reduces problems to their summaries in the order reported, so a comparison with an expected list
// checks number and order as well as wording.
std::vector<std::string> summaries(const std::vector<CalendarProblem>& problems) {
  std::vector<std::string> out;
  for (const auto& p : problems) out.push_back(p.summary);
  return out;
}

// Counts repetitions of the piece, not bytes: repeat("ä", 30) is 30 characters but 60 bytes. A
// count of zero or less gives an empty text.
std::string repeat(std::string_view piece, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += piece;
  return out;
}

// The two short years sit on either side of the century switch: 69 is read as 2069, 70 as 1970.
// The trailing "12.05.202" has a three-digit year and must yield no mention, not even a shortened
// one, which is why three are expected.
TEST(CalendarMentions, ReadsNumericAndNamedDates) {
  const auto mentions = date_mentions("Sitzung vom 1.1.69, Vertrag vom 1.1.70 und am 29. Februar 2024; 12.05.202");
  // ASSERT and not EXPECT, because the lines below index the list and would read past its end if a
  // mention were missing.
  ASSERT_EQ(mentions.size(), 3u);
  EXPECT_EQ(mentions[0].raw, "1.1.69");
  ASSERT_TRUE(mentions[0].value);
  EXPECT_EQ(iso_date_text(*mentions[0].value), "2069-01-01");
  EXPECT_EQ(mentions[1].raw, "1.1.70");
  EXPECT_EQ(iso_date_text(*mentions[1].value), "1970-01-01");
  EXPECT_EQ(mentions[2].raw, "29. Februar 2024");
  EXPECT_EQ(iso_date_text(*mentions[2].value), "2024-02-29");
}

// An impossible date is still returned as a mention, only without a value. That lets the problem
// search report it while other rules have no date to compare.
TEST(CalendarMentions, PositionsCountCharactersAndImpossibleDatesHaveNoValue) {
  // "Ä", "ß" and "ü" are one character each although two bytes in UTF-8.
  const auto mentions = date_mentions("Ärger über Maß: 31.02.2023 und 3. märz 2024");
  ASSERT_EQ(mentions.size(), 2u);
  // "Ärger über Maß: " has 16 characters but 19 bytes, so a byte offset would fail here. The end
  // is exclusive: 16 plus the 10 characters of "31.02.2023" gives 26.
  EXPECT_EQ(mentions[0].start, 16u);
  EXPECT_EQ(mentions[0].end, 26u);
  EXPECT_FALSE(mentions[0].value);
  // The raw text keeps the spelling of the source, here the small "m", although the month is
  // recognised regardless of case.
  EXPECT_EQ(mentions[1].raw, "3. märz 2024");
  EXPECT_EQ(iso_date_text(*mentions[1].value), "2024-03-03");
}

TEST(CalendarMentions, DigitAndBlankBeforeADateIsNoDate) {
  // Lookbehind keeps "Nr. 4 12.05.2024"-style number runs from reading as dates.
  EXPECT_TRUE(date_mentions("Tabelle 4 12.05.2024").empty());
  // The colon separates the table number from the date, so the same digits are now read as a date.
  EXPECT_EQ(date_mentions("Tabelle 4: 12.05.2024").size(), 1u);
  EXPECT_TRUE(date_mentions("").empty());
}

TEST(CalendarMentions, RunsOfNumbersAreReadLeftToRight) {
  // The first reading wins and the rest of the run is not read again.
  const auto mentions = date_mentions("Seite 3.12.05.2024 und 1.2.3.4.5");
  // In "3.12.05.2024" the reading starts at the 3 and takes 05 as a two-digit year, giving 3
  // December 2005 and not 12 May 2024. "1.2.3.4.5" adds nothing, since none of its numbers has two
  // digits to serve as a year.
  ASSERT_EQ(mentions.size(), 1u);
  EXPECT_EQ(mentions[0].raw, "3.12.05");
  EXPECT_EQ(iso_date_text(*mentions[0].value), "2005-12-03");
}

// The escapes spell 12.05.2025 in Arabic-Indic digits. They must be recognised as digits and also
// converted to their values, which the ISO text confirms.
TEST(CalendarMentions, DigitsOfOtherScriptsCount) {
  const auto mentions = date_mentions("am \u0661\u0662.\u0660\u0665.\u0662\u0660\u0662\u0665");
  ASSERT_EQ(mentions.size(), 1u);
  ASSERT_TRUE(mentions[0].value);
  EXPECT_EQ(iso_date_text(*mentions[0].value), "2025-05-12");
}

// Covers the spelling without umlaut in capitals, and a day followed by the month with no blank
// after the dot.
TEST(CalendarMentions, UsesMaerzSpellingAndIgnoresCase) {
  const auto mentions = date_mentions("am 1. MAERZ 2025 und am 2.Dezember 2025");
  ASSERT_EQ(mentions.size(), 2u);
  EXPECT_EQ(iso_date_text(*mentions[0].value), "2025-03-01");
  EXPECT_EQ(iso_date_text(*mentions[1].value), "2025-12-02");
}

// One row of the problem table. A session of nullopt means none was given, while an empty string
// is a given but unreadable one; the table holds both. An empty expected list states that nothing
// may be reported.
struct ProblemCase {
  const char* name;
  const char* text;
  std::optional<std::string> session;
  std::vector<std::string> expected;
};

// CTest lists each case by its name instead of the struct's raw bytes.
void PrintTo(const ProblemCase& c, std::ostream* os) { *os << c.name; }

class CalendarProblemTable : public ::testing::TestWithParam<ProblemCase> {};

// The whole list is compared, so an additional problem fails a case just as a missing one does.
TEST_P(CalendarProblemTable, GivesExactlyTheExpectedSummaries) {
  const auto& c = GetParam();
  EXPECT_EQ(summaries(find_calendar_problems(std::string_view(c.text), c.session)), c.expected) << c.text;
}

// Most rules come as a reported row beside a near miss, so loosening a pattern breaks a row. An
// impossible numeric date counts only with a date word close before it in the same sentence
// ("Tabelle 31.13.45" may be a number), while one with a month name always counts. A weekday must
// stand directly at the date: "Dienstag, Beginn 12.05.2025" is ignored. Rules that relate a date
// to the session need it in ISO form; "04.04.2024" or an empty text switches them off. A repeated
// identical problem is reported once.
const ProblemCase PROBLEM_CASES[] = {
    {"impossible_after_date_word", "Die Abnahme erfolgt am 31.02.2023.", std::nullopt,
     {"Unmögliches Kalenderdatum 31.02.2023"}},
    {"number_table_without_date_word", "Tabelle 31.13.45", std::nullopt, {}},
    {"impossible_named_date_always", "Kosten 29. Februar 2023", std::nullopt,
     {"Unmögliches Kalenderdatum 29. Februar 2023"}},
    {"leap_day_exists", "am 29. Februar 2024", std::nullopt, {}},
    {"date_word_too_far_away", "Am Anfang wurde die Liste für das Jahr erstellt, mit allen Werten 31.13.20",
     std::nullopt, {}},
    {"date_word_in_earlier_sentence", "Termin. Wert 31.02.2023", std::nullopt, {}},
    {"weekday_fits", "Montag, den 12.05.2025", std::nullopt, {}},
    {"weekday_wrong", "Dienstag, 12.05.2025", std::nullopt, {"Wochentag passt nicht zu 12.05.2025"}},
    {"weekday_lowercase_wrong", "am freitag 12.05.2025", std::nullopt, {"Wochentag passt nicht zu 12.05.2025"}},
    {"weekday_with_words_between", "Dienstag, Beginn 12.05.2025", std::nullopt, {}},
    {"today_wrong", "heute, am 03.04.2024", std::string("2024-04-04"),
     {"Zeitbezug 'heute' passt nicht zu 03.04.2024"}},
    {"today_fits", "Heute am 04.04.2024 tagt der Rat", std::string("2024-04-04"), {}},
    {"yesterday_fits", "gestern am 03.04.2024", std::string("2024-04-04"), {}},
    {"tomorrow_wrong", "morgen den 06.04.2024", std::string("2024-04-04"),
     {"Zeitbezug 'morgen' passt nicht zu 06.04.2024"}},
    {"next_session_before", "Die nächste Sitzung findet am 01.02.2024 statt.", std::string("2024-03-01"),
     {"Zeitbezug 'nächste Sitzung' passt nicht zu 01.02.2024"}},
    {"next_session_same_day", "nächste Sitzung am 01.03.2024", std::string("2024-03-01"), {}},
    {"coming_session_before", "Die kommende Sitzung des Rates wird für 01.02.2024 geplant", std::string("2024-03-01"),
     {"Zeitbezug 'nächste Sitzung' passt nicht zu 01.02.2024"}},
    {"previous_session_after", "Niederschrift der vorherigen Sitzung vom 05.03.2024", std::string("2024-03-01"),
     {}},
    {"previous_session_after_exact", "Protokoll der vorherige Sitzung vom 05.03.2024", std::string("2024-03-01"),
     {"Zeitbezug 'vorherige Sitzung' passt nicht zu 05.03.2024"}},
    {"session_heading_not_checked", "Nächste Sitzung: Bauausschuss am 01.02.2024", std::string("2024-03-01"), {}},
    {"next_session_sentence_ended", "Die nächste Sitzung. Am 01.02.2024 kam der Bescheid.",
     std::string("2024-03-01"), {}},
    {"request_after_session", "Antrag vom 12.06.2024", std::string("2024-06-01"),
     {"Datierter Vorgang liegt nach der Sitzung (12.06.2024)"}},
    {"invitation_after_session", "Einladung zum 12.06.2024", std::string("2024-06-01"),
     {"Datierter Vorgang liegt nach der Sitzung (12.06.2024)"}},
    {"request_without_preposition_word", "Antrag 12.06.2024", std::string("2024-06-01"), {}},
    {"request_before_session", "Antrag vom 12.05.2024", std::string("2024-06-01"), {}},
    {"range_with_bis", "vom 10.05.2024 bis 01.05.2024", std::nullopt,
     {"Datumszeitraum endet vor seinem Beginn (10.05.2024 bis 01.05.2024)"}},
    {"range_with_dash", "10.05.2024 – 01.05.2024", std::nullopt,
     {"Datumszeitraum endet vor seinem Beginn (10.05.2024 bis 01.05.2024)"}},
    {"range_bis_zum", "Gültig 10.05.2024 BIS ZUM 01.05.2024", std::nullopt,
     {"Datumszeitraum endet vor seinem Beginn (10.05.2024 bis 01.05.2024)"}},
    {"range_forward", "vom 01.05.2024 bis 10.05.2024", std::nullopt, {}},
    {"not_a_range", "10.05.2024 und 01.05.2024", std::nullopt, {}},
    {"no_session_no_relative_checks", "heute, am 03.04.2024; Antrag vom 12.06.2024", std::nullopt, {}},
    {"unreadable_session_date", "heute, am 03.04.2024", std::string("04.04.2024"), {}},
    {"empty_session_date", "heute, am 03.04.2024", std::string(""), {}},
    {"no_dates", "Der Rat beschließt einstimmig.", std::string("2024-04-04"), {}},
    {"empty_text", "", std::string("2024-04-04"), {}},
    {"same_problem_once", "am 31.02.2023 am 31.02.2023", std::nullopt, {"Unmögliches Kalenderdatum 31.02.2023"}},
};

// The row's name becomes part of the test name. GoogleTest accepts only letters, digits and
// underscores there and requires each name to be unique, so new rows must keep to that.
INSTANTIATE_TEST_SUITE_P(Cases, CalendarProblemTable, ::testing::ValuesIn(PROBLEM_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CalendarProblems, TextsOfImpossibleDate) {
  const auto problems = find_calendar_problems(std::string_view("am 31.02.2023"), std::nullopt);
  ASSERT_EQ(problems.size(), 1u);
  const auto& p = problems[0];
  EXPECT_EQ(p.category, "Kalenderdatum");
  EXPECT_EQ(p.severity, "Fehler");
  EXPECT_EQ(p.full_problem,
            "Die Angabe 31.02.2023 ist kein gültiges Kalenderdatum. Tag, Monat oder Schaltjahr passen nicht "
            "zusammen.");
  // The text is shorter than the window around a date, so the match text is the whole input.
  EXPECT_EQ(p.match_text, "am 31.02.2023");
}

// 12 May 2025 was a Monday. The message names both the weekday written and the one calculated, so
// the calendar arithmetic is checked along with the wording.
TEST(CalendarProblems, TextsOfWeekday) {
  const auto problems = find_calendar_problems(std::string_view("Dienstag, 12.05.2025"), std::nullopt);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].severity, "Fehler");
  EXPECT_EQ(problems[0].full_problem,
            "Im Text steht Dienstag bei 12.05.2025; dieses Datum war tatsächlich ein Montag.");
}

// The hint at the end depends on the wording: "morgen" names the calculated day, 2024-04-04 plus
// one, "heute" names the session day, and "nächste Sitzung" can only give a direction. The date at
// fault is quoted as written, the session in ISO form.
TEST(CalendarProblems, TextsOfRelativeWording) {
  const auto tomorrow = find_calendar_problems(std::string_view("morgen den 06.04.2024"), std::string("2024-04-04"));
  ASSERT_EQ(tomorrow.size(), 1u);
  // Wording that depends on the session date is only a warning, unlike an impossible date, a wrong
  // weekday or a reversed range, which are errors.
  EXPECT_EQ(tomorrow[0].severity, "Warnung");
  EXPECT_EQ(tomorrow[0].full_problem,
            "Die Formulierung 'morgen' bezieht sich auf die Sitzung am 2024-04-04. Das genannte Datum 06.04.2024 "
            "müsste daher 2024-04-05 sein.");
  const auto today = find_calendar_problems(std::string_view("heute, am 03.04.2024"), std::string("2024-04-04"));
  ASSERT_EQ(today.size(), 1u);
  EXPECT_EQ(today[0].full_problem,
            "Die Formulierung 'heute' bezieht sich auf die Sitzung am 2024-04-04. Das genannte Datum 03.04.2024 "
            "müsste daher dem Sitzungstag 2024-04-04 entsprechen.");
  const auto next = find_calendar_problems(std::string_view("nächste Sitzung am 01.02.2024"), std::string("2024-03-01"));
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].full_problem,
            "Die Formulierung 'nächste Sitzung' bezieht sich auf die Sitzung am 2024-03-01. Das genannte Datum "
            "01.02.2024 müsste daher nach dem Sitzungstag liegen.");
}

TEST(CalendarProblems, TextsOfDatedRequestAndRange) {
  const auto request = find_calendar_problems(std::string_view("Antrag vom 12.06.2024"), std::string("2024-06-01"));
  ASSERT_EQ(request.size(), 1u);
  EXPECT_EQ(request[0].severity, "Warnung");
  EXPECT_EQ(request[0].full_problem,
            "Der unmittelbar als Antrag, Einladung oder Stand bezeichnete Vorgang trägt 12.06.2024, die Sitzung "
            "fand jedoch bereits am 2024-06-01 statt.");
  // A range is checked against itself, so it needs no session date.
  const auto range = find_calendar_problems(std::string_view("vom 10.05.2024 bis 01.05.2024"), std::nullopt);
  ASSERT_EQ(range.size(), 1u);
  EXPECT_EQ(range[0].severity, "Fehler");
  EXPECT_EQ(range[0].full_problem, "Der erkannte Zeitraum beginnt am 2024-05-10, endet aber bereits am 2024-05-01.");
  // The match text reaches beyond the two dates and includes the "vom" before them.
  EXPECT_EQ(range[0].match_text, "vom 10.05.2024 bis 01.05.2024");
}

TEST(CalendarProblems, MatchTextIsCollapsedWindowOf170Characters) {
  // The 30 umlauts make character and byte positions differ: the date starts at character 206 (30
  // + 2 + 170 + 4) but at byte 236. A window cut by mixing the two would be shifted by 30 and fail
  // the comparison.
  const std::string before = repeat("ä", 30) + "\n\n" + repeat("b", 170);
  const std::string after = repeat("c", 170) + "\t\tüberschuss";
  const std::string text = before + " am 31.02.2023 " + after;
  const auto problems = find_calendar_problems(std::string_view(text), std::nullopt);
  ASSERT_EQ(problems.size(), 1u);
  // 170 characters before the date: 166 b, the blank and "am ", the same after.
  EXPECT_EQ(problems[0].match_text, repeat("b", 166) + " am 31.02.2023 " + repeat("c", 169));
}

// Problems of single dates come first, in the order the dates stand in the text, and ranges follow
// at the end. The range here starts with the very first date and is still reported last; the dates
// themselves are not sorted either, as 12.06. comes before 03.06.
TEST(CalendarProblems, OrderIsPerMentionThenRanges) {
  const char* text =
      "Dienstag, 12.05.2025 bis 01.05.2025. Antrag vom 12.06.2025 und heute, am 03.06.2025 beraten.";
  const auto problems = find_calendar_problems(std::string_view(text), std::string("2025-06-02"));
  EXPECT_EQ(summaries(problems), (std::vector<std::string>{
                                     "Wochentag passt nicht zu 12.05.2025",
                                     "Datierter Vorgang liegt nach der Sitzung (12.06.2025)",
                                     "Zeitbezug 'heute' passt nicht zu 03.06.2025",
                                     "Datumszeitraum endet vor seinem Beginn (12.05.2025 bis 01.05.2025)",
                                 }));
}

// A range needs two real dates. 01.02.2024 is one, but without a value for the start there is
// nothing to compare it with, so a single problem remains.
TEST(CalendarProblems, ImpossibleDateIsCheckedByNoOtherRule) {
  // Neither the weekday nor the range rule may look at 30.02.2024.
  const auto problems =
      find_calendar_problems(std::string_view("Montag, den 30.02.2024 bis 01.02.2024"), std::string("2024-01-01"));
  EXPECT_EQ(summaries(problems), (std::vector<std::string>{"Unmögliches Kalenderdatum 30.02.2024"}));
}

// Runs the rules together on a realistic text, where correct statements must stay silent:
// 14.11.2023 was a Tuesday and is the session day itself, and 07.12.2023 was a Thursday after the
// session. The impossible 31.11. stands behind the reversed range in the text but is listed before
// it, because ranges come last.
TEST(CalendarProblems, PassageOfMinutes) {
  const char* text =
      "Niederschrift über die 12. Sitzung des Bau- und Umweltausschusses\n"
      "Sitzung: Bau- und Umweltausschuss am 14.11.2023\n"
      "Sitzungstermin: Dienstag, 14.11.2023, 18:00 Uhr\n"
      "TOP 3 Antrag vom 20.11.2023 der Fraktion auf Sanierung der Turnhalle\n"
      "Die Ausschreibung läuft vom 01.12.2023 bis 15.11.2023. Die Abnahme ist am 31.11.2023 vorgesehen.\n"
      "Die nächste Sitzung findet am Donnerstag, 07.12.2023 statt.\n";
  const auto problems = find_calendar_problems(std::string_view(text), std::string("2023-11-14"));
  EXPECT_EQ(summaries(problems), (std::vector<std::string>{
                                     "Datierter Vorgang liegt nach der Sitzung (20.11.2023)",
                                     "Unmögliches Kalenderdatum 31.11.2023",
                                     "Datumszeitraum endet vor seinem Beginn (01.12.2023 bis 15.11.2023)",
                                 }));
}

// Only the date on the invitation, four days after the session, is a problem. The announced
// 19.09.2024 equals the session day and was a Thursday as stated.
TEST(CalendarProblems, InvitationDatedAfterSession) {
  const char* text =
      "Einladung zur 5. Sitzung des Gemeinderates\n"
      "Ich lade Sie herzlich ein. Die Sitzung findet am Donnerstag, den 19.09.2024 statt.\n"
      "Einladung vom 23.09.2024, gez. Bürgermeisterin";
  const auto problems = find_calendar_problems(std::string_view(text), std::string("2024-09-19"));
  EXPECT_EQ(summaries(problems),
            (std::vector<std::string>{"Datierter Vorgang liegt nach der Sitzung (23.09.2024)"}));
}

TEST(CalendarProblems, AsDictKeepsFieldNames) {
  const auto problems = find_calendar_problems(std::string_view("am 31.02.2023"), std::nullopt);
  ASSERT_EQ(problems.size(), 1u);
  const auto dict = problems[0].as_dict();
  // The size is asserted first because the last check reads index 4. First and last position are
  // compared, so the order of the fields matters to this test and not only their names.
  ASSERT_EQ(dict.size(), 5u);
  EXPECT_EQ(dict[0], (std::pair<std::string, std::string>{"category", "Kalenderdatum"}));
  EXPECT_EQ(dict[4].first, "match_text");
}

}  // namespace
}  // namespace quorvia::analysis
