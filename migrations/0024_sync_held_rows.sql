-- Backend rows this device could not store yet, kept until they are stored: rows waiting for a
-- parent that has not arrived ('waiting'), and rows that do not fit this schema ('unfit', with the
-- reason and the schema version they were judged under). A pull cursor passes such a row only in
-- the transaction that writes it here; an entry is removed only when its row is stored.
CREATE TABLE sync_held_rows (
  table_name TEXT NOT NULL,
  remote_id TEXT NOT NULL,
  state TEXT NOT NULL CHECK (state IN ('waiting', 'unfit')),
  reason TEXT NOT NULL DEFAULT '',
  schema_version INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (table_name, remote_id)
);

-- Local rows the push set aside as too large to send, for the version (updated_at) that was too
-- large: a later edit of the row makes it a candidate again.
CREATE TABLE sync_unsent_rows (
  table_name TEXT NOT NULL,
  local_id INTEGER NOT NULL,
  updated_at TEXT,
  reason TEXT NOT NULL,
  PRIMARY KEY (table_name, local_id)
);

-- The lists kept so far as JSON in sync_meta come over whole, so nothing remembered is lost.
INSERT OR IGNORE INTO sync_held_rows (table_name, remote_id, state)
SELECT substr(m.key, 14), j.value, 'waiting'
FROM sync_meta m, json_each(CASE WHEN json_valid(m.value) THEN m.value ELSE '[]' END) j
WHERE substr(m.key, 1, 13) = 'pull_waiting:'
  AND CASE WHEN json_valid(m.value) THEN json_type(m.value) END = 'array' AND j.type = 'text' AND j.value <> '';

INSERT OR IGNORE INTO sync_held_rows (table_name, remote_id, state, reason, schema_version)
SELECT substr(m.key, 14), json_extract(j.value, '$.id'), 'unfit',
       COALESCE(CASE WHEN json_type(j.value, '$.reason') = 'text'
                     THEN json_extract(j.value, '$.reason') END, ''),
       COALESCE(CASE WHEN json_type(j.value, '$.schema') = 'integer'
                     THEN json_extract(j.value, '$.schema') END, 0)
FROM sync_meta m, json_each(CASE WHEN json_valid(m.value) THEN m.value ELSE '[]' END) j
WHERE substr(m.key, 1, 13) = 'pull_skipped:'
  AND CASE WHEN json_valid(m.value) THEN json_type(m.value) END = 'array' AND j.type = 'object'
  AND json_type(j.value, '$.id') = 'text' AND json_extract(j.value, '$.id') <> '';

DELETE FROM sync_meta WHERE substr(key, 1, 13) IN ('pull_waiting:', 'pull_skipped:');
