// The link checker: asks the portal for every URL some public page links to and
// keeps one result per URL, with a count of consecutive "missing" answers so that a
// single 404 is told apart from a confirmed one. A page of the portal is read and must
// be the portal's own: a maintenance page answered with status 200 in its place is no
// good answer. A file is asked for its headers only and read only when an HTML page
// comes in its place. Addresses outside the portal are judged by status and headers.
#include <algorithm>
#include <exception>
#include <iostream>
#include <utility>

#include "portal/common/stop_request.h"
#include "portal/common/text.h"
#include "portal/store/db.h"
#include "portal/scraper/scraper.h"
#include "portal/store/settings.h"
#include "portal/store/url_scheme.h"

namespace quorvia::portal {

namespace {

constexpr double LINK_CHECK_TIMEOUT_SECONDS = 30.0;

// One request of a check, after the polite pause. With `read_html` the body of an HTML answer
// (or one without a type) is read, as far as the page limit, which is enough to tell whose page
// it is; the body of any other answer is left unread, so that a file is never downloaded.
HttpResponse ask(SessionNetScraper& scraper, const std::string& url, const char* method, bool read_html) {
  sleep_seconds(scraper.polite_delay);
  HttpRequestOptions options;
  options.method = method;
  options.timeout_seconds = LINK_CHECK_TIMEOUT_SECONDS;
  options.follow_redirects = true;
  std::string body;
  if (read_html) {
    const std::uint64_t limit = transfer_limits().page_bytes;
    options.on_start = [&body] { body.clear(); };
    options.on_body = [&body, limit](const HttpResponse& head, std::string_view chunk) {
      if (!head.may_be_html()) return false;
      body.append(chunk.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), limit - body.size()))));
      return body.size() < limit;
    };
  } else {
    options.skip_body = true;
  }
  HttpResponse answer = scraper.http.request(url, options);
  answer.body = std::move(body);
  return answer;
}

void store_url_check(Connection& con, const UrlCheck& check) {
  const bool answered = check.status > 0;
  con.execute(
      "UPDATE url_checks SET last_checked_at = ?, status_code = ?, content_type = ?, result = ?, "
      "missing_checks = ?, missing_since = ?, last_error = ? WHERE url = ?",
      Params{check.checked_at, answered ? Param(static_cast<long long>(check.status)) : Param(),
             answered ? Param(check.content_type) : Param(), check.result,
             static_cast<long long>(check.missing_checks), check.missing_since, check.last_error, check.url});
}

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

  // The portal's addresses that failed wait until the portal is known to answer them (a later
  // address of their kind answers, or the probe after a few failures or at the end): a portal in
  // maintenance or gone must not leave every address "error" or counted missing, nor a page gone
  // for good taken for found again. The portal's files that answered in their own type without a
  // file name wait too: a maintenance notice sent as plain text answers a file's address so.
  HeldFailures failures(*this, HeldFailures::Subject::Pages);
  std::vector<UrlCheck> unvouched;
  const auto store_unvouched = [this, &unvouched] {
    for (const UrlCheck& check : unvouched) store_url_check(con, check);
    unvouched.clear();
  };
  for (int i = 1; i <= total; ++i) {
    const Row& row = rows[static_cast<std::size_t>(i - 1)];
    if (!quiet || i == 1 || i % progress_every == 0 || i == total) {
      std::cout << "Links: " << i << "/" << total << std::endl;
    }
    const std::string url = row.str("url");
    if (is_empty_calendar_candidate(url) || is_ignored_external_link(url, row.str("last_link_text"))) {
      con.execute("UPDATE url_checks SET result = 'ignored', last_checked_at = ?, last_error = NULL WHERE url = ?",
                  {now_iso(), url});
      con.commit();
      continue;
    }
    UrlCheck check = check_single_url(row);
    switch (check.answer) {
      case UrlCheck::Answer::Decided:
        store_url_check(con, check);
        break;
      case UrlCheck::Answer::Portal:
        failures.answered(url);
        store_unvouched();
        store_url_check(con, check);
        break;
      case UrlCheck::Answer::Unvouched:
        unvouched.push_back(std::move(check));
        break;
      case UrlCheck::Answer::Failed:
        try {
          std::rethrow_exception(check.failure);
        } catch (const std::exception& error) {
          // Once the portal is known to answer, the files that waited are known to be files too.
          failures.failed(error, url, [this, check, store_unvouched] {
            store_url_check(con, check);
            store_unvouched();
          });
        }
        break;
    }
    con.commit();
  }
  failures.finish();
  if (!unvouched.empty()) {
    // Unnamed files alone since the portal last answered: whether it still does, the probe tells.
    const std::size_t files = unvouched.size();
    confirm_portal_answers(std::to_string(files) + (files == 1 ? " Datei" : " Dateien") +
                               " ohne Dateinamen beantwortet, keine Seite des Portals",
                           url_script_name(unvouched.front().url));
    store_unvouched();
  }
  con.commit();
  return total;
}

