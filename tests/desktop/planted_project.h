// A small project with something in every tab, as a user sees it after a few scans: sessions
// of four mandants over two election periods with stored documents (budgets and annual
// accounts among them, so the subject and credit registers fill), attendance, current and
// historical memberships, votes with counts and due dates, logical findings, scan runs, links
// and saved report profiles. The window tests of the table layout and the screenshots read it.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "analysis/document_subjects/document_subjects.h"
#include "analysis/workflow_features/workflow_features.h"
#include "portal/common/files.h"
#include "portal/store/db.h"
#include "portal/store/record.h"
#include "support/read_rows.h"

namespace quorvia::desktop::testing {

// Fills one project through the given connection and writes a stub PDF under root for each
// document. Rows are derived from loop counters by modulo, with no clock or random source in the
// function, so two runs plant the same values. Sessions come first; documents, attendance, votes
// and findings then refer to them by number. The index modulo 4 ties a session's mandant, its
// committee and its block of ten people together. The register refresh comes last because it works
// from the stored documents. Ids and keys are fixed, so the tables must exist and not hold these
// rows yet.
inline void plant_reading_project(portal::Connection& con, const std::filesystem::path& root) {
  using portal::Param;
  const char* mandants[] = {"Amt Ostrel-Kelsand", "Gemeinde Ostrel", "Gemeinde Kelsand", "Gemeinde Brenow"};
  const char* committees[] = {"Gemeindevertretung", "Bauausschuss", "Hauptausschuss", "Finanzausschuss"};
  const char* given[] = {"Hans", "Anna", "Peter", "Maria", "Klaus", "Sabine", "Jürgen", "Petra", "Uwe", "Katrin"};
  const char* surnames[] = {"Meier", "Schulz", "Müller", "Krüger", "Lange", "Schröder", "Wolff", "Becker"};
  // The ones digit picks the given name and the tens digit the surname: person(13) is Maria
  // Schulz. Names repeat only from 80 on, and the calls below stay under 40, so each number there
  // stands for one distinct name. Numbers 10 to 19 form the block that goes with index 1 of
  // mandants and committees.
  auto person = [&](int n) { return std::string(given[n % 10]) + " " + surnames[(n / 10) % 8]; };
  // Expects a valid calendar day, as nothing is checked here. The callers keep the day at 28 or
  // below wherever the month varies with it, or at 13 for the scan runs, so February needs no
  // special case.
  auto date = [](int year, int month, int day) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
    return std::string(text);
  };
  const std::string seen = "2025-01-10T10:00:00+01:00";

  // The loops for sessions, documents, attendance and votes and the modulo in the findings depend
  // on this count. The note of the scan runs repeats 48 as plain text and has to be changed by
  // hand with it.
  constexpr int kSessions = 48;
  for (int id = 1; id <= kSessions; ++id) {
    // Integer division puts eight sessions in a year: ids 1 to 7 fall in 2017, 8 to 15 in 2018,
    // and 48 alone in 2023.
    const int year = 2017 + id / 8;
    const std::string committee = committees[id % 4];
    const int start = 17 * 60 + (id % 4) * 30;
    // Minutes since midnight, 55 to 244 after the start. Session 5 starts at 1050 (17:30) and ends
    // at 1050 + 55 + 185 = 1290 (21:30). The latest possible end is 22:34, so no session runs past
    // midnight.
    const int end = start + 55 + (id * 37) % 190;
    char from[8], to[8];
    std::snprintf(from, sizeof from, "%02d:%02d", start / 60, start % 60);
    std::snprintf(to, sizeof to, "%02d:%02d", end / 60 % 24, end % 60);
    // Every ninth session has a null end time, so readers also meet a session without a known
    // duration. The two-letter prefix of the label cuts bytes, not characters, which works because
    // all four committee names begin with plain ASCII letters.
    test_support::add_session(
        con, {.id = id,
              .mandant = mandants[id % 4],
              .committee = committee,
              .session_date = date(year, 1 + id % 12, 1 + (id * 7) % 28),
              .title = "Sitzung " + committee + " " + std::to_string(id),
              .session_label = committee.substr(0, 2) + "/" + std::to_string(year) + "/" + std::to_string(id),
              .room = id % 3 ? Param("Rathaus, Sitzungssaal") : Param("Schule Ostrel"),
              .start_time = std::string(from),
              .end_time = id % 9 ? Param(std::string(to)) : Param(nullptr),
              .first_seen_at = seen});
  }

