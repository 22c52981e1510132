// Run protocol and change events: durations of runs with and without UTC offset, mode
// labels, the five kinds of change events with their session fields, filters, order
// and progress.
#include <gtest/gtest.h>

#include "portal/read/changes.h"
#include "portal/store/db.h"
#include "support/read_rows.h"
#include "support/temp_project.h"

namespace quorvia::portal {
namespace {

using test_support::add_session;
using test_support::TempProject;

TEST(ElapsedDisplay, WholeSecondsBetweenComparableTimes) {
  struct Case {
    const char* start;
    const char* end;
    const char* expected;
  };
  // The cases fix these rules: fractions of a second are cut off (59.900 gives 0:59), offsets are
  // taken into account (10:00+02:00 to 10:00+01:00 is one hour), and hours are left out when zero
  // but never turned into days (26:00:00). An end before the start gives 0:00. The result is empty
  // when the end is missing, when only one time has an offset, or when a time cannot be read, such
  // as 30 February.
  const Case cases[] = {
      {"2024-05-01T10:00:00+02:00", "2024-05-01T11:02:03+02:00", "1:02:03"},
      {"2024-05-01T10:00:00+02:00", "2024-05-01T10:00:59.900+02:00", "0:59"},
      {"2024-05-01T10:00:00+02:00", "2024-05-01T10:00:00+01:00", "1:00:00"},
      {"2024-05-01T10:00:00", "2024-05-01 10:10:00", "10:00"},
      {"2024-05-01T10:00:00Z", "2024-05-02T12:00:00+00:00", "26:00:00"},
      {"2024-05-01T10:00:00+02:00", "2024-05-01T09:00:00+02:00", "0:00"},
      {"2024-05-01T10:00:00+02:00", "", ""},
      {"2024-05-01T10:00:00+02:00", "2024-05-01T11:00:00", ""},
      {"2024-05-01T10:00:00", "kaputt", ""},
      {"2024-02-30T10:00:00", "2024-03-01T10:00:00", ""},
  };
  for (const auto& item : cases)
    EXPECT_EQ(_elapsed_display(item.start, item.end), item.expected) << item.start << " / " << item.end;
}

TEST(RunProtocol, RunsWithLabelsRawTimesAndDurations) {
  TempProject project;
  Connection con = project.connect();
  // finished is a Param so that a run without an end can be stored as NULL.
  auto run = [&](const char* started, const Param& finished, const char* mode, const char* status, const char* note) {
    con.execute("INSERT INTO scrape_runs (started_at, finished_at, mode, status, note) VALUES (?, ?, ?, ?, ?)",
                {started, finished, mode, status, note});
  };
  run("2024-05-01T10:00:00+02:00", "2024-05-01T11:02:03+02:00", "managed-rescan", "ok", "Nachscan fertig");
  run("2024-05-02T10:00:00+02:00", nullptr, "xyz", "running", "");
  run("2024-04-01T10:00:00+02:00", "2024-04-01T10:00:59+02:00", "check-links", "error", "Zeitüberschreitung");
  con.commit();

  // Without parameters the latest start comes first, so the runs appear as ids 2, 1, 3. This
  // differs from the order of insertion, which would otherwise hide a missing sort.
  PageRows rows = query_run_protocols(con, {});
  ASSERT_EQ(rows.total_count, 3);
  // A mode without a label of its own is shown as it is stored.
  EXPECT_EQ(rows[0]["mode_label"], "xyz");
  EXPECT_EQ(rows[0]["duration"], "");
  // The NULL end becomes an empty text, and without an end there is no duration either.
  EXPECT_EQ(rows[0]["finished_at_raw"], "");
  EXPECT_EQ(rows[1]["mode_label"], "Nachscan");
  EXPECT_EQ(rows[1]["duration"], "1:02:03");
  // The display form drops the T and the offset without converting the time; the raw field keeps
  // the stored text.
  EXPECT_EQ(rows[1]["started_at"], "2024-05-01 10:00:00");
  EXPECT_EQ(rows[1]["started_at_raw"], "2024-05-01T10:00:00+02:00");
  EXPECT_EQ(rows[2]["duration"], "0:59");
  EXPECT_EQ(rows[2]["mode_label"], "Linkprüfung");

  // The search ignores case and reaches the note: "zeit" finds "Zeitüberschreitung".
  EXPECT_EQ(query_run_protocols(con, make_params({{"q", "zeit"}})).total_count, 1);
  // Blanks around the filter value are ignored.
  EXPECT_EQ(query_run_protocols(con, make_params({{"mode", " managed-rescan "}})).total_count, 1);
  EXPECT_EQ(query_run_protocols(con, make_params({{"status", "ok"}})).total_count, 1);
  // Id 1 comes first here, while the default order starts with id 2, so the requested sort really
  // took effect.
  PageRows by_id = query_run_protocols(con, make_params({{"sort", "id"}, {"dir", "asc"}}));
  EXPECT_EQ(by_id[0]["id"], 1);

  // The first load and the deep scan record the portal commands they run; their labels name
  // the flows, and a label filters every mode it names.
  run("2024-03-01T10:00:00+02:00", "2024-03-01T10:30:00+02:00", "scrape", "ok", "60 Sitzungen verarbeitet");
  run("2024-03-02T10:00:00+02:00", "2024-03-02T10:30:00+02:00", "seed-scan", "ok", "5 Seed-Sitzungen verarbeitet");
  run("2024-03-03T10:00:00+02:00", "2024-03-03T10:30:00+02:00", "rescan", "ok", "2 Nachscans");
  con.commit();
  EXPECT_EQ(run_mode_label("scrape"), "Tiefenscan");
  EXPECT_EQ(run_mode_label("seed-scan"), "Erstabruf");
  // A mode without a label is returned unchanged and is missing from the list of labels below.
  EXPECT_EQ(run_mode_label("attendance-backfill"), "attendance-backfill");
  // Each label appears once, although more than one mode can carry it, as managed-rescan and
  // rescan do with "Nachscan".
  EXPECT_EQ(run_mode_labels(), (std::vector<std::string>{"Erstabruf", "Vorscan", "Nachscan", "Tiefenscan", "Seitenabruf",
                                                         "Mandatsträger", "Mandatshistorie", "Linkprüfung"}));
  struct Filter {
    const char* mode;
    std::int64_t runs;
  };
  // A label matches the runs of its modes, a mode name only its own: "Nachscan" finds
  // managed-rescan and rescan, so 2, while "rescan" finds 1. "deep-scan" finds none because no run
  // was stored under that mode, even though a scrape run is present.
  for (const Filter& filter : {Filter{"Tiefenscan", 1}, Filter{"scrape", 1}, Filter{"Nachscan", 2}, Filter{"rescan", 1},
                               Filter{"Erstabruf", 1}, Filter{"xyz", 1}, Filter{"Linkprüfung", 1}, Filter{"deep-scan", 0}})
    EXPECT_EQ(query_run_protocols(con, make_params({{"mode", filter.mode}})).total_count, filter.runs) << filter.mode;
}

// Holds two sessions, two documents, two appearances and two versions that together give eight
// events: two sessions added and one removed, two documents added and one removed, and two changed
// contents. Their times all differ, so the order is fully determined; tests that add rows count
// from these eight.
class ChangeEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    add_session(con, {.id = 1, .committee = "Bauausschuss", .session_date = "2024-03-01",
                      .first_seen_at = "2024-01-01T10:00:00+01:00"});
    // Session 2 has no date and carries a removal time, so it gives two events, one for its
    // addition and one for its removal. Its label is what the search for "label" finds later.
    add_session(con, {.id = 2, .session_date = nullptr, .title = "", .session_label = "Label",
                      .first_seen_at = "2024-01-02T10:00:00+01:00", .deleted_at = "2024-02-01T10:00:00+01:00"});
    // Makes the stored title empty whatever add_session does with an empty one.
    con.execute("UPDATE sessions SET title = '' WHERE id = 2");
    // Document 10 has no title, so its events must fall back on the file name; document 11 has no
    // appearance, so its version has no session to show. The 'x' times are placeholders that no
    // expected event uses.
    con.execute("INSERT INTO documents (id, url, title, filename, status, first_seen_at, last_seen_at) VALUES "
                "(10, 'https://portal.example/getfile.php?id=10', '', 'beschluss.pdf', 'active', 'x', 'x'), "
                "(11, 'https://portal.example/getfile.php?id=11', 'Ohne Nennung', 'o.pdf', 'active', 'x', 'x')");
    // Appearance b was removed and so gives an added and a removed event. It has no kind, while a
    // has "Vorlage", which covers both wordings of the detail text.
    con.execute("INSERT INTO document_appearances (appearance_key, document_id, session_id, kind, url, status, "
                "first_seen_at, last_seen_at, deleted_at) VALUES "
                "('a', 10, 1, 'Vorlage', 'u', 'active', '2024-01-03T10:00:00+01:00', 'x', NULL), "
                "('b', 10, 2, '', 'u', 'deleted', '2024-01-04T10:00:00+01:00', 'x', '2024-02-02T10:00:00+01:00')");
    // One version has no reason and gets the standard sentence; the other shows its own reason as
    // the detail.
    con.execute("INSERT INTO document_versions (document_id, filename, local_path, archived_at, reason) VALUES "
                "(10, 'alt.pdf', 'x', '2024-03-01T10:00:00+01:00', ''), "
                "(11, 'alt.pdf', 'y', '2024-03-02T10:00:00+01:00', 'Neue Fassung')");
    con.commit();
  }

