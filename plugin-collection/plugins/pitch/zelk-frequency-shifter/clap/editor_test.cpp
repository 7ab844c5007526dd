// The editor through CLAP's gui extension, in an Xvfb of each test's own, with
// real pointer input through XTest: it shows exactly what the VST 3 module's
// editor shows, at scale 1 and 2; a knob drag reaches the host as one gesture
// begin, values and one gesture end among the output events of the next flush
// or process; host values reach the editor; the X connection is served through
// the host's posix-fd-support, and on timers alone without it. The caption
// search sees Liberation Sans only, so both formats draw the same glyphs.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "host/instance.h"
#include "host/module.h"
#include "host/run_loop.h"
#include "host/x11.h"
#include "plugin-collection/internal/x11font/testtree.h"
#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/clap/testing.h"

namespace {

using namespace zelk::testing;
using vexa::host::X11ParentWindow;
using vexa::host::Xvfb;
using x11font::testing::FontEnvironment;
using x11font::testing::kLiberationSans;
namespace vst3 = vexa::vst3;

constexpr std::chrono::milliseconds kWait(200);

// The server, the fonts and the display every editor of a test uses.
struct World {
  FontEnvironment fonts{kLiberationSans};
  std::unique_ptr<Xvfb> xvfb;
  bool Start() {
    auto x = Xvfb::Start({.width = 1280, .height = 1024, .depth = 24});
    if (!x) {
      ADD_FAILURE() << x.error().Text();
      return false;
    }
    xvfb = std::move(*x);
    setenv("DISPLAY", xvfb->display().c_str(), 1);
    return true;
  }
};

// The child window's pixels, as 0x00RRGGBB.
std::vector<uint32_t> capture(X11ParentWindow& parent, int w, int h) {
  auto kids = parent.Children();
  if (!kids || kids->size() != 1) {
    ADD_FAILURE() << "the parent does not hold exactly one editor window";
    return {};
  }
  auto img = parent.Capture((*kids)[0], w, h);
  if (!img) {
    ADD_FAILURE() << img.error().Text();
    return {};
  }
  return img->rgb;
}

// The VST 3 module's editor of an edition at given settings and scale.
struct Vst3Editor {
  std::unique_ptr<vexa::host::Instance> instance;
  vexa::host::Ref<vexa::host::RunLoop> loop = vexa::host::RunLoop::Create();
  vexa::host::Ref<vexa::host::PlugFrame> frame;
  std::unique_ptr<X11ParentWindow> parent;
  vexa::host::IPtr<vst3::IPlugView> view;
  int width = 0, height = 0;

  ~Vst3Editor() {
    if (view) view->vtbl->removed(view.get());
    view.Reset();
  }

  bool Open(int edition, float scale, const std::vector<std::pair<uint32_t, std::string>>& set) {
    instance = OpenVst3(edition);
    if (!instance) return false;
    for (const auto& [id, text] : set) {
      if (!instance->SetNormalized(id, instance->ParseValue(id, text).value())) return false;
    }
    auto p = X11ParentWindow::Create(223, 129, "vst3");
    if (!p) return false;
    parent = std::move(*p);
    vexa::host::PlugFrame::Options options;
    options.resizeWindow = [this](const vst3::ViewRect& r) {
      return parent->Resize(r.right - r.left, r.bottom - r.top).has_value();
    };
    frame = vexa::host::PlugFrame::Create(loop, options);
    auto v = instance->CreateView("editor");
    if (!v) return false;
    view = std::move(*v);
    view->vtbl->setFrame(view.get(), frame->iframe());
    if (view->vtbl->attached(view.get(), reinterpret_cast<void*>(uintptr_t{parent->id()}),
                             vst3::kPlatformTypeX11EmbedWindowID) != vst3::kResultOk)
      return false;
    if (scale != 1) {
      auto scaling = vexa::host::Query<vst3::IPlugViewContentScaleSupport>(
          view.get(), vst3::IID_IPlugViewContentScaleSupport);
      if (!scaling || scaling->vtbl->setContentScaleFactor(scaling.get(), scale) != vst3::kResultOk)
        return false;
    }
    vst3::ViewRect r{};
    view->vtbl->getSize(view.get(), &r);
    width = r.right - r.left;
    height = r.bottom - r.top;
    loop->FireTimers();
    return true;
  }
  // Another window may have covered it since it drew (the server keeps no
  // backing store): the exposure is served first.
  std::vector<uint32_t> Capture() {
    if (!parent->Sync()) return {};
    loop->FireTimers();
    return capture(*parent, width, height);
  }
};

// The CLAP plug-in's editor, created in the host's order: is_api_supported,
// create, set_scale, can_resize, get_size, a window of that size, set_parent, show.
struct ClapEditor {
  std::unique_ptr<clap::Plugin> plugin;
  std::unique_ptr<X11ParentWindow> parent;
  int width = 0, height = 0;

