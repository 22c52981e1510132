// The installer of the scheduled maintenance (assets/scheduler/install_quorvia_scheduled_task.sh)
// and the task query over its entry, against a crontab stand-in first on PATH that keeps the
// crontab in a file and counts its writes: an empty crontab, foreign lines kept byte for byte,
// an entry of another folder moved, the entry in the shapes cron reads as it (a blank line
// between its lines, CR LF line ends, also as Debian's crontab -l lists them), a second run that
// writes nothing, awkward folder names whose job line, read the way cron reads it, hands the scan
// manager exactly its arguments, and the refusals (a line break in the folder, a crontab that
// refuses, no scan manager, a command too long for cron).

#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "desktop/app_constants.h"
#include "desktop/scan/automatic_updates.h"
#include "desktop/scan/scheduler_backend.h"
#include "portal/common/files.h"
#include "portal/common/text.h"
#include "portal/store/db.h"
#include "quorvia_build_paths.h"
#include "support/fixture_portal.h"

namespace {

namespace fs = std::filesystem;
using namespace quorvia::desktop;
using quorvia::files::read_file;

const fs::path kInstaller = fs::path(QUORVIA_SOURCE_DIR) / "assets" / "scheduler" / "install_quorvia_scheduled_task.sh";

void write(const fs::path& file, const std::string& text, bool executable = false) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
  if (executable) fs::permissions(file, fs::perms::owner_all, fs::perm_options::add);
}

std::string marker() { return std::string("# ") + TASK_PATH + TASK_NAME; }

// What cron hands to /bin/sh -c of a command (Debian cron, do_command.c): a backslash keeps the
// next character as it is, except that "\%" becomes "%"; an unescaped % ends the command (the
// rest would be its input).
std::string cron_command(const std::string& text) {
  std::string out;
  bool escaped = false;
  for (const char ch : text) {
    if (escaped) {
      if (ch == '%')
        out.back() = '%';
      else
        out.push_back(ch);
      escaped = false;
      continue;
    }
    if (ch == '\\') {
      escaped = true;
      out.push_back(ch);
      continue;
    }
    if (ch == '%') break;
    out.push_back(ch);
  }
  return out;
}

TEST(CronCommand, PercentSignsAndBackslashesAsCronReadsThem) {
  EXPECT_EQ(cron_command("a % b"), "a ");
  EXPECT_EQ(cron_command("a \\% b"), "a % b");
  EXPECT_EQ(cron_command("a \\\\% b"), "a \\\\");
  EXPECT_EQ(cron_command("a \\x\\'"), "a \\x\\'");
}

