#include "platform/linux/x11_clipboard.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <cstring>
#include <filesystem>

#include "platform/linux/x11_clipboard_impl.h"
#include "platform/linux/x11_clipboard_keeper.h"
#include "platform/linux/x11_clipboard_text.h"
#include "platform/linux/x11_error_trap.h"

namespace quorvo::platform {

using namespace x11clip;

X11Clipboard::Impl::~Impl() {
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
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(tasksMutex);
      if (stopping) break;
      batch.swap(tasks);
    }
    for (auto& task : batch) task();
    drainEvents();
    if (!incrSends.empty()) {
      X11ErrorTrap trap(display);
      dropStalledSends();
    }
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    int timeoutMs = incrSends.empty() ? -1 : 1000;
    if (::poll(fds, 2, timeoutMs) > 0 && (fds[1].revents & POLLIN) != 0) {
      std::uint64_t value = 0;
      [[maybe_unused]] auto n = ::read(wakeFd, &value, sizeof value);
    }
  }
}

std::variant<std::shared_ptr<X11Clipboard>, std::string> X11Clipboard::open(
    const std::string& displayName) {
  auto impl = std::make_unique<Impl>();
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
  impl->readProperties[0] = atoms[10];
  impl->multiple = atoms[11];
  impl->atomPair = atoms[12];
  impl->passwordHint = atoms[13];
  for (std::size_t k = 0; k < std::size(names); ++k)
    impl->atomCache.rememberAtom(atoms[k], names[k]);
  impl->atomCache.rememberAtom(XA_STRING, "STRING");

  impl->root = DefaultRootWindow(d);
  XSetWindowAttributes attributes{};
  attributes.event_mask = PropertyChangeMask;
  impl->window = XCreateWindow(d, impl->root, -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                               CopyFromParent, CWEventMask, &attributes);
  XFixesSelectSelectionInput(d, impl->root, impl->clipboard,
                             XFixesSetSelectionOwnerNotifyMask |
                                 XFixesSelectionWindowDestroyNotifyMask |
                                 XFixesSelectionClientCloseNotifyMask);
  XSync(d, False);
  // From here on the notifies tell who owns it.
  impl->knownOwner = XGetSelectionOwner(d, impl->clipboard);

  Impl* raw = impl.get();
  std::promise<void> started;
  auto startedFuture = started.get_future();
  impl->thread = std::thread([raw, &started] {
    raw->threadId = std::this_thread::get_id();
    started.set_value();
    raw->run();
  });
  startedFuture.wait();
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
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
    X11ErrorTrap trap(i.display);
    return x11SameApplication(i.display, i.resourceExtension(), static_cast<XID>(window),
                              static_cast<XID>(other));
  });
}

void X11Clipboard::keepWith(std::string program) {
  impl_->call([&] { impl_->keeperProgram = std::move(program); });
}

namespace {

using namespace x11clip;

// One property read asks for at most this many 32-bit units (4 MiB); a larger property
// is read in further requests, so nothing of it is left behind.
constexpr long kPropertyReadLongs = 1L << 20;
// Room made at once for an incremental read's announced size, so that an owner that
// announces more than it sends costs no more memory than this; content beyond it still
// arrives, with the string growing as usual.
constexpr std::size_t kReserveAtMost = 64u << 20;
// A read that keeps making progress still ends here.
constexpr auto kReadHardCap = std::chrono::seconds(30);

// Text above this size is transferred once: its other text names are made from it.
constexpr std::size_t kDeriveTextAbove = 256 * 1024;
// Text targets that carry the same text as UTF8_STRING.
bool isDerivedTextTarget(const std::string& name) {
  return name == "TEXT" || name == "STRING" || name == "text/plain" ||
         name == "text/plain;charset=utf-8" || name == "COMPOUND_TEXT";
}

}  // namespace

// Who owns the clipboard. Another client that the last notify named is taken at
// its word: a conversion asked of it goes to whoever owns the clipboard by the
// time the server handles it, and a change still on its way is as recent as one
// right after the call. The program's own ownership, or nobody's, is asked of the
// server, since losing it may still be on its way.
Window X11Clipboard::Impl::currentOwner() {
  drainEvents();
  if (!owning && knownOwner != None && knownOwner != window) return knownOwner;
  return XGetSelectionOwner(display, clipboard);
}

std::optional<ReadResult> X11Clipboard::Impl::startTransfer(Atom target, std::size_t limit,
                                                            std::future<ReadResult>& future) {
  return startTransfer(currentOwner(), target, limit, future);
}

