// Document classification, subject extraction, stages, planning case identity and order, components,
// and the database side (subject schema hook, PLANNINGCASE in SQL, eligible documents, context).
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "analysis/document_subjects/document_subjects.h"
#include "portal/store/db.h"
#include "portal/common/text.h"

namespace qa = quorvia::analysis;
namespace qp = quorvia::portal;
namespace qt = quorvia::text;

// The case table leaves the planning fields of non-planning rows out.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

// Stage, stage evidence and subject are missing here because one document shares them across its
// records; they sit once in ClassificationCase. The evidence is the text that matched, which can
// be part of a word: "Haushaltssatzung 2024" is expected to yield "Haushaltssatz".
struct ExpectedRecord {
  std::string category;
  std::string subtype;
  std::string category_evidence;
};

// One row of the table. Rows without records leave the expectations after them empty, and the test
// never reads those, since it checks them inside the loop over records. The last three fields are
// read only when the first record is planning.
struct ClassificationCase {
  std::string name;
  qa::ClassificationInput input;
  std::vector<ExpectedRecord> records;  // empty: no classification
  std::string stage;
  std::string stage_evidence;
  std::string subject;
  std::string case_key;  // planning case for the mandant "Amt X" (planning records only)
  std::string case_label;
  std::string component;
};

// Builds an input from positional arguments, so a row names only the fields it needs. Agenda
// titles come before appearance titles and kinds; swapping them still compiles, because the
// parameters share one type. The id, sha256 and text_extracted_at keep their defaults, and tests
// that depend on them set them afterwards.
qa::ClassificationInput doc(std::string title, std::string filename = {}, std::string text = {},
                            std::string agenda_titles = {}, std::string appearance_titles = {},
                            std::string appearance_kinds = {}) {
  qa::ClassificationInput input;
  input.title = std::move(title);
  input.filename = std::move(filename);
  input.text = std::move(text);
  input.agenda_titles = std::move(agenda_titles);
  input.appearance_titles = std::move(appearance_titles);
  input.appearance_kinds = std::move(appearance_kinds);
  return input;
}

