// Votes read from minutes text: the counts and judgement of single votes, the
// context block between neighbouring votes, agenda items and topics, the shared
// label numbering, and the rebuild of vote_results with its reviews (on hand-made
// rows and on a project scraped from the fixture portal) and the CSV export.
#include "analysis/quorvia_votes/quorvia_votes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "portal/common/text.h"
#include "portal/scraper/http.h"
#include "portal/scraper/scraper.h"
#include "portal/store/db.h"
#include "portal/setup/schema.h"
#include "portal/store/settings.h"
#include "support/fixture_portal.h"
#include "support/scraped_fixture.h"
#include "support/temp_project.h"

namespace quorvia::analysis {
namespace {

namespace fs = std::filesystem;
using portal::Connection;

using Count = std::optional<std::int64_t>;

// Runs a text the way the stored votes are made: vote_records cuts it into votes with no agenda,
// then analyze_block judges the chosen vote from its context and its eligibility context. Going
// through both steps means the cases also test where a vote's block begins and ends, which a
// direct call to analyze_block would skip.
BlockAnalysis analysis_of(const std::string& text, Count attendance, std::size_t vote = 1) {
  const auto records = vote_records(text, {});
  // vote counts from 1, hence the vote - 1 below. A text with too few labels throws, and the test
  // fails with the number of the missing vote instead of reading past the end of the vector.
  if (records.size() < vote) throw std::runtime_error("keine Abstimmung " + std::to_string(vote));
  const VoteRecord& record = records[vote - 1];
  return analyze_block(record.context, attendance, record.eligibility_context);
}

// One row of the table below. The rows are filled by position, so the order of the fields must not
// change without changing the rows. An empty Count expects that no number was read or derived,
// which is a different result from 0.
struct VoteCase {
  const char* name;
  std::string text;
  Count attendance;
  Count yes, no, abstain, total, eligible;
  const char* status;
  const char* comparison;
  const char* confidence;
  // 1 for numbers that fit, 0 for numbers that contradict the attendance, empty when there is
  // nothing to compare.
  Count consistent;
  // Last and with a default, so that rows without a plausibility message can leave it out.
  const char* issue = "";
};

// The sum exists when yes, no and abstentions are all known; one missing count leaves it empty and
// the comparison at "Nicht vergleichbar". A single count can still be checked without a sum: Ja=15
// against 12 present gives consistent 0 and a message, although the total stays empty.
TEST(VoteAnalysis, CountsAndJudgementOfSingleVotes) {
  const Count none;
  // Some rows traced: "explicit" adds 12 + 0 + 1 = 13 and meets the 13 present. In "unanimous with
  // bias" the yes count is derived from the 9 present, but one excluded member leaves 8 eligible,
  // so 9 is above 8 and the message appears. In "two excluded by count" 11 - 2 = 9 equals 9 + 0 +
  // 0. The "Anwesend: 10" inside a block replaces the session's 13, and 9 + 1 + 0 = 10 fits it.
  const std::vector<VoteCase> cases = {
      {"explicit", "Abstimmungsergebnis: Ja: 12 Nein: 0 Enthaltungen: 1", 13, 12, 0, 1, 13, 13, "Vollständig erkannt",
       "Stimmt überein", "Hoch", 1},
      {"unanimous", "Abstimmungsergebnis: einstimmig", 9, 9, 0, 0, 9, 9, "Vollständig abgeleitet", "Stimmt überein",
       "Mittel", 1},
      {"unanimous with bias", "Herr Meier erklärt sich für befangen. Abstimmungsergebnis: einstimmig", 9, 9, 0, 0, 9, 8,
       "Vollständig abgeleitet", "Über Stimmberechtigten", "Niedrig", 0,
       "Ja=9 übersteigt Anwesend/Stimmberechtigt=8; die Zahl kann zum Folgetext statt zum Stimmenfeld gehören."},
      {"dashes", "Abstimmungsergebnis: Ja: – Nein: – Enthaltungen: –", 3, 0, 0, 0, 0, 3, "Vollständig erkannt",
       "Unter Anwesenheit", "Mittel", 0},
      {"colon without count wins", "Abstimmungsergebnis: Ja: einstimmig, 12 Ja-Stimmen; Nein: 0 Enthaltungen: 0", 12,
       none, 0, 0, none, 12, "Teilweise erkannt", "Nicht vergleichbar", "Niedrig", none},
      {"count after a colon belongs to its field", "Abstimmungsergebnis: Ja: 5 Nein: 2 Enthaltungen", 7, 5, 2, none,
       none, 7, "Teilweise erkannt", "Nicht vergleichbar", "Niedrig", none},
      {"nothing readable", "Abstimmungsergebnis: siehe Anlage", 7, none, none, none, none, 7,
       "Nicht zuverlässig lesbar", "Nicht vergleichbar", "Niedrig", none},
      {"count above attendance", "Abstimmungsergebnis: Ja: 15 Nein: 1", 12, 15, 1, none, none, 12, "Teilweise erkannt",
       "Nicht vergleichbar", "Niedrig", 0,
       "Ja=15 übersteigt Anwesend/Stimmberechtigt=12; die Zahl kann zum Folgetext statt zum Stimmenfeld gehören."},
      {"block attendance replaces the session's", "Anwesend: 10 Abstimmungsergebnis: Ja: 9 Nein: 1 Enthaltungen: 0",
       13, 9, 1, 0, 10, 10, "Vollständig erkannt", "Stimmt überein", "Hoch", 1},
      {"no attendance", "Abstimmungsergebnis: Ja: 9 Nein: 1 Enthaltungen: 0", none, 9, 1, 0, 10, none,
       "Vollständig erkannt", "Anwesenheit fehlt", "Hoch", none},
      {"two excluded by count",
       "2 Mitglieder nehmen gemäß § 22 nicht an der Abstimmung teil. Abstimmungsergebnis: Ja: 9 Nein: 0 Enthaltungen: 0",
       11, 9, 0, 0, 9, 9, "Vollständig erkannt", "Stimmt nach Ausschluss überein", "Mittel", 1},
      {"30-digit count", "Abstimmungsergebnis: Ja: 123456789012345678901234567890 Nein: 0 Enthaltungen: 0", 9, none, 0,
       0, none, 9, "Teilweise erkannt", "Nicht vergleichbar", "Niedrig", none},
      {"no-break spaces, CR LF and words", "Abstimmungsergebnis:\r\nJa:\u00a0zwölf\r\nNein: keine\r\nEnthaltungen: eine",
       13, 12, 0, 1, 13, 13, "Vollständig erkannt", "Stimmt überein", "Hoch", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const BlockAnalysis a = analysis_of(c.text, c.attendance);
    // The optionals are compared whole, so a count read as 0 where none was expected fails the
    // row, and so does the reverse.
    EXPECT_EQ(a.yes, c.yes);
    EXPECT_EQ(a.no, c.no);
    EXPECT_EQ(a.abstain, c.abstain);
    EXPECT_EQ(a.vote_total, c.total);
    EXPECT_EQ(a.eligible_attendance, c.eligible);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.comparison, c.comparison);
    EXPECT_EQ(a.confidence, c.confidence);
    EXPECT_EQ(a.numbers_consistent, c.consistent);
    EXPECT_EQ(a.plausibility_issue, c.issue);
  }
}

// A dash after the label is a real 0 and must not be skipped, or the search would run on to the 1
// of "Ja: 1". Without the colon, as in "anwesend waren 14", there is no value at all, which leaves
// the session's attendance in force.
TEST(VoteAnalysis, BlockAttendanceDashIsZero) {
  EXPECT_EQ(extract_block_attendance("davon anwesend: – Ja: 1"), 0);
  EXPECT_EQ(extract_block_attendance("Anwesende: 14"), 14);
  EXPECT_EQ(extract_block_attendance("anwesend waren 14"), std::nullopt);
}

// The count says how many members are taken off the attendance, the note keeps the sentences that
// speak of an exclusion. The two are independent: a sentence can be kept as a note while it adds 0
// to the count, as with "1 Mitgliedsgemeinde".
TEST(VoteAnalysis, Exclusions) {
  struct Case {
    const char* text;
    std::int64_t count;
    const char* note;
  };
  // Two named persons give 2, a number before the noun gives that number, and a denial such as
  // "keine Befangenheit" gives neither count nor note. In the last row a semicolon ends a sentence
  // too: the middle part about leaving the room is dropped, and the two remaining sentences are
  // joined with one blank.
  const std::vector<Case> cases = {
      {"Herr Meier und Frau Schulz erklären sich für befangen.", 2,
       "Herr Meier und Frau Schulz erklären sich für befangen."},
      {"Es liegt keine Befangenheit vor. Der Rat berät.", 0, ""},
      {"2 Mitglieder nehmen gemäß § 22 nicht an der Abstimmung teil.", 2,
       "2 Mitglieder nehmen gemäß § 22 nicht an der Abstimmung teil."},
      // A count before the noun in the singular counts as well as one before the plural.
      {"1 Mitglied nimmt nach § 22 GO nicht an der Abstimmung teil.", 1,
       "1 Mitglied nimmt nach § 22 GO nicht an der Abstimmung teil."},
      {"1 Gemeindevertreterin erklärt sich für befangen.", 1, "1 Gemeindevertreterin erklärt sich für befangen."},
      {"3 Gemeindevertreterinnen sind befangen.", 3, "3 Gemeindevertreterinnen sind befangen."},
      {"1 Stadtvertreter ist von der Abstimmung ausgeschlossen.", 1,
       "1 Stadtvertreter ist von der Abstimmung ausgeschlossen."},
      {"1 Stadtvertreterin ist befangen.", 1, "1 Stadtvertreterin ist befangen."},
      // A longer word is not the noun: without a name nobody is counted.
      {"1 Mitgliedsgemeinde ist befangen.", 0, "1 Mitgliedsgemeinde ist befangen."},
      // The sentence split after "Dr." leaves a sentence naming nobody after Herr/Frau.
      {"Herr Meier und Frau Dr. Schulz erklären sich für befangen.", 0, "Schulz erklären sich für befangen."},
      // Names are told apart case-folded: Meier and MEIER are one person.
      {"Herr Meier ist befangen. Herr  Meier verlässt den Raum; Herr MEIER ist befangen.", 1,
       "Herr Meier ist befangen. Herr MEIER ist befangen."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Exclusion e = extract_exclusion(c.text);
    EXPECT_EQ(e.count, c.count);
    EXPECT_EQ(e.note, c.note);
  }
}

// number_value trims blanks, ignores case including umlauts, reads a dash as 0 and accepts leading
// zeros. "ein" is no number although "einer" is. A run of 30 digits does not fit into 64 bits and
// gives no value instead of a cut or wrapped one.
TEST(VoteAnalysis, NumberTokens) {
  EXPECT_EQ(NUMBER_WORDS.size(), 27u);
  EXPECT_EQ(number_value(" Einer "), 1);
  EXPECT_EQ(number_value("ein"), std::nullopt);
  EXPECT_EQ(number_value("—"), 0);
  EXPECT_EQ(number_value("0012"), 12);
  EXPECT_EQ(number_value("FÜNF"), 5);
  EXPECT_EQ(number_value("123456789012345678901234567890"), std::nullopt);
  // Five-letter words in table order, "einer" right after "einen".
  EXPECT_NE(NUMBER_TOKEN.find("|einen|einer|sechs|zwölf|keine|"), std::string::npos) << NUMBER_TOKEN;
}

// The source tells apart three outcomes: "explicit" for a number that was read, "empty" for a
// label with a colon whose value is no number, and "missing" when no label with a usable value is
// found.
TEST(VoteAnalysis, LabeledNumberSources) {
  EXPECT_EQ(extract_labeled_number("Ja: 4", VOTE_LABELS.yes).source, "explicit");
  EXPECT_EQ(extract_labeled_number("Ja: viele", VOTE_LABELS.yes).source, "empty");
  EXPECT_EQ(extract_labeled_number("keine Zahl", VOTE_LABELS.yes).source, "missing");
  // The number may also stand before its label, and "Gegenstimmen" counts as a no label.
  EXPECT_EQ(extract_labeled_number("mit 3 Gegenstimmen", VOTE_LABELS.no).value, 3);
  // The 2 follows the colon of "Nein", so it is already taken and must not be read as "2
  // Enthaltungen".
  EXPECT_EQ(extract_labeled_number("Nein: 2 Enthaltungen", VOTE_LABELS.abstain).source, "missing");
}

// a vote does not read the counts of the vote before it.
TEST(VoteAnalysis, NeighbouringVotesKeepTheirOwnCounts) {
  // The second vote has no counts of its own, just "einstimmig". If its block reached back over
  // the first label, it would pick up 12, 1 and 0.
  const std::string text =
      "TOP 7 Bauantrag Lindenstraße 4 Abstimmungsergebnis: Ja: 12 Nein: 1 Enthaltungen: 0 TOP 8 Kita-Gebühren "
      "Beschluss: Die Gebührensatzung wird beschlossen. Abstimmungsergebnis: einstimmig";
  const BlockAnalysis top7 = analysis_of(text, 13, 1);
  // Comparing tuples checks the four values in one step and prints them together on failure.
  EXPECT_EQ(std::tie(top7.yes, top7.no, top7.abstain, top7.attendance), std::tuple(Count(12), Count(1), Count(0), Count(13)));
  EXPECT_EQ(top7.status, "Vollständig erkannt");
  EXPECT_EQ(top7.comparison, "Stimmt überein");
  EXPECT_EQ(top7.confidence, "Hoch");
  // "einstimmig" turns the 13 present into 13 yes votes with 0 no and 0 abstentions. A derived
  // result reaches "Mittel", while the counts written out for TOP 7 reach "Hoch".
  const BlockAnalysis top8 = analysis_of(text, 13, 2);
  EXPECT_EQ(std::tie(top8.yes, top8.no, top8.abstain, top8.attendance), std::tuple(Count(13), Count(0), Count(0), Count(13)));
  EXPECT_EQ(top8.status, "Vollständig abgeleitet");
  EXPECT_EQ(top8.comparison, "Stimmt überein");
  EXPECT_EQ(top8.confidence, "Mittel");

  // The key still uses the block as it starts 220 characters before the label.
  const auto records = vote_records(text, {});
  // Asserted, not expected, because the lines below index both records.
  ASSERT_EQ(records.size(), 2u);
  // The second label starts at character 152, counted from 0. That is less than 220, so the key's
  // block begins at the start of the text and its first 120 characters are those of the whole
  // text, including the first vote's counts.
  EXPECT_EQ(records[1].key_context, text::char_substr(text, 0, 120));
  // The context for reading counts is cut differently from the one for the key: it holds the
  // vote's own resolution but stops short of the previous vote's numbers. Changing the key's cut
  // to match would give stored votes new keys and separate them from their reviews.
  EXPECT_NE(records[1].context.find("Beschluss: Die Gebührensatzung"), std::string::npos);
  EXPECT_EQ(records[1].context.find("Ja: 12"), std::string::npos);
  // The evidence runs from the label up to the next "Beschluss:", so the heading of TOP 8 is still
  // part of it.
  EXPECT_EQ(records[0].evidence, "Abstimmungsergebnis: Ja: 12 Nein: 1 Enthaltungen: 0 TOP 8 Kita-Gebühren");
  // The decision is the text between "Beschluss:" and the label.
  EXPECT_EQ(records[1].decision_text, "Die Gebührensatzung wird beschlossen.");
}

TEST(VoteAnalysis, CommonPhrasesOfMinutes) {
  // "bei einer Enthaltung" reads like "bei 1 Enthaltung".
  const BlockAnalysis word = analysis_of("Abstimmungsergebnis: einstimmig bei einer Enthaltung", 13);
  // The same sentence with a digit serves as the yardstick for the word form.
  const BlockAnalysis digit = analysis_of("Abstimmungsergebnis: einstimmig bei 1 Enthaltung", 13);
  // Pinned to a number as well, since the comparison below would also hold if both forms failed to
  // read the abstention.
  EXPECT_EQ(word.abstain, 1);
  EXPECT_EQ(std::tie(word.yes, word.no, word.abstain, word.status, word.comparison, word.confidence),
            std::tie(digit.yes, digit.no, digit.abstain, digit.status, digit.comparison, digit.confidence));

  // A word split at a line end with a soft hyphen or a hyphen is one label.
  for (const char* text : {"Abstimmungs\u00ad\nergebnis: Ja: 7 Nein: 2", "Abstimmungs-\nergebnis: Ja: 7 Nein: 2"}) {
    SCOPED_TRACE(text);
    // A split label that was not joined would yield no vote, and analysis_of would throw; this
    // check reports it as a plain failure first.
    ASSERT_EQ(vote_records(text, {}).size(), 1u);
    const BlockAnalysis a = analysis_of(text, 9);
    EXPECT_EQ(a.yes, 7);
    EXPECT_EQ(a.no, 2);
  }

  // Counts before the label still count when no earlier label is near.
  const BlockAnalysis before =
      analysis_of("Mit 10 Ja-Stimmen, 2 Nein-Stimmen und 1 Enthaltung – Abstimmungsergebnis: mehrheitlich", 13);
  // The three numbers stand before their nouns and before the label itself, so the context must
  // reach backwards from the label.
  EXPECT_EQ(std::tie(before.yes, before.no, before.abstain), std::tuple(Count(10), Count(2), Count(1)));
}

// Soft hyphens vanish together with blanks behind them, other runs of whitespace become one blank,
// and the ends are trimmed.
TEST(VoteText, Normalisation) {
  EXPECT_EQ(normalized_text(""), "");
  // A hyphen attached to a word and followed by whitespace is removed with that whitespace,
  // whether it is a line end or a plain blank: "Umwelt-" and "ausschuss" join, and so do "Bau-"
  // and "und".
  EXPECT_EQ(normalized_text("  Bau- und\u00a0Umwelt-\r\n ausschuss\t"), "Bauund Umweltausschuss");
  EXPECT_EQ(normalized_text("Ab\u00ad stimmung Ab\u00adstimmung"), "Abstimmung Abstimmung");
  // With a blank in front, the hyphen is a dash between words and stays.
  EXPECT_EQ(normalized_text("Straße - Weg"), "Straße - Weg");
}

// Labels are recognised even when split or written in capitals, yet their positions count
// characters of the text as stored, not of its normalised form. Code that marks a label in the
// stored text depends on that.
TEST(VoteText, LabelPositionsPointIntoTheStoredText) {
  const std::string stored = "Ä Abstim-\nmungsergebnis: ÖÖ\r\n Abstimmungsergebnis:x ABSTIMMUNGSERGEBNIS : 1";
  const auto positions = vote_label_positions(stored);
  ASSERT_EQ(positions.size(), 3u);
  // Positions count code points, so the text is widened before cutting. In UTF-8 the leading "Ä"
  // takes two bytes, and each position after it would be off.
  const std::u32string wide = text::to_u32(stored);
  // "Ä" and a blank put the start at 2. The split label takes 6 + 2 + 13 characters, the colon and
  // the blank 2 more: 23 in the stored text, so the end, which is exclusive, is 25.
  EXPECT_EQ(positions[0], (VoteLabelPosition{1, 2, 25}));  // the label, colon and one blank
  EXPECT_EQ(text::to_u8(wide.substr(positions[1].start, positions[1].end - positions[1].start)), "Abstimmungsergebnis:");
  EXPECT_EQ(positions[1].ordinal, 2u);
  // A blank between label and colon is allowed and lies inside the range.
  EXPECT_EQ(text::to_u8(wide.substr(positions[2].start, positions[2].end - positions[2].start)), "ABSTIMMUNGSERGEBNIS : ");
  // The same numbering as the stored votes.
  const auto records = vote_records(stored, {});
  ASSERT_EQ(records.size(), positions.size());
  // A vote's stored vote_index can therefore be used to look up its label by ordinal. If one side
  // found a label that the other misses, later votes would point to the wrong place.
  for (std::size_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i].vote_index, positions[i].ordinal);

  EXPECT_TRUE(vote_label_positions("").empty());
  // The colon must follow the exact word; the plural is no label.
  EXPECT_TRUE(vote_label_positions("Abstimmungsergebnisse: keine").empty());
  // Labels at both ends of the text and 10 characters apart.
  const auto tight = vote_records("Abstimmungsergebnis:Abstimmungsergebnis: Ja: 1", {});
  // The second label begins right where the first ends, so the first vote's evidence is nothing
  // but its own label.
  ASSERT_EQ(tight.size(), 2u);
  EXPECT_EQ(tight[0].evidence, "Abstimmungsergebnis:");
  // A label with no text behind it still makes a vote.
  EXPECT_EQ(vote_records("Text Abstimmungsergebnis:", {}).size(), 1u);
}

// A vote belongs to the last heading before its label, and a heading needs the number together
// with the title. The number is matched without the "Ö" of the agenda, in forms such as "TOP 1",
// "TOP 2:" and "3.".
TEST(VoteText, AgendaItemsAndTopics) {
  // The title of Ö 2 carries "Beschluss: Aufstellung", which the minutes do not repeat. The title
  // has to be cut before that word, or the heading would not be found; topic_full shows the cut
  // form.
  const std::vector<AgendaItem> agenda = {
      {"Ö 1", "Eröffnung der Sitzung"},
      {"Ö 2", "Bebauungsplan Nr. 12 „Am Mühlenbach“ Beschluss: Aufstellung"},
      {"", "Ohne Nummer"},
      {"Ö 3", "Straße"},
  };
  const std::string text =
      "TOP 1 Eröffnung der Sitzung Der Vorsitzende eröffnet. Abstimmungsergebnis: einstimmig "
      "TOP 2: Bebauungsplan Nr. 12 „Am Mühlenbach“ Erläuterung. Abstimmungsergebnis: Ja: 5 "
      "Eine Erwähnung von Bebauungsplan Nr. 12 „Am Mühlenbach“ ohne Nummer. Abstimmungsergebnis: Ja: 6 "
      "3. STRASSE Abstimmungsergebnis: Ja: 1";
  const auto records = vote_records(text, agenda);
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].agenda_top, "Ö 1");
  EXPECT_EQ(records[0].topic_full, "Eröffnung der Sitzung");
  EXPECT_EQ(records[1].agenda_top, "Ö 2");
  EXPECT_EQ(records[1].topic_full, "Bebauungsplan Nr. 12 „Am Mühlenbach“");
  EXPECT_EQ(records[2].agenda_top, "Ö 2");  // a mention without its number is no heading
  EXPECT_EQ(records[3].agenda_top, "Ö 3");  // case-folded: "STRASSE" is "straße"
  // Without a heading before the label the topic stays empty, even though an agenda is given.
  EXPECT_EQ(vote_records("Abstimmungsergebnis: Ja: 1", agenda)[0].topic_full, "");

