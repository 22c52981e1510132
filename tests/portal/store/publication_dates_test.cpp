// Publication-date rules of session pages and document headers, and the backfills.
#include "portal/store/publication_dates.h"

#include <gtest/gtest.h>

#include "portal/store/db.h"
#include "portal/setup/schema.h"
#include "support/temp_project.h"

using namespace quorvia::portal;

// A labelled page field is read before the page text, but only if its label names a publication
// and its date exists. "Freigabe" with 31.02.2024 therefore falls through to 05.02.2024 in the
// text, and a field called "Datum" is ignored. Within the text the label decides, not the
// position: "Veröffentlichung" wins although "Bekanntmachung" stands first.
TEST(PublicationDates, SessionPageRules) {
  struct Case {
    PageFields meta;
    std::string text;
    // Empty when no date is found; the source is then "Nicht ermittelbar" rather than an empty
    // text.
    std::optional<std::string> date;
    std::string source;
  } cases[] = {
      {{{"Sitzung", "x"}, {"Veröffentlicht am", "02.03.2024"}}, "", "2024-03-02", "Veröffentlicht am"},
      {{}, "Sitzung Bekanntmachung: 1.3.2024 Text", "2024-03-01", "Bekanntmachung"},
      {{}, "Ohne Datum", std::nullopt, "Nicht ermittelbar"},
      {{}, "Bekanntmachung: 01.02.2024 und später Veröffentlichung: 03.02.2024", "2024-02-03", "Veröffentlichung"},
      {{{"Freigabe", "31.02.2024"}}, "FREIGABE 05.02.2024", "2024-02-05", "Freigabe"},
      {{{"Datum", "01.01.2024"}}, "veröffentlicht31.12.2023", "2023-12-31", "veröffentlicht"},
  };
  for (const auto& c : cases) {
    auto [date, source] = parse_publication_date(c.meta, c.text);
    EXPECT_EQ(date, c.date) << c.text;
    EXPECT_EQ(source, c.source) << c.text;
  }
}

// The first date that exists in the calendar decides, and it must lie before the meeting by at
// most 366 days. If it fails that test, the search ends: 25.03.2024 is after the meeting on 20
// March, so the written 12 March behind it is not used. Misplaced dots are tolerated, as
// "15.0320.24" is read as 15 03 2024.
TEST(PublicationDates, DocumentHeaderRules) {
  struct Case {
    std::string text;
    // ISO date of the meeting that the window is measured from; if it cannot be read, no header
    // date is accepted.
    std::string meeting;
    std::optional<std::string> expected;
  } cases[] = {
      {"Amt Ostrel-Kelsand, 15.0320.24 Einladung", "2024-03-28", "2024-03-15"},
      {"Kelsand, den 12. März 2024", "2024-03-20", "2024-03-12"},
      {"Kelsand, den 12. maerz 2024", "2024-03-20", "2024-03-12"},
      {"Datum 25.03.2024, Einladung vom 12. März 2024", "2024-03-20", std::nullopt},
      {"Stand 19.03.2023", "2024-03-20", std::nullopt},   // 367 days before
      {"Stand 20.03.2023", "2024-03-20", "2023-03-20"},   // 366 days before
      {"Stand 20.03.2024", "2024-03-20", std::nullopt},   // the meeting day itself
      {"Stand 1 . 3 . 24", "2024-03-20", "2024-03-01"},
      {"Stand 1/3/2024", "not-a-date", std::nullopt},
      {"", "2024-03-20", std::nullopt},
      {std::string(600, 'x') + " 01.03.2024", "2024-03-20", std::nullopt},  // beyond the first 500 characters
      // An impossible numeric date is no candidate; the written date after it counts.
      {"Az. 31.02.2024, Kelsand, den 12. März 2024", "2024-03-20", "2024-03-12"},
      {"Stand 00.00.0000", "2024-03-20", std::nullopt},
      // Digits of other scripts match the patterns and are read by their value.
      {"Stand \u0661\u0665.\u0660\u0663.\u0662\u0660\u0662\u0664", "2024-03-28", "2024-03-15"},
      {"Stand \u0661\u0665.\u0660\u0663.\u0662\u0664", "2024-03-28", "2024-03-15"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_document_header_date(c.text, c.meeting), c.expected) << c.text;
  }
}

