// The internal report server, on the HTTP module of the local web server
// (portal/web/http_server_module.h), which only the serving commands load. Request threads,
// the re-process worker, the rebuild thread and the browser timer share one reference-counted
// state, so no thread ever reaches freed memory; at Ctrl+C the listener stops, the background
// threads are told to end after their current step and are joined before the state goes away.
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

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "analysis/ocr_normalization/ocr_normalization.h"
#include "pages/report_kit.h"
#include "portal/common/errors.h"
#include "portal/common/failure_text.h"
#include "portal/common/files.h"
#include "portal/common/module_loader.h"
#include "portal/common/stop_request.h"
#include "portal/common/text.h"
#include "portal/setup/database.h"
#include "portal/setup/schema.h"
#include "portal/store/db.h"
#include "portal/store/project_folder.h"
#include "portal/store/settings.h"
#include "portal/web/http_server_module.h"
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

// Each background thread receives its own shared_ptr to this record. The two thread members still
// have to be joined or moved out before the record is destroyed, because destroying a joinable
// std::thread terminates the program; join_background sees to that.
struct ServerState {
  fs::path root;
  fs::path pages;
  fs::path log_path;
  // Stays 0 until on_listening stores the bound port. The Host and Origin checks compare with it,
  // so a request to the real port would be refused before then.
  int port = 0;

  // The worker holds this for a whole step, so a POST may wait that long. Where both are needed,
  // write_lock is taken first and reprocess_state_lock inside it; taking them the other way round
  // could deadlock.
  std::mutex write_lock;

  std::mutex reprocess_state_lock;
  // Guarded by reprocess_state_lock, as is the thread handle. False means that the thread, if
  // there was one, has left its loop and can be joined with little wait.
  bool reprocess_running = false;
  std::thread reprocess_thread;

  std::mutex rebuild_state_lock;
  // A flag and not a counter: three requests during one build lead to one further build, which
  // covers them all.
  bool rebuild_requested = false;
  bool rebuild_running = false;
  std::thread rebuild_thread;

  // Atomic because the loops and the browser wait read it without a common lock. It is set once,
  // in join_background, and not reset.
  std::atomic<bool> stopping{false};
};
using State = std::shared_ptr<ServerState>;

using Request = QuorviaHttpRequest;

using Answer = portal::HttpAnswer;

// An absent header and an empty one both come back as empty text; where the difference matters, as
// for Origin, the caller asks the request itself.
std::string header_value(const Request& req, const char* name) {
  const char* value = req.header(&req, name);
  return value ? value : "";
}

// One line per write on an O_APPEND descriptor, so lines of parallel threads never mix.
// A log that cannot be written is ignored.
void append_log(const ServerState& state, const std::string& message) {
  try {
    // The whole line is put together first so that it goes out in a single write call.
    const std::string line = portal::now_iso() + " | " + message + "\n";
    const int fd = files::open_append(state.log_path, 0666);
    ssize_t ignored = ::write(fd, line.data(), line.size());
    (void)ignored;
    ::close(fd);
  } catch (...) {
  }
}

void log_request_error(const ServerState& state, const Request& req, const std::string& message) {
  append_log(state, std::string(req.remote_addr) + " | " + message);
}

std::string json_text(const nlohmann::ordered_json& value) {
  // Compact output with umlauts left as UTF-8. The replace handler puts U+FFFD in place of invalid
  // bytes; the default handler would throw, for instance on an error message that quotes a badly
  // encoded file name.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void send_json(Answer& res, int status, const nlohmann::ordered_json& value) {
  res.status = status;
  res.cache_control = "no-store";
  res.content_type = JSON_TYPE;
  res.body = json_text(value);
}

void send_error(const ServerState& state, const Request& req, Answer& res, int status,
                const std::string& message) {
  // Logs the same text the client gets, with the status in front, such as "400 Die Anfrage ist
  // kein JSON-Objekt.".
  log_request_error(state, req, std::to_string(status) + " " + message);
  nlohmann::ordered_json body;
  body["ok"] = false;
  body["error"] = message;
  send_json(res, status, body);
}

// --- background work ---

void request_rebuild(const State& state);

