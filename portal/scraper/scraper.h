// The session scraper: copies the portal's sessions, agendas, files, attendance,
// public pages and memberships into the project database. One scraper is bound to
// one writable connection and one scan run, fetches politely through one HTTP
// session and is used on one thread. Its methods live in one source file per concern,
// grouped below in the order of their concerns, each group naming its file.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "portal/common/html.h"
#include "portal/common/progress.h"
#include "portal/scraper/http.h"
#include "portal/scraper/portal_watch.h"
#include "portal/store/memberships.h"
#include "portal/store/publication_dates.h"

namespace quorvia::analysis {
struct HeldEvaluations;
}

namespace quorvia::portal {

class Connection;
class IncomingFile;

// Topic pages are stored as documents under this offset plus their topic number.
inline constexpr std::int64_t TOP_DOCUMENT_ID_OFFSET = 900000000000;

// Session times and excused absences taken from a session's minutes and notices.
struct SessionDocumentData {
  int absences = 0;  // absences found in this call
  bool time_changed = false;
  // Whether the session had minutes, notices or invitations with text; only then are
  // start_time and end_time set (as stored).
  bool documents_read = false;
  std::optional<std::string> start_time;
  std::optional<std::string> end_time;
};
// Distinct person names of active attendance rows and active memberships, white space
// collapsed, empty ones dropped, sorted.
std::vector<std::string> known_person_names(Connection& con);
// Reads the session's stored minutes, notices and invitations; nothing is committed.
// Without `names`, known_person_names is read.
SessionDocumentData derive_session_document_data(Connection& con, std::int64_t session_id,
                                                 std::optional<std::int64_t> run_id = std::nullopt,
                                                 const std::optional<std::vector<std::string>>& names = std::nullopt);
class Row;

// Keyword settings of a scraper (defaults as the scan commands use them).
struct ScraperOptions {
  double polite_delay = 1.0;  // seconds paused before each request
  bool download_docs = true;
  // Nothing: files of all mandants are downloaded; else only those of the named mandants.
  std::optional<std::vector<std::string>> download_mandants;
  bool quiet = false;
  int progress_every = 100;
  bool verify_document_inventory = false;
};

// One fetched HTML page: the answer, its tree and the figures the fetch log keeps.
struct FetchedPage {
  HttpResponse response;
  html::Document tree;
  std::string content_hash;          // lower-case hex SHA-256 of the raw body
  std::optional<std::string> title;  // collapsed text of the first <title>; nothing without one
};

// The reason of a failed fetch whose answer is not the portal's page (a maintenance or error page).
inline constexpr std::string_view NOT_A_PORTAL_PAGE = "keine Seite des Portals (Wartungs- oder Fehlerseite?)";

// One check of a linked address (check_single_url): the new check columns of its url_checks row,
// and what the answer tells of the portal, which decides when the row may be written.
struct UrlCheck {
  enum class Answer {
    Decided,    // an address outside the portal: its answer is its own, written at once
    Portal,     // a page in the portal's frame, or a file named as the portal names its downloads
    Unvouched,  // a file of the portal in its own type but without a name: it does not show the portal
    Failed,     // the address failed (`failure`): its own failure only once the portal is known to answer
  };
  Answer answer = Answer::Decided;
  std::exception_ptr failure;
  std::string url;
  std::string checked_at;
  long status = 0;  // of the last answer received; 0 without one
  std::optional<std::string> content_type;
  std::string result;
  std::int64_t missing_checks = 0;
  std::optional<std::string> missing_since;
  std::optional<std::string> last_error;
};

// Decodes the body as UTF-8 whatever the answer declares, hashes the raw bytes, parses leniently.
FetchedPage parse_fetched_page(HttpResponse response);
// Upserts the fetch-log row (pages) of `url` as requested; every column is replaced. No commit.
void upsert_page(Connection& con, std::string_view url, const FetchedPage& page, std::int64_t run_id);

class SessionNetScraper {
 public:
  SessionNetScraper(Connection& con, std::int64_t run_id, ScraperOptions options = {});

