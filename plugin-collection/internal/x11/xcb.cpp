/*
 * Turns libxcb failures into readable error values. ReplyError is the entry for a missing reply
 * and hands over to RequestError or ConnectionError, depending on which cause it finds;
 * RequestError takes the symbolic name from ErrorName.
 */
#include "plugin-collection/internal/x11/xcb.h"

#include <iterator>

#include "framework/base/format.h"

namespace x11 {

// The table is indexed by the protocol error code: 3 gives "BadWindow" and 17, the last entry,
// "BadImplementation". Code 0 holds a null pointer, so the lookup excludes it along with codes
// from 18 up.
const char* ErrorName(uint8_t code) {
  static constexpr const char* names[] = {
      nullptr,       "BadRequest", "BadValue",    "BadWindow",   "BadPixmap", "BadAtom",
      "BadCursor",   "BadFont",    "BadMatch",    "BadDrawable", "BadAccess", "BadAlloc",
      "BadColormap", "BadGC",      "BadIDChoice", "BadName",     "BadLength", "BadImplementation"};
  return code > 0 && code < std::size(names) ? names[code] : "X error";
}

vexa::Error RequestError(std::string_view request, const xcb_generic_error_t& error) {
  return vexa::Errorf("X11 %s failed: %s (error %d, resource 0x%x)", request,
                      ErrorName(error.error_code), error.error_code, error.resource_id);
}

vexa::Error ConnectionError(int code) {
  switch (code) {
    case XCB_CONN_CLOSED_EXT_NOTSUPPORTED:
      return vexa::Error("X11 connection closed: an extension is not supported");
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT:
      return vexa::Error("X11 connection failed: out of memory");
    case XCB_CONN_CLOSED_REQ_LEN_EXCEED:
      return vexa::Error("X11 connection closed: a request exceeded the server's maximum length");
    case XCB_CONN_CLOSED_PARSE_ERR: {
      const char* d = std::getenv("DISPLAY");
      // libxcb reports this code both for an unset DISPLAY and for one it cannot parse, so the
      // variable is read again to tell the two apart.
      return d == nullptr || *d == 0
                 ? vexa::Error("cannot open X11 display: DISPLAY is not set")
                 : vexa::Errorf("cannot open X11 display %q: invalid display name", d);
    }
    case XCB_CONN_CLOSED_INVALID_SCREEN:
      return vexa::Error("X11 connection failed: the display has no such screen");
    case XCB_CONN_CLOSED_FDPASSING_FAILED:
      return vexa::Error("X11 connection closed: passing a file descriptor failed");
    default:
      return vexa::Error("X11 connection lost or refused (socket error)");
  }
}

vexa::Error ReplyError(xcb_connection_t* conn, std::string_view request,
                       const xcb_generic_error_t* error) {
  // A protocol error is the more specific cause, so it is checked before the connection state,
  // where 0 means the connection still works.
  if (error != nullptr) return RequestError(request, *error);
  if (conn != nullptr) {
    if (int code = xcb_connection_has_error(conn); code != 0) return ConnectionError(code);
  }
  return vexa::Errorf("X11 %s: no reply", request);
}

}  // namespace x11
