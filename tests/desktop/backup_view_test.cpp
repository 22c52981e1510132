// Backup and restore from the window, offscreen, with the dialogs scripted: what the dialogs
// offer and refuse, the flags while the workers run, and a restore whose settings stay in force
// once the window has saved them again.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QDateTime>
#include <QFileDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <csignal>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "desktop/maintenance/backup_restore.h"
#include "desktop/maintenance/backup_view.h"
#include "desktop/portal_desktop_app.h"
#include "desktop/prompts.h"
#include "desktop/scan/scan_runner.h"
#include "desktop/scan/scan_panel.h"
#include "desktop/tab_bar.h"
#include "desktop/startup.h"
#include "portal/common/files.h"
#include "desktop/scan/document_stock.h"
#include "portal/setup/schema.h"
#include "portal/store/db.h"
#include "portal/store/document_storage.h"
#include "portal/store/settings.h"
#include "scan_manager/ratssonde_child.h"
#include "support/fixture_portal.h"
#include "support/project_state.h"
#include "quorvia_build_paths.h"

namespace fs = std::filesystem;
using namespace quorvia::desktop;
using quorvia::portal::Connection;

namespace {

class BackupWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    base_ = fs::temp_directory_path() / ("quorvia_backup_window_" + std::to_string(::getpid()) + "_" + info->name());
    fs::remove_all(base_);
    fs::create_directories(base_ / "appdata");
    ::setenv("APPDATA", (base_ / "appdata").c_str(), 1);
    root_ = base_ / "projekt";
    ::setenv("QUORVIA_HOME", root_.c_str(), 1);
    quorvia::testing::make_empty_project(root_);
    {
      Connection con(root_ / "data" / "quorvia.sqlite", 30);
      con.execute("CREATE TABLE pairs (k INTEGER, half INTEGER)");
      for (int k = 1; k <= 10; ++k) con.execute("INSERT INTO pairs VALUES (?, 1), (?, 2)", {k, k});
      con.commit();
    }
    quorvia::portal::set_project_root(root_);
    options_.arm_timers = false;
    auto record = [this](const char* kind) {
      return [this, kind](QWidget*, const QString& text) { boxes_.push_back(std::string(kind) + ": " + text.toStdString()); };
    };
    options_.prompts.information = record("information");
    options_.prompts.warning = record("warning");
    options_.prompts.error_box = record("error");
    options_.prompts.ask_yes_no = [this](QWidget*, const QString& text) {
      boxes_.push_back("question: " + text.toStdString());
      return true;
    };
    options_.prompts.ask_warning_yes_no = [this](QWidget*, const QString& text) {
      boxes_.push_back("warning question: " + text.toStdString());
      return false;
    };
    options_.prompts.ask_yes_no_cancel = [this](QWidget*, const QString& text) {
      boxes_.push_back("question: " + text.toStdString());
      return Prompts::Answer::Yes;
    };
    options_.prompts.choose_folder = [this](QWidget*, const QString& title,
                                            const QString& start) -> std::optional<QString> {
      folder_dialogs_.push_back(title.toStdString() + " @ " + start.toStdString());
      if (folders_.empty()) return std::nullopt;
      auto answer = folders_.front();
      folders_.pop_front();
      return answer;
    };
    // The user presses the accept button once per scripted set of ticks, as long as the
    // dialog stays open; then cancels.
    options_.prompts.choose_components = [this](QWidget*, const ComponentsDialog& dialog) {
      dialogs_.push_back(dialog);
      while (!ticks_.empty()) {
        auto ticked = ticks_.front();
        ticks_.pop_front();
        if (dialog.accept(nullptr, ticked)) return;
      }
    };
  }
  void TearDown() override {
    if (app_ && app_->scans().is_gui_process_running()) ::kill(-*app_->scans().child_pid(), SIGKILL);
    app_.reset();
    set_executable_dir_for_tests(fs::path(QUORVIA_BIN_DIR));
    fs::remove_all(base_);
  }

  // The user's click on a button of the Update / Scan tab.
  void click(const QString& label) {
    QPushButton* push = nullptr;
    for (QPushButton* button : app_->tabs().tab_page("Update / Scan")->findChildren<QPushButton*>())
      if (button->text() == label) push = button;
    ASSERT_NE(push, nullptr) << label.toStdString();
    push->click();
  }

  PortalDesktopApp& open_window() {
    app_ = std::make_unique<PortalDesktopApp>(options_);
    app_->set_project_root_text(QString::fromStdString(root_.string()));
    app_->refresh_all();
    EXPECT_TRUE(idle());
    opening_boxes_ = boxes_;
    boxes_.clear();
    return *app_;
  }

  struct Seen {
    bool found = false;
    bool accept_enabled = false;
    std::string directory;
  };
  // The user of Qt's own folder dialog (offscreen there is no native one): waits for the dialog,
  // looks at it, and presses "Auswählen" or "Abbrechen".
  static void answer_with(const QString& pressed, Seen& seen) {
    auto* timer = new QTimer;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    QObject::connect(timer, &QTimer::timeout, [timer, pressed, deadline, &seen] {
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QFileDialog*>(widget);
        if (!dialog || !dialog->isVisible()) continue;
        seen.found = true;
        seen.directory = dialog->directory().absolutePath().toStdString();
        for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
          const QString label = button->text().remove('&');
          if (label == "Auswählen") seen.accept_enabled = button->isEnabled();
          if (label == pressed && button->isEnabled()) {
            timer->deleteLater();
            timer->stop();
            button->click();
            return;
          }
        }
        timer->deleteLater();
        timer->stop();
        dialog->reject();
        return;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        timer->deleteLater();
        timer->stop();
      }
    });
    timer->start(20);
  }

  // Waits until no backup, restore or readiness check runs.
  bool idle() {
    return QTest::qWaitFor(
        [this] { return !app_->flags().backup_restore_running && !app_->flags().database_busy; }, 60000);
  }

  static fs::path settings_file() { return app_settings_path(); }
  nlohmann::json settings_on_disk() { return nlohmann::json::parse(quorvia::files::read_file(app_settings_path())); }

  std::size_t pair_count() {
    Connection con(root_ / "data" / "quorvia.sqlite", 30, Connection::Mode::ReadOnly);
    return static_cast<std::size_t>(con.scalar_int("SELECT COUNT(*) FROM pairs").value_or(0));
  }

  fs::path base_, root_;
  AppOptions options_;
  std::unique_ptr<PortalDesktopApp> app_;
  std::vector<std::string> boxes_;
  std::vector<std::string> opening_boxes_;  // what the readiness check of open_window showed
  std::vector<std::string> folder_dialogs_;
  std::deque<QString> folders_;
  std::deque<std::vector<bool>> ticks_;
  std::vector<ComponentsDialog> dialogs_;
};

