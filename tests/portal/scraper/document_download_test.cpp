// Storing portal files: the store layout and file names, unchanged and changed
// downloads with archived versions, text extraction statuses, failed downloads
// that must not destroy a stored file, and the on-demand download of one document.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "portal/common/stop_request.h"
#include "portal/store/db.h"
#include "portal/scraper/document_download.h"
#include "portal/store/document_store.h"
#include "portal/common/errors.h"
#include "portal/common/files.h"
#include "portal/scraper/http.h"
#include "portal/scraper/scraper.h"
#include "portal/store/settings.h"
#include "support/fixture_portal.h"
#include "support/fixture_portal_suite.h"
#include "support/temp_project.h"

namespace fs = std::filesystem;
using namespace quorvia::portal;
using quorvia::testing::FixtureFault;
using quorvia::testing::FixturePortal;
using quorvia::test_support::TempProject;

namespace {

// Fixture for the download tests: each starts with a reset portal, a new project and its own
// connection. A test adds a row with add_document(), downloads through scraper() or
// download_document_by_id(), and reads the result back with document(). Row and file are compared
// together, after a commit wherever a file has to be in place.
class DocumentDownload : public quorvia::testing::FixturePortalSuite {
 protected:
  void SetUp() override {
    portal_->reset();
    // Pauses are recorded instead of waited out, so retry tests run at once and can compare the
    // exact waits. The lambda holds this fixture's address, so TearDown() has to remove it before
    // the fixture goes away.
    set_sleep_function([this](double s) { pauses_.push_back(s); });
    project_ = std::make_unique<TempProject>();
    con_ = std::make_unique<Connection>(project_->connect());
  }
  void TearDown() override {
    // The connection goes before the project whose database it has open.
    con_.reset();
    project_.reset();
    set_sleep_function(nullptr);
  }
  // The row has no local_path, so the document counts as not yet stored. Its address points at the
  // fixture portal, which is where an on-demand download finds it.
  void add_document(std::int64_t id, const std::string& title = "Dokument") {
    const std::string now = now_iso();
    con_->execute("INSERT INTO documents (id, url, title, first_seen_at, last_seen_at) VALUES (?, ?, ?, ?, ?)",
                  {id, portal_->url("getfile.php?id=" + std::to_string(id) + "&type=do"), title, now, now});
  }
  // Reads the row anew on each call, so a copy taken earlier can be compared with the state after
  // a download. The id must exist, since the result is dereferenced unchecked.
  Row document(std::int64_t id) { return *con_->query_one("SELECT * FROM documents WHERE id = ?", {id}); }
  // The scraper works on the fixture's connection, so document() sees its rows even before a
  // commit.
  SessionNetScraper scraper() {
    ScraperOptions options;
    options.polite_delay = 0;
    options.quiet = true;
    return SessionNetScraper(*con_, 1, options);
  }

  std::vector<double> pauses_;
  std::unique_ptr<TempProject> project_;
  std::unique_ptr<Connection> con_;
};

}  // namespace

