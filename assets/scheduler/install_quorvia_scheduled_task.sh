#!/bin/sh
# Sets up the scheduled maintenance of one Quorvia project folder in the user's crontab: an
# hourly entry that runs the scan manager's "scheduled-maintenance" for this folder (the
# subcommand itself decides once a day what is due and keeps its own log under logs/). Run in
# the project folder without arguments; the desktop program runs it so. With the one argument
# --query it changes nothing and prints the state of the entry for the project folder:
#   current      an entry for this folder whose program is this scan manager and exists,
#   stale        an entry for this folder with another or a missing program (a new set-up
#                moves it),
#   other        an entry for another folder,
#   missing      no entry,
#   unavailable  no crontab program at all.
# It reads
#   QUORVIA_PROJECT_ROOT  the project folder (else the working folder),
#   QUORVIA_SCAN_MANAGER  the scan manager's absolute path (else ratssonde-cli on PATH, else
#                         ratssonde-cli in the project folder),
#   QUORVIA_BASE_URL      optional; kept in the entry, so that the scheduled run reads the same
#                         portal as the window that set it up,
#   QUORVIA_CRON_RUNNING  "no" when the caller found no cron service running: the sentence then
#                         says that the first check comes at its hour only once the service runs.
#
# The entry is two lines:
#   # \KelsandSoftware\Quorvia Wartungsplan 3T-3W-3M; Projektordner: <folder as it is>
#   17 * * * * <command> >/dev/null 2>&1 # \KelsandSoftware\Quorvia Wartungsplan 3T-3W-3M
# The first is a comment cron never reads, so the folder stands there verbatim and is compared
# exactly. The entry is what cron runs as it: a line that begins with that comment's whole marker
# and "; Projektordner: ", with the next line that is not blank when that line ends with the marker
# (a comment there ends the entry: it may be the job line, commented out, and the line after it
# one of the user's), and, without such a comment line before it, a job line of the form above (it
# runs "scheduled-maintenance --project-root" and ends with " >/dev/null 2>&1 " and the marker; its
# folder is the one its command names). Those lines are replaced (an entry of another folder thus
# moves here). Every other line of the crontab stays byte for byte, also a user's line that merely
# names the plan or ends with the marker, and the crontab is written only when its text changes,
# so a second run changes nothing.
#
# Lines as cron reads them (Debian cron 3.0pl1): blank lines and comments between two lines are
# skipped, so an empty line between the entry's two lines leaves them one entry; a CR before the
# line break (a crontab saved with CR LF) is no part of a comment, nor of the job line's command,
# whose end is the marker's shell comment, so such an entry is read without it. (A line of
# nothing but a CR is an error to Debian's cron: crontab refuses to install such a crontab and
# the daemon runs none of it.) Debian's "crontab -l" shows a CR as the two characters "\r"; at a
# line's end both forms are read as a CR, and such a line is written back with the CR it had, so
# the user's lines keep their bytes: written back as listed, "MAILTO=\"\"\r" would be refused
# and "MAILTO=x\r" would mail to "x\r". (A line that ends in the two characters "\r" themselves
# cannot be told from one with a CR there.)
#
# Quoting of the command's words for cron (Debian cron, do_command.c): cron hands the text up
# to the first unescaped % to /bin/sh -c and turns every later % into a line break of the
# command's input; a backslash makes cron keep the next character as it is, except that "\%"
# becomes "%". Each word is therefore put in single quotes with
#   '  ->  '\''     (cron keeps "\'", the shell reads a quote),
#   %  ->  \%       (cron makes it "%", literal inside the quotes),
#   \  ->  '"\\"'   (cron keeps "\\", the shell's double quotes make it one backslash; a
#                    backslash written plainly would swallow a following "\%").
# A line break cannot stand in a crontab line at all; such a folder is refused.
#
# Messages are German; exit code 0 on success, 1 on any failure (the crontab then is as before).

LC_ALL=C
export LC_ALL

