// The German sentences for SQLite's result codes and the choice of sentence for an exception.
// SQLite's header is read for its constants only; this layer does not link SQLite.
#include "portal/common/failure_text.h"

#include <sqlite3.h>

#include <cerrno>
#include <filesystem>
#include <ios>
#include <new>
#include <nlohmann/json.hpp>
#include <system_error>

#include "portal/common/files.h"
#include "portal/common/text.h"

namespace quorvia {

std::string database_failure_text(int code, int system_error, const std::string& path, const std::string& message) {
  // "Die Datenbank <path>" or, for a database without a file name, "Die Datenbank".
  const std::string database = path.empty() ? "Die Datenbank" : "Die Datenbank " + path;
  const std::string of_database = path.empty() ? "der Datenbank" : "der Datenbank " + path;    // dative
  const std::string for_database = path.empty() ? "die Datenbank" : "die Datenbank " + path;  // accusative
  // The errno's reason where SQLite met one, as ": <reason>".
  const std::string reason = system_error != 0 ? ": " + files::error_text(system_error) : "";
  switch (code & 0xff) {
    case SQLITE_NOTADB:
      return path.empty() ? "Die Datei ist keine SQLite-Datenbank."
                          : "Die Datei " + path + " ist keine SQLite-Datenbank.";
    case SQLITE_CORRUPT:
      return database + " ist beschädigt oder unvollständig.";
    case SQLITE_ERROR:
      // A table the program always creates is missing only from a broken or foreign file (an
      // empty file reads as a database without tables).
      if (text::starts_with(message, "no such table:")) return database + " ist beschädigt oder unvollständig.";
      return message;
    case SQLITE_READONLY:
      // The file was unlinked or renamed while it was open: a write now would go nowhere.
      if (code == SQLITE_READONLY_DBMOVED) {
        if (!path.empty())
          if (const auto folder = files::vanished_folder(path)) return files::folder_gone_text(*folder);
        return database + " wurde gelöscht, verschoben oder ersetzt, während sie geöffnet war.";
      }
      // A writer ended inside a transaction and left its journal, which only a connection that
      // may write plays back: the file itself need not be write-protected at all.
      if (code == SQLITE_READONLY_ROLLBACK || code == SQLITE_READONLY_RECOVERY)
        return database + " enthält einen unvollendeten Schreibvorgang eines unterbrochenen Laufs; er kann nur " +
               "abgeschlossen werden, wo die Datenbank beschrieben werden darf.";
      return database + " ist schreibgeschützt.";
    case SQLITE_CANTOPEN:
      return database + " kann nicht geöffnet werden" + reason + ".";
    case SQLITE_FULL:
      return database + " kann nicht geschrieben werden: Datenträger voll.";
    case SQLITE_IOERR:
      if (system_error == ENOSPC) return database + " kann nicht geschrieben werden: Datenträger voll.";
      return "Lese- oder Schreibfehler bei " + of_database + reason + ".";
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return "Keine Berechtigung für " + for_database + ".";
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return database + " ist von einem anderen Vorgang gesperrt.";
    case SQLITE_NOMEM:
      return "Nicht genug Arbeitsspeicher für " + for_database + ".";
    default:
      return message;
  }
}

std::string failure_text(const std::exception& error) {
  if (dynamic_cast<const files::FolderGone*>(&error)) return error.what();
  if (const auto* file = dynamic_cast<const std::filesystem::filesystem_error*>(&error))
    return files::failure_text(*file);
  if (dynamic_cast<const std::ios_base::failure*>(&error)) return "Lese- oder Schreibfehler bei einer Datei.";
  if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
    const std::error_category& category = system->code().category();
    if (category == std::generic_category() || category == std::system_category())
      return "Systemfehler: " + files::error_text(system->code().value()) + ".";
    return error.what();
  }
  if (dynamic_cast<const std::bad_alloc*>(&error)) return "Nicht genug Arbeitsspeicher.";
  if (dynamic_cast<const nlohmann::json::exception*>(&error)) return "Die JSON-Daten sind nicht lesbar.";
  return error.what();
}

std::string failure_text(std::exception_ptr failure) {
  if (!failure) return {};
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return failure_text(error);
  } catch (...) {
    return "Unbekannter Fehler";
  }
}

}  // namespace quorvia
