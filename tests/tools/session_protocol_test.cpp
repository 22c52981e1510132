// Protocol and agenda-text rendering of the local session page: topic recognition,
// label classes, readable paragraphs, vote and problem anchors, participants fallbacks.
#include "tools/session_protocol.h"

#include <gtest/gtest.h>

#include <string>

using namespace quorvia::tools;

namespace {

// Moves on by one character after each hit, so overlapping hits count too: "aa" occurs twice in
// "aaa". The needle should not be empty, since that would match at every position.
std::size_t count_of(const std::string& hay, const std::string& needle) {
  std::size_t n = 0;
  for (auto p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

// Packs the usual defects of text taken from PDFs into one sample: a duration and an agenda title
// broken across lines, a page number alone on a line, and the gap in "B ebauungsplan". The topic
// headings also differ from their agenda titles, the first being longer and the second shorter, so
// matching cannot rely on equality.
const std::string MINUTES =
    "Niederschrift\n"
    "Sitzung der Gemeindevertretung\n"
    "Dauer der Sitzung: 19:00 -\n  20:30 Uhr\n"
    "Anwesend sind:\nHerr Muster\n"
    "Tagesordnung:\n"
    "1 . Eröffnung\n"
    "2 . Bebauungsplan Nr. 12 der\nGemeinde\n"
    "Vorlage: 2024/12\n"
    "1. Eröffnung und Begrüßung\n"
    "Die Sitzung wird eröffnet.\n"
    "12\n"
    "2. B ebauungsplan Nr. 12\n"
    "Amt / Abteilung: Bauamt\n"
    "Amt/Abteilung: Bauamt\n"
    "Beschluss: Der Plan wird <b>angenommen</b>.\n"
    "Abstimmungsergebnis: Ja 5\n";

}  // namespace

TEST(SessionProtocol, StructuredMinutesFindTopicsThroughHeadingKey) {
  const std::string html = structured_protocol_html(MINUTES);
  // Exactly one id for each topic: the agenda entry with the same number must not produce a
  // second.
  EXPECT_EQ(count_of(html, "id=\"protocol-top-1\""), 1u) << html;
  EXPECT_EQ(count_of(html, "id=\"protocol-top-2\""), 1u) << html;
  // The title broken after "der" is joined again, and the Vorlage line below it becomes a detail
  // of that entry instead of part of the title.
  EXPECT_NE(html.find("<li value=\"2\">Bebauungsplan Nr. 12 der Gemeinde<div class=\"protocol-agenda-meta\">Vorlage: 2024/12"),
            std::string::npos) << html;
  // The duration fact takes only the rest of its own line and so ends at the dash, while the
  // session fact below joins the following line as well.
  EXPECT_NE(html.find("<span>Dauer</span><p>19:00 -</p>"), std::string::npos) << html;
  EXPECT_NE(html.find("<span>Sitzung</span><p>Sitzung der Gemeindevertretung Dauer der Sitzung: 19:00 - 20:30 Uhr</p>"),
            std::string::npos) << html;
  // Label classes: with blanks around the slash a meta line, without them a heading.
  EXPECT_NE(html.find("<p class=\"protocol-meta\"><strong>Amt / Abteilung:</strong> Bauamt</p>"), std::string::npos) << html;
  EXPECT_NE(html.find("<h5>Amt/Abteilung:</h5><p>Bauamt</p>"), std::string::npos) << html;
  EXPECT_NE(html.find("<p class=\"protocol-decision\">Der Plan wird &lt;b&gt;angenommen&lt;/b&gt;.</p>"), std::string::npos);
  EXPECT_EQ(html.find("<b>"), std::string::npos);
  // The page number line "12" is gone.
  EXPECT_EQ(html.find("<p>12</p>"), std::string::npos);
}

// Agenda entries are recognised by the blank before the full stop. With "1." there is no agenda to
// match topics against, so the text is laid out as plain paragraphs.
TEST(SessionProtocol, AgendaWithoutBlankBeforeFullStopGivesReadableCopy) {
  const std::string html = structured_protocol_html("Tagesordnung\n1. Eröffnung\n2. Bericht des Amtes\nText.");
  EXPECT_EQ(html.find("protocol-top-"), std::string::npos);
  EXPECT_NE(html.find("<div class=\"protocol-copy\">"), std::string::npos) << html;
}

TEST(SessionProtocol, MinutesWithoutAgendaBecomeParagraphsOf560) {
  std::string text;
  // Forty sentences of about 55 bytes make roughly 2200 bytes, which at 560 a paragraph needs at
  // least four.
  for (int i = 0; i < 40; ++i) text += "Der Ausschuss berät den Punkt Nummer " + std::to_string(i) + " ausführlich. ";
  const std::string html = structured_protocol_html(text);
  std::size_t paragraphs = 0;
  for (auto p = html.find("<p>"); p != std::string::npos; p = html.find("<p>", p + 1)) {
    const auto end = html.find("</p>", p);
    // Subtracts the three characters of the opening tag. The length is in bytes, and the umlauts
    // take two each, so this is stricter than counting characters.
    EXPECT_LE(end - p - 3, 560u);
    ++paragraphs;
  }
  EXPECT_GT(paragraphs, 2u);
  // The line "12" is dropped as a page number and only blanks remain, so the notice for missing
  // text appears.
  EXPECT_EQ(structured_protocol_html(" \r\n12\n"), "<p class=\"muted\">Kein Protokolltext im lokalen Bestand.</p>");
}

TEST(SessionProtocol, ReadableTextKeepsLongSentencesAndLowerCaseBreaks) {
  const std::string long_sentence(600, 'a');
  // A single sentence over the limit stays whole; paragraphs are divided between sentences, not
  // within them.
  EXPECT_EQ(readable_text_html(long_sentence), "<p>" + long_sentence + "</p>");
  // A full stop followed by a small letter does not end a paragraph, which keeps abbreviations and
  // broken lines together.
  EXPECT_EQ(readable_text_html("Es gilt Nr. zwei. der Rest"), "<p>Es gilt Nr. zwei. der Rest</p>");
  // A label opens a paragraph of its own even in short text, and the blank before its colon is
  // removed.
  EXPECT_EQ(readable_text_html("Einleitung. Beschluss : Angenommen."),
            "<p>Einleitung.</p>\n<p><strong>Beschluss:</strong> Angenommen.</p>");
  // The two bytes are a no-break space, which counts as blank like any other.
  EXPECT_EQ(readable_text_html(" \xC2\xA0 "), "<p class=\"muted\">Kein Detailtext im lokalen Bestand.</p>");
}

TEST(SessionProtocol, FlattenedAgendaTextSplitsAtLabelsAndBullets) {
  // The whole text is on one line, so labels and bullets must be found in the middle of it.
  const std::string html = logical_document_html(
      "Einleitung Sachdarstellung mit Begründung: Die Gemeinde plant. \xEF\x82\xB7 erstens \xEF\x82\xB7 zweitens", true);
  EXPECT_NE(html.find("<h5>Sachdarstellung mit Begründung:</h5><p>Die Gemeinde plant.</p>"), std::string::npos) << html;
  EXPECT_NE(html.find("<ul><li>erstens</li><li>zweitens</li></ul>"), std::string::npos) << html;
  // One heading only: "Begründung:" at the end of the longer label must not be taken for a second
  // label.
  EXPECT_EQ(count_of(html, "<h5>"), 1u);
}

TEST(SessionProtocol, LineRendererListsAndNumbers) {
  // "weiter" has no marker and continues the bullet item before it. The numbered item keeps its 3
  // through the value attribute, and the empty string separates blocks without producing output.
  const std::string html = render_protocol_content({"\xE2\x80\xA2 eins", "weiter", "3) drei", "Vorlage: X", "", "Text"});
  EXPECT_EQ(html,
            "<ul><li>eins weiter</li></ul>\n<ol><li value=\"3\">drei</li></ol>\n"
            "<p class=\"protocol-meta\"><strong>Vorlage:</strong> X</p>\n<p>Text</p>");
}

TEST(SessionProtocol, HeadingKeyRepairsPdfGaps) {
  // A single capital cut off from its word is joined to it again. "Bau und Umwelt" stays as it is
  // because its first word has more than one letter.
  EXPECT_EQ(protocol_heading_key("B ebauungsplan Nr. 12"), "bebauungsplan nr. 12");
  EXPECT_EQ(protocol_heading_key("T agesordnung--"), "tagesordnung");
  EXPECT_EQ(protocol_heading_key("Bau und Umwelt"), "bau und umwelt");
}

TEST(SessionProtocol, VoteLabelsCountedLikeTheStoredVoteIndex) {
  struct Case {
    std::string text;
    std::size_t votes;
  };
  // The plural is a different word and does not count. Capitals, a blank before the colon and a
  // word hyphenated across a line break all do.
  const Case cases[] = {
      {"Abstimmungsergebnisse: 3", 0},
      {"ABSTIMMUNGSERGEBNIS : Ja 3", 1},
      {"Abstimmungsergebnis: Ja 1\nAbstim-\nmungsergebnis: Ja 2", 2},
      {"Kein Ergebnis", 0},
  };
  for (const Case& c : cases) {
    const std::string marked = mark_vote_occurrences(c.text, "812");
    // Marking puts a text token before each label, and restoring turns the tokens into numbered
    // anchors. The highest number must therefore equal the count.
    EXPECT_EQ(count_of(marked, "ZZVOTEANCHOR812X"), c.votes) << c.text;
    const std::string restored = restore_vote_anchors(marked, "812");
    if (c.votes) {
      EXPECT_NE(restored.find("id=\"vote-812-" + std::to_string(c.votes) + "\" data-vote-index"), std::string::npos);
    }
  }
}

TEST(SessionProtocol, EveryVoteTargetStandsExactlyOnce) {
  // The second vote stands between agenda and first topic, which the structure drops:
  // its target moves to the finding list.
  const std::string text = "Tagesordnung\n1 . Eröffnung der Sitzung\n1. kurz\nAbstimmungsergebnis: vorab\n"
                           "1. Eröffnung der Sitzung\nText\nAbstimmungsergebnis: Ja 5";
  const std::string html = render_protocol_document(text, "812", {});
  // Numbers follow the text: the dropped one is 1, the placed one 2.
  EXPECT_EQ(count_of(html, "id=\"vote-812-1\""), 1u) << html;
  EXPECT_EQ(count_of(html, "id=\"vote-812-2\""), 1u) << html;
  // The placed vote gets an entry in the finding list that links to it. The dropped one has its
  // target in that list, so a link to it would lead to itself.
  EXPECT_EQ(count_of(html, "id=\"vote-source-812-2\""), 1u);
  EXPECT_EQ(count_of(html, "href=\"#vote-812-2\""), 1u);
  EXPECT_EQ(count_of(html, "href=\"#vote-812-1\""), 0u);
  EXPECT_EQ(html.find("ZZ"), std::string::npos);
}

TEST(SessionProtocol, ProblemPositionsByWordWindows) {
  const std::string text = "eins zwei drei vier fünf sechs sieben acht neun zehn";
  struct Case {
    std::string needle;
    std::optional<std::size_t> position;
  };
  // In the text "zwei" starts at 5 and "drei" at 10. Case and doubled blanks are ignored. The
  // third needle has only four matching words after XXX, too few for a window, and an empty needle
  // gives no position.
  const Case cases[] = {
      {"DREI  vier", 10},
      // Six words found as a window although the whole needle is not.
      {"zwei drei vier fünf sechs sieben XXX", 5},
      {"XXX zwei drei vier fünf", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(problem_raw_position(text, c.needle), c.position) << c.needle;
}

TEST(SessionProtocol, ProblemAnchorsShareOnePositionAndUnsafeKeysAreSkipped) {
  // The second finding has no key, so its id 2 forms the anchor name problem-2. The third key
  // contains a blank and a quote and gets no token.
  const std::vector<PageProblem> problems = {
      {"k1", "1", "7", "vier fünf", "Erster"},
      {"", "2", "7", "vier fünf", "Zweiter"},
      {"bad key\"", "3", "7", "vier", "Dritter"},
  };
  const std::string marked = mark_problem_occurrences("drei vier fünf", problems);
  // Tokens at the same position follow the order of the findings, and the original text continues
  // unchanged after them.
  EXPECT_EQ(marked, "drei ZZPROBLEMANCHORproblem-k1ZZ ZZPROBLEMANCHORproblem-2ZZ vier fünf");
  const std::string html = restore_problem_anchors(marked);
  EXPECT_NE(html.find("<span class=\"problem-anchor\" id=\"problem-k1\" tabindex=\"-1\"></span> <span class=\"problem-anchor\" "
                      "id=\"problem-2\""),
            std::string::npos);
  const std::string list = render_problem_fundstellen("drei vier fünf", problems, html);
  // k1 already has its anchor in the html passed in, so the list of findings without a place
  // leaves it out.
  EXPECT_EQ(list.find("problem-k1"), std::string::npos);
  // The unsafe key is escaped where it appears at all.
  EXPECT_EQ(list.find("bad key\""), std::string::npos);
}

TEST(SessionProtocol, ParticipantsFallbacks) {
  const SessionTexts with_area{"2024-05-01", "Rat", "Anwesenheit der Mitglieder"};
  const SessionTexts plain{"2024-05-01", "Rat", "nichts"};
  const std::string minutes = "Anwesend sind:\n  Frau A\n\nHerr B\nTagesordnung:\n1 . X";
  // The first text has no attendance block and is passed over in favour of the next one.
  EXPECT_EQ(extract_participants(plain, {"ohne", minutes}).first, "Aus der Niederschrift übernommen:");
  // Lines are trimmed and empty ones dropped, and the list ends at the agenda heading.
  EXPECT_EQ(extract_participants(plain, {minutes}).second, "Frau A\nHerr B");
  // When the session's raw text mentions attendance, the message says the data was not stored
  // separately, rather than that there is none.
  EXPECT_EQ(extract_participants(with_area, {"ohne"}).first, "Teilnehmerdaten nicht getrennt gespeichert.");
  EXPECT_EQ(extract_participants(plain, {}).first, "Keine Teilnehmerdaten im lokalen Bestand.");
  const std::string table =
      render_participants({{"", "<X>", "javascript:alert(1)", "", "Mitglied", "Vorsitz"}}, plain, {minutes});
  EXPECT_NE(table.find("<h3>Weitere Anwesende</h3>"), std::string::npos);
  EXPECT_NE(table.find("<td>&lt;X&gt;</td><td>Mitglied</td><td>Vorsitz</td>"), std::string::npos) << table;
  // Stored participants take precedence: the minutes are not consulted once there is a row.
  EXPECT_EQ(table.find("Frau A"), std::string::npos);
}

TEST(SessionProtocol, CleanDetailTextCutsPortalNavigation) {
  const SessionTexts session{"2024-05-01", "Bauausschuss", ""};
  // The front is cut up to the session header, in which the stored date 2024-05-01 appears as
  // 01.05.2024 followed by the committee. The end is cut from the software line on.
  EXPECT_EQ(clean_detail_text("Menü Sitzung: 01.05.2024 Bauausschuss Inhalt hier Software: Sitzungsdienst Session x", session),
            "Inhalt hier");
  // With several selection markers the cut comes after the last one, so the "a" between them goes
  // too.
  EXPECT_EQ(clean_detail_text("Nav Rechercheauswahl a Rechercheauswahl Text", session), "Text");
}

TEST(SessionProtocol, TokenInAgendaTitleGetsItsIdOnce) {
  // The vote label sits in the agenda block, so it is part of a title shown twice.
  const std::string text = "Tagesordnung\n1 . Eröffnung der Sitzung\nAbstimmungsergebnis: vorab\n"
                           "1. Eröffnung der Sitzung\nText";
  const std::string html = render_protocol_document(text, "812", {});
  // The title is shown both in the agenda and as the topic heading, but an id may occur only once
  // in a page, so one copy loses its token without an anchor.
  EXPECT_EQ(count_of(html, "id=\"vote-812-1\""), 1u) << html;
  EXPECT_EQ(html.find("ZZ"), std::string::npos);
}
