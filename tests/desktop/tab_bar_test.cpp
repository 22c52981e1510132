// The main window's own tab bar: visibility stored in the settings (also broken or all false),
// the profiles and the visibility menu with its last-tab rule, wrapping into rows by width,
// counts in buttons and tooltips, the availability of the document-analysis tabs by storage
// policy, and the tab dispatch to the registered loaders.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "desktop/portal_desktop_app.h"
#include "desktop/shared_mandant.h"
#include "desktop/startup.h"
#include "desktop/tab_bar.h"
#include "desktop/scan/scan_panel.h"
#include "desktop/tabs/tab_list.h"
#include "portal/common/files.h"
#include "portal/setup/database.h"
#include "portal/store/db.h"
#include "portal/store/document_storage.h"
#include "portal/setup/schema.h"
#include "portal/store/settings.h"
#include "quorvia_build_paths.h"
#include "ui_kit/tooltip.h"

namespace fs = std::filesystem;
using namespace quorvia::desktop;
using quorvia::portal::Connection;
using Json = nlohmann::json;

namespace {

// The lookup goes by type without an object name, so it relies on Qt's recursive child search
// settling on the main tab widget; a further QTabWidget in the window could make the result
// ambiguous.
QTabWidget* notebook(PortalDesktopApp& app) { return app.window()->findChild<QTabWidget*>(); }

// Compared as a whole with both the tooltip and the status line, so a change of wording in the
// program has to be repeated here.
const QString kOnDemandReason =
    "Diese Auswertung benötigt einen vollständig lokal gespeicherten Dokumentbestand. Im Tab Update / Scan können "
    "Sie einen oder alle Mandanten vollständig laden.";

// Inside this namespace the fixture hides quorvia::desktop::TabBar, which is why the loader's
// parameter type in make_app is written with its full name.
class TabBar : public ::testing::Test {
 protected:
  // Environment and project root have to be in place before an app is constructed or the settings
  // path is asked for. The environment variables are also inherited by the program that the last
  // test starts as a child process.
  void SetUp() override {
    // The process id keeps test processes running side by side apart. Tests within one process
    // share the path, so each one begins by removing whatever is there.
    base_ = fs::temp_directory_path() / ("quorvia_tab_bar_" + std::to_string(::getpid()));
    fs::remove_all(base_);
    fs::create_directories(base_ / "appdata");
    ::setenv("APPDATA", (base_ / "appdata").c_str(), 1);
    root_ = base_ / "projekt";
    fs::create_directories(root_);
    ::setenv("QUORVIA_HOME", root_.c_str(), 1);
    quorvia::portal::set_project_root(root_);
    options_.arm_timers = false;
  }
  // The apps are locals of the test bodies, so they are destroyed before their directory is
  // deleted here.
  void TearDown() override { fs::remove_all(base_); }

  // Call this before make_app when a test is about the state at start; an app that is already
  // built has its settings behind it.
  void write_settings(const std::string& json_text) { quorvia::files::atomic_write(app_settings_path(), json_text); }
  // Returns the raw text, so a comparison also notices a file that was rewritten with the same
  // JSON but other spacing. A missing file gives an empty string instead of an exception.
  std::string settings_file() {
    std::error_code ec;
    return fs::exists(app_settings_path(), ec) ? quorvia::files::read_file(app_settings_path()) : std::string();
  }

  // Builds an app on the current settings file and database and returns it once the first
  // availability check has answered. The loaders are registered after construction, so counting
  // starts there. They capture the fixture and report success at once, without reading any data.
  std::unique_ptr<PortalDesktopApp> make_app() {
    auto app = std::make_unique<PortalDesktopApp>(options_);
    app->set_project_root_text(QString::fromStdString(root_.string()));
    // Every table key gets a loader that counts its runs.
    for (const auto& [label, key] : tab_key_by_label())
      app->tabs().register_tab_loader(key, [this, key = key](quorvia::desktop::TabBar::TabLoaded loaded) {
        // An entry appears with the first run of a loader, so an empty map means that no
        // registered loader ran. The counts go on across all apps made in one test until the test
        // clears them.
        ++loads_[key];
        loaded(true);
      });
    QTest::qWait(10);  // the idle work after building: availability and the first layout
    // Polled after the idle work has had its turn: before that a check might not be pending yet,
    // and the wait would end at once.
    wait_for_availability(*app);
    return app;
  }

