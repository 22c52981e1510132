// The credit tab. Table loads and the waiting count run as jobs on read-only connections; the
// refresh writes on a worker's own writable connection while the core's paths stay pinned on
// its project; the forecast and scenario pages are built by jobs on the project taken at the
// click.
#include "desktop/tabs/credits_tab.h"

#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>
#include <cmath>

#include "analysis/credit_analysis/credit_analysis.h"
#include "desktop/app_constants.h"
#include "desktop/jobs.h"
#include "desktop/local_pages/page_operation.h"
#include "desktop/local_pages/report_pages.h"
#include "desktop/local_pages/row_document.h"
#include "desktop/prompts.h"
#include "desktop/shell_services.h"
#include "desktop/startup.h"
#include "desktop/tab_bar.h"
#include "desktop/table/wrapped_line.h"
#include "desktop/tabs/tab_family.h"
#include "pages/credit_forecast_report.h"
#include "pages/report_kit.h"
#include "portal/common/text.h"
#include "portal/read/forwarders.h"
#include "portal/setup/database.h"
#include "portal/store/db.h"
#include "portal/store/settings.h"
#include "ui_kit/qt_text.h"
#include "ui_kit/tooltip.h"

namespace quorvia::desktop {

namespace fs = std::filesystem;

namespace {

using ui::q;

// The one key for the tab's description, its lookup, its loader and its counts in the tab bar.
// Using it in all these places keeps a reload aimed at the same tab.
constexpr const char* kKey = "credits";

std::string field(const portal::Record& row, std::string_view key) { return pages::field_text(row, key); }

// Blanks alone count as no text, so tooltips do not gain empty sections.
bool has_text(const portal::Record& row, std::string_view key) { return !text::strip(field(row, key)).empty(); }

// Empty when the field does not parse as a whole number; selected_credit takes that as a row
// without a source document.
std::optional<std::int64_t> document_id_of(const portal::Record& row) {
  return text::parse_int(field(row, "document_id"));
}

// Accepts nothing but ASCII digits, so a sign, a blank or a range such as "2023/24" gives no year.
// The limit of INT_MAX - 1 leaves room for the following year, which the scenario dialog suggests
// and read_credit_scenario must be able to return as an int.
std::optional<int> digits_year(const std::string& value) {
  if (value.empty() || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  const auto year = text::parse_int(value);
  if (!year || *year > INT_MAX - 1) return std::nullopt;
  return static_cast<int>(*year);
}

// Turns infinities and NaN into "no value", so that they cannot enter the scenario calculation as
// numbers.
std::optional<double> finite(std::optional<double> value) {
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

// Replaces each occurrence from left to right. The text to look for must not be empty, because
// find would then match at every position and the loop would not end.
std::string replaced(std::string value, const std::string& from, const std::string& to) {
  std::size_t at = 0;
  while ((at = value.find(from, at)) != std::string::npos) {
    value.replace(at, from.size(), to);
    // Moves past the inserted text, so a replacement that contains the searched text is not
    // replaced again.
    at += to.size();
  }
  return value;
}

// Colours the row by the quality of its figures: red for a conflict, yellow for partial data.
// Other values return an invalid QColor, meaning no colour of its own.
QColor credit_background(const portal::Record& row, const std::string&) {
  const std::string quality = field(row, "quality");
  if (quality == "Konflikt") return QColor("#f7d6dc");
  if (quality == "Teilweise") return QColor("#fff1c7");
  return {};
}

// The four fields of the scenario; "Vergleich erzeugen" closes it only when they read.
class CreditScenarioDialog : public QDialog {
 public:
  // The dialog does not show messages or keep the result itself. It hands readable input to
  // accept_input, which decides by its return value whether the dialog closes, and calls
  // unreadable for the rest.
  CreditScenarioDialog(QWidget* parent, int base_year, std::function<bool(const CreditScenarioInput&)> accept_input,
                       std::function<void()> unreadable)
      : QDialog(parent), accept_input_(std::move(accept_input)), unreadable_(std::move(unreadable)) {
    setObjectName("credit_scenario_dialog");
    setWindowTitle("Kreditszenario vergleichen");
    setModal(true);
    auto* rows = new QVBoxLayout(this);
    rows->setContentsMargins(14, 14, 14, 14);
    auto* grid = new QGridLayout;
    // The order of these entries is the order of edits_, and compare() reads the fields by
    // position. A new or moved entry needs the same change there. The year suggested is the one
    // after the row's fiscal year, for example 2025 for 2024.
    const struct {
      const char* name;
      const char* label;
      QString value;
    } fields[] = {{"interest", "Zinsänderung (Prozentpunkte)", "1,0"},
                  {"repayment", "Sondertilgung je Jahr (Euro)", "0"},
                  {"borrowing", "Geplante Neuaufnahme (Euro)", "0"},
                  {"year", "Jahr der Neuaufnahme", QString::number(static_cast<long long>(base_year) + 1)}};
    int row = 0;
    for (const auto& entry : fields) {
      grid->addWidget(new QLabel(entry.label, this), row, 0);
      auto* edit = new QLineEdit(entry.value, this);
      edit->setObjectName(entry.name);
      // Room for about 24 average characters in the current font plus 12 pixels, so the width
      // follows the font and not a fixed pixel count.
      edit->setFixedWidth(QFontMetrics(edit->font()).averageCharWidth() * 24 + 12);
      grid->addWidget(edit, row++, 1);
      edits_.push_back(edit);
    }
    rows->addLayout(grid);
    auto* hint = new WrappedLine(this, 520);
    hint->setText(
        "Die Grundvorschau bleibt unverändert. Das Szenario ist eine lokale Modellrechnung; alle Annahmen werden im "
        "Bericht ausgewiesen.");
    hint->setStyleSheet("QLabel { color: #555f5b; }");
    rows->addWidget(hint);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ui::button(this, "Vergleich erzeugen", [this] { compare(); },
                                  "Grundvorschau und eingegebenes Szenario als lokalen, sortierbaren Bericht erzeugen."));
    buttons->addWidget(ui::button(this, "Abbrechen", [this] { reject(); }, "Dialog ohne Berechnung schließen."));
    rows->addLayout(buttons);
    // The window takes the size its layout asks for and cannot be resized by the user.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
  }

 private:
  // Unreadable input leaves the dialog open with the entries untouched, so the user can correct
  // one field and try again.
  void compare() {
    auto input = read_credit_scenario(edits_[0]->text().toStdString(), edits_[1]->text().toStdString(),
                                      edits_[2]->text().toStdString(), edits_[3]->text().toStdString());
    if (!input) {
      unreadable_();
      return;
    }
    if (accept_input_(*input)) accept();
  }

  // The edits belong to the dialog as their Qt parent; the vector just keeps them in the order
  // interest, repayment, borrowing, year.
  std::vector<QLineEdit*> edits_;
  std::function<bool(const CreditScenarioInput&)> accept_input_;
  std::function<void()> unreadable_;
};

// The refresh's end on the UI thread.
struct CreditRefreshCounts {
  std::int64_t processed = 0;
  std::int64_t with_metrics = 0;
};

// The finance documents whose credit figures wait for the analysis; runs as a job.
std::int64_t count_waiting_credits(JobContext& context) {
  auto con = connect_readonly(context.project());
  // Ties a cancelled job to the running query, so that a long count can be broken off. The guard
  // refers to the connection and must go before it does, hence the reset right after the count.
  auto stop = context.interrupt_on_cancel(*con);
  const std::int64_t waiting = analysis::pending_credit_metric_count(*con);
  stop.reset();
  return waiting;
}

// Loads the table and afterwards looks for documents that still wait for the analysis. If there
// are any, it starts a refresh without force, and that refresh reloads the tab when it ends. The
// chain of load, count, refresh and reload comes to rest when a count finds nothing waiting.
void load_credits(TabFamily& family, TableView::Completion done) {
  Tab* tab = family.tab(kKey);
  if (!tab) {
    // The caller still gets its answer when there is no tab; otherwise it would wait for a
    // completion that does not come.
    if (done) done(false);
    return;
  }
  tab->load([&family, done](bool arrived) {
    // The completion is reported before the count is started, so the caller does not wait for the
    // follow-up work. It may be empty and is tested first.
    if (done) done(arrived);
    if (!arrived) return;
    ShellServices& shell = family.shell();
    // Only a database the readiness check ended with is refreshed without the user's click.
    if (shell.flags().credit_refresh_running || !shell.flags().database_ready) return;
    auto counted = [&family](std::int64_t waiting) {
      // The flag is tested again because a refresh may have been started by a click while the
      // count was running. The count is passed on, which spares start_credit_refresh a second one.
      if (waiting > 0 && !family.shell().flags().credit_refresh_running) start_credit_refresh(family, false, waiting);
    };
    auto failed = [&shell](std::exception_ptr failure) { shell.show_error("Kredite", q(failure_text(failure))); };
    // The table is named as the receiver of the result, since the count matters just as long as
    // the tab's table exists.
    shell.jobs().start(JobRequest{.name = "QuorviaTable", .key = "credits:waiting", .receiver = &family.tab(kKey)->table()},
                       shell.current_project(), count_waiting_credits, counted, failed);
  });
}

}  // namespace

void build_credit_tab(TabFamily& family) {
  Tab& tab = family.build_tab(TabDescription{
      .label = "Kredite",
      .table_key = kKey,
      .error_title = "Kredite",
      .filters = {text_filter("q", "Suche"),
                  option_filter("mandant", "Mandant", OptionKind::Mandant, Acts::SharedMandant),
                  option_filter("year", "Jahr", OptionKind::CreditYear, Acts::AtOnce),
                  choice_filter("data_kind", "Datenart", {ALL_OPTION, "Ist", "Plan"}, Acts::AtOnce),
                  option_filter("period", "Wahlperiode", OptionKind::Period, Acts::AtOnce),
                  choice_filter("quality", "Prüfsicherheit", {ALL_OPTION, "Hoch", "Mittel", "Teilweise", "Konflikt"},
                                Acts::AtOnce)},
      .columns = {{"fiscal_year", "Jahr", 62},
                  {"mandant", "Mandant", 165},
                  {"unit_label", "Einheit", 135},
                  {"data_kind", "Datenart", 62},
                  {"credit_stock_start", "Bestand Beginn", 118},
                  {"new_borrowing", "Neuaufnahme", 105},
                  {"principal_repayment", "Tilgung", 100},
                  {"interest_expense", "Kreditzinsen", 105},
                  {"debt_service", "Schuldendienst", 112},
                  {"operating_revenue", "Ordentliche Erträge", 130},
                  {"debt_service_ratio", "Schuldendienstquote", 135},
                  {"net_borrowing", "Nettoveränderung", 120},
                  {"credit_stock_end", "Bestand Ende", 115},
                  {"cash_credit_limit", "Kassenkreditrahmen", 135},
                  {"quality", "Prüfung", 82},
                  {"source_count", "Quellen", 65},
                  {"alerts", "Hinweise", 220},
                  {"source_documents", "Quelldokumente", 260}},
      .query = table_query(portal::query_credit_overview),
      .equal_widths = true,
      .background = credit_background,
      .cell_tooltip = credit_tooltip_text,
      .open_action = [&family](const std::string&) { open_selected_credit_forecast(family); },
  });
  // Both ways of loading, from the table and from the tab bar, go through load_credits. Without
  // that, one of them would fill the table but skip the search for waiting documents.
  tab.table().set_loader([&family](TableView::Completion done) { load_credits(family, std::move(done)); });
  family.shell().tabs().register_tab_loader(kKey,
                                            [&family](TabBar::TabLoaded loaded) { load_credits(family, std::move(loaded)); });
  PagingBar& bar = tab.paging_bar();
  bar.add_button(ui::button(&bar, "Kreditvorschau öffnen", [&family] { open_selected_credit_forecast(family); },
                            "Aus dem ausgewählten Quelldokument eine lokale Vorschau bis zur rechnerischen Tilgung mit "
                            "getrennten Zins- und Tilgungswerten erzeugen."));
  bar.add_button(ui::button(&bar, "Quelldokument öffnen", [&family] { open_selected_credit_source(family); },
                            "Das wichtigste lokale Quelldokument der ausgewählten Kreditzeile öffnen."));
  // A click passes force as true, unlike the refresh that follows a load, and leaves the count
  // out, so the waiting documents are counted first.
  bar.add_button(ui::button(&bar, "Kreditdaten neu prüfen", [&family] { start_credit_refresh(family, true); },
                            "Alle Jahresabschlüsse und Wirtschaftspläne erneut lokal auswerten und den Cache "
                            "aktualisieren."));
  bar.add_button(ui::button(&bar, "Szenarien vergleichen", [&family] { configure_credit_scenario(family); },
                            "Zinsänderung, Sondertilgung und geplante Neuaufnahme eingeben und mit der Grundvorschau "
                            "vergleichen."));
}

// Collects the parts that fit the column: a fixed explanation, the row's own hints or sources, and
// the review note with the evidence. A column can get more than one; debt_service_ratio shows its
// formula first and then the note and the evidence.
QString credit_tooltip_text(const portal::Record& row, const std::string& column_key) {
  // The amount columns, the ratio and the quality share one explanation, because the note and the
  // evidence are stored per row and not per figure.
  static const std::set<std::string> evidence_columns = {
      "quality",          "credit_stock_start", "new_borrowing",      "principal_repayment",
      "interest_expense", "debt_service",       "operating_revenue",  "debt_service_ratio",
      "net_borrowing",    "credit_stock_end",   "cash_credit_limit"};
  std::vector<std::string> parts;
  if (column_key == "cash_credit_limit")
    parts.emplace_back("Der Kassenkreditrahmen ist eine genehmigte Obergrenze und kein Nachweis tatsächlich "
                       "aufgenommener Schulden.");
  if (column_key == "data_kind")
    parts.emplace_back("Ist stammt aus Jahresabschlüssen; Plan stammt aus Wirtschaftsplänen. Beide Datenarten werden "
                       "nicht miteinander verrechnet.");
  if (column_key == "debt_service_ratio")
    parts.emplace_back("Schuldendienstquote = erkannte Tilgung und Kreditzinsen geteilt durch die ordentlichen Erträge "
                       "desselben Dokuments.");
  if (column_key == "alerts" && has_text(row, "alerts")) parts.push_back(pages::cell_text(row.value("alerts", portal::Record())));
  if (evidence_columns.count(column_key)) {
    if (has_text(row, "review_note")) parts.push_back(field(row, "review_note"));
    if (has_text(row, "evidence_text")) parts.push_back("Erkannte Belege:\n" + field(row, "evidence_text"));
  }
  if (column_key == "source_documents" && has_text(row, "source_documents"))
    parts.push_back(pages::cell_text(row.value("source_documents", portal::Record())));
  std::string joined;
  // Empty parts are skipped before the separator is added, so the text neither starts with a blank
  // line nor has doubled gaps.
  for (const auto& part : parts) {
    if (part.empty()) continue;
    if (!joined.empty()) joined += "\n\n";
    joined += part;
  }
  return q(joined);
}

// Reckons with 35 documents a second and at least 20 seconds. 3500 waiting documents give 100
// seconds; 350 would give 10 and are raised to 20. A count of zero or less is treated as 1000
// documents, about 29 seconds. The result feeds the progress display and is not a time limit.
double credit_refresh_expected_seconds(std::int64_t waiting) {
  return std::max(20.0, static_cast<double>(waiting > 0 ? waiting : 1000) / 35.0);
}

// Works in two passes when the count is missing: the first starts a counting job and returns, and
// its result calls this function again with a number. A failed count passes 0, so it does not stop
// the refresh.
void start_credit_refresh(TabFamily& family, bool force, std::optional<std::int64_t> waiting) {
  ShellServices& shell = family.shell();
  ShellFlags& flags = shell.flags();
  // Holds for both passes. The flag goes up only in the second one, so a refresh that began during
  // the count is noticed here and this call ends with a status message.
  if (flags.credit_refresh_running) {
    shell.set_status_text("Die Kreditdaten werden bereits im Hintergrund geprüft.");
    return;
  }
  const Project project = shell.current_project();
  if (!waiting) {
    // The waiting documents set the expected time; they are counted on a job, and a failed
    // count counts as nothing waiting (the refresh then expects its longest time).
    auto counted = [&family, force](std::int64_t found) { start_credit_refresh(family, force, found); };
    auto failed = [&family, force](std::exception_ptr) { start_credit_refresh(family, force, 0); };
    // The tab may be missing here, in which case the counting job runs without a receiver.
    Tab* tab = family.tab(kKey);
    shell.jobs().start(JobRequest{.name = "QuorviaCredits",
                                  .key = "credits:refresh-count",
                                  .receiver = tab ? static_cast<QObject*>(&tab->table()) : nullptr},
                       project, count_waiting_credits, counted, failed);
    return;
  }
  // Raised before the job is started and lowered in both finished and failed. A new way out after
  // this line has to lower it too, or further refreshes are refused.
  flags.credit_refresh_running = true;
  const int token = shell.begin_operation("Kreditdaten prüfen", credit_refresh_expected_seconds(*waiting));
  shell.set_status_text("Jahresabschlüsse und Wirtschaftspläne werden lokal auf Kreditbelastungen geprüft...");
  ShellServices* bar = &shell;  // outlives every job
  // Runs on a worker, so it captures the shell pointer, the token and force by value and does not
  // touch the family or its widgets.
  auto work = [bar, token, force](JobContext& context) {
    // Progress comes from the worker and therefore goes through the posting call of the shell,
    // with the token that names this operation.
    analysis::CreditProgress progress = [bar, token](std::int64_t current, std::int64_t total,
                                                     const std::string& message) {
      bar->post_operation_progress(token, static_cast<double>(current), static_cast<double>(total), message);
    };
    portal::Connection con = connect_writable(context.project());
    CreditRefreshCounts counts;
    // The whole refresh runs inside one transaction, so its figures are committed together and not
    // document by document. The counts are copied out because they are needed after the
    // transaction has ended.
    portal::with_transaction(con, [&](portal::Connection& writer) {
      const auto result = analysis::refresh_credit_metrics(writer, portal::now_iso(), force, std::nullopt, progress);
      counts = {result.processed, result.with_metrics};
    });
    return counts;
  };
  auto finished = [&family, token](CreditRefreshCounts counts) {
    ShellServices& shell = family.shell();
    // Has to come before the reload below: load_credits skips its count of waiting documents while
    // the flag is up.
    shell.flags().credit_refresh_running = false;
    shell.finish_operation(token, format_de_number(counts.processed) + " Dokumente neu geprüft; " +
                                      format_de_number(counts.with_metrics) + " Dokumente enthalten Kreditwerte.");
    // The loaded state and the counts are dropped even if another tab is in front. The credit tab
    // is then loaded afresh on its next visit, and the reload below is needed just for the case
    // that it is showing.
    shell.tabs().forget_loaded_tab(kKey);
    shell.tabs().clear_tab_counts({kKey});
    family.load_mandants();
    if (shell.tabs().current_tab_key() == kKey) shell.tabs().load_current_tab(true);
  };
  auto failed = [&shell, token](std::exception_ptr failure) {
    // Taken once, so the operation line and the error dialog show the same words. The tab is not
    // reloaded after a failure, which also keeps a failing refresh from starting itself again.
    const std::string text = failure_text(failure);
    shell.flags().credit_refresh_running = false;
    shell.fail_operation(token, text);
    shell.show_error("Kreditdaten", q(text));
  };
  shell.jobs().start(JobRequest{.name = "QuorviaCreditAnalysis"}, project, std::move(work), std::move(finished),
                     std::move(failed));
}

// Reads the four entries as they are written in German and gives a result only if each of them can
// be read. The three numbers may be blank and then count as 0; the year has no such default.
std::optional<CreditScenarioInput> read_credit_scenario(const std::string& interest, const std::string& repayment,
                                                        const std::string& borrowing, const std::string& year) {
  auto decimal = [](std::string value) -> std::optional<double> {
    value = text::strip(value);
    if (value.empty()) return 0.0;
    return finite(text::parse_double(value));
  };
  // In amounts the point separates thousands and the comma decimals. The points must go first:
  // "12.500,75" becomes "12500,75" and then "12500.75". In the other order the new decimal point
  // would be removed as well, leaving 1250075.
  auto amount = [&decimal](const std::string& value) {
    return decimal(replaced(replaced(text::strip(value), ".", ""), ",", "."));
  };
  // The interest change is not expected to have thousands, so just the comma is changed and a
  // point stays a decimal point: "0,5" and "0.5" both give 0.5.
  const auto delta = decimal(replaced(text::strip(interest), ",", "."));
  const auto special = amount(repayment);
  const auto planned = amount(borrowing);
  const auto whole = text::parse_int(text::strip(year));
  // The year is parsed as a wider integer, so its range is tested before the cast to int below.
  if (!delta || !special || !planned || !whole || *whole < INT_MIN || *whole > INT_MAX) return std::nullopt;
  return CreditScenarioInput{*delta, *special, *planned, static_cast<int>(*whole)};
}

namespace {

// The tab and its selected credit row; nothing (after asking for a selection) without one,
// and with `needs_document` nothing (after saying so) when the row has no source document.
struct SelectedCredit {
  // The tab and the row are borrowed, not owned. The struct is meant to be used up within the
  // action that asked for it, before the table gets new rows.
  Tab* tab;
  const portal::Record* row;
  std::optional<std::int64_t> document_id;  // of the row's source document
};

std::optional<SelectedCredit> selected_credit(TabFamily& family, bool needs_document) {
  Tab* tab = family.tab(kKey);
  if (!tab) return std::nullopt;
  // Points to the selected record, or is null without a selection, which leads to a request to
  // choose a row.
  const portal::Record* row = tab->table().row_for_selection();
  if (!row) {
    family.shell().prompts().information(tab->page(), "Bitte zuerst eine Kreditzeile auswählen.");
    return std::nullopt;
  }
  SelectedCredit selected{tab, row, document_id_of(*row)};
  // The forecast and the source action need the document and stop here. The scenario passes false,
  // because it checks the document together with the year and has one message for both.
  if (needs_document && !selected.document_id) {
    family.shell().prompts().error_box(tab->page(), "Für diese Kreditzeile ist kein Quelldokument gespeichert.");
    return std::nullopt;
  }
  return selected;
}

}  // namespace

void open_selected_credit_forecast(TabFamily& family) {
  const auto selected = selected_credit(family, true);
  if (!selected) return;
  ShellServices& shell = family.shell();
  shell.set_status_text("Die lokale Kreditvorschau wird aus dem ausgewählten Dokument erzeugt...");
  // The project is taken here, on the UI thread; the worker opens its own connection on it.
  start_page_operation(
      shell, shell.current_project(), PageOperation{.label = "Kreditvorschau", .expected_seconds = 4},
      [id = *selected->document_id, stamp = portal::now_iso()](const Project& at) {
        // Opened inside the worker's function, so the connection is created and used on the same
        // thread. The id and the time stamp are copies taken at the click, and a later change of
        // selection does not alter the report.
        auto con = connect_readonly(at);
        return pages::build_credit_forecast_report(*con, at.root, id, stamp);
      },
      [&shell](int token, const fs::path& page) {
        // An empty path means that no page was made although nothing was thrown. The operation
        // then has to be ended as failed, or its progress would stay open.
        if (page.empty()) {
          shell.fail_operation(token, "Die Kreditvorschau konnte nicht erzeugt werden.");
          shell.show_error("Kreditvorschau", "Die Kreditvorschau konnte nicht erzeugt werden.");
          return;
        }
        open_finished_page(shell, token, "Vorschau erzeugt und im Browser geöffnet.",
                           "Lokale Kreditvorschau geöffnet: " + page.string(), page);
      },
      [&shell](int token, const std::string& failure) {
        // An empty failure text is replaced by a general sentence, so the dialog is not shown
        // blank.
        const std::string text = failure.empty() ? "Die Kreditvorschau konnte nicht erzeugt werden." : failure;
        shell.fail_operation(token, text);
        shell.show_error("Kreditvorschau", q(text));
      });
}

// Asks for the assumptions in a modal dialog and then builds the comparison in the background.
// What is needed from the row is read before the dialog opens; afterwards the code uses the
// document id, the chosen input and the page, but not the row pointer.
void configure_credit_scenario(TabFamily& family) {
  const auto selected = selected_credit(family, false);
  if (!selected) return;
  ShellServices& shell = family.shell();
  const auto& document_id = selected->document_id;
  // The fiscal year just supplies the suggestion for the year of the new borrowing and is not
  // passed to the report itself.
  const auto base_year = digits_year(text::strip(field(*selected->row, "fiscal_year")));
  if (!document_id || !base_year) {
    shell.prompts().error_box(selected->tab->page(),
                              "Für diese Zeile fehlt ein belastbares Quelldokument oder Haushaltsjahr.");
    return;
  }
  // The dialog reports only accepted or rejected, so the numbers travel through this variable,
  // which the accept callback fills.
  std::optional<CreditScenarioInput> chosen;
  QWidget* page = selected->tab->page();
  CreditScenarioDialog dialog(
      page->window(), *base_year,
      [&chosen](const CreditScenarioInput& input) {
        chosen = input;
        // Readable input closes the dialog in each case, as nothing further is checked here.
        return true;
      },
      [&shell, page] {
        shell.prompts().error_box(page, "Bitte nur gültige Zahlen und ein vierstelliges Jahr eingeben.");
      });
  // Both tests are needed before the value is used: cancelling gives another result code, and the
  // optional must hold a value to be read below.
  if (shell.prompts().run_dialog(dialog) != QDialog::Accepted || !chosen) return;
  open_local_report_async(shell, "Kreditszenario",
                          [id = *document_id, input = *chosen, stamp = portal::now_iso()](portal::Connection& con,
                                                                                         const fs::path& root) {
                            // Runs on the connection and root handed in by the report opener. The
                            // id, the input and the stamp were copied into the closure, because
                            // the dialog and the locals of this function do not live until the job
                            // has run.
                            return pages::build_credit_scenario_report(con, root, id, input.interest_delta_points,
                                                                       input.annual_special_repayment,
                                                                       input.planned_new_borrowing,
                                                                       input.new_borrowing_year, stamp);
                          });
}

// Opens the document stored with the selected row. selected_credit has already answered a missing
// selection or document with a message, so an empty result needs no further word.
void open_selected_credit_source(TabFamily& family) {
  const auto selected = selected_credit(family, true);
  if (!selected) return;
  ShellServices& shell = family.shell();
  open_row_document(shell, selected->tab->table(), *selected->row,
                    RowDocumentOpening{.error_title = "Kredit-Quelldokument",
                                       .viewer_status = "Quelldokument der Kreditzeile geöffnet: "});
}

}  // namespace quorvia::desktop