MARKER='# \KelsandSoftware\Quorvia Wartungsplan 3T-3W-3M'
# Debian cron reads at most 1000 characters of a command (the rest of the line is dropped
# silently), so a longer command is refused rather than cut.
MAX_COMMAND=999

fail() {
  printf '%s\n' "$1" >&2
  exit 1
}

# The text of a command's output with its trailing line breaks kept but its one final line
# break removed (a command substitution would strip them all).
exact_output() {
  "$@" && printf x
}

# One word, quoted for a crontab command line (see above).
cron_word() {
  rest=$1
  quoted="'"
  while [ -n "$rest" ]; do
    tail=${rest#?}
    ch=${rest%"$tail"}
    rest=$tail
    case $ch in
      "'") quoted="$quoted'\\''" ;;
      %) quoted="$quoted\\%" ;;
      \\) quoted="$quoted'\"\\\\\"'" ;;
      *) quoted="$quoted$ch" ;;
    esac
  done
  printf '%s' "$quoted'"
}

# Fails when $2 holds a line break or a carriage return, naming what $1 says it is.
refuse_line_breaks() {
  case $2 in
    *'
'* | *"$(printf '\r')"*)
      fail "$1 enthält einen Zeilenumbruch und kann nicht in die crontab eingetragen werden: $2" ;;
  esac
}

# A German sentence for a refusal of crontab: $1 what was to be done ("gelesen", "geschrieben"),
# $2 the command, $3 its exit code, $4 what it said (English, perhaps nothing; never shown).
crontab_refusal() {
  if printf '%s\n' "$4" | grep -qi 'not allowed'; then
    printf '%s' "Die crontab konnte nicht $1 werden: Dieser Benutzer darf crontab nicht verwenden (siehe /etc/cron.allow und /etc/cron.deny)."
  elif printf '%s\n' "$4" | grep -qi 'permission denied'; then
    printf '%s' "Die crontab konnte nicht $1 werden: Zugriff verweigert ($2 endete mit Exit-Code $3)."
  else
    printf '%s' "Die crontab konnte nicht $1 werden ($2 endete mit Exit-Code $3)."
  fi
}

mode=install
case ${1:-} in
  '') ;;
  --query) mode=query ;;
  *) fail "Unbekanntes Argument: $1 (erlaubt ist nur --query)." ;;
esac

# The entry's lines in the crontab on standard input, read for QUORVIA_ENTRY_ROOT, whose word in
# a job line is QUORVIA_ENTRY_ROOT_WORD. $1 "drop": every other line, byte for byte (a last line
# without a line break gets one); exit code 10 when there was a job line of this folder's entry
# only, 11 when there was one of another folder's (a comment line alone is no entry cron runs).
# $1 "all": every line, as it is written back. $1 "query": the state of the entry, whose job line
# is to end with QUORVIA_ENTRY_TAIL (QUORVIA_ENTRY_PROGRAM_OK "yes" when the program is there).
# The marker reaches awk through the environment, since awk -v would read its backslashes as
# escapes.
entry_lines() {
  QUORVIA_ENTRY_MARKER=$MARKER awk -v mode="$1" '
    function ends_with(text, tail) {
      return length(text) >= length(tail) && substr(text, length(text) - length(tail) + 1) == tail
    }
    BEGIN {
      marker = ENVIRON["QUORVIA_ENTRY_MARKER"]
      head = marker "; Projektordner: "
      root = ENVIRON["QUORVIA_ENTRY_ROOT"]
      job_end = " >/dev/null 2>&1 " marker
      own_job_end = " scheduled-maintenance --project-root " ENVIRON["QUORVIA_ENTRY_ROOT_WORD"] job_end
      own = 0; other = 0; state = "missing"; pending = 0
    }
    {
      line = $0
      sub(/\\r$/, "\r")
      text = $0
      sub(/\r$/, "", text)
      if (mode == "all") { print; next }
      # Blank lines after the comment line: cron reads the job line next all the same.
      if (pending && text ~ /^[ \t]*$/) {
        if (mode == "drop") print
        next
      }
      after_comment = pending
      pending = 0
      if (text !~ /^[ \t]*#/ && ends_with(text, " " marker)) {
        if (after_comment) {
          job_of_entry(text, entry_own)
          next
        }
        if (index(text, " scheduled-maintenance --project-root ") && ends_with(text, job_end)) {
          job_of_entry(text, ends_with(text, own_job_end))
          next
        }
      }
      if (index(text, head) == 1) {
        pending = 1
        # The folder as written; a folder whose name ends in the two characters \r stands so.
        entry_own = substr(text, length(head) + 1) == root || substr(line, length(head) + 1) == root
        next
      }
      if (mode == "drop") print
    }
    function job_of_entry(job, of_root) {
      if (of_root) own = 1; else other = 1
      if (!of_root) {
        if (state == "missing") state = "other"
      } else if (ENVIRON["QUORVIA_ENTRY_PROGRAM_OK"] == "yes" &&
                 (job == "17 * * * * " ENVIRON["QUORVIA_ENTRY_TAIL"] ||
                  (index(job, "17 * * * * QUORVIA_BASE_URL=") == 1 && ends_with(job, " " ENVIRON["QUORVIA_ENTRY_TAIL"])))) {
        state = "current"
      } else if (state != "current") {
        state = "stale"
      }
    }
    END {
      if (mode == "query") print state
      else if (mode == "drop" && other) exit 11
      else if (mode == "drop" && own) exit 10
    }
  '
}

