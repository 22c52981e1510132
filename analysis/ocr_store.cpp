// Store of normalised document texts. The tables arrive with the normalisation store.
#include "analysis/ocr_normalization.h"

#include "portal/store/db.h"

namespace quorvia::analysis {

void ensure_ocr_schema(portal::Connection&) {}

std::optional<NormalizationResult> normalize_document_by_id(portal::Connection&, long long,
                                                            const std::filesystem::path&, const std::string&, bool,
                                                            const std::optional<std::string>&) {
  return std::nullopt;
}

}  // namespace quorvia::analysis
