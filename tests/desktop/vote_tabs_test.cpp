// The tabs of votes, resolutions, deadlines and logical contradictions on a small project:
// colours and tooltips, the review dialogs with their count fields and "Speichern & Nächster",
// the vote export, the jump between a vote and its resolution, the tracking dialog, and the
// session page opened at a vote or a finding.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "analysis/quorvia_votes/quorvia_votes.h"
#include "desktop/startup.h"
#include "desktop/table/choice_box.h"
#include "desktop/table/table_tips.h"
#include "desktop/tabs/contradictions_tab.h"
#include "desktop/tabs/resolutions_tabs.h"
#include "desktop/tabs/review_dialog.h"
#include "desktop/tabs/votes_tab.h"
#include "desktop_window_fixture.h"
#include "portal/common/errors.h"
#include "portal/common/files.h"
#include "portal/store/settings.h"

namespace fs = std::filesystem;
using namespace quorvia::desktop;
using quorvia::desktop::testing::DesktopWindow;
using Json = nlohmann::json;
using Record = quorvia::portal::Record;

namespace {

// ---------------------------------------------------------------- pure parts

TEST(VoteTabsPure, CountFields) {
  // An empty or blank field means no count was given, which is kept apart from a given 0. The
  // review dialog test below relies on the same split: its emptied fields are stored as NULL.
  EXPECT_EQ(parse_vote_count(""), std::nullopt);
  EXPECT_EQ(parse_vote_count("   "), std::nullopt);
  EXPECT_EQ(parse_vote_count(" 3 "), 3);
  EXPECT_EQ(parse_vote_count("0"), 0);
  struct Refused {
    const char* text;
    const char* message;
  };
  // Each text must end in a UserError whose message the dialog can show as it is. The message
  // quotes the trimmed text, so " drei " is reported as 'drei'. "-1" is a whole number and is
  // refused for its sign. The twenty digits exceed what 64 bits can hold and are reported like
  // text that is no number, not cut down to some other value.
  for (const Refused& c : {Refused{"-1", "Stimmenzahlen dürfen nicht negativ sein."},
                           Refused{"2,5", "'2,5' ist keine ganze Zahl."},
                           Refused{" drei ", "'drei' ist keine ganze Zahl."},
                           Refused{"99999999999999999999", "'99999999999999999999' ist keine ganze Zahl."}}) {
    try {
      parse_vote_count(QString::fromUtf8(c.text));
      // Reached only when nothing was thrown. Without this line, a parser that accepts the text
      // would pass the test unnoticed.
      ADD_FAILURE() << c.text;
    } catch (const quorvia::UserError& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
}

TEST(VoteTabsPure, NextCaseAfterASave) {
  // Builds rows that carry nothing but the key. The position after a save is worked out from the
  // reloaded rows, the old position, the name of the key field and the key just saved.
  auto rows = [](std::vector<const char*> keys) {
    std::vector<Record> out;
    for (const char* key : keys) out.push_back(Record{{"vote_key", key}});
    return out;
  };
  // The saved vote left the list: the one that took its place.
  EXPECT_EQ(next_review_position(rows({"b", "c"}), 0, "vote_key", "a"), 0u);
  // It stayed: the one after it.
  EXPECT_EQ(next_review_position(rows({"a", "b", "c"}), 0, "vote_key", "a"), 1u);
  // The last row stayed: itself again; a position past the end: the last row.
  EXPECT_EQ(next_review_position(rows({"a", "b", "c"}), 2, "vote_key", "c"), 2u);
  // Position 2 lies past the end of two rows, as when the last row of three was saved and dropped
  // out. The result is clamped to the last index, 1.
  EXPECT_EQ(next_review_position(rows({"a", "b"}), 2, "vote_key", "c"), 1u);
  // With no row left there is nothing to open, which is told apart from position 0 by an empty
  // optional.
  EXPECT_EQ(next_review_position(rows({}), 0, "vote_key", "a"), std::nullopt);
}

TEST(VoteTabsPure, ColoursAndTooltips) {
  // A stored 0 is what colours a row. Both 1 and NULL give an invalid QColor, so a vote whose
  // numbers were never compared does not look like one that failed.
  EXPECT_EQ(vote_background(Record{{"numbers_consistent", 0}}, "mandant"), QColor("#f7d6dc"));
  EXPECT_FALSE(vote_background(Record{{"numbers_consistent", 1}}, "mandant").isValid());
  EXPECT_FALSE(vote_background(Record{{"numbers_consistent", nullptr}}, "mandant").isValid());

  // The record mixes filled and empty fields on purpose: the empty topic_full makes the topic tip
  // fall back to topic_core, and the filled context is preferred to evidence_text, so "Beleg"
  // appears in none of the tips.
  const Record vote{{"topic_core", "Kurz"}, {"topic_full", ""}, {"context", "Kontext"}, {"evidence_text", "Beleg"},
                    {"plausibility_issue", "Summe zu hoch"}, {"eligibility_note", "Befangen: 1"}, {"review_note", ""}};
  EXPECT_EQ(vote_tooltip_text(vote, "topic_core"), "Kurz");
  EXPECT_EQ(vote_tooltip_text(vote, "evidence_text"), "Kontext\n\nPlausibilitätsprüfung:\nSumme zu hoch");
  // The same plausibility text stands here without its heading, because it is the whole tip and
  // not an addition to the evidence.
  EXPECT_EQ(vote_tooltip_text(vote, "attendance_comparison"), "Summe zu hoch");
  EXPECT_EQ(vote_tooltip_text(vote, "excluded_count"), "Befangen: 1");
  // An empty note gives an empty text, and so does a column without a tip of its own, as "mandant"
  // in the next line.
  EXPECT_EQ(vote_tooltip_text(vote, "review_status"), "");
  EXPECT_EQ(vote_tooltip_text(vote, "mandant"), "");

  // A reviewed finding takes its review's colour whatever its severity.
  EXPECT_EQ(logical_background(Record{{"severity", "Fehler"}, {"review_decision", "confirmed"}}, ""), QColor("#e1f1e8"));
  EXPECT_EQ(logical_background(Record{{"severity", "Fehler"}, {"review_decision", "false_positive"}}, ""),
            QColor("#eeeeee"));
  EXPECT_EQ(logical_background(Record{{"severity", "Fehler"}, {"review_decision", nullptr}}, ""), QColor("#f7d6dc"));
  EXPECT_EQ(logical_background(Record{{"severity", "Warnung"}}, ""), QColor("#fff1c7"));
  // "Hinweis" has no colour of its own, so the row keeps the table's normal background.
  EXPECT_FALSE(logical_background(Record{{"severity", "Hinweis"}}, "").isValid());

  // Without evidence: no comparison part.
  const Record plain{{"full_problem", "Problem"}, {"match_text", "Stelle"}, {"review_note", "geprüft"}};
  EXPECT_EQ(logical_tooltip_text(plain, "summary"), "Problem\n\nFundstelle:\nStelle");
  // A review note replaces the problem text over the review column. The next record has no note,
  // so the same column falls back to the problem.
  EXPECT_EQ(logical_tooltip_text(plain, "review_status"), "geprüft");
  // One filled side is enough for the comparison part. Both sides are then printed, the empty one
  // as a bare "B: ", so the reader sees that it is empty.
  const Record both{{"full_problem", "P"}, {"evidence_left", "links"}, {"evidence_right", ""}};
  EXPECT_EQ(logical_tooltip_text(both, "review_status"), "P\n\nGegenüberstellung:\nA: links\n\nB: ");

  // The tip explains the missing manual status. Once a status is set the cell speaks for itself,
  // and the next check expects no tip.
  EXPECT_EQ(resolution_tooltip_text(Record{{"manual_status", ""}}, "manual_status"),
            "Noch nicht manuell geprüft. Die automatische Plausibilitätsbewertung steht in der Spalte Automatik.");
  EXPECT_EQ(resolution_tooltip_text(Record{{"manual_status", "Bestätigt"}}, "manual_status"), "");
  EXPECT_EQ(resolution_tooltip_text(Record{{"implementation_note", ""}}, "implementation_status"),
            "Automatisch aus erkannten Fristen abgeleitet oder über 'Umsetzung bearbeiten' manuell festgelegt.");
  // The record has a state but no remaining days, so the tip says that none can be computed
  // instead of printing a number.
  EXPECT_EQ(deadline_tooltip_text(Record{{"deadline_state", "Später"}}, "deadline_state"),
            "Später: keine Restzeit berechenbar. Die Einordnung wird aus Frist und Umsetzungsstatus berechnet.");
  // With neither a date nor a source the tip says that no deadline was recognised. A source alone
  // is enough for the other wording.
  EXPECT_EQ(deadline_tooltip_text(Record{}, "implementation_due_date"), "Keine belastbare Frist erkannt.");
  EXPECT_EQ(deadline_tooltip_text(Record{{"implementation_due_source", "Manuell"}}, "implementation_due_date"),
            "Fristquelle: Manuell");
}

// ---------------------------------------------------------------- the window

const std::string kSeen = "2026-01-10T10:00:00+01:00";

// A vote row; fields not given take plain values.
struct Vote {
  // Stored as vote_key, by which reviews and tracking rows refer to the vote. An empty string
  // stands for a vote without an identifier, which some tests need.
  std::string key;
  // The defaults for session and document fit together: make_project() stores document 10 under
  // session 1. A vote of session 2 has to name document 20 as well.
  int session = 1;
  int document = 10;
  int index = 1;
  // add_votes() writes this one text to title, topic_core and topic_full, so headings and filters
  // can be checked against it.
  std::string topic;
  std::string confidence = "Hoch";
  // std::nullopt is stored as NULL, meaning the numbers were not compared, which the colouring
  // treats differently from 0.
  std::optional<std::int64_t> consistent = 1;
  // This text names no date, so no deadline is recognised in it. A test that wants an automatic
  // one passes its own text.
  std::string decision_text = "Der Beschluss wird gefasst.";
  std::string context = "Kontext";
};

// Most tests fill the database first, then open the window, act on its tables and dialogs, and
// read the result back from the database or the rows. The helpers that write open their own
// connection and commit before returning, so the window sees the rows through its own.
// make_project() comes first because votes and findings refer to its sessions and documents.
class VoteTabs : public DesktopWindow {
 protected:
  // The clock set by set_today() is shared by the whole process. It is taken back before the base
  // class tears down, or the fixed day would carry over into the tests that follow.
  void TearDown() override {
    quorvia::portal::set_clock(nullptr);
    DesktopWindow::TearDown();
  }

  // Sessions 1 (Amt A, Bauausschuss) and 2 (Amt A, Hauptausschuss), each with a stored minutes
  // document (10 and 20), so the analysis tabs are offered.
  void make_project() {
    // Writes the sessions first and then, for each, a document and the appearance that ties the
    // two together. One commit at the end publishes them all at once.
    auto con = database();
    for (const auto& [id, committee, date] : {std::tuple{1, "Bauausschuss", "2024-03-01"},
                                             std::tuple{2, "Hauptausschuss", "2024-04-01"}})
      con.execute(
          "INSERT INTO sessions (id, url, title, session_label, mandant, committee, session_date, first_seen_at, "
          "last_seen_at) VALUES (?, ?, ?, ?, 'Amt A', ?, ?, ?, ?)",
          {id, "https://portal.example/si0057.php?__ksinr=" + std::to_string(id), std::string("Sitzung ") + committee,
           "S" + std::to_string(id), std::string(committee), std::string(date), kSeen, kSeen});
    // The folder must exist before the document files are written into it in the loop.
    fs::create_directories(root_ / "data" / "documents");
    // Document ids follow from the session: 1 gives document 10 with the appearance key "10:1", 2
    // gives document 20 with "20:2". Expected anchors and file names further down, such as
    // vote-10-2, rest on these numbers.
    for (int session : {1, 2}) {
      const int id = session * 10;
      const std::string local = "data/documents/" + std::to_string(id) + ".pdf";
      // The file holds just a PDF header line, and the text column stays empty. Tests that need
      // votes read from a text put that text into the documents row themselves.
      quorvia::files::atomic_write(root_ / local, "%PDF-1.4\n");
      con.execute(
          "INSERT INTO documents (id, url, title, filename, local_path, status, text, first_seen_at, last_seen_at) "
          "VALUES (?, ?, 'Niederschrift', 'niederschrift.pdf', ?, 'active', ?, ?, ?)",
          {id, "https://portal.example/getfile.php?id=" + std::to_string(id), local, std::string(), kSeen, kSeen});
      con.execute(
          "INSERT INTO document_appearances (appearance_key, document_id, session_id, kind, title, url, first_seen_at, "
          "last_seen_at) VALUES (?, ?, ?, 'Niederschrift', 'Niederschrift', 'u', ?, ?)",
          {std::to_string(id) + ":" + std::to_string(session), id, session, kSeen, kSeen});
    }
    con.commit();
  }

  // Stores the votes as if they had been extracted. The counts are the same for each row, 5 yes, 1
  // no and 0 abstentions with a total of 6, so a dialog that opens on such a vote shows 5 in its
  // yes field.
  void add_votes(const std::vector<Vote>& votes) {
    auto con = database();
    for (const Vote& v : votes)
      con.execute(
          "INSERT INTO vote_results (vote_key, session_id, document_id, vote_index, agenda_top, title, topic_core, "
          "topic_full, decision_text, evidence_text, yes_votes, no_votes, abstain_votes, vote_total, "
          "extraction_status, confidence, numbers_consistent, context, source_url, extracted_at) "
          "VALUES (?, ?, ?, ?, '1', ?, ?, ?, ?, 'Abstimmungsergebnis: Ja 5', 5, 1, 0, 6, 'ok', ?, ?, ?, "
          "'https://portal.example/getfile.php?id=10', ?)",
          {v.key, v.session, v.document, v.index, v.topic, v.topic, v.topic, v.decision_text, v.confidence,
           v.consistent, v.context, kSeen});
    con.commit();
  }

  // The finding belongs to session 1 and document 10. Left without evidence, it makes the review
  // dialog show the problem and the match instead of the two sides. The problem text is the
  // summary with "Problem " before it, so the two can be told apart.
  void add_finding(const std::string& key, const std::string& severity, const std::string& summary,
                   const std::string& left = "", const std::string& right = "") {
    auto con = database();
    con.execute(
        "INSERT INTO logical_contradictions (contradiction_key, session_id, document_id, category, severity, summary, "
        "full_problem, match_text, evidence_left, evidence_right, detected_at) "
        "VALUES (?, 1, 10, 'Stimmenzahl', ?, ?, ?, 'Fundstelle', ?, ?, ?)",
        {key, severity, summary, "Problem " + summary, left, right, kSeen});
    con.commit();
  }

  // Reads one value as text for one bound key over a fresh connection, so it sees what was
  // committed and not what the window merely holds. A missing row gives std::nullopt, while
  // COUNT(*) gives a row and therefore "0".
  std::optional<std::string> stored(const std::string& sql, const std::string& key) {
    auto con = database();
    return con.scalar_text(sql, {key});
  }

  // The visible review or tracking dialog (the one not closing).
  template <typename Dialog>
  Dialog* open_dialog() {
    // Stays null when no dialog becomes visible within five seconds, which is why the result of
    // the wait is dropped. findChildren also matches derived classes, so asking for QDialog finds
    // whichever dialog is open. Callers keep one dialog open at a time, since of several visible
    // ones the last would be returned.
    Dialog* found = nullptr;
    (void)QTest::qWaitFor(
        [&] {
          for (auto* dialog : app_->window()->template findChildren<Dialog*>())
            if (dialog->isVisible()) found = dialog;
          return found != nullptr;
        },
        5000);
    return found;
  }
  // Goes by visibility, not existence, because a closed dialog can still be a child of the window
  // until it is deleted. It is also true when no dialog was opened at all, and the test of the
  // jump uses it for that.
  bool dialogs_closed() {
    return QTest::qWaitFor(
        [&] {
          for (auto* dialog : app_->window()->findChildren<QDialog*>())
            if (dialog->isVisible()) return false;
          return true;
        },
        5000);
  }
  // The heading is recognised by its bold font, as the first such label. An empty string is
  // returned when there is none, which then fails the comparison in the caller.
  static QString heading_of(ReviewDialog* dialog) {
    for (auto* label : dialog->findChildren<QLabel*>())
      if (label->font().bold()) return label->text();
    return {};
  }
  // The space between a field's label and the field: beside it, not across the dialog.
  static int gap_after_label(ReviewDialog* dialog, const QString& label, QWidget* field) {
    // Label and field may have different parents, so both are mapped to the dialog's coordinates
    // before subtracting. A label at x 10 that is 90 wide ends at 100, and a field starting at 112
    // then gives a gap of 12.
    for (auto* candidate : dialog->findChildren<QLabel*>())
      if (candidate->text() == label)
        return field->mapTo(dialog, QPoint()).x() - (candidate->mapTo(dialog, QPoint()).x() + candidate->width());
    // A missing label gives a negative number, which the callers' check for at least 0 turns into
    // a failure.
    return -1;
  }
  static void choose(ChoiceBox* box, const QString& choice) {
    // ASSERT needs a function that returns void, and it leaves just this helper. The test itself
    // goes on after a failure here.
    ASSERT_NE(box, nullptr);
    const int index = box->findText(choice);
    ASSERT_GE(index, 0) << choice.toStdString();
    box->setCurrentIndex(index);
    // Qt emits activated when the user picks an entry, not when the index is set by code. Without
    // this line, handlers connected to that signal would never hear of the choice.
    emit box->activated(index);
  }
  QPushButton* paging_button(const std::string& key, const QString& text) {
    return tab(key).paging_bar().button(text);
  }
  // Returns the first button with exactly this text. The callers click the result at once, so a
  // changed button text has to be changed in the tests too.
  QPushButton* page_button(const std::string& key, const QString& text) {
    for (auto* button : tab(key).page()->findChildren<QPushButton*>())
      if (button->text() == text) return button;
    return nullptr;
  }
  bool status_is(const QString& text) {
    // Compares the whole text and returns as soon as it matches. A text left over from an earlier
    // action would match at once, so a test that expects a message a second time has to clear the
    // status first.
    return QTest::qWaitFor([&] { return app_->status_text() == text; }, 20000);
  }
  // The keys come in the order the rows are shown, so comparing the list checks filter and sorting
  // together. The field differs by table: findings carry contradiction_key.
  std::vector<std::string> keys_of(TableView& table, const char* field = "vote_key") {
    std::vector<std::string> keys;
    for (const auto& row : table.rows()) keys.push_back(quorvia::portal::record_text(row, field));
    return keys;
  }
  // A missing key records a failure but does not stop the test, and the index returned is then one
  // past the last row.
  int row_of(TableView& table, const std::string& key, const char* field = "vote_key") {
    const auto keys = keys_of(table, field);
    const auto it = std::find(keys.begin(), keys.end(), key);
    EXPECT_NE(it, keys.end()) << key;
    return static_cast<int>(it - keys.begin());
  }
  int selected_row(TableView& table) {
    const auto* row = table.row_for_selection();
    // The selection is returned as a pointer into the table's own rows, so subtracting the start
    // of that vector gives the index. This holds only while the rows are not reloaded between the
    // two calls.
    return row ? static_cast<int>(row - table.rows().data()) : -1;
  }
  // A fixed clock at local noon of `date` (YYYY-MM-DD).
  static void set_today(int year, int month, int day) {
    std::tm tm{};
    // std::tm counts years from 1900 and months from 0, so 10 May 2026 becomes 126, 4 and 10.
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = 12;
    // A negative value lets mktime find out whether summer time applies on that day. With a fixed
    // 0, noon in summer would come out an hour off.
    tm.tm_isdst = -1;
    const auto when = std::chrono::system_clock::from_time_t(std::mktime(&tm));
    // The lambda holds the time point by value, because the clock is asked long after this
    // function has returned. Time stands still until TearDown() takes the clock back.
    quorvia::portal::set_clock([when] { return when; });
  }
};

TEST_F(VoteTabs, OnlyInconsistentCountsAreColouredAndTooltipsFollowTheShownColumns) {
  make_project();
  // The three votes cover the three stored states: 0, 1 and NULL.
  add_votes({{.key = "a", .topic = "A", .consistent = 0},
             {.key = "b", .topic = "B", .consistent = 1},
             {.key = "c", .topic = "C", .consistent = std::nullopt, .context = ""}});
  open_window();
  TableView& votes = shown_tab("Abstimmungen", "votes");
  ASSERT_EQ(votes.rows().size(), 3u);
  // Rows are told apart by their key, so the check does not depend on the sorting of the list.
  for (int row = 0; row < 3; ++row) {
    const QVariant colour = votes.model()->data(votes.model()->index(row, 2), Qt::BackgroundRole);
    const std::string key = quorvia::portal::record_text(votes.rows()[row], "vote_key");
    // An uncoloured cell may answer with no value or with an invalid QColor, and either counts as
    // no colour.
    if (key == "a")
      EXPECT_EQ(colour.value<QColor>(), QColor("#f7d6dc"));
    else
      EXPECT_FALSE(colour.isValid() && colour.value<QColor>().isValid()) << key;
  }

  // "Thema" hidden: the pointer over the column now in its place ("Mandant") shows nothing, over
  // "Beleg" the context.
  app_->window()->show();
  // Hovering needs real column positions and a window on the screen, so the test waits for its
  // exposure before measuring.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(app_->window()));
  votes.set_column_switch("topic_core", false);
  votes.set_tree_column_visibility("topic_core");
  // The row is looked up after the column was hidden, so that the position taken from it belongs
  // to the layout as it is now.
  const int first_row = row_of(votes, "a");
  const int row_y = votes.visualRect(votes.model()->index(first_row, 0)).center().y();
  // Five pixels right of the first column's edge lies whichever column now stands beside it. The
  // next check makes sure that this is "mandant", or the missing tip would prove nothing.
  const QPoint in_place(votes.columnViewportPosition(0) + votes.columnWidth(0) + 5, row_y);
  EXPECT_EQ(votes.column_key_at(in_place.x()), "mandant");
  // The move goes straight to the viewport, where the table view receives its mouse events, and is
  // handled before sendEvent returns. The real pointer is not moved.
  auto hover = [&votes](const QPoint& at) {
    QMouseEvent move(QEvent::MouseMove, at, votes.viewport()->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(votes.viewport(), &move);
  };
  HoverTip& tip = votes.tips().cell_tip();
  hover(in_place);
  // That no tip appears cannot be waited for as a condition, so the test waits a fixed time before
  // looking.
  QTest::qWait(500);
  EXPECT_EQ(tip.window(), nullptr);
  // The 17 is the column's index in the model, which hiding another column does not change. Only
  // its position on the screen shifts, and that is asked for here.
  hover(QPoint(votes.columnViewportPosition(17) + 5, row_y));
  ASSERT_TRUE(QTest::qWaitFor([&tip] { return tip.window() != nullptr; }, 2000));
  EXPECT_EQ(tip.window()->text(), "Kontext");
}

TEST_F(VoteTabs, ReviewCountsAreStoredOrRefusedWithTheDialogKept) {
  make_project();
  add_votes({{.key = "a", .topic = "Straßenbau"}});
  open_window();
  TableView& votes = shown_tab("Abstimmungen", "votes");

  // Without a selection the action must show a box and open no dialog. The count of one box also
  // shows that nothing was reported before.
  votes.clearSelection();
  edit_selected_vote_review(family());
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, "Bitte zuerst eine Abstimmung auswählen.");

  select_table_row(votes, 0);
  edit_selected_vote_review(family());
  ReviewDialog* dialog = open_dialog<ReviewDialog>();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowTitle(), "Abstimmung prüfen");
  EXPECT_EQ(heading_of(dialog), "Straßenbau");
  EXPECT_EQ(dialog->decision(), "Bestätigt");
  auto* yes = dialog->findChild<QLineEdit*>("yes_votes");
  auto* no = dialog->findChild<QLineEdit*>("no_votes");
  auto* abstain = dialog->findChild<QLineEdit*>("abstain_votes");
  EXPECT_EQ(yes->text(), "5");
  // The same limits hold for the choice box and the three count fields: at least 0, so that label
  // and field do not overlap, and at most 24 pixels, so that they read as a pair.
  for (const auto& [label, field] : {std::pair<QString, QWidget*>{"Prüfentscheidung", dialog->decision_box()},
                                     {"Ja", yes},
                                     {"Nein", no},
                                     {"Enthaltungen", abstain}}) {
    const int gap = gap_after_label(dialog, label, field);
    EXPECT_GE(gap, 0) << label.toStdString();
    EXPECT_LE(gap, 24) << label.toStdString();
  }

  struct Refused {
    const char* text;
    const char* message;
  };
  for (const Refused& c : {Refused{"-1", "Stimmenzahlen dürfen nicht negativ sein."},
                           Refused{"2,5", "'2,5' ist keine ganze Zahl."}}) {
    // The count is taken anew for each text, so each refused save must add exactly one box.
    const std::size_t before = boxes_.size();
    no->setText(c.text);
    dialog->button("Speichern")->click();
    ASSERT_EQ(boxes_.size(), before + 1);
    EXPECT_EQ(boxes_.back().kind, "error");
    EXPECT_EQ(boxes_.back().text, std::string("Die Prüfung konnte nicht gespeichert werden:\n\n") + c.message);
    EXPECT_TRUE(dialog->isVisible());
    // The refused input stays as it was typed, so the user can correct it. The next check shows
    // that no review row was written along with the refusal.
    EXPECT_EQ(no->text(), c.text);
    EXPECT_EQ(stored("SELECT decision FROM vote_reviews WHERE vote_key = ?", "a"), std::nullopt);
  }

  choose(dialog->decision_box(), "Korrigiert");
  // An emptied count is stored as NULL, meaning no correction for it, and not as 0. The typed " 3
  // " loses its spaces before it is stored, and so does the note.
  yes->setText("");
  no->setText(" 3 ");
  abstain->setText("");
  dialog->note_field()->setPlainText("  gezählt  ");
  // The click is passed to shown_page() so that the test goes on with the reloaded list. The
  // status column read below would otherwise still be that of the old rows.
  ASSERT_TRUE(shown_page(votes, [&] { dialog->button("Speichern")->click(); }));
  EXPECT_TRUE(dialogs_closed());
  auto con = database();
  // The query has no condition, so the expected single row also rules out a second review left by
  // the refused attempts.
  auto review = con.query("SELECT decision, corrected_yes, corrected_no, corrected_abstain, note FROM vote_reviews");
  ASSERT_EQ(review.size(), 1u);
  EXPECT_EQ(review[0].str("decision"), "corrected");
  EXPECT_TRUE(review[0].is_null("corrected_yes"));
  // The fallback of -1 cannot be a stored count, so a missing value would not pass for a real one.
  EXPECT_EQ(review[0].int_or("corrected_no", -1), 3);
  EXPECT_TRUE(review[0].is_null("corrected_abstain"));
  EXPECT_EQ(review[0].str("note"), "gezählt");
  EXPECT_EQ(quorvia::portal::record_text(votes.rows()[0], "review_status"), "Korrigiert");

  // Removing the review: the vote is open again.
  select_table_row(votes, 0);
  edit_selected_vote_review(family());
  dialog = open_dialog<ReviewDialog>();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->decision(), "Korrigiert");
  // The field shows the corrected 3 and not the extracted 1, so opening a review again starts from
  // what was saved.
  EXPECT_EQ(dialog->findChild<QLineEdit*>("no_votes")->text(), "3");
  ASSERT_TRUE(shown_page(votes, [&] { dialog->button("Prüfung entfernen")->click(); }));
  EXPECT_EQ(stored("SELECT decision FROM vote_reviews WHERE vote_key = ?", "a"), std::nullopt);
  EXPECT_EQ(quorvia::portal::record_text(votes.rows()[0], "review_status"), "Offen");
}

TEST_F(VoteTabs, SaveAndNextOpensTheVoteThatTookThePlace) {
  make_project();
  // Three votes are uncertain and one is not. The filter set by the button must leave "h" out, and
  // saving "c" must then leave two.
  add_votes({{.key = "a", .topic = "Erster", .confidence = "Niedrig"},
             {.key = "b", .topic = "Zweiter", .confidence = "Niedrig"},
             {.key = "c", .topic = "Dritter", .confidence = "Niedrig"},
             {.key = "h", .topic = "Sicher", .confidence = "Hoch"}});
  open_window();
  TableView& votes = shown_tab("Abstimmungen", "votes");
  ASSERT_TRUE(shown_page(votes, [&] { page_button("votes", "Unsichere prüfen")->click(); }));
  EXPECT_EQ(tab("votes").controls().value("confidence"), "Niedrig");
  EXPECT_EQ(tab("votes").controls().value("review"), "Offen");
  ASSERT_EQ(keys_of(votes), (std::vector<std::string>{"c", "b", "a"}));

  select_table_row(votes, 0);
  page_button("votes", "Prüfung bearbeiten")->click();
  ReviewDialog* dialog = open_dialog<ReviewDialog>();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(heading_of(dialog), "Dritter");
  // Ctrl+Return stands for saving and going on to the next case. The decision is left at its
  // preset value, which the check further down finds stored as "confirmed".
  QTest::keyClick(dialog, Qt::Key_Return, Qt::ControlModifier);
  // The saved vote left the list; the one in its place is selected and reviewed next.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        // The saved dialog may still be among the children, so the loop looks for a visible one
        // with the next heading instead of taking the first it finds.
        for (auto* open : app_->window()->findChildren<ReviewDialog*>())
          if (open->isVisible() && heading_of(open) == "Zweiter") return true;
        return false;
      },
      5000));
  EXPECT_EQ(keys_of(votes), (std::vector<std::string>{"b", "a"}));
  // "c" was at index 0. After the reload index 0 holds "b", which is not the saved key, so the
  // position stays 0 instead of moving on to 1.
  EXPECT_EQ(selected_row(votes), 0);
  EXPECT_EQ(stored("SELECT decision FROM vote_reviews WHERE vote_key = ?", "c"), "confirmed");
  // The dialog that opened by itself is dismissed, so the test does not end with it still open.
  open_dialog<ReviewDialog>()->reject();
  EXPECT_TRUE(dialogs_closed());
}

