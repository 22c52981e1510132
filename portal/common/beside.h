// Work that another thread may take up while the caller goes on with its own: whoever
// comes to it first does it. On a loaded machine a new thread can start milliseconds
// late; the caller then does the work itself instead of waiting for it.
#pragma once

#include <functional>
#include <memory>

namespace quorvia {

class Beside {
 public:
  // Offers `work` to a new thread at once (to nobody when no thread can be had).
  explicit Beside(std::function<void()> work);
  // Finishes the work (it must not throw when the caller's own work fails).
  ~Beside();
  Beside(const Beside&) = delete;
  Beside& operator=(const Beside&) = delete;

  // Does the work here unless the other thread has taken it, then waits until it is done.
  // A failure of the work is passed on here.
  void finish();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace quorvia