TEST(PublicationDates, SessionFromDocumentsAndBackfill) {
  quorvia::test_support::TempProject project;
  Connection con = project.connect();
  const std::string now = "2026-01-01T00:00:00+01:00";
  // Session 1 gets no documents and carries the old fallback label, while session 2 starts without
  // a source and gets its date from the documents below.
  con.execute(
      "INSERT INTO sessions (id, url, session_date, publication_source, first_seen_at, last_seen_at) "
      "VALUES (1, 's1', '2024-03-20', 'Sitzungstag (Fallback)', ?, ?), (2, 's2', '2024-03-20', NULL, ?, ?)",
      {now, now, now, now});
  // Inserts a document and its listing under a session. Key and URL are built from the document
  // number so that rows stay distinct, and the listing is left without a publication date for the
  // backfill to fill.
  auto add = [&](int doc, int session, const std::string& kind, const std::string& text) {
    con.execute("INSERT INTO documents (id, url, text, first_seen_at, last_seen_at) VALUES (?, ?, ?, ?, ?)",
                {doc, "getfile.php?id=" + std::to_string(doc), text, now, now});
    con.execute(
        "INSERT INTO document_appearances (appearance_key, document_id, session_id, kind, url, first_seen_at, "
        "last_seen_at) VALUES (?, ?, ?, ?, 'u', ?, ?)",
        {"k" + std::to_string(doc), doc, session, kind, now, now});
  };
  // The "Vorlage" has the earliest date of the three but must not count, so the expected result is
  // 1 March and not 1 January.
  add(10, 2, "Aushang", "Bekanntmachung vom 05.03.2024");
  add(11, 2, "Einladung", "Einladung vom 01.03.2024");
  add(12, 2, "Vorlage", "Vorlage vom 01.01.2024");

  // Finding nothing also writes: the stored fallback label is replaced.
  EXPECT_EQ(derive_session_publication_date(con, 1), std::nullopt);
  EXPECT_EQ(con.scalar_text("SELECT publication_source FROM sessions WHERE id = 1"), "Nicht ermittelbar");
  EXPECT_EQ(derive_session_publication_date(con, 2), "2024-03-01");
  EXPECT_EQ(con.scalar_text("SELECT publication_source FROM sessions WHERE id = 2"),
            "Einladung (geprüfter Dokumentkopf)");
  // An unknown session id yields no date instead of an error.
  EXPECT_EQ(derive_session_publication_date(con, 99), std::nullopt);

  std::vector<std::string> texts;
  // Undoes the derivation above, so that the date read after the backfill can only come from the
  // backfill.
  con.execute("UPDATE sessions SET publication_date = NULL, publication_source = 'Sitzungstag (Fallback)' WHERE id = 2");
  // The callback collects the progress messages, whose order is part of the check. The final count
  // takes in both sessions, including the one that ends without a date.
  backfill_publication_dates(con, [&](const std::string& t) { texts.push_back(t); });
  EXPECT_EQ(texts, (std::vector<std::string>{"Alte Veröffentlichungsangaben werden geprüft.",
                                             "Fehlende Veröffentlichungsangaben werden ergänzt.",
                                             "Datumsangaben aus Einladungen und Aushängen werden geprüft.",
                                             "Sitzungsdatumsangaben: 2 von 2 geprüft."}));
  EXPECT_EQ(con.scalar_text("SELECT publication_date FROM sessions WHERE id = 2"), "2024-03-01");
  // Listings took the session date (no page date) with the fallback label; documents their earliest listing.
  EXPECT_EQ(con.scalar_text("SELECT publication_date FROM document_appearances WHERE document_id = 10"), "2024-03-20");
  EXPECT_EQ(con.scalar_text("SELECT publication_source FROM documents WHERE id = 10"), "Nicht ermittelbar");
}