// Record order is part of the expectation, because the test compares by index. A document may fall
// into two categories, as "Haushaltssatzung 2024" does with finance first and statutes second.
std::vector<ClassificationCase> classification_cases() {
  // With no stage word found, the evidence holds this sentence instead of a matched word, so it
  // has to equal the classifier's text exactly.
  const std::string unclear = "Kein eindeutiger Verfahrensstand erkannt";
  // The last weak-context row tests the cut at 3000 characters: 2995 fillers and one space put
  // "Bebauungsplan" at characters 2997 to 3009, so it crosses the limit and must not count. The
  // row before it has the same title and file name but the plan word near the start, and is
  // classified.
  return {
      {"development plan with number and part",
       doc("Bebauungsplan Nr. 12a Begründung Entwurf", "B-Plan_12a.pdf"),
       {{"planning", "Bebauungsplan", "Bebauungsplan"}},
       "Entwurf", "Entwurf",
       "Bebauungsplan Nr. 12a Begründung Entwurf",
       "amt x|bplan|12a", "Bebauungsplan Nr. 12A", "Begründung"},
      {"development plan amendment from the subject line",
       doc("1. Änderung des Bebauungsplanes Nr. 12a - Umweltbericht", "umweltbericht.pdf",
           "Beschlussvorlage\nBetreff: 1. Änderung des Bebauungsplanes Nr. 12a \"Am Markt\" der Gemeinde Ostrel\n"
           "Beschlussvorschlag: Die Gemeindevertretung billigt den Entwurf.",
           "Entwurf und öffentliche Auslegung"),
       {{"planning", "Bebauungsplan", "Bebauungsplanes"}},
       "Entwurf", "Entwurf",
       "1. Änderung des Bebauungsplanes Nr. 12a \"Am Markt\" der Gemeinde Ostrel",
       "amt x|bplan|12a|aend-1", "Bebauungsplan Nr. 12A, 1. Änderung", "Umwelt und Artenschutz"},
      {"land-use plan amendment, draft stage from the agenda",
       doc("3. Änderung des Flächennutzungsplanes - Planzeichnung", "", "",
           "Auslegungsbeschluss zur 3. Änderung des Flächennutzungsplanes"),
       {{"planning", "Flächennutzungsplan", "Flächennutzungsplanes"}},
       "Entwurf", "Auslegungsbeschluss",
       "Auslegungsbeschluss zur 3. Änderung des Flächennutzungsplanes",
       "amt x|fnp|aend-3", "Flächennutzungsplan, 3. Änderung", "Planzeichnung"},
      {"final resolution beats a draft title",
       doc("Bebauungsplan Nr. 7 Entwurf", "bp7.pdf", "", "Satzungsbeschluss zum Bebauungsplan Nr. 7"),
       {{"planning", "Bebauungsplan", "Bebauungsplan"}, {"statutes", "Sonstige Satzung", "Satzungsbeschluss"}},
       "Beschlossen", "Satzungsbeschluss",
       "Satzungsbeschluss zum Bebauungsplan Nr. 7",
       "amt x|bplan|7", "Bebauungsplan Nr. 7", "Beschluss"},
      {"budget statute falls into finance and statutes",
       doc("Haushaltssatzung 2024"),
       {{"finance", "Haushaltssatzung", "Haushaltssatz"}, {"statutes", "Haushaltssatzung", "Haushaltssatz"}},
       "Unklar", unclear, "Haushaltssatzung 2024"},
      {"supplementary budget: table order and no statute",
       doc("1. Nachtragshaushaltssatzung"),
       {{"finance", "Nachtragshaushalt", "Nachtragshaushalt"}},
       "Unklar", unclear, "1. Nachtragshaushaltssatzung"},
      {"annual accounts from the subject line",
       doc("Vorlage 2023/045", "vorlage_2023_045.pdf",
           "Beschlussvorlage\nBetreff: Feststellung des Jahresabschlusses 2022 der Gemeinde Ostrel\n"
           "Sachdarstellung: Die Gemeindevertretung hat den Jahresabschluss geprüft."),
       {{"finance", "Jahresabschluss", "Jahresabschluss"}},
       "Unklar", unclear, "Feststellung des Jahresabschlusses 2022 der Gemeinde Ostrel"},
      {"'betreffend' opens a subject line",
       doc("Beschlussvorlage BV/2025/010", "bv_2025_010.pdf",
           "Beschlussvorlage betreffend den Wirtschaftsplan 2025 des Eigenbetriebs\nSachbearbeitung: Frau Lenz"),
       {{"finance", "Wirtschaftsplan", "Wirtschaftsplan"}},
       "Unklar", unclear, "end den Wirtschaftsplan 2025 des Eigenbetriebs"},
      {"fee statute before the amendment statute",
       doc("2. Änderungssatzung zur Gebührensatzung Abwasser"),
       {{"statutes", "Gebühren- oder Beitragssatzung", "Gebührensatz"}},
       "Unklar", unclear, "2. Änderungssatzung zur Gebührensatzung Abwasser"},
      {"main statute in force beats draft",
       doc("Hauptsatzung der Gemeinde - Entwurf", "", "", "Hauptsatzung tritt in Kraft"),
       {{"statutes", "Hauptsatzung", "Hauptsatz"}},
       "Beschlossen", "in Kraft", "Hauptsatzung der Gemeinde - Entwurf"},
      {"draft beats a bare 'beschlossen'",
       doc("Entwurf der Hauptsatzung", "", "", "Die Hauptsatzung wird beschlossen"),
       {{"statutes", "Hauptsatzung", "Hauptsatz"}},
       "Entwurf", "Entwurf", "Die Hauptsatzung wird beschlossen"},
      {"bare 'beschlossen' is adopted",
       doc("Wirtschaftsplan 2024 Eigenbetrieb Wasser", "", "", "Wirtschaftsplan geändert beschlossen"),
       {{"finance", "Wirtschaftsplan", "Wirtschaftsplan"}},
       "Beschlossen", "geändert beschlossen", "Wirtschaftsplan 2024 Eigenbetrieb Wasser"},
      {"minutes are excluded even with a plan in the text",
       doc("Niederschrift der Sitzung", "", "Bebauungsplan Nr. 5"), {}},
      {"protocol in the file name excludes", doc("Bebauungsplan Nr. 5", "Protokoll-Bauausschuss.pdf"), {}},
      {"invitation as appearance kind excludes", doc("Bebauungsplan Nr. 5", "", "", "", "", "Einladung\nVorlage"), {}},
      {"'Niederschriften' is not the excluded word",
       doc("Niederschriften zum Bebauungsplan Nr. 5"),
       {{"planning", "Bebauungsplan", "Bebauungsplan"}},
       "Unklar", unclear, "Niederschriften zum Bebauungsplan Nr. 5",
       "amt x|bplan|5", "Bebauungsplan Nr. 5", "Sonstige Unterlage"},
      {"excluded words in agenda titles do not exclude",
       doc("Bebauungsplan Nr. 3", "", "", "Genehmigung der Niederschrift"),
       {{"planning", "Bebauungsplan", "Bebauungsplan"}},
       "Unklar", unclear, "Genehmigung der Niederschrift",
       "amt x|bplan|3", "Bebauungsplan Nr. 3", "Sonstige Unterlage"},
      {"weak context: plan word in the first 3000 characters",
       doc("Anlage 3", "anlage3.pdf", "Seite 1\nBebauungsplan Nr. 4 Am Hafen"),
       {{"planning", "Bebauungsplan", "Bebauungsplan"}},
       "Unklar", unclear, "anlage3.pdf",
       "amt x|bplan|4", "Bebauungsplan Nr. 4", "Sonstige Unterlage"},
      {"weak context: plan word after character 3000",
       doc("Anlage 3", "anlage3.pdf", std::string(2995, 'x') + " Bebauungsplan Nr. 4"), {}},
      {"nothing to classify", doc("Ergebnisse der Verkehrszählung", "zaehlung.pdf", "Kreuzung Dorfstraße"), {}},
  };
}

// Runs each row through the whole chain: classification first, then case identity and component
// computed from the classifier's own output. A wrong subtype or subject can therefore also show up
// as a wrong case key.
TEST(DocumentSubjectsClassification, TableOfDocuments) {
  for (const auto& c : classification_cases()) {
    SCOPED_TRACE(c.name);
    const auto result = qa::classify_document(c.input);
    EXPECT_EQ(result.source_hash, qa::source_hash(c.input));
    // This has to be an ASSERT, because the loop below indexes the result by the expected count. A
    // mismatch ends the whole test, so later rows are not run.
    ASSERT_EQ(result.classifications.size(), c.records.size());
    for (std::size_t i = 0; i < c.records.size(); ++i) {
      const auto& got = result.classifications[i];
      EXPECT_EQ(got.category, c.records[i].category);
      EXPECT_EQ(got.subtype, c.records[i].subtype);
      EXPECT_EQ(got.stage, c.stage);
      EXPECT_EQ(got.subject_title, c.subject);
      // The evidence is one composed string. For the amendment row it reads "Kategorie:
      // Bebauungsplanes; Stand: Entwurf": the inflected word as found in the document, not the
      // subtype's name.
      EXPECT_EQ(got.evidence, "Kategorie: " + c.records[i].category_evidence + "; Stand: " + c.stage_evidence);
    }
    // The empty check has to come first, since excluded documents have no record 0. Planning is
    // looked for only at index 0, so a new row with a planning record must list it first.
    if (!c.records.empty() && c.records[0].category == "planning") {
      const auto& planning = result.classifications[0];
      // Takes subtype and subject from the result but title, file name and text from the input.
      // For "1. Änderung des Bebauungsplanes Nr. 12a" this gives the key "amt x|bplan|12a|aend-1",
      // with the suffix in lower case, while the label shows "12A".
      const auto planning_case = qa::planning_case_identity("Amt X", planning.subtype, planning.subject_title,
                                                            c.input.title, c.input.filename, c.input.text);
      EXPECT_EQ(planning_case.case_key, c.case_key);
      EXPECT_EQ(planning_case.case_label, c.case_label);
      // The evidence is an argument too, so a stage word can decide the component when the names
      // say nothing. It does not override a stronger name: the land-use row gives "Planzeichnung"
      // from its title although subject and evidence contain "Auslegungsbeschluss".
      EXPECT_EQ(qa::planning_document_component(planning.subject_title, c.input.title, c.input.filename,
                                                planning.evidence),
                c.component);
    }
  }
}

