// The project value, where its root comes from, and the two openers every read and write of the
// desktop goes through.
#include "desktop/project.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "portal/common/paths.h"
#include "portal/common/text.h"
#include "portal/setup/database.h"
#include "portal/store/db.h"
#include "portal/store/settings.h"

namespace fs = std::filesystem;

namespace quorvia::desktop {

Project project_at(const fs::path& root) { return Project{root, portal::project_paths(root).DB_PATH}; }

fs::path resolve_project_root(const std::string& root_text) {
  return files::resolved(files::expand_home(text::strip(root_text)));
}

Project project_from_text(const std::string& root_text) { return project_at(resolve_project_root(root_text)); }

fs::path default_project_root(const fs::path& program_dir) {
  if (const char* home = std::getenv("QUORVIA_HOME"); home && *home)
    return files::resolved(files::expand_home(home));
  std::error_code ec;
  if (fs::exists(program_dir / "data" / "quorvia.sqlite", ec) ||
      fs::is_regular_file(program_dir / portal::PROJECT_MARKER, ec))
    return program_dir;
  if (text::lower(program_dir.filename().string()) == "dist" && fs::exists(program_dir.parent_path() / "data", ec))
    return program_dir.parent_path();
  return program_dir;
}

std::string project_not_there_text(const fs::path& root, portal::ProjectFolderState state) {
  if (state == portal::ProjectFolderState::Vanished)
    return "Der Ordner " + portal::gone_project_folder(root).string() +
           " wurde entfernt oder verschoben; dort wird nichts neu angelegt, bis im Tab Update / Scan Erstdaten "
           "abrufen / fortsetzen gestartet wird.";
  return portal::project_folder_missing_text(root) +
         " Bitte im Tab Update / Scan Erstdaten abrufen / fortsetzen starten oder mit \"...\" einen vorhandenen "
         "Ordner wählen.";
}

std::unique_ptr<portal::Connection> connect_readonly(const Project& project) {
  std::error_code ec;
  if (!fs::exists(project.db_path, ec))
    throw std::runtime_error("Datenbank nicht gefunden: " + project.db_path.string());
  // The connection sets the busy wait as it opens.
  auto con = std::make_unique<portal::Connection>(project.db_path, 30.0, portal::Connection::Mode::ReadOnlyOwnThread);
  portal::register_sql_functions(*con);
  con->execute("PRAGMA query_only = 1");
  return con;
}

portal::Connection connect_writable(const Project& project) {
  return connect_writable(project, portal::SQLITE_TIMEOUT_SECONDS);
}

portal::Connection connect_writable(const Project& project, double timeout_seconds) {
  return portal::connect(project.root, timeout_seconds);
}

void write_project(const Project& project, const std::function<void(portal::Connection&)>& write) {
  portal::Connection con = connect_writable(project);
  portal::with_transaction(con, write);
}

}  // namespace quorvia::desktop