  // The leading number and the standing phrase "Beratung und Beschlussfassung über" say nothing
  // about the subject and are dropped.
  EXPECT_EQ(topic_core("TOP Ö 4.1: Beratung und Beschlussfassung über den Haushalt"), "den Haushalt");
  const std::string long_title =
      "Bebauungsplan Nr. 147 „Östlich der Bahnhofstraße“ mit örtlichen Bauvorschriften, Abwägung der Stellungnahmen "
      "und Satzung";
  // Guards the example: it must be well over the limit for the shortening below to happen.
  ASSERT_EQ(text::char_length(long_title), 120u);
  const std::string core = topic_core(long_title);
  // The cut falls between words. Up to "Abwägung" there are 89 characters, 90 with the ellipsis;
  // adding " der" would make 94 and pass the 93 checked below.
  EXPECT_EQ(core, "Bebauungsplan Nr. 147 „Östlich der Bahnhofstraße“ mit örtlichen Bauvorschriften, Abwägung…");
  EXPECT_LE(text::char_length(core), 93u);
  // Drops the leading dash and the part from "; Vorlage:" on, but keeps the number, which
  // topic_core removes.
  EXPECT_EQ(clean_agenda_title(" - TOP 3: Haushalt; Vorlage: 12"), "TOP 3: Haushalt");
}

