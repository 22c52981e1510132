// The PDF reader as a module of its own, loaded the first time a PDF is read: Poppler and the
// twenty libraries behind it are then mapped only by the programs and runs that read PDFs,
// not by every start of a command that searches or prints a status. The interface is plain C
// so the module shares no C++ state with the program.
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

namespace {

// The smallest document the reader accepts: one empty page.
constexpr char KEEPALIVE_PDF[] =
    "%PDF-1.4\n"
    "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
    "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n"
    "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>\nendobj\n"
    "trailer\n<< /Root 1 0 R >>\n%%EOF\n";

// The document held for the whole process (see prepare_reader). A global whose store the
// optimiser keeps: a leak checker (an AddressSanitizer build) then sees the document held,
// not lost, and a run that read a PDF does not end with a leak report and exit code 1.
poppler::document* volatile held_document = nullptr;

void prepare_reader() {
  static std::once_flag prepared;
  std::call_once(prepared, [] {
    // Poppler's warnings about damaged files are noise for a scan log.
    poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
    // Poppler builds its global tables (fonts, character maps) when the first document
    // opens and drops them when the last one closes, which made every file of a scan
    // pay about a millisecond for them. One document held for the whole process keeps
    // them built. It is never freed on purpose.
    held_document =
        poppler::document::load_from_raw_data(KEEPALIVE_PDF, static_cast<int>(sizeof KEEPALIVE_PDF - 1));
  });
}

std::string text_of_document(poppler::document* loaded, std::size_t max_text) {
  std::unique_ptr<poppler::document> document(loaded);
  if (!document || document->is_locked()) return "";
  std::string out;
  const int pages = document->pages();
  for (int i = 0; i < pages && out.size() <= max_text; ++i) {
    if (i > 0) out += "\n";
    std::unique_ptr<poppler::page> page(document->create_page(i));
    if (!page) continue;
    poppler::byte_array bytes = page->text().to_utf8();
    out.append(bytes.begin(), bytes.end());
  }
  return out;
}

char* copy_out(const std::string& text, std::size_t* size) {
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (!out) return nullptr;
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  *size = text.size();
  return out;
}

}  // namespace

extern "C" {

// The text of the PDF at `path`, its pages joined by line ends, as raw UTF-8 from the
// reader; no further page is read once the text holds more than `max_text` bytes (the
// caller cuts it). The file is read where it lies, never copied into memory whole. Returns
// a buffer to hand back to quorvia_pdf_reader_free, or null when the file can't be read
// (the caller then tries its other extractor).
__attribute__((visibility("default"))) char* quorvia_pdf_reader_text(const char* path, std::size_t max_text,
                                                                    std::size_t* out_size) {
  prepare_reader();
  try {
    return copy_out(text_of_document(poppler::document::load_from_file(path), max_text), out_size);
  } catch (...) {
    return nullptr;
  }
}

__attribute__((visibility("default"))) void quorvia_pdf_reader_free(char* text) { std::free(text); }

}  // extern "C"