  // Must be declared before con, whose initializer connects through it. Members are destroyed in
  // reverse order, so the connection closes before the project goes.
  TempProject project;
  Connection con = project.connect();
};

TEST_F(ChangeEvents, FiveKindsNewestFirst) {
  PageRows rows = query_change_events(con, {});
  ASSERT_EQ(rows.total_count, 8);
  std::vector<std::string> types;
  for (const auto& row : rows) types.push_back(record_text(row, "change_type"));
  // From newest to oldest: versions of 2 and 1 March, the removals of 2 and 1 February, then the
  // additions of 4, 3, 2 and 1 January.
  EXPECT_EQ(types, (std::vector<std::string>{"Dokumentinhalt geändert", "Dokumentinhalt geändert", "Dokument entfernt",
                                             "Sitzung entfernt", "Dokument hinzugefügt", "Dokument hinzugefügt",
                                             "Sitzung hinzugefügt", "Sitzung hinzugefügt"}));
  // A version of a document without appearances: empty session fields.
  EXPECT_EQ(rows[0]["title"], "Ohne Nennung");
  EXPECT_EQ(rows[0]["detail"], "Neue Fassung");
  // A missing session gives an empty text for the date but null for the id.
  EXPECT_EQ(rows[0]["session_date"], "");
  EXPECT_TRUE(rows[0]["session_id"].is_null());
  EXPECT_EQ(rows[0]["document_id"], 11);
  EXPECT_EQ(rows[0]["changed_at"], "2024-03-02 10:00:00");
  EXPECT_EQ(rows[0]["changed_at_raw"], "2024-03-02T10:00:00+01:00");
  // Session of the first active appearance; title from the file name.
  EXPECT_EQ(rows[1]["session_id"], 1);
  EXPECT_EQ(rows[1]["title"], "beschluss.pdf");
  // The stored reason is empty here, so the standard sentence takes its place.
  EXPECT_EQ(rows[1]["detail"], "Eine frühere Dokumentversion wurde archiviert.");
  EXPECT_EQ(rows[2]["detail"], "Dokument wurde an dieser Sitzung nicht mehr gefunden.");
  EXPECT_EQ(rows[3]["title"], "");  // an empty title is taken as it is
  EXPECT_EQ(rows[3]["detail"], "Sitzung wurde an der Quelle nicht mehr gefunden.");
  EXPECT_TRUE(rows[3]["document_id"].is_null());
  // Without a kind the sentence speaks of "Dokument"; the next row puts the stored kind in its
  // place.
  EXPECT_EQ(rows[4]["detail"], "Dokument zur Sitzung aufgenommen.");
  EXPECT_EQ(rows[5]["detail"], "Vorlage zur Sitzung aufgenommen.");
  // The address comes from the document, not from the appearance, whose url is just "u".
  EXPECT_EQ(rows[5]["source_url"], "https://portal.example/getfile.php?id=10");
  EXPECT_EQ(rows[7]["title"], "Sitzung 1");
}

