// The classification chain (one document, the full pass, overrides), the subject and planning case
// queries with their read-layer forwarders, and the workflow state.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/credit_analysis/credit_analysis.h"
#include "analysis/document_evaluations/document_evaluations.h"
#include "analysis/document_subjects/document_subjects.h"
#include "analysis/workflow_features/workflow_features.h"
#include "portal/common/errors.h"
#include "portal/read/forwarders.h"
#include "portal/read/search.h"
#include "portal/store/db.h"
#include "support/temp_project.h"

namespace qa = quorvia::analysis;
namespace qp = quorvia::portal;
using quorvia::UserError;
using quorvia::test_support::TempProject;

namespace {

// Fixture for the database tests below: a temporary project and one open connection per test, so
// no rows carry over from one test to the next. Tests insert documents through stored() and then
// call the classification steps themselves, because storing a document classifies nothing.
class SubjectChain : public ::testing::Test {
 protected:
  void SetUp() override { con_ = std::make_unique<qp::Connection>(project_.connect()); }

  // A stored PDF document with one appearance in a session of "Amt X".
  void stored(std::int64_t id, const std::string& title, const std::string& text = {},
              const std::string& session_date = "2024-03-01") {
    // The row counts as eligible because local_path is set; a test that nulls this column later
    // makes the document drop out. The sha256 is the same constant for all documents, so tests
    // that expect a change to be noticed alter the title or the rule version, not the hash.
    con_->execute("INSERT INTO documents (id, url, title, filename, local_path, content_type, sha256, text, "
                  "text_extracted_at, first_seen_at, last_seen_at) VALUES (?, ?, ?, ?, ?, 'application/pdf', 'sha', ?, "
                  "'x1', 't', 't')",
                  {static_cast<long long>(id), "u" + std::to_string(id), title, "d" + std::to_string(id) + ".pdf",
                   "data/documents/d" + std::to_string(id) + ".pdf", text});
    // The session reuses the document's id, which gives a stored document a session and a date of
    // its own. The mandant 'Amt X' is what later turns up in the keys, as "amt x" in planning and
    // "amt-x" in finance and statutes.
    con_->execute("INSERT OR IGNORE INTO sessions (id, url, mandant, session_date, first_seen_at, last_seen_at) "
                  "VALUES (?, ?, 'Amt X', ?, 't', 't')",
                  {static_cast<long long>(id), "s" + std::to_string(id), session_date});
    con_->execute("INSERT INTO document_appearances (appearance_key, document_id, session_id, url, kind, title, "
                  "first_seen_at, last_seen_at) VALUES (?, ?, ?, 'x', 'Vorlage', ?, 't', 't')",
                  {"a" + std::to_string(id), static_cast<long long>(id), static_cast<long long>(id), title});
  }

  // Returns -1 when the query yields no value, so a missing result cannot pass for a real count of
  // 0.
  std::int64_t count(const std::string& sql, const qp::Params& params = {}) {
    return con_->scalar_int(sql, params).value_or(-1);
  }

  // Declared before con_ on purpose: members are destroyed in reverse order, so the connection
  // closes before the project it was opened from goes away.
  TempProject project_;
  std::unique_ptr<qp::Connection> con_;
};

}  // namespace

