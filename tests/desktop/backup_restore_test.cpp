// Backups and restores of a project folder without the window: the manifest and its refusals,
// what each part copies, the checks before a database is replaced, a writer committing while
// the database is copied, and a restore killed at its critical moments and run again.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "desktop/maintenance/backup_restore.h"
#include "portal/common/files.h"
#include "portal/common/sha256.h"
#include "portal/common/text.h"
#include "portal/setup/schema.h"
#include "portal/store/db.h"
#include "portal/store/settings.h"
#include "quorvia_build_paths.h"
#include "scan_manager/ratssonde_child.h"
#include "support/project_state.h"
#include "support/small_disk.h"

namespace fs = std::filesystem;
using namespace quorvia::desktop;
using quorvia::portal::Connection;

namespace {

void write_text(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

std::string read_text(const fs::path& path) { return quorvia::files::read_file(path); }

// Every file below `folder` with its content, as "relative=content" lines.
std::vector<std::string> tree(const fs::path& folder) {
  std::vector<std::string> lines;
  for (const auto& relative : list_files(folder))
    lines.push_back(relative.generic_string() + "=" + read_text(folder / relative));
  return lines;
}

// The rows of the test table `pairs` of a database, in order.
std::vector<std::string> pairs_of(const fs::path& db) {
  Connection con(db, 30, Connection::Mode::ReadOnly);
  std::vector<std::string> rows;
  for (const auto& row : con.query("SELECT k, half FROM pairs ORDER BY k, half"))
    rows.push_back(std::to_string(row.int_at(0)) + "/" + std::to_string(row.int_at(1)));
  return rows;
}

std::string quick_check_of(const fs::path& db) {
  Connection con(db, 30, Connection::Mode::ReadOnly);
  return con.scalar_text("PRAGMA quick_check").value_or("");
}

// A project database with the core schema, `pairs` rows 1..n and `filler_mb` megabytes of
// filler, so that its copy takes several steps.
void make_database(const fs::path& root, int pairs, int filler_mb = 0) {
  quorvia::testing::make_empty_project(root);
  Connection con(root / "data" / "quorvia.sqlite", 30);
  con.execute("CREATE TABLE IF NOT EXISTS pairs (k INTEGER, half INTEGER)");
  con.execute("CREATE TABLE IF NOT EXISTS filler (b BLOB)");
  con.commit();
  con.execute("BEGIN");
  for (int k = 1; k <= pairs; ++k) {
    con.execute("INSERT INTO pairs VALUES (?, 1)", {k});
    con.execute("INSERT INTO pairs VALUES (?, 2)", {k});
  }
  if (filler_mb > 0)
    con.execute(
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < ?) "
        "INSERT INTO filler SELECT randomblob(4000) FROM c",
        {filler_mb * 256});
  con.commit();
}

class BackupRestore : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    base_ = fs::temp_directory_path() / ("quorvia_backup_" + std::to_string(::getpid()) + "_" + info->name());
    fs::remove_all(base_);
    root_ = base_ / "projekt";
    fs::create_directories(root_);
    settings_ = base_ / "appdata" / "Ratslupe" / "settings.json";
  }
  void TearDown() override {
    quorvia::portal::set_clock(nullptr);
    fs::remove_all(base_);
  }

  fs::path backup(bool database, bool documents, bool settings, const fs::path& root = {}) {
    return create_backup(root.empty() ? root_ : root, base_ / "sicherungen", database, documents, settings, settings_,
                         "0.1.42", {});
  }

  std::string failure_of(const std::function<void()>& action) {
    try {
      action();
    } catch (const std::exception& error) {
      return error.what();
    }
    return "(kein Fehler)";
  }

  fs::path base_, root_, settings_;
};

TEST_F(BackupRestore, ManifestsThatAreNoBackupOfThisFormatAreRefused) {
  const fs::path folder = base_ / "b";
  fs::create_directories(folder);
  const std::string no_backup = "Der gewählte Ordner enthält keine Quorvia-Sicherung.";
  const std::string unreadable = "Die Sicherungsbeschreibung ist nicht lesbar.";
  const std::string foreign = "Das Sicherungsformat wird von dieser Programmversion nicht unterstützt.";
  struct Case {
    std::optional<std::string> manifest;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, no_backup},
      {"{\"format\": \"QuorviaBackup\", \"format_version\": 1,", unreadable},
      {"[1, 2]", unreadable},
      {"{\"format\": \"QuorviaBackup\", \"format_version\": 1, \"components\": \"database\"}", unreadable},
      {"{\"format\": \"AndereSicherung\", \"format_version\": 1}", foreign},
      {"{\"format\": \"QuorviaBackup\", \"format_version\": 2}", foreign},
      {"{\"format\": \"QuorviaBackup\"}", foreign},
  };
  for (const Case& c : cases) {
    fs::remove(folder / "manifest.json");
    if (c.manifest) write_text(folder / "manifest.json", *c.manifest);
    EXPECT_EQ(failure_of([&] { load_manifest(folder); }), c.expected) << c.manifest.value_or("(keine)");
    // A restore reads the manifest first and changes nothing.
    EXPECT_EQ(failure_of([&] { restore_backup(root_, folder, true, true, true, settings_, {}); }), c.expected);
  }
  EXPECT_FALSE(fs::exists(root_ / "data"));
}

TEST_F(BackupRestore, ASettingsOnlyBackupDescribesWhatItHolds) {
  write_text(settings_, "{\"project_root\": \"/irgendwo\", \"deep_years\": \"2020:2021\"}");
  write_text(root_ / "config" / "document_storage_policy.json", "{\"mode\": \"complete\"}");
  write_text(root_ / "config" / "sub" / "ocr_profiles.json", "{}");
  quorvia::portal::set_clock([] { return std::chrono::system_clock::from_time_t(1781000000); });
  const fs::path folder = backup(false, false, true);
  EXPECT_EQ(folder.parent_path(), fs::weakly_canonical(base_ / "sicherungen"));
  EXPECT_EQ(folder.filename().string(), "Quorvia-Sicherung-" + backup_stamp());

  const std::string text = read_text(folder / "manifest.json");
  EXPECT_EQ(text.back(), '\n');
  const auto manifest = nlohmann::ordered_json::parse(text);
  std::vector<std::string> keys;
  for (const auto& [key, value] : manifest.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"format", "format_version", "created_at", "app_version", "source_root",
                                            "components", "counts"}));
  EXPECT_EQ(manifest["format"], "QuorviaBackup");
  EXPECT_EQ(manifest["format_version"], 1);
  EXPECT_EQ(manifest["created_at"], quorvia::portal::now_iso());
  EXPECT_EQ(manifest["app_version"], "0.1.42");
  EXPECT_EQ(manifest["source_root"], fs::weakly_canonical(root_).string());
  EXPECT_EQ(manifest["components"], nlohmann::ordered_json::array({"settings"}));
  EXPECT_EQ(manifest["counts"].dump(), "{\"app_settings\":1,\"config_files\":2}");
  EXPECT_EQ(read_text(folder / "settings" / "settings.json"), read_text(settings_));
  EXPECT_EQ(tree(folder / "settings" / "project_config"), tree(root_ / "config"));
  EXPECT_FALSE(fs::exists(folder / "database"));
  EXPECT_FALSE(fs::exists(folder / "documents"));

  // A second backup in the same second into the same folder finds its folder taken.
  EXPECT_EQ(failure_of([&] { backup(false, false, true); }),
            "Der Sicherungsordner besteht bereits: " + folder.string());

  // Without a settings file there is no app_settings count.
  fs::remove(settings_);
  quorvia::portal::set_clock([] { return std::chrono::system_clock::from_time_t(1781000001); });
  const auto second = load_manifest(backup(false, false, true));
  EXPECT_EQ(second.counts, (std::map<std::string, std::int64_t>{{"config_files", 2}}));
}

