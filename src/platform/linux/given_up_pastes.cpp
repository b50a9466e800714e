/*
 * Keeps a bounded list of given-up pastes, one per window, and answers which windows' paste
 * requests to refuse. A paste is refused when the request's server time is at or before its
 * recorded time. For content other than the program's own text, it is also refused while the paste
 * still waits for a user act. A time limit is set only while `actsSeen_` is false. `add`,
 * `windowGone` and `forgetOld` report or signal the windows they drop.
 */
#include "platform/linux/given_up_pastes.h"

#include <algorithm>

namespace quorvo::platform {
namespace {

// Whether `time` is at or before `upTo` on the server's wrapping clock.
bool atOrBefore(std::uint32_t time, std::uint32_t upTo) {
  // Unsigned subtraction handles wraparound: a difference in the upper half means `time` is
  // behind. For example, time 5 and upTo 0xFFFFFFF0 give 21, so 5 counts as after.
  const std::uint32_t later = time - upTo;
  return later == 0 || later >= 0x80000000u;
}

}  // namespace

std::vector<std::uint64_t> GivenUpPastes::add(std::uint64_t window, std::uint32_t upTo,
                                              std::chrono::milliseconds limit, bool acted,
                                              Clock::time_point now, Clock::duration age) {
  // A window keeps only its latest paste.
  std::erase_if(pastes_, [window](const Paste& p) { return p.window == window; });
  Paste paste;
  paste.window = window;
  paste.upTo = upTo;
  paste.acted = acted;
  paste.since = now - age;
  if (!actsSeen_) paste.until = now + std::max(limit, std::chrono::milliseconds::zero());
  pastes_.push_back(paste);
  std::vector<std::uint64_t> dropped;
  // The oldest entries leave first once more than kKept are held.
  while (pastes_.size() > kKept) {
    dropped.push_back(pastes_.front().window);
    pastes_.erase(pastes_.begin());
  }
  return dropped;
}

void GivenUpPastes::userActed() {
  for (Paste& p : pastes_) p.acted = true;
}

bool GivenUpPastes::awaitsAct() const {
  return actsSeen_ &&
         std::any_of(pastes_.begin(), pastes_.end(), [](const Paste& p) { return !p.acted; });
}

bool GivenUpPastes::windowGone(std::uint64_t window) {
  return std::erase_if(pastes_, [window](const Paste& p) { return p.window == window; }) > 0;
}

std::vector<std::uint64_t> GivenUpPastes::forgetOld(Clock::time_point now) {
  std::vector<std::uint64_t> dropped;
  std::erase_if(pastes_, [&](const Paste& p) {
    if (now - p.since < kLife) return false;
    dropped.push_back(p.window);
    return true;
  });
  return dropped;
}

std::vector<std::uint64_t> GivenUpPastes::refusing(std::uint32_t time, bool ownText,
                                                   Clock::time_point now) const {
  std::vector<std::uint64_t> windows;
  for (const Paste& p : pastes_) {
    // A time of 0 never matches a recorded paste.
    const bool thatPaste = time != 0 && atOrBefore(time, p.upTo);
    const bool awaitsAct = !p.acted && !(p.until && now >= *p.until);
    if (thatPaste || (!ownText && awaitsAct)) windows.push_back(p.window);
  }
  return windows;
}

bool GivenUpPastes::keeps(std::uint64_t window) const {
  return std::any_of(pastes_.begin(), pastes_.end(),
                     [window](const Paste& p) { return p.window == window; });
}

}  // namespace quorvo::platform