  // --- fields ---
  Connection& con;
  std::int64_t run_id;  // 0 when no scan run frames the work
  double polite_delay;
  bool download_docs;
  // Nothing for all mandants, else trimmed, case-folded names (empty ones dropped).
  std::optional<std::set<std::string>> download_mandants;
  bool quiet;
  int progress_every;  // at least 1
  bool verify_document_inventory;
  HttpSession http;  // one session for every request: connections and cookies kept
  // The project whose database `con` is open on: its files are stored below it.
  std::filesystem::path project_root;

  // --- HTTP access and calendar (fetch.cpp) ---
  // Polite GET; status below 400, whole body read; raises the last error after three
  // attempts. The body may hold at most the page limit (TransferLimits), or `max_bytes`.
  HttpResponse get(std::string_view url);
  HttpResponse get(std::string_view url, std::uint64_t max_bytes);
  // Fetches, parses and logs a page in `pages`; does not commit.
  html::Document fetch_html(std::string_view url);
  // The same for a page that must show what `expected` looks for: another answer (a
  // maintenance or error page with status 200, garbage) is a failed request, asked again
  // like one and then raised (HttpError Content, `missing` in its text); nothing is logged.
  // `attempts` 1 asks once, without the retry pauses (a page whose failure is known).
  html::Document fetch_html(std::string_view url, const std::function<bool(const html::Document&)>& expected,
                            std::string_view missing, int attempts = POLITE_ATTEMPTS);
  // The same, parsed and checked as a whole answer, returned without being logged.
  FetchedPage fetch_page(std::string_view url, const std::function<bool(const FetchedPage&)>& expected,
                         std::string_view missing, int attempts = POLITE_ATTEMPTS);
  // fetch_page of an address that must answer as the portal's own (is_portal_answer), not logged
  // either.
  FetchedPage fetch_portal_page(std::string_view url);
  std::string calendar_url(int year, int month) const;
  // The session page as the scraper requests it (and records it as unread when it fails).
  std::string session_url(std::int64_t session_id) const;

  // --- session discovery and the per-session sequence (sessions.cpp) ---
  // Session ids linked from the month calendars, ascending and distinct; commits per calendar page.
  // A calendar page without the calendar is a failed request (nothing of it is stored).
  // Each page read tells the unread sessions which of them its month still lists
  // (note_calendar_month) and this scraper in which month it listed each session (listed_month).
  // `progress`, when given, hears of every page once it is committed: the pages read, the
  // pages to read (every year with every month) and the page's month as "YYYY-MM".
  std::vector<std::int64_t> discover_sessions(const std::vector<int>& years, const std::vector<int>& months,
                                              const Progress& progress = {});
  // Whether the page shows a month of the session calendar (an empty month too).
  bool is_calendar_page(const html::Document& tree) const;
  // Fetches the session page and runs the per-session sequence; one commit at its end.
  // A page without fact table and agenda is a failed request (nothing of the session changes).
  // `attempts` 1 asks the session page once (its failure is known from an earlier pass). A
  // topic page, attendance tab or file that gets no answer at all ends the session's work with
  // PortalFailure (raise_unless_page_failure), its work left uncommitted for the caller.
  void scrape_session(std::int64_t session_id, int attempts = POLITE_ATTEMPTS);
  // Whether the page shows a session: a fact table or an agenda.
  bool is_session_page(const html::Document& tree) const;
  // The per-session sequence on an already fetched page; one commit at its end.
  void scrape_session_soup(std::int64_t session_id, std::string_view url, const html::Document& tree);

