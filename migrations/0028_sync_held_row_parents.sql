-- Held backend rows gain the parent a waiting row waits for (`parent_table`, `parent_id`: its
-- backend id), so that the row is asked for again only once that parent is here, and a third
-- state, 'conflict': a backend edit of a row whose change on this device is set aside as too large
-- to send, kept until that change goes. A held row leaves when it is stored, turns out unchanged
-- or nothing of this account's, is gone from the backend, or the account's data is wiped.
CREATE TABLE sync_held_rows_next (
  table_name TEXT NOT NULL,
  remote_id TEXT NOT NULL,
  state TEXT NOT NULL CHECK (state IN ('waiting', 'unfit', 'conflict')),
  reason TEXT NOT NULL DEFAULT '',
  schema_version INTEGER NOT NULL DEFAULT 0,
  parent_table TEXT,
  parent_id TEXT,
  PRIMARY KEY (table_name, remote_id)
);

INSERT INTO sync_held_rows_next (table_name, remote_id, state, reason, schema_version)
SELECT table_name, remote_id, state, reason, schema_version FROM sync_held_rows;

DROP TABLE sync_held_rows;
ALTER TABLE sync_held_rows_next RENAME TO sync_held_rows;
