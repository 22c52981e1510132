// The software-update policy: versions, times, the due check and the decision as tables; the
// manifest read and fetched from a local server; and in the window the banner, the stored
// state, the startup.log line of a failed check, the required-dialog and its ways out.

#include <gtest/gtest.h>
#include <httplib.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "desktop/maintenance/software_update_policy.h"
#include "desktop/maintenance/software_update_view.h"
#include "desktop_window_fixture.h"
#include "portal/common/errors.h"
#include "portal/common/files.h"
#include "quorvia_build_paths.h"

namespace {

using namespace quorvia::desktop;
using namespace std::chrono;
using Json = nlohmann::json;

// A text that cannot be parsed throws here, so a mistyped time in a test fails that test instead
// of passing as some other moment.
UtcTime at(const char* text) { return parse_timestamp(text); }
// Whole seconds, because the stored stamps carry no fractions; a time made here survives being
// written as text and parsed again.
UtcTime now_s() { return floor<seconds>(system_clock::now()); }

// Gives the message of a UserError, or "(keine)" when nothing was thrown, so refusals can be
// compared as plain text in tables. An exception of another type passes through and fails the
// test, which keeps an unexpected error from looking like a proper refusal.
std::string failure_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const quorvia::UserError& error) {
    return error.what();
  }
  return "(keine)";
}

TEST(SoftwareUpdatePolicy, VersionKeys) {
  struct Case {
    const char* text;
    std::vector<std::uint64_t> key;
  };
  // Blanks around the text and leading letters v, in either case and even doubled, do not count,
  // and 042 is the number 42.
  for (const auto& c : std::vector<Case>{{"0.1.42", {0, 1, 42}},
                                         {"V0.2", {0, 2}},
                                         {" v0.1.43 ", {0, 1, 43}},
                                         {"vV7", {7}},
                                         {"0.1.042", {0, 1, 42}}})
    EXPECT_EQ(version_key(c.text), c.key) << c.text;
  // Refused are empty parts, letters, a suffix, a blank inside and a number too large for 64 bits.
  // The message quotes the text as it was given.
  for (const char* bad : {"0.1.", "", "v", ".1", "1..2", "1.a", "0.1-beta", "1. 2", "99999999999999999999999"})
    EXPECT_EQ(failure_of([&] { version_key(bad); }), std::string("Ungueltige Versionsnummer: '") + bad + "'")
        << bad;
  // At most 64 characters: a longer text names no version, and the message shows it cut.
  const std::string longest = "1" + std::string(63, '0');
  // The two characters of "v0" and 31 times ".1" make exactly 64 characters and 32 parts, the
  // longest text of this form that is still accepted.
  std::string parts = "v0";
  for (int i = 0; i < 31; ++i) parts += ".1";
  EXPECT_EQ(version_key(parts).size(), 32u) << "64 characters";
  // One character more, 65 in all, is refused, and the message shows the first 64 followed by an
  // ellipsis.
  EXPECT_EQ(failure_of([&] { version_key(longest + "1"); }), "Ungueltige Versionsnummer: '" + longest + "…'");
  // The prefix "v1.2." takes 5 of the 64 characters shown, so 59 of the 60 threes remain.
  EXPECT_EQ(failure_of([&] { version_key("v1.2." + std::string(60, '3')); }),
            "Ungueltige Versionsnummer: 'v1.2." + std::string(59, '3') + "…'");
  // Keys compare part by part as numbers. A key that merely continues another is the greater one,
  // and 0.10 comes after 0.9, which a comparison of the texts would get wrong.
  EXPECT_LT(version_key("0.1.42"), version_key("0.1.42.1"));
  EXPECT_LT(version_key("0.1.42.1"), version_key("0.2"));
  EXPECT_LT(version_key("0.9"), version_key("0.10"));
}

TEST(SoftwareUpdatePolicy, Timestamps) {
  const UtcTime ten = at("2026-03-01T10:00:00+00:00");
  // Seven spellings of one moment: a missing offset means UTC, 11:00 at +01:00 and 05:30 at -04:30
  // are both 10:00 UTC, fractions are dropped, and minutes may be left out.
  for (const char* same : {"2026-03-01T10:00:00Z", "2026-03-01T10:00:00", " 2026-03-01 10:00 ", "2026-03-01T11:00:00+01:00",
                           "2026-03-01T05:30:00-04:30", "2026-03-01T10:00:00.987654Z", "2026-03-01T10+00:00"})
    EXPECT_EQ(parse_timestamp(same), ten) << same;
  // A date alone means midnight UTC.
  EXPECT_EQ(parse_timestamp("2026-03-01"), ten - hours(10));
  EXPECT_EQ(utc_timestamp_text(ten + seconds(5)), "2026-03-01T10:00:05+00:00");
  // The form alone is not enough: 30 February, hour 24 and an offset of 25 hours look right but
  // name no valid time.
  for (const char* bad : {"", "gestern", "2026-02-30T10:00:00", "2026-03-01T24:00:00", "2026-03-01T10:00:00+25:00",
                          "01.03.2026", "2026-03-01T10:00:00ZZ"})
    EXPECT_EQ(failure_of([&] { parse_timestamp(bad); }), std::string("Ungueltiger Zeitpunkt: '") + bad + "'") << bad;
}