TEST_F(ChangeEvents, AppearancesWithoutDocumentOrSessionCountAsNoEvent) {
  // Written by a connection without foreign keys: neither row gives an event, in the page or the count.
  con.execute("PRAGMA foreign_keys = OFF");
  // The rows name document 99 and session 99, which do not exist. If counted they would add three
  // events, two for the first row and one for the second, and their May times would put them at
  // the top of the page.
  con.execute("INSERT INTO document_appearances (appearance_key, document_id, session_id, kind, url, status, "
              "first_seen_at, last_seen_at, deleted_at) VALUES "
              "('ohne-dokument', 99, 1, 'Vorlage', 'u', 'deleted', '2024-05-01T10:00:00+02:00', 'x', "
              "'2024-05-02T10:00:00+02:00'), "
              "('ohne-sitzung', 10, 99, 'Vorlage', 'u', 'active', '2024-05-01T10:00:00+02:00', 'x', NULL)");
  con.commit();
  // Checks the count with and without a filter, since the two may be reached in different ways.
  for (const QueryParams& params : {QueryParams{}, make_params({{"change_type", "Dokument hinzugefügt"}})}) {
    PageRows rows = query_change_events(con, params);
    // Holds because so few events fit on one page; with a smaller limit the count would exceed the
    // rows.
    EXPECT_EQ(rows.total_count, static_cast<std::int64_t>(rows.size()));
    for (const auto& row : rows)
      for (const char* time : {"2024-05-01T10:00:00+02:00", "2024-05-02T10:00:00+02:00"})
        EXPECT_NE(row["changed_at_raw"], time);
  }
  EXPECT_EQ(query_change_events(con, {}).total_count, 8);
}

