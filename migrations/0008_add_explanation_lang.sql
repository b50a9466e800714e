ALTER TABLE language_profiles ADD COLUMN explanation_lang TEXT NOT NULL DEFAULT '';

UPDATE language_profiles SET explanation_lang = lang_code WHERE explanation_lang = '';
