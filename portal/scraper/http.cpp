// The libcurl session behind every portal request and the polite retry schedule.
// The time-out works like a read time-out: connecting may take up to the limit, and
// a transfer is given up when no byte arrives for that long, so a large file that
// keeps flowing is never cut off half-way.
#include "portal/scraper/http.h"

#include <curl/curl.h>

#include "portal/scraper/curl_loader.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "portal/common/stop_request.h"
#include "portal/store/settings.h"
#include "portal/common/text.h"

namespace quorvia::portal {

namespace {

// libcurl's global set-up has to come before the first handle; the once flag keeps it to one run
// even when several threads open sessions together.
void init_curl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::mutex& limits_mutex() {
  static std::mutex m;
  return m;
}

// Hands out a reference to the shared limits, so it may only be used while limits_mutex() is held.
TransferLimits& limits_slot() {
  static TransferLimits limits;
  return limits;
}

// State of one request, shared by request() and the three libcurl callbacks. A callback can only
// tell libcurl to stop; the flags here record why, and request() reads them afterwards to choose
// between success and the fitting HttpError.
struct Transfer {
  const HttpRequestOptions* options = nullptr;
  HttpResponse* response = nullptr;
  long status_line = 0;
  // Set when the stop was wanted: skip_body, or a sink that returned false. request() then takes
  // the write error as success.
  bool stopped_by_us = false;
  // Limits of this request.
  std::uint64_t max_raw = 0;  // 0: none
  // Body bytes passed to on_write so far, counted only when a limit is set; 0 also marks the first
  // piece, when Content-Length is checked.
  std::uint64_t decoded = 0;
  bool too_large = false;
  // No byte for `idle_seconds` ends the request like a time-out.
  double idle_seconds = HTTP_TIMEOUT_SECONDS;
  // Starts below any real count, so the first progress call, even with 0 bytes, counts as a change
  // and starts the idle clock.
  curl_off_t last_received = -1;
  std::chrono::steady_clock::time_point last_change = std::chrono::steady_clock::now();
  bool idle = false;
};

// A German reason for a failed transfer; curl's own text only for rare failures.
std::string transfer_failure_text(CURLcode code, const char* detail) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "Rechnername nicht auflösbar";
    case CURLE_COULDNT_CONNECT:
      return "Verbindung nicht möglich";
    case CURLE_OPERATION_TIMEDOUT:
      return "keine oder zu langsame Antwort";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
      return "TLS-Verbindung fehlgeschlagen";
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      return "Übertragung abgebrochen";
    case CURLE_PARTIAL_FILE:
      return "Antwort unvollständig, die Verbindung wurde vorzeitig geschlossen";
    case CURLE_GOT_NOTHING:
      return "keine Antwort erhalten";
    case CURLE_TOO_MANY_REDIRECTS:
      return "zu viele Weiterleitungen";
    case CURLE_BAD_CONTENT_ENCODING:
      return "komprimierte Antwort nicht lesbar";
    default:
      return std::string("Übertragungsfehler (") + (detail && *detail ? detail : curl_easy_strerror(code)) + ")";
  }
}

// Rounds up to whole units of 2^20 bytes: 64 << 20 gives "64 MB", and a limit of 1 byte gives "1
// MB" rather than "0 MB".
std::string megabytes(std::uint64_t bytes) { return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MB"; }

std::string trim_ascii(std::string_view value) {
  std::size_t start = 0;
  std::size_t end = value.size();
  while (start < end && (value[start] == ' ' || value[start] == '\t' || value[start] == '\r' || value[start] == '\n')) {
    ++start;
  }
  while (end > start &&
         (value[end - 1] == ' ' || value[end - 1] == '\t' || value[end - 1] == '\r' || value[end - 1] == '\n')) {
    --end;
  }
  return std::string(value.substr(start, end - start));
}

// libcurl hands over one header line per call, without a terminating zero, hence the view with a
// length. Returning anything but `total` would abort the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t total = size * count;
  std::string_view line(data, total);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new answer begins (after a redirect or an interim answer): forget the old headers.
    t->response->headers.clear();
    // Takes the three characters after the first space: "HTTP/1.1 404 Not Found" gives 404. A line
    // without a space gives 0.
    std::size_t space = line.find(' ');
    t->status_line = space == std::string_view::npos ? 0 : std::atol(std::string(line.substr(space + 1, 3)).c_str());
    t->response->status = t->status_line;
    return total;
  }
  // The blank line that ends the headers has no colon and is passed over, as is a line starting
  // with a space or tab, which continues the header before it.
  std::size_t colon = line.find(':');
  if (colon != std::string_view::npos && colon > 0 && line[0] != ' ' && line[0] != '\t') {
    t->response->headers.emplace_back(trim_ascii(line.substr(0, colon)), trim_ascii(line.substr(colon + 1)));
  }
  return total;
}