  bool Open(int edition, double scale, const std::vector<std::pair<uint32_t, std::string>>& set,
            clap::HostOptions options = {}) {
    // The host's own window follows a size the editor asks for.
    options.resizeWindow = [this](uint32_t w, uint32_t h) {
      if (!parent->Resize(static_cast<int>(w), static_cast<int>(h))) return false;
      width = static_cast<int>(w);
      height = static_cast<int>(h);
      return true;
    };
    plugin = OpenClap(edition, options);
    if (!plugin) return false;
    clap::InputEvents values;
    for (const auto& [id, text] : set)
      values.ParamValue(0, id, plugin->TextValue(id, text).value());
    clap::OutputEvents none;
    plugin->Flush(values, none);
    auto size = plugin->CreateGui(scale);
    if (!size) {
      ADD_FAILURE() << size.error().Text();
      return false;
    }
    width = static_cast<int>(size->width);
    height = static_cast<int>(size->height);
    auto p = X11ParentWindow::Create(width, height, "clap");
    if (!p) return false;
    parent = std::move(*p);
    // Room above and beside it for drags that leave it.
    if (!parent->Move(300, 300)) return false;
    if (auto ok = plugin->ParentGui(parent->id()); !ok) {
      ADD_FAILURE() << ok.error().Text();
      return false;
    }
    plugin->FireTimers();
    return true;
  }
  std::vector<uint32_t> Capture() { return capture(*parent, width, height); }
  xcb_window_t Child() {
    auto kids = parent->Children();
    return kids && !kids->empty() ? (*kids)[0] : 0;
  }
  void MoveTo(int x, int y) { ASSERT_TRUE(parent->MovePointer(Child(), x, y)); }
  void Button(int b, bool down) { ASSERT_TRUE(parent->Button(b, down)); }
};

int differing(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  if (a.size() != b.size() || a.empty()) return -1;
  int n = 0;
  for (size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
  return n;
}

struct PixelCase {
  const char* name;
  int edition;
  float scale;
  std::vector<std::pair<uint32_t, std::string>> set;
};

void PrintTo(const PixelCase& c, std::ostream* os) {
  *os << c.name;
}

class SamePixels : public testing::TestWithParam<PixelCase> {};

TEST_P(SamePixels, AsTheVst3Editor) {
  const PixelCase& c = GetParam();
  World world;
  ASSERT_TRUE(world.Start());
  Vst3Editor v;
  ClapEditor e;
  ASSERT_TRUE(v.Open(c.edition, c.scale, c.set));
  ASSERT_TRUE(e.Open(c.edition, c.scale, c.set));
  EXPECT_EQ(e.width, v.width);
  EXPECT_EQ(e.height, v.height);
  EXPECT_EQ(e.width, c.scale == 2 ? 446 : 223);
  EXPECT_EQ(e.parent->width(), e.width);
  EXPECT_EQ(differing(e.Capture(), v.Capture()), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Editions, SamePixels,
    testing::Values(PixelCase{"MonoDefaults", kMono, 1, {}},
                    PixelCase{"StereoSet", kStereo, 1, {{0, "440 Hz"}, {1, "-50"}}},
                    PixelCase{"RetainedSet", kRetained, 1, {{0, "0.5 Hz"}, {1, "12.5"}}},
                    PixelCase{"MonoScale2", kMono, 2, {{0, "1 kHz"}, {1, "-100"}}},
                    PixelCase{"RetainedScale2", kRetained, 2, {}}),
    [](const testing::TestParamInfo<PixelCase>& i) { return i.param.name; });

// One gesture for `id`: a begin, at least one value, an end, nothing else.
void expectOneGesture(const std::vector<clap::OutputEvent>& events, clap::clap_id id) {
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front().type, clap::CLAP_EVENT_PARAM_GESTURE_BEGIN);
  EXPECT_EQ(events.back().type, clap::CLAP_EVENT_PARAM_GESTURE_END);
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].param, id) << i;
    EXPECT_EQ(events[i].space, clap::CLAP_CORE_EVENT_SPACE_ID) << i;
    if (i > 0 && i + 1 < events.size()) {
      EXPECT_EQ(events[i].type, clap::CLAP_EVENT_PARAM_VALUE) << i;
    }
  }
}

