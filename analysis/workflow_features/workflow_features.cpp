// The user's own working state beside the copied portal data: bookmarks and seen marks, resolution
// tracking with due dates and responsible bodies read from the resolution text, the deadline classes,
// and saved report profiles. Writers check their input before they write anything and leave the
// commit to the caller; the vote rebuild keeps the tracking rows itself.
#include "analysis/workflow_features/workflow_features.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "portal/common/errors.h"
#include "portal/common/json_writer.h"
#include "portal/common/iso_dates.h"
#include "portal/common/regex.h"
#include "portal/common/text.h"
#include "portal/store/db.h"
#include "portal/store/settings.h"

namespace quorvia::analysis {

// Keys are in case-folded form because the lookup folds the month word first; a key with a capital
// would never match. March is listed as "märz" and "maerz" so both spellings are found.
const std::map<std::string, int, std::less<>> GERMAN_MONTHS = {
    {"januar", 1}, {"februar", 2}, {"märz", 3},     {"maerz", 3},    {"april", 4},     {"mai", 5},       {"juni", 6},
    {"juli", 7},   {"august", 8},  {"september", 9}, {"oktober", 10}, {"november", 11}, {"dezember", 12}};

namespace {

using text::Regex;
using Record = portal::Record;

// Each statement carries IF NOT EXISTS, so running the script again leaves existing tables and
// rows alone. For the same reason a column added here does not reach a table that already exists.
constexpr std::string_view WORKFLOW_SCHEMA = R"SQL(
CREATE TABLE IF NOT EXISTS document_review_state (
    document_id INTEGER PRIMARY KEY REFERENCES documents(id) ON DELETE CASCADE,
    bookmarked INTEGER NOT NULL DEFAULT 0,
    marked_seen_at TEXT,
    updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_document_review_bookmarked
    ON document_review_state(bookmarked, updated_at);
CREATE TABLE IF NOT EXISTS resolution_tracking (
    vote_key TEXT PRIMARY KEY REFERENCES vote_results(vote_key) ON DELETE CASCADE,
    manual_status TEXT,
    due_date TEXT,
    responsible TEXT,
    note TEXT,
    updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_resolution_tracking_status
    ON resolution_tracking(manual_status, due_date);
CREATE TABLE IF NOT EXISTS saved_report_profiles (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL UNIQUE,
    report_type TEXT NOT NULL,
    mandant TEXT,
    report_year INTEGER,
    options_json TEXT NOT NULL DEFAULT '{}',
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    last_generated_at TEXT
);
CREATE INDEX IF NOT EXISTS idx_saved_report_type
    ON saved_report_profiles(report_type, name);
)SQL";

const Regex& ci(std::string_view pattern) {
  // Fixed patterns, compiled on first use and shared by all threads.
  static std::mutex guard;
  // Entries are never removed, so a returned reference stays valid after the lock is released.
  // Each distinct pattern stays in memory for the life of the process, hence pass fixed patterns
  // only, not ones built from data.
  static std::map<std::string, std::unique_ptr<Regex>, std::less<>> cache;
  std::lock_guard lock(guard);
  auto it = cache.find(pattern);
  if (it == cache.end()) it = cache.emplace(std::string(pattern), std::make_unique<Regex>(pattern, Regex::IGNORECASE)).first;
  return *it->second;
}

// Digits of any script by their value.
int digits_value(std::u32string_view digits) {
  long long value = 0;
  for (char32_t c : digits) {
    value = value * 10 + std::max(0, text::digit_value(c));
    // The early stop keeps the value small enough for the cast to int, however long the digit run
    // is. "2025" runs through 2, 20, 202 and 2025.
    if (value > 1000000) break;
  }
  return static_cast<int>(value);
}

// Returns a day count rather than calendar fields, so two results can be compared and subtracted
// in whole days. Unreadable text, including empty text, gives nothing.
std::optional<std::chrono::sys_days> parse_iso(std::string_view value) {
  const auto date = dates::read_iso_date(value, {.year_zero = true});
  if (!date) return std::nullopt;
  return std::chrono::sys_days{*date};
}

std::string field(const Record& row, const char* key) {
  // A null record reads as empty in every field. This is what lets the tracking functions take a
  // null `tracking` for a resolution without a saved row.
  if (!row.is_object()) return {};
  return portal::record_text(row, key);
}

}  // namespace

void ensure_workflow_schema(portal::Connection& con) { con.execute_script(WORKFLOW_SCHEMA); }

void set_document_bookmarked(portal::Connection& con, std::int64_t document_id, bool bookmarked,
                             const std::string& updated_at) {
  // The tables must exist before the insert. As the header notes, this call also commits an open
  // transaction, so a caller's rollback reaches only what is written after it.
  ensure_workflow_schema(con);
  // The update branch leaves marked_seen_at out, so changing a bookmark keeps an earlier seen
  // mark. A new row starts with no seen mark.
  con.execute(
      "INSERT INTO document_review_state (document_id, bookmarked, updated_at) VALUES (?, ?, ?) "
      "ON CONFLICT(document_id) DO UPDATE SET bookmarked = excluded.bookmarked, updated_at = excluded.updated_at",
      {static_cast<long long>(document_id), bookmarked, updated_at});
}

void mark_document_seen(portal::Connection& con, std::int64_t document_id, const std::string& seen_at) {
  ensure_workflow_schema(con);
  // The 0 for bookmarked applies only to a new row; on conflict the stored bookmark stays, since
  // the update list does not name it.
  con.execute(
      "INSERT INTO document_review_state (document_id, bookmarked, marked_seen_at, updated_at) VALUES (?, 0, ?, ?) "
      "ON CONFLICT(document_id) DO UPDATE SET marked_seen_at = excluded.marked_seen_at, updated_at = excluded.updated_at",
      {static_cast<long long>(document_id), seen_at, seen_at});
}

std::string document_worklist_label(const Record& row) {
  std::string changed_at = field(row, "source_changed_at");
  std::string seen_at = field(row, "marked_seen_at");
  // The times are compared as text, which gives the right order only while both use the same
  // sortable format. A document changed on 2025-03-02 and seen on 2025-03-01 counts as changed;
  // equal times count as seen, and without a change time it is never changed.
  bool changed = !changed_at.empty() && (seen_at.empty() || seen_at < changed_at);
  bool bookmarked = false;
  if (row.is_object()) {
    auto it = row.find("bookmarked");
    if (it != row.end()) {
      // The flag may arrive as number, boolean or text. Numbers are cut to whole ones before the
      // test against 0, and text that is no number counts as not bookmarked.
      if (it->is_number()) bookmarked = static_cast<std::int64_t>(it->get<double>()) != 0;
      else if (it->is_boolean()) bookmarked = it->get<bool>();
      else if (it->is_string()) bookmarked = text::parse_double(it->get<std::string>()).value_or(0) != 0;
    }
  }
  if (changed && bookmarked) return "Neu/geändert \u00b7 gemerkt";
  if (changed) return "Neu/geändert";
  if (bookmarked) return "Gemerkt";
  return "Gesehen";
}

std::string iso_date(int day, int month, int year) {
  // Turns 25 into 2025, while a three-digit year stays as it is. A day such as 31 February then
  // fails in make_date and yields the empty text.
  if (year < 100) year += 2000;
  const auto date = dates::make_date(year, month, day);
  return date ? dates::iso_date_text(*date) : std::string();
}

// Tries three forms in a fixed order: numeric date, date with month name, end of a year. A numeric
// date therefore wins even when a named month stands earlier in the text. The first form that
// matches decides alone: if its date is impossible, the result is empty and the later forms are
// not tried. "bis zum 31.03.25" gives 2025-03-31.
std::string extract_resolution_due_date(std::string_view value) {
  const std::u32string text32 = text::normalize_space(text::to_u32(value));
  if (auto m = ci(R"((?:bis(?:\s+zum)?|spätestens(?:\s+am)?|Frist(?:\s+bis)?)\s*(?:den\s+)?(\d{1,2})\.(\d{1,2})\.(\d{2,4}))")
                   .search(text32))
    return iso_date(digits_value(m->group32(1)), digits_value(m->group32(2)), digits_value(m->group32(3)));
  if (auto m = ci(R"((?:bis(?:\s+zum)?|spätestens(?:\s+am)?)\s*(?:den\s+)?(\d{1,2})\.\s*([A-Za-zÄÖÜäöüß]+)\s+(\d{4}))")
                   .search(text32)) {
    // "bis zum 15. März 2026" folds the word to "märz", finds 3 and gives 2026-03-15. A word that
    // is no month ends the search with an empty result.
    auto month = GERMAN_MONTHS.find(text::casefold(text::to_u8(m->group32(2))));
    if (month == GERMAN_MONTHS.end()) return {};
    return iso_date(digits_value(m->group32(1)), month->second, digits_value(m->group32(3)));
  }
  if (auto m = ci(R"((?:bis|spätestens)\s+(?:zum\s+)?Ende\s+(\d{4}))").search(text32))
    return iso_date(31, 12, digits_value(m->group32(1)));
  return {};
}

std::string extract_resolution_responsible(std::string_view value) {
  // Compiled without IGNORECASE on purpose of the match: the captured phrase has to begin with a
  // capital letter, which `ci` would not enforce. The phrase cannot run past a full stop,
  // semicolon or colon. "und der Bauausschuss wird gebeten" gives "Bauausschuss".
  static const Regex named(
      R"(\b(?:die|der|das)\s+([A-ZÄÖÜ][^.;:]{2,90}?)\s+(?:wird|werden)\s+(?:beauftragt|gebeten|aufgefordert|ermächtigt))");
  const std::u32string text32 = text::normalize_space(text::to_u32(value));
  if (auto m = named.search(text32)) {
    std::string phrase = text::strip_chars(text::normalize_space(text::to_u8(m->group32(1))), " ,");
    // The pattern admits one capital plus up to 90 characters, so a phrase of 91 can get here; it
    // is dropped and the fixed bodies below are tried instead.
    if (text::char_length(phrase) <= 90) return phrase;
  }
  static constexpr std::pair<std::string_view, std::string_view> BODIES[] = {
      {R"(\b(?:die\s+)?Verwaltung\b)", "Verwaltung"},
      {R"(\bAmt\s+Ostrel-Kelsand\b)", "Amt Ostrel-Kelsand"},
      {R"(\bBürgermeister(?:in)?\b)", "Bürgermeister/in"},
      {R"(\bAmtsdirektor(?:in)?\b)", "Amtsdirektor/in"},
  };
  // The order of the list decides, not the position in the text: a text naming both Bürgermeister
  // and Verwaltung gives "Verwaltung".
  for (const auto& [pattern, label] : BODIES)
    if (ci(pattern).search(text32)) return std::string(label);
  return {};
}

namespace {

std::string resolution_text(const Record& row) {
  // The decision text comes first, so among matches of the same pattern its date or body is found
  // before one in the context or topic.
  return field(row, "decision_text") + " " + field(row, "context") + " " + field(row, "topic_full");
}

std::string implementation_status(const std::string& text, const std::string& saved_status, const std::string& due_date,
                                  std::string_view today) {
  // The order is the precedence: a saved status beats everything, a completion word in the text
  // beats the deadline, and only then do the dates count.
  if (!saved_status.empty()) return saved_status;
  if (ci(R"(\b(?:umgesetzt|abgeschlossen|erledigt|vollzogen)\b)").contains(text)) return "Erledigung erwähnt";
  if (due_date.empty()) return "Ohne erkannte Frist";
  auto due = parse_iso(due_date);
  auto now = parse_iso(today.empty() ? portal::today() : std::string(today));
  if (!due) return "Frist prüfen";
  // A resolution due today is still open; with a due date of 2025-05-01 it turns overdue on
  // 2025-05-02.
  if (now && *due < *now) return "Frist überschritten";
  return "Frist offen";
}

}  // namespace

TrackingValues resolution_tracking_values(const Record& row, const Record& tracking, std::string_view today) {
  const std::string text = resolution_text(row);
  const std::string auto_due = extract_resolution_due_date(text);
  const std::string auto_responsible = extract_resolution_responsible(text);
  const std::string saved_due = field(tracking, "due_date");
  const std::string saved_responsible = field(tracking, "responsible");

  TrackingValues out;
  out.implementation_due_date = !saved_due.empty() ? saved_due : auto_due;
  out.implementation_responsible = !saved_responsible.empty() ? saved_responsible : auto_responsible;
  out.implementation_note = field(tracking, "note");
  // Needs the due date chosen above, so a manual date also drives the status. Keep this after that
  // assignment.
  out.implementation_status = implementation_status(text, field(tracking, "manual_status"), out.implementation_due_date, today);
  out.implementation_due_source = !saved_due.empty() ? "Manuell" : !auto_due.empty() ? "Automatisch erkannt" : "";
  return out;
}

// Must choose the date and status by the same rules as `resolution_tracking_values`, or the
// deadlines would disagree with the tracking shown for the same resolution.
TrackingValues resolution_tracking_deadline(const Record& row, const Record& tracking, std::string_view today) {
  const std::string text = resolution_text(row);
  const std::string saved_due = field(tracking, "due_date");
  TrackingValues out;
  out.implementation_due_date = !saved_due.empty() ? saved_due : extract_resolution_due_date(text);
  out.implementation_status = implementation_status(text, field(tracking, "manual_status"), out.implementation_due_date, today);
  return out;
}

DeadlineValues resolution_deadline_values(const Record& row, std::string_view today) {
  const std::string status = text::strip(field(row, "implementation_status"));
  const std::string due_text = text::strip(field(row, "implementation_due_date"));
  DeadlineValues out;
  const std::string folded = text::casefold(status);
  // Matches the folded form of the automatic text from `implementation_status` and of the manual
  // status "Erledigt". Rewording either one means changing it here too.
  out.deadline_completed = folded == "erledigung erwähnt" || folded == "erledigt";
  auto due = parse_iso(due_text);
  out.deadline_invalid = !due_text.empty() && !due;
  if (due) {
    auto now = parse_iso(today.empty() ? portal::today() : std::string(today));
    // Positive while time remains: due 2025-03-31 with today 2025-03-28 gives 3. It is also filled
    // in for completed resolutions.
    if (now) out.deadline_days = (*due - *now).count();
  }
  // Completion is tested first, so a finished resolution with an unreadable date still shows as
  // done, though deadline_invalid stays set. Lower priority numbers are the more urgent: 0 for
  // overdue or unreadable dates, 6 for done.
  if (out.deadline_completed) {
    out.deadline_state = "Erledigt";
    out.deadline_priority = 6;
  } else if (out.deadline_invalid) {
    out.deadline_state = "Frist prüfen";
    out.deadline_priority = 0;
    out.deadline_remaining = "ungültiges Datum";
  } else if (!out.deadline_days) {
    out.deadline_state = "Ohne Frist";
    out.deadline_priority = 5;
  } else {
    const std::int64_t days = *out.deadline_days;
    if (days < 0) {
      out.deadline_state = "Überfällig";
      out.deadline_priority = 0;
      out.deadline_remaining = fmt::format("{} Tage überfällig", -days);
    } else if (days == 0) {
      out.deadline_state = "Heute fällig";
      out.deadline_priority = 1;
      out.deadline_remaining = "heute";
    } else {
      // The limits here and in the priority line below must stay the same. Day 30 gives priority
      // 2, days 31 to 90 give 3, and day 91 gives 4.
      out.deadline_state = days <= 30 ? "In 30 Tagen" : days <= 90 ? "In 31\u201390 Tagen" : "Später";
      out.deadline_priority = days <= 30 ? 2 : days <= 90 ? 3 : 4;
      out.deadline_remaining = fmt::format("noch {} Tage", days);
    }
  }
  return out;
}

std::map<std::string, Record> resolution_tracking_map(portal::Connection& con, const std::vector<std::string>& vote_keys) {
  std::map<std::string, Record> out;
  std::vector<std::string> keys;
  for (const auto& key : vote_keys)
    if (!key.empty()) keys.push_back(key);
  if (keys.empty()) return out;
  // One JSON array parameter instead of a statement per number of keys.
  nlohmann::json array = keys;
  // Keys without a tracking row are simply absent from the result, and a key given twice still
  // yields one entry.
  for (const auto& row : con.query("SELECT * FROM resolution_tracking WHERE vote_key IN (SELECT value FROM json_each(?))",
                                   {array.dump()})) {
    Record record = portal::record_from_row(row);
    out[row.str("vote_key")] = std::move(record);
  }
  return out;
}

void save_resolution_tracking(portal::Connection& con, const std::string& vote_key, const std::string& manual_status,
                              const std::string& due_date, const std::string& responsible, const std::string& note,
                              const std::string& updated_at) {
  ensure_workflow_schema(con);
  if (std::find(IMPLEMENTATION_STATUSES.begin(), IMPLEMENTATION_STATUSES.end(), manual_status) ==
      IMPLEMENTATION_STATUSES.end())
    throw UserError("Unbekannter Umsetzungsstatus");
  // An empty date is allowed and removes the manual one, after which the date read from the text
  // applies again.
  if (!due_date.empty() && !parse_iso(due_date))
    throw UserError("Ungültiges Fristdatum \u201e" + due_date + "\u201c: bitte als JJJJ-MM-TT angeben.");
  // Replaces every tracking field at once, so a caller changing only the note must pass the other
  // values along or they are overwritten.
  con.execute(
      "INSERT INTO resolution_tracking (vote_key, manual_status, due_date, responsible, note, updated_at) "
      "VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT(vote_key) DO UPDATE SET manual_status = excluded.manual_status, "
      "due_date = excluded.due_date, responsible = excluded.responsible, note = excluded.note, "
      "updated_at = excluded.updated_at",
      {vote_key, manual_status, due_date, text::strip(responsible), text::strip(note), updated_at});
}

std::vector<Record> list_report_profiles(portal::Connection& con) {
  std::vector<Record> out;
  // Listing does not create the schema; before the table exists the result is just empty.
  if (!portal::table_exists(con, "saved_report_profiles")) return out;
  for (const auto& row : con.query("SELECT * FROM saved_report_profiles ORDER BY name COLLATE NOCASE, id")) {
    Record record = Record::object();
    record["id"] = row.int_or("id");
    record["name"] = row.str("name");
    record["report_type"] = row.str("report_type");
    std::string mandant = row.str("mandant");
    record["mandant"] = mandant.empty() ? "Alle" : mandant;
    auto year = row.integer("report_year");
    record["report_year"] = year && *year != 0 ? Record(*year) : Record("Alle");
    record["created_at"] = row.str("created_at");
    record["updated_at"] = row.str("updated_at");
    auto generated = row.text("last_generated_at");
    record["last_generated_at"] = generated ? Record(*generated) : Record(nullptr);
    // Parsing runs with exceptions off, so damaged JSON gives a discarded value, which is no
    // object and becomes empty options on the next line.
    Record options = Record::parse(row.str("options_json"), nullptr, false);
    record["options"] = options.is_object() ? options : Record::object();
    out.push_back(std::move(record));
  }
  return out;
}

std::int64_t save_report_profile(portal::Connection& con, std::optional<std::int64_t> profile_id, const std::string& name,
                                 const std::string& report_type, const std::string& mandant,
                                 std::optional<std::int64_t> report_year, const Record& options,
                                 const std::string& updated_at) {
  ensure_workflow_schema(con);
  // Cleaning comes before the checks so that emptiness and uniqueness are judged on the name as it
  // will be stored.
  const std::string clean = text::normalize_space(name);
  if (clean.empty()) throw UserError("Bitte einen Profilnamen eingeben.");
  if (std::find(REPORT_TYPES.begin(), REPORT_TYPES.end(), report_type) == REPORT_TYPES.end())
    throw UserError("Unbekannter Berichtstyp");
  if (profile_id && !con.scalar_int("SELECT 1 FROM saved_report_profiles WHERE id = ?", {static_cast<long long>(*profile_id)}))
    throw UserError("Das Berichtsprofil existiert nicht mehr.");
  // For a new profile the id is NULL, and "id IS NOT NULL" holds for each row, so any equal name
  // collides. For an existing profile its own row is left out, so it can be saved under its
  // unchanged name.
  if (con.scalar_int("SELECT 1 FROM saved_report_profiles WHERE name = ? AND id IS NOT ?",
                     {clean, profile_id}))
    throw UserError("Ein Berichtsprofil mit dem Namen \u201e" + clean + "\u201c gibt es bereits.");
  text::JsonStyle style;
  style.indent = -1;
  style.sort_keys = true;
  const std::string options_json = text::dump_json(options.is_object() ? options : Record::object(), style);
  if (!profile_id) {
    con.execute(
        "INSERT INTO saved_report_profiles (name, report_type, mandant, report_year, options_json, created_at, updated_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?)",
        {clean, report_type, mandant, report_year, options_json, updated_at, updated_at});
    return con.last_insert_rowid();
  }
  // created_at and last_generated_at are not touched, so editing a profile keeps both.
  con.execute(
      "UPDATE saved_report_profiles SET name = ?, report_type = ?, mandant = ?, report_year = ?, options_json = ?, "
      "updated_at = ? WHERE id = ?",
      {clean, report_type, mandant, report_year, options_json, updated_at, static_cast<long long>(*profile_id)});
  return *profile_id;
}

void delete_report_profile(portal::Connection& con, std::int64_t profile_id) {
  ensure_workflow_schema(con);
  con.execute("DELETE FROM saved_report_profiles WHERE id = ?", {static_cast<long long>(profile_id)});
}

void mark_report_generated(portal::Connection& con, std::int64_t profile_id, const std::string& generated_at) {
  // Does not create the schema, so the table must already exist. An id that matches no row changes
  // nothing.
  con.execute("UPDATE saved_report_profiles SET last_generated_at = ?, updated_at = ? WHERE id = ?",
              {generated_at, generated_at, static_cast<long long>(profile_id)});
}

}  // namespace quorvia::analysis
