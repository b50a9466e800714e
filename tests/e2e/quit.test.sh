# A quit ends within a few seconds whatever holds it: pages whose web process does
# not answer, pages being reloaded, a main thread held elsewhere. The clipboard is
# handed over first, as at every exit.
source "$(dirname "$0")/lib.sh"

# The exit's bound is 4 s from the signal; the cap leaves room for two busy cores.
cap=12
handed_over() { [ "$(log_count "[clipboard] capture ended for the exit")" -ge 1 ]; }

# The program's web processes are stopped as soon as they appear, so no page ever
# starts; the watch over the pages sees them stuck.
stop_web_processes() {
  local c
  while :; do
    for c in $(pgrep -P "$1"); do
      grep -q WebKitWebProc "/proc/$c/comm" 2>/dev/null && kill -STOP "$c" 2>/dev/null
    done
    sleep 0.05
  done
}
stopper=""
start_stuck() { # then the program's environment
  mkdir -p "${log%/*}"
  : >"$log"
  env "$@" QUORVO_E2E_SCRIPT="$probe" "$bin" >>"$T/stdout.log" 2>&1 &
  app=$!
  stop_web_processes "$app" &
  stopper=$!
  wait_for_log "[app] tray icon initialized" 30
}
# TERM, then the exit within the cap: true when the program ended with status 0.
ends_on_term() {
  kill -TERM "$app"
  if ! wait_until "$cap" app_ended; then
    echo "    (the program was still running $cap s after TERM)"
    show_stuck "$app"
    kill -KILL "$app"
  fi
  wait "$app"
  local rc=$?
  app=""
  if [ -n "$stopper" ]; then kill "$stopper"; wait "$stopper" 2>/dev/null; stopper=""; fi
  [ "$rc" = 0 ] || { echo "    (exit status $rc)"; return 1; }
}

# ---- pages that never start ----
check "stuck pages: the start comes up to its tray" start_stuck
check "stuck pages: the program ends on TERM within the bound" ends_on_term
check "stuck pages: the clipboard was handed over" handed_over

# ---- TERM as the watch ends the stuck pages' process and reloads them ----
check "reloading: the start comes up to its tray" start_stuck
check "reloading: the watch reloads the stuck pages" \
  wait_for_log "ending their web process and reloading them" 100
check "reloading: the program ends on TERM within the bound" ends_on_term
check "reloading: the clipboard was handed over" handed_over

# ---- a main thread that never takes the exit up ----
: >"$log"
QUORVO_E2E_HOLD_EXIT=main-loop start_app
check "held main loop: the program ends on TERM within the bound" ends_on_term
check "held main loop: the clipboard was handed over without it" sh -c \
  "grep -qF 'the main loop did not end within 2.0 s of the exit; the clipboard is handed over without it' '$log' && grep -qF '[clipboard] capture ended for the exit' '$log'"
check "held main loop: the line names what held the exit" \
  wait_for_log "[app] the exit on SIGTERM was still held after" 1
check "held main loop: ... and where" wait_for_log "(waiting for the main loop to end); ending the program now" 1

# ---- the windows' shut-down never ends ----
: >"$log"
QUORVO_E2E_HOLD_EXIT=windows start_app
check "held shut-down: the program ends on TERM within the bound" ends_on_term
check "held shut-down: the clipboard was handed over" handed_over
check "held shut-down: the line names what held the exit" \
  wait_for_log "(closing the windows); ending the program now" 1

# ---- nothing holds the exit: no such line ----
: >"$log"
start_app
check "plain: the program ends on TERM" ends_on_term
check "plain: the exit was not held" sh -c "! grep -qF 'was still held' '$log'"
