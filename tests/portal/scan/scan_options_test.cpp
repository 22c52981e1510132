// Option helpers of the scan commands: year ranges with their automatic words, months,
// session addresses, seed lists in their CSV variants and remaining-time texts.
#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <ctime>
#include <fstream>

#include "portal/common/errors.h"
#include "portal/scan/scan_options.h"
#include "portal/store/settings.h"
#include "support/temp_project.h"

namespace quorvia::portal {
namespace {

using test_support::TempProject;

// Gives a time point at local noon, so the calendar year and month a reader of the clock takes
// from it are far from midnight.
std::chrono::system_clock::time_point local_noon(int year, int month, int day) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = 12;
  // A negative value lets mktime work out itself whether daylight saving applies on that day; a
  // fixed 0 would shift summer dates by an hour where it does.
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

// Holds the program's clock at one moment for the life of the object. The end passes nullptr
// rather than the clock set before, so two of these must not be nested: the inner one would not
// bring the outer one back.
struct ClockAt {
  explicit ClockAt(std::chrono::system_clock::time_point at) {
    set_clock([at] { return at; });
  }
  ~ClockAt() { set_clock(nullptr); }
};

// Points BASE_URL() at the example portal for one test.
struct ExampleBaseUrl {
  // Member initialisers run before the constructor body, so this reads the old address before
  // set_base_url replaces it.
  std::string previous = BASE_URL();
  ExampleBaseUrl() { set_base_url("https://ratsinfo.example.org/sessionnet/bi/"); }
  ~ExampleBaseUrl() { set_base_url(previous); }
};

// Both ends are included: range(2024, 2025) is {2024, 2025}, and first > last gives an empty list.
// last must stay below INT_MAX, because ++v has to step past it to end the loop.
std::vector<int> range(int first, int last) {
  std::vector<int> out;
  for (int v = first; v <= last; ++v) out.push_back(v);
  return out;
}

TEST(ScanOptions, YearRangesWithAutomaticWords) {
  // The expected end 2027 lies one year past this fixed 2026; with the real clock the expectations
  // would change with the calendar.
  ClockAt clock(local_noon(2026, 6, 1));
  for (const char* word : {"", "  ", "auto", "AUTO", "dynamic", "Dynamisch", "automatisch"}) {
    EXPECT_EQ(normalize_year_range_value(word), "2003:2027") << "'" << word << "'";
    EXPECT_EQ(parse_year_range(word), range(2003, 2027)) << "'" << word << "'";
  }
  EXPECT_EQ(normalize_year_range_value(" 2024:2025 "), "2024:2025");
  EXPECT_EQ(parse_year_range("2026"), std::vector<int>{2026});
  EXPECT_EQ(parse_year_range("2024:2025"), range(2024, 2025));
  EXPECT_EQ(parse_year_range(" 2024 : 2026 "), range(2024, 2026));
  // A reversed range is no error, it just holds no years.
  EXPECT_TRUE(parse_year_range("2027:2026").empty());
  // Splitting at the commas gives four parts; the empty one and the blank last one are skipped
  // instead of failing as numbers.
  EXPECT_EQ(parse_year_range("2024,,2026, "), (std::vector<int>{2024, 2026}));
  // The largest end year ends the range instead of wrapping around.
  EXPECT_EQ(parse_year_range("2147483647:2147483647"), std::vector<int>{2147483647});
}

TEST(ScanOptions, NumberErrorsAreGermanUserErrors) {
  // The bad number stands alone, as a range end, as a later list item and as a decimal; "20.24"
  // must not pass as 20.
  for (const char* value : {"abc", "2024:x", "2024,zwei", "20.24"}) {
    EXPECT_THROW(parse_year_range(value), UserError) << value;
  }
  // EXPECT_THROW cannot see the text, hence the explicit catch. FAIL() leaves the test if nothing
  // was thrown.
  try {
    parse_year_range("abc");
    FAIL();
  } catch (const UserError& e) {
    EXPECT_STREQ(e.what(), "Jahresangabe ist keine ganze Zahl: \"abc\"");
  }
  EXPECT_THROW(parse_months("1,x"), UserError);
}

TEST(ScanOptions, Months) {
  EXPECT_EQ(parse_months("all"), range(1, 12));
  EXPECT_EQ(parse_months("Alle"), range(1, 12));
  EXPECT_EQ(parse_months(" ALL "), range(1, 12));
  EXPECT_EQ(parse_months("1,,3"), (std::vector<int>{1, 3}));
  EXPECT_EQ(parse_months("3"), std::vector<int>{3});
  // Not range-checked: the calendar simply shows nothing for month 13.
  EXPECT_EQ(parse_months("13"), std::vector<int>{13});
}

TEST(ScanOptions, SessionIdFromUrl) {
  ExampleBaseUrl base_url;
  struct Case {
    const char* value;
    std::optional<std::int64_t> id;
  };
  // The script name must match as a whole, though in either case, and the first __ksinr wins (816,
  // not 9). A missing, negative or non-numeric value gives no id, and neither does another script
  // with a good number.
  const Case cases[] = {
      {"https://ratsinfo.example.org/sessionnet/bi/si0057.php?__ksinr=812", 812},
      {"  si0057.php?__ksinr=813  ", 813},
      {"/sessionnet/bi/SI0057.PHP?__ksinr=814&x=1", 814},
      {"https://other.example.com/bi/si0057.php?__ksinr=815", 815},  // the host is not checked
      {"si0057.php?__ksinr=816&__ksinr=9", 816},
      {"si0057.php?__ksinr=abc", std::nullopt},
      {"si0057.php?__ksinr=", std::nullopt},
      {"si0057.php?__ksinr=-5", std::nullopt},
      {"si0057.php", std::nullopt},
      {"to0045.php?__ksinr=812", std::nullopt},
      {"si0057.php.bak?__ksinr=812", std::nullopt},
      {"", std::nullopt},
      {"url", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(session_id_from_url(c.value), c.id) << c.value;
}

class SeedList : public ::testing::Test {
 protected:
  TempProject project;
  // Each call overwrites the same seed.csv, so a list must be read before the next is written.
  // Binary mode keeps the \r\n of the contents as they stand, and the temporary stream closes the
  // file before the path is returned.
  std::filesystem::path write(const std::string& content) {
    auto path = project.path("seed.csv");
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
};

TEST_F(SeedList, HeaderWithUrlColumnAbsoluteAndRelativeInFileOrderWithoutRepeats) {
  ExampleBaseUrl base_url;
  // Row 1 takes 30 from its url column, so the 99 under notiz never shows up. Blank lines and the
  // last row, which has no address, add nothing.
  auto path = write(
      "\xEF\xBB\xBFtitel,url,notiz\r\n"
      "Bauausschuss,https://ratsinfo.example.org/sessionnet/bi/si0057.php?__ksinr=30,si0057.php?__ksinr=99\r\n"
      "Rat,si0057.php?__ksinr=10,\r\n"
      "\r\n"
      "   \r\n"
      "Rat again,si0057.php?__ksinr=30,si0057.php?__ksinr=20\r\n"
      "ohne Adresse,,\r\n");
  // Row 3: its url value is a repeat, so the next field of the row gives the id.
  EXPECT_EQ(read_seed_session_ids(path), (std::vector<std::int64_t>{30, 10, 20}));
}

TEST_F(SeedList, SeparatorsWithAndWithoutHeader) {
  ExampleBaseUrl base_url;
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::int64_t> ids;
  };
  // Where there is no header the first line counts as data, and a row gives one id at most: 5 is
  // taken and 6 beside it is not. In the one-column case the second 17 is a repeat with no other
  // field to fall back on, so that row drops out.
  const std::vector<Case> cases = {
      {"semicolon, no header: first session address of each row",
       "si0057.php?__ksinr=5;si0057.php?__ksinr=6\nsi0057.php?__ksinr=7;x\n", {5, 7}},
      {"semicolon with header", "datum;url\n01.02.2024;si0057.php?__ksinr=8\n02.02.2024;si0057.php?__ksinr=9\n", {8, 9}},
      {"comma without header", "si0057.php?__ksinr=11,Rat\nsi0057.php?__ksinr=12,Rat\n", {11, 12}},
      {"tab with header", "name\turl\nRat\tsi0057.php?__ksinr=13\nBau\tsi0057.php?__ksinr=14\n", {13, 14}},
      {"tab without header", "Rat\tsi0057.php?__ksinr=15\nBau\tsi0057.php?__ksinr=16\n", {15, 16}},
      {"one column without separator", "si0057.php?__ksinr=17\nsi0057.php?__ksinr=18\nsi0057.php?__ksinr=17\n", {17, 18}},
      {"quoted fields holding the separator", "\"Rat; Sitzung\";\"si0057.php?__ksinr=19\"\n\"Bau\";si0057.php?__ksinr=21\n",
       {19, 21}},
      {"query with semicolons is no separator hint for commas",
       "url,titel\nhttps://ratsinfo.example.org/sessionnet/bi/si0057.php?__ksinr=22,A\n", {22}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_seed_session_ids(write(c.content)), c.ids) << c.name;
}

TEST_F(SeedList, EmptyAndMissingFiles) {
  // An empty list is a valid result, also when only a byte order mark and white space are present;
  // only the absent file below is an error.
  EXPECT_TRUE(read_seed_session_ids(write("")).empty());
  EXPECT_TRUE(read_seed_session_ids(write("\xEF\xBB\xBF \n\t\n")).empty());
  auto missing = project.path("fehlt.csv");
  try {
    read_seed_session_ids(missing);
    FAIL();
  } catch (const UserError& e) {
    EXPECT_EQ(std::string(e.what()), "Seed-URL-Liste nicht gefunden: " + missing.string());
  }
}

TEST_F(SeedList, LongListBeyondTheSniffedStart) {
  ExampleBaseUrl base_url;
  std::string content = "nr;url\n";
  std::vector<std::int64_t> expected;
  // The rows come to about 28 KB with distinct ids 1001 to 1400, so the repeat rule drops none and
  // a list cut short or split differently part-way would fail.
  for (int i = 1; i <= 400; ++i) {
    content += std::to_string(i) + ";https://ratsinfo.example.org/sessionnet/bi/si0057.php?__ksinr=" +
               std::to_string(1000 + i) + "\n";
    expected.push_back(1000 + i);
  }
  EXPECT_EQ(read_seed_session_ids(write(content)), expected);
}

TEST_F(SeedList, DefaultSeedFilePlaces) {
  // With no file anywhere the bootstrap/ path is returned although it does not exist. The files
  // are then made from lowest to highest rank (project root, release/, bootstrap/), and each must
  // outrank those already there; made in reverse, the first would hide the rest.
  EXPECT_EQ(default_bootstrap_seed_file(), project.path("bootstrap/bootstrap_session_urls.csv"));
  std::ofstream(project.path("bootstrap_session_urls.csv")) << "x\n";
  EXPECT_EQ(default_bootstrap_seed_file(), project.path("bootstrap_session_urls.csv"));
  std::filesystem::create_directories(project.path("release"));
  std::ofstream(project.path("release/bootstrap_session_urls.csv")) << "x\n";
  EXPECT_EQ(default_bootstrap_seed_file(), project.path("release/bootstrap_session_urls.csv"));
  std::filesystem::create_directories(project.path("bootstrap"));
  std::ofstream(project.path("bootstrap/bootstrap_session_urls.csv")) << "x\n";
  EXPECT_EQ(default_bootstrap_seed_file(), project.path("bootstrap/bootstrap_session_urls.csv"));
}

TEST(ScanOptions, FormatRemaining) {
  struct Case {
    std::optional<double> seconds;
    const char* text;
  };
  // Fractions are cut, not rounded: 59.9 stays 59s. From one hour on the seconds are dropped, so
  // 7385 = 2 h 3 min 5 s reads "2h 03m", and hours run on past 24. A negative value reads like no
  // estimate.
  const Case cases[] = {
      {std::nullopt, "noch nicht schätzbar"},
      {-1.0, "noch nicht schätzbar"},
      {0.0, "0s"},
      {59.9, "59s"},
      {60.0, "1m 00s"},
      {65.0, "1m 05s"},
      {3599.9, "59m 59s"},
      {3600.0, "1h 00m"},
      {7385.0, "2h 03m"},
      {90061.0, "25h 01m"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_remaining(c.seconds), c.text) << (c.seconds ? *c.seconds : -99);
}

TEST(ScanOptions, ProgressPositions) {
  // Zero and negative intervals become 1.
  EXPECT_EQ(progress_interval(0), 1);
  EXPECT_EQ(progress_interval(-5), 1);
  EXPECT_EQ(progress_interval(25), 25);
  std::vector<std::int64_t> marked;
  for (std::int64_t i = 1; i <= 11; ++i) {
    if (is_progress_position(i, 11, 5)) marked.push_back(i);
  }
  // The first position, the multiples of 5 and the last one, 11, although it is no multiple.
  EXPECT_EQ(marked, (std::vector<std::int64_t>{1, 5, 10, 11}));
}

// A quiet loop of 300 positions, one every 4 s, interval 100: besides the first, the 100th,
// the 200th and the last, a line at least every 10 s while the loop advances.
TEST(ScanOptions, ProgressMarksAtLeastEveryTenSeconds) {
  double now = 0.0;
  // The lambda reads now by reference, so the loop moves the time on without sleeping.
  ProgressMarks marks(300, 100, [&now] { return now; });
  std::vector<std::int64_t> marked;
  std::vector<double> times;
  for (std::int64_t i = 1; i <= 300; ++i) {
    if (marks.due(i)) {
      marked.push_back(i);
      times.push_back(now);
    }
    // Advancing after the check puts position i at (i - 1) * 4 s: position 2 at 4 s is too early,
    // position 4 at 12 s is due.
    now += 4.0;
  }
  EXPECT_EQ(marked.front(), 1);
  EXPECT_EQ(marked.back(), 300);
  for (std::int64_t n : {100, 200}) EXPECT_NE(std::find(marked.begin(), marked.end(), n), marked.end()) << n;
  // In steps of 4 s the first moment at or past 10 s is 12 s, hence 12 as the limit.
  for (std::size_t k = 1; k < times.size(); ++k) EXPECT_LE(times[k] - times[k - 1], 12.0) << marked[k];
  // Nothing between two due positions less than 10 s apart.
  EXPECT_EQ(std::find(marked.begin(), marked.end(), 2), marked.end());
  // One mark in three positions makes about 100; the rest is room for the interval marks and the
  // last position.
  EXPECT_LT(marked.size(), 110u);

  // A fast loop keeps to the interval alone.
  now = 0.0;
  // The eleven steps take about 0.1 s in all, so no mark can come from the ten-second rule.
  ProgressMarks fast(11, 5, [&now] { return now; });
  marked.clear();
  for (std::int64_t i = 1; i <= 11; ++i, now += 0.01)
    if (fast.due(i)) marked.push_back(i);
  EXPECT_EQ(marked, (std::vector<std::int64_t>{1, 5, 10, 11}));
}

TEST(ScanOptions, DownloadScopeFromArgs) {
  TempProject project;
  ScanOptions options;
  options.no_download_docs = true;
  EXPECT_FALSE(download_scope_from_args(options).download_documents);
  // The same options object is used again, so the switch must be taken back before the scope with
  // names is checked.
  options.no_download_docs = false;
  options.download_mandant = std::vector<std::string>{"Amt Ostrel-Kelsand", "Gemeinde Kelsand"};
  DownloadScope scope = download_scope_from_args(options);
  EXPECT_TRUE(scope.download_documents);
  // ASSERT ends the test here if there is no list, because the next line dereferences it.
  ASSERT_TRUE(scope.mandants.has_value());
  EXPECT_EQ(scope.mandants->size(), 2u);
}

}  // namespace
}  // namespace quorvia::portal
