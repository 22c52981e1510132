// Rows of the project database written straight into the tables, for tests and
// benchmarks of the read layer: sessions, memberships, attendance and absence entries,
// documents with appearances. Every field has a plain default, so a case names only
// what it is about (designated initialisers).
#pragma once

#include <cstdint>
#include <string>

#include "portal/store/db.h"

namespace quorvia::test_support {

struct SessionRow {
  std::int64_t id = 0;
  std::string mandant = "Gemeinde Kelsand";
  std::string committee = "Gemeindevertretung";
  portal::Param session_date = "2024-03-01";
  std::string title{};
  std::string session_label{};
  portal::Param room = nullptr;
  portal::Param start_time = nullptr;
  portal::Param end_time = nullptr;
  portal::Param start_time_source = nullptr;
  portal::Param end_time_source = nullptr;
  std::string status = "active";
  std::string first_seen_at = "2024-01-01T10:00:00+01:00";
  portal::Param deleted_at = nullptr;
  portal::Param full_check_at = nullptr;
  portal::Param document_inventory_confirmed = nullptr;
  std::string raw_text{};
};
void add_session(portal::Connection& con, const SessionRow& row);

struct MembershipRow {
  std::string person_key = "1";
  std::string person_name = "Hans Meier";
  std::string person_url{};  // default: the person's detail address
  std::string source_url{};  // default: the person's detail address
  std::string mandant = "Gemeinde Kelsand";
  std::string committee = "Gemeindevertretung";
  std::string membership = "SPD";
  std::string collaboration_type = "Mitglied";
  portal::Param date_from = nullptr;
  portal::Param date_to = nullptr;
  std::string function{};
  portal::Param election_period_id = nullptr;
  portal::Param election_period_label = nullptr;
  std::string source_kind = "current";
  std::string status = "active";
  std::string last_seen_at = "2024-05-01T10:00:00+02:00";
  std::string raw_text{};
};
// Returns the row id.
std::int64_t add_membership(portal::Connection& con, const MembershipRow& row);

struct AttendanceRow {
  std::int64_t session_id = 0;
  std::string person_name = "Hans Meier";
  portal::Param group_name = "Gemeindevertreter";
  portal::Param collaboration_type = nullptr;
  portal::Param membership = nullptr;
  portal::Param function = nullptr;
  portal::Param person_url = nullptr;
  std::string status = "active";
};
void add_attendance(portal::Connection& con, const AttendanceRow& row);

struct AbsenceRow {
  std::int64_t session_id = 0;
  std::string person_name = "Hans Meier";
  portal::Param group_name = nullptr;
  portal::Param function = nullptr;
  std::string source_url = "https://portal.example/getfile.php?id=900";
  std::string status = "active";
};
// Adds the minutes document the absence was read from when it is missing.
void add_absence(portal::Connection& con, const AbsenceRow& row);

// Portal address of session `id`.
std::string session_url(std::int64_t id);

}  // namespace quorvia::test_support
