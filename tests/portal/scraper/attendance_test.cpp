// The attendance tab and the session data read from stored minutes: the table found
// by its headings, group rows, person links, keys with their occurrence count and the
// reconciliation with the portal; session times from minutes, notices and invitations
// with the plausibility rule; excused absences and when they are reconciled.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <map>
#include <sstream>

#include "portal/common/stop_request.h"
#include "portal/store/db.h"
#include "portal/scraper/http.h"
#include "portal/scraper/scraper.h"
#include "portal/store/settings.h"
#include "portal/common/text.h"
#include "support/fixture_portal.h"
#include "support/temp_project.h"
#include "quorvia_build_paths.h"

namespace fs = std::filesystem;
using namespace quorvia::portal;
using quorvia::testing::FixturePortal;
using quorvia::test_support::TempProject;

namespace {

// Scrapes attendance tabs from a local fixture portal into a temporary database and derives
// session times and absences from stored document texts, then reads the rows back with SQL. The
// tab tests need a FixturePortal alive while scrape_attendance runs; most document tests need no
// portal, since they insert sessions and documents directly and call derive_session_document_data.
// Both paths recognise a known row by a hashed key, update it in place and mark rows no longer
// found as deleted instead of removing them. The fixture class owns the database connection and
// resets the process-wide clock and sleep function after each test.
const fs::path FIXTURES = fs::path(QUORVIA_FIXTURE_DIR) / "attendance";

// Binary mode keeps line ends as they are, which the exact search for a table row later needs. A
// file that cannot be opened gives an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Replaces the whole file. The stream closes on return, so a portal started afterwards serves the
// complete page.
void write_file(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, because an empty one matches at every
// position and the loop would not end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Gives each test a fresh project and database, with helpers that write the rows a scrape would
// otherwise have to produce and helpers that read results back in a fixed order.
class Attendance : public ::testing::Test {
 protected:
  // The sleep function does nothing here, so the waits between retries of an unreadable page cost
  // no time.
  void SetUp() override {
    set_sleep_function([](double) {});
    project_ = std::make_unique<TempProject>();
    con_ = std::make_unique<Connection>(project_->connect());
  }
  // Runs after a failed assertion too, so a fixed clock does not leak into the next test. The
  // connection is closed before the project that holds its database goes.
  void TearDown() override {
    set_clock(nullptr);
    con_.reset();
    project_.reset();
    set_sleep_function(nullptr);
  }

  // Stops the clock at this local time on one fixed day until the next call; the lambda copies the
  // point because the local variable is gone by then. Tests compare stored stamps with now_iso()
  // under the same stopped clock, not with a literal stamp, so the machine's time zone does not
  // matter.
  void set_time(const std::string& hhmmss) {
    std::tm tm{};
    std::istringstream("2024-05-08 " + hhmmss) >> std::get_time(&tm, "%Y-%m-%d %H:%M:%S");
    const auto point = std::chrono::system_clock::from_time_t(std::mktime(&tm));
    set_clock([point] { return point; });
  }

  // Times and sources left out are stored as NULL. A time may be given without its source, a state
  // that derive_session_document_data has to handle.
  void add_session(std::int64_t id, const std::optional<std::string>& start = std::nullopt,
                   const std::optional<std::string>& end = std::nullopt,
                   const std::optional<std::string>& start_source = std::nullopt,
                   const std::optional<std::string>& end_source = std::nullopt) {
    const std::string now = now_iso();
    con_->execute(
        "INSERT INTO sessions (id, url, start_time, end_time, start_time_source, end_time_source, first_seen_at, "
        "last_seen_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        {id, "https://portal.example/si0057.php?__ksinr=" + std::to_string(id), start, end, start_source, end_source,
         now, now});
  }

  // A stored document with text, listed for the session under `kind`.
  void add_document(std::int64_t session_id, std::int64_t doc_id, const std::string& kind, const std::string& text) {
    const std::string now = now_iso();
    const std::string url = "https://portal.example/getfile.php?id=" + std::to_string(doc_id) + "&type=do";
    con_->execute(
        "INSERT INTO documents (id, url, title, text, first_seen_at, last_seen_at) VALUES (?, ?, ?, ?, ?, ?)",
        {doc_id, url, kind, text, now, now});
    // The key joins session and document, so one document can be listed for several sessions. The
    // listing's status is what tests later set to deleted to make a document vanish from its
    // session while its text stays stored.
    con_->execute(
        "INSERT INTO document_appearances (appearance_key, document_id, session_id, kind, title, url, first_seen_at, "
        "last_seen_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        {std::to_string(session_id) + "/" + std::to_string(doc_id), doc_id, session_id, kind, kind, url, now, now});
  }

  // Expects the session to exist, since the result is dereferenced unchecked.
  Row session(std::int64_t id) { return *con_->query_one("SELECT * FROM sessions WHERE id = ?", {id}); }

  // Sorting by status puts active rows before deleted ones, and within each status the rows follow
  // the tab's order. Tests that index into the result rely on this.
  std::vector<Row> attendance(std::int64_t session_id) {
    return con_->query("SELECT * FROM session_attendance WHERE session_id = ? ORDER BY status, sort_order, id",
                       {session_id});
  }
  // Ordered by id alone, so a row keeps its place when its status changes.
  std::vector<Row> absences(std::int64_t session_id) {
    return con_->query("SELECT * FROM session_absences WHERE session_id = ? ORDER BY id", {session_id});
  }

  // Each call gives a new scraper on the shared connection, with run id 7, which the tests expect
  // in last_seen_run_id. Unless a test asks for output, progress lines are off.
  SessionNetScraper scraper(bool quiet = true) {
    ScraperOptions options;
    options.polite_delay = 0;
    options.quiet = quiet;
    return SessionNetScraper(*con_, 7, options);
  }

  // Declared before the connection, so that even without TearDown the members are destroyed in the
  // right order: connection first, then project.
  std::unique_ptr<TempProject> project_;
  std::unique_ptr<Connection> con_;
};

// One served copy of the attendance fixtures whose pages a test may rewrite between scrapes.
class ServedFolder {
 public:
  // Copies the fixtures so that a test can rewrite pages without touching the originals. Only the
  // folder's own entries are copied, not the content of subfolders.
  explicit ServedFolder(const fs::path& root) : root_(root) {
    fs::create_directories(root_);
    for (const auto& entry : fs::directory_iterator(FIXTURES)) fs::copy_file(entry.path(), root_ / entry.path().filename());
  }
  const fs::path& root() const { return root_; }
  // Returns a portal on the current state of the folder. The caller owns it and lets it go out of
  // scope before changing pages for the next scrape.
  std::unique_ptr<FixturePortal> start() const {
    FixturePortal::Options options;
    options.root = root_.string();
    return std::make_unique<FixturePortal>(options);
  }

 private:
  fs::path root_;
};

// Builds the expected key from its plain text. For attendance the parts are session, group, person
// id, name, membership, kind of collaboration, function and occurrence, joined by bars, with an
// empty part for a missing value; for absences they are session, document, name and the word
// entschuldigt.
std::string key_of(const std::string& text) { return sha256_bytes(text); }

}  // namespace

TEST_F(Attendance, TabWithGroupsNestedTablesAndRepeatedRows) {
  FixturePortal::Options options;
  options.root = FIXTURES.string();
  FixturePortal portal(options);
  add_session(901);
  auto s = scraper();
  EXPECT_EQ(s.scrape_attendance(901), 6);

  const std::vector<Row> rows = attendance(901);
  ASSERT_EQ(rows.size(), 6u);
  struct Expected {
    int sort_order;
    std::string group, name;
    std::optional<std::int64_t> person_id;
    std::string person_url, membership, collaboration, function;
  };
  // The person id is the __kpenr number of the link, whether it leads to pe0051.php or kp0050.php.
  // A name without a link has no id and an empty address, but is still a row of its own.
  const std::vector<Expected> expected = {
      // A person before the first heading belongs to no group.
      {1, "", "Wagner, Frank", 128, portal.url("pe0051.php?__kpenr=128"), "SPD", "Vorsitz", "Bürgermeister"},
      // The nested table is content of the function cell, not rows or headings of the list.
      {2, "Stimmberechtigte Mitglieder", "Müller, Anna", 84, portal.url("kp0050.php?__kpenr=84"),
       "BÜNDNIS 90/DIE GRÜNEN", "Mitglied", "Schriftführerin seit 2019"},
      {3, "Stimmberechtigte Mitglieder", "Groß, Bärbel", std::nullopt, "", "CDU", "Mitglied", ""},
      {4, "Stimmberechtigte Mitglieder", "Groß, Bärbel", std::nullopt, "", "CDU", "Mitglied", ""},
      // A row of header cells only is no group heading; a missing fourth cell is an empty function.
      {5, "Stimmberechtigte Mitglieder", "Yılmaz, Özlem", 705, portal.url("pe0051.php?__kpenr=705"), "FDP",
       "stellvertretendes Mitglied", ""},
      {6, "Von der Verwaltung", "Kröger, Stefan", std::nullopt, "", "", "Verwaltung", "Kämmerer"},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    const Row& row = rows[i];
    EXPECT_EQ(row.int_or("sort_order"), expected[i].sort_order);
    EXPECT_EQ(row.str("group_name"), expected[i].group);
    EXPECT_EQ(row.str("person_name"), expected[i].name);
    EXPECT_EQ(row.integer("person_id"), expected[i].person_id);
    EXPECT_EQ(row.str("person_url"), expected[i].person_url);
    EXPECT_EQ(row.str("membership"), expected[i].membership);
    EXPECT_EQ(row.str("collaboration_type"), expected[i].collaboration);
    EXPECT_EQ(row.str("function"), expected[i].function);
    EXPECT_EQ(row.str("source_url"), portal.url("to0045.php?__ksinr=901"));
    EXPECT_EQ(row.str("status"), "active");
    EXPECT_EQ(row.int_or("last_seen_run_id"), 7);
  }
  // Case-folded fields (ß -> ss), the person id, then the occurrence within the tab.
  EXPECT_EQ(rows[0].str("attendance_key"), key_of("901||128|wagner, frank|spd|vorsitz|bürgermeister|1"));
  EXPECT_EQ(rows[2].str("attendance_key"), key_of("901|stimmberechtigte mitglieder||gross, bärbel|cdu|mitglied||1"));
  // Two rows alike in every field differ only in this last number. Without it both would have the
  // same key, and the second would overwrite the first instead of being counted.
  EXPECT_EQ(rows[3].str("attendance_key"), key_of("901|stimmberechtigte mitglieder||gross, bärbel|cdu|mitglied||2"));

  // Reading the same tab again changes nothing but the sighting.
  EXPECT_EQ(s.scrape_attendance(901), 6);
  // Counts rows of any status: 6 and not 12 shows that the second reading found each row by its
  // key again.
  EXPECT_EQ(con_->scalar_int("SELECT COUNT(*) FROM session_attendance"), 6);
}

// SessionNet 5.5 repeats cells for its narrow layout. The fields are read under their
// headers, the keys stay those of the reading by position, so rows stored before keep
// their keys and get their fields mended, and nothing is marked deleted.
TEST_F(Attendance, RepeatedNarrowLayoutCellsAreReadByHeader) {
  FixturePortal::Options options;
  options.root = FIXTURES.string();
  FixturePortal portal(options);
  add_session(904);
  // What the reading by position stored for the first person before.
  const std::string wagner_key = key_of("904|vorsitzende/r|128|wagner, frank|spd|spd vorsitz|vorsitz|1");
  const std::string now = now_iso();
  // Stores the fields shifted, as the reading by position left them: the repeated cell SPD Vorsitz
  // as collaboration and Vorsitz as function. The word in first_seen_at is no time a scrape would
  // write, so it later proves that this row was mended and not replaced.
  con_->execute(
      "INSERT INTO session_attendance (attendance_key, session_id, sort_order, group_name, person_id, person_name, "
      "person_url, membership, collaboration_type, function, source_url, status, first_seen_at, last_seen_at) "
      "VALUES (?, 904, 1, 'Vorsitzende/r', 128, 'Wagner, Frank', '', 'SPD', 'SPD Vorsitz', 'Vorsitz', '', "
      "'active', 'früher', ?)",
      {wagner_key, now});

  auto s = scraper();
  EXPECT_EQ(s.scrape_attendance(904), 4);
  const std::vector<Row> rows = attendance(904);
  ASSERT_EQ(rows.size(), 4u);
  struct Expected {
    std::string group, name, membership, collaboration, function, key;
  };
  // Fields and keys differ on purpose. For Bündgens the key keeps the third and fourth cell, cdu
  // ratsmitglied and ratsmitglied, while the fields found by header are Ratsmitglied and
  // stellvertretendes Mitglied. Building the key from the corrected fields would orphan every row
  // stored earlier.
  const std::vector<Expected> expected = {
      {"Vorsitzende/r", "Wagner, Frank", "SPD", "Vorsitz", "stimmberechtigtes Mitglied", wagner_key},
      {"Ratsmitglieder CDU-Fraktion", "Bündgens, Tim", "CDU", "Ratsmitglied", "stellvertretendes Mitglied",
       key_of("904|ratsmitglieder cdu-fraktion|1043|bündgens, tim|cdu|cdu ratsmitglied|ratsmitglied|1")},
      {"Ratsmitglieder CDU-Fraktion", "Leuchter, Bernd", "CDU", "Ratsmitglied", "",
       key_of("904|ratsmitglieder cdu-fraktion||leuchter, bernd|cdu|cdu ratsmitglied|ratsmitglied|1")},
      {"Ratsmitglieder CDU-Fraktion", "Leuchter, Bernd", "CDU", "Ratsmitglied", "",
       key_of("904|ratsmitglieder cdu-fraktion||leuchter, bernd|cdu|cdu ratsmitglied|ratsmitglied|2")},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(rows[i].str("status"), "active");
    EXPECT_EQ(rows[i].str("group_name"), expected[i].group);
    EXPECT_EQ(rows[i].str("person_name"), expected[i].name);
    EXPECT_EQ(rows[i].str("membership"), expected[i].membership);
    EXPECT_EQ(rows[i].str("collaboration_type"), expected[i].collaboration);
    EXPECT_EQ(rows[i].str("function"), expected[i].function);
    EXPECT_EQ(rows[i].str("attendance_key"), expected[i].key);
  }
  EXPECT_EQ(rows[0].str("first_seen_at"), "früher");
  EXPECT_EQ(rows[1].str("person_url"), portal.url("pe0051.php?__kpenr=1043"));
  // With a changed key the stored row would no longer be found on the tab and would show up here
  // as deleted, next to a new one.
  EXPECT_EQ(con_->scalar_int("SELECT COUNT(*) FROM session_attendance WHERE status = 'deleted'"), 0);
}

// A member list without a "Funktion" column: the function is empty, not the narrow-layout
// copy of "Art der Mitarbeit" that stands where a fourth column would. A row stored with
// that copy keeps its key and gets the empty function.
TEST_F(Attendance, ListWithoutFunctionColumnHasNoFunction) {
  FixturePortal::Options options;
  options.root = FIXTURES.string();
  FixturePortal portal(options);
  add_session(905);
  const std::string ostermann_key = key_of("905|gemeindevertreter||ostermann, jens|spd|spd mitglied|mitglied|1");
  // The function holds the copied Mitglied that the next scrape has to empty, while the key, which
  // contains the same copy, must stay. The word in first_seen_at marks the row as the one stored
  // beforehand.
  con_->execute(
      "INSERT INTO session_attendance (attendance_key, session_id, sort_order, group_name, person_id, person_name, "
      "person_url, membership, collaboration_type, function, source_url, status, first_seen_at, last_seen_at) "
      "VALUES (?, 905, 2, 'Gemeindevertreter', NULL, 'Ostermann, Jens', '', 'SPD', 'Mitglied', 'Mitglied', '', "
      "'active', 'früher', 'früher')",
      {ostermann_key});

  EXPECT_EQ(scraper().scrape_attendance(905), 3);
  const std::vector<Row> rows = attendance(905);
  ASSERT_EQ(rows.size(), 3u);
  struct Expected {
    std::string group, name, membership, collaboration;
  };
  const std::vector<Expected> expected = {
      {"Gemeindevertreter", "Hansen, Ilka", "WG Kelsand", "Vorsitzende"},
      {"Gemeindevertreter", "Ostermann, Jens", "SPD", "Mitglied"},
      {"Sachkundige Einwohner", "Petersen, Malte", "CDU", "stellv. Mitglied"},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(rows[i].str("status"), "active");
    EXPECT_EQ(rows[i].str("group_name"), expected[i].group);
    EXPECT_EQ(rows[i].str("person_name"), expected[i].name);
    EXPECT_EQ(rows[i].str("membership"), expected[i].membership);
    EXPECT_EQ(rows[i].str("collaboration_type"), expected[i].collaboration);
    EXPECT_EQ(rows[i].str("function"), "");
  }
  EXPECT_EQ(rows[1].str("attendance_key"), ostermann_key);
  EXPECT_EQ(rows[1].str("first_seen_at"), "früher");
  EXPECT_EQ(rows[0].str("attendance_key"),
            key_of("905|gemeindevertreter|2210|hansen, ilka|wg kelsand|wg kelsand vorsitzende|vorsitzende|1"));
  EXPECT_EQ(rows[2].str("person_url"), portal.url("pe0051.php?__kpenr=2214"));
  // Three rows in all, the one stored beforehand included, so the scrape added only the other two.
  EXPECT_EQ(con_->scalar_int("SELECT COUNT(*) FROM session_attendance"), 3);
}

TEST_F(Attendance, RowsFollowThePortal) {
  ServedFolder folder(project_->path("served"));
  // The file behind the tab of session 901; rewriting it changes what the next portal serves.
  const fs::path tab = folder.root() / "to0045_901.html";
  const std::string original = read_file(tab);
  add_session(901);

  set_time("10:00:00");
  {
    auto portal = folder.start();
    EXPECT_EQ(scraper().scrape_attendance(901), 6);
  }
  // The clock has stood still since the scrape, so this is exactly the stamp the six rows got.
  const std::string first_seen = now_iso();

  // Wagner and the second Groß row vanish from the tab.
  std::string shorter = replace_all(original, "Wagner, Frank", "");
  // Must match the page byte for byte, entities and line end included. Whichever of the two equal
  // rows is cut, the remaining one is counted as occurrence 1, so it is the row whose key ends in
  // 2 that disappears.
  const std::string gross_row =
      "<tr class=\"smc-t-r-l\"><td data-label=\"Name\" class=\"pename\">Gro&szlig;, B&auml;rbel</td><td "
      "class=\"pepartei\">CDU</td><td class=\"amname\">Mitglied</td><td class=\"mgfunk\"></td></tr>\n";
  const std::size_t at = shorter.find(gross_row);
  // Stops the test if the fixture no longer holds this row; erasing at a position that was not
  // found would throw.
  ASSERT_NE(at, std::string::npos);
  shorter.erase(at, gross_row.size());
  write_file(tab, shorter);
  set_time("11:00:00");
  const std::string second_read = now_iso();
  {
    auto portal = folder.start();
    // Six rows less the cut one and less Wagner's, which still stands in the table but has no name
    // and is therefore not counted.
    EXPECT_EQ(scraper().scrape_attendance(901), 4);
  }
  const auto deleted = con_->query(
      "SELECT person_name, attendance_key, deleted_at FROM session_attendance WHERE status = 'deleted' ORDER BY id");
  ASSERT_EQ(deleted.size(), 2u);
  EXPECT_EQ(deleted[0].str("person_name"), "Wagner, Frank");
  EXPECT_EQ(deleted[1].str("attendance_key"),
            key_of("901|stimmberechtigte mitglieder||gross, bärbel|cdu|mitglied||2"));
  EXPECT_EQ(deleted[1].str("deleted_at"), second_read);

  // Back on the tab: active again, first sighting kept.
  write_file(tab, original);
  set_time("12:00:00");
  {
    auto portal = folder.start();
    EXPECT_EQ(scraper().scrape_attendance(901), 6);
  }
  // Each row has the sighting of 10:00 as its first and 12:00 as its last. For the two rows
  // deleted in between, deleted_at has to be cleared along with the status.
  for (const Row& row : attendance(901)) {
    SCOPED_TRACE(row.str("person_name"));
    EXPECT_EQ(row.str("status"), "active");
    EXPECT_TRUE(row.is_null("deleted_at"));
    EXPECT_EQ(row.str("first_seen_at"), first_seen);
    EXPECT_EQ(row.str("last_seen_at"), now_iso());
  }
}

TEST_F(Attendance, UnreadableTabLeavesRowsAndTabWithoutTableDeletesThem) {
  FixturePortal::Options options;
  options.root = FIXTURES.string();
  FixturePortal portal(options);
  set_time("10:00:00");
  add_session(902);
  add_session(903);
  auto s = scraper(/*quiet=*/false);
  // The rows are stored directly, because neither session has a tab that would yield any. They are
  // what a wrong reading could delete.
  for (std::int64_t id : {902, 903}) {
    s.upsert_attendance("key-" + std::to_string(id), id, 1, "Mitglieder", std::nullopt, "Weiß, Klaus", "", "SPD",
                        "Mitglied", "", "https://portal.example/to0045.php");
  }

  // The portal answers 404 for session 902's tab.
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(s.scrape_attendance(902), 0);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("Anwesenheit Sitzung 902 konnte nicht gelesen werden: "), std::string::npos) << printed;
  // The scrape returns 0 here as it does for an empty tab, so the count alone does not tell a
  // failed reading; the untouched row does.
  EXPECT_EQ(attendance(902).at(0).str("status"), "active");

