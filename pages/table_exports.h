// Table export files: one table (title, columns, rows) written as text, CSV, JSON, XML,
// OpenDocument spreadsheet, SpreadsheetML ("xls"), readable HTML report or the sortable
// table page. Every cell goes through the report kit's cell text, so all eight formats
// hold the same texts. The desktop's table menus call this after asking for a file name.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "pages/report_kit.h"

namespace quorvia::pages {

// Writes the file whole (an older file of that name survives a failed write) after
// creating the parent folders; returns the number of rows written. An unknown mode
// fails with "Unbekanntes Tabellenexportformat: <mode>" and writes nothing.
// `exported_at` empty: export_timestamp().
std::size_t write_table_export(const std::filesystem::path& path, std::string_view title, const Columns& columns,
                               const Rows& rows, std::string_view mode, std::string_view exported_at = {});

// The bytes of the ods archive and the text of the xls file (also used by tests).
std::string ods_bytes(std::string_view title, const Columns& columns, const Rows& rows, std::string_view stamp);
std::string spreadsheetml_text(std::string_view title, const Columns& columns, const Rows& rows,
                               std::string_view stamp);

}  // namespace quorvia::pages
