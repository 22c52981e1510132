// The web server's answers without a network: API routing with its error answers,
// stored documents and their header-safe names, query strings, the static-file paths
// that must stay inside the front-end folder, and the Host check against DNS rebinding.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "portal/common/files.h"
#include "portal/store/db.h"
#include "portal/store/document_store.h"
#include "portal/store/settings.h"
#include "portal/web/web_server.h"
#include "support/temp_project.h"

namespace quorvia::portal {
namespace {

using test_support::TempProject;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Expected values are whole header values. Quotes and backslashes get a backslash, line breaks
// vanish without a substitute, and a non-ASCII character becomes one underscore however many bytes
// it has: ß is C3 9F in UTF-8, so "Stra_e" in the plain name and "Stra%C3%9Fe" in filename*. That
// second form is expected only where the plain one lost a character, so plan.pdf goes without it.
TEST(WebServer, ContentDispositionStaysOneAsciiLine) {
  struct Case {
    std::string name;
    std::string expected;
  };
  const Case cases[] = {
      {"Bericht \"Ä\"\n.pdf",
       "inline; filename=\"Bericht \\\"_\\\".pdf\"; filename*=UTF-8''Bericht%20%22%C3%84%22.pdf"},
      {"plan.pdf", "inline; filename=\"plan.pdf\""},
      {"a\\b.pdf", "inline; filename=\"a\\\\b.pdf\""},
      {"Zeile\r\nzwei.pdf", "inline; filename=\"Zeilezwei.pdf\""},
      {"Straße 1.pdf", "inline; filename=\"Stra_e 1.pdf\"; filename*=UTF-8''Stra%C3%9Fe%201.pdf"},
  };
  for (const Case& c : cases) EXPECT_EQ(content_disposition_inline(c.name), c.expected) << c.name;
}

TEST(WebServer, QueryStringsDropEmptyValues) {
  EXPECT_TRUE(parse_api_query("q=&limit=").empty());
  // A plus sign decodes to a space and %31 to "1". The repeated q keeps both values in the order
  // given, while the blank limit leaves no key at all, so a caller sees it as not given.
  QueryParams params = parse_api_query("q=Haus+halt&q=zwei&limit=&id=%31");
  EXPECT_EQ(params["q"], (std::vector<std::string>{"Haus halt", "zwei"}));
  EXPECT_EQ(params.count("limit"), 0u);
  EXPECT_EQ(params["id"], (std::vector<std::string>{"1"}));
}

TEST(WebServer, StaticFilesStayInsideTheFrontEndFolder) {
  TempProject project;
  const fs::path web = project.path("website");
  files::atomic_write(web / "index.html", "<html>");
  files::atomic_write(web / "js" / "app.js", "x");
  files::atomic_write(project.path("data/geheim.txt"), "geheim");
  fs::create_directories(web / "leer");
  // The address /link.txt looks harmless and lies inside the folder; only resolving the link shows
  // that its target is in data/.
  fs::create_symlink(project.path("data/geheim.txt"), web / "link.txt");
  struct Case {
    const char* path;
    std::optional<fs::path> expected;
  };
  // Empty and "." segments are skipped, but ".." is refused even where it would land inside:
  // /js/../index.html names an existing file and still yields nothing. A folder, a backslash and a
  // path without a leading slash are refused as well.
  const Case cases[] = {
      {"/", web / "index.html"},
      {"/js/app.js", web / "js" / "app.js"},
      {"//js/./app.js", web / "js" / "app.js"},
      {"/js/../index.html", std::nullopt},
      {"/../data/geheim.txt", std::nullopt},
      {"/link.txt", std::nullopt},
      {"/leer", std::nullopt},
      {"/fehlt.html", std::nullopt},
      {"/js\\..\\index.html", std::nullopt},
      {"index.html", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = static_file_path(c.path, web);
    if (c.expected) {
      ASSERT_TRUE(got) << c.path;
      // The result is compared in resolved form, so the test also holds where the temporary folder
      // is itself reached through a symbolic link.
      EXPECT_EQ(*got, fs::weakly_canonical(*c.expected)) << c.path;
    } else {
      // The streamed message is evaluated only when the check fails, that is when got holds a
      // path, so the dereference never meets an empty optional.
      EXPECT_FALSE(got) << c.path << " -> " << got->string();
    }
  }
}

TEST(WebServer, HostHeaderWhileOnLoopback) {
  struct Case {
    const char* header;
    const char* bound;
    bool allowed;
  };
  const Case cases[] = {
      {"127.0.0.1:8765", "127.0.0.1", true}, {"localhost:8765", "127.0.0.1", true},
      {"LOCALHOST:8765", "localhost", true}, {"[::1]:8765", "::1", true},
      {"", "127.0.0.1", true},               {"evil.example:8765", "127.0.0.1", false},
      {"127.0.0.1:9999", "127.0.0.1", false}, {"127.0.0.1", "127.0.0.1", false},
      {"evil.example:8765", "0.0.0.0", true},
  };
  for (const Case& c : cases) EXPECT_EQ(host_header_allowed(c.header, c.bound, 8765), c.allowed) << c.header;
}

// Gives each test a fresh project with three documents that differ in their file: 1 has a path and
// a file on disk, 2 has no path, 3 has a path whose file does not exist. Tests that count rows or
// expect an absent file depend on exactly this set.
class Api : public ::testing::Test {
 protected:
  TempProject project;
  void SetUp() override {
    Connection con = project.connect();
    // The raw string carries a real line break inside the first filename, so document 1 has a
    // quote, an umlaut and a newline for the download header to deal with.
    con.execute_script(R"SQL(
INSERT INTO documents (id, url, title, filename, local_path, content_type, text, status, first_seen_at, last_seen_at) VALUES
  (1, 'u1', 'Haushalt 2024', 'Bericht "Ä"
.pdf', 'data/documents/1.pdf', 'application/pdf', 'Der Haushalt wurde beschlossen', 'active', 'x', 'x'),
  (2, 'u2', 'Ohne Datei', NULL, NULL, NULL, NULL, 'active', 'x', 'x'),
  (3, 'u3', 'Gelöscht', 'weg.pdf', 'data/documents/3.pdf', NULL, NULL, 'active', 'x', 'x');
)SQL");
    // The rows come from plain SQL, so the search entry for document 1 is written separately;
    // documents 2 and 3 get none.
    write_document_fts(con, 1, "Haushalt 2024", "Bericht.pdf", "Der Haushalt wurde beschlossen");
    // handle_api is given no connection, so the rows have to be committed before a request can see
    // them.
    con.commit();
    // The length is explicit because a string built from the literal alone would end at the NUL: 4
    // + 1 + 5 = 10 bytes.
    files::atomic_write(project.path("data/documents/1.pdf"), std::string("%PDF\0bytes", 10));
  }
};

TEST_F(Api, RoutesAndTheirAnswers) {
  HttpAnswer summary = handle_api("/api/summary", {});
  EXPECT_EQ(summary.status, 200);
  EXPECT_EQ(summary.content_type, "application/json; charset=utf-8");
  Json parsed = Json::parse(summary.body);
  EXPECT_EQ(parsed.size(), 36u);
  // ordered_json keeps the keys in the order of the body, so this pins the order sent and not an
  // alphabetical one.
  EXPECT_EQ(parsed.begin().key(), "sessions");
  EXPECT_EQ(summary.body.find('\n'), std::string::npos);

  // Routes match exactly: a trailing slash, another letter case or a path with ".." is an unknown
  // route and not a variant of a known one.
  for (const char* path : {"/api/summary/", "/api/", "/api/Summary", "/api/../data/quorvia.sqlite"}) {
    HttpAnswer missing = handle_api(path, {});
    EXPECT_EQ(missing.status, 404) << path;
    EXPECT_EQ(missing.reason, "API nicht gefunden");
    EXPECT_NE(missing.body.find("API nicht gefunden"), std::string::npos);
  }

  Json page = Json::parse(handle_api("/api/documents", parse_api_query("q=Haushalt&limit=8000")).body);
  std::vector<std::string> keys;
  for (const auto& item : page.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"rows", "limit", "offset", "count", "total_count", "total_known",
                                            "has_more", "has_previous", "next_offset", "previous_offset"}));
  // The requested 8000 is cut to the cap of 5000, and the answer reports the limit applied, not
  // the one asked for.
  EXPECT_EQ(page["limit"], 5000);
  // Stops the test here if the search found nothing, since the next line reads the first row.
  ASSERT_EQ(page["rows"].size(), 1u);
  EXPECT_EQ(page["rows"][0]["download_url"], "/api/document?id=1");
  EXPECT_TRUE(Json::parse(handle_api("/api/links", {}).body)["rows"].is_array());
  // An unreadable limit falls back to 200 without an error, unlike an unreadable id, which answers
  // 400 in DocumentsAndIds.
  EXPECT_EQ(Json::parse(handle_api("/api/pages", parse_api_query("limit=abc")).body)["limit"], 200);
}

TEST_F(Api, SessionRoutes) {
  {
    // Limited to this block, so the connection is closed before the first request.
    Connection con = project.connect(false);
    con.execute_script(R"SQL(
INSERT INTO sessions (id, url, title, mandant, committee, session_date, first_seen_at, last_seen_at) VALUES
  (7, 's7', 'Sitzung', 'Amt', 'Amtsausschuss', '2024-03-01', 'x', 'x'),
  (8, 's8', 'Sitzung', 'Amt', 'Bauausschuss', '2024-04-01', 'x', 'x');
)SQL");
  }
  Json mandants = Json::parse(handle_api("/api/mandants", {}).body);
  ASSERT_TRUE(mandants.is_array());
  // Both sessions belong to the same mandant, so they collapse into one row with a count of 2.
  // This route answers a bare array without the paging fields.
  ASSERT_EQ(mandants.size(), 1u);
  EXPECT_EQ(mandants[0]["mandant"], "Amt");
  EXPECT_EQ(mandants[0]["sessions"], 2);

  Json sessions = Json::parse(handle_api("/api/sessions", parse_api_query("limit=8000")).body);
  std::vector<std::string> keys;
  for (const auto& item : sessions.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"rows", "limit", "offset", "count", "total_count", "total_known",
                                            "has_more", "has_previous", "next_offset", "previous_offset"}));
  EXPECT_EQ(sessions["limit"], 5000);
  EXPECT_EQ(sessions["count"], 2);
  // Committees have limits of their own: 8000 passes uncut here, although sessions and documents
  // stop at 5000, and the default is 500.
  EXPECT_EQ(Json::parse(handle_api("/api/committees", parse_api_query("limit=8000")).body)["limit"], 8000);
  EXPECT_EQ(Json::parse(handle_api("/api/committees", {}).body)["limit"], 500);
  for (const char* path : {"/api/people", "/api/attendance"}) {
    HttpAnswer page = handle_api(path, {});
    EXPECT_EQ(page.status, 200) << path << page.reason;
    EXPECT_TRUE(Json::parse(page.body)["rows"].is_array()) << path;
  }