  // Quiet, only the retries of the tab and the probe that asks whether the portal still serves
  // the session are announced (they are no progress lines).
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(scraper(/*quiet=*/true).scrape_attendance(902), 0);
  for (const auto& line : quorvia::text::splitlines(::testing::internal::GetCapturedStdout()))
    EXPECT_TRUE(quorvia::text::starts_with(line, "Versuch ") || quorvia::text::starts_with(line, "Gegenprobe bei "))
        << line;

  // A maintenance page in place of session 903's tab lists nobody, but it is no tab: the rows stay
  // (before, they were marked deleted).
  quorvia::testing::FixtureFault maintenance;
  maintenance.body = "maintenance";
  portal.set_fault("to0045.php?__ksinr=903", maintenance);
  EXPECT_EQ(s.scrape_attendance(903), 0);
  EXPECT_EQ(attendance(903).at(0).str("status"), "active");
  // Takes the fault away, so the same address serves the fixture's own page again.
  portal.reset();

  // Session 903's tab has a table, but not the attendance table.
  EXPECT_EQ(s.scrape_attendance(903), 0);
  // The counterpart to the two cases above: all three scrapes return 0, but only a page that was
  // read as the session's tab may delete rows. Losing this distinction would wipe the attendance
  // whenever the portal is down.
  const Row row = attendance(903).at(0);
  EXPECT_EQ(row.str("status"), "deleted");
  EXPECT_EQ(row.str("deleted_at"), now_iso());
}