// Titles of one number that start at the same place: the first agenda item whose
// whole heading stands before the label wins, as with one search per title.
TEST(VoteText, HeadingsAtOnePlaceGoToTheFirstFittingAgendaItem) {
  const AgendaItem budget_statute{"Ö 3", "Haushaltssatzung 2024"};
  const AgendaItem budget{"Ö 3", "Haushalt"};
  const AgendaItem award{"Ö 12", "Vergabe der Arbeiten"};
  // agenda_for_position is called directly here, so the search text has to be given in the folded
  // form that it expects.
  struct Case {
    const char* name;
    std::string search_text;  // case-folded, as the text before a label
    std::vector<AgendaItem> agenda;
    std::string expected_title;
  };
  // "Haushalt" is the beginning of "Haushaltssatzung 2024", so both titles match at one place and
  // the agenda order decides. When the text ends at "haushaltssatz", the long title is incomplete
  // and the short one is left. Between different places the later one wins: "12)" comes after
  // "3.", whatever the agenda order.
  const std::vector<Case> cases = {
      {"first in agenda order", "top 3 haushaltssatzung 2024 wird beraten", {budget_statute, budget}, "Haushaltssatzung 2024"},
      {"order swapped", "top 3 haushaltssatzung 2024 wird beraten", {budget, budget_statute}, "Haushalt"},
      {"longer title cut by the label", "top 3 haushaltssatz", {budget_statute, budget}, "Haushalt"},
      {"later heading wins", "3. haushalt beraten. 12) vergabe der arbeiten", {award, budget}, "Vergabe der Arbeiten"},
      {"number missing", "haushaltssatzung 2024", {budget_statute, budget}, ""},
  };
  for (const auto& c : cases) {
    const auto item = agenda_for_position(c.search_text, c.agenda);
    // No item found is compared as an empty title, which none of the agenda items has.
    EXPECT_EQ(item ? item->title : "", c.expected_title) << c.name;
  }
}

