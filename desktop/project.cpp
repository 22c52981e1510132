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

// The root is stored exactly as given, and ProjectMemory looks projects up by it. Two spellings of
// one folder would be two projects there, so resolve a typed path first, as project_from_text
// does.
Project project_at(const fs::path& root) { return Project{root, portal::project_paths(root).DB_PATH}; }

fs::path resolve_project_root(const std::string& root_text) {
  // Blanks go first so that a home mark typed after a leading blank stands at the start of the
  // text when it is expanded.
  return files::resolved(files::expand_home(text::strip(root_text)));
}

Project project_from_text(const std::string& root_text) { return project_at(resolve_project_root(root_text)); }

fs::path default_project_root(const fs::path& program_dir) {
  // A variable that is set but empty counts as unset. A filled one wins without a look at whether
  // the folder exists.
  if (const char* home = std::getenv("QUORVIA_HOME"); home && *home)
    return files::resolved(files::expand_home(home));
  // The error code keeps these checks from throwing: a path that cannot be examined counts as
  // absent and the next rule is tried.
  std::error_code ec;
  if (fs::exists(program_dir / "data" / "quorvia.sqlite", ec) ||
      fs::is_regular_file(program_dir / portal::PROJECT_MARKER, ec))
    return program_dir;
  // For a program in /opt/q/dist with /opt/q/data present the root is /opt/q, unless dist matched
  // the check above by itself.
  if (text::lower(program_dir.filename().string()) == "dist" && fs::exists(program_dir.parent_path() / "data", ec))
    return program_dir.parent_path();
  return program_dir;
}

std::string project_missing_text(const fs::path& root) {
  return portal::project_folder_missing_text(root) +
         " Bitte im Tab Update / Scan Erstdaten abrufen / fortsetzen starten oder mit \"...\" einen vorhandenen "
         "Ordner wählen.";
}

void ProjectMemory::remember_from_settings(const Project& project) {
  const fs::path& root = project.root;
  const portal::PathSettings folders = portal::project_paths(root);
  std::error_code ec;
  // A root that cannot be examined also counts as missing, and is therefore remembered below.
  const bool missing = !fs::exists(root, ec);
  const bool data_there = fs::is_directory(folders.DATA_DIR, ec);
  // Only a project's beginning makes these folders (store/project_folder.h: ensure_dirs): a folder
  // that holds none of them never held a project, whatever the settings say.
  bool held_project = data_there;
  // One folder is enough: a project that lost its data folder but kept its logs still counts as
  // held.
  for (const fs::path& made_with_data : {folders.LOG_DIR, folders.WEB_DIR, folders.REPORT_DIR})
    held_project = held_project || fs::is_directory(made_with_data, ec);
  // A missing root passes on purpose, so that gone() can name it later. Only a folder that exists
  // and shows no trace of a project is left out.
  if (!missing && !held_project) return;
  portal::note_opened_before(root);
  // The data folder stands in for the database file, which is not checked. If the file was deleted
  // between two runs, gone() can still report it.
  if (data_there) databases_.insert(root);
}

void ProjectMemory::had_database(const Project& project) { databases_.insert(project.root); }

// Clears only what the Database answer of gone() rests on; the Folder answer comes from the core's
// folder state. A root that is not in the set is no error.
void ProjectMemory::begins_anew(const Project& project) { databases_.erase(project.root); }

// The folder is judged before the database, since a vanished folder takes its database along and
// should be named itself.
std::optional<GoneProject> ProjectMemory::gone(const Project& project) const {
  const portal::ProjectFolderState state = portal::project_folder_state(project.root);
  if (state == portal::ProjectFolderState::Vanished)
    return GoneProject{GoneProject::Kind::Folder, portal::gone_project_folder(project.root)};
  if (state == portal::ProjectFolderState::Missing || !databases_.contains(project.root)) return std::nullopt;
  // A folder made at the place since holds no data folder: it begins as a new project would.
  std::error_code ec;
  // With the root remembered, data/ present and the file absent, the answer is Database. Without
  // data/, or with the file in place, it is nothing.
  if (!fs::is_directory(project.db_path.parent_path(), ec) || fs::exists(project.db_path, ec))
    return std::nullopt;
  return GoneProject{GoneProject::Kind::Database, project.db_path};
}

