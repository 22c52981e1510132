// The subject tabs, the credit tab and the saved report profiles: the pure parts (expected
// durations, scenario numbers, credit tooltips) and the window on small fixture databases with
// scripted dialogs and a recording opener.
#include <gtest/gtest.h>
#include <httplib.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "analysis/document_subjects/document_subjects.h"
#include "analysis/workflow_features/workflow_features.h"
#include "desktop/operation_bar.h"
#include "desktop/table/choice_box.h"
#include "desktop/tabs/credits_tab.h"
#include "desktop/tabs/reports_tab.h"
#include "desktop/tabs/subject_tabs.h"
#include "desktop_window_fixture.h"
#include "pages/planning_reports.h"
#include "pages/report_kit.h"
#include "portal/common/files.h"
#include "portal/read/forwarders.h"
#include "portal/scraper/http.h"

namespace fs = std::filesystem;
using namespace quorvia::desktop;
using quorvia::desktop::testing::DesktopWindow;
using Json = nlohmann::ordered_json;

namespace {

// Fixes the guessed durations that the operation bar shows for a refresh. Both functions are pure,
// so the numbers stand without a window or a database; the window tests further down meet the same
// values again.
TEST(SubjectTabs, ExpectedSecondsFollowTheWaitingWork) {
  // The cases fit a rate with a floor: 14000 documents give 40 s, which is 350 a second, while
  // 1400 would give 4 s and are raised to 15. 600 evaluations give 30 s, 20 a second. A forced run
  // with one evaluation gives 45 s, far above what its work alone would give.
  struct Case {
    std::int64_t documents, evaluations;
    bool forced;
    double seconds;
  } cases[] = {{1400, 0, false, 15}, {14000, 0, false, 40}, {0, 600, false, 30}, {0, 1, true, 45}, {0, 0, false, 15}};
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(subject_refresh_expected_seconds(c.documents, c.evaluations, c.forced), c.seconds)
        << c.documents << "/" << c.evaluations;
  // With no count of waiting documents the credit estimate equals that for 1000 documents at 35 a
  // second, about 28.6 s. 2100 documents give 2100 / 35 = 60 s; 350 would give 10 s and are raised
  // to 20.
  EXPECT_NEAR(credit_refresh_expected_seconds(0), 1000.0 / 35.0, 1e-9);
  EXPECT_DOUBLE_EQ(credit_refresh_expected_seconds(2100), 60);
  EXPECT_DOUBLE_EQ(credit_refresh_expected_seconds(350), 20);
}

// Covers the parsing of the scenario dialog's text fields. The result is empty when a field is
// refused, so a caller must test it before reading numbers from it.
TEST(CreditsTab, ScenarioFieldsReadAsTheUserMeansThem) {
  // The helper passes `amount` as both the borrowing and the repayment. One bad amount is
  // therefore refused without showing which of the two fields caused it.
  auto read = [](const std::string& interest, const std::string& amount = "0", const std::string& year = "2025") {
    return read_credit_scenario(interest, amount, amount, year);
  };
  // In the interest field a comma and a dot both mark the decimals. The amount fields read the dot
  // differently: there "1.000.000" is a million.
  EXPECT_EQ(read("1,5")->interest_delta_points, 1.5);
  EXPECT_EQ(read("1.5")->interest_delta_points, 1.5);
  // A blank interest or amount counts as 0, so the user may leave out what does not change. The
  // year has no such default: an empty one is refused below.
  EXPECT_EQ(read(" ")->interest_delta_points, 0);
  EXPECT_EQ(read("-0,25")->interest_delta_points, -0.25);
  // Dots group thousands and the comma starts the decimals: "1.000.000" gives 1000000 and
  // "1.000,50" gives 1000.5.
  EXPECT_EQ(read("0", "1.000.000")->planned_new_borrowing, 1000000);
  EXPECT_EQ(read("0", "1.000,50")->annual_special_repayment, 1000.5);
  EXPECT_EQ(read("0", "")->planned_new_borrowing, 0);
  EXPECT_EQ(read("0", "0", " 2031 ")->new_borrowing_year, 2031);
  // "nan" and "inf" need a refusal of their own, because the usual C and C++ number parsers accept
  // them as floating-point values. "1e999" is well formed but exceeds the range of a double, and
  // "1,5,5" has a second decimal comma.
  for (const char* bad : {"abc", "nan", "inf", "-inf", "NaN", "1,5,5", "1e999"}) EXPECT_FALSE(read(bad)) << bad;
  for (const char* bad : {"abc", "nan", "inf", "1,2,3"}) EXPECT_FALSE(read("0", bad)) << bad;
  // The year must be a whole number from the first to the last character, apart from blanks around
  // it. "2025a" has a rest, "20.5" a fraction, and "99999999999" does not fit into 32 bits.
  for (const char* bad : {"", "2025a", "20.5", "99999999999"}) EXPECT_FALSE(read("0", "0", bad)) << bad;
}

// The tooltip depends on the column key as well as on the row: the same row gives its own field, a
// combined text or nothing at all.
TEST(CreditsTab, TooltipsNameTheColumnUnderThePointer) {
  const Json row{{"alerts", "Zinsanstieg"},
                 {"review_note", "Zwei Quellen weichen ab."},
                 {"evidence_text", "Kredite 1.000"},
                 {"source_documents", "Jahresabschluss 2022"}};
  // These columns have no tooltip even though the row carries a note and evidence, so the general
  // texts do not spill over to every column.
  EXPECT_EQ(credit_tooltip_text(row, "fiscal_year"), "");
  EXPECT_EQ(credit_tooltip_text(row, "source_count"), "");
  EXPECT_EQ(credit_tooltip_text(row, "alerts"), "Zinsanstieg");
  EXPECT_EQ(credit_tooltip_text(row, "source_documents"), "Jahresabschluss 2022");
  // For "quality" the review note comes first, then, after a blank line, the evidence under its
  // heading. The credit limit's column puts a fixed explanation before the same two parts.
  EXPECT_EQ(credit_tooltip_text(row, "quality"), "Zwei Quellen weichen ab.\n\nErkannte Belege:\nKredite 1.000");
  EXPECT_EQ(credit_tooltip_text(row, "cash_credit_limit"),
            "Der Kassenkreditrahmen ist eine genehmigte Obergrenze und kein Nachweis tatsächlich aufgenommener "
            "Schulden.\n\nZwei Quellen weichen ab.\n\nErkannte Belege:\nKredite 1.000");
  // An empty field gives an empty tooltip. The explanation of "data_kind" belongs to the column,
  // so it appears even for a row without fields.
  EXPECT_EQ(credit_tooltip_text(Json{{"alerts", ""}}, "alerts"), "");
  EXPECT_TRUE(credit_tooltip_text(Json::object(), "data_kind").startsWith("Ist stammt aus Jahresabschlüssen"));
}

// Two lines of an annual statement with two amounts each in German notation. A document with this
// text gives one row in the credit table, which is what the row counts in the credit tests rest
// on.
const std::string ANNUAL_TEXT =
    "4.2 Verbindlichkeiten aus Krediten für Investitionen 1.234.567,89 1.300.000,00\n"
    "55 - Zinsen und sonstige Finanzaufwendungen   41.000,00   40.210,50\n";

// Base of the window tests here: it fills the database before the window opens, answers dialogs
// from a script and finds rows and buttons by their text. Tests store documents first, classify
// them if they need finished groups, and then open the window.
class SubjectWindow : public DesktopWindow {
 protected:
  void SetUp() override {
    DesktopWindow::SetUp();
    // Replaces the running of a dialog, so no nested event loop waits for a user. The hook must be
    // set before the window is made from `options_`; it reads `script_` at each call, so a test
    // can change the script while the window is open.
    options_.prompts.run_dialog = [this](QDialog& dialog) {
      dialogs_.push_back(dialog.windowTitle().toStdString());
      // Without a script the dialog counts as cancelled. Its title has been noted by then, so a
      // test can still see that it was asked for.
      if (!script_) return int(QDialog::Rejected);
      script_(dialog);
      // The script works the real widgets, and their own handlers accept or reject the dialog. Its
      // result is thus the code's decision and not the script's.
      return dialog.result();
    };
  }