// Gives the text form in which the policy receives the stored state. The JSON library turns a
// braced list of pairs that start with a string into an object, which is why the calls need double
// braces.
std::string state(const Json& fields) { return fields.dump(); }

TEST(SoftwareUpdatePolicy, DueCheck) {
  const UtcTime now = at("2026-05-10T12:00:00Z");
  struct Case {
    std::string stored;
    bool due;
  };
  // Whatever yields no usable time of the last check counts as due, so a damaged state cannot
  // switch the check off. The border is exactly 24 hours: one second less is not due, and 14:00 at
  // +02:00 is 12:00 UTC and therefore due. A stamp in the future is due as well, or the check
  // would rest until that year.
  for (const auto& c : std::vector<Case>{
           {"", true},
           {"kaputt", true},
           {"[]", true},
           {state({{"latest_version", "0.1.43"}}), true},
           {state({{"checked_at", ""}}), true},
           {state({{"checked_at", 5}}), true},
           {state({{"checked_at", "irgendwann"}}), true},
           {state({{"checked_at", "2026-05-09T13:00:00+00:00"}}), false},  // 23 hours
           {state({{"checked_at", "2026-05-09T12:00:01Z"}}), false},
           {state({{"checked_at", "2026-05-09T12:00:00+00:00"}}), true},  // 24 hours
           {state({{"checked_at", "2026-05-09T14:00:00+02:00"}}), true},
           {state({{"checked_at", "2031-01-01T00:00:00+00:00"}}), true},  // stamped by a wrong clock
       })
    EXPECT_EQ(should_check(c.stored, now), c.due) << c.stored;
}