TEST_F(VoteTabs, FalseAlarmUnderActiveOpensTheFindingThatTookThePlace) {
  make_project();
  add_finding("k1", "Fehler", "Eins");
  add_finding("k2", "Warnung", "Zwei");
  add_finding("k3", "Hinweis", "Drei", "links", "rechts");
  open_window();
  TableView& findings = shown_tab("Logische Widersprüche", "logical_contradictions");
  ASSERT_EQ(keys_of(findings, "contradiction_key"), (std::vector<std::string>{"k1", "k2", "k3"}));
  EXPECT_EQ(findings.model()->data(findings.model()->index(0, 0), Qt::BackgroundRole).value<QColor>(),
            QColor("#f7d6dc"));

  // Without evidence the panes show the problem and the match.
  select_table_row(findings, 0);
  edit_selected_logical_review(family());
  ReviewDialog* dialog = open_dialog<ReviewDialog>();
  ASSERT_NE(dialog, nullptr);
  std::vector<QString> panes;
  // The note field is a QPlainTextEdit too, but an editable one, so looking for read-only fields
  // leaves just the two evidence panes.
  for (auto* pane : dialog->findChildren<QPlainTextEdit*>())
    if (pane->isReadOnly()) panes.push_back(pane->toPlainText());
  EXPECT_EQ(panes, (std::vector<QString>{"Problem Eins", "Fundstelle"}));
  dialog->reject();
  ASSERT_TRUE(dialogs_closed());

  select_table_row(findings, 1);
  edit_selected_logical_review(family());
  dialog = open_dialog<ReviewDialog>();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowTitle(), "Logischen Widerspruch prüfen");
  EXPECT_EQ(heading_of(dialog), "Zwei");
  EXPECT_GE(gap_after_label(dialog, "Prüfentscheidung", dialog->decision_box()), 0);
  EXPECT_LE(gap_after_label(dialog, "Prüfentscheidung", dialog->decision_box()), 24) << "the box beside its label";
  // A finding marked as a false alarm no longer counts as active and leaves the list. "k2" was at
  // index 1, and after the reload "k3" stands there, so its dialog opens next.
  choose(dialog->decision_box(), "Fehlalarm");
  dialog->button("Speichern & Nächster")->click();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        for (auto* open : app_->window()->findChildren<ReviewDialog*>())
          if (open->isVisible() && heading_of(open) == "Drei") return true;
        return false;
      },
      5000));
  EXPECT_EQ(stored("SELECT decision FROM logical_contradiction_reviews WHERE contradiction_key = ?", "k2"),
            "false_positive");
  EXPECT_EQ(keys_of(findings, "contradiction_key"), (std::vector<std::string>{"k1", "k3"}));

  // Confirming the "Fehler" finding keeps it listed, coloured by its review.
  open_dialog<ReviewDialog>()->reject();
  ASSERT_TRUE(dialogs_closed());
  select_table_row(findings, 0);
  edit_selected_logical_review(family());
  dialog = open_dialog<ReviewDialog>();
  ASSERT_NE(dialog, nullptr);
  // Saved with the preset decision. A confirmed finding stays active, so the list keeps both rows
  // and the first one changes from the colour of its severity to that of its review.
  ASSERT_TRUE(shown_page(findings, [&] { dialog->button("Speichern")->click(); }));
  EXPECT_EQ(keys_of(findings, "contradiction_key"), (std::vector<std::string>{"k1", "k3"}));
  EXPECT_EQ(findings.model()->data(findings.model()->index(0, 0), Qt::BackgroundRole).value<QColor>(),
            QColor("#e1f1e8"));

  // A finding without key: its review could not find it again, so none is stored.
  add_finding("", "Hinweis", "Ohne Kennung");
  // The finding was added while the window was open, and the table learns of it through this
  // reload.
  ASSERT_TRUE(shown_page(findings, [&] { findings.reset_and_load(); }));
  select_table_row(findings, row_of(findings, "", "contradiction_key"));
  edit_selected_logical_review(family());
  dialog = open_dialog<ReviewDialog>();
  ASSERT_NE(dialog, nullptr);
  dialog->button("Speichern")->click();
  EXPECT_EQ(boxes_.back().text,
            "Die Prüfung konnte nicht gespeichert werden:\n\nDer Befund besitzt keine eindeutige interne Kennung.");
  EXPECT_TRUE(dialog->isVisible());
  // An empty key is shared by all findings without one, so a review stored under it could not be
  // assigned. The refusal has to come before anything is written.
  EXPECT_EQ(stored("SELECT COUNT(*) FROM logical_contradiction_reviews WHERE contradiction_key = ?", ""), "0");
  dialog->reject();
}