TEST_F(Attendance, KnownPersonNames) {
  add_session(1);
  auto s = scraper();
  // The spaces around and inside the name are there to be reduced to single ones. The later rows
  // add a name that the memberships repeat, one that gets deleted and one that is blank.
  s.upsert_attendance("a", 1, 1, "", std::nullopt, "  Maria   Beirat-Lange ", "", "", "", "", "u");
  s.upsert_attendance("b", 1, 2, "", std::nullopt, "Weiß, Klaus", "", "", "", "", "u");
  s.upsert_attendance("c", 1, 3, "", std::nullopt, "Gone, Person", "", "", "", "", "u");
  s.upsert_attendance("d", 1, 4, "", std::nullopt, " ", "", "", "", "", "u");
  con_->execute("UPDATE session_attendance SET status = 'deleted' WHERE attendance_key = 'c'");
  const std::string now = now_iso();
  // The second source of names: Weiß repeats an attendance row, Meier has a non-breaking space
  // that has to become a plain one, and the deleted membership must not count.
  for (const auto& [key, name, status] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"m1", "Weiß, Klaus", "active"}, {"m2", "Hans\u00a0Meier", "active"}, {"m3", "Alt, Ehemals", "deleted"}}) {
    con_->execute(
        "INSERT INTO person_memberships (unique_key, person_key, person_name, person_url, source_url, status, "
        "first_seen_at, last_seen_at) VALUES (?, ?, ?, '', '', ?, ?, ?)",
        {key, key, name, status, now, now});
  }
  // Seven stored names shrink to three: one duplicate, two deleted rows and one blank name drop
  // out. The result is sorted, not in order of storage.
  EXPECT_EQ(known_person_names(*con_),
            (std::vector<std::string>{"Hans Meier", "Maria Beirat-Lange", "Weiß, Klaus"}));

  // Without given names the known names decide how absence lines are split.
  add_document(1, 10, "Niederschrift", "Entschuldigt fehlten:\nFrau Maria Beirat-Lange Mitglied\n");
  EXPECT_EQ(derive_session_document_data(*con_, 1).absences, 1);
  // The line does not mark where the name ends. The known name Maria Beirat-Lange settles it, and
  // the rest of the line becomes the function.
  Row absence = absences(1).at(0);
  EXPECT_EQ(absence.str("person_name"), "Maria Beirat-Lange");
  EXPECT_EQ(absence.str("function"), "Mitglied");
  // Given names are used as they are.
  derive_session_document_data(*con_, 1, std::nullopt, std::vector<std::string>{});
  // An empty list is not the same as no list: known names are then not looked up, and the double
  // name is no longer recognised as one. The other name gives another key, so the earlier row is
  // now deleted and only the active one is read.
  absence = con_->query("SELECT * FROM session_absences WHERE status = 'active'").at(0);
  EXPECT_EQ(absence.str("person_name"), "Maria");
}