class Installer : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() / ("quorvia_installer_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(base_);
    bin_ = base_ / "bin";
    crontab_ = base_ / "crontab.txt";
    writes_ = base_ / "crontab.txt.writes";
    // crontab -l prints the file (or says there is none), crontab - replaces it once it has read
    // all of its input (as cron's does, so "crontab -l | … | crontab -" works) and counts.
    write(bin_ / "crontab",
          "#!/bin/sh\n"
          "case \"$1\" in\n"
          "  -l) if [ -f \"$QUORVIA_TEST_CRONTAB\" ]; then cat \"$QUORVIA_TEST_CRONTAB\"; "
          "else echo \"no crontab for ${USER:-root}\" >&2; exit 1; fi ;;\n"
          "  -) cat > \"$QUORVIA_TEST_CRONTAB.neu\" && mv \"$QUORVIA_TEST_CRONTAB.neu\" \"$QUORVIA_TEST_CRONTAB\" && "
          "echo x >> \"$QUORVIA_TEST_CRONTAB.writes\" ;;\n"
          "  *) exit 2 ;;\n"
          "esac\n",
          true);
    // The scan manager stand-in records its arguments, one a line, and the portal it was given.
    manager_ = base_ / "programme" / "ratssonde-cli";
    write(manager_,
          "#!/bin/sh\n"
          "out='" + (base_ / "aufruf.txt").string() + "'\n"
          ": > \"$out\"\n"
          "for a in \"$@\"; do printf '[%s]\\n' \"$a\" >> \"$out\"; done\n"
          "printf 'URL[%s]\\n' \"${QUORVIA_BASE_URL-ungesetzt}\" >> \"$out\"\n",
          true);
    path_ = bin_.string() + ":/usr/bin:/bin";
    // The task query runs with this program's environment: the stand-in, never the user's crontab.
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    ::setenv("PATH", (bin_.string() + ":" + old_path_).c_str(), 1);
    ::setenv("QUORVIA_TEST_CRONTAB", crontab_.c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    ::unsetenv("QUORVIA_TEST_CRONTAB");
    fs::remove_all(base_);
  }
  // The state of the entry for `root` that is to run the scan manager stand-in.
  std::string query(const fs::path& root, std::optional<fs::path> manager = std::nullopt) const {
    const TaskState task = scheduled_task_state(default_scheduler_backend(), root, manager ? manager : manager_);
    EXPECT_EQ(task.detail, "");
    return task.state;
  }

  struct Run {
    int exit_code;
    std::string out, err;
  };
  // The installer under dash, in `working_dir`, with exactly `environment` besides PATH and the
  // stand-in's file (the window's own environment must not leak in).
  Run install(const fs::path& working_dir, std::vector<std::pair<std::string, std::string>> environment) {
    Command command;
    command.argv = {"/usr/bin/env", "-i", "PATH=" + path_, "QUORVIA_TEST_CRONTAB=" + crontab_.string()};
    for (const auto& [name, value] : environment) command.argv.push_back(name + "=" + value);
    command.argv.insert(command.argv.end(), {"/usr/bin/dash", kInstaller.string()});
    command.working_dir = working_dir;
    const CommandResult result = run_command(command);
    return {result.exit_code, result.out, result.err};
  }
  Run install_for(const fs::path& root, const std::string& base_url = "") {
    std::vector<std::pair<std::string, std::string>> environment = {{"QUORVIA_PROJECT_ROOT", root.string()},
                                                                     {"QUORVIA_SCAN_MANAGER", manager_.string()}};
    if (!base_url.empty()) environment.emplace_back("QUORVIA_BASE_URL", base_url);
    return install(base_, environment);
  }
  int writes() const {
    std::error_code ec;
    return fs::exists(writes_, ec) ? static_cast<int>(read_file(writes_).size() / 2) : 0;
  }
  std::string crontab() const { return read_file(crontab_); }
  // The installer's sentence with the hour of its first check made "HH" (it depends on the time).
  static std::string said(std::string out) {
    const std::string at = ":17 Uhr;";
    if (const std::size_t pos = out.find(at); pos != std::string::npos && pos >= 2) out.replace(pos - 2, 2, "HH");
    return out;
  }
  static std::string schedule(const fs::path& root) {
    return "stündliche Prüfung in der crontab, die erste um HH:17 Uhr; Protokoll in " + root.string() +
           "/logs/scheduled-maintenance.log.\n";
  }
  // The job line the installer writes for `root` with `manager` and no portal address.
  static std::string job_line(const fs::path& manager, const fs::path& root) {
    return "17 * * * * '" + manager.string() + "' scheduled-maintenance --project-root '" + root.string() +
           "' >/dev/null 2>&1 " + marker();
  }
  std::vector<std::string> lines() const { return quorvia::text::splitlines(crontab()); }
  std::string comment_line(const fs::path& root) const {
    return marker() + "; Projektordner: " + root.string();
  }
  // The job line's command as cron runs it: the text after the five time fields, with cron's
  // % processing.
  static std::string job_command(const std::string& job_line) {
    std::size_t at = 0;
    for (int field = 0; field < 5; ++field) at = job_line.find(' ', at) + 1;
    return cron_command(job_line.substr(at));
  }
  // Runs the job line as cron would (a bare environment, /bin/sh -c) and returns what the scan
  // manager stand-in recorded.
  std::string run_job(const std::string& job_line) {
    fs::remove(base_ / "aufruf.txt");
    Command command;
    command.argv = {"/usr/bin/env", "-i", "PATH=/usr/bin:/bin", "/bin/sh", "-c", job_command(job_line)};
    command.working_dir = base_;
    const CommandResult result = run_command(command);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    std::error_code ec;
    return fs::exists(base_ / "aufruf.txt", ec) ? read_file(base_ / "aufruf.txt") : "(nicht aufgerufen)";
  }
  static std::string recorded(const fs::path& root, const std::string& base_url) {
    return "[scheduled-maintenance]\n[--project-root]\n[" + root.string() + "]\nURL[" + base_url + "]\n";
  }

  fs::path base_, bin_, crontab_, writes_, manager_;
  std::string path_, old_path_;
};

TEST_F(Installer, AnEmptyCrontabGetsTheEntryAndASecondRunWritesNothing) {
  const fs::path root = base_ / "projekt";
  fs::create_directories(root);
  const Run first = install_for(root);
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(said(first.out),
            "Automatische Daten-Updates wurden für " + root.string() + " eingerichtet: " + schedule(root));
  EXPECT_EQ(writes(), 1);
  EXPECT_EQ(crontab(), comment_line(root) + "\n17 * * * * '" + manager_.string() +
                           "' scheduled-maintenance --project-root '" + root.string() + "' >/dev/null 2>&1 " +
                           marker() + "\n");
  EXPECT_EQ(run_job(lines()[1]), recorded(root, "ungesetzt"));
  EXPECT_EQ(query(root), "current");

  const std::string before = crontab();
  const Run second = install_for(root);
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(said(second.out), "Automatische Daten-Updates waren für " + root.string() +
                                  " bereits eingerichtet; die crontab bleibt unverändert: " + schedule(root));
  EXPECT_EQ(writes(), 1);
  EXPECT_EQ(crontab(), before);
}

