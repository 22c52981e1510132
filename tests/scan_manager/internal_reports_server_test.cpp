// The internal report server run as `ratssonde-cli internal-reports`: the pages it
// prepares and keeps, a decision from POST to re-processed documents and rebuilt pages,
// refused and malformed requests as one table of curl calls, the pages' own post in
// headless Chromium next to a post from a foreign page, background failures that leave
// the server serving, a browser that cannot be opened, and a page build killed half-way.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "analysis/ocr_normalization/ocr_normalization.h"
#include "portal/common/files.h"
#include "portal/common/regex.h"
#include "portal/common/text.h"
#include "scan_manager/ratssonde_child.h"
#include "scan_manager/unlinked_reports.h"
#include "support/browser.h"
#include "support/temp_project.h"

namespace fs = std::filesystem;
using namespace quorvia;
using quorvia::scan::testing::Child;
using quorvia::scan::testing::ratssonde_cli;
using quorvia::test_support::TempProject;

namespace {

// One fixed time for the rows and for the normalization, so the stored timestamps do not depend on
// when the test runs.
constexpr const char* T1 = "2026-04-01T09:00:00+02:00";

// Status 0 means that curl delivered no complete header block, for example after a refused
// connection; no expected status matches it.
struct Reply {
  int status = 0;
  std::string headers;  // lower-cased
  std::string body;
};

// One curl call; `args` come before the URL.
Reply curl(const std::vector<std::string>& args, const std::string& url) {
  // With -i curl prints the headers before the body, which the split below relies on. Its own
  // limit of 20 seconds ends before the 30 seconds the child is given, so a server that hangs
  // shows up as status 0.
  std::vector<std::string> all = {"-s", "-i", "--max-time", "20"};
  all.insert(all.end(), args.begin(), args.end());
  all.push_back(url);
  Child child("/usr/bin/curl", all);
  const auto result = child.wait(std::chrono::seconds(30));
  Reply reply;
  // The first blank line ends the headers; later blank lines belong to the body.
  const std::size_t split = result.out.find("\r\n\r\n");
  if (split == std::string::npos) return reply;
  reply.headers = text::ascii_lower(result.out.substr(0, split));
  reply.body = result.out.substr(split + 4);
  // The status is the second word of the first line: "http/1.1 404 not found" gives 404. Text that
  // is no number leaves 0.
  const auto parts = text::split(reply.headers, " ");
  if (parts.size() > 1) reply.status = static_cast<int>(text::parse_int(parts[1]).value_or(0));
  return reply;
}

class InternalReportsServer : public ::testing::Test {
 protected:
  TempProject project;

  // Both documents break the same word at a line end, so normalization records one joined
  // occurrence in each. The tests build on these two: a decision on "Bebauungsplan" has to report
  // 2 occurrences and queue 2 documents.
  void SetUp() override {
    portal::Connection con = project.connect();
    add_document(con, 1, "Der Bebau-\nungsplan Nr. 4 wird beraten.");
    add_document(con, 2, "Zum Bebau-\nungsplan liegt nichts vor.");
    con.commit();
    for (long long id : {1, 2}) ASSERT_TRUE(analysis::normalize_document_by_id(con, id, project.root(), T1));
    con.commit();
    ASSERT_EQ(con.scalar_int("SELECT COUNT(*) FROM ocr_hyphenation_occurrences WHERE joined_word = 'Bebauungsplan' "
                             "AND decision = 'joined'"),
              2);
  }
  // Also ends a server that a failed ASSERT left running; after a test's own stop() this does
  // nothing.
  void TearDown() override { stop(); }

  static void add_document(portal::Connection& con, long long id, const std::string& text) {
    con.execute(
        "INSERT INTO documents (id, url, title, text, text_status, first_seen_at, last_seen_at) "
        "VALUES (?, ?, ?, ?, 'pdftotext', ?, ?)",
        {id, "https://example.org/getfile.php?id=" + std::to_string(id), "Dokument " + std::to_string(id), text, T1,
         T1});
  }

