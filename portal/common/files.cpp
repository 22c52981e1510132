// Whole-file writes that never leave half a file behind: the content goes to a
// hidden temporary file beside the target, is flushed to disk and then renamed
// over the target in one step. Also the plain whole-file read.

#include "portal/common/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>
#include <stdexcept>

namespace quorvia::files {

namespace {

std::string errno_text(int error) { return std::strerror(error); }

}  // namespace

std::filesystem::path temp_path_beside(const std::filesystem::path& path) {
  static std::atomic<unsigned long> counter{0};
  thread_local std::mt19937_64 random{std::random_device{}()};
  const auto folder = path.parent_path();
  const std::string name = "." + path.filename().string() + "." + std::to_string(::getpid()) + "." +
                           std::to_string(counter.fetch_add(1)) + "." + std::to_string(random() % 1000000) +
                           ".part";
  return folder.empty() ? std::filesystem::path(name) : folder / name;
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
  const char* data = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("Datei kann nicht geschrieben werden", errno);
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) fail("Datei kann nicht auf den Datenträger geschrieben werden", errno);
  const int closed = ::close(fd);
  fd = -1;
  if (closed != 0) fail("Datei kann nicht geschrieben werden", errno);
  if (::rename(temp.c_str(), path.c_str()) != 0) fail("Datei kann nicht ersetzt werden", errno);
  // Make the rename itself durable; a failure here leaves a complete file either way.
  const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

std::string read_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    throw std::runtime_error("Datei kann nicht gelesen werden: " + path.string() + " (" + errno_text(errno) + ")");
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
      throw std::runtime_error("Datei kann nicht gelesen werden: " + path.string() + " (" + errno_text(error) +
                               ")");
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

}  // namespace quorvia::files
