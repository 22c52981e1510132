// The local web server. The HTTP side (cpp-httplib, a thread per connection) is a module
// opened by `serve` alone (portal/web/http_server_module.h); here every request is
// routed and answered. API requests run on a bounded set of read-only database
// connections, one request per connection at a time; nothing else is shared between
// requests but the request log. No route changes data: only
// GET reaches the API, and while bound to a loopback address a foreign Host header is
// refused so that a web page elsewhere cannot reach the API through DNS rebinding.
#include "portal/web/web_server.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "portal/common/stop_request.h"
#include "portal/common/errors.h"
#include "portal/common/failure_text.h"
#include "portal/common/files.h"
#include "portal/common/json_writer.h"
#include "portal/common/module_loader.h"
#include "portal/common/text.h"
#include "portal/common/url.h"
#include "portal/read/attendance_rankings.h"
#include "portal/read/links.h"
#include "portal/read/office_holders.h"
#include "portal/read/search.h"
#include "portal/read/sessions.h"
#include "portal/read/status_summary.h"
#include "portal/setup/database.h"
#include "portal/store/db.h"
#include "portal/store/document_store.h"
#include "portal/store/file_journal.h"
#include "portal/store/project_folder.h"
#include "portal/setup/schema.h"
#include "portal/store/settings.h"
#include "portal/web/http_server_module.h"
#include "portal/store/query_params.h"

namespace quorvia::portal {

namespace fs = std::filesystem;

namespace {

constexpr const char* DISPLAY_NAME =
    "Sichtwerk der Bürgerinformationen des Amtes Ostrel-Kelsand (keine Zusammenarbeit mit dem Amt)";
constexpr const char* JSON_TYPE = "application/json; charset=utf-8";
constexpr const char* HTML_TYPE = "text/html; charset=utf-8";

// A request parameter that cannot be read: the request answers 400.
struct BadParameter : std::runtime_error {
  using std::runtime_error::runtime_error;
};

HttpAnswer error_answer(int status, const std::string& reason) {
  HttpAnswer answer;
  answer.status = status;
  answer.reason = reason;
  answer.content_type = HTML_TYPE;
  const std::string code = std::to_string(status);
  answer.body = "<!DOCTYPE html>\n<html lang=\"de\"><head><meta charset=\"utf-8\"><title>Fehler " + code +
                "</title></head><body><h1>Fehler " + code + "</h1><p>" + text::html_escape(reason) +
                "</p></body></html>\n";
  return answer;
}

HttpAnswer send_json(const Record& value) {
  text::JsonStyle style;
  style.indent = -1;
  HttpAnswer answer;
  answer.content_type = JSON_TYPE;
  answer.body = text::dump_json(value, style);
  return answer;
}

HttpAnswer send_page(const PageRows& rows, const QueryParams& params, std::int64_t default_limit = DEFAULT_PAGE_LIMIT,
                     std::int64_t cap = MAX_UI_LIMIT) {
  return send_json(page_payload(rows, params, default_limit, cap).to_json());
}

std::int64_t id_parameter(const QueryParams& params) {
  const auto value = param_first(params, "id");
  if (!value) return 0;
  const auto id = text::parse_int(*value);
  if (!id) throw BadParameter("Parameter id ist keine ganze Zahl: " + *value);
  return *id;
}

HttpAnswer route(Connection& con, std::string_view path, const QueryParams& params) {
  if (path == "/api/summary") return send_json(summary(con));
  if (path == "/api/sessions") return send_page(query_sessions(con, params), params);
  if (path == "/api/documents") return send_page(query_documents(con, params), params);
  if (path == "/api/pages") return send_page(query_pages(con, params), params);
  if (path == "/api/entities") return send_page(query_entities(con, params), params);
  if (path == "/api/people") return send_page(query_people(con, params), params);
  if (path == "/api/attendance") return send_page(query_attendance_rankings(con, params), params);
  if (path == "/api/committees")
    return send_page(query_committees(con, params), params, COMMITTEE_PAGE_LIMIT, COMMITTEE_PAGE_CAP);
  if (path == "/api/links") return send_page(query_links(con, params), params);
  if (path == "/api/mandants") {
    Record list = Record::array();
    for (Record& item : query_mandants(con)) list.push_back(std::move(item));
    return send_json(list);
  }
  if (path == "/api/session") {
    Record detail = session_detail(con, id_parameter(params));
    return send_json(detail.is_object() ? detail : Record::object());
  }
  if (path == "/api/document") return serve_document(con, id_parameter(params));
  return error_answer(404, "API nicht gefunden");
}

// Appends one line; a line is one write on an O_APPEND descriptor, so lines of
// parallel requests never mix.
void log_line(const std::string& message) {
  try {
    const fs::path folder = LOG_DIR();
    make_project_folder(ROOT(), folder);  // never in a project folder that went away
    const std::string line = now_iso() + " | " + message + "\n";
    const int fd = files::open_append(folder / "server.log", 0666);
    ssize_t ignored = ::write(fd, line.data(), line.size());
    (void)ignored;
    ::close(fd);
  } catch (...) {
    // The request log never fails a request.
  }
}

bool is_loopback(std::string_view host) {
  const std::string lowered = text::ascii_lower(host);
  return lowered == "localhost" || lowered == "::1" || lowered == "[::1]" || text::starts_with(lowered, "127.");
}

const std::map<std::string, std::string>& content_types() {
  static const std::map<std::string, std::string> types = {
      {".html", "text/html; charset=utf-8"}, {".htm", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},   {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".json", "application/json; charset=utf-8"},
      {".map", "application/json; charset=utf-8"}, {".txt", "text/plain; charset=utf-8"},
      {".svg", "image/svg+xml"},              {".png", "image/png"},
      {".jpg", "image/jpeg"},                 {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},                  {".webp", "image/webp"},
      {".ico", "image/x-icon"},               {".woff", "font/woff"},
      {".woff2", "font/woff2"},               {".pdf", "application/pdf"},
      {".xml", "application/xml"},            {".csv", "text/csv; charset=utf-8"},
  };
  return types;
}

std::string type_of(const fs::path& path) {
  const auto& types = content_types();
  auto it = types.find(text::ascii_lower(path.extension().string()));
  return it == types.end() ? "application/octet-stream" : it->second;
}

// The request handler: GET dispatch, the API, stored files and the request log.
class PortalHandler {
 public:
  PortalHandler(std::string host, int port) : host_(std::move(host)), port_(port) {}

