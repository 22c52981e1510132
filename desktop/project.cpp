// The project value and the pin that keeps the core's paths on a project while its writer runs.
#include "desktop/project.h"

#include <system_error>

#include "desktop/startup.h"
#include "portal/setup/database.h"
#include "portal/store/db.h"
#include "portal/store/settings.h"

namespace quorvia::desktop {

Project core_project() {
  const portal::PathSettings paths = portal::paths();
  return Project{paths.ROOT, paths.DB_PATH};
}

std::unique_ptr<portal::Connection> connect_readonly(const Project& project) {
  std::error_code ec;
  if (!std::filesystem::exists(project.db_path, ec))
    throw std::runtime_error("Datenbank nicht gefunden: " + project.db_path.string());
  // The connection sets the busy wait as it opens.
  auto con = std::make_unique<portal::Connection>(project.db_path, 30.0, portal::Connection::Mode::ReadOnlyOwnThread);
  portal::register_sql_functions(*con);
  con->execute("PRAGMA query_only = 1");
  return con;
}

Project ProjectPaths::repoint(const std::string& root_text) {
  if (!pinned()) configure_project_root(root_text);
  return core_project();
}

ProjectPaths::Pin ProjectPaths::pin() {
  ++*pins_;
  // The count outlives this object when a worker still holds the pin.
  return Pin(static_cast<void*>(pins_.get()), [pins = pins_](void*) { --*pins; });
}

}  // namespace quorvia::desktop
