// The editor's X11 window: pixel conversion for the server formats it meets,
// and, in an Xvfb of the test's own, what the window really shows after
// uploads (tiled, and at depth 16), its core fonts, sizes and failures.
#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/editor_x11.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <tuple>

#include "host/x11.h"
#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/editor_paint.h"

namespace zelk {
namespace {

using vexa::host::X11ParentWindow;
using vexa::host::Xvfb;

// Only the class and the three masks are set. The rest, the visual id included, stays zero, so
// each format test varies the channel layout and nothing else about the visual.
xcb_visualtype_t visual(uint32_t r, uint32_t g, uint32_t b) {
  xcb_visualtype_t v{};
  v._class = XCB_VISUAL_CLASS_TRUE_COLOR;
  v.red_mask = r;
  v.green_mask = g;
  v.blue_mask = b;
  return v;
}

// `pixel` is the 0x00RRGGBB source and `bytes` its expected image in memory order. The test takes
// the length of `bytes` as the bytes per pixel, so a new case must list exactly bpp / 8 of them.
struct PackCase {
  const char* name;
  uint8_t depth, bpp, byteOrder;
  uint32_t r, g, b;
  uint32_t pixel;
  std::vector<uint8_t> bytes;
};

class PackRow : public ::testing::TestWithParam<PackCase> {};

// Checks packRow twice: against hand-written bytes for one pixel followed by padding, then against
// pixel() for many random ones. The second part covers the direct shifts and the table lookup
// alike, since both have to give the same bytes.
TEST_P(PackRow, PacksThePixelAndZeroesThePad) {
  const PackCase& c = GetParam();
  const xcb_format_t formats[] = {{c.depth, c.bpp, 32, {}}};
  auto px = zelkX11Format(formats, c.byteOrder, 65535, visual(c.r, c.g, c.b), c.depth);
  ASSERT_TRUE(px) << px.error().Text();
  const size_t n = c.bytes.size();
  // The 0xAA fill makes a byte that packRow leaves untouched show up: the three bytes past the
  // pixel must come back as 0, not merely keep what they held.
  std::vector<uint8_t> out(n + 3, 0xAA);  // one pixel and a scanline pad
  const uint32_t src[] = {c.pixel};
  px->packRow(out, src);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + n), c.bytes);
  for (size_t i = n; i < out.size(); ++i) EXPECT_EQ(out[i], 0) << "pad byte " << i;

  // Every pixel packs as its table value split into bytes in the server's order,
  // whichever way packRow goes about it.
  std::mt19937 rng(7);
  // The fixed seed makes a failure repeatable. rng() fills all 32 bits, so the top byte that a
  // 0x00RRGGBB source leaves clear is random here, and packRow and pixel() must treat it alike.
  // The odd count leaves a remainder for a loop that works on pixels in pairs or larger blocks.
  std::vector<uint32_t> many(997);
  for (auto& p : many) p = rng();
  std::vector<uint8_t> packed(many.size() * n);
  px->packRow(packed, many);
  for (size_t i = 0; i < many.size(); ++i) {
    const uint32_t v = px->pixel(many[i]);
    for (size_t j = 0; j < n; ++j) {
      // Byte j comes from the low end for LSB and from the high end for MSB. For the 16-bit value
      // 0xFC00, MSB shifts by 8 first and gives 0xFC, 0x00, while LSB shifts by 0 first and gives
      // 0x00, 0xFC.
      const uint8_t want = static_cast<uint8_t>(
          v >> (c.byteOrder == XCB_IMAGE_ORDER_MSB_FIRST ? 8 * (n - 1 - j) : 8 * j));
      ASSERT_EQ(packed[i * n + j], want) << "pixel " << i << " byte " << j;
    }
  }
}

constexpr uint8_t LSB = XCB_IMAGE_ORDER_LSB_FIRST, MSB = XCB_IMAGE_ORDER_MSB_FIRST;

