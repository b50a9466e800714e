#include "core/practice/due.h"

#include <array>
#include <tuple>

namespace quorvo::practice {
namespace {

std::tuple<int, int, int> localDate(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return {tm.tm_year, tm.tm_mon, tm.tm_mday};
}

}  // namespace

std::string practiceDayEnd(std::time_t now) {
  // Midnight is not always an instant of the local clock (a zone may go from 23:59:59 to
  // 01:00), so the end is searched rather than built: the first second whose local date is
  // later than today's. No local day lasts 50 hours, so the bound always holds such a second.
  const auto today = localDate(now);
  std::time_t before = now;
  std::time_t after = now + 50 * 3600;
  while (after - before > 1) {
    const std::time_t mid = before + (after - before) / 2;
    (localDate(mid) > today ? after : before) = mid;
  }
  std::tm utc{};
  gmtime_r(&after, &utc);
  std::array<char, 32> text{};
  std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%S.000Z", &utc);
  return text.data();
}

std::string practiceDayEnd() {
  return practiceDayEnd(std::time(nullptr));
}

std::string dueCondition(std::string_view nextReview, std::string_view dayEnd) {
  return "coalesce(julianday(" + std::string(nextReview) + ") < julianday(" + std::string(dayEnd) +
         "), 1)";
}

}  // namespace quorvo::practice
