// The `search` subcommand: runs the document search on the project database and
// prints one line per document with the start of its highlighted snippet (or of
// its text when the full-text index rejected the expression).
#include <CLI/CLI.hpp>

#include <algorithm>
#include <iostream>
#include <memory>

#include "portal/cli/commands.h"
#include "portal/setup/database.h"
#include "portal/store/db.h"
#include "portal/common/regex.h"
#include "portal/setup/schema.h"
#include "portal/read/search.h"
#include "portal/common/text.h"
#include "portal/store/query_params.h"

namespace quorvia::portal::cli {

namespace {

struct SearchOptions {
  std::string query;
  std::string status = "all";
  long long limit = 20;
};

int run_search(const SearchOptions& options) {
  static const text::Regex tags("<[^>]*>");
  Connection con = connect();
  init_db(con);
  QueryParams params = make_params({{"q", options.query}, {"status", options.status},
                                    {"limit", std::to_string(options.limit)}});
  // No total is printed, so none is counted.
  PageRows rows = query_documents_page(con, params);
  // The query hands back one look-ahead row beyond the page.
  const auto page_size = static_cast<std::size_t>(query_page_bounds(params).limit);
  const std::size_t shown = std::min(rows.size(), page_size);
  for (std::size_t i = 0; i < shown; ++i) {
    const Record& row = rows[i];
    std::string title = record_text(row, "title");
    std::string filename = record_text(row, "filename");
    std::cout << "[" << record_text(row, "status") << "] " << record_text(row, "id") << " | "
              << (title.empty() ? filename : title) << " | " << filename << "\n";
    std::string preview = tags.sub_u8(record_text(row, "text_preview"), "");
    if (!preview.empty())
      std::cout << "  " << text::replace_all(text::char_prefix(preview, 240), "\n", " ") << "\n";
  }
  std::cout.flush();
  con.close();
  return 0;
}

Command add_search_command(CLI::App& parent) {
  auto options = std::make_shared<SearchOptions>();
  CLI::App* sub = parent.add_subcommand("search", "PDF-Volltextsuche mit AND/OR/NOT-Syntax");
  sub->add_option("query", options->query, "Suchausdruck, z. B. \"Haushalt AND Kelsand\"")->required();
  sub->add_option("--status", options->status)
      ->check(CLI::IsMember({"all", "active", "deleted"}))
      ->capture_default_str();
  sub->add_option("--limit", options->limit)->capture_default_str();
  return {sub, [options] { return run_search(*options); }};
}

const bool registered = register_command(120, "search", add_search_command);

}  // namespace

}  // namespace quorvia::portal::cli
