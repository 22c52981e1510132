// Writes minimal, valid PDF 1.4 files (catalog, pages, font, content streams and a
// correct cross-reference table) so the document store's extractors see genuine files.
#include "pdf_writer.h"

#include <cstdio>

#include "portal/common/text.h"

namespace quorvia::fixture {

namespace {

// Builds PDF files in memory as byte strings. Text lines are cut into pages of up to 48, and each
// page becomes one content stream. assemble() wraps the streams in numbered objects and notes
// where each object starts for the cross-reference table. Text and frame-only documents share that
// last step and differ in their streams and in whether a font is attached.
constexpr std::size_t LINES_PER_PAGE = 48;

// Parentheses delimit a PDF string and the backslash escapes inside it, so all three need a
// backslash; control characters turn into blanks.
std::string latin1_literal(const std::string& utf8) {
  std::string out;
  for (char32_t c : text::to_u32(utf8)) {
    if (c == U'(' || c == U')' || c == U'\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c == U'\u20AC') {
      out.push_back(static_cast<char>(0x80));  // WinAnsi euro sign
    } else if (c < 0x20) {
      out.push_back(' ');
    } else if (c <= 0xFF) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('?');
    }
  }
  return out;
}

// The push order must match the numbers used in references: page i is object 4 + 2i and its stream
// 5 + 2i, so two pages take 4 to 7.
std::string assemble(const std::vector<std::string>& page_streams, bool with_font) {
  // Object numbers: 1 catalog, 2 pages, 3 font, then per page: page object, content stream.
  std::vector<std::string> objects;
  std::string kids;
  for (std::size_t i = 0; i < page_streams.size(); ++i) kids += std::to_string(4 + 2 * i) + " 0 R ";
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(page_streams.size()) + " >>");
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  for (std::size_t i = 0; i < page_streams.size(); ++i) {
    std::string resources = with_font ? "/Resources << /Font << /F1 3 0 R >> >> " : "/Resources << >> ";
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] " + resources + "/Contents " +
                      std::to_string(5 + 2 * i) + " 0 R >>");
    objects.push_back("<< /Length " + std::to_string(page_streams[i].size()) + " >>\nstream\n" + page_streams[i] +
                      "\nendstream");
  }
  std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // Taken before the object is appended, since the table must point at its first byte.
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  std::size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    char line[32];
    // The format wants entries of exactly 20 bytes, hence the blank before the newline.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

}  // namespace

std::string pdf_with_text(const std::vector<std::string>& lines) {
  std::vector<std::string> streams;
  // The empty-streams test gives empty input one page; 100 lines make pages of 48, 48 and 4.
  for (std::size_t start = 0; start < lines.size() || streams.empty(); start += LINES_PER_PAGE) {
    std::string s = "BT\n/F1 11 Tf\n14 TL\n50 790 Td\n";
    for (std::size_t i = start; i < lines.size() && i < start + LINES_PER_PAGE; ++i) {
      s += "(" + latin1_literal(lines[i]) + ") Tj T*\n";
    }
    s += "ET";
    streams.push_back(std::move(s));
    if (lines.empty()) break;
  }
  return assemble(streams, true);
}

std::string pdf_without_text() {
  return assemble({"0.5 w\n40 40 515 762 re S\n60 600 m 535 600 l S"}, false);
}

}  // namespace quorvia::fixture
