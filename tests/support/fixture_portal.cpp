// Starting and steering the portal-fixture child process. The child dies with the
// test process (parent-death signal), so a crashed test never leaves a server behind.
#include "support/fixture_portal.h"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "portal/store/settings.h"
#include "portal/common/text.h"
#include "portal/common/url.h"
#include "quorvia_build_paths.h"

namespace quorvia::testing {

namespace {

// Checked before the fork, so that a missing build gives a clear message instead of a child that
// ends without reporting a port.
std::string fixture_program() {
  std::filesystem::path program = std::filesystem::path(QUORVIA_BIN_DIR) / "portal-fixture";
  if (!std::filesystem::exists(program)) {
    throw std::runtime_error("portal-fixture fehlt: " + program.string() +
                             " (cmake --build <build> --target portal-fixture)");
  }
  return program.string();
}

}  // namespace

FixturePortal::FixturePortal() : FixturePortal(Options{}) {}

FixturePortal::FixturePortal(const Options& options) {
  // args_ keeps the command line without a port, so restart() can use it again and start() adds
  // the port to a copy.
  args_ = {fixture_program()};
  args_.push_back("--root");
  args_.push_back(options.root.empty() ? std::string(QUORVIA_FIXTURE_DIR) + "/portal" : options.root);
  // The start year is passed only together with a number of sessions to generate; at 0 both are
  // left out.
  if (options.generate > 0) {
    args_.push_back("--generate");
    args_.push_back(std::to_string(options.generate));
    args_.push_back("--start-year");
    args_.push_back(std::to_string(options.start_year));
  }
  set_base_url_ = options.set_base_url;
  start(0);
}

// Forks the fixture and learns its port from the first line it prints. With 0 no port is passed
// and the fixture reports the one it has; restart() passes the former port. Returning normally
// means that the child runs and port_ is set.
void FixturePortal::start(int port) {
  std::vector<std::string> args = args_;
  if (port > 0) args.insert(args.end(), {"--port", std::to_string(port)});
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe fehlgeschlagen");
  pid_t parent = getpid();
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork fehlgeschlagen");
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the test process died before prctl() took effect, no death signal would come; the changed
    // parent id reveals that case.
    if (getppid() != parent) _exit(1);
    // The child's standard output becomes the pipe's write end, over which the port line reaches
    // the test process.
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    std::vector<char*> argv;
    // argv points into the strings of `args`, which must stay unchanged until execv().
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only when execv() failed. _exit() skips the exit handlers and static destructors
    // copied from the test process.
    _exit(127);
  }
  // The parent has to close its copy of the write end; otherwise the read below would never see
  // the end of the pipe if the child died without a line.
  close(fds[1]);
  std::string line;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  close(fds[0]);
  // A child that ended early leaves an empty or partial line, which gives no positive number. It
  // is then stopped and reaped before the exception.
  auto bound = text::parse_int(line);
  if (!bound || *bound <= 0) {
    stop();
    throw std::runtime_error("portal-fixture meldet keinen Port: \"" + line + "\"");
  }
  port_ = static_cast<int>(*bound);
  if (set_base_url_) {
    // Saved before it is replaced. stop() puts it back, so each restart saves and restores as a
    // pair.
    previous_base_url_ = portal::BASE_URL();
    portal::set_base_url(base_url());
    restore_base_url_ = true;
  }
}

