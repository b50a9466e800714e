# The learner's clipboard around the hotkey correction, where desktops differ: a target
# that pastes later than the program waits or from a deferred callback, a copy made while
# the paste is awaited, a window switch between the focus check and the chord, a target
# whose clipboard a helper process does (as Wine's does), and the clipboard after Quit,
# with a clipboard manager that saves through MULTIPLE and with none; a quit at each
# moment of a flow; a target that answers Ctrl+C late, and another application copying
# while a capture runs. Large and slow clipboards are in correction-clipboard-large.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/correction-lib.sh"

prepare_app en || echo "    (set-up failed)"
ready_app || echo "    (the program did not start with its profile)"
setting showPopup false

# ---- a target that pastes 4.5 s after Ctrl+V never gets the user's clipboard ----
wait_until 6 tray_reads Ready
start_target "I has a cat" all --paste-delay 4500
clip_set "my secret"
n0=$(notes_count)
check "late target: the flow ends" correct_once
check "late target: the learner is told it was not taken" wait_note "$n0" \
  "The application did not take the corrected text, so it could not be pasted. It is shown in the card."
check "late target: its paste comes late" wait_until 10 target_has ' paste$'
# The refused paste changes nothing; a paste that got the clipboard would change the text.
check "late target: the user's clipboard never lands in it" not wait_until 2 not target_text_is "I has a cat"
check "late target: the clipboard is the user's" wait_until 5 clip_is "my secret"
do_cmd hide_popup '{}' >/dev/null

# ---- a target that asks 4.5 s after Ctrl+V from a deferred callback ----
# Its request is dated when it asks, later than the Ctrl+V: only the learner's act (a key
# press) lets their clipboard out to it, and their own Ctrl+V then pastes it.
wait_until 6 tray_reads Ready
start_target "I has a cat" all --paste-late 4500
clip_set "my deferred secret"
n0=$(notes_count)
check "deferred late paste: the flow ends" correct_once
check "deferred late paste: the learner is told it was not taken" wait_note "$n0" \
  "The application did not take the corrected text, so it could not be pasted. It is shown in the card."
check "deferred late paste: its paste comes late" wait_until 10 target_has ' paste$'
check "deferred late paste: the user's clipboard never lands in it" \
  not wait_until 2 not target_text_is "I has a cat"
check "deferred late paste: the clipboard is the user's" wait_until 5 clip_is "my deferred secret"
press ctrl+v
check "deferred late paste: the learner's own Ctrl+V then pastes their text" \
  wait_until 5 target_text_is "my deferred secret"
clip_stop
stop_target
do_cmd hide_popup '{}' >/dev/null

# ---- a copy made while the paste is awaited survives ----
wait_until 6 tray_reads Ready
start_target "I has a cat" all --ignore-paste
clip_set mine
t0=$(terminals)
answer_with '{}' "I have a cat" "has>have"
hotkey
check "copy during the wait: the target got Ctrl+V" wait_until 10 target_has 'paste-ignored'
# The learner copies something else (another program takes the clipboard) meanwhile.
printf 'copied meanwhile' >"$T/meanwhile.in"
xclip -quiet -selection clipboard -i "$T/meanwhile.in" >>"$T/xclip.log" 2>&1 &
meanwhile=$!
check "copy during the wait: the flow ends" wait_terminal "$t0"
check "copy during the wait: the new copy stays" wait_until 5 clip_is "copied meanwhile"
check "copy during the wait: it is not undone" not wait_until 2 not clip_is "copied meanwhile"
kill "$meanwhile" 2>/dev/null
wait "$meanwhile" 2>/dev/null
do_cmd hide_popup '{}' >/dev/null

