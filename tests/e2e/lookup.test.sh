# The look-up hotkey, the compose path of the correct hotkey and the main window's
# drag regions in the running program: a looked-up word shows its card and changes
# nothing, and "Discuss in chat" opens it in Ask; a braced sentence is composed,
# checked, pasted and its word saved; a press on a drag region moves "main", a
# double press maximizes it.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/correction-lib.sh"

prepare_app de || echo "    (set-up failed)"
ready_app || echo "    (the program did not start with its profile)"
wait_for_log "registering lookup hotkey" 10 >/dev/null

vocabulary() { sqlite3 "$db" 'SELECT count(*) FROM vocabulary_gaps' 2>/dev/null; }
event_payload() { # event name: the payload of its last report in the popup
  grep -F "E2E popup event $1 " "$log" | tail -1 | sed "s/.*E2E popup event $1 //"
}
payload_field() { event_payload "$1" | py -c "import json,sys;print(json.load(sys.stdin).get('$2'))"; }
has_event() { grep -qF "E2E popup event $1 " "$log"; }
answer_content() { # the model's message content, as JSON text
  fake_answer "$(py -c 'import json,sys;print(json.dumps({"content": sys.argv[1]}))' "$1")"
}

# ---- look-up hotkey on a word ----
start_target "Apfel" all
clip_set mine
answer_content '{"operation":"lookup","selection":"Apfel","reply":"A round fruit.","translation":"apple",
  "variants":[{"formality":"neutral","text":"Ich esse einen Apfel.","translation":"I eat an apple."}],
  "practiceCandidates":[{"text":"Apfel","meaning":"apple"}]}'
r0=$(fake_requests)
m=$(log_mark)
press ctrl+shift+e
check "look-up: the card is shown" wait_until 10 has_event lookup-result
lookup_card() { [ "$(card_field card)" = lookup ]; }
check "look-up: the popup shows the look-up card" wait_until 5 lookup_card
check "look-up: the payload carries the selection" is "$(payload_field lookup-result original)" "Apfel"
check "look-up: the payload carries the translation" is "$(payload_field lookup-result translation)" "apple"
check "look-up: one request reached the model" is "$(fake_requests)" "$((r0 + 1))"
check "look-up: the tray shows Done" tray_went "$m" Done
check "look-up: the target is unchanged" target_text_is "Apfel"
check "look-up: nothing was pasted" not target_has 'paste'
check "look-up: the user's clipboard is back" wait_until 5 clip_is mine
check "look-up: no correction row" is "$(rows)" 0
check "look-up: no vocabulary row" is "$(vocabulary)" 0

# ---- "Discuss in chat": the card's exchange opens in Ask ----
do_cmd plugin:event\|emit '{"event":"e2e-popup-click","payload":{"selector":".popup-actions .btn.primary"}}' >/dev/null
check "discuss: the card's button is clicked" wait_for_log "E2E popup clicked .popup-actions .btn.primary" 10
check "discuss: main is shown" wait_until 10 visible main
check "discuss: the popup is hidden" wait_until 5 hidden popup
chat_messages() {
  do_cmd store_get '{"store":"chatThreadStore"}' | sed 's/^ok //' |
    py -c 'import json,sys
for m in json.load(sys.stdin)["state"]["messages"]:
  print(m["role"], m.get("operation"), m.get("text") or m.get("question"), (m.get("result") or {}).get("reply", ""))'
}
exchange='user lookup Apfel 
assistant lookup Apfel A round fruit.'
check "discuss: the chat holds the exchange" is "$(chat_messages)" "$exchange"
ask_reply() { contains "$(do_cmd dom_read '{"selector":".ask-reply"}')" '"text":"A round fruit."' >/dev/null; }
check "discuss: Ask shows the reply" wait_until 10 ask_reply
"$xwin" close main
wait_until 5 hidden main