TEST_F(VoteTabs, ExportWritesTheFilteredVotes) {
  make_project();
  {
    auto con = database();
    // The recursive part counts i from 1 to 1234, giving the keys v1 to v1234. Odd numbers go to
    // session 2 with document 20 and even ones to session 1 with document 10, so v1 belongs to
    // session 2.
    con.execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1234) "
        "INSERT INTO vote_results (vote_key, session_id, document_id, vote_index, topic_core, yes_votes, no_votes, "
        "abstain_votes, extraction_status, confidence, extracted_at) "
        "SELECT 'v' || i, 1 + i % 2, 10 * (1 + i % 2), i, 'Thema ' || i, 1, 0, 0, 'ok', 'Hoch', ? FROM n",
        {kSeen});
    // One review of each decision: the export of reviewed votes must take the confirmed and the
    // corrected one and leave out the rejected one.
    for (const auto& [key, decision] : {std::pair{"v1", "confirmed"}, {"v2", "corrected"}, {"v3", "rejected"}})
      con.execute("INSERT INTO vote_reviews (vote_key, decision, reviewed_at) VALUES (?, ?, ?)",
                  {std::string(key), std::string(decision), kSeen});
    con.commit();
  }
  open_window();
  shown_tab("Abstimmungen", "votes");
  // The list now shows open votes alone. The exports below must still find reviewed ones, so they
  // have to set this filter aside while keeping the others.
  ASSERT_TRUE(shown_page(table("votes"), [&] { choose(tab("votes").controls().box("review"), "Offen"); }));

  export_votes(family(), true);
  ASSERT_EQ(save_dialogs_.size(), 1u);
  EXPECT_EQ(save_dialogs_[0].title, "Abstimmungen exportieren");
  EXPECT_EQ(save_dialogs_[0].start, (root_ / "reports" / "votes" / "abstimmungen-geprüft.csv").string());
  EXPECT_EQ(save_dialogs_[0].filter, "CSV für Tabellenkalkulation (*.csv)");
  const std::string reviewed = quorvia::files::read_file(root_ / "reports" / "votes" / "abstimmungen-geprüft.csv");
  // The file starts with the three bytes of the UTF-8 byte order mark, by which spreadsheet
  // programs recognise the encoding. They are skipped when the header line is cut out below.
  ASSERT_EQ(reviewed.rfind("\xEF\xBB\xBF", 0), 0u);
  const std::string header = reviewed.substr(3, reviewed.find('\n') - 3);
  // Twenty-one separators make twenty-two columns. A column added to the export changes this
  // number.
  EXPECT_EQ(std::count(header.begin(), header.end(), ';'), 21);
  EXPECT_EQ(std::count(reviewed.begin(), reviewed.end(), '\n'), 3);  // header and two votes
  EXPECT_NE(reviewed.find("Bestätigt"), std::string::npos);
  EXPECT_NE(reviewed.find("Korrigiert"), std::string::npos);
  EXPECT_EQ(reviewed.find("Verworfen"), std::string::npos);
  EXPECT_EQ(app_->status_text().toStdString(),
            "2 Abstimmungen exportiert: " + (root_ / "reports" / "votes" / "abstimmungen-geprüft.csv").string());

  // Every vote of the other filters, a typed name without ending.
  save_answer_ = [this](const QString&) { return QString::fromStdString((root_ / "alle").string()); };
  export_votes(family(), false);
  // The count is written the German way with a point between the thousands. All 1234 votes are
  // meant, the three reviewed ones included, and with the header line that makes the 1235 line
  // ends checked below.
  EXPECT_EQ(app_->status_text().toStdString(), "1.234 Abstimmungen exportiert: " + (root_ / "alle.csv").string());
  const std::string all = quorvia::files::read_file(root_ / "alle.csv");
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 1235);

  // Nothing to export: a box, no dialog; cancelling writes nothing.
  choose(tab("votes").controls().box("confidence"), "Niedrig");
  export_votes(family(), false);
  EXPECT_EQ(boxes_.back().text, "Für diesen Export sind keine Abstimmungen vorhanden.");
  // Still the two dialogs of the exports before: the check for an empty result comes before the
  // user is asked for a file name.
  EXPECT_EQ(save_dialogs_.size(), 2u);
}

