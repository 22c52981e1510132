// Storage policy file, mandant catalogue, scan download scope and completion
// counts. The policy file is small and written whole (atomically); a broken or
// missing file silently falls back to the default, as the desktop expects.
#include "portal/store/document_storage.h"

#include <algorithm>
#include <unordered_map>
#include <fstream>
#include <nlohmann/json.hpp>

#include "portal/store/db.h"
#include "portal/store/document_store.h"
#include "portal/store/project_folder.h"
#include "portal/store/session_mandant.h"
#include "portal/common/errors.h"
#include "portal/common/files.h"
#include "portal/common/json_writer.h"
#include "portal/common/resources.h"
#include "portal/common/text.h"

namespace quorvia::portal {

namespace fs = std::filesystem;

const std::vector<std::string> VALID_MODES = {MODE_COMPLETE, MODE_SELECTED, MODE_ON_DEMAND};

namespace {

bool valid_mode(const std::string& mode) {
  return std::find(VALID_MODES.begin(), VALID_MODES.end(), mode) != VALID_MODES.end();
}

// Trimmed, blanks dropped, exact duplicates removed, stably sorted by folded name.
std::vector<std::string> clean_mandants(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const auto& name : names) {
    std::string cleaned = text::strip(name);
    if (cleaned.empty()) continue;
    if (std::find(out.begin(), out.end(), cleaned) != out.end()) continue;
    out.push_back(std::move(cleaned));
  }
  std::stable_sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
    return text::casefold(a) < text::casefold(b);
  });
  return out;
}

