// Local pages and document opening: the launcher and viewer pages as files (and the jump in a
// real browser), the addresses that may reach the web browser, the download's progress texts;
// then in the window the session page with its targets and portal fallback, the history and
// completeness pages, the Links addresses, and the on-demand download from a local server.

#include <gtest/gtest.h>
#include <httplib.h>

#include <QApplication>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "desktop/local_pages/document_download.h"
#include "desktop/local_pages/launcher_pages.h"
#include "desktop/local_pages/opening.h"
#include "desktop/local_pages/report_pages.h"
#include "desktop/local_pages/session_pages.h"
#include "desktop/operation_bar.h"
#include "desktop/tabs/record_tabs.h"
#include "desktop/scan/scan_panel.h"
#include "desktop_window_fixture.h"
#include "portal/common/errors.h"
#include "portal/common/files.h"
#include "pages/report_kit.h"
#include "portal/common/stop_request.h"
#include "portal/read/paging.h"
#include "support/browser.h"

namespace fs = std::filesystem;
using namespace quorvia::desktop;
using Json = nlohmann::ordered_json;
using quorvia::files::read_file;

namespace {

// Scratch directory for one test, removed with the object. The name depends only on the process
// id, so two instances alive at once would share one path and the second constructor would empty
// the first one's files; each test therefore holds a single instance.
class TempFolder {
 public:
  TempFolder() : path_(fs::temp_directory_path() / ("quorvia_launcher_" + std::to_string(::getpid()))) {
    // Clears what an aborted run with the same process id may have left, because later checks
    // count the entries and test for missing files.
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempFolder() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }
  // Counts direct entries only, without descending; a subfolder counts as one.
  std::size_t files() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(path_), {})); }

 private:
  fs::path path_;
};

// Turns an expected refusal into a comparable text. Only UserError is caught, so another exception
// type still fails the test, and an empty result means the action went through.
std::string failure_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const quorvia::UserError& error) {
    return error.what();
  }
  return "";
}

TEST(LauncherPages, TheJumpPageHasTwoLinesAndOnlySafeFragments) {
  TempFolder folder;
  const fs::path index = folder.path() / "index.html";
  const fs::path jump = local_session_jump_page(index, "vote-12-3");
  EXPECT_EQ(jump, folder.path() / "_sprung-vote-12-3.html");
  // The whole page is compared byte by byte. It reaches the target in three ways: the meta
  // refresh, the scripted click, and the link itself for a browser that follows neither. The
  // address is relative, which works because the page lies beside index.html.
  EXPECT_EQ(read_file(jump),
            "<!doctype html>\n<html lang=\"de\"><head><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" "
            "content=\"0;url=index.html#vote-12-3\"><title>Fundstelle öffnen</title></head><body><p><a id=\"jump\" "
            "href=\"index.html#vote-12-3\">Zur markierten Fundstelle springen</a></p><script>"
            "document.getElementById(\"jump\").click();</script></body></html>\n");
  // Removes the one accepted page so that the count after the refusals can be exactly zero.
  fs::remove(jump);
  // The fragment goes into a file name, a URL and an HTML attribute. The samples cover what would
  // upset one of these: a dot, a space, a second #, nothing at all, a non-ASCII letter, a quote
  // and a step to the parent folder.
  for (const char* fragment : {"a.b", "a b", "a#b", "", "ä", "a\"b", "../x"})
    EXPECT_EQ(failure_of([&] { local_session_jump_page(index, fragment); }), "Ungültige lokale Sprungmarke.")
        << fragment;
  EXPECT_EQ(folder.files(), 0u) << "refused fragments write nothing";

  // Zero is the lowest accepted document id; -1 below is the first refused one.
  const fs::path pdf = local_session_pdf_page(index, 0);
  EXPECT_EQ(pdf.filename(), "_pdf-0.html");
  const std::string text = read_file(pdf);
  // The id appears twice: the query names the PDF to show and the fragment names the document's
  // place on the page.
  EXPECT_NE(text.find("content=\"0;url=index.html?pdf=0#doc-0\""), std::string::npos);
  EXPECT_NE(text.find("<title>PDF öffnen</title>"), std::string::npos);
  EXPECT_NE(text.find("href=\"index.html?pdf=0#doc-0\">PDF im internen Betrachter öffnen</a>"), std::string::npos);
  EXPECT_EQ(failure_of([&] { local_session_pdf_page(index, -1); }), "Ungültige lokale Dokumentkennung.");
}

TEST(LauncherPages, TheBrowserEndsAtTheTarget) {
  TempFolder folder;
  quorvia::files::atomic_write(folder.path() / "index.html",
                               "<!doctype html><html><body><div style=\"height:3000px\">Anfang</div>"
                               "<p id=\"vote-12-3\">Abstimmungsergebnis</p></body></html>");
  auto& browser = quorvia::testing::Browser::shared();
  browser.open(quorvia::testing::Browser::file_url(local_session_jump_page(folder.path() / "index.html", "vote-12-3")));
  // The jump page moves on by itself after loading, so the test waits for the new address before
  // comparing it in full.
  browser.wait_for("return location.href.endsWith('/index.html#vote-12-3');", "the move to index.html#vote-12-3");
  EXPECT_EQ(browser.current_url(), quorvia::testing::Browser::file_url(folder.path() / "index.html") + "#vote-12-3");
}