  // A stored PDF (file written) in session `id` of "Amt X", or of no session.
  void stored(quorvia::portal::Connection& con, std::int64_t id, const std::string& title, const std::string& text = {},
              bool with_session = true, bool with_file = true) {
    const std::string local = "data/documents/d" + std::to_string(id) + ".pdf";
    // Without the file the row still names its local path, which gives a document that the
    // database knows and the disk lacks.
    if (with_file) quorvia::files::atomic_write(root_ / local, "%PDF-1.4\n");
    // The extraction time is filled even when `text` is empty, so such a document counts as read
    // with no text found rather than as not yet read.
    con.execute("INSERT INTO documents (id, url, title, filename, local_path, content_type, sha256, text, "
                "text_extracted_at, first_seen_at, last_seen_at) VALUES (?, ?, ?, ?, ?, 'application/pdf', 'sha', ?, "
                "'x1', 't', 't')",
                {static_cast<long long>(id), url_for(id), title, "d" + std::to_string(id) + ".pdf", local, text});
    if (!with_session) return;
    // The session takes the document's id, so each document gets a session of its own. The page
    // paths expected below, such as "session_pages/1", follow from that. OR IGNORE keeps a session
    // that is already there.
    con.execute("INSERT OR IGNORE INTO sessions (id, url, mandant, committee, session_date, first_seen_at, last_seen_at) "
                "VALUES (?, ?, 'Amt X', 'Bauausschuss', '2024-03-01', 't', 't')",
                {static_cast<long long>(id), "https://portal.example/si0057.php?__ksinr=" + std::to_string(id)});
    // This row is what ties the document to its session; the document row itself names none.
    // Without it the viewer opens the document's own page instead of a session page.
    con.execute("INSERT INTO document_appearances (appearance_key, document_id, session_id, url, kind, title, "
                "first_seen_at, last_seen_at) VALUES (?, ?, ?, 'x', 'Vorlage', ?, 't', 't')",
                {"a" + std::to_string(id), static_cast<long long>(id), static_cast<long long>(id), title});
  }
  // Virtual so that a derived fixture can point the stored documents at a server that really
  // answers.
  virtual std::string url_for(std::int64_t id) { return "https://portal.example/getfile.php?id=" + std::to_string(id); }

  // Runs the subject refresh directly on a connection of its own, so the window finds the groups
  // already formed. It also fills the credit figures: the credit tests find or delete them right
  // after this call. The commit is needed before other connections can see any of it.
  void classify_all() {
    auto con = database();
    quorvia::analysis::refresh_document_subjects(con, "2025-01-01T10:00:00+01:00");
    con.commit();
  }

  // Searches the loaded page, not the database, and compares the field as text, so an id is given
  // as "2". The first match wins; -1 means that the row is not on this page.
  static int row_with(TableView& table, const std::string& key, const std::string& value) {
    const auto& rows = table.rows();
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (quorvia::pages::field_text(rows[i], key) == value) return static_cast<int>(i);
    return -1;
  }
  // Finds a button by its exact caption among all descendants of `parent`. The result is null when
  // no button bears that text.
  static QPushButton* button_of(QWidget& parent, const QString& text) {
    for (auto* button : parent.findChildren<QPushButton*>())
      if (button->text() == text) return button;
    return nullptr;
  }
  // Lets the event loop run until the status line is exactly this text, for at most 20 s. A text
  // that is soon replaced by another can be missed, so wait here for one that stays.
  bool status_is(const QString& text) {
    return QTest::qWaitFor([&] { return app_->status_text() == text; }, 20000);
  }

