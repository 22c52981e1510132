// Building the window and moving it between idle and running. The child's reader thread
// only pushes into the shared queue; the queue outlives the window, so a reader still at work
// after the window closed writes into nothing and the child runs to its end unharmed.
#include "scan_manager/window/scan_manager_app.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <deque>
#include <mutex>

#include "portal/common/failure_text.h"
#include "portal/common/paths.h"
#include "portal/common/resources.h"
#include "portal/common/text.h"
#include "portal/store/settings.h"
#include "process/child_process.h"
#include "process/process_tree.h"
#include "scan_manager/run_environment.h"
#include "scan_manager/window/next_action.h"
#include "scan_manager/window/window_commands.h"
#include "ui_kit/qt_text.h"
#include "ui_kit/screen_fit.h"
#include "ui_kit/tooltip.h"
#include "ui_kit/wrapped_label.h"

namespace quorvia::scan {

namespace fs = std::filesystem;
using process::ChildProcess;
using process::ProcessTree;
using ui::ToolTip;

// Output of the child's reader thread; an empty optional is the end marker.
struct ScanManagerApp::Queue {
  // Guards items, which the child's reader thread fills and the UI thread empties.
  std::mutex mutex;
  // Kept in arrival order: text first, then the end marker that follows the exit message.
  std::deque<std::optional<std::string>> items;

