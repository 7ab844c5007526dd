// The editor's own rules, without a host: knob laws, read-outs, hit boxes,
// sizes and scales, and (in an Xvfb) what a tick with nothing to do costs.
// Gestures and edits through a real host are in vst3/editor_module_test.cpp.
#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/editor.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "host/x11.h"
#include "plugin-collection/internal/x11font/testtree.h"
#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/editor_x11.h"
#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/processor.h"

namespace zelk {
namespace {

// The edition is set before any editor is built on the processor. Callers declare the processor
// ahead of the editor, so it is destroyed after the editor that refers to it.
std::unique_ptr<processor> shifter(editorEdition edition) {
  auto p = newProcessor(1);
  p->editorEdition = edition;
  return p;
}

TEST(DialLaws, PositionAndPointer) {
  struct Case {
    editorEdition edition;
    uint32_t id;
    double plain;
    double position;
    int glyph;
  };
  // Mix positions are (plain + 100) / 200, so -37.5 gives 0.3125. The standard pointer cuts off 65
  // * position, here 20.3 to 20, while the retained one rounds 64 * position. For frequency,
  // 0.5779 is 0.1 raised to frequencyDialExponent, as 100 Hz lies about a tenth of the way to
  // 1000.
  const Case cases[] = {
      {editorStandard, kFrequency, 100, 0.5779, 37},
      {editorRetained, kFrequency, 100, 0.5779, 37},
      {editorStandard, kFrequency, kFrequencyMin, 0, 0},
      {editorStandard, kFrequency, 1000, 1, 64},  // 65 * 1 is held at 64
      {editorRetained, kFrequency, 1000, 1, 64},
      {editorStandard, kMix, 0, 0.5, 32},
      {editorStandard, kMix, -37.5, 0.3125, 20},
      {editorStandard, kMix, 150, 1, 64},  // clamped
      {editorStandard, kMix, -100, 0, 0},
      // 64 * p = 0.5 and 1.5: the retained pointer rounds ties to even.
      {editorRetained, kMix, -98.4375, 0.0078125, 0},
      {editorRetained, kMix, -95.3125, 0.0234375, 2},
      {editorStandard, kMix, -95.3125, 0.0234375, 1},
  };
  for (const auto& c : cases) {
    auto p = shifter(c.edition);
    SCOPED_TRACE(testing::Message()
                 << "edition " << int(c.edition) << " id " << c.id << " plain " << c.plain);
    // The tolerance matches table values written to four decimals.
    EXPECT_NEAR(dialPosition(*p, c.id, c.plain), c.position, 5e-5);
    EXPECT_EQ(dialGlyph(*p, c.id, c.plain), c.glyph);
  }
  EXPECT_DOUBLE_EQ(frequencyDialExponent, 0.23815951053123588);
}

TEST(DialLaws, ReadOuts) {
  struct Case {
    const char* unit;
    double value;
    const char* text;
  };
  // Read-outs carry four significant digits without trailing zeros. Exponent form starts at 10000
  // and below 0.0001, so 23456 becomes 2.346e+04 while 1000 stays plain. Negative zero must lose
  // its sign.
  const Case cases[] = {
      {"Hz", 100, "100Hz"},        {"Hz", kFrequencyMin, "0.01Hz"},
      {"Hz", 1000, "1000Hz"},      {"Hz", 316.22743, "316.2Hz"},
      {"%", -37.5, "-37.5%"},      {"%", 0.0, "0%"},
      {"%", -0.0, "0%"},           {"Hz", 0.00012345678, "0.0001235Hz"},
      {"Hz", 1.5e-5, "1.5e-05Hz"}, {"%", 23456, "2.346e+04%"},
  };
  for (const auto& c : cases) EXPECT_EQ(dialCaption(c.unit, c.value), c.text) << c.value;
}

TEST(DialLaws, CircularDragStartsAtZeroAndWraps) {
  auto p = shifter(editorStandard);
  auto& mix = *p->controls[kMix];
  // 0.75 stands for +50 %, a value none of the drags below lands on, so an unchanged result can be
  // told from a computed one.
  mix.SetNormalized(0.75);
  // Travel runs clockwise from the lower left over 270 degrees and is multiplied by 201 / 270.
  // Straight up is 135 degrees, or 100.5, which is above 100 and ignored. One degree further gives
  // 101.24, and taking off the span of 201 leaves -99.76.
  const double rad = M_PI / 180;
  // Straight up maps beyond the range: no change.
  EXPECT_EQ(dialCircular(*p, kMix, 0, -10), 0.75);
  // One degree right of straight up wraps to the bottom of the range.
  EXPECT_NEAR(mix.Denormalize(dialCircular(*p, kMix, 10 * std::sin(rad), -10 * std::cos(rad))),
              -99.76, 0.01);
  // The knob's start angle (lower left) stands for 0, not for the minimum.
  EXPECT_NEAR(mix.Denormalize(dialCircular(*p, kMix, -10, 10)), 0, 1e-5);
  // Straight right: 225 degrees of travel, 167.5, wrapped by the span of 201.
  EXPECT_NEAR(mix.Denormalize(dialCircular(*p, kMix, 10, 0)), -33.5, 0.01);
}

TEST(ZelkScaledSize, RoundsHalfAway) {
  struct Case {
    double scale;
    EditorSize size;
  };
  // Half sizes tell the rounding rules apart: 129 * 0.5 = 64.5 must become 65, where rounding ties
  // to even would give 64.
  const Case cases[] = {
      {0.5, {112, 65}}, {1, {223, 129}}, {1.5, {335, 194}}, {2, {446, 258}}, {8, {1784, 1032}}};
  for (const auto& c : cases) EXPECT_EQ(zelkScaledSize(c.scale), c.size) << c.scale;
}

TEST(ZelkX11, ScaleFactorRange) {
  auto p = shifter(editorStandard);
  zelkX11 ed(*p, {});
  EXPECT_EQ(ed.InitialSize(), (EditorSize{223, 129}));
  // Values just outside both ends, plus NaN, which makes every ordered comparison false and so
  // slips past a check written only as "too small or too large".
  const float bad[] = {0.49f,
                       8.01f,
                       0.0f,
                       -1.0f,
                       std::numeric_limits<float>::quiet_NaN(),
                       std::numeric_limits<float>::infinity()};
  for (float s : bad) {
    auto r = ed.SetScaleFactor(s);
    ASSERT_FALSE(r) << s;
    EXPECT_EQ(r.error().Text(), "invalid Zelk Frequency Shifter scale");
  }
  // A refused factor must leave the earlier scale in force.
  EXPECT_EQ(ed.InitialSize(), (EditorSize{223, 129}));
  // Both ends of the range, 0.5 and 8, are themselves accepted.
  ASSERT_TRUE(ed.SetScaleFactor(0.5f));
  EXPECT_EQ(ed.InitialSize(), (EditorSize{112, 65}));
  ASSERT_TRUE(ed.SetScaleFactor(8.0f));
  EXPECT_EQ(ed.InitialSize(), (EditorSize{1784, 1032}));
}

TEST(ZelkX11, AcceptsOnlyTheScaledSize) {
  auto p = shifter(editorStandard);
  zelkX11 ed(*p, {});
  // The same size is refused at scale 1 and accepted once the scale is 2, so a host has to set the
  // scale before it resizes.
  auto r = ed.Resize({446, 258});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "fixed Zelk Frequency Shifter editor size");
  ASSERT_TRUE(ed.SetScaleFactor(2.0f));
  ASSERT_TRUE(ed.Resize({446, 258}));
  EXPECT_EQ(ed.size, (EditorSize{446, 258}));
  EXPECT_FALSE(ed.Resize({223, 129}));
}

TEST(ZelkX11, PlatformsAndAttachmentArguments) {
  auto p = shifter(editorStandard);
  zelkX11 ed(*p, {});
  EXPECT_TRUE(ed.SupportsPlatform("X11EmbedWindowID"));
  for (const char* other : {"HWND", "NSView", "x11embedwindowid", ""})
    EXPECT_FALSE(ed.SupportsPlatform(other)) << other;
  // X11 window ids have 32 bits. A parent of 2^32 would be cut to 0 if it were narrowed without a
  // check, so it must be refused like 0 itself.
  for (auto [platform, parent] : {std::pair<const char*, uintptr_t>{"HWND", 5},
                                  {"X11EmbedWindowID", 0},
                                  {"X11EmbedWindowID", uintptr_t{1} << 32}}) {
    auto r = ed.Attach(platform, parent);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "invalid Zelk Frequency Shifter X11 attachment");
  }
  EXPECT_FALSE(ed.OnKey({'a', 0, 0}, true));
  EXPECT_FALSE(ed.OnWheel(1));  // detached
}

