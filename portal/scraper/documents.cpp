// The scraper's file side: downloading a getfile.php address, storing the bytes
// in the document store (archive or move the old file, extract the text,
// normalise, classify) and the on-demand download of one document.
// A new file waits in the staging folder and reaches its place, like every move
// of a stored file, only after the commit of the rows that name it (file_journal.h),
// so no stored path ever names a partial or foreign file; a failed download never
// destroys what is already stored.
#include <fmt/format.h>

#include <cstdio>
#include <exception>
#include <iostream>

#include "analysis/document_subjects.h"
#include "analysis/ocr_normalization.h"
#include "portal/store/db.h"
#include "portal/store/document_store.h"
#include "portal/store/file_journal.h"
#include "portal/common/errors.h"
#include "portal/common/files.h"
#include "portal/scraper/scraper.h"
#include "portal/store/settings.h"
#include "portal/common/text.h"

namespace quorvia::portal {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t DOWNLOAD_CHUNK_BYTES = 262144;
constexpr double DOWNLOAD_TIMEOUT_SECONDS = 60.0;
constexpr int DOWNLOAD_ATTEMPTS = 3;

// The row's stored file as the open transaction will leave it (its logical path).
std::optional<fs::path> stored_file(Connection& con, const Row* row) {
  if (!row) return std::nullopt;
  auto path = resolve_stored_path(row->str("local_path"), ROOT());
  if (!path || !planned_file(con, *path)) return std::nullopt;
  return path;
}

bool is_html_type(std::string_view content_type) {
  return text::ascii_lower(content_type).find("text/html") != std::string::npos;
}

// Whether the row records a file that is not an HTML page (by its type or its name).
bool records_non_html_file(const Row* row) {
  if (!row) return false;
  const std::string type = row->str("content_type");
  const std::string name = text::ascii_lower(row->str("filename"));
  if (type.empty() && name.empty()) return false;
  if (is_html_type(type)) return false;
  return !(text::ends_with(name, ".html") || text::ends_with(name, ".htm"));
}

// A portal that answers a file address with an HTML page (an error or login page with
// status 200) has not delivered the file.
constexpr const char* HTML_INSTEAD_OF_FILE = "Das Portal lieferte eine HTML-Seite statt der Datei.";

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
        con.execute("UPDATE documents SET local_path = ? WHERE id = ?", {relative_to_root(new_path), doc_id});
        return;
      }
      archive_existing_document(doc_id, row, new_path, "target_replaced");
    }
    plan_move(con, old_path, new_path);
  }
  con.execute("UPDATE documents SET local_path = ? WHERE id = ?", {relative_to_root(new_path), doc_id});
}

bool SessionNetScraper::store_downloaded_document(std::int64_t doc_id, std::string_view title, const Row* row,
                                                  const HttpResponse& response, std::string_view content) {
  const std::string digest = sha256_bytes(content);
  const std::string filename = filename_from_response(response, doc_id, title);
  const std::string content_type = response.content_type().value_or("");
  const fs::path target = document_storage_path(doc_id, filename, content_type);
  const fs::path root = ROOT();

  auto existing = stored_file(con, row);
  if (row && existing && row->str("sha256") == digest) {
    if (existing->lexically_normal() != target.lexically_normal()) {
      move_document_to_normal_path(doc_id, row, *existing, target);
    }
    analysis::normalize_document_by_id(con, doc_id, root, now_iso(), false);
    analysis::classify_document_by_id(con, doc_id, now_iso(), false);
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
    bytes_at = stage_file(con, doc_id, content, target);
  }

  auto [extracted, text_status] = extract_document_text(target, content_type, content, bytes_at);
  con.execute(
      "UPDATE documents SET filename = ?, local_path = ?, content_type = ?, size_bytes = ?, sha256 = ?, text = ?, "
      "text_status = ?, text_extracted_at = ? WHERE id = ?",
      {filename, relative_to_root(target), content_type, static_cast<std::int64_t>(content.size()), digest, extracted,
       text_status, now_iso(), doc_id});
  auto normalized = analysis::normalize_document_by_id(con, doc_id, root, now_iso(), true, extracted);
  if (!normalized) write_document_fts(con, doc_id, title, filename, extracted);
  analysis::classify_document_by_id(con, doc_id, now_iso(), true);
  return true;
}

