# A hotkey recording in Settings that the page cannot end: the program takes the
# hotkey back itself when the learner goes to another application while the page
# does not answer, and at once when the page's web process ends. Keys another
# program holds, and a combination the desktop refuses, are said to the learner in
# the interface language.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/correction-lib.sh"

prepare_app en || echo "    (set-up failed)"
ready_app || echo "    (the program did not start with its profile)"

open_settings() {
  do_cmd 'plugin:event|emit' '{"event":"navigate","payload":"settings"}' >/dev/null
  do_cmd 'plugin:window|show' '{"label":"main"}' >/dev/null
  do_cmd 'plugin:window|set_focus' '{"label":"main"}' >/dev/null
}
editor_state() { do_cmd e2e_hotkey_state "{\"which\":\"$1\"}" | sed 's/^ok //'; }
editor_field() { # field, editor
  editor_state "$2" | py -c "import json,sys;print(json.dumps(json.load(sys.stdin)['$1'], ensure_ascii=False))"
}
editor_text() { # field, editor: a text field as it reads
  editor_state "$2" | py -c "import json,sys;print(json.load(sys.stdin)['$1'])"
}
editor_shown() { case "$(editor_state "$1")" in '{'*) true ;; *) false ;; esac; }
main_focused() { [ "$("$xwin" focus)" = main ] || { "$xwin" focus-to main; false; }; }
recording() { editor_field buttons "$1" | grep -qE 'Cancel|Отмена'; }
not_recording() { local buttons; buttons=$(editor_field buttons "$1") && ! grep -qE 'Cancel|Отмена' <<<"$buttons"; }
keys_are() { [ "$(editor_field keys "$2")" = "$1" ]; }
start_recording() { # editor, the Change button's label
  wait_until 5 main_focused
  do_cmd e2e_hotkey_click "{\"which\":\"$1\",\"button\":\"$2\"}" >/dev/null
  wait_until 5 recording "$1"
}
settings="$XDG_DATA_HOME/dev.quorvo.app/settings.json"
web_process() { pgrep -P "$app" -f WebKitWebProcess | head -1; }
taken_back() { # why, count before
  [ "$(log_count "hotkey recording left open ($1): registered again")" -gt "$2" ]
}

open_settings
check "Settings shows the correct hotkey" wait_until 10 editor_shown correct

# ---- the page hung: the learner goes to another application and presses the hotkey ----
check "hung page: Change starts recording" start_recording correct Change
web=$(web_process)
g0=$(log_count "hotkey recording left open (window left for another window): registered again")
kill -STOP "$web"
start_target "I has a cat" all
clip_set mine
answer_with '{}' "I have a cat" "has>have"
t0=$(terminals)
check "hung page: the program takes the hotkey back as the focus goes" \
  wait_until 5 taken_back "window left for another window" "$g0"
hotkey
check "hung page: the hotkey corrects in the other application" wait_until 10 target_text_is "I have a cat"
wait_terminal "$t0" >/dev/null
kill -CONT "$web"
check "hung page: answering again, the page has ended its recording" wait_until 10 not_recording correct
check "hung page: the correct hotkey is unchanged" keys_are '["Ctrl", "Shift", "C"]' correct
do_cmd hide_popup '{}' >/dev/null

# ---- the web process ends during a recording ----
open_settings
check "ended web process: Change starts recording" start_recording correct Change
g0=$(log_count "hotkey recording left open (web process ended): registered again")
p0=$(log_count "hotkey recording left open (page reloaded): registered again")
i0=$(log_count "[app] app initialized")
kill -KILL "$(web_process)"
check "ended web process: the program takes the hotkey back when it ends" \
  wait_until 5 taken_back "web process ended" "$g0"
check "ended web process: not only once the page loads again" \
  is "$(log_count "hotkey recording left open (page reloaded): registered again")" "$p0"
start_target "I has a cat" all
clip_set mine
answer_with '{}' "I have a cat" "has>have"
t0=$(terminals)
hotkey
check "ended web process: the hotkey corrects in another application" \
  wait_until 10 target_text_is "I have a cat"
wait_terminal "$t0" >/dev/null
pages_back() { [ "$(log_count "[app] app initialized")" -ge $((i0 + 3)) ]; }
check "ended web process: the pages come back" wait_until 30 pages_back
do_cmd hide_popup '{}' >/dev/null

# ---- Russian: keys another program holds never reach the recorder ----
stop_target
check "the interface is Russian" contains "$(do_cmd interface_language_set '{"lang":"ru"}')" '"ru"'
grabber_dir=$(mktemp -d "$T/grabber.XXXX")
"$tests/e2e-target" --out "$grabber_dir" --grab j >>"$T/target.log" 2>&1 &
grabber=$!
grabbed() { grep -q ' ready$' "$grabber_dir/events" 2>/dev/null; }
wait_until 5 grabbed || echo "    (the grabbing helper did not start)"
open_settings
check "held keys: Settings shows the look-up hotkey" wait_until 10 editor_shown lookup
check "held keys: Изменить starts recording" start_recording lookup Изменить
h0=$(log_count "hotkey recording: the keys pressed are held by another program")
press ctrl+shift+j
held_said() { [ "$(editor_text error lookup)" = "$1" ]; }
check "held keys: the learner is told why, in Russian" wait_until 5 held_said \
  "Нажатое сочетание занято другой программой: оно не дошло до Quorvo, и запись остановлена. Выберите другое сочетание."
grab_seen() { [ "$(log_count "hotkey recording: the keys pressed are held by another program")" -gt "$h0" ]; }
check "held keys: the program saw another program's grab" wait_until 5 grab_seen
check "held keys: the recording has ended" wait_until 5 not_recording lookup
check "held keys: the look-up hotkey is unchanged" keys_are '["Ctrl", "Shift", "E"]' lookup
kill "$grabber" 2>/dev/null
wait "$grabber" 2>/dev/null

# ---- Russian: a combination taken by another program between recording and saving ----
check "taken: Изменить starts recording" start_recording lookup Изменить
press ctrl+shift+j
check "taken: Ctrl+Shift+J is recorded" wait_until 5 keys_are '["Ctrl", "Shift", "J"]' lookup
"$tests/e2e-target" --out "$grabber_dir" --grab j >>"$T/target.log" 2>&1 &
grabber=$!
two_ready() { [ "$(grep -c ' ready$' "$grabber_dir/events" 2>/dev/null)" -ge 2 ]; }
wait_until 5 two_ready || echo "    (the grabbing helper did not start again)"
do_cmd e2e_hotkey_click '{"which":"lookup","button":"Сохранить"}' >/dev/null
check "taken: the refusal is said in Russian with the keys as the caps read" wait_until 5 held_said \
  "Сочетание Ctrl+Shift+J уже занято другой программой. Выберите другое."
check "taken: the previous look-up hotkey is shown" keys_are '["Ctrl", "Shift", "E"]' lookup
stored() { py -c "import json,sys;print(json.load(open(sys.argv[1])).get('lookupHotkey'))" "$settings" 2>/dev/null || echo None; }
check "taken: nothing is stored" is "$(stored)" None
kill "$grabber" 2>/dev/null
wait "$grabber" 2>/dev/null
