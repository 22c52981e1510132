// Deadline checks: absolute deadlines after "bis", relative ones counted from the
// session day, their statuses and German notes, and the stored row identity.
#include "analysis/deadline_consistency/deadline_consistency.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "analysis/calendar_consistency/calendar_consistency.h"
#include "portal/common/text.h"

namespace quorvia::analysis {
namespace {

// The returned checks must own their strings: most callers pass a literal, so the temporary
// std::string behind the view is gone before the fields are compared.
std::vector<DeadlineCheck> checks_of(const std::string& text, const std::optional<std::string>& session) {
  return find_deadline_checks(std::string_view(text), session);
}

// One row holds a text with exactly one "bis" deadline, the session day it is judged against, and
// the expected ISO date and status.
struct AbsoluteCase {
  const char* name;
  const char* text;
  // Three states matter here: an ISO day, nullopt for no stored day, and a string in another form
  // such as "10.04.2024", which is treated like a missing day.
  std::optional<std::string> session;
  const char* explicit_date;
  const char* status;
};

// CTest lists each case by its name instead of the struct's raw bytes.
void PrintTo(const AbsoluteCase& c, std::ostream* os) { *os << c.name; }

class AbsoluteDeadlineTable : public ::testing::TestWithParam<AbsoluteCase> {};

// Runs once per row of ABSOLUTE_CASES. An absolute deadline is read and not calculated, so
// computed_date has to stay empty whatever the status.
TEST_P(AbsoluteDeadlineTable, StatusOfTheOneDeadline) {
  const auto& c = GetParam();
  const auto checks = checks_of(c.text, c.session);
  // ASSERT rather than EXPECT, because checks[0] below would read past the end of an empty result.
  ASSERT_EQ(checks.size(), 1u) << c.text;
  EXPECT_EQ(checks[0].rule_name, "Absolute Frist");
  EXPECT_EQ(checks[0].explicit_date, c.explicit_date);
  EXPECT_EQ(checks[0].computed_date, "");
  EXPECT_EQ(checks[0].status, c.status) << c.text;
}

// The status follows from two questions. Is the date before the session day? If not, it is
// "plausibel", and the session day itself counts as not before. If it is, duty wording decides:
// 2024-03-15 against 2024-04-10 with "einzureichen" gives "auffällig", while "Der Vertrag galt
// bis" gives "nicht eindeutig". "Frist" counts as duty wording only as a whole word, so "Fristen"
// and "Fristablauf" do not trigger it. Without a usable session day the result is "nicht
// eindeutig".
const AbsoluteCase ABSOLUTE_CASES[] = {
    {"past_duty", "Die Unterlagen sind bis zum 15.03.2024 einzureichen.", std::string("2024-04-10"), "2024-03-15",
     "auffällig"},
    {"past_history", "Der Vertrag galt bis 31.12.2023.", std::string("2024-04-10"), "2023-12-31", "nicht eindeutig"},
    {"future", "Die Mittel stehen bis zum 30.06.2024 bereit.", std::string("2024-04-10"), "2024-06-30", "plausibel"},
    {"session_day_itself", "Die Auslegung dauert bis 10.04.2024.", std::string("2024-04-10"), "2024-04-10",
     "plausibel"},
    {"named_month_future", "Einwendungen können bis zum 31. März 2025 erhoben werden.", std::string("2025-02-20"),
     "2025-03-31", "plausibel"},
    {"named_month_past_duty", "Stellungnahmen sind bis zum 31. März 2025 vorzulegen.", std::string("2025-04-10"),
     "2025-03-31", "auffällig"},
    {"spaetestens_bis", "Die Rechnung ist spätestens bis 01.03.2024 zu zahlen.", std::string("2024-04-10"),
     "2024-03-01", "auffällig"},
    {"bis_spaetestens_am", "Der Bericht folgt bis spätestens am 01.03.2024.", std::string("2024-04-10"),
     "2024-03-01", "auffällig"},
    {"fristen_is_not_normative", "Fristen: Abgabe bis zum 15.03.2024, Fristablauf beachten.",
     std::string("2024-04-10"), "2024-03-15", "nicht eindeutig"},
    {"frist_word_is_normative", "Die Frist lief bis zum 15.03.2024.", std::string("2024-04-10"), "2024-03-15",
     "auffällig"},
    {"no_session", "Die Unterlagen sind bis zum 15.03.2024 einzureichen.", std::nullopt, "2024-03-15",
     "nicht eindeutig"},
    {"unreadable_session", "Die Unterlagen sind bis zum 15.03.2024 einzureichen.", std::string("10.04.2024"),
     "2024-03-15", "nicht eindeutig"},
};

// GoogleTest accepts only unique names made of ASCII letters, digits and underscores here, which
// is why a row is called "spaetestens_bis" and not spelled with an umlaut.
INSTANTIATE_TEST_SUITE_P(Cases, AbsoluteDeadlineTable, ::testing::ValuesIn(ABSOLUTE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// Covers the wording of the four notes an absolute deadline can get in these cases: past duty, no
// session day, past without duty, and not past. The notes are compared literally, so rewording one
// means changing it here too.
TEST(AbsoluteDeadline, FieldsAndNotes) {
  const std::string text = "Die Unterlagen sind bis zum 15.03.2024 einzureichen.";
  const auto past = checks_of(text, std::string("2024-04-10"));
  ASSERT_EQ(past.size(), 1u);
  // Only 28 characters stand before the date, fewer than the 35 the phrase may reach back, so it
  // starts at the beginning of the text. It ends with the date and leaves out "einzureichen".
  EXPECT_EQ(past[0].phrase, "Die Unterlagen sind bis zum 15.03.2024");
  EXPECT_EQ(past[0].anchor_date, "2024-04-10");
  EXPECT_EQ(past[0].note, "Die als künftige Pflicht formulierte Frist 2024-03-15 liegt vor dem Sitzungstag 2024-04-10.");
  // The sentence is far shorter than the context window on both sides of the date, so the context
  // is the whole text.
  EXPECT_EQ(past[0].context, text);

  // With no session day the anchor is an empty string, and the note says that no comparison was
  // possible instead of naming a date.
  const auto unknown = checks_of(text, std::nullopt);
  ASSERT_EQ(unknown.size(), 1u);
  EXPECT_EQ(unknown[0].anchor_date, "");
  EXPECT_EQ(unknown[0].note, "Ohne eindeutig gespeicherten Sitzungstag ist die Frist nicht zeitlich vergleichbar.");

  const auto history = checks_of("Der Vertrag galt bis 31.12.2023.", std::string("2024-04-10"));
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].note,
            "Das Fristdatum liegt vor der Sitzung, kann im Kontext aber einen historischen Vorgang beschreiben.");
  // A bare "bis zum" with a date is enough for a deadline; no verb or full sentence is needed.
  const auto future = checks_of("bis zum 30.06.2024", std::string("2024-04-10"));
  ASSERT_EQ(future.size(), 1u);
  EXPECT_EQ(future[0].note, "Die ausdrückliche Frist liegt nicht vor dem Sitzungstag.");
}

// The 35 characters are counted in the raw text, before whitespace is collapsed. From "rwaltung"
// up to the date there are 8+1+4+1+3+1+7 characters, two line breaks and the 8 of "bis zum ",
// which makes 35. The "ä" counts as one character, so counting UTF-8 bytes would cut elsewhere.
// The cut may fall inside a word.
TEST(AbsoluteDeadline, PhraseStarts35CharactersBeforeTheDate) {
  const std::string text = "Nach Prüfung durch die Verwaltung sind die Anträge\n\nbis zum 30.06.2024 einzureichen.";
  const auto checks = checks_of(text, std::string("2024-04-10"));
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].phrase, "rwaltung sind die Anträge bis zum 30.06.2024");
}

