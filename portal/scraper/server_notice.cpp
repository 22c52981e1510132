// The web server's notice told apart from the portal's files, and the scripts the portal builds
// its pages with. Pure rules over headers and first bytes: fetching, and what a refused answer
// changes, stay with the callers.
#include "portal/scraper/server_notice.h"

#include <array>

#include "portal/common/text.h"
#include "portal/scraper/http.h"

namespace quorvia::portal {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return c >= 'a' && c <= 'z'; }

bool names_html(std::string_view type) { return media_type(type).find("html") != std::string::npos; }

bool is_html_name(std::string_view filename) {
  const std::string name = text::ascii_lower(filename);
  return text::ends_with(name, ".html") || text::ends_with(name, ".htm");
}

}  // namespace

bool is_page_script(std::string_view script) {
  if (script == "info.php" || script == "recherche.php") return true;
  // "si0057.php": two letters, four digits.
  return script.size() == 10 && text::ends_with(script, ".php") && is_letter(script[0]) && is_letter(script[1]) &&
         is_digit(script[2]) && is_digit(script[3]) && is_digit(script[4]) && is_digit(script[5]);
}

std::string media_type(std::string_view content_type) {
  const std::size_t semicolon = content_type.find(';');
  return text::ascii_lower(text::strip(content_type.substr(0, semicolon)));
}

bool names_its_file(const HttpResponse& answer) {
  return text::ascii_lower(answer.header("Content-Disposition").value_or("")).find("filename") != std::string::npos;
}

bool is_plain_text(const HttpResponse& answer) {
  return media_type(answer.content_type().value_or("")) == "text/plain";
}

bool looks_like_html(std::string_view head) {
  if (head.substr(0, 3) == "\xEF\xBB\xBF") head.remove_prefix(3);
  while (!head.empty() && (head.front() == ' ' || head.front() == '\t' || head.front() == '\r' || head.front() == '\n')) {
    head.remove_prefix(1);
  }
  const std::string start = text::ascii_lower(head.substr(0, 14));
  return text::starts_with(start, "<!doctype html") || text::starts_with(start, "<html");
}

bool reads_as_notice(std::string_view body) {
  // The words web servers, proxies and hosters put in their notices, German and English.
  static constexpr std::array<std::string_view, 11> WORDS = {
      "wartung",          "maintenance", "vorübergehend",        "nicht erreichbar", "nicht verfügbar", "störung",
      "unavailable",      "fehler",      "error",                "forbidden",        "not found"};
  if (body.size() >= NOTICE_BYTES) return false;
  const std::string lowered = text::lower(text::sanitize_utf8(body));
  for (std::string_view word : WORDS)
    if (lowered.find(word) != std::string::npos) return true;
  return false;
}

FileAnswer file_answer(const HttpResponse& answer, const std::string* head, const KnownFile& known) {
  if (names_html(known.content_type) || is_html_name(known.filename)) return FileAnswer::File;
  const std::string type = answer.content_type().value_or("");
  if (names_html(type) || (head && looks_like_html(*head))) return FileAnswer::Html;
  // Without a type only the bytes tell an HTML page from a file.
  if (type.empty() && !head) return FileAnswer::Unread;
  if (names_its_file(answer)) return FileAnswer::File;
  if (media_type(type) != "text/plain") return FileAnswer::File;
  // Plain text the portal did not name: the notice in place of a file known as another type
  // (one stored without a type is known by its name), else whatever reads as a notice.
  const std::string known_type = media_type(known.content_type);
  const bool known_as_text = known_type == "text/plain" ||
                             (known_type.empty() && text::ends_with(text::ascii_lower(known.filename), ".txt"));
  if (!known_as_text && (!known_type.empty() || !known.filename.empty())) return FileAnswer::Notice;
  if (!head) return FileAnswer::Unread;
  return reads_as_notice(*head) ? FileAnswer::Notice : FileAnswer::File;
}

}  // namespace quorvia::portal
