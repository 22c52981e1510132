// The local session page of a large session: 40 PDFs of about 80 KB text each, minutes
// of about 200 KB with twenty agenda items and their votes, previews off. Target: under
// 200 ms per build.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "portal/store/db.h"
#include "portal/store/settings.h"
#include "support/temp_project.h"
#include "tools/build_session_cache_page.h"

namespace {

using quorvia::portal::Params;

// Fills a temporary project with one session and times build_page on it. document_text and
// minutes_text produce the long texts, project() stores them together with the agenda items and
// appearances, and BM_SessionPageBuild then builds the same page again and again. The project is
// created once and kept until the program ends, because the page builder reads from its folder and
// database.
constexpr int DOCUMENTS = 40;
// Used for the agenda rows, the sections of the minutes and the spread of the attachments, so that
// their numbers stay in step.
constexpr int TOPS = 20;

std::string paragraph(int n) {
  return "Die Verwaltung erläutert den Sachstand zu Punkt " + std::to_string(n) +
         ". Nach kurzer Aussprache wird festgestellt, dass die Kosten im Haushalt veranschlagt sind "
         "und die Maßnahme im laufenden Jahr umgesetzt werden kann. Frau Schäfer fragt nach dem Zeitplan.\n";
}

std::string document_text(int id) {
  std::string text = "Beschlussvorlage " + std::to_string(id) + "\nSachverhalt:\n";
  // Grows by whole paragraphs and stops after the one that crosses 80 KB, so the text ends on a
  // line break.
  for (int i = 0; text.size() < 80 * 1024; ++i) text += paragraph(i);
  return text;
}

// Lists all agenda items first and then repeats each heading with its discussion and a vote line.
// The headings use the same wording as the titles that project() stores in agenda_items.
std::string minutes_text() {
  std::string text = "Niederschrift\nTagesordnung:\n";
  for (int t = 1; t <= TOPS; ++t) text += std::to_string(t) + ". Beratung über Vorhaben " + std::to_string(t) + "\n";
  // 204,800 / 20 = 10,240 bytes for the discussion of each item.
  const std::size_t per_top = 200 * 1024 / TOPS;
  for (int t = 1; t <= TOPS; ++t) {
    text += std::to_string(t) + ". Beratung über Vorhaben " + std::to_string(t) + "\n";
    // Measured after the heading is written, so headings and vote lines come on top of the 200 KB.
    const std::size_t end = text.size() + per_top;
    for (int i = 0; text.size() < end; ++i) text += paragraph(i);
    text += "Abstimmungsergebnis: Ja: 11 Nein: 2 Enthaltungen: 1\n";
  }
  return text;
}

struct Project {
  std::unique_ptr<quorvia::test_support::TempProject> project;
};

// The lambda runs on the first call only. Holding the temporary project through a pointer lets it
// move into the static object while its address stays the same.
Project& project() {
  static Project p = [] {
    Project out;
    out.project = std::make_unique<quorvia::test_support::TempProject>();
    auto con = out.project->connect();
    con.execute(
        "INSERT INTO sessions (id, url, committee, session_date, start_time, end_time, first_seen_at, last_seen_at) "
        "VALUES (1, 'https://example.org/si0057.php?__ksinr=1', 'Gemeindevertretung', '2024-05-01', '19:00', "
        "'22:15', 'x', 'x')");
    // Items get the ids 101 to 120 and the numbers "Ö 1" to "Ö 20".
    for (int t = 1; t <= TOPS; ++t) {
      con.execute(
          "INSERT INTO agenda_items (id, session_id, sort_order, top_no, title, detail_text, first_seen_at, "
          "last_seen_at) VALUES (?, 1, ?, ?, ?, '', 'x', 'x')",
          Params{static_cast<long long>(100 + t), static_cast<long long>(t), "Ö " + std::to_string(t),
                 "Beratung über Vorhaben " + std::to_string(t)});
    }
    // The bound is inclusive: 0 to 39 are attachments and the extra pass, d = 40, stores the
    // minutes under id 1040.
    for (int d = 0; d <= DOCUMENTS; ++d) {
      const bool minutes = d == DOCUMENTS;
      const long long id = 1000 + d;
      const std::string text = minutes ? minutes_text() : document_text(d);
      con.execute(
          "INSERT INTO documents (id, url, title, filename, content_type, size_bytes, text, first_seen_at, "
          "last_seen_at) VALUES (?, ?, ?, ?, 'application/pdf', ?, ?, 'x', 'x')",
          Params{id, "https://example.org/getfile.php?id=" + std::to_string(id),
                 minutes ? std::string("Niederschrift") : "Vorlage " + std::to_string(d),
                 "dokument_" + std::to_string(id) + ".pdf", static_cast<long long>(text.size()), text});
      // d % 20 + 1 gives two attachments to each item: d = 0 and d = 20 both go to "Ö 1". The
      // minutes get an empty value instead, as they belong to the session as a whole.
      con.execute(
          "INSERT INTO document_appearances (appearance_key, document_id, session_id, agenda_top, kind, title, url, "
          "first_seen_at, last_seen_at) VALUES (?, ?, 1, ?, ?, ?, ?, 'x', 'x')",
          Params{"a" + std::to_string(id), id,
                 minutes ? Params::value_type{} : Params::value_type{"Ö " + std::to_string(d % TOPS + 1)},
                 minutes ? "Niederschrift" : "Vorlage", "Dokument " + std::to_string(id),
                 "https://example.org/a" + std::to_string(id)});
    }
    // build_page receives only the path of the database, so the rows must be committed before it
    // can read them.
    con.commit();
    return out;
  }();
  return p;
}

void BM_SessionPageBuild(benchmark::State& state) {
  // Fetched before the options are set and the loop starts, which keeps the filling of the
  // database out of the timing.
  auto& p = project();
  quorvia::tools::SessionPageOptions options;
  options.project_root = p.project->root();
  options.db_path = quorvia::portal::DB_PATH();
  // With previews and cache cleanup off, the time is that of building the page itself.
  options.render_previews = false;
  options.cleanup_cache = false;
  for (auto _ : state) {
    benchmark::DoNotOptimize(quorvia::tools::build_page(1, options));
  }
}
// The library repeats the build until at least two seconds are measured, so the number of
// iterations depends on the machine.
BENCHMARK(BM_SessionPageBuild)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
