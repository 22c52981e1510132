// A main window on a throw-away project for the window tests of the table menu and the local
// pages: settings in their own folder, timers off, every message box, question and save dialog
// scripted and recorded, and an opener that records what would have opened.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <QLabel>
#include <QLineEdit>
#include <QObject>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/portal_desktop_app.h"
#include "desktop/startup.h"
#include "desktop/tab_bar.h"
#include "desktop/table/choice_box.h"
#include "desktop/table/table_view.h"
#include "desktop/tabs/tab_family.h"
#include "desktop/tabs/views.h"
#include "portal/setup/database.h"
#include "portal/setup/schema.h"
#include "portal/store/db.h"
#include "portal/store/settings.h"

// Failure messages show the text of a QString (found by argument-dependent lookup).
inline void PrintTo(const QString& value, std::ostream* out) { *out << '"' << value.toStdString() << '"'; }

namespace quorvia::desktop::testing {

class DesktopWindow : public ::testing::Test {
 protected:
  struct Box {
    std::string kind;  // "information", "warning", "error", "question"
    std::string text;
  };

  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    base_ = std::filesystem::temp_directory_path() /
            ("quorvia_window_" + std::to_string(::getpid()) + "_" + info->test_suite_name() + "_" + info->name());
    std::filesystem::remove_all(base_);
    std::filesystem::create_directories(base_ / "appdata");
    ::setenv("APPDATA", (base_ / "appdata").c_str(), 1);
    root_ = base_ / "projekt";
    std::filesystem::create_directories(root_);
    ::setenv("QUORVIA_HOME", root_.c_str(), 1);
    quorvia::portal::set_project_root(root_);
    options_.arm_timers = false;
    auto record = [this](const char* kind) {
      return [this, kind](QWidget*, const QString& text) { boxes_.push_back({kind, text.toStdString()}); };
    };
    options_.prompts.information = record("information");
    options_.prompts.warning = record("warning");
    options_.prompts.error_box = record("error");
    options_.prompts.ask_yes_no = [this](QWidget*, const QString& text) {
      boxes_.push_back({"question", text.toStdString()});
      return answer_yes_;
    };
    options_.prompts.save_file = [this](QWidget*, const QString& title, const QString& start,
                                        const QString& filter) -> std::optional<QString> {
      save_dialogs_.push_back({title.toStdString(), start.toStdString(), filter.toStdString()});
      if (!save_answer_) return start;
      return save_answer_(start);
    };
    // A failing opener fails as xdg-open does when no handler takes the file.
    options_.opener.open_file = [this](const std::filesystem::path& file, OpenVerdict verdict) {
      opened_files_.push_back(file);
      if (verdict) verdict(opener_works_ ? std::nullopt : std::optional<std::string>("xdg-open endete mit Exitcode 4"));
    };
    options_.opener.open_web = [this](const std::string& address, OpenVerdict verdict) {
      opened_addresses_.push_back(address);
      if (verdict) verdict(opener_works_ ? std::nullopt : std::optional<std::string>("xdg-open endete mit Exitcode 4"));
    };
  }

  void TearDown() override {
    app_.reset();
    std::filesystem::remove_all(base_);
  }

  portal::Connection database() {
    portal::Connection con = portal::connect(5);
    portal::init_db(con);
    return con;
  }

  // The window after its readiness check, with the Dokumente page shown.
  PortalDesktopApp& open_window() {
    app_ = std::make_unique<PortalDesktopApp>(options_);
    app_->set_project_root_text(QString::fromStdString(root_.string()));
    EXPECT_TRUE(shown_page(table("documents"), [this] { app_->refresh_all(); }));
    return *app_;
  }

  TabFamily& family() { return app_->views().family(); }
  Tab& tab(const std::string& key) { return *family().tab(key); }
  TableView& table(const std::string& key) { return *family().tables().table(key); }
  void show_tab(const std::string& label) { app_->tabs().select_tab(app_->tabs().tab_page(label)); }
  // Shows the tab of `key` and waits for its first page.
  TableView& shown_tab(const std::string& label, const std::string& key) {
    EXPECT_TRUE(shown_page(table(key), [&] { show_tab(label); }));
    return table(key);
  }

  // Runs `action` and waits until `table` shows a page; false after 20 s.
  static bool shown_page(TableView& table, const std::function<void()>& action) {
    int pages = 0;
    auto connection = QObject::connect(&table, &TableView::page_shown, [&pages] { ++pages; });
    action();
    const bool shown = QTest::qWaitFor([&pages] { return pages > 0; }, 20000);
    QObject::disconnect(connection);
    return shown;
  }

  // The user's double click on a row (selecting it first).
  static void double_click(TableView& table, int row, int column = 0) {
    table.selectRow(row);
    const QRect cell = table.visualRect(table.model()->index(row, column));
    QTest::mouseDClick(table.viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
  }

  // The user's choice in a box: shown and activated.
  static void choose(ChoiceBox* box, const QString& choice) {
    ASSERT_NE(box, nullptr);
    const int index = box->findText(choice);
    ASSERT_GE(index, 0) << choice.toStdString();
    box->setCurrentIndex(index);
    emit box->activated(index);
  }
  // The text a table shows in the cell of `row` and the column `key`.
  static QString cell(TableView& view, int row, const std::string& key) {
    const auto keys = view.column_keys();
    const int column = static_cast<int>(std::find(keys.begin(), keys.end(), key) - keys.begin());
    return view.model()->data(view.model()->index(row, column)).toString();
  }
  // Return in the text filter `field` of the tab of `key` after typing `value`; waits for the page.
  bool search(const std::string& key, const std::string& field, const QString& value) {
    return shown_page(table(key), [&] {
      tab(key).controls().text_field(field)->setText(value);
      emit tab(key).controls().text_field(field)->returnPressed();
    });
  }
  QString paging_line(const std::string& key) { return tab(key).paging_bar().line()->text(); }

  // Waits until the opener was asked `count` times in all; false after 20 s.
  bool opened(std::size_t count) {
    return QTest::qWaitFor([&] { return opened_files_.size() + opened_addresses_.size() >= count; }, 20000);
  }

  std::filesystem::path base_, root_;
  AppOptions options_;
  std::unique_ptr<PortalDesktopApp> app_;
  std::vector<Box> boxes_;
  struct SaveDialog {
    std::string title, start, filter;
  };
  std::vector<SaveDialog> save_dialogs_;
  std::function<std::optional<QString>(const QString& start)> save_answer_;
  bool answer_yes_ = true;
  bool opener_works_ = true;
  std::vector<std::filesystem::path> opened_files_;
  std::vector<std::string> opened_addresses_;
};

}  // namespace quorvia::desktop::testing
