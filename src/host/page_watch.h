#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace quorvo::host {

// Whether the windows' pages are up, and what to do when they are not. No GTK:
// the window manager turns the engine's signals into these events and carries
// out the decisions.
//
// Rules:
//  - A page has started once it has sent its first message since its load began.
//    The engine can lose a page without telling (its web process ended for a
//    reason it does not report, and a hidden view is not reloaded), so a page
//    that has not started within the start limit has the pages reloaded.
//  - A load that failed, and the end of the web process, reload the pages at once.
//  - Each reload for a page that did not start doubles the start limit, up to
//    kLongestStartLimit: a slow machine gets more time instead of a restart loop.
//    The limit comes back to the first one once every page has started.
//  - Reloads are at most kReloadsPerMinute in any minute: one past that is held
//    back until the minute allows it (never dropped), and the learner is told once.
//  - After shut-down nothing reloads: the views' ends are the program's own.
//  - Every reload reloads all pages: the three share one web process, so a page
//    that is gone takes its siblings with it.
class PageWatch {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kReloadsPerMinute = 3;
  static constexpr std::chrono::seconds kFirstStartLimit{20};
  static constexpr std::chrono::seconds kLongestStartLimit{160};

  enum class Phase { Idle, Starting, Reloading, Stopped };
  enum class Event { LoadsBegan, PageSpoke, StartTimeUp, LoadFailed, ProcessEnded, ShutDown };

  // What the window manager does next.
  struct Decision {
    enum class Kind {
      Nothing,
      ArmStartCheck,  // (re)arm the start check to fire after `after`
      StopStartCheck,
      Reload,  // reload every page after `after` (zero: at once); log `line`
    };
    Kind kind = Kind::Nothing;
    std::chrono::milliseconds after{0};
    std::string line;          // the one log line that says why, when there is one
    bool terminate = false;    // end the web process first: it may hold a page that hangs
    bool tellLearner = false;  // the reloads are paused: say so once
  };

  explicit PageWatch(std::vector<std::string> labels);

  // `label` names the page for PageSpoke and LoadFailed; `why` says why a load
  // failed or the process ended.
  Decision on(Event event, Clock::time_point now, const std::string& label = {},
              const std::string& why = {});

  Phase phase() const { return phase_; }
  std::chrono::seconds startLimit() const { return limit_; }

 private:
  Decision reload(Clock::time_point now, std::string line, bool terminate);
  std::vector<std::string> waiting() const;

  std::map<std::string, bool> started_;
  Phase phase_ = Phase::Idle;
  std::chrono::seconds limit_ = kFirstStartLimit;
  std::deque<Clock::time_point> reloads_;
  bool toldLearner_ = false;
};

}  // namespace quorvo::host
