// The editor as a host meets it: the built module loaded with dlopen, its view
// attached to a real parent window in an Xvfb of the test's own, timers driven
// by the harness's run loop, real pointer and key input through XTest. What
// the window shows is read back with GetImage and compared with the painter and
// with what the paint-panel tool writes. Each session points the caption font
// search at fonts of its own: Liberation Sans, or none at all.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "host/component_handler.h"
#include "host/instance.h"
#include "host/module.h"
#include "host/png.h"
#include "host/run_loop.h"
#include "host/x11.h"
#include "plugin-collection/internal/x11font/testtree.h"
#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/editor.h"
#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/editor_layout.h"
#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/editor_paint.h"
#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/editor_x11.h"
#include "plugin-collection/plugins/pitch/zelk-frequency-shifter/processor.h"

extern char** environ;

namespace {

using vexa::host::ComponentHandler;
using vexa::host::Instance;
using vexa::host::IPtr;
using vexa::host::Module;
using vexa::host::PlugFrame;
using vexa::host::Ref;
using vexa::host::RunLoop;
using vexa::host::X11ParentWindow;
using vexa::host::Xvfb;
using namespace vexa::vst3;
using x11font::testing::FontEnvironment;
using x11font::testing::FontTree;
using x11font::testing::kLiberationSans;
using x11font::testing::kNoFonts;
using Kind = ComponentHandler::Kind;

constexpr const char* kX11 = kPlatformTypeX11EmbedWindowID;
constexpr int kMono = 0, kStereo = 1, kRetained = 2, kHostPanel = 3;

// Which caption box of the editor's layout (0..3: the titles, then the
// read-outs) holds pixel (x, y) of a w x h window, or -1.
int captionBox(int x, int y, int w, int h) {
  for (int i = 0; i < 4; ++i) {
    const zelk::zelkCaptionLayout& b = zelk::zelkCaptionLayouts[i];
    if (x >= zelk::zelkUnitsX(b.left, w) && x < zelk::zelkUnitsX(b.right, w) &&
        y >= zelk::zelkUnitsY(b.top, h) && y < zelk::zelkUnitsY(b.bottom, h))
      return i;
  }
  return -1;
}

// What paint-panel writes for a panel, run with exactly the given environment
// ("NAME=value" lines; a sanitizer build's settings are kept).
std::expected<vexa::host::PNGImage, std::string> paintPanel(
    int w, int h, zelk::editorEdition edition, std::array<int, 2> pointers,
    const std::array<std::string, 2>& texts, std::vector<std::string> env, const std::string& out) {
  std::vector<std::string> args = {PAINT_PANEL,
                                   "--width",
                                   std::to_string(w),
                                   "--height",
                                   std::to_string(h),
                                   "--edition",
                                   std::to_string(int{edition}),
                                   "--pointers",
                                   std::to_string(pointers[0]) + "," + std::to_string(pointers[1]),
                                   "--texts",
                                   texts[0] + "," + texts[1],
                                   out};
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view v = *e;
    if (v.starts_with("ASAN_") || v.starts_with("UBSAN_")) env.emplace_back(v);
  }
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, PAINT_PANEL, nullptr, nullptr, argv.data(), envp.data()) != 0)
    return std::unexpected("cannot start paint-panel");
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return std::unexpected("paint-panel failed");
  auto img = vexa::host::ReadPNG(out);
  if (!img) return std::unexpected(img.error().Text());
  return std::move(*img);
}

// Pixels that differ between a window's image and an expected frame of the same
// size; on a difference both are written beside the build for a person to see.
int differing(const std::vector<uint32_t>& got, const std::vector<uint32_t>& want, int w, int h,
              const std::string& name) {
  int n = 0;
  for (size_t i = 0; i < got.size() && i < want.size(); ++i) n += got[i] != want[i];
  if (got.size() != want.size()) n = -1;
  if (n != 0) {
    const std::string base = std::string(ZELK_ACTUAL_DIR) + "/" + name;
    (void)vexa::host::WritePNG(base + "_window.png", w, h, got);
    (void)vexa::host::WritePNG(base + "_expected.png", w, h, want);
    ADD_FAILURE() << n << " pixels differ; images written to " << base << "_*.png";
  }
  return n;
}

// One editor session: server, module instance, parent window, run loop, frame
// and view. Members go in reverse order: the view before the instance, the
// server last.
struct Session {
  // The caption font search's folders: links to these fonts (none: no candidate).
  explicit Session(const std::vector<std::string>& fontFiles = kLiberationSans)
      : fonts(fontFiles) {}

