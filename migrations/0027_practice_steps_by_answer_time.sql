-- A session's step takes the grade of the material's first answer, and an answer that reaches
-- the session after its step (a card face resumed after a failed save, a run killed between the
-- end and its last write) is judged by when it was given, not by when it arrived: answered
-- before the answer the step used, it takes that answer's place and the step is made again from
-- the schedule it started from; answered after, it is only marked as taken. So the answers of
-- one material give one schedule in whatever order they are written.
--
-- Review dates are dates of the learner's calendar: an interval of N days means due from the
-- start of the local date N days after the step. SQL does not know the learner's time zone, so
-- the program computes the dates of a step and hands them in with it.

-- reviewed_at: when the step was made; the schedule counts from it.
-- pass_interval: the interval a passing grade gives (practice_pass_intervals when stepped).
-- review_after_pass, review_after_lapse: the next review for a passing and a failing grade.
-- event_id: the answer whose grade the step took.
-- before_*: the schedule as it was before the step, to make the step again from.
-- schedule_after: the schedule the step left, as a JSON array of its columns; a step is made
-- again only while the material still has it, so an older answer never undoes a later review,
-- a suspension or a synchronised change.
-- Steps made before this migration kept none of these; an answer reaching one is only marked.
ALTER TABLE practice_progress_steps ADD COLUMN reviewed_at TEXT;
ALTER TABLE practice_progress_steps ADD COLUMN pass_interval INTEGER;
ALTER TABLE practice_progress_steps ADD COLUMN review_after_pass TEXT;
ALTER TABLE practice_progress_steps ADD COLUMN review_after_lapse TEXT;
ALTER TABLE practice_progress_steps ADD COLUMN event_id TEXT;
ALTER TABLE practice_progress_steps ADD COLUMN before_easiness REAL;
ALTER TABLE practice_progress_steps ADD COLUMN before_interval INTEGER;
ALTER TABLE practice_progress_steps ADD COLUMN before_repetitions INTEGER;
ALTER TABLE practice_progress_steps ADD COLUMN before_state TEXT;
ALTER TABLE practice_progress_steps ADD COLUMN before_last_review TEXT;
ALTER TABLE practice_progress_steps ADD COLUMN before_next_review TEXT;
ALTER TABLE practice_progress_steps ADD COLUMN schedule_after TEXT;

-- The interval that a passing grade gives a progress row as it is now: 1 day, then 6, then the
-- interval times the easiness, capped at 36,500 days so that the review date always reads. The
-- program reads it to put that date in the learner's calendar, and the step checks that it did.
CREATE VIEW practice_pass_intervals AS
SELECT id AS progress_id,
       MIN(36500, CASE
         WHEN repetitions = 0 THEN 1
         WHEN repetitions = 1 THEN 6
         ELSE CAST(ROUND(interval * easiness) AS INTEGER)
       END) AS pass_interval
FROM exercise_progress;

-- A step needs its owner, its review dates computed from the row as it is, and at least one
-- waiting event; without an event it is skipped, so a step repeated after it was applied does
-- nothing. When the session already stepped the material, the first waiting answer (by answer
-- time, then by the order answers were written) takes the step's place if it was given before
-- the step's answer and the material still has the step's schedule; either
-- way the waiting events are marked as taken by that step and no second step is written.
DROP TRIGGER trg_practice_progress_step_owner;
CREATE TRIGGER trg_practice_progress_step_owner
BEFORE INSERT ON practice_progress_steps
FOR EACH ROW
BEGIN
  SELECT RAISE(ABORT, 'Practice progress write rejected by account boundary')
  WHERE NOT EXISTS (SELECT 1 FROM exercise_progress WHERE id = NEW.progress_id)
     OR NOT (NOT EXISTS (SELECT 1 FROM sync_meta WHERE key = 'local_write_owner') OR (SELECT value FROM sync_meta WHERE key = 'local_write_owner') = NEW.account_marker);
  SELECT RAISE(ABORT, 'Practice progress step needs the review dates of its schedule')
  WHERE NEW.reviewed_at IS NULL OR NEW.review_after_pass IS NULL OR NEW.review_after_lapse IS NULL
     OR NEW.pass_interval IS NOT (
       SELECT pass_interval FROM practice_pass_intervals WHERE progress_id = NEW.progress_id
     );
  SELECT RAISE(IGNORE)
  WHERE NOT EXISTS (
    SELECT 1 FROM practice_progress_events
    WHERE session_id = NEW.session_id AND progress_id = NEW.progress_id
      AND account_marker = NEW.account_marker AND step_id IS NULL
  );

  UPDATE practice_progress_steps
  SET grade = late.grade, event_id = late.event_id
  FROM (
    SELECT e.grade, e.event_id, coalesce(e.answered_at, e.created_at) AS at, e.rowid AS n
    FROM practice_progress_events AS e
    WHERE e.session_id = NEW.session_id AND e.progress_id = NEW.progress_id
      AND e.account_marker = NEW.account_marker AND e.step_id IS NULL
    ORDER BY coalesce(e.answered_at, e.created_at), e.rowid LIMIT 1
  ) AS late
  WHERE practice_progress_steps.id = (
      SELECT s.id FROM practice_progress_steps AS s
      WHERE s.session_id = NEW.session_id AND s.progress_id = NEW.progress_id
        AND s.account_marker = NEW.account_marker
      ORDER BY s.id LIMIT 1
    )
    AND practice_progress_steps.before_easiness IS NOT NULL
    AND (late.at, late.n) < (
      SELECT coalesce(u.answered_at, u.created_at), u.rowid
      FROM practice_progress_events AS u
      WHERE u.event_id = practice_progress_steps.event_id
    )
    AND (
      SELECT json_array(p.easiness, p.interval, p.repetitions, p.state, p.last_review, p.next_review)
      FROM exercise_progress AS p WHERE p.id = NEW.progress_id
    ) = practice_progress_steps.schedule_after;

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