  // Documents: minutes and invitations, and in every fourth session a budget statute or the
  // annual accounts with borrowing figures.
  auto store = [&](int id, int session, const std::string& title, const std::string& kind, const std::string& text) {
    // The same relative path goes into the row and, joined to root, onto the disk, so the two
    // agree. The file holds only a PDF header; the searchable text is given straight to the row
    // and is not read from the file.
    const std::string local = "data/documents/d" + std::to_string(id) + ".pdf";
    files::atomic_write(root / local, "%PDF-1.4\n");
    con.execute(
        "INSERT INTO documents (id, url, title, filename, local_path, content_type, sha256, text, text_extracted_at, "
        "publication_date, status, first_seen_at, last_seen_at) "
        "VALUES (?, ?, ?, ?, ?, 'application/pdf', 'sha', ?, 'x1', ?, 'active', ?, ?)",
        {id, "https://portal.example/sessionnet/bi/getfile.php?id=" + std::to_string(id), title,
         "d" + std::to_string(id) + ".pdf", local, text, date(2018 + id % 7, 1 + id % 12, 1 + id % 28), seen, seen});
    // One appearance per document, keyed by its id. This row, not the one in documents, carries
    // the session and the kind.
    con.execute(
        "INSERT INTO document_appearances (appearance_key, document_id, session_id, url, kind, title, first_seen_at, "
        "last_seen_at) VALUES (?, ?, ?, 'u', ?, ?, ?, ?)",
        {"a" + std::to_string(id), id, session, kind, title, seen, seen});
  };
  // Runs on across sessions and is raised before each call, so ids have no gaps: session 4 gets 7
  // to 10, session 6 gets 13 to 15. In all 96 + 24 + 8 = 128 documents are stored.
  int document = 0;
  for (int session = 1; session <= kSessions; ++session) {
    store(++document, session, "Einladung zur Sitzung " + std::to_string(session), "Einladung",
          "Einladung zur Sitzung mit Tagesordnung.");
    store(++document, session, "Niederschrift der Sitzung " + std::to_string(session), "Niederschrift",
          "Niederschrift über die öffentliche Sitzung. Abstimmungsergebnis: Ja 9 Nein 2 Enthaltungen 1");
    if (session % 4 == 0) {
      // Sessions 8 and 12 both give 2019, so most years have two sets of accounts and statutes,
      // while 2018 (session 4) and 2024 (session 48) have one.
      const int year = 2018 + session / 8;
      store(++document, session, "Jahresabschluss " + std::to_string(year) + " Eigenbetrieb Abwasserwerk", "Vorlage",
            "Jahresabschluss " + std::to_string(year) +
                "\n4.2 Verbindlichkeiten aus Krediten für Investitionen 1.234.567,89 1.300.000,00\n"
                "4.3 Verbindlichkeiten aus Kassenkrediten 250.000,00 250.000,00\n"
                "55 - Zinsen und sonstige Finanzaufwendungen   41.000,00   40.210,50\n");
      // In this branch session % 4 is 0, so the title names the first mandant, which is also the
      // mandant of the session itself.
      store(++document, session, "Haushaltssatzung " + std::to_string(year) + " " + mandants[session % 4], "Vorlage",
            "Betreff: Haushaltssatzung " + std::to_string(year) +
                "\nDer Gesamtbetrag der Kredite für Investitionen und Investitionsförderungsmaßnahmen wird "
                "festgesetzt auf 1.250.000 EUR. Der Höchstbetrag der Kassenkredite wird festgesetzt auf 2.500.000 "
                "EUR. Der Kreditbestand zum Jahresende beträgt 11.250.000 EUR.");
    }
    // Independent of the budget branch: sessions 12, 24, 36 and 48 meet both conditions and get
    // five documents.
    if (session % 6 == 0)
      store(++document, session,
            "Bebauungsplan Nr. " + std::to_string(session) + " \"Am Mühlenteich\" - Satzungsbeschluss", "Vorlage",
            "Betreff: Bebauungsplan Nr. " + std::to_string(session) +
                "\nSachdarstellung: Der Bebauungsplan wird mit Planzeichnung und Begründung vorgelegt.");
  }