// The README's command that removes the entry (the comment line and the job line right after
// it), as the README shows it: an indented line of its own.
std::string removal_command() {
  for (const std::string& line : quorvia::text::splitlines(read_file(fs::path(QUORVIA_SOURCE_DIR) / "README.md")))
    if (line.starts_with("    crontab -l | ")) return line.substr(4);
  ADD_FAILURE() << "README names no command that removes the entry";
  return "false";
}

// Every line that is not the entry's stays as it was, byte for byte (blanks, tabs, empty lines,
// bytes that are no UTF-8, variables, comments, a user's lines that name the plan); the entry of
// another folder or a stray comment line of an entry go, and one entry is left. A last line
// without a line break gets one, the entry being added after it.
TEST_F(Installer, ForeignLinesStayAndAnEntryOfAnotherFolderMoves) {
  const fs::path root = base_ / "projekt";
  fs::create_directories(root);
  const std::string foreign_head =
      "# Eigene Zeilen\nMAILTO=\"\"\n\n0 3 * * *\t/usr/bin/backup --ziel '/mnt/a b' \\% 50  \n"
      "@reboot /usr/bin/true \xff\xfe\n# Notiz: Quorvia Wartungsplan 3T-3W-3M bitte nicht entfernen\n";
  const fs::path other = base_ / "anderswo";
  fs::create_directories(other);
  const std::string other_entry = comment_line(other) + "\n" + job_line(manager_, other) + "\n";
  const std::string foreign_tail =
      "  \n30 5 * * 1 echo 'Wochenbeginn'\n0 1 * * * /bin/echo alte Form " + marker() + "\n";
  write(crontab_, foreign_head + other_entry + foreign_tail);
  EXPECT_EQ(query(root), "other");
  EXPECT_EQ(query(other), "current");

  const Run moved = install_for(root);
  ASSERT_EQ(moved.exit_code, 0) << moved.err;
  EXPECT_EQ(said(moved.out),
            "Automatische Daten-Updates wurden auf " + root.string() + " umgestellt: " + schedule(root));
  EXPECT_EQ(writes(), 1);
  const std::string text = crontab();
  ASSERT_TRUE(text.starts_with(foreign_head + foreign_tail)) << text;
  const std::string entry = text.substr(foreign_head.size() + foreign_tail.size());
  EXPECT_EQ(entry, comment_line(root) + "\n" + job_line(manager_, root) + "\n");
  EXPECT_EQ(query(root), "current");
  EXPECT_EQ(query(other), "other");

  // A crontab whose last line has no line break.
  write(crontab_, "0 3 * * * /usr/bin/true");
  ASSERT_EQ(install_for(root).exit_code, 0);
  EXPECT_EQ(crontab(), "0 3 * * * /usr/bin/true\n" + entry);
  EXPECT_EQ(writes(), 2);

  // The README's command removes the entry and leaves the rest.
  write(crontab_, foreign_head + entry + foreign_tail);
  Command remove;
  remove.argv = {"/bin/sh", "-c", removal_command()};
  ASSERT_EQ(run_command(remove).exit_code, 0);
  EXPECT_EQ(crontab(), foreign_head + foreign_tail);
  EXPECT_EQ(query(root), "missing");
}

// Which lines are the entry, as a table: what the installer leaves of a crontab (before its own
// entry, added at the end), whether it says it moved an entry, and what the README's removal
// leaves. Only the comment line that begins with the whole marker and the job line cron reads after
// it (when that line ends with the marker) are the entry's; a user's line that merely ends with the
// marker is hers.
TEST_F(Installer, OnlyItsOwnEntryIsMovedOrRemoved) {
  const fs::path root = base_ / "projekt";
  const fs::path other = base_ / "anderswo";
  fs::create_directories(root);
  fs::create_directories(other);
  const std::string note = "# Notiz: Quorvia Wartungsplan 3T-3W-3M bitte nicht entfernen\n";
  const std::string hers = "0 6 * * * /usr/bin/notify-send 'Quorvia Wartungsplan 3T-3W-3M' erledigt\n";
  const std::string marked_job = "0 2 * * * /usr/bin/true " + marker() + "\n";
  const std::string entry_other = comment_line(other) + "\n" + job_line(manager_, other) + "\n";
  struct Case {
    std::string what;
    std::string crontab;
    std::string kept;  // every line but the entry's
    bool moved;
  };
  for (const auto& c : std::vector<Case>{
           {"a user's note and job naming the plan", note + hers, note + hers, false},
           {"a job line marked at its end, without the comment line", marked_job, marked_job, false},
           {"the marker inside a comment, not at its start", "#" + marker() + "\n", "#" + marker() + "\n", false},
           {"an entry of another folder among her lines", note + entry_other + hers, note + hers, true},
           // A comment line without its job line goes, but no entry ran that was moved.
           {"a comment line whose next line is hers, not the job", comment_line(other) + "\n" + hers, hers, false},
           {"a comment line whose job line was commented out",
            comment_line(other) + "\n# " + job_line(manager_, other) + "\n", "# " + job_line(manager_, other) + "\n",
            false},
           {"a comment line as the last line", hers + comment_line(other), hers, false},
       }) {
    write(crontab_, c.crontab);
    const Run run = install_for(root);
    ASSERT_EQ(run.exit_code, 0) << c.what << "\n" << run.err;
    EXPECT_NE(run.out.find(c.moved ? " umgestellt: " : " eingerichtet: "), std::string::npos) << c.what << "\n"
                                                                                              << run.out;
    EXPECT_EQ(crontab(), c.kept + comment_line(root) + "\n" + job_line(manager_, root) + "\n") << c.what;

    write(crontab_, c.crontab);
    Command remove;
    remove.argv = {"/bin/sh", "-c", removal_command()};
    ASSERT_EQ(run_command(remove).exit_code, 0) << c.what;
    EXPECT_EQ(crontab(), c.kept) << c.what;
  }
}

