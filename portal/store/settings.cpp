// Process-wide settings of the portal core: where the project lives, which portal
// is read and how requests identify themselves, plus the small helpers every
// other unit shares (time stamps, German dates and clock times, file names, digests).
#include "portal/store/settings.h"

#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <vector>

#include "portal/common/files.h"
#include "portal/common/paths.h"
#include "portal/common/sha256.h"
#include "portal/common/text.h"

namespace quorvia::portal {

const char* const APP_NAME =
    "Sichtwerk der Bürgerinformationen des Amtes Ostrel-Kelsand (keine Zusammenarbeit mit dem Amt)";

const char* const PROJECT_MARKER = "portal/store/settings.cpp";

namespace {

constexpr const char* DEFAULT_BASE_URL = "https://ratsinfo.amt-ostrel-kelsand.example/sessionnet/bi/";
constexpr const char* DEFAULT_CONTACT_URL = "https://quorvia.example/kontakt";
constexpr const char* USER_AGENT_PRODUCT = "Ratsleser/2026.06";

}  // namespace

PathSettings project_paths(const fs::path& root) {
  PathSettings p;
  p.ROOT = root;
  p.DATA_DIR = root / "data";
  p.DOCUMENT_DIR = p.DATA_DIR / "documents";
  p.LOG_DIR = root / "logs";
  p.WEB_DIR = root / "website";
  p.REPORT_DIR = root / "reports";
  p.EXTERNAL_LINK_REPORT_DIR = p.REPORT_DIR / "external_links";
  p.SCAN_STATUS_DIR = p.REPORT_DIR / "scan_status";
  p.DB_PATH = p.DATA_DIR / "quorvia.sqlite";
  return p;
}

std::optional<fs::path> project_of_database(const fs::path& db_file) {
  if (!db_file.has_parent_path()) return std::nullopt;
  fs::path root = db_file.parent_path().parent_path();
  if (project_paths(root).DB_PATH != db_file) return std::nullopt;
  return root;
}

namespace {

fs::path expand_root(const fs::path& root) {
  const fs::path path = files::expand_home(root.string());
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) absolute = path;
  return absolute.lexically_normal();
}

fs::path initial_root() {
  if (const char* home = std::getenv("QUORVIA_HOME"); home && *home) return expand_root(home);
  return expand_root(files::executable_dir());
}

struct PathState {
  std::shared_mutex mutex;
  std::shared_ptr<const PathSettings> snapshot;
};

PathState& path_state() {
  static PathState state;
  static std::once_flag once;
  std::call_once(once, [] {
    state.snapshot = std::make_shared<const PathSettings>(project_paths(initial_root()));
  });
  return state;
}

std::shared_ptr<const PathSettings> current_paths() {
  PathState& state = path_state();
  std::shared_lock lock(state.mutex);
  return state.snapshot;
}

struct UrlParts {
  std::string url, scheme, netloc, path;
};

UrlParts split_url(const std::string& url) {
  UrlParts parts;
  parts.url = url;
  std::string rest = url;
  auto colon = rest.find("://");
  if (colon != std::string::npos) {
    parts.scheme = rest.substr(0, colon);
    rest = rest.substr(colon + 3);
  }
  auto slash = rest.find_first_of("/?#");
  parts.netloc = rest.substr(0, slash);
  if (slash != std::string::npos) {
    std::string tail = rest.substr(slash);
    auto end = tail.find_first_of("?#");
    parts.path = tail.substr(0, end);
  }
  return parts;
}

struct PortalState {
  std::mutex mutex;
  std::optional<UrlParts> base;
  std::optional<std::string> user_agent;
};

PortalState& portal_state() {
  static PortalState state;
  return state;
}

const UrlParts& base_parts_locked(PortalState& state) {
  if (!state.base) {
    const char* env = std::getenv("QUORVIA_BASE_URL");
    state.base = split_url(env && *env ? std::string(env) : std::string(DEFAULT_BASE_URL));
  }
  return *state.base;
}

struct ClockState {
  std::mutex mutex;
  ClockFn clock;
};

ClockState& clock_state() {
  static ClockState state;
  return state;
}

std::tm local_tm(std::chrono::system_clock::time_point tp) {
  std::time_t t = std::chrono::system_clock::to_time_t(tp);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

// A Unicode decimal digit's value, or -1 (Python's \d and int() accept every decimal digit).
int digit_value(char32_t c) {
  return text::digit_value(c);
}

// Length of the run of digits at `pos`, capped at `max`.
std::size_t digits_at(const std::u32string& s, std::size_t pos, std::size_t max) {
  std::size_t n = 0;
  while (pos + n < s.size() && n < max && digit_value(s[pos + n]) >= 0) ++n;
  return n;
}

int number_of(const std::u32string& s, std::size_t pos, std::size_t len) {
  int value = 0;
  for (std::size_t i = 0; i < len; ++i) value = value * 10 + digit_value(s[pos + i]);
  return value;
}

bool is_calendar_date(int year, int month, int day) {
  if (year < 1 || month < 1 || month > 12 || day < 1) return false;
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int limit = days[month - 1];
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && leap) limit = 29;
  return day <= limit;
}

// The control characters (general category Cc, a set Unicode keeps fixed): C0, DEL and C1.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool is_name_separator(char32_t c) {
  switch (c) {
    case U'\\': case U'/': case U':': case U'*': case U'?':
    case U'"': case U'<': case U'>': case U'|':
      return true;
    default:
      return false;
  }
}

}  // namespace

