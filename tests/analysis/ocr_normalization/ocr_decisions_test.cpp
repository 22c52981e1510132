// Reviewer decisions on line-end hyphens: saving under two profiles, the history
// and its exact reverts, refused input that leaves no trace, NOCASE word matching,
// and the reprocess queue with its order, failures and interrupted rows.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "analysis/ocr_normalization/ocr_normalization.h"
#include "portal/common/errors.h"
#include "portal/store/db.h"
#include "support/temp_project.h"

namespace fs = std::filesystem;
using namespace quorvia::analysis;
using quorvia::UserError;
using quorvia::portal::Connection;
using quorvia::portal::Row;
using quorvia::test_support::TempProject;

namespace {

// The tests store verdicts on words split at a line end, in a temporary project whose three
// documents are normalised once before each test. A verdict is written per source profile and word
// pair, recorded in a history row together with the state before it, and queued for the documents
// concerned. The texts change when the queue runs, or at once through the apply call. A revert
// reads the stored earlier state and adds a history row of its own. The tests commit after saving
// and reverting, while a queue run leaves no transaction open.
constexpr const char* T1 = "2026-04-01T09:00:00+02:00";
// The four times lie five minutes apart with the same offset, so they also sort correctly as plain
// text. T1 is the time of the setup and serves again where a queue entry has to be the oldest; the
// later ones show which call wrote a row.
constexpr const char* T2 = "2026-04-01T09:05:00+02:00";
constexpr const char* T3 = "2026-04-01T09:10:00+02:00";
constexpr const char* T4 = "2026-04-01T09:15:00+02:00";

// Two source profiles by host: p1 for a.example, p2 for b.example.
constexpr const char* PROFILES = R"({"version": "1", "profiles": [
  {"key": "p1", "label": "Quelle A", "hosts": ["a.example"]},
  {"key": "p2", "label": "Quelle B", "hosts": ["b.example"]}]})";

// GoogleTest builds a new fixture object for each test, so decisions, history rows and queue
// entries do not pass from one test to the next, and history ids can be expected as fixed numbers
// from 1.
class OcrDecisions : public ::testing::Test {
 protected:
  TempProject project;
  // Must stay below project: members are built in the order of declaration and destroyed in
  // reverse, so the connection is opened from a finished project and closed before that project
  // goes away.
  Connection con = project.connect();

  void SetUp() override {
    fs::create_directories(project.path("config"));
    // The temporary stream is closed at the end of this statement, so the profiles are on disk
    // before the first document is normalised.
    std::ofstream(project.path("config/ocr_profiles.json")) << PROFILES;
    // The pair haus/halt occurs here under p1 and in document 6 under p2, so one decision on
    // Haushalt touches two profiles and two documents. Überweg and Sporthalle occur under p1
    // alone.
    add_document(5, "https://a.example/5.pdf", "Der Haus-\nhalt 2026 und der Über-\nweg.");
    add_document(6, "https://b.example/6.pdf", "Zum Haus-\nhalt.");
    add_document(7, "https://a.example/7.pdf", "Die Sport-\nhalle.");
    // A fatal failure in SetUp keeps GoogleTest from running the test body, so no test works on
    // documents that were not normalised.
    for (long long id : {5, 6, 7}) ASSERT_TRUE(normalize_document_by_id(con, id, project.root(), T1));
    con.commit();
  }

  void add_document(long long id, const std::string& url, const std::string& text) {
    con.execute(
        "INSERT INTO documents (id, url, sha256, text, text_status, first_seen_at, last_seen_at) "
        "VALUES (?, ?, 'sha', ?, 'pdftotext', ?, ?)",
        {id, url, text, T1, T1});
  }

