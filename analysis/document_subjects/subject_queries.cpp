// Read queries over the subject tables: the paged document list of one register with its effective
// values, latest session, planning case completeness and stored evaluation; the subtype choices; the
// documents, deadlines and summary of planning cases. They only read; values the user typed are
// bound as parameters and orderings come from a fixed table.
#include <algorithm>
#include <map>
#include <span>
#include <unordered_map>

#include "analysis/document_subjects/document_subjects.h"
#include "portal/common/errors.h"
#include "portal/common/json_writer.h"
#include "portal/common/text.h"
#include "portal/store/db.h"
#include "portal/store/query_params.h"

namespace quorvia::analysis {
namespace {

using portal::Record;

// Latest appearance as in the evaluation source rows: publication (appearance, session, session
// date), then session date, then appearance id; absent dates last. Looked up per listed document
// through its appearances: numbering every document's appearances first costs seconds.
constexpr std::string_view LIST_CTE = R"SQL(
WITH cases AS (
    SELECT case_key, COUNT(*) AS document_count,
           COUNT(DISTINCT CASE WHEN component <> 'Sonstige Unterlage' THEN component END) AS component_count,
           group_concat(DISTINCT component) AS component_list
    FROM planning_document_cases GROUP BY case_key
),
rows AS (
    SELECT c.document_id, d.title AS document_title, d.filename, d.local_path, d.url, d.status, d.text_status,
           c.category,
           COALESCE(NULLIF(o.subtype, ''), c.subtype) AS subtype,
           COALESCE(NULLIF(o.stage, ''), c.stage) AS stage,
           COALESCE(NULLIF(o.subject_title, ''), c.subject_title) AS subject_title,
           c.evidence AS classification_evidence, COALESCE(o.note, '') AS override_note,
           CASE WHEN COALESCE(o.excluded, 0) = 1 THEN 'Ausgeblendet'
                WHEN o.document_id IS NOT NULL THEN 'Manuell' ELSE 'Automatik' END AS assignment,
           COALESCE(NULLIF(d.publication_date, ''), NULLIF(la.publication_date, ''),
                    NULLIF(ls.publication_date, '')) AS publication_date,
           ls.id AS session_id, ls.session_date, ls.mandant, ls.committee, ls.url AS session_url,
           COALESCE(NULLIF(ls.session_label, ''), NULLIF(ls.title, '')) AS session_label,
           p.case_key, p.case_label, p.component,
           COALESCE(k.document_count, 0) AS case_document_count,
           COALESCE(k.component_count, 0) AS component_count,
           COALESCE(k.component_list, '') AS component_list,
           COALESCE(e.status, 'Noch nicht bewertet') AS evaluation_status,
           COALESCE(e.summary, '') AS evaluation_summary,
           COALESCE(e.development, '') AS evaluation_development,
           COALESCE(e.issues, '') AS evaluation_issues,
           COALESCE(e.coverage, '') AS evaluation_coverage,
           COALESCE(e.evaluated_at, '') AS evaluated_at,
           COALESCE(o.excluded, 0) AS _excluded, o.document_id IS NOT NULL AS _overridden,
           e.status AS _evaluation_status, e.issue_count AS _issue_count
    FROM document_subject_classifications c
    JOIN documents d ON d.id = c.document_id
    LEFT JOIN document_subject_overrides o ON o.document_id = c.document_id AND o.category = c.category
    LEFT JOIN document_appearances la ON la.id = (
        SELECT a.id FROM document_appearances a JOIN sessions s ON s.id = a.session_id
        WHERE a.document_id = c.document_id
        ORDER BY COALESCE(NULLIF(a.publication_date, ''), NULLIF(s.publication_date, ''),
                          NULLIF(s.session_date, '')) DESC NULLS LAST,
                 NULLIF(s.session_date, '') DESC NULLS LAST, a.id DESC
        LIMIT 1)
    LEFT JOIN sessions ls ON ls.id = la.session_id
    LEFT JOIN planning_document_cases p ON p.document_id = c.document_id
    LEFT JOIN cases k ON k.case_key = p.case_key
    LEFT JOIN subject_document_evaluation_links v ON v.document_id = c.document_id AND v.category = c.category
    LEFT JOIN subject_entity_evaluations e ON e.category = v.category AND e.entity_key = v.entity_key
    WHERE c.category = ?
)
)SQL";

// Result columns of the list. The names with a leading underscore in the CTE are left out because
// they serve filters and ordering alone. component_list stays in, since query_subject_records
// computes completeness from it.
constexpr std::string_view LIST_COLUMNS =
    "document_id, document_title, filename, local_path, url, status, text_status, category, subtype, stage, "
    "subject_title, classification_evidence, override_note, assignment, publication_date, session_id, session_date, "
    "mandant, committee, session_url, session_label, case_key, case_label, component, case_document_count, "
    "component_count, component_list, evaluation_status, evaluation_summary, evaluation_development, "
    "evaluation_issues, evaluation_coverage, evaluated_at";

// Maps the sort names a request may use to SQL. A column or collation cannot be bound as a
// parameter, so the request value is used just as a lookup key and the text put into the statement
// comes from here. Some names sort by another column: evaluation_issues by the numeric count
// instead of its text, case_completeness by the component count because the percentage is computed
// after the query. evaluation_status uses the raw status, so rows without an evaluation are NULL,
// which SQLite places first ascending and last descending. case_label needs the PLANNINGCASE
// collation on the connection.
const std::map<std::string, std::string, std::less<>>& sort_keys() {
  static const std::map<std::string, std::string, std::less<>> keys = {
      {"publication_date", "publication_date"},
      {"session_date", "session_date"},
      {"subject_title", "subject_title COLLATE NOCASE"},
      {"subtype", "subtype COLLATE NOCASE"},
      {"stage", "stage COLLATE NOCASE"},
      {"mandant", "mandant COLLATE NOCASE"},
      {"committee", "committee COLLATE NOCASE"},
      {"session_label", "session_label COLLATE NOCASE"},
      {"document_title", "document_title COLLATE NOCASE"},
      {"filename", "filename COLLATE NOCASE"},
      {"status", "status COLLATE NOCASE"},
      {"assignment", "assignment COLLATE NOCASE"},
      {"case_label", "case_label COLLATE PLANNINGCASE"},
      {"component", "component COLLATE NOCASE"},
      {"case_document_count", "case_document_count"},
      {"case_completeness", "component_count"},
      {"evaluation_status", "_evaluation_status COLLATE NOCASE"},
      {"evaluation_summary", "evaluation_summary COLLATE NOCASE"},
      {"evaluation_development", "evaluation_development COLLATE NOCASE"},
      {"evaluation_issues", "_issue_count"},
  };
  return keys;
}

bool is_all(const std::string& value) { return portal::names_all(value); }

// (completeness, missing) of a component list as stored ("," joined).
std::pair<std::string, std::string> completeness(const std::string& component_list) {
  // Distinct known components found in the list; its size is the numerator of the percentage.
  std::vector<std::string> present;
  for (const auto& item : text::split(component_list, ",")) {
    std::string clean = text::strip(item);
    // Names outside PLANNING_COMPONENTS and repeats are dropped, so the share cannot exceed 100
    // percent. The test runs on the stripped name, so blanks around the commas do no harm.
    if (std::find(PLANNING_COMPONENTS.begin(), PLANNING_COMPONENTS.end(), clean) != PLANNING_COMPONENTS.end() &&
        std::find(present.begin(), present.end(), clean) == present.end())
      present.push_back(clean);
  }
  // Built by walking PLANNING_COMPONENTS, so the missing names come out in that fixed order
  // whatever order the database joined the present ones in.
  std::vector<std::string> missing;
  for (auto component : PLANNING_COMPONENTS)
    if (std::find(present.begin(), present.end(), component) == present.end()) missing.emplace_back(component);
  // Works in floating point, as an integer division would cut the fraction before rounding. With
  // six components, four present give 66.67 and are shown as "67 %"; an empty list gives "0 %" and
  // names every component as missing.
  auto percent = static_cast<std::int64_t>(
      text::round_half_even(static_cast<double>(present.size()) * 100.0 / static_cast<double>(PLANNING_COMPONENTS.size())));
  return {std::to_string(percent) + " %", text::join(missing, ", ")};
}

// Collects the complete result in memory. It sets no row limit of its own, so the size is up to
// the statement passed in.
std::vector<Record> records(portal::Connection& con, const std::string& sql, const portal::Params& params) {
  std::vector<Record> out;
  con.for_each(sql, params, [&](const portal::Row& row) {
    out.push_back(portal::record_from_row(row));
    return true;
  });
  return out;
}

}  // namespace

