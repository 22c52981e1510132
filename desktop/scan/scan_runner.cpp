// The scan manager child of the desktop: starts, the queue between the child's reader thread
// and the UI thread, the dashboard while a run goes, the end notice, stop, closing and the end of
// the program by a signal. The reader thread only pushes into a queue that it shares with this
// unit; the queue outlives the window, so a child left running at closing writes into nothing
// and runs to its end (the scan manager ignores SIGPIPE once nobody reads its output); the next
// window follows it while it goes on, reading on in the run log its first line named, and finds
// its end in that log and the scan runs it recorded. The
// readings of the lines are progress_reading's, the reading of a followed run's log
// run_log_tail's, the ends of runs while none goes (the state file, the recorded runs) run_ends',
// the end notice's window scan_notice's.
#include "desktop/scan/scan_runner.h"

#include <QDateTime>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>

#include "desktop/app_constants.h"
#include "desktop/jobs.h"
#include "desktop/project.h"
#include "desktop/prompts.h"
#include "desktop/scan/automatic_updates.h"
#include "desktop/scan/dashboard_source.h"
#include "desktop/scan/deep_scan_texts.h"
#include "desktop/scan/document_stock.h"
#include "desktop/scan/run_log_tail.h"
#include "desktop/scan/scan_notice.h"
#include "desktop/scan/scan_panel.h"
#include "desktop/scan/writer_lock_holder.h"
#include "desktop/shell_services.h"
#include "desktop/startup.h"
#include "desktop/tab_bar.h"
#include "portal/common/errors.h"
#include "portal/common/failure_text.h"
#include "portal/common/files.h"
#include "portal/common/json_writer.h"
#include "portal/common/regex.h"
#include "portal/common/text.h"
#include "portal/scan/scan_runs.h"
#include "portal/scan/session_pass.h"
#include "portal/scan/writer_runs.h"
#include "portal/store/db.h"
#include "portal/store/document_storage.h"
#include "portal/store/project_folder.h"
#include "portal/store/settings.h"
#include "process/child_process.h"
#include "process/process_tree.h"
#include "ui_kit/qt_text.h"

namespace quorvia::desktop {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

using ui::q;
using scan::writer_lock_refusal_text;

// The scan manager's exit code for a start its writer lock refused (another writing run holds it).
constexpr int WRITER_LOCK_BUSY_EXIT = 3;

// The crawl of the historical office-holder pages: the one run the window starts that takes no
// writer lock, so the scan manager runs it beside a writing run.
constexpr const char* HISTORICAL_MEMBERSHIP_COMMAND = "historical-memberships";

bool takes_writer_lock(const std::vector<std::string>& arguments) {
  return arguments.empty() || arguments.front() != HISTORICAL_MEMBERSHIP_COMMAND;
}

// Put into the log pane once per run in place of the PDF library's warnings.
constexpr const char* PDF_WARNINGS_NOTICE =
    "Hinweis: Einige technische PDF-Strukturwarnungen wurden ausgeblendet; der Abruf läuft weiter.\n";

const text::Regex& noisy_pattern() {
  static const text::Regex pattern(R"(Ignoring wrong pointing object [0-9]+ [0-9]+ \(offset [0-9]+\))");
  return pattern;
}

// Remaining times beyond this many seconds (some 300 years) give no end date.
constexpr double MAX_END_SECONDS = 1e10;

std::string one_decimal(double value) {
  char buffer[400];
  std::snprintf(buffer, sizeof buffer, "%.1f", value);
  return buffer;
}

// The detail line of a run that goes on with no window reading its lines: its start as saved,
// and that it runs. A remaining time the earlier window estimated would stand still.
std::string running_detail(const std::string& saved, const std::string& started_at) {
  if (text::starts_with(saved, "Gestartet ")) return saved.substr(0, saved.find(" | ")) + " | Status: läuft";
  const QDateTime began = QDateTime::fromString(q(started_at), Qt::ISODate);
  if (began.isValid()) return "Gestartet " + dashboard_stamp(began.toLocalTime()) + " | Status: läuft";
  return saved;
}

// The figures of a followed run whose log cannot be read are those the earlier window saw
// last, which the detail says, with when that was.
std::string earlier_figures_note(const std::string& updated_at) {
  const QDateTime seen = QDateTime::fromString(q(updated_at), Qt::ISODate);
  if (!seen.isValid()) return "Zahlen zuletzt vom früheren Fenster gesehen (kein lesbares Lauf-Log)";
  return "Zahlen zuletzt vom früheren Fenster gesehen am " + dashboard_stamp(seen.toLocalTime()) +
         " (kein lesbares Lauf-Log)";
}

// The answer to "Prozess stoppen" while a writing run outside this window holds the writer lock:
// the window stops only runs it started or follows, so the sentence names that run as the banner
// does, with its process, and says where it can be stopped. The automatic maintenance was started
// by the crontab, in no terminal or window.
std::string outside_run_stop_text(const WriterLockHolder& holder) {
  const std::string runs = outside_run_clause(holder, true);
  if (holder.action == "scheduled-maintenance")
    return runs + "; der Aufgabenplaner hat ihn gestartet, und er endet von selbst" +
           (holder.pid > 0 ? ", früher nur mit 'kill " + std::to_string(holder.pid) + "' im Terminal." : ".");
  return runs +
         " und lässt sich nur dort stoppen, wo er gestartet wurde: im Terminal mit Strg+C, im Fenster, das ihn "
         "gestartet hat, mit 'Prozess stoppen' oder 'Stop'.";
}

// Output of the child's reader thread for the UI thread: lines with their line breaks, the exit
// line, then the end marker with the exit code.
struct Queue {
  struct Item {
    std::string text;
    std::optional<int> end;  // set on the end marker
    bool from_child = true;  // false for the exit line the reader adds
  };
  std::mutex mutex;
  std::deque<Item> items;

