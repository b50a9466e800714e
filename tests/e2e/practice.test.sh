# Practice in the running program, driven through its commands: a session over an
# error's sentences and a saved word's card with exact, judged, "Don't know" and
# card answers to the summary, every grade applied once to its progress row; then a
# program killed after grading and before finishing, whose grades the next start
# applies once.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/correction-lib.sh"

prepare_app de || echo "    (set-up failed)"
sqlite3 "$db" <<'SQL'
INSERT INTO corrections (profile_id, original, corrected, perceived) VALUES (1, 'Ich habe gegangen', 'Ich bin gegangen', '');
INSERT INTO correction_errors (correction_id, original_fragment, fixed_fragment, category, explanation)
  VALUES (1, 'habe', 'bin', 'grammar', 'Perfekt mit sein.');
INSERT INTO exercise_material_ingest (profile_id, source_type, source_id, pattern, sentences, kind)
  VALUES (1, 'correction_error', 1, 'grammar: Perfekt mit sein',
    '[{"correct":"Ich bin gestern nach Hause gegangen","incorrect":"Ich habe gestern nach Hause gegangen","translation":"Yesterday I went home"}]',
    'sentence');
INSERT INTO vocabulary_gaps (profile_id, query_text, query_lang, translation, target_lang)
  VALUES (1, 'der Tisch', 'de', 'the table', 'de');
SQL
ready_app || echo "    (the program did not start with its profile)"

state() { do_cmd store_get '{"store":"practiceSession"}' | sed 's/^ok //'; }
field() { state | py -c "import json,sys;s=json.load(sys.stdin)['state'];print(json.dumps(eval(sys.argv[1], {}, {'s': s})))" "$1"; }
phase_is() { [ "$(field 's["phase"]')" = "\"$1\"" ]; }
q() { sqlite3 "$db" "$1"; }
judge_says() { fake_answer "$(py -c 'import json,sys;print(json.dumps({"content": json.dumps({"verdict": sys.argv[1], "errors": []}), "hold": sys.argv[2] == "hold"}))' "$1" "${2:-}")"; }

# Answers the shown exercise: a card by remembering it, one "Don't know", one judged
# answer, and exact answers for the rest.
dont_know_done=""
judged_done=""
answer_one() {
  local type answer
  type=$(field 's["current"]["type"]')
  case "$type" in
    '"word_card"')
      do_cmd practice_reveal_card '{}' >/dev/null
      do_cmd practice_grade_card '{"remembered":true}' >/dev/null
      return ;;
    '"fix"' | '"fill_gap"')
      if [ -z "$dont_know_done" ]; then
        dont_know_done=1
        do_cmd practice_dont_know '{}' >/dev/null
        do_cmd practice_next '{}' >/dev/null
        return
      fi ;;
  esac
  if [ -z "$judged_done" ] && [ "$type" != '"word_order"' ]; then
    judged_done=1
    judge_says equivalent
    do_cmd practice_submit '{"answer":"Gestern bin ich heim gegangen"}' >/dev/null
  else
    answer=$(field 's["current"]["correctAnswer"]')
    do_cmd practice_submit "{\"answer\":$answer}" >/dev/null
  fi
  do_cmd practice_next '{}' >/dev/null
}

# ---- a whole session ----
do_cmd practice_open '{}' >/dev/null
check "session: the first exercise is shown" wait_until 15 phase_is exercise
total=$(field 's["total"]')
check "session: four sentence exercises and two cards" is "$total" 6
for _ in $(seq "$total"); do phase_is summary || answer_one; done
check "session: it ends in the summary" wait_until 15 phase_is summary
check "session: the judged answer took the model's verdict" is "$(q "SELECT count(*) FROM practice_attempts AS a JOIN practice_attempt_commits AS c USING (attempt_id) WHERE a.user_answer = 'Gestern bin ich heim gegangen' AND c.is_correct = 1")" 1
check "session: every grade reached a progress row once" is "$(q 'SELECT count(*) FROM practice_progress_events')" "$total"
check "session: no local grade is left waiting" is "$(q 'SELECT count(*) FROM practice_pending_local_grades')" 0
check "session: the judged answer and the cards are settled" is "$(q "SELECT count(*) FROM practice_attempts WHERE status = 'settled'")" 3
check "session: one review per answer" is "$(q 'SELECT count(*) FROM exercise_reviews')" "$total"
check "session: the summary counts the cards" is "$(field 's["summary"]["remembered"]')" 2

# ---- killed after grading, before finishing ----
events_before=$(q 'SELECT count(*) FROM practice_progress_events')
do_cmd practice_again '{}' >/dev/null
check "kill: a new session starts" wait_until 15 phase_is exercise
dont_know_done=1
judged_done=""
answer_one
answer_one
kill -KILL "$app"; wait "$app" 2>/dev/null; app=""
check "kill: nothing was applied" is "$(q 'SELECT count(*) FROM practice_progress_events')" "$events_before"
waiting=$(( $(q 'SELECT count(*) FROM practice_pending_local_grades') + $(q "SELECT count(*) FROM practice_attempts WHERE status = 'graded'") ))
check "kill: two grades wait" is "$waiting" 2
ready_app || echo "    (the program did not start again)"
do_cmd practice_open '{}' >/dev/null
check "kill: the next start shows a session" wait_until 15 phase_is exercise
check "kill: both grades applied once" is "$(q 'SELECT count(*) FROM practice_progress_events')" "$((events_before + 2))"
check "kill: nothing waits any more" is "$(q 'SELECT count(*) FROM practice_pending_local_grades')" 0
