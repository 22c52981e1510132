// The heading menu of a table and the commands behind it: fitting the columns to the table's
// width, hiding and showing columns, wrapping, exporting the page shown, copying selected rows
// and resetting the layout; and the vocabulary of the exports. The formats themselves are the
// table export writer's; this unit only chooses rows, columns, title and file.
#include "desktop/table/table_menu.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "desktop/prompts.h"
#include "desktop/shell_services.h"
#include "desktop/startup.h"
#include "desktop/table/table_layout.h"
#include "desktop/table/table_view.h"
#include "desktop/tabs/tab_list.h"
#include "pages/table_exports.h"
#include "portal/common/failure_text.h"
#include "portal/common/text.h"
#include "ui_kit/qt_text.h"

namespace quorvia::desktop {

namespace fs = std::filesystem;

namespace {

using ui::q;

// Characters outside this set are not replaced one by one: table_export_file_name turns each run
// of them into a single hyphen. Accented letters other than the German ones count as such a gap,
// so "Café 1" gives "Caf-1".
bool export_name_character(char32_t c) {
  return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9') || c == U'Ä' ||
         c == U'Ö' || c == U'Ü' || c == U'ä' || c == U'ö' || c == U'ü' || c == U'ß';
}

}  // namespace

// The order here is the order of the export menu. The first text of an entry is the key that the
// menu hands to export_tree_table and that goes on to the writer. The ending follows the time
// stamp directly, so a report's proposed name ends in "-Bericht.html" and differs from the HTML
// table's of the same second.
const std::vector<TableExportMode> TABLE_EXPORT_MODES = {
    {"html", "Als HTML-Tabelle", ".html", "HTML-Tabelle", "*.html"},
    {"text", "Als Textdatei", ".txt", "Textdatei", "*.txt"},
    {"report", "Als Bericht (jede Zeile ein Absatz)", "-Bericht.html", "HTML-Bericht", "*.html"},
    {"csv", "Als CSV-Datei", ".csv", "CSV-Datei", "*.csv"},
    {"json", "Als JSON-Datei", ".json", "JSON-Datei", "*.json"},
    {"xml", "Als XML-Datei", ".xml", "XML-Datei", "*.xml"},
    {"ods", "Als ODS-Tabelle", ".ods", "OpenDocument-Tabelle", "*.ods"},
    {"xls", "Als Excel-kompatible XLS-Tabelle", ".xls", "Excel-kompatible Tabelle", "*.xls"},
};

// The pointer leads into TABLE_EXPORT_MODES itself, so callers neither own nor free it. An unknown
// mode gives nullptr, which export_tree_table reports as an error.
const TableExportMode* table_export_mode(std::string_view mode) {
  for (const auto& entry : TABLE_EXPORT_MODES)
    if (entry.mode == mode) return &entry;
  return nullptr;
}

// Example: "Ausgaben 2024 / Plan" on 5 March 2024 at 14:07:09 with ".csv" gives
// "Ausgaben-2024-Plan-20240305-140709.csv".
std::string table_export_file_name(std::string_view title, const std::tm& local_time, std::string_view ending) {
  std::u32string name;
  bool gap = false;
  for (char32_t c : text::to_u32(title)) {
    if (export_name_character(c)) {
      // The hyphen is written only once another kept character follows, so " / " yields one hyphen
      // and the title part neither starts nor ends with a gap's hyphen.
      if (gap && !name.empty()) name.push_back(U'-');
      gap = false;
      name.push_back(c);
    } else {
      gap = true;
    }
  }
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local_time);
  return text::to_u8(name) + "-" + stamp + std::string(ending);
}

