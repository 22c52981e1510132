/*
 * Decides what the user sees of an available update: nothing, a countdown banner, or a modal
 * dialog whose buttons end the program. The cached policy and a finished fetch both evaluate a
 * state text against the running version and the current time, then meet in
 * apply_software_update_decision, which also writes the shell's blocked flag. A fetch runs as a
 * job; its callbacks store the new state in the settings before applying it. The dialog deletes
 * itself on closing, so it is held through a QPointer, and an event filter on the main window
 * keeps it in front.
 */
#include "desktop/maintenance/software_update_view.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <ctime>
#include <nlohmann/json.hpp>

#include "desktop/app_constants.h"
#include "desktop/jobs.h"
#include "desktop/maintenance/software_update_policy.h"
#include "desktop/opener.h"
#include "desktop/shell_services.h"
#include "desktop/startup.h"
#include "portal/store/settings.h"
#include "ui_kit/qt_text.h"
#include "ui_kit/tooltip.h"

namespace quorvia::desktop {

namespace {

using ui::q;

UtcTime now_utc() { return std::chrono::floor<std::chrono::seconds>(portal::clock_now()); }

// The publication time as the user's local calendar date, "-" when there is none.
QString local_date_text(const std::optional<UtcTime>& time) {
  if (!time) return "-";
  const std::time_t t = std::chrono::system_clock::to_time_t(*time);
  std::tm local{};
  // Fills the caller's own struct, where plain localtime would share a static one between threads.
  localtime_r(&t, &local);
  char buffer[16];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d", &local);
  return buffer;
}

// The text as a label wraps it within its room whatever it holds: a run of more than 40
// characters without a blank may break after every 40th (a zero-width space there).
QString breakable(const QString& text) {
  constexpr int kLongestRun = 40;
  QString out;
  // At most one break is added per 40 characters, so 100 characters reserve 102 and the loop need
  // not reallocate.
  out.reserve(text.size() + text.size() / kLongestRun);
  int run = 0;
  for (const QChar c : text) {
    run = c.isSpace() ? 0 : run + 1;
    out.append(c);
    // A run of 85 characters gets breaks after its 40th and 80th. A blank restarts the count,
    // since the label can wrap there anyway.
    if (run == kLongestRun) {
      out.append(QChar(0x200B));
      run = 0;
    }
  }
  return out;
}

// The required-dialog: leaving it by its frame or Escape ends the program like "Beenden";
// dismiss() closes it without that, once a later decision lifts the block.
class RequiredDialog : public QDialog {
 public:
  RequiredDialog(QWidget* parent, std::function<void()> leave) : QDialog(parent), leave_(std::move(leave)) {}
  void dismiss() {
    // Emptied before close(), because closeEvent would otherwise take this for the user leaving
    // and end the program.
    leave_ = nullptr;
    close();
  }
  void leave() {
    // The exchange empties leave_ before the callback runs, so closing again, from the callback or
    // from the next line, cannot end the program a second time.
    if (auto leave = std::exchange(leave_, nullptr)) leave();
    close();
  }

 protected:
  void closeEvent(QCloseEvent* event) override {
    if (leave_) {
      leave();
      // The event is left accepted, so the frame's close request still closes the dialog.
      return;
    }
    QDialog::closeEvent(event);
  }
  // Escape arrives here without a close event, so it needs the same detour. QDialog::closeEvent
  // calls this too, by then with leave_ empty, and gets the plain rejection.
  void reject() override {
    if (leave_)
      leave();
    else
      QDialog::reject();
  }

 private:
  std::function<void()> leave_;
};

// The main window is shown again after start-up (its brief stay-on-top ends with a new native
// window), which would put it above the dialog; the dialog comes back to the front each time.
class KeepDialogInFront : public QObject {
 public:
  KeepDialogInFront(QObject* parent, std::function<QDialog*()> dialog) : QObject(parent), dialog_(std::move(dialog)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show || event->type() == QEvent::WindowActivate) {
      if (QPointer<QDialog> dialog = dialog_()) {
        // Waits for the next turn of the event loop, so the window's own show or activation is
        // dealt with before the dialog is raised over it. With the dialog as context, the call is
        // dropped if the dialog goes first.
        QTimer::singleShot(0, dialog, [dialog] {
          if (!dialog) return;
          dialog->raise();
          dialog->activateWindow();
        });
      }
    }
    // The event is watched but not consumed; the window handles it as usual.
    return QObject::eventFilter(watched, event);
  }

