CREATE TABLE exercise_source_quarantine (
  profile_id INTEGER NOT NULL REFERENCES language_profiles(id) ON DELETE CASCADE,
  source_type TEXT NOT NULL CHECK (source_type IN ('correction_error', 'vocabulary_gap')),
  source_id INTEGER NOT NULL,
  expires_at TEXT NOT NULL,
  PRIMARY KEY (profile_id, source_type, source_id)
);

CREATE INDEX idx_exercise_source_quarantine_expiry ON exercise_source_quarantine(profile_id, expires_at);

-- A sentence pair whose incorrect and correct text agree up to blanks and
-- letter case cannot be practised. Material that is not a valid JSON array
-- is left alone, and an element that is not an object is never a no-op.
CREATE TEMP TABLE noop_cleanup_pairs AS
WITH RECURSIVE
  pairs(material_id, pos, element, incorrect_text, correct_text) AS (
    SELECT
      m.id,
      e.key,
      CASE e.type
        WHEN 'object' THEN e.value
        WHEN 'array' THEN e.value
        WHEN 'text' THEN json_quote(e.value)
        WHEN 'true' THEN 'true'
        WHEN 'false' THEN 'false'
        WHEN 'null' THEN 'null'
        ELSE CAST(e.value AS TEXT)
      END,
      LOWER(TRIM(REPLACE(REPLACE(REPLACE(REPLACE(
        CASE WHEN e.type = 'object' THEN json_extract(e.value, '$.incorrect') END,
        char(9), ' '), char(10), ' '), char(13), ' '), char(12), ' '), ' ')),
      LOWER(TRIM(REPLACE(REPLACE(REPLACE(REPLACE(
        CASE WHEN e.type = 'object' THEN json_extract(e.value, '$.correct') END,
        char(9), ' '), char(10), ' '), char(13), ' '), char(12), ' '), ' '))
    FROM exercise_materials AS m,
      json_each(CASE WHEN json_valid(m.sentences) THEN m.sentences ELSE '[]' END) AS e
    WHERE m.kind = 'sentence'
      AND json_valid(m.sentences)
      AND json_type(CASE WHEN json_valid(m.sentences) THEN m.sentences ELSE 'null' END) = 'array'
  ),
  squeezed(material_id, pos, element, incorrect_text, correct_text) AS (
    SELECT material_id, pos, element, incorrect_text, correct_text FROM pairs
    UNION ALL
    SELECT material_id, pos, element,
      REPLACE(incorrect_text, '  ', ' '),
      REPLACE(correct_text, '  ', ' ')
    FROM squeezed
    WHERE INSTR(incorrect_text, '  ') > 0 OR INSTR(correct_text, '  ') > 0
  )
SELECT
  material_id,
  pos,
  element,
  (incorrect_text IS NOT NULL AND incorrect_text = correct_text) AS is_noop
FROM squeezed
WHERE COALESCE(INSTR(incorrect_text, '  '), 0) = 0
  AND COALESCE(INSTR(correct_text, '  '), 0) = 0;

UPDATE exercise_materials
SET
  sentences = (
    SELECT json_group_array(json(ordered.element))
    FROM (
      SELECT element FROM noop_cleanup_pairs
      WHERE material_id = exercise_materials.id AND is_noop = 0
      ORDER BY pos
    ) AS ordered
  ),
  sync_status = 'pending'
WHERE id IN (SELECT material_id FROM noop_cleanup_pairs WHERE is_noop = 1)
  AND id IN (SELECT material_id FROM noop_cleanup_pairs WHERE is_noop = 0);

DELETE FROM exercise_materials
WHERE id IN (SELECT material_id FROM noop_cleanup_pairs WHERE is_noop = 1)
  AND id NOT IN (SELECT material_id FROM noop_cleanup_pairs WHERE is_noop = 0);

DROP TABLE noop_cleanup_pairs;