// Follows one document through classification, planning case, evaluation link and entity
// evaluation, then repeats the call unchanged, forced and with the file gone. The calls build on
// each other's rows, so their order matters.
TEST_F(SubjectChain, OneDocumentThroughTheWholeChain) {
  stored(1, "Bebauungsplan Nr. 12 Begründung");
  auto first = qa::classify_document_by_id(*con_, 1, "2025-01-01T10:00:00+01:00", true);
  EXPECT_EQ(first.processed, 1);
  EXPECT_EQ(first.classifications, 1);
  // The case key joins the lower-cased mandant, the plan kind and the plan number. The entity key
  // checked next is the same key with "|gesamt" added.
  EXPECT_EQ(con_->scalar_text("SELECT case_key FROM planning_document_cases WHERE document_id = 1"), "amt x|bplan|12");
  EXPECT_EQ(con_->scalar_text("SELECT entity_key FROM subject_document_evaluation_links WHERE document_id = 1"),
            "amt x|bplan|12|gesamt");
  EXPECT_EQ(count("SELECT COUNT(*) FROM subject_entity_evaluations"), 1);

  // Unchanged and unforced: nothing is written.
  auto again = qa::classify_document_by_id(*con_, 1, "2025-02-01T10:00:00+01:00");
  // processed counts documents rewritten by this call, while classifications counts those that
  // stand afterwards. An unchanged document therefore gives 0 and 1, and the old classified_at
  // stays.
  EXPECT_EQ(again.processed, 0);
  EXPECT_EQ(again.classifications, 1);
  EXPECT_EQ(con_->scalar_text("SELECT classified_at FROM document_subject_classifications"), "2025-01-01T10:00:00+01:00");
  // Forced: rewritten with the new time, later steps find their input unchanged.
  EXPECT_EQ(qa::classify_document_by_id(*con_, 1, "2025-03-01T10:00:00+01:00", true).processed, 1);
  // The force flag reaches the classification only. The evaluation compares its own input, finds
  // it the same and keeps the January time although the call was made with a March one.
  EXPECT_EQ(con_->scalar_text("SELECT evaluated_at FROM subject_entity_evaluations"), "2025-01-01T10:00:00+01:00");

  // A finance document reaches the credit figures.
  stored(2, "Jahresabschluss 2022");
  qa::classify_document_by_id(*con_, 2, "t", true);
  EXPECT_EQ(count("SELECT COUNT(*) FROM credit_document_metrics WHERE document_id = 2"), 1);

  // The file is gone: every row of the document goes, and its only-document entity with it.
  con_->execute("UPDATE documents SET local_path = NULL WHERE id IN (1, 2)");
  // A processed value of 0 does not mean nothing was written: for a document that is no longer
  // eligible, this same call removes its derived rows.
  EXPECT_EQ(qa::classify_document_by_id(*con_, 1, "t").processed, 0);
  qa::classify_document_by_id(*con_, 2, "t");
  for (const char* table : {"document_subject_classifications", "document_subject_cache", "planning_document_cases",
                            "subject_document_evaluation_links", "subject_entity_evaluations", "credit_document_metrics"}) {
    SCOPED_TRACE(table);
    EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM ") + table), 0);
  }
  // Unknown ids are simply not eligible.
  EXPECT_EQ(qa::classify_document_by_id(*con_, 999, "t").classifications, 0);
}

// Storing documents one at a time leaves every entity as a full refresh would: a stored
// document's entity is evaluated with the documents stored before it, and an entity the
// document leaves is evaluated without it.
TEST_F(SubjectChain, OneDocumentAtATimeLeavesWhatAFullRefreshLeaves) {
  // The titles are chosen to share entities: 1, 2 and 7 belong to plan 12 (an amendment counts
  // towards the plan it amends), 3 and 4 to the 2024 budget, 5 and 6 to the main statute. Document
  // 3 also has a statutes entity to itself.
  struct Document {
    std::int64_t id;
    std::string title, session_date;
  } documents[] = {{1, "Bebauungsplan Nr. 12 Planzeichnung", "2023-01-01"},
                   {2, "1. Änderung des Bebauungsplanes Nr. 12 Begründung", "2023-06-01"},
                   {3, "Haushaltssatzung 2024", "2024-01-01"},  // finance and statutes
                   {4, "Haushaltsplan 2024", "2024-02-01"},
                   {5, "Hauptsatzung der Gemeinde", "2024-03-01"},
                   {6, "Hauptsatzung", "2024-04-01"},
                   {7, "Bebauungsplan Nr. 12 Abwägung", "2024-05-01"}};
  for (const auto& d : documents) {
    stored(d.id, d.title, "", d.session_date);
    // Each document gets its own time, "t1" to "t7", so the evaluated_at values compared further
    // down show which call last wrote an entity.
    qa::classify_document_by_id(*con_, d.id, "t" + std::to_string(d.id), true);
  }
  // Document 7 moves to another plan; plan 12 keeps its other two documents.
  con_->execute("UPDATE documents SET title = 'Bebauungsplan Nr. 14 Abwägung' WHERE id = 7");
  // Unforced, yet processed is 1: the changed title alone is enough to make the document count as
  // changed.
  EXPECT_EQ(qa::classify_document_by_id(*con_, 7, "t8").processed, 1);

  // The default of -1 keeps an evaluation without a document_count apart from one that counts 0
  // documents.
  auto document_count = [&](std::string_view category, std::string_view key) {
    return qa::query_subject_evaluation(*con_, category, key).value("document_count", std::int64_t{-1});
  };
  EXPECT_EQ(document_count("planning", "amt x|bplan|12|gesamt"), 2);
  EXPECT_EQ(document_count("planning", "amt x|bplan|14|gesamt"), 1);
  EXPECT_EQ(document_count("finance", "amt-x|finanzen|2024|haushalt"), 2);
  EXPECT_EQ(document_count("statutes", "amt-x|satzung|hauptsatzung|hauptsatzung"), 2);
  EXPECT_EQ(document_count("statutes", "amt-x|satzung|haushaltssatzung|haushaltssatzung"), 1);

  // Flattens entities and links into one sorted list of strings. Including source_hash and
  // evaluated_at means that even a rewrite with equal figures would show up as a difference.
  auto rows = [&] {
    std::vector<std::string> out;
    for (const auto& row : con_->query("SELECT category || '|' || entity_key || '|' || document_count || '|' || "
                                       "source_hash || '|' || evaluated_at AS line FROM subject_entity_evaluations "
                                       "UNION ALL SELECT document_id || '|' || category || '|' || entity_key "
                                       "FROM subject_document_evaluation_links ORDER BY 1"))
      out.push_back(row.str("line"));
    return out;
  };
  const auto before = rows();
  // The entities are plan 12, plan 14, the 2024 budget, the main statute and the budget statute.
  // Seven documents give one link each, and document 3 gives a second one, which makes 8.
  EXPECT_EQ(before.size(), 13u);  // 5 entities, 8 links
  con_->commit();
  // The time passed here is the word "full", so an entity rewritten by this refresh would carry it
  // in evaluated_at and break the comparison with the earlier rows. All 5 entities must be
  // skipped.
  auto full = qa::refresh_subject_evaluations(*con_, "full");
  EXPECT_EQ(full.processed, 0);
  EXPECT_EQ(full.skipped, 5);
  EXPECT_EQ(rows(), before);
}

