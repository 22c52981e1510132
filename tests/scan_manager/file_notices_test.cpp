// The portal's file addresses answered by the web server's maintenance notice in plain text
// (status 200) while its pages answer, through the scan manager as the desktop starts it
// (ratssonde-cli against the fixture portal): a rescan of all sessions replaces no stored file,
// and the bulk download stores no notice as a file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "portal/common/text.h"
#include "portal/store/db.h"
#include "scan_manager/ratssonde_child.h"
#include "support/fixture_portal.h"
#include "support/project_state.h"
#include "support/temp_project.h"

namespace quorvia::scan {
namespace {

namespace fs = std::filesystem;
using testing::ChildResult;
using testing::run_ratssonde;

constexpr const char* NOTICE_REFUSED = "Das Portal lieferte einen Hinweistext statt der Datei (Wartungs- oder Fehlermeldung?).";

quorvia::testing::FixtureFault notice(const std::string& after = "") {
  quorvia::testing::FixtureFault fault;
  fault.body = "maintenance";
  fault.type = "text/plain; charset=UTF-8";
  fault.after = after;
  return fault;
}

class FileNotices : public ::testing::Test {
 protected:
  void SetUp() override {
    portal_ = quorvia::testing::generated_portal_for_programs(project_.path("portal").string(), 3);
    env_ = {{"QUORVIA_BASE_URL", portal_->base_url()}};
  }
  // The first load of the portal's three sessions into `project`, their files downloaded or not.
  void first_load(const test_support::TempProject& project, bool download) {
    const fs::path seeds = project.path("seeds.csv");
    {
      std::ofstream list(seeds);
      list << "url\n";
      for (int id = 1000; id <= 1002; ++id) list << portal_->url("si0057.php?__ksinr=" + std::to_string(id)) << "\n";
    }
    std::vector<std::string> args = {"bootstrap",  "--project-root", project.root().string(), "--seed-file",
                                     seeds.string(), "--delay",      "0",                     "--status-every",
                                     "0",            "--quiet"};
    if (!download) args.push_back("--no-download-docs");
    const ChildResult r = run_ratssonde(args, env_);
    ASSERT_EQ(r.code, 0) << r.err << r.out;
  }
  static std::int64_t count(const test_support::TempProject& project, const std::string& sql) {
    portal::Connection con(project.path("data/quorvia.sqlite"), 5.0);
    return con.scalar_int(sql).value_or(-1);
  }
  static std::size_t files_below(const fs::path& folder) {
    std::size_t files = 0;
    if (fs::exists(folder))
      for (const auto& entry : fs::recursive_directory_iterator(folder)) files += entry.is_regular_file() ? 1 : 0;
    return files;
  }
  static std::vector<std::string> lines_with(const ChildResult& r, const std::string& part) {
    std::vector<std::string> found;
    for (const std::string& line : r.lines())
      if (line.find(part) != std::string::npos) found.push_back(line);
    return found;
  }

