// Backup and restore of a project folder: the online database copy through SQLite's backup
// interface, the file copies, the manifest, and the order in which a restore checks and then
// replaces. The desktop's dialogs and workers (backup_view) call only the operations below.
#include "desktop/maintenance/backup_restore.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "desktop/database_readiness.h"
#include "portal/common/errors.h"
#include "portal/common/failure_text.h"
#include "portal/common/files.h"
#include "portal/common/paths.h"
#include "portal/common/text.h"
#include "portal/setup/schema.h"
#include "portal/store/db.h"
#include "portal/store/document_store.h"
#include "portal/store/settings.h"

namespace fs = std::filesystem;

namespace quorvia::desktop {

namespace {

using Json = nlohmann::ordered_json;
using files::resolved;

constexpr int PAGES_PER_STEP = 2048;
constexpr auto STEP_PAUSE = std::chrono::milliseconds(50);
constexpr double LOCK_WAIT_SECONDS = 60.0;
// Every file copy goes through this name in the target's folder and is renamed into place, so
// a copy cut off half-way never leaves half a file under a real name. Copies run one file after
// the other, so one name per folder is enough; a later copy into that folder reuses it.
constexpr const char* COPY_PART_NAME = ".quorvia-kopie.part";

void report(const portal::Progress& progress, std::int64_t current, std::int64_t total, const std::string& message) {
  if (progress) progress(current, total, message);
}

bool inside(const fs::path& path, const fs::path& folder) {
  const fs::path relative = path.lexically_relative(folder);
  return !relative.empty() && *relative.begin() != "..";
}

bool path_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

[[noreturn]] void fail_sqlite(sqlite3* db, int rc, const std::string& what) {
  const portal::DatabaseError error = portal::database_error(db, rc);
  throw portal::DatabaseError(error.code(), what + ": " + error.what());
}

// The first value PRAGMA quick_check answers ("ok" for a sound file).
std::string quick_check(portal::Connection& con) {
  auto rows = con.query("PRAGMA quick_check");
  return rows.empty() ? std::string() : rows.front().str_at(0);
}

bool quick_check_ok(const std::string& result) { return text::ascii_lower(text::strip(result)) == "ok"; }

// Copies the file `from` to `to` whole, with its access and modification times. A failed copy
// leaves no part file behind, and names `to` (not the part file) when writing failed. With
// `durable` the copy is on the disk before it takes its name (for a copy that replaces or
// stands in for the only other one). The part file is made fresh (whatever a killed run or
// anyone else left at its name is unlinked, never written through) and renamed over `to`,
// which replaces a link at `to` instead of following it.
void copy_one_file(const fs::path& from, const fs::path& to, bool durable = false) {
  fs::create_directories(to.parent_path());
  const fs::path part = to.parent_path() / COPY_PART_NAME;
  try {
    files::copy_file(from, part, {.durable = durable, .fresh = true, .keep_times = true});
    fs::rename(part, to);
  } catch (const fs::filesystem_error& error) {
    std::error_code ignored;
    fs::remove(part, ignored);
    if (error.path1() == part) throw fs::filesystem_error(error.what(), to, error.code());
    throw;
  } catch (...) {
    std::error_code ignored;
    fs::remove(part, ignored);
    throw;
  }
}

// Removes a database file a failed copy left half written, with its journal.
void remove_database_copy(const fs::path& target) {
  std::error_code ignored;
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
    fs::path file = target;
    file += suffix;
    fs::remove(file, ignored);
  }
}

std::string file_failure(const fs::filesystem_error& error) { return files::failure_text(error); }

// Whether nothing is at `path` any more, not even a dangling link.
bool file_vanished(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  return status.type() == fs::file_type::not_found;
}

}  // namespace

bool BackupManifest::has(const std::string& component) const {
  return std::find(components.begin(), components.end(), component) != components.end();
}

std::string backup_stamp() {
  const std::time_t now = std::chrono::system_clock::to_time_t(portal::clock_now());
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return text;
}

