// The one German sentence for system failures: every errno of the file system a user meets and
// every SQLite result code of a broken, full, locked or foreign database file gives its sentence
// with the path; other failures keep their own (German) text; a file copy onto a full disk says
// "Datenträger voll" and leaves nothing half written.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <ios>
#include <new>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>

#include "portal/common/failure_text.h"
#include "portal/common/files.h"
#include "portal/store/db.h"

namespace fs = std::filesystem;

namespace {

// Builds failures and compares the German sentence from failure_text or database_failure_text word
// for word, so a change of wording, path or punctuation shows up here. The first two tests mostly
// run tables of hand-made codes, which reach cases that are hard to provoke; a real folder call,
// real SQLite connections and a copy onto /dev/full then show that live failures arrive with the
// same codes and paths. The tests share no state. Those that touch the disk work under the
// temporary folder, with the process id in the name so that parallel runs stay apart, and clean up
// at their end.
TEST(FailureText, EveryFileSystemErrorNamesThePathInGerman) {
  struct Case {
    int error;
    std::string sentence;
  };
  for (const Case& c : std::vector<Case>{
           {EACCES, "Dateisystemfehler bei /p/daten: keine Berechtigung."},
           {EPERM, "Dateisystemfehler bei /p/daten: keine Berechtigung."},
           {ENOTDIR, "Dateisystemfehler bei /p/daten: ein Teil des Pfades ist kein Ordner."},
           {EROFS, "Dateisystemfehler bei /p/daten: Datenträger ist schreibgeschützt."},
           {ENOSPC, "Dateisystemfehler bei /p/daten: Datenträger voll."},
           {EDQUOT, "Dateisystemfehler bei /p/daten: Speicherkontingent erschöpft."},
           {EEXIST, "Dateisystemfehler bei /p/daten: ist bereits vorhanden."},
           {ENOENT, "Dateisystemfehler bei /p/daten: Datei oder Ordner nicht vorhanden."},
           {EISDIR, "Dateisystemfehler bei /p/daten: ist ein Ordner."},
           {EIO, "Dateisystemfehler bei /p/daten: Ein-/Ausgabefehler."},
           {9999, "Dateisystemfehler bei /p/daten: Fehlernummer 9999."},
       }) {
    // The English text given here must not turn up in the sentence, which is built from the path
    // and the code alone. A code without wording of its own, such as 9999, falls back to its
    // number.
    const fs::filesystem_error error("cannot create directories", "/p/daten",
                                     std::error_code(c.error, std::generic_category()));
    // The code is printed on a mismatch because the loop sets no trace naming the row.
    EXPECT_EQ(quorvia::failure_text(error), c.sentence) << c.error;
  }
  // Two paths (a rename), and the real call's failure.
  EXPECT_EQ(quorvia::failure_text(fs::filesystem_error("rename", "/p/a", "/p/b",
                                                       std::error_code(EXDEV, std::generic_category()))),
            "Dateisystemfehler bei /p/a und /p/b: liegt auf einem anderen Datenträger.");
  const fs::path file = fs::temp_directory_path() / ("quorvia_failure_" + std::to_string(::getpid()));
  // The unnamed stream is closed at the end of the statement, so the file surely exists before a
  // folder is asked for below it.
  std::ofstream(file) << "x";
  try {
    // A regular file stands where a folder is needed, so the call fails with ENOTDIR, the same
    // code as in the table.
    fs::create_directories(file / "unter");
    ADD_FAILURE() << "a folder below a file";
  } catch (const fs::filesystem_error& error) {
    EXPECT_EQ(quorvia::failure_text(error),
              "Dateisystemfehler bei " + (file / "unter").string() + ": ein Teil des Pfades ist kein Ordner.");
  }
  // Reached after a missing exception too, since ADD_FAILURE records the fault without leaving the
  // test.
  fs::remove(file);
}

// The result code picks the sentence, and the errno beside it can refine it: SQLITE_IOERR_WRITE
// with ENOSPC reads the same as SQLITE_FULL, and SQLITE_CANTOPEN gains a reason with EACCES but
// ends without one at 0.
TEST(FailureText, EverySqliteFailureOfTheFileNamesTheDatabaseInGerman) {
  struct Case {
    int code;
    int system_error;
    // SQLITE_ERROR can only be judged by this text: "no such table: sessions" counts as a damaged
    // database, while an fts5 syntax error is handed back unchanged.
    std::string message;
    std::string sentence;
  };
  // Only a name, no database is opened. The SQLITE_READONLY_DBMOVED row needs /p to be absent on
  // the machine running the test, because the sentence names the outermost folder that is gone.
  const std::string db = "/p/data/quorvia.sqlite";
  for (const Case& c : std::vector<Case>{
           {SQLITE_FULL, 0, "database or disk is full", "Die Datenbank " + db + " kann nicht geschrieben werden: Datenträger voll."},
           {SQLITE_IOERR_WRITE, ENOSPC, "disk I/O error", "Die Datenbank " + db + " kann nicht geschrieben werden: Datenträger voll."},
           {SQLITE_IOERR_READ, EIO, "disk I/O error", "Lese- oder Schreibfehler bei der Datenbank " + db + ": Ein-/Ausgabefehler."},
           {SQLITE_NOTADB, 0, "file is not a database", "Die Datei " + db + " ist keine SQLite-Datenbank."},
           {SQLITE_CORRUPT, 0, "database disk image is malformed", "Die Datenbank " + db + " ist beschädigt oder unvollständig."},
           {SQLITE_ERROR, 0, "no such table: sessions", "Die Datenbank " + db + " ist beschädigt oder unvollständig."},
           {SQLITE_READONLY, 0, "attempt to write a readonly database", "Die Datenbank " + db + " ist schreibgeschützt."},
           // The journal of an interrupted writer that this process could not play back: no write protection.
           {SQLITE_READONLY_ROLLBACK, 0, "attempt to write a readonly database",
            "Die Datenbank " + db + " enthält einen unvollendeten Schreibvorgang eines unterbrochenen Laufs; er kann "
            "nur abgeschlossen werden, wo die Datenbank beschrieben werden darf."},
           {SQLITE_READONLY_RECOVERY, 0, "attempt to write a readonly database",
            "Die Datenbank " + db + " enthält einen unvollendeten Schreibvorgang eines unterbrochenen Laufs; er kann "
            "nur abgeschlossen werden, wo die Datenbank beschrieben werden darf."},
           // Unlinked while open, here with the folders above it: the outermost folder that is gone is named.
           {SQLITE_READONLY_DBMOVED, 0, "attempt to write a readonly database",
            "Der Ordner /p wurde entfernt oder verschoben, während er in Gebrauch war; er wird nicht neu angelegt."},
           {SQLITE_CANTOPEN, EACCES, "unable to open database file", "Die Datenbank " + db + " kann nicht geöffnet werden: keine Berechtigung."},
           {SQLITE_CANTOPEN, 0, "unable to open database file", "Die Datenbank " + db + " kann nicht geöffnet werden."},
           {SQLITE_PERM, 0, "access permission denied", "Keine Berechtigung für die Datenbank " + db + "."},
           {SQLITE_BUSY, 0, "database is locked", "Die Datenbank " + db + " ist von einem anderen Vorgang gesperrt."},
           {SQLITE_NOMEM, 0, "out of memory", "Nicht genug Arbeitsspeicher für die Datenbank " + db + "."},
           // An SQL error of the program keeps SQLite's text: callers tell some apart by it.
           {SQLITE_ERROR, 0, "fts5: syntax error near \"\"", "fts5: syntax error near \"\""},
       }) {
    EXPECT_EQ(quorvia::database_failure_text(c.code, c.system_error, db, c.message), c.sentence) << c.message;
  }
  EXPECT_EQ(quorvia::database_failure_text(SQLITE_CORRUPT, 0, "", "malformed"),
            "Die Datenbank ist beschädigt oder unvollständig.");
  EXPECT_EQ(quorvia::database_failure_text(SQLITE_READONLY_DBMOVED, 0, "", "attempt to write a readonly database"),
            "Die Datenbank wurde gelöscht, verschoben oder ersetzt, während sie geöffnet war.");
}

TEST(FailureText, RealDatabaseFilesThatAreEmptyOrNoDatabase) {
  const fs::path folder = fs::temp_directory_path() / ("quorvia_failure_db_" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const fs::path empty = folder / "leer.sqlite";
  // Creates the file with zero bytes.
  std::ofstream(empty).close();
  try {
    quorvia::portal::Connection con(empty, 1, quorvia::portal::Connection::Mode::ReadOnly);
    // SQLite takes a file of zero bytes for a database without tables, so it is the missing table
    // that fails here and gives the sentence for an incomplete database, not the one for a foreign
    // file.
    con.query("SELECT COUNT(*) FROM sessions");
    ADD_FAILURE() << "a table in an empty file";
  } catch (const quorvia::portal::DatabaseError& error) {
    EXPECT_EQ(quorvia::failure_text(error), "Die Datenbank " + empty.string() + " ist beschädigt oder unvollständig.");
  }
  // Reading must not turn the empty file into a database: no header or schema may have been
  // written.
  EXPECT_EQ(fs::file_size(empty), 0u);
  const fs::path text = folder / "text.sqlite";
  // It must have content: an empty file would pass as an empty database, while these 4096 bytes
  // lack the SQLite header.
  std::ofstream(text) << std::string(4096, 'x');
  try {
    quorvia::portal::Connection con(text, 1, quorvia::portal::Connection::Mode::ReadOnly);
    // SQLite can put off reading the header until the first statement, so the query stands inside
    // the try as well as the opening.
    con.query("SELECT 1 FROM sqlite_master");
    ADD_FAILURE() << "text read as a database";
  } catch (const quorvia::portal::DatabaseError& error) {
    EXPECT_EQ(quorvia::failure_text(error), "Die Datei " + text.string() + " ist keine SQLite-Datenbank.");
  }
  fs::remove_all(folder);
}

TEST(FailureText, OtherFailuresKeepTheirTextOrGetTheirOwnSentence) {
  EXPECT_EQ(quorvia::failure_text(std::runtime_error("Datenbank nicht gefunden: /p")), "Datenbank nicht gefunden: /p");
  // Without a path the sentence starts with "Systemfehler", and the operation name "write" is left
  // out.
  EXPECT_EQ(quorvia::failure_text(std::system_error(std::error_code(ENOSPC, std::system_category()), "write")),
            "Systemfehler: Datenträger voll.");
  // std::ios_base::failure is itself a std::system_error, so the narrower type has to be
  // recognised first or this would read "Systemfehler" as well.
  EXPECT_EQ(quorvia::failure_text(std::ios_base::failure("basic_ios::clear: iostream error")),
            "Lese- oder Schreibfehler bei einer Datei.");
  EXPECT_EQ(quorvia::failure_text(std::bad_alloc()), "Nicht genug Arbeitsspeicher.");
  try {
    const nlohmann::json parsed = nlohmann::json::parse("{kaputt");
    // Reached only if the broken text was accepted; the dump then shows what was made of it.
    ADD_FAILURE() << parsed.dump();
  } catch (const nlohmann::json::exception& error) {
    EXPECT_EQ(quorvia::failure_text(error), "Die JSON-Daten sind nicht lesbar.");
  }
  // A null pointer means that nothing failed and gives an empty text. It has to be caught before
  // rethrowing, which is undefined for a null exception_ptr.
  EXPECT_EQ(quorvia::failure_text(std::exception_ptr()), "");
  // An int can be thrown but is no std::exception, so there is no text to ask for.
  EXPECT_EQ(quorvia::failure_text(std::make_exception_ptr(42)), "Unbekannter Fehler");
  // The path and code survive the detour through an exception_ptr: the sentence has the same form
  // as for the exception passed directly.
  EXPECT_EQ(quorvia::failure_text(std::make_exception_ptr(
                fs::filesystem_error("x", "/p", std::error_code(EROFS, std::generic_category())))),
            "Dateisystemfehler bei /p: Datenträger ist schreibgeschützt.");
}

// A copy onto a full disk (the kernel's /dev/full stands in for one) says so, and a copy that
// stops removes what it wrote, but never a file that was not its own.
TEST(FailureText, ACopyOntoAFullDiskSaysSoAndLeavesNoHalfFile) {
  const fs::path folder = fs::temp_directory_path() / ("quorvia_copy_" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const fs::path source = folder / "quelle.pdf";
  // 3 << 20 is 3 × 1,048,576 = 3,145,728 bytes.
  std::ofstream(source, std::ios::binary) << std::string(3 << 20, 'q');
  try {
    // /dev/full can be opened but answers each write with ENOSPC, so the failure comes in the
    // middle of the copy and not at its start.
    quorvia::files::copy_file(source, "/dev/full");
    ADD_FAILURE() << "copied onto a full disk";
  } catch (const fs::filesystem_error& error) {
    // The code is checked beside the sentence, since callers can tell failures apart by it.
    EXPECT_EQ(error.code().value(), ENOSPC);
    EXPECT_EQ(quorvia::failure_text(error), "Dateisystemfehler bei /dev/full: Datenträger voll.");
  }
  // Clearing up after the failed copy must not delete the device node, which a run as root would
  // be able to do.
  EXPECT_TRUE(fs::is_character_file("/dev/full"));

  quorvia::files::copy_file(source, folder / "kopie.pdf");
  // Compares the bytes, so a copy that was cut short without an exception would be noticed.
  EXPECT_EQ(quorvia::files::read_file(folder / "kopie.pdf"), quorvia::files::read_file(source));
  // With no source to read, the copy must fail without leaving an empty target behind.
  EXPECT_THROW(quorvia::files::copy_file(folder / "fehlt.pdf", folder / "nichts.pdf"), fs::filesystem_error);
  EXPECT_FALSE(fs::exists(folder / "nichts.pdf"));
  fs::remove_all(folder);
}

}  // namespace