TEST_F(Attendance, SessionTimesFromDocuments) {
  struct Document {
    std::string kind, text;
  };
  // The page times are what the session holds before the documents are read; the other times and
  // sources are what it must hold afterwards, with no value standing for NULL.
  struct Case {
    std::string name;
    std::optional<std::string> page_start, page_end;
    std::vector<Document> documents;
    std::optional<std::string> start, end, start_source, end_source;
  };
  const std::string minutes_pair = "Niederschrift\nSitzungsbeginn: 18:00 Uhr\nSitzungsende: 21:30 Uhr\n";
  // The plausibility rule looks at the span between start and end, counted across midnight: 23:30
  // to 00:15 is 45 minutes and stays. Spans of 9.5 hours (08:00 to 17:30) and more are refused,
  // while 3.5 hours (18:00 to 21:30) pass. What gives way differs: a notice's start yields to the
  // page's end and leaves no source, whereas an end that does not fit is dropped and its source
  // says so, whether it came from the minutes or from the page.
  const std::vector<Case> cases = {
      {"minutes replace the page", "19:00", "21:00", {{"Niederschrift", minutes_pair}},
       "18:00", "21:30", "Niederschrift: Sitzungsdauer", "Niederschrift: Sitzungsdauer"},
      {"minutes come first whatever the document ids", "19:00", "21:00",
       {{"Einladung", "Beginn: 17:00 Uhr"}, {"Niederschrift", "Sitzungsdauer: 19.10 - 20.40 Uhr"}},
       "19:10", "20:40", "Niederschrift: Sitzungsdauer", "Niederschrift: Sitzungsdauer"},
      {"a notice start only without page start", std::nullopt, "21:00",
       {{"Aushang", "Die Sitzung findet am 07.05.2024 um 18:30 Uhr statt."}},
       "18:30", "21:00", "Aushang: Terminangabe", "Sitzungsseite"},
      {"the page start beats the notice", "19:00", std::nullopt,
       {{"Aushang", "Die Sitzung findet um 18:30 Uhr statt."}}, "19:00", std::nullopt, "Sitzungsseite",
       std::nullopt},
      {"the notice before the invitation", std::nullopt, std::nullopt,
       {{"Einladung", "um 17:00 Uhr"}, {"Aushang", "um 18:30 Uhr"}}, "18:30", std::nullopt,
       "Aushang: Terminangabe", std::nullopt},
      {"an end past midnight", "19:00", "22:00",
       {{"Niederschrift", "Dauer der Sitzung: 23:30 bis 0:15 Uhr"}}, "23:30", "00:15",
       "Niederschrift: Sitzungsdauer", "Niederschrift: Sitzungsdauer"},
      {"soft hyphens in the minutes", "19:00", "21:00",
       {{"Niederschrift", "Sitzungs\u00addauer: 19:05 - 20:50 Uhr"}}, "19:05", "20:50",
       "Niederschrift: Sitzungsdauer", "Niederschrift: Sitzungsdauer"},
      {"page start and minutes end too far apart", "09:00", std::nullopt,
       {{"Niederschrift", "Der Vorsitzende schließt die Sitzung um 19:30 Uhr."}}, "09:00", std::nullopt,
       "Sitzungsseite", "Unplausible Angabe verworfen"},
      {"a notice start too far from the page end", std::nullopt, "17:30",
       {{"Aushang", "um 08:00 Uhr im Rathaus"}}, std::nullopt, "17:30", std::nullopt, "Sitzungsseite"},
      {"minutes start with a page end too far away", std::nullopt, "23:00",
       {{"Niederschrift", "Beginn der Sitzung: 09:00 Uhr"}}, "09:00", std::nullopt, "Niederschrift: Sitzungsbeginn",
       "Unplausible Angabe verworfen"},
      {"texts without times keep the page", "19:00", "21:00", {{"Niederschrift", "Niederschrift ohne Zeiten"}},
       "19:00", "21:00", "Sitzungsseite", "Sitzungsseite"},
  };
  // Every case gets its own session, and document ids start from ten times its id: session 101 has
  // 1011 and 1012. Cases therefore share the database without seeing each other's documents.
  std::int64_t id = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++id;
    // A page time gets the page as its source, and a missing time gets none, as after a scrape.
    add_session(id, c.page_start, c.page_end, c.page_start ? std::optional<std::string>("Sitzungsseite") : std::nullopt,
                c.page_end ? std::optional<std::string>("Sitzungsseite") : std::nullopt);
    std::int64_t doc_id = id * 10;
    // Ids rise in the order listed, so an invitation listed first has the lower id and would win
    // if the id decided.
    for (const Document& document : c.documents) add_document(id, ++doc_id, document.kind, document.text);
    const SessionDocumentData result = derive_session_document_data(*con_, id);
    const Row row = session(id);
    EXPECT_EQ(row.text("start_time"), c.start);
    EXPECT_EQ(row.text("end_time"), c.end);
    EXPECT_EQ(row.text("start_time_source"), c.start_source);
    EXPECT_EQ(row.text("end_time_source"), c.end_source);
    EXPECT_TRUE(result.documents_read);
    EXPECT_EQ(result.start_time, c.start);
    EXPECT_EQ(result.end_time, c.end);
    // Only the times count as a change, not their sources. With 09:00 on the page and the minutes'
    // 19:30 refused, the end stays NULL and nothing has changed, although the source of the end is
    // now filled.
    EXPECT_EQ(result.time_changed, c.start != c.page_start || c.end != c.page_end);
  }
}

