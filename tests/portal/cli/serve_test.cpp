// `quorvia serve` as a running program: its start and end lines, answers over real
// connections (raw requests, so paths reach the server exactly as written), methods
// and Host headers that are refused, the warning for a network address, the request
// log, and the refusal of a newer database format before listening.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "portal/common/files.h"
#include "portal/common/text.h"
#include "portal/setup/database.h"
#include "portal/store/db.h"
#include "portal/store/settings.h"
#include "portal/web/web_server.h"
#include "support/free_port.h"
#include "support/fixture_portal.h"
#include "support/quorvia_process.h"
#include "support/temp_project.h"

namespace quorvia::portal {
namespace {

using test_support::TempProject;
using testing::QuorviaProcess;
namespace fs = std::filesystem;

struct RawAnswer {
  int status = 0;
  std::string head;
  std::string body;
};

// Sends `request` as written and reads the answer to the end of the connection.
RawAnswer raw_request(int port, const std::string& request) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  RawAnswer answer;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return answer;
  }
  ssize_t sent = send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  (void)sent;
  std::string all;
  char buffer[8192];
  ssize_t n;
  while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) all.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  const std::size_t split = all.find("\r\n\r\n");
  answer.head = all.substr(0, split);
  answer.body = split == std::string::npos ? std::string() : all.substr(split + 4);
  if (all.size() > 12) answer.status = std::atoi(all.substr(9, 3).c_str());
  return answer;
}

RawAnswer get(int port, const std::string& target, const std::string& host = "") {
  const std::string host_line = host.empty() ? "127.0.0.1:" + std::to_string(port) : host;
  return raw_request(port, "GET " + target + " HTTP/1.1\r\nHost: " + host_line + "\r\nConnection: close\r\n\r\n");
}

class Serve : public ::testing::Test {
 protected:
  TempProject project;
  int port = test_support::free_port();
  std::unique_ptr<QuorviaProcess> server;

  void start(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"serve", "--port", std::to_string(port)};
    args.insert(args.end(), extra.begin(), extra.end());
    server = std::make_unique<QuorviaProcess>(args, project.root());
    std::string line;
    ASSERT_TRUE(server->read_line(line)) << server->err();
    EXPECT_EQ(line,
              "Sichtwerk der Bürgerinformationen des Amtes Ostrel-Kelsand (keine Zusammenarbeit mit dem Amt) läuft auf "
              "http://" + (extra.empty() ? std::string("127.0.0.1") : extra.back()) + ":" + std::to_string(port) + "/");
    ASSERT_TRUE(server->read_line(line));
    EXPECT_EQ(line, "Beenden mit Strg+C.");
  }
  void stop() {
    server->signal(SIGINT);
    EXPECT_EQ(server->wait(), 0) << server->err();
    EXPECT_TRUE(text::ends_with(server->out(), "Beenden mit Strg+C.\n\nServer beendet.\n")) << server->out();
  }
};

