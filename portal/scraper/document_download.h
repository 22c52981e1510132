// One document's file fetched on demand, outside a scan: the desktop's and the scan
// manager's "download this document" (the bulk download of a document stock included).
#pragma once

#include <cstdint>
#include <filesystem>

#include "portal/common/progress.h"

namespace quorvia::portal {

class Connection;

// The local file of one document, downloaded on demand (streamed in 256 KiB pieces with
// progress) when it is not stored yet. German errors for an unknown document, a missing
// address or another project root; download failures as they come. No commit: a newly
// downloaded file is in place once the caller commits.
std::filesystem::path download_document_by_id(Connection& con, std::int64_t document_id,
                                              const std::filesystem::path& project_root,
                                              const Progress& progress = {});

}  // namespace quorvia::portal
