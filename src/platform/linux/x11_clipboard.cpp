/*
 * Opens the clipboard's own X connection, prepares its atoms, window and XFixes owner notifies,
 * then starts the one thread that uses that connection. The thread loops: it runs the tasks other
 * threads queued through Impl::call, handles pending events, drops stalled incremental sends, and
 * sleeps in poll on both the connection and an eventfd. Each queued task is followed by a write to
 * that eventfd, so the sleep ends at once. Teardown stops and joins the thread before the display
 * is closed.
 */
#include "platform/linux/x11_clipboard.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <filesystem>

#include "platform/linux/x11_clipboard_impl.h"
#include "platform/linux/x11_clipboard_keeper.h"
#include "platform/linux/x11_error_trap.h"

namespace quorvo::platform {

using namespace x11clip;

X11Clipboard::Impl::~Impl() {
  // The flag is set under tasksMutex so the loop sees it at its next check; the wake ends poll,
  // and the join comes before XCloseDisplay because the thread still uses the display.
  if (thread.joinable()) {
    {
      std::lock_guard lock(tasksMutex);
      stopping = true;
    }
    wake();
    thread.join();
  }
  if (display != nullptr) {
    unregisterOwnX11Connection(display);
    XCloseDisplay(display);
  }
  if (wakeFd >= 0) ::close(wakeFd);
}

void X11Clipboard::Impl::run() {
  int fd = ConnectionNumber(display);
  for (;;) {
    // Tasks are swapped out and run with the mutex released. A task queued meanwhile waits one
    // turn, but its wake keeps the eventfd readable, so poll returns at once.
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(tasksMutex);
      if (stopping) break;
      batch.swap(tasks);
    }
    for (auto& task : batch) task();
    drainEvents();
    if (!incrSends.empty()) {
      // Requestors of stalled sends may already be gone.
      X11ErrorTrap trap(display);
      dropStalledSends();
    }
    // A lost connection (the X server gone) is noticed in the calls above: the program's
    // IO error handler then holds this thread until the program has ended. Nothing can be
    // put back or handed over by then, as the clipboard went with the server.
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    // While sends are pending, poll wakes every second so stalled ones are dropped even when no
    // event comes; otherwise it sleeps until woken.
    int timeoutMs = incrSends.empty() ? -1 : 1000;
    if (::poll(fds, 2, timeoutMs) > 0 && (fds[1].revents & POLLIN) != 0) {
      std::uint64_t value = 0;
      // Reading the non-blocking eventfd resets its counter, so several wakes collapse into one
      // and the next poll blocks again.
      [[maybe_unused]] auto n = ::read(wakeFd, &value, sizeof value);
    }
  }
}

