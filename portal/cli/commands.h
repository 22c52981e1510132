// How subcommands join the `quorvia` command line: each subcommand lives in its
// own file under portal/cli/ and registers itself with a static registrar, so a
// new command needs no edit of main.cpp. The order number fixes its place in
// the help listing.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace CLI { class App; }

namespace quorvia::portal::cli {

// What a registration hands back: the subcommand it added and the body to run
// after the command line is parsed and the project root is set. The body
// returns the exit code (0 when the command has run). Only a command that begins a
// project (store/project_folder.h: the first loads `scrape` and `seed-scan`) makes a
// missing project folder; every other one finds it there or ends, making nothing.
struct Command {
  CLI::App* app = nullptr;
  std::function<int()> run;
  bool begins_project = false;
};

// Adds the subcommand (with its options) to `parent` and returns it with its body.
using CommandFactory = std::function<Command(CLI::App& parent)>;

// Call from a namespace-scope initialiser, with the name the factory gives the subcommand:
//   static const bool registered = register_command(110, "status", add_status_command);
bool register_command(int order, std::string name, CommandFactory factory);

struct Registration {
  int order;
  // Known before the factory runs, so a command line naming one command builds that one alone.
  std::string name;
  CommandFactory factory;
};
// Every registration, sorted by order.
std::vector<Registration> registered_commands();

}  // namespace quorvia::portal::cli
