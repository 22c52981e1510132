// The document search behind the document tab, the web route and `quorvia search`,
// the public page search and the entity list. Every value the user typed is bound
// as a parameter; only fixed SQL fragments and whitelisted orderings form the
// statements. A match expression that FTS5 rejects turns into a plain LIKE search.
#include "portal/read/search.h"

#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <unordered_map>

#include "portal/store/db.h"
#include "portal/store/document_context.h"
#include "portal/common/json_writer.h"
#include "portal/common/regex.h"
#include "portal/common/text.h"
#include "portal/read/display_formats.h"
#include "analysis/workflow_features/workflow_features.h"
#include "portal/store/url_scheme.h"
#include "portal/store/election_periods.h"
#include "portal/store/query_params.h"

namespace quorvia::portal {

namespace {

// Errors FTS5 raises for a match expression it cannot parse; everything else
// (missing tables, locks, I/O) must reach the caller.
bool is_fts_expression_error(const DatabaseError& error) {
  if ((error.code() & 0xff) != SQLITE_ERROR) return false;
  std::string_view message = error.what();
  for (std::string_view prefix : {"fts5:", "no such column:", "unterminated string", "unknown special query"})
    if (message.substr(0, prefix.size()) == prefix) return true;
  return false;
}

std::string like_pattern(std::string_view value) { return "%" + std::string(value) + "%"; }

std::string sql_identifier(std::string_view name) { return "\"" + text::replace_all(name, "\"", "\"\"") + "\""; }

// The table's columns as "alias.column" list without `skip`.
std::string column_list(Connection& con, std::string_view table, std::string_view alias, std::string_view skip) {
  std::string list;
  for (const auto& column : table_columns(con, table)) {
    if (column == skip) continue;
    if (!list.empty()) list += ", ";
    list += std::string(alias) + "." + sql_identifier(column);
  }
  return list;
}

struct Filters {
  std::vector<std::string> conditions;
  Params values;
  // Whether a condition reads the document row itself (not only its id).
  bool reads_document = false;
  // Whether a condition reads the review state (the work-list filters).
  bool reads_reviews = false;

