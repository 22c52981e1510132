// Document lists without search words stay fast at 100,000 documents only while SQLite can
// walk an index in the page's order: a sort of the filtered set, or a scan of the document
// rows (whose text sits before the sorted columns), costs seconds there; so does a total that
// gathers every matching appearance. These tests read the plans of the statements the document
// search really runs, so a schema or query change that brings the sort back fails here.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "portal/store/query_params.h"
#include "portal/read/search.h"
#include "portal/store/db.h"
#include "support/temp_project.h"

namespace {

using namespace quorvia::portal;
using quorvia::test_support::TempProject;

std::vector<std::string>* captured = nullptr;

int capture_statement(unsigned type, void*, void* statement, void*) {
  if (type == SQLITE_TRACE_STMT && captured) {
    const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
    if (sql) captured->push_back(sql);
  }
  return 0;
}

// The plan's detail lines of one statement (parameters unbound: the plan does not depend on them).
std::vector<std::string> plan_of(Connection& con, const std::string& sql) {
  std::vector<std::string> lines;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(con.handle(), ("EXPLAIN QUERY PLAN " + sql).c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sqlite3_errmsg(con.handle()) << "\n" << sql;
    return lines;
  }
  while (sqlite3_step(statement) == SQLITE_ROW)
    lines.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 3)));
  sqlite3_finalize(statement);
  return lines;
}

struct PlanCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> params;
};

void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }

class FilterOnlyPlan : public ::testing::TestWithParam<PlanCase> {};

TEST_P(FilterOnlyPlan, WalksAnIndexWithoutSortOrRowScan) {
  TempProject project;
  Connection con = project.connect();
  std::vector<std::string> statements;
  captured = &statements;
  sqlite3_trace_v2(con.handle(), SQLITE_TRACE_STMT, capture_statement, nullptr);
  query_documents(con, make_params(GetParam().params));
  sqlite3_trace_v2(con.handle(), 0, nullptr, nullptr);
  captured = nullptr;

  int checked = 0;
  for (const auto& sql : statements) {
    const bool page = sql.rfind("SELECT d.id FROM documents d", 0) == 0 ||
                      sql.rfind("SELECT d.id FROM document_context c", 0) == 0;
    const bool count = sql.rfind("SELECT COUNT(*) FROM documents d", 0) == 0 ||
                       sql.rfind("SELECT COUNT(*) FROM document_context", 0) == 0;
    if (!page && !count) continue;
    ++checked;
    for (const auto& line : plan_of(con, sql)) {
      // Sorting the rows of one equal key ("RIGHT PART OF ORDER BY") is cheap; sorting the set is not.
      if (page) {
        EXPECT_EQ(line.find("USE TEMP B-TREE FOR ORDER BY"), std::string::npos) << line << "\n" << sql;
      }
      // A count that gathers distinct documents in a temporary tree looks at every matching appearance.
      if (count) {
        EXPECT_EQ(line.find("TEMP B-TREE"), std::string::npos) << line << "\n" << sql;
        EXPECT_EQ(line.find("LIST SUBQUERY"), std::string::npos) << line << "\n" << sql;
      }
      if (line.rfind("SCAN d", 0) == 0 || line.rfind("SCAN c", 0) == 0 || line.rfind("SCAN m", 0) == 0) {
        EXPECT_NE(line.find("COVERING INDEX"), std::string::npos) << line << "\n" << sql;
      }
    }
  }
  EXPECT_EQ(checked, 2) << "page and count statement expected";
  if (checked != 2) for (const auto& sql : statements) ADD_FAILURE() << sql;
}

const PlanCase PLAN_CASES[] = {
    {"no_filter", {}},
    {"status", {{"status", "active"}}},
    {"status_deleted_by_title", {{"status", "deleted"}, {"sort", "title"}}},
    {"status_by_filename_desc", {{"status", "active"}, {"sort", "filename"}, {"dir", "desc"}}},
    {"status_by_text_status", {{"status", "active"}, {"sort", "text_status"}}},
    {"status_by_last_seen", {{"status", "active"}, {"sort", "last_seen_at"}}},
    {"status_by_publication_date", {{"status", "active"}, {"sort", "publication_date"}, {"dir", "asc"}}},
    {"by_preview", {{"sort", "text_preview"}}},
    {"mandant", {{"mandant", "Gemeinde Kelsand"}}},
    {"kind", {{"kind", "einladung"}}},
    {"kind_rest", {{"kind", "reste"}}},
    {"period", {{"period", "2018-2023"}}},
    {"mandant_status_by_title", {{"mandant", "Gemeinde Kelsand"}, {"status", "active"}, {"sort", "title"}}},
    {"kind_by_session_date", {{"kind", "niederschrift"}, {"sort", "session_date"}}},
    {"status_by_session_date_asc", {{"status", "active"}, {"sort", "session_date"}, {"dir", "asc"}}},
    {"mandant_by_context_mandant", {{"mandant", "Gemeinde Kelsand"}, {"sort", "mandant"}}},
    {"by_document_kind", {{"sort", "document_kind"}}},
    {"period_by_session_title", {{"period", "2018-2023"}, {"sort", "session_title"}}},
};

INSTANTIATE_TEST_SUITE_P(Pages, FilterOnlyPlan, ::testing::ValuesIn(PLAN_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
