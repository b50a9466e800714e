-- Grades decided without the journal (exact answers, "Don't know") wait here
-- until their progress event is written, so a quit, a crash or a reset between
-- the answer and the end of the session no longer loses them.
CREATE TABLE practice_pending_local_grades (
  event_id TEXT PRIMARY KEY,
  account_marker TEXT NOT NULL,
  profile_id INTEGER NOT NULL REFERENCES language_profiles(id) ON DELETE CASCADE,
  progress_id INTEGER NOT NULL REFERENCES exercise_progress(id) ON DELETE CASCADE,
  grade INTEGER NOT NULL CHECK (grade BETWEEN 0 AND 5),
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);

CREATE INDEX idx_practice_pending_local_grades_owner ON practice_pending_local_grades(account_marker, profile_id, created_at);

-- One insert writes the review row and its pending grade together.
CREATE VIEW practice_local_grade_ingest AS
SELECT r.material_id, r.profile_id, r.exercise_type, r.prompt, r.user_answer, r.correct_answer,
       r.is_correct, r.response_time_ms, g.event_id, g.account_marker, g.progress_id, g.grade
FROM exercise_reviews AS r, practice_pending_local_grades AS g
WHERE 0;

CREATE TRIGGER trg_practice_local_grade_ingest
INSTEAD OF INSERT ON practice_local_grade_ingest
FOR EACH ROW
BEGIN
  INSERT INTO exercise_reviews (material_id, profile_id, exercise_type, prompt, user_answer, correct_answer, is_correct, response_time_ms)
  VALUES (NEW.material_id, NEW.profile_id, NEW.exercise_type, NEW.prompt, NEW.user_answer, NEW.correct_answer, NEW.is_correct, NEW.response_time_ms);

  INSERT INTO practice_pending_local_grades (event_id, account_marker, profile_id, progress_id, grade)
  VALUES (NEW.event_id, NEW.account_marker, NEW.profile_id, NEW.progress_id, NEW.grade);
END;

CREATE TRIGGER trg_practice_progress_event_clears_local_grade
AFTER INSERT ON practice_progress_events
FOR EACH ROW
BEGIN
  DELETE FROM practice_pending_local_grades WHERE event_id = NEW.event_id;
END;
