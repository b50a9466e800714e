# Practice in the running program, driven through its commands: a first session
# from an empty queue, whose material the model writes, with exact, judged and
# "Don't know" answers to the summary; the next start shows its exercises while the
# model, answering slowly, writes a new saved word's sentences behind it, and they
# join the session after; every grade applied once to its progress row; then a program killed after grading and
# before finishing, whose grades the next start applies once; and one killed while
# the model judges an answer, which stays pending, unapplied, while the next session
# starts.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/correction-lib.sh"

prepare_app de || echo "    (set-up failed)"
sqlite3 "$db" <<'SQL'
INSERT INTO corrections (profile_id, original, corrected, perceived) VALUES (1, 'Ich habe gegangen', 'Ich bin gegangen', '');
INSERT INTO correction_errors (correction_id, original_fragment, fixed_fragment, category, explanation)
  VALUES (1, 'habe', 'bin', 'grammar', 'Perfekt mit sein.');
UPDATE correction_errors SET pattern_key = 'grammar' || char(31) || 'bin';
INSERT INTO corrections (profile_id, original, corrected, perceived) VALUES (1, 'Er hat gefahren', 'Er ist gefahren', '');
INSERT INTO correction_errors (correction_id, original_fragment, fixed_fragment, category, explanation, pattern_key)
  VALUES (2, 'hat', 'ist', 'grammar', 'Perfekt mit sein.', 'grammar' || char(31) || 'bin');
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

# ---- a whole session from an empty queue ----
# Both errors share their pattern text, so the one material written for it serves both.
fake_answer "$(py -c 'import json
def sentence(correct, incorrect, original, fixed, translation):
    return {"correct": correct, "incorrect": incorrect, "translation": translation,
            "teachingFeedback": [{"original": original, "fixed": fixed,
              "explanation": "Verbs that describe a movement from one place to another build their perfect tense with this helper verb."}]}
sentences = [
    sentence("Ich bin gestern mit meinem Bruder nach Hause gegangen.",
             "Ich habe gestern mit meinem Bruder nach Hause gegangen.", "habe", "bin",
             "Yesterday I walked home together with my brother."),
    sentence("Wir sind am Wochenende mit dem Zug in die Berge gefahren.",
             "Wir haben am Wochenende mit dem Zug in die Berge gefahren.", "haben", "sind",
             "At the weekend we travelled to the mountains by train.")]
print(json.dumps({"content": json.dumps({"materials": [
    {"pattern": "grammar: Perfekt mit sein.", "sentences": sentences}]})}))')"
check "session: nothing to practise yet" is "$(q 'SELECT count(*) FROM exercise_materials')" 0
do_cmd practice_open '{}' >/dev/null
check "session: the first exercise is shown" wait_until 15 phase_is exercise || exit 1
check "session: the model wrote the material" is "$(fake_requests)" 1
check "session: one material per error" is "$(q "SELECT count(*) FROM exercise_materials WHERE kind = 'sentence'")" 2
total=$(field 's["total"]')
check "session: four exercises per sentence" is "$total" 16
for _ in $(seq "$total"); do phase_is summary || answer_one; done
check "session: it ends in the summary" wait_until 15 phase_is summary
check "session: the judged answer took the model's verdict" is "$(q "SELECT count(*) FROM practice_attempts AS a JOIN practice_attempt_commits AS c USING (attempt_id) WHERE a.user_answer = 'Gestern bin ich heim gegangen' AND c.is_correct = 1")" 1
check "session: every grade reached a progress row once" is "$(q 'SELECT count(*) FROM practice_progress_events')" "$total"
check "session: no local grade is left waiting" is "$(q 'SELECT count(*) FROM practice_pending_local_grades')" 0
check "session: the judged answer is settled" is "$(q "SELECT count(*) FROM practice_attempts WHERE status = 'settled'")" 1
check "session: one review per answer" is "$(q 'SELECT count(*) FROM exercise_reviews')" "$total"

# ---- a start never waits for the model while there is something to practise ----
# The saved word deserves sentences of its own: the next start shows its exercises at once and
# the model writes the word's sentences behind the session; they join the session after it.
sqlite3 "$db" "INSERT INTO vocabulary_gaps (profile_id, query_text, query_lang, translation, target_lang) VALUES (1, 'der Tisch', 'de', 'the table', 'de');"
fake_answer "$(py -c 'import json
s = {"correct": "Der Tisch in unserer Küche ist aus dunklem Holz gemacht.",
     "incorrect": "Der Tische in unserer Küche ist aus dunklem Holz gemacht.",
     "translation": "The table in our kitchen is made of dark wood.",
     "teachingFeedback": [{"original": "Tische", "fixed": "Tisch",
       "explanation": "One table is meant here, so the noun stays in the singular."}]}