# ---- a paste the target ignores: the learner's own Ctrl+V then pastes their text ----
# The program's Ctrl+V is given up; only what that paste can be (requests dated no later
# than it) is refused, so the learner's first Ctrl+V afterwards is served.
ignored_paste_round() { # manager label
  local label=$1
  wait_until 6 tray_reads Ready
  start_target "I has a cat" all --ignore-paste-once
  clip_set "the learner's own text"
  check "$label, ignored paste: the flow ends" correct_once
  check "$label, ignored paste: the target got Ctrl+V" target_has 'paste-ignored'
  check "$label, ignored paste: the clipboard is the learner's" \
    wait_until 5 clip_is "the learner's own text"
  press ctrl+v
  check "$label, ignored paste: the learner's own Ctrl+V pastes their text" \
    wait_until 5 target_text_is "the learner's own text"
  clip_stop
  stop_target
  do_cmd hide_popup '{}' >/dev/null
}
ignored_paste_round "no manager"

# ---- the focus moves between the focus check and the paste chord ----
start_other "other text" none
wait_until 6 tray_reads Ready
start_target "I has a cat" all
clip_set mine
answer_with '{"hold":true}' "I have a cat" "has>have"
t0=$(terminals)
n0=$(notes_count)
hotkey
check "switch before the chord: the request waits" wait_until 10 held
# The learner holds Alt, as in the middle of Alt+Tab: the paste waits for the keys.
owners=$(grep -c 'clipboard-owner' "$target_dir/events")
xdotool keydown alt
fake_release
# The program's text is on the clipboard: the paste waits for Alt to go up.
more_owners() { [ "$(grep -c 'clipboard-owner' "$target_dir/events")" -gt "$owners" ]; }
check "switch before the chord: the text is offered" wait_until 10 more_owners
xdotool search --name '^e2e-other$' windowactivate --sync >/dev/null 2>&1
wait_until 5 focus_is e2e-other
xdotool keyup alt
check "switch before the chord: the flow ends" wait_terminal "$t0"
check "switch before the chord: the learner is told the focus moved" wait_note "$n0" \
  "Another window has the focus now, so the correction was not pasted. It is shown in the card."
check "switch before the chord: no paste reached the other window" not grep -q 'key-press v C' "$other_dir/events"
check "switch before the chord: the other window is unchanged" is "$(cat "$other_dir/text")" "other text"
check "switch before the chord: the target is unchanged" target_text_is "I has a cat"
check "switch before the chord: the clipboard is the user's" wait_until 5 clip_is mine
stop_other
do_cmd hide_popup '{}' >/dev/null

# ---- a target whose clipboard a helper process does (as Wine's desktop process) ----
wait_until 6 tray_reads Ready
start_target "I has a cat" all --helper-clipboard
clip_set mine
check "helper clipboard: the flow ends" correct_once
check "helper clipboard: the copy went through the helper" target_has 'copy-helper'
check "helper clipboard: the selection is corrected" wait_until 10 target_text_is "I have a cat"
check "helper clipboard: the record reads succeeded" is "$(terminal_field status)" succeeded
check "helper clipboard: the clipboard is the user's" wait_until 5 clip_is mine
stop_target

# ---- Quit with a clipboard manager that saves through MULTIPLE ----
# A run of its own: the helper's paste above was one the target's own application did not
# take, and while a given-up paste may still come (its window has not gone) the program's
# keeper, not a manager, keeps the clipboard at Quit.
stop_app >/dev/null
ready_app || echo "    (the program did not start again)"
"$tests/e2e-clip-history" --out "$T/manager.log" --manager >>"$T/manager.out" 2>&1 &
manager=$!
manager_ready() { grep -q ' ready$' "$T/manager.log" 2>/dev/null; }
wait_until 5 manager_ready || echo "    (the clipboard manager did not start)"
wait_until 6 tray_reads Ready
start_target "I has a cat" all
clip_set "kept by the manager"
check "manager: the flow ends" correct_once
check "manager: the clipboard is the user's" wait_until 5 clip_is "kept by the manager"
clip_stop  # xclip already lost the clipboard to the program's restore
stop_app >/dev/null
check "manager: it saved the clipboard at Quit" grep -q ' saved ' "$T/manager.log"
check "manager: the user's text is there after Quit" wait_until 5 clip_is "kept by the manager"
kill "$manager" 2>/dev/null
wait "$manager" 2>/dev/null

