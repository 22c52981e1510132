// The rule catalogue of the contradiction engine, rule by rule on small inputs:
// what gives a finding, with which texts, and the near misses that give none.
#include <gtest/gtest.h>

#include "analysis/deadline_consistency/deadline_consistency.h"
#include "analysis/quorvia_logic/quorvia_logic.h"
#include "portal/common/text.h"

namespace quorvia::analysis {
namespace {

// Keeps only the summaries, in the order the rules returned them. Comparing this list with
// EXPECT_EQ therefore checks the texts, their number and their order in one step.
std::vector<std::string> summaries(const std::vector<Finding>& findings) {
  std::vector<std::string> out;
  for (const auto& f : findings) out.push_back(f.summary);
  return out;
}

// A session with nothing but id, address and date. The optional times, publication date and raw
// text stay at their defaults, so a test sets just the field whose rule it wants to trigger.
SessionInput session(const std::string& date = "2024-03-01") {
  SessionInput s;
  s.id = 7;
  s.url = "https://portal/si0057.php?__ksinr=7";
  s.session_date = date;
  return s;
}

TEST(LogicRules, SessionDatesAndTimes) {
  SessionInput s = session();
  s.publication_date = "2024-03-02";
  auto findings = session_rules(s, {}, {});
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].category, "Datumsfolge");
  EXPECT_EQ(findings[0].severity, "Fehler");
  EXPECT_EQ(findings[0].match_text, "Veröffentlicht: 2024-03-02; Sitzung: 2024-03-01");
  // The rule looks at the session record alone, so the finding names no document and links to the
  // session page.
  EXPECT_FALSE(findings[0].document_id);
  EXPECT_EQ(findings[0].source_url, s.url);
  // Publication on the day of the session is accepted; only a later date counts as a wrong order.
  s.publication_date = "2024-03-01";
  EXPECT_TRUE(session_rules(s, {}, {}).empty());

  // A null summary marks a near miss: the loop then expects no finding.
  struct Case {
    const char* start;
    const char* end;
    const char* summary;
  };
  // An end before the start is read as the next day: 19:00 to 01:30 is 300 minutes up to midnight
  // plus 90, so 390 or 6:30. Exactly six hours (19:00 to 01:00) is still accepted. One-digit hours
  // are read, but a stored time with a dot, an impossible time or an empty side gives no finding.
  const std::vector<Case> cases = {
      {"19:00", "01:30", "Ungewöhnlich lange Sitzungsdauer (6:30 Stunden)"},
      {"8:05", "14:50", "Ungewöhnlich lange Sitzungsdauer (6:45 Stunden)"},
      {"19:00", "01:00", nullptr},
      {"19.00", "01:30", nullptr},
      {"25:99", "01:30", nullptr},
      {"", "01:30", nullptr},
      {"19:00", "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.start) + "-" + c.end);
    SessionInput timed = session();
    timed.start_time = c.start;
    timed.end_time = c.end;
    // The raw text carries a span that would be too long. The rows with an empty or unreadable
    // start still expect nothing, so this text must not stand in for a missing stored time.
    timed.raw_text = "Sitzung von 19:00 bis 01:30 Uhr";
    const auto found = session_rules(timed, {}, {});
    if (!c.summary) {
      EXPECT_TRUE(found.empty()) << (found.empty() ? "" : found[0].summary);
      continue;
    }
    // Must be an ASSERT, because the next lines index the first element. It ends the whole test,
    // so later rows are not tried after a failure here.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].summary, c.summary);
    EXPECT_EQ(found[0].category, "Sitzungszeit");
  }
  // The wrap over midnight applies only when the end is smaller than the start. Equal times mean 0
  // minutes, not a full day.
  EXPECT_EQ(duration_minutes("19:00", "01:30"), 390);
  EXPECT_EQ(duration_minutes("10:00", "10:00"), 0);
}

TEST(LogicRules, PresentAndExcusedAtOnce) {
  // The key drops the title, lowers the case and folds the double space into one, so differently
  // written entries of one person meet.
  EXPECT_EQ(person_key("Dr. Anna  Beispiel"), "anna beispiel");
  // Only a title followed by white space goes; "Dipl.-Ing." is not such a title form.
  EXPECT_EQ(person_key("Prof. Dipl.-Ing. Jörg O'Neill"), "dipl ing jörg o neill");
  // No white space follows the title here, so it stays and becomes the key itself. A name made
  // only of punctuation ends up with an empty key.
  EXPECT_EQ(person_key("Dr."), "dr");
  EXPECT_EQ(person_key(" - "), "");
  // Each entry pairs the comparison key with the name as written and its source. Anna stands in
  // both lists with and without her title, and only the key brings her together; Bernd is present
  // only and must stay silent.
  PersonList present = {{person_key("Dr. Anna Beispiel"), {"Dr. Anna Beispiel", "https://portal/to0045"}},
                        {person_key("Bernd Ohne"), {"Bernd Ohne", ""}}};
  PersonList absent = {{person_key("Anna Beispiel"), {"Anna Beispiel", "https://portal/doc"}}};
  const auto findings = session_rules(session(), present, absent);
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].category, "Anwesenheit");
  // The summary and the source address come from the present list, while the passage quotes both
  // spellings.
  EXPECT_EQ(findings[0].summary, "Dr. Anna Beispiel ist zugleich als anwesend und fehlend gespeichert");
  EXPECT_EQ(findings[0].match_text, "Anwesend: Dr. Anna Beispiel; fehlend: Anna Beispiel");
  EXPECT_EQ(findings[0].source_url, "https://portal/to0045");
}

