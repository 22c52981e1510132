// Publication-date rules. The session page decides first (named fields, then
// key words in the text); pages without a date fall back to the checked
// header date of the session's invitation or notice, which must lie within a
// year before the meeting to count.
#include "portal/store/publication_dates.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <map>

#include "portal/store/db.h"
#include "portal/common/iso_dates.h"
#include "portal/common/regex.h"
#include "portal/store/settings.h"
#include "portal/common/text.h"

namespace quorvia::portal {

namespace {

using text::Regex;

// Markers are lower-case stems, because parse_publication_date looks for them inside the
// lower-cased field name: "Bekanntmachungsdatum" is caught by "bekanntmach". A marker with a
// capital letter could not match.
const std::vector<std::string>& field_markers() {
  static const std::vector<std::string> markers = {"veröffentlich", "bekanntmach", "freigabe", "bereitgestellt",
                                                   "publik"};
  return markers;
}

// The order is the priority in which the page text is searched. The matched entry, spelled as
// here, becomes the stored source, and its index must stay in step with the pattern list built
// from it.
const std::vector<std::string>& text_words() {
  static const std::vector<std::string> words = {"Veröffentlichung", "veröffentlicht", "Bekanntmachung",
                                                 "Freigabe",         "bereitgestellt", "Publikation"};
  return words;
}

// Keys are case-folded, since the lookup folds the matched name first. Each month named in the
// "written" pattern needs an entry here; both spellings of March are listed because that pattern
// accepts both.
const std::map<std::string, int>& german_month_numbers() {
  static const std::map<std::string, int> months = {
      {"januar", 1},  {"februar", 2},   {"maerz", 3},   {"märz", 3},     {"april", 4},
      {"mai", 5},     {"juni", 6},      {"juli", 7},    {"august", 8},   {"september", 9},
      {"oktober", 10}, {"november", 11}, {"dezember", 12}};
  return months;
}

// The value of a run of decimal digits as the patterns' \d matched it (any Unicode
// decimal digit, as in the portal's documents); -1 for anything else or a run too long.
int digits_value(std::string_view utf8) {
  std::u32string digits = text::to_u32(utf8);
  // Nine digits at most, so the largest value, 999999999, fits an int and the loop needs no
  // overflow check.
  if (digits.empty() || digits.size() > 9) return -1;
  int value = 0;
  for (char32_t c : digits) {
    int digit = text::digit_value(c);
    if (digit < 0 || digit > 9) return -1;
    value = value * 10 + digit;
  }
  return value;
}

// Turns a calendar date into a day count, so two dates can be subtracted; nothing when make_date
// yields no date for the three numbers.
std::optional<std::chrono::sys_days> to_days(int year, int month, int day) {
  const auto date = dates::make_date(year, month, day);
  if (!date) return std::nullopt;
  return std::chrono::sys_days(*date);
}

std::optional<std::chrono::sys_days> parse_iso(std::string_view iso) {
  static const Regex pattern(R"((\d{4})-(\d{2})-(\d{2}))");
  std::u32string u = text::to_u32(iso);
  // The full match refuses text around the date: "2024-06-20 18:00" gives nothing.
  auto m = pattern.fullmatch(u);
  if (!m) return std::nullopt;
  return to_days(digits_value(m->group(1)), digits_value(m->group(2)), digits_value(m->group(3)));
}

std::string iso_of(std::chrono::sys_days days) { return dates::iso_date_text(dates::Date(days)); }

// Tells whether a stored source leaves the session's date open to a new decision. The "(geprüfter
// Dokumentkopf)" labels written by derive_session_publication_date are not in this list, so its
// results survive later runs. Keep the labels in step with the WHERE clause of
// backfill_session_publication_dates_from_documents, which picks the sessions to look at.
bool is_stale_source(const std::string& source) {
  std::string s = text::normalize_space(source);
  return s.empty() || s == "Aushang (Dokumentkopf)" || s == "Einladung (Dokumentkopf)" ||
         s == PUBLICATION_SOURCE_UNKNOWN || s == "Sitzungstag (Fallback)";
}

}  // namespace

std::pair<std::optional<std::string>, std::string> parse_publication_date(const PageFields& meta,
                                                                          std::string_view page_text,
                                                                          const std::optional<std::string>&) {
  // Page order decides: the first field that has a marker in its name and a readable date wins,
  // and its name, as the page spells it, becomes the source.
  for (const auto& [name, value] : meta) {
    std::string lowered = text::lower(name);
    for (const auto& marker : field_markers()) {
      if (lowered.find(marker) == std::string::npos) continue;
      if (auto date = parse_date(value)) return {date, name};
      // One marker is enough. Another marker in the same name would only parse the same value
      // again, so the search moves on to the next field.
      break;
    }
  }
  // Built once, on first use, with one pattern for each word and in the same order, which lets the
  // loop below use one index for both lists.
  static const std::vector<std::unique_ptr<Regex>> patterns = [] {
    std::vector<std::unique_ptr<Regex>> out;
    for (const auto& word : text_words()) {
      // Only blanks and one optional colon may stand between word and date: "Veröffentlicht:
      // 3.5.2024" yields "3.5.2024", while "Veröffentlicht am 3.5.2024" does not match.
      out.push_back(std::make_unique<Regex>(text::regex_escape(word) + R"(\s*:?\s*(\d{1,2}\.\d{1,2}\.\d{4}))",
                                            Regex::IGNORECASE));
    }
    return out;
  }();
  std::u32string u = text::to_u32(page_text);
  // The word order outranks the position in the text: "Veröffentlichung: 4.5.2024" at the end of a
  // page beats "Bekanntmachung: 2.5.2024" at its start. Only the first match of a word is tried;
  // if its date cannot be read, the next word follows.
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    if (auto m = patterns[i]->search(u)) {
      if (auto date = parse_date(m->group(1))) return {date, text_words()[i]};
    }
  }
  return {std::nullopt, PUBLICATION_SOURCE_UNKNOWN};
}

