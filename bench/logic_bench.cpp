// The contradiction engine over a synthetic project of 10,000 sessions with 50,000
// documents (QUORVIA_BENCH_SESSIONS overrides the session count; five documents per
// session), with attendance, absences and one vote per minutes document. Measured:
// the full run from an empty cache (target under 60 s) and the run after one
// document changed (target under 1 s).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "analysis/quorvia_logic/quorvia_logic.h"
#include "portal/store/db.h"
#include "support/temp_project.h"

namespace {

using quorvia::portal::Connection;

// Measures the contradiction engine on one synthetic database that both benchmarks share.
// project() builds it on the first call and keeps it until the program ends. BM_LogicFullRun
// empties the engine's cache and result tables outside the timed part and then times one complete
// run. BM_LogicOneChangedDocument first brings the cache up to date and then, in each iteration,
// touches a single document before timing the next run.
const char* const TEXTS[] = {
    "Niederschrift über die Sitzung des Gemeinderates am Dienstag, dem 05.03.2024. Beginn: 19.00 Uhr. "
    "Der Vorsitzende stellt die Beschlussfähigkeit fest. Die Maßnahme ist erforderlich. ",
    "Beschlussvorlage. Sachverhalt: Die Verwaltung schlägt vor, den Beschluss wie folgt zu fassen. Es entstehen "
    "keine Kosten. Der Zuschuss beträgt 12.500 EUR. Stellungnahmen bis zum 01.02.2024. ",
    "Einladung zur Sitzung am Montag, dem 12.03.2024, 18:00 Uhr, im Rathaus. Tagesordnung siehe Anlage. ",
    "Bekanntmachung. Die Satzung tritt am Tag nach der Bekanntmachung in Kraft. Innerhalb von vier Wochen nach "
    "Beschlussfassung ist der Plan auszulegen. ",
    "Anlage zur Vorlage. Die Haushaltsmittel stehen im Haushaltsjahr 2024 zur Verfügung. Der Ausschuss hat die "
    "Vorlage ohne Aussprache zur Kenntnis genommen. ",
};

struct Project {
  std::unique_ptr<quorvia::test_support::TempProject> project;
  int sessions = 0;
};

// The static local is built on the first call, which both benchmarks make before their timed loop,
// so the build never enters a measurement.
Project& project() {
  static Project p = [] {
    Project out;
    const char* env = std::getenv("QUORVIA_BENCH_SESSIONS");
    out.sessions = env ? std::atoi(env) : 10000;
    out.project = std::make_unique<quorvia::test_support::TempProject>();
    Connection con = out.project->connect();
    std::string filler;
    for (int i = 0; i < 12; ++i) filler += "Zu diesem Punkt liegen keine weiteren Wortmeldungen vor und es wird beraten. ";
    for (int s = 1; s <= out.sessions; ++s) {
      // Months below 10 get a leading zero and the days run from 10 to 18, so each date is valid:
      // s = 20 gives 2024-09-12, s = 11 gives 2024-12-12.
      const std::string date = "2024-" + std::string(s % 12 < 9 ? "0" : "") + std::to_string(s % 12 + 1) + "-1" +
                               std::to_string(s % 9);
      con.execute(
          "INSERT INTO sessions (id, url, session_date, publication_date, start_time, end_time, session_label, mandant, "
          "committee, raw_text, first_seen_at, last_seen_at) VALUES (?, ?, ?, ?, '19:00', '21:30', 'GV', 'Ostrel', "
          "'Gemeinderat', ?, 't', 't')",
          {s, "s" + std::to_string(s), date, date, "Sitzung am " + date + ". " + filler});
      for (int p = 0; p < 10; ++p)
        con.execute(
            "INSERT INTO session_attendance (attendance_key, session_id, sort_order, person_name, source_url, "
            "first_seen_at, last_seen_at) VALUES (?, ?, ?, ?, 'a', 't', 't')",
            {std::to_string(s) + "-" + std::to_string(p), s, p, "Person " + std::string(1, static_cast<char>('A' + p))});
      for (int d = 0; d < 5; ++d) {
        // Ten numbers are set aside per session and five used, so ids never collide: session 1
        // owns 10 to 14, session 2 owns 20 to 24.
        const int id = s * 10 + d;
        // The texts name fixed dates. The minutes speak of 05.03.2024 while sessions fall on days
        // 10 to 18, so no minutes text agrees with its session's date.
        con.execute(
            "INSERT INTO documents (id, url, text, sha256, text_extracted_at, first_seen_at, last_seen_at) "
            "VALUES (?, ?, ?, ?, 't', 't', 't')",
            {id, "d" + std::to_string(id), std::string(TEXTS[d]) + filler + filler, "h" + std::to_string(id)});
        con.execute(
            "INSERT INTO document_appearances (appearance_key, document_id, session_id, kind, title, url, "
            "first_seen_at, last_seen_at) VALUES (?, ?, ?, ?, 'Titel', ?, 't', 't')",
            {"a" + std::to_string(id), id, s, d == 0 ? "Niederschrift" : "Vorlage", "d" + std::to_string(id)});
        // The figures disagree on purpose of the data: 9 yes and 2 no votes make 11 against an
        // attendance of 10, and the evidence says "einstimmig" despite the no votes.
        if (d == 0)
          con.execute(
              "INSERT INTO vote_results (vote_key, session_id, document_id, vote_index, yes_votes, no_votes, "
              "abstain_votes, attendance_count, eligible_attendance_count, evidence_text, extraction_status, "
              "confidence, extracted_at) VALUES (?, ?, ?, 1, 9, 2, 0, 10, 10, 'Abstimmungsergebnis: Ja: 9 Nein: 2 "
              "Enthaltungen: 0 einstimmig', 'Vollständig erkannt', 'Mittel', 't')",
              {"v" + std::to_string(id), s, id});
      }
      if (s % 100 == 0) con.commit();
    }
    // Stores the sessions after the last full hundred; with 250 sessions these are the final 50.
    con.commit();
    return out;
  }();
  return p;
}

void BM_LogicFullRun(benchmark::State& state) {
  Project& p = project();
  Connection con = p.project->connect(false);
  std::int64_t found = 0;
  for (auto _ : state) {
    state.PauseTiming();
    con.execute("DELETE FROM logical_scan_cache");
    con.execute("DELETE FROM logical_contradictions");
    con.execute("DELETE FROM deadline_checks");
    // Committed while the clock is paused, so neither the deletions nor their write to the file is
    // timed.
    con.commit();
    state.ResumeTiming();
    found = quorvia::analysis::refresh_logical_contradictions(con, "2024-04-01T00:00:00+02:00");
  }
  state.counters["sessions"] = p.sessions;
  state.counters["findings"] = static_cast<double>(found);
}
BENCHMARK(BM_LogicFullRun)->Unit(benchmark::kSecond)->Iterations(1);

void BM_LogicOneChangedDocument(benchmark::State& state) {
  Project& p = project();
  Connection con = p.project->connect(false);
  // Fills the cache even when this benchmark runs alone; without it the first iteration would time
  // a full run.
  quorvia::analysis::refresh_logical_contradictions(con, "2024-04-01T00:00:00+02:00");
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Document 10 is the minutes of session 1. The value differs in each round ("r1", "r2", ...),
    // so every iteration has a real change to find, although the text itself stays the same.
    con.execute("UPDATE documents SET text_extracted_at = ? WHERE id = 10", {"r" + std::to_string(++round)});
    con.commit();
    state.ResumeTiming();
    quorvia::analysis::refresh_logical_contradictions(con, "2024-04-02T00:00:00+02:00");
  }
}
BENCHMARK(BM_LogicOneChangedDocument)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
