// Document storage policy: how much of the portal's files the local store keeps
// (everything, chosen mandants, or nothing until opened), the shipped catalogue
// of mandant sizes, the download scope of a scan, completion per mandant and
// whether the desktop's document analyses may be shown.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quorvia::portal {

class Connection;

inline constexpr const char* POLICY_RELATIVE_PATH = "config/document_storage_policy.json";
inline constexpr const char* CATALOG_RELATIVE_PATH = "config/mandant_storage_catalog.json";
inline constexpr const char* MODE_COMPLETE = "complete";
inline constexpr const char* MODE_SELECTED = "selected";
inline constexpr const char* MODE_ON_DEMAND = "on_demand";
extern const std::vector<std::string> VALID_MODES;

struct StoragePolicy {
  std::string mode;
  std::vector<std::string> selected_mandants;
  bool operator==(const StoragePolicy&) const = default;
};

struct CatalogEntry {
  std::string mandant;
  std::int64_t documents = 0;
  std::int64_t storage_bytes = 0;
  std::string raw_json;  // the entry as read, for callers that need more fields
};

struct MandantCompletion {
  std::int64_t known_documents = 0;
  std::int64_t local_documents = 0;
  std::int64_t missing_documents = 0;
  std::int64_t local_bytes = 0;
  bool operator==(const MandantCompletion&) const = default;
};

struct DownloadScope {
  bool download_documents = true;
  // Nothing = every mandant.
  std::optional<std::set<std::string>> mandants;
};

StoragePolicy default_policy(const std::optional<std::filesystem::path>& project_root);
std::filesystem::path policy_path(const std::filesystem::path& project_root);
StoragePolicy load_policy(const std::filesystem::path& project_root);
// Raises UserError "Unbekannte Dokument-Speicherart." for an unknown mode. Its config folder is
// made only inside a project folder that is there (store/project_folder.h: make_project_folder).
StoragePolicy save_policy(const std::filesystem::path& project_root, const std::string& mode,
                          const std::vector<std::string>& selected_mandants);
// The policy file's exact text.
std::string policy_json_text(const StoragePolicy& policy);
std::vector<CatalogEntry> load_catalog(const std::filesystem::path& project_root);
DownloadScope resolve_scan_download_scope(const std::filesystem::path& project_root, bool no_download_docs = false,
                                          const std::optional<std::vector<std::string>>& download_mandants = {});
// Per mandant as session_mandant names it, the sessions without one under "Ohne Mandant". A
// document is local when its stored file is present by present_stored_file, as the download
// and the local server see it.
std::map<std::string, MandantCompletion> completion_by_mandant(Connection& con,
                                                               const std::filesystem::path& project_root);
std::pair<bool, std::string> analysis_availability(Connection& con, const std::filesystem::path& project_root,
                                                   const std::string& current_mandant);
// The same decision on completeness figures the caller has (or reads only when the policy
// needs them): `completion` is called at most once.
std::pair<bool, std::string> analysis_availability(
    const std::filesystem::path& project_root, const std::string& current_mandant,
    const std::function<std::map<std::string, MandantCompletion>()>& completion);

}  // namespace quorvia::portal
