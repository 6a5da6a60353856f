#!/bin/bash
# What the window says when it cannot do what was asked, through the real binary on a
# virtual X display with real key and mouse events (xdotool), in a home of its own, with
# no program on its PATH that could open a file (no xdg-open: Qt finds no launcher):
#   Ctrl+O, Ctrl+L, the path of a folder holding a FIFO under a photo's name, and Return:
#   the scan records the photos and leaves the FIFO out, and the hub says so beside
#   "Open the log";
#   "Open the log" finds nothing to open it with: the window says so (logged as "no program
#   could open <log>"), and the application keeps running, untouched, for
#   TAVIK_WALK_IDLE seconds (10 unless set) after it, with nobody asking it to quit;
#   Ctrl+Q then ends the process with status 0, logged as a quit, not as a closed window.
# Any QML warning the application prints fails the run.
set -euo pipefail
bin="$1"
files="$2"
idle="${TAVIK_WALK_IDLE:-10}"
source "$(dirname "${BASH_SOURCE[0]}")/walk_common.sh"
walk_begin

corpus="$work/Photos"
"$files" make "$corpus"
mkfifo "$corpus/pipe.jpg"
# An empty PATH for the application: no xdg-open, kde-open or gnome-open to find.
mkdir -p "$work/no-launchers"

timeout $((150 + idle)) env PATH="$work/no-launchers" "$bin" >>"$work/out" 2>&1 &
app_pid=$!
window="$(timeout 60 xdotool search --sync --onlyvisible --name '^Tavik$' | head -n 1)"
[[ -n "$window" ]] || fail "no window titled Tavik"
eval "$(xdotool getwindowgeometry --shell "$window")"
wait_log "bootstrap OK" 60
wait_log "loadRealClassifier EXIT" 60
xdotool windowfocus --sync "$window"

scan_by_typed_path "$corpus"
wait_log "scan finished with errors: 1 of" 30

# "Open the log", at the right end of the row under the stub's banner (the content is
# at most 880 wide, centred; the menu bar is about 30 high).
click $((WIDTH / 2 + 352)) 320
wait_log "no program could open $log" 30
grep -q "Unable to detect a launcher" "$work/out" || fail "Qt found a launcher on an empty PATH"

# Nothing more happens: the window stays, whatever the time.
deadline=$((SECONDS + idle))
while ((SECONDS < deadline)); do
  kill -0 "$app_pid" 2>/dev/null || fail "tavik ended by itself after Open the log"
  xdotool getwindowname "$window" >/dev/null 2>&1 || fail "the window went away after Open the log"
  sleep 1
done

quit_app
# Ended by the quit command, not by its window going.
grep -q "INFO  quit requested" "$log" || fail "no quit request in the log"
if grep -q "closed without a quit request" "$log"; then fail "the window was closed under the walk"; fi
check_no_qml_warnings
echo "walk ok"
