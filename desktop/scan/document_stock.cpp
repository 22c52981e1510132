// The document stock controls over the core's policy file, catalogue and completeness counts.
// The list is filled when the tab is built, from the shipped catalogue or else from the
// database, and again after every readiness check and every run of the scan manager, so the
// mandants of a first load appear without a restart; the status line follows those and every
// single download. Both reads run as jobs on the project taken at the call; only the newest
// status line is shown.
#include "desktop/scan/document_stock.h"

#include <QLabel>
#include <QListWidget>
#include <QRadioButton>
#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>

#include "desktop/jobs.h"
#include "desktop/prompts.h"
#include "desktop/shell_services.h"
#include "desktop/startup.h"
#include "desktop/tab_bar.h"
#include "portal/common/text.h"
#include "portal/read/list_cache.h"
#include "portal/store/db.h"
#include "portal/store/document_storage.h"
#include "ui_kit/qt_text.h"

namespace quorvia::desktop {

namespace fs = std::filesystem;

namespace {

using ui::q;

const char* mode_text(const std::string& mode) {
  if (mode == portal::MODE_SELECTED) return "Vollständiger Bestand ausgewählter Mandanten";
  if (mode == portal::MODE_ON_DEMAND) return "Laden erst beim Ansehen mit lokalem Cache";
  return "Vollständiger Bestand aller Mandanten";
}

struct Totals {
  std::int64_t known = 0;
  std::int64_t local = 0;
  std::int64_t missing = 0;
};

}  // namespace

// The last figures read, with what they were read for. The lock is held while a reader reads,
// so a second job asking at the same time waits for the first one's figures instead of walking
// the documents again.
struct CompletionKeeper {
  std::mutex mutex;
  std::uint64_t generation = 0;  // UI thread only; readers take it when they are made
  struct Kept {
    std::uint64_t generation = 0;
    Project project;
    std::string state;  // the committed database content (file header)
    StockCompletion figures;
  };
  std::optional<Kept> kept;  // under `mutex`

  StockCompletion read(JobContext& context, std::uint64_t generation) {
    std::lock_guard lock(mutex);
    auto con = connect_readonly(context.project());
    auto stop = context.interrupt_on_cancel(*con);
    // Without a comparable state (a write-ahead log) nothing is kept and every reader reads.
    const std::optional<std::string> state = portal::database_state(*con);
    if (state && kept && kept->generation == generation && kept->project == context.project() && kept->state == *state)
      return kept->figures;
    StockCompletion figures = portal::completion_by_mandant(*con, context.project().root);
    if (state) kept = Kept{generation, context.project(), *state, figures};
    return figures;
  }
};

namespace {

// Completeness per mandant of the project's database; nothing when it cannot be read.
StockCompletion completion_of(JobContext& context, const std::function<StockCompletion(JobContext&)>& reader) {
  try {
    return reader(context);
  } catch (const std::exception&) {
    return {};
  }
}

void sort_by_name(std::vector<DocumentStock::Entry>& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return text::casefold(a.mandant) < text::casefold(b.mandant);
  });
}

}  // namespace

std::string storage_line(const std::string& mandant, std::int64_t storage_bytes, std::int64_t documents) {
  char size[64];
  std::snprintf(size, sizeof size, "%.3f", static_cast<double>(storage_bytes) / 1e9);
  std::string size_text = size;
  std::replace(size_text.begin(), size_text.end(), '.', ',');
  return mandant + " - " + size_text + " GB - " + format_de_number(documents) + " PDFs";
}

std::string storage_status_line(const std::string& mode, std::int64_t local, std::int64_t known, std::int64_t missing) {
  return std::string(mode_text(mode)) + ". Lokal vorhanden: " + format_de_number(local) + " von " +
         format_de_number(known) + " bekannten aktiven PDFs; fehlend: " + format_de_number(missing) + ".";
}

DocumentStock::DocumentStock(ShellServices& shell, const fs::path& project_root)
    : shell_(shell), completion_(std::make_shared<CompletionKeeper>()), policy_root_(project_root) {
  const portal::StoragePolicy policy = portal::load_policy(project_root);
  mode_ = policy.mode;
  selected_ = policy.selected_mandants;
}

