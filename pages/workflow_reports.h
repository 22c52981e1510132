// The workflow reports of the desktop's working tools, each a sortable table page below
// cache/ in the project root: the agenda-item completeness matrix, the paragraph-wise
// comparison of two document versions and the annual report of a saved report profile.
// The builders only read the database; the desktop picks the connection and the thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pages/report_kit.h"

namespace quorvia::portal { class Connection; }

namespace quorvia::pages {

// A saved report holds at most this many rows of its query.
inline constexpr std::int64_t SAVED_REPORT_ROW_LIMIT = 5000;

// Writes cache/workflow_reports/top-vollstaendigkeit/index.html and returns its absolute
// path. Empty mandant or committee: all; date_from/date_to bound the session dates
// (inclusive) where given. An empty `generated_at` stamps the current time.
std::filesystem::path build_top_completeness_report(portal::Connection& con, const std::filesystem::path& project_root,
                                                    std::string_view mandant = {}, std::string_view committee = {},
                                                    std::string_view date_from = {}, std::string_view date_to = {},
                                                    std::string_view generated_at = {});

// Compares two versions of a document (the lower id is the older one) and writes
// cache/document_comparisons/<low>-<high>/index.html. Fails with a UserError when either
// document is missing from the database.
std::filesystem::path build_document_comparison_report(portal::Connection& con,
                                                       const std::filesystem::path& project_root,
                                                       std::pair<std::int64_t, std::int64_t> document_ids,
                                                       std::string_view generated_at = {});

// The finance or attendance report of a saved profile (a record as list_report_profiles
// gives it: id, name, report_type, mandant, report_year) written to
// cache/saved_reports/<profile id>/index.html. Fails with a UserError on an unsupported
// report type or a profile without a whole-number id.
std::filesystem::path build_saved_report(portal::Connection& con, const std::filesystem::path& project_root,
                                         const RowRecord& profile, std::string_view generated_at = {});

// --- parts the builders share with the desktop and the tests ---

// The address a row opens: the session's local page (file: URL) when it has been written,
// else the stored portal address when it is http(s), else "".
std::string _session_href(const std::filesystem::path& project_root, std::int64_t session_id,
                          std::string_view source_url);

// True for agenda titles that need no Vorlage (reports, announcements, formalities).
bool is_procedural_top(std::string_view title);

// A stored text as its paragraphs: blank-line blocks when there are three or more, else
// non-blank lines when there are three or more, else sentences; white space collapsed.
std::vector<std::string> _paragraphs(std::string_view text);

struct ComparisonRow {
  std::int64_t sequence = 0;
  std::string change;      // "Unverändert", "Geändert", "Nur ältere Fassung", "Nur neuere Fassung"
  std::string similarity;  // "86 %", or "" for one-sided rows
  std::string older;
  std::string newer;
  bool operator==(const ComparisonRow&) const = default;
};

// The comparison rows of two paragraph lists.
std::vector<ComparisonRow> compare_paragraphs(const std::vector<std::string>& older,
                                              const std::vector<std::string>& newer);

// The character similarity of two paragraphs as shown: a whole per cent, halves to even.
std::string similarity_label(std::string_view older, std::string_view newer);

}  // namespace quorvia::pages
