// The session-list and person-attendance pages: listed sessions, their local session
// pages and companion files, folders named by the list's identity, display rules, the
// stand-alone command, and in Chromium the sorting and the opening of rows.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/sha.h>

#include <fstream>
#include <sstream>

#include "pages/report_kit.h"
#include "portal/store/settings.h"
#include "support/browser.h"
#include "support/temp_project.h"
#include "tools/build_person_attendance_page.h"
#include "tools/build_session_list_page.h"
#include "quorvia_build_paths.h"

namespace fs = std::filesystem;
using quorvia::test_support::TempProject;
using quorvia::testing::Browser;
namespace sl = quorvia::tools::session_list;
namespace pa = quorvia::tools::person_attendance;

namespace {

// Binary mode keeps the CR LF line ends and the byte order mark, so the CSV comparisons below are
// exact to the byte. A file that cannot be opened gives an empty string instead of an error, so a
// page that was not written shows up as a failed search or comparison.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The first 20 hex digits of SHA-256 over the fields joined by U+0000.
std::string sha256_prefix(const std::vector<std::string>& fields) {
  std::string identity;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // Appended as a single char, because a "\0" string literal would add nothing. The separator
    // keeps field borders apart: without it {"ab", "c"} and {"a", "bc"} would give the same hash.
    // Empty fields still add their separator, so their number matters.
    if (i) identity += '\0';
    identity += fields[i];
  }
  unsigned char digest[SHA256_DIGEST_LENGTH];
  // The length is passed explicitly, so hashing runs on past the embedded zero bytes.
  SHA256(reinterpret_cast<const unsigned char*>(identity.data()), identity.size(), digest);
  static const char* hex = "0123456789abcdef";
  std::string out;
  // Ten bytes of the digest give twenty digits, high half first: a byte 0xA7 becomes "a7".
  for (int i = 0; i < 10; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

// The UTF-8 byte order mark that both pages' CSV files must begin with. The JSON file carries
// none, as the exact comparison with "[]" shows.
const char* BOM = "\xEF\xBB\xBF";

// Three listed sessions of the Bauausschuss (101 over midnight, 102 with unreadable
// times and a script address, 103 whose session page cannot be written), one inactive
// session and one of another committee; Anna attended 101 and 103 and was excused in 102,
// Bert was only excused.
void fill(const TempProject& project) {
  auto db = project.connect();
  // The six appearances of session 101 cover five documents: document 1 appears twice, and others
  // have the kind 'TOP-Seite', no kind at all or the status 'deleted'. The list must show 2 for
  // this session, so a plain count of rows or of distinct documents would fail. Changing these
  // rows changes the counts expected below.
  db.execute_script(
      "INSERT INTO sessions (id, url, session_label, mandant, committee, room, session_date, start_time, end_time, "
      "status, first_seen_at, last_seen_at) VALUES "
      "(101, 'https://portal.example/si?101', 'Sitzung \"<1>\"', 'Amt', 'Bauausschuss', 'Saal; A', '2024-03-01', "
      "'23:30', '0:15', 'active', 'x', 'x'),"
      "(102, 'javascript:alert(1)', 'Sitzung 2', 'Amt', 'Bauausschuss', NULL, '2024-02-01', '09:30:00', '19.00', "
      "'active', 'x', 'x'),"
      "(103, 'https://portal.example/si?103', 'Sitzung 10', 'Amt', 'Bauausschuss', 'Rathaus', '2024-01-15', "
      "'18:00', '20:30', 'active', 'x', 'x'),"
      "(104, 'https://portal.example/si?104', 'Alt', 'Amt', 'Bauausschuss', NULL, '2024-04-01', NULL, NULL, "
      "'deleted', 'x', 'x'),"
      "(105, 'https://portal.example/si?105', 'Anders', 'Amt', 'Finanzausschuss', NULL, '2024-04-01', NULL, NULL, "
      "'active', 'x', 'x');"
      "INSERT INTO documents (id, url, first_seen_at, last_seen_at) VALUES (1, 'https://d/1', 'x', 'x'),"
      "(2, 'https://d/2', 'x', 'x'), (3, 'https://d/3', 'x', 'x'), (4, 'https://d/4', 'x', 'x'),"
      "(5, 'https://d/5', 'x', 'x');"
      "INSERT INTO document_appearances (appearance_key, document_id, session_id, kind, url, status, first_seen_at, "
      "last_seen_at) VALUES ('a1', 1, 101, 'Vorlage', 'u', 'active', 'x', 'x'),"
      "('a2', 1, 101, 'Anlage', 'u', 'active', 'x', 'x'), ('a3', 2, 101, 'TOP-Seite', 'u', 'active', 'x', 'x'),"
      "('a4', 3, 101, NULL, 'u', 'active', 'x', 'x'), ('a5', 4, 101, 'Anlage', 'u', 'deleted', 'x', 'x'),"
      "('a6', 5, 101, 'Beschluss', 'u', 'active', 'x', 'x');"
      "INSERT INTO session_attendance (attendance_key, session_id, sort_order, group_name, person_name, source_url, "
      "first_seen_at, last_seen_at) VALUES ('t1', 101, 1, 'Gemeindevertreter', 'Anna Beispiel', 'u', 'x', 'x'),"
      "('t2', 103, 1, 'Gemeindevertreter', 'Anna Beispiel', 'u', 'x', 'x');"
      "INSERT INTO session_absences (absence_key, session_id, document_id, person_name, source_url, first_seen_at, "
      "last_seen_at) VALUES ('b1', 102, 1, 'Anna Beispiel', 'https://portal.example/abs', 'x', 'x'),"
      "('b2', 103, 1, 'Bert O\"Brien <b>', 'javascript:x', 'x', 'x');");
  // The session page of 103 cannot be written: its folder's place is taken by a file.
  fs::create_directories(project.path("cache/session_pages"));
  // The parent folder has to exist first, or this stream would fail silently and leave the place
  // free for the page of 103. The temporary stream closes at the end of the statement, so the file
  // is in place before a page is built.
  std::ofstream(project.path("cache/session_pages/103")) << "kein Ordner";
}

// Sets the project root and the database only; a test adds dates or a title to the returned copy.
// With these defaults the folder's hash takes three empty strings after mandant and committee.
sl::SessionListOptions list_options(const TempProject& project) {
  sl::SessionListOptions o;
  o.project_root = project.root();
  o.db_path = quorvia::portal::DB_PATH();
  return o;
}

// As for the list, but the folder's hash here starts with the person's name, and the defaults
// leave two empty strings at its end.
pa::PersonAttendanceOptions person_options(const TempProject& project) {
  pa::PersonAttendanceOptions o;
  o.project_root = project.root();
  o.db_path = quorvia::portal::DB_PATH();
  return o;
}

struct CommandRun {
  int code;
  std::string out, err;
};
// Runs the built program through the shell, with QUORVIA_HOME set for that one call. The arguments
// go in unquoted, so the shell splits them at spaces, and a value with a space would need its own
// quotes. The home folder must exist beforehand, since the shell opens both output files in it;
// each run overwrites those of the one before.
CommandRun run_command(const fs::path& home, const std::string& args) {
  const fs::path out = home / "cmd.out", err = home / "cmd.err";
  const std::string cmd = "QUORVIA_HOME='" + home.string() + "' '" + std::string(QUORVIA_BIN_DIR) +
                          "/build_person_attendance_page' " + args + " >'" + out.string() + "' 2>'" + err.string() + "'";
  const int status = std::system(cmd.c_str());
  // std::system returns a wait status, not the exit code itself: on Linux, exit code 2 arrives as
  // 512.
  return {WEXITSTATUS(status), read_all(out), read_all(err)};
}

}  // namespace

TEST(SessionListPageDisplay, DateClockAndDurationRules) {
  // The date is split at its hyphens and the parts are reversed, without a check for digits:
  // "a-b-c" turns round as well. Text without three parts, such as "2024-3", comes back unchanged.
  EXPECT_EQ(sl::de_date("2024-03-01"), "01.03.2024");
  EXPECT_EQ(sl::de_date("2024-3"), "2024-3");
  EXPECT_EQ(sl::de_date("a-b-c"), "c.b.a");
  EXPECT_EQ(sl::de_date(""), "");
  // Readable times lose outer spaces, seconds and the hour's leading zero. Anything else is shown
  // as stored: "19.00" has no colon, "9:3" only one minute digit.
  const std::pair<const char*, const char*> clocks[] = {
      {"09:30:00", "9:30"}, {" 19:00 ", "19:00"}, {"19.00", "19.00"}, {"9:3", "9:3"}, {"00:15", "0:15"}, {"", ""},
      {"ab:cd", "ab:cd"}};
  for (const auto& [in, out] : clocks) EXPECT_EQ(sl::clock_time(in), out) << in;
  struct Case {
    const char *start, *end;
    std::optional<int> minutes;
  };
  // An end before the start counts as the next day: 23:30 is minute 1410 and 0:15 is minute 15, so
  // 15 - 1410 + 1440 = 45. Equal times give 0, not a full day. A time with seconds gives no
  // duration, although clock_time can display it.
  for (const Case& c : {Case{"23:30", "0:15", 45}, Case{"09:30", "11:00", 90}, Case{"09:30:00", "11:00", {}},
                        Case{"19.00", "21:00", {}}, Case{"", "21:00", {}}, Case{"19:00", "19:00", 0}}) {
    EXPECT_EQ(sl::duration_minutes(c.start, c.end), c.minutes) << c.start << "-" << c.end;
  }
  EXPECT_EQ(sl::duration_text(45), "0:45");
  EXPECT_EQ(sl::duration_text(std::nullopt), "");
}

TEST(SessionListPage, ListsActiveSessionsWithPagesAndExports) {
  TempProject project;
  fill(project);
  // One call writes the list, its CSV and JSON files and the local pages of the listed sessions;
  // the returned path is that of the list's index.html.
  const fs::path index = sl::build_page("Amt", "Bauausschuss", list_options(project));
  const fs::path folder = index.parent_path();
  EXPECT_EQ(folder, project.path("cache/committee_pages") /
                        sha256_prefix({"Amt", "Bauausschuss", "", "", ""}));
  const std::string html = read_all(index);
  // Three sessions but two pages, because the page of 103 fails without stopping the list. A
  // missing duration is stored as -1, which gives the sorting a number to work with.
  for (const char* expected :
       {"<title>Bauausschuss: Sitzungen</title>", "3 Sitzungen · 2 lokale Sitzungsseiten",
        "<td>Sitzung &quot;&lt;1&gt;&quot;</td>", "data-local-url=\"../../session_pages/101/index.html\"",
        "data-duration=\"45\"", "data-duration=\"-1\"", "<td class=\"num\">2</td>",
        "<a href=\"https://portal.example/si?101\" target=\"_blank\" rel=\"noopener\">Quelle beim Amt</a>"}) {
    EXPECT_NE(html.find(expected), std::string::npos) << expected;
  }
  // The script address of 102 must not reach the HTML, while the CSV and JSON below keep it as
  // plain data.
  EXPECT_EQ(html.find("javascript:"), std::string::npos);
  EXPECT_EQ(html.find("Finanzausschuss"), std::string::npos);
  EXPECT_TRUE(fs::exists(project.path("cache/session_pages/101/index.html")));

  const std::string csv = read_all(folder / "sitzungen.csv");
  // Rows run from the newest date to the oldest. A field with a semicolon or a quote is put in
  // quotes, with inner quotes doubled. A missing room, duration or local page leaves its field
  // empty, which is why the row of 103 ends in a semicolon.
  EXPECT_EQ(csv, std::string(BOM) +
                     "id;session_date;session_label;start_time_display;end_time_display;duration;room;"
                     "document_count;url;local_url\r\n"
                     "101;2024-03-01;\"Sitzung \"\"<1>\"\"\";23:30;0:15;0:45;\"Saal; A\";2;https://portal.example/si?101;"
                     "../../session_pages/101/index.html\r\n"
                     "102;2024-02-01;Sitzung 2;9:30;19.00;;;0;javascript:alert(1);../../session_pages/102/index.html\r\n"
                     "103;2024-01-15;Sitzung 10;18:00;20:30;2:30;Rathaus;0;https://portal.example/si?103;\r\n");
  const std::string json_text = read_all(folder / "sitzungen.json");
  EXPECT_NE(json_text.back(), '\n');
  // ordered_json keeps the keys in the file's order, so the dump below checks their order too;
  // plain json would sort them by name.
  const auto json = nlohmann::ordered_json::parse(json_text);
  ASSERT_EQ(json.size(), 3u);
  // A missing room is null here, unlike in the CSV, while a missing duration is an empty string.
  EXPECT_EQ(json[1].dump(),
            "{\"id\":102,\"session_date\":\"2024-02-01\",\"session_label\":\"Sitzung 2\",\"start_time_display\":"
            "\"9:30\",\"end_time_display\":\"19.00\",\"duration\":\"\",\"room\":null,\"document_count\":0,"
            "\"url\":\"javascript:alert(1)\",\"local_url\":\"../../session_pages/102/index.html\"}");
  EXPECT_EQ(json[2]["local_url"], "");

  // Another date range gets a folder of its own; one date alone stands alone.
  sl::SessionListOptions from = list_options(project);
  // The first date is inclusive: 102 falls exactly on it and stays, 103 of 15 January drops out,
  // which leaves two sessions, both with pages.
  from.first_date = "2024-02-01";
  const fs::path ranged = sl::build_page("Amt", "Bauausschuss", from);
  EXPECT_NE(ranged.parent_path(), folder);
  const std::string ranged_html = read_all(ranged);
  EXPECT_NE(ranged_html.find("<div>01.02.2024</div>"), std::string::npos);
  EXPECT_NE(ranged_html.find("2 Sitzungen · 2 lokale Sitzungsseiten"), std::string::npos);
  // The end date also removes 101 of 1 March, so only 102 remains. The title set next replaces the
  // committee's name in the page title.
  from.last_date = "2024-02-28";
  from.context_title = "Auswahl";
  const std::string both = read_all(sl::build_page("Amt", "Bauausschuss", from));
  EXPECT_NE(both.find("<div>01.02.2024 bis 28.02.2024</div>"), std::string::npos);
  EXPECT_NE(both.find("<title>Auswahl: Sitzungen</title>"), std::string::npos);
  EXPECT_NE(both.find("1 Sitzungen · 1 lokale Sitzungsseiten"), std::string::npos);
}

TEST(SessionListPage, NoMatchBuildsNoSessionPageAndRunsNoCleanup) {
  TempProject project;
  fill(project);
  const fs::path old = project.path("cache/session_pages/777");
  fs::create_directories(old);
  // Dated back only after its creation, which would otherwise set the current time. At 61 days old
  // it gives a cleanup by age something to remove, so its survival is checked at the end.
  fs::last_write_time(old, fs::file_time_type::clock::now() - std::chrono::hours(24 * 61));
  const fs::path index = sl::build_page("Amt", "Niemand", list_options(project));
  const std::string html = read_all(index);
  EXPECT_NE(html.find("0 Sitzungen · 0 lokale Sitzungsseiten"), std::string::npos);
  EXPECT_NE(html.find("<td colspan=\"8\">Keine passende Sitzung im lokalen Bestand.</td>"), std::string::npos);
  EXPECT_EQ(read_all(index.parent_path() / "sitzungen.json"), "[]");
  EXPECT_EQ(read_all(index.parent_path() / "sitzungen.csv"),
            std::string(BOM) + "id;session_date;session_label;start_time_display;end_time_display;duration;room;"
                               "document_count;url;local_url\r\n");
  EXPECT_TRUE(fs::exists(old));
}

TEST(PersonAttendancePage, SplitsAttendancesAndWritesItsFields) {
  TempProject project;
  fill(project);
  const fs::path index = pa::build_page("Anna Beispiel", "Amt", "Bauausschuss", person_options(project));
  EXPECT_EQ(index.parent_path(), project.path("cache/person_pages") /
                                     sha256_prefix({"Anna Beispiel", "Amt", "Bauausschuss", "", ""}));
  const std::string html = read_all(index);
  // Anna's three expected sessions are the two attended, 101 and 103, plus the excused 102.
  for (const char* expected :
       {"<title>Teilnahme: Anna Beispiel</title>", "<span>Erwartet</span><strong>3</strong>",
        "<span>Teilgenommen</span><strong>2</strong>", "<span>Entschuldigt</span><strong>1</strong>",
        "<span>Nicht als entschuldigt vermerkt</span><strong>0</strong>", "<table id=\"attended\"",
        "<table id=\"missed\"", "<strong class=\"status-excused\">Entschuldigt</strong>",
        "<a href=\"https://portal.example/abs\" target=\"_blank\" rel=\"noopener\">Sitzung öffnen</a>"}) {
    EXPECT_NE(html.find(expected), std::string::npos) << expected;
  }
  const std::string csv = read_all(index.parent_path() / "sitzungen.csv");
  // A search from the end limited to position 0 is a test for "starts with": the header and the
  // first row up to its status are compared, the rest is left open.
  EXPECT_EQ(csv.rfind(std::string(BOM) +
                          "id;session_date;session_label;start_time;end_time;duration;room;status;source_url;local_url\r\n"
                          "101;2024-03-01;\"Sitzung \"\"<1>\"\"\";23:30;0:15;0:45;\"Saal; A\";Teilgenommen;",
                      0),
            0u)
      << csv;
  const auto json = nlohmann::ordered_json::parse(read_all(index.parent_path() / "sitzungen.json"));
  // Attended and missed sessions share one file, told apart by their status field.
  ASSERT_EQ(json.size(), 3u);
  EXPECT_EQ(json[0].size(), 10u);
  EXPECT_EQ(json[2]["local_url"], "");  // 103's page could not be written

  // Only excused sessions; a name with quotes and "<".
  pa::PersonAttendanceOptions group = person_options(project);
  // One excused session and none attended make a rate of 0 out of 1, written with a decimal comma.
  // The stored source of this absence is a script address, which must not appear in the page.
  const std::string bert = read_all(pa::build_page("Bert O\"Brien <b>", "Amt", "Bauausschuss", group));
  for (const char* expected :
       {"<title>Teilnahme: Bert O&quot;Brien &lt;b&gt;</title>", "Keine Teilnahme gespeichert.",
        "<span>Teilnahmequote</span><strong>0,0 %</strong>", "<table id=\"missed\""}) {
    EXPECT_NE(bert.find(expected), std::string::npos) << expected;
  }
  EXPECT_EQ(bert.find("javascript:"), std::string::npos);

  // Nobody expected: both empty texts, zero counts; group and period in the header line.
  group.group_name = "Gemeindevertreter";
  group.period = "2019-2024";
  const std::string nobody = read_all(pa::build_page("Niemand", "Amt", "Bauausschuss", group));
  for (const char* expected :
       {"Keine Teilnahme gespeichert.", "Keine Nichtteilnahme aus den vorhandenen Daten ableitbar.",
        "<span>Erwartet</span><strong>0</strong>", "<div>Amt · Bauausschuss · Gemeindevertreter · Wahlperiode 2019-2024</div>"}) {
    EXPECT_NE(nobody.find(expected), std::string::npos) << expected;
  }
}

TEST(PersonAttendancePage, CommandBuildsPageAndReportsUsage) {
  TempProject project;
  fill(project);
  // Nothing in the database matches these values, yet the command succeeds: an empty result is a
  // page, not an error.
  const CommandRun run = run_command(project.root(), "--name X --mandant M --committee C");
  ASSERT_EQ(run.code, 0) << run.err;
  const fs::path expected = project.path("cache/person_pages") / sha256_prefix({"X", "M", "C", "", ""}) / "index.html";
  // Standard output holds the page's path and a line end, nothing more, so a caller can use it
  // directly.
  EXPECT_EQ(run.out, expected.string() + "\n");
  EXPECT_EQ(read_all(expected.parent_path() / "sitzungen.csv"),
            std::string(BOM) + "id;session_date;session_label;start_time;end_time;duration;room;status;source_url;"
                               "local_url\r\n");

  const CommandRun missing = run_command(project.root(), "--name X --mandant M");
  // Wrong usage exits with 2, a failed build, as in the run without a database, with 1.
  EXPECT_EQ(missing.code, 2);
  EXPECT_NE(missing.err.find("--committee"), std::string::npos) << missing.err;
  EXPECT_EQ(missing.out, "");

  // Without a database the command fails and creates none.
  const fs::path empty = project.path("leer");
  fs::create_directories(empty);
  const CommandRun no_db = run_command(empty, "--name X --mandant M --committee C");
  EXPECT_EQ(no_db.code, 1);
  EXPECT_FALSE(no_db.err.empty());
  // SQLite by default creates a missing file when opening it, so the failure alone would not prove
  // that nothing was left behind.
  EXPECT_FALSE(fs::exists(empty / "data/quorvia.sqlite"));
}

TEST(SessionListPage, BrowserSortsAndOpensRows) {
  TempProject project;
  fill(project);
  auto& browser = Browser::shared();
  const fs::path index = sl::build_page("Amt", "Bauausschuss", list_options(project));
  const std::string url = Browser::file_url(index);
  browser.open(url);
  // Returns the second column's text, the session labels, in the order in which the rows now stand
  // in the table.
  const auto ids = [&](const std::string& table) {
    return browser
        .execute("return Array.from(document.querySelectorAll('#' + arguments[0] + ' tbody tr'))"
                 ".map(r => r.cells[1].textContent);",
                 {table})
        .get<std::vector<std::string>>();
  };
  EXPECT_EQ(browser.attribute("#sessions th:nth-child(5)", "title"), "Nach Dauer sortieren");
  browser.click("#sessions th:nth-child(5)");
  // The durations are -1, 45 and 150 minutes, so the session without one comes first.
  EXPECT_EQ(ids("sessions"), (std::vector<std::string>{"Sitzung 2", "Sitzung \"<1>\"", "Sitzung 10"}));
  browser.click("#sessions th:nth-child(5)");
  EXPECT_EQ(ids("sessions"), (std::vector<std::string>{"Sitzung 10", "Sitzung \"<1>\"", "Sitzung 2"}));
  browser.click("#sessions th:nth-child(2)");  // another heading starts ascending, digits by value
  EXPECT_EQ(ids("sessions"), (std::vector<std::string>{"Sitzung \"<1>\"", "Sitzung 2", "Sitzung 10"}));
  // This column holds the document counts. 102 and 103 tie at 0, so only the last place, 101 with
  // 2, is checked.
  browser.click("#sessions th:nth-child(7)");
  EXPECT_EQ(ids("sessions").back(), "Sitzung \"<1>\"");

  // A row without a session page does nothing; Enter and a double-click open one.
  browser.double_click("tr[data-date='2024-01-15']");
  EXPECT_EQ(browser.current_url(), url);
  // The event is sent to the row by script and has to bubble, so that a listener on the row or on
  // an element around it receives it.
  browser.execute("const r = document.querySelector(\"tr[data-date='2024-01-15']\"); r.focus();"
                  "r.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true}));");
  EXPECT_EQ(browser.current_url(), url);
  browser.execute("const r = document.querySelector(\"tr[data-date='2024-02-01']\"); r.focus();"
                  "r.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true}));");
  // The page change happens after the script call has returned, so the new address is waited for,
  // not read at once.
  browser.wait_for("return location.href.endsWith('/session_pages/102/index.html');", "Sitzungsseite 102");
  browser.open(url);
  browser.double_click("tr[data-date='2024-03-01']");
  browser.wait_for("return location.href.endsWith('/session_pages/101/index.html');", "Sitzungsseite 101");
  EXPECT_NE(browser.text("h1").find("Sitzung 101"), std::string::npos);

  // The person page's two tables sort apart.
  browser.open(Browser::file_url(pa::build_page("Anna Beispiel", "Amt", "Bauausschuss", person_options(project))));
  browser.click("#attended th:nth-child(1)");
  EXPECT_EQ(ids("attended"), (std::vector<std::string>{"Sitzung 10", "Sitzung \"<1>\""}));
  // A click on the other table between two clicks on this one: if both shared their sort state,
  // the second click on "attended" would not simply reverse its order to descending.
  browser.click("#missed th:nth-child(1)");
  browser.click("#attended th:nth-child(1)");
  EXPECT_EQ(ids("attended"), (std::vector<std::string>{"Sitzung \"<1>\"", "Sitzung 10"}));
  EXPECT_EQ(ids("missed"), (std::vector<std::string>{"Sitzung 2"}));
}