// An absent or empty parameter gives the fallback. A value made of blanks passes that test and is
// trimmed afterwards, so it comes back as an empty text and not as the fallback.
std::string subject_param(const portal::QueryParams& params, std::string_view key, std::string_view fallback) {
  auto value = portal::param_first(params, key);
  if (!value || value->empty()) return std::string(fallback);
  std::string trimmed = text::strip(*value);
  return trimmed;
}

// Returns the ids of all matching documents in display order, without paging. query_subject_page
// cuts its page from such a list and loads the wide columns for that page alone.
std::vector<std::int64_t> query_subject_ids(portal::Connection& con, const portal::QueryParams& params,
                                            std::string_view category) {
  // An unknown category is an error here, while query_subject_subtypes answers it with an empty
  // list.
  if (std::find(CATEGORIES.begin(), CATEGORIES.end(), category) == CATEGORIES.end())
    throw UserError("Unbekannte Dokumentgruppe.");

  // Conditions and bound values grow side by side, and the placeholders are positional: a
  // condition added here must append its values at the same point. The category comes first
  // because its placeholder stands inside LIST_CTE, ahead of the filter.
  std::vector<std::string> where;
  portal::Params values{std::string(category)};
  // One search text is compared with five columns, so it is bound five times; the count in the
  // loop must follow the number of placeholders in the condition. SQLite's LIKE ignores case for
  // ASCII letters by default, so umlauts have to match in case.
  if (std::string q = subject_param(params, "q"); !q.empty()) {
    where.push_back(
        "(subject_title LIKE ? OR subtype LIKE ? OR document_title LIKE ? OR filename LIKE ? OR "
        "classification_evidence LIKE ?)");
    for (int i = 0; i < 5; ++i) values.emplace_back("%" + q + "%");
  }
  // For these two keys a non-empty value is taken literally, with no word for "all". The key is
  // pasted into the SQL as a column name, which works because it comes from this fixed list and
  // not from the request.
  for (const char* key : {"mandant", "committee"}) {
    if (std::string value = subject_param(params, key); !value.empty()) {
      where.push_back(std::string(key) + " = ?");
      values.emplace_back(value);
    }
  }
  // Here a value that names all is treated like an absent one and adds no condition. The columns
  // are those of the CTE, so the filter sees the stage or subtype from an override where one is
  // set.
  for (const char* key : {"stage", "subtype"}) {
    if (std::string value = subject_param(params, key); !value.empty() && !is_all(value)) {
      where.push_back(std::string(key) + " = ?");
      values.emplace_back(value);
    }
  }
  // The fallback "all" makes a missing status mean no restriction.
  if (std::string status = subject_param(params, "status", "all"); !is_all(status)) {
    where.push_back("status = ?");
    values.emplace_back(status);
  }
  // The period is chosen by its label, and both ends of its range are included. A label not found
  // in PERIODS adds no condition. Once a period applies, documents without a session date drop
  // out, since a comparison with NULL is not true.
  const std::string period = subject_param(params, "period");
  for (const auto& entry : PERIODS) {
    if (entry.label != period) continue;
    where.push_back("session_date >= ? AND session_date <= ?");
    values.emplace_back(entry.date_from);
    values.emplace_back(entry.date_to);
  }
  // Without this parameter the active documents are listed, so excluded ones stay hidden until
  // asked for. A word that none of the branches knows adds no condition and lists the excluded
  // documents too.
  const std::string assignment = text::casefold(subject_param(params, "assignment", "active"));
  // The automatic branch needs no test of _excluded: that flag comes from the override row, and
  // the branch takes just documents without one. The manual branch has to test it, because an
  // excluded document has an override row as well.
  if (assignment == "aktiv" || assignment == "active")
    where.push_back("_excluded = 0");
  else if (assignment == "automatic" || assignment == "automatik")
    where.push_back("NOT _overridden");
  else if (assignment == "manual" || assignment == "manuell")
    where.push_back("_overridden AND _excluded = 0");
  else if (assignment == "excluded" || assignment == "ausgeblendet")
    where.push_back("_excluded = 1");

  std::string filter = where.empty() ? std::string() : " WHERE " + text::join(where, " AND ");
  // Descending is the default; a missing or unknown direction ends up there.
  const bool ascending = text::casefold(subject_param(params, "dir")) == "asc";
  const auto& keys = sort_keys();
  // An unknown or missing sort name leads to the newest publication first, and the requested
  // direction is then ignored.
  auto sort = keys.find(subject_param(params, "sort"));
  // The document id closes every order, so that paging through equal keys neither repeats nor skips rows.
  std::string order = sort == keys.end()
                          ? " ORDER BY publication_date DESC, document_id DESC"
                          : " ORDER BY " + sort->second + (ascending ? " ASC" : " DESC") + ", document_id DESC";

  // Only the id is selected: the view is merged into this statement, so a row's wide columns (the
  // evaluation texts, the document columns stored behind its text) are read for none of the rows
  // that are only sorted or counted.
  std::vector<std::int64_t> ids;
  con.for_each(std::string(LIST_CTE) + "SELECT document_id FROM rows" + filter + order, values,
               [&](const portal::Row& row) {
                 ids.push_back(row.int_or("document_id"));
                 return true;
               });
  return ids;
}

