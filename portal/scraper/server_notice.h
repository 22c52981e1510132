// What a portal address must answer, and the web server's notice told apart from it. During
// maintenance, or when a script fails, the web server (or a proxy before it) answers the portal's
// addresses with a notice of its own, often with status 200: an HTML page, or a few lines of plain
// text. Taken for the answer, such a notice replaced stored files and pages. This is the one home
// of the rule for files, asked by the scraper's download, the single-document download and the
// link check, and of the names of the scripts the portal builds its pages with, asked by the
// portal-page check (SessionNetScraper::is_portal_answer). Whether a page wears the portal's frame
// is the scraper's (portal_watch.cpp); what each caller does with a notice is its own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvia::portal {

struct HttpResponse;

// Why a file download was refused (the German texts stored after "Downloadfehler: ").
inline constexpr std::string_view HTML_INSTEAD_OF_FILE = "Das Portal lieferte eine HTML-Seite statt der Datei.";
inline constexpr std::string_view NOTICE_INSTEAD_OF_FILE =
    "Das Portal lieferte einen Hinweistext statt der Datei (Wartungs- oder Fehlermeldung?).";

// A web server's notice is shorter than this. The first bytes of a file's answer, held back until
// they tell whether it is the file at all, are as many.
inline constexpr std::size_t NOTICE_BYTES = 4096;

// Whether `script` (url_script_name: lower-case, "si0057.php") is one the portal builds its pages
// with, every one of which answers HTML in the portal's frame: the scripts named by two letters
// and four digits (si0040.php, si0057.php, to0045.php, to0050.php, vo0050.php, kp0041.php,
// kp0050.php, pe0051.php, gr0040.php, gr0054.php, ...), the start page info.php and the search
// recherche.php. The portal's other addresses (getfile.php, rssfeed.php, the calendar's iCal
// export yvcs.php, ...) answer types of their own.
bool is_page_script(std::string_view script);

// The media type of a Content-Type value: lower-case, without parameters ("text/plain" of
// "text/plain; charset=UTF-8"); empty for none.
std::string media_type(std::string_view content_type);

// Whether the answer names its file (Content-Disposition with a file name), as every download of
// the portal does and no notice of a web server.
bool names_its_file(const HttpResponse& answer);

// Whether an answer is plain text (text/plain), the type a web server sends its notices in
// besides HTML.
bool is_plain_text(const HttpResponse& answer);

// Whether bytes begin, after an optional byte-order mark and white space, with an HTML doctype
// or html element.
bool looks_like_html(std::string_view head);

// Whether a text reads as a web server's maintenance or error notice: shorter than NOTICE_BYTES,
// with the words of one ("Wartungsarbeiten", "vorübergehend nicht erreichbar", "Service
// Unavailable", "Fehler", ...).
bool reads_as_notice(std::string_view text);

// What the project holds of a file before asking for it again: its stored type and name (the
// documents row), or the type its address answered with last (the link check). Empty: nothing.
struct KnownFile {
  std::string content_type;
  std::string filename;
};

enum class FileAnswer {
  File,    // the portal's file: taken as it comes
  Html,    // an HTML page in place of the file (the web server's, or the portal's own)
  Notice,  // the web server's notice in plain text in place of the file
  Unread,  // only the first bytes of the body tell (they were not read)
};

// Judges a successful answer at the address of a file, from its headers, the first bytes of its
// body (`head`: NOTICE_BYTES of it or all of a shorter one; nullptr when not read) and what is
// known of the file:
// - a file known as an HTML page is taken in whatever comes (the portal serves it so);
// - an answer whose type names HTML, or whose first bytes are an HTML document whatever type it
//   declares, is Html;
// - an answer that names its file (Content-Disposition with a file name), as every download of
//   the portal does, is the file;
// - plain text without a name is a Notice where the file is known as another type (a stored PDF,
//   office file or image now answered by a text) or where it reads as one (reads_as_notice);
// - anything else (a PDF, an office file, an image, ...) is the file.
FileAnswer file_answer(const HttpResponse& answer, const std::string* head, const KnownFile& known);

}  // namespace quorvia::portal