TEST_F(VoteTabs, JumpToAHiddenResolutionsTabSelectsTheLinkedRowOnce) {
  make_project();
  // The two keyed votes differ in session and topic so that a filter can tell them apart. The
  // third has no key and cannot be linked to anything.
  add_votes({{.key = "a", .session = 1, .topic = "Bau"},
             {.key = "b", .session = 2, .document = 20, .topic = "Haupt"},
             {.key = "", .session = 1, .index = 2, .topic = "Ohne Kennung"}});
  open_window();
  TabBar& tabs = app_->tabs();
  QWidget* resolutions_page = tabs.tab_page("Beschlüsse");
  tabs.set_tab_visible_var(resolutions_page, false);
  // Applying with true also saves the choice, as the settings file read two lines below shows. The
  // jump later has to undo both the hiding and the saved value.
  tabs.apply_tab_visibility(true);
  ASSERT_FALSE(tabs.tab_visible(resolutions_page));
  ASSERT_EQ(Json::parse(quorvia::files::read_file(app_settings_path()))["visible_tabs"]["Beschlüsse"], false);

  TableView& votes = shown_tab("Abstimmungen", "votes");
  select_table_row(votes, row_of(votes, "a"));
  ASSERT_EQ(quorvia::portal::record_text(*votes.row_for_selection(), "vote_key"), "a");
  TableView& resolutions = table("resolutions");
  int pages = 0;
  // Counts how often the resolutions table shows a page. Making the tab visible, switching to it
  // and listing the linked row could each start a load, and just one is wanted.
  auto counting = QObject::connect(&resolutions, &TableView::page_shown, [&pages] { ++pages; });
  paging_button("votes", "Zugehörigen Beschluss anzeigen")->click();
  ASSERT_TRUE(status_is("Zugehörige Beschluss ist ausgewählt."));
  // The status may be set before a surplus second load arrives, so the test leaves a little time
  // for one to show up in the count.
  QTest::qWait(100);
  // Later loads are intended and must not be counted. The lambda also refers to a local variable,
  // which it must not outlive.
  QObject::disconnect(counting);
  EXPECT_EQ(pages, 1);  // the tab change loaded nothing on its own
  EXPECT_TRUE(tabs.tab_visible(resolutions_page));
  EXPECT_EQ(tabs.current_page(), resolutions_page);
  const Json saved = Json::parse(quorvia::files::read_file(app_settings_path()));
  EXPECT_EQ(saved["visible_tabs"]["Beschlüsse"], true);
  // The jump lists the linked row alone, though the tab's own filters would show three. That
  // restriction holds for one load, as the reload below shows.
  EXPECT_EQ(keys_of(resolutions), (std::vector<std::string>{"a"}));
  EXPECT_EQ(selected_row(resolutions), 0);

  // The next search lists by the tab's own filters.
  ASSERT_TRUE(shown_page(resolutions, [&] { resolutions.reset_and_load(); }));
  EXPECT_EQ(resolutions.rows().size(), 3u);

  // A resolution without key has no partner and no tracking.
  select_table_row(resolutions, row_of(resolutions, ""));
  // Without a key both actions end in a box: the jump for lack of a link, the tracking as an
  // error, since a tracking row is stored under the key.
  paging_button("resolutions", "Zugehörige Abstimmung anzeigen")->click();
  EXPECT_EQ(boxes_.back().text, "Für diesen Eintrag ist keine eindeutige Verknüpfung gespeichert.");
  paging_button("resolutions", "Umsetzung bearbeiten")->click();
  EXPECT_EQ(boxes_.back().kind, "error");
  EXPECT_EQ(boxes_.back().text, "Der Beschluss besitzt keine eindeutige interne Kennung.");
  EXPECT_TRUE(dialogs_closed());

  // And back: the vote of the selected resolution.
  select_table_row(resolutions, row_of(resolutions, "b"));
  const std::string back = "b";
  paging_button("resolutions", "Zugehörige Abstimmung anzeigen")->click();
  ASSERT_TRUE(status_is("Zugehörige Abstimmung ist ausgewählt."));
  EXPECT_EQ(keys_of(votes), (std::vector<std::string>{back}));

  // A resolution filter that excludes the vote: no row.
  ASSERT_TRUE(shown_page(votes, [&] { votes.reset_and_load(); }));
  ControlSet& filters = tab("resolutions").controls();
  // "Haupt" matches the topic of "b" but not that of "a". The jump from "a" keeps this filter and
  // so finds no row, and it must say so instead of dropping the filter.
  filters.text_field("q")->setText("Haupt");
  select_table_row(votes, row_of(votes, "a"));
  // Clears the message of the earlier jump, so the wait below can be met only by a text set after
  // this point.
  app_->set_status_text("");
  show_linked_vote_row(family(), "votes", "resolutions");
  ASSERT_TRUE(status_is("Für den ausgewählten Eintrag wurde keine zugehörige Zeile gefunden."));

  // Nothing selected, or a row without key.
  votes.clearSelection();
  show_linked_vote_row(family(), "votes", "resolutions");
  EXPECT_EQ(boxes_.back().text, "Bitte zuerst eine Abstimmung oder einen Beschluss auswählen.");
}

