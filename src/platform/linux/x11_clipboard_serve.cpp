#include <X11/Xatom.h>

#include <cstdio>

#include "core/logs/log.h"
#include "platform/linux/x11_clipboard_impl.h"
#include "platform/linux/x11_clipboard_keeper.h"
#include "platform/linux/x11_clipboard_text.h"
#include "platform/linux/x11_error_trap.h"

namespace quorvo::platform {
namespace {

using namespace x11clip;
using namespace std::chrono_literals;

// An incremental transfer whose receiver stops asking is given up after this.
constexpr auto kIncrStall = 5s;
// A clipboard manager saving what the program hands over asks for it, piece by piece for
// a large content, for as long as it needs; this long without a request of its own (what
// other applications ask meanwhile says nothing of it), it is taken to be stuck and the
// keeper takes the content instead.
constexpr auto kHandOverIdle = 1000ms;
// A manager that keeps asking still ends the wait here, leaving the keeper the rest of
// the whole hand-over.
constexpr auto kHandOverHardCap = 20s;
// The whole hand-over, the manager's wait and the keeper's start together, ends by this:
// the exit stays bounded however both behave (the exit watch's own bound sits above it).
constexpr auto kHandOverWhole = 30s;
// Requestor windows judged during one hand-over, beyond which the rest are judged anew
// at each request rather than kept.
constexpr std::size_t kJudgedKept = 64;

// "1.25 s": how long a hand-over took, for the log.
std::string secondsSince(Clock::time_point start) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", static_cast<double>(ms) / 1000.0);
  return text;
}
}  // namespace

const std::shared_ptr<const std::string>& x11clip::servedBytes(Offered& offered) {
  if (offered.from != ClipboardTarget::From::Utf8AsLatin1) return offered.bytes;
  if (!offered.made)
    offered.made = std::make_shared<const std::string>(utf8ToLatin1(*offered.bytes));
  return offered.made;
}

// A paste that was given up may still ask, however late, and it is not always told by its
// date: a toolkit that asks from a deferred callback dates the request when it asks, or
// not at all. What tells the user's own paste is that the user did something to make it
// after the give-up; until then the application gets nothing of the user's content, with
// no limit in time while the user's acts can be seen (a limit only where they cannot). A
// request dated at or before the given-up Ctrl+V can only be that paste, and gets nothing
// at all, ever. The program's own passing text, on offer for a later paste, is any other
// request's to take. The rules in full are in given_up_pastes.h.
bool X11Clipboard::Impl::refuses(const XSelectionRequestEvent& request) {
  const auto now = Clock::now();
  for (const Window old : givenUpPastes.forgetOld(now)) selectEventsOn(old);
  for (const std::uint64_t refused :
       givenUpPastes.refusing(static_cast<std::uint32_t>(request.time), ownText, now)) {
    if (x11SameApplication(display, resourceExtension(), request.requestor,
                           static_cast<XID>(refused))) {
      return true;
    }
  }
  return false;
}

// The user's acts count from here: the server sends the raw presses made after it took
// the selection, so none from before the give-up (the given-up Ctrl+V's own) is among them.
void X11Clipboard::Impl::refuseFrom(XID requestor, Time upTo, std::chrono::milliseconds limit,
                                    bool acted, Clock::duration age) {
  if (watchingInput) {
    // Presses already on their way came before this give-up: they are acts for the older
    // ones only.
    XSync(display, False);
    drainEvents();
  }
  for (const Window dropped : givenUpPastes.add(requestor, static_cast<std::uint32_t>(upTo), limit,
                                                acted, Clock::now(), age)) {
    selectEventsOn(dropped);
  }
  // The window's end is heard from now on; one already gone takes its paste with it.
  X11ErrorTrap trap(display);
  selectEventsOn(requestor);
  if (trap.sync() != 0) givenUpPastes.windowGone(requestor);
  watchInput(givenUpPastes.awaitsAct());
}

// The window a paste was given up for is destroyed: nothing can land there any more, and
// its application's number may go to another one.
void X11Clipboard::Impl::givenUpWindowGone(Window gone) {
  if (givenUpPastes.windowGone(gone)) watchInput(givenUpPastes.awaitsAct());
}

