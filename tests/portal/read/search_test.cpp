// Document, page and entity search on a small project database: ranked and
// highlighted full-text hits, umlauts without diacritics, the plain text search
// for expressions the index rejects, every document filter, orderings, paging,
// and the lines `quorvia search` prints.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "portal/store/db.h"
#include "portal/read/paging.h"
#include "portal/read/search.h"
#include "portal/store/settings.h"
#include "portal/common/text.h"
#include "support/temp_project.h"
#include "quorvia_build_paths.h"

namespace quorvia::portal {
namespace {

using test_support::TempProject;
using Ids = std::vector<std::int64_t>;

// The text has 17 words, one more than a snippet of 16 tokens can hold, so a hit in it must be
// shortened. "Haushalt" stands in it twice as a word of its own.
constexpr const char* HAUSHALT_TEXT =
    "Die Haushaltssatzung der Gemeinde für das Jahr 2024. Der Haushalt wird beraten. "
    "Der Haushalt sieht Investitionen vor.";

// Stores one session whose title is always "Sitzung" and its id. Label and committee may be empty,
// which the tests use to see which of the three names a session is shown by. The id also goes into
// the address, where the context test finds it again.
void add_session(Connection& con, int id, const std::string& mandant, const std::string& label,
                 const std::string& committee, const std::string& date) {
  con.execute(
      "INSERT INTO sessions (id, url, title, session_label, mandant, committee, session_date, first_seen_at, "
      "last_seen_at) VALUES (?, ?, ?, ?, ?, ?, ?, '2024-01-01T00:00:00+01:00', '2024-01-01T00:00:00+01:00')",
      {id, "https://portal.example/si0057.php?__ksinr=" + std::to_string(id), "Sitzung " + std::to_string(id), label,
       mandant, committee, date});
}

// Writes the document and its full-text entry, since the ranked search reads the index and the
// plain text search the document row. The extraction time is the same for all documents; it is
// what source_changed_at shows until a newer version is archived.
void add_document(Connection& con, int id, const std::string& title, const std::string& filename,
                  const std::string& text, const Param& publication_date, const std::string& last_seen_at,
                  const std::string& status = "active", const Param& local_path = nullptr) {
  con.execute(
      "INSERT INTO documents (id, url, title, filename, publication_date, local_path, text, text_status, "
      "text_extracted_at, status, first_seen_at, last_seen_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, 'builtin', '2024-01-02T00:00:00+01:00', ?, '2024-01-01T00:00:00+01:00', ?)",
      {id, "https://portal.example/getfile.php?id=" + std::to_string(id), title, filename, publication_date,
       local_path, text, status, last_seen_at});
  // The rowid must be the document id, as that is how a hit in the index leads back to its
  // document.
  con.execute("INSERT INTO document_fts (rowid, title, filename, text) VALUES (?, ?, ?, ?)",
              {id, title, filename, text});
}

// Links a document to a session. The key is built from document, session and kind, so a document
// can appear at several sessions, but the same three values a second time would give the same key.
void add_appearance(Connection& con, int document_id, int session_id, const std::string& kind,
                    const std::string& title, const std::string& top, const Param& publication_date = nullptr) {
  con.execute(
      "INSERT INTO document_appearances (appearance_key, document_id, session_id, agenda_top, kind, title, url, "
      "publication_date, first_seen_at, last_seen_at) VALUES (?, ?, ?, ?, ?, ?, 'u', ?, 'x', 'x')",
      {std::to_string(document_id) + "-" + std::to_string(session_id) + "-" + kind, document_id, session_id, top,
       kind, title, publication_date});
}

// Five documents at three sessions of three mandants.
void fill_project(Connection& con) {
  // The three sessions step down in what names them: the first has a label, the second only a
  // committee, the third neither.
  add_session(con, 1, "Amt Ostrel-Kelsand", "Amtsausschuss 3/2024", "Amtsausschuss", "2024-03-10");
  add_session(con, 2, "Gemeinde Kelsand", "", "Gemeindevertretung", "2019-05-02");
  add_session(con, 3, "Gemeinde Ostrel", "", "", "2010-01-15");

  // Publication dates and last-seen times are chosen to give different orders. By publication,
  // newest first, the list is 1, 5, 2, 4, 3; by last-seen time it is 3, 2, 1, 4, 5. A result
  // therefore shows which of the two was used.
  add_document(con, 1, "Haushaltssatzung 2024", "haushalt_2024.pdf", HAUSHALT_TEXT, "2024-03-01",
               "2024-03-05T10:00:00+01:00", "active", "data/documents/000/001/1_haushalt_2024.pdf");
  add_document(con, 2, "Niederschrift Gemeindevertretung", "protokoll_2019.pdf",
               "Beschluss zur Straße am Mühlenweg. Die Steuer bleibt.", "2019-05-10", "2024-03-06T10:00:00+01:00");
  // The only deleted document and the only one without a publication date. The 700 letters make
  // its text longer than the preview.
  add_document(con, 3, "Bebauungsplan Nr. 12", "bplan12.pdf",
               "Bebauungsplan Nr. 12 Gewerbegebiet Nord. " + std::string(700, 'z'), nullptr,
               "2024-03-07T10:00:00+01:00", "deleted");
  add_document(con, 4, "Einladung", "einladung.pdf", "Einladung zur Sitzung über die Steuer und den Haushalt.",
               "2010-01-01", "2024-03-04T10:00:00+01:00");
  // This document gets no appearance below, so it has no session, mandant or kind.
  add_document(con, 5, "Bekanntmachung", "anlage.pdf", "Öffentliche Bekanntmachung der Gebührensatzung.",
               "2022-06-01", "2024-03-03T10:00:00+01:00");

  // The title of the appearance is what the attachment filter finds with "TOP 3"; the document's
  // own title does not contain it.
  add_appearance(con, 1, 1, "Vorlage", "TOP 3 Haushalt", "3");
  add_appearance(con, 2, 2, "Niederschrift", "Niederschrift", "");
  // Shown later at a session of another mandant: that appearance is the newest.
  add_appearance(con, 2, 1, "Dokument", "Anlage zum Protokoll", "7", "2024-03-08");
  add_appearance(con, 3, 3, "Aushang", "Aushang B-Plan", "");
  add_appearance(con, 4, 3, "Einladung", "Einladung", "");
  con.commit();
}

// Reduces a page to its ids in row order, so that a comparison checks selection and order
// together.
Ids ids_of(const PageRows& rows) {
  Ids ids;
  for (const auto& row : rows) ids.push_back(row["id"].get<std::int64_t>());
  return ids;
}

// Each test gets a fresh project with the five documents. The project is declared before the
// connection, so the connection is closed first when the fixture is torn down.
class DocumentSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    con_ = std::make_unique<Connection>(project_.connect());
    fill_project(*con_);
  }
  PageRows search(std::initializer_list<std::pair<std::string, std::string>> values) {
    return query_documents(*con_, make_params(values));
  }