  // A missing id and an id without a row both give an empty object, so a client has to check for
  // the keys before reading them.
  EXPECT_EQ(handle_api("/api/session", {}).body, "{}");
  EXPECT_EQ(handle_api("/api/session", parse_api_query("id=-1")).body, "{}");
  Json detail = Json::parse(handle_api("/api/session", parse_api_query("id=7")).body);
  keys.clear();
  for (const auto& item : detail.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"session", "agenda", "attendance", "documents"}));
}

TEST_F(Api, DocumentsAndIds) {
  HttpAnswer file = handle_api("/api/document", parse_api_query("id=1"));
  EXPECT_EQ(file.status, 200);
  // Comparing all 10 bytes shows that the body is not cut at the NUL.
  EXPECT_EQ(file.body, std::string("%PDF\0bytes", 10));
  EXPECT_EQ(file.content_type, "application/pdf");
  EXPECT_EQ(file.content_disposition,
            "inline; filename=\"Bericht \\\"_\\\".pdf\"; filename*=UTF-8''Bericht%20%22%C3%84%22.pdf");

  struct Case {
    const char* query;
    int status;
    const char* reason;
  };
  // The two 404 reasons tell a document without a stored path (2, or no such row) from one whose
  // file is gone (3). Text that is no integer answers 400, and so does the 20-digit number, which
  // exceeds the 64-bit maximum of 9223372036854775807.
  const Case cases[] = {
      {"id=2", 404, "Dokument nicht lokal vorhanden"},
      {"id=3", 404, "Datei nicht gefunden"},
      {"", 404, "Dokument nicht lokal vorhanden"},
      {"id=-1", 404, "Dokument nicht lokal vorhanden"},
      {"id=abc", 400, "Parameter id ist keine ganze Zahl: abc"},
      {"id=99999999999999999999", 400, "Parameter id ist keine ganze Zahl: 99999999999999999999"},
  };
  for (const Case& c : cases) {
    HttpAnswer answer = handle_api("/api/document", parse_api_query(c.query));
    EXPECT_EQ(answer.status, c.status) << c.query;
    EXPECT_EQ(answer.reason, c.reason) << c.query;
  }
  // A stored path leads to no file outside the project, however it is written.
  const fs::path outside = project.path("..") / ("quorvia-aussen-" + std::to_string(::getpid()) + ".pdf");
  // The file really exists, so the 404 answers below come from its location and not from its
  // absence. The process id in the name keeps test processes running side by side apart.
  files::atomic_write(outside, "geheim");
  {
    Connection con = project.connect();
    // Document 4 stores an absolute path. Document 5 stores a relative one that goes two folders
    // down and three up, ending in the project's parent folder, exactly where the file lies.
    con.execute("INSERT INTO documents (id, url, local_path, content_type, status, first_seen_at, last_seen_at) "
                "VALUES (4, 'u4', ?, 'application/pdf', 'active', 'x', 'x'), "
                "(5, 'u5', ?, 'application/pdf', 'active', 'x', 'x')",
                {fs::absolute(outside).lexically_normal().string(),
                 "data/documents/../../../" + outside.filename().string()});
    // A file of the store that is a symbolic link to a file outside the project.
    fs::create_directories(project.path("data/documents/000/000"));
    // The target is absolute because a relative one would be resolved from the folder that holds
    // the link.
    fs::create_symlink(fs::absolute(outside), project.path("data/documents/000/000/6_link.pdf"));
    con.execute("INSERT INTO documents (id, url, local_path, content_type, status, first_seen_at, last_seen_at) "
                "VALUES (6, 'u6', 'data/documents/000/000/6_link.pdf', 'application/pdf', 'active', 'x', 'x')");
    con.commit();
  }
  for (const char* query : {"id=4", "id=5", "id=6"}) {
    HttpAnswer answer = handle_api("/api/document", parse_api_query(query));
    EXPECT_EQ(answer.status, 404) << query;
    // The reason is the same as for a document without a path, so the answer does not tell that
    // the file exists.
    EXPECT_EQ(answer.reason, "Dokument nicht lokal vorhanden") << query;
  }
  // The file lies beside the project folder, so it is removed by name.
  fs::remove(outside);
  // The failure of one request leaves the next one alone.
  EXPECT_EQ(handle_api("/api/session", parse_api_query("id=abc")).status, 400);
  EXPECT_EQ(handle_api("/api/summary", {}).status, 200);
}