// Issue 97: the entry as cron reads it. cron skips blank lines between the comment line and the
// job line, and the CR of a crontab saved with CR LF line ends is no part of either (the job's ends
// in the marker's shell comment); Debian's crontab -l shows that CR as the two characters "\r".
// The query, the set-up and the README's removal all find the entry in every such shape, also a
// job line of the entry's form whose comment line is gone or stands apart, and leave every other
// line byte for byte (with its CR), so that no second job for the folder is ever added.
TEST_F(Installer, TheEntryIsFoundAsCronReadsIt) {
  const fs::path root = base_ / "projekt";
  const fs::path other = base_ / "anderswo";
  fs::create_directories(root);
  fs::create_directories(other);
  const std::string comment = comment_line(root), job = job_line(manager_, root);
  const std::string stale_job = job_line(base_ / "verschoben" / "ratssonde-cli", root);
  const std::string her_head =
      "MAILTO=\"ich@example.org\"\r\n# Sicherung\r\n0 3 * * * /usr/bin/backup --ziel /mnt \r\n";
  const std::string her_tail = "\r\n30 5 * * 1 echo 'Wochenbeginn' # " + std::string(TASK_NAME) + "\r\n";
  struct Case {
    std::string what;
    std::string crontab;
    std::string query;  // before the set-up
    std::string said;   // what the set-up says it did
    std::string kept;   // every line but the entry's
  };
  const std::vector<Case> cases = {
      {"LF", comment + "\n" + job + "\n", "current", " bereits eingerichtet", ""},
      {"CR LF", comment + "\r\n" + job + "\r\n", "current", " erneuert: ", ""},
      {"a blank line between", comment + "\n\n" + job + "\n", "current", " erneuert: ", "\n"},
      {"CR LF and a blank line between", comment + "\r\n \t\r\n" + job + "\r\n", "current", " erneuert: ",
       " \t\r\n"},
      {"her CR LF lines around an entry of another folder",
       her_head + comment_line(other) + "\r\n\r\n" + job_line(manager_, other) + "\r\n" + her_tail, "other",
       " umgestellt: ", her_head + "\r\n" + her_tail},
      {"its program gone, CR LF", her_head + comment + "\r\n" + stale_job + "\r\n" + her_tail, "stale", " erneuert: ",
       her_head + her_tail},
      {"the job line without its comment line", her_head + job + "\r\n" + her_tail, "current", " erneuert: ",
       her_head + her_tail},
      {"the comment line apart from the job line", comment + "\r\n" + her_head + stale_job + "\r\n", "stale",
       " erneuert: ", her_head},
      {"another folder's job line without its comment line", job_line(manager_, other) + "\n" + her_tail, "other",
       " umgestellt: ", her_tail},
      // What cron does not run as the entry stays hers: a job line commented out, a line of hers
      // that ends with the marker.
      {"its job line commented out, hers marked",
       comment + "\r\n# " + job + "\r\n0 2 * * * /usr/bin/true " + marker() + "\r\n", "missing", " eingerichtet: ",
       "# " + job + "\r\n0 2 * * * /usr/bin/true " + marker() + "\r\n"},
  };
  // crontab -l as Debian's shows a crontab: a CR as the two characters \r.
  const std::string debian =
      "#!/bin/sh\n"
      "case \"$1\" in\n"
      "  -l) if [ -f \"$QUORVIA_TEST_CRONTAB\" ]; then sed 's/\\r/\\\\r/g' \"$QUORVIA_TEST_CRONTAB\"; "
      "else echo \"no crontab for ${USER:-root}\" >&2; exit 1; fi ;;\n"
      "  -) cat > \"$QUORVIA_TEST_CRONTAB.neu\" && mv \"$QUORVIA_TEST_CRONTAB.neu\" \"$QUORVIA_TEST_CRONTAB\" && "
      "echo x >> \"$QUORVIA_TEST_CRONTAB.writes\" ;;\n"
      "  *) exit 2 ;;\n"
      "esac\n";
  const std::string raw = read_file(bin_ / "crontab");
  const std::vector<std::pair<std::string, std::string>> stand_ins = {{"raw", raw}, {"Debian", debian}};
  for (const auto& [listing, stand_in] : stand_ins) {
    write(bin_ / "crontab", stand_in, true);
    for (const Case& c : cases) {
      SCOPED_TRACE(listing + ": " + c.what);
      write(crontab_, c.crontab);
      fs::remove(writes_);
      EXPECT_EQ(query(root), c.query);
      const Run run = install_for(root);
      ASSERT_EQ(run.exit_code, 0) << run.err;
      EXPECT_NE(run.out.find(c.said), std::string::npos) << run.out;
      if (c.said == " bereits eingerichtet") {
        EXPECT_EQ(writes(), 0);
        EXPECT_EQ(crontab(), c.crontab);
      } else {
        EXPECT_EQ(writes(), 1);
        EXPECT_EQ(crontab(), c.kept + comment + "\n" + job + "\n");
      }
      // A second set-up changes nothing, also where the listing shows the CRs of her lines as \r.
      if (listing == "Debian") {
        const int writes_before = writes();
        ASSERT_EQ(install_for(root).exit_code, 0);
        EXPECT_EQ(writes(), writes_before);
      }

      write(crontab_, c.crontab);
      Command remove;
      remove.argv = {"/bin/sh", "-c", removal_command()};
      ASSERT_EQ(run_command(remove).exit_code, 0);
      EXPECT_EQ(crontab(), c.kept);
    }
  }
}