  TempProject project_;
  std::unique_ptr<Connection> con_;
};

TEST_F(DocumentSearch, FullTextHitsAreRankedAndHighlighted) {
  // The operator is typed in small letters but must work as OR; read as a third search word it
  // would not give these three hits.
  PageRows rows = search({{"q", "Haushalt or Steuer"}});
  ASSERT_EQ(rows.total_count, 3);
  // Best bm25 rank first.
  Ids ranked;
  // The expected order comes from SQLite's own ranking of the same expression, so the test does
  // not depend on particular scores.
  for (const auto& row : con_->query(
           "SELECT rowid FROM document_fts WHERE document_fts MATCH 'Haushalt OR Steuer' ORDER BY bm25(document_fts)"))
    ranked.push_back(row.int_at(0));
  EXPECT_EQ(ids_of(rows), ranked);
  Ids found = ids_of(rows);
  // Document 1 has the first word, 2 the second and 4 both.
  EXPECT_EQ((std::set<std::int64_t>(found.begin(), found.end())), (std::set<std::int64_t>{1, 2, 4}));

  // Points into rows, so it is valid only while that page lives unchanged.
  const Record* budget = nullptr;
  for (const auto& row : rows)
    if (row.at("id") == 1) budget = &row;
  ASSERT_NE(budget, nullptr);
  const std::string snippet = budget->at("snippet").get<std::string>();
  EXPECT_NE(snippet.find("<mark>Haushalt</mark>"), std::string::npos) << snippet;
  // More than 16 tokens: the snippet is cut with the ellipsis.
  EXPECT_NE(snippet.find(" \u2026 "), std::string::npos) << snippet;
  // For a full-text hit the preview is the snippet itself, and the full text is not sent along.
  EXPECT_EQ(budget->at("text_preview"), snippet);
  EXPECT_FALSE(budget->contains("text"));
  EXPECT_EQ(budget->at("download_url"), "/api/document?id=1");
  // The stored time has a "T" and an offset; this field is rewritten for display, while
  // source_changed_at keeps the stored form.
  EXPECT_EQ(budget->at("last_seen_at"), "2024-03-05 10:00:00");

  // Fields of the list record, in order.
  std::vector<std::string> keys;
  for (const auto& item : budget->items()) keys.push_back(item.key());
  const std::vector<std::string> tail = {"mandant",        "document_kind",     "session_date", "session_title",
                                         "session_url",    "bookmarked",        "marked_seen_at",
                                         "source_changed_at", "snippet",        "download_url", "text_preview",
                                         "worklist_status"};
  // Guards the subtraction below, which would otherwise reach in front of the first key.
  ASSERT_GE(keys.size(), tail.size());
  EXPECT_EQ(std::vector<std::string>(keys.end() - tail.size(), keys.end()), tail);
  EXPECT_EQ(keys.front(), "id");
}

