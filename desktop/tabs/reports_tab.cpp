// The saved report profiles. The list is read by a job on a read-only connection; saving and
// deleting write on the UI thread on a connection of their own; the report is built by a job
// on a writable connection that also records when it was built, both in one transaction.
#include "desktop/tabs/reports_tab.h"

#include <QDate>
#include <QLineEdit>
#include <nlohmann/json.hpp>

#include "analysis/workflow_features/workflow_features.h"
#include "desktop/app_constants.h"
#include "desktop/jobs.h"
#include "desktop/local_pages/page_operation.h"
#include "desktop/prompts.h"
#include "desktop/shell_services.h"
#include "desktop/tab_bar.h"
#include "desktop/table/choice_box.h"
#include "desktop/tabs/tab_family.h"
#include "pages/workflow_reports.h"
#include "portal/common/text.h"
#include "portal/read/paging.h"
#include "portal/setup/database.h"
#include "portal/store/db.h"
#include "portal/store/query_params.h"
#include "portal/store/settings.h"
#include "ui_kit/qt_text.h"
#include "ui_kit/tooltip.h"

namespace quorvia::desktop {

namespace fs = std::filesystem;

namespace {

using ui::q;

// Keeps three things in step: the complete sorted list of profiles, the id of the profile being
// edited, and the filter controls, which serve as the edit form. A load fills a fresh list in a
// job, shows one page of it and then passes the whole list to the profile box. Picking a profile
// in the box fills the form and sets the id, while a selected table row is taken over only when
// deleting or generating asks for it. Saving works from the form and the remembered id alone. Each
// successful save, deletion or report ends in a reload, which also refreshes the box.
constexpr const char* kKey = "reports";
constexpr int kFirstYear = 2003;

std::vector<QString> year_choices() {
  std::vector<QString> years;
  // Counts down from next year to kFirstYear inclusive: in 2025 the list runs 2026, 2025 and so on
  // to 2003, which is 24 entries. It is made once with the tab and does not grow while the program
  // runs past New Year.
  for (int year = QDate::currentDate().year() + 1; year >= kFirstYear; --year) years.push_back(QString::number(year));
  return years;
}

std::string field(const portal::Record& row, const char* key) { return portal::record_text(row, key); }

}  // namespace

// The tab's page is the QObject parent, so it owns this object and deletes it with itself. The
// object name lets it be found again among the page's children.
ReportsTab::ReportsTab(TabFamily& family, Tab& tab) : QObject(tab.page()), family_(family), tab_(tab) {
  setObjectName(REPORTS_TAB_OBJECT);
}

void ReportsTab::load_reports(TableView::Completion done) {
  TableView& table = tab_.table();
  // Every load gets a list of its own, shared between the job and newest_. A slower, older job
  // then writes into its own list and cannot disturb the one a newer load has put in newest_.
  auto all = std::make_shared<std::vector<portal::Record>>();
  newest_ = all;
  TableView::Load load;
  load.params = portal::make_params(table.page_params());
  load.error_title = "Berichte";
  load.query = [all](portal::Connection& con, const portal::QueryParams& params, const portal::Progress&) {
    // Sorting is limited to these column names, with name ascending as the default. A new sortable
    // column in the table has to be added here as well.
    static const std::set<std::string, std::less<>> allowed = {"name",        "mandant",     "updated_at",
                                                              "report_type", "report_year", "last_generated_at"};
    *all = portal::query_sort_rows(params, analysis::list_report_profiles(con), allowed, "name", "asc");
    // Only the requested page goes to the table, while `all` keeps the full sorted list. With 120
    // profiles and a page of 50, the table gets 50 rows and the profile box still offers all 120.
    return portal::page_slice(*all, portal::query_page_bounds(params));
  };
  table.run(std::move(load), [this, done](bool arrived) {
    // Completions run right after the newest load's rows were shown, so its list is complete.
    if (arrived && newest_) apply_profiles(*newest_);
    // The caller is told in either case, also when nothing arrived. The box is refreshed first, so
    // the caller finds it up to date.
    if (done) done(arrived);
  });
}

// Replaces the known profiles and the entries of the box, but leaves the other form fields alone,
// so a reload does not overwrite what the user is typing.
void ReportsTab::apply_profiles(const std::vector<portal::Record>& profiles) {
  profiles_ = profiles;
  ChoiceBox* box = tab_.controls().box("profile");
  std::vector<QString> names{NEW_REPORT_PROFILE};
  for (const auto& profile : profiles_) names.push_back(q(field(profile, "name")));
  box->set_choices(names);
  // If the chosen name is gone from the list, or no stored profile was chosen, the box falls back
  // to the new-profile entry and the id is dropped, so the next save passes no id. Otherwise the
  // id stays as it is.
  if (!box->offers(box->value()) || box->value() == NEW_REPORT_PROFILE) {
    box->set_value(NEW_REPORT_PROFILE);
    profile_id_.reset();
  }
}

// Without an argument the profile is looked up by the name in the box, and the first match wins.
// With an argument, the given record is used and the box is set to follow it.
void ReportsTab::select_report_profile(const std::optional<portal::Record>& chosen) {
  ControlSet& controls = tab_.controls();
  std::optional<portal::Record> profile = chosen;
  if (!profile) {
    const std::string name = controls.value("profile").toStdString();
    for (const auto& entry : profiles_)
      if (field(entry, "name") == name && name != NEW_REPORT_PROFILE) {
        profile = entry;
        break;
      }
  }
  // Reached for the new-profile entry or an unknown name. Only the id and the name are cleared;
  // type, mandant and year stay as a starting point for the new profile.
  if (!profile) {
    profile_id_.reset();
    controls.set_value("name", {});
    return;
  }
  profile_id_ = text::parse_int(field(*profile, "id"));
  const QString name = q(field(*profile, "name"));
  controls.set_value("profile", name);
  controls.set_value("name", name);
  const std::string type = field(*profile, "report_type");
  // Empty stored values become something the controls can show: the first report type, the "all"
  // entry for the mandant and, further down, the current year.
  controls.set_value("report_type", q(type.empty() ? std::string(analysis::REPORT_TYPES[0]) : type));
  const std::string mandant = field(*profile, "mandant");
  controls.set_value("mandant", q(mandant.empty() ? std::string(ALL_OPTION) : mandant));
  const std::string year = field(*profile, "report_year");
  controls.set_value("year", year.empty() ? QString::number(QDate::currentDate().year()) : q(year));
}

// A selected table row takes precedence over the profile in the box. Using it also loads it into
// the form, which replaces any unsaved entries there.
std::optional<portal::Record> ReportsTab::selected_report_profile() {
  if (const portal::Record* row = tab_.table().row_for_selection()) {
    const portal::Record profile = *row;
    select_report_profile(profile);
    return profile;
  }
  // Past this test profile_id_ holds a value, so in the comparison below a profile whose id does
  // not parse can never match.
  if (!profile_id_) return std::nullopt;
  for (const auto& profile : profiles_)
    if (text::parse_int(field(profile, "id")) == profile_id_) return profile;
  return std::nullopt;
}

// Does not look at the table selection. The remembered id decides which profile is meant, so after
// picking the new-profile entry the form is saved without an id.
void ReportsTab::save_current_report_profile() {
  ShellServices& shell = family_.shell();
  ControlSet& controls = tab_.controls();
  const auto year = text::parse_int(controls.value("year").toStdString());
  if (!year) {
    shell.prompts().error_box(tab_.page(), "Bitte ein gültiges Berichtsjahr auswählen.");
    return;
  }
  const std::string name = controls.value("name").toStdString();
  const std::string type = controls.value("report_type").toStdString();
  const std::string mandant = selected_filter_value(controls.value("mandant"));
  std::int64_t id = 0;
  try {
    write_project(shell.current_project(), [&](portal::Connection& con) {
      id = analysis::save_report_profile(con, profile_id_, name, type, mandant, *year, portal::Record::object(),
                                         portal::now_iso());
    });
  } catch (const std::exception& error) {
    shell.show_error("Berichtsprofil", q(failure_text(error)));
    return;
  }
  // Keeps the id the store returned, so saving again right away addresses the same profile.
  profile_id_ = id;
  // The name as the store keeps it, so the reload finds it in the list.
  controls.set_value("profile", q(text::normalize_space(name)));
  // Must come after the box has its new name: apply_profiles compares the box's value with the
  // reloaded list and would otherwise fall back to the new-profile entry and forget the id.
  tab_.table().reload_page();
  shell.set_status_text("Das Berichtsprofil wurde gespeichert.");
}

// The profile is settled before the question is asked, so the name in the question and the id that
// is deleted come from the same record.
void ReportsTab::delete_selected_report_profile() {
  ShellServices& shell = family_.shell();
  const auto profile = selected_report_profile();
  const auto id = profile ? text::parse_int(field(*profile, "id")) : std::nullopt;
  if (!id) {
    shell.prompts().information(tab_.page(), "Bitte zuerst ein gespeichertes Berichtsprofil auswählen.");
    return;
  }
  if (!shell.prompts().ask_yes_no(tab_.page(), q("Berichtsprofil '" + field(*profile, "name") + "' löschen?"))) return;
  try {
    write_project(shell.current_project(), [&](portal::Connection& con) { analysis::delete_report_profile(con, *id); });
  } catch (const std::exception& error) {
    shell.show_error("Berichtsprofil", q(failure_text(error)));
    return;
  }
  // The id and both name controls are cleared only after the deletion succeeded. On a failure the
  // form still shows the profile.
  profile_id_.reset();
  tab_.controls().set_value("profile", NEW_REPORT_PROFILE);
  tab_.controls().set_value("name", {});
  tab_.table().reload_page();
  shell.set_status_text("Das Berichtsprofil wurde gelöscht.");
}

void ReportsTab::generate_selected_report() {
  ShellServices& shell = family_.shell();
  const auto profile = selected_report_profile();
  if (!profile) {
    shell.prompts().information(tab_.page(), "Bitte das Profil zuerst speichern oder eine Tabellenzeile auswählen.");
    return;
  }
  const Project project = shell.current_project();
  const std::int64_t id = text::parse_int(field(*profile, "id")).value_or(-1);
  // The job gets copies of the profile and its id, so later changes to the form or the list do not
  // affect a report already being built.
  start_page_operation(
      shell, project,
      PageOperation{.label = "Jahresbericht erzeugen", .expected_seconds = 15, .thread_name = "QuorviaSavedReport"},
      [stored = *profile, id](const Project& at) {
        portal::Connection con = connect_writable(at);
        fs::path page;
        portal::with_transaction(con, [&](portal::Connection& writer) {
          // One time stamp serves both the page and the profile's record, so the two agree. The
          // page is built first; if that throws, the mark is not reached.
          const std::string stamp = portal::now_iso();
          page = pages::build_saved_report(writer, at.root, stored, stamp);
          analysis::mark_report_generated(writer, id, stamp);
        });
        return page;
      },
      [this, &shell](int token, const fs::path& page) {
        // An empty path counts as a failure even without an exception. The operation is closed by
        // its token before the message is shown.
        if (page.empty()) {
          shell.fail_operation(token, "Der Bericht konnte nicht erzeugt werden.");
          shell.show_error("Bericht", "Der Bericht konnte nicht erzeugt werden.");
          return;
        }
        // Reloads so that the "Zuletzt erzeugt" column shows the new time.
        tab_.table().reload_page();
        open_finished_page(shell, token, "Jahresbericht ist bereit.", "Lokaler Jahresbericht geöffnet: " + page.string(),
                           page);
      },
      [&shell](int token, const std::string& failure) {
        const std::string text = failure.empty() ? "Der Bericht konnte nicht erzeugt werden." : failure;
        shell.fail_operation(token, text);
        shell.show_error("Bericht", q(text));
      });
}

// The description has an empty query because this tab loads through ReportsTab::load_reports,
// which is attached further down once the object exists.
ReportsTab& build_reports_tab(TabFamily& family) {
  std::vector<QString> types;
  for (auto type : analysis::REPORT_TYPES) types.push_back(q(std::string(type)));
  Tab& tab = family.build_tab(TabDescription{
      .label = "Berichte",
      .table_key = kKey,
      .error_title = "Berichte",
      .filters = {choice_filter("profile", "Gespeichertes Profil", {NEW_REPORT_PROFILE}, Acts::NextSearch),
                  text_filter("name", "Profilname"),
                  choice_filter("report_type", "Berichtstyp", types, Acts::NextSearch),
                  option_filter("mandant", "Mandant", OptionKind::Mandant, Acts::SharedMandant),
                  choice_filter("year", "Jahr", year_choices(), Acts::NextSearch)},
      .columns = {{"name", "Profil", 210},
                  {"report_type", "Berichtstyp", 210},
                  {"mandant", "Mandant", 190},
                  {"report_year", "Jahr", 72},
                  {"last_generated_at", "Zuletzt erzeugt", 155},
                  {"updated_at", "Geändert", 155}},
      .query = {},
      .equal_widths = true,
  });
  // No delete is needed, since the constructor makes the tab's page the parent.
  auto* reports = new ReportsTab(family, tab);
  // The list of years starts with next year, so the current one is set explicitly.
  tab.controls().set_value("year", QString::number(QDate::currentDate().year()));
  // The name field only names a profile; Return does not search.
  if (QLineEdit* name = tab.controls().text_field("name")) QObject::disconnect(name, &QLineEdit::returnPressed, nullptr, nullptr);
  ChoiceBox* box = tab.controls().box("profile");
  // Qt emits activated for a choice made by the user, not for a change made by code. The form can
  // therefore set the box itself without starting this selection again.
  QObject::connect(box, &QComboBox::activated, reports, [reports] { reports->select_report_profile(); });
  // The table's own reloads and the tab bar's loader, registered below, both lead to load_reports.
  // Without either one, that way of loading would bypass the refresh of the profile box.
  tab.table().set_loader([reports](TableView::Completion done) { reports->load_reports(std::move(done)); });
  tab.table().set_open_action([reports](const std::string&) { reports->generate_selected_report(); });
  family.shell().tabs().register_tab_loader(kKey,
                                            [reports](TabBar::TabLoaded loaded) { reports->load_reports(std::move(loaded)); });
  PagingBar& bar = tab.paging_bar();
  bar.add_button(ui::button(&bar, "Profil speichern", [reports] { reports->save_current_report_profile(); },
                            "Berichtstyp, Mandant und Jahr unter dem eingegebenen Profilnamen dauerhaft speichern."));
  bar.add_button(ui::button(&bar, "Profil löschen", [reports] { reports->delete_selected_report_profile(); },
                            "Das ausgewählte Berichtsprofil löschen; bereits erzeugte HTML-Berichte bleiben erhalten."));
  bar.add_button(ui::button(&bar, "Bericht erzeugen", [reports] { reports->generate_selected_report(); },
                            "Das ausgewählte Profil mit dem aktuellen lokalen Datenbestand als sortierbaren HTML-Bericht "
                            "erzeugen."));
  return *reports;
}

}  // namespace quorvia::desktop
