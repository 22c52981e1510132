// Loading fixture pages from a folder and synthesising a whole portal. The generated
// markup follows SessionNet 5 pages (smc-* classes, fact table, agenda table
// "smctablesitzung", document cards, attendance and membership tables) with German
// texts, umlauts, no-break spaces and the odd missing field, so the parsers meet the
// same shapes as on a live portal; like a live portal, every page's navigation links the
// RSS feed (rssfeed.php, application/rss+xml) and the calendar links each session's iCal
// export (yvcs.php?key=…&dstart=…, text/calendar).
#include "portal_site.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "pdf_writer.h"
#include "portal/common/text.h"

namespace quorvia::fixture {

namespace fs = std::filesystem;

// Keeps a whole portal in memory as two maps, pages by stem and files by number. They are filled
// from a folder of HTML files with an optional manifest, or by a generator that derives its
// content from a session count and a start year. page_stem() turns a requested script and its
// query into the key under which both sources store a page, so the key formats on the two sides
// must stay equal. PDF files are kept as text lines or a flag and turn into bytes when
// materialise() is called.
std::string FileEntry::materialise() const {
  // The flag has to be tested before the lines: generate() sets both on the second paper of a
  // session, and that paper must come out without text.
  if (pdf_blank) return pdf_without_text();
  if (!pdf_lines.empty()) return pdf_with_text(pdf_lines);
  return bytes;
}

// Lower-cases the script name, drops ".php" and appends the one query value that identifies the
// page; other parameters are ignored. "SI0057.php" with __ksinr=1003 gives "si0057_1003", and
// without that parameter just "si0057". Scripts not named below keep their bare stem whatever the
// query holds.
std::string page_stem(const std::string& script_in, const text::QueryValues& query) {
  std::string script = text::ascii_lower(script_in);
  std::string stem = text::ends_with(script, ".php") ? script.substr(0, script.size() - 4) : script;
  auto first = [&](const char* key) -> std::string {
    const std::string* v = text::first_query_value(query, key);
    return v == nullptr ? std::string() : *v;
  };
  auto with = [&](const std::string& value) { return value.empty() ? stem : stem + "_" + value; };
  if (stem == "si0040") {
    // Year and month count only as a pair; if either is missing, the bare stem leads to the page
    // that generate() fills with its latest month. A one-digit month is padded because the stored
    // keys use two digits: 2024 and 3 give "si0040_2024_03".
    std::string year = first("__cjahr");
    std::string month = first("__cmonat");
    if (year.empty() || month.empty()) return stem;
    if (month.size() == 1) month = "0" + month;
    return stem + "_" + year + "_" + month;
  }
  if (stem == "si0057" || stem == "to0045" || stem == "si0056") return with(first("__ksinr"));
  if (stem == "to0050") return with(first("__ktonr"));
  if (stem == "vo0050") return with(first("__kvonr"));
  if (stem == "gr0054" || stem == "kp0040" || stem == "si0046") return with(first("__kgrnr"));
  if (stem == "pe0051") return with(first("__kpenr"));
  // The export links also carry start, end, place and title, but the key alone selects the page.
  // Without a key the result is "yvcs", which generate() stores as an empty calendar.
  if (stem == "yvcs") return with(first("key"));
  // The period is a second, optional part of the key: person 105 with period 4 gives
  // "kp0050_105_wp4", without a period "kp0050_105". generate() stores pages under both forms.
  if (stem == "kp0050") {
    std::string out = with(first("__kpenr"));
    std::string period = first("__cwpnr");
    return period.empty() ? out : out + "_wp" + period;
  }
  return stem;
}

// Reads the HTML files directly inside the folder, not those in subfolders, and uses each file
// name without its extension as the page key. The name must therefore have the form page_stem()
// returns, including lower case. Entries already in the site stay unless the folder brings the
// same key. A missing folder throws.
void Site::load_folder(const fs::path& root) {
  if (!fs::is_directory(root)) throw std::runtime_error("Fixture-Ordner fehlt: " + root.string());
  for (const auto& entry : fs::directory_iterator(root)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".html") continue;
    // Binary mode keeps the bytes as they are on disk, with no line-end translation on platforms
    // that do one.
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    pages_[entry.path().stem().string()].body = buffer.str();
  }
  fs::path manifest = root / "portal.json";
  // The manifest is optional; without it the pages keep their default type and status, and no
  // files are added.
  if (!fs::exists(manifest)) return;
  std::ifstream in(manifest);
  // Malformed JSON throws out of this method, at a point where the HTML pages have already been
  // stored.
  nlohmann::json json = nlohmann::json::parse(in);
  // A missing section becomes an empty object, so its loop does nothing. Both sections are held in
  // named variables because items() only refers to the object it walks over; called on a
  // temporary, it could be left pointing at a destroyed one.
  const nlohmann::json pages = json.value("pages", nlohmann::json::object());
  const nlohmann::json files = json.value("files", nlohmann::json::object());
  for (const auto& [stem, entry] : pages.items()) {
    // Indexing creates the page if no HTML file supplied it, so the manifest alone can define a
    // page that has a status or type but an empty body. For a page already loaded, the body is
    // kept and just the named fields change.
    Page& page = pages_[stem];
    if (entry.contains("content_type")) page.content_type = entry["content_type"].get<std::string>();
    if (entry.contains("status")) page.status = entry["status"].get<int>();
  }
  for (const auto& [id, entry] : files.items()) {
    FileEntry file;
    // When an entry names several sources, later ones win: "text" replaces the bytes read here,
    // and the PDF lines or the blank flag take precedence over both in materialise(). A file that
    // can't be opened raises no error and leaves the bytes empty.
    if (entry.contains("file")) {
      std::ifstream f(root / entry["file"].get<std::string>(), std::ios::binary);
      std::stringstream buffer;
      buffer << f.rdbuf();
      file.bytes = buffer.str();
    }
    if (entry.contains("text")) file.bytes = entry["text"].get<std::string>();
    if (entry.contains("pdf_lines")) file.pdf_lines = entry["pdf_lines"].get<std::vector<std::string>>();
    file.pdf_blank = entry.value("pdf_blank", false);
    file.filename = entry.value("filename", "datei-" + id + ".pdf");
    file.content_type = entry.value("content_type", std::string("application/pdf"));
    file.disposition = entry.value("disposition", std::string("both"));
    // The JSON key has to begin with a number, since std::stoll throws on anything else. An entry
    // with an id already present replaces the earlier file.
    files_[std::stoll(id)] = std::move(file);
  }
}