// Pins the exact recipe of the hash. Changing the field order, the separator or the normalisation
// gives unchanged documents a new hash, so this expectation has to change together with the
// implementation.
TEST(DocumentSubjectsClassification, SourceHashJoinsNormalisedIdentityFieldsNotTheText) {
  // The padding and the line break in the title are deliberate: they must collapse to
  // "Haushaltssatzung 2024" before hashing, so layout differences alone do not alter the hash.
  qa::ClassificationInput input = doc("  Haushaltssatzung \n 2024 ", "hs.pdf", "Text A", "TOP 5", "Titel", "Vorlage");
  input.sha256 = "abc";
  input.text_extracted_at = "2024-01-01T10:00:00+01:00";
  // A separator between the fields keeps neighbours apart; without one, "ab" followed by "c" would
  // hash like "a" followed by "bc".
  const std::string sep = "\u241F";
  // The agenda titles come after the appearance titles and kinds here, unlike the parameter order
  // of doc(). The closing "5" comes from no input field, so it is a constant of the
  // implementation, and changing it changes the hash of each document.
  EXPECT_EQ(qa::source_hash(input),
            qt::sha256_hex("abc" + sep + "2024-01-01T10:00:00+01:00" + sep + "Haushaltssatzung 2024" + sep + "hs.pdf" +
                           sep + "Titel" + sep + "Vorlage" + sep + "TOP 5" + sep + "5"));
  // The text is left out of the hash, so new text alone goes unnoticed. Whoever replaces a
  // document's text must also change text_extracted_at or sha256, as the next check shows for the
  // extraction time.
  qa::ClassificationInput other_text = input;
  other_text.text = "Ganz anderer Text";
  EXPECT_EQ(qa::source_hash(other_text), qa::source_hash(input));
  qa::ClassificationInput new_extraction = input;
  new_extraction.text_extracted_at = "2024-02-01T10:00:00+01:00";
  EXPECT_NE(qa::source_hash(new_extraction), qa::source_hash(input));
}

