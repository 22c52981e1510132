// Session times and excused absences read from realistic German minutes and notices.
#include "analysis/session_derivations/session_derivations.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace quorvia::analysis {
namespace {

using std::nullopt;
using Opt = std::optional<std::string>;

// normalize_clock takes an hour and a minute split by a dot or a colon and returns them as
// zero-padded "HH:MM". The part after the dot is minutes, not a fraction: "9.5" becomes "09:05",
// not half past nine. Blanks around the text are dropped. Texts that are not such a clock, or that
// leave the range 00:00 to 23:59, give nullopt rather than an error.
TEST(SessionClock, NormalizesClockTexts) {
  struct Case {
    // Optional, so that a missing value can go in as well as an empty text; both are expected to
    // give nullopt.
    Opt input;
    Opt expected;
  };
  const std::vector<Case> cases = {
      {"9.5", "09:05"},
      {"7:30", "07:30"},
      {" 19.00 ", "19:00"},
      {"0:00", "00:00"},
      {"23:59", "23:59"},
      {"\u0661\u0669:\u0660\u0660", "19:00"},  // decimal digits of another script
      {"24:00", nullopt},
      {"12:60", nullopt},
      {"12:30:00", nullopt},
      {"1930", nullopt},
      {":30", nullopt},
      {"19:", nullopt},
      {"19 Uhr", nullopt},
      {"-1:30", nullopt},
      {"99999999999999999999:00", nullopt},
      {"", nullopt},
      {"   ", nullopt},
      {nullopt, nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_clock(c.input), c.expected) << (c.input ? *c.input : "<none>");
  }
}

// clock_minutes counts minutes since midnight and accepts the same loose spellings as
// normalize_clock. session_duration_minutes subtracts two such counts, and an invalid or missing
// side makes the whole result nullopt.
TEST(SessionClock, MinutesAndDurations) {
  EXPECT_EQ(clock_minutes("00:00"), 0);
  EXPECT_EQ(clock_minutes("23:59"), 1439);
  // Read as 09:05, so 9 * 60 + 5 = 545.
  EXPECT_EQ(clock_minutes("9.5"), 545);
  EXPECT_EQ(clock_minutes("24:00"), nullopt);

  EXPECT_EQ(session_duration_minutes("19:00", "21:15"), 135);
  // 15 - 1410 = -1395 is negative, so a day of 1440 minutes is added: 45.
  EXPECT_EQ(session_duration_minutes("23:30", "00:15"), 45);  // ends after midnight
  // Equal times mean no duration, not a full day. The next case is the other edge: an end one
  // minute before the start gives -1 + 1440 = 1439, the longest result possible.
  EXPECT_EQ(session_duration_minutes("18:00", "18:00"), 0);
  EXPECT_EQ(session_duration_minutes("18:01", "18:00"), 1439);
  EXPECT_EQ(session_duration_minutes("24:00", "01:00"), nullopt);
  EXPECT_EQ(session_duration_minutes("19:00", ""), nullopt);
  // Start and end may also arrive as optionals, with the start still in its dotted spelling. A
  // missing end must give nullopt and not be counted as midnight.
  const Opt stored_start = "19.00";
  const Opt missing;
  EXPECT_EQ(session_duration_minutes(stored_start, Opt("21:00")), 120);
  EXPECT_EQ(session_duration_minutes(stored_start, missing), nullopt);
}

// Present values are quoted and missing ones shown as a bare dash, so a failure message tells an
// empty string from nullopt.
std::string show(const std::optional<std::string>& value) { return value ? "\"" + *value + "\"" : "-"; }

}  // namespace

// GoogleTest finds PrintTo by argument-dependent lookup in the namespace of the printed type. That
// lookup does not reach into an unnamed namespace, which is why the unnamed namespace is closed
// before this function and opened again after the next one. Moved inside, it would be ignored in
// failure messages.
void PrintTo(const SessionTimes& t, std::ostream* os) {
  *os << "{" << show(t.start_time) << ", " << show(t.end_time) << ", " << show(t.start_source) << ", "
      << show(t.end_source) << "}";
}

// The fields are printed without quotes, so an empty group or function shows as nothing between
// two bars.
void PrintTo(const AbsenceRecord& r, std::ostream* os) {
  *os << "{" << r.person_name << " | " << r.group_name << " | " << r.function << " | " << r.absence_type << "}";
}