TEST_F(BackupWindow, BackupAndRestoreKeepTheRestoredSettingsWithTheFolderInUse) {
  // The settings as backed up name another project folder than the one in use.
  quorvia::files::atomic_write(app_settings_path(),
                               "{\"project_root\": \"/nirgendwo/alt\", \"deep_years\": \"2011:2012\"}");
  PortalDesktopApp& app = open_window();
  // The window saved the folder in use at its check; the backup's copy names the old one again.
  quorvia::files::atomic_write(app_settings_path(),
                               "{\"project_root\": \"/nirgendwo/alt\", \"deep_years\": \"2011:2012\"}");

  // The project configuration as backed up keeps every document.
  quorvia::portal::save_policy(root_, quorvia::portal::MODE_COMPLETE, {});

  // No part ticked: a warning, the dialog stays; then database and settings into a folder.
  const fs::path destination = base_ / "sicherungen";
  ticks_ = {{false, false, false}, {true, false, true}};
  folders_ = {QString::fromStdString(destination.string())};
  click("Sicherung erstellen");
  ASSERT_EQ(dialogs_.size(), 1u);
  const ComponentsDialog& backup = dialogs_[0];
  EXPECT_EQ(backup.title, "Quorvia sichern");
  ASSERT_EQ(backup.parts.size(), 3u);
  EXPECT_EQ(backup.parts[0].label, "Datenbank");
  EXPECT_TRUE(backup.parts[0].checked);
  EXPECT_EQ(backup.parts[1].label, "Lokale PDF-Dokumente");
  EXPECT_FALSE(backup.parts[1].checked);
  EXPECT_EQ(backup.parts[1].explanation, "Kann je nach Bestand viele Gigabyte und längere Zeit benötigen");
  EXPECT_EQ(backup.parts[2].tooltip, "App-Einstellungen und projektbezogene Konfiguration");
  EXPECT_EQ(backup.accept_label, "Ziel wählen und sichern");
  EXPECT_EQ(folder_dialogs_, (std::vector<std::string>{"Übergeordneten Zielordner für die Sicherung wählen @ " +
                                                       (root_ / "backup").string()}));
  EXPECT_TRUE(app.flags().backup_restore_running);
  EXPECT_TRUE(app.flags().database_busy);
  // While it runs nothing else starts.
  click("Sicherung wiederherstellen");
  ASSERT_TRUE(idle());
  ASSERT_EQ(boxes_.size(), 3u);
  EXPECT_EQ(boxes_[0], "warning: Bitte mindestens einen Sicherungsbestandteil auswählen.");
  EXPECT_EQ(boxes_[1], "warning: Während eines laufenden Datenvorgangs kann nichts wiederhergestellt werden.");
  ASSERT_EQ(fs::directory_iterator(destination)->path().filename().string().rfind("Quorvia-Sicherung-", 0), 0u);
  const fs::path folder = fs::directory_iterator(destination)->path();
  EXPECT_EQ(boxes_[2], "information: Die Sicherung wurde erstellt und geprüft:\n\n" + folder.string());
  EXPECT_EQ(app.status_text().toStdString(), "Quorvia-Sicherung erstellt: " + folder.string());
  EXPECT_EQ(load_manifest(folder).components, (std::vector<std::string>{"database", "settings"}));

  // Later: more rows, other settings.
  {
    Connection con(root_ / "data" / "quorvia.sqlite", 30);
    con.execute("INSERT INTO pairs VALUES (11, 1), (11, 2)");
    con.commit();
  }
  app.set_setting_json("deep_years", "\"2030:2031\"");
  app.save_settings();
  app.document_stock().set_mode(quorvia::portal::MODE_ON_DEMAND);
  ASSERT_TRUE(app.document_stock().save_document_storage_policy(false));

  // The restore: the folder, the dialog of what the backup holds, the question, the work.
  boxes_.clear();
  dialogs_.clear();
  folder_dialogs_.clear();
  folders_ = {QString::fromStdString(folder.string())};
  ticks_ = {{true, false, true}};
  click("Sicherung wiederherstellen");
  ASSERT_EQ(dialogs_.size(), 1u);
  const ComponentsDialog& restore = dialogs_[0];
  EXPECT_EQ(restore.title, "Quorvia wiederherstellen");
  EXPECT_TRUE(restore.parts[0].enabled && restore.parts[0].checked);
  EXPECT_FALSE(restore.parts[1].enabled || restore.parts[1].checked);
  EXPECT_EQ(restore.parts[1].tooltip, "In dieser Sicherung nicht enthalten.");
  EXPECT_EQ(restore.parts[2].tooltip, "In der Sicherung vorhanden.");
  EXPECT_EQ(restore.note.toStdString(),
            "Sicherung vom " + load_manifest(folder).created_at.value() + " · App-Version 0.1.42");
  // The project has no backup folder yet: the dialog opens at the project folder.
  EXPECT_EQ(folder_dialogs_, (std::vector<std::string>{"Quorvia-Sicherungsordner wählen @ " + root_.string()}));
  ASSERT_TRUE(idle());
  ASSERT_EQ(boxes_.size(), 2u);
  EXPECT_EQ(boxes_[0], "question: Die aktuelle Datenbank wird ersetzt. Zuvor wird automatisch eine "
                       "Sicherheitskopie angelegt. Fortfahren?");
  const std::string information = "information: Die ausgewählten Bestandteile wurden wiederhergestellt.\n\n"
                                  "Sicherheitskopie: ";
  ASSERT_EQ(boxes_[1].rfind(information, 0), 0u) << boxes_[1];
  const fs::path safety = boxes_[1].substr(information.size());
  EXPECT_EQ(safety.parent_path(), root_ / "backup");

  EXPECT_EQ(pair_count(), 20u);
  {
    Connection con(safety / "quorvia.sqlite", 30, Connection::Mode::ReadOnly);
    EXPECT_EQ(con.scalar_int("SELECT COUNT(*) FROM pairs"), 22);
  }
  // The restored values, the folder in use, and the restore's duration.
  const auto settings = settings_on_disk();
  EXPECT_EQ(settings["deep_years"], "2011:2012");
  EXPECT_EQ(settings["project_root"], root_.string());
  EXPECT_TRUE(settings["operation_durations"].contains("Quorvia wiederherstellen")) << settings.dump();
  EXPECT_EQ(app.setting_json("deep_years"), "\"2011:2012\"");
  // The document stock shows the restored policy, and saving it again keeps that choice.
  EXPECT_EQ(app.document_stock().mode(), quorvia::portal::MODE_COMPLETE);
  ASSERT_TRUE(app.document_stock().save_document_storage_policy(false));
  EXPECT_EQ(quorvia::portal::load_policy(root_).mode, quorvia::portal::MODE_COMPLETE);
}