// Loads the list columns for the given ids and returns the records in the order of ids. The
// statement has no ORDER BY, so the order made by query_subject_ids is restored through the map.
std::vector<Record> query_subject_records(portal::Connection& con, std::string_view category,
                                          std::span<const std::int64_t> ids) {
  // Spares running the large CTE for an empty page.
  if (ids.empty()) return {};
  // Rows wait here by document id until they are put in order; emplace keeps the first row if an
  // id arrives twice.
  std::unordered_map<std::int64_t, Record> found;
  con.for_each(std::string(LIST_CTE) + "SELECT " + std::string(LIST_COLUMNS) +
                   " FROM rows WHERE document_id IN (SELECT value FROM json_each(?))",
               {std::string(category), text::json_int_array(ids)}, [&](const portal::Row& row) {
                 found.emplace(row.int_or("document_id"), portal::record_from_row(row));
                 return true;
               });
  std::vector<Record> rows;
  rows.reserve(found.size());
  // An id without a row, such as a document removed after the ids were read, is skipped. The
  // result can therefore be shorter than ids, and callers must not pair the two by position.
  for (const std::int64_t id : ids) {
    auto record = found.find(id);
    if (record == found.end()) continue;
    // The two computed fields exist for planning records alone; readers of other categories will
    // not find them.
    if (category == CATEGORY_PLANNING) {
      auto [percent, missing] = completeness(portal::record_text(record->second, "component_list"));
      record->second["case_completeness"] = percent;
      record->second["missing_components"] = missing;
    }
    // The record is moved out of the map, so ids must not repeat: a second occurrence would find a
    // record already emptied by the move.
    rows.push_back(std::move(record->second));
  }
  return rows;
}

