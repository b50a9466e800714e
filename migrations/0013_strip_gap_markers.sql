UPDATE vocabulary_gaps
SET query_text = REPLACE(REPLACE(query_text, '{', ''), '}', '')
WHERE INSTR(query_text, '{') > 0 OR INSTR(query_text, '}') > 0;