// Builds a vote with fixed ids and key. Counts are optional because a missing count differs from
// zero: rules that need the number have to stay silent without it.
VoteInput vote(std::optional<std::int64_t> yes, std::optional<std::int64_t> no, std::optional<std::int64_t> abstain,
               std::optional<std::int64_t> eligible, const std::string& evidence) {
  VoteInput v;
  v.session_id = 7;
  v.document_id = 70;
  v.vote_key = "k";
  v.yes = yes;
  v.no = no;
  v.abstain = abstain;
  v.eligible_attendance_count = eligible;
  // Total attendance is set one above the eligible number on purpose. The expected texts name 12,
  // not 13, which shows that the votes are measured against those entitled to vote.
  v.attendance_count = eligible ? std::optional<std::int64_t>(*eligible + 1) : std::nullopt;
  v.evidence_text = evidence;
  v.source_url = "https://portal/doc";
  return v;
}

TEST(LogicRules, Votes) {
  // The expected summaries stand in the order in which the rules report them; an empty list means
  // that the vote is consistent.
  struct Case {
    const char* name;
    VoteInput input;
    std::vector<std::string> summaries;
  };
  // In the first row 14 yes votes exceed 12 both alone and as the sum 14 + 0 + 0, hence two
  // findings. The second row lacks the no count, so only the single field is reported although 1 +
  // 3 already exceeds 2. In the rows about unanimity and decisions the counts add up to the
  // attendance (8 + 1 = 9, 2 + 5 = 7), which keeps the sum rule out of the result.
  const std::vector<Case> cases = {
      {"more yes than present", vote(14, 0, 0, 12, "Abstimmungsergebnis: Ja: 14 Nein: 0 Enthaltungen: 0"),
       {"Ja-Stimmen (14) übersteigen die Anwesenden (12)", "Stimmensumme 14 übersteigt die Anwesenden 12"}},
      {"abstentions above", vote(1, std::nullopt, 3, 2, "Enthaltungen: 3"),
       {"Enthaltungen-Stimmen (3) übersteigen die Anwesenden (2)"}},
      {"sum below", vote(5, 1, 0, 9, "Ja: 5 Nein: 1"), {"Stimmensumme 6 unterschreitet die Anwesenden 9"}},
      {"no attendance", vote(14, 0, 0, std::nullopt, "Ja: 14"), {}},
      {"unanimous with a no", vote(8, 1, 0, 9, "Abstimmungsergebnis: einstimmig"),
       {"Einstimmig widerspricht Nein-Stimmen oder Enthaltungen"}},
      {"not unanimous with a no", vote(8, 1, 0, 9, "Abstimmungsergebnis: nicht einstimmig"),
       {"Einstimmig widerspricht Nein-Stimmen oder Enthaltungen"}},
      {"unanimous, counts missing", vote(std::nullopt, std::nullopt, std::nullopt, 9, "EINSTIMMIG"), {}},
      {"accepted with more no", vote(2, 5, 0, 7, "Der Antrag wird beschlossen."), {"Annahme trotz mehr Nein- als Ja-Stimmen"}},
      {"angenommen with more no", vote(2, 5, 0, 7, "Der Antrag ist angenommen."), {"Annahme trotz mehr Nein- als Ja-Stimmen"}},
      {"not accepted with more no", vote(2, 5, 0, 7, "Der Antrag ist nicht angenommen."), {}},
      {"rejected with more no", vote(2, 5, 0, 7, "Der Antrag ist abgelehnt."), {}},
      {"rejected with more yes", vote(5, 2, 0, 7, "Der Antrag ist abgelehnt."), {"Ablehnung trotz mehr Ja- als Nein-Stimmen"}},
      {"no-count missing", vote(5, std::nullopt, 0, 7, "abgelehnt"), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto findings = vote_rules(c.input);
    EXPECT_EQ(summaries(findings), c.summaries);
    for (const auto& f : findings) {
      // Each finding has to lead back to its vote and document and quote the evidence unchanged.
      EXPECT_EQ(f.vote_key, "k");
      EXPECT_EQ(f.document_id, 70);
      EXPECT_EQ(f.match_text, c.input.evidence_text);
    }
  }
  // Without evidence the context is the passage.
  VoteInput bare = vote(14, 0, 0, 12, "");
  // Same counts as in the first row of the table, so the first finding is again the one about the
  // yes votes.
  bare.context = "Kontext";
  EXPECT_EQ(vote_rules(bare)[0].match_text, "Kontext");
  EXPECT_EQ(vote_rules(bare)[0].full_problem,
            "Die erkannte Zahl 14 hinter dem Feld Ja ist größer als die Zahl der stimmberechtigt Anwesenden (12). "
            "Möglicherweise gehört die Zahl hinter dem Doppelpunkt bereits zum folgenden Text und ist keine Stimmenzahl.");
}

TEST(LogicRules, DuplicateEvidence) {
  // The first two texts differ in case and punctuation only and become equal once normalised, at
  // about 46 characters. The last two are identical, but with roughly 11 characters they are too
  // short to count as a repeated passage.
  const std::string evidence = "Abstimmungsergebnis: Ja: 9 Nein: 0 Enthaltungen: 1";  // >= 35 normalised
  std::vector<VoteInput> votes = {vote(9, 0, 1, 10, evidence), vote(9, 0, 1, 10, "abstimmungsergebnis ja 9, nein 0; enthaltungen 1"),
                                  vote(1, 0, 0, 1, "Ja: 1 Nein: 0"), vote(1, 0, 0, 1, "Ja: 1 Nein: 0")};
  // Distinct keys make it visible that a group of equal texts gives one finding, attached to its
  // first vote.
  votes[0].vote_key = "first";
  votes[1].vote_key = "second";
  const auto findings = duplicate_text_rule(votes);
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].category, "Doppelter Text");
  EXPECT_EQ(findings[0].visibility, "unlinked");
  EXPECT_EQ(findings[0].severity, "Hinweis");
  EXPECT_EQ(findings[0].vote_key, "first");
  EXPECT_NE(findings[0].full_problem.find("wurde 2-mal im Dokument"), std::string::npos);
}