std::optional<std::string> parse_document_header_date(std::string_view document_text, std::string_view session_date) {
  if (document_text.empty() || session_date.empty()) return std::nullopt;
  auto meeting = parse_iso(session_date);
  if (!meeting) return std::nullopt;
  // Matches a date whose dot slipped behind the century: "12.0520.24" is rewritten to "12.05.2024"
  // before the other patterns run.
  static const Regex displaced_year(R"((?<!\d)(\d{1,2})\.(\d{1,2})20\.(\d{2})(?!\d))");
  // The digit guards at both ends keep the match from starting or ending inside a longer number. A
  // year has four or two digits, so "12.05.202" is no date.
  static const Regex numeric(R"((?<!\d)(\d{1,2})\s*[./-]\s*(\d{1,2})\s*[./-]\s*(\d{4}|\d{2})(?!\d))");
  static const Regex written(
      R"((?<!\d)(\d{1,2})\.\s*(Januar|Februar|März|Maerz|April|Mai|Juni|Juli|August|September|Oktober|November|Dezember)\s+(\d{4})(?!\d))",
      Regex::IGNORECASE);
  // Only the first 500 characters count as the header, so dates further down in the body are not
  // considered. The cut comes before the blanks are normalised.
  std::u32string head = text::normalize_space(text::to_u32(text::char_prefix(document_text, 500)));
  head = displaced_year.sub(head, U"\\1.\\2.20\\3");

  std::optional<std::chrono::sys_days> candidate;
  if (auto m = numeric.search(head)) {
    int year = digits_value(m->group(3));
    // A two-digit year belongs to this century: 24 becomes 2024. The length is taken from the
    // UTF-32 group, because a non-ASCII digit takes more than one byte in UTF-8.
    if (m->group32(3).size() == 2) year += 2000;
    candidate = to_days(year, digits_value(m->group(2)), digits_value(m->group(1)));
  }
  // An impossible numeric date is no candidate, so the written form still gets its chance.
  if (!candidate) {
    if (auto w = written.search(head)) {
      auto month = german_month_numbers().find(text::casefold(w->group(2)));
      if (month != german_month_numbers().end()) {
        candidate = to_days(digits_value(w->group(3)), month->second, digits_value(w->group(1)));
      }
    }
  }
  if (!candidate) return std::nullopt;
  auto distance = (*meeting - *candidate).count();
  // For a meeting on 2024-06-20, a header date of 2024-06-05 is 15 days earlier and counts; the
  // meeting day itself (0) and later dates do not. The limit of 366 lets 2023-06-20 through, a
  // full year that spans a leap day.
  if (distance <= 0 || distance > 366) return std::nullopt;
  return iso_of(*candidate);
}

std::optional<std::string> derive_session_publication_date(Connection& con, std::int64_t session_id) {
  auto session = con.query_one("SELECT session_date, publication_date, publication_source FROM sessions WHERE id = ?",
                               {session_id});
  if (!session) return std::nullopt;
  std::string stored_date = session->str("publication_date");
  // A date with a source that is not stale is final: it is returned without reading documents or
  // writing anything.
  if (!stored_date.empty() && !is_stale_source(session->str("publication_source"))) return stored_date;

  std::string session_date = session->str("session_date");
  std::optional<std::string> best;
  std::string best_kind;
  // Only active notices and invitations whose documents are active and have text are read. The
  // order by id settles which kind is named when two headers carry the same date.
  auto rows = con.query(
      "SELECT a.kind AS kind, d.text AS text FROM document_appearances a JOIN documents d ON d.id = a.document_id "
      "WHERE a.session_id = ? AND a.kind IN ('Aushang', 'Einladung') AND a.status = 'active' "
      "AND d.status = 'active' AND COALESCE(d.text, '') <> '' ORDER BY a.id",
      {session_id});
  for (const auto& row : rows) {
    auto date = parse_document_header_date(row.str("text"), session_date);
    // The earliest date wins. ISO dates compare correctly as text, "2024-05-28" before
    // "2024-06-03", and the strict comparison keeps the first of equal dates.
    if (date && (!best || *date < *best)) {
      best = date;
      best_kind = row.str("kind");
    }
  }
  std::string source = best ? best_kind + " (geprüfter Dokumentkopf)" : PUBLICATION_SOURCE_UNKNOWN;
  // The update also runs when no header gave a date. That clears a stale date and marks the source
  // as unknown, which keeps the session eligible for the next run.
  con.execute("UPDATE sessions SET publication_date = ?, publication_source = ? WHERE id = ?",
              {best, source, session_id});
  return best;
}