  // Attendance of ten members a session; memberships now and in the last period.
  for (int session = 1; session <= kSessions; ++session)
    for (int k = 0; k < 10; ++k)
      if ((session + k) % 7)
        test_support::add_attendance(
            con, {.session_id = session, .person_name = person((session % 4) * 10 + k), .group_name = "Mitglieder"});
  // Guests and a member of another committee whose role the lists do not tell.
  for (int session = 1; session <= kSessions; session += 3) {
    test_support::add_attendance(con, {.session_id = session,
                                       .person_name = "Gast " + std::to_string(session),
                                       .group_name = "Sachkundige Einwohner"});
    // Takes the fourth person of the next block, so nobody is entered twice for a session. Session
    // 1 has the block 10 to 19 and gets person(23), Maria Müller; session 7 has 30 to 39 and wraps
    // round to person(3).
    test_support::add_attendance(
        con, {.session_id = session, .person_name = person(((session + 1) % 4) * 10 + 3), .group_name = "Mitglieder"});
  }
  // n / 10 selects the same mandant and committee as session % 4 does for attendance, so people
  // attend the sessions of the body they belong to. The first of each block is its chair.
  for (int n = 0; n < 40; ++n) {
    const std::string key = std::to_string(n);
    test_support::add_membership(con, {.person_key = key,
                                       .person_name = person(n),
                                       .mandant = mandants[n / 10],
                                       .committee = committees[n / 10],
                                       .collaboration_type = "Mitglied",
                                       .date_from = "2023-06-01",
                                       .function = n % 10 == 0 ? "Vorsitzender" : ""});
    // Shares the person key with the current membership and ends the day before that one begins,
    // so the two periods neither overlap nor leave a gap.
    test_support::add_membership(con, {.person_key = key,
                                       .person_name = person(n),
                                       .mandant = mandants[n / 10],
                                       .committee = committees[n / 10],
                                       .collaboration_type = n % 3 ? "Mitglied" : "Stellvertretendes Mitglied",
                                       .date_from = "2018-06-01",
                                       .date_to = "2023-05-31",
                                       .election_period_id = "4",
                                       .election_period_label = "2018-2023",
                                       .source_kind = "historical"});
  }

  // Votes, two a session; every fifth decision sets a due date, every ninth vote is uncounted.
  const char* confidences[] = {"Hoch", "Hoch", "Mittel", "Niedrig"};
  int vote = 0;
  for (int session = 1; session <= kSessions; ++session)
    for (int index = 1; index <= 2; ++index) {
      ++vote;
      const bool counted = vote % 9 != 0;
      // The month is a single digit from 1 to 9, which is why a literal zero can stand before it;
      // the day has no leading zero. Vote 5 is due on 6.06.2026, vote 45 on 18.01.2026.
      const std::string decision =
          "Die Gemeindevertretung beschließt die Vorlage " + std::to_string(vote) +
          (vote % 5 == 0 ? ". Die Verwaltung wird beauftragt, bis zum " + std::to_string(1 + vote % 28) + ".0" +
                               std::to_string(1 + vote % 9) + ".2026 zu berichten."
                         : ".");
      // The three counts are null together or set together. Vote 13 gets 10 yes, 1 no and 1
      // abstention, with numbers_consistent 0 as for every thirteenth vote. The plan number
      // repeats after 40 votes, so votes 6, 46 and 86 concern the same plan.
      con.execute(
          "INSERT INTO vote_results (vote_key, session_id, document_id, vote_index, agenda_top, title, topic_core, "
          "decision_text, yes_votes, no_votes, abstain_votes, confidence, numbers_consistent, extraction_status, "
          "extracted_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'ok', 'x')",
          {"vote-" + std::to_string(vote), session, session * 2, index, "TOP " + std::to_string(3 + vote % 9),
           "Beschlussvorlage " + std::to_string(vote),
           "Bebauungsplan Nr. " + std::to_string(vote % 40) + " \"Am Mühlenteich\", Aufstellungsbeschluss", decision,
           counted ? Param(7 + vote % 5) : Param(nullptr), counted ? Param(vote % 4) : Param(nullptr),
           counted ? Param(vote % 3) : Param(nullptr), confidences[vote % 4], vote % 13 == 0 ? 0 : 1});
      // Vote 90 is reviewed although it has no counts, as it is a multiple of both 10 and 9.
      if (vote % 10 == 0)
        con.execute("INSERT INTO vote_reviews (vote_key, decision, reviewed_at) VALUES (?, 'confirmed', 'x')",
                    {"vote-" + std::to_string(vote)});
    }