  void push(std::optional<std::string> item) {
    std::lock_guard lock(mutex);
    items.push_back(std::move(item));
  }
  // Hands over the whole backlog and leaves an empty deque. The lock lasts only for the swap, so
  // the reader thread is not held up while the UI thread inserts text into the pane.
  std::deque<std::optional<std::string>> take() {
    std::lock_guard lock(mutex);
    return std::exchange(items, {});
  }
};

namespace {

const QString TITLE = QString::fromUtf8(APP_TITLE);

// The buttons that start a child and depend only on whether one is running. Each string must equal
// the text given to add_button in build(), because set_running looks the button up by it and uses
// the result without a null check. "Wartung" and "Reports aktualisieren" are absent because
// update_maintenance_buttons applies a stricter condition to them.
const char* START_BUTTONS[] = {"Tiefenscan fortsetzen", "Neuen Tiefenscan starten",
                               "Erstdaten aus URL-Liste abrufen / fortsetzen", "Nachscan starten", "Status"};

const char* SCOPE_TOOLTIP =
    "Fällige Warteschlange: nutzt die Nachscan-Warteschlange aus der Datenbank. Es werden nur Sitzungen gescannt, "
    "deren nächster Nachscan heute oder früher fällig ist und die noch innerhalb der Acht-Wochen-Frist nach dem "
    "Sitzungstag liegen.\n\n"
    "Letzter Zeitraum: ignoriert die Fälligkeit der Warteschlange und scannt bekannte Sitzungen aus dem "
    "eingestellten Zeitraum erneut, z. B. die letzten 56 Tage. Das ist sinnvoll, wenn nachträglich Niederschriften, "
    "Berichte oder Anhänge ergänzt wurden.\n\n"
    "Alle bekannten Sitzungen: scannt jede Sitzung erneut, die bereits in der lokalen Datenbank bekannt ist. Das ist "
    "die gründlichste, aber langsamste Variante und sollte genutzt werden, wenn ältere Anhänge oder Protokolle "
    "nachträglich geprüft werden sollen.";

void tip(QWidget* widget, const char* text) { new ToolTip(widget, QString::fromUtf8(text)); }

using ui::char_width;
using ui::q;

}  // namespace

// The window reaches message boxes and the folder chooser only through these functions, so options
// with other functions can run it without modal dialogs.
WindowDialogs default_window_dialogs() {
  WindowDialogs dialogs;
  dialogs.information = [](QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::information(parent, title, text);
  };
  dialogs.error = [](QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::critical(parent, title, text);
  };
  dialogs.choose_folder = [](QWidget* parent, const QString& start) -> std::optional<QString> {
    const QString chosen = QFileDialog::getExistingDirectory(parent, QString::fromUtf8("Projektordner auswählen"), start);
    // The chooser returns an empty string on cancel; nullopt then makes the browse button leave
    // the folder field as it is.
    if (chosen.isEmpty()) return std::nullopt;
    return chosen;
  };
  return dialogs;
}

// Doubles the divisor until both sides, divided as integers, are at most 64. For 512 x 300 it goes
// 1, 2, 4, 8 and stops with 64 x 37; an image of 64 x 64 or less keeps factor 1. Using one factor
// for both sides keeps the proportions, apart from rounding down.
int logo_shrink_factor(int width, int height) {
  int factor = 1;
  while (width / factor > 64 || height / factor > 64) factor *= 2;
  return factor;
}

// The order matters. build() creates the widgets that all later steps use: load_logo fills logo_,
// set_running looks up buttons, and closing dead runs may write to the log. Dead runs are closed
// before the panel reads the history, so its first message comes after that clean-up.
ScanManagerApp::ScanManagerApp(WindowOptions options)
    : options_(std::move(options)), queue_(std::make_shared<Queue>()) {
  program_ = options_.child_program.empty() ? child_program(files::executable_path()) : options_.child_program;
  build();
  load_logo();
  set_running(false);
  close_dead_runs_of_folder();
  update_next_action();
  // With the timers off nothing drains the queue, refreshes the panel or blinks by itself; the
  // owner of the window then has to call those methods. A finished child in particular stays
  // registered until drain_output runs.
  if (options_.arm_timers) {
    auto* drain = new QTimer(this);
    connect(drain, &QTimer::timeout, this, [this] { drain_output(); });
    // This interval bounds more than the log's delay: the window also learns of the child's end
    // only here, so the start buttons come back up to about 200 ms after the exit message was
    // queued.
    drain->start(200);
    auto* panel = new QTimer(this);
    connect(panel, &QTimer::timeout, this, [this] { update_next_action(); });
    panel->start(5000);
    auto* blinker = new QTimer(this);
    connect(blinker, &QTimer::timeout, this, [this] { blink(); });
    blinker->start(700);
  }
}

// The child is neither stopped nor waited for: it runs to its end with its own run log.
ScanManagerApp::~ScanManagerApp() = default;

// Lays out one grid of four columns: input rows 0 to 8, the rescan group in 9, the panel in 10,
// the buttons in 11 and the log in 12. Along the way it fills entries_, checks_ and buttons_,
// through which the other methods find their widgets. The widgets belong to their Qt parents; the
// stored pointers own nothing.
void ScanManagerApp::build() {
  setWindowTitle(TITLE);
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(6, 6, 6, 6);
  grid->setHorizontalSpacing(12);
  grid->setVerticalSpacing(4);
  grid->setColumnStretch(1, 1);

  auto add_label = [&](int row, const char* text, int column = 0) {
    auto* label = new QLabel(QString::fromUtf8(text), this);
    grid->addWidget(label, row, column);
    return label;
  };
  // The object name is the key by which entry() and fields() find the line edit later, so it must
  // be unique and match the name used there.
  auto add_entry = [&](int row, const char* name, const std::string& value) {
    auto* entry = new QLineEdit(q(value), this);
    entry->setObjectName(name);
    grid->addWidget(entry, row, 1);
    entries_.push_back(entry);
    return entry;
  };
  // The start texts of the input fields come from a default-constructed WindowFields, so a changed
  // default there shows up here without an edit.
  const WindowFields defaults;

  add_label(0, "Projektordner");
  folder_ = add_entry(0, "project_folder", options_.project_root.string());
  tip(folder_,
      "Projektordner mit quorvia, data, logs und website. Wenn die EXE aus dem Unterordner dist gestartet wird, "
      "erkennt sie normalerweise automatisch den Elternordner.");
  auto* browse = new QPushButton("...", this);
  browse->setFixedWidth(char_width(browse, 4));
  connect(browse, &QPushButton::clicked, this, [this] {
    // Only the text changes here. project_folder() reads the field on each call, so the next
    // command or panel refresh uses the new folder.
    if (auto chosen = options_.dialogs.choose_folder(this, folder_->text())) folder_->setText(*chosen);
  });
  tip(browse, "Projektordner auswählen.");
  grid->addWidget(browse, 0, 2, Qt::AlignLeft);
  buttons_.emplace_back("...", browse);

  auto* logo_box = new QWidget(this);
  auto* logo_layout = new QVBoxLayout(logo_box);
  logo_layout->setContentsMargins(0, 0, 0, 0);
  logo_ = new QLabel(logo_box);
  logo_->setAlignment(Qt::AlignCenter);
  // Stays hidden until load_logo finds a readable image; without one the caption below stands
  // alone.
  logo_->hide();
  logo_layout->addWidget(logo_);
  auto* logo_text = new QLabel("Sichtwerk\nTiefenscan", logo_box);
  logo_text->setAlignment(Qt::AlignCenter);
  logo_layout->addWidget(logo_text);
  // Spans rows 0 to 2 in the last column, so the logo does not stretch the first row to its own
  // height.
  grid->addWidget(logo_box, 0, 3, 3, 1, Qt::AlignRight | Qt::AlignTop);

  add_label(1, "Jahre");
  tip(add_entry(1, "years", defaults.years),
      "Jahrgänge, die im Sitzungskalender neu entdeckt und vollständig eingelesen werden. auto bedeutet 2003 bis "
      "aktuelles Jahr plus 1. Format: 2003:2027 für einen Bereich oder 2024,2025,2026 für einzelne Jahre.");
  grid->addWidget(new QLabel(q("auto = " + portal::default_scrape_years()), this), 1, 2);

  add_label(2, "Monate");
  tip(add_entry(2, "months", defaults.months),
      "Monate für die Kalenderabfrage. 'all' liest alle Monate eines Jahres. Einzelne Monate können als 1,2,3 "
      "angegeben werden.");
  grid->addWidget(new QLabel("all oder 1,2,3", this), 2, 2);

  add_label(3, "Pause Sekunden");
  tip(add_entry(3, "pause", defaults.pause),
      "Pause zwischen HTTP-Abfragen in Sekunden. 0.1 ist schnell und wurde für den aktuellen Tiefenscan gewählt; 1.0 "
      "ist schonender. Es wird bewusst nicht parallel gescraped.");
  auto* status_group = new QWidget(this);
  auto* status_layout = new QHBoxLayout(status_group);
  status_layout->setContentsMargins(0, 0, 0, 0);
  auto* status_label = new QLabel("Status alle Sek.", status_group);
  // Built by hand rather than by add_entry because it shares column 2 with its label. It therefore
  // has to set its object name and join entries_ itself, or fields() would not find it.
  auto* status_entry = new QLineEdit(q(defaults.status_every), status_group);
  status_entry->setObjectName("status_every");
  status_entry->setFixedWidth(char_width(status_entry, 6));
  entries_.push_back(status_entry);
  status_layout->addWidget(status_label);
  status_layout->addWidget(status_entry);
  grid->addWidget(status_group, 3, 2, Qt::AlignLeft);
  tip(status_group,
      "Intervall für automatische Statusmeldungen während Tiefenscan und Nachscan. 10 bedeutet: ungefähr alle zehn "
      "Sekunden eine Zeile mit Sitzungen, Dokumenten, Index, Public-Seiten, Links und letztem Lauf. 0 schaltet diese "
      "Zwischenmeldungen aus.");
  tip(status_label, "Statusmeldungen während langer Läufe; Standard sind etwa 10 Sekunden.");
  tip(status_entry, "0 = aus, 10 = etwa alle zehn Sekunden, größere Werte schreiben seltener.");

  // fields() reads the boxes by their position in checks_, so the order of the three calls below
  // is part of the contract: refresh, crawl until stable, check all links. A box inserted between
  // them would shift the meaning of those after it.
  auto add_check = [&](int row, const char* text, const char* tooltip) {
    auto* box = new QCheckBox(QString::fromUtf8(text), this);
    box->setChecked(true);
    grid->addWidget(box, row, 0, 1, 3);
    tip(box, tooltip);
    checks_.push_back(box);
  };
  add_check(4, "Termine und variable Daten vollstaendig neu einlesen",
            "Aktiv: der Sitzungskalender, Termine, Tagesordnungen, TOP-Seiten und Anhänge werden erneut gelesen. "
            "Vorhandene PDFs und Indexeinträge bleiben erhalten und werden aktualisiert, nicht gelöscht. Inaktiv: "
            "bereits bekannte Sitzungen werden beim Sitzungsscrape übersprungen.");
  add_check(5, "Public-Crawl bis keine neuen Links mehr entstehen",
            "Aktiv: nach dem Sitzungsscrape wird der öffentliche SessionNet-Linkraum wiederholt gecrawlt. Der Manager "
            "vergleicht vor und nach jeder Runde die Zahl der bekannten öffentlichen Seiten, Links und "
            "URL-Prüfeinträge. Sobald keine neuen Einträge mehr entstehen, endet der Crawl automatisch.");
  add_check(6, "Alle noch ungeprueften Links nach dem Crawl pruefen",
            "Aktiv: Nach dem Public-Crawl werden alle URLs geprüft, die noch keinen Linkprüfstatus haben. Fehlende "
            "URLs werden nicht aus dem Index entfernt, sondern als missing_once oder missing_confirmed markiert.");

  const char* rounds_tip =
      "20 ist ein Sicherheitsdeckel, kein erwartetes Ziel. Der Tiefenscan bricht früher ab, sobald eine komplette "
      "Public-Crawl-Runde keine neuen Seiten, Links oder URL-Prüfeinträge mehr findet. Normalerweise sollte das "
      "deutlich vor Runde 20 passieren. Der Wert verhindert nur eine Endlosschleife, falls SessionNet durch wechselnde "
      "Parameter immer wieder scheinbar neue Links erzeugt.";
  tip(add_label(7, "Max. Crawl-Runden"), rounds_tip);
  tip(add_entry(7, "max_crawl_rounds", defaults.max_crawl_rounds), rounds_tip);
  add_label(8, "Link-Batch");
  tip(add_entry(8, "link_batch", defaults.link_batch),
      "Anzahl URLs, die pro Linkprüf-Durchlauf geprüft werden. Der Manager startet weitere Batches, bis keine "
      "ungeprüften Links mehr übrig sind. 500 ist ein kontrollierter Standardwert.");

  auto* rescan = new QGroupBox("Nachscan", this);
  auto* rescan_layout = new QGridLayout(rescan);
  auto* scope_label = new QLabel("Umfang", rescan);
  scope_ = new QComboBox(rescan);
  for (const auto& item : RESCAN_SCOPE_LABELS) scope_->addItem(QString::fromUtf8(item.label));
  // With free typing off, the text that fields() takes from the box is one of the labels in
  // RESCAN_SCOPE_LABELS.
  scope_->setEditable(false);
  tip(scope_label, SCOPE_TOOLTIP);
  tip(scope_, SCOPE_TOOLTIP);
  const char* days_tip =
      "Nur für 'Letzter Zeitraum': Anzahl Tage rückwärts ab heute. 56 Tage entsprechen acht Wochen und passen zur "
      "Nachscan-Frist nach einer Sitzung.";
  auto* days_label = new QLabel(QString::fromUtf8("Tage für Zeitraum"), rescan);
  auto* days = new QLineEdit(q(defaults.rescan_days), rescan);
  days->setObjectName("rescan_days");
  entries_.push_back(days);
  tip(days_label, days_tip);
  tip(days, days_tip);
  auto* limit_label = new QLabel("Limit (0 = ohne)", rescan);
  tip(limit_label,
      "Maximale Zahl nachzuscannender Sitzungen. 0 bedeutet bei 'Letzter Zeitraum' und 'Alle bekannten Sitzungen' "
      "ohne Limit. Bei 'Fällige Warteschlange' setzt der Manager intern einen sehr hohen Wert, damit daraus nicht "
      "versehentlich SQL LIMIT 0 wird.");
  auto* limit = new QLineEdit(q(defaults.rescan_limit), rescan);
  limit->setObjectName("rescan_limit");
  entries_.push_back(limit);
  tip(limit, "Maximale Zahl nachzuscannender Sitzungen. 0 bedeutet ohne Limit.");
  rescan_layout->addWidget(scope_label, 0, 0);
  rescan_layout->addWidget(scope_, 0, 1);
  rescan_layout->addWidget(days_label, 0, 2);
  rescan_layout->addWidget(days, 0, 3);
  rescan_layout->addWidget(limit_label, 0, 4);
  rescan_layout->addWidget(limit, 0, 5);
  rescan_layout->setColumnStretch(1, 1);
  grid->addWidget(rescan, 9, 0, 1, 4);

  panel_box_ = new QFrame(this);
  panel_box_->setObjectName("panel_box");
  auto* panel_layout = new QVBoxLayout(panel_box_);
  panel_layout->setContentsMargins(2, 2, 2, 2);
  // The message wraps at 850 px, its padding beside it, however narrow the window: its smallest
  // height then holds every line, and the window's smallest size holds the whole message.
  panel_label_ = new ui::WrappedLabel({}, 850 + 16, panel_box_);
  // The 16 px are the 8 px of padding left and right that paint_panel sets in the style sheet. If
  // that padding changes, both widths here must change with it, or the text no longer has its 850
  // px.
  panel_label_->setMinimumWidth(850 + 16);
  panel_label_->setObjectName("panel_label");
  panel_label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  QFont panel_font("Segoe UI", 10);
  panel_font.setBold(true);
  panel_label_->setFont(panel_font);
  panel_layout->addWidget(panel_label_);
  tip(panel_box_,
      "Zeigt den naechsten wichtigen Arbeitsschritt. Rot blinkend bedeutet: nicht parallel in die Datenbank "
      "schreiben oder nach Scan-Ende Wartung/Reports ausfuehren.");
  tip(panel_label_, "Zeigt konkret, was als naechstes zu tun ist.");
  // The first paint needs both the frame and the label to exist. It starts in the alarm colour;
  // the constructor's update_next_action turns it pale if the message is not important.
  paint_panel("#b00020", "white");
  grid->addWidget(panel_box_, 10, 0, 1, 4);

  auto* button_area = new QWidget(this);
  auto* buttons = new QGridLayout(button_area);
  buttons->setContentsMargins(0, 0, 0, 0);
  buttons->setHorizontalSpacing(8);
  buttons->setVerticalSpacing(4);
  // Six equal columns let the rows share one raster: six single buttons, then two of span 3, then
  // one of span 6.
  for (int column = 0; column < 6; ++column) buttons->setColumnStretch(column, 1);
  // Stores the button under its initial text, which stays its lookup key even if the visible text
  // changes later.
  auto add_button = [&](const char* text, int row, int column, int span, std::function<void()> command,
                        const char* tooltip) {
    auto* push = new QPushButton(QString::fromUtf8(text), button_area);
    connect(push, &QPushButton::clicked, this, std::move(command));
    tip(push, tooltip);
    buttons->addWidget(push, row, column, 1, span);
    buttons_.emplace_back(QString::fromUtf8(text), push);
    return push;
  };
  add_button("Tiefenscan fortsetzen", 0, 0, 1,
             [this] { start_process(deep_scan_arguments("continue", fields(), project_folder())); },
             "Startet den robusten Managerlauf zum Fortsetzen. Stale running-Markierungen werden geschlossen, "
             "variable Daten werden je nach Option neu gelesen, danach läuft der Public-Crawl bis stabil.");
  add_button("Neuen Tiefenscan starten", 0, 1, 1,
             [this] { start_process(deep_scan_arguments("deep-scan", fields(), project_folder())); },
             "Startet denselben vollständigen Managerlauf bewusst als neuen Tiefenscan. Vorhandene PDFs und "
             "Indexeinträge bleiben erhalten; neue oder geänderte Daten werden aktualisiert.");
  add_button("Nachscan starten", 0, 2, 1, [this] { start_process(rescan_arguments(fields(), project_folder())); },
             "Startet den Nachscan mit dem unter 'Umfang' gewählten Modus.");
  add_button("Status", 0, 3, 1, [this] { start_process(folder_arguments("status", project_folder())); },
             "Liest den aktuellen Datenbankstatus aus, ohne einen Scan zu starten.");
  // Kept as a pointer as well, because its visible text switches between "Pause" and "Fortsetzen".
  pause_button_ = add_button("Pause", 0, 4, 1, [this] { toggle_pause(); },
                             "Pausiert oder setzt den von dieser GUI gestarteten Tiefenscan-/Nachscan-Prozess fort. "
                             "Die App bleibt offen; Netzwerkabrufe und Verarbeitung werden angehalten, bis "
                             "Fortsetzen gedrückt wird.");
  add_button("Stop", 0, 5, 1, [this] { stop_process(); },
             "Beendet den aktuell von dieser GUI gestarteten Managerprozess samt Unterprozessen.");
  add_button("Wartung", 1, 0, 3, [this] { start_process(folder_arguments("maintain", project_folder())); },
             "Fuehrt nach einem beendeten Scan die Datenbankwartung aus: Dokumentablage pruefen, "
             "Versionen/Bewegungen protokollieren, externe Linklisten und Qualitaetsreport schreiben. Nicht parallel "
             "zum Scan starten.");
  add_button("Reports aktualisieren", 1, 3, 3,
             [this] { start_process(folder_arguments("reports", project_folder())); },
             "Schreibt stabile externe Linkreports sowie Scanstand-CSV und Scattergrafik neu. Das ist nach Wartung "
             "oder nach einem beendeten Scan sinnvoll.");
  add_button("Erstdaten aus URL-Liste abrufen / fortsetzen", 2, 0, 6,
             [this] { start_process(bootstrap_arguments(fields(), project_folder())); },
             "Baut eine neue Anwenderdatenbank aus der mitgelieferten Liste öffentlicher Sitzungs-URLs auf. Nach "
             "Abbruch kann derselbe Vorgang fortgesetzt werden; bereits vorhandene Sitzungen werden übersprungen.");
  grid->addWidget(button_area, 11, 0, 1, 4);

  log_ = new QPlainTextEdit(this);
  // Blocks typing only; append_log still writes, since it edits through a text cursor.
  log_->setReadOnly(true);
  log_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  log_->setWordWrapMode(QTextOption::WordWrap);
  // The log takes the height the other rows leave, some 20 lines in a window of its full size;
  // on a screen too low for that the window takes what the screen holds and the log keeps a few
  // lines at least, so no row above it and no part of it lies below the screen's edge.
  log_->setMinimumHeight(log_->fontMetrics().lineSpacing() * 5 + 8);
  grid->addWidget(log_, 12, 0, 1, 4);
  grid->setRowStretch(12, 1);
  // The window's full size where the screen holds it with the window manager's frame, else what
  // the screen holds; its smallest size is that of its rows.
  ui::fit_window(this, QSize(980, 780), QSize(0, 0));
}

// Takes the first image that loads. The project's folder comes before the shipped one, and inside
// a folder the scan icon comes before the general logo, so a project's general logo still wins
// over a shipped scan icon. A missing or unreadable file just moves the search on; if none loads,
// the label stays hidden and no window icon is set here.
void ScanManagerApp::load_logo() {
  std::vector<fs::path> folders = {options_.project_root / "assets" / "logo"};
  // A project folder without assets/ still shows the logo shipped beside the programs.
  if (!portal::program_resource_dir().empty()) folders.push_back(portal::program_resource_dir() / "assets" / "logo");
  for (const auto& folder : folders) {
    for (const char* name : {"quorvia-tiefenscan-icon.png", "quorvia-logo.png"}) {
      QImage image;
      if (!image.load(QString::fromStdString((folder / name).string())) || image.isNull()) continue;
      const int factor = logo_shrink_factor(image.width(), image.height());
      const QPixmap pixmap = QPixmap::fromImage(image.scaled(image.width() / factor, image.height() / factor,
                                                             Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
      logo_->setPixmap(pixmap);
      // Pins the label to the scaled image, so the layout can neither stretch nor clip it.
      logo_->setFixedSize(pixmap.size());
      logo_->show();
      setWindowIcon(QIcon(pixmap));
      return;
    }
  }
}

// Snapshot of the inputs as typed, with no checking here. Each name must match an object name set
// in build(), since entry() returns null for an unknown one and the result is used directly.
WindowFields ScanManagerApp::fields() const {
  WindowFields f;
  f.years = entry("years")->text().toStdString();
  f.months = entry("months")->text().toStdString();
  f.pause = entry("pause")->text().toStdString();
  f.status_every = entry("status_every")->text().toStdString();
  f.max_crawl_rounds = entry("max_crawl_rounds")->text().toStdString();
  f.link_batch = entry("link_batch")->text().toStdString();
  f.rescan_scope = scope_->currentText().toStdString();
  f.rescan_days = entry("rescan_days")->text().toStdString();
  f.rescan_limit = entry("rescan_limit")->text().toStdString();
  // Positions follow the add_check calls in build().
  f.refresh_variable_data = checks_[0]->isChecked();
  f.crawl_until_stable = checks_[1]->isChecked();
  f.check_all_links = checks_[2]->isChecked();
  return f;
}

// Resolved anew from the field's text on each call, so an edit takes effect without a separate
// apply step. options_.project_root only supplies the initial text and the logo folder.
fs::path ScanManagerApp::project_folder() const { return resolve_folder_field(folder_->text().toStdString()); }

// True until drain_output has processed the end marker, which can be slightly longer than the
// process itself lives.
bool ScanManagerApp::child_running() const { return child_ != nullptr; }

// Gives -1 when no child is registered.
pid_t ScanManagerApp::child_pid() const { return child_ ? child_->pid() : -1; }

// Compares with the text stored at creation, not the one now shown: "Pause" finds the pause button
// even while it reads "Fortsetzen". Returns null for an unknown label.
QPushButton* ScanManagerApp::button(const QString& text) const {
  for (const auto& [label, push] : buttons_)
    if (label == text) return push;
  return nullptr;
}

QLineEdit* ScanManagerApp::entry(const QString& name) const {
  for (auto* e : entries_)
    if (e->objectName() == name) return e;
  return nullptr;
}

// Compares the complete visible caption, so a reworded caption needs the same change in its
// callers.
QCheckBox* ScanManagerApp::check_box(const QString& text) const {
  for (auto* box : checks_)
    if (box->text() == text) return box;
  return nullptr;
}

// Adds no line break of its own; callers put "\n" where they want one. Text goes in through a copy
// of the pane's cursor moved to the end, so a passage the user has selected is not overwritten.
// The view then jumps to the bottom, also when the user had scrolled up.
void ScanManagerApp::append_log(const QString& text) {
  QTextCursor cursor = log_->textCursor();
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(text);
  log_->verticalScrollBar()->setValue(log_->verticalScrollBar()->maximum());
}

// One child at a time: child_ is the lock, set here on success and cleared only in drain_output.
// The message box covers calls that arrive although the start buttons are disabled.
void ScanManagerApp::start_process(const std::vector<std::string>& arguments) {
  if (child_) {
    options_.dialogs.information(this, TITLE, "Es laeuft bereits ein Vorgang.");
    return;
  }
  std::vector<std::string> words = {program_.string()};
  words.insert(words.end(), arguments.begin(), arguments.end());
  // The joined line is only for the reader of the log; the child gets its arguments as separate
  // strings, so spaces inside one need no quoting.
  append_log("\n$ " + q(text::join(words, " ")) + "\n");
  // The callbacks capture their own share of the queue and not `this`, because they can still fire
  // after the window is gone.
  std::shared_ptr<Queue> queue = queue_;
  ChildProcess::Callbacks callbacks;
  callbacks.on_line = [queue](const std::string& line) { queue->push(line + "\n"); };
  // The marker must follow the exit text: drain_output goes idle at the marker, and the exit code
  // should stand in the log before that. The callback does not touch child_ or widgets, which
  // belong to the UI thread.
  callbacks.on_exit = [queue](int code) {
    queue->push("\nProzess beendet mit ExitCode " + std::to_string(code) + "\n");
    queue->push(std::nullopt);
  };
  try {
    child_ = ChildProcess::start(program_, arguments, project_folder(), std::move(callbacks));
  } catch (const std::exception& error) {
    // child_ is still empty here, so the window stays idle and the user can start again at once.
    append_log("Prozess konnte nicht gestartet werden: " + QString::fromStdString(failure_text(error)) + "\n");
    return;
  }
  paused_ = false;
  // Must follow the assignment to child_, which update_maintenance_buttons reads to lock the
  // maintenance buttons.
  set_running(true);
}

// Empties the queue in one pass and switches the window to idle when it meets the end marker. With
// "a", "b", the exit text and the marker queued, the three texts go in as one insertion, then the
// window changes state, and the final flush finds nothing left.
void ScanManagerApp::drain_output() {
  // Lines go into the pane in one insertion per pass: a chatty child must not make the UI
  // thread redraw once per line.
  std::string pending;
  auto flush = [&] {
    if (pending.empty()) return;
    // Decoding happens on joined whole items, each ending in a line break, so no UTF-8 character
    // is split between two insertions.
    append_log(QString::fromUtf8(pending.data(), static_cast<qsizetype>(pending.size())));
    pending.clear();
  };
  for (auto& item : queue_->take()) {
    if (!item) {
      // Writes the child's last lines before the clean-up below can add its own message to the
      // log.
      flush();
      // Has to come before set_running(false): while child_ is set, the maintenance buttons would
      // stay disabled.
      child_.reset();
      set_running(false);
      // A child that had to be killed left its run "running"; now that it is gone, the run
      // is closed and the panel no longer holds maintenance back.
      close_dead_runs_of_folder();
      update_next_action();
      continue;
    }
    pending += *item;
  }
  flush();
}

// Acts on the child's whole process tree, so its subprocesses halt and continue with it. The state
// flips only after the call has succeeded; on an exception, flag and caption stay as they were and
// the next click tries the same action again.
void ScanManagerApp::toggle_pause() {
  if (!child_) return;
  // Copied first so that the signal sent, the error text and the new caption all rest on the same
  // decision.
  const bool resume = paused_;
  try {
    child_->with_live_pid([resume](pid_t pid) {
      if (resume) ProcessTree(pid).resume();
      else ProcessTree(pid).suspend();
    });
  } catch (const std::exception& error) {
    options_.dialogs.error(this, TITLE,
                           QString::fromUtf8(resume ? "Fortsetzen" : "Pausieren") +
                               QString::fromUtf8(" braucht die Prozessliste des Systems, die hier nicht lesbar ist: ") +
                               QString::fromStdString(failure_text(error)));
    return;
  }
  paused_ = !resume;
  pause_button_->setText(resume ? "Pause" : "Fortsetzen");
  append_log(resume ? "\nFortsetzen angefordert.\n" : "\nPause angefordert.\n");
}

// Requests the end but leaves child_ set, so no new run can start yet. The return to idle goes the
// normal way, through the end marker in drain_output.
void ScanManagerApp::stop_process() {
  if (!child_) return;
  process::terminate_child_tree(*child_);
  paused_ = false;
  pause_button_->setText("Pause");
  append_log("\nStop angefordert. Prozess wird beendet.\n");
}

// Points the process-wide project root at the folder in the field first, so the check applies to
// the project the user sees. Exceptions end in the log because this runs in the constructor and in
// a timer slot, where Qt does not support letting them escape.
void ScanManagerApp::close_dead_runs_of_folder() {
  try {
    portal::set_project_root(project_folder());
    // Stays silent when nothing was closed, which keeps the log free of a line after each ordinary
    // run.
    if (const std::int64_t closed = close_dead_runs(); closed > 0) append_log("\n" + q(stale_runs_closed_line(closed)) + "\n");
  } catch (const std::exception& error) {
    append_log(QString::fromUtf8("\nOffene Läufe konnten nicht geprüft werden: ") +
               QString::fromStdString(failure_text(error)) + "\n");
  }
}

// Switches the controls between idle and running. It does not touch child_, so callers must set or
// reset that first for the maintenance buttons to come out right.
void ScanManagerApp::set_running(bool running) {
  for (const char* name : START_BUTTONS) button(QString::fromUtf8(name))->setEnabled(!running);
  button("Pause")->setEnabled(running);
  button("Stop")->setEnabled(running);
  // Going idle also clears a pause, so the next child starts with the caption "Pause" even if the
  // last one ended while paused.
  if (!running) {
    paused_ = false;
    pause_button_->setText("Pause");
  }
  update_maintenance_buttons();
}

// Needs both conditions because they cover different cases: child_ stands for this window's own
// process, even a mere status query, while data_run_running_ comes from the history file and also
// covers a scan started elsewhere.
void ScanManagerApp::update_maintenance_buttons() {
  const bool enabled = !child_ && !data_run_running_;
  button("Wartung")->setEnabled(enabled);
  button("Reports aktualisieren")->setEnabled(enabled);
}

// Rereads the history of the folder now in the field, so both a scan's progress and an edited
// folder show up at the next timer tick. The flags are stored before the buttons are updated,
// since those depend on data_run_running_.
void ScanManagerApp::update_next_action() {
  const NextAction action = next_action_for(project_folder());
  data_run_running_ = action.data_run_running;
  important_ = action.important;
  panel_label_->setText(q(action.text));
  // Important messages are left to blink(), which would otherwise fight with this refresh over the
  // colour. Once the message is no longer important, blink() stops painting and this line restores
  // the calm look.
  if (!important_) paint_panel("#fff3cd", "#242625");
  update_maintenance_buttons();
}

// Alternates between two reds while the message is important; with the timer at 700 ms a full
// cycle takes 1.4 seconds.
void ScanManagerApp::blink() {
  if (!important_) return;
  blink_on_ = !blink_on_;
  paint_panel(blink_on_ ? "#b00020" : "#ff3b30", "white");
}

void ScanManagerApp::paint_panel(const QString& background, const QString& foreground) {
  // Setting a style sheet makes Qt restyle the widget, so the periodic refresh skips it when the
  // colours are unchanged.
  if (background == panel_background_ && foreground == panel_foreground_) return;
  panel_background_ = background;
  panel_foreground_ = foreground;
  // The selector names the object because QLabel derives from QFrame: a plain QFrame rule would
  // also put the border on the label inside.
  panel_box_->setStyleSheet("QFrame#panel_box { background: " + background + "; border: 2px solid " + foreground +
                            "; }");
  panel_label_->setStyleSheet("QLabel#panel_label { background: " + background + "; color: " + foreground +
                              "; padding: 7px 8px; border: none; }");
}

}  // namespace quorvia::scan
