// The window's record tabs on a small project database: paging and sorting through the
// Dokumente table, a failing load, the option lists with a vanished or failing mandant list,
// the shared mandant across tabs, the bookmark and seen mark, the boxes that act only at the
// next search, a burst of change-list filters, the link filters and the committee list; and the
// protocol of a first load run from the command line.

#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "desktop/operation_bar.h"
#include "desktop/portal_desktop_app.h"
#include "desktop/shared_mandant.h"
#include "desktop/startup.h"
#include "desktop/tab_bar.h"
#include "desktop/table/choice_box.h"
#include "desktop/table/table_tips.h"
#include "desktop/table/table_view.h"
#include "desktop/tabs/record_tabs.h"
#include "desktop/tabs/tab_family.h"
#include "desktop/scan/scan_panel.h"
#include "desktop/tabs/views.h"
#include "portal/common/files.h"
#include "portal/setup/database.h"
#include "portal/store/db.h"
#include "portal/setup/schema.h"
#include "portal/store/settings.h"
#include "scan_manager/ratssonde_child.h"
#include "support/fixture_portal.h"

namespace fs = std::filesystem;
using namespace quorvia::desktop;
using quorvia::portal::Connection;
using Json = nlohmann::json;

namespace {

// Tail of the paging line when a page is full and more entries follow. With 450 documents the
// pages 1-200 and 201-400 carry it and 401-450 does not. The 200 is part of the text, so the
// constant fits the default page size alone.
const QString kMorePages =
    " | Es werden nur 200 Einträge pro Seite angezeigt. Weitere Treffer sind über Weiter erreichbar.";

// Turns box choices and message texts into std::string, so that they compare with plain literals
// and a failed check prints them legibly.
std::vector<std::string> texts(const std::vector<QString>& values) {
  std::vector<std::string> out;
  for (const auto& value : values) out.push_back(value.toStdString());
  return out;
}

// Gives each test an empty project and settings directory of its own. A test fills the database
// with make_project, writes settings if it needs them, and then builds the window, because the
// window reads both. After that it works through the widgets' own signals and waits for
// page_shown, since loads finish later in the event loop. Helpers that reach into the window need
// app_ to be set first.
class RecordTabs : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side apart. Tests within one process
    // share the path, so leftovers are removed here as well as in TearDown.
    base_ = fs::temp_directory_path() / ("quorvia_record_tabs_" + std::to_string(::getpid()));
    fs::remove_all(base_);
    fs::create_directories(base_ / "appdata");
    ::setenv("APPDATA", (base_ / "appdata").c_str(), 1);
    root_ = base_ / "projekt";
    fs::create_directories(root_);
    ::setenv("QUORVIA_HOME", root_.c_str(), 1);
    quorvia::portal::set_project_root(root_);
    // The tests start their loads themselves, with refresh_all or a widget. The short delay of a
    // mandant change still runs with this switched off, and several tests wait for it.
    options_.arm_timers = false;
    // Collects the text instead of opening a message box, which would wait for a click that no
    // test makes.
    options_.prompts.information = [this](QWidget*, const QString& text) { boxes_.push_back(text); };
  }
  void TearDown() override {
    // The window goes before its directory does. It also has to go before the members: boxes_ is
    // declared after app_ and would be destroyed first, while the window's information callback
    // still points to it.
    app_.reset();
    fs::remove_all(base_);
  }

  // Four sessions (Amt A with two committees, Amt B, one without mandant), 450 documents of
  // which 120 appear in Amt B's session, external links, checked addresses and scan runs.
  void make_project() {
    Connection con = quorvia::portal::connect(5);
    // The tables must exist before the first insert below.
    quorvia::portal::init_db(con);
    const std::string seen = "2026-01-10T10:00:00+01:00";
    struct Session {
      int id;
      const char* mandant;
      const char* committee;
      const char* date;
    };
    // The empty mandant of session 4 is a case of its own: it is missing from the mandant boxes,
    // yet the committee list shows it as "Ohne Mandant".
    for (const Session& s : {Session{1, "Amt A", "Bauausschuss", "2024-03-01"},
                             Session{2, "Amt A", "Hauptausschuss", "2024-04-01"},
                             Session{3, "Amt B", "Finanzausschuss", "2024-05-01"},
                             Session{4, "", "Beirat", "2024-06-01"}})
      con.execute(
          "INSERT INTO sessions (id, url, title, session_label, mandant, committee, room, session_date, first_seen_at, "
          "last_seen_at) VALUES (?, ?, ?, ?, ?, ?, 'Rathaus', ?, ?, ?)",
          {s.id, "https://portal.example/si0057.php?__ksinr=" + std::to_string(s.id), std::string("Sitzung ") + s.committee,
           "S" + std::to_string(s.id), std::string(s.mandant), std::string(s.committee), std::string(s.date), seen, seen});
    for (int id = 1; id <= 450; ++id) {
      // Documents 1 to 120 belong to session 3, which gives Amt B its 120. From 121 on, odd ids go
      // to session 1 and even ids to session 2, 165 each. Session 4 has none.
      const int session = id <= 120 ? 3 : (id % 2 ? 1 : 2);
      char date[16];
      // Month 1 to 12 and day 1 to 28 give a valid date for every id. Id 450 becomes 2024-07-03,
      // as 450 % 12 is 6 and 450 % 28 is 2.
      std::snprintf(date, sizeof date, "2024-%02d-%02d", 1 + id % 12, 1 + id % 28);
      // Two documents stand out: id 5 has a title with a line break, a tab, a double and a
      // trailing space, and id 7 is the only deleted one. The paging and status tests look for
      // exactly these.
      con.execute(
          "INSERT INTO documents (id, url, title, filename, publication_date, status, first_seen_at, last_seen_at) "
          "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
          {id, "https://portal.example/getfile.php?id=" + std::to_string(id),
           id == 5 ? std::string("a\n\tb  c ") : "Vorlage " + std::to_string(id), "vorlage_" + std::to_string(id) + ".pdf",
           std::string(date), std::string(id == 7 ? "deleted" : "active"), seen, seen});
      // One appearance per document, with a key such as "5:3" for document 5 in session 3. A
      // document therefore counts for one mandant only.
      con.execute(
          "INSERT INTO document_appearances (appearance_key, document_id, session_id, kind, title, url, first_seen_at, "
          "last_seen_at) VALUES (?, ?, ?, 'Vorlage', 'Vorlage', 'u', ?, ?)",
          {std::to_string(id) + ":" + std::to_string(session), id, session, seen, seen});
    }
    // Of the four targets just one is a mailto address, so the "mailto" filter has a single right
    // answer.
    for (const char* target : {"https://www.example.org/a", "mailto:amt@example.org", "tel:+49123", "https://x.example/b"})
      con.execute(
          "INSERT INTO external_links (source_url, target_url, link_text, first_seen_at, last_seen_at) "
          "VALUES ('https://portal.example/info.php', ?, 'Link', ?, ?)",
          {std::string(target), seen, seen});
    struct Check {
      const char* url;
      const char* result;
      int missing;
    };
    // One address for each result. The insert below gives every row the same last_error, even the
    // "ok" one, so the "problematic" filter can't be satisfied by looking for an error text; it
    // has to find b, c and d by their result.
    for (const Check& c : {Check{"https://a.example/", "ok", 0}, Check{"https://b.example/", "missing_once", 1},
                           Check{"https://c.example/", "missing_confirmed", 3}, Check{"https://d.example/", "error", 0},
                           Check{"https://e.example/", "unverified", 0}})
      con.execute(
          "INSERT INTO url_checks (url, first_seen_at, last_seen_at, result, missing_checks, last_error) "
          "VALUES (?, ?, ?, ?, ?, 'Zeitüberschreitung')",
          {std::string(c.url), seen, seen, std::string(c.result), c.missing});
    // The three runs last 5, 2 and 1 minutes. Their ids do not follow their start times: the
    // newest start is 7, then 9, then 8, which is the order the protocol is expected to show.
    con.execute(
        "INSERT INTO scrape_runs (id, started_at, finished_at, mode, status, note) VALUES "
        "(7, '2026-01-10T09:00:00+01:00', '2026-01-10T09:05:00+01:00', 'rescan', 'ok', 'fertig'), "
        "(8, '2026-01-09T09:00:00+01:00', '2026-01-09T09:02:00+01:00', 'scrape', 'ok', '4 Sitzungen verarbeitet'), "
        "(9, '2026-01-09T09:02:00+01:00', '2026-01-09T09:03:00+01:00', 'crawl-public', 'ok', 'Seiten')");
    // The window reads through connections of its own and would not see uncommitted rows.
    con.commit();
  }

  // Replaces the whole settings file, so keys not passed are gone. The tests call it before they
  // build the window, which takes over the stored values at its start.
  void write_settings(const Json& settings) { quorvia::files::atomic_write(app_settings_path(), settings.dump()); }
  // Reads the file anew at each call, so a check sees what was really stored and not what the
  // window holds in memory.
  Json settings_file() { return Json::parse(quorvia::files::read_file(app_settings_path())); }

  // The window after its readiness check, with the Dokumente page shown.
  PortalDesktopApp& open_window() {
    app_ = std::make_unique<PortalDesktopApp>(options_);
    app_->set_project_root_text(QString::fromStdString(root_.string()));
    // The wait's result is not checked here; if no page came, the caller's own expectations fail.
    // The option lists are read separately and may still be on their way when this returns.
    shown_page(table("documents"), [this] { app_->refresh_all(); });
    return *app_;
  }

  TabFamily& family() { return app_->views().family(); }
  // The pointer is dereferenced unchecked, so the key has to be one of the family's tabs.
  Tab& tab(const std::string& key) { return *family().tab(key); }
  TableView& table(const std::string& key) { return *app_->views().family().tables().table(key); }

  // Runs `action` and waits until `table` shows a page; false after 20 s.
  bool shown_page(TableView& table, const std::function<void()>& action) {
    int pages = 0;
    // Connected before the action runs, so a page shown while the action is still executing counts
    // too.
    auto connection = QObject::connect(&table, &TableView::page_shown, [&pages] { ++pages; });
    action();
    const bool shown = QTest::qWaitFor([&pages] { return pages > 0; }, 20000);
    // The slot holds a reference to the local counter and must be gone before the function
    // returns.
    QObject::disconnect(connection);
    return shown;
  }
  // How many pages `table` shows within `ms` after `action`.
  int pages_within(TableView& table, int ms, const std::function<void()>& action) {
    int pages = 0;
    auto connection = QObject::connect(&table, &TableView::page_shown, [&pages] { ++pages; });
    action();
    // Waits the full time even after a page has come, because its callers want to prove that
    // nothing arrives. A wait that ends at the first page could not show that.
    QTest::qWait(ms);
    QObject::disconnect(connection);
    return pages;
  }
  // How many pages `table` shows for `action`: counted until the window has settled (no mandant
  // change or option job waiting, the open tab loaded) and 100 ms beyond.
  int pages_until_settled(TableView& table, const std::function<void()>& action) {
    int pages = 0;
    auto connection = QObject::connect(&table, &TableView::page_shown, [&pages] { ++pages; });
    action();
    // EXPECT is used because ASSERT needs a function that returns void. Without "pages > 0" the
    // wait could end at once, before the action has put anything in motion.
    EXPECT_TRUE(QTest::qWaitFor(
        [this, &pages] {
          return pages > 0 && !family().mandant_change_pending() && !family().options_pending() &&
                 app_->tabs().loaded_tabs().count(app_->tabs().current_tab_key());
        },
        20000));
    // A surplus load would show its page just after the window looks settled; this pause lets it
    // be counted.
    QTest::qWait(100);
    QObject::disconnect(connection);
    return pages;
  }
  // The user's choice in a box: shown and activated.
  static void choose(ChoiceBox* box, const QString& choice) {
    // A failed ASSERT leaves only this helper, not the test that called it, so the test goes on
    // with the old choice.
    ASSERT_NE(box, nullptr);
    const int index = box->findText(choice);
    ASSERT_GE(index, 0) << choice.toStdString();
    box->setCurrentIndex(index);
    // Qt sends activated only for a choice made by the user, not for setCurrentIndex, so the
    // signal is sent by hand.
    emit box->activated(index);
  }
  // Takes the label shown on the tab, such as "Sitzungen", whereas tab() and table() take the key,
  // such as "sessions".
  void show_tab(const std::string& label) { app_->tabs().select_tab(app_->tabs().tab_page(label)); }
  QString cell(TableView& table, int row, const std::string& key) {
    const auto keys = table.column_keys();
    // Looks the column up by key, so checks do not depend on the column order. A key the table
    // lacks gives the position one past the last column.
    const int column = static_cast<int>(std::find(keys.begin(), keys.end(), key) - keys.begin());
    return table.model()->data(table.model()->index(row, column)).toString();
  }
  std::vector<std::string> column(TableView& table, const std::string& key) {
    std::vector<std::string> values;
    // Covers the page shown now, from top to bottom, and not all entries that match the filter.
    for (int row = 0; row < table.model()->rowCount(); ++row) values.push_back(cell(table, row, key).toStdString());
    return values;
  }
  QString paging_line(const std::string& key) { return tab(key).paging_bar().line()->text(); }

  fs::path base_, root_;
  AppOptions options_;
  std::unique_ptr<PortalDesktopApp> app_;
  std::vector<QString> boxes_;
};

