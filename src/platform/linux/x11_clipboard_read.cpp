#include <X11/Xatom.h>

#include <cstring>

#include "core/logs/log.h"
#include "platform/linux/x11_clipboard_impl.h"
#include "platform/linux/x11_clipboard_text.h"

namespace quorvo::platform {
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
    } else if (servedBytes(*it)->size() > limit) {
      result.status = ReadResult::Outcome::TooBig;
    } else {
      result.status = ReadResult::Outcome::Ok;
      result.type = it->type;
      result.bytes = *servedBytes(*it);
    }
    return result;
  }
  transfer.emplace();
  transfer->requestor = requestorWindow();
  transfer->target = target;
  transfer->limit = limit;
  future = transfer->promise.get_future();
  XConvertSelection(display, clipboard, target, readProperty, transfer->requestor, CurrentTime);
  XFlush(display);
  return std::nullopt;
}

// A window for the next read: one whose last read is over, or a new one.
Window X11Clipboard::Impl::requestorWindow() {
  if (!freeRequestors.empty()) {
    const Window w = freeRequestors.back();
    freeRequestors.pop_back();
    return w;
  }
  XSetWindowAttributes attributes{};
  attributes.event_mask = PropertyChangeMask;
  return XCreateWindow(display, root, -10, -10, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent,
                       CWEventMask, &attributes);
}

// Gives up the running conversion. Its owner may still answer, or be in the middle of
// sending increments: the window stays its own until the owner is done.
void X11Clipboard::Impl::abandonTransfer() {
  if (!transfer) return;
  if (!transfer->answered) transfer->promise.set_value(ReadResult{});
  givenUp.push_back({transfer->requestor, transfer->incremental, transfer->incremental});
  if (transfer->incremental) {
    // Its last piece is the drain's progress so far: an owner already standing still is
    // not waited for again.
    drainProgress = std::max(drainProgress.load(), readProgress.load());
    drainMoved(1, false);
  }
  transfer.reset();
  if (givenUp.size() > kGivenUpKept) {
    // An owner that has not finished for so many reads is taken as gone; its window goes
    // with it, so that nothing it might still send lands anywhere.
    if (givenUp.front().incremental) drainMoved(-1, false);
    XDestroyWindow(display, givenUp.front().requestor);
    givenUp.pop_front();
  }
  XFlush(display);
}

void X11Clipboard::Impl::complete(ReadResult::Outcome status) {
  transfer->result.status = status;
  transfer->answered = true;
  std::promise<ReadResult> promise = std::move(transfer->promise);
  ReadResult result = std::move(transfer->result);
  if (status == ReadResult::Outcome::TooBig && transfer->incremental) {
    // The owner goes on sending: the rest is taken off and dropped.
    abandonTransfer();
  } else {
    XDeleteProperty(display, transfer->requestor, readProperty);
    freeRequestors.push_back(transfer->requestor);
    transfer.reset();
  }
  // Answered last: the caller finds the drain it may wait for already counted.
  promise.set_value(std::move(result));
}

