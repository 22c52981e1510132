// Bodies of download-documents, normalize-ocr and classify-documents. The download
// commits after every stored file, and its analyses run once for the whole batch; each
// stored file's commit also marks those analyses as owed and only their own last commit
// clears the mark, so a run stopped after its downloads leaves them to the next run, even
// one with nothing left to fetch. A failure ends the flow with what was committed before
// it kept, so the next run finds only the files still missing. The OCR run needs no mark:
// it redoes its analyses on every run.
#include "scan_manager/document_stock_flows.h"

#include <algorithm>
#include <iostream>
#include <set>

#include "analysis/document_subjects/document_subjects.h"
#include "analysis/ocr_normalization/ocr_normalization.h"
#include "analysis/quorvia_logic/quorvia_logic.h"
#include "analysis/quorvia_votes/quorvia_votes.h"
#include "portal/common/stop_request.h"
#include "portal/common/errors.h"
#include "portal/common/text.h"
#include "portal/scraper/http.h"
#include "portal/setup/database.h"
#include "portal/store/db.h"
#include "portal/store/document_storage.h"
#include "portal/scraper/document_download.h"
#include "portal/store/document_store.h"
#include "portal/store/owed_analyses.h"
#include "portal/store/session_mandant.h"
#include "portal/store/settings.h"
#include "scan_manager/progress_lines.h"
#include "scan_manager/run_environment.h"
#include "scan_manager/run_log.h"
#include "scan_manager/unlinked_reports.h"

