// The credit metrics cache: one parsed result per eligible finance document in credit_document_metrics,
// kept fresh by an input digest and the parser version, so a pass parses only what changed. The
// overview that groups these rows per mandant, year, data kind and unit lives in credit_overview.cpp;
// the parsing itself in the credit parser files.
#include <algorithm>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "analysis/credit_analysis/credit_analysis.h"
#include "portal/common/json_writer.h"
#include "portal/common/text.h"
#include "portal/store/db.h"
#include "portal/store/settings.h"

namespace quorvia::analysis {
namespace {

using nlohmann::json;

constexpr std::int64_t COMMIT_EVERY = 100;
constexpr std::int64_t PROGRESS_EVERY = 25;

constexpr std::string_view CREDIT_SCHEMA = R"SQL(
CREATE TABLE IF NOT EXISTS credit_document_metrics (
    document_id INTEGER PRIMARY KEY REFERENCES documents(id) ON DELETE CASCADE,
    fiscal_year INTEGER,
    data_kind TEXT NOT NULL,
    unit_label TEXT NOT NULL,
    mandant TEXT,
    committee TEXT,
    session_id INTEGER,
    session_date TEXT,
    publication_date TEXT,
    source_title TEXT,
    metrics_json TEXT NOT NULL,
    evidence_json TEXT NOT NULL,
    quality TEXT NOT NULL,
    source_hash TEXT NOT NULL,
    parser_version TEXT NOT NULL,
    analyzed_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_credit_metrics_year
    ON credit_document_metrics(fiscal_year, mandant, data_kind);
CREATE INDEX IF NOT EXISTS idx_credit_metrics_parser
    ON credit_document_metrics(parser_version);
)SQL";

// Eligible finance documents with their newest appearance (among all appearances, whatever their
// status): first non-null of appearance, session and document publication date and session date,
// then session date, then appearance id, descending, nulls last. Looked up per document: numbering
// every document's appearances first costs seconds on a large portal.
constexpr std::string_view SOURCE_SQL = R"SQL(
SELECT d.id AS document_id, d.sha256, d.text_extracted_at, d.title, d.filename, d.local_path, d.url,
       c.source_hash AS classification_hash,
       COALESCE(NULLIF(o.subtype, ''), c.subtype) AS subtype,
       COALESCE(NULLIF(o.subject_title, ''), c.subject_title, d.title, d.filename, 'Dokument') AS source_title,
       COALESCE(o.excluded, 0) AS excluded, o.updated_at AS override_updated_at,
       na.session_id, ns.mandant, ns.committee, ns.session_date,
       CASE WHEN na.id IS NOT NULL THEN COALESCE(na.publication_date, ns.publication_date, d.publication_date) END
           AS publication_date
FROM document_subject_classifications c
JOIN documents d ON d.id = c.document_id
LEFT JOIN document_subject_overrides o ON o.document_id = c.document_id AND o.category = c.category
LEFT JOIN document_appearances na ON na.id = (
    SELECT a.id FROM document_appearances a
    JOIN sessions s ON s.id = a.session_id
    JOIN documents ad ON ad.id = a.document_id
    WHERE a.document_id = d.id
    ORDER BY COALESCE(a.publication_date, s.publication_date, ad.publication_date, s.session_date) DESC NULLS LAST,
             s.session_date DESC NULLS LAST,
             a.id DESC
    LIMIT 1)
LEFT JOIN sessions ns ON ns.id = na.session_id
WHERE c.category = 'finance' AND d.status = 'active' AND COALESCE(o.excluded, 0) = 0
  AND COALESCE(NULLIF(o.subtype, ''), c.subtype) IN ('Jahresabschluss', 'Wirtschaftsplan')
)SQL";

text::JsonStyle column_style() {
  text::JsonStyle style;
  style.indent = -1;
  style.sort_keys = true;
  return style;
}

json optional_number(const std::optional<double>& value) { return value ? json(*value) : json(nullptr); }
json optional_int(const std::optional<int>& value) { return value ? json(*value) : json(nullptr); }

std::string in_list(std::size_t count) {
  std::string out = "(";
  for (std::size_t i = 0; i < count; ++i) out += i ? ",?" : "?";
  return out + ")";
}

bool holds_figures(const std::string& metrics_json) {
  auto parsed = json::parse(metrics_json, nullptr, false);
  return parsed.is_object() && !parsed.empty();
}

}  // namespace

static_assert(SUPPORTED_SUBTYPES.size() == 2, "SOURCE_SQL names the supported subtypes");

void ensure_credit_schema(portal::Connection& con) {
  con.execute_script(CREDIT_SCHEMA);
  portal::ensure_column(con, "credit_document_metrics", "loan_schedule_json", "TEXT NOT NULL DEFAULT '[]'");
}

bool credit_schema_exists(portal::Connection& con) {
  return con.scalar_int("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'credit_document_metrics'")
             .value_or(0) > 0;
}

