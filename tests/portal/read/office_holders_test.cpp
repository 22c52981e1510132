// Office holders, membership history, timeline and coverage over stored memberships:
// dates inferred from the election period, one membership stored from several pages,
// one record per person, filters and orderings, memberships outside every period; and
// the history of the fixture portal loaded by the crawls.
#include <gtest/gtest.h>

#include "portal/common/stop_request.h"
#include "portal/read/office_holders.h"
#include "portal/scan/membership_commands.h"
#include "portal/scan/scan_commands.h"
#include "portal/scan/scan_options.h"
#include "portal/store/db.h"
#include "portal/store/url_scheme.h"
#include "support/fixture_portal_suite.h"
#include "support/read_rows.h"
#include "support/temp_project.h"

namespace quorvia::portal {
namespace {

using test_support::add_membership;
using test_support::MembershipRow;
using test_support::TempProject;

class OfficeHolders : public ::testing::Test {
 protected:
  // Declared before con, which is opened from it and has to be closed first.
  TempProject project;
  Connection con = project.connect();
};

// Keeps the order of the rows, so the comparisons below check sorting too.
std::vector<std::string> texts(const PageRows& rows, const char* key) {
  std::vector<std::string> values;
  for (const auto& row : rows) values.push_back(record_text(row, key));
  return values;
}

TEST_F(OfficeHolders, CurrentMembershipWithoutDatesTakesTheNewestPeriod) {
  // The row names a function but no dates, so the period and both dates expected below have to
  // come from the election periods.
  add_membership(con, {.function = "Vorsitzender"});
  con.commit();

  PageRows people = query_people(con, {});
  // An assertion that stops the test, because the next line takes the first row; the other tests
  // guard their indexing in the same way.
  ASSERT_EQ(people.size(), 1u);
  const Record& row = people[0];
  EXPECT_EQ(row["period"], "2023-2028");
  EXPECT_EQ(row["date_from"], "2023-06-01");
  EXPECT_EQ(row["date_to"], "2028-05-31");
  // Marks the dates as derived, so that a reader can tell them from stored ones. A copy with
  // stored dates gives false, as a later test shows.
  EXPECT_EQ(row["date_inferred"], true);
  EXPECT_EQ(row["entity_type"], "mandatstraeger");
  EXPECT_EQ(row["website"], row["person_url"]);
  // Without other spellings the field is an empty array, not null and not missing.
  EXPECT_EQ(row["alias_names"], Record::array());
  EXPECT_EQ(people.total_count, 1);

  PageRows history = query_membership_history(con, {});
  ASSERT_EQ(history.size(), 1u);
  // The label spells out the same fact as date_inferred: a current page, with the time span taken
  // from the period.
  EXPECT_EQ(history[0]["source_label"], "Aktuelle Personenseite (Zeitraum aus Wahlperiode)");
  EXPECT_EQ(history[0]["periods"], "2023-2028");
  EXPECT_EQ(history[0]["date_from"], "2023-06-01");
  EXPECT_TRUE(history[0].contains("unique_key"));

  // The filter looks for a part of the text and ignores case: "vorsitz" is found in
  // "Vorsitzender", "stellv" is not.
  EXPECT_EQ(query_people(con, make_params({{"role", "vorsitz"}})).size(), 1u);
  EXPECT_EQ(query_people(con, make_params({{"role", "stellv"}})).size(), 0u);
}

TEST_F(OfficeHolders, OneMembershipFromCurrentAndHistoricalPageIsListedOnceAsHistorical) {
  // The trailing space here and the different case of name and committee in the next row must not
  // split the membership in two.
  add_membership(con, {.person_name = "Hans Meier ", .committee = "Gemeindevertretung"});
  add_membership(con, {.person_name = "hans meier",
                       .source_url = "https://portal.example/sessionnet/bi/kp0050.php?__kpenr=1&__cwpnr=5",
                       .committee = "GEMEINDEVERTRETUNG",
                       .election_period_id = "5",
                       .source_kind = "historical"});
  con.commit();

  PageRows people = query_people(con, {});
  ASSERT_EQ(people.size(), 1u);
  // The copy from the period page stands for both, because a historical source goes before a
  // current one.
  EXPECT_EQ(people[0]["source_kind"], "historical");
  EXPECT_EQ(people.total_count, 1);
  // The history keeps one row per source kind.
  EXPECT_EQ(query_membership_history(con, {}).total_count, 2);
}

// The public crawl stores a person's memberships from the person page, the membership
// crawl the same ones from the all-mandants page: one office holder, two history rows.
TEST_F(OfficeHolders, OneMembershipFromTwoCurrentPagesIsOneOfficeHolderAndTwoHistoryRows) {
  // Both addresses name person 77; they differ in the order of their parameters and in __cselect,
  // so comparing addresses would not recognise the same membership.
  const std::string person_page = "https://portal.example/sessionnet/bi/kp0050.php?__kpenr=77&__cmandant=2";
  const std::string all_mandants = "https://portal.example/sessionnet/bi/kp0050.php?__cmandant=2&__kpenr=77&__cselect=0";
  // Neither copy has stored dates, so they are equally complete and the later last_seen_at decides
  // which one is shown.
  add_membership(con, {.source_url = person_page, .last_seen_at = "2024-05-01T10:00:00+02:00"});
  add_membership(con, {.source_url = all_mandants, .last_seen_at = "2024-06-01T10:00:00+02:00"});
  con.commit();

  PageRows people = query_people(con, {});
  ASSERT_EQ(people.size(), 1u);
  EXPECT_EQ(people.total_count, 1);
  EXPECT_EQ(record_text(people[0], "source_url"), all_mandants) << "the more recently seen copy stands for both";

  PageRows history = query_membership_history(con, {});
  EXPECT_EQ(history.total_count, 2);
  // The rows come in the order they were stored. Sorted by address or by newest sighting, the
  // all-mandants page would be first.
  EXPECT_EQ(texts(history, "source_url"), (std::vector<std::string>{person_page, all_mandants}));
  for (const auto& row : history) EXPECT_EQ(row["source_label"], "Aktuelle Personenseite (Zeitraum aus Wahlperiode)");
  // The search covers the source address, and "cselect" occurs in one of the two.
  EXPECT_EQ(query_membership_history(con, make_params({{"q", "cselect"}})).total_count, 1);

  // The timeline keeps one group with one segment for both copies.
  PageRows timeline = query_membership_timeline(con, {});
  ASSERT_EQ(timeline.size(), 1u);
  EXPECT_EQ(timeline.total_count, 1);
  // Both copies fall into the same period with the same dates, so they share a segment instead of
  // adding a second one.
  EXPECT_EQ(timeline[0]["segment_count"], 1);
  EXPECT_EQ(timeline[0]["periods"], "2023-2028");
}

// Person page, all-mandants page and the period page of one membership: three history
// rows, filtered by the kind of page; one office holder and one timeline segment, the
// historical one.
TEST_F(OfficeHolders, HistoryListsEveryCopyOfAMembershipAndTheTimelineOneSegment) {
  // The source_url values are plain words here, since the test only has to tell the copies apart.
  add_membership(con, {.source_url = "person-page"});
  add_membership(con, {.source_url = "all-mandants"});
  add_membership(con, {.source_url = "period-page", .election_period_id = "5", .source_kind = "historical"});
  con.commit();

  // The three rows differ in source, kind and period id but describe one membership, so the
  // office-holder list collapses what the history keeps.
  EXPECT_EQ(query_people(con, {}).total_count, 1);
  EXPECT_EQ(query_membership_history(con, {}).total_count, 3);
  EXPECT_EQ(texts(query_membership_history(con, make_params({{"source_kind", "current"}})), "source_url"),
            (std::vector<std::string>{"person-page", "all-mandants"}));
  EXPECT_EQ(texts(query_membership_history(con, make_params({{"source_kind", "historical"}})), "source_url"),
            (std::vector<std::string>{"period-page"}));
  // Paging counts every record.
  PageRows second = query_membership_history(con, make_params({{"limit", "2"}, {"offset", "2"}}));
  // The total covers the whole result, not the page: offset 2 leaves one row, yet the count stays
  // 3.
  EXPECT_EQ(second.total_count, 3);
  EXPECT_EQ(texts(second, "source_url"), (std::vector<std::string>{"period-page"}));

  PageRows timeline = query_membership_timeline(con, {});
  ASSERT_EQ(timeline.size(), 1u);
  ASSERT_EQ(timeline[0]["segments"].size(), 1u);
  EXPECT_EQ(timeline[0]["segments"][0]["historical"], true);
  // The group takes its address from the copy whose segment was kept.
  EXPECT_EQ(timeline[0]["source_url"], "period-page");
}

TEST_F(OfficeHolders, MoreCompleteCopyWinsOverNewerCopyOfTheSameKind) {
  // Both copies have the same effective dates; the one with the stored start date is kept.
  add_membership(con, {.source_url = "a", .date_from = "2023-06-01", .date_to = "2028-05-31",
                       .last_seen_at = "2024-01-01T00:00:00+01:00"});
  // This copy was seen eight months later but has no dates of its own. It gets 2023-06-01 to
  // 2028-05-31 from the period, the same span as the first copy, so the two are recognised as one
  // membership.
  add_membership(con, {.source_url = "b", .last_seen_at = "2024-09-01T00:00:00+02:00"});
  con.commit();
  PageRows people = query_people(con, {});
  ASSERT_EQ(people.size(), 1u);
  // Completeness is compared before recency. The later sighting decides between copies that are
  // equally complete, as in the test with two current pages.
  EXPECT_EQ(people[0]["source_url"], "a");
  EXPECT_EQ(people[0]["date_inferred"], false);
}

TEST_F(OfficeHolders, CollapseGivesOneRecordPerPersonWithItsMembershipsNewestFirst) {
  // The three memberships belong to one person and are stored out of order, with starts in 2014,
  // 2019 and 2018, so the order expected below can't come from the order of insertion.
  add_membership(con, {.person_name = "Hans Meier", .committee = "Bauausschuss", .date_from = "2014-06-01",
                       .date_to = "2018-05-31"});
  add_membership(con, {.person_name = "Dr. Hans Meier", .committee = "Hauptausschuss", .date_from = "2019-06-01"});
  add_membership(con, {.person_name = "DR. HANS MEIER", .committee = "Finanzausschuss", .date_from = "2018-06-01",
                       .date_to = "2023-05-31"});
  // A second person makes sure that collapsing groups by person and does not merge the whole list.
  add_membership(con, {.person_key = "2", .person_name = "Anna Schmidt"});
  con.commit();

  // The switch accepts these words in either case and with spaces around them.
  for (const char* value : {"TRUE", " yes ", "1"}) {
    PageRows people = query_people(con, make_params({{"collapse", value}}));
    ASSERT_EQ(people.size(), 2u) << value;
    EXPECT_EQ(people.total_count, 2);
    // Meier comes before Anna Schmidt because the list is ordered by surname, with the title
    // skipped as well.
    const Record& meier = people[0];
    // Name and committee of the collapsed record are those of the newest membership, the one
    // starting in 2019.
    EXPECT_EQ(meier["name"], "Dr. Hans Meier");
    EXPECT_EQ(meier["committee"], "Hauptausschuss");
    EXPECT_EQ(meier["organization"], "Hauptausschuss");
    // The spelling in capitals differs from the shown name by case alone and is no alias; the form
    // without the title is one.
    EXPECT_EQ(meier["alias_names"], Record::array({"Hans Meier"}));
    ASSERT_EQ(meier["membership_records"].size(), 3u);
    EXPECT_EQ(meier["membership_records"][0]["committee"], "Hauptausschuss");
    EXPECT_EQ(meier["membership_records"][1]["committee"], "Finanzausschuss");
    EXPECT_EQ(meier["membership_records"][2]["committee"], "Bauausschuss");
    // Pins the number of fields in a nested record, so adding or dropping a field there means
    // changing this number too.
    EXPECT_EQ(meier["membership_records"][0].size(), 15u);
  }
  // A value outside the accepted words leaves the list flat: four memberships, four rows, and no
  // nested records.
  PageRows flat = query_people(con, make_params({{"collapse", "2"}}));
  EXPECT_EQ(flat.size(), 4u);
  EXPECT_FALSE(flat[0].contains("membership_records"));
}

TEST_F(OfficeHolders, PeopleWithoutPersonKeyGroupBySourceAddress) {
  // With an empty key the source address tells people apart. The two rows from "x" become one
  // person and the row from "y" another, although the name is the same in all three.
  add_membership(con, {.person_key = "", .person_name = "Anna Schmidt", .source_url = "x", .committee = "A"});
  add_membership(con, {.person_key = "", .person_name = "Anna Schmidt", .source_url = "x", .committee = "B"});
  add_membership(con, {.person_key = "", .person_name = "Anna Schmidt", .source_url = "y", .committee = "C"});
  con.commit();
  EXPECT_EQ(query_people(con, make_params({{"collapse", "true"}})).total_count, 2);
}

TEST_F(OfficeHolders, FiltersAndOrderings) {
  add_membership(con, {.person_key = "1", .person_name = "Bernd Zander", .mandant = "Gemeinde Ostrel",
                       .date_from = "2010-01-01", .date_to = "2012-12-31"});
  // The double space in the mandant is deliberate: the filter below is written with one space and
  // still has to find this row.
  add_membership(con, {.person_key = "2", .person_name = "Anna Albers", .mandant = "Gemeinde  Kelsand",
                       .date_from = "2019-01-01", .date_to = "2020-12-31", .raw_text = "Sonderfall Kirchweg"});
  add_membership(con, {.person_key = "3", .person_name = "Carla Müller", .date_from = "2001-01-01",
                       .date_to = "2002-12-31"});
  con.commit();

  // The order goes by surname: Albers, Müller, Zander. By first name, Bernd would come before
  // Carla.
  EXPECT_EQ(texts(query_people(con, {}), "name"), (std::vector<std::string>{"Anna Albers", "Carla Müller", "Bernd Zander"}));
  EXPECT_EQ(texts(query_people(con, make_params({{"dir", "desc"}})), "name"),
            (std::vector<std::string>{"Bernd Zander", "Carla Müller", "Anna Albers"}));
  // An unknown key keeps the name order in the requested direction.
  EXPECT_EQ(texts(query_people(con, make_params({{"sort", "nonsense"}, {"dir", "desc"}})), "name"),
            (std::vector<std::string>{"Bernd Zander", "Carla Müller", "Anna Albers"}));
  // The starts are 2001, 2010 and 2019, an order that neither direction of the name sort would
  // give.
  EXPECT_EQ(texts(query_people(con, make_params({{"sort", "date_from"}, {"dir", "asc"}})), "name"),
            (std::vector<std::string>{"Carla Müller", "Bernd Zander", "Anna Albers"}));

  // Carla Müller's row sets no mandant and matches through the value that add_membership fills in.
  EXPECT_EQ(texts(query_people(con, make_params({{"mandant", "Gemeinde Kelsand"}})), "name"),
            (std::vector<std::string>{"Anna Albers", "Carla Müller"}));
  // A period can be given by its id, as here, or by its label, as in the next check, where spaces
  // around it are dropped.
  EXPECT_EQ(texts(query_people(con, make_params({{"period", "2"}})), "name"), (std::vector<std::string>{"Bernd Zander"}));
  EXPECT_EQ(texts(query_people(con, make_params({{"period", " 2018-2023 "}})), "name"),
            (std::vector<std::string>{"Anna Albers"}));
  // An unknown period selects nothing, while "all" switches the filter off. Treating the two alike
  // would show a full list for a mistyped period.
  EXPECT_EQ(query_people(con, make_params({{"period", "x"}})).size(), 0u);
  EXPECT_EQ(query_people(con, make_params({{"period", "all"}})).size(), 3u);
  // The word stands only in raw_text, so the search has to read that column, and without regard to
  // case.
  EXPECT_EQ(texts(query_people(con, make_params({{"q", "KIRCHWEG"}})), "name"), (std::vector<std::string>{"Anna Albers"}));
  EXPECT_EQ(texts(query_membership_history(con, make_params({{"q", "kirchweg"}})), "person_name"),
            (std::vector<std::string>{"Anna Albers"}));

  // Before the first election period: no period, dates as stored.
  PageRows early = query_people(con, make_params({{"q", "Carla"}}));
  ASSERT_EQ(early.size(), 1u);
  EXPECT_EQ(early[0]["period"], "");
  EXPECT_EQ(early[0]["date_from"], "2001-01-01");
  // From 2001-01-01 to 2002-12-31 are two full years; the missing period does not prevent the
  // count.
  EXPECT_EQ(early[0]["membership_years"], 2);
}

TEST_F(OfficeHolders, ImpossibleDatesGiveNoYearsAndNoSegments) {
  // Three kinds of trouble: a start on February 30, an end before the start, and a span that is
  // valid but lies before the first election period.
  add_membership(con, {.person_key = "1", .person_name = "A", .date_from = "2024-02-30", .date_to = "2024-12-31"});
  add_membership(con, {.person_key = "2", .person_name = "B", .date_from = "2021-01-01", .date_to = "2020-01-01"});
  add_membership(con, {.person_key = "3", .person_name = "C", .date_from = "1999-01-01", .date_to = "2000-01-01"});
  con.commit();
  // C alone has a number of years, since both of its dates are real and in order; A and B give
  // null instead of zero or a negative number.
  for (const auto& row : query_people(con, {}))
    EXPECT_EQ(row["membership_years"].is_null(), row["name"] != "C") << row.dump();
  PageRows timeline = query_membership_timeline(con, {});
  // A membership without any segment still keeps its group in the timeline.
  ASSERT_EQ(timeline.total_count, 3);
  // A still gets one segment despite its unreadable start. B, with its dates reversed, and C,
  // outside the periods, get none.
  for (const auto& row : timeline)
    EXPECT_EQ(row["segment_count"], row["person_name"] == "A" ? 1 : 0) << row.dump();
}

TEST_F(OfficeHolders, TimelineSplitsAMembershipAtThePeriodBoundary) {
  // The span crosses the change of period between 2018-05-31 and 2018-06-01, so it has to be cut
  // exactly there.
  add_membership(con, {.date_from = "2016-01-01", .date_to = "2019-12-31"});
  con.commit();
  PageRows timeline = query_membership_timeline(con, {});
  ASSERT_EQ(timeline.size(), 1u);
  const Record& group = timeline[0];
  EXPECT_EQ(group["role"], "Mitglied");
  // Segments come newest first and are clipped to their period: the first starts with the period
  // and keeps the stored end, the second keeps the stored start and ends with the period. They
  // neither overlap nor leave a day out.
  ASSERT_EQ(group["segments"].size(), 2u);
  EXPECT_EQ(group["segments"][0]["period"], "2018-2023");
  EXPECT_EQ(group["segments"][0]["period_id"], "4");
  EXPECT_EQ(group["segments"][0]["date_from"], "2018-06-01");
  EXPECT_EQ(group["segments"][0]["date_to"], "2019-12-31");
  EXPECT_EQ(group["segments"][1]["period"], "2013-2018");
  EXPECT_EQ(group["segments"][1]["date_from"], "2016-01-01");
  EXPECT_EQ(group["segments"][1]["date_to"], "2018-05-31");
  // The labels are joined in the order of the segments, newest first.
  EXPECT_EQ(group["periods"], "2018-2023, 2013-2018");
  // The group itself is not clipped; its dates run from the start of the oldest segment to the end
  // of the newest.
  EXPECT_EQ(group["date_from"], "2016-01-01");
  EXPECT_EQ(group["date_to"], "2019-12-31");
}

TEST_F(OfficeHolders, TimelineSegmentFromAHistoricalPageReplacesTheCurrentOne) {
  // This row has no dates and takes those of the newest period, the period the historical row
  // names by its id 5. Both therefore compete for the same segment.
  add_membership(con, {.source_url = "current"});
  add_membership(con, {.source_url = "historical", .collaboration_type = "Mitglied", .date_from = "2023-06-01",
                       .election_period_id = "5", .source_kind = "historical"});
  con.commit();
  PageRows timeline = query_membership_timeline(con, {});
  ASSERT_EQ(timeline.size(), 1u);
  ASSERT_EQ(timeline[0]["segments"].size(), 1u);
  EXPECT_EQ(timeline[0]["segments"][0]["historical"], true);
  // The address has to change together with the segment, or the group would point to a page its
  // dates don't come from.
  EXPECT_EQ(timeline[0]["source_url"], "historical");
}

TEST_F(OfficeHolders, TimelineKeepsEveryGroupOfALargeHistory) {
  std::vector<Params> rows;
  // Each row has its own person and key, so 6000 rows have to give 6000 groups; none may be merged
  // or cut off before paging.
  for (int i = 0; i < 6000; ++i)
    rows.push_back({"k" + std::to_string(i), std::to_string(i), "Person " + std::to_string(i), "u", "u",
                    "Gemeinde Kelsand", i % 2 ? "Bauausschuss" : "Hauptausschuss", "Mitglied"});
  // The values are bound by position, so the order of each pushed row has to follow this column
  // list. Status and source kind are not given and come from the table's defaults.
  con.execute_many(
      "INSERT INTO person_memberships (unique_key, person_key, person_name, person_url, source_url, mandant, "
      "committee, collaboration_type, first_seen_at, last_seen_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 'x', 'x')",
      rows);
  con.commit();
  PageRows timeline = query_membership_timeline(con, {});
  EXPECT_EQ(timeline.total_count, 6000);
  // The default page of 100 rows plus the one that shows there is more.
  EXPECT_EQ(timeline.size(), 101u);
  // Offset 5990 leaves the last ten groups, so the end of the list can be reached by paging.
  EXPECT_EQ(query_membership_timeline(con, make_params({{"offset", "5990"}})).size(), 10u);
}

TEST_F(OfficeHolders, CoverageOfHistoricalPagesPerPeriod) {
  // Asked before anything is stored: with no known people the share has to be 0.0 and not a
  // division by zero, and each of the five periods is still listed.
  std::vector<Record> empty = membership_history_coverage(con);
  ASSERT_EQ(empty.size(), 5u);
  for (const auto& record : empty) EXPECT_EQ(record["coverage_percent"], 0.0);
  EXPECT_EQ(empty[0]["label"], "2023-2028");

  // Stores a page record for an address. The tests below need nothing but the address, from which
  // person and period are read.
  auto page = [&](const std::string& url) {
    con.execute("INSERT INTO public_pages (url, fetched_at, status, first_seen_at, last_seen_at) "
                "VALUES (?, 'x', 'active', 'x', 'x')",
                {url});
  };
  // Person 1 was fetched for period 4. The next page belongs to person 2 but names no period, so
  // it makes the person known without counting as fetched.
  page("https://portal.example/sessionnet/bi/kp0050.php?__kpenr=1&__cwpnr=4");
  page("https://portal.example/sessionnet/bi/kp0050.php?__kpenr=2");
  add_membership(con, {.person_key = "3"});
  add_membership(con, {.person_key = "1", .election_period_id = "4", .source_kind = "historical"});
  con.commit();
  std::vector<Record> coverage = membership_history_coverage(con);
  EXPECT_EQ(coverage[1]["id"], "4");
  // Persons 1 and 2 are known from the pages and person 3 from a membership; person 1 appears in
  // both places and counts once.
  EXPECT_EQ(coverage[1]["known_people"], 3);
  EXPECT_EQ(coverage[1]["fetched_people"], 1);
  EXPECT_EQ(coverage[1]["people_with_memberships"], 1);
  // One of three known people fetched, 100 * 1 / 3, rounded to one decimal place.
  EXPECT_EQ(coverage[1]["coverage_percent"], 33.3);
  // The newest period has no fetched period page, and the current membership of person 3 does not
  // count towards it.
  EXPECT_EQ(coverage[0]["coverage_percent"], 0.0);
}

// The fixture portal loaded as the commands load it: the public crawl stores each office
// holder's person page, the membership crawl the all-mandants page, the historical crawl
// the election-period pages. The history shows every active stored record.
class CrawledOfficeHolders : public quorvia::testing::FixturePortalSuite {};

TEST_F(CrawledOfficeHolders, HistoryTotalIsTheNumberOfActiveStoredMemberships) {
  // Replaces the waiting between requests with a function that does nothing. The replacement is
  // global, so it has to be undone after the crawls or it would reach other tests in the same
  // process.
  set_sleep_function([](double) {});
  // The crawl commands are given no project, so this one has to exist before they run; the
  // connection opened afterwards reads what they stored.
  TempProject project;
  ScanOptions options;
  options.polite_delay = 0;
  options.quiet = true;
  PeopleMembershipArgs people;
  people.polite_delay = 0;
  people.quiet = true;
  HistoricalMembershipArgs periods;
  periods.polite_delay = 0;
  periods.quiet = true;
  ::testing::internal::CaptureStdout();
  // The three crawls write into the same project one after the other. Their standard output is
  // captured and dropped, which keeps it out of the test log.
  run_crawl_public(options);
  run_crawl_people_memberships(people);
  run_crawl_historical_memberships(periods);
  ::testing::internal::GetCapturedStdout();
  set_sleep_function(nullptr);

  Connection con = project.connect();
  // Counted straight from the table, so the history is measured against the stored rows and not
  // against another query of the same module.
  const std::int64_t active =
      con.scalar_int("SELECT count(*) FROM person_memberships WHERE status = 'active'").value_or(0);
  // The person page and the all-mandants page carry the same memberships of person 77.
  const std::int64_t both_pages = con.scalar_int(
      "SELECT count(*) FROM person_memberships a JOIN person_memberships b ON a.person_key = b.person_key "
      "AND a.committee = b.committee AND a.source_url <> b.source_url "
      "WHERE a.status = 'active' AND b.status = 'active' AND a.source_kind = 'current' AND b.source_kind = 'current' "
      "AND a.person_key = '77' AND b.source_url = ?",
      {person_all_mandants_url("77")}).value_or(0);
  // Without a membership stored from both pages the comparisons below would prove nothing about
  // duplicates, so the test stops here. The next assertion does the same for the historical rows.
  ASSERT_GT(both_pages, 0);
  ASSERT_GT(con.scalar_int("SELECT count(*) FROM person_memberships WHERE status = 'active' "
                           "AND source_kind = 'historical'").value_or(0), 0);

  EXPECT_EQ(query_membership_history(con, {}).total_count, active);
  // A default page would stop at 101 rows; the large limit makes the rows themselves, and not just
  // the total, match the stored count.
  EXPECT_EQ(query_membership_history(con, make_params({{"limit", "5000"}})).size(), static_cast<std::size_t>(active));
  EXPECT_LT(query_people(con, {}).total_count, active) << "the office-holder list shows each membership once";
}

}  // namespace
}  // namespace quorvia::portal