PathSettings paths() { return *current_paths(); }

fs::path app_data_dir() {
  if (const char* appdata = std::getenv("APPDATA"); appdata && *appdata) return fs::path(appdata);
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return fs::path(entry->pw_dir);
  return fs::current_path();
}

bool is_project_folder(const fs::path& folder) {
  std::error_code ec;
  return fs::is_regular_file(folder / PROJECT_MARKER, ec) || fs::is_directory(folder / "data", ec);
}

void set_project_root(const fs::path& root) {
  auto next = std::make_shared<const PathSettings>(project_paths(expand_root(root)));
  PathState& state = path_state();
  std::unique_lock lock(state.mutex);
  state.snapshot = std::move(next);
}

fs::path ROOT() { return current_paths()->ROOT; }
fs::path DATA_DIR() { return current_paths()->DATA_DIR; }
fs::path DOCUMENT_DIR() { return current_paths()->DOCUMENT_DIR; }
fs::path LOG_DIR() { return current_paths()->LOG_DIR; }
fs::path WEB_DIR() { return current_paths()->WEB_DIR; }
fs::path REPORT_DIR() { return current_paths()->REPORT_DIR; }
fs::path EXTERNAL_LINK_REPORT_DIR() { return current_paths()->EXTERNAL_LINK_REPORT_DIR; }
fs::path SCAN_STATUS_DIR() { return current_paths()->SCAN_STATUS_DIR; }
fs::path DB_PATH() { return current_paths()->DB_PATH; }

std::string BASE_URL() {
  auto& state = portal_state();
  std::lock_guard lock(state.mutex);
  return base_parts_locked(state).url;
}

std::string BASE_NETLOC() {
  auto& state = portal_state();
  std::lock_guard lock(state.mutex);
  return base_parts_locked(state).netloc;
}

std::string BASE_PATH() {
  auto& state = portal_state();
  std::lock_guard lock(state.mutex);
  return base_parts_locked(state).path;
}

std::string BASE_SCHEME() {
  auto& state = portal_state();
  std::lock_guard lock(state.mutex);
  return base_parts_locked(state).scheme;
}

void set_base_url(const std::string& url) {
  auto& state = portal_state();
  std::lock_guard lock(state.mutex);
  state.base = split_url(url);
}

std::string USER_AGENT() {
  auto& state = portal_state();
  std::lock_guard lock(state.mutex);
  if (!state.user_agent) {
    const char* env = std::getenv("QUORVIA_CONTACT_URL");
    std::string contact = env && *env ? std::string(env) : std::string(DEFAULT_CONTACT_URL);
    state.user_agent = std::string(USER_AGENT_PRODUCT) + " (+" + contact + ")";
  }
  return *state.user_agent;
}

void set_clock(ClockFn clock) {
  auto& state = clock_state();
  std::lock_guard lock(state.mutex);
  state.clock = std::move(clock);
}