// Each text misses one condition: no "bis" at all, a count of days before the session, a word
// between "bis" and the date that is not accepted, "bis" as the tail of another word, and a day
// that is not in the calendar (31 February).
TEST(AbsoluteDeadline, DatesWithoutBisAreNoDeadlines) {
  for (const char* text : {"am 30.06.2024", "zum 30.06.2024", "Anträge sind spätestens 14 Tage vor der Sitzung einzureichen.",
                           "bis einschließlich 30.06.2024", "Abis 30.06.2024", "bis zum 31.02.2024"}) {
    EXPECT_TRUE(checks_of(text, std::string("2024-04-10")).empty()) << text;
  }
}

// A relative deadline is anchored at the session day, and its phrase runs from "innerhalb" to the
// event it refers to. The rest of the sentence appears only in the context.
TEST(RelativeDeadline, FourWeeksAfterDecision) {
  const std::string text = "Die Maßnahme ist innerhalb von vier Wochen nach Beschlussfassung umzusetzen.";
  const auto checks = checks_of(text, std::string("2024-03-01"));
  ASSERT_EQ(checks.size(), 1u);
  const auto& c = checks[0];
  EXPECT_EQ(c.rule_name, "Relative Frist");
  EXPECT_EQ(c.phrase, "innerhalb von vier Wochen nach Beschlussfassung");
  EXPECT_EQ(c.anchor_date, "2024-03-01");
  EXPECT_EQ(c.explicit_date, "");
  // Four weeks are 28 calendar days: 1 March plus 28 gives 29 March.
  EXPECT_EQ(c.computed_date, "2024-03-29");
  EXPECT_EQ(c.status, "berechnet");
  EXPECT_EQ(c.note, "Aus dem Sitzungstag ergibt sich rechnerisch 2024-03-29.");
  EXPECT_EQ(c.context, text);
}