// The query reads the entry's comment line: this folder exactly (letter case and a longer
// folder's prefix differ), another folder, none; a comment line whose job line is gone is no
// task, nor is a job line marked at its end without the comment line. This folder's entry is
// current only when its job line runs this scan manager, and the program is there; else it is
// stale (a new set-up moves it).
TEST_F(Installer, TheQueryTellsTheFolderOfTheEntry) {
  // The query runs in the folder it asks for, so each asked folder exists.
  const std::string a = (base_ / "a").string(), upper = (base_ / "A").string();
  const std::string b = a + "/b", bc = a + "/bc";
  const std::string job = job_line(manager_, b) + "\n";
  const std::string broken = a + "/b\n" + job;
  for (const auto& folder : {b, bc, broken}) fs::create_directories(folder);
  const fs::path gone = base_ / "verschoben" / "ratssonde-cli";
  const fs::path elsewhere = base_ / "anderer" / "ratssonde-cli";
  write(elsewhere, "#!/bin/sh\n", true);
  struct Case {
    std::string crontab;  // "-": none at all
    std::string root;
    std::string state;
  };
  for (const auto& c : std::vector<Case>{
           {"-", b, "missing"},
           {"", b, "missing"},
           {"MAILTO=x\n0 3 * * * /usr/bin/true\n", b, "missing"},
           {marker() + "; Projektordner: " + b + "\n" + job, b, "current"},
           {"MAILTO=x\n" + marker() + "; Projektordner: " + b + "\n" + job + "0 3 * * * x\n", b, "current"},
           // The same entry with a portal address before the program.
           {marker() + "; Projektordner: " + b + "\n17 * * * * QUORVIA_BASE_URL='http://127.0.0.1:1' " +
                job.substr(std::string("17 * * * * ").size()),
            b, "current"},
           // Its program moved away, or another scan manager.
           {marker() + "; Projektordner: " + b + "\n" + job_line(gone, b) + "\n", b, "stale"},
           {marker() + "; Projektordner: " + b + "\n" + job_line(elsewhere, b) + "\n", b, "stale"},
           {marker() + "; Projektordner: " + b + "\n17 * * * * '/p/ratssonde-cli' scheduled-maintenance " + marker() +
                "\n",
            b, "stale"},
           // Exactly this folder: a longer folder's prefix, letter case and a trailing blank differ.
           {marker() + "; Projektordner: " + bc + "\n" + job, b, "other"},
           {marker() + "; Projektordner: " + b + "\n" + job, bc, "other"},
           {marker() + "; Projektordner: " + upper + "/B\n" + job, b, "other"},
           {marker() + "; Projektordner: " + b + " \n" + job, b, "other"},
           // A comment line without its job line (or with the job line commented out) is no task.
           {marker() + "; Projektordner: " + b + "\n", b, "missing"},
           {marker() + "; Projektordner: " + b + "\n# " + job, b, "missing"},
           // A job line marked at its end only is a line of the user's.
           {"0 3 * * * cd '" + b + "' && ./wartung.sh " + marker() + "\n", b, "missing"},
           {"0 3 * * * cd '" + b + "' && ./wartung.sh # \\Anderes\\Quorvia\n", b, "missing"},
           // A folder with a line break can have no entry, whatever lines its parts match.
           {marker() + "; Projektordner: " + b + "\n" + job, broken, "other"},
       }) {
    fs::remove(crontab_);
    if (c.crontab != "-") write(crontab_, c.crontab);
    EXPECT_EQ(query(c.root), c.state) << c.root << "\n" << c.crontab;
  }
}

