// The local pages about sessions that the tabs open for a selected row: the session page
// (optionally at a target inside it or with one PDF in its viewer, through a launcher page),
// the session list of a committee, and the attendance page of one person. Each is a long
// operation whose page is built by a job on the project taken at the click; a failed build
// asks before it opens the session's portal page instead, or says why in a message box.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

class QWidget;

namespace quorvia::desktop {

class ShellServices;
class TableView;

// Where the session page opens: at an element id ("vote-12-3", "problem-<key>", "doc-812")
// or with a document in its PDF viewer; the PDF wins when both are given.
struct SessionTarget {
  std::optional<std::string> fragment = {};
  std::optional<std::int64_t> pdf_document_id = {};
};

// The session page of `row`, whose session id is in `id_field`: without one, the error
// "Die ausgewählte Sitzung hat keine lokale Kennung.". The row's `url`, else `source_url`, is
// the portal page offered when the page cannot be built. `parent` owns the message boxes.
void open_session_local(ShellServices& shell, QWidget* parent, const nlohmann::ordered_json& row,
                        const std::string& id_field = "id", SessionTarget target = {});

// The same for the selected row of `table` ("Bitte zuerst eine Sitzung auswählen." without
// one); `target` computes the target from the row (none when empty).
void open_selected_session_local(ShellServices& shell, TableView& table, const std::string& id_field = "id",
                                 const std::function<SessionTarget(const nlohmann::ordered_json& row)>& target = {});

// The session list of one committee of one mandant, optionally within two ISO dates, headed
// by `context_title` (else the committee).
struct SessionListRequest {
  std::string mandant = {};
  std::string committee = {};
  std::string date_from = {};
  std::string date_to = {};
  std::string context_title = {};
};
void open_local_session_list(ShellServices& shell, QWidget* parent, const SessionListRequest& request);

// Gremien: the row's mandant and committee, titled with the committee.
void open_selected_committee_local(ShellServices& shell, TableView& table);
// Mandatshistorie and Wahlperioden: the row's mandant, committee and membership dates, titled
// "<person> · <committee>" (the committee without a person).
void open_selected_membership_history_local(ShellServices& shell, TableView& table);

// Teilnahme and Ranglisten: the attendance page of the row's person in its committee, for the
// calling tab's election period choice ("Alle": every period).
void open_selected_attendance_person(ShellServices& shell, TableView& table, const std::string& period_choice);

}  // namespace quorvia::desktop
