// Resolves the folder of the program's shipped resources once per process.
#include "portal/common/resources.h"

#include "portal/common/paths.h"
#include "quorvia_build_paths.h"

namespace fs = std::filesystem;

namespace quorvia::portal {

const fs::path& program_resource_dir() {
  static const fs::path dir = [] {
    const fs::path exe = files::executable_path();
    if (exe.empty() || !exe.has_parent_path() || !exe.parent_path().has_parent_path()) return fs::path();
    return exe.parent_path().parent_path();
  }();
  return dir;
}

fs::path source_resource_dir() { return fs::path(QUORVIA_SOURCE_DIR); }

}  // namespace quorvia::portal
