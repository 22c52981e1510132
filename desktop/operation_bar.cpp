/*
 * Shows the progress of one long operation at a time and estimates when it will end. begin() hands
 * out a new token, and update, finish and fail ignore calls that carry an older one. Reports from
 * other threads go through post_progress, which queues them to the frame's thread. A finished run
 * stores its duration under its label, and the next begin() with that label uses it as the
 * expected time until real progress allows a better estimate.
 */
#include "desktop/operation_bar.h"

#include <QDateTime>
#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>

#include "desktop/shell_services.h"
#include "portal/common/failure_text.h"
#include "ui_kit/qt_text.h"

namespace quorvia::desktop {

namespace {

using Json = nlohmann::ordered_json;

using ui::q;

// Half-to-even rounding of whole seconds, as the time texts show them.
long long round_even(double value) { return static_cast<long long>(std::nearbyint(value)); }

}  // namespace

OperationBar::OperationBar(QWidget* parent, ShellServices& shell, std::function<double()> monotonic)
    : shell_(shell), monotonic_(std::move(monotonic)) {
  frame_ = new QWidget(parent);
  auto* grid = new QGridLayout(frame_);
  grid->setContentsMargins(10, 4, 10, 4);
  grid->setColumnStretch(0, 1);
  bar_ = new QProgressBar(frame_);
  bar_->setRange(0, 100);
  bar_->setTextVisible(false);
  grid->addWidget(bar_, 0, 0);
  text_ = new QLabel(frame_);
  // Room for 34 digits, fixed so that the bar beside it keeps its width while label and percentage
  // change.
  text_->setFixedWidth(text_->fontMetrics().horizontalAdvance(QString(34, '0')));
  grid->addWidget(text_, 0, 1);
  detail_ = new QLabel(frame_);
  grid->addWidget(detail_, 1, 0, 1, 2);
  frame_->hide();
}

double OperationBar::now() const {
  if (monotonic_) return monotonic_();
  // A steady clock, so changing the system time does not distort elapsed times; only differences
  // of its values are used.
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string OperationBar::format_eta(double seconds) {
  // Negative times become 0. 75.4 gives "1:15" and 3725 gives "1:02:05"; 2.5 rounds to the even 2.
  long long total = std::max(0LL, round_even(seconds));
  const long long hours = total / 3600, minutes = (total % 3600) / 60, rest = total % 60;
  char buffer[48];
  if (hours > 0)
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", hours, minutes, rest);
  else
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld", minutes, rest);
  return buffer;
}

int OperationBar::begin(const std::string& label, double expected_seconds) {
  // Raised first: from here on the previous operation's reports and its pending hide timer are
  // stale.
  ++token_;
  label_ = label;
  started_ = now();
  double expected = expected_seconds;
  const std::string stored_text = shell_.setting_json("operation_durations");
  const Json durations = stored_text.empty() ? Json() : Json::parse(stored_text, nullptr, false);
  if (durations.is_object()) {
    auto stored = durations.find(label);
    // A stored number other than zero replaces the caller's estimate; an entry of another type is
    // passed over.
    if (stored != durations.end() && stored->is_number() && stored->get<double>() != 0.0) expected = stored->get<double>();
  }
  expected_ = std::max(1.0, expected);
  frame_->show();
  update(token_, 0, 100, "Vorgang wird vorbereitet.");
  return token_;
}

void OperationBar::post_progress(int token, double current, double total, const std::string& message) {
  QPointer<QWidget> frame = frame_;
  if (!frame) return;
  // The token is checked when the queued call runs, not when it is posted, so a report overtaken
  // by a new begin() is dropped. With the frame as context, Qt discards calls still queued when it
  // is destroyed.
  QMetaObject::invokeMethod(
      frame, [this, token, current, total, message] { update(token, current, total, message); },
      Qt::QueuedConnection);
}

void OperationBar::update(int token, double current, double total, const std::string& message) {
  if (token != token_) return;
  // At least 1, so a total of 0 cannot divide by zero below.
  const long long whole_total = std::max(1LL, static_cast<long long>(std::trunc(total)));
  const long long whole_current = std::clamp(static_cast<long long>(std::trunc(current)), 0LL, whole_total);
  const double percent = static_cast<double>(whole_current) * 100.0 / static_cast<double>(whole_total);
  const double elapsed = std::max(0.0, now() - started_);
  double remaining;
  // Extrapolates from the pace so far: 25 of 100 after 10 s leaves 10 * 75 / 25 = 30 s. Before the
  // first whole step, or within 0.2 s, the expected duration less the elapsed time is used, not
  // below zero.
  if (whole_current > 0 && whole_current < whole_total && elapsed > 0.2)
    remaining = elapsed * static_cast<double>(whole_total - whole_current) / static_cast<double>(whole_current);
  else if (whole_current >= whole_total)
    remaining = 0;
  else
    remaining = std::max(0.0, expected_ - elapsed);
  // The end is a time of day, so it needs the wall clock, unlike the elapsed time.
  const QString end =
      QDateTime::currentDateTime().addMSecs(static_cast<qint64>(remaining * 1000)).toString("HH:mm:ss");
  percent_ = percent;
  // The bar cuts the fraction while the text rounds: 2 of 3 sets the bar to 66 and shows 67 %.
  bar_->setValue(static_cast<int>(percent));
  text_->setText(QString("%1: %2 %").arg(q(label_)).arg(static_cast<long long>(std::nearbyint(percent))));
  detail_->setText(QString("%1 ETA %2 | Ende %3").arg(q(message), q(format_eta(remaining)), end));
}

void OperationBar::finish(int token, const std::string& message) {
  if (token != token_) return;
  update(token, 100, 100, message);
  // At least 0.1 s, so rounding to tenths cannot store a zero, which begin() would ignore.
  const double elapsed = std::max(0.1, now() - started_);
  const double rounded = std::nearbyint(elapsed * 10.0) / 10.0;
  // A stored value that is no object stays as it is; an absent one is created.
  const std::string stored_text = shell_.setting_json("operation_durations");
  Json durations = stored_text.empty() ? Json::object() : Json::parse(stored_text, nullptr, false);
  if (durations.is_object()) {
    durations[label_] = rounded;
    shell_.set_setting_json("operation_durations", durations.dump());
    try {
      shell_.save_settings();
    } catch (const std::exception& error) {
      shell_.show_error("Einstellungen", QString::fromStdString(failure_text(error)));
    }
  }
  // The frame is the timer's context, so the callback goes with it. The token check keeps the bar
  // up if another operation began in the meantime.
  QTimer::singleShot(1400, frame_, [this, token] {
    if (token == token_) frame_->hide();
  });
}

// Stores no duration, so a broken-off run does not spoil the next estimate; the bar keeps its last
// value.
void OperationBar::fail(int token, const std::string& message) {
  if (token != token_) return;
  text_->setText(q(label_) + ": Fehler");
  detail_->setText(q(message));
  QTimer::singleShot(5000, frame_, [this, token] {
    if (token == token_) frame_->hide();
  });
}

// Asks whether the frame itself was hidden, so it answers true for a shown bar even while the
// window around it is not on screen.
bool OperationBar::visible() const { return !frame_->isHidden(); }
QString OperationBar::text() const { return text_->text(); }
QString OperationBar::detail() const { return detail_->text(); }

}  // namespace quorvia::desktop