// Takes the state by value, so the thread keeps it alive by itself. Checking the request and
// clearing rebuild_running happen under one lock: a request made just before is seen here, and one
// made just after finds the flag false and starts a new thread.
void rebuild_loop(State state) {
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(state->rebuild_state_lock);
      if (!state->rebuild_requested || state->stopping) {
        state->rebuild_running = false;
        return;
      }
      // Cleared before the build, not after it: a request that arrives while pages are being
      // written sets it again and causes another round, so its data is not missed.
      state->rebuild_requested = false;
    }
    try {
      portal::Connection con = portal::connect();
      build_unlinked_reports(con, state->root);
      con.commit();
      con.close();
    } catch (const std::exception& error) {
      // A failed build is logged and the loop goes on to its next check. Without a new request the
      // thread then ends, so the failure is not retried on its own.
      append_log(*state, std::string("Berichtsaufbau fehlgeschlagen: ") + failure_text(error));
    } catch (...) {
      append_log(*state, "Berichtsaufbau fehlgeschlagen: unbekannter Fehler");
    }
  }
}

void request_rebuild(const State& state) {
  std::lock_guard<std::mutex> guard(state->rebuild_state_lock);
  state->rebuild_requested = true;
  // A running thread will see the flag just set, so no second one is needed; once stopping is set,
  // no new thread may appear behind join_background.
  if (state->rebuild_running || state->stopping) return;
  // Joining while holding the lock cannot deadlock: rebuild_running is false, so the old thread
  // has passed its last use of this lock. The join is needed because assigning to a joinable
  // std::thread terminates the program.
  if (state->rebuild_thread.joinable()) state->rebuild_thread.join();  // ended already
  state->rebuild_running = true;
  state->rebuild_thread = std::thread(rebuild_loop, state);
}

// Used where the loop was left by an exception. Without it the flag would stay true and
// start_reprocess_worker would refuse to start a worker again.
void stop_worker(ServerState& state) {
  std::lock_guard<std::mutex> guard(state.reprocess_state_lock);
  state.reprocess_running = false;
}

