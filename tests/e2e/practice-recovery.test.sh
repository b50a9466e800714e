# Practice that survives a killed program: one killed after grading and before
# finishing, whose grades the next start applies once; and one killed while the
# model judges an answer, which the next start judges again behind the learner and
# applies once, for the session it belonged to. Last, "End practice" while the
# model judges: the call finishes and its verdict is applied once, with one request.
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
held_id=$(q "SELECT attempt_id FROM practice_attempts WHERE status = 'pending'")
held_session=$(q "SELECT session_id FROM practice_attempts WHERE attempt_id = '$held_id'")
# The model answers again when the start asks it.
judge_says equivalent
ready_app || echo "    (the program did not start again)"
settled() { [ "$(q "SELECT status FROM practice_attempts WHERE attempt_id = '$held_id'")" = settled ]; }
check "held: the start judges the answer again" wait_until 15 settled
do_cmd practice_open '{}' >/dev/null
check "held: the next session starts" wait_until 15 phase_is exercise
check "held: nothing stays pending" is "$(q "SELECT count(*) FROM practice_attempts WHERE status = 'pending'")" 0
check "held: its grade committed once" is "$(q "SELECT count(*) FROM practice_attempt_commits WHERE attempt_id = '$held_id'")" 1
check "held: the grades before it and its own applied once" is "$(q 'SELECT count(*) FROM practice_progress_events')" "$((events_before + answered + 1))"
check "held: its grade stepped its session's material" is "$(q "SELECT count(*) FROM practice_progress_events WHERE event_id = '$held_id' AND step_id IS NOT NULL")" 1
check "held: one step per material of its session" is "$(q "SELECT count(*) FROM (SELECT progress_id FROM practice_progress_steps WHERE session_id = '$held_session' GROUP BY 1 HAVING count(*) > 1)")" 0
check "held: the re-check is in the log" wait_for_log "practice answers checked again" 10

# ---- "End practice" while the model judges an answer ----
events_before=$(q 'SELECT count(*) FROM practice_progress_events')
judged_done=1
answered=0
while ! judged_type && [ "$answered" -lt 8 ]; do answer_one; answered=$((answered + 1)); done
# The held call's verdict is the answer's; a second request for it would take the next one.
judge_says equivalent hold
judge_says equivalent
asked_about() { curl -s "$fake/control/requests" | py -c 'import json,sys;print(sum(sys.argv[1] in json.dumps(r) for r in json.load(sys.stdin)))' "$1"; }
# Sent without waiting for its answer: the page's steps run one after the other, and End must
# reach the program while the model still judges.
do_cmd send_only '{"cmd":"practice_submit","args":{"answer":"Gestern ging ich nach Hause"}}' >/dev/null
check "end: the judge call is held" wait_until 15 held 1
ended_id=$(q "SELECT attempt_id FROM practice_attempts WHERE status = 'pending'")
check "end: End practice ends the session while the judge checks" is "$(do_cmd practice_end_early '{}')" "ok true"
check "end: the summary is shown" phase_is summary
fake_release
end_settled() { [ "$(q "SELECT status FROM practice_attempts WHERE attempt_id = '$ended_id'")" = settled ]; }
check "end: the answer is judged behind the summary" wait_until 15 end_settled
check "end: every grade of the session applied once" is "$(q 'SELECT count(*) FROM practice_progress_events')" "$((events_before + answered + 1))"
check "end: its grade stepped the material" is "$(q "SELECT count(*) FROM practice_progress_events WHERE event_id = '$ended_id' AND step_id IS NOT NULL")" 1
check "end: the model was asked once for the answer" is "$(asked_about 'Gestern ging ich nach Hause')" 1
check "end: the held call's verdict is the one journaled" wait_for_log "practice answer judged after its session ended" 10
