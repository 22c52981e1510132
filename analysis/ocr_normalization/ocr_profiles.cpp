// Source profiles of the hyphen normaliser and the lookup of its resource files.
// The profiles file is read at every selection, so an edited file takes effect at
// the next document; profiles are chosen by the host of the document's URL and
// by its text-extraction status.
#include <nlohmann/json.hpp>

#include <system_error>

#include "analysis/ocr_normalization/ocr_normalization.h"
#include "portal/common/errors.h"
#include "portal/common/files.h"
#include "portal/common/resources.h"
#include "portal/common/text.h"

namespace quorvia::analysis {

namespace fs = std::filesystem;

namespace {

// Also the key of a selected profile whose own key is missing or blank. The store loads reviewer
// decisions by profile key, so such a profile shares the decisions recorded for the default one.
constexpr std::string_view DEFAULT_PROFILE_KEY = "pdf-standard";
constexpr std::string_view DEFAULT_PROFILE_LABEL = "PDF-Standardprofil";

std::string invalid_profiles(const fs::path& path, std::string_view detail) {
  return "Die OCR-Profildatei " + path.string() + " ist ungültig: " + std::string(detail);
}

// Covers the characters after the first; url_host itself checks that a scheme begins with a
// letter.
bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

// The host name of a URL as urlsplit(url).hostname gives it: lower case, without
// user part and port; empty when the URL has no network location.
std::string url_host(std::string_view url_text) {
  // The views below all point into this local copy, so it has to outlive them; the result is a new
  // string.
  std::string url = text::strip(url_text);
  std::string_view rest = url;
  const std::size_t colon = rest.find(':');
  if (colon != std::string_view::npos && colon > 0 &&
      ((rest[0] >= 'a' && rest[0] <= 'z') || (rest[0] >= 'A' && rest[0] <= 'Z'))) {
    bool scheme = true;
    for (std::size_t i = 0; i < colon; ++i) scheme = scheme && is_scheme_char(rest[i]);
    if (scheme) rest.remove_prefix(colon + 1);
  }
  // An empty host can match only a wildcard profile, because folded_list drops blank entries and
  // so no hosts list holds an empty string.
  if (rest.substr(0, 2) != "//") return {};
  rest.remove_prefix(2);
  std::string_view netloc = rest.substr(0, rest.find_first_of("/?#"));
  // Cutting at the last @ removes the whole user part even when that part contains an @ itself.
  if (const std::size_t at = netloc.rfind('@'); at != std::string_view::npos) netloc.remove_prefix(at + 1);
  std::string_view host;
  // Colons inside brackets belong to the host and do not start a port: for [a:b]:80 the closing
  // bracket is at index 4, so 3 characters from index 1 give a:b. Without a closing bracket the
  // rest of the location is taken.
  if (!netloc.empty() && netloc.front() == '[') {
    const std::size_t close = netloc.find(']');
    host = netloc.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
  } else {
    host = netloc.substr(0, netloc.find(':'));
  }
  return text::lower(host);
}

// Null reads as empty and an integer as its decimal digits, so a version of 3 and one of "3" are
// equal; fractions, booleans, lists and objects throw.
std::string text_value(const nlohmann::json& value, const fs::path& path, std::string_view field) {
  if (value.is_null()) return {};
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_integer()) return std::to_string(value.get<long long>());
  throw UserError(invalid_profiles(path, "Das Feld „" + std::string(field) + "“ muss ein Text sein."));
}

// A missing or null switch counts as on, so only an explicit false turns it off; 0 or "false"
// throws instead of being interpreted.
bool switch_value(const nlohmann::json& profile, std::string_view field, const fs::path& path) {
  auto found = profile.find(std::string(field));
  if (found == profile.end() || found->is_null()) return true;
  if (found->is_boolean()) return found->get<bool>();
  throw UserError(invalid_profiles(path, "Das Feld „" + std::string(field) + "“ muss wahr oder falsch sein."));
}

// Entries come back stripped and case-folded with blanks dropped, so whatever is compared with
// them must be folded too. A missing field and an empty list give the same result.
std::vector<std::string> folded_list(const nlohmann::json& profile, std::string_view field, const fs::path& path) {
  std::vector<std::string> result;
  auto found = profile.find(std::string(field));
  if (found == profile.end() || found->is_null()) return result;
  if (!found->is_array()) {
    throw UserError(invalid_profiles(path, "Das Feld „" + std::string(field) + "“ muss eine Liste sein."));
  }
  for (const auto& item : *found) {
    std::string value = text::strip(text_value(item, path, field));
    if (!value.empty()) result.push_back(text::casefold(value));
  }
  return result;
}

bool contains(const std::vector<std::string>& list, std::string_view value) {
  for (const auto& item : list) {
    if (item == value) return true;
  }
  return false;
}

}  // namespace