// A written date after the wording is compared with the calculated 2024-03-29. A gap of 17 days
// (15 April) makes the check "auffällig", while one day (30 March) is still tolerated and stays
// "berechnet".
TEST(RelativeDeadline, ExplicitDateNearbyDecidesStatus) {
  // The words "bis 15.04.2024" form an absolute deadline of their own, so this text gives two
  // checks, and the same date also serves the relative one as its explicit date.
  const auto far = checks_of("innerhalb von vier Wochen nach Beschlussfassung, also bis 15.04.2024", std::string("2024-03-01"));
  ASSERT_EQ(far.size(), 2u);  // the absolute deadline first
  EXPECT_EQ(far[0].rule_name, "Absolute Frist");
  EXPECT_EQ(far[1].status, "auffällig");
  EXPECT_EQ(far[1].explicit_date, "2024-04-15");
  EXPECT_EQ(far[1].computed_date, "2024-03-29");
  EXPECT_EQ(far[1].note,
            "Aus 4 Wochen ab 2024-03-01 ergibt sich 2024-03-29, im selben Zusammenhang steht jedoch 2024-04-15.");

  // In brackets and without "bis" the date yields no absolute check, yet the relative check still
  // picks it up.
  const auto near = checks_of("innerhalb von vier Wochen nach Beschlussfassung (30.03.2024)", std::string("2024-03-01"));
  ASSERT_EQ(near.size(), 1u);
  EXPECT_EQ(near[0].status, "berechnet");
  EXPECT_EQ(near[0].explicit_date, "2024-03-30");
}

