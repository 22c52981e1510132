// The home mark, resolved folders and the program's own place, each written once for every
// program and layer.
#include "portal/common/paths.h"

#include <cstdlib>
#include <string>

namespace fs = std::filesystem;

namespace quorvia::files {

fs::path expand_home(std::string_view path) {
  std::string value(path);
  if (!value.empty() && value[0] == '~' && (value.size() == 1 || value[1] == '/')) {
    // Only the tilde is cut off, so the slash stays: with HOME=/srv, "~/a" becomes "/srv/a".
    if (const char* home = std::getenv("HOME"); home && *home) value = std::string(home) + value.substr(1);
  }
  return fs::path(value);
}

fs::path resolved(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) absolute = path;
  // The weak form accepts a path whose last parts do not exist yet, where canonical would report
  // an error.
  fs::path canonical = fs::weakly_canonical(absolute, ec);
  return ec ? absolute.lexically_normal() : canonical;
}

fs::path executable_path() {
  std::error_code ec;
  // The kernel's link names the running binary regardless of argv[0], PATH or the current folder.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe;
}

fs::path executable_dir() {
  const fs::path exe = executable_path();
  if (!exe.empty() && exe.has_parent_path()) return exe.parent_path();
  std::error_code ec;
  return fs::current_path(ec);
}

}  // namespace quorvia::files