print(json.dumps({"hold": True, "content": json.dumps({"materials": [
    {"pattern": "der Tisch → the table", "sentences": [s]}]})}))')"
word_sentences() { q "SELECT count(*) FROM exercise_materials WHERE source_type = 'vocabulary_gap' AND kind = 'sentence'"; }
word_sentences_are() { [ "$(word_sentences)" = "$1" ]; }
before=$(q 'SELECT count(*) FROM practice_progress_events')
asked=$(fake_requests)
do_cmd practice_again '{}' >/dev/null
check "behind: the next session shows an exercise at once" phase_is exercise
check "behind: the model writes the word's sentences meanwhile" wait_until 15 held 1
check "behind: they are not there yet" is "$(word_sentences)" 0
second=$(field 's["total"]')
check "behind: the session holds what was there, the word's new cards with it" is "$second" 18
fake_release
check "behind: the word's sentences are stored during the session" wait_until 15 word_sentences_are 1
check "behind: one model call wrote them" is "$(fake_requests)" "$((asked + 1))"
for _ in $(seq "$second"); do phase_is summary || answer_one; done
check "cards: it ends in the summary" wait_until 15 phase_is summary
check "cards: the summary counts the cards" is "$(field 's["summary"]["remembered"]')" 2
check "cards: the cards are settled" is "$(q "SELECT count(*) FROM practice_attempts WHERE status = 'settled'")" 3
check "cards: every grade reached a progress row once" is "$(q 'SELECT count(*) FROM practice_progress_events')" "$((before + second))"
check "cards: the card's row moved on" is "$(q "SELECT count(*) FROM exercise_progress AS p JOIN exercise_materials AS m ON m.id = p.material_id WHERE m.kind = 'card' AND p.repetitions > 0")" 1

# The session after it practises the word's sentences, and no start asked the model again.
word_material=$(q "SELECT id FROM exercise_materials WHERE source_type = 'vocabulary_gap' AND kind = 'sentence'")
do_cmd practice_again '{}' >/dev/null
check "joined: the next session starts" wait_until 15 phase_is exercise
third=$(field 's["total"]')
seen=0
for _ in $(seq "$third"); do
  [ "$(field 's["current"]["materialId"]')" = "$word_material" ] && seen=$((seen + 1))
  phase_is summary || answer_one
done
check "joined: the word's sentences are practised" test "$seen" -gt 0
check "joined: it ends in the summary" wait_until 15 phase_is summary
check "joined: no start asked the model again" is "$(fake_requests)" "$((asked + 1))"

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
check "kill: the recovered grades stepped their material's schedule" is "$(q 'SELECT count(*) FROM practice_progress_events WHERE step_id IS NULL')" 0
check "kill: one step per material and session" is "$(q 'SELECT count(*) FROM (SELECT session_id, progress_id FROM practice_progress_steps GROUP BY 1, 2 HAVING count(*) > 1)')" 0

# ---- killed while the model judges an answer ----
events_before=$(q 'SELECT count(*) FROM practice_progress_events')
answered=0
judged_type() { case "$(field 's["current"]["type"]')" in '"word_card"' | '"word_order"') false ;; *) true ;; esac; }
while ! judged_type && [ "$answered" -lt 8 ]; do answer_one; answered=$((answered + 1)); done
judge_says equivalent hold
do_cmd practice_submit '{"answer":"Gestern bin ich heim gegangen"}' >/dev/null
check "held: the judge call is held" wait_until 15 held 1
check "held: the answer is journaled pending" is "$(q "SELECT count(*) FROM practice_attempts WHERE status = 'pending'")" 1
kill -KILL "$app"; wait "$app" 2>/dev/null; app=""
fake_release
check "held: nothing was applied" is "$(q 'SELECT count(*) FROM practice_progress_events')" "$events_before"
check "held: no grade was committed for it" is "$(q "SELECT count(*) FROM practice_attempts AS a JOIN practice_attempt_commits AS c USING (attempt_id) WHERE a.status = 'pending'")" 0
ready_app || echo "    (the program did not start again)"
do_cmd practice_open '{}' >/dev/null
check "held: the next session starts" wait_until 15 phase_is exercise
check "held: the answer stays pending" is "$(q "SELECT count(*) FROM practice_attempts WHERE status = 'pending'")" 1
check "held: the grades before it applied once" is "$(q 'SELECT count(*) FROM practice_progress_events')" "$((events_before + answered))"