// Each row is evaluated for the running version 0.1.42 at a fixed moment, so the days can be
// worked out by hand.
TEST(SoftwareUpdatePolicy, Decisions) {
  const UtcTime now = at("2026-05-10T12:00:00Z");
  struct Case {
    Json stored;
    bool available;
    bool expired;
    std::int64_t remaining;
  };
  const std::string month_ago = "2026-04-10T09:00:00Z";  // 30 days and 3 hours before now
  // Remaining days are rounded up: 10 April 09:00 plus 60 days is 9 June 09:00, which is 29 days
  // and 21 hours away and shows as 30. In the fourth row 3 hours are left, shown as 1. A grace of
  // 0 or an empty text falls back to 60 days: 1 May plus 60 is 30 June, 51 days ahead. The text
  // "10" is read as a number. Negative, wordy or boolean values make the whole state count as no
  // update.
  for (const auto& c : std::vector<Case>{
           {{{"latest_version", "0.1.42.1"}, {"published_at", month_ago}}, true, false, 30},
           {{{"latest_version", "0.1.42"}, {"published_at", month_ago}}, false, false, 0},
           {{{"latest_version", "0.1.41"}, {"published_at", month_ago}}, false, false, 0},
           {{{"latest_version", "V0.1.43"}, {"published_at", "2026-03-11T15:00:00"}}, true, false, 1},
           {{{"latest_version", "V0.1.43"}, {"published_at", "2026-03-11T12:00:00Z"}}, true, true, 0},  // exactly 60 days
           {{{"latest_version", "0.2"}, {"published_at", "2026-05-01T12:00:00Z"}, {"grace_days", 7}}, true, true, 0},
           {{{"latest_version", "0.2"}, {"published_at", "2026-05-01T12:00:00Z"}, {"grace_days", 0}}, true, false, 51},
           {{{"latest_version", "0.2"}, {"published_at", "2026-05-01T12:00:00Z"}, {"grace_days", ""}}, true, false, 51},
           {{{"latest_version", "0.2"}, {"published_at", "2026-05-01T12:00:00Z"}, {"grace_days", "10"}}, true, false, 1},
           {{{"latest_version", "0.2"}, {"published_at", "2026-05-01T12:00:00Z"}, {"grace_days", -1}}, false, false, 0},
           {{{"latest_version", "0.2"}, {"published_at", "2026-05-01T12:00:00Z"}, {"grace_days", "viele"}}, false, false, 0},
           {{{"latest_version", "0.2"}, {"published_at", "2026-05-01T12:00:00Z"}, {"grace_days", true}}, false, false, 0},
           {{{"latest_version", 2}, {"published_at", "2026-05-01T12:00:00Z"}}, false, false, 0},
           {{{"latest_version", "0.2"}, {"published_at", 20260501}}, false, false, 0},
           {{{"latest_version", "0.2"}}, false, false, 0},
           {{{"latest_version", "0.1."}, {"published_at", month_ago}}, false, false, 0},
           {{{"latest_version", "0.2"}, {"published_at", "gestern"}}, false, false, 0},
           {Json::array(), false, false, 0},
           {"0.2", false, false, 0},
       }) {
    // A faulty stored state does not throw here; it gives a decision with no update, no expiry and
    // 0 days, so a damaged settings file cannot block the program.
    const UpdateDecision d = evaluate("0.1.42", c.stored.dump(), now);
    EXPECT_EQ(d.update_available, c.available) << c.stored.dump();
    EXPECT_EQ(d.expired, c.expired) << c.stored.dump();
    EXPECT_EQ(d.remaining_days, c.remaining) << c.stored.dump();
  }
  EXPECT_FALSE(evaluate("0.1.42", "{kaputt", now).update_available);

  // "V0.1.43" published 30 days and 3 hours ago, no grace_days: 30 remaining days.
  const UpdateDecision d = evaluate(
      "0.1.42", state({{"latest_version", "V0.1.43"}, {"published_at", "2026-04-10T09:00:00+00:00"},
                       {"download_url", "  https://example.org/neu  "}}),
      now);
  // The same published time as in the table's first row, now with every field of the decision
  // checked: the version keeps its spelling, the address loses its blanks and the deadline lies 60
  // days after publication.
  EXPECT_TRUE(d.update_available);
  EXPECT_EQ(d.remaining_days, 30);
  EXPECT_EQ(d.latest_version, "V0.1.43");
  EXPECT_EQ(d.download_url, "https://example.org/neu");
  EXPECT_EQ(d.deadline, at("2026-06-09T09:00:00Z"));
  EXPECT_EQ(decision_grace_days(d), 60);
  // A huge grace period neither overflows nor expires.
  const UpdateDecision long_grace =
      evaluate("0.1.42", state({{"latest_version", "1"}, {"published_at", month_ago}, {"grace_days", 1e18}}), now);
  // 1e18 days would be 8.64e22 seconds, far beyond what a 64-bit count holds (about 9.2e18), so a
  // plain addition to the published time would wrap round and could look expired.
  EXPECT_TRUE(long_grace.update_available);
  EXPECT_FALSE(long_grace.expired);
}

