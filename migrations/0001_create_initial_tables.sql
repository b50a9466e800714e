CREATE TABLE language_profiles (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  lang_code TEXT NOT NULL,
  level TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE corrections (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  profile_id INTEGER NOT NULL REFERENCES language_profiles(id),
  original TEXT NOT NULL,
  corrected TEXT NOT NULL,
  perceived TEXT NOT NULL,
  confidence REAL NOT NULL,
  source_app TEXT,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE correction_errors (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  correction_id INTEGER NOT NULL REFERENCES corrections(id) ON DELETE CASCADE,
  original_fragment TEXT NOT NULL,
  fixed_fragment TEXT NOT NULL,
  category TEXT NOT NULL CHECK (category IN ('grammar', 'word-choice', 'style', 'meaning')),
  explanation TEXT NOT NULL
);

CREATE TABLE vocabulary_gaps (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  profile_id INTEGER NOT NULL REFERENCES language_profiles(id),
  query_text TEXT NOT NULL,
  query_lang TEXT NOT NULL,
  translation TEXT NOT NULL,
  target_lang TEXT NOT NULL,
  context TEXT,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE practice_cards (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  profile_id INTEGER NOT NULL REFERENCES language_profiles(id),
  source_type TEXT NOT NULL CHECK (source_type IN ('correction', 'vocabulary_gap')),
  source_id INTEGER NOT NULL,
  card_type TEXT NOT NULL CHECK (card_type IN ('error_replay', 'fill_gap', 'pattern_drill', 'translation')),
  front TEXT NOT NULL,
  back TEXT NOT NULL,
  state TEXT NOT NULL DEFAULT 'new',
  easiness REAL NOT NULL DEFAULT 2.5,
  interval INTEGER NOT NULL DEFAULT 0,
  repetitions INTEGER NOT NULL DEFAULT 0,
  next_review TEXT,
  last_review TEXT,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE practice_reviews (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  card_id INTEGER NOT NULL REFERENCES practice_cards(id) ON DELETE CASCADE,
  rating TEXT NOT NULL CHECK (rating IN ('again', 'hard', 'good', 'easy')),
  response_time_ms INTEGER NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE INDEX idx_corrections_profile ON corrections(profile_id);
CREATE INDEX idx_corrections_created ON corrections(created_at);
CREATE INDEX idx_correction_errors_correction ON correction_errors(correction_id);
CREATE INDEX idx_correction_errors_category ON correction_errors(category);