TEST_F(Api, AnswersWhileAWriterHoldsItsLock) {
  // A scan holds the write lock through a session; the schema check of a current file
  // needs none, so requests go on reading the last committed state.
  Connection writer(DB_PATH(), 5);
  writer.execute("INSERT INTO scrape_runs (started_at, mode) VALUES ('2026-01-01T00:00:00+00:00', 'scrape')");
  // Without an open transaction no lock would be held and the checks below would prove nothing.
  ASSERT_TRUE(writer.in_transaction());
  const auto start = std::chrono::steady_clock::now();
  HttpAnswer answer = handle_api("/api/summary", {});
  // The bound is wide enough for a slow machine and still fails a request that hangs on the
  // writer's lock.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(answer.status, 200) << answer.reason;
  // The writer's run is not committed, so the request must not see it, and the fixture inserts no
  // other.
  EXPECT_TRUE(Json::parse(answer.body)["latest_run"].is_null());
}

TEST_F(Api, ANewerDatabaseFormatAnswers500) {
  {
    Connection con = project.connect(false);
    // One above the supported format 15, the smallest step that counts as newer.
    con.execute_script("PRAGMA user_version = 16");
  }
  HttpAnswer answer = handle_api("/api/summary", {});
  EXPECT_EQ(answer.status, 500);
  // Searches for the sentence instead of comparing the whole reason, which leaves room for text
  // around it.
  EXPECT_NE(answer.reason.find("Datenbankformat 16 ist neuer als das unterstützte Format 15."), std::string::npos);
}

}  // namespace
}  // namespace quorvia::portal