  const char* categories[] = {"Stimmenzahl", "Sitzungsdatum", "Anwesenheit", "Beschlussfähigkeit", "Datumsfolge"};
  const char* severities[] = {"Fehler", "Warnung", "Hinweis"};
  // Five categories and three severities share no factor, so 30 findings cover each of the 15
  // pairs exactly twice.
  for (int id = 1; id <= 30; ++id)
    con.execute(
        "INSERT INTO logical_contradictions (contradiction_key, session_id, document_id, category, severity, summary, "
        "full_problem, visibility, detected_at) VALUES (?, ?, ?, ?, ?, ?, ?, 'main', 'x')",
        {"finding-" + std::to_string(id), 1 + id % kSessions, 2 + 2 * (id % kSessions), categories[id % 5],
         severities[id % 3],
         "Die Summe der Stimmen übersteigt die Zahl der Anwesenden in Vorgang " + std::to_string(id),
         "Die Angaben zu Vorgang " + std::to_string(id) + " widersprechen sich."});

  const char* modes[] = {"rescan", "scrape", "maintain", "crawl-public"};
  // Insertion order is not date order: run 11 is dated 12 December, run 12 wraps to 13 January.
  // Runs 5 and 10 are the failed ones.
  for (int id = 1; id <= 12; ++id)
    con.execute("INSERT INTO scrape_runs (started_at, finished_at, mode, status, note) VALUES (?, ?, ?, ?, ?)",
                {date(2025, 1 + id % 12, 1 + id) + "T09:00:00+01:00",
                 date(2025, 1 + id % 12, 1 + id) + "T09:4" + std::to_string(id % 10) + ":00+01:00", modes[id % 4],
                 id % 5 ? "ok" : "error",
                 id % 5 ? "Sitzungen: 48/48, Dokumente: 140 geprüft" : "Zeitüberschreitung beim Abruf"});
  for (int id = 1; id <= 12; ++id) {
    const std::string target = "https://www.example.org/seite-" + std::to_string(id) + ".html";
    con.execute(
        "INSERT INTO external_links (source_url, target_url, link_text, first_seen_at, last_seen_at) "
        "VALUES ('https://portal.example/info.php', ?, 'Link', ?, ?)",
        {target, seen, seen});
    // Uses the same target as the link above, so each link has its check. Targets 4, 8 and 12 are
    // missing, with two failed checks and an error text.
    con.execute(
        "INSERT INTO url_checks (url, first_seen_at, last_seen_at, result, missing_checks, last_error) "
        "VALUES (?, ?, ?, ?, ?, ?)",
        {target, seen, seen, id % 4 ? "ok" : "missing", id % 4 ? 0 : 2, id % 4 ? "" : "HTTP 404"});
  }

  // Raised before the modulo is taken, so the first profile has 2019 and the seventh 2018; the
  // years stay within 2018 to 2024.
  int profile = 0;
  for (const char* mandant : mandants)
    for (const auto type : analysis::REPORT_TYPES)
      analysis::save_report_profile(con, std::nullopt, std::string(type) + " " + mandant, std::string(type), mandant,
                                    2018 + ++profile % 7, portal::Record::object(), "2025-01-10T10:00:00+01:00");
  // Commits the planted rows before the refresh starts; the second commit covers what the refresh
  // writes through the same connection.
  con.commit();
  // The subject registers and the credit figures, as the desktop's refreshes leave them.
  analysis::refresh_document_subjects(con, "2025-01-10T10:00:00+01:00");
  con.commit();
}

}  // namespace quorvia::desktop::testing