  // Titles of the dialogs asked for, in order, including those that were cancelled for want of a
  // script.
  std::vector<std::string> dialogs_;
  std::function<void(QDialog&)> script_;
};

// Two tabs share one refresh: the first one shown starts it, the second finds it running and loads
// nothing until it is shown again. The documents are deliberately left unclassified here.
TEST_F(SubjectWindow, TheFirstLoadRefreshesOnceAndTheOtherTabWaits) {
  {
    auto con = database();
    for (int id = 1; id <= 3; ++id) stored(con, id, "Bebauungsplan Nr. " + std::to_string(id) + " Begründung");
    stored(con, 4, "Haushaltssatzung 2024");
    con.commit();
  }
  open_window();
  // Connected before the tab is shown, so the page that follows the refresh cannot slip by
  // uncounted.
  TableView& planning = table("planning_documents");
  int planning_pages = 0;
  QObject::connect(&planning, &TableView::page_shown, [&] { ++planning_pages; });
  // Another writer holds the refresh at its first write until the finance tab has counted
  // (readers pass): four documents are otherwise classified before that count comes back.
  auto writer = std::make_optional(database());
  // BEGIN IMMEDIATE takes SQLite's write lock at once, though nothing is written here. The refresh
  // can count but not store until this connection is gone, which keeps the running state open long
  // enough to be looked at.
  writer->execute("BEGIN IMMEDIATE");
  show_tab("Bebauungspläne");
  ASSERT_TRUE(QTest::qWaitFor([&] { return app_->flags().subject_refresh_running; }, 20000));
  EXPECT_EQ(app_->status_text(), "4 neue PDF-Dokumente und 0 ausstehende Bewertungen werden verarbeitet...");
  // Four documents would take a fraction of a second at the assumed rate, so the floor of 15 s
  // applies.
  EXPECT_DOUBLE_EQ(app_->operation_bar().expected_seconds(), 15);
  // The finance tab shown meanwhile: it counts, finds the same work waiting, and waits.
  show_tab("Haushalt / Finanzen");
  ASSERT_TRUE(status_is("Dokumentgruppen werden bereits im Hintergrund aktualisiert."));
  // Destroying the connection ends its transaction and releases the lock. This must come after the
  // finance tab's answer, or the refresh could be over before that tab has asked.
  writer.reset();
  // The planning page is loaded after the refresh, so its arrival shows that both are done; the
  // flags can be checked right afterwards.
  ASSERT_TRUE(QTest::qWaitFor([&] { return planning_pages > 0; }, 20000));
  EXPECT_FALSE(app_->flags().subject_refresh_running);
  EXPECT_TRUE(app_->flags().subject_refresh_complete);
  const QString summary = app_->operation_bar().detail();
  EXPECT_TRUE(summary.startsWith("4 PDF-Dokumente neu eingeordnet; ") && summary.contains(" Fachbewertungen aktualisiert."))
      << summary.toStdString();
  EXPECT_EQ(planning.rows().size(), 3u);
  EXPECT_TRUE(table("finance_documents").rows().empty()) << "only the asking tab loads";
  // Not being noted as loaded is what lets the finance tab load when it is shown the next time.
  // Noted too early, it would stay empty.
  EXPECT_FALSE(app_->tabs().loaded_tabs().count("finance_documents"));
  // Shown again, it loads without counting.
  shown_tab("Bebauungspläne", "planning_documents");
  TableView& finance = shown_tab("Haushalt / Finanzen", "finance_documents");
  EXPECT_EQ(finance.rows().size(), 1u);

  // "Bewertungen neu prüfen": forced, one evaluation assumed.
  app_->set_setting_json("operation_durations", "{}");  // nothing learned yet
  // The stored durations were cleared just before because the refresh above may have left a
  // measured one, which would replace the assumed 45 s.
  button_of(*tab("planning_documents").page(), "Bewertungen neu prüfen")->click();
  // Read straight after the click without waiting: a forced run announces itself within the click.
  // No new document waits, and the single evaluation is the assumed one.
  EXPECT_EQ(app_->status_text(), "0 neue PDF-Dokumente und 1 ausstehende Bewertungen werden verarbeitet...");
  EXPECT_DOUBLE_EQ(app_->operation_bar().expected_seconds(), 45);
  // Waits for the end of the job, so that it is not still at work on the database when the fixture
  // is taken down.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !app_->flags().subject_refresh_running; }, 20000));
}

// Follows one planning list through a manual correction, a refused one and the double clicks,
// whose effect depends on the column that was hit. Document 3 has no session, so it takes the
// other route to a viewer page.
TEST_F(SubjectWindow, HidingCorrectingAndOpeningFromTheColumnUnderThePointer) {
  {
    auto con = database();
    stored(con, 1, "Bebauungsplan Nr. 12 Begründung");
    stored(con, 2, "Bebauungsplan Nr. 12 Planzeichnung");
    stored(con, 3, "Bebauungsplan Nr. 14 Satzung", "", false);
    con.commit();
  }
  classify_all();
  open_window();
  TableView& planning = shown_tab("Bebauungspläne", "planning_documents");
  ASSERT_EQ(planning.rows().size(), 3u);

  // Without a selection.
  edit_selected_subject_assignment(family(), "planning_documents");
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_.back().text, "Bitte zuerst ein Dokument auswählen.");

  // Hide document 2.
  planning.selectRow(row_with(planning, "document_id", "2"));
  // The script finds the fields by their object names, so renaming a widget in the dialog breaks
  // it. Pressing the real button runs the dialog's own saving code.
  script_ = [](QDialog& dialog) {
    dialog.findChild<QCheckBox*>("excluded")->setChecked(true);
    dialog.findChild<QLineEdit*>("subject")->setText("Plan 12");
    button_of(dialog, "Speichern")->click();
  };
  // The page has to come from the edit itself: nothing else here asks for a reload, so a save that
  // did not refresh the list would time out.
  ASSERT_TRUE(shown_page(planning, [&] { edit_selected_subject_assignment(family(), "planning_documents"); }));
  // One title only: the earlier call without a selection ended at its message box and opened no
  // dialog.
  EXPECT_EQ(dialogs_, std::vector<std::string>{"Dokumentzuordnung bearbeiten"});
  EXPECT_EQ(app_->status_text(), "Die manuelle Dokumentzuordnung wurde gespeichert.");
  EXPECT_EQ(planning.rows().size(), 2u);
  EXPECT_EQ(row_with(planning, "document_id", "2"), -1) << "gone from \"Aktiv\"";
  ChoiceBox* assignment = tab("planning_documents").controls().box("assignment");
  assignment->set_value("Ausgeblendet");
  // The hidden row is not lost but moved to another filter value. The list is loaded explicitly
  // after the box has been set from code.
  ASSERT_TRUE(shown_page(planning, [&] { planning.reset_and_load(); }));
  ASSERT_EQ(planning.rows().size(), 1u);
  EXPECT_EQ(quorvia::pages::field_text(planning.rows()[0], "document_id"), "2");
  EXPECT_EQ(quorvia::pages::field_text(planning.rows()[0], "assignment"), "Ausgeblendet");

  // A store that refuses: the dialog stays open, the failure in the status line.
  planning.selectRow(0);
  {
    auto con = database();
    // Takes the classification away behind the loaded page. The row can still be selected, but the
    // store finds nothing to correct and refuses.
    con.execute("DELETE FROM document_subject_classifications WHERE document_id = 2");
    con.commit();
  }
  bool still_open = false;
  script_ = [&](QDialog& dialog) {
    button_of(dialog, "Speichern")->click();
    // A dialog's result stays at Rejected until it is accepted, so this tells whether saving
    // closed it. The reject() that follows ends the dialog as a user would after the failure.
    still_open = dialog.result() != QDialog::Accepted;
    dialog.reject();
  };
  edit_selected_subject_assignment(family(), "planning_documents");
  EXPECT_TRUE(still_open);
  EXPECT_TRUE(app_->status_text().startsWith("Fehler Dokumentzuordnung: ")) << app_->status_text().toStdString();
  // Classifies again after the deletion above, before the list goes back to the active documents.
  classify_all();

  assignment->set_value("Aktiv");
  ASSERT_TRUE(shown_page(planning, [&] { planning.reset_and_load(); }));
  // Columns moved and hidden: the column under the pointer still decides.
  QHeaderView* header = planning.horizontalHeader();
  // Gives the logical index of a column, which stays the same when the header is rearranged. The
  // keys are asked for at each call; a key that is not there would give the number of columns.
  const auto column = [&](const std::string& key) {
    const auto keys = planning.column_keys();
    return static_cast<int>(std::find(keys.begin(), keys.end(), key) - keys.begin());
  };
  planning.set_column_switch("subject_title", false);
  planning.set_tree_column_visibility("subject_title");
  // moveSection() counts in visual positions, so the logical index has to be converted first.
  // Afterwards the issues stand at the far left and the file name next to them, both away from
  // where their logical index would place them.
  header->moveSection(header->visualIndex(column("evaluation_issues")), 0);
  header->moveSection(header->visualIndex(column("filename")), 1);
  // Checks the arrangement before any click relies on it. The point lies 5 pixels inside the
  // section, clear of its edge.
  ASSERT_EQ(planning.column_key_at(header->sectionViewportPosition(column("evaluation_issues")) + 5), "evaluation_issues");