TEST(DocumentStore, LayoutAndNames) {
  TempProject project;
  // The last six digits of the id, padded with zeros, give the two folder levels: 1234567 lands in
  // 234/567 and 42 in 000/042. Ids such as 1234567 and 234567 share a folder; the id at the start
  // of each file name keeps their files apart.
  EXPECT_EQ(document_shard_dir(ROOT(), 1234567), DOCUMENT_DIR() / "234" / "567");
  EXPECT_EQ(document_shard_dir(ROOT(), 42), DOCUMENT_DIR() / "000" / "042");
  EXPECT_EQ(document_storage_path(ROOT(), 42, "Bericht Nr. 1.pdf", "application/pdf").filename(),
            "42_Bericht_Nr._1.pdf");
  // A title without an extension gets one from the content type, whose upper and lower case does
  // not matter.
  EXPECT_EQ(document_storage_path(ROOT(), 42, "Lageplan", "Application/PDF").filename(), "42_Lageplan.pdf");
  // Slashes and dots in a title must not add or climb folders: the file stays directly in the
  // folder of its id.
  EXPECT_EQ(document_storage_path(ROOT(), 42, "../../etc/passwd", "").parent_path(), document_shard_dir(ROOT(), 42));

  // The name comes from the header if it gives one, then from the title, and last from the id as
  // "dokument_7". Spaces in a header name are kept, while a title has them replaced: in "Haushalt:
  // 2024/25" the colon, the space and the slash each become "_".
  struct Case {
    std::string disposition, content_type, title, expected;
  } cases[] = {
      {"attachment; filename*=UTF-8''Bericht%20Nr.%201.pdf", "application/pdf", "x", "Bericht Nr. 1.pdf"},
      {"attachment; filename=\"Einladung 2024.pdf\"; size=3", "application/pdf", "x", "Einladung 2024.pdf"},
      {"inline; FILENAME=plan.pdf", "", "x", "plan.pdf"},
      {"", "application/pdf", "", "dokument_7.pdf"},
      {"", "text/plain", "Haushalt: 2024/25", "Haushalt__2024_25"},
      // An empty value gives way to the next file name of the header.
      {"attachment; filename=\"\"; filename*=UTF-8''Anlage%20A.pdf", "application/pdf", "x", "Anlage A.pdf"},
      {"attachment; filename=; filename=b.pdf", "", "x", "b.pdf"},
      {"attachment; filename=\"\"", "application/pdf", "Titel", "Titel.pdf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(filename_from_headers(c.disposition, c.content_type, 7, c.title), c.expected) << c.disposition;
  }
  // Stored paths never leave the project root.
  EXPECT_TRUE(resolve_stored_path("data/documents/000/042/42_a.pdf", project.root()));
  EXPECT_FALSE(resolve_stored_path("../outside.pdf", project.root()));
  EXPECT_FALSE(resolve_stored_path("/etc/passwd", project.root()));
  // The explicit length of 8 keeps the NUL byte and the "b" behind it in the string. Without it
  // the string would end at "data/a" and the case would test an ordinary path.
  EXPECT_FALSE(resolve_stored_path(std::string("data/a\0b", 8), project.root()));
  // An absolute path is accepted as long as it lies below the root.
  EXPECT_TRUE(resolve_stored_path((project.root() / "data" / "x.pdf").string(), project.root()));
}

// Three documents cover the three outcomes of extraction: a PDF with text, a PDF without any, and
// a plain text file. The first is then downloaded twice more, once unchanged and once with its
// file at another name.
TEST_F(DocumentDownload, StoresExtractsAndKeepsUnchangedFiles) {
  add_document(7001);
  add_document(7011);
  add_document(7003);
  auto s = scraper();
  ASSERT_TRUE(s.download_and_index_document(7001, portal_->url("getfile.php?id=7001&type=do"), "Einladung"));
  ASSERT_TRUE(s.download_and_index_document(7011, portal_->url("getfile.php?id=7011&type=do"), "Lageplan"));
  ASSERT_TRUE(s.download_and_index_document(7003, portal_->url("getfile.php?id=7003&type=do"), "Aushang"));
  con_->commit();

  Row pdf = document(7001);
  // The path uses the cleaned name with the id in front, while the filename column keeps the name
  // with its spaces.
  EXPECT_EQ(pdf.str("local_path"), "data/documents/007/001/7001_Einladung_BPU_12.03.2024.pdf");
  EXPECT_EQ(pdf.str("filename"), "Einladung BPU 12.03.2024.pdf");
  EXPECT_EQ(pdf.str("text_status"), "builtin");
  EXPECT_NE(pdf.str("text").find("Großen Sitzungssaal"), std::string::npos);
  EXPECT_EQ(pdf.str("sha256"), sha256_file(project_->path(pdf.str("local_path"))));
  // The lower-case search word has to find "Sitzungssaal", so this also shows that the index
  // ignores case.
  EXPECT_EQ(con_->scalar_int("SELECT COUNT(*) FROM document_fts WHERE document_fts MATCH 'sitzungssaal'"), 1);

  Row blank = document(7011);
  EXPECT_EQ(blank.str("text_status"), "kein extrahierbarer PDF-Text");
  EXPECT_EQ(blank.str("text"), "");
  // The index row of a document has the document id as its rowid, and it exists even when there is
  // no text.
  EXPECT_EQ(con_->scalar_text("SELECT text FROM document_fts WHERE rowid = 7011"), "");

  Row plain = document(7003);
  EXPECT_EQ(plain.str("text_status"), "text");
  EXPECT_EQ(plain.str("filename"), "Aushang.txt");

  // The same bytes again: no version, the file untouched.
  fs::path stored = project_->path(pdf.str("local_path"));
  // Rewriting the same bytes would leave the hash equal, so only the write time can show that the
  // file was left alone.
  auto written = fs::last_write_time(stored);
  ASSERT_TRUE(s.download_and_index_document(7001, portal_->url("getfile.php?id=7001&type=do"), "Einladung"));
  con_->commit();
  EXPECT_EQ(fs::last_write_time(stored), written);
  EXPECT_EQ(con_->scalar_int("SELECT COUNT(*) FROM document_versions"), 0);

  // A stored file at an old path moves to the storage path.
  fs::path old_place = stored.parent_path() / "7001_alt.pdf";
  // File and row are changed together, so the row still names an existing file with the right hash
  // and only its place differs from the storage path.
  fs::rename(stored, old_place);
  con_->execute("UPDATE documents SET local_path = ? WHERE id = 7001", {relative_to_root(old_place, ROOT())});
  ASSERT_TRUE(s.download_and_index_document(7001, portal_->url("getfile.php?id=7001&type=do"), "Einladung"));
  // Files change place with the commit of the rows that name them.
  con_->commit();
  EXPECT_TRUE(fs::exists(stored));
  EXPECT_FALSE(fs::exists(old_place));
  EXPECT_EQ(document(7001).str("local_path"), relative_to_root(stored, ROOT()));
  // A move alone is no change of content and leaves no version behind.
  EXPECT_EQ(con_->scalar_int("SELECT COUNT(*) FROM document_versions"), 0);
}

TEST_F(DocumentDownload, ChangedBytesArchiveTheOldFile) {
  add_document(7003);
  auto s = scraper();
  ASSERT_TRUE(s.download_and_index_document(7003, portal_->url("getfile.php?id=7003&type=do"), "Aushang"));
  con_->commit();
  fs::path stored = project_->path(document(7003).str("local_path"));
  // Pretend the stored file held other bytes before.
  quorvia::files::atomic_write(stored, "alter Inhalt");
  // The hash has to follow the bytes written above, so that file and row agree on the old content
  // and the download differs from both.
  con_->execute("UPDATE documents SET sha256 = ? WHERE id = 7003", {sha256_bytes("alter Inhalt")});
  ASSERT_TRUE(s.download_and_index_document(7003, portal_->url("getfile.php?id=7003&type=do"), "Aushang"));
  con_->commit();

  auto version = con_->query_one("SELECT * FROM document_versions WHERE document_id = 7003");
  ASSERT_TRUE(version);
  EXPECT_EQ(version->str("reason"), "content_changed");
  EXPECT_EQ(version->str("sha256"), sha256_bytes("alter Inhalt"));
  fs::path archived = project_->path(version->str("local_path"));
  EXPECT_EQ(quorvia::files::read_file(archived), "alter Inhalt");
  EXPECT_EQ(archived.parent_path(), stored.parent_path());
  // The archived file stays in the folder of its document and keeps the stored name as a prefix,
  // followed by a suffix of its own.
  EXPECT_EQ(archived.filename().string().rfind("7003_Aushang_", 0), 0u);
  EXPECT_NE(quorvia::files::read_file(stored), "alter Inhalt");

  // Further archives within the same second get "_2", "_3".
  fs::last_write_time(stored, fs::last_write_time(archived));
  // The version name follows from the file's write time. With both times made equal, the first
  // choice is the archive's own name, which is taken, so the suffix "_2" is added.
  fs::path second = versioned_path_for_existing(stored);
  EXPECT_EQ(second.stem().string(), archived.stem().string() + "_2");
  // versioned_path_for_existing() only picks a free name and creates nothing. The file has to be
  // written here before the next call moves on to "_3".
  quorvia::files::atomic_write(second, "x");
  EXPECT_EQ(versioned_path_for_existing(stored).stem().string(), archived.stem().string() + "_3");
}

TEST_F(DocumentDownload, FailedDownloadKeepsStoredFile) {
  add_document(7001);
  add_document(7010);
  auto s = scraper();
  ASSERT_TRUE(s.download_and_index_document(7001, portal_->url("getfile.php?id=7001&type=do"), "Einladung"));
  con_->commit();
  // Kept for comparison: after the failed download the path, text and hash must still be these.
  Row before = document(7001);

  // The connection drops mid-body on every attempt, while the portal answers otherwise: a
  // stored session's page, asked once, tells that the failure is this file's (issue 103).
  con_->execute("INSERT INTO sessions (id, url, first_seen_at, last_seen_at) VALUES (812, 'x', 'x', 'x')");
  portal_->set_fault("getfile.php?id=7001&type=do", FixtureFault{.drop = true});
  EXPECT_FALSE(s.download_and_index_document(7001, portal_->url("getfile.php?id=7001&type=do"), "Einladung"));
  EXPECT_EQ(portal_->requests_for("si0057.php?__ksinr=812").size(), 1u);
  Row after = document(7001);
  EXPECT_EQ(after.str("local_path"), before.str("local_path"));
  // A failure is not noted in the row of a stored file, because that would overwrite the status of
  // a text that is still valid.
  EXPECT_EQ(after.str("text_status"), "builtin");
  EXPECT_EQ(after.str("text"), before.str("text"));
  EXPECT_EQ(sha256_file(project_->path(after.str("local_path"))), before.str("sha256"));
  // No partial file anywhere in the shard folder.
  for (const auto& entry : fs::directory_iterator(project_->path(after.str("local_path")).parent_path())) {
    EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos) << entry.path();
  }

  // A document without a stored file records the failure.
  portal_->set_fault("getfile.php?id=7010&type=do", FixtureFault{.status = 500});
  EXPECT_FALSE(s.download_and_index_document(7010, portal_->url("getfile.php?id=7010&type=do"), "Vorlage"));
  // With nothing stored to protect, the status column takes the error message, and local_path
  // stays null.
  EXPECT_EQ(document(7010).str("text_status").rfind("Downloadfehler: ", 0), 0u);
  EXPECT_TRUE(document(7010).is_null("local_path"));
}