// With 200 entries a page, 450 documents give pages at offsets 0, 200 and 400. The second half of
// the test turns to the page size, which the bars of all tabs share.
TEST_F(RecordTabs, PagingThroughTheDokumenteTable) {
  make_project();
  open_window();
  TableView& documents = table("documents");
  EXPECT_EQ(documents.rows().size(), 200u);
  EXPECT_EQ(paging_line("documents"), "Einträge 1-200 von 450 Einträgen" + kMorePages);
  EXPECT_EQ(app_->tabs().tab_count("documents"), 450);
  PagingBar& bar = tab("documents").paging_bar();
  ASSERT_TRUE(shown_page(documents, [&bar] { bar.button("Weiter")->click(); }));
  EXPECT_EQ(paging_line("documents"), "Einträge 201-400 von 450 Einträgen" + kMorePages);
  ASSERT_TRUE(shown_page(documents, [&bar] { bar.button("Weiter")->click(); }));
  EXPECT_EQ(paging_line("documents"), "Einträge 401-450 von 450 Einträgen");
  // At offset 400 the next page would start at 600, beyond the 450 entries, so the click must
  // neither load nor move the offset.
  EXPECT_EQ(pages_within(documents, 150, [&bar] { bar.button("Weiter")->click(); }), 0) << "the last page stays";
  EXPECT_EQ(documents.page().offset, 400);
  ASSERT_TRUE(shown_page(documents, [&bar] { bar.button("Zurück")->click(); }));
  EXPECT_EQ(paging_line("documents"), "Einträge 201-400 von 450 Einträgen" + kMorePages);

  // A value with line breaks and tabs on one line.
  ASSERT_TRUE(shown_page(documents, [&] {
    // No other file name contains this one: "vorlage_15.pdf" has a 1 in between. Setting the text
    // starts no search by itself, hence the Return key signal that follows.
    tab("documents").controls().text_field("filename")->setText("vorlage_5.pdf");
    emit tab("documents").controls().text_field("filename")->returnPressed();
  }));
  EXPECT_EQ(paging_line("documents"), "Einträge 1-1");
  // The stored title is "a", line break, tab, "b", two spaces, "c", space. Each run of white space
  // shows as one space, and the one at the end is dropped.
  EXPECT_EQ(cell(documents, 0, "title"), "a b c");

  // The Sitzungen bar's page size: every table back to its first page, only Sitzungen loads.
  tab("documents").controls().text_field("filename")->setText("nichts");
  ASSERT_TRUE(shown_page(documents, [&bar] { bar.button("Suchen")->click(); }));
  // Moves the offset without loading, so that the reset caused by the new page size has something
  // to undo.
  documents.set_offset(200);
  show_tab("Sitzungen");
  ASSERT_TRUE(shown_page(table("sessions"), [&] { choose(tab("sessions").paging_bar().page_size_box(), "2000"); }));
  EXPECT_EQ(documents.page().offset, 0);
  // Stored as a number, although the box offers it as text.
  EXPECT_EQ(settings_file()["limit"], 2000);
  EXPECT_EQ(bar.page_size_box()->value(), "2000") << "every bar shows the one page size";
  EXPECT_EQ(paging_line("documents"), "Keine Einträge") << "Dokumente keeps its page until its next load";
  show_tab("Dokumente");
  ASSERT_TRUE(shown_page(documents, [&bar] { bar.button("Suchen")->click(); }));
  // The warning depends on the page size and not on the number of hits: it appears at 2000 even
  // with an empty result.
  EXPECT_EQ(paging_line("documents"),
            "Keine Einträge | Warnung: 2.000 oder mehr Einträge je Seite können die Tabelle spürbar verlangsamen.");
}

