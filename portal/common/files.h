// File helpers: every file the system writes whole goes through atomic_write
// (temporary file in the same folder, flushed, then renamed over the target),
// so a reader or a crash never sees half a file.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quorvia::files {

void atomic_write(const std::filesystem::path& path, std::string_view content);
std::string read_file(const std::filesystem::path& path);  // throws std::runtime_error when unreadable
// A unique temporary path beside `path` (same folder, hidden, ".part" suffix).
std::filesystem::path temp_path_beside(const std::filesystem::path& path);

}  // namespace quorvia::files
