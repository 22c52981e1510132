// The software-update policy in the window: the stored decision applied right after start-up,
// the daily fetch of the manifest as a job ("QuorviaSoftwareUpdate"), the banner that counts
// down the grace period, and the modal dialog that ends the program once it has passed. While
// the program is blocked the shell's `software_update_blocked` flag keeps the readiness check
// and the daily pre-scan off.
//
// Decision states, moved only on the UI thread:
//   no update <--> update available (banner) <--> expired (blocked, dialog open)
// The stored decision is applied first; each fetch that answers may move to any state. Every
// way the user leaves the dialog ends the program; only a later decision closes it otherwise.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QDialog;
class QWidget;

namespace quorvia::desktop {

class ShellServices;
struct UpdateDecision;

class SoftwareUpdateView {
 public:
  // `manifest_address`: where update.json is fetched. `end_program` ends the program (the
  // event loop's quit when empty).
  SoftwareUpdateView(ShellServices& shell, QWidget* window, std::string manifest_address,
                     std::function<void()> end_program = {});
  ~SoftwareUpdateView();
  SoftwareUpdateView(const SoftwareUpdateView&) = delete;
  SoftwareUpdateView& operator=(const SoftwareUpdateView&) = delete;

  // The stored decision, before any fetch.
  void apply_cached_software_update_policy();
  // Starts a fetch when none runs and one is due.
  void refresh_software_update_policy_async();
  // The end of a fetch: the new settings value (JSON text), or the failure's text.
  void finish_software_update_check(const std::optional<std::string>& state, const std::optional<std::string>& failure);
  void apply_software_update_decision(const UpdateDecision& decision);
  void show_software_update_required(const UpdateDecision& decision, const QString& publication_date);

  bool software_update_check_running() const;
  // The open required-dialog, or null.
  QDialog* required_dialog() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The banner's text for an available update.
QString software_update_banner_text(const UpdateDecision& decision);
// The required-dialog's text (version, publication date, the decision's grace period).
QString software_update_required_text(const UpdateDecision& decision, const QString& publication_date);

}  // namespace quorvia::desktop
