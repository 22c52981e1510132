// The Update / Scan tab against one table of its controls: every label sits in its group with
// its tooltip, nothing else is a control of the tab, no text names a scheduler this build does not
// use, and the backup row starts its dialogs.
// The test also saves a picture of the tab (update-scan-tab.png beside the programs).

#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "desktop/portal_desktop_app.h"
#include "desktop/scan/document_stock.h"
#include "desktop/startup.h"
#include "desktop/tab_bar.h"
#include "desktop/scan/scan_panel.h"
#include "quorvia_build_paths.h"
#include "support/project_state.h"
#include "ui_kit/tooltip.h"
#include "portal/store/settings.h"

namespace fs = std::filesystem;
using namespace quorvia::desktop;

namespace {

struct ControlRow {
  const char* group;  // the framed group's title; "" for the run buttons above the groups
  const char* label;
  const char* tooltip;
  // What a click shows first when the dialogs are scripted ("" when not checked here: the
  // runs and the stock controls have tests of their own).
  const char* first_dialog;
};

const std::vector<ControlRow>& control_rows() {
  static const std::vector<ControlRow> rows = {
      {"", "Erstdaten abrufen / fortsetzen",
       "Eine neue lokale Datenbank aus den öffentlichen Sitzungs-URLs aufbauen oder einen abgebrochenen Erstabruf "
       "fortsetzen.",
       ""},
      {"", "Vorscan jetzt starten",
       "Alle bekannten und neu veröffentlichten zukünftigen Sitzungen auf neue Dokumente prüfen.", ""},
      {"", "Nachscan jetzt starten",
       "Neue und kürzlich geänderte Sitzungen sowie Dokumente erneut vom öffentlichen Portal abrufen.", ""},
      {"", "Tiefenscan starten", "Den vollständigen Kalender-, Seiten-, Mandatshistorien- und Linkscan starten.", ""},
      {"", "Vollscan Sitzungen",
       "Alle bekannten vergangenen Sitzungen vollständig prüfen und danach den Vollständigkeitsbericht sowie die "
       "Abstimmungen aktualisieren.",
       ""},
      {"", "Prozess stoppen", "Den derzeit von der App gestarteten Abruf samt Unterprozessen beenden.", ""},
      {"", "PDF-Texte prüfen / fortsetzen",
       "PDF-Texte mit dem deutschen Wörterbuch und den Quellenprofilen prüfen. Zeilentrennungen werden fortsetzbar "
       "berichtigt; danach werden Abstimmungen, Fristen, logische Befunde und die internen Prüftabellen "
       "aktualisiert.",
       ""},
      {"Lokaler Dokumentbestand", "Alle Mandanten vollständig speichern",
       "Alle bekannten PDF-Dokumente werden beim Scan lokal gespeichert und ausgewertet.", ""},
      {"Lokaler Dokumentbestand", "Nur ausgewählte Mandanten vollständig speichern",
       "Nur die rechts markierten Mandanten werden vollständig lokal gespeichert.", ""},
      {"Lokaler Dokumentbestand", "Dokumente erst beim Ansehen laden",
       "PDFs werden erst bei einem Öffnungsversuch geladen, danach aber lokal zwischengespeichert.", ""},
      {"Lokaler Dokumentbestand", "Alle markieren",
       "Alle Mandanten in der Liste für den vollständigen lokalen Bestand markieren.", ""},
      {"Lokaler Dokumentbestand", "Keine markieren", "Alle Mandantenmarkierungen entfernen.", ""},
      {"Lokaler Dokumentbestand", "Auswahl speichern",
       "Speicherart und markierte Mandanten dauerhaft für künftige Scans übernehmen.", ""},
      {"Lokaler Dokumentbestand", "Markierte jetzt laden",
       "Alle noch fehlenden PDF-Dokumente der markierten Mandanten jetzt lokal laden.", ""},
      {"Lokaler Dokumentbestand", "Alle jetzt laden", "Den vollständigen PDF-Bestand aller Mandanten jetzt lokal laden.",
       ""},
      {"Automatische Daten-Updates", "Update dem Aufgabenplaner hinzufügen",
       "Die regelmäßigen Datenaktualisierungen in der crontab des Benutzers einrichten.", ""},
      {"Sicherung und Wiederherstellung", "Sicherung erstellen",
       "Datenbank, lokale PDF-Dokumente und Einstellungen geführt in einen wählbaren Sicherungsordner kopieren.",
       "Quorvia sichern"},
      {"Sicherung und Wiederherstellung", "Sicherung wiederherstellen",
       "Eine geprüfte Quorvia-Sicherung auswählen und gewünschte Bestandteile wiederherstellen.",
       "Quorvia-Sicherungsordner wählen"},
      {"Scanfortschritt", "Vollständigkeitsbericht öffnen",
       "Den nach dem letzten vollständigen Sitzungsscan erzeugten lokalen Bericht öffnen.", ""},
      {"Scanfortschritt", "Übersicht öffnen",
       "Die Vollständigkeit gruppiert nach Jahr, Mandant und Gremium anzeigen; CSV und JSON sind dort verlinkt.", ""},
      {"Scanfortschritt", "Änderungen öffnen",
       "Neue, entfernte und geänderte Dokumente seit dem vorherigen Vollscan anzeigen.", ""},
  };
  return rows;
}

// The title of the framed group `widget` sits in, or "" outside every group.
std::string group_of(QWidget* widget) {
  for (QWidget* up = widget->parentWidget(); up; up = up->parentWidget())
    if (auto* group = qobject_cast<QGroupBox*>(up)) return group->title().toStdString();
  return "";
}

TEST(UpdateScanControls, EveryControlOfTheTableAndNoOtherWithItsTooltipAndOperation) {
  const fs::path base = fs::temp_directory_path() / ("quorvia_update_controls_" + std::to_string(::getpid()));
  fs::remove_all(base);
  fs::create_directories(base / "appdata");
  ::setenv("APPDATA", (base / "appdata").c_str(), 1);
  const fs::path root = base / "projekt";
  quorvia::testing::make_empty_project(root);
  quorvia::portal::set_project_root(root);

  std::vector<std::string> dialogs;
  AppOptions options;
  options.arm_timers = false;
  options.refresh_all = [] {};
  options.prompts.choose_components = [&](QWidget*, const ComponentsDialog& dialog) {
    dialogs.push_back(dialog.title.toStdString());
  };
  options.prompts.choose_folder = [&](QWidget*, const QString& title, const QString&) -> std::optional<QString> {
    dialogs.push_back(title.toStdString());
    return std::nullopt;
  };
  options.prompts.warning = [&](QWidget*, const QString& text) { dialogs.push_back(text.toStdString()); };
  {
    PortalDesktopApp app(options);
    app.set_project_root_text(QString::fromStdString(root.string()));
    app.window()->resize(1280, 1000);
    app.window()->show();
    app.tabs().select_tab(app.tabs().tab_page("Update / Scan"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app.document_stock().pending(); }, 20000));

    std::set<std::string> labels;
    for (const ControlRow& row : control_rows()) {
      SCOPED_TRACE(row.label);
      labels.insert(row.label);
      QAbstractButton* found = nullptr;
      for (auto* button : app.tabs().tab_page("Update / Scan")->findChildren<QAbstractButton*>())
        if (button->text() == QString::fromUtf8(row.label)) found = button;
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(group_of(found), row.group);
      auto* tip = quorvia::ui::ToolTip::of(found);
      ASSERT_NE(tip, nullptr);
      EXPECT_EQ(tip->text().toStdString(), row.tooltip);
      if (*row.first_dialog) {
        dialogs.clear();
        found->click();
        ASSERT_FALSE(dialogs.empty());
        EXPECT_EQ(dialogs.front(), row.first_dialog);
      }
    }
    // Nothing on the tab is a control the table does not name (the check box of the deep-scan
    // settings is a field of its group, not an operation).
    for (auto* button : app.tabs().tab_page("Update / Scan")->findChildren<QAbstractButton*>()) {
      const std::string label = button->text().toStdString();
      if (label == "ungeprüfte Links mitprüfen" || !button->isVisibleTo(app.tabs().tab_page("Update / Scan"))) continue;
      EXPECT_TRUE(labels.count(label)) << "nicht in der Tabelle: " << label;
    }
    // The tab speaks of what this build uses: no label, title or tip names another system's scheduler.
    for (auto* widget : app.tabs().tab_page("Update / Scan")->findChildren<QWidget*>()) {
      QStringList texts;
      if (auto* label = qobject_cast<QLabel*>(widget)) texts << label->text();
      if (auto* button = qobject_cast<QAbstractButton*>(widget)) texts << button->text();
      if (auto* group = qobject_cast<QGroupBox*>(widget)) texts << group->title();
      if (auto* tip = quorvia::ui::ToolTip::of(widget)) texts << tip->text();
      for (const QString& text : texts) EXPECT_FALSE(text.contains("Windows")) << text.toStdString();
    }
    app.tabs().tab_page("Update / Scan")->grab().save(QString(QUORVIA_BIN_DIR) + "/update-scan-tab.png");
  }
  fs::remove_all(base);
}

}  // namespace
