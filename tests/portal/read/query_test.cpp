// The read-layer toolkit: paging numbers from any input, page records, the SQL and
// in-memory orderings, full-text expressions from typed text, election periods and
// membership spans, attendance-quality ranking, display formats and document records.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "analysis/attendance_roles/attendance_roles.h"
#include "portal/read/paging.h"
#include "portal/store/election_periods.h"
#include "portal/read/display_formats.h"
#include "portal/read/search.h"
#include "portal/read/office_holders.h"
#include "portal/read/attendance_quality.h"
#include "portal/store/settings.h"

namespace quorvia::portal {
namespace {

// Checks the helpers that turn request parameters and stored rows into what the portal shows,
// mostly through tables of input and expected output. Paging is covered in two stages: bounds read
// from the parameters, then the page record built from fetched rows and those same parameters.
// Sorting is covered once as an SQL clause and once on rows in memory, both driven by the sort and
// dir parameters. The tests build their own data; the one state that outlasts a call is the clock,
// which the attendance test fixes and then releases.
QueryParams paging(const std::string& limit, const std::string& offset = "") {
  QueryParams params;
  // With both arguments empty, limit is still sent as an empty text. That differs from an empty
  // parameter map, and the bounds test covers both.
  if (!limit.empty() || offset.empty()) params["limit"] = {limit};
  if (!offset.empty()) params["offset"] = {offset};
  return params;
}

TEST(QueryPageBounds, HoldsAnyInputToItsRange) {
  struct Case {
    QueryParams params;
    std::int64_t cap;
    PageBounds expected;
  };
  // The expected values are limit, offset and rows to fetch, the last being limit plus one so that
  // a further page can be noticed. Unreadable text such as "abc" or "12.5" gives the default 200,
  // while readable numbers are clamped: 0 and -5 become 1, and 99999 becomes the cap. Numbers too
  // long for 64 bits are clamped by their sign rather than treated as unreadable.
  const std::vector<Case> cases = {
      {{}, MAX_UI_LIMIT, {200, 0, 201}},
      {paging("0"), MAX_UI_LIMIT, {1, 0, 2}},
      {paging("-5"), MAX_UI_LIMIT, {1, 0, 2}},
      {paging("abc"), MAX_UI_LIMIT, {200, 0, 201}},
      {paging(""), MAX_UI_LIMIT, {200, 0, 201}},
      {paging(" 50 "), MAX_UI_LIMIT, {50, 0, 51}},
      {paging("99999"), MAX_UI_LIMIT, {5000, 0, 5001}},
      {paging("99999"), 10000, {10000, 0, 10001}},
      {paging("99999999999999999999999999"), MAX_UI_LIMIT, {5000, 0, 5001}},
      {paging("-99999999999999999999999999"), MAX_UI_LIMIT, {1, 0, 2}},
      {paging("12.5"), MAX_UI_LIMIT, {200, 0, 201}},
      {paging("10", "-3"), MAX_UI_LIMIT, {10, 0, 11}},
      {paging("10", "x"), MAX_UI_LIMIT, {10, 0, 11}},
      {paging("10", "400"), MAX_UI_LIMIT, {10, 400, 11}},
      {paging("10", "99999999999999999999999999"),
       MAX_UI_LIMIT,
       {10, std::numeric_limits<std::int64_t>::max(), 11}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(query_page_bounds(c.params, 200, c.cap), c.expected)
        << c.params.begin()->first << "=" << c.params.begin()->second.front();
  }
  // Only the first text of a key counts; an empty list means the key is absent.
  EXPECT_EQ(query_page_bounds({{"limit", {"7", "9"}}}).limit, 7);
  EXPECT_EQ(query_page_bounds({{"limit", {}}}).limit, 200);
}

std::vector<Record> numbered_rows(int count) {
  std::vector<Record> rows;
  for (int i = 0; i < count; ++i) rows.push_back(Record{{"id", i}});
  return rows;
}

TEST(PagePayload, FieldsFollowRowsTotalsAndBounds) {
  // A look-ahead row: more follow, total unknown.
  PagePayload more = page_payload(numbered_rows(11), paging("10", "20"));
  // Eleven rows arrived for a limit of 10, so the eleventh only proves that more follow; it is
  // neither counted nor returned.
  EXPECT_TRUE(more.has_more);
  EXPECT_EQ(more.count, 10);
  EXPECT_EQ(more.rows.size(), 10u);
  // The next page starts at 20 + 10 = 30 and the previous one at 20 - 10 = 10.
  EXPECT_EQ(more.next_offset, 30);
  EXPECT_FALSE(more.total_count.has_value());
  EXPECT_FALSE(more.total_known);
  EXPECT_TRUE(more.has_previous);
  EXPECT_EQ(more.previous_offset, 10);

  // The last page without a count: the total follows from offset and count.
  PagePayload last = page_payload(numbered_rows(4), paging("10", "20"));
  EXPECT_FALSE(last.has_more);
  // Four rows do not fill the limit of 10, so the end is reached and the total is 20 + 4 = 24.
  EXPECT_EQ(last.total_count, 24);
  EXPECT_TRUE(last.total_known);
  // With nothing to follow, next_offset stays at the current offset instead of moving on to 24.
  EXPECT_EQ(last.next_offset, 20);

  // A counted page keeps the producer's total even with a look-ahead row.
  PagePayload counted = page_payload(PageRows(numbered_rows(11), 500), paging("10"));
  EXPECT_EQ(counted.total_count, 500);
  EXPECT_TRUE(counted.has_more);
  EXPECT_FALSE(counted.has_previous);
  EXPECT_EQ(counted.previous_offset, 0);

  // Going back 200 from offset 150 would give -50; it is held at 0, and a previous page still
  // exists because the offset is above 0.
  PagePayload partial_back = page_payload(numbered_rows(3), paging("200", "150"));
  EXPECT_EQ(partial_back.previous_offset, 0);
  EXPECT_TRUE(partial_back.has_previous);

  // The JSON form: ten fields in order, an unknown total as null.
  Record json = more.to_json();
  std::vector<std::string> keys;
  // The keys are collected in iteration order, so the comparison below also fixes the order of the
  // fields.
  for (const auto& item : json.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"rows", "limit", "offset", "count", "total_count", "total_known",
                                            "has_more", "has_previous", "next_offset", "previous_offset"}));
  EXPECT_TRUE(json["total_count"].is_null());
  EXPECT_EQ(json["rows"].size(), 10u);