// Unlike the scraper's method, which returns false, download_document_by_id() throws on failure.
// The test goes through the refusals first, then a download, a repeated call and a failing portal.
TEST_F(DocumentDownload, OnDemandDownload) {
  add_document(7002, "Niederschrift");
  con_->commit();
  std::vector<std::string> messages;
  auto progress = [&](std::int64_t, std::int64_t, const std::string& message) { messages.push_back(message); };

  // EXPECT_THROW checks only the type, so the inner handler compares the message and throws the
  // error on.
  EXPECT_THROW(
      {
        try {
          download_document_by_id(*con_, 7002, project_->root() / "anderer", progress);
        } catch (const quorvia::UserError& error) {
          EXPECT_STREQ(error.what(), "Der aktive Projektordner stimmt nicht mit dem Downloadziel überein.");
          throw;
        }
      },
      quorvia::UserError);
  try {
    download_document_by_id(*con_, 1, project_->root(), progress);
    FAIL();
  } catch (const quorvia::UserError& error) {
    EXPECT_STREQ(error.what(), "Das ausgewählte Dokument ist in der lokalen Datenbank nicht bekannt.");
  }
  // An empty address, unlike an unknown id, gets past the lookup of the row and has to be refused
  // by a check of its own.
  con_->execute("INSERT INTO documents (id, url, first_seen_at, last_seen_at) VALUES (5, '', 'x', 'x')");
  try {
    download_document_by_id(*con_, 5, project_->root(), progress);
    FAIL();
  } catch (const quorvia::UserError& error) {
    EXPECT_STREQ(error.what(), "Für dieses Dokument ist keine öffentliche Downloadadresse gespeichert.");
  }
  // All three refusals come before the first progress message.
  EXPECT_TRUE(messages.empty());

  fs::path path = download_document_by_id(*con_, 7002, project_->root(), progress);
  // The file is in place once the caller commits.
  con_->commit();
  EXPECT_TRUE(fs::exists(path));
  // The number of size messages may vary, so the checks count from both ends; the assertion makes
  // the index size() - 2 valid.
  ASSERT_GE(messages.size(), 3u);
  EXPECT_EQ(messages.front(), "Verbindung hergestellt; Dokument wird geladen.");
  EXPECT_EQ(messages[messages.size() - 2], "0.0 MB geladen.");
  EXPECT_EQ(messages.back(), "Download abgeschlossen; Volltext wird aufbereitet.");
  EXPECT_NE(document(7002).str("text").find("Beginn: 18:03 Uhr"), std::string::npos) << document(7002).str("text");

  // Stored now: no network access and no progress.
  portal_->clear_log();
  messages.clear();
  // The log and the messages were cleared just before, so whatever they hold afterwards would come
  // from this call.
  EXPECT_EQ(download_document_by_id(*con_, 7002, project_->root(), progress), path);
  EXPECT_TRUE(messages.empty());
  EXPECT_TRUE(portal_->requests().empty());

  // A failing portal: three tries with 2 s and 4 s pauses, then the error.
  add_document(7010);
  pauses_.clear();
  portal_->set_fault("getfile.php?id=7010&type=do", FixtureFault{.status = 503});
  try {
    download_document_by_id(*con_, 7010, project_->root(), progress);
    ADD_FAILURE() << "no error for a failing portal";
  } catch (const quorvia::portal::HttpError& error) {
    EXPECT_EQ(error.status(), 503);
  }
  // Three tries have two pauses between them; there is no wait after the last one.
  EXPECT_EQ(pauses_, (std::vector<double>{2.0, 4.0}));
  EXPECT_EQ(portal_->requests_for("getfile.php?id=7010&type=do").size(), 3u);
  // The failure is written to the row as well as thrown.
  EXPECT_EQ(document(7010).str("text_status").rfind("Downloadfehler: ", 0), 0u);
}

