# The Ask page in the running program: a Check whose message holds a learner error
# is answered on the page and stores one 'ask-check' correction; a saved variant
# removed again leaves no row; a profile switch from the tray while the answer is
# held leaves no answer in either thread and stores nothing. On a first run, without
# a restart, a profile added in onboarding and one added in Settings can save a word
# from their first answer through the page's bookmark.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/correction-lib.sh"

cat "$probe" "$QUORVO_SOURCE/tests/e2e/ask-probe.js" >"$T/ask-probe.js"
probe="$T/ask-probe.js"

prepare_app de fr || echo "    (set-up failed)"
ready_app || echo "    (the program did not start with its profile)"

ask_steps=0
ask_send() { # action index (0 ask, 1 translate, 2 check), text
  ask_steps=$((ask_steps + 1))
  echo "E2E-ASK $ask_steps send $1 $(py -c 'import json,sys;print(json.dumps(sys.argv[1]))' "$2")" >>"$log"
}
replies() { grep -F 'E2E main ask replies ' "$log" | tail -1 | sed 's/.*E2E main ask replies //'; }
replies_are() { [ "$(replies)" = "$1" ]; }
chat() { do_cmd store_get '{"store":"chatThreadStore"}' | sed 's/^ok //'; }
chat_field() { chat | py -c "import json,sys;s=json.load(sys.stdin)['state'];print(json.dumps(eval(sys.argv[1], {}, {'s': s})))" "$1"; }
corrections() { sqlite3 "$db" "SELECT count(*) FROM corrections WHERE source_app = 'ask-check'"; }
vocabulary() { sqlite3 "$db" 'SELECT count(*) FROM vocabulary_gaps'; }
model_calls() { sqlite3 "$db" 'SELECT count(*) FROM llm_requests'; }
profile_id() { sqlite3 "$db" "SELECT id FROM language_profiles WHERE lang_code = '$1'"; }
answer_content() { fake_answer "$(py -c 'import json,sys;print(json.dumps({"content": sys.argv[1], "hold": sys.argv[2] == "hold"}))' "$1" "${2:-}")"; }

learner='Ich habe gestern ein Apfel gegessen.'
check_answer='{"reply":"Fast richtig: nach essen steht der Akkusativ.",
  "variants":[{"formality":"neutral","text":"Ich habe gestern einen Apfel gegessen.","translation":"I ate an apple yesterday."}],
  "learnerCorrection":{"status":"definite","original":"Ich habe gestern ein Apfel gegessen.",
    "corrected":"Ich habe gestern einen Apfel gegessen.",
    "errors":[{"original":"ein Apfel","fixed":"einen Apfel","category":"grammar","explanation":"Akkusativ nach essen."}]}}'

# ---- Ask, Check with a learner error ----
answer_content "$check_answer"
ask_send 2 "$learner"
check "check: the answer is rendered" wait_until 15 replies_are '["Fast richtig: nach essen steht der Akkusativ."]'
check "check: one 'ask-check' correction" wait_until 5 sh -c "[ \"\$(sqlite3 '$db' \"SELECT count(*) FROM corrections WHERE source_app = 'ask-check'\")\" = 1 ]"
check "check: the correction save reads saved" is "$(chat_field 's["messages"][1]["correctionSave"]["state"]')" '"saved"'
message=$(chat_field 's["messages"][1]["id"]')
check "check: the bookmark saves the variant" contains "$(do_cmd chat_toggle_save "{\"messageId\":$message,\"slot\":0}")" "ok"
check "check: ... one vocabulary row" is "$(vocabulary)" 1
do_cmd chat_toggle_save "{\"messageId\":$message,\"slot\":0}" >/dev/null
check "check: removing it again leaves no row" is "$(vocabulary)" 0
check "check: still one correction" is "$(corrections)" 1
check "check: the model call is recorded" is "$(model_calls)" 1

