// The three writing flows on the local document stock: fetching the files of known
// documents that are not stored yet, the resumable OCR hyphen normalisation, and the
// subject classification. The first two refresh the analyses that read document texts
// and rebuild the internal review pages; the writer lock is the command line's concern.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "scan_manager/manager_args.h"

namespace quorvia::portal { class Connection; }

namespace quorvia::scan {

// The mandant names of --mandant: trimmed, empty ones dropped, duplicates removed,
// sorted with case ignored.
std::vector<std::string> mandant_selection(const std::vector<std::string>& names);

struct DownloadCandidate {
  std::int64_t document_id = 0;
  std::string local_path;
};
// Active getfile.php documents with an active appearance at a session (of one of
// `mandants` when not empty), once each, by their smallest mandant name, then id.
std::vector<DownloadCandidate> download_candidates(portal::Connection& con, const std::vector<std::string>& mandants);
// Whether the stored file of a candidate is missing (relative paths below the project root): not
// present by portal::present_stored_file, the rule the local server serves by.
bool candidate_missing(const DownloadCandidate& candidate);

int managed_download_documents(const ManagerArgs& args);
int managed_normalize_ocr(const ManagerArgs& args);
int managed_classify_documents(const ManagerArgs& args);

}  // namespace quorvia::scan
