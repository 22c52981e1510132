// The local web server: static front-end files from WEB_DIR, the read-only JSON API
// under /api/ and the locally stored documents. Answers are built here as plain
// records so that they can be checked without a network; the HTTP library stays in
// web_server.cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "portal/store/query_params.h"

namespace quorvia::portal {

class Connection;

inline constexpr const char* DEFAULT_SERVER_HOST = "127.0.0.1";
inline constexpr int DEFAULT_SERVER_PORT = 8765;
inline constexpr const char* LOGO_PATH = "/assets/logo/quorvia-logo.svg";

struct ServerOptions {
  std::string host = DEFAULT_SERVER_HOST;
  int port = DEFAULT_SERVER_PORT;
};

// One answer of a local server: status, headers of interest (empty: not sent) and body.
// `reason` (German) is the text of an error answer, shown in its body and written to the
// request log.
struct HttpAnswer {
  int status = 200;
  std::string content_type;
  std::string content_disposition;
  std::string body;
  std::string reason;
  std::string cache_control;
};

// The query string as parameters: every key with its values in order, empty values dropped.
QueryParams parse_api_query(std::string_view query);

// Routes one API path on one of the server's read-only connections, which are kept between
// requests and opened again when the database file changed (set up first when its format
// differs); waits while all are busy. Unknown paths answer 404, a
// non-numeric id 400, a request the ending server interrupted or no longer runs 503, any
// other failure 500.
HttpAnswer handle_api(std::string_view path, const QueryParams& params);
// The stored file of a document: 404 without a row or stored path, or without the file.
HttpAnswer serve_document(Connection& con, std::int64_t document_id);
// A whole file with its type and, when named, an inline download name.
HttpAnswer serve_file(const std::filesystem::path& path, std::string_view content_type,
                      std::string_view download_name = {});
// "inline; filename=\"…\"" in printable ASCII, plus filename*=UTF-8''… for other names.
std::string content_disposition_inline(std::string_view download_name);

// The file under `web_dir` that a request path names; nothing for "..", absolute
// paths, links leading outside `web_dir`, and missing files. A folder gives its index.html.
std::optional<std::filesystem::path> static_file_path(std::string_view request_path,
                                                      const std::filesystem::path& web_dir);
// Whether a Host header may reach a server bound to `bound_host`:`port` (checked only
// for loopback addresses, against DNS rebinding).
bool host_header_allowed(std::string_view host_header, std::string_view bound_host, int port);

// Sets up the database, serves until Ctrl+C or SIGTERM (the portal's stop request), returns 0.
// At the stop, running queries are interrupted, and it returns only after every
// connection's thread has ended. A database of a newer format stops before the server listens.
int run_server(const ServerOptions& options);

}  // namespace quorvia::portal
