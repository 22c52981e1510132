// The text of "Ausführliche Hilfe": its 25 sections with their headings in order, its length,
// and that every label it quotes in „…“ is a label of the real program: a tab, a button, a
// check or radio box, a framed group, a filter label, a choice of a box, a column heading, a
// menu entry or a dialog that the window opens.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTest>
#include <filesystem>
#include <set>

#include "desktop/info_windows.h"
#include "desktop/prompts.h"
#include "desktop/tabs/contradictions_tab.h"
#include "desktop/tabs/credits_tab.h"
#include "desktop/tabs/resolutions_tabs.h"
#include "desktop/tabs/review_dialog.h"
#include "desktop/tabs/subject_tabs.h"
#include "desktop/tabs/votes_tab.h"
#include "desktop_window_fixture.h"
#include "portal/common/files.h"

namespace fs = std::filesystem;
using namespace quorvia::desktop;
using quorvia::desktop::testing::DesktopWindow;
using Record = quorvia::portal::Record;

namespace {

const std::vector<QString> kHeadings = {"Zweck",
                                        "Datenordner",
                                        "Dokumente und Sitzungen",
                                        "Bebauungspläne, Haushalt / Finanzen und Satzungen",
                                        "Kredite",
                                        "Abstimmungen",
                                        "Beschlüsse und logische Widersprüche",
                                        "Teilnahme und Fehltermine",
                                        "Wahlperioden und Mandatshistorie",
                                        "Personenprüfung",
                                        "Datenqualität",
                                        "Sitzungszeiten und Ranglisten",
                                        "Mandatsträger, Gremien und Links",
                                        "Tabellenansicht",
                                        "Registerleiste",
                                        "PDF-Texte prüfen / fortsetzen",
                                        "Erstdaten abrufen / fortsetzen",
                                        "Vorscan",
                                        "Nachscan jetzt starten",
                                        "Tiefenscan starten",
                                        "Vollscan Sitzungen und Vollständigkeitsbericht",
                                        "Prozess stoppen und Neustart",
                                        "Automatische Daten-Updates",
                                        "Software-Updates und 60-Tage-Frist",
                                        "Protokolle, Änderungen und Diagnose"};

TEST(HelpText, TwentyFiveSectionsWithTheirHeadingsInOrder) {
  const QString text = help_text();
  EXPECT_GE(text.size(), 20000) << "characters";
  const QStringList sections = text.split("\n\n");
  ASSERT_EQ(sections.size(), static_cast<qsizetype>(kHeadings.size()));
  for (std::size_t i = 0; i < kHeadings.size(); ++i) {
    const QStringList lines = sections[static_cast<qsizetype>(i)].split('\n');
    EXPECT_EQ(lines.front(), kHeadings[i]) << "section " << i + 1;
    // A heading, then its paragraph; the third section has a second one.
    EXPECT_EQ(lines.size(), i == 2 ? 3 : 2) << kHeadings[i].toStdString();
    for (const QString& line : lines) EXPECT_FALSE(line.trimmed().isEmpty()) << kHeadings[i].toStdString();
  }
  // One way of quoting labels, so that the window test below finds every one.
  EXPECT_FALSE(text.contains('"'));
  EXPECT_EQ(text.count(QString::fromUtf8("„")), text.count(QString::fromUtf8("“")));
  EXPECT_EQ(text.count(QString::fromUtf8("»")), text.count(QString::fromUtf8("«")));
}

// The labels of the real window: its widgets, menus, table heading menus, the tab bar's menu and
// the dialogs it opens for a selected row and for backup and restore.
class HelpLabels : public DesktopWindow {
 protected:
  void add(QString text) {
    text = text.trimmed();
    if (text.isEmpty()) return;
    labels_.insert(text);
    // A tab button or a button with a count in brackets, a heading with its sort arrow.
    static const QRegularExpression counted(QStringLiteral(R"(^(.+) \(\d[\d.]*\)$)"));
    if (const auto match = counted.match(text); match.hasMatch()) labels_.insert(match.captured(1));
    if (text.endsWith(QString::fromUtf8(" ↑")) || text.endsWith(QString::fromUtf8(" ↓")))
      labels_.insert(text.chopped(2));
  }
  void add_menu(QMenu* menu) {
    for (QAction* action : menu->actions()) {
      add(action->text());
      if (action->menu()) add_menu(action->menu());
    }
  }
  void add_widget(QWidget* root) {
    add(root->windowTitle());
    for (auto* button : root->findChildren<QAbstractButton*>()) {
      QString text = button->text();
      add(text.replace("&&", "&"));
    }
    for (auto* group : root->findChildren<QGroupBox*>()) add(group->title());
    for (auto* label : root->findChildren<QLabel*>()) add(label->text());
    for (auto* box : root->findChildren<QComboBox*>())
      for (int i = 0; i < box->count(); ++i) add(box->itemText(i));
    for (auto* tabs : root->findChildren<QTabWidget*>())
      for (int i = 0; i < tabs->count(); ++i) add(tabs->tabText(i));
    for (auto* view : root->findChildren<QAbstractItemView*>())
      if (view->model())
        for (int c = 0; c < view->model()->columnCount(); ++c)
          add(view->model()->headerData(c, Qt::Horizontal).toString());
    for (auto* menu : root->findChildren<QMenu*>()) {
      add(menu->title());
      add_menu(menu);
    }
  }
  // The visible dialog of the window that is not the main window, collected and closed.
  void add_open_dialog() {
    QDialog* open = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          for (auto* dialog : app_->window()->findChildren<QDialog*>())
            if (dialog->isVisible()) open = dialog;
          return open != nullptr;
        },
        5000));
    add_widget(open);
    open->reject();
  }
  // One row in the table of `key`, selected, for the dialogs that work on a selected row.
  void select_fake_row(const std::string& key, const Record& row) {
    quorvia::portal::PagePayload page;
    page.rows = {row};
    page.count = 1;
    page.limit = 200;
    table(key).set_payload(page);
    select_table_row(table(key), 0);
  }

  std::set<QString> labels_;
};

