// Person names: normalised forms, the surname-first sort key and identity candidates.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace quorvia::analysis {

std::string normalized_name(std::string_view name);
// (surname, given names) of the normalised name.
std::pair<std::string, std::string> person_name_sort_key(std::string_view name);
// Three-way comparison by sort key (-1, 0, 1); never throws. Behind the PERSONNAME collation.
int compare_person_names(std::string_view left, std::string_view right) noexcept;

}  // namespace quorvia::analysis
