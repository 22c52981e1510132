// The link checker: asks the portal for every URL some public page links to and
// keeps one result per URL, with a count of consecutive "missing" answers so that a
// single 404 is told apart from a confirmed one. An address of the portal must answer as
// the portal's own, not with the web server's notice in its place (status 200): a page
// address is read and judged by is_portal_answer; a file is asked for its headers and read
// only as far as its first bytes decide (server_notice.h: an HTML page, or plain text that
// may be a notice). Addresses outside the portal are judged by status and headers.
#include <algorithm>
#include <exception>
#include <iostream>
#include <utility>

#include "portal/common/stop_request.h"
#include "portal/common/text.h"
#include "portal/store/db.h"
#include "portal/scraper/scraper.h"
#include "portal/scraper/server_notice.h"
#include "portal/store/settings.h"
#include "portal/store/url_scheme.h"

namespace quorvia::portal {

namespace {

constexpr double LINK_CHECK_TIMEOUT_SECONDS = 30.0;

// One request of a check, after the polite pause. With `read` the body of an answer that may be
// the web server's notice is read: an HTML page (or an answer without a type) as far as the page
// limit, which is enough to tell whose page it is, plain text as far as a notice goes. The body of
// any other answer is left unread, so that a file is never downloaded.
HttpResponse ask(SessionNetScraper& scraper, const std::string& url, const char* method, bool read) {
  sleep_seconds(scraper.polite_delay);
  HttpRequestOptions options;
  options.method = method;
  options.timeout_seconds = LINK_CHECK_TIMEOUT_SECONDS;
  options.follow_redirects = true;
  std::string body;
  if (read) {
    const std::uint64_t page_limit = transfer_limits().page_bytes;
    options.on_start = [&body] { body.clear(); };
    options.on_body = [&body, page_limit](const HttpResponse& head, std::string_view chunk) {
      const std::uint64_t limit = head.may_be_html() ? page_limit : is_plain_text(head) ? NOTICE_BYTES : 0;
      if (body.size() >= limit) return false;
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

// What the project holds of the file behind a portal address: the stored file of the document
// (a getfile.php address names it by its id), else the type the address answered with at its
// last good check.
KnownFile known_file(Connection& con, const Row& row) {
  const std::string url = row.str("url");
  if (url_script_name(url) == "getfile.php") {
    if (const std::optional<std::int64_t> id = extract_id(url, "id")) {
      if (const std::optional<Row> document =
              con.query_one("SELECT COALESCE(content_type, ''), COALESCE(filename, '') FROM documents WHERE id = ?",
                            {static_cast<long long>(*id)})) {
        KnownFile known{document->str_at(0), document->str_at(1)};
        if (!known.content_type.empty() || !known.filename.empty()) return known;
      }
    }
  }
  if (row.str("result") == "ok") return KnownFile{row.str("content_type"), ""};
  return {};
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
  // file name wait too: they do not show that the portal, rather than a web server in its place,
  // answers.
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

  // What the project holds of a file of the portal, to tell it from a notice in its place.
  const KnownFile known = portal && !page ? known_file(con, row) : KnownFile{};

  // The last answer received, or the last failure in transport when none came.
  std::optional<HttpResponse> answer;
  bool body_read = false;
  std::exception_ptr transport_failure;
  std::string transport_error;
  const auto send = [&](const char* method, bool read) {
    try {
      answer = ask(*this, check.url, method, read);
      body_read = read;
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
    } else if (portal && answer->ok()) {
      const FileAnswer told = file_answer(*answer, nullptr, known);
      if (told == FileAnswer::Html || told == FileAnswer::Unread) {
        // A file of the portal answered by an HTML page, or by what may be a notice: only its
        // first bytes tell whether the portal's software sent it or the web server's notice stands
        // in its place.
        answer.reset();
        send("GET", true);
      }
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
    if (page) {
      if (is_portal_answer(parse_fetched_page(std::move(*answer)))) {
        note_answered(check.url);
        return good(UrlCheck::Answer::Portal);
      }
    } else {
      switch (file_answer(*answer, body_read ? &answer->body : nullptr, known)) {
        case FileAnswer::File:
        case FileAnswer::Unread:
          // One that the answer names (Content-Disposition with a file name), as the portal's
          // downloads do, shows that the portal answers; a file without a name does not.
          return good(names_its_file(*answer) ? UrlCheck::Answer::Portal : UrlCheck::Answer::Unvouched);
        case FileAnswer::Html:
          if (is_portal_page(parse_fetched_page(std::move(*answer)))) return good(UrlCheck::Answer::Portal);
          break;
        case FileAnswer::Notice:
          break;
      }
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