std::string credit_metrics_json(const CreditMetrics& metrics) {
  json out = json::object();
  for (const auto& [key, value] : metrics) out[key] = value;
  return text::dump_json(out, column_style());
}

std::string credit_evidence_json(const CreditEvidenceMap& evidence) {
  json out = json::object();
  for (const auto& [key, value] : evidence) out[key] = {{"confidence", value.confidence}, {"text", value.text}};
  return text::dump_json(out, column_style());
}

std::string loan_schedule_json(const std::vector<LoanProfile>& profiles) {
  json out = json::array();
  for (const auto& p : profiles) {
    json item = {{"loan_id", p.loan_id},
                 {"lender", p.lender},
                 {"fiscal_year", optional_int(p.fiscal_year)},
                 {"opening_balance", p.opening_balance},
                 {"additions", p.additions},
                 {"principal_repayment", p.principal_repayment},
                 {"closing_balance", p.closing_balance},
                 {"basis", p.basis},
                 {"evidence", p.evidence}};
    // The overview form has no interest, rate, maturity or due fields at all.
    if (p.basis != "Schuldenstandsübersicht") {
      item["start_year"] = optional_int(p.start_year);
      item["maturity_year"] = optional_int(p.maturity_year);
      static constexpr std::pair<const char*, std::optional<double> LoanProfile::*> AMOUNTS[] = {
          {"original_amount", &LoanProfile::original_amount},
          {"interest_rate", &LoanProfile::interest_rate},
          {"next_principal", &LoanProfile::next_principal},
          {"due_one_to_five_years", &LoanProfile::due_one_to_five_years},
          {"due_after_five_years", &LoanProfile::due_after_five_years},
          {"interest_expense", &LoanProfile::interest_expense}};
      for (const auto& [key, amount] : AMOUNTS) item[key] = optional_number(p.*amount);
    }
    out.push_back(std::move(item));
  }
  return text::dump_json(out, column_style());
}

std::vector<CreditSourceRow> credit_source_metadata(portal::Connection& con,
                                                    const std::optional<std::vector<std::int64_t>>& document_ids) {
  std::string sql(SOURCE_SQL);
  portal::Params params;
  if (document_ids && !document_ids->empty()) {
    std::set<std::int64_t> ids(document_ids->begin(), document_ids->end());
    sql += " AND d.id IN " + in_list(ids.size());
    for (auto id : ids) params.emplace_back(static_cast<long long>(id));
  }
  sql += " ORDER BY d.id";
  std::vector<CreditSourceRow> rows;
  con.for_each(sql, params, [&](const portal::Row& row) {
    CreditSourceRow out;
    out.document_id = row.int_or("document_id");
    out.sha256 = row.str("sha256");
    out.text_extracted_at = row.str("text_extracted_at");
    out.title = row.str("title");
    out.filename = row.str("filename");
    out.local_path = row.str("local_path");
    out.url = row.str("url");
    out.classification_hash = row.str("classification_hash");
    out.subtype = row.str("subtype");
    out.source_title = row.str("source_title");
    out.excluded = row.int_or("excluded") != 0;
    out.override_updated_at = row.str("override_updated_at");
    out.session_id = row.integer("session_id");
    out.mandant = row.str("mandant");
    out.committee = row.str("committee");
    out.session_date = row.str("session_date");
    out.publication_date = row.str("publication_date");
    rows.push_back(std::move(out));
    return true;
  });
  return rows;
}

std::string credit_source_hash(const CreditSourceRow& row) {
  return text::sha256_hex(text::join({row.sha256, row.text_extracted_at, row.classification_hash,
                                      row.override_updated_at, row.subtype, row.mandant, row.source_title},
                                     "|"));
}

