// Every place a scan-manager command makes a folder of its project to write its own files (the
// writer lock's and the logs' folder, the scheduled check's state file, the report folders, the
// review pages, the scan-status history), after the project folder or its data folder went away
// while the process had the project open: each names the folder that went and makes nothing
// (before, each made the whole path anew, the removed project folder included).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "portal/common/files.h"
#include "portal/read/status_summary.h"
#include "portal/scan/link_reports.h"
#include "portal/scan/report_files.h"
#include "portal/scan/scan_status.h"
#include "portal/store/db.h"
#include "portal/store/project_folder.h"
#include "portal/store/settings.h"
#include "scan_manager/flow_steps.h"
#include "scan_manager/run_log.h"
#include "scan_manager/scheduled_maintenance.h"
#include "scan_manager/unlinked_reports.h"
#include "scan_manager/writer_lock.h"
#include "support/temp_project.h"

namespace quorvia::scan {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> paths;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(root, ec)) paths.push_back(entry.path().string());
  std::sort(paths.begin(), paths.end());
  return paths;
}

TEST(RemovedProject, NoFolderOfItsOwnFilesIsMadeAnew) {
  struct Site {
    const char* what;
    std::function<void(portal::Connection& con, const fs::path& root)> write;
  };
  const std::vector<Site> sites = {
      {"Projektsperre", [](portal::Connection&, const fs::path& root) { ProjectWriterLock lock(root, "rescan"); }},
      {"Lauf-Log", [](portal::Connection&, const fs::path&) { RunLog log(run_log_path("rescan")); }},
      {"Zustand der automatischen Wartung",
       [](portal::Connection&, const fs::path&) { write_maintenance_state(maintenance_state_path(), {}); }},
      {"CSV-Bericht",
       [](portal::Connection&, const fs::path&) { portal::write_csv_report("document_moves", "stamp", {"id"}, {}); }},
      {"Link-Berichte", [](portal::Connection& con, const fs::path&) { portal::export_external_link_sets(con); }},
      {"Prüfseiten", [](portal::Connection& con, const fs::path& root) { build_unlinked_reports(con, root); }},
      {"Vollständigkeitsbericht",
       [](portal::Connection& con, const fs::path&) {
         default_flow_steps().completeness_report(con, (portal::REPORT_DIR() / "completeness").string(), 1, {}, "t");
       }},
      {"Scanstand-Verlauf",
       [](portal::Connection& con, const fs::path&) { portal::record_scan_status_data(portal::summary(con)); }},
  };
  for (const char* removed_part : {"", "data"}) {
    for (const Site& site : sites) {
      test_support::TempProject project;
      const fs::path removed = removed_part[0] == '\0' ? project.root() : project.path(removed_part);
      SCOPED_TRACE(std::string(site.what) + ", entfernt: " + removed.string());
      portal::Connection con = project.connect();  // the project opened by this process
      fs::remove_all(removed);
      const std::vector<std::string> left = tree(project.root());
      try {
        site.write(con, project.root());
        ADD_FAILURE() << "no failure";
      } catch (const files::FolderGone& gone) {
        EXPECT_EQ(gone.folder(), removed);
      }
      EXPECT_FALSE(fs::exists(removed));
      EXPECT_EQ(tree(project.root()), left);
      con.close();
    }
  }
}

}  // namespace
}  // namespace quorvia::scan
