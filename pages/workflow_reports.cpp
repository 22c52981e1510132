// The three workflow reports. Each reads what it needs in few queries, builds plain row
// records and hands them to the shared table page; the file is replaced whole. Links
// that leave the page are either file: URLs the builder made from a path it checked or
// stored portal addresses that are http(s); no other stored text becomes an address.

#include "pages/workflow_reports.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <unordered_map>

#include "pages/sequence_matcher.h"
#include "pages/table_page.h"
#include "portal/common/errors.h"
#include "portal/common/regex.h"
#include "portal/common/text.h"
#include "portal/read/attendance_rankings.h"
#include "portal/read/paging.h"
#include "portal/read/forwarders.h"
#include "portal/store/db.h"

namespace quorvia::pages {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view NO_DATA = "Keine passenden Daten";
constexpr std::string_view MISSING_DOCUMENTS = "Beide ausgewählten Dokumentfassungen müssen in der Datenbank vorhanden sein.";
constexpr std::string_view UNSUPPORTED_TYPE = "Der gespeicherte Berichtstyp wird nicht unterstützt.";
constexpr std::string_view INVALID_PROFILE = "Das gespeicherte Berichtsprofil hat keine gültige Kennung.";

// Whole words in any letter case; \b follows Unicode letters, so "Feststellungen" and
// "Nichtöffentlicher Teil" stay substantive items that need a Vorlage.
const text::Regex& procedural_top() {
  // Compiled on the first call and then shared by all agenda items. One hit anywhere in the title
  // is enough: "Bericht des Bürgermeisters" matches, "Berichtswesen" does not, because a letter
  // follows "bericht".
  static const text::Regex PROCEDURAL_TOP(
      R"(\b(?:feststellung|genehmigung\s+der\s+niederschrift|einwohnerfrage|anträge?\s+zur\s+tagesordnung|)"
      R"(berichte?|bericht\s+des|bekanntgabe|mitteilungen|verschiedenes|nichtöffentlich)\b)",
      text::Regex::IGNORECASE);
  return PROCEDURAL_TOP;
}

// An empty root means the current directory. The result is absolute because the builders return
// paths and make file URLs from it.
fs::path absolute_root(const fs::path& project_root) {
  return fs::absolute(project_root.empty() ? fs::path(".") : project_root).lexically_normal();
}

// Plain substring search that folds neither side: the haystack must be folded already and the
// needle written in lower case. A kind such as "beschlussvorlage" therefore counts as "vorlage".
bool contains_folded(std::string_view haystack_folded, std::string_view needle) {
  return haystack_folded.find(needle) != std::string_view::npos;
}

// --- completeness ---

const Columns COMPLETENESS_COLUMNS = {
    {"session_date", "Datum"}, {"session_label", "Sitzung"}, {"mandant", "Mandant"},
    {"committee", "Gremium"},  {"top_no", "TOP"},            {"title", "Thema"},
    {"template", "Vorlage"},   {"minutes", "Niederschrift"}, {"attachments", "Anlagen"},
    {"status", "Prüfstand"}};

// The keys must equal those of COMPLETENESS_COLUMNS; a column without an entry here would get the
// table page's general sentence.
const std::map<std::string, std::string> COMPLETENESS_EXPLANATIONS = {
    {"session_date", "Datum der Sitzung laut lokal gespeicherten Sitzungsdaten."},
    {"session_label", "Sitzungskürzel des zuständigen Mandanten."},
    {"mandant", "Kommune, Amt oder Zweckverband, dem die Sitzung zugeordnet ist."},
    {"committee", "Gremium, das den Tagesordnungspunkt behandelt."},
    {"top_no", "Nummer des Tagesordnungspunktes innerhalb der Sitzung."},
    {"title", "Vollständiger lokal gespeicherter Titel des Tagesordnungspunktes."},
    {"template", "Zeigt, ob eine Vorlage erkannt wurde oder nach der Themenart nicht erwartet wird."},
    {"minutes", "Zeigt, ob eine Niederschrift für den Tagesordnungspunkt erkannt wurde."},
    {"attachments", "Zahl der diesem Tagesordnungspunkt zugeordneten Anlagen."},
    {"status", "Regelbasierter Prüfhinweis auf fehlende Vorlage oder Niederschrift."}};

constexpr std::string_view COMPLETENESS_NOTE =
    "Eine fehlende Niederschrift oder Vorlage ist ein konkreter Prüfhinweis. Keine erkannte Anlage bedeutet nicht "
    "automatisch, dass eine Anlage erforderlich wäre. Ein Doppelklick auf eine Zeile öffnet die lokale "
    "Sitzungsseite, soweit sie bereits erzeugt ist.";

// Case-folded with every white-space character removed: " 3.1 " and "3. 1" read "3.1".
std::string top_key(std::string_view value) {
  // Works on code points, since dropping single bytes could cut a UTF-8 character apart. A blank
  // number gives an empty key, which belongs_to treats as "no number".
  std::u32string folded = text::casefold(text::to_u32(value));
  std::erase_if(folded, [](char32_t c) { return text::is_space(c); });
  return text::to_u8(folded);
}

// A template id counts only when set; 0 is no portal id.
std::optional<std::int64_t> template_id_of(const portal::Row& row) {
  // Null, text that is no number and 0 all end as "no id". If 0 got through, belongs_to would link
  // each item and document that both carry 0.
  if (row.is_null("template_id")) return std::nullopt;
  const auto id = text::parse_int(row.str("template_id"));
  if (!id || *id == 0) return std::nullopt;
  return id;
}

// One active mention of a document in a session, folded once while reading because each agenda
// item of the session is compared with it. The kind alone decides on minutes and attachments; the
// joined text is searched for "vorlage".
struct Appearance {
  std::optional<std::int64_t> template_id;
  std::string top_key;
  std::string kind_folded;
  std::string text_folded;  // kind, title and file name joined by blanks
};

// The minutes flag belongs to the session and not to an item: one set of minutes counts for all
// its agenda items.
struct SessionAppearances {
  std::vector<Appearance> items;
  bool minutes = false;
};

// Holds one "?" per parameter in the same order, so both must be extended together. The text uses
// the alias s, which the surrounding query has to give to the sessions table.
struct Filter {
  std::string sql;
  portal::Params params;
};

// The session conditions of both reads; values travel only as parameters.
Filter session_filter(std::string_view mandant, std::string_view committee, std::string_view date_from,
                      std::string_view date_to) {
  // The fixed first condition lets each further one start with " AND ". With only a mandant and an
  // end date the text is "s.status = 'active' AND s.mandant = ? AND s.session_date <= ?" with two
  // parameters. Both date limits are inclusive, and an empty argument adds no condition.
  Filter filter{"s.status = 'active'", {}};
  if (!mandant.empty()) {
    filter.sql += " AND s.mandant = ?";
    filter.params.emplace_back(std::string(mandant));
  }
  if (!committee.empty()) {
    filter.sql += " AND s.committee = ?";
    filter.params.emplace_back(std::string(committee));
  }
  if (!date_from.empty()) {
    filter.sql += " AND s.session_date >= ?";
    filter.params.emplace_back(std::string(date_from));
  }
  if (!date_to.empty()) {
    filter.sql += " AND s.session_date <= ?";
    filter.params.emplace_back(std::string(date_to));
  }
  return filter;
}

// Reads the mentions of all matching sessions in one query and groups them by session, so the
// builder needs no query per item. The filter holds the only placeholders of the statement, which
// is why its parameters can be passed on unchanged.
std::unordered_map<std::int64_t, SessionAppearances> read_appearances(portal::Connection& con, const Filter& filter) {
  std::unordered_map<std::int64_t, SessionAppearances> by_session;
  con.for_each(
      "SELECT a.session_id, a.document_id, a.template_id, a.agenda_top, a.kind, a.title, d.filename "
      "FROM document_appearances a JOIN documents d ON d.id = a.document_id "
      "WHERE a.status = 'active' AND d.status = 'active' AND a.session_id IN (SELECT s.id FROM sessions s WHERE " +
          filter.sql + ") ORDER BY a.session_id, a.id",
      filter.params, [&](const portal::Row& row) {
        Appearance appearance;
        appearance.template_id = template_id_of(row);
        appearance.top_key = top_key(row.str("agenda_top"));
        const std::string kind = row.str("kind");
        appearance.kind_folded = text::casefold(kind);
        // The blanks keep the end of one part and the start of the next from forming a word that
        // none of them contains.
        appearance.text_folded = text::casefold(kind + " " + row.str("title") + " " + row.str("filename"));
        // The entry is created by the first mention, so a session without any has no entry and the
        // builder has to cope with that.
        auto& session = by_session[row.int_or("session_id")];
        // Looks at the kind only; a document that merely has "Protokoll" in its title does not
        // count as minutes.
        if (contains_folded(appearance.kind_folded, "niederschrift") ||
            contains_folded(appearance.kind_folded, "protokoll"))
          session.minutes = true;
        session.items.push_back(std::move(appearance));
        return true;
      });
  return by_session;
}

// Decides whether a mention counts for an agenda item, first by number, then by template id. A
// differing number does not rule a mention out: the same template id still links the two.
bool belongs_to(const Appearance& appearance, const std::string& item_key, std::optional<std::int64_t> item_template) {
  if (!item_key.empty() && !appearance.top_key.empty()) {
    if (appearance.top_key == item_key) return true;
    // Sub-items count for their parent: item "3" takes "3.1", but not "31", because the next
    // character must be a dot. The reverse does not hold, so item "3.1" does not take "3". The
    // size test comes first and keeps the index in range.
    if (appearance.top_key.size() > item_key.size() && appearance.top_key.starts_with(item_key) &&
        appearance.top_key[item_key.size()] == '.')
      return true;
  }
  return item_template && appearance.template_id && *item_template == *appearance.template_id;
}

// Counts by exclusion: whatever is not one of these kinds is an attachment, and so is a mention
// with an empty kind.
bool is_attachment(const Appearance& appearance) {
  for (std::string_view kind : {"top-seite", "vorlage", "niederschrift", "protokoll", "einladung"})
    if (contains_folded(appearance.kind_folded, kind)) return false;
  return true;
}

// --- comparison ---

struct StoredDocument {
  std::int64_t id = 0;
  std::string title;
  std::string filename;
  std::string publication_date;
  std::string local_path;
  std::string url;
  std::string text;
};

// Has no status condition, so a document that is no longer active can still be compared. An
// unknown id gives nullopt, and the caller turns that into the error.
std::optional<StoredDocument> read_document(portal::Connection& con, std::int64_t id) {
  const auto row = con.query_one(
      "SELECT id, title, filename, publication_date, local_path, url, text FROM documents WHERE id = ?", {id});
  if (!row) return std::nullopt;
  return StoredDocument{id,
                        row->str("title"),
                        row->str("filename"),
                        row->str("publication_date"),
                        row->str("local_path"),
                        row->str("url"),
                        row->str("text")};
}

// Falls back from title to file name to id, so the label is never blank. A document with no title,
// the file name "a.pdf" and no date reads "a.pdf (-)".
std::string document_label(const StoredDocument& document) {
  std::string label = text::strip(document.title);
  if (label.empty()) label = text::strip(document.filename);
  if (label.empty()) label = std::to_string(document.id);
  const std::string date = text::strip(document.publication_date);
  return label + " (" + (date.empty() ? "-" : date) + ")";
}

// The stored file when it exists (a relative path below the project root), else the
// portal address when it is http(s), else "".
std::string document_href(const fs::path& root, const StoredDocument& document) {
  if (auto file = linkable_stored_file(root, document.local_path)) return file_url(*file);
  return safe_href(document.url);
}

// Without an address the label stays visible as plain text instead of a dead link. Both arguments
// are escaped here, because the result goes into the page header as markup.
std::string version_link(std::string_view href, std::string_view label) {
  if (href.empty()) return "<span>" + html_escape(label) + "</span>";
  return "<a href=\"" + html_escape(href) + "\">" + html_escape(label) + "</a>";
}

// Starts with a line break because the table page appends it directly to the end of the shared
// style.
constexpr std::string_view COMPARISON_CSS =
    "\n.version-links a, .version-links span { color: var(--brand); font-weight: 600; }\n"
    ".wrap-cells .cell { line-height: 1.45; }\n";

// --- saved report ---

const Columns FINANCE_COLUMNS = {
    {"fiscal_year", "Jahr"},
    {"mandant", "Mandant"},
    {"unit_label", "Einheit"},
    {"data_kind", "Datenart"},
    {"credit_stock_start", "Bestand Beginn"},
    {"new_borrowing", "Neuaufnahme"},
    {"principal_repayment", "Tilgung"},
    {"interest_expense", "Kreditzinsen"},
    {"debt_service", "Schuldendienst"},
    {"operating_revenue", "Ordentliche Erträge"},
    {"debt_service_ratio", "Schuldendienstquote"},
    {"credit_stock_end", "Bestand Ende"},
    {"quality", "Prüfung"},
    {"alerts", "Hinweise"}};

// The keys must be the field names in the rows of query_attendance_rankings, since those rows go
// to the page unchanged. The first column also takes the text shown when nothing was found.
const Columns ATTENDANCE_COLUMNS = {
    {"name", "Name"},
    {"mandant", "Mandant"},
    {"committee", "Gremium"},
    {"role", "Rolle"},
    {"attended_sessions", "Teilnahmen"},
    {"expected_sessions", "Erwartet"},
    {"missed_sessions", "Fehltermine"},
    {"attendance_rate", "Quote"},
    {"first_attendance", "Erste"},
    {"last_attendance", "Letzte"}};

constexpr std::string_view FINANCE_METHOD =
    "Plan- und Ist-Werte bleiben getrennt. Der Bericht übernimmt nur lokal regelbasiert erkannte Werte; für "
    "Entscheidungen sind die verlinkten Originaldokumente zu prüfen.";
constexpr std::string_view ATTENDANCE_METHOD =
    "Teilnahmen stammen aus Anwesenheitslisten. Erwartete Termine werden aus Mitgliedschaftszeiträumen, Teilnahmen "
    "und ausdrücklich genannten Fehlenden abgeleitet.";

// An empty text, a sign, a blank or a decimal point fails. The saved report uses this for the
// profile id, where failure is an error, and for the year, where it means all years.
bool all_ascii_digits(std::string_view value) {
  return !value.empty() && std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// --- shared parts ---

std::string _session_href(const fs::path& project_root, std::int64_t session_id, std::string_view source_url) {
  // The local page wins only if it exists while the report is built; a session page created later
  // does not change a report that is already written.
  const fs::path page =
      absolute_root(project_root) / "cache" / "session_pages" / std::to_string(session_id) / "index.html";
  // With the error code a failed lookup counts as "no page" and falls through to the portal
  // address, where the other overload would throw and end the whole report.
  std::error_code ec;
  if (fs::is_regular_file(page, ec)) return file_url(page);
  return safe_href(source_url);
}

// Normalised first, because an "ä" stored as "a" plus a combining mark would not match the
// composed letters in the pattern.
bool is_procedural_top(std::string_view title) {
  return procedural_top().search(text::to_u32(text::nfc(title))).has_value();
}

// Tries three ways to cut the text and takes the first that gives at least three pieces: blank
// lines, then single lines, then sentences. The sentence cut is the last resort and is returned
// whatever its count. The two versions choose separately, so one can be cut by blank lines and the
// other by sentences.
std::vector<std::string> _paragraphs(std::string_view stored_text) {
  static const text::Regex BLANK_LINE(R"(\n\s*\n)");
  // Cuts only at white space after a full stop, "!" or "?" and before a capital or digit. Dates
  // fall under this as well: "am 3. Mai" becomes "am 3." and "Mai".
  static const text::Regex SENTENCE_END(R"((?<=[.!?])\s+(?=[A-ZÄÖÜ0-9]))");

  std::u32string value = text::to_u32(stored_text);
  // The pair is replaced before the single "\r"; otherwise each Windows line end would become two
  // breaks and look like a blank line.
  value = text::replace_all(value, U"\r\n", U"\n");
  std::replace(value.begin(), value.end(), U'\r', U'\n');

  // Shared by all three ways of cutting, so pieces that are empty after cleaning never count
  // towards the three.
  auto collect = [](const std::vector<std::u32string>& parts) {
    std::vector<std::string> kept;
    for (const auto& part : parts) {
      std::u32string cleaned = text::normalize_space(part);
      if (!cleaned.empty()) kept.push_back(text::to_u8(cleaned));
    }
    return kept;
  };

  std::vector<std::string> blocks = collect(BLANK_LINE.split(value));
  if (blocks.size() >= 3) return blocks;

  std::vector<std::u32string> raw_lines;
  std::size_t start = 0;
  // Runs one step past the end so that the last line is kept without a closing line break: "a\nb"
  // gives "a" at i = 1 and "b" at i = 3.
  for (std::size_t i = 0; i <= value.size(); ++i) {
    if (i == value.size() || value[i] == U'\n') {
      raw_lines.emplace_back(value.substr(start, i - start));
      start = i + 1;
    }
  }
  std::vector<std::string> lines = collect(raw_lines);
  if (lines.size() >= 3) return lines;

  // Fewer than three lines are joined before the sentence cut, so a sentence that runs over a line
  // end stays whole.
  const std::string joined = text::join(lines, " ");
  if (joined.empty()) return {};
  return collect(SENTENCE_END.split(text::to_u32(joined)));
}

// A missing side gives "0 %" at once. compare_paragraphs relies on this for a changed block whose
// two sides differ in length.
std::string similarity_label(std::string_view older, std::string_view newer) {
  if (older.empty() || newer.empty()) return "0 %";
  const double ratio = character_similarity(text::to_u32(older), text::to_u32(newer));
  // Halves go to the even neighbour: a ratio of 0.625 gives 62.5 and so "62 %". Because of the
  // rounding "100 %" can also appear for texts that differ, for example at 0.996.
  const auto percent = static_cast<std::int64_t>(text::round_half_even(ratio * 100.0, 0));
  return std::to_string(percent) + " %";
}

std::vector<ComparisonRow> compare_paragraphs(const std::vector<std::string>& older,
                                              const std::vector<std::string>& newer) {
  // Paragraphs are equal only when identical: intern each distinct text to one number
  // and match the number sequences.
  std::unordered_map<std::string_view, char32_t> ids;
  // Both calls must share the one map, so that equal texts get equal numbers on both sides. The
  // map keys are views into the two input lists, which therefore have to stay unchanged while it
  // is in use.
  auto intern = [&](const std::vector<std::string>& paragraphs) {
    std::u32string sequence;
    sequence.reserve(paragraphs.size());
    // The size is read before the insertion, so numbers count up from 0: older A, B, A becomes 0,
    // 1, 0 and newer B, C then becomes 1, 2.
    for (const auto& paragraph : paragraphs)
      sequence.push_back(ids.try_emplace(paragraph, static_cast<char32_t>(ids.size())).first->second);
    return sequence;
  };
  const std::u32string older_ids = intern(older);
  const std::u32string newer_ids = intern(newer);

  std::vector<ComparisonRow> rows;
  auto add = [&](std::string change, std::string similarity, std::string older_text, std::string newer_text) {
    // Numbers start at 1 and run through all kinds of change, so sorting by this column in the
    // page restores the document order.
    rows.push_back({static_cast<std::int64_t>(rows.size() + 1), std::move(change), std::move(similarity),
                    std::move(older_text), std::move(newer_text)});
  };
  using Kind = EditOperation::Kind;
  SequenceMatcher matcher(older_ids, newer_ids, false);
  for (const auto& op : matcher.operations()) {
    const std::size_t older_count = op.older_end - op.older_begin;
    const std::size_t newer_count = op.newer_end - op.newer_begin;
    // The longer side sets the number of rows, and the shorter one is filled with empty text. Two
    // older paragraphs replaced by three newer ones give three rows, the last with an empty older
    // cell and "0 %".
    const std::size_t count = std::max(older_count, newer_count);
    for (std::size_t k = 0; k < count; ++k) {
      std::string older_text = k < older_count ? older[op.older_begin + k] : std::string();
      std::string newer_text = k < newer_count ? newer[op.newer_begin + k] : std::string();
      switch (op.kind) {
        case Kind::Equal:
          add("Unverändert", "100 %", std::move(older_text), std::move(newer_text));
          break;
        // Paragraphs in a replaced block are paired by position and not by best match. The
        // similarity is worked out first because both texts are moved away in the next statement.
        case Kind::Replace: {
          std::string similarity = similarity_label(older_text, newer_text);
          add("Geändert", std::move(similarity), std::move(older_text), std::move(newer_text));
          break;
        }
        case Kind::Delete:
          add("Nur ältere Fassung", "", std::move(older_text), std::move(newer_text));
          break;
        case Kind::Insert:
          add("Nur neuere Fassung", "", std::move(older_text), std::move(newer_text));
          break;
      }
    }
  }
  return rows;
}

// --- the builders ---

fs::path build_top_completeness_report(portal::Connection& con, const fs::path& project_root,
                                       std::string_view mandant, std::string_view committee,
                                       std::string_view date_from, std::string_view date_to,
                                       std::string_view generated_at) {
  const fs::path root = absolute_root(project_root);
  const std::string mandant_text = text::strip(mandant);
  const std::string committee_text = text::strip(committee);
  // The same filter goes into both reads, so items and mentions cover the same sessions. The
  // stripped dates are temporaries, but the filter keeps its own copies.
  const Filter filter =
      session_filter(mandant_text, committee_text, text::strip(date_from), text::strip(date_to));

  const auto items = con.query(
      "SELECT i.session_id, i.sort_order, i.top_no, i.title, i.template_code, i.template_id, s.session_date, "
      "s.session_label, s.mandant, s.committee, s.url "
      "FROM agenda_items i JOIN sessions s ON s.id = i.session_id "
      "WHERE i.status = 'active' AND " +
          filter.sql + " ORDER BY s.session_date DESC, s.id DESC, i.sort_order, i.id",
      filter.params);
  const auto appearances = read_appearances(con, filter);
  // Shared empty value for sessions without mentions, which spares the loop a special case. The
  // loop holds a reference to it, so it must live as long as the loop.
  const SessionAppearances none;

  Rows rows;
  rows.reserve(items.size());
  // Keeps one link per session, so the check for the local page runs once per session and not once
  // per agenda item.
  std::unordered_map<std::int64_t, std::string> hrefs;
  std::int64_t with_gaps = 0;
  for (const auto& item : items) {
    const std::int64_t session_id = item.int_or("session_id");
    const auto found = appearances.find(session_id);
    const SessionAppearances& session = found == appearances.end() ? none : found->second;
    const std::string key = top_key(item.str("top_no"));
    const auto item_template = template_id_of(item);

    // A Vorlage counts as found through any of three signs: the item's template id, its template
    // code, or a matching mention with "vorlage" in kind, title or file name.
    bool vorlage = item_template.has_value() || !text::strip(item.str("template_code")).empty();
    std::int64_t attachments = 0;
    for (const auto& appearance : session.items) {
      if (!belongs_to(appearance, key, item_template)) continue;
      if (contains_folded(appearance.text_folded, "vorlage")) vorlage = true;
      if (is_attachment(appearance)) ++attachments;
    }

    const std::string title = item.str("title");
    // A Vorlage that was found wins over the kind of topic. "Nicht erwartet" appears only for a
    // procedural title without one, and only "Fehlt" counts as a gap.
    const std::string template_state = vorlage ? "Vorhanden" : is_procedural_top(title) ? "Nicht erwartet" : "Fehlt";
    std::vector<std::string> gaps;
    if (template_state == "Fehlt") gaps.emplace_back("Vorlage");
    // Missing minutes count for each item of the session, procedural ones too: a session with 12
    // items and no minutes adds 12 to the count in the intro.
    if (!session.minutes) gaps.emplace_back("Niederschrift");
    if (!gaps.empty()) ++with_gaps;

    // The iterator is used only within this pass, because a later emplace may rehash the map and
    // make it invalid.
    auto href = hrefs.find(session_id);
    if (href == hrefs.end()) href = hrefs.emplace(session_id, _session_href(root, session_id, item.str("url"))).first;

    // Only a blank label is replaced by the session id; any other is shown exactly as stored.
    std::string label = item.str("session_label");
    if (text::strip(label).empty()) label = std::to_string(session_id);
    RowRecord row = RowRecord::object();
    row["session_date"] = item.str("session_date");
    row["session_label"] = label;
    row["mandant"] = item.str("mandant");
    row["committee"] = item.str("committee");
    row["top_no"] = item.str("top_no");
    row["title"] = title;
    row["template"] = template_state;
    row["minutes"] = session.minutes ? "Vorhanden" : "Fehlt";
    row["attachments"] = attachments > 0 ? std::to_string(attachments) + " erkannt" : std::string("Keine erkannt");
    row["status"] = gaps.empty() ? std::string("Ohne Pflichtlücke") : "Prüfen: " + text::join(gaps, ", ");
    // Not listed in the columns, so it gets no heading and is not embedded as a field;
    // row_url_field below carries it into the page as the double-click address.
    row["row_url"] = href->second;
    rows.push_back(std::move(row));
  }

  std::string scope = mandant_text.empty() ? std::string("Alle Mandanten") : mandant_text;
  if (!committee_text.empty()) scope += " · " + committee_text;
  TablePageOptions options;
  options.generated_at = std::string(generated_at);
  options.intro = scope + ". " + std::to_string(rows.size()) + " Tagesordnungspunkte, davon " +
                  std::to_string(with_gaps) + " mit erkannter Pflichtlücke.";
  options.intro_sections = {{"Einordnung", std::string(COMPLETENESS_NOTE)}};
  options.column_titles = COMPLETENESS_EXPLANATIONS;
  options.row_url_field = "row_url";

  const fs::path page = root / "cache" / "workflow_reports" / "top-vollstaendigkeit" / "index.html";
  write_file(page, render_sortable_table_page("TOP-Vollständigkeitsmatrix", COMPLETENESS_COLUMNS, rows, options));
  return page;
}

fs::path build_document_comparison_report(portal::Connection& con, const fs::path& project_root,
                                          std::pair<std::int64_t, std::int64_t> document_ids,
                                          std::string_view generated_at) {
  const fs::path root = absolute_root(project_root);
  // The smaller id is taken as the older version; the publication dates play no part. The order of
  // the two arguments therefore does not matter, and the same id given twice compares a document
  // with itself.
  const std::int64_t older_id = std::min(document_ids.first, document_ids.second);
  const std::int64_t newer_id = std::max(document_ids.first, document_ids.second);
  const auto older = read_document(con, older_id);
  const auto newer = read_document(con, newer_id);
  // Checked before anything is written, so a report from an earlier run stays as it was.
  if (!older || !newer) throw UserError(std::string(MISSING_DOCUMENTS));

  Rows rows;
  for (auto& compared : compare_paragraphs(_paragraphs(older->text), _paragraphs(newer->text))) {
    RowRecord row = RowRecord::object();
    row["sequence"] = compared.sequence;
    row["change"] = std::move(compared.change);
    row["similarity"] = std::move(compared.similarity);
    row["older"] = std::move(compared.older);
    row["newer"] = std::move(compared.newer);
    rows.push_back(std::move(row));
  }

  TablePageOptions options;
  options.generated_at = std::string(generated_at);
  options.intro = document_label(*older) + " ↔ " + document_label(*newer);
  options.intro_sections = {
      {"Methode",
       "Der Vergleich ordnet normalisierte Absätze regelbasiert ein. OCR-Abweichungen können als Änderung "
       "erscheinen; maßgeblich bleiben die beiden Original-PDFs."}};
  // The table page inserts this text unescaped, so all stored text in it has to pass through
  // version_link.
  options.header_html = "<p class=\"version-links\">" + version_link(document_href(root, *older), "Ältere Fassung öffnen") +
                        " · " + version_link(document_href(root, *newer), "Neuere Fassung öffnen") + "</p>";
  options.extra_css = std::string(COMPARISON_CSS);

  const Columns columns = {{"sequence", "Nr."},
                           {"change", "Änderung"},
                           {"similarity", "Übereinstimmung"},
                           {"older", "Ältere Fassung"},
                           {"newer", "Neuere Fassung"}};
  // Named after the sorted ids, so the pairs 7, 3 and 3, 7 both lead to the folder "3-7" and
  // replace the same file.
  const fs::path page = root / "cache" / "document_comparisons" /
                        (std::to_string(older_id) + "-" + std::to_string(newer_id)) / "index.html";
  write_file(page, render_sortable_table_page("Fassungsvergleich", columns, rows, options));
  return page;
}

fs::path build_saved_report(portal::Connection& con, const fs::path& project_root, const RowRecord& profile,
                            std::string_view generated_at) {
  const fs::path root = absolute_root(project_root);
  // The id names a folder: only a whole number may do that.
  const std::string profile_id = text::strip(field_text(profile, "id"));
  // Both tests are needed: the digit test refuses forms such as "-5" that parse as numbers, and
  // the parse result must hold a value because the folder name is made from it.
  const auto id = text::parse_int(profile_id);
  if (!all_ascii_digits(profile_id) || !id) throw UserError(std::string(INVALID_PROFILE));

  std::string mandant = text::strip(field_text(profile, "mandant"));
  // "Alle" is the profile's word for no restriction, which the queries below receive as an empty
  // text.
  if (mandant == "Alle") mandant.clear();
  std::string year = text::strip(field_text(profile, "report_year"));
  // Anything but plain digits is dropped and not reported: "2023/24" leads to a report on all
  // years, and its title says so.
  if (!all_ascii_digits(year)) year.clear();
  const std::string year_label = year.empty() ? std::string("alle Jahre") : year;

  // The name comes from the parsed number and not from the stored text, so "007" and "7" share the
  // folder "7".
  const fs::path folder = root / "cache" / "saved_reports" / std::to_string(*id);
  fs::create_directories(folder);

  const std::string report_type = text::strip(field_text(profile, "report_type"));
  std::string title;
  // Set in both accepted branches, while the third throws, so it is never null further down. It
  // points to one of the two constant tables, which outlive the call.
  const Columns* columns = nullptr;
  std::string_view method;
  portal::PageRows found;
  const std::string limit = std::to_string(SAVED_REPORT_ROW_LIMIT);
  // The stored type must match one of the two names exactly, apart from blanks around it. Each
  // branch has to set title, columns, method and rows together, because the common part below
  // relies on all four.
  if (report_type == "Jahresbericht Finanzen") {
    title = "Finanzbericht " + year_label;
    columns = &FINANCE_COLUMNS;
    method = FINANCE_METHOD;
    found = portal::query_credit_overview(con, portal::make_params({{"mandant", mandant},
                                                                    {"year", year},
                                                                    {"limit", limit},
                                                                    {"offset", "0"},
                                                                    {"sort", "fiscal_year"},
                                                                    {"dir", "asc"}}));
  } else if (report_type == "Jahresbericht Teilnahme") {
    title = "Teilnahmebericht " + year_label;
    columns = &ATTENDANCE_COLUMNS;
    method = ATTENDANCE_METHOD;
    // This query takes a period instead of a year: 2023 becomes 2023-01-01 to 2023-12-31, and
    // without a year both ends are empty.
    found = portal::query_attendance_rankings(
        con, portal::make_params({{"mandant", mandant},
                                  {"from", year.empty() ? std::string() : year + "-01-01"},
                                  {"to", year.empty() ? std::string() : year + "-12-31"},
                                  {"quality", "clean"},
                                  {"limit", limit},
                                  {"offset", "0"},
                                  {"sort", "attendance_rate"},
                                  {"dir", "desc"}}));
  } else {
    throw UserError(std::string(UNSUPPORTED_TYPE));
  }

  Rows rows;
  // Caps the rows once more, so the page keeps the limit even if a query returns more than was
  // asked for.
  const std::size_t keep = std::min<std::size_t>(found.rows.size(), SAVED_REPORT_ROW_LIMIT);
  rows.reserve(std::max<std::size_t>(keep, 1));
  for (std::size_t k = 0; k < keep; ++k) rows.push_back(std::move(found.rows[k]));
  // An empty result gets one row with the notice in the first column, whichever table is in use.
  // The table page counts it like any other row, so its header then shows one entry.
  if (rows.empty()) {
    RowRecord row = RowRecord::object();
    row[columns->front().key] = NO_DATA;
    rows.push_back(std::move(row));
  }

  std::string profile_name = text::strip(field_text(profile, "name"));
  TablePageOptions options;
  options.generated_at = std::string(generated_at);
  // Shows the mandant and year after the clean-up above, so the line names the filter that was
  // really applied and not the raw profile values.
  options.intro = (mandant.empty() ? std::string("Alle Mandanten") : mandant) + " · " + year_label +
                  " · Profil: " + (profile_name.empty() ? std::string("-") : profile_name);
  options.intro_sections = {{"Berechnungsgrundlage", std::string(method)}};

  const fs::path page = folder / "index.html";
  write_file(page, render_sortable_table_page(title, *columns, rows, options));
  return page;
}

}  // namespace quorvia::pages
