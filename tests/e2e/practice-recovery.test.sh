# Practice that survives a killed program: one killed after grading and before
# finishing, whose grades the next start applies once; and one killed while the
# model judges an answer, which stays pending, unapplied, while the next session
# starts.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/correction-lib.sh"
source "$(dirname "$0")/practice-lib.sh"
seed_material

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
