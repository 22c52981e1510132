// Construction, layout and the shell operations of the main window: header with project folder
// field, policy and software-update banners, the tab area with its 24 pages, the long-operation
// bar with learned durations, the status line, the menu with Info and help, the folder picker
// and the two ways of reporting a failure without a dialog.
#include "desktop/portal_desktop_app.h"

#include <QApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QGroupBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <cmath>
#include <pthread.h>
#include <sys/stat.h>
#include <thread>
#include <nlohmann/json.hpp>

#include "desktop/app_constants.h"
#include "desktop/database_readiness.h"
#include "desktop/startup.h"
#include "desktop/tooltip.h"
#include "portal/common/errors.h"
#include "portal/common/text.h"
#include "portal/read/status_summary.h"
#include "portal/store/db.h"
#include "portal/store/settings.h"

namespace quorvia::desktop {

namespace {

using Json = nlohmann::ordered_json;

double steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

QString q(const std::string& value) { return QString::fromStdString(value); }

// Half-to-even rounding of whole seconds, as the time texts show them.
long long round_even(double value) { return static_cast<long long>(std::nearbyint(value)); }

}  // namespace

Prompts default_prompts() {
  Prompts prompts;
  prompts.choose_folder = [](QWidget* parent, const QString& start) -> std::optional<QString> {
    QFileDialog dialog(parent, "Datenordner auswählen", start);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setLabelText(QFileDialog::Accept, "Auswählen");
    dialog.setLabelText(QFileDialog::Reject, "Abbrechen");
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().front();
  };
  prompts.ask_yes_no_cancel = [](QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Question, APP_TITLE, text, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                    parent);
    box.setButtonText(QMessageBox::Yes, "Ja");
    box.setButtonText(QMessageBox::No, "Nein");
    box.setButtonText(QMessageBox::Cancel, "Abbrechen");
    box.setDefaultButton(QMessageBox::Yes);
    box.setEscapeButton(QMessageBox::Cancel);
    const int answer = box.exec();
    if (answer == QMessageBox::Yes) return Prompts::Answer::Yes;
    if (answer == QMessageBox::No) return Prompts::Answer::No;
    return Prompts::Answer::Cancel;
  };
  prompts.ask_warning_yes_no = [](QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Warning, APP_TITLE, text, QMessageBox::Yes | QMessageBox::No, parent);
    box.setButtonText(QMessageBox::Yes, "Ja");
    box.setButtonText(QMessageBox::No, "Nein");
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
  };
  prompts.error_box = [](QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Critical, APP_TITLE, text, QMessageBox::Ok, parent);
    box.exec();
  };
  return prompts;
}

const std::vector<std::string>& tab_labels() {
  static const std::vector<std::string> labels = {
      "Dokumente",      "Sitzungen",       "Bebauungspläne", "Haushalt / Finanzen", "Kredite",
      "Satzungen",      "Abstimmungen",    "Beschlüsse",     "Fristen",             "Logische Widersprüche",
      "Mandatsträger",  "Personenprüfung", "Wahlperioden",   "Mandatshistorie",     "Teilnahme",
      "Datenqualität",  "Sitzungszeiten",  "Ranglisten",     "Gremien",             "Links",
      "Änderungen",     "Berichte",        "Update / Scan",  "Protokoll"};
  return labels;
}

int logo_factor(int width, int height) {
  int factor = 1;
  while (width / factor > 56 || height / factor > 56) factor *= 2;
  return factor;
}

struct PortalDesktopApp::Impl {
  AppOptions options;
  Json settings = Json::object();
  QPointer<QMainWindow> window;
  QLineEdit* project_root = nullptr;
  QLabel* policy_label = nullptr;
  QLabel* software_policy_label = nullptr;
  QTabWidget* notebook = nullptr;
  QPlainTextEdit* scan_log = nullptr;
  QLabel* status_label = nullptr;
  QWidget* operation_frame = nullptr;
  QProgressBar* operation_bar = nullptr;
  QLabel* operation_text = nullptr;
  QLabel* operation_detail = nullptr;
  QImage logo;
  bool suppress_initial_foreground = false;
  QWidget* update_tab = nullptr;
  QProgressBar* transfer_percent = nullptr;
  QLabel* transfer_text = nullptr;
  QLabel* transfer_detail = nullptr;

  int operation_token = 0;
  double operation_started = 0.0;
  double operation_expected = 30.0;
  std::string operation_label;
  double operation_percent = 0.0;

  double now() const { return options.monotonic ? options.monotonic() : steady_seconds(); }
};

