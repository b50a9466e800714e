ALTER TABLE exercise_materials ADD COLUMN kind TEXT NOT NULL DEFAULT 'sentence' CHECK (kind IN ('sentence', 'card'));

CREATE TABLE exercise_reviews_new (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  material_id INTEGER NOT NULL REFERENCES exercise_materials(id) ON DELETE CASCADE,
  profile_id INTEGER NOT NULL REFERENCES language_profiles(id),
  exercise_type TEXT NOT NULL CHECK (exercise_type IN ('translate', 'fix', 'fill_gap', 'word_order', 'error_replay', 'word_card')),
  prompt TEXT NOT NULL,
  user_answer TEXT NOT NULL,
  correct_answer TEXT NOT NULL,
  is_correct INTEGER NOT NULL DEFAULT 0,
  response_time_ms INTEGER NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT,
  sync_status TEXT NOT NULL DEFAULT 'pending',
  remote_id TEXT
);

INSERT INTO exercise_reviews_new (id, material_id, profile_id, exercise_type, prompt, user_answer, correct_answer, is_correct, response_time_ms, created_at, updated_at, sync_status, remote_id)
SELECT id, material_id, profile_id, exercise_type, prompt, user_answer, correct_answer, is_correct, response_time_ms, created_at, updated_at, sync_status, remote_id
FROM exercise_reviews;

-- Ids are never reused: the new table continues the old sequence, which may
-- lie above the highest id still present.
DELETE FROM sqlite_sequence WHERE name = 'exercise_reviews_new';
INSERT INTO sqlite_sequence (name, seq) SELECT 'exercise_reviews_new', seq FROM sqlite_sequence WHERE name = 'exercise_reviews';

DROP TABLE exercise_reviews;
ALTER TABLE exercise_reviews_new RENAME TO exercise_reviews;

CREATE TRIGGER trg_exercise_reviews_set_updated_at
AFTER INSERT ON exercise_reviews
FOR EACH ROW WHEN NEW.updated_at IS NULL
BEGIN
  UPDATE exercise_reviews SET updated_at = datetime('now') WHERE id = NEW.id;
END;

CREATE TRIGGER trg_exercise_reviews_touch_updated_at
AFTER UPDATE ON exercise_reviews
FOR EACH ROW WHEN NEW.updated_at = OLD.updated_at
BEGIN
  UPDATE exercise_reviews SET updated_at = datetime('now') WHERE id = NEW.id;
END;