// At depth 32 the masks cover 24 bits, and the remaining eight must be set, hence the 0xFF byte
// that depth 24 leaves at 0. In the last case red scales to (15 * 128 + 127) / 255 = 8, so the
// pixel is 0x80003456. The names become test name suffixes, so they must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Formats, PackRow,
    ::testing::Values(
        PackCase{
            "depth24_lsb", 24, 32, LSB, 0xFF0000, 0xFF00, 0xFF, 0x123456, {0x56, 0x34, 0x12, 0x00}},
        PackCase{"depth32_opaque",
                 32,
                 32,
                 LSB,
                 0xFF0000,
                 0xFF00,
                 0xFF,
                 0x123456,
                 {0x56, 0x34, 0x12, 0xFF}},
        PackCase{
            "depth24_msb", 24, 32, MSB, 0xFF0000, 0xFF00, 0xFF, 0x123456, {0x00, 0x12, 0x34, 0x56}},
        PackCase{
            "depth32_msb", 32, 32, MSB, 0xFF0000, 0xFF00, 0xFF, 0x123456, {0xFF, 0x12, 0x34, 0x56}},
        PackCase{
            "depth24_bgr", 24, 32, LSB, 0xFF, 0xFF00, 0xFF0000, 0x123456, {0x12, 0x34, 0x56, 0x00}},
        PackCase{"packed24", 24, 24, LSB, 0xFF0000, 0xFF00, 0xFF, 0x123456, {0x56, 0x34, 0x12}},
        // red 255 -> 0xF800, green 128 -> (63 * 128 + 127) / 255 = 32 units of 0x20 = 0x0400
        PackCase{"rgb565_lsb", 16, 16, LSB, 0xF800, 0x07E0, 0x001F, 0xFF8000, {0x00, 0xFC}},
        PackCase{"rgb565_msb", 16, 16, MSB, 0xF800, 0x07E0, 0x001F, 0xFF8000, {0xFC, 0x00}},
        // A 4-bit red in the top nibble beside 8-bit green and blue: red 0x80 is 8 of 15.
        PackCase{"red_top_nibble",
                 24,
                 32,
                 LSB,
                 0xF0000000,
                 0xFF00,
                 0xFF,
                 0x803456,
                 {0x56, 0x34, 0x00, 0x80}}),
    [](const auto& info) { return std::string(info.param.name); });

// The search takes the first entry with the wanted depth and a usable scanline pad, and only then
// looks at its bits per pixel. That is why the 12-bit entry fails the call although a good 32-bit
// entry follows it, while an entry with a pad of 4 is passed over.
TEST(ZelkX11Format, ChoosesTheFirstUsableFormatOfTheDepth) {
  const auto v = visual(0xFF0000, 0xFF00, 0xFF);
  struct Case {
    std::vector<xcb_format_t> formats;
    uint8_t bpp;        // 0: fails
    const char* error;  // when it fails
  };
  const Case cases[] = {
      {{{16, 16, 32, {}}, {24, 32, 32, {}}}, 32, nullptr},
      {{{24, 8, 4, {}}, {24, 24, 8, {}}}, 24, nullptr},  // pad below 8 is skipped
      {{{24, 12, 32, {}}, {24, 32, 32, {}}},
       0,
       "Zelk Frequency Shifter X11 visual has unsupported bits per pixel"},
      {{{16, 16, 32, {}}, {24, 32, 4, {}}},
       0,
       "Zelk Frequency Shifter X11 visual has no pixmap format"},
  };
  for (const auto& c : cases) {
    auto px = zelkX11Format(c.formats, LSB, 65535, v, 24);
    if (c.bpp != 0) {
      ASSERT_TRUE(px) << px.error().Text();
      EXPECT_EQ(px->format.bitsPerPixel, c.bpp);
    } else {
      ASSERT_FALSE(px);
      EXPECT_EQ(px.error().Text(), c.error);
    }
  }
}

// 65535 units of 4 bytes are 262140 bytes. The PutImage header takes 24 of them, which leaves
// 262116 for image data.
TEST(ZelkX11Format, ImageBytesPerRequestLeaveRoomForTheHeader) {
  const xcb_format_t formats[] = {{24, 32, 32, {}}};
  EXPECT_EQ(zelkX11Format(formats, LSB, 65535, visual(0xFF0000, 0xFF00, 0xFF), 24)->maxData,
            262116);
}

// ---- X input as editor events ----

// Events as the server sends them (the top bit of the type marks a sent
// event, which counts the same), translated for a child of 446 x 258 pixels.
// An event in the storage the connection hands out (the generic event's size).
template <class Event>
xcb_generic_event_t generic(const Event& e) {
  // Keeps the copy below inside the generic event. A shorter event leaves the tail of `g` zero,
  // and copying bytes avoids reading one struct type through a pointer to another.
  static_assert(sizeof(Event) <= sizeof(xcb_generic_event_t));
  xcb_generic_event_t g{};
  std::memcpy(&g, &e, sizeof e);
  return g;
}