PortalDesktopApp::PortalDesktopApp(AppOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  impl_->suppress_initial_foreground = impl_->options.smoke_start;
  write_startup_event("GUI-Aufbau gestartet.");
  impl_->settings = Json::parse(load_settings_text(), nullptr, false);
  if (!impl_->settings.is_object()) impl_->settings = Json::object();
  std::string root;
  if (auto it = impl_->settings.find("project_root"); it != impl_->settings.end() && it->is_string())
    root = it->get<std::string>();
  if (text::strip(root).empty()) root = default_project_root().string();
  configure_project_root(root);

  auto* window = new QMainWindow();
  window->setAttribute(Qt::WA_DeleteOnClose, false);
  impl_->window = window;
  write_startup_event("Tk-Hauptfenster erzeugt.");
  window->setWindowTitle(QString("%1 (%2)").arg(APP_TITLE, APP_SUBTITLE));
  window->resize(1280, 820);
  window->setMinimumSize(980, 640);

  // Logo: the icon file first, then the logo, each reduced to at most 56 pixels a side.
  for (const char* name : {"quorvia-tiefenscan-icon.png", "quorvia-logo.png"}) {
    auto path = resource_path({"assets", "logo", name});
    if (!path) continue;
    QImage image(QString::fromStdString(path->string()));
    if (image.isNull()) continue;
    const int factor = logo_factor(image.width(), image.height());
    if (factor == 1) {
      impl_->logo = image;
    } else {
      QImage reduced(image.width() / factor + (image.width() % factor ? 1 : 0),
                     image.height() / factor + (image.height() % factor ? 1 : 0), image.format());
      for (int y = 0; y < reduced.height(); ++y)
        for (int x = 0; x < reduced.width(); ++x) reduced.setPixel(x, y, image.pixel(x * factor, y * factor));
      impl_->logo = reduced;
    }
    break;
  }

  auto* menu = window->menuBar()->addMenu("Hilfe");
  menu->addAction("Ausführliche Hilfe", [this] { show_help(); });
  menu->addSeparator();
  menu->addAction("Info", [this] { show_info(); });

  auto* central = new QWidget(window);
  auto* rows = new QVBoxLayout(central);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);

  // Row 0: header.
  auto* header = new QWidget(central);
  auto* header_grid = new QGridLayout(header);
  header_grid->setContentsMargins(10, 8, 10, 8);
  header_grid->setColumnStretch(2, 1);
  if (!impl_->logo.isNull()) {
    auto* logo = new QLabel(header);
    logo->setPixmap(QPixmap::fromImage(impl_->logo));
    header_grid->addWidget(logo, 0, 0, 2, 1);
    header_grid->setColumnMinimumWidth(0, impl_->logo.width() + 10);
    window->setWindowIcon(QIcon(QPixmap::fromImage(impl_->logo)));
  }
  auto* title = new QLabel(APP_TITLE, header);
  QFont title_font = title->font();
  title_font.setPointSize(15);
  title_font.setBold(true);
  title->setFont(title_font);
  header_grid->addWidget(title, 0, 1);
  header_grid->addWidget(new QLabel(APP_SUBTITLE, header), 1, 1);
  impl_->project_root = new QLineEdit(QString::fromStdString(root), header);
  header_grid->addWidget(impl_->project_root, 0, 2, 2, 1);
  header_grid->setColumnMinimumWidth(2, 200);
  auto* pick = button(header, "...", [this] { choose_root(); }, "Einen anderen vorhandenen Datenordner auswählen.");
  pick->setFixedWidth(pick->fontMetrics().horizontalAdvance("0000") + 16);
  header_grid->addWidget(pick, 0, 3, 2, 1);
  auto* status = button(header, "Status", [this] {
    if (refresh_all) refresh_all();
  }, "Status, Filterwerte und die aktuell geöffnete Tabelle neu aus der lokalen Datenbank laden.");
  header_grid->addWidget(status, 0, 4, 2, 1);
  rows->addWidget(header);

  // Rows 1 and 2: the banners.
  auto banner = [central](const char* background, const char* colour) {
    auto* label = new QLabel(central);
    label->setStyleSheet(QString("QLabel { background: %1; color: %2; padding: 6px 10px; font-weight: bold; }")
                             .arg(background, colour));
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setWordWrap(true);
    return label;
  };
  impl_->policy_label = banner("#fff0f0", "#a74035");
  impl_->policy_label->setMinimumHeight(impl_->policy_label->fontMetrics().height() + 12);
  auto* banner_box = new QVBoxLayout();
  banner_box->setContentsMargins(10, 0, 10, 6);
  banner_box->addWidget(impl_->policy_label);
  impl_->software_policy_label = banner("#fff6d9", "#7a4b00");
  impl_->software_policy_label->hide();
  banner_box->addWidget(impl_->software_policy_label);
  rows->addLayout(banner_box);

  // Row 3: the tab area. The pages are filled by the views as they are built.
  auto* tab_shell = new QWidget(central);
  auto* tab_layout = new QVBoxLayout(tab_shell);
  tab_layout->setContentsMargins(10, 0, 10, 8);
  impl_->notebook = new QTabWidget(tab_shell);
  impl_->notebook->setUsesScrollButtons(true);
  for (const auto& label : tab_labels()) {
    auto* page = new QWidget(impl_->notebook);
    page->setObjectName(QString::fromStdString("tab:" + label));
    if (label == "Update / Scan") {
      build_update_tab(page);
      impl_->notebook->addTab(page, QString::fromStdString(label));
      continue;
    }
    auto* page_layout = new QVBoxLayout(page);
    auto* note = new QLabel(QString("Die Ansicht „%1“ ist in dieser Version noch nicht verfügbar.").arg(q(label)), page);
    note->setAlignment(Qt::AlignCenter);
    page_layout->addWidget(note);
    impl_->notebook->addTab(page, QString::fromStdString(label));
  }
  tab_layout->addWidget(impl_->notebook);
  rows->addWidget(tab_shell, 1);
  build_wrapped_tab_bar();
  QObject::connect(impl_->notebook, &QTabWidget::currentChanged, window, [this] { on_tab_changed(); });

  // Row 4: the long-operation bar, hidden until the first operation.
  impl_->operation_frame = new QWidget(central);
  auto* operation_grid = new QGridLayout(impl_->operation_frame);
  operation_grid->setContentsMargins(10, 4, 10, 4);
  operation_grid->setColumnStretch(0, 1);
  impl_->operation_bar = new QProgressBar(impl_->operation_frame);
  impl_->operation_bar->setRange(0, 100);
  impl_->operation_bar->setTextVisible(false);
  operation_grid->addWidget(impl_->operation_bar, 0, 0);
  impl_->operation_text = new QLabel(impl_->operation_frame);
  impl_->operation_text->setFixedWidth(impl_->operation_text->fontMetrics().horizontalAdvance(QString(34, '0')));
  operation_grid->addWidget(impl_->operation_text, 0, 1);
  impl_->operation_detail = new QLabel(impl_->operation_frame);
  operation_grid->addWidget(impl_->operation_detail, 1, 0, 1, 2);
  impl_->operation_frame->hide();
  rows->addWidget(impl_->operation_frame);

  // Row 5: the status line.
  impl_->status_label = new QLabel("Status wird geladen...", central);
  impl_->status_label->setContentsMargins(10, 4, 10, 4);
  rows->addWidget(impl_->status_label);

  window->setCentralWidget(central);
  write_startup_event("Bedienoberfläche aufgebaut.");

  refresh_all = [this] { check_database(); };
  if (impl_->options.arm_timers) {
    QTimer::singleShot(20, window, [this] { show_initial_window(); });
    if (!impl_->options.smoke_start)
      QTimer::singleShot(700, window, [this] {
        if (refresh_all) refresh_all();
      });
  }
}