  // The port actually bound (the one asked for, or the free one chosen for 0); set before
  // the first connection is accepted.
  void set_port(int port) { port_ = port; }

  // Every request passes here before the library's own routing, which is never used.
  HttpAnswer handle(const QuorviaHttpRequest& req) const {
    const std::string method = req.method;
    if (is_loopback(host_) && !host_header_allowed(req.host, host_, port_))
      return error_answer(403, "Zugriff verweigert: unbekannter Host");
    // The decoded path whole: a path cut at an encoded NUL (%00) would name another file
    // than the one asked for.
    const std::string path(req.path, req.path_size);
    if (path.find('\0') != std::string::npos) return error_answer(400, "Ungültiger Pfad");
    if (method == "GET") return do_get(req, path);
    // HEAD is answered by the file service alone: an API path is no file.
    if (method == "HEAD") return serve_static(path);
    return error_answer(501, "Methode nicht unterstützt: " + method);
  }

  // The logging hook: one line per answer, without the client's address.
  static void log_request(const QuorviaHttpRequest& req, int status, std::size_t body_size) {
    const std::string size = body_size == 0 ? "-" : std::to_string(body_size);
    log_line("\"" + std::string(req.method) + " " + req.target + " " + req.version + "\" " + std::to_string(status) +
             " " + size);
  }

 private:
  HttpAnswer do_get(const QuorviaHttpRequest& req, const std::string& path) const {
    if (text::starts_with(path, "/api/")) {
      const std::string target = req.target;
      const std::size_t mark = target.find('?');
      const std::string query = mark == std::string::npos ? std::string() : target.substr(mark + 1);
      return handle_api(path, parse_api_query(query));
    }
    if (path == LOGO_PATH) return serve_logo();
    return serve_static(path);
  }

  // The project's own logo file, by the rule of the stored documents: a link there that leads
  // out of the project is no file of it.
  static HttpAnswer serve_logo() {
    const auto file = present_stored_file(std::string_view(LOGO_PATH).substr(1), ROOT());
    if (!file) return error_answer(404, "Datei nicht gefunden");
    return serve_file(*file, "image/svg+xml");
  }

  static HttpAnswer serve_static(const std::string& path) {
    const auto file = static_file_path(path, WEB_DIR());
    if (!file) return error_answer(404, "Datei nicht gefunden");
    return serve_file(*file, type_of(*file));
  }