TEST(VoteText, LargeAndOddTexts) {
  std::string big;
  while (big.size() < 2'000'000) big += "Der Rat berät ausführlich über die Vorlage und nimmt sie zur Kenntnis. ";
  // The single label stands behind about two million bytes, so the whole text has to be gone
  // through to find it.
  big += "Abstimmungsergebnis: Ja: 3 Nein: 0 Enthaltungen: 0";
  const auto records = vote_records(big, {{"1", "Haushalt"}});
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(analysis_of(big, 3).vote_total, 3);
  // A long run that makes a backtracking pattern work hard reads as no match, not a failure.
  std::string hard = "Abstimmungsergebnis: " + std::string(200000, '1') + " Ja";
  // Just the absence of an exception is tested; the result of the analysis is left open.
  EXPECT_NO_THROW(analysis_of(hard, 3));
}

// --- the rebuild ---

class VoteRebuild : public ::testing::Test {
 protected:
  // Builds one session with 13 voting members, one staff member, one guest and two agenda items.
  // The tests count on the 13, for example in 12 + 0 + 1 = 13, so adding a voting member here
  // changes their expected results.
  void SetUp() override {
    project_ = std::make_unique<test_support::TempProject>();
    con_ = std::make_unique<Connection>(project_->connect());
    con_->execute(
        "INSERT INTO sessions (id, url, session_date, first_seen_at, last_seen_at) VALUES (1, 'u1', '2024-03-01', 't', 't')");
    // Person 0 is the chair with the type "Bürgermeister", the other twelve are ordinary voting
    // members; both kinds must be counted to reach 13.
    for (int p = 0; p < 13; ++p) {
      con_->execute(
          "INSERT INTO session_attendance (attendance_key, session_id, sort_order, group_name, person_name, "
          "collaboration_type, source_url, first_seen_at, last_seen_at) VALUES (?, 1, ?, ?, ?, ?, 'a', 't', 't')",
          {"k" + std::to_string(p), p, p == 0 ? "Vorsitz" : "Mitglieder", "Person " + std::to_string(p),
           p == 0 ? "Bürgermeister" : "stimmberechtigtes Mitglied"});
    }
    // Staff and guests do not vote.
    con_->execute(
        "INSERT INTO session_attendance (attendance_key, session_id, sort_order, group_name, person_name, "
        "collaboration_type, source_url, first_seen_at, last_seen_at) VALUES "
        "('v', 1, 20, 'Verwaltung', 'Frau Amt', 'Mitglied', 'a', 't', 't'), "
        "('g', 1, 21, 'Gäste', 'Herr Gast', 'Gast', 'a', 't', 't')");
    con_->execute(
        "INSERT INTO agenda_items (session_id, sort_order, top_no, title, first_seen_at, last_seen_at) VALUES "
        "(1, 1, 'Ö 1', 'Haushaltssatzung 2024', 't', 't'), (1, 2, 'Ö 2', 'Kita-Gebühren', 't', 't')");
    // Committed so that a rollback inside a test does not take the basic data with it.
    con_->commit();
  }

