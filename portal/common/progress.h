// The one progress callback shape of long jobs: (current, total, German message).
// Jobs know nothing of windows or consoles; the scan manager prints lines and the
// desktop draws a bar from the same calls.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace quorvia::portal {

using Progress = std::function<void(std::int64_t current, std::int64_t total, const std::string& message)>;

}  // namespace quorvia::portal