TEST(SoftwareUpdatePolicy, ManifestsAndStoredState) {
  const UpdateManifest m = read_manifest(
      R"({"latest_version": " V0.2 ", "published_at": "2026-05-01T12:00:00Z", "download_url": "https://example.org/"})");
  // The version comes out trimmed but keeps its letter; a missing grace period becomes 60 days.
  EXPECT_EQ(m.latest_version, "V0.2");
  EXPECT_EQ(m.published_at, "2026-05-01T12:00:00Z");
  EXPECT_EQ(m.grace_days, 60);
  // The state to be stored is the manifest's four fields plus the time of the check, cut to whole
  // seconds: 12:00:00.5 is written as 12:00:00. Its keys are the ones the due check and the
  // decision read.
  const Json stored = Json::parse(checked_state(m, at("2026-05-10T12:00:00.5Z")));
  EXPECT_EQ(stored, Json::parse(R"({"latest_version": "V0.2", "published_at": "2026-05-01T12:00:00Z",
    "grace_days": 60, "download_url": "https://example.org/", "checked_at": "2026-05-10T12:00:00+00:00"})"));

  struct Case {
    std::string body;
    std::string failure;
  };
  const std::string no_object = "Die Update-Datei enthaelt kein JSON-Objekt.";
  const std::string too_short = "Die Update-Frist muss mindestens einen Tag betragen.";
  // A manifest is judged more strictly than stored state: each fault has a message of its own
  // instead of quietly meaning no update. A missing version is reported as an empty one, a
  // negative grace is refused as number and as text, and 1.5 is refused for not being whole.
  for (const auto& c : std::vector<Case>{
           {"", no_object},
           {"<html>Wartung</html>", no_object},
           {"[1, 2]", no_object},
           {"\"0.2\"", no_object},
           {R"({"published_at": "2026-05-01"})", "Ungueltige Versionsnummer: ''"},
           {R"({"latest_version": "0.1.", "published_at": "2026-05-01"})", "Ungueltige Versionsnummer: '0.1.'"},
           {R"({"latest_version": "0.2", "published_at": "bald"})", "Ungueltiger Zeitpunkt: 'bald'"},
           {R"({"latest_version": "0.2", "published_at": "2026-05-01", "grace_days": -1})", too_short},
           {R"({"latest_version": "0.2", "published_at": "2026-05-01", "grace_days": "-3"})", too_short},
           {R"({"latest_version": "0.2", "published_at": "2026-05-01", "grace_days": 1.5})",
            "Die Update-Frist ist keine ganze Zahl: '1.5'"},
       })
    EXPECT_EQ(failure_of([&] { read_manifest(c.body); }), c.failure) << c.body;
  // Zero, an empty text and null count as not given and yield the default, unlike -1 above, which
  // is refused.
  for (const char* grace : {"0", "\"\"", "null"})
    EXPECT_EQ(read_manifest(std::string(R"({"latest_version": "0.2", "published_at": "2026-05-01", "grace_days": )") +
                            grace + "}")
                  .grace_days,
              60)
        << grace;
  EXPECT_EQ(read_manifest(R"({"latest_version": "0.2", "published_at": "2026-05-01", "grace_days": 14})").grace_days, 14);

  // "0" and ".9" 500,000 times: 1 MB, under the fetch's cap, refused; stored, no update.
  std::string hostile = "0";
  // The chain of parts would give half a million numbers if it were split; the limit of 64
  // characters is what turns it away.
  for (int i = 0; i < 500000; ++i) hostile += ".9";
  const Json manifest = {{"latest_version", hostile}, {"published_at", "2020-01-01T00:00:00Z"}};
  EXPECT_EQ(failure_of([&] { read_manifest(manifest.dump()); }),
            "Ungueltige Versionsnummer: '" + hostile.substr(0, 64) + "…'");
  // Published in 2020, this version would be long expired if it were accepted, so this also shows
  // that such a state cannot block the program.
  EXPECT_FALSE(evaluate("0.1.42", state(manifest), at("2026-05-10T12:00:00Z")).update_available);
}

TEST(SoftwareUpdatePolicy, OnlyWebAddressesOpen) {
  const std::string product = "https://produkt.example/";
  struct Case {
    const char* url;
    const char* opened;
  };
  // An address is opened if it starts with http or https, in either case, names a host and has no
  // line break inside; blanks around it are trimmed. For every other row the product page takes
  // its place, so the button has somewhere to lead even when the manifest gives no address.
  for (const auto& c : std::vector<Case>{{"https://example.org/neu", "https://example.org/neu"},
                                         {" HTTP://example.org/x ", "HTTP://example.org/x"},
                                         {"", "https://produkt.example/"},
                                         {"file:///etc/passwd", "https://produkt.example/"},
                                         {"javascript:alert(1)", "https://produkt.example/"},
                                         {"ratslupe://installieren", "https://produkt.example/"},
                                         {"https:///kein-rechner", "https://produkt.example/"},
                                         {"https://example.org/a\nb", "https://produkt.example/"},
                                         {"example.org", "https://produkt.example/"}})
    EXPECT_EQ(update_page_address(c.url, product), c.opened) << c.url;
}

// Serves update.json with a body the test sets, and records the user agent and count of requests.
class ManifestServer {
 public:
  // Once the constructor is done the server normally answers already, so a test can fetch straight
  // away.
  ManifestServer() {
    // The handler runs on the server's own threads while the test changes the answer and reads the
    // counters, so both sides take the same mutex.
    server_.Get("/update.json", [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard lock(mutex_);
      ++requests_;
      agent_ = request.get_header_value("User-Agent");
      response.status = status_;
      response.set_content(body_, "application/json");
    });
    // A free port on the local machine keeps test programs running at once from colliding. Binding
    // comes before the thread starts, so the port is known when url() is called.
    port_ = server_.bind_to_any_port("127.0.0.1");
    // Listening blocks until stop() is called, hence a thread of its own.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // Waits in steps of 2 ms, at most 500 of them and so about a second, for the server to come
    // up.
    for (int i = 0; i < 500 && !server_.is_running(); ++i) std::this_thread::sleep_for(milliseconds(2));
  }
  // Stopping makes the listening call return, which lets the join end. The join is required:
  // destroying a thread that is still joinable terminates the process, and the thread uses the
  // members declared here.
  ~ManifestServer() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/update.json"; }
  // Body and status change under one lock, so a request sees both from the same call and not a new
  // body with an old status.
  void serve(const std::string& body, int status = 200) {
    std::lock_guard lock(mutex_);
    body_ = body;
    status_ = status;
  }
  int requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::string agent() {
    std::lock_guard lock(mutex_);
    return agent_;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  // Until a test sets an answer, the server sends an empty object with status 200, which is
  // refused as a manifest because it names no version.
  std::string body_ = "{}";
  int status_ = 200;
  int requests_ = 0;
  std::string agent_;
};

// Here the fetch is called directly, without a window, so its errors reach the test as exceptions.
TEST(SoftwareUpdatePolicy, FetchSendsItsUserAgentAndRefusesBadAnswers) {
  ManifestServer server;
  server.serve(R"({"latest_version": "0.1.43", "published_at": "2026-05-01T12:00:00Z"})");
  EXPECT_EQ(fetch_manifest(server.url()).latest_version, "0.1.43");
  EXPECT_EQ(server.agent(), "Ratslupe-Updatepruefung/1.0");
  server.serve("nicht gefunden", 404);
  // The exception's type is left open; what matters is that a 404 is refused and that its number
  // appears in the message.
  try {
    fetch_manifest(server.url());
    ADD_FAILURE() << "404 accepted";
  } catch (const std::exception& error) {
    EXPECT_NE(std::string(error.what()).find("404"), std::string::npos) << error.what();
  }
  // A page sent with status 200 gets past the status check and is refused by the reading of the
  // manifest, whose message arrives unchanged.
  server.serve("<html></html>");
  EXPECT_EQ(failure_of([&] { fetch_manifest(server.url()); }), "Die Update-Datei enthaelt kein JSON-Objekt.");
}

std::string iso(UtcTime time) { return utc_timestamp_text(time); }

// Window tests against the local server. Each test has a server and counters of its own, while the
// app can be rebuilt within a test to play a restart with the same settings file.
class DesktopSoftwareUpdate : public quorvia::desktop::testing::DesktopWindow {
 protected:
  void SetUp() override {
    DesktopWindow::SetUp();
    options_.update_manifest = server_.url();
    // Ending the program becomes a count, so the tests can take every way out of the dialog and
    // still go on.
    options_.end_program = [this] { ++ended_; };
    // The refresh that carries the readiness check is counted too, which shows whether a block
    // holds it back.
    options_.refresh_all = [this] { ++readiness_checks_; };
    // The log may already hold lines from before the test; its size now marks where
    // new_log_lines() starts to read.
    if (auto log = startup_log_path(); log && std::filesystem::exists(*log))
      log_offset_ = std::filesystem::file_size(*log);
  }

  // Replaces the whole settings file, leaving this one key in it. Tests call it before start(), or
  // build a fresh app afterwards, since a running app is not told about the change.
  void store(const Json& value) {
    Json settings = Json::object();
    settings["software_update"] = value;
    quorvia::files::atomic_write(app_settings_path(), settings.dump());
  }

  // When an app already exists, the assignment would build the new one before destroying the old.
  // Tests that restart therefore reset app_ first, so that two windows never share the settings.
  PortalDesktopApp& start() {
    app_ = std::make_unique<PortalDesktopApp>(options_);
    return *app_;
  }

  // Starts a fetch and waits for its end.
  void fetch() {
    // The check runs in the background, and waiting this way keeps the event loop going so that
    // its result can arrive. If no check is due, none is running and the wait ends at once; the 20
    // seconds are a limit for slow machines.
    app_->software_update().refresh_software_update_policy_async();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !app_->software_update().software_update_check_running(); }, 20000));
  }

  // Returns a JSON null when nothing is stored, because an empty text is not valid JSON and would
  // make the parser throw.
  Json stored() const {
    const std::string text = app_->setting_json("software_update");
    return text.empty() ? Json() : Json::parse(text);
  }

  // The offset is held to the text's length, since substr throws when it starts past the end, as
  // it would if the log had become shorter in the meantime.
  std::string new_log_lines() const {
    auto log = startup_log_path();
    if (!log || !std::filesystem::exists(*log)) return {};
    std::string text = quorvia::files::read_file(*log);
    return text.substr(std::min<std::size_t>(log_offset_, text.size()));
  }

  // Looks a button up by its exact caption and gives null if there is none. The dialog has to be
  // open, because its pointer is used without a check.
  QPushButton* dialog_button(const QString& label) const {
    for (auto* button : app_->software_update().required_dialog()->findChildren<QPushButton*>())
      if (button->text() == label) return button;
    return nullptr;
  }

  ManifestServer server_;
  int ended_ = 0;
  int readiness_checks_ = 0;
  std::uintmax_t log_offset_ = 0;
};

