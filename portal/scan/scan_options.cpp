// Reading the options of the scan commands: year and month lists, the seed list of
// session addresses with its separator and header sniffed from the start of the file,
// remaining-time texts and the download scope.
#include "portal/scan/scan_options.h"

#include <chrono>
#include <cmath>
#include <set>

#include "portal/common/csv_reader.h"
#include "portal/common/errors.h"
#include "portal/common/files.h"
#include "portal/store/settings.h"
#include "portal/common/text.h"
#include "portal/common/url.h"

namespace quorvia::portal {

const std::vector<std::string> PUBLIC_SEEDS = {
    "info.php", "si0040.php?__cmandant=2", "kp0041.php", "gr0040.php", "recherche.php",
};

// The words for automatic are matched on the folded copy, while any other value goes back trimmed
// in its own case. parse_year_range relies on this step to turn an empty option into the default
// years.
std::string normalize_year_range_value(std::string_view value) {
  std::string trimmed = text::strip(value);
  std::string folded = text::casefold(trimmed);
  if (trimmed.empty() || folded == "auto" || folded == "dynamic" || folded == "dynamisch" || folded == "automatisch") {
    return default_scrape_years();
  }
  return trimmed;
}

namespace {

// Checks the int32 range before the cast, so a number that fits only the wider parsed type is
// refused, not silently cut to another year. `what` names the kind of value at the start of the
// error text.
int whole_number(const std::string& piece, const char* what) {
  auto number = text::parse_int(piece);
  if (!number || *number < INT32_MIN || *number > INT32_MAX) {
    throw UserError(std::string(what) + " ist keine ganze Zahl: \"" + text::strip(piece) + "\"");
  }
  return static_cast<int>(*number);
}

std::vector<int> number_list(std::string_view value, const char* what) {
  std::vector<int> out;
  for (const auto& piece : text::split(value, ",")) {
    // Empty pieces are skipped, so "2023,,2024," gives two years and an empty value gives an empty
    // list.
    if (text::strip(piece).empty()) continue;
    out.push_back(whole_number(piece, what));
  }
  return out;
}

}  // namespace

std::vector<int> parse_year_range(std::string_view value) {
  // The automatic words are replaced first, so the default years pass through the same range and
  // list parsing as typed ones.
  std::string normalized = normalize_year_range_value(value);
  std::size_t colon = normalized.find(':');
  if (colon != std::string::npos) {
    std::string rest = normalized.substr(colon + 1);
    int first = whole_number(normalized.substr(0, colon), "Jahresangabe");
    int last = whole_number(rest, "Jahresangabe");
    std::vector<int> years;
    // Counted in 64 bits: an end year of INT32_MAX must not wrap around and loop forever.
    for (std::int64_t year = first; year <= last; ++year) years.push_back(static_cast<int>(year));
    return years;
  }
  return number_list(normalized, "Jahresangabe");
}

std::vector<int> parse_months(std::string_view value) {
  std::string folded = text::casefold(text::strip(value));
  if (folded == "all" || folded == "alle") return {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  return number_list(value, "Monatsangabe");
}

std::vector<std::filesystem::path> bootstrap_seed_file_places() {
  const auto root = ROOT();
  return {
      root / "bootstrap" / BOOTSTRAP_SEED_FILE_NAME,
      root / "release" / BOOTSTRAP_SEED_FILE_NAME,
      root / BOOTSTRAP_SEED_FILE_NAME,
  };
}

std::filesystem::path default_bootstrap_seed_file() {
  const std::vector<std::filesystem::path> places = bootstrap_seed_file_places();
  for (const auto& place : places) {
    std::error_code ec;
    // The error_code overload does not throw: a place that cannot be looked at counts as missing
    // and the search goes on.
    if (std::filesystem::exists(place, ec)) return place;
  }
  // With no list anywhere the first place is still returned, and reading it with
  // read_seed_session_ids then raises an error that names this path.
  return places.front();
}

std::optional<std::int64_t> session_id_from_url(std::string_view value) {
  // Resolving first lets a bare "si0057.php?__ksinr=12" and a full address take the same route.
  // Only the last path segment is compared, so the folder and, after the lower-casing, the case of
  // the page name do not matter.
  std::string resolved = text::url_join(BASE_URL(), text::strip(value));
  text::UrlParts parts = text::url_parse(resolved);
  std::size_t slash = parts.path.rfind('/');
  std::string last = slash == std::string::npos ? parts.path : parts.path.substr(slash + 1);
  if (text::ascii_lower(last) != "si0057.php") return std::nullopt;
  const text::QueryValues query = text::parse_query(parts.query, false);
  const std::string* id = text::first_query_value(query, "__ksinr");
  if (id == nullptr || id->empty()) return std::nullopt;
  // Only plain digits pass, so a sign, a space or a trailing letter makes the address count as
  // having no session.
  for (char c : *id) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return text::parse_int(*id);
}

namespace {

constexpr std::size_t SNIFF_CHARS = 4096;

// Occurrences of `delimiter` outside double quotes.
std::size_t count_delimiter(const std::string& line, char delimiter) {
  std::size_t count = 0;
  // Each quote flips the state, so a doubled quote inside a quoted field flips it twice and
  // changes nothing. For the separator ';' the line "a;b";c counts 1.
  bool quoted = false;
  for (char c : line) {
    if (c == '"') quoted = !quoted;
    else if (c == delimiter && !quoted) ++count;
  }
  return count;
}

struct Dialect {
  char delimiter = ',';
  bool header = false;
};

bool looks_like_address(const std::string& field) {
  std::string lower = text::ascii_lower(field);
  return session_id_from_url(field).has_value() || lower.find("://") != std::string::npos ||
         lower.find(".php") != std::string::npos;
}

// The separator is the candidate found on the most sample lines, preferring one with the
// same count on every line; the first line is a header when it holds names, not addresses.
Dialect sniff(const std::vector<std::string>& lines, const std::string& sample, bool sample_cut) {
  std::vector<std::string> sample_lines;
  for (const auto& line : text::splitlines(sample)) {
    if (!text::strip(line).empty()) sample_lines.push_back(line);
  }
  // A line cut off by the sample's end would spoil the counts.
  if (sample_cut && sample_lines.size() > 1) {
    // The cut line is kept when it is the only one, since otherwise nothing would be left to
    // count.
    sample_lines.pop_back();
  }
  Dialect dialect;
  bool found = false;
  int best_score = -1;
  for (char candidate : {',', '\t', ';'}) {
    std::size_t lines_with = 0;
    bool consistent = true;
    std::optional<std::size_t> first_count;
    for (const auto& line : sample_lines) {
      std::size_t count = count_delimiter(line, candidate);
      if (count > 0) ++lines_with;
      // The first line sets the expected count, zero included, so a separator missing from just
      // one line is already inconsistent.
      if (!first_count) first_count = count;
      else if (*first_count != count) consistent = false;
    }
    if (lines_with == 0) continue;
    // Each line with the separator weighs 2 and consistency 1, so consistency only decides between
    // candidates found on equally many lines. With five lines, ';' once on each scores 11 and ','
    // on four of them scores 8.
    int score = static_cast<int>(lines_with) * 2 + (consistent ? 1 : 0);
    // On an equal score the earlier candidate stays: comma, then tab, then semicolon.
    if (score > best_score) {
      best_score = score;
      dialect.delimiter = candidate;
      found = true;
    }
  }
  // A one-column list ends here without a header. A title line such as "url" is then read as data
  // and drops out because it yields no session id.
  if (!found || lines.size() < 2) return {',', false};
  std::vector<std::string> first = text::read_csv_line(lines.front(), dialect.delimiter);
  bool any_name = false;
  for (const auto& field : first) {
    std::string value = text::strip(field);
    // One address in the first line settles that it is data, whatever names stand beside it;
    // treating it as a header would lose that session.
    if (looks_like_address(value)) return {dialect.delimiter, false};
    if (!value.empty() && !text::parse_int(value)) any_name = true;
  }
  dialect.header = any_name;
  return dialect;
}

}  // namespace

std::vector<std::int64_t> read_seed_session_ids(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    throw UserError("Seed-URL-Liste nicht gefunden: " + path.string());
  }
  std::string content = text::sanitize_utf8(files::read_file(path));
  // The byte order mark must go before the lines are split, or a first column "url" would not
  // match its name below.
  if (text::starts_with(content, "\xEF\xBB\xBF")) content.erase(0, 3);

  std::vector<std::string> lines;
  for (auto& line : text::splitlines(content)) {
    if (!text::strip(line).empty()) lines.push_back(std::move(line));
  }
  if (lines.empty()) return {};
  Dialect dialect =
      sniff(lines, text::char_prefix(content, SNIFF_CHARS), text::char_length(content) > SNIFF_CHARS);

  std::vector<std::int64_t> ids;
  std::set<std::int64_t> seen;
  std::optional<std::size_t> url_column;
  std::size_t start = 0;
  if (dialect.header) {
    std::vector<std::string> names = text::read_csv_line(lines.front(), dialect.delimiter);
    for (std::size_t i = 0; i < names.size(); ++i) {
      // The match is exact. Without a hit the column stays unset and the rows are searched field
      // by field.
      if (names[i] == "url") {
        url_column = i;
        break;
      }
    }
    start = 1;
  }
  for (std::size_t n = start; n < lines.size(); ++n) {
    std::vector<std::string> fields = text::read_csv_line(lines[n], dialect.delimiter);
    std::vector<const std::string*> candidates;
    // The url column goes first so that its address wins over others in the row; the remaining
    // fields serve as a fallback. The pointers stay valid because `fields` is not changed while
    // they are used.
    if (url_column && *url_column < fields.size()) candidates.push_back(&fields[*url_column]);
    for (const auto& field : fields) candidates.push_back(&field);
    for (const std::string* value : candidates) {
      auto id = session_id_from_url(*value);
      // A row adds at most one id. An id already seen does not end the search, so a later field of
      // the same row can still supply a new one.
      if (id && seen.insert(*id).second) {
        ids.push_back(*id);
        break;
      }
    }
  }
  return ids;
}

std::string format_remaining(std::optional<double> seconds) {
  // The finite check also protects the cast below, which is undefined for NaN and infinity.
  if (!seconds || !std::isfinite(*seconds) || *seconds < 0) return "noch nicht schätzbar";
  // Fractions are cut, not rounded: 59.9 gives "59s". From an hour on the seconds are dropped too,
  // so 7384 gives "2h 03m".
  auto total = static_cast<long long>(*seconds);
  char buf[64];
  if (total >= 3600) {
    std::snprintf(buf, sizeof buf, "%lldh %02lldm", total / 3600, (total % 3600) / 60);
  } else if (total >= 60) {
    std::snprintf(buf, sizeof buf, "%lldm %02llds", total / 60, total % 60);
  } else {
    std::snprintf(buf, sizeof buf, "%llds", total);
  }
  return buf;
}

// Keeps the divisor in is_progress_position from being zero.
std::int64_t progress_interval(std::int64_t value) { return value < 1 ? 1 : value; }

bool is_progress_position(std::int64_t i, std::int64_t total, std::int64_t every) {
  // With a total of 250 and an interval of 100, the positions are 1, 100, 200 and 250.
  return i == 1 || i == total || i % progress_interval(every) == 0;
}

ProgressMarks::ProgressMarks(std::int64_t total, std::int64_t every, std::function<double()> clock)
    : total_(total), every_(every), clock_(std::move(clock)) {
  if (!clock_)
    clock_ = [] {
      return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
  // The first timed wait counts from construction, so `clock_` must be set before this line.
  last_ = clock_();
}

bool ProgressMarks::due(std::int64_t i) {
  const double now = clock_();
  if (!is_progress_position(i, total_, every_) && now - last_ < PROGRESS_LINE_SECONDS) return false;
  // Regular lines restart the wait as well, so a timed line appears only after a full quiet
  // stretch since the last line of either kind.
  last_ = now;
  return true;
}

DownloadScope download_scope_from_args(const ScanOptions& options) {
  return resolve_scan_download_scope(ROOT(), options.no_download_docs, options.download_mandant);
}

}  // namespace quorvia::portal