TEST_F(BackupRestore, ABackupWithDocumentsInsideTheDocumentStoreIsRefusedBeforeAnyFolderExists) {
  write_text(root_ / "data" / "documents" / "001" / "002" / "1002_a.pdf", "%PDF a");
  const fs::path target = root_ / "data" / "documents" / "sicherungen" / "neu";
  for (const fs::path& destination : {target, root_ / "data" / "documents"}) {
    EXPECT_EQ(failure_of([&] {
                create_backup(root_, destination, false, true, false, settings_, "0.1.42", {});
              }),
              "Eine Sicherung mit PDF-Dokumenten darf nicht innerhalb des lokalen Dokumentbestands liegen.");
  }
  EXPECT_FALSE(fs::exists(root_ / "data" / "documents" / "sicherungen"));
  EXPECT_EQ(list_files(root_ / "data" / "documents").size(), 1u);
  // Without the documents the same place is allowed.
  EXPECT_TRUE(fs::exists(create_backup(root_, target, false, false, true, settings_, "0.1.42", {}) / "manifest.json"));
}

TEST_F(BackupRestore, ADocumentsOnlyRestoreAddsAndOverwritesButDeletesNothing) {
  const fs::path docs = root_ / "data" / "documents";
  write_text(docs / "000" / "001" / "1_alt.pdf", "alt");
  write_text(docs / "000" / "002" / "2_bleibt.pdf", "bleibt");
  for (int i = 0; i < 30; ++i) write_text(docs / "100" / (std::to_string(i) + "_x.pdf"), "x" + std::to_string(i));
  // A file time from the past, to see it copied.
  const auto past = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  fs::last_write_time(docs / "000" / "001" / "1_alt.pdf", past);
  std::vector<std::tuple<std::int64_t, std::int64_t, std::string>> reports;
  const fs::path folder = create_backup(root_, base_ / "sicherungen", false, true, false, settings_, "0.1.42",
                                        [&](std::int64_t current, std::int64_t total, const std::string& message) {
                                          reports.emplace_back(current, total, message);
                                        });
  EXPECT_EQ(load_manifest(folder).counts.at("document_files"), 32);
  EXPECT_EQ(fs::last_write_time(folder / "documents" / "000" / "001" / "1_alt.pdf"), past);
  // After the first, every 25th and the last file.
  ASSERT_EQ(reports.size(), 4u);
  EXPECT_EQ(reports[0], std::make_tuple(1, 32, std::string("Dokumente werden gesichert: 000/001/1_alt.pdf")));
  EXPECT_EQ(std::get<0>(reports[1]), 25);
  EXPECT_EQ(std::get<0>(reports[2]), 32);
  EXPECT_EQ(reports[3], std::make_tuple(1, 1, std::string("Sicherung und Konsistenzprüfung der Datenbank sind abgeschlossen.")));

  write_text(docs / "000" / "001" / "1_alt.pdf", "neuer im Projekt");
  fs::remove(docs / "000" / "002" / "2_bleibt.pdf");
  write_text(docs / "000" / "003" / "3_nur_im_projekt.pdf", "nur hier");
  EXPECT_EQ(restore_backup(root_, folder, false, true, false, settings_, {}), std::nullopt);
  EXPECT_EQ(read_text(docs / "000" / "001" / "1_alt.pdf"), "alt");
  EXPECT_EQ(read_text(docs / "000" / "002" / "2_bleibt.pdf"), "bleibt");
  EXPECT_EQ(read_text(docs / "000" / "003" / "3_nur_im_projekt.pdf"), "nur hier");
  EXPECT_EQ(list_files(docs).size(), 33u);
  EXPECT_FALSE(fs::exists(root_ / "backup"));
  EXPECT_FALSE(fs::exists(root_ / "data" / "quorvia.sqlite"));

  // The parts a backup lacks are refused before anything changes.
  EXPECT_EQ(failure_of([&] { restore_backup(root_, folder, true, true, false, settings_, {}); }),
            "Diese Sicherung enthält keine Datenbank.");
  EXPECT_EQ(failure_of([&] { restore_backup(root_, folder, false, true, true, settings_, {}); }),
            "Diese Sicherung enthält keine Einstellungen.");
  make_database(base_ / "zweites", 1);
  const fs::path db_only =
      create_backup(base_ / "zweites", base_ / "andere", true, false, false, settings_, "0.1.42", {});
  EXPECT_EQ(failure_of([&] { restore_backup(root_, db_only, false, true, false, settings_, {}); }),
            "Diese Sicherung enthält keine Dokumente.");
  fs::remove(db_only / "database" / "quorvia.sqlite");
  EXPECT_EQ(failure_of([&] { restore_backup(root_, db_only, true, false, false, settings_, {}); }),
            "Die gesicherte Datenbankdatei fehlt.");
  EXPECT_EQ(read_text(docs / "000" / "003" / "3_nur_im_projekt.pdf"), "nur hier");
}

