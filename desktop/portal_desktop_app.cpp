// Construction and layout of the main window, the services it gives the tabs (mostly handed on
// to the unit that owns each: the operation bar, the tab bar, the jobs, the readiness check),
// the folder picker, and the two ways of reporting a failure without a dialog.
#include "desktop/portal_desktop_app.h"

#include <QEvent>
#include <QGridLayout>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

#include "desktop/app_constants.h"
#include "desktop/info_windows.h"
#include "desktop/jobs.h"
#include "desktop/maintenance/software_update_view.h"
#include "desktop/maintenance/backup_view.h"
#include "desktop/operation_bar.h"
#include "desktop/project.h"
#include "desktop/scan/automatic_updates.h"
#include "desktop/scan/document_stock.h"
#include "desktop/scan/scan_panel.h"
#include "desktop/scan/scan_runner.h"
#include "desktop/shared_mandant.h"
#include "desktop/startup.h"
#include "desktop/tab_bar.h"
#include "desktop/table/wrapped_line.h"
#include "desktop/tabs/tab_list.h"
#include "desktop/tabs/views.h"
#include "portal/common/text.h"
#include "ui_kit/qt_text.h"
#include "ui_kit/screen_fit.h"
#include "ui_kit/tooltip.h"

namespace quorvia::desktop {

namespace {

using Json = nlohmann::ordered_json;

using ui::q;

// Hands the window's close request to the shell's close handler, which may keep it open.
class CloseFilter : public QObject {
 public:
  CloseFilter(QObject* parent, std::function<bool()>& handler) : QObject(parent), handler_(handler) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Close && handler_ && !handler_()) {
      event->ignore();
      return true;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<bool()>& handler_;
};

// The stored shared mandant: a text as it is, another value as its JSON text, absent as "Alle".
std::string stored_mandant(const Json& settings) {
  auto it = settings.find("mandant_filter");
  if (it == settings.end() || it->is_null()) return ALL_OPTION;
  return it->is_string() ? it->get<std::string>() : it->dump();
}

}  // namespace

struct PortalDesktopApp::Impl {
  AppOptions options;
  // False once the window goes: an opener's verdict that arrives later finds nobody to tell.
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
  Json settings = Json::object();
  ShellFlags flags;
  // The project the folder field names; follows every change of the field's text.
  Project project;
  // The project of the last readiness check asked for.
  Project checked_project;
  ProjectMemory project_memory;
  Jobs jobs;
  std::function<void()> option_refill;
  std::function<bool()> close_handler;
  std::vector<std::function<void()>> document_stock_listeners;

  QPointer<QMainWindow> window;
  QImage logo;
  bool suppress_initial_foreground = false;
  QLineEdit* project_root = nullptr;
  QLabel* policy_label = nullptr;
  QLabel* software_policy_label = nullptr;
  QLabel* status_label = nullptr;
  QTabWidget* notebook = nullptr;