// A left-button drag of 100 pixels upward on the Frequency knob, each step
// served by `serve`.
void dragFrequencyUp(ClapEditor& e, const std::function<void()>& serve) {
  e.MoveTo(64, 80);
  e.Button(1, true);
  serve();
  for (int i = 1; i <= 10; ++i) {
    e.MoveTo(64, 80 - 10 * i);
    serve();
  }
  e.Button(1, false);
  serve();
}

TEST(ZelkClapEditor, DragIsOneGestureOnTheNextFlush) {
  World world;
  ASSERT_TRUE(world.Start());
  ClapEditor e;
  ASSERT_TRUE(e.Open(kMono, 1, {{0, "1 Hz"}}));
  const double before = e.plugin->Value(0).value();
  const int flushes = e.plugin->requests().flush.load();
  dragFrequencyUp(e, [&] { e.plugin->FireTimers(); });
  // Not processing: the edits wait for the flush the plug-in asked for.
  EXPECT_GT(e.plugin->requests().flush.load(), flushes);
  clap::InputEvents none;
  clap::OutputEvents out;
  e.plugin->Flush(none, out);
  expectOneGesture(out.events, 0);
  double last = before;
  for (const auto& ev : out.events) {
    if (ev.type != clap::CLAP_EVENT_PARAM_VALUE) continue;
    EXPECT_GT(ev.value, last);  // upward: every step raises the frequency
    last = ev.value;
  }
  EXPECT_EQ(e.plugin->Value(0), last);
  out.Clear();
  e.plugin->Flush(none, out);
  EXPECT_TRUE(out.events.empty());
}

TEST(ZelkClapEditor, DragWhileProcessingArrivesInTheNextBlock) {
  World world;
  ASSERT_TRUE(world.Start());
  ClapEditor e;
  ASSERT_TRUE(e.Open(kRetained, 1, {{0, "1 Hz"}}));
  ASSERT_TRUE(e.plugin->Activate(48000, 1, 256) && e.plugin->StartProcessing());
  clap::AudioBlock block(*e.plugin, 256);
  dragFrequencyUp(e, [&] { e.plugin->FireTimers(); });
  ASSERT_EQ(block.Process(256), clap::CLAP_PROCESS_CONTINUE);
  expectOneGesture(block.outputEvents().events, 0);
  EXPECT_EQ(e.plugin->Value(0), block.outputEvents().events.rbegin()[1].value);
  block.outputEvents().Clear();
  ASSERT_EQ(block.Process(256), clap::CLAP_PROCESS_CONTINUE);
  EXPECT_TRUE(block.outputEvents().events.empty());
}

