// The normalisation store: the five OCR tables, the shipped seed decisions, the
// normalisation of one stored document with its first extracted text kept
// compressed beside it, and the bulk pass that redoes only stale documents.
// The rules themselves live in the normaliser; reviewer decisions are written by
// ocr_decisions.cpp and only read here.
#include <zlib.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <tuple>
#include <variant>

#include "analysis/ocr_normalization/ocr_normalization.h"
#include "portal/common/errors.h"
#include "portal/common/files.h"
#include "portal/common/regex.h"
#include "portal/common/text.h"
#include "portal/store/db.h"
#include "portal/store/document_store.h"
#include "portal/store/page_cache.h"
#include "portal/store/settings.h"

namespace quorvia::analysis {

namespace fs = std::filesystem;
using portal::Connection;
using portal::Row;

namespace {

constexpr int ORIGINAL_COMPRESSION_LEVEL = 6;
constexpr std::int64_t COMMIT_EVERY = 25;
constexpr std::size_t COMMIT_EVERY_DOCUMENTS = static_cast<std::size_t>(COMMIT_EVERY);
// The unique occurrence key index alone grows by about 50 KiB per document of
// 200 KB, and the texts streaming through the cache must not push it out; 256 MiB
// (taken only as pages are used) holds it for some 2,000 such documents.
constexpr std::int64_t BULK_PAGE_CACHE_KIB = 262144;
constexpr std::size_t PARALLEL_COMPRESSION_BYTES = 64 * 1024;

constexpr std::string_view OCR_SCHEMA = R"SQL(
CREATE TABLE IF NOT EXISTS document_text_normalizations (
    document_id INTEGER PRIMARY KEY REFERENCES documents(id) ON DELETE CASCADE,
    document_sha256 TEXT,
    original_text_zlib BLOB NOT NULL,
    original_text_hash TEXT NOT NULL,
    normalized_text_hash TEXT NOT NULL,
    dictionary_version TEXT NOT NULL,
    profile_key TEXT NOT NULL,
    profile_version TEXT NOT NULL,
    joined_count INTEGER NOT NULL,
    unresolved_count INTEGER NOT NULL,
    processed_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS ocr_hyphenation_occurrences (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    occurrence_key TEXT NOT NULL UNIQUE,
    document_id INTEGER NOT NULL REFERENCES documents(id) ON DELETE CASCADE,
    line_no INTEGER,
    original_fragment TEXT NOT NULL,
    left_fragment TEXT NOT NULL,
    right_fragment TEXT NOT NULL,
    joined_word TEXT NOT NULL,
    decision TEXT NOT NULL,
    reason TEXT NOT NULL,
    context TEXT,
    profile_key TEXT NOT NULL,
    processed_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS ocr_profile_decisions (
    profile_key TEXT NOT NULL,
    left_fragment TEXT NOT NULL,
    right_fragment TEXT NOT NULL,
    decision TEXT NOT NULL,
    note TEXT,
    updated_at TEXT NOT NULL,
    PRIMARY KEY (profile_key, left_fragment, right_fragment)
);
CREATE TABLE IF NOT EXISTS ocr_decision_reprocess_queue (
    document_id INTEGER PRIMARY KEY REFERENCES documents(id) ON DELETE CASCADE,
    requested_at TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'pending',
    attempts INTEGER NOT NULL DEFAULT 0,
    last_error TEXT,
    completed_at TEXT
);
CREATE TABLE IF NOT EXISTS ocr_decision_history (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    joined_word TEXT NOT NULL,
    previous_decision TEXT NOT NULL,
    new_decision TEXT NOT NULL,
    previous_state_json TEXT NOT NULL,
    affected_exceptions INTEGER NOT NULL,
    affected_documents INTEGER NOT NULL,
    document_ids_json TEXT NOT NULL,
    change_kind TEXT NOT NULL DEFAULT 'Änderung',
    reverts_history_id INTEGER,
    changed_at TEXT NOT NULL,
    reverted_at TEXT
);
CREATE INDEX IF NOT EXISTS idx_ocr_occurrence_document ON ocr_hyphenation_occurrences(document_id);
CREATE INDEX IF NOT EXISTS idx_ocr_occurrence_decision ON ocr_hyphenation_occurrences(decision);
CREATE INDEX IF NOT EXISTS idx_ocr_occurrence_word ON ocr_hyphenation_occurrences(joined_word);
CREATE INDEX IF NOT EXISTS idx_ocr_reprocess_status ON ocr_decision_reprocess_queue(status, requested_at);
CREATE INDEX IF NOT EXISTS idx_ocr_decision_history_word ON ocr_decision_history(joined_word, id DESC);
)SQL";

// --- compressed originals ---

std::string compress_text(std::string_view text) {
  uLongf size = compressBound(static_cast<uLong>(text.size()));
  std::string out(size, '\0');
  const int rc = compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(text.data()),
                           static_cast<uLong>(text.size()), ORIGINAL_COMPRESSION_LEVEL);
  if (rc != Z_OK) throw std::runtime_error("Der Originaltext konnte nicht komprimiert werden (zlib " + std::to_string(rc) + ").");
  out.resize(size);
  return out;
}

// The stored original as UTF-8 text; throws when the bytes are no complete zlib
// stream or do not decode as UTF-8.
std::string decompress_original(std::string_view bytes, long long document_id) {
  auto damaged = [document_id](std::string_view detail) {
    return std::runtime_error("Der gespeicherte Originaltext von Dokument " + std::to_string(document_id) +
                              " ist beschädigt: " + std::string(detail));
  };
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) throw damaged("zlib nicht verfügbar");
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  std::string out;
  char buffer[65536];
  int rc = Z_OK;
  do {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    rc = inflate(&stream, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    out.append(buffer, sizeof buffer - stream.avail_out);
  } while (rc != Z_STREAM_END && (stream.avail_in > 0 || stream.avail_out == 0));
  const std::string message = stream.msg ? stream.msg : "unvollständige Daten";
  inflateEnd(&stream);
  if (rc != Z_STREAM_END) throw damaged(message);
  if (text::sanitize_utf8(out) != out) throw damaged("kein gültiges UTF-8");
  return out;
}

std::string stored_original(const Row& row, long long document_id) {
  const portal::Value& value = row["original_text_zlib"];
  if (const auto* blob = std::get_if<portal::Blob>(&value)) return decompress_original(blob->bytes, document_id);
  if (const auto* bytes = std::get_if<std::string>(&value)) return decompress_original(*bytes, document_id);
  throw std::runtime_error("Der gespeicherte Originaltext von Dokument " + std::to_string(document_id) + " fehlt.");
}

// --- seed decisions ---

std::string json_text(const nlohmann::json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return {};
  return found->get<std::string>();
}

// The shipped seed list, read once per process (a missing file stays an empty list).
// A file that does not parse is not kept, so every schema step fails with the parse
// error until the file is mended.
const std::vector<OcrSeedDecision>& shipped_seed_decisions() {
  static std::mutex mutex;
  static std::optional<std::vector<OcrSeedDecision>> loaded;
  std::lock_guard<std::mutex> lock(mutex);
  if (!loaded) {
    loaded = read_ocr_seed_decisions(resolve_resource_path(fs::path(std::string(OCR_DECISION_SEED_PATH)), std::nullopt));
  }
  return *loaded;
}

// --- documents and their normalisation rows ---

bool is_pdf_text_status(std::string_view status) { return status == "builtin" || status == "pdftotext"; }

std::optional<std::string> optional_text(const Row& row, std::string_view column) { return row.text(column); }

std::optional<fs::path> root_or_none(const fs::path& project_root) {
  if (project_root.empty()) return std::nullopt;
  return project_root;
}

bool row_is_current(const Row& normalization, const std::optional<std::string>& document_sha256,
                    const OcrProfile& profile) {
  return optional_text(normalization, "document_sha256") == document_sha256 &&
         normalization.str("dictionary_version") == DICTIONARY_VERSION &&
         normalization.str("profile_key") == profile.key && normalization.str("profile_version") == profile.version;
}

ProfileDecisions load_profile_decisions(Connection& con, const std::string& profile_key) {
  ProfileDecisions decisions;
  for (const Row& row : con.query(
           "SELECT left_fragment, right_fragment, decision FROM ocr_profile_decisions WHERE profile_key = ?",
           {profile_key})) {
    decisions[{text::casefold(row.str_at(0)), text::casefold(row.str_at(1))}] = row.str_at(2);
  }
  return decisions;
}

std::string occurrence_key(long long document_id, std::size_t number, const HyphenOccurrence& occurrence) {
  return text::sha256_hex(std::to_string(document_id) + "|" + std::to_string(number) + "|" +
                          std::to_string(occurrence.line_no) + "|" + occurrence.original_fragment);
}

// --- version advancement ---
// When the rules change, rows of an older rules version whose result the newer
// rule cannot change are marked current instead of being normalised again.

bool is_capital(char32_t c) { return (c >= U'A' && c <= U'Z') || c == U'Ä' || c == U'Ö' || c == U'Ü'; }

bool capital_after_first(std::string_view word) {
  const std::u32string chars = text::to_u32(word);
  for (std::size_t i = 1; i < chars.size(); ++i)
    if (is_capital(chars[i])) return true;
  return false;
}

bool starts_with_capital(std::string_view word) {
  const std::u32string chars = text::to_u32(text::char_prefix(word, 1));
  return !chars.empty() && is_capital(chars.front());
}

struct VersionRow {
  std::int64_t document_id;
  std::string version;
};

std::vector<VersionRow> rows_at_rules_version(Connection& con, int rules_version) {
  std::vector<VersionRow> rows;
  for (const Row& row : con.query("SELECT document_id, profile_version FROM document_text_normalizations "
                                  "WHERE profile_version LIKE ? ORDER BY document_id",
                                  {"%:" + std::to_string(rules_version)})) {
    rows.push_back({row.int_at(0), row.str_at(1)});
  }
  return rows;
}

// Sets the rules part (after the last colon) of every row but the affected ones.
std::int64_t advance_rows(Connection& con, const std::vector<VersionRow>& rows,
                          const std::set<std::int64_t>& affected, int next_version) {
  std::int64_t changed = 0;
  for (const VersionRow& row : rows) {
    if (affected.count(row.document_id)) continue;
    const std::size_t colon = row.version.rfind(':');
    const std::string advanced = row.version.substr(0, colon + 1) + std::to_string(next_version);
    changed += con.execute("UPDATE document_text_normalizations SET profile_version = ? WHERE document_id = ?",
                           {advanced, row.document_id});
  }
  return changed;
}

// ":3" -> ":4": the internal-capitals rule only changes documents where such a word was joined.
std::int64_t advance_internal_capitals(Connection& con) {
  const std::vector<VersionRow> rows = rows_at_rules_version(con, 3);
  if (rows.empty()) return 0;
  std::set<std::int64_t> affected;
  for (const Row& row : con.query(
           "SELECT o.document_id, o.joined_word FROM ocr_hyphenation_occurrences o "
           "JOIN document_text_normalizations n ON n.document_id = o.document_id "
           "WHERE o.decision = 'joined' AND n.profile_version LIKE '%:3'")) {
    if (capital_after_first(row.str_at(1))) affected.insert(row.int_at(0));
  }
  return advance_rows(con, rows, affected, 4);
}

// ":4" -> ":5": the page-number rule only changes texts that show a page-number line inside a break.
std::int64_t advance_page_numbers(Connection& con) {
  const std::vector<VersionRow> rows = rows_at_rules_version(con, 4);
  if (rows.empty()) return 0;
  std::set<std::int64_t> affected;
  for (const VersionRow& row : rows) {
    const std::string current =
        con.scalar_text("SELECT text FROM documents WHERE id = ?", {row.document_id}).value_or("");
    if (PAGE_NUMBER_HYPHEN_RE().search(text::to_u32(current))) affected.insert(row.document_id);
  }
  return advance_rows(con, rows, affected, 5);
}

// ":5" -> ":6": the capital-continuation rule only changes documents with a capitalised continuation.
std::int64_t advance_capital_continuations(Connection& con) {
  const std::vector<VersionRow> rows = rows_at_rules_version(con, 5);
  if (rows.empty()) return 0;
  std::set<std::int64_t> affected;
  for (const Row& row : con.query(
           "SELECT o.document_id, o.right_fragment FROM ocr_hyphenation_occurrences o "
           "JOIN document_text_normalizations n ON n.document_id = o.document_id "
           "WHERE n.profile_version LIKE '%:5'")) {
    if (starts_with_capital(row.str_at(1))) affected.insert(row.int_at(0));
  }
  return advance_rows(con, rows, affected, 6);
}

void advance_rule_versions(Connection& con) {
  const int rules = static_cast<int>(text::parse_int(NORMALIZER_VERSION).value_or(0));
  if (rules >= 4) advance_internal_capitals(con);
  if (rules >= 5) advance_page_numbers(con);
  if (rules >= 6) advance_capital_continuations(con);
}

void report(const portal::Progress& progress, std::int64_t current, std::int64_t total, const std::string& message) {
  if (progress) progress(current, total, message);
}

// --- one document: read, prepare, write ---
// A normalisation reads the document's rows, then computes the new text, the
// occurrences, the digests and the compressed original without the database, then
// writes all of it. The bulk pass runs the middle step for later documents on
// worker threads while the connection's thread writes earlier ones.

// What a normalisation reads of one document.
struct StoredDocument {
  long long id = 0;
  std::string url;
  std::string text_status;
  std::optional<std::string> sha256;
  std::string text;
  std::string title;
  std::string filename;
  std::optional<Row> normalization;
  OcrProfile profile;

