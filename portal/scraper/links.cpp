// The link checker: asks the portal for every URL some public page links to and
// keeps one result per URL, with a count of consecutive "missing" answers so that a
// single 404 is told apart from a confirmed one. Answers are judged by status and
// headers alone; bodies are never read.
#include <iostream>

#include "portal/common/stop_request.h"
#include "portal/store/db.h"
#include "portal/scraper/scraper.h"
#include "portal/store/settings.h"
#include "portal/store/url_scheme.h"

namespace quorvia::portal {

namespace {

constexpr double LINK_CHECK_TIMEOUT_SECONDS = 30.0;

}  // namespace

int SessionNetScraper::check_link_urls(int limit, bool only_problematic, bool unchecked_only) {
  std::string sql = "SELECT * FROM url_checks";
  std::vector<std::string> conditions;
  if (only_problematic) conditions.emplace_back("result IN ('unverified', 'missing_once', 'missing_confirmed', 'error')");
  if (unchecked_only) conditions.emplace_back("last_checked_at IS NULL");
  for (std::size_t i = 0; i < conditions.size(); ++i) sql += (i == 0 ? " WHERE " : " AND ") + conditions[i];
  sql +=
      " ORDER BY CASE result WHEN 'missing_once' THEN 0 WHEN 'error' THEN 1 WHEN 'missing_confirmed' THEN 2 "
      "WHEN 'unverified' THEN 3 ELSE 4 END, last_checked_at IS NOT NULL, last_checked_at, url LIMIT ?";
  const std::vector<Row> rows = con.query(sql, {limit});
  const int total = static_cast<int>(rows.size());

  for (int i = 1; i <= total; ++i) {
    const Row& row = rows[static_cast<std::size_t>(i - 1)];
    if (!quiet || i == 1 || i % progress_every == 0 || i == total) {
      std::cout << "Links: " << i << "/" << total << std::endl;
    }
    const std::string url = row.str("url");
    if (is_empty_calendar_candidate(url) || is_ignored_external_link(url, row.str("last_link_text"))) {
      con.execute("UPDATE url_checks SET result = 'ignored', last_checked_at = ?, last_error = NULL WHERE url = ?",
                  {now_iso(), url});
    } else {
      check_single_url(row);
    }
    con.commit();
  }
  return total;
}

void SessionNetScraper::check_single_url(const Row& row) {
  const std::string url = row.str("url");
  const std::string checked_at = now_iso();
  long status = 0;
  std::optional<std::string> content_type;
  std::string transport_error;

  for (const char* method : {"HEAD", "GET"}) {
    sleep_seconds(polite_delay);
    HttpRequestOptions options;
    options.method = method;
    options.timeout_seconds = LINK_CHECK_TIMEOUT_SECONDS;
    options.follow_redirects = true;
    options.skip_body = true;
    try {
      HttpResponse response = http.request(url, options);
      status = response.status;
      content_type = response.content_type();
      bool retry_with_get = status == 403 || status == 405 || status == 501;
      if (!(method == std::string_view("HEAD") && retry_with_get)) break;
    } catch (const std::exception& e) {
      transport_error = e.what();
    }
  }

  std::int64_t missing_checks = row.int_or("missing_checks", 0);
  std::optional<std::string> missing_since = row.text("missing_since");
  std::optional<std::string> last_error;
  std::string result;
  if (status == 404 || status == 410) {
    ++missing_checks;
    if (!missing_since) missing_since = checked_at;
    result = missing_checks >= 2 ? "missing_confirmed" : "missing_once";
    last_error = "HTTP " + std::to_string(status);
  } else if (status > 0 && status < 400) {
    result = "ok";
    missing_checks = 0;
    missing_since.reset();
  } else if (status > 0) {
    result = "error";
    last_error = "HTTP " + std::to_string(status);
  } else {
    // No answer at all from an address of the portal: whether the portal still answers decides
    // between this address's failure and the portal's, which must not mark every address
    // checked ("error") and end the run as if it had checked them.
    if (is_quorvia_url(url)) confirm_portal_answers(transport_error, url_script_name(url));
    result = "error";
    last_error = transport_error;
  }

  con.execute(
      "UPDATE url_checks SET last_checked_at = ?, status_code = ?, content_type = ?, result = ?, "
      "missing_checks = ?, missing_since = ?, last_error = ? WHERE url = ?",
      Params{checked_at, status > 0 ? Param(static_cast<long long>(status)) : Param(), status > 0 ? Param(content_type) : Param(),
             result, static_cast<long long>(missing_checks), missing_since, last_error, url});
}

}  // namespace quorvia::portal
