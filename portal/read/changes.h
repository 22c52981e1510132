// How the local copy got what it holds: the scan runs (run protocol) and the change
// events derived from the lifecycle columns of sessions, document appearances and
// archived document versions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "portal/common/progress.h"
#include "portal/read/paging.h"

namespace quorvia::portal {

class Connection;

// One row of the change history, fields in this order.
struct ChangeEvent {
  std::string changed_at;
  std::string change_type;
  std::string object_type;
  std::string title;
  std::string mandant;
  std::string committee;
  std::string session_date;
  std::string session_label;
  std::optional<std::int64_t> session_id;
  std::optional<std::int64_t> document_id;  // none for session events
  std::string detail;
  std::string source_url;

  Record to_record() const;
  static ChangeEvent from_record(const Record& record);
};

// "H:MM:SS" from one hour on, else "M:SS"; empty when a time is missing, unreadable, or
// one has a UTC offset and the other has none.
std::string _elapsed_display(std::string_view started_at, std::string_view finished_at);

// Label of a run mode ("managed-rescan" -> "Nachscan", "scrape" -> "Tiefenscan"); other modes
// unchanged.
std::string run_mode_label(std::string_view mode);
// The labels, each once, in the order of the flows: the choices of a filter by kind of run.
std::vector<std::string> run_mode_labels();

// Keys: q, mode (a run mode, or a label that stands for every mode it labels), status, limit,
// offset, sort, dir.
PageRows query_run_protocols(Connection& con, const QueryParams& params);

// The change-event union as one SELECT with the ChangeEvent columns; callers wrap it as
// the common table "changes".
std::string _change_source_sql();

// Keys: q, change_type, mandant, committee, period, limit, offset, sort, dir. Progress
// runs to 100 in three steps.
PageRows query_change_events(Connection& con, const QueryParams& params, const Progress& progress = {});

}  // namespace quorvia::portal
