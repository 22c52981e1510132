// Store of normalised document texts. The tables arrive with the normalisation store.
#include "analysis/ocr_normalization.h"

#include "portal/db.h"

namespace quorvia::analysis {

void ensure_ocr_schema(portal::Connection&) {}

}  // namespace quorvia::analysis
