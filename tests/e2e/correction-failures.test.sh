# The hotkey correction when things go wrong: the model refuses (402), never
# answers (the flow's time-out) or drops the connection; a second press overtakes
# the first; the user clicks another window while the answer is on its way; the
# text is in none of the profiles' languages. The target and the user's clipboard
# never lose anything.
# The flow's time-out is shortened so that the time-out row takes seconds, not half
# a minute.
export QUORVO_E2E_FLOW_TIMEOUT_MS=6000
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/correction-lib.sh"

prepare_app en || echo "    (set-up failed)"
ready_app || echo "    (the program did not start with its profile)"

# One failing answer: the notification, the tray Error, nothing changed.
failing_row() { # row name, fake answer, expected notification, expected status
  local row=$1 answer=$2 note=$3 status=$4
  # The probe reports changes only: an Error still shown from the row before would
  # hide this row's own.
  wait_until 6 tray_reads Ready
  start_target "I has a cat" all
  clip_set mine
  fake_answer "$answer"
  local t0 n0 m
  t0=$(terminals)
  n0=$(notes_count)
  m=$(log_mark)
  hotkey
  check "$row: the notification tells why" wait_note "$n0" "$note"
  check "$row: the flow ends" wait_terminal "$t0"
  check "$row: the record reads $status" is "$(terminal_field status)" "$status"
  check "$row: the tray shows Error" tray_went "$m" Error
  check "$row: the entry is unchanged" target_text_is "I has a cat"
  check "$row: no paste was sent" not target_has 'key-press v C'
  check "$row: the clipboard is the user's" wait_until 5 clip_is mine
}

failing_row "402" '{"status":402}' "Out of credits. Buy more from Settings → Credits." transport_failed
failing_row "time-out" '{"hold":true}' "No connection. Check your network and try again." timed_out
fake_release
# The connection drops mid-answer, on every attempt the client may make.
for _ in 1 2 3 4; do fake_answer '{"drop":true}'; done
failing_row "drop" '{"drop":true}' "No connection. Check your network and try again." transport_failed
fake_reset

# Answers of 16 MB, well-formed or not (32 times the size cap; 50 MB answers made the
# fake itself the slow part on a loaded machine): the transfer stops at the size cap, well
# before the flow's time-out, and nothing of them is stored.
huge_row() { # row name, message content with @PAD@ where the 16 MB go
  local rows0
  rows0=$(rows)
  failing_row "$1" "$(py -c 'import json,sys;print(json.dumps({"content":sys.argv[1],"padBytes":16777216}))' "$2")" \
    "AI request failed. Try again." transport_failed
  check "$1: it ends before the time-out" \
    py -c 'import sys;sys.exit(0 if float(sys.argv[1]) < 6000 else 1)' "$(terminal_field durationMs)"
  check "$1: nothing is stored" is "$(rows)" "$rows0"
}
huge_row "16 MB answer" \
  "$(py -c 'import json;print(json.dumps({"perceived":"@PAD@","corrected":"I have a cat","errors":[],"confidence":0.9,"suggestions":[]}))')"
huge_row "16 MB malformed answer" '{"perceived":"@PAD@'
fake_reset

# ---- second press: the first flow waits for its answer when the second comes ----
fake_reset
start_target "I has a cat" all
clip_set mine
r0=$(fake_requests)
rows0=$(rows)
t0=$(terminals)
fake_answer '{"hold":true,"content":"{}"}'
answer_with '{}' "I have a cat" "has>have"
hotkey
check "second press: the first request waits" wait_until 10 held
hotkey
check "second press: the corrected text is pasted" wait_until 10 target_text_is "I have a cat"
two_terminals() { [ "$(terminals)" -ge $((t0 + 2)) ]; }
check "second press: both flows end" wait_until 10 two_terminals
fake_release
statuses=$(grep -F "$flow_terminal" "$log" | tail -2 | sed 's/.*QUORVO_DIAG_V1 //' |
  py -c 'import json,sys;print(" ".join(sorted(json.loads(l)["status"] for l in sys.stdin)))')
check "second press: the first is cancelled, the second succeeds" is "$statuses" "cancelled succeeded"
check "second press: two requests" is "$(fake_requests)" $((r0 + 2))
check "second press: one paste" is "$(grep -c 'key-press v C' "$target_dir/events")" 1
check "second press: one row" is "$(rows)" $((rows0 + 1))
check "second press: the clipboard is the user's" wait_until 5 clip_is mine
do_cmd hide_popup '{}' >/dev/null

