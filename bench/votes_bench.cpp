// The vote rebuild over synthetic minutes: 5,000 documents of about 60 KB each
// (QUORVIA_BENCH_DOCS overrides the count), every one with its session, agenda
// items, attendance and some fifteen votes in the forms real minutes use. The
// project is built once; each iteration rebuilds vote_results in full. Reported:
// bytes of minutes text per second (target: at least 20 MB/s).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>

#include "analysis/quorvia_votes/quorvia_votes.h"
#include "portal/store/db.h"
#include "support/temp_project.h"

namespace {

using quorvia::portal::Connection;

// Drawn with rng() % 7, so the modulus has to follow the number of entries. Two entries disturb
// the text on purpose: one splits "bereitzustellen" with a hyphen and a line break, the last ends
// in CRLF while the rest of the text uses plain LF.
const char* const FILLER[] = {
    "Der Vorsitzende eröffnet die Beratung und erteilt der Verwaltung das Wort zur Erläuterung der Vorlage. ",
    "Herr Dr. Müller erläutert die Sitzungsvorlage anhand einer Präsentation und beantwortet Fragen aus dem Gremium. ",
    "Frau Schäfer weist darauf hin, dass die Kostenschätzung auf dem Stand der letzten Ausschreibung beruht. ",
    "Aus der Mitte des Ausschusses wird angeregt, die Anlieger frühzeitig über die geplanten Maßnahmen zu informieren. ",
    "Es folgt eine ausführliche Aussprache über die Verkehrsführung im Bereich der Grundschule und des Kindergartens. ",
    "Die Verwaltung wird beauftragt, die erforderlichen Haushaltsmittel im Rahmen der Fortschreibung bereit-\nzustellen. ",
    "Zu diesem Tagesordnungspunkt liegen keine weiteren Wortmeldungen vor.\r\n",
};

// Drawn with rng() % 5. The forms differ in what a parser has to cope with: labelled digits,
// unanimity without counts, digits before the label, and a keyword broken across two lines with
// its counts written as words. Where all three counts are given they add up to 14, the number of
// attendees inserted per session: 11+2+1, 9+3+2 and 12+0+2.
const char* const RESULTS[] = {
    "Abstimmungsergebnis: Ja: 11 Nein: 2 Enthaltungen: 1",
    "Abstimmungsergebnis: einstimmig",
    "Abstimmungsergebnis: einstimmig bei einer Enthaltung",
    "Abstimmungsergebnis: 9 Ja-Stimmen, 3 Nein-Stimmen, 2 Stimmenthaltungen",
    "Abstimmungs-\nergebnis: Ja: zwölf Nein: keine Enthaltungen: zwei",
};

const char* const TOPICS[] = {
    "Haushaltssatzung und Haushaltsplan für das Haushaltsjahr",
    "Bebauungsplan Nr. 12 Am Mühlenbach, Aufstellungsbeschluss",
    "Satzung über die Erhebung von Gebühren für die Kindertagesstätten",
    "Vergabe der Bauleistungen für die Sanierung der Grundschule",
    "Antrag der Fraktion auf Einrichtung eines Jugendbeirates",
    "Jahresabschluss des Eigenbetriebes Wasserversorgung",
    "Bestellung des Wahlvorstandes",
    "Mitteilungen des Bürgermeisters und Anfragen",
};

// Owns the temporary project for as long as the program runs; bytes sums the minutes texts alone
// and is the basis of the reported throughput.
struct Project {
  std::unique_ptr<quorvia::test_support::TempProject> project;
  std::int64_t bytes = 0;
  int documents = 0;
};

// The static is filled by the lambda on the first call, and later calls return the same object, so
// the costly set-up happens once per process however often the benchmark function is entered.
Project& project() {
  static Project p = [] {
    Project out;
    const char* env = std::getenv("QUORVIA_BENCH_DOCS");
    // atoi yields 0 for text without a leading number; the loop then inserts nothing and bytes
    // stays 0.
    out.documents = env ? std::atoi(env) : 5000;
    out.project = std::make_unique<quorvia::test_support::TempProject>();
    Connection con = out.project->connect();
    // A fixed seed makes the minutes identical from run to run for the same document count, which
    // keeps timings comparable.
    std::mt19937 rng(7);
    for (int s = 0; s < out.documents; ++s) {
      con.execute("INSERT INTO sessions (id, url, first_seen_at, last_seen_at) VALUES (?, ?, 't', 't')",
                  {s + 1, "s" + std::to_string(s)});
      // The key joins session and person, such as "0-13", so it stays unique although the same
      // fourteen names recur in every session.
      for (int p = 0; p < 14; ++p)
        con.execute(
            "INSERT INTO session_attendance (attendance_key, session_id, sort_order, group_name, person_name, "
            "collaboration_type, source_url, first_seen_at, last_seen_at) VALUES (?, ?, ?, 'Mitglieder', ?, "
            "'stimmberechtigtes Mitglied', 'a', 't', 't')",
            {std::to_string(s) + "-" + std::to_string(p), s + 1, p, "Person " + std::to_string(p)});
      std::string text = "Niederschrift über die Sitzung des Gemeinderates\n";
      int top = 0;
      // The size is tested before each agenda item, so a text ends with a whole item and runs
      // somewhat past 60,000 bytes.
      while (text.size() < 60'000) {
        ++top;
        // Adding s shifts the starting topic per session: session 0 begins with TOPICS[1], session
        // 1 with TOPICS[2]. The appended number keeps titles distinct within a session once the
        // eight topics repeat.
        const std::string title = TOPICS[(s + top) % 8] + std::string(" ") + std::to_string(top);
        con.execute(
            "INSERT INTO agenda_items (session_id, sort_order, top_no, title, first_seen_at, last_seen_at) "
            "VALUES (?, ?, ?, ?, 't', 't')",
            {s + 1, top, "Ö " + std::to_string(top), title});
        // The heading repeats the title of the row just inserted, but writes "TOP 3" where the row
        // has "Ö 3".
        text += "TOP " + std::to_string(top) + " " + title + "\n";
        for (int k = 0; k < 20; ++k) text += FILLER[rng() % 7];
        text += "Beschluss: Der Gemeinderat beschließt wie vorgeschlagen.\n";
        text += RESULTS[rng() % 5];
        text += "\n";
      }
      con.execute("INSERT INTO documents (id, url, text, first_seen_at, last_seen_at) VALUES (?, ?, ?, 't', 't')",
                  {s + 1, "d" + std::to_string(s), text});
      con.execute(
          "INSERT INTO document_appearances (appearance_key, document_id, session_id, kind, title, url, "
          "first_seen_at, last_seen_at) VALUES (?, ?, ?, 'Niederschrift', 'Niederschrift', ?, 't', 't')",
          {"a" + std::to_string(s), s + 1, s + 1, "d" + std::to_string(s)});
      out.bytes += static_cast<std::int64_t>(text.size());
    }
    // The benchmark opens a connection of its own, which would not see rows left uncommitted here.
    con.commit();
    return out;
  }();
  return p;
}

void BM_VoteRebuild(benchmark::State& state) {
  // Fetched before the timing loop, so building the project is not measured.
  Project& p = project();
  Connection con = p.project->connect(false);
  std::int64_t votes = 0;
  // Each pass overwrites votes, so the counter shows the result of the last rebuild rather than a
  // sum.
  for (auto _ : state) votes = quorvia::analysis::refresh_vote_results(con, "2024-01-01T00:00:00+01:00");
  state.SetBytesProcessed(state.iterations() * p.bytes);
  state.counters["documents"] = p.documents;
  state.counters["votes"] = static_cast<double>(votes);
}
BENCHMARK(BM_VoteRebuild)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
