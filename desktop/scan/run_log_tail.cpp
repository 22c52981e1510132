// Reading a run log while its run writes it. The scan manager writes each line whole with one
// write in append mode, so a read ends at a line end except for the line being written; that
// rest waits in the splitter for the next read. The file is opened once, without following a
// link at its name, and kept open while the run is followed.
#include "desktop/scan/run_log_tail.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "portal/common/regex.h"
#include "portal/common/text.h"
#include "portal/store/document_store.h"

namespace quorvia::desktop {

namespace fs = std::filesystem;

namespace {

const text::Regex& first_line_pattern() {
  static const text::Regex pattern(R"([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2} \| Log: (.+))");
  return pattern;
}

bool run_log_name(const std::string& name) {
  return text::starts_with(name, "scan-manager-") && text::ends_with(name, ".log") && name.size() > 17;
}

// The absolute file `log` names, when the rule of stored_run_log holds for it.
std::optional<fs::path> accepted_log(const fs::path& log, const fs::path& root) {
  const std::string name = log.filename().string();
  if (!run_log_name(name)) return std::nullopt;
  std::optional<fs::path> file;
  try {
    // Refuses ".." parts, another place than the project and a link on the way out of it.
    file = portal::stored_project_file(log.string(), root);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!file) return std::nullopt;
  const fs::path logs = (root / "logs").lexically_normal();
  if (file->lexically_normal().parent_path() != logs) return std::nullopt;
  // Its real location, links followed, in the project's real logs/ folder.
  if (!portal::project_entry_inside(*file, logs)) return std::nullopt;
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(*file, ec))) return std::nullopt;
  return file;
}

}  // namespace

std::optional<fs::path> run_log_named(std::string_view line) {
  const std::u32string text32 = text::to_u32(text::rstrip(line));
  const auto match = first_line_pattern().fullmatch(text32);
  if (!match) return std::nullopt;
  return fs::path(match->group(1));
}

std::optional<std::string> stored_run_log(const fs::path& log, const fs::path& root) {
  if (!accepted_log(log, root)) return std::nullopt;
  return "logs/" + log.filename().string();
}

std::unique_ptr<RunLogTail> RunLogTail::open(const std::string& stored, const fs::path& root) {
  if (stored.empty()) return nullptr;
  const std::optional<fs::path> file = accepted_log(fs::path(stored), root);
  if (!file) return nullptr;
  // O_NOFOLLOW: a link put at the name since the check is not followed; O_NONBLOCK: nor does a
  // pipe put there hold the window.
  const int fd = ::open(file->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return nullptr;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<RunLogTail>(new RunLogTail(fd, *file));
}

RunLogTail::RunLogTail(int fd, fs::path path) : fd_(fd), path_(std::move(path)) {}

RunLogTail::~RunLogTail() { ::close(fd_); }

std::vector<std::string> RunLogTail::read_lines() {
  struct stat info {};
  if (::fstat(fd_, &info) != 0) return {};
  if (info.st_size < offset_) {
    // Cut shorter (no run log is, but the file is outside input): read anew from its start.
    offset_ = 0;
    splitter_ = process::LineSplitter();
    skip_partial_ = false;
  }
  if (info.st_size - offset_ > MAX_READ_BYTES) {
    offset_ = info.st_size - MAX_READ_BYTES;
    splitter_ = process::LineSplitter();
    skip_partial_ = true;
  }
  std::string bytes;
  char buffer[65536];
  while (offset_ < info.st_size) {
    const auto wanted = static_cast<std::size_t>(std::min<off_t>(sizeof buffer, info.st_size - offset_));
    const ssize_t got = ::pread(fd_, buffer, wanted, offset_);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
    offset_ += got;
  }
  std::vector<std::string> lines = splitter_.feed(bytes);
  if (skip_partial_ && !lines.empty()) {
    lines.erase(lines.begin());
    skip_partial_ = false;
  }
  return lines;
}

std::vector<std::string> RunLogTail::read_rest() {
  std::vector<std::string> lines = read_lines();
  if (std::optional<std::string> last = splitter_.finish(); last && !skip_partial_) lines.push_back(std::move(*last));
  return lines;
}

}  // namespace quorvia::desktop
