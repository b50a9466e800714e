-- A session's step takes the grade of the material's first answer in that session: the answers
-- after it come after feedback on the same material and say what the learner relearned, not
-- what they recalled, so the number of exercises drawn no longer weighs on the schedule. The
-- caller decides whether the material was due and says so in the step. A grade that reaches a
-- material its session already stepped folds into that step instead of stepping again.

-- When the answer was given: a settled attempt's journaling time, a local grade's waiting
-- time. Steps order a session's answers by it.
ALTER TABLE practice_progress_events ADD COLUMN answered_at TEXT;

UPDATE practice_progress_events
SET answered_at = coalesce(
  (SELECT a.created_at FROM practice_attempts AS a WHERE a.attempt_id = practice_progress_events.event_id),
  created_at);

DROP TRIGGER trg_practice_attempt_apply_progress;
CREATE TRIGGER trg_practice_attempt_apply_progress
AFTER INSERT ON practice_attempt_progress
FOR EACH ROW
BEGIN
  INSERT INTO practice_progress_events (event_id, account_marker, progress_id, grade, session_id, answered_at)
  SELECT a.attempt_id, a.account_marker, a.progress_id, NEW.grade, a.session_id, a.created_at
  FROM practice_attempts AS a
  WHERE a.attempt_id = NEW.attempt_id;

  UPDATE practice_attempts
  SET status = 'settled', updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
  WHERE attempt_id = NEW.attempt_id;
END;

-- A local grade's event takes its answer time from the waiting grade before that goes.
DROP TRIGGER trg_practice_progress_event_clears_local_grade;
CREATE TRIGGER trg_practice_progress_event_clears_local_grade
AFTER INSERT ON practice_progress_events
FOR EACH ROW
BEGIN
  UPDATE practice_progress_events
  SET answered_at = coalesce(
    (SELECT g.created_at FROM practice_pending_local_grades AS g WHERE g.event_id = NEW.event_id),
    NEW.created_at)
  WHERE event_id = NEW.event_id AND answered_at IS NULL;

  DELETE FROM practice_pending_local_grades WHERE event_id = NEW.event_id;
END;

-- A step needs its owner and at least one waiting event; without one it is skipped, so a step
-- repeated after it was applied does nothing. When the session already stepped the material
-- (a card resumed after the end, a run killed between its end and its last write), the waiting
-- events fold into that step: if it passed and the first of them failed, the material lapses
-- (learning again, due tomorrow; its easiness moved once this session already and stays);
-- otherwise they are only marked as taken. Either way no second step is written.
DROP TRIGGER trg_practice_progress_step_owner;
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

  UPDATE exercise_progress
  SET
    interval = 1,
    repetitions = 0,
    state = CASE WHEN state = 'suspended' THEN state ELSE 'learning' END,
    last_review = strftime('%Y-%m-%dT%H:%M:%fZ', 'now'),
    next_review = strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '+1 days'),
    sync_status = 'pending'
  WHERE id = NEW.progress_id
    AND (
      SELECT s.grade FROM practice_progress_steps AS s
      WHERE s.session_id = NEW.session_id AND s.progress_id = NEW.progress_id
        AND s.account_marker = NEW.account_marker
      ORDER BY s.id LIMIT 1
    ) >= 3
    AND (
      SELECT e.grade FROM practice_progress_events AS e
      WHERE e.session_id = NEW.session_id AND e.progress_id = NEW.progress_id
        AND e.account_marker = NEW.account_marker AND e.step_id IS NULL
      ORDER BY coalesce(e.answered_at, e.created_at), e.rowid LIMIT 1
    ) < 3;

  UPDATE practice_progress_events
  SET step_id = (
    SELECT s.id FROM practice_progress_steps AS s
    WHERE s.session_id = NEW.session_id AND s.progress_id = NEW.progress_id
      AND s.account_marker = NEW.account_marker
    ORDER BY s.id LIMIT 1
  )
  WHERE session_id = NEW.session_id AND progress_id = NEW.progress_id
    AND account_marker = NEW.account_marker AND step_id IS NULL
    AND EXISTS (
      SELECT 1 FROM practice_progress_steps AS s
      WHERE s.session_id = NEW.session_id AND s.progress_id = NEW.progress_id
        AND s.account_marker = NEW.account_marker
    );

  SELECT RAISE(IGNORE)
  WHERE EXISTS (
    SELECT 1 FROM practice_progress_steps AS s
    WHERE s.session_id = NEW.session_id AND s.progress_id = NEW.progress_id
      AND s.account_marker = NEW.account_marker
  );
END;

-- The step: the grade of the first waiting answer; SM-2 with it when the material was due (a
-- step that does not say counts as due) or the grade is below 3, with the interval capped at
-- 36,500 days so that the review date always reads; then the events are marked as taken. Every
-- right-hand side of the SM-2 update reads the row as it was before it.
DROP TRIGGER trg_practice_progress_step_apply;
CREATE TRIGGER trg_practice_progress_step_apply
AFTER INSERT ON practice_progress_steps
FOR EACH ROW
BEGIN
  UPDATE practice_progress_steps
  SET
    grade = (
      SELECT e.grade FROM practice_progress_events AS e
      WHERE e.session_id = NEW.session_id AND e.progress_id = NEW.progress_id
        AND e.account_marker = NEW.account_marker AND e.step_id IS NULL
      ORDER BY coalesce(e.answered_at, e.created_at), e.rowid LIMIT 1
    ),
    due = coalesce(NEW.due, 1)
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

-- A row that was reviewed but kept no review time got the time of an earlier upgrade plus its
-- interval as its next review, as if it had been reviewed then. Nobody knows when it was; it
-- is due now, so that the learner's next answer sets a date that means something.
UPDATE exercise_progress
SET next_review = strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), sync_status = 'pending'
WHERE last_review IS NULL AND (repetitions > 0 OR interval > 0);
