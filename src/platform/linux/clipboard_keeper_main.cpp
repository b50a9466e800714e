// The clipboard keeper. The program starts it as it ends when no clipboard manager
// took the clipboard, as command-line clipboard tools stay behind: it reads the
// content from its standard input, takes the clipboard with it, answers "kept" on its
// standard output and serves the content until another owner takes the clipboard. It
// only ever holds the user's content, never the program's passing text.
// Usage: quorvo-clipboard-keeper [DISPLAY]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "platform/linux/x11_clipboard.h"

int main(int argc, char** argv) {
  using quorvo::platform::ClipboardEvent;
  std::string input;
  char buffer[65536];
  for (;;) {
    const auto n = ::read(0, buffer, sizeof buffer);
    if (n <= 0) break;
    input.append(buffer, static_cast<std::size_t>(n));
  }
  const auto kept = quorvo::platform::decodeKeptContents(input);
  if (!kept || kept->contents.targets.empty()) return 1;
  // The program's own display, whatever this process's environment says.
  auto opened = quorvo::platform::X11Clipboard::open(argc > 1 ? argv[1] : "");
  if (std::holds_alternative<std::string>(opened)) return 1;
  auto clipboard = std::get<std::shared_ptr<quorvo::platform::X11Clipboard>>(opened);
  std::uint64_t seen = clipboard->sync();
  // A paste the program gave up is still refused here: its target must not get the
  // user's content in place of the corrected text. Only until the user acts: their own
  // paste comes from a key or a click. The watch for it starts here; an act between the
  // program's last look and now is missed, and the user's next one counts.
  if (kept->refusedWindow != 0) {
    clipboard->refuseRequestsFrom(kept->refusedWindow, kept->refusedUpTo,
                                  std::chrono::milliseconds(kept->refusedForMs),
                                  kept->refusedUserActed != 0);
  }
  if (clipboard->writeContents(kept->contents, 0)) return 1;
  const char answer[] = "kept\n";
  if (::write(1, answer, sizeof answer - 1) < 0) return 1;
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
