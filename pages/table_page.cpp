// Builds the sortable table page: document head with the embedded style, header,
// toolbar, heading row, header menu, the JSON row block and the page script. The row
// block is written straight into the page text (no intermediate JSON tree), because
// the page must carry a hundred thousand rows and still be built in well under a second.

#include "pages/table_page.h"

#include <nlohmann/json.hpp>

#include <set>

#include "pages/embedded_assets.h"
#include "portal/common/text.h"

namespace quorvia::pages {

namespace {

// Reserved keys of the embedded rows; the leading "\u0001" keeps them apart from every
// field name a table can have.
constexpr std::string_view KEY_TITLES = "\x01titles";
// A row without an address has no such member at all, unlike the tooltip map, which each row
// carries even when it is empty.
constexpr std::string_view KEY_URL = "\x01url";
constexpr std::string_view KEY_CHANGED = "\x01changed";
// append_data_block never writes this key or the status key; their names reach the page only
// through script_config.
constexpr std::string_view KEY_LOCKED = "\x01locked";
constexpr std::string_view KEY_STATUS = "\x01status";
// The decision heading key appears in the page markup and in stored layouts.
constexpr std::string_view DECISION_KEY = "__decision__";

// Only an unset option gets the fallback; one that is set to an empty string stays empty.
std::string value_or(const std::optional<std::string>& value, std::string_view fallback) {
  return value ? *value : std::string(fallback);
}

// The row fields that travel in the block besides the tooltip map and the address.
std::vector<std::string> embedded_fields(const Columns& columns, const std::optional<CheckboxAction>& action) {
  // Columns come first in their own order, then the extra fields of the decision column. This is
  // also the member order of each row object: with columns a and b, row_key b and enabled_field c
  // the result is a, b, c.
  std::vector<std::string> fields;
  std::set<std::string, std::less<>> seen;
  // A field can be a column and a payload source at once, or be posted under two keys.
  // insert().second is true only the first time, so no row object gets the same member twice.
  auto add = [&](const std::string& key) {
    if (seen.insert(key).second) fields.push_back(key);
  };
  for (const auto& column : columns) add(column.key);
  // Without row_key neither enabled_field nor the payload sources are added; they are then in the
  // block only if they are columns anyway.
  if (action && action->row_key) {
    add(*action->row_key);
    if (action->enabled_field) add(*action->enabled_field);
    for (const auto& [posted, field] : action->payload_fields) add(field);
  }
  return fields;
}

// Writes the JSON array by hand, so the commas are this function's job. Each row object holds the
// fields in the order of embedded_fields, then the tooltip map, then the address if there is one.
void append_data_block(std::string& out, const Columns& columns, const Rows& rows, const TablePageOptions& options) {
  const auto fields = embedded_fields(columns, options.checkbox_action);
  // An empty table still has to leave valid JSON in the page, hence "[]" and not an empty script
  // element.
  if (rows.empty()) {
    out += "[]";
    return;
  }
  // The names are the same in each row, so they are escaped once here. The loop below uses one
  // index for both lists, so quoted_fields must keep the order of fields.
  std::vector<std::string> quoted_fields;
  for (const auto& field : fields) {
    std::string quoted;
    append_html_json_string(quoted, field);
    quoted_fields.push_back(std::move(quoted));
  }
  std::string titles_key, url_key;
  append_html_json_string(titles_key, KEY_TITLES);
  append_html_json_string(url_key, KEY_URL);

  out += "[\n";
  bool first_row = true;
  for (const auto& row : rows) {
    if (!first_row) out += ",\n";
    first_row = false;
    out += "  {\n";
    // Each field may end with a comma, the last one too, because the tooltip map follows in each
    // row.
    for (std::size_t k = 0; k < fields.size(); ++k) {
      out += "    ";
      out += quoted_fields[k];
      out += ": ";
      append_cell_json(out, row, fields[k]);
      out += ",\n";
    }
    out += "    ";
    out += titles_key;
    out += ": ";
    // Also picks the separator: the first tip opens the brace, later ones add a comma, and a row
    // with no tip gets "{}". Empty tips are skipped before the flag is touched, so they leave no
    // stray comma.
    bool any_title = false;
    for (const auto& [column_key, field] : options.cell_title_fields) {
      std::string tip = field_text(row, field);
      if (tip.empty()) continue;
      out += any_title ? ",\n      " : "{\n      ";
      any_title = true;
      append_html_json_string(out, column_key);
      out += ": ";
      append_html_json_string(out, tip);
    }
    out += any_title ? "\n    }" : "{}";
    // The address is optional and comes last, so its comma is written in front of it and not after
    // the map.
    if (!options.row_url_field.empty()) {
      std::string address = field_text(row, options.row_url_field);
      if (!address.empty()) {
        out += ",\n    ";
        out += url_key;
        out += ": ";
        append_html_json_string(out, address);
      }
    }
    out += "\n  }";
  }
  out += "\n]";
}

// Builds the settings object that the page script reads. A page without a decision column gets
// "action": null, and unset options inside the action become null too, so the members are there in
// either case.
std::string script_config(std::string_view title, const std::optional<CheckboxAction>& action) {
  nlohmann::ordered_json config;
  config["title"] = std::string(title);
  if (action) {
    // The title falls back to the finished label and not to a text of its own: with only label "X"
    // set both are "X", with neither set both are "Ausnahme anwenden".
    const std::string label = value_or(action->label, "Ausnahme anwenden");
    nlohmann::ordered_json payload = nlohmann::ordered_json::array();
    // Each pair becomes an array of two texts, for example [["a","x"],["b","y"]], which keeps the
    // given order and also a posted key that occurs twice.
    for (const auto& [posted, field] : action->payload_fields) payload.push_back({posted, field});
    config["action"] = {
        {"row_key", action->row_key ? nlohmann::ordered_json(*action->row_key) : nlohmann::ordered_json()},
        {"decision", action->decision},
        {"decision_field",
         action->decision_field ? nlohmann::ordered_json(*action->decision_field) : nlohmann::ordered_json()},
        {"label", label},
        {"title", value_or(action->title, label)},
        {"endpoint", action->endpoint ? nlohmann::ordered_json(*action->endpoint) : nlohmann::ordered_json()},
        {"enabled_field",
         action->enabled_field ? nlohmann::ordered_json(*action->enabled_field) : nlohmann::ordered_json()},
        {"payload_fields", payload},
    };
  } else {
    config["action"] = nullptr;
  }
  // The script is told the reserved names from the same constants that write the row block, so a
  // renamed key changes on both sides together.
  config["reserved"] = {{"titles", std::string(KEY_TITLES)},
                        {"url", std::string(KEY_URL)},
                        {"changed", std::string(KEY_CHANGED)},
                        {"locked", std::string(KEY_LOCKED)},
                        {"status", std::string(KEY_STATUS)}};
  // The text ends up inside a script element, where a plain JSON dump of a title with "</script>"
  // in it would end the element early.
  return json_for_html(config, -1);
}

// Key, label and tooltip are all escaped here, so callers pass plain text. The numeric and
// decision marks are left out when they do not apply, not written as "0".
void append_heading(std::string& out, std::string_view key, std::string_view label, std::string_view tooltip,
                    bool numeric, bool decision) {
  const std::string label_html = html_escape(label);
  out += "<th data-key=\"" + html_escape(key) + "\" data-label=\"" + label_html + "\"";
  if (numeric) out += " data-numeric=\"1\"";
  if (decision) out += " data-decision=\"1\"";
  out += " title=\"" + html_escape(tooltip) + "\">";
  out += "<span class=\"drag-handle\" draggable=\"true\" title=\"Spalte verschieben\" aria-label=\"Spalte " +
         label_html + " verschieben\">&#x2630;</span>";
  out += "<span class=\"col-label\">" + label_html + "</span></th>\n";
}

// Escaping has to come first; done after the replacements it would turn the inserted <br> tags
// into visible text.
std::string text_with_breaks(std::string_view value) {
  std::string escaped = html_escape(value);
  // The pair goes before the single "\r": the other way round "a\r\nb" would become "a\n\nb" and
  // show two breaks.
  escaped = text::replace_all(escaped, "\r\n", "\n");
  escaped = text::replace_all(escaped, "\r", "\n");
  return text::replace_all(escaped, "\n", "<br>\n");
}

}  // namespace

// Appends the page from top to bottom to a single string, so the order of the statements is the
// order of the markup. Nothing is written to disk here.
std::string render_sortable_table_page(std::string_view title, const Columns& columns, const Rows& rows,
                                       const TablePageOptions& options) {
  const std::string stamp = options.generated_at.empty() ? export_timestamp() : options.generated_at;
  const std::string title_html = html_escape(title);
  const auto& action = options.checkbox_action;

  std::string out;
  // A rough size to avoid repeated regrowth, not a limit: 1000 rows with 8 columns reserve 4096 +
  // 1000 * 10 * 40 = 404096 bytes.
  out.reserve(4096 + rows.size() * (columns.size() + 2) * 40);
  out += "<!DOCTYPE html>\n<html lang=\"de\">\n<head>\n<meta charset=\"utf-8\">\n";
  out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  out += "<link rel=\"icon\" href=\"data:,\">\n<title>" + title_html + "</title>\n<style>\n";
  out += embedded_asset("table_page.css");
  // Comes after the shared style, so that a caller's rule wins over a shared one of equal weight.
  // It is inserted as it stands.
  out += options.extra_css;
  out += "\n</style>\n</head>\n<body>\n";

  out += "<header class=\"page-header\">\n<h1>" + title_html + "</h1>\n";
  out += "<p class=\"meta\">Erzeugt: " + html_escape(stamp) +
         " · Einträge: " + text::group_thousands(static_cast<std::int64_t>(rows.size()), ",") + "</p>\n";
  if (!options.intro.empty()) out += "<p class=\"intro\">" + html_escape(options.intro) + "</p>\n";
  if (!options.intro_sections.empty()) {
    out += "<div class=\"intro-sections\">\n";
    for (const auto& [heading, body] : options.intro_sections) {
      out += "<section><h2>" + html_escape(heading) + "</h2><p>" + text_with_breaks(body) + "</p></section>\n";
    }
    out += "</div>\n";
  }
  out += options.header_html;
  out += "\n</header>\n";

  out += R"(<nav class="toolbar" aria-label="Export">
<button type="button" id="export-html" title="Die aktuell sortierte Tabelle als eigenständige HTML-Datei speichern">Als HTML exportieren</button>
<button type="button" id="export-text" title="Die aktuell sortierte Tabelle mit Exportdatum als Textdatei speichern">Als Text exportieren</button>
<button type="button" id="export-report" title="Jede Tabellenzeile als eigenen lesbaren Absatz speichern">Als Bericht exportieren</button>
<button type="button" id="export-csv" title="Die aktuell sortierte Tabelle als CSV-Datei mit Exportdatum speichern">Als CSV exportieren</button>
<button type="button" id="export-json" title="Die aktuell sortierte Tabelle als strukturierte JSON-Datei mit Exportdatum speichern">Als JSON exportieren</button>
<button type="button" id="reset-columns" title="Gespeicherte Spaltenreihenfolge und Spaltenbreiten löschen">Spalten zurücksetzen</button>
<label title="Mit Umbruch werden lange Zelltexte auf mehrere Zeilen verteilt; ohne Haken bleiben sie einzeilig und werden bei Bedarf abgeschnitten."><input type="checkbox" id="wrap-toggle"> Umbruch</label>
<label title="Anzahl gleichzeitig dargestellter Zeilen; alle Einträge bleiben sortierbar und exportierbar">Einträge je Seite <select id="page-size"><option value="50">50</option><option value="100">100</option><option value="200" selected>200</option><option value="500">500</option><option value="1000">1000</option></select></label>
<button type="button" id="page-first" title="Zur ersten Seite">Erste</button>
<button type="button" id="page-prev" title="Zur vorherigen Seite">Zurück</button>
<button type="button" id="page-next" title="Zur nächsten Seite">Weiter</button>
<button type="button" id="page-last" title="Zur letzten Seite">Letzte</button>
<span id="page-info"></span>
</nav>
)";

