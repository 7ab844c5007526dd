/*
 * Shows the editor in a child window of the host's X11 window, over a connection of its own, and
 * turns X events into editor events. Opening finds the parent's visual, builds a pixel format from
 * it, creates the child and its graphics context, then lets resize make an off-screen canvas and
 * load fonts before the child is mapped. To show a frame, present packs 0xRRGGBB pixels into the
 * server's format, uploads them to the canvas in tiles, draws the captions there and copies the
 * canvas to the child. The stored size drives the scaling of text and pointer positions alike, so
 * it changes only once the server has accepted the new one.
 */
#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/editor_x11.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "framework/base/format.h"
#include "framework/base/sigpipe.h"
#include "plugin-collection/internal/x11/xcb.h"
#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/editor_layout.h"

namespace zelk {

namespace {

using x11::xcbPtr;

// Motion is requested only while a button is held. Structure events report the unmapping and
// destruction of the child, and focus events allow a gesture to be cancelled. The assertion pins
// the combined value.
constexpr uint32_t kEventMask = XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                XCB_EVENT_MASK_BUTTON_MOTION | XCB_EVENT_MASK_EXPOSURE |
                                XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_FOCUS_CHANGE;
static_assert(kEventMask == 0x22A00C);
// A pointer grab accepts pointer events only, so this is the subset of kEventMask that concerns
// buttons and motion.
constexpr uint16_t kGrabMask =
    XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_BUTTON_MOTION;
static_assert(kGrabMask == 0x200C);
constexpr std::string_view kWindowName = "Zelk Frequency Shifter Editor";
constexpr uint32_t kXEmbedFocusOut = 5;  // the XEMBED message's detail

// Two-byte characters with high byte 0, as QueryTextExtents takes them.
std::vector<xcb_char2b_t> wide(std::string_view text) {
  std::vector<xcb_char2b_t> out(text.size());
  // The cast keeps characters from 0x80 upwards intact where char is signed.
  for (size_t i = 0; i < text.size(); ++i) out[i] = {0, static_cast<uint8_t>(text[i])};
  return out;
}

// General path for every pixel size and byte order. Each channel's table already holds its bits in
// place, so a pixel is three lookups joined by OR. With three bytes, 0x112233 is written as 11 22
// 33 when the most significant byte goes first and as 33 22 11 otherwise.
template <int Bytes, bool MSBFirst>
void packTables(const zelkX11Pixels& px, uint8_t* out, const uint32_t* src, size_t n) {
  const auto& r = px.channels[0];
  const auto& g = px.channels[1];
  const auto& b = px.channels[2];
  // The output is a byte pointer, which may alias the format object; a local copy spares reading
  // the member again for each pixel.
  const uint32_t opaque = px.opaque;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t p = src[i];
    const uint32_t v = opaque | r[(p >> 16) & 255] | g[(p >> 8) & 255] | b[p & 255];
    for (int j = 0; j < Bytes; ++j)
      out[i * Bytes + j] = static_cast<uint8_t>(v >> (MSBFirst ? 8 * (Bytes - 1 - j) : 8 * j));
  }
}

// 8-bit channels at whole-bit positions: the table lookups are shifts.
template <bool MSBFirst>
void packDirect32(const zelkX11Pixels& px, uint8_t* out, const uint32_t* src, size_t n) {
  // Used only when the format is marked direct. The words are stored in the machine's own order,
  // taken to be little-endian, so the other order needs a byte swap.
  const uint32_t opaque = px.opaque;
  const int rs = px.directShift[0], gs = px.directShift[1], bs = px.directShift[2];
  if (!MSBFirst && rs == 16 && gs == 8 && bs == 0) {
    // The common server: the frame already is the pixel.
    for (size_t i = 0; i < n; ++i) {
      // The frame's top byte is cleared first, so that only opaque decides those bits.
      const uint32_t v = (src[i] & 0xFFFFFF) | opaque;
      std::memcpy(out + 4 * i, &v, 4);
    }
    return;
  }
  for (size_t i = 0; i < n; ++i) {
    const uint32_t p = src[i];
    // With red at 0, green at 8 and blue at 16, 0x112233 becomes 0x332211.
    uint32_t v = opaque | (((p >> 16) & 255) << rs) | (((p >> 8) & 255) << gs) | ((p & 255) << bs);
    if (MSBFirst) v = __builtin_bswap32(v);
    std::memcpy(out + 4 * i, &v, 4);
  }
}

}  // namespace

// ---- pixel format ----

