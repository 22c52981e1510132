// Whole-file writes that never leave half a file behind: the content goes to a
// hidden temporary file beside the target, is flushed to disk and then renamed
// over the target in one step. Also the plain whole-file read, the file copy, and the
// one way to make a file or folder under a fixed name without following a link there, and
// the opening of the project's own logs and lock: regular files only, never a wait on a pipe.

#include "portal/common/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>
#include <stdexcept>

namespace quorvia::files {

namespace {

std::string errno_text(int error) { return error_text(error); }

// Bytes of the target's name kept in a temporary name: with the pid, the counter, the
// random part and the suffix the name stays well below 255 bytes.
constexpr std::size_t TEMP_NAME_PREFIX_BYTES = 120;

[[noreturn]] void fail_at(const char* what, const std::filesystem::path& path, int error) {
  throw std::filesystem::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// Tries a few times: another process may put something at the name between unlink and open.
constexpr int FRESH_ATTEMPTS = 5;

// The errno that tells why what stands at a name is no regular file.
int not_regular_error(mode_t mode) {
  if (S_ISDIR(mode)) return EISDIR;
  if (S_ISLNK(mode)) return ELOOP;
  if (S_ISFIFO(mode) || S_ISSOCK(mode)) return ESPIPE;
  return ENODEV;
}

// Opened with O_NONBLOCK so that a pipe or a device never holds the caller; a regular file then
// reads and writes as without it, but the flag is taken off all the same.
void clear_nonblock(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

std::string cut_utf8(const std::string& value, std::size_t max_bytes) {
  if (value.size() <= max_bytes) return value;
  std::size_t end = max_bytes;
  // Never end inside a character: step back over continuation bytes.
  while (end > 0 && (static_cast<unsigned char>(value[end]) & 0xC0) == 0x80) --end;
  return value.substr(0, end);
}

// Keeps the descriptor `fd`, opened with O_NONBLOCK, only when it is a regular file (with no other
// name when `single_name`); else closes it and fails with `what` and the reason's errno.
int keep_regular(int fd, const char* what, const std::filesystem::path& path, bool single_name) {
  struct stat info {};
  int error = 0;
  if (::fstat(fd, &info) != 0)
    error = errno;
  else if (!S_ISREG(info.st_mode))
    error = not_regular_error(info.st_mode);
  else if (single_name && info.st_nlink > 1)
    error = EMLINK;
  if (error != 0) {
    ::close(fd);
    fail_at(what, path, error);
  }
  clear_nonblock(fd);
  return fd;
}

}  // namespace

std::string error_text(int error) {
  switch (error) {
    case ENOENT: return "Datei oder Ordner nicht vorhanden";
    case EACCES:
    case EPERM: return "keine Berechtigung";
    case ENOSPC: return "Datenträger voll";
    case EDQUOT: return "Speicherkontingent erschöpft";
    case EROFS: return "Datenträger ist schreibgeschützt";
    case ENOTDIR: return "ein Teil des Pfades ist kein Ordner";
    case EISDIR: return "ist ein Ordner";
    case EEXIST: return "ist bereits vorhanden";
    case ENAMETOOLONG: return "Name zu lang";
    case ENOTEMPTY: return "Ordner ist nicht leer";
    case EXDEV: return "liegt auf einem anderen Datenträger";
    case EIO: return "Ein-/Ausgabefehler";
    case EMFILE:
    case ENFILE: return "zu viele offene Dateien";
    case EBUSY: return "wird gerade benutzt";
    case ELOOP: return "symbolische Verknüpfung, der nicht gefolgt wird";
    case EMLINK: return "hat weitere Namen (harte Verknüpfung)";
    case ESPIPE: return "ist eine Pipe oder ein Socket, keine gewöhnliche Datei";
    case ENODEV: return "ist ein Gerät, keine gewöhnliche Datei";
    case EFBIG:
      return "Datei zu groß";
    case ENOMEM:
      return "nicht genug Arbeitsspeicher";
    case EAGAIN:
      return "vorübergehend nicht verfügbar";
    case EINVAL:
      return "ungültige Angabe";
    default:
      return "Fehlernummer " + std::to_string(error);
  }
}

std::string failure_text(const std::filesystem::filesystem_error& error) {
  std::string text = "Dateisystemfehler";
  if (!error.path1().empty()) text += " bei " + error.path1().string();
  if (!error.path2().empty()) text += " und " + error.path2().string();
  return text + ": " + error_text(error.code().value()) + ".";
}

std::optional<std::filesystem::path> vanished_folder(const std::filesystem::path& path) {
  std::filesystem::path folder = std::filesystem::absolute(path).lexically_normal().parent_path();
  std::error_code ec;
  if (std::filesystem::exists(folder, ec) || ec) return std::nullopt;
  // Up to the first folder that is there; the one below it is what was removed or moved.
  while (folder.has_relative_path()) {
    const std::filesystem::path above = folder.parent_path();
    if (std::filesystem::exists(above, ec)) return folder;
    if (ec) return std::nullopt;
    folder = above;
  }
  return std::nullopt;
}

std::string folder_gone_text(const std::filesystem::path& folder) {
  return "Der Ordner " + folder.string() +
         " wurde entfernt oder verschoben, während er in Gebrauch war; er wird nicht neu angelegt.";
}

FolderGone::FolderGone(const std::filesystem::path& folder)
    : std::system_error(ENOENT, std::generic_category()), folder_(folder), sentence_(folder_gone_text(folder)) {}

void create_folders_within(const std::filesystem::path& base, const std::filesystem::path& folder) {
  const std::filesystem::path relative = folder.lexically_normal().lexically_relative(base.lexically_normal());
  if (relative.empty() || *relative.begin() == "..")
    throw std::logic_error("create_folders_within: " + folder.string() + " liegt nicht in " + base.string());
  // Each folder on its own (never mkdir -p): a base that is gone fails the first step below it.
  std::filesystem::path made = base;
  struct stat info {};
  if (::stat(base.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
    throw FolderGone(vanished_folder(base / "").value_or(base));  // "<base>/": base's own folder is base
  for (const auto& part : relative) {
    if (part == ".") continue;
    made /= part;
    if (::mkdir(made.c_str(), 0777) == 0) continue;
    const int error = errno;
    if (error == EEXIST && ::stat(made.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
    if (error == ENOENT) throw FolderGone(vanished_folder(made).value_or(made.parent_path()));
    fail_at("Ordner kann nicht angelegt werden", made, error == EEXIST ? ENOTDIR : error);
  }
}

std::filesystem::path temp_path_beside(const std::filesystem::path& path) {
  static std::atomic<unsigned long> counter{0};
  thread_local std::mt19937_64 random{std::random_device{}()};
  const auto folder = path.parent_path();
  const std::string name = "." + cut_utf8(path.filename().string(), TEMP_NAME_PREFIX_BYTES) + "." +
                           std::to_string(::getpid()) + "." +
                           std::to_string(counter.fetch_add(1)) + "." + std::to_string(random() % 1000000) +
                           ".part";
  return folder.empty() ? std::filesystem::path(name) : folder / name;
}

std::filesystem::path retry_path_beside(const std::filesystem::path& path) {
  const std::string name = "." + cut_utf8(path.filename().string(), TEMP_NAME_PREFIX_BYTES) + ".retry.part";
  const auto folder = path.parent_path();
  return folder.empty() ? std::filesystem::path(name) : folder / name;
}

int write_all(int fd, std::string_view bytes) noexcept {
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  return 0;
}

int create_fresh(const std::filesystem::path& path, unsigned mode) {
  for (int attempt = 0; attempt < FRESH_ATTEMPTS; ++attempt) {
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd >= 0) return fd;
    if (errno != EEXIST) fail_at("Datei kann nicht geschrieben werden", path, errno);
    struct stat there {};
    if (::lstat(path.c_str(), &there) == 0 && S_ISDIR(there.st_mode))
      fail_at("Datei kann nicht geschrieben werden", path, EISDIR);
    // unlink takes the name only: a link's target, and another name of a hard-linked file, stay.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) fail_at("Datei kann nicht ersetzt werden", path, errno);
  }
  fail_at("Datei kann nicht geschrieben werden", path, EEXIST);
}

bool create_fresh_folder(const std::filesystem::path& path) {
  for (int attempt = 0; attempt < FRESH_ATTEMPTS; ++attempt) {
    if (::mkdir(path.c_str(), 0777) == 0) return true;
    if (errno != EEXIST) fail_at("Ordner kann nicht angelegt werden", path, errno);
    struct stat there {};
    if (::lstat(path.c_str(), &there) != 0) continue;  // gone meanwhile: try again
    if (!S_ISLNK(there.st_mode)) return false;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) fail_at("Verknüpfung kann nicht entfernt werden", path, errno);
  }
  return false;
}

void copy_file(const std::filesystem::path& from, const std::filesystem::path& to, const CopyOptions& options) {
  // Only a regular file is copied: a pipe or a device at `from` is refused, never waited on.
  const int in = open_read(from);
  struct stat source {};
  if (::fstat(in, &source) != 0) {
    const int error = errno;
    ::close(in);
    fail_at("Datei kann nicht gelesen werden", from, error);
  }
  int out = -1;
  if (options.fresh) {
    try {
      out = create_fresh(to, source.st_mode & 07777);
    } catch (...) {
      ::close(in);
      throw;
    }
  } else {
    out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, source.st_mode & 07777);
    if (out < 0) {
      const int error = errno;
      ::close(in);
      fail_at("Datei kann nicht geschrieben werden", to, error);
    }
  }
  struct stat target {};
  const bool own_file = ::fstat(out, &target) == 0 && S_ISREG(target.st_mode);
  // Ends the copy: closes both files and, after a failure, removes the half copy (never a device
  // or anything else that was there under that name).
  auto finish = [&](const char* what, std::filesystem::path path, int error) {
    ::close(in);
    if (::close(out) != 0 && error == 0) {
      error = errno;
      what = "Datei kann nicht geschrieben werden";
      path = to;
    }
    if (error == 0) return;
    if (own_file) ::unlink(to.c_str());
    fail_at(what, path, error);
  };
  std::string buffer(1 << 20, '\0');
  while (true) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      finish("Datei kann nicht gelesen werden", from, errno);
    }
    if (const int error = write_all(out, std::string_view(buffer.data(), static_cast<std::size_t>(n))))
      finish("Datei kann nicht geschrieben werden", to, error);
  }
  if (own_file) ::fchmod(out, source.st_mode & 07777);
  if (own_file && options.keep_times) {
    // On the open file, not by name: the times go to the copy whatever the name holds by now.
    const timespec times[2] = {source.st_atim, source.st_mtim};
    ::futimens(out, times);
  }
  if (options.durable && ::fsync(out) != 0)
    finish("Datei kann nicht auf den Datenträger geschrieben werden", to, errno);
  finish("", to, 0);
}

void atomic_write(const std::filesystem::path& path, std::string_view content) {
  const auto folder = path.parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
  }
  std::filesystem::path temp;
  int fd = -1;
  for (int attempt = 0; attempt < 10 && fd < 0; ++attempt) {
    temp = temp_path_beside(path);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    throw std::runtime_error("Datei kann nicht geschrieben werden: " + path.string() + " (" + errno_text(errno) +
                             ")");
  }
  auto fail = [&](const std::string& what, int error) {
    if (fd >= 0) ::close(fd);
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    throw std::runtime_error(what + ": " + path.string() + " (" + errno_text(error) + ")");
  };
  if (const int error = write_all(fd, content)) fail("Datei kann nicht geschrieben werden", error);
  if (::fsync(fd) != 0) fail("Datei kann nicht auf den Datenträger geschrieben werden", errno);
  const int closed = ::close(fd);
  fd = -1;
  if (closed != 0) fail("Datei kann nicht geschrieben werden", errno);
  if (::rename(temp.c_str(), path.c_str()) != 0) fail("Datei kann nicht ersetzt werden", errno);
  // Make the rename itself durable; a failure here leaves a complete file either way.
  sync_folder(folder.empty() ? std::filesystem::path(".") : folder);
}

void sync_folder(const std::filesystem::path& folder) noexcept {
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

int open_read(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) fail_at("Datei kann nicht gelesen werden", path, errno);
  return keep_regular(fd, "Datei kann nicht gelesen werden", path, false);
}

std::string read_file(const std::filesystem::path& path, std::size_t limit) {
  auto fail = [&](int error) -> std::runtime_error {
    return std::runtime_error("Datei kann nicht gelesen werden: " + path.string() + " (" + errno_text(error) + ")");
  };
  int fd = -1;
  try {
    fd = open_read(path);
  } catch (const std::filesystem::filesystem_error& error) {
    throw fail(error.code().value());
  }
  struct stat info {};
  if (::fstat(fd, &info) == 0 && static_cast<std::uint64_t>(info.st_size) > limit) {
    ::close(fd);
    throw fail(EFBIG);
  }
  std::string content;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      throw fail(error);
    }
    content.append(buffer, static_cast<std::size_t>(n));
    // A file growing while read, or one of /proc that tells no size, is held to the limit too.
    if (content.size() > limit) {
      ::close(fd);
      throw fail(EFBIG);
    }
  }
  ::close(fd);
  return content;
}