void reprocess_loop(State state) {
  bool processed_any = false;
  bool request = false;
  try {
    for (;;) {
      // Taken anew in each round and released at its end, so a waiting POST can get in between two
      // steps instead of waiting for the whole queue.
      std::lock_guard<std::mutex> write(state->write_lock);
      portal::Connection con = portal::connect();
      analysis::ensure_ocr_schema(con);
      // Rows in 'processing' count as open too, so one left in that state by a run that broke off
      // still keeps the worker from ending as if the queue were empty.
      const auto open = con.scalar_int(
          "SELECT COUNT(*) FROM ocr_decision_reprocess_queue WHERE status IN ('pending', 'processing')");
      if (open.value_or(0) == 0 || state->stopping) {
        con.close();
        std::lock_guard<std::mutex> guard(state->reprocess_state_lock);
        state->reprocess_running = false;
        // With nothing processed the pages would not change, so no rebuild is asked for. An
        // example is the start of the server with an empty queue: count 0, request false, thread
        // ends.
        request = processed_any && !state->stopping;
        break;
      }
      const analysis::ReprocessQueueCounts counts =
          analysis::process_hyphenation_reprocess_queue(con, state->root, portal::now_iso(), 1);
      con.close();
      processed_any = processed_any || counts.processed > 0;
      // Ends the worker instead of looping, since a failing row that stays open would otherwise be
      // tried again without pause. What is left waits for the next accepted decision or the next
      // server start; steps that did succeed still get their rebuild.
      if (counts.failed > 0) {
        std::lock_guard<std::mutex> guard(state->reprocess_state_lock);
        state->reprocess_running = false;
        request = processed_any;
        break;
      }
    }
  } catch (const std::exception& error) {
    append_log(*state, std::string("OCR-Hintergrundaktualisierung fehlgeschlagen: ") + failure_text(error));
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
  // A worker already running picks up the new rows by itself, because it looks at the queue again
  // before it ends.
  if (state->reprocess_running || state->stopping) return;
  if (state->reprocess_thread.joinable()) state->reprocess_thread.join();  // ended already
  state->reprocess_running = true;
  state->reprocess_thread = std::thread(reprocess_loop, state);
}

// Stops the re-process worker first and the rebuild second, because the worker may request a
// rebuild as its last act. Each loop ends when it finds no thread left to join.
void join_background(const State& state) {
  state->stopping = true;
  for (;;) {
    std::thread worker;
    {
      std::lock_guard<std::mutex> guard(state->reprocess_state_lock);
      // The handle is moved out under the lock but joined after the lock is released: the worker
      // needs the same lock to clear its flag, so joining inside would deadlock.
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
  // A pause of 5 times 50 ms, a quarter of a second, cut into pieces so that a stop is noticed
  // within about 50 ms.
  for (int i = 0; i < 5 && !state->stopping; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (state->stopping) return;
  pid_t pid = 0;
  // posix_spawnp wants non-const pointers but does not change the strings, hence the casts. The
  // url outlives the call because std::thread keeps its own copy of it.
  std::vector<char*> argv{const_cast<char*>("xdg-open"), const_cast<char*>(url.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The three standard streams go to /dev/null so that messages of the browser do not mix with the
  // server's console output.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const int rc = posix_spawnp(&pid, "xdg-open", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself and does not report through errno, so rc is what
  // gets turned into text.
  if (rc != 0) {
    append_log(*state, "Browser konnte nicht geöffnet werden: " + url + " (" + files::error_text(rc) + ")");
    return;
  }
  int status = 0;
  for (;;) {
    // WNOHANG returns 0 while xdg-open still runs; a blocking wait could not react to stopping and
    // would hold up the server's end.
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return;
    if (state->stopping) {
      // Collected later by nobody; the process ends soon and init reaps it.
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // An end by signal has no exit code and is logged as -1.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    append_log(*state, "Browser konnte nicht geöffnet werden: " + url + " (xdg-open Exitcode " +
                           std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")");
}

// --- requests ---

std::string media_type(std::string_view content_type) {
  // Without a semicolon find returns npos and substr keeps the whole text. "Application/JSON;
  // charset=utf-8" becomes "application/json".
  const std::size_t semicolon = content_type.find(';');
  return text::ascii_lower(text::strip(content_type.substr(0, semicolon)));
}

// The body as a JSON object, or a German refusal.
nlohmann::json parse_body(const std::string& body) {
  if (!text::is_valid_utf8(body)) throw UserError("Die Anfrage ist kein gültiger UTF-8-Text.");
  // The false turns exceptions off, so broken or empty input comes back as a discarded value and
  // is refused with the German line below instead of a parser message.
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
  // The number 12 becomes "12" and true becomes "true"; an array or object becomes its JSON text.
  return found->dump();
}

// Absent, null and blank text give 0, which is passed on for revert_hyphenation_decision to judge.
// 17 and " 17 " both give 17, while 17.5, true or "abc" throw a UserError, which handle_post
// answers with 400.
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

void handle_post(const State& state, const Request& req, Answer& res, const std::string& body) {
  nlohmann::json input;
  try {
    input = parse_body(body);
  } catch (const UserError& error) {
    send_error(*state, req, res, 400, failure_text(error));
    return;
  }
  // answer_request lets only the two known paths through, so whatever is not the revert call is a
  // decision.
  const bool revert = std::string_view(req.path, req.path_size) == REVERT_PATH;
  nlohmann::ordered_json reply;
  try {
    std::int64_t history_id = 0;
    // Read before the lock is taken, so a malformed number is refused without waiting for the
    // worker's current step.
    if (revert) history_id = history_id_of(input);
    std::lock_guard<std::mutex> write(state->write_lock);
    portal::Connection con = portal::connect();
    // The reply is filled inside the transaction but sent only after the transaction and the close
    // have returned. If either throws, the half-filled reply is dropped and the client gets an
    // error instead of ok.
    portal::with_transaction(con, [&](portal::Connection&) {
      reply["ok"] = true;
      if (revert) {
        const auto counts = analysis::revert_hyphenation_decision(con, history_id, portal::now_iso());
        reply["history_id"] = counts.history_id;
        reply["exceptions"] = counts.exceptions;
        // Fixed at 0, since no document is processed during the request; queued_documents tells
        // how many wait for the worker.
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
    // A UserError is answered with 400 as a fault of the input, any other exception with 500.
    send_error(*state, req, res, 400, failure_text(error));
    return;
  } catch (const std::exception& error) {
    send_error(*state, req, res, 500, std::string("Speichern fehlgeschlagen: ") + failure_text(error));
    return;
  } catch (const portal::Interrupted&) {
    send_error(*state, req, res, 500, "Speichern fehlgeschlagen: Server wird beendet.");
    return;
  }
  send_json(res, 200, reply);
  // Comes after the try block, when write_lock is free again, and runs even if nothing was queued;
  // the worker then finds an empty queue and ends.
  start_reprocess_worker(state);
}

std::string type_of(const fs::path& path) {
  // Lower-cased first, so "INDEX.HTML" is served as HTML too.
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

void serve_static(const ServerState& state, const Request& req, Answer& res) {
  const auto file = portal::static_file_path(std::string_view(req.path, req.path_size), state.pages);
  if (file) {
    portal::HttpAnswer answer = portal::serve_file(*file, type_of(*file));
    // A refused path, a missing file and any other status than 200 all end in the same plain 404
    // below, so the client does not learn which it was.
    if (answer.status == 200) {
      res.status = 200;
      // The browser may keep a page but must ask again before using it, so a page rebuilt after a
      // decision is not hidden by an old copy.
      res.cache_control = "no-cache";
      res.content_type = answer.content_type;
      res.body = std::move(answer.body);
      return;
    }
  }
  res.status = 404;
  res.content_type = "text/plain; charset=utf-8";
  res.body = "Datei nicht gefunden\n";
}

// Only the numeric address with the port passes: "localhost:8765" is refused even if the server
// listens on 8765. on_listening therefore prints and opens the numeric form.
bool host_allowed(const Request& req, int port) {
  return text::ascii_lower(text::strip(req.host)) == "127.0.0.1:" + std::to_string(port);
}

void plain_answer(Answer& res, int status, const char* text) {
  res.status = status;
  res.content_type = "text/plain; charset=utf-8";
  res.body = text;
}

// POSTs only reach the two decision calls, and only from the server's own pages; every
// other request is a GET or HEAD of a page.
Answer answer_request(const State& state, const Request& req) {
  Answer res;
  const std::string_view method = req.method;
  if (method == "POST") {
    // The raw pointer is kept because a missing Origin is accepted, while one sent empty is
    // compared and refused.
    const char* origin = req.header(&req, "Origin");
    if (!decision_post_allowed(header_value(req, "Content-Type"), req.host, origin ? origin : "", origin != nullptr,
                               state->port)) {
      send_error(*state, req, res, 403, "Anfrage nicht erlaubt.");
    } else if (std::string_view(req.target) != DECISION_PATH && std::string_view(req.target) != REVERT_PATH) {
      send_error(*state, req, res, 404, "Unbekannter interner Aufruf.");
    } else {
      handle_post(state, req, res, std::string(req.body, req.body_size));
    }
  } else if (!host_allowed(req, state->port)) {
    plain_answer(res, 403, "Anfrage nicht erlaubt.\n");
    log_request_error(*state, req, "403 Anfrage nicht erlaubt.");
  } else if (method == "GET" || method == "HEAD") {
    serve_static(*state, req, res);
  } else {
    plain_answer(res, 405, "Methode nicht erlaubt.\n");
  }
  return res;
}

// The program's side of the module interface.
struct ServerContext {
  State state;
  bool open_browser = false;
  std::string url;
  std::thread browser;
};

void handle_request(void* context, const Request* request, QuorviaHttpSend send, void* response) {
  const State& state = static_cast<ServerContext*>(context)->state;
  Answer answer;
  try {
    // Assigned only on success; if answer_request throws, answer is still empty and becomes a
    // plain 500 whose details go to the log alone.
    answer = answer_request(state, *request);
  } catch (const std::exception& error) {
    plain_answer(answer, 500, "Interner Fehler.\n");
    log_request_error(*state, *request, std::string("500 ") + failure_text(error));
  }
  // Holds pointers into answer and copies nothing, so answer must stay unchanged until send has
  // returned.
  const QuorviaHttpAnswer sent{
      answer.status,      answer.content_type.c_str(), answer.content_disposition.c_str(), answer.cache_control.c_str(),
      answer.body.data(), answer.body.size()};
  send(response, &sent);
}

void log_request(void* context, const Request* req, int status, std::size_t body_size) {
  // An empty body is logged as "-", so a line ends in "200 5120" or in "404 -".
  const std::string size = body_size == 0 ? "-" : std::to_string(body_size);
  append_log(*static_cast<ServerContext*>(context)->state, std::string(req->remote_addr) + " | \"" + req->method + " " +
                                                              req->target + " " + req->version + "\" " +
                                                              std::to_string(status) + " " + size);
}

void on_listening(void* context, int port) {
  auto& server = *static_cast<ServerContext*>(context);
  // Must come first, as the checks and the address below depend on it. The reported port also
  // covers a request for port 0, where the system picks a free one.
  server.state->port = port;
  // Takes up queue entries that an earlier run left open, without waiting for a new decision.
  start_reprocess_worker(server.state);
  server.url = "http://127.0.0.1:" + std::to_string(port) + "/index.html";
  if (server.open_browser) server.browser = std::thread(open_browser_later, server.state, server.url);
  std::cout << server.url << std::endl;
}

int stop_was_requested(void*) { return portal::stop_requested() ? 1 : 0; }

void prepare_pages(const fs::path& root) {
  // Pages that are still current are served as they are, and the database is not opened for them.
  if (unlinked_reports_current(root)) return;
  // Runs before the server listens and before any background thread exists, so it needs no
  // write_lock. init_db comes ahead of the build because the build reads the tables.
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
  // An HTML form cannot send this type, and a script of another origin must first ask with
  // OPTIONS, which answer_request turns down with 405.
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
  try {
    // Never anew where the project went away: that throws FolderGone, which ends the server.
    portal::make_project_folder(project_root, portal::LOG_DIR());
  } catch (const fs::filesystem_error&) {
    // A log that cannot be written is ignored (append_log); the pages below say why they cannot.
  }
  prepare_pages(project_root);

  std::string error;
  void* module = portal::open_program_module("libquorvia_http_server.so", error);
  auto serve = reinterpret_cast<QuorviaHttpServe>(portal::library_symbol(module, "quorvia_http_serve"));
  // An empty error text means that the module was opened but lacks the entry function, reported as
  // "unvollständig".
  if (!serve) {
    throw UserError("Der interne Berichtserver kann nicht geladen werden (" +
                    (error.empty() ? std::string("unvollständig") : error) + ").");
  }
  ServerContext context{state, open_browser, {}, {}};
  // One request per connection; serving ends only after every connection thread has ended.
  const QuorviaHttpServer server{.context = &context,
                                 .handle = handle_request,
                                 .log = log_request,
                                 .listening = on_listening,
                                 .stop_requested = stop_was_requested,
                                 .stopping = nullptr,
                                 .keep_alive = 0,
                                 .max_body = MAX_DECISION_BODY};
  // Blocks until serving ends; the callbacks above run during this call.
  const int result = serve("127.0.0.1", port, &server);
  if (result == 1) {
    throw UserError("Der interne Berichtserver kann nicht auf 127.0.0.1:" + std::to_string(std::max(0, port)) +
                    " starten (Adresse belegt oder ungültig).");
  }
  // Before the browser join, because it sets stopping: otherwise that join would wait until
  // xdg-open ends by itself.
  join_background(state);
  if (context.browser.joinable()) context.browser.join();
  // Checked only after the joins, since throwing with context.browser still joinable would
  // terminate the program.
  if (result != 0) throw UserError("Der interne Berichtserver konnte nicht gestartet werden.");
  return context.url;
}

int managed_internal_reports(const ManagerArgs& args) {
  const fs::path root = configure_project_root(args.project_root, portal::ProjectStart::Existing);
  // Clamped before the cast so that a large 64-bit value is not cut to some other port: 70000
  // becomes 65535 and -1 becomes 0.
  run_internal_reports_server(root, static_cast<int>(std::clamp<std::int64_t>(args.port, 0, 65535)),
                              !args.no_browser);
  return 0;
}

}  // namespace quorvia::scan
