#include "platform/linux/x11_clipboard.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <cstring>
#include <filesystem>

#include "core/logs/log.h"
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
using namespace std::chrono_literals;

// An incremental transfer whose receiver stops asking is given up after this.
constexpr auto kIncrStall = 5s;
constexpr auto kHandOverCap = 1000ms;
// Requests of one paste conversation that carry no time (CurrentTime) follow each other
// closely; a request later than this after the last one starts the application's next
// conversation, which is served.
constexpr auto kConversationGap = 500ms;

}  // namespace

// Only the given-up paste is refused: the application's first conversation in the
// window (its requests share the requestor and the paste's time). Its next one is the
// user's own paste of their content, and ends the refusal.
bool X11Clipboard::Impl::refuses(const XSelectionRequestEvent& request) {
  const auto now = Clock::now();
  if (!refusedWindow || now >= refusedUntil) return false;
  if (!x11SameApplication(display, resourceExtension(), request.requestor, *refusedWindow)) {
    return false;
  }
  if (!refusedConversation) {
    refusedConversation = {request.requestor, request.time};
    refusedLastSeen = now;
    return true;
  }
  const bool same = refusedConversation->first == request.requestor &&
                    refusedConversation->second == request.time &&
                    (request.time != CurrentTime || now - refusedLastSeen < kConversationGap);
  if (same) {
    refusedLastSeen = now;
    return true;
  }
  refusedWindow.reset();
  refusedConversation.reset();
  return false;
}

// Puts the content of `target` on `property` of `requestor`; false when the program
// has none.
bool X11Clipboard::Impl::serveTarget(Window requestor, Atom target, Atom property) {
  if (target == targets) {
    std::vector<Atom> list = {targets, timestamp, multiple};
    for (const Offered& o : offered) list.push_back(o.target);
    XChangeProperty(display, requestor, property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(list.data()), static_cast<int>(list.size()));
    return true;
  }
  if (target == timestamp) {
    long stamp = static_cast<long>(ownedSince);
    XChangeProperty(display, requestor, property, XA_INTEGER, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&stamp), 1);
    return true;
  }
  auto it = std::find_if(offered.begin(), offered.end(),
                         [target](const Offered& o) { return o.target == target; });
  if (it == offered.end()) return false;
  if (it->bytes->size() > incrChunk) {
    startSend(requestor, property, *it);
  } else {
    XChangeProperty(display, requestor, property, it->type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(it->bytes->data()),
                    static_cast<int>(it->bytes->size()));
  }
  return true;
}

// MULTIPLE, as clipboard managers save with it: the requestor's property lists
// (target, property) pairs; each is served, and a pair that cannot be has its target
// replaced by None.
bool X11Clipboard::Impl::serveMultiple(Window requestor, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, requestor, property, 0, 1L << 16, False, AnyPropertyType, &type,
                         &format, &count, &after, &data) != Success ||
      data == nullptr) {
    return false;
  }
  std::vector<Atom> pairs;
  if (format == 32) {
    const auto* values = reinterpret_cast<const long*>(data);
    for (unsigned long k = 0; k < count; ++k) pairs.push_back(static_cast<Atom>(values[k]));
  }
  XFree(data);
  if (pairs.empty() || pairs.size() % 2 != 0) return false;
  for (std::size_t k = 0; k < pairs.size(); k += 2) {
    const bool content = pairs[k] != targets && pairs[k] != timestamp;
    if (pairs[k + 1] == None || pairs[k] == multiple ||
        !serveTarget(requestor, pairs[k], pairs[k + 1])) {
      pairs[k] = None;
    } else if (content) {
      push(ClipboardEvent::Kind::Request, requestor, CurrentTime);
    }
  }
  std::vector<long> values(pairs.begin(), pairs.end());
  XChangeProperty(display, requestor, property, type != None ? type : atomPair, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(values.data()), static_cast<int>(values.size()));
  return true;
}

