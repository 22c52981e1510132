// The completeness reports of a full rescan, built from the inventory marks of the
// sessions (per session, an overview by year, mandant and committee, and the document
// changes since the previous run, with a snapshot for the next one).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quorvia::portal {
class Connection;
}

namespace quorvia::analysis {

// Writes the completeness reports under `report_root` (latest, overview and changes as
// JSON, CSV and HTML, and snapshots/run-<run_id>.json) for the sessions in the given
// order, and returns the report payload with "overview" and "changes" added. Reads the
// database only; a folder or file that cannot be written raises, files written before stay.
nlohmann::ordered_json generate_report(portal::Connection& con, const std::filesystem::path& report_root,
                                       std::int64_t run_id, const std::vector<std::int64_t>& session_ids,
                                       const std::string& generated_at);

}  // namespace quorvia::analysis