  // The row is looked up by document id for each click, so the test does not depend on how the
  // list is sorted.
  double_click(planning, row_with(planning, "document_id", "1"), column("evaluation_issues"));
  ASSERT_TRUE(opened(1));
  // The evaluation lies one folder below this directory; going up twice leaves the name of that
  // folder open.
  EXPECT_EQ(opened_files_[0].parent_path().parent_path(), root_ / "cache" / "subject_evaluations");
  EXPECT_EQ(app_->status_text().toStdString(), "Fachbewertung geöffnet: " + opened_files_[0].string());

  double_click(planning, row_with(planning, "document_id", "1"), column("filename"));
  ASSERT_TRUE(opened(2));
  // Document 1 belongs to session 1, so the file is opened within the session's page, at the entry
  // for this PDF.
  EXPECT_EQ(opened_files_[1], root_ / "cache" / "session_pages" / "1" / "_pdf-1.html");
  // A document of no session: its viewer page.
  double_click(planning, row_with(planning, "document_id", "3"), column("filename"));
  ASSERT_TRUE(opened(3));
  EXPECT_EQ(opened_files_[2], root_ / "cache" / "document_pages" / "3" / "index.html");
  EXPECT_EQ(app_->status_text().toStdString(), "Lokaler PDF-Betrachter geöffnet: " + opened_files_[2].string());
  // Two rows of one document; a row without case key.
  planning.selectRow(row_with(planning, "document_id", "1"));
  // One row is selected at this point, so the comparison stops at its demand for exactly two.
  compare_selected_subject_documents(family(), "planning_documents");
  EXPECT_EQ(boxes_.back().text, "Bitte genau zwei Dokumentzeilen mit Strg+Klick auswählen.");
}