  // Starts the server and returns its printed URL.
  std::string start(bool browser = false, const scan::testing::EnvChanges& env = {}) {
    // Port 0 lets the system pick a free port, so the real one is known only from the URL the
    // server prints.
    std::vector<std::string> args = {"internal-reports", "--project-root", project.root().string(), "--port", "0"};
    if (!browser) args.push_back("--no-browser");
    server_ = std::make_unique<Child>(ratssonde_cli(), args, env);
    std::string printed;
    // Waits until a whole line has been printed; the predicate keeps the output it last saw,
    // because the line is taken apart below.
    EXPECT_TRUE(server_->read_until(
        [&printed](const std::string& out) {
          printed = out;
          return out.find("\n") != std::string::npos;
        },
        std::chrono::seconds(60)));
    const auto lines = text::splitlines(printed);
    url_ = lines.empty() ? "" : lines[0];
    origin_ = url_.substr(0, url_.rfind('/'));
    port_ = origin_.substr(origin_.rfind(':') + 1);
    return url_;
  }
  // Ctrl+C; returns the exit code.
  int stop() {
    // Without a running server the result is -1, which no test mistakes for a clean exit with 0.
    if (!server_) return -1;
    ::kill(server_->pid(), SIGINT);
    const int code = server_->wait(std::chrono::seconds(30)).code;
    // An empty pointer marks the server as stopped, so start() can launch another on the same
    // project.
    server_.reset();
    return code;
  }

  // The arguments in `extra` follow the JSON header and the body. The path goes straight behind
  // the origin, so it has to begin with a slash.
  Reply post(const std::string& path, const std::string& body, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"-X", "POST", "-H", "Content-Type: application/json", "--data-binary", body};
    args.insert(args.end(), extra.begin(), extra.end());
    return curl(args, origin_ + path);
  }

  std::int64_t count(const std::string& sql) {
    // A new read-only connection for each call sees what the server has committed so far and
    // cannot change it, which lets tests poll with this method.
    portal::Connection con(project.path("data/quorvia.sqlite"), 5.0, portal::Connection::Mode::ReadOnly);
    // A query without a value gives -1, so it cannot pass for a count of 0.
    return con.scalar_int(sql).value_or(-1);
  }
  // The written state of the decision tables.
  std::string snapshot() {
    portal::Connection con(project.path("data/quorvia.sqlite"), 5.0, portal::Connection::Mode::ReadOnly);
    // One decision, two history entries with none reverted and two queue rows read "1/2/2"; a
    // revert appends its time to the middle part. COALESCE is needed because joining with NULL
    // would make the whole text NULL, and every snapshot would then be the same empty string.
    return con
        .scalar_text("SELECT (SELECT COUNT(*) FROM ocr_profile_decisions) || '/' || "
                     "(SELECT COUNT(*) || COALESCE(MAX(reverted_at), '') FROM ocr_decision_history) || '/' || "
                     "(SELECT COUNT(*) FROM ocr_decision_reprocess_queue)")
        .value_or("");
  }
  std::string page(const std::string& file) {
    // Read from disk, not through the server, so this shows what a rebuild has written.
    return files::read_file(project.path("cache/unlinked_tables") / file);
  }
  std::string log() {
    std::error_code ec;
    const fs::path path = project.path("logs/internal-reports.log");
    // A log that does not exist yet counts as empty, so a test may poll before the first line is
    // written.
    return fs::exists(path, ec) ? files::read_file(path) : std::string();
  }
  template <class Predicate>
  bool eventually(Predicate predicate, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    // The steady clock keeps the limit independent of changes to the system time. The predicate
    // runs at least once, and once more after the last sleep, so a condition met during that sleep
    // still counts.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!predicate()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }

  std::unique_ptr<Child> server_;
  std::string url_, origin_, port_;
};

}  // namespace