// A scan that moves or archives documents while a backup copies them: the files listed for the
// backup but gone when their turn comes are passed over and named; the backup ends and restores.
TEST_F(BackupRestore, ADocumentGoneBetweenListingAndCopyIsSkippedAndNamed) {
  make_database(root_, 3);
  const fs::path docs = root_ / "data" / "documents";
  for (int i = 0; i < 30; ++i)
    write_text(docs / "200" / (std::to_string(100 + i)) / (std::to_string(200100 + i) + "_Vorlage.pdf"),
               "%PDF " + std::to_string(i));
  write_text(root_ / "config" / "document_storage_policy.json", "{\"mode\": \"complete\"}");
  const fs::path moved = docs / "200" / "129" / "200129_Vorlage.pdf";
  const fs::path archived = docs / "200" / "110" / "200110_Vorlage.pdf";
  // The report after the first copied document comes between the listing and the copy of the
  // rest: there a scan takes two listed documents away (one of them with its folder).
  std::vector<std::string> reports;
  const fs::path folder =
      create_backup(root_, base_ / "sicherungen", true, true, true, settings_, "0.1.42",
                    [&](std::int64_t current, std::int64_t, const std::string& message) {
                      reports.push_back(message);
                      if (current == 1 && message.rfind("Dokumente werden gesichert: ", 0) == 0) {
                        fs::remove_all(moved.parent_path());
                        fs::rename(archived, docs / "200" / "110" / "200110_Vorlage_2024-01-01-00-00-00.pdf");
                      }
                    });

  const BackupManifest manifest = load_manifest(folder);
  EXPECT_EQ(manifest.skipped_files, (std::vector<std::string>{"data/documents/200/110/200110_Vorlage.pdf",
                                                              "data/documents/200/129/200129_Vorlage.pdf"}));
  EXPECT_EQ(manifest.counts.at("document_files"), 28);
  EXPECT_EQ(manifest.counts.at("config_files"), 1);
  EXPECT_EQ(manifest.components, (std::vector<std::string>{"database", "documents", "settings"}));
  // Still format 1: the new field follows the known ones.
  const auto raw = nlohmann::ordered_json::parse(read_text(folder / "manifest.json"));
  std::vector<std::string> keys;
  for (const auto& [key, value] : raw.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"format", "format_version", "created_at", "app_version", "source_root",
                                            "components", "counts", "skipped_files"}));
  EXPECT_EQ(raw["format_version"], 1);
  // Every document that was there when its turn came is in the backup, whole.
  EXPECT_EQ(tree(folder / "documents").size(), 28u);
  EXPECT_FALSE(fs::exists(folder / "documents" / "200" / "129" / "200129_Vorlage.pdf"));
  EXPECT_EQ(read_text(folder / "documents" / "200" / "128" / "200128_Vorlage.pdf"), "%PDF 28");
  EXPECT_EQ(reports.back(), "Sicherung und Konsistenzprüfung der Datenbank sind abgeschlossen.");

  // The backup restores into a project of its own.
  const fs::path second = base_ / "zweites";
  fs::create_directories(second);
  EXPECT_EQ(restore_backup(second, folder, true, true, true, base_ / "zweite_settings.json", {}), std::nullopt);
  EXPECT_EQ(tree(second / "data" / "documents"), tree(folder / "documents"));
  EXPECT_EQ(pairs_of(second / "data" / "quorvia.sqlite"), pairs_of(root_ / "data" / "quorvia.sqlite"));
  EXPECT_EQ(read_text(second / "config" / "document_storage_policy.json"), "{\"mode\": \"complete\"}");

  // A listed document that is still there but cannot be read as a file fails the backup.
  const fs::path turned = docs / "200" / "120" / "200120_Vorlage.pdf";
  quorvia::portal::set_clock([] { return std::chrono::system_clock::from_time_t(1781000100); });
  std::string failure;
  try {
    create_backup(root_, base_ / "sicherungen", false, true, false, settings_, "0.1.42",
                  [&](std::int64_t current, std::int64_t, const std::string&) {
                    if (current != 1) return;
                    fs::remove(turned);
                    fs::create_directory(turned);
                  });
  } catch (const std::exception& error) {
    failure = error.what();
  }
  EXPECT_EQ(failure.rfind("Dateisystemfehler bei " + turned.string() + ": ", 0), 0u) << failure;
  EXPECT_FALSE(fs::exists(base_ / "sicherungen" / ("Quorvia-Sicherung-" + backup_stamp()) / "manifest.json"));
}

// Files gone from a backup's own folder are no skip: a restore that misses one fails.
TEST_F(BackupRestore, ARestoreStillFailsOnAFileGoneFromTheBackup) {
  write_text(root_ / "data" / "documents" / "000" / "001" / "1_a.pdf", "a");
  write_text(root_ / "data" / "documents" / "000" / "002" / "2_b.pdf", "b");
  const fs::path folder = backup(false, true, false);
  const fs::path gone = folder / "documents" / "000" / "002" / "2_b.pdf";
  fs::create_directories(base_ / "zweites");
  std::string failure;
  try {
    restore_backup(base_ / "zweites", folder, false, true, false, settings_,
                   [&](std::int64_t current, std::int64_t, const std::string&) {
                     if (current == 1) fs::remove(gone);
                   });
  } catch (const std::exception& error) {
    failure = error.what();
  }
  EXPECT_EQ(failure.rfind("Dateisystemfehler bei " + gone.string() + ": ", 0), 0u) << failure;
}

// Whether any file below `folder` holds `marker`; links are not followed.
bool holds_marker(const fs::path& folder, const std::string& marker) {
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (!entry.is_symlink() && entry.is_regular_file() && read_text(entry.path()).find(marker) != std::string::npos)
      return true;
  return false;
}

std::size_t links_below(const fs::path& folder) {
  std::size_t links = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) links += entry.is_symlink() ? 1 : 0;
  return links;
}

