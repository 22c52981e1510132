// Speed of the read-layer lists behind the desktop tabs on a large synthetic project:
// 100,000 documents of about 20 KB of German-like text each (2 GB, in the full-text index
// too), 30,000 sessions with times and appearances,
// 300,000 attendance rows, 20,000 absences, 20,000 memberships, 60,000 votes and
// 20,000 logical findings, built directly in SQL once and kept under the system's
// temporary folder (or QUORVIA_BENCH_DIR) for later runs. One document in twenty is a development
// plan's document and one in fifty a budget statute or business plan with its borrowing figures, so a classification
// fills the planning and finance registers and the credit overview; a few report profiles are saved. Sessions and appearances carry first-seen times as a
// scan writes them (the second their page was read), so the change history has few ties.
// Each case is the default first page of one list; each repetition is a single call.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "analysis/workflow_features/workflow_features.h"
#include "portal/read/attendance_quality.h"
#include "portal/read/attendance_rankings.h"
#include "portal/read/changes.h"
#include "portal/read/office_holders.h"
#include "portal/read/paging.h"
#include "portal/read/resolutions.h"
#include "portal/read/sessions.h"
#include "portal/read/votes.h"
#include "portal/setup/database.h"
#include "portal/setup/schema.h"
#include "portal/store/db.h"
#include "portal/store/document_storage.h"
#include "portal/store/settings.h"