TEST(LauncherPages, TheViewerPageShowsTheStoredFile) {
  TempFolder folder;
  const fs::path root = folder.path();
  // The folders data/documents do not exist yet; the write has to create them.
  quorvia::files::atomic_write(root / "data" / "documents" / "7_plan.pdf", "%PDF-1.4\n");
  // The ampersand in the title shows whether the text is escaped in both the title element and the
  // visible heading.
  Json row{{"document_id", 7}, {"local_path", "data/documents/7_plan.pdf"}, {"document_title", "Plan A & B"}};
  const fs::path page = local_document_viewer_page(root, row);
  EXPECT_EQ(page, root / "cache" / "document_pages" / "7" / "index.html");
  const std::string html = read_file(page);
  EXPECT_NE(html.find("<title>Plan A &amp; B</title>"), std::string::npos);
  EXPECT_NE(html.find("<strong>Plan A &amp; B</strong>"), std::string::npos);
  // The expected address is built in the order the page needs: first the path becomes a file URL,
  // then that URL is escaped for use inside an attribute.
  const std::string address = quorvia::pages::html_escape(quorvia::pages::file_url(root / "data/documents/7_plan.pdf"));
  EXPECT_NE(html.find("<a href=\"" + address + "\">PDF separat öffnen</a>"), std::string::npos);
  EXPECT_NE(html.find("<iframe title=\"PDF-Betrachter\" src=\"" + address + "\">"), std::string::npos);
  // From here the title's order of preference is walked through: subject_title wins over
  // document_title, and with both gone the file name from local_path is used.
  row["subject_title"] = "Satzung";
  EXPECT_NE(read_file(local_document_viewer_page(root, row)).find("<title>Satzung</title>"), std::string::npos);
  row.erase("subject_title");
  row.erase("document_title");
  EXPECT_NE(read_file(local_document_viewer_page(root, row)).find("<title>7_plan.pdf</title>"), std::string::npos);

  // The earlier calls created this folder. Removing it lets the later check prove that no refused
  // path leaves a page behind.
  fs::remove_all(root / "cache");
  row["local_path"] = "data/documents/weg.pdf";
  EXPECT_EQ(failure_of([&] { local_document_viewer_page(root, row); }),
            "Lokale PDF-Datei nicht gefunden: " + (root / "data/documents/weg.pdf").string());
  // A path out of the project is refused, naming the file and why.
  auto refused = [](const fs::path& file) {
    return "Die Datei " + file.string() + " führt aus dem Projektordner hinaus und wird deshalb nicht geöffnet.";
  };
  // No such file was created, yet the answer is the refusal and not "nicht gefunden": whether a
  // path leaves the project is decided before whether it exists. The message keeps the path as
  // joined, with its "..".
  row["local_path"] = "../ausserhalb.pdf";
  EXPECT_EQ(failure_of([&] { local_document_viewer_page(root, row); }), refused(root / "../ausserhalb.pdf"));
  // A link below the documents that leads out of the project counts as a path out of it; one
  // that stays inside opens.
  quorvia::files::atomic_write(folder.path().parent_path() / ("quorvia_outside_" + std::to_string(::getpid())),
                               "geheim");
  // The outside file lies beside the scratch folder, not in it, so the link's own path looks
  // harmless and only its resolved target leads out.
  fs::create_symlink(folder.path().parent_path() / ("quorvia_outside_" + std::to_string(::getpid())),
                     root / "data" / "documents" / "hinaus.pdf");
  fs::create_symlink("/etc/passwd", root / "data" / "documents" / "passwd.pdf");
  // A link to a folder: data/documents/ordner/documents/7_plan.pdf passes through it and resolves
  // to data/documents/7_plan.pdf, still inside the project.
  fs::create_symlink(root / "data", root / "data" / "documents" / "ordner");
  for (const char* link : {"data/documents/hinaus.pdf", "data/documents/passwd.pdf"}) {
    row["local_path"] = link;
    // The message names the link as stored in the row, not the file it points to.
    EXPECT_EQ(failure_of([&] { local_document_viewer_page(root, row); }), refused(root / link));
  }
  EXPECT_FALSE(fs::exists(root / "cache"));
  fs::create_symlink(root / "data" / "documents" / "7_plan.pdf", root / "data" / "documents" / "innen.pdf");
  for (const char* link : {"data/documents/innen.pdf", "data/documents/ordner/documents/7_plan.pdf"}) {
    row["local_path"] = link;
    EXPECT_TRUE(fs::exists(local_document_viewer_page(root, row))) << link;
  }
  // This file is outside the scratch folder, so the destructor would not remove it.
  fs::remove(folder.path().parent_path() / ("quorvia_outside_" + std::to_string(::getpid())));
  // The path is valid again, so the document id is the only thing left to refuse in the next loop.
  row["local_path"] = "data/documents/7_plan.pdf";
  fs::remove_all(root / "cache");
  // A negative number, a text and null all get the same message, and none of them creates a cache
  // folder.
  for (const Json& id : {Json(-1), Json("abc"), Json(nullptr)}) {
    row["document_id"] = id;
    EXPECT_EQ(failure_of([&] { local_document_viewer_page(root, row); }), "Ungültige lokale Dokumentkennung.");
  }
  EXPECT_FALSE(fs::exists(root / "cache"));
}

// The scheme decides, whatever its letter case. An address without a scheme is refused, as is one
// with a line break inside or with a character before the scheme, even if the rest would pass.
TEST(LocalPages, OnlyWebAndMailAddressesReachTheBrowser) {
  for (const auto& [address, allowed] : std::vector<std::pair<std::string, bool>>{
           {"https://www.example.org/a", true},
           {"HTTP://EXAMPLE.ORG", true},
           {"mailto:amt@example.org", true},
           {"file:///etc/passwd", false},
           {"javascript:alert(1)", false},
           {"ftp://example.org/x", false},
           {"www.example.org", false},
           {"", false},
           {"https://example.org/\nfile:///etc", false},
           {"-https://example.org", false}})
    EXPECT_EQ(openable_web_address(address), allowed) << address;
}

