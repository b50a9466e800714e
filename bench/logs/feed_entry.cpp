// The program as shipped, plus a thread that logs records at a steady rate when
// told to: the logs benchmark's load comes through the program's own logger, so
// it reaches the windows the way real records do.
//
// QUORVO_BENCH_FEED names a FIFO; each line written to it, "start PHASE SECONDS",
// makes the thread log 1,000 records a second for SECONDS, paced by the clock,
// then "BENCH sent N records in the PHASE phase".

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "core/logs/log.h"
#include "host/run.h"

namespace {

constexpr long kRecordsPerSecond = 1000;
constexpr auto kTick = std::chrono::milliseconds(10);

void feed(const std::string& phase, long seconds) {
  using Clock = std::chrono::steady_clock;
  const long total = seconds * kRecordsPerSecond;
  const auto started = Clock::now();
  long sent = 0;
  auto next = started;
  while (sent < total) {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started).count();
    const long due = std::min(total, static_cast<long>(elapsed * kRecordsPerSecond / 1'000'000));
    while (sent < due) {
      ++sent;
      quorvo::logs::info("bench", "record " + std::to_string(sent) + " of the " + phase + " phase");
    }
    next += kTick;
    std::this_thread::sleep_until(next);
  }
  quorvo::logs::warn("bench",
                     "BENCH sent " + std::to_string(sent) + " records in the " + phase + " phase");
}

// Reads commands until the writer goes away.
void serve(std::string path) {
  std::FILE* fifo = std::fopen(path.c_str(), "r");
  if (!fifo) {
    std::perror("quorvo_logs_feed: opening the feed FIFO");
    return;
  }
  char phase[64];
  long seconds = 0;
  while (std::fscanf(fifo, " start %63s %ld", phase, &seconds) == 2) feed(phase, seconds);
  std::fclose(fifo);
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* path = std::getenv("QUORVO_BENCH_FEED")) std::thread(serve, path).detach();
  return quorvo::host::run(argc, argv);
}
