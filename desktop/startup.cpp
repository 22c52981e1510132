// Start-up services of the desktop program. The start-up log takes an exclusive lock around
// each append so lines from the UI thread and the database worker stay whole; settings files
// are written through atomic_write, so a crash never leaves broken JSON that would silently
// reset profiles and learned durations.
#include "desktop/startup.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>

#include "desktop/app_constants.h"
#include "portal/common/files.h"
#include "portal/common/paths.h"
#include "portal/common/text.h"
#include "portal/scan/scan_options.h"
#include "portal/store/settings.h"

namespace fs = std::filesystem;

namespace quorvia::desktop {

namespace {

std::mutex& exe_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Empty until a test sets a folder. Touch it only with exe_mutex held, as executable_dir and its
// setter do.
std::optional<fs::path>& exe_override() {
  static std::optional<fs::path> dir;
  return dir;
}

// The error of the creation is ignored on purpose: the answer is whether a folder stands there
// afterwards, so an existing one counts and a plain file at that name does not.
bool make_dirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  return fs::is_directory(dir, ec);
}

// An unset or empty HOME gives ".", the working folder.
fs::path home_dir() {
  const char* home = std::getenv("HOME");
  return fs::path(home && *home ? home : ".");
}

}  // namespace

fs::path executable_dir() {
  std::lock_guard<std::mutex> lock(exe_mutex());
  if (exe_override()) return *exe_override();
  return files::executable_dir();
}

void set_executable_dir_for_tests(const fs::path& dir) {
  std::lock_guard<std::mutex> lock(exe_mutex());
  exe_override() = dir;
}

// Asking for the path already creates the folder, and the second place is tried only when the
// first cannot be made. Nothing is returned when both fail.
std::optional<fs::path> startup_log_path() {
  fs::path first = executable_dir() / "logs";
  if (make_dirs(first)) return first / "startup.log";
  const char* local = std::getenv("LOCALAPPDATA");
  fs::path second = fs::path(local && *local ? local : home_dir().string()) / "KelsandSoftware" / "Quorvia" / "logs";
  if (make_dirs(second)) return second / "startup.log";
  return std::nullopt;
}

// Returns the log's path only when the whole line was written. Every exception ends here as an
// empty result, so callers can log at any point of the start without a handler of their own.
std::optional<fs::path> write_startup_event(const std::string& message, bool with_version) {
  try {
    auto path = startup_log_path();
    if (!path) return std::nullopt;
    const std::string line =
        portal::now_iso() + " | Version=" + (with_version ? APP_VERSION : "-") + " | " + message + "\n";
    const int fd = files::open_append(*path);
    ::flock(fd, LOCK_EX);
    // One write call carries the whole line. A short count is remembered rather than returned at
    // once, so that the unlock and close below run either way.
    bool whole = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::flock(fd, LOCK_UN);
    ::close(fd);
    if (!whole) return std::nullopt;
    return path;
  } catch (...) {
    return std::nullopt;
  }
}

std::string desktop_cli_help_text() {
  return "Sichtwerk der Bürgerinformationen\n"
         "\n"
         "Aufruf:\n"
         "  ratslupe\n"
         "  ratslupe --help\n"
         "\n"
         "Ohne Parameter startet die grafische Oberfläche.\n"
         "-h, --help  Zeigt diese Hilfe und startet keine Oberfläche.\n"
         "\n"
         "Die ausführlichen Scan-, Wartungs- und Berichtsparameter stehen in:\n"
         "  ratssonde-cli --help\n";
}

bool has_standard_output() { return ::fcntl(STDOUT_FILENO, F_GETFD) != -1; }

