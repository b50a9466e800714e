#include "core/practice/due.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace quorvo::practice::testing {
namespace {

// Sets the process's time zone for one scope and puts the old one back.
class ZoneScope {
 public:
  explicit ZoneScope(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneScope() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ZoneScope(const ZoneScope&) = delete;
  ZoneScope& operator=(const ZoneScope&) = delete;

 private:
  std::optional<std::string> old_;
};

std::time_t utc(int year, int month, int day, int hour, int minute) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  return timegm(&tm);
}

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

}  // namespace
}  // namespace quorvo::practice::testing