TEST(LocalPages, DownloadProgressTexts) {
  // The fixed moment is 14 March 2026, 09:05:27 local time: tm_year counts from 1900 and tm_mon
  // from 0. With tm_isdst at -1 mktime works out daylight saving itself, so the expected clock
  // times hold in whatever time zone the test runs.
  std::tm now_tm{};
  now_tm.tm_year = 126;
  now_tm.tm_mon = 2;
  now_tm.tm_mday = 14;
  now_tm.tm_hour = 9;
  now_tm.tm_min = 5;
  now_tm.tm_sec = 27;
  now_tm.tm_isdst = -1;
  const std::time_t now = std::mktime(&now_tm);
  struct Case {
    std::int64_t current, total;
    double elapsed;
    int percent;
    std::string title, detail;
  };
  // The remaining time is elapsed * (total - current) / current. For 50 of 100 after 10 s that is
  // 10 s, so the end is 09:05:37; for 1 of 3601 after 1 s it is 3600 s, so 10:05:27. The bar's
  // percent is cut off while the title's is rounded, which is why 262144 of 262145 gives 99 and
  // "100 %". Values beyond the total or below zero are held to 100 and 0.
  for (const Case& c : std::vector<Case>{
           // The first report: nothing received, no remaining time, the end is now.
           {0, 1, 0.0, 0, "Dokumentdownload: 0 %", "m ETA 0:00 | Ende 09:05:27"},
           // Without a size the total stays one byte ahead: the bar below 100 %.
           {262144, 262145, 2.0, 99, "Dokumentdownload: 100 %", "m ETA 0:00 | Ende 09:05:27"},
           {50, 100, 10.0, 50, "Dokumentdownload: 50 %", "m ETA 0:10 | Ende 09:05:37"},
           {1, 3601, 1.0, 0, "Dokumentdownload: 0 %", "m ETA 1:00:00 | Ende 10:05:27"},
           {500, 100, 1.0, 100, "Dokumentdownload: 100 %", "m ETA 0:00 | Ende 09:05:27"},
           {-5, 0, 1.0, 0, "Dokumentdownload: 0 %", "m ETA 0:00 | Ende 09:05:27"},
       }) {
    const auto text = download_progress_text(c.current, c.total, "m", c.elapsed, now);
    EXPECT_EQ(text.percent, c.percent) << c.current << "/" << c.total;
    EXPECT_EQ(text.title, c.title) << c.current << "/" << c.total;
    EXPECT_EQ(text.detail, c.detail) << c.current << "/" << c.total;
  }
}

using quorvia::desktop::testing::DesktopWindow;

// Adds project rows and waiting helpers to the window fixture. The tests insert their rows before
// open_window, so that the window finds them when it fills its tables. The waits keep Qt's event
// loop running, without which results queued for the window would not arrive.
class LocalPagesWindow : public DesktopWindow {
 protected:
  // One timestamp serves as first and last sighting, since these tests do not depend on the
  // difference.
  const std::string seen_ = "2026-01-10T10:00:00+01:00";

  void add_session(std::int64_t id, const std::string& url) {
    auto con = database();
    con.execute(
        "INSERT INTO sessions (id, url, title, session_label, mandant, committee, session_date, first_seen_at, "
        "last_seen_at) VALUES (?, ?, 'Sitzung', ?, 'Amt A', 'Bauausschuss', '2024-03-01', ?, ?)",
        {id, url, "S" + std::to_string(id), seen_, seen_});
    con.commit();
  }
  // Inserts the document together with its appearance in session 1. The session id is fixed, so
  // tests call add_session(1, ...) first.
  void add_document(std::int64_t id, const std::string& url, const std::string& local_path) {
    auto con = database();
    con.execute(
        "INSERT INTO documents (id, url, title, filename, local_path, content_type, publication_date, status, "
        "first_seen_at, last_seen_at) VALUES (?, ?, ?, 'vorlage.pdf', ?, 'application/pdf', '2024-03-01', 'active', ?, "
        "?)",
        {id, url, "Vorlage " + std::to_string(id), local_path, seen_, seen_});
    // The key joins document and session, for example "2:1", and so stays distinct for each
    // document added here.
    con.execute(
        "INSERT INTO document_appearances (appearance_key, document_id, session_id, kind, title, url, first_seen_at, "
        "last_seen_at) VALUES (?, ?, 1, 'Vorlage', 'Vorlage', 'u', ?, ?)",
        {std::to_string(id) + ":1", id, seen_, seen_});
    con.commit();
  }
  // Finds a row by content, so tests do not depend on the table's sort order. A missing key
  // compares as null. If nothing matches, the failure is recorded and -1 returned, but the test
  // goes on; with several matches the first one counts.
  int row_of(TableView& table, const std::string& key, const Json& value) {
    for (std::size_t row = 0; row < table.rows().size(); ++row)
      if (table.rows()[row].value(key, Json()) == value) return static_cast<int>(row);
    ADD_FAILURE() << "no row with " << key << " = " << value.dump();
    return -1;
  }
  std::string startup_log() {
    // Without a log path the text is empty, so a search for an expected entry fails as a normal
    // test failure.
    const auto path = startup_log_path();
    return path ? read_file(*path) : std::string();
  }
  bool status_is(const std::string& text) {
    // Polls for up to 20 seconds while events are processed, and requires the exact text: a status
    // that appears only briefly between two checks can be missed.
    return QTest::qWaitFor([&] { return app_->status_text().toStdString() == text; }, 20000);
  }
  // boxes_ collects message boxes over the whole test, so the count is the running total and not
  // the number since the last step.
  bool box_arrived(std::size_t count) {
    return QTest::qWaitFor([&] { return boxes_.size() >= count; }, 20000);
  }
};