TEST_F(SubjectChain, FullPassProgressAndCounts) {
  // 250 different plan numbers give 250 separate entities, so the evaluation count equals the
  // document count. Document 251 is deleted again before the pass, which is why the pending count
  // is 250 and no credit document is reported.
  for (int id = 1; id <= 250; ++id) stored(id, "Bebauungsplan Nr. " + std::to_string(id) + " Planzeichnung");
  stored(251, "Jahresabschluss 2022");
  con_->execute("DELETE FROM documents WHERE id = 251");
  std::vector<std::pair<std::int64_t, std::string>> reports;
  // current is a percentage, not a document number: the total is 100 however many documents there
  // are. The document numbers appear in the message only.
  auto progress = [&](std::int64_t current, std::int64_t total, const std::string& message) {
    EXPECT_EQ(total, 100);
    reports.emplace_back(current, message);
  };
  EXPECT_EQ(qa::pending_document_subject_count(*con_), 250);
  auto result = qa::refresh_document_subjects(*con_, "t1", false, progress);
  EXPECT_EQ(result.documents, 250);
  EXPECT_EQ(result.processed, 250);
  EXPECT_EQ(result.classifications, 250);
  EXPECT_EQ(result.evaluation_entities, 250);
  EXPECT_EQ(result.evaluations, 250);
  EXPECT_EQ(result.credit_documents, 0);
  // Must be an ASSERT: with fewer than six reports the iterator range built below would run past
  // the end of the vector.
  ASSERT_GE(reports.size(), 6u);
  std::vector<std::pair<std::int64_t, std::string>> head(reports.begin(), reports.begin() + 6);
  // Classification fills the span from 10 to 75 in proportion to the documents done. For document
  // 100 of 250 that is 10 + 65 * 100 / 250 = 36, for 200 it is 62, and for document 1 the fraction
  // is dropped, leaving 10. Reports come at the first document, at the hundreds and at the last.
  EXPECT_EQ(head, (std::vector<std::pair<std::int64_t, std::string>>{
                      {0, "Dokument- und Tagesordnungskontext wird vorbereitet"},
                      {10, "Dokument- und Tagesordnungskontext ist vorbereitet"},
                      {10, "Dokument 1 von 250 klassifiziert"},
                      {36, "Dokument 100 von 250 klassifiziert"},
                      {62, "Dokument 200 von 250 klassifiziert"},
                      {75, "Dokument 250 von 250 klassifiziert"}}));
  // The evaluation step moves within 75 to 90. The rfind call with position 0 is a prefix test, as
  // it can only match at the start of the message.
  for (std::size_t i = 6; i < reports.size(); ++i) {
    EXPECT_GE(reports[i].first, 75);
    EXPECT_LE(reports[i].first, 90);
    EXPECT_EQ(reports[i].second.rfind("Bewertung ", 0), 0u);
  }
  EXPECT_EQ(reports.back(), (std::pair<std::int64_t, std::string>{90, "Bewertung 250 von 250"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM planning_document_cases"), 250);
  EXPECT_EQ(qa::pending_document_subject_count(*con_), 0);

  auto unchanged = qa::refresh_document_subjects(*con_, "t2");
  EXPECT_EQ(unchanged.processed, 0);
  EXPECT_EQ(unchanged.classifications, 250);
  EXPECT_EQ(unchanged.evaluations, 0);

  // The credit figures report between 90 and 100.
  stored(300, "Jahresabschluss 2022");
  reports.clear();
  qa::refresh_document_subjects(*con_, "t3", false, progress);
  EXPECT_EQ(reports.back(), (std::pair<std::int64_t, std::string>{100, "Kreditdaten 1 von 1 Dokumenten"}));

  // A new rule version makes every eligible document pending.
  con_->execute("UPDATE document_subject_cache SET classifier_version = '4'");
  // 251 is the 250 plans plus document 300, which was classified in the pass before.
  EXPECT_EQ(qa::pending_document_subject_count(*con_), 251);
}

TEST_F(SubjectChain, OverridesAndTheirRefusals) {
  stored(1, "Bebauungsplan Nr. 7 Begründung");
  stored(2, "Bebauungsplan Nr. 8 Planzeichnung");
  qa::refresh_document_subjects(*con_, "t");
  con_->commit();
  // SQLite's total_changes() counts the rows changed on this connection so far. Comparing it
  // before and after the refusals shows that no table was written, not just that the override
  // table is empty.
  const auto before = count("SELECT total_changes()");

  struct Refusal {
    std::string category;
    std::string message;
  } refusals[] = {{"foo", "Unbekannte Dokumentgruppe."},
                  {"", "Unbekannte Dokumentgruppe."},
                  {"statutes", "Das Dokument gehört nicht zu dieser Dokumentgruppe."}};
  for (const auto& r : refusals) {
    try {
      qp::save_subject_document_override(*con_, 1, r.category, "", "", "", "", true);
      // Reached only when the call did not throw. It records the failure and lets the loop go on
      // with the remaining cases.
      ADD_FAILURE() << "no refusal for " << r.category;
    } catch (const UserError& error) {
      EXPECT_EQ(std::string(error.what()), r.message);
    }
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM document_subject_overrides"), 0);
  EXPECT_EQ(count("SELECT total_changes()"), before);

  // The final true excludes the document from the group. Subtype and note are trimmed before
  // storing, and the planning row, the link and the entity that had no other document disappear
  // within this call, without a separate refresh.
  qp::save_subject_document_override(*con_, 1, "planning", "  Bebauungsplan  ", "", "", " Notiz ", true);
  EXPECT_EQ(con_->scalar_text("SELECT subtype || '|' || note FROM document_subject_overrides"), "Bebauungsplan|Notiz");
  EXPECT_EQ(count("SELECT COUNT(*) FROM planning_document_cases WHERE document_id = 1"), 0);
  EXPECT_TRUE(qa::query_subject_evaluation(*con_, "planning", "amt x|bplan|7|gesamt").empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM subject_document_evaluation_links WHERE document_id = 1"), 0);

  // Clearing reclassifies at once, so the case row and the evaluation are back without another
  // pass.
  qp::clear_subject_document_override(*con_, 1, "planning");
  EXPECT_EQ(count("SELECT COUNT(*) FROM planning_document_cases WHERE document_id = 1"), 1);
  EXPECT_FALSE(qa::query_subject_evaluation(*con_, "planning", "amt x|bplan|7|gesamt").empty());
  EXPECT_NO_THROW(qp::clear_subject_document_override(*con_, 2, "finance"));  // nothing to clear
}

TEST_F(SubjectChain, SubjectListQueries) {
  stored(1, "Bebauungsplan Nr. 3 Planzeichnung", "", "2024-01-01");
  stored(2, "Bebauungsplan Nr. 3 Begründung", "", "2024-02-01");
  stored(3, "Bebauungsplan Nr. 3 Anlage", "", "2022-02-01");
  stored(4, "Bebauungsplan Nr. 4 Entwurf", "", "2024-03-01");
  qa::refresh_document_subjects(*con_, "t");
  qp::save_subject_document_override(*con_, 4, "planning", "Eigener Typ", "", "", "", true);
  // Removing the link by hand leaves document 3 with a planning case but no evaluation, the state
  // reported below as "Noch nicht bewertet".
  con_->execute("DELETE FROM subject_document_evaluation_links WHERE document_id = 3");
  con_->execute("INSERT INTO deadline_checks (deadline_key, session_id, document_id, rule_name, phrase, status, note, "
                "checked_at) VALUES ('k1', 1, 1, 'r', 'p', 'ok', '', 't')");
  stored(5, "Niederschrift");  // no planning case
  con_->execute("INSERT INTO deadline_checks (deadline_key, session_id, document_id, rule_name, phrase, status, note, "
                "checked_at) VALUES ('k2', 5, 5, 'r', 'p', 'ok', '', 't')");

  EXPECT_THROW(qp::query_subject_documents(*con_, qp::make_params({{"category", "foo"}})), UserError);
  auto page = qp::query_subject_documents(*con_, qp::make_params({{"category", "planning"}}));
  // Three of the four plans: document 4 was excluded by the override and the default view leaves
  // it out.
  ASSERT_EQ(page.total_count, 3);
  const auto& newest = page[0];  // undated: the highest id first
  EXPECT_EQ(newest["document_id"], 3);
  EXPECT_EQ(newest["evaluation_status"], "Noch nicht bewertet");
  // Two components are present and four are listed as missing, so 2 of 6 gives 33 %. The case
  // still has three documents, because the attachment belongs to it without supplying a component.
  EXPECT_EQ(newest["case_completeness"], "33 %");
  EXPECT_EQ(newest["component_count"], 2);
  EXPECT_EQ(newest["case_document_count"], 3);
  EXPECT_EQ(newest["missing_components"], "Umwelt und Artenschutz, Beteiligung und Auslegung, Abwägung, Beschluss");
  EXPECT_EQ(newest["assignment"], "Automatik");
  EXPECT_EQ(newest["mandant"], "Amt X");
  EXPECT_NE(page[2]["evaluation_status"], "Noch nicht bewertet");

  auto planning = [&](std::vector<std::pair<std::string, std::string>> params) {
    params.emplace_back("category", "planning");
    return qp::query_subject_documents(*con_, qp::make_params(params));
  };
  auto total = [&](std::vector<std::pair<std::string, std::string>> params) {
    return planning(std::move(params)).total_count.value_or(-1);
  };
  // The excluded document 4 is found under "Ausgeblendet" and under "all", but not under
  // "manuell", even though its override was entered by hand.
  EXPECT_EQ(total({{"assignment", "Ausgeblendet"}}), 1);
  EXPECT_EQ(total({{"assignment", "all"}}), 4);
  EXPECT_EQ(total({{"assignment", "manuell"}}), 0);
  // Sessions dated 2024 put documents 1 and 2 into the period. Document 3 dates from 2022, and
  // document 4 is hidden.
  EXPECT_EQ(total({{"period", "2023-2028"}}), 2);
  EXPECT_EQ(total({{"period", "5"}}), 3);
  EXPECT_EQ(total({{"q", "begr"}}), 1);
  EXPECT_EQ(total({{"stage", "alle"}, {"subtype", "Bebauungsplan"}}), 3);

  auto rows = [&](std::vector<std::pair<std::string, std::string>> params) { return planning(std::move(params)).rows; };
  // An unreadable limit does not fail, and the offset of 40 sent with it does not empty the page
  // either.
  EXPECT_EQ(rows({{"limit", "abc"}, {"offset", "40"}}).size(), 3u);
  // A page carries one row beyond its limit when more follow. A limit of 0 is raised to 1, hence
  // two rows; a negative offset in the next check starts at the beginning.
  EXPECT_EQ(rows({{"limit", "0"}}).size(), 2u);
  EXPECT_EQ(rows({{"offset", "-5"}, {"limit", "1"}}).size(), 2u);
  EXPECT_EQ(rows({{"sort", "evaluation_status"}, {"dir", "ASC"}})[0]["document_id"], 3);
  // Ties on the sort key page without repeats or gaps.
  std::set<std::int64_t> seen;
  // Takes only the first row of each page, since the second is the extra one and would come again
  // at the next offset.
  for (int offset = 0; offset < 3; ++offset)
    seen.insert(rows({{"sort", "stage"}, {"limit", "1"}, {"offset", std::to_string(offset)}})[0]["document_id"].get<std::int64_t>());
  EXPECT_EQ(seen.size(), 3u);

  // The subtype of the hidden document 4 is still offered. An unknown group gives an empty list
  // here, whereas the document query above throws for it.
  EXPECT_EQ(qp::query_subject_document_subtypes(*con_, "planning"),
            (std::vector<std::string>{"Bebauungsplan", "Eigener Typ"}));
  EXPECT_TRUE(qp::query_subject_document_subtypes(*con_, "foo").empty());

  auto documents = qp::planning_case_documents(*con_, "amt x|bplan|3");
  ASSERT_EQ(documents.size(), 3u);
  EXPECT_EQ(documents[0]["component"], "Begründung");
  EXPECT_EQ(documents[2]["component"], "Sonstige Unterlage");
  // An empty case key means all cases. The check on document 5 is left out because that document
  // has no planning case.
  auto deadlines = qp::planning_deadlines(*con_, "");
  ASSERT_EQ(deadlines.size(), 1u);
  EXPECT_EQ(deadlines[0]["document_id"], 1);
  EXPECT_EQ(qp::planning_deadlines(*con_, "amt x|bplan|4").size(), 0u);
  auto summary = qp::planning_case_summary(*con_);
  // Document 3 lost its evaluation link, so its case splits into two rows.
  ASSERT_EQ(summary.size(), 2u);
  EXPECT_EQ(summary[0]["case_label"], "Bebauungsplan Nr. 3");
  // Adds up both halves of the split case, so the test does not depend on which half comes first.
  // A total of 3 also accounts for all documents of the plan.
  EXPECT_EQ(summary[0]["documents"].get<std::int64_t>() + summary[1]["documents"].get<std::int64_t>(), 3);
  EXPECT_EQ(summary[0]["completeness"].get<std::string>().back(), '%');
}

// --- workflow state ---

TEST(WorkflowText, DueDatesAndResponsibleBodies) {
  // Two-digit years fall into the 2000s, so 99 becomes 2099, and "Ende 2026" means its last day.
  // The first date phrase decides: when it is impossible, as with 31.02.2024 or the month "Foo",
  // the result is empty even if a valid date follows.
  struct Case {
    std::string text, due;
  } dates[] = {{"bis zum 31.12.24 umsetzen", "2024-12-31"},       {"bis 31.02.2024, spätestens am 3. März 2025", ""},
               {"spätestens am 3. März 2025", "2025-03-03"},      {"bis Ende 2026", "2026-12-31"},
               {"Frist 1.4.99", "2099-04-01"},                     {"bis 3. Foo 2025; bis Ende 2026", ""},
               {"ohne Frist", ""},                                 {"Frist bis den 5.6.2025", "2025-06-05"}};
  for (const auto& c : dates) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(qa::extract_resolution_due_date(c.text), c.due);
  }
  // The name is cut out of the sentence: the leading "und der" and everything from "wird" on are
  // dropped. Both forms of the mayor's title lead to one shared label.
  struct Body {
    std::string text, body;
  } bodies[] = {{"Beschluss: und der Ausschuss für Bau und Umwelt wird gebeten, zu prüfen.", "Ausschuss für Bau und Umwelt"},
                {"Der Bürgermeister wird gebeten", "Bürgermeister/in"},
                {"Die Bürgermeisterin berichtet.", "Bürgermeister/in"},
                {"Die Verwaltung prüft.", "Verwaltung"},
                {"Nichts dergleichen.", ""}};
  for (const auto& c : bodies) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(qa::extract_resolution_responsible(c.text), c.body);
  }
}

TEST(WorkflowText, TrackingAndDeadlineClasses) {
  using Record = qp::Record;
  // A null record stands for a resolution that has no tracking row yet.
  const Record none = nullptr;
  Record row = {{"decision_text", "Die Verwaltung wird gebeten, bis 10.01.2025 zu berichten."}, {"context", nullptr}};
  auto values = qa::resolution_tracking_values(row, none, "2025-01-10");
  // The due date equals today and the status is still open, so the day itself is not yet late.
  EXPECT_EQ(values, (qa::TrackingValues{"Frist offen", "2025-01-10", "Verwaltung", "", "Automatisch erkannt"}));
  row["topic_full"] = "längst erledigt";
  // A month past the due date, the word "erledigt" in the topic outweighs the missed deadline.
  EXPECT_EQ(qa::resolution_tracking_values(row, none, "2025-02-10").implementation_status, "Erledigung erwähnt");
  Record tracking = {{"manual_status", "Zurückgestellt"}, {"due_date", "2024-02-30"}, {"responsible", nullptr}, {"note", "n"}};
  values = qa::resolution_tracking_values(row, tracking, "2025-02-10");
  // A manual status in turn outweighs the text. The due date counts as manual even though 30
  // February does not exist.
  EXPECT_EQ(values.implementation_status, "Zurückgestellt");
  EXPECT_EQ(values.implementation_due_source, "Manuell");
  tracking["manual_status"] = "";
  row["topic_full"] = nullptr;
  // With the manual status blank and the topic gone, only the due date is left to decide the
  // status.
  EXPECT_EQ(qa::resolution_tracking_values(row, tracking, "2025-02-10").implementation_status, "Frist prüfen");

  struct Case {
    std::string status, due;
    std::string state;
    int priority;
    std::string remaining;
  } cases[] = {{"", "2025-01-10", "Heute fällig", 1, "heute"},         {"", "2025-02-09", "In 30 Tagen", 2, "noch 30 Tage"},
               {"", "2025-02-10", "In 31–90 Tagen", 3, "noch 31 Tage"}, {"", "2025-01-09", "Überfällig", 0, "1 Tage überfällig"},
               {"", "2025-06-10", "Später", 4, "noch 151 Tage"},       {" Erledigt ", "2025-01-09", "Erledigt", 6, ""},
               {"", "2024-02-30", "Frist prüfen", 0, "ungültiges Datum"}, {"", "", "Ohne Frist", 5, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.due);
    auto d = qa::resolution_deadline_values({{"implementation_status", c.status}, {"implementation_due_date", c.due}},
                                            "2025-01-10");
    EXPECT_EQ(d.deadline_state, c.state);
    EXPECT_EQ(d.deadline_priority, c.priority);
    EXPECT_EQ(d.deadline_remaining, c.remaining);
  }
}

TEST_F(SubjectChain, WorklistTrackingAndProfiles) {
  con_->execute("INSERT INTO documents (id, url, title, first_seen_at, last_seen_at) "
                "VALUES (1, 'u1', 'Dok', '2025-01-10T11:00:00+01:00', 't')");
  // Reads the status through the same document query that lists use, and returns an empty string
  // if the document is not listed at all.
  auto label = [&] {
    auto page = qp::query_documents(*con_, {});
    return page.empty() ? std::string() : page[0]["worklist_status"].get<std::string>();
  };
  EXPECT_EQ(label(), "Neu/geändert");
  // Seen five minutes after first_seen_at, so nothing is newer than the visit. The later
  // text_extracted_at below passes the visit time and makes the document new again, with the
  // bookmark kept beside it.
  qa::mark_document_seen(*con_, 1, "2025-01-10T11:05:00+01:00");
  EXPECT_EQ(label(), "Gesehen");
  qa::set_document_bookmarked(*con_, 1, true, "2025-01-10T11:06:00+01:00");
  EXPECT_EQ(label(), "Gemerkt");
  con_->execute("UPDATE documents SET text_extracted_at = '2025-01-11T09:00:00+01:00'");
  EXPECT_EQ(label(), "Neu/geändert \u00b7 gemerkt");
  EXPECT_THROW(qa::mark_document_seen(*con_, 99, "t"), qp::DatabaseError);
  // Ends the failed write. Earlier uncommitted rows may go with it, which does no harm because
  // nothing below reads them.
  con_->rollback();

  EXPECT_THROW(qa::save_resolution_tracking(*con_, "k", "Automatisch", "", "", "", "t"), UserError);
  // Saving refuses an impossible date, while the calculation tested above copes with one that is
  // already stored.
  EXPECT_THROW(qa::save_resolution_tracking(*con_, "k", "", "2024-02-30", "", "", "t"), UserError);
  EXPECT_TRUE(qa::resolution_tracking_map(*con_, {"", ""}).empty());

  const qp::Record options = {{"z", 1}, {"ä", "ü"}};
  // Outer blanks are removed and inner runs reduced to one, so the name is stored as "Finanzen
  // 2024". The options are written with a space after colons and commas and with umlauts
  // unescaped, and the comparison below is exact.
  auto id = qa::save_report_profile(*con_, std::nullopt, "  Finanzen   2024 ", "Jahresbericht Finanzen", "", 2024,
                                    options, "t1");
  EXPECT_EQ(con_->scalar_text("SELECT name || '|' || options_json FROM saved_report_profiles"),
            R"(Finanzen 2024|{"z": 1, "ä": "ü"})");
  EXPECT_THROW(qa::save_report_profile(*con_, std::nullopt, "Finanzen 2024", "Jahresbericht Finanzen", "", {}, {}, "t"),
               UserError);
  auto other = qa::save_report_profile(*con_, std::nullopt, "finanzen 2024", "Jahresbericht Teilnahme", "Amt X", {}, {}, "t");
  EXPECT_NE(other, id);
  struct Refusal {
    std::optional<std::int64_t> id;
    std::string name, type, message;
  } refusals[] = {{std::nullopt, "  ", "Jahresbericht Finanzen", "Bitte einen Profilnamen eingeben."},
                  {std::nullopt, "X", "Bericht", "Unbekannter Berichtstyp"},
                  {999, "Y", "Jahresbericht Finanzen", "Das Berichtsprofil existiert nicht mehr."}};
  for (const auto& r : refusals) {
    try {
      qa::save_report_profile(*con_, r.id, r.name, r.type, "", {}, {}, "t");
      ADD_FAILURE() << r.message;
    } catch (const UserError& error) {
      EXPECT_EQ(std::string(error.what()), r.message);
    }
  }
  // Saving under an existing id updates that profile and returns the same id; its own name does
  // not count as a duplicate. The year 0 replaces 2024 and is listed as "Alle".
  EXPECT_EQ(qa::save_report_profile(*con_, id, "Finanzen 2024", "Jahresbericht Finanzen", "", 0, {}, "t2"), id);
  // Unreadable options must not break the listing: the profile is still returned, with an empty
  // object in their place.
  con_->execute("UPDATE saved_report_profiles SET options_json = 'kein json' WHERE id = ?", {static_cast<long long>(other)});
  qa::mark_report_generated(*con_, id, "t3");
  auto profiles = qa::list_report_profiles(*con_);
  ASSERT_EQ(profiles.size(), 2u);
  EXPECT_EQ(profiles[0]["report_year"], "Alle");
  EXPECT_EQ(profiles[0]["mandant"], "Alle");
  EXPECT_EQ(profiles[0]["last_generated_at"], "t3");
  EXPECT_EQ(profiles[1]["options"], qp::Record::object());
  qa::delete_report_profile(*con_, other);
  // Deleting the same profile a second time is accepted silently.
  qa::delete_report_profile(*con_, other);
  EXPECT_EQ(qa::list_report_profiles(*con_).size(), 1u);
}

// A register's order is kept while the file is unchanged: a correction another connection
// commits shows at the next call, and each filter and order keeps a list of its own.
TEST_F(SubjectChain, TheKeptOrderFollowsCommittedCorrections) {
  for (std::int64_t id : {1, 2, 3}) {
    // Numbers 11 to 13 have the same width, so sorting by title as text gives the same order as
    // the ids.
    stored(id, "Bebauungsplan Nr. " + std::to_string(10 + id) + " Begründung");
    qa::classify_document_by_id(*con_, id, "2025-01-01T10:00:00+01:00", true);
  }
  // The reader is a second connection and sees only committed rows, so the writer has to commit
  // here and again after the override.
  con_->commit();
  qp::Connection reader = project_.connect(false);
  auto ids = [&](std::vector<std::pair<std::string, std::string>> params) {
    params.emplace_back("category", "planning");
    std::vector<std::int64_t> out;
    const auto page = qp::query_subject_documents(reader, qp::make_params(params));
    for (std::size_t i = 0; i < page.size(); ++i) out.push_back(page[i]["document_id"].get<std::int64_t>());
    return out;
  };
  using Ids = std::vector<std::int64_t>;
  // These three queries run before the correction so that their orders are already held by the
  // time it is committed. The same queries afterwards would still show document 2 if an old list
  // were reused.
  EXPECT_EQ(ids({}), (Ids{3, 2, 1}));
  EXPECT_EQ(ids({{"sort", "document_title"}, {"dir", "asc"}}), (Ids{1, 2, 3}));
  EXPECT_EQ(ids({{"limit", "1"}, {"offset", "1"}}), (Ids{2, 1}));

  qp::save_subject_document_override(*con_, 2, "planning", "", "", "", "", true);
  con_->commit();
  EXPECT_EQ(ids({}), (Ids{3, 1}));
  EXPECT_EQ(ids({{"sort", "document_title"}, {"dir", "asc"}}), (Ids{1, 3}));
  EXPECT_EQ(ids({{"assignment", "excluded"}}), (Ids{2}));
  // With document 2 gone the order is 3, 1, so offset 1 yields document 1 and no extra row
  // follows.
  EXPECT_EQ(ids({{"limit", "1"}, {"offset", "1"}}), (Ids{1}));
  // total_count is the size of the whole result, not of the page limited to 1.
  EXPECT_EQ(qp::query_subject_documents(reader, qp::make_params({{"category", "planning"}, {"limit", "1"}})).total_count, 2);
}