bool SessionNetScraper::download_and_index_document(std::int64_t doc_id, std::string_view url,
                                                    std::string_view title) {
  auto row = con.query_one("SELECT * FROM documents WHERE id = ?", {doc_id});
  const Row* stored_row = row ? &*row : nullptr;
  HttpResponse response;
  try {
    response = get(url, transfer_limits().document_bytes);
    if (is_html_type(response.content_type().value_or("")) && records_non_html_file(stored_row)) {
      throw std::runtime_error(HTML_INSTEAD_OF_FILE);
    }
  } catch (const DatabaseError&) {
    throw;
  } catch (const std::exception& error) {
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
  return store_downloaded_document(doc_id, title, stored_row, response, response.body);
}

fs::path download_document_by_id(Connection& con, std::int64_t document_id, const fs::path& project_root,
                                 const Progress& progress) {
  std::error_code ec;
  fs::path wanted = fs::weakly_canonical(fs::absolute(project_root), ec);
  fs::path active = fs::weakly_canonical(fs::absolute(ROOT()), ec);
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

  std::string content;
  HttpResponse head;
  std::string last_error;
  std::exception_ptr last_failure;
  bool done = false;
  for (int attempt = 1; attempt <= DOWNLOAD_ATTEMPTS && !done; ++attempt) {
    content.clear();
    std::int64_t total = 0;
    std::size_t reported = 0;
    bool started = false;
    HttpRequestOptions request;
    request.timeout_seconds = DOWNLOAD_TIMEOUT_SECONDS;
    request.max_body_bytes = transfer_limits().document_bytes;
    request.on_body = [&](const HttpResponse& answer, std::string_view chunk) {
      if (!answer.ok()) return false;
      if (!started) {
        started = true;
        head = answer;
        total = text::parse_int(answer.header("Content-Length").value_or("")).value_or(0);
        report(0, std::max<std::int64_t>(1, total), "Verbindung hergestellt; Dokument wird geladen.");
      }
      content.append(chunk);
      // Progress follows the 256 KiB pieces of the stream.
      while (content.size() - reported >= DOWNLOAD_CHUNK_BYTES) {
        reported += DOWNLOAD_CHUNK_BYTES;
        auto so_far = static_cast<std::int64_t>(reported);
        report(so_far, total > 0 ? total : std::max<std::int64_t>(1, so_far + 1),
               fmt::format("{:.1f} MB geladen.", static_cast<double>(reported) / 1000000.0));
      }
      return true;
    };
    try {
      HttpResponse answer = scraper.http.request(url, request);
      raise_for_status(answer);
      if (!started) {
        head = answer;
        total = text::parse_int(answer.header("Content-Length").value_or("")).value_or(0);
        report(0, std::max<std::int64_t>(1, total), "Verbindung hergestellt; Dokument wird geladen.");
      }
      if (content.size() > reported) {
        auto so_far = static_cast<std::int64_t>(content.size());
        report(so_far, total > 0 ? total : std::max<std::int64_t>(1, so_far + 1),
               fmt::format("{:.1f} MB geladen.", static_cast<double>(content.size()) / 1000000.0));
      }
      auto bytes = static_cast<std::int64_t>(content.size());
      report(bytes, std::max<std::int64_t>(1, total > 0 ? total : bytes),
             "Download abgeschlossen; Volltext wird aufbereitet.");
      done = true;
    } catch (const std::exception& error) {
      last_error = error.what();
      last_failure = std::current_exception();
      if (attempt < DOWNLOAD_ATTEMPTS) sleep_seconds(2.0 * attempt);
    }
  }
  if (done && is_html_type(head.content_type().value_or("")) && records_non_html_file(&*row)) {
    done = false;
    last_error = HTML_INSTEAD_OF_FILE;
    last_failure = std::make_exception_ptr(std::runtime_error(HTML_INSTEAD_OF_FILE));
  }
  if (!done) {
    con.execute("UPDATE documents SET text_status = ? WHERE id = ?", {"Downloadfehler: " + last_error, document_id});
    // The caller sees the failure as it came (an HttpError keeps its status).
    if (last_failure) std::rethrow_exception(last_failure);
    throw std::runtime_error("Dokumentabruf fehlgeschlagen.");
  }
  if (!scraper.store_downloaded_document(document_id, title, &*row, head, content)) {
    throw std::runtime_error("Das Dokument konnte nicht lokal gespeichert werden.");
  }
  std::string local = con.scalar_text("SELECT local_path FROM documents WHERE id = ?", {document_id}).value_or("");
  if (local.empty()) throw std::runtime_error("Der lokale Dokumentpfad wurde nicht gespeichert.");
  auto resolved = resolve_stored_path(local, ROOT());
  if (!resolved) throw std::runtime_error("Der lokale Dokumentpfad wurde nicht gespeichert.");
  return *resolved;
}

}  // namespace quorvia::portal
