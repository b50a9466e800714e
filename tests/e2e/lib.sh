# Shared helpers of the end-to-end test files. Sourced; expects the variables that
# scripts/test-e2e sets (QUORVO_BUILD, QUORVO_SOURCE, QUORVO_E2E_DIR, …).
bin="$QUORVO_BUILD/quorvo"
xwin="$QUORVO_BUILD/tests/xwin"
T=$QUORVO_E2E_DIR
log="$XDG_DATA_HOME/dev.quorvo.app/logs/Quorvo.log"
state="$XDG_DATA_HOME/dev.quorvo.app/.window-state.json"
probe="$QUORVO_SOURCE/tests/e2e/probe.js"
# The program checks for updates at start: never ask the real update server from
# a test (a file that serves updates sets its own).
export QUORVO_UPDATER_ENDPOINT="${QUORVO_UPDATER_ENDPOINT:-http://127.0.0.1:9/latest.json}"
passed=0
failed=0
app=""

check() { # name, then a command that must succeed
  local name=$1; shift
  if "$@"; then
    passed=$((passed + 1)); echo "  ok   $name"
  else
    failed=$((failed + 1)); echo "  FAIL $name"
    show_tails
  fi
}

# After a failed row: what the program last logged and printed, as CI keeps no
# files of its own.
show_tails() {
  local file
  for file in "$log" "$T/stdout.log"; do
    [ -s "$file" ] || continue
    echo "    (last lines of ${file##*/}:)"
    grep -v -e 'Failed to set fd limit' -e 'a11y' -e 'atspi' "$file" | tail -n 8 | cut -c1-300 | sed 's/^/      /'
  done
  # A program that runs without its web process has not come up.
  if [ -n "$app" ] && [ -e "/proc/$app" ] && [ -z "$(pgrep -P "$app")" ]; then show_stuck "$app"; fi
}

wait_for_log() { # fixed text, seconds (default 15)
  local pattern=$1 limit=${2:-15}
  for _ in $(seq $((limit * 10))); do
    grep -qF -- "$pattern" "$log" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "    (no line with: $pattern)"
  return 1
}

# ---- steps through the main page (the probe answers "E2E main done <step> …") ----
next_step() { # the count lives in a file: do_cmd runs in a subshell
  local n
  n=$(($(cat "$T/step" 2>/dev/null || echo 0) + 1))
  echo "$n" >"$T/step"
  echo "$n"
}
do_cmd() { # command, JSON arguments[, seconds]: prints "ok <json>" or "err <text>"
  local step
  step=$(next_step)
  echo "E2E-DO $step $1 $2" >>"$log"
  wait_for_log "E2E main done $step " "${3:-15}" >/dev/null || { echo "no answer"; return 1; }
  grep -F "E2E main done $step " "$log" | head -1 | sed "s/.*E2E main done $step //"
}

log_count() { local n; n=$(grep -cF -- "$1" "$log" 2>/dev/null) || true; echo "${n:-0}"; }

wait_until() { # seconds, then a command that must come true
  local limit=$1; shift
  for _ in $(seq $((limit * 10))); do "$@" && return 0; sleep 0.1; done
  return 1
}

# Starts openbox and waits until it manages the screen (it announces itself on the
# root window), so that focus set afterwards is not reset by its start.
# Under load openbox now and then fails to open a display that is up; it is then
# started again.
start_wm() {
  openbox >>"$T/openbox.log" 2>&1 &
  wm=$!
  wm_up() {
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && return 0
    if ! kill -0 "$wm" 2>/dev/null; then
      openbox >>"$T/openbox.log" 2>&1 &
      wm=$!
    fi
    return 1
  }
  wait_until 15 wm_up || echo "    (openbox did not start)"
}

# A desktop's tray host, as the learner's panel provides one: without one the program
# shows its main window at start. A file takes it away with stop_tray_host.
tray_host=""
start_tray_host() {
  : >"$T/tray-host.out"
  "$QUORVO_BUILD/tests/e2e-tray-host" >>"$T/tray-host.out" 2>&1 &
  tray_host=$!
  wait_until 5 grep -q ready "$T/tray-host.out" || echo "    (the tray host did not start)"
}
stop_tray_host() {
  [ -n "$tray_host" ] || return 0
  kill "$tray_host" 2>/dev/null
  wait "$tray_host" 2>/dev/null
  tray_host=""
}
start_tray_host

visible() { [ "$("$xwin" visible "$1")" = 1 ]; }
hidden() { [ "$("$xwin" visible "$1")" = 0 ]; }

# Starts the program with the probe script; waits until all three pages loaded.
start_app() {
  local before
  before=$(log_count "E2E main event e2e-ping")
  QUORVO_E2E_SCRIPT=$probe "$bin" "$@" >>"$T/stdout.log" 2>&1 &
  app=$!
  for _ in $(seq 150); do
    [ "$(log_count "E2E main event e2e-ping")" -gt "$before" ] && return 0
    sleep 0.1
  done
  echo "    (the pages did not load)"
  show_stuck "$app"
  return 1
}

# A start that did not come up: where the program stands, for a log that is all
# CI keeps.
show_stuck() {
  local pid=$1
  if [ ! -e "/proc/$pid" ]; then
    echo "    (the program has ended)"
    return
  fi
  echo "    (the program runs, state $(awk '{print $3}' "/proc/$pid/stat"), children: $(pgrep -P "$pid" | wc -l))"
  command -v gdb >/dev/null || return
  timeout 60 gdb -p "$pid" -batch -ex 'thread apply all bt 16' 2>/dev/null |
    grep -E '^(#|Thread)' | cut -c1-200 | head -120 | sed 's/^/      /'
}

# Ends the program with TERM and answers its exit status; one that has not ended
# 15 s later is killed and answers 137.
app_ended() { [ ! -e "/proc/$app" ] || grep -q '^[0-9]* (.*) Z' "/proc/$app/stat" 2>/dev/null; }
stop_app() {
  [ -n "$app" ] || return 0
  kill -TERM "$app" 2>/dev/null
  if ! wait_until 15 app_ended; then
    echo "    (the program did not end on TERM)"
    kill -KILL "$app" 2>/dev/null
  fi
  wait "$app"
  local rc=$?
  app=""
  return $rc
}

finish() {
  echo "$passed $failed" > "$QUORVO_E2E_COUNTS"
}
trap finish EXIT