  FontEnvironment fonts;
  std::unique_ptr<Xvfb> xvfb;
  std::unique_ptr<X11ParentWindow> parent;
  std::shared_ptr<Module> module;
  std::unique_ptr<Instance> instance;
  Ref<ComponentHandler> handler = ComponentHandler::Create();
  Ref<RunLoop> loop;
  Ref<PlugFrame> frame;
  IPtr<IPlugView> view;
  // A processor of the same edition beside the module's, for the laws and the
  // painter's expected frame at the module's values.
  std::unique_ptr<zelk::processor> mirror;
  int cls = 0;

  // Starts the server and the instance and creates the view; false (with a
  // failure recorded) when anything is missing.
  bool Open(int classIndex, bool withRunLoop = true) {
    cls = classIndex;
    auto x = Xvfb::Start({.width = 1280, .height = 1024, .depth = 24});
    if (!x) return fail(x.error());
    xvfb = std::move(*x);
    setenv("DISPLAY", xvfb->display().c_str(), 1);
    auto p = X11ParentWindow::Create(223, 129, "host");
    if (!p) return fail(p.error());
    parent = std::move(*p);
    // Room above and beside the window for drags that leave it.
    if (auto s = parent->Move(300, 300); !s) return fail(s.error());
    auto m = Module::Load(ZELK_BUNDLE);
    if (!m) return fail(m.error());
    module = *m;
    auto c = module->FindClass(std::to_string(classIndex));
    if (!c) return fail(c.error());
    auto in = module->CreateInstance(*c);
    if (!in) return fail(in.error());
    instance = std::move(*in);
    if (auto s = instance->Initialize(); !s) return fail(s.error());
    if (auto s = instance->SetComponentHandler(handler->ihandler()); !s) return fail(s.error());
    mirror = zelk::newProcessor(1);
    mirror->editorEdition = classIndex == kRetained    ? zelk::editorRetained
                            : classIndex == kHostPanel ? zelk::editorNone
                                                       : zelk::editorStandard;
    if (withRunLoop) loop = RunLoop::Create();
    PlugFrame::Options options;
    options.resizeWindow = [this](const ViewRect& r) {
      return parent->Resize(r.right - r.left, r.bottom - r.top).has_value();
    };
    frame = PlugFrame::Create(loop, options);
    if (auto v = instance->CreateView("editor")) view = std::move(*v);
    return true;
  }
  bool fail(const vexa::Error& e) {
    ADD_FAILURE() << e.Text();
    return false;
  }

  tresult Attach() {
    view->vtbl->setFrame(view.get(), frame->iframe());
    return view->vtbl->attached(view.get(), reinterpret_cast<void*>(uintptr_t{parent->id()}), kX11);
  }
  std::vector<xcb_window_t> Children() {
    auto kids = parent->Children();
    EXPECT_TRUE(kids) << kids.error().Text();
    return kids ? *kids : std::vector<xcb_window_t>{};
  }
  xcb_window_t Child() {
    auto kids = Children();
    EXPECT_EQ(kids.size(), 1u);
    return kids.empty() ? 0 : kids[0];
  }
  void Tick(int n = 1) {
    for (int i = 0; i < n; ++i) loop->FireTimers();
  }
  ViewRect Size() {
    ViewRect r{};
    EXPECT_EQ(view->vtbl->getSize(view.get(), &r), kResultOk);
    return r;
  }
  tresult Scale(float factor) {
    auto scaling = vexa::host::Query<IPlugViewContentScaleSupport>(
        view.get(), IID_IPlugViewContentScaleSupport);
    EXPECT_TRUE(scaling);
    return scaling ? scaling->vtbl->setContentScaleFactor(scaling.get(), factor) : kResultFalse;
  }
  // A window's size as the server has it.
  std::pair<int, int> Geometry(xcb_window_t w) {
    xcb_connection_t* c = parent->conn();
    auto* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
    EXPECT_NE(g, nullptr);
    std::pair<int, int> out = g ? std::pair<int, int>{g->width, g->height} : std::pair{0, 0};
    std::free(g);
    return out;
  }
  // What the editor's window shows, at the view's size.
  std::vector<uint32_t> Capture() {
    const ViewRect r = Size();
    auto img = parent->Capture(Child(), r.right - r.left, r.bottom - r.top);
    EXPECT_TRUE(img) << img.error().Text();
    return img ? img->rgb : std::vector<uint32_t>{};
  }
  zelk::editorEdition Edition() const { return mirror->editorEdition; }

