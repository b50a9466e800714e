#include <X11/Xatom.h>

#include <cstring>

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
    // The owner answered: its pieces are awaited from now, not from the request.
    readProgress = Clock::now().time_since_epoch().count();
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
  if (utf8.status == ReadResult::Outcome::Ok && utf8.format == 8) return cleanUtf8(utf8.bytes);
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
      // A name made from the text stays made from it: the text is copied once.
      const bool made = target.from != ClipboardTarget::From::Itself;
      contents.targets.push_back({std::move(target.name), made ? std::string() : *target.bytes,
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
  // text names are made from it rather than transferred again each.
  std::vector<std::string> derived;
  std::size_t total = 0;
  bool largeText = false;
  // The targets from `from` on are not saved.
  auto leaveOut = [&](std::size_t from) {
    contents.complete = false;
    for (std::size_t k = from; k < wanted.size(); ++k) {
      if (!(largeText && isDerivedTextTarget(wanted[k].second))) {
        contents.notSaved.push_back(wanted[k].second);
      }
    }
  };
  for (std::size_t index = 0; index < wanted.size(); ++index) {
    const auto& [atom, name] = wanted[index];
    if (largeText && isDerivedTextTarget(name)) {
      derived.push_back(name);
      continue;
    }
    const auto now = Clock::now();
    if (now >= deadline || now >= hardEnd) {
      leaveOut(index);
      break;
    }
    ReadResult r = impl_->convert(atom, maxBytes - total, timeout, hardEnd);
    if (r.status == ReadResult::Outcome::TooBig || r.status == ReadResult::Outcome::TimedOut) {
      contents.complete = false;
      contents.notSaved.push_back(name);
      continue;
    }
    if (r.status == ReadResult::Outcome::NoOwner) {
      leaveOut(index);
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