// The index folds case and strips diacritics on both sides, so the typed word and the stored one
// meet in the same form.
TEST_F(DocumentSearch, UmlautsAndSharpSFoundWithoutDiacritics) {
  EXPECT_EQ(ids_of(search({{"q", "muhlenweg"}})), Ids{2});
  EXPECT_EQ(ids_of(search({{"q", "MÜHLENWEG"}})), Ids{2});
  EXPECT_EQ(ids_of(search({{"q", "offentliche gebuhrensatzung"}})), Ids{5});
  // The sharp s is a letter and not a vowel with a mark, so it is typed here as it is stored.
  EXPECT_EQ(ids_of(search({{"q", "Straße"}})), Ids{2});
  // Punctuation around an umlaut word: the words are joined with AND.
  EXPECT_EQ(ids_of(search({{"q", "Straße, Mühlenweg!"}})), Ids{2});
  // The star matches beginnings of words only: "Gewerbegebiet" in document 3 contains the letters
  // but does not start with them.
  EXPECT_EQ(ids_of(search({{"q", "Geb*"}})), Ids{5});
}

TEST_F(DocumentSearch, RejectedExpressionFallsBackToPlainTextSearch) {
  // The dot is not allowed in an unquoted FTS5 word, so the index refuses the expression and the
  // text is searched as typed.
  PageRows rows = search({{"q", "Bebauungsplan Nr. 12"}});
  ASSERT_EQ(ids_of(rows), Ids{3});
  EXPECT_EQ(rows.total_count, 1);
  // There is no match position to mark in this search, so the snippet stays empty and the preview
  // shows the start of the text.
  EXPECT_EQ(rows[0]["snippet"], "");
  const std::string preview = rows[0]["text_preview"].get<std::string>();
  // The stored text is longer than 700 characters and plain ASCII up to the cut, so 500 characters
  // are also 500 bytes.
  EXPECT_EQ(preview.size(), 500u);
  EXPECT_EQ(preview.rfind("Bebauungsplan Nr. 12 Gewerbegebiet", 0), 0u);

  // The fallback orders by last-seen time, newest first.
  PageRows dotted = search({{"q", "g."}});
  // By publication date document 5 would come first, so this order proves the last-seen time.
  // Document 4 has the typed letters only in its file name, which this search does not match.
  EXPECT_EQ(ids_of(dotted), (Ids{2, 5}));

  // Unbalanced quotes and parentheses, a bare NOT, a column that does not exist,
  // and punctuation only: no error reaches the caller.
  for (const char* typed : {"\"Haushalt", "(Haushalt", "NOT", "a-b", "x:y", "!!!", "*"}) {
    EXPECT_NO_THROW(search({{"q", typed}})) << typed;
  }
  // Nothing is left to look up in the index, and no stored text contains the characters; the
  // answer is an empty list, not the full one.
  EXPECT_EQ(search({{"q", "!!!"}}).total_count, 0);
  // A user's quotes and semicolons stay data.
  EXPECT_NO_THROW(search({{"q", "'); DROP TABLE documents; --"}}));
  EXPECT_NO_THROW(search({{"filename", "'); DROP TABLE documents; --"}, {"mandant", "x' OR '1'='1"}}));
  EXPECT_TRUE(table_exists(*con_, "documents"));
  // If the value became part of the SQL, its OR would hold for all rows and the total would be 5.
  EXPECT_EQ(search({{"mandant", "x' OR '1'='1"}}).total_count, 0);
}

// Only a refused expression may lead to the plain text search. A missing index table is a
// different error and has to reach the caller, or a damaged database would look like a search with
// few hits.
TEST_F(DocumentSearch, OtherDatabaseErrorsAreNotSwallowed) {
  con_->execute("DROP TABLE document_fts");
  EXPECT_THROW(search({{"q", "Haushalt"}}), DatabaseError);
}

