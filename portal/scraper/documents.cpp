// The scraper's file side: downloading a getfile.php address, storing the bytes
// in the document store (archive or move the old file, extract the text,
// normalise, classify) and the on-demand download of one document.
// A file streams to the staging folder as it arrives and is never held in memory; an
// answer that is not the file (an HTML page, the web server's notice in plain text, no PDF
// where one is named: server_notice.h) is refused on its first bytes and replaces nothing.
// The new file reaches its place, like every move of a stored file, only after the commit
// of the rows that name it (file_journal.h), so no stored path ever names a partial or
// foreign file; a failed download never destroys what is already stored.
#include <fmt/format.h>

#include <cstdio>
#include <exception>
#include <iostream>

#include "analysis/document_subjects/document_subjects.h"
#include "analysis/ocr_normalization/ocr_normalization.h"
#include "portal/common/stop_request.h"
#include "portal/store/db.h"
#include "portal/scraper/document_download.h"
#include "portal/store/document_store.h"
#include "portal/store/file_journal.h"
#include "portal/common/errors.h"
#include "portal/common/files.h"
#include "portal/scraper/scraper.h"
#include "portal/scraper/server_notice.h"
#include "portal/store/settings.h"
#include "portal/common/text.h"

namespace quorvia::portal {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t DOWNLOAD_CHUNK_BYTES = 262144;
constexpr double DOWNLOAD_TIMEOUT_SECONDS = 60.0;
constexpr int DOWNLOAD_ATTEMPTS = 3;
// PDF readers look for the header within the first 1024 bytes.
constexpr std::size_t PDF_HEADER_BYTES = 1024;

// A portal whose answer names a PDF but whose bytes are none has not delivered the file.
// Asking again brings the same, as it does for a notice in place of the file (server_notice.h).
constexpr const char* NOT_A_PDF = "Das Portal lieferte keine PDF-Datei, obwohl die Antwort eine ankündigt.";

// The row's stored file as the open transaction will leave it (its logical path).
std::optional<fs::path> stored_file(Connection& con, const Row* row) {
  if (!row) return std::nullopt;
  auto path = resolve_stored_path(row->str("local_path"), project_root_of(con));
  if (!path || !planned_file(con, *path)) return std::nullopt;
  return path;
}

// What the row tells of the file stored before (nothing for a document never stored).
KnownFile known_file(const Row* row) {
  if (!row) return {};
  return KnownFile{row->str("content_type"), row->str("filename")};
}

// What arrives for a file address, streamed into an IncomingFile. The first bytes are held
// back until they tell whether this is the file at all; an answer that is not is refused
// before anything of it is written. Failures of the local file are kept for the caller:
// nothing may be thrown through the HTTP library's callbacks.
class FileReceiver {
 public:
  FileReceiver(IncomingFile& file, const Row* row, std::int64_t doc_id, std::string_view title)
      : file_(file), row_(row), doc_id_(doc_id), title_(title) {}

  // Before every attempt.
  void start() {
    head_.clear();
    decided_ = false;
    refusal_.clear();
    guard([this] { file_.clear(); });
  }

  // One piece of the body; false stops the request (an error answer, a refusal, a failure).
  bool take(const HttpResponse& answer, std::string_view chunk) {
    if (!answer.ok() || failure_) return false;
    if (decided_) return guard([&] { file_.append(chunk); });
    head_.append(chunk);
    return head_.size() < NOTICE_BYTES || decide(answer);
  }

  // After a request: a failure of the local file ends the command like any failed write.
  void rethrow_failure() const {
    if (failure_) std::rethrow_exception(failure_);
  }

  // After a successful request: decides on a body shorter than the head; throws
  // HttpError Content when the answer is not the file.
  void finish(const HttpResponse& answer) {
    if (!decided_) decide(answer);
    rethrow_failure();
    if (!refusal_.empty()) throw HttpError(HttpError::Kind::Content, answer.status, answer.url, refusal_);
  }