  void push(Item item) {
    std::lock_guard lock(mutex);
    items.push_back(std::move(item));
  }
  std::deque<Item> take() {
    std::lock_guard lock(mutex);
    return std::exchange(items, {});
  }
  bool has_end() {
    std::lock_guard lock(mutex);
    return std::any_of(items.begin(), items.end(), [](const Item& item) { return item.end.has_value(); });
  }
};

}  // namespace

bool is_noisy_process_log_line(std::string_view line) {
  return noisy_pattern().fullmatch(text::to_u32(text::strip(line))).has_value();
}

struct ScanRunner::Impl {
  ShellServices& shell;
  DocumentStock& stock;
  std::function<double()> monotonic;
  std::shared_ptr<Queue> queue = std::make_shared<Queue>();
  std::unique_ptr<process::ChildProcess> child;
  bool finished = true;  // the end marker of the last child was drained
  std::vector<std::function<void()>> run_ended_listeners;
  std::vector<std::function<void(ScanRunner::Shown)>> run_started_listeners;

  // The run the dashboard shows, its project and its state file, shared with the reading of ends.
  DashboardState dash;
  std::unique_ptr<RunEnds> ends;
  std::optional<QDateTime> started_at;
  std::string started_iso;  // the same moment as the scan runs record theirs
  // The token its scan manager got: its scan runs carry it (empty for a followed run of an
  // older window's state file).
  std::string run_token;
  double started_monotonic = 0.0;
  PhaseProgress phase;
  std::optional<std::string> result;  // the run's own result line, when it printed one
  // The sessions it skipped because their pages could not be read, as its lines named them.
  std::vector<std::int64_t> unread;
  std::string last_line;              // the last line it printed: on a failure, its reason
  // The run log the child named in its first line ("logs/<name>"), kept in the state file so a
  // later window can follow the run by it; `log_named` once that line was seen.
  std::string log;
  bool log_named = false;
  double last_saved = 0.0;
  bool stop_requested = false;
  bool pdf_notice_shown = false;
  bool ending = false;  // the program ends: a run's end is recorded, nothing follows it
  // The child ended well and what its own records say of its end is being read: the window
  // starts nothing until that end is shown.
  bool own_end_pending = false;
  ScanRunner::Shown shown = ScanRunner::Shown::InView;  // how the current or last child shows
  // The dashboard as it stood before the current child started: a start the writer lock refuses
  // is no run, so the dashboard and the state file go back to it.
  struct Before {
    std::string label;
    fs::path run_root;
    double percent = 0.0;
    QString summary, detail;
    std::optional<std::string> status;
    std::string ended_iso;
  };
  Before before;
  // The writer lock's refusal as the child printed it, in the one German sentence.
  std::optional<std::string> refusal;
  QPointer<QWidget> notice;
  // A run an earlier window started and left going, while the dashboard waits for its end.
  std::unique_ptr<FollowedRun> followed_run;
  ScanRunner* owner = nullptr;

  Impl(ShellServices& s, DocumentStock& d, std::function<double()> clock) : shell(s), stock(d), monotonic(std::move(clock)) {
    if (!monotonic)
      monotonic = [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
      };
  }

  // The boxes of a run belong to the scan panel; a start the user made elsewhere brings its tab
  // to the front.
  QWidget* page() { return shell.scan_panel().dialog_parent(); }
  QWidget* scan_tab() { return shell.tabs().tab_page("Update / Scan"); }
  void warn(const QString& text) {
    if (shell.prompts().warning) shell.prompts().warning(page(), text);
  }
  void error(const QString& text) {
    if (shell.prompts().error_box) shell.prompts().error_box(page(), text);
  }
  void dashboard(double percent, const std::string& summary, const std::string& detail) {
    ScanPanel& panel = shell.scan_panel();
    panel.set_transfer_percent(percent);
    panel.set_transfer_text(q(summary));
    panel.set_transfer_detail(q(detail));
  }
  // A run takes the dashboard: a child just started, or a run of an earlier window now followed
  // (whose log, if any, is the followed run's to read, so none is looked for in its lines).
  // Whatever reads an older state of the dashboard shows nothing over it.
  void begin_run(const std::string& run_label, const fs::path& root, std::optional<QDateTime> start,
                 const std::string& start_iso, const std::string& token, bool followed) {
    ++dash.generation;
    dash.label = run_label;
    dash.run_root = root;
    started_at = std::move(start);
    started_iso = start_iso;
    run_token = token;
    started_monotonic = monotonic();
    phase.start();
    result.reset();
    unread.clear();
    last_line.clear();
    log.clear();
    log_named = followed;
    stop_requested = false;
    pdf_notice_shown = false;
    dash.ended_iso.clear();
    ends->forget_outside_lines();
  }
  // The child's run is finished (its end shown): the views drop their caches and the readiness
  // check runs, unless the program ends.
  void run_finished() {
    if (ending) return;
    for (const auto& listener : run_ended_listeners) listener();
    shell.refresh_all();
  }
  void show_scan_notification(const std::string& status, const std::string& detail, const std::string& reason);
  // The child was refused by the writer lock (a run began outside between the look and the
  // start): no run took place, so the dashboard and its state file are what they were before,
  // and the refusal is answered as a start refused before it began.
  void show_not_started();
  // A writing run outside this window (a terminal, the crontab) holds the project's writer lock:
  // a start now would only be refused by it. A start the user asked for is answered with the
  // sentence that names that run (box and status line); one the window makes by itself waits
  // silently. True when the start must not happen.
  // The window's project is not there (its folder never made; or its folder, data folder or
  // database gone since the window, or the one before it, had it: project.h): only a run that
  // begins a project starts there, the first load or the deep scan the user asked for, and the
  // project is made for it now, anew where it went away. Any other start is answered with the
  // sentence that says why (a start the window makes by itself, silently) and made not. True
  // when the start may go on.
  bool project_there_for(const std::string& command, ScanRunner::Shown shown_as) {
    const Project project = shell.current_project();
    const fs::path& root = project.root;
    const std::optional<GoneProject> gone = shell.project_memory().gone(project);
    const portal::ProjectFolderState state = portal::project_folder_state(root);
    if (!gone && state == portal::ProjectFolderState::There) return true;
    if (!scan::begins_project(command)) {
      if (shown_as == ScanRunner::Shown::InView) error(q(gone ? gone_project_text(*gone) : project_missing_text(root)));
      return false;
    }
    try {
      if (state != portal::ProjectFolderState::There) portal::ensure_dirs(root);
    } catch (const std::exception& failure) {
      error(q("Der Projektordner " + root.string() + " kann nicht angelegt werden: " + failure_text(failure)));
      return false;
    }
    shell.project_memory().begins_anew(project);
    return true;
  }
  // What went of the window's project, for the question of a start that begins it anew there.
  std::optional<GoneProject> gone_project() { return shell.project_memory().gone(shell.current_project()); }
  bool refused_beside_outside_run(ScanRunner::Shown shown_as) {
    const std::optional<WriterLockHolder> holder = held_writer_lock(shell.current_project().root);
    if (!holder) return false;
    if (shown_as == ScanRunner::Shown::InView) {
      const QString sentence = q(scan::writer_lock_refusal_sentence(holder->action, holder->started_at));
      shell.set_status_text(sentence);
      warn(sentence);
    }
    return true;
  }
};

