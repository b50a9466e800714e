-- A practice session steps each material's schedule once, with the lowest grade that any of
-- its exercises got in that session. Grade events stay one per answer and are collected by a
-- step; the step, not the event, changes exercise_progress. Material that was not yet due when
-- the session started (the session's filler) keeps its schedule when every answer was good
-- and lapses when one was not.

-- The sessions that grades belong to. due_before is the start of the day after the session's
-- first day, local time: material whose next review falls before it was due.
CREATE TABLE practice_sessions (
  session_id TEXT PRIMARY KEY,
  account_marker TEXT NOT NULL,
  profile_id INTEGER NOT NULL REFERENCES language_profiles(id) ON DELETE CASCADE,
  due_before TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);

CREATE INDEX idx_practice_sessions_owner ON practice_sessions(account_marker, profile_id, created_at);

-- step_id: the step that took the event (NULL while it waits for one; 0 for events that were
-- applied one by one before steps existed).
ALTER TABLE practice_progress_events ADD COLUMN session_id TEXT;
ALTER TABLE practice_progress_events ADD COLUMN step_id INTEGER;
UPDATE practice_progress_events SET step_id = 0;

CREATE INDEX idx_practice_progress_events_waiting ON practice_progress_events(session_id, progress_id) WHERE step_id IS NULL;

-- Local grades kept from before carry no session; they are stepped together, one step per
-- material.
ALTER TABLE practice_pending_local_grades ADD COLUMN session_id TEXT;
UPDATE practice_pending_local_grades SET session_id = 'unknown-session' WHERE session_id IS NULL;

CREATE TABLE practice_progress_steps (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  session_id TEXT NOT NULL,
  account_marker TEXT NOT NULL,
  progress_id INTEGER NOT NULL REFERENCES exercise_progress(id) ON DELETE CASCADE,
  grade INTEGER CHECK (grade BETWEEN 0 AND 5),
  due INTEGER CHECK (due IN (0, 1)),
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);

CREATE INDEX idx_practice_progress_steps_session ON practice_progress_steps(session_id, progress_id);

-- Events no longer change the schedule by themselves.
DROP TRIGGER trg_practice_progress_event_apply;

-- A settled attempt's event belongs to the attempt's session.
DROP TRIGGER trg_practice_attempt_apply_progress;
CREATE TRIGGER trg_practice_attempt_apply_progress
AFTER INSERT ON practice_attempt_progress
FOR EACH ROW
BEGIN
  INSERT INTO practice_progress_events (event_id, account_marker, progress_id, grade, session_id)
  SELECT a.attempt_id, a.account_marker, a.progress_id, NEW.grade, a.session_id
  FROM practice_attempts AS a
  WHERE a.attempt_id = NEW.attempt_id;

  UPDATE practice_attempts
  SET status = 'settled', updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
  WHERE attempt_id = NEW.attempt_id;
END;

-- One insert writes a local grade's review row and its waiting grade, now with its session.
DROP TRIGGER trg_practice_local_grade_ingest;
DROP VIEW practice_local_grade_ingest;
CREATE VIEW practice_local_grade_ingest AS
SELECT r.material_id, r.profile_id, r.exercise_type, r.prompt, r.user_answer, r.correct_answer,
       r.is_correct, r.response_time_ms, g.event_id, g.account_marker, g.progress_id, g.grade,
       g.session_id
FROM exercise_reviews AS r, practice_pending_local_grades AS g
WHERE 0;

CREATE TRIGGER trg_practice_local_grade_ingest
INSTEAD OF INSERT ON practice_local_grade_ingest
FOR EACH ROW
BEGIN
  INSERT INTO exercise_reviews (material_id, profile_id, exercise_type, prompt, user_answer, correct_answer, is_correct, response_time_ms)
  VALUES (NEW.material_id, NEW.profile_id, NEW.exercise_type, NEW.prompt, NEW.user_answer, NEW.correct_answer, NEW.is_correct, NEW.response_time_ms);

  INSERT INTO practice_pending_local_grades (event_id, account_marker, profile_id, progress_id, grade, session_id)
  VALUES (NEW.event_id, NEW.account_marker, NEW.profile_id, NEW.progress_id, NEW.grade, NEW.session_id);
END;

-- A step needs its owner and at least one waiting event; without one it is skipped, so a
-- step repeated after it was applied does nothing.
CREATE TRIGGER trg_practice_progress_step_owner
BEFORE INSERT ON practice_progress_steps
FOR EACH ROW
BEGIN
  SELECT RAISE(ABORT, 'Practice progress write rejected by account boundary')
  WHERE NOT EXISTS (SELECT 1 FROM exercise_progress WHERE id = NEW.progress_id)
     OR NOT (NOT EXISTS (SELECT 1 FROM sync_meta WHERE key = 'local_write_owner') OR (SELECT value FROM sync_meta WHERE key = 'local_write_owner') = NEW.account_marker);
  SELECT RAISE(IGNORE)
  WHERE NOT EXISTS (
    SELECT 1 FROM practice_progress_events
    WHERE session_id = NEW.session_id AND progress_id = NEW.progress_id
      AND account_marker = NEW.account_marker AND step_id IS NULL
  );
END;

-- The step: the lowest waiting grade; whether the material was due when the session started
-- (never reviewed, a review date that does not read, or one before the session's due_before;
-- a session that left no record counts as due); SM-2 with that grade when it was due or the
-- grade is below 3, with the interval capped at 36,500 days so that the review date always
-- reads; then the events are marked as taken. Every right-hand side of the SM-2 update reads
-- the row as it was before it.
CREATE TRIGGER trg_practice_progress_step_apply
AFTER INSERT ON practice_progress_steps
FOR EACH ROW
BEGIN
  UPDATE practice_progress_steps
  SET
    grade = (
      SELECT MIN(e.grade) FROM practice_progress_events AS e
      WHERE e.session_id = NEW.session_id AND e.progress_id = NEW.progress_id
        AND e.account_marker = NEW.account_marker AND e.step_id IS NULL
    ),
    due = (
      SELECT CASE
        WHEN p.next_review IS NULL OR julianday(p.next_review) IS NULL THEN 1
        WHEN s.due_before IS NULL OR julianday(s.due_before) IS NULL THEN 1
        WHEN julianday(p.next_review) < julianday(s.due_before) THEN 1
        ELSE 0
      END
      FROM exercise_progress AS p
      LEFT JOIN practice_sessions AS s ON s.session_id = NEW.session_id
      WHERE p.id = NEW.progress_id
    )
  WHERE id = NEW.id;

  UPDATE exercise_progress
  SET
    easiness = MAX(1.3, easiness + 0.1 - (5 - step.q) * (0.08 + (5 - step.q) * 0.02)),
    interval = MIN(36500, CASE
      WHEN step.q < 3 THEN 1
      WHEN repetitions = 0 THEN 1
      WHEN repetitions = 1 THEN 6
      ELSE CAST(ROUND(interval * easiness) AS INTEGER)
    END),
    repetitions = CASE WHEN step.q < 3 THEN 0 ELSE repetitions + 1 END,
    state = CASE
      WHEN state = 'suspended' THEN state
      WHEN step.q < 3 OR repetitions = 0 OR repetitions = 1
        OR CAST(ROUND(interval * easiness) AS INTEGER) < 7 THEN 'learning'
      WHEN CAST(ROUND(interval * easiness) AS INTEGER) <= 30 THEN 'reviewing'
      ELSE 'mature'
    END,
    last_review = strftime('%Y-%m-%dT%H:%M:%fZ', 'now'),
    next_review = strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '+' || MIN(36500, CASE
      WHEN step.q < 3 THEN 1
      WHEN repetitions = 0 THEN 1
      WHEN repetitions = 1 THEN 6
      ELSE CAST(ROUND(interval * easiness) AS INTEGER)
    END) || ' days'),
    sync_status = 'pending'
  FROM (SELECT grade AS q, due FROM practice_progress_steps WHERE id = NEW.id) AS step
  WHERE exercise_progress.id = NEW.progress_id
    AND step.q IS NOT NULL
    AND (step.due = 1 OR step.q < 3);

  UPDATE practice_progress_events
  SET step_id = NEW.id
  WHERE session_id = NEW.session_id AND progress_id = NEW.progress_id
    AND account_marker = NEW.account_marker AND step_id IS NULL;
END;

-- Rows whose interval outgrew every calendar lost their review date, and the queue read them
-- as due at every session: they get the capped interval and a date again.
UPDATE exercise_progress
SET
  interval = MIN(interval, 36500),
  next_review = strftime('%Y-%m-%dT%H:%M:%fZ', COALESCE(julianday(last_review), julianday('now')), '+' || MIN(interval, 36500) || ' days'),
  sync_status = 'pending'
WHERE interval > 36500
   OR (next_review IS NULL AND (last_review IS NOT NULL OR repetitions > 0 OR interval > 0));