# ---- Quit with no clipboard manager ----
ready_app || echo "    (the program did not start again)"
wait_until 6 tray_reads Ready
start_target "I has a cat" all
clip_set "kept without a manager"
check "no manager: the flow ends" correct_once
check "no manager: the clipboard is the user's" wait_until 5 clip_is "kept without a manager"
clip_stop
stop_app >/dev/null
check "no manager: the user's text is there after Quit" wait_until 5 clip_is "kept without a manager"
# Another owner takes the clipboard: the keeper is done, and the new content stays.
clip_set "a new copy"
check "no manager: a new copy replaces it" wait_until 5 clip_is "a new copy"
clip_stop

# ---- a quit at each moment of a flow ----
# The model answers when released; the target pastes 2.5 s after Ctrl+V, later than
# the quit: as the key press it was (dated by it), or from a deferred callback (dated
# when it asks). Whenever the quit comes, the target never gets the learner's clipboard
# and the clipboard is the learner's afterwards; after a deferred paste the learner's
# own Ctrl+V pastes their text. With xfsettingsd (Xfce's clipboard manager) where it is
# installed, and with none.
target_never_got() { not wait_until 4 target_has_text "$1"; }
target_has_text() { grep -qF -- "$1" "$target_dir/text"; }
paste_delayed() { target_has 'paste-(delayed|late)'; }
quit_round() { # manager label, moment, the target's paste option
  local moment=$2 paste=${3:---paste-delay} learner="the learner's own $2"
  local label=$1
  [ "$paste" = --paste-late ] && label="$1 (deferred paste)"
  check "$label, quit $moment: the program starts" ready_app || return 1
  wait_until 6 tray_reads Ready
  start_target "I has a cat" all "$paste" 2500
  clip_set "$learner"
  answer_with '{"hold":true}' "I have a cat" "has>have"
  hotkey
  check "$label, quit $moment: the request is out" wait_until 10 held
  case $moment in
    "before the answer") ;;
    "just after the answer") fake_release ;;
    "during the paste wait")
      fake_release
      check "$label, quit $moment: the target got Ctrl+V" wait_until 10 paste_delayed
      ;;
  esac
  clip_stop
  stop_app >/dev/null
  fake_release
  check "$label, quit $moment: the learner's clipboard never lands in the target" \
    target_never_got "$learner"
  check "$label, quit $moment: the clipboard is the learner's" wait_until 5 clip_is "$learner"
  if [ "$paste" = --paste-late ]; then
    press ctrl+v
    check "$label, quit $moment: the learner's own Ctrl+V pastes their text" \
      wait_until 5 target_text_is "$learner"
  fi
  case $moment in
    "during the paste wait")
      check "$label, quit $moment: the correction row is stored" is "$(rows)" "$rows_before_paste_quit"
      ;;
  esac
  stop_target
}
run_quit_rounds() { # manager label
  local moment
  for moment in "before the answer" "just after the answer" "during the paste wait"; do
    rows_before_paste_quit=$(($(rows) + 1))
    quit_round "$1" "$moment"
  done
  for moment in "just after the answer" "during the paste wait"; do
    rows_before_paste_quit=$(($(rows) + 1))
    quit_round "$1" "$moment" --paste-late
  done
}
run_quit_rounds "no manager"
if command -v xfsettingsd >/dev/null; then
  xfsettingsd --no-daemon --replace >>"$T/xfsettingsd.log" 2>&1 &
  xfsettings=$!
  manager_up() { timeout 2 xclip -o -selection CLIPBOARD_MANAGER -t TARGETS >/dev/null 2>&1; }
  if wait_until 10 manager_up; then
    run_quit_rounds "xfsettingsd"
    check "xfsettingsd, ignored paste: the program starts" ready_app
    ignored_paste_round "xfsettingsd"
    stop_app >/dev/null
  else
    echo "    (xfsettingsd did not take the clipboard manager's selection: skipped)"
  fi
  kill "$xfsettings" 2>/dev/null
  wait "$xfsettings" 2>/dev/null
else
  echo "    (xfsettingsd is not installed: the rounds with it are skipped)"
fi