# ---- a switch while the model writes for the profile left behind ----
# Profile 1 gets two new recurring errors; the model holds its answer for 30 s. Practice is
# closed and the profile switched, as from the tray or Settings: the run for profile 1 stops, and
# Practice on the other profile opens without waiting for that answer. Then that profile, still
# the active one, goes while its own run holds the model: the run stops first and nothing fails
# on the removed rows.
sqlite3 "$db" <<'SQL'
INSERT INTO corrections (profile_id, original, corrected, perceived) VALUES (1, 'Sie hat gelaufen', 'Sie ist gelaufen', ''), (1, 'Du hast geflogen', 'Du bist geflogen', '');
INSERT INTO correction_errors (correction_id, original_fragment, fixed_fragment, category, explanation, pattern_key)
  SELECT id, 'hat', 'ist', 'grammar', 'Perfekt mit sein bei Bewegung.', 'grammar' || char(31) || 'ist' FROM corrections WHERE original IN ('Sie hat gelaufen', 'Du hast geflogen');
SQL
slow_model() { fake_answer '{"delayMs": 30000, "content": "{\"materials\": []}"}'; }
slow_model
asked=$(fake_requests)
asked_once() { [ "$(fake_requests)" -gt "$asked" ]; }
usage_rows=$(q "SELECT count(*) FROM llm_requests")
do_cmd practice_again '{}' >/dev/null
check "switch: profile 1's session starts" wait_until 15 phase_is exercise
check "switch: the model writes for profile 1 behind it" wait_until 15 asked_once
do_cmd practice_close '{}' >/dev/null
second=$(do_cmd profiles_add '{"langCode":"fr","level":"A2"}' | sed 's/^ok //')
check "switch: a second profile" test -n "$second"
cancelled=$(log_count "material generation cancelled: its profile is no longer active")
do_cmd profiles_switch "{\"id\":$second}" >/dev/null
check "switch: the run for profile 1 stops" wait_for_log "material generation cancelled: its profile is no longer active" 10
check "switch: once" is "$(log_count "material generation cancelled: its profile is no longer active")" "$((cancelled + 1))"
do_cmd practice_open '{}' >/dev/null
check "switch: Practice on the other profile opens without the model's answer" wait_until 10 phase_is empty_no_data
check "switch: nothing was written for profile 1" is "$(q "SELECT count(*) FROM llm_requests")" "$usage_rows"
check "switch: profile 1's errors keep no material" is "$(q "SELECT count(*) FROM exercise_materials AS m JOIN correction_errors AS e ON m.source_type = 'correction_error' AND m.source_id = e.id WHERE e.pattern_key = 'grammar' || char(31) || 'ist'")" 0
do_cmd practice_close '{}' >/dev/null

sqlite3 "$db" <<SQL
INSERT INTO corrections (profile_id, original, corrected, perceived) VALUES ($second, 'Il a allé', 'Il est allé', ''), ($second, 'Elle a venu', 'Elle est venue', '');
INSERT INTO correction_errors (correction_id, original_fragment, fixed_fragment, category, explanation, pattern_key)
  SELECT id, 'a', 'est', 'grammar', 'Passé composé avec être.', 'grammar' || char(31) || 'est' FROM corrections WHERE profile_id = $second;
INSERT INTO exercise_material_ingest (profile_id, source_type, source_id, pattern, sentences, kind)
  SELECT $second, 'correction_error', min(e.id), 'grammar: être', json_array(json_object('correct', 'Il est allé au marché.', 'incorrect', 'Il a allé au marché.', 'translation', 'He went to the market.')), 'sentence'
  FROM correction_errors AS e JOIN corrections AS c ON c.id = e.correction_id WHERE c.profile_id = $second;
SQL
slow_model
asked=$(fake_requests)
do_cmd practice_open '{}' >/dev/null
check "removal: the other profile's session starts" wait_until 15 phase_is exercise
check "removal: its run asks the model" wait_until 15 asked_once
do_cmd practice_close '{}' >/dev/null
failed=$(log_count "generation failed")
foreign=$(log_count "FOREIGN KEY")
do_cmd profiles_remove "{\"id\":$second}" >/dev/null
check "removal: the run stopped before the rows went" wait_for_log "material generation cancelled: its profile is being removed" 10
check "removal: the profile is gone" is "$(q "SELECT count(*) FROM language_profiles WHERE id = $second")" 0
check "removal: its run failed on nothing" is "$(log_count "generation failed")" "$failed"
check "removal: no foreign key failed" is "$(log_count "FOREIGN KEY")" "$foreign"
fake_reset
