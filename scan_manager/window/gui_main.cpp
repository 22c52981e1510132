// The window program's run. The display is probed before the toolkit starts because the toolkit
// aborts the process when its platform cannot connect; an X connection is tried through the
// same client library the toolkit's X platform loads, opened at run time.
#include "scan_manager/window/gui_main.h"

#include <dlfcn.h>
#include <signal.h>

#include <QApplication>
#include <clocale>
#include <cstdlib>
#include <iostream>
#include <string>

#include "portal/common/paths.h"
#include "scan_manager/run_environment.h"
#include "scan_manager/window/scan_manager_app.h"
#include "scan_manager/window/window_commands.h"
#include "ui_kit/qt_translations.h"

namespace quorvia::scan {

namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

bool x_server_answers() {
  void* library = ::dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!library) return true;  // cannot probe: leave the decision to the toolkit
  using Connect = void* (*)(const char*, int*);
  using HasError = int (*)(void*);
  using Disconnect = void (*)(void*);
  auto connect = reinterpret_cast<Connect>(::dlsym(library, "xcb_connect"));
  auto has_error = reinterpret_cast<HasError>(::dlsym(library, "xcb_connection_has_error"));
  auto disconnect = reinterpret_cast<Disconnect>(::dlsym(library, "xcb_disconnect"));
  if (!connect || !has_error || !disconnect) return true;
  void* connection = connect(nullptr, nullptr);
  const bool ok = connection && has_error(connection) == 0;
  if (connection) disconnect(connection);
  return ok;
}

}  // namespace

bool display_available() {
  const std::string platform = env("QT_QPA_PLATFORM");
  const bool wants_x = platform.empty() || platform.rfind("xcb", 0) == 0;
  const bool wants_wayland = platform.rfind("wayland", 0) == 0;
  if (!wants_x && !wants_wayland) return true;
  if (wants_wayland || (platform.empty() && !env("WAYLAND_DISPLAY").empty())) return !env("WAYLAND_DISPLAY").empty();
  if (env("DISPLAY").empty()) return false;
  return x_server_answers();
}

int run_scan_manager_gui(const ManagerArgs& args) {
  const auto root = point_project_root(args.project_root);
  if (!display_available()) {
    std::cerr << APP_TITLE << ": Kein Bildschirm gefunden; das Fenster kann nicht geöffnet werden." << std::endl;
    return 1;
  }
  // The window holds no run of its own: Ctrl+C and SIGTERM end it at once, as they end any
  // window program, instead of waiting for a stop request nothing here looks at.
  ::signal(SIGINT, SIG_DFL);
  ::signal(SIGTERM, SIG_DFL);
  static std::string name = files::executable_path().filename().string();
  static char* argv[] = {name.data(), nullptr};
  static int argc = 1;
  ui::use_german_locale();
  QApplication app(argc, argv);
  // The toolkit switched the C library to the user's locale; numbers keep the decimal point.
  std::setlocale(LC_NUMERIC, "C");
  ui::install_german_qt_translations(app);
  WindowOptions options;
  options.project_root = root;
  ScanManagerApp window(std::move(options));
  window.show();
  return app.exec() == 0 ? 0 : 1;
}

}  // namespace quorvia::scan