// A restore into a folder whose new empty database the window had just made ("Leere Datenbank
// angelegt." in the dashboard, the first load asked for in the banner) leaves the window speaking
// of the database restored: the dashboard shows the folder's last run from its state file, or,
// when it has none, the newest run the restored database recorded, and the banner and status line
// come from the restored database.
TEST_F(BackupWindow, AfterARestoreTheDashboardAndBannerSpeakOfTheRestoredDatabase) {
  const std::string finished = quorvia::portal::now_iso();
  {
    Connection con(root_ / "data" / "quorvia.sqlite", 30);
    for (int session = 1; session <= 60; ++session)
      con.execute("INSERT INTO sessions (url, title, first_seen_at, last_seen_at) VALUES (?, ?, ?, ?)",
                  {"https://example.invalid/si0057.php?__ksinr=" + std::to_string(session),
                   "Sitzung " + std::to_string(session), quorvia::portal::now_iso(), quorvia::portal::now_iso()});
    con.execute("INSERT INTO scrape_runs (started_at, finished_at, mode, status) VALUES (?, ?, 'scrape', 'ok')",
                {finished, finished});
    con.commit();
  }
  const fs::path backup =
      create_backup(root_, base_ / "sicherungen", true, false, false, settings_file(), "0.1.42", {});
  PortalDesktopApp& app = open_window();
  struct Case {
    const char* folder;
    nlohmann::json state;  // the folder's data/scan_progress.json, written after its check
    std::string summary, detail;
    double percent;
  };
  const Case cases[] = {
      {"neu-ohne-lauf", nullptr, "Tiefenscan: erfolgreich beendet",
       "Beendet " +
           QDateTime::fromString(QString::fromStdString(finished), Qt::ISODate)
               .toLocalTime()
               .toString("dd.MM.yyyy HH:mm:ss")
               .toStdString() +
           " | Laufzeit 0 Min. | Status: erfolgreich beendet",
       100.0},
      {"neu-mit-lauf",
       {{"status", "abgebrochen"},
        {"label", "Erstabruf"},
        {"percent", 12.5},
        {"summary", "Erstabruf: 5 / 40 | abgebrochen"},
        {"detail", "Beendet 10.12.2026 09:00:00 | Laufzeit 3 Min. | Status: abgebrochen"}},
       "Erstabruf: 5 / 40 | abgebrochen", "Beendet 10.12.2026 09:00:00 | Laufzeit 3 Min. | Status: abgebrochen",
       12.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const fs::path folder = base_ / c.folder;
    app.set_project_root_text(QString::fromStdString(folder.string()));
    app.refresh_all();
    ASSERT_TRUE(idle());
    ASSERT_TRUE(QTest::qWaitFor([&app] { return !app.readiness().summary_pending(); }, 20000));
    ASSERT_EQ(app.scan_panel().transfer_text(), "Leere Datenbank angelegt. Jetzt Erstdaten abrufen / fortsetzen starten.");
    ASSERT_TRUE(app.policy_text().startsWith("WICHTIG: Leere Datenbank wurde angelegt.")) << app.policy_text().toStdString();
    if (!c.state.is_null()) quorvia::files::atomic_write(folder / "data" / "scan_progress.json", c.state.dump());

    boxes_.clear();
    folders_ = {QString::fromStdString(backup.string())};
    ticks_ = {{true, false, false}};
    click("Sicherung wiederherstellen");
    ASSERT_TRUE(idle());
    ASSERT_TRUE(QTest::qWaitFor([&app] { return !app.readiness().summary_pending(); }, 20000));
    ASSERT_EQ(boxes_.size(), 2u);
    // A dashboard without state file is read from the database as a job.
    EXPECT_TRUE(QTest::qWaitFor([&app, &c] { return app.scan_panel().transfer_text().toStdString() == c.summary; }, 20000));
    EXPECT_EQ(app.scan_panel().transfer_text().toStdString(), c.summary);
    EXPECT_EQ(app.scan_panel().transfer_detail().toStdString(), c.detail);
    EXPECT_EQ(app.scan_panel().transfer_percent(), c.percent);
    EXPECT_TRUE(app.policy_text().startsWith("Update-Politik OK: letzter erfolgreicher Datenabruf am "))
        << app.policy_text().toStdString();
    EXPECT_TRUE(app.status_text().startsWith("Sitzungen 60 | ")) << app.status_text().toStdString();
  }
}

// Links out of the project are counted at the end of a backup, with what the manifest names,
// and a restore from a backup folder with a link out of it says what it left out.
TEST_F(BackupWindow, TheEndOfABackupAndARestoreCountsLinksLeadingOut) {
  const fs::path outside = base_ / "ausserhalb";
  quorvia::files::atomic_write(outside / "brief.pdf", "%PDF aussen");
  quorvia::files::atomic_write(outside / "shard" / "123456_a.pdf", "%PDF aussen");
  const fs::path docs = root_ / "data" / "documents";
  quorvia::files::atomic_write(docs / "000" / "001" / "1_a.pdf", "%PDF 1");
  fs::create_symlink(outside / "brief.pdf", docs / "000" / "001" / "2_b.pdf");
  fs::create_directories(docs / "123");
  fs::create_symlink(outside / "shard", docs / "123" / "456");
  PortalDesktopApp& app = open_window();

  const fs::path destination = base_ / "sicherungen";
  ticks_ = {{false, true, false}};
  folders_ = {QString::fromStdString(destination.string())};
  click("Sicherung erstellen");
  ASSERT_TRUE(idle());
  const fs::path folder = fs::directory_iterator(destination)->path();
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0], "information: Die Sicherung wurde erstellt und geprüft:\n\n" + folder.string() +
                           "\n\n2 Verknüpfungen führen aus dem Projektordner hinaus und wurden nicht gesichert; "
                           "manifest.json nennt sie.");
  EXPECT_EQ(app.status_text().toStdString(), "Quorvia-Sicherung erstellt: " + folder.string() + " (übersprungen: 2)");
  EXPECT_EQ(load_manifest(folder).skipped_files,
            (std::vector<std::string>{"data/documents/000/001/2_b.pdf", "data/documents/123/456"}));

  // The backup, edited by hand: one document a link out of it.
  fs::create_symlink(outside / "brief.pdf", folder / "documents" / "000" / "001" / "3_c.pdf");
  boxes_.clear();
  folders_ = {QString::fromStdString(folder.string())};
  ticks_ = {{false, true, false}};
  click("Sicherung wiederherstellen");
  ASSERT_TRUE(idle());
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0], "information: Die ausgewählten Bestandteile wurden wiederhergestellt.\n\n"
                       "1 Verknüpfung führt aus dem Sicherungs- oder Projektordner hinaus und wurde nicht "
                       "wiederhergestellt:\ndocuments/000/001/3_c.pdf");
  EXPECT_FALSE(fs::exists(docs / "000" / "001" / "3_c.pdf"));
}

