/*
 * Carries out PageWatch's rules as a state machine without side effects: on() takes an event and
 * the time, moves pages between Starting, Started and Reloading, and returns a Decision for the
 * caller to carry out. nextCheck turns the earliest due time of the Starting pages into the start
 * check's delay, and StartTimeUp then extends or gives up on the pages due. reload() marks pages
 * Reloading, joins a reload already waiting and spaces reloads by a deque of their times.
 * Reloading pages start again only on LoadsBegan, so the caller must report it when a reload's
 * loads begin.
 */
#include "host/page_watch.h"

#include <algorithm>

namespace quorvo::host {

namespace {
using Kind = PageWatch::Decision::Kind;
constexpr auto kMinute = std::chrono::minutes(1);

PageWatch::Decision decide(Kind kind, std::chrono::milliseconds after = {}) {
  PageWatch::Decision d;
  d.kind = kind;
  d.after = after;
  return d;
}

std::string joined(const std::vector<std::string>& labels) {
  std::string out;
  for (const auto& label : labels) out += (out.empty() ? "" : ", ") + label;
  return out;
}

// ["main"] gives "the main page"; ["a", "b"] gives "the a, b pages".
std::string named(const std::vector<std::string>& labels) {
  return "the " + joined(labels) + (labels.size() == 1 ? " page" : " pages");
}
}  // namespace

// Pages begin Started, so nothing is timed until LoadsBegan; a repeated label keeps one entry.
PageWatch::PageWatch(std::vector<std::string> labels) {
  for (auto& label : labels) pages_[std::move(label)] = Page{};
}

std::vector<std::string> PageWatch::starting() const {
  std::vector<std::string> out;
  for (const auto& [label, page] : pages_) {
    if (page.state == State::Starting) out.push_back(label);
  }
  return out;
}

bool PageWatch::pending() const {
  return std::any_of(pages_.begin(), pages_.end(),
                     [](const auto& entry) { return entry.second.state == State::Reloading; });
}

// Past-due times count as zero, and rounding up keeps the check from firing before a page is due:
// 1.2 ms left gives 2 ms.
std::optional<std::chrono::milliseconds> PageWatch::nextCheck(Clock::time_point now) const {
  std::optional<Clock::time_point> first;
  for (const auto& [label, page] : pages_) {
    if (page.state == State::Starting && (!first || page.due < *first)) first = page.due;
  }
  if (!first) return std::nullopt;
  return std::chrono::ceil<std::chrono::milliseconds>(std::max(*first - now, Clock::duration{}));
}

PageWatch::Decision PageWatch::armOrStop(Clock::time_point now) {
  if (auto after = nextCheck(now)) return decide(Kind::ArmStartCheck, *after);
  return decide(Kind::StopStartCheck);
}

PageWatch::Decision PageWatch::on(Event event, Clock::time_point now, const std::string& label,
                                  const std::string& why) {
  // After ShutDown every event gets Nothing; stopped_ is never cleared.
  if (stopped_) return {};
  auto it = pages_.find(label);
  switch (event) {
    case Event::ShutDown:
      stopped_ = true;
      return decide(Kind::StopStartCheck);

    // An empty label restarts every page, Started or Reloading ones too, each with the current
    // limit_: after one stuck reload that is 40 s.
    case Event::LoadsBegan:
      for (auto& [name, page] : pages_) {
        if (!label.empty() && name != label) continue;
        page.state = State::Starting;
        page.began = page.lastSign = now;
        page.limit = limit_;
        page.due = now + limit_;
      }
      return armOrStop(now);

    case Event::PageProgressed:
      if (it != pages_.end() && it->second.state == State::Starting) {
        it->second.lastSign = now;
      }
      return {};

    case Event::ProcessLaunching:
    case Event::ProcessLaunched:
      // A launch end with no launch under way is ignored; otherwise each Starting page gets a
      // fresh sign.
      if (event == Event::ProcessLaunched && !launching_) return {};
      launching_ = event == Event::ProcessLaunching;
      for (auto& [name, page] : pages_) {
        if (page.state == State::Starting) page.lastSign = now;
      }
      return {};

    case Event::PageSpoke: {
      // A page speaking shows its web process is up, which ends any launch. The limit resets only
      // when no page still starts and none waits to reload.
      launching_ = false;
      if (it == pages_.end() || it->second.state != State::Starting) return {};
      it->second.state = State::Started;
      if (!starting().empty()) return {};
      if (!pending()) limit_ = kFirstStartLimit;
      return decide(Kind::StopStartCheck);
    }

    case Event::StartTimeUp: {
      if (starting().empty()) return {};
      std::vector<std::string> stuck;
      auto waited = std::chrono::seconds{0};
      for (auto& [name, page] : pages_) {
        if (page.state != State::Starting || page.due > now) continue;
        // Example with limit 20 s, began at 0: at 20 s a sign from 15 s is recent, so due becomes
        // min(25, 60) = 25 s; at 25 s with no newer sign the page is stuck and reports 25 s
        // waited.
        const auto grace = page.began + page.limit + kLongestGrace;
        if ((launching_ || now - page.lastSign < kQuietLimit) && now < grace) {
          // Still moving: more time, in short steps, within the bound.
          page.due = std::min(now + kLookAgain, grace);
          continue;
        }
        stuck.push_back(name);
        // A page given more time names the time it had; one that went quiet, its limit.
        waited = std::max(waited, page.due > page.began + page.limit
                                      ? std::chrono::floor<std::chrono::seconds>(now - page.began)
                                      : page.limit);
      }
      if (stuck.empty()) return armOrStop(now);
      // The limit doubles once per check that found stuck pages, not once per page: 20, 40, 80,
      // then at most 160 s.
      limit_ = std::min(limit_ * 2, kLongestStartLimit);
      // Every page stuck: the engine may hold them in a process that hangs. It is
      // ended first, so that the reload gets a process of its own.
      const bool all = stuck.size() == pages_.size();
      return reload(now, stuck,
                    "[app] " + named(stuck) + " did not start within " +
                        std::to_string(waited.count()) + " s; " +
                        (all                 ? "ending their web process and reloading them"
                         : stuck.size() == 1 ? "reloading it"
                                             : "reloading them"),
                    all);
    }

    case Event::LoadFailed:
      // A started page whose load fails is reloaded too; only unknown labels and pages already
      // Reloading are ignored.
      if (it == pages_.end() || it->second.state == State::Reloading) return {};
      return reload(now, {label}, "[app] the " + label + " page failed to load: " + why, false);

    case Event::ProcessEnded: {
      launching_ = false;
      std::vector<std::string> all;
      for (const auto& [name, page] : pages_) {
        if (page.state != State::Reloading) all.push_back(name);
      }
      if (all.empty()) return {};
      return reload(now, all, "[app] the web process of the windows ended: " + why, false);
    }
  }
  return {};
}

PageWatch::Decision PageWatch::reload(Clock::time_point now, std::vector<std::string> pages,
                                      std::string line, bool terminate) {
  // Read before the new pages are marked, so it tells whether an earlier reload still waits.
  const bool joins = pending();
  // The process the watch ends takes its launch with it; the reload launches another.
  if (terminate) launching_ = false;
  for (const auto& label : pages) pages_[label].state = State::Reloading;
  Decision d = decide(Kind::Reload);
  d.line = std::move(line);
  d.terminate = terminate;
  // The decision names every Reloading page, those of a reload already waiting included, in label
  // order.
  for (const auto& [label, page] : pages_) {
    if (page.state == State::Reloading) d.pages.push_back(label);
  }
  d.checkAfter = nextCheck(now);
  if (joins) {
    // One reload already waits: these pages go with it, and it counts once.
    d.after =
        std::chrono::ceil<std::chrono::milliseconds>(std::max(pendingAt_ - now, Clock::duration{}));
    return d;
  }
  while (!reloads_.empty() && now - reloads_.front() >= kMinute) reloads_.pop_front();
  auto at = now;
  // Example: reloads at 0, 10 and 20 s, a fourth at 30 s: at becomes 60 s and after 30000 ms, and
  // 60 s is what is stored.
  if (reloads_.size() >= kReloadsPerMinute) {
    // A page that ends its process at once would otherwise reload without end:
    // this reload waits until the minute allows it, and the learner hears of it once.
    at = reloads_.front() + kMinute;
    d.after = std::chrono::ceil<std::chrono::milliseconds>(at - now);
    // toldLearner_ is never reset, so the learner hears of held-back reloads once per PageWatch.
    d.tellLearner = !toldLearner_;
    toldLearner_ = true;
  }
  reloads_.push_back(at);
  pendingAt_ = at;
  return d;
}

}  // namespace quorvo::host
