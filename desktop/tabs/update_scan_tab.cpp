// Layout of the Update / Scan tab and the table of its controls. Every button's label, tooltip
// and operation stand in controls(); a row takes the controls of its group in table order. The
// scan dashboard, the deep-scan fields and the log are the shell's scan panel, placed here.
#include "desktop/tabs/update_scan_tab.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <functional>

#include "desktop/scan/automatic_updates.h"
#include "desktop/maintenance/backup_view.h"
#include "desktop/scan/document_stock.h"
#include "desktop/scan/scan_panel.h"
#include "desktop/scan/scan_runner.h"
#include "desktop/shell_services.h"
#include "desktop/tab_bar.h"
#include "desktop/tabs/tab_family.h"
#include "portal/store/document_storage.h"
#include "ui_kit/tooltip.h"
#include "ui_kit/wrapped_label.h"

namespace quorvia::desktop {

namespace {

// Each value names one place on the page, and the builder of that place fetches its entries
// through controls_of(). A new table entry shows up without layout work only where its place has
// room: StorageMode is tied to three radio buttons, RunSecondLine to one grid cell and DataUpdates
// to one button.
enum class Group { Run, RunSecondLine, StorageMode, Storage, DataUpdates, Backup };

// The label and the tooltip are bare pointers, so they must live as long as the table, as string
// literals do. The operation receives the shell when it runs, not when the table is built, which
// keeps the table free of window state.
struct Control {
  Group group;
  const char* label;
  const char* tooltip;
  std::function<void(ShellServices&)> run;
};

// Built on the first call and kept until the program ends. Within a group the order of the entries
// becomes their order on screen; between groups it has no effect.
const std::vector<Control>& controls() {
  static const std::vector<Control> table = {
      {Group::Run, "Erstdaten abrufen / fortsetzen",
       "Eine neue lokale Datenbank aus den öffentlichen Sitzungs-URLs aufbauen oder einen abgebrochenen Erstabruf "
       "fortsetzen.",
       [](ShellServices& s) { s.scans().start_bootstrap_scan(); }},
      {Group::Run, "Vorscan jetzt starten",
       "Alle bekannten und neu veröffentlichten zukünftigen Sitzungen auf neue Dokumente prüfen.",
       [](ShellServices& s) { s.scans().start_prescan(); }},
      {Group::Run, "Nachscan jetzt starten",
       "Neue und kürzlich geänderte Sitzungen sowie Dokumente erneut vom öffentlichen Portal abrufen.",
       [](ShellServices& s) { s.scans().start_rescan(); }},
      {Group::Run, "Tiefenscan starten",
       "Den vollständigen Kalender-, Seiten-, Mandatshistorien- und Linkscan starten.",
       [](ShellServices& s) { s.scans().start_deep_scan(); }},
      {Group::Run, "Vollscan Sitzungen",
       "Alle bekannten vergangenen Sitzungen vollständig prüfen und danach den Vollständigkeitsbericht sowie die "
       "Abstimmungen aktualisieren.",
       [](ShellServices& s) { s.scans().start_full_rescan(); }},
      {Group::Run, "Prozess stoppen", "Den derzeit von der App gestarteten Abruf samt Unterprozessen beenden.",
       [](ShellServices& s) { s.scans().stop_process(); }},
      {Group::RunSecondLine, "PDF-Texte prüfen / fortsetzen",
       "PDF-Texte mit dem deutschen Wörterbuch und den Quellenprofilen prüfen. Zeilentrennungen werden fortsetzbar "
       "berichtigt; danach werden Abstimmungen, Fristen, logische Befunde und die internen Prüftabellen "
       "aktualisiert.",
       [](ShellServices& s) { s.scans().start_ocr_normalization(); }},
      {Group::StorageMode, "Alle Mandanten vollständig speichern",
       "Alle bekannten PDF-Dokumente werden beim Scan lokal gespeichert und ausgewertet.",
       [](ShellServices& s) { s.document_stock().set_mode(portal::MODE_COMPLETE); }},
      {Group::StorageMode, "Nur ausgewählte Mandanten vollständig speichern",
       "Nur die rechts markierten Mandanten werden vollständig lokal gespeichert.",
       [](ShellServices& s) { s.document_stock().set_mode(portal::MODE_SELECTED); }},
      {Group::StorageMode, "Dokumente erst beim Ansehen laden",
       "PDFs werden erst bei einem Öffnungsversuch geladen, danach aber lokal zwischengespeichert.",
       [](ShellServices& s) { s.document_stock().set_mode(portal::MODE_ON_DEMAND); }},
      {Group::Storage, "Alle markieren", "Alle Mandanten in der Liste für den vollständigen lokalen Bestand markieren.",
       [](ShellServices& s) { s.document_stock().select_all_storage_mandants(); }},
      {Group::Storage, "Keine markieren", "Alle Mandantenmarkierungen entfernen.",
       [](ShellServices& s) { s.document_stock().clear_storage_mandants(); }},
      {Group::Storage, "Auswahl speichern",
       "Speicherart und markierte Mandanten dauerhaft für künftige Scans übernehmen.",
       [](ShellServices& s) { s.document_stock().save_document_storage_policy(); }},
      {Group::Storage, "Markierte jetzt laden",
       "Alle noch fehlenden PDF-Dokumente der markierten Mandanten jetzt lokal laden.",
       [](ShellServices& s) { s.scans().start_document_stock_download(false); }},
      {Group::Storage, "Alle jetzt laden", "Den vollständigen PDF-Bestand aller Mandanten jetzt lokal laden.",
       [](ShellServices& s) { s.scans().start_document_stock_download(true); }},
      {Group::DataUpdates, SCHEDULER_BUTTON_TEXT,
       "Die regelmäßigen Datenaktualisierungen in der crontab des Benutzers einrichten.",
       [](ShellServices& s) { s.automatic_updates().install_scheduled_update_task(); }},
      {Group::Backup, "Sicherung erstellen",
       "Datenbank, lokale PDF-Dokumente und Einstellungen geführt in einen wählbaren Sicherungsordner kopieren.",
       [](ShellServices& s) { s.backups().show_backup_dialog(); }},
      {Group::Backup, "Sicherung wiederherstellen",
       "Eine geprüfte Quorvia-Sicherung auswählen und gewünschte Bestandteile wiederherstellen.",
       [](ShellServices& s) { s.backups().show_restore_dialog(); }},
  };
  return table;
}

// The pointers lead into the static table, which is const once built, so they stay valid and no
// entry is copied. A group without entries gives an empty list.
std::vector<const Control*> controls_of(Group group) {
  std::vector<const Control*> found;
  for (const Control& control : controls())
    if (control.group == group) found.push_back(&control);
  return found;
}

// The click handler keeps its own copy of the operation but only a reference to the shell, so the
// shell must outlive the button. StorageMode entries do not pass through here; they become radio
// buttons with a handler of their own.
QPushButton* control_button(QWidget* parent, const Control& control, ShellServices& shell) {
  return ui::button(parent, QString::fromUtf8(control.label), [run = control.run, &shell] { run(shell); },
                    QString::fromUtf8(control.tooltip));
}

QLabel* wrapped_label(const QString& text, int width, QWidget* parent) {
  return new ui::WrappedLabel(text, width, parent);
}

QWidget* build_run_buttons(QWidget* parent, ShellServices& shell) {
  auto* row = new QWidget(parent);
  auto* grid = new QGridLayout(row);
  grid->setContentsMargins(0, 0, 0, 0);
  int column = 0;
  // The six Run controls fill columns 0 to 5 of the first line, which leaves column at 6 for the
  // stretch below.
  for (const Control* control : controls_of(Group::Run)) grid->addWidget(control_button(row, *control, shell), 0, column++);
  // The second line stands below the first three buttons.
  for (const Control* control : controls_of(Group::RunSecondLine))
    grid->addWidget(control_button(row, *control, shell), 1, 0, 1, 3);
  // The empty column after the last button takes the spare width, so the buttons stay together on
  // the left. Without it the grid would spread them over the whole page.
  grid->setColumnStretch(column, 1);
  return row;
}

QGroupBox* build_document_stock(QWidget* parent, ShellServices& shell) {
  auto* group = new QGroupBox("Lokaler Dokumentbestand", parent);
  auto* grid = new QGridLayout(group);
  DocumentStock::Widgets widgets;
  // The StorageMode entries meet these three members by position alone: the first entry is
  // complete, the second selected, the third on_demand. Reordering the table without this array
  // would hand the stock the wrong buttons, and a fourth entry would run past its end.
  QRadioButton** radios[] = {&widgets.complete, &widgets.selected, &widgets.on_demand};
  int row = 0;
  for (const Control* control : controls_of(Group::StorageMode)) {
    auto* radio = new QRadioButton(QString::fromUtf8(control->label), group);
    new ui::ToolTip(radio, QString::fromUtf8(control->tooltip));
    // toggled fires for the button that goes off as well as for the one that goes on, and also
    // when code changes the state. Testing the flag makes a change of mode run the new mode's
    // operation only. With the radio as context the connection ends together with it.
    QObject::connect(radio, &QRadioButton::toggled, radio, [run = control->run, &shell](bool on) {
      if (on) run(shell);
    });
    *radios[row] = radio;
    // After the loop row is 3. The line of buttons, the height of the list and the place of the
    // status line are all derived from it.
    grid->addWidget(radio, row++, 0);
  }
  auto* buttons = new QHBoxLayout();
  for (const Control* control : controls_of(Group::Storage)) buttons->addWidget(control_button(group, *control, shell));
  buttons->addStretch(1);
  grid->addLayout(buttons, row, 0);

  grid->addWidget(new QLabel("Mandanten und geschätzter Speicherbedarf", group), 0, 1);
  widgets.list = new QListWidget(group);
  widgets.list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Room for six lines of text, the frame above and below and 6 pixels more. With a line spacing
  // of 16 and a frame of 1 that is 96 + 2 + 6 = 104 pixels. The height is fixed, so more mandants
  // scroll inside the list.
  const int list_height = widgets.list->fontMetrics().lineSpacing() * 6 + 2 * widgets.list->frameWidth() + 6;
  widgets.list->setFixedHeight(list_height);
  // With row at 3 the list covers grid rows 1 to 3, from below its heading in row 0 down to the
  // line of buttons. The status line then stands in row 4 across both columns.
  grid->addWidget(widgets.list, 1, 1, row, 1);
  widgets.status = wrapped_label("Lokaler Dokumentbestand wird geprüft...", 640, group);
  widgets.status->setObjectName("stock_status");
  grid->addWidget(widgets.status, row + 1, 0, 1, 2);
  grid->setColumnStretch(1, 1);
  // The stock gets the widgets only here because the three radios, the list and the status label
  // must all be set first. They are children of the group, so they go when the page goes.
  shell.document_stock().attach(widgets);
  return group;
}

// The group around the scan panel's deep-scan fields.
QGroupBox* build_deep_scan_settings(QWidget* parent, ScanPanel& panel) {
  auto* group = new QGroupBox("Tiefenscan-Einstellungen", parent);
  auto* line = new QHBoxLayout(group);
  line->addWidget(new QLabel("Jahre", group));
  // The panel made this field and the two after it. Adding them to the layout makes the group
  // their parent, so they are shown here and destroyed with the group.
  line->addWidget(panel.deep_years_field());
  line->addSpacing(12);
  line->addWidget(new QLabel("Pause je Abruf", group));
  line->addWidget(panel.deep_delay_box());
  line->addSpacing(12);
  line->addWidget(panel.deep_links_box());
  line->addSpacing(12);
  // The stretch of 1 gives the hint the rest of the line, while the fields before it keep their
  // own widths.
  line->addWidget(wrapped_label(
                      "Jahre: auto = von 2003 bis aktuelles Jahr + 1. Die Pause schützt den Server vor zu vielen "
                      "Anfragen.",
                      520, group),
                  1);
  return group;
}

QGroupBox* build_data_updates(QWidget* parent, ShellServices& shell) {
  auto* group = new QGroupBox("Automatische Daten-Updates", parent);
  auto* grid = new QGridLayout(group);
  grid->setColumnStretch(0, 1);
  // The label starts empty because its text depends on the state of the updates; attach() below
  // hands it over together with the button.
  QLabel* text = wrapped_label({}, 850, group);
  text->setObjectName("scheduler_text");
  grid->addWidget(text, 0, 0);
  QPushButton* button = nullptr;
  // The loop only fetches the group's single entry. With no entry the button would stay null and
  // go on to the grid and to attach(); with two, the first would never get a place in the grid.
  for (const Control* control : controls_of(Group::DataUpdates)) button = control_button(group, *control, shell);
  grid->addWidget(button, 0, 1, Qt::AlignTop);
  shell.automatic_updates().attach(text, button);
  return group;
}

QGroupBox* build_backup(QWidget* parent, ShellServices& shell) {
  auto* group = new QGroupBox("Sicherung und Wiederherstellung", parent);
  auto* line = new QHBoxLayout(group);
  for (const Control* control : controls_of(Group::Backup)) line->addWidget(control_button(group, *control, shell));
  line->addSpacing(12);
  line->addWidget(wrapped_label("Vor dem Ersetzen einer Datenbank legt die App automatisch eine zusätzliche "
                                "Sicherheitskopie im Projektordner an.",
                                720, group),
                  1);
  return group;
}

}  // namespace

void build_update_scan_tab(TabFamily& family) {
  ShellServices& shell = family.shell();
  // The page is looked up by its label, so the text must equal the label in the tab bar, and the
  // page must exist before this runs. If it is missing, building stops with an exception instead
  // of leaving an empty tab.
  QWidget* page = shell.tabs().tab_page("Update / Scan");
  if (!page) throw std::logic_error("Register ohne Seite: Update / Scan");
  ScanPanel& panel = shell.scan_panel();
  auto* outer = new QVBoxLayout(page);
  // The outer layout has no margins because the head and the scrolled content bring their own;
  // this way the scroll area reaches the edges of the page.
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  // The policy text and the run buttons stand above the rows that scroll: "Prozess stoppen"
  // stays in reach wherever the page is scrolled to, also when a start scrolls the dashboard
  // into view on a screen too low to show the buttons and the dashboard together.
  auto* head = new QWidget(page);
  auto* head_grid = new QGridLayout(head);
  head_grid->setContentsMargins(10, 10, 10, 0);
  head_grid->setColumnStretch(0, 1);
  head_grid->addWidget(wrapped_label(
                           "Update-Politik: Die Datenbank soll spätestens alle 7 Tage nachgeprüft werden. Der "
                           "tägliche Vorscan prüft alle bekannten und neu veröffentlichten zukünftigen Sitzungen bis "
                           "Ende des Folgejahres auf neue Dokumente. Anschließend startet der Nachscan 8 Wochen vor "
                           "dem letzten erfolgreichen Datenabruf. Der Tiefenscan kann bewusst gestartet und über den "
                           "Stopp-Knopf abgebrochen werden.",
                           980, head),
                       0, 0);
  head_grid->addWidget(build_run_buttons(head, shell), 1, 0);
  outer->addWidget(head);

  auto* scroll = new QScrollArea(page);
  scroll->setFrameShape(QFrame::NoFrame);
  // The content follows the size of the viewport down to its own minimum. Without this it would
  // keep its preferred size, and the row stretch of the log would have no spare height to hand
  // out.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The scroll area takes all the height the head leaves over, and the head keeps its natural
  // height.
  outer->addWidget(scroll, 1);
  auto* content = new QWidget(scroll);
  scroll->setWidget(content);

  auto* grid = new QGridLayout(content);
  grid->setContentsMargins(10, 6, 10, 10);
  grid->setColumnStretch(0, 1);
  grid->addWidget(build_document_stock(content, shell), 0, 0);
  grid->addWidget(build_deep_scan_settings(content, panel), 1, 0);
  grid->addWidget(build_data_updates(content, shell), 2, 0);
  grid->addWidget(build_backup(content, shell), 3, 0);
  // The dashboard and the log are the panel's widgets as well and become children of the content
  // by being added to its grid.
  grid->addWidget(panel.progress_group(), 4, 0);
  grid->addWidget(panel.log_pane(), 5, 0);
  // Only the log's row has a stretch, so spare height goes there and the groups above keep their
  // natural height.
  grid->setRowStretch(5, 1);
}

}  // namespace quorvia::desktop