// What the program hears of another client's window: a transfer's requests for its next
// piece, and the end of a window a paste was given up for.
void X11Clipboard::Impl::selectEventsOn(Window other) {
  if (other == window) return;
  long mask = NoEventMask;
  if (std::any_of(incrSends.begin(), incrSends.end(),
                  [other](const IncrSend& s) { return s.requestor == other; })) {
    mask |= PropertyChangeMask;
  }
  if (givenUpPastes.keeps(other)) mask |= StructureNotifyMask;
  XSelectInput(display, other, mask);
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
  const auto& bytes = servedBytes(*it);
  if (bytes->size() > incrChunk) {
    startSend(requestor, property, it->type, bytes);
  } else {
    XChangeProperty(display, requestor, property, it->type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(bytes->data()),
                    static_cast<int>(bytes->size()));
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

void X11Clipboard::Impl::startSend(Window requestor, Atom property, Atom type,
                                   std::shared_ptr<const std::string> bytes) {
  incrSends.push_back({requestor, property, type, std::move(bytes), 0, false, Clock::now()});
  selectEventsOn(requestor);
  long size = static_cast<long>(incrSends.back().bytes->size());
  XChangeProperty(display, requestor, property, incr, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&size), 1);
}

// The receiver deleted the property: it wants the next piece.
void X11Clipboard::Impl::continueSend(const XPropertyEvent& event) {
  auto it = std::find_if(incrSends.begin(), incrSends.end(), [&event](const IncrSend& s) {
    return s.requestor == event.window && s.property == event.atom;
  });
  if (it == incrSends.end()) return;
  noteHandOverProgress(it->requestor);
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
  selectEventsOn(requestor);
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
// shared, so the copying is left to the caller's thread. One text served under
// several names is counted once, and so are the names made from it.
std::vector<X11Clipboard::Impl::OwnTarget> X11Clipboard::Impl::ownTargets(
    std::size_t maxBytes, bool& complete, std::vector<std::string>& notSaved) const {
  std::vector<const Offered*> wanted;
  for (const Offered& o : offered) {
    if (!o.name.empty() && !isProtocolTarget(o.name)) wanted.push_back(&o);
  }
  std::stable_sort(wanted.begin(), wanted.end(), [](const Offered* a, const Offered* b) {
    return readPriority(a->name) < readPriority(b->name);
  });
  std::vector<OwnTarget> result;
  std::vector<const std::string*> counted;
  std::size_t total = 0;
  for (const Offered* o : wanted) {
    const bool known = std::find(counted.begin(), counted.end(), o->bytes.get()) != counted.end();
    if (!known && o->bytes->size() > maxBytes - total) {
      complete = false;
      notSaved.push_back(o->name);
      continue;
    }
    if (!known) {
      total += o->bytes->size();
      counted.push_back(o->bytes.get());
    }
    result.push_back(
        {o->name, o->type != o->target ? o->typeName : std::string(), o->bytes, o->from});
  }
  // A name made from a text that did not fit has nothing to be made from.
  std::erase_if(result, [&](const OwnTarget& t) {
    if (t.from == ClipboardTarget::From::Itself ||
        std::find(counted.begin(), counted.end(), t.bytes.get()) != counted.end()) {
      return false;
    }
    notSaved.push_back(t.name);
    return true;
  });
  return result;
}

std::optional<std::string> X11Clipboard::writeText(const std::string& text) {
  auto utf8 = std::make_shared<const std::string>(text);
  auto secret = std::make_shared<const std::string>("secret");
  return impl_->call([&] {
    Impl& i = *impl_;
    auto failure = i.own(
        {{i.utf8, i.utf8, utf8, "UTF8_STRING", "UTF8_STRING"},
         {XA_STRING, XA_STRING, utf8, "STRING", "STRING", ClipboardTarget::From::Utf8AsLatin1},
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
  std::vector<ClipboardTarget::From> forms;
  // What is served is the saved bytes themselves, shared: the names made from the text
  // serve its one string too.
  std::shared_ptr<const std::string> utf8;
  for (const auto& t : contents.targets) {
    if (!utf8 && t.name == "UTF8_STRING" && t.from == ClipboardTarget::From::Itself) {
      utf8 = t.bytes.shared();
    }
  }
  for (const auto& t : contents.targets) {
    if (t.name.empty() || isProtocolTarget(t.name)) continue;
    if (t.from != ClipboardTarget::From::Itself && !utf8) continue;
    names.emplace_back(t.name, t.type.empty() ? t.name : t.type);
    const bool ofText = t.from != ClipboardTarget::From::Itself || t.name == "UTF8_STRING";
    data.push_back(ofText ? utf8 : t.bytes.shared());
    forms.push_back(t.from);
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
        offered.push_back({target, type, data[k], names[k].first, names[k].second, forms[k]});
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

void X11Clipboard::refuseRequestsFrom(std::uint64_t window, std::uint64_t upTo,
                                      std::chrono::milliseconds span) {
  impl_->call(
      [&] { impl_->refuseFrom(static_cast<XID>(window), static_cast<Time>(upTo), span, false); });
}

void X11Clipboard::keepRefusing(const KeptRefusal& refusal) {
  impl_->call([&] {
    impl_->refuseFrom(static_cast<XID>(refusal.window), static_cast<Time>(refusal.upTo),
                      std::chrono::milliseconds(refusal.forMs), refusal.userActed != 0,
                      std::chrono::milliseconds(refusal.ageMs));
  });
}

// During the hand-over only the clipboard manager's own requests and pieces move its wait
// on: a client that keeps asking for the clipboard beside a stuck manager must not hold
// the exit. The manager is its application: it may ask on windows other than the one
// that owns its selection.
void X11Clipboard::Impl::noteHandOverProgress(Window requestor) {
  if (handOverManager == None) return;
  bool managers = false;
  auto known = std::find_if(handOverRequestors.begin(), handOverRequestors.end(),
                            [requestor](const auto& judged) { return judged.first == requestor; });
  if (known != handOverRequestors.end()) {
    managers = known->second;
  } else {
    managers = x11SameApplication(display, resourceExtension(), requestor, handOverManager);
    if (handOverRequestors.size() < kJudgedKept) {
      handOverRequestors.emplace_back(requestor, managers);
    }
  }
  if (managers) serveProgress = Clock::now().time_since_epoch().count();
}

// Waits for the manager's answer to the hand-over while it makes progress: each request,
// and each piece of a large content it asks for, moves the end on by `idle`.
bool X11Clipboard::Impl::awaitHandOver(std::future<bool>& done, Clock::duration idle,
                                       Clock::duration cap) {
  const auto started = Clock::now();
  const auto hardEnd = started + cap;
  for (;;) {
    const auto progress =
        std::max(started, Clock::time_point(Clock::duration(serveProgress.load())));
    if (done.wait_until(std::min(hardEnd, progress + idle)) == std::future_status::ready) {
      return done.get();
    }
    if (Clock::now() >= hardEnd) return false;
    if (Clock::time_point(Clock::duration(serveProgress.load())) <= progress) {
      // Under load this thread may not have taken in what the manager already asked: only
      // a manager that asked nothing by a round trip now is given up on.
      call([this] {
        XSync(display, False);
        drainEvents();
      });
      if (done.wait_for(Clock::duration::zero()) == std::future_status::ready) return done.get();
      if (Clock::time_point(Clock::duration(serveProgress.load())) <= progress) return false;
    }
  }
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
    if (i.watchingInput) {
      // A press the server sent before this round trip is among the events by now.
      XSync(i.display, False);
      i.drainEvents();
    }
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
    std::vector<std::string> notSaved;
    offered = i.ownTargets(SIZE_MAX, complete, notSaved);
    const auto now = Clock::now();
    // A given-up paste may still come, however late: the keeper goes on refusing what it
    // can be, as the program would.
    i.givenUpPastes.forgetOld(now);
    for (const auto& paste : i.givenUpPastes.pastes()) {
      const auto left = paste.until ? std::max(*paste.until - now, Clock::duration::zero())
                                    : Clock::duration::zero();
      kept.refusals.push_back(
          {paste.window, paste.upTo,
           static_cast<std::uint64_t>(
               std::chrono::duration_cast<std::chrono::milliseconds>(left).count()),
           paste.acted ? 1u : 0u,
           static_cast<std::uint64_t>(
               std::chrono::duration_cast<std::chrono::milliseconds>(now - paste.since).count())});
    }
    // A clipboard manager would serve the given-up paste's target what it saved, whatever
    // the request's date: with a refusal to keep, the keeper takes the content.
    if (!kept.refusals.empty()) {
      logs::info("app_lib::win",
                 "[clipboard] a given-up paste may still come: the program's keeper, not a "
                 "clipboard manager, keeps the clipboard");
      return false;
    }
    if (XGetSelectionOwner(i.display, i.manager) == None) return false;
    i.handOver.emplace();
    done = i.handOver->get_future();
    // Only its own requests and pieces are its progress.
    i.handOverManager = XGetSelectionOwner(i.display, i.manager);
    i.handOverRequestors.clear();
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
  const auto handOverEnd = Clock::now() + kHandOverWhole;
  if (asked) {
    // Meanwhile the thread serves the manager's requests.
    logs::info("app_lib::win", "[clipboard] handing the clipboard to the clipboard manager");
    const auto started = Clock::now();
    const bool saved = impl_->awaitHandOver(done, kHandOverIdle, kHandOverHardCap);
    impl_->call([this] {
      impl_->handOver.reset();
      impl_->handOverManager = None;
      impl_->handOverRequestors.clear();
    });
    if (saved) {
      logs::info("app_lib::win", "[clipboard] the clipboard manager kept the clipboard (" +
                                     secondsSince(started) + ")");
      return;
    }
    logs::info("app_lib::win", "[clipboard] the clipboard manager did not keep the clipboard (" +
                                   secondsSince(started) + "); the keeper takes it");
  }
  // Nobody keeps the clipboard once the program is gone: a keeper of its own does, and
  // goes on refusing the given-up paste. A name made from the text goes as that alone:
  // the keeper makes it as the program did, and one text goes over once, from where the
  // program holds it.
  std::vector<std::shared_ptr<const std::string>> bytes;
  for (auto& target : *offered) {
    const bool made = target.from != ClipboardTarget::From::Itself;
    kept.contents.targets.push_back(
        {std::move(target.name), {}, std::move(target.type), target.from});
    bytes.push_back(made ? nullptr : std::move(target.bytes));
  }
  const auto started = Clock::now();
  if (!startKeeper(program, displayName, kept, bytes, handOverEnd)) {
    logs::warn("app_lib::win",
               "[clipboard] no clipboard manager kept the clipboard and the keeper did not start; "
               "it empties as the program ends");
    return;
  }
  logs::info("app_lib::win", "[clipboard] the program's keeper keeps the clipboard (" +
                                 secondsSince(started) + ")");
}

}  // namespace quorvo::platform