namespace {

using namespace quorvia;
using portal::Connection;
using portal::Params;

// Times the first page of the read-layer lists on a large generated project. project() opens the
// stored database, or has build_project() fill it when it is absent or its row counts are off, and
// keeps one connection for every case. run_list() times a query on the file as it stands, while
// run_first_call() commits a write before each timed call. Row contents follow from the row number
// and from generators with fixed seeds. The macros at the end repeat each case twenty times with a
// single call and report only aggregates.
constexpr int DOCUMENTS = 100000;
constexpr int SESSIONS = 30000;
// The array `groups` in build_project() has one entry per seat and is indexed by the seat number,
// so raising this count needs more entries there. project() also multiplies it by SESSIONS to
// check a stored database.
constexpr int ATTENDANCE_PER_SESSION = 10;
constexpr int ABSENCES = 20000;
constexpr int MEMBERSHIPS = 20000;
constexpr int PEOPLE = 3000;
constexpr int VOTES = 60000;
// project() compares this with the stored findings. They are among the last rows written, so a
// matching count also tells that the build got that far.
constexpr int FINDINGS = 20000;
// The number is part of the folder name, so raising it leads to a new folder. The row counts that
// project() checks would not reveal changed contents.
constexpr int BUILD_VERSION = 6;  // raise when the generated data changes

// Several places pick an entry with a literal % 5 rather than the array's size, so a new mandant
// would stay unused until those are changed too.
constexpr const char* MANDANTS[] = {"Amt Ostrel-Kelsand", "Gemeinde Kelsand", "Gemeinde Ostrel", "Gemeinde Brenow",
                                    "Gemeinde Lutz"};
constexpr const char* COMMITTEES[] = {"Gemeindevertretung", "Bauausschuss", "Hauptausschuss", "Finanzausschuss",
                                      "Sozialausschuss", "Kulturbeirat", "Amtsausschuss", "Umweltausschuss"};
constexpr const char* GIVEN[] = {"Hans", "Anna", "Peter", "Maria", "Klaus", "Sabine", "Jürgen", "Petra", "Uwe",
                                 "Katrin", "Frank", "Heike", "Dirk", "Silke", "Jörg", "Ute", "Bernd", "Kerstin"};
// 22 surnames and 18 given names: their product, 396, is the number from which person_name()
// appends a counter.
constexpr const char* SURNAMES[] = {"Meier", "Schulz", "Müller", "Krüger", "Lange", "Schröder", "Wolff", "Becker",
                                    "Brandt", "Hoffmann", "Koch", "Richter", "Neumann", "Schwarz", "Zimmermann",
                                    "Braun", "Hartmann", "Lehmann", "Köhler", "Vogel", "Fischer", "Weber"};

// Year first and zero-padded, so that dates compare correctly as text in SQL.
std::string iso(std::chrono::sys_days day) {
  const std::chrono::year_month_day ymd{day};
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return buffer;
}

// A time stamp as a scan writes it, `seconds` after the first load began: sessions and their
// documents carry the second at which their page was read, a few rows per second.
std::string scraped_at(long seconds) {
  // The offset is always +01:00, which suits the range in use: the latest time asked for is a
  // deletion early in March 2024, before summer time. 150,000 seconds, the last session's value,
  // give 2024-01-02T17:40:00+01:00.
  const std::chrono::sys_seconds at =
      std::chrono::sys_days(std::chrono::year{2024} / 1 / 1) + std::chrono::seconds(seconds);
  const auto day = std::chrono::floor<std::chrono::days>(at);
  const std::chrono::hh_mm_ss time{at - day};
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%sT%02d:%02d:%02d+01:00", iso(day).c_str(),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return buffer;
}

// Given name, surname, for every fifth person a second surname, and from 396 on a number. Person
// 400 has given name 400 % 18 = 4, surname 57 % 22 = 13, second surname 400 % 22 = 4 and counter
// 1: "Klaus Schwarz-Lange 1". The same number always gives the same name, which lets attendance,
// absences and memberships refer to one person.
std::string person_name(int person) {
  return std::string(GIVEN[person % std::size(GIVEN)]) + " " + SURNAMES[(person / 7) % std::size(SURNAMES)] +
         (person % 5 == 0 ? "-" + std::string(SURNAMES[person % std::size(SURNAMES)]) : "") +
         (person >= 396 ? " " + std::to_string(person / 396) : "");
}

// About `bytes` of text: common words, a topic's words, and compound-like words from
// syllables (27,000 of them, each in a few thousand documents); every document also names
// one file number "Aktenzeichen Az<n>" that only 20 documents share, the rare word of a search.
std::string document_text(std::mt19937& random, int id, std::size_t bytes) {
  // The order matters: the geometric distribution below favours low indexes, so the first words
  // come most often, much as in natural text.
  static constexpr const char* COMMON[] = {
      "der", "die", "das", "und", "in", "zu", "den", "von", "mit", "für", "auf", "ist", "im", "dem", "nicht",
      "ein", "eine", "als", "auch", "es", "an", "werden", "aus", "hat", "dass", "sie", "nach", "wird", "bei",
      "Gemeinde", "Sitzung", "Beschluss", "Vorlage", "Ausschuss", "Amt", "Antrag", "Verwaltung", "Punkt"};
  static constexpr const char* TOPIC[] = {"Haushaltssatzung", "Bebauungsplan", "Straßenausbau", "Kita",
                                          "Feuerwehr", "Gewerbegebiet", "Kredit", "Schule"};
  static constexpr const char* SYLLABLES[] = {"ab", "bau", "ver", "ord", "nung", "stell", "plan", "wirt", "schaft",
                                              "lich", "keit", "ung", "an", "trag", "land", "kreis", "berg", "feld",
                                              "hof", "grund", "weg", "haus", "rat", "amt", "geld", "recht",
                                              "frist", "zins", "mark", "wald"};
  std::uniform_int_distribution<int> percent(0, 99);
  std::geometric_distribution<int> common(0.08);
  std::uniform_int_distribution<int> syllable(0, static_cast<int>(std::size(SYLLABLES)) - 1);
  // DOCUMENTS / 20 is 5,000, so documents 1, 5001, 10001 and so on share "Az1".
  std::string text = "Aktenzeichen Az" + std::to_string(id % (DOCUMENTS / 20)) + ". ";
  // The loop checks the size before it adds a word, so the text can run past `bytes` by one word
  // and its separator; the 64 spare bytes take that up.
  text.reserve(bytes + 64);
  int words = 0;
  while (text.size() < bytes) {
    const int roll = percent(random);
    // One roll picks the kind of word: 70 in 100 are common, 10 name a topic and 20 are compounds.
    if (roll < 70) {
      text += COMMON[common(random) % std::size(COMMON)];
    } else if (roll < 80) {
      // The ten rolls from 70 to 79 fall on eight topics, so two of them come up twice as often,
      // and the document's id decides which. For id 2 these are indexes 0 and 1,
      // "Haushaltssatzung" and "Bebauungsplan".
      text += TOPIC[(id + roll) % std::size(TOPIC)];
    } else {
      std::string word = std::string(SYLLABLES[syllable(random)]) + SYLLABLES[syllable(random)] +
                         SYLLABLES[syllable(random)];
      // Plain arithmetic on the first byte works because every syllable starts with an ASCII
      // lower-case letter. A syllable starting with an umlaut would be damaged here.
      word[0] = static_cast<char>(word[0] - 'a' + 'A');
      text += word;
    }
    text += (++words % 14 == 0) ? ". " : " ";
  }
  return text;
}

// The documents a classification sorts into a register: a development plan's documents (several
// per plan number, in their stages) and a budget statute or business plan of one year, with the
// figures the credit overview reads. Their text begins with the heading a council document carries; the
// rest is the common text. Their appearances are all of the kind "Vorlage", since invitations,
// minutes and notices are never classified.
enum class Subject { None, Plan, Budget };

// The two rules cannot meet: plan ids end in 3, budget ids in 7. Over all documents they give
// 5,000 plan and 2,000 budget documents.
Subject subject_of(int id) {
  if (id % 20 == 3) return Subject::Plan;
  if (id % 50 == 7) return Subject::Budget;
  return Subject::None;
}

constexpr const char* PLACES[] = {"Am Mühlenteich", "Gewerbegebiet Nord", "Ortsmitte", "An der Kirche",
                                  "Sonnenhang", "Alte Gärtnerei", "Hafenstraße", "Lindenweg"};

std::string subject_title(int id) {
  if (subject_of(id) == Subject::Plan) {
    static constexpr const char* STAGES[] = {"Aufstellungsbeschluss", "Entwurf und öffentliche Auslegung",
                                             "Abwägung der Stellungnahmen", "Satzungsbeschluss"};
    // Dropping the remainder numbers the plan documents in sequence, and the place hangs on the
    // plan number alone, so a plan keeps its place in all its documents. Document 43 becomes plan
    // 2, "Ortsmitte", with the stage "Abwägung der Stellungnahmen".
    const int plan = (id / 20) % 400;
    return "Bebauungsplan Nr. " + std::to_string(plan) + " \"" + PLACES[plan % std::size(PLACES)] + "\" - " +
           STAGES[(id / 20) % std::size(STAGES)];
  }
  if (subject_of(id) == Subject::Budget) {
    // Alternately a mandant's budget statute and an enterprise's business plan (the credit
    // overview reads business plans and annual accounts).
    const int year = 2004 + (id / 100) % 20;
    // Budget ids are 50 apart, so id / 50 alternates between even and odd. Document 57 gives 1 and
    // becomes "Wirtschaftsplan 2004 Eigenbetrieb Abwasserwerk".
    if ((id / 50) % 2) return "Wirtschaftsplan " + std::to_string(year) + " Eigenbetrieb Abwasserwerk";
    // Document 107 gives 107 / 50 = 2 and is not divisible by 3, so it becomes "Haushaltssatzung
    // 2005 Gemeinde Ostrel".
    return (id % 3 == 0 ? "1. Nachtragshaushaltssatzung " : "Haushaltssatzung ") + std::to_string(year) + " " +
           MANDANTS[(id / 50) % 5];
  }
  return "Vorlage " + std::to_string(id);
}

// Meant only for documents with a subject: any id that is not a plan gets the budget text, so
// build_project() asks subject_of() first. The plan number is computed here as in subject_title(),
// and both must change together or heading and body would name different plans.
std::string subject_heading(int id) {
  const std::string title = subject_title(id);
  if (subject_of(id) == Subject::Plan)
    return "Betreff: " + title + "\nSachdarstellung: Der Bebauungsplan Nr. " + std::to_string((id / 20) % 400) +
           " wird mit Planzeichnung und Begründung vorgelegt. ";
  // Amounts run from 250,000 to 4,750,000 in steps of 125,000. Document 57 has 57 % 37 = 20 and so
  // 2,750,000 for the loans, twice that for the cash credits and nine times that, 24,750,000, for
  // the credit stock.
  const long base = 250000L + (id % 37) * 125000L;
  auto euros = [](long value) {
    std::string digits = std::to_string(value), out;
    // A dot goes in wherever the digits still to come are a multiple of three. Testing i first
    // keeps one from leading the number: 250000 becomes "250.000 EUR".
    for (std::size_t i = 0; i < digits.size(); ++i) {
      if (i && (digits.size() - i) % 3 == 0) out += '.';
      out += digits[i];
    }
    return out + " EUR";
  };
  return "Betreff: " + title + "\nSachdarstellung: Die Gemeindevertretung beschließt die Festsetzungen. "
         "Der Gesamtbetrag der Kredite für Investitionen und Investitionsförderungsmaßnahmen wird festgesetzt auf " +
         euros(base) + ". Der Höchstbetrag der Kassenkredite wird festgesetzt auf " + euros(base * 2) +
         ". Der Kreditbestand zum Jahresende beträgt " + euros(base * 9) + ". Die Kreditaufnahme dient dem "
         "Straßenausbau. ";
}

// Fills a database whose tables exist and are empty, since the rows bring their own ids and keys.
// Sessions and documents come first because the later tables refer to their ids. Each group of
// rows is committed separately, so a broken-off build leaves a partly filled file, which project()
// looks for through its row counts.
void build_project(Connection& con) {
  // Draws for the attendance only. The fixed seed repeats the same sequence, and an extra draw
  // anywhere would shift all later attendance rows.
  std::mt19937 random(20240601);
  const auto first_day = std::chrono::sys_days(std::chrono::year{2003} / 6 / 1);

  std::vector<Params> rows;
  for (int id = 1; id <= SESSIONS; ++id) {
    const int committee = id % static_cast<int>(std::size(COMMITTEES));
    // Spreads the sessions evenly over 8,400 days, three or four a day. Sessions 1 to 3 fall on
    // 2003-06-01, since 3 * 8400 / 30000 rounds down to 0, and session 30,000 falls on 2026-05-31.
    const std::string date = iso(first_day + std::chrono::days((id * 8400L) / SESSIONS));
    const int start = 17 * 60 + (id % 5) * 30;
    // Lasts 45 to 244 minutes. The latest start is 19:00, so the latest possible end is 23:04 and
    // no session runs past midnight. Session 1 starts at 17:30, lasts 82 minutes and ends at
    // 18:52.
    const int length = 45 + (id * 37) % 200;
    char start_text[8], end_text[8];
    std::snprintf(start_text, sizeof start_text, "%02d:%02d", start / 60, start % 60);
    std::snprintf(end_text, sizeof end_text, "%02d:%02d", ((start + length) / 60) % 24, (start + length) % 60);
    // The values stand in the order of the columns in the insert below. Every eleventh session has
    // a null end time, and only every fourth has its document inventory confirmed, so the lists
    // also meet incomplete sessions.
    rows.push_back({id, "https://portal.example/sessionnet/bi/si0057.php?__ksinr=" + std::to_string(id),
                    std::string(COMMITTEES[committee]) + " " + std::to_string(id), MANDANTS[id % 5],
                    COMMITTEES[committee], id % 3 ? "Rathaus, Saal" : "Schule", date, start_text,
                    id % 11 ? portal::Param(std::string(end_text)) : portal::Param(nullptr),
                    "Niederschrift", "Niederschrift",
                    "Sitzung des Ausschusses mit Beratung und Beschlussfassung " + std::to_string(id),
                    id % 4 == 0 ? portal::Param(1) : portal::Param(nullptr), scraped_at(id * 5L)});
  }
  con.execute_many(
      "INSERT INTO sessions (id, url, title, mandant, committee, room, session_date, start_time, end_time, "
      "start_time_source, end_time_source, raw_text, document_inventory_confirmed, first_seen_at, last_seen_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, '2024-02-01T00:00:00+01:00')",
      rows);
  con.commit();

  const char* kinds[] = {"Einladung", "Niederschrift", "Vorlage", "Aushang", "TOP-Seite"};
  std::mt19937 words(20240602);  // apart, so the other tables stay as before the texts grew
  // A batch holds its texts twice, once for the documents and once for the index, about 40 MB in
  // all. Building all rows before storing them would take some 4 GB.
  for (int start = 1; start <= DOCUMENTS; start += 1000) {
    std::vector<Params> documents, fts, appearances;
    for (int id = start; id < start + 1000 && id <= DOCUMENTS; ++id) {
      std::string text = document_text(words, id, 20000);
      const bool subject = subject_of(id) != Subject::None;
      if (subject) text = subject_heading(id) + text;
      const std::string title = subject_title(id);
      // Must come before the document row: this takes a copy of the text, while the next statement
      // moves it away.
      fts.push_back({id, title, "dokument_" + std::to_string(id) + ".pdf", text});
      documents.push_back({id, "https://portal.example/sessionnet/bi/getfile.php?id=" + std::to_string(id), title,
                           "dokument_" + std::to_string(id) + ".pdf", std::move(text)});
      for (int k = 0; k < 3; ++k) {
        // Three appearances per document, each in a different session because the offsets 0, 7,919
        // and 15,838 differ within the 30,000 sessions. Document 1 appears in sessions 4, 7,923
        // and 15,842.
        const int session = 1 + static_cast<int>((id * 3L + k * 7919L) % SESSIONS);
        // Only the third appearance of every tenth document is deleted, from 60 days after the
        // first load onwards and two seconds apart. An appearance is first seen zero to two
        // seconds after its session, hence before the next session five seconds later.
        appearances.push_back({std::to_string(id) + "-" + std::to_string(k), id, session, subject ? "Vorlage" : kinds[(id + k) % 5], title, std::to_string(k + 1),
                               k == 2 && id % 10 == 0 ? "deleted" : "active",
                               k == 2 && id % 10 == 0 ? portal::Param(scraped_at(60 * 86400L + id * 2L))
                                                      : portal::Param(nullptr),
                               scraped_at(session * 5L + k)});
      }
    }
    con.execute_many(
        "INSERT INTO documents (id, url, title, filename, text, text_status, status, first_seen_at, last_seen_at) "
        "VALUES (?, ?, ?, ?, ?, 'builtin', 'active', '2024-01-01T00:00:00+01:00', '2024-02-01T00:00:00+01:00')",
        documents);
    // The index row takes the document's id as its rowid, which is what ties a hit in the index to
    // its document.
    con.execute_many("INSERT INTO document_fts (rowid, title, filename, text) VALUES (?, ?, ?, ?)", fts);
    con.execute_many(
        "INSERT INTO document_appearances (appearance_key, document_id, session_id, kind, title, agenda_top, url, "
        "status, deleted_at, first_seen_at, last_seen_at) "
        "VALUES (?, ?, ?, ?, ?, ?, 'u', ?, ?, ?, '2024-02-01T00:00:00+01:00')",
        appearances);
    con.commit();
  }

  std::vector<Params> versions;
  // Every twentieth document has one archived version, 5,000 in all. Days stay within 1 to 28 and
  // get a leading zero below 10: document 21 was archived on 2024-03-22.
  for (int id = 1; id <= DOCUMENTS; id += 20)
    versions.push_back({id, "alt_" + std::to_string(id) + ".pdf", "data/documents/alt_" + std::to_string(id),
                        "2024-03-" + std::string(id % 28 < 9 ? "0" : "") + std::to_string(id % 28 + 1) +
                            "T10:00:00+01:00"});
  con.execute_many("INSERT INTO document_versions (document_id, filename, local_path, archived_at, reason) "
                   "VALUES (?, ?, ?, ?, 'Datei geändert')",
                   versions);
  // Marks 309 sessions as deleted, spread over the whole period. The rows that belong to them
  // stay, so the lists have deleted sessions to deal with.
  con.execute("UPDATE sessions SET deleted_at = '2024-04-01T10:00:00+02:00', status = 'deleted' WHERE id % 97 = 0");
  con.commit();

  // Attendance: ten people per session from a pool per committee and mandant.
  const char* groups[] = {"Gemeindevertreter", "Mitglieder", "Gemeindevertreter", "Mitglieder, stimmberechtigt",
                          "Gäste", "Verwaltung", "Sachkundige Einwohner", "Gemeindevertreter", "Mitglieder",
                          "Stimmberechtigte Mitglieder"};
  std::uniform_int_distribution<int> percent(0, 99);
  int attendance_id = 0;
  for (int session = 1; session <= SESSIONS; session += 2000) {
    std::vector<Params> attendance;
    for (int id = session; id < session + 2000 && id <= SESSIONS; ++id) {
      // Each mandant owns 600 person numbers and each committee 60 within them. Session 7 has
      // mandant 2 and committee 7, so its pool starts at 2 * 600 + 7 * 60 = 1,620.
      const int pool = (id % 5) * 600 + (id % static_cast<int>(std::size(COMMITTEES))) * 60;
      for (int k = 0; k < ATTENDANCE_PER_SESSION; ++k) {
        // Every seat draws from its own six people, so nobody sits twice in one session and ten
        // seats use up the pool of 60. In session 7 the last seat takes someone from 1,674 to
        // 1,679. The highest number possible is 2,879, below PEOPLE.
        const int person = (pool + k * 6 + percent(random) % 6) % PEOPLE;
        std::string group = groups[k];
        // The generator is asked only for the last seat, because && stops earlier for the others.
        // That seat is a guest in about 30 of 100 sessions, the first four are members and the
        // rest stay blank.
        std::string collaboration = k == 9 && percent(random) < 30 ? "Gast" : (k < 4 ? "Mitglied" : "");
        attendance.push_back({"a" + std::to_string(++attendance_id), id, k, group, person_name(person),
                              "https://portal.example/sessionnet/bi/kp0050.php?__kpenr=" + std::to_string(person),
                              "SPD", collaboration, k == 0 && person % 9 == 0 ? "Vorsitzender" : "",
                              "https://portal.example/sessionnet/bi/to0045.php?__ksinr=" + std::to_string(id)});
      }
    }
    con.execute_many(
        "INSERT INTO session_attendance (attendance_key, session_id, sort_order, group_name, person_name, "
        "person_url, membership, collaboration_type, function, source_url, first_seen_at, last_seen_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'x', 'x')",
        attendance);
    con.commit();
  }

  std::vector<Params> absences;
  for (int i = 1; i <= ABSENCES; ++i) {
    const int session = 1 + (i * 7) % SESSIONS;
    const int person = (i * 13) % PEOPLE;
    // Every seventh absence carries just the surname and every third has no group, so names here
    // do not always equal those in the attendance. The source address names the same document as
    // the document id.
    absences.push_back({"b" + std::to_string(i), session, 1 + (i % DOCUMENTS),
                        i % 3 ? portal::Param("Gemeindevertreter") : portal::Param(nullptr),
                        i % 7 == 0 ? std::string(SURNAMES[(person / 7) % std::size(SURNAMES)]) : person_name(person),
                        "https://portal.example/sessionnet/bi/getfile.php?id=" + std::to_string(1 + (i % DOCUMENTS))});
  }
  con.execute_many(
      "INSERT INTO session_absences (absence_key, session_id, document_id, group_name, person_name, source_url, "
      "first_seen_at, last_seen_at) VALUES (?, ?, ?, ?, ?, ?, 'x', 'x')",
      absences);
  con.commit();

  std::vector<Params> memberships;
  // A person's rows lie 3,000 apart, and i / PEOPLE then gives another committee each time.
  // Everyone thus has six or seven memberships, none twice in one committee.
  for (int i = 1; i <= MEMBERSHIPS; ++i) {
    const int person = i % PEOPLE;
    const int period = i % 6;  // 0: current without dates, 1..5: historical per period
    const int committee = (i / PEOPLE) % static_cast<int>(std::size(COMMITTEES));
    const std::string key = std::to_string(person);
    const bool historical = period != 0;
    // A higher period number means an older term: period 1 runs from 2023-06-01 to 2028-05-31,
    // period 5 from 2003-06-01 to 2008-05-31.
    const std::string from = historical ? std::to_string(2003 + (5 - period) * 5) + "-06-01" : "";
    const std::string to = historical ? std::to_string(2008 + (5 - period) * 5) + "-05-31" : "";
    // Current rows have null dates and no period, and their source address is the person's own;
    // historical rows add the period number to it. The mandant is person / 600, the same division
    // that the attendance pools use, so people belong to the mandant whose sessions they attend.
    memberships.push_back(
        {"m" + std::to_string(i), key, person_name(person),
         "https://portal.example/sessionnet/bi/kp0050.php?__kpenr=" + key,
         historical ? "https://portal.example/sessionnet/bi/kp0050.php?__kpenr=" + key + "&__cwpnr=" +
                          std::to_string(period)
                    : "https://portal.example/sessionnet/bi/kp0050.php?__kpenr=" + key,
         MANDANTS[(person / 600) % 5], COMMITTEES[committee], "SPD", i % 4 ? "Mitglied" : "Stellvertreter",
         from.empty() ? portal::Param(nullptr) : portal::Param(from),
         to.empty() ? portal::Param(nullptr) : portal::Param(to), i % 17 == 0 ? "Vorsitzender" : "",
         historical ? portal::Param(std::to_string(period)) : portal::Param(nullptr),
         historical ? "historical" : "current",
         person_name(person) + " | " + COMMITTEES[committee] + " | Mitglied"});
  }
  con.execute_many(
      "INSERT INTO person_memberships (unique_key, person_key, person_name, person_url, source_url, mandant, "
      "committee, membership, collaboration_type, date_from, date_to, function, election_period_id, source_kind, "
      "raw_text, first_seen_at, last_seen_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'x', '2024-05-01T10:00:00+02:00')",
      memberships);
  con.commit();

  // Votes: two per session on average, a due date in every fifth decision, a review on every
  // thirtieth; findings mostly of the main list, a tenth hidden as unlinked.
  const char* confidences[] = {"Hoch", "Hoch", "Mittel", "Niedrig"};
  for (int start = 1; start <= VOTES; start += 10000) {
    std::vector<Params> votes, reviews;
    for (int id = start; id < start + 10000 && id <= VOTES; ++id) {
      // 7,919 shares no factor with 30,000, so the sessions come up in a scattered order and none
      // repeats before all have had a turn. 60,000 votes make two such rounds, hence exactly two
      // votes for each session.
      const int session = 1 + static_cast<int>((id * 7919L) % SESSIONS);
      const bool dated = id % 5 == 0;
      // Every twenty-third vote has an empty decision, even when it would be dated. Days stay at
      // 28 or below, so each due date exists in its month; vote 5 is due on 6.6.2025. Dated ids
      // are multiples of five, so the years are 2020 or 2025.
      const std::string decision =
          id % 23 == 0 ? std::string()
                       : "Die Gemeindevertretung beschließt den Antrag " + std::to_string(id) +
                             (dated ? ". Die Verwaltung wird beauftragt, bis zum " + std::to_string(1 + id % 28) +
                                          "." + std::to_string(1 + id % 12) + "." + std::to_string(2020 + id % 10) +
                                          " zu berichten."
                                    : ".");
      const bool counted = id % 9 != 0;
      // Every ninth vote has nulls for all three counts. The others have 7 to 11 yes votes, up to
      // 3 no votes and at most 1 abstention, and every thirty-first vote is marked as having
      // inconsistent numbers.
      votes.push_back({id, "vote-" + std::to_string(id), session, 1 + (id % DOCUMENTS), 1 + id % 3,
                       "TOP " + std::to_string(1 + id % 12), "Beschlussvorlage " + std::to_string(id),
                       "Bebauungsplan Nr. " + std::to_string(id % 400), decision,
                       counted ? portal::Param(7 + id % 5) : portal::Param(nullptr),
                       counted ? portal::Param(id % 4) : portal::Param(nullptr),
                       counted ? portal::Param(id % 2) : portal::Param(nullptr), confidences[id % 4],
                       id % 31 == 0 ? 0 : 1});
      // Reviews point to a vote by its text key, not by its id. Vote 90 is corrected to 9 yes
      // votes, while vote 30 is confirmed and its correction stays null.
      if (id % 30 == 0)
        reviews.push_back({"vote-" + std::to_string(id), id % 90 == 0 ? "corrected" : "confirmed",
                           id % 90 == 0 ? portal::Param(9) : portal::Param(nullptr)});
    }
    con.execute_many(
        "INSERT INTO vote_results (id, vote_key, session_id, document_id, vote_index, agenda_top, title, topic_core, "
        "decision_text, yes_votes, no_votes, abstain_votes, confidence, numbers_consistent, extraction_status, "
        "extracted_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'ok', 'x')",
        votes);
    con.execute_many("INSERT INTO vote_reviews (vote_key, decision, corrected_yes, reviewed_at) VALUES (?, ?, ?, 'x')",
                     reviews);
    con.commit();
  }
  const char* categories[] = {"Frist", "Datum", "Abstimmung", "Beschluss", "Teilnahme"};
  const char* severities[] = {"Fehler", "Warnung", "Hinweis"};
  std::vector<Params> findings, finding_reviews;
  for (int id = 1; id <= FINDINGS; ++id) {
    // The factor shares no divisor with 30,000, so the 20,000 findings fall on 20,000 different
    // sessions. The largest product is 2,094,580,000, close to the 32-bit limit of 2,147,483,647,
    // which bounds the number of findings where long has 32 bits.
    const int session = 1 + static_cast<int>((id * 104729L) % SESSIONS);
    // Every fourth finding belongs to a session without naming a document, so the list also has
    // rows with a null document id.
    findings.push_back({id, "finding-" + std::to_string(id), session,
                        id % 4 ? portal::Param(1 + (id * 13) % DOCUMENTS) : portal::Param(nullptr),
                        categories[id % 5], severities[id % 3],
                        "Widerspruch " + std::to_string(id) + " im Beschluss",
                        "Die Angaben zu Vorgang " + std::to_string(id) + " widersprechen sich.",
                        id % 10 == 0 ? "unlinked" : "main"});
    // 800 findings are reviewed, half as confirmed and half as false positives: finding 25 is
    // confirmed, finding 50 is a false positive.
    if (id % 25 == 0)
      finding_reviews.push_back({"finding-" + std::to_string(id), id % 50 == 0 ? "false_positive" : "confirmed"});
  }
  con.execute_many(
      "INSERT INTO logical_contradictions (id, contradiction_key, session_id, document_id, category, severity, "
      "summary, full_problem, visibility, detected_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 'x')",
      findings);
  con.execute_many("INSERT INTO logical_contradiction_reviews (contradiction_key, decision, reviewed_at) "
                   "VALUES (?, ?, 'x')",
                   finding_reviews);
  con.commit();

  // Saved report profiles, one per report type and mandant with a year, as a user keeps them.
  int profile = 0;
  // The counter rises before the remainder is taken, so the years start at 2016 and wrap within
  // 2015 to 2023.
  for (const char* mandant : MANDANTS)
    for (const auto type : analysis::REPORT_TYPES)
      analysis::save_report_profile(con, std::nullopt, std::string(type) + " " + mandant, std::string(type), mandant,
                                    2015 + ++profile % 9, portal::Record::object(), "2024-05-01T10:00:00+02:00");
  con.commit();
  // Gathers the statistics from which SQLite chooses its indexes. It has to follow the inserts, or
  // the query plans would rest on empty tables.
  con.execute_script("ANALYZE");
}

// Returns the one connection that all cases share. The first call fixes the project root, opens
// the database and builds it if needed, which can take long; each case therefore calls this before
// its timed loop.
Connection& project() {
  static std::unique_ptr<Connection> con;
  if (con) return *con;
  const char* folder = std::getenv("QUORVIA_BENCH_DIR");
  const auto root = (folder && *folder ? std::filesystem::path(folder) : std::filesystem::temp_directory_path()) /
                    ("quorvia-read-bench-" + std::to_string(BUILD_VERSION));
  // The root has to be set first, because DB_PATH() and connect() below are given no folder of
  // their own.
  portal::set_project_root(root);
  // Asked before the database is opened and its schema set up, since afterwards the file would be
  // there in any case.
  const bool exists = std::filesystem::exists(portal::DB_PATH());
  con = std::make_unique<Connection>(portal::connect());
  portal::init_db(*con);
  // An existing file counts as complete when it holds 300,000 attendance rows and 20,000 findings.
  // A build that was cut short before the findings were committed fails this test and is done
  // again from the start.
  if (!exists ||
      con->scalar_int("SELECT COUNT(*) FROM session_attendance").value_or(0) != SESSIONS * ATTENDANCE_PER_SESSION ||
      con->scalar_int("SELECT COUNT(*) FROM logical_contradictions").value_or(0) != FINDINGS) {
    const auto started = std::chrono::steady_clock::now();
    std::cerr << "Baue Testprojekt in " << root << " ..." << std::endl;
    // Empties what an incomplete build left behind, as the new rows reuse the same ids and keys.
    // Tables that refer to sessions and documents come before these two, so no row is left
    // pointing at a deleted one.
    for (const char* table : {"document_fts", "logical_contradiction_reviews", "logical_contradictions", "vote_reviews",
                              "vote_results", "session_absences", "session_attendance", "person_memberships", "document_versions",
                              "document_appearances", "documents", "sessions"})
      con->execute(std::string("DELETE FROM ") + table);
    // Ends the transaction of the deletions, because SQLite does not change the synchronous
    // setting inside one.
    con->commit();
    // A bench file, rebuilt when lost: no waiting on the disk for each of the many commits.
    con->execute_script("PRAGMA journal_mode = MEMORY; PRAGMA synchronous = OFF");
    build_project(*con);
    // Back to a journal on disk and full syncing once the rows are stored, since run_first_call()
    // goes on to commit to the same file.
    con->execute_script("PRAGMA journal_mode = DELETE; PRAGMA synchronous = FULL");
    std::cerr << "Aufbau: " << std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count()
              << " s" << std::endl;
  }
  return *con;
}

template <class Query>
void run_list(benchmark::State& state, Query query, const portal::QueryParams& params) {
  // Fetched ahead of the loop, so that opening or building the database is not part of the first
  // timing.
  Connection& con = project();
  std::int64_t rows = 0, total = 0;
  for (auto _ : state) {
    portal::PageRows page = query(con, params);
    rows = static_cast<std::int64_t>(page.size());
    // A page without a total shows up as -1 in the counter, which keeps it apart from a list that
    // is truly empty.
    total = page.total_count.value_or(-1);
    benchmark::DoNotOptimize(page);
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["total"] = static_cast<double>(total);
}

// Every repetition after a committed write, as during a running scan: the kept lists
// belong to the older file content, so each call computes its list anew.
template <class Query>
void run_first_call(benchmark::State& state, Query query, const portal::QueryParams& params) {
  Connection& con = project();
  std::int64_t rows = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Sets the title to itself, so the data and the row counts stay the same over all repetitions
    // while the file still sees a write. The write and its commit happen with the clock paused.
    con.execute("UPDATE sessions SET title = title WHERE id = 1");
    con.commit();
    state.ResumeTiming();
    portal::PageRows page = query(con, params);
    rows = static_cast<std::int64_t>(page.size());
    benchmark::DoNotOptimize(page);
  }
  state.counters["rows"] = static_cast<double>(rows);
}

void BM_People(benchmark::State& state) { run_list(state, portal::query_people, {}); }
void BM_PeopleFirstCall(benchmark::State& state) { run_first_call(state, portal::query_people, {}); }
void BM_AttendanceRankingsFirstCall(benchmark::State& state) {
  run_first_call(state, portal::query_attendance_rankings, {});
}
void BM_AttendanceQualityFirstCall(benchmark::State& state) {
  run_first_call(state, portal::query_attendance_quality, {});
}
void BM_PeopleCollapsed(benchmark::State& state) {
  run_list(state, portal::query_people, portal::make_params({{"collapse", "1"}}));
}
void BM_MembershipTimeline(benchmark::State& state) { run_list(state, portal::query_membership_timeline, {}); }
void BM_AttendanceRankings(benchmark::State& state) { run_list(state, portal::query_attendance_rankings, {}); }
void BM_AttendanceRankingsMinimum(benchmark::State& state) {
  run_list(state, portal::query_attendance_rankings, portal::make_params({{"min_expected", "10"}}));
}
void BM_AttendanceQuality(benchmark::State& state) { run_list(state, portal::query_attendance_quality, {}); }
void BM_Sessions(benchmark::State& state) { run_list(state, portal::query_sessions, {}); }
void BM_SessionsSearch(benchmark::State& state) {
  run_list(state, portal::query_sessions, portal::make_params({{"q", "Bauausschuss"}}));
}
// The attendance decides: one person's name, a group that half the sessions list, and a text
// that no attendance row holds.
void BM_SessionsSearchPerson(benchmark::State& state) {
  // person_name() gives this surname to seven neighbouring numbers in every 154, the first being
  // 98 to 104. No session column holds it, so a match can only come through the people of a
  // session.
  run_list(state, portal::query_sessions, portal::make_params({{"q", "Zimmermann"}}));
}
void BM_SessionsSearchGroup(benchmark::State& state) {
  // build_project() puts this group on seats 0, 2 and 7 of every session, so one session offers
  // several matching attendance rows.
  run_list(state, portal::query_sessions, portal::make_params({{"q", "Gemeindevertreter"}}));
}
void BM_SessionsSearchNothing(benchmark::State& state) {
  // No generated session column holds this word either, so the search has to look everywhere
  // before it can return an empty list.
  run_list(state, portal::query_sessions, portal::make_params({{"q", "Xylophon"}}));
}
void BM_SessionsSearchAllScope(benchmark::State& state) {
  // The raw text of a session ends with this word and the session's id, so the phrase stands in
  // session 2,999 and also begins the endings of 29,990 to 29,999.
  run_list(state, portal::query_sessions, portal::make_params({{"q", "Beschlussfassung 2999"}}));
}
void BM_SessionsByDuration(benchmark::State& state) {
  // The durations range from 45 to 244 minutes, so many sessions tie, and every eleventh has no
  // end time to compute one from.
  run_list(state, portal::query_sessions, portal::make_params({{"sort", "duration"}}));
}
void BM_SessionTimes(benchmark::State& state) { run_list(state, portal::query_session_times, {}); }
void BM_Committees(benchmark::State& state) { run_list(state, portal::query_committees, {}); }
void BM_Votes(benchmark::State& state) { run_list(state, portal::query_votes, {}); }
void BM_VotesSearch(benchmark::State& state) {
  // The votes' topics carry numbers from 0 to 399. As plain text the phrase is also found in 120
  // to 129, which makes eleven numbers with 150 votes each, 1,650 votes in all.
  run_list(state, portal::query_votes, portal::make_params({{"q", "Bebauungsplan Nr. 12"}}));
}
void BM_Resolutions(benchmark::State& state) { run_list(state, portal::query_resolutions, {}); }
void BM_ResolutionDeadlines(benchmark::State& state) { run_list(state, portal::query_resolution_deadlines, {}); }
void BM_LogicalContradictions(benchmark::State& state) { run_list(state, portal::query_logical_contradictions, {}); }
// The lists a tab shows first, each computed anew after a committed write.
void BM_MembershipTimelineFirstCall(benchmark::State& state) {
  run_first_call(state, portal::query_membership_timeline, {});
}
void BM_SessionsFirstCall(benchmark::State& state) { run_first_call(state, portal::query_sessions, {}); }
void BM_SessionTimesFirstCall(benchmark::State& state) { run_first_call(state, portal::query_session_times, {}); }
void BM_CommitteesFirstCall(benchmark::State& state) { run_first_call(state, portal::query_committees, {}); }
void BM_VotesSearchFirstCall(benchmark::State& state) {
  // The same search as BM_VotesSearch, so the two cases can be compared directly: here each
  // repetition follows a write, there the file stays unchanged.
  run_first_call(state, portal::query_votes, portal::make_params({{"q", "Bebauungsplan Nr. 12"}}));
}
void BM_ResolutionsFirstCall(benchmark::State& state) { run_first_call(state, portal::query_resolutions, {}); }
void BM_ResolutionDeadlinesFirstCall(benchmark::State& state) {
  run_first_call(state, portal::query_resolution_deadlines, {});
}
void BM_ChangeEvents(benchmark::State& state) {
  // run_list() calls its query with exactly a connection and the parameters; the lambda gives
  // query_change_events() that form.
  run_list(state, [](Connection& con, const portal::QueryParams& params) {
    return portal::query_change_events(con, params);
  }, {});
}

// The local stock per mandant, which the desktop asks at every readiness check.
void BM_CompletionByMandant(benchmark::State& state) {
  // Needed before the loop for more than the connection: it also sets the project root that ROOT()
  // returns below.
  Connection& con = project();
  std::size_t mandants = 0;
  for (auto _ : state) {
    auto completion = portal::completion_by_mandant(con, portal::ROOT());
    mandants = completion.size();
    benchmark::DoNotOptimize(completion);
  }
  state.counters["mandants"] = static_cast<double>(mandants);
}

// Takes the nearest rank instead of interpolating. With 20 repetitions the rank is ceil(0.95 * 20)
// = 19, so index 18, the second slowest, is reported. Empty input returns early because the
// subtraction of 1 would wrap around.
double p95(const std::vector<double>& values) {
  if (values.empty()) return 0;
  // The library passes the values as const and hands them to the other statistics too, so the
  // sorting is done on a copy.
  std::vector<double> sorted = values;
  std::sort(sorted.begin(), sorted.end());
  const auto index = static_cast<std::size_t>(std::ceil(0.95 * static_cast<double>(sorted.size()))) - 1;
  return sorted[std::min(index, sorted.size() - 1)];
}

// An empty list gives 0, since max_element() would return the end, which must not be read.
double slowest(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

double fastest(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

// "max" shows the first call, which computes a list that later calls find kept.
#define READ_CASE(fn)                                                                                        \
  BENCHMARK(fn)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(20)->ComputeStatistics("p95", p95) \
      ->ComputeStatistics("max", slowest)->ReportAggregatesOnly(true)

// Cases run in the order of registration, so in a full run this one opens or builds the database,
// ahead of its timed loop.
READ_CASE(BM_People);
// On a loaded machine the fastest repetition tells a change in the computation best.
// CPU time is the whole process's, so work handed to other threads would show too.
#define FIRST_CALL_CASE(fn) READ_CASE(fn)->ComputeStatistics("min", fastest)->MeasureProcessCPUTime()
// The single repetitions are not reported, only aggregates, so the fastest one shows up solely
// because these cases add "min".
FIRST_CALL_CASE(BM_PeopleFirstCall);
FIRST_CALL_CASE(BM_AttendanceRankingsFirstCall);
FIRST_CALL_CASE(BM_AttendanceQualityFirstCall);
READ_CASE(BM_PeopleCollapsed);
READ_CASE(BM_MembershipTimeline);
READ_CASE(BM_AttendanceRankings);
READ_CASE(BM_AttendanceRankingsMinimum);
READ_CASE(BM_AttendanceQuality);
READ_CASE(BM_Sessions);
READ_CASE(BM_SessionsSearch);
READ_CASE(BM_SessionsSearchPerson);
READ_CASE(BM_SessionsSearchGroup);
READ_CASE(BM_SessionsSearchNothing);
READ_CASE(BM_SessionsSearchAllScope);
READ_CASE(BM_SessionsByDuration);
READ_CASE(BM_SessionTimes);
READ_CASE(BM_Committees);
READ_CASE(BM_Votes);
READ_CASE(BM_VotesSearch);
READ_CASE(BM_Resolutions);
READ_CASE(BM_ResolutionDeadlines);
READ_CASE(BM_LogicalContradictions);
FIRST_CALL_CASE(BM_MembershipTimelineFirstCall);
FIRST_CALL_CASE(BM_SessionsFirstCall);
FIRST_CALL_CASE(BM_SessionTimesFirstCall);
FIRST_CALL_CASE(BM_CommitteesFirstCall);
FIRST_CALL_CASE(BM_VotesSearchFirstCall);
FIRST_CALL_CASE(BM_ResolutionsFirstCall);
FIRST_CALL_CASE(BM_ResolutionDeadlinesFirstCall);
READ_CASE(BM_ChangeEvents);
// Does not go through run_list(), so it reports the number of mandants instead of the "rows" and
// "total" counters.
READ_CASE(BM_CompletionByMandant);

}  // namespace
