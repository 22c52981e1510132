// Tiny PDF writer of the fixture portal: one-page documents with a real text layer
// (Helvetica, WinAnsi, so German umlauts survive text extraction) or without any
// text at all (a drawn frame only), like a scanned page.
#pragma once

#include <string>
#include <vector>

namespace quorvia::fixture {

// A PDF whose pages carry `lines` as extractable text (UTF-8 in; characters outside
// Latin-1 become "?"). About 48 lines go on one page; more lines make more pages.
std::string pdf_with_text(const std::vector<std::string>& lines);
// A one-page PDF without any text layer.
std::string pdf_without_text();

}  // namespace quorvia::fixture
