// Document classification. Placeholder bodies until the classifier lands.
#include "analysis/document_subjects.h"

#include "portal/db.h"

namespace quorvia::analysis {

void ensure_document_subject_schema(portal::Connection&) {}

int compare_planning_cases(std::string_view left, std::string_view right) noexcept {
  int c = left.compare(right);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace quorvia::analysis