// Ordered by precedence: the project's file overrides the program's, which overrides the source
// tree's. The last is added unconditionally, so the list is never empty.
std::vector<fs::path> resource_candidates(const fs::path& relative, const std::optional<fs::path>& project_root) {
  std::vector<fs::path> candidates;
  if (project_root && !project_root->empty()) candidates.push_back(*project_root / relative);
  if (!portal::program_resource_dir().empty()) candidates.push_back(portal::program_resource_dir() / relative);
  candidates.push_back(portal::source_resource_dir() / relative);
  return candidates;
}

fs::path resolve_resource_path(const fs::path& relative, const std::optional<fs::path>& project_root) {
  std::vector<fs::path> candidates = resource_candidates(relative, project_root);
  for (const auto& candidate : candidates) {
    std::error_code ec;
    // With the error code a failed check does not throw; that candidate is passed over and the
    // next one tried.
    if (fs::exists(candidate, ec)) return candidate;
  }
  // When nothing exists, the path of highest precedence is returned, and the caller's read error
  // then names that place.
  return candidates.front();
}

OcrProfile select_profile(std::string_view source_url, std::string_view text_status,
                          const std::optional<fs::path>& project_root) {
  const fs::path path = resolve_resource_path(fs::path(std::string(OCR_PROFILES_PATH)), project_root);
  // A missing or unreadable file fails here with the file's own error, naming it; bad JSON names
  // the file as the user knows it (the project's name for it, not where a link there leads).
  const nlohmann::json data = nlohmann::json::parse(files::read_file(path), nullptr, false);
  // Parsing runs with exceptions off, so malformed JSON arrives as a discarded value and is
  // reported in the same form as the other profile errors.
  if (data.is_discarded()) throw UserError(invalid_profiles(path, "Der Inhalt ist kein gültiges JSON."));
  if (!data.is_object()) throw UserError(invalid_profiles(path, "Erwartet wird ein JSON-Objekt."));

  std::string file_version = "1";
  if (auto version = data.find("version"); version != data.end() && !version->is_null()) {
    std::string value = text_value(*version, path, "version");
    if (!value.empty()) file_version = value;
  }

  // Both values are folded because the lists they are looked up in are folded.
  const std::string host = text::casefold(url_host(source_url));
  const std::string status = text::casefold(text_status);

  // Points into data, which must therefore stay alive and unchanged until the result has been
  // filled.
  const nlohmann::json* selected = nullptr;
  if (auto profiles = data.find("profiles"); profiles != data.end() && !profiles->is_null()) {
    if (!profiles->is_array()) throw UserError(invalid_profiles(path, "„profiles“ muss eine Liste sein."));
    for (const auto& profile : *profiles) {
      if (!profile.is_object()) throw UserError(invalid_profiles(path, "Jedes Profil muss ein JSON-Objekt sein."));
      const std::vector<std::string> hosts = folded_list(profile, "hosts", path);
      const std::vector<std::string> statuses = folded_list(profile, "text_status", path);
      const bool wildcard = contains(hosts, "*");
      if (!(wildcard || contains(hosts, host))) continue;
      // An empty status list admits every status, whereas an empty hosts list matches nothing.
      if (!statuses.empty() && !contains(statuses, status)) continue;
      selected = &profile;
      // An exact host ends the search, while a wildcard is held only provisionally and a later
      // match replaces it. With wildcard A, host entry B and wildcard C in that order, B's host
      // gets B and other hosts get C. Entries after the break are not validated in that call.
      if (!wildcard) break;
    }
  }

  OcrProfile result;
  result.key = std::string(DEFAULT_PROFILE_KEY);
  result.label = std::string(DEFAULT_PROFILE_LABEL);
  // File version 3 gives "3:" followed by the normaliser's version. The store compares this string
  // and the key to decide whether a document is current, so edited word lists or switches alone do
  // not make a stored row stale; the file's version has to change too. The store replaces only
  // what follows the last colon, so the rules version must stay at the end.
  result.version = file_version + ":" + std::string(NORMALIZER_VERSION);
  if (!selected) return result;

  const nlohmann::json& profile = *selected;
  if (auto key = profile.find("key"); key != profile.end()) {
    std::string value = text::strip(text_value(*key, path, "key"));
    if (!value.empty()) result.key = value;
  }
  if (auto label = profile.find("label"); label != profile.end()) {
    std::string value = text::strip(text_value(*label, path, "label"));
    if (!value.empty()) result.label = value;
  }
  result.join_line_end_hyphens = switch_value(profile, "join_line_end_hyphens", path);
  result.allow_compounds = switch_value(profile, "allow_compounds", path);
  for (auto& word : folded_list(profile, "accepted_words", path)) result.accepted_words.insert(std::move(word));
  for (auto& word : folded_list(profile, "rejected_words", path)) result.rejected_words.insert(std::move(word));
  return result;
}

}  // namespace quorvia::analysis
