// The local document stock controls: the storage mode (everything, chosen mandants, or nothing
// until a document is opened), the list of mandants with their estimated storage needs, the
// status line of the stock's completeness, saving the project's storage policy, and the
// download-scope arguments every scan start passes on. The widgets are the Update / Scan tab's;
// they are attached once it is built. The catalogue, the completeness figures and the policy
// file are the portal core's; the figures are read as jobs on their own connections.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QListWidget;
class QRadioButton;

namespace quorvia::portal {
struct MandantCompletion;
}

namespace quorvia::desktop {

class JobContext;
class ShellServices;
struct CompletionKeeper;

// Why a scan does not start, and the save button does not save, in mode "selected" without a
// marked mandant.
inline constexpr const char* NO_MANDANT_MARKED_TEXT =
    "Bitte mindestens einen Mandanten markieren oder eine andere Speicherart wählen.";

// Known, local and missing portal files per mandant.
using StockCompletion = std::map<std::string, portal::MandantCompletion>;

// One line of the mandant list: "<mandant> - <size> GB - <documents> PDFs".
std::string storage_line(const std::string& mandant, std::int64_t storage_bytes, std::int64_t documents);
// "<mode text>. Lokal vorhanden: <local> von <known> bekannten aktiven PDFs; fehlend: <missing>."
std::string storage_status_line(const std::string& mode, std::int64_t local, std::int64_t known, std::int64_t missing);

class DocumentStock {
 public:
  struct Widgets {
    QRadioButton* complete = nullptr;
    QRadioButton* selected = nullptr;
    QRadioButton* on_demand = nullptr;
    QListWidget* list = nullptr;
    QLabel* status = nullptr;
  };
  struct Entry {
    std::string mandant;
    std::int64_t documents = 0;
    std::int64_t storage_bytes = 0;
  };

  // Mode and selection of the policy stored in `project_root`.
  DocumentStock(ShellServices& shell, const std::filesystem::path& project_root);

  // Binds the widgets (the radio button of the mode is checked) and fills the list.
  void attach(Widgets widgets);

  const std::string& mode() const { return mode_; }
  // A mode choice (its radio button checked): only switches the list on ("selected") or off;
  // saving is separate.
  void set_mode(const std::string& mode);

  // Fills the list with the saved selection marked.
  void populate_storage_mandants();
  // Fills the list anew (the data changed), keeping the marks the user set.
  void refill_storage_mandants();
  // Takes mode and selection from the policy file of the project in use again (after a restore
  // replaced it), so the controls never write the old choice over the restored one.
  void reload_policy();
  const std::vector<Entry>& catalog() const { return catalog_; }
  // The names of the marked lines, in list order.
  std::vector<std::string> selected_storage_mandants() const;
  void select_all_storage_mandants();
  void clear_storage_mandants();
  void update_storage_mode_controls();
  // Writes the policy; false in mode "selected" without a marked mandant (with a warning when
  // messages are shown) and when the file cannot be written (reported as an error).
  bool save_document_storage_policy(bool show_messages = true);
  // For a start the user made: the policy saved, then "--no-download-docs", "--download-mandant
  // <name>" per selected mandant, or nothing; no value when the policy could not be saved (the
  // start is abandoned): in mode "selected" without a marked mandant the warning box says why.
  std::optional<std::vector<std::string>> document_scan_arguments();
  // The same for a run the window starts by itself (`run_label`): no box from a timer; the
  // status line says once that the run waits for a marked mandant, until a scope is there again.
  std::optional<std::vector<std::string>> automatic_scan_arguments(const std::string& run_label);
  void refresh_document_storage_status();

  // The list fill or a status line under way (tests wait for them).
  bool pending() const { return populating_ > 0 || refreshing_ > 0; }

  // The completeness figures for a job (UI thread: take the reader; job thread: call it). They
  // walk every stored document and look for its file, so the list, the status line and the
  // availability of the analysis tabs share one reading: a reader finds the figures an earlier
  // one read (or waits while one reads them) as long as the project and its committed database
  // are the same and forget_completion() has not been called since the reader was taken.
  std::function<StockCompletion(JobContext&)> completion_reader();
  // The next readers read anew (the status line after a full option refill or a stored document).
  void forget_completion();

 private:
  // Kept: the controls showed another project's choice, and this project's own stands as saved.
  enum class PolicySave { Saved, Kept, NoMandantMarked, NotWritten };
  // The policy written without boxes (a write failure goes to the status line and the log).
  PolicySave write_policy();
  std::optional<std::vector<std::string>> scan_arguments_of(PolicySave saved) const;
  void fill_list(bool keep_marks);
  // Mode and selection from the policy file of the project at `root`.
  void take_policy(const std::filesystem::path& root);
  // Takes the policy of the window's project when the controls still show another's; true then.
  bool follow_project();
  void apply_entries(std::vector<Entry> entries, bool keep_marks);

  ShellServices& shell_;
  std::shared_ptr<CompletionKeeper> completion_;
  std::string mode_;
  std::vector<std::string> selected_;
  std::vector<Entry> catalog_;
  Widgets widgets_;
  std::filesystem::path policy_root_;  // the project whose choice mode_ and selected_ hold
  int populating_ = 0;
  int refreshing_ = 0;
  bool automatic_wait_said_ = false;  // the status line told that a run waits for a mark
};

}  // namespace quorvia::desktop