  // The availability check runs as a job; its answer arrives on the event loop.
  static void wait_for_availability(PortalDesktopApp& app) {
    // A failed ASSERT leaves just this helper, not the calling test. The test goes on with the
    // tabs as they are, marked as failed.
    ASSERT_TRUE(QTest::qWaitFor([&app] { return !app.tabs().availability_pending(); }, 10000));
  }

  // Laid out for the present width: every button inside the bar, each row as full as the next
  // row's first button allows, the bar as tall as its rows.
  static bool laid_out_for_width(PortalDesktopApp& app) {
    QWidget* bar = app.tabs().bar();
    // Keyed by the top edge, so the map runs through the rows from top to bottom. Within a row the
    // buttons stand in tab order, which makes the last one the right end of the row.
    std::map<int, std::vector<QRect>> rows;
    for (QPushButton* button : app.tabs().tab_buttons())
      if (!button->isHidden()) rows[button->y()].push_back(button->geometry());
    // Points into the map's vectors, which is valid because the loop below does not change them.
    const QRect* previous_end = nullptr;
    for (auto& [top, places] : rows) {
      // A single button wider than the bar is accepted, since there is nothing left to move to
      // another row.
      if (places.back().x() + places.back().width() > bar->width() && places.size() > 1) return false;
      // A row that still had room for the next row's first button means the layout is out of date.
      // With the previous row ending at 800, a gap of 2 and a button of 150 the need is 952: in a
      // bar of 960 this returns false, in one of 940 the break is right.
      if (previous_end && previous_end->x() + previous_end->width() + 2 + places.front().width() <= bar->width())
        return false;
      previous_end = &places.back();
    }
    // Each row takes the button height plus 2 px. Three rows of 26 px buttons make 84; a bar still
    // at its old height fails here even when the buttons have moved.
    return bar->height() == static_cast<int>(rows.size()) * (app.tabs().tab_buttons().front()->height() + 2);
  }

  // A set-up database whose one mandant has its one document stored locally.
  void make_complete_stock() {
    // The database and the file have to agree for the stock to count as complete: the row for
    // document 10 names this folder relative to the project root.
    fs::create_directories(root_ / "data" / "documents");
    Connection con = quorvia::portal::connect(5);
    quorvia::portal::init_db(con);
    const std::string now = "2026-01-01T00:00:00+01:00";
    con.execute("INSERT INTO sessions (id, url, mandant, first_seen_at, last_seen_at) VALUES (1, 'si1', 'Ostrel', ?, ?)",
                {now, now});
    // One byte, matching the size_bytes of 1 in the row inserted next.
    std::ofstream(root_ / "data" / "documents" / "a.pdf") << "x";
    con.execute(
        "INSERT INTO documents (id, url, local_path, size_bytes, first_seen_at, last_seen_at) "
        "VALUES (10, 'getfile.php?id=10', 'data/documents/a.pdf', 1, ?, ?)",
        {now, now});
    // The appearance ties document 10 to session 1 and through it to the mandant Ostrel; the
    // documents row itself names no mandant.
    con.execute(
        "INSERT INTO document_appearances (appearance_key, document_id, session_id, url, first_seen_at, last_seen_at) "
        "VALUES ('10:1', 10, 1, 'u', ?, ?)",
        {now, now});
    // Without the commit the rows would stay invisible to the connections the app opens for
    // itself.
    con.commit();
    // The list of mandants stays empty because this policy covers them all. A test that needs
    // another policy saves it afterwards and replaces this one.
    quorvia::portal::save_policy(root_, "complete", {});
  }