TEST_F(InternalReportsServer, KeepDecisionReprocessesBothDocumentsAndRebuildsThePages) {
  const std::string url = start();
  EXPECT_TRUE(text::Regex(R"(^http://127\.0\.0\.1:\d+/index\.html$)").contains(url)) << url;
  const fs::path folder = project.path("cache/unlinked_tables");
  int files = 0;
  for (const auto& entry : fs::directory_iterator(folder)) files += entry.path().extension() == ".html" ? 1 : 0;
  // Seven table pages and index.html.
  EXPECT_EQ(files, 8);
  EXPECT_EQ(files::read_file(folder / ".report-version"), "6");

  const Reply first = curl({}, origin_ + "/ocr-verbundene-woerter.html");
  ASSERT_EQ(first.status, 200);
  EXPECT_NE(first.headers.find("content-type: text/html; charset=utf-8"), std::string::npos);
  // The match covers the order of the fields and the line breaks between them, and the counts are
  // strings here.
  EXPECT_NE(first.body.find("\"joined_word\": \"Bebauungsplan\",\n    \"occurrences\": \"2\",\n    \"documents\": \"2\""),
            std::string::npos);
  EXPECT_EQ(curl({"-I"}, url).status, 200);

  // The spaces around the word have to be trimmed, or the decision would not find the two stored
  // occurrences.
  const Reply saved = post("/api/hyphenation-decision", R"({"word": " Bebauungsplan ", "decision": "keep"})");
  ASSERT_EQ(saved.status, 200) << saved.body;
  // ordered_json keeps the keys in the order they were sent, so the comparison covers the order
  // too. No document is re-processed within the request itself, hence 0 documents and 2 queued
  // ones.
  EXPECT_EQ(nlohmann::ordered_json::parse(saved.body).dump(),
            R"({"ok":true,"exceptions":1,"documents":0,"queued_documents":2,"occurrences":2})");
  EXPECT_NE(saved.headers.find("cache-control: no-store"), std::string::npos);
  // The answer comes before the queue is worked off, so the result has to be polled.
  EXPECT_TRUE(eventually([&] {
    return count("SELECT COUNT(*) FROM ocr_decision_reprocess_queue WHERE status IN ('pending', 'processing')") == 0;
  }));
  // An empty queue does not yet mean rebuilt pages, so the page gets a wait of its own.
  EXPECT_TRUE(eventually([&] { return page("ocr-aenderungen.html").find("\"Aktuell\"") != std::string::npos; }));
  EXPECT_EQ(count("SELECT COUNT(*) FROM ocr_hyphenation_occurrences WHERE decision = 'joined'"), 0);
  // The request log: one line per request with the client's address.
  EXPECT_NE(log().find(" | 127.0.0.1 | \"POST /api/hyphenation-decision HTTP/1.1\" 200 "), std::string::npos)
      << log();
  EXPECT_EQ(stop(), 0);

  // A second start keeps the pages and leaves the database alone.
  const auto before = fs::last_write_time(project.path("data/quorvia.sqlite"));
  // Taken after the server has stopped, so no background rebuild can still replace the page.
  const std::string pages_before = page("index.html");
  start();
  // The second server has a port of its own; start() has already put its address into url_.
  EXPECT_EQ(curl({}, url_).status, 200);
  EXPECT_EQ(page("index.html"), pages_before);
  EXPECT_EQ(stop(), 0);
  EXPECT_EQ(fs::last_write_time(project.path("data/quorvia.sqlite")), before);
}