std::optional<std::string> read_text(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  try {
    return files::read_record(path);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

StoragePolicy default_policy(const std::optional<fs::path>& project_root) {
  StoragePolicy policy{MODE_ON_DEMAND, {}};
  if (project_root) {
    std::error_code ec;
    if (fs::exists(*project_root / "data" / "quorvia.sqlite", ec)) policy.mode = MODE_COMPLETE;
  }
  return policy;
}

fs::path policy_path(const fs::path& project_root) { return project_root / POLICY_RELATIVE_PATH; }

StoragePolicy load_policy(const fs::path& project_root) {
  auto raw = read_text(policy_path(project_root));
  if (!raw) return default_policy(project_root);
  nlohmann::json data = nlohmann::json::parse(*raw, nullptr, false);
  if (data.is_discarded() || !data.is_object()) return default_policy(project_root);
  StoragePolicy policy;
  auto mode = data.find("mode");
  policy.mode = (mode != data.end() && mode->is_string()) ? mode->get<std::string>() : "";
  if (policy.mode.empty() || !valid_mode(policy.mode)) policy.mode = MODE_COMPLETE;
  std::vector<std::string> names;
  auto selected = data.find("selected_mandants");
  if (selected != data.end() && selected->is_array()) {
    for (const auto& item : *selected) {
      if (item.is_string()) names.push_back(item.get<std::string>());
    }
  }
  policy.selected_mandants = clean_mandants(names);
  return policy;
}

std::string policy_json_text(const StoragePolicy& policy) {
  nlohmann::ordered_json data;
  data["mode"] = policy.mode;
  data["selected_mandants"] = nlohmann::ordered_json::array();
  for (const auto& name : policy.selected_mandants) data["selected_mandants"].push_back(name);
  return text::dump_json(data) + "\n";
}

StoragePolicy save_policy(const fs::path& project_root, const std::string& mode,
                          const std::vector<std::string>& selected_mandants) {
  if (!valid_mode(mode)) throw UserError("Unbekannte Dokument-Speicherart.");
  StoragePolicy policy{mode, clean_mandants(selected_mandants)};
  fs::path path = policy_path(project_root);
  make_project_folder(project_root, path.parent_path());
  files::atomic_write(path, policy_json_text(policy));
  return policy;
}

std::vector<CatalogEntry> load_catalog(const fs::path& project_root) {
  std::vector<fs::path> candidates = {project_root / CATALOG_RELATIVE_PATH};
  if (const fs::path& dir = program_resource_dir(); !dir.empty()) candidates.push_back(dir / CATALOG_RELATIVE_PATH);
  candidates.push_back(source_resource_dir() / CATALOG_RELATIVE_PATH);
  for (const auto& candidate : candidates) {
    auto raw = read_text(candidate);
    if (!raw) continue;
    nlohmann::json data = nlohmann::json::parse(*raw, nullptr, false);
    if (data.is_discarded() || !data.is_object()) continue;
    auto list = data.find("mandants");
    if (list == data.end()) list = data.find("entries");
    if (list == data.end() || !list->is_array()) continue;
    std::vector<CatalogEntry> entries;
    for (const auto& item : *list) {
      if (!item.is_object()) continue;
      auto mandant = item.find("mandant");
      if (mandant == item.end() || !mandant->is_string() || mandant->get<std::string>().empty()) continue;
      CatalogEntry entry;
      entry.mandant = mandant->get<std::string>();
      if (auto d = item.find("documents"); d != item.end() && d->is_number()) entry.documents = d->get<std::int64_t>();
      if (auto s = item.find("storage_bytes"); s != item.end() && s->is_number()) {
        entry.storage_bytes = s->get<std::int64_t>();
      }
      entry.raw_json = item.dump();
      entries.push_back(std::move(entry));
    }
    std::stable_sort(entries.begin(), entries.end(), [](const CatalogEntry& a, const CatalogEntry& b) {
      return text::casefold(a.mandant) < text::casefold(b.mandant);
    });
    return entries;
  }
  return {};
}

DownloadScope resolve_scan_download_scope(const fs::path& project_root, bool no_download_docs,
                                          const std::optional<std::vector<std::string>>& download_mandants) {
  if (no_download_docs) return {false, std::set<std::string>{}};
  if (download_mandants) {
    std::set<std::string> names;
    for (const auto& name : *download_mandants) {
      std::string cleaned = text::strip(name);
      if (!cleaned.empty()) names.insert(cleaned);
    }
    if (!names.empty()) return {true, names};
  }
  StoragePolicy policy = load_policy(project_root);
  if (policy.mode == MODE_ON_DEMAND) return {false, std::set<std::string>{}};
  if (policy.mode == MODE_SELECTED) {
    if (policy.selected_mandants.empty()) return {false, std::set<std::string>{}};
    return {true, std::set<std::string>(policy.selected_mandants.begin(), policy.selected_mandants.end())};
  }
  return {true, std::nullopt};
}

std::map<std::string, MandantCompletion> completion_by_mandant(Connection& con, const fs::path& project_root) {
  // Sessions are few against documents: their mandants are read once, in id order, and each
  // appearance finds its session by a binary search in that short list (a hash table of them
  // missed the cache at nearly every one of the appearances). Mandants get numbers; their
  // figures are made when a document first counts for them.
  std::vector<std::pair<std::int64_t, std::size_t>> session_mandants;  // session id, mandant number
  std::vector<std::string> mandant_names;
  std::unordered_map<std::string, std::size_t> mandant_numbers;
  // Sessions without a mandant count under NO_MANDANT: a portal whose pages name none has a
  // stock all the same, and a mark on it in the stock's list selects these sessions.
  con.for_each("SELECT id, " + session_mandant_sql("mandant") + " FROM sessions ORDER BY id", {},
               [&](const Row& row) {
                 auto [at, added] = mandant_numbers.emplace(row.str_at(1), mandant_names.size());
                 if (added) mandant_names.push_back(at->first);
                 session_mandants.emplace_back(row.int_at(0), at->second);
                 return true;
               });
  std::vector<MandantCompletion*> figures_of(mandant_names.size(), nullptr);
  // Each portal file once with the sessions it appears at, in document order: its address and
  // its file are looked at once, however many sessions and mandants list it. The indexes hold
  // every column read, so no document row (whose text lies before its status) is touched.
  std::map<std::string, MandantCompletion> result;
  std::int64_t document = -1;
  bool local = false;
  std::int64_t bytes = 0;
  std::vector<MandantCompletion*> counted;  // the mandants the current document counts for
  // A file counts as there by the rule the download and the server go by: a link out of the
  // project, a dangling one, a folder or a pipe at its name is missing and would be fetched anew.
  const StoredFiles stored(project_root);
  con.for_each(
      "SELECT d.id, COALESCE(d.local_path, ''), COALESCE(d.size_bytes, 0), a.session_id "
      "FROM documents d JOIN document_appearances a ON a.document_id = d.id AND a.status = 'active' "
      "WHERE d.status = 'active' AND d.url LIKE '%getfile.php%' ORDER BY d.id",
      {}, [&](const Row& row) {
        const std::int64_t id = row.int_at(0);
        if (id != document) {
          document = id;
          counted.clear();
          local = stored.present(row.str_at(1)).has_value();
          bytes = row.int_at(2);
        }
        const std::int64_t session = row.int_at(3);
        const auto mandant = std::lower_bound(session_mandants.begin(), session_mandants.end(), session,
                                              [](const auto& known, std::int64_t id) { return known.first < id; });
        if (mandant == session_mandants.end() || mandant->first != session) return true;
        MandantCompletion*& figures = figures_of[mandant->second];
        if (!figures) figures = &result[mandant_names[mandant->second]];
        MandantCompletion& entry = *figures;
        if (std::find(counted.begin(), counted.end(), &entry) != counted.end()) return true;
        counted.push_back(&entry);
        entry.known_documents += 1;
        if (local) {
          entry.local_documents += 1;
          entry.local_bytes += bytes;
        } else {
          entry.missing_documents += 1;
        }
        return true;
      });
  return result;
}

std::pair<bool, std::string> analysis_availability(Connection& con, const fs::path& project_root,
                                                   const std::string& current_mandant) {
  return analysis_availability(project_root, current_mandant,
                               [&con, &project_root] { return completion_by_mandant(con, project_root); });
}

std::pair<bool, std::string> analysis_availability(
    const fs::path& project_root, const std::string& current_mandant,
    const std::function<std::map<std::string, MandantCompletion>()>& read_completion) {
  StoragePolicy policy = load_policy(project_root);
  if (policy.mode == MODE_ON_DEMAND) {
    return {false,
            "Diese Auswertung benötigt einen vollständig lokal gespeicherten Dokumentbestand. Im Tab Update / Scan "
            "können Sie einen oder alle Mandanten vollständig laden."};
  }
  const auto completion = read_completion();
  if (completion.empty()) {
    return {false,
            "Diese Auswertung wird verfügbar, sobald mindestens ein vollständiger lokaler Dokumentbestand aufgebaut "
            "wurde."};
  }
  std::vector<std::string> scope;
  std::string current = text::strip(current_mandant);
  if (!current.empty() && current != "Alle") {
    scope.push_back(current);
  } else {
    for (const auto& [name, _] : completion) scope.push_back(name);
  }
  if (policy.mode == MODE_SELECTED) {
    for (const auto& name : scope) {
      if (std::find(policy.selected_mandants.begin(), policy.selected_mandants.end(), name) ==
          policy.selected_mandants.end()) {
        return {false,
                "Für die aktuelle Mandantenauswahl ist kein vollständiger Dokumentbestand aktiviert. Wählen Sie im "
                "Feld 'Mandant' eines Tabellen-Tabs einen vollständig gespeicherten Mandanten, oder ändern Sie die "
                "Auswahl im Tab Update / Scan unter 'Lokaler Dokumentbestand'."};
      }
    }
  }
  std::vector<std::string> waiting;
  for (const auto& name : scope) {
    auto it = completion.find(name);
    if (it == completion.end() || it->second.known_documents == 0 || it->second.missing_documents > 0) {
      waiting.push_back(name);
    }
  }
  if (!waiting.empty()) {
    std::stable_sort(waiting.begin(), waiting.end(), [](const std::string& a, const std::string& b) {
      return text::casefold(a) < text::casefold(b);
    });
    std::vector<std::string> first(waiting.begin(), waiting.begin() + std::min<std::size_t>(4, waiting.size()));
    std::string reason = "Die Auswertung wartet auf den vollständigen lokalen Dokumentbestand für " +
                         text::join(first, ", ") + (waiting.size() > 4 ? " und weitere." : ".");
    return {false, reason};
  }
  return {true, "Der für diese Auswertung benötigte Dokumentbestand ist lokal vollständig."};
}

}  // namespace quorvia::portal