ScanRunner::ScanRunner(ShellServices& shell, DocumentStock& stock, std::function<double()> monotonic)
    : impl_(std::make_unique<Impl>(shell, stock, std::move(monotonic))) {
  impl_->owner = this;
  impl_->ends = std::make_unique<RunEnds>(
      shell, impl_->dash,
      RunEnds::Hooks{[this] { return run_in_progress(); }, [this] { impl_->followed_run->ended(); },
                     [this] { impl_->run_finished(); }});
  impl_->followed_run = std::make_unique<FollowedRun>(
      [this](const FollowedRun::Run& gone) { show_followed_end(gone.run, gone.project); },
      [this](const std::vector<std::string>& lines) { read_followed_lines(lines, false); });
}

ScanRunner::~ScanRunner() {
  if (impl_->notice) delete impl_->notice.data();
}

void ScanRunner::arm_drain(QObject* owner) {
  auto* timer = new QTimer(owner);
  timer->setInterval(200);
  QObject::connect(timer, &QTimer::timeout, owner, [this] { drain_process_output(); });
  timer->start();
}

std::optional<fs::path> ScanRunner::manager_command() {
  const fs::path root = impl_->shell.current_project().root;
  for (const fs::path& folder : {executable_dir(), root})
    for (const char* name : SCAN_MANAGER_PROGRAMS) {
      std::error_code ec;
      if (fs::is_regular_file(folder / name, ec)) return folder / name;
    }
  return std::nullopt;
}

std::string ScanRunner::project_root_argument() { return impl_->shell.current_project().root.string(); }

bool ScanRunner::start_process(const std::vector<std::string>& arguments, const std::string& label, Shown shown) {
  Impl& s = *impl_;
  // A refused start leaves the dashboard and the state file to the run that goes.
  if (run_in_progress()) {
    s.warn("Es läuft bereits ein Prozess.");
    return false;
  }
  // What the previous child left in the queue belongs to its run, which ends first.
  if (!s.finished) drain_process_output();
  if (takes_writer_lock(arguments) && s.refused_beside_outside_run(shown)) return false;
  if (!s.project_there_for(arguments.empty() ? std::string() : arguments.front(), shown)) return false;
  const std::optional<fs::path> program = manager_command();
  if (!program) {
    s.error(
        "Der Scan-Manager wurde nicht gefunden: ratssonde-cli oder ratssonde fehlt neben dem Programm und im "
        "Projektordner.");
    return false;
  }
  // The working folder is the project the folder field names.
  const fs::path root = s.shell.current_project().root;
  std::vector<std::string> words = {program->string()};
  words.insert(words.end(), arguments.begin(), arguments.end());

  std::shared_ptr<Queue> queue = s.queue;
  process::ChildProcess::Callbacks callbacks;
  callbacks.on_line = [queue](const std::string& line) { queue->push({line + "\n", std::nullopt}); };
  callbacks.on_exit = [queue](int code) {
    queue->push({"\nProzess beendet mit ExitCode " + std::to_string(code) + "\n", std::nullopt, false});
    queue->push({"", code});
  };
  std::unique_ptr<process::ChildProcess> child;
  const std::string token = portal::new_run_token();
  try {
    child = process::ChildProcess::start(*program, arguments, root, std::move(callbacks),
                                         {{portal::RUN_TOKEN_VARIABLE, token}});
  } catch (const std::exception& failure) {
    s.shell.write_log(q("\n>>> " + label + ": " + text::join(words, " ") + "\n"));
    s.shell.write_log(q("Prozess konnte nicht gestartet werden: " + failure_text(failure) + "\n"));
    s.error(q("Der Scan-Manager konnte nicht gestartet werden: " + failure_text(failure)));
    return false;
  }
  s.child = std::move(child);
  s.finished = false;
  ScanPanel& panel = s.shell.scan_panel();
  s.before = Impl::Before{s.dash.label, s.dash.run_root, panel.transfer_percent(), panel.transfer_text(),
                          panel.transfer_detail(), s.dash.saved_status, s.dash.ended_iso};
  s.shown = shown;
  s.refusal.reset();
  s.begin_run(label, root, QDateTime::currentDateTime(), portal::now_iso(), token, false);
  s.dash.dashboard_root = root;
  s.dashboard(0.0, label + ": wird gestartet...", "Gestartet " + dashboard_stamp(*s.started_at) + " | Status: läuft");
  save_scan_progress_state("running");
  s.shell.write_log(q("\n>>> " + label + ": " + text::join(words, " ") + "\n"));
  for (const auto& listener : s.run_started_listeners) listener(shown);
  return true;
}

