// The `quorvia` parser: the program's description, every registered subcommand,
// German labels of the help output, and the mapping of failures to exit codes
// (0 when run or help shown, 2 for argument errors, 1 with a German text otherwise).
#include "portal/cli/portal_cli.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>

#include "portal/cli/commands.h"
#include "portal/common/cli_german.h"
#include "portal/common/errors.h"
#include "portal/common/failure_text.h"
#include "portal/common/stop_request.h"
#include "portal/store/project_folder.h"
#include "portal/store/settings.h"

namespace quorvia::portal::cli {

namespace {

std::vector<Registration>& registry() {
  static std::vector<Registration> items;
  return items;
}

}  // namespace

bool register_command(int order, std::string name, CommandFactory factory) {
  registry().push_back({order, std::move(name), std::move(factory)});
  return true;
}

std::vector<Registration> registered_commands() {
  auto items = registry();
  std::stable_sort(items.begin(), items.end(),
                   [](const Registration& a, const Registration& b) { return a.order < b.order; });
  return items;
}

void configure_stdio() {
  // Lines are written whole and at once (progress stays live in a pipe), but a line built
  // from many `<<` pieces is one write, not one per piece.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  std::setvbuf(stderr, nullptr, _IOLBF, BUFSIZ);
  std::cout.unsetf(std::ios::unitbuf);
  std::cerr.unsetf(std::ios::unitbuf);
}

namespace {

bool has_subcommand(CLI::App& app, const std::string& name) {
  return !app.get_subcommands([&name](CLI::App* sub) { return sub->get_name() == name; }).empty();
}

// The commands the parser is built with. Setting up every command and its options took about a
// millisecond of each short command's start, so a command line whose first argument names a
// command gets that one alone, unless another argument also names one (how the parser reads
// that depends on the other commands being there). The program's own help and the errors of a
// command line without a known first command list every command, so they get them all; a
// command's help and its errors never mention the others.
std::vector<Registration> commands_to_build(const std::vector<std::string>& args) {
  std::vector<Registration> all = registered_commands();
  auto named = [&all](const std::string& arg) {
    return std::find_if(all.begin(), all.end(), [&arg](const Registration& r) { return r.name == arg; });
  };
  if (args.empty() || named(args.front()) == all.end()) return all;
  for (std::size_t i = 1; i < args.size(); ++i)
    if (named(args[i]) != all.end()) return all;
  return {*named(args.front())};
}

}  // namespace

int run_portal_cli(std::vector<std::string> args) {
  configure_stdio();
  CLI::App app(
      "Private Scraper-, Datenbank- und Websuche für öffentliche Bürgerinformationen des Amtes "
      "Ostrel-Kelsand. Keine Zusammenarbeit mit dem Amt.",
      "quorvia");
  // Subcommands copy the help flag and the labels of their parent when they are added.
  use_german_texts(app, "quorvia");
  app.require_subcommand(0, 1);

  std::map<CLI::App*, Command> bodies;
  for (const auto& registration : commands_to_build(args)) {
    Command command = registration.factory(app);
    if (!command.app) continue;
    command.app->group("Unterbefehle");
    // A subcommand's copy of the help flag keeps CLI11's English group name.
    if (CLI::Option* help = command.app->get_help_ptr()) help->group("Optionen");
    // Pauses longer than an hour (or endless ones) are typing errors, never a plan.
    if (CLI::Option* delay = command.app->get_option_no_throw("--polite-delay")) {
      delay->check(decimal_range_check(0.0, 3600.0, "Sekunden"));
    }
    CLI::App* sub = command.app;
    bodies[sub] = std::move(command);
  }
  check_numbers(app);

  try {
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    app.parse(reversed);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e, std::cout, std::cerr);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e, std::cout, std::cerr);
  } catch (const CLI::ParseError& e) {
    app.exit(e, std::cout, std::cerr);
    return 2;
  }

  auto chosen = app.get_subcommands();
  if (chosen.empty()) {
    // Without a subcommand the program serves the local web interface with its defaults.
    if (has_subcommand(app, "serve")) {
      args.push_back("serve");
      return run_portal_cli(std::move(args));
    }
    std::cerr << app.help() << std::endl;
    return 2;
  }
  auto body = bodies.find(chosen.front());
  if (body == bodies.end() || !body->second.run) return 0;
  // One door for every command: a project folder that is not there is made only by a command
  // that begins a project, and never again where this process saw it go.
  open_project(ROOT(), body->second.begins_project ? ProjectStart::Begin : ProjectStart::Existing);
  return body->second.run();
}

int portal_cli_main(std::vector<std::string> args) {
  try {
    return run_portal_cli(std::move(args));
  } catch (const ExitRequest& e) {
    if (*e.what()) std::cerr << e.what() << std::endl;
    return e.code();
  } catch (const Interrupted&) {
    std::cerr << interrupted_text() << std::endl;
    return 1;
  } catch (const std::exception& e) {
    // Any other failure ends the command with code 1, as the scan manager expects.
    std::cerr << failure_text(e) << std::endl;
    return 1;
  } catch (...) {
    std::cerr << "Unbekannter Fehler." << std::endl;
    return 1;
  }
}

}  // namespace quorvia::portal::cli