TEST_F(DocumentSearch, FiltersByTextMandantPeriodKindAndStatus) {
  // The expected ids are listed in page order, so a case fails on a wrong order too.
  struct Case {
    std::vector<std::pair<std::string, std::string>> params;
    Ids expected;
  };
  // A mandant must match exactly apart from outer blanks, yet any appearance of the document will
  // do, which is why 2 is found under two mandants. A period may be given as a range or by its
  // number. "reste" holds documents without an appearance of the named kinds: 1 and 5, but not 2,
  // whose minutes count. An unknown period or kind filters nothing.
  const std::vector<Case> cases = {
      {{}, {1, 5, 2, 4, 3}},
      {{{"mandant", "Gemeinde Kelsand"}}, {2}},
      {{{"mandant", " Amt Ostrel-Kelsand "}}, {1, 2}},
      {{{"mandant", "all"}}, {1, 5, 2, 4, 3}},
      {{{"mandant", "gemeinde kelsand"}}, {}},
      {{{"period", "2008-2013"}}, {4, 3}},
      {{{"period", "2"}}, {4, 3}},
      {{{"period", "2019"}}, {1, 5, 2, 4, 3}},
      {{{"kind", "aushang"}}, {3}},
      {{{"kind", "einladung"}}, {4}},
      {{{"kind", "niederschrift"}}, {2}},
      {{{"kind", "reste"}}, {1, 5}},
      {{{"kind", "sonstiges"}}, {1, 5, 2, 4, 3}},
      {{{"status", "deleted"}}, {3}},
      {{{"status", "active"}, {"kind", "reste"}}, {1, 5}},
      {{{"q", "protokoll"}, {"scope", "filename"}}, {2}},
      {{{"q", "PROTOKOLL"}, {"scope", "attachment"}}, {2}},
      {{{"attachment", "TOP 3"}}, {1}},
      {{{"attachment", "aushang"}}, {3}},
      {{{"q", "protokoll"}, {"scope", "filename"}, {"fulltext", "Gebührensatzung"}}, {5}},
      // "_" typed by the user is LIKE's one-character wildcard.
      {{{"filename", "_2"}}, {1, 2, 3}},
      {{{"q", "Steuer"}, {"mandant", "Gemeinde Ostrel"}}, {4}},
  };
  for (const auto& c : cases) {
    PageRows rows = query_documents(*con_, make_params(c.params));
    EXPECT_EQ(ids_of(rows), c.expected) << (c.params.empty() ? "" : c.params.front().first + "=" + c.params.front().second);
    // The five documents fit on one page, so the counted total and the listed rows must be equal.
    EXPECT_EQ(rows.total_count, static_cast<std::int64_t>(c.expected.size()));
  }
}

// The total of a list without search words is counted from the context tables; the rows come
// from the appearances themselves. Every combination of the four filters must agree.
TEST_F(DocumentSearch, FilterTotalsAgreeWithTheListedRows) {
  // The empty entry in each list stands for no filter, and the last mandant occurs nowhere, so
  // that totals of 0 are compared as well.
  const std::vector<std::string> mandants = {"", "Amt Ostrel-Kelsand", "Gemeinde Ostrel", "Nirgendwo"};
  const std::vector<std::string> periods = {"", "2023-2028", "4", "2008-2013"};
  const std::vector<std::string> kinds = {"", "aushang", "einladung", "niederschrift", "reste"};
  const std::vector<std::string> statuses = {"", "active", "deleted"};
  for (const auto& mandant : mandants)
    for (const auto& period : periods)
      for (const auto& kind : kinds)
        for (const auto& status : statuses) {
          // 4 mandants, 4 periods, 5 kinds and 3 statuses make 240 combinations.
          PageRows rows = search({{"mandant", mandant}, {"period", period}, {"kind", kind}, {"status", status}});
          EXPECT_EQ(rows.total_count, static_cast<std::int64_t>(rows.size()))
              << mandant << "|" << period << "|" << kind << "|" << status;
        }
}

