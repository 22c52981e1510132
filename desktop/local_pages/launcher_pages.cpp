// The launcher and viewer pages. A launcher is two lines: the doctype, then the whole document
// on one line with an immediate refresh and, for browsers that ignore it on file pages, a link
// that a script clicks. Nothing here escapes the fragment: only characters that need no
// escaping are let through.
#include "desktop/local_pages/launcher_pages.h"

#include <nlohmann/json.hpp>
#include <string>

#include "pages/report_kit.h"
#include "portal/common/errors.h"
#include "portal/common/text.h"
#include "portal/store/document_store.h"

namespace quorvia::desktop {

namespace fs = std::filesystem;

namespace {

// The target goes unescaped into two attributes, the refresh address and the link, so callers must
// pass text without quotes, angle brackets or ampersands. Both callers meet this: one inserts a
// checked fragment, the other a number in decimal digits. Titles and link texts are literals.
std::string launcher_text(std::string_view target, std::string_view title, std::string_view link_text) {
  std::string page = "<!doctype html>\n";
  page += "<html lang=\"de\"><head><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" content=\"0;url=";
  page += target;
  page += "\"><title>";
  page += title;
  page += "</title></head><body><p><a id=\"jump\" href=\"";
  page += target;
  page += "\">";
  page += link_text;
  page += "</a></p><script>document.getElementById(\"jump\").click();</script></body></html>\n";
  return page;
}

// The first non-empty field of the row, as its cell text.
std::string first_text(const nlohmann::ordered_json& row, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    std::string value = text::strip(pages::field_text(row, key));
    if (!value.empty()) return value;
  }
  return {};
}

}  // namespace

// The ranges are spelled out so that the result does not depend on the locale and bytes of
// non-ASCII letters are refused. "doc-12" passes; "../x" fails at its first dot, which matters
// because the fragment becomes part of a file name. An empty fragment would name no target.
bool valid_local_fragment(std::string_view fragment) {
  if (fragment.empty()) return false;
  for (char c : fragment) {
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                         c == '-';
    if (!allowed) return false;
  }
  return true;
}

fs::path local_session_jump_page(const fs::path& index_html, std::string_view fragment) {
  if (!valid_local_fragment(fragment)) throw UserError("Ungültige lokale Sprungmarke.");
  // The launcher must lie in the same folder as the session page, because its target is a relative
  // address. Fragment "doc-12" writes _sprung-doc-12.html pointing to index.html#doc-12, and a
  // later jump to the same fragment uses the same file name.
  const fs::path launcher = index_html.parent_path() / ("_sprung-" + std::string(fragment) + ".html");
  const std::string target = "index.html#" + std::string(fragment);
  pages::write_file(launcher, launcher_text(target, "Fundstelle öffnen", "Zur markierten Fundstelle springen"));
  return launcher;
}

fs::path local_session_pdf_page(const fs::path& index_html, std::int64_t document_id) {
  if (document_id < 0) throw UserError("Ungültige lokale Dokumentkennung.");
  const std::string id = std::to_string(document_id);
  const fs::path launcher = index_html.parent_path() / ("_pdf-" + id + ".html");
  // The query comes before the fragment, as an address requires: for id 42 the target is
  // index.html?pdf=42#doc-42. Zero is accepted as an id; only negative ones are refused above.
  const std::string target = "index.html?pdf=" + id + "#doc-" + id;
  pages::write_file(launcher, launcher_text(target, "PDF öffnen", "PDF im internen Betrachter öffnen"));
  return launcher;
}

// Every check comes before the single write at the end, so a refused row leaves no page behind.
// Unlike the launchers, this page carries free text from the row, so its title and address are
// escaped.
fs::path local_document_viewer_page(const fs::path& project_root, const nlohmann::ordered_json& row) {
  const auto document_id = text::parse_int(pages::field_text(row, "document_id"));
  if (!document_id || *document_id < 0) throw UserError("Ungültige lokale Dokumentkennung.");
  const std::string stored = pages::field_text(row, "local_path");
  const auto file = portal::stored_project_file(stored, project_root);
  // With the error code, a file system error such as a denied folder counts as "not found" and
  // gives the message below instead of a file system exception.
  std::error_code ec;
  if (!file || !fs::is_regular_file(*file, ec))
    throw UserError("Lokale PDF-Datei nicht gefunden: " + (project_root / stored).string());
  std::string title = first_text(row, {"subject_title", "document_title"});
  if (title.empty()) title = file->filename().string();
  // Both the link and the frame put this address inside a quoted attribute, so a character such as
  // an ampersand in the file's address must be escaped for HTML after the address is built.
  const std::string address = pages::html_escape(pages::file_url(*file));
  const std::string heading = pages::html_escape(title);

  std::string page = "<!doctype html>\n<html lang=\"de\">\n<head>\n<meta charset=\"utf-8\">\n";
  page += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  page += "<title>" + heading + "</title>\n";
  page +=
      "<style>\n"
      "html,body{height:100%;margin:0;font-family:Segoe UI,Arial,sans-serif}\n"
      "body{display:grid;grid-template-rows:auto 1fr;background:#202725;color:#fff}\n"
      "header{padding:9px 14px;background:#134f48;display:flex;gap:16px;align-items:center}\n"
      "header strong{flex:1}\n"
      "header a{color:#fff}\n"
      "iframe{width:100%;height:100%;border:0;background:#fff}\n"
      "</style>\n</head>\n<body>\n";
  page += "<header><strong>" + heading + "</strong><a href=\"" + address + "\">PDF separat öffnen</a></header>\n";
  page += "<iframe title=\"PDF-Betrachter\" src=\"" + address + "\"></iframe>\n";
  page += "</body>\n</html>\n";
  // Each document id has its own folder, so opening the same document again writes to the same
  // path, with the row's current title and file.
  const fs::path target = project_root / "cache" / "document_pages" / std::to_string(*document_id) / "index.html";
  pages::write_file(target, page);
  return target;
}

}  // namespace quorvia::desktop