// Covers where a subject starts and stops, its length limits, the trimming of edge punctuation and
// the removal of duplicates.
TEST(DocumentSubjectsExtraction, SubjectCandidates) {
  // The upper limit is inclusive: 700 characters pass, while 701 drop the candidate altogether
  // instead of shortening it.
  const std::string a700(700, 'a');
  const std::string a701(701, 'a');
  struct Case {
    std::string text;
    std::vector<std::string> expected;
  };
  // "Abc defg" has 8 characters and is the shortest accepted length. In the row without a stop
  // heading, "Haushalt 2024 Anlagen: Plan " takes 28 characters, so 572 of the 700 letters z fit
  // into the 600 that are read. In the long row "Wirtschaftsplan 2025" occurs twice with different
  // spacing and is expected once, so spaces are normalised before duplicates are compared.
  const std::vector<Case> cases = {
      {"Betreff: Abc defg\nAnlagen: x", {"Abc defg"}},
      {"Betreff: Abc def\nAnlagen: x", {}},  // 7 characters
      {"Betreff: " + a700 + "\nAnlage: x", {a700}},
      {"Betreff: " + a701 + "\nAnlage: x", {}},
      {"Betreff: - Haushaltssatzung 2024 -.|\nVorlage: 12", {"Haushaltssatzung 2024"}},
      // The stop heading needs a line break before it; without one the first 600 characters count.
      {"Betreff: Haushalt 2024 Anlagen: Plan " + std::string(700, 'z'),
       {"Haushalt 2024 Anlagen: Plan " + std::string(600 - 28, 'z')}},
      {"Beratungsgegenstand:\n  Wirtschaftsplan   2025\n\nSachdarstellung\nText\n"
       "Bezeichnung der Vorlage: Wirtschaftsplan 2025\nProdukt 1\n"
       "Gegenstand der Vorlage Jahresabschluss 2023\n  Finanzielle Auswirkungen: keine",
       {"Wirtschaftsplan 2025", "Jahresabschluss 2023"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    // Compares whole vectors, so the order of discovery matters as well as the content.
    EXPECT_EQ(qa::extract_subject_candidates(c.text), c.expected);
  }
}

TEST(DocumentSubjectsExtraction, BestSubject) {
  // Most words wins among relevant candidates, then the longer text, then the earlier one.
  EXPECT_EQ(qa::best_subject({"Bebauungsplan Nr. 1", "Haushaltssatzung für das Jahr 2024", "Sonstiges Thema hier drin"},
                             "Kontext", "Fallback"),
            "Haushaltssatzung für das Jahr 2024");
  // Both have two words, so length decides: 13 characters beat 12.
  EXPECT_EQ(qa::best_subject({"Finanzplan A", "Finanzplan BB"}, "", ""), "Finanzplan BB");
  // Words and length are equal here, so the earlier candidate has to stay; a comparison that
  // replaced on ties would return "Finanzplan B".
  EXPECT_EQ(qa::best_subject({"Finanzplan A", "Finanzplan B"}, "", ""), "Finanzplan A");
  // Being the only candidate is not enough: one that does not qualify is passed over, and with an
  // empty context the fallback is used.
  EXPECT_EQ(qa::best_subject({"STRASSENBAU"}, "", "Fallback"), "Fallback");
  EXPECT_EQ(qa::best_subject({"Die HAUSHALTSPLANUNG"}, "", ""), "Die HAUSHALTSPLANUNG");
  // Context pieces: generic words with at most two more words and short pieces are dropped.
  EXPECT_EQ(qa::best_subject({}, "Vorlage 2024 123 | kurz | Straßenausbau Dorfstraße\nDokument", "F"),
            "Straßenausbau Dorfstraße");
  // The generic piece with two more words, the lone generic word and the short piece are all
  // dropped, which leaves the fallback.
  EXPECT_EQ(qa::best_subject({}, "Vorlage 2024 123 | Dokument | kurz", "Fallback"), "Fallback");
  // The result is never empty: with no candidate, context or fallback, a fixed word is returned.
  EXPECT_EQ(qa::best_subject({}, "", ""), "Dokument");
  // Starts with a generic word too, but four more words follow it, which is over the limit of two,
  // so the piece is kept.
  EXPECT_EQ(qa::best_subject({}, "Vorlage der Verwaltung zum Haushalt", ""), "Vorlage der Verwaltung zum Haushalt");
  // The fallback is cut to 700 characters, whereas an overlong candidate in
  // extract_subject_candidates is discarded. The length is counted in characters, not bytes, which
  // matters for umlauts.
  EXPECT_EQ(qt::char_length(qa::best_subject({}, "", std::string(800, 'f'))), 700u);
}

// The order of precedence is: firm adoption phrases, then draft words, then a bare "beschlossen",
// then unclear. The position in the text does not matter, only this rank.
TEST(DocumentSubjectsExtraction, Stage) {
  // The adoption phrase wins although "Entwurf" comes first. The evidence is the raw match, so the
  // double space stays in it.
  EXPECT_EQ(qa::stage("Entwurf | Satzung tritt in  Kraft"), (qa::StageFinding{"Beschlossen", "in  Kraft"}));
  // "wurde beschlossen" is a firm phrase and beats the draft word. In the next check "ist
  // beschlossen" counts only as the bare word, so the draft word wins there.
  EXPECT_EQ(qa::stage("Entwurf wurde beschlossen"), (qa::StageFinding{"Beschlossen", "wurde beschlossen"}));
  EXPECT_EQ(qa::stage("Der Entwurf ist beschlossen"), (qa::StageFinding{"Entwurf", "Entwurf"}));
  EXPECT_EQ(qa::stage("Vorentwurf"), (qa::StageFinding{"Entwurf", "Vorentwurf"}));
  // The draft word has to end at a word boundary, so a compound that merely begins with it does
  // not count.
  EXPECT_EQ(qa::stage("Entwurfsplanung"), (qa::StageFinding{"Unklar", "Kein eindeutiger Verfahrensstand erkannt"}));
  // Matching ignores case, yet the evidence keeps the spelling of the document.
  EXPECT_EQ(qa::stage("BESCHLOSSEN am Montag"), (qa::StageFinding{"Beschlossen", "BESCHLOSSEN"}));
  EXPECT_EQ(qa::stage("Rechtskräftig seit 2020"), (qa::StageFinding{"Beschlossen", "Rechtskräftig"}));
  EXPECT_EQ(qa::stage(""), (qa::StageFinding{"Unklar", "Kein eindeutiger Verfahrensstand erkannt"}));
}

// Covers how a plan's kind, number and amendment are collected from subject, title, file name and
// text, including abbreviations, "Ae" for "Ä" and a misspelt plan name.
TEST(PlanningCases, Identity) {
  struct Case {
    std::string subject;
    std::string title;
    std::string filename;
    std::string text;
    std::string key;
    std::string label;
  };
  // In the row with "Entwurf" and "Begründung" the number 33 is found only in the text, so the
  // search goes on past fields that lack one. The FNP row likewise takes its amendment number 12
  // from the text.
  const std::vector<Case> cases = {
      {"1. Änderung des Bebauungsplanes Nr. 12a", "", "", "", "amt x|bplan|12a|aend-1",
       "Bebauungsplan Nr. 12A, 1. Änderung"},
      {"Bebauungsplan Nr. 5", "", "", "", "amt x|bplan|5", "Bebauungsplan Nr. 5"},
      {"3. Änderung des Flächennutzungsplanes", "", "", "", "amt x|fnp|aend-3", "Flächennutzungsplan, 3. Änderung"},
      {"B-Plan Nr. 21, 2. Aenderung", "", "", "", "amt x|bplan|21|aend-2", "Bebauungsplan Nr. 21, 2. Änderung"},
      {"Bebaungsplan Nummer 8b", "", "", "", "amt x|bplan|8b", "Bebauungsplan Nr. 8B"},
      {"Entwurf", "Begründung", "bplan.pdf", "Der BPlan 33 wird aufgestellt", "amt x|bplan|33",
       "Bebauungsplan Nr. 33"},
      {"FNP Neufassung", "F-Plan", "", "Die 12. Änderung betrifft ...", "amt x|fnp|aend-12",
       "Flächennutzungsplan, 12. Änderung"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subject);
    // The subtype is "Bebauungsplan" even for the land-use rows, so their "fnp" keys show that the
    // wording decides the kind, not this argument. The padded mandant has to be folded to "amt x",
    // or one office written in two ways would split a case.
    EXPECT_EQ(qa::planning_case_identity(" Amt  X ", "Bebauungsplan", c.subject, c.title, c.filename, c.text),
              (qa::PlanningCase{c.key, c.label}));
  }
  // A land-use plan without an amendment number is another procedure.
  EXPECT_NE(qa::planning_case_identity("Amt X", "Flächennutzungsplan", "Flächennutzungsplan Neuaufstellung")
                .case_key.find("|sonstig|"),
            std::string::npos);
}

// Procedures without a usable plan number are keyed by a hash of mandant, subtype and cleaned
// subject. These checks fix which differences must join documents and which must separate them.
TEST(PlanningCases, OtherProcedures) {
  const auto first = qa::planning_case_identity("Amt X", "Bauleitplanung",
                                                "Vorhabenbezogene Planung Windpark Nord - Entwurf", "Begründung");
  // The hashed subject is in lower case and has lost the dash and "Entwurf", and the title
  // "Begründung" leaves no trace in it. Only the first 20 hex digits of the digest go into the
  // key.
  EXPECT_EQ(first.case_key,
            "amt x|sonstig|" +
                qt::sha256_hex("amt x|bauleitplanung|vorhabenbezogene planung windpark nord").substr(0, 20));
  // The label keeps the subject as written, so two documents with the same key can carry different
  // labels, as the second one below does.
  EXPECT_EQ(first.case_label, "Vorhabenbezogene Planung Windpark Nord - Entwurf");
  // Procedure words and punctuation do not separate documents of one procedure.
  const auto second = qa::planning_case_identity("Amt X", "Bauleitplanung",
                                                 "Vorhabenbezogene Planung Windpark Nord", "Planzeichnung (Anlage)");
  EXPECT_EQ(second.case_key, first.case_key);
  EXPECT_EQ(second.case_label, "Vorhabenbezogene Planung Windpark Nord");
  // Another subtype or mandant is another procedure.
  EXPECT_NE(qa::planning_case_identity("Amt X", "Flächennutzungsplan", "Vorhabenbezogene Planung Windpark Nord")
                .case_key,
            first.case_key);
  EXPECT_NE(qa::planning_case_identity("Amt Y", "Bauleitplanung", "Vorhabenbezogene Planung Windpark Nord").case_key,
            first.case_key);
  // The label falls back from the subject to the title and then, in the next check, to a fixed
  // name, so it is not empty even without input.
  EXPECT_EQ(qa::planning_case_identity("Amt X", "Bauleitplanung", "", "Rahmenplan Hafen").case_label,
            "Rahmenplan Hafen");
  EXPECT_EQ(qa::planning_case_identity("Amt X", "Bauleitplanung", "", "").case_label, "Bauleitplanverfahren");
  // Labels are limited to 240 characters, counted as characters rather than bytes.
  EXPECT_EQ(qt::char_length(qa::planning_case_identity("Amt X", "Bauleitplanung", std::string(300, 'y')).case_label),
            240u);
}

// The key holds the group, number, suffix, amendment and folded label. The groups are 0 for
// development plans, 1 for land-use plans and 9 for the rest, so unnumbered labels sort last.
TEST(PlanningCases, SortKey) {
  // "012A" splits into "12" and "a": leading zeros go and the suffix is folded. The numbers stay
  // digit strings, so their length has no integer limit. The label at the end keeps "012a" and
  // serves as the tie-breaker.
  EXPECT_EQ(qa::planning_case_sort_key("Bebauungsplan  Nr. 012A, 3. Änderung"),
            (qa::PlanningCaseSortKey{0, "12", "a", "3", "bebauungsplan nr. 012a, 3. änderung"}));
  EXPECT_EQ(qa::planning_case_sort_key("Flächennutzungsplan, 2. Änderung"),
            (qa::PlanningCaseSortKey{1, "", "", "2", "flächennutzungsplan, 2. änderung"}));
  // Folding turns "ß" into "ss", so both spellings of a street name sort together.
  EXPECT_EQ(qa::planning_case_sort_key("Straße am Hafen"), (qa::PlanningCaseSortKey{9, "", "", "", "strasse am hafen"}));
}

TEST(PlanningCases, CompareNeverOverflows) {
  // Has 40 digits, far beyond a 64-bit integer, so converting it would overflow. The next value
  // adds leading zeros and is larger by one in its last digit; the third has fewer digits, so it
  // must sort first although its first digit is the highest.
  const std::string big = "Bebauungsplan Nr. 1234567890123456789012345678901234567890";
  const std::string bigger = "Bebauungsplan Nr. 0001234567890123456789012345678901234567891";
  const std::string smaller = "Bebauungsplan Nr. 999999999999999999999999999999999999999";
  EXPECT_EQ(qa::compare_planning_cases(smaller, big), -1);
  EXPECT_EQ(qa::compare_planning_cases(big, bigger), -1);
  EXPECT_EQ(qa::compare_planning_cases(bigger, smaller), 1);
  EXPECT_EQ(qa::compare_planning_cases("Bebauungsplan Nr. 007", "Bebauungsplan Nr. 7"), -1);  // equal numbers, then labels
  // Case and outer spaces do not count, so different strings can compare as equal. Under the SQL
  // collation such labels are equal too.
  EXPECT_EQ(qa::compare_planning_cases("Zentrum", " zentrum "), 0);
  EXPECT_EQ(qa::compare_planning_cases("", ""), 0);
  // Invalid UTF-8 must still get a definite place instead of raising an error, since a database
  // column can hold any bytes. The explicit length passes exactly these two bytes.
  EXPECT_EQ(qa::compare_planning_cases(std::string_view("\xff\xfe", 2), "Zentrum"), 1);
}

TEST(PlanningCases, Component) {
  struct Case {
    std::string subject, title, filename, evidence, component;
  };
  // "Planzeichnung und Begründung" fits two components, and the drawing wins. "Begründungen" must
  // not match "Begründung", whereas "Abwägungsprotokoll" does count, so word ends are strict for
  // some terms only. In the last row nothing but the evidence names a component.
  const std::vector<Case> cases = {
      {"Bebauungsplan Nr. 3", "Planzeichnung und Begründung", "", "", "Planzeichnung"},
      {"Bebauungsplan Nr. 3", "Zeichnerischer  Teil", "", "", "Planzeichnung"},
      {"Bebauungsplan Nr. 3", "Begründung", "", "", "Begründung"},
      {"Bebauungsplan Nr. 3", "Artenschutz", "", "", "Umwelt und Artenschutz"},
      {"Bebauungsplan Nr. 3", "", "stellungnahme.pdf", "", "Beteiligung und Auslegung"},
      {"Bebauungsplan Nr. 3", "Abwägungsprotokoll", "", "", "Abwägung"},
      {"Bebauungsplan Nr. 3", "Aufstellungsbeschluss", "", "", "Beschluss"},
      {"Bebauungsplan Nr. 3", "Begründungen", "", "", "Sonstige Unterlage"},
      {"Bebauungsplan Nr. 3", "Bebauungsplan Nr. 3", "bp3.pdf", "Kategorie: Bebauungsplan; Stand: Bekanntmachung",
       "Beteiligung und Auslegung"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title + c.filename + c.evidence);
    EXPECT_EQ(qa::planning_document_component(c.subject, c.title, c.filename, c.evidence), c.component);
  }
  // The rows above expect six named components besides "Sonstige Unterlage", and the list has six
  // entries. A new component has to be added here and in the rows.
  EXPECT_EQ(qa::PLANNING_COMPONENTS.size(), 6u);
}

// --- database ---

class TempDatabase : public ::testing::Test {
 protected:
  // Gives each test its own database file with the base tables already present, because
  // ensure_document_subject_schema adds its own tables beside them.
  void SetUp() override {
    // The process id separates test programs running in parallel, and the counter separates tests
    // within one process, so no two share a file.
    static std::atomic<int> counter{0};
    dir_ = std::filesystem::temp_directory_path() /
           ("quorvia_subjects_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    std::filesystem::create_directories(dir_);
    con_ = std::make_unique<qp::Connection>(dir_ / "test.sqlite", 5.0);
    // The status columns default to 'active', so tests that do not care about the status can omit
    // it.
    con_->execute_script(R"SQL(
      CREATE TABLE documents (id INTEGER PRIMARY KEY, url TEXT, title TEXT, filename TEXT, local_path TEXT,
        content_type TEXT, sha256 TEXT, text TEXT, text_status TEXT, text_extracted_at TEXT,
        status TEXT NOT NULL DEFAULT 'active');
      CREATE TABLE agenda_items (id INTEGER PRIMARY KEY, session_id INTEGER NOT NULL, sort_order INTEGER NOT NULL,
        top_no TEXT, title TEXT, template_id INTEGER, status TEXT NOT NULL DEFAULT 'active');
      CREATE TABLE document_appearances (id INTEGER PRIMARY KEY, document_id INTEGER NOT NULL,
        session_id INTEGER NOT NULL, template_id INTEGER, agenda_top TEXT, kind TEXT, title TEXT,
        status TEXT NOT NULL DEFAULT 'active');
    )SQL");
  }
  // The connection must be closed before its directory is removed, since an open database file can
  // block deletion on some platforms. The error_code overload keeps a failed cleanup from
  // throwing.
  void TearDown() override {
    con_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // Leaves out SQLite's internal entries, such as the automatic indexes behind primary keys, and
  // sorts by name so that callers can compare against a fixed list.
  std::vector<std::string> names(const std::string& type) {
    std::vector<std::string> out;
    for (const auto& row : con_->query("SELECT name FROM sqlite_master WHERE type = ? AND name NOT LIKE 'sqlite_%' "
                                       "ORDER BY name",
                                       {type}))
      out.push_back(row.str("name"));
    return out;
  }

  std::filesystem::path dir_;
  // Held by pointer so that a test can replace the connection and TearDown can close it before
  // deleting the files.
  std::unique_ptr<qp::Connection> con_;
};

using DocumentSubjectsSchema = TempDatabase;

TEST_F(DocumentSubjectsSchema, CreatesTablesAndIndexesIdempotently) {
  qa::ensure_document_subject_schema(*con_);
  // The second call has to succeed on the existing schema without error or duplicates, because the
  // hook may run on a database that already has it.
  qa::ensure_document_subject_schema(*con_);
  // The list includes the three base tables from SetUp; the other four come from the hook.
  EXPECT_EQ(names("table"),
            (std::vector<std::string>{"agenda_items", "document_appearances", "document_subject_cache",
                                      "document_subject_classifications", "document_subject_overrides", "documents",
                                      "planning_document_cases"}));
  EXPECT_EQ(names("index"), (std::vector<std::string>{"idx_document_subject_category", "idx_document_subject_override_category",
                                                      "idx_document_subject_title", "idx_documents_subject_eligibility",
                                                      "idx_planning_case_key"}));
  // The override's excluded flag defaults to 0.
  con_->execute("INSERT INTO document_subject_overrides (document_id, category, updated_at) VALUES (1, 'planning', 't')");
  EXPECT_EQ(con_->scalar_int("SELECT excluded FROM document_subject_overrides"), 0);
}

TEST_F(DocumentSubjectsSchema, CommitsTheOpenTransactionFirst) {
  con_->execute("INSERT INTO documents (id, url) VALUES (1, 'u1')");
  // Makes sure the insert really left a transaction open; otherwise the check after the hook would
  // pass without showing anything.
  ASSERT_TRUE(con_->in_transaction());
  qa::ensure_document_subject_schema(*con_);
  EXPECT_FALSE(con_->in_transaction());
  // The new connection is opened before the assignment destroys the old one. Reading through it
  // shows that the row reached the file and was not just visible to the connection that wrote it.
  con_ = std::make_unique<qp::Connection>(dir_ / "test.sqlite", 5.0);  // closing discards uncommitted rows
  EXPECT_EQ(con_->scalar_int("SELECT COUNT(*) FROM documents"), 1);
}

TEST_F(DocumentSubjectsSchema, DeletingADocumentCascades) {
  qa::ensure_document_subject_schema(*con_);
  con_->execute_script("PRAGMA foreign_keys = ON");
  // The second document is the control: its rows must survive when the first is deleted.
  con_->execute("INSERT INTO documents (id, url) VALUES (1, 'u1'), (2, 'u2')");
  for (int id : {1, 2}) {
    // There is no column list, so the values follow the table's column order; adding or moving a
    // column in the schema breaks this insert. The same goes for the cache and case inserts below.
    con_->execute("INSERT INTO document_subject_classifications VALUES (?, 'planning', 'Bebauungsplan', 'Unklar', "
                  "'S', NULL, 'h', '5', 't')", {id});
    con_->execute("INSERT INTO document_subject_cache VALUES (?, 'h', '5', 't')", {id});
    con_->execute("INSERT INTO document_subject_overrides (document_id, category, updated_at) VALUES (?, 'planning', 't')",
                  {id});
    con_->execute("INSERT INTO planning_document_cases VALUES (?, 'k', 'l', 'Beschluss', 't')", {id});
  }
  con_->execute("DELETE FROM documents WHERE id = 1");
  con_->commit();
  for (const char* table : {"document_subject_classifications", "document_subject_cache", "document_subject_overrides",
                            "planning_document_cases"}) {
    SCOPED_TRACE(table);
    // One remaining row whose smallest document_id is 2 shows both that the rows of document 1 are
    // gone and that those of document 2 are still there.
    EXPECT_EQ(con_->scalar_int(std::string("SELECT COUNT(*) FROM ") + table), 1);
    EXPECT_EQ(con_->scalar_int(std::string("SELECT MIN(document_id) FROM ") + table), 2);
  }
}

TEST_F(DocumentSubjectsSchema, CollationRegistrationWithActiveStatementKeepsTheEarlierOne) {
  qa::ensure_document_subject_schema(*con_);
  con_->execute("INSERT INTO documents (id, url) VALUES (1, 'u1'), (2, 'u2')");
  con_->commit();
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(con_->handle(), "SELECT id FROM documents", -1, &stmt, nullptr), SQLITE_OK);
  // Stepping to a row without finishing keeps the statement active. SQLite refuses to replace an
  // existing collation in that state, which is the condition this test needs.
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  // The refusal must be tolerated, because the collation registered by the schema hook stays in
  // place and does the same job.
  EXPECT_NO_THROW(qa::register_planning_case_collation(*con_));
  EXPECT_EQ(sqlite3_errcode(con_->handle()), SQLITE_BUSY);  // the refusal really happened
  // Ends the active statement, so the registration that follows is no longer blocked; an
  // unfinalised statement would also get in the way of closing the connection.
  sqlite3_finalize(stmt);
  EXPECT_NO_THROW(qa::register_planning_case_collation(*con_));
}

// Checks that SQL sorting follows the same rules as compare_planning_cases. The COLLATE clause
// works because the schema hook also registers the collation on this connection.
TEST_F(DocumentSubjectsSchema, PlanningCaseOrderInSql) {
  qa::ensure_document_subject_schema(*con_);
  con_->execute_script("CREATE TABLE labels (label TEXT)");
  // Inserted out of order, so a query that merely returned rows in insertion order would fail.
  const std::vector<std::string> labels = {
      "Bebauungsplan Nr. 10",
      "Flächennutzungsplan, 2. Änderung",
      "Bebauungsplan Nr. 9",
      "Bebauungsplan Nr. 12A",
      "Zentrum",
      "Bebauungsplan Nr. 12, 1. Änderung",
      "Bebauungsplan Nr. 1234567890123456789012345678901234567890",
      "Bebauungsplan Nr. 12",
      "Alte Ziegelei",
      "Bebauungsplan Nr. 999999999999999999999999999999999999999",
      "Flächennutzungsplan, 10. Änderung",
  };
  for (const auto& label : labels) con_->execute("INSERT INTO labels VALUES (?)", {label});
  std::vector<std::string> ordered;
  for (const auto& row : con_->query("SELECT label FROM labels ORDER BY label COLLATE PLANNINGCASE"))
    ordered.push_back(row.str("label"));
  // The number decides first, then the suffix, then the amendment: "12" with its first amendment
  // precedes "12A", because an empty suffix sorts before "a". Amendment 2 comes before 10, which
  // plain text order would reverse.
  EXPECT_EQ(ordered, (std::vector<std::string>{
                         "Bebauungsplan Nr. 9",
                         "Bebauungsplan Nr. 10",
                         "Bebauungsplan Nr. 12",
                         "Bebauungsplan Nr. 12, 1. Änderung",
                         "Bebauungsplan Nr. 12A",
                         "Bebauungsplan Nr. 999999999999999999999999999999999999999",
                         "Bebauungsplan Nr. 1234567890123456789012345678901234567890",
                         "Flächennutzungsplan, 2. Änderung",
                         "Flächennutzungsplan, 10. Änderung",
                         "Alte Ziegelei",
                         "Zentrum",
                     }));
}

using DocumentSubjectsContext = TempDatabase;

TEST_F(DocumentSubjectsContext, EligibleDocuments) {
  // Rows 1 to 3 qualify by one sign each: the path ending, the content type and the file name, in
  // any case. Rows 4 and 5 look like PDFs but have a NULL or empty local path, and row 6 is HTML.
  con_->execute_script(R"SQL(
    INSERT INTO documents (id, url, local_path, content_type, filename, status) VALUES
      (1, 'u1', 'data/a.pdf', NULL, NULL, 'active'),
      (2, 'u2', 'data/b.bin', 'application/PDF', 'b.bin', 'active'),
      (3, 'u3', 'data/c', NULL, 'C.PDF', 'active'),
      (4, 'u4', NULL, 'application/pdf', 'd.pdf', 'active'),
      (5, 'u5', '', 'application/pdf', 'e.pdf', 'active'),
      (6, 'u6', 'data/f.html', 'text/html', 'f.html', 'active'),
      (7, 'u7', 'data/g.pdf', NULL, NULL, 'deleted');
  )SQL");
  std::vector<std::int64_t> ids;
  for (const auto& row : con_->query(qa::eligible_document_sql() + " ORDER BY id")) ids.push_back(row.int_or("id"));
  // Document 7 is included although its status is 'deleted', so eligibility does not depend on the
  // status; callers that want active documents have to filter for themselves.
  EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 2, 3, 7}));
  auto one = con_->query(qa::eligible_document_sql("id = ?"), {3});
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].int_or("id"), 3);
  // The extra condition narrows the eligibility rule and does not replace it: document 4 exists,
  // but without a local file it stays out.
  EXPECT_TRUE(con_->query(qa::eligible_document_sql("id = ?"), {4}).empty());
}