TEST_F(DocumentSearch, ContextComesFromTheNewestAppearance) {
  // The filter finds document 2 through its appearance of 2019, but the values shown come from the
  // newer one at session 1. The mandant in the row therefore differs from the one asked for.
  PageRows rows = search({{"mandant", "Gemeinde Kelsand"}});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["mandant"], "Amt Ostrel-Kelsand");
  EXPECT_EQ(rows[0]["document_kind"], "Dokument");
  EXPECT_EQ(rows[0]["session_date"], "2024-03-10");
  EXPECT_EQ(rows[0]["session_title"], "Amtsausschuss 3/2024");
  EXPECT_EQ(rows[0]["session_url"], "https://portal.example/si0057.php?__ksinr=1");
  // Without search words a list row carries no text, so its preview is empty.
  EXPECT_EQ(rows[0]["text_preview"], "");

  PageRows all = search({});
  // Second by publication date is document 5, the one without an appearance. Its context fields
  // are NULL, while the bookmark is 0 and not NULL.
  const Record& ohne = all[1];
  ASSERT_EQ(ohne["id"], 5);
  EXPECT_TRUE(ohne["mandant"].is_null());
  EXPECT_TRUE(ohne["session_title"].is_null());
  EXPECT_EQ(ohne["bookmarked"], 0);
  // With no archived version the extraction time counts as the last change.
  EXPECT_EQ(ohne["source_changed_at"], "2024-01-02T00:00:00+01:00");
  // Session title falls back to the committee, then the title.
  EXPECT_EQ(all[3]["session_title"], "Sitzung 3");

  // Ordering by context fields.
  EXPECT_EQ(ids_of(search({{"sort", "mandant"}, {"dir", "asc"}})), (Ids{5, 2, 1, 4, 3}));
  // Session date runs newest first when no direction is given, and document 5 without a date ends
  // the list. Equal dates put the higher id first: 2 before 1, 4 before 3.
  EXPECT_EQ(ids_of(search({{"sort", "session_date"}})), (Ids{2, 1, 4, 3, 5}));
  // The third letter decides between documents 3 and 5, "Beb" before "Bek".
  EXPECT_EQ(ids_of(search({{"sort", "title"}, {"dir", "asc"}})), (Ids{3, 5, 4, 1, 2}));
  // An unknown sort name brings back the default order with its own direction; the "asc" typed
  // with it is ignored.
  EXPECT_EQ(ids_of(search({{"sort", "nonsense"}, {"dir", "asc"}})), (Ids{1, 5, 2, 4, 3}));
  // An explicit order inside a full-text search.
  EXPECT_EQ(ids_of(search({{"q", "Haushalt or Steuer"}, {"sort", "publication_date"}, {"dir", "asc"}})),
            (Ids{4, 2, 1}));
}

// The same filters run first without and then with the table of review states, since a project may
// not have it yet.
TEST_F(DocumentSearch, WorklistStateWhenItsTableExists) {
  // Without the workflow table nothing is bookmarked and every document is new.
  EXPECT_EQ(search({{"worklist", "bookmarked"}}).total_count, 0);
  EXPECT_EQ(search({{"worklist", "new"}}).total_count, 5);

  // Created here by hand, as the first two checks needed a database without it.
  con_->execute(
      "CREATE TABLE IF NOT EXISTS document_review_state (document_id INTEGER PRIMARY KEY REFERENCES "
      "documents(id) ON DELETE CASCADE, bookmarked INTEGER NOT NULL DEFAULT 0, marked_seen_at TEXT, "
      "updated_at TEXT NOT NULL)");
  // 1 seen after its extraction; 2 bookmarked and seen, but a newer version was archived since;
  // 3 bookmarked and seen; 4 and 5 never seen.
  con_->execute(
      "INSERT INTO document_review_state VALUES (1, 0, '2024-02-01T00:00:00+01:00', 'x'), "
      "(2, 1, '2024-02-01T00:00:00+01:00', 'x'), (3, 1, '2024-02-01T00:00:00+01:00', 'x')");
  // The archive date of 15 February lies after the day the document was marked as seen, 1
  // February, which makes it new again.
  con_->execute(
      "INSERT INTO document_versions (document_id, local_path, archived_at) "
      "VALUES (2, 'old.pdf', '2024-02-15T00:00:00+01:00')");
  con_->commit();

  // Document 1 is missing because it was seen after its extraction on 2 January, and 3 for the
  // same reason.
  EXPECT_EQ(ids_of(search({{"worklist", "new"}})), (Ids{5, 2, 4}));
  EXPECT_EQ(ids_of(search({{"worklist", "bookmarked"}})), (Ids{2, 3}));
  // The order follows a rank and not the label: by alphabet "Gemerkt" of document 3 would come
  // before the "Neu/geändert" of document 2.
  EXPECT_EQ(ids_of(search({{"sort", "worklist_status"}, {"dir", "asc"}})), (Ids{5, 4, 2, 3, 1}));

  PageRows rows = search({{"worklist", "bookmarked"}});
  EXPECT_EQ(rows[0]["worklist_status"], "Neu/geändert \u00b7 gemerkt");
  // The later of extraction and archiving counts, here the archiving.
  EXPECT_EQ(rows[0]["source_changed_at"], "2024-02-15T00:00:00+01:00");
  EXPECT_EQ(rows[1]["worklist_status"], "Gemerkt");
}

