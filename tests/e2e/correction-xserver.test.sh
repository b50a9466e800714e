# The session ends without a signal: the X server goes away under the running program,
# idle and at each moment of a correction. The program ends within a few seconds, with
# no crash, and a correction whose answer had come is stored. The file runs X servers of
# its own, so that it can take them away; the one the harness started is left alone.
own_display() {
  : >"$QUORVO_E2E_DIR/own-display"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$QUORVO_E2E_DIR/own-display" \
    >/dev/null 2>&1 &
  xserver=$!
  local _
  for _ in $(seq 100); do
    [ -s "$QUORVO_E2E_DIR/own-display" ] && break
    sleep 0.05
  done
  export DISPLAY=":$(cat "$QUORVO_E2E_DIR/own-display")"
}
own_display

source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/correction-lib.sh"

prepare_app en || echo "    (set-up failed)"

gone_line="[app] the X display is gone; the program ends"
# The program has ended, by itself, with no signal and no crash.
ended_cleanly() {
  if ! wait_until 5 app_ended; then
    echo "    (still running 5 s after the X server went)"
    show_stuck "$app"
    kill -KILL "$app" 2>/dev/null
  fi
  wait "$app"
  local status=$?
  app=""
  [ "$status" -lt 128 ] || { echo "    (ended by signal $(kill -l "$status"))"; return 1; }
  not grep -E 'Segmentation fault|core dumped|Aborted' "$T/stdout.log"
}

# One round on an X server of its own: the program starts, a correction runs up to
# `moment`, and the server goes.
gone_round() { # moment
  local moment=$1 rows_before
  check "$moment: the program starts" ready_app || return 1
  setting showPopup false
  wait_until 6 tray_reads Ready
  start_target "I has a cat" all --paste-delay 2500
  clip_set "the learner's own"
  rows_before=$(rows)
  if [ "$moment" != idle ]; then
    answer_with '{"hold":true}' "I have a cat" "has>have"
    hotkey
    check "$moment: the request is out" wait_until 10 held
  fi
  case $moment in
    "just after the answer") fake_release ;;
    "during the paste wait")
      fake_release
      check "$moment: the target got Ctrl+V" wait_until 10 target_has 'paste-delayed'
      ;;
  esac
  { kill -KILL "$xserver" && wait "$xserver"; } 2>/dev/null
  check "$moment: the program ends within 5 s, with no crash" ended_cleanly
  check "$moment: it says why" grep -qF -- "$gone_line" "$log"
  fake_release
  case $moment in
    idle | "before the answer")
      check "$moment: nothing is stored" is "$(rows)" "$rows_before" ;;
    *) check "$moment: the correction row is stored" is "$(rows)" "$((rows_before + 1))" ;;
  esac
  # Whatever ran on the server ended with it.
  stop_target
  clip_stop
  : >"$log"
  : >"$T/stdout.log"
}

first=1
for moment in idle "before the answer" "just after the answer" "during the paste wait"; do
  if [ -z "$first" ]; then
    own_display
    start_wm
  fi
  first=""
  gone_round "$moment"
done
