// cpp-httplib's task queue as both local servers use it: one detached thread per
// connection, so a hanging request never holds another, and a shutdown that waits for
// the connections in flight. Include only in the HTTP module (it pulls in httplib).
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace quorvia::portal {

class ThreadPerConnection : public httplib::TaskQueue {
 public:
  // `max_wait`: how long shutdown waits for connections in flight; none waits for all
  // (needed where a connection thread uses the server object).
  explicit ThreadPerConnection(std::optional<std::chrono::seconds> max_wait) : max_wait_(max_wait) {}

  void enqueue(std::function<void()> fn) override {
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      ++state_->active;
    }
    std::thread([state = state_, fn = std::move(fn)] {
      try {
        fn();
      } catch (...) {
        // A broken connection ends only its own thread.
      }
      std::lock_guard<std::mutex> lock(state->mutex);
      --state->active;
      state->idle.notify_all();
    }).detach();
  }

  void shutdown() override {
    std::unique_lock<std::mutex> lock(state_->mutex);
    auto idle = [this] { return state_->active == 0; };
    if (max_wait_) state_->idle.wait_for(lock, *max_wait_, idle);
    else state_->idle.wait(lock, idle);
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable idle;
    int active = 0;
  };
  std::optional<std::chrono::seconds> max_wait_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace quorvia::portal
