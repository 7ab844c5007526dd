// The LV2 UI as jalv and Ardour meet it: the UI binary loaded with dlopen and
// instantiated through its descriptor inside a parent window of the test's
// own, in an Xvfb of each test's own, with a host side that records every
// port write, touch and size request. What the window shows, and what a
// gesture writes, is compared with the VST 3 editor of the built module in
// the same server: same pixels for the same values, the same edits as plain
// port values.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/component_handler.h"
#include "host/instance.h"
#include "host/lv2/ui_host.h"
#include "host/lv2/world.h"
#include "host/module.h"
#include "host/png.h"
#include "host/run_loop.h"
#include "host/x11.h"
#include "plugin-collection/internal/x11font/testtree.h"
#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/processor.h"

namespace {

namespace lv2 = vexa::host::lv2;
using lv2::HostProfile;
using lv2::UIHost;
using vexa::host::ComponentHandler;
using vexa::host::X11ParentWindow;
using vexa::host::Xvfb;
using namespace vexa::vst3;
using namespace std::chrono_literals;
using Call = UIHost::Call;
using Kind = Call::Kind;

const std::string kPrefix = ZELK_LV2_URI_PREFIX;
const char* const kEditions[] = {"mono", "stereo", "retained"};
constexpr int kMono = 0, kStereo = 1, kRetained = 2;

std::shared_ptr<lv2::World> world() {
  static std::shared_ptr<lv2::World> w = [] {
    auto loaded = lv2::World::Load(ZELK_LV2_BUNDLE);
    if (!loaded) ADD_FAILURE() << loaded.error().Text();
    return loaded ? *loaded : nullptr;
  }();
  return w;
}

// Pixels that differ; on a difference both images are written beside the build.
int differing(const std::vector<uint32_t>& got, const std::vector<uint32_t>& want, int w, int h,
              const std::string& name) {
  int n = got.size() == want.size() ? 0 : -1;
  for (size_t i = 0; n >= 0 && i < got.size(); ++i) n += got[i] != want[i];
  if (n != 0) {
    const std::string base = std::string(ZELK_ACTUAL_DIR) + "/lv2_" + name;
    (void)vexa::host::WritePNG(base + "_lv2.png", w, h, got);
    (void)vexa::host::WritePNG(base + "_vst3.png", w, h, want);
    ADD_FAILURE() << n << " pixels differ; images written to " << base << "_*.png";
  }
  return n;
}

// What drives an editor: pointer and keys through XTest, and the host's ticks.
struct Driver {
  std::function<void(int x, int y)> moveTo;
  std::function<void(int button, bool down)> button;
  std::function<void(uint32_t keysym, bool down)> key;
  std::function<void()> tick;
};
using Gesture = std::function<void(Driver&)>;

// One server with the caption fonts of the test's own: the LV2 UI in one
// parent window and, when asked, the VST 3 editor of the same edition in
// another beside it.
struct Session {
  x11font::testing::FontEnvironment fonts{x11font::testing::kLiberationSans};
  std::unique_ptr<Xvfb> xvfb;
  std::unique_ptr<X11ParentWindow> parent;
  std::unique_ptr<UIHost> ui;
  // The VST 3 side; members in teardown order from the bottom.
  std::unique_ptr<X11ParentWindow> vst3Parent;
  std::shared_ptr<vexa::host::Module> module;
  std::unique_ptr<vexa::host::Instance> instance;
  vexa::host::Ref<ComponentHandler> handler = ComponentHandler::Create();
  vexa::host::Ref<vexa::host::RunLoop> loop;
  vexa::host::Ref<vexa::host::PlugFrame> frame;
  vexa::host::IPtr<IPlugView> view;

  ~Session() {
    view.Reset();
    instance.reset();
    ui.reset();
  }

  bool Start() {
    auto x = Xvfb::Start({.width = 1600, .height = 1000, .depth = 24});
    if (!x) return fail(x.error());
    xvfb = std::move(*x);
    setenv("DISPLAY", xvfb->display().c_str(), 1);
    auto p = X11ParentWindow::Create(223, 129, "lv2 host");
    if (!p) return fail(p.error());
    parent = std::move(*p);
    // Room above the window for drags that leave it; the VST 3 window beside.
    return check(parent->Move(200, 300));
  }