// Comes back on the same port, so URLs handed out before stay valid. port_ changes only on a
// successful start and so survives failed tries. After the 100th failure the exception goes to the
// caller, with 99 × 50 ms, about 5 s, of pauses in between.
void FixturePortal::restart() {
  stop();
  // The port of the stopped server may take a moment to be free again.
  for (int attempt = 1;; ++attempt) {
    try {
      start(port_);
      return;
    } catch (const std::runtime_error&) {
      if (attempt >= 100) throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
}

FixturePortal::~FixturePortal() { stop(); }

std::string FixturePortal::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
// Ends in "/", so url() expects a relative path without a leading slash.
std::string FixturePortal::base_url() const { return origin() + "/sessionnet/bi/"; }
std::string FixturePortal::url(const std::string& relative) const { return base_url() + relative; }

// Sends one control request over a connection of its own; no answer within the limits or a status
// other than 200 throws, so callers need not check the result.
std::string FixturePortal::control(const std::string& path_and_query) const {
  httplib::Client client("127.0.0.1", port_);
  client.set_read_timeout(10, 0);
  auto res = client.Get(path_and_query.c_str());
  if (!res || res->status != 200) throw std::runtime_error("portal-fixture antwortet nicht auf " + path_and_query);
  return res->body;
}

// The log holds one JSON object per line. Missing fields become "" or 0.0, while a line that isn't
// JSON throws.
std::vector<LoggedRequest> FixturePortal::requests(bool clear) const {
  std::vector<LoggedRequest> out;
  for (const auto& line : text::splitlines(control(clear ? "/__log?clear=1" : "/__log"))) {
    if (line.empty()) continue;
    auto json = nlohmann::json::parse(line);
    out.push_back({json.value("method", ""), json.value("url", ""), json.value("user_agent", ""),
                   json.value("time", ""), json.value("t", 0.0)});
  }
  return out;
}

std::vector<LoggedRequest> FixturePortal::requests_for(const std::string& suffix) const {
  std::vector<LoggedRequest> out;
  for (auto& r : requests()) {
    // Moves the match out of the temporary list, which lives until the loop ends.
    if (text::ends_with(r.url, suffix)) out.push_back(std::move(r));
  }
  return out;
}

void FixturePortal::clear_log() const { control("/__log?clear=1"); }

// Matches `part` anywhere in the URL and also counts requests logged before the call; clear the
// log first to wait for a new one. The log is read at least once, even with a limit of 0, and
// running out of time returns false instead of throwing.
bool FixturePortal::wait_for_request(const std::string& part, std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    for (const auto& request : requests())
      if (request.url.find(part) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void FixturePortal::release() const { control("/__release"); }

// Status, times and delay are always sent; flags and texts only when set, and the size only along
// with a body.
void FixturePortal::set_fault(const std::string& target, const FixtureFault& fault) const {
  // Percent-encoded: the stand-in reads a "+" as itself, not as a blank.
  std::string query = "target=" + text::quote(target, "") + "&status=" + std::to_string(fault.status) +
                      "&times=" + std::to_string(fault.times) + "&delay_ms=" + std::to_string(fault.delay_ms);
  if (fault.drop) query += "&drop=1";
  if (fault.close) query += "&close=1";
  if (fault.head405) query += "&head405=1";
  if (fault.hold) query += "&hold=1";
  if (!fault.body.empty()) query += "&body=" + text::quote(fault.body, "") + "&size=" + std::to_string(fault.size);
  if (!fault.type.empty()) query += "&type=" + text::quote(fault.type, "");
  if (!fault.prefix.empty()) query += "&prefix=" + text::quote(fault.prefix, "");
  if (!fault.after.empty()) query += "&after=" + text::quote(fault.after, "");
  control("/__fault?" + query);
}

void FixturePortal::reset() const {
  control("/__reset");
  // Sent after the reset, so the revision ends at 0 in any case.
  set_revision(0);
}

void FixturePortal::set_revision(int revision) const { control("/__revision?value=" + std::to_string(revision)); }

void FixturePortal::remove_session(std::int64_t session_id) const {
  control("/__remove?session=" + std::to_string(session_id));
}

// Waits until the child has ended, which restart() needs before it asks for the same port. A
// repeated call does nothing, because pid_ and restore_base_url_ are cleared.
void FixturePortal::stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  if (restore_base_url_) {
    portal::set_base_url(previous_base_url_);
    restore_base_url_ = false;
  }
}

// For tests that start other programs: the base URL inside this process stays untouched, and child
// programs inherit the address through the environment. The caller owns the portal and must keep
// it alive as long as those programs use it.
std::unique_ptr<FixturePortal> generated_portal_for_programs(const std::string& folder, int sessions) {
  FixturePortal::Options options;
  options.set_base_url = false;
  options.root = folder;
  std::filesystem::create_directories(folder);
  options.generate = sessions;
  auto portal = std::make_unique<FixturePortal>(options);
  ::setenv("QUORVIA_BASE_URL", portal->base_url().c_str(), 1);
  return portal;
}

}  // namespace quorvia::testing
