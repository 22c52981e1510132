// The vote table: its rebuild from the stored minutes, the voting attendance of a
// session, and the CSV file of the vote export. Manual work on votes (reviews,
// resolution tracking) lives in tables keyed by vote_key; the rebuild carries it
// over to every vote found again and parks the rest in "_unmatched" tables, since
// deleting the vote rows cascades into both.
#include <map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "analysis/quorvia_votes/quorvia_votes.h"
#include "portal/common/csv_writer.h"
#include "portal/common/files.h"
#include "portal/common/text.h"
#include "portal/store/record.h"
#include "portal/store/db.h"
#include "portal/store/page_cache.h"

namespace quorvia::analysis {

namespace {

// The columns of a review that are copied when it is parked. Each name must also exist in
// vote_reviews_unmatched below; a saved column outside this list is dropped for a parked row,
// while a row put back keeps all of its columns.
constexpr const char* REVIEW_COLUMNS[] = {"vote_key", "decision",  "corrected_yes", "corrected_no",
                                          "corrected_abstain", "note", "reviewed_at"};
// The same for tracking rows; the names must match the columns of resolution_tracking_unmatched.
constexpr const char* TRACKING_COLUMNS[] = {"vote_key", "manual_status", "due_date", "responsible", "note", "updated_at"};

// Neither table has a unique vote_key, so the same key can be parked again by a later rebuild;
// unmatched_at tells the entries apart.
void ensure_unmatched_tables(portal::Connection& con) {
  con.execute(
      "CREATE TABLE IF NOT EXISTS vote_reviews_unmatched ("
      "id INTEGER PRIMARY KEY AUTOINCREMENT, vote_key TEXT NOT NULL, decision TEXT NOT NULL, corrected_yes INTEGER, "
      "corrected_no INTEGER, corrected_abstain INTEGER, note TEXT, reviewed_at TEXT NOT NULL, unmatched_at TEXT NOT NULL)");
  con.execute(
      "CREATE TABLE IF NOT EXISTS resolution_tracking_unmatched ("
      "id INTEGER PRIMARY KEY AUTOINCREMENT, vote_key TEXT NOT NULL, manual_status TEXT, due_date TEXT, responsible TEXT, "
      "note TEXT, updated_at TEXT, unmatched_at TEXT NOT NULL)");
}

// Only a table that does not exist counts as empty: any other read failure must
// stop the rebuild before the delete, whose cascade would take the rows with it.
std::vector<portal::Row> saved_rows(portal::Connection& con, const std::string& table) {
  // The table name can be bound here because it is compared as a value. The query below has to
  // splice it in, since SQL takes no parameter for an identifier; the callers in this file pass
  // literals.
  if (!con.scalar_int("SELECT COUNT(*) FROM sqlite_master WHERE name = ? AND type IN ('table', 'view')", {table})
           .value_or(0))
    return {};
  // All columns are read, so reinsert can restore a matched row whole, even with columns that the
  // lists above do not name.
  return con.query("SELECT * FROM " + table);
}

// Splits the saved rows by vote key: a row whose key is in `keys` goes back to its own table, the
// others go to the unmatched table with the time of this rebuild. The new vote rows must already
// be written, because the saved rows refer to them and `keys` is filled while they are inserted.
void reinsert(portal::Connection& con, const std::string& table, const std::vector<portal::Row>& rows,
              const std::unordered_set<std::string>& keys, const std::string& unmatched_table, const char* const* unmatched_columns,
              std::size_t unmatched_count, const std::string& unmatched_at) {
  for (const auto& row : rows) {
    const std::string key = row.str("vote_key");
    if (keys.count(key)) {
      std::string columns;
      std::string marks;
      portal::Params params;
      // The column list is taken from the row itself. For a row with vote_key and note it gives
      // "vote_key, note" and "?, ?", with the values bound in the same order.
      for (std::size_t i = 0; i < row.size(); ++i) {
        columns += (i ? ", " : "") + row.columns()[i];
        marks += i ? ", ?" : "?";
        params.emplace_back(row.at(i));
      }
      // REPLACE lets the saved row win over one that already holds the same unique key, instead of
      // stopping the rebuild.
      con.execute("INSERT OR REPLACE INTO " + table + " (" + columns + ") VALUES (" + marks + ")", params);
      continue;
    }
    std::string columns;
    std::string marks;
    portal::Params params;
    for (std::size_t i = 0; i < unmatched_count; ++i) {
      // A column the saved row does not have is left out and takes its default in the new row.
      // That works for the nullable columns; leaving out a NOT NULL one such as `decision` makes
      // the insert fail.
      if (!row.has(unmatched_columns[i])) continue;
      columns += std::string(columns.empty() ? "" : ", ") + unmatched_columns[i];
      marks += marks.empty() ? "?" : ", ?";
      params.emplace_back(row[unmatched_columns[i]]);
    }
    // The leading comma relies on at least one column having been added above; vote_key is in both
    // lists.
    columns += ", unmatched_at";
    marks += ", ?";
    params.emplace_back(unmatched_at);
    con.execute("INSERT INTO " + unmatched_table + " (" + columns + ") VALUES (" + marks + ")", params);
  }
}

// One document serving as the minutes of one session. The same document may appear in further
// pairs with other sessions, and its votes are then stored once for each of them.
struct MinutesPair {
  std::int64_t session_id = 0;
  std::int64_t document_id = 0;
  std::string agenda_top;
  std::string title;
  std::string url;
};

// Lists what the rebuild has to read without loading the texts, which are fetched one by one
// later.
std::vector<MinutesPair> minutes_pairs(portal::Connection& con) {
  // A document listed twice as minutes of one session is one pair; its first
  // appearance (lowest id) supplies TOP, title and address.
  std::vector<MinutesPair> pairs;
  // Status and kind are tested inside the subquery, so an inactive appearance with a lower id
  // cannot displace an active one. A missing text counts as length 0 and drops out with the others
  // of at most 30 characters. The sorting fixes the order in which votes are written.
  con.for_each(
      "SELECT a.session_id, a.document_id, a.agenda_top, a.title, a.url "
      "FROM document_appearances a "
      "JOIN documents d ON d.id = a.document_id "
      "JOIN sessions s ON s.id = a.session_id "
      "WHERE a.id IN (SELECT MIN(id) FROM document_appearances "
      "               WHERE status = 'active' AND kind = 'Niederschrift' GROUP BY session_id, document_id) "
      "AND d.status = 'active' AND length(coalesce(d.text, '')) > 30 "
      "ORDER BY a.session_id, a.document_id",
      {}, [&](const portal::Row& row) {
        pairs.push_back({row.int_at(0), row.int_at(1), row.str_at(2), row.str_at(3), row.str_at(4)});
        return true;
      });
  return pairs;
}

// The callback is optional, the header defaults it to an empty one, so it is tested before each
// call.
void report(const portal::Progress& progress, std::int64_t current, std::int64_t total, const std::string& message) {
  if (progress) progress(current, total, message);
}

}  // namespace

std::optional<std::int64_t> voting_attendance(portal::Connection& con, std::int64_t session_id) {
  std::int64_t count = 0;
  con.for_each(
      "SELECT group_name, collaboration_type FROM session_attendance WHERE session_id = ? AND status = 'active'",
      {session_id}, [&](const portal::Row& row) {
        // Both fields are searched as one folded string, so a key word in either of them counts.
        // The key words below must be written in folded form, in lower case.
        const std::string kind = text::casefold(row.str_at(0) + " " + row.str_at(1));
        auto has = [&](std::string_view part) { return kind.find(part) != std::string::npos; };
        // The exclusions come first and win: "Gast, Mitglied" contains "mitglied" but is not
        // counted. A row that matches neither list is not counted either.
        if (has("verwaltung") || has("gast") || has("zusätzlich")) return true;
        if (has("stimmberecht") || has("gemeindevertreter") || has("stadtvertreter") || has("bürgermeister") ||
            has("mitglied"))
          ++count;
        return true;
      });
  // With no countable row the attendance is unknown. Returning 0 would hand the vote analysis a
  // headcount of zero to compare the votes with.
  if (count == 0) return std::nullopt;
  return count;
}

// The order of steps matters: save the manual work, delete, insert the new votes while collecting
// their keys, then put the manual work back. With no minutes at all the loop does not run,
// vote_results ends up empty and the saved rows are all parked.
std::int64_t refresh_vote_results(portal::Connection& con, const std::string& generated_at,
                                  const portal::Progress& progress) {
  const std::vector<portal::Row> reviews = saved_rows(con, "vote_reviews");
  const std::vector<portal::Row> tracking = saved_rows(con, "resolution_tracking");
  ensure_unmatched_tables(con);

  con.execute("DELETE FROM vote_results");
  // Without foreign keys the cascade does not run; the saved rows come back below.
  if (!reviews.empty()) con.execute("DELETE FROM vote_reviews");
  // An empty list can also mean that the table does not exist, and deleting from a missing table
  // would fail; hence the test before both deletes.
  if (!tracking.empty()) con.execute("DELETE FROM resolution_tracking");

  const std::vector<MinutesPair> pairs = minutes_pairs(con);
  // Vote keys are hashes, so the unique index on vote_key takes them in random
  // order; past some 30,000 votes it outgrows the default cache and every insert
  // would re-read and spill index pages. Raised only now: the pass over all texts
  // that lists the minutes runs faster through the small cache.
  const portal::LargerPageCache cache(con);
  const std::int64_t total = static_cast<std::int64_t>(pairs.size());
  // Keeps the reported total at 1 or more, so that a progress display is not given a total of zero
  // when there are no minutes.
  const std::int64_t scale = std::max<std::int64_t>(1, total);
  report(progress, 0, scale, "Niederschriften für die Abstimmungsauswertung werden gelesen.");

  // Attendance and agenda are read once per session and shared by its documents. A session missing
  // from the map has not been asked yet; an entry holding nothing means it was asked and the
  // attendance is unknown.
  std::map<std::int64_t, std::optional<std::int64_t>> attendance_by_session;
  std::map<std::int64_t, std::vector<AgendaItem>> agenda_by_session;
  std::unordered_set<std::string> keys;
  std::int64_t written = 0;
  // The 27 columns must stay in step with the values bound below. Confidence is bound before the
  // comparison, unlike in BlockAnalysis; both are strings, so a mix-up would be stored without an
  // error.
  const std::string insert_sql =
      "INSERT INTO vote_results (vote_key, session_id, document_id, vote_index, agenda_vote_index, agenda_top, title, "
      "topic_core, topic_full, decision_text, evidence_text, yes_votes, no_votes, abstain_votes, attendance_count, "
      "excluded_count, eligible_attendance_count, eligibility_note, vote_total, extraction_status, confidence, "
      "attendance_comparison, numbers_consistent, plausibility_issue, context, source_url, extracted_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

  // Counts from 1 because the position is also what the progress report shows.
  for (std::int64_t position = 1; position <= total; ++position) {
    const MinutesPair& pair = pairs[static_cast<std::size_t>(position - 1)];
    const std::string document_text =
        con.scalar_text("SELECT text FROM documents WHERE id = ?", {pair.document_id}).value_or("");
    auto agenda = agenda_by_session.find(pair.session_id);
    if (agenda == agenda_by_session.end()) {
      std::vector<AgendaItem> items;
      con.for_each(
          "SELECT top_no, title FROM agenda_items WHERE session_id = ? AND status = 'active' ORDER BY sort_order, id",
          {pair.session_id}, [&](const portal::Row& row) {
            items.push_back({row.str_at(0), row.str_at(1)});
            return true;
          });
      agenda = agenda_by_session.emplace(pair.session_id, std::move(items)).first;
    }
    auto attendance = attendance_by_session.find(pair.session_id);
    if (attendance == attendance_by_session.end())
      attendance = attendance_by_session.emplace(pair.session_id, voting_attendance(con, pair.session_id)).first;
    const std::vector<AnalyzedVote> votes = analyzed_vote_records(document_text, agenda->second, attendance->second);

    // Starts afresh for each document, so two minutes of one session are numbered separately.
    // Votes under TOP 5, 5 and 6 get the numbers 1, 2 and 1.
    std::map<std::string, std::int64_t> per_agenda;
    for (const auto& [record, analysis] : votes) {
      // This key serves the numbering alone. Votes without TOP and topic share one counter, while
      // the stored agenda_top falls back to the TOP of the document's appearance instead.
      const std::string agenda_key = !record.agenda_top.empty()   ? record.agenda_top
                                     : !record.topic_full.empty() ? record.topic_full
                                                                  : "Ohne TOP-Zuordnung";
      const std::int64_t agenda_vote_index = ++per_agenda[agenda_key];
      // A review survives the rebuild when session, document, ordinal and key context again give
      // the key it was saved under.
      std::string key = vote_key(pair.session_id, pair.document_id, record.vote_index, record.key_context);
      con.execute(insert_sql,
                  {key, pair.session_id, pair.document_id, static_cast<std::int64_t>(record.vote_index), agenda_vote_index,
                   record.agenda_top.empty() ? pair.agenda_top : record.agenda_top, pair.title, record.topic_core,
                   record.topic_full, record.decision_text, record.evidence, analysis.yes, analysis.no, analysis.abstain,
                   analysis.attendance, analysis.excluded, analysis.eligible_attendance, analysis.eligibility_note,
                   analysis.vote_total, analysis.status, analysis.confidence, analysis.comparison,
                   analysis.numbers_consistent, analysis.plausibility_issue, analysis.context, pair.url, generated_at});
      // The key is moved from only after the insert has used it.
      keys.insert(std::move(key));
      ++written;
    }
    // With 60 documents, reports come at 1, 25, 50 and 60.
    if (position == 1 || position % 25 == 0 || position == total) {
      report(progress, position, scale,
             "Niederschriften: " + std::to_string(position) + " von " + std::to_string(total) +
                 "; Abstimmungen: " + std::to_string(written) + ".");
    }
  }

  // This has to follow the loop: before its end `keys` is incomplete, and votes still to come
  // would have their reviews parked.
  reinsert(con, "vote_reviews", reviews, keys, "vote_reviews_unmatched", REVIEW_COLUMNS, std::size(REVIEW_COLUMNS),
           generated_at);
  reinsert(con, "resolution_tracking", tracking, keys, "resolution_tracking_unmatched", TRACKING_COLUMNS,
           std::size(TRACKING_COLUMNS), generated_at);
  // The one commit of the rebuild comes after the manual rows are back, so the deletion is not
  // made permanent without them.
  con.commit();
  return written;
}

namespace {

// Every vote-row field shown anywhere, in the order both lists keep, with its heading in
// the export file and in the quality sample (empty: not in that list).
struct VoteField {
  // The key under which the value is looked up in a vote record; it is not shown to the reader.
  std::string_view field;
  std::string_view export_heading;
  std::string_view sample_heading;
};

// Of the 25 entries, three have no export heading and seven no sample heading, which gives the 22
// and 18 columns. Moving an entry moves its column in both lists. "Prüfnotiz" is filled from
// review_note in the export but from note in the sample.
constexpr VoteField VOTE_FIELDS[] = {
    {"session_date", "Datum", "Datum"},
    {"topic_core", "Thema kurz", "Thema"},
    {"topic_full", "Thema vollständig", ""},
    {"mandant", "Mandant", "Mandant"},
    {"committee", "Gremium", "Gremium"},
    {"session_label", "Sitzung", "Sitzung"},
    {"agenda_top", "TOP", "TOP"},
    {"agenda_vote_index", "Abstimmung im TOP", "Abstimmung im TOP"},
    {"yes_votes", "Ja", "Ja"},
    {"no_votes", "Nein", "Nein"},
    {"abstain_votes", "Enthaltungen", "Enthaltungen"},
    {"vote_total", "Summe", ""},
    {"attendance_count", "Anwesend", "Anwesend"},
    {"excluded_count", "Ausgeschlossen", "Ausgeschlossen"},
    {"eligible_attendance_count", "Stimmberechtigt", "Stimmberechtigt"},
    {"attendance_comparison", "Abgleich", ""},
    {"confidence", "Sicherheit", "Sicherheit"},
    {"review_status", "Prüfung", "Manuelle Prüfung"},
    {"review_note", "Prüfnotiz", ""},
    {"evidence_text", "Beleg", ""},
    {"eligibility_note", "Ausschlussbeleg", ""},
    {"source_url", "Quelle", ""},
    {"technical_audit", "", "Technische Zweitprüfung"},
    {"technical_audit_note", "", "Hinweis Zweitprüfung"},
    {"note", "", "Prüfnotiz"},
};

// Copies views, not strings; they point into literals and so stay valid as long as the program
// runs.
std::vector<VoteColumn> columns_of(VoteTable table) {
  std::vector<VoteColumn> out;
  for (const VoteField& item : VOTE_FIELDS) {
    const std::string_view heading = table == VoteTable::EXPORT ? item.export_heading : item.sample_heading;
    if (!heading.empty()) out.push_back({item.field, heading});
  }
  return out;
}

}  // namespace

// Each list is built on the first call and kept, so callers may hold on to the reference.
const std::vector<VoteColumn>& vote_columns(VoteTable table) {
  static const std::vector<VoteColumn> exported = columns_of(VoteTable::EXPORT);
  static const std::vector<VoteColumn> sample = columns_of(VoteTable::QUALITY_SAMPLE);
  return table == VoteTable::EXPORT ? exported : sample;
}

// Cells are looked up by field name, so the order of keys in a record does not matter, and fields
// without a column are not written.
std::string rows_csv(const std::vector<VoteColumn>& columns, const std::vector<nlohmann::ordered_json>& rows) {
  std::vector<std::string> header;
  for (const auto& column : columns) header.emplace_back(column.heading);
  std::vector<std::vector<std::string>> lines;
  lines.reserve(rows.size());
  for (const auto& row : rows) {
    std::vector<std::string> line;
    for (const auto& column : columns) line.push_back(portal::record_text(row, column.field));
    lines.push_back(std::move(line));
  }
  return text::csv_document(header, lines);
}

std::int64_t export_vote_rows(const std::filesystem::path& path, const std::vector<nlohmann::ordered_json>& rows) {
  // The whole text is built before the disk is touched; a failure here leaves an existing file as
  // it was.
  const std::string content = rows_csv(vote_columns(VoteTable::EXPORT), rows);
  // A bare file name has no parent path, and there is then no directory to create.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  files::atomic_write(path, content);
  return static_cast<std::int64_t>(rows.size());
}

}  // namespace quorvia::analysis
