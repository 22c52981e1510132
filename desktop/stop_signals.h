// SIGTERM and SIGINT as events of the UI thread: a system shutting down, `kill` or Ctrl+C in the
// starting terminal end the program as an orderly close does, not in the middle of whatever it
// was doing. What to do then is the caller's; this unit only carries the signal over.
#pragma once

#include <functional>

class QObject;

namespace quorvia::desktop {

// From now on SIGTERM and SIGINT call `handler` (with the signal's number) on the UI thread,
// for as long as `owner` lives. The signal handler itself only writes the number into a pipe
// that the event loop watches. A second signal while the first is handled ends the program at
// once, as the user then expects.
void on_stop_signals(QObject* owner, std::function<void(int signal)> handler);

}  // namespace quorvia::desktop