TEST_F(Serve, AnswersRefusesAndEndsOnCtrlC) {
  {
    Connection con = project.connect();
    con.execute("INSERT INTO documents (id, url, first_seen_at, last_seen_at) VALUES (5, 'u5', 'x', 'x')");
    con.commit();
  }
  start();
  RawAnswer summary = get(port, "/api/summary");
  EXPECT_EQ(summary.status, 200);
  EXPECT_EQ(summary.body.rfind("{\"sessions\": 0, \"documents\": 1,", 0), 0u) << summary.body;
  EXPECT_NE(summary.head.find("Content-Length: " + std::to_string(summary.body.size())), std::string::npos);
  EXPECT_EQ(text::ascii_lower(summary.head).find("access-control"), std::string::npos);

  RawAnswer slash = get(port, "/api/summary/");
  EXPECT_EQ(slash.status, 404);
  EXPECT_NE(slash.body.find("API nicht gefunden"), std::string::npos);
  EXPECT_EQ(get(port, "/api/session?id=abc").status, 400);
  EXPECT_EQ(get(port, "/api/summary").status, 200);
  EXPECT_EQ(get(port, "/api/document?id=5").status, 404);

  for (const char* target : {"/api/../data/quorvia.sqlite", "/../data/quorvia.sqlite", "/%2e%2e/data/quorvia.sqlite",
                             "/%2E%2E%2Fdata%2Fquorvia.sqlite", "/API/summary"}) {
    EXPECT_EQ(get(port, target).status, 404) << target;
  }
  EXPECT_EQ(get(port, "/api/summary", "evil.example:" + std::to_string(port)).status, 403);
  EXPECT_EQ(get(port, "/api/summary", "localhost:" + std::to_string(port)).status, 200);

  const auto before = fs::last_write_time(project.path("data/quorvia.sqlite"));
  for (const char* method : {"POST", "PUT", "DELETE", "OPTIONS"}) {
    RawAnswer answer = raw_request(port, std::string(method) + " /api/summary HTTP/1.1\r\nHost: 127.0.0.1:" +
                                             std::to_string(port) +
                                             "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
                                             "Connection: close\r\n\r\n{}");
    EXPECT_EQ(answer.status, 501) << method;
  }
  EXPECT_EQ(raw_request(port, "HEAD /api/summary HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                  "\r\nConnection: close\r\n\r\n")
                .status,
            404);
  EXPECT_EQ(fs::last_write_time(project.path("data/quorvia.sqlite")), before);
  stop();

  const std::string log = files::read_file(project.path("logs/server.log"));
  EXPECT_NE(log.find(" | \"GET /api/summary HTTP/1.1\" 200 "), std::string::npos);
  EXPECT_NE(log.find(" | code 404, message API nicht gefunden\n"), std::string::npos);
  EXPECT_NE(log.find(" | \"POST /api/summary HTTP/1.1\" 501 "), std::string::npos);
  EXPECT_EQ(log.find("127.0.0.1 -"), std::string::npos);
}

int open_client(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval wait{10, 0};  // a starved client fails the test instead of hanging it
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// One answer read by its Content-Length, leaving the connection open.
RawAnswer read_answer(int fd) {
  std::string all;
  char buffer[8192];
  std::size_t split = std::string::npos;
  std::size_t length = 0;
  while (true) {
    if (split == std::string::npos && (split = all.find("\r\n\r\n")) != std::string::npos) {
      const std::string head = text::ascii_lower(all.substr(0, split));
      const std::size_t at = head.find("content-length: ");
      length = at == std::string::npos ? 0 : std::stoul(head.substr(at + 16));
    }
    if (split != std::string::npos && all.size() >= split + 4 + length) break;
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return {};
    all.append(buffer, static_cast<std::size_t>(n));
  }
  RawAnswer answer;
  answer.head = all.substr(0, split);
  answer.body = all.substr(split + 4, length);
  answer.status = std::atoi(all.substr(9, 3).c_str());
  return answer;
}

TEST_F(Serve, KeepsConnectionsWhileAStalledRequestWaits) {
  project.connect();
  start();
  // A client that sent half a request and went quiet holds nothing the others need.
  const int stalled = open_client(port);
  ASSERT_GE(stalled, 0);
  const std::string half = "GET /api/summary HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
  ASSERT_EQ(send(stalled, half.data(), half.size(), MSG_NOSIGNAL), static_cast<ssize_t>(half.size()));

  const int client = open_client(port);
  ASSERT_GE(client, 0);
  const std::string request = "GET /api/mandants HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(send(client, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    RawAnswer answer = read_answer(client);
    EXPECT_EQ(answer.status, 200) << i;
    EXPECT_EQ(answer.body, "[]");
    EXPECT_EQ(text::ascii_lower(answer.head).find("connection: close"), std::string::npos) << answer.head;
  }
  close(client);
  close(stalled);
  stop();
}

// Ctrl+C while a search runs far longer than anyone waits (held by a preloaded query that
// only an interrupt ends) and another client keeps an idle connection: the search is
// interrupted and told that the server ends, the kept connection is let go, and the program
// ends with 0 at once instead of after the search or the keep-alive time.
TEST_F(Serve, CtrlCInterruptsARunningSearchAndEndsAtOnce) {
  {
    Connection con = project.connect();
    con.execute("INSERT INTO documents (id, url, text, first_seen_at, last_seen_at) "
                "VALUES (5, 'u5', 'Kredit über 12.5 Mio. Euro', 'x', 'x')");
    con.commit();
  }
  const fs::path mark = project.path("endless-query-started");
  std::string sanitizer_options = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
  ::setenv("LD_PRELOAD", QUORVIA_ENDLESS_QUERY_PRELOAD, 1);
  // A sanitizer build's runtime would refuse to start behind a preloaded library.
  ::setenv("ASAN_OPTIONS", (sanitizer_options + ":verify_asan_link_order=0").c_str(), 1);
  ::setenv("QUORVIA_TEST_ENDLESS_SQL", "d.text LIKE", 1);
  ::setenv("QUORVIA_TEST_ENDLESS_MARK", mark.c_str(), 1);
  start();
  ::unsetenv("LD_PRELOAD");
  ::unsetenv("QUORVIA_TEST_ENDLESS_SQL");
  ::unsetenv("QUORVIA_TEST_ENDLESS_MARK");
  if (sanitizer_options.empty()) ::unsetenv("ASAN_OPTIONS");
  else ::setenv("ASAN_OPTIONS", sanitizer_options.c_str(), 1);

  const int idle = open_client(port);
  ASSERT_GE(idle, 0);
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  const std::string mandants = "GET /api/mandants HTTP/1.1\r\n" + host + "\r\n";
  ASSERT_EQ(send(idle, mandants.data(), mandants.size(), MSG_NOSIGNAL), static_cast<ssize_t>(mandants.size()));
  EXPECT_EQ(read_answer(idle).status, 200);

  // "12.5" is no full-text expression: the search falls back to the plain text comparison.
  const int searching = open_client(port);
  ASSERT_GE(searching, 0);
  const std::string search = "GET /api/documents?q=12.5 HTTP/1.1\r\n" + host + "\r\n";
  ASSERT_EQ(send(searching, search.data(), search.size(), MSG_NOSIGNAL), static_cast<ssize_t>(search.size()));
  for (int i = 0; i < 600 && !fs::exists(mark); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(fs::exists(mark)) << "the search did not reach its query";

  const auto interrupted = std::chrono::steady_clock::now();
  server->signal(SIGINT);
  EXPECT_EQ(server->wait(), 0) << server->err();
  EXPECT_LT(std::chrono::steady_clock::now() - interrupted, std::chrono::seconds(2));
  EXPECT_TRUE(text::ends_with(server->out(), "Beenden mit Strg+C.\n\nServer beendet.\n")) << server->out();

  const RawAnswer answer = read_answer(searching);
  EXPECT_EQ(answer.status, 503);
  EXPECT_NE(answer.body.find("Der Server wird beendet."), std::string::npos) << answer.body;
  char byte;
  EXPECT_EQ(recv(idle, &byte, 1, 0), 0);  // closed by the server
  close(idle);
  close(searching);
  const std::string log = files::read_file(project.path("logs/server.log"));
  EXPECT_NE(log.find(" | code 503, message Der Server wird beendet.\n"), std::string::npos) << log;
}

// a path cut at an encoded NUL would name another file than the one asked for.
TEST_F(Serve, AnEncodedNulInThePathIsRefused) {
  fs::create_directories(project.path("website"));
  files::atomic_write(project.path("website/index.html"), "<!DOCTYPE html><title>Start</title>");
  project.connect();
  start();
  EXPECT_EQ(get(port, "/index.html").status, 200);
  for (const char* target : {"/index.html%00.txt", "/index.html%00", "/api/summary%00", "/%00/index.html"}) {
    const RawAnswer answer = get(port, target);
    EXPECT_TRUE(answer.status == 400 || answer.status == 404) << target << ": " << answer.status;
    EXPECT_EQ(answer.body.find("<title>Start</title>"), std::string::npos) << target;
  }
  stop();
}

// The logo and the stored documents follow the rule of the project's files (issue 97: a link at
// the logo that led out of the project was answered with the outside bytes). A data folder that is
// a link to another disk is the project's own, and its documents are served.
TEST_F(Serve, TheLogoAndTheDocumentsAreServedOnlyFromTheProject) {
  {
    Connection con = project.connect();
    con.execute("INSERT INTO documents (id, url, local_path, content_type, first_seen_at, last_seen_at) "
                "VALUES (1, 'u1', 'data/documents/1.pdf', 'application/pdf', 'x', 'x')");
    con.commit();
  }
  files::atomic_write(project.path("data/documents/1.pdf"), "%PDF-1.4 eins");
  const fs::path disk = project.path("../quorvia-platte-" + std::to_string(::getpid()));
  fs::create_directories(disk);
  fs::rename(project.path("data"), disk / "data");
  fs::create_symlink(disk / "data", project.path("data"));
  const fs::path outside = disk / "fremd.svg";
  files::atomic_write(outside, "<svg>fremd</svg>");
  const fs::path logo = project.path("assets/logo/quorvia-logo.svg");
  fs::create_directories(logo.parent_path());
  start();
  const RawAnswer document = get(port, "/api/document?id=1");
  EXPECT_EQ(document.status, 200);
  EXPECT_EQ(document.body, "%PDF-1.4 eins");
  EXPECT_EQ(get(port, LOGO_PATH).status, 404);
  files::atomic_write(logo, "<svg>eigen</svg>");
  EXPECT_EQ(get(port, LOGO_PATH).body, "<svg>eigen</svg>");
  fs::remove(logo);
  fs::create_symlink(outside, logo);
  const RawAnswer linked = get(port, LOGO_PATH);
  EXPECT_EQ(linked.status, 404);
  EXPECT_EQ(linked.body.find("fremd"), std::string::npos);
  stop();
  fs::remove(project.path("data"));
  fs::rename(disk / "data", project.path("data"));
  fs::remove_all(disk);
}

// a writer killed between its commit and its file steps leaves rows that name
// files still waiting in the staging folder; the running server puts them in place when
// one of them is asked for, instead of answering 404 until the next scan.
TEST_F(Serve, AFileAKilledWriterLeftWaitingIsServed) {
  testing::FixturePortal::Options options;
  options.generate = 1;
  options.set_base_url = false;
  testing::FixturePortal portal(options);
  project.connect();
  start();
  ::setenv("QUORVIA_TEST_KILL_AT", "journal-committed@1", 1);
  QuorviaProcess writer({"scrape", "--years", "2024", "--months", "1", "--polite-delay", "0", "--quiet"},
                        project.root(), portal.base_url());
  ::unsetenv("QUORVIA_TEST_KILL_AT");
  ASSERT_EQ(writer.wait(), 128 + SIGKILL) << writer.err();

  Connection con = project.connect(false);
  std::int64_t waiting = 0;
  std::string digest;
  for (const Row& row : con.query("SELECT id, local_path, sha256 FROM documents WHERE local_path <> '' ORDER BY id")) {
    if (fs::exists(project.path(row.str("local_path")))) continue;
    waiting = row.int_or("id");
    digest = row.str("sha256");
    break;
  }
  ASSERT_NE(waiting, 0) << "no stored file waits";
  const RawAnswer answer = get(port, "/api/document?id=" + std::to_string(waiting));
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(sha256_bytes(answer.body), digest);
  stop();
}

TEST_F(Serve, ANetworkAddressIsServedWithAWarning) {
  start({"--host", "0.0.0.0"});
  EXPECT_EQ(get(port, "/api/summary", "rechner.lan:" + std::to_string(port)).status, 200);
  stop();
  EXPECT_NE(server->err().find("ohne Passwort aus dem Netzwerk erreichbar"), std::string::npos) << server->err();
}

TEST_F(Serve, NoSubcommandServesOnTheDefaultAddress) {
  QuorviaProcess server({}, project.root());
  std::string line;
  if (server.read_line(line, std::chrono::seconds(20))) {
    EXPECT_TRUE(text::ends_with(line, " läuft auf http://127.0.0.1:8765/")) << line;
    server.signal(SIGINT);
    EXPECT_EQ(server.wait(), 0);
  } else {
    // Another program holds the port on this machine: the defaults were still the ones tried.
    EXPECT_EQ(server.wait(), 1);
    EXPECT_EQ(server.err(), "Server kann nicht auf 127.0.0.1:8765 starten (Adresse belegt oder ungültig).\n");
  }
}

// A second server on the same port must not share it (and with it the first one's clients).
TEST_F(Serve, ASecondServerOnAPortInUseFails) {
  start();
  QuorviaProcess second({"serve", "--port", std::to_string(port)}, project.root());
  EXPECT_EQ(second.wait(), 1);
  EXPECT_EQ(second.err(),
            "Server kann nicht auf 127.0.0.1:" + std::to_string(port) + " starten (Adresse belegt oder ungültig).\n");
  EXPECT_EQ(get(port, "/api/mandants").status, 200);
  stop();
}

// Port 0 takes a free port: the line names that one, and it answers under its own name.
TEST_F(Serve, PortZeroNamesAndServesThePortItGot) {
  QuorviaProcess any({"serve", "--port", "0"}, project.root());
  std::string line;
  ASSERT_TRUE(any.read_line(line)) << any.err();
  const std::string marker = "http://127.0.0.1:";
  const std::size_t at = line.find(marker);
  ASSERT_NE(at, std::string::npos) << line;
  const int bound = static_cast<int>(text::parse_int(line.substr(at + marker.size(), line.size() - at - marker.size() - 1)).value_or(0));
  ASSERT_GT(bound, 0) << line;
  EXPECT_EQ(get(bound, "/api/mandants").status, 200);
  any.signal(SIGINT);
  EXPECT_EQ(any.wait(), 0) << any.err();
}

TEST_F(Serve, ANewerDatabaseFormatStopsTheStart) {
  {
    Connection con = project.connect();
    con.execute_script("PRAGMA user_version = 16");
  }
  QuorviaProcess refused({"serve", "--port", std::to_string(port)}, project.root());
  EXPECT_EQ(refused.wait(), 1);
  EXPECT_EQ(refused.out(), "");
  EXPECT_EQ(refused.err(), "Datenbankformat 16 ist neuer als das unterstützte Format 15.\n");
}

}  // namespace
}  // namespace quorvia::portal
