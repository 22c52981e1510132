// The four attendance tabs as one table of tab descriptions, with what their loads add to the
// page: the scope summaries of Teilnahme and Ranglisten (read on a second read-only connection
// of the job, as the statistics are computed afresh for each call), the session-time summary
// (on the query's connection) and the ranks. The summary lines change only with a page that
// arrived; a failed load leaves them as they were.
#include "desktop/tabs/attendance_tabs.h"

#include <QLabel>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "desktop/app_constants.h"
#include "desktop/jobs.h"
#include "desktop/local_pages/session_pages.h"
#include "desktop/project.h"
#include "desktop/shell_services.h"
#include "desktop/startup.h"
#include "desktop/table/choice_box.h"
#include "desktop/tabs/tab_family.h"
#include "portal/common/text.h"
#include "portal/read/attendance_quality.h"
#include "portal/read/attendance_rankings.h"
#include "portal/read/sessions.h"
#include "ui_kit/qt_text.h"

namespace quorvia::desktop {

namespace {

using portal::Record;

using ui::q;

// Not parameterised like the two filters below: all four tabs take the Mandant box with
// SharedMandant, so changing it here changes every one of them.
FilterDescription mandant_filter() { return option_filter("mandant", "Mandant", OptionKind::Mandant, Acts::SharedMandant); }
// Acts at once unless the caller says otherwise. Sitzungszeiten passes NextSearch, because there
// build_session_times_tab connects its own handler to the box, and that handler starts the load
// after the room list is refilled.
FilterDescription committee_filter(Acts acts = Acts::AtOnce) {
  return option_filter("committee", "Gremium", OptionKind::Committee, acts);
}
// Takes `acts` for the same reason as committee_filter: Sitzungszeiten drives its reload itself,
// the other tabs keep the default.
FilterDescription period_filter(Acts acts = Acts::AtOnce) {
  return option_filter("period", "Wahlperiode", OptionKind::Period, acts);
}

// A field whose text does not parse as an integer counts as 0, so a summary line shows a zero
// there instead of failing the load.
std::int64_t count_of(const Record& record, const char* key) {
  return text::parse_int(portal::record_text(record, key)).value_or(0);
}

// The period as its box showed it when the load began: "Alle" reaches the query empty.
std::string period_shown(const portal::QueryParams& params) {
  // Read from the load's own parameters, not from the box, which the user may have changed while
  // the query was running.
  const std::string period = portal::param_text(params, "period");
  return period.empty() ? std::string("Alle") : period;
}

// Puts `text` into the summary line of the tab of `key`, once its page is shown.
std::function<void()> show_summary(TabFamily* family, const std::string& key, std::string text) {
  // Called on the job's thread, so it touches no widget and only packs what the UI thread needs:
  // the key and the finished text go into the closure by value. The tab is looked up when the
  // closure runs; without a tab or a summary line nothing happens. `family` is a bare pointer and
  // has to outlive the load.
  return [family, key, text = std::move(text)] {
    if (Tab* tab = family->tab(key); tab && tab->summary_line()) tab->summary_line()->setText(q(text));
  };
}

// The scope summary of Teilnahme and Ranglisten on a connection of its own.
Record scope_summary(JobContext& context, const portal::QueryParams& params) {
  // `con` is declared before `stop`, so on return or on an exception `stop` is destroyed first,
  // while the connection it refers to still exists. Keep this order.
  auto con = connect_readonly(context.project());
  auto stop = context.interrupt_on_cancel(*con);
  return portal::attendance_scope_summary(*con, params);
}

// Leaves the query's connection and the page unused: the numbers come from scope_summary with the
// same parameters, so they describe the whole scope and not only the rows of one page. The text is
// composed on the job's thread and handed to show_summary for later display.
TableView::AfterPage attendance_summary(TabFamily* family) {
  return [family](JobContext& context, portal::Connection&, const portal::QueryParams& params,
                  portal::PagePayload&) {
    const Record summary = scope_summary(context, params);
    return show_summary(family, "attendance",
                        attendance_scope_text(period_shown(params), count_of(summary, "people"),
                                              count_of(summary, "sessions")));
  };
}

// Writes the "rank" field into the page's rows before they are shown; the column "rank" of
// Ranglisten is filled from it. Example: with offset 200 the first row (i = 0) gets 200 + 0 + 1 =
// 201 and the third gets 203. Ranks are plain positions, so rows with equal figures still get
// different numbers, and another sort order numbers the rows anew.
TableView::AfterPage ranking_summary(TabFamily* family) {
  return [family](JobContext& context, portal::Connection&, const portal::QueryParams& params,
                  portal::PagePayload& page) {
    // Ranks follow the page in its order, so they count on from the page's offset.
    for (std::size_t i = 0; i < page.rows.size(); ++i)
      page.rows[i]["rank"] = page.offset + static_cast<std::int64_t>(i) + 1;
    // Read after the ranks are set; should it throw, the whole load fails and the ranked page is
    // not shown either. In the text below, a page without a total count gives 0 combinations.
    const Record summary = scope_summary(context, params);
    return show_summary(family, "attendance_ranking",
                        ranking_scope_text(period_shown(params), count_of(summary, "people"),
                                           count_of(summary, "sessions"), page.total_count.value_or(0)));
  };
}

// For durations the summary has no value for: an empty text becomes "-", so the line keeps all its
// parts.
std::string duration_or_dash(const Record& summary, const char* key) {
  std::string value = portal::record_text(summary, key);
  return value.empty() ? std::string("-") : value;
}

TableView::AfterPage session_time_summary(TabFamily* family) {
  return [family](JobContext&, portal::Connection& con, const portal::QueryParams& params, portal::PagePayload&) {
    // Runs after the page query has ended, on that query's connection, so no second one is opened.
    // Counts pass through count_of and show 0 when unreadable; durations pass through
    // duration_or_dash.
    const Record summary = portal::session_time_summary(con, params);
    const std::string text =
        "Sitzungen " + format_de_number(count_of(summary, "sessions")) + " | Dauer vorhanden " +
        format_de_number(count_of(summary, "with_duration")) + " | Durchschnitt " +
        duration_or_dash(summary, "average_duration") + " | Median " + duration_or_dash(summary, "median_duration") +
        " | Längste " + duration_or_dash(summary, "longest_duration") + " | Beginn fehlt " +
        format_de_number(count_of(summary, "missing_start")) + " | Ende fehlt " +
        format_de_number(count_of(summary, "missing_end")) + " | über 6 Stunden " +
        format_de_number(count_of(summary, "over_six_hours"));
    return show_summary(family, "session_times", text);
  };
}

// The attendance page of the selected person, for the tab's own election period.
TableView::OpenAction open_person(TabFamily& family, const std::string& key) {
  // The column under the pointer is ignored, so a double click on any cell opens the person. The
  // tab is looked up at each click, because this action is created for the description before the
  // tab itself is built. `key` is copied, while `family` is held by reference and must outlive the
  // table.
  return [&family, key](const std::string&) {
    Tab* tab = family.tab(key);
    if (!tab) return;
    open_selected_attendance_person(family.shell(), tab->table(), tab->controls().value("period").toStdString());
  };
}

// `id_field` names the row field that holds the session's id: "session_id" in the rows of
// Datenqualität, "id" in those of Sitzungszeiten, where the row is the session itself.
TableView::OpenAction open_session(TabFamily& family, const std::string& key, const std::string& id_field) {
  return [&family, key, id_field](const std::string&) {
    if (Tab* tab = family.tab(key)) open_selected_session_local(family.shell(), tab->table(), id_field);
  };
}

// The four descriptions, in tab order.
std::vector<TabDescription> attendance_tab_descriptions(TabFamily& family) {
  // The after_page entries below copy this pointer. Each of them is a factory: calling it yields
  // the AfterPage function that a load then runs on its job.
  TabFamily* self = &family;
  std::vector<TabDescription> descriptions;
  // Shares its query and the fixed "quality" parameter with Ranglisten; that tab adds the mode
  // filter and the rank column. Datenqualität offers "quality" as a filter instead.
  descriptions.push_back(TabDescription{
      .label = "Teilnahme",
      .table_key = "attendance",
      .error_title = "Teilnahme",
      .filters = {text_filter("q", "Person oder Funktion"), mandant_filter(), committee_filter(),
                  option_filter("organ_type", "Gremienart", OptionKind::OrganType, Acts::AtOnce),
                  option_filter("role", "Rolle", OptionKind::Role, Acts::AtOnce), period_filter()},
      .columns = {{"name", "Name", 150},
                  {"mandant", "Mandant", 100},
                  {"committee", "Gremium", 130},
                  {"organ_type", "Gremienart", 115},
                  {"role", "Rolle", 145},
                  {"voting_status", "Stimmrecht", 90},
                  {"functions", "Funktion", 105},
                  {"attended_sessions", "Teilnahmen", 76},
                  {"expected_sessions", "Erwartet", 67},
                  {"missed_sessions", "Fehltermine", 78},
                  {"attendance_rate", "Quote", 55},
                  {"first_attendance", "Erste", 72},
                  {"last_attendance", "Letzte", 72},
                  {"attendance_years", "Jahre", 48}},
      .query = table_query(portal::query_attendance_rankings),
      // Only entries whose derived role is consistent count.
      .fixed_params = {{"quality", "clean"}},
      .summary_line = true,
      .open_action = open_person(family, "attendance"),
      .after_page = [self] { return attendance_summary(self); },
  });

  // The labels listed here and those in the mapping must match exactly, since the mapping turns
  // the chosen label into the value the query receives, for instance "Ohne Zuordnung" into
  // "unassigned".
  FilterDescription quality = choice_filter("quality", "Prüfung", {"Auffälligkeiten", ALL_OPTION, "Ohne Zuordnung", "Widerspruch"},
                                     Acts::AtOnce);
  quality.mapping = {{"Auffälligkeiten", "issues"},
                     {ALL_OPTION, "all"},
                     {"Ohne Zuordnung", "unassigned"},
                     {"Widerspruch", "contradiction"}};
  // Has no mapping, unlike the quality filter above.
  FilterDescription priority = choice_filter("priority", "Priorität", {ALL_OPTION, "Hoch", "Mittel", "Niedrig"}, Acts::AtOnce);
  priority.stretch = 0;
  // The only one of the four tabs without a summary line, and so without an after_page step.
  descriptions.push_back(TabDescription{
      .label = "Datenqualität",
      .table_key = "data_quality",
      .error_title = "Datenqualität",
      .filters = {text_filter("q", "Person oder Hinweis"), mandant_filter(), committee_filter(), period_filter(),
                  quality, priority},
      .columns = {{"priority", "Priorität", 82},
                  {"session_date", "Datum", 82},
                  {"person_name", "Name", 155},
                  {"mandant", "Mandant", 120},
                  {"committee", "Gremium", 160},
                  {"group_name", "Quellgruppe", 150},
                  {"collaboration_type", "Quellrolle", 125},
                  {"organ_type", "Gremienart", 115},
                  {"role", "Abgeleitete Rolle", 145},
                  {"quality_label", "Prüfung", 105},
                  {"priority_reason", "Auswirkung", 260},
                  {"quality_reason", "Begründung", 320}},
      .query = table_query(portal::query_attendance_quality),
      .open_action = open_session(family, "data_quality", "session_id"),
  });

  descriptions.push_back(TabDescription{
      .label = "Sitzungszeiten",
      .table_key = "session_times",
      .error_title = "Sitzungszeiten",
      // Committee and period change the room list before the reload (build_session_times_tab).
      .filters = {text_filter("q", "Sitzung oder Ort"), mandant_filter(), committee_filter(Acts::NextSearch),
                  option_filter("room", "Ort", OptionKind::Room, Acts::AtOnce), period_filter(Acts::NextSearch)},
      .columns = {{"session_date", "Datum", 85},
                  {"session_label", "Sitzungskürzel", 105},
                  {"mandant", "Mandant", 135},
                  {"committee", "Gremium", 155},
                  {"start_time", "Beginn", 58},
                  {"end_time", "Ende", 58},
                  {"duration", "Dauer", 58},
                  {"time_quality", "Prüfung", 100},
                  {"time_source", "Quelle der Zeit", 210},
                  {"room", "Ort", 190}},
      .query = table_query(portal::query_session_times),
      .summary_line = true,
      .open_action = open_session(family, "session_times", "id"),
      .after_page = [self] { return session_time_summary(self); },
  });

  // Labels and query values both come from RANKING_MODES, so a new entry there appears in the box,
  // in the mapping and in the sort handler of build_attendance_ranking_tab without further
  // changes.
  std::vector<QString> modes;
  for (const RankingMode& mode : RANKING_MODES) modes.emplace_back(mode.label);
  FilterDescription mode = choice_filter("min_expected", "Rangliste", modes, Acts::NextSearch);
  // The query receives the threshold as decimal text under "min_expected"; an entry with
  // min_expected 10 would be sent as "10".
  for (const RankingMode& entry : RANKING_MODES) mode.mapping.emplace_back(entry.label, std::to_string(entry.min_expected));
  descriptions.push_back(TabDescription{
      .label = "Ranglisten",
      .table_key = "attendance_ranking",
      .error_title = "Ranglisten",
      .filters = {text_filter("q", "Person oder Funktion"), mandant_filter(), committee_filter(),
                  option_filter("organ_type", "Gremienart", OptionKind::OrganType, Acts::AtOnce),
                  option_filter("role", "Rolle", OptionKind::Role, Acts::AtOnce), period_filter(), mode},
      .columns = {{"rank", "Rang", 52},
                  {"name", "Name", 175},
                  {"mandant", "Mandant", 125},
                  {"committee", "Gremium", 155},
                  {"organ_type", "Gremienart", 115},
                  {"role", "Rolle", 145},
                  {"attended_sessions", "Teilnahmen", 75},
                  {"expected_sessions", "Erwartet", 68},
                  {"missed_sessions", "Fehltermine", 78},
                  {"attendance_rate", "Quote", 62},
                  {"first_attendance", "Erste", 82},
                  {"last_attendance", "Letzte", 82},
                  {"attendance_years", "Jahre", 55}},
      .query = table_query(portal::query_attendance_rankings),
      .fixed_params = {{"quality", "clean"}},
      .summary_line = true,
      .open_action = open_person(family, "attendance_ranking"),
      .after_page = [self] { return ranking_summary(self); },
  });
  return descriptions;
}

Tab* build_from_table(TabFamily& family, const std::string& key) {
  // Builds all four descriptions on each call and moves the matching one into build_tab; the
  // others are discarded. The list is temporary, but the range-for keeps it alive until the loop
  // ends.
  for (TabDescription& tab : attendance_tab_descriptions(family))
    if (tab.table_key == key) return &family.build_tab(std::move(tab));
  // Reached only when no description has this table key. The callers that connect handlers check
  // for it before using the tab.
  return nullptr;
}

}  // namespace

// For "Alle", 12 and 340 this gives "Stimmige Zuordnungen | Wahlperiode Alle | 12 Personen | 340
// Sitzungen".
std::string attendance_scope_text(const std::string& period_choice, std::int64_t people, std::int64_t sessions) {
  return "Stimmige Zuordnungen | Wahlperiode " + period_choice + " | " + format_de_number(people) + " Personen | " +
         format_de_number(sessions) + " Sitzungen";
}

// Extends the line of Teilnahme, so a change of wording there shows in both tabs. `combinations`
// is the total of the ranking query, not the number of rows on the page.
std::string ranking_scope_text(const std::string& period_choice, std::int64_t people, std::int64_t sessions,
                               std::int64_t combinations) {
  return attendance_scope_text(period_choice, people, sessions) + " | " + format_de_number(combinations) +
         " Kombinationen aus Person · Mandant · Gremium · Rolle";
}

// Needs no handlers beyond those its description sets up, so the returned tab is dropped.
void build_attendance_tab(TabFamily& family) { build_from_table(family, "attendance"); }

void build_data_quality_tab(TabFamily& family) { build_from_table(family, "data_quality"); }

void build_session_times_tab(TabFamily& family) {
  Tab* tab = build_from_table(family, "session_times");
  if (!tab) return;
  // A new committee or period first refills the room list (a room outside the new selection
  // falls back to "Alle"), then the tab loads from its first page.
  auto on_scope_changed = [&family, tab] {
    // The load is passed as the continuation of the refill and not called after it. Started
    // earlier, it could still read a room that does not belong to the new committee or period.
    family.refill_options({OptionKind::Room}, [tab] { tab->table().reset_and_load(); });
  };
  // `activated` fires only for a choice made by the user, not when code changes the box, so
  // filling the lists does not start loads. The box is also the context object, which ends the
  // connection together with it.
  for (const char* name : {"committee", "period"})
    if (ChoiceBox* box = tab->controls().box(name)) QObject::connect(box, &QComboBox::activated, box, on_scope_changed);
}

void build_attendance_ranking_tab(TabFamily& family) {
  Tab* tab = build_from_table(family, "attendance_ranking");
  if (!tab) return;
  ChoiceBox* box = tab->controls().box("min_expected");
  if (!box) return;
  // A mode sets the order (a heading click may change it until the next mode); the fewest
  // expected sessions follow the mode box alone.
  QObject::connect(box, &QComboBox::activated, box, [tab, box](int index) {
    // The mode is recognised by its shown label, the same text the box was filled with from
    // RANKING_MODES.
    const QString label = box->itemText(index);
    // set_sort only stores the order and updates the headings, so it has to come before the load,
    // which takes its sort parameters from there. A label that matches no mode leaves the present
    // order, and the page is loaded all the same.
    for (const RankingMode& mode : RANKING_MODES)
      if (label == mode.label) tab->table().set_sort({mode.sort_key, "desc"});
    tab->table().reset_and_load();
  });
}

}  // namespace quorvia::desktop