// A query returns one row more than the limit if there is one. page_payload takes that row as the
// sign for has_more and does not count it.
TEST_F(DocumentSearch, PagingWithLookAheadAndTotals) {
  QueryParams first = make_params({{"limit", "2"}});
  PageRows rows = query_documents(*con_, first);
  EXPECT_EQ(ids_of(rows), (Ids{1, 5, 2}));  // the look-ahead row
  EXPECT_EQ(rows.total_count, 5);
  PagePayload payload = page_payload(rows, first);
  EXPECT_EQ(payload.count, 2);
  EXPECT_TRUE(payload.has_more);
  EXPECT_EQ(payload.total_count, 5);
  // The next page starts at offset 0 plus the limit of 2, not plus the 3 rows that were read.
  EXPECT_EQ(payload.next_offset, 2);

  // Offset 4 of five documents leaves one row, so there is no look-ahead row and the list ends
  // here.
  QueryParams last = make_params({{"limit", "2"}, {"offset", "4"}});
  PageRows tail = query_documents(*con_, last);
  EXPECT_EQ(ids_of(tail), Ids{3});
  PagePayload tail_payload = page_payload(tail, last);
  EXPECT_FALSE(tail_payload.has_more);
  EXPECT_EQ(tail_payload.previous_offset, 2);

  // Without the producer's count the payload knows the total only on the last page.
  EXPECT_FALSE(page_payload(rows.rows, first).total_known);
  EXPECT_EQ(page_payload(tail.rows, last).total_count, 5);

  // A limit of 0 is raised to 1, and the look-ahead row makes it 2.
  EXPECT_EQ(query_documents(*con_, make_params({{"limit", "0"}})).size(), 2u);
  // The number does not fit into 64 bits. It must neither throw nor wrap round to a small offset,
  // but act like a position past the end.
  EXPECT_TRUE(query_documents(*con_, make_params({{"q", "Steuer"}, {"offset", "99999999999999999999"}})).empty());
  EXPECT_EQ(query_documents(*con_, make_params({{"offset", "99"}})).size(), 0u);
  // The total is right even where the page itself is empty.
  EXPECT_EQ(query_documents(*con_, make_params({{"offset", "99"}})).total_count, 5);
}

TEST_F(DocumentSearch, EqualRanksFollowLastSeenTimeAcrossPages) {
  // Three equal texts rank equally; the newest last-seen time comes first on every page.
  add_document(*con_, 6, "Umlage", "a.pdf", "Kreisumlage", "2020-01-01", "2024-05-01T00:00:00+02:00");
  // The last-seen times give 7, 8, 6, which is neither the rising nor the falling order of the
  // ids, so a tie broken by id would show.
  add_document(*con_, 7, "Umlage", "a.pdf", "Kreisumlage", "2020-01-01", "2024-05-03T00:00:00+02:00");
  add_document(*con_, 8, "Umlage", "a.pdf", "Kreisumlage", "2020-01-01", "2024-05-02T00:00:00+02:00");
  con_->commit();
  Ids pages;
  for (const char* offset : {"0", "1", "2"}) {
    // With a limit of 1 the page may hold a second row for the look-ahead; only the first belongs
    // to it.
    PageRows rows = search({{"q", "kreisumlage"}, {"limit", "1"}, {"offset", offset}});
    EXPECT_EQ(rows.total_count, 3);
    ASSERT_FALSE(rows.empty());
    pages.push_back(rows[0]["id"].get<std::int64_t>());
  }
  EXPECT_EQ(pages, (Ids{7, 8, 6}));
  EXPECT_EQ(ids_of(search({{"q", "kreisumlage"}, {"limit", "2"}})), (Ids{7, 8, 6}));
  // With a filter on the document row the same order holds.
  EXPECT_EQ(ids_of(search({{"q", "kreisumlage"}, {"status", "active"}, {"limit", "1"}, {"offset", "1"}})),
            (Ids{8, 6}));
}

// --- public pages and entities ---

class PublicSearch : public ::testing::Test {
 protected:
  // Fills three pages, one of them deleted, and four entities, three of them persons. The lengths
  // of the filler texts are chosen to exceed the preview of each list.
  void SetUp() override {
    con_ = std::make_unique<Connection>(project_.connect());
    auto add_page = [this](const std::string& url, const std::string& title, const std::string& kind,
                           const std::string& text, const std::string& seen, const std::string& status) {
      con_->execute(
          "INSERT INTO public_pages (url, fetched_at, title, page_kind, text, status, first_seen_at, last_seen_at) "
          "VALUES (?, 'x', ?, ?, ?, ?, 'x', ?)",
          {url, title, kind, text, status, seen});
      // SQLite assigns the rowid of the page, so the index entry is copied from the stored row,
      // found again by its address, instead of being written from the arguments.
      con_->execute(
          "INSERT INTO public_page_fts (rowid, title, url, text) "
          "SELECT rowid, title, url, text FROM public_pages WHERE url = ?",
          {url});
    };
    // The text opens with the navigation words of the portal and holds "a-b", which the index
    // cannot take as a search expression.
    add_page("https://portal.example/kp0050.php?__kpenr=1", "Anna Zimmer", "mandatstraeger",
             "Startseite Kalender Organisation Mandatsträger Gremien Toggle navigation Rechercheauswahl "
             "Anna Zimmer, Bürgermeisterin der Gemeinde Kelsand, a-b Straße 4",
             "2024-03-02", "active");
    add_page("https://portal.example/gr0054.php?__kgrnr=2", "Bauausschuss", "gremium",
             "Der Bauausschuss berät Bebauungspläne. " + std::string(800, 'y'), "2024-03-03", "active");
    add_page("https://portal.example/info.php", "Impressum", "seite", "Impressum des Amtes", "2024-03-01",
             "deleted");

    auto add_entity = [this](const std::string& key, const std::string& type, const std::string& name,
                             const std::string& role, const std::string& raw) {
      con_->execute(
          "INSERT INTO public_entities (unique_key, source_url, entity_type, name, role, organization, raw_text, "
          "first_seen_at, last_seen_at) VALUES (?, 'https://portal.example/x', ?, ?, ?, 'Amt', ?, 'x', 'x')",
          {key, type, name, role, raw});
    };
    // This name is stored with the surname first and k2 with a title in front, so that a sort by
    // plain text and one by surname give different orders.
    add_entity("k1", "person", "Müller, Zacharias", "Mitglied", "Zacharias Müller " + std::string(500, 'r'));
    add_entity("k2", "person", "Dr. Anna Zimmer", "Vorsitz", "Anna Zimmer");
    add_entity("k3", "person", "Bernd Albers", "Mitglied", "Bernd Albers");
    add_entity("k4", "kontakt", "Bürgerbüro", "Auskunft", "Tel. 0123 4567");
    con_->commit();
  }