TEST_F(DesktopSoftwareUpdate, AFetchedNewerVersionIsStoredAndShownInTheBanner) {
  // Ten days and one hour ago leaves 49 days and 23 hours of the default 60, rounded up to the 50
  // days the banner names.
  const UtcTime published = now_s() - days(10) - hours(1);
  server_.serve(Json{{"latest_version", "0.1.43"}, {"published_at", iso(published)}}.dump());
  start();
  EXPECT_TRUE(app_->software_policy_text().isEmpty());
  fetch();
  EXPECT_EQ(server_.agent(), "Ratslupe-Updatepruefung/1.0");
  const Json state = stored();
  EXPECT_EQ(state["latest_version"], "0.1.43");
  EXPECT_EQ(state["grace_days"], 60);
  // The manifest gave no address, and the state records that as an empty text rather than leaving
  // the key out.
  EXPECT_EQ(state["download_url"], "");
  const UtcTime checked = parse_timestamp(state["checked_at"].get<std::string>());
  // The stamp is taken while the fetch runs, so it is compared with a few seconds of leeway.
  EXPECT_LE(abs(checked - now_s()), seconds(5));
  EXPECT_TRUE(state["checked_at"].get<std::string>().ends_with("+00:00"));
  // Saved to the settings file as well.
  EXPECT_EQ(Json::parse(quorvia::files::read_file(app_settings_path()))["software_update"], state);
  EXPECT_TRUE(app_->software_policy_text().startsWith("Software-Update verfügbar: Version 0.1.43 seit "))
      << app_->software_policy_text().toStdString();
  EXPECT_TRUE(app_->software_policy_text().endsWith(
      ". Bitte innerhalb von 50 Tagen aktualisieren; danach ist diese Version nicht mehr nutzbar."));
  // Within the grace period a newer version is announced and nothing more: no block and no dialog.
  EXPECT_FALSE(app_->flags().software_update_blocked);
  EXPECT_EQ(app_->software_update().required_dialog(), nullptr);
}