uint32_t zelkX11Pixels::pixel(uint32_t rgb) const {
  // The value of a single colour, as used for the text ink. It is a number inside a request rather
  // than image data, so image byte order plays no part.
  return opaque | channels[0][(rgb >> 16) & 255] | channels[1][(rgb >> 8) & 255] |
         channels[2][rgb & 255];
}

// Converts as many pixels as both spans allow and zeroes what is left of the output. upload passes
// a whole padded scanline as the output, so the rest is padding.
void zelkX11Pixels::packRow(std::span<uint8_t> out, std::span<const uint32_t> source) const {
  const int bytes = bytesPerPixel();
  const size_t n = std::min(source.size(), out.size() / static_cast<size_t>(bytes));
  // The first byte's shift is nonzero only when the most significant byte goes first. With one
  // byte per pixel it is 0 in both orders, which is why the default case needs a single variant.
  const bool msb = shifts[0] != 0;
  uint8_t* o = out.data();
  const uint32_t* s = source.data();
  switch (bytes) {
    case 4:
      if (direct) {
        msb ? packDirect32<true>(*this, o, s, n) : packDirect32<false>(*this, o, s, n);
      } else {
        msb ? packTables<4, true>(*this, o, s, n) : packTables<4, false>(*this, o, s, n);
      }
      break;
    case 3:
      msb ? packTables<3, true>(*this, o, s, n) : packTables<3, false>(*this, o, s, n);
      break;
    case 2:
      msb ? packTables<2, true>(*this, o, s, n) : packTables<2, false>(*this, o, s, n);
      break;
    default:
      packTables<1, false>(*this, o, s, n);
      break;
  }
  const size_t used = n * static_cast<size_t>(bytes);
  // The packing buffer is reused between tiles, so without this the padding would carry bytes of
  // earlier rows.
  if (used < out.size()) std::memset(o + used, 0, out.size() - used);
}