TEST_F(VoteTabs, DeadlineStatesFollowTodayAndTheScope) {
  make_project();
  // Set before the window opens, so that the very first load already computes its states from this
  // day.
  set_today(2026, 5, 10);
  // The names give the distance from 10 May 2026: 20 days on is 30 May, 60 days on is 9 July, 200
  // days on is 26 November. "ohne" gets no date at all, and "falsch" gets a day that does not
  // exist in the calendar.
  const std::vector<std::pair<std::string, std::string>> due = {
      {"gestern", "2026-05-09"}, {"heute", "2026-05-10"},  {"plus20", "2026-05-30"},   {"plus60", "2026-07-09"},
      {"plus200", "2026-11-26"}, {"ohne", ""},             {"falsch", "2024-02-30"}};
  std::vector<Vote> votes;
  for (std::size_t i = 0; i < due.size(); ++i)
    votes.push_back({.key = due[i].first, .index = static_cast<int>(i + 1), .topic = due[i].first});
  add_votes(votes);
  {
    auto con = database();
    // A vote without a date gets no tracking row. The default decision text names no date either,
    // so nothing else can supply a deadline for it.
    for (const auto& [key, date] : due)
      if (!date.empty())
        con.execute("INSERT INTO resolution_tracking (vote_key, due_date, updated_at) VALUES (?, ?, ?)",
                    {key, date, kSeen});
    con.commit();
  }
  open_window();
  TableView& deadlines = shown_tab("Fristen", "deadlines");
  // Chooses a scope, waits for the list and returns state and row colour by key, which makes the
  // comparison independent of the order of the rows. The check inside is an EXPECT because ASSERT
  // cannot be used where a value is returned.
  auto by_key = [&](const char* scope) {
    std::map<std::string, std::pair<std::string, QColor>> states;
    EXPECT_TRUE(shown_page(deadlines, [&] { choose(tab("deadlines").controls().box("deadline_scope"), scope); }));
    for (std::size_t row = 0; row < deadlines.rows().size(); ++row)
      states[quorvia::portal::record_text(deadlines.rows()[row], "vote_key")] = {
          quorvia::portal::record_text(deadlines.rows()[row], "deadline_state"),
          deadlines.model()->data(deadlines.model()->index(static_cast<int>(row), 0), Qt::BackgroundRole)
              .value<QColor>()};
    return states;
  };
  const auto all = by_key("Alle");
  const std::map<std::string, std::pair<std::string, QColor>> expected = {
      {"gestern", {"Überfällig", QColor("#f7d6dc")}},  {"heute", {"Heute fällig", QColor("#ffe8b5")}},
      {"plus20", {"In 30 Tagen", QColor("#fff4cf")}},  {"plus60", {"In 31–90 Tagen", QColor("#fff4cf")}},
      {"plus200", {"Später", QColor()}},               {"ohne", {"Ohne Frist", QColor()}},
      {"falsch", {"Frist prüfen", QColor("#f4d8e5")}}};
  // The sizes are compared first: with a key missing, the at() calls below would throw instead of
  // naming the difference.
  ASSERT_EQ(all.size(), expected.size());
  for (const auto& [key, state] : expected) {
    EXPECT_EQ(all.at(key).first, state.first) << key;
    EXPECT_EQ(all.at(key).second, state.second) << key;
  }
  for (const char* scope : {"Offen mit Frist", "Nächste 30 Tage", "Nächste 90 Tage"})
    EXPECT_TRUE(by_key(scope).count("heute")) << scope;
  // "heute" and "plus20". The overdue vote is not part of the next 30 days, and neither are the
  // two without a usable date.
  EXPECT_EQ(by_key("Nächste 30 Tage").size(), 2u);
  // A scope that is none of the choices lists as "Offen mit Frist".
  const auto open_due = by_key("Offen mit Frist");
  // Sets a value that is not offered in the box, as could come from a saved setting. The list must
  // fall back to a known scope instead of becoming empty or failing.
  tab("deadlines").controls().set_value("deadline_scope", "Irgendwann");
  ASSERT_TRUE(shown_page(deadlines, [&] { deadlines.reset_and_load(); }));
  EXPECT_EQ(deadlines.rows().size(), open_due.size());
  // These are "gestern", "heute", "plus20", "plus60" and "plus200". The vote without a date and
  // the one with the impossible date are left out.
  EXPECT_EQ(open_due.size(), 5u);  // the valid due dates
}