TEST(LogicRules, CandidateTest) {
  // The arguments are the kinds as a comma-separated list, the title and the text. The text here
  // holds no telling phrase, so in the first two calls only the kind or the title can decide.
  EXPECT_TRUE(passes_candidate_test("Vorlage,Niederschrift", "", "Text"));
  EXPECT_TRUE(passes_candidate_test("Dokument", "Öffentliche NIEDERSCHRIFT", "Text"));
  EXPECT_TRUE(passes_candidate_test("Vorlage", "", "Die Maßnahme ist nicht erforderlich."));
  EXPECT_TRUE(passes_candidate_test("Vorlage", "", "Haushaltsmittel stehen nicht zur Verfügung"));
  EXPECT_TRUE(passes_candidate_test("Vorlage", "", "Einstimmig ... abgelehnt"));
  // "nicht" and "erforderlich" split by a line break: not a candidate of its own.
  EXPECT_FALSE(passes_candidate_test("Vorlage", "", "Die Maßnahme ist nicht\nerforderlich."));
  EXPECT_FALSE(passes_candidate_test("", "", ""));
}

// Wraps content_rules with fixed ids and address. Without a session argument the comparison with
// stored session data is off, so a test sees the rules on the text alone.
std::vector<Finding> content(const std::string& text, const std::string& kinds = "Vorlage",
                             const std::optional<SessionInput>& s = std::nullopt) {
  return content_rules(7, 70, text, "https://portal/doc", kinds, s);
}