std::expected<zelkX11Pixels, vexa::Error> zelkX11Format(std::span<const xcb_format_t> formats,
                                                        uint8_t imageByteOrder,
                                                        uint16_t maxRequestUnits,
                                                        const xcb_visualtype_t& visual,
                                                        uint8_t depth) {
  const xcb_format_t* found = nullptr;
  for (const auto& f : formats) {
    // The first format of the right depth wins. A pad below 8 bits is passed over because upload
    // divides by the pad and by whole bytes of it.
    if (f.depth != depth || f.scanline_pad < 8) continue;
    found = &f;
    break;
  }
  if (found == nullptr)
    return vexa::Fail(vexa::Error("Zelk Frequency Shifter X11 visual has no pixmap format"));
  const uint8_t bpp = found->bits_per_pixel;
  if (bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
    return vexa::Fail(
        vexa::Error("Zelk Frequency Shifter X11 visual has unsupported bits per pixel"));

  zelkX11Pixels px;
  px.format = {found->depth, bpp, found->scanline_pad};
  // The request limit counts four-byte units, and an image request has a 24-byte header. A limit
  // of 65535 leaves 262116 bytes for pixels.
  px.maxData = 4 * int64_t{maxRequestUnits} - 24;
  px.masks = {visual.red_mask, visual.green_mask, visual.blue_mask};
  // In a 32-bit deep visual the bits outside the colour masks act as alpha for a compositor, so
  // they are all set. With the usual masks this is 0xFF000000.
  px.opaque = depth == 32 ? ~(visual.red_mask | visual.green_mask | visual.blue_mask) : 0;
  px.direct = bpp == 32;
  for (int c = 0; c < 3; ++c) {
    const uint32_t m = px.masks[c];
    // An empty mask has no lowest bit, and the division below would be by zero.
    if (m == 0) {
      px.direct = false;
      continue;
    }
    // Isolates the lowest set bit of the mask; the mask divided by it is the channel's largest
    // value.
    const uint32_t unit = m & (0u - m);
    // Scales 0..255 to the channel's range, rounding to nearest. For the mask 0xF800 the unit is
    // 0x800 and the largest value 31, so 128 gives (31 * 128 + 127) / 255 = 16, stored as 0x8000.
    for (uint32_t i = 0; i < 256; ++i) px.channels[c][i] = unit * ((m / unit * i + 127) / 255);
    const int shift = std::countr_zero(m);
    px.directShift[c] = shift;
    // Direct shifting needs exactly eight adjacent bits. The limit of 24 matters: shifted by 31,
    // 0xFF keeps only its top bit and would equal the one-bit mask 0x80000000.
    if (shift > 24 || m != (0xFFu << shift)) px.direct = false;
  }
  const int bytes = bpp / 8;
  for (int j = 0; j < bytes; ++j)
    px.shifts[j] = static_cast<unsigned>(
        imageByteOrder == XCB_IMAGE_ORDER_MSB_FIRST ? 8 * (bytes - 1 - j) : 8 * j);
  return px;
}

std::expected<zelkX11Pixels, vexa::Error> zelkX11Format(const xcb_setup_t* setup,
                                                        const xcb_visualtype_t& visual,
                                                        uint8_t depth) {
  std::span<const xcb_format_t> formats(xcb_setup_pixmap_formats(setup),
                                        xcb_setup_pixmap_formats_length(setup));
  return zelkX11Format(formats, setup->image_byte_order, setup->maximum_request_length, visual,
                       depth);
}

// Looks up the visual on the screen that owns the parent's root, at the parent's depth. Only
// TrueColor passes, because the packed pixels assume fixed channel masks, not colours looked up in
// a changeable colormap.
std::expected<zelkX11Pixels, vexa::Error> openZelkX11Pixels(const xcb_setup_t* setup,
                                                            xcb_window_t root, uint8_t depth,
                                                            xcb_visualid_t visual) {
  for (auto s = xcb_setup_roots_iterator(setup); s.rem > 0; xcb_screen_next(&s)) {
    if (s.data->root != root) continue;
    for (auto d = xcb_screen_allowed_depths_iterator(s.data); d.rem > 0; xcb_depth_next(&d)) {
      if (d.data->depth != depth) continue;
      for (auto v = xcb_depth_visuals_iterator(d.data); v.rem > 0; xcb_visualtype_next(&v)) {
        if (v.data->visual_id == visual && v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR)
          return zelkX11Format(setup, *v.data, depth);
      }
    }
  }
  return vexa::Fail(vexa::Error("Zelk Frequency Shifter X11 parent has no TrueColor visual"));
}

// ---- input ----

zelkX11Notice zelkX11Translate(const xcb_generic_event_t& ev, EditorSize size, xcb_window_t child,
                               xcb_atom_t embed) {
  using kind = zelkX11Notice::kind;
  const auto gesture = [](editorEvent e) { return zelkX11Notice{kind::gesture, e}; };
  // Shared answer for lost focus and an unmapped window, where the matching button release may
  // never arrive.
  const auto cancel = gesture({.kind = editorEventKind::cancel});
  // Pointer events of a window without pixels say nothing about its knobs.
  const bool pointing = size.Width > 0 && size.Height > 0;
  // Turns window pixels into design units and picks up the modifiers, so that later code does not
  // depend on the window's scale.
  const auto at = [&](editorEvent e, int16_t x, int16_t y, uint16_t state) {
    e.x = zelkDesignX(x, size.Width);
    e.y = zelkDesignY(y, size.Height);
    e.shift = (state & XCB_MOD_MASK_SHIFT) != 0;
    e.control = (state & XCB_MOD_MASK_CONTROL) != 0;
    return e;
  };
  const auto button = [](uint8_t detail) {
    return detail == 1   ? editorButton::left
           : detail == 3 ? editorButton::right
                         : editorButton::none;
  };
  // The top bit marks events sent by another client. It is removed because XEMBED messages arrive
  // that way and would otherwise match no case.
  switch (ev.response_type & 0x7F) {
    case XCB_BUTTON_PRESS: {
      const auto& e = reinterpret_cast<const xcb_button_press_event_t&>(ev);
      if (!pointing) return {};
      // The core protocol reports wheel steps as presses of buttons 4 and 5. Their releases map to
      // no button and are dropped below.
      if (e.detail == 4 || e.detail == 5)
        return gesture(at({.kind = editorEventKind::wheel, .ticks = e.detail == 4 ? 1.0 : -1.0},
                          e.event_x, e.event_y, e.state));
      if (button(e.detail) == editorButton::none) return {};
      return gesture(at({.kind = editorEventKind::press, .button = button(e.detail)}, e.event_x,
                        e.event_y, e.state));
    }
    case XCB_BUTTON_RELEASE: {
      const auto& e = reinterpret_cast<const xcb_button_release_event_t&>(ev);
      // A release is passed on without a size check or a position, so a gesture can still end when
      // the window has no pixels.
      if (button(e.detail) == editorButton::none) return {};
      return gesture({.kind = editorEventKind::release, .button = button(e.detail)});
    }
    case XCB_MOTION_NOTIFY: {
      const auto& e = reinterpret_cast<const xcb_motion_notify_event_t&>(ev);
      if (!pointing) return {};
      editorEvent m = at({.kind = editorEventKind::motion}, e.event_x, e.event_y, e.state);
      // The held buttons travel with the motion, so the receiver can tell a drag from a motion
      // whose button is already up.
      m.leftDown = (e.state & XCB_BUTTON_MASK_1) != 0;
      m.rightDown = (e.state & XCB_BUTTON_MASK_3) != 0;
      return gesture(m);
    }
    case XCB_EXPOSE:
      // The count says how many exposures are still to follow. Acting on the last one gives one
      // repaint for a group of uncovered areas.
      if (reinterpret_cast<const xcb_expose_event_t&>(ev).count == 0) return {kind::exposed, {}};
      return {};
    case XCB_FOCUS_OUT: {
      const auto& e = reinterpret_cast<const xcb_focus_out_event_t&>(ev);
      // Focus changes caused by a keyboard grab have another mode, and a move to an inferior stays
      // within this window; neither should break off a drag.
      if (e.mode == XCB_NOTIFY_MODE_NORMAL && e.detail != XCB_NOTIFY_DETAIL_INFERIOR) return cancel;
      return {};
    }
    case XCB_CLIENT_MESSAGE: {
      const auto& e = reinterpret_cast<const xcb_client_message_event_t&>(ev);
      // The second data word of an XEMBED message holds its kind; the first is a timestamp.
      if (e.type == embed && e.format == 32 && e.data.data32[1] == kXEmbedFocusOut) return cancel;
      return {};
    }
    case XCB_UNMAP_NOTIFY:
      if (reinterpret_cast<const xcb_unmap_notify_event_t&>(ev).window == child) return cancel;
      return {};
    case XCB_DESTROY_NOTIFY:
      if (reinterpret_cast<const xcb_destroy_notify_event_t&>(ev).window == child)
        return {kind::destroyed, {}};
      return {};
    default:
      return {};
  }
}

// Builds the event that a wheel button press would give, but from a queried pointer position, for
// wheel steps that come without an X event.
editorEvent zelkX11Window::wheelAt(const zelkX11Pointer& p, double ticks) const {
  return {.kind = editorEventKind::wheel,
          .x = zelkDesignX(p.x, size.Width),
          .y = zelkDesignY(p.y, size.Height),
          .shift = (p.mask & XCB_MOD_MASK_SHIFT) != 0,
          .control = (p.mask & XCB_MOD_MASK_CONTROL) != 0,
          .ticks = ticks};
}

// ---- the window ----

zelkX11Window::~zelkX11Window() {
  // Lets the early returns while opening simply drop the object, since close copes with a window
  // that is only partly built.
  close();
}

int zelkX11Window::scaleX(int units) const {
  return zelkUnitsX(units, size.Width);
}

int zelkX11Window::scaleY(int units) const {
  return zelkUnitsY(units, size.Height);
}

// Waits for the server's verdict on one checked request, which costs a round trip. The request
// name goes into the error text.
vexa::Status zelkX11Window::check(xcb_void_cookie_t cookie, std::string_view request) {
  xcbPtr<xcb_generic_error_t> err(xcb_request_check(conn, cookie));
  // A lost connection answers every check with "no error".
  if (err || xcb_connection_has_error(conn) != 0)
    return vexa::Fail(x11::ReplyError(conn, request, err.get()));
  return {};
}

std::expected<uint32_t, vexa::Error> zelkX11Window::newID() {
  const uint32_t id = xcb_generate_id(conn);
  // Looked at before the id, so that a lost connection is reported as such and not as exhausted
  // ids.
  if (int code = xcb_connection_has_error(conn); code != 0)
    return vexa::Fail(x11::ConnectionError(code));
  // xcb_generate_id answers -1 on failure, which is this value once unsigned.
  if (id == 0xFFFFFFFF) return vexa::Fail(vexa::Error("X11 resource ids exhausted"));
  return id;
}

std::expected<std::unique_ptr<zelkX11Window>, vexa::Error> openZelkX11Window(uint32_t parent,
                                                                             EditorSize size) {
  // Writing to a closed socket raises SIGPIPE, which by default would end the whole host process.
  vexa::SigpipeGuard guard;
  std::unique_ptr<zelkX11Window> w(new zelkX11Window());
  // xcb_connect returns an object even when it fails, so the error code must be asked for, and the
  // object still has to be disconnected.
  w->conn = xcb_connect(nullptr, nullptr);
  if (int code = xcb_connection_has_error(w->conn); code != 0)
    return vexa::Fail(x11::ConnectionError(code));  // the destructor disconnects
  xcb_connection_t* c = w->conn;

  xcb_generic_error_t* rawErr = nullptr;
  xcbPtr<xcb_get_window_attributes_reply_t> attrs(
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, parent), &rawErr));
  xcbPtr<xcb_generic_error_t> err(rawErr);
  if (!attrs) return vexa::Fail(x11::ReplyError(c, "GetWindowAttributes", err.get()));
  // An InputOnly window has no pixels and cannot have a child that shows any.
  if (attrs->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT)
    return vexa::Fail(
        vexa::Error("Zelk Frequency Shifter X11 parent is not an InputOutput window"));
  const xcb_visualid_t visual = attrs->visual;

  rawErr = nullptr;
  xcbPtr<xcb_get_geometry_reply_t> geo(
      xcb_get_geometry_reply(c, xcb_get_geometry(c, parent), &rawErr));
  err.reset(rawErr);
  if (!geo) return vexa::Fail(x11::ReplyError(c, "GetGeometry", err.get()));

  // Image tiles stay within the core protocol's request length even where the
  // server offers BIG-REQUESTS: it takes a frame of several megabytes in one
  // request at about twice the cost of the same pixels in 256 KiB requests, and
  // smaller requests let it store one tile while the next is packed.
  const xcb_setup_t* setup = xcb_get_setup(c);
  auto px = openZelkX11Pixels(setup, geo->root, geo->depth, visual);
  if (!px) return vexa::Fail(px.error());
  w->pixels = std::move(*px);

  auto child = w->newID();
  if (!child) return vexa::Fail(child.error());
  // The values must follow the bit order of the mask: background pixel, border pixel, event mask.
  const uint32_t values[] = {0, 0, kEventMask};
  auto created =
      w->check(xcb_create_window_checked(
                   c, geo->depth, *child, parent, 0, 0, static_cast<uint16_t>(size.Width),
                   static_cast<uint16_t>(size.Height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, visual,
                   XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_EVENT_MASK, values),
               "CreateWindow");
  if (!created) return vexa::Fail(created.error());
  // Stored only after the server has confirmed the window, so close never tries to destroy one
  // that was not created.
  w->child = *child;

  if (auto s = w->check(
          xcb_change_property_checked(c, XCB_PROP_MODE_REPLACE, w->child, XCB_ATOM_WM_NAME,
                                      XCB_ATOM_STRING, 8, kWindowName.size(), kWindowName.data()),
          "ChangeProperty WM_NAME");
      !s)
    return vexa::Fail(s.error());
  if (auto s = w->setEmbedInfo(); !s) return vexa::Fail(s.error());

  auto gc = w->newID();
  if (!gc) return vexa::Fail(gc.error());
  // With graphics exposures on, the server would answer each copy from the canvas with an extra
  // event.
  const uint32_t noExposures[] = {0};
  if (auto s =
          w->check(xcb_create_gc_checked(c, *gc, w->child, XCB_GC_GRAPHICS_EXPOSURES, noExposures),
                   "CreateGC");
      !s)
    return vexa::Fail(s.error());
  w->gc = *gc;

  // Needs the child and the pixel format set above. It creates the canvas and loads the fonts.
  if (auto s = w->resize(size); !s) return vexa::Fail(s.error());
  // Mapping comes last, so that the first exposure finds a canvas to draw on.
  if (auto s = w->check(xcb_map_window_checked(c, w->child), "MapWindow"); !s)
    return vexa::Fail(s.error());
  return w;
}