TEST_F(LocalPagesWindow, SitzungenOpensTheSessionPageOrOffersThePortalPage) {
  add_session(1, "https://portal.example/si0057.php?__ksinr=1");
  add_session(999999, "https://portal.example/si0057.php?__ksinr=999999");
  // The file address is only stored here; it matters later, when the portal page is offered in
  // place of the local one.
  add_session(999998, "file:///etc/passwd");
  open_window();
  TableView& sessions = shown_tab("Sitzungen", "sessions");

  QPushButton* open_button = nullptr;
  // The button is looked up by its label, so a changed label makes the assertion below stop the
  // test before the pointer is used.
  for (auto* button : tab("sessions").page()->findChildren<QPushButton*>())
    if (button->text() == "Lokale Sitzungsseite öffnen") open_button = button;
  ASSERT_NE(open_button, nullptr);
  // Without a selection the answer comes directly from the click, so the box is checked without
  // waiting.
  sessions.clearSelection();
  open_button->click();
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, "Bitte zuerst eine Sitzung auswählen.");

  double_click(sessions, row_of(sessions, "id", 1));
  ASSERT_TRUE(opened(1));
  const fs::path page = root_ / "cache" / "session_pages" / "1" / "index.html";
  EXPECT_EQ(opened_files_.at(0), page);
  EXPECT_TRUE(fs::is_regular_file(page));
  EXPECT_EQ(app_->status_text().toStdString(), "Lokale Sitzungsseite 1 geöffnet: " + page.string());

  // The session is gone from the database since the list was read: the portal page instead.
  {
    // The block closes this connection before the window goes on. The table keeps the rows it has
    // already read, which gives the double clicks below a session the database no longer knows.
    auto con = database();
    con.execute("DELETE FROM sessions WHERE id IN (999999, 999998)");
    con.commit();
  }
  double_click(sessions, row_of(sessions, "id", 999999));
  ASSERT_TRUE(box_arrived(2));
  EXPECT_EQ(boxes_[1].kind, "question");
  EXPECT_EQ(boxes_[1].text,
            "Die lokale Sitzungsseite konnte nicht erzeugt werden:\n\nSitzung 999999 nicht gefunden.\n\n"
            "Stattdessen die Seite beim Amt öffnen?");
  EXPECT_EQ(app_->status_text(), "Lokale Sitzungsseite konnte nicht erzeugt werden.");
  // The address can only come from the table's row, as its database row is deleted. That it was
  // opened also shows that the fixture answers questions with yes until told otherwise.
  ASSERT_EQ(opened_addresses_.size(), 1u);
  EXPECT_EQ(opened_addresses_[0], "https://portal.example/si0057.php?__ksinr=999999");

  // A portal address that is no web address is not handed on.
  double_click(sessions, row_of(sessions, "id", 999998));
  // Two boxes come from one double click: the question at index 2, answered with yes, then the
  // refusal at index 3. Hence the total of four.
  ASSERT_TRUE(box_arrived(4));
  EXPECT_EQ(boxes_[3].text, "Diese Adresse wird aus Sicherheitsgründen nicht geöffnet: file:///etc/passwd");
  EXPECT_EQ(opened_addresses_.size(), 1u);

  // "Nein" opens nothing; without an address only the error is shown.
  answer_yes_ = false;
  double_click(sessions, row_of(sessions, "id", 999999));
  ASSERT_TRUE(box_arrived(5));
  // A short run of the event loop, so that an address opened late after the "Nein" would still be
  // noticed.
  QTest::qWait(50);
  EXPECT_EQ(opened_addresses_.size(), 1u);
  // This row carries no url, so there is nothing to offer in its place and the box is an error,
  // not a question.
  open_session_local(*app_, &sessions, Json{{"id", 999997}});
  ASSERT_TRUE(box_arrived(6));
  EXPECT_EQ(boxes_[5].kind, "error");
  EXPECT_EQ(boxes_[5].text, "Die lokale Sitzungsseite konnte nicht erzeugt werden:\n\nSitzung 999997 nicht gefunden.");
  // A null id is refused before page building starts, even though the row has a url. The box is
  // there as soon as the call returns.
  open_session_local(*app_, &sessions, Json{{"id", nullptr}, {"url", "https://x.example/"}});
  ASSERT_EQ(boxes_.size(), 7u);
  EXPECT_EQ(boxes_[6].text, "Die ausgewählte Sitzung hat keine lokale Kennung.");
  // Of all the attempts above only the very first one, for session 1, opened a file.
  EXPECT_EQ(opened_files_.size(), 1u);
}

TEST_F(LocalPagesWindow, TargetsOpenThroughLauncherPages) {
  add_session(1, "https://portal.example/si0057.php?__ksinr=1");
  open_window();
  TableView& documents = table("documents");
  const fs::path folder = root_ / "cache" / "session_pages" / "1";

  // The fourth argument names the row's field that holds the session id. Rows from other tables
  // use "session_id", session rows use "id".
  open_session_local(*app_, &documents, Json{{"session_id", 1}}, "session_id", {.fragment = "vote-12-3"});
  ASSERT_TRUE(opened(1));
  EXPECT_EQ(opened_files_[0], folder / "_sprung-vote-12-3.html");
  EXPECT_NE(startup_log().find("Lokale Fundstelle wird geöffnet: Sitzung=1; Ziel=vote-12-3"), std::string::npos);

  // A PDF wins over a fragment.
  open_session_local(*app_, &documents, Json{{"id", 1}}, "id", {.fragment = "doc-5", .pdf_document_id = 5});
  ASSERT_TRUE(opened(2));
  // Both targets were given, 5 as the PDF and "doc-5" as the fragment; the PDF launcher is the
  // file that was opened.
  EXPECT_EQ(opened_files_[1], folder / "_pdf-5.html");
  EXPECT_NE(startup_log().find("Lokales PDF wird geöffnet: Sitzung=1; Dokument=5"), std::string::npos);

  // Failures after the page was built: the bar has finished, show_error says what went wrong.
  open_session_local(*app_, &documents, Json{{"id", 1}}, "id", {.fragment = "a.b"});
  // The dot makes the fragment invalid, which is noticed only when the launcher page is written,
  // after the session page has been built.
  ASSERT_TRUE(status_is("Fehler Lokale Seite: Ungültige lokale Sprungmarke."));
  EXPECT_EQ(app_->operation_bar().percent(), 100.0);
  opener_works_ = false;
  open_session_local(*app_, &documents, Json{{"id", 1}});
  // The message carries the full path, so the user can still open the finished page by hand.
  ASSERT_TRUE(status_is("Fehler Lokale Seite: Die Datei konnte nicht mit dem Standardprogramm geöffnet werden "
                        "(xdg-open endete mit Exitcode 4); sie lässt sich von Hand öffnen: " +
                        (folder / "index.html").string()));
  EXPECT_TRUE(app_->scan_panel().log_text().contains("Fehler Lokale Seite: Die Datei konnte nicht"));
  // The third entry is the failed attempt: the fixture's opener records the file even when it
  // reports failure.
  EXPECT_EQ(opened_files_.size(), 3u);
  // Failures at this late stage go to the status line and the log, unlike a page that could not be
  // built, which raises a box.
  EXPECT_TRUE(boxes_.empty());
}