TEST_F(DesktopSoftwareUpdate, RefusedManifestsStoreNothingAndAreLogged) {
  server_.serve(R"({"latest_version": "0.1.43", "published_at": "2026-05-01T12:00:00Z", "grace_days": -1})");
  start();
  fetch();
  // A refused manifest leaves no time of the last check behind either, so the second fetch below
  // is due at once instead of a day later.
  EXPECT_TRUE(app_->setting_json("software_update").empty());
  EXPECT_NE(new_log_lines().find(
                "Software-Update-Pruefung nicht moeglich: Die Update-Frist muss mindestens einen Tag betragen."),
            std::string::npos)
      << new_log_lines();
  server_.serve(R"({"latest_version": "0.1.43", "published_at": "2026-05-01T12:00:00Z", "grace_days": 0})");
  fetch();
  EXPECT_EQ(stored()["grace_days"], 60);
}

TEST_F(DesktopSoftwareUpdate, AHostileVersionIsNoUpdateAndTheDialogStaysOnTheScreen) {
  std::string hostile = "0";
  for (int i = 0; i < 500000; ++i) hostile += ".9";
  // The date of 2020 matters: had the version been accepted, its grace period would be over and
  // the program blocked, which the checks below rule out.
  server_.serve(Json{{"latest_version", hostile}, {"published_at", "2020-01-01T00:00:00Z"}}.dump());
  start();
  fetch();
  EXPECT_TRUE(app_->setting_json("software_update").empty());
  EXPECT_FALSE(app_->flags().software_update_blocked);
  EXPECT_EQ(app_->software_update().required_dialog(), nullptr);
  EXPECT_TRUE(app_->software_policy_text().isEmpty());
  EXPECT_LT(new_log_lines().size(), 1000u) << "the log names the version cut";

  // Whatever the dialog's text holds, it wraps within the screen.
  UpdateDecision decision;
  // The decision is made up by hand, because a version of 2000 digits cannot come out of the
  // policy, which stops at 64 characters.
  decision.update_available = decision.expired = true;
  // One long run without a natural place to break is the worst case for wrapping. The final count
  // removes U+200B, an invisible break point, and expects all 2000 digits in the label, so the
  // text may be broken but not shortened.
  decision.latest_version = std::string(2000, '9');
  app_->window()->resize(1280, 820);
  app_->window()->show();
  app_->software_update().show_software_update_required(decision, "2020-01-01");
  QDialog* dialog = app_->software_update().required_dialog();
  ASSERT_NE(dialog, nullptr);
  // Lets pending layout and resize events run, so the widths measured below are the settled ones.
  QApplication::processEvents();
  const int screen = app_->window()->screen()->availableGeometry().width();
  EXPECT_LE(dialog->width(), std::min(1280, screen));
  for (const char* caption : {"Update-Seite öffnen", "Beenden"}) {
    QPushButton* button = dialog_button(caption);
    ASSERT_NE(button, nullptr);
    // The button's right edge is translated into the dialog's coordinates; beyond the dialog's
    // width the button would be cut off.
    EXPECT_LE(button->mapTo(dialog, QPoint(button->width(), 0)).x(), dialog->width()) << caption;
  }
  // The text is all there.
  EXPECT_EQ(dialog->findChild<QLabel*>("software_update_text")->text().remove(QChar(0x200B)).count('9'), 2000);
}