  // Huge offsets do not overflow.
  PagePayload huge = page_payload(numbered_rows(3), paging("2", "99999999999999999999"));
  // Three rows at limit 2 mean that more follow, so the limit would be added to an offset already
  // at the 64-bit maximum; the sum must stay there instead of wrapping to a negative number.
  EXPECT_EQ(huge.next_offset, std::numeric_limits<std::int64_t>::max());
}

TEST(QuerySort, OnlyWhitelistedExpressionsReachTheClause) {
  // Maps the key a request may name to the SQL expression used for it. Request text selects an
  // entry but is never copied into the clause.
  const SortWhitelist allowed = {{"title", "d.title COLLATE NOCASE"}, {"date", "d.publication_date"}};
  const std::string fallback = " ORDER BY d.id DESC";
  struct Case {
    QueryParams params;
    std::string expected;
  };
  // Key and direction are trimmed, and the direction ignores case. Anything other than "asc",
  // including a missing direction, sorts descending. An empty or unknown key returns the fallback
  // whole, so "asc" has no effect on it.
  const std::vector<Case> cases = {
      {make_params({{"sort", "title"}}), " ORDER BY d.title COLLATE NOCASE DESC"},
      {make_params({{"sort", " title "}, {"dir", " ASC "}}), " ORDER BY d.title COLLATE NOCASE ASC"},
      {make_params({{"sort", "date"}, {"dir", "up"}}), " ORDER BY d.publication_date DESC"},
      {make_params({{"sort", "unknown"}, {"dir", "asc"}}), fallback},
      {make_params({{"sort", ""}, {"dir", "asc"}}), fallback},
      {make_params({{"sort", "title; DROP TABLE documents"}}), fallback},
      {make_params({{"sort", "title"}, {"dir", "asc; DROP TABLE documents"}}),
       " ORDER BY d.title COLLATE NOCASE DESC"},
      {{}, fallback},
  };
  for (const auto& c : cases) EXPECT_EQ(query_sort(read_sort_request(c.params), allowed, fallback), c.expected);
}

std::vector<std::string> ids_of(const std::vector<Record>& rows) {
  std::vector<std::string> values;
  for (const auto& row : rows) values.push_back(record_text(row, "id"));
  return values;
}

TEST(QuerySortRows, EmptyGroupNamesNumbersAndStability) {
  const std::set<std::string, std::less<>> allowed = {"title", "similarity", "name", "priority"};
  // Row b has an empty title and row e none at all; both belong to the empty group. The similarity
  // values mix numbers with number text, since 97 and "100" must compare by value: as text, "100"
  // would sort below "97".
  std::vector<Record> rows = {
      {{"id", "a"}, {"title", "beta"}, {"similarity", 97}, {"name", "Anna Zimmer"}, {"priority_score", "1"}},
      {{"id", "b"}, {"title", ""}, {"similarity", "100"}, {"name", "Bernd Albers"}, {"priority_score", 3}},
      {{"id", "c"}, {"title", "Alpha"}, {"similarity", "n/a"}, {"name", nullptr}, {"priority_score", nullptr}},
      {{"id", "d"}, {"title", "ALPHA"}, {"similarity", 5}, {"name", "Müller, Carl"}, {"priority_score", "1"}},
      {{"id", "e"}, {"similarity", nullptr}, {"name", "Dr. Dora Müller"}},
  };
  using Ids = std::vector<std::string>;
  struct Case {
    QueryParams params;
    std::string default_dir;
    Ids expected;
  };
  // In a descending sort the empty group moves to the front, but its rows are not reversed: c
  // still comes before e. The same holds for equal values, so a comes before d when both have
  // priority 1.
  const std::vector<Case> cases = {
      // Case-folded text; equal values keep their order; empties last ascending.
      {make_params({{"sort", "title"}, {"dir", "asc"}}), "asc", Ids{"c", "d", "a", "b", "e"}},
      // Descending: empties first, equal values still in collected order.
      {make_params({{"sort", "title"}, {"dir", "desc"}}), "asc", Ids{"b", "e", "a", "c", "d"}},
      // Numbers compare as numbers (100 above 97), unreadable ones join the empty group.
      {make_params({{"sort", "similarity"}}), "desc", Ids{"c", "e", "b", "a", "d"}},
      {make_params({{"sort", "similarity"}, {"dir", "asc"}}), "desc", Ids{"d", "a", "b", "c", "e"}},
      // Person names by surname, then given names ("Müller, Carl" before "Dr. Dora Müller").
      {make_params({{"sort", "name"}, {"dir", "asc"}}), "asc", Ids{"b", "d", "e", "a", "c"}},
      // "priority" sorts by priority_score.
      {make_params({{"sort", "priority"}, {"dir", "desc"}}), "asc", Ids{"c", "e", "b", "a", "d"}},
      // Unknown key: default key, and the direction still applies.
      {make_params({{"sort", "bogus"}, {"dir", "desc"}}), "asc", Ids{"b", "e", "a", "c", "d"}},
      // No direction: the default direction.
      {make_params({{"sort", "title"}}), "desc", Ids{"b", "e", "a", "c", "d"}},
  };
  for (const auto& c : cases) {
    // The expected ties rely on rows still being in the order a to e when each case starts.
    auto sorted = query_sort_rows(c.params, rows, allowed, "title", c.default_dir);
    EXPECT_EQ(ids_of(sorted), c.expected) << c.params.at("sort").front();
  }
  EXPECT_TRUE(query_sort_rows({}, {}, allowed, "title").empty());
}

TEST(FtsQuery, TypedTextBecomesAMatchExpression) {
  struct Case {
    std::string typed;
    std::string expected;
  };
  // Two outcomes are covered. Text such as "Bebauungsplan Nr. 12" or "title:Haushalt*" passes
  // through, with only the standalone words and, or and not put in capitals; "android orange"
  // shows that the same letters inside a word are left alone. Text holding a comma, semicolon or
  // euro sign is taken apart into words joined by AND, so "Haushalt, Entwurf 2024" becomes three
  // required terms. If no word remains, as with "!!!", the result is empty.
  const std::vector<Case> cases = {
      {"", ""},
      {"   ", ""},
      {"Haushalt or Steuer", "Haushalt OR Steuer"},
      {"haushalt And not steuer", "haushalt AND NOT steuer"},
      {"Haushalt, Entwurf 2024", "Haushalt AND Entwurf AND 2024"},
      {"\"Nr. 12\"", "\"Nr. 12\""},
      {"!!!", ""},
      {"Bebauungsplan Nr. 12", "Bebauungsplan Nr. 12"},
      {"Straßenausbau Gebührensatzung", "Straßenausbau Gebührensatzung"},
      {"Müller-Lüdenscheidt", "Müller-Lüdenscheidt"},
      {"title:Haushalt*", "title:Haushalt*"},
      {"(Kita OR Schule) AND Neubau", "(Kita OR Schule) AND Neubau"},
      {"Kosten: 5 € für Bänke", "Kosten AND 5 AND für AND Bänke"},
      {"android orange", "android orange"},
      {"Haushalt; DROP TABLE documents", "Haushalt AND DROP AND TABLE AND documents"},
      {"'quoted'", "quoted"},
  };
  for (const auto& c : cases) EXPECT_EQ(fts_query(c.typed), c.expected) << c.typed;
}

TEST(ElectionPeriods, LookupsAndMembershipSpans) {
  // A period is found by its label, with outer spaces ignored, or by its id. A single year within
  // it, such as 2019, is not a key and gives two empty texts.
  EXPECT_EQ(election_period_bounds(" 2018-2023 "), std::make_pair(std::string("2018-06-01"), std::string("2023-05-31")));
  EXPECT_EQ(election_period_bounds("4"), std::make_pair(std::string("2018-06-01"), std::string("2023-05-31")));
  EXPECT_EQ(election_period_bounds("2019"), std::make_pair(std::string(), std::string()));
  EXPECT_EQ(election_period_bounds(""), std::make_pair(std::string(), std::string()));
  // Asserted first because the next line dereferences the optional.
  ASSERT_TRUE(election_period_info("1").has_value());
  EXPECT_EQ(election_period_info("1")->label, "2003-2008");

  auto ids = [](const Record& row) {
    std::vector<std::string> result;
    for (const auto& period : membership_periods_for_row(row)) result.emplace_back(period.id);
    return result;
  };
  using Ids = std::vector<std::string>;
  // A current membership without dates takes the whole of period 5 as its span. It is the one case
  // in this test whose bounds carry true as their last value.
  const Record current = {{"source_kind", " Current "}, {"date_from", nullptr}, {"date_to", ""}};
  EXPECT_EQ(ids(current), Ids{"5"});
  EXPECT_EQ(membership_effective_bounds(current), (EffectiveBounds{"2023-06-01", "2028-05-31", true}));

  // The open end reaches into every later period, so a start in March 2010 gives periods 5 to 2,
  // newest first. The effective end stays empty rather than being filled from period 5.
  const Record open_since_2010 = {{"source_kind", "historical"}, {"date_from", "2010-03-01"}, {"date_to", ""}};
  EXPECT_EQ(ids(open_since_2010), (Ids{"5", "4", "3", "2"}));
  EXPECT_EQ(membership_effective_bounds(open_since_2010), (EffectiveBounds{"2010-03-01", "", false}));

  const Record inside_three = {{"source_kind", "historical"}, {"date_from", "2015-01-01"}, {"date_to", "2016-12-31"}};
  EXPECT_EQ(ids(inside_three), Ids{"3"});
  EXPECT_EQ(membership_effective_bounds(inside_three), (EffectiveBounds{"2015-01-01", "2016-12-31", false}));

  // A period given by id wins; an unknown id does not fall back to the label.
  const Record by_label = {{"election_period_label", "2008-2013"}, {"date_from", "2001-01-01"}, {"date_to", "2020-01-01"}};
  // The dates alone would touch several periods from 2001 to 2020; the label narrows the result to
  // period 2, and the effective bounds are that period's and not the row's.
  EXPECT_EQ(ids(by_label), Ids{"2"});
  EXPECT_EQ(membership_effective_bounds(by_label), (EffectiveBounds{"2008-06-01", "2013-05-31", false}));
  const Record unknown_id = {{"election_period_id", "9"}, {"election_period_label", "2008-2013"},
                             {"date_from", "2019-01-01"}, {"date_to", "2019-02-01"}};
  // Id 9 matches nothing and the label is passed over, so the dates decide: January 2019 lies in
  // period 4, 2018-06-01 to 2023-05-31.
  EXPECT_EQ(ids(unknown_id), Ids{"4"});
  // The id may be stored as a number as well as text.
  const Record numeric_id = {{"election_period_id", 3}};
  EXPECT_EQ(ids(numeric_id), Ids{"3"});

  // The end falls on the last day of May 2003, just before the first period, labelled 2003-2008,
  // so no period is touched.
  const Record before_all = {{"date_from", "1999-01-01"}, {"date_to", "2003-05-31"}};
  EXPECT_TRUE(ids(before_all).empty());
}

TEST(AttendanceQuality, SelectionAndPriority) {
  struct Match {
    std::string status;
    std::string selection;
    bool expected;
  };
  // Selections are trimmed and compared without regard to case, including the umlaut. An empty
  // selection, "alle" and "all" accept any status; the "auffällig" words and "issues" accept the
  // two statuses that are not clean; any other selection shown here must equal the status itself.
  const std::vector<Match> matches = {
      {"clean", "", true},          {"contradiction", " Alle ", true},   {"clean", "all", true},
      {"clean", "Auffällig", false}, {"unassigned", "auffälligkeiten", true}, {"contradiction", "issues", true},
      {"clean", "Clean", true},     {"unassigned", "contradiction", false},
  };
  for (const auto& m : matches)
    EXPECT_EQ(attendance_quality_matches(m.status, m.selection), m.expected) << m.status << " / " << m.selection;

  auto role = [](const std::string& status) {
    analysis::AttendanceRole r;
    r.quality_status = status;
    return r;
  };
  using namespace std::chrono;
  // Fixed clock: noon on 2026-03-15 local time.
  set_clock([] { return system_clock::time_point(sys_days(year{2026} / 3 / 15)) + hours(12); });
  // With the clock at 2026-03-15 the limit lies two years back: an unassigned session of
  // 2024-03-16 still ranks "Mittel", one of 2024-03-14 already "Niedrig".
  EXPECT_EQ(attendance_quality_priority({{"session_date", "2024-03-16"}}, role("unassigned")).label, "Mittel");
  EXPECT_EQ(attendance_quality_priority({{"session_date", "2024-03-14"}}, role("unassigned")).label, "Niedrig");
  // Without a date a session cannot count as recent, so it gets the low rank instead of an error.
  EXPECT_EQ(attendance_quality_priority({{"session_date", nullptr}}, role("unassigned")),
            (QualityPriority{1, "Niedrig", "Historischer oder statistisch weniger folgenreicher Prüffall."}));
  // A contradiction scores 3 even for a session from 2020: age lowers the rank of unassigned roles
  // but not of this one. The status is read without its outer spaces and in any case.
  EXPECT_EQ(attendance_quality_priority({{"session_date", "2020-01-01"}}, role(" Contradiction ")).score, 3);
  EXPECT_EQ(attendance_quality_priority({{"session_date", "2026-03-01"}}, role("clean")),
            (QualityPriority{0, "Ohne Befund", "Die derzeitigen Rollenregeln ergeben eine eindeutige Zuordnung."}));
  // Releases the fixed clock so that later tests in the same process do not run in 2026. A failed
  // EXPECT does not leave the test, so this line is still reached.
  set_clock(nullptr);
}

TEST(DisplayFormats, TimestampsClockTimesAndDurations) {
  // The zone offset is cut off, not applied: the hour stays 18 as written.
  EXPECT_EQ(format_display_timestamp("2024-05-01T18:30:12+02:00"), "2024-05-01 18:30:12");
  EXPECT_EQ(format_display_timestamp(" 2024-05-01  18:30 "), "2024-05-01 18:30");
  EXPECT_EQ(format_display_timestamp("2024-05-01T18:30:12.123456"), "2024-05-01 18:30:12");
  // Text that is no timestamp is kept, with runs of spaces reduced to one.
  EXPECT_EQ(format_display_timestamp("gestern  abend"), "gestern abend");
  EXPECT_EQ(format_display_timestamp(nullptr), "");

  EXPECT_EQ(format_clock_time("09:05"), "9:05");
  EXPECT_EQ(format_clock_time(" 18:30 "), "18:30");
  // A one-digit minute is not read as a clock time, so the text stays as it is.
  EXPECT_EQ(format_clock_time("7:5"), "7:5");
  EXPECT_EQ(format_clock_time(" ab  19 Uhr "), "ab 19 Uhr");
  EXPECT_EQ(format_clock_time(nullptr), "");

  EXPECT_EQ(format_duration_minutes(0), "0:00");
  EXPECT_EQ(format_duration_minutes(90), "1:30");
  // Hours are not wrapped at a day: 1505 minutes are 25 * 60 + 5, shown as 25:05.
  EXPECT_EQ(format_duration_minutes("1505"), "25:05");
  EXPECT_EQ(format_duration_minutes(-10), "0:00");
  // Fractions are cut off, not rounded: 61.9 counts as 61 minutes, which is 1:01.
  EXPECT_EQ(format_duration_minutes(61.9), "1:01");
  EXPECT_EQ(format_duration_minutes("abc"), "");
  EXPECT_EQ(format_duration_minutes(""), "");
  EXPECT_EQ(format_duration_minutes(nullptr), "");
  // Far beyond any integer type, so it must be turned away before a conversion, whose result C++
  // leaves undefined.
  EXPECT_EQ(format_duration_minutes(1e300), "");
}

TEST(DocumentToDict, AddsDownloadPreviewAndWorklistLabel) {
  // The text is longer than a preview, the snippet is empty, and the seen mark is a month older
  // than the source change; the variants below copy this row and alter only what they test.
  const Record row = {{"id", 42},
                      {"title", "Haushaltssatzung"},
                      {"local_path", "data/documents/000/042/42_satzung.pdf"},
                      {"text", std::string(600, 'x')},
                      {"last_seen_at", "2024-05-01T18:30:12+02:00"},
                      {"snippet", ""},
                      {"bookmarked", 1},
                      {"marked_seen_at", "2024-01-01T00:00:00+01:00"},
                      {"source_changed_at", "2024-02-01T00:00:00+01:00"}};
  Record item = document_to_dict(row);
  EXPECT_EQ(item["download_url"], "/api/document?id=42");
  // The empty snippet does not count as a preview, so the first 500 of the 600 characters are
  // used.
  EXPECT_EQ(item["text_preview"].get<std::string>().size(), 500u);
  // Seen on 2024-01-01 but changed on 2024-02-01, so the document counts as new or changed again,
  // and the bookmark is added to that label.
  EXPECT_EQ(item["worklist_status"], "Neu/geändert \u00b7 gemerkt");
  EXPECT_EQ(item["last_seen_at"], "2024-05-01 18:30:12");
  // The full text is dropped from the result once the preview has been taken from it.
  EXPECT_FALSE(item.contains("text"));
  EXPECT_TRUE(item.contains("snippet"));

  Record with_snippet = row;
  with_snippet["snippet"] = "… die <mark>Straße</mark> …";
  with_snippet["local_path"] = nullptr;
  // Now the seen mark is later than the change of 2024-02-01, so the bookmark alone remains as the
  // status.
  with_snippet["marked_seen_at"] = "2024-03-01T00:00:00+01:00";
  Record second = document_to_dict(with_snippet);
  // Without a local path there is no file to offer, and the key is left out rather than set to
  // null.
  EXPECT_FALSE(second.contains("download_url"));
  EXPECT_EQ(second["text_preview"], "… die <mark>Straße</mark> …");
  EXPECT_EQ(second["worklist_status"], "Gemerkt");

  Record plain = row;
  plain["bookmarked"] = 0;
  // A document never marked as seen gets the same label as one changed since it was seen.
  plain["marked_seen_at"] = nullptr;
  EXPECT_EQ(document_to_dict(plain)["worklist_status"], "Neu/geändert");
  // A date without a time is enough for the comparison with the change timestamp.
  plain["marked_seen_at"] = "2025-01-01";
  // Passing false leaves text_preview present but empty, although the row has text.
  Record unpreviewed = document_to_dict(plain, false);
  EXPECT_EQ(unpreviewed["worklist_status"], "Gesehen");
  EXPECT_EQ(unpreviewed["text_preview"], "");
}

}  // namespace
}  // namespace quorvia::portal