namespace {

// A one-page PDF without any text layer.
std::string blank_pdf() {
  std::string body = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  // The offset is taken before the object is appended, and the new count of offsets serves as its
  // number. The first object gets number 1 and offset 9, the length of the header line.
  auto object = [&](const std::string& content) {
    offsets.push_back(body.size());
    body += std::to_string(offsets.size()) + " 0 obj\n" + content + "\nendobj\n";
  };
  // The references "2 0 R" and "3 0 R" are fixed text, so the three objects have to be added in
  // exactly this order.
  object("<< /Type /Catalog /Pages 2 0 R >>");
  object("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  // The page has no /Contents entry, which is why there is no text to extract.
  object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>");
  std::size_t xref = body.size();
  body += "xref\n0 4\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    char line[32];
    // A PDF cross-reference entry is exactly 20 bytes long: ten digits, a space, five digits, a
    // space, "n", a space and the line break. The buffer of 32 leaves room for the closing NUL.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    body += line;
  }
  // /Size counts the free entry 0 along with the three objects, so it and the "0 4" of the table
  // must change if an object is added.
  body += "trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return body;
}

}  // namespace

TEST(DocumentStore, ShortBuiltinTextFallsBackToPdftotext) {
  TempProject project;
  fs::path pdf = project.path("scan.pdf");
  quorvia::files::atomic_write(pdf, blank_pdf());
  EXPECT_EQ(extract_document_text(pdf, "application/pdf"),
            (std::pair<std::string, std::string>{"", "kein extrahierbarer PDF-Text"}));

  // A stand-in pdftotext first on the search path shows that the second extractor runs
  // and that its longer text wins.
  fs::path bin = project.path("bin");
  fs::create_directories(bin);
  // The script ignores its arguments and prints a fixed line; the line break at the end of the
  // expected text comes from echo.
  quorvia::files::atomic_write(bin / "pdftotext", "#!/bin/sh\necho 'Text aus der zweiten Extraktion, lang genug.'\n");
  fs::permissions(bin / "pdftotext", fs::perms::owner_all);
  // Copied into a string before setenv(), which may invalidate the pointer that getenv() returned.
  std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
  // With no content type given, the extension .pdf decides how the file is read.
  auto [text, status] = extract_document_text(pdf, "");
  ::setenv("PATH", old_path.c_str(), 1);
  EXPECT_EQ(status, "pdftotext");
  EXPECT_EQ(text, "Text aus der zweiten Extraktion, lang genug.\n");

  fs::path plain = project.path("notiz.txt");
  // The two bytes are Latin-1 and not valid UTF-8, so each turns into the replacement character
  // U+FFFD. The "e" is added separately because directly after \xdf it would be read as part of
  // the escape.
  quorvia::files::atomic_write(plain, std::string("Gr\xfc\xdf", 4) + "e");
  EXPECT_EQ(extract_document_text(plain, "text/plain"),
            (std::pair<std::string, std::string>{"Gr\xef\xbf\xbd\xef\xbf\xbd" "e", "text"}));
}