void X11Clipboard::Impl::answer(const XSelectionRequestEvent& request) {
  XSelectionEvent reply{};
  reply.type = SelectionNotify;
  reply.display = display;
  reply.requestor = request.requestor;
  reply.selection = request.selection;
  reply.target = request.target;
  reply.time = request.time;
  reply.property = None;
  Atom property = request.property != None ? request.property : request.target;
  bool current = request.owner == window && request.selection == clipboard && owning &&
                 (request.time == CurrentTime || request.time >= ownedSince);
  if (current && !refuses(request)) {
    if (request.target == multiple) {
      if (request.property != None && serveMultiple(request.requestor, request.property)) {
        reply.property = request.property;
      }
    } else if (serveTarget(request.requestor, request.target, property)) {
      reply.property = property;
      if (request.target != targets && request.target != timestamp) {
        push(ClipboardEvent::Kind::Request, request.requestor, request.time);
      }
    }
  }
  XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
  XFlush(display);
}

void X11Clipboard::Impl::startSend(Window requestor, Atom property, const Offered& what) {
  XSelectInput(display, requestor, PropertyChangeMask);
  long size = static_cast<long>(what.bytes->size());
  XChangeProperty(display, requestor, property, incr, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&size), 1);
  incrSends.push_back({requestor, property, what.type, what.bytes, 0, false, Clock::now()});
}

// The receiver deleted the property: it wants the next piece.
void X11Clipboard::Impl::continueSend(const XPropertyEvent& event) {
  auto it = std::find_if(incrSends.begin(), incrSends.end(), [&event](const IncrSend& s) {
    return s.requestor == event.window && s.property == event.atom;
  });
  if (it == incrSends.end()) return;
  if (it->finished) {
    finishSend(it);
    return;
  }
  std::size_t length = std::min(incrChunk, it->bytes->size() - it->offset);
  XChangeProperty(display, it->requestor, it->property, it->type, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(it->bytes->data() + it->offset),
                  static_cast<int>(length));
  it->offset += length;
  // The empty piece after the last one ends the transfer.
  if (length == 0) it->finished = true;
  it->lastActivity = Clock::now();
  push(ClipboardEvent::Kind::Progress, it->requestor, CurrentTime);
  XFlush(display);
  if (it->finished) finishSend(it);
}

void X11Clipboard::Impl::finishSend(std::list<IncrSend>::iterator it) {
  Window requestor = it->requestor;
  incrSends.erase(it);
  bool stillUsed = std::any_of(incrSends.begin(), incrSends.end(),
                               [requestor](const IncrSend& s) { return s.requestor == requestor; });
  if (!stillUsed && requestor != window) XSelectInput(display, requestor, NoEventMask);
}

void X11Clipboard::Impl::dropStalledSends() {
  auto now = Clock::now();
  for (auto it = incrSends.begin(); it != incrSends.end();) {
    auto next = std::next(it);
    if (now - it->lastActivity > kIncrStall) finishSend(it);
    it = next;
  }
}

// Takes the clipboard. With `lastChange` the take is dated then: an owner who took
// the clipboard later keeps it, and nothing is answered.
std::optional<std::string> X11Clipboard::Impl::own(std::vector<Offered> what, Time lastChange) {
  bool asked = lastChange != CurrentTime;
  Time now = asked ? lastChange : takingTime(asked);
  unsigned long setSerial = NextRequest(display);
  XSetSelectionOwner(display, clipboard, window, now);
  bool taken = XGetSelectionOwner(display, clipboard) == window;
  if (!taken && !asked) {
    // A change the program had not heard of yet made the time seen too old.
    now = serverTime();
    setSerial = NextRequest(display);
    XSetSelectionOwner(display, clipboard, window, now);
    taken = XGetSelectionOwner(display, clipboard) == window;
  }
  if (!taken) {
    // The change that won is queued before the answer above: its event goes out first.
    handleUpTo(setSerial);
    if (lastChange != CurrentTime) return std::nullopt;
    owning = false;
    offered.clear();
    return "Could not take the clipboard";
  }
  owning = true;
  knownOwner = window;
  ownedSince = now;
  offered = std::move(what);
  // The server sent the notify of this change before its answer above, so it is
  // queued now.
  handleUpTo(setSerial);
  return std::nullopt;
}