bool ScanRunner::is_gui_process_running() const { return impl_->child && impl_->child->running(); }

bool ScanRunner::run_in_progress() const {
  return is_gui_process_running() || impl_->followed_run->busy() || impl_->own_end_pending;
}

void ScanRunner::add_run_ended_listener(std::function<void()> listener) {
  impl_->run_ended_listeners.push_back(std::move(listener));
}

void ScanRunner::add_run_started_listener(std::function<void(Shown)> listener) {
  impl_->run_started_listeners.push_back(std::move(listener));
}

std::optional<std::string> ScanRunner::running_run_label() const {
  if (is_gui_process_running()) return label_or_scan(impl_->dash.label);
  if (const StoredRun* followed = impl_->followed_run->run()) return label_or_scan(followed->label);
  return std::nullopt;
}

void ScanRunner::start_bootstrap_scan() {
  Impl& s = *impl_;
  if (!run_in_progress() && s.refused_beside_outside_run(Shown::InView)) return;
  if (!run_in_progress()) {
    // Where the project went, the first load begins it anew, which the user agrees to: a project
    // that was moved, or lies on a disk not mounted, is chosen at its place instead.
    const Prompts& prompts = s.shell.prompts();
    if (const std::optional<GoneProject> gone = s.gone_project();
        gone && (!prompts.ask_yes_no || !prompts.ask_yes_no(s.page(), q(first_load_anew_question(*gone)))))
      return;
    if (!s.project_there_for("bootstrap", Shown::InView)) return;
  }
  const std::string root = project_root_argument();
  auto scope = s.stock.document_scan_arguments();
  if (!scope) return;
  // Shown only for a start that goes ahead: a refused one leaves the running run's dashboard.
  if (!run_in_progress())
    s.dashboard(0.0, "Erstabruf wird vorbereitet...", s.shell.scan_panel().transfer_detail().toStdString());
  std::vector<std::string> args = {"bootstrap", "--project-root", root, "--delay", "0.1", "--status-every", "10", "--quiet"};
  args.insert(args.end(), scope->begin(), scope->end());
  start_process(args, "Erstabruf");
}

void ScanRunner::start_prescan() {
  if (!run_in_progress() && impl_->refused_beside_outside_run(Shown::InView)) return;
  if (!run_in_progress() && !impl_->project_there_for("prescan", Shown::InView)) return;
  const std::string root = project_root_argument();
  auto scope = impl_->stock.document_scan_arguments();
  if (!scope) return;
  std::vector<std::string> args = {"prescan", "--project-root", root, "--delay", "0.1", "--quiet"};
  args.insert(args.end(), scope->begin(), scope->end());
  start_process(args, "Vorscan");
}

void ScanRunner::start_rescan() {
  if (!run_in_progress() && impl_->refused_beside_outside_run(Shown::InView)) return;
  if (!run_in_progress() && !impl_->project_there_for("rescan", Shown::InView)) return;
  const std::string root = project_root_argument();
  auto scope = impl_->stock.document_scan_arguments();
  if (!scope) return;
  std::vector<std::string> args = {"rescan", "--project-root", root, "--scope", "recent",
                                   "--days", std::to_string(RESCAN_LOOKBACK_DAYS), "--limit", "0",
                                   "--delay", "0.1", "--quiet"};
  args.insert(args.end(), scope->begin(), scope->end());
  start_process(args, "Nachscan");
}

void ScanRunner::start_full_rescan() {
  Impl& s = *impl_;
  // Asked before the question: a start the lock would refuse asks nothing.
  if (!run_in_progress() && s.refused_beside_outside_run(Shown::InView)) return;
  if (!run_in_progress() && !s.project_there_for("rescan", Shown::InView)) return;
  if (!s.shell.prompts().ask_yes_no ||
      !s.shell.prompts().ask_yes_no(s.page(),
                                    "Alle bekannten vergangenen Sitzungen vollständig prüfen?\n\nDer Lauf kann mehrere "
                                    "Stunden dauern. Danach werden ein Vollständigkeitsbericht und die "
                                    "Abstimmungsauswertung erzeugt."))
    return;
  const std::string root = project_root_argument();
  auto scope = s.stock.document_scan_arguments();
  if (!scope) return;
  std::vector<std::string> args = {"rescan", "--project-root", root, "--scope", "all", "--limit", "0",
                                   "--delay", "0.1", "--quiet"};
  args.insert(args.end(), scope->begin(), scope->end());
  start_process(args, "Vollscan");
}