// Returns null for an unknown stem. The pointer leads into the site's own map, so it must not
// outlive the site, and a later load or generate call may change the page behind it.
const Page* Site::page(const std::string& stem) const {
  auto it = pages_.find(stem);
  return it == pages_.end() ? nullptr : &it->second;
}

const FileEntry* Site::file(std::int64_t id) const {
  auto it = files_.find(id);
  return it == files_.end() ? nullptr : &it->second;
}

// ---------------------------------------------------------------------------
// Generator

namespace {

std::string esc(const std::string& value) { return text::html_escape(value, true); }

// Pads with a leading zero to two digits, 7 becoming "07"; longer numbers such as a year pass
// through uncut.
std::string two(int value) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", value);
  return buf;
}

struct Date {
  int y, m, d;
};

// Century years are leap years only when divisible by 400: 2000 is one, 1900 is not.
bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int month_days(int y, int m) {
  static constexpr std::array<int, 12> DAYS = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be 1 to 12, as it indexes the table directly after subtracting one.
  return m == 2 && leap(y) ? 29 : DAYS[static_cast<std::size_t>(m - 1)];
}
// Walks one day at a time, so month ends, leap days and the turn of the year need no special
// arithmetic: 30 January plus 3 passes the 31st and the 1st and ends on 2 February. A count of
// zero or less returns the date unchanged.
Date add_days(Date date, int days) {
  while (days-- > 0) {
    if (++date.d > month_days(date.y, date.m)) {
      date.d = 1;
      if (++date.m > 12) {
        date.m = 1;
        ++date.y;
      }
    }
  }
  return date;
}
std::string german(const Date& d) { return two(d.d) + "." + two(d.m) + "." + std::to_string(d.y); }
// Expects the clock as six digits, giving for example "20240108T180000". With no zone suffix,
// iCalendar reads this as local time.
std::string ical_stamp(const Date& d, const char* clock) {
  return std::to_string(d.y) + two(d.m) + two(d.d) + "T" + clock;
}

// The position matters beyond the name: index + 1 is the committee number in links and page keys,
// and an even or odd index selects the first or second entry of MANDANTS. Reordering the list
// changes both.
const std::array<const char*, 6> COMMITTEES = {
    "Gemeinderat", "Haupt- und Finanzausschuss", "Bau-, Planungs- und Umweltausschuss",
    "Ausschuss für Schule, Jugend und Soziales", "Rechnungsprüfungsausschuss", "Ortsbeirat Kelsand-Süd"};
