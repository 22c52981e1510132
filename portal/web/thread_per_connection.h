// cpp-httplib's task queue as both local servers use it: one thread per connection, so a
// hanging request never holds another, and a shutdown that returns only once every one of
// them has ended, thread-local clean-up included (a connection thread uses the server object
// and the program's state, which go away after serving). Include only in the HTTP module (it
// pulls in httplib).
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvia::portal {

class ThreadPerConnection : public httplib::TaskQueue {
 public:
  ~ThreadPerConnection() override { shutdown(); }

  void enqueue(std::function<void()> fn) override {
    std::vector<std::thread> ended;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ended = take_ended();
      const std::uint64_t id = next_id_++;
      threads_.emplace(id, std::thread([this, id, fn = std::move(fn)]() mutable {
        try {
          fn();
        } catch (...) {
          // A broken connection ends only its own thread.
        }
        fn = nullptr;
        std::lock_guard<std::mutex> lock(mutex_);
        ended_.push_back(id);
        changed_.notify_all();
      }));
    }
    // Threads that said they are done are joined here, so a long-running server holds no more
    // of them than it has connections.
    for (std::thread& thread : ended) thread.join();
  }

  void shutdown() override {
    std::vector<std::thread> ended;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return ended_.size() == threads_.size(); });
      ended = take_ended();
    }
    for (std::thread& thread : ended) thread.join();
  }

 private:
  // Under `mutex_`: the threads that reported their end, out of the table.
  std::vector<std::thread> take_ended() {
    std::vector<std::thread> ended;
    for (const std::uint64_t id : ended_) {
      auto found = threads_.find(id);
      ended.push_back(std::move(found->second));
      threads_.erase(found);
    }
    ended_.clear();
    return ended;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::uint64_t, std::thread> threads_;
  std::vector<std::uint64_t> ended_;
  std::uint64_t next_id_ = 0;
};

}  // namespace quorvia::portal
