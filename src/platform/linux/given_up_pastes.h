#pragma once

// The pastes the program gave up on, and what each still refuses the application it was
// meant for. The clipboard's connection tells it the user's acts and the windows that go,
// and asks it about every request; the judgement is here, apart from the connection.
//
// Rules it keeps:
// - A request dated at or before a given-up Ctrl+V (a server time, on the wrapping clock)
//   can only be that paste: it gets nothing, neither the user's content nor the program's
//   passing text, whether or not the user acted since.
// - Any other request of that application (undated, or dated later: a toolkit that asks
//   from a deferred callback dates it when it asks) is refused the user's content until
//   the user acts after the give-up, however long that takes. The user's own Ctrl+V comes
//   with a key press, so it is served at once.
// - Only where the user's acts cannot be seen at all (no raw input on the display) does a
//   time limit end that second refusal instead; the first holds all the same.
// - The program's own passing text is not the user's content: a late paste may take it,
//   unless the request is dated at or before the given-up Ctrl+V.
// - A given-up paste is forgotten when the window it was meant for is destroyed (closed,
//   or its application went away: a new connection may then get the old one's number, and
//   is another application), when a newer give-up for the same window takes its place (it
//   refuses every date the older one did), when it is older than the server's clock can
//   tell apart (kLife), and, beyond kKept pastes, the oldest first.
// - An act ends the wait of every given-up paste at once: the watch for acts runs only
//   while a paste awaits one.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace quorvo::platform {

class GivenUpPastes {
 public:
  using Clock = std::chrono::steady_clock;

  // Server times wrap after 49.7 days: a date is told to be at or before another only
  // within half of that. An older give-up is let go before its dates could read wrong
  // (a learner's paste in a window left open for weeks would read as the given-up one).
  static constexpr Clock::duration kLife = std::chrono::hours(24 * 24);
  // Pastes given up in windows that all stay open: beyond this many the oldest is let go,
  // and its application is served again like any other (it has had as many corrections
  // since, each begun with the learner's hotkey).
  static constexpr std::size_t kKept = 16;

  struct Paste {
    std::uint64_t window = 0;
    // The server time of the given-up Ctrl+V.
    std::uint32_t upTo = 0;
    // The user acted after the give-up: only requests dated by it are refused now.
    bool acted = false;
    // Where acts cannot be seen: when the refusal of the other requests ends.
    std::optional<Clock::time_point> until;
    Clock::time_point since;
  };

  // `actsSeen`: whether the user's acts can be seen on this display.
  explicit GivenUpPastes(bool actsSeen) : actsSeen_(actsSeen) {}

  // A paste to `window` given up, its Ctrl+V at `upTo`; `limit` counts only where acts
  // cannot be seen. `age`: how long ago it was given up (carried on from another process).
  // Answers the windows no longer kept (beyond kKept).
  std::vector<std::uint64_t> add(std::uint64_t window, std::uint32_t upTo,
                                 std::chrono::milliseconds limit, bool acted, Clock::time_point now,
                                 Clock::duration age = Clock::duration::zero());
  // The user pressed a key or a button that the program did not press.
  void userActed();
  // Whether a paste still waits for an act that can be seen.
  bool awaitsAct() const;
  // `window` was destroyed: its paste is forgotten. Answers whether there was one.
  bool windowGone(std::uint64_t window);
  // Forgets the pastes older than kLife; answers their windows.
  std::vector<std::uint64_t> forgetOld(Clock::time_point now);
  // The windows whose application is refused a request dated `time` (0: undated) for
  // what the program offers: its own passing text (`ownText`) or the user's content.
  std::vector<std::uint64_t> refusing(std::uint32_t time, bool ownText,
                                      Clock::time_point now) const;
  // Whether a paste given up in `window` is kept.
  bool keeps(std::uint64_t window) const;
  const std::vector<Paste>& pastes() const { return pastes_; }
  bool actsSeen() const { return actsSeen_; }

 private:
  bool actsSeen_;
  std::vector<Paste> pastes_;
};

}  // namespace quorvo::platform