// The child is exactly twice the 223 x 129 panel, so each expected position is half the pixel
// position: 128, 160 becomes 64, 80. The table pairs a raw event with the whole notice expected,
// and `{}` stands for an event the editor does not follow.
TEST(ZelkX11Translate, ButtonsModifiersAndPositions) {
  constexpr xcb_window_t child = 0x400001;
  constexpr xcb_atom_t embed = 300;
  constexpr EditorSize size{446, 258};
  using kind = zelkX11Notice::kind;
  using enum editorEventKind;
  constexpr uint16_t shift = XCB_MOD_MASK_SHIFT, control = XCB_MOD_MASK_CONTROL;
  constexpr uint16_t b1 = XCB_BUTTON_MASK_1, b3 = XCB_BUTTON_MASK_3;
  const editorButton L = editorButton::left, R = editorButton::right;

  const auto pointer = [](uint8_t type, uint8_t detail, int16_t x, int16_t y, uint16_t state) {
    xcb_button_press_event_t e{};  // press, release and motion share this layout
    e.response_type = type;
    e.detail = detail;
    e.event_x = x;
    e.event_y = y;
    e.state = state;
    return generic(e);
  };
  const auto gesture = [](editorEvent e) { return zelkX11Notice{kind::gesture, e}; };
  // Builds the common part of a motion event; the cases that need held buttons or modifiers set
  // those flags on the result.
  const auto at = [](editorEventKind k, double x, double y) {
    return editorEvent{.kind = k, .x = x, .y = y};
  };
  struct Case {
    const char* name;
    xcb_generic_event_t event;
    zelkX11Notice want;
  };
  // A press reports modifiers but not the buttons already held: the right press arrives with
  // button 1 down and expects no leftDown. A release reports just its button, so the one at 5, 5
  // still expects the default position.
  std::vector<Case> cases = {
      {"left press with Shift and Control", pointer(XCB_BUTTON_PRESS, 1, 128, 160, shift | control),
       gesture({.kind = press, .x = 64, .y = 80, .button = L, .shift = true, .control = true})},
      {"right press, sent", pointer(XCB_BUTTON_PRESS | 0x80, 3, 336, 128, b1),
       gesture({.kind = press, .x = 168, .y = 64, .button = R})},
      {"middle press", pointer(XCB_BUTTON_PRESS, 2, 128, 160, 0), {}},
      {"wheel up", pointer(XCB_BUTTON_PRESS, 4, 336, 128, shift),
       gesture({.kind = wheel, .x = 168, .y = 64, .shift = true, .ticks = 1})},
      {"wheel down", pointer(XCB_BUTTON_PRESS, 5, 336, 128, 0),
       gesture({.kind = wheel, .x = 168, .y = 64, .ticks = -1})},
      {"button 8", pointer(XCB_BUTTON_PRESS, 8, 336, 128, 0), {}},
      {"left release", pointer(XCB_BUTTON_RELEASE, 1, 0, 0, b1),
       gesture({.kind = release, .button = L})},
      {"right release", pointer(XCB_BUTTON_RELEASE, 3, 5, 5, b3),
       gesture({.kind = release, .button = R})},
      {"wheel release", pointer(XCB_BUTTON_RELEASE, 4, 5, 5, 0), {}},
      {"motion, left held", pointer(XCB_MOTION_NOTIFY, 0, 1, -3, b1 | shift),
       [&] {
         // Positions outside the window are neither clamped nor rounded: x 1 becomes 0.5 and y -3
         // becomes -1.5, so a drag can go on past the edge.
         editorEvent e = at(motion, 0.5, -1.5);
         e.shift = true;
         e.leftDown = true;
         return gesture(e);
       }()},
      {"motion, both held", pointer(XCB_MOTION_NOTIFY, 0, 446, 258, b1 | b3),
       [&] {
         editorEvent e = at(motion, 223, 129);
         e.leftDown = e.rightDown = true;
         return gesture(e);
       }()},
      {"motion, none held", pointer(XCB_MOTION_NOTIFY, 0, 10, 10, 0), gesture(at(motion, 5, 5))},
  };
  {
    // `count` tells how many expose events are still to follow. Only the one with 0 asks for a new
    // frame, so a series of exposed areas leads to one redraw instead of several.
    xcb_expose_event_t last{}, more{};
    last.response_type = more.response_type = XCB_EXPOSE;
    more.count = 2;
    cases.push_back({"last expose", generic(last), {kind::exposed, {}}});
    cases.push_back({"expose with more", generic(more), {}});
  }
  // Losing the focus cancels a gesture only when it really goes elsewhere. With detail Inferior it
  // moved to a window inside the child, and with mode Grab a keyboard grab caused the event;
  // neither counts.
  for (auto [mode, detail, cancels] :
       {std::tuple{XCB_NOTIFY_MODE_NORMAL, XCB_NOTIFY_DETAIL_NONLINEAR, true},
        std::tuple{XCB_NOTIFY_MODE_NORMAL, XCB_NOTIFY_DETAIL_INFERIOR, false},
        std::tuple{XCB_NOTIFY_MODE_GRAB, XCB_NOTIFY_DETAIL_NONLINEAR, false}}) {
    xcb_focus_out_event_t e{};
    e.response_type = XCB_FOCUS_OUT;
    e.mode = mode;
    e.detail = detail;
    cases.push_back(
        {"focus out", generic(e), cancels ? gesture({.kind = cancel}) : zelkX11Notice{}});
  }
  // In an XEmbed message the second data word is the message code: 5 is focus out and 4 focus in.
  // Code 5 under another message type must be ignored too, which the third tuple checks.
  for (auto [type, focus, cancels] : {std::tuple{embed, 5u, true}, std::tuple{embed, 4u, false},
                                      std::tuple{embed + 1, 5u, false}}) {
    xcb_client_message_event_t e{};
    e.response_type = XCB_CLIENT_MESSAGE;
    e.format = 32;
    e.type = type;
    e.data.data32[1] = focus;
    cases.push_back(
        {"client message", generic(e), cancels ? gesture({.kind = cancel}) : zelkX11Notice{}});
  }
  // Both events count only when their `window` field is the child. Unmapping cancels the gesture
  // in progress, while destruction is reported as news of the window itself.
  for (xcb_window_t w : {child, child + 1}) {
    xcb_unmap_notify_event_t u{};
    u.response_type = XCB_UNMAP_NOTIFY;
    u.window = w;
    cases.push_back(
        {"unmap", generic(u), w == child ? gesture({.kind = cancel}) : zelkX11Notice{}});
    xcb_destroy_notify_event_t d{};
    d.response_type = XCB_DESTROY_NOTIFY;
    d.window = w;
    cases.push_back(
        {"destroy", generic(d), w == child ? zelkX11Notice{kind::destroyed, {}} : zelkX11Notice{}});
  }
  // The notice kind is compared by itself first, as a number, so that a failure names it; the
  // second comparison covers each field of the event.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const zelkX11Notice got = zelkX11Translate(c.event, size, child, embed);
    EXPECT_EQ(static_cast<int>(got.what), static_cast<int>(c.want.what));
    EXPECT_EQ(got, c.want) << "kind " << int(got.event.kind) << " at " << got.event.x << ","
                           << got.event.y << " button " << int(got.event.button);
  }
  // A window without pixels has no positions to give.
  EXPECT_EQ(zelkX11Translate(pointer(XCB_BUTTON_PRESS, 1, 0, 0, 0), {0, 0}, child, embed),
            zelkX11Notice{});
}