// The backup's folder dialog, Qt's own (offscreen there is no native one), can be answered at
// once in a new project: it opens at the project's backup folder, which exists by then, with
// "Auswählen" enabled, and pressing it backs up there. Cancelled, it leaves no folder behind.
TEST_F(BackupWindow, TheBackupFolderDialogCanBeAnsweredAtOnce) {
  options_.prompts.choose_folder = default_prompts().choose_folder;
  open_window();
  ASSERT_FALSE(fs::exists(root_ / "backup"));

  Seen cancelled;
  answer_with("Abbrechen", cancelled);
  ticks_ = {{true, false, true}};
  click("Sicherung erstellen");
  ASSERT_TRUE(cancelled.found);
  EXPECT_TRUE(cancelled.accept_enabled);
  EXPECT_EQ(cancelled.directory, (root_ / "backup").string());
  EXPECT_FALSE(fs::exists(root_ / "backup"));
  EXPECT_FALSE(app_->flags().backup_restore_running);
  EXPECT_TRUE(boxes_.empty());

  Seen accepted;
  answer_with("Auswählen", accepted);
  ticks_ = {{true, false, true}};
  click("Sicherung erstellen");
  ASSERT_TRUE(accepted.found);
  EXPECT_TRUE(accepted.accept_enabled);
  EXPECT_EQ(accepted.directory, (root_ / "backup").string());
  ASSERT_TRUE(idle());
  ASSERT_TRUE(fs::is_directory(root_ / "backup"));
  const fs::path folder = fs::directory_iterator(root_ / "backup")->path();
  EXPECT_TRUE(folder.filename().string().starts_with("Quorvia-Sicherung-")) << folder;
  EXPECT_EQ(boxes_,
            std::vector<std::string>{"information: Die Sicherung wurde erstellt und geprüft:\n\n" + folder.string()});
  EXPECT_EQ(load_manifest(folder).components, (std::vector<std::string>{"database", "settings"}));
}