PortalDesktopApp::~PortalDesktopApp() {
  // Pages leaving the tab widget change its selection; nothing may load while the window goes.
  if (impl_->notebook) QObject::disconnect(impl_->notebook, &QTabWidget::currentChanged, nullptr, nullptr);
  if (impl_->window) delete impl_->window.data();
}

QMainWindow* PortalDesktopApp::window() const { return impl_->window; }

QPushButton* PortalDesktopApp::button(QWidget* parent, const QString& text, std::function<void()> command,
                                      const QString& tooltip) {
  auto* push = new QPushButton(text, parent);
  QObject::connect(push, &QPushButton::clicked, push, [command = std::move(command)] {
    if (command) command();
  });
  new ToolTip(push, tooltip);
  return push;
}

std::string PortalDesktopApp::format_eta(double seconds) {
  long long total = std::max(0LL, round_even(seconds));
  const long long hours = total / 3600, minutes = (total % 3600) / 60, rest = total % 60;
  char buffer[48];
  if (hours > 0)
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", hours, minutes, rest);
  else
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld", minutes, rest);
  return buffer;
}

int PortalDesktopApp::begin_operation(const std::string& label, double expected_seconds) {
  Impl& s = *impl_;
  ++s.operation_token;
  s.operation_label = label;
  s.operation_started = s.now();
  double expected = expected_seconds;
  auto durations = s.settings.find("operation_durations");
  if (durations != s.settings.end() && durations->is_object()) {
    auto stored = durations->find(label);
    if (stored != durations->end() && stored->is_number() && stored->get<double>() != 0.0) expected = stored->get<double>();
  }
  s.operation_expected = std::max(1.0, expected);
  s.operation_frame->show();
  update_operation(s.operation_token, 0, 100, "Vorgang wird vorbereitet.");
  return s.operation_token;
}

