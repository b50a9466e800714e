# The hotkeys themselves: a press without a profile, a hotkey that another program
# holds, a hotkey held down (autorepeat) and modifiers let go late, and a
# terminal, where the hotkey is the terminal's own key and must reach it untouched.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/correction-lib.sh"

# ---- no profile: a first start, the hotkey does nothing ----
start_app || echo "    (the program did not start)"
"$xwin" close main
wait_until 5 hidden main
start_target "I has a cat" all
clip_set mine
s0=$(log_count '"kind":"start"')
hotkey
# Nothing happens, so there is no event to wait for: a keystroke typed after the
# hotkey marks the point the hotkey's release has passed, and a flow would have
# written its start record within a second.
press End
check "no profile: the target saw the keys after the hotkey" wait_until 5 target_has 'key-press End'
started() { [ "$(log_count '"kind":"start"')" -gt "$s0" ]; }
check "no profile: no flow starts" not wait_until 1 started
check "no profile: xclip still owns the clipboard" xclip_owns
check "no profile: the text is unchanged" target_text_is "I has a cat"
store_profiles en || echo "    (set-up failed)"
stop_app

# ---- hotkey taken: another program grabbed Ctrl+Shift+C before the start ----
grabber_dir=$(mktemp -d "$T/grabber.XXXX")
"$tests/e2e-target" --out "$grabber_dir" --grab c >>"$T/target.log" 2>&1 &
grabber=$!
grabbed() { grep -q ' ready$' "$grabber_dir/events" 2>/dev/null; }
wait_until 5 grabbed || echo "    (the grabbing helper did not start)"
n0=$(notes_count)
start_app
unavailable() { notes_since "$n0" | grep -q "could not be registered. Another program may be using it."; }
check "hotkey taken: a notification says so" wait_until 10 unavailable
check "hotkey taken: it names the hotkey" contains "$(notes_since "$n0")" "Shift+C could not be registered"
# The look-up hotkey is still held by the program: its keys never reach the target.
start_target "some text" none
press ctrl+shift+e End
check "hotkey taken: the keys after the look-up hotkey arrive" wait_until 5 target_has 'key-press End'
check "hotkey taken: the look-up hotkey still works" not target_has 'key-press e CS'
stop_app
kill "$grabber" 2>/dev/null
wait "$grabber" 2>/dev/null

ready_app || echo "    (the program did not start with its profile)"

# ---- held keys: autorepeat while held, modifiers let go only after the release ----
start_target "I has a cat" all
clip_set mine
answer_with '{}' "I have a cat" "has>have"
r0=$(fake_requests)
s0=$(log_count '"kind":"start"')
t0=$(terminals)
xdotool keydown ctrl keydown shift
# A held key repeats: the server sends presses again and again, one release at the end.
for _ in 1 2 3 4 5 6; do xdotool keydown c; done
xdotool keyup c
check "held keys: the flow starts on the release" wait_until 5 started
xdotool keyup shift keyup ctrl
check "held keys: the selection is corrected" wait_until 10 target_text_is "I have a cat"
check "held keys: the flow ends" wait_terminal "$t0"
check "held keys: one flow" is "$(log_count '"kind":"start"')" $((s0 + 1))
check "held keys: one request" is "$(fake_requests)" $((r0 + 1))
# The simulated copy comes once Shift is up: the target sees Ctrl+C, never Ctrl+Shift+C.
order=$(awk '/key-release Shift_L/ && !s {s=NR} /key-press c C$/ && !c {c=NR} END {print (s && c && s < c) ? "after" : "before"}' \
  "$target_dir/events")
check "held keys: the chord comes after the modifiers are up" is "$order" after
check "held keys: the target never saw Ctrl+Shift+C" not target_has 'key-press c CS'
check "held keys: the clipboard is the user's" wait_until 5 clip_is mine
do_cmd hide_popup '{}' >/dev/null

# ---- terminal: xterm records the raw bytes it passes to the program in it ----
if command -v xterm >/dev/null; then
  stop_target
  clip_set mine
  od_out="$T/od.out"
  : >"$od_out"
  xterm -title e2e-term -geometry 80x10+100+300 \
    -e sh -c "stty raw -echo; exec stdbuf -o0 od -v -An -c -w1 >>'$od_out'" >>"$T/xterm.log" 2>&1 &
  term=$!
  term_focused() {
    focus_is e2e-term && return 0
    xdotool search --name '^e2e-term$' windowactivate >/dev/null 2>&1
    return 1
  }
  check "terminal: xterm has the focus" wait_until 30 term_focused
  # What xterm passes on for the hotkey's keys when no program holds them is the
  # baseline; the program is stopped for it and started again.
  stop_app
  press ctrl+shift+c Return
  two_bytes() { [ "$(grep -c . "$od_out")" -ge 2 ]; }
  wait_until 15 two_bytes
  baseline=$(cat "$od_out")
  : >"$od_out"
  ready_app || echo "    (the program did not start again)"
  wait_until 30 term_focused
  r0=$(fake_requests)
  s0=$(log_count '"kind":"start"')
  press ctrl+shift+c Return
  check "terminal: xterm gets its bytes" wait_until 15 two_bytes
  check "terminal: exactly what it gets without the program" is "$(cat "$od_out")" "$baseline"
  check "terminal: no flow runs" not wait_until 1 started
  check "terminal: no request" is "$(fake_requests)" "$r0"
  check "terminal: the clipboard is the user's" clip_is mine
  kill "$term" 2>/dev/null
  wait "$term" 2>/dev/null