// Takes the ordered ids from the caller, so pages cut from the same list fit together. The
// category must be the one the ids were queried with, otherwise the ids find no rows or rows of
// another register.
std::vector<Record> query_subject_page(portal::Connection& con, const portal::QueryParams& params,
                                       std::string_view category, std::span<const std::int64_t> ids) {
  // An unreadable limit or offset gives the first page of 200.
  portal::PageBounds page;
  auto parsed_limit = text::parse_int(subject_param(params, "limit", std::to_string(page.limit)));
  auto parsed_offset = text::parse_int(subject_param(params, "offset", "0"));
  // Both values have to be readable; one bad value discards the other too, so limit 50 with offset
  // "x" gives the default page and not 50 rows from the start.
  if (parsed_limit && parsed_offset) {
    // Out-of-range numbers are pulled to the nearest bound and not rejected: limit 0 becomes 1,
    // and an offset of -5 becomes 0.
    page.limit = std::clamp<std::int64_t>(*parsed_limit, 1, portal::MAX_UI_LIMIT);
    page.offset = std::max<std::int64_t>(*parsed_offset, 0);
    // Derived from the limit after clamping, so it has to be set again whenever the limit changes:
    // a limit of 50 gives 51.
    page.fetch_limit = page.limit + 1;
  }
  return query_subject_records(con, category, portal::ids_on_page(ids, page));
}