TEST_F(InternalReportsServer, RefusedAndMalformedRequestsAnswerJsonAndWriteNothing) {
  start();
  // A current entry to revert, then a newer one that makes it stale.
  ASSERT_EQ(post("/api/hyphenation-decision", R"({"word": "Bebauungsplan", "decision": "keep"})").status, 200);
  // This second decision makes history entry 1 stale and entry 2 the current one. The table below
  // tries to revert both: entry 1 has to fail for its age, entry 2 only for its Origin header.
  ASSERT_EQ(post("/api/hyphenation-decision", R"({"word": "Bebauungsplan", "decision": "join"})").status, 200);
  // Background work has to be over before the snapshot, or its changes could be taken for the
  // effect of a refused request.
  ASSERT_TRUE(eventually([&] {
    return count("SELECT COUNT(*) FROM ocr_decision_reprocess_queue WHERE status IN ('pending', 'processing')") == 0;
  }));
  const std::string before = snapshot();
  // Complete JSON with an acceptable word and decision, so nothing but its length can get it
  // refused.
  const std::string big = R"({"word": "Bebauungsplan", "decision": "keep", "pad": ")" + std::string(70000, 'x') + "\"}";
  // `headers` holds curl arguments, so each header is a pair of "-H" and its text.
  struct Case {
    const char* name;
    std::string path;
    std::string body;
    std::vector<std::string> headers;
    int status;
    std::string error;
  };
  // Bodies are at fault in the 400 cases and paths in the 404 cases. The 403 cases carry bodies
  // that would otherwise be accepted, so the refusal has to come from the header. The foreign Host
  // values keep the right port, so only the name differs. The table needs port_ and can therefore
  // be built only after start().
  const std::vector<Case> cases = {
      {"leer", "/api/hyphenation-decision", "", {}, 400, "Die Anfrage ist kein gültiges JSON."},
      {"kein UTF-8", "/api/hyphenation-decision", "{\"word\": \"Bebau\xff\", \"decision\": \"keep\"}", {}, 400,
       "Die Anfrage ist kein gültiger UTF-8-Text."},
      {"kein JSON", "/api/hyphenation-decision", "{\"word\":", {}, 400, "Die Anfrage ist kein gültiges JSON."},
      {"Liste", "/api/hyphenation-decision", "[1]", {}, 400, "Die Anfrage ist kein JSON-Objekt."},
      {"leeres Wort", "/api/hyphenation-decision", R"({"word": "  ", "decision": "keep"})", {}, 400,
       "Die Trennstelle enthält kein Wort."},
      {"unbekannte Entscheidung", "/api/hyphenation-decision", R"({"word": "Bebauungsplan", "decision": "ja"})", {},
       400, "Unbekannte OCR-Entscheidung."},
      {"history_id abc", "/api/hyphenation-revert", R"({"history_id": "abc"})", {}, 400,
       "Die Änderungsnummer (history_id) ist keine ganze Zahl."},
      {"veraltete Rücknahme", "/api/hyphenation-revert", R"({"history_id": "1", "decision": "revert"})", {}, 400,
       "Nur der jeweils aktuelle Stand dieses Wortes kann zurückgenommen werden."},
      {"über 64000 Bytes", "/api/hyphenation-decision", big, {}, 400, "Die Anfrage ist kein gültiges JSON."},
      {"mit Abfrage", "/api/hyphenation-decision?x=1", R"({"word": "Bebauungsplan", "decision": "keep"})", {}, 404,
       "Unbekannter interner Aufruf."},
      {"anderer Pfad", "/api/anderes", "{}", {}, 404, "Unbekannter interner Aufruf."},
      {"Formular", "/api/hyphenation-decision", R"({"word": "Bebauungsplan", "decision": "keep"})",
       {"-H", "Content-Type: text/plain"}, 403, "Anfrage nicht erlaubt."},
      {"urlencoded", "/api/hyphenation-decision", R"({"word": "Bebauungsplan", "decision": "keep"})",
       {"-H", "Content-Type: application/x-www-form-urlencoded"}, 403, "Anfrage nicht erlaubt."},
      {"fremder Host", "/api/hyphenation-decision", R"({"word": "Bebauungsplan", "decision": "keep"})",
       {"-H", "Host: quorvia.example:" + port_}, 403, "Anfrage nicht erlaubt."},
      {"localhost", "/api/hyphenation-decision", R"({"word": "Bebauungsplan", "decision": "keep"})",
       {"-H", "Host: localhost:" + port_}, 403, "Anfrage nicht erlaubt."},
      {"fremder Origin", "/api/hyphenation-decision", R"({"word": "Bebauungsplan", "decision": "keep"})",
       {"-H", "Origin: http://quorvia.example"}, 403, "Anfrage nicht erlaubt."},
      {"Origin null", "/api/hyphenation-revert", R"({"history_id": 2})", {"-H", "Origin: null"}, 403,
       "Anfrage nicht erlaubt."},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-X", "POST", "--data-binary", c.body};
    // curl's own JSON header comes first so that a case's header replaces it.
    bool typed = false;
    // The JSON type is added only if the case names no Content-Type, so the server gets exactly
    // one. Its charset parameter also shows that a type with a parameter is accepted.
    for (const auto& h : c.headers) typed |= text::starts_with(h, "Content-Type");
    if (!typed) args.insert(args.end(), {"-H", "Content-Type: application/json; charset=utf-8"});
    args.insert(args.end(), c.headers.begin(), c.headers.end());
    const Reply reply = curl(args, origin_ + c.path);
    EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.body;
    EXPECT_NE(reply.headers.find("content-type: application/json; charset=utf-8"), std::string::npos) << c.name;
    EXPECT_NE(reply.headers.find("cache-control: no-store"), std::string::npos) << c.name;
    // With exceptions turned off, a body that is no JSON gives a discarded value, which the next
    // check reports together with the body instead of ending the test with a parse error.
    nlohmann::json parsed = nlohmann::json::parse(reply.body, nullptr, false);
    ASSERT_TRUE(parsed.is_object()) << c.name << ": " << reply.body;
    EXPECT_EQ(parsed["ok"], false) << c.name;
    EXPECT_EQ(parsed["error"], c.error) << c.name;
    EXPECT_EQ(snapshot(), before) << c.name;
  }

  // The database and other files stay out of reach, with or without encoding.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--path-as-is"}, std::vector<std::string>{}}) {
    // Without --path-as-is curl resolves "/../" itself and asks for "/data/quorvia.sqlite"; with
    // it the dots reach the server. The forms may fail with different codes, so any 4xx will do.
    // "SQLite format" is how a database file begins.
    for (const char* path : {"/../data/quorvia.sqlite", "/%2e%2e/data/quorvia.sqlite", "/..%2fdata/quorvia.sqlite"}) {
      const Reply reply = curl(args, origin_ + path);
      EXPECT_GE(reply.status, 400) << path;
      EXPECT_LT(reply.status, 500) << path;
      EXPECT_EQ(reply.body.find("SQLite format"), std::string::npos) << path;
    }
  }
  EXPECT_EQ(curl({}, origin_ + "/fehlt.html").status, 404);
  // The Host rule holds for reading pages too, not just for posts.
  EXPECT_EQ(curl({"-H", "Host: quorvia.example:" + port_}, url_).status, 403);
  EXPECT_EQ(stop(), 0);
}

