# The Ask page in the running program: a Check whose message holds a learner error
# is answered on the page and stores one 'ask-check' correction; a saved variant
# removed again leaves no row; a profile switch from the tray while the answer is
# held leaves no answer in either thread and stores nothing.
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