  out += "<main class=\"table-wrap\">\n<table id=\"data-table\" class=\"data-table\">\n<thead>\n<tr>\n";
  // The decision heading stands before all data columns, and its key is not among the row fields.
  if (action) {
    const std::string column_label = value_or(action->column_label, "Ausnahme");
    append_heading(out, DECISION_KEY, column_label, value_or(action->column_title, column_label), false, true);
  }
  for (const auto& column : columns) {
    // A column without its own explanation gets a general sentence built from its label; the hint
    // on sorting and moving is added in both cases.
    const auto explained = options.column_titles.find(column.key);
    const std::string explanation =
        explained != options.column_titles.end()
            ? explained->second
            : column.label + ": gespeicherter oder aus den lokalen Quellen abgeleiteter Tabellenwert.";
    const std::string tooltip = explanation + " Nach " + column.label +
                                " sortieren: klicken; der Griff verschiebt die Spalte und der rechte Rand ändert "
                                "ihre Breite.";
    append_heading(out, column.key, column.label, tooltip, is_numeric_column(rows, column.key), false);
  }
  // The body stays empty: the rows are in the page only as JSON, and the script has to create the
  // visible ones.
  out += "</tr>\n</thead>\n<tbody></tbody>\n</table>\n</main>\n";

  out += R"(<div id="header-menu" class="header-menu" hidden>
<button type="button" id="menu-fit" title="Alle Spalten gleichmäßig auf die verfügbare Browserbreite verteilen">Spalten optimal verteilen</button>
<label title="Mit Umbruch werden lange Zelltexte mehrzeilig; ohne Umbruch werden sie abgeschnitten."><input type="checkbox" id="menu-wrap"> Umbruch</label>
<div class="menu-columns" aria-label="Spalten ein- und ausblenden"></div>
<button type="button" id="menu-reset" title="Gespeicherte Reihenfolge, Breiten und Umbrucheinstellung zurücksetzen">Tabelle zurücksetzen</button>
</div>
)";

  // Browsers do not run a script element of this type. It has to stand above the page script,
  // which runs as soon as the parser reaches it.
  out += "<script type=\"application/json\" id=\"table-data\">";
  append_data_block(out, columns, rows, options);
  out += "</script>\n<script>\n";
  // The settings are assigned before the code that follows in the same element, and extra_script
  // comes last so that it can build on everything above it.
  out += "var QUORVIA_TABLE = " + script_config(title, action) + ";\n";
  out += sort_helper_script();
  out += embedded_asset("download.js");
  out += embedded_asset("table_page.js");
  out += options.extra_script;
  out += "\n</script>\n</body>\n</html>\n";
  return out;
}

}  // namespace quorvia::pages