vexa::Status zelkX11Window::setEmbedInfo() {
  static constexpr std::string_view info = "_XEMBED_INFO", xembed = "_XEMBED";
  // Both requests go out before either reply is awaited, so the two atoms cost one round trip.
  // Both replies are also collected before either is judged.
  auto infoCookie = xcb_intern_atom(conn, 0, info.size(), info.data());
  auto embedCookie = xcb_intern_atom(conn, 0, xembed.size(), xembed.data());
  xcb_generic_error_t* rawErr = nullptr;
  xcbPtr<xcb_intern_atom_reply_t> infoAtom(xcb_intern_atom_reply(conn, infoCookie, &rawErr));
  xcbPtr<xcb_generic_error_t> err(rawErr);
  rawErr = nullptr;
  xcbPtr<xcb_intern_atom_reply_t> embedAtom(xcb_intern_atom_reply(conn, embedCookie, &rawErr));
  xcbPtr<xcb_generic_error_t> err2(rawErr);
  if (!infoAtom) return vexa::Fail(x11::ReplyError(conn, "InternAtom _XEMBED_INFO", err.get()));
  if (!embedAtom) return vexa::Fail(x11::ReplyError(conn, "InternAtom _XEMBED", err2.get()));
  // Kept because XEMBED client messages carry this atom as their type, which zelkX11Translate
  // compares.
  embed = embedAtom->atom;
  const uint32_t data[] = {0, 1};  // version 0, flags: mapped
  return check(xcb_change_property_checked(conn, XCB_PROP_MODE_REPLACE, child, infoAtom->atom,
                                           infoAtom->atom, 32, 2, data),
               "ChangeProperty _XEMBED_INFO");
}