ready_app || echo "    (the program did not start again)"
# ---- a target that answers Ctrl+C after the wait: its copy is undone, the learner told ----
# The target copies from a timer, so its copy is dated when it is made, past the wait.
# The answers queued for the refused corrections above are not the rows' below.
fake_reset
for delay in 1300 2500; do
  wait_until 6 tray_reads Ready
  start_target "I has a cat" all --copy-delay "$delay"
  clip_set mine
  t0=$(terminals)
  n0=$(notes_count)
  hotkey
  check "copy $delay ms late: the flow ends" wait_terminal "$t0" 20
  check "copy $delay ms late: the target copied" wait_until 10 target_has ' copy$'
  check "copy $delay ms late: the learner is told" wait_note "$n0" \
    "The application answered too slowly when the selection was copied, so nothing was corrected. Your clipboard was put back."
  check "copy $delay ms late: the clipboard is the user's" wait_until 5 clip_is mine
  check "copy $delay ms late: the selection is unchanged" target_text_is "I has a cat"
done
stop_target

# ---- another application copies while the capture runs: its copy is kept ----
copy_meanwhile() { # text
  printf '%s' "$1" >"$T/meanwhile.in"
  xclip -quiet -selection clipboard -i "$T/meanwhile.in" >>"$T/xclip.log" 2>&1 &
  meanwhile=$!
}
# Between the program's Ctrl+C and the target's copy 600 ms later.
wait_until 6 tray_reads Ready
start_target "I has a cat" all --copy-delay 600
clip_set mine
t0=$(terminals)
answer_with '{}' "I have a cat" "has>have"
hotkey
wait_until 5 target_has 'copy-delayed' || echo "    (the Ctrl+C did not reach the target)"
copy_meanwhile "copied during the copy"
check "copy during the copy wait: the flow ends" wait_terminal "$t0" 20
check "copy during the copy wait: the selection is what was corrected" \
  wait_until 10 target_text_is "I have a cat"
check "copy during the copy wait: the new copy is the clipboard" \
  wait_until 5 clip_is "copied during the copy"
kill "$meanwhile" 2>/dev/null
wait "$meanwhile" 2>/dev/null
stop_target

# During the save, while the owner of the learner's clipboard stalls 1.5 s.
wait_until 6 tray_reads Ready
start_target "I has a cat" all
printf 'stalled but mine' >"$T/stalled.txt"
gtk_owns "$T/stalled-owner.log" "$T/stalled.txt" --stall-ms 1500
t0=$(terminals)
answer_with '{}' "I have a cat" "has>have"
hotkey
owner_stalls() { grep -q ' stalls ' "$T/stalled-owner.log"; }
wait_until 10 owner_stalls || echo "    (the save did not reach the owner)"
copy_meanwhile "copied during the save"
check "copy during the save: the flow ends" wait_terminal "$t0" 20
check "copy during the save: the selection is corrected" wait_until 10 target_text_is "I have a cat"
check "copy during the save: the new copy is the clipboard" \
  wait_until 5 clip_is "copied during the save"
kill "$meanwhile" 2>/dev/null
wait "$meanwhile" 2>/dev/null
gtk_stop
stop_target

# During the paste's save: the learner's clipboard changed to a stalling owner while the
# model answered, and another application copies while that owner is read.
wait_until 6 tray_reads Ready
start_target "I has a cat" all
clip_set mine
t0=$(terminals)
answer_with '{"hold":true}' "I have a cat" "has>have"
hotkey
check "copy during the paste's save: the model is asked" wait_until 10 held
gtk_owns "$T/paste-owner.log" "$T/stalled.txt" --stall-ms 1500
fake_release
paste_owner_stalls() { grep -q ' stalls ' "$T/paste-owner.log"; }
check "copy during the paste's save: the owner is read" wait_until 10 paste_owner_stalls
copy_meanwhile "copied during the paste's save"
check "copy during the paste's save: the flow ends" wait_terminal "$t0" 20
check "copy during the paste's save: the correction is pasted" \
  wait_until 10 target_text_is "I have a cat"
check "copy during the paste's save: the new copy is the clipboard" \
  wait_until 5 clip_is "copied during the paste's save"
kill "$meanwhile" 2>/dev/null
wait "$meanwhile" 2>/dev/null
gtk_stop
stop_target