// Reads and deletes the whole property of `requestor`, appended to `bytes`; false when it
// cannot be read. The last read deletes it in the same request, which is also what asks
// an incremental owner for its next piece: no round trip is spent between pieces. What
// does not fit the room made in `bytes` goes to `pieces` as Xlib read it, when given:
// growing a large string would move all of it again and again.
bool X11Clipboard::Impl::takeProperty(Window requestor, std::string& bytes, Atom& type, int& format,
                                      std::vector<Piece>* pieces) {
  long offset = 0;
  for (;;) {
    Atom actualType = None;
    int actualFormat = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, requestor, readProperty, offset, kPropertyReadLongs, True,
                           AnyPropertyType, &actualType, &actualFormat, &count, &after,
                           &data) != Success) {
      return false;
    }
    if (actualType == None) {
      if (data != nullptr) XFree(data);
      return false;
    }
    std::size_t unit = actualFormat == 8 ? 1 : actualFormat == 16 ? sizeof(short) : sizeof(long);
    const std::size_t size = count * unit;
    if (pieces != nullptr && size > 0 &&
        (!pieces->empty() || bytes.capacity() - bytes.size() < size)) {
      pieces->push_back({std::unique_ptr<unsigned char, XFreed>(data), size});
    } else {
      // A property read whole in one go (no increments) is made room for at once.
      if (pieces == nullptr && offset == 0) bytes.reserve(bytes.size() + size + after);
      bytes.append(reinterpret_cast<const char*>(data), size);
      XFree(data);
    }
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
  if (event.selection != clipboard) return;
  if (!transfer || event.requestor != transfer->requestor) {
    auto it = std::find_if(givenUp.begin(), givenUp.end(),
                           [&event](const GivenUp& g) { return g.requestor == event.requestor; });
    if (it != givenUp.end() && !it->answered) givenUpAnswered(it, event);
    return;
  }
  if (event.target != transfer->target || transfer->incremental) return;
  if (event.property == None) {
    complete(ReadResult::Outcome::Refused);
    return;
  }
  ReadResult& r = transfer->result;
  r.bytes.clear();
  if (!takeProperty(transfer->requestor, r.bytes, r.type, r.format)) {
    complete(ReadResult::Outcome::Refused);
    return;
  }
  if (r.type == incr) {
    // Deleting the property (done above) asks for the first piece. The owner's
    // announced size (a lower bound) is made room for at once, up to the limit, so
    // that a large content is not moved again as it grows.
    transfer->incremental = true;
    // The owner answered: its pieces are awaited from now, not from the request.
    readProgress = Clock::now().time_since_epoch().count();
    long announced = 0;
    if (r.bytes.size() >= sizeof announced)
      std::memcpy(&announced, r.bytes.data(), sizeof announced);
    r.bytes.clear();
    XFlush(display);
    // Larger than the limit already: nothing of it is read, the owner is let finish.
    if (announced > 0 && static_cast<unsigned long>(announced) > transfer->limit) {
      complete(ReadResult::Outcome::TooBig);
      return;
    }
    if (announced > 0) {
      r.bytes.reserve(
          std::min(static_cast<std::size_t>(announced), std::min(transfer->limit, kReserveAtMost)));
    }
    return;
  }
  complete(r.bytes.size() > transfer->limit ? ReadResult::Outcome::TooBig
                                            : ReadResult::Outcome::Ok);
}

void X11Clipboard::Impl::nextIncrement(const XPropertyEvent& event) {
  if (event.atom != readProperty) return;
  if (!transfer || event.window != transfer->requestor) {
    auto it = std::find_if(givenUp.begin(), givenUp.end(),
                           [&event](const GivenUp& g) { return g.requestor == event.window; });
    if (it != givenUp.end() && it->incremental) givenUpIncrement(it);
    return;
  }
  if (!transfer->incremental) return;
  // The piece goes straight onto what was read so far while there is room, else it is
  // kept as read: a large content is copied once, out of the replies.
  ReadResult& r = transfer->result;
  const std::size_t before = r.bytes.size() + transfer->piecesSize;
  const std::size_t kept = transfer->pieces.size();
  Atom type = None;
  int format = 8;
  if (!takeProperty(transfer->requestor, r.bytes, type, format, &transfer->pieces)) return;
  for (std::size_t k = kept; k < transfer->pieces.size(); ++k) {
    transfer->piecesSize += transfer->pieces[k].size;
  }
  readProgress = Clock::now().time_since_epoch().count();
  XFlush(display);
  const std::size_t received = r.bytes.size() + transfer->piecesSize;
  if (received == before) {
    if (!transfer->pieces.empty()) {
      std::string whole;
      whole.reserve(received);
      whole.append(r.bytes);
      for (const Piece& piece : transfer->pieces) {
        whole.append(reinterpret_cast<const char*>(piece.data.get()), piece.size);
      }
      transfer->pieces.clear();
      r.bytes = std::move(whole);
    }
    complete(ReadResult::Outcome::Ok);
    return;
  }
  r.type = type;
  r.format = format;
  if (received > transfer->limit) complete(ReadResult::Outcome::TooBig);
}