  // Stores a document and lists it once in session 1. An empty text is stored as NULL. The url is
  // made from the id, and nothing is committed: the test does that after its last insert.
  void add_document(std::int64_t id, const std::optional<std::string>& text, const std::string& kind = "Niederschrift",
                    const std::string& agenda_top = "") {
    con_->execute("INSERT INTO documents (id, url, text, first_seen_at, last_seen_at) VALUES (?, ?, ?, 't', 't')",
                  {id, "d" + std::to_string(id), text});
    add_appearance(id, kind, agenda_top);
  }
  // Lists an existing document in session 1 once more. The counter runs over all documents of a
  // test, so key, title and link show the order of the calls: the second call makes "a2" and
  // "Titel a2".
  void add_appearance(std::int64_t document, const std::string& kind, const std::string& agenda_top = "") {
    const std::string key = "a" + std::to_string(++appearances_);
    con_->execute(
        "INSERT INTO document_appearances (appearance_key, document_id, session_id, agenda_top, kind, title, url, "
        "first_seen_at, last_seen_at) VALUES (?, ?, 1, ?, ?, ?, ?, 't', 't')",
        {key, document, agenda_top, kind, "Titel " + key, "https://portal/" + key});
  }

  // The fixed order lets the tests address rows by index: by document id first, then by position
  // in the text.
  std::vector<portal::Row> votes() {
    return con_->query("SELECT * FROM vote_results ORDER BY document_id, vote_index");
  }

  // The order of these two members matters: con_ is declared later and so destroyed first, which
  // closes the connection before its project goes.
  std::unique_ptr<test_support::TempProject> project_;
  std::unique_ptr<Connection> con_;
  int appearances_ = 0;
};

