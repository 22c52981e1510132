// What a data run leaves in a project folder, as lines to compare: the kill tests end a
// run with SIGKILL, run it again and expect exactly what an uninterrupted run leaves.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quorvia::testing {

// The rows of the scraped tables and of everything derived from a stored document (text
// normalisation, full-text row, classification, planning case, evaluations, credit
// figures), without times, run ids and row numbers and with archive stamps masked; every
// file below data/documents with its digest; and a "broken:" line for every row whose
// file is missing or holds other bytes.
std::vector<std::string> project_state(const std::filesystem::path& home);

// What the public crawl keeps in the project at `home`, as lines to compare: every public page with
// its status and text, then the number of active rows of each table the crawl and its
// reconciliation change (links, links leaving the portal, contacts, memberships).
std::vector<std::string> public_crawl_state(const std::filesystem::path& home);

// A set-up empty project (database and folders) at `root`.
void make_empty_project(const std::filesystem::path& root);
// `to` becomes a copy of the project folder `from`.
void copy_project(const std::filesystem::path& from, const std::filesystem::path& to);

// The lines joined by line ends, for readable test failures.
std::string joined(const std::vector<std::string>& lines);

}  // namespace quorvia::testing
