// Bodies of the thin commands. They add nothing to the portal core's commands but the
// project root, the run log and, for `status`, the read-only status connection.
#include "scan_manager/thin_commands.h"

#include <iostream>

#include "portal/common/failure_text.h"
#include "portal/common/files.h"
#include "portal/common/json_writer.h"
#include "portal/common/text.h"
#include "portal/read/status_summary.h"
#include "portal/scan/scan_status.h"
#include "portal/setup/database.h"
#include "portal/store/db.h"
#include "portal/store/file_journal.h"
#include "portal/store/settings.h"
#include "scan_manager/command_line.h"
#include "scan_manager/run_log.h"

namespace quorvia::scan {

int managed_status(const ManagerArgs& args) {
  configure_project_root(args.project_root, portal::ProjectStart::Existing);
  // The read-only connection would fail too, but only with SQLite's words.
  portal::require_database();
  portal::finish_document_steps();
  portal::Connection con = connect_readonly();
  const portal::StatusSummary summary = portal::summary(con);
  try {
    portal::record_scan_status_data(summary, "manager-status");
  } catch (const files::FolderGone&) {
    throw;
  } catch (const std::exception& error) {
    // Neither the history nor its log could be written (a project on a read-only disk): the status
    // is what was asked for, and the history row is only its trace.
    std::cerr << "Der Scanstand-Verlauf " << portal::scan_status_path().string()
              << " wurde nicht ergänzt: " << text::as_sentence(failure_text(error)) << std::endl;
  }
  std::cout << text::dump_json(summary) << std::endl;
  con.close();
  return 0;
}

int managed_maintenance(const ManagerArgs& args) {
  const auto root = configure_project_root(args.project_root, portal::ProjectStart::Existing);
  return with_run_log("maintain", [&] {
    std::cout << APP_TITLE << ": Wartung startet in " << root.string() << std::endl;
    call_portal({"maintain"});
    return 0;
  });
}

int managed_export_reports(const ManagerArgs& args) {
  const auto root = configure_project_root(args.project_root, portal::ProjectStart::Existing);
  return with_run_log("reports", [&] {
    std::cout << APP_TITLE << ": Reports werden aktualisiert in " << root.string() << std::endl;
    call_portal({"export-reports", "--source", "manager-gui"});
    return 0;
  });
}

int managed_historical_memberships(const ManagerArgs& args) {
  configure_project_root(args.project_root, portal::ProjectStart::Existing);
  std::vector<std::string> portal_args = {"crawl-historical-memberships", "--polite-delay", number_arg(args.delay),
                                          "--progress-every", number_arg(args.progress_every)};
  if (!args.period.empty()) portal_args.insert(portal_args.end(), {"--period", args.period});
  if (args.limit != 0) portal_args.insert(portal_args.end(), {"--limit", number_arg(args.limit)});
  if (args.refresh_existing) portal_args.push_back("--refresh-existing");
  if (args.quiet) portal_args.push_back("--quiet");
  call_portal(portal_args);
  return 0;
}

int managed_serve(const ManagerArgs& args) {
  configure_project_root(args.project_root, portal::ProjectStart::Existing);
  call_portal({"serve", "--host", args.host, "--port", number_arg(args.port)});
  return 0;
}

}  // namespace quorvia::scan
