// Direct inserts of read-layer test rows (see read_rows.h).
#include "support/read_rows.h"

#include <atomic>

namespace quorvia::test_support {

namespace {

// Stands in for the seen times that a row type has no field for: last_seen_at of a session,
// first_seen_at of a membership, both for attendance and absences.
constexpr const char* SEEN = "2024-01-01T10:00:00+01:00";

// The counter is shared by all prefixes and runs on for the whole program, so a first membership
// gets "m-1" and an attendance row after it "a-2". Being atomic, it gives threads different keys
// too. A test should not expect a particular number, since it depends on the rows added before.
std::string unique_key(std::string_view prefix) {
  static std::atomic<std::int64_t> counter{0};
  return std::string(prefix) + "-" + std::to_string(++counter);
}

}  // namespace

std::string session_url(std::int64_t id) {
  return "https://portal.example/sessionnet/bi/si0057.php?__ksinr=" + std::to_string(id);
}

// The values are bound by position, so the 19 columns, the question marks and the list below must
// keep the same order. An empty title is replaced, for id 7 by "Sitzung 7", so a row with a truly
// empty title cannot be made here. No commit is issued.
void add_session(portal::Connection& con, const SessionRow& row) {
  con.execute(
      "INSERT INTO sessions (id, url, title, session_label, mandant, committee, room, session_date, start_time, "
      "end_time, start_time_source, end_time_source, status, first_seen_at, last_seen_at, deleted_at, full_check_at, "
      "document_inventory_confirmed, raw_text) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {row.id, session_url(row.id), row.title.empty() ? "Sitzung " + std::to_string(row.id) : row.title,
       row.session_label, row.mandant, row.committee, row.room, row.session_date, row.start_time, row.end_time,
       row.start_time_source, row.end_time_source, row.status, row.first_seen_at, SEEN, row.deleted_at,
       row.full_check_at, row.document_inventory_confirmed, row.raw_text});
}

// An empty person_url or source_url is replaced by the detail address built from person_key; each
// is decided on its own, so a test can set one and leave the other.
std::int64_t add_membership(portal::Connection& con, const MembershipRow& row) {
  const std::string detail = "https://portal.example/sessionnet/bi/kp0050.php?__kpenr=" + row.person_key;
  con.execute(
      "INSERT INTO person_memberships (unique_key, person_key, person_name, person_url, source_url, mandant, "
      "committee, membership, collaboration_type, date_from, date_to, function, election_period_id, "
      "election_period_label, source_kind, raw_text, status, first_seen_at, last_seen_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {unique_key("m"), row.person_key, row.person_name, row.person_url.empty() ? detail : row.person_url,
       row.source_url.empty() ? detail : row.source_url, row.mandant, row.committee, row.membership,
       row.collaboration_type, row.date_from, row.date_to, row.function, row.election_period_id,
       row.election_period_label, row.source_kind, row.raw_text, row.status, SEEN, row.last_seen_at});
  // Has to follow the insert directly: another insert on the same connection would change the id
  // returned.
  return con.last_insert_rowid();
}

// sort_order is fixed at 1, so the rows of one session tie on it and a test cannot rely on it for
// their order. The source address is derived from session_id.
void add_attendance(portal::Connection& con, const AttendanceRow& row) {
  con.execute(
      "INSERT INTO session_attendance (attendance_key, session_id, sort_order, group_name, person_name, person_url, "
      "membership, collaboration_type, function, source_url, status, first_seen_at, last_seen_at) "
      "VALUES (?, ?, 1, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {unique_key("a"), row.session_id, row.group_name, row.person_name, row.person_url, row.membership,
       row.collaboration_type, row.function, session_url(row.session_id), row.status, SEEN, SEEN});
}

void add_absence(portal::Connection& con, const AbsenceRow& row) {
  // Comes first because the absence below names document 900. With OR IGNORE a second absence
  // finds the document there and goes on, and a document 900 that the test added itself keeps its
  // own values.
  con.execute(
      "INSERT OR IGNORE INTO documents (id, url, title, status, first_seen_at, last_seen_at) "
      "VALUES (900, 'https://portal.example/getfile.php?id=900', 'Niederschrift', 'active', ?, ?)",
      {SEEN, SEEN});
  con.execute(
      "INSERT INTO session_absences (absence_key, session_id, document_id, group_name, person_name, function, "
      "source_url, status, first_seen_at, last_seen_at) VALUES (?, ?, 900, ?, ?, ?, ?, ?, ?, ?)",
      {unique_key("b"), row.session_id, row.group_name, row.person_name, row.function, row.source_url, row.status,
       SEEN, SEEN});
}

}  // namespace quorvia::test_support