// A document file, a shard folder and a configuration file that are symbolic links out of the
// project: the backup copies no byte of theirs and names them; links that stay in the project
// are followed, a folder link back to where it came from only once.
TEST_F(BackupRestore, LinksLeadingOutOfTheProjectAreNamedAndNotCopied) {
  make_database(root_, 2);
  const std::string marker = "GEHEIM-AUSSERHALB-4711";
  const fs::path outside = base_ / "ausserhalb";
  write_text(outside / "brief.pdf", "%PDF " + marker);
  write_text(outside / "shard" / "123456_Haushalt.pdf", "%PDF " + marker);
  write_text(outside / "zugang.json", "{\"token\": \"" + marker + "\"}");
  const fs::path docs = root_ / "data" / "documents";
  write_text(docs / "000" / "001" / "1_Vorlage.pdf", "%PDF 1");
  fs::create_symlink(outside / "brief.pdf", docs / "000" / "001" / "2_Brief.pdf");
  fs::create_directories(docs / "123");
  fs::create_symlink(outside / "shard", docs / "123" / "456");
  // Inside the project: a file link and a shard folder kept elsewhere in the project, with a
  // link back to itself.
  fs::create_symlink(docs / "000" / "001" / "1_Vorlage.pdf", docs / "000" / "001" / "3_Kopie.pdf");
  write_text(root_ / "ablage" / "789" / "789001_Plan.pdf", "%PDF 789");
  fs::create_symlink(root_ / "ablage" / "789", root_ / "ablage" / "789" / "zurueck");
  fs::create_directories(docs / "789");
  fs::create_symlink(root_ / "ablage" / "789", docs / "789" / "001");
  write_text(root_ / "config" / "document_storage_policy.json", "{\"mode\": \"complete\"}");
  fs::create_symlink(outside / "zugang.json", root_ / "config" / "zugang.json");

  BackupSkips skipped;
  const fs::path folder =
      create_backup(root_, base_ / "sicherungen", true, true, true, settings_, "0.1.42", {}, &skipped);

  EXPECT_FALSE(holds_marker(folder, marker));
  EXPECT_EQ(links_below(folder), 0u);
  EXPECT_EQ(tree(folder / "documents"),
            (std::vector<std::string>{"000/001/1_Vorlage.pdf=%PDF 1", "000/001/3_Kopie.pdf=%PDF 1",
                                      "789/001/789001_Plan.pdf=%PDF 789"}));
  const BackupManifest manifest = load_manifest(folder);
  const std::vector<std::string> leading_out = {"config/zugang.json", "data/documents/000/001/2_Brief.pdf",
                                                "data/documents/123/456"};
  EXPECT_EQ(manifest.skipped_files, leading_out);
  EXPECT_EQ(skipped.leading_out.size(), 3u);
  EXPECT_TRUE(skipped.vanished.empty());
  EXPECT_EQ(manifest.counts.at("document_files"), 3);
  EXPECT_EQ(manifest.counts.at("config_files"), 1);

  // The whole documents folder a link out: named once, nothing of it read.
  quorvia::portal::set_clock([] { return std::chrono::system_clock::from_time_t(1781000100); });
  fs::remove_all(docs);
  fs::create_symlink(outside / "shard", docs);
  const fs::path whole = create_backup(root_, base_ / "sicherungen", false, true, false, settings_, "0.1.42", {});
  EXPECT_FALSE(holds_marker(whole, marker));
  EXPECT_EQ(load_manifest(whole).skipped_files, (std::vector<std::string>{"data/documents"}));
  EXPECT_EQ(load_manifest(whole).counts.at("document_files"), 0);
}

// A backup folder copied or edited by hand with links out of it: the restore brings none of
// their content into the project, writes nothing through the project's own links out of it,
// and names what it passed over.
TEST_F(BackupRestore, ARestoreBringsNothingFromOutsideTheBackupIntoTheProject) {
  const std::string marker = "GEHEIM-AUSSERHALB-4711";
  const fs::path outside = base_ / "ausserhalb";
  write_text(outside / "brief.pdf", "%PDF " + marker);
  write_text(outside / "projekt.json", "{\"token\": \"" + marker + "\"}");
  make_database(root_, 2);
  write_text(root_ / "data" / "documents" / "000" / "001" / "1_a.pdf", "a");
  write_text(root_ / "data" / "documents" / "000" / "002" / "2_b.pdf", "b");
  write_text(root_ / "config" / "document_storage_policy.json", "{\"mode\": \"complete\"}");
  const fs::path folder = backup(true, true, true);
  fs::create_symlink(outside / "brief.pdf", folder / "documents" / "000" / "001" / "9_fremd.pdf");
  fs::create_symlink(outside, folder / "documents" / "777");
  fs::create_symlink(outside / "projekt.json", folder / "settings" / "project_config" / "fremd.json");

  // The second project keeps one shard of its documents elsewhere, through a link out.
  const fs::path second = base_ / "zweites";
  const fs::path elsewhere = base_ / "woanders";
  fs::create_directories(elsewhere);
  fs::create_directories(second / "data" / "documents" / "000");
  fs::create_symlink(elsewhere, second / "data" / "documents" / "000" / "002");

  BackupSkips skipped;
  EXPECT_EQ(restore_backup(second, folder, false, true, true, base_ / "zweite_settings.json", {}, &skipped),
            std::nullopt);
  EXPECT_FALSE(holds_marker(second / "data", marker));
  EXPECT_FALSE(holds_marker(second / "config", marker));
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_EQ(read_text(second / "data" / "documents" / "000" / "001" / "1_a.pdf"), "a");
  EXPECT_EQ(skipped.leading_out,
            (std::vector<std::string>{"documents/000/001/9_fremd.pdf", "documents/000/002/2_b.pdf", "documents/777",
                                      "settings/project_config/fremd.json"}));

  // A database file of the backup that leads out of it is refused before anything changes.
  const auto before = pairs_of(root_ / "data" / "quorvia.sqlite");
  fs::rename(folder / "database" / "quorvia.sqlite", outside / "quorvia.sqlite");
  fs::create_symlink(outside / "quorvia.sqlite", folder / "database" / "quorvia.sqlite");
  EXPECT_EQ(failure_of([&] { restore_backup(root_, folder, true, false, false, settings_, {}); }),
            "Die gesicherte Datenbankdatei führt aus dem Sicherungsordner hinaus und wird deshalb nicht "
            "wiederhergestellt.");
  EXPECT_EQ(pairs_of(root_ / "data" / "quorvia.sqlite"), before);
  EXPECT_FALSE(fs::exists(root_ / "backup"));
}

TEST_F(BackupRestore, ARestoreIntoAProjectWithoutDatabaseMakesNoSafetyCopy) {
  const fs::path source = base_ / "quelle";
  make_database(source, 5);
  write_text(settings_, "{\"deep_years\": \"2010:2012\"}");
  write_text(source / "config" / "document_storage_policy.json", "{\"mode\": \"on_demand\"}");
  const fs::path folder = create_backup(source, base_ / "sicherungen", true, false, true, settings_, "0.1.42", {});
  EXPECT_EQ(load_manifest(folder).components, (std::vector<std::string>{"database", "settings"}));
  fs::remove(settings_);

  EXPECT_EQ(restore_backup(root_, folder, true, false, true, settings_, {}), std::nullopt);
  EXPECT_FALSE(fs::exists(root_ / "backup"));
  EXPECT_EQ(pairs_of(root_ / "data" / "quorvia.sqlite"), pairs_of(source / "data" / "quorvia.sqlite"));
  EXPECT_FALSE(fs::exists(root_ / "data" / "quorvia.sqlite.restore"));
  EXPECT_EQ(read_text(settings_), "{\"deep_years\": \"2010:2012\"}");
  EXPECT_EQ(tree(root_ / "config"), tree(source / "config"));

  // A live file that is no database: its bytes are kept aside, the restored file takes its place.
  const fs::path third = base_ / "drittes";
  write_text(third / "data" / "quorvia.sqlite", std::string(8192, 'x'));
  write_text(third / "data" / "quorvia.sqlite-journal", "alt");
  const auto safety = restore_backup(third, folder, true, false, false, settings_, {});
  ASSERT_TRUE(safety);
  EXPECT_EQ(read_text(*safety / "quorvia.sqlite"), std::string(8192, 'x'));
  EXPECT_EQ(pairs_of(third / "data" / "quorvia.sqlite"), pairs_of(source / "data" / "quorvia.sqlite"));
  EXPECT_FALSE(fs::exists(third / "data" / "quorvia.sqlite-journal"));
}