 private:
  bool decide(const HttpResponse& answer) {
    decided_ = true;
    const std::string type = answer.content_type().value_or("");
    const std::string name =
        text::ascii_lower(filename_from_headers(answer.header("Content-Disposition").value_or(""), type, doc_id_, title_));
    const bool names_pdf = text::ascii_lower(type).find("pdf") != std::string::npos || text::ends_with(name, ".pdf");
    switch (file_answer(answer, &head_, known_file(row_))) {
      case FileAnswer::Html:
        refusal_ = HTML_INSTEAD_OF_FILE;
        break;
      case FileAnswer::Notice:
        refusal_ = NOTICE_INSTEAD_OF_FILE;
        break;
      case FileAnswer::File:
      case FileAnswer::Unread:
        if (names_pdf && std::string_view(head_).substr(0, PDF_HEADER_BYTES).find("%PDF-") == std::string_view::npos)
          refusal_ = NOT_A_PDF;
        break;
    }
    if (!refusal_.empty()) return false;
    const bool written = guard([this] { file_.append(head_); });
    head_.clear();
    return written;
  }

  template <class Fn>
  bool guard(Fn&& fn) {
    try {
      fn();
      return true;
    } catch (...) {
      failure_ = std::current_exception();
      return false;
    }
  }

  IncomingFile& file_;
  const Row* row_;
  std::int64_t doc_id_;
  std::string title_;
  std::string head_;
  bool decided_ = false;
  std::string refusal_;
  std::exception_ptr failure_;
};

}  // namespace

std::string SessionNetScraper::filename_from_response(const HttpResponse& response, std::int64_t doc_id,
                                                      std::string_view title) const {
  return filename_from_headers(response.header("Content-Disposition").value_or(""),
                               response.content_type().value_or(""), doc_id, title);
}

void SessionNetScraper::archive_existing_document(std::int64_t doc_id, const Row* row, const fs::path& path,
                                                  const std::string& reason) {
  archive_document_file(con, doc_id, row, path, reason);
}

void SessionNetScraper::move_document_to_normal_path(std::int64_t doc_id, const Row* row, const fs::path& old_path,
                                                     const fs::path& new_path) {
  std::optional<fs::path> old_bytes = planned_file(con, old_path);
  if (!old_bytes) return;
  if (new_path.lexically_normal() != old_path.lexically_normal()) {
    if (std::optional<fs::path> occupant = planned_file(con, new_path)) {
      if (sha256_file(*occupant) == sha256_file(*old_bytes)) {
        con.execute("UPDATE documents SET local_path = ? WHERE id = ?",
                    {relative_to_root(new_path, project_root), doc_id});
        return;
      }
      archive_existing_document(doc_id, row, new_path, "target_replaced");
    }
    plan_move(con, old_path, new_path);
  }
  con.execute("UPDATE documents SET local_path = ? WHERE id = ?", {relative_to_root(new_path, project_root), doc_id});
}