// Documents 10 and 11 pass the selection; the others drop out for being too short, of another kind
// or without text. This is why the progress speaks of 2 and not of 5 documents.
TEST_F(VoteRebuild, RowsProgressAndAgendaIndexes) {
  const std::string minutes =
      "Niederschrift TOP 1 Haushaltssatzung 2024 Abstimmungsergebnis: Ja: 12 Nein: 0 Enthaltungen: 1 "
      "Änderungsantrag Abstimmungsergebnis: Ja: 3 Nein: 9 Enthaltungen: 1 Abstimmungsergebnis: einstimmig "
      "Allgemeines Abstimmungsergebnis: Ja: 1";
  add_document(10, "Vorab Abstimmungsergebnis: Ja: 1 und ein Text, der länger als dreißig Zeichen ist.");
  // The appearance says "Ö 9" while the text has the heading of TOP 1, to see which of them is
  // stored.
  add_document(11, minutes, "Niederschrift", "Ö 9");
  add_appearance(11, "Niederschrift");  // listed twice: one pair, the first appearance counts
  add_document(12, std::string(30, 'x'));  // too short
  add_document(13, "Abstimmungsergebnis: Ja: 1 in einer Vorlage, nicht in einer Niederschrift.", "Vorlage");
  add_document(14, std::nullopt);
  con_->commit();

  std::vector<std::tuple<std::int64_t, std::int64_t, std::string>> reported;
  const std::int64_t written = refresh_vote_results(*con_, "2024-03-05T10:00:00+01:00",
                                                    [&](std::int64_t c, std::int64_t t, const std::string& m) {
                                                      reported.emplace_back(c, t, m);
                                                    });
  // One vote from document 10 and four from document 11. The second appearance of document 11 must
  // not double its four.
  EXPECT_EQ(written, 5);
  // The refresh commits its own work, so callers need no commit after it.
  EXPECT_FALSE(con_->in_transaction());
  const std::vector<std::tuple<std::int64_t, std::int64_t, std::string>> expected_progress = {
      {0, 2, "Niederschriften für die Abstimmungsauswertung werden gelesen."},
      {1, 2, "Niederschriften: 1 von 2; Abstimmungen: 1."},
      {2, 2, "Niederschriften: 2 von 2; Abstimmungen: 5."}};
  // The first report comes before any document is read. Later reports carry the running sum of
  // votes, 1 and then 1 + 4 = 5.
  EXPECT_EQ(reported, expected_progress);

  const auto rows = votes();
  ASSERT_EQ(rows.size(), 5u);
  // Document 10 has no agenda heading and its appearance no TOP.
  EXPECT_EQ(rows[0].str("agenda_top"), "");
  EXPECT_EQ(rows[0].int_or("agenda_vote_index"), 1);
  // The three votes share one TOP from the start of the document, so the index within the TOP
  // equals the index within the document. The title and link come from "a2", the first appearance
  // of document 11.
  for (std::size_t i = 1; i <= 3; ++i) {
    EXPECT_EQ(rows[i].str("agenda_top"), "Ö 1");
    EXPECT_EQ(rows[i].int_or("agenda_vote_index"), static_cast<std::int64_t>(i));
    EXPECT_EQ(rows[i].int_or("vote_index"), static_cast<std::int64_t>(i));
    EXPECT_EQ(rows[i].str("topic_core"), "Haushaltssatzung 2024");
    EXPECT_EQ(rows[i].str("title"), "Titel a2");
    EXPECT_EQ(rows[i].str("source_url"), "https://portal/a2");
    EXPECT_EQ(rows[i].str("extracted_at"), "2024-03-05T10:00:00+01:00");
  }
  EXPECT_EQ(rows[1].int_or("attendance_count"), 13);
  EXPECT_EQ(rows[1].str("confidence"), "Hoch");
  EXPECT_EQ(rows[1].int_or("numbers_consistent"), 1);
  EXPECT_EQ(rows[3].str("extraction_status"), "Vollständig abgeleitet");
  // Derived from the 13 voting members, as the text just says "einstimmig".
  EXPECT_EQ(rows[3].int_or("yes_votes"), 13);
  // Without a heading of its own the appearance's TOP is stored; the agenda key
  // falls back to "Ohne TOP-Zuordnung" shared with other such votes.
  EXPECT_EQ(rows[4].str("agenda_top"), "Ö 1");
  EXPECT_EQ(rows[4].str("plausibility_issue"), "");
  // "Ja: 1" alone makes no sum; the column is NULL and not 1.
  EXPECT_TRUE(rows[4].is_null("vote_total"));
  // The key can be computed again from the ids, the vote's index and its key context. This text is
  // shorter than 120 characters, so the context is the whole of it.
  EXPECT_EQ(rows[0].str("vote_key"),
            vote_key(1, 10, 1, "Vorab Abstimmungsergebnis: Ja: 1 und ein Text, der länger als dreißig Zeichen ist."));
}

// Members excluded for bias leave the 13 voting members present with fewer eligible
// voters, whether the minutes name one member or several.
TEST_F(VoteRebuild, ExcludedMembersInTheStoredVotes) {
  struct Case {
    const char* minutes;
    std::int64_t excluded, eligible;
  };
  // 13 - 1 = 12 and 13 - 2 = 11 are eligible. The 9 + 1 + 0 = 10 votes lie below both, which gives
  // the same comparison in both rows.
  const std::vector<Case> cases = {
      {"1 Mitglied nimmt nach § 22 GO nicht an der Abstimmung teil. "
       "Abstimmungsergebnis: Ja: 9 Nein: 1 Enthaltungen: 0",
       1, 12},
      {"2 Mitglieder nehmen nach § 22 GO nicht an der Abstimmung teil. "
       "Abstimmungsergebnis: Ja: 9 Nein: 1 Enthaltungen: 0",
       2, 11},
  };
  std::int64_t id = 40;
  // The ids rise in the order of the cases, and votes() sorts by document id, so rows[i] belongs
  // to cases[i].
  for (const Case& c : cases) add_document(++id, c.minutes);
  con_->commit();
  refresh_vote_results(*con_, "t");
  const auto rows = votes();
  ASSERT_EQ(rows.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].minutes);
    // The attendance keeps the full 13; the exclusion shows up in its own column and in the
    // eligible number.
    EXPECT_EQ(rows[i].int_or("attendance_count"), 13);
    EXPECT_EQ(rows[i].int_or("excluded_count"), cases[i].excluded);
    EXPECT_EQ(rows[i].int_or("eligible_attendance_count"), cases[i].eligible);
    EXPECT_EQ(rows[i].int_or("vote_total"), 10);
    EXPECT_EQ(rows[i].str("attendance_comparison"), "Unter Stimmberechtigten");
  }
}

