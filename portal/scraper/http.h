// HTTP access to the portal: one libcurl session per user (connections reused,
// cookies kept in memory, redirects followed, USER_AGENT() on every request) and
// the polite retry schedule of the scraper. Its pauses go through the one replaceable
// pause of the process (common/stop_request.h), so tests check the schedule without waiting.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvia::portal {

inline constexpr double HTTP_TIMEOUT_SECONDS = 45.0;
inline constexpr int POLITE_ATTEMPTS = 3;
inline constexpr double THROTTLE_PAUSE_SECONDS = 60.0;

// What one answer may cost: a portal that sends a huge page, a compressed answer that
// inflates without end or a trickle of bytes must fail like any broken request instead
// of eating the memory or the time of a whole scan. Process-wide; tests lower them.
struct TransferLimits {
  // Caps on the bytes of a body as they arrive, after any decompression.
  std::uint64_t page_bytes = 64ull << 20;      // HTML pages (held in memory)
  std::uint64_t document_bytes = 1ull << 30;   // files behind getfile.php (streamed to disk)
  std::uint64_t min_bytes_per_second = 1024;   // slower than this ...
  double slow_seconds = 60.0;                  // ... for this long fails like a time-out
};
TransferLimits transfer_limits();
void set_transfer_limits(const TransferLimits& limits);

struct HttpResponse {
  long status = 0;
  std::string url;    // the URL as requested
  std::string final_url;  // after redirects
  std::vector<std::pair<std::string, std::string>> headers;  // of the final answer, in order
  std::string body;   // raw bytes (empty when the body was streamed or not read)

  // First header of that name (case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
  std::optional<std::string> content_type() const { return header("Content-Type"); }
  // The body read as UTF-8 whatever the answer declares (invalid bytes replaced).
  std::string text() const;
  bool ok() const { return status > 0 && status < 400; }
  // Whether the answer may be an HTML page: its type names HTML, or it declares none.
  bool may_be_html() const;
};

// A failed request: an answer of status 400 or above (`status()` set), no portal at the address
// (Connection: the connection refused, the address not resolved; `status()` 0), a time-out
// (`status()` 0), an answer that broke off or never came although the connection was made
// (Broken: closed or reset before or after the status line, as by a server whose page crashes),
// an answer beyond the transfer limits, or an answer whose content is not what the address must
// deliver (a maintenance page with status 200).
class HttpError : public std::runtime_error {
 public:
  enum class Kind { Status, Connection, Timeout, TooLarge, Content, Broken };
  HttpError(Kind kind, long status, std::string url, const std::string& message)
      : std::runtime_error(message), kind_(kind), status_(status), url_(std::move(url)) {}
  Kind kind() const { return kind_; }
  long status() const { return status_; }
  const std::string& url() const { return url_; }

 private:
  Kind kind_;
  long status_;
  std::string url_;
};

struct HttpRequestOptions {
  std::string method = "GET";  // "GET" or "HEAD"
  double timeout_seconds = HTTP_TIMEOUT_SECONDS;
  bool follow_redirects = true;
  // When set, the body is handed over piece by piece instead of being collected; the
  // response passed along carries status and headers. Return false to stop reading
  // (the request then ends without error).
  std::function<bool(const HttpResponse& head, std::string_view chunk)> on_body;
  // Called as each request starts, so that a body sink kept over several attempts
  // begins every attempt empty.
  std::function<void()> on_start;
  // Stop after the headers without reading the body (checks that need only the status).
  bool skip_body = false;
  // Largest body accepted (0: no limit), counted after decompression, so an answer that
  // inflates without end stops at the same cap. Beyond it: HttpError TooLarge.
  std::uint64_t max_body_bytes = 0;
  // Sent instead of the session's USER_AGENT() for this request only (empty: the session's).
  std::string user_agent;
  // polite_get only: how many attempts a failure gets (at least 1). A page whose failure is
  // known already (it failed at an earlier pass) is asked once, without the retry pauses.
  int attempts = POLITE_ATTEMPTS;
};

// One HTTP session: a libcurl easy handle whose connections and cookies live as long
// as the session. Not thread-safe; one per thread.
class HttpSession {
 public:
  HttpSession();
  ~HttpSession();
  HttpSession(HttpSession&&) noexcept;
  HttpSession& operator=(HttpSession&&) noexcept;
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  // Sends one request. Any status is returned; only connection failures and time-outs throw.
  HttpResponse request(std::string_view url, const HttpRequestOptions& options = {});
  HttpResponse get(std::string_view url, double timeout_seconds = HTTP_TIMEOUT_SECONDS);
  HttpResponse head(std::string_view url, double timeout_seconds = HTTP_TIMEOUT_SECONDS);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Throws HttpError when the status is 400 or above.
void raise_for_status(const HttpResponse& response);

// Looks at a successful answer (it may take the body); throws HttpError Content when the
// answer is not what the address must deliver.
using AnswerCheck = std::function<void(HttpResponse& answer)>;

// The polite GET: at most three attempts (the options' `attempts`); before attempt 1 a pause
// of `polite_delay`, before attempts 2 and 3 the larger of `polite_delay` and 5 s times the
// attempt number; a 429 or 503 on an attempt before the last adds a 60 s pause; a status of
// 400 or above, a connection failure, a time-out or an answer the check refuses on the last
// attempt is thrown.
// An answer beyond `max_body_bytes` is thrown at once: asking again brings the same.
// Each retry is announced on standard output with the attempt, the reason (naming the
// address) and the pause before the next attempt. Returns the first success.
HttpResponse polite_get(HttpSession& session, std::string_view url, double polite_delay,
                        double timeout_seconds = HTTP_TIMEOUT_SECONDS, std::uint64_t max_body_bytes = 0,
                        const AnswerCheck& check = {});
// The same with the request options of every attempt (a streamed body among them).
HttpResponse polite_get(HttpSession& session, std::string_view url, double polite_delay,
                        const HttpRequestOptions& options, const AnswerCheck& check = {});

}  // namespace quorvia::portal