  test_support::TempProject project_;
  std::unique_ptr<quorvia::testing::FixturePortal> portal_;
  testing::EnvChanges env_;
};

struct RescanCase {
  const char* name;
  std::string after;  // the notice answers the files from the request after this one on
};

// The portal's pages answer while its file script is in maintenance, from the start of the run or
// from the files of the session the run reads last on: the rescan of all sessions ends "ok" with
// exit code 0, each file that did not come is named as failed with its stored file kept, the
// status line counts no version, and the stored files, their texts and everything derived from
// them stay as they were (before: exit 0 and "Versionen=<n>", every PDF archived as an old
// version and its document holding the notice as its file and text, its subjects gone).
TEST_F(FileNotices, ARescanOfAllSessionsReplacesNoStoredFile) {
  first_load(project_, true);
  ASSERT_GE(count(project_, "SELECT COUNT(*) FROM documents WHERE COALESCE(local_path, '') <> ''"), 12);
  const auto rescan = [this](const test_support::TempProject& project) {
    return run_ratssonde({"rescan", "--project-root", project.root().string(), "--scope", "all", "--delay", "0",
                          "--status-every", "600", "--quiet"},
                         env_);
  };
  // What the rescan leaves on the healthy portal (it also records the sessions' document inventory).
  std::vector<std::string> healthy;
  {
    test_support::TempProject reference;
    quorvia::testing::copy_project(project_.root(), reference.root());
    ASSERT_EQ(rescan(reference).code, 0);
    healthy = quorvia::testing::project_state(reference.root());
  }

  // The rescan reads the newest session first, so session 1000's files come last.
  const std::vector<RescanCase> cases = {{"every file address", ""},
                                         {"from the last session's files on", "si0057.php?__ksinr=1000"}};
  for (const RescanCase& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempProject here;
    quorvia::testing::copy_project(project_.root(), here.root());
    portal_->reset();
    portal_->set_fault("getfile.php", notice(c.after));
    const ChildResult r = rescan(here);
    ASSERT_EQ(r.code, 0) << r.err << r.out;
    const std::vector<std::string> failed = lines_with(r, "Download fehlgeschlagen, gespeicherte Datei bleibt: ");
    EXPECT_FALSE(failed.empty()) << r.out;
    for (const std::string& line : failed) EXPECT_TRUE(text::ends_with(line, NOTICE_REFUSED)) << line;
    const std::vector<std::string> end = lines_with(r, " | Nachscan Ende: ");
    ASSERT_EQ(end.size(), 1u) << r.out;
    EXPECT_NE(end.front().find(", Versionen=0, "), std::string::npos) << end.front();
    EXPECT_EQ(quorvia::testing::joined(quorvia::testing::project_state(here.root())),
              quorvia::testing::joined(healthy));
    EXPECT_EQ(count(here, "SELECT COUNT(*) FROM documents WHERE text LIKE '%Wartungsarbeiten%' "
                          "OR content_type LIKE 'text/plain%' OR text_status LIKE 'Downloadfehler%'"),
              0);
  }
}

// The bulk download of files not stored yet (the desktop's "download the document stock", and its
// single document on demand, go the same way): a notice in place of the first file ends the run
// with exit code 1 after one request, stores nothing as a file and records the failure in German;
// once the files answer again the next run stores every one.
TEST_F(FileNotices, TheBulkDownloadStoresNoNoticeAsAFile) {
  first_load(project_, false);
  const std::int64_t known = count(project_, "SELECT COUNT(*) FROM documents WHERE url LIKE '%getfile.php%'");
  ASSERT_GE(known, 12);
  portal_->set_fault("getfile.php", notice());
  const std::vector<std::string> download = {"download-documents", "--project-root", project_.root().string(),
                                             "--all-mandants", "--delay", "0", "--skip-analysis"};
  const ChildResult refused = run_ratssonde(download, env_);
  EXPECT_EQ(refused.code, 1) << refused.err << refused.out;
  EXPECT_NE(refused.err.find(NOTICE_REFUSED), std::string::npos) << refused.err;
  std::size_t files_asked = 0;
  for (const auto& request : portal_->requests())
    if (request.url.find("getfile.php") != std::string::npos) ++files_asked;
  EXPECT_EQ(files_asked, 1u);
  EXPECT_EQ(count(project_, "SELECT COUNT(*) FROM documents WHERE COALESCE(local_path, '') <> ''"), 0);
  EXPECT_EQ(count(project_, "SELECT COUNT(*) FROM documents WHERE text_status = 'Downloadfehler: " +
                                std::string(NOTICE_REFUSED) + "'"),
            1);
  EXPECT_EQ(count(project_, "SELECT COUNT(*) FROM document_versions"), 0);
  EXPECT_EQ(files_below(project_.path("data/documents")), 0u);

  portal_->reset();
  const ChildResult stored = run_ratssonde(download, env_);
  ASSERT_EQ(stored.code, 0) << stored.err << stored.out;
  EXPECT_EQ(count(project_, "SELECT COUNT(*) FROM documents WHERE COALESCE(local_path, '') <> ''"), known);
  EXPECT_EQ(count(project_, "SELECT COUNT(*) FROM documents WHERE text_status LIKE 'Downloadfehler%'"), 0);
}

}  // namespace
}  // namespace quorvia::scan