TEST_F(BackupRestore, ABackupDatabaseThatIsInconsistentOrTooNewReplacesNothing) {
  make_database(root_, 3);
  const auto before = pairs_of(root_ / "data" / "quorvia.sqlite");
  const fs::path source = base_ / "quelle";
  make_database(source, 2000);

  const fs::path newer = backup(true, false, false, source);
  {
    Connection con(newer / "database" / "quorvia.sqlite", 5);
    con.execute("PRAGMA user_version = 16");
  }
  EXPECT_EQ(failure_of([&] { restore_backup(root_, newer, true, false, false, settings_, {}); }),
            "Datenbankformat 16 ist neuer als das unterstützte Format 15.");

  // Garbage over the pages of the pairs table: the file still opens, its check fails.
  quorvia::portal::set_clock([] { return std::chrono::system_clock::from_time_t(1781000100); });
  const fs::path broken = backup(true, false, false, source);
  {
    const fs::path file = broken / "database" / "quorvia.sqlite";
    std::int64_t root_page = 0, page_size = 0;
    {
      Connection con(file, 5);
      root_page = con.scalar_int("SELECT rootpage FROM sqlite_master WHERE name = 'pairs'").value_or(0);
      page_size = con.scalar_int("PRAGMA page_size").value_or(0);
    }
    std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp((root_page - 1) * page_size);
    const std::string garbage(static_cast<std::size_t>(page_size), '\x5a');
    out.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }
  const std::string failure = failure_of([&] { restore_backup(root_, broken, true, false, false, settings_, {}); });
  EXPECT_TRUE(failure.starts_with("Die gesicherte Datenbank ist nicht konsistent: ")) << failure;

  EXPECT_EQ(pairs_of(root_ / "data" / "quorvia.sqlite"), before);
  EXPECT_FALSE(fs::exists(root_ / "backup"));
  EXPECT_FALSE(fs::exists(root_ / "data" / "quorvia.sqlite.restore"));
}