TEST_F(InternalReportsServer, PagePostsFromTheBrowserAndForeignPagesStoreNothing) {
  start();
  auto& browser = quorvia::testing::Browser::shared();
  browser.open(origin_ + "/ocr-verbundene-woerter.html");
  // The only joined word of the two documents fills the first row; the click makes the page's own
  // script send the decision.
  browser.click("#data-table tbody tr:nth-child(1) input[type=checkbox]");
  browser.wait_for("return document.querySelector('#data-table tbody tr:nth-child(1) .decision-status')"
                   ".innerText.startsWith('Geändert');",
                   "gespeicherte Entscheidung");
  EXPECT_EQ(browser.text("#data-table tbody tr:nth-child(1) .decision-status"),
            "Geändert. 2 PDF(s) werden im Hintergrund aktualisiert.");
  EXPECT_EQ(count("SELECT COUNT(*) FROM ocr_decision_history"), 1);
  // Waits for the rebuild that follows the page's own decision, so that it does not overlap with
  // the foreign requests.
  ASSERT_TRUE(eventually([&] { return page("ocr-aenderungen.html").find("\"Aktuell\"") != std::string::npos; }));

  // Another origin: a plain form post needs no preflight, a JSON one is stopped by it.
  const fs::path other = project.path("andere");
  fs::create_directories(other);
  std::ofstream(other / "index.html") << "<!DOCTYPE html><html><body>Andere Seite</body></html>";
  // A different port is enough to make this a different origin for the browser.
  quorvia::testing::TestServer foreign(other);
  browser.open(foreign.url("/index.html"));
  const std::string target = origin_ + "/api/hyphenation-revert";
  // Entry 1 is the current one, so an accepted post really would revert it. The text/plain request
  // is sent without a preflight and has to be refused by the server. For the JSON request the
  // browser asks first and drops the post when permission is missing; the catch takes up that
  // expected rejection.
  browser.execute(
      "const body = JSON.stringify({history_id: 1, word: 'Bebauungsplan', decision: 'revert'});"
      "fetch(arguments[0], {method: 'POST', mode: 'no-cors', headers: {'Content-Type': 'text/plain'}, body: body});"
      "fetch(arguments[0], {method: 'POST', headers: {'Content-Type': 'application/json'}, body: body})"
      ".catch(function () {});",
      nlohmann::json::array({target}));
  // The log line proves that the foreign post arrived and was refused; without it the unchanged
  // counts below could mean that nothing had been sent.
  ASSERT_TRUE(eventually([&] { return log().find("403 Anfrage nicht erlaubt.") != std::string::npos; }));
  // A request the browser holds back leaves nothing to wait for, so a short pause gives a wrongly
  // sent one time to take effect.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(count("SELECT COUNT(*) FROM ocr_decision_history"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM ocr_decision_history WHERE reverted_at IS NOT NULL"), 0);
  EXPECT_EQ(stop(), 0);
}

