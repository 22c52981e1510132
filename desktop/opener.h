// Opening a written file or an address with the system's default handler, as one table of
// functions the shell hands to the views, so tests record what would have opened. Whether the
// handler took it is known only once the system's opener has ended, so the answer comes later,
// on the UI thread: a view says "geöffnet" only then.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quorvia::desktop {

// Told once, on the UI thread: nothing when the handler took the file or address, else why not,
// as a German sentence part ("xdg-open endete mit Exitcode 4"). May be empty (nobody asks).
using OpenVerdict = std::function<void(const std::optional<std::string>& failure)>;

struct Opener {
  std::function<void(const std::filesystem::path& file, OpenVerdict verdict)> open_file;
  std::function<void(const std::string& address, OpenVerdict verdict)> open_web;
};

// How long the system's opener may run before its hand-over counts as taken: some handlers
// (xdg-open without a desktop environment) run the viewer in the foreground until it closes.
inline constexpr int OPENER_VERDICT_MS = 8000;

// The system's default handler (xdg-open), started without a shell. Its end is looked for on the
// UI thread; the verdict comes when it ends, or after `verdict_after` while it is still at work.
// A handler is never stopped: a window that closes leaves it running (the browser it opened
// stays), and its end is collected as long as the program runs.
Opener default_opener(std::chrono::milliseconds verdict_after = std::chrono::milliseconds(OPENER_VERDICT_MS));

// The same opener whose verdicts are dropped once `alive` is false (the window that asked is
// gone); `alive` is read on the UI thread only.
Opener guarded_opener(Opener opener, std::shared_ptr<bool> alive);

}  // namespace quorvia::desktop