// The system's opener decides whether a page opened: a stand-in xdg-open on PATH that ends with
// exit code 4 leaves no "geöffnet" in the status line but the German failure with the page's path;
// one that ends well lets the status line say so.
TEST_F(LocalPagesWindow, APageIsSaidOpenedOnlyWhenTheSystemsOpenerTookIt) {
  add_session(1, "https://portal.example/si0057.php?__ksinr=1");
  const fs::path programs = base_ / "programs";
  fs::create_directories(programs);
  const auto opener_exits = [&programs](int code) {
    quorvia::files::atomic_write(programs / "xdg-open", "#!/bin/sh\nexit " + std::to_string(code) + "\n");
    fs::permissions(programs / "xdg-open", fs::perms::owner_all);
  };
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  ::setenv("PATH", (programs.string() + ":" + path).c_str(), 1);
  // Replaces the fixture's recording opener with the real one. This comes before open_window,
  // where the window is set up from the options.
  options_.opener = quorvia::desktop::default_opener();
  open_window();
  TableView& documents = table("documents");
  const fs::path page = root_ / "cache" / "session_pages" / "1" / "index.html";

  opener_exits(4);
  open_session_local(*app_, &documents, Json{{"id", 1}});
  EXPECT_TRUE(status_is("Fehler Lokale Seite: Die Datei konnte nicht mit dem Standardprogramm geöffnet werden "
                        "(xdg-open endete mit Exitcode 4); sie lässt sich von Hand öffnen: " + page.string()))
      << app_->status_text().toStdString();
  // The colon and space matter: the failure text itself contains "geöffnet werden", while only the
  // success messages contain "geöffnet: ".
  EXPECT_FALSE(app_->scan_panel().log_text().contains("geöffnet: "));

  opener_exits(0);
  open_session_local(*app_, &documents, Json{{"id", 1}});
  EXPECT_TRUE(status_is("Lokale Sitzungsseite 1 geöffnet: " + page.string())) << app_->status_text().toStdString();
  ::setenv("PATH", path.c_str(), 1);
}

TEST_F(LocalPagesWindow, ChangesOpenTheirSessionOrTheirDetailPage) {
  add_session(1, "https://portal.example/si0057.php?__ksinr=1");
  open_window();
  TableView& changes = shown_tab("Änderungen", "changes");
  quorvia::portal::QueryParams params;
  // The rows are put straight into the table, so no changes have to exist in the database. The
  // first belongs to session 1, the second has a null session; this difference decides which page
  // a double click opens.
  changes.set_payload(quorvia::portal::page_payload(
      std::vector<Json>{Json{{"changed_at", "2026-01-10T10:00:00+01:00"}, {"change_type", "Dokument hinzugefügt"}, {"session_id", 1},
            {"document_id", 5}, {"title", "Vorlage"}},
       Json{{"changed_at", "2026-01-11T10:00:00+01:00"}, {"changed_at_raw", "2026-01-11T10:00:00+01:00"},
            {"change_type", "Dokumentinhalt geändert"}, {"object_type", "Dokument"}, {"session_id", nullptr},
            {"document_id", 9}, {"title", "Satzung"}, {"detail", "neu"}}},
      params, 200));
  double_click(changes, 0);
  ASSERT_TRUE(opened(1));
  // The jump target is made from the row's document id: 5 becomes the fragment "doc-5" on the
  // session's page.
  EXPECT_EQ(opened_files_[0], root_ / "cache" / "session_pages" / "1" / "_sprung-doc-5.html");

  double_click(changes, 1);
  ASSERT_TRUE(opened(2));
  // Only the folder two levels up is checked, because the name of the folder for a single change
  // is not fixed here.
  EXPECT_EQ(opened_files_[1].parent_path().parent_path(), root_ / "cache" / "change_pages");
  EXPECT_TRUE(fs::is_regular_file(opened_files_[1]));
  EXPECT_EQ(app_->status_text().toStdString(), "Lokale Webseite geöffnet: " + opened_files_[1].string());
  changes.clearSelection();
  open_selected_change_local(*app_, changes);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, "Bitte zuerst eine Änderung auswählen.");
}