  // The window equals paint-panel's PNG of the view's size and editor kind
  // with these pointers and read-outs, drawn from this session's fonts.
  void ExpectShowsPaintPanel(std::array<int, 2> pointers, const std::array<std::string, 2>& texts,
                             const std::string& name) {
    const ViewRect r = Size();
    const int w = r.right - r.left, h = r.bottom - r.top;
    auto want = paintPanel(w, h, Edition(), pointers, texts, fonts.fonts().Environment(),
                           fonts.fonts().tree.Path("panel.png"));
    ASSERT_TRUE(want) << want.error();
    ASSERT_EQ(want->Width, w);
    ASSERT_EQ(want->Height, h);
    EXPECT_EQ(differing(Capture(), want->Pixels, w, h, name), 0);
  }

  // The mirror at the module's current values.
  zelk::processor& Mirror() {
    for (uint32_t id = 0; id < 4; ++id)
      mirror->controls[id]->SetNormalized(instance->Normalized(id));
    return *mirror;
  }
  double Knob(uint32_t id) {
    auto& m = Mirror();
    return zelk::dialPosition(m, id, id == zelk::kFrequency ? m.frequency() : m.legacyPlain(id));
  }
  double Plain(uint32_t id) { return Mirror().legacyPlain(id); }
  void SetPlain(uint32_t id, double plain) {
    ASSERT_TRUE(instance->SetNormalized(id, mirror->controls[id]->Normalize(plain)));
  }

  // XTest: the pointer to (x, y) of the editor's window, with keys held.
  void MoveTo(int x, int y) {
    auto s = parent->MovePointer(Child(), x, y);
    ASSERT_TRUE(s) << s.error().Text();
  }
  void Button(int b, bool down) {
    auto s = parent->Button(b, down);
    ASSERT_TRUE(s) << s.error().Text();
  }
  void Key(uint32_t keysym, bool down) {
    auto s = parent->Key(keysym, down);
    ASSERT_TRUE(s) << s.error().Text();
  }

  // The edit calls the handler saw (begin, perform, end), in order.
  std::vector<ComponentHandler::Call> Edits() {
    std::vector<ComponentHandler::Call> out;
    for (const auto& c : handler->calls())
      if (c.kind == Kind::BeginEdit || c.kind == Kind::PerformEdit || c.kind == Kind::EndEdit)
        out.push_back(c);
    return out;
  }

  // Pixels of the editor's window that differ from the painter's frame at the
  // module's values, outside the four caption boxes and inside each of them.
  struct Diff {
    int outside = 0, inside = 0;
    std::array<int, 4> box{};
  };
  Diff CompareWithPainter() {
    const ViewRect r = Size();
    const int w = r.right - r.left, h = r.bottom - r.top;
    const std::vector<uint32_t> img = Capture();
    if (img.empty()) return {-1, -1};
    const auto f = zelk::makeEditorFrame(Mirror());
    auto painter = zelk::newZelkPainter(w, h, mirror->editorEdition);
    painter->update(f.glyph[0], f.glyph[1]);
    Diff d;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        if (img[y * w + x] == painter->pixels[y * w + x]) continue;
        const int b = captionBox(x, y, w, h);
        if (b < 0) {
          ++d.outside;
        } else {
          ++d.inside;
          ++d.box[b];
        }
      }
    }
    return d;
  }
};

ComponentHandler::Call begin(ParamID id) {
  return {Kind::BeginEdit, id};
}
ComponentHandler::Call end(ParamID id) {
  return {Kind::EndEdit, id};
}

// One begin, at least one perform, one end, all for id.
void expectOneGesture(const std::vector<ComponentHandler::Call>& edits, ParamID id) {
  ASSERT_GE(edits.size(), 3u);
  EXPECT_EQ(edits.front(), begin(id));
  EXPECT_EQ(edits.back(), end(id));
  for (size_t i = 1; i + 1 < edits.size(); ++i) {
    EXPECT_EQ(edits[i].kind, Kind::PerformEdit) << i;
    EXPECT_EQ(edits[i].id, id) << i;
  }
}

// ---- what the window is and shows ----

