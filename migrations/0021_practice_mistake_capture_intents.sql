ALTER TABLE practice_attempt_commits ADD COLUMN capture_original TEXT;
ALTER TABLE practice_attempt_commits ADD COLUMN capture_result_json TEXT;
ALTER TABLE practice_attempt_commits ADD COLUMN capture_correction_id INTEGER;

-- json_valid(NULL) is 0 on this SQLite, so the validity test is limited to a
-- given payload; otherwise every commit without a capture would be refused.
CREATE TRIGGER trg_practice_attempt_capture_valid
BEFORE INSERT ON practice_attempt_commits
FOR EACH ROW WHEN
  (NEW.capture_original IS NULL) <> (NEW.capture_result_json IS NULL)
  OR (NEW.capture_original IS NOT NULL AND NEW.is_correct IS NOT 0)
  OR (NEW.capture_original IS NOT NULL AND TRIM(NEW.capture_original) = '')
  OR (NEW.capture_result_json IS NOT NULL AND json_valid(NEW.capture_result_json) = 0)
BEGIN
  SELECT RAISE(ABORT, 'Practice mistake capture payload is invalid');
END;

CREATE TRIGGER trg_practice_attempt_capture_immutable
BEFORE UPDATE OF capture_original, capture_result_json ON practice_attempt_commits
FOR EACH ROW WHEN
  NEW.capture_original IS NOT OLD.capture_original
  OR NEW.capture_result_json IS NOT OLD.capture_result_json
BEGIN
  SELECT RAISE(ABORT, 'Practice mistake capture intent is immutable');
END;

CREATE TRIGGER trg_practice_attempt_capture_ack_owner
BEFORE UPDATE OF capture_correction_id ON practice_attempt_commits
FOR EACH ROW WHEN NEW.capture_correction_id IS NOT OLD.capture_correction_id
BEGIN
  SELECT RAISE(ABORT, 'Practice mistake capture acknowledgement rejected by account boundary')
  WHERE OLD.capture_correction_id IS NOT NULL
     OR NEW.capture_correction_id IS NULL
     OR NOT EXISTS (
       SELECT 1 FROM practice_attempts AS a
       JOIN corrections AS c
         ON c.id = NEW.capture_correction_id
        AND c.profile_id = a.profile_id
        AND c.source_app = 'practice-judge'
        AND c.source_event_id = a.attempt_id
       WHERE a.attempt_id = NEW.attempt_id
         AND (NOT EXISTS (SELECT 1 FROM sync_meta WHERE key = 'local_write_owner') OR (SELECT value FROM sync_meta WHERE key = 'local_write_owner') = a.account_marker)
     );
END;