// A writer that holds the project's writer lock (the scan manager's lock file) and commits
// pairs of rows, one pair per transaction, until it is stopped.
class PairWriter {
 public:
  explicit PairWriter(const fs::path& root) : root_(root) {
    fs::create_directories(root / "logs");
    lock_fd_ = ::open((root / "logs" / "scan-manager.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    EXPECT_EQ(::flock(lock_fd_, LOCK_EX | LOCK_NB), 0);
    thread_ = std::thread([this] { run(); });
  }
  ~PairWriter() { stop(); }
  // Ends the writer and releases the lock; returns the number of pairs it committed.
  int stop() {
    if (thread_.joinable()) {
      stopping_ = true;
      thread_.join();
      ::close(lock_fd_);
    }
    return committed_;
  }
  int committed() const { return committed_; }

 private:
  void run() {
    Connection con = [this] {
      Connection c(root_ / "data" / "quorvia.sqlite", 180);
      c.execute("PRAGMA journal_mode = DELETE");
      return c;
    }();
    int k = static_cast<int>(con.scalar_int("SELECT COALESCE(MAX(k), 0) FROM pairs").value_or(0));
    while (!stopping_) {
      ++k;
      con.execute("INSERT INTO pairs VALUES (?, 1)", {k});
      con.execute("INSERT INTO pairs VALUES (?, 2)", {k});
      con.commit();
      ++committed_;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  fs::path root_;
  int lock_fd_ = -1;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> committed_{0};
};

TEST_F(BackupRestore, ABackupWhileAWriterCommitsEndsWithWholePairsAndRestoresExactly) {
  make_database(root_, 100, 40);
  PairWriter writer(root_);
  while (writer.committed() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  // Pages done going back means a write restarted the copy.
  std::atomic<bool> restarted{false};
  auto running = std::async(std::launch::async, [&] {
    std::int64_t last = -1;
    return create_backup(
        root_, base_ / "sicherungen", true, false, false, settings_, "0.1.42",
        [&](std::int64_t current, std::int64_t, const std::string& message) {
          if (message != "Datenbank wird gesichert") return;
          if (current <= last) restarted = true;
          last = current;
        });
  });
  if (running.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
    writer.stop();  // lets the copy end, so the test ends too
    running.wait();
    FAIL() << "Die Sicherung endet nicht, solange geschrieben wird.";
  }
  const fs::path folder = running.get();
  EXPECT_TRUE(restarted);
  const fs::path saved = folder / "database" / "quorvia.sqlite";
  {
    Connection con(saved, 5, Connection::Mode::ReadOnly);
    EXPECT_EQ(con.scalar_text("PRAGMA journal_mode"), "delete");
    EXPECT_EQ(con.scalar_text("PRAGMA quick_check"), "ok");
    EXPECT_EQ(con.scalar_int("SELECT COUNT(*) FROM (SELECT k FROM pairs GROUP BY k HAVING COUNT(*) <> 2)"), 0);
  }
  const auto backed_up = pairs_of(saved);
  EXPECT_GT(backed_up.size(), 200u);

  const fs::path second = base_ / "zweites";
  fs::create_directories(second);
  EXPECT_EQ(restore_backup(second, folder, true, false, false, settings_, {}), std::nullopt);
  EXPECT_EQ(pairs_of(second / "data" / "quorvia.sqlite"), backed_up);

  // Over the live project: refused while the writer holds the lock.
  EXPECT_EQ(failure_of([&] { restore_backup(root_, folder, true, false, false, settings_, {}); }),
            RESTORE_REFUSED_WHILE_BUSY);
  EXPECT_FALSE(fs::exists(root_ / "backup"));
  const int committed = writer.stop();
  EXPECT_EQ(pairs_of(root_ / "data" / "quorvia.sqlite").size(), static_cast<std::size_t>(2 * (100 + committed)));

  // A connection left open on the live file sees the restored content, not the old file.
  Connection open_before(root_ / "data" / "quorvia.sqlite", 30);
  const auto safety = restore_backup(root_, folder, true, false, false, settings_, {});
  ASSERT_TRUE(safety);
  EXPECT_EQ(safety->parent_path(), fs::weakly_canonical(root_ / "backup"));
  EXPECT_TRUE(safety->filename().string().starts_with("Vor-Wiederherstellung-"));
  EXPECT_EQ(pairs_of(*safety / "quorvia.sqlite").size(), static_cast<std::size_t>(2 * (100 + committed)));
  EXPECT_EQ(pairs_of(root_ / "data" / "quorvia.sqlite"), backed_up);
  EXPECT_EQ(open_before.scalar_int("SELECT COUNT(*) FROM pairs"), static_cast<std::int64_t>(backed_up.size()));
  open_before.execute("INSERT INTO pairs VALUES (-1, 1)");
  open_before.commit();
  EXPECT_EQ(quick_check_of(root_ / "data" / "quorvia.sqlite"), "ok");
  EXPECT_EQ(pairs_of(root_ / "data" / "quorvia.sqlite").size(), backed_up.size() + 1);
  EXPECT_FALSE(fs::exists(root_ / "data" / "quorvia.sqlite.restore"));
}

// Run as a child of the kill test (test_desktop started again with this test alone): one
// backup or restore named by QUORVIA_TEST_BACKUP_CHILD, its progress printed line by line.
TEST(BackupRestoreChild, RunsTheOperationItIsGiven) {
  const char* job = std::getenv("QUORVIA_TEST_BACKUP_CHILD");
  if (!job) GTEST_SKIP() << "nur als Kindprozess des Abbruchtests";
  const auto args = quorvia::text::splitlines(job);
  ASSERT_EQ(args.size(), 4u);
  auto print = [](std::int64_t current, std::int64_t total, const std::string& message) {
    std::printf("%lld/%lld %s\n", static_cast<long long>(current), static_cast<long long>(total), message.c_str());
    std::fflush(stdout);
  };
  if (args[0] == "backup")
    create_backup(args[1], args[2], true, true, true, args[3], "0.1.42", print);
  else
    restore_backup(args[1], args[2], true, true, true, args[3], print);
  std::printf("fertig\n");
}

// Everything a restore leaves in a project, as lines: the database's rows and check, every
// file below the project (without the safety copies, the logs and the database file itself)
// with its content, and the settings file.
std::vector<std::string> restored_state(const fs::path& root, const fs::path& settings) {
  std::vector<std::string> lines;
  {
    Connection con(root / "data" / "quorvia.sqlite", 30);  // writable: a hot journal is rolled back
    lines.push_back("check: " + con.scalar_text("PRAGMA quick_check").value_or(""));
    lines.push_back("filler: " + std::to_string(con.scalar_int("SELECT COUNT(*) FROM filler").value_or(-1)));
  }
  for (const auto& row : pairs_of(root / "data" / "quorvia.sqlite")) lines.push_back("pair: " + row);
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const fs::path relative = entry.path().lexically_relative(root);
    const std::string top = relative.begin()->string();
    if (!entry.is_regular_file() || top == "backup" || top == "logs" || relative == "data/quorvia.sqlite") continue;
    files.push_back("file: " + relative.generic_string() + "=" + read_text(entry.path()));
  }
  std::sort(files.begin(), files.end());
  lines.insert(lines.end(), files.begin(), files.end());
  lines.push_back("settings: " + read_text(settings));
  return lines;
}

TEST_F(BackupRestore, ARestoreKilledAtAnyStepEndsLikeAnUninterruptedOneWhenRunAgain) {
  // The backup: other rows, documents that replace and add, settings and configuration.
  const fs::path source = base_ / "quelle";
  make_database(source, 300, 12);
  for (int i = 0; i < 200; ++i)
    write_text(source / "data" / "documents" / "000" / std::to_string(i % 3) / (std::to_string(i) + "_neu.pdf"),
               "neu " + std::to_string(i) + std::string(20000, 'n'));
  write_text(source / "config" / "document_storage_policy.json", "{\"mode\": \"selected\"}");
  write_text(settings_, "{\"deep_years\": \"2011:2012\"}");
  const fs::path folder = create_backup(source, base_ / "sicherungen", true, true, true, settings_, "0.1.42", {});

  // The project before: its own rows, documents of the same names with other content.
  const fs::path original = base_ / "vorher";
  make_database(original, 50, 24);
  for (int i = 0; i < 40; ++i)
    write_text(original / "data" / "documents" / "000" / std::to_string(i % 3) / (std::to_string(i) + "_neu.pdf"),
               "alt " + std::to_string(i));
  write_text(original / "data" / "documents" / "900" / "nur_hier.pdf", "bleibt");
  write_text(original / "config" / "document_storage_policy.json", "{\"mode\": \"complete\"}");
  const std::string settings_before = "{\"deep_years\": \"2030:2031\"}";

  write_text(settings_, settings_before);
  quorvia::testing::copy_project(original, root_);
  ASSERT_TRUE(restore_backup(root_, folder, true, true, true, settings_, {}));
  const auto expected = restored_state(root_, settings_);
  ASSERT_EQ(expected[0], "check: ok");

  struct KillPoint {
    std::string name;
    std::string text;  // killed once the output holds it; empty: once the journal exists
  };
  const std::vector<KillPoint> points = {
      {"in der Sicherheitskopie", " Sicherheitskopie wird erstellt"},
      {"beim Schreiben in die Datenbank", ""},
      {"zwischen den Dokumenten", "\n25/200 Dokumente werden wiederhergestellt"},
  };
  const fs::path journal = root_ / "data" / "quorvia.sqlite-journal";
  for (const KillPoint& point : points) {
    SCOPED_TRACE(point.name);
    write_text(settings_, settings_before);
    quorvia::testing::copy_project(original, root_);
    quorvia::scan::testing::Child child(
        "/proc/self/exe", {"--gtest_filter=BackupRestoreChild.*"},
        {{"QUORVIA_TEST_BACKUP_CHILD",
          "restore\n" + root_.string() + "\n" + folder.string() + "\n" + settings_.string()}});
    bool journal_seen = false;
    if (point.text.empty()) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!(journal_seen = fs::exists(journal)) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    } else {
      ASSERT_TRUE(child.read_until([&](const std::string& out) { return out.find(point.text) != std::string::npos; }))
          << child.wait().out;
    }
    child.kill_group();
    const auto result = child.wait();
    ASSERT_EQ(result.code, -SIGKILL) << result.out << result.err;
    if (point.text.empty()) {
      ASSERT_TRUE(journal_seen);
      EXPECT_TRUE(fs::exists(journal)) << "nicht mitten im Schreiben beendet";
    }

    // The next run: the restore again, to its end.
    restore_backup(root_, folder, true, true, true, settings_, {});
    EXPECT_EQ(quorvia::testing::joined(restored_state(root_, settings_)), quorvia::testing::joined(expected));
  }
}

TEST_F(BackupRestore, ABackupKilledHalfWayIsNoBackupAndTheNextOneSucceeds) {
  make_database(root_, 20, 24);
  write_text(root_ / "data" / "documents" / "000" / "000" / "1_a.pdf", "a");
  quorvia::scan::testing::Child child(
      "/proc/self/exe", {"--gtest_filter=BackupRestoreChild.*"},
      {{"QUORVIA_TEST_BACKUP_CHILD", "backup\n" + root_.string() + "\n" + (base_ / "sicherungen").string() + "\n" +
                                         settings_.string()}});
  ASSERT_TRUE(child.read_until([](const std::string& out) { return out.find(" Datenbank wird gesichert") != std::string::npos; }));
  child.kill_group();
  ASSERT_EQ(child.wait().code, -SIGKILL);
  ASSERT_EQ(std::distance(fs::directory_iterator(base_ / "sicherungen"), fs::directory_iterator()), 1);
  const fs::path killed = fs::directory_iterator(base_ / "sicherungen")->path();
  EXPECT_EQ(failure_of([&] { restore_backup(root_, killed, true, false, false, settings_, {}); }),
            "Der gewählte Ordner enthält keine Quorvia-Sicherung.");
  // The next backup (a second later: the stamp names the folder) is whole.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const fs::path folder = create_backup(root_, base_ / "sicherungen", true, true, false, settings_, "0.1.42", {});
  EXPECT_EQ(pairs_of(folder / "database" / "quorvia.sqlite"), pairs_of(root_ / "data" / "quorvia.sqlite"));
  EXPECT_EQ(quick_check_of(folder / "database" / "quorvia.sqlite"), "ok");
}

// Every file below `folder` whose name marks a half copy.
std::vector<std::string> part_files(const fs::path& folder) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name == ".quorvia-kopie.part" || quorvia::text::ends_with(name, ".restore") ||
        quorvia::text::ends_with(name, "-journal"))
      found.push_back(it->path().string());
  }
  return found;
}