  // Opens the UI of an edition in the parent window (when `withParent`).
  bool Open(int edition, lv2::UIOptions options, bool withParent = true) {
    if (!xvfb && !Start()) return false;
    if (withParent) options.parent = parent->id();
    auto opened = UIHost::Open(world(), kPrefix + kEditions[edition], options);
    if (!opened) return fail(opened.error());
    ui = std::move(*opened);
    return true;
  }

  // The VST 3 editor of the same edition, with these plain values, at a scale.
  bool OpenVST3(int edition, std::vector<std::pair<uint32_t, float>> values, float scale) {
    auto p = X11ParentWindow::Create(223, 129, "vst3 host");
    if (!p) return fail(p.error());
    vst3Parent = std::move(*p);
    if (!check(vst3Parent->Move(800, 300))) return false;
    auto m = vexa::host::Module::Load(ZELK_BUNDLE);
    if (!m) return fail(m.error());
    module = *m;
    auto c = module->FindClass(std::to_string(edition));
    if (!c) return fail(c.error());
    auto in = module->CreateInstance(*c);
    if (!in) return fail(in.error());
    instance = std::move(*in);
    if (!check(instance->Initialize()) ||
        !check(instance->SetComponentHandler(handler->ihandler())))
      return false;
    auto mirror = zelk::newProcessor(1);
    for (auto [id, plain] : values) {
      if (!check(instance->SetNormalized(id, mirror->controls[id]->Normalize(plain)))) return false;
    }
    loop = vexa::host::RunLoop::Create();
    vexa::host::PlugFrame::Options options;
    options.resizeWindow = [this](const ViewRect& r) {
      return vst3Parent->Resize(r.right - r.left, r.bottom - r.top).has_value();
    };
    frame = vexa::host::PlugFrame::Create(loop, options);
    auto v = instance->CreateView("editor");
    if (!v) return fail(v.error());
    view = std::move(*v);
    view->vtbl->setFrame(view.get(), frame->iframe());
    if (view->vtbl->attached(view.get(), reinterpret_cast<void*>(uintptr_t{vst3Parent->id()}),
                             kPlatformTypeX11EmbedWindowID) != kResultOk)
      return fail(vexa::Error("attached failed"));
    if (scale != 1) {
      auto scaling = vexa::host::Query<IPlugViewContentScaleSupport>(
          view.get(), IID_IPlugViewContentScaleSupport);
      if (!scaling || scaling->vtbl->setContentScaleFactor(scaling.get(), scale) != kResultOk)
        return fail(vexa::Error("setContentScaleFactor failed"));
    }
    loop->FireTimers();
    return true;
  }

  xcb_window_t widget() const { return static_cast<xcb_window_t>(ui->widget()); }
  xcb_window_t vst3Child() {
    auto kids = vst3Parent->Children();
    return kids && kids->size() == 1 ? (*kids)[0] : 0;
  }
  std::pair<int, int> Geometry(xcb_window_t w) {
    xcb_connection_t* c = parent->conn();
    auto* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
    std::pair<int, int> out = g ? std::pair<int, int>{g->width, g->height} : std::pair{0, 0};
    std::free(g);
    return out;
  }
  std::vector<uint32_t> Capture(X11ParentWindow& p, xcb_window_t w) {
    const auto [width, height] = Geometry(w);
    auto img = p.Capture(w, width, height);
    EXPECT_TRUE(img) << img.error().Text();
    return img ? img->rgb : std::vector<uint32_t>{};
  }

  Driver LV2Driver() {
    return {[this](int x, int y) { ASSERT_TRUE(parent->MovePointer(widget(), x, y)); },
            [this](int b, bool down) { ASSERT_TRUE(parent->Button(b, down)); },
            [this](uint32_t k, bool down) { ASSERT_TRUE(parent->Key(k, down)); },
            [this] { ui->RunFor(40ms); }};
  }
  Driver VST3Driver() {
    return {[this](int x, int y) { ASSERT_TRUE(vst3Parent->MovePointer(vst3Child(), x, y)); },
            [this](int b, bool down) { ASSERT_TRUE(vst3Parent->Button(b, down)); },
            [this](uint32_t k, bool down) { ASSERT_TRUE(vst3Parent->Key(k, down)); },
            [this] { loop->FireTimers(); }};
  }

