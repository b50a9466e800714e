ALTER TABLE corrections ADD COLUMN source_event_id TEXT;

CREATE UNIQUE INDEX idx_correction_source_event
ON corrections(profile_id, source_app, source_event_id)
WHERE source_event_id IS NOT NULL;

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