TEST_F(VoteTabs, TrackingSavesRefusesAndResets) {
  make_project();
  // The text contains a date in German notation, so a deadline is recognised without a tracking
  // row. The dialog later offers it as 2026-09-30.
  add_votes({{.key = "t", .topic = "Spielplatz",
              .decision_text = "Die Verwaltung wird beauftragt, bis zum 30.09.2026 einen Entwurf vorzulegen."}});
  open_window();
  TableView& resolutions = shown_tab("Beschlüsse", "resolutions");
  ASSERT_EQ(resolutions.rows().size(), 1u);
  EXPECT_EQ(quorvia::portal::record_text(resolutions.rows()[0], "implementation_due_source"), "Automatisch erkannt");

  resolutions.clearSelection();
  edit_selected_resolution_tracking(family(), "resolutions");
  EXPECT_EQ(boxes_.back().text, "Bitte zuerst einen Beschluss auswählen.");

  // Saved unchanged: the recognised date becomes a manual one.
  select_table_row(resolutions, 0);
  edit_selected_resolution_tracking(family(), "resolutions");
  QDialog* dialog = open_dialog<QDialog>();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowTitle(), "Beschlussumsetzung bearbeiten");
  EXPECT_EQ(dialog->findChild<QLineEdit*>("due_date")->text(), "2026-09-30");
  EXPECT_EQ(dialog->findChild<ChoiceBox*>("status")->value(), "Automatisch");
  // Captures the variable and not the dialog, so the same helper works on the second dialog after
  // the reassignment further down.
  auto click = [&](const QString& text) {
    for (auto* button : dialog->findChildren<QPushButton*>())
      if (button->text() == text) button->click();
  };
  ASSERT_TRUE(shown_page(resolutions, [&] { click("Speichern"); }));
  EXPECT_EQ(app_->status_text(), "Die Umsetzungsverfolgung wurde gespeichert.");
  EXPECT_EQ(stored("SELECT due_date FROM resolution_tracking WHERE vote_key = ?", "t"), "2026-09-30");
  // "Automatisch" is stored as an empty status. The row then fixes the due date alone and leaves
  // the status to be derived.
  EXPECT_EQ(stored("SELECT manual_status FROM resolution_tracking WHERE vote_key = ?", "t"), "");
  TableView& deadlines = shown_tab("Fristen", "deadlines");
  ASSERT_TRUE(shown_page(deadlines, [&] { choose(tab("deadlines").controls().box("deadline_scope"), "Alle"); }));
  ASSERT_EQ(deadlines.rows().size(), 1u);
  EXPECT_EQ(quorvia::portal::record_text(deadlines.rows()[0], "implementation_due_source"), "Manuell");

  // An impossible date: nothing stored, the dialog stays with its input.
  select_table_row(deadlines, 0);
  edit_selected_resolution_tracking(family(), "deadlines");
  dialog = open_dialog<QDialog>();
  ASSERT_NE(dialog, nullptr);
  // The spaces show two things at once: the message quotes the trimmed date, while the field keeps
  // exactly what was typed.
  dialog->findChild<QLineEdit*>("due_date")->setText(" 2024-02-30 ");
  click("Speichern");
  EXPECT_EQ(app_->status_text(),
            "Fehler Beschlussumsetzung: Ungültiges Fristdatum „2024-02-30“: bitte als JJJJ-MM-TT angeben.");
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->findChild<QLineEdit*>("due_date")->text(), " 2024-02-30 ");
  // The date saved before is still there, so the refusal came before the stored row was touched.
  EXPECT_EQ(stored("SELECT due_date FROM resolution_tracking WHERE vote_key = ?", "t"), "2026-09-30");

  // Reset: the row goes, both tables load afresh when next shown.
  ASSERT_TRUE(shown_page(deadlines, [&] { click("Automatik zurücksetzen"); }));
  EXPECT_EQ(app_->status_text(), "Die manuelle Umsetzungsverfolgung wurde auf Automatik zurückgesetzt.");
  auto con = database();
  EXPECT_EQ(con.scalar_int("SELECT COUNT(*) FROM resolution_tracking"), 0);
  EXPECT_EQ(quorvia::portal::record_text(deadlines.rows()[0], "implementation_due_source"), "Automatisch erkannt");
  // The change was made from the deadlines tab, so the resolutions tab is taken out of the loaded
  // ones. Showing it then loads it again, or it would still call the deadline manual.
  EXPECT_FALSE(app_->tabs().loaded_tabs().count("resolutions"));
  ASSERT_TRUE(shown_page(resolutions, [&] { show_tab("Beschlüsse"); }));
  EXPECT_EQ(quorvia::portal::record_text(resolutions.rows()[0], "implementation_due_source"), "Automatisch erkannt");
}

