// The credit forecast and scenario pages: reading the stored credit row and the credit
// overview of the same mandant and unit, the header block with summaries, limitations,
// loans and the SVG charts, and writing the pages whole. The computation is the model's
// (credit_forecast.cpp); the table itself is the shared table page. The chart script
// (scripts/credit_forecast.js) turns a drawn chart into SVG, PNG, JPG and BMP files.
#include "pages/credit_forecast_report.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "analysis/credit_analysis/credit_analysis.h"
#include "pages/embedded_assets.h"
#include "pages/table_page.h"
#include "portal/common/errors.h"
#include "portal/common/text.h"
#include "portal/store/record.h"
#include "portal/store/query_params.h"
#include "portal/store/db.h"

namespace quorvia::pages {
namespace {

using Json = nlohmann::json;

// Chart geometry: a 1080 × 390 drawing whose plot keeps these margins.
constexpr double CHART_WIDTH = 1080, CHART_HEIGHT = 390;
// The viewBox, the background size and the label positions 82.0 and 362.0 in _chart_svg are
// written out as literals, so a change to these margins or to the drawing size has to be carried
// over there by hand.
constexpr double MARGIN_LEFT = 92, MARGIN_RIGHT = 28, MARGIN_TOP = 46, MARGIN_BOTTOM = 62;
constexpr double PLOT_WIDTH = CHART_WIDTH - MARGIN_LEFT - MARGIN_RIGHT;   // 960
constexpr double PLOT_HEIGHT = CHART_HEIGHT - MARGIN_TOP - MARGIN_BOTTOM;  // 282
// The limit for the one query in _history, which starts at offset 0. The unit is filtered after
// that query, so the limit counts rows of the mandant's other units too.
constexpr std::int64_t HISTORY_PAGE_SIZE = 5000;

// One line of a chart. With `breaks_on_gaps` a missing year interrupts the line instead of being
// bridged. `points` keeps the order of insertion, and both the gap test and the polyline rely on
// years ascending.
struct Series {
  const char* name;
  const char* colour;
  bool breaks_on_gaps;
  std::vector<std::pair<int, double>> points;
};

// One decimal and a dot whatever the locale, as SVG needs it: 92 becomes "92.0".
std::string coord(double value) { return fmt::format("{:.1f}", value); }

std::string text_of(const RowRecord& row, const char* key) { return field_text(row, key); }

// `_number` for the values of stored rows (ordered records).
std::optional<double> row_number(const RowRecord& value) {
  // Stored rows use the ordered JSON type and `_number` takes the plain one, so the value is
  // rebuilt instead of passed on. Null, booleans and nested values match neither branch and give
  // nothing.
  if (value.is_number()) return _number(Json(value.get<double>()));
  if (value.is_string()) return _number(Json(value.get<std::string>()));
  return std::nullopt;
}

// Fractions are cut towards zero, so 2024.9 reads as 2024. The range check comes before the cast
// because converting a double outside the range of int is undefined behaviour.
std::optional<int> year_of(const RowRecord& value) {
  const auto number = row_number(value);
  if (!number || *number < -1e9 || *number > 1e9) return std::nullopt;
  return static_cast<int>(std::trunc(*number));
}

// A missing key and an unreadable value give the same result, so callers need one check for both.
std::optional<double> number_field(const RowRecord& row, const std::string& key) {
  auto it = row.find(key);
  return it == row.end() ? std::nullopt : row_number(*it);
}

// The stored JSON column as a value; an empty text stands for `empty`.
Json decode_column(const RowRecord& source, const char* key, Json empty) {
  // Text of nothing but white space counts as empty too and yields the caller's default.
  const std::string stored = text::strip(text_of(source, key));
  if (stored.empty()) return empty;
  // Syntax alone is checked here. Valid JSON of the wrong kind, such as a number where the profile
  // list belongs, passes through, and the model counts it as empty.
  try {
    return Json::parse(stored);
  } catch (const Json::parse_error&) {
    // A damaged cache row must not pass for a document without figures.
    throw UserError("Die gespeicherten Kreditdaten des ausgewählten Dokuments sind nicht lesbar.");
  }
}

// What both pages need from one document. `metrics` is kept beside the forecast because the
// scenario computation takes the figures again. After read_source `base_year` is not 0, and an
// empty `link` means that the page shows no link.
struct Source {
  RowRecord row;
  Json metrics;
  int base_year = 0;
  CreditForecast forecast;
  std::string link;
  std::string title_text;
};

// The stored file wins over the web address, which is consulted only when linkable_stored_file
// gives nothing.
std::string source_link(const RowRecord& row, const std::filesystem::path& project_root) {
  if (auto file = linkable_stored_file(project_root, text_of(row, "local_path"))) return file_url(*file);
  // Only a web address may become the link; anything else stored there stays unlinked.
  return safe_href(text_of(row, "url"));
}

// Both page builders call this first and write last, so a rejection here leaves a page from an
// earlier run as it was.
Source read_source(portal::Connection& con, const std::filesystem::path& project_root, std::int64_t document_id) {
  Source source;
  auto row = _document_row(con, document_id);
  if (!row) throw UserError("Für das ausgewählte Dokument liegen keine Kreditdaten vor.");
  source.row = std::move(*row);
  source.metrics = decode_column(source.row, "metrics_json", Json::object());
  const Json profiles = decode_column(source.row, "loan_schedule_json", Json::array());
  // The row is not const, and operator[] would add a null field for a missing key; the contains
  // test prevents that.
  const auto year = source.row.contains("fiscal_year") ? year_of(source.row["fiscal_year"]) : std::nullopt;
  // 0 stands for "no year". A stored 0, or a fraction such as 0.7 that is cut to 0, is therefore
  // rejected like a missing year.
  source.base_year = year.value_or(0);
  if (source.base_year == 0)
    throw UserError("Das Haushaltsjahr des ausgewählten Dokuments ist nicht belastbar erkannt.");
  source.forecast = build_credit_forecast(source.metrics, profiles, source.base_year);
  source.link = source_link(source.row, project_root);
  // The title of the joined document comes first, the one from the credit row second. A title of
  // white space alone is stripped to nothing and passed over.
  for (const char* key : {"document_title", "source_title"}) {
    source.title_text = text::strip(text_of(source.row, key));
    if (!source.title_text.empty()) break;
  }
  if (source.title_text.empty()) source.title_text = "Dokument";
  return source;
}

std::string or_text(const std::string& value, const char* fallback) { return value.empty() ? fallback : value; }

// Escapes label and value itself, so callers hand over plain text; text escaped beforehand would
// show its entities on the page.
void append_summary(std::string& out, std::string_view label, std::string_view value) {
  out += "<div class=\"credit-summary\"><span>" + html_escape(label) + "</span><strong>" + html_escape(value) +
         "</strong></div>\n";
}

std::string year_text(const std::optional<int>& year, const char* fallback) {
  return year ? std::to_string(*year) : std::string(fallback);
}

// The link is escaped for the attribute even though it is already a URL, since an address may hold
// "&". `noopener noreferrer` keeps the opened document from reaching this page or learning its
// address.
void append_link(std::string& out, const std::string& link) {
  if (link.empty()) return;
  out += "<p class=\"credit-source\"><a href=\"" + html_escape(link) +
         "\" target=\"_blank\" rel=\"noopener noreferrer\">Ausgewähltes Quelldokument öffnen</a></p>\n";
}

// Gives plain text with one bullet per line and no markup. An empty list gives an empty text.
std::string intro_items(const std::vector<std::string>& items) {
  std::vector<std::string> lines;
  for (const auto& item : items) lines.push_back("• " + item);
  return text::join(lines, "\n");
}

// The error_code overload keeps a failing lookup of the working directory from throwing; the root
// is then used as given. lexically_normal tidies the path without touching the disk: root
// "/data/./app" and id 42 give "/data/app/cache/credit_forecasts/42/index.html".
std::filesystem::path page_path(const std::filesystem::path& project_root, const char* folder, std::int64_t id) {
  std::error_code ec;
  auto root = std::filesystem::absolute(project_root, ec);
  if (ec) root = project_root;
  return (root / "cache" / folder / std::to_string(id) / "index.html").lexically_normal();
}

// Maps a metric name to the forecast field plotted for it. The same name also forms the key of the
// recorded values in _chart_svg, so a new metric needs both. An unknown name gives nothing, and
// the chart then has no forecast line.
std::optional<double> forecast_value(const CreditYearRow& row, std::string_view metric) {
  if (metric == "credit_stock_end") return row.closing_balance;
  if (metric == "debt_service") return row.debt_service;
  if (metric == "principal_repayment") return row.principal_repayment;
  if (metric == "interest_expense") return row.interest_expense;
  if (metric == "credit_stock_start") return row.opening_balance;
  if (metric == "debt_service_ratio") return row.debt_service_ratio;
  return std::nullopt;
}

}  // namespace

std::optional<RowRecord> _document_row(portal::Connection& con, std::int64_t document_id) {
  // Tested first because the query below would fail on a database without the credit tables.
  if (!analysis::credit_schema_exists(con)) return std::nullopt;
  // The inner join with the status condition drops figures whose document is gone or no longer
  // active, so they look the same as a document without figures.
  auto row = con.query_one(
      "SELECT m.*, d.title AS document_title, d.filename, d.local_path, d.url "
      "FROM credit_document_metrics m JOIN documents d ON d.id = m.document_id "
      "WHERE m.document_id = ? AND d.status = 'active'",
      {static_cast<long long>(document_id)});
  if (!row) return std::nullopt;
  return portal::record_from_row(*row);
}

std::vector<RowRecord> _history(portal::Connection& con, const RowRecord& source) {
  // The ascending sort is more than cosmetic: _chart_svg detects gaps by comparing neighbouring
  // rows and would draw lines running backwards with another order.
  const auto params = portal::make_params({{"mandant", field_text(source, "mandant")},
                                           {"limit", std::to_string(HISTORY_PAGE_SIZE)},
                                           {"offset", "0"},
                                           {"sort", "fiscal_year"},
                                           {"dir", "asc"}});
  auto [rows, total] = analysis::query_credit_rows(con, params);
  (void)total;
  // Units are compared as exact text, so a different spelling counts as another unit, and a source
  // without a label matches rows without one.
  const std::string unit = field_text(source, "unit_label");
  std::vector<RowRecord> kept;
  for (auto& row : rows)
    if (field_text(row, "unit_label") == unit) kept.push_back(std::move(row));
  return kept;
}

std::string _chart_svg(std::string_view chart_id, std::string_view title, const std::vector<RowRecord>& history,
                       const std::vector<CreditYearRow>& forecast_rows, std::string_view metric) {
  // The positions matter: recorded rows go to 0 or 1 by their kind, the forecast to 2. The legend
  // follows the same order.
  std::vector<Series> series = {{"Ist", "#00796b", true, {}}, {"Plan", "#c06b24", true, {}},
                                {"Vorschau", "#315f8c", false, {}}};
  // "credit_stock_end" becomes "_credit_stock_end_value", the field of the overview rows that
  // holds the amount.
  const std::string value_key = "_" + std::string(metric) + "_value";
  for (const auto& row : history) {
    const std::string kind = field_text(row, "data_kind");
    // Rows of another kind are left out of the chart. The pointer stays valid because `series`
    // does not grow after its initialisation.
    Series* target = kind == "Ist" ? &series[0] : kind == "Plan" ? &series[1] : nullptr;
    // The row is const here, where operator[] on a missing key is undefined behaviour, hence the
    // test before the year is read.
    if (!target || !row.contains("fiscal_year")) continue;
    const auto year = year_of(row["fiscal_year"]);
    const auto value = number_field(row, value_key);
    // This asks whether both values exist, not whether they are non-zero, so an amount of 0 is
    // still plotted.
    if (year && value) target->points.emplace_back(*year, *value);
  }
  for (const auto& row : forecast_rows) {
    const auto value = forecast_value(row, metric);
    // An infinite or NaN result of the model would otherwise end up as a coordinate in the
    // drawing.
    if (value && std::isfinite(*value)) series[2].points.emplace_back(row.year, *value);
  }

  const std::string title_html = html_escape(title);
  // The set sorts the years and merges those shared by several series, which gives one common axis
  // for recorded and forecast values.
  std::set<int> year_set;
  double largest = 0;
  // Tells "no points" apart from "largest value is 0": a loan stock of 0 still gets a chart.
  bool any = false;
  for (const auto& s : series)
    for (const auto& [year, value] : s.points) {
      year_set.insert(year);
      largest = any ? std::max(largest, value) : value;
      any = true;
    }
  // Without points there is no year to start the axis from, so the panel ends here, without a
  // drawing or export buttons.
  if (!any)
    return "<section class=\"chart-panel\">\n<h2>" + title_html +
           "</h2>\n<p>Keine Werte für diese Grafik erkannt.</p>\n</section>\n";

  const std::vector<int> years(year_set.begin(), year_set.end());
  const int first = years.front();
  const int last = years.back();
  // Amounts near the largest double must not turn the scale into infinity or NaN.
  const double top = std::min(std::max(largest * 1.08, 1.0), std::numeric_limits<double>::max());
  // At least 1, so that a single year does not divide by zero; its point then sits on the left
  // edge of the plot.
  const double span = std::max(1, last - first);
  // With years 2024 to 2044 the span is 20 and a year is 48 units wide, so 2034 lies at 92 + 10 ×
  // 48 = 572.
  auto x_of = [&](int year) { return MARGIN_LEFT + (year - first) * PLOT_WIDTH / span; };
  // SVG counts y downwards, so 0 lies at 328 and `top` at 46. With a largest value of 1,000,000,
  // `top` is 1,080,000 and that value lies at about 66.9. Dividing before multiplying keeps very
  // large amounts from overflowing.
  auto y_of = [&](double value) { return MARGIN_TOP + PLOT_HEIGHT - value / top * PLOT_HEIGHT; };
  // Used as the id of the drawing and in `data-chart` of its buttons, which ties the two together.
  // It has to be unique within the page.
  const std::string id_html = html_escape(chart_id);

  std::string out = "<section class=\"chart-panel\">\n<div class=\"chart-heading\">\n<h2>" + title_html +
                    "</h2>\n<div class=\"chart-actions\">\n";
  struct Action {
    const char* action;
    const char* label;
    const char* tooltip;
  };
  for (const auto& a : {Action{"svg", "SVG", "Grafik als SVG speichern"}, Action{"png", "PNG", "Grafik als PNG speichern"},
                        Action{"jpg", "JPG", "Grafik als JPG speichern"}, Action{"bmp", "BMP", "Grafik als BMP speichern"},
                        Action{"copy", "Kopieren", "Grafik als PNG in die Zwischenablage kopieren"}})
    out += fmt::format("<button type=\"button\" class=\"chart-button\" data-chart-action=\"{}\" data-chart=\"{}\" "
                       "title=\"{}\">{}</button>\n",
                       a.action, id_html, a.tooltip, a.label);
  out += "</div>\n</div>\n";
  // The namespace is needed once the element is saved as an SVG file of its own. `tabindex` makes
  // the drawing focusable, which the keyboard hint below it depends on.
  out += fmt::format(
      "<svg id=\"{}\" data-credit-chart xmlns=\"http://www.w3.org/2000/svg\" tabindex=\"0\" viewBox=\"0 0 1080 390\" "
      "width=\"1080\" height=\"390\" role=\"img\" aria-label=\"{}\">\n",
      id_html, title_html);
  // Gives exported pictures a white ground; without it the drawing would be transparent, which JPG
  // cannot hold.
  out += "<rect x=\"0\" y=\"0\" width=\"1080\" height=\"390\" fill=\"#ffffff\"/>\n";
  // Grid lines at 328, 187 and 46, for zero, half and the full scale. They are drawn before the
  // series so that lines and points lie on top of them.
  for (double fraction : {0.0, 0.5, 1.0}) {
    const double value = top * fraction;
    const double y = y_of(value);
    out += fmt::format("<line x1=\"{}\" y1=\"{}\" x2=\"{}\" y2=\"{}\" stroke=\"#d7dfdc\"/>\n", coord(MARGIN_LEFT),
                       coord(y), coord(CHART_WIDTH - MARGIN_RIGHT), coord(y));
    // Text is placed by its baseline, so 5 units down centres the label roughly on its grid line.
    out += fmt::format("<text x=\"82.0\" y=\"{}\" text-anchor=\"end\">{}</text>\n", coord(y + 5),
                       html_escape(_short_money(value)));
  }
  // The number of years divided by 9, rounded up, which limits the axis to ten labels. 21 years
  // give 29 / 9 = 3, so indices 0, 3 … 18 are labelled, and 20 as the last one.
  const std::size_t step = std::max<std::size_t>(1, (years.size() + 8) / 9);
  for (std::size_t i = 0; i < years.size(); ++i) {
    // The last year is labelled even off the step, so the end of the axis can be read.
    if (i % step != 0 && i + 1 != years.size()) continue;
    out += fmt::format("<text x=\"{}\" y=\"362.0\" text-anchor=\"middle\">{}</text>\n", coord(x_of(years[i])),
                       years[i]);
  }
  for (const auto& s : series) {
    std::vector<std::vector<std::pair<int, double>>> segments;
    for (const auto& point : s.points) {
      // Recorded years 2020, 2021 and 2023 give the segments 2020–2021 and 2023. Two rows of the
      // same year stay in one segment, and the forecast remains a single one.
      if (segments.empty() || (s.breaks_on_gaps && point.first > segments.back().back().first + 1))
        segments.emplace_back();
      segments.back().push_back(point);
    }
    for (const auto& segment : segments) {
      // A line needs two points; a year standing alone is still shown by its circle below.
      if (segment.size() < 2) continue;
      std::vector<std::string> points;
      for (const auto& [year, value] : segment) points.push_back(coord(x_of(year)) + "," + coord(y_of(value)));
      out += fmt::format("<polyline points=\"{}\" fill=\"none\" stroke=\"{}\" stroke-width=\"3\"/>\n",
                         text::join(points, " "), s.colour);
    }
    // The tooltip carries the full amount, since the axis shows shortened ones.
    for (const auto& [year, value] : s.points)
      out += fmt::format("<circle cx=\"{}\" cy=\"{}\" r=\"4\" fill=\"{}\"><title>{} {}: {}</title></circle>\n",
                         coord(x_of(year)), coord(y_of(value)), s.colour, s.name, year, html_escape(_money(value)));
  }
  // The entries start at 92, 222 and 352. They are drawn for empty series as well, so their places
  // are the same in every chart.
  double legend_x = MARGIN_LEFT;
  for (const auto& s : series) {
    out += fmt::format("<rect x=\"{}\" y=\"14.0\" width=\"18\" height=\"4\" fill=\"{}\"/>\n", coord(legend_x), s.colour);
    out += fmt::format("<text x=\"{}\" y=\"21.0\">{}</text>\n", coord(legend_x + 25), s.name);
    legend_x += 130;
  }
  out += "</svg>\n<p class=\"chart-note\">Grafik fokussieren und Strg+C kopiert sie ebenfalls als PNG.</p>\n</section>\n";
  return out;
}

std::filesystem::path build_credit_forecast_report(portal::Connection& con, const std::filesystem::path& project_root,
                                                   std::int64_t document_id,
                                                   const std::optional<std::string>& generated_at) {
  const Source source = read_source(con, project_root, document_id);
  const auto history = _history(con, source.row);
  const CreditForecast& forecast = source.forecast;

  Rows rows;
  for (const auto& row : forecast.rows) {
    RowRecord out;
    // The year stays a number while the amounts become finished German text. A missing amount
    // turns into an empty cell, not into "0,00 €".
    out["year"] = row.year;
    out["opening_balance"] = _money(row.opening_balance);
    out["principal_repayment"] = _money(row.principal_repayment);
    out["interest_expense"] = _money(row.interest_expense);
    out["debt_service"] = _money(row.debt_service);
    out["closing_balance"] = _money(row.closing_balance);
    out["debt_service_ratio"] = _percent(row.debt_service_ratio, 1);
    out["basis"] = row.basis;
    rows.push_back(std::move(out));
  }
  const Columns columns = {{"year", "Jahr"},
                           {"opening_balance", "Restschuld Beginn"},
                           {"principal_repayment", "Tilgung"},
                           {"interest_expense", "Zinsen"},
                           {"debt_service", "Kreditzahlung"},
                           {"closing_balance", "Restschuld Ende"},
                           {"debt_service_ratio", "Schuldendienstquote"},
                           {"basis", "Berechnungsbasis"}};
  // A table without rows would leave the reader without a reason. The placeholder fills each
  // column key, so it has the same shape as a real row.
  if (rows.empty()) {
    RowRecord placeholder;
    for (const auto& column : columns) placeholder[column.key] = "";
    placeholder["basis"] = "Keine belastbare Vorschau möglich";
    rows.push_back(std::move(placeholder));
  }

  TablePageOptions options;
  options.generated_at = generated_at.value_or("");
  options.intro = or_text(field_text(source.row, "mandant"), "Unbekannter Mandant") + " · " +
                  or_text(field_text(source.row, "unit_label"), "-") + " · " +
                  or_text(field_text(source.row, "data_kind"), "-") + " " + std::to_string(source.base_year);
  options.intro_sections = {
      {"Berechnungsannahmen", intro_items(forecast.assumptions)},
      {"Einordnung",
       "Die Vorschau ist eine lokale, regelbasierte Modellrechnung und keine Zusage künftiger Zahlungen. "
       "Umschuldungen, Sondertilgungen, variable Zinsen und neue Kredite können den Verlauf verändern."}};

  std::string header = "<div class=\"credit-summaries\">\n";
  append_summary(header, "Ausgangsjahr", std::to_string(source.base_year));
  append_summary(header, "Rechnerisch getilgt", year_text(forecast.repaid_year, "nicht bestimmbar"));
  append_summary(header, "Tilgung gesamt", _money(forecast.total_principal));
  // _money gives an empty text for a missing total, which would leave the box blank, so the
  // wording is chosen here.
  append_summary(header, "Zinsen der Vorschau",
                 forecast.total_interest ? _money(forecast.total_interest) : "nicht trennbar");
  header += "</div>\n";
  if (!forecast.issues.empty())
    header += "<div class=\"credit-warning\"><strong>Einschränkung</strong><br>" +
              html_escape(text::join(forecast.issues, " ")) + "</div>\n";
  append_link(header, source.link);
  if (!forecast.profiles.empty()) {
    header += "<section class=\"report-section\">\n<h2>Erkannte Darlehen</h2>\n<ul class=\"loan-list\">\n";
    for (const auto& profile : forecast.profiles) {
      // The lender names the loan, then its id, then a general word, so no entry starts blank.
      std::vector<std::string> parts = {
          !profile.lender.empty() ? profile.lender : !profile.loan_id.empty() ? profile.loan_id : "Darlehen",
          "Restbestand " + _money(profile.closing_balance)};
      if (profile.interest_rate) parts.push_back("Zins " + _percent(profile.interest_rate, 3));
      // A stored end year of 0 is treated as unknown and not printed.
      if (profile.maturity_year && *profile.maturity_year != 0)
        parts.push_back("Endjahr " + std::to_string(*profile.maturity_year));
      // Escaped once after joining, which covers lender and loan id from the stored data.
      header += "<li>" + html_escape(text::join(parts, " · ")) + "</li>\n";
    }
    header += "</ul>\n</section>\n";
  }
  header += "<div class=\"credit-charts\">\n";
  // The metric has to be a name that forecast_value knows and that the overview rows carry as a
  // "_…_value" field; otherwise a series stays empty without an error.
  header += _chart_svg("credit-stock-chart", "Kreditbestand: Plan, Ist und Vorschau", history, forecast.rows,
                       "credit_stock_end");
  header += _chart_svg("debt-service-chart", "Schuldendienst: Plan, Ist und Vorschau", history, forecast.rows,
                       "debt_service");
  header += "</div>\n";
  options.header_html = std::move(header);
  options.extra_css = embedded_asset("credit_forecast.css");
  options.extra_script = embedded_asset("credit_forecast.js");

  // The page is complete in memory before write_file is called, so a failure while rendering does
  // not touch the file on disk.
  const std::string page =
      render_sortable_table_page("Kreditvorschau: " + source.title_text, columns, rows, options);
  const auto path = page_path(project_root, "credit_forecasts", document_id);
  write_file(path, page);
  return path;
}

std::filesystem::path build_credit_scenario_report(portal::Connection& con, const std::filesystem::path& project_root,
                                                   std::int64_t document_id, double interest_delta_points,
                                                   double annual_special_repayment, double planned_new_borrowing,
                                                   int new_borrowing_year,
                                                   const std::optional<std::string>& generated_at) {
  const Source source = read_source(con, project_root, document_id);
  // Throws for rejected input, and comes before any output for that reason.
  const CreditScenario scenario =
      build_credit_scenario(source.forecast, source.metrics, source.base_year, interest_delta_points,
                            annual_special_repayment, planned_new_borrowing, new_borrowing_year);

  // After the year, every column of the comparison is an amount of the year's row.
  struct AmountColumn {
    // `amount` is a pointer to a member: it names the field, and `row.*column.amount` reads it
    // from a given row. Cells and headings come from the same list, so a new column takes one
    // entry, and the order here is the order on the page.
    const char* key;
    const char* heading;
    std::optional<double> CreditComparisonRow::*amount;
  };
  static constexpr AmountColumn AMOUNTS[] = {
      {"new_borrowing", "Neuaufnahme Szenario", &CreditComparisonRow::new_borrowing},
      {"baseline_principal", "Tilgung Grundvorschau", &CreditComparisonRow::baseline_principal},
      {"scenario_principal", "Tilgung Szenario", &CreditComparisonRow::scenario_principal},
      {"baseline_interest", "Zinsen Grundvorschau", &CreditComparisonRow::baseline_interest},
      {"scenario_interest", "Zinsen Szenario", &CreditComparisonRow::scenario_interest},
      {"baseline_debt_service", "Zahlung Grundvorschau", &CreditComparisonRow::baseline_debt_service},
      {"scenario_debt_service", "Zahlung Szenario", &CreditComparisonRow::scenario_debt_service},
      {"baseline_closing", "Restschuld Grundvorschau", &CreditComparisonRow::baseline_closing},
      {"scenario_closing", "Restschuld Szenario", &CreditComparisonRow::scenario_closing},
      {"closing_difference", "Differenz Restschuld", &CreditComparisonRow::closing_difference},
  };
  Rows rows;
  for (const auto& row : scenario.comparison_rows) {
    RowRecord out;
    out["year"] = row.year;
    for (const auto& column : AMOUNTS) out[column.key] = _money(row.*column.amount);
    rows.push_back(std::move(out));
  }
  Columns columns = {{"year", "Jahr"}};
  for (const auto& column : AMOUNTS) columns.push_back({column.key, column.heading});

  TablePageOptions options;
  options.generated_at = generated_at.value_or("");
  options.intro = or_text(field_text(source.row, "mandant"), "Unbekannter Mandant") + " · " +
                  or_text(field_text(source.row, "unit_label"), "-") + " · Ausgangsjahr " +
                  std::to_string(source.base_year);
  options.intro_sections = {
      {"Szenarioannahmen", intro_items(scenario.assumptions)},
      {"Einordnung",
       "Die Berechnung ist eine lokale Modellrechnung. Variable Zinsen, Umschuldungen, abweichende Tilgungspläne und "
       "weitere Kreditaufnahmen können den tatsächlichen Verlauf verändern."}};

  std::string header = "<div class=\"credit-summaries\">\n";
  append_summary(header, "Tilgungsende Grundvorschau", year_text(scenario.baseline_repaid_year, "nicht bestimmbar"));
  append_summary(header, "Tilgungsende Szenario", year_text(scenario.scenario_repaid_year, "nicht bestimmbar"));
  // The model keeps the rate in per cent with six decimals; three are shown.
  append_summary(header, "Zins Grundvorschau",
                 scenario.base_rate ? _percent(scenario.base_rate, 3) : "nicht erkannt");
  append_summary(header, "Zins Szenario",
                 scenario.scenario_rate ? _percent(scenario.scenario_rate, 3) : "nicht bestimmbar");
  // Scenario minus baseline, so a negative amount means less interest: 180,000 against 200,000
  // gives −20,000. With one total missing the difference would mislead, so words replace it.
  append_summary(header, "Zinsdifferenz gesamt",
                 scenario.scenario_total_interest && scenario.baseline_total_interest
                     ? _money(*scenario.scenario_total_interest - *scenario.baseline_total_interest)
                     : "nicht trennbar");
  header += "</div>\n";
  append_link(header, source.link);
  options.header_html = std::move(header);
  // The chart script is left out because this page has no charts.
  options.extra_css = embedded_asset("credit_forecast.css");

  const std::string page =
      render_sortable_table_page("Kreditszenario: " + source.title_text, columns, rows, options);
  // A folder of its own keeps the scenario apart from the forecast page of the same document. The
  // path does not depend on the inputs, so scenarios of one document share a single file.
  const auto path = page_path(project_root, "credit_scenarios", document_id);
  write_file(path, page);
  return path;
}

}  // namespace quorvia::pages