  bool check(const vexa::Status& s) { return s ? true : fail(s.error()); }
  bool fail(const vexa::Error& e) {
    ADD_FAILURE() << e.Text();
    return false;
  }
};

// The port writes the VST 3 editor's edits stand for: each performEdit as
// the plain value of the normalized one, each gesture's begin and end as a
// touch where the host offers it.
std::vector<Call> expectedCalls(const std::vector<ComponentHandler::Call>& edits, bool touches) {
  auto mirror = zelk::newProcessor(1);
  std::vector<Call> out;
  for (const auto& e : edits) {
    switch (e.kind) {
      case ComponentHandler::Kind::BeginEdit:
        if (touches) out.push_back({Kind::TouchBegin, e.id});
        break;
      case ComponentHandler::Kind::EndEdit:
        if (touches) out.push_back({Kind::TouchEnd, e.id});
        break;
      case ComponentHandler::Kind::PerformEdit:
        out.push_back(
            {Kind::Write, e.id, static_cast<float>(mirror->controls[e.id]->Denormalize(e.value))});
        break;
      default:
        break;
    }
  }
  return out;
}

std::vector<Call> writesAndTouches(const std::vector<Call>& calls) {
  std::vector<Call> out;
  for (const Call& c : calls) {
    if (c.kind != Kind::Resize) out.push_back(c);
  }
  return out;
}

// ---- what the window shows ----

struct ShowCase {
  const char* name;
  int edition;
  float scale;                                     // 0: the host passes no ui:scaleFactor
  std::vector<std::pair<uint32_t, float>> values;  // plain, sent through port_event
};

class Shows : public ::testing::TestWithParam<ShowCase> {};

// The UI's window shows exactly what the VST 3 editor shows for the same
// values and scale, and its size is the editor's at that scale.
TEST_P(Shows, SamePixelsAsTheVST3Editor) {
  const ShowCase& c = GetParam();
  Session s;
  lv2::UIOptions options{.profile = HostProfile::Ardour};
  if (c.scale != 0) options.scale = c.scale;
  ASSERT_TRUE(s.Open(c.edition, options));
  ASSERT_TRUE(s.ui->Embed(*s.parent));
  s.ui->SendControls();  // Ardour: all values on the first tick after the window maps
  for (auto [id, plain] : c.values) s.ui->PortEvent(id, plain);
  s.ui->RunFor(100ms);
  ASSERT_TRUE(s.OpenVST3(c.edition, c.values, c.scale == 0 ? 1 : c.scale));
  const auto size = s.Geometry(s.widget());
  const int w = c.scale == 2 ? 446 : 223, h = c.scale == 2 ? 258 : 129;
  EXPECT_EQ(size, (std::pair{w, h}));
  EXPECT_EQ(s.Geometry(s.vst3Child()), size);
  const auto got = s.Capture(*s.parent, s.widget());
  const auto want = s.Capture(*s.vst3Parent, s.vst3Child());
  EXPECT_EQ(differing(got, want, w, h, c.name), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Editions, Shows,
    ::testing::Values(
        ShowCase{"mono_defaults", kMono, 0, {}},
        ShowCase{"mono_set", kMono, 1, {{zelk::kFrequency, 440}, {zelk::kMix, -37.5f}}},
        ShowCase{"stereo_set", kStereo, 0, {{zelk::kFrequency, 0.01f}, {zelk::kMix, 0}}},
        ShowCase{"retained_set", kRetained, 1, {{zelk::kFrequency, 1000}, {zelk::kMix, -100}}},
        ShowCase{"mono_scale2", kMono, 2, {{zelk::kFrequency, 440}, {zelk::kMix, -37.5f}}},
        ShowCase{"retained_scale2", kRetained, 2, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Embedded as suil embeds it: the widget is a direct child of ui:parent,
// mapped and synchronised before instantiate returns, with size hints that
// pin its size; the size goes to the host through ui:resize.
TEST(ZelkLV2UI, EmbedsAsADirectChildWithItsSizeHints) {
  for (float scale : {1.0f, 2.0f}) {
    SCOPED_TRACE(scale);
    Session s;
    ASSERT_TRUE(s.Open(kMono, {.profile = HostProfile::Ardour, .scale = scale}));
    const int w = scale == 2 ? 446 : 223, h = scale == 2 ? 258 : 129;
    EXPECT_TRUE(s.parent->Viewable(s.widget()));
    auto hints = s.parent->GetProperty(s.widget(), "WM_NORMAL_HINTS");
    ASSERT_TRUE(hints);
    const std::vector<uint32_t> items = hints->Items32();
    ASSERT_EQ(items.size(), 18u);
    EXPECT_EQ(items[0] & 0x130u, 0x130u);  // PMinSize, PMaxSize, PBaseSize
    EXPECT_EQ(std::vector<uint32_t>(items.begin() + 5, items.begin() + 9),
              (std::vector<uint32_t>{uint32_t(w), uint32_t(h), uint32_t(w), uint32_t(h)}));
    EXPECT_EQ(items[15], uint32_t(w));
    EXPECT_EQ(items[16], uint32_t(h));
    auto embedded = s.ui->Embed(*s.parent);
    ASSERT_TRUE(embedded) << embedded.error().Text();
    EXPECT_EQ(*embedded, (std::pair{w, h}));
    EXPECT_EQ(s.ui->calls(), (std::vector<Call>{{Kind::Resize, 0, 0, w, h}}));
    EXPECT_TRUE(s.ui->hasIdle());
  }
}

// ---- host values ----

// A value from the host moves the knob within two idle calls, at jalv's 60 Hz
// and Ardour's 30 Hz; the UI's 20 ms tick holds however often idle comes.
TEST(ZelkLV2UI, PortEventShowsWithinTwoIdleCalls) {
  for (HostProfile profile : {HostProfile::Jalv, HostProfile::Ardour}) {
    SCOPED_TRACE(profile == HostProfile::Jalv ? "jalv" : "Ardour");
    Session s;
    ASSERT_TRUE(s.Open(kMono, {.profile = profile}));
    s.ui->RunFor(100ms);
    const auto before = s.Capture(*s.parent, s.widget());
    s.ui->PortEvent(zelk::kMix, -37.5f);
    const auto period = std::chrono::duration<double>(1 / s.ui->idleRate());
    for (int i = 0; i < 2; ++i) {
      std::this_thread::sleep_for(period);
      s.ui->Idle();
    }
    const auto shown = s.Capture(*s.parent, s.widget());
    s.ui->RunFor(100ms);
    EXPECT_NE(shown, before);
    EXPECT_EQ(shown, s.Capture(*s.parent, s.widget()));
    EXPECT_TRUE(s.ui->calls().empty() ||
                s.ui->calls() == (std::vector<Call>{{Kind::Resize, 0, 0, 223, 129}}));
  }
}

// ---- edits ----

struct EditCase {
  const char* name;
  int edition;
  HostProfile profile;
  Gesture gesture;
};

Gesture drag100(int x, int y) {
  return [x, y](Driver& d) {
    d.moveTo(x, y);
    d.button(1, true);
    d.tick();
    for (int i = 1; i <= 10; ++i) {
      d.moveTo(x, y - 10 * i);
      d.tick();
    }
    d.button(1, false);
    d.tick();
  };
}

Gesture controlClick(int x, int y, int button) {
  return [=](Driver& d) {
    d.key(vexa::host::kKeyControlL, true);
    d.moveTo(x, y);
    d.button(button, true);
    d.button(button, false);
    d.key(vexa::host::kKeyControlL, false);
    d.tick();
  };
}

// Notches down (Mix starts at its top).
Gesture wheel(int x, int y, int notches) {
  return [=](Driver& d) {
    d.moveTo(x, y);
    for (int i = 0; i < notches; ++i) {
      d.button(5, true);
      d.button(5, false);
    }
    d.tick();
  };
}

class Edits : public ::testing::TestWithParam<EditCase> {};

// A gesture writes the port values the VST 3 editor sends for the same
// gesture, each gesture wrapped in one touch begin and end where the host
// offers ui:touch (Ardour, which also echoes every write back meanwhile).
TEST_P(Edits, WriteWhatTheVST3EditorSends) {
  const EditCase& c = GetParam();
  // Frequency near the bottom of its travel: room for a long drag upward.
  const std::vector<std::pair<uint32_t, float>> start = {{zelk::kFrequency, 1}};
  std::vector<ComponentHandler::Call> edits;
  {
    Session s;
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.OpenVST3(c.edition, start, 1));
    Driver d = s.VST3Driver();
    c.gesture(d);
    for (const auto& call : s.handler->calls()) {
      if (call.kind == ComponentHandler::Kind::BeginEdit ||
          call.kind == ComponentHandler::Kind::PerformEdit ||
          call.kind == ComponentHandler::Kind::EndEdit)
        edits.push_back(call);
    }
  }
  ASSERT_GE(edits.size(), 3u);
  Session s;
  ASSERT_TRUE(s.Open(c.edition, {.profile = c.profile}));
  if (c.profile == HostProfile::Ardour) s.ui->SendControls();
  for (auto [id, plain] : start) s.ui->PortEvent(id, plain);
  s.ui->RunFor(60ms);
  s.ui->Clear();
  Driver d = s.LV2Driver();
  c.gesture(d);
  s.ui->RunFor(100ms);
  const bool touches = c.profile == HostProfile::Ardour;
  EXPECT_EQ(writesAndTouches(s.ui->calls()), expectedCalls(edits, touches));
}

INSTANTIATE_TEST_SUITE_P(
    Gestures, Edits,
    ::testing::Values(
        EditCase{"drag_jalv", kMono, HostProfile::Jalv, drag100(64, 80)},
        EditCase{"drag_ardour", kMono, HostProfile::Ardour, drag100(64, 80)},
        EditCase{"drag_retained_ardour", kRetained, HostProfile::Ardour, drag100(62, 80)},
        EditCase{"reset_ardour", kStereo, HostProfile::Ardour, controlClick(168, 64, 1)},
        EditCase{"wheel_retained_ardour", kRetained, HostProfile::Ardour, wheel(168, 64, 3)}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- what the host may lack, and how it tears down ----

// Without ui:parent or ui:idleInterface instantiate returns null and says why
// in the host's log.
TEST(ZelkLV2UI, MissingRequiredFeaturesGiveNullAndALogLine) {
  struct Case {
    const char* name;
    bool parent, idle;
    const char* logged;
  } cases[] = {{"no parent", false, true, "ui:parent"},
               {"no idle", true, false, "ui:idleInterface"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Session s;
    ASSERT_TRUE(s.Start());
    lv2::UIOptions options{.profile = HostProfile::Jalv, .offerIdle = k.idle};
    if (k.parent) options.parent = s.parent->id();
    auto ui = UIHost::Open(world(), kPrefix + "mono", options);
    ASSERT_FALSE(ui);
    // The log the UI was given is the world's host log of the failed host:
    // open again with a log kept here to read it.
    testing::internal::CaptureStderr();
    options.offerLog = false;
    EXPECT_FALSE(UIHost::Open(world(), kPrefix + "mono", options));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("vexa: instantiate " + kPrefix + "mono#ui"), std::string::npos) << err;
    EXPECT_NE(err.find(k.logged), std::string::npos) << err;
    auto kids = s.parent->Children();
    ASSERT_TRUE(kids);
    EXPECT_TRUE(kids->empty());
  }
}

// Ardour makes the UI each time its window is shown and cleans it up each
// time it is hidden; cleanup also runs while the parent is being destroyed.
TEST(ZelkLV2UI, ShownHiddenAndParentDestroyed) {
  Session s;
  ASSERT_TRUE(s.Start());
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(s.Open(kStereo, {.profile = HostProfile::Ardour}));
    s.ui->SendControls();
    s.ui->RunFor(60ms);
    auto kids = s.parent->Children();
    ASSERT_TRUE(kids);
    EXPECT_EQ(*kids, std::vector<xcb_window_t>{s.widget()});
    s.ui.reset();
    kids = s.parent->Children();
    ASSERT_TRUE(kids);
    EXPECT_TRUE(kids->empty());
  }
  // The parent goes first: idle says the UI is closed, cleanup copes.
  ASSERT_TRUE(s.Open(kMono, {.profile = HostProfile::Jalv}));
  s.ui->RunFor(60ms);
  ASSERT_TRUE(s.parent->Destroy());
  std::this_thread::sleep_for(25ms);
  EXPECT_NE(s.ui->Idle(), 0);
  s.ui.reset();
  // Destroyed without an idle call in between.
  auto other = X11ParentWindow::Create(223, 129, "second");
  ASSERT_TRUE(other);
  s.parent = std::move(*other);
  ASSERT_TRUE(s.Open(kRetained, {.profile = HostProfile::Ardour}));
  ASSERT_TRUE(s.parent->Destroy());
  s.ui.reset();
  SUCCEED();
}

}  // namespace
