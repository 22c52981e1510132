// The facts of a session page: its heading, the fact table under German labels
// and the portal's note of the last change. Pure readers of a parsed page.
#include <algorithm>

#include "portal/common/regex.h"
#include "portal/scraper/scraper.h"
#include "portal/common/text.h"

namespace quorvia::portal {

std::string SessionNetScraper::parse_title(const html::Document& tree) const {
  // An existing but empty heading still wins over the window title.
  if (html::Node h1 = tree.first_heading("h1")) return h1.text();
  html::Node title = tree.title_element();
  if (!title) return {};
  return text::normalize_space(text::replace_all(title.text(), "SessionNet |", ""));
}

PageFields SessionNetScraper::parse_meta(const html::Document& tree) const {
  static const html::Selector rows(".smccontenttable .smc-table-row");
  static const html::Selector cells(".smc-table-cell");
  PageFields fields;
  for (const html::Node& row : tree.select(rows)) {
    std::vector<html::Node> found = row.select(cells);
    if (found.size() < 2) continue;
    std::string key = found.front().text();
    while (!key.empty() && key.back() == ':') key.pop_back();
    if (key.empty()) continue;
    std::vector<std::string> values;
    for (std::size_t i = 1; i < found.size(); ++i) values.push_back(found[i].text());
    std::string value = text::normalize_space(text::join(values, " "));
    auto existing = std::find_if(fields.begin(), fields.end(), [&](const auto& f) { return f.first == key; });
    if (existing != fields.end()) {
      existing->second = std::move(value);
    } else {
      fields.emplace_back(std::move(key), std::move(value));
    }
  }
  return fields;
}

std::optional<std::string> SessionNetScraper::parse_last_changed(std::string_view page_text) const {
  static const text::Regex pattern("Letzte Änderung:\\s*([0-9.:\\s]+)");
  std::optional<std::string> found = pattern.search_u8(page_text, 1);
  if (!found) return std::nullopt;
  return text::normalize_space(*found);
}

}  // namespace quorvia::portal
