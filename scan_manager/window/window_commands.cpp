// The start buttons' argument lists. The folder is passed resolved: a relative text as typed
// would be resolved a second time below the child's new working folder.
#include "scan_manager/window/window_commands.h"

#include "scan_manager/run_environment.h"

namespace quorvia::scan {

namespace fs = std::filesystem;

// Turns the deep-scan half of the form into the child's argument list. Number fields go through as
// typed, so a wrong value is reported by the child and not here; only the years text is first
// passed through effective_years. Each option and its value are separate elements, so a folder
// such as "/data/my project" needs no quoting.
std::vector<std::string> deep_scan_arguments(const std::string& command, const WindowFields& fields,
                                             const fs::path& folder) {
  std::vector<std::string> args = {command,
                                   "--project-root",
                                   folder.string(),
                                   "--years",
                                   effective_years(fields.years),
                                   "--months",
                                   fields.months,
                                   "--delay",
                                   fields.pause,
                                   "--status-every",
                                   fields.status_every,
                                   "--max-crawl-rounds",
                                   fields.max_crawl_rounds,
                                   "--link-batch",
                                   fields.link_batch,
                                   fields.refresh_variable_data ? "--refresh-variable-data" : "--skip-variable-refresh",
                                   fields.crawl_until_stable ? "--crawl-until-stable" : "--single-public-crawl"};
  // Unlike the two boxes above, which send a flag for either state, an unticked box here adds
  // nothing and leaves the choice to the child's own default.
  if (fields.check_all_links) args.push_back("--check-all-unchecked-links");
  args.push_back("--quiet");
  return args;
}

std::vector<std::string> rescan_arguments(const WindowFields& fields, const fs::path& folder) {
  // The form holds the German label while the child expects the scope behind it. A text that
  // matches no label is passed on unchanged, so the child gets to judge it instead of the window
  // replacing it silently.
  const std::string scope = rescan_scope_by_label(fields.rescan_scope).value_or(fields.rescan_scope);
  return {"rescan", "--project-root", folder.string(), "--scope",        scope,
          "--days", fields.rescan_days, "--limit",       fields.rescan_limit, "--delay",
          fields.pause, "--status-every", fields.status_every, "--quiet"};
}

std::vector<std::string> bootstrap_arguments(const WindowFields& fields, const fs::path& folder) {
  return {"bootstrap",      "--project-root",    folder.string(), "--delay", fields.pause,
          "--status-every", fields.status_every, "--quiet"};
}

std::vector<std::string> folder_arguments(const std::string& command, const fs::path& folder) {
  return {command, "--project-root", folder.string()};
}

// The empty text is tested first because it stands for the default root, not for a path to
// resolve.
fs::path resolve_folder_field(const std::string& text) {
  return text.empty() ? default_project_root() : resolve_root(text);
}

fs::path child_program(const fs::path& executable) {
  // The suffix goes between stem and extension: "ratssonde" becomes "ratssonde-cli" and
  // "ratssonde.exe" becomes "ratssonde-cli.exe", both in the executable's own folder.
  const fs::path console = executable.parent_path() / (executable.stem().string() + "-cli" +
                                                       executable.extension().string());
  // With an error code the lookup does not throw: a missing or unreadable console build counts as
  // absent, and the executable itself is returned.
  std::error_code ec;
  if (fs::is_regular_file(console, ec)) return console;
  return executable;
}

}  // namespace quorvia::scan