void DocumentStock::attach(Widgets widgets) {
  widgets_ = widgets;
  widgets_.list->setSelectionMode(QAbstractItemView::MultiSelection);
  const std::pair<QRadioButton*, const char*> choices[] = {
      {widgets_.complete, portal::MODE_COMPLETE},
      {widgets_.selected, portal::MODE_SELECTED},
      {widgets_.on_demand, portal::MODE_ON_DEMAND}};
  for (const auto& [radio, mode] : choices) radio->setChecked(mode_ == mode);
  widgets_.status->setText("Lokaler Dokumentbestand wird geprüft...");
  populate_storage_mandants();
}

void DocumentStock::set_mode(const std::string& mode) {
  mode_ = mode;
  const std::pair<QRadioButton*, const char*> choices[] = {
      {widgets_.complete, portal::MODE_COMPLETE},
      {widgets_.selected, portal::MODE_SELECTED},
      {widgets_.on_demand, portal::MODE_ON_DEMAND}};
  for (const auto& [radio, value] : choices)
    if (radio && mode_ == value && !radio->isChecked()) radio->setChecked(true);
  update_storage_mode_controls();
}

void DocumentStock::take_policy(const fs::path& root) {
  const portal::StoragePolicy policy = portal::load_policy(root);
  policy_root_ = root;
  selected_ = policy.selected_mandants;
  if (widgets_.list) set_mode(policy.mode);
  mode_ = policy.mode;
}

bool DocumentStock::follow_project() {
  const fs::path root = shell_.current_project().root;
  if (root == policy_root_) return false;
  take_policy(root);
  return true;
}

void DocumentStock::reload_policy() {
  take_policy(shell_.current_project().root);
  populate_storage_mandants();
}

void DocumentStock::populate_storage_mandants() { fill_list(false); }

void DocumentStock::refill_storage_mandants() { fill_list(true); }

void DocumentStock::fill_list(bool keep_marks) {
  if (!widgets_.list) return;
  // Another project: its own choice, never the marks set for the one before.
  if (follow_project()) keep_marks = false;
  const Project project = shell_.current_project();
  ++populating_;
  shell_.jobs().start(
      JobRequest{"QuorviaStock", "stock:list", widgets_.list}, project,
      [reader = completion_reader()](JobContext& context) {
        std::vector<Entry> entries;
        for (const auto& entry : portal::load_catalog(context.project().root))
          entries.push_back(Entry{entry.mandant, entry.documents, entry.storage_bytes});
        if (entries.empty())
          for (const auto& [mandant, completion] : completion_of(context, reader))
            entries.push_back(Entry{mandant, completion.known_documents, completion.local_bytes});
        sort_by_name(entries);
        return entries;
      },
      [this, keep_marks](std::vector<Entry> entries) {
        populating_ = 0;
        apply_entries(std::move(entries), keep_marks);
      },
      [this, keep_marks](std::exception_ptr) {
        populating_ = 0;
        apply_entries({}, keep_marks);
      });
}

void DocumentStock::apply_entries(std::vector<Entry> entries, bool keep_marks) {
  // The marks the user set stay (taken now, not when the refill began, so a mark set meanwhile
  // counts too); a first fill, or one after the policy file was replaced, marks the saved choice.
  const std::vector<std::string> marked = keep_marks && !catalog_.empty() ? selected_storage_mandants() : selected_;
  catalog_ = std::move(entries);
  QListWidget* list = widgets_.list;
  list->setEnabled(true);
  list->clear();
  for (const Entry& entry : catalog_) {
    auto* item = new QListWidgetItem(q(storage_line(entry.mandant, entry.storage_bytes, entry.documents)), list);
    item->setSelected(std::find(marked.begin(), marked.end(), entry.mandant) != marked.end());
  }
  update_storage_mode_controls();
  refresh_document_storage_status();
}

std::vector<std::string> DocumentStock::selected_storage_mandants() const {
  std::vector<std::string> names;
  if (!widgets_.list) return names;
  for (int row = 0; row < widgets_.list->count() && row < static_cast<int>(catalog_.size()); ++row)
    if (widgets_.list->item(row)->isSelected()) names.push_back(catalog_[static_cast<std::size_t>(row)].mandant);
  return names;
}

void DocumentStock::select_all_storage_mandants() {
  if (!widgets_.list) return;
  widgets_.list->setEnabled(true);
  widgets_.list->selectAll();
  update_storage_mode_controls();
}

void DocumentStock::clear_storage_mandants() {
  if (!widgets_.list) return;
  widgets_.list->setEnabled(true);
  widgets_.list->clearSelection();
  update_storage_mode_controls();
}

void DocumentStock::update_storage_mode_controls() {
  if (widgets_.list) widgets_.list->setEnabled(mode_ == portal::MODE_SELECTED);
}