std::int64_t backfill_session_publication_dates_from_documents(Connection& con, const TextProgress& progress) {
  // The ids are gathered before any session is handled, because each step rewrites the very
  // columns this query filters on.
  std::vector<std::int64_t> ids;
  for (const auto& row : con.query(
           "SELECT id FROM sessions WHERE COALESCE(publication_date, '') = '' OR COALESCE(publication_source, '') = '' "
           "OR publication_source IN ('Nicht ermittelbar', 'Sitzungstag (Fallback)', 'Aushang (Dokumentkopf)', "
           "'Einladung (Dokumentkopf)') ORDER BY id")) {
    ids.push_back(row.int_at(0));
  }
  std::int64_t dated = 0;
  const std::size_t total = ids.size();
  for (std::size_t i = 0; i < total; ++i) {
    if (derive_session_publication_date(con, ids[i])) ++dated;
    std::size_t position = i + 1;
    // Reports after every 25th session and after the last: 60 sessions give messages at 25, 50 and
    // 60.
    if (progress && (position % 25 == 0 || position == total)) {
      progress("Sitzungsdatumsangaben: " + std::to_string(position) + " von " + std::to_string(total) + " geprüft.");
    }
  }
  return dated;
}

void backfill_publication_dates(Connection& con, const TextProgress& progress) {
  auto report = [&](const std::string& message) {
    if (progress) progress(message);
  };
  report("Alte Veröffentlichungsangaben werden geprüft.");
  std::int64_t missing =
      con.scalar_int(
             "SELECT (SELECT COUNT(*) FROM sessions WHERE COALESCE(publication_date, '') = '') "
             "+ (SELECT COUNT(*) FROM documents WHERE COALESCE(publication_date, '') = '') "
             "+ (SELECT COUNT(*) FROM document_appearances WHERE COALESCE(publication_date, '') = '')")
          .value_or(0);
  // The meeting day is no publication date, so sessions that carry it as a fallback are reset
  // here. This must precede the copying below, which would otherwise hand the old label on to
  // appearances.
  con.execute(
      "UPDATE sessions SET publication_date = NULL, publication_source = 'Nicht ermittelbar' "
      "WHERE publication_source = 'Sitzungstag (Fallback)'");
  if (missing > 0) {
    report("Fehlende Veröffentlichungsangaben werden ergänzt.");
    con.execute(
        "UPDATE sessions SET publication_source = 'Nicht ermittelbar' "
        "WHERE COALESCE(publication_date, '') = '' AND COALESCE(publication_source, '') = ''");
    // Appearances take their session's publication date or, without one, the meeting day; a source
    // already present is kept. This has to run before the documents are filled, as they read their
    // dates from here.
    con.execute(
        "UPDATE document_appearances SET "
        "publication_source = CASE WHEN COALESCE(publication_source, '') <> '' THEN publication_source ELSE "
        "  COALESCE((SELECT NULLIF(s.publication_source, '') FROM sessions s WHERE s.id = document_appearances.session_id), "
        "           'Sitzungstag (Fallback)') END, "
        "publication_date = (SELECT COALESCE(NULLIF(s.publication_date, ''), s.session_date) FROM sessions s "
        "                    WHERE s.id = document_appearances.session_id) "
        "WHERE COALESCE(publication_date, '') = ''");
    // A document gets the earliest date among its appearances. The subquery for the source sorts
    // by date and then id, so the label comes from an appearance that holds this minimum.
    con.execute(
        "UPDATE documents SET "
        "publication_source = CASE WHEN COALESCE(publication_source, '') <> '' THEN publication_source ELSE "
        "  COALESCE((SELECT NULLIF(a.publication_source, '') FROM document_appearances a "
        "            WHERE a.document_id = documents.id AND COALESCE(a.publication_date, '') <> '' "
        "            ORDER BY a.publication_date, a.id LIMIT 1), 'Sitzungstag (Fallback)') END, "
        "publication_date = (SELECT MIN(a.publication_date) FROM document_appearances a "
        "                    WHERE a.document_id = documents.id AND COALESCE(a.publication_date, '') <> '') "
        "WHERE COALESCE(publication_date, '') = ''");
  }
  report("Datumsangaben aus Einladungen und Aushängen werden geprüft.");
  // Runs even when nothing was missing, since stored dates with a stale source need checking too.
  // It writes to sessions only.
  backfill_session_publication_dates_from_documents(con, progress);
}

}  // namespace quorvia::portal