  std::string host_;
  int port_;
};

// The program's side of the module interface.
struct ServerContext {
  PortalHandler handler;
  const ServerOptions& options;
};

void handle_request(void* context, const QuorviaHttpRequest* request, QuorviaHttpSend send, void* response) {
  HttpAnswer answer;
  try {
    answer = static_cast<const ServerContext*>(context)->handler.handle(*request);
  } catch (const std::exception& error) {
    answer = error_answer(500, "Interner Fehler: " + failure_text(error));
  }
  if (answer.status >= 400) log_line("code " + std::to_string(answer.status) + ", message " + answer.reason);
  const QuorviaHttpAnswer sent{answer.status,
                               answer.content_type.empty() ? "application/octet-stream" : answer.content_type.c_str(),
                               answer.content_disposition.c_str(),
                               answer.cache_control.c_str(),
                               answer.body.data(),
                               answer.body.size()};
  send(response, &sent);
}

void log_request(void*, const QuorviaHttpRequest* request, int status, std::size_t body_size) {
  PortalHandler::log_request(*request, status, body_size);
}

void announce_listening(void* context, int port) {
  static_cast<ServerContext*>(context)->handler.set_port(port);
  const ServerOptions& options = static_cast<const ServerContext*>(context)->options;
  std::cout << DISPLAY_NAME << " läuft auf http://" << options.host << ":" << port << "/" << std::endl;
  if (!is_loopback(options.host)) {
    std::cerr << "Warnung: Die lokale Datenbank ist über " << options.host << ":" << port
              << " ohne Passwort aus dem Netzwerk erreichbar." << std::endl;
  }
  std::cout << "Beenden mit Strg+C." << std::endl;
}

int stop_was_requested(void*) { return stop_requested() ? 1 : 0; }


// The database side of the API: as many read-only connections as the machine runs queries at
// once, each kept open from request to request. More requests wait, so a crowd of clients
// shares the cores instead of every query thrashing its own connection and page cache. A
// connection is opened again when the database file is another one (replaced, or another
// project), since an open connection would go on reading the old file.
//
// A returned connection wakes one waiting request, not all of them (every answer would wake
// every waiting connection thread, and a crowd of 64 clients spent its time in the
// scheduler). It is not reserved for the request that waited longest: on a busy machine it
// would then lie idle until that thread got a core, while a thread already running could
// use it at once; with 64 clients that halved the answers per second.
//
// At the end of serving (`close`) the waiting requests are let go, and the statements still
// running are interrupted until their connections are back: SQLite forgets an interrupt
// that arrives between two statements of a request, so it is repeated.
constexpr int READER_CACHE_KIB = 32768;

// A request the ending server no longer answers.
struct ServerEnding : std::runtime_error {
  ServerEnding() : std::runtime_error("Der Server wird beendet.") {}
};

class ReaderPool {
 public:
  explicit ReaderPool(std::size_t size) : slots_(size) {
    for (Slot& slot : slots_) free_.push_back(&slot);
  }

  template <class Fn>
  auto run(Fn&& fn) {
    Slot& slot = take();
    struct Give {
      ReaderPool& pool;
      Slot& slot;
      ~Give() { pool.give(slot); }
    } give{*this, slot};
    try {
      return fn(slot.open());
    } catch (const DatabaseError&) {
      if (closing_) throw ServerEnding();
      throw;
    }
  }

  // Lets the waiting requests go, refuses new ones and interrupts the running ones; returns
  // once every connection is back.
  void close() {
    std::unique_lock<std::mutex> lock(mutex_);
    closing_ = true;
    freed_.notify_all();
    while (free_.size() < slots_.size()) {
      for (Slot& slot : slots_) {
        if (std::find(free_.begin(), free_.end(), &slot) == free_.end()) slot.interrupt();
      }
      returned_.wait_for(lock, std::chrono::milliseconds(20));
    }
  }

 private:
  struct Slot {
    std::optional<Connection> con;
    std::mutex con_change;  // `con` is replaced only under it, and interrupted only under it
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;

