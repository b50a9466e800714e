-- An error whose fragments differ only by final punctuation and letter case
-- teaches nothing.
DELETE FROM correction_errors
WHERE LOWER(RTRIM(original_fragment, '.!?,;:')) = LOWER(RTRIM(fixed_fragment, '.!?,;:'));