# The hour:minute of the entry's next start (it runs at minute 17 of every hour).
first_check_time() {
  hour=$(date +%H) && minute=$(date +%M) || return 1
  hour=${hour#0}
  minute=${minute#0}
  if [ "$minute" -ge 17 ]; then hour=$(((hour + 1) % 24)); fi
  printf '%02d:17' "$hour"
}

if [ "$mode" = query ] && ! command -v crontab >/dev/null 2>&1; then
  echo unavailable
  exit 0
fi

# The project folder.
if [ -n "${QUORVIA_PROJECT_ROOT:-}" ]; then
  root=$QUORVIA_PROJECT_ROOT
else
  root=$(exact_output pwd -P) || fail "Der Projektordner konnte nicht bestimmt werden."
  root=${root%x}
  root=${root%?}
fi
# A folder with a line break can have no entry: the query compares it with none and says so.
[ "$mode" = query ] || refuse_line_breaks "Der Projektordner" "$root"
case $root in
  /*) ;;
  *) fail "Der Projektordner muss als absoluter Pfad angegeben werden: $root" ;;
esac
[ "$mode" = query ] || [ -d "$root" ] || fail "Der Projektordner wurde nicht gefunden: $root"

# The scan manager, by its absolute path: cron's PATH is short.
if [ -n "${QUORVIA_SCAN_MANAGER:-}" ]; then
  manager=$QUORVIA_SCAN_MANAGER
elif found=$(command -v ratssonde-cli 2>/dev/null) && [ -n "$found" ]; then
  manager=$found
else
  manager=$root/ratssonde-cli
fi
[ "$mode" = query ] || refuse_line_breaks "Der Pfad des Scan-Managers" "$manager"
program_ok=no
case $manager in
  /*) [ -f "$manager" ] && [ -x "$manager" ] && program_ok=yes ;;
  *) [ "$mode" = query ] || fail "Der Scan-Manager muss mit absolutem Pfad angegeben werden: $manager" ;;
esac
[ "$mode" = query ] || [ "$program_ok" = yes ] || fail "Der Scan-Manager wurde nicht gefunden: $manager"

if [ "$mode" = install ] && [ -n "${QUORVIA_BASE_URL:-}" ]; then
  refuse_line_breaks "Die Portaladresse (QUORVIA_BASE_URL)" "$QUORVIA_BASE_URL"
fi

command -v crontab >/dev/null 2>&1 ||
  fail "Für automatische Daten-Updates fehlt das Programm crontab; bitte das Paket cron installieren."

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvia-crontab.XXXXXX") ||
  fail "Für die Einrichtung konnte kein temporärer Ordner angelegt werden."
trap 'rm -rf "$work"' EXIT
trap 'exit 1' HUP INT TERM

# The crontab as it is; "no crontab for <user>" is an empty one.
crontab -l >"$work/old" 2>"$work/err"
status=$?
if [ "$status" -ne 0 ]; then
  if grep -qi 'no crontab for' "$work/err"; then
    : >"$work/old"
  else
    fail "$(crontab_refusal gelesen "crontab -l" "$status" "$(cat "$work/err")")"
  fi
fi

# The entry: the job line's command after the portal address.
root_word=$(cron_word "$root")
tail_text="$(cron_word "$manager") scheduled-maintenance --project-root $root_word >/dev/null 2>&1 $MARKER"
QUORVIA_ENTRY_ROOT=$root
QUORVIA_ENTRY_ROOT_WORD=$root_word
export QUORVIA_ENTRY_ROOT QUORVIA_ENTRY_ROOT_WORD

if [ "$mode" = query ]; then
  QUORVIA_ENTRY_TAIL=$tail_text QUORVIA_ENTRY_PROGRAM_OK=$program_ok \
    entry_lines query <"$work/old" || fail "Die crontab konnte nicht gelesen werden."
  exit 0
fi

command_text=
if [ -n "${QUORVIA_BASE_URL:-}" ]; then
  command_text="QUORVIA_BASE_URL=$(cron_word "$QUORVIA_BASE_URL") "
fi
command_text="$command_text$tail_text"
length=${#command_text}
if [ "$length" -gt "$MAX_COMMAND" ]; then
  fail "Der crontab-Eintrag wäre mit $length Zeichen zu lang (cron liest höchstens $MAX_COMMAND); bitte einen kürzeren Projektordner oder Programmpfad wählen."
fi

# Every line but the entry's, byte for byte, then the entry.
entry_lines drop <"$work/old" >"$work/new"
case $? in
  0) had_entry=none ;;
  10) had_entry=own ;;
  11) had_entry=other ;;
  *) fail "Die bisherige crontab konnte nicht gelesen werden." ;;
esac
printf '%s; Projektordner: %s\n' "$MARKER" "$root" >>"$work/new"
printf '17 * * * * %s\n' "$command_text" >>"$work/new"
entry_lines all <"$work/old" >"$work/all" || fail "Die bisherige crontab konnte nicht gelesen werden."

if first=$(first_check_time); then
  first="um $first Uhr"
else
  first="17 Minuten nach der vollen Stunde"
fi
# Without a cron service (QUORVIA_CRON_RUNNING=no) the first check keeps its hour only when the
# service runs by then.
[ "${QUORVIA_CRON_RUNNING:-}" != no ] || first="$first, wenn der cron-Dienst bis dahin gestartet ist"
schedule="stündliche Prüfung in der crontab, die erste $first; Protokoll in $root/logs/scheduled-maintenance.log."

# Unchanged as cron reads it: the same lines, the last one ended by a line break.
if [ -z "$(tail -c 1 "$work/old")" ] && cmp -s "$work/all" "$work/new"; then
  printf '%s\n' "Automatische Daten-Updates waren für $root bereits eingerichtet; die crontab bleibt unverändert: $schedule"
  exit 0
fi

crontab - <"$work/new" 2>"$work/err"
status=$?
[ "$status" -eq 0 ] || fail "$(crontab_refusal geschrieben "crontab -" "$status" "$(cat "$work/err")")"

if [ "$had_entry" = other ]; then
  printf '%s\n' "Automatische Daten-Updates wurden auf $root umgestellt: $schedule"
elif [ "$had_entry" = own ]; then
  printf '%s\n' "Automatische Daten-Updates wurden für $root erneuert: $schedule"
else
  printf '%s\n' "Automatische Daten-Updates wurden für $root eingerichtet: $schedule"
fi
exit 0