// Starts a conversion, or answers at once when there is no owner or the
// owner is this connection (its content is at hand).
std::optional<ReadResult> X11Clipboard::Impl::startTransfer(Window owner, Atom target,
                                                            std::size_t limit,
                                                            std::future<ReadResult>& future) {
  ReadResult result;
  if (owner == None) {
    result.status = ReadResult::Outcome::NoOwner;
    return result;
  }
  if (owner == window) {
    if (target == targets) {
      std::vector<long> list;
      for (const Offered& o : offered) list.push_back(static_cast<long>(o.target));
      result.status = ReadResult::Outcome::Ok;
      result.type = XA_ATOM;
      result.format = 32;
      result.bytes.assign(reinterpret_cast<const char*>(list.data()), list.size() * sizeof(long));
      return result;
    }
    auto it = std::find_if(offered.begin(), offered.end(),
                           [target](const Offered& o) { return o.target == target; });
    if (it == offered.end()) {
      result.status = ReadResult::Outcome::Refused;
    } else if (it->bytes->size() > limit) {
      result.status = ReadResult::Outcome::TooBig;
    } else {
      result.status = ReadResult::Outcome::Ok;
      result.type = it->type;
      result.bytes = *it->bytes;
    }
    return result;
  }
  transfer.emplace();
  transfer->target = target;
  transfer->property = readProperty;
  transfer->limit = limit;
  future = transfer->promise.get_future();
  XDeleteProperty(display, window, readProperty);
  XConvertSelection(display, clipboard, target, readProperty, window, CurrentTime);
  XFlush(display);
  return std::nullopt;
}

// Gives up the running conversion; its owner may still write increments to
// the old property, so later conversions use a fresh one.
void X11Clipboard::Impl::abandonTransfer() {
  if (!transfer) return;
  if (!transfer->answered) transfer->promise.set_value(ReadResult{});
  XDeleteProperty(display, window, transfer->property);
  transfer.reset();
  readPropertyGeneration = (readPropertyGeneration + 1) % kReadProperties;
  if (readProperties[readPropertyGeneration] == None) {
    std::string name = "QUORVO_SELECTION_" + std::to_string(readPropertyGeneration);
    readProperties[readPropertyGeneration] = XInternAtom(display, name.c_str(), False);
  }
  readProperty = readProperties[readPropertyGeneration];
}

void X11Clipboard::Impl::complete(ReadResult::Outcome status) {
  transfer->result.status = status;
  transfer->answered = true;
  transfer->promise.set_value(std::move(transfer->result));
  if (status == ReadResult::Outcome::TooBig) {
    abandonTransfer();
  } else {
    transfer.reset();
  }
}

// Reads and deletes the whole property, appended to `bytes`; false when it cannot be
// read. The last read deletes it in the same request, which is also what asks an
// incremental owner for its next piece: no round trip is spent between pieces.
bool X11Clipboard::Impl::takeProperty(Atom property, Atom& type, int& format, std::string& bytes) {
  long offset = 0;
  for (;;) {
    Atom actualType = None;
    int actualFormat = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, offset, kPropertyReadLongs, True,
                           AnyPropertyType, &actualType, &actualFormat, &count, &after,
                           &data) != Success) {
      return false;
    }
    if (actualType == None) {
      if (data != nullptr) XFree(data);
      return false;
    }
    std::size_t unit = actualFormat == 8 ? 1 : actualFormat == 16 ? sizeof(short) : sizeof(long);
    bytes.append(reinterpret_cast<const char*>(data), count * unit);
    XFree(data);
    type = actualType;
    format = actualFormat;
    offset += static_cast<long>(count * static_cast<unsigned long>(actualFormat) / 32);
    if (after == 0) break;
  }
  return true;
}