// A backup onto a full disk (a 1 MB file system): the database copy that fills it and the
// document copy that fills it both say "Datenträger voll", leave no half file, and the project
// stays as it was.
TEST_F(BackupRestore, ABackupOntoAFullDiskSaysSoAndLeavesNoHalfFile) {
  const fs::path small = base_ / "klein";
  quorvia::test_support::SmallDisk disk(small, 1 << 20);
  if (!disk.mounted()) GTEST_SKIP() << "no right to mount a small file system";
  make_database(root_, 10, 2);
  const fs::path live = root_ / "data" / "quorvia.sqlite";
  const std::string before = read_text(live);
  quorvia::portal::set_clock([] { return std::chrono::system_clock::from_time_t(1781000200); });
  const std::string database_full =
      failure_of([&] { create_backup(root_, small, true, false, false, settings_, "0.1.42", {}); });
  const fs::path folder = small / ("Quorvia-Sicherung-" + backup_stamp());
  EXPECT_EQ(database_full, "Datenbankkopie: Die Datenbank " + (folder / "database" / "quorvia.sqlite").string() +
                               " kann nicht geschrieben werden: Datenträger voll.");
  EXPECT_FALSE(fs::exists(folder / "database" / "quorvia.sqlite"));
  EXPECT_FALSE(fs::exists(folder / "manifest.json"));
  EXPECT_EQ(part_files(small), std::vector<std::string>{});
  EXPECT_EQ(read_text(live), before);

  // A small database fits; the document behind it does not.
  fs::remove_all(folder);
  fs::remove_all(root_);
  make_database(root_, 10);
  ASSERT_LT(fs::file_size(root_ / "data" / "quorvia.sqlite"), disk.free_bytes());
  write_text(root_ / "data" / "documents" / "001" / "002" / "1002_gross.pdf", std::string(3 << 20, 'p'));
  quorvia::portal::set_clock([] { return std::chrono::system_clock::from_time_t(1781000201); });
  const std::string documents_full =
      failure_of([&] { create_backup(root_, small, true, true, false, settings_, "0.1.42", {}); });
  const fs::path second = small / ("Quorvia-Sicherung-" + backup_stamp());
  EXPECT_EQ(documents_full, "Dateisystemfehler bei " +
                                (second / "documents" / "001" / "002" / "1002_gross.pdf").string() +
                                ": Datenträger voll.");
  EXPECT_EQ(part_files(small), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(second / "documents" / "001" / "002" / "1002_gross.pdf"));
  EXPECT_EQ(quick_check_of(second / "database" / "quorvia.sqlite"), "ok");  // what was copied whole stays
  EXPECT_FALSE(fs::exists(second / "manifest.json"));
}

// A restore on a full disk (the project on a 6 MB file system): when the incoming copy fills it,
// and when already the safety copy does, the restore says "Datenträger voll", removes its half
// files and leaves the live database as it was.
TEST_F(BackupRestore, ARestoreOnAFullDiskSaysSoRemovesItsHalfFilesAndKeepsTheLiveDatabase) {
  const fs::path source = base_ / "quelle";
  make_database(source, 50, 3);
  const fs::path folder = backup(true, false, false, source);
  const fs::path project = base_ / "voll";
  quorvia::test_support::SmallDisk disk(project, 6 << 20);
  if (!disk.mounted()) GTEST_SKIP() << "no right to mount a small file system";
  make_database(project, 3);
  const fs::path live = project / "data" / "quorvia.sqlite";
  const std::string before = read_text(live);
  const auto size = fs::file_size(live);

  // Room for the safety copy of the live file, not for the backup's larger database.
  disk.fill_until(size + (1 << 20));
  quorvia::portal::set_clock([] { return std::chrono::system_clock::from_time_t(1781000300); });
  EXPECT_EQ(failure_of([&] { restore_backup(project, folder, true, false, false, settings_, {}); }),
            "Dateisystemfehler bei " + live.string() + ".restore: Datenträger voll.");
  EXPECT_EQ(part_files(project), std::vector<std::string>{});
  EXPECT_EQ(read_text(live), before);
  EXPECT_EQ(quick_check_of(project / "backup" / ("Vor-Wiederherstellung-" + backup_stamp()) / "quorvia.sqlite"),
            "ok");

  // No room even for the safety copy: nothing of it stays.
  fs::remove_all(project / "backup");
  disk.fill_until(size / 2, "mehr.bin");
  quorvia::portal::set_clock([] { return std::chrono::system_clock::from_time_t(1781000301); });
  const std::string failure = failure_of([&] { restore_backup(project, folder, true, false, false, settings_, {}); });
  EXPECT_NE(failure.find("Datenträger voll"), std::string::npos) << failure;
  EXPECT_FALSE(fs::exists(project / "backup" / ("Vor-Wiederherstellung-" + backup_stamp())));
  EXPECT_EQ(part_files(project), std::vector<std::string>{});
  EXPECT_EQ(read_text(live), before);
}