TEST_F(DesktopSoftwareUpdate, AFetchIsDueOncePerDayAndOneRunsAtATime) {
  server_.serve(R"({"latest_version": "0.1.42", "published_at": "2026-05-01T12:00:00Z"})");
  // An hour short of a day: the call below must return without starting a check.
  store({{"latest_version", "0.1.42"}, {"published_at", "2026-05-01T12:00:00Z"}, {"checked_at", iso(now_s() - hours(23))}});
  start();
  app_->software_update().refresh_software_update_policy_async();
  EXPECT_FALSE(app_->software_update().software_update_check_running());
  // Gives a request sent by mistake time to reach the server before its count is read.
  QTest::qWait(200);
  EXPECT_EQ(server_.requests(), 0);

  // A full day has passed now, so a fetch is due; the app is rebuilt to load this state.
  store({{"latest_version", "0.1.42"}, {"published_at", "2026-05-01T12:00:00Z"}, {"checked_at", iso(now_s() - hours(24))}});
  app_.reset();
  start();
  app_->software_update().refresh_software_update_policy_async();
  // The second call comes while the first check is still running and must not start another, so
  // the server counts a single request.
  app_->software_update().refresh_software_update_policy_async();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !app_->software_update().software_update_check_running(); }, 20000));
  EXPECT_EQ(server_.requests(), 1);
  // The answer named the running version, yet the time of the check is renewed, so the next one is
  // due only in a day.
  EXPECT_LE(abs(parse_timestamp(stored()["checked_at"].get<std::string>()) - now_s()), seconds(5));
}

TEST_F(DesktopSoftwareUpdate, AnExpiredStoredStateBlocksUntilAFetchFindsNoNewerVersion) {
  // With 90 days of grace and 95 gone, the version expired five days ago. The last check is 30
  // hours old, so the fetch further down is due and really asks the server.
  store({{"latest_version", "0.1.43"}, {"published_at", iso(now_s() - days(95))}, {"grace_days", 90},
         {"checked_at", iso(now_s() - hours(30))}});
  start();
  // Decides from the stored state alone, with no request, so a block holds without a network too.
  app_->software_update().apply_cached_software_update_policy();
  EXPECT_TRUE(app_->flags().software_update_blocked);
  QDialog* dialog = app_->software_update().required_dialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowTitle(), "Software-Update erforderlich");
  EXPECT_TRUE(dialog->isModal());
  const QString text = dialog->findChild<QLabel*>("software_update_text")->text();
  EXPECT_TRUE(text.startsWith("Version 0.1.43 wurde am ")) << text.toStdString();
  EXPECT_TRUE(text.contains(" veröffentlicht.\nDie 90-tägige Übergangsfrist für diese alte Programmversion ist "
                            "abgelaufen.\n\nBitte installieren Sie die aktuelle Version von der Produktwebseite."))
      << text.toStdString();
  // Applied once more (the fetch repeats the same state): still one dialog.
  app_->software_update().apply_cached_software_update_policy();
  EXPECT_EQ(app_->window()->findChildren<QDialog*>().size(), 1);
  // The readiness check stays off while blocked.
  EXPECT_EQ(readiness_checks_, 0);

  // The server now names the version that is running, so nothing newer is left and the block has
  // no more ground.
  server_.serve(R"({"latest_version": "0.1.42", "published_at": "2026-05-01T12:00:00Z"})");
  fetch();
  EXPECT_FALSE(app_->flags().software_update_blocked);
  // The dialog's removal is waited for with the event loop running, not demanded the moment the
  // fetch ends.
  EXPECT_TRUE(QTest::qWaitFor([&] { return app_->software_update().required_dialog() == nullptr; }, 5000));
  EXPECT_TRUE(app_->software_policy_text().isEmpty());
  // The dialog was closed by the program and not by the user. That must not count as a way out,
  // although closing it by its frame ends the program, as the next test shows.
  EXPECT_EQ(ended_, 0);
  // The check the block skipped now runs.
  EXPECT_EQ(readiness_checks_, 1);
}