// The restore's folder dialog, Qt's own, in a project without a backup folder (issue 97): it
// opens at the project folder with "Auswählen" enabled and makes no backup folder; pressing it
// takes the project folder, which holds no backup. With a backup folder there, it opens at it.
TEST_F(BackupWindow, TheRestoreFolderDialogCanBeAnsweredAtOnce) {
  options_.prompts.choose_folder = default_prompts().choose_folder;
  open_window();
  ASSERT_FALSE(fs::exists(root_ / "backup"));

  Seen accepted;
  answer_with("Auswählen", accepted);
  click("Sicherung wiederherstellen");
  ASSERT_TRUE(accepted.found);
  EXPECT_TRUE(accepted.accept_enabled);
  EXPECT_EQ(accepted.directory, root_.string());
  EXPECT_FALSE(fs::exists(root_ / "backup"));
  EXPECT_EQ(app_->status_text(), "Fehler Wiederherstellung: Der gewählte Ordner enthält keine Quorvia-Sicherung.");
  EXPECT_TRUE(dialogs_.empty());

  fs::create_directories(root_ / "backup");
  Seen cancelled;
  answer_with("Abbrechen", cancelled);
  click("Sicherung wiederherstellen");
  ASSERT_TRUE(cancelled.found);
  EXPECT_EQ(cancelled.directory, (root_ / "backup").string());
  EXPECT_TRUE(dialogs_.empty());
}