// The menu is built anew for each opening, so its ticks are read from the current switches and
// wrapping state and need no updating elsewhere.
QMenu* TableView::build_tree_header_menu() {
  auto* menu = new QMenu(this);
  menu->setObjectName("table_header_menu");
  menu->addAction("Spalten optimal auf Tabellenbreite verteilen", this, [this] { fit_tree_columns(); });
  QMenu* columns = menu->addMenu("Spalten ein- oder ausblenden");
  for (const auto& column : columns_) {
    QAction* action = columns->addAction(column.label);
    action->setCheckable(true);
    action->setChecked(column_switch(column.key));
    // The key is captured by value because the lambda outlives the loop. The switch is stored
    // first and applied second: set_tree_column_visibility checks the stored switches and may turn
    // this one on again.
    connect(action, &QAction::triggered, this, [this, key = column.key](bool on) {
      set_column_switch(key, on);
      set_tree_column_visibility(key);
    });
  }
  menu->addSeparator();
  QAction* wrap = menu->addAction("Umbruch");
  wrap->setCheckable(true);
  wrap->setChecked(wrapping());
  connect(wrap, &QAction::triggered, this, [this](bool on) { set_wrapping(on); });
  // This entry and the next are disabled because they only explain the two states of the wrapping
  // switch.
  menu->addAction("An: Lange Inhalte werden mehrzeilig angezeigt.")->setEnabled(false);
  menu->addAction("Aus: Inhalte bleiben einzeilig und werden abgeschnitten.")->setEnabled(false);
  menu->addSeparator();
  QMenu* exports = menu->addMenu("Sichtbare Tabelle exportieren");
  for (const auto& mode : TABLE_EXPORT_MODES) {
    exports->addAction(q(mode.menu_entry), this, [this, name = mode.mode] { export_tree_table(name); });
    if (mode.mode == "report") exports->addSeparator();
  }
  // A table whose Ctrl+C copies something else (the Wahlperioden picture) names what the entry
  // copies instead of a key that does not do it.
  menu->addAction(copy_action_ ? COPY_ROWS_AS_TEXT_MENU_ENTRY : COPY_ROWS_MENU_ENTRY, this,
                  [this] { copy_tree_selection(); });
  menu->addSeparator();
  menu->addAction("Auf Anfangseinstellung zurücksetzen", this, [this] { reset_tree_layout(); });
  return menu;
}

// popup() returns at once while the menu is still open, so the menu cannot live on the stack here;
// it deletes itself on closing.
void TableView::show_tree_header_menu(const QPoint& header_position) {
  QMenu* menu = build_tree_header_menu();
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(horizontalHeader()->mapToGlobal(header_position));
}

// Qt reports size 0 for a hidden section. Taking its last known width instead keeps hiding a
// column from looking like a width change to on_tree_pointer_release.
std::vector<int> TableView::current_widths() const {
  std::vector<int> widths(columns_.size());
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    const int section = static_cast<int>(c);
    widths[c] = isColumnHidden(section) && c < last_widths_.size() ? last_widths_[c]
                                                                    : horizontalHeader()->sectionSize(section);
  }
  return widths;
}

void TableView::fit_tree_columns() {
  const std::vector<ColumnWidthRule> shown = width_rules();
  if (shown.empty()) return;
  // At least 200 px are shared out even in a very narrow view: a width of 150 gives 200, a width
  // of 904 gives 900.
  const auto widths = distribute_column_widths(shown, rows(), std::max(200, width() - 4), text_width());
  automatic_widths_ = false;
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    auto it = widths.find(columns_[c].key);
    if (it != widths.end() && !isColumnHidden(static_cast<int>(c)))
      horizontalHeader()->resizeSection(static_cast<int>(c), it->second);
  }
  // Recorded at once, or the next mouse release would take the fitted widths for a column the user
  // has just dragged.
  last_widths_ = current_widths();
  set_wrapping(true);
}

void TableView::reset_tree_layout() {
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    const int section = static_cast<int>(c);
    column_switches_[c] = true;
    setColumnHidden(section, false);
    horizontalHeader()->resizeSection(section, std::max(horizontalHeader()->minimumSectionSize(), columns_[c].width));
  }
  automatic_widths_ = true;
  apply_starting_widths();
  last_widths_ = current_widths();
  set_wrapping(false);
}

// column_switches_ runs parallel to columns_, one entry per column at the same index. An unknown
// key reads as off.
bool TableView::column_switch(const std::string& column_key) const {
  for (std::size_t c = 0; c < columns_.size(); ++c)
    if (columns_[c].key == column_key) return column_switches_[c];
  return false;
}

void TableView::set_column_switch(const std::string& column_key, bool on) {
  for (std::size_t c = 0; c < columns_.size(); ++c)
    if (columns_[c].key == column_key) column_switches_[c] = on;
}

// Expects the new switch to be stored already. If that left no column on, the one just changed is
// turned on again and the status line says why.
void TableView::set_tree_column_visibility(const std::string& changed_key) {
  if (std::none_of(column_switches_.begin(), column_switches_.end(), [](bool on) { return on; })) {
    set_column_switch(changed_key, true);
    tables_.shell().set_status_text("Mindestens eine Tabellenspalte muss sichtbar bleiben.");
  }
  for (std::size_t c = 0; c < columns_.size(); ++c) setColumnHidden(static_cast<int>(c), !column_switches_[c]);
  apply_starting_widths();
  // Wrapped texts depend on the column widths, which may just have changed, so they are rendered
  // again.
  if (wrapping()) render_tree_values();
}

