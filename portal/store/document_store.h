// The local document store below DOCUMENT_DIR: shard folders, file names,
// archived versions and text extraction of stored files. The scraper's
// download-and-store steps build on these (scraper/documents.cpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quorvia::portal {

class Connection;
class Row;

struct ArchivedVersion {
  std::int64_t document_id = 0;
  std::string filename;
  std::filesystem::path archived_path;
  std::string sha256;
  std::int64_t size_bytes = 0;
  std::string original_mtime;
  std::string reason;
};

// The project folder whose database `con` is open on, where its files are stored; ROOT for a
// database file outside a project's folders.
std::filesystem::path project_root_of(const Connection& con);

// <documents folder of the project at `root`>/<ddd>/<ddd> from |id| mod 1,000,000.
std::filesystem::path document_shard_dir(const std::filesystem::path& root, std::int64_t doc_id);
// shard / "<id>_<safe name>" (".pdf" appended to an extension-less name of a PDF).
std::filesystem::path document_storage_path(const std::filesystem::path& root, std::int64_t doc_id,
                                            std::string_view filename, std::string_view content_type);
// Path relative to `root` with "/" separators (absolute text when outside it).
std::string relative_to_root(const std::filesystem::path& path, const std::filesystem::path& root);
// A stored path (relative to `root`, or absolute) as an absolute path; nothing when it is
// empty, holds control characters or ".." parts, or lies outside the project root.
std::optional<std::filesystem::path> resolve_stored_path(std::string_view stored,
                                                         const std::filesystem::path& root);
// A stored path as a file that may be read or opened: resolve_stored_path's reading of it, and
// only when its real location, symbolic links followed, lies below the project root as well,
// or below where the project's data/ or data/documents/ on its way leads (either may be a link
// to another disk on purpose). Nothing for an empty path or one with
// control characters; a path that leads out of the project, by ".." parts, as an absolute path
// elsewhere or through any other link on its way, is refused with
// UserError(outside_project_text) naming it. The file itself need not exist.
std::optional<std::filesystem::path> stored_project_file(std::string_view stored, const std::filesystem::path& root);
// The one answer to whether a stored file is there: stored_project_file's file when it is a
// regular file (a link to one in the project is followed). Nothing for an empty path, one that
// leads out of the project, a missing file, a dangling link or anything else at the name; such a
// file is served by nobody and fetched anew by the downloads.
std::optional<std::filesystem::path> present_stored_file(std::string_view stored, const std::filesystem::path& root);
// The rule of stored_project_file and present_stored_file for many stored paths of one project,
// as the stock's count asks it of every document it knows: where the project really lies is
// resolved once, when it is made, where its data folder and its document store lead once, when
// a file first lies elsewhere, and each stored path once (a missing one by a single look at its
// name). Those folders are taken as they were then. For one thread at a time.
class StoredFiles {
 public:
  explicit StoredFiles(const std::filesystem::path& root);
  // stored_project_file(stored, root).
  std::optional<std::filesystem::path> file(std::string_view stored) const;
  // present_stored_file(stored, root).
  std::optional<std::filesystem::path> present(std::string_view stored) const;

 private:
  // Whether `file`, a path below the project whose real location is `real`, is the project's.
  bool holds(const std::filesystem::path& file, const std::filesystem::path& real) const;

  std::filesystem::path given_root_;        // as given, for the texts that name a file
  std::filesystem::path root_;              // absolute, lexically normal
  std::filesystem::path data_, documents_;  // the project's data folder and document store, as written
  // Real locations; nothing where one cannot be told (no permission to look, a loop of links).
  std::optional<std::filesystem::path> real_root_;
  mutable bool folders_resolved_ = false;
  mutable std::optional<std::filesystem::path> real_data_, real_documents_;
};
// The same rule for a file or folder met on disk while walking a folder of the project (a
// backup, say): true when `entry` lies below `root` by its path and its real location, symbolic
// links on its way and at its end followed, lies below the root's real location; false for
// one that leads out, and for one whose real location cannot be told.
bool project_entry_inside(const std::filesystem::path& entry, const std::filesystem::path& root);
// "Die Datei <file> führt aus dem Projektordner hinaus und wird deshalb nicht geöffnet."
std::string outside_project_text(const std::filesystem::path& file);
// Modification time in local time, "%Y-%m-%d-%H-%M-%S".
std::string file_timestamp(const std::filesystem::path& path);
// "<stem>_<stamp><ext>", then "_2", "_3" … until free on disk.
std::filesystem::path versioned_path_for_existing(const std::filesystem::path& path);
// Moves an existing file aside (after the commit of the open transaction, see
// file_journal.h) and records a document_versions row; nothing when no file will be there.
std::optional<ArchivedVersion> archive_document_file(Connection& con, std::int64_t doc_id, const Row* row,
                                                     const std::filesystem::path& path, const std::string& reason);
// File name from a Content-Disposition header, else safe title / "dokument_<id>" (+ ".pdf").
std::string filename_from_headers(std::string_view content_disposition, std::string_view content_type,
                                  std::int64_t doc_id, std::string_view title);
// The most text kept of one file (8 MiB, some 4,000 pages): a file of any size, or a small
// PDF whose compressed text layer inflates without end, must not fill the memory of a
// scan, nor the database. Longer texts are cut at a character boundary.
inline constexpr std::size_t MAX_TEXT_BYTES = 8u << 20;

// (text, text_status) of a stored file; never throws.
std::pair<std::string, std::string> extract_document_text(const std::filesystem::path& path,
                                                          std::string_view content_type);
// The same for bytes that wait at `bytes_at` (staged) for their place at `path`, whose
// name tells the type together with `content_type`.
std::pair<std::string, std::string> extract_document_text(const std::filesystem::path& path,
                                                          std::string_view content_type,
                                                          const std::filesystem::path& bytes_at);
std::string extract_pdf_with_reader(const std::filesystem::path& path);
std::string extract_pdf_with_pdftotext(const std::filesystem::path& path);
// Rewrites the document's full-text row (delete + insert).
void write_document_fts(Connection& con, std::int64_t doc_id, std::string_view title, std::string_view filename,
                        std::string_view text);

}  // namespace quorvia::portal
