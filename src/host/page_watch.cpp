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
}  // namespace

PageWatch::PageWatch(std::vector<std::string> labels) {
  for (auto& label : labels) started_[std::move(label)] = false;
}

std::vector<std::string> PageWatch::waiting() const {
  std::vector<std::string> out;
  for (const auto& [label, started] : started_) {
    if (!started) out.push_back(label);
  }
  return out;
}

PageWatch::Decision PageWatch::on(Event event, Clock::time_point now, const std::string& label,
                                  const std::string& why) {
  if (phase_ == Phase::Stopped) return {};
  switch (event) {
    case Event::ShutDown:
      phase_ = Phase::Stopped;
      return decide(Kind::StopStartCheck);

    case Event::LoadsBegan:
      for (auto& entry : started_) entry.second = false;
      phase_ = Phase::Starting;
      return decide(Kind::ArmStartCheck, limit_);

    case Event::PageSpoke: {
      auto it = started_.find(label);
      if (phase_ != Phase::Starting || it == started_.end()) return {};
      it->second = true;
      if (!waiting().empty()) return {};
      phase_ = Phase::Idle;
      limit_ = kFirstStartLimit;
      return decide(Kind::StopStartCheck);
    }

    case Event::StartTimeUp: {
      if (phase_ != Phase::Starting) return {};
      const auto late = waiting();
      if (late.empty()) return {};
      const auto waited = limit_;
      limit_ = std::min(limit_ * 2, kLongestStartLimit);
      // The engine may still hold the page in a process that hangs: it is ended
      // first, so that the reload gets a process of its own.
      return reload(now,
                    "[app] the " + joined(late) + (late.size() == 1 ? " page" : " pages") +
                        " did not start within " + std::to_string(waited.count()) +
                        " s; reloading the pages",
                    true);
    }

    case Event::LoadFailed:
      if (phase_ == Phase::Reloading) return {};
      return reload(now, "[app] the " + label + " page failed to load: " + why, false);

    case Event::ProcessEnded:
      if (phase_ == Phase::Reloading) return {};
      return reload(now, "[app] the web process of the windows ended: " + why, false);
  }
  return {};
}

PageWatch::Decision PageWatch::reload(Clock::time_point now, std::string line, bool terminate) {
  phase_ = Phase::Reloading;
  while (!reloads_.empty() && now - reloads_.front() >= kMinute) reloads_.pop_front();
  Decision d = decide(Kind::Reload);
  d.line = std::move(line);
  d.terminate = terminate;
  auto at = now;
  if (reloads_.size() >= kReloadsPerMinute) {
    // A page that ends its process at once would otherwise reload without end:
    // this reload waits until the minute allows it, and the learner hears of it once.
    at = reloads_.front() + kMinute;
    d.after = std::chrono::ceil<std::chrono::milliseconds>(at - now);
    d.tellLearner = !toldLearner_;
    toldLearner_ = true;
  }
  reloads_.push_back(at);
  return d;
}

}  // namespace quorvo::host
