// The internal report server: serves the review pages of cache/unlinked_tables on
// 127.0.0.1 and stores the decisions their checkboxes post, then re-processes the
// affected documents one by one and rebuilds the pages in the background. The pages
// themselves belong to unlinked_reports; the decisions to the OCR analysis.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "scan_manager/manager_args.h"

namespace quorvia::scan {

// Bodies are read up to this many bytes; a longer one fails to parse.
inline constexpr std::size_t MAX_DECISION_BODY = 64000;

// Whether a POST may change data: a JSON content type (parameters allowed), the Host
// "127.0.0.1:<port>" and, when sent, the Origin "http://127.0.0.1:<port>". Any page
// the user visits can post a form to 127.0.0.1 or reach it under its own name by DNS
// rebinding; neither can meet all three.
bool decision_post_allowed(std::string_view content_type, std::string_view host, std::string_view origin,
                           bool origin_sent, int port);

// Prepares the pages, serves until Ctrl+C and returns the index URL. Prints the URL
// once the port is bound; opens it in the browser 0.25 s later when asked.
std::string run_internal_reports_server(const std::filesystem::path& project_root, int port, bool open_browser);

// `internal-reports`: no writer lock, no run log.
int managed_internal_reports(const ManagerArgs& args);

}  // namespace quorvia::scan