TEST_F(VoteTabs, DoubleClicksOpenTheSessionPageAtTheVoteOrFinding) {
  make_project();
  // A line-end hyphen splits the first label; the second vote still names the page's second anchor.
  {
    auto con = database();
    // The votes of this test come from the real extraction over this text, so their numbering is
    // the one the session page uses for its anchors. If the split label were missed, the second
    // vote would be counted as the first and the jump would go to the wrong place.
    con.execute("UPDATE documents SET text = ? WHERE id = 10",
                {std::string("Niederschrift der Sitzung des Bauausschusses\n"
                             "TOP 1 Straßenbau\nAbstim-\nmungsergebnis: Ja: 5 Nein: 1 Enthaltungen: 0\n"
                             "TOP 2 Spielplatz\nAbstimmungsergebnis: Ja: 4 Nein: 2 Enthaltungen: 0\n")});
    con.commit();
    quorvia::analysis::refresh_vote_results(con, kSeen);
  }
  add_finding("ab12", "Fehler", "Zahlen");
  open_window();
  TableView& votes = shown_tab("Abstimmungen", "votes");
  ASSERT_EQ(votes.rows().size(), 2u);
  int second = -1;
  // The row is found by the stored index, since the sorting of the list does not have to follow
  // the order in the document.
  for (std::size_t row = 0; row < votes.rows().size(); ++row)
    if (quorvia::portal::record_text(votes.rows()[row], "vote_index") == "2") second = static_cast<int>(row);
  ASSERT_GE(second, 0);
  double_click(votes, second);
  ASSERT_TRUE(opened(1));
  const fs::path folder = root_ / "cache" / "session_pages" / "1";
  // The jump page is named after its anchor, here vote, document 10 and vote index 2. The page it
  // leads to must contain the same id, which the next lines check.
  EXPECT_EQ(opened_files_[0], folder / "_sprung-vote-10-2.html");
  const std::string page = quorvia::files::read_file(folder / "index.html");
  EXPECT_NE(page.find("id=\"vote-10-2\""), std::string::npos);

  TableView& findings = shown_tab("Logische Widersprüche", "logical_contradictions");
  double_click(findings, 0);
  ASSERT_TRUE(opened(2));
  // Findings use their key in the anchor instead of document and index, so the key "ab12" becomes
  // problem-ab12. The file lies in the same folder, because the finding belongs to session 1 too.
  EXPECT_EQ(opened_files_[1], folder / "_sprung-problem-ab12.html");
  const auto log = startup_log_path();
  ASSERT_TRUE(log);
  EXPECT_NE(quorvia::files::read_file(*log).find("Lokale Fundstelle wird geöffnet: Sitzung=1; Ziel=problem-ab12"),
            std::string::npos);

  findings.clearSelection();
  open_selected_logical_problem_local(family());
  EXPECT_EQ(boxes_.back().text, "Bitte zuerst einen Widerspruch auswählen.");
}

