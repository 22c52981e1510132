// The vocabulary of a table's heading menu: the eight export formats with their menu entries
// and file types, the entries that copy rows, and the file name an export proposes (the
// tables' export titles are the tab list's). The menu itself and its commands are members of
// TableView (table_menu.cpp).
#pragma once

#include <ctime>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quorvia::desktop {

struct TableExportMode {
  std::string mode;        // what write_table_export takes
  std::string menu_entry;  // "Als HTML-Tabelle", ...
  std::string ending;      // the file name's ending, ".html" or "-Bericht.html"
  std::string type_label;  // the save dialog's file type
  std::string pattern;     // "*.html"
};

// The heading menu's entry that copies the selected rows as tab-separated text. A table whose
// Ctrl+C copies something else (the Wahlperioden picture) names it without the key.
inline constexpr const char* COPY_ROWS_MENU_ENTRY = "Ausgewählte Zeilen kopieren (Strg+C)";
inline constexpr const char* COPY_ROWS_AS_TEXT_MENU_ENTRY = "Ausgewählte Zeilen als Text kopieren";

// In menu order; a separator follows "report".
extern const std::vector<TableExportMode> TABLE_EXPORT_MODES;
const TableExportMode* table_export_mode(std::string_view mode);

// "<title with every run of other characters than letters A-Z, a-z, ÄÖÜäöüß and digits as
// "-", no "-" at either end>-<YYYYmmdd-HHMMSS of `local_time`><ending>".
std::string table_export_file_name(std::string_view title, const std::tm& local_time, std::string_view ending);

}  // namespace quorvia::desktop