// May be called more than once and at any stage of opening. The graphics context, canvas and fonts
// belong to the connection, so disconnecting releases them and only their ids need clearing.
void zelkX11Window::close() {
  if (conn == nullptr) return;
  vexa::SigpipeGuard guard;
  if (child != 0) {
    // Waiting for the answer means the destruction has been handled before the call returns. An
    // error is dropped, since the host may already have destroyed the parent and the child with
    // it.
    xcbPtr<xcb_generic_error_t> err(
        xcb_request_check(conn, xcb_destroy_window_checked(conn, child)));
    child = 0;
  }
  xcb_disconnect(conn);
  conn = nullptr;
  gc = 0;
  canvas = 0;
  fonts = {};
}

// Asks the server about the child, because it can vanish together with the host's parent window.
// This costs one round trip.
bool zelkX11Window::alive() {
  if (conn == nullptr || child == 0) return false;
  vexa::SigpipeGuard guard;
  xcb_generic_error_t* rawErr = nullptr;
  xcbPtr<xcb_get_window_attributes_reply_t> r(
      xcb_get_window_attributes_reply(conn, xcb_get_window_attributes(conn, child), &rawErr));
  xcbPtr<xcb_generic_error_t> err(rawErr);
  return r != nullptr && err == nullptr;
}

