UPDATE exercise_materials
SET sentences = REPLACE(sentences, '"ru":', '"translation":')
WHERE INSTR(sentences, '"ru":') > 0;