CreditRefreshResult refresh_credit_metrics(portal::Connection& con, const std::string& analyzed_at, bool force,
                                           const std::optional<std::vector<std::int64_t>>& document_ids,
                                           const CreditProgress& progress) {
  ensure_credit_schema(con);
  const std::string stamp = analyzed_at.empty() ? portal::now_iso() : analyzed_at;
  std::vector<std::int64_t> requested;
  if (document_ids) {
    std::set<std::int64_t> distinct(document_ids->begin(), document_ids->end());
    requested.assign(distinct.begin(), distinct.end());
  }
  const bool targeted = !requested.empty();
  const auto sources = credit_source_metadata(con, targeted ? std::optional(requested) : std::nullopt);
  std::set<std::int64_t> eligible;
  for (const auto& source : sources) eligible.insert(source.document_id);

  CreditRefreshResult result;
  result.documents = static_cast<std::int64_t>(sources.size());
  std::vector<std::int64_t> gone;
  if (targeted) {
    for (auto id : requested)
      if (!eligible.count(id)) gone.push_back(id);
  } else {
    con.for_each("SELECT document_id FROM credit_document_metrics", {}, [&](const portal::Row& row) {
      if (!eligible.count(row.int_or("document_id"))) gone.push_back(row.int_or("document_id"));
      return true;
    });
  }
  for (auto id : gone)
    result.removed += con.execute("DELETE FROM credit_document_metrics WHERE document_id = ?", {static_cast<long long>(id)});

  struct Stored {
    std::string source_hash;
    std::string parser_version;
    std::string metrics_json;
  };
  std::map<std::int64_t, Stored> stored;
  auto read_stored = [&](const portal::Row& row) {
    stored[row.int_or("document_id")] = {row.str("source_hash"), row.str("parser_version"), row.str("metrics_json")};
    return true;
  };
  constexpr std::string_view STORED_SQL =
      "SELECT document_id, source_hash, parser_version, metrics_json FROM credit_document_metrics";
  if (targeted) {
    for (auto id : requested)
      con.for_each(std::string(STORED_SQL) + " WHERE document_id = ?", {static_cast<long long>(id)}, read_stored);
  } else {
    con.for_each(STORED_SQL, {}, read_stored);
  }

  const std::int64_t total = std::max<std::int64_t>(1, result.documents);
  std::int64_t index = 0;
  for (const auto& source : sources) {
    ++index;
    const std::string digest = credit_source_hash(source);
    auto it = stored.find(source.document_id);
    if (!force && it != stored.end() && it->second.source_hash == digest && it->second.parser_version == PARSER_VERSION) {
      ++result.skipped;
      if (holds_figures(it->second.metrics_json)) ++result.with_metrics;
    } else {
      std::string text = con.scalar_text("SELECT text FROM documents WHERE id = ?", {static_cast<long long>(source.document_id)})
                             .value_or("");
      std::string title = !source.title.empty() ? source.title : !source.filename.empty() ? source.filename : source.source_title;
      CreditDocumentResult parsed = parse_credit_document(title, text, source.subtype, source.session_date);
      con.execute(
          "INSERT INTO credit_document_metrics (document_id, fiscal_year, data_kind, unit_label, mandant, committee, "
          "session_id, session_date, publication_date, source_title, metrics_json, evidence_json, quality, source_hash, "
          "parser_version, analyzed_at, loan_schedule_json) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
          "ON CONFLICT(document_id) DO UPDATE SET fiscal_year = excluded.fiscal_year, data_kind = excluded.data_kind, "
          "unit_label = excluded.unit_label, mandant = excluded.mandant, committee = excluded.committee, "
          "session_id = excluded.session_id, session_date = excluded.session_date, "
          "publication_date = excluded.publication_date, source_title = excluded.source_title, "
          "metrics_json = excluded.metrics_json, evidence_json = excluded.evidence_json, quality = excluded.quality, "
          "source_hash = excluded.source_hash, parser_version = excluded.parser_version, "
          "analyzed_at = excluded.analyzed_at, loan_schedule_json = excluded.loan_schedule_json",
          {static_cast<long long>(source.document_id), parsed.fiscal_year, parsed.data_kind, parsed.unit_label,
           source.mandant, source.committee, source.session_id ? portal::Param(static_cast<long long>(*source.session_id)) : portal::Param(),
           source.session_date, source.publication_date, title, credit_metrics_json(parsed.metrics),
           credit_evidence_json(parsed.evidence), parsed.quality, digest, PARSER_VERSION, stamp,
           loan_schedule_json(parsed.loan_profiles)});
      ++result.processed;
      if (!parsed.metrics.empty()) ++result.with_metrics;
    }
    if (progress && (index == 1 || index % PROGRESS_EVERY == 0 || index == result.documents)) {
      progress(index, total,
               "Kreditdaten " + text::group_thousands(index, ",") + " von " + text::group_thousands(result.documents, ",") +
                   " Dokumenten");
    }
    if (index % COMMIT_EVERY == 0) con.commit();
  }
  return result;
}

std::int64_t pending_credit_metric_count(portal::Connection& con) {
  if (!credit_schema_exists(con)) return 0;
  std::int64_t pending = 0;
  std::map<std::int64_t, std::string> versions;
  con.for_each("SELECT document_id, parser_version FROM credit_document_metrics", {}, [&](const portal::Row& row) {
    versions[row.int_or("document_id")] = row.str("parser_version");
    return true;
  });
  for (const auto& source : credit_source_metadata(con)) {
    auto it = versions.find(source.document_id);
    if (it == versions.end() || it->second != PARSER_VERSION) ++pending;
  }
  return pending;
}

std::vector<std::int64_t> query_credit_years(portal::Connection& con) {
  std::vector<std::int64_t> years;
  if (!credit_schema_exists(con)) return years;
  con.for_each(
      "SELECT DISTINCT fiscal_year FROM credit_document_metrics WHERE fiscal_year IS NOT NULL ORDER BY fiscal_year DESC",
      {}, [&](const portal::Row& row) {
        years.push_back(row.int_or("fiscal_year"));
        return true;
      });
  return years;
}

}  // namespace quorvia::analysis