bool SessionNetScraper::store_downloaded_document(std::int64_t doc_id, std::string_view title, const Row* row,
                                                  const HttpResponse& response, IncomingFile& file) {
  const std::string digest = file.sha256();
  const std::string filename = filename_from_response(response, doc_id, title);
  const std::string content_type = response.content_type().value_or("");
  const fs::path& root = project_root;
  const fs::path target = document_storage_path(root, doc_id, filename, content_type);

  auto existing = stored_file(con, row);
  if (row && existing && row->str("sha256") == digest) {
    if (existing->lexically_normal() != target.lexically_normal()) {
      move_document_to_normal_path(doc_id, row, *existing, target);
    }
    analysis::normalize_document_by_id(con, doc_id, root, now_iso(), false);
    analysis::classify_document_by_id(con, doc_id, now_iso(), false, held_evaluations_);
    return true;
  }

  if (existing) archive_existing_document(doc_id, row, *existing, "content_changed");
  // Where the new bytes can be read until the commit puts them in place.
  fs::path bytes_at;
  std::optional<fs::path> occupant = planned_file(con, target);
  if (occupant && sha256_file(*occupant) == digest) {
    // The storage path already holds exactly these bytes (a copy no row named): it is
    // taken as it is instead of being archived beside an identical new copy.
    bytes_at = *occupant;
  } else {
    if (occupant) archive_existing_document(doc_id, row, target, "target_replaced");
    bytes_at = stage_received_file(con, doc_id, file, target);
  }

  auto [extracted, text_status] = extract_document_text(target, content_type, bytes_at);
  con.execute(
      "UPDATE documents SET filename = ?, local_path = ?, content_type = ?, size_bytes = ?, sha256 = ?, text = ?, "
      "text_status = ?, text_extracted_at = ? WHERE id = ?",
      {filename, relative_to_root(target, root), content_type, static_cast<std::int64_t>(file.size()), digest,
       extracted, text_status, now_iso(), doc_id});
  kill_point("store-text");
  auto normalized = analysis::normalize_document_by_id(con, doc_id, root, now_iso(), true, extracted);
  if (!normalized) write_document_fts(con, doc_id, title, filename, extracted);
  kill_point("store-normalized");
  analysis::classify_document_by_id(con, doc_id, now_iso(), true, held_evaluations_);
  kill_point("store-classified");
  return true;
}

bool SessionNetScraper::download_and_index_document(std::int64_t doc_id, std::string_view url,
                                                    std::string_view title) {
  auto row = con.query_one("SELECT * FROM documents WHERE id = ?", {doc_id});
  const Row* stored_row = row ? &*row : nullptr;
  IncomingFile file(project_root);
  FileReceiver receiver(file, stored_row, doc_id, title);
  HttpRequestOptions options;
  options.max_body_bytes = transfer_limits().document_bytes;
  options.on_start = [&] { receiver.start(); };
  options.on_body = [&](const HttpResponse& answer, std::string_view chunk) { return receiver.take(answer, chunk); };
  HttpResponse response;
  try {
    try {
      response = polite_get(http, url, polite_delay, options);
    } catch (...) {
      receiver.rethrow_failure();
      throw;
    }
    receiver.finish(response);
  } catch (const HttpError& error) {
    // A portal without answer ends the session's work; a file the portal fails to deliver
    // leaves the rest of the session to go on.
    raise_unless_page_failure(error);
    // A document that is already stored keeps its file, text and status; only the
    // output tells of the failed refresh.
    if (stored_file(con, stored_row)) {
      // Reported even in quiet runs: quiet thins out progress lines, not failures.
      std::cout << "Download fehlgeschlagen, gespeicherte Datei bleibt: " << url << ": " << error.what()
                << std::endl;
    } else {
      con.execute("UPDATE documents SET text_status = ? WHERE id = ?",
                  {std::string("Downloadfehler: ") + error.what(), doc_id});
    }
    return false;
  }
  return store_downloaded_document(doc_id, title, stored_row, response, file);
}