  // --- attendance tab (attendance.cpp) ---
  // Number of attendance rows seen on the tab (0 when the tab could not be read).
  int scrape_attendance(std::int64_t session_id);
  std::string attendance_url(std::int64_t session_id) const;
  // The two halves of scrape_attendance. The tab fetched and logged in `pages`; a page that is
  // not the portal's (a maintenance page) is a failed request, and a failure is raised.
  html::Document read_attendance_tab(std::int64_t session_id);
  // The rows of a tab that was read, stored and reconciled; their number.
  int store_attendance(std::int64_t session_id, const html::Document& tree);
  // The line that a tab could not be read (unless quiet).
  void report_unread_attendance(std::int64_t session_id, std::string_view reason) const;
  void upsert_attendance(std::string_view attendance_key, std::int64_t session_id, int sort_order,
                         std::string_view group_name, std::optional<std::int64_t> person_id,
                         std::string_view person_name, std::string_view person_url, std::string_view membership,
                         std::string_view collaboration_type, std::string_view function,
                         std::string_view source_url);

  // --- session facts: title, fact table, last change (facts.cpp) ---
  std::string parse_title(const html::Document& tree) const;
  // Label -> value of the fact table, in page order; a repeated label keeps its last value.
  PageFields parse_meta(const html::Document& tree) const;
  std::optional<std::string> parse_last_changed(std::string_view page_text) const;

  // --- agenda, topic pages and document listings (agenda.cpp) ---
  // Stores agenda items, topic pages and listed files; returns the topic page texts in agenda order.
  std::vector<std::string> parse_agenda_and_documents(const html::Document& tree, std::int64_t session_id,
                                                      std::string_view page_url,
                                                      const std::optional<std::string>& session_date,
                                                      const std::optional<std::string>& publication_date,
                                                      const std::optional<std::string>& publication_source);
  // The topic page text, or "Abruffehler TOP <url>: <error>" when the page could not be read.
  std::string process_topic_page(std::string_view topic_url, std::optional<std::int64_t> topic_id,
                                 std::int64_t session_id, const std::optional<std::string>& agenda_top,
                                 std::optional<std::int64_t> template_id, std::string_view agenda_title,
                                 const std::optional<std::string>& session_date,
                                 const std::optional<std::string>& publication_date,
                                 const std::optional<std::string>& publication_source);
  void upsert_agenda_item(std::int64_t session_id, int order, std::string_view top_no, std::string_view title,
                          std::string_view template_code, std::optional<std::int64_t> template_id,
                          std::optional<std::int64_t> topic_id, const std::optional<std::string>& source_url,
                          const std::optional<std::string>& detail_text, int public_part);
  void process_document_links(const html::Node& node, std::int64_t session_id, std::string_view page_url,
                              const std::optional<std::string>& agenda_top, std::optional<std::int64_t> template_id,
                              const std::optional<std::string>& session_date,
                              const std::optional<std::string>& publication_date,
                              const std::optional<std::string>& publication_source);
  static std::string guess_kind(std::string_view title);
  void upsert_document(std::int64_t doc_id, std::string_view url, std::string_view title,
                       const std::optional<std::string>& publication_date,
                       const std::optional<std::string>& publication_source);
  void upsert_html_document(std::int64_t doc_id, std::string_view url, std::string_view title, std::string_view text,
                            const std::optional<std::string>& publication_date,
                            const std::optional<std::string>& publication_source);
  void upsert_appearance(std::int64_t doc_id, std::int64_t session_id, std::optional<std::int64_t> template_id,
                         const std::optional<std::string>& agenda_top, std::string_view kind, std::string_view title,
                         std::string_view url, const std::optional<std::string>& publication_date,
                         const std::optional<std::string>& publication_source);

