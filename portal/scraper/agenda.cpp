// The agenda of a session page and every file listed on it or on its topic pages:
// agenda items, topic pages kept as HTML documents, listed files as documents and
// each listing of a document at a session as an appearance. Rows are upserted by
// their natural keys and keep their first sighting; nothing here deletes a row.
#include <limits>
#include <map>

#include "portal/store/db.h"
#include "portal/store/document_store.h"
#include "portal/common/regex.h"
#include "portal/scraper/scraper.h"
#include "portal/store/session_mandant.h"
#include "portal/store/settings.h"
#include "portal/common/text.h"
#include "portal/common/url.h"
#include "portal/store/url_scheme.h"

namespace quorvia::portal {

namespace {

// Part of the appearance key of a stored topic page. With another text here, the next run would
// add new appearance rows instead of refreshing the stored ones.
constexpr const char* TOPIC_KIND = "TOP-Seite";
constexpr const char* TOPIC_CONTENT_TYPE = "text/html; charset=utf-8";
// Written by upsert_html_document and used as a filter by stored_topic_text. After a change of
// this value, topic pages stored under the old one would no longer be found as a fallback.
constexpr const char* TOPIC_TEXT_STATUS = "HTML/TOP";
constexpr const char* SESSION_DAY_FALLBACK = "Sitzungstag (Fallback)";

// A missing value and an empty one count alike, since a date or source can arrive in either form.
bool is_blank(const std::optional<std::string>& value) { return !value || value->empty(); }

// Listings take the session's publication date, else the meeting day itself.
std::pair<std::optional<std::string>, std::optional<std::string>> listing_publication(
    const std::optional<std::string>& session_date, const std::optional<std::string>& publication_date,
    const std::optional<std::string>& publication_source) {
  // With a session date of 2026-03-10 and neither publication value, the result is 2026-03-10 with
  // SESSION_DAY_FALLBACK as its source. With no date and no source at all, both come back without
  // a value.
  std::optional<std::string> date = is_blank(publication_date) ? session_date : publication_date;
  // The session date taken as the fallback may itself be an empty string; it leaves here as no
  // value, so callers need to handle only one form of "unknown".
  if (is_blank(date)) date = std::nullopt;
  std::optional<std::string> source = publication_source;
  if (is_blank(source)) source = is_blank(session_date) ? std::nullopt : std::optional<std::string>(SESSION_DAY_FALLBACK);
  return {date, source};
}

// Topic pages share the documents table with listed files, so their number is shifted by a fixed
// offset. The same topic gives the same id in every run, which lets the upserts find its row
// again. No value means that the topic gets no document row.
std::optional<std::int64_t> topic_document_id(std::optional<std::int64_t> topic_id) {
  if (!topic_id) return std::nullopt;
  std::int64_t id = 0;
  // A topic number too large for the id space cannot be stored as a document.
  if (__builtin_add_overflow(TOP_DOCUMENT_ID_OFFSET, *topic_id, &id)) return std::nullopt;
  return id;
}

// What a topic page shows besides the portal's frame: its fact table, its text block or
// its file list. A page with none of them (a maintenance or error page answered with
// status 200) must not replace the stored topic text.
bool is_topic_page(const html::Document& page) {
  // The commas separate alternatives, and one match is enough: a page with nothing but a
  // getfile.php link passes. The selector is built at the first call and then reused.
  static const html::Selector content(
      ".smccontenttable .smc-table-row, .smc-text, .smc-topic-text, .smc-documents, a[href*=\"getfile.php\"]");
  return page.select_one(content).valid();
}

// Marks an error message standing where a topic's text would be. process_topic_page writes it and
// stored_topic_text rejects texts beginning with it, so both must keep using this one constant.
constexpr std::string_view TOPIC_ERROR_PREFIX = "Abruffehler TOP ";

// The text a topic of the session had when its page was last read: the agenda item's, else the
// stored topic page's; nothing when it was never read.
std::optional<std::string> stored_topic_text(Connection& con, std::int64_t session_id, std::string_view topic_url,
                                             std::optional<std::int64_t> topic_id) {
  // detail_text may hold the error message of an earlier run. Without the prefix test that message
  // would be handed on as if it were the topic's text.
  const auto usable = [](const std::optional<std::string>& text) {
    return text && !text->empty() && !text::starts_with(*text, TOPIC_ERROR_PREFIX);
  };
  // Agenda rows are keyed by position, so a topic that moved can have several rows with the same
  // address. Only the one seen last is looked at; when it holds an error or nothing, the stored
  // topic page is asked next.
  std::optional<std::string> text =
      con.scalar_text("SELECT detail_text FROM agenda_items WHERE session_id = ? AND source_url = ? "
                      "ORDER BY last_seen_at DESC LIMIT 1",
                      {static_cast<long long>(session_id), std::string(topic_url)});
  if (usable(text)) return text;
  // The document is written only after a successful fetch and is found by topic number, not by
  // session. It can therefore still hold the text when the agenda row has none to offer.
  if (std::optional<std::int64_t> doc_id = topic_document_id(topic_id)) {
    text = con.scalar_text("SELECT text FROM documents WHERE id = ? AND text_status = ?",
                           {static_cast<long long>(*doc_id), std::string(TOPIC_TEXT_STATUS)});
    if (usable(text)) return text;
  }
  return std::nullopt;
}

// Only the page's class names are folded, so cls must be passed in folded form. Whole names are
// compared: "TOFNUM" matches "tofnum", "tofnum2" does not.
bool has_class_folded(const html::Node& node, std::string_view cls) {
  for (const std::string& token : node.classes()) {
    if (text::casefold(token) == cls) return true;
  }
  return false;
}

}  // namespace

// Returns the non-empty topic texts in page order, including the error messages of topics never
// read. The rows are written along the way, and an exception from process_topic_page other than a
// page's own failure leaves this method with part of the agenda already written, so the caller has
// to roll back.
std::vector<std::string> SessionNetScraper::parse_agenda_and_documents(
    const html::Document& tree, std::int64_t session_id, std::string_view page_url,
    const std::optional<std::string>& session_date, const std::optional<std::string>& publication_date,
    const std::optional<std::string>& publication_source) {
  static const html::Selector tables("table.smctablesitzung");
  static const html::Selector rows("tr");
  static const html::Selector cell_selector("th, td");
  static const html::Selector links("a[href]");
  static const html::Selector session_boxes(".smc-pr-n, .card-light");
  // Accepts "3", "3.1", "N12" and "Ö 3", but neither "3a" nor "12:30", because the digits must be
  // followed by a dot, white space or the end.
  static const text::Regex numbered("^(?:[ÖN]\\s*)?\\d+(?:[.\\s]|$)", text::Regex::IGNORECASE);

  std::vector<std::string> details;
  // Runs on across all agenda tables of the page and counts agenda rows only. It is part of the
  // agenda item's key, so restarting it per table would make items of two tables overwrite each
  // other.
  int order = 0;
  for (const html::Node& table : tree.select(tables)) {
    // Each table starts as public until a heading row says otherwise.
    int public_part = 1;
    for (const html::Node& row : table.select(rows)) {
      std::vector<html::Node> cell_nodes = row.select(cell_selector);
      if (cell_nodes.empty()) continue;
      std::vector<std::string> cells;
      cells.reserve(cell_nodes.size());
      for (const html::Node& cell : cell_nodes) cells.push_back(cell.text());

      // A section heading is a row with a single cell. "nicht" has to be tested first:
      // "Nichtöffentlicher Teil" in lower case also contains "öffentlicher teil", and with the
      // tests swapped the non-public part would be marked public. A single cell with neither
      // phrase goes on to the agenda test below.
      if (cells.size() == 1) {
        const std::string lowered = text::lower(cells.front());
        if (lowered.find("nicht") != std::string::npos) {
          public_part = 0;
          continue;
        }
        if (lowered.find("öffentlicher teil") != std::string::npos) {
          public_part = 1;
          continue;
        }
      }

      // These two lists only help to decide whether the row is an agenda item; ids and addresses
      // are read in the second loop, once that is settled.
      std::vector<html::Node> topic_links;
      std::vector<html::Node> procedure_links;
      for (const html::Node& link : row.select(links)) {
        const std::string href = link.attr_or("href");
        if (href.find("to0050.php") != std::string::npos) topic_links.push_back(link);
        if (href.find("vo0050.php") != std::string::npos) procedure_links.push_back(link);
      }

      const std::string& first = cells.front();
      const bool starts_paragraph = text::starts_with(first, "§");
      // Any one of these signs is enough. A column header such as "Nr." and "Betreff" without
      // links has none of them, so it is left out and uses up no number.
      const bool agenda_row = has_class_folded(cell_nodes.front(), "tofnum") || numbered.contains(first) ||
                              starts_paragraph || !topic_links.empty() || !procedure_links.empty();
      if (!agenda_row) continue;

      ++order;
      // The number is the counted position, not the one printed on the page: a row showing "Ö 3"
      // as the fifth agenda item becomes "TOP 5". A row beginning with "§" keeps its own text but
      // still takes a position.
      const std::string top_no = starts_paragraph ? first : "TOP " + std::to_string(order);
      // Columns are read by position. Where one is missing or empty, the text of a topic or
      // procedure link fills it in below.
      std::string title = cells.size() > 1 ? cells[1] : std::string();
      std::string template_code = cells.size() > 2 ? cells[2] : std::string();
      std::optional<std::int64_t> topic_id;
      std::optional<std::string> topic_url;
      std::optional<std::int64_t> template_id;
      // Links are taken in page order, so with several of a kind the last one counts.
      for (const html::Node& link : row.select(links)) {
        const std::string href = link.attr_or("href");
        const bool is_topic = href.find("to0050.php") != std::string::npos;
        const bool is_procedure = href.find("vo0050.php") != std::string::npos;
        if (!is_topic && !is_procedure) continue;
        // An href may be relative to the page, so it is made absolute before the id and the stored
        // address are taken from it.
        const std::string resolved = text::url_join(page_url, href);
        if (is_topic) {
          topic_id = extract_id(resolved, "__ktonr");
          topic_url = normalize_public_url(resolved);
          // Only an empty title is filled. With several topic links the first one that has text
          // gives the title, while number and address come from the last.
          if (title.empty()) title = link.text();
        }
        if (is_procedure) {
          template_id = extract_id(resolved, "__kvonr");
          if (template_code.empty()) template_code = link.text();
        }
      }

      std::optional<std::string> detail_text;
      if (topic_url) {
        // Has to run before upsert_agenda_item: if the page fails, stored_topic_text still needs
        // the detail_text of the earlier run, which that upsert replaces.
        std::string detail = process_topic_page(*topic_url, topic_id, session_id, top_no, template_id, title,
                                                session_date, publication_date, publication_source);
        if (!detail.empty()) {
          // The list gets a copy first, because the next line moves the string away.
          details.push_back(detail);
          detail_text = std::move(detail);
        }
      }
      upsert_agenda_item(session_id, order, top_no, title, template_code, template_id, topic_id, topic_url,
                         detail_text, public_part);
      // Covers files linked in the row itself; those on the topic page were handled by
      // process_topic_page. A file listed in both places with the same title, procedure and kind
      // shares one appearance key and so one row.
      process_document_links(row, session_id, page_url, top_no, template_id, session_date, publication_date,
                             publication_source);
    }
  }

  // Boxes outside the agenda list the files of the whole session (invitation, minutes).
  for (const html::Node& box : tree.select(session_boxes)) {
    // The files in a box around an agenda table were already recorded with their agenda item.
    // Going through it again would add a second appearance for them without an item number.
    if (box.select_one(tables)) continue;
    process_document_links(box, session_id, page_url, std::nullopt, std::nullopt, session_date, publication_date,
                           publication_source);
  }
  return details;
}

// On success, stores the page as a document with its appearance, records its files and returns its
// text. When only this page fails, it writes no row and returns the stored text or an error
// message, so the result can come from an earlier run.
std::string SessionNetScraper::process_topic_page(std::string_view topic_url, std::optional<std::int64_t> topic_id,
                                                  std::int64_t session_id, const std::optional<std::string>& agenda_top,
                                                  std::optional<std::int64_t> template_id,
                                                  std::string_view agenda_title,
                                                  const std::optional<std::string>& session_date,
                                                  const std::optional<std::string>& publication_date,
                                                  const std::optional<std::string>& publication_source) {
  html::Document page;
  try {
    page = fetch_html(topic_url, is_topic_page,
                      "TOP-Seite ohne Betreff, Text und Dokumente (Wartungs- oder Fehlerseite?)");
  } catch (const std::exception& error) {
    // A portal that stopped answering ends the session's work, a failure of this computer travels
    // on; only this page's own failure leaves the session to go on without it.
    raise_unless_page_failure(error);
    // The topic's listings were not read, which must not look like their removal.
    if (unread_topics_session_ != session_id) {
      // The set describes one session at a time. Failures of session 5003 gather in it until the
      // first failure in another session empties it, so its content means something only together
      // with unread_topics_session_.
      unread_topics_session_ = session_id;
      unread_topic_tops_.clear();
    }
    unread_topic_tops_.insert(agenda_top.value_or(""));
    // A topic read before keeps its text, as a stored file keeps its file when its download
    // fails; the error text stands only for a topic never read.
    if (std::optional<std::string> stored = stored_topic_text(con, session_id, topic_url, topic_id)) return *stored;
    // This message is not empty, so it ends up in the agenda item and in the returned list. Its
    // prefix lets a later run recognise it and not take it for content.
    return std::string(TOPIC_ERROR_PREFIX) + std::string(topic_url) + ": " + error.what();
  }

  std::string title(agenda_title);
  // The agenda's title takes precedence, so the same topic keeps the name users see in the agenda;
  // the page's own title is only a substitute.
  if (title.empty()) title = parse_title(page);
  if (title.empty()) {
    std::string number = agenda_top.value_or("");
    if (number.empty() && topic_id) number = std::to_string(*topic_id);
    title = text::strip("TOP " + number);
  }
  const std::string page_text = page.text();
  const auto [date, source] = listing_publication(session_date, publication_date, publication_source);

  // Without a usable topic number the page gets no document and no appearance, yet its files are
  // still recorded and its text still reaches the agenda item.
  if (std::optional<std::int64_t> doc_id = topic_document_id(topic_id)) {
    upsert_html_document(*doc_id, topic_url, title, page_text, date, source);
    upsert_appearance(*doc_id, session_id, template_id, agenda_top, TOPIC_KIND, title, topic_url, date, source);
  }
  // Links are resolved against the topic page's address, not the session page's, and the files
  // inherit the item number and procedure of the agenda row.
  process_document_links(page.root(), session_id, topic_url, agenda_top, template_id, session_date,
                         publication_date, publication_source);
  return page_text;
}

// The key is session, position and item number. When a new item is inserted second, the row for
// position 2 and "TOP 2" takes over its data, and the former second item moves to the row for "TOP
// 3".
void SessionNetScraper::upsert_agenda_item(std::int64_t session_id, int order, std::string_view top_no,
                                           std::string_view title, std::string_view template_code,
                                           std::optional<std::int64_t> template_id,
                                           std::optional<std::int64_t> topic_id,
                                           const std::optional<std::string>& source_url,
                                           const std::optional<std::string>& detail_text, int public_part) {
  const std::string now = now_iso();
  // first_seen_at is missing from the update list, so the first sighting survives. The other
  // columns are replaced even by an empty value, which is why a failed topic page must pass its
  // stored text back in.
  con.execute(
      "INSERT INTO agenda_items (session_id, sort_order, top_no, title, template_code, template_id, topic_id, "
      "source_url, detail_text, public_part, first_seen_at, last_seen_at, last_seen_run_id, status) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'active') "
      "ON CONFLICT(session_id, sort_order, top_no) DO UPDATE SET title = excluded.title, "
      "template_code = excluded.template_code, template_id = excluded.template_id, topic_id = excluded.topic_id, "
      "source_url = excluded.source_url, detail_text = excluded.detail_text, public_part = excluded.public_part, "
      "last_seen_at = excluded.last_seen_at, last_seen_run_id = excluded.last_seen_run_id, status = 'active'",
      Params{static_cast<long long>(session_id), order, top_no, title, template_code, template_id, topic_id,
             source_url, detail_text, public_part, now, now, static_cast<long long>(run_id)});
}

// Works in two steps: first the links are collected with one entry per document id, then each
// entry is written. Without that, a file linked twice with different titles would get two
// appearances and be downloaded twice.
void SessionNetScraper::process_document_links(const html::Node& node, std::int64_t session_id,
                                               std::string_view page_url,
                                               const std::optional<std::string>& agenda_top,
                                               std::optional<std::int64_t> template_id,
                                               const std::optional<std::string>& session_date,
                                               const std::optional<std::string>& publication_date,
                                               const std::optional<std::string>& publication_source) {
  static const html::Selector links("a[href]");
  struct Listing {
    std::int64_t id;
    std::string url;
    std::string title;
  };
  std::vector<Listing> listings;
  // Maps a document id to its index in listings. Links to 7, 9 and again 7 give two entries in the
  // order 7, 9, where 7 carries the address and title of its second link.
  std::map<std::int64_t, std::size_t> position;
  for (const html::Node& link : node.select(links)) {
    std::string url = text::url_join(page_url, link.attr_or("href"));
    if (url.find("getfile.php") == std::string::npos) continue;
    std::optional<std::int64_t> id = extract_id(url, "id");
    if (!id) continue;
    std::string title = link.text();
    // A link without text, such as an icon, is passed over; otherwise it could replace the title
    // that another link to the same file supplied.
    if (title.empty()) continue;
    // emplace inserts nothing when the id is already there and returns the existing entry. For a
    // new id, the current size is the index that push_back fills next.
    auto [it, fresh] = position.emplace(*id, listings.size());
    if (fresh) {
      listings.push_back({*id, std::move(url), std::move(title)});
    } else {
      listings[it->second].url = std::move(url);
      listings[it->second].title = std::move(title);
    }
  }
  if (listings.empty()) return;

  bool download = download_docs;
  // Without a set of names, download_docs alone decides. With one, the session's stored mandant is
  // looked up in case-folded form, so the names in the set must be folded too and the session's
  // row must already be up to date.
  if (download && download_mandants) {
    std::optional<std::string> mandant =
        con.scalar_text("SELECT mandant FROM sessions WHERE id = ?", {static_cast<long long>(session_id)});
    // A session without a mandant is downloaded when "Ohne Mandant" is among the names.
    download = download_mandants->count(text::casefold(session_mandant(mandant.value_or("")))) > 0;
  }
  const auto [date, source] = listing_publication(session_date, publication_date, publication_source);
  for (const Listing& listing : listings) {
    const std::string kind = guess_kind(listing.title);
    // The order matters: the document row comes first, as the appearance refers to its id and a
    // download result is recorded on it.
    upsert_document(listing.id, listing.url, listing.title, date, source);
    upsert_appearance(listing.id, session_id, template_id, agenda_top, kind, listing.title, listing.url, date,
                      source);
    // A failed download is recorded on the document; the listing stands all the same.
    if (download) download_and_index_document(listing.id, listing.url, listing.title);
  }
}

// The first match wins, so "Vorlage zur Niederschrift" becomes "Niederschrift". The result is part
// of the appearance key; changing the words or their order gives listings already stored a new key
// and thus a second row.
std::string SessionNetScraper::guess_kind(std::string_view title) {
  const std::string lowered = text::lower(title);
  auto has = [&](std::string_view word) { return lowered.find(word) != std::string::npos; };
  if (has("niederschrift") || has("protokoll")) return "Niederschrift";
  if (has("einladung")) return "Einladung";
  if (has("aushang")) return "Aushang";
  if (has("vorlage")) return "Vorlage";
  return "Dokument";
}

// Brings a document back that had been marked deleted, and touches neither its file nor its
// extracted text. Those belong to the download and to upsert_html_document.
void SessionNetScraper::upsert_document(std::int64_t doc_id, std::string_view url, std::string_view title,
                                        const std::optional<std::string>& publication_date,
                                        const std::optional<std::string>& publication_source) {
  const std::string now = now_iso();
  // A document keeps the publication date of its first listing and never loses its title.
  con.execute(
      "INSERT INTO documents (id, url, title, publication_date, publication_source, status, first_seen_at, "
      "last_seen_at, last_seen_run_id) VALUES (?, ?, ?, ?, ?, 'active', ?, ?, ?) "
      "ON CONFLICT(id) DO UPDATE SET url = excluded.url, "
      "title = CASE WHEN COALESCE(excluded.title, '') = '' THEN documents.title ELSE excluded.title END, "
      "publication_date = CASE WHEN COALESCE(documents.publication_date, '') = '' THEN excluded.publication_date "
      "ELSE documents.publication_date END, "
      "publication_source = CASE WHEN COALESCE(documents.publication_source, '') = '' "
      "THEN excluded.publication_source ELSE documents.publication_source END, "
      "status = 'active', deleted_at = NULL, last_seen_at = excluded.last_seen_at, "
      "last_seen_run_id = excluded.last_seen_run_id",
      Params{static_cast<long long>(doc_id), url, title, publication_date, publication_source, now, now,
             static_cast<long long>(run_id)});
}

// The upsert must come first, since the UPDATE after it changes an existing row only and would do
// nothing for a topic page seen for the first time.
void SessionNetScraper::upsert_html_document(std::int64_t doc_id, std::string_view url, std::string_view title,
                                             std::string_view page_text,
                                             const std::optional<std::string>& publication_date,
                                             const std::optional<std::string>& publication_source) {
  upsert_document(doc_id, url, title, publication_date, publication_source);
  // Size and hash are taken from the extracted text, not from the HTML received, so a change in
  // markup alone leaves the hash as it was. No file belongs to a topic page, hence the empty name
  // and path.
  con.execute(
      "UPDATE documents SET content_type = ?, filename = '', local_path = '', size_bytes = ?, sha256 = ?, "
      "text = ?, text_status = ?, text_extracted_at = ? WHERE id = ?",
      Params{TOPIC_CONTENT_TYPE, static_cast<long long>(page_text.size()), sha256_bytes(page_text), page_text,
             TOPIC_TEXT_STATUS, now_iso(), static_cast<long long>(doc_id)});
  // The search entry is written separately from the documents row, so it has to be renewed
  // whenever the text changes, or a search would work on the old text.
  write_document_fts(con, doc_id, title, "", page_text);
}

void SessionNetScraper::upsert_appearance(std::int64_t doc_id, std::int64_t session_id,
                                          std::optional<std::int64_t> template_id,
                                          const std::optional<std::string>& agenda_top, std::string_view kind,
                                          std::string_view title, std::string_view url,
                                          const std::optional<std::string>& publication_date,
                                          const std::optional<std::string>& publication_source) {
  // Session 5003, document 77, procedure 410 and "TOP 3" with the title "Vorlage 12" give
  // "5003|77|410|TOP 3|Vorlage|Vorlage 12". Missing parts stay as empty places between the bars,
  // so the others keep their position. A changed title makes a new appearance, a changed address
  // does not.
  const std::string key = std::to_string(session_id) + "|" + std::to_string(doc_id) + "|" +
                          (template_id ? std::to_string(*template_id) : std::string()) + "|" +
                          agenda_top.value_or("") + "|" + std::string(kind) + "|" + std::string(title);
  const std::string now = now_iso();
  // Unlike the document, which keeps its first publication date, an appearance takes the date and
  // source of the latest reading, since it describes this one listing.
  con.execute(
      "INSERT INTO document_appearances (appearance_key, document_id, session_id, template_id, agenda_top, kind, "
      "title, url, publication_date, publication_source, status, first_seen_at, last_seen_at, last_seen_run_id) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'active', ?, ?, ?) "
      "ON CONFLICT(appearance_key) DO UPDATE SET title = excluded.title, url = excluded.url, "
      "publication_date = excluded.publication_date, publication_source = excluded.publication_source, "
      "status = 'active', deleted_at = NULL, last_seen_at = excluded.last_seen_at, "
      "last_seen_run_id = excluded.last_seen_run_id",
      Params{key, static_cast<long long>(doc_id), static_cast<long long>(session_id), template_id, agenda_top, kind,
             title, url, publication_date, publication_source, now, now, static_cast<long long>(run_id)});
}

}  // namespace quorvia::portal
