// Root discovery with its environment and executable-folder cases, the date and count
// helpers, and stale-run closing, in process against temporary projects.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "portal/scan/scan_runs.h"
#include "portal/store/db.h"
#include "portal/store/settings.h"
#include "scan_manager/ratssonde_child.h"
#include "scan_manager/run_environment.h"
#include "support/temp_project.h"

namespace quorvia::scan {
namespace {

namespace fs = std::filesystem;

// Sets or removes an environment variable for one scope.
class EnvVar {
 public:
  // An absent value removes the variable, while an empty string sets it to empty; the tests rely
  // on the two being different states.
  EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
    // The old value is copied into a string before the change, because setenv or unsetenv may
    // invalidate the pointer that getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
  }
  // Puts back the value found at construction, or removes the variable if there was none, so a
  // failed assertion that leaves the test early still restores it.
  ~EnvVar() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the callers here pass string
  // literals.
  const char* name_;
  std::optional<std::string> old_;
};

// Binary mode keeps the bytes exactly as given, including line ends and invalid UTF-8. The
// temporary stream closes at the end of its statement, so the file is complete when the function
// returns.
void write_bytes(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(ProjectRoot, DiscoveryOrder) {
  test_support::TempProject scratch;
  const fs::path appdata = scratch.path("appdata");
  const fs::path noted = scratch.path("noted");
  // This folder is not called dist and gets no data folder, so it can only be the result as the
  // last fallback.
  const fs::path exe_plain = scratch.path("plain/bin");
  fs::create_directories(exe_plain);
  fs::create_directories(noted);

  // An absent home removes QUORVIA_HOME, an empty one sets it to nothing. An absent
  // project_root_txt means that no file is written at all, unlike a blank one.
  struct Case {
    const char* name;
    std::optional<std::string> home;
    std::optional<std::string> project_root_txt;  // bytes of Ratslupe/project_root.txt
    fs::path exe;
    fs::path expected;
  };
  // The first row sets both sources, so it proves that the variable beats the file. The second
  // wraps the path in spaces and a line break, which must be trimmed off. In the fourth, the bytes
  // 0xff and 0xfe can never occur in UTF-8, so the text is dropped and the executable folder is
  // used.
  const std::vector<Case> cases = {
      {"QUORVIA_HOME wins", scratch.path("home").string(), noted.string(), exe_plain, scratch.path("home")},
      {"empty QUORVIA_HOME is ignored", "", "  " + noted.string() + "\n", exe_plain, noted},
      {"blank project_root.txt is ignored", "", " \n\t", exe_plain, exe_plain},
      {"non-UTF-8 project_root.txt is ignored", "", std::string("/tmp/\xff\xfe"), exe_plain, exe_plain},
      {"no file: executable folder", std::nullopt, std::nullopt, exe_plain, exe_plain},
  };
  for (const auto& c : cases) {
    EnvVar home("QUORVIA_HOME", c.home);
    EnvVar app("APPDATA", appdata.string());
    // Clears the file of the row before; without this, the last row would still find an old
    // project_root.txt instead of none.
    fs::remove_all(appdata);
    if (c.project_root_txt) write_bytes(appdata / "Ratslupe" / "project_root.txt", *c.project_root_txt);
    // The expected path is canonicalised as well, so a temporary folder reached through a link
    // still compares equal. weakly_canonical also accepts paths that do not exist.
    EXPECT_EQ(default_project_root(c.exe), fs::weakly_canonical(c.expected)) << c.name;
  }
}

TEST(ProjectRoot, WithoutAppdataTheHomeFolderHoldsTheDesktopNote) {
  test_support::TempProject scratch;
  const fs::path noted = scratch.path("noted");
  fs::create_directories(noted);
  write_bytes(scratch.path("Ratslupe/project_root.txt"), noted.string());
  EnvVar home("QUORVIA_HOME", std::nullopt);
  EnvVar app("APPDATA", std::nullopt);
  // HOME points into the scratch folder, so the test finds the file written above and not one in
  // the real home folder of whoever runs it.
  EnvVar user_home("HOME", scratch.root().string());
  EXPECT_EQ(default_project_root(scratch.path("elsewhere")), fs::weakly_canonical(noted));
}

TEST(ProjectRoot, DistFolders) {
  test_support::TempProject scratch;
  EnvVar home("QUORVIA_HOME", std::nullopt);
  // Leads the lookup away from any real project_root.txt, which would otherwise win over the
  // executable folder tested here.
  EnvVar app("APPDATA", scratch.path("no-appdata").string());
  struct Case {
    const char* name;
    // A trailing slash makes a folder, anything else a small file; entries must not be empty,
    // since the loop looks at their last character.
    std::vector<std::string> make;  // folders and marker files to create
    std::string exe;
    std::string expected;
  };
  // Each row has a top folder of its own, so nothing made for one row can change the result of
  // another. The step up to the parent needs three things together: a folder named dist in either
  // spelling shown, no data folder inside it, and a parent with data or the source marker. Row e
  // has data in both places, and the inner one wins.
  const std::vector<Case> cases = {
      {"dist with a data parent", {"a/data/", "a/dist/"}, "a/dist", "a"},
      {"DIST in capitals", {"b/data/", "b/DIST/"}, "b/DIST", "b"},
      {"dist with the source marker in its parent", {"c/portal/store/settings.cpp", "c/dist/"}, "c/dist", "c"},
      {"dist whose parent holds nothing stays", {"d/dist/"}, "d/dist", "d/dist"},
      {"dist holding data itself stays", {"e/data/", "e/dist/data/"}, "e/dist", "e/dist"},
      {"other folder name with data parent stays", {"f/data/", "f/bin/"}, "f/bin", "f/bin"},
      {"executable folder with data", {"g/data/"}, "g", "g"},
  };
  for (const auto& c : cases) {
    for (const auto& item : c.make) {
      if (item.back() == '/') fs::create_directories(scratch.path(item));
      else write_bytes(scratch.path(item), "// marker");
    }
    EXPECT_EQ(default_project_root(scratch.path(c.exe)), fs::weakly_canonical(scratch.path(c.expected))) << c.name;
  }
}

TEST(ProjectRoot, CopiedProgramInDistUsesTheParentProject) {
  test_support::TempProject scratch;
  for (const char* dist : {"dist", "DIST"}) {
    // One project per spelling keeps dist and DIST apart even on a file system that ignores case.
    const fs::path project = scratch.path(std::string("p-") + dist);
    fs::create_directories(project / "data");
    fs::create_directories(project / dist);
    const fs::path program = project / dist / "ratssonde-cli";
    // The program is copied because the root follows from the folder it runs in; started from its
    // build folder, it would not test the dist rule.
    fs::copy_file(testing::ratssonde_cli(), program);
    testing::Child child(program.string(), {"status"},
                         {{"QUORVIA_HOME", std::nullopt}, {"APPDATA", scratch.path("none").string()}});
    testing::ChildResult r = child.wait();
    // The parent's data folder exists but is empty, so the command finds no database and ends with
    // 1.
    EXPECT_EQ(r.code, 1) << r.err;
    // The status only reads: it names the database it looked for, in the parent project.
    EXPECT_EQ(r.err, "Keine Projektdatenbank gefunden: " +
                         (fs::weakly_canonical(project) / "data" / "quorvia.sqlite").string() + "\n")
        << dist;
    // Looking for the project must leave nothing behind next to the program.
    EXPECT_FALSE(fs::exists(project / dist / "reports")) << dist;
    EXPECT_FALSE(fs::exists(project / dist / "data")) << dist;
  }
}

TEST(RunEnvironment, ParseIsoDate) {
  struct Case {
    std::string value;
    std::optional<std::string> expected;
  };
  // Only the leading ten characters decide, and the day is taken as written, without conversion:
  // 23:30 at -05:00 is already 2 March in UTC but still yields 2026-03-01. The day must exist in
  // the calendar, which rules out 30 February, and month and day need two digits.
  const std::vector<Case> cases = {
      {"", std::nullopt},
      {"2026-03-01", "2026-03-01"},
      {"2026-03-01T23:30:00-05:00", "2026-03-01"},
      {"2026-03-01T23:30:00Z", "2026-03-01"},
      {"2026-03-01 nachmittags", "2026-03-01"},
      {"2026-02-30", std::nullopt},
      {"01.03.2026", std::nullopt},
      {"garbage", std::nullopt},
      {"2026-3-1", std::nullopt},
  };
  for (const auto& c : cases) {
    auto date = parse_iso_date(c.value);
    // Formatting the parsed date again lets one comparison cover both the value and the absent
    // case.
    EXPECT_EQ(date ? std::optional<std::string>(iso_date(*date)) : std::nullopt, c.expected) << c.value;
  }
}

TEST(RunEnvironment, EffectiveYears) {
  // Taken from the portal's own default and not written out, so the test keeps holding when that
  // default changes.
  const std::string automatic = portal::default_scrape_years();
  EXPECT_EQ(effective_years("auto"), automatic);
  EXPECT_EQ(effective_years(""), automatic);
  EXPECT_EQ(effective_years("  "), automatic);
  EXPECT_EQ(effective_years("2024"), "2024");
  EXPECT_EQ(effective_years(" 2020:2022 "), "2020:2022");
}

class Database : public ::testing::Test {
 protected:
  // Must stay declared before the connection: members are built in this order and destroyed in
  // reverse, so the connection closes before its project goes away.
  test_support::TempProject project;
  portal::Connection con = project.connect();
  // Writes the row directly instead of through begin_run, so no process holds the run. An empty
  // finish time is stored as NULL.
  void run(const std::string& mode, const std::string& status, const std::string& started,
           const std::string& finished) {
    con.execute("INSERT INTO scrape_runs (started_at, finished_at, mode, status, note) VALUES (?, ?, ?, ?, '')",
                {started, finished.empty() ? portal::Param() : portal::Param(finished), mode, status});
    // Functions such as mark_stale_runs are not handed this connection, so the row has to be
    // committed before they are called.
    con.commit();
  }
};

TEST_F(Database, LatestSuccessfulDataDateAndRecentCutoff) {
  EXPECT_FALSE(latest_successful_data_date(con));
  // Without any data date there is no basis, and the cutoff is counted back from today.
  const auto [cutoff, basis] = recent_rescan_cutoff(con, 56);
  EXPECT_FALSE(basis);
  EXPECT_EQ(std::chrono::sys_days(today_date()) - std::chrono::sys_days(cutoff), std::chrono::days(56));

  // None of these four may count: a seed-scan although it is ok, then a failed, a stopped and a
  // running run. Their dates lie after all the dates expected below, so counting one by mistake
  // would show.
  run("seed-scan", "ok", "2026-05-01T10:00:00+02:00", "2026-05-09T10:00:00+02:00");
  run("scrape", "error", "2026-05-01T10:00:00+02:00", "2026-05-08T10:00:00+02:00");
  run("prescan", "stopped", "2026-05-01T10:00:00+02:00", "2026-05-07T10:00:00+02:00");
  run("rescan", "running", "2026-05-06T10:00:00+02:00", "");
  EXPECT_FALSE(latest_successful_data_date(con));

  // With no run that counts, the date comes from the session's last_seen_at, again as written:
  // 23:59 at -03:00 stays 2 April.
  con.execute("INSERT INTO sessions (id, url, first_seen_at, last_seen_at) VALUES (1, 'u', 't', '2026-04-02T23:59:00-03:00')");
  con.commit();
  // Stops the test here if there is no date, since the next line dereferences the result.
  ASSERT_TRUE(latest_successful_data_date(con));
  EXPECT_EQ(iso_date(*latest_successful_data_date(con)), "2026-04-02");

  run("check-links", "ok", "2026-04-20T10:00:00+02:00", "");
  // The finish counts, not the start on 10 April, and its day is read in its own offset: 21 April,
  // though UTC is already at 22 April. Three days back from there gives the cutoff of 18 April.
  run("managed-rescan", "ok", "2026-04-10T10:00:00+02:00", "2026-04-21T23:10:00-04:00");
  EXPECT_EQ(iso_date(*latest_successful_data_date(con)), "2026-04-21");
  const auto [cut, base] = recent_rescan_cutoff(con, 3);
  EXPECT_EQ(iso_date(cut), "2026-04-18");
  EXPECT_EQ(iso_date(*base), "2026-04-21");
}

// Rows marked "running" that no process holds are closed; a run that a live process works on
// (here this one) goes on and is counted. Real processes: flows_cli_test.
TEST_F(Database, MarkStaleRunsClosesRunsLeftBehindAndKeepsLiveOnes) {
  run("scrape", "running", "2026-05-01T10:00:00+02:00", "");
  run("managed-rescan", "running", "2026-05-01T11:00:00+02:00", "");
  run("prescan", "ok", "2026-05-01T09:00:00+02:00", "2026-05-01T09:10:00+02:00");
  const StaleRuns first = mark_stale_runs("Vom Nachscan-Manager als stale geschlossen");
  EXPECT_EQ(first.closed, 2);
  EXPECT_EQ(first.live, 0);
  // Closing sets the status, the note and the finish time together. The count of 2 also shows that
  // the finished prescan was left alone.
  EXPECT_EQ(table_count(con, "scrape_runs", "status = 'stopped' AND note = 'Vom Nachscan-Manager als stale "
                                            "geschlossen' AND finished_at IS NOT NULL"),
            2);
  // A second call finds nothing left to close, so repeating it is harmless.
  EXPECT_EQ(mark_stale_runs("x").closed, 0);

  // begin_run makes this process the holder of the run, while the row added next has no holder;
  // the call must tell the two apart.
  const std::int64_t live = portal::begin_run(con, "crawl-historical-memberships", "period=alle");
  run("scrape", "running", "2026-05-02T10:00:00+02:00", "");
  const StaleRuns second = mark_stale_runs("Vom Tiefenscan-Manager als stale geschlossen");
  EXPECT_EQ(second.closed, 1);
  EXPECT_EQ(second.live, 1);
  EXPECT_EQ(con.scalar_text("SELECT status || '|' || note FROM scrape_runs WHERE id = ?", {live}),
            "running|period=alle");
  // Once finished, the run is no longer counted as live, and the call leaves its ok status in
  // place.
  portal::finish_run(con, live, "ok", "fertig");
  EXPECT_EQ(mark_stale_runs("x").live, 0);
  EXPECT_EQ(con.scalar_text("SELECT status FROM scrape_runs WHERE id = ?", {live}), "ok");
}

// Marks that cannot be read (a link at their file, here) tell nothing: the next first load, deep
// scan or rescan closes none of those runs, since a run that could not take its mark may go on,
// and says why they stay open (issue 97).
TEST_F(Database, MarkStaleRunsClosesNothingWhereTheMarksCannotBeRead) {
  run("scrape", "running", "2026-05-01T10:00:00+02:00", "");
  const fs::path marks = project.path("data/quorvia.sqlite-runs.lock");
  // The name must be free, because create_symlink fails on an existing file; remove accepts a
  // missing one.
  fs::remove(marks);
  fs::create_symlink(project.path("data/anderswo.lock"), marks);
  const StaleRuns runs = mark_stale_runs("Vom Nachscan-Manager als stale geschlossen");
  EXPECT_EQ(runs.closed, 0);
  // Such runs are counted apart from the live ones, as nothing is known about them.
  EXPECT_EQ(runs.unknown, 1);
  EXPECT_EQ(runs.unreadable, "Die Sperrdatei " + marks.string() +
                                 " kann nicht geöffnet werden: symbolische Verknüpfung, der nicht gefolgt wird; bitte "
                                 "die Datei entfernen, wenn kein Scan läuft.");
  EXPECT_EQ(table_count(con, "scrape_runs", "status = 'running'"), 1);
  // The link's target was never created, so this shows that the lock file was not opened through
  // the link. symlink_status looks at the path itself without following it.
  EXPECT_FALSE(fs::exists(fs::symlink_status(project.path("data/anderswo.lock"))));
}

TEST(StaleRunsLine, NamesTheRunsThatGoOn) {
  struct Case {
    std::int64_t closed, live;
    const char* line;
  } cases[] = {
      {2, 0, "2 stale laufende Datenbankmarkierung(en) geschlossen."},
      {0, 1, "0 stale laufende Datenbankmarkierung(en) geschlossen; 1 Lauf eines anderen Prozesses läuft weiter."},
      {1, 3, "1 stale laufende Datenbankmarkierung(en) geschlossen; 3 Läufe anderer Prozesse laufen weiter."},
  };
  for (const auto& c : cases) EXPECT_EQ(stale_runs_closed_line(c.closed, c.live), c.line);
  // The third number counts runs without a readable mark; its part follows the one for live runs,
  // and each is left out at zero.
  EXPECT_EQ(stale_runs_closed_line(0, 0, 1),
            "0 stale laufende Datenbankmarkierung(en) geschlossen; 1 Lauf ohne lesbare Laufmarkierung bleibt offen.");
  EXPECT_EQ(stale_runs_closed_line(0, 1, 2),
            "0 stale laufende Datenbankmarkierung(en) geschlossen; 1 Lauf eines anderen Prozesses läuft weiter; 2 Läufe "
            "ohne lesbare Laufmarkierung bleiben offen.");
}

TEST_F(Database, CrawlCountsCountPortalLinksInBothSchemes) {
  // The base URL is shared by the whole process, so it is copied here and put back before the
  // checks, leaving later tests unaffected.
  const std::string previous = portal::BASE_URL();
  portal::set_base_url("https://ratsinfo.example/sessionnet/bi/");
  // Pages a and b share the hash h1 and count once, while c with an empty hash and d with NULL add
  // one each: 4 pages, 3 unique. Of the links, x and y count despite their different schemes; z
  // has another host and the last one another path, which leaves 2.
  con.execute_script(
      "INSERT INTO public_pages (url, content_hash, fetched_at, first_seen_at, last_seen_at) VALUES "
      "('https://ratsinfo.example/sessionnet/bi/a', 'h1', 't', 't', 't'), "
      "('https://ratsinfo.example/sessionnet/bi/b', 'h1', 't', 't', 't'), "
      "('https://ratsinfo.example/sessionnet/bi/c', '', 't', 't', 't'), "
      "('https://ratsinfo.example/sessionnet/bi/d', NULL, 't', 't', 't');"
      "INSERT INTO public_links (source_url, target_url, first_seen_at, last_seen_at) VALUES "
      "('s', 'https://ratsinfo.example/sessionnet/bi/x', 't', 't'), "
      "('s', 'http://ratsinfo.example/sessionnet/bi/y', 't', 't'), "
      "('s', 'https://elsewhere.example/sessionnet/bi/z', 't', 't'), "
      "('s', 'https://ratsinfo.example/other/', 't', 't');"
      "INSERT INTO url_checks (url, first_seen_at, last_seen_at) VALUES ('https://a.example/', 't', 't'), "
      "('https://b.example/', 't', 't');"
      "UPDATE url_checks SET last_checked_at = '2026-01-01T00:00:00+01:00' WHERE url = 'https://a.example/';");
  Counts counts = crawl_counts();
  portal::set_base_url(previous);
  EXPECT_EQ(counts_line("Vorher", counts),
            "Vorher: public_pages=4, public_pages_unique=3, public_links=2, url_checks=2, sessions=0, documents=0");
  // Only b.example still has no last_checked_at.
  EXPECT_EQ(unchecked_links(), 1);
}

}  // namespace
}  // namespace quorvia::scan