TEST_F(VoteTabs, ReportsAreWrittenAndOpened) {
  make_project();
  add_votes({{.key = "a", .topic = "A"}, {.key = "b", .topic = "B"}});
  add_finding("k1", "Fehler", "Eins");
  {
    auto con = database();
    // One of two votes is reviewed, which gives the "1 von 2" of the quality report and the single
    // case of the statistics of reviewed votes.
    con.execute("INSERT INTO vote_reviews (vote_key, decision, reviewed_at) VALUES ('a', 'confirmed', ?)", {kSeen});
    con.commit();
  }
  open_window();
  shown_tab("Abstimmungen", "votes");
  open_vote_quality_report(family());
  EXPECT_EQ(app_->status_text(), "Qualitätsstichprobe: 1 von 2 Fällen geprüft.");
  open_verified_vote_statistics(family());
  EXPECT_EQ(app_->status_text(), "Geprüfte Abstimmungsstatistik mit 1 Fällen geöffnet.");
  open_logical_statistics(family());
  EXPECT_EQ(app_->status_text(), "Widerspruchsstatistik mit 1 Befunden geöffnet.");
  // Each report opened exactly one file, in the order of the calls, so index 2 below is that of
  // the findings.
  ASSERT_EQ(opened_files_.size(), 3u);
  for (const auto& file : opened_files_) {
    EXPECT_TRUE(fs::is_regular_file(file)) << file;
    EXPECT_EQ(file.extension(), ".html");
  }
  EXPECT_EQ(opened_files_[2].parent_path(), root_ / "reports" / "logical_contradictions");

  // A missing database: the failure in the status line.
  fs::remove(root_ / "data" / "quorvia.sqlite");
  open_vote_quality_report(family());
  EXPECT_EQ(app_->status_text().toStdString(),
            "Fehler Qualitätsbericht Abstimmungen: Datenbank nicht gefunden: " +
                (root_ / "data" / "quorvia.sqlite").string());
}

}  // namespace