  TempProject project_;
  std::unique_ptr<Connection> con_;
};

// Collects one text column in row order; the key parameter lets the tests use it for titles and
// entity keys as well.
std::vector<std::string> urls_of(const PageRows& rows, const std::string& key = "url") {
  std::vector<std::string> values;
  for (const auto& row : rows) values.push_back(row[key].get<std::string>());
  return values;
}

TEST_F(PublicSearch, PagesByFullTextFallbackAndFilters) {
  PageRows hits = query_pages(*con_, make_params({{"q", "bebauungsplane"}}));
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0]["title"], "Bauausschuss");
  EXPECT_NE(hits[0]["snippet"].get<std::string>().find("<mark>Bebauungspläne</mark>"), std::string::npos);
  // The preview is the snippet cut to 600 characters, marks included.
  EXPECT_EQ(hits[0]["text_preview"], text::char_prefix(hits[0]["snippet"].get<std::string>(), 600));
  EXPECT_FALSE(hits[0].contains("text"));
  EXPECT_EQ(hits.total_count, 1);

  // "b" reads as a column name: the LIKE search runs instead.
  PageRows fallback = query_pages(*con_, make_params({{"q", "a-b"}}));
  ASSERT_EQ(fallback.size(), 1u);
  EXPECT_EQ(fallback[0]["title"], "Anna Zimmer");
  EXPECT_EQ(fallback[0]["snippet"], "");
  // The plain text search shows the start of the stored text with its navigation words still in
  // it.
  EXPECT_EQ(fallback[0]["text_preview"].get<std::string>().rfind("Startseite Kalender", 0), 0u);

  PageRows all = query_pages(*con_, {});
  // Without a status filter the deleted page is counted too.
  EXPECT_EQ(all.total_count, 3);
  EXPECT_EQ(all[0]["title"], "Bauausschuss");
  // Counted in characters: the two umlauts near the start make these 600 characters 602 bytes
  // long.
  EXPECT_EQ(text::char_length(all[0]["text_preview"].get<std::string>()), 600u);
  EXPECT_EQ(query_pages(*con_, make_params({{"status", "deleted"}})).total_count, 1);
  EXPECT_EQ(query_pages(*con_, make_params({{"kind", "gremium"}, {"status", "active"}})).total_count, 1);
  PageRows by_title = query_pages(*con_, make_params({{"sort", "title"}, {"dir", "asc"}}));
  EXPECT_EQ(urls_of(by_title, "title"), (std::vector<std::string>{"Anna Zimmer", "Bauausschuss", "Impressum"}));
}

TEST_F(PublicSearch, EntitiesByTextTypeAndPersonNameOrder) {
  PageRows all = query_entities(*con_, {});
  EXPECT_EQ(all.total_count, 4);
  // Default: type, then name.
  EXPECT_EQ(urls_of(all, "unique_key"), (std::vector<std::string>{"k4", "k3", "k2", "k1"}));
  // The raw text is used for the preview and then left out of the row.
  EXPECT_FALSE(all[0].contains("raw_text"));
  // k1 has more than 500 characters of raw text and is cut at 400.
  EXPECT_EQ(text::char_length(all[3]["text_preview"].get<std::string>()), 400u);

  PageRows by_name = query_entities(*con_, make_params({{"sort", "name"}, {"dir", "asc"}, {"type", "person"}}));
  // Persons are ordered by surname whichever way the name is stored; compared as plain text k2
  // would come before k1, as it does in the default order above.
  EXPECT_EQ(urls_of(by_name, "unique_key"), (std::vector<std::string>{"k3", "k1", "k2"}));
  // The digits occur only in the raw text of k4, so that column is searched as well as the name.
  EXPECT_EQ(query_entities(*con_, make_params({{"q", "4567"}})).total_count, 1);
  EXPECT_EQ(query_entities(*con_, make_params({{"q", "zimmer"}})).total_count, 1);
  EXPECT_EQ(query_entities(*con_, make_params({{"status", "deleted"}})).total_count, 0);
}