TEST_F(Attendance, SessionTimesWithoutDocumentsOrSources) {
  // An unknown session is no error; it just has no documents to read.
  EXPECT_FALSE(derive_session_document_data(*con_, 4711).documents_read);

  // Nothing readable: no text, another kind, a vanished listing.
  add_session(1, "19:00", "21:00", "Manuell", std::nullopt);
  // Each of the three documents fails for one reason only: the first has no text, the second has a
  // usable duration but the wrong kind, and the third would be good minutes if its listing were
  // not deleted.
  add_document(1, 10, "Niederschrift", "");
  add_document(1, 11, "Vorlage", "Sitzungsdauer: 18:00 - 20:00 Uhr");
  add_document(1, 12, "Niederschrift", "Sitzungsdauer: 18:00 - 20:00 Uhr");
  con_->execute("UPDATE document_appearances SET status = 'deleted' WHERE document_id = 12");
  SessionDocumentData result = derive_session_document_data(*con_, 1);
  EXPECT_FALSE(result.documents_read);
  EXPECT_FALSE(result.time_changed);
  // With no document read the session row is left alone, so the missing source is not filled in
  // either.
  EXPECT_EQ(session(1).text("end_time_source"), std::nullopt);

  // A stored value without a source counts as the page's; a stored source is kept.
  add_document(1, 13, "Einladung", "Einladung ohne Uhrzeit");
  result = derive_session_document_data(*con_, 1);
  EXPECT_TRUE(result.documents_read);
  // Filling in the source of the end does not count as a changed time.
  EXPECT_FALSE(result.time_changed);
  EXPECT_EQ(session(1).text("start_time_source"), "Manuell");
  EXPECT_EQ(session(1).text("end_time_source"), "Sitzungsseite");
}

