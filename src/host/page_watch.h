#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <optional>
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
//    that has not started within the start limit is late.
//  - A late page that showed a sign of progress within the last kQuietLimit (its
//    load moved on, or its web process answered for it) is slow, not stuck: it
//    is looked at again kLookAgain later, for at most kLongestGrace past its
//    limit. A late page without a sign for kQuietLimit, or past that grace, is
//    stuck.
//  - The launch of the pages' web process is itself a sign: on a busy machine it
//    can take longer than the start limit, and the pages cannot give a sign
//    before it ends. While it lasts the pages waiting on it are slow, not stuck
//    (still within kLongestGrace past their limit); its end, the process's first
//    word, is a sign too.
//  - Only the stuck pages are reloaded: a page that started holds what the
//    learner typed in it. The web process is ended first only when every page is
//    stuck: it may hang with all of them in it.
//  - A load that failed reloads its page at once; the end of the web process
//    reloads every page at once (the three share it).
//  - Each reload for a page that did not start doubles the start limit, up to
//    kLongestStartLimit: a slow machine gets more time instead of a restart loop.
//    The limit comes back to the first one once every page has started.
//  - Reloads are at most kReloadsPerMinute in any minute: one past that is held
//    back until the minute allows it (never dropped), and the learner is told once.
//    A reload asked for while one waits joins it.
//  - After shut-down nothing reloads: the views' ends are the program's own.
class PageWatch {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kReloadsPerMinute = 3;
  static constexpr std::chrono::seconds kFirstStartLimit{20};
  static constexpr std::chrono::seconds kLongestStartLimit{160};
  static constexpr std::chrono::seconds kQuietLimit{10};
  static constexpr std::chrono::seconds kLookAgain{5};
  static constexpr std::chrono::seconds kLongestGrace{40};

  enum class Event {
    LoadsBegan,      // the page named (every page when none is) began to load
    PageProgressed,  // a sign that the page's load or its web process moves on
    PageSpoke,
    ProcessLaunching,  // a web process for the pages is being launched
    ProcessLaunched,   // the web process gave its first sign: its launch is over
    StartTimeUp,
    LoadFailed,
    ProcessEnded,
    ShutDown,
  };

  // What the window manager does next.
  struct Decision {
    enum class Kind {
      Nothing,
      ArmStartCheck,  // (re)arm the start check to fire after `after`
      StopStartCheck,
      Reload,  // reload `pages` after `after` (zero: at once); log `line`
    };
    Kind kind = Kind::Nothing;
    std::chrono::milliseconds after{0};
    std::vector<std::string> pages;  // the pages to reload, in label order
    std::string line;                // the one log line that says why, when there is one
    bool terminate = false;          // end the web process first: it may hold the pages hanging
    bool tellLearner = false;        // the reloads are paused: say so once
    // With a reload: the start check of the pages still starting fires after
    // this; none left to wait for: the check stops.
    std::optional<std::chrono::milliseconds> checkAfter;
  };

  explicit PageWatch(std::vector<std::string> labels);

  // `label` names the page for LoadsBegan, PageProgressed, PageSpoke and
  // LoadFailed; `why` says why a load failed or the process ended.
  Decision on(Event event, Clock::time_point now, const std::string& label = {},
              const std::string& why = {});

  // The pages whose start is awaited (loading, not yet spoken), in label order.
  std::vector<std::string> starting() const;
  std::chrono::seconds startLimit() const { return limit_; }

 private:
  enum class State { Starting, Started, Reloading };
  struct Page {
    State state = State::Started;
    Clock::time_point began{};
    Clock::time_point lastSign{};
    Clock::time_point due{};
    std::chrono::seconds limit{kFirstStartLimit};
  };

  Decision reload(Clock::time_point now, std::vector<std::string> pages, std::string line,
                  bool terminate);
  std::optional<std::chrono::milliseconds> nextCheck(Clock::time_point now) const;
  Decision armOrStop(Clock::time_point now);
  bool pending() const;

  std::map<std::string, Page> pages_;
  bool stopped_ = false;
  std::chrono::seconds limit_ = kFirstStartLimit;
  bool launching_ = false;  // the pages' web process is being launched
  std::deque<Clock::time_point> reloads_;
  Clock::time_point pendingAt_{};  // when the waiting reload happens
  bool toldLearner_ = false;
};

}  // namespace quorvo::host
