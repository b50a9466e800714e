-- The trigger refers to correction_errors, which would make the rename fail.
DROP TRIGGER ingest_correction_event;
DROP VIEW correction_ingest;

CREATE TABLE correction_errors_new (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  correction_id INTEGER NOT NULL REFERENCES corrections(id) ON DELETE CASCADE,
  original_fragment TEXT NOT NULL,
  fixed_fragment TEXT NOT NULL,
  category TEXT NOT NULL CHECK (category IN ('grammar', 'word-choice', 'style', 'meaning', 'punctuation')),
  explanation TEXT NOT NULL,
  updated_at TEXT,
  sync_status TEXT NOT NULL DEFAULT 'pending',
  remote_id TEXT UNIQUE,
  pattern_key TEXT
);

INSERT INTO correction_errors_new (id, correction_id, original_fragment, fixed_fragment, category, explanation, updated_at, sync_status, remote_id, pattern_key)
SELECT id, correction_id, original_fragment, fixed_fragment, category, explanation, updated_at, sync_status, remote_id, pattern_key
FROM correction_errors;

-- Ids are never reused: the new table continues the old sequence, which may
-- lie above the highest id still present.
DELETE FROM sqlite_sequence WHERE name = 'correction_errors_new';
INSERT INTO sqlite_sequence (name, seq) SELECT 'correction_errors_new', seq FROM sqlite_sequence WHERE name = 'correction_errors';

DROP TABLE correction_errors;
ALTER TABLE correction_errors_new RENAME TO correction_errors;

CREATE INDEX idx_correction_errors_correction ON correction_errors(correction_id);
CREATE INDEX idx_correction_errors_category ON correction_errors(category);
CREATE INDEX idx_correction_errors_pattern_key ON correction_errors(pattern_key);

CREATE TRIGGER trg_correction_errors_set_updated_at
AFTER INSERT ON correction_errors
FOR EACH ROW WHEN NEW.updated_at IS NULL
BEGIN
  UPDATE correction_errors SET updated_at = datetime('now') WHERE id = NEW.id;
END;

CREATE TRIGGER trg_correction_errors_touch_updated_at
AFTER UPDATE ON correction_errors
FOR EACH ROW WHEN NEW.updated_at = OLD.updated_at
BEGIN
  UPDATE correction_errors SET updated_at = datetime('now') WHERE id = NEW.id;
END;

CREATE VIEW correction_ingest AS
SELECT
  NULL AS profile_id,
  NULL AS original,
  NULL AS corrected,
  NULL AS perceived,
  NULL AS confidence,
  NULL AS source_app,
  NULL AS source_event_id,
  NULL AS owner_marker,
  NULL AS errors_json,
  NULL AS suggestions_json
WHERE 0;

CREATE TRIGGER ingest_correction_event
INSTEAD OF INSERT ON correction_ingest
FOR EACH ROW WHEN NOT EXISTS (
  SELECT 1 FROM corrections
  WHERE profile_id = NEW.profile_id
    AND source_app = NEW.source_app
    AND source_event_id = NEW.source_event_id
)
BEGIN
  SELECT RAISE(ABORT, 'Correction write rejected by account boundary')
  WHERE NOT EXISTS (SELECT 1 FROM language_profiles WHERE id = NEW.profile_id)
     OR EXISTS (
       SELECT 1 FROM sync_meta
       WHERE key = 'local_write_owner' AND value IS NOT NEW.owner_marker
     );

  INSERT INTO corrections (profile_id, original, corrected, perceived, confidence, source_app, source_event_id, remote_id)
  VALUES (NEW.profile_id, NEW.original, NEW.corrected, NEW.perceived, NEW.confidence, NEW.source_app, NEW.source_event_id, NEW.source_event_id);

  INSERT INTO correction_errors (correction_id, original_fragment, fixed_fragment, category, explanation, pattern_key, remote_id)
  SELECT
    (SELECT id FROM corrections
     WHERE profile_id = NEW.profile_id AND source_app = NEW.source_app AND source_event_id = NEW.source_event_id),
    json_extract(e.value, '$.original'),
    json_extract(e.value, '$.fixed'),
    json_extract(e.value, '$.category'),
    json_extract(e.value, '$.explanation'),
    json_extract(e.value, '$.patternKey'),
    json_extract(e.value, '$.remoteId')
  FROM json_each(NEW.errors_json) AS e
  ORDER BY e.key;

  INSERT INTO correction_suggestions (correction_id, text, remote_id)
  SELECT
    (SELECT id FROM corrections
     WHERE profile_id = NEW.profile_id AND source_app = NEW.source_app AND source_event_id = NEW.source_event_id),
    json_extract(s.value, '$.text'),
    json_extract(s.value, '$.remoteId')
  FROM json_each(NEW.suggestions_json) AS s
  ORDER BY s.key;
END;