TEST_F(Attendance, AbsencesFromMinutes) {
  add_session(1, "19:00", "21:00", "Sitzungsseite", "Sitzungsseite");
  // Headings inside the list set the group for the names below them, the salutation is not part of
  // the name, and Tagesordnung ends the list and is not taken for a person.
  const std::string minutes =
      "Niederschrift\nEntschuldigt fehlten:\nStimmberechtigte Mitglieder:\nFrau Anna Müller\n"
      "Herr Klaus Weiß Fraktionsvorsitzender\nVon der Verwaltung\nHerr Stefan Kröger\nTagesordnung:\n";
  add_document(1, 10, "Niederschrift", minutes);
  // The empty list of names keeps the result independent of names stored in the database; 42 is
  // the run id the rows must carry.
  SessionDocumentData result = derive_session_document_data(*con_, 1, 42, std::vector<std::string>{});
  EXPECT_EQ(result.absences, 3);
  std::vector<Row> rows = absences(1);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].str("absence_key"), key_of("1|10|anna müller|entschuldigt"));
  EXPECT_EQ(rows[0].str("group_name"), "Stimmberechtigte Mitglieder");
  EXPECT_EQ(rows[0].integer("document_id"), 10);
  EXPECT_EQ(rows[0].str("source_url"), "https://portal.example/getfile.php?id=10&type=do");
  EXPECT_EQ(rows[0].integer("last_seen_run_id"), 42);
  EXPECT_EQ(rows[1].str("person_name"), "Klaus Weiß");
  EXPECT_EQ(rows[1].str("function"), "Fraktionsvorsitzender");
  EXPECT_EQ(rows[2].str("group_name"), "Von der Verwaltung");
  const std::string first_seen = rows[0].str("first_seen_at");

  // Without a run id the rows carry none; a later list without Weiß deletes his row.
  set_time("23:00:00");
  // Changes the stored text only. The document keeps its id, so the keys of the two remaining
  // people stay the same and their rows are updated.
  con_->execute("UPDATE documents SET text = replace(text, 'Herr Klaus Weiß Fraktionsvorsitzender', '') WHERE id = 10");
  result = derive_session_document_data(*con_, 1, std::nullopt, std::vector<std::string>{});
  EXPECT_EQ(result.absences, 2);
  rows = absences(1);
  EXPECT_EQ(rows[0].str("status"), "active");
  // The run id is overwritten even when none is given; the 42 of the first reading does not stay.
  EXPECT_TRUE(rows[0].is_null("last_seen_run_id"));
  EXPECT_EQ(rows[0].str("first_seen_at"), first_seen);
  // Weiß is still second because the rows are ordered by id, which an update does not change.
  EXPECT_EQ(rows[1].str("status"), "deleted");
  EXPECT_EQ(rows[1].str("deleted_at"), now_iso());

  // A session with only an invitation keeps its absences.
  add_session(2);
  add_document(2, 20, "Niederschrift", minutes);
  derive_session_document_data(*con_, 2, std::nullopt, std::vector<std::string>{});
  // Takes the minutes out of the session's listing, so that only the invitation added next can be
  // read. Its text holds an absence list on purpose, which must be neither stored nor taken as a
  // reason to delete.
  con_->execute("UPDATE document_appearances SET status = 'deleted' WHERE document_id = 20");
  add_document(2, 21, "Einladung", "Einladung: Entschuldigt fehlten: Frau Nur Einladung\n");
  EXPECT_EQ(derive_session_document_data(*con_, 2, std::nullopt, std::vector<std::string>{}).absences, 0);
  // The call returned 0 absences, yet the three rows from the vanished minutes are still active:
  // without minutes nothing is reconciled.
  EXPECT_EQ(con_->scalar_int("SELECT COUNT(*) FROM session_absences WHERE session_id = 2 AND status = 'active'"), 3);

  // Minutes under a new document id: new rows; the old ones go once their document no longer yields them.
  add_document(2, 22, "Niederschrift", "Entschuldigt fehlten:\nFrau Anna Müller\n");
  EXPECT_EQ(derive_session_document_data(*con_, 2, std::nullopt, std::vector<std::string>{}).absences, 1);
  const auto active = con_->query("SELECT * FROM session_absences WHERE session_id = 2 AND status = 'active'");
  // The document id is part of the key, so Anna Müller from document 22 is a new row, and her row
  // from document 20 is deleted along with the other two.
  ASSERT_EQ(active.size(), 1u);
  EXPECT_EQ(active[0].integer("document_id"), 22);
  EXPECT_EQ(active[0].str("absence_key"), key_of("2|22|anna müller|entschuldigt"));

  // Minutes without any absence list delete every active absence of the session.
  con_->execute("UPDATE documents SET text = 'Niederschrift ohne Liste' WHERE id = 22");
  derive_session_document_data(*con_, 2, std::nullopt, std::vector<std::string>{});
  // Minutes that name nobody count as an empty list and clear the rows, unlike the invitation
  // above, which says nothing about absences.
  EXPECT_EQ(con_->scalar_int("SELECT COUNT(*) FROM session_absences WHERE session_id = 2 AND status = 'active'"), 0);
}

