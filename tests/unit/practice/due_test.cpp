#include "core/practice/due.h"

#include <gtest/gtest.h>

#include <string>

#include "practice/zone_scope.h"

namespace quorvo::practice::testing {
namespace {

// A practice day ends when the next local date begins, also on the nights a zone skips or
// repeats an hour at or near midnight.
TEST(PracticeDay, EndsWhenTheNextLocalDateBegins) {
  const struct {
    const char* zone;
    std::time_t now;
    const char* end;
  } cases[] = {
      {"UTC", utc(2026, 3, 28, 12, 0), "2026-03-29T00:00:00.000Z"},
      {"UTC", utc(2026, 3, 28, 23, 59), "2026-03-29T00:00:00.000Z"},
      // Beirut goes from 23:59:59 to 01:00 that night: the day lasts until 01:00 (22:00 UTC),
      // not until what 00:00 at the old offset would have been (21:00 UTC).
      {"Asia/Beirut", utc(2026, 3, 28, 10, 0), "2026-03-28T22:00:00.000Z"},
      {"Asia/Beirut", utc(2026, 3, 28, 21, 30), "2026-03-28T22:00:00.000Z"},
      {"Asia/Beirut", utc(2026, 3, 28, 22, 0), "2026-03-29T21:00:00.000Z"},
      // A day of 25 hours: Berlin's clocks go back at 03:00 on 2026-10-25.
      {"Europe/Berlin", utc(2026, 10, 25, 0, 30), "2026-10-25T23:00:00.000Z"},
      {"Asia/Kolkata", utc(2026, 3, 28, 18, 29), "2026-03-28T18:30:00.000Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.now));
    ZoneScope zone(c.zone);
    EXPECT_EQ(practiceDayEnd(c.now), c.end);
  }
}

// N days on is the start of the local date N days later: a day the clocks skip or repeat an
// hour on is still one day, and a zone half an hour off UTC starts its dates on the half hour.
TEST(PracticeDay, NDaysOnStartsWithTheLocalDateNDaysLater) {
  const struct {
    const char* zone;
    std::time_t now;
    int days;
    const char* start;
  } cases[] = {
      {"UTC", utc(2026, 3, 28, 23, 20), 1, "2026-03-29T00:00:00.000Z"},
      {"UTC", utc(2026, 3, 28, 0, 0), 36500, "2126-03-04T00:00:00.000Z"},
      // Sat 23:20 before Berlin's clocks go forward: tomorrow is Sunday 00:00 (still CET), not
      // Monday 00:20 as 24 hours would make it; six days on starts at 00:00 CEST.
      {"Europe/Berlin", utc(2026, 3, 28, 22, 20), 1, "2026-03-28T23:00:00.000Z"},
      {"Europe/Berlin", utc(2026, 3, 28, 22, 20), 6, "2026-04-02T22:00:00.000Z"},
      // Sun 00:20 before they go back: tomorrow is Monday 00:00 CET, not Sunday 23:20.
      {"Europe/Berlin", utc(2026, 10, 24, 22, 20), 1, "2026-10-25T23:00:00.000Z"},
      {"Asia/Kolkata", utc(2026, 3, 28, 18, 20), 6, "2026-04-02T18:30:00.000Z"},
      // Adelaide leaves summer time (+10:30 to +9:30) on Sunday 5 April at 03:00.
      {"Australia/Adelaide", utc(2026, 4, 4, 11, 30), 1, "2026-04-04T13:30:00.000Z"},
      {"Australia/Adelaide", utc(2026, 4, 4, 11, 30), 6, "2026-04-09T14:30:00.000Z"},
      // Beirut skips its midnight: the date begins at 01:00.
      {"Asia/Beirut", utc(2026, 3, 27, 12, 0), 2, "2026-03-28T22:00:00.000Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.now) + " +" + std::to_string(c.days));
    ZoneScope zone(c.zone);
    EXPECT_EQ(practiceDayStart(c.now, c.days), c.start);
  }
}

TEST(PracticeDay, InstantsKeepTheirMilliseconds) {
  const auto t = std::chrono::system_clock::from_time_t(utc(2026, 3, 28, 22, 20)) +
                 std::chrono::milliseconds(7);
  EXPECT_EQ(practiceInstant(t), "2026-03-28T22:20:00.007Z");
}

}  // namespace
}  // namespace quorvo::practice::testing
