# Practice in the running program, driven through its commands: a first session
# from an empty queue, whose material the model writes, with exact, judged and
# "Don't know" answers to the summary; the next start shows its exercises while the
# model, answering slowly, writes a new saved word's sentences behind it, and they
# join the session after; every grade applied once to its progress row.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/correction-lib.sh"
source "$(dirname "$0")/practice-lib.sh"

# ---- a whole session from an empty queue ----
# Both errors share their pattern text, so the one material written for it serves both.
fake_answer "$(material_answer)"
check "session: nothing to practise yet" is "$(q 'SELECT count(*) FROM exercise_materials')" 0
do_cmd practice_open '{}' >/dev/null
check "session: the first exercise is shown" wait_until 15 phase_is exercise || exit 1
check "session: the model wrote the material" is "$(fake_requests)" 1
check "session: one material per error" is "$(q "SELECT count(*) FROM exercise_materials WHERE kind = 'sentence'")" 2
total=$(field 's["total"]')
check "session: four exercises per sentence" is "$total" 16
for _ in $(seq "$total"); do answer_one; done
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
for _ in $(seq "$second"); do answer_one; done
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
  answer_one
  [ "$shown_material" = "$word_material" ] && seen=$((seen + 1))
done
check "joined: the word's sentences are practised" test "$seen" -gt 0
check "joined: it ends in the summary" wait_until 15 phase_is summary
check "joined: no start asked the model again" is "$(fake_requests)" "$((asked + 1))"
