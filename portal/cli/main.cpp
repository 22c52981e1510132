// Entry point of the `quorvia` command line: builds the parser from every
// registered subcommand, points the project paths at the chosen root and maps
// failures to exit codes (2 for argument errors, 1 with a German text for a
// command that must not start).
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>

#include "portal/cli/commands.h"
#include "portal/errors.h"
#include "portal/settings.h"

namespace quorvia::portal::cli {

namespace {

std::vector<Registration>& registry() {
  static std::vector<Registration> items;
  return items;
}

}  // namespace

bool register_command(int order, CommandFactory factory) {
  registry().push_back({order, std::move(factory)});
  return true;
}

std::vector<Registration> registered_commands() {
  auto items = registry();
  std::stable_sort(items.begin(), items.end(),
                   [](const Registration& a, const Registration& b) { return a.order < b.order; });
  return items;
}

namespace {

// Progress lines are read live by the scan manager, so nothing may wait in a buffer.
void configure_stdio() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::cout.setf(std::ios::unitbuf);
  std::cerr.setf(std::ios::unitbuf);
}

bool has_subcommand(CLI::App& app, const std::string& name) {
  return !app.get_subcommands([&name](CLI::App* sub) { return sub->get_name() == name; }).empty();
}

int run_main(std::vector<std::string> args) {
  CLI::App app(
      "Private Scraper-, Datenbank- und Websuche für öffentliche Bürgerinformationen des Amtes "
      "Ostrel-Kelsand. Keine Zusammenarbeit mit dem Amt.",
      "quorvia");
  std::string project_root;
  app.add_option("--project-root", project_root, "Projektordner (sonst QUORVIA_HOME)");
  app.require_subcommand(0, 1);

  std::map<CLI::App*, std::function<int()>> bodies;
  for (const auto& registration : registered_commands()) {
    Command command = registration.factory(app);
    if (command.app) bodies[command.app] = std::move(command.run);
  }

  try {
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    app.parse(reversed);
    // Without a subcommand the program serves the local web interface with its defaults.
    if (app.get_subcommands().empty() && has_subcommand(app, "serve")) {
      args.push_back("serve");
      return run_main(std::move(args));
    }
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e, std::cout, std::cerr);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e, std::cout, std::cerr);
  } catch (const CLI::ParseError& e) {
    app.exit(e, std::cout, std::cerr);
    return 2;
  }

  if (!project_root.empty()) {
    set_project_root(project_root);
  } else if (const char* home = std::getenv("QUORVIA_HOME"); home && *home) {
    set_project_root(home);
  }

  auto chosen = app.get_subcommands();
  if (chosen.empty()) {
    std::cerr << app.help() << std::endl;
    return 2;
  }
  auto body = bodies.find(chosen.front());
  if (body == bodies.end() || !body->second) return 0;
  return body->second();
}

}  // namespace

}  // namespace quorvia::portal::cli

int main(int argc, char** argv) {
  using namespace quorvia;
  portal::cli::configure_stdio();
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  try {
    return portal::cli::run_main(std::move(args));
  } catch (const ExitRequest& e) {
    if (*e.what()) std::cerr << e.what() << std::endl;
    return e.code();
  } catch (const UserError& e) {
    std::cerr << e.what() << std::endl;
    return 1;
  } catch (const DatabaseFormatError& e) {
    std::cerr << e.what() << std::endl;
    return 1;
  } catch (const std::exception& e) {
    // Any other failure ends the command with code 1, as the scan manager expects.
    std::cerr << e.what() << std::endl;
    return 1;
  }
}
