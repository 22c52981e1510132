// The content of the fixture portal: pages keyed by their script and main key, and
// the files behind getfile.php. Content comes from a folder of hand-written fixture
// pages (with an optional manifest) or from the generator, which synthesises a whole
// portal of N sessions with calendars, agendas, topic pages, attendance tabs,
// persons and PDF files with German text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "portal/common/url.h"

namespace quorvia::fixture {

struct Page {
  std::string body;
  std::string content_type = "text/html; charset=UTF-8";
  int status = 200;
};

struct FileEntry {
  std::string bytes;                   // used when neither PDF variant is asked for
  std::vector<std::string> pdf_lines;  // a PDF with this text layer, built on request
  bool pdf_blank = false;              // a PDF without text layer
  std::string filename;
  std::string content_type = "application/pdf";
  // How Content-Disposition names the file: "both" (filename= and filename*=UTF-8''),
  // "plain" (filename= only), "utf8" (filename*= only), "none" (no header).
  std::string disposition = "both";
  std::string materialise() const;
};

// "si0057_812", "kp0050_77_wp4", "si0040_2024_03", "info": the stem under which a page is kept.
std::string page_stem(const std::string& script, const text::QueryValues& query);

class Site {
 public:
  // Reads every *.html of `root` (stem = file name) and the optional manifest portal.json.
  void load_folder(const std::filesystem::path& root);
  // Synthesises a portal of `sessions` sessions, beginning in January of `start_year`.
  void generate(int sessions, int start_year);

  const Page* page(const std::string& stem) const;
  const FileEntry* file(std::int64_t id) const;
  std::size_t page_count() const { return pages_.size(); }
  std::size_t file_count() const { return files_.size(); }

 private:
  std::map<std::string, Page> pages_;
  std::map<std::int64_t, FileEntry> files_;
};

}  // namespace quorvia::fixture