// Folder names a user may have: the job line, read as cron reads it and run by /bin/sh in a bare
// environment, hands the scan manager exactly the folder, and the portal address as given.
TEST_F(Installer, AwkwardFolderNamesArriveExactly) {
  const std::vector<std::string> names = {
      "mit Leerzeichen  doppelt",
      "Gemeinde's Daten",
      "\"zitiert\"",
      "100% sicher",
      "a\\%b",
      "a\\\\%%b\\",
      "$HOME und ${PATH}",
      "`id` $(id)",
      "Grünfläche Ölmühle ß",
      "\\",
      "*?[a] ~ & ; | < > # !",
      "tab\there",
      "-n",
      // Ends in what Debian's crontab -l shows for a CR.
      "endet auf \\r",
  };
  const std::string base_url = "http://127.0.0.1:8790/sessionnet/bi/?a=1&b='2'%20\\%\"";
  for (const auto& name : names) {
    const fs::path root = base_ / "ordner" / name;
    fs::create_directories(root);
    const Run run = install_for(root, base_url);
    ASSERT_EQ(run.exit_code, 0) << name << ": " << run.err;
    const auto entry = lines();
    ASSERT_EQ(entry.size(), 2u) << crontab();
    EXPECT_EQ(entry[0], comment_line(root)) << name;
    EXPECT_TRUE(entry[1].starts_with("17 * * * * QUORVIA_BASE_URL=")) << entry[1];
    EXPECT_TRUE(entry[1].ends_with(" >/dev/null 2>&1 " + marker())) << entry[1];
    EXPECT_EQ(run_job(entry[1]), recorded(root, base_url)) << name << "\n" << entry[1];
    EXPECT_EQ(query(root), "current") << name;
  }
  // Without an address none is put in the entry.
  const fs::path root = base_ / "ordner" / names.front();
  ASSERT_EQ(install_for(root).exit_code, 0);
  EXPECT_EQ(run_job(lines()[1]), recorded(root, "ungesetzt"));
}

// The installer as the desktop runs it: in the project folder, without arguments or a folder in
// the environment; the scan manager found on PATH, else in the project folder.
TEST_F(Installer, TheWorkingFolderAndTheScanManagerFoundByItself) {
  const fs::path root = base_ / "ohne Angaben";
  fs::create_directories(root);
  write(root / "ratssonde-cli", "#!/bin/sh\n", true);
  Run run = install(root, {});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(lines().at(0), comment_line(fs::canonical(root)));
  EXPECT_NE(lines().at(1).find("'" + (fs::canonical(root) / "ratssonde-cli").string() + "' scheduled-maintenance"),
            std::string::npos)
      << crontab();

  fs::copy_file(manager_, bin_ / "ratssonde-cli");
  run = install(root, {});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(lines().at(1).find("'" + (bin_ / "ratssonde-cli").string() + "' scheduled-maintenance"), std::string::npos)
      << crontab();
  EXPECT_EQ(writes(), 2);
}