TEST_F(RecordTabs, StoredPageSizesAreHeldToTheirBounds) {
  make_project();
  // Text that is no number falls back to 200, and numbers are held between 1 and 5000: "0" becomes
  // 1 and "9000" becomes 5000. A JSON number is accepted as well as a string.
  for (const auto& [stored, limit] : std::vector<std::pair<Json, std::string>>{
           {"abc", "200"}, {"0", "1"}, {"9000", "5000"}, {500, "500"}}) {
    write_settings(Json{{"limit", stored}});
    // The new window is built before the assignment destroys the previous one, so from the second
    // round on both exist for a moment. Nothing is loaded; the parameters are read straight from
    // the tab.
    app_ = std::make_unique<PortalDesktopApp>(options_);
    const auto params = tab("documents").params();
    EXPECT_EQ(params.at("limit").front(), limit) << stored.dump();
    // dump() would put quotes around a string, so strings are taken out with get and only the
    // number 500 is dumped.
    EXPECT_EQ(tab("documents").paging_bar().page_size_box()->value().toStdString(),
              stored.is_string() ? stored.get<std::string>() : stored.dump())
        << "the box shows the stored text";
  }
}

TEST_F(RecordTabs, HeadingClicksSortAndAFailedLoadKeepsThePage) {
  make_project();
  open_window();
  TableView& documents = table("documents");
  std::vector<quorvia::portal::QueryParams> asked;
  // Records the parameters of each load from here on. The first page is already there, so entry 0
  // belongs to "Weiter" and entries 1 and 2 to the two heading clicks.
  tab("documents").set_params_hook([&asked](quorvia::portal::QueryParams& params) { asked.push_back(params); });
  const auto keys = documents.column_keys();
  const int title = static_cast<int>(std::find(keys.begin(), keys.end(), "title") - keys.begin());
  const int published = static_cast<int>(std::find(keys.begin(), keys.end(), "publication_date") - keys.begin());
  auto heading = [&documents](int section) {
    return documents.model()->headerData(section, Qt::Horizontal).toString().toStdString();
  };
  EXPECT_EQ(heading(published), "Veröffentlicht ↓");
  // Leaves the first page on purpose: only then does an offset of "0" in the later loads show that
  // sorting goes back to the start.
  ASSERT_TRUE(shown_page(documents, [&] { tab("documents").paging_bar().button("Weiter")->click(); }));

  ASSERT_TRUE(shown_page(documents, [&] { emit documents.horizontalHeader()->sectionClicked(title); }));
  EXPECT_EQ(heading(title), "Titel ↑");
  EXPECT_EQ(heading(published), "Veröffentlicht");
  // Upper and lower case count as equal here. In plain byte order "V" comes before "a", and the
  // "Vorlage" titles would stand first.
  EXPECT_EQ(cell(documents, 0, "title"), "a b c");
  ASSERT_TRUE(shown_page(documents, [&] { emit documents.horizontalHeader()->sectionClicked(title); }));
  EXPECT_EQ(heading(title), "Titel ↓");
  // Exactly three loads, one for each action. ASSERT is needed because the loop below indexes into
  // the list.
  ASSERT_EQ(asked.size(), 3u);
  for (const auto& [index, dir] : std::vector<std::pair<int, std::string>>{{1, "asc"}, {2, "desc"}}) {
    EXPECT_EQ(asked[index].at("sort").front(), "title");
    EXPECT_EQ(asked[index].at("dir").front(), dir);
    EXPECT_EQ(asked[index].at("offset").front(), "0");
  }
  // Titles are sorted as text and not by their number, so "Vorlage 99" ends up above "Vorlage 450"
  // when descending.
  EXPECT_EQ(cell(documents, 0, "title"), "Vorlage 99");

  // The database goes away: the failure is reported, the page stays.
  const fs::path database = quorvia::portal::DB_PATH();
  // Renaming makes the next load find no file at the expected path; the error text checked below
  // names that path.
  fs::rename(database, database.string() + ".weg");
  // A copy of the rows, taken to compare with what the table holds after the failure.
  const auto rows = documents.rows();
  const QString line = paging_line("documents");
  int pages = 0;
  QObject::connect(&documents, &TableView::page_shown, [&pages] { ++pages; });
  tab("documents").paging_bar().button("Suchen")->click();
  const QString failure = "Fehler Dokumente: Datenbank nicht gefunden: " + QString::fromStdString(database.string());
  // A failed load sends no page_shown, so the status text is what tells that the load has ended.
  ASSERT_TRUE(QTest::qWaitFor([this, &failure] { return app_->status_text() == failure; }, 10000))
      << app_->status_text().toStdString();
  EXPECT_TRUE(app_->scan_panel().log_text().contains(failure));
  EXPECT_EQ(pages, 0);
  EXPECT_EQ(documents.rows(), rows);
  EXPECT_EQ(paging_line("documents"), line);
  EXPECT_EQ(cell(documents, 0, "title"), "Vorlage 99");
}