TEST(ZelkEditor, ChildCarriesNameAndEmbedInfo) {
  Session s;
  ASSERT_TRUE(s.Open(kMono));
  ASSERT_EQ(s.Attach(), kResultOk);
  const xcb_window_t child = s.Child();
  auto name = s.parent->GetProperty(child, "WM_NAME");
  ASSERT_TRUE(name);
  EXPECT_EQ(std::string(name->value.begin(), name->value.end()), "Zelk Frequency Shifter Editor");
  auto info = s.parent->GetProperty(child, "_XEMBED_INFO");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->Items32(), (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(s.loop->timers().size(), 1u);
  EXPECT_EQ(s.loop->timers()[0].milliseconds, 20u);
}

// ---- the captions: outline fonts, and the core fonts without them ----

struct ViewCase {
  const char* name;
  int cls;
  bool scale2;  // scale 2 through the frame after attached
};

// Values as the user sets them and what the panel shows for them.
struct ShownValues {
  double frequency, mix;  // plain; NaN: the defaults, not set
  std::array<int, 2> pointers;
  std::array<std::string, 2> texts;
};
const ShownValues kDefaults{NAN, NAN, {37, 64}, {"100Hz", "100%"}};
const ShownValues kSet{440, -37.5, {53, 20}, {"440Hz", "-37.5%"}};

void PrintTo(const ViewCase& c, std::ostream* os) {
  *os << c.name;
}

class Captions : public ::testing::TestWithParam<ViewCase> {
 protected:
  // Opens, sets the values, attaches, scales and ticks once.
  void Show(Session& s, const ShownValues& v) {
    ASSERT_TRUE(s.Open(GetParam().cls));
    Set(s, v);
    ASSERT_EQ(s.Attach(), kResultOk);
    if (GetParam().scale2) {
      ASSERT_EQ(s.Scale(2), kResultOk);
      ASSERT_EQ(s.Size().right, 446);
    }
    s.Tick();
  }
  static void Set(Session& s, const ShownValues& v) {
    if (std::isnan(v.frequency)) return;
    s.SetPlain(zelk::kFrequency, v.frequency);
    s.SetPlain(zelk::kMix, v.mix);
  }
  std::string Name(const char* what) const {
    return std::string("captions_") + GetParam().name + "_" + what;
  }
};

// With its caption fonts found, the window shows byte for byte what paint-panel
// writes for the same size, editor kind and values.
TEST_P(Captions, WindowEqualsPaintPanel) {
  Session s;
  Show(s, kDefaults);
  s.ExpectShowsPaintPanel(kDefaults.pointers, kDefaults.texts, Name("defaults"));
  Set(s, kSet);
  s.Tick();
  s.ExpectShowsPaintPanel(kSet.pointers, kSet.texts, Name("set"));
}

// With no candidate font anywhere the titles and read-outs come from the X
// server's core fonts: the window is what the core-font path draws (the same
// frame presented with its texts through a window of the test's own), the
// painter's frame outside the caption boxes, ink in each box, and not the
// outline captions in the title boxes.
TEST_P(Captions, CoreFontsWithoutCaptionFonts) {
  Session s(kNoFonts);
  Show(s, kSet);
  const ViewRect r = s.Size();
  const int w = r.right - r.left, h = r.bottom - r.top;
  const std::vector<uint32_t> shown = s.Capture();
  const bool retained = s.Edition() == zelk::editorRetained;
  auto painter = zelk::newZelkPainter(w, h, s.Edition());
  painter->update(kSet.pointers[0], kSet.pointers[1]);

  auto other = X11ParentWindow::Create(w, h, "core fonts");
  ASSERT_TRUE(other) << other.error().Text();
  ASSERT_TRUE((*other)->Move(800, 0));  // clear of the session's parent
  auto win = zelk::openZelkX11Window((*other)->id(), {w, h});
  ASSERT_TRUE(win) << win.error().Text();
  (*win)->present(painter->pixels, &kSet.texts, retained);
  auto core = (*other)->Capture((*win)->child, w, h);
  ASSERT_TRUE(core) << core.error().Text();
  EXPECT_EQ(differing(shown, core->rgb, w, h, Name("core")), 0);

  const auto d = s.CompareWithPainter();
  EXPECT_EQ(d.outside, 0);
  for (int b = 0; b < 4; ++b) EXPECT_GT(d.box[b], 0) << "caption box " << b;

  FontTree liberation(kLiberationSans);
  auto outline = paintPanel(w, h, s.Edition(), kSet.pointers, kSet.texts, liberation.Environment(),
                            liberation.tree.Path("outline.png"));
  ASSERT_TRUE(outline) << outline.error();
  std::array<int, 2> titles{};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int b = captionBox(x, y, w, h);
      if (b >= 0 && b < 2) titles[b] += shown[y * w + x] != outline->Pixels[y * w + x];
    }
  }
  EXPECT_GT(titles[0], 0);
  EXPECT_GT(titles[1], 0);
}