void X11Clipboard::Impl::received(const XSelectionEvent& event) {
  if (event.selection == manager && event.target == saveTargets) {
    XDeleteProperty(display, window, saveTargets);
    if (handOver) {
      // A manager that could not save answers with no property.
      handOver->set_value(event.property != None);
      handOver.reset();
    }
    return;
  }
  if (!transfer || event.selection != clipboard || event.target != transfer->target) return;
  if (event.property == None) {
    complete(ReadResult::Outcome::Refused);
    return;
  }
  ReadResult& r = transfer->result;
  r.bytes.clear();
  if (!takeProperty(transfer->property, r.type, r.format, r.bytes)) {
    complete(ReadResult::Outcome::Refused);
    return;
  }
  if (r.type == incr) {
    // Deleting the property (done above) asks for the first piece. The owner's
    // announced size (a lower bound) is made room for at once, up to the limit, so
    // that a large content is not moved again as it grows.
    transfer->incremental = true;
    long announced = 0;
    if (r.bytes.size() >= sizeof announced)
      std::memcpy(&announced, r.bytes.data(), sizeof announced);
    r.bytes.clear();
    if (announced > 0) {
      r.bytes.reserve(
          std::min(static_cast<std::size_t>(announced), std::min(transfer->limit, kReserveAtMost)));
    }
    XFlush(display);
    return;
  }
  complete(r.bytes.size() > transfer->limit ? ReadResult::Outcome::TooBig
                                            : ReadResult::Outcome::Ok);
}

void X11Clipboard::Impl::nextIncrement(const XPropertyEvent& event) {
  if (!transfer || !transfer->incremental || event.window != window ||
      event.atom != transfer->property) {
    return;
  }
  // The piece goes straight onto what was read so far: a large content is copied
  // once, out of the reply.
  ReadResult& r = transfer->result;
  const std::size_t before = r.bytes.size();
  Atom type = None;
  int format = 8;
  if (!takeProperty(transfer->property, type, format, r.bytes)) return;
  readProgress = Clock::now().time_since_epoch().count();
  XFlush(display);
  if (r.bytes.size() == before) {
    complete(ReadResult::Outcome::Ok);
    return;
  }
  r.type = type;
  r.format = format;
  if (r.bytes.size() > transfer->limit) complete(ReadResult::Outcome::TooBig);
}

// One conversion of `target`, at most `limit` bytes; `idle` is how long it may go
// without progress, `end` when it ends anyway.
ReadResult X11Clipboard::Impl::convert(Atom target, std::size_t limit, Clock::duration idle,
                                       Clock::time_point end) {
  std::future<ReadResult> future;
  auto immediate = call([&] { return startTransfer(target, limit, future); });
  if (immediate) return *immediate;
  return awaitTransfer(future, idle, end);
}

ReadResult X11Clipboard::Impl::awaitTransfer(std::future<ReadResult>& future, Clock::duration idle,
                                             Clock::time_point end) {
  const auto started = Clock::now();
  for (;;) {
    const auto progress =
        std::max(started, Clock::time_point(Clock::duration(readProgress.load())));
    const auto deadline = std::min(end, progress + idle);
    if (future.wait_until(deadline) == std::future_status::ready) return future.get();
    const auto now = Clock::now();
    if (now >= end || Clock::time_point(Clock::duration(readProgress.load())) <= progress) {
      break;
    }
  }
  // Answers a time-out unless the answer came while giving up.
  call([this] { abandonTransfer(); });
  return future.get();
}

std::optional<std::string> X11Clipboard::readText(std::chrono::milliseconds timeout) {
  std::lock_guard lock(impl_->readMutex);
  const auto end = Clock::now() + timeout;
  ReadResult utf8 = impl_->convert(impl_->utf8, SIZE_MAX, timeout, end);
  if (utf8.status == ReadResult::Outcome::Ok && utf8.format == 8) return cleanUtf8(utf8.bytes);
  if (utf8.status != ReadResult::Outcome::Refused) return std::nullopt;
  ReadResult latin1 = impl_->convert(XA_STRING, SIZE_MAX, timeout, end);
  if (latin1.status == ReadResult::Outcome::Ok && latin1.format == 8) {
    return latin1ToUtf8(latin1.bytes);
  }
  return std::nullopt;
}

namespace {

// The text targets read through UTF8_STRING, made from it. COMPOUND_TEXT has no simple
// form: an application that asks for it falls back to the others.
void addDerivedText(ClipboardContents& contents, const std::vector<std::string>& names) {
  const auto utf8 = std::find_if(contents.targets.begin(), contents.targets.end(),
                                 [](const ClipboardTarget& t) { return t.name == "UTF8_STRING"; });
  if (utf8 == contents.targets.end()) return;
  // Copied out first: adding targets may move the one it is read from.
  const std::string text = utf8->bytes;
  for (const auto& name : names) {
    if (name == "COMPOUND_TEXT") continue;
    if (name == "STRING") {
      // The conversion cleans the text itself.
      contents.targets.push_back({name, utf8ToLatin1(text)});
    } else {
      contents.targets.push_back({name, text, name == "TEXT" ? "UTF8_STRING" : std::string()});
    }
  }
}

}  // namespace