# ---- focus moved: the user clicks another window while the answer is held ----
fake_reset
start_other "other text" none
start_target "I has a cat" all
clip_set mine
answer_with '{"hold":true}' "I have a cat" "has>have"
t0=$(terminals)
n0=$(notes_count)
c0=$(card_count)
hotkey
check "focus moved: the request waits" wait_until 10 held
# The user clicks into the other window.
eval "$(xdotool search --name '^e2e-other$' getwindowgeometry --shell 2>/dev/null | grep -E '^(X|Y)=')"
xdotool mousemove $((X + 20)) $((Y + 20)) click 1
check "focus moved: the other window has the focus" wait_until 5 focus_is e2e-other
fake_release
check "focus moved: the flow ends" wait_terminal "$t0"
check "focus moved: the notification says why" wait_note "$n0" \
  "Another window has the focus now, so the correction was not pasted. It is shown in the card."
more_cards() { [ "$(card_count)" -gt "$c0" ]; }
check "focus moved: the card shows the correction" wait_until 5 more_cards
check "focus moved: nothing is pasted in the other window" is "$(cat "$other_dir/text")" "other text"
check "focus moved: no paste reached the other window" not grep -q 'key-press v C' "$other_dir/events"
check "focus moved: the target is unchanged" target_text_is "I has a cat"
check "focus moved: the clipboard is the user's" wait_until 5 clip_is mine
stop_other
do_cmd hide_popup '{}' >/dev/null

# ---- never pasted: the target ignores Ctrl+V while a history tool reads the clipboard ----
"$tests/e2e-clip-history" --out "$T/history.log" >>"$T/history.out" 2>&1 &
history=$!
history_ready() { grep -q ' ready$' "$T/history.log" 2>/dev/null; }
wait_until 5 history_ready || echo "    (the history tool did not start)"
fake_reset
setting showPopup false
wait_until 6 tray_reads Ready
start_target "I has a cat" all --ignore-paste
clip_set mine
answer_with '{}' "I have a cat" "has>have"
t0=$(terminals)
n0=$(notes_count)
c0=$(card_count)
m=$(log_mark)
hotkey
check "never pasted: the target got Ctrl+V" wait_until 10 target_has 'paste-ignored'
check "never pasted: the notification says so" wait_note "$n0" \
  "The application did not take the corrected text, so it could not be pasted. It is shown in the card."
check "never pasted: the flow ends" wait_terminal "$t0"
check "never pasted: the card shows the correction" wait_until 5 more_cards
check "never pasted: the tray is Ready, not Done" tray_is "$m" Ready
check "never pasted: the text is unchanged" target_text_is "I has a cat"
check "never pasted: the clipboard is the user's" wait_until 5 clip_is mine
check "never pasted: one row is stored" is "$(sqlite3 "$db" 'SELECT corrected FROM corrections ORDER BY id DESC LIMIT 1')" "I have a cat"
setting showPopup true
do_cmd hide_popup '{}' >/dev/null
kill "$history" 2>/dev/null
wait "$history" 2>/dev/null

# ---- taken over: a clipboard history that takes every copy over gets the correction ----
# It takes the program's text over at once, and the target, pasting a second late, gets
# the correction from it: the program cannot know whether the target pasted, and says so.
fake_reset
setting showPopup false
wait_until 6 tray_reads Ready
start_target "I has a cat" all --paste-delay 1000
clip_set mine
answer_with '{"hold":true}' "I have a cat" "has>have"
t0=$(terminals)
n0=$(notes_count)
c0=$(card_count)
m=$(log_mark)
hotkey
check "taken over: the request waits" wait_until 10 held
# Started after the capture, so that it takes over the paste's text only.
"$tests/e2e-clip-history" --out "$T/takeover.log" --take-over >>"$T/history.out" 2>&1 &
takeover=$!
takeover_ready() { grep -q ' ready$' "$T/takeover.log" 2>/dev/null; }
wait_until 5 takeover_ready || echo "    (the history that takes over did not start)"
fake_release
took_over() { grep -q ' took ' "$T/takeover.log"; }
check "taken over: the history took the correction over" wait_until 10 took_over
check "taken over: the target pasted it from there" wait_until 10 target_text_is "I have a cat"
check "taken over: the notification says what is known" wait_note "$n0" \
  "Another application took over the clipboard while the correction was being pasted, so Quorvo cannot tell whether it went in. Check your text; the correction is shown in the card."