void PortalDesktopApp::post_operation_progress(int token, double current, double total, const std::string& message) {
  QPointer<QMainWindow> window = impl_->window;
  if (!window) return;
  QMetaObject::invokeMethod(
      window,
      [this, window, token, current, total, message] {
        if (window) update_operation(token, current, total, message);
      },
      Qt::QueuedConnection);
}

void PortalDesktopApp::update_operation(int token, double current, double total, const std::string& message) {
  Impl& s = *impl_;
  if (token != s.operation_token) return;
  const long long whole_total = std::max(1LL, static_cast<long long>(std::trunc(total)));
  const long long whole_current = std::clamp(static_cast<long long>(std::trunc(current)), 0LL, whole_total);
  const double percent = static_cast<double>(whole_current) * 100.0 / static_cast<double>(whole_total);
  const double elapsed = std::max(0.0, s.now() - s.operation_started);
  double remaining;
  if (whole_current > 0 && whole_current < whole_total && elapsed > 0.2)
    remaining = elapsed * static_cast<double>(whole_total - whole_current) / static_cast<double>(whole_current);
  else if (whole_current >= whole_total)
    remaining = 0;
  else
    remaining = std::max(0.0, s.operation_expected - elapsed);
  const QString end = QDateTime::currentDateTime().addMSecs(static_cast<qint64>(remaining * 1000)).toString("HH:mm:ss");
  s.operation_percent = percent;
  s.operation_bar->setValue(static_cast<int>(percent));
  s.operation_text->setText(QString("%1: %2 %").arg(q(s.operation_label)).arg(static_cast<long long>(std::nearbyint(percent))));
  s.operation_detail->setText(QString("%1 ETA %2 | Ende %3").arg(q(message), q(format_eta(remaining)), end));
}

void PortalDesktopApp::finish_operation(int token, const std::string& message) {
  Impl& s = *impl_;
  if (token != s.operation_token) return;
  update_operation(token, 100, 100, message);
  const double elapsed = std::max(0.1, s.now() - s.operation_started);
  const double rounded = std::nearbyint(elapsed * 10.0) / 10.0;
  auto durations = s.settings.find("operation_durations");
  if (durations == s.settings.end()) {
    s.settings["operation_durations"] = Json::object();
    durations = s.settings.find("operation_durations");
  }
  if (durations->is_object()) {
    (*durations)[s.operation_label] = rounded;
    try {
      save_settings();
    } catch (const std::exception& error) {
      show_error("Einstellungen", QString::fromStdString(error.what()));
    }
  }
  QPointer<QMainWindow> window = s.window;
  QTimer::singleShot(1400, window, [this, token] {
    if (token == impl_->operation_token) impl_->operation_frame->hide();
  });
}

void PortalDesktopApp::fail_operation(int token, const std::string& message) {
  Impl& s = *impl_;
  if (token != s.operation_token) return;
  s.operation_text->setText(q(s.operation_label) + ": Fehler");
  s.operation_detail->setText(q(message));
  QTimer::singleShot(5000, s.window, [this, token] {
    if (token == impl_->operation_token) impl_->operation_frame->hide();
  });
}

bool PortalDesktopApp::operation_bar_visible() const { return !impl_->operation_frame->isHidden(); }
double PortalDesktopApp::operation_percent() const { return impl_->operation_percent; }
QString PortalDesktopApp::operation_text() const { return impl_->operation_text->text(); }
QString PortalDesktopApp::operation_detail() const { return impl_->operation_detail->text(); }
double PortalDesktopApp::operation_expected_seconds() const { return impl_->operation_expected; }

void PortalDesktopApp::show_initial_window() {
  if (impl_->suppress_initial_foreground) {
    close_startup_splash();
    return;
  }
  QMainWindow* window = impl_->window;
  if (!window) return;
  window->showNormal();
  window->raise();
  window->setWindowFlag(Qt::WindowStaysOnTopHint, true);
  window->show();
  window->activateWindow();
  QTimer::singleShot(250, window, [this] { clear_initial_topmost(); });
  close_startup_splash();
  write_startup_event("Hauptfenster sichtbar in den Vordergrund gesetzt.");
}

void PortalDesktopApp::clear_initial_topmost() {
  if (!impl_->window) return;
  impl_->window->setWindowFlag(Qt::WindowStaysOnTopHint, false);
  impl_->window->show();
  write_startup_event("Temporärer Vordergrundstatus aufgehoben.");
}

// This build has no packaging splash screen; closing one that is not there is no error.
void PortalDesktopApp::close_startup_splash() {}