 private:
  // Asked anew at each event, as the dialog comes and goes while the filter stays installed.
  std::function<QDialog*()> dialog_;
};

}  // namespace

QString software_update_banner_text(const UpdateDecision& decision) {
  return QString(
             "Software-Update verfügbar: Version %1 seit %2. Bitte innerhalb von %3 Tagen aktualisieren; danach ist "
             "diese Version nicht mehr nutzbar.")
      .arg(q(decision.latest_version), local_date_text(decision.published_at))
      .arg(decision.remaining_days);
}

QString software_update_required_text(const UpdateDecision& decision, const QString& publication_date) {
  return QString(
             "Version %1 wurde am %2 veröffentlicht.\nDie %3-tägige Übergangsfrist für diese alte Programmversion ist "
             "abgelaufen.\n\nBitte installieren Sie die aktuelle Version von der Produktwebseite.")
      .arg(q(decision.latest_version), publication_date)
      .arg(decision_grace_days(decision));
}

struct SoftwareUpdateView::Impl {
  ShellServices& shell;
  QPointer<QWidget> window;
  std::string manifest_address;
  std::function<void()> end_program;
  // True from the start of a fetch until finish_software_update_check, so that two fetches do not
  // overlap.
  bool check_running = false;
  QPointer<RequiredDialog> dialog;
  // Owned by the window as its child, but deleted early by the view's destructor; the QPointer
  // goes null if the window went first.
  QPointer<QObject> keep_in_front;

  Impl(ShellServices& s, QWidget* w, std::string address, std::function<void()> end)
      : shell(s), window(w), manifest_address(std::move(address)), end_program(std::move(end)) {
    if (!end_program) end_program = [] { QCoreApplication::quit(); };
    if (w) {
      keep_in_front = new KeepDialogInFront(w, [this]() -> QDialog* { return dialog.data(); });
      w->installEventFilter(keep_in_front);
    }
  }
};

SoftwareUpdateView::SoftwareUpdateView(ShellServices& shell, QWidget* window, std::string manifest_address,
                                       std::function<void()> end_program)
    : impl_(std::make_unique<Impl>(shell, window, std::move(manifest_address), std::move(end_program))) {}

SoftwareUpdateView::~SoftwareUpdateView() {
  // The filter's callback reads this Impl, so it must go before the Impl does. Deleting it also
  // takes it off the window.
  delete impl_->keep_in_front.data();
  // dismiss() rather than close(), so tearing down the view does not call end_program.
  if (impl_->dialog) impl_->dialog->dismiss();
}

bool SoftwareUpdateView::software_update_check_running() const { return impl_->check_running; }
QDialog* SoftwareUpdateView::required_dialog() const { return impl_->dialog.data(); }

// Evaluates against the current time, so a grace period can run out between two starts without a
// new fetch.
void SoftwareUpdateView::apply_cached_software_update_policy() {
  const std::string stored = impl_->shell.setting_json("software_update");
  // With exceptions off, unreadable text parses to a discarded value, which is no object. Such a
  // setting leaves flag, banner and dialog untouched.
  if (!nlohmann::json::parse(stored, nullptr, false).is_object()) return;
  apply_software_update_decision(evaluate(APP_VERSION, stored, now_utc()));
}

void SoftwareUpdateView::refresh_software_update_policy_async() {
  if (impl_->check_running) return;
  const std::string stored = impl_->shell.setting_json("software_update");
  if (!should_check(stored, now_utc())) return;
  impl_->check_running = true;
  // The work captures a copy of the address instead of `this`, so fetching touches none of the
  // view's state. Result and failure each have a callback, and both end in
  // finish_software_update_check.
  impl_->shell.jobs().start(
      JobRequest{.name = "QuorviaSoftwareUpdate", .receiver = impl_->window.data()}, Project{},
      [address = impl_->manifest_address](JobContext&) { return checked_state(fetch_manifest(address), now_utc()); },
      [this](std::string state) { finish_software_update_check(state, std::nullopt); },
      [this](std::exception_ptr failure) { finish_software_update_check(std::nullopt, failure_text(failure)); });
}