void TableView::export_tree_table(const std::string& mode) {
  ShellServices& shell = tables_.shell();
  const TableExportMode* format = table_export_mode(mode);
  const auto& page_rows = rows();
  if (page_rows.empty()) {
    shell.prompts().information(this, "In der sichtbaren Tabelle sind keine Einträge vorhanden.");
    return;
  }
  pages::Columns columns;
  for (const auto& column : visible_definitions()) columns.push_back({column.key, column.label.toStdString()});
  auto title_it = table_export_titles().find(key_);
  const std::string title = title_it != table_export_titles().end() ? title_it->second : key_;
  try {
    // Thrown inside the try block so that an unknown mode ends in the same error message as a
    // failed write, and before `format` is first dereferenced.
    if (!format) throw std::runtime_error("Unbekanntes Tabellenexportformat: " + mode);
    const fs::path folder = shell.current_project().root / "reports" / "table_exports";
    // An existing folder is no error here. It is created before the dialog opens, so it remains
    // even if the user cancels.
    fs::create_directories(folder);
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const fs::path proposed = folder / table_export_file_name(title, local, format->ending);
    const auto chosen = shell.prompts().save_file(
        this, q(title + " exportieren"), q(proposed.string()),
        QString("%1 (%2);;Alle Dateien (*.*)").arg(q(format->type_label), q(format->pattern)));
    if (!chosen || chosen->isEmpty()) return;
    fs::path target = chosen->toStdString();
    // A name typed without an extension gets the format's ending, as the dialog proposes it.
    if (target.extension().empty()) target += format->ending;
    const std::size_t written = pages::write_table_export(target, title, columns, page_rows, mode);
    shell.set_status_text(QString("%1 sichtbare Einträge mit Exportdatum gespeichert: %2")
                              .arg(q(format_de_number(static_cast<std::int64_t>(written))), q(target.string())));
  } catch (const std::exception& error) {
    shell.show_error("Tabellenexport", q(failure_text(error)));
  }
}

// Puts one heading line and one line per selected row on the clipboard, cells separated by tabs,
// hidden columns left out. The count in the status text leaves out the heading line.
void TableView::copy_tree_selection() {
  ShellServices& shell = tables_.shell();
  const std::vector<std::size_t> selected = selected_row_numbers();
  if (selected.empty()) {
    shell.set_status_text("Zum Kopieren zuerst mindestens eine Tabellenzeile markieren.");
    return;
  }
  std::vector<int> shown;
  QStringList headings;
  for (std::size_t c = 0; c < columns_.size(); ++c)
    if (!isColumnHidden(static_cast<int>(c))) {
      shown.push_back(static_cast<int>(c));
      headings << columns_[c].label;
    }
  QStringList lines{headings.join('\t')};
  for (std::size_t row : selected) {
    QStringList cells;
    for (int column : shown)
      cells << model()->data(model()->index(static_cast<int>(row), column), Qt::DisplayRole).toString();
    lines << cells.join('\t');
  }
  QGuiApplication::clipboard()->setText(lines.join('\n'));
  shell.set_status_text(QString("%1 Tabellenzeilen in die Zwischenablage kopiert.")
                            .arg(q(format_de_number(static_cast<std::int64_t>(selected.size())))));
}

// A drag is recognised by comparing widths: a release that leaves them equal to last_widths_, such
// as a plain click on a row, changes nothing.
void TableView::on_tree_pointer_release() {
  std::vector<int> widths = current_widths();
  if (widths == last_widths_) return;
  // Widths the user set stay as they are until "reset".
  automatic_widths_ = false;
  last_widths_ = std::move(widths);
  if (!wrapping() || render_pending_) return;
  render_pending_ = true;
  // The zero timer puts the rendering off until control is back in the event loop, and
  // render_pending_ folds several releases into one run. Wrapping is asked again because it may
  // have been switched off in between.
  QTimer::singleShot(0, this, [this] {
    render_pending_ = false;
    if (wrapping()) render_tree_values();
  });
}

void TableView::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Copy)) {
    // A set copy_action_ replaces the row copy entirely. Returning without the base class also
    // keeps Qt's own copying of the current cell from overwriting the clipboard.
    if (copy_action_)
      copy_action_();
    else
      copy_tree_selection();
    event->accept();
    return;
  }
  QTableView::keyPressEvent(event);
}

// The release is only observed: the event goes on to the base class, so selecting and resizing
// work as usual. The type is tested first because the cast to QMouseEvent is valid only for mouse
// events.
bool TableView::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton &&
      (watched == viewport() || watched == horizontalHeader()->viewport()))
    on_tree_pointer_release();
  return QTableView::eventFilter(watched, event);
}

}  // namespace quorvia::desktop
