// The clipboard keeper. The program starts it as it ends when no clipboard manager
// took the clipboard, or when a paste it gave up on is still to be refused (a manager
// would serve it), as command-line clipboard tools stay behind: it reads the
// content from its standard input, takes the clipboard with it, answers "kept" on its
// standard output and serves the content until another owner takes the clipboard. It
// only ever holds the user's content, never the program's passing text.
// Usage: quorvo-clipboard-keeper [DISPLAY]
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "platform/linux/x11_clipboard.h"

int main(int argc, char** argv) {
  using quorvo::platform::ClipboardEvent;
  // A program that has gone makes the answers fail, not end the keeper.
  ::signal(SIGPIPE, SIG_IGN);
  // The program's own display, whatever this process's environment says. Connected while
  // the program is still sending the content.
  auto opened = quorvo::platform::X11Clipboard::open(argc > 1 ? argv[1] : "");
  if (std::holds_alternative<std::string>(opened)) return 1;
  auto clipboard = std::get<std::shared_ptr<quorvo::platform::X11Clipboard>>(opened);
  auto kept = quorvo::platform::readKeptContents(0);
  if (!kept || kept->contents.targets.empty()) return 1;
  std::uint64_t seen = clipboard->sync();
  // A paste the program gave up on is still refused here, as the program refused it: its
  // target must not get the user's content in place of the corrected text, however late
  // it asks. What is dated at or before its Ctrl+V never gets it; anything else of that
  // application gets it once the user acts (their own paste comes from a key or a click),
  // with no limit in time while acts can be seen. The watch for acts starts here; an act
  // between the program's last look and now is missed, and the user's next one counts.
  for (const auto& refusal : kept->refusals) clipboard->keepRefusing(refusal);
  {
    // Taking a large content in hand takes a while on a loaded machine: the program, which
    // waits for the answer only while there is progress, is told meanwhile that this one is
    // at work.
    std::mutex mutex;
    std::condition_variable stop;
    bool done = false;
    std::thread atWork([&] {
      std::unique_lock lock(mutex);
      while (!stop.wait_for(lock, std::chrono::milliseconds(250), [&] { return done; })) {
        [[maybe_unused]] auto n = ::write(1, ".", 1);
      }
    });
    const auto failure = clipboard->writeContents(kept->contents, 0);
    {
      std::lock_guard lock(mutex);
      done = true;
    }
    stop.notify_all();
    atWork.join();
    if (failure) return 1;
  }
  kept->contents = {};
  // A program that did not wait for the answer is gone: the clipboard is kept all the same.
  const char answer[] = "kept\n";
  [[maybe_unused]] auto n = ::write(1, answer, sizeof answer - 1);
  ::close(1);
  for (;;) {
    clipboard->waitForEvent(seen, std::chrono::hours(1));
    for (const auto& event : clipboard->eventsAfter(seen)) {
      seen = event.serial;
      if (event.kind == ClipboardEvent::Kind::Taken ||
          event.kind == ClipboardEvent::Kind::Emptied) {
        return 0;
      }
    }
  }
}
