// What the desktop program needs before its window exists: the program's folder, the start-up
// log, the command-line help, shipped resources, the settings file with its companion
// project_root.txt, and the number formats. The project itself, where its root comes from and
// the connections on it are project.h's. No widget code here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvia::desktop {

// The folder of the running executable (tests may point it elsewhere).
std::filesystem::path executable_dir();
void set_executable_dir_for_tests(const std::filesystem::path& dir);

// startup.log: logs/ beside the program, else KelsandSoftware/Quorvia/logs below LOCALAPPDATA
// (the home folder when unset). Each event is one locked append of one whole line; it never fails.
std::optional<std::filesystem::path> startup_log_path();
std::optional<std::filesystem::path> write_startup_event(const std::string& message, bool with_version = true);

std::string desktop_cli_help_text();
// Whether standard output is open (a console or a redirection) for the help text.
bool has_standard_output();

// A shipped resource: the first of the project folder `project_root`, the folder above the
// program's and the program's folder that holds `parts` joined; nothing when none does.
std::optional<std::filesystem::path> resource_path(const std::filesystem::path& project_root,
                                                   const std::vector<std::string>& parts);

// settings.json below <app data>/Ratslupe; the folder is made whenever the path is computed.
std::filesystem::path app_settings_path();
// Unreadable, broken or non-object files give an empty object (serialised JSON text).
std::string load_settings_text();
// Writes the whole mapping (JSON object text) and, when project_root is set, project_root.txt.
void save_settings_text(const std::string& json_object_text);

// A stored setting (its JSON text, empty when absent) read as a text field reads it: a text as
// it is, another value as its JSON text; nothing when absent or null.
std::optional<std::string> setting_as_text(const std::string& json_text);
// A stored switch by its truth value (false, 0, "", [] and {} are off); `absent` when absent.
bool setting_as_switch(const std::string& json_text, bool absent);

std::string effective_years(const std::optional<std::string>& value);
std::string format_de_number(std::int64_t value);
std::string format_database_size(std::uint64_t bytes);

}  // namespace quorvia::desktop
