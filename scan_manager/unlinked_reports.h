// The internal review pages under cache/unlinked_tables: seven sortable table pages of
// OCR hyphenation cases, reviewer history, source profiles, internal logical notices and
// the deadline check, plus their index. No page of the system links here; the report
// server serves the folder and takes the decisions the pages post.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quorvia::portal { class Connection; }

namespace quorvia::scan {

// Bumping it makes the next server start rebuild the pages.
inline constexpr std::string_view UNLINKED_REPORT_VERSION = "6";
inline constexpr std::string_view UNLINKED_REPORT_DIR = "cache/unlinked_tables";
inline constexpr std::string_view UNLINKED_REPORT_VERSION_FILE = ".report-version";

struct UnlinkedReportsResult {
  std::filesystem::path output;  // index.html
  std::int64_t joined_words = 0;
  std::int64_t unresolved_words = 0;
  std::int64_t uppercase_hyphenated_words = 0;
  std::int64_t decision_history = 0;
  std::int64_t profiles = 0;
  std::int64_t logical_notices = 0;
  std::int64_t deadline_checks = 0;
};

// The pages folder of a project root.
std::filesystem::path unlinked_reports_dir(const std::filesystem::path& project_root);

// Whether the folder holds a complete build of the current version.
bool unlinked_reports_current(const std::filesystem::path& project_root);

// Rewrites the folder whole. The version file goes first and comes back last, so a build
// that dies half-way leaves a folder the next server start rebuilds. `generated_at`
// empty means now. Creates the OCR tables when missing; the caller commits.
UnlinkedReportsResult build_unlinked_reports(portal::Connection& con, const std::filesystem::path& project_root,
                                             const std::string& generated_at = {});

// The index page of the seven pages (title, file name, row count in the pages' order).
struct UnlinkedIndexEntry {
  std::string file;
  std::string title;
  std::int64_t rows = 0;
};
std::string render_unlinked_index(const std::string& generated_at, const std::vector<UnlinkedIndexEntry>& entries);

// Line context of one occurrence (text before and after the line break) in a document text.
struct LineContext {
  std::string before;
  std::string after;
};
LineContext line_context(std::string_view text, std::int64_t line_no, std::string_view right_fragment);

}  // namespace quorvia::scan
