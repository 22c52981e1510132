/*
 * Turns a fetched JSON manifest into a settings text and decides from that text whether a newer
 * version exists and how long the running one stays usable. Data goes from fetch_manifest through
 * read_manifest, which throws UserError on a bad version, time or grace period, to checked_state,
 * whose text should_check and evaluate read back later. Where the stored text is unreadable,
 * should_check reports a fetch as due and evaluate reports no update. Reading a manifest and
 * reading a stored state share version_key, parse_timestamp and grace_days_of, so both are held to
 * the same formats.
 */
#include "desktop/maintenance/software_update_policy.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>

#include "portal/common/errors.h"
#include "portal/common/regex.h"
#include "portal/common/text.h"
#include "portal/common/url.h"
#include "portal/scraper/http.h"

namespace quorvia::desktop {

namespace {

using Json = nlohmann::json;
using namespace std::chrono;

// A manifest is a few hundred bytes; anything much larger is not one.
constexpr std::uint64_t MANIFEST_MAX_BYTES = 1u << 20;
// Keeps publication + grace days far inside the range of the time type (about 27,000 years).
constexpr std::int64_t GRACE_DAYS_CAP = 10'000'000;

// Groups 1-3 are the date, 4-6 the time, 7-10 the offset's sign, hours, minutes and seconds;
// parse_timestamp relies on these numbers. An offset is possible only after a time and needs its
// minutes: "+0200" and "+02:00" match, "+02" does not.
const text::Regex& timestamp_pattern() {
  static const text::Regex pattern(
      R"((\d{4})-(\d{2})-(\d{2}))"
      R"((?:[T ](\d{2})(?::(\d{2})(?::(\d{2})(?:[.,]\d{1,9})?)?)?)"
      R"((?:([+-])(\d{2}):?(\d{2})(?::(\d{2}))?)?)?)");
  return pattern;
}

// An optional group that took no part counts as 0, so a bare date becomes midnight UTC.
int number(const text::Match& match, int group) {
  return match.matched(group) ? std::stoi(match.group(group)) : 0;
}

// Python-style quoting of a text in a message: 'text'; a text from outside is cut after 64
// characters, so a hostile manifest cannot fill the log with it.
std::string in_quotes(std::string_view value) {
  constexpr std::size_t kShown = 64;
  if (text::char_length(value) <= kShown) return "'" + std::string(value) + "'";
  return "'" + text::char_prefix(value, kShown) + "…'";
}

// A whole number of grace days from a stored or fetched value: missing, null, empty text and 0
// mean the default; a number or a text of one is taken; anything else is unreadable.
std::optional<std::int64_t> grace_days_of(const Json* value) {
  if (!value || value->is_null()) return DEFAULT_GRACE_DAYS;
  std::optional<std::int64_t> days;
  if (value->is_number_integer()) {
    days = value->get<std::int64_t>();
  } else if (value->is_number_unsigned()) {
    days = static_cast<std::int64_t>(std::min<std::uint64_t>(value->get<std::uint64_t>(), GRACE_DAYS_CAP));
  } else if (value->is_number_float()) {
    const double d = value->get<double>();
    // 30.0 is taken as 30 while 30.5 stays unreadable. The clamp comes before the cast because
    // converting a double outside the integer's range is undefined behaviour.
    if (std::isfinite(d) && d == std::floor(d)) days = static_cast<std::int64_t>(std::clamp(d, -1e15, 1e15));
  } else if (value->is_string()) {
    const std::string t = text::strip(value->get<std::string>());
    if (t.empty()) return DEFAULT_GRACE_DAYS;
    // At most 15 digits, so stoll cannot overflow.
    static const text::Regex whole(R"([+-]?\d{1,15})");
    if (whole.fullmatch(text::to_u32(t))) days = std::stoll(t);
  }
  if (!days) return std::nullopt;
  if (*days == 0) return DEFAULT_GRACE_DAYS;
  // Only the upper end is capped here. Negative values pass through, and evaluate and
  // read_manifest each turn down anything below 1.
  return std::min(*days, GRACE_DAYS_CAP);
}

// Null means the key is absent; a JSON null comes back as a pointer to a null value. The pointer
// refers into `object` and must not outlive it.
const Json* field(const Json& object, const char* name) {
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// A text field of a stored object: its trimmed text, empty when absent, null or not a text.
std::string text_field(const Json& object, const char* name) {
  const Json* value = field(object, name);
  return value && value->is_string() ? text::strip(value->get<std::string>()) : std::string();
}

// Parts compare as numbers, so 0.1.10 is newer than 0.1.9. Equal keys are not newer, and "1.0"
// counts as newer than "1".
bool newer(const std::vector<std::uint64_t>& candidate, const std::vector<std::uint64_t>& current) {
  return candidate > current;  // lexicographic: a prefix is the older version
}

}  // namespace

UtcTime parse_timestamp(std::string_view raw) {
  std::string value = text::strip(raw);
  // The pattern knows only numeric offsets, so "Z" is rewritten first. The search resumes 6
  // characters on, just behind the inserted "+00:00".
  for (std::size_t at = value.find('Z'); at != std::string::npos; at = value.find('Z', at + 6))
    value.replace(at, 1, "+00:00");
  const std::u32string subject = text::to_u32(value);
  auto match = timestamp_pattern().fullmatch(subject);
  auto refuse = [&]() -> UserError { return UserError("Ungueltiger Zeitpunkt: " + in_quotes(raw)); };
  if (!match) throw refuse();
  const year_month_day date{year{number(*match, 1)}, month{static_cast<unsigned>(number(*match, 2))},
                            day{static_cast<unsigned>(number(*match, 3))}};
  const int h = number(*match, 4), m = number(*match, 5), s = number(*match, 6);
  const int oh = number(*match, 8), om = number(*match, 9), os = number(*match, 10);
  // The pattern checks digits only; this refuses impossible values such as 2026-02-30 or 24:00.
  if (!date.ok() || h > 23 || m > 59 || s > 59 || oh > 23 || om > 59 || os > 59) throw refuse();
  seconds offset = hours(oh) + minutes(om) + seconds(os);
  if (match->group(7) == "-") offset = -offset;
  // Local time minus offset gives UTC: 09:30+02:00 becomes 07:30.
  return sys_days(date) + hours(h) + minutes(m) + seconds(s) - offset;
}

std::string utc_timestamp_text(UtcTime time) {
  // floor, unlike a truncating cast, also picks the right day for times before 1970, which keeps
  // the clock part from going negative.
  const sys_days day = floor<days>(time);
  const year_month_day date(day);
  const hh_mm_ss clock(time - day);
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d+00:00", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return buffer;
}

std::vector<std::uint64_t> version_key(std::string_view raw) {
  std::string value = text::strip(raw);
  auto refuse = [&]() -> UserError { return UserError("Ungueltige Versionsnummer: " + in_quotes(raw)); };
  // No version number is that long; a text that is names no version.
  if (value.size() > MAX_VERSION_CHARACTERS) throw refuse();
  const std::size_t start = value.find_first_not_of("vV");
  value = start == std::string::npos ? std::string() : value.substr(start);
  std::vector<std::uint64_t> key;
  std::size_t begin = 0;
  while (true) {
    // Without a further dot, find gives npos and min turns it into the end of the text, which
    // marks the last part.
    const std::size_t end = std::min(value.find('.', begin), value.size());
    const std::string_view part = std::string_view(value).substr(begin, end - begin);
    // Refuses empty text, a lone "v", "1..2" and a trailing dot as in "1.2.".
    if (part.empty()) throw refuse();
    std::uint64_t n = 0;
    for (char c : part) {
      if (c < '0' || c > '9') throw refuse();
      // Checked before multiplying: up to this bound n * 10 + 9 still fits into 64 bits, so a huge
      // part is refused instead of wrapping round to a small version.
      if (n > (std::numeric_limits<std::uint64_t>::max() - 9) / 10) throw refuse();
      n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    key.push_back(n);
    if (end == value.size()) break;
    begin = end + 1;
  }
  return key;
}

bool should_check(const std::string& state_json, UtcTime now) {
  // With exceptions switched off, broken or empty text parses to a discarded value, which is not
  // an object and therefore makes a fetch due.
  const Json state = Json::parse(state_json, nullptr, false);
  if (!state.is_object()) return true;
  const std::string checked_at = text_field(state, "checked_at");
  if (checked_at.empty()) return true;
  try {
    const UtcTime checked = parse_timestamp(checked_at);
    // A check "in the future" was stamped by a wrong clock; waiting for it could keep a stale
    // decision (a block among them) for years.
    return now - checked >= CHECK_INTERVAL || checked > now;
  } catch (const UserError&) {
    return true;
  }
}

UpdateDecision evaluate(std::string_view current_version, const std::string& state_json, UtcTime now) {
  const Json state = Json::parse(state_json, nullptr, false);
  if (!state.is_object()) return {};
  const std::string latest = text_field(state, "latest_version");
  const std::string published_text = text_field(state, "published_at");
  if (latest.empty() || published_text.empty()) return {};
  UtcTime published;
  std::optional<std::int64_t> grace;
  try {
    // The running version is parsed inside the try as well, so an unreadable one also ends in no
    // update.
    if (!newer(version_key(latest), version_key(current_version))) return {};
    published = parse_timestamp(published_text);
    grace = grace_days_of(field(state, "grace_days"));
  } catch (const UserError&) {
    return {};
  }
  if (!grace || *grace < 1) return {};
  UpdateDecision decision;
  decision.update_available = true;
  decision.latest_version = latest;
  decision.published_at = published;
  // Published 2026-03-01T00:00 with 60 days gives the deadline 2026-04-30T00:00.
  decision.deadline = published + days(*grace);
  const std::int64_t seconds_left = (*decision.deadline - now).count();
  decision.expired = seconds_left <= 0;
  // Rounds up to whole days: one second left still shows 1, 86401 seconds show 2. At the deadline
  // itself the decision is expired with 0 days.
  decision.remaining_days = seconds_left <= 0 ? 0 : (seconds_left + 86399) / 86400;
  decision.download_url = text_field(state, "download_url");
  return decision;
}

std::int64_t decision_grace_days(const UpdateDecision& decision) {
  if (!decision.published_at || !decision.deadline) return DEFAULT_GRACE_DAYS;
  // The deadline was built by adding whole days to the publication, so the division leaves no
  // remainder.
  return duration_cast<days>(*decision.deadline - *decision.published_at).count();
}

UpdateManifest read_manifest(std::string_view body) {
  const Json data = Json::parse(text::sanitize_utf8(body), nullptr, false);
  if (!data.is_object()) throw UserError("Die Update-Datei enthaelt kein JSON-Objekt.");
  auto text_of = [&](const char* name) {
    const Json* value = field(data, name);
    if (!value || value->is_null()) return std::string();
    return value->is_string() ? value->get<std::string>() : value->dump();
  };
  UpdateManifest manifest;
  manifest.latest_version = text::strip(text_of("latest_version"));
  // Called only for its exception; the manifest keeps the text, and evaluate parses it again from
  // the stored state. The same goes for parse_timestamp below.
  version_key(manifest.latest_version);
  manifest.published_at = text::strip(text_of("published_at"));
  parse_timestamp(manifest.published_at);
  const Json* grace = field(data, "grace_days");
  std::optional<std::int64_t> days = grace_days_of(grace);
  // `grace` cannot be null here, because an absent field already yielded the default.
  if (!days) throw UserError("Die Update-Frist ist keine ganze Zahl: " + in_quotes(grace->dump()));
  if (*days < 1) throw UserError("Die Update-Frist muss mindestens einen Tag betragen.");
  manifest.grace_days = *days;
  const Json* url = field(data, "download_url");
  // An address of another type becomes empty instead of failing the manifest; update_page_address
  // then falls back to the product page.
  manifest.download_url = url && url->is_string() ? text::strip(url->get<std::string>()) : std::string();
  return manifest;
}

UpdateManifest fetch_manifest(const std::string& address, double timeout_seconds) {
  portal::HttpSession session;
  portal::HttpRequestOptions options;
  options.timeout_seconds = timeout_seconds;
  options.user_agent = UPDATE_CHECK_USER_AGENT;
  options.max_body_bytes = MANIFEST_MAX_BYTES;
  const portal::HttpResponse response = session.request(address, options);
  portal::raise_for_status(response);
  // Lets only 2xx bodies reach read_manifest; a 304, for example, does not.
  if (response.status < 200 || response.status >= 300)
    throw UserError("Die Update-Datei wurde nicht geliefert (HTTP " + std::to_string(response.status) + ").");
  return read_manifest(response.body);
}

// The key names are the contract with should_check and evaluate, which look them up again.
// download_url is stored as it came; update_page_address judges it on use.
std::string checked_state(const UpdateManifest& manifest, UtcTime now) {
  nlohmann::ordered_json state;
  state["latest_version"] = manifest.latest_version;
  state["published_at"] = manifest.published_at;
  state["grace_days"] = manifest.grace_days;
  state["download_url"] = manifest.download_url;
  state["checked_at"] = utc_timestamp_text(now);
  return state.dump();
}

std::string update_page_address(const std::string& download_url, const std::string& product_page) {
  const std::string address = text::strip(download_url);
  // `unsigned char` matters: where char is signed, UTF-8 bytes from 0x80 up would be negative and
  // be taken for control characters.
  for (unsigned char c : address)
    if (c < 0x20 || c == 0x7f) return product_page;
  const text::UrlParts parts = text::url_parse(address);
  const std::string& scheme = parts.scheme;
  if ((scheme == "http" || scheme == "https") && !parts.netloc.empty()) return address;
  return product_page;
}

}  // namespace quorvia::desktop