fs::path download_document_by_id(Connection& con, std::int64_t document_id, const fs::path& project_root,
                                 const Progress& progress) {
  std::error_code ec;
  fs::path wanted = fs::weakly_canonical(fs::absolute(project_root), ec);
  fs::path active = fs::weakly_canonical(fs::absolute(project_root_of(con)), ec);
  if (wanted != active) throw UserError("Der aktive Projektordner stimmt nicht mit dem Downloadziel überein.");
  auto row = con.query_one("SELECT * FROM documents WHERE id = ?", {document_id});
  if (!row) throw UserError("Das ausgewählte Dokument ist in der lokalen Datenbank nicht bekannt.");
  if (auto existing = stored_file(con, &*row)) return *existing;
  std::string url = text::strip(row->str("url"));
  if (url.empty()) throw UserError("Für dieses Dokument ist keine öffentliche Downloadadresse gespeichert.");
  std::string title = row->str("title");
  if (title.empty()) title = row->str("filename");
  if (title.empty()) title = "Dokument " + std::to_string(document_id);

  ScraperOptions options;
  options.polite_delay = 0;
  options.download_docs = true;
  options.quiet = true;
  SessionNetScraper scraper(con, 0, options);

  auto report = [&](std::int64_t current, std::int64_t total, const std::string& message) {
    if (progress) progress(current, total, message);
  };

  IncomingFile file(scraper.project_root);
  FileReceiver receiver(file, &*row, document_id, title);
  HttpResponse head;
  std::int64_t total = 0;
  std::uint64_t received = 0;
  std::uint64_t reported = 0;
  bool started = false;
  const auto report_bytes = [&](std::uint64_t bytes) {
    auto so_far = static_cast<std::int64_t>(bytes);
    report(so_far, total > 0 ? total : std::max<std::int64_t>(1, so_far + 1),
           fmt::format("{:.1f} MB geladen.", static_cast<double>(bytes) / 1000000.0));
  };
  const auto connected = [&](const HttpResponse& answer) {
    started = true;
    total = text::parse_int(answer.header("Content-Length").value_or("")).value_or(0);
    report(0, std::max<std::int64_t>(1, total), "Verbindung hergestellt; Dokument wird geladen.");
  };
  HttpRequestOptions request;
  request.timeout_seconds = DOWNLOAD_TIMEOUT_SECONDS;
  request.max_body_bytes = transfer_limits().document_bytes;
  request.on_start = [&] {
    receiver.start();
    received = 0;
    reported = 0;
    started = false;
  };
  request.on_body = [&](const HttpResponse& answer, std::string_view chunk) {
    if (!answer.ok()) return false;
    if (!started) connected(answer);
    if (!receiver.take(answer, chunk)) return false;
    received += chunk.size();
    // Progress follows the 256 KiB pieces of the stream.
    while (received - reported >= DOWNLOAD_CHUNK_BYTES) {
      reported += DOWNLOAD_CHUNK_BYTES;
      report_bytes(reported);
    }
    return true;
  };

  std::string last_error;
  std::exception_ptr last_failure;
  bool done = false;
  for (int attempt = 1; attempt <= DOWNLOAD_ATTEMPTS && !done; ++attempt) {
    try {
      HttpResponse answer;
      try {
        answer = scraper.http.request(url, request);
      } catch (...) {
        receiver.rethrow_failure();
        throw;
      }
      raise_for_status(answer);
      receiver.finish(answer);
      head = std::move(answer);
      if (!started) connected(head);
      if (received > reported) report_bytes(received);
      auto bytes = static_cast<std::int64_t>(received);
      report(bytes, std::max<std::int64_t>(1, total > 0 ? total : bytes),
             "Download abgeschlossen; Volltext wird aufbereitet.");
      done = true;
    } catch (const HttpError& error) {
      last_error = error.what();
      last_failure = std::current_exception();
      // An answer beyond the cap or one that is not the file comes again the same way.
      const bool again = error.kind() != HttpError::Kind::TooLarge && error.kind() != HttpError::Kind::Content;
      if (!again) break;
      if (attempt < DOWNLOAD_ATTEMPTS) sleep_seconds(2.0 * attempt);
    }
  }
  if (!done) {
    con.execute("UPDATE documents SET text_status = ? WHERE id = ?", {"Downloadfehler: " + last_error, document_id});
    // The caller sees the failure as it came (an HttpError keeps its status).
    if (last_failure) std::rethrow_exception(last_failure);
    throw std::runtime_error("Dokumentabruf fehlgeschlagen.");
  }
  if (!scraper.store_downloaded_document(document_id, title, &*row, head, file)) {
    throw std::runtime_error("Das Dokument konnte nicht lokal gespeichert werden.");
  }
  std::string local = con.scalar_text("SELECT local_path FROM documents WHERE id = ?", {document_id}).value_or("");
  if (local.empty()) throw std::runtime_error("Der lokale Dokumentpfad wurde nicht gespeichert.");
  auto resolved = resolve_stored_path(local, scraper.project_root);
  if (!resolved) throw std::runtime_error("Der lokale Dokumentpfad wurde nicht gespeichert.");
  return *resolved;
}

}  // namespace quorvia::portal