TEST(PublicTextPreview, DropsTheNavigationLine) {
  // Besides the navigation words, outer blanks are dropped and runs of blanks inside the text
  // shrink to one.
  EXPECT_EQ(public_text_preview("  Startseite Kalender Organisation Mandatsträger Gremien Toggle navigation "
                                "Rechercheauswahl\n  Anna   Zimmer  "),
            "Anna Zimmer");
  // The limit counts characters and not bytes: the three characters here take four bytes, and a
  // cut after three bytes would lose the last letter.
  EXPECT_EQ(public_text_preview("Äbc def", 3), "Äbc");
  // The value ends at the next "&".
  EXPECT_EQ(query_param_value("https://portal.example/kp0050.php?__kpenr=17&x=1", "__kpenr"), "17");
}

// --- the command line ---

std::string run_command(const std::string& command, int* exit_code) {
  // Runs a shell command, returns what it writes to standard output and stores its exit code.
  // Error output is not captured, so the callers redirect it. If the pipe cannot be opened, the
  // exit code keeps the value the caller gave it.
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return output;
  std::array<char, 4096> buffer{};
  std::size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), n);
  // Closing the pipe waits for the program and yields a wait status, from which the exit code has
  // to be taken; a program ended by a signal gives -1.
  int status = ::pclose(pipe);
  *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return output;
}

TEST(SearchCommand, PrintsOneLinePerDocumentWithItsSnippet) {
  TempProject project;
  {
    // The inner block closes the connection before the program opens the same database as a
    // process of its own.
    Connection con = project.connect();
    fill_project(con);
  }
  const std::string program = std::string(QUORVIA_BIN_DIR) + "/quorvia";
  // The variable in front of the command applies to that one call and points the program at the
  // temporary project.
  const std::string prefix = "QUORVIA_HOME='" + project.root().string() + "' '" + program + "' search ";
  int code = -1;
  std::string out = run_command(prefix + "Haushalt", &code);
  EXPECT_EQ(code, 0);
  // The hit is printed without its marks. The first snippet line starts with three blanks: two of
  // indent and one that belongs to the ellipsis. The text of document 4 is short enough to be
  // shown whole.
  EXPECT_EQ(out,
            "[active] 1 | Haushaltssatzung 2024 | haushalt_2024.pdf\n"
            "   \u2026 Der Haushalt wird beraten. Der Haushalt sieht Investitionen vor.\n"
            "[active] 4 | Einladung | einladung.pdf\n"
            "  Einladung zur Sitzung über die Steuer und den Haushalt.\n");

  // --limit 0 prints at most one document; the fallback shows the start of the text.
  out = run_command(prefix + "'Nr. 12' --limit 0", &code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out.rfind("[deleted] 3 | Bebauungsplan Nr. 12 | bplan12.pdf\n  Bebauungsplan Nr. 12 Gewerbegebiet Nord. zzz",
                      0),
            0u)
      << out;
  // After the heading and the indent come 240 characters of text and one line break, and nothing
  // of a second document.
  EXPECT_EQ(out.size(), std::string("[deleted] 3 | Bebauungsplan Nr. 12 | bplan12.pdf\n  ").size() + 240 + 1);

  out = run_command(prefix + "'' --limit 0 --status active", &code);
  EXPECT_EQ(code, 0);
  // An empty query lists documents in the default order, so the newest publication comes first. It
  // has no preview, and the line for it is left out.
  EXPECT_EQ(out, "[active] 1 | Haushaltssatzung 2024 | haushalt_2024.pdf\n");

  run_command(prefix + "Haushalt --status open 2>/dev/null", &code);
  // Exit code 2 stands for a wrong call: here an unknown status, then a limit that is no number,
  // and last a missing query, which is not the same as the empty one above.
  EXPECT_EQ(code, 2);
  run_command(prefix + "Haushalt --limit viele 2>/dev/null", &code);
  EXPECT_EQ(code, 2);
  run_command(prefix + "2>/dev/null", &code);
  EXPECT_EQ(code, 2);
}

}  // namespace
}  // namespace quorvia::portal
