DROP TABLE practice_reviews;
DROP TABLE practice_cards;

CREATE TABLE exercise_materials (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  profile_id INTEGER NOT NULL REFERENCES language_profiles(id),
  source_type TEXT NOT NULL CHECK (source_type IN ('correction_error', 'vocabulary_gap')),
  source_id INTEGER NOT NULL,
  pattern TEXT NOT NULL,
  sentences TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE exercise_progress (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  profile_id INTEGER NOT NULL REFERENCES language_profiles(id),
  material_id INTEGER NOT NULL REFERENCES exercise_materials(id) ON DELETE CASCADE,
  state TEXT NOT NULL DEFAULT 'new' CHECK (state IN ('new', 'learning', 'reviewing', 'mature', 'suspended')),
  easiness REAL NOT NULL DEFAULT 2.5,
  interval INTEGER NOT NULL DEFAULT 0,
  repetitions INTEGER NOT NULL DEFAULT 0,
  next_review TEXT,
  last_review TEXT,
  UNIQUE (material_id)
);

CREATE TABLE exercise_reviews (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  material_id INTEGER NOT NULL REFERENCES exercise_materials(id) ON DELETE CASCADE,
  profile_id INTEGER NOT NULL REFERENCES language_profiles(id),
  exercise_type TEXT NOT NULL CHECK (exercise_type IN ('translate', 'fix', 'fill_gap', 'word_order', 'error_replay')),
  prompt TEXT NOT NULL,
  user_answer TEXT NOT NULL,
  correct_answer TEXT NOT NULL,
  is_correct INTEGER NOT NULL DEFAULT 0,
  response_time_ms INTEGER NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE INDEX idx_exercise_materials_profile ON exercise_materials(profile_id);
CREATE INDEX idx_exercise_materials_source ON exercise_materials(source_type, source_id);
CREATE INDEX idx_exercise_progress_review ON exercise_progress(next_review);
CREATE INDEX idx_exercise_progress_state ON exercise_progress(state);
