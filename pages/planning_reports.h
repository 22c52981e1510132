// The local pages about land-use planning procedures below cache/planning_reports: the case file
// of one procedure, the deadline calendar, the municipality map and the small viewer page that
// shows one stored PDF. The builders only read the database; what a procedure holds and how it
// is evaluated belongs to the subject analysis, the table machinery to the shared table page.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pages/report_kit.h"

namespace quorvia::portal { class Connection; }

namespace quorvia::pages {

// Relative to the project root.
inline constexpr std::string_view PLANNING_REPORT_DIR = "cache/planning_reports";
inline constexpr std::string_view MUNICIPALITY_BOUNDARY_FILE = "assets/maps/amt-ostrel-kelsand-municipalities.geojson";

// Writes cache/planning_reports/documents/<id>/index.html for the document of `row`
// (`document_id`, `local_path`; title from `subject_title`, `document`, `document_title`) and
// returns its absolute path; nothing when the row lacks a document id or stored path, or the
// stored file does not exist.
std::optional<std::filesystem::path> local_document_viewer_path(const std::filesystem::path& project_root,
                                                                const RowRecord& row);
// The row address of a table page in `page_dir`: the relative link to the row's viewer page
// (written on the way), or "" when the document has none.
std::string document_viewer_link(const std::filesystem::path& project_root, const std::filesystem::path& page_dir,
                                 const RowRecord& row);

// cases/<24 hex of sha256(case key)>.html; a procedure without active documents is refused
// ("Für dieses Verfahren wurden keine aktiven Dokumente gefunden.") before anything is written.
std::filesystem::path build_planning_case_report(portal::Connection& con, const std::filesystem::path& project_root,
                                                 std::string_view case_key, std::string_view generated_at = {});
// fristenkalender.html with the deadlines of all procedures.
std::filesystem::path build_planning_deadline_report(portal::Connection& con,
                                                     const std::filesystem::path& project_root,
                                                     std::string_view generated_at = {});

// Where the boundary file is looked for, in order: the project root, beside the program, the
// source tree.
std::vector<std::filesystem::path> municipality_boundary_candidates(const std::filesystem::path& project_root);
// bebauungsplaene-karte.html; without a boundary file "Die lokalen Gemeindegrenzen fehlen.".
std::filesystem::path build_planning_map_report(portal::Connection& con, const std::filesystem::path& project_root,
                                                std::string_view generated_at = {});
// The same with the candidate files given.
std::filesystem::path build_planning_map_report(portal::Connection& con, const std::filesystem::path& project_root,
                                                std::string_view generated_at,
                                                const std::vector<std::filesystem::path>& boundary_candidates);

}  // namespace quorvia::pages