TEST_F(DocumentSubjectsContext, AppearanceAndAgendaContext) {
  // Agenda items are reached within the same session, by template or by number. Item '100' must
  // not match template 100, the empty number in session 2 must not match the empty agenda_top, and
  // item '1' of session 3 must not leak into session 2.
  con_->execute_script(R"SQL(
    INSERT INTO agenda_items (session_id, sort_order, top_no, title, template_id) VALUES
      (1, 1, '5', 'Bebauungsplan Nr. 3  Aufstellungsbeschluss', 100),
      (1, 2, '6', 'Haushaltssatzung 2024', NULL),
      (1, 3, '7', 'Zweiter Titel gleiche Vorlage', 100),
      (1, 4, '100', 'Nur Nummer 100', NULL),
      (2, 1, '1', '   ', 200),
      (2, 2, '', 'Leere Nummer', NULL),
      (3, 1, '1', 'Andere Sitzung', NULL);
    INSERT INTO document_appearances (document_id, session_id, template_id, agenda_top, kind, title, status) VALUES
      (10, 1, 100, '5', 'Vorlage', 'Begründung', 'active'),
      (10, 1, NULL, '6', 'Anlage', ' Begründung ', 'deleted'),
      (10, 2, NULL, '', 'Vorlage', 'Änderung', 'active'),
      (11, 1, 100, '', '', '', 'active'),
      (12, 2, 200, '1', 'Vorlage', 'Zeichnung', 'active');
  )SQL");
  // Template 100 brings in items 5 and 7, and number 6 adds the budget title. That last appearance
  // is marked 'deleted' and still counts. Its title " Begründung " is trimmed and merges with the
  // first, and the kinds come out as "Anlage" before "Vorlage" although the latter was inserted
  // first.
  const qa::DocumentContext ten{"Begründung\nÄnderung", "Anlage\nVorlage",
                                "Bebauungsplan Nr. 3 Aufstellungsbeschluss\nHaushaltssatzung 2024\n"
                                "Zweiter Titel gleiche Vorlage"};
  // Document 11 has no agenda number and is matched by template alone. Its empty title and kind
  // give empty strings, not blank lines.
  const qa::DocumentContext eleven{"", "", "Bebauungsplan Nr. 3 Aufstellungsbeschluss\nZweiter Titel gleiche Vorlage"};
  // The agenda title found for document 12 consists of spaces only and is dropped.
  const qa::DocumentContext twelve{"Zeichnung", "Vorlage", ""};

  const auto all = qa::document_context(*con_);
  EXPECT_EQ(all, (std::map<std::int64_t, qa::DocumentContext>{{10, ten}, {11, eleven}, {12, twelve}}));
  // An empty id list means no restriction, not an empty result. A caller whose selection can be
  // empty must handle that before calling.
  EXPECT_EQ(qa::document_context(*con_, std::vector<std::int64_t>{}), all);
  EXPECT_EQ(qa::document_context(*con_, std::vector<std::int64_t>{10}),
            (std::map<std::int64_t, qa::DocumentContext>{{10, ten}}));
  // A document without appearances gets no map entry, so looking it up with at() would throw.
  EXPECT_TRUE(qa::document_context(*con_, std::vector<std::int64_t>{13}).empty());
}

