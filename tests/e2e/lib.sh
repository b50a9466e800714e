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
  show_log_tails
  # A program that runs without its web process has not come up.
  if [ -n "$app" ] && [ -e "/proc/$app" ] && [ -z "$(pgrep -P "$app")" ]; then show_stuck "$app"; fi
}
show_log_tails() {
  local file
  for file in "$log" "$T/stdout.log"; do
    [ -s "$file" ] || continue
    echo "    (last lines of ${file##*/}:)"
    grep -v -e 'Failed to set fd limit' -e 'a11y' -e 'atspi' "$file" | tail -n 8 | cut -c1-300 | sed 's/^/      /'
  done
}

# Deadlines count in microseconds since the epoch: $EPOCHREALTIME with its
# separator (the locale's) taken out, read without starting a process.
wait_for_log() { # fixed text, seconds (default 15)
  local pattern=$1 limit=${2:-15} end
  end=$((${EPOCHREALTIME//[!0-9]/} + limit * 1000000))
  until grep -qF -- "$pattern" "$log" 2>/dev/null; do
    if [ "${EPOCHREALTIME//[!0-9]/}" -ge "$end" ]; then
      echo "    (no line with: $pattern)"
      return 1
    fi
    sleep 0.1
  done
  return 0
}

# ---- steps through the main page (the probe answers "E2E main done <step> …") ----
# A step costs the driver a few processes only: on two busy cores each one it
# starts takes tens of milliseconds, and a file sends hundreds of steps.
next_step() { # the count lives in a file: do_cmd runs in a subshell
  local n=0
  read -r n <"$T/step" 2>/dev/null || true
  n=$((${n:-0} + 1))
  echo "$n" >"$T/step"
  last_step=$n
  echo "$n"
}
do_cmd() { # command, JSON arguments[, seconds]: prints "ok <json>" or "err <text>"
  local step
  # A program that has ended answers nothing: no wait for it.
  if [ -n "$app" ] && app_ended; then echo "no answer (the program has ended)"; return 1; fi
  next_step >/dev/null
  step=$last_step
  echo "E2E-DO $step $1 $2" >>"$log"
  wait_for_log "E2E main done $step " "${3:-15}" >/dev/null || { echo "no answer"; return 1; }
  sed -n "/E2E main done $step /{s/.*E2E main done $step //p;q}" "$log"
}

log_count() { local n; n=$(grep -cF -- "$1" "$log" 2>/dev/null) || true; echo "${n:-0}"; }

# The seconds bound the whole wait, however long each try takes: a try that
# itself waits (a command to a program that does not answer) cannot stretch it
# to many times its length.
wait_until() { # seconds, then a command that must come true
  local limit=$1 end
  shift
  end=$((${EPOCHREALTIME//[!0-9]/} + limit * 1000000))
  until "$@"; do
    [ "${EPOCHREALTIME//[!0-9]/}" -lt "$end" ] || return 1
    sleep 0.1
  done
  return 0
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
# A start that does not come up within QUORVO_E2E_START_S seconds fails its row and
# ends the file at once: every later row would only poll a program that cannot
# answer until the file's cap. Three pages load in about a second, several on two
# busy cores; a page that has not started after 20 s is reloaded by the program
# itself, so the default of 45 s leaves room for that reload before the file gives up.
start_app() {
  local before limit=${QUORVO_E2E_START_S:-45}
  before=$(log_count "E2E main event e2e-ping")
  QUORVO_E2E_SCRIPT=$probe "$bin" "$@" >>"$T/stdout.log" 2>&1 &
  app=$!
  pages_loaded() { [ "$(log_count "E2E main event e2e-ping")" -gt "$before" ]; }
  up_or_ended() { pages_loaded || app_ended; }
  wait_until "$limit" up_or_ended
  pages_loaded && return 0
  failed=$((failed + 1))
  local ended=""
  app_ended && ended=1
  if [ -n "$ended" ]; then
    echo "  FAIL start: the program ended before its pages loaded"
  else
    echo "  FAIL start: the program's pages did not load within $limit s"
  fi
  show_log_tails
  [ -n "$ended" ] || show_stuck "$app"
  kill -KILL "$app" 2>/dev/null
  wait "$app" 2>/dev/null
  local status=$?
  [ -z "$ended" ] || echo "    (its exit status: $status$([ "$status" -gt 128 ] && echo ", signal $(kill -l "$status")"))"
  app=""
  echo "    (the file ends here: nothing after a start that did not come up can pass)"
  exit 1
}

# A start that did not come up: where the program stands, for a log that is all
# CI keeps. The main thread comes first, as it is the one that serves the pages;
# the others follow, each cut short, and the whole is bounded.
show_stuck() {
  local pid=$1
  if [ ! -e "/proc/$pid" ] || app_ended_pid "$pid"; then
    echo "    (the program has ended)"
    return
  fi
  echo "    (the program runs, state $(awk '{print $3}' "/proc/$pid/stat"), threads: $(ls "/proc/$pid/task" | wc -l), children: $(pgrep -P "$pid" | tr '\n' ' '))"
  local child
  for child in $(pgrep -P "$pid"); do
    echo "      child $child: $(tr '\0' ' ' <"/proc/$child/cmdline" 2>/dev/null | cut -c1-160)"
  done
  command -v gdb >/dev/null || return
  timeout 60 gdb -p "$pid" -batch -ex 'thread apply 1 bt 40' -ex 'thread apply all bt 12' 2>/dev/null |
    grep -E '^(#|Thread)' | cut -c1-200 | head -400 | sed 's/^/      /'
}

# Ends the program with TERM and answers its exit status; one that has not ended
# 15 s later is killed and answers 137.
app_ended_pid() {
  local stat
  [ -e "/proc/$1" ] && read -r stat <"/proc/$1/stat" 2>/dev/null || return 0
  [[ $stat =~ ^[0-9]+\ \(.*\)\ Z ]]
}
app_ended() { app_ended_pid "$app"; }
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
