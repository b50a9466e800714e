#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "host/exit_watch.h"

namespace quorvo::host {
namespace {

using namespace std::chrono_literals;
using Clock = ExitWatch::Clock;

TEST(ExitWatch, EndsAfterTheGraceOrAfterTheHandOverWhicheverIsLaterWithinTheWholeBound) {
  const ExitTimings timings{4000ms, 2000ms, 2000ms, 40000ms};
  const auto began = Clock::time_point{} + 1h;
  struct Row {
    const char* name;
    std::optional<Clock::duration> handedOver;
    bool handingOver;
    Clock::duration end;
  };
  const Row rows[] = {
      {"nothing handed over yet: the grace", std::nullopt, false, 4000ms},
      {"an early hand-over: still the grace", 1000ms, false, 4000ms},
      {"a late hand-over: the time after it", 3500ms, false, 5500ms},
      {"a hand-over under way holds the end up to the whole bound", std::nullopt, true, 40000ms},
      {"a hand-over that ended just before the bound: the bound", 39000ms, false, 40000ms},
  };
  for (const auto& row : rows) {
    const auto at = ExitWatch::endAt(
        began, row.handedOver ? std::optional(began + *row.handedOver) : std::nullopt,
        row.handingOver, timings);
    EXPECT_EQ(at, began + row.end) << row.name;
  }
}

// The watch's end, waited for with a cap: the program's end does not return.
struct Ended {
  std::promise<std::string> line;
  std::future<std::string> future = line.get_future();
  std::string wait() {
    return future.wait_for(10s) == std::future_status::ready ? future.get() : "(no end)";
  }
};

TEST(ExitWatch, AMainLoopThatNeverEndsGetsTheClipboardHandedOverAndTheProgramEnded) {
  Ended ended;
  std::atomic<int> handOvers{0};
  std::thread::id handedOverOn;
  ExitWatch watch(
      [&] {
        handedOverOn = std::this_thread::get_id();
        ++handOvers;
      },
      [&](const std::string& line) { ended.line.set_value(line); }, {100ms, 50ms, 20ms, 10000ms});
  watch.begin("SIGTERM");
  const auto line = ended.wait();
  EXPECT_EQ(handOvers, 1);
  EXPECT_NE(handedOverOn, std::this_thread::get_id());
  EXPECT_TRUE(line.starts_with("[app] the exit on SIGTERM was still held after ")) << line;
  EXPECT_TRUE(line.ends_with(" s (waiting for the main loop to end); ending the program now"))
      << line;
}

TEST(ExitWatch, AMainThreadLateForTheHandOverWaitsForTheWatchsOwn) {
  Ended ended;
  std::atomic<int> handOvers{0};
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<void> handing;
  ExitWatch watch(
      [&] {
        ++handOvers;
        handing.set_value();
        released.wait();
      },
      [&](const std::string& line) { ended.line.set_value(line); }, {100ms, 50ms, 0ms, 10000ms});
  watch.begin({});
  // The watch took the hand-over at once; the main thread comes to it while it runs.
  ASSERT_EQ(handing.get_future().wait_for(10s), std::future_status::ready);
  auto mainThread = std::async(std::launch::async, [&] {
    watch.handOver();
    watch.stage("closing the windows");
  });
  EXPECT_EQ(mainThread.wait_for(0ms), std::future_status::timeout);
  release.set_value();
  ASSERT_EQ(mainThread.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(handOvers, 1);
  // The end comes after the hand-over, naming where the main thread is.
  EXPECT_EQ(ended.wait().find("the exit was still held after "), 6u);
}

// A hand-over that never ends (a clipboard manager or keeper that holds it, a clipboard
// connection that no longer answers) holds the exit only up to the whole exit's bound,
// whether the main thread or the watch runs it, and the line names it.
TEST(ExitWatch, AHandOverThatNeverEndsIsEndedAtTheWholeExitsBound) {
  for (const bool mainThreadHandsOver : {true, false}) {
    SCOPED_TRACE(mainThreadHandsOver ? "the main thread's hand-over" : "the watch's own");
    Ended ended;
    std::promise<void> release;
    auto released = release.get_future().share();
    const auto began = Clock::now();
    std::future<void> mainThread;
    {
      ExitWatch watch([&] { released.wait(); },
                      [&](const std::string& line) { ended.line.set_value(line); },
                      {100ms, 50ms, mainThreadHandsOver ? 10000ms : 20ms, 400ms});
      watch.begin("SIGTERM");
      if (mainThreadHandsOver) {
        mainThread = std::async(std::launch::async, [&] { watch.handOver(); });
      }
      const auto line = ended.wait();
      const auto held = Clock::now() - began;
      EXPECT_GE(held, 400ms) << "not before the bound";
      EXPECT_TRUE(line.starts_with("[app] the exit on SIGTERM was still held after ")) << line;
      EXPECT_TRUE(line.ends_with(" s (handing the clipboard over); ending the program now"))
          << line;
      release.set_value();
      if (mainThread.valid()) mainThread.wait();
    }
  }
}

}  // namespace
}  // namespace quorvo::host
