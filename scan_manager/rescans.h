// The pre-scan and the rescans. The pre-scan reads the session calendar from this month
// to the end of next year, scrapes every session from today on and every calendar
// session that is new or undated, runs the logical checks and records its success in
// data/prescan_state.json. The rescan runs the pre-scan, then scans known sessions
// again in one of three scopes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "scan_manager/flow_steps.h"
#include "scan_manager/manager_args.h"

namespace quorvia::scan {

struct PrescanResult {
  std::int64_t calendar_sessions = 0;
  std::int64_t scanned_sessions = 0;
  std::int64_t new_sessions = 0;
  std::int64_t new_documents = 0;
  std::int64_t new_appearances = 0;
};

// Sessions to scrape, ascending: stored ones dated on or after `reference`, the discovered
// ones that are not stored, stored without a readable date, or dated on or after `reference`,
// and every session whose page a run could not read (store/unread_sessions.h).
std::vector<std::int64_t> prescan_target_ids(portal::Connection& con, const std::set<std::int64_t>& discovered_ids,
                                             const Date& reference);

// The pre-scan itself (its own scan run of mode "prescan"); writes the state file on success.
PrescanResult prescan_future_sessions(const ManagerArgs& args, const FlowSteps& steps = default_flow_steps());

// data/prescan_state.json under `root`, replaced whole; returns its path.
std::filesystem::path write_prescan_state(const std::filesystem::path& root, const std::string& reference_date,
                                          const std::string& finished_at, const PrescanResult& result);

// Why the `prescan` command must not write into the project's database, or nothing. The desktop
// starts it by itself every day, so it never changes a database's format: an existing file that
// is newer, older or lacks a core table waits for the user's agreement (the desktop's readiness
// check) or a writer the user starts, and the reason says so; one that cannot be read gives the
// failure alone. A missing database is created as by any writer, and the journal of an
// interrupted writer is played back as any writer would (store/db.h), not refused.
std::optional<std::string> prescan_refusal();

// The `prescan` command: refused with a German message (exit code 1, nothing written to the
// database) while prescan_refusal() has a reason, else the pre-scan.
int managed_prescan(const ManagerArgs& args, const FlowSteps& steps = default_flow_steps());
int managed_rescan(const ManagerArgs& args, const FlowSteps& steps = default_flow_steps());

}  // namespace quorvia::scan