  bool row_current() const { return normalization && row_is_current(*normalization, sha256, profile); }
};

// Nothing when the document is missing or holds no extracted PDF text. The text
// itself is read by `read_text`, only for a document that the quick skip does not
// settle: it is by far the largest value the pass handles.
std::optional<StoredDocument> read_stored_document(Connection& con, long long document_id,
                                                   const fs::path& project_root) {
  const std::optional<Row> document = con.query_one(
      "SELECT url, sha256, text_status, title, filename FROM documents WHERE id = ?", {document_id});
  if (!document || !is_pdf_text_status(document->str("text_status"))) return std::nullopt;

  StoredDocument stored;
  stored.id = document_id;
  stored.normalization =
      con.query_one("SELECT * FROM document_text_normalizations WHERE document_id = ?", {document_id});
  stored.url = document->str("url");
  stored.text_status = document->str("text_status");
  stored.profile = select_profile(stored.url, stored.text_status, root_or_none(project_root));
  stored.sha256 = document->text("sha256");
  stored.title = document->str("title");
  stored.filename = document->str("filename");
  return stored;
}

// The document's current text, read in place rather than through a copied row.
void read_text(Connection& con, StoredDocument& document) {
  con.for_each("SELECT text FROM documents WHERE id = ?", {document.id}, [&document](const Row& row) {
    const auto* text = std::get_if<std::string>(&row.at(0));
    document.text = text ? *text : row.str_at(0);
    return false;
  });
}

// The first step that can tell that nothing needs doing, before the original is read.
bool quick_skip(const StoredDocument& document, bool force, bool explicit_original) {
  return !force && !explicit_original && document.row_current();
}

// Everything a new normalisation writes, computed without the database.
struct PreparedNormalization {
  NormalizationResult result;
  std::string original_hash;
  std::string normalized_hash;
  std::string compressed_original;
  std::vector<portal::Params> occurrence_rows;
};

constexpr std::string_view OCCURRENCE_INSERT_SQL =
    "INSERT INTO ocr_hyphenation_occurrences (occurrence_key, document_id, line_no, original_fragment, "
    "left_fragment, right_fragment, joined_word, decision, reason, context, profile_key, processed_at) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

// The occurrence rows in text order, numbered from 1 for their keys.
std::vector<portal::Params> occurrence_rows(long long document_id, const std::vector<HyphenOccurrence>& occurrences,
                                            const std::string& processed_at) {
  std::vector<portal::Params> rows;
  rows.reserve(occurrences.size());
  std::size_t number = 0;
  for (const HyphenOccurrence& o : occurrences) {
    rows.push_back({occurrence_key(document_id, ++number, o), document_id, static_cast<long long>(o.line_no),
                    o.original_fragment, o.left_fragment, o.right_fragment, o.joined_word, o.decision, o.reason,
                    o.context, o.profile_key, processed_at});
  }
  return rows;
}

// Whether the compression of the original runs on a thread of its own beside the
// normaliser (one document on its own) or in line (the bulk pass's workers).
enum class Compression { Beside, InLine };

// The original text, the normalisation and every value the writes need; nothing
// when the original is the one already normalised under the current versions.
std::optional<PreparedNormalization> prepare_normalization(const StoredDocument& document,
                                                           const ProfileDecisions& decisions,
                                                           const fs::path& project_root,
                                                           const std::string& processed_at, bool force,
                                                           const std::optional<std::string>& explicit_original,
                                                           Compression compression) {
  const std::optional<Row>& normalization = document.normalization;
  std::string original;
  if (explicit_original) {
    original = *explicit_original;
  } else {
    bool from_store = false;
    if (normalization && normalization->str("document_sha256") == document.sha256.value_or("")) {
      // A damaged stored original gives way to the current text rather than stopping the document.
      try {
        original = stored_original(*normalization, document.id);
        from_store = true;
      } catch (const std::exception&) {
      }
    }
    if (!from_store) original = document.text;
  }
  std::string original_hash = text::sha256_hex(original);

  if (!force && document.row_current() && normalization->str("original_text_hash") == original_hash) {
    return std::nullopt;
  }

  // Compressing a long original costs about as much as normalising it, and both only read it.
  const bool beside = compression == Compression::Beside && original.size() >= PARALLEL_COMPRESSION_BYTES;
  std::future<std::string> zipped =
      std::async(beside ? std::launch::async : std::launch::deferred, compress_text, std::string_view(original));
  PreparedNormalization prepared;
  prepared.result =
      normalize_pdf_text(original, document.url, document.text_status, root_or_none(project_root), decisions);
  prepared.original_hash = std::move(original_hash);
  prepared.normalized_hash = text::sha256_hex(prepared.result.text);
  prepared.occurrence_rows = occurrence_rows(document.id, prepared.result.occurrences, processed_at);
  prepared.compressed_original = zipped.get();
  return prepared;
}

// Whether the document's full-text row holds exactly these texts.
bool fts_row_holds(Connection& con, const StoredDocument& document, const std::string& text) {
  const std::optional<Row> row =
      con.query_one("SELECT title, filename, text FROM document_fts WHERE rowid = ?", {document.id});
  if (!row) return false;
  auto holds = [&row](std::size_t column, const std::string& expected) {
    const auto* value = std::get_if<std::string>(&row->at(column));
    return value && *value == expected;
  };
  return holds(0, document.title) && holds(1, document.filename) && holds(2, text);
}

// The normalisation row, the occurrence rows, the document's text and its full-text row.
void write_normalization(Connection& con, const StoredDocument& document, const PreparedNormalization& prepared,
                         const std::string& processed_at) {
  const NormalizationResult& result = prepared.result;
  con.execute(
      "INSERT OR REPLACE INTO document_text_normalizations (document_id, document_sha256, original_text_zlib, "
      "original_text_hash, normalized_text_hash, dictionary_version, profile_key, profile_version, joined_count, "
      "unresolved_count, processed_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {document.id, document.sha256, portal::Blob{prepared.compressed_original}, prepared.original_hash,
       prepared.normalized_hash, DICTIONARY_VERSION, result.profile.key, result.profile.version,
       static_cast<long long>(result.joined_count()), static_cast<long long>(result.unresolved_count()), processed_at});