    Connection& open() {
      const std::string wanted = DB_PATH().string();
      struct stat info {};
      const bool exists = ::stat(wanted.c_str(), &info) == 0;
      if (con && (!exists || wanted != path || info.st_dev != device || info.st_ino != inode)) reset();
      if (con && database_schema_version(*con) == DB_SCHEMA_VERSION) return *con;
      reset();
      // The start brought the file to the current format; a request only repeats that when
      // the file changed under the server (replaced, or rewritten by another program).
      {
        Connection writer = connect();
        if (database_schema_version(writer) != DB_SCHEMA_VERSION) init_db(writer);
      }
      if (::stat(wanted.c_str(), &info) != 0) throw std::runtime_error("Datenbank nicht gefunden: " + wanted);
      Connection reader = connect_readonly(SQLITE_TIMEOUT_SECONDS);
      // Kept from request to request, a connection holds the index pages that the summary and
      // the lists walk each time, instead of reading them again through SQLite's default 2 MB.
      reader.execute("PRAGMA cache_size = -" + std::to_string(READER_CACHE_KIB));
      {
        std::lock_guard<std::mutex> lock(con_change);
        con.emplace(std::move(reader));
      }
      path = wanted;
      device = info.st_dev;
      inode = info.st_ino;
      return *con;
    }

    void reset() {
      std::lock_guard<std::mutex> lock(con_change);
      con.reset();
    }

    void interrupt() {
      std::lock_guard<std::mutex> lock(con_change);
      if (con) sqlite3_interrupt(con->handle());
    }
  };

  Slot& take() {
    std::unique_lock<std::mutex> lock(mutex_);
    freed_.wait(lock, [&] { return !free_.empty() || closing_; });
    if (closing_) throw ServerEnding();
    // The connection used last: its cache holds the most.
    Slot* slot = free_.back();
    free_.pop_back();
    return *slot;
  }

  void give(Slot& slot) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      free_.push_back(&slot);
    }
    freed_.notify_one();
    if (closing_) returned_.notify_one();
  }

  std::vector<Slot> slots_;
  std::vector<Slot*> free_;
  std::mutex mutex_;
  std::condition_variable freed_;     // one waiting request per returned connection
  std::condition_variable returned_;  // the end of serving, waiting for every connection
  std::atomic<bool> closing_{false};
};

ReaderPool& reader_pool() {
  static ReaderPool pool(std::max(2u, std::thread::hardware_concurrency()));
  return pool;
}

void stop_serving(void*) { reader_pool().close(); }

}  // namespace

QueryParams parse_api_query(std::string_view query) {
  QueryParams params;
  for (auto& [key, value] : text::parse_query_pairs(query, true)) {
    if (value.empty()) continue;
    params[key].push_back(std::move(value));
  }
  return params;
}

HttpAnswer handle_api(std::string_view path, const QueryParams& params) {
  try {
    // A stored file whose steps a killed writer left pending is moved into place on the way
    // (see serve_document): that one route writes.
    if (path == "/api/document") {
      Connection con = connect();
      if (database_schema_version(con) != DB_SCHEMA_VERSION) init_db(con);
      return route(con, path, params);
    }
    return reader_pool().run([&](Connection& con) { return route(con, path, params); });
  } catch (const ServerEnding& error) {
    return error_answer(503, error.what());
  } catch (const BadParameter& error) {
    std::cerr << "Anfrage " << path << " abgelehnt: " << error.what() << std::endl;
    return error_answer(400, error.what());
  } catch (const std::exception& error) {
    std::cerr << "Anfrage " << path << " fehlgeschlagen: " << failure_text(error) << std::endl;
    return error_answer(500, "Interner Fehler: " + failure_text(error));
  }
}

HttpAnswer serve_document(Connection& con, std::int64_t document_id) {
  auto row = con.query_one("SELECT local_path, content_type, filename FROM documents WHERE id = ?",
                           {static_cast<long long>(document_id)});
  if (!row || row->str("local_path").empty()) return error_answer(404, "Dokument nicht lokal vorhanden");
  // A stored path leads only to a file of the project: no '..', nothing absolute outside it, and
  // no symbolic link in the store that points elsewhere.
  std::optional<fs::path> found;
  try {
    found = stored_project_file(row->str("local_path"), ROOT());
  } catch (const UserError&) {
    found.reset();
  }
  if (!found) return error_answer(404, "Dokument nicht lokal vorhanden");
  const fs::path& file = *found;
  const std::string type = row->str("content_type").empty() ? "application/octet-stream" : row->str("content_type");
  const std::string name = row->str("filename").empty() ? file.filename().string() : row->str("filename");
  std::error_code ec;
  if (!fs::is_regular_file(file, ec) && document_steps_pending(con)) {
    // A writer killed between its commit and its file steps left the file waiting in the
    // staging folder; it reaches its place now, not at the next scan.
    recover_document_store(con, false);
  }
  return serve_file(file, type, name);
}