// Ends without a full stop because callers continue it, with a semicolon in gone_project_text and
// a full stop in first_load_anew_question.
std::string what_went_text(const GoneProject& gone) {
  if (gone.kind == GoneProject::Kind::Database)
    return "Die Datenbank " + gone.path.string() + " wurde gelöscht oder verschoben";
  return "Der Ordner " + gone.path.string() + " wurde entfernt oder verschoben";
}

namespace {

// Where to look instead of beginning anew.
std::string moved_hint(const GoneProject& gone) {
  if (gone.kind == GoneProject::Kind::Database)
    return "Eine verschobene Datenbank bitte an ihren Ort zurücklegen oder eine Sicherung wiederherstellen.";
  return "Ein verschobenes Projekt bitte mit \"...\" an seinem neuen Ort wählen.";
}

}  // namespace

std::string gone_project_text(const GoneProject& gone) {
  const bool database = gone.kind == GoneProject::Kind::Database;
  // Both choices must follow the same kind: "keine neue" and "sie" refer back to "Die Datenbank"
  // and would not fit the folder's sentence.
  return what_went_text(gone) + (database ? "; es wird keine neue angelegt" : "; dort wird nichts neu angelegt") +
         ", bis im Tab Update / Scan Erstdaten abrufen / fortsetzen oder der Tiefenscan gestartet wird, die " +
         (database ? "sie neu aufbauen. " : "das Projekt dort neu beginnen. ") + moved_hint(gone);
}

std::string gone_project_status(const GoneProject& gone) {
  return gone.kind == GoneProject::Kind::Database ? "Datenbank gelöscht oder verschoben"
                                                  : "Projektordner entfernt oder verschoben";
}

std::string gone_project_dashboard(const GoneProject& gone) {
  return gone.kind == GoneProject::Kind::Database
             ? "Datenbank gelöscht oder verschoben. Erstdaten abrufen / fortsetzen legt sie neu an."
             : "Projektordner entfernt oder verschoben. Erstdaten abrufen / fortsetzen legt das Projekt dort neu an.";
}

// The verbs after `start` are singular, so it must be a singular subject with a capital letter, as
// it opens the sentence.
std::string begins_anew_text(const GoneProject& gone, const std::string& start) {
  if (gone.kind == GoneProject::Kind::Database)
    return start + " legt dort eine neue, leere Datenbank an; von der bisherigen wird nichts übernommen.";
  return start + " beginnt das Projekt dort neu, mit leerer Datenbank; vom bisherigen Projekt wird nichts übernommen.";
}

std::string first_load_anew_question(const GoneProject& gone) {
  return "Erstdaten abrufen?\n\n" + what_went_text(gone) + ". " + begins_anew_text(gone, "Der Erstabruf") +
         "\n\n" + moved_hint(gone);
}

namespace {

// Opening a missing file would make an empty one in its place.
void require_database(const Project& project) {
  std::error_code ec;
  if (!fs::exists(project.db_path, ec))
    throw std::runtime_error("Datenbank nicht gefunden: " + project.db_path.string());
}

}  // namespace

std::unique_ptr<portal::Connection> connect_readonly(const Project& project) {
  require_database(project);
  // The connection sets the busy wait as it opens.
  auto con = std::make_unique<portal::Connection>(project.db_path, 30.0, portal::Connection::Mode::ReadOnlyOwnThread);
  // SQLite keeps functions and collations per connection, so each new one needs them before a
  // query that uses them.
  portal::register_sql_functions(*con);
  // Makes SQLite refuse changes made through SQL on this connection, in addition to the read-only
  // open mode.
  con->execute("PRAGMA query_only = 1");
  return con;
}

portal::Connection connect_writable(const Project& project) {
  return connect_writable(project, portal::SQLITE_TIMEOUT_SECONDS);
}

portal::Connection connect_writable(const Project& project, double timeout_seconds) {
  // A write of the window never makes the database: only the readiness check's set-up does, where
  // a project begins (database_readiness.h), never where one went away.
  require_database(project);
  // The check above looked at db_path, while the core is handed the root. Both mean the same file
  // as long as the Project was made by project_at.
  return portal::connect(project.root, timeout_seconds);
}

void write_project(const Project& project, const std::function<void(portal::Connection&)>& write) {
  // A missing database throws here, before `write` has run at all. The connection outlives the
  // transaction and closes on return or on an exception.
  portal::Connection con = connect_writable(project);
  portal::with_transaction(con, write);
}

}  // namespace quorvia::desktop
