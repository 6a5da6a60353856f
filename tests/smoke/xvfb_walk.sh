#!/bin/bash
# The main road through the real binary on a virtual X display, driven by real key and
# mouse events (xdotool), in a home and XDG folders of its own:
#   the window appears titled "Tavik" at its minimum of 1100 x 700;
#   Ctrl+O, then in the chooser Ctrl+L, the folder's path and Return: the scan runs;
#   the hub's Classify card classifies with the stub (no model can load offline);
#   F opens the reviewer, "s" skips the first file and the second, Ctrl+Z takes the
#   second skip back, Esc closes it;
#   Ctrl+Shift+A opens the apply sheet, Ctrl+Return runs its dry run (on by default),
#   then with the dry-run switch turned off, Ctrl+Return copies;
#   Ctrl+Q ends the process with status 0.
# Then on disk: the dry run wrote nothing; the default output folder holds exactly a copy
# and a sidecar of every file but the skipped one, the sideways photos upright; every
# original is byte-identical. Any QML warning the application prints fails the run.
# Every wait is bounded and watches for what it waits for; none sleeps a fixed time.
set -euo pipefail
bin="$1"
files="$2"
work="$(mktemp -d "${TMPDIR:-/tmp}/tavik-walk.XXXXXX")"
xvfb_pid=""
app_pid=""
cleanup() {
  [[ -n "$app_pid" ]] && kill "$app_pid" 2>/dev/null || true
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "walk: $*"
  echo "--- application output"
  cat "$work/out" 2>/dev/null || true
  echo "--- log"
  cat "$log" 2>/dev/null || true
  exit 1
}

# A home of its own: settings, library, thumbnails and log never touch anyone else's.
export HOME="$work/home"
export XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache" XDG_CONFIG_HOME="$HOME/.config"
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
log="$work/tavik.log"
export TAVIK_LOG_FILE="$log"
: >"$log"
# No model can load: the stub classifies, and nothing reaches the network.
export HF_HUB_OFFLINE=1 HF_HOME="$XDG_CACHE_HOME/huggingface"
unset DBUS_SESSION_BUS_ADDRESS

corpus="$work/Photos from Mara"
"$files" make "$corpus"
output="$work/Organized"
(cd "$corpus" && find . -type f -exec sha256sum {} +) >"$work/originals.sha256"

# Waits until the log has at least `count` lines holding `text` (default 1), reading it
# as it grows.
wait_log() { # text seconds [count]
  local text="$1" seconds="$2" count="${3:-1}" seen=0 line deadline=$((SECONDS + $2)) fd pid
  exec {fd}< <(exec tail -n +1 -F "$log" 2>/dev/null)
  pid=$!
  while ((SECONDS < deadline)) && IFS= read -r -t $((deadline - SECONDS)) -u "$fd" line; do
    if [[ "$line" == *"$text"* ]]; then
      seen=$((seen + 1))
      ((seen >= count)) && break
    fi
  done
  kill "$pid" 2>/dev/null || true
  exec {fd}<&-
  ((seen >= count)) || fail "no \"$text\" in the log after ${seconds}s"
}

key() { xdotool key --clearmodifiers --window "$window" "$@"; }

# Xvfb picks a free display and writes its number to the pipe once it listens.
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
read -r -t 30 display <"$work/display"
export DISPLAY=":$display"
export QT_QPA_PLATFORM=xcb

timeout 120 "$bin" >"$work/out" 2>&1 &
app_pid=$!

window="$(timeout 60 xdotool search --sync --name '^Tavik$' | head -n 1)"
[[ "$(xdotool getwindowname "$window")" == "Tavik" ]]
hints="$(xprop -id "$window" WM_NORMAL_HINTS)"
grep -q "program specified minimum size: 1100 by 700" <<<"$hints" || fail "$hints"
eval "$(xdotool getwindowgeometry --shell "$window")"
((WIDTH >= 1100 && HEIGHT >= 700)) || fail "window is ${WIDTH}x${HEIGHT}"
wait_log "bootstrap OK" 60
wait_log "loadRealClassifier EXIT" 60
xdotool windowfocus --sync "$window"

# The folder, through the chooser, by its typed path.
key ctrl+o
key ctrl+l
xdotool type --delay 2 --window "$window" "$corpus"
key Return
wait_log "scan finished" 60

# Classify: the hub's first card (the recommended one while nothing is classified), left
# of the window's middle, below the header, the stub's banner and "What next?".
xdotool mousemove --window "$window" $((WIDTH / 2 - 208)) 420 click 1
wait_log "classify finished" 60

# The reviewer: skip the first two files, take the second skip back.
key f
key s
key s
wait_log "review recorded for 1 files: skip" 30 2
key ctrl+z
wait_log "review recorded for 1 files (undo)" 30
key Escape

# The apply sheet: a dry run first, then the copies.
key ctrl+shift+a
key ctrl+Return
wait_log "dry run finished" 60
[[ ! -e "$output" ]] || [[ -z "$(find "$output" -type f)" ]] || fail "the dry run wrote into $output"
# The sheet is centred in the window below its menu bar (about 30 px high); its first
# switch is "Dry run".
xdotool mousemove --window "$window" $((WIDTH / 2 - 240)) $((HEIGHT / 2 - 91)) click 1
key ctrl+Return
wait_log "apply finished" 60

# Tavik quits on the press, so the window can be gone before the release is sent: that
# error says nothing; the exit status below does.
key ctrl+q 2>/dev/null || true
status=0
wait "$app_pid" || status=$?
app_pid=""
((status == 0)) || fail "tavik ended with status $status"

# A QML warning names its file and line; a file that fails to load, a missing module or a
# wrong type says so in words.
if grep -E "\.qml(:[0-9]+)*:|qt\.qml|QML|is not installed|Failed to load|Cannot assign|is not a type|overridden" "$work/out"; then
  fail "QML warnings in the run above"
fi
"$files" check "$corpus" "$output" 1 || fail "the output folder is not what the walk asked for"
(cd "$corpus" && sha256sum --quiet -c "$work/originals.sha256") || fail "an original changed"
[[ "$(find "$corpus" | wc -l)" == "$(($(wc -l <"$work/originals.sha256") + 2))" ]] || fail "the source folder gained files"
echo "walk ok"
