#pragma once

// When a material is due, said once for the queue, the session record and the schedule step.
// A practice day is a local calendar day: material is due for a session when it was never
// reviewed, its review date does not read, or that date falls before the first instant of the
// next local day. An interval of N days likewise means due from the first instant of the local
// date N days on, so "tomorrow" is the learner's next date whatever the clocks do tonight. Days
// are found with the C library's local time of the process's time zone, so a night on which a
// zone skips its midnight ends when the next date begins, not an hour before.

#include <chrono>
#include <ctime>
#include <string>
#include <string_view>

namespace quorvo::practice {

// The first instant whose local date is `days` (1 or more) dates after the local date of `now`,
// as UTC text with milliseconds ("2026-03-28T22:00:00.000Z"), the form every stored date of
// practice has.
std::string practiceDayStart(std::time_t now, int days);

// The end of the practice day of `now`: the start of the next local date.
std::string practiceDayEnd(std::time_t now);
std::string practiceDayEnd();  // of the current time

// A stored instant of practice: UTC text with milliseconds.
std::string practiceInstant(std::chrono::system_clock::time_point time);

// SQL that is 1 when the review date `nextReview` (an expression) makes the material due for a
// day ending at `dayEnd` (an expression of practiceDayEnd's text), else 0.
std::string dueCondition(std::string_view nextReview, std::string_view dayEnd);

}  // namespace quorvo::practice