  // --- file download and storing (documents.cpp) ---
  // Fetches a getfile.php address politely, streamed to the staging folder, and stores it;
  // false (and "Downloadfehler: …" in text_status when nothing is stored yet) when the
  // download failed or the answer was not the file (an HTML page, the web server's notice:
  // file_answer of server_notice.h).
  bool download_and_index_document(std::int64_t doc_id, std::string_view url, std::string_view title);
  // `row` is the documents row as read before the download (nullptr when new), `response`
  // gives the headers, `file` holds the bytes received.
  bool store_downloaded_document(std::int64_t doc_id, std::string_view title, const Row* row,
                                 const HttpResponse& response, IncomingFile& file);
  void archive_existing_document(std::int64_t doc_id, const Row* row, const std::filesystem::path& path,
                                 const std::string& reason);
  void move_document_to_normal_path(std::int64_t doc_id, const Row* row, const std::filesystem::path& old_path,
                                    const std::filesystem::path& new_path);
  std::string filename_from_response(const HttpResponse& response, std::int64_t doc_id, std::string_view title) const;


  // --- the portal watch: whose a failure is (portal_watch.cpp) ---
  // Whether a page is one the portal's software built, not a maintenance or error page that a
  // web server put in its place: an HTML answer (or one without a type) that wears the software's
  // frame (a title that begins with its name "SessionNet", or its page layout). An answer of
  // another type (a maintenance notice sent as plain text) is none: a page address answers HTML.
  bool is_portal_page(const FetchedPage& page) const;
  // Whether the answer is what its address (page.response.url) must deliver, not the web
  // server's notice in its place. The addresses of the scripts the portal builds its pages with
  // (is_page_script), and of any script whose pages answered HTML before (the fetch log), answer
  // pages: is_portal_page. The portal's other addresses (its RSS feed, the calendar's iCal export)
  // answer types of their own and are taken as they come, but an HTML answer there must wear the
  // frame too, and plain text is the notice where the script answered another type before or
  // where it reads as one (reads_as_notice).
  bool is_portal_answer(const FetchedPage& page);
  // A page answered as it must: the probe of its kind asks it first (the pages of each kind that
  // answered in this scraper's run, the last one first).
  void note_answered(std::string_view url);
  // A page failed in this run (held, recorded, or asked by a probe without answer): no probe asks
  // it again until it answers.
  void note_failed(std::string_view url);
  // Pages of `kind` (a script, url_script_name) that answered before, to ask whether the portal
  // still serves that kind, at most PROBE_PAGES, none among `failing` (addresses that just failed)
  // nor failed in this run, best first: the pages of that kind that answered in this run, the last
  // one (during a session's sequence, the session's own page) and the first one. For session pages
  // then the sessions listed in this run (`listed`, a pass's plan, and those the calendar listed)
  // spread over the list (the last one and one from the middle), stored sessions of other years
  // and months than those that fail (those that took place first, as they are not cancelled) and
  // the one seen last, the list further spread (quarters, eighths …) and the other stored sessions,
  // none recorded as unread; for other kinds the pages of that kind in the fetch log, newest
  // first, and only when none is known the portal's other pages (portal_probe_targets).
  std::vector<ProbeTarget> probe_targets(std::string_view kind, const std::set<std::string>& failing,
                                         const std::vector<std::int64_t>& listed = {});
  // Pages of other kinds than `kind`, to ask whether the portal answers at all: the last page of
  // each kind that answered in this run (the kinds read last first), then stored public pages,
  // newest first; at most PROBE_PAGES, none among `failing` nor failed in this run.
  std::vector<ProbeTarget> portal_probe_targets(std::string_view kind, const std::set<std::string>& failing);
  // Asks `target` once (the polite delay before, no retry, no fetch-log row) and prints what
  // it found; true when it answered as it must (ProbeTarget::Kind).
  bool probe(const ProbeTarget& target);
  // Asks `targets` in turn until one answers; that one, or nothing when none does.
  std::optional<ProbeTarget> first_answering(const std::vector<ProbeTarget>& targets);
  // Only inside the handler of a failed request of a session's sequence (a topic page, the
  // attendance tab, a file): returns when the failure is the page's, so the caller goes on as with
  // any broken page; throws PortalFailure when the portal does not serve the session any more (no
  // portal at the address, or no session page of probe_targets answers, the session's own first);
  // rethrows anything else, this computer's failure, unchanged. The probe is asked once per
  // session for pages that answered with something else, and for every page without an answer.
  void raise_unless_page_failure(const std::exception& error);
  // A request that got no answer (`reason`): returns when a page of probe_targets(kind) answers,
  // else throws PortalFailure.
  void confirm_portal_answers(std::string_view reason, std::string_view kind);
  // The month ("YYYY-MM") whose calendar page listed the session in this scraper's discovery.
  std::optional<std::string> listed_month(std::int64_t session_id) const;
  // Pages of `kind` are asked once, without the retry pauses (a kind the portal does not serve
  // now), or again as usual.
  void ask_once(std::string_view kind, bool once);
  // A page of `kind` not read in this run because the portal did not serve its kind; `gone`: the
  // portal said it was gone.
  void count_unserved(std::string_view kind, bool gone);
  // What a run's note adds for them (unserved_note); empty when every kind was served.
  std::string unserved_note() const { return portal::unserved_note(unserved_); }

