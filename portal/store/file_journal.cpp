// The journal behind the document store: staged files, planned moves, their rows in
// the open transaction, the steps after its commit and the recovery of an interrupted
// process. Each step moves one file and names it by device and inode, so a step that
// already happened is recognised and never repeated on the wrong file, however often a
// recovery runs. Steps and recovery hold the database's write lock, so two processes
// never carry out the same steps at once.
//
// A planned step's life:
//   planned (row in the open transaction) --rollback--> gone (staged file removed)
//   planned --commit--> committed --carried out--> done --next plan or recovery--> row deleted
//   committed --process killed--> committed --next plan or recover_document_store--> done
#include "portal/store/file_journal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "portal/common/files.h"
#include "portal/common/sha256.h"
#include "portal/common/text.h"
#include "portal/store/db.h"
#include "portal/store/document_store.h"
#include "portal/store/settings.h"

namespace quorvia::portal {

namespace fs = std::filesystem;

namespace {

struct PlannedEntry {
  bool present = false;
  fs::path bytes;  // where the bytes are now
};

// What the open transaction of one connection has planned.
struct Plan {
  std::map<std::string, PlannedEntry> view;  // keyed by absolute normal path
  std::vector<fs::path> staged;
};

std::mutex& plans_mutex() {
  static std::mutex m;
  return m;
}

// Keyed by the SQLite handle, which stays with a connection when it is moved.
std::map<const void*, std::shared_ptr<Plan>>& plans() {
  static std::map<const void*, std::shared_ptr<Plan>> all;
  return all;
}

std::string key_of(const fs::path& path) { return fs::absolute(path).lexically_normal().string(); }

std::shared_ptr<Plan> find_plan(Connection& con) {
  std::lock_guard<std::mutex> lock(plans_mutex());
  auto it = plans().find(con.handle());
  return it == plans().end() ? nullptr : it->second;
}

std::shared_ptr<Plan> take_plan(const void* key) {
  std::lock_guard<std::mutex> lock(plans_mutex());
  auto it = plans().find(key);
  if (it == plans().end()) return nullptr;
  auto plan = it->second;
  plans().erase(it);
  return plan;
}

fs::path absolute_stored(const fs::path& root, const std::string& stored) {
  fs::path path(stored);
  return path.is_absolute() ? path : root / path;
}

struct FileId {
  std::int64_t device = 0;
  std::int64_t inode = 0;
};

std::optional<FileId> file_id(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileId{static_cast<std::int64_t>(st.st_dev), static_cast<std::int64_t>(st.st_ino)};
}

// The store's folders lie below the project's data folder, which the programs make as they open
// the project, and never make it themselves: a data folder (or project folder) that is gone was
// removed or moved while a run worked in it, and files written in its place would go nowhere a
// user looks (files::FolderGone says so instead).
fs::path data_folder(const fs::path& root) { return project_paths(root).DATA_DIR; }

void make_store_folder(const fs::path& root, const fs::path& folder) {
  try {
    const fs::path data = data_folder(root);
    const fs::path below = folder.lexically_normal().lexically_relative(data.lexically_normal());
    if (below.empty() || *below.begin() == "..")
      fs::create_directories(folder);  // a store outside the project's layout is its caller's
    else
      files::create_folders_within(data, folder);
  } catch (const fs::filesystem_error& error) {
    throw std::runtime_error("Ordner kann nicht angelegt werden: " + folder.string() + " (" +
                             files::error_text(error.code().value()) + ")");
  }
}

// A file step that failed with `error`: when the data folder is gone, that is what happened.
void fail_if_data_folder_gone(const fs::path& root, int error) {
  if (error != ENOENT) return;
  // "<data>/": the outermost folder gone on the way to the data folder itself.
  if (const auto gone = files::vanished_folder(data_folder(root) / "")) throw files::FolderGone(*gone);
}

// One step: the file still at `source` with the recorded identity moves to `target`.
// Anything else means the step happened already.
void carry_out(const fs::path& root, const Row& step) {
  const fs::path source = absolute_stored(root, step.str("source"));
  const fs::path target = absolute_stored(root, step.str("target"));
  std::optional<FileId> found = file_id(source);
  if (!found || found->device != step.int_or("device") || found->inode != step.int_or("inode")) return;
  std::error_code ec;
  make_store_folder(root, target.parent_path());
  if (::rename(source.c_str(), target.c_str()) != 0) {
    const int error = errno;
    fail_if_data_folder_gone(root, error);
    if (error == ENOENT) return;
    if (error != EXDEV) {
      throw std::runtime_error("Datei kann nicht verschoben werden: " + source.string() + " nach " +
                               target.string() + " (" + files::error_text(error) + ")");
    }
    // Across file systems: a whole copy renamed into place, then the original removed.
    // Repeated after a kill, the copy is made again under the same name, so a killed copy does
    // not stay beside it. The copy and its name are on the disk before the original goes, so a
    // power cut cannot take both.
    const fs::path temp = files::retry_path_beside(target);
    try {
      // A full disk is told as such, the half copy removed; made fresh, so a link put at the
      // fixed name is replaced, never written through.
      files::copy_file(source, temp, {.durable = true, .fresh = true});
    } catch (const fs::filesystem_error& error) {
      ec = error.code();
    }
    if (!ec) fs::rename(temp, target, ec);
    if (!ec) files::sync_folder(target.parent_path());
    if (!ec) fs::remove(source, ec);
    if (ec) {
      std::error_code ignored;
      fs::remove(temp, ignored);
      throw std::runtime_error("Datei kann nicht verschoben werden: " + source.string() + " nach " +
                               target.string() + " (" + files::error_text(ec.value()) + ")");
    }
  }
  kill_point("journal-step");
}

// Carries out every committed step under the write lock; with `clear` the rows are
// deleted, with `sweep` staged files that no step took (their transaction never
// committed) are removed too. Without `clear` nothing is written, so the commit costs
// no sync: the rows of steps carried out are deleted by the next transaction that plans
// steps (start_plan), and until then carrying them out again changes nothing.
void apply_journal(Connection& con, bool clear, bool sweep) {
  // The write lock before the journal is read: with_transaction then commits or rolls back.
  con.execute("BEGIN IMMEDIATE");
  const fs::path root = project_root_of(con);
  with_transaction(con, [&](Connection&) {
    std::vector<Row> steps =
        con.query("SELECT id, source, target, device, inode FROM document_file_journal ORDER BY id");
    for (const Row& step : steps) carry_out(root, step);
    kill_point("journal-applied");
    if (clear && !steps.empty()) con.execute("DELETE FROM document_file_journal");
    if (sweep) {
      std::error_code ec;
      for (const auto& entry : fs::directory_iterator(staging_dir(root), ec)) {
        std::error_code ignored;
        if (entry.is_regular_file(ignored)) fs::remove(entry.path(), ignored);
      }
    }
  });
}

// The first step of a transaction: take the write lock, carry out the steps of earlier
// transactions (normally done already; another process may have committed steps it has
// not carried out yet) and delete their rows, then keep this transaction's plan.
std::shared_ptr<Plan> start_plan(Connection& con) {
  if (auto plan = find_plan(con)) return plan;
  con.execute("DELETE FROM document_file_journal WHERE id < 0");  // takes the write lock
  std::vector<Row> earlier = con.query("SELECT id, source, target, device, inode FROM document_file_journal ORDER BY id");
  const fs::path root = project_root_of(con);
  for (const Row& step : earlier) carry_out(root, step);
  if (!earlier.empty()) con.execute("DELETE FROM document_file_journal");

  auto plan = std::make_shared<Plan>();
  const void* key = con.handle();
  {
    std::lock_guard<std::mutex> lock(plans_mutex());
    plans()[key] = plan;
  }
  con.on_transaction_end([key](Connection& connection, bool committed) {
    std::shared_ptr<Plan> ended = take_plan(key);
    if (!committed) {
      if (ended) {
        for (const auto& staged : ended->staged) {
          std::error_code ignored;
          fs::remove(staged, ignored);
        }
      }
      return;
    }
    kill_point("journal-committed");
    apply_journal(connection, false, false);
  });
  return plan;
}

std::string random_part() {
  thread_local std::mt19937_64 random{std::random_device{}()};
  static const char* digits = "0123456789abcdef";
  std::uint64_t value = random();
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = digits[value & 0xf];
    value >>= 4;
  }
  return out;
}

// The folder of a planned target is made at once, so a place that cannot take the file
// fails before the commit, not after it. An empty folder left by a rollback does no harm.
void make_folder_of(const fs::path& root, const fs::path& target) { make_store_folder(root, target.parent_path()); }

}  // namespace