// The owner of a given-up read answered at last: a whole content is dropped, and
// increments are taken off as they come, until the owner's last one.
void X11Clipboard::Impl::givenUpAnswered(std::list<GivenUp>::iterator it,
                                         const XSelectionEvent& event) {
  it->answered = true;
  if (event.property == None) {
    endGivenUp(it);
    return;
  }
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  // Only the type: the content itself is never moved here.
  const bool read =
      XGetWindowProperty(display, it->requestor, readProperty, 0, 0, False, AnyPropertyType, &type,
                         &format, &count, &after, &data) == Success;
  if (data != nullptr) XFree(data);
  XDeleteProperty(display, it->requestor, readProperty);
  XFlush(display);
  if (read && type == incr) {
    // Deleting the property asks for the first piece.
    it->incremental = true;
    drainMoved(1, true);
    return;
  }
  endGivenUp(it);
}

// A piece of a given-up incremental read: deleted unread, which asks for the next one;
// the empty piece is the owner's last.
void X11Clipboard::Impl::givenUpIncrement(std::list<GivenUp>::iterator it) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, it->requestor, readProperty, 0, 0, False, AnyPropertyType, &type,
                         &format, &count, &after, &data) != Success) {
    return;
  }
  if (data != nullptr) XFree(data);
  // Already gone: the notify of a piece taken before the read was given up.
  if (type == None) return;
  XDeleteProperty(display, it->requestor, readProperty);
  XFlush(display);
  if (after == 0) {
    endGivenUp(it);
  } else {
    drainMoved(0, true);
  }
}

// The owner of a given-up read is done with its window: the next read may have it.
void X11Clipboard::Impl::endGivenUp(std::list<GivenUp>::iterator it) {
  if (it->incremental) drainMoved(-1, true);
  freeRequestors.push_back(it->requestor);
  givenUp.erase(it);
}

// A drain began (1), ended (-1) or took a piece (0); `progress`: its owner sent something.
void X11Clipboard::Impl::drainMoved(int change, bool progress) {
  {
    std::lock_guard lock(drainMutex);
    draining += change;
    if (progress) drainProgress = Clock::now().time_since_epoch().count();
  }
  drainChanged.notify_all();
}