// The order of the bases is the precedence: a file in the project folder hides the shipped one of
// the same name. A lookup error counts as not found and the search goes on.
std::optional<fs::path> resource_path(const fs::path& project_root, const std::vector<std::string>& parts) {
  fs::path relative;
  for (const auto& part : parts) relative /= part;
  std::error_code ec;
  for (const fs::path& base : {project_root, executable_dir().parent_path(), executable_dir()}) {
    fs::path candidate = base / relative;
    if (fs::exists(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

fs::path app_settings_path() {
  fs::path dir = portal::app_data_dir() / "Ratslupe";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw std::runtime_error("Einstellungsordner kann nicht angelegt werden: " + dir.string());
  return dir / "settings.json";
}

// The path is computed inside the try, so a settings folder that cannot be made also yields "{}"
// instead of an exception.
std::string load_settings_text() {
  std::string raw;
  try {
    raw = files::read_record(app_settings_path());
  } catch (...) {
    return "{}";
  }
  nlohmann::ordered_json data = nlohmann::ordered_json::parse(raw, nullptr, false);
  if (data.is_discarded() || !data.is_object()) return "{}";
  return data.dump();
}

// Text that is not JSON throws here, before either file is touched. settings.json is written
// first, so when that fails project_root.txt keeps its old content.
void save_settings_text(const std::string& json_object_text) {
  nlohmann::ordered_json data = nlohmann::ordered_json::parse(json_object_text);
  const fs::path path = app_settings_path();
  files::atomic_write(path, data.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
  auto root = data.find("project_root");
  if (root != data.end() && root->is_string()) {
    std::string trimmed = text::strip(root->get<std::string>());
    // A blank root leaves the earlier project_root.txt as it is.
    if (!trimmed.empty()) files::atomic_write(path.parent_path() / "project_root.txt", trimmed);
  }
}

// The JSON text "abc" in quotes comes back without them, while 5 becomes "5" and true becomes
// "true". Broken JSON counts as absent.
std::optional<std::string> setting_as_text(const std::string& json_text) {
  if (json_text.empty()) return std::nullopt;
  const auto value = nlohmann::json::parse(json_text, nullptr, false);
  if (value.is_discarded() || value.is_null()) return std::nullopt;
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

// Broken JSON gives `absent`, but a stored null reaches the last line and is off even when
// `absent` is true. Any non-empty text is on, including "0" and "false".
bool setting_as_switch(const std::string& json_text, bool absent) {
  if (json_text.empty()) return absent;
  const auto value = nlohmann::json::parse(json_text, nullptr, false);
  if (value.is_discarded()) return absent;
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0.0;
  if (value.is_string()) return !value.get<std::string>().empty();
  if (value.is_array() || value.is_object()) return !value.empty();
  return false;
}

// A missing or blank value becomes DEFAULT_YEARS, which then passes through the same normalisation
// as typed text.
std::string effective_years(const std::optional<std::string>& value) {
  std::string text = value ? text::strip(*value) : "";
  if (text.empty()) text = DEFAULT_YEARS;
  return portal::normalize_year_range_value(text);
}

std::string format_de_number(std::int64_t value) {
  // Negating in unsigned arithmetic keeps the smallest int64 defined, whose magnitude does not fit
  // the signed type.
  const unsigned long long magnitude =
      value < 0 ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
  const std::string digits = std::to_string(magnitude);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A dot goes before a digit when the digits left, itself included, are a multiple of three:
    // 1234567 gets one at i = 1 (six left) and i = 4 (three left), giving 1.234.567. The test i >
    // 0 prevents a leading dot for 123.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += '.';
    out += digits[i];
  }
  return value < 0 ? "-" + out : out;
}

// Units are binary: 1610612736 bytes read "1,50 GB" and 52428800 read "50,0 MB". Just below the
// limit the megabyte form still applies, so 1073741823 reads "1024,0 MB".
std::string format_database_size(std::uint64_t bytes) {
  char buffer[64];
  if (bytes >= 1073741824ULL)
    std::snprintf(buffer, sizeof buffer, "%.2f GB", static_cast<double>(bytes) / 1073741824.0);
  else
    std::snprintf(buffer, sizeof buffer, "%.1f MB", static_cast<double>(bytes) / 1048576.0);
  std::string out = buffer;
  for (char& c : out)
    if (c == '.') c = ',';
  return out;
}

}  // namespace quorvia::desktop