TEST_F(RecordTabs, WrappedCellsAreThreeLinesHigh) {
  make_project();
  {
    // The connection lives in a block of its own, so it is closed before the window opens the
    // database.
    Connection con = quorvia::portal::connect(5);
    std::string words;
    // Adds words until at least 500 characters are there, then the update cuts at exactly 500.
    // Each word has 17 or 18 characters, so two never fit on a line of 23, and the title needs far
    // more than three lines.
    for (int i = 0; words.size() < 500; ++i) words += "Beschlussvorlage" + std::to_string(i) + " ";
    con.execute("UPDATE documents SET title = ? WHERE id = 9", {words.substr(0, 500)});
    con.commit();
  }
  open_window();
  TableView& documents = table("documents");
  tab("documents").controls().text_field("filename")->setText("vorlage_9.pdf");
  ASSERT_TRUE(shown_page(documents, [this] { tab("documents").paging_bar().button("Suchen")->click(); }));
  const auto keys = documents.column_keys();
  // The narrow column comes before wrapping is switched on; at this width a line may have at most
  // 23 characters.
  documents.horizontalHeader()->resizeSection(
      static_cast<int>(std::find(keys.begin(), keys.end(), "title") - keys.begin()), 180);
  documents.set_wrapping(true);
  const auto lines = cell(documents, 0, "title").split('\n');
  // Has to stop the test on failure, as lines[2] is read below.
  ASSERT_EQ(lines.size(), 3);
  for (const auto& line : lines) EXPECT_LE(line.size(), 23) << line.toStdString();
  EXPECT_TRUE(lines[2].endsWith("...")) << lines[2].toStdString();
  EXPECT_EQ(cell(documents, 0, "status"), "active\n\n") << "a short value is padded to three lines";
  // A row has 22 pixels with one line and 58 with three, so the two further lines take 36.
  EXPECT_EQ(documents.rowHeight(0), 58);
  documents.set_wrapping(false);
  EXPECT_EQ(cell(documents, 0, "status"), "active");
  EXPECT_EQ(documents.rowHeight(0), 22);

  // A tab's background: only the cells it names.
  documents.set_background([](const quorvia::portal::Record&, const std::string& key) {
    // An invalid QColor stands for no background: the model then returns no value for the cell, as
    // the check of "title" shows.
    return key == "status" ? QColor("#f7d6dc") : QColor();
  });
  auto background = [&documents, &keys](const char* key) {
    const int column = static_cast<int>(std::find(keys.begin(), keys.end(), key) - keys.begin());
    return documents.model()->data(documents.model()->index(0, column), Qt::BackgroundRole);
  };
  EXPECT_EQ(background("status").value<QColor>(), QColor("#f7d6dc"));
  EXPECT_FALSE(background("title").isValid());
}