TEST(ZelkX11, HitBoxes) {
  struct Case {
    editorEdition edition;
    float scale;
    int x, y;
    int knob;
  };
  // Each box is 48 units wide around its knob centre, with the far edge excluded: centre 64 covers
  // 40 to 87. The retained frequency knob sits at 62 and so covers 38 to 85. At scale 2 the first
  // box runs from pixel 80 to 175.
  const Case cases[] = {
      {editorStandard, 1, 40, 64, 0},   {editorStandard, 1, 39, 64, -1},
      {editorStandard, 1, 87, 64, 0},   {editorStandard, 1, 88, 64, -1},
      {editorRetained, 1, 38, 64, 0},   {editorRetained, 1, 86, 64, -1},
      {editorStandard, 1, 144, 64, 1},  {editorStandard, 1, 191, 87, 1},
      {editorStandard, 1, 192, 64, -1}, {editorStandard, 1, 64, 39, -1},
      {editorStandard, 1, 64, 88, -1},  {editorStandard, 1, 64, 40, 0},
      {editorStandard, 2, 80, 80, 0},   {editorStandard, 2, 79, 80, -1},
      {editorStandard, 2, 175, 175, 0}, {editorStandard, 2, 176, 80, -1},
      {editorStandard, 2, 288, 80, 1},  {editorStandard, 2, 288, 176, -1},
  };
  for (const auto& c : cases) {
    auto p = shifter(c.edition);
    zelkX11 ed(*p, {});
    ASSERT_TRUE(ed.SetScaleFactor(c.scale));
    // Resize takes only the size that belongs to the current scale, so the scale is set first and
    // the size read back from the editor.
    ASSERT_TRUE(ed.Resize(ed.InitialSize()));
    // The window's pixel (x, y) as the window reports it to the controls.
    EXPECT_EQ(ed.knobAt(zelkDesignX(c.x, ed.size.Width), zelkDesignY(c.y, ed.size.Height)), c.knob)
        << "edition " << int(c.edition) << " scale " << c.scale << " at " << c.x << "," << c.y;
  }
}

