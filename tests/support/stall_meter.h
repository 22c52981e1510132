// The event loop's longest stall, as a user would feel it: a timer asks to run every few
// milliseconds, and the longest time between two of its runs, less that interval, is the
// longest time the UI thread did not turn to its events (input, painting). Measured from its
// first run, so the work before the event loop starts (building the window) is not counted.
// Header-only: the window tests and the desktop bench's probe (inside the program) use it.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <algorithm>

namespace quorvia::testing {

class StallMeter : public QObject {
 public:
  explicit StallMeter(QObject* parent = nullptr, int interval_ms = 5) : QObject(parent), interval_ms_(interval_ms) {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(interval_ms);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
    timer_.start();
  }

  // The longest stall in milliseconds since the first run (or since reset()).
  double longest_ms() const { return longest_ms_; }
  bool running() const { return clock_.isValid(); }
  void reset() {
    longest_ms_ = 0;
    clock_.invalidate();
  }
  void stop() { timer_.stop(); }

 private:
  void tick() {
    if (clock_.isValid()) {
      const double gap = static_cast<double>(clock_.nsecsElapsed()) / 1e6 - interval_ms_;
      longest_ms_ = std::max(longest_ms_, gap);
    }
    clock_.start();
  }

  QTimer timer_;
  QElapsedTimer clock_;
  int interval_ms_;
  double longest_ms_ = 0;
};

}  // namespace quorvia::testing