void ScanRunner::start_deep_scan() {
  Impl& s = *impl_;
  if (run_in_progress()) {
    s.warn("Es läuft bereits ein Abruf. Bitte zuerst beenden oder abwarten.");
    return;
  }
  if (s.refused_beside_outside_run(Shown::InView)) return;
  ScanPanel& tab = s.shell.scan_panel();
  std::string years = text::strip(tab.deep_years_text().toStdString());
  if (years.empty()) years = DEFAULT_YEARS;
  std::string delay;
  try {
    delay = deep_scan_delay_text(tab.deep_delay_text().toStdString());
  } catch (const UserError& refused) {
    s.error(q(refused.what()));
    return;
  }
  tab.set_deep_delay_text(q(delay));
  const bool check_links = tab.deep_check_links();
  s.shell.set_setting_json("deep_years", nlohmann::json(years).dump());
  s.shell.set_setting_json("deep_delay", nlohmann::json(delay).dump());
  s.shell.set_setting_json("deep_check_links", nlohmann::json(check_links).dump());
  try {
    s.shell.save_settings();
  } catch (const std::exception& failure) {
    s.shell.show_error("Einstellungen", q(failure_text(failure)));
  }
  // Where the project went, the question says that the deep scan begins it anew there instead of
  // promising that stored data stay.
  std::optional<std::string> begins_there;
  if (const std::optional<GoneProject> gone = s.gone_project())
    begins_there = what_went_text(*gone) + ". " + begins_anew_text(*gone, "Der Tiefenscan");
  if (!s.shell.prompts().ask_yes_no ||
      !s.shell.prompts().ask_yes_no(s.page(), q(deep_scan_intro_text(years, delay, check_links, begins_there))))
    return;
  if (!s.project_there_for("new", Shown::InView)) return;
  const std::string root = project_root_argument();
  auto scope = s.stock.document_scan_arguments();
  if (!scope) return;
  std::vector<std::string> args = {"new", "--project-root", root, "--years", effective_years(years), "--months", "all",
                                   "--delay", delay, "--refresh-variable-data", "--crawl-until-stable", "--quiet"};
  args.insert(args.end(), scope->begin(), scope->end());
  args.push_back(check_links ? "--check-all-unchecked-links" : "--skip-link-check");
  start_process(args, "Tiefenscan");
}

void ScanRunner::start_ocr_normalization() {
  Impl& s = *impl_;
  s.shell.tabs().set_current_tab(s.scan_tab());
  if (!run_in_progress() && s.refused_beside_outside_run(Shown::InView)) return;
  if (!run_in_progress() && !s.project_there_for("normalize-ocr", Shown::InView)) return;
  if (!s.shell.prompts().ask_yes_no ||
      !s.shell.prompts().ask_yes_no(
          s.page(),
          "PDF-Texte prüfen und die Auswertungen aktualisieren?\n\nBeim ersten Lauf kann die Bearbeitung des gesamten "
          "Bestands lange dauern. Der Vorgang darf abgebrochen werden und wird beim nächsten Start fortgesetzt. "
          "Bereits mit derselben Wörterbuch- und Profilversion geprüfte PDFs werden übersprungen."))
    return;
  start_process({"normalize-ocr", "--project-root", project_root_argument()}, "OCR-Bestandsprüfung");
}

void ScanRunner::start_historical_membership_scan(const std::string& period) {
  Impl& s = *impl_;
  s.shell.tabs().set_current_tab(s.scan_tab());
  // No look at the writer lock: the crawl takes none and may run beside a writing run outside.
  std::vector<std::string> args = {HISTORICAL_MEMBERSHIP_COMMAND, "--project-root", project_root_argument(), "--delay",
                                   "0.1"};
  const std::string chosen = text::strip(period);
  if (!chosen.empty() && chosen != ALL_OPTION) {
    args.push_back("--period");
    args.push_back(chosen);
  }
  start_process(args, HISTORICAL_MEMBERSHIP_LABEL);
}

void ScanRunner::start_document_stock_download(bool all_mandants) {
  Impl& s = *impl_;
  DocumentStock& stock = s.stock;
  // Before the stock changes: a start the lock would refuse leaves the choice as it was.
  if (!run_in_progress() && s.refused_beside_outside_run(Shown::InView)) return;
  if (!run_in_progress() && !s.project_there_for("download-documents", Shown::InView)) return;
  std::vector<std::string> marked;
  if (all_mandants) {
    stock.set_mode(portal::MODE_COMPLETE);
    stock.select_all_storage_mandants();
  } else {
    stock.set_mode(portal::MODE_SELECTED);
    marked = stock.selected_storage_mandants();
    if (marked.empty()) {
      s.warn("Bitte zuerst mindestens einen Mandanten markieren.");
      return;
    }
  }
  if (!stock.save_document_storage_policy(false)) return;
  std::vector<std::string> args = {"download-documents", "--project-root", project_root_argument(), "--delay", "0.1"};
  if (all_mandants) {
    args.push_back("--all-mandants");
  } else {
    for (const auto& name : marked) {
      args.push_back("--mandant");
      args.push_back(name);
    }
  }
  start_process(args, all_mandants ? "Dokumentbestand aller Mandanten" : "Dokumentbestand ausgewählter Mandanten");
}

void ScanRunner::drain_process_output() {
  Impl& s = *impl_;
  // Lines go into the pane in one insertion per pass: a chatty child must not make the UI
  // thread redraw once per line.
  std::string pending;
  auto flush = [&] {
    if (pending.empty()) return;
    s.shell.write_log(QString::fromUtf8(pending.data(), static_cast<qsizetype>(pending.size())));
    pending.clear();
  };
  for (auto& item : s.queue->take()) {
    if (item.end) {
      flush();
      s.finished = true;
      finish_scan_progress(*item.end);
      continue;
    }
    if (is_noisy_process_log_line(item.text)) {
      if (!s.pdf_notice_shown) {
        s.pdf_notice_shown = true;
        pending += PDF_WARNINGS_NOTICE;
      }
      continue;
    }
    if (item.from_child) {
      // The writer lock's refusal quotes the lock's record; the pane says it in German.
      if (std::optional<std::string> refusal = writer_lock_refusal_text(item.text)) {
        s.refusal = *refusal;
        pending += *refusal + "\n";
        continue;
      }
      update_transfer_progress(item.text);
      if (std::string line = text::strip(item.text); !line.empty()) s.last_line = std::move(line);
      // The run log's name comes first; it is saved at once, so that a window opened after this
      // one ended early follows the run by its log.
      if (!s.log_named)
        if (const std::optional<fs::path> named = run_log_named(item.text)) {
          s.log_named = true;
          s.log = stored_run_log(*named, s.dash.run_root).value_or("");
          if (!s.log.empty() && is_gui_process_running()) save_scan_progress_state("running");
        }
    }
    pending += item.text;
  }
  flush();
}

