// The one shared sortable table page: a self-contained German HTML page that carries
// its rows as a JSON block and pages, sorts, rearranges and exports them in the browser,
// optionally with a decision column that posts to the internal report server.
// The builder only returns text; callers write it (report pages, the html export) or
// serve it (the report server).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pages/report_kit.h"

namespace quorvia::pages {

// The decision column: a checkbox per row whose tick posts {word, decision, payload...}.
struct CheckboxAction {
  std::optional<std::string> row_key;         // row field sent as `word`; without it no decision fields travel
  std::string decision;                       // fixed decision text
  std::optional<std::string> decision_field;  // row field sent as `decision` instead
  std::optional<std::string> label;           // "Ausnahme anwenden"
  std::optional<std::string> title;           // label, else "Ausnahme anwenden"
  std::optional<std::string> column_label;    // "Ausnahme"
  std::optional<std::string> column_title;    // column_label
  std::optional<std::string> endpoint;        // server path receiving the POST
  std::optional<std::string> enabled_field;   // "1"/"true"/"ja"/"yes" (any case) makes the box usable
  std::vector<std::pair<std::string, std::string>> payload_fields;  // posted key -> row field
};

struct TablePageOptions {
  std::string generated_at;  // "Erzeugt:" stamp; export_timestamp() when empty
  std::string intro;
  std::vector<std::pair<std::string, std::string>> intro_sections;  // heading, text
  std::optional<CheckboxAction> checkbox_action;
  std::map<std::string, std::string> cell_title_fields;  // column key -> row field of its tooltip
  std::map<std::string, std::string> column_titles;      // column key -> heading explanation
  std::string row_url_field;                             // row field of the double-click address
  std::string header_html;                               // inserted unescaped into the header
  std::string extra_css;
  std::string extra_script;
};

std::string render_sortable_table_page(std::string_view title, const Columns& columns, const Rows& rows,
                                       const TablePageOptions& options = {});

}  // namespace quorvia::pages