UrlCheck SessionNetScraper::check_single_url(const Row& row) {
  UrlCheck check;
  check.url = row.str("url");
  check.checked_at = now_iso();
  check.missing_checks = row.int_or("missing_checks", 0);
  check.missing_since = row.text("missing_since");
  const bool portal = is_quorvia_url(check.url);
  const bool page = is_public_html_url(check.url);

  // The last answer received, or the last failure in transport when none came.
  std::optional<HttpResponse> answer;
  std::exception_ptr transport_failure;
  std::string transport_error;
  const auto send = [&](const char* method, bool read_html) {
    try {
      answer = ask(*this, check.url, method, read_html);
      return true;
    } catch (const HttpError& error) {
      transport_failure = std::current_exception();
      transport_error = error.what();
      return false;
    }
  };
  if (page) {
    // One GET that reads the page, in place of a HEAD, which cannot tell the portal's page from
    // a maintenance page.
    send("GET", true);
  } else {
    // HEAD first; a server that refuses it, or a HEAD without answer, is asked with GET.
    const bool headed = send("HEAD", false);
    if (!headed || answer->status == 403 || answer->status == 405 || answer->status == 501) {
      send("GET", portal);
    } else if (portal && answer->ok() && answer->may_be_html()) {
      // A file of the portal answered by an HTML page: only its body tells whether the portal's
      // software sent it or a maintenance page stands in its place.
      answer.reset();
      send("GET", true);
    }
  }

  if (answer) {
    check.status = answer->status;
    check.content_type = answer->content_type();
  }
  const auto good = [&check](UrlCheck::Answer told) {
    check.result = "ok";
    check.missing_checks = 0;
    check.missing_since.reset();
    check.answer = told;
    return check;
  };
  if (answer && answer->ok()) {
    if (!portal) return good(UrlCheck::Answer::Decided);
    if (!page && !answer->may_be_html()) {
      // A file in its own type. One that the answer names (Content-Disposition with a file name),
      // as the portal's downloads do, shows that the portal answers; a notice in plain text in
      // place of every address names none.
      const std::string disposition = text::ascii_lower(answer->header("Content-Disposition").value_or(""));
      return good(disposition.find("filename") != std::string::npos ? UrlCheck::Answer::Portal
                                                                     : UrlCheck::Answer::Unvouched);
    }
    if (is_portal_page(parse_fetched_page(std::move(*answer)))) {
      if (page) note_answered(check.url);
      return good(UrlCheck::Answer::Portal);
    }
    check.result = "error";
    check.last_error = "Unerwartete Antwort bei " + check.url + ": " + std::string(NOT_A_PORTAL_PAGE);
    check.failure =
        std::make_exception_ptr(HttpError(HttpError::Kind::Content, check.status, check.url, *check.last_error));
  } else if (!answer) {
    // No answer at all: whether the portal still answers decides whose failure it is.
    check.result = "error";
    check.last_error = transport_error;
    check.failure = transport_failure;
  } else {
    if (check.status == 404 || check.status == 410) {
      ++check.missing_checks;
      if (!check.missing_since) check.missing_since = check.checked_at;
      check.result = check.missing_checks >= 2 ? "missing_confirmed" : "missing_once";
    } else {
      check.result = "error";
    }
    check.last_error = "HTTP " + std::to_string(check.status);
    try {
      raise_for_status(*answer);
    } catch (const HttpError&) {
      check.failure = std::current_exception();
    }
  }
  if (portal) check.answer = UrlCheck::Answer::Failed;
  return check;
}

}  // namespace quorvia::portal
