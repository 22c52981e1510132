// The names of the writing runs and the refusal sentence: the record a refusal line quotes is
// read as JSON and never shown as such; the start is turned into local time.
#include "portal/scan/writer_runs.h"

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "portal/common/files.h"
#include "portal/common/iso_dates.h"
#include "portal/common/text.h"
#include "portal/read/changes.h"
#include "portal/store/settings.h"

namespace quorvia::scan {

namespace {

constexpr std::string_view REFUSAL = "Es läuft bereits ein schreibender Quorvia-Abruf.";
constexpr std::string_view NOT_STARTED = "wurde nicht gestartet";

// The scan manager's writing subcommands that record no scan run under their own name (the deep
// scan's aliases, the analyses and downloads), under the labels the desktop starts them with or
// the scan manager's own window gives them; the others are named as the protocol names their runs.
constexpr std::pair<std::string_view, std::string_view> SUBCOMMAND_LABELS[] = {
    {"continue", "Tiefenscan"},
    {"new", "Tiefenscan"},
    {"normalize-ocr", "OCR-Bestandsprüfung"},
    {"download-documents", "Dokumentabruf"},
    {"classify-documents", "Dokumentklassifizierung"},
    {"maintain", "Wartung"},
    {"reports", "Reports"},
    {"scheduled-maintenance", "Automatische Wartung"},
};

std::string text_field(const nlohmann::json& record, const char* name) {
  auto it = record.find(name);
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

LockRecord read_lock_record(std::string_view text) {
  LockRecord record;
  const nlohmann::json value = nlohmann::json::parse(text::sanitize_utf8(text), nullptr, false);
  if (!value.is_object()) return record;
  if (auto it = value.find("pid"); it != value.end() && it->is_number_integer()) record.pid = it->get<std::int64_t>();
  record.action = text_field(value, "action");
  record.started_at = text_field(value, "started_at");
  return record;
}

std::optional<WriterRunName> writer_run_name(const std::string& action) {
  for (const auto& [name, label] : SUBCOMMAND_LABELS)
    if (name == action) return WriterRunName{std::string(label), true};
  if (std::string label = portal::run_mode_label(action); label != action) return WriterRunName{label, true};
  // A subcommand of a newer scan manager: named as typed, when it reads as one.
  const bool plain = !action.empty() && action.size() <= 40 && std::all_of(action.begin(), action.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
  if (plain) return WriterRunName{action, false};
  return std::nullopt;
}

bool begins_project(std::string_view subcommand) {
  return subcommand == "bootstrap" || subcommand == "deep-scan" || subcommand == "continue" || subcommand == "new";
}

std::optional<std::string> writer_run_start_text(std::string_view started_at) {
  const auto started = dates::read_iso_time(text::strip(started_at));
  if (!started) return std::nullopt;
  return portal::local_time_text(std::chrono::system_clock::time_point(*started));
}

std::string writer_lock_refusal_sentence(const std::string& holder_action, std::string_view holder_started_at) {
  std::vector<std::string> known;
  if (const auto name = writer_run_name(holder_action)) known.push_back(name->known ? name->label : "'" + name->label + "'");
  if (const auto started = writer_run_start_text(holder_started_at)) known.push_back("gestartet " + *started);
  return "Es läuft bereits ein schreibender Quorvia-Abruf" + (known.empty() ? "" : " (" + text::join(known, ", ") + ")") +
         "; dieser Lauf wurde deshalb nicht gestartet.";
}

std::optional<std::string> writer_lock_refusal_text(std::string_view line) {
  const std::size_t at = line.find(REFUSAL);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string rest = text::strip(line.substr(at + REFUSAL.size()));
  LockRecord record;
  if (const std::size_t said = rest.find(NOT_STARTED); said != std::string::npos) {
    const std::string_view after = std::string_view(rest).substr(said + NOT_STARTED.size());
    if (text::starts_with(after, " (") && text::ends_with(after, ")."))
      record = read_lock_record(after.substr(2, after.size() - 4));
  }
  return writer_lock_refusal_sentence(record.action, record.started_at);
}

std::string lock_file_refusal(const std::filesystem::path& path, int error) {
  std::string sentence = "Die Sperrdatei " + path.string() + " kann nicht geöffnet werden: " + files::error_text(error);
  // Removing the file helps only where something else stands at its name or this user may not
  // write it; a read-only or full disk stays so without it.
  switch (error) {
    case ELOOP:
    case EMLINK:
    case ESPIPE:
    case ENODEV:
    case EISDIR:
    case EACCES:
    case EPERM: return sentence + "; bitte die Datei entfernen, wenn kein Scan läuft.";
    default: return sentence + ".";
  }
}

}  // namespace quorvia::scan