void ScanRunner::update_transfer_progress(const std::string& line) { read_progress(line, false); }

void ScanRunner::read_progress(const std::string& line, bool replayed) {
  Impl& s = *impl_;
  if (auto result = run_result_text(line)) s.result = std::move(result);
  if (const std::optional<std::int64_t> skipped = portal::unread_session_of_line(line))
    if (std::find(s.unread.begin(), s.unread.end(), *skipped) == s.unread.end()) s.unread.push_back(*skipped);
  const std::optional<ProgressReading> reading = read_progress_line(line);
  if (!reading) return;
  const double now = s.monotonic();
  // Lines read back at once tell how far the run came, never how fast: a line's own estimate
  // (the scan manager's, from its own clock) stands, the window's own begins with later lines.
  if (replayed) s.phase.resume(now);
  const PhaseFigures figures = s.phase.update(reading->current, reading->total, now);
  // The first line of a phase tells no remaining time, not even one the line brings along (it
  // would rest on the first item alone); the phase and message after the end time stay.
  const bool own_estimate = reading->remaining && !figures.first_line;
  const std::string remaining_text =
      own_estimate ? *reading->remaining : format_scan_duration(figures.remaining_seconds);
  std::string end_text = "noch offen";
  if (own_estimate) {
    end_text = *reading->end;
  } else if (reading->end) {
    if (const auto phase = reading->end->find(" | "); phase != std::string::npos)
      end_text += reading->end->substr(phase);
  } else if (figures.remaining_seconds && *figures.remaining_seconds < MAX_END_SECONDS) {
    end_text = QDateTime::currentDateTime()
                   .addSecs(static_cast<qint64>(std::llround(*figures.remaining_seconds)))
                   .toString("dd.MM.yyyy HH:mm")
                   .toStdString();
  }
  std::string summary = label_or_scan(s.dash.label) + ": " + format_de_number(figures.current) + " / " +
                        format_de_number(figures.total) + " (" + one_decimal(figures.percent) + " %)";
  const std::optional<std::string> unit = rate_unit(s.dash.label, end_text);
  if (figures.rate_per_minute && unit) summary += " | " + one_decimal(*figures.rate_per_minute) + " " + *unit;
  const std::string started = s.started_at ? dashboard_stamp(*s.started_at) : "-";
  s.dashboard(figures.percent, summary,
              "Gestartet " + started + " | Rest " + remaining_text + " | Voraussichtliches Ende " + end_text);
  if (now - s.last_saved >= 5.0) save_scan_progress_state("running");
}

void ScanRunner::finish_scan_progress(int exit_code) {
  Impl& s = *impl_;
  if (!s.stop_requested && exit_code == WRITER_LOCK_BUSY_EXIT && s.refusal) {
    s.show_not_started();
    s.run_finished();
    return;
  }
  const double run_seconds = std::max(0.0, s.monotonic() - s.started_monotonic);
  if (!s.stop_requested && exit_code == 0) {
    // Its end waits for what its own records say of the sessions it skipped (run_ends.h); the
    // window starts nothing meanwhile, and the notice shows the final status.
    OwnRunEnd own;
    own.run.label = s.dash.label;
    own.run.started_at = s.started_iso;
    own.run.token = s.run_token;
    own.result = s.result;
    own.unread = s.unread;
    own.seconds = run_seconds;
    own.ended_at = portal::now_iso();
    s.own_end_pending = true;
    s.ends->show_own_end(own, s.ending, [this, run_seconds](const std::string& status, const std::string& detail) {
      Impl& s = *impl_;
      s.own_end_pending = false;
      if (run_seconds >= 60.0 && !s.ending) s.show_scan_notification(status, detail, {});
      s.run_finished();
    });
    return;
  }
  // Stopped, or failed: every code but 0 is a failure, the writer lock's 3 included.
  const bool failed = !s.stop_requested;
  const std::string status =
      failed ? std::string(FAILED_STATUS) + " (ExitCode " + std::to_string(exit_code) + ")" : std::string("abgebrochen");
  // A failed run says why where the user looks: its last line is the scan manager's reason (a
  // refusal by the writer lock told as a sentence, not with the lock's record). The dashboard
  // keeps it; the status line shows it until the readiness check that follows speaks.
  const std::string reason = failed ? writer_lock_refusal_text(s.last_line).value_or(s.last_line) : std::string();
  const std::string detail = end_detail(QDateTime::currentDateTime(), run_seconds, status);
  // A run that ended so shows its result line when it printed one, else how far its phase came.
  std::string summary = label_or_scan(s.dash.label) + ": " + status;
  if (s.result)
    summary = label_or_scan(s.dash.label) + ": " + *s.result + " | " + status;
  else if (s.phase.total() > 0)
    summary = phase_end_summary(s.dash.label, s.phase.current(), s.phase.total(), status);
  s.dashboard(s.shell.scan_panel().transfer_percent(), summary, reason.empty() ? detail : detail + " | " + reason);
  s.dash.ended_iso = portal::now_iso();
  save_scan_progress_state(status);
  if (failed)
    s.shell.set_status_text(q(label_or_scan(s.dash.label) + " " + status + (reason.empty() ? "" : ": " + reason)));
  if (run_seconds >= 60.0 && !s.ending) s.show_scan_notification(status, detail, reason);
  s.run_finished();
}

void ScanRunner::Impl::show_not_started() {
  ++dash.generation;
  dash.label = before.label;
  dash.run_root = before.run_root;
  dash.ended_iso = before.ended_iso;
  ScanPanel& panel = shell.scan_panel();
  panel.set_transfer_percent(before.percent);
  panel.set_transfer_text(before.summary);
  panel.set_transfer_detail(before.detail);
  if (before.status) {
    owner->save_scan_progress_state(*before.status);
  } else {
    // There was no state file: the dashboard's source stays what it was.
    std::error_code ec;
    fs::remove(ends->state_file_path(), ec);
    dash.saved_status.reset();
  }
  shell.set_status_text(q(*refusal));
  if (shown == ScanRunner::Shown::InView) warn(q(*refusal));
}