TEST_F(RecordTabs, AVanishedMandantBecomesAlle) {
  make_project();
  write_settings(Json{{"mandant_filter", "Weg"}});
  open_window();
  const std::vector<std::string> mandants{"Alle", "Amt A", "Amt B"};
  ChoiceBox* documents_box = tab("documents").controls().box("mandant");
  // The page that open_window waits for says nothing about the option lists, so the three expected
  // choices are awaited here.
  ASSERT_TRUE(QTest::qWaitFor([&] { return documents_box->count() == 3; }, 10000));
  for (const char* key : {"documents", "sessions", "committees", "changes"}) {
    ChoiceBox* box = tab(key).controls().box("mandant");
    EXPECT_EQ(texts(box->choices()), mandants) << key;
    EXPECT_EQ(box->value(), "Alle") << key;
  }
  EXPECT_EQ(app_->shared_mandant().value(), "Alle");
  // The replaced choice is also stored, so the next start does not ask for the missing mandant
  // again.
  EXPECT_EQ(settings_file()["mandant_filter"], "Alle");
  // The change runs 40 ms later and loads the visible tab again from its first page.
  ASSERT_TRUE(QTest::qWaitFor(
      [this] {
        return !family().mandant_change_pending() && !family().options_pending() &&
               app_->tabs().loaded_tabs().count("documents");
      },
      10000));
  // A mandant change clears the counts, which is why this is checked after the reload and not
  // straight after the boxes are filled.
  EXPECT_EQ(app_->tabs().tab_count("documents"), 450);
  EXPECT_EQ(app_->tabs().loaded_tabs(), std::set<std::string>{"documents"});
  // The periods do not come from the data: the sessions here are all from 2024, yet the list
  // reaches back to 2003.
  const std::vector<std::string> periods{"Alle", "2023-2028", "2018-2023", "2013-2018", "2008-2013", "2003-2008"};
  EXPECT_EQ(texts(tab("sessions").controls().box("period")->choices()), periods);
  EXPECT_EQ(texts(tab("sessions").controls().box("committee")->choices()),
            (std::vector<std::string>{"Alle", "Bauausschuss", "Beirat", "Finanzausschuss", "Hauptausschuss"}));
}

TEST_F(RecordTabs, FailingOptionQueriesLeaveAlleAlone) {
  write_settings(Json{{"mandant_filter", "Amt A"}});
  app_ = std::make_unique<PortalDesktopApp>(options_);  // no database: every option query fails
  // Called directly, because open_window would wait the full 20 s for a first page that can't come
  // without a database.
  family().load_mandants();
  ChoiceBox* period = tab("documents").controls().box("period");
  // Filled periods, "Alle" and five spans, are the sign that the option job has ended. The mandant
  // and committee boxes hold just "Alle" and could not tell a finished job from one still running.
  ASSERT_TRUE(QTest::qWaitFor([&] { return period->count() == 6; }, 10000));
  EXPECT_EQ(texts(tab("documents").controls().box("mandant")->choices()), std::vector<std::string>{"Alle"});
  EXPECT_EQ(texts(tab("sessions").controls().box("committee")->choices()), std::vector<std::string>{"Alle"});
  EXPECT_EQ(tab("sessions").controls().box("period")->count(), 6) << "the periods are a fixed list";
  EXPECT_EQ(app_->shared_mandant().value(), "Alle");
  EXPECT_EQ(settings_file()["mandant_filter"], "Alle");
}

TEST_F(RecordTabs, AMandantChosenInOneTabIsTheChoiceOfAll) {
  make_project();
  open_window();
  show_tab("Sitzungen");
  // The tab's own first load has to be over, or its page would be taken for the answer to the
  // choice below.
  ASSERT_TRUE(QTest::qWaitFor([this] { return app_->tabs().loaded_tabs().count("sessions"); }, 10000));
  ChoiceBox* committee = tab("sessions").controls().box("committee");
  ASSERT_TRUE(QTest::qWaitFor([&] { return committee->count() == 5; }, 10000));
  ASSERT_TRUE(shown_page(table("sessions"), [&] { choose(committee, "Bauausschuss"); }));
  EXPECT_EQ(table("sessions").rows().size(), 1u);
  // Puts the table that is not shown off its first page, so the reset checked below is visible.
  table("documents").set_offset(200);

  const int pages =
      pages_until_settled(table("sessions"), [&] { choose(tab("sessions").controls().box("mandant"), "Amt A"); });
  EXPECT_EQ(pages, 1) << "the box and the shared choice fold into one load";
  EXPECT_EQ(tab("documents").controls().box("mandant")->value(), "Amt A");
  EXPECT_EQ(tab("changes").controls().value("mandant"), "Amt A");
  EXPECT_EQ(settings_file()["mandant_filter"], "Amt A");
  EXPECT_EQ(texts(committee->choices()), (std::vector<std::string>{"Alle", "Bauausschuss", "Hauptausschuss"}));
  EXPECT_EQ(committee->value(), "Bauausschuss") << "a committee of the new mandant stays chosen";
  EXPECT_FALSE(app_->tabs().tab_count("documents").has_value()) << "counts cleared";
  // The committee filter still applies, and Amt A has one session of the Bauausschuss.
  EXPECT_EQ(app_->tabs().tab_count("sessions"), 1);
  EXPECT_EQ(app_->tabs().loaded_tabs(), std::set<std::string>{"sessions"});
  EXPECT_EQ(table("documents").page().offset, 0) << "every table starts again from its first page";

  // Another mandant without that committee: the committee becomes "Alle" before the load.
  ASSERT_TRUE(shown_page(table("sessions"), [&] { choose(tab("sessions").controls().box("mandant"), "Amt B"); }));
  // Had "Bauausschuss" stayed, the table would be empty, as Amt B only has the Finanzausschuss.
  EXPECT_EQ(committee->value(), "Alle");
  EXPECT_EQ(column(table("sessions"), "committee"), std::vector<std::string>{"Finanzausschuss"});

  // Dokumente loads at its next visit, for Amt B.
  ASSERT_TRUE(shown_page(table("documents"), [this] { show_tab("Dokumente"); }));
  // Documents 1 to 120 are the ones in Amt B's session.
  EXPECT_EQ(app_->tabs().tab_count("documents"), 120);
  EXPECT_EQ(paging_line("documents"), "Einträge 1-120");
}