HttpAnswer serve_file(const fs::path& path, std::string_view content_type, std::string_view download_name) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return error_answer(404, "Datei nicht gefunden");
  HttpAnswer answer;
  try {
    answer.body = files::read_file(path);
  } catch (const std::exception&) {
    return error_answer(404, "Datei nicht gefunden");
  }
  answer.content_type = std::string(content_type);
  if (!download_name.empty()) answer.content_disposition = content_disposition_inline(download_name);
  return answer;
}

std::string content_disposition_inline(std::string_view download_name) {
  std::u32string name;
  for (char32_t c : text::to_u32(download_name)) {
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) continue;  // control characters
    name.push_back(c);
  }
  std::string ascii;
  bool non_ascii = false;
  for (char32_t c : name) {
    if (c > 0x7e) {
      non_ascii = true;
      ascii.push_back('_');
    } else {
      if (c == '"' || c == '\\') ascii.push_back('\\');
      ascii.push_back(static_cast<char>(c));
    }
  }
  std::string value = "inline; filename=\"" + ascii + "\"";
  if (non_ascii) value += "; filename*=UTF-8''" + text::quote(text::to_u8(name), "");
  return value;
}

std::optional<fs::path> static_file_path(std::string_view request_path, const fs::path& web_dir) {
  if (request_path.empty() || request_path.front() != '/') return std::nullopt;
  fs::path relative;
  for (const auto& part : text::split(request_path.substr(1), "/")) {
    if (part.empty() || part == ".") continue;
    // Backslashes and NUL bytes have no business in a front-end path.
    if (part == ".." || part.find('\\') != std::string::npos || part.find('\0') != std::string::npos)
      return std::nullopt;
    relative /= part;
  }
  std::error_code ec;
  const fs::path base = fs::weakly_canonical(web_dir, ec);
  if (ec) return std::nullopt;
  fs::path candidate = fs::weakly_canonical(base / relative, ec);
  if (ec) return std::nullopt;
  if (fs::is_directory(candidate, ec)) candidate = fs::weakly_canonical(candidate / "index.html", ec);
  if (ec || !fs::is_regular_file(candidate, ec)) return std::nullopt;
  // Links may not lead out of the front-end folder.
  const fs::path inside = candidate.lexically_relative(base);
  if (inside.empty() || *inside.begin() == "..") return std::nullopt;
  return candidate;
}

bool host_header_allowed(std::string_view host_header, std::string_view bound_host, int port) {
  if (!is_loopback(bound_host)) return true;
  if (host_header.empty()) return true;  // clients of HTTP/1.0 send none; browsers always do
  const std::string host = text::ascii_lower(text::strip(host_header));
  const std::string suffix = ":" + std::to_string(port);
  for (const char* name : {"127.0.0.1", "localhost", "[::1]"}) {
    if (host == name + suffix) return true;
    if (port == 80 && host == name) return true;
  }
  return false;
}

int run_server(const ServerOptions& options) {
  {
    Connection con = connect();
    init_db(con);
    con.close();
  }
  std::string error;
  void* module = open_program_module("libquorvia_http_server.so", error);
  auto serve = reinterpret_cast<QuorviaHttpServe>(library_symbol(module, "quorvia_http_serve"));
  if (!serve)
    throw UserError("Der Webserver kann nicht geladen werden (" + (error.empty() ? "unvollständig" : error) + ").");

  ServerContext context{PortalHandler(options.host, options.port), options};
  const QuorviaHttpServer server{.context = &context,
                                 .handle = handle_request,
                                 .log = log_request,
                                 .listening = announce_listening,
                                 .stop_requested = stop_was_requested,
                                 .stopping = stop_serving,
                                 .keep_alive = 1,
                                 .max_body = 0};
  const int result = serve(options.host.c_str(), options.port, &server);
  if (result == 1) {
    throw UserError("Server kann nicht auf " + options.host + ":" + std::to_string(options.port) +
                    " starten (Adresse belegt oder ungültig).");
  }
  if (result != 0) throw UserError("Der Webserver konnte nicht gestartet werden.");
  std::cout << "\nServer beendet." << std::endl;
  return 0;
}

}  // namespace quorvia::portal
