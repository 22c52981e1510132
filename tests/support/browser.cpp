// WebDriver client for the page tests and the tiny test HTTP server beside it. The
// driver runs in its own process group so that ending it also ends the browser it
// started; the shared browser is shut down by a static destructor at program exit.

#include "support/browser.h"

#include <httplib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "portal/common/url.h"
#include "support/free_port.h"

namespace quorvia::testing {

namespace {

// Fixed key under which the WebDriver standard wraps an element reference in JSON; element() reads
// it from replies and pointer_actions() writes it as the origin of a move.
constexpr const char* ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf";

// Takes the first candidate that exists and is executable, so the order of the list is the order
// of preference. An empty result means none was found, which the constructor turns into an
// exception.
std::string find_program(const std::vector<std::string>& candidates) {
  for (const auto& candidate : candidates)
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  return {};
}

// The process id and a random number from 0 to 99999 keep test programs that run side by side
// apart. Creating the inner "downloads" folder creates the work folder above it as well.
std::filesystem::path make_work_dir() {
  std::random_device random;
  auto dir = std::filesystem::temp_directory_path() /
             ("quorvia-browser-" + std::to_string(::getpid()) + "-" + std::to_string(random() % 100000));
  std::filesystem::create_directories(dir / "downloads");
  return dir;
}

// Ends the guardian's whole process group: chromedriver, the browser and itself.
void guardian_signal(int) { ::kill(0, SIGKILL); }

}  // namespace

// Owns one driver process group and the HTTP client that talks to it. `pid` is the guardian, not
// chromedriver itself; since the guardian leads its group, `-pid` addresses everything in it. A
// value of -1 means there is nothing left to end.
struct Browser::Driver {
  pid_t pid = -1;
  int port = 0;
  std::unique_ptr<httplib::Client> client;

  ~Driver() { stop(); }

  void stop() {
    // Makes a repeated call harmless, as from quit() and then the destructor. Without it, a pid of
    // -1 would turn `-pid` into 1 and signal a foreign process.
    if (pid <= 0) return;
    ::kill(-pid, SIGTERM);
    // Polls for up to 50 × 20 ms = 1 s, so that the guardian is reaped as soon as it ends.
    for (int i = 0; i < 50; ++i) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Still positive only when the polling never reaped the guardian; the group is then killed
    // outright, and the blocking wait collects it so that no zombie stays.
    if (pid > 0) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      pid = -1;
    }
  }
};

Browser& Browser::shared() {
  // Destroyed at program exit, which ends the session and the driver.
  static Browser browser;
  return browser;
}

// A relative path is resolved against the current directory, and "." and ".." are folded by name
// only, without following symbolic links.
std::string Browser::file_url(const std::filesystem::path& path) {
  return "file://" + text::quote(std::filesystem::absolute(path).lexically_normal().generic_string(), "/");
}

