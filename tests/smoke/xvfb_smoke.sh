#!/bin/bash
# Smoke run of the real binary on a virtual X display: the main window appears titled
# "Tavik", asks the window manager for a minimum of 1100 x 700 and starts at that size,
# Ctrl+Q ends the process with status 0, and no QML failed to load. Every wait is bounded.
set -euo pipefail
bin="$1"
work="$(mktemp -d "${TMPDIR:-/tmp}/tavik-xvfb.XXXXXX")"
xvfb_pid=""
app_pid=""
cleanup() {
  [[ -n "$app_pid" ]] && kill "$app_pid" 2>/dev/null || true
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display and writes its number to the pipe once it listens.
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
read -r -t 30 display <"$work/display"
export DISPLAY=":$display"
export QT_QPA_PLATFORM=xcb
# The start-up model load must not reach the network from a test.
export HF_HUB_OFFLINE=1

timeout 120 "$bin" >"$work/out" 2>&1 &
app_pid=$!

window="$(timeout 60 xdotool search --sync --name '^Tavik$' | head -n 1)"
[[ "$(xdotool getwindowname "$window")" == "Tavik" ]]
hints="$(xprop -id "$window" WM_NORMAL_HINTS)"
grep -q "program specified minimum size: 1100 by 700" <<<"$hints" || { echo "$hints"; exit 1; }
eval "$(xdotool getwindowgeometry --shell "$window")"
(( WIDTH >= 1100 && HEIGHT >= 700 )) || { echo "window is ${WIDTH}x${HEIGHT}"; exit 1; }

xdotool windowfocus --sync "$window"
xdotool key --clearmodifiers ctrl+q
status=0
wait "$app_pid" || status=$?
app_pid=""
if (( status != 0 )); then
  echo "tavik ended with status $status"
  cat "$work/out"
  exit 1
fi
# A QML file that fails to load (a missing Qt module, say) leaves the window up but a
# view or dialog dead, so its messages fail the run too.
if grep -E "is not installed|Failed to load|Cannot assign|is not a type" "$work/out"; then
  echo "QML errors in the run above"
  exit 1
fi
echo "smoke run ok"
