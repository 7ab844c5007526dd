// The knob logic from editor events, with no X server: a processor wrapped as
// the framework wraps an instance, a host that records the edits it is sent,
// and a pointer grab that can be refused. Each case is a gesture as the
// window would report it; the edits, the knob's travel and the grabs are what
// a host and a user would see. The same gestures through a real server are in
// vst3/editor_module_test.cpp.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "framework/editor/view.h"
#include "framework/plugin/component_impl.h"
#include "framework/plugin/registry.h"
#include "host/component_handler.h"
#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/editor.h"
#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/processor.h"

namespace zelk {
namespace {

using vexa::host::ComponentHandler;
using Kind = ComponentHandler::Kind;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr editorButton L = editorButton::left, R = editorButton::right;

// The window's pointer grab, as a record of what the controls asked of it.
struct recordingGrab : zelkPointerGrab {
  bool allow = true;
  std::string log;
  bool capture() override {
    log += allow ? "capture " : "refused ";
    return allow;
  }
  void ungrab() override { log += "ungrab "; }
};

// One processor of an edition inside a component and its wrapper, with a
// recording host: an EditorContext whose Parameters reach the host's
// beginEdit, performEdit and endEdit exactly as in a loaded module.
struct knobs {
  explicit knobs(editorEdition edition, EditorSize size = {223, 129}) {
    auto p = newProcessor(1);
    p->editorEdition = edition;
    proc = p.get();
    auto c = vexa::plugin::newComponent(std::move(p));
    vexa::plugin::componentImpl* impl = c.get();
    EXPECT_TRUE(c->setupFactoryPrograms());
    wrapper = std::make_unique<vexa::plugin::componentWrapper>(std::move(c));
    impl->setWrapper(wrapper.get());
    wrapper->setComponentHandler(handler->ihandler());
    EditorContext ctx;
    ctx.Parameters = vexa::plugin::componentEditorParameters(wrapper.get());
    controls = std::make_unique<zelkControls>(*proc, ctx);
    controls->size = size;
    controls->grab = &grab;
  }
  ~knobs() { wrapper->releaseComponentHandler(); }

  void setPlain(uint32_t id, double plain) {
    proc->controls[id]->SetNormalized(proc->controls[id]->Normalize(plain));
  }
  double plain(uint32_t id) const { return proc->legacyPlain(id); }
  double knob(uint32_t id) const {
    return dialPosition(*proc, id, id == kFrequency ? proc->frequency() : proc->legacyPlain(id));
  }
  // The edits as "B0 P0 E0": begin, perform (a run of them once), end, with
  // the parameter id. Every value sent must be finite and within 0..1.
  std::string edits() const {
    std::string out;
    Kind last = Kind::SetDirty;
    for (const auto& c : handler->calls()) {
      if (c.kind == Kind::PerformEdit) {
        EXPECT_TRUE(std::isfinite(c.value) && c.value >= 0 && c.value <= 1) << c.value;
        if (last == Kind::PerformEdit) continue;
      }
      last = c.kind;
      const char* k = c.kind == Kind::BeginEdit     ? "B"
                      : c.kind == Kind::PerformEdit ? "P"
                      : c.kind == Kind::EndEdit     ? "E"
                                                    : "?";
      out += (out.empty() ? "" : " ") + std::string(k) + std::to_string(c.id);
    }
    return out;
  }

  zelk::processor* proc = nullptr;
  vexa::host::Ref<ComponentHandler> handler = ComponentHandler::Create();
  std::unique_ptr<vexa::plugin::componentWrapper> wrapper;
  recordingGrab grab;
  std::unique_ptr<zelkControls> controls;
};

// Events as a window of `size` pixels reports them, at pixel positions.
struct events {
  EditorSize size{223, 129};
  std::vector<editorEvent> list;

