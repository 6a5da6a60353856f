#!/bin/bash
# The road of a person who has a model and photos with faces, through the real binary on a
# virtual X display, driven by real key and mouse events (xdotool), in a home of its own
# on a session bus of its own that holds nothing:
#   start: the default model is not in the cache yet, so its load fails and the stub
#   stays; Ctrl+O, Ctrl+L, the folder's path and Return: the scan runs;
#   the hub's People card opens the people sheet; "Detect faces" finds the faces of the
#   portrait; the first untagged face is tagged "Mara" (typed, Return); Esc closes it;
#   the tiny random checkpoint of the repository's fixtures lands in the model cache under
#   the default id; Ctrl+, opens the settings window and its "Load model" loads it while
#   the hub is behind;
#   the hub's Classify card classifies the folder with it: a random model's answers are
#   never readable, so the job ends with every answer unreadable (the hub says so);
#   Ctrl+Q ends the process with status 0;
#   restart on the same library with the model cached: the hub shows, the model loads
#   at start-up under it, the Classify card classifies again, Ctrl+Q ends with status 0.
# Any QML warning the application prints fails the run.
set -euo pipefail
bin="$1"
files="$2"
deps="$3"
source "$(dirname "${BASH_SOURCE[0]}")/walk_common.sh"
walk_begin

model_id="mlx-community/Qwen3-VL-4B-Instruct-8bit"
portrait="$deps/face-api/demo/sample1.jpg"
[[ -f "$portrait" ]] || fail "no $portrait: run scripts/setup"
corpus="$work/Photos from Mara"
"$files" make "$corpus"
cp "$portrait" "$corpus/Portrait.jpg"

# Where the hub's cards are at the window's minimum size (1100 x 700), in the left column
# of two: with the stub's banner above "What next?", and without it once a model is in.
cards_x=342
people_y_banner=649
classify_y=352

start_app
wait_log "bootstrap OK" 60
wait_log "classifier load failed" 60
xdotool windowfocus --sync "$window"

scan_by_typed_path "$corpus"

# People: detect the portrait's faces and tag the first (the sheet's first tile).
click "$cards_x" "$people_y_banner"
click 196 168
wait_log "face index finished" 60
click 185 290
xdotool type --delay 2 --window "$window" "Mara"
key Return
wait_log "tagged as person" 30
key Escape

# The model arrives in the cache; the settings window loads it with the hub behind.
"$files" model "$HF_HOME/hub" "$model_id"
key ctrl+comma
settings="$(timeout 30 xdotool search --sync --onlyvisible --name '^Tavik Settings$' | head -n 1)"
[[ -n "$settings" ]] || fail "no settings window"
# Beside the main window, as a desktop would place it (no window manager runs here).
xdotool windowmove --sync "$settings" 1100 0
# "Load model" in the Model tab, under "Active: Stub (random JSON)".
xdotool mousemove --window "$settings" 94 270 click 1
wait_log "MLX classifier ready: $model_id" 60
wait_log "loadRealClassifier EXIT" 60 2

# Classify with it, from the hub's card (the banner has gone).
xdotool windowfocus --sync "$window"
click "$cards_x" "$classify_y"
wait_log "classify finished" 90
grep -q "classify finished: 0 answers read, [1-9][0-9]* unreadable" "$log" || fail "the random model's answers were read"
quit_app
# Each start begins the log afresh; the first one's stays beside it.
mv "$log" "$work/first-start.log"

# Again, on the same library, with the model cached: the hub, and the model loading under it.
start_app
wait_log "bootstrap OK" 60
if grep -q "bootstrap OK library=0 " "$log"; then fail "the library did not survive the restart"; fi
wait_log "MLX classifier ready: $model_id" 60
xdotool windowfocus --sync "$window"
click "$cards_x" "$classify_y"
wait_log "classify finished" 90
quit_app

check_no_qml_warnings
echo "walk ok"