TEST_F(LocalPagesWindow, ProtocolPagesAndCompletenessReports) {
  add_session(1, "https://portal.example/si0057.php?__ksinr=1");
  {
    auto con = database();
    con.execute(
        "INSERT INTO scrape_runs (id, started_at, finished_at, mode, status, note) VALUES "
        "(7, '2026-01-10T09:00:00+01:00', '2026-01-10T09:05:00+01:00', 'rescan', 'ok', 'fertig')");
    con.commit();
  }
  open_window();

  // No full scan yet: the three hints, nothing opened.
  auto report_button = [this](const QString& text) {
    for (auto* button : app_->scan_panel().progress_group()->findChildren<QPushButton*>())
      if (button->text() == text) return button;
    // The cast gives both returns the same type. A plain nullptr would be nullptr_t and the
    // lambda's return type could not be deduced.
    return static_cast<QPushButton*>(nullptr);
  };
  for (const char* text : {"Vollständigkeitsbericht öffnen", "Übersicht öffnen", "Änderungen öffnen"}) {
    ASSERT_NE(report_button(text), nullptr) << text;
    report_button(text)->click();
  }
  ASSERT_EQ(boxes_.size(), 3u);
  EXPECT_EQ(boxes_[0].text, "Noch kein Vollständigkeitsbericht vorhanden. Bitte zuerst einen Vollscan ausführen.");
  EXPECT_EQ(boxes_[1].text, "Noch keine Vollständigkeitsübersicht vorhanden. Bitte zuerst einen Vollscan ausführen.");
  EXPECT_EQ(boxes_[2].text, "Noch kein Änderungsvergleich vorhanden. Bitte zuerst einen Vollscan ausführen.");
  EXPECT_TRUE(opened_files_.empty());
  // The file's presence is enough for the button to open it; no scan has been recorded in the
  // database.
  quorvia::files::atomic_write(root_ / "reports" / "completeness" / "overview.html", "<!doctype html>");
  report_button("Übersicht öffnen")->click();
  ASSERT_EQ(opened_files_.size(), 1u);
  EXPECT_EQ(opened_files_[0], root_ / "reports" / "completeness" / "overview.html");

  TableView& runs = shown_tab("Protokoll", "run_protocols");
  double_click(runs, row_of(runs, "id", 7));
  ASSERT_TRUE(opened(2));
  // Copied, not referenced: opened_files_ grows again further down, and a reference into it could
  // then dangle.
  const fs::path page = opened_files_[1];
  EXPECT_EQ(page, root_ / "cache" / "protocol_pages" / "7" / "index.html");
  EXPECT_TRUE(fs::is_regular_file(page));
  EXPECT_EQ(app_->status_text().toStdString(), "Lokale Webseite geöffnet: " + page.string());

  // "TOP-Vollständigkeit" through the report opener.
  show_tab("Sitzungen");
  tab("sessions").paging_bar().button("TOP-Vollständigkeit")->click();
  ASSERT_TRUE(opened(3));
  EXPECT_EQ(opened_files_[2], root_ / "cache" / "workflow_reports" / "top-vollstaendigkeit" / "index.html");
  EXPECT_EQ(app_->status_text().toStdString(), "TOP-Vollständigkeit geöffnet: " + opened_files_[2].string());
  // rfind with start position 0 can match only at the beginning, so this checks the prefix and
  // leaves the rest of the bar's text open.
  EXPECT_EQ(app_->operation_bar().text().toStdString().rfind("TOP-Vollständigkeit", 0), 0u);
}

TEST_F(LocalPagesWindow, LinksOpenOnlyWebAddresses) {
  {
    auto con = database();
    // Two addresses that may be opened and two that may not, stored alike, so that the decision
    // has to fall at the double click.
    for (const char* target : {"https://www.example.org/a", "file:///etc/passwd", "javascript:alert(1)", "mailto:a@b.example"})
      con.execute(
          "INSERT INTO external_links (source_url, target_url, link_text, first_seen_at, last_seen_at) "
          "VALUES ('https://portal.example/info.php', ?, 'Link', ?, ?)",
          {std::string(target), seen_, seen_});
    con.commit();
  }
  open_window();
  TableView& links = shown_tab("Links", "links");
  double_click(links, row_of(links, "url", "file:///etc/passwd"));
  double_click(links, row_of(links, "url", "javascript:alert(1)"));
  ASSERT_EQ(boxes_.size(), 2u);
  EXPECT_EQ(boxes_[0].text, "Diese Adresse wird aus Sicherheitsgründen nicht geöffnet: file:///etc/passwd");
  EXPECT_EQ(boxes_[1].text, "Diese Adresse wird aus Sicherheitsgründen nicht geöffnet: javascript:alert(1)");
  EXPECT_TRUE(opened_addresses_.empty());
  double_click(links, row_of(links, "url", "https://www.example.org/a"));
  double_click(links, row_of(links, "url", "mailto:a@b.example"));
  // Comparing the whole list shows the order as well as the absence of the two refused addresses.
  EXPECT_EQ(opened_addresses_, (std::vector<std::string>{"https://www.example.org/a", "mailto:a@b.example"}));
  EXPECT_TRUE(opened_files_.empty());
}