  // Follows tab_ids, so the comparisons in the tests check the order of the tabs as well as which
  // ones are shown.
  static std::vector<std::string> shown_labels(PortalDesktopApp& app) {
    std::vector<std::string> labels;
    for (QWidget* page : app.tabs().tab_ids())
      if (app.tabs().tab_visible(page)) labels.push_back(app.tabs().tab_label(page).toStdString());
    return labels;
  }
  // Asks the tab widget for the open page, not the bar, so it shows what is really selected.
  static QString selected_label(PortalDesktopApp& app) { return app.tabs().tab_label(notebook(app)->currentWidget()); }
  // Relies on tab_ids and tab_buttons running in parallel: the button at an index belongs to the
  // page at the same index. An unknown label gives nullptr, which the callers do not check, so
  // labels must be spelled exactly.
  static QPushButton* button_of(PortalDesktopApp& app, const std::string& label) {
    const auto& ids = app.tabs().tab_ids();
    for (std::size_t i = 0; i < ids.size(); ++i)
      if (app.tabs().tab_label(ids[i]).toStdString() == label) return app.tabs().tab_buttons()[i];
    return nullptr;
  }
  static QString tooltip_of(PortalDesktopApp& app, const std::string& label) {
    return quorvia::ui::ToolTip::of(button_of(app, label))->text();
  }
  // An entry of the visibility menu: a tab's check entry, or one of the "Tabprofil" submenu.
  static QAction* menu_entry(PortalDesktopApp& app, const QString& text, bool in_profiles = false) {
    // The menu exists once show_tab_visibility_menu has run, so the tests call that first.
    QMenu* menu = app.tabs().tab_menu();
    if (in_profiles) {
      // The list of actions is fetched once before the loop starts, so pointing menu at the
      // submenu inside the loop does not disturb the iteration.
      for (QAction* action : menu->actions())
        if (action->menu() && action->text() == "Tabprofil") menu = action->menu();
    }
    // Entries that open a submenu are passed over, so "Tabprofil" itself is not returned. A text
    // that is not found gives nullptr.
    for (QAction* action : menu->actions())
      if (action->text() == text && !action->menu()) return action;
    return nullptr;
  }
  // Counts the different top edges of the buttons. It asks isHidden and not isVisible, because a
  // button in a window that has not been shown is not visible, though it already has its place in
  // a row.
  static int button_rows(PortalDesktopApp& app) {
    std::set<int> tops;
    for (QPushButton* button : app.tabs().tab_buttons())
      if (!button->isHidden()) tops.insert(button->y());
    return static_cast<int>(tops.size());
  }

