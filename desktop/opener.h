// Opening a written file or an address with the system's default handler, as one table of
// functions the shell hands to the views, so tests record what would have opened.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace quorvia::desktop {

struct Opener {
  // Each returns false when the handler could not be started.
  std::function<bool(const std::filesystem::path& file)> open_file;
  std::function<bool(const std::string& address)> open_web;
};

// The system's default handler, started without waiting for it.
Opener default_opener();

}  // namespace quorvia::desktop
