-- An edit the backend refused for good: the learner's own version of the row
-- (as it was sent), why the backend refused it, and when. The backend's copy
-- may take the row's place; this version stays until the learner dismisses it.
CREATE TABLE sync_refused_rows (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  table_name TEXT NOT NULL,
  row_id INTEGER NOT NULL,
  remote_id TEXT,
  row_json TEXT NOT NULL,
  code TEXT,
  message TEXT NOT NULL DEFAULT '',
  refused_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);

-- Backend rows that this device removed on purpose (a duplicate language
-- profile folded into the one every device keeps): deleted on the backend by
-- the next passes, then forgotten.
CREATE TABLE sync_remote_removals (
  table_name TEXT NOT NULL,
  remote_id TEXT NOT NULL,
  PRIMARY KEY (table_name, remote_id)
);

-- Rows refused before this version still hold the learner's text (a backend
-- copy would have replaced it): they are listed like any later refusal.
INSERT INTO sync_refused_rows (table_name, row_id, remote_id, row_json)
SELECT 'language_profiles', id, remote_id,
       json_object('lang_code', lang_code, 'level', level, 'explanation_lang', explanation_lang)
FROM language_profiles WHERE sync_status = 'rejected';
INSERT INTO sync_refused_rows (table_name, row_id, remote_id, row_json)
SELECT 'corrections', id, remote_id,
       json_object('original', original, 'corrected', corrected, 'perceived', perceived)
FROM corrections WHERE sync_status = 'rejected';
INSERT INTO sync_refused_rows (table_name, row_id, remote_id, row_json)
SELECT 'vocabulary_gaps', id, remote_id,
       json_object('query_text', query_text, 'translation', translation, 'context', context)
FROM vocabulary_gaps WHERE sync_status = 'rejected';
INSERT INTO sync_refused_rows (table_name, row_id, remote_id, row_json)
SELECT 'correction_errors', id, remote_id,
       json_object('original_fragment', original_fragment, 'fixed_fragment', fixed_fragment,
                   'category', category, 'explanation', explanation)
FROM correction_errors WHERE sync_status = 'rejected';
INSERT INTO sync_refused_rows (table_name, row_id, remote_id, row_json)
SELECT 'correction_suggestions', id, remote_id, json_object('text', text)
FROM correction_suggestions WHERE sync_status = 'rejected';
INSERT INTO sync_refused_rows (table_name, row_id, remote_id, row_json)
SELECT 'exercise_materials', id, remote_id, json_object('pattern', pattern, 'sentences', sentences)
FROM exercise_materials WHERE sync_status = 'rejected';
INSERT INTO sync_refused_rows (table_name, row_id, remote_id, row_json)
SELECT 'exercise_progress', id, remote_id,
       json_object('state', state, 'next_review', next_review, 'last_review', last_review)
FROM exercise_progress WHERE sync_status = 'rejected';
INSERT INTO sync_refused_rows (table_name, row_id, remote_id, row_json)
SELECT 'exercise_reviews', id, remote_id,
       json_object('prompt', prompt, 'user_answer', user_answer, 'correct_answer', correct_answer)
FROM exercise_reviews WHERE sync_status = 'rejected';