  events& press(double x, double y, editorButton b, bool control = false) {
    list.push_back({.kind = editorEventKind::press,
                    .x = zelkDesignX(x, size.Width),
                    .y = zelkDesignY(y, size.Height),
                    .button = b,
                    .control = control});
    return *this;
  }
  events& release(editorButton b) {
    list.push_back({.kind = editorEventKind::release, .button = b});
    return *this;
  }
  // Motion with the button held (or, with none, no button held).
  events& move(double x, double y, editorButton held = L, bool shift = false) {
    list.push_back({.kind = editorEventKind::motion,
                    .x = zelkDesignX(x, size.Width),
                    .y = zelkDesignY(y, size.Height),
                    .shift = shift,
                    .leftDown = held == L,
                    .rightDown = held == R});
    return *this;
  }
  // n steps of `by` pixels from y at x.
  events& drag(double x, double y, int n, double by, editorButton held = L, bool shift = false) {
    for (int i = 1; i <= n; ++i) move(x, y + by * i, held, shift);
    return *this;
  }
  events& wheel(double x, double y, double ticks, bool shift = false) {
    list.push_back({.kind = editorEventKind::wheel,
                    .x = zelkDesignX(x, size.Width),
                    .y = zelkDesignY(y, size.Height),
                    .shift = shift,
                    .ticks = ticks});
    return *this;
  }
  events& cancel() {
    list.push_back({.kind = editorEventKind::cancel});
    return *this;
  }
};

events at(EditorSize size) {
  return events{size, {}};
}
events at1() {
  return at({223, 129});
}

struct knobCase {
  const char* name;
  editorEdition edition;
  events input;
  uint32_t id;    // the knob whose travel is checked
  double start;   // its plain value before
  double travel;  // of that knob's position; NaN: check `plain` instead
  double plain;   // its plain value after, when travel is NaN
  const char* edits;
  const char* grabs;
  bool refuseGrab = false;
};

void PrintTo(const knobCase& c, std::ostream* os) {
  *os << c.name;
}

class KnobLogic : public ::testing::TestWithParam<knobCase> {};

TEST_P(KnobLogic, EventsBecomeEdits) {
  const knobCase& c = GetParam();
  knobs k(c.edition, c.input.size);
  k.grab.allow = !c.refuseGrab;
  k.setPlain(c.id, c.start);
  const double before = k.knob(c.id);
  for (const editorEvent& e : c.input.list) k.controls->handle(e);
  if (std::isnan(c.travel)) {
    EXPECT_NEAR(k.plain(c.id), c.plain, 1e-4);
  } else {
    EXPECT_NEAR(k.knob(c.id) - before, c.travel, 1e-3);
  }
  EXPECT_EQ(k.edits(), c.edits);
  EXPECT_EQ(k.grab.log, c.grabs);
  // Every case ends with the gesture over: no edit is left open.
  EXPECT_FALSE(k.controls->editing);
  EXPECT_FALSE(k.controls->dragging());
}

const double rad = M_PI / 180;

INSTANTIATE_TEST_SUITE_P(
    Gestures, KnobLogic,
    ::testing::Values(
        // Vertical drags: 100 pixels upward on a 223 x 129 panel (400 design
        // units per travel, 4000 with Shift, 200 in the retained editor).
        knobCase{"drag", editorStandard, at1().press(64, 80, L).drag(64, 80, 10, -10).release(L),
                 kFrequency, 1, 0.25, 0, "B0 P0 E0", "capture ungrab "},
        knobCase{"drag_shift", editorStandard,
                 at1().press(64, 80, L).drag(64, 80, 10, -10, L, true).release(L), kFrequency, 1,
                 0.025, 0, "B0 P0 E0", "capture ungrab "},
        knobCase{"drag_retained", editorRetained,
                 at1().press(64, 80, L).drag(64, 80, 10, -10).release(L), kFrequency, 1, 0.5, 0,
                 "B0 P0 E0", "capture ungrab "},
        knobCase{"drag_down_mix", editorStandard,
                 at1().press(168, 50, L).drag(168, 50, 4, 10).release(L), kMix, 0, -0.1, 0,
                 "B1 P1 E1", "capture ungrab "},
        // At scale 2 the same 100 pixels are 50 design units.
        knobCase{"drag_scale2", editorStandard,
                 at({446, 258}).press(128, 160, L).drag(128, 160, 10, -10).release(L), kFrequency,
                 1, 0.125, 0, "B0 P0 E0", "capture ungrab "},
        // The retained editor drags with the left button, Control or not.
        knobCase{"control_drag_retained", editorRetained,
                 at1().press(64, 80, L, true).drag(64, 80, 5, -10).release(L), kFrequency, 1, 0.25,
                 0, "B0 P0 E0", "capture ungrab "},
        // Resets: one complete edit, no grab.
        knobCase{"reset_left", editorStandard, at1().press(168, 64, L, true).release(L), kMix, -50,
                 kNaN, 20, "B1 P1 E1", ""},
        knobCase{"reset_right", editorStandard, at1().press(168, 64, R, true).release(R), kMix, -50,
                 kNaN, 20, "B1 P1 E1", ""},
        knobCase{"reset_frequency", editorStandard, at1().press(50, 50, L, true), kFrequency, 440,
                 kNaN, 20, "B0 P0 E0", ""},
        knobCase{"reset_retained", editorRetained, at1().press(168, 64, R, true).release(R), kMix,
                 -50, kNaN, 0, "B1 P1 E1", ""},
        knobCase{"reset_unchanged", editorStandard, at1().press(168, 64, L, true), kMix, 20, kNaN,
                 20, "", ""},
        knobCase{"right_retained", editorRetained,
                 at1().press(168, 64, R).drag(168, 64, 5, -10, R).release(R), kMix, 0, 0, 0, "",
                 ""},
        // The standard editor's right button turns the knob to the pointer's
        // angle: straight above the centre is beyond the range, one degree to
        // the right wraps to the bottom of it.
        knobCase{"circular", editorStandard,
                 at1()
                     .press(168, 64, R)
                     .move(168, 54, R)
                     .move(168 + 10 * std::sin(rad), 64 - 10 * std::cos(rad), R)
                     .release(R),
                 kMix, 50, kNaN, -99.7556, "B1 P1 E1", "capture ungrab "},
        knobCase{"circular_above", editorStandard,
                 at1().press(168, 64, R).move(168, 54, R).release(R), kMix, 50, kNaN, 50, "",
                 "capture ungrab "},
        // The wheel: the retained editor only, 0.015 of the travel a notch
        // (0.0015 with Shift), over a knob, with a finite number of notches.
        knobCase{"wheel", editorStandard, at1().wheel(168, 64, 1), kMix, 0, 0, 0, "", ""},
        knobCase{"wheel_retained", editorRetained, at1().wheel(168, 64, 1).wheel(168, 64, 2), kMix,
                 0, 0.045, 0, "B1 P1 E1 B1 P1 E1", ""},
        knobCase{"wheel_retained_shift", editorRetained, at1().wheel(168, 64, -1, true), kMix, 0,
                 -0.0015, 0, "B1 P1 E1", ""},
        knobCase{"wheel_outside", editorRetained, at1().wheel(116, 64, 1), kMix, 0, 0, 0, "", ""},
        knobCase{"wheel_not_finite", editorRetained,
                 at1().wheel(168, 64, kNaN).wheel(168, 64, INFINITY).wheel(168, 64, 0), kMix, 0, 0,
                 0, "", ""},
        // A wheel step on the other knob during a drag ends the drag's edit
        // first; the drag goes on in a new one.
        knobCase{"wheel_during_drag", editorRetained,
                 at1()
                     .press(64, 80, L)
                     .drag(64, 80, 2, -10)
                     .wheel(168, 64, -1)  // Mix starts at 100 %
                     .drag(64, 60, 2, -10)
                     .release(L),
                 kFrequency, 1, 0.2, 0, "B0 P0 E0 B1 P1 E1 B0 P0 E0", "capture ungrab "},
        // The drag ends with its own button's release, a cancel (focus lost,
        // window hidden), or motion that shows the button is up; other
        // buttons change nothing.
        knobCase{"other_button", editorStandard,
                 at1()
                     .press(64, 80, L)
                     .drag(64, 80, 2, -10)
                     .press(64, 60, R)
                     .release(R)
                     .drag(64, 60, 2, -10)
                     .release(L),
                 kFrequency, 1, 0.1, 0, "B0 P0 E0", "capture ungrab "},
        knobCase{
            "cancel", editorStandard,
            at1().press(168, 80, L).drag(168, 80, 2, -10).cancel().drag(168, 60, 2, -10).release(L),
            kMix, 0, 0.05, 0, "B1 P1 E1", "capture ungrab "},
        knobCase{"button_up", editorStandard,
                 at1()
                     .press(64, 80, L)
                     .drag(64, 80, 2, -10)
                     .move(64, 50, editorButton::none)
                     .drag(64, 50, 2, -10),
                 kFrequency, 1, 0.05, 0, "B0 P0 E0", "capture ungrab "},
        knobCase{"pressed_again", editorStandard,
                 at1()
                     .press(64, 80, L)
                     .drag(64, 80, 2, -10)
                     .press(64, 80, L)
                     .drag(64, 80, 4, -10)
                     .release(L),
                 kFrequency, 1, 0.15, 0, "B0 P0 E0 B0 P0 E0", "capture ungrab capture ungrab "},
        // No grab, no drag; no knob, nothing.
        knobCase{"grab_refused", editorStandard,
                 at1().press(64, 80, L).drag(64, 80, 5, -10).release(L), kFrequency, 1, 0, 0, "",
                 "refused ", true},
        knobCase{"outside", editorStandard,
                 at1()
                     .press(39, 64, L)
                     .press(116, 64, L)
                     .press(168, 39, L)
                     .press(192, 64, L, true)
                     .drag(39, 64, 5, -10)
                     .release(L),
                 kFrequency, 1, 0, 0, "", ""},
        // Positions no window reports are not positions: ignored, and the
        // drag goes on from the last real one.
        knobCase{"not_positions", editorStandard,
                 at1()
                     .press(kNaN, 64, L)
                     .press(64, 80, L)
                     .move(kNaN, 60)
                     .move(64, INFINITY)
                     .move(64, 1e300)
                     .move(64, 60)
                     .release(L),
                 kFrequency, 1, 0.05, 0, "B0 P0 E0", "capture ungrab "}),
    [](const auto& info) { return std::string(info.param.name); });

// The hit boxes follow the retained editor's Frequency knob, and at every
// scale a pixel belongs to the knob whose box, on that scale's pixel grid,
// holds it.
TEST(KnobLogic, HitBoxesOnThePixelGrid) {
  struct Case {
    editorEdition edition;
    EditorSize size;
    int x, y;
    int knob;
  };
  const Case cases[] = {
      {editorStandard, {223, 129}, 40, 40, 0},
      {editorStandard, {223, 129}, 87, 87, 0},
      {editorStandard, {223, 129}, 39, 64, -1},
      {editorStandard, {223, 129}, 88, 64, -1},
      {editorRetained, {223, 129}, 38, 64, 0},
      {editorRetained, {223, 129}, 86, 64, -1},
      {editorRetained, {223, 129}, 144, 64, 1},
      {editorStandard, {223, 129}, 191, 87, 1},
      // Scale 1.5: 40 units are pixel 60 (59.9 rounded) and 88 units pixel 132.
      {editorStandard, {335, 194}, 60, 60, 0},
      {editorStandard, {335, 194}, 59, 60, -1},
      {editorStandard, {335, 194}, 131, 131, 0},
      {editorStandard, {335, 194}, 132, 100, -1},
      {editorStandard, {335, 194}, 100, 132, -1},
      {editorStandard, {335, 194}, 216, 100, 1},
      // Scale 0.5: 40 units are pixel 20, 88 units pixel 44 (x) and 44 (y).
      {editorStandard, {112, 65}, 20, 20, 0},
      {editorStandard, {112, 65}, 19, 20, -1},
      {editorStandard, {112, 65}, 43, 43, 0},
      {editorStandard, {112, 65}, 44, 30, -1},
  };
  for (const auto& c : cases) {
    knobs k(c.edition, c.size);
    EXPECT_EQ(k.controls->knobAt(zelkDesignX(c.x, c.size.Width), zelkDesignY(c.y, c.size.Height)),
              c.knob)
        << "edition " << int(c.edition) << " size " << c.size.Width << " at " << c.x << "," << c.y;
  }
}

// The edit protocol itself: one edit open at a time, ended before another
// parameter's begins; a host that refuses beginEdit loses that change only.
TEST(KnobLogic, EditProtocol) {
  knobs k(editorStandard);
  zelkControls& c = *k.controls;
  const auto& mix = *k.proc->controls[kMix];
  c.applyEdit(kMix, false, mix.Normalize(10));
  c.applyEdit(kMix, false, mix.Normalize(10));  // no change: nothing sent
  c.applyEdit(kFrequency, false, 0.5);
  c.applyEdit(kFrequency, false, kNaN);  // never sent
  c.applyEdit(kFrequency, true, INFINITY);
  c.applyEdit(99, true, 0.5);  // unknown: nothing
  EXPECT_EQ(k.edits(), "B1 P1 E1 B0 P0 E0");
  EXPECT_FALSE(c.editing);
  EXPECT_NEAR(k.plain(kMix), 10, 1e-4);
}

// The controls never reach past their grab: detached (no grab) a press on a
// knob starts nothing, while resets and the wheel still edit.
TEST(KnobLogic, WithoutAWindow) {
  knobs k(editorRetained);
  k.controls->grab = nullptr;
  EXPECT_FALSE(k.controls->handle({.kind = editorEventKind::press, .x = 64, .y = 80, .button = L}));
  EXPECT_FALSE(k.controls->dragging());
  EXPECT_TRUE(k.controls->handle({.kind = editorEventKind::wheel, .x = 64, .y = 80, .ticks = 1}));
  EXPECT_TRUE(k.controls->handle({.kind = editorEventKind::cancel}));
  EXPECT_EQ(k.edits(), "B0 P0 E0");
}

}  // namespace
}  // namespace zelk