TEST_F(BackupWindow, NothingStartsWhileAChildRunsAndFailuresGoToTheLog) {
  // A scan manager that only waits, started as the window's child.
  const fs::path bin = base_ / "bin";
  quorvia::files::atomic_write(bin / "ratssonde-cli", "#!/bin/sh\nexec sleep 300\n");
  fs::permissions(bin / "ratssonde-cli", fs::perms::owner_all);
  set_executable_dir_for_tests(bin);
  PortalDesktopApp& app = open_window();
  ASSERT_TRUE(app.scans().start_process({"rescan"}, "Nachscan"));
  ASSERT_TRUE(app.scans().is_gui_process_running());
  click("Sicherung erstellen");
  click("Sicherung wiederherstellen");
  EXPECT_EQ(boxes_, (std::vector<std::string>{
                        "warning: Während eines laufenden Datenvorgangs kann keine Sicherung gestartet werden.",
                        "warning: Während eines laufenden Datenvorgangs kann nichts wiederhergestellt werden."}));
  EXPECT_TRUE(dialogs_.empty());
  EXPECT_TRUE(folder_dialogs_.empty());

  // A folder without a backup: the failure goes to the log and the status line.
  ::kill(-*app.scans().child_pid(), SIGKILL);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !app.scans().is_gui_process_running(); }, 20000));
  ASSERT_TRUE(idle());  // the readiness check after the child's end
  boxes_.clear();
  fs::create_directories(base_ / "leer");
  folders_ = {QString::fromStdString((base_ / "leer").string())};
  click("Sicherung wiederherstellen");
  EXPECT_TRUE(dialogs_.empty());
  EXPECT_EQ(app.status_text(), "Fehler Wiederherstellung: Der gewählte Ordner enthält keine Quorvia-Sicherung.");

  // A backup with documents into the document store fails through the operation.
  ticks_ = {{false, true, false}};
  folders_ = {QString::fromStdString((root_ / "data" / "documents" / "x").string())};
  click("Sicherung erstellen");
  EXPECT_FALSE(app.flags().database_busy);
  ASSERT_TRUE(idle());
  EXPECT_EQ(app.status_text(),
            "Fehler Sicherung: Eine Sicherung mit PDF-Dokumenten darf nicht innerhalb des lokalen Dokumentbestands "
            "liegen.");
  EXPECT_TRUE(boxes_.empty());
  EXPECT_FALSE(fs::exists(root_ / "data" / "documents" / "x"));
}