  std::unique_ptr<SharedMandant> shared_mandant;
  std::unique_ptr<DocumentStock> document_stock;
  std::unique_ptr<ScanRunner> scans;
  std::unique_ptr<AutomaticUpdates> automatic_updates;
  std::unique_ptr<ScanPanel> scan_panel;
  std::unique_ptr<TabBar> tabs;
  std::unique_ptr<OperationBar> operation_bar;
  std::unique_ptr<DatabaseCheck> readiness;
  std::unique_ptr<BackupView> backups;
  std::unique_ptr<Views> views;
  std::unique_ptr<SoftwareUpdateView> software_update;
};

PortalDesktopApp::PortalDesktopApp(AppOptions options) : impl_(std::make_unique<Impl>()) {
  Impl& s = *impl_;
  s.options = std::move(options);
  s.options.opener = guarded_opener(std::move(s.options.opener), s.alive);
  s.suppress_initial_foreground = s.options.smoke_start;
  write_startup_event("GUI-Aufbau gestartet.");
  s.settings = Json::parse(load_settings_text(), nullptr, false);
  if (!s.settings.is_object()) s.settings = Json::object();
  std::string root;
  if (auto it = s.settings.find("project_root"); it != s.settings.end() && it->is_string())
    root = it->get<std::string>();
  const bool remembered = !text::strip(root).empty();
  if (!remembered) root = default_project_root(executable_dir()).string();
  s.project = project_from_text(root);
  // The project the last window had is known as the window's own before anything looks at it: one
  // that went away since is named, not begun anew.
  if (remembered) s.project_memory.remember_from_settings(s.project);
  s.checked_project = s.project;  // checked 700 ms after start

  auto* window = new QMainWindow();
  window->setAttribute(Qt::WA_DeleteOnClose, false);
  s.window = window;
  write_startup_event("Tk-Hauptfenster erzeugt.");
  window->setWindowTitle(QString("%1 (%2)").arg(APP_TITLE, APP_SUBTITLE));
  window->resize(1280, 820);
  window->setMinimumSize(980, 640);
  s.logo = load_logo(s.project.root);
  s.shared_mandant = std::make_unique<SharedMandant>(stored_mandant(s.settings));
  s.readiness = std::make_unique<DatabaseCheck>(*this, window, s.options.database_setup);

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
  if (!s.logo.isNull()) {
    auto* logo = new QLabel(header);
    logo->setPixmap(QPixmap::fromImage(s.logo));
    header_grid->addWidget(logo, 0, 0, 2, 1);
    header_grid->setColumnMinimumWidth(0, s.logo.width() + 10);
    window->setWindowIcon(QIcon(QPixmap::fromImage(s.logo)));
  }
  auto* title = new QLabel(APP_TITLE, header);
  QFont title_font = title->font();
  title_font.setPointSize(15);
  title_font.setBold(true);
  title->setFont(title_font);
  header_grid->addWidget(title, 0, 1);
  header_grid->addWidget(new QLabel(APP_SUBTITLE, header), 1, 1);
  s.project_root = new QLineEdit(q(root), header);
  s.project_root->setObjectName("project_root");
  QObject::connect(s.project_root, &QLineEdit::textChanged, window,
                   [this](const QString& text) {
                     Project named = project_from_text(text.toStdString());
                     // The readiness check spoke for the folder it checked: another folder waits
                     // for its own check before the window writes into it on its own.
                     if (!(named == impl_->project)) flags().database_ready = false;
                     impl_->project = std::move(named);
                   });
  // A folder the user typed is checked once the typing is done (Return or leaving the field), as
  // a chosen one is: its database, its dashboard, its banner. A text set by the program (the
  // folder picker, a test) is no typing.
  QObject::connect(s.project_root, &QLineEdit::editingFinished, window, [this] {
    QLineEdit* field = impl_->project_root;
    if (!field->isModified()) return;
    field->setModified(false);
    if (!(impl_->project == impl_->checked_project)) refresh_all();
  });
  header_grid->addWidget(s.project_root, 0, 2, 2, 1);
  header_grid->setColumnMinimumWidth(2, 200);
  auto* pick = ui::button(header, "...", [this] { choose_root(); }, "Einen anderen vorhandenen Datenordner auswählen.");
  pick->setFixedWidth(pick->fontMetrics().horizontalAdvance("0000") + 16);
  header_grid->addWidget(pick, 0, 3, 2, 1);
  auto* status = ui::button(header, "Status", [this] { refresh_all(); },
                            "Status, Filterwerte und die aktuell geöffnete Tabelle neu aus der lokalen Datenbank laden.");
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
  s.policy_label = banner("#fff0f0", "#a74035");
  s.policy_label->setMinimumHeight(s.policy_label->fontMetrics().height() + 12);
  auto* banner_box = new QVBoxLayout();
  banner_box->setContentsMargins(10, 0, 10, 6);
  banner_box->addWidget(s.policy_label);
  s.software_policy_label = banner("#fff6d9", "#7a4b00");
  s.software_policy_label->hide();
  banner_box->addWidget(s.software_policy_label);
  rows->addLayout(banner_box);

  // Row 3: the tab area; each view fills its page.
  auto* tab_shell = new QWidget(central);
  auto* tab_layout = new QVBoxLayout(tab_shell);
  tab_layout->setContentsMargins(10, 0, 10, 8);
  s.notebook = new QTabWidget(tab_shell);
  s.notebook->setUsesScrollButtons(true);
  for (const auto& label : tab_labels()) {
    auto* page = new QWidget(s.notebook);
    page->setObjectName(q("tab:" + label));
    s.notebook->addTab(page, q(label));
  }
  tab_layout->addWidget(s.notebook);
  rows->addWidget(tab_shell, 1);
  // Rows 4 and 5 exist before the views, which may begin operations and report as they build.
  s.operation_bar = std::make_unique<OperationBar>(central, *this, s.options.monotonic);
  // The status line wraps: a failure's reason in it must not widen the window.
  s.status_label = new WrappedLine(central);
  s.status_label->setObjectName("status_line");
  s.status_label->setText("Status wird geladen...");
  s.status_label->setContentsMargins(10, 4, 10, 4);
  s.document_stock = std::make_unique<DocumentStock>(*this, s.project.root);
  s.scan_panel = std::make_unique<ScanPanel>(*this);
  s.scans = std::make_unique<ScanRunner>(*this, *s.document_stock, s.options.monotonic);
  ScanRunner& scans = *s.scans;
  DocumentStock& stock = *s.document_stock;
  s.automatic_updates = std::make_unique<AutomaticUpdates>(
      *this,
      // A run an earlier window left going holds the project as a child would: nothing starts
      // by itself beside it.
      ChildRuns{.is_gui_process_running = [&scans] { return scans.run_in_progress(); },
                .start_process = [&scans](const std::vector<std::string>& arguments,
                                          const std::string& label) {
                  return scans.start_process(arguments, label, ScanRunner::Shown::InBackground);
                },
                .project_root_argument = [&scans] { return scans.project_root_argument(); },
                .manager_command = [&scans] { return scans.manager_command(); },
                // No box from a timer: the status line says what it waits for.
                .download_scope = [&stock] { return stock.automatic_scan_arguments(DAILY_PRESCAN_LABEL); }},
      s.options.scheduler ? *s.options.scheduler : default_scheduler_backend());
  s.tabs = std::make_unique<TabBar>(*this, s.notebook);
  s.backups = std::make_unique<BackupView>(*this, window);
  // The views register their loaders with the tab bar as they are built; the tab "Update / Scan"
  // places the scan panel.
  s.views = build_views(*this);
  // A run the user starts is seen at once, whichever control started it: its tab in front with
  // the dashboard scrolled into view. The banner and the status line name every run.
  scans.add_run_started_listener([this](ScanRunner::Shown shown) {
    Impl& s = *impl_;
    if (shown == ScanRunner::Shown::InView) {
      s.tabs->set_current_tab(s.tabs->tab_page("Update / Scan"));
      s.scan_panel->bring_dashboard_into_view();
    }
    s.readiness->show_running_run();
  });

  // Row 4: the long-operation bar, hidden until the first operation; row 5: the status line.
  rows->addWidget(s.operation_bar->widget());
  rows->addWidget(s.status_label);

  window->setCentralWidget(central);
  s.scans->show_project_state(true);
  s.software_update =
      std::make_unique<SoftwareUpdateView>(*this, window, s.options.update_manifest, s.options.end_program);
  write_startup_event("Bedienoberfläche aufgebaut.");
  s.close_handler = [this] { return impl_->scans->close_app(); };
  window->installEventFilter(new CloseFilter(window, s.close_handler));

  if (s.options.arm_timers) {
    QTimer::singleShot(20, window, [this] { show_initial_window(); });
    s.scans->arm_drain(window);
    s.automatic_updates->arm(window, s.options.smoke_start);
    QTimer::singleShot(80, window, [this] { impl_->software_update->apply_cached_software_update_policy(); });
    if (!s.options.smoke_start) {
      QTimer::singleShot(700, window, [this] { refresh_all(); });
      QTimer::singleShot(1200, window, [this] { impl_->software_update->refresh_software_update_policy_async(); });
    }
  }
}

PortalDesktopApp::~PortalDesktopApp() {
  *impl_->alive = false;
  // Every job ends (cancelled where it can be, else finished) before any widget goes; what
  // they still queued is dropped with the window.
  impl_->jobs.shutdown();
  impl_->tabs.reset();
  impl_->software_update.reset();
  if (impl_->window) delete impl_->window.data();
  // The views' widgets went with the window; what the views kept of them goes last.
  impl_->views.reset();
}

QMainWindow* PortalDesktopApp::window() const { return impl_->window; }

int PortalDesktopApp::begin_operation(const std::string& label, double expected_seconds) {
  return impl_->operation_bar->begin(label, expected_seconds);
}
void PortalDesktopApp::post_operation_progress(int token, double current, double total, const std::string& message) {
  impl_->operation_bar->post_progress(token, current, total, message);
}
void PortalDesktopApp::update_operation(int token, double current, double total, const std::string& message) {
  impl_->operation_bar->update(token, current, total, message);
}
void PortalDesktopApp::finish_operation(int token, const std::string& message) {
  impl_->operation_bar->finish(token, message);
}
void PortalDesktopApp::fail_operation(int token, const std::string& message) {
  impl_->operation_bar->fail(token, message);
}

void PortalDesktopApp::write_log(const QString& text) { impl_->scan_panel->append_log(text); }

void PortalDesktopApp::show_error(const QString& title, const QString& failure) {
  write_log(QString("\nFehler %1: %2\n").arg(title, failure));
  impl_->status_label->setText(QString("Fehler %1: %2").arg(title, failure));
}

QString PortalDesktopApp::status_text() const { return impl_->status_label->text(); }
void PortalDesktopApp::set_status_text(const QString& text) { impl_->status_label->setText(text); }
QString PortalDesktopApp::policy_text() const { return impl_->policy_label->text(); }
void PortalDesktopApp::set_policy_text(const QString& text) { impl_->policy_label->setText(text); }
QString PortalDesktopApp::software_policy_text() const { return impl_->software_policy_label->text(); }
void PortalDesktopApp::set_software_policy_text(const QString& text) {
  impl_->software_policy_label->setText(text);
  impl_->software_policy_label->setVisible(!text.isEmpty());
}

std::string PortalDesktopApp::setting_json(const std::string& key) const {
  auto it = impl_->settings.find(key);
  return it == impl_->settings.end() ? std::string() : it->dump();
}
void PortalDesktopApp::set_setting_json(const std::string& key, const std::string& json_text) {
  impl_->settings[key] = Json::parse(json_text);
}
void PortalDesktopApp::save_settings() { save_settings_text(impl_->settings.dump()); }
void PortalDesktopApp::reload_settings() {
  impl_->settings = Json::parse(load_settings_text(), nullptr, false);
  if (!impl_->settings.is_object()) impl_->settings = Json::object();
}
std::string PortalDesktopApp::settings_json() const { return impl_->settings.dump(); }

const Prompts& PortalDesktopApp::prompts() const { return impl_->options.prompts; }
const Opener& PortalDesktopApp::opener() const { return impl_->options.opener; }

QString PortalDesktopApp::project_root_text() const { return impl_->project_root->text(); }
void PortalDesktopApp::set_project_root_text(const QString& text) { impl_->project_root->setText(text); }
Project PortalDesktopApp::current_project() { return impl_->project; }
ProjectMemory& PortalDesktopApp::project_memory() { return impl_->project_memory; }
Jobs& PortalDesktopApp::jobs() { return impl_->jobs; }

SharedMandant& PortalDesktopApp::shared_mandant() { return *impl_->shared_mandant; }
TabBar& PortalDesktopApp::tabs() { return *impl_->tabs; }
ShellFlags& PortalDesktopApp::flags() { return impl_->flags; }
ScanPanel& PortalDesktopApp::scan_panel() { return *impl_->scan_panel; }
ScanRunner& PortalDesktopApp::scans() { return *impl_->scans; }
DocumentStock& PortalDesktopApp::document_stock() { return *impl_->document_stock; }
std::function<StockCompletion(JobContext&)> PortalDesktopApp::stock_completion() {
  return impl_->document_stock->completion_reader();
}
AutomaticUpdates& PortalDesktopApp::automatic_updates() { return *impl_->automatic_updates; }
BackupView& PortalDesktopApp::backups() { return *impl_->backups; }

void PortalDesktopApp::refresh_all() {
  impl_->checked_project = impl_->project;
  if (impl_->options.refresh_all)
    impl_->options.refresh_all();
  else
    impl_->readiness->refresh_all();
}

void PortalDesktopApp::set_option_refill(std::function<void()> refill) { impl_->option_refill = std::move(refill); }

void PortalDesktopApp::refill_options() {
  // The refill ends with the availability of the analysis tabs; without one the tabs still
  // follow the database that is now there.
  if (impl_->option_refill)
    impl_->option_refill();
  else
    impl_->tabs->update_analysis_tab_availability();
}

void PortalDesktopApp::add_document_stock_listener(std::function<void()> listener) {
  impl_->document_stock_listeners.push_back(std::move(listener));
}

void PortalDesktopApp::document_stock_changed() {
  for (const auto& listener : impl_->document_stock_listeners) listener();
  impl_->tabs->update_analysis_tab_availability();
}

void PortalDesktopApp::set_close_handler(std::function<bool()> handler) { impl_->close_handler = std::move(handler); }

DatabaseCheck& PortalDesktopApp::readiness() { return *impl_->readiness; }
Views& PortalDesktopApp::views() { return *impl_->views; }
OperationBar& PortalDesktopApp::operation_bar() { return *impl_->operation_bar; }
SoftwareUpdateView& PortalDesktopApp::software_update() { return *impl_->software_update; }

void PortalDesktopApp::show_initial_window() {
  if (impl_->suppress_initial_foreground) {
    close_startup_splash();
    return;
  }
  QMainWindow* window = impl_->window;
  if (!window) return;
  // The window's full size on a screen that holds it, else the screen's available area, so the
  // status line at its foot stays in view.
  ui::fit_window(window, QSize(1280, 820), QSize(980, 640));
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

void PortalDesktopApp::show_info() { show_info_window(impl_->window, impl_->logo); }
void PortalDesktopApp::show_help() { show_help_window(impl_->window); }

void PortalDesktopApp::choose_root() {
  const Prompts& prompts = impl_->options.prompts;
  if (!prompts.choose_folder) return;
  auto chosen = prompts.choose_folder(impl_->window, "Datenordner auswählen", impl_->project_root->text());
  if (!chosen || chosen->isEmpty()) return;
  impl_->project_root->setText(*chosen);
  impl_->settings["project_root"] = chosen->toStdString();
  try {
    save_settings();
  } catch (const std::exception& error) {
    show_error("Einstellungen", q(failure_text(error)));
    return;
  }
  refresh_all();
}

}  // namespace quorvia::desktop