void ScanRunner::Impl::show_scan_notification(const std::string& status, const std::string& detail,
                                              const std::string& reason) {
  if (notice) delete notice.data();
  notice = show_scan_notice(label_or_scan(dash.label) + " " + status, detail, reason);
}

void ScanRunner::stop_process() {
  Impl& s = *impl_;
  if (!is_gui_process_running() && !s.followed_run->busy()) {
    // No run of this window goes. One outside it that holds the writer lock is not stopped from
    // here (the window ends no process it did not start or follow), but the click is answered.
    if (const std::optional<WriterLockHolder> holder = held_writer_lock(s.shell.current_project().root)) {
      const QString sentence = q(outside_run_stop_text(*holder));
      s.shell.set_status_text(sentence);
      s.warn(sentence);
    }
    return;
  }
  if (!is_gui_process_running()) {
    // A run of an earlier window: stopped the same way, and its end shown at once (no reader
    // thread brings an end marker for it).
    const FollowedRun::Stop stop = s.followed_run->stop();
    if (stop.outcome == FollowedRun::Stop::Outcome::Stopped) {
      s.shell.write_log("\nStop angefordert. Der Abruf wird vollständig beendet.\n");
      show_followed_stop(*stop.run);
    } else if (stop.outcome == FollowedRun::Stop::Outcome::Refused) {
      // It goes on, and is followed on: nothing of it reads "abgebrochen".
      const std::string refusal = "Der Lauf konnte nicht gestoppt werden: Das System lässt das Beenden des Prozesses " +
                                  std::to_string(stop.run->run.pid) + " nicht zu (" + files::error_text(stop.error) +
                                  "). Der Lauf geht weiter.";
      s.shell.write_log(q("\n" + refusal + "\n"));
      s.shell.set_status_text(q(refusal));
      s.warn(q(refusal));
    }
    return;
  }
  s.stop_requested = true;
  // Waits up to 5 s on the UI thread for the tree to end, then kills what is left.
  process::terminate_child_tree(*s.child);
  s.shell.write_log("\nStop angefordert. Der Abruf wird vollständig beendet.\n");
}

void ScanRunner::stop_at_exit() {
  Impl& s = *impl_;
  s.ending = true;
  if (!is_gui_process_running()) return;
  stop_process();
  // The reader thread queues the end once the tree is gone and the child reaped; the terminate
  // above waited for that already, so this wait is short.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!s.queue->has_end() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  drain_process_output();
}

bool ScanRunner::close_app() {
  Impl& s = *impl_;
  const Prompts& prompts = s.shell.prompts();
  QWidget* parent = s.page()->window();
  if (s.shell.flags().database_busy) {
    if (!prompts.ask_warning_yes_no ||
        !prompts.ask_warning_yes_no(parent,
                                    "Die Datenbank wird gerade aktualisiert. Soll das Programm trotzdem beendet "
                                    "werden?\n\nSQLite schützt die vorhandenen Daten. Eine unvollständige "
                                    "Aktualisierung wird beim nächsten Start erneut angeboten."))
      return false;
    write_startup_event("Programm während laufender Datenbankaktualisierung durch Anwender beendet.");
  }
  if (is_gui_process_running()) {
    const Prompts::Answer answer =
        prompts.ask_yes_no_cancel
            ? prompts.ask_yes_no_cancel(parent,
                                        "Ein Abruf läuft noch.\n\nJa: Abruf beenden und App schließen.\nNein: Abruf im "
                                        "Hintergrund weiterlaufen lassen und App schließen.\nAbbrechen: App geöffnet "
                                        "lassen.")
            : Prompts::Answer::Cancel;
    if (answer == Prompts::Answer::Cancel) return false;
    if (answer == Prompts::Answer::Yes) process::terminate_child_tree(*s.child);
  }
  return true;
}

void ScanRunner::save_scan_progress_state(const std::string& status) {
  Impl& s = *impl_;
  s.last_saved = s.monotonic();
  if (status != "running") {
    // An ended run keeps its token: where the database could record no end of it (a full
    // disk), the status line names the end this window saw.
    StoredRun ended;
    ended.token = s.run_token;
    return s.ends->save(status, &ended);
  }
  // A followed run keeps what its record said, for the window after this one.
  if (const StoredRun* followed = is_gui_process_running() ? nullptr : s.followed_run->run())
    return s.ends->save(status, followed);
  if (s.started_iso.empty()) return s.ends->save(status);
  StoredRun running;
  running.started_at = s.started_iso;
  if (s.child) running.pid = s.child->pid();
  running.log = s.log;
  running.token = s.run_token;
  s.ends->save(status, &running);
}

void ScanRunner::load_scan_progress_state() {
  if (const std::optional<StoredRun> running = impl_->ends->restore()) settle_stored_run(*running);
}

void ScanRunner::show_newest_run() { impl_->ends->show_newest_run(); }

void ScanRunner::show_outside_run(const std::optional<WriterLockHolder>& holder) {
  impl_->ends->show_outside_run(holder);
}

void ScanRunner::show_project_state(bool again) {
  Impl& s = *impl_;
  // The box of automatic updates speaks of the folder shown, also while a run goes.
  s.shell.automatic_updates().follow_project();
  // A run that goes keeps the dashboard to its end, whichever project the window shows.
  if (run_in_progress()) return;
  const fs::path root = s.shell.current_project().root;
  if (!again && root == s.dash.dashboard_root) return;
  // What is still read for the dashboard of before is not shown over this one.
  ++s.dash.generation;
  s.dash.dashboard_root = root;
  s.dash.label.clear();
  s.dash.run_root.clear();
  s.dash.saved_status.reset();
  s.dash.ended_iso.clear();
  s.ends->forget_outside_lines();
  s.shell.scan_panel().show_start_texts();
  load_scan_progress_state();
}