fs::path staging_dir(const fs::path& root) { return project_paths(root).DOCUMENT_DIR / ".staging"; }

void ensure_file_journal(Connection& con) {
  // Every command comes here twice and the table is there on any current file.
  if (table_exists(con, "document_file_journal")) return;
  con.execute(
      "CREATE TABLE IF NOT EXISTS document_file_journal ("
      "id INTEGER PRIMARY KEY AUTOINCREMENT, source TEXT NOT NULL, target TEXT NOT NULL, "
      "device INTEGER NOT NULL DEFAULT 0, inode INTEGER NOT NULL DEFAULT 0)");
}

std::optional<fs::path> planned_file(Connection& con, const fs::path& path) {
  if (auto plan = find_plan(con)) {
    auto it = plan->view.find(key_of(path));
    if (it != plan->view.end()) return it->second.present ? std::optional<fs::path>(it->second.bytes) : std::nullopt;
  }
  // On disk: only a file the project may serve counts (present_stored_file); a link there that
  // leads out of the project is no stored file, so a download puts the file in its place.
  if (present_stored_file(path.string(), project_root_of(con))) return path;
  return std::nullopt;
}

struct IncomingFile::Impl {
  fs::path root;    // the project's
  fs::path folder;  // the staging folder
  int fd = -1;
  // Only where the file system has no files without a name: a named one, which a
  // recovery in another process could take for a leftover while it is filled (staging it
  // then fails; nothing stored is touched).
  fs::path named;
  bool staged = false;
  std::uint64_t size = 0;
  std::unique_ptr<text::Sha256> digest = std::make_unique<text::Sha256>();
  std::string hex;