DocumentStock::PolicySave DocumentStock::write_policy() {
  // The controls showed another project's choice: this project keeps its own, as saved.
  if (follow_project()) {
    populate_storage_mandants();
    return mode_ == portal::MODE_SELECTED && selected_.empty() ? PolicySave::NoMandantMarked : PolicySave::Kept;
  }
  std::vector<std::string> mandants;
  if (mode_ == portal::MODE_SELECTED) {
    mandants = selected_storage_mandants();
    if (mandants.empty()) return PolicySave::NoMandantMarked;
  }
  try {
    const Project project = shell_.current_project();
    selected_ = portal::save_policy(project.root, mode_, mandants).selected_mandants;
  } catch (const std::exception& error) {
    // An unwritable config folder: the save (and the scan that needed it) does not happen.
    shell_.show_error("Lokaler Dokumentbestand", q(failure_text(error)));
    return PolicySave::NotWritten;
  }
  refresh_document_storage_status();
  shell_.tabs().update_analysis_tab_availability();
  return PolicySave::Saved;
}

bool DocumentStock::save_document_storage_policy(bool show_messages) {
  QWidget* parent = widgets_.list ? widgets_.list->window() : nullptr;
  const PolicySave saved = write_policy();
  if (saved == PolicySave::NoMandantMarked && show_messages && shell_.prompts().warning)
    shell_.prompts().warning(parent, NO_MANDANT_MARKED_TEXT);
  if (saved == PolicySave::Saved && show_messages && shell_.prompts().information)
    shell_.prompts().information(parent, "Die Auswahl für den lokalen Dokumentbestand wurde gespeichert.");
  return saved == PolicySave::Saved || saved == PolicySave::Kept;
}

std::optional<std::vector<std::string>> DocumentStock::scan_arguments_of(PolicySave saved) const {
  if (saved != PolicySave::Saved && saved != PolicySave::Kept) return std::nullopt;
  if (mode_ == portal::MODE_ON_DEMAND) return std::vector<std::string>{"--no-download-docs"};
  std::vector<std::string> arguments;
  if (mode_ == portal::MODE_SELECTED) {
    // The saved selection is sorted ignoring letter case.
    for (const auto& name : selected_) {
      arguments.push_back("--download-mandant");
      arguments.push_back(name);
    }
  }
  return arguments;
}

std::optional<std::vector<std::string>> DocumentStock::document_scan_arguments() {
  const PolicySave saved = write_policy();
  // A click that starts nothing says why.
  if (saved == PolicySave::NoMandantMarked && shell_.prompts().warning)
    shell_.prompts().warning(widgets_.list ? widgets_.list->window() : nullptr, NO_MANDANT_MARKED_TEXT);
  return scan_arguments_of(saved);
}

std::optional<std::vector<std::string>> DocumentStock::automatic_scan_arguments(const std::string& run_label) {
  const PolicySave saved = write_policy();
  if (saved != PolicySave::NoMandantMarked) {
    automatic_wait_said_ = false;
  } else if (!automatic_wait_said_) {
    // Once: the run looks again every minute, and the status line has more to say meanwhile.
    automatic_wait_said_ = true;
    shell_.set_status_text(q(run_label + " wartet: " + NO_MANDANT_MARKED_TEXT));
  }
  return scan_arguments_of(saved);
}

void DocumentStock::refresh_document_storage_status() {
  if (!widgets_.status) return;
  const Project project = shell_.current_project();
  ++refreshing_;
  shell_.jobs().start(
      JobRequest{"QuorviaStock", "stock:status", widgets_.status}, project,
      [mode = mode_, reader = completion_reader()](JobContext& context) {
        Totals totals;
        for (const auto& [mandant, completion] : completion_of(context, reader)) {
          totals.known += completion.known_documents;
          totals.local += completion.local_documents;
          totals.missing += completion.missing_documents;
        }
        return storage_status_line(mode, totals.local, totals.known, totals.missing);
      },
      [this](std::string line) {
        refreshing_ = 0;
        widgets_.status->setText(q(line));
      },
      [this](std::exception_ptr) { refreshing_ = 0; });
}

std::function<StockCompletion(JobContext&)> DocumentStock::completion_reader() {
  return [keeper = completion_, generation = completion_->generation](JobContext& context) {
    return keeper->read(context, generation);
  };
}

void DocumentStock::forget_completion() { ++completion_->generation; }

}  // namespace quorvia::desktop
