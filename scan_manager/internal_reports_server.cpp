// The internal report server on cpp-httplib. Request threads, the re-process worker, the
// rebuild thread and the browser timer share one reference-counted state, so no thread
// ever reaches freed memory; at Ctrl+C the listener stops, the background threads are
// told to end after their current step and are joined before the state goes away.
// Every database write of the server happens under `write_lock`; the rebuild only reads.
//
// Re-process worker:  idle --start--> running --(queue empty | failed step | error | stop)--> idle
// The worker decides to end while holding `write_lock`, so a decision stored just before
// can never slip between its last look at the queue and its end.
// Rebuild thread:     idle --request--> building --(no request meanwhile)--> idle
//                                          ^---(request during the build)---/
#include "scan_manager/internal_reports_server.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <iostream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "analysis/ocr_normalization/ocr_normalization.h"
#include "pages/report_kit.h"
#include "portal/common/stop_request.h"
#include "portal/common/errors.h"
#include "portal/common/text.h"
#include "portal/setup/database.h"
#include "portal/store/db.h"
#include "portal/setup/schema.h"
#include "portal/store/settings.h"
#include "portal/web/thread_per_connection.h"
#include "portal/web/web_server.h"
#include "scan_manager/run_environment.h"
#include "scan_manager/unlinked_reports.h"

extern char** environ;

namespace quorvia::scan {

namespace fs = std::filesystem;

namespace {

constexpr const char* JSON_TYPE = "application/json; charset=utf-8";
constexpr const char* DECISION_PATH = "/api/hyphenation-decision";
constexpr const char* REVERT_PATH = "/api/hyphenation-revert";
constexpr const char* LOG_NAME = "internal-reports.log";

struct ServerState {
  fs::path root;
  fs::path pages;
  fs::path log_path;
  int port = 0;

  std::mutex write_lock;

  std::mutex reprocess_state_lock;
  bool reprocess_running = false;
  std::thread reprocess_thread;

  std::mutex rebuild_state_lock;
  bool rebuild_requested = false;
  bool rebuild_running = false;
  std::thread rebuild_thread;

