// Stored documents of a row: the file when it is already in the project, else the on-demand
// download from the portal with its progress dialog. One download at a time; the dialog keeps
// the user from working in the window until it ends. The download writes through the core on a
// writable connection of its own (stored file, text and analyses in one transaction, rolled
// back on failure) while the shell keeps the core's paths pinned on the project.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace quorvia::desktop {

class ShellServices;
class TableView;

// The stored path as rows keep it: relative to the project root with "/", or the full path
// when the file lies outside.
std::string stored_path_text(const std::filesystem::path& root, const std::filesystem::path& file);

// The row's stored file (`local_path`, relative to the project root) when it is there by the
// store's one rule (portal::present_stored_file); nothing otherwise. A stored path that leads out
// of the project, also through a symbolic link, is no file of the project: it is never opened,
// and the download puts the portal's file in its place, as the stock's download does.
std::optional<std::filesystem::path> stored_document_file(const std::filesystem::path& project_root,
                                                          const nlohmann::ordered_json& row);

// Downloads the document of `row` (its `document_id`, else its `id`) and hands the stored
// file to `then`. On success every row of `table` showing that document gets its new
// `local_path`, every tab reloads at its next visit (the visible one is not reloaded), the
// document stock's listeners run and the status line says "Dokument lokal gespeichert:
// <file name>". A failure is a message box; the database keeps its state before the download.
using Downloaded = std::function<void(const std::filesystem::path& file)>;
void download_document_and_open(ShellServices& shell, TableView& table, const nlohmann::ordered_json& row,
                                Downloaded then);

// The text a progress report of the download shows: "Dokumentdownload: <p> %" and
// "<message> ETA <m:ss> | Ende <HH:MM:SS>", from the counts, the seconds since the start and
// the local clock now. Also the bar's whole percentage, below 100 until everything arrived.
struct DownloadProgressText {
  int percent = 0;
  std::string title;
  std::string detail;
};
DownloadProgressText download_progress_text(std::int64_t current, std::int64_t total, const std::string& message,
                                             double elapsed_seconds, std::time_t now);

}  // namespace quorvia::desktop
