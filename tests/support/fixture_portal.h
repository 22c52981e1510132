// Test helper around the portal-fixture program: starts it as a child process on
// 127.0.0.1 (a free port), points BASE_URL() at it, and gives tests its request log
// and scripted faults. Stopping (or destruction) ends the child and restores the
// previous base URL.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvia::testing {

struct LoggedRequest {
  std::string method;
  std::string url;  // path and query as requested
  std::string user_agent;
  std::string time;  // ISO 8601, UTC, milliseconds
  double t = 0;      // seconds since the epoch
};

struct FixtureFault {
  int status = 0;      // answer with this status (404, 410, 429, 500, 503, ...)
  int times = -1;      // how many requests the fault applies to; -1 = all
  int delay_ms = 0;    // wait before answering
  bool drop = false;   // send headers, then close the connection mid-body
  bool close = false;  // close the connection without any answer (a server whose page crashes)
  bool head405 = false;  // answer HEAD requests with 405 (GET stays normal)
  // The request is logged and then held unanswered until release() (at most a minute): the
  // program waits inside it while the test changes what the program finds next.
  bool hold = false;
  // Status 200 with a misbehaving body: "maintenance", "garbage", "html_error", "huge",
  // "gzip_bomb", "trickle", "long_name" (see tests/portal_fixture/main.cpp).
  std::string body{};
  long long size = 0;
  // The declared Content-Type of such a body instead of its own; "maintenance" with a type other
  // than HTML ("text/plain") is the notice as plain text.
  std::string type{};
  std::string prefix{};  // bytes that begin a "huge" or "gzip_bomb" body
  // The fault holds only from the request after the first one whose path and query contain
  // this (a portal going into maintenance right after answering such a page); empty: at once.
  std::string after{};
};

class FixturePortal {
 public:
  struct Options {
    std::string root;  // fixture folder; empty = tests/fixtures/portal
    int generate = 0;  // > 0: synthesise a portal of this many sessions
    int start_year = 2024;
    bool set_base_url = true;  // point BASE_URL() at the fixture while it runs
  };

  FixturePortal();  // the hand-written fixture portal
  explicit FixturePortal(const Options& options);
  ~FixturePortal();
  FixturePortal(const FixturePortal&) = delete;
  FixturePortal& operator=(const FixturePortal&) = delete;

  int port() const { return port_; }
  std::string origin() const;    // "http://127.0.0.1:<port>"
  std::string base_url() const;  // origin + "/sessionnet/bi/"
  // Absolute URL of a path relative to the base URL (e.g. "si0057.php?__ksinr=812").
  std::string url(const std::string& relative) const;

  std::vector<LoggedRequest> requests(bool clear = false) const;
  // Requests whose URL (path and query) ends with `suffix`.
  std::vector<LoggedRequest> requests_for(const std::string& suffix) const;
  void clear_log() const;
  // Waits until a logged request's URL (path and query) contains `part`; false when `limit` ran out.
  bool wait_for_request(const std::string& part, std::chrono::milliseconds limit = std::chrono::seconds(60)) const;
  // Answers every request held by a fault with `hold`.
  void release() const;
  // `target`: path relative to the base URL or absolute path, with or without query (a path
  // without query stands for every query of it that has no fault of its own: a script in
  // maintenance, "getfile.php" for every file); "*" every address that has no fault of its own
  // (a portal in maintenance).
  void set_fault(const std::string& target, const FixtureFault& fault) const;
  void reset() const;  // faults, log and revision
  // From 1 on, generated files change: every third gets new bytes, every seventh a new name.
  void set_revision(int revision) const;
  // From now on the calendar months no longer list the session and its page (and its
  // attendance tab) answer 404, as for a session deleted from the portal; reset() undoes it.
  void remove_session(std::int64_t session_id) const;
  void stop();
  // Starts the stopped portal again at the same address (port), as a portal back after an
  // outage: the same pages, a fresh log and no faults. Waits until the port is free again.
  void restart();

 private:
  std::string control(const std::string& path_and_query) const;
  void start(int port);

  std::vector<std::string> args_;
  bool set_base_url_ = true;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string previous_base_url_;
  bool restore_base_url_ = false;
};

// A generated portal of `sessions` sessions alone, without the hand-written pages (served from
// the folder `folder`, made empty here), with QUORVIA_BASE_URL pointing at it for the programs a
// test starts; this process's BASE_URL() is left as it is.
std::unique_ptr<FixturePortal> generated_portal_for_programs(const std::string& folder, int sessions);

}  // namespace quorvia::testing
