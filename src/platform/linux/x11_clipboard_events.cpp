#include <X11/Xatom.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xfixes.h>

#include "platform/linux/x11_clipboard_impl.h"
#include "platform/linux/x11_error_trap.h"
#include "platform/linux/x11_focus.h"

namespace quorvo::platform {
namespace {

// The events kept for readers that fall behind.
constexpr std::size_t kEventsKept = 4096;

}  // namespace

void X11Clipboard::Impl::drainEvents() {
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    handle(event);
  }
}

void X11Clipboard::Impl::handle(XEvent& event) {
  if (event.type == GenericEvent) {
    if (inputOpcode != 0 && event.xcookie.extension == inputOpcode) noteInput(event.xcookie);
    return;
  }
  if (event.type == fixesEventBase + XFixesSelectionNotify) {
    auto& notify = reinterpret_cast<XFixesSelectionNotifyEvent&>(event);
    if (notify.selection == clipboard) {
      // A destroyed or disconnected owner leaves the clipboard to nobody.
      knownOwner = notify.subtype == XFixesSetSelectionOwnerNotify ? notify.owner : None;
      selectionChangedAt = notify.selection_timestamp;
      using Kind = ClipboardEvent::Kind;
      if (knownOwner == window) {
        push(Kind::OwnTake, None, notify.selection_timestamp);
      } else if (knownOwner == None) {
        push(releasing ? Kind::OwnRelease : Kind::Emptied, None, notify.selection_timestamp);
        releasing = false;
      } else {
        // The focus as of the take, named as the focus port names the chord's window.
        auto focused = focusedWindowIdOn(display, focusWm);
        push(Kind::Taken, knownOwner, notify.selection_timestamp, focused.value_or(0));
      }
    }
    return;
  }
  switch (event.type) {
    case SelectionRequest: {
      // The requestor's window may be gone by now; its errors end nothing.
      X11ErrorTrap trap(display);
      noteHandOverProgress(event.xselectionrequest.requestor);
      answer(event.xselectionrequest);
      break;
    }
    case DestroyNotify:
      // The focus look-ups' window manager is gone: the next one asks again. A window a
      // paste was given up for is gone: so is that paste.
      if (event.xdestroywindow.window == focusWm) focusWm = None;
      givenUpWindowGone(event.xdestroywindow.window);
      break;
    case SelectionClear:
      // A clear queued before the program's last take and handled after it is stale:
      // the program owns the clipboard on the server and must go on serving it.
      if (event.xselectionclear.selection == clipboard && owning &&
          (event.xselectionclear.time == CurrentTime || event.xselectionclear.time >= ownedSince) &&
          XGetSelectionOwner(display, clipboard) != window) {
        owning = false;
        offered.clear();
      }
      break;
    case SelectionNotify:
      received(event.xselection);
      break;
    case PropertyNotify:
      seenServerTime = event.xproperty.time;
      if (event.xproperty.state == PropertyNewValue) {
        nextIncrement(event.xproperty);
      } else if (!incrSends.empty()) {
        // A receiver asks for the next piece.
        X11ErrorTrap trap(display);
        continueSend(event.xproperty);
      }
      break;
    default:
      break;
  }
}

// Raw presses from every device, as they happen, whoever has the focus or a grab. The
// server sends only those made after it took the selection.
void X11Clipboard::Impl::watchInput(bool on) {
  if (inputOpcode == 0 || on == watchingInput) return;
  // Raw presses once, from the master devices (a slave's come again through its
  // master); a device that comes or goes may bring another one's number.
  unsigned char presses[XIMaskLen(XI_LASTEVENT)] = {};
  unsigned char hierarchy[XIMaskLen(XI_LASTEVENT)] = {};
  if (on) {
    XISetMask(presses, XI_RawKeyPress);
    XISetMask(presses, XI_RawButtonPress);
    XISetMask(hierarchy, XI_HierarchyChanged);
    userPresses->forgetDevices();
  }
  XIEventMask masks[] = {{XIAllMasterDevices, static_cast<int>(sizeof presses), presses},
                         {XIAllDevices, static_cast<int>(sizeof hierarchy), hierarchy}};
  XISelectEvents(display, root, masks, 2);
  // Once the server has it, every later press is seen: the caller's acts from then on.
  if (on) {
    XSync(display, False);
  } else {
    XFlush(display);
  }
  watchingInput = on;
}