// A portal that sends one 600 KB PDF in chunks without announcing its size, holding back the
// rest after the first 300 KB until the test lets it go, and answers 500 for another address.
class DocumentServer {
 public:
  DocumentServer() {
    server_.Get("/getfile.php", [this](const httplib::Request&, httplib::Response& response) {
      response.set_header("Content-Disposition", "attachment; filename=\"vorlage.pdf\"");
      // httplib calls this provider again and again with the number of bytes sent so far. As no
      // length is announced, the client learns the end only from sink.done().
      response.set_chunked_content_provider("application/pdf", [this](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= kSize) {
          sink.done();
          return true;
        }
        // From offset 300000 each call waits until released_ is set, so the download is certain to
        // be unfinished while the test looks at the dialog. The wait ends after about 20 seconds
        // at the latest, so a failed test cannot hang here for good.
        if (offset >= kSize / 2)
          for (int i = 0; i < 2000 && !released_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::string chunk = offset == 0 ? std::string("%PDF-1.4\n") : std::string();
        // The text is padded with "x" to 60000 bytes, or to what is left. 600000 bytes make ten
        // pieces; five of them are sent before the pause. Only the first starts with the PDF
        // signature.
        chunk.resize(std::min<std::size_t>(60000, kSize - offset), 'x');
        return sink.write(chunk.data(), chunk.size());
      });
    });
    server_.Get("/broken", [](const httplib::Request&, httplib::Response& response) {
      response.status = 500;
      response.set_content("Fehler", "text/plain");
    });
    // The system picks a free port, so parallel runs do not collide. Binding happens before the
    // thread starts, so url() has the right port from the moment the constructor ends.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // Waits up to about a second for the listener, so that stop() in the destructor does not meet
    // a server that has yet to start.
    for (int i = 0; i < 500 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ~DocumentServer() {
    // The order matters: first let go a handler that is still waiting, then stop the server, then
    // join. Otherwise the join could last as long as the handler's wait, and destroying a thread
    // not yet joined would end the process.
    released_ = true;
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  void release() { released_ = true; }

  static constexpr std::size_t kSize = 600000;

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  // Written by the test's thread and read by the server's, hence atomic.
  std::atomic<bool> released_ = false;
};

// Fixture for downloads. The server is a member, so it is running before SetUp and outlives
// TearDown, and a download never loses it while the window still exists.
class DesktopDownload : public LocalPagesWindow {
 protected:
  void SetUp() override {
    LocalPagesWindow::SetUp();
    quorvia::portal::set_sleep_function([](double) {});  // the retries after a 500 come at once
  }
  void TearDown() override {
    LocalPagesWindow::TearDown();
    // The sleep function is process-wide. It is put back last, after the window has been torn
    // down, so that other tests do not inherit the empty one.
    quorvia::portal::set_sleep_function(nullptr);
  }
  // Finds the download dialog by object name among the visible top-level windows. A hidden dialog
  // counts as gone, so the same call serves for waiting until it appears and until it has
  // disappeared.
  QDialog* dialog() {
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (widget->objectName() == "document_download_dialog" && widget->isVisible()) return static_cast<QDialog*>(widget);
    return nullptr;
  }
  std::string stored_path(std::int64_t id) {
    auto con = database();
    // An empty text means the document has no stored path; "?" means the query gave no value, as
    // for an unknown id. The two stay distinguishable in a failed comparison.
    return con.scalar_text("SELECT COALESCE(local_path, '') FROM documents WHERE id = ?", {id}).value_or("?");
  }
  DocumentServer server_;
};

TEST_F(DesktopDownload, AMissingFileIsDownloadedOnceThenOpened) {
  add_session(1, "https://portal.example/si0057.php?__ksinr=1");
  // The stored path names a file that does not exist, so the document has to be fetched although
  // local_path is filled.
  add_document(1, server_.url("/getfile.php?id=1"), "data/documents/weg.pdf");
  add_document(2, server_.url("/broken"), "");
  add_document(3, "", "");
  open_window();
  TableView& documents = table("documents");
  // Sets a count beforehand, so that its being cleared after the download can be seen at all.
  app_->tabs().update_tab_count("sessions", 3);
  int pages = 0;
  // Counts each page the table shows from now on; the loading done by open_window is over and not
  // included.
  QObject::connect(&documents, &TableView::page_shown, [&pages] { ++pages; });

  double_click(documents, row_of(documents, "id", 1));
  ASSERT_TRUE(QTest::qWaitFor([&] { return dialog() != nullptr; }, 5000));
  QDialog* shown = dialog();
  EXPECT_EQ(shown->windowTitle(), "Dokument wird lokal geladen");
  EXPECT_EQ(shown->windowModality(), Qt::ApplicationModal);
  shown->close();
  EXPECT_TRUE(shown->isVisible()) << "the user cannot close it";
  auto* bar = shown->findChild<QProgressBar*>();
  // This text appears only once bytes have been reported. The server is holding back the second
  // half, so the download is still under way when the bar is read.
  ASSERT_TRUE(QTest::qWaitFor([&] {
    for (auto* label : shown->findChildren<QLabel*>())
      if (label->text().contains("MB geladen.")) return true;
    return false;
  }, 10000));
  EXPECT_LT(bar->value(), 100) << "without a size the bar waits below 100 %";

  // A second document while the first is under way.
  documents.selectRow(row_of(documents, "id", 2));
  // Called directly, because the modal dialog blocks the user's way to the table. The busy check
  // answers at once, and document 2's address is not requested.
  open_selected_document(family());
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, "Ein Dokument wird bereits geladen. Bitte warten Sie bis zum Abschluss.");

  server_.release();
  ASSERT_TRUE(opened(1));
  const fs::path file = opened_files_[0];
  // The full size shows that the half sent after the release was written too.
  EXPECT_EQ(fs::file_size(file), DocumentServer::kSize);
  EXPECT_EQ(app_->status_text().toStdString(), "Dokument lokal gespeichert: " + file.filename().string());
  const std::string local = stored_path(1);
  // The database holds a path relative to the project: it has a folder part and no leading slash,
  // and joined to the root it gives the opened file.
  EXPECT_EQ(root_ / local, file);
  EXPECT_NE(local.find('/'), std::string::npos);
  EXPECT_NE(local.front(), '/');
  EXPECT_EQ(documents.rows()[row_of(documents, "id", 1)].at("local_path"), local) << "the row knows its file";
  EXPECT_FALSE(app_->tabs().tab_count("sessions").has_value()) << "counts cleared";
  EXPECT_FALSE(app_->tabs().tab_count("documents").has_value());
  EXPECT_TRUE(app_->tabs().loaded_tabs().empty());
  // The row got its new local_path in place, without the table being loaded again.
  EXPECT_EQ(pages, 0) << "the visible tab is not reloaded";
  EXPECT_TRUE(QTest::qWaitFor([&] { return dialog() == nullptr; }, 5000));
  EXPECT_FALSE(app_->flags().document_download_busy);

  // Stored now: opened at once.
  double_click(documents, row_of(documents, "id", 1));
  // No waiting here: a stored file is opened within the double click itself, without dialog or
  // server.
  ASSERT_EQ(opened_files_.size(), 2u);
  EXPECT_EQ(opened_files_[1], file);
  EXPECT_EQ(dialog(), nullptr);

  // Neither a file nor an address.
  double_click(documents, row_of(documents, "id", 3));
  ASSERT_EQ(boxes_.size(), 2u);
  EXPECT_EQ(boxes_[1].text, "Kein lokales Dokument und keine Online-URL vorhanden.");
}

// A stored file is opened only where it lies in the project; one that leads out of it (a link
// planted at its name, a stored path out of the folder) counts as no file, as it does for the
// stock's download: without an address there is nothing to open, with one it is downloaded anew
// into the project, and the outside file is never read.
TEST_F(DesktopDownload, AStoredFileThatLeadsOutIsNeverOpenedButDownloadedAnew) {
  // The file lies beside the project folder, in the base folder that contains both.
  const fs::path outside = base_ / "ausserhalb.pdf";
  quorvia::files::atomic_write(outside, "geheim");
  quorvia::files::atomic_write(root_ / "data" / "documents" / "echt.pdf", "%PDF-1.4\n");
  fs::create_symlink(outside, root_ / "data" / "documents" / "hinaus.pdf");
  fs::create_symlink(root_ / "data" / "documents" / "echt.pdf", root_ / "data" / "documents" / "innen.pdf");
  add_session(1, "https://portal.example/si0057.php?__ksinr=1");
  // No portal address (blank, as the addresses must differ).
  add_document(1, " ", "data/documents/hinaus.pdf");
  add_document(2, "  ", "data/documents/innen.pdf");
  add_document(3, "   ", "../ausserhalb.pdf");
  add_document(4, server_.url("/getfile.php?id=4"), "data/documents/hinaus.pdf");
  // Released before the first request, since this test looks at the result and not at the
  // progress.
  server_.release();
  open_window();
  TableView& documents = table("documents");
  for (const int id : {1, 3}) {
    double_click(documents, row_of(documents, "id", id));
    ASSERT_FALSE(boxes_.empty()) << id;
    EXPECT_EQ(boxes_.back().text, "Kein lokales Dokument und keine Online-URL vorhanden.") << id;
  }
  EXPECT_TRUE(opened_files_.empty());
  double_click(documents, row_of(documents, "id", 2));
  ASSERT_EQ(opened_files_.size(), 1u);
  // The link's own path is handed to the opener, not the file it resolves to.
  EXPECT_EQ(opened_files_[0], root_ / "data" / "documents" / "innen.pdf");

  double_click(documents, row_of(documents, "id", 4));
  ASSERT_TRUE(opened(2));
  const fs::path file = opened_files_[1];
  EXPECT_EQ(root_ / stored_path(4), file);
  // The download did not go through the link: the result is a regular file in the project, and the
  // outside file keeps its old content. Writing to the stored path as it stood would have
  // overwritten that file.
  EXPECT_FALSE(fs::is_symlink(file));
  EXPECT_EQ(fs::file_size(file), DocumentServer::kSize);
  EXPECT_EQ(quorvia::files::read_file(outside), "geheim");
  EXPECT_TRUE(QTest::qWaitFor([&] { return dialog() == nullptr; }, 5000));
}

// The window works on the project its folder field names, whatever the process-wide paths of
// the core say: its readiness check, a download and a bookmark all land in that project, and the
// window leaves the process-wide paths where they were.
TEST_F(DesktopDownload, TheWindowKeepsToTheProjectItsFolderFieldNames) {
  add_session(1, "https://portal.example/si0057.php?__ksinr=1");
  add_document(1, server_.url("/getfile.php?id=1"), "");
  const fs::path elsewhere = base_ / "anderswo";
  // Points the process-wide root to a folder that does not exist. This comes after the rows are
  // added, and the root is set back below before the database helpers are used again.
  quorvia::portal::set_project_root(elsewhere);
  server_.release();
  open_window();
  TableView& documents = table("documents");
  double_click(documents, row_of(documents, "id", 1));
  ASSERT_TRUE(opened(1));
  const fs::path file = opened_files_[0];
  EXPECT_EQ(file.string().rfind((root_ / "data" / "documents").string(), 0), 0u) << file;
  EXPECT_EQ(fs::file_size(file), DocumentServer::kSize);
  documents.selectRow(row_of(documents, "id", 1));
  toggle_selected_document_bookmark(family());
  EXPECT_EQ(app_->status_text(), "Dokument wurde gemerkt.");
  EXPECT_EQ(quorvia::portal::ROOT(), elsewhere);
  // The folder was never created, so had something been written by way of the process-wide root,
  // it would show here.
  EXPECT_FALSE(fs::exists(elsewhere));

  quorvia::portal::set_project_root(root_);
  EXPECT_EQ(root_ / stored_path(1), file);
  auto con = database();
  // Read from the project's own database: the bookmark ended up there, not merely in the window's
  // status line.
  EXPECT_EQ(con.scalar_int("SELECT bookmarked FROM document_review_state WHERE document_id = 1"), 1);
}

TEST_F(DesktopDownload, AFailedDownloadLeavesTheDocumentWithoutFile) {
  add_session(1, "https://portal.example/si0057.php?__ksinr=1");
  add_document(2, server_.url("/broken"), "");
  open_window();
  TableView& documents = table("documents");
  double_click(documents, row_of(documents, "id", 2));
  // The box comes only after the download has been given up, retries included; those do not wait,
  // because the fixture has replaced the sleep function.
  ASSERT_TRUE(box_arrived(1));
  EXPECT_EQ(boxes_[0].kind, "error");
  // Only the fixed beginning is compared, as the rest depends on the error reported by the
  // download.
  EXPECT_EQ(boxes_[0].text.rfind("Das Dokument konnte nicht lokal geladen werden:\n\n", 0), 0u) << boxes_[0].text;
  EXPECT_EQ(stored_path(2), "");
  // The row in the table stays without a file as well, so it does not claim a path the database
  // lacks.
  EXPECT_EQ(quorvia::pages::field_text(documents.rows()[row_of(documents, "id", 2)], "local_path"), "");
  EXPECT_TRUE(opened_files_.empty());
  // The busy flag is cleared after a failure too; if it stayed set, each later download would be
  // turned away as already running.
  EXPECT_FALSE(app_->flags().document_download_busy);
  EXPECT_TRUE(QTest::qWaitFor([&] { return dialog() == nullptr; }, 5000));
}

}  // namespace