TEST(ZelkClapEditor, AFullHostListKeepsTheEditsForLater) {
  World world;
  ASSERT_TRUE(world.Start());
  ClapEditor e;
  ASSERT_TRUE(e.Open(kMono, 1, {}));
  // Ctrl-click on Mix: one complete edit to 20 %.
  e.MoveTo(168, 64);
  ASSERT_TRUE(e.parent->Key(vexa::host::kKeyControlL, true));
  e.Button(1, true);
  e.Button(1, false);
  ASSERT_TRUE(e.parent->Key(vexa::host::kKeyControlL, false));
  e.plugin->FireTimers();
  clap::InputEvents none;
  clap::OutputEvents full(0), room(1), all;
  e.plugin->Flush(none, full);
  EXPECT_TRUE(full.events.empty());
  e.plugin->Flush(none, room);
  ASSERT_EQ(room.events.size(), 1u);
  EXPECT_EQ(room.events[0].type, clap::CLAP_EVENT_PARAM_GESTURE_BEGIN);
  e.plugin->Flush(none, all);
  ASSERT_EQ(all.events.size(), 2u);
  EXPECT_EQ(all.events[0].type, clap::CLAP_EVENT_PARAM_VALUE);
  EXPECT_EQ(all.events[0].param, 1u);
  EXPECT_EQ(all.events[0].value, 20);
  EXPECT_EQ(all.events[1].type, clap::CLAP_EVENT_PARAM_GESTURE_END);
}

TEST(ZelkClapEditor, InputIsServedThroughTheHostsDescriptorLoop) {
  World world;
  ASSERT_TRUE(world.Start());
  ClapEditor e;
  ASSERT_TRUE(e.Open(kMono, 1, {{0, "1 Hz"}}));
  ASSERT_EQ(e.plugin->fds().size(), 1u);
  // No timer fires: the connection's descriptor alone carries the drag.
  dragFrequencyUp(e, [&] { e.plugin->ServeFds(kWait); });
  clap::InputEvents none;
  clap::OutputEvents out;
  e.plugin->Flush(none, out);
  expectOneGesture(out.events, 0);
}

TEST(ZelkClapEditor, WithoutDescriptorSupportTimersAloneServeTheEditor) {
  World world;
  ASSERT_TRUE(world.Start());
  clap::HostOptions options;
  options.posixFdSupport = false;
  ClapEditor e;
  ASSERT_TRUE(e.Open(kStereo, 1, {{0, "1 Hz"}}, options));
  EXPECT_TRUE(e.plugin->fds().empty());
  ASSERT_EQ(e.plugin->timers().size(), 1u);
  EXPECT_EQ(e.plugin->timers()[0].periodMs, 20u);
  dragFrequencyUp(e, [&] { e.plugin->FireTimers(); });
  clap::InputEvents none;
  clap::OutputEvents out;
  e.plugin->Flush(none, out);
  expectOneGesture(out.events, 0);
}

TEST(ZelkClapEditor, HostValuesReachTheEditor) {
  World world;
  ASSERT_TRUE(world.Start());
  ClapEditor e;
  ASSERT_TRUE(e.Open(kMono, 1, {}));
  ASSERT_TRUE(e.plugin->Activate(48000, 1, 64) && e.plugin->StartProcessing());
  clap::AudioBlock block(*e.plugin, 64);
  block.inputEvents().ParamValue(10, 0, 440.0);
  block.inputEvents().ParamValue(20, 1, -50.0);
  ASSERT_EQ(block.Process(64), clap::CLAP_PROCESS_CONTINUE);
  e.plugin->FireTimers();
  Vst3Editor v;
  ASSERT_TRUE(v.Open(kMono, 1, {{0, "440 Hz"}, {1, "-50"}}));
  EXPECT_EQ(differing(e.Capture(), v.Capture()), 0);
  EXPECT_TRUE(block.outputEvents().events.empty());  // no echo of the host's own values
}