// Follows the path from database rows to classification: the eligible row and its context are
// merged into one input, which is then classified.
TEST_F(DocumentSubjectsContext, ClassifiesFromRowAndContext) {
  // Title, file name and text contain no budget word; only agenda item 4 does. The classification
  // can succeed only if the agenda title travels through the context.
  con_->execute_script(R"SQL(
    INSERT INTO documents (id, url, title, filename, local_path, content_type, sha256, text, text_extracted_at) VALUES
      (20, 'u20', 'Anlage 1', 'anlage1.pdf', 'data/anlage1.pdf', 'application/pdf', 'h20', 'Karte', 't1');
    INSERT INTO agenda_items (session_id, sort_order, top_no, title, template_id) VALUES
      (1, 1, '4', 'Haushaltssatzung 2025', NULL);
    INSERT INTO document_appearances (document_id, session_id, template_id, agenda_top, kind, title) VALUES
      (20, 1, NULL, '4', 'Vorlage', 'Anlage 1');
  )SQL");
  const auto contexts = qa::document_context(*con_, std::vector<std::int64_t>{20});
  const auto row = con_->query_one(qa::eligible_document_sql("id = ?"), {20});
  ASSERT_TRUE(row);
  // The context is passed by pointer into the local map, which stays alive for the whole test.
  const auto input = qa::classification_input(*row, &contexts.at(20));
  EXPECT_EQ(input.id, 20);
  EXPECT_EQ(input.agenda_titles, "Haushaltssatzung 2025");
  const auto result = qa::classify_document(input);
  // Must stop the test on a mismatch, because both records are indexed below. Finance is expected
  // before statutes, as in the table of documents.
  ASSERT_EQ(result.classifications.size(), 2u);
  EXPECT_EQ(result.classifications[0].category, "finance");
  EXPECT_EQ(result.classifications[1].category, "statutes");
  EXPECT_EQ(result.classifications[0].subject_title, "Haushaltssatzung 2025");
}

}  // namespace