  std::atomic<bool> stopping{false};
};
using State = std::shared_ptr<ServerState>;

// One line per write on an O_APPEND descriptor, so lines of parallel threads never mix.
// A log that cannot be written is ignored.
void append_log(const ServerState& state, const std::string& message) {
  try {
    const std::string line = portal::now_iso() + " | " + message + "\n";
    const int fd = ::open(state.log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return;
    ssize_t ignored = ::write(fd, line.data(), line.size());
    (void)ignored;
    ::close(fd);
  } catch (...) {
  }
}

void log_request_error(const ServerState& state, const httplib::Request& req, const std::string& message) {
  append_log(state, req.remote_addr + " | " + message);
}

std::string json_text(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void send_json(httplib::Response& res, int status, const nlohmann::ordered_json& value) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(json_text(value), JSON_TYPE);
}

void send_error(const ServerState& state, const httplib::Request& req, httplib::Response& res, int status,
                const std::string& message) {
  log_request_error(state, req, std::to_string(status) + " " + message);
  nlohmann::ordered_json body;
  body["ok"] = false;
  body["error"] = message;
  send_json(res, status, body);
}

// --- background work ---

void request_rebuild(const State& state);

void rebuild_loop(State state) {
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(state->rebuild_state_lock);
      if (!state->rebuild_requested || state->stopping) {
        state->rebuild_running = false;
        return;
      }
      state->rebuild_requested = false;
    }
    try {
      portal::Connection con = portal::connect();
      build_unlinked_reports(con, state->root);
      con.commit();
      con.close();
    } catch (const std::exception& error) {
      append_log(*state, std::string("Berichtsaufbau fehlgeschlagen: ") + error.what());
    } catch (...) {
      append_log(*state, "Berichtsaufbau fehlgeschlagen: unbekannter Fehler");
    }
  }
}

void request_rebuild(const State& state) {
  std::lock_guard<std::mutex> guard(state->rebuild_state_lock);
  state->rebuild_requested = true;
  if (state->rebuild_running || state->stopping) return;
  if (state->rebuild_thread.joinable()) state->rebuild_thread.join();  // ended already
  state->rebuild_running = true;
  state->rebuild_thread = std::thread(rebuild_loop, state);
}

void stop_worker(ServerState& state) {
  std::lock_guard<std::mutex> guard(state.reprocess_state_lock);
  state.reprocess_running = false;
}

void reprocess_loop(State state) {
  bool processed_any = false;
  bool request = false;
  try {
    for (;;) {
      std::lock_guard<std::mutex> write(state->write_lock);
      portal::Connection con = portal::connect();
      analysis::ensure_ocr_schema(con);
      const auto open = con.scalar_int(
          "SELECT COUNT(*) FROM ocr_decision_reprocess_queue WHERE status IN ('pending', 'processing')");
      if (open.value_or(0) == 0 || state->stopping) {
        con.close();
        std::lock_guard<std::mutex> guard(state->reprocess_state_lock);
        state->reprocess_running = false;
        request = processed_any && !state->stopping;
        break;
      }
      const analysis::ReprocessQueueCounts counts =
          analysis::process_hyphenation_reprocess_queue(con, state->root, portal::now_iso(), 1);
      con.close();
      processed_any = processed_any || counts.processed > 0;
      if (counts.failed > 0) {
        std::lock_guard<std::mutex> guard(state->reprocess_state_lock);
        state->reprocess_running = false;
        request = processed_any;
        break;
      }
    }
  } catch (const std::exception& error) {
    append_log(*state, std::string("OCR-Hintergrundaktualisierung fehlgeschlagen: ") + error.what());
    stop_worker(*state);
  } catch (const portal::Interrupted&) {
    // Ctrl+C: the queue keeps what is left for the next start.
    stop_worker(*state);
  } catch (...) {
    append_log(*state, "OCR-Hintergrundaktualisierung fehlgeschlagen: unbekannter Fehler");
    stop_worker(*state);
  }
  // No lock is taken after the flag is cleared: a new starter may already be joining this thread.
  if (request) request_rebuild(state);
}

void start_reprocess_worker(const State& state) {
  std::lock_guard<std::mutex> guard(state->reprocess_state_lock);
  if (state->reprocess_running || state->stopping) return;
  if (state->reprocess_thread.joinable()) state->reprocess_thread.join();  // ended already
  state->reprocess_running = true;
  state->reprocess_thread = std::thread(reprocess_loop, state);
}

void join_background(const State& state) {
  state->stopping = true;
  for (;;) {
    std::thread worker;
    {
      std::lock_guard<std::mutex> guard(state->reprocess_state_lock);
      worker = std::move(state->reprocess_thread);
    }
    if (!worker.joinable()) break;
    worker.join();
  }
  for (;;) {
    std::thread rebuild;
    {
      std::lock_guard<std::mutex> guard(state->rebuild_state_lock);
      rebuild = std::move(state->rebuild_thread);
    }
    if (!rebuild.joinable()) break;
    rebuild.join();
  }
}

// Starts xdg-open and waits for its verdict, giving up the wait (not the browser) when
// the server stops.
void open_browser_later(const State& state, const std::string& url) {
  for (int i = 0; i < 5 && !state->stopping; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (state->stopping) return;
  pid_t pid = 0;
  std::vector<char*> argv{const_cast<char*>("xdg-open"), const_cast<char*>(url.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const int rc = posix_spawnp(&pid, "xdg-open", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    append_log(*state, "Browser konnte nicht geöffnet werden: " + url + " (" + std::strerror(rc) + ")");
    return;
  }
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return;
    if (state->stopping) {
      // Collected later by nobody; the process ends soon and init reaps it.
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    append_log(*state, "Browser konnte nicht geöffnet werden: " + url + " (xdg-open Exitcode " +
                           std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")");
}

// --- requests ---

std::string media_type(std::string_view content_type) {
  const std::size_t semicolon = content_type.find(';');
  return text::ascii_lower(text::strip(content_type.substr(0, semicolon)));
}

// The body as a JSON object, or a German refusal.
nlohmann::json parse_body(const std::string& body) {
  if (!text::is_valid_utf8(body)) throw UserError("Die Anfrage ist kein gültiger UTF-8-Text.");
  nlohmann::json value = nlohmann::json::parse(body, nullptr, false);
  if (value.is_discarded()) throw UserError("Die Anfrage ist kein gültiges JSON.");
  if (!value.is_object()) throw UserError("Die Anfrage ist kein JSON-Objekt.");
  return value;
}

// A field as text: absent and null are empty, numbers and booleans as JSON writes them.
std::string text_field(const nlohmann::json& body, const char* key) {
  auto found = body.find(key);
  if (found == body.end() || found->is_null()) return {};
  if (found->is_string()) return found->get<std::string>();
  return found->dump();
}

std::int64_t history_id_of(const nlohmann::json& body) {
  auto found = body.find("history_id");
  if (found == body.end() || found->is_null()) return 0;
  if (found->is_number_integer()) return found->get<std::int64_t>();
  if (found->is_string()) {
    const std::string value = text::strip(found->get<std::string>());
    if (value.empty()) return 0;
    if (const auto number = text::parse_int(value)) return *number;
  }
  throw UserError("Die Änderungsnummer (history_id) ist keine ganze Zahl.");
}

void handle_post(const State& state, const httplib::Request& req, httplib::Response& res, const std::string& body) {
  nlohmann::json input;
  try {
    input = parse_body(body);
  } catch (const UserError& error) {
    send_error(*state, req, res, 400, error.what());
    return;
  }
  const bool revert = req.path == REVERT_PATH;
  nlohmann::ordered_json reply;
  try {
    std::int64_t history_id = 0;
    if (revert) history_id = history_id_of(input);
    std::lock_guard<std::mutex> write(state->write_lock);
    portal::Connection con = portal::connect();
    portal::with_transaction(con, [&](portal::Connection&) {
      reply["ok"] = true;
      if (revert) {
        const auto counts = analysis::revert_hyphenation_decision(con, history_id, portal::now_iso());
        reply["history_id"] = counts.history_id;
        reply["exceptions"] = counts.exceptions;
        reply["documents"] = 0;
        reply["queued_documents"] = counts.queued_documents;
        reply["occurrences"] = 0;
      } else {
        const auto counts =
            analysis::save_hyphenation_decision(con, text::strip(text_field(input, "word")),
                                                text::strip(text_field(input, "decision")), portal::now_iso());
        reply["exceptions"] = counts.exceptions;
        reply["documents"] = 0;
        reply["queued_documents"] = counts.queued_documents;
        reply["occurrences"] = counts.occurrences;
      }
    });
    con.close();
  } catch (const UserError& error) {
    send_error(*state, req, res, 400, error.what());
    return;
  } catch (const std::exception& error) {
    send_error(*state, req, res, 500, std::string("Speichern fehlgeschlagen: ") + error.what());
    return;
  } catch (const portal::Interrupted&) {
    send_error(*state, req, res, 500, "Speichern fehlgeschlagen: Server wird beendet.");
    return;
  }
  send_json(res, 200, reply);
  start_reprocess_worker(state);
}

std::string type_of(const fs::path& path) {
  const std::string extension = text::ascii_lower(path.extension().string());
  if (extension == ".html" || extension == ".htm") return "text/html; charset=utf-8";
  if (extension == ".json") return JSON_TYPE;
  if (extension == ".css") return "text/css; charset=utf-8";
  if (extension == ".js") return "text/javascript; charset=utf-8";
  if (extension == ".csv") return "text/csv; charset=utf-8";
  if (extension == ".svg") return "image/svg+xml";
  if (extension == ".png") return "image/png";
  if (extension == ".txt" || extension.empty()) return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

void serve_static(const ServerState& state, const httplib::Request& req, httplib::Response& res) {
  const auto file = portal::static_file_path(req.path, state.pages);
  if (file) {
    portal::HttpAnswer answer = portal::serve_file(*file, type_of(*file));
    if (answer.status == 200) {
      res.status = 200;
      res.set_header("Cache-Control", "no-cache");
      res.set_content(std::move(answer.body), answer.content_type);
      return;
    }
  }
  res.status = 404;
  res.set_content("Datei nicht gefunden\n", "text/plain; charset=utf-8");
}

bool host_allowed(const httplib::Request& req, int port) {
  return text::ascii_lower(text::strip(req.get_header_value("Host"))) == "127.0.0.1:" + std::to_string(port);
}

void prepare_pages(const fs::path& root) {
  if (unlinked_reports_current(root)) return;
  portal::Connection con = portal::connect();
  portal::init_db(con);
  build_unlinked_reports(con, root);
  con.commit();
  con.close();
}

}  // namespace

bool decision_post_allowed(std::string_view content_type, std::string_view host, std::string_view origin,
                           bool origin_sent, int port) {
  const std::string authority = "127.0.0.1:" + std::to_string(port);
  if (media_type(content_type) != "application/json") return false;
  if (text::ascii_lower(text::strip(host)) != authority) return false;
  if (origin_sent && text::ascii_lower(text::strip(origin)) != "http://" + authority) return false;
  return true;
}

std::string run_internal_reports_server(const fs::path& project_root, int port, bool open_browser) {
  auto state = std::make_shared<ServerState>();
  state->root = project_root;
  state->pages = unlinked_reports_dir(project_root);
  state->log_path = portal::LOG_DIR() / LOG_NAME;
  std::error_code ec;
  fs::create_directories(portal::LOG_DIR(), ec);
  prepare_pages(project_root);

  httplib::Server server;
  // A connection thread holds the server object, so shutdown waits for every one of them;
  // the socket time-outs bound that wait.
  server.new_task_queue = [] { return new portal::ThreadPerConnection(std::nullopt); };
  server.set_keep_alive_max_count(1);
  server.set_read_timeout(5, 0);
  server.set_write_timeout(5, 0);
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });

  const int bound = port > 0 ? (server.bind_to_port("127.0.0.1", port) ? port : -1)
                             : server.bind_to_any_port("127.0.0.1");
  if (bound <= 0) {
    throw UserError("Der interne Berichtserver kann nicht auf 127.0.0.1:" + std::to_string(std::max(0, port)) +
                    " starten (Adresse belegt oder ungültig).");
  }
  state->port = bound;

  server.set_pre_routing_handler([state](const httplib::Request& req, httplib::Response& res) {
    if (req.method == "POST") {
      if (!decision_post_allowed(req.get_header_value("Content-Type"), req.get_header_value("Host"),
                                 req.get_header_value("Origin"), req.has_header("Origin"), state->port)) {
        send_error(*state, req, res, 403, "Anfrage nicht erlaubt.");
        return httplib::Server::HandlerResponse::Handled;
      }
      if (req.target != DECISION_PATH && req.target != REVERT_PATH) {
        send_error(*state, req, res, 404, "Unbekannter interner Aufruf.");
        return httplib::Server::HandlerResponse::Handled;
      }
      return httplib::Server::HandlerResponse::Unhandled;  // the body is read by the route
    }
    if (!host_allowed(req, state->port)) {
      res.status = 403;
      res.set_content("Anfrage nicht erlaubt.\n", "text/plain; charset=utf-8");
      log_request_error(*state, req, "403 Anfrage nicht erlaubt.");
    } else if (req.method == "GET" || req.method == "HEAD") {
      serve_static(*state, req, res);
    } else {
      res.status = 405;
      res.set_content("Methode nicht erlaubt.\n", "text/plain; charset=utf-8");
    }
    return httplib::Server::HandlerResponse::Handled;
  });

  const auto post_route = [state](const httplib::Request& req, httplib::Response& res,
                                  const httplib::ContentReader& reader) {
    // Longer bodies are cut, not refused by size: the cut text then fails to parse.
    std::size_t limit = MAX_DECISION_BODY;
    if (req.has_header("Content-Length")) {
      const auto declared = text::parse_int(req.get_header_value("Content-Length"));
      limit = declared ? static_cast<std::size_t>(std::clamp<std::int64_t>(*declared, 0, MAX_DECISION_BODY)) : 0;
    }
    std::string body;
    reader([&body, limit](const char* data, std::size_t length) {
      if (body.size() < limit) body.append(data, std::min(length, limit - body.size()));
      return true;
    });
    handle_post(state, req, res, body);
  };
  server.Post(DECISION_PATH, post_route);
  server.Post(REVERT_PATH, post_route);

  server.set_logger([state](const httplib::Request& req, const httplib::Response& res) {
    const std::string size = res.body.empty() ? "-" : std::to_string(res.body.size());
    append_log(*state, req.remote_addr + " | \"" + req.method + " " + req.target + " " + req.version + "\" " +
                           std::to_string(res.status) + " " + size);
  });

  start_reprocess_worker(state);

  const std::string url = "http://127.0.0.1:" + std::to_string(bound) + "/index.html";
  std::thread browser;
  if (open_browser) browser = std::thread(open_browser_later, state, url);
  std::cout << url << std::endl;

  std::atomic<bool> finished{false};
  std::thread watcher([&server, &finished] {
    while (!finished.load()) {
      // stop() before the listening loop runs is lost; wait for the loop.
      if (portal::stop_requested() && server.is_running()) {
        server.stop();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  });
  server.listen_after_bind();
  finished.store(true);
  watcher.join();
  join_background(state);
  if (browser.joinable()) browser.join();
  return url;
}

int managed_internal_reports(const ManagerArgs& args) {
  const fs::path root = configure_project_root(args.project_root);
  run_internal_reports_server(root, static_cast<int>(std::clamp<std::int64_t>(args.port, 0, 65535)),
                              !args.no_browser);
  return 0;
}

}  // namespace quorvia::scan