  std::string where(bool leading_and) const {
    std::string sql;
    for (std::size_t i = 0; i < conditions.size(); ++i) {
      sql += (i == 0 && !leading_and) ? " WHERE " : " AND ";
      sql += conditions[i];
    }
    return sql;
  }
};

std::vector<Record> fetch_records(Connection& con, const std::string& sql, const Params& params) {
  std::vector<Record> records;
  for (const auto& row : con.query(sql, params)) records.push_back(record_from_row(row));
  return records;
}

// --- documents ---

// Newest appearance of a document: by the appearance's publication date, else the
// session's, else the session date (none of them: last), then the later session
// date, then the lower appearance id.
constexpr const char* NEWEST_APPEARANCE_JOIN =
    " LEFT JOIN document_appearances na ON na.id = ("
    "SELECT a.id FROM document_appearances a JOIN sessions s ON s.id = a.session_id "
    "WHERE a.document_id = d.id "
    "ORDER BY COALESCE(NULLIF(a.publication_date, ''), NULLIF(s.publication_date, ''), NULLIF(s.session_date, '')) "
    "IS NULL, "
    "COALESCE(NULLIF(a.publication_date, ''), NULLIF(s.publication_date, ''), NULLIF(s.session_date, '')) DESC, "
    "s.session_date DESC, a.id ASC LIMIT 1)"
    " LEFT JOIN sessions ns ON ns.id = na.session_id";

constexpr const char* SESSION_TITLE_EXPR =
    "COALESCE(NULLIF(ns.session_label, ''), NULLIF(ns.committee, ''), NULLIF(ns.title, ''), ns.url)";

constexpr const char* SOURCE_CHANGED_EXPR =
    "COALESCE((SELECT MAX(v.archived_at) FROM document_versions v WHERE v.document_id = d.id), "
    "NULLIF(d.text_extracted_at, ''), d.first_seen_at)";

std::string review_join(Connection& con) {
  // The work-list table belongs to the workflow state; a project without it has
  // neither bookmarks nor seen marks.
  if (table_exists(con, "document_review_state"))
    return " LEFT JOIN document_review_state rs ON rs.document_id = d.id";
  return " LEFT JOIN (SELECT NULL AS document_id, 0 AS bookmarked, NULL AS marked_seen_at) rs ON 0";
}

const SortWhitelist& document_sorts() {
  static const SortWhitelist sorts = {
      {"status", "d.status"},
      {"publication_date", "d.publication_date"},
      {"session_date", "ns.session_date"},
      {"mandant", "ns.mandant COLLATE NOCASE"},
      {"document_kind", "na.kind COLLATE NOCASE"},
      {"session_title", std::string(SESSION_TITLE_EXPR) + " COLLATE NOCASE"},
      {"title", "d.title COLLATE NOCASE"},
      {"filename", "d.filename COLLATE NOCASE"},
      {"last_seen_at", "d.last_seen_at"},
      {"text_status", "d.text_status COLLATE NOCASE"},
      {"text_preview", "d.title COLLATE NOCASE"},
      {"worklist_status",
       std::string("CASE WHEN COALESCE(rs.marked_seen_at, '') < ") + SOURCE_CHANGED_EXPR +
           " THEN 1 WHEN rs.bookmarked = 1 THEN 2 ELSE 3 END"},
  };
  return sorts;
}

// The context sorts over the context table: the same values as the newest-appearance join.
const SortWhitelist& context_sorts() {
  static const SortWhitelist sorts = {
      {"session_date", "c.session_date"},
      {"mandant", "c.mandant COLLATE NOCASE"},
      {"document_kind", "c.document_kind COLLATE NOCASE"},
      {"session_title", "c.session_title COLLATE NOCASE"},
  };
  return sorts;
}

// Sort keys that a performance index delivers in order, alone or behind the status filter.
bool index_ordered_sort(const std::string& key) {
  return key == "publication_date" || key == "title" || key == "text_preview" || key == "filename" ||
         key == "text_status" || key == "last_seen_at" || key == "status";
}

bool sort_needs_context(const std::string& key) {
  return key == "session_date" || key == "mandant" || key == "document_kind" || key == "session_title";
}

// The document list's parameters. `q` searches the field its `scope` names (the full text
// unless "filename" or "attachment") when none of the three fields is given by itself.
struct DocumentFilters {
  std::string fulltext;
  std::string attachment;
  std::string filename;
  std::string status;    // empty for all
  std::string worklist;  // "new" or "bookmarked"; anything else is the whole list
  std::string mandant;   // empty for all
  std::optional<ElectionPeriod> period;
  std::string kind;  // "aushang", "einladung", "niederschrift" or "reste"; anything else is every kind
  SortRequest sort;
  PageBounds page;
};

DocumentFilters read_document_filters(const QueryParams& params) {
  DocumentFilters filters;
  const std::string q = param_text(params, "q");
  const std::string scope = param_text(params, "scope");
  filters.fulltext = param_text(params, "fulltext");
  filters.attachment = param_text(params, "attachment");
  filters.filename = param_text(params, "filename");
  if (!q.empty() && filters.fulltext.empty() && filters.attachment.empty() && filters.filename.empty()) {
    if (scope == "filename") {
      filters.filename = q;
    } else if (scope == "attachment") {
      filters.attachment = q;
    } else {
      filters.fulltext = q;
    }
  }
  filters.status = choice_param(params, "status");
  filters.worklist = param_text(params, "worklist");
  filters.mandant = choice_param(params, "mandant");
  if (auto period = param_first(params, "period")) filters.period = election_period_info(*period);
  filters.kind = param_text(params, "kind");
  filters.sort = read_sort_request(params);
  filters.page = query_page_bounds(params);
  return filters;
}

// How a condition on a document's appearances is written: probed per document
// (cheap when a page in index order stops after a few hundred rows) or as a set
// built once per statement (cheap when every document is looked at, as in a count).
enum class Shape { PerRow, AsSet };

// `id` is the SQL expression of the document id: "d.id", or the full-text row id
// when the statement does not join the document row.
Filters document_filters(const DocumentFilters& chosen, const std::string& id, Shape shape,
                         const std::string& status_column = "d.status") {
  Filters filters;
  // The unary plus keeps the set from driving the statement as a list of row lookups.
  auto appearances = [&id, shape](bool with_sessions, const std::string& test) {
    const std::string from = with_sessions
                                 ? " FROM document_appearances a JOIN sessions s ON s.id = a.session_id"
                                 : " FROM document_appearances a";
    if (shape == Shape::PerRow) return "EXISTS (SELECT 1" + from + " WHERE a.document_id = " + id + " AND (" + test + "))";
    return "+" + id + " IN (SELECT a.document_id" + from + " WHERE " + test + ")";
  };
  if (!chosen.status.empty()) {
    filters.conditions.push_back(status_column + " = ?");
    filters.values.emplace_back(chosen.status);
    filters.reads_document = true;
  }
  if (chosen.worklist == "new") {
    filters.conditions.push_back(std::string("COALESCE(rs.marked_seen_at, '') < ") + SOURCE_CHANGED_EXPR);
    filters.reads_document = true;
    filters.reads_reviews = true;
  } else if (chosen.worklist == "bookmarked") {
    filters.conditions.push_back("rs.bookmarked = 1");
    filters.reads_document = true;
    filters.reads_reviews = true;
  }
  if (!chosen.attachment.empty()) {
    filters.conditions.push_back(
        "(d.title LIKE ? OR " + appearances(false, "a.title LIKE ? OR a.kind LIKE ? OR a.agenda_top LIKE ?") +
        ")");
    for (int i = 0; i < 4; ++i) filters.values.emplace_back(like_pattern(chosen.attachment));
    filters.reads_document = true;
  }
  if (!chosen.filename.empty()) {
    filters.conditions.push_back("d.filename LIKE ?");
    filters.values.emplace_back(like_pattern(chosen.filename));
    filters.reads_document = true;
  }
  if (!chosen.mandant.empty()) {
    filters.conditions.push_back(
        appearances(true, "s.mandant = ?"));
    filters.values.emplace_back(chosen.mandant);
  }
  if (chosen.period) {
    filters.conditions.push_back(
        appearances(true, "s.session_date >= ? AND s.session_date <= ?"));
    filters.values.emplace_back(std::string(chosen.period->date_from));
    filters.values.emplace_back(std::string(chosen.period->date_to));
  }
  auto kind_exists = [&appearances](const std::string& test) { return appearances(false, test); };
  if (chosen.kind == "aushang") {
    filters.conditions.push_back(kind_exists(appearance_kind_test(KindFilter::Notice)));
  } else if (chosen.kind == "einladung") {
    filters.conditions.push_back(kind_exists(appearance_kind_test(KindFilter::Invitation)));
  } else if (chosen.kind == "niederschrift") {
    filters.conditions.push_back(kind_exists(appearance_kind_test(KindFilter::Minutes)));
  } else if (chosen.kind == "reste") {
    filters.conditions.push_back("NOT " + kind_exists(appearance_kind_test(KindFilter::Notice) + " OR " +
                                                      appearance_kind_test(KindFilter::Invitation) + " OR " +
                                                      appearance_kind_test(KindFilter::Minutes)));
  }
  return filters;
}

// Ids of one page, in order, with the total count.
struct IdPage {
  std::vector<std::int64_t> ids;
  std::int64_t total = 0;
};

std::vector<std::int64_t> page_ids(Connection& con, const std::string& from, const std::string& context_join,
                                   const Filters& filters, const std::string& order, const PageBounds& bounds) {
  Params values = filters.values;
  values.emplace_back(static_cast<long long>(bounds.fetch_limit));
  values.emplace_back(static_cast<long long>(bounds.offset));
  std::vector<std::int64_t> ids;
  for (const auto& row : con.query("SELECT d.id" + from + context_join + filters.where(false) + order +
                                       " LIMIT ? OFFSET ?",
                                   values))
    ids.push_back(row.int_at(0));
  return ids;
}

// The count needs no context (the ordering is what reads the newest appearance) and the
// review state only for a work-list filter.
std::int64_t count_documents(Connection& con, const std::string& from, const std::string& reviews,
                             const Filters& filters) {
  return con
      .scalar_int("SELECT COUNT(*)" + from + (filters.reads_reviews ? reviews : "") + filters.where(false),
                  filters.values)
      .value_or(0);
}

// The total of a list filtered by nothing but status, mandant, period and kind, counted from the
// context tables: one narrow index entry per document instead of every matching appearance.
// Empty when another filter is set.
std::optional<std::int64_t> count_from_context(Connection& con, const DocumentFilters& chosen) {
  if (!chosen.attachment.empty() || !chosen.filename.empty() || chosen.worklist == "new" ||
      chosen.worklist == "bookmarked")
    return std::nullopt;
  std::vector<std::string> conditions;
  Params values;
  if (!chosen.mandant.empty()) {
    conditions.push_back("m.mandant = ?");
    values.emplace_back(chosen.mandant);
  }
  if (!chosen.status.empty()) {
    conditions.push_back("c.status = ?");
    values.emplace_back(chosen.status);
  }
  if (chosen.period) {
    const auto index =
        std::find(ELECTION_PERIODS.begin(), ELECTION_PERIODS.end(), *chosen.period) - ELECTION_PERIODS.begin();
    conditions.push_back("c.periods & ? != 0");
    values.emplace_back(period_bit(static_cast<std::size_t>(index)));
  }
  if (chosen.kind == "aushang" || chosen.kind == "einladung" || chosen.kind == "niederschrift") {
    const KindFilter filter = chosen.kind == "aushang"     ? KindFilter::Notice
                              : chosen.kind == "einladung" ? KindFilter::Invitation
                                                           : KindFilter::Minutes;
    conditions.push_back("c.kinds & ? != 0");
    values.emplace_back(kind_bit(filter));
  } else if (chosen.kind == "reste") {
    conditions.push_back("c.kinds = 0");
  }
  // The mandants of a document are rows of their own; a mandant alone needs no context row.
  std::string from;
  if (!chosen.mandant.empty())
    from = conditions.size() == 1
               ? " FROM document_context_mandants m"
               : " FROM document_context_mandants m JOIN document_context c ON c.document_id = m.document_id";
  else
    from = " FROM document_context c";
  std::string where;
  for (const auto& condition : conditions) where += (where.empty() ? " WHERE " : " AND ") + condition;
  return con.scalar_int("SELECT COUNT(*)" + from + where, values).value_or(0);
}

// The same condition first in both shapes of a statement's filters.
void prepend(Filters& page_filters, Filters& count_filters, const std::string& condition, const Param& value) {
  for (Filters* filters : {&page_filters, &count_filters}) {
    filters->conditions.insert(filters->conditions.begin(), condition);
    filters->values.insert(filters->values.begin(), value);
  }
}

// The page of a full-text search in rank order. The ordering reads each hit's
// last-seen time, which lies behind the document text in the row; reading it for
// every hit of a common word would walk thousands of text pages. Only hits ranked
// no worse than the last row the page needs can take part in the page (ties by
// rank included), so the time is read for those alone. Without a filter on the
// document row the hits and the count come from the index without touching it.
IdPage run_ranked_page(Connection& con, const std::string& match, const DocumentFilters& chosen,
                       const std::string& reviews) {
  Filters probe = document_filters(chosen, "document_fts.rowid", Shape::AsSet);
  const bool joined = probe.reads_document;
  const Filters filters = joined ? document_filters(chosen, "d.id", Shape::AsSet) : std::move(probe);
  const std::string from = joined ? " FROM document_fts JOIN documents d ON d.id = document_fts.rowid" + reviews
                                  : std::string(" FROM document_fts");
  std::string where = " WHERE document_fts MATCH ?";
  for (const auto& condition : filters.conditions) where += " AND " + condition;
  Params values = {match};
  values.insert(values.end(), filters.values.begin(), filters.values.end());

  Params page_values = values;
  const std::int64_t last_needed =
      chosen.page.offset > std::numeric_limits<std::int64_t>::max() - chosen.page.fetch_limit
          ? std::numeric_limits<std::int64_t>::max() - 1
          : chosen.page.offset + chosen.page.fetch_limit - 1;
  page_values.emplace_back(static_cast<long long>(last_needed));
  page_values.emplace_back(static_cast<long long>(chosen.page.fetch_limit));
  page_values.emplace_back(static_cast<long long>(chosen.page.offset));
  IdPage page;
  const std::string sql =
      "WITH hits AS MATERIALIZED (SELECT document_fts.rowid AS id, bm25(document_fts) AS rank" + from + where +
      "), cut AS (SELECT rank FROM hits ORDER BY rank LIMIT 1 OFFSET ?) "
      "SELECT hits.id, (SELECT COUNT(*) FROM hits) FROM hits JOIN documents d ON d.id = hits.id "
      "WHERE hits.rank <= COALESCE((SELECT rank FROM cut), hits.rank) "
      "ORDER BY hits.rank, d.last_seen_at DESC LIMIT ? OFFSET ?";
  // The hits already gathered give the count; a second statement would run the
  // match again (a full merge of the term lists for a prefix). Only a page past
  // the end has no row to carry it.
  std::optional<std::int64_t> total;
  for (const auto& row : con.query(sql, page_values)) {
    page.ids.push_back(row.int_at(0));
    total = row.int_at(1);
  }
  page.total = total ? *total : con.scalar_int("SELECT COUNT(*)" + from + where, values).value_or(0);
  return page;
}

// Snippets of the page's rows in one pass over the hits: a lookup per row would run
// the match again for each (costly for prefix queries).
void page_snippets(Connection& con, const std::string& match, const std::vector<std::int64_t>& ids,
                   std::unordered_map<std::int64_t, std::string>& snippets) {
  if (ids.empty()) return;
  const auto [low, high] = std::minmax_element(ids.begin(), ids.end());
  for (const auto& row : con.query(
           "SELECT rowid, snippet(document_fts, 2, '<mark>', '</mark>', ' \u2026 ', 16) FROM document_fts "
           "WHERE document_fts MATCH ? AND rowid >= ? AND rowid <= ? AND +rowid IN (SELECT value FROM json_each(?))",
           {match, static_cast<long long>(*low), static_cast<long long>(*high), text::json_int_array(ids)}))
    snippets[row.int_at(0)] = row.str_at(1);
}

}  // namespace

namespace {

PageRows document_page(Connection& con, const QueryParams& params, bool counted) {
  const DocumentFilters chosen = read_document_filters(params);
  const Filters row_filters = document_filters(chosen, "d.id", Shape::PerRow);
  const Filters set_filters = document_filters(chosen, "d.id", Shape::AsSet);
  const std::string reviews = review_join(con);
  const SortWhitelist& sorts = document_sorts();
  const bool explicit_sort = sorts.contains(chosen.sort.key);
  const std::string context_join = explicit_sort && sort_needs_context(chosen.sort.key) ? NEWEST_APPEARANCE_JOIN : "";

  IdPage page;
  std::unordered_map<std::int64_t, std::string> snippets;
  bool searched = false;
  if (!chosen.fulltext.empty()) {
    const std::string match = fts_query(chosen.fulltext);
    try {
      if (explicit_sort) {
        // Every hit is ordered by the chosen key, so every hit is looked at: sets.
        Filters page_filters = set_filters, count_filters = set_filters;
        prepend(page_filters, count_filters, "document_fts MATCH ?", Param(match));
        const std::string hits = " FROM document_fts JOIN documents d ON d.id = document_fts.rowid";
        page.ids = page_ids(con, hits + reviews, context_join, page_filters,
                            query_sort(chosen.sort, sorts, "") + ", bm25(document_fts), d.id DESC", chosen.page);
        if (counted) page.total = count_documents(con, hits, reviews, count_filters);
      } else {
        page = run_ranked_page(con, match, chosen, reviews);
      }
      page_snippets(con, match, page.ids, snippets);
      searched = true;
    } catch (const DatabaseError& error) {
      if (!is_fts_expression_error(error)) throw;
      snippets.clear();
    }
    if (!searched) {
      Filters page_filters = set_filters, count_filters = set_filters;
      prepend(page_filters, count_filters, "d.text LIKE ?", Param(like_pattern(chosen.fulltext)));
      const std::string order = explicit_sort ? query_sort(chosen.sort, sorts, "") + ", d.id DESC"
                                              : std::string(" ORDER BY d.last_seen_at DESC, d.id DESC");
      page.ids = page_ids(con, " FROM documents d" + reviews, context_join, page_filters, order, chosen.page);
      if (counted) page.total = count_documents(con, " FROM documents d", reviews, count_filters);
    }
  } else {
    if (explicit_sort && sort_needs_context(chosen.sort.key)) {
      // The context table holds each document's newest-appearance fields under an index per
      // order, so the page walks that index instead of sorting every filtered document.
      const Filters context_filters = document_filters(chosen, "d.id", Shape::PerRow, "c.status");
      page.ids = page_ids(con, " FROM document_context c CROSS JOIN documents d ON d.id = c.document_id" + reviews, "",
                          context_filters, query_sort(chosen.sort, context_sorts(), "") + ", d.id DESC", chosen.page);
    } else {
      const std::string order = explicit_sort
                                    ? query_sort(chosen.sort, sorts, "") + ", d.id DESC"
                                    : std::string(" ORDER BY d.publication_date DESC, d.last_seen_at DESC, d.id DESC");
      // Probes per document pay off only when the order follows an index and the page ends
      // after a few hundred rows.
      const bool index_order = !explicit_sort || index_ordered_sort(chosen.sort.key);
      page.ids = page_ids(con, " FROM documents d" + reviews, context_join, index_order ? row_filters : set_filters,
                          order, chosen.page);
    }
    if (counted) {
      const auto from_context = count_from_context(con, chosen);
      page.total = from_context ? *from_context : count_documents(con, " FROM documents d", reviews, set_filters);
    }
  }

  const bool with_preview = !chosen.fulltext.empty();
  PageRows result;
  if (counted) result.total_count = page.total;
  if (page.ids.empty()) return result;

  // The page's rows with their context, taken from the newest appearance.
  std::string sql = "SELECT " + column_list(con, "documents", "d", "text") +
                    ", ns.mandant AS mandant, na.kind AS document_kind, ns.session_date AS session_date, " +
                    SESSION_TITLE_EXPR + " AS session_title, ns.url AS session_url, " +
                    "COALESCE(rs.bookmarked, 0) AS bookmarked, rs.marked_seen_at AS marked_seen_at, " +
                    SOURCE_CHANGED_EXPR + " AS source_changed_at" +
                    (with_preview ? ", substr(d.text, 1, 500) AS text" : "") + " FROM documents d" + reviews +
                    NEWEST_APPEARANCE_JOIN + " WHERE d.id IN (SELECT value FROM json_each(?))";
  std::unordered_map<std::int64_t, Record> by_id;
  for (auto& record : fetch_records(con, sql, {text::json_int_array(page.ids)})) {
    std::int64_t id = record.value("id", std::int64_t{0});
    by_id.emplace(id, std::move(record));
  }
  for (std::int64_t id : page.ids) {
    auto it = by_id.find(id);
    if (it == by_id.end()) continue;
    Record row = std::move(it->second);
    Record text_value = row.contains("text") ? row["text"] : Record(nullptr);
    row.erase("text");
    auto snippet = snippets.find(id);
    row["snippet"] = snippet == snippets.end() ? "" : snippet->second;
    if (with_preview) row["text"] = text_value;
    result.rows.push_back(document_to_dict(row, with_preview));
  }
  return result;
}

}  // namespace

PageRows query_documents(Connection& con, const QueryParams& params) { return document_page(con, params, true); }

PageRows query_documents_page(Connection& con, const QueryParams& params) {
  return document_page(con, params, false);
}

// --- public pages ---

namespace {

// The public page and entity lists: a search text, two choices (the page kind or entity
// type, and the status; empty for all), ordering and page.
struct PublicListFilters {
  std::string query;
  std::string kind;
  std::string status;
  SortRequest sort;
  PageBounds page;
};

PublicListFilters read_public_list_filters(const QueryParams& params, std::string_view kind_key) {
  PublicListFilters filters;
  filters.query = param_text(params, "q");
  filters.kind = choice_param(params, kind_key);
  filters.status = choice_param(params, "status");
  filters.sort = read_sort_request(params);
  filters.page = query_page_bounds(params);
  return filters;
}

}  // namespace

PageRows query_pages(Connection& con, const QueryParams& params) {
  const PublicListFilters chosen = read_public_list_filters(params, "kind");
  Filters filters;
  if (!chosen.kind.empty()) {
    filters.conditions.push_back("p.page_kind = ?");
    filters.values.emplace_back(chosen.kind);
  }
  if (!chosen.status.empty()) {
    filters.conditions.push_back("p.status = ?");
    filters.values.emplace_back(chosen.status);
  }
  static const SortWhitelist sorts = {
      {"page_kind", "p.page_kind COLLATE NOCASE"}, {"title", "p.title COLLATE NOCASE"},
      {"url", "p.url COLLATE NOCASE"},             {"last_seen_at", "p.last_seen_at"},
      {"text_preview", "p.title COLLATE NOCASE"},
  };
  const bool explicit_sort = sorts.contains(chosen.sort.key);
  const std::string columns = column_list(con, "public_pages", "p", "text");
  const std::string preview_text = ", substr(p.text, 1, 600) AS preview_text";

  auto run = [&](const std::string& select_extra, const std::string& from, const Filters& all_filters,
                 bool leading_and, const Params& head, const std::string& order) {
    Params values = head;
    values.insert(values.end(), all_filters.values.begin(), all_filters.values.end());
    Params page_values = values;
    page_values.emplace_back(static_cast<long long>(chosen.page.fetch_limit));
    page_values.emplace_back(static_cast<long long>(chosen.page.offset));
    std::string where = all_filters.where(leading_and);
    PageRows rows(fetch_records(con, "SELECT " + columns + select_extra + preview_text + from + where + order +
                                         " LIMIT ? OFFSET ?",
                                     page_values));
    rows.total_count = con.scalar_int("SELECT COUNT(*)" + from + where, values).value_or(0);
    return rows;
  };

  PageRows rows;
  bool searched = false;
  if (!chosen.query.empty()) {
    const std::string order = explicit_sort ? query_sort(chosen.sort, sorts, "") + ", bm25(public_page_fts), p.url"
                                            : std::string(" ORDER BY bm25(public_page_fts), p.last_seen_at DESC");
    try {
      rows = run(", snippet(public_page_fts, 2, '<mark>', '</mark>', ' \u2026 ', 16) AS snippet",
                 " FROM public_page_fts JOIN public_pages p ON p.rowid = public_page_fts.rowid"
                 " WHERE public_page_fts MATCH ?",
                 filters, true, {fts_query(chosen.query)}, order);
      searched = true;
    } catch (const DatabaseError& error) {
      if (!is_fts_expression_error(error)) throw;
    }
    if (!searched) {
      Filters fallback = filters;
      fallback.conditions.insert(fallback.conditions.begin(), "(p.title LIKE ? OR p.url LIKE ? OR p.text LIKE ?)");
      for (int i = 0; i < 3; ++i) fallback.values.insert(fallback.values.begin(), Param(like_pattern(chosen.query)));
      const std::string fallback_order =
          explicit_sort ? query_sort(chosen.sort, sorts, "") + ", p.url" : std::string(" ORDER BY p.last_seen_at DESC, p.url");
      rows = run(", '' AS snippet", " FROM public_pages p", fallback, false, {}, fallback_order);
    }
  } else {
    const std::string order =
        explicit_sort ? query_sort(chosen.sort, sorts, "") + ", p.url" : std::string(" ORDER BY p.last_seen_at DESC, p.url");
    rows = run(", '' AS snippet", " FROM public_pages p", filters, false, {}, order);
  }

  for (auto& row : rows.rows) {
    std::string snippet = record_text(row, "snippet");
    std::string source = snippet.empty() ? record_text(row, "preview_text") : snippet;
    row.erase("preview_text");
    row["text_preview"] = text::char_prefix(source, 600);
  }
  return rows;
}

// --- contact entities ---

PageRows query_entities(Connection& con, const QueryParams& params) {
  const PublicListFilters chosen = read_public_list_filters(params, "type");
  Filters filters;
  if (!chosen.query.empty()) {
    filters.conditions.push_back(
        "(e.name LIKE ? OR e.role LIKE ? OR e.organization LIKE ? OR e.address LIKE ? OR e.phone LIKE ? "
        "OR e.email LIKE ? OR e.raw_text LIKE ?)");
    for (int i = 0; i < 7; ++i) filters.values.emplace_back(like_pattern(chosen.query));
  }
  if (!chosen.kind.empty()) {
    filters.conditions.push_back("e.entity_type = ?");
    filters.values.emplace_back(chosen.kind);
  }
  if (!chosen.status.empty()) {
    filters.conditions.push_back("e.status = ?");
    filters.values.emplace_back(chosen.status);
  }
  static const SortWhitelist sorts = {
      {"name", "e.name COLLATE PERSONNAME"},
      {"mandant", "e.organization COLLATE NOCASE"},
      {"committee", "e.organization COLLATE NOCASE"},
      {"membership", "e.role COLLATE NOCASE"},
      {"collaboration_type", "e.role COLLATE NOCASE"},
      {"function", "e.role COLLATE NOCASE"},
      {"period", "e.first_seen_at"},
      {"source_url", "e.source_url COLLATE NOCASE"},
      {"status", "e.status COLLATE NOCASE"},
  };
  const std::string order = query_sort(chosen.sort, sorts, " ORDER BY e.entity_type, e.name") + ", e.unique_key";
  const std::string where = filters.where(false);
  Params page_values = filters.values;
  page_values.emplace_back(static_cast<long long>(chosen.page.fetch_limit));
  page_values.emplace_back(static_cast<long long>(chosen.page.offset));
  PageRows rows(fetch_records(con,
                              "SELECT " + column_list(con, "public_entities", "e", "raw_text") +
                                  ", substr(e.raw_text, 1, 400) AS text_preview FROM public_entities e" + where +
                                  order + " LIMIT ? OFFSET ?",
                              page_values));
  rows.total_count = con.scalar_int("SELECT COUNT(*) FROM public_entities e" + where, filters.values).value_or(0);
  for (auto& row : rows.rows)
    if (row["text_preview"].is_null()) row["text_preview"] = "";
  return rows;
}

std::string public_text_preview(std::string_view value, std::size_t limit) {
  static constexpr std::string_view NAVIGATION =
      "Startseite Kalender Organisation Mandatsträger Gremien Toggle navigation Rechercheauswahl";
  std::string cleaned = text::normalize_space(text::replace_all(text::normalize_space(value), NAVIGATION, ""));
  return text::char_prefix(cleaned, limit);
}

std::string query_param_value(std::string_view url, std::string_view key) { return query_string_value(url, key); }

std::string fts_query(std::string_view value) {
  static const text::Regex operators("\\b(and|or|not)\\b", text::Regex::IGNORECASE);
  static const text::Regex fts_syntax("[\\w\\s\"().:+\\-*/]*");
  static const text::Regex word("\\w+");
  std::string stripped = text::strip(value);
  if (stripped.empty()) return {};
  std::u32string typed = operators.sub(text::to_u32(stripped), [](const text::Match& match) {
    return text::to_u32(text::upper(match.group()));
  });
  if (fts_syntax.fullmatch(typed)) return text::to_u8(typed);
  std::vector<std::string> words;
  for (const auto& match : word.find_all(typed)) words.push_back(match.group());
  return text::join(words, " AND ");
}

Record document_to_dict(const Record& row, bool with_text_preview) {
  Record item = row.is_object() ? row : Record::object();
  if (!record_value_empty(record_field(item, "local_path")))
    item["download_url"] = "/api/document?id=" + record_text(item, "id");
  if (with_text_preview) {
    std::string snippet = record_text(item, "snippet");
    item["text_preview"] = text::char_prefix(snippet.empty() ? record_text(item, "text") : snippet, 500);
  } else {
    item["text_preview"] = "";
  }
  item["worklist_status"] = analysis::document_worklist_label(item);
  item["last_seen_at"] = format_display_timestamp(item.value("last_seen_at", Record(nullptr)));
  item.erase("text");
  return item;
}

}  // namespace quorvia::portal
