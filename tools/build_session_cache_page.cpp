// Builds the local session page of one session: loads its rows through a read-only
// connection, renders the texts through session_protocol, lays out the page with its
// session page targets and writes index.html and manifest.json whole (builds of one
// session may overlap). Thumbnails and the removal of old page folders live here too.
#include "tools/build_session_cache_page.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <map>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "pages/embedded_assets.h"
#include "pages/report_kit.h"
#include "portal/common/errors.h"
#include "portal/common/paths.h"
#include "portal/common/regex.h"
#include "portal/common/text.h"
#include "portal/store/db.h"
#include "tools/session_protocol.h"

// build_page drives everything here: it settles the paths, clears aged folders, copies the rows
// into a SessionData, lets go of the database and only then renders thumbnails and markup.
// Documents are sorted into overlapping lists of pointers into that SessionData, so it must stay
// unchanged until the page is written. Agenda and protocol markup has to be finished before the
// list of contradictions, which searches it for anchors already set. Search entries are gathered
// alongside the markup and embedded as JSON whose targets are element ids. The format helpers
// return values they can't read unchanged or as an empty string, so odd data does not stop a
// build.
extern char** environ;

namespace quorvia::tools {
namespace fs = std::filesystem;
namespace {

using text::Regex;
std::string esc(std::string_view v) { return pages::html_escape(v); }
std::string trim(std::string_view v) { return text::strip(v); }

// One row of a query as field -> text ("" for NULL).
using Fields = std::map<std::string, std::string>;

// Fields are keyed by the column name of the result, so two columns of one name would overwrite
// each other; queries joining tables need aliases such as appearance_title beside title. The
// session id is the single bound value, so the SQL must hold exactly one placeholder.
std::vector<Fields> rows_of(portal::Connection& db, std::string_view sql, std::int64_t session_id) {
  std::vector<Fields> out;
  for (const portal::Row& row : db.query(sql, {session_id})) {
    Fields fields;
    for (std::size_t i = 0; i < row.size(); ++i) fields[row.columns()[i]] = row.str_at(i);
    out.push_back(std::move(fields));
  }
  return out;
}

// Owns the text behind the whole page. build_page keeps pointers to elements of docs and pairs
// contradictions with a second list by index, so neither vector may be resized or reordered once
// loaded.
struct SessionData {
  Fields session;
  std::vector<Fields> agenda;
  std::vector<Fields> docs;
  std::vector<Fields> attendance;
  std::vector<Fields> contradictions;
};

// Session, agenda and documents are required: a database error there reaches the caller, and an
// unknown id ends in a UserError. Only the attendance and contradiction queries may fail without
// ending the build.
SessionData load_session(portal::Connection& db, std::int64_t session_id) {
  SessionData data;
  auto session = rows_of(db,
                         "SELECT id, url, session_label, mandant, committee, room, session_date, publication_date, "
                         "start_time, end_time, last_seen_at, full_check_at, document_inventory_confirmed, raw_text "
                         "FROM sessions WHERE id = ?",
                         session_id);
  if (session.empty()) throw UserError(fmt::format("Sitzung {} nicht gefunden.", session_id));
  data.session = std::move(session.front());
  data.agenda = rows_of(db,
                        "SELECT id, sort_order, top_no, title, source_url, detail_text FROM agenda_items "
                        "WHERE session_id = ? ORDER BY sort_order, id",
                        session_id);
  // One row per appearance, not per document: a document attached to two agenda items comes twice
  // with the same doc_id. The IS NOT NULL term sorts as 0 or 1, which puts appearances without an
  // agenda item first; the id then keeps a stable order within an item.
  data.docs = rows_of(db,
                      "SELECT a.id AS appearance_id, a.agenda_top, a.kind, a.title AS appearance_title, "
                      "a.url AS appearance_url, d.id AS doc_id, d.title, d.filename, d.local_path, d.content_type, "
                      "d.size_bytes, d.text, d.text_status FROM document_appearances a "
                      "JOIN documents d ON d.id = a.document_id WHERE a.session_id = ? "
                      "ORDER BY a.agenda_top IS NOT NULL, lower(a.agenda_top), a.id",
                      session_id);
  // Older database formats may lack these tables or columns: the lists stay empty.
  try {
    data.attendance = rows_of(db,
                              "SELECT group_name, person_name, person_url, membership, collaboration_type, function "
                              "FROM session_attendance WHERE session_id = ? AND status = 'active' "
                              "ORDER BY sort_order, id",
                              session_id);
  } catch (const std::exception&) {
    data.attendance.clear();
  }
  try {
    // The LEFT JOIN keeps contradictions that belong to no document; their document fields are
    // then empty. Errors sort before warnings and both before the rest, and the page lists them in
    // this order.
    data.contradictions = rows_of(
        db,
        "SELECT c.contradiction_key, c.id, c.document_id, c.severity, c.category, c.summary, c.full_problem, "
        "c.match_text, c.evidence_left, c.evidence_right, c.source_url, d.title AS document_title, "
        "d.filename AS document_filename, d.local_path AS document_local_path FROM logical_contradictions c "
        "LEFT JOIN documents d ON d.id = c.document_id WHERE c.session_id = ? "
        "AND (c.visibility = 'main' OR c.visibility IS NULL OR c.visibility = '') "
        "ORDER BY CASE c.severity WHEN 'Fehler' THEN 0 WHEN 'Warnung' THEN 1 ELSE 2 END, c.category, c.id",
        session_id);
  } catch (const std::exception&) {
    data.contradictions.clear();
  }
  return data;
}

// Returns a reference into the map, or to one shared empty string for a missing key, so a missing
// column and a NULL look alike to callers. The reference holds only as long as the row does.
const std::string& get(const Fields& f, const std::string& key) {
  static const std::string empty;
  auto it = f.find(key);
  return it == f.end() ? empty : it->second;
}
// Picks the first field that is not blank and returns it untrimmed. The fallback comes back by
// reference too, so it must outlive the result: a string literal here would become a temporary and
// leave the caller with a dangling reference. That is why callers pass static strings.
const std::string& first_of(const Fields& f, std::initializer_list<const char*> keys, const std::string& fallback) {
  for (const char* key : keys) {
    if (!trim(get(f, key)).empty()) return get(f, key);
  }
  return fallback;
}

// A file the portal offers that was not downloaded yet (documents are stored only when looked
// at, or only for some mandants) has no type or name of its own; its portal address tells that
// it is a file, and its card and chips lead there until it is stored.
bool known_portal_file(const Fields& doc) {
  // Both type and file name must be blank. As soon as one of them is known, is_pdf judges by that
  // alone and the address no longer counts.
  return trim(get(doc, "content_type")).empty() && trim(get(doc, "filename")).empty() &&
         text::ascii_lower(get(doc, "appearance_url")).find("getfile.php") != std::string::npos;
}

// Any one sign is enough: a type such as application/pdf, a name such as Anlage.PDF, or an
// undownloaded portal file. The result decides on cards, chips and thumbnails, and
// classify_protocol builds on it.
bool is_pdf(const Fields& doc) {
  return text::lower(get(doc, "content_type")).find("pdf") != std::string::npos ||
         text::ends_with(text::lower(get(doc, "filename")), ".pdf") || known_portal_file(doc);
}
bool classify_protocol(const Fields& doc) {
  // The fields are joined with blanks so that the end of one and the start of the next can't form
  // a search word together. Matching is by substring, so "Protokollauszug" counts as well.
  const std::string joined = text::lower(get(doc, "kind") + " " + get(doc, "appearance_title") + " " +
                                         get(doc, "title") + " " + get(doc, "filename"));
  return is_pdf(doc) && (joined.find("niederschrift") != std::string::npos || joined.find("protokoll") != std::string::npos);
}

// Takes optional blanks around an optional minus and digits. The limit of 18 digits keeps
// std::stoll inside the 64-bit range, so it can't throw: " 42 " gives 42, while an empty text,
// "4a" or a 19-digit number gives nullopt.
std::optional<std::int64_t> whole_number(std::string_view value) {
  static const Regex re("^-?\\d{1,18}$");
  const std::string t = trim(value);
  if (!re.match(text::to_u32(t))) return std::nullopt;
  return std::stoll(t);
}

std::string now_iso() { return pages::export_timestamp(); }

// Escapes label and value itself, so callers hand in plain text; markup passed here would show up
// as text.
std::string fact(std::string_view label, std::string_view value) {
  return "<div class=\"fact\"><span>" + esc(label) + "</span><strong>" + esc(value) + "</strong></div>";
}

// The toolbar sticks to the top, hence the scroll-margin-top on jump targets: without it a
// jumped-to passage would end up beneath the bar. The sticky document column starts at 86px and
// gives up 104px of the window height, which leaves 18px free below it. Under 1080px the columns
// stack and the column scrolls with the page.
const char* PAGE_STYLE = R"CSS(
:root{--bg:#f6f3ed;--panel:#fff;--text:#151a1d;--muted:#6d6257;--line:#d9cdbd;--accent:#087d74;--head:#17453d;--warn:#b43c2f;--hl:#fff2a8}
*{box-sizing:border-box}body{margin:0;background:var(--bg);color:var(--text);font-family:"Segoe UI",Arial,sans-serif}
header{background:var(--head);color:#fff;padding:16px 24px}header a{color:#fff}h2,h3,h4,h5{color:var(--head)}
.toolbar{position:sticky;top:0;z-index:5;display:flex;gap:12px;align-items:center;padding:10px 24px;background:var(--bg);border-bottom:1px solid var(--line)}
.toolbar input{flex:1;padding:6px 8px}.layout{display:grid;grid-template-columns:minmax(0,1fr) 520px;gap:18px;padding:18px 24px}
section,aside{background:var(--panel);border:1px solid var(--line);border-radius:8px;padding:14px 18px;margin-bottom:18px}
aside{position:sticky;top:86px;max-height:calc(100vh - 104px);overflow:auto}
.facts{display:grid;grid-template-columns:repeat(4,1fr);gap:10px}.fact span{display:block;font-size:11px;text-transform:uppercase;color:var(--muted)}
.muted{color:var(--muted)}.top-item{display:grid;grid-template-columns:78px minmax(0,1fr);gap:12px;border-top:1px solid var(--line);padding:10px 0}
.top-copy{max-width:92ch}.doc-card{display:grid;grid-template-columns:184px minmax(0,1fr);gap:12px;border-top:1px solid var(--line);padding:10px 0}
.preview img{width:184px;height:252px;object-fit:cover}.doc-chip{display:inline-block;margin:2px 4px 2px 0;padding:2px 8px;border:1px solid var(--line);border-radius:12px;color:var(--accent);text-decoration:none}
.doc-chip span{font-size:11px;color:var(--muted);margin-right:4px}.protocol-top h4 span{display:inline-block;width:64px}.protocol-top-content{margin-left:74px}
.protocol-meta,.protocol-vote{background:#f3f0ea;border-left:3px solid var(--line);padding:4px 8px}.protocol-decision{font-weight:600}
.vote-anchor,.problem-anchor,.problem-entry,.problem-excerpt,.problem-source-anchor,.vote-fundstelle{scroll-margin-top:118px}.protocol-top{scroll-margin-top:112px}
.problem-source-anchor{background:var(--hl)}.hidden-by-search{display:none}.match{outline:2px solid var(--hl)}
.vote-focus{border-left:5px solid var(--warn);background:var(--hl);outline:1px solid rgba(180,60,47,.25)}
.problem-boxes{display:grid;grid-template-columns:1fr 1fr;gap:10px}.participants p{white-space:pre-line}
@media (max-width:1080px){.layout{grid-template-columns:1fr}aside{position:static;max-height:none}.toolbar{flex-direction:column;align-items:stretch}}
@media (max-width:720px){.layout{padding:12px}.facts{grid-template-columns:1fr 1fr}.top-item,.doc-card{grid-template-columns:1fr}.protocol-top-content{margin-left:0}.problem-boxes{grid-template-columns:1fr}.preview img{width:144px;height:198px}}
)CSS";

// The preview popover and the PDF viewer panel; the page script drives both.
const char* VIEWER_MARKUP =
    "<div id=\"previewPopover\" class=\"preview-popover\" aria-hidden=\"true\"><img id=\"previewPopoverImage\" "
    "alt=\"\"></div>\n"
    "<div id=\"pdfModal\" class=\"modal\" aria-hidden=\"true\"><div id=\"pdfPanel\" class=\"modal-panel\" "
    "role=\"dialog\" aria-labelledby=\"modalTitle\"><div id=\"pdfModalHead\" class=\"modal-head\"><span "
    "id=\"modalTitle\" class=\"modal-title\">PDF</span><div class=\"pdf-tools\" role=\"group\" "
    "aria-label=\"PDF-Ansicht steuern\">"
    "<button type=\"button\" class=\"pdf-tool\" id=\"pdfZoomOut\" title=\"PDF verkleinern\">\u2212</button>"
    "<span id=\"pdfZoomLabel\" class=\"pdf-zoom-label\">100 %</span>"
    "<button type=\"button\" class=\"pdf-tool\" id=\"pdfZoomIn\" title=\"PDF vergrößern\">+</button>"
    "<button type=\"button\" class=\"pdf-tool\" id=\"pdfFitWidth\" title=\"PDF an die Fensterbreite "
    "anpassen\">\u2194</button>"
    "<button type=\"button\" class=\"pdf-tool\" id=\"pdfFitPage\" title=\"Ganze PDF-Seite einpassen\">\u25A3</button>"
    "<button type=\"button\" class=\"pdf-tool\" id=\"minimizeModal\" title=\"PDF-Fenster minimieren\">_</button>"
    "<button type=\"button\" class=\"pdf-tool\" id=\"maximizeModal\" title=\"PDF-Fenster maximieren oder "
    "wiederherstellen\">\u25A1</button>"
    "<button type=\"button\" class=\"pdf-tool\" id=\"openPdfExternal\" title=\"PDF in einem eigenen "
    "Browserfenster öffnen\">\u2197</button>"
    "<button type=\"button\" class=\"pdf-tool\" id=\"closeModal\" title=\"PDF-Vorschau schließen\">\u2715</button>"
    "</div></div><div class=\"pdf-stage\"><iframe id=\"pdfFrame\" title=\"PDF-Dokument\" "
    "src=\"about:blank\"></iframe></div></div></div>\n";

}  // namespace

// --- display formats ---

std::string de_date(std::string_view value) {
  // The pattern covers the whole text, so blanks around a date make it pass through unchanged;
  // callers trim first.
  static const Regex re("^(\\d{4})-(\\d{2})-(\\d{2})$");
  const std::u32string t = text::to_u32(value);
  if (auto m = re.match(t)) {
    const int y = std::stoi(m->group(1)), mo = std::stoi(m->group(2)), d = std::stoi(m->group(3));
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    // Only real calendar days are turned round: 2024-02-29 becomes 29.02.2024, while 2023-02-29
    // and 1900-02-29 stay as they are, since 1900 is divisible by 100 but not by 400. The month is
    // checked before it indexes the table of days.
    if (y >= 1 && mo >= 1 && mo <= 12 && d >= 1 && d <= days[mo - 1] + (mo == 2 && leap ? 1 : 0)) {
      return m->group(3) + "." + m->group(2) + "." + m->group(1);
    }
  }
  return std::string(value);
}

namespace {
// Minutes since midnight, with blanks allowed around the colon: "18:30" gives 18 * 60 + 30 = 1110.
// Text of another form gives nullopt, which session_duration turns into an empty label.
std::optional<int> clock_minutes(std::string_view value) {
  static const Regex re("^\\s*(\\d{1,2})\\s*:\\s*(\\d{2})\\s*$");
  const std::u32string t = text::to_u32(value);
  auto m = re.match(t);
  if (!m) return std::nullopt;
  return std::stoi(m->group(1)) * 60 + std::stoi(m->group(2));
}
}  // namespace

std::string clock_time(std::string_view value) {
  static const Regex re("^\\s*(\\d{1,2})\\s*:\\s*(\\d{2})\\s*$");
  const std::u32string t = text::to_u32(value);
  // The trip through a number drops the leading zero of the hour, while the minutes keep theirs:
  // "09:05" becomes "9:05".
  if (auto m = re.match(t)) return std::to_string(std::stoi(m->group(1))) + ":" + m->group(2);
  return std::string(value);
}

std::string display_timestamp(std::string_view value) {
  // Seconds are optional; fractions and a zone suffix are matched only to be dropped. The clock
  // time is not converted to another zone: "2024-05-03T18:30:12.5+02:00" shows as "2024-05-03
  // 18:30:12".
  static const Regex re(
      "^(\\d{4}-\\d{2}-\\d{2})[T ](\\d{2}:\\d{2}(?::\\d{2})?)(?:\\.\\d+)?(?:Z|[+-]\\d{2}:?\\d{2})?$");
  const std::string t = trim(value);
  if (t.empty()) return {};
  const std::u32string t32 = text::to_u32(t);
  if (auto m = re.match(t32)) {
    std::string clock = m->group(2);
    // A time of five characters has no seconds; they are filled in so that all matched timestamps
    // look alike, "18:30" becoming "18:30:00".
    if (clock.size() == 5) clock += ":00";
    return m->group(1) + " " + clock;
  }
  // Text outside the pattern is still made readable as far as possible: each T becomes a blank,
  // and everything from the first plus sign on is cut off.
  std::string out = text::replace_all(t, "T", " ");
  if (auto plus = out.find('+'); plus != std::string::npos) out.resize(plus);
  return out;
}

std::string session_duration(std::string_view start, std::string_view end) {
  const auto a = clock_minutes(start), b = clock_minutes(end);
  if (!a || !b) return {};
  // The remainder in C++ keeps the sign, so a day is added and the remainder taken again. A
  // session from 19:00 to 00:30 gives 30 - 1140 = -1110, then 330 minutes, shown as 5:30. Equal
  // times give 0:00.
  const int minutes = ((*b - *a) % 1440 + 1440) % 1440;
  return fmt::format("{}:{:02d}", minutes / 60, minutes % 60);
}

std::string file_size_label(std::string_view size_bytes) {
  // Unreadable, missing, zero and negative sizes all end in an empty label instead of "0 KB".
  const auto size = whole_number(size_bytes).value_or(0);
  if (size <= 0) return {};
  if (size >= 1048576) {
    // Rounded to one decimal before formatting and then given a decimal comma: 1572864 bytes are
    // 1.5 and show as "1,5 MB". One byte below 1048576 is still in the KB branch and shows as
    // "1024 KB".
    const double mb = std::round(static_cast<double>(size) / 1048576.0 * 10.0) / 10.0;
    return text::replace_all(fmt::format("{:.1f}", mb), ".", ",") + " MB";
  }
  return fmt::format("{}", static_cast<std::int64_t>(std::nearbyint(static_cast<double>(size) / 1024.0))) + " KB";
}

std::string placeholder_svg(std::string_view label) {
  const std::string shown = label.empty() ? std::string("PDF") : text::char_prefix(label, 48);
  const std::string svg =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"220\" height=\"300\" viewBox=\"0 0 220 300\">"
      "<rect width=\"220\" height=\"300\" fill=\"#f4efe4\"/>"
      "<rect x=\"24\" y=\"22\" width=\"172\" height=\"256\" rx=\"6\" fill=\"#fff\" stroke=\"#d0c6b6\"/>"
      "<text x=\"110\" y=\"142\" text-anchor=\"middle\" font-family=\"Arial\" font-size=\"24\" font-weight=\"bold\" "
      "fill=\"#0d766e\">PDF</text><text x=\"110\" y=\"170\" text-anchor=\"middle\" font-family=\"Arial\" "
      "font-size=\"11\" fill=\"#554b40\">" +
      pages::html_escape(shown) + "</text></svg>";
  std::string encoded;
  // Works byte by byte, so a character of several UTF-8 bytes becomes several escapes: ü turns
  // into %C3%BC. The # of the colours has to become %23, because a bare # would start the fragment
  // of the URI and cut off the picture.
  for (unsigned char c : svg) {
    if (std::isalnum(c) || std::string_view("-_.~ =:/,").find(static_cast<char>(c)) != std::string_view::npos) {
      encoded += c == ' ' ? std::string("%20") : std::string(1, static_cast<char>(c));
    } else {
      encoded += fmt::format("%{:02X}", c);
    }
  }
  return "data:image/svg+xml;charset=utf-8," + encoded;
}

// --- project paths ---

fs::path default_project_root() {
  // An empty QUORVIA_HOME counts as unset. Without it the root is the folder above the one holding
  // the program, so /opt/app/bin/tool gives /opt/app; the current directory is the last resort.
  if (const char* home = std::getenv("QUORVIA_HOME"); home && *home) return fs::absolute(home);
  const fs::path exe = files::executable_path();
  if (!exe.empty()) return exe.parent_path().parent_path();
  return fs::current_path();
}

// The home shorthand has to be resolved first, since fs::absolute would take a leading ~ for an
// ordinary folder name below the current directory.
fs::path expand_path(const fs::path& p) { return fs::absolute(files::expand_home(p.string())); }

// --- cleanup ---

std::vector<fs::path> cleanup_old_caches(const fs::path& cache_root, int max_age_days) {
  std::vector<fs::path> removed;
  std::error_code ec;
  if (!fs::is_directory(cache_root, ec)) return removed;
  static const Regex session_folder("^\\d+$");
  // The days are widened to 64 bits before the multiplication, which would otherwise overflow an
  // int from 24856 days on. A limit of 30 days gives 2592000 seconds.
  const auto limit = fs::file_time_type::clock::now() - std::chrono::seconds(std::int64_t{max_age_days} * 86400);
  for (fs::directory_iterator it(cache_root, ec), end; !ec && it != end; it.increment(ec)) {
    // Each entry has its own error code, so a folder that can't be read or removed is skipped and
    // the loop goes on; only an error of the iteration itself, kept in ec, ends it.
    std::error_code entry_ec;
    // Only folders named by a session id: a wrong cache root never loses other folders.
    if (!it->is_directory(entry_ec) || it->is_symlink(entry_ec)) continue;
    if (!session_folder.match(text::to_u32(it->path().filename().string()))) continue;
    // The age is that of the folder itself, which changes when entries directly inside it are
    // added, renamed or removed, not when something changes inside thumbs. A folder exactly at the
    // limit is kept.
    const auto time = fs::last_write_time(it->path(), entry_ec);
    if (entry_ec || time >= limit) continue;
    fs::remove_all(it->path(), entry_ec);
    if (!entry_ec) removed.push_back(it->path());
  }
  return removed;
}

// --- thumbnails ---

namespace {
// Runs a program without a shell, output discarded, for at most `limit`; true on status 0.
bool run_quietly(const std::vector<std::string>& args, std::chrono::seconds limit) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  // The pointers borrow the strings in args, which must stay alive until the spawn call has
  // returned. The list needs its closing null pointer, because the callee gets no length.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  // Measured on the steady clock, so a change of the system time neither shortens nor stretches
  // the limit.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (true) {
    // WNOHANG returns 0 while the child is still running, which leads on to the deadline check and
    // a pause of 20 ms before the next look.
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0) return false;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      // The killed child still has to be waited for; otherwise it would remain as a zombie for as
      // long as this process lives.
      waitpid(pid, &status, 0);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A child ended by a signal has no exit status, so WIFEXITED is tested before the status is
  // read.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
}  // namespace

// Renders the first page with pdftoppm and falls back to magick if that run fails. Each may take
// up to 60 seconds, so a stubborn PDF can hold up the build for two minutes. False means no usable
// picture; the page then shows the placeholder.
bool render_pdf_preview(const fs::path& pdf, const fs::path& jpeg) {
  std::error_code ec;
  if (!fs::is_regular_file(pdf, ec)) return false;
  fs::create_directories(jpeg.parent_path(), ec);
  // Written under a temporary name and renamed on success, so a killed or failed run
  // never leaves a broken thumbnail that later builds would reuse.
  const fs::path temp = jpeg.parent_path() / (".tmp-" + std::to_string(getpid()) + "-" + jpeg.stem().string());
  // pdftoppm adds .jpg to the prefix it is given, so it gets temp, while magick and finish use the
  // full name. For doc_12.jpg and process 4711 that is .tmp-4711-doc_12.jpg.
  const fs::path temp_jpg = fs::path(temp.string() + ".jpg");
  // Shared end of both attempts: exit status 0 alone is not enough, the picture must exist and
  // hold at least one byte before it takes the final name. On failure the temporary file is
  // removed.
  const auto finish = [&]() {
    std::error_code e;
    if (!fs::is_regular_file(temp_jpg, e) || fs::file_size(temp_jpg, e) == 0) {
      fs::remove(temp_jpg, e);
      return false;
    }
    fs::rename(temp_jpg, jpeg, e);
    if (e) fs::remove(temp_jpg, e);
    return fs::exists(jpeg, e);
  };
  constexpr std::chrono::seconds limit(60);
  // -singlefile leaves the page number out of the output name; without it the file would not be
  // found under temp_jpg.
  if (run_quietly({"pdftoppm", "-f", "1", "-singlefile", "-jpeg", "-r", "105", pdf.string(), temp.string()}, limit)) {
    return finish();
  }
  // Clears what a failed or killed pdftoppm may have left, so that finish can't mistake it for the
  // output of magick.
  fs::remove(temp_jpg, ec);
  // magick counts pages from 0, so [0] is the same page as -f 1 above.
  if (run_quietly({"magick", "-density", "105", pdf.string() + "[0]", "-quality", "82", temp_jpg.string()}, limit)) {
    return finish();
  }
  fs::remove(temp_jpg, ec);
  return false;
}

// --- the page ---

fs::path build_page(std::int64_t session_id, const SessionPageOptions& options) {
  const fs::path root = options.project_root ? expand_path(*options.project_root) : default_project_root();
  const fs::path db_path = options.db_path ? expand_path(*options.db_path) : root / "data" / "quorvia.sqlite";
  const fs::path cache_root = options.cache_root ? expand_path(*options.cache_root) : root / "cache" / "session_pages";
  // Runs before this session's folder is created: an outdated folder of the same session goes as
  // well and is then built afresh, thumbnails included.
  if (options.cleanup_cache) cleanup_old_caches(cache_root, CACHE_MAX_AGE_DAYS);

  SessionData data;
  {
    // The connection lives only in this block. Rendering previews can take minutes, and the
    // database should not stay open for that long.
    portal::Connection db = pages::open_read_only(db_path);
    data = load_session(db, session_id);
  }
  const Fields& s = data.session;

  // Problems are kept twice: by document, so the text renderers can mark the passages, and in one
  // list in the order of data.contradictions, which the summary below relies on.
  std::map<std::int64_t, std::vector<PageProblem>> problems_by_doc;
  std::vector<PageProblem> problems;
  for (const Fields& c : data.contradictions) {
    PageProblem p{get(c, "contradiction_key"), get(c, "id"), get(c, "document_id"), get(c, "match_text"),
                  get(c, "summary")};
    // The copy for the map has to be made before p is moved into the list. A contradiction without
    // a numeric document id appears only in the list.
    if (auto id = whole_number(p.document_id)) problems_by_doc[*id].push_back(p);
    problems.push_back(std::move(p));
  }

  const fs::path folder = cache_root / std::to_string(session_id);
  fs::create_directories(folder / "thumbs");

  std::map<std::string, std::vector<const Fields*>> docs_by_top;
  // The lists overlap: a protocol is also in pdf_docs, since classify_protocol requires a PDF, and
  // a direct document may be in all three. The pointers lead into data.docs.
  std::vector<const Fields*> direct_docs, pdf_docs, protocol_docs;
  for (const Fields& d : data.docs) {
    if (trim(get(d, "agenda_top")).empty()) {
      direct_docs.push_back(&d);
    } else {
      // Trimming only decides whether the field is blank; the key is the stored text. It must
      // equal the top_label built further down character for character, or the document is missing
      // under its agenda item.
      docs_by_top[get(d, "agenda_top")].push_back(&d);
    }
    if (is_pdf(d)) pdf_docs.push_back(&d);
    if (classify_protocol(d)) protocol_docs.push_back(&d);
  }

  // Named by document id, so several appearances of one document share a thumbnail.
  auto thumb_of = [&](const Fields& d) { return folder / "thumbs" / ("doc_" + get(d, "doc_id") + ".jpg"); };
  if (options.render_previews) {
    for (const Fields* d : pdf_docs) {
      const auto file = pages::linkable_stored_file(root, get(*d, "local_path"));
      std::error_code ec;
      // An existing thumbnail is reused, be it from an earlier build or from another appearance of
      // the same document. Documents without a linkable stored file get none.
      if (file && !fs::exists(thumb_of(*d), ec)) render_pdf_preview(*file, thumb_of(*d));
    }
  }

  // Prefers the stored copy, linked relative to the page folder, and otherwise takes the portal
  // address. The result may be empty if safe_href yields nothing for that address.
  auto pdf_href = [&](const Fields& d) {
    if (auto file = pages::linkable_stored_file(root, get(d, "local_path"))) return pages::relative_href(folder, *file);
    return pages::safe_href(get(d, "appearance_url"));
  };
  // Static because first_of may return a reference to them, which chip and the loops below keep
  // using.
  static const std::string DOKUMENT = "Dokument", EMPTY;
  auto chip = [&](const Fields& d) {
    const std::string& kind = first_of(d, {"kind", "text_status"}, EMPTY);
    const std::string& label = first_of(d, {"appearance_title", "title", "filename", "kind"}, DOKUMENT);
    return "<a class=\"doc-chip\" data-doc-id=\"" + esc(get(d, "doc_id")) + "\" href=\"" + esc(pdf_href(d)) +
           "\" target=\"_blank\" rel=\"noopener\"><span>" + esc(kind) + "</span>" + esc(label) + "</a>";
  };

  // Blank parts are left out, so no separator is left hanging. A full heading reads like
  // "Bauausschuss · 03.05.2024 · 18:30-20:15"; with only one of the two times known, that one
  // stands alone.
  std::vector<std::string> heading_parts;
  if (!trim(get(s, "committee")).empty()) heading_parts.push_back(trim(get(s, "committee")));
  if (!trim(get(s, "session_date")).empty()) heading_parts.push_back(de_date(trim(get(s, "session_date"))));
  {
    std::vector<std::string> times;
    for (const char* key : {"start_time", "end_time"}) {
      if (!trim(get(s, key)).empty()) times.push_back(clock_time(get(s, key)));
    }
    if (!times.empty()) heading_parts.push_back(text::join(times, "-"));
  }
  const std::string heading = text::join(heading_parts, " · ");
  const std::string title = fmt::format("Sitzung {}: {}", session_id, heading);

  SessionTexts session_texts{get(s, "session_date"), get(s, "committee"), get(s, "raw_text")};
  std::vector<AttendanceEntry> attendance;
  for (const Fields& a : data.attendance) {
    attendance.push_back({get(a, "group_name"), get(a, "person_name"), get(a, "person_url"),
                          get(a, "collaboration_type"), get(a, "membership"), get(a, "function")});
  }
  std::vector<std::string> protocol_texts;
  for (const Fields* d : protocol_docs) protocol_texts.push_back(get(*d, "text"));
  const std::string participants = render_participants(attendance, session_texts, protocol_texts);

  nlohmann::ordered_json search = nlohmann::ordered_json::array();
  // target must be the id of an element on the page, as it tells the search where a hit leads.
  // body may hold far more than the page shows at that place.
  auto add_search = [&](const std::string& target, const char* kind, const std::string& label, const std::string& body) {
    search.push_back({{"target", target}, {"kind", kind}, {"label", label}, {"text", body}});
  };

  std::string agenda_html;
  for (const Fields& item : data.agenda) {
    // An item without a number is labelled by its position, so sort_order 3 gives "TOP 3". The
    // label is also the key for finding the item's documents.
    const std::string top_label = trim(get(item, "top_no")).empty() ? "TOP " + get(item, "sort_order") : get(item, "top_no");
    const std::string target = "top-" + (trim(get(item, "id")).empty() ? get(item, "sort_order") : get(item, "id"));
    const auto group = docs_by_top.find(top_label);
    const Fields* content = nullptr;
    if (group != docs_by_top.end()) {
      for (const Fields* d : group->second) {
        // The first attached document whose kind contains "vorlage" and that has text supplies the
        // text of the item; with several, the earliest appearance wins. It need not be a PDF.
        if (text::casefold(get(*d, "kind")).find("vorlage") != std::string::npos && !get(*d, "text").empty()) {
          content = d;
          break;
        }
      }
    }
    std::string text_html, shown;
    if (content) {
      std::vector<PageProblem> doc_problems;
      // contains is asked before the map is indexed, because operator[] would add an empty entry
      // for every document without problems.
      if (auto id = whole_number(get(*content, "doc_id")); id && problems_by_doc.contains(*id)) doc_problems = problems_by_doc[*id];
      text_html = render_agenda_text(get(*content, "text"), doc_problems, {}, session_texts);
      shown = get(*content, "text");
    } else {
      // The search gets the cleaned detail text, while render_agenda_text is given the stored one.
      shown = clean_detail_text(get(item, "detail_text"), session_texts);
      text_html = render_agenda_text(std::nullopt, {}, get(item, "detail_text"), session_texts);
    }
    const std::string& item_title = get(item, "title");
    add_search(target, "TOP", top_label + " " + item_title, top_label + " " + item_title + " " + shown);
    std::string chips;
    if (group != docs_by_top.end()) {
      for (const Fields* d : group->second) {
        // Only PDFs get a chip, so an item may show text from an attached document and still
        // report that there is no PDF.
        if (is_pdf(*d)) chips += chip(*d);
      }
    }
    if (chips.empty()) chips = "<span class=\"muted\">Keine PDF-Anlage zu diesem TOP im lokalen Bestand.</span>";
    const std::string source = pages::safe_href(get(item, "source_url"));
    agenda_html += "<article class=\"top-item searchable\" id=\"" + esc(target) + "\" data-search-target=\"" + esc(target) +
                   "\"><div class=\"top-number\">" + esc(top_label) + "</div><div class=\"top-body\"><h3>" +
                   esc(item_title) + "</h3><div class=\"top-copy\">" + text_html + "</div><div class=\"top-links\">" +
                   (source.empty() ? std::string()
                                   : "<a href=\"" + esc(source) + "\" target=\"_blank\" rel=\"noopener\">TOP beim Amt öffnen</a> ") +
                   chips + "</div></div></article>\n";
  }

  std::string cards_html;
  for (const Fields* d : pdf_docs) {
    const std::string& label = first_of(*d, {"appearance_title", "title", "filename"}, DOKUMENT);
    const std::string& kind = first_of(*d, {"kind"}, DOKUMENT);
    static const std::string SITZUNG = "Sitzung";
    const std::string& top = first_of(*d, {"agenda_top"}, SITZUNG);
    const std::string href = pdf_href(*d);
    std::error_code ec;
    // Looks at the disk and not at the render option, so thumbnails of earlier builds are used
    // even when previews are switched off for this one.
    const bool has_thumb = fs::exists(thumb_of(*d), ec);
    const std::string image = has_thumb ? "<img src=\"" + esc(pages::relative_href(folder, thumb_of(*d))) +
                                              "\" alt=\"Vorschau " + esc(label) + "\">"
                                        : "<img src=\"" + esc(placeholder_svg(label)) + "\" alt=\"PDF ohne Vorschau\">";
    const std::string source = pages::safe_href(get(*d, "appearance_url"));
    const std::string size = file_size_label(get(*d, "size_bytes"));
    cards_html += "<article class=\"doc-card searchable\" id=\"doc-" + esc(get(*d, "doc_id")) +
                  "\" data-search-target=\"doc-" + esc(get(*d, "doc_id")) +
                  "\"><button type=\"button\" class=\"preview\" title=\"Lokale PDF-Vorschau öffnen\" data-pdf=\"" +
                  esc(href) + "\" data-title=\"" + esc(label) + "\">" + image +
                  "<span>PDF anzeigen</span></button><div class=\"doc-meta\"><strong>" + esc(label) + "</strong><div>" +
                  esc(kind) + " · " + esc(top) + "</div><div>" + esc(get(*d, "filename")) + "</div><div>" + esc(size) +
                  " · Text: " + esc(get(*d, "text_status")) + "</div>" +
                  (source.empty() ? std::string()
                                  : "<a href=\"" + esc(source) + "\" target=\"_blank\" rel=\"noopener\">Quelle beim Amt</a>") +
                  "</div></article>\n";
    // The card shows only key data, but its search entry carries the full document text, so a hit
    // inside a PDF leads to its card.
    add_search("doc-" + get(*d, "doc_id"), "PDF", label,
               kind + " " + top + " " + label + " " + get(*d, "filename") + " " + get(*d, "text"));
  }

  std::string protocol_html;
  for (const Fields* d : protocol_docs) {
    std::vector<PageProblem> doc_problems;
    // Same lookup as for the agenda: passages are marked only in the document a contradiction
    // belongs to.
    if (auto id = whole_number(get(*d, "doc_id")); id && problems_by_doc.contains(*id)) doc_problems = problems_by_doc[*id];
    static const std::string EMPTY_TITLE;
    const std::string& summary = first_of(*d, {"appearance_title", "title"}, EMPTY_TITLE);
    protocol_html += "<details open class=\"protocol-card searchable\" id=\"protocol-" + esc(get(*d, "doc_id")) +
                     "\"><summary>" + esc(summary) + "</summary><div class=\"protocol-fold-body\">" +
                     render_protocol_document(get(*d, "text"), get(*d, "doc_id"), doc_problems) +
                     "<button type=\"button\" class=\"text-button\" title=\"Dieses Protokoll als PDF öffnen\" data-pdf=\"" +
                     esc(pdf_href(*d)) + "\" data-title=\"" + esc(summary) + "\">PDF anzeigen</button></div></details>\n";
  }
  if (protocol_html.empty()) {
    protocol_html = "<p class=\"muted protocol-empty\">Kein Protokoll/Niederschrift-Dokument erkannt.</p>";
  }

  {
    // The overview entry takes in the texts of all documents, agenda items and participants. This
    // also covers documents that are not PDFs and have no card, whose text might otherwise not be
    // found at all.
    std::vector<std::string> parts{get(s, "raw_text")};
    for (const Fields& d : data.docs) parts.push_back(get(d, "text"));
    for (const Fields& item : data.agenda) parts.push_back(get(item, "detail_text"));
    for (const Fields& a : data.attendance) {
      for (const char* key : {"group_name", "person_name", "membership", "collaboration_type", "function"}) {
        parts.push_back(get(a, key));
      }
    }
    add_search("session-overview", "Sitzung", heading, text::join(parts, " "));
  }
  // Read once, so that the footer and the manifest carry the same time.
  const std::string generated_at = now_iso();

  std::string direct_chips;
  for (const Fields* d : direct_docs) {
    if (is_pdf(*d)) direct_chips += chip(*d);
  }
  if (direct_chips.empty()) direct_chips = "<span class=\"muted\">Keine direkten Sitzungsdokumente.</span>";

  // Only these two parts can already hold the anchor of a problem, so both must be complete at
  // this point.
  const std::string placed = agenda_html + protocol_html;
  std::string problems_html;
  for (std::size_t i = 0; i < problems.size(); ++i) {
    // Relies on both lists having the same order and length; filtering one of them alone would
    // pair a problem with the wrong texts.
    const Fields& c = data.contradictions[i];
    const std::string target = problem_target_id(problems[i]);
    // Expects problem_target_id to return an id beginning with "problem-". From "problem-x1" the
    // key is "x1", and the entry itself gets the id "problem-summary-x1", distinct from that of
    // the marked passage.
    const std::string key = target.substr(std::string_view("problem-").size());
    // The id is escaped before the comparison because it is looked for in finished markup. If the
    // renderers placed no such anchor, the excerpt below takes the id itself, so the jump link has
    // a target either way and the id is not given out twice.
    const bool is_placed = placed.find("id=\"" + esc(target) + "\"") != std::string::npos;
    std::string link;
    if (auto file = pages::linkable_stored_file(root, get(c, "document_local_path"))) {
      link = pages::relative_href(folder, *file);
    } else {
      link = pages::safe_href(get(c, "source_url"));
    }
    // Both boxes are filled where possible: without evidence the left one falls back to the full
    // problem, the right one to the matched text.
    const std::string& evidence_left = first_of(c, {"evidence_left", "full_problem"}, EMPTY);
    const std::string& evidence_right = first_of(c, {"evidence_right", "match_text"}, EMPTY);
    const std::string& doc_name = first_of(c, {"document_title", "document_filename"}, EMPTY);
    problems_html += "<article class=\"problem-entry\" id=\"problem-summary-" + esc(key) +
                     "\"><div><span class=\"problem-severity\">" + esc(get(c, "severity")) + "</span> <strong>" +
                     esc(get(c, "summary")) + "</strong></div><p>" + esc(get(c, "full_problem")) +
                     "</p><div class=\"problem-boxes\"><div><h5>Aussage oder Abgleich A</h5><p>" + esc(evidence_left) +
                     "</p></div><div><h5>Aussage oder Quelle B</h5><p>" + esc(evidence_right) +
                     "</p></div></div><blockquote class=\"problem-excerpt\"" +
                     (is_placed ? std::string() : " id=\"" + esc(target) + "\"") + ">" + esc(get(c, "match_text")) +
                     "</blockquote><div class=\"problem-source\"><a href=\"#" + esc(target) +
                     "\">Zur markierten Fundstelle springen</a> · " + esc(doc_name) +
                     (link.empty() ? std::string()
                                   : " <a href=\"" + esc(link) + "\" target=\"_blank\" rel=\"noopener\">Betroffenes Dokument öffnen</a>") +
                     "</div></article>\n";
  }
  if (problems_html.empty()) {
    problems_html = "<p class=\"muted protocol-empty\">Keine regelbasiert erkannten Widersprüche für diese Sitzung.</p>";
  }

  // Three states: confirmed if the flag is "1", incomplete if a full check ran without confirming,
  // and unchecked if there is no time of a full check.
  const std::string inventory = get(s, "document_inventory_confirmed") == "1" ? "Bestätigt"
                                : !trim(get(s, "full_check_at")).empty()    ? "Unvollständig"
                                                                            : "Nicht geprüft";
  const std::string session_href = pages::safe_href(get(s, "url"));
  std::string html;
  // Only spares repeated reallocation while the page is put together in memory; the string may
  // grow beyond it.
  html.reserve(placed.size() + cards_html.size() + 65536);
  // The embedded stylesheet follows PAGE_STYLE, so on equal specificity its rules win. The title
  // is plain text up to here and is escaped at both places where it is used.
  html += "<!DOCTYPE html>\n<html lang=\"de\">\n<head>\n<meta charset=\"utf-8\">\n"
          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
          esc(title) + "</title>\n<style>" + PAGE_STYLE + std::string(pages::embedded_asset("session_page.css")) + "</style>\n</head>\n<body>\n<header><div>Sichtwerk der "
          "Bürgerinformationen des Amtes Ostrel-Kelsand (keine Zusammenarbeit mit dem Amt)</div><h1>" +
          esc(title) + "</h1><div>Lokale Sitzungsseite aus dem Cache. Quelle: " +
          (session_href.empty() ? std::string("Sitzung beim Amt öffnen")
                                : "<a href=\"" + esc(session_href) + "\" target=\"_blank\" rel=\"noopener\">Sitzung beim Amt öffnen</a>") +
          "</div></header>\n";
  html += "<div class=\"toolbar\"><label for=\"localSearch\">Diese Sitzung durchsuchen</label><input type=\"search\" "
          "id=\"localSearch\" placeholder=\"Text in Tagesordnung, Protokoll und Dokumenten suchen\"><span "
          "id=\"searchStatus\">" +
          fmt::format("Bereit · {} TOPs · {} PDF-Dokumente", data.agenda.size(), pdf_docs.size()) + "</span></div>\n";
  html += "<section id=\"searchResults\" hidden aria-live=\"polite\"><h2 id=\"searchResultsTitle\">Treffer mit "
          "Textzusammenhang</h2><ol id=\"searchResultsList\"></ol></section>\n<div class=\"layout\"><main>\n";
  // The two dates are trimmed because de_date expects the bare date, whereas the clock and
  // timestamp helpers cope with surrounding blanks themselves.
  html += "<section id=\"session-overview\" class=\"searchable\" data-search-target=\"session-overview\"><h2>Sitzungsdaten</h2>"
          "<div class=\"facts\">" +
          fact("Datum", de_date(trim(get(s, "session_date")))) + fact("Beginn", clock_time(get(s, "start_time"))) +
          fact("Ende", clock_time(get(s, "end_time"))) +
          fact("Dauer", session_duration(get(s, "start_time"), get(s, "end_time"))) + fact("Mandant", get(s, "mandant")) +
          fact("Gremium", get(s, "committee")) + fact("Raum", get(s, "room")) + fact("Sitzung", get(s, "session_label")) +
          fact("Zuletzt gesehen", display_timestamp(get(s, "last_seen_at"))) +
          fact("Veröffentlicht", de_date(trim(get(s, "publication_date")))) +
          fact("Vollständig geprüft", display_timestamp(get(s, "full_check_at"))) + fact("Dokumentbestand", inventory) +
          "</div><p><strong>Direkte Sitzungsdokumente:</strong> " + direct_chips + "</p></section>\n";
  html += "<section><h2>Protokoll / Niederschrift</h2>" + protocol_html + "</section>\n";
  html += "<section class=\"participant-section\"><details open class=\"participant-fold\"><summary>Teilnehmer</summary>" +
          participants + "</details></section>\n";
  html += "<section id=\"logical-problems\"><h2>Logische Widersprüche und Prüfhinweise</h2>" + problems_html + "</section>\n";
  // agenda_html goes in as it is: its parts were escaped or rendered when it was built, and
  // escaping it again would show the tags as text.
  html += "<section><h2>Tagesordnung und TOP-Texte</h2>" + agenda_html + "</section>\n</main>\n";
  html += "<aside aria-label=\"Dokumente\"><h2>Dokumente</h2>" + cards_html + "</aside>\n</div>\n";
  html += "<footer>Erzeugt am " + esc(generated_at) + ". Cache-Regel: lokale Sitzungsseiten werden nach " +
          std::to_string(CACHE_MAX_AGE_DAYS) +
          " Tagen entfernt. Originaldokumente bleiben in der bestehenden Dokumentablage.</footer>\n";
  // Viewer markup and search data come before the script, so both are already in the document when
  // the script runs.
  html += VIEWER_MARKUP;
  // The data sits inside a script element, where a raw closing tag in some document text would end
  // the block early; hence json_for_html instead of a plain dump.
  html += "<script type=\"application/json\" id=\"searchData\">" + pages::json_for_html(search, -1) + "</script>\n";
  html += "<script>\n";
  html += pages::embedded_asset("session_page.js");
  html += "</script>\n</body>\n</html>\n";

  const fs::path index = folder / "index.html";
  pages::write_file(index, html);
  // Written after the page, so in a fresh folder a manifest means that index.html was written
  // before it. The counts are the same ones the toolbar shows, with the protocols added.
  nlohmann::ordered_json manifest = {
      {"session_id", session_id},
      {"session_url", get(s, "url")},
      {"generated_at", generated_at},
      {"cache_max_age_days", CACHE_MAX_AGE_DAYS},
      {"agenda_items", data.agenda.size()},
      {"pdf_documents", pdf_docs.size()},
      {"protocol_documents", protocol_docs.size()},
      {"index_path", index.string()},
  };
  pages::write_file(folder / "manifest.json", pages::json_file_text(manifest, false));
  // Comes last, so the browser is not started on a page that is still being written.
  if (options.open_after) pages::open_with_default_handler(index.string());
  return index;
}

}  // namespace quorvia::tools