TEST_F(Attendance, ScrapedSessionStoresAttendanceTimesAndAbsences) {
  FixturePortal::Options options;
  options.root = FIXTURES.string();
  FixturePortal portal(options);
  auto s = scraper();
  // No session is added beforehand: this one call stores the session, its attendance and its
  // documents, and then derives times and absences from the minutes. The checks below cover each
  // of these results.
  s.scrape_session(901);

  const Row row = session(901);
  EXPECT_EQ(row.text("start_time"), "18:00");
  EXPECT_EQ(row.text("end_time"), "21:30");
  EXPECT_EQ(row.text("start_time_source"), "Niederschrift: Sitzungsdauer");
  EXPECT_EQ(row.text("end_time_source"), "Niederschrift: Sitzungsdauer");
  EXPECT_EQ(con_->scalar_int("SELECT COUNT(*) FROM session_attendance WHERE session_id = 901 AND status = 'active'"),
            6);
  // Collected by name, so the comparison does not depend on the order in which the absences were
  // stored.
  std::map<std::string, std::string> groups;
  for (const Row& absence : absences(901)) {
    EXPECT_EQ(absence.integer("document_id"), 9101);
    // The scraper hands its own run id on to the absences it derives.
    EXPECT_EQ(absence.integer("last_seen_run_id"), 7);
    groups[absence.str("person_name")] = absence.str("group_name");
  }
  EXPECT_EQ(groups, (std::map<std::string, std::string>{{"Anna Müller", "Stimmberechtigte Mitglieder"},
                                                         {"Klaus Weiß", "Stimmberechtigte Mitglieder"},
                                                         {"Stefan Kröger", "Von der Verwaltung"}}));
  // An open transaction here would mean that the scraped rows are not yet committed.
  EXPECT_FALSE(con_->in_transaction());

  // A session whose tab cannot be fetched is scraped all the same.
  s.scrape_session(902);
  // The time comes from the session itself, which is stored although its attendance tab answers
  // 404.
  EXPECT_EQ(session(902).text("start_time"), "19:00");
  EXPECT_EQ(con_->scalar_int("SELECT COUNT(*) FROM session_attendance WHERE session_id = 902"), 0);
}

