// The stand-alone command that builds one person's local attendance page with the default
// project root and prints the path of its index.html.
// Exit codes: 0 done, 1 failure, 2 usage error.
#include "tools/build_person_attendance_page.h"

#include <CLI/CLI.hpp>
#include <iostream>

#include "portal/common/cli_german.h"
#include "portal/common/failure_text.h"
#include "portal/common/process.h"

int main(int argc, char** argv) {
  quorvia::portal::configure_process();
  using namespace quorvia::tools::person_attendance;
  CLI::App app{"Lokale Teilnahmeübersicht erzeugen."};
  quorvia::portal::cli::use_german_texts(app, "build_person_attendance_page");
  std::string name, mandant, committee;
  PersonAttendanceOptions options;
  app.add_option("--name", name, "Name der Person.")->required();
  app.add_option("--mandant", mandant, "Mandant.")->required();
  app.add_option("--committee", committee, "Gremium.")->required();
  app.add_option("--group", options.group_name, "Gruppe (leer: alle).");
  app.add_option("--period", options.period, "Wahlperiode (leer: alle).");
  app.add_flag("--open", options.open_after, "Erzeugte Seite im Standardbrowser öffnen.");
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return 2;
  }
  try {
    std::cout << build_page(name, mandant, committee, options).string() << std::endl;
    return 0;
  } catch (const std::exception& e) {
    std::cerr << quorvia::failure_text(e) << std::endl;
    return 1;
  }
}
