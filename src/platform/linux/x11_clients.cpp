#include "platform/linux/x11_clients.h"

#include <cstdint>
#include <cstring>
#include <vector>

// The mask sits in the connection's setup data and the X-Resource request has no
// library on this system: both need the library's own header (it also defines min
// and max, so it stays in this file).
#include <X11/Xlibint.h>
#include <X11/extensions/XResproto.h>

namespace quorvo::platform {

XID x11ClientOf(Display* display, XID resource) {
  return resource & ~display->resource_mask;
}

// The library's request macros cast in the C way and need the name `dpy`.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#pragma GCC diagnostic ignored "-Wcast-align"
#pragma GCC diagnostic ignored "-Wuseless-cast"
std::optional<int> x11ResourceOpcode(Display* display) {
  int opcode = 0;
  int firstEvent = 0;
  int firstError = 0;
  if (!XQueryExtension(display, XRES_NAME, &opcode, &firstEvent, &firstError)) return std::nullopt;
  return opcode;
}

std::optional<long> x11ClientPid(Display* dpy, int resourceOpcode, XID resource) {
  LockDisplay(dpy);
  xXResQueryClientIdsReq* request = nullptr;
  GetReq(XResQueryClientIds, request);
  request->reqType = static_cast<CARD8>(resourceOpcode);
  request->XResReqType = X_XResQueryClientIds;
  request->length += sz_xXResClientIdSpec >> 2;
  request->numSpecs = 1;
  const long spec[2] = {static_cast<long>(resource), X_XResLocalClientPIDMask};
  Data32(dpy, spec, sz_xXResClientIdSpec);
  xXResQueryClientIdsReply reply{};
  if (!_XReply(dpy, reinterpret_cast<xReply*>(&reply), 0, xFalse)) {
    UnlockDisplay(dpy);
    SyncHandle();
    return std::nullopt;
  }
  std::vector<char> body(static_cast<std::size_t>(reply.length) * 4);
  if (!body.empty()) _XRead(dpy, body.data(), static_cast<long>(body.size()));
  UnlockDisplay(dpy);
  SyncHandle();

  // Each id: the spec (client, mask), the length of its value in bytes, the value.
  std::size_t at = 0;
  for (CARD32 i = 0; i < reply.numIds && at + 12 <= body.size(); ++i) {
    CARD32 mask = 0;
    CARD32 length = 0;
    std::memcpy(&mask, body.data() + at + 4, 4);
    std::memcpy(&length, body.data() + at + 8, 4);
    at += 12;
    if (at + length > body.size()) break;
    if ((mask & X_XResLocalClientPIDMask) != 0 && length == 4) {
      CARD32 pid = 0;
      std::memcpy(&pid, body.data() + at, 4);
      return static_cast<long>(pid);
    }
    at += length;
  }
  return std::nullopt;
}
#pragma GCC diagnostic pop

bool x11SameApplication(Display* display, std::optional<int> resourceOpcode, XID a, XID b) {
  if (x11ClientOf(display, a) == x11ClientOf(display, b)) return true;
  if (!resourceOpcode) return false;
  const auto pidA = x11ClientPid(display, *resourceOpcode, a);
  return pidA && pidA == x11ClientPid(display, *resourceOpcode, b);
}

}  // namespace quorvo::platform