// Returning fewer bytes than were offered makes libcurl end with CURLE_WRITE_ERROR. Each early
// return therefore sets a flag first, or request() would report a broken transfer.
std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t total = size * count;
  if (t->options->skip_body) {
    t->stopped_by_us = true;
    return 0;  // ends the transfer; reported as a write error and treated as success
  }
  if (t->max_raw > 0) {
    if (t->decoded == 0) {
      // An announced size beyond the limit is refused before anything is kept.
      auto announced = text::parse_int(t->response->header("Content-Length").value_or(""));
      if (announced && *announced > 0 && static_cast<std::uint64_t>(*announced) > t->max_raw) {
        t->too_large = true;
        return 0;
      }
    }
    // Content-Length gives the size before decompression, so a small announced answer can still
    // grow past the limit; this count stops it before the piece is stored or handed on. A body of
    // exactly the limit passes.
    t->decoded += total;
    if (t->decoded > t->max_raw) {
      t->too_large = true;
      return 0;
    }
  }
  // With a sink the response body stays empty. on_header has already set status and headers, so
  // the sink can judge the answer from its first piece.
  if (t->options->on_body) {
    if (!t->options->on_body(*t->response, std::string_view(data, total))) {
      t->stopped_by_us = true;
      return 0;
    }
    return total;
  }
  t->response->body.append(data, total);
  return total;
}

// libcurl calls this even while nothing arrives, which on_write cannot notice. A non-zero return
// aborts the transfer.
int on_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->max_raw > 0 && received > 0 && static_cast<std::uint64_t>(received) > t->max_raw) {
    t->too_large = true;
    return 1;
  }
  auto now = std::chrono::steady_clock::now();
  // Any change of the count restarts the clock. With a limit of 45 s and the last byte at 10 s,
  // the first call after 55 s ends the request.
  if (received != t->last_received) {
    t->last_received = received;
    t->last_change = now;
  } else if (std::chrono::duration<double>(now - t->last_change).count() > t->idle_seconds) {
    t->idle = true;
    return 1;
  }
  return 0;
}

}  // namespace

// Returns a copy, so the lock is not held during a transfer and a later change does not affect a
// request already running.
TransferLimits transfer_limits() {
  std::lock_guard<std::mutex> lock(limits_mutex());
  return limits_slot();
}

void set_transfer_limits(const TransferLimits& limits) {
  std::lock_guard<std::mutex> lock(limits_mutex());
  limits_slot() = limits;
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  std::string wanted = text::ascii_lower(name);
  for (const auto& [key, value] : headers) {
    if (text::ascii_lower(key) == wanted) return value;
  }
  return std::nullopt;
}

std::string HttpResponse::text() const { return text::sanitize_utf8(body); }

bool HttpResponse::may_be_html() const {
  const std::string type = text::ascii_lower(content_type().value_or(""));
  // "application/xhtml+xml" passes because it contains "html"; "application/pdf" does not.
  return type.empty() || type.find("html") != std::string::npos;
}

// libcurl keeps a pointer to the error buffer. As Impl lives on the heap, moving an HttpSession
// leaves the buffer where it is and the pointer stays valid.
struct HttpSession::Impl {
  CURL* curl = nullptr;
  std::string user_agent;
  char error[CURL_ERROR_SIZE] = {0};
  ~Impl() {
    // The handle is null when the constructor throws because curl_easy_init failed.
    if (curl != nullptr) curl_easy_cleanup(curl);
  }
};