void PortalDesktopApp::show_info() {
  QDialog dialog(impl_->window);
  dialog.setWindowTitle("Info");
  dialog.setModal(true);
  auto* grid = new QGridLayout(&dialog);
  grid->setContentsMargins(18, 18, 18, 18);
  if (!impl_->logo.isNull()) {
    auto* logo = new QLabel(&dialog);
    logo->setPixmap(QPixmap::fromImage(impl_->logo));
    grid->addWidget(logo, 0, 0, 5, 1, Qt::AlignTop);
    grid->setColumnMinimumWidth(0, impl_->logo.width() + 14);
  }
  auto* title = new QLabel(APP_TITLE, &dialog);
  title->setStyleSheet("font-family: 'Segoe UI'; font-size: 13pt; font-weight: bold;");
  grid->addWidget(title, 0, 1);
  auto* subtitle = new QLabel(APP_SUBTITLE, &dialog);
  subtitle->setContentsMargins(0, 10, 0, 0);
  grid->addWidget(subtitle, 1, 1);
  auto link = [&dialog](const QString& shown, const QString& target) {
    auto* label = new QLabel(QString("<a href=\"%1\" style=\"color:#0066cc\">%2</a>").arg(target.toHtmlEscaped(), shown.toHtmlEscaped()), &dialog);
    label->setTextFormat(Qt::RichText);
    label->setTextInteractionFlags(Qt::TextBrowserInteraction);
    label->setOpenExternalLinks(true);
    label->setCursor(Qt::PointingHandCursor);
    return label;
  };
  grid->addWidget(link(APP_WEBSITE, APP_WEBSITE), 2, 1);
  grid->addWidget(link(APP_CONTACT, QString("mailto:") + APP_CONTACT), 3, 1);
  auto* version = new QLabel(QString("Version ") + APP_VERSION, &dialog);
  version->setStyleSheet("color: #666666; font-family: 'Segoe UI'; font-size: 8pt;");
  grid->addWidget(version, 4, 1);
  auto* close = button(&dialog, "Schließen", [&dialog] { dialog.accept(); }, "Dieses Infofenster schließen.");
  grid->addWidget(close, 5, 1, Qt::AlignRight);
  grid->setRowMinimumHeight(5, close->sizeHint().height() + 16);
  dialog.setFixedSize(dialog.sizeHint());
  dialog.exec();
}

void PortalDesktopApp::show_help() {
  QDialog dialog(impl_->window);
  dialog.setWindowTitle("Ausführliche Hilfe");
  dialog.setModal(true);
  dialog.resize(760, 640);
  dialog.setMinimumSize(560, 420);
  auto* layout = new QVBoxLayout(&dialog);
  layout->setContentsMargins(12, 12, 12, 12);
  auto* area = new QPlainTextEdit(&dialog);
  area->setReadOnly(true);
  area->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  area->setStyleSheet("QPlainTextEdit { font-family: 'Segoe UI'; font-size: 10pt; padding: 10px 12px; }");
  area->setPlainText(help_text());
  layout->addWidget(area, 1);
  auto* close = button(&dialog, "Schließen", [&dialog] { dialog.accept(); }, "Dieses Hilfefenster schließen.");
  layout->addSpacing(12);
  layout->addWidget(close, 0, Qt::AlignRight);
  dialog.exec();
}

void PortalDesktopApp::choose_root() {
  if (!impl_->options.prompts.choose_folder) return;
  auto chosen = impl_->options.prompts.choose_folder(impl_->window, impl_->project_root->text());
  if (!chosen || chosen->isEmpty()) return;
  impl_->project_root->setText(*chosen);
  configure_project_root(chosen->toStdString());
  impl_->settings["project_root"] = chosen->toStdString();
  try {
    save_settings();
  } catch (const std::exception& error) {
    show_error("Einstellungen", QString::fromStdString(error.what()));
    return;
  }
  if (refresh_all) refresh_all();
}

void PortalDesktopApp::write_log(const QString& text) {
  QPlainTextEdit* log = impl_->scan_log;
  if (!log) return;
  QTextCursor cursor = log->textCursor();
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(text);
  log->verticalScrollBar()->setValue(log->verticalScrollBar()->maximum());
}

void PortalDesktopApp::show_error(const QString& title, const QString& failure) {
  write_log(QString("\nFehler %1: %2\n").arg(title, failure));
  impl_->status_label->setText(QString("Fehler %1: %2").arg(title, failure));
}