namespace {

void copy_database_online_into(const fs::path& source, const fs::path& target, const portal::Progress& progress,
                               const std::string& label) {
  portal::Connection from(source, LOCK_WAIT_SECONDS, portal::Connection::Mode::ReadOnly);
  portal::Connection to(target, LOCK_WAIT_SECONDS);
  to.execute("PRAGMA journal_mode = DELETE");

  sqlite3_backup* backup = sqlite3_backup_init(to.handle(), "main", from.handle(), "main");
  if (!backup) fail_sqlite(to.handle(), sqlite3_errcode(to.handle()), "Datenbankkopie kann nicht beginnen");
  struct Finish {
    sqlite3_backup*& backup;
    ~Finish() {
      if (backup) sqlite3_backup_finish(backup);
    }
  } finish{backup};

  // SQLite starts the copy afresh at the next step whenever another connection wrote to the
  // source. Each step copies fewer pages than remained, so a step that leaves as many pages
  // or more than the last one has been restarted; from then on one step copies the rest under
  // one read lock, and writers wait for it on their busy time-out instead of restarting it.
  bool whole = false;
  int last_remaining = -1;
  auto waiting_since = std::chrono::steady_clock::now();
  while (true) {
    const int rc = sqlite3_backup_step(backup, whole ? -1 : PAGES_PER_STEP);
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
      const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - waiting_since;
      if (waited.count() > LOCK_WAIT_SECONDS) fail_sqlite(to.handle(), rc, "Datenbankkopie");
      std::this_thread::sleep_for(STEP_PAUSE);
      continue;
    }
    if (rc != SQLITE_OK && rc != SQLITE_DONE) {
      const int code = rc;
      sqlite3_backup_finish(backup);
      backup = nullptr;
      fail_sqlite(to.handle(), code, "Datenbankkopie");
    }
    waiting_since = std::chrono::steady_clock::now();
    const int remaining = sqlite3_backup_remaining(backup);
    const int total = std::max(1, sqlite3_backup_pagecount(backup));
    report(progress, std::max(0, total - remaining), total, label);
    if (rc == SQLITE_DONE) break;
    if (last_remaining >= 0 && remaining >= last_remaining) whole = true;
    last_remaining = remaining;
    if (!whole) std::this_thread::sleep_for(STEP_PAUSE);
  }
  const int rc = sqlite3_backup_finish(backup);
  backup = nullptr;
  if (rc != SQLITE_OK) fail_sqlite(to.handle(), rc, "Datenbankkopie");
  // The copied first page carries the source's journal settings; the copy stays a plain file.
  to.execute("PRAGMA journal_mode = DELETE");

  report(progress, 0, 1, "Datenbankkopie wird auf Konsistenz geprüft.");
  const std::string result = quick_check(to);
  if (!quick_check_ok(result)) throw std::runtime_error("Sicherung ist nicht konsistent: " + result);
  to.close();
  from.close();
}

}  // namespace

void copy_database_online(const fs::path& source, const fs::path& target, const portal::Progress& progress,
                          const std::string& label) {
  fs::create_directories(target.parent_path());
  try {
    copy_database_online_into(source, target, progress, label);
  } catch (...) {
    // The connections are closed by now; a half copy is no copy.
    remove_database_copy(target);
    throw;
  }
}