void SoftwareUpdateView::finish_software_update_check(const std::optional<std::string>& state,
                                                      const std::optional<std::string>& failure) {
  // Cleared ahead of the early return, so a failed fetch does not keep later ones from starting.
  impl_->check_running = false;
  if (failure || !state) {
    // A failure is only logged: the decision shown so far stays, including a block already in
    // force.
    write_startup_event("Software-Update-Pruefung nicht moeglich: " + failure.value_or("Unbekannter Fehler"));
    return;
  }
  ShellServices& shell = impl_->shell;
  shell.set_setting_json("software_update", *state);
  // A failed save is reported but does not stop the decision below; the new state is already set
  // in the shell's settings.
  try {
    shell.save_settings();
  } catch (const std::exception& error) {
    shell.show_error("Einstellungen", q(failure_text(error)));
  }
  apply_software_update_decision(evaluate(APP_VERSION, *state, now_utc()));
}

void SoftwareUpdateView::apply_software_update_decision(const UpdateDecision& decision) {
  ShellServices& shell = impl_->shell;
  // A reference, so the assignments below change the shell's flag itself.
  bool& blocked = shell.flags().software_update_blocked;
  if (!decision.update_available) {
    // Remembered before the flag is cleared, because the refresh at the end is due only when a
    // block was really lifted.
    const bool was_blocked = blocked;
    blocked = false;
    shell.set_software_policy_text({});
    if (impl_->dialog) impl_->dialog->dismiss();
    // The readiness check the block skipped at start-up runs now, so the window does not stay
    // without its database.
    if (was_blocked) shell.refresh_all();
    return;
  }
  const QString published = local_date_text(decision.published_at);
  if (decision.expired) {
    blocked = true;
    // Another expired decision leaves the open dialog as it is instead of stacking a second one.
    if (!impl_->dialog) show_software_update_required(decision, published);
    return;
  }
  shell.set_software_policy_text(software_update_banner_text(decision));
}

void SoftwareUpdateView::show_software_update_required(const UpdateDecision& decision,
                                                       const QString& publication_date) {
  // The dialog gets its own copy of the callback and does not reach back into the view for it.
  auto end = impl_->end_program;
  auto* dialog = new RequiredDialog(impl_->window, end);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle("Software-Update erforderlich");
  dialog->setWindowModality(Qt::ApplicationModal);
  auto* layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(20, 20, 20, 20);
  auto* heading = new QLabel("Software-Update erforderlich", dialog);
  QFont font("Segoe UI", 14);
  font.setBold(true);
  heading->setFont(font);
  layout->addWidget(heading);
  const QString message = software_update_required_text(decision, publication_date);
  auto* text = new QLabel(breakable(message), dialog);
  text->setObjectName("software_update_text");
  // Manifest text is shown literally; markup in a version name is not rendered.
  text->setTextFormat(Qt::PlainText);
  text->setWordWrap(true);
  // Wrapped within the screen, whatever the manifest named.
  const QScreen* screen = impl_->window ? impl_->window->screen() : QGuiApplication::primaryScreen();
  // Takes off the layout's two 20-pixel margins and 40 more to spare: a 1920-wide screen leaves
  // 1840. Without a screen 1200 is assumed.
  const int room = screen ? screen->availableGeometry().width() - 2 * 20 - 40 : 1200;
  // With a room of 1840 the text is 460 to 900 wide; with a room of 400 both bounds become 400, so
  // the dialog still fits.
  text->setMinimumWidth(std::min(460, room));
  text->setMaximumWidth(std::max(200, std::min(room, 900)));
  layout->addWidget(text);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  const std::string address = update_page_address(decision.download_url, APP_WEBSITE);
  ShellServices& shell = impl_->shell;
  buttons->addWidget(ui::button(
      dialog, "Update-Seite öffnen",
      [&shell, address, dialog] {
        // The program ends at once: nobody is left to hear how the browser fared.
        if (shell.opener().open_web) shell.opener().open_web(address, {});
        // Runs even when no web opener is set, so this button ends the program either way.
        dialog->leave();
      },
      "Die Webseite mit der aktuellen Programmversion öffnen und diese alte Version beenden."));
  buttons->addWidget(ui::button(dialog, "Beenden", [dialog] { dialog->leave(); },
                                "Die veraltete Programmversion beenden."));
  layout->addLayout(buttons);
  // The dialog follows its layout's size hint and cannot be resized by hand.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  // Stored before show(), so the window's event filter already finds the dialog if showing it
  // stirs the main window.
  impl_->dialog = dialog;
  // show() instead of exec(): the call returns, and a later decision can still dismiss the dialog.
  dialog->show();
  dialog->raise();
  dialog->activateWindow();
  dialog->setFocus();
}

}  // namespace quorvia::desktop