TEST_F(DesktopSoftwareUpdate, EveryWayOutOfTheDialogEndsTheProgram) {
  // With no grace period stored the default of 60 applies, so 61 days are one too many. The file
  // address is there for the third way out, and the state is saved once for several starts.
  const Json expired = {{"latest_version", "V0.2"}, {"published_at", iso(now_s() - days(61))},
                        {"download_url", "file:///etc/passwd"}, {"checked_at", iso(now_s())}};
  store(expired);
  start();
  app_->software_update().apply_cached_software_update_policy();
  EXPECT_NE(app_->software_update().required_dialog()->findChild<QLabel*>("software_update_text")->text().indexOf(
                "Die 60-tägige"),
            -1);
  // Each click or close must end the program exactly once; the count belongs to the fixture and
  // goes on across the restarts below.
  dialog_button("Beenden")->click();
  EXPECT_EQ(ended_, 1);
  EXPECT_TRUE(opened_addresses_.empty());

  // The window frame.
  app_.reset();
  // A new app reads the same expired state from the file and shows a dialog of its own.
  start();
  app_->software_update().apply_cached_software_update_policy();
  app_->software_update().required_dialog()->close();
  EXPECT_EQ(ended_, 2);

  // The update page: a file address is never handed on; the product page opens instead.
  app_.reset();
  start();
  app_->software_update().apply_cached_software_update_policy();
  dialog_button("Update-Seite öffnen")->click();
  EXPECT_EQ(ended_, 3);
  // The whole list is compared, so this also proves that the two earlier ways out opened no page.
  EXPECT_EQ(opened_addresses_, std::vector<std::string>{APP_WEBSITE});

  // Differs from the first state in its address alone, so the changed target can have no other
  // cause.
  Json with_page = expired;
  with_page["download_url"] = "https://example.org/ratslupe";
  store(with_page);
  app_.reset();
  start();
  app_->software_update().apply_cached_software_update_policy();
  dialog_button("Update-Seite öffnen")->click();
  EXPECT_EQ(ended_, 4);
  EXPECT_EQ(opened_addresses_.back(), "https://example.org/ratslupe");
}

// The real program with an expired stored state and no update server: the dialog comes before
// the readiness check could create a database, and leaving it either way ends the program.
TEST_F(DesktopSoftwareUpdate, TheRealProgramBlockedByAnExpiredVersion) {
  // Without a grace period of its own the version expired ten days ago, so the block must come
  // from the stored state at start.
  store({{"latest_version", "0.1.43"}, {"published_at", iso(now_s() - days(70))},
         {"checked_at", iso(now_s() - hours(48))}});
  Json settings = Json::parse(quorvia::files::read_file(app_settings_path()));
  // Points the program at the test's folder, which is where the missing database is looked for at
  // the end.
  settings["project_root"] = root_.string();
  quorvia::files::atomic_write(app_settings_path(), settings.dump());
  for (const char* answer : {"Beenden", "frame"}) {
    // The assignments at the front reach every process of the command, while env sets LD_PRELOAD
    // for the program alone and not for the shell or timeout. A program that hangs on its dialog
    // is stopped after 60 seconds, and timeout then reports a status other than 0, which fails the
    // test.
    const std::string command = std::string("QT_QPA_PLATFORM=offscreen QUORVIA_TEST_UPDATE_ANSWER=") + answer +
                                " timeout 60 env LD_PRELOAD=" + QUORVIA_UPDATE_DIALOG_PRELOAD + " " + QUORVIA_BIN_DIR +
                                "/ratslupe 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string output;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    const int status = ::pclose(pipe);
    // The exit status has a meaning only if the process ended normally, so this is asserted before
    // it is read.
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 0) << answer << output;
    EXPECT_NE(output.find("DIALOG: Version 0.1.43 wurde am "), std::string::npos) << output;
    EXPECT_NE(output.find("Die 60-tägige Übergangsfrist"), std::string::npos) << output;
    // Checked after each answer: neither way out may let the start go on as far as creating the
    // database.
    EXPECT_FALSE(std::filesystem::exists(root_ / "data" / "quorvia.sqlite")) << answer;
  }
}

}  // namespace
