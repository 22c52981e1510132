// Work offered beside the caller's own: done exactly once whichever thread takes it up,
// finished by the time finish() or the destructor returns, its failure passed on.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "portal/common/beside.h"

namespace quorvia {
namespace {

// Blocks the work on the helper thread until the test lets it go on, so that the helper
// has surely taken it up.
struct Gate {
  std::atomic<bool> started{false}, released{false};
  void enter() {
    started = true;
    while (!released) std::this_thread::yield();
  }
  void wait_started() const {
    while (!started) std::this_thread::yield();
  }
};

TEST(Beside, WorkIsDoneOnceWhoeverTakesItUp) {
  for (int round = 0; round < 50; ++round) {
    int done = 0;
    Beside beside([&done] { ++done; });
    beside.finish();
    EXPECT_EQ(done, 1);
    beside.finish();
    EXPECT_EQ(done, 1);
  }
  // Taken up by the helper: finish() waits until it is done.
  Gate gate;
  int done = 0;
  Beside beside([&] {
    gate.enter();
    ++done;
  });
  gate.wait_started();
  gate.released = true;
  beside.finish();
  EXPECT_EQ(done, 1);
}

TEST(Beside, DestructorFinishesTheWork) {
  int done = 0;
  {
    Beside beside([&done] { ++done; });
  }
  EXPECT_EQ(done, 1);
}

TEST(Beside, FailureIsPassedOnToFinishAndNotOutOfTheDestructor) {
  {
    Beside beside([] { throw std::runtime_error("kaputt"); });
    EXPECT_THROW(beside.finish(), std::runtime_error);
  }
  {
    Gate gate;
    Beside beside([&gate] {
      gate.enter();
      throw std::runtime_error("kaputt");
    });
    gate.wait_started();
    gate.released = true;
    EXPECT_THROW(beside.finish(), std::runtime_error);
  }
  EXPECT_NO_THROW({ Beside beside([] { throw std::runtime_error("kaputt"); }); });
}

}  // namespace
}  // namespace quorvia