QString PortalDesktopApp::project_root_text() const { return impl_->project_root->text(); }
void PortalDesktopApp::set_project_root_text(const QString& text) { impl_->project_root->setText(text); }
QString PortalDesktopApp::status_text() const { return impl_->status_label->text(); }
void PortalDesktopApp::set_status_text(const QString& text) { impl_->status_label->setText(text); }
QString PortalDesktopApp::policy_text() const { return impl_->policy_label->text(); }
void PortalDesktopApp::set_policy_text(const QString& text) { impl_->policy_label->setText(text); }
QTabWidget* PortalDesktopApp::notebook() const { return impl_->notebook; }
QPlainTextEdit* PortalDesktopApp::scan_log() const { return impl_->scan_log; }
std::string PortalDesktopApp::settings_json() const { return impl_->settings.dump(); }
void PortalDesktopApp::save_settings() { save_settings_text(impl_->settings.dump()); }

std::string PortalDesktopApp::setting_json(const std::string& key) const {
  auto it = impl_->settings.find(key);
  return it == impl_->settings.end() ? std::string() : it->dump();
}

void PortalDesktopApp::set_setting_json(const std::string& key, const std::string& json_text) {
  impl_->settings[key] = Json::parse(json_text);
}

// The tab "Update / Scan": the policy text, the scan dashboard and the scan log. The run
// buttons, the document stock, deep-scan, data-update and backup groups and the report buttons
// join it with the operations they start.
void PortalDesktopApp::build_update_tab(QWidget* page) {
  impl_->update_tab = page;
  auto* grid = new QGridLayout(page);
  grid->setContentsMargins(10, 10, 10, 10);
  grid->setColumnStretch(0, 1);
  auto* policy = new QLabel(
      "Update-Politik: Die Datenbank soll spätestens alle 7 Tage nachgeprüft werden. Der tägliche Vorscan prüft "
      "alle bekannten und neu veröffentlichten zukünftigen Sitzungen bis Ende des Folgejahres auf neue Dokumente. "
      "Anschließend startet der Nachscan 8 Wochen vor dem letzten erfolgreichen Datenabruf. Der Tiefenscan kann "
      "bewusst gestartet und über den Stopp-Knopf abgebrochen werden.",
      page);
  policy->setWordWrap(true);
  policy->setMaximumWidth(980);
  grid->addWidget(policy, 0, 0);

  auto* progress = new QGroupBox("Scanfortschritt", page);
  auto* progress_grid = new QGridLayout(progress);
  progress_grid->setColumnStretch(0, 1);
  impl_->transfer_percent = new QProgressBar(progress);
  impl_->transfer_percent->setRange(0, 100);
  impl_->transfer_percent->setValue(0);
  progress_grid->addWidget(impl_->transfer_percent, 0, 0);
  impl_->transfer_text = new QLabel("Noch kein Erstabruf gestartet.", progress);
  progress_grid->addWidget(impl_->transfer_text, 1, 0);
  impl_->transfer_detail = new QLabel("Noch kein Scan gestartet.", progress);
  progress_grid->addWidget(impl_->transfer_detail, 2, 0);
  grid->addWidget(progress, 6, 0);

  impl_->scan_log = new QPlainTextEdit(page);
  impl_->scan_log->setObjectName("scan_log");
  impl_->scan_log->setReadOnly(true);
  impl_->scan_log->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  impl_->scan_log->setMinimumHeight(impl_->scan_log->fontMetrics().lineSpacing() * 18 + 12);
  grid->addWidget(impl_->scan_log, 7, 0);
  grid->setRowStretch(7, 1);
}

QString PortalDesktopApp::transfer_text() const { return impl_->transfer_text->text(); }
QString PortalDesktopApp::transfer_detail() const { return impl_->transfer_detail->text(); }
QWidget* PortalDesktopApp::update_tab() const { return impl_->update_tab; }

namespace {

// The kind of a failure as the event lines name it.
std::string failure_kind(const std::exception& error) {
  if (dynamic_cast<const portal::DatabaseError*>(&error)) return "DatabaseError";
  if (dynamic_cast<const DatabaseFormatError*>(&error)) return "DatabaseFormatError";
  if (dynamic_cast<const std::filesystem::filesystem_error*>(&error)) return "OSError";
  return "Fehler";
}

std::string comma_number(std::int64_t value) {
  std::string text = format_de_number(value);
  for (char& c : text)
    if (c == '.') c = ',';
  return text;
}

}  // namespace