// Votes without any heading are numbered together as one group and do not each start again at 1.
TEST_F(VoteRebuild, VotesWithoutAgendaShareOneKey) {
  add_document(20, "Abstimmungsergebnis: Ja: 1 Text Abstimmungsergebnis: Ja: 2 Text Abstimmungsergebnis: Ja: 3");
  con_->commit();
  refresh_vote_results(*con_, "t");
  std::vector<std::int64_t> indexes;
  for (const auto& row : votes()) indexes.push_back(row.int_or("agenda_vote_index"));
  EXPECT_EQ(indexes, (std::vector<std::int64_t>{1, 2, 3}));
}

TEST_F(VoteRebuild, VotingAttendanceIgnoresStaffAndGuests) {
  // "Frau Amt" is stored with the type "Mitglied", so it is her group "Verwaltung" that keeps her
  // out of the 13.
  EXPECT_EQ(voting_attendance(*con_, 1), 13);
  // The staff member and the guest stay undeleted. The session then still has attendance rows but
  // no voter, and the answer is "unknown", not 0; a 0 would make each yes vote look like too many.
  con_->execute("UPDATE session_attendance SET status = 'deleted' WHERE group_name <> 'Verwaltung' AND group_name <> 'Gäste'");
  EXPECT_EQ(voting_attendance(*con_, 1), std::nullopt);
  EXPECT_EQ(voting_attendance(*con_, 99), std::nullopt);
}

// Reviews and tracking are manual work attached to a vote by its key. Three rebuilds show both
// ways: an unchanged text keeps them in place, a changed key moves them to the tables for
// unmatched entries.
TEST_F(VoteRebuild, ReviewsAndTrackingFollowTheirKeys) {
  const std::string minutes = "TOP 2 Kita-Gebühren Beschluss: Die Satzung wird beschlossen. Abstimmungsergebnis: Ja: 13 Nein: 0 Enthaltungen: 0";
  add_document(30, minutes);
  con_->commit();
  refresh_vote_results(*con_, "t1");
  const std::string key = votes().at(0).str("vote_key");
  // The tracking rows hang on vote_results with ON DELETE CASCADE. Where foreign keys are
  // enforced, deleting the votes for a rebuild removes them too, so the refresh has to read them
  // first and put them back.
  con_->execute(
      "CREATE TABLE IF NOT EXISTS resolution_tracking (vote_key TEXT PRIMARY KEY REFERENCES vote_results(vote_key) ON "
      "DELETE CASCADE, manual_status TEXT, due_date TEXT, responsible TEXT, note TEXT, updated_at TEXT NOT NULL)");
  con_->execute(
      "INSERT INTO vote_reviews (vote_key, decision, corrected_yes, note, reviewed_at) VALUES (?, 'corrected', 12, 'n', "
      "'2024-01-01T00:00:00+01:00')",
      {key});
  con_->execute("INSERT INTO resolution_tracking (vote_key, manual_status, updated_at) VALUES (?, 'erledigt', 'u0')", {key});
  con_->commit();

  // Found again: everything stays as it was.
  refresh_vote_results(*con_, "t2");
  EXPECT_EQ(votes().at(0).str("vote_key"), key);
  auto review = con_->query_one("SELECT * FROM vote_reviews");
  ASSERT_TRUE(review);
  // The old time shows that the review was carried over as it was and not stamped with "t2".
  EXPECT_EQ(review->str("reviewed_at"), "2024-01-01T00:00:00+01:00");
  EXPECT_EQ(review->int_or("corrected_yes"), 12);
  EXPECT_EQ(con_->scalar_text("SELECT updated_at FROM resolution_tracking WHERE vote_key = ?", {key}), "u0");

  // 30 characters more before the label shift the context block: a new key; the
  // manual work is parked, not lost.
  con_->execute("UPDATE documents SET text = ? WHERE id = 30", {std::string(30, 'Z') + " " + minutes});
  con_->commit();
  refresh_vote_results(*con_, "t3");
  EXPECT_NE(votes().at(0).str("vote_key"), key);
  EXPECT_EQ(con_->scalar_int("SELECT COUNT(*) FROM vote_reviews"), 0);
  EXPECT_EQ(con_->scalar_int("SELECT COUNT(*) FROM resolution_tracking"), 0);
  auto parked = con_->query_one("SELECT * FROM vote_reviews_unmatched");
  ASSERT_TRUE(parked);
  // The parked review keeps the key that no longer exists, along with its own time and note;
  // unmatched_at takes the time given to the refresh.
  EXPECT_EQ(parked->str("vote_key"), key);
  EXPECT_EQ(parked->str("reviewed_at"), "2024-01-01T00:00:00+01:00");
  EXPECT_EQ(parked->str("note"), "n");
  EXPECT_EQ(parked->str("unmatched_at"), "t3");
  EXPECT_EQ(con_->scalar_text("SELECT manual_status FROM resolution_tracking_unmatched WHERE vote_key = ?", {key}),
            "erledigt");
}

// The refresh has to read the manual work before it deletes votes. If reading fails, it must give
// up with an error and not carry on as if there were nothing to save.
TEST_F(VoteRebuild, AnUnreadableReviewTableStopsBeforeTheDelete) {
  add_document(40, "Abstimmungsergebnis: Ja: 13 Nein: 0 Enthaltungen: 0 und noch etwas Text dahinter");
  con_->commit();
  refresh_vote_results(*con_, "t1");
  const std::string key = votes().at(0).str("vote_key");
  con_->execute("INSERT INTO vote_reviews (vote_key, decision, reviewed_at) VALUES (?, 'confirmed', 'r')", {key});
  con_->commit();
  // A "table" that exists but cannot be read: a view over a missing table, in place of the real one.
  con_->execute("DROP TABLE resolution_tracking");
  con_->execute("CREATE TABLE resolution_tracking_base (vote_key TEXT)");
  con_->execute("CREATE VIEW resolution_tracking AS SELECT * FROM resolution_tracking_base");
  // From here on the view's name still exists, so a check for the table succeeds while a SELECT
  // from it fails.
  con_->execute("DROP TABLE resolution_tracking_base");
  EXPECT_THROW(refresh_vote_results(*con_, "t2"), portal::DatabaseError);
  // Ends a transaction that the error may have left open, so that the counts below show the
  // committed state.
  con_->rollback();
  EXPECT_EQ(con_->scalar_int("SELECT COUNT(*) FROM vote_reviews"), 1);
  EXPECT_EQ(con_->scalar_int("SELECT COUNT(*) FROM vote_results"), 1);
}