  // --- reconciliation, document status, rescan queue (reconcile.cpp) ---
  // Marks the session's listings not seen in this run "deleted" and refreshes their documents.
  void reconcile_session(std::int64_t session_id);
  void refresh_document_status(std::int64_t doc_id);
  void update_rescan_queue(std::int64_t session_id, const std::optional<std::string>& session_date);

  // --- public crawl and link register (crawl.cpp) ---
  // Breadth-first walk from the seeds; returns the number of pages stored successfully.
  // `max_pages` 0 means no cap.
  int crawl_public_pages(const std::vector<std::string>& seeds, int max_pages = 0);
  std::vector<std::string> crawl_public_page(std::string_view url);
  // Fetches and stores one page (keyed by `url` as given) and commits; returns the public
  // HTML pages it links to (sorted, distinct), or nothing without links or for a duplicate of a
  // page this walk read (read_in_this_walk).
  std::vector<std::string> crawl_public_page_with_options(std::string_view url, bool store_links = true,
                                                          bool include_link_entities = true);
  // Records a page that could not be fetched or stored, and commits.
  void store_public_page_error(std::string_view url, std::string_view failure);
  // A stored page not read in this run that nothing tells changed or went away (it answered with
  // a page not its own, a maintenance or error page, or the portal does not serve its kind now
  // while other pages answer): it keeps its row (one marked deleted stays so), text, links and
  // contacts (also those its links name), counted as seen in this run so that the reconciliation
  // leaves them; commits. Returns the public pages its stored links and the portal's navigation
  // lead to (none for a duplicate of a page this walk read), or nothing when no good row of it is
  // stored.
  std::optional<std::vector<std::string>> keep_public_page(std::string_view url);
  // Whether this walk read (or kept) the page `url`, so that its links are followed: the links of a
  // duplicate (the same answer as an earlier page) are left to that page only then. A page no walk
  // follows (a membership crawl's copy of a person page, stored without its links) or one this
  // walk does not reach leads nowhere, and the pages behind the duplicate would be taken for
  // deleted.
  bool read_in_this_walk(std::string_view url);
  // Records the page's links; returns the public HTML pages among them (sorted, distinct).
  std::vector<std::string> store_public_links(std::string_view source_url, const html::Document& tree);
  void upsert_external_link(std::string_view target_url, std::string_view source_url, std::string_view link_text);
  void upsert_url_check(std::string_view target_url, std::string_view source_url, std::string_view link_text);

  // --- contact records and public entities (entities.cpp) ---
  void extract_public_entities(std::string_view url, const html::Document& tree, std::string_view page_kind,
                               std::string_view raw_title, std::string_view page_text,
                               bool include_link_entities = true);
  std::string public_entity_name(const html::Document& tree, std::string_view raw_title,
                                 std::string_view page_text) const;
  // Empty address, phone and e-mail keep what an existing row holds.
  void upsert_public_entity(std::string_view url, std::string_view entity_type, std::string_view name,
                            std::string_view role, std::string_view organization, std::string_view address,
                            std::string_view phone, std::string_view email, std::string_view website,
                            std::string_view raw_text);