std::variant<std::shared_ptr<X11Clipboard>, std::string> X11Clipboard::open(
    const std::string& displayName) {
  auto impl = std::make_unique<Impl>();
  // A null name makes Xlib use the DISPLAY environment variable.
  impl->display = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
  if (impl->display == nullptr) {
    return "Cannot open the X display" + (displayName.empty() ? "" : " " + displayName);
  }
  registerOwnX11Connection(impl->display);
  Display* d = impl->display;
  int errorBase = 0;
  if (!XFixesQueryExtension(d, &impl->fixesEventBase, &errorBase)) {
    return std::string("The X server has no XFixes extension");
  }
  int major = 0;
  int minor = 0;
  XFixesQueryVersion(d, &major, &minor);
  long maxRequest =
      XExtendedMaxRequestSize(d) > 0 ? XExtendedMaxRequestSize(d) : XMaxRequestSize(d);
  // Room for the request's own header in the largest request the server takes.
  impl->incrChunk = std::min(kLargestPiece, static_cast<std::size_t>(maxRequest) * 4 - 1024);
  impl->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl->wakeFd < 0) return std::string("Cannot create the clipboard's wake-up descriptor");

  const char* names[] = {"CLIPBOARD",
                         "TARGETS",
                         "TIMESTAMP",
                         "INCR",
                         "UTF8_STRING",
                         "TEXT",
                         "text/plain;charset=utf-8",
                         "CLIPBOARD_MANAGER",
                         "SAVE_TARGETS",
                         "QUORVO_TIMESTAMP",
                         "QUORVO_SELECTION_0",
                         "MULTIPLE",
                         "ATOM_PAIR",
                         kPasswordManagerHint};
  Atom atoms[std::size(names)];
  // One round trip interns all names, creating missing ones; the indices below must follow the
  // order of `names`.
  XInternAtoms(d, const_cast<char**>(names), static_cast<int>(std::size(names)), False, atoms);
  impl->clipboard = atoms[0];
  impl->targets = atoms[1];
  impl->timestamp = atoms[2];
  impl->incr = atoms[3];
  impl->utf8 = atoms[4];
  impl->text = atoms[5];
  impl->textPlainUtf8 = atoms[6];
  impl->manager = atoms[7];
  impl->saveTargets = atoms[8];
  impl->stampProperty = atoms[9];
  impl->readProperty = atoms[10];
  impl->multiple = atoms[11];
  impl->atomPair = atoms[12];
  impl->passwordHint = atoms[13];
  for (std::size_t k = 0; k < std::size(names); ++k)
    impl->atomCache.rememberAtom(atoms[k], names[k]);
  // STRING is predefined, so it is not in `names`, but reads may still name it.
  impl->atomCache.rememberAtom(XA_STRING, "STRING");

  impl->root = DefaultRootWindow(d);
  impl->inputOpcode = x11RawInputOpcode(d);
  impl->givenUpPastes = GivenUpPastes(impl->inputOpcode != 0);
  impl->userPresses.emplace(d);
  XSetWindowAttributes attributes{};
  attributes.event_mask = PropertyChangeMask;
  // The 1x1 InputOnly window is never shown; its property changes carry server times and the
  // incremental transfers.
  impl->window = XCreateWindow(d, impl->root, -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                               CopyFromParent, CWEventMask, &attributes);
  XFixesSelectSelectionInput(d, impl->root, impl->clipboard,
                             XFixesSetSelectionOwnerNotifyMask |
                                 XFixesSelectionWindowDestroyNotifyMask |
                                 XFixesSelectionClientCloseNotifyMask);
  // The round trip makes the selection input take effect before the owner is read, so no change
  // can fall between them.
  XSync(d, False);
  // From here on the notifies tell who owns it.
  impl->knownOwner = XGetSelectionOwner(d, impl->clipboard);

  Impl* raw = impl.get();
  std::promise<void> started;
  auto startedFuture = started.get_future();
  // The id is set before the promise is fulfilled, and open waits for it, so Impl::call can tell
  // the X thread from others once open returns, and `started` outlives its use.
  impl->thread = std::thread([raw, &started] {
    raw->threadId = std::this_thread::get_id();
    started.set_value();
    raw->run();
  });
  startedFuture.wait();
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  // When the executable's path cannot be read, keeperProgram stays empty.
  if (!error) impl->keeperProgram = (self.parent_path() / kClipboardKeeperProgram).string();
  return std::shared_ptr<X11Clipboard>(new X11Clipboard(std::move(impl)));
}

X11Clipboard::X11Clipboard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

X11Clipboard::~X11Clipboard() = default;

std::uint64_t X11Clipboard::serverTime() {
  return impl_->call([this] { return static_cast<std::uint64_t>(impl_->serverTime()); });
}

std::uint64_t X11Clipboard::clientOf(std::uint64_t window) {
  // The mask is the connection's from its start: no need to go through its thread.
  return impl_->clientOf(static_cast<XID>(window));
}

bool X11Clipboard::sameApplication(std::uint64_t window, std::uint64_t other) {
  return impl_->call([&] {
    Impl& i = *impl_;
    // Either window may be gone; the X-Resource opcode is asked once for the connection.
    X11ErrorTrap trap(i.display);
    return x11SameApplication(i.display, i.resourceExtension(), static_cast<XID>(window),
                              static_cast<XID>(other));
  });
}

void X11Clipboard::keepWith(std::string program) {
  // `program` is captured by reference, which stays valid because call waits for the task to
  // finish.
  impl_->call([&] { impl_->keeperProgram = std::move(program); });
}

}  // namespace quorvo::platform