// Waits while a given-up read's owner is still sending and has sent something within
// `idle`, until `end` at the latest.
void X11Clipboard::Impl::awaitDrains(Clock::duration idle, Clock::time_point end) {
  std::unique_lock lock(drainMutex);
  while (draining > 0) {
    const auto deadline =
        std::min(end, Clock::time_point(Clock::duration(drainProgress.load())) + idle);
    if (Clock::now() >= deadline) return;
    drainChanged.wait_until(lock, deadline);
  }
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
    if (now >= end) break;
    if (Clock::time_point(Clock::duration(readProgress.load())) <= progress) {
      // Under load the X thread may not have taken in what already arrived: only an owner
      // that sent nothing by a round trip now is given up on.
      call([this] {
        XSync(display, False);
        drainEvents();
      });
      if (future.wait_for(Clock::duration::zero()) == std::future_status::ready) {
        return future.get();
      }
      if (Clock::time_point(Clock::duration(readProgress.load())) <= progress) break;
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
  if (utf8.status == ReadResult::Outcome::Ok && utf8.format == 8) {
    return cleanUtf8(std::move(utf8.bytes));
  }
  if (utf8.status != ReadResult::Outcome::Refused) return std::nullopt;
  ReadResult latin1 = impl_->convert(XA_STRING, SIZE_MAX, timeout, end);
  if (latin1.status == ReadResult::Outcome::Ok && latin1.format == 8) {
    return latin1ToUtf8(latin1.bytes);
  }
  return std::nullopt;
}

namespace {

// The text targets read through UTF8_STRING, made from it when an application asks:
// the save holds the text once and converts nothing. COMPOUND_TEXT has no simple form:
// an application that asks for it falls back to the others.
void addDerivedText(ClipboardContents& contents, const std::vector<std::string>& names) {
  using From = ClipboardTarget::From;
  const bool hasText =
      std::any_of(contents.targets.begin(), contents.targets.end(),
                  [](const ClipboardTarget& t) { return t.name == "UTF8_STRING"; });
  if (!hasText) return;
  for (const auto& name : names) {
    if (name == "COMPOUND_TEXT") continue;
    if (name == "STRING") {
      contents.targets.push_back({name, {}, {}, From::Utf8AsLatin1});
    } else {
      contents.targets.push_back(
          {name, {}, name == "TEXT" ? "UTF8_STRING" : std::string(), From::Utf8});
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
    own = impl_->ownTargets(maxBytes, contents.complete, contents.notSaved);
    return std::nullopt;
  });
  if (own) {
    contents.owned = true;
    for (auto& target : *own) {
      // A name made from the text stays made from it, and what is served is shared: the
      // text is not copied at all.
      const bool made = target.from != ClipboardTarget::From::Itself;
      contents.targets.push_back({std::move(target.name),
                                  made ? SharedBytes() : SharedBytes(std::move(target.bytes)),
                                  std::move(target.type), target.from});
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
  // The owner answered: the time without progress starts again.
  deadline = Clock::now() + timeout;

  // A large text is read once, as UTF8_STRING (first in the read order above): its other
  // text names are made from it rather than transferred again each. A text too large
  // for the cap is too large under every name.
  std::vector<std::string> derived;
  std::size_t total = 0;
  bool largeText = false;
  bool textTooBig = false;
  const bool listed = list.status == ReadResult::Outcome::Ok;
  for (std::size_t index = 0; index < wanted.size(); ++index) {
    const auto& [atom, name] = wanted[index];
    if (largeText && isDerivedTextTarget(name)) {
      derived.push_back(name);
      continue;
    }
    if (textTooBig && isDerivedTextTarget(name)) {
      contents.notSaved.push_back(name);
      continue;
    }
    const auto now = Clock::now();
    if (now >= deadline || now >= hardEnd) {
      // The read as a whole took too long: what it did not reach is not saved.
      contents.complete = false;
      for (std::size_t k = index; k < wanted.size(); ++k) {
        contents.notSaved.push_back(wanted[k].second);
      }
      break;
    }
    ReadResult r = impl_->convert(atom, maxBytes - total, timeout, hardEnd);
    if (r.status == ReadResult::Outcome::Refused && listed) {
      // An owner may fail a conversion once (a rich format made on demand): asked again.
      r = impl_->convert(atom, maxBytes - total, timeout, hardEnd);
      if (r.status == ReadResult::Outcome::Refused) {
        logs::info("app_lib::win", "[clipboard] the owner offered " + name +
                                       " but refused it twice; it is not saved");
        contents.notSaved.push_back(name);
        continue;
      }
    }
    if (r.status == ReadResult::Outcome::TooBig) {
      contents.complete = false;
      contents.notSaved.push_back(name);
      textTooBig = textTooBig || name == "UTF8_STRING";
      continue;
    }
    if (r.status == ReadResult::Outcome::TimedOut) {
      // An owner too slow for one format: the save stops there, and the list names the
      // format it stopped at, not the ones it never asked for.
      contents.complete = false;
      contents.notSaved.push_back(name);
      break;
    }
    if (r.status == ReadResult::Outcome::NoOwner) {
      // The owner went away: nothing more can be read.
      contents.complete = false;
      for (std::size_t k = index; k < wanted.size(); ++k) {
        if (!(largeText && isDerivedTextTarget(wanted[k].second))) {
          contents.notSaved.push_back(wanted[k].second);
        }
      }
      break;
    }
    // An owner that answers is making progress: the time without progress starts again.
    deadline = Clock::now() + timeout;
    // Refused targets, and lists of atoms or numbers that describe the owner
    // rather than carry content, are left out.
    if (r.status != ReadResult::Outcome::Ok || r.format != 8) continue;
    total += r.bytes.size();
    largeText = largeText || (name == "UTF8_STRING" && r.bytes.size() > kDeriveTextAbove);
    ClipboardTarget target{name, SharedBytes(std::move(r.bytes))};
    if (r.type != atom) {
      target.type = std::move(
          impl_->call([&] { return impl_->atomCache.namesOf(impl_->display, {r.type}); })[0]);
    }
    contents.targets.push_back(std::move(target));
  }
  addDerivedText(contents, derived);
  pickText(contents);
  // A transfer given up for its size is still under way: its owner is let finish before
  // the read ends, so that an owner serving one transfer at a time can serve the next.
  impl_->awaitDrains(timeout, hardEnd);
  return contents;
}

}  // namespace quorvo::platform