void PortalDesktopApp::check_database() {
  Impl& s = *impl_;
  if (software_update_blocked) return;
  if (database_busy) {
    s.status_label->setText("Datenbank wird bereits vorbereitet...");
    return;
  }
  const std::string root = s.project_root->text().toStdString();
  try {
    configure_project_root(root);
    s.settings["project_root"] = root;
    save_settings();
  } catch (const std::exception& error) {
    show_error("Einstellungen", QString::fromStdString(error.what()));
  }
  loaded_tabs.clear();
  clear_tab_counts();
  subject_refresh_complete = false;

  DatabaseState state;
  try {
    state = inspect_database();
  } catch (const std::exception& error) {
    finish_database_refresh(false, failure_kind(error) + ": " + error.what());
    return;
  }
  if (!confirm_database_action(state)) return;

  database_busy = true;
  database_operation_token = begin_operation("Datenbankprüfung", 45.0);
  s.status_label->setText("Datenbank wird geprüft...");
  s.policy_label->setText("Datenbankformat und Suchindizes werden geprüft.");

  const int token = database_operation_token;
  QPointer<QMainWindow> window = s.window;
  std::thread worker([this, window, token, root] {
    ::pthread_setname_np(::pthread_self(), std::string("QuorviaDatabaseInit").substr(0, 15).c_str());
    int count = 0;
    auto progress = [&](const std::string& message) {
      write_startup_event(message);
      ++count;
      post_operation_progress(token, std::min(92, 5 + 6 * count), 100, message);
      QMetaObject::invokeMethod(
          window,
          [this, window, message] {
            if (window) update_database_progress(message);
          },
          Qt::QueuedConnection);
    };
    bool created = false;
    std::optional<std::string> failure;
    try {
      created = ensure_database_available(root, progress);
    } catch (const std::exception& error) {
      failure = failure_kind(error) + ": " + error.what();
    }
    QMetaObject::invokeMethod(
        window,
        [this, window, created, failure] {
          if (window) finish_database_refresh(created, failure);
        },
        Qt::QueuedConnection);
  });
  worker.detach();
}

bool PortalDesktopApp::confirm_database_action(const DatabaseState& state) {
  Impl& s = *impl_;
  if (!state.exists || !(state.needs_upgrade || state.newer)) return true;
  const std::string size = format_database_size(state.size);
  const std::string version = std::to_string(state.version);
  const std::string description =
      state.newer ? "Die vorhandene Datenbank (" + size + ") hat das neuere Format " + version +
                        ". Diese Programmversion unterstützt Format " + version + " nicht."
                  : "Eine vorhandene Datenbank (" + size + ") im älteren Format " + version +
                        " wurde gefunden. Benötigt wird Format 15.";
  const QString question = q(description) +
                           "\n\nJa: Datenbank behalten und automatisch aktualisieren.\n"
                           "Nein: Datenbank löschen und leer neu anlegen.\n"
                           "Abbrechen: Keine Änderung vornehmen.";
  auto answer = s.options.prompts.ask_yes_no_cancel ? s.options.prompts.ask_yes_no_cancel(s.window, question)
                                                    : Prompts::Answer::Cancel;
  auto error_box = [&s](const QString& text) {
    if (s.options.prompts.error_box) s.options.prompts.error_box(s.window, text);
  };
  if (answer == Prompts::Answer::Cancel) {
    s.status_label->setText("Datenbankprüfung abgebrochen");
    s.policy_label->setText("Die vorhandene Datenbank wurde nicht verändert.");
    write_startup_event("Datenbankauswahl abgebrochen; Datenbank blieb unverändert.");
    return false;
  }
  if (answer == Prompts::Answer::Yes) {
    if (state.newer) {
      error_box("Diese Datenbank kann nur mit einer neueren Programmversion geöffnet werden.");
      return false;
    }
    write_startup_event("Datenbankformat " + version + " wird auf 15 aktualisiert; Größe " + size + ".");
    return true;
  }
  const bool confirmed =
      s.options.prompts.ask_warning_yes_no &&
      s.options.prompts.ask_warning_yes_no(s.window,
                                           "Soll die vorhandene Datenbank wirklich endgültig gelöscht werden?\n\n"
                                           "Heruntergeladene Dokumentdateien bleiben erhalten. Die Suchdatenbank muss "
                                           "anschließend neu aufgebaut werden.");
  if (!confirmed) {
    s.status_label->setText("Datenbank blieb erhalten");
    write_startup_event("Löschen der Datenbank nicht bestätigt.");
    return false;
  }
  const QString refused = "Die Datenbank konnte nicht gelöscht werden. Möglicherweise verwendet noch ein anderer "
                          "Prozess die Datei.\n\n";
  // Removing a file that a scan manager still writes succeeds here and loses its work, so a
  // database in use is refused before anything is removed.
  if (auto reason = database_in_use_reason()) {
    error_box(refused + q(*reason));
    write_startup_event("FEHLER beim Löschen der Datenbank: DatabaseInUse: " + *reason);
    return false;
  }
  try {
    delete_database_files();
  } catch (const std::exception& error) {
    error_box(refused + q(error.what()));
    write_startup_event("FEHLER beim Löschen der Datenbank: " + failure_kind(error) + ": " + error.what());
    return false;
  }
  write_startup_event("Vorhandene Datenbank gelöscht: " + portal::DB_PATH().string());
  return true;
}

