// Document classification into planning, finance and statute subjects, and planning case identity.
#pragma once

#include <string_view>

namespace quorvia::portal { class Connection; }

namespace quorvia::analysis {

// Creates the subject tables and indexes when missing (commits an open transaction first).
void ensure_document_subject_schema(portal::Connection& con);
// Three-way order of planning case labels (-1, 0, 1); never throws. Behind the PLANNINGCASE collation.
int compare_planning_cases(std::string_view left, std::string_view right) noexcept;

}  // namespace quorvia::analysis
