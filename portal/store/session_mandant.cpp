// The one rule for a session's mandant in the stock and the scan scope, in C++ and in SQL.
// The scraper stores mandants without surrounding white space, so the C++ side's strip and
// SQLite's TRIM (blanks) give the same names for every stored session.
#include "portal/store/session_mandant.h"

#include "portal/common/text.h"

namespace quorvia::portal {

std::string session_mandant(std::string_view stored) {
  std::string name = text::strip(stored);
  return name.empty() ? std::string(NO_MANDANT) : name;
}

std::string session_mandant_sql(std::string_view column) {
  const std::string c(column);
  return "CASE WHEN TRIM(COALESCE(" + c + ", '')) = '' THEN " + no_mandant_sql() + " ELSE TRIM(" + c + ") END";
}

std::string no_mandant_sql() {
  return "'" + std::string(NO_MANDANT) + "'";
}

}  // namespace quorvia::portal
