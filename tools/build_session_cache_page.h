// The local session page: one self-contained HTML page per session under
// cache/session_pages/<session id>/ with its manifest, thumbnails and the cleanup of old
// page folders. The text rendering lives in session_protocol; this unit loads the
// session's rows read-only, lays out the page and writes its files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvia::tools {

inline constexpr int CACHE_MAX_AGE_DAYS = 60;

struct SessionPageOptions {
  std::optional<std::filesystem::path> project_root;
  std::optional<std::filesystem::path> db_path;
  std::optional<std::filesystem::path> cache_root;
  bool open_after = false;
  bool cleanup_cache = true;
  bool render_previews = true;
};

// Builds and writes the page of one session; returns the path of its index.html. Fails
// with "Sitzung <id> nicht gefunden." (a UserError) when the database lacks the session;
// nothing is written then.
std::filesystem::path build_page(std::int64_t session_id, const SessionPageOptions& options = {});

// The project root when none is given: QUORVIA_HOME, else the folder above the program's.
std::filesystem::path default_project_root();
// A given path with a leading "~" expanded to the home folder, made absolute.
std::filesystem::path expand_path(const std::filesystem::path& path);

// Deletes session page folders (named by a session id) older than `max_age_days`.
std::vector<std::filesystem::path> cleanup_old_caches(const std::filesystem::path& cache_root, int max_age_days);

// First-page JPEG of a PDF through pdftoppm, else magick; true when the JPEG exists after.
bool render_pdf_preview(const std::filesystem::path& pdf, const std::filesystem::path& jpeg);

// --- display formats ---
std::string de_date(std::string_view value);
std::string clock_time(std::string_view value);
std::string display_timestamp(std::string_view value);
std::string session_duration(std::string_view start, std::string_view end);
std::string file_size_label(std::string_view size_bytes);
std::string placeholder_svg(std::string_view label);

}  // namespace quorvia::tools