int open_append(const std::filesystem::path& path, unsigned mode) {
  for (int attempt = 0; attempt < FRESH_ATTEMPTS; ++attempt) {
    struct stat there {};
    if (::lstat(path.c_str(), &there) == 0) {
      if (S_ISDIR(there.st_mode)) fail_at("Datei kann nicht geschrieben werden", path, EISDIR);
      if (!S_ISREG(there.st_mode) || there.st_nlink > 1) {
        // unlink takes the name only: where a link led, and a hard link's other names, stay.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) fail_at("Datei kann nicht ersetzt werden", path, errno);
      }
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                          static_cast<mode_t>(mode));
    if (fd < 0) {
      // Something was put at the name since the look: a link (ELOOP) or a pipe without reader.
      if (errno == ELOOP || errno == ENXIO) continue;
      fail_at("Datei kann nicht geschrieben werden", path, errno);
    }
    struct stat opened {};
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_nlink == 1) {
      clear_nonblock(fd);
      return fd;
    }
    ::close(fd);
  }
  fail_at("Datei kann nicht geschrieben werden", path, EEXIST);
}

int open_lock_file(const std::filesystem::path& path, bool create) {
  const int fd = ::open(path.c_str(), O_RDWR | (create ? O_CREAT : 0) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) fail_at("Sperrdatei kann nicht geöffnet werden", path, errno);
  return keep_regular(fd, "Sperrdatei kann nicht geöffnet werden", path, true);
}

}  // namespace quorvia::files