TEST_F(ChangeEvents, CountWithoutFiltersMatchesTheListedEvents) {
  // The count without filters reads the time columns alone once every link holds; each broken
  // link alone, and rows without a time, must give the count of the events actually listed.
  con.execute("PRAGMA foreign_keys = OFF");
  // The first three cases each break one link: an appearance without a session, an appearance
  // without a document, and a version without a document. None may raise the count above 8. The
  // last two have valid links but an empty first_seen_at, so they give a removal and no addition:
  // 8 + 1 = 9.
  const std::vector<std::pair<std::string, std::int64_t>> cases = {
      {"INSERT INTO document_appearances (appearance_key, document_id, session_id, url, status, first_seen_at, "
       "last_seen_at) VALUES ('ohne-sitzung', 10, 98, 'u', 'active', '2024-05-01T10:00:00+02:00', 'x')",
       8},
      {"INSERT INTO document_appearances (appearance_key, document_id, session_id, url, status, first_seen_at, "
       "last_seen_at, deleted_at) VALUES ('ohne-dokument', 98, 1, 'u', 'deleted', '2024-05-01T10:00:00+02:00', 'x', "
       "'2024-05-02T10:00:00+02:00')",
       8},
      {"INSERT INTO document_versions (document_id, local_path, archived_at) VALUES (98, 'z', "
       "'2024-05-03T10:00:00+02:00')",
       8},
      {"INSERT INTO document_appearances (appearance_key, document_id, session_id, url, status, first_seen_at, "
       "last_seen_at, deleted_at) VALUES ('ohne-zeit', 11, 1, 'u', 'deleted', '', 'x', '2024-05-02T10:00:00+02:00')",
       9},
      {"INSERT INTO sessions (id, url, first_seen_at, last_seen_at, deleted_at) VALUES (3, 'https://portal.example/3', "
       "'', 'x', '2024-05-04T10:00:00+02:00')",
       9},
  };
  for (const auto& [insert, expected] : cases) {
    con.execute(insert);
    con.commit();
    PageRows rows = query_change_events(con, {});
    EXPECT_EQ(rows.total_count, expected) << insert;
    EXPECT_EQ(static_cast<std::int64_t>(rows.size()), expected) << insert;
    // Takes the case's row out again so that the next one starts from the eight events of the
    // fixture and has a single irregularity. New cases need a key starting with "ohne-" or one of
    // these ids to be cleaned up.
    con.execute("DELETE FROM document_appearances WHERE appearance_key LIKE 'ohne-%'");
    con.execute("DELETE FROM document_versions WHERE document_id = 98");
    con.execute("DELETE FROM sessions WHERE id = 3");
    con.commit();
  }
}

