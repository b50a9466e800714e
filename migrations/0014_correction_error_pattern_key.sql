ALTER TABLE correction_errors ADD COLUMN pattern_key TEXT;

CREATE INDEX idx_correction_errors_pattern_key ON correction_errors(pattern_key);