TEST_F(RecordTabs, BookmarkAndSeenMark) {
  make_project();
  open_window();
  TableView& documents = table("documents");
  auto stored = [](const char* column, std::int64_t id) {
    // Opens a new connection for each query, so it sees what the window has committed. A NULL
    // comes back as std::monostate.
    Connection con = quorvia::portal::connect(5);
    return con.scalar(std::string("SELECT ") + column + " FROM document_review_state WHERE document_id = ?", {id});
  };
  PagingBar& bar = tab("documents").paging_bar();
  bar.button("Merken / entfernen")->click();
  // Nothing is selected yet, so the button answers with a message and changes nothing.
  EXPECT_EQ(texts(boxes_), std::vector<std::string>{"Bitte zuerst ein Dokument auswählen."});
  mark_selected_document_seen(family(), false);
  EXPECT_EQ(boxes_.size(), 1u) << "opening a document marks it without asking";

  documents.selectRow(3);
  // The id is kept because each marking loads the page anew, after which neither the selection nor
  // the row number can be relied on.
  const std::int64_t id = documents.row_for_selection()->at("id").get<std::int64_t>();
  // The row of the document on the page shown now, selected.
  auto select = [&documents, id] {
    // Finds the document by its id and selects it again, since the buttons act on the selected
    // row. The result is -1 when it is not on the page.
    for (std::size_t row = 0; row < documents.rows().size(); ++row)
      if (documents.rows()[row].at("id") == id) {
        documents.selectRow(static_cast<int>(row));
        return static_cast<int>(row);
      }
    return -1;
  };
  // The same button sets and removes the bookmark, depending on the stored state. The worklist
  // text goes from "Neu/geändert · gemerkt" over "Gemerkt", once seen, to "Gesehen", once the
  // bookmark is removed.
  ASSERT_TRUE(shown_page(documents, [&bar] { bar.button("Merken / entfernen")->click(); }));
  EXPECT_EQ(std::get<std::int64_t>(stored("bookmarked", id)), 1);
  EXPECT_EQ(app_->status_text(), "Dokument wurde gemerkt.");
  EXPECT_EQ(cell(documents, select(), "worklist_status"), "Neu/geändert · gemerkt");

  ASSERT_TRUE(shown_page(documents, [&bar] { bar.button("Als gesehen markieren")->click(); }));
  EXPECT_FALSE(std::holds_alternative<std::monostate>(stored("marked_seen_at", id)));
  EXPECT_EQ(app_->status_text(), "Der aktuelle Dokumentstand wurde als gesehen markiert.");
  EXPECT_EQ(cell(documents, select(), "worklist_status"), "Gemerkt") << "the bookmark survives the seen mark";

  ASSERT_TRUE(shown_page(documents, [&bar] { bar.button("Merken / entfernen")->click(); }));
  EXPECT_EQ(std::get<std::int64_t>(stored("bookmarked", id)), 0);
  EXPECT_EQ(app_->status_text(), "Dokument wurde von der Merkliste entfernt.");
  EXPECT_EQ(cell(documents, select(), "worklist_status"), "Gesehen");

  // "Gemerkt" and "Neu oder geändert" act at once.
  documents.selectRow(0);
  ASSERT_TRUE(shown_page(documents, [&bar] { bar.button("Merken / entfernen")->click(); }));
  ASSERT_TRUE(shown_page(documents, [&] { choose(tab("documents").controls().box("worklist"), "Gemerkt"); }));
  EXPECT_EQ(documents.rows().size(), 1u);
  ASSERT_TRUE(shown_page(documents, [&] { choose(tab("documents").controls().box("worklist"), "Neu oder geändert"); }));
  // One of the 450 documents was marked as seen. The bookmarked one still counts as new, so 449
  // remain.
  EXPECT_EQ(app_->tabs().tab_count("documents"), 449);
}

TEST_F(RecordTabs, NextSearchBoxesWaitForSuchen) {
  make_project();
  open_window();
  TableView& documents = table("documents");
  // Unlike the worklist box, the status box starts no load by itself; 150 ms without a page and
  // 200 unchanged rows show it.
  EXPECT_EQ(pages_within(documents, 150, [&] { choose(tab("documents").controls().box("status"), "deleted"); }), 0);
  EXPECT_EQ(documents.rows().size(), 200u);
  ASSERT_TRUE(shown_page(documents, [&] { tab("documents").paging_bar().button("Suchen")->click(); }));
  EXPECT_EQ(column(documents, "title"), std::vector<std::string>{"Vorlage 7"});
  // A newly shown page starts without a selection.
  EXPECT_EQ(documents.row_for_selection(), nullptr);
  documents.selectRow(5);  // beyond the one row: no selection
  EXPECT_EQ(documents.row_for_selection(), nullptr);
}

TEST_F(RecordTabs, AChangeFilterBurstShowsOnePage) {
  make_project();
  open_window();
  show_tab("Änderungen");
  // The tab's first page is awaited, so it is not counted as part of the burst.
  ASSERT_TRUE(QTest::qWaitFor([this] { return app_->tabs().loaded_tabs().count("changes"); }, 10000));
  ChoiceBox* kind = tab("changes").controls().box("change_type");
  // Three choices before any answer could arrive: only the last one's page is shown.
  const int pages = pages_until_settled(table("changes"), [&] {
    choose(kind, "Sitzung hinzugefügt");
    choose(kind, "Dokument entfernt");
    choose(kind, "Dokument hinzugefügt");
  });
  EXPECT_EQ(pages, 1);
  const auto kinds = column(table("changes"), "change_type");
  ASSERT_FALSE(kinds.empty());
  // Rows of one of the earlier choices would add a second value to the set.
  EXPECT_EQ(std::set<std::string>(kinds.begin(), kinds.end()), std::set<std::string>{"Dokument hinzugefügt"});
  EXPECT_TRUE(app_->operation_bar().detail().startsWith("Änderungsliste ist geladen.")) << app_->operation_bar().detail().toStdString();
  EXPECT_EQ(app_->operation_bar().text(), "Änderungsliste: 100 %");
}

