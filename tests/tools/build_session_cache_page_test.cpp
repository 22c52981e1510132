// The local session page builder and its command: unknown and empty sessions, unique
// vote and finding targets, display formats, thumbnails, folder cleanup and rebuilds.
#include "tools/build_session_cache_page.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "portal/common/errors.h"
#include "portal/store/settings.h"
#include "support/temp_project.h"
#include "quorvia_build_paths.h"

using namespace quorvia::tools;
namespace fs = std::filesystem;
using quorvia::test_support::TempProject;

namespace {

// A file that cannot be opened reads as an empty string, so a missing page shows up as a failed
// comparison and not as an exception.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The search goes on one character after each hit, so overlapping hits count too: "aa" stands
// twice in "aaa".
std::size_t count_of(const std::string& hay, const std::string& needle) {
  std::size_t n = 0;
  for (auto p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

// The database path comes from the process-wide root, so `project` must be the project currently
// in force. Previews are off unless asked for, which keeps most tests independent of a thumbnail
// program.
SessionPageOptions options_for(const TempProject& project, bool previews = false) {
  SessionPageOptions o;
  o.project_root = project.root();
  o.db_path = quorvia::portal::DB_PATH();
  o.render_previews = previews;
  return o;
}

// The values are awkward on purpose: an address that is not http(s), markup in the committee name
// and an end time after midnight. `extra_sql` runs in the same script after the session row, so
// its rows can refer to `id`.
void add_session(const TempProject& project, int id, const std::string& extra_sql = "") {
  auto db = project.connect();
  db.execute_script(
      "INSERT INTO sessions (id, url, committee, session_date, start_time, end_time, first_seen_at, last_seen_at) "
      "VALUES (" + std::to_string(id) + ", 'javascript:alert(1)', 'Rat <b>', '2024-05-01', '19:00', '1:15', 'x', "
      "'2024-05-02T10:00:00+02:00');" + extra_sql);
}

struct CommandRun {
  int code;
  std::string out, err;
};
// Runs the built program through the shell with the project as its home. `args` is passed
// unquoted, so the shell splits it into words. Both streams go to files in the project folder,
// which each run overwrites.
CommandRun run_command(const fs::path& home, const std::string& args) {
  const fs::path out = home / "cmd.out", err = home / "cmd.err";
  const std::string cmd = "QUORVIA_HOME='" + home.string() + "' '" + std::string(QUORVIA_BIN_DIR) +
                          "/build_session_cache_page' " + args + " >'" + out.string() + "' 2>'" + err.string() + "'";
  const int status = std::system(cmd.c_str());
  // std::system returns a wait status, not the exit code: a program that ends with 2 gives 512 on
  // Linux, and WEXITSTATUS takes the 2 out of it.
  return {WEXITSTATUS(status), read_all(out), read_all(err)};
}

// A one-page PDF small enough to write by hand.
std::string tiny_pdf() {
  // It has no cross-reference table, so a renderer must find the objects by scanning the file.
  return "%PDF-1.1\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
         "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n";
}

}  // namespace

TEST(SessionPage, UnknownSessionFailsAndWritesNothing) {
  TempProject project;
  // Sets up the database, so that the error below comes from the missing session and not from a
  // missing file or table.
  project.connect();
  try {
    build_page(999999, options_for(project));
    FAIL() << "no error";
  } catch (const quorvia::UserError& e) {
    EXPECT_STREQ(e.what(), "Sitzung 999999 nicht gefunden.");
  }
  // The lookup has to fail before the session's folder is created; otherwise each mistyped id
  // would leave an empty folder in the cache.
  EXPECT_FALSE(fs::exists(project.path("cache/session_pages/999999")));

  const CommandRun unknown = run_command(project.root(), "--session-id 999999");
  EXPECT_EQ(unknown.code, 1);
  EXPECT_EQ(unknown.err, "Sitzung 999999 nicht gefunden.\n");
  EXPECT_FALSE(fs::exists(project.path("cache/session_pages/999999")));
  // An id that is no number is a usage error with its own exit code, 2, while a well-formed id
  // without a session gives 1.
  EXPECT_EQ(run_command(project.root(), "--session-id zwölf").code, 2);
}

TEST(SessionPage, EmptySessionGetsPageAndManifest) {
  TempProject project;
  add_session(project, 7);
  const CommandRun run = run_command(project.root(), "--session-id 7");
  ASSERT_EQ(run.code, 0) << run.err;
  const fs::path index = project.path("cache/session_pages/7/index.html");
  // The page's path is all the command prints, so a caller can use the output directly.
  EXPECT_EQ(run.out, index.string() + "\n");
  const std::string html = read_all(index);
  // The session has no agenda, documents or attendance, so each section must show its own empty
  // text. The duration runs over midnight: 19:00 to 24:00 is 5 hours, plus 1:15 makes 6:15. The
  // committee "Rat <b>" must arrive escaped in the title.
  for (const char* expected :
       {"Bereit · 0 TOPs · 0 PDF-Dokumente", "Keine direkten Sitzungsdokumente.",
        "Kein Protokoll/Niederschrift-Dokument erkannt.", "Keine Teilnehmerdaten im lokalen Bestand.",
        "Keine regelbasiert erkannten Widersprüche für diese Sitzung.",
        "<title>Sitzung 7: Rat &lt;b&gt; · 01.05.2024 · 19:00-1:15</title>", "<strong>6:15</strong>",
        "<strong>2024-05-02 10:00:00</strong>", "<strong>Nicht geprüft</strong>"}) {
    EXPECT_NE(html.find(expected), std::string::npos) << expected;
  }
  // A stored address that is no http(s) address never becomes a link.
  EXPECT_EQ(html.find("javascript:"), std::string::npos);
  const std::string manifest = read_all(project.path("cache/session_pages/7/manifest.json"));
  // Position 0 fixes the indentation and the order of the first keys, not just their presence.
  EXPECT_EQ(manifest.find("{\n  \"session_id\": 7,\n  \"session_url\""), 0u) << manifest;
  EXPECT_NE(manifest.find("\"cache_max_age_days\": 60"), std::string::npos);
  EXPECT_NE(manifest.back(), '\n');
}

TEST(SessionPage, VoteAndFindingTargetsStandOnce) {
  TempProject project;
  // The line breaks are written as a backslash and an n, which the SQL replace() below turns into
  // real ones. The text holds two vote results, the second in capitals with a space before the
  // colon, and a plural "Abstimmungsergebnisse" that must not count as a third. The second heading
  // has a stray space within its first word and must still be matched to its agenda item.
  const std::string minutes =
      "Niederschrift\\nTagesordnung:\\n1 . Eröffnung der Sitzung\\n2 . Bebauungsplan Nr. 12 der Gemeinde\\n"
      "1. Eröffnung der Sitzung\\nAbstimmungsergebnis: Ja 5\\n2. B ebauungsplan Nr. 12\\nDer Plan wird beraten.\\n"
      "ABSTIMMUNGSERGEBNIS : Ja 7\\nAbstimmungsergebnisse: keine";
  // Document 813 appears under "Ö 2", which is an agenda item, and under "Ö 9", which is none. Its
  // size is a word instead of a number. The three findings cover a match in the minutes, a match
  // in another document and one without a document.
  add_session(project, 8,
              "INSERT INTO documents (id, url, title, filename, content_type, size_bytes, text, first_seen_at, "
              "last_seen_at) VALUES (812, 'https://x/812', 'Niederschrift', 'n.pdf', 'application/pdf', 1536, "
              "replace('" + minutes + "', '\\n', char(10)), 'x', 'x'), (813, 'https://x/813', 'Vorlage', 'v.pdf', NULL, "
              "'viel', 'Sachverhalt: Die Straße wird gebaut.', 'x', 'x');"
              "INSERT INTO document_appearances (appearance_key, document_id, session_id, agenda_top, kind, title, url, "
              "first_seen_at, last_seen_at) VALUES ('a', 812, 8, NULL, 'Niederschrift', NULL, 'https://x/a', 'x', 'x'),"
              "('b', 813, 8, 'Ö 2', 'Vorlage', 'Vorlage 2', 'https://x/b', 'x', 'x'),"
              "('c', 813, 8, 'Ö 9', 'Vorlage', NULL, 'https://x/c', 'x', 'x');"
              "INSERT INTO agenda_items (id, session_id, sort_order, top_no, title, detail_text, first_seen_at, "
              "last_seen_at) VALUES (31, 8, 1, 'Ö 1', 'Eröffnung', 'Nav Rechercheauswahl Begrüßung', 'x', 'x'),"
              "(32, 8, 2, 'Ö 2', 'Bebauungsplan', '', 'x', 'x');"
              "INSERT INTO logical_contradictions (contradiction_key, session_id, document_id, category, severity, "
              "summary, full_problem, match_text, detected_at) VALUES "
              "('k-proto', 8, 812, 'c', 'Warnung', 'Im Protokoll', 'p', 'Der Plan wird beraten.', 'x'),"
              "('k-top', 8, 813, 'c', 'Fehler', 'In der Vorlage', 'p', 'Straße wird', 'x'),"
              "('k-none', 8, NULL, 'c', 'Hinweis', 'Ohne Dokument', 'p', 'nirgends', 'x');");
  const std::string html = read_all(build_page(8, options_for(project)));
  // Links within the page jump to these ids, and a browser goes to the first element that carries
  // an id, so a repeated one would make the later target unreachable.
  for (const char* id : {"vote-812-1", "vote-812-2", "problem-k-proto", "problem-k-top", "problem-k-none",
                         "protocol-top-1", "protocol-top-2", "top-31", "top-32", "protocol-812", "doc-812"}) {
    EXPECT_EQ(count_of(html, std::string("id=\"") + id + "\""), 1u) << id;
  }
  EXPECT_EQ(count_of(html, "id=\"vote-812-3\""), 0u);
  // A document listed twice has two cards; the status line counts both.
  EXPECT_EQ(count_of(html, "id=\"doc-813\""), 2u);
  // The three are 812 once and 813 twice, because appearances are counted, not documents.
  EXPECT_NE(html.find("Bereit · 2 TOPs · 3 PDF-Dokumente"), std::string::npos);
  // 1536 bytes are 1.5 KB, shown rounded as 2 KB.
  EXPECT_NE(html.find("<div>2 KB · Text: </div>"), std::string::npos);
  EXPECT_NE(html.find("alt=\"PDF ohne Vorschau\""), std::string::npos);
  // The stored detail text is "Nav Rechercheauswahl Begrüßung"; the leading navigation words must
  // be gone from the page.
  EXPECT_NE(html.find("<p>Begrüßung</p>"), std::string::npos);
  // Neither marker occurs in the inserted rows, so a hit here or in the next check would be a
  // leftover from building the page.
  EXPECT_EQ(html.find("ZZVOTE"), std::string::npos);
  EXPECT_EQ(html.find("ZZPROBLEM"), std::string::npos);
}

TEST(SessionPage, DisplayFormats) {
  // Halves go to the even number: 1536 bytes are 1.5 KB and give 2, 2560 are 2.5 and also give 2,
  // 512 are 0.5 and give 0. From the megabyte on there is one decimal with a comma, as 1572864 /
  // 1048576 = 1.5. Zero and text that is no number give an empty label.
  const std::pair<const char*, const char*> sizes[] = {
      {"1572864", "1,5 MB"}, {"1536", "2 KB"}, {"512", "0 KB"}, {"0", ""}, {"viel", ""}, {"2560", "2 KB"}};
  for (const auto& [in, out] : sizes) EXPECT_EQ(file_size_label(in), out) << in;
  EXPECT_EQ(session_duration("19:00", "1:15"), "6:15");
  // A time with a dot is not understood: the duration stays empty, while clock_time below hands
  // the same text back unchanged.
  EXPECT_EQ(session_duration("19.00", "21:00"), "");
  EXPECT_EQ(clock_time("19.00"), "19.00");
  // Spaces around the parts are dropped and the hour loses its leading zero, but the minutes keep
  // theirs.
  EXPECT_EQ(clock_time(" 09 : 05 "), "9:05");
  // 30 February does not exist, so the text comes back as it was; 29 February 2024 is a real leap
  // day and is converted.
  EXPECT_EQ(de_date("2024-02-30"), "2024-02-30");
  EXPECT_EQ(de_date("2024-02-29"), "29.02.2024");
  EXPECT_EQ(display_timestamp("2024-05-02T10:00:00Z"), "2024-05-02 10:00:00");
  // Text that is no timestamp goes through the same replacements: the T becomes a space and the
  // part from the plus sign on is cut, which leaves two spaces at the end.
  EXPECT_EQ(display_timestamp("gestern T+1"), "gestern  ");
  // The label is escaped twice, first for markup and then for the address: "<" becomes "&lt;" and
  // then "%26lt%3B". The percent sign needs only the second step and becomes "%25".
  EXPECT_NE(placeholder_svg("<\"&%").find("%26lt%3B%26quot%3B%26amp%3B%25"), std::string::npos) << placeholder_svg("<\"&%");
}

TEST(SessionPage, CleanupRemovesOnlyOldSessionFoldersAndRebuildKeepsExtras) {
  TempProject project;
  add_session(project, 5,
              "INSERT INTO documents (id, url, filename, content_type, local_path, first_seen_at, last_seen_at) VALUES "
              "(5, 'https://x/5', 'a.pdf', 'application/pdf', 'data/docs/a.pdf', 'x', 'x');"
              "INSERT INTO document_appearances (appearance_key, document_id, session_id, kind, title, url, "
              "first_seen_at, last_seen_at) VALUES ('a', 5, 5, 'Anlage', 'Plan', 'https://x/a', 'x', 'x');");
  fs::create_directories(project.path("data/docs"));
  std::ofstream(project.path("data/docs/a.pdf"), std::ios::binary) << tiny_pdf();
  const fs::path cache = project.path("cache/session_pages");
  // 61 days is one day past the 60 that the manifest names as the greatest age.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 61);
  // Three folders for three outcomes: "123" is made old and must go, "notizen" is just as old but
  // not named like a session id, and "124" has a session's name but is new.
  for (const char* name : {"123", "notizen", "124"}) fs::create_directories(cache / name);
  fs::last_write_time(cache / "123", old);
  fs::last_write_time(cache / "notizen", old);

  SessionPageOptions with_previews = options_for(project, true);
  // Building session 5 also does the cleanup; nothing else is called for it.
  build_page(5, with_previews);
  EXPECT_FALSE(fs::exists(cache / "123"));
  EXPECT_TRUE(fs::exists(cache / "notizen"));
  EXPECT_TRUE(fs::exists(cache / "124"));
  ASSERT_TRUE(fs::exists(cache / "5/thumbs/doc_5.jpg"));
  std::string html = read_all(cache / "5/index.html");
  EXPECT_NE(html.find("src=\"thumbs/doc_5.jpg\" alt=\"Vorschau Plan\""), std::string::npos);
  // The page lies in cache/session_pages/5, so three steps up lead to the project root, from where
  // the stored path goes on.
  EXPECT_NE(html.find("data-pdf=\"../../../data/docs/a.pdf\""), std::string::npos);

  // A file the builder did not write in the first run; the second build must leave it in place,
  // which shows that the folder is not emptied.
  std::ofstream(cache / "5/_pdf-5.html") << "x";
  build_page(5, with_previews);
  EXPECT_TRUE(fs::exists(cache / "5/_pdf-5.html"));
  EXPECT_TRUE(fs::exists(cache / "5/thumbs/doc_5.jpg"));

  // Without any thumbnail program the card shows the placeholder.
  fs::remove_all(cache / "5/thumbs");
  // Copied into a string because the pointer from getenv may no longer hold once setenv changes
  // the variable.
  const std::string path = std::getenv("PATH");
  // With an empty search path no thumbnail program is found by name. The old thumbnails were
  // removed above, as an existing picture could otherwise still be shown. PATH is put back right
  // after the build, before the checks.
  setenv("PATH", "", 1);
  build_page(5, with_previews);
  setenv("PATH", path.c_str(), 1);
  html = read_all(cache / "5/index.html");
  EXPECT_FALSE(fs::exists(cache / "5/thumbs/doc_5.jpg"));
  EXPECT_NE(html.find("alt=\"PDF ohne Vorschau\""), std::string::npos);
}

// The data-pdf address of the card of document `id`.
std::string card_pdf(const std::string& html, int id) {
  // Finds the first card of the document only. When there is none, the returned text equals no
  // expected address, so the comparison fails and names the reason.
  const std::string start = "<article class=\"doc-card searchable\" id=\"doc-" + std::to_string(id) + "\"";
  const auto card = html.find(start);
  if (card == std::string::npos) return "(keine Karte)";
  const auto at = html.find("data-pdf=\"", card) + std::string_view("data-pdf=\"").size();
  return html.substr(at, html.find('"', at) - at);
}

// A document's stored file is linked, previewed and offered to the viewer only by the store's
// rule: a file that lies in the project, reached through no link leading out of it. Every
// other stored path falls back to the portal address, and nothing outside is read.
TEST(SessionPage, StoredFilesAreLinkedOnlyByTheStoresRule) {
  TempProject project;
  // Lies beside the project folder, not in it, and carries the project's unique name so that runs
  // side by side do not share it.
  const fs::path outside = project.root().parent_path() / ("aussen_" + project.root().filename().string());
  fs::create_directories(outside);
  std::ofstream(outside / "fremd.pdf", std::ios::binary) << tiny_pdf();
  // A folder with a PDF's name: the path exists and lies in the project, but is no regular file.
  fs::create_directories(project.path("data/docs/ordner.pdf"));
  std::ofstream(project.path("data/docs/drinnen.pdf"), std::ios::binary) << tiny_pdf();
  // The file really exists under the name with the line break, so case 31 falls back because of
  // its path and not because the file is missing.
  std::ofstream(project.path("data/docs/drin\nnen.pdf"), std::ios::binary) << tiny_pdf();
  fs::create_symlink(outside / "fremd.pdf", project.path("data/docs/hinaus.pdf"));
  fs::create_symlink(outside, project.path("data/verknuepft"));
  fs::create_symlink(project.path("data/docs/drinnen.pdf"), project.path("data/docs/innen.pdf"));

  struct Case {
    int id;
    std::string local_path;
    std::string expected;  // the card's address
  };
  const std::string local = "../../../data/docs/";
  // A relative and an absolute path to the same file give the same relative address (21 and 23). A
  // link that stays inside keeps its own name in the address and is not replaced by its target
  // (24). The remaining cases expect the portal address.
  const std::vector<Case> cases = {
      {21, "data/docs/drinnen.pdf", local + "drinnen.pdf"},
      {23, project.path("data/docs/drinnen.pdf").string(), local + "drinnen.pdf"},
      {24, "data/docs/innen.pdf", local + "innen.pdf"},    // a link that stays in the project
      {25, "data/docs/hinaus.pdf", "https://x/a25"},       // a link out of it
      {26, "data/verknuepft/fremd.pdf", "https://x/a26"},  // a folder link out of it on the way
      {27, "../" + outside.filename().string() + "/fremd.pdf", "https://x/a27"},
      {28, (outside / "fremd.pdf").string(), "https://x/a28"},
      {29, "data/docs/fehlt.pdf", "https://x/a29"},
      {30, "data/docs/ordner.pdf", "https://x/a30"},
      {31, "data/docs/drinnen.pdf", "https://x/a31"},  // with a line break (below): no stored path
  };
  std::string sql;
  for (const Case& c : cases) {
    const std::string id = std::to_string(c.id);
    sql += "INSERT INTO documents (id, url, filename, content_type, local_path, first_seen_at, last_seen_at) VALUES (" +
           id + ", 'https://x/" + id + "', 'd" + id + ".pdf', 'application/pdf', '" + c.local_path + "', 'x', 'x');" +
           "INSERT INTO document_appearances (appearance_key, document_id, session_id, kind, title, url, "
           "first_seen_at, last_seen_at) VALUES ('a" +
           id + "', " + id + ", 9, 'Anlage', 'Plan " + id + "', 'https://x/a" + id + "', 'x', 'x');";
  }
  // Findings on a document inside and on one leading out.
  sql +=
      "INSERT INTO logical_contradictions (contradiction_key, session_id, document_id, category, severity, "
      "summary, full_problem, match_text, source_url, detected_at) VALUES "
      "('innen', 9, 21, 'c', 'Warnung', 'S', 'p', 'm', 'https://x/quelle21', 'x'),"
      "('aussen', 9, 25, 'c', 'Warnung', 'S', 'p', 'm', 'https://x/quelle25', 'x');";
  add_session(project, 9, sql);
  {
    // Row 31 was inserted with an ordinary path; the one with the line break is bound as a
    // parameter. It must be committed before build_page opens the database by its path.
    auto db = project.connect();
    db.execute("UPDATE documents SET local_path = ? WHERE id = 31", {std::string("data/docs/drin\nnen.pdf")});
    db.commit();
  }

  // A folder's write time changes when an entry is added, removed or renamed, so an equal time
  // after the build shows that nothing was created out there.
  const auto outside_written = fs::last_write_time(outside);
  const fs::path index = build_page(9, options_for(project, true));
  const std::string html = read_all(index);
  for (const Case& c : cases) EXPECT_EQ(card_pdf(html, c.id), c.expected) << c.local_path;
  const fs::path thumbs = index.parent_path() / "thumbs";
  // Proves that previews work in this run; without it the missing thumbnails checked next would
  // say nothing about the rule.
  EXPECT_TRUE(fs::exists(thumbs / "doc_21.jpg"));
  for (int id : {25, 26, 27, 28}) EXPECT_FALSE(fs::exists(thumbs / ("doc_" + std::to_string(id) + ".jpg"))) << id;
  // Finding "innen" has a source address too, but the local file goes first. For "aussen" the
  // document leads out of the project, so its source address is linked instead.
  EXPECT_NE(html.find("<a href=\"" + local +
                      "drinnen.pdf\" target=\"_blank\" rel=\"noopener\">Betroffenes Dokument "
                      "öffnen</a>"),
            std::string::npos);
  EXPECT_NE(html.find("<a href=\"https://x/quelle25\" target=\"_blank\" rel=\"noopener\">Betroffenes Dokument "
                      "öffnen</a>"),
            std::string::npos);
  EXPECT_EQ(html.find("fremd.pdf\""), std::string::npos);
  EXPECT_EQ(fs::last_write_time(outside), outside_written);
  // The folder is not below the project root, so TempProject does not remove it.
  fs::remove_all(outside);
}