TEST(ZelkClapEditor, ScaleTwoWhileParentedAsksTheHost) {
  World world;
  ASSERT_TRUE(world.Start());
  ClapEditor e;
  ASSERT_TRUE(e.Open(kMono, 1, {}));
  const clap::clap_plugin_gui_t* gui = e.plugin->gui();
  ASSERT_TRUE(gui->set_scale(e.plugin->raw(), 2));
  ASSERT_EQ(e.plugin->requests().resizes.size(), 1u);
  EXPECT_EQ(e.plugin->requests().resizes[0], (std::pair<uint32_t, uint32_t>{446, 258}));
  uint32_t w = 0, h = 0;
  ASSERT_TRUE(gui->get_size(e.plugin->raw(), &w, &h));
  EXPECT_EQ(w, 446u);
  EXPECT_EQ(h, 258u);
  EXPECT_EQ(e.parent->width(), 446);
  e.plugin->FireTimers();
  Vst3Editor v;
  ASSERT_TRUE(v.Open(kMono, 2, {}));
  EXPECT_EQ(differing(e.Capture(), v.Capture()), 0);
  // A size other than the scale's is refused; the agreed one stays.
  EXPECT_FALSE(gui->set_size(e.plugin->raw(), 300, 200));
  ASSERT_TRUE(gui->get_size(e.plugin->raw(), &w, &h));
  EXPECT_EQ(w, 446u);
}

TEST(ZelkClapEditor, AHostThatRefusesTheSizeKeepsTheEditorAsItWas) {
  World world;
  ASSERT_TRUE(world.Start());
  clap::HostOptions options;
  options.acceptResize = false;
  ClapEditor e;
  ASSERT_TRUE(e.Open(kMono, 1, {}, options));
  const std::vector<uint32_t> before = e.Capture();
  EXPECT_FALSE(e.plugin->gui()->set_scale(e.plugin->raw(), 2));
  uint32_t w = 0, h = 0;
  ASSERT_TRUE(e.plugin->gui()->get_size(e.plugin->raw(), &w, &h));
  EXPECT_EQ(w, 223u);
  e.plugin->FireTimers();
  EXPECT_EQ(differing(e.Capture(), before), 0);
}

TEST(ZelkClapEditor, DestroyedAndCreatedAgain) {
  World world;
  ASSERT_TRUE(world.Start());
  ClapEditor e;
  ASSERT_TRUE(e.Open(kMono, 1, {}));
  e.plugin->DestroyGui();
  EXPECT_TRUE(e.plugin->timers().empty());
  EXPECT_TRUE(e.plugin->fds().empty());
  auto kids = e.parent->Children();
  ASSERT_TRUE(kids);
  EXPECT_TRUE(kids->empty());
  ASSERT_TRUE(e.plugin->CreateGui());
  ASSERT_TRUE(e.plugin->ParentGui(e.parent->id()));
  EXPECT_EQ(e.plugin->timers().size(), 1u);
  e.plugin->FireTimers();
  Vst3Editor v;
  ASSERT_TRUE(v.Open(kMono, 1, {}));
  EXPECT_EQ(differing(e.Capture(), v.Capture()), 0);
}

TEST(ZelkClapEditor, ParentDestroyedWhileParented) {
  World world;
  ASSERT_TRUE(world.Start());
  ClapEditor e;
  ASSERT_TRUE(e.Open(kRetained, 1, {}));
  ASSERT_TRUE(e.parent->Destroy());
  // The editor finds out at its next tick and lets go of the host's loop.
  EXPECT_TRUE(e.plugin->RunUntil([&] { return e.plugin->timers().empty(); }, kWait * 10));
  EXPECT_TRUE(e.plugin->fds().empty());
  e.plugin->DestroyGui();
}

}  // namespace