check "taken over: the flow ends" wait_terminal "$t0"
check "taken over: the record reads succeeded" is "$(terminal_field status)" succeeded
check "taken over: the card shows the correction" wait_until 5 more_cards
check "taken over: the tray is Ready" tray_is "$m" Ready
neither_done_nor_error() { ! tray_since "$m" | grep -qxE 'Done|Error'; }
check "taken over: the tray showed neither Done nor Error" neither_done_nor_error
check "taken over: that application's clipboard stays" wait_until 5 clip_is "I have a cat"
setting showPopup true
do_cmd hide_popup '{}' >/dev/null
kill "$takeover" 2>/dev/null
wait "$takeover" 2>/dev/null

# ---- an empty press, then the user copies in another window: that copy stays ----
start_other "copied elsewhere" all
start_target "I have a cat" none
clip_set mine
t0=$(terminals)
hotkey
# The simulated copy found nothing to copy; the user goes on to copy in the other window.
check "copy elsewhere: the empty copy reached the target" wait_until 5 target_has 'key-press c C$'
xdotool search --name '^e2e-other$' windowactivate --sync >/dev/null 2>&1
wait_until 5 focus_is e2e-other
press ctrl+c
check "copy elsewhere: the flow ends" wait_terminal "$t0"
check "copy elsewhere: the record reads input_rejected" is "$(terminal_field status)" input_rejected
clip_elsewhere() { [ "$(clip_get)" = "copied elsewhere" ]; }
check "copy elsewhere: the user's copy is on the clipboard" wait_until 5 clip_elsewhere
# The late-copy watch lasts 2 s after the flow: the copy must outlive it.
check "copy elsewhere: it stays" not wait_until 3 not clip_elsewhere
stop_other

# ---- language mismatch: German and Spanish profiles, German active, English text ----
en_id=$(sqlite3 "$db" "SELECT id FROM language_profiles WHERE lang_code = 'en'")
do_cmd profiles_add '{"langCode":"de","level":"B1"}' >/dev/null
do_cmd profiles_add '{"langCode":"es","level":"B1"}' >/dev/null
de_id=$(sqlite3 "$db" "SELECT id FROM language_profiles WHERE lang_code = 'de'")
check "mismatch: German is made active" is "$(do_cmd profiles_switch "{\"id\":$de_id}")" "ok null"
check "mismatch: the English profile is removed" is "$(do_cmd profiles_remove "{\"id\":$en_id}")" "ok null"
fake_reset
english="The weather is very nice today, so we are going to the park with all of our friends."
# The English text selected, the marks taken, the hotkey pressed.
press_on_english() {
  start_target "$english" all
  clip_set mine
  r0=$(fake_requests)
  t0=$(terminals)
  n0=$(notes_count)
  m=$(log_mark)
  hotkey
}
press_on_english
check "mismatch: the notification names the languages" wait_note "$n0" \
  "Detected English — not in your profiles (DE, ES). Active: DE · B1."
check "mismatch: the flow ends" wait_terminal "$t0"
check "mismatch: the record reads input_rejected" is "$(terminal_field status)" input_rejected
check "mismatch: the tray is Ready" tray_is "$m" Ready
check "mismatch: no request" is "$(fake_requests)" "$r0"
check "mismatch: the text is unchanged" target_text_is "$english"
check "mismatch: the clipboard is the user's" wait_until 5 clip_is mine

# ---- the same mismatch on a desktop without a notification service ----
# Light window managers with a panel often run none: the reason goes to the tray's
# status line and tooltip instead, with the error glyph for a few seconds.
kill "$notifier" 2>/dev/null
wait "$notifier" 2>/dev/null
reason="Detected English — not in your profiles (DE, ES). Active: DE · B1."
press_on_english
# The error glyph lasts three seconds: looked for first.
glyph_is() { [ "$(tray_field icon)" = "$1" ]; }
check "no notification service: the tray shows the error glyph" wait_until 5 glyph_is error
check "no notification service: the flow ends" wait_terminal "$t0"
check "no notification service: nothing was notified" no_note_since "$n0"
check "no notification service: the tray's status line says why" tray_is "$m" "$reason"
tooltip_says() { [ "$(tray_field tooltip)" = "Quorvo — $reason (DE · B1)" ]; }
check "no notification service: so does the tooltip" wait_until 5 tooltip_says
# The glyph goes back to the mark after its few seconds; the reason stays until
# the next flow.
glyph_back() { [ "$(tray_field icon)" = idle ] && tray_reads "$reason"; }
check "no notification service: the glyph returns, the reason stays" wait_until 8 glyph_back
check "no notification service: no request" is "$(fake_requests)" "$r0"
check "no notification service: the text is unchanged" target_text_is "$english"