// Only presses while an act is awaited matter; the watch ends at the first, which ends
// the wait of every given-up paste.
void X11Clipboard::Impl::noteInput(XGenericEventCookie& cookie) {
  if (!XGetEventData(display, &cookie)) return;
  const auto* raw = static_cast<const XIRawEvent*>(cookie.data);
  const bool act = cookie.evtype != XI_HierarchyChanged && userPresses->isAct(cookie.evtype, *raw);
  if (cookie.evtype == XI_HierarchyChanged) userPresses->forgetDevices();
  XFreeEventData(display, &cookie);
  if (act && watchingInput) {
    givenUpPastes.userActed();
    watchInput(false);
  }
}

// A time the server stamped, for taking ownership in order with other clients.
Time X11Clipboard::Impl::serverTime() {
  XChangeProperty(display, window, stampProperty, XA_STRING, 8, PropModeAppend, nullptr, 0);
  XEvent event;
  XIfEvent(
      display, &event,
      [](Display*, XEvent* e, XPointer arg) -> Bool {
        auto* self = reinterpret_cast<Impl*>(arg);
        return e->type == PropertyNotify && e->xproperty.window == self->window &&
               e->xproperty.atom == self->stampProperty;
      },
      reinterpret_cast<XPointer>(this));
  seenServerTime = event.xproperty.time;
  return event.xproperty.time;
}

// A time for taking the clipboard in order with other clients: a server time the
// program has already seen when it is no older than the clipboard's last change
// (the text just read arrived with one), else one asked of the server.
Time X11Clipboard::Impl::takingTime(bool& asked) {
  asked = seenServerTime == CurrentTime || seenServerTime < selectionChangedAt;
  return asked ? serverTime() : seenServerTime;
}

void X11Clipboard::Impl::push(ClipboardEvent::Kind kind, Window about, Time time,
                              std::uint64_t focus) {
  ClipboardEvent event;
  event.kind = kind;
  event.window = about;
  event.client = about != None ? clientOf(about) : 0;
  event.time = time;
  event.focus = focus;
  {
    std::lock_guard lock(stateMutex);
    event.serial = ++lastSerial;
    events.push_back(event);
    if (events.size() > kEventsKept) events.pop_front();
  }
  stateChanged.notify_all();
}

// Events queued up to the request numbered `serial` are handled; later ones are left
// for later, so that no change made after a take is taken for one before it.
void X11Clipboard::Impl::handleUpTo(unsigned long serial) {
  while (XPending(display) > 0) {
    XEvent event;
    XPeekEvent(display, &event);
    if (event.xany.serial > serial) break;
    XNextEvent(display, &event);
    handle(event);
  }
}

std::uint64_t X11Clipboard::sync() {
  return impl_->call([this] {
    // Every notify the server sent before this round trip is now in the queue.
    XSync(impl_->display, False);
    impl_->drainEvents();
    std::lock_guard lock(impl_->stateMutex);
    return impl_->lastSerial;
  });
}

std::vector<ClipboardEvent> X11Clipboard::eventsAfter(std::uint64_t serial) {
  std::lock_guard lock(impl_->stateMutex);
  std::vector<ClipboardEvent> out;
  for (const auto& event : impl_->events) {
    if (event.serial > serial) out.push_back(event);
  }
  return out;
}

bool X11Clipboard::waitForEvent(std::uint64_t serial, std::chrono::milliseconds cap) {
  std::unique_lock lock(impl_->stateMutex);
  impl_->stateChanged.wait_for(lock, cap,
                               [&] { return impl_->lastSerial > serial || impl_->waitsStopped; });
  return impl_->lastSerial > serial;
}

void X11Clipboard::stopWaits() {
  {
    std::lock_guard lock(impl_->stateMutex);
    impl_->waitsStopped = true;
  }
  impl_->stateChanged.notify_all();
}

}  // namespace quorvo::platform