  con.execute("DELETE FROM ocr_hyphenation_occurrences WHERE document_id = ?", {document.id});
  if (!prepared.occurrence_rows.empty()) con.execute_many(OCCURRENCE_INSERT_SQL, prepared.occurrence_rows);

  con.execute("UPDATE documents SET text = ?, text_extracted_at = ? WHERE id = ?",
              {result.text, processed_at, document.id});
  // A text that comes out as it stood (a forced pass, a decision that changes nothing
  // here) keeps a full-text row that already holds it: replacing the row would
  // tokenise the whole text twice for the same index.
  if (result.text != document.text || !fts_row_holds(con, document, result.text)) {
    portal::write_document_fts(con, document.id, document.title, document.filename, result.text);
  }
}

// One document without the schema step, so that the bulk pass can batch its commits.
std::optional<NormalizationResult> normalize_stored_document(Connection& con, long long document_id,
                                                             const fs::path& project_root,
                                                             const std::string& processed_at, bool force,
                                                             const std::optional<std::string>& explicit_original) {
  std::optional<StoredDocument> document = read_stored_document(con, document_id, project_root);
  if (!document || quick_skip(*document, force, explicit_original.has_value())) return std::nullopt;
  read_text(con, *document);
  const ProfileDecisions decisions = load_profile_decisions(con, document->profile.key);
  std::optional<PreparedNormalization> prepared = prepare_normalization(
      *document, decisions, project_root, processed_at, force, explicit_original, Compression::Beside);
  if (!prepared) return std::nullopt;
  write_normalization(con, *document, *prepared, processed_at);
  return std::move(prepared->result);
}

// --- the bulk pass's look-ahead ---

// A few threads for the pure work of the bulk pass; jobs start in the order given.
// Jobs still queued when the pool ends are dropped (their futures report a broken
// promise, nobody waits for them any more).
class WorkerPool {
 public:
  explicit WorkerPool(unsigned count) {
    for (unsigned i = 0; i < count; ++i) threads_.emplace_back([this] { run(); });
  }
  ~WorkerPool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      jobs_.clear();
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  template <class Work>
  auto submit(Work work) -> std::future<decltype(work())> {
    auto task = std::make_shared<std::packaged_task<decltype(work())()>>(std::move(work));
    auto future = task->get_future();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      jobs_.emplace_back([task] { (*task)(); });
    }
    wake_.notify_one();
    return future;
  }