TEST_F(RecordTabs, LinkFiltersAndCommitteesWithoutMandant) {
  make_project();
  open_window();
  show_tab("Links");
  ASSERT_TRUE(QTest::qWaitFor([this] { return app_->tabs().loaded_tabs().count("links"); }, 10000));
  Tab& links = tab("links");
  // Sets both boxes and searches once, so every call loads with exactly the pair given. The
  // addresses come back sorted, which keeps the comparisons free of the table's own order.
  auto search = [&](const QString& source, const QString& result) {
    choose(links.controls().box("source"), source);
    choose(links.controls().box("result"), result);
    EXPECT_TRUE(shown_page(table("links"), [&links] { links.paging_bar().button("Suchen")->click(); }));
    auto urls = column(table("links"), "url");
    std::sort(urls.begin(), urls.end());
    return urls;
  };
  const auto external = search("external", "Alle");
  EXPECT_EQ(external.size(), 4u);
  EXPECT_EQ(search("external", "problematic"), external) << "a check result does not filter external links";
  // Here the same box does filter external links: "mailto" goes by the kind of target and not by a
  // check result.
  EXPECT_EQ(search("external", "mailto"), std::vector<std::string>{"mailto:amt@example.org"});
  EXPECT_EQ(search("checks", "Alle").size(), 5u);
  // Covers addresses missing once, confirmed missing and those with an error; "ok" and
  // "unverified" stay out.
  EXPECT_EQ(search("checks", "problematic"),
            (std::vector<std::string>{"https://b.example/", "https://c.example/", "https://d.example/"}));

  ASSERT_TRUE(shown_page(table("committees"), [this] { show_tab("Gremien"); }));
  const auto mandants = column(table("committees"), "mandant");
  // The row comes from session 4, whose mandant is empty.
  EXPECT_NE(std::find(mandants.begin(), mandants.end(), "Ohne Mandant"), mandants.end());
  EXPECT_EQ(column(table("committees"), "committee").size(), 4u);
  // Counts right, texts and every heading left.
  QAbstractItemModel* committees = table("committees").model();
  auto alignment = [committees](int column) {
    return committees->data(committees->index(0, column), Qt::TextAlignmentRole).value<Qt::Alignment>();
  };
  EXPECT_TRUE(alignment(2) & Qt::AlignRight) << "session_count";
  EXPECT_TRUE(alignment(1) & Qt::AlignLeft) << "committee";
  EXPECT_TRUE(committees->headerData(2, Qt::Horizontal, Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignLeft);

  ASSERT_TRUE(shown_page(table("run_protocols"), [this] { show_tab("Protokoll"); }));
  // The newest start comes first: run 7 of 10 January, then 9 from 09:02 and 8 from 09:00. The
  // durations follow as 5:00, 1:00 and 2:00.
  EXPECT_EQ(column(table("run_protocols"), "mode_label"),
            (std::vector<std::string>{"Nachscan", "Seitenabruf", "Tiefenscan"}));
  EXPECT_EQ(column(table("run_protocols"), "duration"), (std::vector<std::string>{"5:00", "1:00", "2:00"}));
  // "Art" offers the kinds of run as the column names them; "Tiefenscan" finds the deep scan's
  // session scan, recorded as "scrape".
  ChoiceBox* kind = tab("run_protocols").controls().box("mode");
  ASSERT_NE(kind, nullptr);
  std::vector<std::string> kinds;
  for (int i = 0; i < kind->count(); ++i) kinds.push_back(kind->itemText(i).toStdString());
  EXPECT_EQ(kinds, (std::vector<std::string>{"Alle", "Erstabruf", "Vorscan", "Nachscan", "Tiefenscan", "Seitenabruf",
                                             "Mandatsträger", "Mandatshistorie", "Linkprüfung"}));
  ASSERT_TRUE(shown_page(table("run_protocols"), [&] { choose(kind, "Tiefenscan"); }));
  // The page run 9, which began as run 8 ended, does not belong to this kind and stays out.
  EXPECT_EQ(column(table("run_protocols"), "id"), std::vector<std::string>{"8"});
  ASSERT_TRUE(shown_page(table("run_protocols"), [&] { choose(kind, "Nachscan"); }));
  EXPECT_EQ(column(table("run_protocols"), "id"), std::vector<std::string>{"7"});
}

// A new user's first load from the command line on a fresh project, without a list of session
// addresses: its whole run, calendar pass included, is recorded as one run of the first load,
// so the protocol names it "Erstabruf" and its "Art" "Erstabruf" finds it.
TEST_F(RecordTabs, AFirstLoadFromTheCalendarIsListedAsErstabruf) {
  quorvia::testing::FixturePortal::Options options;
  // The address of the served portal goes to the child alone, through its own environment below,
  // and not into this process.
  options.set_base_url = false;
  // The 30 generated sessions come back in the run's note, checked at the end.
  options.generate = 30;
  quorvia::testing::FixturePortal portal(options);
  // make_project is not called here: the child creates the database itself in the empty project
  // directory. The portal is declared before it and so outlives it.
  quorvia::scan::testing::Child first(quorvia::scan::testing::ratssonde_cli(),
                                      {"bootstrap", "--project-root", root_.string(), "--years", "2024", "--delay",
                                       "0", "--status-every", "0", "--quiet", "--no-download-docs"},
                                      {{"QUORVIA_BASE_URL", portal.base_url()}});
  // The run has to be finished before the window opens, so that the protocol shows its final
  // status and note.
  const auto result = first.wait();
  ASSERT_EQ(result.code, 0) << result.out << result.err;
  // Proves that the run found no address list; with one, the calendar would not be put to the
  // test.
  ASSERT_NE(result.out.find("Keine Seed-URL-Liste gefunden"), std::string::npos) << result.out;

  open_window();
  ASSERT_TRUE(shown_page(table("run_protocols"), [this] { show_tab("Protokoll"); }));
  EXPECT_EQ(column(table("run_protocols"), "mode_label"), std::vector<std::string>{"Erstabruf"});
  ChoiceBox* kind = tab("run_protocols").controls().box("mode");
  ASSERT_NE(kind, nullptr);
  ASSERT_TRUE(shown_page(table("run_protocols"), [&] { choose(kind, "Erstabruf"); }));
  EXPECT_EQ(column(table("run_protocols"), "mode_label"), std::vector<std::string>{"Erstabruf"});
  EXPECT_EQ(column(table("run_protocols"), "status"), std::vector<std::string>{"ok"});
  EXPECT_EQ(column(table("run_protocols"), "note"),
            std::vector<std::string>{"30 Seed-Sitzungen verarbeitet; 0 übersprungen"});
  // The counter-check: the calendar pass must not appear as a scan run of its own.
  ASSERT_TRUE(shown_page(table("run_protocols"), [&] { choose(kind, "Tiefenscan"); }));
  EXPECT_TRUE(column(table("run_protocols"), "id").empty());
}

TEST_F(RecordTabs, HeadingTooltipsExplainTheShownColumn) {
  make_project();
  open_window();
  TableView& changes = table("changes");
  changes.setColumnHidden(0, true);  // "Zeit" hidden: the first shown column is "Änderung"
  // The 5 is a position near the left edge and not a column index; with column 0 hidden,
  // "Änderung" begins there.
  EXPECT_EQ(changes.column_key_at(5), "change_type");
  EXPECT_EQ(changes.visible_definitions().front().key, "change_type");
  TableTips& tips = changes.tips();
  // This column has an explanation of its own, while "title" below gets the general sentence built
  // from its heading. Both end with the same note on sorting.
  EXPECT_EQ(tips.heading_text("change_type"),
            "Art der erkannten Änderung; reine erneute Sichtungen werden nicht aufgeführt. Ein Klick sortiert die "
            "Tabelle auf- oder absteigend.");
  EXPECT_EQ(tips.heading_text("title"),
            "Titel: gespeicherter oder abgeleiteter Wert dieser Spalte. Ein Klick sortiert die Tabelle auf- oder "
            "absteigend.");
}

TEST_F(RecordTabs, CellAndHeadingTipsFollowThePointer) {
  make_project();
  open_window();
  app_->window()->show();
  TableView& documents = table("documents");
  // Cell positions and the tip windows need a window that is really on screen.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(app_->window()));
  // Only titles get a text. The empty string for the other columns serves below as the case
  // without a tip.
  documents.set_cell_tooltip([](const quorvia::portal::Record& row, const std::string& key) {
    return key == "title" ? "Titel: " + QString::fromStdString(row.at("title").get<std::string>()) : QString();
  });
  const auto keys = documents.column_keys();
  const int title = static_cast<int>(std::find(keys.begin(), keys.end(), "title") - keys.begin());
  auto move_to = [](QWidget* target, const QPoint& at) {
    // Sent straight to the widget, so the real pointer stays where it is and does not matter. The
    // handler has run by the time sendEvent returns, which lets the next line check the state
    // before the delay ends.
    QMouseEvent move(QEvent::MouseMove, at, target->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
  };
  HoverTip& cell = documents.tips().cell_tip();
  const QPoint first = documents.visualRect(documents.model()->index(0, title)).center();
  move_to(documents.viewport(), first);
  EXPECT_EQ(cell.window(), nullptr) << "not before 350 ms";
  ASSERT_TRUE(QTest::qWaitFor([&cell] { return cell.window() != nullptr; }, 2000));
  EXPECT_EQ(cell.window()->text(), "Titel: " + QString::fromStdString(documents.rows()[0].at("title").get<std::string>()));
  // Three pixels from the centre is still the same cell, so the tip must not start over.
  move_to(documents.viewport(), first + QPoint(3, 0));
  EXPECT_NE(cell.window(), nullptr) << "the same cell keeps its tip";
  move_to(documents.viewport(), documents.visualRect(documents.model()->index(1, title)).center());
  EXPECT_EQ(cell.window(), nullptr) << "another cell hides it first";
  ASSERT_TRUE(QTest::qWaitFor([&cell] { return cell.window() != nullptr; }, 2000));
  move_to(documents.viewport(), documents.visualRect(documents.model()->index(1, 0)).center());
  EXPECT_EQ(cell.window(), nullptr) << "a cell without a text shows none";
  // Longer than the 350 ms delay, so a tip wrongly started would be open by now.
  QTest::qWait(400);
  EXPECT_EQ(cell.window(), nullptr);

  HoverTip& heading = documents.tips().heading_tip();
  QHeaderView* header = documents.horizontalHeader();
  // Five pixels into the section at half height; sectionViewportPosition already allows for
  // horizontal scrolling.
  move_to(header->viewport(), QPoint(header->sectionViewportPosition(title) + 5, header->height() / 2));
  ASSERT_TRUE(QTest::qWaitFor([&heading] { return heading.window() != nullptr; }, 2000));
  EXPECT_EQ(heading.window()->text(),
            "Titel: gespeicherter oder abgeleiteter Wert dieser Spalte. Ein Klick sortiert die Tabelle auf- oder "
            "absteigend.");
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(header->viewport(), &leave);
  EXPECT_EQ(heading.window(), nullptr);
}

TEST_F(RecordTabs, AMandantChangeDuringTheReadinessCheckIsDropped) {
  make_project();
  open_window();
  // The option lists are read beside the first page and may arrive after it.
  ChoiceBox* mandant = tab("documents").controls().box("mandant");
  // A list still loading could replace the choices later or be mistaken for the refill that must
  // not happen.
  ASSERT_TRUE(QTest::qWaitFor([&] { return mandant->offers("Amt B") && !family().options_pending(); }, 20000));
  // Set by hand to put the window in the state it has during a readiness check, without running
  // one.
  app_->flags().database_busy = true;
  int pages = 0;
  auto counting = QObject::connect(&table("documents"), &TableView::page_shown, [&pages] { ++pages; });
  // Dropped means that the reload is left out: the choice is still stored, while counts and pages
  // stay as they were for "Alle".
  choose(mandant, "Amt B");
  // The delayed change has run and started nothing: no refill, and no page in the time one would take.
  ASSERT_TRUE(QTest::qWaitFor([this] { return !family().mandant_change_pending(); }, 20000));
  EXPECT_FALSE(family().options_pending()) << "no refill started";
  QTest::qWait(250);
  QObject::disconnect(counting);
  EXPECT_EQ(pages, 0);
  EXPECT_EQ(settings_file()["mandant_filter"], "Amt B") << "the choice itself is kept";
  EXPECT_EQ(app_->tabs().tab_count("documents"), 450) << "nothing was reset";
  // Ends the pretended check before TearDown destroys the window.
  app_->flags().database_busy = false;
}

}  // namespace