// What the program owns, as readAll would read it from another owner: content
// targets only, in read order, no more than `maxBytes` in all. The bytes are
// shared, so the copying is left to the caller's thread.
std::vector<X11Clipboard::Impl::OwnTarget> X11Clipboard::Impl::ownTargets(std::size_t maxBytes,
                                                                          bool& complete) const {
  std::vector<const Offered*> wanted;
  for (const Offered& o : offered) {
    if (!o.name.empty() && !isProtocolTarget(o.name)) wanted.push_back(&o);
  }
  std::stable_sort(wanted.begin(), wanted.end(), [](const Offered* a, const Offered* b) {
    return readPriority(a->name) < readPriority(b->name);
  });
  std::vector<OwnTarget> result;
  std::size_t total = 0;
  for (const Offered* o : wanted) {
    if (o->bytes->size() > maxBytes - total) {
      complete = false;
      continue;
    }
    total += o->bytes->size();
    result.push_back({o->name, o->type != o->target ? o->typeName : std::string(), o->bytes});
  }
  return result;
}

std::optional<std::string> X11Clipboard::writeText(const std::string& text) {
  auto utf8 = std::make_shared<const std::string>(text);
  auto latin1 = std::make_shared<const std::string>(utf8ToLatin1(text));
  auto secret = std::make_shared<const std::string>("secret");
  return impl_->call([&] {
    Impl& i = *impl_;
    auto failure = i.own(
        {{i.utf8, i.utf8, utf8, "UTF8_STRING", "UTF8_STRING"},
         {XA_STRING, XA_STRING, latin1, "STRING", "STRING"},
         {i.text, i.utf8, utf8, "TEXT", "UTF8_STRING"},
         {i.textPlainUtf8, i.textPlainUtf8, utf8, "text/plain;charset=utf-8",
          "text/plain;charset=utf-8"},
         // The program's text passes: clipboard histories are told to skip it.
         {i.passwordHint, i.passwordHint, secret, kPasswordManagerHint, kPasswordManagerHint}});
    i.ownText = !failure;
    return failure;
  });
}

std::optional<std::string> X11Clipboard::writeContents(const ClipboardContents& contents,
                                                       std::uint64_t lastChange) {
  std::vector<std::pair<std::string, std::string>> names;
  std::vector<std::shared_ptr<const std::string>> data;
  for (const auto& t : contents.targets) {
    if (t.name.empty() || isProtocolTarget(t.name)) continue;
    names.emplace_back(t.name, t.type.empty() ? t.name : t.type);
    data.push_back(std::make_shared<const std::string>(t.bytes));
  }
  if (names.empty()) {
    if (contents.text) {
      ClipboardContents text;
      text.targets = {{"UTF8_STRING", *contents.text}};
      return writeContents(text, lastChange);
    }
    return clear(lastChange);
  }
  std::vector<std::string> atomNames;
  for (const auto& [name, type] : names) {
    atomNames.push_back(name);
    atomNames.push_back(type);
  }
  return impl_->call([&] {
    Impl& i = *impl_;
    const std::vector<Atom> atoms = i.atomCache.atomsOf(i.display, atomNames);
    std::vector<Offered> offered;
    for (std::size_t k = 0; k < names.size(); ++k) {
      Atom target = atoms[2 * k];
      Atom type = atoms[2 * k + 1];
      if (std::none_of(offered.begin(), offered.end(),
                       [target](const Offered& o) { return o.target == target; })) {
        offered.push_back({target, type, data[k], names[k].first, names[k].second});
      }
    }
    auto failure = i.own(std::move(offered), static_cast<Time>(lastChange));
    if (!failure && i.owning && XGetSelectionOwner(i.display, i.clipboard) == i.window) {
      i.ownText = false;
    }
    return failure;
  });
}