// ---- in an X server ----

struct Server {
  // Members are destroyed in reverse order, so the parent window goes while its server is still
  // running. Keep `parent` declared after `xvfb`.
  std::unique_ptr<Xvfb> xvfb;
  std::unique_ptr<X11ParentWindow> parent;

  // gtest's ASSERT macros cannot be used in a constructor, so a failed start is recorded and
  // leaves `parent` null. Each test must therefore check `s.parent` before going on. DISPLAY is
  // set before the parent is created because neither it nor the editor window is told which
  // display to use.
  explicit Server(int depth, int width = 640, int height = 480) {
    auto x = Xvfb::Start({.width = width, .height = height, .depth = depth});
    if (!x) {
      ADD_FAILURE() << x.error().Text();
      return;
    }
    xvfb = std::move(*x);
    setenv("DISPLAY", xvfb->display().c_str(), 1);
    auto p = X11ParentWindow::Create(400, 300);
    if (!p) {
      ADD_FAILURE() << p.error().Text();
      return;
    }
    parent = std::move(*p);
  }
  std::unique_ptr<zelkX11Window> open(EditorSize size) {
    auto w = openZelkX11Window(parent->id(), size);
    if (!w) ADD_FAILURE() << w.error().Text();
    return w ? std::move(*w) : nullptr;
  }
};