// Finds the programs, starts a driver, then opens the session through it. The folder members are
// initialised in the order the class declares them, so work_dir_ must stay declared before
// download_dir_. If a later step throws, ~Browser() does not run, but the driver_ member is still
// destroyed and ends its process group; the work folder stays, with the log the error message
// names.
Browser::Browser() : work_dir_(make_work_dir()), download_dir_(work_dir_ / "downloads") {
  const std::string driver_program = find_program({"/usr/bin/chromedriver", "/usr/lib/chromium/chromedriver"});
  const std::string browser_program = find_program({"/usr/lib/chromium/chromium", "/usr/bin/chromium"});
  if (driver_program.empty() || browser_program.empty()) {
    throw std::runtime_error("chromium und chromium-driver fehlen (scripts/install-deps)");
  }
  // Up to three tries, each with a new Driver and port. A Driver that did not become ready is
  // destroyed at the end of its round, which also ends a process still running.
  for (int attempt = 0; attempt < 3 && !driver_; ++attempt) {
    auto driver = std::make_unique<Driver>();
    driver->port = test_support::free_port();
    // Taken before the fork, so the child can tell whether its parent is still the same process.
    const pid_t parent = ::getpid();
    const std::string log = (work_dir_ / "chromedriver.log").string();
    driver->pid = ::fork();
    if (driver->pid < 0) throw std::runtime_error("fork fehlgeschlagen");
    if (driver->pid == 0) {
      // A guardian leads a process group of its own with chromedriver and the browser in
      // it; when the test process dies it ends that whole group, so no browser outlives a
      // crashed or killed test.
      ::setpgid(0, 0);
      ::signal(SIGTERM, guardian_signal);
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      // The death signal reports only a parent that dies after prctl(). If the test process died
      // between fork and prctl, the parent id has already changed and the guardian must leave by
      // itself.
      if (::getppid() != parent) ::_exit(1);
      // Append mode keeps the output of earlier tries in the same log. If the file can't be
      // opened, the inherited output streams stay in use.
      const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (fd >= 0) {
        ::dup2(fd, STDOUT_FILENO);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
      }
      // The second fork keeps the guardian alive as chromedriver's parent. A forked child does not
      // inherit the parent-death signal, so chromedriver on its own would not notice the end of
      // the test process.
      const pid_t child = ::fork();
      if (child == 0) {
        ::signal(SIGTERM, SIG_DFL);
        std::string port_arg = "--port=" + std::to_string(driver->port);
        ::execl(driver_program.c_str(), driver_program.c_str(), port_arg.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
      }
      // Waits until chromedriver ends and repeats the wait when a signal interrupts it. The
      // guardian then exits too, also when the fork failed, and the start loop in the test process
      // sees the try as over.
      int status = 0;
      while (child > 0 && ::waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
      ::_exit(0);
    }
    ::setpgid(driver->pid, driver->pid);  // both sides set it: no race with the kill in stop()
    driver->client = std::make_unique<httplib::Client>("127.0.0.1", driver->port);
    driver->client->set_connection_timeout(2, 0);
    // Longer than the 30 s page and script limits set for the session below, so the driver's own
    // time-out reply arrives before the client gives up.
    driver->client->set_read_timeout(60, 0);
    driver->client->set_write_timeout(60, 0);
    bool ready = false;
    // At most 150 rounds with 100 ms between them: 15 s of pauses, plus the time the requests
    // take.
    for (int i = 0; i < 150 && !ready; ++i) {
      int status = 0;
      if (::waitpid(driver->pid, &status, WNOHANG) == driver->pid) {
        // The process has been reaped, so its id may be given to another one; -1 keeps stop() from
        // signalling it.
        driver->pid = -1;
        break;  // the port was taken after all: try another
      }
      if (auto res = driver->client->Get("/status"); res && res->status == 200) {
        // Parsing without exceptions: a body that isn't JSON gives a discarded value, which is no
        // object and so counts as not ready.
        auto body = nlohmann::json::parse(res->body, nullptr, false);
        ready = body.is_object() && body["value"].value("ready", false);
      }
      if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Only a ready driver is handed to the member; `!driver_` thus serves as the loop condition
    // above and as the failure test below.
    if (ready) driver_ = std::move(driver);
  }
  if (!driver_) throw std::runtime_error("chromedriver startet nicht (" + (work_dir_ / "chromedriver.log").string() + ")");

  // Downloads have to land in download_dir_ without a dialog, since wait_for_download() looks
  // nowhere else and nobody could answer a prompt.
  nlohmann::json prefs = {
      {"download.default_directory", download_dir_.string()},
      {"download.prompt_for_download", false},
      {"download.directory_upgrade", true},
      {"profile.default_content_setting_values.automatic_downloads", 1},
  };
  // The profile lies inside the work folder, so each program starts with an empty one and quit()
  // removes it with the rest.
  nlohmann::json options = {
      {"binary", browser_program},
      {"args",
       {"--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", "--no-first-run",
        "--no-default-browser-check", "--disable-extensions", "--window-size=1280,900", "--lang=de-DE",
        "--user-data-dir=" + (work_dir_ / "profile").string()}},
      {"prefs", prefs},
  };
  // "ignore" leaves an alert open until a test handles it, which alert_open() and accept_alert()
  // depend on. An implicit wait of 0 makes a look-up of a missing element fail at once; waiting is
  // left to wait_for().
  nlohmann::json capabilities = {
      {"capabilities",
       {{"alwaysMatch",
         {{"browserName", "chrome"},
          {"goog:chromeOptions", options},
          {"unhandledPromptBehavior", "ignore"},
          {"timeouts", {{"pageLoad", 30000}, {"script", 30000}, {"implicit", 0}}}}}}}};
  // command() has already unwrapped "value", so the session id stands at the top level of the
  // reply.
  auto reply = command("POST", "/session", capabilities);
  session_ = reply.value("sessionId", "");
  if (session_.empty()) throw std::runtime_error("WebDriver gab keine Sitzung zurück: " + reply.dump());
  // Only an error reported by the driver is tolerated here; a lost connection or a reply that
  // isn't JSON still leaves the constructor as an exception.
  try {
    command("POST", "/session/" + session_ + "/goog/cdp/execute",
            {{"cmd", "Browser.setDownloadBehavior"},
             {"params", {{"behavior", "allow"}, {"downloadPath", download_dir_.string()}}}});
  } catch (const WebDriverError&) {
    // Older drivers lack the CDP route; the download preferences above still apply.
  }
}

// An exception leaving a destructor would terminate the program, so whatever quit() throws is
// dropped.
Browser::~Browser() {
  try {
    quit();
  } catch (...) {
  }
}

// The order matters: deleting the session needs the running driver, and the work folder goes last,
// when the browser no longer writes its profile there. A second call finds no driver and no folder
// and does nothing.
void Browser::quit() {
  if (driver_) {
    if (!session_.empty()) {
      try {
        command("DELETE", "/session/" + session_);
      } catch (...) {
        // The driver is ended below either way.
      }
    }
    driver_->stop();
    driver_.reset();
  }
  session_.clear();
  std::error_code ignored;
  if (!work_dir_.empty()) std::filesystem::remove_all(work_dir_, ignored);
}

// The one path to the driver for all session commands. `body` is sent with POST only; GET and
// DELETE ignore it. Failures of the transport or of the JSON throw std::runtime_error, errors the
// driver reports throw WebDriverError, so callers can catch the latter alone.
nlohmann::json Browser::command(const std::string& method, const std::string& path, const nlohmann::json& body) {
  if (!driver_) throw std::runtime_error("Der Browser ist beendet.");
  auto res = method == "GET"      ? driver_->client->Get(path.c_str())
             : method == "DELETE" ? driver_->client->Delete(path.c_str())
                                  : driver_->client->Post(path.c_str(), body.dump(), "application/json");
  if (!res) throw std::runtime_error("WebDriver antwortet nicht auf " + method + " " + path);
  auto reply = nlohmann::json::parse(res->body, nullptr, false);
  if (reply.is_discarded()) throw std::runtime_error("WebDriver-Antwort ist kein JSON: " + res->body);
  // WebDriver wraps results and errors alike in "value"; an error is recognised by its "error"
  // member, not by the HTTP status.
  const auto& value = reply.contains("value") ? reply["value"] : reply;
  if (value.is_object() && value.contains("error")) {
    throw WebDriverError(value.value("error", ""), value.value("message", ""));
  }
  return value;
}

void Browser::open(const std::string& url) { command("POST", "/session/" + session_ + "/url", {{"url", url}}); }

void Browser::reload() { command("POST", "/session/" + session_ + "/refresh"); }

std::string Browser::current_url() { return command("GET", "/session/" + session_ + "/url").get<std::string>(); }

// WebDriver expects `args` to be a JSON array. Callers pass braced strings such as `{css, name}`,
// which become an array and arrive in the script as arguments[0] and arguments[1].
nlohmann::json Browser::execute(const std::string& script, const nlohmann::json& arguments) {
  return command("POST", "/session/" + session_ + "/execute/sync", {{"script", script}, {"args", arguments}});
}

// Runs the script at least once, even with a time-out of 0, and checks the clock only after a
// falsy result. An error thrown by the script ends the wait at once.
nlohmann::json Browser::wait_for(const std::string& script, const std::string& what,
                                 std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (true) {
    auto value = execute(script);
    // Follows JavaScript for null, false, "" and 0; an empty array or object counts as truthy, as
    // it does there.
    const bool truthy = !(value.is_null() || (value.is_boolean() && !value.get<bool>()) ||
                          (value.is_string() && value.get<std::string>().empty()) ||
                          (value.is_number() && value.get<double>() == 0));
    if (truthy) return value;
    if (std::chrono::steady_clock::now() > end) throw std::runtime_error("Zeitüberschreitung beim Warten auf " + what);
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

// Looks the element up anew on each call, because a reference is valid only for the document it
// came from. Without a match the driver's error is thrown.
std::string Browser::element(const std::string& css) {
  auto value = command("POST", "/session/" + session_ + "/element", {{"using", "css selector"}, {"value", css}});
  return value.at(ELEMENT_KEY).get<std::string>();
}

std::string Browser::text(const std::string& css) {
  // null stands for a missing element, so that an element with empty text still returns "".
  auto value = execute("const e = document.querySelector(arguments[0]); return e ? e.innerText : null;", {css});
  if (value.is_null()) throw std::runtime_error("Kein Element für " + css);
  return value.get<std::string>();
}

std::string Browser::attribute(const std::string& css, const std::string& name) {
  // `|| ''` turns a missing attribute into "", which leaves null to mean that the element itself
  // is missing.
  auto value = execute(
      "const e = document.querySelector(arguments[0]); if (!e) return null; return e.getAttribute(arguments[1]) || '';",
      {css, name});
  if (value.is_null()) throw std::runtime_error("Kein Element für " + css);
  return value.get<std::string>();
}

bool Browser::exists(const std::string& css) { return count(css) > 0; }

// No match gives 0 instead of an exception, which is what exists() builds on.
int Browser::count(const std::string& css) {
  return execute("return document.querySelectorAll(arguments[0]).length;", {css}).get<int>();
}

std::vector<std::string> Browser::texts(const std::string& css) {
  return execute("return Array.from(document.querySelectorAll(arguments[0])).map(e => e.innerText);", {css})
      .get<std::vector<std::string>>();
}

void Browser::click(const std::string& css) {
  command("POST", "/session/" + session_ + "/element/" + element(css) + "/click");
}

// Puts the pointer on the element first, then plays `steps` in order as one mouse sequence. With
// an element as origin, the offset 0, 0 is its centre.
void Browser::pointer_actions(const std::string& css, const nlohmann::json& steps) {
  nlohmann::json move = {{"type", "pointerMove"}, {"duration", 0}, {"x", 0}, {"y", 0},
                         {"origin", {{ELEMENT_KEY, element(css)}}}};
  nlohmann::json actions = nlohmann::json::array({move});
  for (const auto& step : steps) actions.push_back(step);
  command("POST", "/session/" + session_ + "/actions",
          {{"actions",
            {{{"type", "pointer"}, {"id", "mouse"}, {"parameters", {{"pointerType", "mouse"}}}, {"actions", actions}}}}});
  // Releases the input state, so that no pressed button or earlier click carries over into the
  // next gesture.
  command("DELETE", "/session/" + session_ + "/actions");
}

void Browser::double_click(const std::string& css) {
  nlohmann::json down = {{"type", "pointerDown"}, {"button", 0}};
  nlohmann::json up = {{"type", "pointerUp"}, {"button", 0}};
  // Both press and release pairs go in one sequence without a pause, so the browser counts them as
  // one double click.
  pointer_actions(css, {down, up, down, up});
}

void Browser::context_click(const std::string& css) {
  pointer_actions(css, {{{"type", "pointerDown"}, {"button", 2}}, {{"type", "pointerUp"}, {"button", 2}}});
}

// Asks for the alert's text as a test of its presence; "no such alert" is the ordinary answer no,
// and any other error is passed on.
bool Browser::alert_open() {
  try {
    command("GET", "/session/" + session_ + "/alert/text");
    return true;
  } catch (const WebDriverError& error) {
    if (error.code() == "no such alert") return false;
    throw;
  }
}

std::string Browser::accept_alert(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (true) {
    try {
      // The text has to be read before the alert is accepted, as it is gone afterwards.
      auto message = command("GET", "/session/" + session_ + "/alert/text").get<std::string>();
      command("POST", "/session/" + session_ + "/alert/accept");
      return message;
    } catch (const WebDriverError& error) {
      if (error.code() != "no such alert") throw;
    }
    if (std::chrono::steady_clock::now() > end) throw std::runtime_error("Zeitüberschreitung beim Warten auf eine Meldung");
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

std::string Browser::storage_get(const std::string& key) {
  auto value = execute("return window.localStorage.getItem(arguments[0]);", {key});
  // getItem() gives null for an unknown key, which becomes "" here.
  return value.is_string() ? value.get<std::string>() : std::string();
}

void Browser::storage_set(const std::string& key, const std::string& value) {
  execute("window.localStorage.setItem(arguments[0], arguments[1]);", {key, value});
}

void Browser::storage_clear() { execute("window.localStorage.clear();"); }

std::string Browser::wait_for_download(const std::string& name, std::chrono::milliseconds timeout) {
  const auto path = download_dir_ / name;
  const auto partial = download_dir_ / (name + ".crdownload");
  const auto end = std::chrono::steady_clock::now() + timeout;
  // Chromium writes to a ".crdownload" file while a download runs, so the name counts as finished
  // only when that partial file is gone too.
  while (!(std::filesystem::exists(path) && !std::filesystem::exists(partial))) {
    if (std::chrono::steady_clock::now() > end) {
      // The error lists the files that are there, which shows a download that arrived under
      // another name.
      std::string present;
      for (const auto& entry : std::filesystem::directory_iterator(download_dir_))
        present += " " + entry.path().filename().string();
      throw std::runtime_error("Zeitüberschreitung beim Warten auf den Download " + name + " (vorhanden:" + present + ")");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  in.close();
  // Removed so that a later wait for the same name can't be met by this old file.
  std::filesystem::remove(path);
  return bytes.str();
}

// Empties the folder but keeps it, since the browser goes on using it as its download target.
void Browser::clear_downloads() {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(download_dir_, ignored))
    std::filesystem::remove_all(entry.path(), ignored);
}

// --- test server ---

struct TestServer::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  // Guards `handlers`: on_post() writes them from the test's thread while the server looks them up
  // on its own.
  std::mutex mutex;
  std::map<std::string, PostHandler> handlers;
};

TestServer::TestServer(std::filesystem::path root) : impl_(std::make_unique<Impl>()) {
  impl_->server.set_mount_point("/", root.string());
  impl_->server.Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
    // The handler is copied under the lock and called after it is released, so a slow handler
    // doesn't block on_post(), and a handler may call on_post() itself.
    PostHandler handler;
    {
      std::lock_guard lock(impl_->mutex);
      auto it = impl_->handlers.find(request.path);
      if (it != impl_->handlers.end()) handler = it->second;
    }
    // Routes match the whole request path exactly; a path without a handler is answered with 404.
    if (!handler) {
      response.status = 404;
      return;
    }
    auto reply = handler(request.body);
    response.status = reply.status;
    response.set_content(reply.body, reply.content_type);
  });
  // Binding happens here and not on the new thread, so the port is known, and a failure can throw,
  // before the constructor returns.
  impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
  if (impl_->port <= 0) throw std::runtime_error("Testserver findet keinen Port");
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  // Gives the server thread up to 500 × 2 ms = 1 s to begin listening before a test uses it.
  for (int i = 0; i < 500 && !impl_->server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

TestServer::~TestServer() {
  // stop() makes the listening call return; only then can the join finish. A thread still joinable
  // at its destruction would terminate the program.
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

void TestServer::on_post(const std::string& path, PostHandler handler) {
  std::lock_guard lock(impl_->mutex);
  // A second registration of the same path replaces the first.
  impl_->handlers[path] = std::move(handler);
}

// `path` is appended as it stands, so it has to begin with "/".
std::string TestServer::url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(impl_->port) + path; }

int TestServer::port() const { return impl_->port; }

}  // namespace quorvia::testing