  std::string text_of(long long id) { return con.scalar_text("SELECT text FROM documents WHERE id = ?", {id}).value_or(""); }
  // The fallback of -1 cannot be mistaken for a real count, so a query without a result does not
  // pass as 0.
  std::int64_t count(const std::string& sql) { return con.scalar_int(sql).value_or(-1); }
  // Precondition: the row exists, since the result is dereferenced without a check.
  Row history(std::int64_t id) { return *con.query_one("SELECT * FROM ocr_decision_history WHERE id = ?", {id}); }
  // Looks at the pair haus/halt only. A missing row reads as "auto", because that state is stored
  // as the absence of a row.
  std::string decision_of(const std::string& profile) {
    return con
        .scalar_text("SELECT decision FROM ocr_profile_decisions WHERE profile_key = ? AND left_fragment = 'haus' "
                     "AND right_fragment = 'halt'",
                     {profile})
        .value_or("auto");
  }
  // Only UserError is turned into text; another exception type passes through and fails the test.
  // The marker for a call without an error differs from the expected messages, so a call that
  // wrongly succeeds is noticed.
  std::string user_error(const std::function<void()>& call) {
    try {
      call();
    } catch (const UserError& error) {
      return error.what();
    }
    return "<kein Fehler>";
  }
  // Rows of the three written tables, to show that a refused call left no trace.
  std::string snapshot() {
    // Each part is a row count, a colon and the contents, so three empty tables give "0:/0:/0:".
    // COALESCE is needed because an aggregate over no rows is NULL and would turn the whole
    // concatenation into NULL; two such snapshots would then compare equal whatever the other
    // tables hold.
    return con
        .scalar_text(
            "SELECT (SELECT COUNT(*) || ':' || COALESCE(GROUP_CONCAT(decision || note), '') FROM ocr_profile_decisions) "
            "|| '/' || (SELECT COUNT(*) || ':' || COALESCE(MAX(reverted_at), '') FROM ocr_decision_history) "
            "|| '/' || (SELECT COUNT(*) || ':' || COALESCE(GROUP_CONCAT(status || requested_at), '') "
            "FROM ocr_decision_reprocess_queue)")
        .value_or("");
  }
};

}  // namespace

TEST_F(OcrDecisions, KeepUnderTwoProfilesThenRevertAndRevertTheRevert) {
  EXPECT_EQ(text_of(5), "Der Haushalt 2026 und der Überweg.");
  // The blanks in the input do not matter: " Haus halt" finds the stored Haushalt, and the history
  // below records the word without them.
  auto saved = save_hyphenation_decision(con, " Haus halt", "keep", T2);
  con.commit();
  // An exception is one word pair under one profile, here haus/halt under p1 and p2. The documents
  // figure stays 0 because saving only queues them; the apply test further down gets 2 for the
  // same word.
  EXPECT_EQ(saved.exceptions, 2);
  EXPECT_EQ(saved.documents, 0);
  EXPECT_EQ(saved.queued_documents, 2);
  EXPECT_EQ(saved.occurrences, 2);
  EXPECT_EQ(decision_of("p1"), "keep");
  EXPECT_EQ(decision_of("p2"), "keep");
  EXPECT_EQ(con.scalar_text("SELECT note FROM ocr_profile_decisions WHERE profile_key = 'p1'").value_or(""),
            "Manuelle Entscheidung für Haushalt in der internen Prüftabelle");
  Row first = history(1);
  EXPECT_EQ(first.str("joined_word"), "Haushalt");
  EXPECT_EQ(first.str("previous_decision"), "auto");
  EXPECT_EQ(first.str("new_decision"), "keep");
  EXPECT_EQ(first.str("change_kind"), "Änderung");
  EXPECT_EQ(first.str("document_ids_json"), "[5, 6]");
  EXPECT_EQ(first.int_or("affected_exceptions"), 2);
  EXPECT_EQ(first.int_or("affected_documents"), 2);
  // Both pairs are listed although neither had a row before. The "auto" entries are what lets a
  // revert know that it has to remove the rows instead of writing an older decision back.
  EXPECT_EQ(first.str("previous_state_json"),
            R"([{"profile_key": "p1", "left_fragment": "haus", "right_fragment": "halt", "decision": "auto", )"
            R"("note": "", "updated_at": ""}, {"profile_key": "p2", "left_fragment": "haus", "right_fragment": )"
            R"("halt", "decision": "auto", "note": "", "updated_at": ""}])");
  EXPECT_EQ(count("SELECT COUNT(*) FROM ocr_decision_reprocess_queue WHERE status = 'pending' AND attempts = 0"), 2);

  // The queue brings the decision into the texts.
  auto worked = process_hyphenation_reprocess_queue(con, project.root(), T2);
  EXPECT_EQ(worked.queued, 2);
  EXPECT_EQ(worked.processed, 2);
  // The text held Haushalt, with no hyphen left to find, so the current text alone could not give
  // this result. Überweg has no decision and stays joined.
  EXPECT_EQ(text_of(5), "Der Haus-halt 2026 und der Überweg.");
  EXPECT_EQ(text_of(6), "Zum Haus-halt.");

  auto reverted = revert_hyphenation_decision(con, 1, T3);
  con.commit();
  EXPECT_EQ(reverted.history_id, 2);
  EXPECT_EQ(reverted.exceptions, 2);
  EXPECT_EQ(reverted.queued_documents, 2);
  EXPECT_EQ(reverted.occurrences, 0);
  // Going back to "auto" deletes the two rows, which is exactly the state before the first save.
  EXPECT_EQ(count("SELECT COUNT(*) FROM ocr_profile_decisions WHERE left_fragment = 'haus'"), 0);
  EXPECT_EQ(history(1).str("reverted_at"), T3);
  Row second = history(2);
  EXPECT_EQ(second.str("change_kind"), "Rücknahme");
  EXPECT_EQ(second.int_or("reverts_history_id"), 1);
  EXPECT_EQ(second.str("previous_decision"), "keep");
  EXPECT_EQ(second.str("new_decision"), "auto");
  const std::string note = "Manuelle Entscheidung für Haushalt in der internen Prüftabelle";
  // The revert stores the state it replaced in the same form, with the note and the time T2 of the
  // save. That makes row 2 revertable in turn.
  EXPECT_EQ(second.str("previous_state_json"),
            R"([{"profile_key": "p1", "left_fragment": "haus", "right_fragment": "halt", "decision": "keep", "note": ")" +
                note + R"(", "updated_at": "2026-04-01T09:05:00+02:00"}, {"profile_key": "p2", "left_fragment": )"
                R"("haus", "right_fragment": "halt", "decision": "keep", "note": ")" + note +
                R"(", "updated_at": "2026-04-01T09:05:00+02:00"}])");

  // Row 1 carries reverted_at since T3, and that mark blocks a second revert of the same change.
  EXPECT_EQ(user_error([&] { revert_hyphenation_decision(con, 1, T4); }),
            "Diese OCR-Änderung wurde bereits zurückgenommen.");

  auto again = revert_hyphenation_decision(con, 2, T4);
  con.commit();
  EXPECT_EQ(again.history_id, 3);
  EXPECT_EQ(decision_of("p1"), "keep");
  EXPECT_EQ(decision_of("p2"), "keep");
  // The decision comes back as it was, but the note does not: it names the reverted row instead of
  // repeating the manual note.
  EXPECT_EQ(con.scalar_text("SELECT note FROM ocr_profile_decisions WHERE profile_key = 'p2'").value_or(""),
            "Rücknahme der OCR-Änderung #2");
  EXPECT_EQ(history(3).str("previous_decision"), "auto");
  EXPECT_EQ(history(3).str("new_decision"), "keep");
}