namespace {

// One row of the table below. The name appears in the failure message, and the kind is the
// document kind that both steers the reading and prefixes the source labels.
struct TimesCase {
  std::string name;
  std::string text;
  std::string kind;
  // Filled in the order start time, end time, start source, end source. An empty {} expects that
  // nothing was found.
  SessionTimes expected;
};

// ASCII only, so bytes and characters count alike.
std::string filler(std::size_t n) {
  // Whole sentences of 44 characters are added until the length is reached, then the surplus is
  // cut. For 300 that is seven sentences, 308 characters, cut back to 300, so the text may stop in
  // the middle of a word.
  std::string text;
  while (text.size() < n) text += "Die Gemeindevertretung beraet den Haushalt. ";
  return text.substr(0, n);
}

// The rows fix an order of precedence. A start and end found as a pair win and both carry the
// source "Sitzungsdauer". Otherwise start and end are looked up separately, and either may stay
// missing. For invitations and notices a date phrase such as "um 18.30 Uhr" supplies the start
// when no start pattern matches; minutes never use it.
TEST(SessionTimesExtraction, TableOfMinutesAndNotices) {
  // Two rows need a closer look. The pair 08:00 to 17:00 spans nine hours and is refused as a
  // pair, yet the same times return through the separate patterns, so only the source labels show
  // which path ran. In the row with three closing times, 20:10 and 21:45 match the "schließt"
  // wording and 22:00 another one; the "schließt" pattern decides, and its last match, 21:45, wins
  // although 22:00 is later.
  const std::vector<TimesCase> cases = {
      {"duration sentence", "Niederschrift\nSitzungsdauer: 19.00 - 21.15 Uhr\nAnwesend: ...", "Niederschrift",
       {"19:00", "21:15", "Niederschrift: Sitzungsdauer", "Niederschrift: Sitzungsdauer"}},
      {"duration over midnight", "Dauer der Sitzung: 23:30 bis 0:15 Uhr", "Niederschrift",
       {"23:30", "00:15", "Niederschrift: Sitzungsdauer", "Niederschrift: Sitzungsdauer"}},
      {"too long a pair falls back to start and closing sentence",
       "Dauer der Sitzung: 08:00 bis 17:00 Uhr\nBeginn: 08:00 Uhr\nTOP 1 ...\n"
       "Die Vorsitzende schließt die Sitzung um 17:00 Uhr.",
       "Niederschrift",
       {"08:00", "17:00", "Niederschrift: Sitzungsbeginn", "Niederschrift: Schlusssatz"}},
      {"begin and end within 160 characters form a pair",
       "Beginn der Sitzung: 18.00 Uhr\nOrt: Rathaus, Sitzungssaal\nEnde der Sitzung: 20.30 Uhr", "Niederschrift",
       {"18:00", "20:30", "Niederschrift: Sitzungsdauer", "Niederschrift: Sitzungsdauer"}},
      {"begin and end far apart are read separately",
       "Beginn: 18:00 Uhr\n" + filler(300) + "\nEnde der Sitzung: 20:30 Uhr", "Niederschrift",
       {"18:00", "20:30", "Niederschrift: Sitzungsbeginn", "Niederschrift: Schlusssatz"}},
      {"last closing sentence of the first matching pattern wins",
       "Beginn: 19:00 Uhr\n" + filler(200) +
           "\nDer Vorsitzende schließt die öffentliche Sitzung um 20:10 Uhr.\n" + filler(200) +
           "\nEnde der Sitzung: 22:00 Uhr\nDer Vorsitzende schließt die nichtöffentliche Sitzung um 21:45 Uhr.",
       "Niederschrift",
       {"19:00", "21:45", "Niederschrift: Sitzungsbeginn", "Niederschrift: Schlusssatz"}},
      {"closing phrase with 'wird ... geschlossen'", "Die Sitzung wird um 21.05 Uhr geschlossen.", "Niederschrift",
       {nullopt, "21:05", nullopt, "Niederschrift: Schlusssatz"}},
      {"end of public part", "Ende der öffentlichen Sitzung: 20:05 Uhr", "Niederschrift",
       {nullopt, "20:05", nullopt, "Niederschrift: Schlusssatz"}},
      {"Sitzungsbeginn and Sitzungsende", "Sitzungsbeginn: 17.30 Uhr\n" + filler(400) + "\nSitzungsende: 19.10 Uhr",
       "Niederschrift",
       {"17:30", "19:10", "Niederschrift: Sitzungsbeginn", "Niederschrift: Schlusssatz"}},
      {"letter case ignored", "BEGINN: 19.00 UHR", "Niederschrift",
       {"19:00", nullopt, "Niederschrift: Sitzungsbeginn", nullopt}},
      {"soft hyphens removed", "Sitzungs\u00ADdauer: 19:00 \u2013 21:30 Uhr", "Niederschrift",
       {"19:00", "21:30", "Niederschrift: Sitzungsdauer", "Niederschrift: Sitzungsdauer"}},
      {"start phrase after 12000 characters is not found", filler(12000) + "Beginn: 19:00 Uhr", "Niederschrift", {}},
      {"a pair is found anywhere", filler(20000) + "Sitzungsdauer: 19:00 - 21:00 Uhr", "Niederschrift",
       {"19:00", "21:00", "Niederschrift: Sitzungsdauer", "Niederschrift: Sitzungsdauer"}},
      {"invitation date phrase",
       "Einladung\nzur Sitzung der Gemeindevertretung am Dienstag, 12.03.2024, um 18.30 Uhr im Rathaus", "Einladung",
       {"18:30", nullopt, "Einladung: Terminangabe", nullopt}},
      {"notice date phrase, kind compared case-folded", "Die Sitzung findet um 19:00 Uhr statt.", "AUSHANG",
       {"19:00", nullopt, "AUSHANG: Terminangabe", nullopt}},
      {"invitation date phrase only within 4000 characters", filler(4000) + "um 18:30 Uhr", "Einladung", {}},
      {"start pattern beats the date phrase", "am 12.03.2024 um 18:30 Uhr\nBeginn: 19:00 Uhr", "Einladung",
       {"19:00", nullopt, "Einladung: Sitzungsbeginn", nullopt}},
      {"minutes ignore date phrases", "Die Sitzung fand um 18:30 Uhr statt.", "Niederschrift", {}},
      {"missing kind", "Beginn: 19:00 Uhr", "", {"19:00", nullopt, "Dokument: Sitzungsbeginn", nullopt}},
      {"kind is trimmed", "Beginn: 19:00 Uhr", "  Niederschrift ",
       {"19:00", nullopt, "Niederschrift: Sitzungsbeginn", nullopt}},
      {"empty text", "", "Niederschrift", {}},
      {"white space only", " \n\u00a0\t", "Niederschrift", {}},
  };
  for (const auto& c : cases) {
    // The kind is trimmed for the label but keeps its spelling, as "AUSHANG: Terminangabe" shows,
    // and an empty kind is labelled "Dokument".
    EXPECT_EQ(extract_session_times(c.text, c.kind), c.expected) << c.name;
  }
}

// Builds an expected record. The absence type is fixed to "entschuldigt", because excused absences
// are what these tests expect from extract_absences.
AbsenceRecord absent(std::string name, std::string group = {}, std::string function = {}) {
  return AbsenceRecord{std::move(name), std::move(group), std::move(function), "entschuldigt"};
}

// Follows one section from its marker to "Tagesordnung". Names before the marker or after the
// agenda heading are left out, even a known one such as Peter Lustig. Unexcused people are left
// out too, whether the word stands on their own line or in a heading above them; note that
// "unentschuldigt" contains "entschuldigt", so a plain substring search would be wrong.
TEST(AbsenceExtraction, RealisticMinutesSection) {
  const std::string minutes =
      "Niederschrift über die Sitzung der Gemeindevertretung\n"
      "Anwesend:\nHerr Peter Lustig\n"
      "Entschuldigt fehlten:\n"
      "Gemeindevertreter:\n"
      "Herr Dr. Klaus Weber\n"
      "Frau Maria Beirat-Lange Mitglied\n"
      "- Herr Hans Meier, Bürgermeister\n"
      "Nicht stimmberechtigte Mitglieder\n"
      "\u2022 Frau Anna Schmidt stellv. Bürgermeisterin\n"
      "Herr Dr. klaus WEBER\n"
      "Herr Karl Ohne unentschuldigt\n"
      "Unentschuldigt fehlt:\n"
      "Herr Otto Fehl\n"
      "Tagesordnung:\n"
      "Herr Nach Tagesordnung\n";
  // The doubled blank in the first name must not prevent a match, and the empty entry must not
  // match everything.
  const std::vector<std::string> known = {"Maria  Beirat-Lange", "Hans Meier", "", "Peter Lustig"};
  // Records come in document order. Klaus Weber's second line differs in letter case and lacks
  // nothing else, so the first record stays, with the group under which it was found.
  const std::vector<AbsenceRecord> expected = {
      absent("Dr. Klaus Weber", "Gemeindevertreter"),
      absent("Maria Beirat-Lange", "Gemeindevertreter", "Mitglied"),
      absent("Hans Meier", "Gemeindevertreter", "Bürgermeister"),
      absent("Anna Schmidt", "Nicht stimmberechtigte Mitglieder", "stellv. Bürgermeisterin"),
  };
  EXPECT_EQ(extract_absences(minutes, known), expected);
}

// A line is split into name and function in two ways. Known names are tried first, the longest
// before its own prefixes, and the spelling of the list is returned. Without a usable known name
// the line is cut at the first role word.
TEST(AbsenceExtraction, NameMatchingCases) {
  struct Case {
    std::string name;
    std::string line;
    std::vector<std::string> known;
    AbsenceRecord expected;
  };
  // The first two rows show why known names matter: "Beirat" is a role word, so without the list
  // "Maria Beirat-Lange" is cut after "Maria" and the rest lands in the function.
  const std::vector<Case> cases = {
      {"known name containing a role word", "Frau Maria Beirat-Lange Mitglied", {"Maria Beirat-Lange"},
       absent("Maria Beirat-Lange", "", "Mitglied")},
      {"without the known name the role split cuts early", "Frau Maria Beirat-Lange Mitglied", {},
       absent("Maria", "", "Beirat-Lange Mitglied")},
      {"role split without known names", "Frau Anna Schmidt stellv. Bürgermeisterin", {},
       absent("Anna Schmidt", "", "stellv. Bürgermeisterin")},
      {"numbered deputy", "Herr Ulf Krause 1. stellv. Vorsitzender", {}, absent("Ulf Krause", "", "1. stellv. Vorsitzender")},
      {"a comma after a known name falls back to the role split", "Herr Hans Meier, Bürgermeister", {"Hans Meier"},
       absent("Hans Meier", "", "Bürgermeister")},
      {"longest known name first", "Herr Hans Peter Müller Vorsitz", {"Hans", "Hans Peter Müller", "Hans Peter"},
       absent("Hans Peter Müller", "", "Vorsitz")},
      {"known name as spelled in the list", "Frau maria beirat-lange Mitglied", {"Maria Beirat-Lange"},
       absent("Maria Beirat-Lange", "", "Mitglied")},
      {"known name alone", "Herrn Hans Meier", {"Hans Meier"}, absent("Hans Meier")},
      {"known name with ß, written with ss", "Herr Hans Weiss Mitglied", {"Hans Weiß"},
       absent("Hans Weiß", "", "Mitglied")},
      {"known name with ss, written with ß", "Herr Hans Weiß Mitglied", {"Hans Weiss"},
       absent("Hans Weiss", "", "Mitglied")},
      {"known name followed by a function with separators", "Herr Hans Meier ; Protokoll,", {"Hans Meier"},
       absent("Hans Meier", "", "Protokoll")},
      {"substitute", "Frau Eva Brandt vertreten durch Herrn Paul Roth", {},
       absent("Eva Brandt", "", "vertreten durch Herrn Paul Roth")},
      {"symbol-font dash and blanks trimmed", "\uF02D  Herr   Jan   Ott  ", {}, absent("Jan Ott")},
  };
  for (const auto& c : cases) {
    const auto records = extract_absences("Entschuldigt fehlen:\n" + c.line + "\n", c.known);
    // Must be an ASSERT, since records[0] does not exist when nothing was found. It also ends the
    // test, so later rows are not run after such a failure.
    ASSERT_EQ(records.size(), 1u) << c.name;
    EXPECT_EQ(records[0], c.expected) << c.name;
  }
}

TEST(AbsenceExtraction, MarkersSectionsAndLines) {
  EXPECT_TRUE(extract_absences("", {}).empty());
  // A known name alone is not enough; without a marker for excused absences there is no section to
  // read.
  EXPECT_TRUE(extract_absences("Anwesend:\nHerr Hans Meier\n", {"Hans Meier"}).empty());

  // Inline marker, other wording.
  EXPECT_EQ(extract_absences("Es fehlen entschuldigt: Herr Hans Meier\nTagesordnung\n1. Eröffnung", {}),
            std::vector<AbsenceRecord>{absent("Hans Meier")});
  // The marker is recognised in capitals and without a colon.
  EXPECT_EQ(extract_absences("ENTSCHULDIGT ABWESEND\nFrau Ute Lenz", {}), std::vector<AbsenceRecord>{absent("Ute Lenz")});

  // Without "Tagesordnung" the section ends 3000 characters after the marker.
  const std::string long_text = "Entschuldigt fehlten:\nHerr Max Frueh\n" + std::string(3000, 'x') + "\nHerr Moritz Spaet\n";
  // The run of 3000 x alone fills the limit, so Moritz Spaet lies beyond it although his line is
  // well formed.
  EXPECT_EQ(extract_absences(long_text, {}), std::vector<AbsenceRecord>{absent("Max Frueh")});

  // "Tagesordnung" only ends the section at a line start.
  EXPECT_EQ(extract_absences("Entschuldigt fehlten:\nHerr A Eins Protokoll zur Tagesordnung\n  Tagesordnung:\nHerr B Zwei", {}),
            std::vector<AbsenceRecord>{absent("A Eins", "", "Protokoll zur Tagesordnung")});

  // Every Unicode line break separates lines.
  const std::string breaks =
      "Entschuldigt fehlen:\u2028Herr A Eins\u2029Frau B Zwei\vHerr C Drei\u0085Frau D Vier\x1cHerr E Fuenf"
      "\fHerr F Sechs\rHerr G Sieben\r\nHerr H Acht\x1dHerr I Neun\x1eHerr J Zehn";
  const auto records = extract_absences(breaks, {});
  std::vector<std::string> names;
  for (const auto& r : records) names.push_back(r.person_name);
  // Comparing the names in order shows that no line was joined to its neighbour or lost, including
  // after "\r\n".
  EXPECT_EQ(names, (std::vector<std::string>{"A Eins", "B Zwei", "C Drei", "D Vier", "E Fuenf", "F Sechs", "G Sieben",
                                             "H Acht", "I Neun", "J Zehn"}));

  // Soft hyphens vanish, duplicates (case ignored) are listed once, empty names yield nothing.
  EXPECT_EQ(extract_absences("Entschuldigt\u00AD fehlten:\nHerr Hans Mei\u00ADer\nHerr HANS MEIER\nHerr , ;\n", {}),
            std::vector<AbsenceRecord>{absent("Hans Meier")});
}

// A heading sets the group for the names below it until the next heading. It is stored without its
// trailing colons, even when there are two, and it may come without a colon, like the last one.
TEST(AbsenceExtraction, GroupHeadings) {
  const std::string text =
      "Entschuldigt fehlten:\n"
      "Herr Vor Gruppe\n"
      "Von der Verwaltung:\n"
      "Frau Ina Amt Amtsdirektor\n"
      "Gäste (ohne Stimmrecht)::\n"
      "Herr Gerd Gast\n"
      "Sonstige Notiz\n"  // no heading: the group stays
      "Herr Ole Nach\n"
      "Kinder- und Jugendbeirat\n"
      "Frau Lea Jung\n";
  // The first name stands above any heading, so its group is empty. "Ina Amt Amtsdirektor" is cut
  // at the whole role word and not at the surname it begins with.
  const std::vector<AbsenceRecord> expected = {
      absent("Vor Gruppe"),
      absent("Ina Amt", "Von der Verwaltung", "Amtsdirektor"),
      absent("Gerd Gast", "Gäste (ohne Stimmrecht)"),
      absent("Ole Nach", "Gäste (ohne Stimmrecht)"),
      absent("Lea Jung", "Kinder- und Jugendbeirat"),
  };
  EXPECT_EQ(extract_absences(text, {}), expected);
}

}  // namespace
}  // namespace quorvia::analysis