const std::array<const char*, 2> MANDANTS = {"Gemeinde Ostrel", "Amt Kelsand"};
const std::array<const char*, 12> FIRST_NAMES = {"Anna",  "Jürgen", "Özlem", "Klaus",   "Bärbel", "Stefan",
                                                 "Renée", "Jörg",   "Maria", "Günther", "Heike",  "Lukas"};
const std::array<const char*, 10> LAST_NAMES = {"Müller", "Schäfer", "Groß",   "Weiß",  "Kröger",
                                                "Becker", "Yılmaz",  "Hoffmann", "Lößner", "Zimmermann"};
const std::array<const char*, 5> PARTIES = {"SPD", "CDU", "BÜNDNIS 90/DIE GRÜNEN", "FDP", "Wählergemeinschaft Ostrel"};
const std::array<const char*, 8> TOPICS = {
    "Bebauungsplan Nr. 12 „Am Mühlenbach“ – Aufstellungsbeschluss",
    "Haushaltssatzung und Haushaltsplan für das Haushaltsjahr",
    "Sanierung der Grundschule Kelsand; hier: Vergabe der Planungsleistungen",
    "Änderung der Straßenreinigungssatzung",
    "Bericht des Bürgermeisters",
    "Anfragen und Mitteilungen",
    "Kreditaufnahme für Investitionen im Straßenbau",
    "Jahresabschluss des Eigenbetriebs Abwasserbeseitigung"};

// Surnames repeat every 10 indexes and first names every 12, because the factor 7 shares no
// divisor with 12. A full name therefore recurs only after 60, which keeps the 48 persons of
// generate() distinct. Index 0 takes surname 0 with first name 3, index 1 surname 1 with first
// name 10.
std::string person_name(int index) {
  return std::string(LAST_NAMES[static_cast<std::size_t>(index) % LAST_NAMES.size()]) + ", " +
         FIRST_NAMES[static_cast<std::size_t>(index * 7 + 3) % FIRST_NAMES.size()];
}

// Title and heading are escaped here, so callers pass them as plain text; escaping them beforehand
// would show entities to the reader. The page id and the body go in untouched, which means the
// body must already be finished HTML. The script in the head holds a bare less-than sign that a
// parser must not take for the start of a tag.
std::string layout(const std::string& title, const std::string& heading, const std::string& page_id,
                   const std::string& body) {
  std::string out =
      "<!DOCTYPE html><html lang=\"de\"><head><meta charset=\"utf-8\">"
      "<meta name=\"author\" content=\"Somacos GmbH &amp; Co. KG, SessionNet\">"
      "<title>SessionNet | " + esc(title) + "</title>"
      "<style>.smc-hidden{display:none}</style>"
      "<script>var smcPage='" + page_id + "'; if (1 < 2) { window.smc = true; }</script></head>\n"
      "<body><div id=\"wrapper\" class=\"smclayout smc_page_" + page_id + "_layout\">"
      "<div id=\"sidebar-wrapper\" class=\"smc-nav-config smc-pr-n\"><ul id=\"sidebar-nav\" class=\"nav\">"
      "<li><a href=\"info.php\" class=\"smce-a-u\">Startseite</a></li>"
      "<li><a href=\"si0040.php\" class=\"smce-a-u\">Sitzungskalender</a></li>"
      "<li><a href=\"kp0041.php\" class=\"smce-a-u\">Mandatstr&auml;ger</a></li>"
      "<li><a href=\"gr0040.php\" class=\"smce-a-u\">Gremien</a></li>"
      "<li><a href=\"recherche.php\" class=\"smce-a-u\">Recherche</a></li></ul></div>\n"
      "<ul class=\"nav nav-pills smc-nav-actions float-right\" aria-label=\"Oberes Men&uuml;\">"
      "<li><a href=\"rssfeed.php\" title=\"RSS-Newsfeed abrufen\" class=\"nav-link\"><i class=\"smc smc-rss\" "
      "aria-hidden=\"true\"></i><span class=\"sr-only\">RSS-Feed</span></a></li></ul>\n"
      "<div id=\"page-content-wrapper\"><div class=\"page-title\"><h1 class=\"smc_h1\">" + esc(heading) +
      "</h1></div>\n<div id=\"smc_page_" + page_id + "\" class=\"smc-page\">\n" + body +
      "\n</div><!-- Ende Inhalt --></div>\n"
      "<footer class=\"smc-footer\"><a href=\"https://www.somacos.de\" target=\"_blank\">Software SessionNet "
      "(Wird in neuem Fenster ge&ouml;ffnet)</a></footer></div></body></html>\n";
  return out;
}

