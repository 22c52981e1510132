// The stand-alone command that builds one local session page: parses the two options,
// builds the page with the default project root and prints the path of index.html.
// Exit codes: 0 done, 1 failure (unknown session included), 2 usage error.
#include "tools/build_session_cache_page.h"

#include <CLI/CLI.hpp>
#include <iostream>

#include "portal/common/cli_german.h"
#include "portal/common/failure_text.h"
#include "portal/common/process.h"

int main(int argc, char** argv) {
  quorvia::portal::configure_process();
  using namespace quorvia::tools;
  CLI::App app{"Lokale HTML-Sitzungsseite aus dem Quorvia-Cache erzeugen.", "build_session_cache_page"};
  quorvia::portal::cli::use_german_texts(app, "build_session_cache_page");
  std::int64_t session_id = 4541;
  bool open_after = false;
  app.add_option("--session-id", session_id, "Sitzungs-ID aus der lokalen Datenbank.");
  app.add_flag("--open", open_after, "Erzeugte Seite im Standardbrowser oeffnen.");
  quorvia::portal::cli::check_numbers(app);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return 2;
  }
  try {
    SessionPageOptions options;
    options.open_after = open_after;
    std::cout << build_page(session_id, options).string() << std::endl;
    return 0;
  } catch (const std::exception& e) {
    std::cerr << quorvia::failure_text(e) << std::endl;
    return 1;
  }
}
