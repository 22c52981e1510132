// Whether this release of the desktop program may still be used: the maker's small manifest
// (update.json) names the newest version, when it was published and how many days an older
// version stays usable. This unit reads and checks the manifest, stores what was fetched as a
// settings value, decides from that stored value (banner, block) and says when the next fetch
// is due. No widgets; the window's banner and dialog are software_update_view's.
//
// Times are UTC throughout; "now" is passed in, so every rule is testable without a clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvia::desktop {

using UtcTime = std::chrono::sys_seconds;

inline constexpr std::chrono::hours CHECK_INTERVAL{24};
inline constexpr int DEFAULT_GRACE_DAYS = 60;
inline constexpr double UPDATE_CHECK_TIMEOUT_SECONDS = 5.0;
inline constexpr const char* UPDATE_CHECK_USER_AGENT = "Ratslupe-Updatepruefung/1.0";
inline constexpr std::size_t MAX_VERSION_CHARACTERS = 64;

// The manifest's fields after checking them; `grace_days` is at least 1.
struct UpdateManifest {
  std::string latest_version;
  std::string published_at;
  std::int64_t grace_days = DEFAULT_GRACE_DAYS;
  std::string download_url;
};

struct UpdateDecision {
  bool update_available = false;
  bool expired = false;
  std::string latest_version;
  std::optional<UtcTime> published_at;
  std::optional<UtcTime> deadline;
  std::int64_t remaining_days = 0;
  std::string download_url;
};

// An ISO 8601 date or date and time ("T" or a blank between them; seconds and fractions
// optional), "Z" meaning UTC and a time without offset counting as UTC. Fractions of a second
// are dropped. Throws UserError for anything else.
UtcTime parse_timestamp(std::string_view text);
// "2026-03-01T09:30:00+00:00".
std::string utc_timestamp_text(UtcTime time);

// Leading "v"/"V" removed, the rest dotted runs of decimal digits, the whole at most 64
// characters. Throws UserError "Ungueltige Versionsnummer: '<text>'" otherwise (a text of
// more than 64 characters shown cut, ending in "…"), so such a manifest is refused and such a
// stored state gives no update. Keys compare as versions do: part by part,
// a prefix older than the longer key (0.1.42 < 0.1.42.1 < 0.2).
std::vector<std::uint64_t> version_key(std::string_view text);

// `state_json`: the stored settings value (JSON text; empty when absent). A fetch is due when
// its checked_at is missing, empty or unreadable, or at least CHECK_INTERVAL old.
bool should_check(const std::string& state_json, UtcTime now);

// The decision for the program version `current_version` from the stored value. Anything that
// cannot be read (a broken value, a field of the wrong type, an unreadable version or time)
// gives no update: a damaged setting must never lock the user out.
UpdateDecision evaluate(std::string_view current_version, const std::string& state_json, UtcTime now);

// The grace period the decision was computed with, in days (its deadline minus publication).
std::int64_t decision_grace_days(const UpdateDecision& decision);

// Checks a manifest body (UTF-8 JSON). Throws UserError "Die Update-Datei enthaelt kein
// JSON-Objekt.", the version or time failures, or "Die Update-Frist muss mindestens einen Tag
// betragen.".
UpdateManifest read_manifest(std::string_view body);
// GET of `address` with the update check's user agent and time-out, certificates checked; an
// answer other than 2xx, no answer, or a body read_manifest refuses all throw.
UpdateManifest fetch_manifest(const std::string& address, double timeout_seconds = UPDATE_CHECK_TIMEOUT_SECONDS);
// The settings value to store: the manifest's fields plus checked_at (JSON object text).
std::string checked_state(const UpdateManifest& manifest, UtcTime now);

// The address the update page button opens: the decision's download_url when it is an http or
// https address, else `product_page`. Nothing else (file:, a program's own scheme) ever
// reaches the system's handler from a downloaded file.
std::string update_page_address(const std::string& download_url, const std::string& product_page);

}  // namespace quorvia::desktop
