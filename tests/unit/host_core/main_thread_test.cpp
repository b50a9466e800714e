#include <gtest/gtest.h>

#include <glib.h>
#include <unistd.h>

#include <thread>

#include "host/main_thread.h"

namespace quorvo::host {
namespace {

struct Job {
  pid_t ranOn = 0;
  int runs = 0;
  int notified = 0;
};

gboolean record(gpointer data) {
  auto* job = static_cast<Job*>(data);
  job->ranOn = ::gettid();
  ++job->runs;
  return G_SOURCE_REMOVE;
}

void notified(gpointer data) {
  ++static_cast<Job*>(data)->notified;
}

// Turns the default context on this thread until nothing is pending; bounded,
// since each turn that dispatches nothing ends the loop.
void runPending() {
  for (int turn = 0; turn < 100 && g_main_context_iteration(nullptr, FALSE); ++turn) {
  }
}

TEST(InvokeOnMainThread, RunsAtOnceOnTheMainThread) {
  ASSERT_TRUE(isMainThread());
  Job job;
  invokeOnMainThread(record, &job, notified);
  EXPECT_EQ(job.runs, 1);
  EXPECT_EQ(job.ranOn, ::getpid());
  EXPECT_EQ(job.notified, 1);
  runPending();
  EXPECT_EQ(job.runs, 1);
}

// The start: workers already run while the main thread builds the windows, and
// no thread holds the default context before the main loop starts. A worker's
// job must wait for the main thread, never run on the worker.
TEST(InvokeOnMainThread, AWorkersJobWaitsForTheMainThreadBeforeTheLoopRuns) {
  Job job;
  bool workerWasMain = true;
  std::thread worker([&] {
    workerWasMain = isMainThread();
    invokeOnMainThread(record, &job, notified);
  });
  worker.join();
  EXPECT_FALSE(workerWasMain);
  EXPECT_EQ(job.runs, 0) << "ran on the worker";
  EXPECT_EQ(job.notified, 0);
  runPending();
  EXPECT_EQ(job.runs, 1);
  EXPECT_EQ(job.ranOn, ::getpid());
  EXPECT_EQ(job.notified, 1);
}

}  // namespace
}  // namespace quorvo::host