TEST_F(InternalReportsServer, BackgroundFailuresAreLogLinesAndTheServerGoesOn) {
  // A broken profiles file makes every re-processing fail.
  fs::create_directories(project.path("config"));
  files::atomic_write(project.path("config/ocr_profiles.json"), "{kaputt");
  start();
  // Storing the decision does not depend on the profiles file; only the later re-processing does,
  // so the answer is still 200.
  ASSERT_EQ(post("/api/hyphenation-decision", R"({"word": "Bebauungsplan", "decision": "keep"})").status, 200);
  // A failed step counts the attempt, keeps the error text and leaves the document pending, so it
  // is not lost.
  ASSERT_TRUE(eventually([&] {
    return count("SELECT COUNT(*) FROM ocr_decision_reprocess_queue WHERE document_id = 1 AND attempts = 1 "
                 "AND status = 'pending' AND last_error <> ''") == 1;
  }));
  // Gives the worker time to go on to document 2 if it had not stopped.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // The worker stopped after that one step: document 2 waits, nothing was rebuilt.
  EXPECT_EQ(count("SELECT attempts FROM ocr_decision_reprocess_queue WHERE document_id = 2"), 0);
  EXPECT_EQ(page("ocr-aenderungen.html").find("\"Aktuell\""), std::string::npos);
  EXPECT_EQ(curl({}, url_).status, 200);

  // A rebuild that cannot replace a page is one log line; the pages stay whole.
  const fs::path blocked = project.path("cache/unlinked_tables/fristenpruefung.html");
  // A directory takes the page's place: a file cannot be renamed over it, and the folder inside
  // keeps a plain remove from clearing it.
  fs::remove(blocked);
  fs::create_directories(blocked / "belegt");
  // Without the broken file re-processing succeeds again and the worker gets as far as the page
  // build, which is the step meant to fail now.
  fs::remove(project.path("config/ocr_profiles.json"));
  ASSERT_EQ(post("/api/hyphenation-decision", R"({"word": "Bebauungsplan", "decision": "join"})").status, 200);
  ASSERT_TRUE(eventually([&] { return log().find("Berichtsaufbau fehlgeschlagen: ") != std::string::npos; }));
  EXPECT_NE(page("ocr-verbundene-woerter.html").find("</html>"), std::string::npos);
  EXPECT_EQ(curl({}, url_).status, 200);
  EXPECT_EQ(stop(), 0);
  fs::remove_all(blocked);
}