TEST(LogicRules, ContentOfDocuments) {
  // Both statements must share their subject after folding (lower case, ß as ss), which is why the
  // problem text quotes 'die massnahme'. Text in between does no harm, but a different subject, as
  // in the next check, gives no finding.
  const auto needed = content("Die Maßnahme ist erforderlich. Dazwischen steht Text. Die Maßnahme ist nicht erforderlich.");
  ASSERT_EQ(needed.size(), 1u);
  EXPECT_EQ(needed[0].category, "Erforderlichkeit");
  EXPECT_EQ(needed[0].summary, "Erforderlichkeit wird für denselben Gegenstand bejaht und verneint");
  EXPECT_NE(needed[0].full_problem.find("'die massnahme'"), std::string::npos);
  EXPECT_TRUE(content("Die Maßnahme ist erforderlich. Der Zuschuss ist nicht erforderlich.").empty());
  // Other verbs and an inserted "weiterhin" still match, and two denials of the same subject give
  // one finding, not two.
  EXPECT_EQ(summaries(content("Das Gutachten bleibt notwendig, das Gutachten wird nicht weiterhin notwendig sein. "
                              "Das Gutachten wird nicht notwendig")),
            std::vector<std::string>{"Notwendigkeit wird für denselben Gegenstand bejaht und verneint"});

  auto quorum = [](std::size_t gap) {
    return "Die Sitzung war beschlussfähig." + std::string(gap, 'x') + " Die Sitzung war nicht beschlussfähig.";
  };
  // The two matches start 32 characters plus the gap apart.
  const auto near = content(quorum(328));
  ASSERT_EQ(near.size(), 1u);
  EXPECT_EQ(near[0].category, "Beschlussfähigkeit");
  // 32 + 368 puts the statements 400 characters apart, against 32 + 328 = 360 above. The reach of
  // the rule ends between these two distances, so a changed window shows up here.
  EXPECT_TRUE(content(quorum(368)).empty());

  // A denial of costs together with a euro amount gives only a hint outside the main view, unlike
  // the budget contradiction further down, which is a warning in the main view.
  const auto costs = content("Es entstehen keine Kosten. Der Zuschuss beträgt 12.500 EUR im Jahr.");
  ASSERT_EQ(costs.size(), 1u);
  EXPECT_EQ(costs[0].category, "Kostenangaben");
  EXPECT_EQ(costs[0].severity, "Hinweis");
  EXPECT_EQ(costs[0].visibility, "unlinked");
  EXPECT_EQ(content("Es entstehen keine Kosten. Zuschuss von 12.500,00 € bewilligt.").size(), 1u);

  const auto funds = content("Haushaltsmittel stehen zur Verfügung. Laut Kämmerei: Haushaltsmittel sind nicht vorhanden.");
  ASSERT_EQ(funds.size(), 1u);
  EXPECT_EQ(funds[0].severity, "Warnung");
  EXPECT_EQ(funds[0].visibility, "main");
}

TEST(LogicRules, MinutesHead) {
  SessionInput s = session("2024-03-06");
  s.start_time = "19:30";
  s.end_time = "21:15";
  // The text names no time, so the date is the only thing that can differ from the stored session.
  const auto dated = content("Niederschrift über die Sitzung des Bauausschusses am Dienstag, dem 05.03.2024 im Rathaus.",
                             "Niederschrift", s);
  ASSERT_EQ(dated.size(), 1u);
  EXPECT_EQ(dated[0].summary, "Niederschrift nennt 2024-03-05, Sitzung ist mit 2024-03-06 gespeichert");
  // Not minutes, or the session unknown: no minutes rules.
  EXPECT_TRUE(content("Niederschrift über die Sitzung am 05.03.2024", "Vorlage", s).empty());
  EXPECT_TRUE(content("Niederschrift über die Sitzung am 05.03.2024", "Niederschrift", std::nullopt).empty());

  // In the minutes a dot between hours and minutes is read and shown as a colon, unlike in the
  // stored times. The text has no date, so the begin is the only difference.
  const auto begin = content("Protokoll der Sitzung. Beginn: 19.00 Uhr", "Protokoll", s);
  ASSERT_EQ(begin.size(), 1u);
  EXPECT_EQ(begin[0].full_problem,
            "Beginn Text 19:00, gespeichert 19:30. Zu prüfen ist, welche Angabe im Original den Sitzungsverlauf beschreibt.");
  // Begin and end both differ, yet they share one finding whose text lists the two differences in
  // turn.
  const auto span = content("Dauer der Sitzung: 19:00 - 21:45 Uhr", "Niederschrift", s);
  ASSERT_EQ(span.size(), 1u);
  EXPECT_EQ(span[0].full_problem,
            "Beginn Text 19:00, gespeichert 19:30; Ende Text 21:45, gespeichert 21:15. Zu prüfen ist, welche Angabe im "
            "Original den Sitzungsverlauf beschreibt.");
  EXPECT_TRUE(content("Dauer der Sitzung: 19:30 - 21:15 Uhr", "Niederschrift", s).empty());
  // A written time that cannot exist is unreadable, not a contradiction.
  EXPECT_TRUE(content("Niederschrift. Beginn: 25:99 Uhr", "Niederschrift", s).empty());

  // A two-digit year is taken as 20xx. Only the ranges of day and month are checked, not the
  // calendar: 31 February passes, while a zero or day 32 gives no value.
  EXPECT_EQ(german_date_to_iso("5.3.24"), "2024-03-05");
  EXPECT_EQ(german_date_to_iso("31.02.2024"), "2024-02-31");
  EXPECT_EQ(german_date_to_iso("00.00.00"), std::nullopt);
  EXPECT_EQ(german_date_to_iso("32.01.2024"), std::nullopt);
}