// Links the same file twice, once as an icon without text and once with the label, so whoever
// collects links meets each id two times and finds the name on the second. The label is escaped
// here.
std::string doc_card(std::int64_t id, const std::string& label) {
  return "<div class=\"smc-dg-ds-1 col-lg-6 smc-d-el\"><div class=\"smc-doc-content\">"
         "<a href=\"getfile.php?id=" + std::to_string(id) + "&amp;type=do\" class=\"btn btn-blue\" title=\"Dokument "
         "Download Dateityp: pdf\"><i class=\"smc smc-download\"></i></a>"
         "<div class=\"smc-el-h\"><a href=\"getfile.php?id=" + std::to_string(id) + "&amp;type=do\" "
         "class=\"smce-a-u smc-link-normal\">" + esc(label) + "</a></div></div></div>\n";
}

// Label and value are inserted as HTML, which lets callers pass entities such as a no-break space;
// plain text has to go through esc() first. The class name also yields the head cell's class by
// adding "_title".
std::string fact_row(const std::string& cls, const std::string& label, const std::string& value) {
  return "<div class=\"smc-table-row\"><div class=\"smc-table-cell smc-cell-head " + cls + "_title\">" + label +
         "</div><div class=\"smc-table-cell " + cls + "\">" + value + "</div></div>\n";
}

}  // namespace

