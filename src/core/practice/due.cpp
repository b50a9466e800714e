#include "core/practice/due.h"

#include <array>
#include <cstdio>
#include <tuple>

namespace quorvo::practice {
namespace {

using Date = std::tuple<int, int, int>;

Date localDate(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return {tm.tm_year, tm.tm_mon, tm.tm_mday};
}

// The calendar date `days` after `date`, by the calendar alone (no zone).
Date datePlus(const Date& date, int days) {
  std::tm tm{};
  tm.tm_year = std::get<0>(date);
  tm.tm_mon = std::get<1>(date);
  tm.tm_mday = std::get<2>(date) + days;
  tm.tm_hour = 12;
  const std::time_t t = timegm(&tm);
  std::tm out{};
  gmtime_r(&t, &out);
  return {out.tm_year, out.tm_mon, out.tm_mday};
}

std::string utcText(std::time_t t, int milliseconds) {
  std::tm utc{};
  gmtime_r(&t, &utc);
  std::array<char, 32> text{};
  std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%S", &utc);
  std::array<char, 48> withMs{};
  std::snprintf(withMs.data(), withMs.size(), "%s.%03dZ", text.data(), milliseconds);
  return withMs.data();
}

}  // namespace

std::string practiceDayStart(std::time_t now, int days) {
  if (days < 1) days = 1;
  // Midnight is not always an instant of the local clock (a zone may go from 23:59:59 to
  // 01:00), so the start is searched rather than built: the first second whose local date is
  // the wanted one or later. A local day lasts less than 50 hours, so three days either side
  // of `days` whole days from now hold that second; the bounds are checked all the same.
  const Date target = datePlus(localDate(now), days);
  constexpr std::time_t kDay = 24 * 3600;
  const std::time_t span = static_cast<std::time_t>(days) * kDay;
  std::time_t before = days > 3 ? now + span - 3 * kDay : now;
  while (before > now && localDate(before) >= target) before -= kDay;
  if (localDate(before) >= target) before = now;
  std::time_t after = now + span + 3 * kDay;
  while (localDate(after) < target) after += kDay;
  while (after - before > 1) {
    const std::time_t mid = before + (after - before) / 2;
    (localDate(mid) >= target ? after : before) = mid;
  }
  return utcText(after, 0);
}

std::string practiceDayEnd(std::time_t now) {
  return practiceDayStart(now, 1);
}

std::string practiceDayEnd() {
  return practiceDayEnd(std::time(nullptr));
}

std::string practiceInstant(std::chrono::system_clock::time_point time) {
  const auto ms = std::chrono::floor<std::chrono::milliseconds>(time.time_since_epoch()).count();
  const auto seconds = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
  return utcText(seconds, static_cast<int>(ms - static_cast<long long>(seconds) * 1000));
}

std::string dueCondition(std::string_view nextReview, std::string_view dayEnd) {
  return "coalesce(julianday(" + std::string(nextReview) + ") < julianday(" + std::string(dayEnd) +
         "), 1)";
}

}  // namespace quorvo::practice
