// The wording of the dashboard's line of unread sessions. Times are shown in local time as the
// dashboard writes its own; a stamp that cannot be read is shown as it was stored. The day from
// which the automatic passes try a session again is the rule's own (store/unread_sessions.h).
#include "desktop/scan/unread_sessions_line.h"

#include <QDateTime>
#include <QString>

#include "portal/common/iso_dates.h"
#include "portal/common/text.h"
#include "portal/store/unread_sessions.h"
#include "ui_kit/qt_text.h"

namespace quorvia::desktop {

namespace {

std::string local_text(const std::string& stamp, const char* format) {
  const QDateTime when = QDateTime::fromString(ui::q(stamp), Qt::ISODate);
  return when.isValid() ? when.toLocalTime().toString(format).toStdString() : stamp;
}

std::string when_tried(const std::string& stamp) { return local_text(stamp, "dd.MM.yyyy HH:mm"); }

// Why the automatic passes try the session only rarely, and when they try it next; empty for a
// session they try at every pass.
std::string rarely_clause(const portal::UnreadSession& session) {
  const std::optional<std::string> next = portal::next_automatic_attempt(session);
  if (!next) return {};
  const std::string why = !session.left_calendar_at.empty()
                              ? "nicht mehr im Sitzungskalender"
                              : "an " + std::to_string(session.failed_days) + " Tagen nicht lesbar";
  std::string clause = "; " + why + ", automatische Läufe nur noch alle " +
                       std::to_string(portal::RARE_RETRY_INTERVAL_DAYS / 7) + " Wochen";
  // A last attempt nobody can read makes the session due at once: no day to name.
  if (!next->empty()) clause += ", wieder ab " + dates::german_date_text(*dates::read_iso_date(*next));
  return clause;
}

}  // namespace

UnreadSessionsLine unread_sessions_line(const std::vector<portal::UnreadSession>& sessions) {
  UnreadSessionsLine line;
  if (sessions.empty()) return line;
  std::vector<std::string> named, tips;
  for (const portal::UnreadSession& session : sessions) {
    const std::string id = "Sitzung " + std::to_string(session.session_id);
    if (named.size() < UNREAD_LINE_SESSIONS)
      named.push_back(id + " (zuletzt versucht am " + when_tried(session.last_failed_at) + rarely_clause(session) + ")");
    // A pass asks a fresh failure's page three times and a known one once, and counts one attempt
    // either way: the tip counts runs (and days, which the automatic passes' rule counts), not
    // requests.
    tips.push_back(id + ": " + session.reason + " (zuerst am " + when_tried(session.first_failed_at) +
                   ", zuletzt am " + when_tried(session.last_failed_at) + ", in " + std::to_string(session.attempts) +
                   (session.attempts == 1 ? " Lauf" : " Läufen") + " an " + std::to_string(session.failed_days) +
                   (session.failed_days == 1 ? " Tag" : " Tagen") + " nicht lesbar)");
  }
  line.text = "Nicht lesbare Sitzungen (" + std::to_string(sessions.size()) + "): " + text::join(named, ", ");
  if (sessions.size() > named.size()) line.text += " und " + std::to_string(sessions.size() - named.size()) + " weitere";
  line.text += ". Ein Vorscan oder Nachscan, den Sie starten, versucht jede erneut.";
  line.tip = text::join(tips, "\n");
  return line;
}

}  // namespace quorvia::desktop