else
  check "terminal: xterm is installed" false
fi

# ---- the hotkey editor: the chord as pressed; the desktop's editing keys refused ----
open_settings() {
  do_cmd 'plugin:event|emit' '{"event":"navigate","payload":"settings"}' >/dev/null
  do_cmd 'plugin:window|show' '{"label":"main"}' >/dev/null
  do_cmd 'plugin:window|set_focus' '{"label":"main"}' >/dev/null
}
open_settings
editor_state() { do_cmd e2e_hotkey_state "{\"which\":\"${1:-lookup}\"}" | sed 's/^ok //'; }
editor_field() { editor_state "${2:-lookup}" | py -c "import json,sys;print(json.dumps(json.load(sys.stdin)['$1'], ensure_ascii=False))"; }
editor_shown() { case "$(editor_state)" in '{'*) true ;; *) false ;; esac; }
check "hotkey editor: Settings shows the look-up hotkey" wait_until 10 editor_shown
main_focused() { [ "$("$xwin" focus)" = main ] || { "$xwin" focus-to main; false; }; }
wait_until 5 main_focused
do_cmd e2e_hotkey_click '{"which":"lookup","button":"Change"}' >/dev/null
recording() { editor_field buttons "${1:-lookup}" | grep -q Cancel; }
check "hotkey editor: Change starts recording" wait_until 5 recording
keys_are() { [ "$(editor_field keys "${2:-lookup}")" = "$1" ]; }
# Keys that can be read and are others: an editor that cannot be read at all fails.
keys_are_not() {
  local keys
  keys=$(editor_field keys "${2:-lookup}") && [ -n "$keys" ] && [ "$keys" != "$1" ] ||
    { echo "    (keys: ${keys:-none read})"; return 1; }
}
press ctrl+alt+k
check "hotkey editor: Ctrl+Alt+K is recorded" wait_until 5 keys_are '["Ctrl", "Alt", "K"]'
press ctrl+c
check "hotkey editor: Ctrl+C is recorded" wait_until 5 keys_are '["Ctrl", "C"]'
refused() { editor_field message | grep -qF "Every application copies, pastes or undoes with that shortcut. Choose another one."; }
check "hotkey editor: Ctrl+C is refused with the message" wait_until 5 refused
check "hotkey editor: ... and cannot be saved" not sh -c "echo '$(editor_field buttons)' | grep -q Save"
do_cmd e2e_hotkey_click '{"which":"lookup","button":"Cancel"}' >/dev/null
not_recording() { ! recording "$@"; }
check "hotkey editor: Cancel ends recording" wait_until 5 not_recording
check "hotkey editor: the look-up hotkey is unchanged" keys_are '["Ctrl", "Shift", "E"]'

# While the look-up hotkey records, only it is let go: the correct hotkey still starts
# its flow (here on main's page, where nothing is selected) and is not recorded.
wait_until 5 main_focused
do_cmd e2e_hotkey_click '{"which":"lookup","button":"Change"}' >/dev/null
check "hotkey editor: Change starts recording again" wait_until 5 recording
t0=$(terminals)
hotkey
check "hotkey editor: the correct hotkey works while the look-up one records" wait_terminal "$t0"
check "hotkey editor: ... and is not recorded" keys_are_not '["Ctrl", "Shift", "C"]'
# Pressed in the main window, it takes the focus from it for a moment: that ends
# the recording like any other leaving of it; Escape ends it otherwise.
recording && press Escape
check "hotkey editor: the look-up recording has ended" wait_until 5 not_recording

# ---- Change, then the window closed: the hotkey works in another program ----
g0=$(log_count "hotkey recording left open (window hidden): registered again")
wait_until 5 main_focused
do_cmd e2e_hotkey_click '{"which":"correct","button":"Change"}' >/dev/null
check "closed while recording: Change starts recording the correct hotkey" wait_until 5 recording correct
"$xwin" close main
check "closed while recording: the window hides" wait_until 5 hidden main
check "closed while recording: the recording has ended" wait_until 5 not_recording correct
check "closed while recording: the correct hotkey is unchanged" keys_are '["Ctrl", "Shift", "C"]' correct
taken_back() { [ "$(log_count "hotkey recording left open (window hidden): registered again")" -gt "$g0" ]; }
check "closed while recording: the program took the hotkey back itself" wait_until 5 taken_back
start_target "I has a cat" all
clip_set mine
answer_with '{}' "I have a cat" "has>have"
t0=$(terminals)
hotkey
check "closed while recording: a correction by hotkey in another window pastes" \
  wait_until 10 target_text_is "I have a cat"
wait_terminal "$t0" >/dev/null