// Offers the effective subtypes as choices, so a subtype typed in an override appears and one
// replaced in all its documents disappears. Excluded documents contribute too, as the statement
// does not look at that flag.
std::vector<std::string> query_subject_subtypes(portal::Connection& con, std::string_view category) {
  std::vector<std::string> out;
  if (std::find(CATEGORIES.begin(), CATEGORIES.end(), category) == CATEGORIES.end()) return out;
  con.for_each(
      "SELECT DISTINCT COALESCE(NULLIF(o.subtype, ''), c.subtype) AS subtype FROM document_subject_classifications c "
      "LEFT JOIN document_subject_overrides o ON o.document_id = c.document_id AND o.category = c.category "
      "WHERE c.category = ? AND COALESCE(NULLIF(o.subtype, ''), c.subtype, '') <> '' ORDER BY subtype COLLATE NOCASE",
      {category}, [&](const portal::Row& row) {
        out.push_back(row.str("subtype"));
        return true;
      });
  return out;
}

// Documents of one case, oldest first; those without a date lead, because their missing date
// becomes an empty text. Excluded documents are left out here, whereas case_document_count in the
// list counts all rows of the case, so the two numbers can differ. A document also needs a
// planning classification to appear.
std::vector<Record> query_planning_case_documents(portal::Connection& con, std::string_view case_key) {
  // The shared join text has to supply the aliases la and l used in the select list, and it must
  // end in white space because WHERE is appended directly to it.
  return records(con,
                 "SELECT p.document_id, p.case_key, p.case_label, p.component, "
                 "COALESCE(NULLIF(o.subject_title, ''), c.subject_title) AS subject_title, "
                 "COALESCE(NULLIF(o.subtype, ''), c.subtype) AS subtype, COALESCE(NULLIF(o.stage, ''), c.stage) AS stage, "
                 "d.title AS document_title, d.filename, d.local_path, d.url, "
                 "COALESCE(NULLIF(d.publication_date, ''), NULLIF(la.publication_date, ''), "
                 "NULLIF(l.publication_date, '')) AS publication_date, "
                 "l.id AS session_id, l.session_date, l.mandant, l.committee, "
                 "COALESCE(NULLIF(l.session_label, ''), NULLIF(l.title, '')) AS session_label "
                 "FROM planning_document_cases p "
                 "JOIN documents d ON d.id = p.document_id "
                 "JOIN document_subject_classifications c ON c.document_id = p.document_id AND c.category = 'planning' "
                 "LEFT JOIN document_subject_overrides o ON o.document_id = p.document_id AND o.category = 'planning' " +
                     planning_latest_session_join("p.document_id") +
                     "WHERE p.case_key = ? AND COALESCE(o.excluded, 0) = 0 "
                     "ORDER BY COALESCE(NULLIF(d.publication_date, ''), NULLIF(la.publication_date, ''), "
                     "NULLIF(l.publication_date, ''), '') ASC, p.component COLLATE NOCASE, d.title COLLATE NOCASE",
                 {case_key});
}