INSTANTIATE_TEST_SUITE_P(Editions, Captions,
                         ::testing::Values(ViewCase{"mono", kMono, false},
                                           ViewCase{"stereo", kStereo, false},
                                           ViewCase{"retained", kRetained, false},
                                           ViewCase{"mono_2x", kMono, true},
                                           ViewCase{"retained_2x", kRetained, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ZelkEditor, HostPanelEditionOffersNoView) {
  Session s;
  ASSERT_TRUE(s.Open(kHostPanel));
  EXPECT_FALSE(s.view);
}

// ---- gestures ----

struct DragCase {
  const char* name;
  int cls;
  bool shift;
  double travel;  // of the knob for 100 pixels upward
};

class VerticalDrag : public ::testing::TestWithParam<DragCase> {};

TEST_P(VerticalDrag, MovesTheKnobInOneGesture) {
  const DragCase& c = GetParam();
  Session s;
  ASSERT_TRUE(s.Open(c.cls));
  s.SetPlain(zelk::kFrequency, 1);  // knob near 0.2: room for the retained editor's 0.5
  ASSERT_EQ(s.Attach(), kResultOk);
  s.Tick();
  const double before = s.Knob(zelk::kFrequency);
  if (c.shift) s.Key(vexa::host::kKeyShiftL, true);
  s.MoveTo(64, 80);
  s.Button(1, true);
  s.Tick();
  for (int i = 1; i <= 10; ++i) {
    s.MoveTo(64, 80 - 10 * i);
    s.Tick();
  }
  s.Button(1, false);
  s.Tick();
  if (c.shift) s.Key(vexa::host::kKeyShiftL, false);
  EXPECT_NEAR(s.Knob(zelk::kFrequency) - before, c.travel, 1e-3);
  expectOneGesture(s.Edits(), zelk::kFrequency);
  EXPECT_EQ(s.CompareWithPainter().outside, 0);  // the new pointer is shown
}

INSTANTIATE_TEST_SUITE_P(Editions, VerticalDrag,
                         ::testing::Values(DragCase{"standard", kMono, false, 0.25},
                                           DragCase{"standard_shift", kMono, true, 0.025},
                                           DragCase{"retained", kRetained, false, 0.5}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ResetCase {
  const char* name;
  int cls;
  int button;
  double mix;  // plain after the click
};

class ControlClick : public ::testing::TestWithParam<ResetCase> {};

TEST_P(ControlClick, ResetsMixInOneCompleteEdit) {
  const ResetCase& c = GetParam();
  Session s;
  ASSERT_TRUE(s.Open(c.cls));
  ASSERT_EQ(s.Attach(), kResultOk);
  s.Key(vexa::host::kKeyControlL, true);
  s.MoveTo(168, 64);
  s.Button(c.button, true);
  s.Button(c.button, false);
  s.Key(vexa::host::kKeyControlL, false);
  s.Tick();
  EXPECT_NEAR(s.Plain(zelk::kMix), c.mix, 1e-4);
  auto edits = s.Edits();
  ASSERT_EQ(edits.size(), 3u);
  expectOneGesture(edits, zelk::kMix);
}

INSTANTIATE_TEST_SUITE_P(Editions, ControlClick,
                         ::testing::Values(ResetCase{"standard_left", kMono, 1, 20},
                                           ResetCase{"standard_right", kMono, 3, 20},
                                           ResetCase{"retained_right", kRetained, 3, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ZelkEditor, WheelMovesOnlyTheRetainedKnob) {
  for (int cls : {kMono, kRetained}) {
    SCOPED_TRACE(cls);
    Session s;
    ASSERT_TRUE(s.Open(cls));
    s.SetPlain(zelk::kMix, 0);
    ASSERT_EQ(s.Attach(), kResultOk);
    const double before = s.Knob(zelk::kMix);
    s.MoveTo(168, 64);
    s.Button(4, true);  // one notch up
    s.Button(4, false);
    s.Tick();
    const double notch = cls == kRetained ? 0.015 : 0;
    EXPECT_NEAR(s.Knob(zelk::kMix) - before, notch, 1e-6);
    // The host's wheel over the same knob, one notch down.
    EXPECT_EQ(s.view->vtbl->onWheel(s.view.get(), -1), cls == kRetained ? kResultOk : kResultFalse);
    EXPECT_NEAR(s.Knob(zelk::kMix) - before, 0, 1e-6);
    EXPECT_EQ(s.Edits().size(), cls == kRetained ? 6u : 0u);
  }
}

TEST(ZelkEditor, ReleasingAnotherButtonKeepsTheDrag) {
  Session s;
  ASSERT_TRUE(s.Open(kMono));
  s.SetPlain(zelk::kFrequency, 1);
  ASSERT_EQ(s.Attach(), kResultOk);
  const double before = s.Knob(zelk::kFrequency);
  s.MoveTo(64, 80);
  s.Button(1, true);
  s.Tick();
  s.MoveTo(64, 60);
  s.Tick();
  s.Button(3, true);
  s.Button(3, false);
  s.Tick();
  s.MoveTo(64, 40);
  s.Tick();
  s.Button(1, false);
  s.Tick();
  EXPECT_NEAR(s.Knob(zelk::kFrequency) - before, 40.0 / 400, 1e-3);
  expectOneGesture(s.Edits(), zelk::kFrequency);
}

TEST(ZelkEditor, HostFocusLossEndsTheDrag) {
  Session s;
  ASSERT_TRUE(s.Open(kMono));
  s.SetPlain(zelk::kMix, 0);  // room to move up
  ASSERT_EQ(s.Attach(), kResultOk);
  s.MoveTo(168, 80);
  s.Button(1, true);
  s.Tick();
  s.MoveTo(168, 60);
  s.Tick();
  EXPECT_EQ(s.view->vtbl->onFocus(s.view.get(), 0), kResultOk);
  expectOneGesture(s.Edits(), zelk::kMix);
  const size_t n = s.Edits().size();
  s.MoveTo(168, 40);  // the grab is gone: no more edits
  s.Tick();
  s.Button(1, false);
  s.Tick();
  EXPECT_EQ(s.Edits().size(), n);
}

// The host hides its window in the middle of a drag: the server drops the
// grab, and the release goes elsewhere. The drag ends at the next sign of it:
// a press of the dragging button starts a new drag from where it is, and
// motion without that button ends the old one.
TEST(ZelkEditor, DragEndsWhenItsGrabIsLost) {
  struct Case {
    const char* name;
    int button;   // pressed after the window is back
    double knob;  // travel of the knob over everything
    size_t gestures;
  };
  const Case cases[] = {{"left again", 1, 60.0 / 400, 2}, {"right", 3, 20.0 / 400, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Session s;
    ASSERT_TRUE(s.Open(kMono));
    s.SetPlain(zelk::kFrequency, 1);
    ASSERT_EQ(s.Attach(), kResultOk);
    const double before = s.Knob(zelk::kFrequency);
    s.MoveTo(64, 80);
    s.Button(1, true);
    s.Tick();
    s.MoveTo(64, 60);
    s.Tick();
    xcb_connection_t* x = s.parent->conn();
    xcb_unmap_window(x, s.parent->id());
    ASSERT_TRUE(s.parent->Sync());
    s.Button(1, false);
    s.Tick();
    xcb_map_window(x, s.parent->id());
    ASSERT_TRUE(s.parent->Sync());
    s.Tick();

    s.MoveTo(64, 80);
    s.Button(c.button, true);
    s.Tick();
    s.MoveTo(64, 40);
    s.Tick();
    s.Button(c.button, false);
    s.Tick();
    EXPECT_NEAR(s.Knob(zelk::kFrequency) - before, c.knob, 1e-3);
    const auto edits = s.Edits();
    EXPECT_EQ(std::count(edits.begin(), edits.end(), begin(zelk::kFrequency)), c.gestures);
    ASSERT_FALSE(edits.empty());
    EXPECT_EQ(edits.back(), end(zelk::kFrequency));
  }
}

// The host's own code runs with SIGPIPE as the host set it: resizeView and the
// edits are not called with the signal blocked (the editor blocks it only
// while it talks to its X server).
TEST(ZelkEditor, HostCallsRunWithTheHostsSignalMask) {
  std::vector<std::string> blocked;  // host calls made with SIGPIPE blocked
  const auto check = [&blocked](const std::string& what) {
    sigset_t now;
    pthread_sigmask(SIG_BLOCK, nullptr, &now);
    if (sigismember(&now, SIGPIPE) == 1) blocked.push_back(what);
  };
  Session s;
  s.handler = ComponentHandler::Create(
      {.onCall = [&](const ComponentHandler::Call& c) { check(vexa::host::KindName(c.kind)); }});
  ASSERT_TRUE(s.Open(kRetained));
  PlugFrame::Options options;
  options.resizeWindow = [&](const ViewRect& r) {
    check("resizeView");
    return s.parent->Resize(r.right - r.left, r.bottom - r.top).has_value();
  };
  s.frame = PlugFrame::Create(s.loop, options);
  ASSERT_EQ(s.Scale(2), kResultOk);
  ASSERT_EQ(s.Attach(), kResultOk);  // asks for the scaled size
  ASSERT_EQ(s.Size().right, 446);
  s.Tick();
  // A drag (edits from the tick) ended by the host's focus loss.
  s.MoveTo(124, 160);
  s.Button(1, true);
  s.Tick();
  s.MoveTo(124, 120);
  s.Tick();
  EXPECT_EQ(s.view->vtbl->onFocus(s.view.get(), 0), kResultOk);
  s.Button(1, false);
  s.Tick();
  // The host's wheel.
  EXPECT_EQ(s.view->vtbl->onWheel(s.view.get(), 1), kResultOk);
  // A drag ended by removal.
  s.Button(1, true);
  s.Tick();
  s.MoveTo(124, 160);
  s.Tick();
  EXPECT_EQ(s.view->vtbl->removed(s.view.get()), kResultOk);
  s.Button(1, false);
  EXPECT_EQ(s.Edits().size(), 3u + 3u + 3u) << "a drag, a wheel step and a drag";
  EXPECT_EQ(blocked, std::vector<std::string>{});
}

// ---- host automation and scale ----

TEST(ZelkEditor, HostAutomationShowsWithinTwoTicks) {
  Session s;
  ASSERT_TRUE(s.Open(kMono));
  ASSERT_EQ(s.Attach(), kResultOk);
  s.Tick();
  s.SetPlain(zelk::kMix, -50);
  s.SetPlain(zelk::kFrequency, 440);
  s.Tick(2);
  auto d = s.CompareWithPainter();
  EXPECT_EQ(d.outside, 0);
  EXPECT_TRUE(s.Edits().empty());
}

TEST(ZelkEditor, ScaleTwoResizesThroughTheFrame) {
  Session s;
  ASSERT_TRUE(s.Open(kMono));
  ASSERT_EQ(s.Attach(), kResultOk);
  auto scaling = vexa::host::Query<IPlugViewContentScaleSupport>(s.view.get(),
                                                                 IID_IPlugViewContentScaleSupport);
  ASSERT_TRUE(scaling);
  EXPECT_EQ(scaling->vtbl->setContentScaleFactor(scaling.get(), 2.0f), kResultOk);
  ASSERT_EQ(s.frame->resizes().size(), 1u);
  const auto& r = s.frame->resizes()[0];
  EXPECT_EQ(r.rect.right - r.rect.left, 446);
  EXPECT_EQ(r.rect.bottom - r.rect.top, 258);
  EXPECT_EQ(r.onSizeResult, kResultOk);
  EXPECT_EQ(s.parent->width(), 446);
  const ViewRect size = s.Size();
  EXPECT_EQ(size.right - size.left, 446);
  EXPECT_EQ(size.bottom - size.top, 258);
  s.Tick();
  auto d = s.CompareWithPainter();  // the 2x panel
  EXPECT_EQ(d.outside, 0);
  EXPECT_GT(d.inside, 0);

  ViewRect other{0, 0, 300, 200};
  EXPECT_EQ(s.view->vtbl->onSize(s.view.get(), &other), kResultFalse);
  ViewRect back{0, 0, 223, 129};
  EXPECT_EQ(s.view->vtbl->onSize(s.view.get(), &back), kResultFalse);
  EXPECT_EQ(s.Size().right, 446);
  EXPECT_EQ(scaling->vtbl->setContentScaleFactor(scaling.get(), 9.0f), kResultFalse);
}

// Hosts that scale before attaching: createView, setFrame,
// setContentScaleFactor, getSize, a parent of that size, attached.
struct EarlyScaleCase {
  const char* name;
  tresult resizeResult;  // the frame's answer to resizeView
  bool callOnSize;       // the frame calls onSize from inside resizeView
  int width, height;     // of the view and its child once attached
  std::pair<int, int> parentSize;
  tresult onSizeResult;  // what the frame's onSize got, if it called it
};

void PrintTo(const EarlyScaleCase& c, std::ostream* os) {
  *os << c.name;
}

class ScaleBeforeAttach : public ::testing::TestWithParam<EarlyScaleCase> {};

TEST_P(ScaleBeforeAttach, ChildMatchesTheHostsWindow) {
  const EarlyScaleCase& c = GetParam();
  Session s;
  ASSERT_TRUE(s.Open(kMono));
  // A frame of this case's kind: on kResultOk the parent follows first.
  PlugFrame::Options options;
  options.resizeResult = c.resizeResult;
  options.callOnSize = c.callOnSize;
  options.resizeWindow = [&s](const ViewRect& r) {
    return s.parent->Resize(r.right - r.left, r.bottom - r.top).has_value();
  };
  s.frame = PlugFrame::Create(s.loop, options);
  ASSERT_EQ(s.Scale(2), kResultOk);
  EXPECT_TRUE(s.frame->resizes().empty());
  EXPECT_EQ(s.Size().right, 223);  // what the host makes its window from

  ASSERT_EQ(s.Attach(), kResultOk);
  ASSERT_EQ(s.frame->resizes().size(), 1u);
  const auto& asked = s.frame->resizes()[0];
  EXPECT_EQ(asked.rect.right - asked.rect.left, 446);
  EXPECT_EQ(asked.rect.bottom - asked.rect.top, 258);
  EXPECT_EQ(asked.onSizeResult, c.onSizeResult);
  const ViewRect size = s.Size();
  EXPECT_EQ(size.right - size.left, c.width);
  EXPECT_EQ(size.bottom - size.top, c.height);
  EXPECT_EQ(s.Geometry(s.Child()), std::pair(c.width, c.height));
  EXPECT_EQ(s.Geometry(s.parent->id()), c.parentSize);
  s.Tick();
  s.ExpectShowsPaintPanel(kDefaults.pointers, kDefaults.texts, std::string("early_") + c.name);

  if (c.resizeResult == kResultOk && !c.callOnSize) {
    // The host's onSize comes later, and the editor follows it.
    ViewRect scaled{0, 0, 446, 258};
    EXPECT_EQ(s.view->vtbl->onSize(s.view.get(), &scaled), kResultOk);
    EXPECT_EQ(s.Geometry(s.Child()), std::pair(446, 258));
    s.Tick();
    s.ExpectShowsPaintPanel(kDefaults.pointers, kDefaults.texts,
                            std::string("early_") + c.name + "_later");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Frames, ScaleBeforeAttach,
    ::testing::Values(
        EarlyScaleCase{"resized", kResultOk, true, 446, 258, {446, 258}, kResultOk},
        EarlyScaleCase{"refused", kResultFalse, true, 223, 129, {223, 129}, kNotImplemented},
        EarlyScaleCase{"onsize_later", kResultOk, false, 223, 129, {446, 258}, kNotImplemented}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- faults ----

TEST(ZelkEditor, ParentDestroyedWhileAttached) {
  Session s;
  ASSERT_TRUE(s.Open(kMono));
  ASSERT_EQ(s.Attach(), kResultOk);
  ASSERT_TRUE(s.parent->Destroy());
  s.Tick();  // the editor notices and detaches, stopping its own timer
  EXPECT_TRUE(s.loop->timers().empty());
  EXPECT_EQ(s.view->vtbl->removed(s.view.get()), kResultOk);
  EXPECT_EQ(s.view->vtbl->removed(s.view.get()), kResultFalse);
  s.view.Reset();
}

TEST(ZelkEditor, ServerGoneWhileAttached) {
  Session s;
  ASSERT_TRUE(s.Open(kMono));
  ASSERT_EQ(s.Attach(), kResultOk);
  s.MoveTo(64, 80);
  s.Button(1, true);
  s.Tick();
  s.MoveTo(64, 60);
  s.Tick();  // a drag is open with the host
  s.xvfb->Kill();
  s.Tick();  // the next tick finds the connection gone and detaches
  EXPECT_TRUE(s.loop->timers().empty());
  expectOneGesture(s.Edits(), zelk::kFrequency);  // and the edit was closed
  s.Tick();
  EXPECT_EQ(s.view->vtbl->removed(s.view.get()), kResultOk);
  s.view.Reset();
}

TEST(ZelkEditor, RemovedTwiceAndAttachedTwice) {
  Session s;
  ASSERT_TRUE(s.Open(kStereo));
  ASSERT_EQ(s.Attach(), kResultOk);
  EXPECT_EQ(s.view->vtbl->attached(s.view.get(), reinterpret_cast<void*>(uintptr_t{s.parent->id()}),
                                   kX11),
            kResultFalse);
  EXPECT_EQ(s.Children().size(), 1u);
  EXPECT_EQ(s.view->vtbl->removed(s.view.get()), kResultOk);
  EXPECT_TRUE(s.Children().empty());
  EXPECT_TRUE(s.loop->timers().empty());
  EXPECT_EQ(s.view->vtbl->removed(s.view.get()), kResultFalse);
  // A removed view attaches again.
  EXPECT_EQ(s.Attach(), kResultOk);
  EXPECT_EQ(s.Children().size(), 1u);
  s.Tick();
  EXPECT_EQ(s.CompareWithPainter().outside, 0);
}

TEST(ZelkEditor, ReleasedWhileAttached) {
  Session s;
  ASSERT_TRUE(s.Open(kRetained));
  ASSERT_EQ(s.Attach(), kResultOk);
  s.MoveTo(62, 80);
  s.Button(1, true);
  s.Tick();
  s.MoveTo(62, 70);
  s.Tick();
  s.view.Reset();  // no removed(): the last release takes the editor down
  EXPECT_TRUE(s.Children().empty());
  EXPECT_TRUE(s.loop->timers().empty());
  expectOneGesture(s.Edits(), zelk::kFrequency);
  s.Button(1, false);
}

TEST(ZelkEditor, FrameWithoutRunLoopRefusesAttachment) {
  Session s;
  ASSERT_TRUE(s.Open(kMono, /*withRunLoop=*/false));
  EXPECT_EQ(s.Attach(), kResultFalse);
  EXPECT_TRUE(s.Children().empty());
  EXPECT_EQ(s.view->vtbl->removed(s.view.get()), kResultFalse);
}

}  // namespace