HttpSession::HttpSession() : impl_(std::make_unique<Impl>()) {
  init_curl();
  impl_->curl = curl_easy_init();
  if (impl_->curl == nullptr) throw std::runtime_error("HTTP-Sitzung konnte nicht angelegt werden");
  impl_->user_agent = USER_AGENT();
  CURL* c = impl_->curl;
  curl_easy_setopt(c, CURLOPT_USERAGENT, impl_->user_agent.c_str());
  curl_easy_setopt(c, CURLOPT_COOKIEFILE, "");  // cookie engine on, cookies kept in memory only
  // libcurl unpacks compressed answers itself, so on_write sees and counts the unpacked bytes.
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  // Without this, libcurl may use signals for time-outs in name resolution, which does not go
  // together with several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 30L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, impl_->error);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
}

// Defaulted here and not in the header, because unique_ptr needs the complete Impl to delete it. A
// session that was moved from has no Impl and must not send requests.
HttpSession::~HttpSession() = default;
HttpSession::HttpSession(HttpSession&&) noexcept = default;
HttpSession& HttpSession::operator=(HttpSession&&) noexcept = default;

HttpResponse HttpSession::request(std::string_view url, const HttpRequestOptions& options) {
  CURL* c = impl_->curl;
  HttpResponse response;
  response.url = std::string(url);
  // Runs once per call, so under polite_get a sink is reset before each attempt and keeps nothing
  // of a failed one.
  if (options.on_start) options.on_start();
  Transfer transfer;
  transfer.options = &options;
  transfer.response = &response;
  transfer.max_raw = options.max_body_bytes;
  transfer.idle_seconds = options.timeout_seconds;
  const TransferLimits limits = transfer_limits();

  std::string url_text(url);
  curl_easy_setopt(c, CURLOPT_URL, url_text.c_str());
  if (options.method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else {
    // The handle remembers an earlier HEAD; both options are set so that this request fetches a
    // body again.
    curl_easy_setopt(c, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, options.follow_redirects ? 1L : 0L);
  // libcurl keeps options between requests of a handle, so every request sets its own agent.
  curl_easy_setopt(c, CURLOPT_USERAGENT,
                   options.user_agent.empty() ? impl_->user_agent.c_str() : options.user_agent.c_str());
  // At least 1 ms, because 0 would select libcurl's own default; 45.0 s becomes 45000.
  long timeout_ms = std::max(1L, static_cast<long>(std::llround(options.timeout_seconds * 1000.0)));
  long timeout_s = std::max(1L, static_cast<long>(std::ceil(options.timeout_seconds)));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
  // A trickle that stays below the minimum rate for the whole span fails like a time-out;
  // a pause without any byte is caught sooner by the progress check (the time-out).
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(std::max<std::uint64_t>(1, limits.min_bytes_per_second)));
  // Rounded up and at least 1, like the rate above, since 0 would switch the check off.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME,
                   std::max(1L, static_cast<long>(std::ceil(limits.slow_seconds))));
  (void)timeout_s;
  // libcurl calls the progress function only with this set to 0; without it, silence would not end
  // the request after idle_seconds.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  // The three data pointers lead to a local object of this call, so they must be set anew before
  // each transfer.
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  // Clears the text of an earlier failure, which transfer_failure_text could otherwise quote for
  // this one.
  impl_->error[0] = '\0';

  CURLcode code = curl_easy_perform(c);
  // Our own flags come before the libcurl code, which would show these stops only as a write error
  // or an aborted callback.
  if (transfer.too_large) {
    throw HttpError(HttpError::Kind::TooLarge, response.status, response.url,
                    "Antwort zu groß bei " + response.url + ": mehr als " + megabytes(transfer.max_raw));
  }
  if (transfer.idle) {
    throw HttpError(HttpError::Kind::Timeout, 0, response.url,
                    "Zeitüberschreitung bei " + response.url + ": keine Daten seit " +
                        std::to_string(static_cast<long>(std::lround(options.timeout_seconds))) + " s");
  }
  if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && transfer.stopped_by_us)) {
    std::string detail = transfer_failure_text(code, impl_->error);
    if (code == CURLE_OPERATION_TIMEDOUT) {
      throw HttpError(HttpError::Kind::Timeout, 0, response.url,
                      "Zeitüberschreitung bei " + response.url + ": " + detail);
    }
    // Only nothing listening at the address, or an address that does not resolve, leaves no doubt
    // that the portal is not there. A connection that was made and closed without an answer, or
    // whose answer broke off, may be one page's (a script that crashes) as well as the portal's.
    const bool no_portal = code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST ||
                           code == CURLE_COULDNT_RESOLVE_PROXY;
    throw HttpError(no_portal ? HttpError::Kind::Connection : HttpError::Kind::Broken, 0, response.url,
                    "Verbindungsfehler bei " + response.url + ": " + detail);
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // When libcurl has no status to report, the one on_header read from the status line stays.
  if (status != 0) response.status = status;
  char* effective = nullptr;
  curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &effective);
  response.final_url = effective != nullptr ? effective : response.url;
  return response;
}