TEST_F(ChangeEvents, PagesJoinIntoTheWholeHistoryInEitherTimeOrder) {
  // A page in time order reads each kind only up to the time of the page's last event: pages
  // of every size and offset, ties at their ends included, must join into the whole list.
  con.execute("INSERT INTO document_versions (document_id, filename, local_path, archived_at) VALUES "
              "(11, 'gleichzeitig.pdf', 'z', '2024-02-01T10:00:00+01:00')");
  con.commit();
  // A page can carry one row more than its limit when further events follow, so the keys stop at
  // count. Time alone would not tell tied events apart, hence the type and both ids in the key.
  auto keys = [](const PageRows& rows, std::size_t count) {
    std::vector<std::string> values;
    for (std::size_t i = 0; i < std::min(count, rows.size()); ++i)
      values.push_back(record_text(rows[i], "changed_at_raw") + " " + record_text(rows[i], "change_type") + " " +
                       record_text(rows[i], "session_id") + " " + record_text(rows[i], "document_id"));
    return values;
  };
  for (const std::string dir : {"", "asc"}) {
    const QueryParams order =
        dir.empty() ? QueryParams{} : make_params({{"sort", "changed_at"}, {"dir", dir}});
    // The limit of 100 is well above the nine events, so this single page is the complete list the
    // small pages are measured against.
    QueryParams all = order;
    all["limit"] = {"100"};
    const std::vector<std::string> whole = keys(query_change_events(con, all), 100);
    ASSERT_EQ(whole.size(), 9u);
    // The version added above has the same time as the removal of session 2. Newest first, the two
    // stand at positions 3 and 4 counted from 0, so pages of 1, 2 or 4 rows end between them,
    // while pages of 3 keep them together. An unstable order among ties would repeat or lose one
    // of them.
    for (int limit = 1; limit <= 4; ++limit) {
      std::vector<std::string> joined;
      for (int offset = 0; offset < 9; offset += limit) {
        QueryParams page = order;
        page["limit"] = {std::to_string(limit)};
        page["offset"] = {std::to_string(offset)};
        PageRows rows = query_change_events(con, page);
        EXPECT_EQ(rows.total_count, 9);
        // Without cutting to the limit, the extra row would appear here and again at the start of
        // the next page.
        const auto part = keys(rows, static_cast<std::size_t>(limit));
        joined.insert(joined.end(), part.begin(), part.end());
      }
      EXPECT_EQ(joined, whole) << "dir " << dir << ", limit " << limit;
    }
  }
}

TEST_F(ChangeEvents, FiltersOrderAndProgress) {
  EXPECT_EQ(query_change_events(con, make_params({{"period", "5"}})).total_count, 3);
  // As with the run filters, blanks around the value do not matter.
  EXPECT_EQ(query_change_events(con, make_params({{"change_type", " Sitzung entfernt "}})).total_count, 1);
  // The three events of session 1: its own addition, the addition of document 10 there, and the
  // version of document 10, which takes its session from the active appearance.
  EXPECT_EQ(query_change_events(con, make_params({{"committee", "Bauausschuss"}})).total_count, 3);
  EXPECT_EQ(query_change_events(con, make_params({{"q", "fassung"}})).total_count, 1);
  // Session 2 carries the label, and four events belong to it: its addition and removal, and those
  // of document 10 there.
  EXPECT_EQ(query_change_events(con, make_params({{"q", "label"}})).total_count, 4);
  PageRows oldest = query_change_events(con, make_params({{"sort", "changed_at"}, {"dir", "asc"}, {"limit", "1"}}));
  // One row beyond the limit of 1, because more events follow.
  EXPECT_EQ(oldest.size(), 2u);
  EXPECT_EQ(oldest[0]["change_type"], "Sitzung hinzugefügt");
  // The offset is too large for a 64-bit integer. It must give an empty page with the true count,
  // not an error or a wrapped value that lands back inside the list.
  PageRows beyond = query_change_events(con, make_params({{"offset", "99999999999999999999"}}));
  EXPECT_EQ(beyond.size(), 0u);
  EXPECT_EQ(beyond.total_count, 8);

  std::vector<std::pair<std::int64_t, std::string>> steps;
  query_change_events(con, {}, [&](std::int64_t current, std::int64_t total, const std::string& message) {
    EXPECT_EQ(total, 100);
    steps.emplace_back(current, message);
  });
  // The exact steps are compared, so a changed message, an extra report or a missing final 100
  // fails here.
  EXPECT_EQ(steps, (std::vector<std::pair<std::int64_t, std::string>>{
                       {10, "Änderungsereignisse werden zusammengestellt."},
                       {65, "Gesamtzahl der Änderungen wird ermittelt."},
                       {100, "Änderungsliste ist geladen."}}));
  // UNION ALL keeps events that agree in every column, where a plain UNION would merge them and
  // lower the count.
  EXPECT_NE(_change_source_sql().find("UNION ALL"), std::string::npos);
}

}  // namespace
}  // namespace quorvia::portal