namespace quorvia::scan {

namespace fs = std::filesystem;

namespace {

// The mark of the download's batch analyses, named as its run log.
constexpr const char* DOWNLOAD_FLOW = "document-download";

portal::Progress timed(const std::string& phase) {
  TimedProgress progress(phase);
  return [progress](std::int64_t current, std::int64_t total, const std::string& message) {
    progress(current, total, message);
  };
}

std::vector<std::string> download_selection(const ManagerArgs& args, const fs::path& root) {
  std::vector<std::string> selection = mandant_selection(args.mandant);
  if (args.all_mandants || !selection.empty()) return selection;
  const portal::StoragePolicy policy = portal::load_policy(root);
  if (policy.mode == "selected") return mandant_selection(policy.selected_mandants);
  return {};
}

}  // namespace

std::vector<std::string> mandant_selection(const std::vector<std::string>& names) {
  std::set<std::string> unique;
  for (const auto& name : names) {
    std::string trimmed = text::strip(name);
    if (!trimmed.empty()) unique.insert(std::move(trimmed));
  }
  std::vector<std::string> sorted(unique.begin(), unique.end());
  std::stable_sort(sorted.begin(), sorted.end(), [](const std::string& a, const std::string& b) {
    return text::casefold(a) < text::casefold(b);
  });
  return sorted;
}

std::vector<DownloadCandidate> download_candidates(portal::Connection& con, const std::vector<std::string>& mandants) {
  std::string sql =
      "SELECT d.id, COALESCE(d.local_path, '') AS local_path, MIN(TRIM(COALESCE(s.mandant, '')) COLLATE NOCASE) AS "
      "first_mandant FROM documents d "
      "JOIN document_appearances a ON a.document_id = d.id AND a.status = 'active' "
      "JOIN sessions s ON s.id = a.session_id "
      "WHERE d.status = 'active' AND instr(lower(COALESCE(d.url, '')), 'getfile.php') > 0";
  portal::Params params;
  if (!mandants.empty()) {
    // "Ohne Mandant" among the names selects the sessions that name none, as the stock counts them.
    sql += " AND " + portal::session_mandant_sql("s.mandant") + " IN (";
    for (std::size_t i = 0; i < mandants.size(); ++i) {
      sql += i == 0 ? "?" : ", ?";
      params.emplace_back(mandants[i]);
    }
    sql += ")";
  }
  sql += " GROUP BY d.id ORDER BY first_mandant COLLATE NOCASE, d.id";
  std::vector<DownloadCandidate> candidates;
  for (const auto& row : con.query(sql, params)) candidates.push_back({row.int_at(0), row.str_at(1)});
  return candidates;
}

bool candidate_missing(const DownloadCandidate& candidate) {
  // What the local server would not serve (a link out of the project, a dangling one) is
  // missing as a deleted file is, and fetched anew.
  return !portal::present_stored_file(candidate.local_path, portal::ROOT());
}

int managed_download_documents(const ManagerArgs& args) {
  const fs::path root = configure_project_root(args.project_root, portal::ProjectStart::Existing);
  const std::vector<std::string> selection = download_selection(args, root);
  const bool all = args.all_mandants || selection.empty();
  return with_run_log(DOWNLOAD_FLOW, [&] {
    portal::Connection con = connect();
    const bool owed = portal::analyses_owed(con, DOWNLOAD_FLOW);
    const std::vector<DownloadCandidate> candidates = download_candidates(con, all ? std::vector<std::string>{}
                                                                                   : selection);
    std::vector<std::int64_t> missing;
    for (const auto& candidate : candidates)
      if (candidate_missing(candidate)) missing.push_back(candidate.document_id);
    const auto missing_count = static_cast<std::int64_t>(missing.size());
    std::cout << "Dokumentabruf: " << missing_count << " fehlende von " << candidates.size()
              << " bekannten PDFs für " << (all ? std::string("alle Mandanten") : text::join(selection, ", ")) << "."
              << std::endl;

    // The phase counts files: a reader of the lines sees files done of files missing, and the
    // bytes of the file under way only in the message.
    const TimedProgress progress("Dokumentenbestand");
    std::int64_t stored = 0;
    for (std::int64_t p = 1; p <= missing_count; ++p) {
      if (p > 1 && args.delay > 0) portal::sleep_seconds(args.delay);
      const std::int64_t id = missing[static_cast<std::size_t>(p - 1)];
      const auto bytes = [&](std::int64_t, std::int64_t, const std::string& message) {
        progress(p - 1, missing_count, message);
      };
      try {
        portal::download_document_by_id(con, id, root, bytes);
        portal::owe_analyses(con, DOWNLOAD_FLOW);
      } catch (...) {
        // The failure mark in text_status stays; nothing else of this document was written.
        try {
          con.commit();
        } catch (...) {
        }
        throw;
      }
      con.commit();
      ++stored;
      progress(p, missing_count, "PDF " + std::to_string(p) + " von " + std::to_string(missing_count) + " gespeichert.");
    }

    if ((missing_count > 0 || owed) && !args.skip_analysis) {
      if (missing_count == 0)
        std::cout << "Die ausstehenden Auswertungen früher gespeicherter Dokumente werden nachgeholt." << std::endl;
      const std::string stamp = portal::now_iso();
      analysis::refresh_document_subjects(con, stamp, false, timed("Dokumentgruppen und Fachbewertungen"));
      analysis::refresh_vote_results(con, stamp, timed("Abstimmungen"));
      analysis::refresh_logical_contradictions(con, stamp, timed("Logikprüfung"));
      build_unlinked_reports(con, root, stamp);
      portal::settle_analyses(con, DOWNLOAD_FLOW);
      con.commit();
    }
    std::cout << "Dokumentabruf abgeschlossen: " << stored << " PDF(s) neu lokal gespeichert." << std::endl;
    con.close();
    return 0;
  });
}

int managed_normalize_ocr(const ManagerArgs& args) {
  const fs::path root = configure_project_root(args.project_root, portal::ProjectStart::Existing);
  return with_run_log("ocr", [&] {
    std::cout << APP_TITLE << ": OCR-Bestandsprüfung startet in " << root.string() << std::endl;
    portal::Connection con = connect();
    const std::string stamp = portal::now_iso();
    const analysis::NormalizationRefreshCounts counts = analysis::refresh_document_normalizations(
        con, root, stamp, args.force, std::max<std::int64_t>(0, args.limit), timed("OCR-Normalisierung"));
    std::int64_t votes = 0;
    std::int64_t logical = 0;
    if (!args.skip_analysis) {
      votes = analysis::refresh_vote_results(con, stamp, timed("Abstimmungsauswertung"));
      logical = analysis::refresh_logical_contradictions(con, stamp, timed("Logik- und Fristenprüfung"));
    }
    const UnlinkedReportsResult pages = build_unlinked_reports(con, root, stamp);
    con.commit();
    std::cout << "OCR-Bestandsprüfung abgeschlossen: PDFs geprüft=" << counts.documents
              << ", neu verarbeitet=" << counts.processed << ", übersprungen=" << counts.skipped
              << ", Wörter verbunden=" << counts.joined << ", ungeklärt=" << counts.unresolved
              << ", Abstimmungen=" << votes << ", neue Logikbefunde=" << logical
              << ", interne Tabellen=" << pages.output.string() << "." << std::endl;
    con.close();
    return 0;
  });
}

int managed_classify_documents(const ManagerArgs& args) {
  const fs::path root = configure_project_root(args.project_root, portal::ProjectStart::Existing);
  return with_run_log("document-groups", [&] {
    std::cout << APP_TITLE << ": Dokumentgruppen werden in " << root.string() << " aktualisiert" << std::endl;
    portal::Connection con = connect();
    const analysis::SubjectRefreshResult result =
        analysis::refresh_document_subjects(con, portal::now_iso(), args.force, timed("Dokumentgruppen"));
    con.commit();
    std::cout << "Dokumentgruppen abgeschlossen: PDFs=" << result.documents << ", neu geprüft=" << result.processed
              << ", Zuordnungen=" << result.classifications << ", Bewertungen aktualisiert=" << result.evaluations
              << "." << std::endl;
    con.close();
    return 0;
  });
}

}  // namespace quorvia::scan
