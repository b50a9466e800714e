# Practice and the profiles: material generation follows the active profile, so a
# switch stops the run for the profile left behind, and a removal stops the removed
# profile's run before its rows go.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/correction-lib.sh"
source "$(dirname "$0")/practice-lib.sh"
seed_material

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