// An empty case_key means the deadlines of all cases. A document can give several rows, one for
// each stored check, and a check without a session is kept with empty session columns. Overrides
// are not joined, so excluded documents are included.
std::vector<Record> query_planning_deadlines(portal::Connection& con, std::string_view case_key) {
  std::string sql =
      "SELECT p.case_key, p.case_label, s.session_date, COALESCE(NULLIF(s.session_label, ''), NULLIF(s.title, '')) "
      "AS session_label, s.mandant, s.committee, f.document_id, d.title AS document, d.local_path, f.rule_name, "
      "f.phrase, f.anchor_date, f.explicit_date, f.computed_date, f.status, f.note, f.context, f.checked_at "
      "FROM deadline_checks f "
      "JOIN planning_document_cases p ON p.document_id = f.document_id "
      "JOIN documents d ON d.id = f.document_id "
      "LEFT JOIN sessions s ON s.id = f.session_id";
  portal::Params params;
  if (!case_key.empty()) {
    sql += " WHERE p.case_key = ?";
    params.emplace_back(case_key);
  }
  // The date written in the document counts before the computed one, and the session date is the
  // last resort. Checks with none of the three come first, since SQLite sorts NULL lowest.
  sql += " ORDER BY COALESCE(NULLIF(f.explicit_date, ''), NULLIF(f.computed_date, ''), s.session_date) ASC, "
         "p.case_label COLLATE NOCASE";
  return records(con, sql, params);
}

// Mandant and evaluation are part of the grouping, so a case has several rows when the latest
// sessions of its documents belong to different mandants or its documents link to different
// evaluations. Document counts, session range and completeness then describe the single row, not
// the whole case.
std::vector<Record> query_planning_case_summary(portal::Connection& con) {
  std::vector<Record> rows = records(
      con,
      "SELECT p.case_key, p.case_label, COALESCE(l.mandant, '') AS mandant, COUNT(*) AS documents, "
      "MIN(l.session_date) AS first_session, MAX(l.session_date) AS last_session, "
      "COUNT(DISTINCT CASE WHEN p.component <> 'Sonstige Unterlage' THEN p.component END) AS component_count, "
      "COALESCE(group_concat(DISTINCT p.component), '') AS component_list, "
      "COALESCE(e.status, 'Noch nicht bewertet') AS evaluation_status, "
      "COALESCE(e.summary, '') AS evaluation_summary, COALESCE(e.development, '') AS evaluation_development, "
      "COALESCE(e.issues, '') AS evaluation_issues "
      "FROM planning_document_cases p " +
          planning_latest_session_join("p.document_id") +
          "LEFT JOIN subject_document_evaluation_links v ON v.document_id = p.document_id AND v.category = 'planning' "
          "LEFT JOIN subject_entity_evaluations e ON e.category = v.category AND e.entity_key = v.entity_key "
          "GROUP BY p.case_key, p.case_label, COALESCE(l.mandant, ''), e.status, e.summary, e.development, e.issues "
          "ORDER BY COALESCE(l.mandant, '') COLLATE NOCASE, p.case_label COLLATE PLANNINGCASE",
      {});
  // Edits the rows in place. The percentage is stored as "completeness" here but as
  // "case_completeness" in the document list, so a reader of one cannot take the other unchanged.
  for (auto& row : rows) {
    auto [percent, missing] = completeness(portal::record_text(row, "component_list"));
    row["completeness"] = percent;
    row["missing_components"] = missing;
  }
  return rows;
}

}  // namespace quorvia::analysis