// Uses neither clock nor random numbers, so equal arguments give equal pages. Sessions are laid
// out first, since the calendar, the detail pages and the feed all draw on that list. Entries with
// the same keys are overwritten and others are left alone. With a count of zero the persons,
// committees and general pages still appear, along with a feed without items.
void Site::generate(int sessions, int start_year) {
  constexpr int PERSONS = 48;
  struct SessionInfo {
    int id;
    Date date;
    int committee;
  };
  std::vector<SessionInfo> all;
  Date date{start_year, 1, 8};
  for (int i = 0; i < sessions; ++i) {
    all.push_back({1000 + i, date, i % static_cast<int>(COMMITTEES.size())});
    // The gaps cycle through 2, 3 and 4 days, so the first sessions fall on 8, 10, 13 and 17
    // January and three sessions advance nine days. No month between the first and the last is
    // left without a session.
    date = add_days(date, 2 + i % 3);
  }
  // The map holds pointers into the vector, so nothing may be added to "all" from here on; a
  // reallocation would leave them dangling. The zero-padded month makes the text order of the keys
  // follow the calendar, which the choice of the latest month further down depends on.
  std::map<std::string, std::vector<const SessionInfo*>> by_month;
  for (const auto& s : all) by_month[std::to_string(s.date.y) + "_" + two(s.date.m)].push_back(&s);

  // Calendar months.
  for (const auto& [key, list] : by_month) {
    std::string rows;
    for (const SessionInfo* s : list) {
      const std::string committee = COMMITTEES[static_cast<std::size_t>(s->committee)];
      // Built with plain ampersands and escaped as a whole when it is placed in the attribute
      // below. Escaping the parts here as well would double the entities and break the parameters.
      const std::string ical = "yvcs.php?key=" + std::to_string(s->id) + "&dstart=" + ical_stamp(s->date, "180000") +
                               "&dend=" + ical_stamp(s->date, "180100") + "&uid=si" + std::to_string(s->id) +
                               "&location=Rathaus Ostrel&text=" + committee;
      rows += "<tr><td class=\"siday\">" + german(s->date) + "</td><td class=\"silink\"><a href=\"si0057.php?__ksinr=" +
              std::to_string(s->id) + "\" title=\"Details anzeigen: " + esc(committee) + "\">" + esc(committee) +
              "</a></td><td class=\"sitime\">18:00&nbsp;Uhr</td><td data-label=\"Termin\" class=\"sitermin\"><a href=\"" +
              esc(ical) + "\" title=\"Termin &uuml;bernehmen: " + german(s->date) + " " + esc(committee) +
              "\" class=\"smce-a-u btn btn-neutral\"><i class=\"smc smc-calendar\" aria-hidden=\"true\"></i>"
              "<span class=\"sr-only\">Termin &uuml;bernehmen</span></a></td></tr>\n";
      // Stored once per session under the key that page_stem() derives from the link above, so the
      // link and this page must use the same session id. iCalendar requires CR LF line ends, hence
      // the explicit pairs in the body.
      Page export_page;
      export_page.content_type = "text/calendar; charset=utf-8";
      export_page.body = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//SessionNet//Ostrel//DE\r\nBEGIN:VEVENT\r\nUID:si" +
                         std::to_string(s->id) + "\r\nDTSTART:" + ical_stamp(s->date, "180000") + "\r\nDTEND:" +
                         ical_stamp(s->date, "180100") + "\r\nSUMMARY:" + committee +
                         "\r\nLOCATION:Rathaus Ostrel\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
      pages_["yvcs_" + std::to_string(s->id)] = export_page;
    }
    std::string body = "<table class=\"table smc-table smccalendar\"><tbody>\n" + rows + "</tbody></table>";
    pages_["si0040_" + key].body = layout("Sitzungskalender", "Sitzungskalender " + key, "si0040", body);
  }

  for (std::size_t n = 0; n < all.size(); ++n) {
    const SessionInfo& s = all[n];
    const std::string committee = COMMITTEES[static_cast<std::size_t>(s.committee)];
    const std::string mandant = MANDANTS[static_cast<std::size_t>(s.committee % 2)];
    // Each session owns a block of 20 file numbers: the invitation at 0, the minutes at 1 and the
    // papers from 2 on. With at most 7 agenda items the highest offset used is 8, so blocks never
    // meet. Session index 3 starts at 200060 and its 6 papers take 200062 to 200067.
    const std::int64_t file_base = 200000 + static_cast<std::int64_t>(n) * 20;
    // Cycles through 3 to 7 items. The upper end must stay below the distances between the number
    // blocks, which are 10 for topics and papers and 20 for files.
    const int items = 3 + static_cast<int>(n % 5);

    // Files of the whole session.
    FileEntry invitation;
    invitation.filename = "Einladung " + committee + " " + german(s.date) + ".pdf";
    // The last two lines split one word at a hyphen, so text extraction meets a word broken across
    // a line end.
    invitation.pdf_lines = {"Einladung zur Sitzung des " + committee, "Sitzungstermin: " + german(s.date) + ", 18:00 Uhr",
                            "Ort: Rathaus Ostrel, Großer Sitzungssaal", "Tagesordnung siehe Anlage.",
                            "Die Vorlagen hat der Verwaltungs-", "ausschuss vorberaten."};
    files_[file_base] = invitation;
    FileEntry minutes;
    minutes.filename = "Niederschrift " + german(s.date) + ".pdf";
    minutes.pdf_lines = {"Niederschrift über die Sitzung des " + committee, "Sitzungsbeginn: 18:00 Uhr",
                         "Sitzungsende: 20:15 Uhr", "Entschuldigt fehlten:", person_name(static_cast<int>(n) % PERSONS),
                         "Beschluss: einstimmig angenommen (Ja 9, Nein 0, Enthaltung 1)."};
    // Sessions 0, 3, 6 and so on get the other disposition, so both kinds occur among the minutes.
    minutes.disposition = n % 3 == 0 ? "plain" : "both";
    files_[file_base + 1] = minutes;

    std::string agenda;
    for (int k = 0; k < items; ++k) {
      const int topic_id = 50000 + static_cast<int>(n) * 10 + k;
      const int paper_id = 30000 + static_cast<int>(n) * 10 + k;
      const std::int64_t paper_file = file_base + 2 + k;
      // Starts one topic further on for each session and wraps around the list. As a session has
      // at most 7 items and there are 8 topics, no title occurs twice on one agenda.
      const std::string title = TOPICS[static_cast<std::size_t>(k + static_cast<int>(n)) % TOPICS.size()];
      // The last item becomes the non-public part, but only on agendas of more than three items. A
      // session with exactly three stays public throughout and gets no separator row.
      if (k == items - 1 && items > 3) {
        agenda += "<tr class=\"smc-t-r-l\"><td colspan=\"4\" class=\"totrenn\">Nicht &ouml;ffentlicher Teil</td></tr>\n";
      }
      const bool public_part = !(k == items - 1 && items > 3);
      // The count runs on across the separator and just the letter changes: with four items, "Ö 3"
      // is followed by "N 4".
      const std::string number = std::string(public_part ? "Ö " : "N ") + std::to_string(k + 1);
      FileEntry paper;
      paper.filename = "Vorlage " + std::to_string(paper_id) + ".pdf";
      paper.pdf_lines = {"Beschlussvorlage " + std::to_string(s.date.y) + "/" + std::to_string(paper_id), title,
                         "Sachverhalt: Die Verwaltung schlägt vor, den Beschluss wie folgt zu fassen.",
                         "Finanzielle Auswirkungen: 125.000,00 € im Haushaltsjahr " + std::to_string(s.date.y) + "."};
      // The lines set above remain in the entry but have no effect, since materialise() looks at
      // this flag first.
      if (k == 1) paper.pdf_blank = true;  // a scanned attachment without text layer
      files_[paper_file] = paper;
      agenda += "<tr class=\"smc-t-r-l\"><td class=\"tofnum\"><span class=\"badge\">" + esc(number) +
                "</span></td><td class=\"tolink\"><a href=\"to0050.php?__ktonr=" + std::to_string(topic_id) +
                "\" class=\"smce-a-u\">" + esc(title) + "</a></td><td data-label=\"Vorlage\" class=\"tovo\">"
                "<a href=\"vo0050.php?__kvonr=" + std::to_string(paper_id) + "\">" + std::to_string(s.date.y) + "/" +
                std::to_string(paper_id) + "</a></td><td class=\"sidocs\">" + doc_card(paper_file, "Sitzungsvorlage") +
                "</td></tr>\n";
      std::string topic_body =
          "<div class=\"card card-light\"><div class=\"card-body\"><div class=\"smc-table smccontenttable\">" +
          fact_row("tobetr", "Betreff", esc(title)) + fact_row("sigrname", "Gremium", esc(committee)) +
          fact_row("sidat", "Sitzung", german(s.date)) +
          "</div></div></div>\n<div class=\"smc-text\"><h2>Sachverhalt</h2><p>Der " + esc(committee) +
          " beriet &uuml;ber den Tagesordnungspunkt.&nbsp;Die Verwaltung erl&auml;uterte die Beschlussvorlage.</p>"
          "<h2>Beschluss</h2><p>Der Beschlussvorschlag wurde mit 9 Ja-Stimmen bei 1 Enthaltung angenommen.</p></div>\n"
          "<div class=\"card card-light smc-pr-n\">" + doc_card(paper_file, "Sitzungsvorlage") + "</div>";
      // The title is handed over unescaped because layout() escapes it, while the same title
      // inside the body had to be escaped by hand.
      pages_["to0050_" + std::to_string(topic_id)].body = layout(title, title, "to0050", topic_body);
      std::string paper_body = "<div class=\"smc-table smccontenttable\">" +
                               fact_row("voname", "Vorlage", std::to_string(s.date.y) + "/" + std::to_string(paper_id)) +
                               fact_row("vobetreff", "Betreff", esc(title)) + "</div>" + doc_card(paper_file, "Sitzungsvorlage");
      pages_["vo0050_" + std::to_string(paper_id)].body = layout(title, "Vorlage - " + title, "vo0050", paper_body);
    }

    // The running number goes from 01 to 90 and then starts again, so session index 90 is "01"
    // once more; the session id, not this name, identifies a session. Indexes 3, 10, 17 and so on
    // lack the room row, which gives parsers a table with a missing field.
    std::string facts = fact_row("siname", "Sitzung", "ABK/" + two(static_cast<int>(n % 90) + 1) + "/" + std::to_string(s.date.y)) +
                        fact_row("sigrname", "Gremium", esc(committee)) +
                        fact_row("smc_field_yymandant", "Mandant", esc(mandant)) +
                        (n % 7 == 3 ? std::string() : fact_row("siort", "Raum", "Rathaus Ostrel, Gro&szlig;er Sitzungssaal")) +
                        fact_row("sidat", "Datum", german(s.date)) +
                        fact_row("yytime", "Zeit", "18:00&nbsp;-&nbsp;20:15&nbsp;Uhr");
    std::string body =
        "<div class=\"card card-light\"><div class=\"card-body\"><div id=\"smc_page_si0057_contenttable1\" "
        "class=\"smc-table smc-table-striped smccontenttable smc_page_si0057_contenttable\">\n" + facts +
        "</div></div></div>\n<div class=\"card card-light smc-pr-n\"><div class=\"card-body\">\n" +
        doc_card(file_base, "Einladung") + doc_card(file_base + 1, "Niederschrift öffentlich") +
        "</div></div>\n<table id=\"smc_page_si0057_contenttable2\" class=\"table table-striped smc-table smctablesitzung\">"
        "<thead><tr><th>TOP</th><th>Betreff</th><th>Vorlage</th><th>Dokumente</th></tr></thead><tbody>\n" + agenda +
        "</tbody></table>\n<p class=\"smc-last-change\">Letzte &Auml;nderung: " + german(s.date) + " 09:14:27</p>";
    std::string title = committee + " - " + german(s.date) + " - 18:00 Uhr";
    pages_["si0057_" + std::to_string(s.id)].body = layout(title, title, "si0057", body);

    // Attendance tab.
    std::string rows = "<tr class=\"smcrowh\"><td colspan=\"4\" class=\"smcfield_puname\">Vorsitz</td></tr>\n";
    const int members = 5 + static_cast<int>(n % 5);
    for (int p = 0; p < members; ++p) {
      // Committees start 7 persons apart and a session has 5 to 9 attendees, so neighbouring
      // committees can share people: with 9 attendees, committee 0 takes persons 0 to 8 and
      // committee 1 begins at 7. The highest index reached is 43, within the 48 persons.
      int person = (s.committee * 7 + p) % PERSONS;
      // The second group header goes in just before the second person, leaving the first one alone
      // under the chair's header.
      if (p == 1) rows += "<tr class=\"smcrowh\"><td colspan=\"4\" class=\"smcfield_puname\">Mitglieder</td></tr>\n";
      rows += "<tr><td class=\"pename\"><a href=\"kp0050.php?__kpenr=" + std::to_string(100 + person) +
              "&amp;__cmandant=2\">" + esc(person_name(person)) + "</a></td><td class=\"pepartei\">" +
              esc(PARTIES[static_cast<std::size_t>(person) % PARTIES.size()]) + "</td><td class=\"amname\">" +
              (p == 0 ? "Vorsitz" : "stimmberechtigtes Mitglied") + "</td><td class=\"mgfunk\">" +
              (p == 0 ? "Bürgermeister/in" : "") + "</td></tr>\n";
    }
    std::string tab =
        "<table id=\"smc_page_to0045_contenttable1\" class=\"table smc-table smc-table-striped\"><thead><tr>"
        "<th class=\"pename\">Name</th><th class=\"pepartei\">Mitgliedschaft</th><th class=\"amname\">Art der "
        "Mitarbeit</th><th class=\"mgfunk\">Funktion</th></tr></thead><tbody>\n" + rows + "</tbody></table>";
    pages_["to0045_" + std::to_string(s.id)].body = layout("Anwesenheit", "Anwesenheit - " + title, "to0045", tab);
  }

  // Persons, committees and the public pages.
  std::string person_list;
  for (int p = 0; p < PERSONS; ++p) {
    // The same offset of 100 is used in the attendance links above; both must change together, or
    // those links lead to no page.
    const std::string id = std::to_string(100 + p);
    const std::string name = person_name(p);
    person_list += "<tr><td class=\"pename\"><a href=\"kp0050.php?__kpenr=" + id + "&amp;__cmandant=2\">" + esc(name) +
                   "</a></td><td class=\"pepartei\">" + esc(PARTIES[static_cast<std::size_t>(p) % PARTIES.size()]) + "</td></tr>\n";
    std::string memberships;
    // Gives each person two neighbouring committees, wrapping at the end of the list: person 5
    // gets indexes 5 and 0. The first membership has no end date, the second is a deputy seat that
    // has ended. A function is filled in for every ninth person, on the first membership only.
    for (int c = 0; c < 2; ++c) {
      const int committee = (p + c) % static_cast<int>(COMMITTEES.size());
      memberships += "<tr><td class=\"grname\"><a href=\"gr0054.php?__kgrnr=" + std::to_string(committee + 1) + "\">" +
                     esc(COMMITTEES[static_cast<std::size_t>(committee)]) + "</a></td><td class=\"pagel\">" +
                     esc(MANDANTS[static_cast<std::size_t>(committee % 2)]) + "</td><td class=\"pepartei\">" +
                     esc(PARTIES[static_cast<std::size_t>(p) % PARTIES.size()]) + "</td><td class=\"amname\">" +
                     (c == 0 ? "stimmberechtigtes Mitglied" : "stellvertretendes Mitglied") + "</td><td class=\"mgadat\">von "
                     "01.07.2019</td><td class=\"mgedat\">" + (c == 0 ? "" : "bis 30.06.2024") + "</td><td class=\"mgfunk\">" +
                     (p % 9 == 0 && c == 0 ? "Vorsitzende/r" : "") + "</td></tr>\n";
    }
    std::string table =
        "<table class=\"table smc-table\"><thead><tr><th>Gremium</th><th>Mandant</th><th>Mitgliedschaft</th>"
        "<th>Art der Mitarbeit</th><th>von</th><th>bis</th><th>Funktion</th></tr></thead><tbody>\n" + memberships +
        "</tbody></table>";
    // A request without a period gets the same table as period 4 below.
    pages_["kp0050_" + id].body = layout("Mandatsträger - " + name, name, "kp0050", table);
    // Every election period has its page, as on a real portal; only the current one lists
    // memberships, so that a crawl of all periods meets no missing page.
    const std::string empty_table =
        "<table class=\"table smc-table\"><thead><tr><th>Gremium</th><th>Mandant</th><th>Mitgliedschaft</th>"
        "<th>Art der Mitarbeit</th><th>von</th><th>bis</th><th>Funktion</th></tr></thead><tbody></tbody></table>";
    // The suffix has to match the one page_stem() appends. The empty variant keeps the table head,
    // so a parser finds the expected columns with no rows rather than no table.
    for (int period = 1; period <= 5; ++period)
      pages_["kp0050_" + id + "_wp" + std::to_string(period)].body =
          layout("Mandatsträger - " + name, name, "kp0050", period == 4 ? table : empty_table);
    pages_["pe0051_" + id].body =
        layout("Mandatsträger - " + name, name, "pe0051",
               "<div class=\"smc-table smccontenttable\">" + fact_row("pename", "Name", esc(name)) +
                   fact_row("pepartei", "Partei", esc(PARTIES[static_cast<std::size_t>(p) % PARTIES.size()])) +
                   "</div><p>E-Mail: <a href=\"mailto:rat" + id + "@ostrel.example\">rat" + id + "@ostrel.example</a></p>");
  }
  pages_["kp0041"].body = layout("Mandatsträger", "Mandatsträger", "kp0041",
                                 "<table class=\"table smc-table\"><tbody>\n" + person_list + "</tbody></table>");
  pages_["kp0040"].body = layout("Personen", "Personen", "kp0040",
                                 "<table class=\"table smc-table\"><tbody>\n" + person_list + "</tbody></table>");
  std::string committees;
  for (std::size_t c = 0; c < COMMITTEES.size(); ++c) {
    committees += "<tr><td class=\"grname\"><a href=\"kp0040.php?__kgrnr=" + std::to_string(c + 1) + "\">" +
                  esc(COMMITTEES[c]) + "</a></td></tr>\n";
    // Numbered from 1 like the links in the membership tables, so index 0 is stored as "gr0054_1".
    pages_["gr0054_" + std::to_string(c + 1)].body = layout(COMMITTEES[c], COMMITTEES[c], "gr0054", "<p>Gremium</p>");
  }
  pages_["gr0040"].body = layout("Gremien", "Gremien", "gr0040",
                                 "<table class=\"table smc-table smctablegremien\"><tbody>\n" + committees + "</tbody></table>");
  pages_["info"].body = layout("Startseite", "Ratsinformationssystem", "info",
                               "<p>Willkommen im B&uuml;rgerinformationssystem der Gemeinde Ostrel.</p>"
                               "<p>Kontakt: Sitzungsdienst, Marktplatz&nbsp;1, 12345 Ostrel, Telefon 01234 5678-0, "
                               "<a href=\"mailto:sitzungsdienst@ostrel.example\">sitzungsdienst@ostrel.example</a></p>");
  pages_["recherche"].body = layout("Recherche", "Recherche", "recherche", "<form action=\"recherche.php\"></form>");
  // Copies the newest month as the calendar's landing page; the last key is the newest for
  // four-digit years. Without sessions the map is empty and has no last element, so the check is
  // needed and no landing page is made.
  if (!by_month.empty()) pages_["si0040"] = pages_["si0040_" + by_month.rbegin()->first];
  // The export without a session (the address the link register keeps of every export link) is
  // an empty calendar.
  Page empty_export;
  empty_export.content_type = "text/calendar; charset=utf-8";
  empty_export.body = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//SessionNet//Ostrel//DE\r\nEND:VCALENDAR\r\n";
  pages_["yvcs"] = empty_export;
  // The feed of the latest sessions.
  std::string items;
  // Covers at most the last ten sessions, oldest first: with 25 sessions the index runs from 15 to
  // 24. The size is compared before subtracting because an unsigned difference below zero would
  // wrap to a huge number and skip all sessions.
  for (std::size_t n = all.size() > 10 ? all.size() - 10 : 0; n < all.size(); ++n) {
    const SessionInfo& s = all[n];
    items += "<item><title>" + esc(COMMITTEES[static_cast<std::size_t>(s.committee)]) + " - " + german(s.date) +
             "</title><link>si0057.php?__ksinr=" + std::to_string(s.id) + "</link><guid>si" + std::to_string(s.id) +
             "</guid></item>\n";
  }
  Page feed;
  feed.content_type = "application/rss+xml; charset=UTF-8";
  feed.body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\"><channel><title>Ratsinformationssystem "
              "Gemeinde Ostrel</title><link>info.php</link><description>Neue Sitzungen im "
              "Ratsinformationssystem</description>\n" + items + "</channel></rss>\n";
  // page_stem() has no rule for this script and returns the bare name, so the feed is found
  // whatever parameters a request adds.
  pages_["rssfeed"] = feed;
}

}  // namespace quorvia::fixture
