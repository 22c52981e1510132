// The table the page and export benchmarks share: 10 columns of the kinds the desktop
// shows (numbers, dates, long titles, addresses, empty and yes/no cells) with text that
// needs escaping in every output format (quotes, line breaks, markup, umlauts).
#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "pages/table_page.h"

namespace quorvia::bench {

inline void fill_bench_table(pages::Columns& columns, pages::Rows& rows, int count) {
  for (int c = 0; c < 10; ++c) columns.push_back({"f" + std::to_string(c), "Feld " + std::to_string(c)});
  rows.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    nlohmann::ordered_json row;
    row["f0"] = i;
    row["f1"] = "Sitzung des Ausschusses für Bau und Umwelt Nr. " + std::to_string(i);
    row["f2"] = "2026-03-" + std::to_string(10 + i % 18);
    row["f3"] = i * 1.25;
    row["f4"] = "Gemeinde Ostrel";
    row["f5"] = "Vorlage; \"" + std::to_string(i % 977) + "\"\nmit Umbruch";
    row["f6"] = nullptr;
    row["f7"] = "https://example.org/si0057.php?__ksinr=" + std::to_string(i);
    row["f8"] = i % 2 == 0;
    row["f9"] = "Größere Änderung </script> <am> Haushalt & mehr";
    rows.push_back(std::move(row));
  }
}

}  // namespace quorvia::bench