// Makes the new canvas first, then resizes the window, and replaces the stored canvas and size
// only when both succeeded. A failure therefore leaves the old pair in use.
vexa::Status zelkX11Window::resize(EditorSize newSize) {
  if (newSize == size) return {};
  // Coordinates in drawing requests are signed 16-bit numbers, so larger sizes could not be
  // addressed.
  if (newSize.Width < 1 || newSize.Height < 1 || newSize.Width > 0x7FFF || newSize.Height > 0x7FFF)
    return vexa::Fail(
        vexa::Errorf("X11 window size %d x %d out of range", newSize.Width, newSize.Height));
  vexa::SigpipeGuard guard;
  auto pix = newID();
  if (!pix) return vexa::Fail(pix.error());
  if (auto s = check(xcb_create_pixmap_checked(conn, pixels.format.depth, *pix, child,
                                               static_cast<uint16_t>(newSize.Width),
                                               static_cast<uint16_t>(newSize.Height)),
                     "CreatePixmap");
      !s)
    return s;
  const uint32_t dims[] = {static_cast<uint32_t>(newSize.Width),
                           static_cast<uint32_t>(newSize.Height)};
  if (auto s = check(xcb_configure_window_checked(
                         conn, child, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, dims),
                     "ConfigureWindow");
      !s) {
    // The old canvas stays current, so the new one has to be given back here.
    xcb_free_pixmap(conn, *pix);
    return s;
  }
  // Flags PMinSize | PMaxSize | PBaseSize; the server has it before the
  // next request that waits for a reply.
  const uint32_t w = dims[0], h = dims[1];
  // Equal minimum, maximum and base sizes declare the window as not resizable.
  const uint32_t hints[18] = {
      0x10 | 0x20 | 0x100, 0, 0, 0, 0, w, h, w, h, 0, 0, 0, 0, 0, 0, w, h, 0};
  xcb_change_property(conn, XCB_PROP_MODE_REPLACE, child, XCB_ATOM_WM_NORMAL_HINTS,
                      XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
  if (canvas != 0) xcb_free_pixmap(conn, canvas);
  canvas = *pix;
  // Compared before size is overwritten. Fonts depend on the height alone, and loadFonts reads the
  // new one, so it has to run after the assignment.
  const bool heightChanged = newSize.Height != size.Height;
  size = newSize;
  if (heightChanged) loadFonts();
  return {};
}

void zelkX11Window::loadFonts() {
  for (int i = 0; i < 2; ++i) {
    // The previous font is closed first, otherwise each change of height would leave two fonts
    // open on the server.
    if (fonts[i].id != 0) {
      xcb_close_font(conn, fonts[i].id);
      fonts[i] = {};
    }
    const char* weight = i == 0 ? "bold" : "medium";
    const int pixelSize = zelkFontPixels(i == 0 ? kTitlePoints : kReadoutPoints, size.Height);
    // The names are tried in order. The last is a short alias without a pixel size, so its text
    // does not follow the window's scale.
    fonts[i] = loadFont({
        vexa::Sprintf("-*-helvetica-%s-r-normal--%d-*-*-*-*-*-iso8859-1", weight, pixelSize),
        vexa::Sprintf("-urw-nimbus sans-%s-r-normal--%d-*-*-*-p-*-iso8859-1", weight, pixelSize),
        i == 0 ? "9x15bold" : "fixed",
    });
  }
}

// Opens the first name the server accepts and returns its ascent and descent with it. One id
// serves all attempts, because a failed open leaves it free.
zelkX11Font zelkX11Window::loadFont(const std::array<std::string, 3>& names) {
  auto id = newID();
  if (!id) return {};
  for (const auto& name : names) {
    xcbPtr<xcb_generic_error_t> err(
        xcb_request_check(conn, xcb_open_font_checked(conn, *id, name.size(), name.data())));
    if (err || xcb_connection_has_error(conn) != 0) continue;
    xcbPtr<xcb_query_font_reply_t> q(
        xcb_query_font_reply(conn, xcb_query_font(conn, *id), nullptr));
    if (!q) {
      // The font was opened but cannot be measured, so the id is released for the next name.
      xcb_close_font(conn, *id);
      continue;
    }
    return {*id, q->font_ascent, q->font_descent};
  }
  // A font with id 0 makes label draw nothing, so missing fonts cost the captions but not the
  // editor.
  return {};
}

void zelkX11Window::label(const zelkX11Font& font, std::string_view text, int left, int right,
                          int top, int bottom, bool center) {
  if (font.id == 0) return;
  // A text item holds at most 254 bytes; the editor's texts are a few characters.
  text = text.substr(0, 254);
  int x = scaleX(left);
  if (center) {
    const auto chars = wide(text);
    xcbPtr<xcb_query_text_extents_reply_t> ext(xcb_query_text_extents_reply(
        conn, xcb_query_text_extents(conn, font.id, chars.size(), chars.data()), nullptr));
    if (!ext) return;
    // Centres by the measured width: between 100 and 200, a text 40 wide starts at 100 + (100 -
    // 40) / 2 = 130.
    x += (scaleX(right) - x - ext->overall_width) / 2;
  }
  const uint32_t fontValue[] = {font.id};
  xcb_change_gc(conn, gc, XCB_GC_FONT, fontValue);
  const int t = scaleY(top);
  // Y is the baseline, not the top. For a box from 20 to 40 with ascent 11 and descent 3 it is 20
  // + (20 + 11 - 3) / 2 = 34, so the text fills 23 to 37 with equal margins.
  const int y = t + (scaleY(bottom) - t + font.ascent - font.descent) / 2;
  uint8_t item[256];
  // An item is a length byte, a horizontal offset byte and the characters. A length of 255 would
  // mean a font change, hence the limit of 254, which also just fills the buffer.
  item[0] = static_cast<uint8_t>(text.size());
  item[1] = 0;
  std::memcpy(item + 2, text.data(), text.size());
  xcb_poly_text_8(conn, canvas, gc, static_cast<int16_t>(x), static_cast<int16_t>(y),
                  static_cast<uint32_t>(text.size() + 2), item);
}

// Cuts the frame into tiles that each fit one request and sends them without waiting for answers.
// A frame shorter than the window is ignored, as its rows could not be read.
void zelkX11Window::upload(std::span<const uint32_t> frame) {
  const int64_t W = size.Width, H = size.Height;
  if (conn == nullptr || canvas == 0 || W <= 0 || H <= 0) return;
  if (frame.size() < static_cast<size_t>(W * H)) return;
  const int64_t pad = pixels.format.scanlinePad, bpp = pixels.format.bitsPerPixel;
  // The widest run of pixels whose padded scanline still fits a request. With 262116 bytes and 32
  // bits for both pad and pixel this is 65529, so the frame is then split by rows only.
  const int64_t maxWidth = ((pixels.maxData * 8 / pad) * pad) / bpp;
  if (maxWidth <= 0) return;
  for (int64_t x = 0; x < W; x += maxWidth) {
    const int64_t columns = std::min(maxWidth, W - x);
    // Rounds a scanline up to whole pad units. 225 pixels of 24 bits are 5400 bits, or 169 units
    // of 32 bits, giving 676 bytes of which one is padding.
    const int64_t stride = (pad / 8) * ((bpp * columns + pad - 1) / pad);
    // A width of 1784 at 32 bits has a stride of 7136 bytes, so 36 rows fit one request and a
    // height of 1032 takes 29 requests.
    const int64_t rows = std::min(pixels.maxData / stride, H);
    if (rows <= 0) return;
    // The buffer only grows, so later frames of the same size allocate nothing.
    if (pixels.packed.size() < static_cast<size_t>(stride * rows))
      pixels.packed.resize(static_cast<size_t>(stride * rows));
    for (int64_t y = 0; y < H; y += rows) {
      const int64_t n = std::min(rows, H - y);
      for (int64_t r = 0; r < n; ++r) {
        pixels.packRow(
            std::span(pixels.packed.data() + r * stride, static_cast<size_t>(stride)),
            frame.subspan(static_cast<size_t>((y + r) * W + x), static_cast<size_t>(columns)));
      }
      // xcb has copied or written the data by the time this returns, so the buffer can be packed
      // again at once.
      xcb_put_image(conn, XCB_IMAGE_FORMAT_Z_PIXMAP, canvas, gc, static_cast<uint16_t>(columns),
                    static_cast<uint16_t>(n), static_cast<int16_t>(x), static_cast<int16_t>(y), 0,
                    pixels.format.depth, static_cast<uint32_t>(stride * n), pixels.packed.data());
    }
  }
}

// Everything is drawn on the canvas and reaches the window in a single copy, so a frame without
// its captions is never visible. Null captions leave the text out.
void zelkX11Window::present(std::span<const uint32_t> frame,
                            const std::array<std::string, 2>* captions, bool retained) {
  if (conn == nullptr) return;
  upload(frame);
  if (captions != nullptr) {
    const zelkCaptionLayout* previous = nullptr;
    for (const zelkCaptionLayout& c : zelkCaptionLayouts) {
      // The ink is set once for the titles and once for the read-outs.
      if (previous == nullptr || previous->bold() != c.bold()) {
        const uint32_t ink[] = {pixels.pixel(c.ink(retained))};
        xcb_change_gc(conn, gc, XCB_GC_FOREGROUND, ink);
      }
      previous = &c;
      label(fonts[c.bold() ? 0 : 1], c.text((*captions)[0], (*captions)[1]), c.left, c.right, c.top,
            c.bottom, c.centred(retained));
    }
  }
  // The checked copy also flushes the queued requests and waits, so the server has handled the
  // frame on return. Its error is freed and not reported.
  xcbPtr<xcb_generic_error_t> err(xcb_request_check(
      conn,
      xcb_copy_area_checked(conn, canvas, child, gc, 0, 0, 0, 0, static_cast<uint16_t>(size.Width),
                            static_cast<uint16_t>(size.Height))));
}

// Grabs the pointer so that a drag goes on outside the window, with positions still relative to
// the child. The result is false when the grab is refused, for example because another client
// holds it.
bool zelkX11Window::capture() {
  if (conn == nullptr) return false;
  vexa::SigpipeGuard guard;
  xcbPtr<xcb_grab_pointer_reply_t> r(xcb_grab_pointer_reply(
      conn,
      xcb_grab_pointer(conn, 0, child, kGrabMask, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC,
                       XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
      nullptr));
  return r != nullptr && r->status == XCB_GRAB_STATUS_SUCCESS;
}

void zelkX11Window::ungrab() {
  if (conn == nullptr) return;
  vexa::SigpipeGuard guard;
  xcb_ungrab_pointer(conn, XCB_CURRENT_TIME);
  // An ungrab has no reply to wait for, so without the flush it could sit in the output buffer
  // while the pointer stays held.
  xcb_flush(conn);
}

std::optional<zelkX11Pointer> zelkX11Window::pointerInside() {
  if (conn == nullptr || child == 0) return std::nullopt;
  vexa::SigpipeGuard guard;
  xcb_generic_error_t* rawErr = nullptr;
  xcbPtr<xcb_query_pointer_reply_t> r(
      xcb_query_pointer_reply(conn, xcb_query_pointer(conn, child), &rawErr));
  xcbPtr<xcb_generic_error_t> err(rawErr);
  // On another screen the reported coordinates carry no meaning.
  if (!r || err || !r->same_screen) return std::nullopt;
  // The far edges are excluded: at width 223 the last column inside is 222.
  if (r->win_x < 0 || r->win_x >= size.Width || r->win_y < 0 || r->win_y >= size.Height)
    return std::nullopt;
  return zelkX11Pointer{r->win_x, r->win_y, r->mask};
}

}  // namespace zelk
