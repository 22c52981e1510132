// Person names. Placeholder bodies until the person-identity unit lands.
#include "analysis/person_identity.h"

#include "portal/text.h"

namespace quorvia::analysis {

// Uses the name with normalised whitespace as the whole sort key, with an empty second half, so
// names order by their full text; a comparison that throws reports them as equal.
std::string normalized_name(std::string_view name) { return text::normalize_space(name); }

std::pair<std::string, std::string> person_name_sort_key(std::string_view name) {
  return {normalized_name(name), std::string()};
}

int compare_person_names(std::string_view left, std::string_view right) noexcept {
  try {
    auto a = person_name_sort_key(left);
    auto b = person_name_sort_key(right);
    return a < b ? -1 : (b < a ? 1 : 0);
  } catch (...) {
    return 0;
  }
}

}  // namespace quorvia::analysis
