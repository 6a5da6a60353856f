#!/bin/bash
# The main road through the real binary on a virtual X display, driven by real key and
# mouse events (xdotool), in a home and XDG folders of its own, on a session bus of its own
# that holds nothing:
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
# No model is in the cache: the stub classifies.
set -euo pipefail
bin="$1"
files="$2"
source "$(dirname "${BASH_SOURCE[0]}")/walk_common.sh"
walk_begin

corpus="$work/Photos from Mara"
"$files" make "$corpus"
output="$work/Organized"
(cd "$corpus" && find . -type f -exec sha256sum {} +) >"$work/originals.sha256"

start_app
hints="$(xprop -id "$window" WM_NORMAL_HINTS)"
grep -q "program specified minimum size: 1100 by 700" <<<"$hints" || fail "$hints"
((WIDTH >= 1100 && HEIGHT >= 700)) || fail "window is ${WIDTH}x${HEIGHT}"
wait_log "bootstrap OK" 60
wait_log "loadRealClassifier EXIT" 60
xdotool windowfocus --sync "$window"

scan_by_typed_path "$corpus"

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

quit_app
check_no_qml_warnings
"$files" check "$corpus" "$output" 1 || fail "the output folder is not what the walk asked for"
(cd "$corpus" && sha256sum --quiet -c "$work/originals.sha256") || fail "an original changed"
[[ "$(find "$corpus" | wc -l)" == "$(($(wc -l <"$work/originals.sha256") + 2))" ]] || fail "the source folder gained files"
echo "walk ok"
