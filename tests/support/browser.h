// Headless Chromium for page tests, driven over WebDriver (chromedriver, HTTP/JSON via
// cpp-httplib). One browser serves a whole test program: Browser::shared() starts
// chromedriver on a free 127.0.0.1 port and opens one session of
// `chromium --headless=new --no-sandbox` with a fresh profile and download folder, and
// shuts both down at program exit (session deleted, driver's process group ended), also
// when a test fails. chromedriver dies with the test process (parent-death signal).
//
// Typical use:
//   auto& browser = quorvia::testing::Browser::shared();
//   browser.open(quorvia::testing::Browser::file_url(page_path));
//   EXPECT_EQ(browser.text("#page-info"), "0–0 von 0 · Seite 1 von 1");
//   browser.click("#export-csv");
//   auto csv = browser.wait_for_download("Fristen_2026_27.csv");
//
// Time-outs: page loads and scripts 30 s, waits (alert, download, condition) 10 s by
// default; a time-out throws std::runtime_error naming what was awaited. WebDriver errors
// throw WebDriverError with the driver's error code ("no such alert", ...).
// Pages may come from `file:` URLs or from a TestServer (below) on 127.0.0.1.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvia::testing {

class WebDriverError : public std::runtime_error {
 public:
  WebDriverError(std::string code, const std::string& message)
      : std::runtime_error(code + ": " + message), code_(std::move(code)) {}
  const std::string& code() const { return code_; }

 private:
  std::string code_;
};

class Browser {
 public:
  // The program's one browser, started on first use.
  static Browser& shared();
  static std::string file_url(const std::filesystem::path& path);

  Browser();
  ~Browser();
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  // Navigates and waits until the document has loaded.
  void open(const std::string& url);
  void reload();
  std::string current_url();

  // Runs `script` as a function body (use `return`); `arguments` are available to it.
  nlohmann::json execute(const std::string& script, const nlohmann::json& arguments = nlohmann::json::array());
  // Waits until `script` returns a truthy value; throws on time-out.
  nlohmann::json wait_for(const std::string& script, const std::string& what,
                          std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // DOM helpers on the first element matching a CSS selector (throws when there is none).
  std::string text(const std::string& css);                      // innerText
  std::string attribute(const std::string& css, const std::string& name);  // "" when missing
  bool exists(const std::string& css);
  int count(const std::string& css);
  std::vector<std::string> texts(const std::string& css);        // innerText of every match
  // A real WebDriver click (scrolled into view, hit-tested) on the first match.
  void click(const std::string& css);
  // Double click and right click at the element's centre (WebDriver actions).
  void double_click(const std::string& css);
  void context_click(const std::string& css);

  // Alerts: waits for one to open, returns its text and accepts it.
  std::string accept_alert(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  bool alert_open();

  // Local storage of the current page.
  std::string storage_get(const std::string& key);  // "" when missing
  void storage_set(const std::string& key, const std::string& value);
  void storage_clear();

  // Downloads land in this program's download folder.
  const std::filesystem::path& download_dir() const { return download_dir_; }
  // Waits for a finished download of that name and returns its bytes (the file is then removed).
  std::string wait_for_download(const std::string& name,
                                std::chrono::milliseconds timeout = std::chrono::seconds(10));
  void clear_downloads();

  // Ends the session and chromedriver; further use throws. Called at program exit.
  void quit();

 private:
  nlohmann::json command(const std::string& method, const std::string& path,
                         const nlohmann::json& body = nlohmann::json::object());
  std::string element(const std::string& css);
  void pointer_actions(const std::string& css, const nlohmann::json& actions);

  struct Driver;
  std::unique_ptr<Driver> driver_;
  std::string session_;
  std::filesystem::path work_dir_;
  std::filesystem::path download_dir_;
};

// A small HTTP server on 127.0.0.1 (free port) for pages that must come from a server:
// serves the files of `root` and answers registered POST routes; runs on its own thread
// until destroyed.
class TestServer {
 public:
  struct Reply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
  };
  using PostHandler = std::function<Reply(const std::string& body)>;

  explicit TestServer(std::filesystem::path root);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  void on_post(const std::string& path, PostHandler handler);
  std::string url(const std::string& path) const;  // "http://127.0.0.1:<port>" + path
  int port() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvia::testing