TEST_F(HelpLabels, EveryQuotedLabelIsOneOfTheProgram) {
  // The dialogs that go through the prompts: their texts are collected, nothing is run.
  options_.prompts.run_dialog = [this](QDialog& dialog) {
    add_widget(&dialog);
    return static_cast<int>(QDialog::Rejected);
  };
  options_.prompts.choose_components = [this](QWidget*, const ComponentsDialog& dialog) {
    add(dialog.title);
    for (const ComponentOption& part : dialog.parts) add(part.label);
    add(dialog.accept_label);
  };
  const fs::path backup = base_ / "Quorvia-Sicherung-20250101-120000";
  quorvia::files::atomic_write(
      backup / "manifest.json",
      R"({"format": "QuorviaBackup", "format_version": 1, "created_at": "2025-01-01T12:00:00+01:00",
          "app_version": "0.1.42", "source_root": "/x",
          "components": ["database", "documents", "settings"], "counts": {}})");
  options_.prompts.choose_folder = [backup](QWidget*, const QString&, const QString&) -> std::optional<QString> {
    return QString::fromStdString(backup.string());
  };
  database();
  PortalDesktopApp& app = open_window();
  add_widget(app.window());

  for (const auto& [key, view] : family().tables().all()) {
    QMenu* menu = view->build_tree_header_menu();
    add_menu(menu);
    delete menu;
  }
  app.tabs().show_tab_visibility_menu(QPoint(0, 0));
  add_menu(app.tabs().tab_menu());
  app.tabs().tab_menu()->close();

  auto click = [&](const QString& label) {
    for (auto* button : app.window()->findChildren<QPushButton*>())
      if (button->text() == label) return button->click();
    ADD_FAILURE() << label.toStdString();
  };
  click("Sicherung erstellen");
  click("Sicherung wiederherstellen");

  select_fake_row("votes", Record{{"vote_key", "k"}, {"topic_core", "Thema"}});
  edit_selected_vote_review(family());
  add_open_dialog();
  select_fake_row("logical_contradictions", Record{{"contradiction_key", "k"}, {"summary", "Befund"}});
  edit_selected_logical_review(family());
  add_open_dialog();
  select_fake_row("resolutions", Record{{"vote_key", "k"}, {"decision_text", "Beschluss"}});
  edit_selected_resolution_tracking(family());
  add_open_dialog();
  select_fake_row("planning_documents", Record{{"document_id", 1}, {"document_title", "Plan"}});
  edit_selected_subject_assignment(family(), "planning_documents");
  select_fake_row("credits", Record{{"document_id", 1}, {"fiscal_year", 2023}});
  configure_credit_scenario(family());

  const QString text = help_text();
  static const QRegularExpression quoted(QString::fromUtf8("„([^„“]+)“"));
  std::set<QString> quoted_labels, missing;
  for (auto it = quoted.globalMatch(text); it.hasNext();) {
    const QString label = it.next().captured(1);
    quoted_labels.insert(label);
    if (!labels_.count(label)) missing.insert(label);
  }
  EXPECT_TRUE(quoted_labels.count("Update / Scan"));
  for (const QString& label : missing) ADD_FAILURE() << "not a label of the window: " << label.toStdString();
}

// A section names a table's copy entry as that table's heading menu reads it: the Wahlperioden
// table, whose Ctrl+C copies the picture, in its own section; every other table in the section
// on the table view.
TEST_F(HelpLabels, CopyEntriesAsTheirTablesNameThem) {
  database();
  open_window();
  auto copy_entry = [this](const std::string& key) {
    QMenu* menu = table(key).build_tree_header_menu();
    QString entry;
    for (QAction* action : menu->actions())
      if (action->text().startsWith(QString::fromUtf8("Ausgewählte Zeilen"))) entry = action->text();
    delete menu;
    return entry;
  };
  auto section = [](const QString& heading) {
    for (const QString& part : help_text().split("\n\n"))
      if (part.startsWith(heading + "\n")) return part;
    return QString();
  };
  const QString periods = copy_entry("election_periods");
  const QString documents = copy_entry("documents");
  ASSERT_FALSE(periods.isEmpty());
  ASSERT_FALSE(documents.isEmpty());
  ASSERT_NE(periods, documents);
  const auto quoted = [](const QString& label) { return QString::fromUtf8("„") + label + QString::fromUtf8("“"); };
  const QString period_section = section("Wahlperioden und Mandatshistorie");
  EXPECT_TRUE(period_section.contains(quoted(periods))) << period_section.toStdString();
  EXPECT_FALSE(period_section.contains(quoted(documents))) << period_section.toStdString();
  EXPECT_TRUE(section("Tabellenansicht").contains(quoted(documents)));
}

}  // namespace