// A tick that finds nothing changed makes one round trip (the liveness
// question) and presents nothing.
TEST(ZelkX11, QuietTickSendsOneRequest) {
  x11font::testing::FontEnvironment fonts(x11font::testing::kLiberationSans);
  auto server = vexa::host::Xvfb::Start({.width = 640, .height = 480, .depth = 24});
  ASSERT_TRUE(server) << server.error().Text();
  // The editor connects with a null display name, which makes xcb read DISPLAY, so this must be
  // set before Attach.
  setenv("DISPLAY", (*server)->display().c_str(), 1);
  auto parent = vexa::host::X11ParentWindow::Create(223, 129);
  ASSERT_TRUE(parent) << parent.error().Text();

  auto p = shifter(editorStandard);
  std::function<void()> tick;
  int stops = 0;
  EditorContext ctx;
  // The host's timer calls run with SIGPIPE as the host set it.
  const auto sigpipeBlocked = [] {
    sigset_t now;
    // With a null set the call changes nothing and only reads the thread's current mask.
    pthread_sigmask(SIG_BLOCK, nullptr, &now);
    return sigismember(&now, SIGPIPE) == 1;
  };
  // Keeps the editor's callback instead of starting a real timer, so the test decides when a tick
  // happens and can count the requests of a single one.
  ctx.startTimer =
      [&](int64_t ns,
          std::function<void()> t) -> std::expected<vexa::plugin::EditorTimerStop, vexa::Error> {
    EXPECT_EQ(ns, 20'000'000);
    EXPECT_FALSE(sigpipeBlocked()) << "registerTimer";
    tick = std::move(t);
    return [&] {
      EXPECT_FALSE(sigpipeBlocked()) << "unregisterTimer";
      ++stops;
    };
  };
  zelkX11 ed(*p, ctx);
  ASSERT_TRUE(ed.Attach("X11EmbedWindowID", (*parent)->id()));
  ASSERT_TRUE(tick);
  tick();  // the exposure of the new window is presented again

  xcb_connection_t* c = ed.window->conn;
  // xcb numbers the requests of a connection in order, so two marker requests around a tick count
  // what it sent. Waiting for the reply also settles the connection before the tick.
  auto before = xcb_get_input_focus(c);
  free(xcb_get_input_focus_reply(c, before, nullptr));
  tick();
  auto after = xcb_get_input_focus(c);
  free(xcb_get_input_focus_reply(c, after, nullptr));
  // One step is the second marker itself, which leaves exactly one request for the tick.
  EXPECT_EQ(after.sequence - before.sequence, 2u);

  // A change is presented at the next tick.
  p->controls[kMix]->SetNormalized(0.25);
  before = xcb_get_input_focus(c);
  free(xcb_get_input_focus_reply(c, before, nullptr));
  tick();
  after = xcb_get_input_focus(c);
  free(xcb_get_input_focus_reply(c, after, nullptr));
  // More than 3 means the tick sent at least three requests, well beyond the liveness question
  // alone.
  EXPECT_GT(after.sequence - before.sequence, 3u);
  // Normalized 0.25 is -50 on the range from -100 to 100.
  EXPECT_EQ(ed.frame.text[1], "-50%");

  ed.Remove();
  // Removing must stop the timer exactly once and leave no child window in the host's parent.
  EXPECT_EQ(stops, 1);
  EXPECT_FALSE(ed.window);
  EXPECT_TRUE((*parent)->Children()->empty());
}

}  // namespace
}  // namespace zelk
