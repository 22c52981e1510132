// Throughput of the document classifier over a full pass of synthetic council documents: proposals
// with subject lines, plan documents, budgets, statutes, minutes (excluded) and texts that only the
// weak context classifies. Reported as documents per second on one core. The second benchmark runs
// the forced full pass of the classification chain (classification, planning cases, evaluations,
// credit figures) over the same 20,000 documents stored in a project database.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "analysis/document_subjects/document_subjects.h"
#include "portal/store/db.h"
#include "support/temp_project.h"

namespace qa = quorvia::analysis;

namespace {

// Times the document classifier in two settings on the same generated documents.
// synthetic_documents() derives each input from its index alone, so every run sees identical data.
// BM_ClassifyDocuments hands the inputs straight to classify_document() in memory, while
// BM_RefreshDocumentSubjectsForced writes them to a temporary project through store_documents(),
// runs one untimed refresh and then times forced ones. Both rates multiply the iterations by this
// count, so it must stay the number of documents generated.
constexpr int DOCUMENT_COUNT = 20000;

// Appends whole sentences in rotation until the text has at least `chars` bytes, so it may
// overshoot by part of a sentence. The seed picks the first one: seed 8 starts at index 8 % 6 = 2.
std::string filler(int seed, std::size_t chars) {
  static const std::vector<std::string> sentences = {
      "Die Gemeindevertretung hat in ihrer Sitzung die Angelegenheit beraten. ",
      "Der Ausschuss empfiehlt die Annahme der Vorlage in der vorliegenden Fassung. ",
      "Die Kosten der Maßnahme werden aus dem laufenden Haushalt gedeckt.\n",
      "Gemäß § 5 der Kommunalverfassung ist die Zustimmung erforderlich. ",
      "Die Straßenbeleuchtung in der Dorfstraße wird erneuert.\n",
      "Über die Einwendungen der Bürgerinnen und Bürger wurde ausführlich gesprochen. ",
  };
  std::string text;
  int i = seed;
  while (text.size() < chars) text += sentences[static_cast<std::size_t>(i++) % sentences.size()];
  return text;
}

std::vector<qa::ClassificationInput> synthetic_documents() {
  std::vector<qa::ClassificationInput> docs;
  docs.reserve(DOCUMENT_COUNT);
  for (int i = 0; i < DOCUMENT_COUNT; ++i) {
    qa::ClassificationInput d;
    d.id = i;
    // Not a real hash, only a value that differs for every document. The largest product, 19,999 *
    // 7,919 = 158,372,081, still fits an int.
    d.sha256 = std::to_string(i * 7919);
    d.text_extracted_at = "2024-05-01T10:00:00+02:00";
    const std::string n = std::to_string(i % 90 + 1);
    // Size and document shape both hang on i % 8, so each shape has one fixed size: case 0 gets
    // 4,000 bytes of filler, case 5 gets 19,000.
    const std::size_t size = 4000 + static_cast<std::size_t>(i % 8) * 3000;  // 4,000 to 25,000 bytes
    switch (i % 8) {
      case 0:
        d.title = "Beschlussvorlage BV/" + n;
        d.filename = "bv_" + n + ".pdf";
        d.text = "Beschlussvorlage\nBetreff: Satzungsbeschluss zum Bebauungsplan Nr. " + n +
                 " \"Am Mühlenteich\"\nSachdarstellung:\n" + filler(i, size);
        d.agenda_titles = "Bebauungsplan Nr. " + n + " - Satzungsbeschluss";
        break;
      case 1:
        d.title = n + ". Änderung des Flächennutzungsplanes - Begründung";
        d.filename = "fnp_aend_" + n + "_begruendung.pdf";
        d.text = filler(i, size);
        d.appearance_titles = "Begründung\nPlanzeichnung";
        d.appearance_kinds = "Vorlage";
        break;
      case 2:
        d.title = "Haushaltssatzung " + std::to_string(2000 + i % 25);
        d.filename = "haushalt.pdf";
        d.text = "Bezeichnung der Vorlage: Haushaltssatzung und Haushaltsplan der Gemeinde\nAnlagen: 3\n" +
                 filler(i, size);
        break;
      case 3:
        d.title = "Niederschrift Gemeindevertretung";
        d.filename = "niederschrift.pdf";
        d.text = filler(i, size);
        break;
      case 4:
        d.title = "Anlage " + n;
        d.filename = "anlage" + n + ".pdf";
        d.text = "Seite 1\nWirtschaftsplan des Eigenbetriebs Wasser\n" + filler(i, size);
        break;
      case 5:
        d.title = "Vorlage " + n;
        d.filename = "vorlage.pdf";
        // Here the subject line follows 19,000 bytes of filler, whereas the other shapes that have
        // one carry it at the start of the text.
        d.text = filler(i, size) + "\nBeratungsgegenstand: Neufassung der Gebührensatzung Abwasser\nProdukt 5380\n";
        d.agenda_titles = "Gebührensatzung Abwasser";
        break;
      case 6:
        d.title = "Stellungnahme";
        d.filename = "stellungnahme.pdf";
        d.text = filler(i, size);  // matches nothing anywhere
        break;
      default:
        d.title = "Jahresabschluss " + std::to_string(2000 + i % 25) + " Entwurf";
        d.filename = "ja.pdf";
        d.text = "Gegenstand der Vorlage: Feststellung des Jahresabschlusses\nBeschlussvorschlag:\n" + filler(i, size);
        d.agenda_titles = "Jahresabschluss";
        break;
    }
    docs.push_back(std::move(d));
  }
  return docs;
}

void BM_ClassifyDocuments(benchmark::State& state) {
  const auto docs = synthetic_documents();
  std::size_t records = 0;
  for (auto _ : state) {
    for (const auto& d : docs) {
      auto result = qa::classify_document(d);
      records += result.classifications.size();
      benchmark::DoNotOptimize(result);
    }
  }
  // The rate divides by CPU time, the library's default, so it describes one core. Two iterations
  // count as 40,000 documents.
  state.counters["documents/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * DOCUMENT_COUNT, benchmark::Counter::kIsRate);
  state.counters["records/pass"] = static_cast<double>(records) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ClassifyDocuments)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void store_documents(quorvia::portal::Connection& con, const std::vector<qa::ClassificationInput>& docs) {
  constexpr int SESSIONS = 400;
  for (int s = 0; s < SESSIONS; ++s) {
    // Months run only from 1 to 9, which is why a fixed "0" precedes them. Session s = 20 gets the
    // date 2015-03-15.
    con.execute("INSERT INTO sessions (id, url, mandant, committee, session_date, first_seen_at, last_seen_at) "
                "VALUES (?, ?, ?, 'Gemeindevertretung', ?, 't', 't')",
                {s + 1, "s" + std::to_string(s), "Gemeinde " + std::to_string(s % 12),
                 std::to_string(2010 + s % 15) + "-0" + std::to_string(1 + s % 9) + "-15"});
  }
  for (const auto& d : docs) {
    // The inputs count from 0, the rows from 1.
    const long long id = d.id + 1;
    con.execute("INSERT INTO documents (id, url, title, filename, local_path, content_type, sha256, text, text_status, "
                "text_extracted_at, first_seen_at, last_seen_at) VALUES (?, ?, ?, ?, ?, 'application/pdf', ?, ?, "
                "'builtin', ?, 't', 't')",
                {id, "u" + std::to_string(id), d.title, d.filename, "data/documents/" + std::to_string(id) + ".pdf",
                 d.sha256, d.text, d.text_extracted_at});
    // Documents are dealt round the sessions, 50 to each; document 400 lands in session 1. The
    // agenda and appearance titles of the inputs are not stored, so the stored documents offer
    // less context than those in memory.
    con.execute("INSERT INTO document_appearances (appearance_key, document_id, session_id, url, kind, title, "
                "first_seen_at, last_seen_at) VALUES (?, ?, ?, 'x', 'Vorlage', ?, 't', 't')",
                {"a" + std::to_string(id), id, static_cast<long long>(id % SESSIONS + 1), d.title});
  }
  con.commit();
}

void BM_RefreshDocumentSubjectsForced(benchmark::State& state) {
  quorvia::test_support::TempProject project;
  auto con = project.connect();
  store_documents(con, synthetic_documents());
  // This untimed pass classifies everything once, so the timed passes replace existing results
  // instead of filling empty tables.
  qa::refresh_document_subjects(con, "2025-01-01T00:00:00+01:00");
  con.commit();
  qa::SubjectRefreshResult result;
  for (auto _ : state) {
    result = qa::refresh_document_subjects(con, "2025-01-02T00:00:00+01:00", true);
    // The commit lies inside the timed loop, so writing the results to the file counts as part of
    // a pass.
    con.commit();
  }
  state.counters["documents/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * DOCUMENT_COUNT, benchmark::Counter::kIsRate);
  state.counters["classifications"] = static_cast<double>(result.classifications);
  state.counters["entities"] = static_cast<double>(result.evaluation_entities);
  state.counters["credit_documents"] = static_cast<double>(result.credit_documents);
}
// With a fixed iteration count the library calls the function once. Otherwise it would call it
// again to find a count, storing all documents anew each time.
BENCHMARK(BM_RefreshDocumentSubjectsForced)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

}  // namespace