# ---- tray profile switch while the answer is held ----
do_cmd chat_close '{}' >/dev/null
answer_content "$check_answer" hold
ask_send 2 "$learner"
check "switch: the answer is held" wait_until 10 held
fr=$(profile_id fr)
de=$(profile_id de)
check "switch: the tray switches the profile" is "$(do_cmd e2e_tray_menu "{\"id\":\"profile:+$fr\"}")" "ok null"
switched() { [ "$(chat_field 's["profileId"]')" = "$fr" ]; }
check "switch: the chat follows the profile" wait_until 10 switched
check "switch: nothing is sending" is "$(chat_field 's["sending"]')" false
fake_release
check "switch: the other thread stays empty" is "$(chat_field 'len(s["messages"])')" 0
do_cmd e2e_tray_menu "{\"id\":\"profile:+$de\"}" >/dev/null
back() { [ "$(chat_field 's["profileId"]')" = "$de" ]; }
wait_until 10 back
assistant_count() { chat_field 'len([m for m in s["messages"] if m["role"] == "assistant"])'; }
check "switch: no answer in the first thread" is "$(assistant_count)" 0
check "switch: no correction stored" is "$(corrections)" 1
check "switch: no model call stored" is "$(model_calls)" 1
check "switch: no answer rendered" is "$(replies)" '[]'

# ---- first run, no restart: a profile added in onboarding, then one in Settings ----
# A world of its own: the same session, a data folder that has never seen the program.
stop_app >/dev/null
export XDG_DATA_HOME=$T/first-run
log="$XDG_DATA_HOME/dev.quorvo.app/logs/Quorvo.log"
db="$XDG_DATA_HOME/dev.quorvo.app/quorvo.db"
start_app || echo "    (the first run did not start)"
dom() { # dom_click | dom_fill | dom_read, JSON arguments
  do_cmd "$@"
}
onboard() {
  dom dom_click '{"selector":".onboarding[data-step=welcome] .onboarding-bottom button"}' &&
    dom dom_click '{"selector":".account-use-key"}' &&
    dom dom_fill '{"selector":"[data-field=api-key] input","value":"sk-e2e-first-run"}' &&
    dom dom_click '{"selector":".onboarding[data-screen=key] .onboarding-bottom button"}' &&
    dom dom_click '{"selector":".onboarding-add"}' &&
    dom dom_click '{"selector":".lang-picker-trigger"}' &&
    dom dom_click '{"selector":".lang-picker-option[data-value=de]"}' &&
    dom dom_click '{"selector":".onboarding[data-step=language] .onboarding-bottom button"}'
}
ok_all() { local out; out=$("$@"); case "$out" in *err*|"no answer"*) echo "    (got: $out)"; return 1 ;; esac; }
check "first run: onboarding adds a German profile" ok_all onboard
has_profile() { [ -n "$(sqlite3 "$db" "SELECT id FROM language_profiles WHERE lang_code = '$1'" 2>/dev/null)" ]; }
check "first run: ... stored" wait_until 10 has_profile de
word_answer='{"reply":"Der Apfel.","variants":[{"formality":"neutral","text":"der Apfel","translation":"the apple"}]}'
bookmark='.ask-variant .ask-bookmark'
saved_words() { sqlite3 "$db" "SELECT count(*) FROM vocabulary_gaps WHERE target_lang = '$1'"; }
bookmark_pressed() { contains "$(dom dom_read "{\"selector\":\"$bookmark\"}")" '"pressed":"true"' >/dev/null; }
ask_and_save() { # language code
  answer_content "$word_answer"
  ask_send 0 "apple"
  check "first run, $1: the answer is rendered" wait_until 15 replies_are '["Der Apfel."]'
  check "first run, $1: the bookmark saves the variant" is "$(dom dom_click "{\"selector\":\"$bookmark\"}")" "ok null"
  check "first run, $1: ... one vocabulary row" wait_until 5 sh -c "[ \"\$(sqlite3 '$db' \"SELECT count(*) FROM vocabulary_gaps WHERE target_lang = '$1'\")\" = 1 ]"
  check "first run, $1: ... the button shows it" wait_until 5 bookmark_pressed
}
ask_and_save de
add_in_settings() {
  dom plugin:event\|emit '{"event":"navigate","payload":"settings"}' &&
    dom dom_click '{"selector":"[data-card=profiles] > button"}' &&
    dom dom_fill '{"selector":".profile-dialog select","value":"fr"}' &&
    dom dom_click '{"selector":".profile-dialog .modal-actions .btn.primary"}'
}
check "first run: Settings adds a French profile" ok_all add_in_settings
check "first run: ... stored" wait_until 10 has_profile fr
active_is_fr() { [ "$(chat_field 's["profileId"]')" = "$(sqlite3 "$db" "SELECT id FROM language_profiles WHERE lang_code = 'fr'")" ]; }
check "first run: ... and made active" wait_until 10 active_is_fr
dom plugin:event\|emit '{"event":"navigate","payload":"ask"}' >/dev/null
ask_and_save fr