// The state file says "running", but no child of this window runs: the run began under an earlier
// window and either runs on (left going at closing, or the window was killed) or ended while no
// window watched it. One that runs on is followed (followed_run.h) until its process is gone or
// the user stops it. Then the scan runs it recorded itself (those carrying its token) tell its
// real end, which the dashboard and the state file take over; a stopped one is shown "abgebrochen"
// at once. A run of another process that ended after that end (the crontab's rescan that closed
// it as stale) then shows over it, as over any state file's run (show_newest_run).
//
// A followed run whose run log can be read moves as a run of this window does: its log is read
// from its start (the phase and count it reached, no rate from lines read at once) and then at
// every look, and its last lines tell its end with the scan runs. Without a readable log the
// dashboard keeps the figures the earlier window saw last and says so.
//
//   restored "running" --the recorded run at work--> followed --process gone--> own runs' end
//          |                                            |                      read --> shown, saved
//          +---- no such process -----------------------|---------------------------> ^     |
//                                                       +--"Prozess stoppen"--> shown     |
//                                                                     "abgebrochen" |     |
//                                                                                   v     v
//                                   a run outside that ended later: shown over it (show_newest_run)
void ScanRunner::settle_stored_run(const StoredRun& stored) {
  Impl& s = *impl_;
  if (is_gui_process_running()) return;
  const Project project = s.shell.current_project();
  if (!s.followed_run->follow(stored, project)) {
    s.ends->show_stored_end(stored, project, false, {});
    return;
  }
  // The dashboard is the followed run's: whatever reads an older state of it shows nothing.
  const QDateTime began = QDateTime::fromString(q(stored.started_at), Qt::ISODate);
  s.begin_run(stored.label, project.root,
              began.isValid() ? std::optional<QDateTime>(began.toLocalTime()) : std::nullopt, stored.started_at,
              stored.token, true);
  s.last_saved = s.started_monotonic;
  ScanPanel& tab = s.shell.scan_panel();
  const std::string running = running_detail(tab.transfer_detail().toStdString(), stored.started_at);
  if (!s.followed_run->reads_log()) {
    tab.set_transfer_detail(q(running + " | " + earlier_figures_note(stored.updated_at)));
    return;
  }
  tab.set_transfer_detail(q(running));
  s.shell.write_log(q("\n>>> " + label_or_scan(stored.label) + ": Lauf eines früheren Fensters, weiter aus " +
                      (project.root / stored.log).string() + "\n"));
  read_followed_lines(s.followed_run->replay(), true);
}

void ScanRunner::read_followed_lines(const std::vector<std::string>& lines, bool replayed) {
  Impl& s = *impl_;
  // Read back at once, the lines are in the run log for the user to open; later ones go into
  // the pane as a child's do.
  std::string pending;
  for (const std::string& line : lines) {
    if (is_noisy_process_log_line(line)) {
      if (!replayed && !s.pdf_notice_shown) {
        s.pdf_notice_shown = true;
        pending += PDF_WARNINGS_NOTICE;
      }
      continue;
    }
    read_progress(line, replayed);
    if (std::string stripped = text::strip(line); !stripped.empty()) s.last_line = std::move(stripped);
    if (!replayed) pending += line + "\n";
  }
  if (!pending.empty()) s.shell.write_log(QString::fromUtf8(pending.data(), static_cast<qsizetype>(pending.size())));
}

bool ScanRunner::follows_stored_run() const { return impl_->followed_run->busy(); }

void ScanRunner::show_followed_stop(const FollowedRun::Run& stopped) {
  Impl& s = *impl_;
  // Whatever reads the end of an older state of the dashboard is not shown over this one.
  ++s.dash.generation;
  s.dash.label = stopped.run.label;
  s.dash.run_root = stopped.project.root;
  const std::string status = "abgebrochen";
  const QDateTime began = QDateTime::fromString(q(stopped.run.started_at), Qt::ISODate);
  std::optional<double> seconds;
  if (began.isValid()) seconds = std::max<double>(0.0, static_cast<double>(began.secsTo(QDateTime::currentDateTime())));
  // How far its phase came, when its log told; else the label and the status stand alone.
  std::string summary = label_or_scan(s.dash.label) + ": " + status;
  if (s.phase.total() > 0)
    summary = phase_end_summary(s.dash.label, s.phase.current(), s.phase.total(), status);
  s.dashboard(s.shell.scan_panel().transfer_percent(), summary,
              end_detail(QDateTime::currentDateTime(), seconds, status));
  s.dash.ended_iso = portal::now_iso();
  save_scan_progress_state(status);
  // What it wrote before the stop is in the database: the views are checked again, as after a
  // run of this window.
  for (const auto& listener : s.run_ended_listeners) listener();
  s.shell.refresh_all();
}

void ScanRunner::show_followed_end(const StoredRun& stored, const Project& project) {
  Impl& s = *impl_;
  // What the followed run's log told up to its last line: its result line and how far its
  // phase came. The scan runs tell how it ended.
  LogEnd log;
  if (s.followed_run->reads_log()) log = LogEnd{true, s.result, s.phase.current(), s.phase.total()};
  s.ends->show_stored_end(stored, project, true, log);
}

std::optional<int> ScanRunner::child_pid() const {
  if (!impl_->child) return std::nullopt;
  return impl_->child->pid();
}

const std::string& ScanRunner::active_process_label() const { return impl_->dash.label; }

QWidget* ScanRunner::notice() const { return impl_->notice; }

}  // namespace quorvia::desktop