HttpResponse HttpSession::get(std::string_view url, double timeout_seconds) {
  HttpRequestOptions options;
  options.timeout_seconds = timeout_seconds;
  return request(url, options);
}

HttpResponse HttpSession::head(std::string_view url, double timeout_seconds) {
  HttpRequestOptions options;
  options.method = "HEAD";
  options.timeout_seconds = timeout_seconds;
  return request(url, options);
}

void raise_for_status(const HttpResponse& response) {
  // Redirect statuses pass, which matters to requests with follow_redirects off.
  if (response.status >= 400) {
    throw HttpError(HttpError::Kind::Status, response.status, response.url,
                    "HTTP-Fehler " + std::to_string(response.status) + " bei " + response.url);
  }
}

namespace {

// With a polite delay of 1 s, attempt 2 waits 10 s and attempt 3 waits 15 s; with 20 s both wait
// 20 s.
double retry_pause(double polite_delay, int attempt) { return std::max(polite_delay, 5.0 * attempt); }

// One line per retry, whatever `quiet` says: without it a portal that stopped answering
// looks like a scan that hangs for minutes.
void announce_retry(int attempt, int attempts, const std::string& reason, double pause) {
  // std::endl flushes, so the line is visible before the pause begins.
  std::cout << "Versuch " << attempt << " von " << attempts << " fehlgeschlagen: " << reason
            << ". Nächster Versuch in " << fmt::format("{:g}", pause) << " s." << std::endl;
}

}  // namespace

HttpResponse polite_get(HttpSession& session, std::string_view url, double polite_delay, double timeout_seconds,
                        std::uint64_t max_body_bytes, const AnswerCheck& check) {
  HttpRequestOptions options;
  options.timeout_seconds = timeout_seconds;
  options.max_body_bytes = max_body_bytes;
  return polite_get(session, url, polite_delay, options, check);
}

HttpResponse polite_get(HttpSession& session, std::string_view url, double polite_delay,
                        const HttpRequestOptions& options, const AnswerCheck& check) {
  const int attempts = std::max(1, options.attempts);
  // The loop has no end condition: it is left by the return, or by the exception of the last
  // attempt.
  for (int attempt = 1;; ++attempt) {
    sleep_seconds(attempt == 1 ? polite_delay : retry_pause(polite_delay, attempt));
    try {
      HttpResponse response = session.request(url, options);
      // The long pause is taken here and the usual one at the top of the next round. With a polite
      // delay of 1 s, a 503 on attempt 1 announces 70 s: 60 here and 10 there. On the last attempt
      // the status falls through to raise_for_status.
      if ((response.status == 429 || response.status == 503) && attempt < attempts) {
        announce_retry(attempt, attempts,
                       "HTTP-Fehler " + std::to_string(response.status) + " bei " + std::string(url) +
                           " (Portal bittet um Pause)",
                       THROTTLE_PAUSE_SECONDS + retry_pause(polite_delay, attempt + 1));
        sleep_seconds(THROTTLE_PAUSE_SECONDS);
        continue;
      }
      raise_for_status(response);
      // The check may move the body out, so the response returned below can have an empty one. An
      // HttpError it throws is retried like a failed request; other exceptions leave at once.
      if (check) check(response);
      return response;
    } catch (const HttpError& error) {
      // Every other kind is retried, a plain 404 included; `throw;` passes on the error of the
      // last attempt unchanged.
      if (error.kind() == HttpError::Kind::TooLarge || attempt >= attempts) throw;
      announce_retry(attempt, attempts, error.what(), retry_pause(polite_delay, attempt + 1));
    }
  }
}

}  // namespace quorvia::portal