  [[noreturn]] void fail(int error) const {
    fail_if_data_folder_gone(root, error);
    throw std::runtime_error("Datei kann nicht geschrieben werden: " + folder.string() + " (" +
                             files::error_text(error) + ")");
  }
};

IncomingFile::IncomingFile(const fs::path& project_root) : impl_(std::make_unique<Impl>()) {
  const fs::path folder = staging_dir(project_root);
  impl_->root = project_root;
  impl_->folder = folder;
  make_store_folder(project_root, folder);
  impl_->fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (impl_->fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    impl_->named = folder / ("in_" + random_part() + ".part");
    impl_->fd = ::open(impl_->named.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  }
  if (impl_->fd < 0) impl_->fail(errno);
}

IncomingFile::~IncomingFile() {
  if (impl_->fd >= 0) ::close(impl_->fd);
  if (!impl_->named.empty() && !impl_->staged) {
    std::error_code ignored;
    fs::remove(impl_->named, ignored);
  }
}

void IncomingFile::append(std::string_view bytes) {
  if (!impl_->hex.empty()) throw std::logic_error("IncomingFile: append after sha256");
  impl_->digest->update(bytes.data(), bytes.size());
  if (const int error = files::write_all(impl_->fd, bytes)) impl_->fail(error);
  impl_->size += bytes.size();
}

void IncomingFile::clear() {
  if (::ftruncate(impl_->fd, 0) != 0 || ::lseek(impl_->fd, 0, SEEK_SET) != 0) impl_->fail(errno);
  impl_->size = 0;
  impl_->digest = std::make_unique<text::Sha256>();
  impl_->hex.clear();
}

std::uint64_t IncomingFile::size() const { return impl_->size; }

const std::string& IncomingFile::sha256() {
  if (impl_->hex.empty()) impl_->hex = impl_->digest->hexdigest();
  return impl_->hex;
}

fs::path stage_received_file(Connection& con, std::int64_t doc_id, IncomingFile& file, const fs::path& target) {
  if (planned_file(con, target)) throw std::logic_error("stage_file: target still occupied: " + target.string());
  if (file.impl_->staged) throw std::logic_error("stage_file: file staged twice");
  const fs::path root = project_root_of(con);
  make_folder_of(root, target);
  // Short on purpose: a portal file name of any length must not make it too long.
  const fs::path staged = staging_dir(root) / (std::to_string(doc_id) + "_" + random_part() + ".part");
  // The write lock comes first, so no recovery elsewhere can mistake the staged file
  // for a leftover while this transaction is open.
  auto plan = start_plan(con);
  con.execute("INSERT INTO document_file_journal (source, target) VALUES (?, ?)",
              {relative_to_root(staged, root), relative_to_root(target, root)});
  const std::int64_t step = con.last_insert_rowid();
  plan->staged.push_back(staged);
  IncomingFile::Impl& in = *file.impl_;
  const int named = in.named.empty()
                        ? ::linkat(AT_FDCWD, ("/proc/self/fd/" + std::to_string(in.fd)).c_str(), AT_FDCWD,
                                   staged.c_str(), AT_SYMLINK_FOLLOW)
                        : ::rename(in.named.c_str(), staged.c_str());
  if (named != 0) {
    const int error = errno;
    fail_if_data_folder_gone(root, error);
    throw std::runtime_error("Datei kann nicht geschrieben werden: " + staged.string() + " (" +
                             files::error_text(error) + ")");
  }
  in.staged = true;
  std::optional<FileId> id = file_id(staged);
  if (!id) throw std::runtime_error("Datei kann nicht gelesen werden: " + staged.string());
  con.execute("UPDATE document_file_journal SET device = ?, inode = ? WHERE id = ?", {id->device, id->inode, step});
  plan->view[key_of(target)] = {true, staged};
  kill_point("store-staged");
  return staged;
}

fs::path stage_file(Connection& con, std::int64_t doc_id, std::string_view content, const fs::path& target) {
  IncomingFile file(project_root_of(con));
  file.append(content);
  return stage_received_file(con, doc_id, file, target);
}

void plan_move(Connection& con, const fs::path& from, const fs::path& to) {
  std::optional<fs::path> bytes = planned_file(con, from);
  if (!bytes) throw std::logic_error("plan_move: no file at " + from.string());
  if (planned_file(con, to)) throw std::logic_error("plan_move: target still occupied: " + to.string());
  make_folder_of(project_root_of(con), to);
  std::optional<FileId> id = file_id(*bytes);
  if (!id) throw std::runtime_error("Datei kann nicht gelesen werden: " + bytes->string());
  auto plan = start_plan(con);
  const fs::path root = project_root_of(con);
  con.execute("INSERT INTO document_file_journal (source, target, device, inode) VALUES (?, ?, ?, ?)",
              {relative_to_root(from, root), relative_to_root(to, root), id->device, id->inode});
  plan->view[key_of(to)] = {true, *bytes};
  plan->view[key_of(from)] = {false, {}};
  kill_point("store-planned");
}

bool document_steps_pending(Connection& con) {
  if (!table_exists(con, "document_file_journal")) return false;
  // Rows of steps carried out stay until the next transaction that plans steps; a step
  // still waits while its source holds the very file it names.
  const fs::path root = project_root_of(con);
  for (const Row& step : con.query("SELECT source, device, inode FROM document_file_journal")) {
    std::optional<FileId> found = file_id(absolute_stored(root, step.str("source")));
    if (found && found->device == step.int_or("device") && found->inode == step.int_or("inode")) return true;
  }
  return false;
}

void recover_document_store(Connection& con, bool sweep) {
  if (con.read_only() || con.in_transaction()) return;
  ensure_file_journal(con);
  const bool pending = document_steps_pending(con);
  std::error_code ec;
  const fs::path staging = staging_dir(project_root_of(con));
  const bool staged = sweep && fs::is_directory(staging, ec) && !fs::is_empty(staging, ec);
  if (!pending && !staged) return;
  apply_journal(con, true, staged);
}

void kill_point(std::string_view point) {
  struct Target {
    std::string point;
    int count = 1;
  };
  static const Target target = [] {
    Target parsed;
    const char* value = std::getenv("QUORVIA_TEST_KILL_AT");
    if (value == nullptr || *value == '\0') return parsed;
    std::string text(value);
    std::size_t at = text.find('@');
    parsed.point = text.substr(0, at);
    if (at != std::string::npos) parsed.count = std::max(1, std::atoi(text.c_str() + at + 1));
    return parsed;
  }();
  if (target.point.empty() || target.point != point) return;
  static std::atomic<int> hits{0};
  if (++hits == target.count) ::kill(::getpid(), SIGKILL);
}

}  // namespace quorvia::portal