std::chrono::system_clock::time_point clock_now() {
  ClockFn clock;
  {
    auto& state = clock_state();
    std::lock_guard lock(state.mutex);
    clock = state.clock;
  }
  return clock ? clock() : std::chrono::system_clock::now();
}

std::string now_iso() { return iso_at(clock_now()); }

std::string iso_in(double seconds_ahead) {
  return iso_at(clock_now() + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                  std::chrono::duration<double>(seconds_ahead)));
}

std::string local_time_text(std::chrono::system_clock::time_point when) {
  std::tm tm = local_tm(when);
  char text[32];
  std::strftime(text, sizeof text, "%d.%m.%Y %H:%M:%S", &tm);
  return text;
}

std::string iso_at(std::chrono::system_clock::time_point when) {
  std::tm tm = local_tm(when);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &tm);
  long offset = tm.tm_gmtoff;
  char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  char zone[48];
  std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", sign, offset / 3600, (offset % 3600) / 60);
  return std::string(stamp) + zone;
}

std::string today() { return local_date_at(clock_now()); }

std::string local_date_at(std::chrono::system_clock::time_point when) {
  std::tm tm = local_tm(when);
  char date[16];
  std::strftime(date, sizeof date, "%Y-%m-%d", &tm);
  return date;
}

std::string default_scrape_years() {
  std::tm tm = local_tm(clock_now());
  int year = tm.tm_year + 1900;
  return std::to_string(DEFAULT_SCRAPE_START_YEAR) + ":" + std::to_string(year + DEFAULT_SCRAPE_FUTURE_YEARS);
}

std::optional<std::string> parse_date(std::string_view value) {
  if (value.empty()) return std::nullopt;
  std::u32string s = text::to_u32(value);
  // Leftmost match of \d{1,2}\.\d{1,2}\.\d{4}, trying the longer digit runs first.
  for (std::size_t start = 0; start < s.size(); ++start) {
    std::size_t day_run = digits_at(s, start, 2);
    for (std::size_t day_len = day_run; day_len >= 1; --day_len) {
      std::size_t p = start + day_len;
      if (p >= s.size() || s[p] != U'.') continue;
      std::size_t month_run = digits_at(s, p + 1, 2);
      for (std::size_t month_len = month_run; month_len >= 1; --month_len) {
        std::size_t q = p + 1 + month_len;
        if (q >= s.size() || s[q] != U'.') continue;
        if (digits_at(s, q + 1, 4) != 4) continue;
        int day = number_of(s, start, day_len);
        int month = number_of(s, p + 1, month_len);
        int year = number_of(s, q + 1, 4);
        if (!is_calendar_date(year, month, day)) return std::nullopt;
        char out[48];
        std::snprintf(out, sizeof out, "%04d-%02d-%02d", year, month, day);
        return std::string(out);
      }
    }
  }
  return std::nullopt;
}

std::pair<std::optional<std::string>, std::optional<std::string>> parse_time(std::string_view value) {
  std::pair<std::optional<std::string>, std::optional<std::string>> result;
  if (value.empty()) return result;
  std::u32string s = text::to_u32(value);
  std::vector<std::string> found;
  // Non-overlapping matches of \d{1,2}:\d{2}, left to right.
  std::size_t start = 0;
  while (start < s.size() && found.size() < 2) {
    bool matched = false;
    std::size_t hour_run = digits_at(s, start, 2);
    for (std::size_t hour_len = hour_run; hour_len >= 1; --hour_len) {
      std::size_t p = start + hour_len;
      if (p >= s.size() || s[p] != U':') continue;
      if (digits_at(s, p + 1, 2) != 2) continue;
      found.push_back(text::to_u8(std::u32string_view(s).substr(start, hour_len + 3)));
      start = p + 3;
      matched = true;
      break;
    }
    if (!matched) ++start;
  }
  if (!found.empty()) result.first = found[0];
  if (found.size() > 1) result.second = found[1];
  return result;
}

