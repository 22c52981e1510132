// The `quorvia` program: Ctrl+C or SIGTERM asks the running scan to stop (its run then
// ends "stopped"), everything else is the library entry of the command line.
#include <string>
#include <vector>

#include "portal/common/stop_request.h"
#include "portal/cli/portal_cli.h"
#include "portal/common/process.h"

int main(int argc, char** argv) {
  using namespace quorvia;
  portal::configure_process();
  portal::cli::configure_stdio();
  portal::install_interrupt_handler();
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return portal::cli::portal_cli_main(std::move(args));
}