// Bytes that wait in the staging folder are read there, with the type their place names;
// the text of a file, from a text file or from pdftotext, never grows beyond the cap and
// is cut at a character boundary.
TEST(DocumentStore, TextOfStagedBytesAndItsCap) {
  TempProject project;
  const fs::path staged = project.path("wartet.part");
  quorvia::files::atomic_write(staged, blank_pdf());
  // No file exists at the first path; it only supplies the type through its extension. The bytes
  // come from the staged file, whose own name ends in .part.
  EXPECT_EQ(extract_document_text(project.path("42_plan.pdf"), "", staged),
            (std::pair<std::string, std::string>{"", "kein extrahierbarer PDF-Text"}));

  // "ä" takes two bytes; one of them would cross the cap.
  const std::string long_text = std::string(MAX_TEXT_BYTES - 1, 'a') + "\xc3\xa4" + std::string(4096, 'b');
  const fs::path plain = project.path("lang.txt");
  quorvia::files::atomic_write(plain, long_text);
  auto [text, status] = extract_document_text(plain, "text/plain");
  EXPECT_EQ(status, "text");
  // The result is one byte shorter than the cap: the first byte of "ä" would still fit, but the
  // second would not, so the whole character is dropped.
  EXPECT_EQ(text, std::string(MAX_TEXT_BYTES - 1, 'a'));

  const fs::path bin = project.path("bin");
  fs::create_directories(bin);
  quorvia::files::atomic_write(bin / "pdftotext", "#!/bin/sh\nexec cat " + plain.string() + "\n");
  fs::permissions(bin / "pdftotext", fs::perms::owner_all);
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
  // The staged file is passed directly here, and its name says nothing about the type, so the
  // content type has to mark it as a PDF. Its missing text is what brings in pdftotext.
  auto [second, second_status] = extract_document_text(staged, "application/pdf");
  ::setenv("PATH", old_path.c_str(), 1);
  EXPECT_EQ(second_status, "pdftotext");
  EXPECT_EQ(second, std::string(MAX_TEXT_BYTES - 1, 'a'));
}