namespace {

// The regular files below `folder` (relative to it, sorted) for a copy that may read only below
// `bounds`; without bounds every link is followed as the file system follows it. A folder
// link within the bounds is walked when its real folder lies elsewhere than below `folder`
// (below it, its files are walked at their own place anyway), each real folder once, so links
// that lead back cannot loop; a folder link leading out of the bounds goes to `leading_out`
// unread, and `folder` itself as an empty path when it leads out.
std::vector<fs::path> walk_files(const fs::path& folder, const fs::path& bounds, std::vector<fs::path>* leading_out) {
  std::vector<fs::path> found;
  std::error_code ec;
  if (fs::symlink_status(folder, ec).type() == fs::file_type::not_found) return found;
  if (!bounds.empty() && !portal::project_entry_inside(folder, bounds)) {
    leading_out->push_back(fs::path());
    return found;
  }
  if (!fs::is_directory(folder, ec)) return found;
  const fs::path real_folder = fs::weakly_canonical(folder, ec);
  std::set<fs::path> entered;
  const auto options = bounds.empty() ? fs::directory_options::none : fs::directory_options::follow_directory_symlink;
  for (auto it = fs::recursive_directory_iterator(folder, options, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::error_code type_ec;
    const fs::path relative = it->path().lexically_relative(folder);
    if (!bounds.empty() && it->is_symlink(type_ec) && it->is_directory(type_ec)) {
      if (!portal::project_entry_inside(it->path(), bounds)) {
        leading_out->push_back(relative);
        it.disable_recursion_pending();
        continue;
      }
      const fs::path real = fs::weakly_canonical(it->path(), type_ec);
      const fs::path below = real.lexically_relative(real_folder);
      const bool walked_anyway = !below.empty() && *below.begin() != "..";
      if (type_ec || walked_anyway || !entered.insert(real).second) it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file(type_ec) || it->path().filename() == COPY_PART_NAME) continue;
    found.push_back(relative);
  }
  if (ec) throw fs::filesystem_error("Ordner kann nicht gelesen werden", folder, ec);
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace

std::vector<fs::path> list_files(const fs::path& folder) { return walk_files(folder, {}, nullptr); }

std::int64_t copy_files(const fs::path& source, const fs::path& target, const CopyBounds& bounds,
                        const portal::Progress& progress, const std::string& label, PassedOver& passed_over,
                        bool pass_over_vanished) {
  const std::vector<fs::path> relatives = walk_files(source, bounds.source, &passed_over.leading_out);
  const auto total = static_cast<std::int64_t>(relatives.size());
  std::int64_t done = 0;
  std::int64_t copied = 0;
  for (const fs::path& relative : relatives) {
    // Checked again right before the copy: a file may have been swapped for a link meanwhile.
    const bool inside =
        (bounds.source.empty() || portal::project_entry_inside(source / relative, bounds.source)) &&
        (bounds.target.empty() || portal::project_entry_inside(target / relative, bounds.target));
    if (!inside) {
      passed_over.leading_out.push_back(relative);
    } else {
      try {
        copy_one_file(source / relative, target / relative);
        ++copied;
      } catch (const fs::filesystem_error& error) {
        // Only a file that is no longer there may be passed over; a file that is there and
        // cannot be read, or a target that cannot be written, fails the copy.
        if (!pass_over_vanished || error.path1() != source / relative ||
            error.code() != std::errc::no_such_file_or_directory || !file_vanished(source / relative))
          throw;
        passed_over.vanished.push_back(relative);
      }
    }
    ++done;
    if (done == 1 || done % 25 == 0 || done == total)
      report(progress, done, std::max<std::int64_t>(1, total), label + ": " + relative.generic_string());
  }
  return copied;
}

fs::path create_backup(const fs::path& project_root, const fs::path& destination, bool include_database,
                       bool include_documents, bool include_settings, const fs::path& settings_file,
                       const std::string& app_version, const portal::Progress& progress,
                       BackupSkips* skipped_out) {
  const fs::path root = resolved(project_root);
  const fs::path target = resolved(destination);
  const fs::path documents = root / "data" / "documents";
  if (include_documents && inside(target, resolved(documents)))
    throw std::runtime_error(
        "Eine Sicherung mit PDF-Dokumenten darf nicht innerhalb des lokalen Dokumentbestands liegen.");
  try {
    fs::create_directories(target);
    const fs::path folder = target / (BACKUP_FOLDER_PREFIX + backup_stamp());
    if (!fs::create_directory(folder))
      throw std::runtime_error("Der Sicherungsordner besteht bereits: " + folder.string());

    std::vector<std::string> components;
    Json counts = Json::object();
    BackupSkips skipped;
    // Copies a folder of the project, passing over files other programs took away meanwhile
    // and whatever leads out of the project.
    auto copy_folder = [&](const char* below_root, const fs::path& to, const char* label) {
      PassedOver passed_over;
      const std::int64_t copied = copy_files(root / below_root, to, {.source = root, .target = {}}, progress, label,
                                             passed_over, true);
      auto name = [below_root](const fs::path& relative) {
        return relative.empty() ? std::string(below_root) : (fs::path(below_root) / relative).generic_string();
      };
      for (const fs::path& relative : passed_over.vanished) skipped.vanished.push_back(name(relative));
      for (const fs::path& relative : passed_over.leading_out) skipped.leading_out.push_back(name(relative));
      return copied;
    };
    if (include_database) {
      const fs::path database = root / "data" / "quorvia.sqlite";
      if (!path_exists(database)) throw std::runtime_error("Datenbank nicht gefunden: " + database.string());
      copy_database_online(database, folder / "database" / "quorvia.sqlite", progress, "Datenbank wird gesichert");
      components.push_back("database");
      counts["database_bytes"] = static_cast<std::int64_t>(fs::file_size(database));
    }
    if (include_documents) {
      counts["document_files"] = copy_folder("data/documents", folder / "documents", "Dokumente werden gesichert");
      components.push_back("documents");
    }
    if (include_settings) {
      if (!settings_file.empty() && fs::is_regular_file(settings_file)) {
        copy_one_file(settings_file, folder / "settings" / "settings.json");
        counts["app_settings"] = 1;
      }
      counts["config_files"] =
          copy_folder("config", folder / "settings" / "project_config", "Projekteinstellungen werden gesichert");
      components.push_back("settings");
    }

    Json manifest = Json::object();
    manifest["format"] = BACKUP_FORMAT;
    manifest["format_version"] = BACKUP_FORMAT_VERSION;
    manifest["created_at"] = portal::now_iso();
    manifest["app_version"] = app_version;
    manifest["source_root"] = root.string();
    manifest["components"] = components;
    Json ordered_counts = Json::object();
    for (const char* key : {"database_bytes", "document_files", "app_settings", "config_files"})
      if (counts.contains(key)) ordered_counts[key] = counts[key];
    manifest["counts"] = ordered_counts;
    std::sort(skipped.vanished.begin(), skipped.vanished.end());
    std::sort(skipped.leading_out.begin(), skipped.leading_out.end());
    std::vector<std::string> skipped_files = skipped.vanished;
    skipped_files.insert(skipped_files.end(), skipped.leading_out.begin(), skipped.leading_out.end());
    std::sort(skipped_files.begin(), skipped_files.end());
    if (!skipped_files.empty()) manifest["skipped_files"] = skipped_files;
    files::atomic_write(folder / "manifest.json", manifest.dump(2) + "\n");
    report(progress, 1, 1, "Sicherung und Konsistenzprüfung der Datenbank sind abgeschlossen.");
    if (skipped_out) *skipped_out = std::move(skipped);
    return folder;
  } catch (const fs::filesystem_error& error) {
    throw std::runtime_error(file_failure(error));
  }
}

BackupManifest load_manifest(const fs::path& backup_folder) {
  const fs::path path = resolved(backup_folder) / "manifest.json";
  if (!fs::is_regular_file(path)) throw std::runtime_error("Der gewählte Ordner enthält keine Quorvia-Sicherung.");
  const char* unreadable = "Die Sicherungsbeschreibung ist nicht lesbar.";
  Json data;
  try {
    data = Json::parse(files::read_file(path));
  } catch (const std::exception&) {
    throw std::runtime_error(unreadable);
  }
  if (!data.is_object()) throw std::runtime_error(unreadable);
  BackupManifest manifest;
  auto text_field = [&data](const char* key) -> std::optional<std::string> {
    auto it = data.find(key);
    if (it == data.end() || it->is_null()) return std::nullopt;
    return it->is_string() ? it->get<std::string>() : it->dump();
  };
  manifest.format = text_field("format").value_or("");
  if (auto it = data.find("format_version"); it != data.end() && it->is_number_integer())
    manifest.format_version = it->get<int>();
  if (manifest.format != BACKUP_FORMAT || manifest.format_version != BACKUP_FORMAT_VERSION)
    throw std::runtime_error("Das Sicherungsformat wird von dieser Programmversion nicht unterstützt.");
  manifest.created_at = text_field("created_at");
  manifest.app_version = text_field("app_version");
  manifest.source_root = text_field("source_root");
  if (auto it = data.find("components"); it != data.end()) {
    if (!it->is_array()) throw std::runtime_error(unreadable);
    for (const auto& component : *it) {
      if (!component.is_string()) throw std::runtime_error(unreadable);
      manifest.components.push_back(component.get<std::string>());
    }
  }
  if (auto it = data.find("counts"); it != data.end() && it->is_object())
    for (const auto& [key, value] : it->items())
      if (value.is_number_integer()) manifest.counts[key] = value.get<std::int64_t>();
  if (auto it = data.find("skipped_files"); it != data.end() && it->is_array())
    for (const auto& file : *it)
      if (file.is_string()) manifest.skipped_files.push_back(file.get<std::string>());
  return manifest;
}

namespace {

// Whether the existing file `path` is an SQLite database at all. Only a file SQLite calls no
// database or malformed counts as unreadable; any other failure (a lock held too long, say)
// ends the restore instead of treating a sound database as a broken one.
bool readable_database(const fs::path& path) {
  try {
    portal::Connection con(path, LOCK_WAIT_SECONDS, portal::Connection::Mode::ReadOnly);
    con.scalar_int("SELECT COUNT(*) FROM sqlite_master");
    return true;
  } catch (const portal::DatabaseError& error) {
    const int primary = error.code() & 0xff;
    if (primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT) return false;
    throw;
  }
}

// Writes the checked database `source` into the live file `live` through SQLite's backup
// interface: one step under the live file's write lock, waiting for other writers on the busy
// time-out. Every other connection sees the new content at its next read. A rename over the
// live file would let a connection still open on the old file write on into it unseen.
void write_into_live_database(const fs::path& source, const fs::path& live) {
  portal::Connection from(source, LOCK_WAIT_SECONDS, portal::Connection::Mode::ReadOnly);
  portal::Connection to(live, portal::SQLITE_TIMEOUT_SECONDS);
  sqlite3_backup* backup = sqlite3_backup_init(to.handle(), "main", from.handle(), "main");
  if (!backup) fail_sqlite(to.handle(), sqlite3_errcode(to.handle()), "Datenbank kann nicht ersetzt werden");
  int rc = SQLITE_OK;
  const auto started = std::chrono::steady_clock::now();
  while (true) {
    rc = sqlite3_backup_step(backup, -1);
    if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) break;
    const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - started;
    if (waited.count() > portal::SQLITE_TIMEOUT_SECONDS) break;
    std::this_thread::sleep_for(STEP_PAUSE);
  }
  const int finished = sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE) fail_sqlite(to.handle(), rc, "Datenbank kann nicht ersetzt werden");
  if (finished != SQLITE_OK) fail_sqlite(to.handle(), finished, "Datenbank kann nicht ersetzt werden");
  to.execute("PRAGMA journal_mode = DELETE");
  to.close();
  from.close();
}

// Makes the folder of a restore's safety copy below `backup` (the project's backup folder,
// made when missing and followed when the user made it a link to another disk): a folder
// of its own, made new, so the copy never goes into a folder or file a link at its name leads
// to, nor over the safety copy of a restore earlier in the same second (which gets "-2", ...).
fs::path make_safety_folder(const fs::path& backup) {
  fs::create_directories(backup);
  const std::string name = SAFETY_COPY_PREFIX + backup_stamp();
  for (int n = 1;; ++n) {
    const fs::path folder = backup / (n == 1 ? name : name + "-" + std::to_string(n));
    if (files::create_fresh_folder(folder)) return folder;
  }
}

// The database step of a restore: check, refuse, keep a safety copy, replace.
std::optional<fs::path> restore_database_step(const fs::path& root, const fs::path& backup_folder,
                                         const BackupManifest& manifest, const portal::Progress& progress) {
  if (!manifest.has("database")) throw std::runtime_error("Diese Sicherung enthält keine Datenbank.");
  const fs::path saved = backup_folder / "database" / "quorvia.sqlite";
  if (!fs::is_regular_file(saved)) throw std::runtime_error("Die gesicherte Datenbankdatei fehlt.");
  if (!portal::project_entry_inside(saved, backup_folder))
    throw std::runtime_error(
        "Die gesicherte Datenbankdatei führt aus dem Sicherungsordner hinaus und wird deshalb nicht wiederhergestellt.");

  const fs::path data = root / "data";
  const fs::path live = data / "quorvia.sqlite";
  const Project project{root, live};
  if (database_in_use_reason(project)) throw std::runtime_error(RESTORE_REFUSED_WHILE_BUSY);

  report(progress, 0, 1, "Gesicherte Datenbank wird vor der Wiederherstellung geprüft.");
  {
    std::string result;
    int version = 0;
    try {
      portal::Connection con(saved, LOCK_WAIT_SECONDS, portal::Connection::Mode::ReadOnly);
      result = quick_check(con);
      if (quick_check_ok(result)) version = portal::database_schema_version(con);
    } catch (const std::exception& error) {
      result = failure_text(error);
    }
    if (!quick_check_ok(result))
      throw std::runtime_error("Die gesicherte Datenbank ist nicht konsistent: " + result);
    // The project must never hold a database this program cannot open.
    if (version > portal::DB_SCHEMA_VERSION) throw quorvia::DatabaseFormatError(portal::newer_format_text(version));
  }

  std::optional<fs::path> safety_folder;
  const bool live_exists = path_exists(live);
  const bool live_readable = live_exists && readable_database(live);
  if (live_exists) {
    safety_folder = make_safety_folder(root / "backup");
    try {
      // A file that is no database cannot be copied online; its bytes are kept as they are.
      if (live_readable)
        copy_database_online(live, *safety_folder / "quorvia.sqlite", progress, "Sicherheitskopie wird erstellt");
      else
        copy_one_file(live, *safety_folder / "quorvia.sqlite", true);
    } catch (...) {
      std::error_code ignored;
      fs::remove(*safety_folder, ignored);  // only while empty
      throw;
    }
  }

  fs::create_directories(data);
  fs::path incoming = live;
  incoming += ".restore";
  // What a killed restore left there goes, companions too (a journal beside it would be played
  // back into the new copy); a link at the name is removed, not followed.
  remove_database_copy(incoming);
  fs::remove(incoming);  // fails, in German, for what cannot go (a folder with content)
  try {
    copy_one_file(saved, incoming, true);
    if (live_readable) {
      // Written under SQLite's write lock and journal: a failure part-way leaves the live file as it was.
      write_into_live_database(incoming, live);
      fs::remove(incoming);
    } else {
      // No database to keep connections on: the checked file takes the live file's place. The
      // broken file's journal goes first, so a kill between the two steps cannot leave it beside
      // the restored file for SQLite to play back into it.
      for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        fs::path companion = live;
        companion += suffix;
        fs::remove(companion);
      }
      if (safety_folder) files::sync_folder(*safety_folder);
      fs::rename(incoming, live);
      files::sync_folder(data);
    }
  } catch (...) {
    std::error_code ignored;
    fs::remove(incoming, ignored);
    throw;
  }
  report(progress, 1, 1, "Datenbank wurde wiederhergestellt.");
  return safety_folder;
}

}  // namespace