namespace {

// A stored name has to fit the file systems' 255-byte limit together with the id in
// front and the stamp of an archived version behind it, so it keeps at most 180
// characters and 200 bytes. A cut keeps a short extension (".pdf"), which tells
// readers and the desktop what the file is.
constexpr std::size_t NAME_MAX_CHARS = 180;
constexpr std::size_t NAME_MAX_BYTES = 200;
constexpr std::size_t EXTENSION_MAX_CHARS = 10;

std::size_t utf8_length(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

std::u32string cut_file_name(const std::u32string& name) {
  std::size_t bytes = 0;
  for (char32_t c : name) bytes += utf8_length(c);
  if (name.size() <= NAME_MAX_CHARS && bytes <= NAME_MAX_BYTES) return name;
  std::u32string extension;
  std::size_t dot = name.rfind(U'.');
  if (dot != std::u32string::npos && dot > 0 && name.size() - dot - 1 <= EXTENSION_MAX_CHARS &&
      name.size() - dot > 1) {
    bool plain = true;
    for (std::size_t i = dot + 1; i < name.size(); ++i) plain = plain && (name[i] < 0x80 && std::isalnum(static_cast<int>(name[i])));
    if (plain) extension = name.substr(dot);
  }
  std::size_t chars_left = NAME_MAX_CHARS - extension.size();
  std::size_t bytes_left = NAME_MAX_BYTES - extension.size();
  std::u32string out;
  for (std::size_t i = 0; i < name.size() - extension.size() && out.size() < chars_left; ++i) {
    std::size_t width = utf8_length(name[i]);
    if (width > bytes_left) break;
    bytes_left -= width;
    out.push_back(name[i]);
  }
  return out + extension;
}

}  // namespace

std::string safe_name(std::string_view value, std::string_view fallback) {
  std::u32string in = text::to_u32(value);
  // Control characters never belong in a file name; white-space controls (tab,
  // line feed) are kept here and become underscores below like any blank.
  std::u32string step;
  step.reserve(in.size());
  for (char32_t c : in) {
    if (is_control(c) && !text::is_space(c)) continue;
    step.push_back(c);
  }
  // Runs of forbidden characters -> one underscore.
  std::u32string replaced;
  replaced.reserve(step.size());
  for (std::size_t i = 0; i < step.size();) {
    if (is_name_separator(step[i])) {
      while (i < step.size() && is_name_separator(step[i])) ++i;
      replaced.push_back(U'_');
    } else {
      replaced.push_back(step[i++]);
    }
  }
  // Trim white space, then runs of white space -> one underscore.
  std::size_t b = 0, e = replaced.size();
  while (b < e && text::is_space(replaced[b])) ++b;
  while (e > b && text::is_space(replaced[e - 1])) --e;
  std::u32string joined;
  for (std::size_t i = b; i < e;) {
    if (text::is_space(replaced[i])) {
      while (i < e && text::is_space(replaced[i])) ++i;
      joined.push_back(U'_');
    } else {
      joined.push_back(replaced[i++]);
    }
  }
  // Full stops and underscores off both ends, then at most 180 characters.
  b = 0;
  e = joined.size();
  auto dot_or_bar = [](char32_t c) { return c == U'.' || c == U'_'; };
  while (b < e && dot_or_bar(joined[b])) ++b;
  while (e > b && dot_or_bar(joined[e - 1])) --e;
  std::u32string result = joined.substr(b, e - b);
  if (result.empty()) return std::string(fallback);
  return text::to_u8(cut_file_name(result));
}

std::string sha256_bytes(std::string_view data) { return text::sha256_hex(data); }

std::string sha256_file(const fs::path& path) {
  auto fail = [&](int error) {
    return std::runtime_error("Datei kann nicht gelesen werden: " + path.string() + " (" + files::error_text(error) +
                              ")");
  };
  int fd = -1;
  try {
    fd = files::open_read(path);  // a pipe or a device at a document's name is refused, never waited on
  } catch (const fs::filesystem_error& error) {
    throw fail(error.code().value());
  }
  text::Sha256 digest;
  std::vector<char> buffer(1048576);
  while (true) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      throw fail(error);
    }
    digest.update(buffer.data(), static_cast<std::size_t>(got));
  }
  ::close(fd);
  return digest.hexdigest();
}

}  // namespace quorvia::portal
