// The evaluation page of one subject entity (a planning procedure, a budget scope, a statute):
// the stored rule-based evaluation as intro sections and the documents it rests on as a table
// page, each row linked to its PDF viewer page. Only reads the database; the evaluation itself
// is the subject analysis' work.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace quorvia::portal { class Connection; }

namespace quorvia::pages {

// Relative to the project root.
inline constexpr std::string_view SUBJECT_EVALUATION_DIR = "cache/subject_evaluations";

// cache/subject_evaluations/<category>/<24 hex of sha256(entity key)>.html, absolute. A document
// without an evaluation is refused ("Für das ausgewählte Dokument liegt noch keine Fachbewertung
// vor.") before anything is written.
std::filesystem::path build_subject_evaluation_report(portal::Connection& con, const std::filesystem::path& project_root,
                                                      std::string_view category, std::int64_t document_id,
                                                      std::string_view generated_at = {});

// The labels and formats of the page, kept apart from the credit figures' table of the same name.
namespace subject_evaluation {

using Label = std::pair<std::string_view, std::string_view>;

inline constexpr std::array<Label, 3> CATEGORY_LABELS{{
    {"planning", "Bauleitplanung"},
    {"finance", "Haushalt und Finanzen"},
    {"statutes", "Satzungen"},
}};

inline constexpr std::array<Label, 16> METRIC_LABELS{{
    {"case_coverages", "Verfahrensakten"},
    {"case", "Akte"},
    {"last_date", "Letzter Stand"},
    {"missing", "Im Bestand fehlend"},
    {"percent", "Bestandsabdeckung"},
    {"changed", "Erkannte Fassungsänderungen"},
    {"comparisons", "Verglichene Fassungswechsel"},
    {"components", "Erkannte Bestandteile"},
    {"lowest_similarity", "Geringste Wortüberdeckung"},
    {"missing_components", "Fehlende Bestandteile"},
    {"checks", "Geprüfte Rechenbeziehungen"},
    {"documents", "Erkannte Werte je Dokument"},
    {"decision", "Beschluss- oder Erlasshinweis"},
    {"effective_date", "Inkrafttretensregel"},
    {"sections", "Erkannte Paragraphen"},
    {"signature", "Ausfertigung oder Unterschrift"},
}};

// "ja"/"nein"; fractions with two decimals, "." thousands and "," decimals; lists joined by ", "
// ("-" when empty); null and "" as "-"; anything else its text (whole numbers in plain digits).
std::string format_value(const nlohmann::ordered_json& value);
// The lines of the section "Kennzahlen und erkannte Merkmale", metrics in stored order.
std::vector<std::string> metric_lines(const nlohmann::ordered_json& metrics);
// `metrics_json` read with key order kept; no metrics (an empty object) when empty, unreadable
// or not an object.
nlohmann::ordered_json read_metrics(std::string_view metrics_json);

}  // namespace subject_evaluation

}  // namespace quorvia::pages