void PortalDesktopApp::update_database_progress(const std::string& message) {
  impl_->status_label->setText(q(message));
  impl_->policy_label->setText(
      "Datenbank wird vorbereitet. Das Programm kann währenddessen verschoben oder minimiert werden.");
}

void PortalDesktopApp::finish_database_refresh(bool created, const std::optional<std::string>& failure) {
  Impl& s = *impl_;
  database_busy = false;
  if (failure) {
    // The failure text carries its kind in front; banner and bar show only the message.
    const auto colon = failure->find(": ");
    const std::string message = colon == std::string::npos ? *failure : failure->substr(colon + 2);
    fail_operation(database_operation_token, message);
    s.policy_label->setText(q("WICHTIG: Datenbank kann nicht vorbereitet werden: " + message));
    s.status_label->setText("Datenbank nicht verfügbar");
    if (s.transfer_text)
      s.transfer_text->setText(
          "Bitte laufende ältere Programmprozesse beenden und Laufwerksberechtigungen sowie freien Speicher prüfen.");
    write_startup_event("FEHLER bei Datenbankprüfung oder -migration: " + *failure);
    return;
  }
  finish_operation(database_operation_token, "Datenbank ist bereit.");
  write_startup_event("Datenbank bereit; Format=15.");
  s.status_label->setText("Daten werden geladen...");
  load_summary();
  // Refilling the option lists ends with the availability of the analysis tabs; without them
  // the tabs still follow the database that is now there.
  if (load_mandants)
    load_mandants();
  else
    update_analysis_tab_availability();
  if (created && s.update_tab) {
    s.policy_label->setText(
        "WICHTIG: Leere Datenbank wurde angelegt. Bitte im Tab Update / Scan den Erstabruf starten.");
    s.transfer_text->setText("Leere Datenbank angelegt. Jetzt Erstdaten abrufen / fortsetzen starten.");
    s.notebook->setCurrentWidget(s.update_tab);
  }
  load_current_tab(true);
}

void PortalDesktopApp::load_summary() {
  Impl& s = *impl_;
  portal::DesktopSummary summary;
  std::optional<std::string> last;
  try {
    auto con = connect_readonly();
    summary = portal::desktop_summary(*con);
    last = latest_success_date(*con);
  } catch (const std::exception& error) {
    s.policy_label->setText(q(std::string("WICHTIG: Datenbank nicht lesbar: ") + error.what()));
    s.status_label->setText("Datenbank nicht lesbar");
    return;
  }
  if (!last) {
    s.policy_label->setText(
        "WICHTIG: Kein erfolgreicher Datenabruf bekannt. Bitte im Tab Update / Scan Erstdaten abrufen / fortsetzen "
        "starten.");
  } else {
    const long age = days_between(*last, portal::today());
    const std::string when = *last + " (" + std::to_string(age) + " Tage)";
    s.policy_label->setText(q(age > UPDATE_POLICY_DAYS
                                  ? "WICHTIG: Letzter erfolgreicher Datenabruf am " + when +
                                        ". Nach 7 Tagen bitte Nachscan/Update starten."
                                  : "Update-Politik OK: letzter erfolgreicher Datenabruf am " + when +
                                        ". Nachscan-Rückgriff: 8 Wochen."));
  }
  auto count = [&summary](const char* key) -> std::int64_t {
    auto it = summary.find(key);
    return it != summary.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
  };
  auto text_of = [](const portal::Record& record, const char* key) -> std::string {
    if (!record.is_object()) return "-";
    auto it = record.find(key);
    if (it == record.end() || !it->is_string() || it->get<std::string>().empty()) return "-";
    return it->get<std::string>();
  };
  const portal::Record run = summary.contains("latest_run") ? summary["latest_run"] : portal::Record(nullptr);
  std::string updated = "-";
  if (auto it = summary.find("db_updated_at"); it != summary.end() && it->is_string()) updated = it->get<std::string>();
  s.status_label->setText(q("Sitzungen " + comma_number(count("sessions")) + " | PDF-Dokumente " +
                            comma_number(count("file_documents")) + " | TOP-Seiten " +
                            comma_number(count("top_pages")) + " | Teilnahme " +
                            comma_number(count("attendance_entries")) + " | Volltext " +
                            comma_number(count("indexed_documents")) + " | Lauf " + text_of(run, "mode") + "/" +
                            text_of(run, "status") + " | DB " + updated));
}

}  // namespace quorvia::desktop