  // --- person memberships (membership_crawl.cpp) ---
  // Number of membership rows stored from a page whose URL carries a person key.
  int extract_person_memberships(std::string_view url, const html::Document& tree, std::string_view title,
                                 std::string_view page_text);
  // The last distinct non-empty cleaned text of the row's cells carrying one of `classes`.
  std::string membership_cell_value(const html::Node& row, std::initializer_list<std::string_view> classes) const;
  // Inserts or refreshes one row (keyed by membership_unique_key); first_seen_at is kept.
  void upsert_person_membership(const MembershipFields& fields);
  // Marks the person's active rows of `source_url` that this run did not see "deleted".
  void reconcile_person_memberships(std::string_view person_key, std::string_view source_url);

  // --- public crawl reconciliation (crawl.cpp) and link checks (links.cpp) ---
  // Marks active rows of earlier runs deleted; no commit of its own.
  void reconcile_public_crawl();
  // Checks up to `limit` URLs (0 none, negative all); returns how many were selected. A check
  // of the portal's own address that fails (an error status, no answer, a page in place of the
  // portal's that is not its own) is written only once the portal is known to answer, as the
  // crawl's failed pages are (HeldFailures); so are files whose answer does not show the portal
  // (no file name). A portal that does not answer ends the check with PortalFailure, and none of
  // those rows changes.
  int check_link_urls(int limit = 500, bool only_problematic = false, bool unchecked_only = false);
  // Asks for the URL of one url_checks row and returns its new check, not yet written. A page of
  // the portal is read whole (up to the page limit) and judged by is_portal_answer; any other
  // address is asked for its headers, and the portal's files are read only as far as their first
  // bytes decide whether the web server's notice stands in their place (file_answer of
  // server_notice.h: an HTML page, an answer without a type, plain text that may be a notice).
  UrlCheck check_single_url(const Row& row);

 private:
  // Agenda numbers whose topic page could not be read while scraping `unread_topics_session_`:
  // their listings were not seen in this run, so the reconciliation leaves them alone.
  std::int64_t unread_topics_session_ = -1;
  std::set<std::string> unread_topic_tops_;
  // While a session's files are stored: the evaluation refreshes held back until all are.
  analysis::HeldEvaluations* held_evaluations_ = nullptr;
  // Pages that answered in this run, for the probe, by kind (script): the first one and the last
  // few, and when the kind last answered (a count of answers).
  struct Answered {
    std::string first;
    std::vector<std::string> recent;  // oldest first, at most RECENT_ANSWERS
    std::uint64_t when = 0;
  };
  static constexpr std::size_t RECENT_ANSWERS = 4;
  std::map<std::string, Answered> answered_;
  std::uint64_t answers_ = 0;
  // Pages that failed in this run and did not answer since.
  std::set<std::string> failed_;
  // Kinds whose pages are asked once (ask_once).
  std::set<std::string> asked_once_;
  // The kinds of page the portal did not serve in this run, and their pages not read (unserved_note).
  std::map<std::string, UnservedPages> unserved_;
  // Pages of `kind` that answered in this run, the last one first, then the first one, then the
  // others, none that failed since.
  std::vector<std::string> answered_of(std::string_view kind) const;
  // Whether the probe found the portal serving the session in progress after one of its pages
  // failed (then a further page that fails is that page's own without asking again).
  bool session_confirmed_ = false;
  void add_session_probe_targets(const std::set<std::string>& failing, const std::vector<std::int64_t>& listed,
                                 const std::function<void(const std::string&)>& add);
  // The month whose calendar page listed each session discovered by this scraper.
  std::map<std::int64_t, std::string> listed_months_;
  // By script outside the page scripts: the media type its pages answered with, from the fetch
  // log when first asked, then as answers are taken (empty: none known).
  std::map<std::string, std::string> answer_types_;
};

}  // namespace quorvia::portal