std::optional<std::string> X11Clipboard::clear(std::uint64_t lastChange) {
  return impl_->call([&]() -> std::optional<std::string> {
    Impl& i = *impl_;
    const Time now = lastChange != 0 ? static_cast<Time>(lastChange) : i.serverTime();
    i.releasing = true;
    const unsigned long setSerial = NextRequest(i.display);
    XSetSelectionOwner(i.display, i.clipboard, None, now);
    const bool cleared = XGetSelectionOwner(i.display, i.clipboard) == None;
    i.handleUpTo(setSerial);
    if (!cleared) {
      i.releasing = false;
      // Dated at the last change the caller knew: a later owner keeps the clipboard.
      if (lastChange != 0) return std::nullopt;
      return "Could not empty the clipboard";
    }
    i.owning = false;
    i.ownText = false;
    i.offered.clear();
    return std::nullopt;
  });
}

void X11Clipboard::refuseRequestsFrom(std::uint64_t window, std::chrono::milliseconds span) {
  impl_->call([&] {
    impl_->refusedWindow = static_cast<XID>(window);
    impl_->refusedUntil = Clock::now() + span;
    impl_->refusedConversation.reset();
  });
}

void X11Clipboard::handOverAtExit() {
  std::future<bool> done;
  std::string program;
  std::string displayName;
  bool complete = true;
  std::optional<std::vector<Impl::OwnTarget>> offered;
  KeptClipboard kept;
  bool asked = impl_->call([&] {
    Impl& i = *impl_;
    program = i.keeperProgram;
    displayName = DisplayString(i.display);
    if (!i.owning || i.offered.empty() || XGetSelectionOwner(i.display, i.clipboard) != i.window) {
      return false;
    }
    if (i.ownText) {
      // The capture could not put the user's content back in time: the program's
      // passing text must not outlive it as their clipboard.
      logs::warn("app_lib::win",
                 "[clipboard] the program's own text is not kept after it ends; the "
                 "clipboard empties");
      return false;
    }
    offered = i.ownTargets(SIZE_MAX, complete);
    const auto now = Clock::now();
    // A refused conversation may still be going on (a toolkit tries one text name
    // after another): the keeper goes on refusing it.
    if (i.refusedWindow && now < i.refusedUntil &&
        (!i.refusedConversation || now - i.refusedLastSeen < kConversationGap)) {
      kept.refusedWindow = *i.refusedWindow;
      kept.refusedForMs = static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(i.refusedUntil - now).count());
    }
    // A clipboard manager would serve the given-up paste's target what it saved: with a
    // refusal still to keep, the keeper takes the content.
    if (kept.refusedWindow != 0 || XGetSelectionOwner(i.display, i.manager) == None) return false;
    i.handOver.emplace();
    done = i.handOver->get_future();
    // The manager is told which targets to keep (all that are offered).
    std::vector<Atom> list;
    for (const Offered& o : i.offered) list.push_back(o.target);
    XChangeProperty(i.display, i.window, i.saveTargets, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(list.data()), static_cast<int>(list.size()));
    XConvertSelection(i.display, i.manager, i.saveTargets, i.saveTargets, i.window, i.serverTime());
    XFlush(i.display);
    return true;
  });
  if (!offered) return;
  if (asked) {
    // Meanwhile the thread serves the manager's requests.
    const bool saved = done.wait_for(kHandOverCap) == std::future_status::ready && done.get();
    impl_->call([this] { impl_->handOver.reset(); });
    if (saved) return;
  }
  // Nobody keeps the clipboard once the program is gone: a keeper of its own does, and
  // goes on refusing the given-up paste.
  for (auto& target : *offered) {
    kept.contents.targets.push_back(
        {std::move(target.name), *target.bytes, std::move(target.type)});
  }
  if (!startKeeper(program, displayName, encodeKeptContents(kept))) {
    logs::warn("app_lib::win",
               "[clipboard] no clipboard manager kept the clipboard and the keeper did not start; "
               "it empties as the program ends");
  }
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