TEST_F(InternalReportsServer, PageBuildKilledHalfWayIsRebuiltWhole) {
  {
    portal::Connection con = project.connect(false);
    std::vector<portal::Params> rows;
    // So many rows stretch the page build that the kill can land between the first page and the
    // version file. Even numbers are unresolved and odd ones joined, so row 0 is an unresolved
    // "Wortteil0" and row 1 a joined "Wortteil1".
    for (int i = 0; i < 20000; ++i)
      rows.push_back({"k" + std::to_string(i), 1, 1, "a-\nb", "Wort", "teil" + std::to_string(i),
                      "Wortteil" + std::to_string(i), i % 2 ? "joined" : "unresolved", "Grund", "Kontext", "standard",
                      T1});
    con.execute_many(
        "INSERT INTO ocr_hyphenation_occurrences (occurrence_key, document_id, line_no, original_fragment, "
        "left_fragment, right_fragment, joined_word, decision, reason, context, profile_key, processed_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        rows);
    con.commit();
  }
  const fs::path folder = project.path("cache/unlinked_tables");
  // Killed once the first page is written and before the version file follows.
  {
    // Started without start(), which would wait for the printed URL, whereas the kill has to come
    // as soon as the first page exists.
    Child child(ratssonde_cli(), {"internal-reports", "--project-root", project.root().string(), "--port", "0",
                                  "--no-browser"});
    ASSERT_TRUE(eventually([&] { return fs::exists(folder / "ocr-verbundene-woerter.html"); },
                           std::chrono::seconds(60)));
    child.kill_group();
    // Collects the killed process before its folder is examined and a new server starts on it.
    child.wait();
  }
  // The kill may also land after the version file was written. The pages then count as current by
  // right, so the check applies only while that file is missing.
  if (!fs::exists(folder / ".report-version")) {
    EXPECT_FALSE(scan::unlinked_reports_current(project.root()));
  }
  start();
  EXPECT_EQ(files::read_file(folder / ".report-version"), "6");
  EXPECT_EQ(stop(), 0);
  // Every page as an uninterrupted build writes it (the stamp aside).
  const auto without_stamp = [](std::string html) {
    // Everything before the table data, the stamp included, is cut off; a page without this marker
    // is compared whole.
    const std::size_t data = html.find("id=\"table-data\">");
    return data == std::string::npos ? html : html.substr(data);
  };
  std::map<std::string, std::string> served;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().extension() == ".html" && entry.path().filename() != "index.html")
      served[entry.path().filename().string()] = without_stamp(files::read_file(entry.path()));
  // The reference is built from the same database into another root in one go, so any difference
  // comes from the interrupted build.
  TempProject reference_root;
  portal::Connection con(project.path("data/quorvia.sqlite"), 30.0);
  scan::build_unlinked_reports(con, reference_root.root());
  for (const auto& [name, content] : served)
    EXPECT_EQ(content, without_stamp(files::read_file(reference_root.path("cache/unlinked_tables") / name))) << name;
  // The loop above compares only the pages it found; this count makes a missing one fail as well.
  EXPECT_EQ(served.size(), 7u);
}

TEST_F(InternalReportsServer, ABrowserThatCannotBeOpenedIsALogLine) {
  // An xdg-open that fails, first on the search path.
  const fs::path bin = project.path("bin");
  fs::create_directories(bin);
  // The exit code 3 has to reappear in the log line, which shows that this script was the one that
  // ran.
  files::atomic_write(bin / "xdg-open", "#!/bin/sh\nexit 3\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  // The rest of the search path stays, so other programs are still found; only xdg-open is
  // answered from the test's folder.
  const std::string path = bin.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  // Passing true leaves out --no-browser, so the server tries to open its start page.
  start(true, {{"PATH", path}});
  ASSERT_TRUE(eventually([&] {
    return log().find(" | Browser konnte nicht geöffnet werden: " + url_ + " (xdg-open Exitcode 3)\n") !=
           std::string::npos;
  }));
  EXPECT_EQ(curl({}, url_).status, 200);
  EXPECT_EQ(stop(), 0);
}
