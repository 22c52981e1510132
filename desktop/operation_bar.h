// The one long-operation bar of the window: a progress bar, the label with its percentage and
// a detail line with the remaining time and expected end. The newest begun operation owns it:
//   hidden --begin--> shown(token n) --finish(n)--> 100 % --1.4 s--> hidden (unless n+1 began)
//                                   \--fail(n)----> ": Fehler" --5 s--> hidden (unless n+1 began)
//   reports carrying a token other than the current one change nothing.
// Durations are learned per label in the setting `operation_durations`.
#pragma once

#include <QString>
#include <functional>
#include <string>

class QLabel;
class QProgressBar;
class QWidget;

namespace quorvia::desktop {

class ShellServices;

class OperationBar {
 public:
  // Builds the (hidden) bar into `parent`; `monotonic` gives seconds (tests move time forward).
  OperationBar(QWidget* parent, ShellServices& shell, std::function<double()> monotonic);

  QWidget* widget() const { return frame_; }

  static std::string format_eta(double seconds);
  int begin(const std::string& label, double expected_seconds);
  // From any thread; dropped once the bar is gone.
  void post_progress(int token, double current, double total, const std::string& message);
  void update(int token, double current, double total, const std::string& message);
  void finish(int token, const std::string& message);
  void fail(int token, const std::string& message);

  bool visible() const;
  double percent() const { return percent_; }
  QString text() const;
  QString detail() const;
  double expected_seconds() const { return expected_; }

 private:
  double now() const;

  ShellServices& shell_;
  std::function<double()> monotonic_;
  QWidget* frame_ = nullptr;
  QProgressBar* bar_ = nullptr;
  QLabel* text_ = nullptr;
  QLabel* detail_ = nullptr;
  int token_ = 0;
  double started_ = 0.0;
  double expected_ = 30.0;
  std::string label_;
  double percent_ = 0.0;
};

}  // namespace quorvia::desktop