std::optional<fs::path> restore_backup(const fs::path& project_root, const fs::path& backup_folder,
                                       bool restore_database, bool restore_documents, bool restore_settings,
                                       const fs::path& settings_file, const portal::Progress& progress,
                                       BackupSkips* skipped) {
  const fs::path root = resolved(project_root);
  const fs::path folder = resolved(backup_folder);
  const BackupManifest manifest = load_manifest(folder);
  // Everything the chosen parts need is there before anything is changed.
  if (restore_database && !manifest.has("database"))
    throw std::runtime_error("Diese Sicherung enthält keine Datenbank.");
  if (restore_documents && !manifest.has("documents"))
    throw std::runtime_error("Diese Sicherung enthält keine Dokumente.");
  if (restore_settings && !manifest.has("settings"))
    throw std::runtime_error("Diese Sicherung enthält keine Einstellungen.");
  // A backup folder may have been copied or edited by hand: what it links to elsewhere is not
  // its content, and the project's own links out of it are not written through.
  BackupSkips passed;
  auto restore_folder = [&](const char* below_backup, const fs::path& to, const char* label) {
    PassedOver passed_over;
    copy_files(folder / below_backup, to, {.source = folder, .target = root}, progress, label, passed_over, false);
    for (const fs::path& relative : passed_over.leading_out)
      passed.leading_out.push_back(relative.empty() ? std::string(below_backup)
                                                    : (fs::path(below_backup) / relative).generic_string());
  };
  try {
    std::optional<fs::path> safety_folder;
    if (restore_database) safety_folder = restore_database_step(root, folder, manifest, progress);
    if (restore_documents) restore_folder("documents", root / "data" / "documents", "Dokumente werden wiederhergestellt");
    if (restore_settings) {
      const fs::path saved_settings = folder / "settings" / "settings.json";
      if (fs::is_regular_file(saved_settings) && !settings_file.empty()) {
        if (portal::project_entry_inside(saved_settings, folder))
          files::atomic_write(settings_file, files::read_file(saved_settings));
        else
          passed.leading_out.push_back("settings/settings.json");
      }
      restore_folder("settings/project_config", root / "config", "Projekteinstellungen werden wiederhergestellt");
    }
    report(progress, 1, 1, "Wiederherstellung abgeschlossen.");
    std::sort(passed.leading_out.begin(), passed.leading_out.end());
    if (skipped) *skipped = std::move(passed);
    return safety_folder;
  } catch (const fs::filesystem_error& error) {
    throw std::runtime_error(file_failure(error));
  }
}

}  // namespace quorvia::desktop
