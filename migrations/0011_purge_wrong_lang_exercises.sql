-- Material generated for these profiles was written in the wrong language;
-- practice generates it again.
DELETE FROM exercise_materials
WHERE profile_id IN (SELECT id FROM language_profiles WHERE lang_code NOT LIKE 'en%');