// Goes through the planning tab's buttons in one window: first what each says without a selection,
// then the page it builds, then a failure of the builder. The count of opened files runs through
// the whole test, so a step that opened one too many would upset the later ones.
TEST_F(SubjectWindow, PlanningPagesOpenFromTheirButtonsAndReportWhatStopsThem) {
  {
    auto con = database();
    // Documents 1 and 2 share plan number 12 and therefore one procedure, but name different kinds
    // of area, which gives the comparison something to show. Document 3 belongs to plan 14 and
    // must stay out of their case file.
    stored(con, 1, "Bebauungsplan Nr. 12 Begründung",
           "Bebauungsplan Nr. 12 Am Mühlenbach\nDie öffentliche Auslegung erfolgt vom 02.04.2024 bis 03.05.2024.\n"
           "Der Plan setzt ein allgemeines Wohngebiet fest.\n");
    stored(con, 2, "Bebauungsplan Nr. 12 Planzeichnung",
           "Bebauungsplan Nr. 12 Am Mühlenbach\nDer Plan setzt ein Mischgebiet fest.\n");
    stored(con, 3, "Bebauungsplan Nr. 14 Satzung", "Bebauungsplan Nr. 14\nSatzungsbeschluss.\n", false);
    con.commit();
  }
  classify_all();
  open_window();
  TableView& planning = shown_tab("Bebauungspläne", "planning_documents");
  ASSERT_EQ(planning.rows().size(), 3u);
  QWidget& page = *tab("planning_documents").page();
  // An ASSERT inside a lambda returns from the lambda and not from the test, so after a missing
  // button the test goes on to the next check. This form of ASSERT also requires that the lambda
  // returns nothing.
  auto press = [&](const QString& text) {
    QPushButton* button = button_of(page, text);
    ASSERT_NE(button, nullptr) << text.toStdString();
    button->click();
  };
  auto page_text = [](const fs::path& file) { return quorvia::files::read_file(file); };
  // The operation's failure reaches the status line under its label.
  auto failed = [&](const std::string& label) {
    // Builders report their failure later through the status line, so this waits, unlike the
    // checks of `boxes_`, which read the answer right after the click.
    return QTest::qWaitFor([&] { return app_->status_text().startsWith(QString::fromStdString("Fehler " + label + ": ")); },
                           20000);
  };

  // Nothing selected.
  struct Unselected {
    QString button;
    std::string answer;
  } unselected[] = {{"Zuordnung bearbeiten", "Bitte zuerst ein Dokument auswählen."},
                    {"Bewertung anzeigen", "Bitte zuerst ein Fachregister-Dokument auswählen."},
                    {"Dokumentenakte", "Bitte zuerst ein Bauleitplan-Dokument auswählen."},
                    {"Fassungen vergleichen", "Bitte genau zwei Dokumentzeilen mit Strg+Klick auswählen."}};
  for (const auto& c : unselected) {
    // Cleared before every press so that no earlier selection can satisfy the button. Each answer
    // has to come from that button's own check.
    planning.clearSelection();
    press(c.button);
    ASSERT_FALSE(boxes_.empty());
    EXPECT_EQ(boxes_.back().kind, "information") << c.button.toStdString();
    EXPECT_EQ(boxes_.back().text, c.answer) << c.button.toStdString();
  }
  EXPECT_TRUE(opened_files_.empty());
  EXPECT_TRUE(dialogs_.empty());

  // The case file of the selected row: its procedure's documents, not the other procedure's.
  const int first = row_with(planning, "document_id", "1");
  // The row number is used again further down, also after the page has been reloaded, so it counts
  // on the order of the rows staying the same.
  ASSERT_GE(first, 0);
  const std::string case_label = quorvia::pages::field_text(planning.rows()[static_cast<std::size_t>(first)], "case_label");
  planning.selectRow(first);
  press("Dokumentenakte");
  ASSERT_TRUE(opened(1)) << app_->status_text().toStdString();
  EXPECT_EQ(opened_files_[0].parent_path(), root_ / "cache" / "planning_reports" / "cases");
  {
    const std::string html = page_text(opened_files_[0]);
    // The plan drawing is document 2, reached although only document 1 was selected: the file
    // covers the whole procedure. The document of plan 14 must be missing from it.
    EXPECT_NE(html.find("Dokumentenakte: " + case_label), std::string::npos) << case_label;
    EXPECT_NE(html.find("Planzeichnung"), std::string::npos);
    EXPECT_EQ(html.find("Nr. 14 Satzung"), std::string::npos);
  }
  EXPECT_EQ(app_->status_text().toStdString(), "Dokumentenakte geöffnet: " + opened_files_[0].string());
  // A row the classification gave no procedure.
  planning.set_row_field(static_cast<std::size_t>(first), "case_key", Json(""));
  // The empty case key was set in the loaded row and not in the database. The reload further down
  // brings the real key back, which the next step needs.
  planning.selectRow(first);
  press("Dokumentenakte");
  EXPECT_EQ(boxes_.back().text, "Für dieses Dokument konnte noch keine Verfahrensakte gebildet werden.");
  // The procedure's documents gone since the page was loaded: the builder refuses, nothing opens.
  ASSERT_TRUE(shown_page(planning, [&] { planning.reload_page(); }));
  planning.selectRow(row_with(planning, "document_id", "1"));
  {
    // Both hidden by the user in another window.
    auto con = database();
    // Saved over a separate connection, so the loaded page still lists both documents. The
    // button's own check therefore passes, and the refusal comes from the builder when it reads
    // the database.
    for (std::int64_t id : {1, 2})
      quorvia::portal::save_subject_document_override(con, id, "planning", "", "", "", "", true);
    con.commit();
  }
  press("Dokumentenakte");
  ASSERT_TRUE(failed("Dokumentenakte"));
  EXPECT_EQ(app_->status_text(), "Fehler Dokumentenakte: Für dieses Verfahren wurden keine aktiven Dokumente gefunden.");
  EXPECT_EQ(opened_files_.size(), 1u);
  {
    auto con = database();
    // Takes the corrections back, so that the later steps meet both documents as active again.
    for (std::int64_t id : {1, 2}) quorvia::portal::clear_subject_document_override(con, id, "planning");
    con.commit();
  }

  // Deadline calendar and map need no selection.
  planning.clearSelection();
  // The selection was cleared just before, so this also shows that the button works without one,
  // unlike the four above.
  press("Fristenkalender");
  ASSERT_TRUE(opened(2)) << app_->status_text().toStdString();
  EXPECT_EQ(opened_files_[1], root_ / "cache" / "planning_reports" / "fristenkalender.html");
  EXPECT_NE(page_text(opened_files_[1]).find("Fristenkalender Bauleitplanung"), std::string::npos);
  EXPECT_EQ(app_->status_text().toStdString(), "Fristenkalender geöffnet: " + opened_files_[1].string());
  press("Kartenansicht");
  ASSERT_TRUE(opened(3)) << app_->status_text().toStdString();
  EXPECT_EQ(opened_files_[2], root_ / "cache" / "planning_reports" / "bebauungsplaene-karte.html");
  EXPECT_NE(page_text(opened_files_[2]).find("\"features\""), std::string::npos) << "the boundaries are embedded";
  // Their builders failing: the calendar's file cannot be written, the project's own boundary
  // file (looked for first) has no features.
  fs::remove(opened_files_[1]);
  // A folder now stands where the calendar belongs, and no file can be written or renamed over a
  // folder. The inner folder keeps it from being empty, so a plain remove would not clear the way
  // either.
  fs::create_directories(opened_files_[1] / "blockiert");
  press("Fristenkalender");
  ASSERT_TRUE(failed("Fristenkalender"));
  // Valid JSON but without a feature list: the builder has to notice the content, as reading and
  // parsing succeed.
  quorvia::files::atomic_write(root_ / quorvia::pages::MUNICIPALITY_BOUNDARY_FILE, "{\"type\": \"FeatureCollection\"}");
  press("Kartenansicht");
  ASSERT_TRUE(failed("Kartenansicht"));
  EXPECT_TRUE(app_->status_text().startsWith("Fehler Kartenansicht: Die lokalen Gemeindegrenzen enthalten keine Liste"))
      << app_->status_text().toStdString();
  // Still three: neither failed builder opened a page, not even the one left from its earlier
  // success.
  EXPECT_EQ(opened_files_.size(), 3u);

  // Two versions, the second added to the selection as Ctrl+click does (a synthetic Ctrl click
  // would leave the modifier held for the rest of the process).
  const int second = row_with(planning, "document_id", "2");
  planning.selectRow(first);
  // Select without Clear adds the row to the selection, where a second selectRow() would replace
  // it. The Rows flag extends it to whole rows, which selectedRows() requires before it counts
  // them.
  planning.selectionModel()->select(planning.model()->index(second, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
  ASSERT_EQ(planning.selectionModel()->selectedRows().size(), 2);
  press("Fassungen vergleichen");
  ASSERT_TRUE(opened(4)) << app_->status_text().toStdString();
  // The folder is named after the two document ids.
  EXPECT_EQ(opened_files_[3], root_ / "cache" / "document_comparisons" / "1-2" / "index.html");
  {
    const std::string html = page_text(opened_files_[3]);
    EXPECT_NE(html.find("Fassungsvergleich"), std::string::npos);
    // Each term occurs in only one of the two texts, so finding both shows that both versions
    // reached the page.
    EXPECT_NE(html.find("Mischgebiet"), std::string::npos);
    EXPECT_NE(html.find("allgemeines Wohngebiet"), std::string::npos);
  }
  // The same document twice, an unreadable id, and a document no longer in the database.
  struct Pair {
    // Json rather than text, because the row may hold the id as a string or, as in the step after
    // the loop, as a number.
    Json second_id;
    std::string kind, answer;
  } pairs[] = {{Json("1"), "information", "Bitte zwei verschiedene Dokumentfassungen auswählen."},
               {Json(""), "error", "Die ausgewählten Dokumentfassungen sind nicht eindeutig zugeordnet."}};
  for (const auto& c : pairs) {
    // Overwrites the id in the loaded row while the selection stays as it is. "1" makes both rows
    // the same document, a mere notice; an empty id cannot be read and is answered as an error.
    planning.set_row_field(static_cast<std::size_t>(second), "document_id", c.second_id);
    press("Fassungen vergleichen");
    EXPECT_EQ(boxes_.back().kind, c.kind);
    EXPECT_EQ(boxes_.back().text, c.answer);
  }
  // 999 is a proper id and different from 1, so the checks before the job let it pass. The job
  // finds no such document, which is why this failure arrives in the status line and not in a box.
  planning.set_row_field(static_cast<std::size_t>(second), "document_id", Json(999));
  press("Fassungen vergleichen");
  ASSERT_TRUE(failed("Fassungsvergleich"));
  EXPECT_EQ(app_->status_text(),
            "Fehler Fassungsvergleich: Beide ausgewählten Dokumentfassungen müssen in der Datenbank vorhanden sein.");
  EXPECT_EQ(opened_files_.size(), 4u);
}

// Checks the layout at two window widths: at 1280 pixels the buttons move to a second row instead
// of being squeezed, at 2600 they return to the first.
TEST_F(SubjectWindow, EveryButtonCaptionOfTheCrowdedPlanningBarStaysWhole) {
  {
    auto con = database();
    stored(con, 1, "Bebauungsplan Nr. 12 Begründung");
    con.commit();
  }
  classify_all();
  open_window();
  app_->window()->resize(1280, 820);
  app_->window()->show();
  shown_tab("Bebauungspläne", "planning_documents");
  PagingBar& bar = tab("planning_documents").paging_bar();
  // A button narrower than its size hint would cut its caption. Pending events are handled first
  // because Qt lays out again through the event loop, and a button that is not found counts as not
  // whole.
  auto captions_whole = [&] {
    QCoreApplication::processEvents();
    for (const char* text : {"Zuordnung bearbeiten", "Bewertung anzeigen", "Dokumentenakte", "Fristenkalender",
                             "Kartenansicht", "Bewertungen neu prüfen", "Fassungen vergleichen", "Suchen"}) {
      QPushButton* button = bar.button(text);
      if (!button || button->width() < button->sizeHint().width()) return false;
    }
    return true;
  };
  EXPECT_TRUE(QTest::qWaitFor(captions_whole, 5000));
  EXPECT_TRUE(bar.buttons_wrapped()) << "seven buttons and the paging controls do not fit into 1280 pixels";
  // Positions are taken relative to the bar, so they compare across nested containers. A larger y
  // means a lower row.
  auto top = [&](const char* text) { return bar.button(text)->mapTo(&bar, QPoint()).y(); };
  EXPECT_GT(top("Zuordnung bearbeiten"), top("Suchen"));
  // Wide enough: one row again.
  app_->window()->resize(2600, 820);
  // Both conditions are awaited together: the bar must be back in one row with the captions still
  // whole, not merely be on its way there.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !bar.buttons_wrapped() && captions_whole(); }, 5000));
  EXPECT_EQ(top("Zuordnung bearbeiten"), top("Suchen"));
}

// The credit tab shows what is stored first and refreshes afterwards. The test follows this order,
// then uses the same rows for the scenario dialog.
TEST_F(SubjectWindow, CreditsLoadAtOnceRefreshOnceAndReadTheScenario) {
  {
    auto con = database();
    stored(con, 1, "Jahresabschluss 2021", ANNUAL_TEXT);
    stored(con, 2, "Jahresabschluss 2022", ANNUAL_TEXT);
    stored(con, 3, "Jahresabschluss 2023", ANNUAL_TEXT);
    con.commit();
  }
  classify_all();
  {
    auto con = database();
    // classify_all() has computed the figures of all three documents. Deleting two leaves one row
    // to show at once and two documents for the refresh.
    con.execute("DELETE FROM credit_document_metrics WHERE document_id IN (2, 3)");
    con.commit();
  }
  open_window();
  // The groups are already formed, so the flag is set by hand; the refresh observed from here on
  // is then the credit one.
  app_->flags().subject_refresh_complete = true;
  TableView& credits = table("credits");
  ASSERT_TRUE(shown_page(credits, [&] { show_tab("Kredite"); }));
  EXPECT_EQ(credits.rows().size(), 1u) << "the rows come before the refresh";
  ASSERT_TRUE(QTest::qWaitFor([&] { return app_->flags().credit_refresh_running; }, 20000));
  // Two waiting documents at 35 a second are far below the floor, so the bar assumes 20 s.
  EXPECT_DOUBLE_EQ(app_->operation_bar().expected_seconds(), 20);
  EXPECT_EQ(app_->status_text(), "Jahresabschlüsse und Wirtschaftspläne werden lokal auf Kreditbelastungen geprüft...");
  // A second start meanwhile.
  start_credit_refresh(family(), true);
  // A second start while one is running changes the status line and does nothing more; the counts
  // below are still those of a single run.
  EXPECT_EQ(app_->status_text(), "Die Kreditdaten werden bereits im Hintergrund geprüft.");
  // The end of the job and the reload of the table are two events, so both are awaited: the flag
  // may drop while the table still shows one row.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !app_->flags().credit_refresh_running && credits.rows().size() == 3; }, 20000));
  EXPECT_TRUE(app_->operation_bar().detail().startsWith("2 Dokumente neu geprüft; 3 Dokumente enthalten Kreditwerte."))
      << app_->operation_bar().detail().toStdString();
  ChoiceBox* years = tab("credits").controls().box("year");
  ASSERT_TRUE(QTest::qWaitFor([&] { return years->offers("2023"); }, 20000)) << "new years in the box";
  // A reload finds nothing waiting.
  ASSERT_TRUE(shown_page(credits, [&] { credits.reload_page(); }));
  // That nothing starts cannot be awaited, so the test gives a refresh 300 ms of event loop in
  // which it would have begun.
  QTest::qWait(300);
  EXPECT_FALSE(app_->flags().credit_refresh_running);

  // The scenario: the first row's numbers, then letters and "nan".
  credits.selectRow(0);
  std::vector<std::string> seen;
  std::vector<std::pair<std::string, bool>> inputs = {{"abc", false}, {"nan", false}, {"1,5", true}};
  // One dialog takes all three inputs in turn: a refused one leaves it open, so the fields can be
  // filled again. The borrowing and repayment are valid each time, which leaves the interest as
  // the cause of each refusal.
  script_ = [&](QDialog& dialog) {
    for (const auto& [interest, closes] : inputs) {
      dialog.findChild<QLineEdit*>("interest")->setText(QString::fromStdString(interest));
      dialog.findChild<QLineEdit*>("borrowing")->setText("1.000.000");
      dialog.findChild<QLineEdit*>("repayment")->setText("50.000,00");
      button_of(dialog, "Vergleich erzeugen")->click();
      seen.push_back(interest + (dialog.result() == QDialog::Accepted ? ":zu" : ":offen"));
    }
  };
  configure_credit_scenario(family());
  EXPECT_EQ(seen, (std::vector<std::string>{"abc:offen", "nan:offen", "1,5:zu"}));
  // One box for each of the two refused inputs; the third is accepted.
  ASSERT_GE(boxes_.size(), 2u);
  EXPECT_EQ(boxes_[0].text, "Bitte nur gültige Zahlen und ein vierstelliges Jahr eingeben.");
  EXPECT_EQ(boxes_[1].text, "Bitte nur gültige Zahlen und ein vierstelliges Jahr eingeben.");
  ASSERT_TRUE(opened(1)) << app_->status_text().toStdString();
  EXPECT_EQ(opened_files_[0].parent_path().parent_path(), root_ / "cache" / "credit_scenarios");

  // A fiscal year that is not a year.
  for (const char* year : {"", "2023a"}) {
    // Changes the loaded row only. Both an empty year and one with a trailing letter must be
    // turned away, as the scenario starts from the row's year.
    credits.set_row_field(0, "fiscal_year", Json(year));
    credits.selectRow(0);
    configure_credit_scenario(family());
    EXPECT_EQ(boxes_.back().text, "Für diese Zeile fehlt ein belastbares Quelldokument oder Haushaltsjahr.") << year;
  }
}

// Makes the database refuse the writes of both refreshes and checks what remains: the stored
// figures, a message under the right title and a cleared running flag.
TEST_F(SubjectWindow, AFailedRefreshRollsBackAndIsReportedUnderItsTitle) {
  {
    auto con = database();
    stored(con, 1, "Jahresabschluss 2022", ANNUAL_TEXT);
    stored(con, 2, "Bebauungsplan Nr. 12 Begründung");
    con.commit();
  }
  classify_all();
  {
    // Every write of a recomputed credit figure or evaluation fails.
    auto con = database();
    // Two tables and three events give six triggers. RAISE(ABORT) undoes the failing statement but
    // leaves the transaction open, so rolling back is left to the refresh itself. The triggers
    // come after classify_all(), which has to write to these tables.
    for (const char* table : {"credit_document_metrics", "subject_entity_evaluations"})
      for (const char* event : {"INSERT", "UPDATE", "DELETE"})
        con.execute(std::string("CREATE TRIGGER refuse_") + event + "_" + table + " BEFORE " + event + " ON " + table +
                    " BEGIN SELECT RAISE(ABORT, 'Datenträger voll'); END");
    con.commit();
  }
  open_window();
  TableView& credits = table("credits");
  ASSERT_TRUE(shown_page(credits, [&] { app_->tabs().set_current_tab(app_->tabs().tab_page("Kredite")); }));
  ASSERT_EQ(credits.rows().size(), 1u);
  // The figures are already up to date, so it takes the button's forced check to make the refresh
  // write and meet the triggers.
  button_of(*tab("credits").page(), "Kreditdaten neu prüfen")->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return app_->status_text().startsWith("Fehler Kreditdaten: "); }, 20000))
      << app_->status_text().toStdString();
  // The flag has to drop after a failure too; left standing, it would turn every later start away
  // as already running.
  EXPECT_FALSE(app_->flags().credit_refresh_running);
  EXPECT_TRUE(app_->status_text().contains("Datenträger voll")) << app_->status_text().toStdString();
  {
    // A fresh connection sees committed data only, so the count is not taken from whatever the
    // window has loaded.
    auto con = database();
    EXPECT_EQ(con.scalar_text("SELECT COUNT(*) FROM credit_document_metrics"), "1") << "rolled back";
  }

  TableView& planning = shown_tab("Bebauungspläne", "planning_documents");
  ASSERT_EQ(planning.rows().size(), 1u);
  button_of(*tab("planning_documents").page(), "Bewertungen neu prüfen")->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !app_->flags().subject_refresh_running; }, 20000));
  EXPECT_TRUE(app_->status_text().startsWith("Fehler Dokumentgruppen: ")) << app_->status_text().toStdString();
  // A later press tries again.
  button_of(*tab("planning_documents").page(), "Bewertungen neu prüfen")->click();
  // The flag is set within the click, so it can be read at once. The wait that follows lets this
  // second failing run end before the window goes.
  EXPECT_TRUE(app_->flags().subject_refresh_running);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !app_->flags().subject_refresh_running; }, 20000));
}