// Everything below `folder` (links not followed) with its kind, bytes and modification time,
// and the folder's own time: what a link leading there must leave as it was.
std::vector<std::string> untouched_state(const fs::path& folder) {
  auto digest = [](const std::string& bytes) {
    quorvia::text::Sha256 sha;
    sha.update(bytes.data(), bytes.size());
    return sha.hexdigest();
  };
  auto line = [](const fs::path& path, const std::string& what) {
    const auto written = fs::last_write_time(path).time_since_epoch().count();
    return path.string() + " " + what + " @" + std::to_string(written);
  };
  std::vector<std::string> lines = {line(folder, "Ordner")};
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_symlink())
      lines.push_back(entry.path().string() + " -> " + fs::read_symlink(entry.path()).string());
    else if (entry.is_directory())
      lines.push_back(line(entry.path(), "Ordner"));
    else
      lines.push_back(line(entry.path(), "sha256 " + digest(read_text(entry.path()))));
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// A restore writes through no link at its working names: the part file of each copy, the
// incoming database and the safety copy's folder are made new. A symbolic link leading out of
// the project (to a file or folder, or dangling) or a hard link to a file elsewhere, planted at
// such a name, leaves what it leads to unchanged, and the restore ends as it does without it.
TEST_F(BackupRestore, ARestoreWritesThroughNoLinkAtItsWorkingNames) {
  const fs::path source = base_ / "quelle";
  make_database(source, 40);
  write_text(source / "data" / "documents" / "000" / "001" / "1_a.pdf", "neu a");
  write_text(source / "config" / "document_storage_policy.json", "{\"mode\": \"selected\"}");
  write_text(settings_, "{\"deep_years\": \"2011:2012\"}");
  const fs::path folder = create_backup(source, base_ / "sicherungen", true, true, true, settings_, "0.1.42", {});
  const fs::path original = base_ / "vorher";
  make_database(original, 7);
  write_text(original / "data" / "documents" / "000" / "001" / "1_a.pdf", "alt a");
  write_text(original / "config" / "document_storage_policy.json", "{\"mode\": \"complete\"}");

  quorvia::portal::set_clock([] { return std::chrono::system_clock::from_time_t(1781000400); });
  const std::string safety_name = "Vor-Wiederherstellung-" + backup_stamp();
  quorvia::testing::copy_project(original, root_);
  const auto uninterrupted_safety = restore_backup(root_, folder, true, true, true, settings_, {});
  ASSERT_TRUE(uninterrupted_safety);
  EXPECT_EQ(uninterrupted_safety->filename(), safety_name);
  const auto expected = restored_state(root_, settings_);
  const auto original_pairs = pairs_of(original / "data" / "quorvia.sqlite");

  // Outside the project: a file, a folder, and names that do not exist.
  const fs::path outside = base_ / "aussen";
  write_text(outside / "fremd.bin", "fremde Bytes");
  write_text(outside / "ordner" / "inhalt.txt", "fremder Inhalt");
  const auto past = fs::file_time_type::clock::now() - std::chrono::hours(24 * 30);
  for (const char* name : {"fremd.bin", "ordner/inhalt.txt", "ordner", ""}) fs::last_write_time(outside / name, past);

  enum class Plant { link_to_file, dangling_link, hard_link, link_to_folder, dangling_folder_link };
  struct Case {
    std::string at;  // below the project
    Plant plant;
    std::string safety_name;  // the folder the safety copy goes to
  };
  const std::string part = ".quorvia-kopie.part";
  const std::string safety = "backup/" + safety_name;
  std::vector<Case> cases;
  for (const std::string& at : std::vector<std::string>{"data/" + part, "data/quorvia.sqlite.restore",
                                                        "data/documents/000/001/" + part, "config/" + part})
    for (Plant plant : {Plant::link_to_file, Plant::dangling_link, Plant::hard_link})
      cases.push_back({at, plant, safety_name});
  cases.push_back({safety, Plant::link_to_folder, safety_name});
  cases.push_back({safety, Plant::dangling_folder_link, safety_name});
  // A safety copy made earlier in the same second keeps its folder, a link inside it too.
  cases.push_back({safety + "/quorvia.sqlite", Plant::link_to_file, safety_name + "-2"});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.at + " (" + std::to_string(static_cast<int>(c.plant)) + ")");
    write_text(settings_, "{\"deep_years\": \"2030:2031\"}");
    fs::remove_all(root_);
    quorvia::testing::copy_project(original, root_);
    const fs::path at = root_ / c.at;
    fs::create_directories(at.parent_path());
    switch (c.plant) {
      case Plant::link_to_file:
        fs::create_symlink(outside / "fremd.bin", at);
        break;
      case Plant::dangling_link:
        fs::create_symlink(outside / "neu.bin", at);
        break;
      case Plant::hard_link:
        fs::create_hard_link(outside / "fremd.bin", at);
        break;
      case Plant::link_to_folder:
        fs::create_directory_symlink(outside / "ordner", at);
        break;
      case Plant::dangling_folder_link:
        fs::create_directory_symlink(outside / "neuer_ordner", at);
        break;
    }
    const auto outside_before = untouched_state(outside);

    const auto made = restore_backup(root_, folder, true, true, true, settings_, {});

    EXPECT_EQ(quorvia::testing::joined(untouched_state(outside)), quorvia::testing::joined(outside_before));
    EXPECT_EQ(quorvia::testing::joined(restored_state(root_, settings_)), quorvia::testing::joined(expected));
    ASSERT_TRUE(made);
    EXPECT_EQ(*made, fs::weakly_canonical(root_ / "backup") / c.safety_name);
    EXPECT_FALSE(fs::is_symlink(*made));
    EXPECT_EQ(pairs_of(*made / "quorvia.sqlite"), original_pairs);
    EXPECT_FALSE(fs::exists(root_ / "data" / "quorvia.sqlite.restore"));
    EXPECT_FALSE(fs::is_symlink(root_ / "data" / "quorvia.sqlite.restore"));
    EXPECT_EQ(part_files(root_ / "data"), std::vector<std::string>{});
    EXPECT_EQ(part_files(root_ / "config"), std::vector<std::string>{});
  }
}

}  // namespace