ClipboardContents X11Clipboard::readAll(std::size_t maxBytes, std::chrono::milliseconds timeout) {
  std::lock_guard lock(impl_->readMutex);
  // `timeout` is the time without progress: every target that arrives moves it on.
  const auto hardEnd = Clock::now() + std::max<Clock::duration>(timeout, kReadHardCap);
  auto deadline = Clock::now() + timeout;
  ClipboardContents contents;
  // One hand-off and one round trip (who owns it) when the program owns the clipboard
  // itself, as it does on the second save of a correction: what it serves is at hand.
  std::optional<std::vector<Impl::OwnTarget>> own;
  std::future<ReadResult> future;
  auto immediate = impl_->call([&]() -> std::optional<ReadResult> {
    Window owner = impl_->currentOwner();
    if (owner != impl_->window) {
      return impl_->startTransfer(owner, impl_->targets, SIZE_MAX, future);
    }
    own = impl_->ownTargets(maxBytes, contents.complete);
    return std::nullopt;
  });
  if (own) {
    contents.owned = true;
    for (auto& target : *own) {
      contents.targets.push_back({std::move(target.name), *target.bytes, std::move(target.type)});
    }
    pickText(contents);
    return contents;
  }
  ReadResult list = immediate ? std::move(*immediate)
                              : impl_->awaitTransfer(future, timeout, std::min(deadline, hardEnd));
  if (list.status == ReadResult::Outcome::NoOwner) return contents;
  contents.owned = true;
  std::vector<std::pair<Atom, std::string>> wanted;
  if (list.status == ReadResult::Outcome::Ok && list.format == 32) {
    std::vector<Atom> atoms;
    for (std::size_t i = 0; i + sizeof(long) <= list.bytes.size(); i += sizeof(long)) {
      long value = 0;
      std::memcpy(&value, list.bytes.data() + i, sizeof value);
      Atom atom = static_cast<Atom>(value);
      if (atom != None && std::find(atoms.begin(), atoms.end(), atom) == atoms.end()) {
        atoms.push_back(atom);
      }
    }
    auto names = impl_->call([&] { return impl_->atomCache.namesOf(impl_->display, atoms); });
    for (std::size_t k = 0; k < atoms.size(); ++k) {
      if (!names[k].empty() && !isProtocolTarget(names[k])) wanted.emplace_back(atoms[k], names[k]);
    }
    std::stable_sort(wanted.begin(), wanted.end(), [](const auto& a, const auto& b) {
      return readPriority(a.second) < readPriority(b.second);
    });
  } else if (list.status == ReadResult::Outcome::Refused) {
    // An owner that lists nothing may still give text.
    wanted = {{impl_->utf8, "UTF8_STRING"}};
  } else {
    contents.complete = false;
    return contents;
  }

  // A large text is read once, as UTF8_STRING (first in the read order above): its other
  // text names are made from it rather than transferred again each.
  std::vector<std::string> derived;
  std::size_t total = 0;
  bool largeText = false;
  for (const auto& [atom, name] : wanted) {
    if (largeText && isDerivedTextTarget(name)) {
      derived.push_back(name);
      continue;
    }
    const auto now = Clock::now();
    if (now >= deadline || now >= hardEnd) {
      contents.complete = false;
      break;
    }
    ReadResult r = impl_->convert(atom, maxBytes - total, timeout, hardEnd);
    if (r.status == ReadResult::Outcome::TooBig || r.status == ReadResult::Outcome::TimedOut) {
      contents.complete = false;
      continue;
    }
    if (r.status == ReadResult::Outcome::NoOwner) {
      contents.complete = false;
      break;
    }
    // An owner that answers is making progress: the time without progress starts again.
    deadline = Clock::now() + timeout;
    // Refused targets, and lists of atoms or numbers that describe the owner
    // rather than carry content, are left out.
    if (r.status != ReadResult::Outcome::Ok || r.format != 8) continue;
    total += r.bytes.size();
    largeText = largeText || (name == "UTF8_STRING" && r.bytes.size() > kDeriveTextAbove);
    ClipboardTarget target{name, std::move(r.bytes)};
    if (r.type != atom) {
      target.type = std::move(
          impl_->call([&] { return impl_->atomCache.namesOf(impl_->display, {r.type}); })[0]);
    }
    contents.targets.push_back(std::move(target));
  }
  addDerivedText(contents, derived);
  pickText(contents);
  return contents;
}

}  // namespace quorvo::platform
