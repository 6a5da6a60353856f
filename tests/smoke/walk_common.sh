# What the window walks share (sourced): a home and XDG folders of their own, a private
# session bus that holds nothing, a virtual X display, the application started and ended,
# and bounded waits on its log. Every wait watches for what it waits for; none sleeps a
# fixed time. Callers set `bin` before calling walk_begin.

smoke_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/tavik-walk.XXXXXX")"
xvfb_pid=""
bus_pid=""
app_pid=""
window=""
cleanup() {
  [[ -n "$app_pid" ]] && kill "$app_pid" 2>/dev/null || true
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null || true
  [[ -n "$bus_pid" ]] && kill "$bus_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
# A step that fails (an xdotool call on a window that has gone) says where and why.
set -E
trap 'fail "the step on line $LINENO failed"' ERR

log="$work/tavik.log"
fail() {
  echo "walk: $*"
  if [[ -n "$app_pid" ]] && ! kill -0 "$app_pid" 2>/dev/null; then
    local status=0
    wait "$app_pid" || status=$?
    app_pid=""
    echo "walk: tavik had ended, with status $status"
  fi
  echo "--- application output"
  cat "$work/out" 2>/dev/null || true
  echo "--- log"
  cat "$log" 2>/dev/null || true
  exit 1
}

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
click() { xdotool mousemove --window "$window" "$1" "$2" click 1; }

walk_begin() {
  # A home of its own: settings, library, thumbnails, model cache and log never touch
  # anyone else's.
  export HOME="$work/home"
  export XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache" XDG_CONFIG_HOME="$HOME/.config"
  export XDG_RUNTIME_DIR="$work/runtime"
  mkdir -p "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  export TAVIK_LOG_FILE="$log"
  : >"$log"
  # Nothing reaches the network: a model loads only from the cache of this home.
  export HF_HUB_OFFLINE=1 HF_HOME="$XDG_CACHE_HOME/huggingface"
  unset HF_HUB_CACHE HF_ENDPOINT HF_TOKEN

  # A session bus of our own with no service folders: nothing on it can be started, so
  # the desktop's portal never answers, whatever the machine has installed; without it a
  # process could start a session bus of its own (dbus-launch) and reach that portal.
  mkfifo "$work/bus-address"
  dbus-daemon --nofork --config-file="$smoke_dir/../support/private_session_bus.conf" --print-address=3 3>"$work/bus-address" >/dev/null 2>&1 &
  bus_pid=$!
  local address=""
  read -r -t 30 address <"$work/bus-address" || true
  [[ -n "$address" ]] || fail "the private session bus did not start"
  export DBUS_SESSION_BUS_ADDRESS="$address"
  unset DBUS_SYSTEM_BUS_ADDRESS

  # Xvfb picks a free display and writes its number to the pipe once it listens.
  mkfifo "$work/display"
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
  xvfb_pid=$!
  local display=""
  read -r -t 30 display <"$work/display" || true
  [[ -n "$display" ]] || fail "Xvfb did not start"
  export DISPLAY=":$display"
  export QT_QPA_PLATFORM=xcb
}

# Starts the application (its output appended to $work/out) and waits for its window;
# sets `window`, WIDTH and HEIGHT.
start_app() {
  timeout 150 "$bin" >>"$work/out" 2>&1 &
  app_pid=$!
  window="$(timeout 60 xdotool search --sync --onlyvisible --name '^Tavik$' | head -n 1)"
  [[ -n "$window" && "$(xdotool getwindowname "$window")" == "Tavik" ]] || fail "no window titled Tavik"
  eval "$(xdotool getwindowgeometry --shell "$window")"
}

# Ctrl+Q, and the process must end with status 0. Tavik quits on the press, so the window
# can be gone before the release is sent: that error says nothing; the status does.
quit_app() {
  xdotool windowfocus --sync "$window" 2>/dev/null || true
  key ctrl+q 2>/dev/null || true
  local status=0
  wait "$app_pid" || status=$?
  app_pid=""
  ((status == 0)) || fail "tavik ended with status $status"
}

# A QML warning names its file and line; a file that fails to load, a missing module or a
# wrong type says so in words.
check_no_qml_warnings() {
  if grep -E "\.qml(:[0-9]+)*:|qt\.qml|QML|is not installed|Failed to load|Cannot assign|is not a type|overridden" "$work/out"; then
    fail "QML warnings in the run above"
  fi
}

# Scans a folder chosen through our chooser by its typed path (Ctrl+O, Ctrl+L).
scan_by_typed_path() {
  key ctrl+o
  key ctrl+l
  xdotool type --delay 2 --window "$window" "$1"
  key Return
  wait_log "scan finished" 60
}
