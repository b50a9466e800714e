# Shared set-up of the practice tests. Sourced after lib.sh and correction-lib.sh:
# a German profile with two recurring errors that share their pattern, the program
# started with it, and helpers that read the practice session through the page's
# commands and answer its exercises.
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

# The exercise the page shows, read once for all that answer_one needs: the phase,
# the exercise's type, its correct answer and its material (JSON, null where the
# session shows none).
read_shown() {
  { read -r shown_phase; read -r shown_type; read -r shown_answer; read -r shown_material; } < <(
    do_cmd store_get '{"store":"practiceSession"}' | py -c 'import json,sys
s = json.loads(sys.stdin.read().removeprefix("ok "))["state"]
c = s.get("current") or {}
for v in (s.get("phase"), c.get("type"), c.get("correctAnswer"), c.get("materialId")): print(json.dumps(v))')
}

# Answers the shown exercise, unless the session is in its summary: a card by
# remembering it, one "Don't know", one judged answer, and exact answers for the rest.
dont_know_done=""
judged_done=""
answer_one() {
  read_shown
  [ "$shown_phase" != '"summary"' ] || return 0
  case "$shown_type" in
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
  if [ -z "$judged_done" ] && [ "$shown_type" != '"word_order"' ]; then
    judged_done=1
    judge_says equivalent
    do_cmd practice_submit '{"answer":"Gestern bin ich heim gegangen"}' >/dev/null
  else
    do_cmd practice_submit "{\"answer\":$shown_answer}" >/dev/null
  fi
  do_cmd practice_next '{}' >/dev/null
}

# The model's material for the two errors: both share their pattern text, so the one
# material written for it serves both.
material_answer() {
  py -c 'import json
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
    {"pattern": "grammar: Perfekt mit sein.", "sentences": sentences}]})}))'
}

# A file that starts past the first session: the model writes the material, and a
# session of it is shown.
seed_material() {
  fake_answer "$(material_answer)"
  do_cmd practice_open '{}' >/dev/null
  wait_until 15 phase_is exercise || echo "    (set-up: no session of the model's material)"
}