  // The root lies inside base_, so removing base_ takes the settings, the database and the
  // documents with it.
  fs::path base_, root_;
  AppOptions options_;
  // Loader runs by tab key, not by label: "credits" for the tab "Kredite".
  std::map<std::string, int> loads_;
};

TEST_F(TabBar, StartVisibilityFollowsUsableSettingsOnly) {
  // The raw settings text and the number of tabs expected to be shown, out of 24.
  struct Case {
    const char* settings;
    std::size_t shown;
  };
  // A value that is not an object is ignored as a whole. In the object, 22 is 24 less two: this
  // fits false and 0 hiding their tabs, while the non-empty text "nein" keeps its tab and the
  // unknown label takes none away.
  const std::vector<Case> cases = {
      {R"({"visible_tabs": [1, 2]})", 24},
      {R"({"visible_tabs": "Dokumente"})", 24},
      {R"({"visible_tabs": {"Sitzungen": false, "Links": 0, "Protokoll": "nein", "Unbekannt": false}})", 22},
      {R"({"visible_tabs": {}})", 24},
  };
  for (const auto& c : cases) {
    write_settings(c.settings);
    auto app = make_app();
    EXPECT_EQ(shown_labels(*app).size(), c.shown) << c.settings;
    // The cases are written with a space after each colon, which dump() would not produce, so even
    // a save with equal content would be noticed.
    EXPECT_EQ(settings_file(), c.settings) << "nothing is saved at start";
  }

  // Every label false: "Dokumente" alone, and it is selected.
  Json all_false = Json::object();
  // Built from the program's own list of labels, so a tab added later is switched off here as
  // well.
  for (const auto& label : tab_labels()) all_false[label] = false;
  write_settings(Json{{"visible_tabs", all_false}}.dump());
  auto app = make_app();
  EXPECT_EQ(shown_labels(*app), std::vector<std::string>{"Dokumente"});
  EXPECT_EQ(selected_label(*app), "Dokumente");
  // From here on isVisible is asked, which is true only for widgets whose window is shown.
  app->window()->show();
  QTest::qWait(80);
  EXPECT_FALSE(notebook(*app)->tabBar()->isVisible()) << "the tab widget's own strip stays out of sight";
  EXPECT_TRUE(app->tabs().bar()->isVisible());
  EXPECT_TRUE(button_of(*app, "Dokumente")->isVisible());
  EXPECT_FALSE(button_of(*app, "Sitzungen")->isVisible());
  EXPECT_TRUE(loads_.empty()) << "the selection while building loads nothing";
}

TEST_F(TabBar, ProfileHidesTheSelectedTabAndSelectsTheFirstShownOnce) {
  make_complete_stock();
  auto app = make_app();
  // "Kredite" depends on the document stock. Were it disabled, the click below would name the
  // reason and open nothing, so the test stops here.
  ASSERT_FALSE(app->tabs().tab_disabled_reason(app->tabs().tab_page("Kredite")).has_value());
  button_of(*app, "Kredite")->click();
  EXPECT_EQ(selected_label(*app), "Kredite");
  EXPECT_EQ(loads_["credits"], 1);
  // Leaving the tab and coming back gives a second selection, which must not lead to a second
  // load.
  button_of(*app, "Sitzungen")->click();
  button_of(*app, "Kredite")->click();
  EXPECT_EQ(loads_["credits"], 1) << "a loaded tab is not loaded again";
  // Cleared so that the comparison of the whole map below covers the profile change alone.
  loads_.clear();

  app->tabs().show_tab_visibility_menu(QPoint(0, 0));
  menu_entry(*app, "Datenqualität", true)->trigger();
  EXPECT_EQ(selected_label(*app), "Dokumente");
  EXPECT_EQ(shown_labels(*app), (std::vector<std::string>{"Dokumente", "Logische Widersprüche", "Personenprüfung",
                                                          "Datenqualität", "Änderungen", "Berichte", "Update / Scan",
                                                          "Protokoll"}));
  // Hiding the selected page makes Qt select another one by itself. Had the profile hidden
  // "Kredite" before choosing the new tab, the pages passed on the way would have their own
  // entries in this map.
  EXPECT_EQ(loads_, (std::map<std::string, int>{{"documents", 1}})) << "no neighbour was loaded on the way";
  EXPECT_EQ(app->status_text(), "Tabprofil Datenqualität ist aktiv.");
  auto saved = Json::parse(settings_file());
  EXPECT_EQ(saved["active_tab_profile"], "Datenqualität");
  // Every label is saved with true or false, the hidden ones included, not just the eight that are
  // shown.
  EXPECT_EQ(saved["visible_tabs"].size(), 24u);
  EXPECT_EQ(saved["visible_tabs"]["Kredite"], false);
  EXPECT_EQ(saved["visible_tabs"]["Protokoll"], true);
  EXPECT_FALSE(notebook(*app)->isTabVisible(notebook(*app)->indexOf(app->tabs().tab_page("Kredite"))));
  // Its button goes at the next reflow.
  EXPECT_TRUE(QTest::qWaitFor([&] { return button_of(*app, "Kredite")->isHidden(); }, 20000));

  // The same profile after a restart.
  app.reset();
  // The old app is gone by now, so the profile can come from the settings file alone.
  app = make_app();
  EXPECT_EQ(shown_labels(*app).size(), 8u);
}

TEST_F(TabBar, LastShownTabStaysAndNothingIsSaved) {
  auto app = make_app();
  // Two tabs are left, so that hiding one of them in the menu leads straight to the last-tab rule.
  app->tabs().apply_tab_profile({"Sitzungen", "Links"}, "Test");
  app->tabs().show_tab_visibility_menu(QPoint(0, 0));
  QMenu* first_menu = app->tabs().tab_menu();
  menu_entry(*app, "Links")->trigger();
  EXPECT_EQ(shown_labels(*app), std::vector<std::string>{"Sitzungen"});
  // Changing a single tab by hand means the selection no longer matches a named profile, so the
  // stored name changes too.
  EXPECT_EQ(Json::parse(settings_file())["active_tab_profile"], "Benutzerdefiniert");
  const std::string before = settings_file();
  // The time catches a save that writes the same text again, which comparing the content would
  // miss.
  const auto before_time = fs::last_write_time(app_settings_path());

  app->tabs().show_tab_visibility_menu(QPoint(0, 0));
  QTest::qWait(0);
  // Showing the menu builds a new one, so entries have to be looked up again after each showing.
  EXPECT_NE(app->tabs().tab_menu(), first_menu);
  QAction* last = menu_entry(*app, "Sitzungen");
  ASSERT_TRUE(last->isChecked());
  // Triggering a checkable action unticks it before the handler runs. The tick expected below
  // therefore has to be set again by the refusal.
  last->trigger();
  EXPECT_TRUE(last->isChecked());
  EXPECT_EQ(shown_labels(*app), std::vector<std::string>{"Sitzungen"});
  EXPECT_EQ(selected_label(*app), "Sitzungen");
  EXPECT_EQ(settings_file(), before);
  EXPECT_EQ(fs::last_write_time(app_settings_path()), before_time);

  // "Alle Register" brings every tab back.
  menu_entry(*app, "Alle Register", true)->trigger();
  EXPECT_EQ(shown_labels(*app).size(), 24u);
  EXPECT_EQ(app->status_text(), "Tabprofil Alle Register ist aktiv.");
}

TEST_F(TabBar, OwnProfileOnlyFromANonEmptyList) {
  // A text, an empty list, an object, a number and null: in each case there is no profile to load.
  for (const char* stored : {R"("Links")", "[]", "{}", "7", "null"}) {
    write_settings(std::string(R"({"custom_tab_profile": )") + stored + "}");
    auto app = make_app();
    app->tabs().show_tab_visibility_menu(QPoint(0, 0));
    EXPECT_FALSE(menu_entry(*app, "Eigenes Profil laden", true)->isEnabled()) << stored;
    // A marker text. The direct call below goes round the disabled menu entry, and the unchanged
    // marker shows that the method itself also does nothing.
    app->set_status_text("vorher");
    app->tabs().load_custom_tab_profile();
    EXPECT_EQ(shown_labels(*app).size(), 24u) << stored;
    EXPECT_EQ(app->status_text(), "vorher");
    EXPECT_EQ(settings_file(), std::string(R"({"custom_tab_profile": )") + stored + "}");
  }

  // This list is not empty, so it counts as a profile, yet none of its entries is a tab label.
  write_settings(R"({"custom_tab_profile": ["Unbekannt", 3]})");
  auto app = make_app();
  app->tabs().load_custom_tab_profile();
  EXPECT_EQ(shown_labels(*app), std::vector<std::string>{"Dokumente"}) << "a profile naming no tab keeps the first";

  // Saving keeps build order whatever order the tabs were chosen in.
  app->tabs().apply_tab_profile({"Protokoll", "Links", "Gremien"}, "Test");
  // What is saved is read from the tabs now shown, not from the list passed above, hence the
  // different order.
  app->tabs().save_custom_tab_profile();
  EXPECT_EQ(app->status_text(), "Die aktuelle Tab-Auswahl wurde als eigenes Profil gespeichert.");
  auto saved = Json::parse(settings_file());
  EXPECT_EQ(saved["custom_tab_profile"], (Json{"Gremien", "Links", "Protokoll"}));
  EXPECT_EQ(saved["active_tab_profile"], "Eigenes Profil");
  // Shows all the tabs first, so that loading the own profile has something to change.
  app->tabs().apply_tab_profile(tab_labels(), "Alle Register");
  app->tabs().show_tab_visibility_menu(QPoint(0, 0));
  menu_entry(*app, "Eigenes Profil laden", true)->trigger();
  EXPECT_EQ(shown_labels(*app), (std::vector<std::string>{"Gremien", "Links", "Protokoll"}));
  EXPECT_EQ(app->status_text(), "Tabprofil Eigenes Profil ist aktiv.");
}

TEST_F(TabBar, OnDemandStockDisablesTheTenAnalysisTabs) {
  make_complete_stock();
  // The document stays stored locally; the policy alone makes the difference to the complete
  // stock.
  quorvia::portal::save_policy(root_, "on_demand", {});
  auto app = make_app();
  // Selects the page past the bar, because a click on the button of a disabled tab would not open
  // it.
  notebook(*app)->setCurrentWidget(app->tabs().tab_page("Abstimmungen"));  // as a jump to a linked vote would
  loads_.clear();
  app->tabs().update_analysis_tab_availability();
  EXPECT_EQ(selected_label(*app), "Abstimmungen") << "the tabs keep their state until the check answers";
  // With the answer the open tab turns out to be disabled, and the selection moves to "Dokumente".
  wait_for_availability(*app);
  EXPECT_EQ(selected_label(*app), "Dokumente");
  int disabled = 0;
  for (QWidget* page : app->tabs().tab_ids()) {
    const std::string label = app->tabs().tab_label(page).toStdString();
    // The expectation comes from the program's own set of keys, while the total of ten below is
    // fixed here, so a change of that set shows up.
    const bool analysis = document_analysis_tabs().count(tab_key_for_label(label)) > 0;
    EXPECT_EQ(app->tabs().tab_disabled_reason(page).has_value(), analysis) << label;
    EXPECT_EQ(tooltip_of(*app, label), analysis ? kOnDemandReason : "Register " + app->tabs().tab_label(page) + " anzeigen.")
        << label;
    disabled += analysis;
  }
  EXPECT_EQ(disabled, 10);
  // The grey comes from the style sheet. The button itself has to stay enabled, or the click below
  // would not reach it and no reason would appear.
  EXPECT_TRUE(button_of(*app, "Abstimmungen")->styleSheet().contains("#e4e6e5"));

  // A click only names the reason.
  app->set_status_text("");
  loads_.clear();
  app->window()->show();
  QTest::qWait(80);
  QTest::mouseClick(button_of(*app, "Abstimmungen"), Qt::LeftButton);
  EXPECT_EQ(app->status_text(), kOnDemandReason);
  EXPECT_EQ(selected_label(*app), "Dokumente");
  EXPECT_TRUE(loads_.empty());

  // Back to a complete stock: every tab answers again.
  quorvia::portal::save_policy(root_, "complete", {});
  // The test asks for the check itself after saving the policy, and the tabs change when its
  // answer arrives.
  app->tabs().update_analysis_tab_availability();
  wait_for_availability(*app);
  EXPECT_FALSE(app->tabs().tab_disabled_reason(app->tabs().tab_page("Abstimmungen")).has_value());
  EXPECT_EQ(tooltip_of(*app, "Abstimmungen"), "Register Abstimmungen anzeigen.");
  QTest::mouseClick(button_of(*app, "Abstimmungen"), Qt::LeftButton);
  EXPECT_EQ(selected_label(*app), "Abstimmungen");
  EXPECT_EQ(app->tabs().current_tab_key(), "votes");
}

// Chosen mandants stored completely, while the shared mandant filter shows them all: the grey
// tab's tooltip names both places of the choice, the "Mandant" box of the table tabs (where
// choosing a stored mandant opens the tab) and the stock in Update / Scan.
TEST_F(TabBar, TheSelectionReasonNamesWhereTheChoiceIsMade) {
  make_complete_stock();
  {
    // The block closes this connection before the app opens its own.
    Connection con = quorvia::portal::connect(5);
    // A second mandant, Kelsand, whose document 11 has no local path. The stock is thus complete
    // for Ostrel but not for all mandants together.
    con.execute("INSERT INTO sessions (id, url, mandant, first_seen_at, last_seen_at) VALUES (2, 'si2', 'Kelsand', "
                "'x', 'x')");
    con.execute(
        "INSERT INTO documents (id, url, first_seen_at, last_seen_at) VALUES (11, 'getfile.php?id=11', 'x', 'x')");
    con.execute("INSERT INTO document_appearances (appearance_key, document_id, session_id, url, first_seen_at, "
                "last_seen_at) VALUES ('11:2', 11, 2, 'u', 'x', 'x')");
    con.commit();
  }
  // The list names the mandants to be stored completely. With no mandant chosen in the shared box,
  // Kelsand still belongs to the selection, so the tabs stay grey.
  quorvia::portal::save_policy(root_, "selected", {"Ostrel"});
  auto app = make_app();
  const QString reason =
      "Für die aktuelle Mandantenauswahl ist kein vollständiger Dokumentbestand aktiviert. Wählen Sie im Feld "
      "'Mandant' eines Tabellen-Tabs einen vollständig gespeicherten Mandanten, oder ändern Sie die Auswahl im Tab "
      "Update / Scan unter 'Lokaler Dokumentbestand'.";
  EXPECT_EQ(app->tabs().tab_disabled_reason(app->tabs().tab_page("Abstimmungen")), reason);
  EXPECT_EQ(tooltip_of(*app, "Abstimmungen"), reason);
  // As the tooltip says: the stored mandant in the shared box opens the tabs.
  app->shared_mandant().set("Ostrel");
  // Narrowing the filter changes what the check looks at, so it has to run again before the reason
  // can go.
  app->tabs().update_analysis_tab_availability();
  wait_for_availability(*app);
  EXPECT_FALSE(app->tabs().tab_disabled_reason(app->tabs().tab_page("Abstimmungen")).has_value());
  EXPECT_EQ(tooltip_of(*app, "Abstimmungen"), "Register Abstimmungen anzeigen.");
}

TEST_F(TabBar, WithoutADatabaseTheAnalysisTabsWait) {
  // No database has been made here: the project root is an empty folder.
  auto app = make_app();
  EXPECT_EQ(app->tabs().tab_disabled_reason(app->tabs().tab_page("Kredite")),
            QString("Diese Auswertung wird verfügbar, sobald der lokale Dokumentbestand vorbereitet ist."));
  EXPECT_FALSE(app->tabs().tab_disabled_reason(app->tabs().tab_page("Sitzungen")).has_value());
}

TEST_F(TabBar, CountsShowInButtonAndTooltipUntilTheNextReadinessCheck) {
  make_complete_stock();
  auto app = make_app();
  app->tabs().update_tab_count("votes", 12345);
  // A negative count is shown as 0, not with its sign.
  app->tabs().update_tab_count("sessions", -3);
  EXPECT_EQ(button_of(*app, "Abstimmungen")->text(), "Abstimmungen (12.345)");
  EXPECT_EQ(tooltip_of(*app, "Abstimmungen"), "Register Abstimmungen anzeigen. Im aktuellen Filter: 12.345 Einträge.");
  EXPECT_EQ(button_of(*app, "Sitzungen")->text(), "Sitzungen (0)");
  // Clears the named key and leaves the others, as the count for "votes" below confirms.
  app->tabs().clear_tab_counts({"sessions"});
  EXPECT_EQ(button_of(*app, "Sitzungen")->text(), "Sitzungen");
  EXPECT_EQ(tooltip_of(*app, "Sitzungen"), "Register Sitzungen anzeigen.");
  EXPECT_EQ(app->tabs().tab_count("votes"), 12345);

  // The readiness check drops the counts and loads the open tab again, forced.
  button_of(*app, "Sitzungen")->click();
  EXPECT_EQ(loads_["sessions"], 1);
  app->refresh_all();
  // This wait relies on refresh_all raising the busy flag before it returns; otherwise it would
  // end at once and the checks below would come too early.
  ASSERT_TRUE(QTest::qWaitFor([&app] { return !app->flags().database_busy; }, 60000));
  EXPECT_EQ(button_of(*app, "Abstimmungen")->text(), "Abstimmungen");
  EXPECT_EQ(tooltip_of(*app, "Abstimmungen"), "Register Abstimmungen anzeigen.");
  EXPECT_FALSE(app->tabs().tab_count("votes").has_value());
  // One run from the click and one from the refresh, although the tab counted as loaded.
  EXPECT_EQ(loads_["sessions"], 2);
  EXPECT_EQ(app->tabs().loaded_tabs(), std::set<std::string>{"sessions"});
  EXPECT_EQ(app->tabs().current_tab_key(), "sessions");
  notebook(*app)->setCurrentWidget(app->tabs().tab_page("Update / Scan"));
  // The page "Update / Scan" has no table key, so the key is empty and not that of the tab open
  // before.
  EXPECT_EQ(app->tabs().current_tab_key(), "");
}

TEST_F(TabBar, NarrowWindowWrapsIntoMoreRows) {
  auto app = make_app();
  QMainWindow* window = app->window();
  window->resize(2400, 820);
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  QWidget* bar = app->tabs().bar();
  auto laid_out = [&] { return laid_out_for_width(*app); };
  // Both conditions are needed: the bar gets its new width first, and the reflow follows later.
  // With the width alone, the rows could still be those of the old size.
  ASSERT_TRUE(QTest::qWaitFor([&] { return bar->width() > 2000 && laid_out(); }, 5000));
  const int wide_rows = button_rows(*app);
  window->resize(980, 820);
  ASSERT_TRUE(QTest::qWaitFor([&] { return bar->width() < 1000 && laid_out(); }, 5000));
  const int narrow_rows = button_rows(*app);
  // The number of rows depends on the font, so the test compares the two widths and fixes no
  // number.
  EXPECT_GT(narrow_rows, wide_rows);
  for (QPushButton* button : app->tabs().tab_buttons())
    EXPECT_LE(button->geometry().right(), bar->width()) << button->text().toStdString();
  const int row_height = app->tabs().tab_buttons().front()->height() + 2;
  EXPECT_EQ(bar->height(), narrow_rows * row_height);
  // The pages begin below the last row of buttons.
  const QPoint page_top = notebook(*app)->mapTo(window, QPoint(0, 0));
  // Both points are mapped into window coordinates, since the bar and the notebook each count from
  // their own corner.
  EXPECT_GE(page_top.y(), bar->mapTo(window, QPoint(0, bar->height())).y());

  window->resize(2400, 820);
  EXPECT_TRUE(QTest::qWaitFor([&] { return bar->width() > 2000 && laid_out(); }, 5000));
  EXPECT_EQ(button_rows(*app), wide_rows);
}

// Counts arriving one tab after the other leave the rows as they are: the bar keeps its height
// and every button its row and place, so nothing moves under the pointer (at 1280 px and at
// 1600 px, the window sizes a new user meets).
TEST_F(TabBar, TheRowsStayWhileCountsArrive) {
  // Without a database there are no counts of the app's own; the ones below are all set by the
  // test.
  auto app = make_app();
  QMainWindow* window = app->window();
  QWidget* bar = app->tabs().bar();
  for (int width : {1280, 1600}) {
    window->resize(width, 820);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // The rows taken once the reflow after the resize has run.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return bar->width() > width - 100 && bar->width() < width && laid_out_for_width(*app); }, 20000));
    // Takes in the hidden buttons too, in the fixed order of tab_buttons, so the two lists can be
    // compared place by place.
    auto places = [&] {
      std::vector<QPoint> at;
      for (QPushButton* button : app->tabs().tab_buttons()) at.push_back(button->pos());
      return at;
    };
    const int height = bar->height();
    const auto before = places();
    for (const auto& [label, key] : tab_key_by_label()) {
      // One long count, shown as 98.765, among short ones, so that room for more than two digits
      // is tested as well.
      app->tabs().update_tab_count(key, key == "documents" ? 98765 : 14);
      app->tabs().layout_wrapped_tabs();  // what the reflow timer does between two counts
      EXPECT_EQ(bar->height(), height) << width << " " << label;
    }
    EXPECT_EQ(places(), before) << width;
    // Steady places would be worth little if the text were cut off: each button must be wide
    // enough for its label with the count.
    for (QPushButton* button : app->tabs().tab_buttons())
      EXPECT_LE(button->sizeHint().width(), button->width()) << button->text().toStdString();
    // Without arguments this clears the counts of all tabs. It also gives the next window width a
    // fresh start.
    app->tabs().clear_tab_counts();
    app->tabs().layout_wrapped_tabs();
    EXPECT_EQ(bar->height(), height) << width;
  }
}

// The real program starts with unusable tab settings (every tab off, profiles of the wrong
// kind) and leaves the settings as they were.
TEST_F(TabBar, ProgramStartsWithUnusableTabSettings) {
  Json all_false = Json::object();
  for (const auto& label : tab_labels()) all_false[label] = false;
  // Each of the three keys holds something unusable: no tab shown, a text instead of a list, a
  // number instead of a name.
  const std::string settings =
      Json{{"visible_tabs", all_false}, {"custom_tab_profile", "Links"}, {"active_tab_profile", 5}}.dump();
  write_settings(settings);
  // The offscreen platform lets the program start without a display. It finds the test's settings
  // through the environment set in SetUp.
  const std::string command =
      "QT_QPA_PLATFORM=offscreen " + std::string(QUORVIA_BIN_DIR) + "/ratslupe --smoke-start >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  // The value from std::system is a wait status, so the exit code can be read only after a normal
  // end has been confirmed.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(settings_file(), settings);
}

}  // namespace
