// Store layout, archived versions and text extraction. Paths read from the
// database or derived from portal file names are confined to the project
// root: a stored path with ".." or control characters is never followed.
// Archiving only plans the move (file_journal.h): the file changes place once the
// transaction that records the version commits.
#include "portal/store/document_store.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <ctime>
#include <functional>
#include <iostream>
#include <limits>
#include <memory>
#include <mutex>

#include "portal/common/errors.h"
#include "portal/common/files.h"
#include "portal/common/module_loader.h"
#include "portal/store/db.h"
#include "portal/store/file_journal.h"
#include "portal/store/settings.h"
#include "portal/common/text.h"
#include "portal/common/url.h"

extern char** environ;

namespace quorvia::portal {

namespace fs = std::filesystem;

namespace {

bool contains_pdf(std::string_view value) { return text::ascii_lower(value).find("pdf") != std::string::npos; }

bool has_control_chars(std::string_view value) {
  for (unsigned char c : value) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// Where `path` really lies, symbolic links on its way and at its end followed (a name that does
// not exist yet is kept as written below its real folder); nothing when that cannot be told (no
// permission to look, a loop of links).
std::optional<fs::path> real_location(const fs::path& path) {
  std::error_code ec;
  fs::path real = fs::weakly_canonical(fs::absolute(path), ec);
  if (ec) return std::nullopt;
  return real;
}

// Whether `path` is `folder` or lies below it, both as written.
bool within(const fs::path& path, const fs::path& folder) {
  const fs::path relative = path.lexically_relative(folder);
  return !relative.empty() && *relative.begin() != "..";
}

// Whether `path` lies below `folder`, both as written, and is not the folder itself.
bool strictly_within(const fs::path& path, const fs::path& folder) {
  return within(path, folder) && path.lexically_relative(folder) != ".";
}

// A link below the documents may point anywhere (a copied or hand-made store): where the file
// really lies decides, compared with where the project really lies. Nothing when either
// location cannot be resolved.
std::optional<bool> really_inside(const fs::path& file, const fs::path& root) {
  const std::optional<fs::path> real_root = real_location(root);
  const std::optional<fs::path> real_file = real_location(file);
  if (!real_root || !real_file) return std::nullopt;
  return within(*real_file, *real_root);
}

}  // namespace

fs::path project_root_of(const Connection& con) { return project_of_database(con.file()).value_or(ROOT()); }

fs::path document_shard_dir(const fs::path& root, std::int64_t doc_id) {
  std::uint64_t magnitude = doc_id < 0 ? static_cast<std::uint64_t>(-(doc_id + 1)) + 1 : static_cast<std::uint64_t>(doc_id);
  char digits[8];
  std::snprintf(digits, sizeof digits, "%06llu", static_cast<unsigned long long>(magnitude % 1000000));
  std::string shard(digits);
  return project_paths(root).DOCUMENT_DIR / shard.substr(0, 3) / shard.substr(3, 3);
}

fs::path document_storage_path(const fs::path& root, std::int64_t doc_id, std::string_view filename,
                               std::string_view content_type) {
  std::string name = safe_name(filename);
  if (name.find('.') == std::string::npos && contains_pdf(content_type)) name += ".pdf";
  return document_shard_dir(root, doc_id) / (std::to_string(doc_id) + "_" + name);
}

std::string relative_to_root(const fs::path& path, const fs::path& root) {
  fs::path absolute = fs::absolute(path).lexically_normal();
  fs::path relative = absolute.lexically_relative(root.lexically_normal());
  if (relative.empty() || *relative.begin() == "..") return absolute.generic_string();
  return relative.generic_string();
}

std::optional<fs::path> resolve_stored_path(std::string_view stored, const fs::path& root) {
  if (stored.empty() || has_control_chars(stored)) return std::nullopt;
  fs::path candidate(std::string{stored});
  for (const auto& part : candidate) {
    if (part == "..") return std::nullopt;
  }
  fs::path base = fs::absolute(root).lexically_normal();
  fs::path absolute = candidate.is_absolute() ? candidate.lexically_normal() : (base / candidate).lexically_normal();
  fs::path relative = absolute.lexically_relative(base);
  if (relative.empty() || *relative.begin() == "..") return std::nullopt;
  return absolute;
}

StoredFiles::StoredFiles(const fs::path& root)
    : given_root_(root), root_(fs::absolute(root).lexically_normal()), real_root_(real_location(root_)) {
  const PathSettings folders = project_paths(root_);
  data_ = folders.DATA_DIR;
  documents_ = folders.DOCUMENT_DIR;
}

// The project's data folder and its document store may be links on purpose (the database and
// the documents on another disk), and what they hold is the project's: a file that lies below
// one of them by its path, and really lies below where that folder leads, is held too. The other
// folders get no such leave: a run log is followed only in a logs folder of the project's own.
bool StoredFiles::holds(const fs::path& file, const fs::path& real) const {
  if (within(real, *real_root_)) return true;
  if (!folders_resolved_) {
    real_data_ = real_location(data_);
    real_documents_ = real_location(documents_);
    folders_resolved_ = true;
  }
  return (real_data_ && strictly_within(file, data_) && within(real, *real_data_)) ||
         (real_documents_ && strictly_within(file, documents_) && within(real, *real_documents_));
}

std::optional<fs::path> StoredFiles::file(std::string_view stored) const {
  if (stored.empty() || has_control_chars(stored)) return std::nullopt;
  const fs::path candidate(std::string{stored});
  const fs::path named = candidate.is_absolute() ? candidate : given_root_ / candidate;
  std::optional<fs::path> file = resolve_stored_path(stored, root_);
  if (!file) throw UserError(outside_project_text(named));
  const std::optional<fs::path> real = real_location(*file);
  if (!real_root_ || !real) return std::nullopt;
  if (!holds(*file, *real)) throw UserError(outside_project_text(named));
  return file;
}

std::optional<fs::path> StoredFiles::present(std::string_view stored) const {
  const std::optional<fs::path> file = resolve_stored_path(stored, root_);
  if (!file || !real_root_) return std::nullopt;
  // Most files a stock misses are not there at all: the look at the name (links followed) that
  // finds them missing is the only one they cost.
  std::error_code ec;
  if (!fs::is_regular_file(*file, ec)) return std::nullopt;
  const fs::path real = fs::canonical(*file, ec);
  if (ec || !holds(*file, real)) return std::nullopt;
  return file;
}

std::optional<fs::path> stored_project_file(std::string_view stored, const fs::path& root) {
  return StoredFiles(root).file(stored);
}

std::optional<fs::path> present_stored_file(std::string_view stored, const fs::path& root) {
  return StoredFiles(root).present(stored);
}

bool project_entry_inside(const fs::path& entry, const fs::path& root) {
  const fs::path base = fs::absolute(root).lexically_normal();
  const fs::path relative = fs::absolute(entry).lexically_normal().lexically_relative(base);
  if (relative.empty() || *relative.begin() == "..") return false;
  return really_inside(entry, root).value_or(false);
}

std::string outside_project_text(const fs::path& file) {
  return "Die Datei " + file.string() + " führt aus dem Projektordner hinaus und wird deshalb nicht geöffnet.";
}

std::string file_timestamp(const fs::path& path) {
  auto written = fs::last_write_time(path);
  auto system = std::chrono::file_clock::to_sys(written);
  std::time_t seconds = std::chrono::system_clock::to_time_t(system);
  std::tm local{};
  localtime_r(&seconds, &local);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d-%H-%M-%S", &local);
  return buffer;
}

namespace {

// "<stem>_<stamp><ext>", then "_2", "_3" … until `taken` says a name is free.
fs::path free_archive_path(const fs::path& path, const std::string& stamp,
                           const std::function<bool(const fs::path&)>& taken) {
  std::string stem = path.stem().string();
  std::string extension = path.extension().string();
  fs::path candidate = path.parent_path() / (stem + "_" + stamp + extension);
  for (int n = 2; taken(candidate); ++n) {
    candidate = path.parent_path() / (stem + "_" + stamp + "_" + std::to_string(n) + extension);
  }
  return candidate;
}

}  // namespace

fs::path versioned_path_for_existing(const fs::path& path) {
  return free_archive_path(path, file_timestamp(path), [](const fs::path& candidate) {
    std::error_code ec;
    return fs::exists(candidate, ec);
  });
}

std::optional<ArchivedVersion> archive_document_file(Connection& con, std::int64_t doc_id, const Row* row,
                                                     const fs::path& path, const std::string& reason) {
  // The file may still be waiting for the open transaction (staged or moved there):
  // its bytes are read where they are now, and the move is only planned.
  std::optional<fs::path> bytes = planned_file(con, path);
  if (!bytes) return std::nullopt;
  ArchivedVersion version;
  version.document_id = doc_id;
  version.original_mtime = file_timestamp(*bytes);
  version.reason = reason;
  version.archived_path = free_archive_path(path, version.original_mtime, [&con](const fs::path& candidate) {
    std::error_code ec;
    return planned_file(con, candidate).has_value() || fs::exists(candidate, ec);
  });
  version.filename = row ? row->str("filename") : path.filename().string();
  try {
    version.sha256 = sha256_file(*bytes);
  } catch (const std::exception&) {
    version.sha256 = row ? row->str("sha256") : "";
  }
  std::error_code ec;
  version.size_bytes = static_cast<std::int64_t>(fs::file_size(*bytes, ec));
  if (ec) version.size_bytes = 0;
  plan_move(con, path, version.archived_path);
  con.execute(
      "INSERT INTO document_versions (document_id, filename, local_path, sha256, size_bytes, content_type, "
      "original_mtime, archived_at, reason) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {doc_id, version.filename, relative_to_root(version.archived_path, project_root_of(con)), version.sha256,
       version.size_bytes,
       row ? row->str("content_type") : std::string(), version.original_mtime, now_iso(), reason});
  return version;
}

std::string filename_from_headers(std::string_view content_disposition, std::string_view content_type,
                                  std::int64_t doc_id, std::string_view title) {
  std::string lowered = text::ascii_lower(content_disposition);
  // The value after a start position: one optional double quote, then everything up to
  // the next double quote or semicolon; empty when nothing stands there.
  auto value_at = [&](std::size_t start) {
    if (start < content_disposition.size() && content_disposition[start] == '"') ++start;
    std::size_t end = start;
    while (end < content_disposition.size() && content_disposition[end] != '"' && content_disposition[end] != ';') {
      ++end;
    }
    return content_disposition.substr(start, end - start);
  };
  // The first "filename=" or "filename*=" that carries a value wins; an empty one
  // (filename="") gives way to a later one such as the UTF-8 form.
  for (std::size_t i = 0; i < lowered.size(); ++i) {
    std::size_t value_start;
    if (lowered.compare(i, 9, "filename=") == 0) {
      value_start = i + 9;
    } else if (lowered.compare(i, 10, "filename*=") == 0) {
      value_start = i + 10;
    } else {
      continue;
    }
    std::string_view value;
    if (lowered.compare(value_start, 7, "utf-8''") == 0) value = value_at(value_start + 7);
    if (value.empty()) value = value_at(value_start);
    if (!value.empty()) return text::strip(text::unquote(value));
  }
  std::string name = safe_name(title, "dokument_" + std::to_string(doc_id));
  if (contains_pdf(content_type)) name += ".pdf";
  return name;
}

namespace {

using ReaderText = char* (*)(const char* path, std::size_t max_text, std::size_t* out_size);
using ReaderFree = void (*)(char*);

struct PdfReader {
  ReaderText text = nullptr;
  ReaderFree release = nullptr;
};

// The PDF reader lives in a module of its own, opened by the first PDF (see module_loader.h).
// Without it every PDF goes to the second extractor, as when the reader fails on a file.
const PdfReader& pdf_reader() {
  static const PdfReader reader = [] {
    PdfReader loaded;
    std::string error;
    void* module = open_program_module("libquorvia_pdf_reader.so", error);
    loaded.text = reinterpret_cast<ReaderText>(library_symbol(module, "quorvia_pdf_reader_text"));
    loaded.release = reinterpret_cast<ReaderFree>(library_symbol(module, "quorvia_pdf_reader_free"));
    if (!loaded.text || !loaded.release) {
      std::cerr << "PDF-Leser konnte nicht geladen werden (" << (error.empty() ? "unvollständig" : error)
                << "); PDF-Texte werden nur mit pdftotext gelesen." << std::endl;
      loaded = {};
    }
    return loaded;
  }();
  return reader;
}

// Valid UTF-8 of at most MAX_TEXT_BYTES: invalid bytes replaced, then cut before the
// character that would cross the cap.
std::string capped_text(std::string_view raw) {
  std::string out = text::sanitize_utf8(raw.substr(0, MAX_TEXT_BYTES));
  if (out.size() > MAX_TEXT_BYTES) {
    std::size_t cut = MAX_TEXT_BYTES;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  return out;
}

}  // namespace

std::string extract_pdf_with_reader(const fs::path& path) {
  const PdfReader& reader = pdf_reader();
  if (!reader.text) return "";
  std::size_t size = 0;
  char* raw = reader.text(path.c_str(), MAX_TEXT_BYTES, &size);
  if (!raw) return "";
  std::string out = capped_text(std::string_view(raw, size));
  reader.release(raw);
  return out;
}

std::string extract_pdf_with_pdftotext(const fs::path& path) {
  std::string program;
  if (const char* search = std::getenv("PATH")) {
    for (const auto& dir : text::split(search, ":")) {
      fs::path candidate = fs::path(dir.empty() ? "." : dir) / "pdftotext";
      if (::access(candidate.c_str(), X_OK) == 0) {
        program = candidate.string();
        break;
      }
    }
  }
  if (program.empty()) return "";
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return "";
  // posix_spawn instead of fork: the scan process is large, and a fork per PDF costs
  // more than the extraction itself.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::string file = path.string();
  const char* argv[] = {program.c_str(), "-enc", "UTF-8", file.c_str(), "-", nullptr};
  pid_t child = -1;
  int spawned = ::posix_spawn(&child, program.c_str(), &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    return "";
  }
  ::close(pipe_fds[1]);
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool timed_out = false;
  bool full = false;
  char buffer[65536];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      ::kill(child, SIGKILL);
      break;
    }
    if (out.size() > MAX_TEXT_BYTES) {
      // Enough text: the rest is not read, and the extractor is not waited for.
      full = true;
      ::kill(child, SIGKILL);
      break;
    }
    pollfd waiting{pipe_fds[0], POLLIN, 0};
    int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (full) return capped_text(out);
  if (timed_out || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return "";
  return capped_text(out);
}

namespace {

std::pair<std::string, std::string> pdf_text(const fs::path& path, std::string extracted) {
  std::string status = "builtin";
  if (text::char_length(text::strip(extracted)) < 20) {
    std::string second = extract_pdf_with_pdftotext(path);
    if (text::char_length(text::strip(second)) > text::char_length(text::strip(extracted))) {
      extracted = std::move(second);
      status = "pdftotext";
    }
  }
  if (text::strip(extracted).empty()) return {"", "kein extrahierbarer PDF-Text"};
  return {extracted, status};
}

bool is_pdf(const fs::path& path, std::string_view content_type) {
  return contains_pdf(content_type) || text::ascii_lower(path.extension().string()) == ".pdf";
}

}  // namespace

std::pair<std::string, std::string> extract_document_text(const fs::path& path, std::string_view content_type) {
  return extract_document_text(path, content_type, path);
}

std::pair<std::string, std::string> extract_document_text(const fs::path& path, std::string_view content_type,
                                                          const fs::path& bytes_at) {
  try {
    // A pipe or a device at a document's name is never read: the PDF reader would wait on it.
    ::close(files::open_read(bytes_at));
  } catch (const fs::filesystem_error& error) {
    const int code = error.code().value();
    if (code == ESPIPE || code == ENODEV) return {"", "Textfehler: " + files::failure_text(error)};
  }
  if (is_pdf(path, content_type)) return pdf_text(bytes_at, extract_pdf_with_reader(bytes_at));
  try {
    std::FILE* file = std::fopen(bytes_at.c_str(), "rb");
    if (!file) throw std::runtime_error("Datei kann nicht gelesen werden: " + bytes_at.string());
    std::string bytes;
    char buffer[65536];
    std::size_t n;
    while (bytes.size() < MAX_TEXT_BYTES && (n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
      bytes.append(buffer, n);
    }
    std::fclose(file);
    return {capped_text(bytes), "text"};
  } catch (const std::exception& error) {
    return {"", std::string("Textfehler: ") + error.what()};
  }
}

void write_document_fts(Connection& con, std::int64_t doc_id, std::string_view title, std::string_view filename,
                        std::string_view text_value) {
  con.execute("DELETE FROM document_fts WHERE rowid = ?", {doc_id});
  con.execute("INSERT INTO document_fts (rowid, title, filename, text) VALUES (?, ?, ?, ?)",
              {doc_id, std::string(title), std::string(filename), std::string(text_value)});
}

}  // namespace quorvia::portal