std::vector<uint32_t> panel(int w, int h, int frequency = 20, int mix = 45) {
  auto p = newZelkPainter(w, h, editorStandard);
  p->update(frequency, mix);
  return p->pixels;
}

// How many requests `send` makes on a connection, from the sequence numbers
// of two round trips around it.
template <class F>
uint32_t requests(xcb_connection_t* c, F&& send) {
  // Each request on a connection takes the next sequence number, so the difference less one is
  // what `send` issued: with 10 before and 14 after, it made 3. `send` must use this same
  // connection. Both replies are collected and freed, because xcb allocates them and would
  // otherwise keep them queued.
  const auto before = xcb_get_input_focus(c);
  send();
  const auto after = xcb_get_input_focus(c);
  std::free(xcb_get_input_focus_reply(c, before, nullptr));
  std::free(xcb_get_input_focus_reply(c, after, nullptr));
  return after.sequence - before.sequence - 1;
}

// Compares the server's raw 16-bit image with the frame run through the window's own packRow. The
// conversion itself is checked by PackRow; here it is the upload and the copy to the window that
// are tested.
TEST(ZelkX11Window, Depth16ShowsTheConvertedFrame) {
  Server s(16);
  ASSERT_TRUE(s.parent);
  auto win = s.open({223, 129});
  ASSERT_TRUE(win);
  EXPECT_EQ(win->pixels.format.bitsPerPixel, 16);
  EXPECT_EQ(win->pixels.masks, (std::array<uint32_t, 3>{0xF800, 0x07E0, 0x001F}));
  const auto frame = panel(223, 129);
  win->present(frame, nullptr, false);
  // The capture is made from the parent's side, not on the window's connection. It can follow
  // directly because present waits for the server before it returns.
  auto img = s.parent->Capture(win->child, 223, 129);
  ASSERT_TRUE(img) << img.error().Text();
  ASSERT_EQ(img->bitsPerPixel, 16);
  std::vector<uint8_t> row(223 * 2);
  for (int y = 0; y < 129; ++y) {
    // Rows are compared one at a time because the server's stride may include padding after the
    // 446 bytes of pixels.
    win->pixels.packRow(row, std::span(frame).subspan(y * 223, 223));
    ASSERT_EQ(0, std::memcmp(row.data(), img->data.data() + y * img->stride, row.size()))
        << "row " << y;
  }
}

TEST(ZelkX11Window, UploadsTilesWithinTheRequestLimit) {
  Server s(24);
  ASSERT_TRUE(s.parent);
  auto win = s.open({223, 129});
  ASSERT_TRUE(win);
  EXPECT_EQ(win->pixels.maxData, 262116);  // the server's 65535 units
  struct Case {
    int64_t maxData;
    uint32_t puts;
    size_t packed;  // upload buffer bytes afterwards
  };
  // The small limit must come first: the upload buffer never shrinks, so after the single large
  // upload the 400-byte case would still find 115068 bytes.
  const Case cases[] = {
      // 400 bytes: strips of 100, 100 and 23 columns, one row per request in
      // the wide strips and four in the narrow one: 129 + 129 + 33 requests.
      {400, 291, 400},
      // 223 x 129 x 4 = 115068 bytes: one PutImage.
      {262116, 1, 115068},
  };
  int frequency = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.maxData);
    // Overrides the limit found at opening, so tiling can be forced on a server that would take
    // the whole frame at once. The count covers upload alone; present then uploads the frame again
    // and copies it to the window.
    win->pixels.maxData = c.maxData;
    const auto frame = panel(223, 129, frequency++, 45);
    EXPECT_EQ(requests(win->conn, [&] { win->upload(frame); }), c.puts);
    win->present(frame, nullptr, false);
    auto img = s.parent->Capture(win->child, 223, 129);
    ASSERT_TRUE(img) << img.error().Text();
    EXPECT_EQ(img->rgb, frame);
    EXPECT_EQ(win->pixels.packed.size(), c.packed);
  }
}

