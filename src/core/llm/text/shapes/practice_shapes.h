#pragma once

// The answer shapes of the learning side: practice material generation, the explanation of
// changes (teaching notes), answer judging and the vocabulary batch translation; and the compose
// answer (braced gaps resolved).

#include <string>
#include <string_view>

#include "core/llm/text/shapes/shape.h"

namespace quorvo::llm::text {

// Text that, trimmed, has 1 to 250 characters, a letter or digit, no line break, and ends with
// . ! ? or … optionally followed by closing quotes or a parenthesis.
bool isExampleSentence(std::string_view text);

// One explained change. Reading it keeps `example` and `exampleTranslation`, trimmed, only when
// both are example sentences; otherwise both are dropped.
shape::Shape teachingNoteShape();

shape::ResponseShape exerciseMaterialsShape();
shape::ResponseShape explanationShape();  // {teachingFeedback: 1 to 8 notes}
// The judge's answer, checked against the learner's answer: annotations must quote it.
shape::ResponseShape judgeShape(std::string learnerAnswer);
shape::ResponseShape vocabBatchShape();
shape::ResponseShape composeResultShape();

}  // namespace quorvo::llm::text
