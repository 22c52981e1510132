// The desktop program Ratslupe: start-up events, help, Qt's German texts, the window, the
// event loop.
#include <QApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <QTimer>
#include <clocale>
#include <cstdlib>
#include <iostream>
#include <string>

#include "desktop/app_constants.h"
#include "desktop/portal_desktop_app.h"
#include "desktop/scan/scan_runner.h"
#include "desktop/stop_signals.h"
#include "desktop/startup.h"
#include "portal/common/failure_text.h"
#include "portal/common/process.h"
#include "ui_kit/qt_translations.h"

using namespace quorvia::desktop;

namespace {

// Looks only at the environment and does not try to connect, so a variable naming a dead display
// still counts. QT_QPA_PLATFORM is enough by itself, which lets the program start on a platform
// plugin such as "offscreen".
bool has_display() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    // A variable that is set but empty counts as unset.
    if (value && *value) return true;
  }
  return false;
}

// The error box needs a display; without one the message goes to standard error.
void show_native_startup_error(const std::string& message, int argc, char** argv) {
  std::cerr << APP_TITLE << ": " << message << std::endl;
  if (!has_display()) return;
  // A message box needs a QApplication, and a process may have only one. An existing one is used,
  // as in main's call; otherwise one is made here. QApplication keeps a reference to its argument
  // count, so that is static too, and the value 1 shows Qt the program name only.
  if (!QApplication::instance()) {
    static int box_argc = 1;
    static QApplication* app = new QApplication(box_argc, argv);
    (void)app;
    (void)argc;
  }
  QMessageBox box(QMessageBox::Critical, APP_TITLE, QString::fromStdString(message), QMessageBox::Ok);
  box.exec();
}

// Wraps a finished reason for the start-up error box. The reason itself comes from
// quorvia::failure_text, which the calls qualify to tell the two apart.
std::string failure_text(const std::string& what, const std::optional<std::filesystem::path>& log) {
  std::string text = "Die Sichtwerk konnte nicht gestartet werden:\n\n" + what;
  if (log) text += "\n\nDiagnose: " + log->string();
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  quorvia::portal::configure_process();
  write_startup_event("Prozess gestartet; Programmbibliotheken werden geladen.", false);
  write_startup_event("Programmbibliotheken geladen.", false);

  bool help = false, smoke = false;
  // Unknown arguments are ignored. Help wins over the smoke start wherever it stands, since it
  // returns first.
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") help = true;
    if (arg == "--smoke-start") smoke = true;
  }
  // Handled before the display check, so help also works in a terminal without a display. The text
  // goes to standard output, else into a box, else only a log entry remains.
  if (help) {
    if (has_standard_output()) {
      std::cout << desktop_cli_help_text() << std::flush;
    } else if (has_display()) {
      QApplication app(argc, argv);
      QMessageBox box(QMessageBox::Information, "Hilfe - Sichtwerk der Bürgerinformationen",
                      QString::fromStdString(desktop_cli_help_text()), QMessageBox::Ok);
      box.exec();
    } else {
      write_startup_event("--help aufgerufen; ein Hilfedialog konnte nicht angezeigt werden.");
    }
    return 0;
  }

  // Must come before QApplication: Qt aborts the process when it finds no usable display, and no
  // handler here could catch that.
  if (!has_display()) {
    auto log = write_startup_event("FEHLER beim Aufbau der GUI: Kein Bildschirm gefunden.");
    std::cerr << APP_TITLE << ": Kein Bildschirm gefunden; das Fenster kann nicht geöffnet werden." << std::endl;
    (void)log;
    return 1;
  }

  quorvia::ui::use_german_locale();
  QApplication app(argc, argv);
  // On Unix the QApplication constructor sets the C locale from the environment. Numbers go back
  // to "C" after it, because under a German locale C functions would write 1.5 as "1,5" and stop
  // reading "1.5" at the point.
  std::setlocale(LC_NUMERIC, "C");
  if (!quorvia::ui::install_german_qt_translations(app))
    write_startup_event("Qt-Übersetzung qtbase_de nicht gefunden; Standarddialoge bleiben englisch.");
  // Declared after `app`, so on every return the window is destroyed before the application object
  // it needs.
  std::unique_ptr<PortalDesktopApp> window;
  try {
    AppOptions options;
    options.smoke_start = smoke;
    window = std::make_unique<PortalDesktopApp>(options);
  } catch (const std::exception& error) {
    auto log = write_startup_event(std::string("FEHLER beim Aufbau der GUI: ") + typeid(error).name() + ": " +
                                   quorvia::failure_text(error));
    show_native_startup_error(failure_text(quorvia::failure_text(error), log), argc, argv);
    return 1;
  }
  if (smoke) {
    // A smoke start takes the normal way through event loop and shutdown, only hidden and ended
    // after 1.5 seconds.
    window->window()->hide();
    QTimer::singleShot(1500, &app, [] { QApplication::quit(); });
  }
  // SIGTERM and SIGINT end the program as closing with "Ja" does: a running scan manager and
  // what it started end with it, and its end is recorded.
  on_stop_signals(&app, [&window](int signal) {
    write_startup_event("Beenden angefordert (Signal " + std::to_string(signal) + ").");
    window->scans().stop_at_exit();
    // Only makes exec() return; the window's destruction and the last log entry below still
    // follow.
    QApplication::quit();
  });
  write_startup_event("Tk-Ereignisschleife gestartet.");
  QObject::connect(&app, &QApplication::lastWindowClosed, &app, &QApplication::quit);
  app.exec();
  // Destroyed explicitly so that the closing entry is written only after the window's destructor
  // has run.
  window.reset();
  write_startup_event("Programm regulär beendet.");
  return 0;
}