// The explicit date is looked for only behind the wording, and the distance is counted from the
// end of the phrase to the start of the date.
TEST(RelativeDeadline, NearestExplicitDateWindow) {
  const std::string session = "2024-03-01";
  // A date before the wording does not count, nor one more than 180 characters after it.
  const auto before = checks_of("Am 15.04.2024: innerhalb von vier Wochen nach Beschlussfassung", session);
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(before[0].explicit_date, "");
  const std::string gap(181, 'x');
  // One blank, 179 x and another blank put the date 181 characters behind the phrase, one too
  // many.
  const auto beyond = checks_of("innerhalb von vier Wochen nach Beschlussfassung " + gap.substr(0, 179) + " 15.04.2024", session);
  ASSERT_EQ(beyond.size(), 1u);
  EXPECT_EQ(beyond[0].explicit_date, "");
  EXPECT_EQ(beyond[0].status, "berechnet");
  // With 178 x the distance is exactly 180, which is still inside the window.
  const auto edge = checks_of("innerhalb von vier Wochen nach Beschlussfassung " + gap.substr(0, 178) + " 15.04.2024", session);
  ASSERT_EQ(edge.size(), 1u);
  EXPECT_EQ(edge[0].explicit_date, "2024-04-15");
  // The closest of several dates wins.
  const auto several = checks_of("innerhalb von vier Wochen nach Beschlussfassung, d. h. 29.03.2024, nicht 15.04.2024", session);
  // Neither date follows "bis", so there is no absolute check. The nearer one equals the
  // calculated day, and the later 15 April does not turn the status into "auffällig".
  ASSERT_EQ(several.size(), 1u);
  EXPECT_EQ(several[0].explicit_date, "2024-03-29");
  EXPECT_EQ(several[0].status, "berechnet");
}

// The session is a plain string here because every row has one; the missing session day has its
// own test below. An empty computed_date means that no day was worked out.
struct RelativeCase {
  const char* name;
  const char* text;
  const char* session;
  const char* computed_date;
  const char* status;
};

// CTest lists each case by its name instead of the struct's raw bytes.
void PrintTo(const RelativeCase& c, std::ostream* os) { *os << c.name; }

class RelativeDeadlineTable : public ::testing::TestWithParam<RelativeCase> {};

TEST_P(RelativeDeadlineTable, ComputedDate) {
  const auto& c = GetParam();
  const auto checks = checks_of(c.text, std::string(c.session));
  ASSERT_EQ(checks.size(), 1u) << c.text;
  EXPECT_EQ(checks[0].computed_date, c.computed_date) << c.text;
  EXPECT_EQ(checks[0].status, c.status) << c.text;
}

// Months are added by calendar month, and the day is cut to the end of a shorter target month: 31
// January 2024 plus one month is 29 February, 31 August plus six months is 28 February 2025. Days
// and weeks are added as plain days, so 28 December plus 7 is 4 January. Number words and upper
// case, "ZWÖLF" included, are understood. Working days are recognised but get no date.
const RelativeCase RELATIVE_CASES[] = {
    {"month_to_leap_day", "innerhalb von einem Monat nach Beschluss", "2024-01-31", "2024-02-29", "berechnet"},
    {"months_over_year_end", "innerhalb von 2 Monaten ab der Sitzung", "2024-12-31", "2025-02-28", "berechnet"},
    {"twelve_months_word", "INNERHALB ZWÖLF MONATEN NACH DER SITZUNG", "2024-05-15", "2025-05-15", "berechnet"},
    {"calendar_days", "innerhalb von 14 Kalendertagen nach der Sitzung", "2024-03-01", "2024-03-15", "berechnet"},
    {"one_week", "innerhalb von einer Woche nach dem Beschluss", "2024-12-28", "2025-01-04", "berechnet"},
    {"single_day", "innerhalb 1 Tag ab Sitzung", "2024-02-28", "2024-02-29", "berechnet"},
    {"working_days", "innerhalb von 10 Werktagen nach der Sitzung", "2024-03-01", "", "nicht eindeutig"},
    {"plural_without_n", "innerhalb 3 Tage ab Sitzung", "2024-03-01", "2024-03-04", "berechnet"},
    {"singular_working_day", "innerhalb von einem Werktag nach der Sitzung", "2024-03-01", "", "nicht eindeutig"},
    {"months_plural", "innerhalb von sechs Monaten nach Beschlussfassung", "2024-08-31", "2025-02-28", "berechnet"},
};