TEST(VoteExport, HeaderFieldsAndLineEnds) {
  test_support::TempProject project;
  // The test creates neither of the two directories, so the export has to.
  const fs::path path = project.path("exporte/tief/abstimmungen.csv");
  // Covers three kinds of value: fields that need quoting, an explicit null in "no_votes", and
  // columns that the row lacks. The last two both become empty cells.
  nlohmann::ordered_json row = {{"session_date", "2024-03-01"}, {"topic_core", "Haushalt; 2024"},
                                {"yes_votes", 12},              {"no_votes", nullptr},
                                {"evidence_text", "Ja: 12\nNein"}, {"source_url", "https://x"}};
  EXPECT_EQ(export_vote_rows(path, {row}), 1);
  // Opened in binary mode so that the byte order mark and the CR LF line ends are compared as
  // written.
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string content = buffer.str();
  const std::string header =
      "\xEF\xBB\xBF"
      "Datum;Thema kurz;Thema vollständig;Mandant;Gremium;Sitzung;TOP;Abstimmung im TOP;Ja;Nein;Enthaltungen;Summe;"
      "Anwesend;Ausgeschlossen;Stimmberechtigt;Abgleich;Sicherheit;Prüfung;Prüfnotiz;Beleg;Ausschlussbeleg;Quelle\r\n";
  // Asserted because the next check cuts the content at the header's length.
  ASSERT_EQ(content.substr(0, header.size()), header);
  // The semicolon and the line break force quotes around their cells. The break inside the
  // evidence stays a single LF, while the row itself ends with CR LF.
  EXPECT_EQ(content.substr(header.size()),
            "2024-03-01;\"Haushalt; 2024\";;;;;;;12;;;;;;;;;;;\"Ja: 12\nNein\";;https://x\r\n");
  EXPECT_EQ(export_vote_rows(path, {}), 0);
}

// --- a project scraped from the fixture portal ---

TEST(VoteRebuildScraped, KeysSurviveARebuildOfTheScrapedMinutes) {
  // Uses minutes that went through the scraper, so the keys are tested on a text as the program
  // itself stores it.
  test_support::TempProject project;
  // The minutes of session 812 get two votes under TOP 3.
  testing::scrape_fixture_session_812(project, [](std::vector<std::string>& lines) {
    lines.push_back("TOP 3 Mitteilungen der Verwaltung");
    lines.push_back("Abstimmungsergebnis: Ja: 2 Nein: 0 Enthaltungen: 0");
    lines.push_back("Änderungsantrag der Fraktion");
    lines.push_back("Abstimmungsergebnis: einstimmig");
  });
  Connection con = project.connect();

  ASSERT_EQ(refresh_vote_results(con, "t1"), 2);
  const auto first = con.query("SELECT vote_key, agenda_top, agenda_vote_index, yes_votes, attendance_count, confidence "
                               "FROM vote_results ORDER BY vote_index");
  ASSERT_EQ(first.size(), 2u);
  // This agenda numbers its items "TOP 3" without an "Ö"; the number is stored as the agenda
  // writes it.
  EXPECT_EQ(first[0].str("agenda_top"), "TOP 3");
  EXPECT_EQ(first[1].int_or("agenda_vote_index"), 2);
  EXPECT_EQ(first[0].int_or("yes_votes"), 2);
  // Compared with the stored attendance and not with a fixed number, so the check does not depend
  // on how many members the fixture lists.
  EXPECT_EQ(first[1].int_or("yes_votes"), first[1].int_or("attendance_count"));
  // The review goes to the second vote, so mixing up the two votes in the next rebuild would show.
  con.execute("INSERT INTO vote_reviews (vote_key, decision, reviewed_at) VALUES (?, 'confirmed', 'r0')",
              {first[1].str("vote_key")});
  con.commit();

  ASSERT_EQ(refresh_vote_results(con, "t2"), 2);
  const auto second = con.query("SELECT vote_key FROM vote_results ORDER BY vote_index");
  EXPECT_EQ(second[0].str("vote_key"), first[0].str("vote_key"));
  EXPECT_EQ(second[1].str("vote_key"), first[1].str("vote_key"));
  // Still "r0" after the rebuild at "t2": the review was kept with its own time.
  EXPECT_EQ(con.scalar_text("SELECT reviewed_at FROM vote_reviews"), "r0");

  // The label's position in the stored text is where the session page anchors it.
  const std::string stored = con.scalar_text("SELECT text FROM documents WHERE id = 7002").value_or("");
  const auto positions = vote_label_positions(stored);
  ASSERT_EQ(positions.size(), 2u);
  // 19 is the length of the label without its colon.
  EXPECT_EQ(text::char_substr(stored, positions[1].start, 19), "Abstimmungsergebnis");
}

}  // namespace
}  // namespace quorvia::analysis

namespace quorvia::analysis {
namespace {

// Setting up the schema on a database marked with an older format fills vote_results by itself;
// the test makes no call to refresh_vote_results.
TEST_F(VoteRebuild, SchemaSetUpBelowFormatFourReadsTheVotes) {
  add_document(50, "Abstimmungsergebnis: Ja: 12 Nein: 0 Enthaltungen: 1 und weiterer Text");
  con_->commit();
  // Marks the database as format 3 after the document is stored, so that init_db finds minutes to
  // read when it brings the format up to date.
  con_->execute("PRAGMA user_version = 3");
  portal::init_db(*con_, {});
  EXPECT_EQ(con_->scalar_int("SELECT COUNT(*) FROM vote_results WHERE yes_votes = 12"), 1);
  // The version must be raised as well, or the next start would take the database for an old one
  // again.
  EXPECT_EQ(portal::database_schema_version(*con_), portal::DB_SCHEMA_VERSION);
}

}  // namespace
}  // namespace quorvia::analysis