// A backup taken while the real scan manager rescans the fixture portal (new file versions, so
// rows and document files change together) restores into a second project that the window
// opens without a question.
TEST_F(BackupWindow, ABackupDuringARealRescanOpensInTheWindowWithoutAQuestion) {
  quorvia::testing::FixturePortal::Options options;
  options.generate = 16;
  options.start_year = 2025;
  options.set_base_url = false;
  quorvia::testing::FixturePortal portal(options);
  const fs::path scanned = base_ / "gescannt";
  quorvia::testing::make_empty_project(scanned);
  const fs::path seeds = base_ / "seeds.csv";
  {
    std::ofstream out(seeds);
    out << "url\n";
    for (int i = 0; i < 16; ++i) out << portal.url("si0057.php?__ksinr=" + std::to_string(1000 + i)) << "\n";
  }
  using quorvia::scan::testing::Child;
  const quorvia::scan::testing::EnvChanges env = {{"QUORVIA_BASE_URL", portal.base_url()}};
  {
    Child first(quorvia::scan::testing::ratssonde_cli(),
                {"bootstrap", "--project-root", scanned.string(), "--seed-file", seeds.string(), "--delay", "0",
                 "--quiet", "--status-every", "0"},
                env);
    const auto result = first.wait();
    ASSERT_EQ(result.code, 0) << result.out << result.err;
  }
  portal.set_revision(1);
  Child rescan(quorvia::scan::testing::ratssonde_cli(),
               {"rescan", "--project-root", scanned.string(), "--scope", "all", "--limit", "0", "--delay", "0.02",
                "--status-every", "0"},
               env);
  ASSERT_TRUE(rescan.read_until(
      [](const std::string& out) { return out.find("Nachscan bekannte Sitzungen: 3/") != std::string::npos; }))
      << rescan.wait().out;
  const fs::path folder =
      create_backup(scanned, base_ / "sicherungen", true, true, false, settings_file(), "0.1.42", {});
  const auto result = rescan.wait();
  ASSERT_EQ(result.code, 0) << result.out << result.err;
  // The backup was taken while the rescan still went on.
  EXPECT_LT(fs::last_write_time(folder / "manifest.json"), fs::last_write_time(scanned / "data" / "quorvia.sqlite"));
  // Documents the rescan moved away under the backup (how many depends on the timing) are
  // named in the manifest and left out, never half copied.
  for (const std::string& skipped : load_manifest(folder).skipped_files) {
    ASSERT_EQ(skipped.rfind("data/documents/", 0), 0u) << skipped;
    EXPECT_FALSE(fs::exists(folder / "documents" / skipped.substr(std::string("data/documents/").size()))) << skipped;
  }

  const fs::path second = base_ / "zweites";
  fs::create_directories(second);
  EXPECT_EQ(restore_backup(second, folder, true, true, false, settings_file(), {}), std::nullopt);
  {
    Connection con(second / "data" / "quorvia.sqlite", 30, Connection::Mode::ReadOnly);
    EXPECT_EQ(con.scalar_text("PRAGMA quick_check"), "ok");
    EXPECT_GT(con.scalar_int("SELECT COUNT(*) FROM sessions"), 12);
  }

  root_ = second;
  quorvia::portal::set_project_root(root_);
  open_window();
  EXPECT_EQ(app_->policy_text().toStdString().find("Fehler"), std::string::npos) << app_->policy_text().toStdString();
  EXPECT_EQ(opening_boxes_, std::vector<std::string>{});
  EXPECT_FALSE(app_->status_text().startsWith("Fehler")) << app_->status_text().toStdString();
}

}  // namespace
