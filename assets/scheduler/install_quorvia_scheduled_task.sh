#!/bin/sh
# Sets up the scheduled maintenance of one Quorvia project folder in the user's crontab: an
# hourly entry that runs the scan manager's "scheduled-maintenance" for this folder (the
# subcommand itself decides once a day what is due and keeps its own log under logs/). Run in
# the project folder without arguments; the desktop program runs it so. It reads
#   QUORVIA_PROJECT_ROOT  the project folder (else the working folder),
#   QUORVIA_SCAN_MANAGER  the scan manager's absolute path (else ratssonde-cli on PATH, else
#                         ratssonde-cli in the project folder),
#   QUORVIA_BASE_URL      optional; kept in the entry, so that the scheduled run reads the same
#                         portal as the window that set it up.
#
# The entry is two adjacent lines, both carrying the marker, so that one command removes it:
#   # \KelsandSoftware\Quorvia Wartungsplan 3T-3W-3M; Projektordner: <folder as it is>
#   17 * * * * <command> >/dev/null 2>&1 # \KelsandSoftware\Quorvia Wartungsplan 3T-3W-3M
# The first is a comment cron never reads, so the folder stands there verbatim and the desktop
# compares it exactly. Every line carrying the marker is replaced (an entry of another folder
# thus moves here), every other line of the crontab stays byte for byte, and the crontab is
# written only when its text changes, so a second run changes nothing.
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

TASK_NAME='Quorvia Wartungsplan 3T-3W-3M'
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

# The project folder.
if [ -n "${QUORVIA_PROJECT_ROOT:-}" ]; then
  root=$QUORVIA_PROJECT_ROOT
else
  root=$(exact_output pwd -P) || fail "Der Projektordner konnte nicht bestimmt werden."
  root=${root%x}
  root=${root%?}
fi
refuse_line_breaks "Der Projektordner" "$root"
case $root in
  /*) ;;
  *) fail "Der Projektordner muss als absoluter Pfad angegeben werden: $root" ;;
esac
[ -d "$root" ] || fail "Der Projektordner wurde nicht gefunden: $root"

# The scan manager, by its absolute path: cron's PATH is short.
if [ -n "${QUORVIA_SCAN_MANAGER:-}" ]; then
  manager=$QUORVIA_SCAN_MANAGER
elif found=$(command -v ratssonde-cli 2>/dev/null) && [ -n "$found" ]; then
  manager=$found
else
  manager=$root/ratssonde-cli
fi
refuse_line_breaks "Der Pfad des Scan-Managers" "$manager"
case $manager in
  /*) ;;
  *) fail "Der Scan-Manager muss mit absolutem Pfad angegeben werden: $manager" ;;
esac
[ -f "$manager" ] && [ -x "$manager" ] || fail "Der Scan-Manager wurde nicht gefunden: $manager"

if [ -n "${QUORVIA_BASE_URL:-}" ]; then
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

# The entry.
command_text=
if [ -n "${QUORVIA_BASE_URL:-}" ]; then
  command_text="QUORVIA_BASE_URL=$(cron_word "$QUORVIA_BASE_URL") "
fi
command_text="$command_text$(cron_word "$manager") scheduled-maintenance --project-root $(cron_word "$root")"
command_text="$command_text >/dev/null 2>&1 $MARKER"
length=${#command_text}
if [ "$length" -gt "$MAX_COMMAND" ]; then
  fail "Der crontab-Eintrag wäre mit $length Zeichen zu lang (cron liest höchstens $MAX_COMMAND); bitte einen kürzeren Projektordner oder Programmpfad wählen."
fi

# Every line but the marked ones, byte for byte (a last line without a line break gets one),
# then the entry.
grep -avF -- "$TASK_NAME" "$work/old" >"$work/new"
[ "$?" -le 1 ] || fail "Die bisherige crontab konnte nicht gelesen werden."
printf '%s; Projektordner: %s\n' "$MARKER" "$root" >>"$work/new"
printf '17 * * * * %s\n' "$command_text" >>"$work/new"

if cmp -s "$work/old" "$work/new"; then
  printf '%s\n' "Automatische Daten-Updates waren für $root bereits eingerichtet; die crontab bleibt unverändert."
  exit 0
fi

crontab - <"$work/new" 2>"$work/err"
status=$?
[ "$status" -eq 0 ] || fail "$(crontab_refusal geschrieben "crontab -" "$status" "$(cat "$work/err")")"

if grep -qF -- "$TASK_NAME" "$work/old"; then
  printf '%s\n' "Automatische Daten-Updates wurden auf $root umgestellt: stündliche Prüfung in der crontab, Protokoll in logs/scheduled-maintenance.log."
else
  printf '%s\n' "Automatische Daten-Updates wurden für $root eingerichtet: stündliche Prüfung in der crontab, Protokoll in logs/scheduled-maintenance.log."
fi
exit 0