-- The step: the first waiting answer (by answer time, then written order), whether the material was
-- due (a step that does not say counts as due) and the schedule before it; setting its grade
-- applies it. Then the events are marked as taken.
DROP TRIGGER trg_practice_progress_step_apply;
CREATE TRIGGER trg_practice_progress_step_apply
AFTER INSERT ON practice_progress_steps
FOR EACH ROW
BEGIN
  UPDATE practice_progress_steps
  SET
    due = coalesce(NEW.due, 1),
    event_id = first.event_id,
    grade = first.grade,
    before_easiness = p.easiness,
    before_interval = p.interval,
    before_repetitions = p.repetitions,
    before_state = p.state,
    before_last_review = p.last_review,
    before_next_review = p.next_review
  FROM (
    SELECT e.event_id, e.grade FROM practice_progress_events AS e
    WHERE e.session_id = NEW.session_id AND e.progress_id = NEW.progress_id
      AND e.account_marker = NEW.account_marker AND e.step_id IS NULL
    ORDER BY coalesce(e.answered_at, e.created_at), e.rowid LIMIT 1
  ) AS first, exercise_progress AS p
  WHERE practice_progress_steps.id = NEW.id AND p.id = NEW.progress_id;

  UPDATE practice_progress_events
  SET step_id = NEW.id
  WHERE session_id = NEW.session_id AND progress_id = NEW.progress_id
    AND account_marker = NEW.account_marker AND step_id IS NULL;
END;

-- A step's grade, first set or taken over by an earlier answer, makes the schedule from the one
-- before the step: SM-2 with that grade when the material was due or the grade is below 3, with
-- the review dates the step was given; else the schedule before the step, unchanged. The
-- schedule it leaves is kept with the step.
CREATE TRIGGER trg_practice_progress_step_schedule
AFTER UPDATE OF grade ON practice_progress_steps
FOR EACH ROW
WHEN NEW.grade IS NOT NULL AND NEW.before_easiness IS NOT NULL
BEGIN
  UPDATE exercise_progress
  SET
    easiness = CASE WHEN NEW.due = 1 OR NEW.grade < 3
      THEN MAX(1.3, NEW.before_easiness + 0.1 - (5 - NEW.grade) * (0.08 + (5 - NEW.grade) * 0.02))
      ELSE NEW.before_easiness END,
    interval = CASE
      WHEN NOT (NEW.due = 1 OR NEW.grade < 3) THEN NEW.before_interval
      WHEN NEW.grade < 3 THEN 1
      ELSE NEW.pass_interval
    END,
    repetitions = CASE
      WHEN NOT (NEW.due = 1 OR NEW.grade < 3) THEN NEW.before_repetitions
      WHEN NEW.grade < 3 THEN 0
      ELSE NEW.before_repetitions + 1
    END,
    state = CASE
      WHEN NOT (NEW.due = 1 OR NEW.grade < 3) THEN NEW.before_state
      WHEN NEW.before_state = 'suspended' THEN NEW.before_state
      WHEN NEW.grade < 3 OR NEW.pass_interval < 7 THEN 'learning'
      WHEN NEW.pass_interval <= 30 THEN 'reviewing'
      ELSE 'mature'
    END,
    last_review = CASE WHEN NEW.due = 1 OR NEW.grade < 3
      THEN NEW.reviewed_at ELSE NEW.before_last_review END,
    next_review = CASE
      WHEN NOT (NEW.due = 1 OR NEW.grade < 3) THEN NEW.before_next_review
      WHEN NEW.grade < 3 THEN NEW.review_after_lapse
      ELSE NEW.review_after_pass
    END,
    sync_status = 'pending'
  WHERE id = NEW.progress_id
    AND (NEW.due = 1 OR NEW.grade < 3
      OR json_array(easiness, interval, repetitions, state, last_review, next_review)
        IS NOT json_array(NEW.before_easiness, NEW.before_interval, NEW.before_repetitions,
                          NEW.before_state, NEW.before_last_review, NEW.before_next_review));

  UPDATE practice_progress_steps
  SET schedule_after = (
    SELECT json_array(p.easiness, p.interval, p.repetitions, p.state, p.last_review, p.next_review)
    FROM exercise_progress AS p WHERE p.id = NEW.progress_id
  )
  WHERE id = NEW.id;
END;
