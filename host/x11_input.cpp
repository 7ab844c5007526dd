// XTest input for a parent window: real pointer motion, buttons and keys as a
// user would make them. Only tests use it, so vexa-host does not depend on the
// XTEST client library.
#include <xcb/xtest.h>

#include "framework/base/format.h"
#include "host/x11.h"
#include "plugin-collection/internal/x11/xcb.h"

namespace vexa::host {

using x11::xcbPtr;

// Every input method here ends in this call. The position is relative to the root window and
// matters for motion only, so buttons and keys leave it at 0.
Status X11ParentWindow::fake(uint8_t type, uint8_t detail, int16_t x, int16_t y) {
  SigpipeGuard guard;
  const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(conn_, &xcb_test_id);
  if (xtest == nullptr || !xtest->present)
    return Fail(Error("the X server has no XTEST extension"));
  // The checked request hands a server error back to this call instead of putting it in the event
  // queue. A null error alone does not prove success, since a broken connection can give one too,
  // so the connection state is tested as well.
  xcbPtr<xcb_generic_error_t> err(xcb_request_check(
      conn_, xcb_test_fake_input_checked(conn_, type, detail, XCB_CURRENT_TIME, root_, x, y, 0)));
  if (err || xcb_connection_has_error(conn_) != 0)
    return Fail(x11::ReplyError(conn_, "XTestFakeInput", err.get()));
  return Sync();
}

Status X11ParentWindow::MovePointer(xcb_window_t window, int x, int y) {
  SigpipeGuard guard;
  // The fake motion is placed against the root, so the window's own position is added first: with
  // the window's origin at (100, 50) on the root, (10, 5) becomes (110, 55).
  xcbPtr<xcb_translate_coordinates_reply_t> t(xcb_translate_coordinates_reply(
      conn_,
      xcb_translate_coordinates(conn_, window, root_, static_cast<int16_t>(x),
                                static_cast<int16_t>(y)),
      nullptr));
  if (!t) return Fail(x11::ReplyError(conn_, "TranslateCoordinates", nullptr));
  return fake(XCB_MOTION_NOTIFY, 0, t->dst_x, t->dst_y);
}

Status X11ParentWindow::Button(int button, bool down) {
  return fake(down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, static_cast<uint8_t>(button));
}

Status X11ParentWindow::Click(int button) {
  // A failed press returns at once, and no release is sent.
  if (auto s = Button(button, true); !s) return s;
  return Button(button, false);
}

std::expected<uint8_t, Error> X11ParentWindow::keycode(uint32_t keysym) {
  const xcb_setup_t* setup = xcb_get_setup(conn_);
  const int first = setup->min_keycode, count = setup->max_keycode - setup->min_keycode + 1;
  xcbPtr<xcb_get_keyboard_mapping_reply_t> r(xcb_get_keyboard_mapping_reply(
      conn_,
      xcb_get_keyboard_mapping(conn_, static_cast<uint8_t>(first), static_cast<uint8_t>(count)),
      nullptr));
  if (!r) return Fail(x11::ReplyError(conn_, "GetKeyboardMapping", nullptr));
  // As many keysyms as the reply holds, whatever it says per keycode.
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(r.get());
  const int n = xcb_get_keyboard_mapping_keysyms_length(r.get());
  const int per = r->keysyms_per_keycode;
  // The reply lists the keysyms of one keycode after another, per entries each. With first 8 and
  // per 4, a match at i = 9 is keycode 8 + 9 / 4 = 10. The entry's column is dropped, so for a
  // keysym found in a shifted column the caller has to hold Shift itself.
  for (int i = 0; per > 0 && i < n && i / per < count; ++i)
    if (syms[i] == keysym) return static_cast<uint8_t>(first + i / per);
  return Fail(Errorf("no key produces keysym 0x%x", keysym));
}

Status X11ParentWindow::Key(uint32_t keysym, bool down) {
  // keycode() sets no guard of its own, so this one covers its round trip.
  SigpipeGuard guard;
  auto code = keycode(keysym);
  if (!code) return Fail(code.error());
  return fake(down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, *code);
}

}  // namespace vexa::host