# ---- correct hotkey on a braced sentence: composed, checked, pasted, saved ----
start_target "Ich habe {apple} gegessen" all
clip_set mine
answer_content '{"sentence":"Ich habe ein Apfel gegessen","gaps":[{"lemma":"Apfel","surface":"Apfel","translation":"apple"}]}'
answer_with '{}' "Ich habe einen Apfel gegessen" "ein Apfel>einen Apfel"
t0=$(terminals)
m=$(log_mark)
hotkey
check "compose: the target holds the checked sentence" wait_until 10 target_text_is "Ich habe einen Apfel gegessen"
check "compose: the flow ends" wait_terminal "$t0"
check "compose: the record reads succeeded" is "$(terminal_field status)" succeeded
check "compose: the card's original is the composed sentence" wait_until 5 has_event correction-result
check "compose: ... which reads as the model wrote it" is "$(payload_field correction-result original)" "Ich habe ein Apfel gegessen"
check "compose: the card shows the checked sentence" is "$(payload_field correction-result corrected)" "Ich habe einen Apfel gegessen"
check "compose: one correction is stored" is "$(rows)" 1
saved_key() {
  sqlite3 "$db" "SELECT json_extract(context, '\$.saveAction') FROM vocabulary_gaps WHERE query_text = 'Apfel'"
}
check "compose: the word is saved under its composed key" is "$(saved_key)" "composed:de:apfel"
check "compose: the tray shows Done" tray_went "$m" Done
check "compose: the user's clipboard is back" wait_until 5 clip_is mine
do_cmd hide_popup '{}' >/dev/null

# ---- compose, the user clicks another window during the model calls: nothing pasted ----
other_dir=$(mktemp -d "$T/other.XXXX")
"$tests/e2e-target" --out "$other_dir" --title e2e-other --text "other text" --select none --at 900,300 \
  >>"$T/target.log" 2>&1 &
other=$!
other_ready() { grep -q ' ready$' "$other_dir/events" 2>/dev/null; }
wait_until 10 other_ready
start_target "Ich habe {apple} gegessen" all
clip_set mine
fake_answer "$(py -c 'import json,sys;print(json.dumps({"hold": True, "content": sys.argv[1]}))' \
  '{"sentence":"Ich habe ein Apfel gegessen","gaps":[{"lemma":"Apfel","surface":"Apfel","translation":"apple"}]}')"
answer_with '{}' "Ich habe einen Apfel gegessen" "ein Apfel>einen Apfel"
t0=$(terminals)
n0=$(notes_count)
hotkey
check "compose, focus moved: the request waits" wait_until 10 held
eval "$(xdotool search --name '^e2e-other$' getwindowgeometry --shell 2>/dev/null | grep -E '^(X|Y)=')"
xdotool mousemove $((X + 20)) $((Y + 20)) click 1
check "compose, focus moved: the other window has the focus" wait_until 5 focus_is e2e-other
fake_release
check "compose, focus moved: the flow ends" wait_terminal "$t0"
check "compose, focus moved: the notification says why" wait_note "$n0" \
  "Another window has the focus now, so the correction was not pasted. It is shown in the card."
check "compose, focus moved: nothing is pasted in the other window" is "$(cat "$other_dir/text")" "other text"
check "compose, focus moved: no paste reached the other window" not grep -q 'key-press v C' "$other_dir/events"
check "compose, focus moved: the target is unchanged" target_text_is "Ich habe {apple} gegessen"
check "compose, focus moved: the clipboard is the user's" wait_until 5 clip_is mine
kill "$other" 2>/dev/null
wait "$other" 2>/dev/null
do_cmd hide_popup '{}' >/dev/null
stop_target

# ---- drag regions of "main" ----
# A second launch brings "main" forward.
timeout 20 "$bin" >"$T/second.log" 2>&1
check "drag: main is shown" wait_until 10 visible main
geometry() { "$xwin" geometry main; }
read -r x0 y0 w0 h0 <<<"$(geometry)"
# The space below the sidebar's navigation is a drag region of its own.
px=$((x0 + 100))
py_=$((y0 + h0 - 40))
xdotool mousemove "$px" "$py_" mousedown 1
dx=0
moved() {
  dx=$((dx + 8))
  xdotool mousemove "$((px + dx))" "$((py_ - dx / 2))"
  read -r x1 y1 _ _ <<<"$(geometry)"
  [ "$x1" != "$x0" ] || [ "$y1" != "$y0" ]
}
check "drag: a press on the drag region moves main" wait_until 10 moved
xdotool mouseup 1
read -r x1 y1 w1 h1 <<<"$(geometry)"
check "drag: the size is kept" is "$w1 $h1" "$w0 $h0"
xdotool mousemove "$((x1 + 100))" "$((y1 + h1 - 40))" click --repeat 2 --delay 80 1
maximized() {
  read -r _ _ w2 h2 <<<"$(geometry)"
  [ "$w2" -gt "$w1" ] && [ "$h2" -gt "$h1" ]
}
check "drag: a double press there maximizes main" wait_until 10 maximized
