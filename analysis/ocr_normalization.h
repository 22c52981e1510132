// Line-end hyphen normalisation of document texts and its store.
#pragma once

namespace quorvia::portal { class Connection; }

namespace quorvia::analysis {

// Creates the OCR tables when missing (commits an open transaction first).
void ensure_ocr_schema(portal::Connection& con);

}  // namespace quorvia::analysis