TEST(LogicRules, DeadlinesAndOddText) {
  DeadlineCheck check;
  check.status = "auffällig";
  check.note = "Die Frist liegt vor der Sitzung.";
  check.context = "bis zum 01.01.2024";
  const auto f = deadline_rule(7, 70, check, "u");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->category, "Fristen");
  EXPECT_EQ(f->visibility, "unlinked");
  EXPECT_EQ(f->match_text, "bis zum 01.01.2024");
  // The status decides, not the note or context, which are still filled here.
  check.status = "plausibel";
  EXPECT_FALSE(deadline_rule(7, 70, check, "u"));

  std::string big;
  while (big.size() < 5'000'000) big += "Die Sitzung war beschlussfähig und keine Kosten entstehen dem Amt. ";
  // The text holds more than 70,000 copies of a sentence with two phrases the rules look for. The
  // findings are dropped; what counts is that the run ends without an exception.
  EXPECT_NO_THROW(content(big, "Niederschrift", session()));
  EXPECT_TRUE(content("").empty());
}

TEST(LogicHelpers, ContextAndEvidenceSides) {
  // When the needle is missing, the start of the text serves as context, without its leading white
  // space.
  EXPECT_EQ(context_around("  a  b  ", "zz", 1), "a ");
  EXPECT_EQ(context_around("", "x"), "");
  // The width counts characters, not bytes: ß takes two bytes in UTF-8 but is one of the three
  // characters before the match.
  EXPECT_EQ(context_around("Straße 19:00 Ende", "19:00", 3), "ße 19:00 En");
  // Found by folding, cut in the text as written.
  EXPECT_EQ(context_around("Die Straße 19:00", "STRASSE", 2), "e Straße 19");

  // Picks the affirming and the denying sentence and leaves out what stands between them.
  const auto needed = comparison_evidence("Erforderlichkeit", "P",
                                          "Die Maßnahme ist erforderlich. Sonst nichts. Die Maßnahme ist nicht erforderlich.");
  EXPECT_EQ(needed, std::make_pair(std::string("Die Maßnahme ist erforderlich."),
                                   std::string("Die Maßnahme ist nicht erforderlich.")));
  // Dates are split after the semicolon, which stays with the left side.
  EXPECT_EQ(comparison_evidence("Datumsfolge", "P", "Veröffentlicht: 2024-03-02; Sitzung: 2024-03-01"),
            std::make_pair(std::string("Veröffentlicht: 2024-03-02;"), std::string("Sitzung: 2024-03-01")));
  EXPECT_EQ(comparison_evidence("Kostenangaben", "P", "Es entstehen keine Kosten. Zuschuss 12.500 EUR."),
            std::make_pair(std::string("Es entstehen keine Kosten."), std::string("Zuschuss 12.500 EUR.")));
  // This category has no split of its own: the problem text goes left, the passage right, both
  // with their white space tidied.
  EXPECT_EQ(comparison_evidence("Stimmenzahl", " Problem  text ", " Ja: 14 "),
            std::make_pair(std::string("Problem text"), std::string("Ja: 14")));
}

}  // namespace
}  // namespace quorvia::analysis