 private:
  void run() {
    while (true) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (stopping_) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

unsigned look_ahead_workers() {
  // One document takes the writer longer than a worker (the occurrence indexes, the
  // full-text row, the commits), so two workers keep ahead of it even on cold word
  // caches; more only compete with the writer for the cores.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return std::clamp(cores - 1, 1u, 2u);
}

// One document of the pass as read and normalised ahead of its turn. When the
// read or the normalisation failed, the document is done again at its turn, in
// order, exactly as without the look-ahead (and fails there, if it still fails).
struct AheadDocument {
  bool read = false;
  std::shared_ptr<const StoredDocument> document;                             // nothing: no extracted PDF text
  std::optional<std::future<std::optional<PreparedNormalization>>> prepared;  // nothing: the quick skip applies
};

// Reads the documents of one stretch of the pass and hands their normalisation to
// the workers. A stretch ends where the pass commits or reports progress, so the
// reads lie in the transaction that writes the documents (no other connection can
// change them in between) and a progress callback sees files and rows as they are
// at its document.
std::vector<AheadDocument> look_ahead(Connection& con, WorkerPool& workers, const std::vector<std::int64_t>& ids,
                                      std::size_t first, std::size_t last, const fs::path& project_root,
                                      const std::string& processed_at, bool force) {
  std::vector<AheadDocument> ahead(last - first);
  std::map<std::string, std::shared_ptr<const ProfileDecisions>> decisions_by_profile;
  for (std::size_t i = first; i < last; ++i) {
    AheadDocument& slot = ahead[i - first];
    try {
      std::optional<StoredDocument> document = read_stored_document(con, ids[i], project_root);
      if (document && !quick_skip(*document, force, false)) {
        read_text(con, *document);
        auto& decisions = decisions_by_profile[document->profile.key];
        if (!decisions) {
          decisions = std::make_shared<const ProfileDecisions>(load_profile_decisions(con, document->profile.key));
        }
        auto shared = std::make_shared<const StoredDocument>(std::move(*document));
        slot.document = shared;
        slot.prepared = workers.submit([shared, decisions, &project_root, &processed_at, force] {
          return prepare_normalization(*shared, *decisions, project_root, processed_at, force, std::nullopt,
                                       Compression::InLine);
        });
      } else if (document) {
        slot.document = std::make_shared<const StoredDocument>(std::move(*document));
      }
      slot.read = true;
    } catch (...) {
      slot = AheadDocument{};
    }
  }
  return ahead;
}

// A document ready to be written: what was read of it and what its normalisation writes.
struct ReadyDocument {
  std::shared_ptr<const StoredDocument> document;
  PreparedNormalization prepared;
};

// The document's normalisation at its turn: the one prepared ahead when there is
// one, else done here from the start. Nothing when nothing needs writing.
std::optional<ReadyDocument> ready_at_turn(Connection& con, long long document_id, AheadDocument& ahead,
                                           const fs::path& project_root, const std::string& processed_at,
                                           bool force) {
  if (ahead.read) {
    if (!ahead.document || !ahead.prepared) return std::nullopt;
    try {
      std::optional<PreparedNormalization> prepared = ahead.prepared->get();
      if (!prepared) return std::nullopt;
      return ReadyDocument{ahead.document, std::move(*prepared)};
    } catch (...) {
      // Done again below, in order, as without the look-ahead.
    }
  }
  std::optional<StoredDocument> document = read_stored_document(con, document_id, project_root);
  if (!document || quick_skip(*document, force, false)) return std::nullopt;
  read_text(con, *document);
  const ProfileDecisions decisions = load_profile_decisions(con, document->profile.key);
  std::optional<PreparedNormalization> prepared = prepare_normalization(
      *document, decisions, project_root, processed_at, force, std::nullopt, Compression::Beside);
  if (!prepared) return std::nullopt;
  return ReadyDocument{std::make_shared<const StoredDocument>(std::move(*document)), std::move(*prepared)};
}

// After a failure inside a stretch: the stretch goes back to its savepoint, what the
// documents before the failing one wrote is written again, and all of it is
// committed before the error goes on, as if each document had been committed on
// its own. The transaction, and with it the write lock, stays open throughout, so
// no other connection comes in between.
void commit_before_failure(Connection& con, const std::vector<ReadyDocument>& written,
                           const std::string& processed_at) {
  try {
    con.execute("ROLLBACK TO ocr_stretch");
    for (const ReadyDocument& ready : written) {
      write_normalization(con, *ready.document, ready.prepared, processed_at);
    }
    con.execute("RELEASE ocr_stretch");
    con.commit();
  } catch (...) {
    // SQLite may have ended the whole transaction itself (disk full, I/O error).
  }
}
}  // namespace

void ensure_ocr_schema(Connection& con) {
  con.execute_script(OCR_SCHEMA);
  import_ocr_seed_decisions(con);
}

std::optional<NormalizationResult> normalize_document_by_id(Connection& con, long long document_id,
                                                            const fs::path& project_root,
                                                            const std::string& processed_at, bool force,
                                                            const std::optional<std::string>& explicit_original) {
  ensure_ocr_schema(con);
  return normalize_stored_document(con, document_id, project_root, processed_at, force, explicit_original);
}

std::vector<OcrSeedDecision> read_ocr_seed_decisions(const fs::path& path) {
  std::vector<OcrSeedDecision> result;
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return result;
  nlohmann::json data;
  try {
    data = nlohmann::json::parse(files::read_file(path));
  } catch (const nlohmann::json::exception& error) {
    throw std::runtime_error("Die mitgelieferte OCR-Startbestandsdatei " + path.string() +
                             " ist kein gültiges JSON: " + error.what());
  }
  if (!data.is_object()) return result;
  const std::string generated_at = text::strip(json_text(data, "generated_at"));
  auto decisions = data.find("decisions");
  if (decisions == data.end() || !decisions->is_array()) return result;
  for (const auto& entry : *decisions) {
    if (!entry.is_object()) continue;
    OcrSeedDecision seed;
    seed.profile_key = text::strip(json_text(entry, "profile_key"));
    seed.left_fragment = text::casefold(text::strip(json_text(entry, "left_fragment")));
    seed.right_fragment = text::casefold(text::strip(json_text(entry, "right_fragment")));
    seed.decision = text::strip(json_text(entry, "decision"));
    if (seed.profile_key.empty() || seed.left_fragment.empty() || seed.right_fragment.empty()) continue;
    if (seed.decision != DECISION_JOIN && seed.decision != DECISION_KEEP) continue;
    seed.note = text::strip(json_text(entry, "note"));
    if (seed.note.empty()) seed.note = "Mitgelieferter OCR-Startbestand";
    seed.updated_at = text::strip(json_text(entry, "updated_at"));
    if (seed.updated_at.empty()) seed.updated_at = generated_at;
    if (seed.updated_at.empty()) seed.updated_at = "Startbestand";
    result.push_back(std::move(seed));
  }
  return result;
}

std::int64_t import_ocr_seed_decisions(Connection& con) {
  return import_ocr_seed_decisions(con, shipped_seed_decisions());
}

std::int64_t import_ocr_seed_decisions(Connection& con, const std::vector<OcrSeedDecision>& seeds) {
  if (seeds.empty()) return 0;
  // Read before writing: on a current database the schema step then takes no write lock.
  std::set<std::tuple<std::string, std::string, std::string>> present;
  for (const Row& row : con.query("SELECT profile_key, left_fragment, right_fragment FROM ocr_profile_decisions")) {
    present.emplace(row.str_at(0), row.str_at(1), row.str_at(2));
  }
  std::int64_t added = 0;
  for (const OcrSeedDecision& seed : seeds) {
    if (!present.emplace(seed.profile_key, seed.left_fragment, seed.right_fragment).second) continue;
    con.execute(
        "INSERT INTO ocr_profile_decisions (profile_key, left_fragment, right_fragment, decision, note, updated_at) "
        "VALUES (?, ?, ?, ?, ?, ?)",
        {seed.profile_key, seed.left_fragment, seed.right_fragment, seed.decision, seed.note, seed.updated_at});
    ++added;
  }
  return added;
}

NormalizationRefreshCounts refresh_document_normalizations(Connection& con, const fs::path& project_root,
                                                           const std::string& processed_at, bool force,
                                                           std::int64_t limit, const portal::Progress& progress) {
  ensure_ocr_schema(con);
  if (!force) advance_rule_versions(con);
  const std::string stamp = processed_at.empty() ? portal::now_iso() : processed_at;

  std::vector<std::int64_t> ids;
  std::string sql =
      "SELECT id FROM documents WHERE status = 'active' AND text_status IN ('builtin', 'pdftotext') "
      "AND text IS NOT NULL AND text <> '' ORDER BY id";
  if (limit > 0) sql += " LIMIT " + std::to_string(limit);
  for (const Row& row : con.query(sql)) ids.push_back(row.int_at(0));

  NormalizationRefreshCounts counts;
  counts.documents = static_cast<std::int64_t>(ids.size());
  const std::int64_t total = std::max<std::int64_t>(counts.documents, 1);
  report(progress, 0, total, "OCR-Wörterbuch und Quellenprofile werden geladen.");
  dictionary(root_or_none(project_root));

  // The occurrence indexes take keys in random order.
  const portal::LargerPageCache cache(con, BULK_PAGE_CACHE_KIB);
  WorkerPool workers(look_ahead_workers());
  std::int64_t position = 0;
  std::size_t first = 0;
  while (first < ids.size()) {
    // Documents up to the next commit or progress report: the first alone, then to each 25th.
    const std::size_t last =
        first == 0 ? 1 : std::min(ids.size(), (first / COMMIT_EVERY_DOCUMENTS + 1) * COMMIT_EVERY_DOCUMENTS);
    if (!con.in_transaction()) con.execute("BEGIN");
    std::vector<AheadDocument> ahead = look_ahead(con, workers, ids, first, last, project_root, stamp, force);
    // One savepoint per stretch rather than per document: SQLite's full-text index
    // writes its pending terms out at every savepoint, which per document left a
    // segment for each text and kept the index merging them.
    con.execute("SAVEPOINT ocr_stretch");
    std::vector<ReadyDocument> written;
    for (std::size_t i = first; i < last; ++i) {
      ++position;
      std::optional<ReadyDocument> ready;
      try {
        ready = ready_at_turn(con, ids[i], ahead[i - first], project_root, stamp, force);
        if (ready) write_normalization(con, *ready->document, ready->prepared, stamp);
      } catch (...) {
        commit_before_failure(con, written, stamp);
        throw;
      }
      if (ready) {
        ++counts.processed;
        counts.joined += static_cast<std::int64_t>(ready->prepared.result.joined_count());
        counts.unresolved += static_cast<std::int64_t>(ready->prepared.result.unresolved_count());
        written.push_back(std::move(*ready));
      } else {
        ++counts.skipped;
      }
    }
    con.execute("RELEASE ocr_stretch");
    // Every stretch ends where the pass commits or reports.
    if (position % COMMIT_EVERY == 0) con.commit();
    if (position == 1 || position % COMMIT_EVERY == 0 || position == counts.documents) {
      report(progress, position, total,
             "PDF-Texte: " + std::to_string(position) + " von " + std::to_string(counts.documents) + "; verbunden " +
                 std::to_string(counts.joined) + "; ungeklärt " + std::to_string(counts.unresolved) + ".");
    }
    first = last;
  }
  con.commit();
  return counts;
}

std::string original_document_text(Connection& con, long long document_id) {
  ensure_ocr_schema(con);
  if (auto normalization = con.query_one(
          "SELECT original_text_zlib FROM document_text_normalizations WHERE document_id = ?", {document_id})) {
    return stored_original(*normalization, document_id);
  }
  return con.scalar_text("SELECT text FROM documents WHERE id = ?", {document_id}).value_or("");
}

}  // namespace quorvia::analysis