// A portal that serves one small PDF per request and counts them.
class PdfServer {
 public:
  PdfServer() {
    // The handler runs on the server's threads while the test reads the counter on its own, which
    // is why `requests` is atomic.
    server_.Get("/getfile.php", [this](const httplib::Request&, httplib::Response& response) {
      ++requests;
      response.set_header("Content-Disposition", "attachment; filename=\"abschluss.pdf\"");
      response.set_content(std::string("%PDF-1.4\n") + std::string(2000, 'x'), "application/pdf");
    });
    // Binding comes before the thread starts, so the port is settled when the constructor returns
    // and url() can be used at once. A free port is taken, so that parallel runs do not collide.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // listen_after_bind() blocks in its own thread, so the start is polled: 500 times 2 ms, at
    // most about a second.
    for (int i = 0; i < 500 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ~PdfServer() {
    // Stopping ends the blocking listen call, and only then can the join return. Destroying a
    // thread that was not joined would end the whole program.
    server_.stop();
    thread_.join();
  }
  std::string url(std::int64_t id) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/getfile.php?id=" + std::to_string(id);
  }
  std::atomic<int> requests = 0;

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

// Same window, but the stored documents point at the local server. It is made together with the
// fixture, before SetUp() runs, so its port is known by the time a URL is stored.
class CreditSourceWindow : public SubjectWindow {
 protected:
  std::string url_for(std::int64_t id) override { return server_.url(id); }
  PdfServer server_;
};

TEST_F(CreditSourceWindow, AMissingSourceIsDownloadedOnceThenOpened) {
  {
    auto con = database();
    // No session, so the viewer is the document's own page. The file does exist while the
    // documents are classified and is removed afterwards, which leaves a row whose local path
    // leads nowhere.
    stored(con, 5, "Jahresabschluss 2022", ANNUAL_TEXT, false);
    con.commit();
  }
  classify_all();
  fs::remove(root_ / "data/documents/d5.pdf");
  open_window();
  app_->flags().subject_refresh_complete = true;
  // The stock lacks the file, so the analysis tabs are not offered to the user: shown by the program.
  TableView& credits = table("credits");
  ASSERT_TRUE(shown_page(credits, [&] { app_->tabs().set_current_tab(app_->tabs().tab_page("Kredite")); }));
  ASSERT_EQ(credits.rows().size(), 1u);
  credits.selectRow(0);
  open_selected_credit_source(family());
  ASSERT_TRUE(opened(1));
  EXPECT_EQ(server_.requests, 1);
  // The viewer opens and not the bare PDF, so the download has to be complete before the page is
  // built.
  EXPECT_EQ(opened_files_[0], root_ / "cache" / "document_pages" / "5" / "index.html");
  EXPECT_EQ(app_->status_text().toStdString(), "Quelldokument der Kreditzeile geöffnet: " + opened_files_[0].string());
  // The download landed at the path the row already named, which is what the second opening relies
  // on.
  EXPECT_TRUE(fs::exists(root_ / quorvia::pages::field_text(credits.rows()[0], "local_path")));
  // Opened again: the stored file, no second download.
  credits.selectRow(0);
  open_selected_credit_source(family());
  ASSERT_TRUE(opened(2));
  EXPECT_EQ(server_.requests, 1);
  // Its file made a link out of the project: no file of the project, so the outside file is
  // never opened and the portal's file is downloaded anew in its place.
  const fs::path stored = root_ / quorvia::pages::field_text(credits.rows()[0], "local_path");
  // Known content outside the project, so that both reading it through the link and writing over
  // it would show.
  quorvia::files::atomic_write(base_ / "ausserhalb.pdf", "geheim");
  // A symlink cannot be created over an existing file, so the downloaded one has to go first.
  fs::remove(stored);
  fs::create_symlink(base_ / "ausserhalb.pdf", stored);
  credits.selectRow(0);
  open_selected_credit_source(family());
  ASSERT_TRUE(opened(3));
  EXPECT_EQ(server_.requests, 2);
  EXPECT_EQ(opened_files_[2], root_ / "cache" / "document_pages" / "5" / "index.html");
  // The link itself was replaced by a regular file. Had the download been written through it, the
  // link would still be there and the outside file changed; the next two checks look at both
  // contents.
  EXPECT_FALSE(fs::is_symlink(stored));
  EXPECT_EQ(quorvia::files::read_file(stored).substr(0, 9), "%PDF-1.4\n");
  EXPECT_EQ(quorvia::files::read_file(base_ / "ausserhalb.pdf"), "geheim");
}

class ReportsWindow : public SubjectWindow {
 protected:
  // The tab's logic object is a child of its page and found by object name. The cast is unchecked,
  // so that name must belong to a ReportsTab, and the window must be open before this is called.
  ReportsTab& reports() {
    return *static_cast<ReportsTab*>(tab("reports").page()->findChild<QObject*>(REPORTS_TAB_OBJECT));
  }
  ControlSet& controls() { return tab("reports").controls(); }
};

// Follows one profile through its life: refused, saved, updated, clashing with its own name, built
// and deleted. `id` from the first save is used to the end, because the report's folder is named
// after it.
TEST_F(ReportsWindow, ProfilesAreSavedOnceListedAndBuilt) {
  database();
  open_window();
  TableView& list = shown_tab("Berichte", "reports");
  EXPECT_EQ(controls().value("profile"), "Neues Profil");
  EXPECT_EQ(controls().value("name"), "");
  EXPECT_EQ(controls().value("report_type"), "Jahresbericht Finanzen");
  EXPECT_EQ(controls().value("year").toInt(), QDate::currentDate().year());
  const auto years = controls().box("year")->choices();
  // The years run downwards from next year to 2003, so the first entry depends on the day of the
  // run and the last does not.
  EXPECT_EQ(years.front().toInt(), QDate::currentDate().year() + 1);
  EXPECT_EQ(years.back(), "2003");

  // Blanks only: refused by the store.
  controls().set_value("name", "   ");
  reports().save_current_report_profile();
  EXPECT_EQ(app_->status_text(), "Fehler Berichtsprofil: Bitte einen Profilnamen eingeben.");

  // Blanks around the name go and the run of blanks within it shrinks to one, both in the list and
  // in the profile box.
  controls().set_value("name", "  Finanzen   Nord  ");
  ASSERT_TRUE(shown_page(list, [&] { reports().save_current_report_profile(); }));
  EXPECT_EQ(app_->status_text(), "Das Berichtsprofil wurde gespeichert.");
  ASSERT_EQ(list.rows().size(), 1u);
  EXPECT_EQ(quorvia::pages::field_text(list.rows()[0], "name"), "Finanzen Nord");
  EXPECT_EQ(controls().value("profile"), "Finanzen Nord");
  // After the save the new profile is the current one. The next save therefore changes it instead
  // of adding a second.
  const auto id = reports().profile_id();
  ASSERT_TRUE(id);
  controls().set_value("report_type", "Jahresbericht Teilnahme");
  ASSERT_TRUE(shown_page(list, [&] { reports().save_current_report_profile(); }));
  ASSERT_EQ(list.rows().size(), 1u) << "the second save updates";
  EXPECT_EQ(quorvia::pages::field_text(list.rows()[0], "report_type"), "Jahresbericht Teilnahme");

  // A new profile under the same name leaves the old one.
  controls().set_value("profile", "Neues Profil");
  // Choosing the new-profile entry drops the current id, so the save below is an insert and meets
  // the name already in use.
  reports().select_report_profile();
  EXPECT_FALSE(reports().profile_id());
  controls().set_value("name", "Finanzen Nord");
  controls().set_value("report_type", "Jahresbericht Finanzen");
  reports().save_current_report_profile();
  EXPECT_TRUE(app_->status_text().startsWith("Fehler Berichtsprofil: ")) << app_->status_text().toStdString();
  {
    auto con = database();
    EXPECT_EQ(con.scalar_text("SELECT report_type FROM saved_report_profiles"), "Jahresbericht Teilnahme");
  }

  // A stored year "Alle" is shown and refused at the next save.
  {
    auto con = database();
    // A NULL year is what the box shows as "Alle". Saving refuses that choice, so the test has to
    // write it to the table directly.
    con.execute("UPDATE saved_report_profiles SET report_year = NULL");
    con.commit();
  }
  ASSERT_TRUE(shown_page(list, [&] { list.reload_page(); }));
  list.selectRow(0);
  // Copies the selected row into the controls and makes it the current profile. The reload before
  // it was needed for the row to carry the changed year.
  reports().selected_report_profile();
  EXPECT_EQ(controls().value("year"), "Alle");
  reports().save_current_report_profile();
  EXPECT_EQ(boxes_.back().text, "Bitte ein gültiges Berichtsjahr auswählen.");

  // Built from the stored profile, whatever the controls say now.
  controls().set_value("year", "2020");
  controls().set_value("report_type", "Jahresbericht Finanzen");
  list.selectRow(0);
  // The controls were changed without saving, and the build goes back to the stored profile:
  // afterwards they show its type and "Alle" again. A missing year stops a save but not a build.
  ASSERT_TRUE(shown_page(list, [&] { reports().generate_selected_report(); }));
  ASSERT_TRUE(opened(1));
  EXPECT_EQ(opened_files_[0], root_ / "cache" / "saved_reports" / std::to_string(*id) / "index.html");
  EXPECT_EQ(controls().value("report_type"), "Jahresbericht Teilnahme");
  EXPECT_EQ(controls().value("year"), "Alle");
  EXPECT_EQ(app_->status_text().toStdString(), "Lokaler Jahresbericht geöffnet: " + opened_files_[0].string());
  // The time of generation is written for the list as well, but may arrive after the report has
  // opened, so it is polled for.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !quorvia::pages::field_text(list.rows()[0], "last_generated_at").empty(); },
                              20000));

