ALTER TABLE llm_requests ADD COLUMN profile_id INTEGER REFERENCES language_profiles(id);

CREATE INDEX idx_llm_requests_profile_created ON llm_requests(profile_id, created_at);