// What cannot stand in a crontab or cannot work there is refused with a German sentence and
// exit code 1, and the crontab stays as it was.
TEST_F(Installer, RefusalsLeaveTheCrontabAsItWas) {
  const std::string before = "0 3 * * * /usr/bin/true\n";
  write(crontab_, before);
  const fs::path fine = base_ / "projekt";
  fs::create_directories(fine);
  struct Case {
    std::string what;
    std::vector<std::pair<std::string, std::string>> environment;
    std::string message;
  };
  const fs::path broken = base_ / "zwei\nZeilen";
  const fs::path carriage = base_ / "mit\rWagenruecklauf";
  fs::create_directories(broken);
  fs::create_directories(carriage);
  const fs::path long_root = base_ / std::string(250, 'x') / std::string(250, 'y') / std::string(250, 'z') /
                             std::string(250, 'w');
  fs::create_directories(long_root);
  for (const auto& c : std::vector<Case>{
           {"line break",
            {{"QUORVIA_PROJECT_ROOT", broken.string()}, {"QUORVIA_SCAN_MANAGER", manager_.string()}},
            "Der Projektordner enthält einen Zeilenumbruch und kann nicht in die crontab eingetragen werden: " +
                broken.string() + "\n"},
           {"carriage return",
            {{"QUORVIA_PROJECT_ROOT", carriage.string()}, {"QUORVIA_SCAN_MANAGER", manager_.string()}},
            "Der Projektordner enthält einen Zeilenumbruch und kann nicht in die crontab eingetragen werden: " +
                carriage.string() + "\n"},
           {"relative folder",
            {{"QUORVIA_PROJECT_ROOT", "projekt"}, {"QUORVIA_SCAN_MANAGER", manager_.string()}},
            "Der Projektordner muss als absoluter Pfad angegeben werden: projekt\n"},
           {"missing folder",
            {{"QUORVIA_PROJECT_ROOT", (base_ / "fehlt").string()}, {"QUORVIA_SCAN_MANAGER", manager_.string()}},
            "Der Projektordner wurde nicht gefunden: " + (base_ / "fehlt").string() + "\n"},
           {"missing scan manager",
            {{"QUORVIA_PROJECT_ROOT", fine.string()}},
            "Der Scan-Manager wurde nicht gefunden: " + (fine / "ratssonde-cli").string() + "\n"},
           {"relative scan manager",
            {{"QUORVIA_PROJECT_ROOT", fine.string()}, {"QUORVIA_SCAN_MANAGER", "ratssonde-cli"}},
            "Der Scan-Manager muss mit absolutem Pfad angegeben werden: ratssonde-cli\n"},
           {"address with a line break",
            {{"QUORVIA_PROJECT_ROOT", fine.string()},
             {"QUORVIA_SCAN_MANAGER", manager_.string()},
             {"QUORVIA_BASE_URL", "http://a/\nb"}},
            "Die Portaladresse (QUORVIA_BASE_URL) enthält einen Zeilenumbruch und kann nicht in die crontab "
            "eingetragen werden: http://a/\nb\n"},
       }) {
    const Run run = install(base_, c.environment);
    EXPECT_EQ(run.exit_code, 1) << c.what;
    EXPECT_EQ(run.out, "") << c.what;
    EXPECT_EQ(run.err, c.message) << c.what;
    EXPECT_EQ(crontab(), before) << c.what;
    EXPECT_EQ(writes(), 0) << c.what;
  }
  // A command longer than cron reads.
  const Run too_long = install_for(long_root);
  EXPECT_EQ(too_long.exit_code, 1);
  EXPECT_TRUE(too_long.err.starts_with("Der crontab-Eintrag wäre mit ")) << too_long.err;
  EXPECT_NE(too_long.err.find("zu lang (cron liest höchstens 999)"), std::string::npos) << too_long.err;
  EXPECT_EQ(crontab(), before);

  // A crontab that refuses the user: German words, never its English; the same in the query.
  struct Refusal {
    std::string said;
    std::string detail;
  };
  for (const auto& r : std::vector<Refusal>{
           {"You (ich) are not allowed to use this program (crontab)",
            "Die crontab konnte nicht gelesen werden: Dieser Benutzer darf crontab nicht verwenden (siehe "
            "/etc/cron.allow und /etc/cron.deny)."},
           {"crontab: Permission denied",
            "Die crontab konnte nicht gelesen werden: Zugriff verweigert (crontab -l endete mit Exit-Code 1)."},
           {"", "Die crontab konnte nicht gelesen werden (crontab -l endete mit Exit-Code 1)."},
       }) {
    write(bin_ / "crontab", "#!/bin/sh\nprintf '%s' '" + r.said + "' >&2\nexit 1\n", true);
    const Run run = install_for(fine);
    EXPECT_EQ(run.exit_code, 1) << r.said;
    EXPECT_EQ(run.err, r.detail + "\n") << r.said;
    const TaskState task = scheduled_task_state(default_scheduler_backend(), fine);
    EXPECT_EQ(task.state, "error");
    EXPECT_EQ(task.detail, r.detail) << r.said;
  }
  // One that refuses to write: the crontab stays, the failure is told.
  write(bin_ / "crontab",
        "#!/bin/sh\n[ \"$1\" = -l ] && exec cat \"$QUORVIA_TEST_CRONTAB\"\necho 'crontab: write error' >&2\nexit 1\n",
        true);
  const Run unwritten = install_for(fine);
  EXPECT_EQ(unwritten.exit_code, 1);
  EXPECT_EQ(unwritten.err, "Die crontab konnte nicht geschrieben werden (crontab - endete mit Exit-Code 1).\n");
  EXPECT_EQ(crontab(), before);
}

