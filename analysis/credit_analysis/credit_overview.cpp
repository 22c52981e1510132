// The credit overview: the cached document results grouped per mandant, fiscal year, data kind and
// reporting unit, with the best value per metric, conflicts between documents, a quality grade and
// warnings, filtered, sorted and paged in memory. Reads credit_document_metrics only; the cache is
// filled by credit_metrics.cpp.
#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <map>
#include <set>
#include <tuple>

#include <nlohmann/json.hpp>

#include "analysis/credit_analysis/credit_analysis.h"
#include "portal/common/text.h"
#include "portal/store/db.h"
#include "portal/store/query_params.h"

namespace quorvia::analysis {
namespace {

using nlohmann::json;
using portal::Record;

constexpr std::array<std::string_view, 2> DERIVED_METRICS = {"debt_service", "net_borrowing"};

std::string_view metric_label(std::string_view key) {
  for (const auto& entry : METRIC_LABELS)
    if (entry.key == key) return entry.label;
  return {};
}

bool is_metric(std::string_view key) { return !metric_label(key).empty(); }

double round2(double value) { return text::round_half_even(value, 2); }

std::string field_text(const Record& row, const char* key) { return portal::record_text(row, key); }

std::optional<std::int64_t> field_int(const Record& row, const char* key) {
  auto it = row.find(key);
  if (it == row.end() || it->is_null()) return std::nullopt;
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_number()) return static_cast<std::int64_t>(it->get<double>());
  return text::parse_int(it->get<std::string>());
}

template <class Json = json>
Json parse_column(const Record& row, const char* key) {
  std::string raw = field_text(row, key);
  try {
    return Json::parse(raw);
  } catch (const json::exception&) {
    throw std::runtime_error(fmt::format("Gespeicherte Kreditdaten von Dokument {} sind kein gültiges JSON ({}).",
                                         field_text(row, "document_id"), key));
  }
}

std::string row_date(const Record& row) {
  std::string date = field_text(row, "publication_date");
  return date.empty() ? field_text(row, "session_date") : date;
}

struct Candidate {
  double value = 0;
  int rank = 1;
  std::string passage;
  std::string date;
  std::int64_t document_id = 0;
  std::string source_title;
};

bool better(const Candidate& a, const Candidate& b) {
  return std::tie(a.rank, a.date, a.document_id) > std::tie(b.rank, b.date, b.document_id);
}

std::string percent_text(double value) {
  std::string digits = fmt::format("{:.1f}", text::round_half_even(value, 1));
  std::replace(digits.begin(), digits.end(), '.', ',');
  return digits + " %";
}

// What the warnings need of a built overview row.
struct Built {
  Record row;
  std::string mandant;
  std::string unit;
  std::string kind;
  std::int64_t year = 0;
};

std::optional<double> value_of(const Record& row, std::string_view metric) {
  auto it = row.find("_" + std::string(metric) + "_value");
  if (it == row.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

bool is_all(const std::string& value) { return value.empty() || portal::names_all(value); }

}  // namespace

std::string format_money(std::optional<double> value) {
  if (!value) return {};
  double rounded = text::round_half_even(*value, 2);
  if (rounded == 0) rounded = 0;
  std::string digits = fmt::format("{:.2f}", std::fabs(rounded));
  std::string whole = digits.substr(0, digits.size() - 3);
  std::string grouped;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    if (i && (whole.size() - i) % 3 == 0) grouped.push_back('.');
    grouped.push_back(whole[i]);
  }
  return (rounded < 0 ? "-" : "") + grouped + "," + digits.substr(digits.size() - 2) + " €";
}

std::string format_percent(std::optional<double> value) { return value ? percent_text(*value) : std::string(); }

int candidate_confidence(const Record& evidence, std::string_view metric) {
  if (!evidence.is_object()) return 1;
  auto it = evidence.find(std::string(metric));
  if (it == evidence.end() || !it->is_object()) return 1;
  auto label = it->find("confidence");
  if (label == it->end() || !label->is_string()) return 1;
  int rank = confidence_rank(label->get<std::string>());
  return rank > 0 ? rank : 1;
}

Record aggregate_credit_group(const std::vector<Record>& rows) {
  std::vector<std::string> order;
  std::map<std::string, std::vector<Candidate>> candidates;
  std::vector<std::string> titles;
  std::int64_t loan_count = 0;
  std::optional<std::int64_t> next_maturity;
  struct PrimaryKey {
    bool loans;
    std::size_t metrics;
    std::string date;
    std::int64_t id;
    auto tie() const { return std::tie(loans, metrics, date, id); }
  };
  const Record* primary = nullptr;
  std::optional<PrimaryKey> primary_key;

  for (const auto& row : rows) {
    const json metrics = parse_column(row, "metrics_json");
    const Record evidence = parse_column<Record>(row, "evidence_json");
    json schedule = json::parse(field_text(row, "loan_schedule_json"), nullptr, false);
    std::size_t row_loans = 0;
    if (schedule.is_array()) {
      for (const auto& profile : schedule) {
        if (!profile.is_object()) continue;
        ++row_loans;
        auto maturity = profile.find("maturity_year");
        if (maturity != profile.end() && maturity->is_number()) {
          auto year = maturity->get<std::int64_t>();
          if (!next_maturity || year < *next_maturity) next_maturity = year;
        }
      }
    }
    loan_count += static_cast<std::int64_t>(row_loans);

    std::string title = field_text(row, "source_title");
    if (title.empty()) title = "Dokument";
    if (std::find(titles.begin(), titles.end(), title) == titles.end()) titles.push_back(title);

    std::size_t stored_metrics = 0;
    if (metrics.is_object()) {
      stored_metrics = metrics.size();
      for (const auto& [key, value] : metrics.items()) {
        if (!is_metric(key) || !value.is_number()) continue;
        Candidate candidate;
        candidate.value = value.get<double>();
        candidate.rank = candidate_confidence(evidence, key);
        if (evidence.is_object() && evidence.contains(key) && evidence[key].is_object() &&
            evidence[key].contains("text") && evidence[key]["text"].is_string())
          candidate.passage = evidence[key]["text"].get<std::string>();
        candidate.date = row_date(row);
        candidate.document_id = field_int(row, "document_id").value_or(0);
        candidate.source_title = title;
        auto [it, inserted] = candidates.try_emplace(key);
        if (inserted) order.push_back(key);
        it->second.push_back(std::move(candidate));
      }
    }
    PrimaryKey key{row_loans > 0, stored_metrics, row_date(row), field_int(row, "document_id").value_or(0)};
    if (!primary_key || key.tie() > primary_key->tie()) {
      primary_key = key;
      primary = &row;
    }
  }

  std::vector<std::string> conflicts;
  auto note = [&](std::string conflict) {
    if (std::find(conflicts.begin(), conflicts.end(), conflict) == conflicts.end()) conflicts.push_back(std::move(conflict));
  };
  std::map<std::string, Candidate> chosen;
  for (const auto& metric : order) {
    const auto& list = candidates[metric];
    const Candidate* best = &list.front();
    for (const auto& candidate : list)
      if (better(candidate, *best)) best = &candidate;
    const double tolerance = std::max(2.0, 0.005 * std::fabs(best->value));
    for (const auto& candidate : list)
      if (std::fabs(candidate.value - best->value) > tolerance) {
        note(std::string(metric_label(metric)) + ": mehrere Dokumente enthalten abweichende Werte.");
        break;
      }
    chosen[metric] = *best;
  }
  std::map<std::string, double> values;
  for (const auto& [metric, candidate] : chosen) values[metric] = candidate.value;
  auto has = [&](const char* metric) { return values.count(metric) > 0; };
  if (has("principal_repayment") && has("interest_expense"))
    values["debt_service"] = round2(values["principal_repayment"] + values["interest_expense"]);
  if (has("new_borrowing") && has("principal_repayment"))
    values["net_borrowing"] = round2(values["new_borrowing"] - values["principal_repayment"]);
  std::optional<double> ratio;
  if (has("operating_revenue") && values["operating_revenue"] > 0 && has("debt_service"))
    ratio = round2(values["debt_service"] * 100.0 / values["operating_revenue"]);
  if (has("credit_stock_start") && has("new_borrowing") && has("principal_repayment") && has("credit_stock_end")) {
    double gap = std::fabs(values["credit_stock_start"] + values["new_borrowing"] - values["principal_repayment"] -
                           values["credit_stock_end"]);
    if (gap > std::max(100.0, 0.01 * std::fabs(values["credit_stock_end"])))
      note("Kreditbestand: Anfang + Neuaufnahme - Tilgung stimmt nicht mit dem erkannten Endbestand überein.");
  }

  std::string quality;
  bool all_strong = std::all_of(chosen.begin(), chosen.end(), [](const auto& c) { return c.second.rank >= 2; });
  if (!conflicts.empty())
    quality = "Konflikt";
  else if (values.size() >= 5 && all_strong)
    quality = "Hoch";
  else if (values.size() >= 3)
    quality = "Mittel";
  else
    quality = "Teilweise";

  std::vector<std::string> note_parts = conflicts;
  std::vector<std::string> missing;
  for (const auto& entry : METRIC_LABELS) {
    if (std::find(DERIVED_METRICS.begin(), DERIVED_METRICS.end(), entry.key) != DERIVED_METRICS.end()) continue;
    if (!values.count(std::string(entry.key))) missing.emplace_back(entry.label);
  }
  if (!missing.empty()) note_parts.push_back("Nicht belastbar erkannt: " + text::join(missing, ", ") + ".");

  std::vector<std::string> evidence_lines;
  for (const auto& entry : METRIC_LABELS) {
    auto it = chosen.find(std::string(entry.key));
    if (it == chosen.end()) continue;
    evidence_lines.push_back(std::string(entry.label) + ": " + it->second.passage + " (" + it->second.source_title + ")");
  }

  const Record& first = rows.front();
  Record out = Record::object();
  auto year = field_int(first, "fiscal_year");
  out["fiscal_year"] = year ? Record(*year) : Record("");
  std::string mandant = field_text(first, "mandant");
  out["mandant"] = mandant.empty() ? "Unbekannt" : mandant;
  out["unit_label"] = field_text(first, "unit_label");
  out["data_kind"] = field_text(first, "data_kind");
  out["quality"] = quality;
  out["source_count"] = static_cast<std::int64_t>(rows.size());
  out["source_documents"] = text::join(titles, " | ");
  out["review_note"] = text::join(note_parts, " ");
  out["evidence_text"] = text::join(evidence_lines, "\n");
  auto primary_id = field_int(*primary, "document_id").value_or(0);
  out["document_id"] = primary_id;
  out["primary_document_id"] = primary_id;
  out["local_path"] = field_text(*primary, "local_path");
  out["source_url"] = field_text(*primary, "url");
  auto session = field_int(*primary, "session_id");
  out["session_id"] = session ? Record(*session) : Record(nullptr);
  out["session_date"] = field_text(*primary, "session_date");
  out["publication_date"] = field_text(*primary, "publication_date");
  out["loan_count"] = loan_count;
  out["next_maturity_year"] = next_maturity ? Record(*next_maturity) : Record("");
  out["_debt_service_ratio_value"] = ratio ? Record(*ratio) : Record(nullptr);
  out["debt_service_ratio"] = format_percent(ratio);
  out["alerts"] = "";
  for (const auto& entry : METRIC_LABELS) {
    std::string key(entry.key);
    auto it = values.find(key);
    out["_" + key + "_value"] = it != values.end() ? Record(it->second) : Record(nullptr);
    out[key] = it != values.end() ? format_money(it->second) : std::string();
  }
  return out;
}

namespace {

// The overview's parameters as sent (trimmed). Its page is read more strictly than the other
// lists': one unreadable number (limit or offset) resets both to the first default page.
struct CreditFilters {
  std::string mandant;
  std::string year;       // empty or "all" for every year
  std::string data_kind;  // empty or "all" for every kind
  std::string quality;
  std::string query;
  portal::SortRequest sort;
  portal::PageBounds page;
};

CreditFilters read_credit_filters(const portal::QueryParams& params) {
  CreditFilters filters;
  filters.mandant = portal::param_text(params, "mandant");
  filters.year = portal::param_text(params, "year");
  filters.data_kind = portal::param_text(params, "data_kind");
  filters.quality = portal::param_text(params, "quality");
  filters.query = portal::param_text(params, "q");
  filters.sort = portal::read_sort_request(params);
  auto limit_text = portal::param_first(params, "limit");
  auto offset_text = portal::param_first(params, "offset");
  auto parsed_limit = limit_text ? text::parse_int(*limit_text) : std::optional<std::int64_t>(filters.page.limit);
  auto parsed_offset = offset_text ? text::parse_int(*offset_text) : std::optional<std::int64_t>(filters.page.offset);
  if (parsed_limit && parsed_offset) {
    filters.page.limit = std::clamp<std::int64_t>(*parsed_limit, 1, portal::MAX_UI_LIMIT);
    filters.page.offset = std::max<std::int64_t>(*parsed_offset, 0);
    filters.page.fetch_limit = filters.page.limit + 1;
  }
  return filters;
}

}  // namespace

std::pair<std::vector<Record>, std::int64_t> query_credit_rows(portal::Connection& con, const portal::QueryParams& params,
                                                               std::string_view period_from, std::string_view period_to) {
  if (!credit_schema_exists(con)) return {{}, 0};
  const CreditFilters filters = read_credit_filters(params);
  const bool with_period = !period_from.empty() && !period_to.empty();
  const auto from_year = with_period ? text::parse_int(text::char_prefix(period_from, 4)) : std::nullopt;
  const auto to_year = with_period ? text::parse_int(text::char_prefix(period_to, 4)) : std::nullopt;

  std::vector<std::string> group_order;
  std::map<std::string, std::vector<Record>> groups;
  con.for_each(
      "SELECT m.*, d.local_path, d.url FROM credit_document_metrics m JOIN documents d ON d.id = m.document_id "
      "WHERE m.metrics_json <> '{}' AND d.status = 'active' ORDER BY m.document_id",
      {}, [&](const portal::Row& raw) {
        Record row = portal::record_from_row(raw);
        const std::string row_mandant = field_text(row, "mandant");
        const auto row_year = field_int(row, "fiscal_year");
        if (!filters.mandant.empty() && row_mandant != filters.mandant) return true;
        if (!is_all(filters.year) && (!row_year || std::to_string(*row_year) != filters.year)) return true;
        if (!is_all(filters.data_kind) && field_text(row, "data_kind") != filters.data_kind) return true;
        if (with_period) {
          const std::string session_date = field_text(row, "session_date");
          bool in_dates = !session_date.empty() && session_date >= period_from && session_date <= period_to;
          bool in_years = row_year && from_year && to_year && *row_year >= *from_year && *row_year <= *to_year;
          if (!in_dates && !in_years) return true;
        }
        std::string key = (row_mandant.empty() ? std::string("Unbekannt") : row_mandant) + '\x1f' +
                          std::to_string(row_year.value_or(0)) + '\x1f' + field_text(row, "data_kind") + '\x1f' +
                          field_text(row, "unit_label");
        auto [it, inserted] = groups.try_emplace(key);
        if (inserted) group_order.push_back(key);
        it->second.push_back(std::move(row));
        return true;
      });

  std::vector<Built> built;
  std::map<std::tuple<std::string, std::string, std::string, std::int64_t>, std::size_t> by_year;
  for (const auto& key : group_order) {
    Built item;
    item.row = aggregate_credit_group(groups[key]);
    item.mandant = item.row["mandant"].get<std::string>();
    item.unit = item.row["unit_label"].get<std::string>();
    item.kind = item.row["data_kind"].get<std::string>();
    item.year = item.row["fiscal_year"].is_number() ? item.row["fiscal_year"].get<std::int64_t>() : 0;
    by_year[{item.mandant, item.unit, item.kind, item.year}] = built.size();
    built.push_back(std::move(item));
  }

  for (auto& item : built) {
    Record& row = item.row;
    std::vector<std::string> warnings;
    auto net = value_of(row, "net_borrowing");
    double start = value_of(row, "credit_stock_start").value_or(0.0);
    if (net && *net > std::max(10000.0, 0.1 * start)) warnings.emplace_back("Hohe Nettoneuverschuldung im ausgewerteten Jahr.");
    if (row["_debt_service_ratio_value"].is_number() && row["_debt_service_ratio_value"].get<double>() >= 10.0)
      warnings.emplace_back("Schuldendienst erreicht mindestens 10 % der ordentlichen Erträge.");
    if (row["next_maturity_year"].is_number()) {
      auto maturity = row["next_maturity_year"].get<std::int64_t>();
      if (maturity >= item.year && maturity <= item.year + 3)
        warnings.push_back(fmt::format("Eine erkannte Darlehenslaufzeit endet {}; Anschlussbedarf im Original prüfen.", maturity));
    }
    auto previous = by_year.find({item.mandant, item.unit, item.kind, item.year - 1});
    auto interest = value_of(row, "interest_expense");
    if (previous != by_year.end() && interest) {
      auto before = value_of(built[previous->second].row, "interest_expense");
      if (before && *before > 0 && *interest - *before >= 1000.0 && *interest >= 1.25 * *before)
        warnings.emplace_back("Kreditzinsen sind gegenüber dem Vorjahr um mindestens 25 % gestiegen.");
    }
    if (!warnings.empty()) {
      std::string alerts = text::join(warnings, " ");
      row["alerts"] = alerts;
      std::string note = row["review_note"].get<std::string>();
      row["review_note"] = note.empty() ? alerts : note + " " + alerts;
    }
  }

  std::vector<Record> rows;
  const std::string folded_query = text::casefold(filters.query);
  for (auto& item : built) {
    Record& row = item.row;
    if (!is_all(filters.quality) && row["quality"].get<std::string>() != filters.quality) continue;
    if (!filters.query.empty()) {
      std::string haystack;
      for (const char* key : {"mandant", "unit_label", "data_kind", "source_documents", "review_note", "evidence_text", "alerts"}) {
        if (!haystack.empty()) haystack += " ";
        haystack += field_text(row, key);
      }
      if (text::casefold(haystack).find(folded_query) == std::string::npos) continue;
    }
    rows.push_back(std::move(row));
  }

  // Sorting.
  static const std::set<std::string, std::less<>> TEXT_KEYS = {"alerts", "mandant", "quality", "data_kind", "unit_label"};
  static const std::set<std::string, std::less<>> NUMBER_KEYS = {"loan_count", "fiscal_year", "source_count",
                                                                 "debt_service_ratio", "next_maturity_year"};
  std::string sort_key = filters.sort.key;
  if (!is_metric(sort_key) && !TEXT_KEYS.count(sort_key) && !NUMBER_KEYS.count(sort_key)) sort_key = "fiscal_year";
  const bool ascending = text::casefold(filters.sort.direction) == "asc";
  std::string field = sort_key;
  if (is_metric(sort_key)) field = "_" + sort_key + "_value";
  if (sort_key == "debt_service_ratio") field = "_debt_service_ratio_value";
  const bool numeric = !TEXT_KEYS.count(sort_key);

  std::vector<Record> valued;
  std::vector<Record> empty;
  for (auto& row : rows) {
    const auto& value = row[field];
    bool blank = value.is_null() || (value.is_string() && value.get<std::string>().empty());
    (blank ? empty : valued).push_back(std::move(row));
  }
  auto number = [&](const Record& row) { return row[field].is_number() ? row[field].get<double>() : 0.0; };
  auto word = [&](const Record& row) { return text::casefold(field_text(row, field.c_str())); };
  if (numeric) {
    std::stable_sort(valued.begin(), valued.end(), [&](const Record& a, const Record& b) {
      return ascending ? number(a) < number(b) : number(a) > number(b);
    });
  } else {
    std::stable_sort(valued.begin(), valued.end(), [&](const Record& a, const Record& b) {
      return ascending ? word(a) < word(b) : word(a) > word(b);
    });
  }
  if (sort_key == "fiscal_year" && !ascending) {
    std::stable_sort(valued.begin(), valued.end(), [&](const Record& a, const Record& b) {
      auto key = [&](const Record& r) {
        return std::make_tuple(-number(r), text::casefold(field_text(r, "mandant")),
                               text::casefold(field_text(r, "unit_label")), field_text(r, "data_kind"));
      };
      return key(a) < key(b);
    });
  }
  for (auto& row : empty) valued.push_back(std::move(row));

  const portal::PageRange range = portal::page_range(valued.size(), filters.page);
  std::vector<Record> page;
  for (std::size_t i = range.first; i < range.last; ++i) page.push_back(std::move(valued[i]));
  return {std::move(page), static_cast<std::int64_t>(valued.size())};
}

}  // namespace quorvia::analysis
