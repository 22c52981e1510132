// The offered work and its one taker. The helper thread is detached: it holds the shared
// state alone, and once the caller has finished it touches nothing else, so it may end
// whenever it gets to run.
#include "portal/common/beside.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace quorvia {

struct Beside::State {
  std::function<void()> work;
  std::atomic<bool> taken{false};
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  bool finished = false;  // finish() has returned once
  std::exception_ptr failure;

  // Runs the work on the helper thread if nobody has taken it yet.
  void take_up() {
    if (taken.exchange(true)) return;
    std::exception_ptr failed;
    try {
      work();
    } catch (...) {
      failed = std::current_exception();
    }
    std::lock_guard lock(mutex);
    failure = failed;
    done = true;
    changed.notify_all();
  }
};

Beside::Beside(std::function<void()> work) : state_(std::make_shared<State>()) {
  state_->work = std::move(work);
  try {
    std::thread([state = state_] { state->take_up(); }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: finish() does the work.
  }
}

Beside::~Beside() {
  try {
    finish();
  } catch (...) {
    // Only a failure nobody asked for again; the caller's own is on its way.
  }
}

void Beside::finish() {
  State& state = *state_;
  if (state.finished) return;
  state.finished = true;
  if (!state.taken.exchange(true)) {
    state.work();
    return;
  }
  std::unique_lock lock(state.mutex);
  state.changed.wait(lock, [&] { return state.done; });
  if (state.failure) std::rethrow_exception(state.failure);
}

}  // namespace quorvia