INSTANTIATE_TEST_SUITE_P(Cases, RelativeDeadlineTable, ::testing::ValuesIn(RELATIVE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// The check for working days still records the written date after it, although there is no
// calculated day to compare it with. The first of the two checks is the absolute one from "bis
// 15.03.2024".
TEST(RelativeDeadline, WorkingDaysKeepExplicitDate) {
  const auto checks = checks_of("innerhalb von 10 Werktagen nach der Sitzung, somit bis 15.03.2024", std::string("2024-03-01"));
  ASSERT_EQ(checks.size(), 2u);
  EXPECT_EQ(checks[1].computed_date, "");
  EXPECT_EQ(checks[1].explicit_date, "2024-03-15");
  EXPECT_EQ(checks[1].note, "Werktage werden ohne ausdrückliche Feiertags- und Wochenendregel nicht geraten.");
}

// Unsupported wordings give no check at all, not an unclear one: the genitive "eines Monats", a
// period without an event, a count of 1000, "binnen", and a period before the session.
TEST(RelativeDeadline, NotRecognised) {
  for (const char* text : {"innerhalb eines Monats nach Beschluss", "innerhalb von vier Wochen",
                           "innerhalb von 1000 Tagen nach Beschluss", "binnen vier Wochen nach Beschlussfassung",
                           "spätestens 14 Tage vor der Sitzung"}) {
    EXPECT_TRUE(checks_of(text, std::string("2024-03-01")).empty()) << text;
  }
}

// Without a session day the relative check is still reported so that the reference stays visible,
// but it also leaves out the written 15.04.2024. This differs from the working-day case, where the
// explicit date is kept.
TEST(RelativeDeadline, WithoutSessionDateAllDatesEmpty) {
  const auto checks = checks_of("innerhalb von vier Wochen nach Beschlussfassung bis 15.04.2024", std::nullopt);
  ASSERT_EQ(checks.size(), 2u);
  EXPECT_EQ(checks[0].rule_name, "Absolute Frist");
  EXPECT_EQ(checks[0].status, "nicht eindeutig");
  EXPECT_EQ(checks[0].anchor_date, "");
  const auto& r = checks[1];
  EXPECT_EQ(r.rule_name, "Relative Frist");
  EXPECT_EQ(r.anchor_date, "");
  EXPECT_EQ(r.explicit_date, "");
  EXPECT_EQ(r.computed_date, "");
  EXPECT_EQ(r.status, "nicht eindeutig");
  EXPECT_EQ(r.note, "Der Bezug ist erkennbar, aber der Sitzungstag fehlt.");
}

// Both matches have the same phrase and dates, and the text is so short that both context windows
// cover all of it. The two records are therefore equal in all fields and collapse into one.
TEST(DeadlineChecks, SameRecordTwiceIsKeptOnce) {
  const auto checks =
      checks_of("innerhalb von 3 Tagen nach Sitzung; innerhalb von 3 Tagen nach Sitzung", std::string("2024-03-01"));
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].computed_date, "2024-03-04");
}

// The window is cut first and collapsed afterwards. Behind the date the blank and the tab use up 2
// of the 190 characters, leaving 188 z.
TEST(DeadlineChecks, ContextIsCollapsedWindowOf190Characters) {
  const std::string text = std::string(200, 'a') + "\n\n bis zum 30.06.2024 \t" + std::string(200, 'z');
  const auto checks = checks_of(text, std::string("2024-04-10"));
  ASSERT_EQ(checks.size(), 1u);
  // 190 characters before the date: 179 a, the line breaks and blank collapse, "bis zum ".
  EXPECT_EQ(checks[0].context, std::string(179, 'a') + " bis zum 30.06.2024 " + std::string(188, 'z'));
  // The phrase reaches back 35 characters: 8 for "bis zum ", 3 for the line breaks and blank, and
  // so 24 a.
  EXPECT_EQ(checks[0].phrase, std::string(24, 'a') + " bis zum 30.06.2024");
}

