// Small rules about paths the programs take from the user and the system: the home mark a
// folder typed by hand may start with, a folder made absolute with its links resolved, and the
// running program's own file and folder. Where a project's folders lie below its root is the
// store's rule (store/settings.h).
#pragma once

#include <filesystem>
#include <string_view>

namespace quorvia::files {

// `path` with a leading "~" (alone or before "/") standing for the folder HOME names, when
// HOME is set and not empty; anything else as it is ("~user" too).
std::filesystem::path expand_home(std::string_view path);

// `path` made absolute against the current folder, with its links resolved as far as they
// exist; when that fails, the absolute path made lexically normal.
std::filesystem::path resolved(const std::filesystem::path& path);

// The running program's file (/proc/self/exe); empty when the system does not say.
std::filesystem::path executable_path();
// The folder of the running program; the current folder when the system does not say.
std::filesystem::path executable_dir();

}  // namespace quorvia::files