// "DD.MM.YYYY" of today plus `days`, in local time, as the maintenance writes its dates.
std::string german_date_in(int days) {
  const std::time_t now = std::time(nullptr);
  std::tm day{};
  ::localtime_r(&now, &day);
  day.tm_mday += days;
  day.tm_hour = 12;  // away from the hours a change of daylight saving time moves
  std::mktime(&day);
  char text[16];
  std::strftime(text, sizeof text, "%d.%m.%Y", &day);
  return text;
}

// The whole way of a scheduled run: a project after its first load against the fixture portal,
// the entry the installer writes for it, and the entry's command as cron runs it (its % read as
// cron reads it, /bin/sh -c in an empty environment). The daily check runs what the first day
// has due, records an ok rescan and writes the three next dates the box shows; a second start
// the same day runs nothing and asks nothing of the portal.
TEST_F(Installer, TheInstalledEntryRunsTheDailyMaintenance) {
  quorvia::testing::FixturePortal::Options options;
  options.set_base_url = false;
  options.root = (base_ / "portal").string();
  fs::create_directories(options.root);
  options.generate = 6;
  quorvia::testing::FixturePortal portal(options);
  const fs::path root = base_ / "Projekt 100% 'fertig'";
  fs::create_directories(root);
  const fs::path manager = fs::path(QUORVIA_BIN_DIR) / "ratssonde-cli";

  Command first_load;
  first_load.argv = {"/usr/bin/env",   "-i",          "PATH=/usr/bin:/bin", "QUORVIA_BASE_URL=" + portal.base_url(),
                     manager.string(), "bootstrap",   "--project-root",     root.string(),
                     "--years",        "2024",        "--delay",            "0.1",
                     "--quiet"};
  first_load.timeout_seconds = 240;
  const CommandResult loaded = run_command(first_load);
  ASSERT_EQ(loaded.exit_code, 0) << loaded.out << loaded.err;

  const Run installed = install(base_, {{"QUORVIA_PROJECT_ROOT", root.string()},
                                        {"QUORVIA_SCAN_MANAGER", manager.string()},
                                        {"QUORVIA_BASE_URL", portal.base_url()}});
  ASSERT_EQ(installed.exit_code, 0) << installed.err;
  ASSERT_EQ(lines().size(), 2u) << crontab();
  const std::string command = job_command(lines()[1]);

  auto run_entry = [&command] {
    Command cron;
    cron.argv = {"/usr/bin/env", "-i", "/bin/sh", "-c", command};
    cron.working_dir = "/";
    cron.timeout_seconds = 240;
    return run_command(cron);
  };
  auto runs = [&root] {
    quorvia::portal::Connection con(root / "data" / "quorvia.sqlite", 5, quorvia::portal::Connection::Mode::ReadOnly);
    std::vector<std::string> rows;
    for (const auto& row : con.query("SELECT mode || ':' || status FROM scrape_runs ORDER BY id")) rows.push_back(row.str_at(0));
    return rows;
  };
  const std::vector<std::string> before = runs();
  const CommandResult first = run_entry();
  EXPECT_EQ(first.exit_code, 0) << first.out << first.err;
  EXPECT_EQ(first.out + first.err, "");  // the entry discards what the check prints

  const std::vector<std::string> after = runs();
  ASSERT_GT(after.size(), before.size());
  const std::vector<std::string> added(after.begin() + static_cast<long>(before.size()), after.end());
  EXPECT_NE(std::find(added.begin(), added.end(), "managed-rescan:ok"), added.end()) << quorvia::text::join(added, " ");
  for (const auto& run : added) EXPECT_TRUE(run.ends_with(":ok")) << run;

  const fs::path state_file = root / "data" / "scheduled_maintenance_state.json";
  const std::string state_text = read_file(state_file);
  const auto state = nlohmann::json::parse(state_text);
  EXPECT_EQ(state.value("next_rescan", ""), german_date_in(3)) << state_text;
  EXPECT_EQ(state.value("next_deep", ""), german_date_in(21)) << state_text;
  const std::string links = state.value("next_links", "");
  EXPECT_TRUE(links.size() == 10 && links[2] == '.' && links[5] == '.') << state_text;
  EXPECT_TRUE(fs::is_regular_file(root / "logs" / "scheduled-maintenance.log"));
  // The box of the window that set it up.
  EXPECT_EQ(query(root, manager), "current");
  EXPECT_EQ(scheduler_state_summary(root), " Nächster Nachscan frühestens " + german_date_in(3) + ", größerer Lauf " +
                                               german_date_in(21) + ", Linkprüfung " + links + ".");

  // The next hour's start, the same day.
  portal.clear_log();
  const CommandResult again = run_entry();
  EXPECT_EQ(again.exit_code, 0) << again.out << again.err;
  EXPECT_EQ(runs(), after);
  EXPECT_EQ(read_file(state_file), state_text);
  EXPECT_TRUE(portal.requests().empty());
}

}  // namespace