// The result lists the absolute deadlines in text order and then the relative one. "vom
// 03.03.2025" opens a range and gives no check; only its end after "bis" does.
TEST(DeadlineChecks, PassageOfNotice) {
  const char* text =
      "Öffentliche Bekanntmachung\n"
      "Der Entwurf des Bebauungsplans liegt vom 03.03.2025 bis zum 04.04.2025 im Rathaus aus. "
      "Stellungnahmen sind bis zum 31. März 2025 schriftlich einzureichen. Die Verwaltung hat das "
      "Ergebnis innerhalb von zwei Monaten nach Beschlussfassung bekannt zu machen.";
  const auto checks = checks_of(text, std::string("2025-02-20"));
  ASSERT_EQ(checks.size(), 3u);
  EXPECT_EQ(checks[0].explicit_date, "2025-04-04");
  EXPECT_EQ(checks[0].status, "plausibel");
  EXPECT_EQ(checks[1].explicit_date, "2025-03-31");
  EXPECT_EQ(checks[1].status, "plausibel");
  EXPECT_EQ(checks[2].rule_name, "Relative Frist");
  // Two calendar months after 20 February. Both written dates stand before this wording, so
  // neither is held against it.
  EXPECT_EQ(checks[2].computed_date, "2025-04-20");
  EXPECT_EQ(checks[2].status, "berechnet");
}

// A caller that already has the date mentions can hand them in and must get the same checks as the
// overload that finds them itself. The mentions have to come from the very text that is passed
// along.
TEST(DeadlineChecks, SharedMentionsGiveTheSameResult) {
  const std::u32string text = text::to_u32("Die Unterlagen sind bis zum 15.03.2024 einzureichen.");
  const auto mentions = date_mentions(std::u32string_view(text));
  const auto a = find_deadline_checks(std::u32string_view(text), mentions, std::string("2024-04-10"));
  const auto b = find_deadline_checks(std::u32string_view(text), std::string("2024-04-10"));
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(b.size(), 1u);
  // Comparing the dictionaries covers the whole record at once, so a difference in any listed
  // field is noticed.
  EXPECT_EQ(a[0].as_dict(), b[0].as_dict());
  EXPECT_TRUE(checks_of("", std::string("2024-04-10")).empty());
}

// The expected digest is a fixed literal. Changing which fields are hashed, their order or how
// they are joined would give existing rows new keys, and this test would fail.
TEST(DeadlineChecks, KeyIsSha256OfIdentityFields) {
  DeadlineCheck check;
  check.rule_name = "Absolute Frist";
  check.phrase = "bis zum 30.06.2024";
  check.context = "Die Mittel sind bis zum 30.06.2024 abzurufen.";
  check.status = "plausibel";  // not part of the identity
  EXPECT_EQ(deadline_key("17", "42", check), "90b43ac3c880fd0649b13b5b926588510e71c45879be0e88c8b83cdd8bfaca53");
}

// The dictionary is an ordered list of pairs, so the position of a field matters as well as its
// name: "rule_name" comes first and "context" last of eight.
TEST(DeadlineChecks, AsDictKeepsFieldNames) {
  const auto checks = checks_of("bis zum 30.06.2024", std::string("2024-04-10"));
  ASSERT_EQ(checks.size(), 1u);
  const auto dict = checks[0].as_dict();
  ASSERT_EQ(dict.size(), 8u);
  EXPECT_EQ(dict[0].first, "rule_name");
  EXPECT_EQ(dict[7], (std::pair<std::string, std::string>{"context", "bis zum 30.06.2024"}));
}

}  // namespace
}  // namespace quorvia::analysis