TEST_F(OcrDecisions, RefusedInputLeavesNoTrace) {
  // Two saves for one word give history rows 1 and 2, so row 1 is no longer the current state and
  // can serve as the outdated change below.
  save_hyphenation_decision(con, "Haushalt", "keep", T2);
  save_hyphenation_decision(con, "Haushalt", "join", T3);
  con.commit();
  // A stored state list without any complete pair.
  con.execute("INSERT INTO ocr_decision_history (joined_word, previous_decision, new_decision, previous_state_json, "
              "affected_exceptions, affected_documents, document_ids_json, changed_at) "
              "VALUES ('Sporthalle', 'auto', 'keep', '[{\"profile_key\": \"p1\", \"left_fragment\": \"sport\"}]', "
              "1, 1, '[7]', ?)",
              {T3});
  con.commit();
  // Taken after the commit, so the rollbacks in the loop cannot remove the rows it describes.
  const std::string before = snapshot();

  struct Case {
    const char* name;
    std::function<void()> call;
    std::string message;
  };
  // The ids follow from the setup: 1 is the older Haushalt change, 2 the current one and 3 the row
  // with the incomplete state, while 0 and 99 do not exist. In the NOCASE case the small ü and the
  // stored Ü count as different letters, as SQLite folds only the ASCII ones.
  const std::vector<Case> cases = {
      {"empty word", [&] { save_hyphenation_decision(con, "", "keep", T4); }, "Die Trennstelle enthält kein Wort."},
      {"only white space", [&] { save_hyphenation_decision(con, " \t\u00a0", "keep", T4); },
       "Die Trennstelle enthält kein Wort."},
      {"unknown decision", [&] { save_hyphenation_decision(con, "Haushalt", "maybe", T4); },
       "Unbekannte OCR-Entscheidung."},
      {"word not in the store", [&] { save_hyphenation_decision(con, "Nichtda", "join", T4); },
       "Die Trennstelle ist im aktuellen Bestand nicht mehr vorhanden."},
      {"NOCASE folds A to Z only", [&] { save_hyphenation_decision(con, "überweg", "join", T4); },
       "Die Trennstelle ist im aktuellen Bestand nicht mehr vorhanden."},
      {"missing history row", [&] { revert_hyphenation_decision(con, 0, T4); },
       "Die ausgewählte OCR-Änderung ist nicht mehr vorhanden."},
      {"stale history id", [&] { revert_hyphenation_decision(con, 99, T4); },
       "Die ausgewählte OCR-Änderung ist nicht mehr vorhanden."},
      {"older change of a word", [&] { revert_hyphenation_decision(con, 1, T4); },
       "Nur der jeweils aktuelle Stand dieses Wortes kann zurückgenommen werden."},
      {"incomplete stored state", [&] { revert_hyphenation_decision(con, 3, T4); },
       "Der frühere OCR-Zustand ist unvollständig gespeichert."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(user_error(c.call), c.message);
    // Discards whatever the refused call wrote without committing, so the comparison shows that
    // nothing was committed, and the next case starts from the same state.
    con.rollback();
    EXPECT_EQ(snapshot(), before);
  }

  // «ÜBERWEG» meets the stored «Überweg»: NOCASE folds the plain letters.
  auto upper = save_hyphenation_decision(con, "ÜBERWEG", "join", T4);
  // One exception, since Überweg occurs only in document 5 under p1.
  EXPECT_EQ(upper.exceptions, 1);
  // Id 4 follows directly on rows 1 to 3, so the refused calls used up no id. The word is recorded
  // in the spelling of the input, not in that of the text.
  EXPECT_EQ(history(4).str("joined_word"), "ÜBERWEG");
}

TEST_F(OcrDecisions, SeededPairGivesMixedLabelAndRevertWritesBackOnlyCompleteStates) {
  import_ocr_seed_decisions(con, {{"p1", "haus", "halt", "join", "Mitgelieferter OCR-Startbestand", "2026-01-01"}});
  con.commit();
  save_hyphenation_decision(con, "Haushalt", "keep", T2);
  con.commit();
  // Before the save p1 had the seeded "join" and p2 had no row, that is "auto". Differing earlier
  // states are summed up as "mixed".
  EXPECT_EQ(history(1).str("previous_decision"), "mixed");

  // A stored list with one incomplete state besides the complete ones.
  con.execute("UPDATE ocr_decision_history SET previous_state_json = "
              "substr(previous_state_json, 1, length(previous_state_json) - 1) || "
              "', {\"profile_key\": \"p2\", \"decision\": \"join\"}]' WHERE id = 1");
  // The statement above cuts off the closing bracket and appends a third entry with a new one, so
  // the column stays valid JSON. That entry lacks both fragments.
  con.commit();
  auto reverted = revert_hyphenation_decision(con, 1, T3);
  con.commit();
  // Three entries were stored and two are written back. Had the incomplete one counted, p2 would
  // end as "join"; a list without a single complete entry is refused instead, as the test of
  // refused input shows.
  EXPECT_EQ(reverted.exceptions, 2);
  EXPECT_EQ(decision_of("p1"), "join");
  EXPECT_EQ(decision_of("p2"), "auto");
  EXPECT_EQ(history(2).str("new_decision"), "mixed");
  EXPECT_EQ(count("SELECT COUNT(*) FROM ocr_profile_decisions WHERE left_fragment = 'haus'"), 1);
}

TEST_F(OcrDecisions, QueueOrderFailuresAndInterruptedRows) {
  save_hyphenation_decision(con, "Haushalt", "join", T2);  // queues 5 and 6 at T2
  con.execute("INSERT INTO ocr_decision_reprocess_queue (document_id, requested_at, status) VALUES (7, ?, 'pending')",
              {T1});
  con.commit();

  // Limit 1: the oldest request first, the lower id first among equal times.
  std::vector<std::string> messages;
  auto progress = [&messages](std::int64_t, std::int64_t, const std::string& message) { messages.push_back(message); };
  auto one = process_hyphenation_reprocess_queue(con, project.root(), T3, 1, std::nullopt, progress);
  // The figure counts the rows taken in this run, not the ones waiting: three were pending.
  // Document 7 goes first because of T1; then 5 comes before 6, both being queued at T2.
  EXPECT_EQ(one.queued, 1);
  EXPECT_EQ(con.scalar_text("SELECT status FROM ocr_decision_reprocess_queue WHERE document_id = 7").value_or(""),
            "completed");
  one = process_hyphenation_reprocess_queue(con, project.root(), T3, 1, std::nullopt, progress);
  EXPECT_EQ(con.scalar_text("SELECT status FROM ocr_decision_reprocess_queue WHERE document_id = 5").value_or(""),
            "completed");
  EXPECT_EQ(messages, (std::vector<std::string>{"OCR-Ausnahmen: 1 von 1 PDF(s) aktualisiert.",
                                                "OCR-Ausnahmen: 1 von 1 PDF(s) aktualisiert."}));

  // An empty filter selects nothing; a row left in "processing" is pending again.
  con.execute("UPDATE ocr_decision_reprocess_queue SET status = 'processing' WHERE document_id = 6");
  con.commit();
  // An empty list differs from nullopt, which sets no filter in the calls above. The interrupted
  // row is reset even though this run selects nothing.
  auto none = process_hyphenation_reprocess_queue(con, project.root(), T3, 0, std::vector<std::int64_t>{});
  EXPECT_EQ(none.queued, 0);
  EXPECT_EQ(con.scalar_text("SELECT status FROM ocr_decision_reprocess_queue WHERE document_id = 6").value_or(""),
            "pending");

  // A failing document keeps its row pending with the error; the next one is still processed.
  con.execute("UPDATE ocr_decision_reprocess_queue SET status = 'pending', requested_at = ? WHERE document_id = 5",
              {T1});
  // The trigger makes the text update of document 5 fail during processing. Being TEMP, it belongs
  // to this connection and disappears with it. Document 5 was set back to T1 so that it comes
  // before 6 and its failure precedes the success.
  con.execute_script(
      "CREATE TEMP TRIGGER fail_five BEFORE UPDATE OF text ON documents WHEN NEW.id = 5 "
      "BEGIN SELECT RAISE(ABORT, 'Testfehler beim Schreiben'); END");
  auto mixed = process_hyphenation_reprocess_queue(con, project.root(), T4);
  EXPECT_EQ(mixed.queued, 2);
  EXPECT_EQ(mixed.processed, 1);
  EXPECT_EQ(mixed.failed, 1);
  auto failed = con.query_one("SELECT * FROM ocr_decision_reprocess_queue WHERE document_id = 5");
  EXPECT_EQ(failed->str("status"), "pending");
  // One attempt from the successful run above and one from this failure: completing a row does not
  // reset the counter.
  EXPECT_EQ(failed->int_or("attempts"), 2);
  EXPECT_NE(failed->str("last_error").find("Testfehler beim Schreiben"), std::string::npos);
  EXPECT_EQ(text_of(6), "Zum Haushalt.");
  // T4 is the time of the failed run, so no record may claim that document 5 was normalised then.
  EXPECT_EQ(count("SELECT COUNT(*) FROM document_text_normalizations WHERE document_id = 5 AND processed_at = '" +
                  std::string(T4) + "'"),
            0);
  EXPECT_FALSE(con.in_transaction());
}

TEST_F(OcrDecisions, ApplyNormalisesTheDocumentsAtOnce) {
  auto applied = apply_hyphenation_decision(con, project.root(), "Haushalt", "keep", T2);
  // Unlike a plain save, this counts the documents already normalised. They still pass through the
  // queue, whose rows end as "completed" instead of being removed.
  EXPECT_EQ(applied.documents, 2);
  EXPECT_EQ(applied.queued_documents, 2);
  EXPECT_EQ(text_of(5), "Der Haus-halt 2026 und der Überweg.");
  EXPECT_EQ(text_of(6), "Zum Haus-halt.");
  EXPECT_EQ(count("SELECT COUNT(*) FROM ocr_decision_reprocess_queue WHERE status = 'completed'"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM ocr_hyphenation_occurrences WHERE reason = "
                  "'Lokales Quellenprofil: Bindestrich beibehalten'"),
            2);
}

TEST_F(OcrDecisions, RevertAfterADocumentWasDeletedQueuesTheRemainingOnes) {
  save_hyphenation_decision(con, "Haushalt", "keep", T2);
  con.execute("DELETE FROM documents WHERE id = 6");
  con.commit();
  auto reverted = revert_hyphenation_decision(con, 1, T3);
  con.commit();
  // The stored change concerned documents 5 and 6, but only 5 still exists. The decision for p2 is
  // taken back all the same, although its only document is gone.
  EXPECT_EQ(reverted.queued_documents, 1);
  EXPECT_EQ(history(2).str("document_ids_json"), "[5]");
  EXPECT_EQ(decision_of("p2"), "auto");
}