TEST(ZelkX11Window, CarriesItsNameAndEmbedInfo) {
  Server s(24);
  ASSERT_TRUE(s.parent);
  auto win = s.open({223, 129});
  ASSERT_TRUE(win);
  auto kids = s.parent->Children();
  ASSERT_TRUE(kids);
  EXPECT_EQ(*kids, std::vector<xcb_window_t>{win->child});
  auto name = s.parent->GetProperty(win->child, "WM_NAME");
  ASSERT_TRUE(name);
  EXPECT_EQ(name->type, "STRING");
  EXPECT_EQ(std::string(name->value.begin(), name->value.end()), "Zelk Frequency Shifter Editor");
  auto info = s.parent->GetProperty(win->child, "_XEMBED_INFO");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->type, "_XEMBED_INFO");
  // The two words are the XEmbed protocol version, 0, and the flags, where 1 asks the embedder to
  // keep the window mapped.
  EXPECT_EQ(info->Items32(), (std::vector<uint32_t>{0, 1}));
  win->close();
  EXPECT_TRUE(s.parent->Children()->empty());
}

// Follows the font ids through a series of resizes: a new width keeps them and a new height loads
// others. The order matters, since each step starts from the size the last one left.
TEST(ZelkX11Window, FontsFollowTheHeightOnly) {
  Server s(24);
  ASSERT_TRUE(s.parent);
  auto win = s.open({223, 129});
  ASSERT_TRUE(win);
  // The fixed fallbacks are always there; nothing else is installed in the test.
  ASSERT_NE(win->fonts[0].id, 0u);
  ASSERT_NE(win->fonts[1].id, 0u);
  const auto before = win->fonts;

  // The same size again sends nothing; a size beyond the protocol's 16-bit
  // positions is refused before anything is sent.
  EXPECT_EQ(requests(win->conn, [&] { ASSERT_TRUE(win->resize({223, 129})); }), 0u);
  // 0x8000 is 32768, one more than the largest signed 16-bit position. An ASSERT inside the lambda
  // leaves only the lambda, so the count is still compared after a failure.
  EXPECT_EQ(requests(win->conn,
                     [&] {
                       auto r = win->resize({0x8000, 129});
                       ASSERT_FALSE(r);
                       EXPECT_EQ(r.error().Text(), "X11 window size 32768 x 129 out of range");
                     }),
            0u);
  EXPECT_EQ(win->size, (EditorSize{223, 129}));

  ASSERT_TRUE(win->resize({300, 129}));
  EXPECT_EQ(win->fonts[0].id, before[0].id);
  EXPECT_EQ(win->fonts[1].id, before[1].id);
  ASSERT_TRUE(win->resize({300, 200}));
  EXPECT_NE(win->fonts[0].id, before[0].id);

  // Each of the three names fails to open, which must yield id 0 rather than an error. label then
  // sends nothing for that font, and alive() confirms that the failed attempts did not cost the
  // connection.
  auto none = win->loadFont({"-nope-a-*", "-nope-b-*", "-nope-c-*"});
  EXPECT_EQ(none.id, 0u);
  EXPECT_EQ(requests(win->conn, [&] { win->label(none, "skipped", 0, 100, 0, 100, true); }), 0u);
  EXPECT_TRUE(win->alive());
}

TEST(ZelkX11Window, RefusesParentsItCannotDrawIn) {
  Server s(24);
  ASSERT_TRUE(s.parent);
  xcb_connection_t* c = s.parent->conn();
  // An InputOnly window takes input but has no pixels, so nothing can be drawn in a child of it.
  // The protocol requires depth 0 and border 0 for this class.
  const xcb_window_t inputOnly = xcb_generate_id(c);
  xcb_create_window(c, 0, inputOnly, s.parent->root(), 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  // The window is created on the parent's connection and looked up on another. Without this round
  // trip the request might not have reached the server when the editor asks about the window.
  ASSERT_TRUE(s.parent->Sync());
  auto w = openZelkX11Window(inputOnly, {223, 129});
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().Text(), "Zelk Frequency Shifter X11 parent is not an InputOutput window");

  auto gone = openZelkX11Window(0x7FFFFF, {223, 129});
  ASSERT_FALSE(gone);
  EXPECT_NE(gone.error().Text().find("BadWindow"), std::string::npos) << gone.error().Text();

  // Clearing DISPLAY affects only new connections, so the parent stays valid and the missing
  // display is the reason for the failure. The next Server sets the variable again.
  unsetenv("DISPLAY");
  auto noDisplay = openZelkX11Window(s.parent->id(), {223, 129});
  ASSERT_FALSE(noDisplay);
  EXPECT_EQ(noDisplay.error().Text(), "cannot open X11 display: DISPLAY is not set");
}

}  // namespace
}  // namespace zelk
