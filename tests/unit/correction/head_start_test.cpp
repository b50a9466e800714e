/*
 * Tests HeadStart, which lets work start early on a pool while a flow later calls get for its
 * result. Whichever of the pool job and get reaches the work first runs it, and the other waits
 * for or reuses that result, so the work runs once. An exception from the work reaches get in
 * either order. HeldPool queues jobs until runAll, so each test chooses the order.
 */
#include "core/correction/head_start.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quorvo::correction {
namespace {

// A pool that runs nothing until told: the test decides whether the work starts
// before, during or after the flow takes it.
struct HeldPool {
  std::vector<std::function<void()>> jobs;
  // The Post callback only stores the job; nothing runs until runAll.
  HeadStart<std::string>::Post post() {
    return [this](std::function<void()> job) { jobs.push_back(std::move(job)); };
  }
  void runAll() {
    for (auto& job : jobs) job();
    jobs.clear();
  }
};

TEST(HeadStartTest, WorkThatHasNotBegunIsDoneByTheTakerAndNotAgainByThePool) {
  HeldPool pool;
  int runs = 0;
  HeadStart<std::string> ahead([&] { return "key " + std::to_string(++runs); }, pool.post());
  // get found the work not yet started and ran it on the caller's thread.
  EXPECT_EQ(ahead.get(), "key 1");
  // A busy pool reaches the job at last: it finds the work taken.
  pool.runAll();
  EXPECT_EQ(runs, 1);
}

TEST(HeadStartTest, WorkDoneAheadIsTakenWithoutRunningAgain) {
  HeldPool pool;
  int runs = 0;
  HeadStart<std::string> ahead([&] { return "key " + std::to_string(++runs); }, pool.post());
  pool.runAll();
  EXPECT_EQ(ahead.get(), "key 1");
  EXPECT_EQ(runs, 1);
}

TEST(HeadStartTest, TheTakerWaitsForWorkAlreadyRunning) {
  HeldPool pool;
  std::atomic<int> runs = 0;
  std::promise<void> started;
  std::promise<void> finish;
  auto finishing = finish.get_future().share();
  HeadStart<std::string> ahead(
      [&] {
        ++runs;
        started.set_value();
        finishing.wait();
        return std::string("key");
      },
      pool.post());
  // The worker starts the job and blocks it on finishing, so get is called while the work is in
  // progress. runs staying at 1 shows get waited instead of running the work itself.
  std::thread worker([&] { pool.runAll(); });
  started.get_future().wait();
  auto taken = std::async(std::launch::async, [&] { return ahead.get(); });
  finish.set_value();
  EXPECT_EQ(taken.get(), "key");
  worker.join();
  EXPECT_EQ(runs, 1);
}

TEST(HeadStartTest, WhatTheWorkThrewIsThrownToTheTaker) {
  for (bool ranAhead : {true, false}) {
    SCOPED_TRACE(ranAhead ? "ran ahead" : "taken first");
    HeldPool pool;
    HeadStart<std::string> ahead([]() -> std::string { throw std::runtime_error("locked"); },
                                 pool.post());
    if (ranAhead) pool.runAll();
    EXPECT_THROW(
        {
          try {
            ahead.get();
          } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "locked");
            throw;
          }
        },
        std::runtime_error);
  }
}

TEST(HeadStartTest, AResultNobodyTakesOutlivesTheFlowSafely) {
  HeldPool pool;
  std::atomic<int> runs = 0;
  {
    HeadStart<std::string> ahead([&] { return std::to_string(++runs); }, pool.post());
  }
  // The job queued before the HeadStart was destroyed still runs, once, after it is gone.
  pool.runAll();
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace quorvo::correction