TEST_F(Attendance, TabsOfTheHandWrittenAndTheGeneratedPortal) {
  // Made before either portal exists and used with both in turn, so the scraper has to take the
  // portal's address at each scrape and not when it is built.
  auto s = scraper();
  {
    // Lives only in this block, so that it is gone before the generated portal starts.
    FixturePortal portal;
    add_session(812);
    EXPECT_EQ(s.scrape_attendance(812), 5);
    const std::vector<Row> rows = attendance(812);
    EXPECT_EQ(rows.front().str("person_name"), "Schäfer, Jürgen");
    EXPECT_EQ(rows.front().str("group_name"), "");
    EXPECT_EQ(rows.front().integer("person_id"), 77);
    EXPECT_EQ(rows.back().str("person_name"), "Kröger, Stefan");
    EXPECT_EQ(rows.back().str("group_name"), "Verwaltung");
  }
  {
    FixturePortal::Options options;
    options.generate = 3;
    FixturePortal portal(options);
    add_session(1000);
    EXPECT_EQ(s.scrape_attendance(1000), 5);
    const std::vector<Row> rows = attendance(1000);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0].str("group_name"), "Vorsitz");
    EXPECT_EQ(rows[0].str("collaboration_type"), "Vorsitz");
    // Only the chair stands under the first heading; the group changes with the next heading and
    // then holds for all four remaining rows.
    for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(rows[i].str("group_name"), "Mitglieder");
  }
}