  // Deleting the last profile.
  list.selectRow(0);
  // The question is recorded among the boxes and the deletion goes ahead, so the prompt is
  // answered with yes here.
  ASSERT_TRUE(shown_page(list, [&] { reports().delete_selected_report_profile(); }));
  EXPECT_EQ(boxes_.back().text, "Berichtsprofil 'Finanzen Nord' löschen?");
  EXPECT_TRUE(list.rows().empty());
  EXPECT_EQ(controls().box("profile")->choices(), std::vector<QString>{"Neues Profil"});
  EXPECT_EQ(app_->status_text(), "Das Berichtsprofil wurde gelöscht.");
}

// Checks that the list shows pages while the profile box offers everything: 250 profiles make a
// page of 200 and one of 50.
TEST_F(ReportsWindow, TwoHundredFiftyProfilesPageInMemory) {
  {
    auto con = database();
    for (int i = 1; i <= 250; ++i)
      quorvia::analysis::save_report_profile(con, std::nullopt, "Profil " + std::to_string(i), "Jahresbericht Finanzen",
                                             "", 2024, Json::object(), "t");
    con.commit();
  }
  open_window();
  TableView& list = shown_tab("Berichte", "reports");
  EXPECT_EQ(list.rows().size(), 200u);
  EXPECT_TRUE(list.page().has_more);
  // The 250 profiles and the entry for a new one.
  EXPECT_EQ(controls().box("profile")->choices().size(), 251u);
  EXPECT_EQ(reports().report_profiles().size(), 250u);
  ASSERT_TRUE(shown_page(list, [&] { list.page_next(); }));
  EXPECT_EQ(list.rows().size(), 50u);
}

}  // namespace
